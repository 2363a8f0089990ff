// Checks and bookkeeping of the continuous solve driver: infeasible bound
// specifications, stops at the start point, the feasibility tolerance, the
// best iterate and the honour-bounds setting of a solve.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "api/complementarity.h"
#include "core/error_measures.h"
#include "core/memory.h"
#include "core/print.h"
#include "core/vector_kernels.h"
#include "eval/solve_driver.h"

namespace {

// The second ERROR line of an infeasible bound: by item, side, and whether
// the item has a name.
struct BoundMessages {
    // The named texts take a string and a double, the indexed ones an int and a double;
    // reportFirstOffender passes its arguments in that order, so a changed format must keep it.
    const char* lowerNamed;
    const char* upperNamed;
    const char* lowerIndexed;
    const char* upperIndexed;
};

// Initialised by position: lower named, upper named, lower indexed, upper indexed, as the fields
// are declared.
constexpr BoundMessages kVariableMessages{
    "       Lower bound on variable %s=%e, which is >= bndrange.\n",
    "       Upper bound on variable %s=%e, which is <= -bndrange.\n",
    "       Lower bound on variable x[%d]=%e, which is >= bndrange.\n",
    "       Upper bound on variable x[%d]=%e, which is <= -bndrange.\n",
};

constexpr BoundMessages kConstraintMessages{
    "       Lower bound on constraint %s=%e, which is >= bndrange.\n",
    "       Upper bound on constraint %s=%e, which is <= -bndrange.\n",
    "       Lower bound on constraint c[%d]=%e, which is >= bndrange.\n",
    "       Upper bound on constraint c[%d]=%e, which is <= -bndrange.\n",
};

// Reports the first item whose lower bound is at or above bndrange or whose
// upper bound is at or below -bndrange; false when there is none.
bool reportFirstOffender(TX_context* ctx, int32_t count, const double* lo, const double* up, char* const* names,
                         const BoundMessages& text) {
    const double bndrange = ctx->options.bndrange;
    for (int32_t i = 0; i < count; ++i) {
        // A bound equal to the limit already counts: with bndrange 1e20, a lower bound of 1e20 is
        // reported. When both sides offend, the lower one is the one printed.
        const bool lower = lo[i] >= bndrange;
        if (!lower && !(up[i] <= -bndrange)) continue;
        const double value = lower ? lo[i] : up[i];
        // Both the name table and a single entry may be null; the zero-based index is printed
        // then.
        const char* name = names ? names[i] : nullptr;
        printMessage(ctx, "ERROR: Infeasible problem specification.\n");
        if (name)
            printMessage(ctx, lower ? text.lowerNamed : text.upperNamed, name, value);
        else
            printMessage(ctx, lower ? text.lowerIndexed : text.upperIndexed, i, value);
        return true;
    }
    return false;
}

// The best-iterate store copies through the vector kernel, so that debug 1
// counts and times its copies as BLAS work; an array not given is skipped.
void copyBest(TX_context* ctx, double* to, const double* from, int64_t count) {
    if (to && from && to != from) copyDoubleArray(ctx, count, from, 1, to, 1);
}

// These two counts size the best-iterate arrays and also every copy into and out of them, so
// isLeastSquares and the dimensions must not change between allocateBestIterate and a later save
// or restore.
int64_t bestConCount(const TX_context* ctx) { return ctx->isLeastSquares ? ctx->app_nR : ctx->app_m; }
int64_t bestJacCount(const TX_context* ctx) { return ctx->isLeastSquares ? ctx->rsdJacCount : ctx->app_nnzJ; }

}  // namespace

// Switches on the same flag as bestConCount, so that pointer and length change together between
// residuals and constraints.
double* evaluationOutput(TX_context* ctx) { return ctx->isLeastSquares ? ctx->rsdValues : ctx->app_c; }

double* jacobianValues(TX_context* ctx) { return ctx->isLeastSquares ? ctx->rsdJacValues : ctx->jacValues; }

void copyValues(double* to, const double* from, int64_t count) {
    // The count test comes before the cast, since a negative count would turn into a huge size_t.
    // Overlapping ranges are fine with memmove.
    if (to && from && to != from && count > 0) std::memmove(to, from, sizeof(double) * static_cast<size_t>(count));
}

void workingBounds(const TX_context* ctx, const double** lo, const double** up) {
    PresolveRunView view{};
    // Presolve's bounds are used as a pair or not at all, so lo and up always describe the same
    // problem. The caller gets pointers into existing arrays, not copies.
    if (presolveRunView(ctx, &view) && view.workLo && view.workUp) {
        *lo = view.workLo;
        *up = view.workUp;
        return;
    }
    *lo = ctx->app_xLoBnds;
    *up = ctx->app_xUpBnds;
}

// Returns 1 when the bounds pass and 0 with the return code set at the first failure. A failed
// complementarity check shares the code of a bad variable bound, and constraints are looked at
// last.
int checkInfeasibleBounds(TX_context* ctx, double* xLo, const double* xUp, const double* cLo, const double* cUp) {
    if (!checkCompConsBounds(ctx, xLo)) {
        setReturnCode(ctx, TX_RC_VAR_BOUND_UNDEFINED);
        return 0;
    }
    if (reportFirstOffender(ctx, ctx->app_n, xLo, xUp, ctx->varNames, kVariableMessages)) {
        setReturnCode(ctx, TX_RC_VAR_BOUND_UNDEFINED);
        return 0;
    }
    if (reportFirstOffender(ctx, ctx->app_m, cLo, cUp, ctx->conNames, kConstraintMessages)) {
        setReturnCode(ctx, TX_RC_CON_BOUND_UNDEFINED);
        return 0;
    }
    return 1;
}

// Returns 1 when the solve ends at the start point. The objective target is tested before the
// evaluation limit, so a point that meets both ends as solved. Needs startFeasible, which
// settleFeasibilityTolerance sets.
int checkInitialTermination(TX_context* ctx) {
    const OptionsBlock& o = ctx->options;
    const bool maximise = ctx->objectiveGoal == TX_OBJGOAL_MAXIMIZE;
    // startEvalState 0: the values at x are a failed evaluation's leftovers,
    // which prove nothing about the point.
    if (ctx->startEvalState != 0 && ctx->startFeasible && o.objrange > std::fabs(o.fstopval)) {
        const double f = ctx->objValue;
        // Minimising with fstopval -100, an objective of -120 stops here and -80 does not;
        // maximising reverses the test. An fstopval whose size reaches objrange never gets this
        // far, which switches the target off.
        if (maximise ? f >= o.fstopval : o.fstopval >= f) {
            ctx->satisfactorySolution = 1;
            ctx->stoppedAtFstopval = 1;
            ctx->work.statusWord = kStatusFinished;
            setReturnCode(ctx, TX_RC_SOLVED);
            printMessage(ctx, "EXIT: Satisfactory solution found.\n");
            if (maximise)
                printMessage(ctx, "      The solution estimate is feasible with objective >= %e\n", o.fstopval);
            else
                printMessage(ctx, "      The solution estimate is feasible with objective <= %e\n", o.fstopval);
            return 1;
        }
    }
    // A maxfevals of zero or less means no limit.
    if (o.maxfevals > 0 && ctx->counters.funcEvals >= o.maxfevals) {
        if (ctx->startFeasible) {
            setReturnCode(ctx, TX_RC_EVALLIMIT_FEAS);
            printMessage(ctx, "EXIT: Function evaluation limit reached. Current point is feasible.\n");
        } else {
            setReturnCode(ctx, TX_RC_EVALLIMIT_INFEAS);
            printMessage(ctx, "EXIT: Function evaluation limit reached. Current point is infeasible.\n");
        }
        ctx->work.statusWord = kStatusFinished;
        return 1;
    }
    return 0;
}

void settleFeasibilityTolerance(TX_context* ctx, bool evaluated) {
    const OptionsBlock& o = ctx->options;
    // The scale is fixed by the first call and kept while feasScaleSet stays set, so the tolerance
    // does not drift as the infeasibility changes.
    if (!ctx->feasScaleSet) {
        ctx->feasScaleFactor = evaluated ? std::max(1.0, ctx->infeasibility) : 1.0;
        ctx->feasScaleSet = 1;
    }
    // With feastol 1e-6 and feastol_abs 1e-3, a first infeasibility of 50 gives 5e-5, while 5000
    // would give 5e-3 and is capped at 1e-3.
    ctx->effectiveFeasTol = std::min(ctx->feasScaleFactor * o.feastol, o.feastol_abs);
    ctx->startFeasible =
        isFeasibleByTolerances(ctx, ctx->app_n, ctx->app_m, ctx->app_x, ctx->app_xLoBnds, ctx->app_xUpBnds, ctx->app_c,
                               ctx->app_cLoBnds, ctx->app_cUpBnds, ctx->infeasibility, ctx->effectiveFeasTol);
    // Set but not cleared here: a later infeasible point leaves the record of an earlier feasible
    // one.
    if (ctx->startFeasible) ctx->feasiblePointFound = 1;
}

void allocateBestIterate(TX_context* ctx) {
    const size_t n = static_cast<size_t>(ctx->app_n);
    const size_t m = static_cast<size_t>(ctx->app_m);
    resizeDoubleArray(ctx, &ctx->bestX, n);
    // Multipliers for constraints and variable bounds share one array of m + n entries, hence the
    // checked sum.
    resizeDoubleArray(ctx, &ctx->bestLambda, checkedSizeSum(ctx, n, m));
    resizeDoubleArray(ctx, &ctx->bestC, static_cast<size_t>(bestConCount(ctx)));
    resizeDoubleArray(ctx, &ctx->bestObjGrad, n);
    resizeDoubleArray(ctx, &ctx->bestJac, static_cast<size_t>(bestJacCount(ctx)));
}

// An array passed as null keeps what the store held before, while the three scalars are always
// overwritten; a partial save can thus mix two iterates.
void saveBestIterate(TX_context* ctx, double feasError, double optError, double objective, const double* x,
                     const double* lambda, const double* c, const double* objGrad, const double* jac) {
    copyBest(ctx, ctx->bestX, x, ctx->app_n);
    copyBest(ctx, ctx->bestLambda, lambda, static_cast<int64_t>(ctx->app_n) + ctx->app_m);
    copyBest(ctx, ctx->bestC, c, bestConCount(ctx));
    copyBest(ctx, ctx->bestObjGrad, objGrad, ctx->app_n);
    copyBest(ctx, ctx->bestJac, jac, bestJacCount(ctx));
    ctx->bestFeasError = feasError;
    ctx->bestOptError = optError;
    ctx->bestObjective = objective;
    ctx->bestSaved = 1;
}

// Mirror of saveBestIterate, with null outputs skipped. It does not look at bestSaved, so a save
// has to come first for the values to mean anything.
void restoreBestIterate(TX_context* ctx, double* feasError, double* optError, double* objective, double* x,
                        double* lambda, double* c, double* objGrad, double* jac) {
    copyBest(ctx, x, ctx->bestX, ctx->app_n);
    copyBest(ctx, lambda, ctx->bestLambda, static_cast<int64_t>(ctx->app_n) + ctx->app_m);
    copyBest(ctx, c, ctx->bestC, bestConCount(ctx));
    copyBest(ctx, objGrad, ctx->bestObjGrad, ctx->app_n);
    copyBest(ctx, jac, ctx->bestJac, bestJacCount(ctx));
    if (feasError) *feasError = ctx->bestFeasError;
    if (optError) *optError = ctx->bestOptError;
    if (objective) *objective = ctx->bestObjective;
}

void freeBestIterate(TX_context* ctx) {
    for (double** slot : {&ctx->bestX, &ctx->bestLambda, &ctx->bestC, &ctx->bestObjGrad, &ctx->bestJac})
        freeArray(slot);
    // Cleared with the arrays, so that the flag does not announce an iterate that is gone.
    ctx->bestSaved = 0;
}

void resolveHonorBounds(TX_context* ctx) {
    int32_t s = ctx->options.honorbnds;
    // Values outside -1 to 2 are treated as 0.
    if (s < -1 || s > 2) s = 0;
    ctx->effectiveHonorbnds = s;
    const int32_t n = ctx->app_n;
    // Without host entries, each variable takes the option's value and the array is refilled on
    // every call; host entries are only read.
    if (!ctx->varHonorBndsGiven) {
        resizeIntArray(ctx, &ctx->varHonorBnds, static_cast<size_t>(n));
        for (int32_t j = 0; j < n; ++j) ctx->varHonorBnds[j] = s;
        return;
    }
    // Entries can only raise the run's value, in the order -1, 0, 2, 1, and 1 ends the scan. With
    // option 0 and entries 0, 2, 1, 2 the value goes 0, 2, 1 and the last entry is not read.
    // Entries that are -1 or out of range change nothing.
    for (int32_t j = 0; j < n && s != 1; ++j) {
        const int32_t v = ctx->varHonorBnds[j];
        if ((s == -1 && v >= 0 && v <= 2) || (s == 0 && (v == 1 || v == 2)) || (s == 2 && v == 1)) {
            s = v;
            ctx->effectiveHonorbnds = s;
        }
    }
}
