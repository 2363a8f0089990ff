// The LP of an iteration in the LP layer's arrays: column bounds, row bounds,
// objective and the matrix by columns, from the constraint rows linearised at x.
#include <algorithm>
#include <cmath>
#include <vector>

#include "activeset/activeset_internal.h"
#include "activeset/activeset_steps.h"
#include "activeset/lp/lp_subproblem.h"
#include "linalg/sparse.h"

namespace {

// The value that stands for a missing bound depends on the back end: solver 1 is given the largest
// double, the others 1e20.
double lpInfinity(int32_t lpSolver) { return lpSolver == 1 ? kLpSolverInfinity : kOutsideLpInfinity; }

// Visits every LP entry in column order as (position, 0-based row, column,
// value): the row Jacobian's entries of each step column in their stored
// order, then the elastic columns (positive parts of the penalised equality
// rows, their negative parts, then the penalised inequality rows).
template <class Visit>
void forEachLpEntry(const TX_context* ctx, Visit&& visit) {
    const ActiveSetState& s = *ctx->activeSet;
    const int32_t n = s.sizes.n;
    const int32_t E = s.sizes.equalities;
    const int32_t R = s.lpRowCount;
    // The position runs without gaps over both parts, so the structure pass and the value pass
    // agree entry by entry as long as the penalty mode and the row Jacobian's pattern stay the
    // same between them.
    int64_t pos = 0;
    // Column starts and row numbers are stored 1-based, hence the subtraction of 1 on each.
    for (int32_t j = 0; j < n; ++j)
        for (int64_t k = s.rowJacColumnStart[j] - 1; k < s.rowJacColumnStart[j + 1] - 1; ++k)
            visit(pos++, s.rowJacRows[k] - 1, j, s.rowJacValues[k]);
    const int32_t mode = s.lpPenaltyMode;
    int32_t column = n;
    // With n = 3, two penalised equality rows and one penalised inequality row, columns 3 and 4
    // get -1, columns 5 and 6 get +1 for the same two rows, and column 7 gets +1.
    for (double sign : {-1.0, 1.0})
        for (int32_t i = 0; i < E; ++i)
            if (lpRowPenalized(ctx, mode, i)) visit(pos++, i, column++, sign);
    for (int32_t i = E; i < R; ++i)
        if (lpRowPenalized(ctx, mode, i)) visit(pos++, i, column++, 1.0);
}

}  // namespace

bool lpRowPenalized(const TX_context* ctx, int32_t penaltyMode, int32_t row) {
    if (penaltyMode == kLpPenaltyAll) return true;
    if (penaltyMode != kLpPenaltyNonlinear) return false;
    const int32_t k = ctx->activeSet->constraintOfRow[row];
    // A row that belongs to no constraint keeps its elastic column in the nonlinear mode.
    if (k < 0) return true;
    // Without a type array every constraint counts as type 0 and is penalised; only types 1 and -1
    // are exempt.
    const int32_t type = ctx->preConType ? ctx->preConType[k] : 0;
    return type != 1 && type != -1;
}

void resetLpSolution(TX_context* ctx) {
    ActiveSetState& s = *ctx->activeSet;
    // The status array holds the columns first and the rows after them, so the column count must
    // be set before this runs.
    std::fill(s.lpBasisStatus, s.lpBasisStatus + s.lpColumnCount + s.lpRowCount, static_cast<int32_t>(kLpAtLower));
    std::fill(s.lpRowDuals, s.lpRowDuals + s.lpRowCount, 0.0);
}

void setLpColumnBounds(TX_context* ctx, const double* x, const double* lo, const double* up, double radius,
                       double* columnLower, double* columnUpper, int32_t lpSolver, int32_t penaltyMode,
                       int32_t qpMode) {
    (void)penaltyMode;  // the column count of the mode is the state's
    const ActiveSetState& s = *ctx->activeSet;
    const int32_t n = s.sizes.n;
    const int32_t* kind = ctx->preVarBoundKinds;
    const double inf = lpInfinity(lpSolver);
    for (int32_t j = 0; j < n; ++j) {
        double l, u;
        // A linear problem's columns are x itself, so its bounds go in unshifted and the radius
        // plays no part.
        if (s.linearProgram) {
            l = varHasLower(kind[j]) ? lo[j] : -inf;
            u = varHasUpper(kind[j]) ? up[j] : inf;
        } else {
            double r = radius;
            if (qpMode) {
                const bool integer = ctx->preVarTypes && ctx->preVarTypes[j] != 0;
                // A QP has no box of its own unless misqpMode is set; then integer variables take
                // their own radius and the others the ordinary one.
                r = !s.misqpMode ? inf : integer ? s.integerTrustRadius : s.trustRadius;
            }
            // The step must keep x + d within the variable's bounds and d within the box. With lo
            // = 0, x = 3 and r = 2 the lower bound is max(-3, -2) = -2.
            l = std::max(varHasLower(kind[j]) ? lo[j] - x[j] : -inf, -r);
            u = std::min(varHasUpper(kind[j]) ? up[j] - x[j] : inf, r);
            if (lpSolver == 1) {
                l = std::clamp(l, -kLpStepClip, kLpStepClip);
                u = std::clamp(u, -kLpStepClip, kLpStepClip);
            }
        }
        columnLower[j] = l;
        // An x outside its bounds by more than the radius makes the two sides cross, and the lower
        // one then wins. With x = 5, lo = 0, up = 1 and r = 2, l = -2 and u = -4, so both bounds
        // become -2.
        columnUpper[j] = std::max(l, u);
    }
    std::fill(columnLower + n, columnLower + s.lpColumnCount, 0.0);
    std::fill(columnUpper + n, columnUpper + s.lpColumnCount, inf);
}

void buildLpMatrixStructure(TX_context* ctx) {
    ActiveSetState& s = *ctx->activeSet;
    int64_t* starts = s.lpColumnStarts;
    std::fill(starts, starts + s.lpColumnCount + 1, int64_t{0});
    forEachLpEntry(ctx, [&](int64_t pos, int32_t row, int32_t column, double) {
        s.lpRowIndex[pos] = row;
        s.lpColumnIndex[pos] = column;
        // Entries are counted one slot ahead, so that the running sum below turns counts into
        // starts: counts 2, 0, 3 give starts 0, 2, 2, 5.
        ++starts[column + 1];
    });
    for (int32_t j = 0; j < s.lpColumnCount; ++j) starts[j + 1] += starts[j];
}

void fillLpMatrixValues(TX_context* ctx) {
    ActiveSetState& s = *ctx->activeSet;
    forEachLpEntry(ctx, [&](int64_t pos, int32_t, int32_t, double value) { s.lpValues[pos] = value; });
}

void linearizedRows(TX_context* ctx, const double* d, double* r) {
    const ActiveSetState& s = *ctx->activeSet;
    const int32_t R = s.sizes.rowCount;
    if (R == 0) return;
    // The product J d is written to r first and the row values are added to it; with no rows r is
    // left untouched.
    coordMatVec(ctx, 1, s.sizes.n, R, s.sizes.rowJacobianNonzeros, s.rowJacValues, s.rowJacRows, s.rowJacCols, d, r);
    for (int32_t i = 0; i < R; ++i) r[i] += s.rowValue[i];
}

double linearizedRowViolation(TX_context* ctx, const double* d) {
    const ActiveSetState& s = *ctx->activeSet;
    const int32_t R = s.sizes.rowCount;
    if (R == 0) return 0.0;
    std::vector<double> r(static_cast<size_t>(R));
    linearizedRows(ctx, d, r.data());
    return l1ConstraintViolation(s.sizes.equalities, R, r.data());
}

void setLpPenaltyMode(TX_context* ctx, int32_t penaltyMode) {
    ActiveSetState& s = *ctx->activeSet;
    const int32_t E = s.sizes.equalities;
    s.lpPenaltyMode = penaltyMode;
    int32_t penalizedEq = 0, penalizedIneq = 0;
    // An equality row adds two columns and two entries to the totals below, an inequality row one
    // of each.
    for (int32_t i = 0; i < s.lpRowCount; ++i)
        if (lpRowPenalized(ctx, penaltyMode, i)) ++(i < E ? penalizedEq : penalizedIneq);
    s.sizes.penalizedEqualities = penalizedEq;
    s.sizes.penalizedInequalities = penalizedIneq;
    // Within lpColumnCapacity and lpNonzeroCapacity, which count every row as penalised.
    s.lpColumnCount = s.sizes.n + 2 * penalizedEq + penalizedIneq;
    s.sizes.lpNonzeros = s.sizes.rowJacobianNonzeros + 2 * penalizedEq + penalizedIneq;
}

void setupLpSubproblem(TX_context* ctx, int32_t penaltyMode) {
    ActiveSetState& s = *ctx->activeSet;
    const OptionsBlock& o = ctx->options;
    const int32_t n = s.sizes.n;
    const int32_t E = s.sizes.equalities;
    const int32_t R = s.lpRowCount;

    // The mode comes first because the bounds, objective and matrix below are all sized by the
    // column count it sets.
    setLpPenaltyMode(ctx, penaltyMode);

    // 2. The iteration starts afresh.
    s.lpSolvesIteration = 0;
    s.simplexItersIteration = 0;
    s.qpSolvesIteration = 0;
    s.qpItersIteration = 0;
    // A count below 2 sends solveLpPhase through the steering loop before any radius search.
    s.parametricCount = 1;
    s.parametricRadiusRatio = 1.0;
    s.bestInfeasibilityReduction = 1e20;
    s.steeringResult = kSteeringNone;
    s.lpObjectiveMode = kLpPenaltyObjective;
    s.lpLocallyInfeasible = 0;
    s.currentInfeasibility = s.iterateInfeasibility;
    s.qpReturnCode = 0;

    // 3. The crossover's residual mode solves no LP.
    if (s.eqpUsesResiduals) return;

    // 4. to 7. Bounds, objective and matrix.
    const ActiveSetProblem p = activeSetProblem(ctx);
    const int32_t solver = o.act_lpsolver;
    setLpColumnBounds(ctx, s.x, p.varLo, p.varUp, s.lpTrustRadius, s.lpColumnLower, s.lpColumnUpper, solver,
                      penaltyMode, s.qpMode);
    const double inf = lpInfinity(solver);
    if (s.linearProgram) {
        // Rows in x-space: a_i'x_new >= -c_i + a_i'x.
        coordMatVec(ctx, 1, n, R, s.sizes.rowJacobianNonzeros, s.rowJacValues, s.rowJacRows, s.rowJacCols, s.x,
                    s.lpRowLower);
        // The product J x is already in place. For the row x + 1 >= 0 at x = 2 the row value is 3
        // and the product 2, so the bound becomes -1.
        for (int32_t i = 0; i < R; ++i) s.lpRowLower[i] -= s.rowValue[i];
    } else {
        for (int32_t i = 0; i < R; ++i) s.lpRowLower[i] = -s.rowValue[i];
    }
    for (int32_t i = 0; i < R; ++i) {
        // The clip comes before the upper bound is copied, so an equality row keeps two equal
        // sides.
        if (solver == 1) s.lpRowLower[i] = std::max(s.lpRowLower[i], -kLpStepClip);
        s.lpRowUpper[i] = i < E ? s.lpRowLower[i] : inf;
    }
    std::copy(s.gradient, s.gradient + n, s.lpObjective);
    // Each elastic column costs the penalty parameter per unit of violation it absorbs.
    std::fill(s.lpObjective + n, s.lpObjective + s.lpColumnCount, s.penaltyParameter);
    buildLpMatrixStructure(ctx);
    fillLpMatrixValues(ctx);

    // 8. A crossover's first LP starts from the crash basis.
    if (ctx->crossoverMode && s.lpSolvesRun == 0) crashLpBasis(ctx);
    // The search over the radius is allowed once per setup; parametricSearch clears this flag when
    // it ends.
    s.parametricContinue = s.parametricEnabled;
}
