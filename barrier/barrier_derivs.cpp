// Barrier derivatives: the barrier gradient and Jacobian from the model's first
// derivatives, the Hessian of the barrier's Lagrangian with the barrier
// diagonal of the slacks, and Hessian-vector products in every Hessian mode.
//
// The barrier's Lagrangian is f - lambda' r with r the barrier residuals, so the
// host's Lagrangian f + y'c with the host-layout multipliers y of
// barrierMultipliersToUser has the same second derivatives. Slack columns are
// relative steps: the Jacobian entry of slack s is -s and its gradient -mu.
#include <algorithm>
#include <cmath>
#include <vector>

#include "api/complementarity.h"
#include "barrier/barrier.h"
#include "barrier/barrier_internal.h"
#include "barrier/barrier_problem.h"
#include "barrier/barrier_steps.h"
#include "barrier/cones/cones.h"
#include "core/print.h"
#include "eval/first_derivatives.h"
#include "linalg/blas.h"
#include "barrier/linsys/linsys.h"
#include "linalg/qr.h"
#include "linalg/sparse.h"
#include "tarvex.h"

using namespace barrier_detail;

namespace {

// The model part of the barrier gradient from an objective gradient: weighted,
// or the proximal gradient of the feasibility phase, plus the pair terms.
void modelGradient(TX_context* ctx, BarrierState& b, const double* x, const double* objGrad, double* g) {
    const BarrierLayout& L = b.layout;
    // Only the n model entries of g are written here; the caller fills the penalty, relaxation and
    // slack entries. Outside penalised mode the copied gradient stays unweighted.
    std::copy(objGrad, objGrad + L.n, g);
    if (penalisedMode(b)) {
        if (!b.feasibilityPhase) {
            for (int32_t j = 0; j < L.n; ++j) g[j] *= b.objWeight;
        } else if (b.barrierRunKind == kRunFeasibility) {
            const int32_t rule = ctx->options.bar_switchobj;
            if (rule == 1) {
                // Gradient of half the weight times rho squared times the squared distance to the
                // reference point. With rho 0.5, weight 4 and a distance of 2 in one variable, f
                // is 1 and the entry is 2. The factor has to agree with the diagonal in
                // kktAddProximalDiag and proximalHessVec.
                const double f = b.proximalRho * b.proximalRho * b.proximalWeight;
                for (int32_t j = 0; j < L.n; ++j) g[j] = f * (x[j] - b.proximalRef[j]);
            } else if (rule == 2) {
                std::vector<double> w(static_cast<size_t>(L.n));
                for (int32_t j = 0; j < L.n; ++j) w[j] = x[j] - b.proximalRef[j];
                // The product overwrites g, so the objective gradient copied at the top does not
                // leak into the proximal one.
                proximalDiagProduct(ctx, L.n, b.proximalWeight, b.proximalD, w.data(), g);
            } else {
                // Under any other rule the feasibility phase has no objective term, so the copied
                // gradient is wiped before the pair terms are added.
                std::fill(g, g + L.n, 0.0);
            }
        } else {
            std::fill(g, g + L.n, 0.0);
        }
    }
    if (b.compPairCount > 0) {
        const CompPairSet pairs = barrierCompPairs(b);
        // This flag is written into the shared penalty state and must be set before the calls
        // below read it. lagrHessVecProduct sets it by the same test, which keeps gradient and
        // curvature on the same weighting.
        b.compPenalty.unitWeight = b.feasibilityPhase ? 1 : 0;
        if (b.compGradTerms) {
            // The pair terms are also kept apart from the rest of the gradient. The buffer is
            // cleared first because addCompPenaltyGradient adds to its output.
            std::fill(b.compGradTerms, b.compGradTerms + L.n, 0.0);
            addCompPenaltyGradient(ctx, pairs, b.compPenalty, x, b.compGradTerms);
        }
        if (b.switchChecksOn && b.compGradPlain) {
            std::fill(b.compGradPlain, b.compGradPlain + L.primalLength, 0.0);
            // Working on a copy lets the plain gradient use unit weight without changing the flag
            // in the shared state, which the last call still needs.
            CompPenaltyState unit = b.compPenalty;
            unit.unitWeight = 1;
            addCompPenaltyGradient(ctx, pairs, unit, x, b.compGradPlain);
        }
        addCompPenaltyGradient(ctx, pairs, b.compPenalty, x, g);
    }
}

// Sign of the model entries of a row: -1 for an inequality bounded above only.
double rowSign(const BarrierState& b, int32_t row) {
    const BarrierLayout& L = b.layout;
    // The flag array is indexed from the first inequality row, so the range test must come before
    // the lookup. Equality and cone rows fall through to +1.
    if (row >= L.ineqRowStart() && row < L.coneRowStart() && b.ineqUpperOnly[row - L.ineqRowStart()]) return -1.0;
    return 1.0;
}

// Sums the squares of the stored entries by row, slack and penalty columns included: a row holding
// 3 and -4 gives 25. A row without entries gives 0. The values come from the state's Jacobian, not
// from an argument.
void rowSquaredNorms(const BarrierState& b, double* out) {
    const BarrierLayout& L = b.layout;
    std::fill(out, out + L.mSys, 0.0);
    for (int64_t k = 0; k < L.jacNnz; ++k) out[b.jac.rowIndex[k]] += b.jac.values[k] * b.jac.values[k];
}

// The dense Jacobian transposed (one row per unknown) and its pivoted QR.
void factorDenseJacobian(TX_context* ctx, BarrierState& b, const double* barJac) {
    const BarrierLayout& L = b.layout;
    const int32_t rows = L.primalLength;
    std::fill(b.qr.a, b.qr.a + static_cast<size_t>(rows) * L.mSys, 0.0);
    // Constraint row r becomes column r of the column-major array: with 5 unknowns, the entry of
    // unknown 2 in row 3 lands at 2 + 3 * 5 = 17. Entries are added, so repeated positions sum up,
    // and the array has to be zeroed first.
    for (int64_t k = 0; k < L.jacNnz; ++k)
        b.qr.a[b.jac.colIndex[k] + static_cast<size_t>(b.jac.rowIndex[k]) * rows] += barJac[k];
    const double e = std::max(b.feasError, b.optError);
    // The rank tolerance is 1e-8 scaled down with the current error e once e is below 1, but a
    // positive mu no larger than e replaces it. For e = 0.01 it is 1e-10, and with mu = 0.001 it
    // becomes 0.001.
    double tol = std::min(1e-8, 1e-8 * e);
    if (b.mu > 0.0 && b.mu <= e) tol = b.mu;
    denseQRStoreFactor(ctx, &b.qr, rows, L.mSys, tol);
}

}  // namespace

// ---------------------------------------------------------------- first derivatives

int barrierJacobianValues(TX_context* ctx, const double* x, const double* jacValues, double* barJac) {
    BarrierState& b = stateOf(ctx);
    const BarrierLayout& L = b.layout;
    for (int64_t k = 0; k < b.modelJacCount; ++k) {
        const int64_t pos = b.modelJacPos[k];
        // A negative position marks a model entry without a place in the barrier Jacobian. It is
        // skipped before the finiteness test, so its value is not looked at.
        if (pos < 0) continue;
        if (!std::isfinite(jacValues[k])) {
            printMessage(ctx, "\nERROR: Jacobian undefined at current point.\n");
            printNoProgress(ctx);
            return TX_RC_EVAL_ERROR;
        }
        // The value is assigned, not added, so the position map must give each kept entry a place
        // of its own. The error return above can leave barJac partly overwritten.
        barJac[pos] = rowSign(b, b.jac.rowIndex[pos]) * jacValues[k];
    }
    const JacobianSegments seg = jacobianSegments(L);
    // The cone rows' entries follow the model's: the cone terms.
    if (L.coneEntries > 0)
        std::copy(b.cones.coneTermCoef, b.cones.coneTermCoef + b.cones.coneTermCount,
                  barJac + L.eqJacCount + L.ineqJacCount);
    // Then the linking rows' terms of reformulated L2-norm constraints.
    if (L.coneExtraCount > 0)
        std::copy(b.cones.reformTermCoef, b.cones.reformTermCoef + b.cones.reformTermCount,
                  barJac + L.eqJacCount + L.ineqJacCount + b.cones.coneTermCount);
    // Penalty columns take the row's sign; equalities -1 then +1.
    int64_t at = seg.penalty;
    const BarrierProblem P = barrierProblem(ctx);
    for (int32_t k = 0; k < b.penalizedCount; ++k) {
        const int32_t con = b.penalizedCon[k];
        const double sign = rowSign(b, b.rowOfConstraint[con]);
        // An equality takes two penalty columns and other kinds take one, so the cursor advances
        // unevenly and the loop order must match the column order of the sparsity structure.
        if (P.conKind[con] == 4) {
            barJac[at++] = -1.0;
            barJac[at++] = 1.0;
        } else {
            const int32_t kind = P.conKind[con];
            // The row sign and the sign of the kind multiply: a constraint of kind 2 on a flipped
            // row gets -1 * -1 = +1.
            barJac[at++] = sign * ((kind == 2 || kind == 6) ? -1.0 : 1.0);
        }
    }
    // This fill runs up to seg.fixed, while the loop over reformulated constraints starts writing
    // relaxedEqs entries after seg.relax. The fill therefore has to come first, or it could
    // overwrite those entries with -1.
    for (int64_t k = seg.relax; k < seg.fixed; ++k) barJac[k] = -1.0;
    // A reformulated constraint's row ||ybar||^2 - y0^2, bounded above
    // only, enters with its sign flipped: 2 y0 and -2 y_k.
    int64_t q = seg.relax + L.relaxedEqs;
    for (int32_t j = 0; j < L.coneAuxCount; ++j) {
        const double* y = x + L.coneAuxStart() + b.cones.reformStart[j];
        // For y = (3, 1, 2) the three entries are 6, -2 and -4. They depend on x, so they must be
        // recomputed at each new point, unlike the constant entries around them.
        for (int32_t a = 0; a < b.cones.reformSize[j]; ++a) barJac[q++] = a == 0 ? 2.0 * y[0] : -2.0 * y[a];
    }
    for (int64_t k = seg.fixed; k < seg.bound; ++k) barJac[k] = 1.0;
    for (int32_t k = 0; k < L.boundPairs; ++k) {
        const int32_t var = b.boundVar[k];
        double v = 1.0;
        // An upper bound on a variable at or beyond nSys concerns a slack, whose column is a
        // relative step, so the -1 is multiplied by the slack's value: at 0.5 the entry is -0.5.
        if (b.boundSide[k] != kSideLower) v = var < L.nSys ? -1.0 : -x[var];
        barJac[seg.bound + k] = v;
    }
    // Slack entries: first group, cone block, second group.
    int64_t t = seg.tail;
    for (int32_t k = 0; k < L.ineqRows; ++k) barJac[t++] = -x[L.ineqSlackStart() + k];
    // Cone slacks get a plain -1 because their steps are absolute, while the loops before and
    // after scale by the slack. The three loops share one cursor, so their order is part of the
    // layout.
    for (int32_t k = 0; k < L.coneEntries; ++k) barJac[t++] = -1.0;
    for (int32_t k = 0; k < L.boundPairs; ++k) barJac[t++] = -x[L.boundSlackStart() + k];
    return 0;
}

// Builds the barrier gradient and, when barJac is given, the Jacobian from model derivatives
// already at hand; no evaluation takes place. A null barJac skips both the Jacobian and the dense
// QR. multiplierScale becomes the largest absolute entry of the unweighted objective gradient, or
// 0 without variables. On a nonzero return the outputs may be partly written.
int barrierStartDerivs(TX_context* ctx, const double* x, double mu, const double* objGrad, const double* jacValues,
                       double* gBar, double* barJac, double* multiplierScale) {
    BarrierState& b = stateOf(ctx);
    const BarrierLayout& L = b.layout;
    for (int32_t j = 0; j < L.n; ++j)
        if (!std::isfinite(objGrad[j])) {
            printMessage(ctx, "\nERROR: Objective gradient undefined at current point.\n");
            printNoProgress(ctx);
            return TX_RC_EVAL_ERROR;
        }
    modelGradient(ctx, b, x, objGrad, gBar);
    // Penalty variables enter the objective linearly, so their gradient is the weight itself,
    // whatever their value.
    for (int32_t j = L.penaltyVarStart(); j < L.relaxVarStart(); ++j) gBar[j] = b.penaltyWeight;
    // Relaxation variables keep this 0; the slack entries in the same range are overwritten
    // further down.
    std::fill(gBar + L.relaxVarStart(), gBar + L.primalLength, 0.0);

    if (barJac) {
        const int rc = barrierJacobianValues(ctx, x, jacValues, barJac);
        if (rc != 0) return rc;
    }
    // The derivative of -mu ln(s) is -mu / s, and a relative step multiplies it by s. The slack
    // cancels, so the entry is -mu for a slack of 0.001 as well as for one of 100.
    for (int32_t k = 0; k < L.ineqRows; ++k) gBar[L.ineqSlackStart() + k] = -mu;
    for (int32_t k = 0; k < L.boundPairs; ++k) gBar[L.boundSlackStart() + k] = -mu;
    if (L.coneEntries > 0) {
        const int32_t c0 = L.coneEntryStart();
        // Cone slacks take absolute steps, so nothing cancels here and the inverse of the cone
        // element stays in the gradient, scaled by -mu.
        SOConeInv(ctx, x + c0, gBar + c0);
        for (int32_t e = c0; e < c0 + L.coneEntries; ++e) gBar[e] *= -mu;
    }

    *multiplierScale = L.n > 0 ? std::fabs(objGrad[blasIdamax(ctx, L.n, objGrad, 1)]) : 0.0;
    // The factors belong to one Jacobian, so they are renewed whenever barJac is. Without
    // constraint rows or QR storage there is nothing to factor.
    if (ctx->effectiveLinsolver == TX_LINSOLVER_DENSEQR && L.mSys > 0 && barJac && b.qr.a)
        factorDenseJacobian(ctx, b, barJac);
    return 0;
}

// Evaluates the model at x, checks the host's arrays for undefined entries and passes the result
// to barrierStartDerivs with the current mu. Returns 0 on success and 1 on failure.
int barrierFirstDerivs(TX_context* ctx, const double* x, double* gBar, double* multiplierScale, double* barJac) {
    BarrierState& b = stateOf(ctx);
    const BarrierLayout& L = b.layout;
    BarrierProblem P = barrierProblem(ctx);
    ctx->work.statusWord = kStatusEvalGA;
    // First derivatives of an LP are constant, so one successful evaluation serves all later
    // points. The flag is set only after the checks pass, which means a failed evaluation is
    // repeated at the next call.
    if (!(ctx->problemClass.isLP && b.evaluatedDerivs)) {
        std::copy(x, x + L.n, P.x);
        const int rc = barrierEvalFirstDerivs(ctx);
        bool undefined = false;
        // Crossover mode inspects the arrays even after a failed evaluation, because there the
        // return code alone does not stop the step below.
        if (rc == 0 || ctx->crossoverMode) {
            const bool talk = ctx->options.outlev > 0;
            for (int32_t j = 0; j < ctx->app_n; ++j) {
                if (std::isfinite(ctx->objGrad[j])) continue;
                undefined = true;
                // Without output the scan still runs on: undefined is set before this test, so the
                // outcome does not depend on the print level.
                if (!talk) continue;
                printMessage(ctx, "\nERROR: Objective gradient element objGrad[%d]\n", j);
                if (const char* name = barrierVarName(ctx, j))
                    printMessage(ctx, "       (corresponding to named variable %s)\n", name);
                printMessage(ctx, "       is undefined at the current point.\n");
                printNoProgress(ctx);
            }
            const int64_t nnzJ = ctx->jacIndexCons ? ctx->app_nnzJ : 0;
            for (int64_t k = 0; k < nnzJ; ++k) {
                if (std::isfinite(ctx->jacValues[k])) continue;
                undefined = true;
                if (!talk) continue;
                printMessage(ctx, "\nERROR: Jacobian element jac[%lld] corresponding to\n", static_cast<long long>(k));
                printRowColumn(ctx, barrierConName(ctx, ctx->jacIndexCons[k]), ctx->jacIndexCons[k],
                               barrierVarName(ctx, ctx->jacIndexVars[k]), ctx->jacIndexVars[k]);
                printMessage(ctx, "       is undefined at the current point.\n");
                printNoProgress(ctx);
            }
            if (undefined) ctx->work.returnCode = TX_RC_EVAL_ERROR;
        }
        // The host's results are taken over before the failure test, so this call happens on both
        // paths.
        barrierResultsFromHost(ctx);
        if (undefined || (rc != 0 && !ctx->crossoverMode)) return 1;
        b.evaluatedDerivs = 1;
    }
    const int rc = barrierStartDerivs(ctx, x, b.mu, P.objGrad, P.jac, gBar, barJac, multiplierScale);
    if (rc != 0) {
        ctx->work.returnCode = rc;
        return 1;
    }
    ctx->work.returnCode = 0;
    // The norms are read from the state's Jacobian values, so barJac must be that same array for
    // them to describe the point x.
    if (barJac && b.jacRowSquaredNorms) rowSquaredNorms(b, b.jacRowSquaredNorms);
    return 0;
}

// ---------------------------------------------------------------- Hessian

int barrierEvalHessian(TX_context* ctx, int request, const double* x, const double* lambda) {
    BarrierState& b = stateOf(ctx);
    const BarrierLayout& L = b.layout;
    BarrierProblem P = barrierProblem(ctx);
    const int32_t mode = ctx->effectiveHessopt;
    const bool noF = ctx->options.hessian_no_f == 1 && b.feasibilityPhase;
    ctx->work.statusWord = request;
    // The point and the multipliers have to be in the problem's arrays before the evaluation
    // request, as the request itself carries neither.
    std::copy(x, x + L.n, P.x);
    barrierMultipliersToUser(ctx, lambda, P.lambda);

    if ((mode == TX_HESSOPT_EXACT || mode == kHessoptGaussNewton) && !ctx->problemClass.isLP) {
        const ProblemClass& pc = ctx->problemClass;
        // These classes have a constant Hessian, so it is evaluated once and then reused, except
        // in the active-set QP role, which evaluates at each call.
        const bool reusable = pc.isQP || (pc.leastSquares && pc.allResidualsLinear);
        if (ctx->roleActiveSetQp || !(reusable && b.hessEvaluated)) {
            // The host weights the objective by 1, so the multipliers are divided by objWeight
            // here and the whole Hessian is multiplied by it later. With weight 0.5 a multiplier
            // of 3 is sent as 6, and the scaling brings its term back to 3. A zero weight is kept
            // out of the division.
            if (penalisedMode(b) && !noF && b.objWeight != 0.0)
                for (int32_t k = 0; k < P.m + P.n; ++k) P.lambda[k] /= b.objWeight;
            // Zero means failure here, the reverse of barrierEvalFirstDerivs.
            if (!barrierEvalSecondDerivs(ctx, request)) {
                barrierResultsFromHost(ctx);
                return 1;
            }
            const int64_t nnzH = ctx->hessIndexRows ? ctx->app_nnzH : 0;
            for (int64_t k = 0; k < nnzH; ++k) {
                if (std::isfinite(ctx->hessValues[k])) continue;
                if (ctx->options.outlev > 3) {
                    printMessage(ctx, "\nWARNING: Hessian element hess[%lld] corresponding to\n",
                                 static_cast<long long>(k));
                    const int32_t r = ctx->hessIndexRows[k];
                    const int32_t c = ctx->hessIndexCols[k];
                    printRowColumn(ctx, barrierVarName(ctx, r), r, barrierVarName(ctx, c), c);
                    printMessage(ctx, "       is undefined at the current point.\n");
                    printMessage(ctx, "       Setting this Hessian component to 0.\n");
                }
                // An undefined second derivative costs curvature but does not end the solve,
                // unlike an undefined gradient or Jacobian entry. The replacement happens at any
                // print level; only the warning depends on it.
                ctx->hessValues[k] = 0.0;
            }
            barrierResultsFromHost(ctx);
            b.hessEvaluated = 1;
        } else if (!b.feasibilityPhase) {
            barrierHessValuesFromHost(ctx);
        } else {
            // In the feasibility phase the objective's constant curvature must not enter, and
            // these problem classes reuse nothing else, so the model Hessian is zero.
            std::fill(P.hess, P.hess + P.nnzH, 0.0);
        }
        // The shorter of the two lengths bounds the copy, so neither array is overrun when the
        // barrier keeps fewer or more entries than the host.
        std::copy(P.hess, P.hess + std::min(P.nnzH, b.modelHessCount), b.hessValues);
    } else if (mode == TX_HESSOPT_BFGS || mode == TX_HESSOPT_SR1 || mode == TX_HESSOPT_LBFGS) {
        quasiNewtonUpdate(ctx);
    }
    // Undoes the division of the multipliers. The values were copied afresh from P.hess above, so
    // reusing a constant Hessian does not apply the weight twice.
    if (penalisedMode(b) && (mode == TX_HESSOPT_EXACT || mode == kHessoptGaussNewton) && !ctx->problemClass.isLP &&
        b.objWeight != 1.0 && (ctx->options.hessian_no_f == 0 || !b.feasibilityPhase))
        for (int64_t k = 0; k < b.modelHessCount; ++k) b.hessValues[k] *= b.objWeight;

    // Barrier diagonal: multiplier times slack, and its reciprocal form s / l
    // (the KKT matrix eliminates the slack through it). A multiplier that is
    // not positive counts as 2^-52 in both, so that they stay one pair: the
    // slack steps are recovered by dividing by the diagonal.
    for (int32_t k = 0; k < L.slackCount; ++k) {
        // Slacks are numbered with the inequality rows first and the bound rows after them: with 3
        // inequality rows, slack 4 belongs to bound row 1, counted from 0.
        const int32_t row = k < L.ineqRows ? L.ineqRowStart() + k : L.boundRowStart() + (k - L.ineqRows);
        const double l = lambda[row] > 0.0 ? lambda[row] : kUnitRoundoff;
        const double s = x[L.slackOfRow(row)];
        // For a multiplier of 2 and a slack of 0.5 the weight is 1 and the other form 0.25. The
        // second is s / l, not 1 / (l * s), so neither can be computed from the other alone.
        b.slackWeight[k] = l * s;
        b.slackWeightInv[k] = s / l;
    }
    return 0;
}

// ---------------------------------------------------------------- Hessian-vector products

int lagrHessVecProduct(TX_context* ctx, const double* x, const double* v, double* hv, const double* lambda) {
    BarrierState& b = stateOf(ctx);
    const BarrierLayout& L = b.layout;
    BarrierProblem P = barrierProblem(ctx);
    const int32_t mode = ctx->effectiveHessopt;
    // Cases that contribute no curvature simply break, and the terms added after the switch then
    // start from zero.
    std::fill(hv, hv + L.primalLength, 0.0);

    switch (mode) {
        case TX_HESSOPT_EXACT:
        case TX_HESSOPT_BFGS:
        case TX_HESSOPT_SR1:
        case kHessoptGaussNewton:
            if (mode == kHessoptGaussNewton && ctx->isLeastSquares && ctx->gnProductOnly && ctx->gnJacValues) {
                // J'(J v) with the residual Jacobian; J'J is never formed.
                std::vector<double> jv(static_cast<size_t>(std::max(ctx->app_nR, 1)), 0.0);
                sparseMatVecMkl(ctx, 0, ctx->gnColumns, ctx->app_nR, ctx->rsdJacCount, ctx->gnJacValues,
                                ctx->gnJacRowPtr, ctx->gnJacColIndex, v, jv.data());
                sparseMatTransVecMkl(ctx, 0, ctx->gnColumns, ctx->app_nR, ctx->rsdJacCount, ctx->gnJacValues,
                                     ctx->gnJacRowPtr, ctx->gnJacColIndex, jv.data(), hv);
            } else if (b.modelHessCount > 0) {
                // These values already carry objWeight from barrierEvalHessian, so no scaling
                // follows here, in contrast to the product mode below.
                symCoordMatVec(ctx, 0, L.n, b.modelHessCount, b.hessValues, b.hessRows, b.hessCols, v, hv);
            }
            break;
        case TX_HESSOPT_PRODUCT_FINDIFF: {
            ctx->work.statusWord = kStatusEvalGA;
            if (ctx->problemClass.isLP) break;
            const int32_t n = L.n;
            // The current gradient and Jacobian are put back afterwards: later
            // measures of this iterate read them.
            std::vector<double> savedGrad(P.objGrad, P.objGrad + n);
            std::vector<double> savedJac(P.jac, P.jac + P.nnzJ);
            double h = 0.0;
            // Writes the perturbed point into P.x and returns the step h used. The evaluation that
            // follows overwrites the model's derivatives, which is why they were saved first.
            perturbPoint(ctx, n, x, v, P.x, &h);
            b.hessVecStep = h;
            const int rc = barrierEvalFirstDerivs(ctx);
            barrierResultsFromHost(ctx);
            auto restore = [&] {
                std::copy(savedGrad.begin(), savedGrad.end(), P.objGrad);
                std::copy(savedJac.begin(), savedJac.end(), P.jac);
                std::copy(x, x + n, P.x);
            };
            if (rc != 0 && !ctx->crossoverMode) {
                restore();
                return 1;
            }
            bool undefined = false;
            for (int32_t j = 0; j < ctx->app_n; ++j)
                if (!std::isfinite(ctx->objGrad[j])) {
                    printMessage(ctx, "ERROR: Objective gradient element objGrad[%d] undefined at perturbed point.\n",
                                 j);
                    printNoProgress(ctx);
                    undefined = true;
                }
            for (int64_t k = 0; k < (ctx->jacIndexCons ? ctx->app_nnzJ : 0); ++k)
                if (!std::isfinite(ctx->jacValues[k])) {
                    printMessage(ctx, "ERROR: Jacobian element jac[%lld] undefined at perturbed point.\n",
                                 static_cast<long long>(k));
                    printNoProgress(ctx);
                    undefined = true;
                }
            if (undefined) {
                ctx->work.returnCode = TX_RC_EVAL_ERROR;
            } else {
                // Gradient of the Lagrangian at x + h v less that at x; the pair
                // terms of the current point cancel.
                std::vector<double> g(static_cast<size_t>(n));
                // Passing x instead of the perturbed point makes the proximal gradient cancel too;
                // proximalHessVec adds its curvature later. The difference is valid only if b.gBar
                // and the state's Jacobian belong to x.
                modelGradient(ctx, b, x, P.objGrad, g.data());
                for (int32_t j = 0; j < n; ++j) hv[j] = g[j] - b.gBar[j];
                for (int64_t k = 0; k < b.modelJacCount; ++k) {
                    const int64_t pos = b.modelJacPos[k];
                    if (pos < 0) continue;
                    const int32_t row = b.jac.rowIndex[pos];
                    // The Lagrangian subtracts lambda times the residual, hence the minus sign. An
                    // entry that moves from 2 to 2.5 with multiplier 4 contributes -2, which the
                    // division by h = 0.1 turns into -20.
                    hv[P.jacVar[k]] -= (rowSign(b, row) * P.jac[k] - b.jac.values[pos]) * lambda[row];
                }
                for (int32_t j = 0; j < n; ++j) hv[j] /= h;
            }
            // Restoring comes before the error check, so an undefined perturbed value does not
            // leave the state at the wrong point.
            restore();
            // This exit returns 0, so the failure is visible in work.returnCode and the status
            // word, not in the return value.
            if (ctx->work.returnCode < 0) {
                ctx->work.statusWord = kStatusFinished;
                return 0;
            }
            break;
        }
        case TX_HESSOPT_PRODUCT: {
            const bool noF = ctx->options.hessian_no_f == 1 && b.feasibilityPhase;
            // P.hessVec serves both ways: it carries v to the host and holds the product
            // afterwards.
            std::copy(v, v + L.n, P.hessVec);
            std::copy(x, x + L.n, P.x);
            barrierMultipliersToUser(ctx, lambda, P.lambda);
            // The same division as in barrierEvalHessian, undone by the scaling of hv after the
            // product has been read back.
            if (penalisedMode(b) && !noF && b.objWeight != 0.0)
                for (int32_t k = 0; k < P.m + P.n; ++k) P.lambda[k] /= b.objWeight;
            const int request = noF ? TX_EVALHV_NO_F : TX_EVALHV;
            if (!barrierEvalSecondDerivs(ctx, request)) {
                barrierResultsFromHost(ctx);
                return 1;
            }
            for (int32_t j = 0; j < ctx->app_n; ++j)
                if (!std::isfinite(ctx->hessVecProd[j])) {
                    ctx->work.returnCode = TX_RC_EVAL_ERROR;
                    if (ctx->options.outlev > 0) {
                        printMessage(ctx, "ERROR: Hessian-vector element Hv[%d] undefined at current point.\n", j);
                        printNoProgress(ctx);
                    }
                    ctx->work.statusWord = kStatusFinished;
                    barrierResultsFromHost(ctx);
                    return 1;
                }
            barrierResultsFromHost(ctx);
            std::copy(P.hessVec, P.hessVec + L.n, hv);
            if (penalisedMode(b) && !noF && b.objWeight != 1.0)
                for (int32_t j = 0; j < L.n; ++j) hv[j] *= b.objWeight;
            break;
        }
        case TX_HESSOPT_LBFGS: lbfgsHessVec(ctx, v, hv); break;
        default: break;
    }

    if (b.compPairCount > 0) {
        b.compPenalty.unitWeight = b.feasibilityPhase ? 1 : 0;
        // The gradient routine is given v in place of x. That yields the Hessian times v because
        // the gradient of a product term is linear: for x1 * x2 it is (x2, x1), and the Hessian
        // product is (v2, v1).
        addCompPenaltyGradient(ctx, barrierCompPairs(b), b.compPenalty, v, hv);
    }
    if (proximalActive(ctx, b)) proximalHessVec(ctx, v, hv);
    // Clears the unknowns between the model variables and the slacks; it must precede the loop
    // below, which adds to its entries.
    std::fill(hv + L.n, hv + L.nSys, 0.0);
    // Curvature of each reformulated constraint's row with its multiplier l:
    // -2 l on the leading auxiliary, 2 l on the others.
    for (int32_t j = 0; j < L.coneAuxCount; ++j) {
        // The multiplier is found through the constraint's row. With l = 3 and v = (1, 2), the two
        // entries receive -6 and 12.
        const double l = lambda[b.rowOfConstraint[b.cones.reformConstraint[j]]];
        const int32_t first = L.coneAuxStart() + b.cones.reformStart[j];
        for (int32_t a = 0; a < b.cones.reformSize[j]; ++a)
            hv[first + a] += (a == 0 ? -2.0 : 2.0) * l * v[first + a];
    }
    for (int32_t k = 0; k < L.slackCount; ++k) {
        const int32_t j = k < L.ineqRows ? L.ineqSlackStart() + k : L.boundSlackStart() + (k - L.ineqRows);
        // The weights are those left by barrierEvalHessian, not computed from the x and lambda
        // passed in, so that call must have been made for the same iterate.
        hv[j] = b.slackWeight[k] * v[j];
    }
    if (L.coneEntries > 0) {
        // The cone slacks' block: P(w)^-1 at the scaling point of the iterate.
        const int32_t c0 = L.coneEntryStart();
        std::vector<double> p(static_cast<size_t>(L.coneEntries));
        SOConeMultiplyToP2(ctx, v + c0, p.data());
        for (int32_t e = 0; e < L.coneEntries; ++e) hv[c0 + e] += p[static_cast<size_t>(e)];
    }
    return 0;
}

// ---------------------------------------------------------------- proximal term

void kktAddProximalDiag(TX_context* ctx) {
    BarrierState* bp = ctx->barrier;
    KKTSystem* kkt = ctx->kktSystem;
    const int32_t mode = ctx->effectiveHessopt;
    // The term goes directly into the matrix values, so it applies only to modes with an explicit
    // Hessian and to a system that has diagonal positions.
    if (!bp || !kkt || !kkt->diagPos || (mode != TX_HESSOPT_EXACT && mode != kHessoptGaussNewton)) return;
    const BarrierState& b = *bp;
    const int32_t rule = ctx->options.bar_switchobj;
    for (int32_t j = 0; j < b.layout.n; ++j) {
        const int64_t p = kkt->diagPos[j];
        if (p < 0) continue;
        // Values are added, so this must run once per assembly; a second call would double the
        // term. Weight 4 and rho 0.5 add 1, the factor modelGradient uses.
        if (rule == 1)
            kkt->values[p] += b.proximalWeight * b.proximalRho * b.proximalRho;
        else if (rule == 2 && b.proximalD)
            kkt->values[p] += b.proximalWeight * b.proximalD[j];
    }
}

// Adds the same diagonal as kktAddProximalDiag, times v, to out. It does not test whether the
// proximal term is active; lagrHessVecProduct does that before calling.
void proximalHessVec(TX_context* ctx, const double* v, double* out) {
    const BarrierState& b = stateOf(ctx);
    const int32_t rule = ctx->options.bar_switchobj;
    for (int32_t j = 0; j < b.layout.n; ++j) {
        if (rule == 1)
            out[j] += b.proximalWeight * b.proximalRho * b.proximalRho * v[j];
        else if (rule == 2 && b.proximalD)
            out[j] += b.proximalWeight * b.proximalD[j] * v[j];
    }
}

void proximalDiagProduct(TX_context* ctx, int32_t count, double factor, const double* d, const double* x,
                         double* out) {
    // A banded product of bandwidth 0 is the diagonal scaling out = factor D x.
    const int32_t band = 0;
    const int32_t one = 1;
    const double zero = 0.0;
    // With a zero last factor BLAS overwrites out, so it needs no initial value, but it must not
    // overlap x. Factor 2, d = 3 and x = 0.5 give 3.
    blasDsbmv(ctx, kBlasUpper, &count, &band, &factor, d, &one, x, &one, &zero, out, &one);
}
