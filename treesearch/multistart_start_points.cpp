// The multistart's statistics of random solves (rule-based stop, clustering
// radius) and the start points of its solves.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <stdexcept>

#include "core/vector_kernels.h"
#include "eval/evaluation.h"
#include "treesearch/multistart.h"

namespace tarvex::multistart {

namespace {

// A tenth of ms_maxsolves, held between 10 and 20: 50 solves give 10, 157 give 15 and 1000 give
// 20.
int32_t windowOf(const TX_context* ctx) {
    const auto tenth = static_cast<int64_t>(std::floor(0.1 * static_cast<double>(ctx->options.ms_maxsolves)));
    return static_cast<int32_t>(std::clamp<int64_t>(tenth, 10, 20));
}

// Euclidean distance of two n-vectors; the largest finite double for a
// missing one.
double distance(const double* a, const double* b, int32_t n) {
    if (!a || !b) return DBL_MAX;
    double sum = 0.0;
    for (int32_t i = 0; i < n; ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
    return std::sqrt(sum);
}

}  // namespace

// ---- statistics ----

MultiStartStatistics::MultiStartStatistics(TX_context* ctx) : context(ctx), window(windowOf(ctx)) {}

// Failed solves raise the failure count alone; they enter neither the clusters nor the rejection
// count. The two points are kept as pointers, so the caller's vectors must outlive these
// statistics.
void MultiStartStatistics::add_solve(double objective, double, int32_t status, const double* start_point,
                                     const double* final_point, int32_t solve_rejections) {
    if (status != 0) {
        ++failures;
        return;
    }
    objectives.push_back(objective);
    start_points.push_back(start_point);
    final_points.push_back(final_point);
    ++solves;
    const size_t j = static_cast<size_t>(solves - 1);
    cluster_id.push_back(-1);
    multiplicity.push_back(1);
    const double tol = std::max(context->options.ms_savetol, 1e-4);
    for (size_t i = 0; i < j; ++i) {
        if (cluster_id[i] >= 0 && nearlyEqual(objectives[i], objective, tol) > 0) {
            cluster_id[j] = cluster_id[i];
            break;
        }
    }
    if (cluster_id[j] >= 0) {
        // Each member of a cluster carries the cluster's size, so a multiplicity of 1 marks a
        // singleton. Objectives 5, 5 and 7 give multiplicities 2, 2 and 1, hence two distinct
        // clusters and one singleton.
        for (size_t i = 0; i < j; ++i) {
            if (cluster_id[i] != cluster_id[j]) continue;
            ++multiplicity[j];
            ++multiplicity[i];
        }
    } else {
        cluster_id[j] = distinct++;
    }
    singletons = static_cast<int32_t>(std::count(multiplicity.begin(), multiplicity.end(), 1));
    ++since_adjustment;
    rejections += solve_rejections;
}

double MultiStartStatistics::unseen_solution_estimate() const {
    // The share of solves whose objective was seen once, and 1 before the first solve. One
    // singleton among three solves gives 1/3.
    return solves == 0 ? 1.0 : static_cast<double>(singletons) / solves;
}

double MultiStartStatistics::distinct_or_failed_ratio() const {
    if (solves < 2) return 1.0;
    // Two clusters from three solves, with one failure beside them, give (2 + 1) / (1 + 3) = 0.75.
    return static_cast<double>(distinct + failures) / static_cast<double>(failures + solves);
}

double MultiStartStatistics::rule_based_stop_threshold(const TX_context* ctx) {
    if (ctx->options.ms_terminaterule_tol > 0.0) return ctx->options.ms_terminaterule_tol;
    // A sum of 100 gives sqrt(2 / 100) = 0.141. A sum of 10 would give 0.316 and is cut to 0.2;
    // large problems end at the floor of 0.05.
    const double s = static_cast<double>(ctx->app_n) + ctx->app_m;
    return std::max(std::min(std::sqrt(std::log10(s) / s), 0.2), 0.05);
}

bool MultiStartStatistics::rejects_start_point(const double* p, TX_context* evaluator) const {
    const int32_t n = context->app_n;
    const bool maximise = context->objectiveGoal == TX_OBJGOAL_MAXIMIZE;
    std::vector<double> values;
    for (size_t i = 0; i < static_cast<size_t>(solves); ++i) {
        // Being too close to an earlier start is enough to reject. Near an earlier final point the
        // candidate is rejected only if its objective is worse than the one reached there, which
        // costs an evaluation.
        if (distance(start_points[i], p, n) <= radius) return true;
        if (distance(final_points[i], p, n) > radius) continue;
        if (values.empty()) {
            const int32_t rows = evaluator->isLeastSquares ? std::max(evaluator->app_nR, evaluator->app_m)
                                                            : evaluator->app_m;
            values.resize(static_cast<size_t>(std::max(rows, 1)));
        }
        double f = 0.0;
        // A failed evaluation does not reject the candidate; the next solve is tried.
        if (callbackForFC(evaluator, p, nullptr, &f, values.data(), nullptr, nullptr, nullptr, nullptr, nullptr) != 0)
            continue;
        if (maximise ? f < objectives[i] : objectives[i] < f) return true;
    }
    return false;
}

void MultiStartStatistics::adjust_radius() {
    // The first radius comes from the latest counted solve: the distance from its start to its
    // final point, but at least 0.1 sqrt(n), which is 1 for n = 100.
    if (radius <= 0.0) {
        if (solves > 0) {
            const size_t last = static_cast<size_t>(solves - 1);
            const double d = distance(start_points[last], final_points[last], context->app_n);
            radius = std::max(d, 0.1 * std::sqrt(static_cast<double>(context->app_n)));
        }
        return;
    }
    // Later changes wait for a full window of successful solves. With a window of 10, six
    // rejections halve the radius, one to five shrink it to 0.9 of its size, and none widens it
    // tenfold while solves is at most 50.
    if (solves == 0 || since_adjustment < window) return;
    const int32_t q = rejections;
    if (q > 0.5 * window)
        radius *= 0.5;
    else if (q > 0)
        radius *= 0.9;
    else if (solves <= 5 * window)
        radius *= 10.0;
    rejections = 0;
    since_adjustment = 0;
}

// ---- start points ----

std::vector<int32_t> start_point_types(const TX_context* ctx) {
    const int64_t S = number_of_multistart_solves(ctx);
    std::vector<int32_t> types;
    if (S <= 0) return types;
    types.reserve(static_cast<size_t>(S));
    // The list gets S entries, one per table row. With a start given, a quadratic problem not
    // marked convex and ncvx_qcqp_init at -1, S = 8 yields 1, 3, 4, 5, 6, 2, 2, 2, and S = 3 is
    // cut to 1, 3, 4.
    types.push_back(ctx->noInitX == 1 ? 0 : 1);
    const bool quadratic = ctx->isQP || ctx->isQCQP;
    if (quadratic && ctx->isConvex != 1 && ctx->options.ncvx_qcqp_init == -1)
        for (int32_t type = 3; type <= 6 && static_cast<int64_t>(types.size()) < S; ++type) types.push_back(type);
    while (static_cast<int64_t>(types.size()) < S) types.push_back(2);
    return types;
}

int32_t make_start_point(const MachineGlobalData& machine, const MachineGlobalData::TimeStampData& start_data,
                         int32_t type, std::vector<double>& start_point, std::mt19937_64& generator,
                         TX_context* child) {
    TX_context* ctx = machine.context();
    const auto setStart = [child](const double* x) {
        if (const int rc = TX_set_var_primal_init_values_all(child, x))
            throw std::runtime_error("make_start_point: 'TX_set_var_primal_init_values_all' returned " +
                                     std::to_string(rc) + ".");
    };
    switch (type) {
        case 0: setStart(machine.initial_point().data()); return 0;
        case 1: setStart(ctx->app_x); return 0;
        case 3:
        case 4:
        case 5:
        case 6:
            // Types 3 to 6 become settings 1 to 4 of the child; start_point keeps the caller's
            // values.
            if (const int rc = TX_set_int_param(child, TX_PARAM_NCVX_QCQP_INIT, type - 2))
                throw std::runtime_error("make_start_point: 'TX_set_int_param' (ncvx_qcqp_init) returned " +
                                         std::to_string(rc) + ".");
            return 0;
        case 2: break;
        default: throw std::logic_error("make_start_point: unknown start type " + std::to_string(type) + ".");
    }
    const MultiStartStatistics& statistics = start_data.multistart_statistics;
    const bool clustering = ctx->options.ms_initpt_cluster >= 1;
    int32_t r = 0;
    for (;;) {
        std::vector<double> candidate = random_start_point(ctx, machine.initial_point().data(), generator);
        // The count bounds the loop: with a window of 10 the twelfth candidate, after 11
        // rejections, is taken untested.
        if (clustering && r <= statistics.window && statistics.rejects_start_point(candidate.data(), child)) {
            ++r;
            continue;
        }
        setStart(candidate.data());
        start_point = std::move(candidate);
        return r;
    }
}

}  // namespace tarvex::multistart
