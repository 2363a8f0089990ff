// The barrier's termination test and its optimality check: scaled stopping
// tolerances, feasibility and optimality with the best multipliers available,
// the best iterate, whether the barrier subproblem is solved, and the codes of
// every stopping rule (optimal, infeasible, unbounded, stalled, limits).
//
// Errors are measured on the problem the barrier iterates on (presolved and
// scaled) except the feasibility error, which is the host model's.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "barrier/barrier.h"
#include "barrier/barrier_accept.h"
#include "barrier/barrier_internal.h"
#include "barrier/barrier_mu.h"
#include "barrier/barrier_problem.h"
#include "barrier/barrier_steps.h"
#include "barrier/cones/cones.h"
#include "core/bound_kinds.h"
#include "core/error_measures.h"
#include "core/print.h"
#include "core/services.h"
#include "core/timers.h"
#include "eval/findiff_error.h"
#include "eval/solve_driver.h"
#include "barrier/linsys/linsys.h"
#include "linalg/qr.h"
#include "presolve/presolve.h"
#include "tarvex.h"

using namespace barrier_detail;

namespace {

// The objective in the host's space and sign.
double userObjective(const TX_context* ctx, const BarrierState& b) {
    return ctx->appToPreVar ? preToAppObjValue(ctx, b.objValue) : b.objValue;
}

constexpr double kGapFactor = 100.0;

// The largest violation of the host model's rows and bounds, each over
// max(1, |bound|).
double relativeViolation(const TX_context* ctx) {
    const double bndrange = ctx->options.bndrange;
    double worst = 0.0;
    auto item = [&worst, bndrange](double v, double lo, double up) {
        if (lo > -bndrange) worst = std::max(worst, (lo - v) / std::max(1.0, std::fabs(lo)));
        if (up < bndrange) worst = std::max(worst, (v - up) / std::max(1.0, std::fabs(up)));
    };
    for (int32_t j = 0; j < ctx->app_n; ++j) item(ctx->app_x[j], ctx->app_xLoBnds[j], ctx->app_xUpBnds[j]);
    for (int32_t i = 0; i < ctx->app_m; ++i) item(ctx->app_c[i], ctx->app_cLoBnds[i], ctx->app_cUpBnds[i]);
    return worst;
}

// The factor of the internal objective over the host's.
double objectiveScale(const TX_context* ctx) {
    if (ctx->appToPreVar && ctx->options.scale != 0 && ctx->scaleFactors && ctx->scaleFactorsComputed &&
        ctx->scaleFactors[ctx->pre_m] > 0.0)
        return ctx->scaleFactors[ctx->pre_m];
    return 1.0;
}

bool minimising(const TX_context* ctx) { return ctx->objectiveGoal != TX_OBJGOAL_MAXIMIZE; }

bool pairsOrCones(const BarrierLayout& L) { return L.slackCount + L.coneEntries > 0; }

double maxAbs(const double* v, int32_t count) {
    double largest = 0.0;
    for (int32_t k = 0; k < count; ++k) largest = std::max(largest, std::fabs(v[k]));
    return largest;
}

// Least-squares multipliers of the optimality measure: the AUG system with the
// barrier gradient over the variables and zeros elsewhere.
void leastSquaresCandidate(TX_context* ctx, BarrierState& b, double* out) {
    const BarrierLayout& L = b.layout;
    if (ctx->effectiveLinsolver == TX_LINSOLVER_DENSEQR) {
        std::vector<double> rhs(static_cast<size_t>(L.primalLength), 0.0);
        std::copy(b.gBar, b.gBar + L.nSys, rhs.begin());
        DenseQRStore& q = b.qr;
        qrLSSolve(ctx, L.primalLength, L.mSys, q.rank, q.a, L.primalLength, q.jpvt, q.tau, q.work, q.lwork, rhs.data(),
                  out);
        return;
    }
    unparkForAugSolve(ctx);
    // The right-hand side and its zero constraint part are formed in the line
    // search's vectors (one block), dead until the next search. The solve's
    // work arrays are sized by the AUG matrix, not the full layout: this runs
    // beside the largest factors of the iteration.
    ensureSearchArrays(ctx, b);
    double* rhs = b.secondStep;
    double* zeros = b.secondDlambda;
    std::fill(rhs, rhs + L.primalLength, 0.0);
    std::copy(b.gBar, b.gBar + L.nSys, rhs);
    std::fill(zeros, zeros + L.mSys, 0.0);
    const size_t work = static_cast<size_t>(augSolveWorkLength(ctx));
    std::vector<double> primal(static_cast<size_t>(L.primalLength));
    std::vector<double> w(4 * work);
    solveaug(ctx, primal.data(), out, rhs, zeros, w.data(), w.data() + work, w.data() + 2 * work, w.data() + 3 * work,
             5);
}

// The driver's best iterate holds the model Jacobian the barrier's is formed
// from, except for a least-squares model, whose store holds the residuals'.
bool bestJacobianFromDriver(const TX_context* ctx) { return !ctx->isLeastSquares; }

// The best iterate: the driver keeps it in the host's space (the finish puts
// it back there), the barrier keeps its own layout to resume from it.
void saveBest(TX_context* ctx, BarrierState& b) {
    const BarrierLayout& L = b.layout;
    BarrierProblem P = barrierProblem(ctx);
    std::copy(b.x, b.x + L.n, P.x);
    std::copy(b.testLambda, b.testLambda + P.m + P.n, P.lambda);
    barrierPointToHost(ctx);
    saveBestIterate(ctx, b.feasError, b.optError, ctx->objValue, ctx->app_x, ctx->initLambda, ctx->app_c,
                    ctx->objGrad, ctx->jacValues);
    // The mapping works in place on the problem's point and multipliers.
    std::copy(b.x, b.x + L.n, P.x);
    std::copy(b.testLambda, b.testLambda + P.m + P.n, P.lambda);

    if (!b.bestBarrierX) {
        allocExactly(ctx, &b.bestBarrierX, L.primalLength);
        allocExactly(ctx, &b.bestGBar, L.primalLength);
        allocExactly(ctx, &b.bestBarrierLambda, L.mSys);
        allocExactly(ctx, &b.bestResidual, L.mSys);
        if (!bestJacobianFromDriver(ctx)) allocExactly(ctx, &b.bestJacValues, L.jacNnz);
        allocExactly(ctx, &b.bestCCurrent, L.m);
        allocExactly(ctx, &b.bestTestLambda, int64_t{L.m} + L.n);
    }
    std::copy(b.x, b.x + L.primalLength, b.bestBarrierX);
    std::copy(b.gBar, b.gBar + L.primalLength, b.bestGBar);
    std::copy(b.lambda, b.lambda + L.mSys, b.bestBarrierLambda);
    std::copy(b.residual, b.residual + L.mSys, b.bestResidual);
    if (b.bestJacValues) std::copy(b.jac.values, b.jac.values + L.jacNnz, b.bestJacValues);
    std::copy(b.cCurrent, b.cCurrent + L.m, b.bestCCurrent);
    std::copy(b.testLambda, b.testLambda + L.m + L.n, b.bestTestLambda);
    b.bestObjValue = b.objValue;
    b.bestBarrierValue = b.barrierValue;
    b.bestObjPart = b.objPart;
    b.bestOptError = b.optError;
    b.bestHostOptError = b.hostOptError;
    b.bestBarrierSaved = 1;

    // The feasible iterate kept for an end at an infeasible point.
    if (!b.lastTestFeasible || b.feasibilityPhase) return;
    if (b.feasibleBestSaved && b.optError > b.feasibleBestOptError) return;
    if (!b.feasibleBestX) {
        allocExactly(ctx, &b.feasibleBestX, L.n);
        allocExactly(ctx, &b.feasibleBestLambda, int64_t{L.m} + L.n);
    }
    std::copy(b.x, b.x + L.n, b.feasibleBestX);
    std::copy(b.testLambda, b.testLambda + L.m + L.n, b.feasibleBestLambda);
    b.feasibleBestObjValue = b.objValue;
    b.feasibleBestFeasError = b.feasError;
    b.feasibleBestOptError = b.optError;
    b.feasibleBestHostOptError = b.hostOptError;
    b.feasibleBestSaved = 1;
}

void restoreBest(TX_context* ctx, BarrierState& b) {
    if (!b.bestBarrierSaved) return;
    const BarrierLayout& L = b.layout;
    double feas = b.feasError, opt = b.optError;
    restoreBestIterate(ctx, &feas, &opt, &ctx->objValue, ctx->app_x, ctx->initLambda, ctx->app_c, ctx->objGrad,
                       ctx->jacValues);
    barrierResultsFromHost(ctx);
    std::copy(b.bestBarrierX, b.bestBarrierX + L.primalLength, b.x);
    std::copy(b.bestGBar, b.bestGBar + L.primalLength, b.gBar);
    std::copy(b.bestBarrierLambda, b.bestBarrierLambda + L.mSys, b.lambda);
    std::copy(b.bestResidual, b.bestResidual + L.mSys, b.residual);
    if (b.bestJacValues) {
        std::copy(b.bestJacValues, b.bestJacValues + L.jacNnz, b.jac.values);
    } else {
        // The driver's copy of the model Jacobian is back in place: the
        // barrier's follows from it and the point, as it did when saved.
        const BarrierProblem P = barrierProblem(ctx);
        if (barrierJacobianValues(ctx, b.x, P.jac, b.jac.values) != 0) abandonCall(ctx, TX_RC_INTERNAL_ERROR);
    }
    std::copy(b.bestCCurrent, b.bestCCurrent + L.m, b.cCurrent);
    std::copy(b.bestTestLambda, b.bestTestLambda + L.m + L.n, b.testLambda);
    b.objValue = b.bestObjValue;
    b.barrierValue = b.bestBarrierValue;
    b.objPart = b.bestObjPart;
    b.feasError = feas;
    b.optError = opt;
    b.hostOptError = b.bestHostOptError;
    b.bestRestored = 1;
}

// Sum over the rows and variables of |multiplier| times the distance to the
// bound it holds (the nearer finite one). On an LP or QP with small dual
// infeasibility this is the gap between the objective and its optimum; the
// largest single product (the complementarity part) can be small while
// thousands of them add up to a gap far above the tolerance.
double complementaritySum(const TX_context* ctx, const KindedBounds& k, const double* multipliers, const double* x,
                          const double* c) {
    const double bndrange = ctx->options.bndrange;
    auto item = [bndrange](double v, double lo, double up, double lambda) {
        const bool hasLo = lo > -bndrange, hasUp = up < bndrange;
        if (!hasLo && !hasUp) return 0.0;
        double d = hasLo ? std::fabs(v - lo) : std::fabs(up - v);
        if (hasLo && hasUp) d = std::min(std::fabs(v - lo), std::fabs(up - v));
        return std::fabs(lambda) * d;
    };
    double sum = 0.0;
    for (int32_t i = 0; i < k.m; ++i) sum += item(c[i], k.cLo[i], k.cUp[i], multipliers[i]);
    for (int32_t j = 0; j < k.n; ++j) sum += item(x[j], k.xLo[j], k.xUp[j], multipliers[k.m + j]);
    return sum;
}

// An LP whose objective has no lower bound often gets no -objrange verdict in
// time: once the barrier terms along the ray have faded, the regularised
// steps grow the objective by a roughly constant amount (about 2e15 per
// iteration on small models), and rows along the ray lose their digits at
// those magnitudes. A direction d with A d in the recession cone of the row
// bounds, d in that of the variable bounds and c'd < 0 proves the LP
// unbounded from any feasible point. The accepted steps themselves are such
// directions once two in a row keep one direction and dwarf every finite
// bound of the problem; the tests below hold them to that, with tolerances
// relative to the step (and each row's largest entry).
constexpr int32_t kRaySteps = 2;      // accepted steps in a row along one direction
constexpr double kRayTurn = 1e-5;     // largest 1 - cosine between consecutive steps
constexpr double kRayTolerance = 1e-9;  // relative slack of the cone tests
constexpr double kRayDescent = 1e-6;  // c'd below -this times max(sum |c_j d_j|, max |c_j| |d|)
constexpr double kRayReach = 1e6;     // steps beyond this times the largest finite bound

// Whether a move v of a value whose bounds are of the given kind stays in
// their recession cone, within tol.
bool inRecessionCone(int32_t kind, double v, double tol) {
    switch (kind) {
        case kBoundLowerOnly: return v >= -tol;
        case kBoundUpperOnly: return v <= tol;
        case kBoundFree: return true;
        default: return std::fabs(v) <= tol;
    }
}

// Records the accepted step (the model part of the barrier's unknowns) and
// tells whether the last steps prove the LP unbounded from the current,
// feasible point. An infeasible point or a restored one restarts the run; a
// rejected step leaves it as it was.
bool alongUnboundedRay(TX_context* ctx, BarrierState& b, bool accepted, bool feasible) {
    const BarrierLayout& L = b.layout;
    if (!b.rayStep || !ctx->problemClass.isLP || L.coneEntries + L.coneExtraCount + L.penaltyVars + L.relaxedEqs > 0 ||
        b.feasibilityPhase || penalisedMode(b) || b.compPairCount > 0) {
        b.rayRun = 0;
        return false;
    }
    // A rejected step leaves the point where it was.
    if (b.stepOutcome == kOutcomeRejected) return false;
    if (!accepted || !feasible) {
        b.rayRun = 0;
        return false;
    }
    // The step d replaces the previous one in rayStep once compared with it.
    const int32_t n = L.n;
    double* d = b.rayStep;
    double dd = 0.0, dp = 0.0, pp = 0.0, reach = 0.0;
    for (int32_t j = 0; j < n; ++j) {
        const double v = b.stepLength * b.dx[j];
        dd += v * v;
        dp += v * d[j];
        pp += d[j] * d[j];
        reach = std::max(reach, std::fabs(v));
        d[j] = v;
    }
    const bool kept = b.rayRun > 0 && dp > 0.0 && 1.0 - dp / std::sqrt(dd * pp) <= kRayTurn;
    b.rayRun = kept ? b.rayRun + 1 : (reach > 0.0 ? 1 : 0);
    if (b.rayRun < kRaySteps || !std::isfinite(dd)) return false;

    // The step must dwarf every finite bound: within them a bounded LP's
    // steps may follow a direction of descent for a while.
    BarrierProblem P = barrierProblem(ctx);
    double largestBound = 1.0;
    auto bound = [&largestBound](int32_t kind, double lo, double up) {
        if (kind == kBoundLowerOnly || kind == kBoundRange || kind == kBoundFixed)
            largestBound = std::max(largestBound, std::fabs(lo));
        if (kind == kBoundUpperOnly || kind == kBoundRange || kind == kBoundFixed)
            largestBound = std::max(largestBound, std::fabs(up));
    };
    for (int32_t j = 0; j < n; ++j) bound(P.varKind[j], P.varLo[j], P.varUp[j]);
    for (int32_t i = 0; i < P.m; ++i) bound(P.conKind[i], P.conLo[i], P.conUp[i]);
    if (!(reach >= kRayReach * largestBound)) return false;

    // d in the recession cone of the variable bounds.
    const double tol = kRayTolerance * reach;
    for (int32_t j = 0; j < n; ++j)
        if (!inRecessionCone(P.varKind[j], d[j], tol)) return false;
    // A d in that of the row bounds, each row against its largest entry
    // times the step (members that only settle within their bounds move a
    // little while the ray's members run away).
    std::vector<double> ad(static_cast<size_t>(P.m), 0.0), rowMax(static_cast<size_t>(P.m), 0.0);
    for (int64_t e = 0; e < P.nnzJ; ++e) {
        const size_t i = static_cast<size_t>(P.jacCon[e]);
        ad[i] += P.jac[e] * d[P.jacVar[e]];
        rowMax[i] = std::max(rowMax[i], std::fabs(P.jac[e]));
    }
    for (int32_t i = 0; i < P.m; ++i) {
        const size_t r = static_cast<size_t>(i);
        if (!inRecessionCone(P.conKind[i], ad[r], tol * rowMax[r])) return false;
    }
    // A clear descent of the objective the barrier minimises (the host's
    // sign without a presolved problem), in proportion to the whole step: a
    // bounded LP may run along a ray of zero cost while its other variables
    // still settle, and their finite moves lower the objective by an amount
    // that does not grow with the step.
    const double sign = !ctx->appToPreVar && !minimising(ctx) ? -1.0 : 1.0;
    double descent = 0.0, terms = 0.0, largestCost = 0.0;
    for (int32_t j = 0; j < n; ++j) {
        const double t = sign * P.objGrad[j] * d[j];
        descent += t;
        terms += std::fabs(t);
        largestCost = std::max(largestCost, std::fabs(P.objGrad[j]));
    }
    return descent < -kRayDescent * std::max(terms, largestCost * reach);
}

// The multipliers of the barrier rows as the host's model reads them, and
// their optimality error on the problem iterated on.
struct CandidateMeasure {
    TX_context* ctx;
    BarrierState& b;
    BarrierProblem P;
    const double* x;        // model part of the iterate (read only here)
    std::vector<double> r;  // Lagrangian gradient, n
    std::vector<double> aux;  // barrier dual residual, primalLength
    KindedBounds bounds;
    JacobianEntries jac;
    int32_t goal;

    CandidateMeasure(TX_context* c, BarrierState& state)
        : ctx(c), b(state), P(barrierProblem(c)), x(state.x),
          r(static_cast<size_t>(std::max(P.n, 1))) {
        bounds = KindedBounds{P.n, P.m, P.conKind, P.conLo, P.conUp, P.varKind, P.varLo, P.varUp};
        jac = JacobianEntries{P.nnzJ, P.jac, P.jacVar, P.jacCon};
        // The presolved problem always minimises.
        goal = ctx->appToPreVar ? 0 : (ctx->objectiveGoal == TX_OBJGOAL_MAXIMIZE ? 1 : 0);
    }

    // m + n entries in the host's layout, then the multipliers of the cone
    // rows or of the linking rows of reformulated L2-norm constraints (which
    // follow where the cone rows would be), which the optimality error reads
    // after them.
    void toUser(const double* lambda, std::vector<double>& user) const {
        const BarrierLayout& L = b.layout;
        const int32_t extra = L.coneEntries + L.coneExtraCount;
        user.assign(static_cast<size_t>(P.m) + P.n + extra, 0.0);
        barrierMultipliersToUser(ctx, lambda, user.data());
        std::copy(lambda + L.coneRowStart(), lambda + L.coneRowStart() + extra, user.begin() + P.m + P.n);
        if (penalisedMode(b) && !b.feasibilityPhase && b.objWeight != 0.0)
            for (double& v : user) v /= b.objWeight;
    }
    // The optimality error of the barrier multipliers lambda in their host
    // layout user; the cones' complementarity s'z joins the complementarity part.
    double error(const double* lambda, std::vector<double>& user, double* dual, double* compl_) {
        double d = 0.0, c = 0.0;
        const double* grad = P.objGrad;
        // The pairs are part of the objective the barrier minimises: their
        // penalty terms hold a member at 0 against its own gradient.
        std::vector<double> penalised;
        if (b.compPairCount > 0 && b.compGradTerms && !b.feasibilityPhase) {
            penalised.assign(P.objGrad, P.objGrad + P.n);
            for (int32_t j = 0; j < P.n; ++j) penalised[static_cast<size_t>(j)] += b.compGradTerms[j];
            grad = penalised.data();
        }
        computeOptError(ctx, goal, bounds, jac, user.data(), grad, x, b.cCurrent, r.data(), &d, &c);
        updateSOConeCompErr(ctx, lambda, &c);
        if (dual) *dual = d;
        if (compl_) *compl_ = c;
        return std::max(d, c);
    }
    // The auxiliaries of reformulated L2-norm constraints live only in the
    // barrier problem; the host's measure sees them through the linking-row
    // multipliers, which balance any gradient over the model variables. The
    // chosen multipliers' parts therefore take in the auxiliaries'
    // stationarity and the complementarity of the leading auxiliaries'
    // bounds, so that only a point where the rewritten constraint holds its
    // part passes the test (the candidates are still compared by the host's
    // measure).
    void auxiliaryErrors(const double* lambda, double* d, double* c) {
        const BarrierLayout& L = b.layout;
        if (L.coneExtraCount < 1) return;
        aux.resize(static_cast<size_t>(L.primalLength));
        barrierDualResidual(ctx, b.gBar, lambda, aux.data());
        const double scale = penalisedMode(b) && !b.feasibilityPhase && b.objWeight != 0.0 ? b.objWeight : 1.0;
        const int32_t first = L.coneAuxStart();
        for (int32_t j = first; j < first + L.coneExtraCount; ++j)
            *d = std::max(*d, std::fabs(aux[static_cast<size_t>(j)] / scale));
        for (int32_t k = L.coneAuxBoundStart(); k < L.coneAuxBoundStart() + L.coneAuxCount; ++k) {
            const int32_t var = b.boundVar[k];
            const double gap = std::fabs(b.x[var] - b.boundValue[k]);
            const double z = std::fabs(lambda[L.boundRowStart() + k] / scale);
            *c = std::max(*c, std::min(z * gap, std::min(gap, z)));
        }
    }
    // The host-layout entries testLambda holds.
    size_t userLength() const { return static_cast<size_t>(P.m) + P.n; }

    // The optimality error of the candidate the check chose, in the host's
    // units: what a host measures with the multipliers it is handed back.
    // The measure refits a copy of user, made in scratch.
    double hostError(const double* lambda, const std::vector<double>& user, std::vector<double>& scratch) {
        double c = 0.0;
        scratch.assign(user.begin(), user.end());
        error(lambda, scratch, nullptr, &c);
        const HostUnits units(ctx);
        return std::max(units.largest(r.data(), P.n), c / units.objective);
    }
};

// The candidates are measured one after the other, and only those that can be
// chosen are formed: this runs beside the largest factors of the iteration, and
// each candidate costs mSys, and its host form m + n, entries.
void optimalityOfMultipliers(TX_context* ctx, BarrierState& b, bool lsWanted) {
    const BarrierLayout& L = b.layout;
    const bool pairs = L.slackCount + L.coneEntries > 0;
    const size_t rows = static_cast<size_t>(L.mSys);
    // Only the feasibility phase, or pairs under a step other than the direct
    // one, may choose the least-squares candidate; elsewhere it is not formed.
    const bool lsChoosable = b.feasibilityPhase || (pairs && !b.directStepInUse);
    const bool lsFormed = lsWanted && lsChoosable;
    const bool improved = L.boundPairs > 0 && L.coneCount == 0 && (!b.directStepInUse || !b.problemIsLpOrQp);
    // Both candidates are the iterate's multipliers until changed, and read
    // there until then.
    std::vector<double> curStore, lsStore;
    const double* cur = b.lambda;
    const double* ls = b.lambda;
    if (lsFormed) {
        lsStore.assign(b.lambda, b.lambda + L.mSys);
        leastSquaresCandidate(ctx, b, lsStore.data());
        if (maxNegativeMultiplier(ctx, lsStore.data()) >= 1e-5) {
            std::vector<double> blended(rows);
            blendLSMultipliers(ctx, b.mu, b.x, lsStore.data(), b.tau, blended.data(), 0);
            lsStore.swap(blended);
        } else {
            replaceNegByZero(ctx, lsStore.data(), lsStore.data());
            // The projection leaves a cone block on its boundary; the iterate's
            // multipliers, which this candidate may become, stay strictly inside.
            if (L.coneEntries > 0)
                SOConeShiftByMargin(ctx, lsStore.data() + L.coneRowStart(), std::max(1e-15, b.mu));
        }
        ls = lsStore.data();
    }
    {
        std::vector<double> r(static_cast<size_t>(L.primalLength));
        if (b.feasibilityPhase) {
            barrierDualResidual(ctx, b.gBar, ls, r.data());
            double largest = maxAbs(r.data(), L.nSys);
            forEachPair(L, [&](int32_t, int32_t slack) { largest = std::max(largest, std::fabs(r[slack])); });
            b.feasStationarity = largest;
            b.feasPhaseResidual = b.conResidual;
        }
        auto residuals = [&] {
            barrierDualResidual(ctx, b.gBar, cur, r.data());
            b.barrierDualInf = maxAbs(r.data(), L.nSys);
            b.barrierComplError = complementarityError(ctx, b.x, cur, r.data(), b.mu);
        };
        residuals();
        if (improved) {
            curStore.assign(b.lambda, b.lambda + L.mSys);
            improveBoundMultipliersOf(ctx, curStore.data(), r.data(), true);
            cur = curStore.data();
            residuals();
        }
        b.barrierKktError = std::max(b.barrierDualInf, b.barrierComplError);
    }

    // user: the chosen candidate in the host's layout; spare: the one being
    // measured against it.
    CandidateMeasure m(ctx, b);
    std::vector<double> user, spare;
    double dual = 0.0, compl_ = 0.0;
    m.toUser(cur, user);
    const double eCur = m.error(cur, user, &dual, &compl_);
    const double* barrierChoice = cur;
    b.chosenMultipliers = 2;
    if (lsChoosable) {
        // Without a least-squares estimate and with the bound multipliers left
        // as they are, the second candidate is the current multipliers again:
        // its measure is the one just taken (a pass over the Jacobian saved).
        const bool lsDistinct = lsFormed || improved;
        double eLs = eCur, dLs = dual, cLs = compl_;
        if (lsDistinct) {
            m.toUser(ls, spare);
            eLs = m.error(ls, spare, &dLs, &cLs);
        }
        if (b.feasibilityPhase || eLs <= eCur) {
            barrierChoice = ls;
            if (lsDistinct) user.swap(spare);
            dual = dLs;
            compl_ = cLs;
            b.chosenMultipliers = 0;
        }
    }
    if (b.iterationCount == 0) {
        fixMultiplierSigns(ctx, m.bounds, m.x, b.cCurrent, user.data());
        m.error(barrierChoice, user, &dual, &compl_);
    } else if (!b.feasibilityPhase && (b.directStepInUse || b.multipliersFromStep)) {
        // The step's own multipliers, when they are usable as barrier multipliers.
        bool positive = true;
        forEachPair(L, [&](int32_t row, int32_t) { positive = positive && b.lambdaTrial[row] > 0.0; });
        if (positive) {
            double dStep = 0.0, cStep = 0.0;
            m.toUser(b.lambdaTrial, spare);
            if (m.error(b.lambdaTrial, spare, &dStep, &cStep) < std::max(dual, compl_)) {
                std::copy(b.lambdaTrial, b.lambdaTrial + L.mSys, b.lambda);
                barrierChoice = b.lambda;
                user.swap(spare);
                dual = dStep;
                compl_ = cStep;
                b.chosenMultipliers = 1;
            }
        }
    }
    if (barrierChoice != b.lambda) std::copy(barrierChoice, barrierChoice + L.mSys, b.lambda);
    curStore = std::vector<double>();
    lsStore = std::vector<double>();
    m.auxiliaryErrors(b.lambda, &dual, &compl_);
    b.hostOptError = m.hostError(b.lambda, user, spare);
    std::copy(user.begin(), user.begin() + static_cast<std::ptrdiff_t>(m.userLength()), b.testLambda);
    b.testLambdaSet = 1;
    b.dualInfeas = dual;
    b.complPart = compl_;
    b.optError = std::max(dual, compl_);
    b.complSum = complementaritySum(ctx, m.bounds, user.data(), m.x, b.cCurrent);
}

}  // namespace

void barrierOptimalityCheck(TX_context* ctx) {
    BarrierState& b = stateOf(ctx);
    const BarrierLayout& L = b.layout;
    const OptionsBlock& o = ctx->options;
    BarrierProblem P = barrierProblem(ctx);
    const bool pairs = L.slackCount + L.coneEntries > 0;
    const int32_t rule = ctx->effectiveBarMurule;

    // 1. Start values.
    b.chosenMultipliers = 2;
    b.feasStationarity = b.feasPhaseResidual = DBL_MAX;
    b.prevFeasError = b.feasError;
    b.prevOptError = b.optError;
    b.subproblemSolved = 0;

    // 2. Feasibility: the host model's, and the presolved problem's with pairs.
    if (L.mSys < 1) {
        b.conResidual = b.feasError = b.feasErrorCompl = 0.0;
    } else {
        b.conResidual = maxAbs(b.residual, L.mSys);
        b.feasError = computeFeasError(ctx, ctx->app_x, ctx->app_c, nullptr, nullptr, nullptr);
        b.feasErrorCompl = ctx->appToPreVar ? computeFeasErrorCompl(ctx, b.x, b.cCurrent, nullptr, nullptr, nullptr)
                                            : b.feasError;
        if (b.barrierRunKind != kRunFeasibility) b.bestFeasError = std::min(b.bestFeasError, b.feasError);
    }
    // 3.
    b.maxMultiplier = L.mSys > 0 ? conInfNorm(ctx, b.lambda) : 0.0;

    // 4. Multipliers.
    if (L.mSys < 1) {
        b.dualInfeas = maxAbs(P.objGrad, P.n);
        b.complPart = b.complSum = 0.0;
        b.optError = b.dualInfeas;
        b.hostOptError = HostUnits(ctx).largest(P.objGrad, P.n);
        b.barrierDualInf = maxAbs(b.gBar, L.nSys);
        b.barrierComplError = 0.0;
        b.barrierKktError = b.barrierDualInf;
        std::fill(b.testLambda, b.testLambda + L.m + L.n, 0.0);
        b.testLambdaSet = 1;
    } else {
        const bool factorsHoldAug = !b.augThroughKkt || (ctx->kktSystem && ctx->kktSystem->kktHoldsAug);
        const bool remultiply = b.remultiplyRequest || b.remultiplyPending;
        const bool lsWanted = ((pairs && !b.directStepInUse) || remultiply) &&
                              (b.augFactored || b.firstIterateOnly) && factorsHoldAug;
        optimalityOfMultipliers(ctx, b, lsWanted);
    }
    // 5.
    if (b.iterationCount == 0) b.initialDualInfeas = b.dualInfeas;
    // 6. Globalisation of the adaptive rules.
    if (o.bar_globalize != 0 && rule != 1 && pairs && b.watchdogState == 0) muProgressMonitor(ctx);

    // 7. Is the barrier subproblem solved?
    const double muLogged = b.muLogged;
    const double Pv = b.feasScale * muLogged;
    b.ruleOptScale = std::max(b.optScale, maxAbs(P.objGrad, P.n));
    if (L.mSys > 0 && rule != 1) b.ruleOptScale = std::max(b.ruleOptScale, std::min(b.maxMultiplier, 1e6));
    const double R = b.ruleOptScale * muLogged;
    bool forced = false;
    if (b.feasibilityPhase && pairs && Pv >= b.conResidual && b.itersSinceMonotoneLeft >= 100 && b.mu > 1e-8) {
        forced = true;
        if (b.mu <= b.muMin) b.muMin = 0.1 * b.mu;
    }
    if (b.finalMuReductions > 1 || (b.nearOptimal && b.tinyObjCount > 2)) forced = true;
    if (!b.feasibilityPhase && b.monotoneMode && b.monotoneSwitches < 11 && b.itersSinceMonotoneLeft > 99 &&
        b.mu > b.muMin) {
        b.monotoneMode = b.monotoneCount = 0;
        b.itersAtMuAccepted = b.itersAtMuAccounted = 0;
        b.itersSinceMonotoneLeft = 0;
    }
    const bool error = b.stepOutcome == kOutcomeError;
    const bool watchdog = b.watchdogState == 1;
    if (!error && !watchdog) {
        const bool monotone = rule == 1 || (b.monotoneMode && b.monotoneCount >= 2);
        b.subproblemSolved =
            monotone && b.mu > b.muMin && (forced || (Pv >= b.conResidual && R >= b.barrierKktError)) ? 1 : 0;
    }

    // 8. Objective history.
    if (b.iterationCount > 100) b.maxAbsObjHistory = maxAbs(b.objHistory, 100);
    for (int32_t k = 99; k > 0; --k) b.objHistory[k] = b.objHistory[k - 1];
    b.objHistory[0] = b.objValue;

    // 9. Feasibility flags.
    b.prevTestFeasible = b.lastTestFeasible;
    b.lastTestFeasible =
        isFeasibleByTolerances(ctx, ctx->app_n, ctx->app_m, ctx->app_x, ctx->app_xLoBnds, ctx->app_xUpBnds, ctx->app_c,
                               ctx->app_cLoBnds, ctx->app_cUpBnds, b.feasError, b.feasTol);
    const bool feasible = b.lastTestFeasible != 0;
    if (feasible) {
        ++b.feasibleRun;
        b.everFeasible = 1;
        ctx->feasiblePointFound = 1;
        if (ctx->effectiveBarFeasible == 4) b.stayFeasible = 0;
    } else {
        b.feasibleRun = 0;
    }

    // 10. Slack floor: lowered near the end of an infeasible run.
    if (muLogged >= 1e-8) {
        b.slackFloor = 5e-16;
    } else if (Pv > b.conResidual && R > b.barrierKktError && !feasible && b.slackFloor >= 5e-16 &&
               minCompBlockValue(ctx, b.x + L.nSys) <= 5e-16) {
        b.slackFloor = 1e-20;
    }

    // 11. A model without objective is solved by any feasible point.
    if (ctx->objectiveType == -1 && feasible && !ctx->roleActiveSetQp && !ctx->roleMipSubsolve) {
        std::fill(P.objGrad, P.objGrad + P.n, 0.0);
        std::fill(b.lambda, b.lambda + L.mSys, 0.0);
        std::fill(b.testLambda, b.testLambda + L.m + L.n, 0.0);
        b.testLambdaSet = 1;
        b.optError = b.dualInfeas = b.complPart = b.complSum = b.hostOptError = 0.0;
        b.chosenMultipliers = 5;
    }

    // 12. KKT errors.
    if (b.iterationCount > 0) b.prevKktError = b.kktError;
    b.kktError = std::max(b.feasError, b.optError);
    b.barrierKktResidual = std::max(b.conResidual, b.barrierKktError);
    if (!b.feasibilityPhase && b.optError < 0.001 && (b.feasError < 1e-6 || (feasible && b.feasError < 0.001)))
        b.nearOptimal = 1;

    // 13. Convergence.
    bool converged = false;
    if (feasible) {
        const bool complOk = !ctx->appToPreVar || b.feasErrorCompl <= b.feasTol;
        // On an LP or QP the objective must have stopped moving too: either
        // its gap to the optimum or its change over the last iteration (host
        // scale) within 100 opttol relative to the objective, the margin the
        // optimality error gets from its scale. The gap alone can stay wide
        // on a primal point that is already right while far multipliers lag.
        bool lpSettled = true;
        if (b.problemIsLpOrQp && L.mSys > 0) {
            const double scale = objectiveScale(ctx);
            const double tol = kGapFactor * o.opttol * std::max(1.0, std::fabs(userObjective(ctx, b)));
            const double moved = std::fabs(b.objHistory[0] - b.objHistory[1]);
            lpSettled = b.complSum / scale <= tol || (b.iterationCount > 0 && moved / scale <= tol);
            // Nor is an LP or QP optimal on a point that misses its rows or
            // bounds by more than feastol of their size, however infeasible
            // the start was (the scaled tolerance admits 1e-5 and more).
            if (lpSettled && !ctx->feasTolsGiven) lpSettled = relativeViolation(ctx) <= o.feastol;
        }
        if (complOk && lpSettled && b.optError <= b.optTol && !b.feasibilityPhase) {
            converged = true;
        } else if (std::fabs(o.fstopval) < o.objrange) {
            const double f = userObjective(ctx, b);
            if (minimising(ctx) ? f <= o.fstopval : f >= o.fstopval) {
                converged = true;
                ctx->stoppedAtFstopval = 1;
            }
        }
    }
    b.converged = converged ? 1 : 0;
    bool restored = false;
    if (b.refinementCount == 0) {
        const bool newSubproblem = b.itersAtMuAccounted == 0;
        const bool remultiplied = b.remultiplyRequest || b.remultiplyPending;
        if (!converged && (remultiplied || newSubproblem) && b.optError > b.prevOptError &&
            b.bestBarrierSaved) {
            restoreBest(ctx, b);
            restored = true;
        }
    } else if (!converged || b.kktError > b.prevKktError) {
        if (!ctx->roleActiveSetQp) {
            if (o.debug == 1) printMessage(ctx, "Restore Solution...\n");
            restoreBest(ctx, b);
            b.scaledVariableStepNorm = 0.0;
            restored = true;
        }
        b.converged = 1;
    }
    // 14.
    if (!restored) saveBest(ctx, b);

    // 15. What the main loop does next.
    if (b.converged) {
        b.subproblemSolved = 1;
        b.muUpdateDue = 1;
        ctx->work.returnCode = 0;
        return;
    }
    const bool monotone = rule == 1 || (b.monotoneMode && b.monotoneCount > 1);
    b.muUpdateDue = (error || b.itersAtMuAccounted == 0 || !pairs || b.watchdogState == 1 ||
                     (!b.subproblemSolved && monotone))
                        ? 0
                        : 1;
    if (b.shiftPending) {
        if (b.iterationCount == 0 || b.itersSinceRestart == 0) {
            if (b.subproblemSolved)
                b.shiftPending = 0;
            else
                b.muUpdateDue = 0;
        } else {
            b.muUpdateDue = 1;
        }
    }
}

namespace barrier_body {

void barrierTerminationTest(TX_context* ctx) {
    BarrierState& b = stateOf(ctx);
    const BarrierLayout& L = b.layout;
    const OptionsBlock& o = ctx->options;

    // 1. Tolerances, scaled once per solve.
    const bool firstCall = b.testCalls == 0;
    if (firstCall) {
        b.feasScale = std::max(1.0, b.startFeasError);
        const double g0 = b.multiplierScale;
        b.optScale = L.mSys > 0 ? std::max(1.0, g0) : std::max(1.0, std::min(std::fabs(b.objValue), g0));
        const HostUnits units(ctx);
        const BarrierProblem P = barrierProblem(ctx);
        const double hostG0 = units.largest(P.objGrad, P.n);
        b.hostOptScale = L.mSys > 0 ? std::max(1.0, hostG0)
                                    : std::max(1.0, std::min(std::fabs(b.objValue) / units.objective, hostG0));
        b.bestFeasError = DBL_MAX;
        b.maxAbsObjHistory = -DBL_MAX;
        b.prevUserObjective = userObjective(ctx, b);
    }
    ++b.testCalls;
    b.feasTol = std::min(b.feasScale * o.feastol, o.feastol_abs);
    b.optTol = std::min(b.optScale * o.opttol, o.opttol_abs);

    // 2. The optimality check, unless the step was rejected.
    const int32_t outcome = b.stepOutcome;
    const bool accepted = outcome == kOutcomeAccepted;
    if (firstCall || outcome != kOutcomeRejected || b.remultiplyRequest || b.remultiplyPending) {
        if (accepted) ++b.itersSinceMonotoneLeft;
        barrierOptimalityCheck(ctx);
        b.remultiplyRequest = b.remultiplyPending = 0;
        if (b.converged) return;
    } else {
        b.subproblemSolved = 0;
        b.muUpdateDue = 0;
    }
    const bool feasible = b.lastTestFeasible != 0;
    int code = 0;
    auto timeLimit = [&] {
        const TimerBlock* t = ctx->timers;
        if (!t) return 0;
        const bool over = elapsedCpuTime(t, kCpuTimerSolve) >= o.maxtime_cpu ||
                          elapsedTime(t, kTimerSolve) >= o.maxtime_real;
        return over ? (feasible ? TX_RC_TIMELIMIT_FEAS : TX_RC_TIMELIMIT_INFEAS) : 0;
    };
    auto stop = [&](int c) {
        ctx->work.returnCode = c;
        ctx->work.statusWord = kStatusFinished;
    };
    if (outcome == kOutcomeError) {
        if (ctx->work.returnCode >= 0 && (code = timeLimit()) != 0) stop(code);
        return;
    }

    // 3. Stall measures, from the second call on.
    bool tiny = false;
    if (!firstCall) {
        if (accepted || b.testCalls == 2) {
            std::vector<double> jtc(static_cast<size_t>(L.primalLength), 0.0);
            const CoordMatrix& A = b.jac;
            for (int64_t k = 0; k < L.jacNnz; ++k) jtc[A.colIndex[k]] += A.values[k] * b.residual[A.rowIndex[k]];
            double s = 0.0;
            for (double v : jtc) s += v * v;
            b.jtcNorm = std::sqrt(s);
            double weighted = 0.0;
            for (int32_t i = 0; i < L.mSys; ++i)
                weighted = std::max(weighted, (1.0 + b.jacRowSquaredNorms[i]) * std::fabs(b.residual[i]));
            b.weightedMaxResidual = weighted;
            const bool stalled = std::fabs(b.feasError - b.prevFeasError) <= o.infeastol * b.feasError &&
                                 !feasible && !b.prevTestFeasible;
            b.infeasStallCount = stalled ? b.infeasStallCount + 1 : 0;
        }
        tiny = true;
        bool small = true;
        bool smallForErrorTest = true;
        const double fdXtol = std::max(o.xtol, 1e-10);
        for (int32_t j = 0; j < L.nSys; ++j) {
            const double step = std::fabs(b.stepLength * b.dx[j]);
            const double scale = 1.0 + std::fabs(b.x[j]);
            if (!(step < 1e-15 * scale)) tiny = false;
            if (!(step < o.xtol * scale)) small = false;
            if (!(step < fdXtol * scale)) smallForErrorTest = false;
        }
        if (accepted && b.iterationCount > 1) {
            b.xtolCount = small ? b.xtolCount + 1 : 0;
            const double f = userObjective(ctx, b);
            const double d = std::fabs(f - b.prevUserObjective), s = std::fabs(f) + 1.0;
            const bool bothFeasible = feasible && b.prevTestFeasible;
            b.ftolCount = d < o.ftol * s && bothFeasible ? b.ftolCount + 1 : 0;
            b.tinyObjCount = d < 1e-15 * s && bothFeasible ? b.tinyObjCount + 1 : 0;
            // The stall counts of the finite-difference error test, which
            // must not wait for the (possibly tiny) xtol and ftol.
            if (ctx->fdErrEstActive) {
                ctx->stallStepCount = smallForErrorTest ? ctx->stallStepCount + 1 : 0;
                const bool flat = d < std::max(o.ftol, 1e-10) * s && bothFeasible;
                ctx->stallObjCount = flat ? ctx->stallObjCount + 1 : 0;
            }
        }
        if (accepted) b.prevUserObjective = userObjective(ctx, b);

        // A rejected step may come from a changed noise level: estimate it
        // again, at most once every 10 iterations.
        if (outcome == kOutcomeRejected && b.iterationCount - ctx->lastNoiseEstimateIteration >= 10 &&
            o.findiff_estnoise > 0 && (ctx->objErrBound > kUnitRoundoff || o.findiff_estnoise == 2)) {
            BarrierProblem P = barrierProblem(ctx);
            std::copy(b.x, b.x + L.n, P.x);
            barrierPointToHost(ctx);
            int32_t evaluations = 0;
            estimateObjNoise(ctx, ctx->app_x, &evaluations);
        }

        // Stalled at a point where the finite-difference gradient cannot be
        // more accurate than the optimality error: that point is the answer.
        if (o.findiff_terminate == 1 && o.gradopt != TX_GRADOPT_EXACT && ctx->fdErrEstActive && feasible &&
            !b.feasibilityPhase) {
            if (b.testLambdaSet) {
                BarrierProblem P = barrierProblem(ctx);
                std::copy(b.testLambda, b.testLambda + P.m + P.n, P.lambda);
            }
            if (terminateOnFDError(ctx, b.optTol, b.complPart)) {
                ctx->work.returnCode = 0;
                ctx->findiffErrorStop = 1;
                b.converged = 1;
                return;
            }
        }
    }

    const bool alongRay = alongUnboundedRay(ctx, b, accepted, feasible);

    // 4. Infeasibility.
    bool limitsTested = true;
    if (!feasible) {
        if (b.feasibilityPhase && b.feasError > 1e-4 && b.feasStationarity < o.infeastol &&
            b.feasPhaseResidual < o.infeastol) {
            code = TX_RC_LOCALLY_INFEASIBLE;
        } else if (b.jtcNorm < 1e-6 * b.weightedMaxResidual && b.residualNorm > 1e-6 &&
                   b.scaledVariableStepNorm < 1e-6 * (1.0 + b.xNorm)) {
            ++b.failedInfeasTests;
            if (b.failedInfeasTests >= 2) code = TX_RC_LOCALLY_INFEASIBLE;
            limitsTested = false;
        } else if (b.infeasStallCount >= o.infeastol_iters) {
            code = TX_RC_INFEAS_STALLED;
        }
    }

    // 5. Unboundedness, limits and stalls.
    if (code == 0 && limitsTested) {
        const double f = userObjective(ctx, b);
        if (accepted && feasible && (alongRay || (minimising(ctx) ? f < -o.objrange : f > o.objrange))) {
            code = TX_RC_UNBOUNDED;
        } else if (b.earlierRunIterations + b.iterationCount >= ctx->effectiveMaxit) {
            code = feasible ? TX_RC_ITERLIMIT_FEAS : TX_RC_ITERLIMIT_INFEAS;
        } else if (o.maxfevals > 0 && ctx->counters.funcEvals >= o.maxfevals) {
            code = feasible ? TX_RC_EVALLIMIT_FEAS : TX_RC_EVALLIMIT_INFEAS;
        } else if (!firstCall && (tiny || b.stepNorm < kUnitRoundoff)) {
            if (!pairsOrCones(L) || b.mu <= b.muMin) {
                restoreBest(ctx, b);
                if (b.iterationKind == 2) {
                    // Test the restored point once more with fresh multipliers.
                    b.iterationKind = b.stepOutcome = kOutcomeRestored;
                    ctx->work.returnCode = 0;
                    b.remultiplyRequest = b.remultiplyPending = 1;
                } else if (!feasible) {
                    code = b.xtolCount < o.xtol_iters ? TX_RC_INFEAS_STALLED : TX_RC_INFEAS_STEP_SMALL;
                } else if (b.optError > 100.0 * b.optTol) {
                    code = b.xtolCount < o.xtol_iters ? TX_RC_FEAS_STALLED : TX_RC_FEAS_STEP_SMALL;
                } else {
                    code = TX_RC_FEAS_DUAL_INACCURATE;
                }
            } else {
                // A final reduction of mu: the step cannot move at this mu.
                ++b.finalMuReductions;
                ctx->work.returnCode = 0;
                ctx->effectiveBarMurule = 1;
                b.mu = b.muPrev = std::max(std::min(std::min(b.mu, 1e-8), 0.1 * b.muPrev), 3e-16);
                if (b.stepOutcome != kOutcomeAccepted) {
                    ++b.iterationCount;
                    if (b.earlierRunIterations + b.iterationCount >= ctx->effectiveMaxit)
                        code = feasible ? TX_RC_ITERLIMIT_FEAS : TX_RC_ITERLIMIT_INFEAS;
                }
                b.stepOutcome = b.previousOutcome = kOutcomeMuLowered;
                b.scaledVariableStepNorm = 0.0;
                b.muUpdateDue = b.subproblemSolved = 1;
            }
        } else {
            if (accepted && b.iterationCount > 0) {
                if (b.xtolCount >= o.xtol_iters)
                    code = feasible ? TX_RC_FEAS_STEP_SMALL : TX_RC_INFEAS_STEP_SMALL;
                else if (b.ftolCount >= o.ftol_iters)
                    code = TX_RC_FEAS_OBJ_STALLED;
            }
            if (code == 0 && ctx->roleMipSubsolve && b.feasibleRun > 99 && b.objValue > 0.9999 * b.maxAbsObjHistory)
                code = TX_RC_FEAS_STALLED;
        }
    }

    // 6. Time.
    if (code == 0 && ctx->work.returnCode >= 0) code = timeLimit();
    if (code != 0) stop(code);
}

}  // namespace barrier_body
