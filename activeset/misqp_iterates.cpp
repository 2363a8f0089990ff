// The mixed-integer SQP iterations' handling of their points: integer
// rounding, the down-scaling of a quasi-Newton matrix that has grown too
// large, the incumbent (the best feasible point), and its log line.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "activeset/activeset_internal.h"
#include "activeset/activeset_steps.h"
#include "activeset/working_set.h"
#include "core/error_measures.h"
#include "core/print.h"
#include "eval/solve_driver.h"
#include "linalg/blas.h"
#include "presolve/presolve.h"

namespace {

// Below this scale the matrix is left as it is.
constexpr double kRescaleFloor = 1e-8;

// Any goal other than TX_OBJGOAL_MAXIMIZE is treated as minimising.
bool maximising(const TX_context* ctx) { return ctx->objectiveGoal == TX_OBJGOAL_MAXIMIZE; }

}  // namespace

namespace activeset_body {

// Returns 1 when the point as given broke a bound or had a fractional integer variable, even if it
// has been repaired since. With fix 0 it is a pure test and x is not changed. With fix set, each
// value is first moved to its violated bound and then rounded.
int roundIntegerVariables(TX_context* ctx, int32_t fix, double* x) {
    const ActiveSetProblem p = activeSetProblem(ctx);
    const int32_t* types = ctx->preVarTypes;
    int violated = 0;
    for (int32_t j = 0; j < p.n; ++j) {
        const int32_t kind = p.varKind[j];
        const bool lower = varHasLower(kind), upper = varHasUpper(kind);
        double v = x[j];
        if ((lower && v < p.varLo[j]) || (upper && v > p.varUp[j])) {
            violated = 1;
            if (fix) v = lower && v < p.varLo[j] ? p.varLo[j] : p.varUp[j];
        }
        // A null type array means there are no integer variables, so only the bounds are checked.
        if (types && types[j] != 0) {
            const double down = std::floor(v), up = std::ceil(v);
            if (down != v) {
                violated = 1;
                if (fix) {
                    const bool upFits = !upper || up <= p.varUp[j];
                    // The nearer integer wins if it respects the bounds. 2.5 goes down to 2, as a
                    // tie is not "nearer"; 2.7 with upper bound 2.8 also goes to 2, because 3 does
                    // not fit; 1.2 with lower bound 1.1 goes up to 2, because 1 lies below the
                    // bound.
                    v = (up - v < v - down && upFits) || (lower && down < p.varLo[j]) ? up : down;
                }
            }
        }
        if (fix) x[j] = v;
    }
    return violated;
}

int rescaleHessianValues(TX_context* ctx, double gradScale) {
    const int32_t mode = ctx->effectiveHessopt;
    const int32_t n = ctx->activeSet->sizes.n;
    const int64_t packed = int64_t{n} * (n + 1) / 2;
    // Applies only to a BFGS or SR1 matrix stored as a full packed triangle, for example 6 values
    // for n = 3. Any other layout is left alone.
    if ((mode != TX_HESSOPT_BFGS && mode != TX_HESSOPT_SR1) || n <= 0 || !ctx->preHessValues ||
        ctx->pre_nnzH != packed)
        return 0;
    double* h = ctx->preHessValues;
    double b = 0.0;
    for (int64_t k = 0; k < packed; ++k) b = std::max(b, std::fabs(h[k]));
    const double t = gradScale / n;
    // Written as a negated test so that a NaN scale also leaves the matrix unchanged.
    if (!(b > t && t > kRescaleFloor)) return 0;
    // Brings the largest entry down to t. With n = 4, gradScale 8 and largest entry 10, t is 2 and
    // the factor 0.2. The factor lies between 0 and 1, so signs and definiteness are kept.
    const double factor = t / b;
    for (int64_t k = 0; k < packed; ++k) h[k] *= factor;
    return 1;
}

void updateMisqpIncumbent(TX_context* ctx, double f, const double* x, const double* c) {
    ActiveSetState& s = *ctx->activeSet;
    const double tol = optionsFeasTol(ctx);
    const double feasError = computeFeasError(ctx, x, c, nullptr, nullptr, nullptr);
    const bool feasible = isFeasibleByTolerances(ctx, ctx->app_n, ctx->app_m, x, ctx->app_xLoBnds, ctx->app_xUpBnds,
                                                 c, ctx->app_cLoBnds, ctx->app_cUpBnds, feasError, tol) != 0;
    // The comparison is strict, so a point with an equal objective does not replace the incumbent.
    const bool better = maximising(ctx) ? f > s.incumbentObjective : f < s.incumbentObjective;
    if (feasible && better) {
        s.incumbentObjective = f;
        appToPrePrimal(ctx, x, s.incumbentX);
        // The smaller of the two row counts keeps the copy inside both arrays when they differ.
        std::copy(c, c + std::min(ctx->app_m, s.sizes.m), s.incumbentC);
        saveBestIterate(ctx, feasError, s.optError, f, x, ctx->initLambda, c, ctx->objGrad, jacobianValues(ctx));
    }
    // A magnitude of DBL_MAX or more means no incumbent yet. This part runs even when the current
    // point was not taken, so the mip fields are refreshed from the stored incumbent.
    if (std::fabs(s.incumbentObjective) < DBL_MAX) {
        ctx->mipHasIncumbent = 1;
        ctx->mipIncumbentObj = s.incumbentObjective;
        if (ctx->mipIncumbentX && ctx->bestX) std::copy(ctx->bestX, ctx->bestX + ctx->app_n, ctx->mipIncumbentX);
    }
}

void printMisqpIterLine(TX_context* ctx) {
    const ActiveSetState& s = *ctx->activeSet;
    const OptionsBlock& o = ctx->options;
    if (o.mip_outlevel == 0 || !s.stepAccepted) return;
    // At least 1, because the value is used as a divisor below.
    const int32_t interval = std::max(o.mip_outinterval, 1);
    const bool ended = ctx->work.statusWord == kStatusFinished;
    // With interval 10, iteration 7 is printed only if its point is feasible or the solve has
    // finished; iteration 0 always passes.
    if (s.majorIterations % interval != 0 && !s.iterateFeasible && !ended) return;
    printMessage(ctx, "%8u  %8u  %10.2e  %9.2e", static_cast<unsigned>(s.majorIterations),
                 static_cast<unsigned>(ctx->counters.funcEvals), preToAppObjValue(ctx, s.objValue), s.feasError);
    // The blank alternative is 12 characters, the width of the number with its two leading spaces,
    // so later columns stay aligned.
    if (ctx->mipHasIncumbent)
        printMessage(ctx, "  %10.2e", s.incumbentObjective);
    else
        printMessage(ctx, "            ");
    if (s.majorIterations == 0)
        printMessage(ctx, "\n");
    else
        printMessage(ctx, " %9.1e %9.1e\n", s.fullStepNorm2, s.integerStepSize);
}

}  // namespace activeset_body
