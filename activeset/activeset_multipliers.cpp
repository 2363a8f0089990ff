// Multipliers of the active-set method: least-squares estimates on the
// working set, and the translations between row multipliers and the
// multipliers of the internal problem.
#include "activeset/activeset_multipliers.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "activeset/activeset_internal.h"
#include "activeset/activeset_steps.h"
#include "activeset/working_set.h"
#include "core/print.h"
#include "linalg/qr.h"

namespace {

// Refinement solves of the least-squares system.
constexpr int32_t kLsqRefinements = 5;

// Reduced-cost rule of a variable outside the working set: the side its
// bounds leave it, the nearer one when it has both (the lower on a tie).
double lpBoundMultiplier(int32_t kind, double x, double lo, double up, double e) {
    switch (kind) {
        case kVarLower: return std::min(0.0, -e);
        case kVarUpper: return std::max(0.0, -e);
        case kVarBoth: return x - lo <= up - x ? std::min(0.0, -e) : std::max(0.0, -e);
        case kVarFixed: return -e;
        default: return 0.0;
    }
}

RowMultiplierTables tablesOf(TX_context* ctx, const int32_t* rowPenaltyStatus) {
    const ActiveSetState& s = *ctx->activeSet;
    const ActiveSetProblem p = activeSetProblem(ctx);
    RowMultiplierTables t{};
    t.n = s.sizes.n;
    t.m = s.sizes.m;
    t.rowCount = s.sizes.rowCount;
    t.conKind = p.conKind;
    t.rowOfConstraint = s.rowOfConstraint;
    t.varKind = p.varKind;
    t.varLo = p.varLo;
    t.varUp = p.varUp;
    t.boundStatus = s.ws.boundSide;
    t.rowPenaltyStatus = rowPenaltyStatus;
    t.lpRowDuals = s.lpRowDuals;
    t.lpReducedCosts = s.lpReducedCosts;
    t.nu = s.penaltyParameter;
    return t;
}

}  // namespace

void translateRowMultipliers(TX_context* ctx, const RowMultiplierTables& t, const double* x, int32_t usePenalty,
                             const double* mu, double* user, double* unsubstituted, double* lpBased) {
    const double* d = t.lpRowDuals;
    const double nu = t.nu;
    if (user) std::fill(user, user + t.m, 0.0);
    for (int32_t k = 0; k < t.m; ++k) {
        const int32_t r = t.rowOfConstraint[k] - 1;
        double u = 0.0, plain = 0.0, lp = 0.0;
        // Penalised user value of the constraint, or 0 when it has none.
        double penalised = 0.0;
        bool substituted = false;
        switch (t.conKind[k]) {
            case kConEquality:
                plain = -mu[r];
                lp = -d[r];
                substituted = t.rowPenaltyStatus[r] != 0;
                penalised = t.rowPenaltyStatus[r] == 1 ? nu : -nu;
                break;
            case kConLower:
                plain = -mu[r];
                lp = std::min(0.0, -d[r]);
                substituted = t.rowPenaltyStatus[r] == 1;
                penalised = -nu;
                break;
            case kConUpper:
                plain = mu[r];
                lp = std::max(0.0, d[r]);
                substituted = t.rowPenaltyStatus[r] == 1;
                penalised = nu;
                break;
            case kConRanged:
                plain = mu[r + 1] - mu[r];
                lp = d[r + 1] - d[r];
                substituted = t.rowPenaltyStatus[r] == 1 || t.rowPenaltyStatus[r + 1] == 1;
                penalised = t.rowPenaltyStatus[r] == 1 ? -nu : nu;
                break;
            default:
                if (ctx->options.debug == 1) printMessage(ctx, "Bad value for conType\n");
                if (unsubstituted) unsubstituted[k] = 0.0;
                if (lpBased) lpBased[k] = 0.0;
                continue;
        }
        u = substituted ? (usePenalty ? penalised : 0.0) : plain;
        if (user) user[k] = u;
        if (unsubstituted) unsubstituted[k] = plain;
        if (lpBased) lpBased[k] = lp;
    }
    for (int32_t j = 0; j < t.n; ++j) {
        const double b = mu[t.rowCount + j];
        const double e = t.lpReducedCosts ? t.lpReducedCosts[j] : 0.0;
        double u = 0.0, lp = 0.0;
        switch (t.boundStatus[j]) {
            case -1: u = -b, lp = std::min(0.0, -e); break;
            case -2: u = -b, lp = -e; break;
            case 1: u = b, lp = std::max(0.0, -e); break;
            case 2: u = b, lp = -e; break;
            default: lp = lpBoundMultiplier(t.varKind[j], x[j], t.varLo[j], t.varUp[j], e); break;
        }
        if (user) user[t.m + j] = u;
        if (unsubstituted) unsubstituted[t.m + j] = u;
        if (lpBased) lpBased[t.m + j] = lp;
    }
}

void spreadConstraintMultipliers(TX_context* ctx, int32_t m, const int32_t* conKind, const int32_t* rowOfConstraint,
                                 const double* lambda, double* rowMultipliers) {
    for (int32_t k = 0; k < m; ++k) {
        const int32_t r = rowOfConstraint[k] - 1;
        switch (conKind[k]) {
            case kConEquality:
            case kConLower: rowMultipliers[r] = -lambda[k]; break;
            case kConUpper: rowMultipliers[r] = lambda[k]; break;
            case kConRanged:
                rowMultipliers[r] = -0.5 * lambda[k];
                rowMultipliers[r + 1] = 0.5 * lambda[k];
                break;
            default:
                if (ctx->options.debug == 1) printMessage(ctx, "Bad value for kc->conType[%d]=%d\n", k, conKind[k]);
                break;
        }
    }
}

double scatterWorkingSetMultipliers(int32_t n, int32_t rowCount, int32_t equalities, const int32_t* rowPosition,
                                    const int32_t* boundStatus, const double* y, double tol, double* out) {
    std::fill(out, out + rowCount + n, 0.0);
    // y follows the working-set Jacobian: rows by their position, then the
    // active bounds in variable order.
    int32_t workingRows = 0;
    for (int32_t i = 0; i < rowCount; ++i) {
        if (rowPosition[i] == 0) continue;
        out[i] = y[rowPosition[i] - 1];
        ++workingRows;
    }
    int32_t next = workingRows;
    for (int32_t j = 0; j < n; ++j)
        if (boundStatus[j] != 0) out[rowCount + j] = y[next++];
    // An active inequality's multiplier is not negative; a slightly negative
    // estimate is noise. A fixed variable's bound is an equality.
    for (int32_t i = equalities; i < rowCount; ++i)
        if (out[i] < -tol) out[i] = 0.0;
    for (int32_t j = 0; j < n; ++j)
        if (out[rowCount + j] < -tol && std::abs(boundStatus[j]) != 2) out[rowCount + j] = 0.0;
    double largest = 0.0;
    for (int32_t i = 0; i < rowCount + n; ++i) largest = std::max(largest, std::fabs(out[i]));
    return largest;
}

void lpRowPenaltyStatus(const TX_context* ctx, int32_t* status) {
    const ActiveSetState& s = *ctx->activeSet;
    const int32_t n = s.sizes.n;
    const int32_t E = s.sizes.equalities;
    const int32_t R = s.sizes.rowCount;
    std::fill(status, status + R, 0);
    const int32_t mode = s.lpPenaltyMode;
    if (mode == kLpPenaltyNone || s.lpRowCount != R) return;
    // Elastic columns after the step: the penalised equality rows' positive
    // parts (c + J d above 0), their negative parts, then the penalised
    // inequality rows (c + J d below 0); the same walk as the LP's matrix.
    const double tol = s.rowActivityTol;
    int32_t column = n;
    for (int32_t side : {1, -1})
        for (int32_t i = 0; i < E; ++i) {
            if (!lpRowPenalized(ctx, mode, i)) continue;
            if (column < s.lpColumnCount && s.lpStep[column] > tol) status[i] = side;
            ++column;
        }
    for (int32_t i = E; i < R; ++i) {
        if (!lpRowPenalized(ctx, mode, i)) continue;
        if (column < s.lpColumnCount && s.lpStep[column] > tol) status[i] = 1;
        ++column;
    }
}

namespace activeset_body {

void computeLsqMultipliers(TX_context* ctx, const double* penaltyGrad, double tol, double* rowMultipliers,
                           double* norm) {
    ActiveSetState& s = *ctx->activeSet;
    const int32_t n = s.sizes.n;
    const int32_t R = s.sizes.rowCount;
    const int32_t mw = s.ws.wsCount;
    std::fill(rowMultipliers, rowMultipliers + R + n, 0.0);
    *norm = 0.0;
    if (mw <= 0) return;
    // Room for the whole system whatever its dimension; y follows the n primal entries.
    const size_t dim =
        std::max(static_cast<size_t>(n) + static_cast<size_t>(mw), static_cast<size_t>(std::max(s.aug.dim, 0)));
    std::vector<double> work(dim, 0.0);
    double* y = work.data() + n;
    if (s.actsetLinsolver == kActsetDenseQr) {
        // The factors are those of A_w' (n x m_w): y solves A_w' y = g_p in
        // the least-squares sense.
        DenseQRStore& q = s.qr;
        qrLSSolve(ctx, n, mw, q.rank, q.a, n, q.jpvt, q.tau, q.work, q.lwork, penaltyGrad, y);
    } else {
        std::copy(penaltyGrad, penaltyGrad + n, work.data());
        ::actsetSolveAug(ctx, work.data(), kLsqRefinements);
    }
    *norm = scatterWorkingSetMultipliers(n, R, s.sizes.equalities, s.ws.rowPosition, s.ws.boundSide, y, tol,
                                         rowMultipliers);
}

void rowToUserMultipliers(TX_context* ctx, const double* x, int32_t usePenalty, const double* rowMultipliers,
                          double* user, double* unsubstituted, double* lpBased) {
    std::vector<int32_t> status(static_cast<size_t>(ctx->activeSet->sizes.rowCount));
    lpRowPenaltyStatus(ctx, status.data());
    translateRowMultipliers(ctx, tablesOf(ctx, status.data()), x, usePenalty, rowMultipliers, user, unsubstituted,
                            lpBased);
}

void userToRowMultipliers(TX_context* ctx, const double* constraintMultipliers, double* rowMultipliers) {
    const ActiveSetState& s = *ctx->activeSet;
    spreadConstraintMultipliers(ctx, s.sizes.m, activeSetProblem(ctx).conKind, s.rowOfConstraint,
                                constraintMultipliers, rowMultipliers);
}

}  // namespace activeset_body
