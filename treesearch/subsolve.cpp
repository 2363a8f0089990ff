/*
 * Supports the solving of relaxations and subproblems inside a tree search or multistart: it owns
 * contexts, reads return codes, prepares variables and start points, and sums statistics.
 * RelaxationSolves ties the verdict functions together: record() takes in a finished solve and
 * updates the proof, resolve_due() then tells whether another attempt is worthwhile, and
 * next_algorithm() and next_iteration_limit() say how to run it. The first recorded solve fixes
 * the plan the later ones follow, so solves must be recorded in the order they ran.
 * TarvexNlpStatistics reads one solved context, is added into totals, and is written back to a
 * run's context.
 */
#include "treesearch/subsolve.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

#include "core/context.h"
#include "core/shared_values.h"
#include "core/timers.h"
#include "core/vector_kernels.h"
#include "eval/auto_options.h"
#include "linalg/blas.h"
#include "treesearch/machine.h"

namespace tarvex {

// ---- the owning handle ----

void ContextDeleter::operator()(TX_context* ctx) const noexcept {
    // The code TX_free returns is dropped because a noexcept deleter cannot throw; reset_context
    // is the way to have a failure reported.
    if (ctx) TX_free(&ctx);
}

// The owner takes the replacement before the old context is freed, so it holds the new one even
// when this throws. Passing the context already owned must do nothing, or it would be freed while
// still in use.
void reset_context(ContextPtr& owner, TX_context* replacement) {
    if (owner.get() == replacement) return;
    TX_context* old = owner.release();
    owner.reset(replacement);
    if (old && TX_free(&old) != 0) throw std::runtime_error("Failed in TX_free");
}

// ---- return codes ----

namespace {

struct Verdict {
    bool has_point;
    bool conclusive;
};

// Sorts a code by two independent questions: -101 has a point and is conclusive, -203 is
// conclusive without a point, -401 has a point but settles nothing, -411 offers neither. A code
// outside the listed ranges, such as -150, throws instead of being taken for a verdict.
Verdict classify(int code) {
    const auto within = [code](int low, int high) { return code >= low && code <= high; };
    if (code == 0 || within(-103, -100)) return {true, true};
    if (within(-205, -200) || code == -300 || code == -301) return {false, true};
    if (within(-402, -400)) return {true, false};
    if (within(-412, -410) || within(-518, -500) || within(-532, -520) || code == -600) return {false, false};
    throw std::logic_error("Unhandled return code after relaxation: '" + std::to_string(code) + "'.");
}

}  // namespace

bool relaxation_has_point(int code) { return classify(code).has_point; }
bool relaxation_is_conclusive(int code) { return classify(code).conclusive; }

// ---- what a relaxation proved ----

namespace {

constexpr int32_t kActiveSet = 3;
constexpr int32_t kSqp = 4;

bool crossedBounds(const TX_context* ctx) {
    if (ctx->app_xLoBnds && ctx->app_xUpBnds)
        for (int32_t j = 0; j < ctx->app_n; ++j)
            if (ctx->app_xLoBnds[j] > ctx->app_xUpBnds[j]) return true;
    if (ctx->app_cLoBnds && ctx->app_cUpBnds)
        for (int32_t i = 0; i < ctx->app_m; ++i)
            if (ctx->app_cLoBnds[i] > ctx->app_cUpBnds[i]) return true;
    return false;
}

// The simplex of the active set proves a linear program infeasible; after a
// crossover the verdict is still the interior point's.
bool simplexRun(const TX_context* ctx) { return ctx->effectiveAlgorithm == kActiveSet && ctx->crossoverMode == 0; }

}  // namespace

// A local infeasibility verdict alone proves nothing, since another start might find a point. It
// counts when some bounds cross, or when the simplex gave it on a linear problem. With a null
// context the code alone decides.
RelaxationProof relaxation_proof(const TX_context* solved, int code, bool linear) {
    if (code == 0) return RelaxationProof::kOptimal;
    if (code == TX_RC_INFEAS_CON_BOUNDS || code == TX_RC_INFEAS_VAR_BOUNDS) return RelaxationProof::kInfeasible;
    if (code == TX_RC_LOCALLY_INFEASIBLE && solved && (crossedBounds(solved) || (linear && simplexRun(solved))))
        return RelaxationProof::kInfeasible;
    return RelaxationProof::kNone;
}

// Two solves that both end locally infeasible are accepted as a proof even if neither is one
// alone; record() applies this rule to linear relaxations.
RelaxationProof resolved_relaxation_proof(int first_code, const TX_context* solved, int code, bool linear) {
    const RelaxationProof proof = relaxation_proof(solved, code, linear);
    if (proof != RelaxationProof::kNone) return proof;
    if (first_code == TX_RC_LOCALLY_INFEASIBLE && code == TX_RC_LOCALLY_INFEASIBLE) return RelaxationProof::kInfeasible;
    return RelaxationProof::kNone;
}

int relaxation_resolve_algorithm(const TX_context* solved) {
    const int32_t used = solved->effectiveAlgorithm != 0 ? solved->effectiveAlgorithm : solved->options.algorithm;
    // A crossover ends in the active set, but the run was the interior point's.
    if (solved->crossoverMode != 0) return kActiveSet;
    // The second attempt changes method, so that an agreeing verdict does not come from the same
    // algorithm twice: 3 or 4 is followed by 1, anything else by 3.
    return used == kActiveSet || used == kSqp ? 1 : kActiveSet;
}

bool relaxation_out_of_time(const TX_context* solved) {
    const TimerBlock* t = solved->timers;
    if (!t) return false;
    const OptionsBlock& o = solved->options;
    // Either limit suffices: a solve within its wall time can still have used up its CPU time.
    return elapsedTime(t, kTimerSolve) >= o.maxtime_real || elapsedCpuTime(t, kCpuTimerSolve) >= o.maxtime_cpu;
}

// Zero and positive codes need no second attempt, and the listed negative ones would stop it again
// or must be respected.
bool relaxation_worth_resolving(int code) {
    switch (code) {
        case TX_RC_TIMELIMIT_FEAS:
        case TX_RC_TIMELIMIT_INFEAS:
        case TX_RC_USER_STOP:
        case TX_RC_NO_MEMORY:
        case TX_RC_CALL_NOT_ALLOWED: return false;
        default: return code < 0;
    }
}

namespace {

constexpr int kInteriorPoint = 1;

// The method a solve ran: a crossover ends in the active set, but the run
// was the interior point's.
int methodOf(const TX_context* solved) {
    const int32_t used = solved->effectiveAlgorithm != 0 ? solved->effectiveAlgorithm : solved->options.algorithm;
    if (solved->crossoverMode != 0) return kInteriorPoint;
    return used == kActiveSet || used == kSqp ? used : kInteriorPoint;
}

}  // namespace

// Call once after each solve, while the context still holds that solve's algorithm, timers and
// point. The first call also builds the plan; later calls only update the verdict.
RelaxationProof RelaxationSolves::record(TX_context* solved, int code) {
    ++solves_;
    last_code_ = code;
    out_of_time_ = relaxation_out_of_time(solved);
    if (solves_ == 1) {
        first_code_ = code;
        const int method = methodOf(solved);
        if (linear_) {
            plan_[0] = relaxation_resolve_algorithm(solved);
        } else {
            const int32_t option = solved->options.algorithm;
            // An interior-point run keeps its variant for the repeat: option 2 stays 2, while any
            // option other than 1 or 2 becomes 1.
            const int interior = method == kInteriorPoint && (option == 1 || option == 2) ? option : kInteriorPoint;
            const bool startedAfresh = solved->noInitX == 1;
            int k = 0;
            // The plan leaves out the method just run, except that an interior-point run with
            // noInitX other than 1 is repeated first. With option 1 that gives 1, 4, 3, or 4, 3
            // when noInitX is 1; after SQP it is 1, 3, and after the active set 1, 4.
            if (method != kInteriorPoint || !startedAfresh) plan_[k++] = interior;
            if (method != kSqp) plan_[k++] = kSqp;
            if (method != kActiveSet) plan_[k++] = kActiveSet;
        }
    }
    if (linear_) {
        proof_ = solves_ == 1 ? relaxation_proof(solved, code, true)
                              : resolved_relaxation_proof(first_code_, solved, code, true);
        return proof_;
    }
    proof_ = relaxation_proof(solved, code, false);
    const bool endedWithoutPoint = (code <= TX_RC_LOCALLY_INFEASIBLE && code >= TX_RC_MS_NO_FEASIBLE) ||
                                   code == TX_RC_ITERLIMIT_INFEAS || code == TX_RC_EVALLIMIT_INFEAS;
    // The certificate comes last in the test because it evaluates derivatives at the final point
    // and solves a linear program.
    if (proof_ == RelaxationProof::kNone && endedWithoutPoint && outer_approximation_infeasible(solved))
        proof_ = RelaxationProof::kInfeasible;
    return proof_;
}

bool RelaxationSolves::resolve_due() const {
    if (solves_ == 0 || proof_ != RelaxationProof::kNone || out_of_time_ || !relaxation_worth_resolving(last_code_))
        return false;
    return next_algorithm() != 0;
}

// After the first solve the index is 0, after the second 1. Zero means that nothing is left to
// try, or that no solve is recorded yet.
int RelaxationSolves::next_algorithm() const {
    const int k = solves_ - 1;
    return k >= 0 && k < kPlanLength ? plan_[k] : 0;
}

int RelaxationSolves::next_iteration_limit(int32_t current) const {
    const int algorithm = next_algorithm();
    if (linear_ || (algorithm != kSqp && algorithm != kActiveSet)) return current;
    // The cap can tighten a positive limit but never raise it; a limit of zero or below is
    // replaced by the cap.
    return current > 0 && current < kSecondOpinionIterations ? current : kSecondOpinionIterations;
}

// ---- integer variables ----

bool integer_values_equal(const TX_context* ctx, const double* a, const double* b) {
    // The comparison is exact, and written so that a NaN differs even from another NaN.
    for (int32_t i = 0; i < ctx->app_n; ++i)
        if (isIntegerVar(ctx, i) && !(a[i] == b[i])) return false;
    return true;
}

bool is_variable_fixed(const TX_context* ctx, int64_t i) {
    const double lo = ctx->app_xLoBnds[i];
    const double up = ctx->app_xUpBnds[i];
    if (!isIntegerVar(ctx, static_cast<int>(i))) return lo == up;
    const double tol = ctx->options.mip_integer_tol;
    // Fixed means that exactly one integer fits: bounds 1.3 and 2.4 with a small tolerance both
    // round to 2. Bounds 1.2 and 1.8 give 2 and 1, so an interval without an integer is not
    // reported as fixed.
    return std::ceil(lo - tol) == std::floor(up + tol);
}

// Overwrites the types in place and saves nothing; restore_variable_types depends on savedVarTypes
// being filled already.
void relax_integrality(TX_context* ctx) {
    if (ctx->varTypes) std::fill(ctx->varTypes, ctx->varTypes + ctx->app_n, TX_VARTYPE_CONTINUOUS);
}

void restore_variable_types(TX_context* ctx) {
    if (ctx->app_n <= 0) return;
    if (!ctx->savedVarTypes || !ctx->varTypes)
        throw std::logic_error("restore_variable_types: the context keeps no saved variable types.");
    std::copy(ctx->savedVarTypes, ctx->savedVarTypes + ctx->app_n, ctx->varTypes);
}

// Integer variables are pinned to x exactly as given, without rounding, while continuous ones
// merely start there. x must hold app_n values.
void fix_integer_variables(TX_context* ctx, const double* x) {
    const int32_t n = ctx->app_n;
    for (int32_t i = 0; i < n; ++i) {
        if (isIntegerVar(ctx, i)) {
            TX_set_var_lobnd(ctx, i, x[i]);
            TX_set_var_upbnd(ctx, i, x[i]);
        }
        TX_set_var_primal_init_value(ctx, i, x[i]);
    }
    // Presolve removes the fixed columns. Without it (a mixed-integer solve
    // with mip_method AUTO runs with presolve off, and its children copy
    // that) the interior point keeps every fixed column, and one
    // factorisation of such a system can outlast the whole time limit.
    TX_set_int_param(ctx, TX_PARAM_PRESOLVE, 1);
}

// ---- points and numbers ----

std::vector<double> copy_double_array(TX_context* ctx, const double* values, int64_t count) {
    if (!values || count <= 0) return {};
    std::vector<double> copy(static_cast<size_t>(count));
    // The BLAS copy takes 32-bit counts.
    constexpr int64_t kChunk = std::numeric_limits<int32_t>::max();
    // A count of 3,000,000,000 is copied as 2,147,483,647 values and then 852,516,353.
    for (int64_t at = 0; at < count; at += kChunk) {
        const auto length = static_cast<int32_t>(std::min(kChunk, count - at));
        blasDcopy(ctx, length, values + at, 1, copy.data() + at, 1);
    }
    return copy;
}

std::vector<double> copy_primal_point(TX_context* ctx, const double* x) {
    return copy_double_array(ctx, x, ctx->app_n);
}

int64_t number_of_multistart_solves(const TX_context* ctx) {
    if (ctx->options.ms_maxsolves > 0) return ctx->options.ms_maxsolves;
    // Four variables give 40 solves and nine give 90; from ten on it stays at 100.
    return ctx->app_n < 10 ? 10 * static_cast<int64_t>(ctx->app_n) : 100;
}

void format_number(double x, char (&buffer)[kNumberBufferSize]) {
    const double magnitude = std::fabs(x);
    // The # flag keeps trailing zeros, so 2.5 prints as 2.50000. Zero, exactly 0.1 and NaN fail
    // the test and take the exponent format.
    if (magnitude > 0.1 && magnitude < 1e6)
        std::snprintf(buffer, kNumberBufferSize, "%#.6g", x);
    else
        std::snprintf(buffer, kNumberBufferSize, "%.5e", x);
}

std::vector<double> random_start_point(const TX_context* ctx, const double* r, std::mt19937_64& generator) {
    const OptionsBlock& o = ctx->options;
    const double R = o.bndrange;
    const double S = o.ms_startptrange;
    const double W = o.ms_maxbndrange;
    // The tightened bounds presolve works with, or the model's before it ran.
    const double* lower = ctx->workVarLo ? ctx->workVarLo : ctx->app_xLoBnds;
    const double* upper = ctx->workVarUp ? ctx->workVarUp : ctx->app_xUpBnds;
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<double> x(static_cast<size_t>(std::max(ctx->app_n, 0)));
    for (int32_t i = 0; i < ctx->app_n; ++i) {
        const double l = lower[i];
        const double u = upper[i];
        // A fixed variable draws no random number, so fixing one shifts the draws of those after
        // it.
        if (relNearlyEqual(l, u, 0x1p-51)) {
            x[i] = u;
            continue;
        }
        double lo = std::max(-R, l);
        double hi = std::min(R, u);
        if (R <= S) {
            // A box reaching the range limit is cut to a window of width W around r. With R = 100,
            // S = 200, W = 50, r = 0 and bounds -1000 and 10, the draw is from -25 to 10.
            if (l <= -R || u >= R) {
                lo = std::max(lo, r[i] - W / 2);
                hi = std::min(hi, r[i] + W / 2);
            }
        } else if (u - l > S) {
            // Here the width of the box decides. With S = W = 1000, r = 200 and bounds 0 and 5000,
            // h is 500 and the draw is from 0 to 700.
            const double h = std::min(S, W) / 2;
            lo = std::max(lo, r[i] - h);
            hi = std::min(hi, r[i] + h);
        }
        x[i] = lo + (hi - lo) * unit(generator);
    }
    return x;
}

double machine_elapsed_seconds(const treesearch::AbstractMachineGlobalData& machine) {
    return machine.get_elapsed_seconds();
}

// ---- statistics ----

namespace {

constexpr int32_t kActiveSetAlgorithm = 3;

// The getters' texts name the getter and end with "'.'".
[[noreturn]] void statisticsFailure(const char* getter, int code) {
    if (code == TX_RC_NO_MEMORY) throw std::bad_alloc();
    throw std::runtime_error(std::string("Error in TarvexNlpStatistics; function: '") + getter +
                             "'; tarvex_return_code: '" + std::to_string(code) + "'.'");
}

int64_t countFrom(TX_context* ctx, const char* name, int (*getter)(TX_context*, int*)) {
    int value = 0;
    if (const int rc = getter(ctx, &value)) statisticsFailure(name, rc);
    return value;
}

// Totals are kept in 64 bits but the context's counters take 32: 3,000,000,000 is stored as
// 2,147,483,647 instead of wrapping to a negative count.
int32_t saturated(int64_t count) {
    return static_cast<int32_t>(std::clamp<int64_t>(count, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

}  // namespace

TarvexNlpStatistics::TarvexNlpStatistics(TX_context* solved) {
    const float* wall = solved->timers->wallSeconds;
    real_time = wall[kSubproblemTimeSlot];
    // Written as a negation so that a NaN in the slot also falls back to the getter.
    if (!(real_time > 0.0)) {
        double seconds = 0.0;
        if (const int rc = TX_get_solve_time_real(solved, &seconds)) statisticsFailure("TX_get_solve_time_real", rc);
        real_time = seconds;
    }
    // A solve counts either as a linear program or as a nonlinear solve, never as both, so the two
    // sums can be added without counting it twice.
    if (solved->isLinearProblem && solved->effectiveAlgorithm == kActiveSetAlgorithm) {
        lp_solves = 1;
        lp_iterations = solved->counters.lpIterations;
    } else {
        int count = 0;
        TX_get_number_iters(solved, &count);
        solves = 1;
        iterations = count;
    }
    fc_evals = countFrom(solved, "TX_get_number_FC_evals", TX_get_number_FC_evals);
    fc_time = wall[kTimerEvalFC];
    ga_evals = countFrom(solved, "TX_get_number_GA_evals", TX_get_number_GA_evals);
    ga_time = wall[kTimerEvalGA];
    h_evals = countFrom(solved, "TX_get_number_H_evals", TX_get_number_H_evals);
    h_time = wall[kTimerEvalH];
    hv_evals = countFrom(solved, "TX_get_number_HV_evals", TX_get_number_HV_evals);
}

// Times are summed like counts, so solves that ran side by side each contribute their full time.
TarvexNlpStatistics& TarvexNlpStatistics::operator+=(const TarvexNlpStatistics& other) {
    solves += other.solves;
    iterations += other.iterations;
    lp_solves += other.lp_solves;
    lp_iterations += other.lp_iterations;
    real_time += other.real_time;
    fc_evals += other.fc_evals;
    fc_time += other.fc_time;
    ga_evals += other.ga_evals;
    ga_time += other.ga_time;
    h_evals += other.h_evals;
    h_time += other.h_time;
    hv_evals += other.hv_evals;
    return *this;
}

// The target is the context of a run whose workers evaluate on it (to judge
// a point) and whose host routines read its counts meanwhile: every field is
// written as the evaluation layer and the getters access it, atomically.
void TarvexNlpStatistics::store_in_context(TX_context* target) const {
    // The stores replace what the context held, so this object must carry the running totals, and
    // storing it again adds nothing.
    TimerBlock* timers = target->timers;
    SolveCounters& k = target->counters;
    setTimerSeconds(timers, kSubproblemTimeSlot, static_cast<float>(real_time));
    storeShared(target->mipSolveCount, saturated(solves));
    storeShared(k.iterations, saturated(iterations));
    storeShared(k.lpSolves, saturated(lp_solves));
    storeShared(k.lpIterations, saturated(lp_iterations));
    storeShared(k.funcEvals, saturated(fc_evals));
    storeShared(k.gradEvals, saturated(ga_evals));
    storeShared(k.hessEvals, saturated(h_evals));
    storeShared(k.hessVecEvals, saturated(hv_evals));
    setTimerSeconds(timers, kTimerEvalFC, static_cast<float>(fc_time));
    setTimerSeconds(timers, kTimerEvalGA, static_cast<float>(ga_time));
    setTimerSeconds(timers, kTimerEvalH, static_cast<float>(h_time));
    // The four counts are added before clamping: 5, 4, 3 and 2 store 14. The time below has three
    // terms, as no time is kept for Hessian-vector products.
    storeShared(k.minorIterations, saturated(fc_evals + ga_evals + h_evals + hv_evals));
    setTimerSeconds(timers, kTimerEvalAll, static_cast<float>(fc_time + ga_time + h_time));
}

}  // namespace tarvex
