// The SQP method's quadratic subproblem by a nested solve (see
// qp_subproblem.h), and the step routine that hands the LP layer's arrays to
// it.
#include "activeset/qp_subproblem.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

#include "activeset/activeset_internal.h"
#include "activeset/activeset_steps.h"
#include "activeset/projected_cg.h"
#include "api/child_context.h"
#include "barrier/barrier_state.h"
#include "core/memory.h"
#include "core/option_copy.h"
#include "core/threads.h"
#include "core/timers.h"
#include "eval/evaluation.h"
#include "barrier/quasi_newton.h"
#include "linalg/sparse.h"
#include "tarvex_params.h"

namespace {

// Bound magnitude handed to the child as no bound; childLower and childUpper also cap finite
// values to this range.
constexpr double kChildInfinity = 1e20;
// Diagonal curvature given to the variables from outerN on. It makes the model strictly convex in
// them while hardly moving the objective: a value of 10 adds 0.5 * 1e-8 * 100 = 5e-7.
constexpr double kElasticCurvature = 1e-8;
// Box put on the step entries when the LP layer asks for feasibility only. That problem has no
// quadratic term to hold the step back, so unbounded columns get a finite range here.
constexpr double kFeasibilityStepBound = 1000.0;
// Once more raises than this have been counted in one subproblem, qpNewPointCallback stops
// lowering the shift; it can still raise it.
constexpr int32_t kShiftRaiseLimit = 6;

// Array length from a signed count. A negative value becomes 0 instead of wrapping to a huge
// size_t.
size_t count(int64_t v) { return v > 0 ? static_cast<size_t>(v) : 0; }

// The LP layer writes "no bound" as its clip value or the solver's infinity;
// the child must see no bound there, not a bound at 1e15.
double childLower(double v) { return v <= -kLpStepClip ? -kChildInfinity : std::max(v, -kChildInfinity); }
double childUpper(double v) { return v >= kLpStepClip ? kChildInfinity : std::min(v, kChildInfinity); }

// True for the Hessian modes whose entries are taken as explicit triplets from the outer KKT
// system. In the other modes the step routine passes empty lists; the limited-memory mode then
// works through hessianProduct alone.
bool listsServeHessian(int32_t hessopt) {
    return hessopt == TX_HESSOPT_EXACT || hessopt == TX_HESSOPT_BFGS || hessopt == TX_HESSOPT_SR1 ||
           hessopt == kHessoptGaussNewton;
}

double dot(int32_t n, const double* a, const double* b) {
    double sum = 0.0;
    for (int32_t j = 0; j < n; ++j) sum += a[j] * b[j];
    return sum;
}

// y = H x over the subproblem's variables.
void hessianProduct(const QpCallbackData& d, const double* x, double* y) {
    // Cleared first because the early exits below leave y as the answer: a model without its
    // quadratic term, or a limited-memory matrix whose storage does not exist yet, acts as H = 0.
    std::fill(y, y + d.n, 0.0);
    if (d.withoutQuadratic) return;
    TX_context* outer = d.outer;
    if (d.hessopt == TX_HESSOPT_LBFGS) {
        // The limited-memory matrix covers the step entries; elastic ones have no curvature.
        if (!outer->sStore || !outer->yStore || !outer->middleFactor || !outer->activeSet) return;
        lbfgsHessVec(outer, d.outerN, outer->options.lmsize, outer->middleLd, x, outer->sStore, outer->yStore,
                     outer->middleFactor, y, &outer->activeSet->lbfgsTheta, outer->storedCount, outer->oldestSlot);
        return;
    }
    // The triplets hold one triangle, and the routine applies them symmetrically. They are read
    // from the record's own values, so a shift written by qpNewPointCallback shows up in the next
    // product.
    if (d.hessCount > 0) symCoordMatVec(outer, 0, d.n, d.hessCount, d.hessValues, d.hessRows, d.hessCols, x, y);
}

QpCallbackData* dataOf(void* p) { return static_cast<QpCallbackData*>(p); }

// Polled at the start of each nested callback, so a stop of the outer solve ends the child at its
// next evaluation or new point and not only after the whole subproblem.
bool outerStops(const QpCallbackData& d) { return solveStopRequested(d.outer); }

int wrongRequest(const char* name, int type) {
    std::printf("*** %s incorrectly called with eval type %d\n", name, type);
    return TX_RC_CALLBACK_ERROR;
}

// Negative curvature as the child's method sees it.
bool childReportsNegativeCurvature(const TX_context* child) {
    // The barrier method shows it through a positive Hessian perturbation, the active-set method
    // through the stop code of its last projected CG solve. Any other algorithm reports none, so
    // under it qpNewPointCallback can only lower the shift.
    if (child->effectiveAlgorithm == 1) return child->barrier && child->barrier->pertH > 0.0;
    if (child->effectiveAlgorithm == 3) return child->activeSet && child->activeSet->cgResumeCode == kCgNegCurvature;
    return false;
}

int silentPrint(const char*, void*) { return 0; }

// Frees the child on every way out of solveQpSubproblem, including the early returns when loading
// the model fails.
struct ChildHolder {
    TX_context* ctx = nullptr;
    ~ChildHolder() {
        if (ctx) TX_free(&ctx);
    }
};

// The outer time left on each clock (negative when a limit is reached).
void remainingTimes(TX_context* ctx, double* cpu, double* real) {
    // Without timers the elapsed time counts as zero, so the full limits are returned.
    const OptionsBlock& o = ctx->options;
    const TimerBlock* t = ctx->timers;
    *cpu = o.maxtime_cpu - (t ? elapsedCpuTime(t, kCpuTimerSolve) : 0.0);
    *real = o.maxtime_real - (t ? elapsedTime(t, kTimerSolve) : 0.0);
}

void setInt(TX_context* child, int param, int value) { TX_set_int_param(child, param, value); }
void setDouble(TX_context* child, int param, double value) { TX_set_double_param(child, param, value); }

// Mixed-integer SQP: the child is a mixed-integer solve of its own, quiet and bounded.
void copyMisqpOptions(const TX_context* ctx, TX_context* child) {
    copyMipOptions(ctx, child);
    const OptionsBlock& o = ctx->options;
    OptionsBlock& c = child->options;
    c.mip_numthreads = o.mip_numthreads;
    c.mip_branchrule = o.mip_branchrule;
    c.mip_selectrule = o.mip_selectrule;
    c.mip_rounding = o.mip_rounding;
    c.mip_rootalg = o.mip_rootalg;
    c.mip_lpalg = o.mip_lpalg;
    c.mip_nodealg = o.mip_nodealg;
    c.mip_heuristic = o.mip_heuristic;
    c.mip_pseudoinit = o.mip_pseudoinit;
    c.mip_mir = o.mip_mir;
    c.mip_heuristic_strategy = o.mip_heuristic_strategy;
    c.mip_heuristic_feaspump = o.mip_heuristic_feaspump;
    c.mip_heuristic_mpec = o.mip_heuristic_mpec;
    c.mip_heuristic_diving = o.mip_heuristic_diving;
    c.mip_heuristic_lns = o.mip_heuristic_lns;
    c.mip_outinterval = o.mip_outinterval;
    c.mip_gomory = o.mip_gomory;
    c.mip_clique = o.mip_clique;
    c.mip_zerohalf = o.mip_zerohalf;
    c.mip_liftproject = o.mip_liftproject;
    c.mip_knapsack = o.mip_knapsack;
    c.mip_outlevel = 0;
    c.mip_debug = 0;
    c.mip_outsub = 0;
    // The node limit is the outer one capped at 10000, and an outer value of zero or less also
    // gives 10000: 500 stays 500, 50000 becomes 10000, 0 becomes 10000.
    c.mip_maxnodes = o.mip_maxnodes > 0 ? std::min(o.mip_maxnodes, 10000) : 10000;
    c.mip_method = 1;
    c.mip_relaxable = 1;
    c.mip_terminate = 0;
    c.mip_multistart = 0;
    c.ms_enable = 0;
    c.convex = 0;
    c.mip_heuristic_misqp = 0;
}

// Integer types go to the child only in mixed-integer mode and while the integers are not being
// relaxed.
bool integersKept(const ActiveSetState& s) { return s.misqpMode && !s.integerRelaxation; }

// d inside its bounds, its integer step entries on integers within them.
void roundIntegerStep(const TX_context* ctx, int32_t outerN, int32_t n, const double* lo, const double* up,
                      double* d) {
    for (int32_t j = 0; j < n; ++j) {
        // std::clamp needs its lower end not above its upper end, so crossed bounds are treated as
        // a single point at lo.
        d[j] = std::clamp(d[j], lo[j], std::max(lo[j], up[j]));
        if (j >= outerN || !ctx->preVarTypes || ctx->preVarTypes[j] == 0) continue;
        // Rounding can leave the bounds, so the result is moved to the nearest integer inside.
        // With bounds 0.4 and 2.6, a step of 2.6 rounds to 3 and becomes 2, and a step of 0.4
        // rounds to 0 and becomes 1. Bounds with no integer between them cannot be met this way.
        double r = std::round(d[j]);
        if (r < lo[j]) r = std::ceil(lo[j]);
        if (r > up[j]) r = std::floor(up[j]);
        d[j] = r;
    }
}

}  // namespace

// ---- Hessian lists ----

int64_t buildQpHessian(TX_context*, int32_t, int32_t outerN, int64_t outerCount, const int32_t* outerRows,
                       const int32_t* outerCols, const double* outerValues, int32_t n, int32_t* rows, int32_t* cols,
                       double* values) {
    // The outer entries must come first and the added diagonal last: solveQpSubproblem finds the
    // outer part by subtracting n - outerN from the total. With outerN = 3, n = 5 and 4 outer
    // entries, slots 4 and 5 hold (3,3) and (4,4), the result is 6, and 6 - 2 gives back 4. The
    // caller's arrays need room for outerCount + n - outerN entries.
    std::copy(outerRows, outerRows + outerCount, rows);
    std::copy(outerCols, outerCols + outerCount, cols);
    std::copy(outerValues, outerValues + outerCount, values);
    int64_t k = outerCount;
    for (int32_t j = outerN; j < n; ++j, ++k) {
        rows[k] = cols[k] = j;
        values[k] = kElasticCurvature;
    }
    return k;
}

// ---- the nested routines ----

int callbackEvalFC(TX_context_ptr, TX_callback*, TX_eval_request* request, TX_eval_result* result, void* data) {
    QpCallbackData* d = dataOf(data);
    if (!d) return TX_RC_CALLBACK_ERROR;
    if (outerStops(*d)) return TX_RC_USER_STOP;
    if (request->type != TX_EVALFC) return wrongRequest("callbackEvalFC", request->type);
    // H x goes to the record's scratch vector, which callbackEvalH uses as well, so calls on one
    // record must not overlap. The value is 0.5 x'Hx + c'x.
    hessianProduct(*d, request->x, d->product);
    *result->objValue = 0.5 * dot(d->n, request->x, d->product) + dot(d->n, d->linearTerm, request->x);
    return 0;
}

int callbackEvalGA(TX_context_ptr, TX_callback*, TX_eval_request* request, TX_eval_result* result, void* data) {
    QpCallbackData* d = dataOf(data);
    if (!d) return TX_RC_CALLBACK_ERROR;
    if (outerStops(*d)) return TX_RC_USER_STOP;
    if (request->type != TX_EVALGA) return wrongRequest("callbackEvalGA", request->type);
    // The gradient Hx + c is built in place in the result. It is dense, matching the full index
    // list that loadQpChildModel registers.
    hessianProduct(*d, request->x, result->objGrad);
    for (int32_t j = 0; j < d->n; ++j) result->objGrad[j] += d->linearTerm[j];
    return 0;
}

int callbackEvalH(TX_context_ptr, TX_callback*, TX_eval_request* request, TX_eval_result* result, void* data) {
    QpCallbackData* d = dataOf(data);
    if (!d) return TX_RC_CALLBACK_ERROR;
    if (outerStops(*d)) return TX_RC_USER_STOP;
    switch (request->type) {
        case TX_EVALH:
            // Copied in the order of the triplets registered by loadQpChildModel. These are the
            // same, possibly shifted, values that the objective and gradient use, which keeps all
            // three consistent.
            std::copy(d->hessValues, d->hessValues + d->hessCount, result->hessValues);
            return 0;
        // The constraints are linear, so without the objective the Hessian of the Lagrangian is
        // zero, both as a list and as a product.
        case TX_EVALH_NO_F: std::fill(result->hessValues, result->hessValues + d->hessCount, 0.0); return 0;
        case TX_EVALHV_NO_F: std::fill(result->hessVector, result->hessVector + d->n, 0.0); return 0;
        case TX_EVALHV: {
            hessianProduct(*d, request->hvDirection, d->product);
            std::copy(d->product, d->product + d->n, result->hessVector);
            return 0;
        }
        default: return wrongRequest("callbackEvalH", request->type);
    }
}

int qpNewPointCallback(TX_context_ptr child, const double* x, const double*, void* data) {
    QpCallbackData* d = dataOf(data);
    if (!d) return TX_RC_CALLBACK_ERROR;
    if (outerStops(*d)) return TX_RC_USER_STOP;
    TX_context* outer = d->outer;
    ActiveSetState& s = *outer->activeSet;
    // The outer context's status fields are saved because the products below run on that context.
    // The finish lambda puts them back and passes on only a user stop, so nothing else from the
    // child's run leaks into the outer solve.
    const int32_t savedCode = outer->work.returnCode;
    const int32_t savedRequest = outer->work.statusWord;
    // A quasi-Newton matrix is positive definite already.
    if (d->hessopt == TX_HESSOPT_BFGS || d->hessopt == TX_HESSOPT_LBFGS) return 0;
    const auto finish = [&] {
        const int result = outer->work.returnCode == TX_RC_USER_STOP ? TX_RC_USER_STOP : 0;
        outer->work.returnCode = savedCode;
        outer->work.statusWord = savedRequest;
        return result;
    };

    // A reference into the outer state: the shift outlives this subproblem, while
    // solveQpSubproblem resets the two counters used with it.
    double& sigma = s.qpHessianShift;
    if (childReportsNegativeCurvature(child)) {
        // While no raise has been counted and the outer errors are below 1e-3, the shift is set to
        // the larger error. Otherwise it starts at 1e-4 and grows sixfold, so repeated negative
        // curvature gives 1e-4, 6e-4, 3.6e-3.
        const double e = std::max(s.feasError, s.optError);
        if (e < 1e-3 && s.qpShiftRaises == 0)
            sigma = std::max(e, 1e-15);
        else
            sigma = sigma <= 1e-15 ? 1e-4 : 6.0 * sigma;
        // A raise counts only if it follows an attempted decrease, or is the first event of the
        // subproblem. Several raises in a row therefore count once, and the counter measures how
        // often lowering the shift had to be undone.
        if (s.qpShiftDecreaseTried) ++s.qpShiftRaises;
        s.qpShiftDecreaseTried = 0;
    } else {
        // Nothing to lower, or lowering has been undone too often: the Hessian values and the
        // child's objective stay as they are. The negated test also catches a NaN shift.
        if (!(sigma > 0.0) || s.qpShiftRaises > kShiftRaiseLimit) {
            s.qpShiftDecreaseTried = 0;
            return finish();
        }
        // No negative curvature was seen, so a tenth of the shift is tried. If that proves too
        // little, the next raise multiplies by 6, for example 6e-4, then 6e-5, then 3.6e-4.
        sigma *= 0.1;
        s.qpShiftDecreaseTried = 1;
    }
    // Each diagonal entry is rebuilt from the unshifted outer value, so a new shift replaces the
    // old one instead of adding to it: 2.0 with shifts 1e-4 and then 6e-4 ends at 2.0006. The loop
    // stops before the added diagonal, which keeps its small curvature.
    if (!d->withoutQuadratic)
        for (int64_t k = 0; k < d->outerHessCount; ++k)
            if (d->hessRows[k] == d->hessCols[k]) d->hessValues[k] = d->outerHessValues[k] + sigma;

    // The child goes on with the objective of the shifted Hessian.
    if (child->objGrad) {
        // objGrad serves first as storage for Hx. The objective must be computed from it before
        // the linear term is added, or c'x would be counted wrongly.
        hessianProduct(*d, x, child->objGrad);
        child->objValue = 0.5 * dot(d->n, x, child->objGrad) + dot(d->n, d->linearTerm, x);
        for (int32_t j = 0; j < d->n; ++j) child->objGrad[j] += d->linearTerm[j];
    }
    return finish();
}

// ---- the child ----

TX_context* makeQpChildContext(TX_context* ctx, QpCallbackData* data) {
    const ActiveSetState& s = *ctx->activeSet;
    const OptionsBlock& o = ctx->options;
    data->outer = ctx;
    data->debug = o.debug;
    data->outlev = o.outlev;
    // The processor's description is the outer solve's: reading it afresh
    // would cost every subproblem its own round of processor queries.
    CpuInfo* cpuInfo = nullptr;
    if (ctx->cpuInfo) {
        resizeByteArray(ctx, &cpuInfo, sizeof(CpuInfo));
        *cpuInfo = *ctx->cpuInfo;
    }
    TX_context* child = newChildContext(ctx, &silentPrint, data, data, kRoleActiveSetQp);
    if (!child) {
        freePointer(&cpuInfo);
        return nullptr;
    }
    // Handed over only once the child exists. Until then this function owns the copy, which is why
    // the failure branch frees it.
    child->cpuInfo = cpuInfo;

    // The child gets the choices the outer solve actually settled on, not the raw options, so both
    // use the same BLAS and linear solver.
    setInt(child, TX_PARAM_BLASOPTION, ctx->effectiveBlas);
    setInt(child, TX_PARAM_LINSOLVER, ctx->effectiveLinsolver);
    setInt(child, TX_PARAM_NUMTHREADS, o.numthreads);
    setInt(child, TX_PARAM_BLAS_NUMTHREADS, o.blas_numthreads);
    setInt(child, TX_PARAM_LINSOLVER_NUMTHREADS, o.linsolver_numthreads);
    child->threadingDone = 1;
    if (s.misqpMode) copyMisqpOptions(ctx, child);

    // Written directly: the setters refuse the small values a nearly spent
    // limit leaves.
    double cpu = 0.0, real = 0.0;
    remainingTimes(ctx, &cpu, &real);
    OptionsBlock& c = child->options;
    // At least 0.01 seconds are left to the child, and the mixed-integer limits cannot exceed the
    // total ones. With a limit of 100 and 99.999 spent, the remaining 0.001 becomes 0.01.
    c.maxtime_cpu = std::max(0.01, std::min(o.maxtime_cpu, cpu));
    c.mip_maxtime_cpu = std::min(o.mip_maxtime_cpu, c.maxtime_cpu);
    c.maxtime_real = std::max(0.01, std::min(o.maxtime_real, real));
    c.mip_maxtime_real = std::min(o.mip_maxtime_real, c.maxtime_real);

    setInt(child, TX_PARAM_OUTLEV, 4);
    setInt(child, TX_PARAM_DATACHECK, 0);
    setInt(child, TX_PARAM_DERIVCHECK, 0);
    // Lets the child ask for the Hessian without the objective, which callbackEvalH answers with
    // zeros.
    setInt(child, TX_PARAM_HESSIAN_NO_F, 1);
    setInt(child, TX_PARAM_ALGORITHM, ctx->effectiveActQpalg);
    // The limited-memory matrix has no triplets to hand over, so the child must work with
    // products; loadQpChildModel also looks at this choice when it marks the variables.
    setInt(child, TX_PARAM_HESSOPT, ctx->effectiveHessopt == TX_HESSOPT_LBFGS ? TX_HESSOPT_PRODUCT : TX_HESSOPT_EXACT);
    setDouble(child, TX_PARAM_FEASTOL, 1e-8);
    setDouble(child, TX_PARAM_FEASTOLABS, 1e-8);
    // A tenth of the larger outer error, kept between 1e-8 and 1e-6, so subproblems are solved
    // more tightly as the outer method converges. An error of 1e-3 gives 1e-6, 5e-7 gives 5e-8,
    // and 1e-9 gives 1e-8.
    setDouble(child, TX_PARAM_OPTTOLABS, std::max(1e-8, std::min(1e-6, 0.1 * std::max(s.feasError, s.optError))));
    setInt(child, TX_PARAM_SCALE, 0);
    setInt(child, TX_PARAM_BAR_REFINEMENT, 1);
    setInt(child, TX_PARAM_MAXIT, 100);
    setInt(child, TX_PARAM_BAR_MAXCROSSIT, 1);
    setInt(child, TX_PARAM_BAR_LINSYS, data->m > 0 ? 1 : 2);
    if (s.penalizeConstraints) setInt(child, TX_PARAM_BAR_SWITCHRULE, 0);
    if (!s.misqpMode) {
        setInt(child, TX_PARAM_CONVEX, 0);
        // Warm starting is used only after the first major iteration; the child then begins at the
        // start vector given to loadQpChildModel, which is the content of the step array before
        // the solve.
        if (s.majorIterations > 0) {
            setInt(child, TX_PARAM_HONORBNDS, 0);
            setInt(child, TX_PARAM_BAR_INITPT, 2);
            setInt(child, TX_PARAM_STRAT_WARM_START, 1);
        }
    }
    // The new-point routine only: the option's setter offers no such value.
    c.newpoint = 3;
    return child;
}

int loadQpChildModel(TX_context* child, QpCallbackData* data, int32_t loadMode, const double* varLo,
                     const double* varUp, const double* conLo, const double* conUp, const double* start) {
    TX_context* ctx = data->outer;
    const int32_t n = data->n;
    const int32_t m = data->m;
    const int64_t hessCount = loadMode == 1 ? 0 : data->hessCount;
// Leaves the function with the first non-zero code. The half-loaded child is not freed here, since
// its owner is the holder in solveQpSubproblem.
#define QP_CHILD_CALL(call) \
    if (const int rc = (call)) return rc
    QP_CHILD_CALL(TX_add_vars(child, n, nullptr));
    QP_CHILD_CALL(TX_set_var_lobnds_all(child, varLo));
    QP_CHILD_CALL(TX_set_var_upbnds_all(child, varUp));

    TrackedArray<int> properties(ctx, count(n) + 1);
    std::fill(properties.data(), properties.data() + n, 1);
    // A variable keeps the mark 1 only if it has no part in the quadratic term. With explicit
    // lists, each index named by a triplet is cleared; with products there is no list to check, so
    // all are cleared.
    if (loadMode == 2) {
        if (child->options.hessopt != TX_HESSOPT_EXACT) {
            std::fill(properties.data(), properties.data() + n, 0);
        } else {
            for (int64_t k = 0; k < hessCount; ++k) properties[count(data->hessRows[k])] = 0;
            for (int64_t k = 0; k < hessCount; ++k) properties[count(data->hessCols[k])] = 0;
        }
    }
    QP_CHILD_CALL(TX_set_var_properties_all(child, properties.data()));
    QP_CHILD_CALL(TX_set_var_primal_init_values_all(child, start));
    if (m > 0) {
        QP_CHILD_CALL(TX_add_cons(child, m, nullptr));
        QP_CHILD_CALL(TX_set_con_lobnds_all(child, conLo));
        QP_CHILD_CALL(TX_set_con_upbnds_all(child, conUp));
    }
    QP_CHILD_CALL(TX_set_obj_goal(child, TX_OBJGOAL_MINIMIZE));

    if (integersKept(*ctx->activeSet) && ctx->preVarTypes) {
        TrackedArray<int> types(ctx, count(n) + 1);
        std::copy(ctx->preVarTypes, ctx->preVarTypes + data->outerN, types.data());
        QP_CHILD_CALL(TX_set_var_types_all(child, types.data()));
    }
    if (data->conCount > 0)
        QP_CHILD_CALL(TX_add_con_linear_struct(child, data->conCount, data->conIndex, data->varIndex, data->conValues));

    TX_callback* cb = nullptr;
    // The callback must exist before its parameters, gradient and Hessian can be attached to it.
    QP_CHILD_CALL(TX_add_eval_callback(child, 1, 0, nullptr, &callbackEvalFC, &cb));
    QP_CHILD_CALL(TX_set_cb_user_params(child, cb, data));
    TrackedArray<int> all(ctx, count(n) + 1);
    std::iota(all.data(), all.data() + n, 0);
    QP_CHILD_CALL(TX_set_cb_grad(child, cb, n, all.data(), 0, nullptr, nullptr, &callbackEvalGA));
    // The sparsity pattern is fixed here for the whole solve. Later shifts may change values but
    // must not add, drop or reorder triplets.
    QP_CHILD_CALL(TX_set_cb_hess(child, cb, hessCount, data->hessRows, data->hessCols, &callbackEvalH));
    QP_CHILD_CALL(TX_set_newpt_callback(child, &qpNewPointCallback, data));
#undef QP_CHILD_CALL
    return 0;
}

int solveQpSubproblem(TX_context* ctx, const QpSubproblem& qp, const QpSolution& out) {
    ActiveSetState& s = *ctx->activeSet;
    const int32_t n = qp.n;
    const int32_t m = qp.m;
    // Starting with the decrease flag set makes a raise at the first new point count.
    s.qpShiftRaises = 0;
    s.qpShiftDecreaseTried = 1;

    double cpu = 0.0, real = 0.0;
    remainingTimes(ctx, &cpu, &real);
    // With either clock used up no child is built. The code records whether the outer solve has
    // found a feasible point, and it is stored in the context as well as returned.
    if (cpu <= 0.0 || real <= 0.0) {
        ctx->work.returnCode = ctx->feasiblePointFound ? TX_RC_TIMELIMIT_FEAS : TX_RC_TIMELIMIT_INFEAS;
        return ctx->work.returnCode;
    }

    TrackedArray<QpCallbackData> record(ctx, 1);
    QpCallbackData& data = record[0];
    const int64_t hessCount = qp.withoutQuadratic ? 0 : qp.hessCount;
    // A private copy, because qpNewPointCallback overwrites the diagonal while qp.hessValues must
    // stay unshifted as its reference.
    TrackedArray<double> hessValues(ctx, count(hessCount) + 1);
    TrackedArray<double> product(ctx, count(n) + 1);
    std::copy(qp.hessValues, qp.hessValues + hessCount, hessValues.data());
    data.n = n;
    data.m = m;
    data.outerN = s.sizes.n;
    data.withoutQuadratic = qp.withoutQuadratic;
    data.hessopt = ctx->effectiveHessopt;
    data.linearTerm = qp.linearTerm;
    data.conCount = qp.conCount;
    data.conIndex = qp.conIndex;
    data.varIndex = qp.varIndex;
    data.conValues = qp.conValues;
    data.hessCount = hessCount;
    data.hessRows = qp.hessRows;
    data.hessCols = qp.hessCols;
    data.hessValues = hessValues.data();
    // Only the leading outer entries may be shifted. The inner maximum covers an empty list, where
    // taking off the added columns would give a negative count.
    data.outerHessCount = std::min<int64_t>(hessCount, std::max<int64_t>(0, hessCount - (n - data.outerN)));
    data.outerHessValues = qp.hessValues;
    data.product = product.data();

    // Declared after the record and its arrays so that it is destroyed before them: the child
    // holds pointers to the record as callback data.
    ChildHolder child;
    child.ctx = makeQpChildContext(ctx, &data);
    if (!child.ctx) return TX_RC_INTERNAL_ERROR;

    // One block of 2(n + m) values holds, in order, the lower and upper variable bounds and the
    // lower and upper row bounds.
    TrackedArray<double> bounds(ctx, 2 * (count(n) + count(m)) + 1);
    double* varLo = bounds.data();
    double* varUp = varLo + n;
    double* conLo = varUp + n;
    double* conUp = conLo + m;
    for (int32_t j = 0; j < n; ++j) {
        varLo[j] = childLower(qp.varLo[j]);
        varUp[j] = childUpper(qp.varUp[j]);
    }
    for (int32_t i = 0; i < m; ++i) {
        conLo[i] = childLower(qp.conLo[i]);
        conUp[i] = childUpper(qp.conUp[i]);
    }
    if (const int rc =
            loadQpChildModel(child.ctx, &data, qp.withoutQuadratic ? 1 : 2, varLo, varUp, conLo, conUp, out.d))
        return rc;

    const int rc = TX_solve(child.ctx);
    TrackedArray<double> lambda(ctx, count(n) + count(m) + 1);
    int status = 0;
    double objective = 0.0;
    // Read whatever the solve returned; the caller decides from the code whether the step is
    // usable. out.d was the starting point and is now overwritten with the solution.
    TX_get_solution(child.ctx, &status, &objective, out.d, lambda.data());
    int iterations = 0;
    TX_get_number_iters(child.ctx, &iterations);
    *out.iterations = iterations;
    if (s.misqpMode) roundIntegerStep(ctx, data.outerN, n, varLo, varUp, out.d);
    // The child lists the m row multipliers first and the n bound multipliers after them. Both
    // change sign for the LP layer's convention.
    for (int32_t i = 0; i < m; ++i) out.conMultipliers[i] = -lambda[count(i)];
    for (int32_t j = 0; j < n; ++j) out.boundMultipliers[j] = -lambda[count(m) + count(j)];
    // The nested solve yields no simplex basis, so every column and row is reported as basic.
    std::fill(out.status, out.status + n + m, static_cast<int32_t>(kLpBasic));
    return rc;
}

// ---- the step routine ----

namespace {

// The outcome of the nested solve in the LP layer's terms.
int32_t lpStatusOfQp(int rc) {
    // The tests rely on return codes running downwards within each group. The strict lower ends
    // keep TX_RC_UNBOUNDED out of the infeasible group and TX_RC_CALLBACK_ERROR out of the limit
    // group; a code in no group is an error.
    if (rc <= TX_RC_SOLVED && rc >= TX_RC_FEAS_OBJ_STALLED) return kLpOptimal;
    if (rc <= TX_RC_LOCALLY_INFEASIBLE && rc > TX_RC_UNBOUNDED) return kLpInfeasible;
    if (rc <= TX_RC_ITERLIMIT_FEAS && rc > TX_RC_CALLBACK_ERROR) return kLpLimit;
    return kLpError;
}

}  // namespace

namespace activeset_body {

int solveQpSubproblem(TX_context* ctx, int32_t) {
    ActiveSetState& s = *ctx->activeSet;
    const int32_t columns = s.lpColumnCount;
    const int32_t outerN = s.sizes.n;
    const bool feasibility = s.lpObjectiveMode == kLpFeasibilityObjective;

    TrackedArray<double> lower(ctx, count(columns) + 1), upper(ctx, count(columns) + 1);
    std::copy(s.lpColumnLower, s.lpColumnLower + columns, lower.data());
    std::copy(s.lpColumnUpper, s.lpColumnUpper + columns, upper.data());
    if (feasibility)
        for (int32_t j = 0; j < outerN; ++j) {
            // Both ends are clamped, so an infinite range becomes -1000 to 1000 and a lower bound
            // of 5000 becomes 1000. Columns from outerN on keep their bounds.
            lower[count(j)] = std::clamp(lower[count(j)], -kFeasibilityStepBound, kFeasibilityStepBound);
            upper[count(j)] = std::clamp(upper[count(j)], -kFeasibilityStepBound, kFeasibilityStepBound);
        }

    // The outer Hessian as the QP step's KKT assembly left it (one triangle,
    // its base recorded), without any working rows.
    const ActsetSystem& K = s.kkt;
    const bool lists = !feasibility && listsServeHessian(ctx->effectiveHessopt) && K.nnz > 0 && K.values;
    const int64_t held = lists ? K.nnz : 0;
    TrackedArray<int32_t> outerRows(ctx, count(held) + 1), outerCols(ctx, count(held) + 1);
    TrackedArray<double> outerValues(ctx, count(held) + 1);
    int64_t outerCount = 0;
    // Keeps only entries in the leading outerN by outerN block and stores them with row <= column.
    // With outerN = 3, (2,0) becomes (0,2) and (4,1) is dropped. At most K.nnz entries arrive,
    // which is the size of the arrays.
    const auto take = [&](int64_t i, int64_t j, double v) {
        if (i < 0 || j < 0 || i >= outerN || j >= outerN) return;
        outerRows[count(outerCount)] = static_cast<int32_t>(std::min(i, j));
        outerCols[count(outerCount)] = static_cast<int32_t>(std::max(i, j));
        outerValues[count(outerCount)] = v;
        ++outerCount;
    };
    // This solver's matrix is held by compressed rows, the others' by coordinates. Subtracting the
    // recorded base gives 0-based positions: with base 1, row starts 1 and 3 cover entries 0 and
    // 1.
    if (lists && s.actsetLinsolver == kActsetPardiso && K.rowStart && K.colIndex64) {
        for (int32_t r = 0; r < K.dim; ++r)
            for (int64_t k = K.rowStart[r] - K.base; k < K.rowStart[r + 1] - K.base; ++k)
                take(r, K.colIndex64[k] - K.base, K.values[k]);
    } else if (lists && K.rowIndex && K.colIndex) {
        for (int64_t k = 0; k < K.nnz; ++k) take(K.rowIndex[k] - K.base, K.colIndex[k] - K.base, K.values[k]);
    }
    // Must equal what buildQpHessian writes: the kept entries plus one diagonal entry for each
    // column beyond outerN.
    const int64_t total = lists ? outerCount + (columns - outerN) : 0;
    TrackedArray<int32_t> rows(ctx, count(total) + 1), cols(ctx, count(total) + 1);
    TrackedArray<double> values(ctx, count(total) + 1);
    if (lists)
        buildQpHessian(ctx, 1, outerN, outerCount, outerRows.data(), outerCols.data(), outerValues.data(), columns,
                       rows.data(), cols.data(), values.data());

    // The initialisers are positional, so they must follow the member order of QpSubproblem. The
    // last column start serves as the number of constraint coefficients.
    const QpSubproblem qp{1,
                          feasibility ? 1 : 0,
                          columns,
                          s.lpObjective,
                          lower.data(),
                          upper.data(),
                          s.lpRowCount,
                          s.lpRowLower,
                          s.lpRowUpper,
                          s.lpColumnStarts[columns],
                          s.lpRowIndex,
                          s.lpColumnIndex,
                          s.lpValues,
                          total,
                          rows.data(),
                          cols.data(),
                          values.data()};
    int32_t iterations = 0;
    // The results go straight into the LP layer's arrays, so the old content of lpStep is the
    // child's starting point.
    const QpSolution out{s.lpBasisStatus, &iterations, s.lpStep, s.lpRowDuals, s.lpReducedCosts};
    const int rc = ::solveQpSubproblem(ctx, qp, out);
    s.lpIterations = iterations;
    s.lpStatus = lpStatusOfQp(rc);
    // A failed nested solve offers no step: the LP of the iteration takes over.
    // So does one that stalled short of a solution: without a trust region
    // (the mixed-integer iterations keep theirs) the nested iterates of a QP
    // that is not convex on the linearised rows run away, and where they
    // stall is no step of the outer method.
    const bool stalled = !s.misqpMode && rc <= TX_RC_FEAS_STEP_SMALL && rc >= TX_RC_FEAS_OBJ_STALLED;
    if (s.lpStatus == kLpError || stalled) std::fill(s.lpStep, s.lpStep + columns, 0.0);
    // Only the linear part c'd is recorded, not the quadratic term, and it is computed after the
    // step may have been zeroed, in which case it is 0.
    s.lpObjectiveValue = dot(columns, s.lpObjective, s.lpStep);
    return rc;
}

}  // namespace activeset_body
