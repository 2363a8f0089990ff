#include "treesearch/solution.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

#include "core/error_measures.h"
#include "core/guard.h"
#include "core/memory.h"
#include "core/results_lock.h"
#include "eval/auto_options.h"
#include "eval/evaluation.h"

namespace tarvex {

namespace {

size_t count(int32_t n) { return n > 0 ? static_cast<size_t>(n) : 0; }

// x before y for the pools' order: < on numbers, a NaN after every number and
// alike to another NaN, so that points holding NaN still order strictly.
bool valueBefore(double x, double y) {
    if (std::isnan(x) || std::isnan(y)) return !std::isnan(x) && std::isnan(y);
    return x < y;
}

// A solution shorter than the problem it is judged against or written into
// would be read past its end.
void checkCovers(const std::vector<double>& x, const std::vector<double>& c, const TX_context* ctx,
                 const std::string& source) {
    if (x.size() >= count(ctx->app_n) && c.size() >= count(ctx->app_m)) return;
    throw std::invalid_argument("Solution '" + source + "' holds " + std::to_string(x.size()) + " variable and " +
                                std::to_string(c.size()) + " constraint values for a problem of " +
                                std::to_string(ctx->app_n) + " variables and " + std::to_string(ctx->app_m) +
                                " constraints.");
}

}  // namespace

Solution::Solution(TX_context* context, TX_context* solved, std::string source)
    : context_(context),
      x_(count(solved->app_n)),
      c_(count(solved->app_m)),
      source_(std::move(source)) {
    const auto check = [this](int code, const char* getter) {
        // A getter that ran out of memory is the machine's out-of-memory
        // case, not a broken result.
        if (code == TX_RC_NO_MEMORY) throw std::bad_alloc();
        if (code != 0)
            throw std::runtime_error(std::string("Failed to construct solution (") + getter + ") (" + source_ + ")");
    };
    check(TX_get_obj_value(solved, &objective_), "TX_get_obj_value");
    check(TX_get_var_primal_values_all(solved, x_.data()), "TX_get_var_primal_values_all");
    if (solved->app_m > 0) check(TX_get_con_values_all(solved, c_.data()), "TX_get_con_values_all");
    check(TX_get_abs_feas_error(solved, &feasibility_error_), "TX_get_abs_feas_error");
    check(TX_get_abs_opt_error(solved, &optimality_error_), "TX_get_abs_opt_error");
    optimality_scale_ = solved->finalOptScale;
    judge();
}

Solution::Solution(TX_context* context, std::vector<double> x, const double* c, double objective,
                   double feasibility_error, double optimality_error, double optimality_scale, std::string source)
    : context_(context),
      x_(std::move(x)),
      c_(c ? std::vector<double>(c, c + count(context->app_m)) : std::vector<double>()),
      objective_(objective),
      feasibility_error_(feasibility_error),
      optimality_error_(optimality_error),
      optimality_scale_(optimality_scale),
      source_(std::move(source)) {
    judge();
}

Solution::Solution(TX_context* context, const double* x, std::string source)
    : context_(context), x_(x, x + count(context->app_n)), c_(count(context->app_m)), source_(std::move(source)) {
    // A least-squares model evaluates its residuals where the constraints go.
    const int32_t rows = context->isLeastSquares ? std::max(context->app_nR, context->app_m) : context->app_m;
    std::vector<double> values(count(rows));
    const int code = callbackForFC(context, x_.data(), nullptr, &objective_, values.data(), nullptr, nullptr, nullptr,
                                   nullptr, nullptr);
    std::copy_n(values.begin(), c_.size(), c_.begin());
    feasibility_error_ = computeFeasError(context, x_.data(), c_.data(), nullptr, nullptr, nullptr);
    // Values of a point the evaluation refused are not the point's.
    if (code != 0) return;
    judge();
}

void Solution::judge() {
    TX_context* ctx = context_;
    checkCovers(x_, c_, ctx, source_);
    feasible_ = false;
    const double tol = ctx->options.mip_integer_tol;
    for (int32_t i = 0; i < ctx->app_n; ++i) {
        if (!isIntegerVar(ctx, i)) continue;
        const double v = x_[static_cast<size_t>(i)];
        // A value outside its bounds is the bound test's to judge.
        const bool inside = ctx->app_xLoBnds[i] <= v && v <= ctx->app_xUpBnds[i];
        if (std::isnan(v) || (inside && !(std::fabs(v - std::round(v)) <= tol))) return;
    }
    feasible_ = isFeasibleByTolerances(ctx, ctx->app_n, ctx->app_m, x_.data(), ctx->app_xLoBnds, ctx->app_xUpBnds,
                                       c_.data(), ctx->app_cLoBnds, ctx->app_cUpBnds, feasibility_error_,
                                       optionsFeasTol(ctx)) != 0;
}

bool Solution::is_better_than(const treesearch::AbstractSolution& other_solution) const {
    const auto& other = static_cast<const Solution&>(other_solution);
    // A feasible point always ranks first: the pools' best is taken as the
    // result, and an infeasible point with a better objective must not hide it.
    if (feasible_ != other.feasible_) return feasible_;
    const double a = objective_;
    const double b = other.objective_;
    if (std::isnan(a) != std::isnan(b)) return std::isnan(b);
    if (!std::isnan(a) && a != b) return context_->objectiveGoal == TX_OBJGOAL_MAXIMIZE ? a > b : a < b;
    return std::lexicographical_compare(x_.begin(), x_.end(), other.x_.begin(), other.x_.end(), valueBefore);
}

void Solution::reserve_incumbent(TX_context* target) {
    // Only the thread that publishes sets the array: it may look without the
    // lock, readers hold it.
    const size_t n = count(target->app_n);
    if (n == 0 || target->mipIncumbentX) return;
    double* fresh = nullptr;
    try {
        resizeDoubleArray(target, &fresh, n);
    } catch (const Abandon&) {
        throw std::bad_alloc();
    }
    MipResultsLock held;
    target->mipIncumbentX = fresh;
}

void Solution::write_incumbent(TX_context* target) const {
    const size_t n = count(target->app_n);
    if (n >= 1) std::copy_n(x_.begin(), n, target->mipIncumbentX);
    target->mipHasIncumbent = 1;
    target->mipIncumbentObj = objective_;
}

void Solution::copy_to_context(TX_context* target, bool also_result) const {
    checkCovers(x_, c_, target, source_);
    const size_t n = count(target->app_n);
    const size_t m = count(target->app_m);
    if (target->hasIntegerVars) {
        // Taken before anything is written, so that running out of memory
        // leaves the incumbent as it was.
        reserve_incumbent(target);
        {
            MipResultsLock held;
            write_incumbent(target);
        }
        if (!also_result) return;
    } else if (feasible_) {
        // The multistart's time test and final report then speak of a
        // feasible point; an infeasible best must not claim one.
        target->msFeasibleFound = 1;
    }
    target->objValue = objective_;
    if (n >= 1) std::copy_n(x_.begin(), n, target->app_x);
    if (m >= 1) std::copy_n(c_.begin(), m, target->app_c);
    target->finalFeasError = feasibility_error_;
    target->finalOptError = optimality_error_;
    target->finalOptScale = optimality_scale_;
}

double absolute_gap(const TX_context* ctx, const Solution* best, double b) {
    if (!best) return DBL_MAX;
    return ctx->objectiveGoal == TX_OBJGOAL_MAXIMIZE ? b - best->objective() : best->objective() - b;
}

double relative_gap(const TX_context* ctx, const Solution* best, double b) {
    const bool maximise = ctx->objectiveGoal == TX_OBJGOAL_MAXIMIZE;
    // The largest finite double stands for an infinite bound.
    if ((!maximise && b >= DBL_MAX) || (maximise && b <= -DBL_MAX)) return 0.0;
    if (best) {
        const double objective = best->objective();
        if (objective == b) return 0.0;
        if (std::fabs(b) < DBL_MAX)
            return (maximise ? b - objective : objective - b) / std::max(std::fabs(objective), 1.0);
    }
    return std::numeric_limits<double>::infinity();
}

}  // namespace tarvex
