// The active-set method's road to the evaluation layer: function values at a
// trial point in row form, first derivatives and the rebuilt row Jacobian, the
// Hessian (or its quasi-Newton update), Hessian-vector products in every
// Hessian mode and the gradient of the l1 penalty function.
//
// Every evaluation writes the point into the internal problem's arrays, maps
// it to the host's space (preToAppEvalPoint), evaluates there and maps the
// results back (appToPreEvalResults), with the status word telling the host
// which request it serves. The internal Hessian is one 0-based triangle in
// compressed rows (preHessRowStarts, preHessCols).
//
// Row multipliers are those of the row form: the Lagrangian is f - mu'rows,
// so a pair row -x_i x_j adds mu to the (i, j) entry of the Hessian.
#include <algorithm>
#include <cmath>
#include <vector>

#include "activeset/activeset_internal.h"
#include "activeset/activeset_multipliers.h"
#include "activeset/activeset_steps.h"
#include "barrier/barrier_problem.h"
#include "core/guard.h"
#include "core/memory.h"
#include "core/print.h"
#include "eval/evaluation.h"
#include "eval/first_derivatives.h"
#include "barrier/quasi_newton.h"
#include "linalg/sparse.h"
#include "presolve/presolve.h"
#include "presolve/presolved_problem.h"

namespace {

// A least-squares model evaluates its residuals and their Jacobian.
double* hostValues(TX_context* ctx) { return ctx->isLeastSquares ? ctx->rsdValues : ctx->app_c; }
double* hostJacobian(TX_context* ctx) { return ctx->isLeastSquares ? ctx->rsdJacValues : ctx->jacValues; }
int64_t hostJacobianCount(const TX_context* ctx) {
    if (ctx->isLeastSquares) return ctx->rsdJacValues ? ctx->rsdJacCount : 0;
    return ctx->jacIndexCons && ctx->jacValues ? ctx->app_nnzJ : 0;
}

void stopWith(TX_context* ctx, int32_t code) {
    ctx->work.returnCode = code;
    ctx->work.statusWord = kStatusFinished;
}

// The point into the internal problem and on to the host's space.
void pointToHost(TX_context* ctx, const double* x) {
    std::copy(x, x + ctx->pre_n, ctx->preX);
    preToAppEvalPoint(ctx, ctx->presolve);
}

int firstDerivativesAt(TX_context* ctx, const double* x) {
    pointToHost(ctx, x);
    return evalFirstDerivs(ctx, ctx->app_x, ctx->initLambda, &ctx->objValue, hostValues(ctx), ctx->objGrad,
                           hostJacobian(ctx), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// The first host-space gradient entry that is not finite, or -1.
int32_t undefinedGradientEntry(const TX_context* ctx) {
    for (int32_t j = 0; j < ctx->app_n; ++j)
        if (!std::isfinite(ctx->objGrad[j])) return j;
    return -1;
}
int64_t undefinedJacobianEntry(TX_context* ctx) {
    const double* jac = hostJacobian(ctx);
    const int64_t count = hostJacobianCount(ctx);
    for (int64_t k = 0; k < count; ++k)
        if (!std::isfinite(jac[k])) return k;
    return -1;
}

// The messages of undefined first derivatives at the current point (the
// first undefined gradient entry and the first Jacobian entry); true when
// one was found.
bool reportUndefinedFirstDerivatives(TX_context* ctx) {
    const bool talk = ctx->options.outlev > 0;
    const int32_t j = undefinedGradientEntry(ctx);
    if (j >= 0 && talk) {
        printMessage(ctx, "\nERROR: Objective gradient element objGrad[%d]\n", j);
        if (const char* name = barrierVarName(ctx, j))
            printMessage(ctx, "       (corresponding to named variable %s)\n", name);
        printMessage(ctx, "       is undefined at the current point.\n");
        printNoProgress(ctx);
    }
    const int64_t k = undefinedJacobianEntry(ctx);
    if (k < 0) return j >= 0;
    if (talk) {
        // Least-squares Jacobians are the residuals': no constraint names.
        const int32_t row = ctx->isLeastSquares ? static_cast<int32_t>(ctx->rsdJacIndexRsds[k]) : ctx->jacIndexCons[k];
        const int32_t col = ctx->isLeastSquares ? static_cast<int32_t>(ctx->rsdJacIndexVars[k]) : ctx->jacIndexVars[k];
        printMessage(ctx, "\nERROR: Jacobian element jac[%lld] corresponding to\n", static_cast<long long>(k));
        printRowColumn(ctx, ctx->isLeastSquares ? nullptr : barrierConName(ctx, row), row, barrierVarName(ctx, col),
                       col);
        printMessage(ctx, "       is undefined at the current point.\n");
        printNoProgress(ctx);
    }
    return true;
}

// The same at the perturbed point of a finite-difference product.
bool reportUndefinedPerturbedDerivatives(TX_context* ctx) {
    const bool talk = ctx->options.outlev > 0;
    const int32_t j = undefinedGradientEntry(ctx);
    if (j >= 0) {
        if (talk) {
            printMessage(ctx, "ERROR: Objective gradient element objGrad[%d] undefined at perturbed point.\n", j);
            printNoProgress(ctx);
        }
        return true;
    }
    const int64_t k = undefinedJacobianEntry(ctx);
    if (k < 0) return false;
    if (talk) {
        printMessage(ctx, "ERROR: Jacobian element jac[%lld] undefined at perturbed point.\n",
                     static_cast<long long>(k));
        printNoProgress(ctx);
    }
    return true;
}

// The stored Hessian of the internal problem as actsetHessVec takes it.
struct StoredHessian {
    int64_t nnz;
    const double* values;
    const int32_t* rows;
    const int64_t* rowStart;
    const int32_t* cols;
};
StoredHessian storedHessian(const TX_context* ctx) {
    if (!presolvedHessRows(ctx) || !ctx->preHessValues || ctx->pre_nnzH <= 0) return {};
    return {ctx->pre_nnzH, ctx->preHessValues, presolvedHessRows(ctx), ctx->preHessRowStarts, presolvedHessCols(ctx)};
}

bool pairTermApplies(const TX_context* ctx) {
    const int32_t mode = ctx->effectiveHessopt;
    return ctx->preNumCompPairs > 0 && (mode == TX_HESSOPT_EXACT || mode == kHessoptGaussNewton);
}

// y = H v with one stored triangle, plus the pair rows' term in the exact and
// Gauss-Newton modes.
void triangleProduct(TX_context* ctx, int32_t n, int64_t nnz, const double* values, const int32_t* rows,
                     const int64_t* rowStart, const int32_t* cols, const double* rowMultipliers, const double* v,
                     double* y) {
    if (nnz <= 0 || !values) {
        std::fill(y, y + n, 0.0);
    } else if (rowStart) {
        // No platform sparse library is bound: the compressed-row product is
        // the same loop whatever the BLAS option.
        symCsrMatVec(ctx, 0, n, values, rowStart, cols, v, y);
    } else {
        symCoordMatVec(ctx, 0, n, nnz, values, rows, cols, v, y);
    }
    if (!pairTermApplies(ctx) || !rowMultipliers) return;
    const int32_t P = ctx->preNumCompPairs;
    const int32_t firstPairRow = ctx->activeSet->sizes.rowCount - P;
    for (int32_t k = 0; k < P; ++k) {
        const int32_t i = ctx->preCompIndex1[k];
        const int32_t j = ctx->preCompIndex2[k];
        const double mu = rowMultipliers[firstPairRow + k];
        y[i] += mu * v[j];
        y[j] += mu * v[i];
    }
}

bool limitedMemoryStoreReady(const TX_context* ctx) {
    const int32_t lmsize = ctx->options.lmsize;
    return ctx->qnActive && lmsize >= 1 && lmsize <= kLbfgsMaxPairs && ctx->middleLd == 2 * lmsize && ctx->sStore &&
           ctx->yStore && ctx->middleFactor && ctx->curvDiag && ctx->ssUpper && ctx->syLower;
}

// Quasi-Newton update after an accepted step, once per accepted step: the
// gradients at x against those kept when the step was taken (prevObjGrad,
// prevJacValues), with the multipliers now in the internal problem.
void updateQuasiNewton(TX_context* ctx) {
    ActiveSetState& s = *ctx->activeSet;
    const int32_t mode = ctx->effectiveHessopt;
    const int32_t n = s.sizes.n;
    const int32_t iteration = s.majorIterations;
    if (iteration > 0 && (!s.stepAccepted || s.qnUpdatedAtIteration == iteration)) return;
    bool ready = ctx->qnActive && ctx->prevObjGrad && ctx->gradLagNew && ctx->gradLagOld;
    if (mode == TX_HESSOPT_LBFGS)
        ready = ready && limitedMemoryStoreReady(ctx);
    else
        ready = ready && ctx->preHessValues && ctx->pre_nnzH == int64_t{n} * (n + 1) / 2;
    if (!ready) abandonCall(ctx, TX_RC_INTERNAL_ERROR);
    s.qnUpdatedAtIteration = iteration;
    TrackedArray<double> work(ctx, 4 * static_cast<size_t>(n));
    // The accepted step, with its second-order correction when it had one.
    double* step = work.data() + 3 * static_cast<size_t>(n);
    std::copy(s.fullStep, s.fullStep + n, step);
    if (s.stepType == kStepSoc)
        for (int32_t j = 0; j < n; ++j) step[j] += s.socStep[j];
    double* y = work.data();
    quasiNewtonUpdate(ctx, n, ctx->prevJacValues, ctx->gradLagNew, ctx->gradLagOld, step, ctx->preHessValues,
                      &iteration, y, y + n, y + 2 * static_cast<size_t>(n), ctx->options.lmsize, ctx->sStore,
                      ctx->yStore, ctx->middleFactor, ctx->middleLd, mode, &s.lbfgsTheta, &ctx->updateCount);
}

// The evaluation is skipped when the Hessian is not needed this iteration.
bool hessianNotNeeded(const TX_context* ctx) {
    const ActiveSetState& s = *ctx->activeSet;
    return s.linearProgram || (s.majorIterations == 0 && s.sizes.rowCount == 0) || s.parametricCount > 1 ||
           s.multipleLpCount > 1 || s.lpObjectiveMode == kLpFeasibilityObjective;
}

// Without multipliers from the host the first Hessian takes every one-sided
// constraint as active with at least unit weight.
void strengthenStartMultipliers(TX_context* ctx) {
    const ActiveSetProblem p = activeSetProblem(ctx);
    for (int32_t k = 0; k < p.m; ++k) {
        if (p.conKind[k] == kConLower) p.lambda[k] = std::min(p.lambda[k], -1.0);
        if (p.conKind[k] == kConUpper) p.lambda[k] = std::max(p.lambda[k], 1.0);
    }
}

// Host-space Hessian entries that are not finite become 0.
void zeroUndefinedHessianEntries(TX_context* ctx, bool warn) {
    const int64_t nnzH = ctx->hessIndexRows && ctx->hessValues ? ctx->app_nnzH : 0;
    for (int64_t k = 0; k < nnzH; ++k) {
        if (std::isfinite(ctx->hessValues[k])) continue;
        if (warn) {
            printMessage(ctx, "\nWARNING: Hessian element hess[%lld] corresponding to\n", static_cast<long long>(k));
            const int32_t r = ctx->hessIndexRows[k];
            const int32_t c = ctx->hessIndexCols[k];
            printRowColumn(ctx, barrierVarName(ctx, r), r, barrierVarName(ctx, c), c);
            printMessage(ctx, "       is undefined at the current point.\n");
            printMessage(ctx, "       Setting this Hessian component to 0.\n");
        }
        ctx->hessValues[k] = 0.0;
    }
}

// Mode 4: (grad L(x + h v) - grad L(x)) / h in the row form. 0 with the
// product, or 0 with returnCode -502 and no product when a derivative at the
// perturbed point is not finite; 1 when the evaluation failed.
int finiteDifferenceProduct(TX_context* ctx, int32_t n, const double* x, const double* rowMultipliers,
                            const double* v, double* y) {
    ActiveSetState& s = *ctx->activeSet;
    const ActiveSetProblem p = activeSetProblem(ctx);
    ctx->work.statusWord = kStatusEvalGA;
    if (s.linearProgram) {
        std::fill(y, y + n, 0.0);
        return 0;
    }
    // The derivatives at x are put back afterwards: the iterate's measures
    // and the next quasi-Newton pair read them.
    std::vector<double> savedGrad(p.objGrad, p.objGrad + n);
    std::vector<double> savedJac(p.jac, p.jac + p.nnzJ);
    const auto restore = [&] {
        std::copy(savedGrad.begin(), savedGrad.end(), p.objGrad);
        std::copy(savedJac.begin(), savedJac.end(), p.jac);
        std::copy(x, x + n, p.x);
    };
    std::vector<double> xh(static_cast<size_t>(n));
    double h = 0.0;
    perturbPoint(ctx, n, x, v, xh.data(), &h);
    const int rc = firstDerivativesAt(ctx, xh.data());
    appToPreEvalResults(ctx, ctx->presolve);
    if (rc != 0 && !ctx->crossoverMode) {
        restore();
        return 1;
    }
    if (reportUndefinedPerturbedDerivatives(ctx)) {
        restore();
        stopWith(ctx, TX_RC_EVAL_ERROR);
        return 0;
    }
    for (int32_t j = 0; j < n; ++j) y[j] = p.objGrad[j] - s.gradient[j];
    // Each Jacobian entry against the row-Jacobian value stored for its row
    // at x, found by the row Jacobian's own placement order.
    std::vector<int32_t> fill(static_cast<size_t>(n), 0);
    for (int64_t k = 0; k < p.nnzJ; ++k) {
        const int32_t con = p.jacCon[k];
        const int32_t row = s.rowOfConstraint[con] - 1;
        if (row < 0) continue;
        const int32_t var = p.jacVar[k];
        const int64_t at = s.rowJacColumnStart[var] - 1 + fill[static_cast<size_t>(var)];
        const double a = p.jac[k];
        switch (p.conKind[con]) {
            case kConUpper:
                y[var] -= (-a - s.rowJacValues[at]) * rowMultipliers[row];
                fill[static_cast<size_t>(var)] += 1;
                break;
            case kConRanged:
                y[var] -= (a - s.rowJacValues[at]) * rowMultipliers[row];
                y[var] -= (-a - s.rowJacValues[at + 1]) * rowMultipliers[row + 1];
                fill[static_cast<size_t>(var)] += 2;
                break;
            default:
                y[var] -= (a - s.rowJacValues[at]) * rowMultipliers[row];
                fill[static_cast<size_t>(var)] += 1;
                break;
        }
    }
    for (int32_t j = 0; j < n; ++j) y[j] /= h;
    restore();
    ctx->work.returnCode = 0;
    return 0;
}

// Mode 5: the host's product with the multipliers the last Hessian
// evaluation placed in the internal problem.
int hostProduct(TX_context* ctx, int32_t request, int32_t n, const double* x, const double* v, double* y) {
    ctx->work.statusWord = request;
    std::copy(v, v + n, ctx->preHessVec);
    pointToHost(ctx, x);
    const int ok = callbackForH(ctx, request, ctx->app_x, ctx->initLambda, &ctx->objValue, ctx->app_c, ctx->objGrad,
                                ctx->jacValues, ctx->hessValues, ctx->hessVecProd, nullptr);
    if (ok) {
        for (int32_t j = 0; j < ctx->app_n; ++j) {
            if (std::isfinite(ctx->hessVecProd[j])) continue;
            ctx->work.returnCode = TX_RC_EVAL_ERROR;
            if (ctx->options.outlev > 0) {
                printMessage(ctx, "ERROR: Hessian-vector element Hv[%d] undefined at current point.\n", j);
                printNoProgress(ctx);
            }
            ctx->work.statusWord = kStatusFinished;
            appToPreEvalResults(ctx, ctx->presolve);
            return 1;
        }
    }
    appToPreEvalResults(ctx, ctx->presolve);
    if (!ok) return 1;
    std::copy(ctx->preHessVec, ctx->preHessVec + n, y);
    return 0;
}

// Mode 7 with the residual Jacobian J in compressed rows: J'(J v), J'J never formed.
bool gaussNewtonInRows(const TX_context* ctx) {
    return ctx->isLeastSquares && ctx->gnProductOnly && residualJacobianInRows(ctx) && ctx->preRsdJacValues &&
           ctx->preRsdJacRowStarts && ctx->preRsdJacCols;
}
void gaussNewtonProduct(TX_context* ctx, int32_t n, const double* v, double* y) {
    const int32_t rows = ctx->app_nR;
    std::vector<double> jv(static_cast<size_t>(std::max(rows, 1)), 0.0);
    const int64_t nnz = ctx->preRsdJacRowStarts[rows];
    sparseMatVecMkl(ctx, 0, n, rows, nnz, ctx->preRsdJacValues, ctx->preRsdJacRowStarts, ctx->preRsdJacCols, v,
                    jv.data());
    sparseMatTransVecMkl(ctx, 0, n, rows, nnz, ctx->preRsdJacValues, ctx->preRsdJacRowStarts, ctx->preRsdJacCols,
                         jv.data(), y);
}

}  // namespace

namespace activeset_body {

int actsetEvalFC(TX_context* ctx, const double* x, double* f, double* rowValues) {
    ActiveSetState& s = *ctx->activeSet;
    const ActiveSetProblem p = activeSetProblem(ctx);
    s.trialDefined = 1;
    ctx->work.statusWord = kStatusEvalFC;
    pointToHost(ctx, x);
    const int rc = callbackForFC(ctx, ctx->app_x, ctx->initLambda, &ctx->objValue, hostValues(ctx), nullptr, nullptr,
                                 nullptr, nullptr, nullptr);
    appToPreEvalResults(ctx, ctx->presolve);
    // The evaluation limit's codes still deliver the values.
    if (rc != 0 && rc != TX_RC_EVAL_ERROR && rc != TX_RC_EVALLIMIT_FEAS && rc != TX_RC_EVALLIMIT_INFEAS) return 1;
    // A host that cannot evaluate here leaves no values to trust.
    if (rc == TX_RC_EVAL_ERROR) s.trialDefined = 0;
    *f = *p.objValue;
    if (!std::isfinite(*f)) s.trialDefined = 0;
    if (computeRowValues(ctx, p, s.sizes.equalities, p.c, x, rowValues) >= 0) s.trialDefined = 0;
    return 0;
}

int actsetEvalGA(TX_context* ctx, const double* x) {
    ActiveSetState& s = *ctx->activeSet;
    const ActiveSetProblem p = activeSetProblem(ctx);
    ctx->work.statusWord = kStatusEvalGA;
    // A linear program's derivatives are constant: the run starts from those
    // the driver evaluated at the start point and never evaluates them again.
    if (!s.linearProgram) {
        const int rc = firstDerivativesAt(ctx, x);
        if (rc != 0 && !ctx->crossoverMode) {
            appToPreEvalResults(ctx, ctx->presolve);
            return 1;
        }
        if (reportUndefinedFirstDerivatives(ctx)) {
            appToPreEvalResults(ctx, ctx->presolve);
            stopWith(ctx, TX_RC_EVAL_ERROR);
            return 1;
        }
        appToPreEvalResults(ctx, ctx->presolve);
        if (ctx->work.returnCode < 0) return 1;
    }
    const RowJacobian jac{s.rowJacColumnStart, s.rowJacRows, s.rowJacCols, s.rowJacValues};
    const int rc = buildRowJacobian(ctx, p, s.sizes.rowCount, s.rowOfConstraint, p.jac, p.objGrad, x, s.columnFill,
                                    jac, s.gradient, &s.gradientInfNorm);
    if (rc != 0) {
        stopWith(ctx, rc);
        return 1;
    }
    ctx->work.returnCode = 0;
    return 0;
}

int actsetEvalH(TX_context* ctx, int32_t userMultipliers, int32_t request, const double* x,
                const double* rowMultipliers) {
    ActiveSetState& s = *ctx->activeSet;
    const ActiveSetProblem p = activeSetProblem(ctx);
    const int32_t mode = ctx->effectiveHessopt;
    const int64_t multipliers = static_cast<int64_t>(p.m) + p.n;
    ctx->work.statusWord = request;
    std::copy(x, x + p.n, p.x);
    // The multipliers stay in the internal problem: the host's products of
    // this iteration (mode 5) take the same ones.
    if (!userMultipliers) {
        ::rowToUserMultipliers(ctx, x, 1, rowMultipliers, s.userMultipliers, s.unsubstitutedMultipliers,
                             s.lpUserMultipliers);
        std::copy(s.userMultipliers, s.userMultipliers + multipliers, p.lambda);
        if (hessianNotNeeded(ctx)) return 0;
    } else if (s.majorIterations == 0 && ctx->noInitLambda) {
        strengthenStartMultipliers(ctx);
    }

    if (mode == TX_HESSOPT_BFGS || mode == TX_HESSOPT_SR1 || mode == TX_HESSOPT_LBFGS) {
        updateQuasiNewton(ctx);
        return 0;
    }
    if (mode != TX_HESSOPT_EXACT && mode != kHessoptGaussNewton) return 0;

    const ProblemClass& pc = ctx->problemClass;
    const bool constant = s.linearProgram || pc.isQP || (pc.leastSquares && pc.allResidualsLinear);
    if (constant && (s.linearProgram || s.hessianEvaluated) && !ctx->roleActiveSetQp) return 0;
    preToAppEvalPoint(ctx, ctx->presolve);
    const int ok = callbackForH(ctx, request, ctx->app_x, ctx->initLambda, &ctx->objValue, ctx->app_c, ctx->objGrad,
                                ctx->jacValues, ctx->hessValues, ctx->hessVecProd, nullptr);
    if (ok) zeroUndefinedHessianEntries(ctx, !userMultipliers && ctx->options.outlev > 3);
    appToPreEvalResults(ctx, ctx->presolve);
    if (!ok) return 1;
    s.hessianEvaluated = 1;
    return 0;
}

int actsetHessVec(TX_context* ctx, int32_t request, int32_t n, int64_t hessNnz, const double* hessValues,
                  const int32_t* hessRows, const int64_t* hessRowStart, const int32_t* hessCols, const double* x,
                  const double* rowMultipliers, const double* v, double* y) {
    switch (ctx->effectiveHessopt) {
        case kHessoptGaussNewton:
            if (gaussNewtonInRows(ctx)) {
                gaussNewtonProduct(ctx, n, v, y);
                return 0;
            }
            [[fallthrough]];
        case TX_HESSOPT_EXACT:
        case TX_HESSOPT_BFGS:
        case TX_HESSOPT_SR1:
            triangleProduct(ctx, n, hessNnz, hessValues, hessRows, hessRowStart, hessCols, rowMultipliers, v, y);
            return 0;
        case TX_HESSOPT_PRODUCT_FINDIFF: return finiteDifferenceProduct(ctx, n, x, rowMultipliers, v, y);
        case TX_HESSOPT_PRODUCT: return hostProduct(ctx, request, n, x, v, y);
        case TX_HESSOPT_LBFGS:
            if (!limitedMemoryStoreReady(ctx)) abandonCall(ctx, TX_RC_INTERNAL_ERROR);
            lbfgsHessVec(ctx, n, ctx->options.lmsize, ctx->middleLd, v, ctx->sStore, ctx->yStore, ctx->middleFactor,
                         y, &ctx->activeSet->lbfgsTheta, ctx->storedCount, ctx->oldestSlot);
            return 0;
        default:
            // No Hessian: no curvature.
            std::fill(y, y + n, 0.0);
            return 0;
    }
}

int actsetHessVecAdd(TX_context* ctx, const double* v, const double* z, double* y) {
    const ActiveSetState& s = *ctx->activeSet;
    const int32_t n = s.sizes.n;
    const StoredHessian h = storedHessian(ctx);
    std::vector<double> hv(static_cast<size_t>(n), 0.0);
    if (::actsetHessVec(ctx, TX_EVALHV, n, h.nnz, h.values, h.rows, h.rowStart, h.cols, s.x, s.rowMultipliers, v,
                      hv.data()))
        return 1;
    for (int32_t j = 0; j < n; ++j) y[j] = hv[static_cast<size_t>(j)] + z[j];
    return 0;
}

void storedHessVec(TX_context* ctx, const double* v, double* y) {
    const ActiveSetState& s = *ctx->activeSet;
    const StoredHessian h = storedHessian(ctx);
    triangleProduct(ctx, s.sizes.n, h.nnz, h.values, h.rows, h.rowStart, h.cols, s.rowMultipliers, v, y);
}

void penaltyGradient(TX_context* ctx, const double* g, const int32_t* sigma, double nu, double* out) {
    const ActiveSetState& s = *ctx->activeSet;
    const int32_t n = s.sizes.n;
    const int32_t R = s.sizes.rowCount;
    const int32_t E = s.sizes.equalities;
    std::vector<double> w(static_cast<size_t>(std::max(R, 1)), 0.0);
    for (int32_t i = 0; i < R; ++i) w[static_cast<size_t>(i)] = (i < E ? nu : -nu) * sigma[i];
    std::vector<double> atw(static_cast<size_t>(n), 0.0);
    const int64_t nnz = s.rowJacColumnStart[n] - 1;
    coordMatTransVec(ctx, 1, n, R, nnz, s.rowJacValues, s.rowJacRows, s.rowJacCols, w.data(), atw.data());
    for (int32_t j = 0; j < n; ++j) out[j] = atw[static_cast<size_t>(j)] + g[j];
}

}  // namespace activeset_body
