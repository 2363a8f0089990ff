// The pieces of an active-set iteration between the subproblem and the
// acceptance test, and the l1 merit quantities that judge them: violation
// signs, the penalty model, predicted and actual reductions, the merit's
// directional derivative, the normal and Cauchy steps, the start of the
// parametric radius search, the full step, the rows the EQP direction newly
// violates and the second-order correction.
//
// Rows follow the method's row form: E equality rows (value 0 when met), then
// inequality rows (value >= 0 when met). viol(r) is their l1 violation.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "activeset/activeset_internal.h"
#include "activeset/activeset_steps.h"
#include "activeset/working_set.h"
#include "core/timers.h"
#include "linalg/blas.h"
#include "linalg/qr.h"
#include "linalg/sparse.h"

namespace {

// A step meeting the linearised rows this closely counts as linearly feasible.
constexpr double kLinearFeasibleTol = 1e-6;
// Outside residual mode the predicted reduction stays positive.
constexpr double kPredictedFloor = 2.220446049250313e-16;
constexpr double kNormalStepShare = 0.8;
constexpr double kEqpRowTol = 1e-8;

double dot(TX_context* ctx, int32_t n, const double* a, const double* b) {
    return n > 0 ? blasDdot(ctx, n, a, 1, b, 1) : 0.0;
}
double norm2(TX_context* ctx, int32_t n, const double* v) { return n > 0 ? blasDnrm2(ctx, n, v, 1) : 0.0; }

// hd = H d at x with the current row multipliers. Non-zero when the product
// failed (returnCode set by the product).
int hessianTimes(TX_context* ctx, const double* d, std::vector<double>& hd) {
    hd.assign(static_cast<size_t>(ctx->activeSet->sizes.n), 0.0);
    return actsetHessVecAdd(ctx, d, hd.data(), hd.data());
}

bool isIntegerVar(const TX_context* ctx, int32_t j) {
    return ctx->preVarTypes && (ctx->preVarTypes[j] == TX_VARTYPE_INTEGER || ctx->preVarTypes[j] == TX_VARTYPE_BINARY);
}
bool hasIntegerVars(const TX_context* ctx, int32_t n) {
    for (int32_t j = 0; j < n; ++j)
        if (isIntegerVar(ctx, j)) return true;
    return false;
}

// The constraint part of the normal step's (and the correction's) right-hand
// side in working-set order: -r_i for each working row, then lo_j - x_j for a
// variable at its lower bound and x_j - up_j at its upper bound, matching the
// rows of the working-set Jacobian.
void workingSetResiduals(const ActiveSetState& s, const ActiveSetProblem& p, const double* rows, const double* x,
                         double* out) {
    const int32_t workingRows = s.ws.wsEqualities + s.ws.wsInequalities;
    for (int32_t i = 0; i < s.sizes.rowCount; ++i) {
        const int32_t pos = s.ws.rowPosition[i];
        if (pos > 0 && pos <= workingRows) out[pos - 1] = -rows[i];
    }
    int32_t next = workingRows;
    for (int32_t j = 0; j < s.sizes.n && next < s.ws.wsCount; ++j) {
        const int32_t side = s.ws.boundSide[j];
        if (side < 0)
            out[next++] = p.varLo[j] - x[j];
        else if (side > 0)
            out[next++] = x[j] - p.varUp[j];
    }
}

// The largest m <= 1 (each candidate at least 0) with base + m v inside the
// finite bounds.
double boundRatio(const ActiveSetProblem& p, const double* base, const double* v) {
    double m = 1.0;
    for (int32_t j = 0; j < p.n; ++j) {
        if (v[j] > 0.0 && varHasUpper(p.varKind[j]))
            m = std::min(m, std::max(0.0, (p.varUp[j] - base[j]) / v[j]));
        else if (v[j] < 0.0 && varHasLower(p.varKind[j]))
            m = std::min(m, std::max(0.0, (p.varLo[j] - base[j]) / v[j]));
    }
    return m;
}

// d shortened so that x + d <= up in floating point: by the excess, or by one
// unit in the last place of the sum when the excess rounds away.
double stepKeptBelow(double x, double d, double up) {
    for (int k = 0; k < 64 && x + d > up; ++k) {
        const double v = x + d;
        d -= std::max(v - up, std::nextafter(std::fabs(v), DBL_MAX) - std::fabs(v));
    }
    return d;
}

// Minimum-norm solution s (n) of J_W s = b, b the constraint part (wsCount):
// the QR factors of J_W' for the dense-QR selector, else one solve with the
// factorised augmented system.
void minimumNormSolve(TX_context* ctx, const double* b, double* out) {
    ActiveSetState& s = *ctx->activeSet;
    const int32_t n = s.sizes.n;
    const int32_t w = s.ws.wsCount;
    if (s.actsetLinsolver == kActsetDenseQr) {
        qrMinNormSolve(ctx, n, w, s.qr.rank, s.qr.a, s.qr.q, n, s.qr.invPerm, b, out);
        return;
    }
    std::vector<double> rhs(static_cast<size_t>(n) + w, 0.0);
    std::copy(b, b + w, rhs.begin() + n);
    actsetSolveAug(ctx, rhs.data(), 0);
    std::copy(rhs.begin(), rhs.begin() + n, out);
}

}  // namespace

namespace activeset_body {

// ---- violation signs and merit quantities ----

double maxPenalizedLinearViolation(TX_context* ctx, const double* r) {
    const ActiveSetState& s = *ctx->activeSet;
    const ActiveSetProblem p = activeSetProblem(ctx);
    double worst = 0.0;
    for (int32_t i = 0; i < s.sizes.rowCount; ++i) {
        const int32_t k = s.constraintOfRow[i];
        if (k < 0 || !isLinearConstraint(p, k)) continue;  // pair rows never count
        worst = std::max(worst, i < s.sizes.equalities ? std::fabs(r[i]) : -r[i]);
    }
    return worst;
}

double integerStepNorm(TX_context* ctx, const double* d) {
    double largest = 0.0;
    for (int32_t j = 0; j < ctx->activeSet->sizes.n; ++j)
        if (isIntegerVar(ctx, j)) largest = std::max(largest, std::fabs(d[j]));
    return largest;
}

void markViolatedConstraints(TX_context* ctx, double tol, const double* r, int32_t* sigma) {
    const ActiveSetState& s = *ctx->activeSet;
    const int32_t E = s.sizes.equalities;
    for (int32_t i = 0; i < s.sizes.rowCount; ++i) {
        int32_t v = 0;
        if (s.ws.rowPosition[i] == 0) {
            if (i < E)
                v = r[i] > tol ? 1 : r[i] < -tol ? -1 : 0;
            else
                v = r[i] < -tol ? 1 : 0;
        }
        sigma[i] = v;
    }
}

int32_t countViolationChanges(TX_context* ctx, const int32_t* sigma, const double* r) {
    const ActiveSetState& s = *ctx->activeSet;
    const int32_t E = s.sizes.equalities;
    const double t = s.rowActivityTol;
    int32_t changes = 0;
    for (int32_t i = 0; i < s.sizes.rowCount; ++i) {
        if (s.ws.rowPosition[i] != 0) continue;
        bool changed;
        if (i < E)
            changed = sigma[i] == 0 ? std::fabs(r[i]) > t : sigma[i] < 0 ? r[i] >= -t : r[i] <= t;
        else
            changed = sigma[i] == 0 ? r[i] < -t : r[i] >= -t;
        if (changed) ++changes;
    }
    return changes;
}

int evalPenaltyModel(TX_context* ctx, const double* d, double* linearValue, double* quadraticValue,
                     double* linearizedViolation) {
    const ActiveSetState& s = *ctx->activeSet;
    const int32_t n = s.sizes.n;
    std::vector<double> hd;
    if (hessianTimes(ctx, d, hd)) return 1;
    const double violation = linearizedRowViolation(ctx, d);
    *linearizedViolation = violation;
    *linearValue = dot(ctx, n, s.gradient, d) + s.penaltyParameter * violation;
    *quadraticValue = *linearValue + 0.5 * dot(ctx, n, d, hd.data());
    return 0;
}

int predictedMeritReduction(TX_context* ctx, const double* d, double* predicted, int32_t* linearlyFeasible) {
    const ActiveSetState& s = *ctx->activeSet;
    const int32_t n = s.sizes.n;
    const int32_t R = s.sizes.rowCount;
    const int32_t E = s.sizes.equalities;
    std::vector<double> hd;
    if (hessianTimes(ctx, d, hd)) return 1;
    std::vector<double> r(static_cast<size_t>(R));
    linearizedRows(ctx, d, r.data());
    // How much of the rows' violation the linearisation removes.
    double removed = 0.0;
    for (int32_t i = 0; i < E; ++i) removed += std::fabs(s.rowValue[i]) - std::fabs(r[i]);
    for (int32_t i = E; i < R; ++i) removed += std::max(0.0, -s.rowValue[i]) - std::max(0.0, -r[i]);
    const double model = -(dot(ctx, n, s.gradient, d) + 0.5 * dot(ctx, n, d, hd.data()));
    const double nu = s.penaltyParameter;
    *predicted = s.eqpUsesResiduals ? model + nu * removed : std::max(kPredictedFloor, model + nu * std::max(0.0, removed));
    *linearlyFeasible = l1ConstraintViolation(E, R, r.data()) <= kLinearFeasibleTol ? 1 : 0;
    return 0;
}

double actualMeritReduction(TX_context* ctx, double nu, double f, double fTrial, const double* c,
                            const double* cTrial) {
    const ActiveSetSizes& z = ctx->activeSet->sizes;
    return (f - fTrial) +
           nu * (l1ConstraintViolation(z.equalities, z.rowCount, c) - l1ConstraintViolation(z.equalities, z.rowCount, cTrial));
}

double meritDirectionalDerivative(TX_context* ctx, double nu, const double* d, double* jd) {
    const ActiveSetState& s = *ctx->activeSet;
    const int32_t R = s.sizes.rowCount;
    const int32_t E = s.sizes.equalities;
    if (R > 0)
        coordMatVec(ctx, 1, s.sizes.n, R, s.sizes.rowJacobianNonzeros, s.rowJacValues, s.rowJacRows, s.rowJacCols, d,
                    jd);
    const double* c = s.rowValue;
    double rows = 0.0;
    for (int32_t i = 0; i < E; ++i) rows += c[i] > 0.0 ? jd[i] : c[i] < 0.0 ? -jd[i] : std::fabs(jd[i]);
    for (int32_t i = E; i < R; ++i) rows += c[i] < 0.0 ? -jd[i] : c[i] == 0.0 ? std::max(0.0, -jd[i]) : 0.0;
    return dot(ctx, s.sizes.n, s.gradient, d) + nu * rows;
}

// ---- step pieces ----

void computeNormalStep(TX_context* ctx) {
    ActiveSetState& s = *ctx->activeSet;
    const ActiveSetProblem p = activeSetProblem(ctx);
    const int32_t n = s.sizes.n;
    double* step = s.normalStep;
    std::fill(step, step + n, 0.0);
    if (s.ws.wsCount > 0) {
        std::vector<double> b(static_cast<size_t>(s.ws.wsCount), 0.0);
        workingSetResiduals(s, p, s.rowValue, s.x, b.data());
        minimumNormSolve(ctx, b.data(), step);
    }
    const double h = norm2(ctx, n, step);
    if (h > 0.0) {
        const double scale = std::min(1.0, kNormalStepShare * s.trustRadius / h);
        if (scale < 1.0)
            for (int32_t j = 0; j < n; ++j) step[j] *= scale;
    }
    s.normalStepNorm = norm2(ctx, n, step);
    if (s.eqpUsesResiduals) {
        // Residual mode has no LP to keep the step inside the bounds.
        const double m = boundRatio(p, s.x, step);
        if (m < 1.0) {
            for (int32_t j = 0; j < n; ++j) step[j] *= m;
            s.normalStepNorm = norm2(ctx, n, step);
        }
    }
}

int computeCauchyStep(TX_context* ctx) {
    ActiveSetState& s = *ctx->activeSet;
    const int32_t n = s.sizes.n;
    const double reference = s.penaltyParameter * s.iterateInfeasibility;
    int failed = 0;
    if (s.unconstrained && !s.qpMode) {
        s.cauchyStepLength = 0.0;
        s.modelReferenceValue = s.qCauchy = 0.0;
    } else if (s.eqpUsesResiduals) {
        s.cauchyStepLength = 0.0;
        s.modelReferenceValue = s.qCauchy = reference;
    } else {
        TimerBlock* timers = ctx->options.debug == 1 ? ctx->timers : nullptr;
        if (timers) startTimer(timers, kTimerActiveSetStep);
        s.modelReferenceValue = reference;
        if (s.parametricEnabled && s.parametricCount == 1 && s.parametricContinue) {
            // The parametric search judges the full LP step; the Cauchy step
            // is computed again once the search has ended.
            double violation = 0.0;
            failed = ::evalPenaltyModel(ctx, s.lpStep, &s.lpLinearModelValue, &s.qCauchy, &violation);
            s.cauchyStepLength = 1.0;
        } else if (s.sqp && s.eqpDirect) {
            s.cauchyStepLength = 1.0;
        } else {
            // The first trial lies within the trust radius.
            const double start = s.lpStepNorm2 > 0.0 ? std::min(1.0, s.trustRadius / s.lpStepNorm2) : 1.0;
            const std::vector<double> origin(static_cast<size_t>(n), 0.0);
            // The Cauchy point asks for a sufficient decrease; the EQP line
            // search later sets the factor back to 0.
            s.eqpDecreaseFactor = 0.1;
            failed = ::eqpBacktrackSearch(ctx, 1, origin.data(), s.lpStep, start, reference, &s.cauchyStepLength,
                                        &s.qCauchy, &s.lpLinearModelValue);
        }
        if (timers) stopTimer(timers, kTimerActiveSetStep);
        if (failed) return 1;
    }
    const double alpha = s.cauchyStepLength;
    for (int32_t j = 0; j < n; ++j) s.cauchyStep[j] = alpha * s.lpStep[j];
    s.cauchyStepNormInf = alpha * s.lpStepNormInf;
    return 0;
}

void startParametricSearch(TX_context* ctx) {
    ActiveSetState& s = *ctx->activeSet;
    const double ref = s.modelReferenceValue;
    const bool sufficient = s.qCauchy <= ref - s.lpReductionRatio * std::max(0.0, ref - s.lpLinearModelValue);
    if ((sufficient && s.lpTrustRadius >= s.trustRadius) || (!sufficient && s.lpTrustRadius <= s.minLpTrustRadius)) {
        s.parametricContinue = 0;
        return;
    }
    s.parametricHasBest = 0;
    const double radius = s.lpTrustRadius;
    if (sufficient) {
        // The current step is the search's previous one should larger be worse.
        const size_t columns = static_cast<size_t>(s.lpColumnCount) + s.lpRowCount;
        std::copy(s.lpStep, s.lpStep + columns + 1, s.savedLpStep);
        std::copy(s.lpBasisStatus, s.lpBasisStatus + columns, s.savedLpBasis);
        s.parametricPrevValue = s.qCauchy;
        s.parametricPrevRatio = s.parametricRadiusRatio;
        s.parametricPrevRadius = radius;
        const double e = std::min(2.0 * radius, s.trustRadius);
        s.parametricDirection = 1;
        s.parametricRadiusLow = 0.5 * e;
        s.parametricRadiusHigh = e;
        s.parametricRadiusRatio = e / radius;
        s.lpTrustRadius = e;
    } else {
        s.parametricDirection = -1;
        s.parametricRadiusLow = 0.5 * radius;
        s.parametricRadiusHigh = radius;
        s.parametricRadiusRatio = 0.5;
        s.lpTrustRadius = 0.5 * radius;
    }
    ++s.parametricCount;
    setupParametricLp(ctx);
}

void composeFullStep(TX_context* ctx, double alpha, double* d) {
    const ActiveSetState& s = *ctx->activeSet;
    const ActiveSetProblem p = activeSetProblem(ctx);
    const int32_t n = s.sizes.n;
    if (s.eqpUsesResiduals) {
        for (int32_t j = 0; j < n; ++j) d[j] = alpha * (s.eqpStep[j] + s.normalStep[j]);
        return;
    }
    const double* x = s.x;
    const double* dC = s.cauchyStep;
    for (int32_t j = 0; j < n; ++j) {
        double t = alpha * s.eqpDirection[j];
        const bool lower = varHasLower(p.varKind[j]);
        const bool upper = varHasUpper(p.varKind[j]);
        if (upper) t = std::min(t, p.varUp[j] - x[j] - dC[j]);
        if (lower) t = std::max(t, p.varLo[j] - x[j] - dC[j]);
        double dj = dC[j] + t;
        // The differences above round; a point a rounding error outside its
        // bound may be one the host cannot evaluate.
        if (upper) dj = stepKeptBelow(x[j], dj, p.varUp[j]);
        if (lower) dj = -stepKeptBelow(-x[j], -dj, -p.varLo[j]);
        d[j] = dj;
    }
}

int32_t countEqpViolations(TX_context* ctx, const int32_t* sigma, const double* dC, const double* direction) {
    ActiveSetState& s = *ctx->activeSet;
    const int32_t n = s.sizes.n;
    const int32_t R = s.sizes.rowCount;
    const int32_t E = s.sizes.equalities;
    s.eqpLargestViolation = 0.0;
    s.eqpViolationFraction = 1.0;
    if (R == 0) return 0;
    // Rows at the Cauchy point, their change along the direction, and at the EQP point.
    std::vector<double> atCauchy(static_cast<size_t>(R)), change(static_cast<size_t>(R));
    linearizedRows(ctx, dC, atCauchy.data());
    coordMatVec(ctx, 1, n, R, s.sizes.rowJacobianNonzeros, s.rowJacValues, s.rowJacRows, s.rowJacCols, direction,
                change.data());
    int32_t count = 0;
    for (int32_t i = 0; i < R; ++i) {
        if (s.ws.rowPosition[i] != 0 || sigma[i] != 0) continue;
        const double r = atCauchy[i] + change[i];
        const double violation = i < E ? std::fabs(r) : -r;
        if (violation <= kEqpRowTol) continue;
        ++count;
        s.eqpLargestViolation = std::max(s.eqpLargestViolation, violation);
        if (i >= E && change[i] < 0.0) {
            // The share of the direction the row stays met for.
            const double f = atCauchy[i] > 0.0 ? -atCauchy[i] / change[i] : 0.0;
            s.eqpViolationFraction = std::min(s.eqpViolationFraction, std::clamp(f, 0.0, 1.0));
        }
    }
    return count;
}

int computeSocStep(TX_context* ctx) {
    ActiveSetState& s = *ctx->activeSet;
    const ActiveSetProblem p = activeSetProblem(ctx);
    const int32_t n = s.sizes.n;
    const int32_t w = s.ws.wsCount;
    double* soc = s.socStep;
    std::fill(soc, soc + n, 0.0);
    const bool reduced = s.misqpMode && hasIntegerVars(ctx, n);
    if (reduced) {
        // The correction moves only the continuous variables.
        ::actsetAssembleAug(ctx, 1);
        if (ctx->work.statusWord == kStatusFinished) return 1;
        ::actsetFactorAug(ctx, 1);
        if (ctx->work.statusWord == kStatusFinished) return 1;
    }
    std::vector<double> b(static_cast<size_t>(w), 0.0);
    workingSetResiduals(s, p, s.rowValueTrial, s.xTrial, b.data());

    int failed = 0;
    if (s.actsetLinsolver == kActsetDenseQr) {
        if (w > 0) minimumNormSolve(ctx, b.data(), soc);
    } else if (s.eqpDirect && s.eqpUsed) {
        // A Newton-type correction with the EQP step's KKT factors.
        std::vector<double> rhs(static_cast<size_t>(n) + w, 0.0);
        if (::actsetHessVecAdd(ctx, s.eqpStep, s.eqpGradient, rhs.data())) return 1;
        for (int32_t j = 0; j < n; ++j) rhs[static_cast<size_t>(j)] = -rhs[static_cast<size_t>(j)];
        std::copy(b.begin(), b.end(), rhs.begin() + n);
        ::actsetSolveKKT(ctx, rhs.data(), 0);
        std::copy(rhs.begin(), rhs.begin() + n, soc);
    } else if (w > 0) {
        int32_t columns = n;
        if (reduced) {
            columns = 0;
            for (int32_t j = 0; j < n; ++j) columns += isIntegerVar(ctx, j) ? 0 : 1;
        }
        std::vector<double> rhs(static_cast<size_t>(columns) + w, 0.0);
        std::copy(b.begin(), b.end(), rhs.begin() + columns);
        ::actsetSolveAug(ctx, rhs.data(), 0);
        for (int32_t j = 0, k = 0; j < n; ++j)
            soc[j] = reduced && isIntegerVar(ctx, j) ? 0.0 : rhs[static_cast<size_t>(k++)];
    }
    if (ctx->work.statusWord == kStatusFinished) return 1;
    for (int32_t j = 0; j < n; ++j)
        if (!std::isfinite(soc[j])) failed = 1;
    if (!failed) {
        const double m = boundRatio(p, s.xTrial, soc);
        for (int32_t j = 0; j < n; ++j) soc[j] *= m;
    } else {
        std::fill(soc, soc + n, 0.0);
    }
    if (reduced) {
        ::actsetAssembleAug(ctx, 0);
        if (ctx->work.statusWord == kStatusFinished) return 1;
        ::actsetFactorAug(ctx, 0);
        if (ctx->work.statusWord == kStatusFinished) return 1;
    }
    return failed;
}

}  // namespace activeset_body
