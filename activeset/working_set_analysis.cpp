// The working set read off each LP (or QP) solution, its Jacobian, and the
// two starts the LP solver gets from the current point: the warm-start
// statuses and the crossover's crash basis.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "activeset/activeset_internal.h"
#include "activeset/activeset_steps.h"
#include "activeset/working_set.h"
#include "core/error_measures.h"
#include "core/sort.h"

namespace {

// A row or bound counts as active in the QP's solution this close to zero
// (relative), in the LP's this close.
constexpr double kQpActiveTol = 1e-4;
// In LP mode this tolerance decides bounds only, since rows are then read from the basis statuses.
// In QP mode kQpActiveTol decides both.
constexpr double kLpActiveTol = 1e-6;
// Rows and bounds outside the working set this close to zero are degenerate.
constexpr double kDegenerateTol = 1e-6;
// initialWorkingSet: rows and bounds this close to holding start active.
constexpr double kStartActiveTol = 1e-4;
// crashLpBasis: a step column whose variable bound lies this far inside the
// LP box is not put at the box.
constexpr double kCrashBoundMargin = 1e-8;

// The elastic columns of each row in the current penalty mode, -1 where the
// row has none: the positive and negative parts of an equality row, the one
// column of an inequality row (in `first`). The walk is the LP matrix's.
void elasticColumns(const TX_context* ctx, std::vector<int32_t>& first, std::vector<int32_t>& second) {
    const ActiveSetState& s = *ctx->activeSet;
    const int32_t n = s.sizes.n, E = s.sizes.equalities, R = s.sizes.rowCount;
    first.assign(static_cast<size_t>(R), -1);
    second.assign(static_cast<size_t>(R), -1);
    if (s.lpPenaltyMode == kLpPenaltyNone) return;
    // The numbering must stay in step with the LP matrix: all first parts of the equality rows,
    // then all their second parts, then the inequality rows. With n = 4, E = 2, R = 3 and every
    // row penalized, first becomes {4, 5, 8} and second {6, 7, -1}.
    int32_t column = n;
    for (int32_t i = 0; i < E; ++i)
        if (lpRowPenalized(ctx, s.lpPenaltyMode, i)) first[i] = column++;
    for (int32_t i = 0; i < E; ++i)
        if (lpRowPenalized(ctx, s.lpPenaltyMode, i)) second[i] = column++;
    for (int32_t i = E; i < R; ++i)
        if (lpRowPenalized(ctx, s.lpPenaltyMode, i)) first[i] = column++;
}

// Counted from the three parts because wsCount is only brought up to date once a pass over rows
// and bounds has finished.
int32_t members(const WorkingSet& w) { return w.wsEqualities + w.wsInequalities + w.wsBounds; }

}  // namespace

namespace activeset_body {

// Rebuilds the working set in place, so each old entry is compared with its new value before being
// overwritten. The result is the number of successive calls without a change; it is returned, not
// stored here, and s.unchangedWorkingSetCount is only read.
int32_t workingSetFromLpSolution(TX_context* ctx) {
    ActiveSetState& s = *ctx->activeSet;
    WorkingSet& w = s.ws;
    const ActiveSetProblem p = activeSetProblem(ctx);
    const int32_t n = s.sizes.n, E = s.sizes.equalities, R = s.sizes.rowCount;
    const bool qp = s.qpMode != 0;
    const double X = qp ? kQpActiveTol : kLpActiveTol;
    WorkingSetChanges& k = s.wsChanges;
    int32_t changes = 0;

    // Crossover in residual mode keeps its start's working set for the first iteration.
    const bool keep = ctx->crossoverMode && s.crossoverMinorIterations == 0 && s.eqpUsesResiduals;
    // When the set is kept, changes stays 0, so the call counts as unchanged, and wsChanges and
    // degenerateCount keep their earlier values. The Jacobian is still rebuilt below.
    if (!keep) {
        k = WorkingSetChanges{};
        w.wsEqualities = w.wsInequalities = w.wsBounds = 0;
        std::vector<double> r(static_cast<size_t>(R));
        if (R > 0) linearizedRows(ctx, s.lpStep, r.data());
        std::vector<int32_t> elasticA, elasticB;
        elasticColumns(ctx, elasticA, elasticB);
        const int32_t* rowStatus = s.lpBasisStatus + s.lpColumnCount;
        const auto atZero = [&s](int32_t column) { return column < 0 || s.lpBasisStatus[column] == kLpAtLower; };

        // In LP mode a nonbasic row is not enough: its elastic columns must also be at their lower
        // status, otherwise the row holds only because an elastic variable absorbs the violation.
        // An equality row may be nonbasic at either side, an inequality row only at its lower one.
        // In QP mode the statuses are ignored and the linearized value decides: a row with
        // rowValue 50 is taken below 50 * 1e-4 = 0.005.
        const auto rowTaken = [&](int32_t i, bool equality) {
            if (members(w) >= n) return false;
            if (qp) return std::fabs(r[i]) < X * std::max(1.0, std::fabs(s.rowValue[i]));
            const bool rowHolds = equality ? rowStatus[i] != kLpBasic : rowStatus[i] == kLpAtLower;
            return rowHolds && atZero(elasticA[i]) && atZero(elasticB[i]);
        };
        // Rows are visited before bounds, so they have first claim on the n places. Equality rows
        // come first, which keeps the positions consecutive from 1 with the equalities in front.
        for (int32_t i = 0; i < R; ++i) {
            const bool equality = i < E;
            const bool wasIn = w.rowPosition[i] != 0;
            if (rowTaken(i, equality)) {
                int32_t& count = equality ? w.wsEqualities : w.wsInequalities;
                ++count;
                w.rowPosition[i] = w.wsEqualities + w.wsInequalities;
                if (!wasIn) ++changes;
            } else {
                // Position 0 is what buildWorkingSetJacobian uses to drop the row's entries.
                w.rowPosition[i] = 0;
                if (wasIn) ++changes;
                if (std::fabs(r[i]) <= kDegenerateTol) ++(equality ? k.degenerateRows : k.degenerateInequalities);
            }
        }

        for (int32_t j = 0; j < n; ++j) {
            const int32_t kind = p.varKind[j];
            const double x = s.x[j], d = s.lpStep[j];
            const int32_t column = s.lpBasisStatus[j];
            // Signed distances left after the step, zero when the step lands exactly on the bound.
            const double toLo = p.varLo[j] - x - d, toUp = p.varUp[j] - x - d;
            int32_t side = 0;
            if (kind != kVarFree && members(w) < n) {
                const double deltaLp = s.lpTrustRadius;
                // A column at its lower status may have been stopped by the variable's bound or by
                // the trust region. It counts as the bound if the step ends on it or if the bound
                // lies within the radius. With x = 3 and varLo = 1, a radius of 5 gives -2 >= -5,
                // the bound; a radius of 1 fails that test, and a step of -1 leaves toLo = -1, so
                // the column only gets a side flag below.
                const bool lower =
                    varHasLower(kind) &&
                    (qp ? std::fabs(toLo) / std::max(1.0, std::fabs(p.varLo[j])) < X
                        : column == kLpAtLower && (std::fabs(toLo) / std::max(1.0, std::fabs(p.varLo[j])) < X ||
                                                   p.varLo[j] - x >= -deltaLp));
                const bool upper =
                    !lower && varHasUpper(kind) &&
                    (qp ? std::fabs(toUp) / std::max(1.0, std::fabs(p.varUp[j])) < X
                        : column == kLpAtUpper && (std::fabs(toUp) / std::max(1.0, std::fabs(p.varUp[j])) < X ||
                                                   p.varUp[j] - x <= deltaLp));
                if (lower) side = kind == kVarFixed ? -2 : -1;
                if (upper) side = kind == kVarFixed ? 2 : 1;
            }
            if (side != 0) {
                // Moving from one side to the other counts as one change, as does a fixed variable
                // going from the -1 of initialWorkingSet to -2.
                if (w.boundSide[j] != side) ++changes;
                w.boundSide[j] = side;
                ++w.wsBounds;
                if (s.lpSideFlag[j] != 0) ++k.lpSide;
                s.lpSideFlag[j] = 0;
                continue;
            }
            if (w.boundSide[j] != 0) ++changes;
            w.boundSide[j] = 0;
            if ((varHasLower(kind) && std::fabs(toLo) < kDegenerateTol) ||
                (varHasUpper(kind) && std::fabs(toUp) < kDegenerateTol))
                ++k.degenerateBounds;
            // Remembers at which side a nonbasic column ended without its bound entering the
            // working set. lpSideSet counts such columns, lpSide those whose flag differs from the
            // previous solution's.
            const int32_t flag = qp ? 0 : column == kLpAtUpper ? 1 : column == kLpAtLower ? -1 : 0;
            if (flag != 0) ++k.lpSideSet;
            if (flag != s.lpSideFlag[j]) ++k.lpSide;
            s.lpSideFlag[j] = flag;
        }
        w.wsCount = members(w);
        s.degenerateCount = k.degenerateRows + k.degenerateInequalities + k.degenerateBounds;
        k.members = changes;
    }

    ::buildWorkingSetJacobian(ctx);
    const int32_t unchanged = changes == 0 ? s.unchangedWorkingSetCount + 1 : 0;
    if (ctx->options.debug == 1 && w.wsCount > n)
        printMessage(ctx, "WARNING: LP solution: numActive = %d > n = %d\n", w.wsCount, n);
    return unchanged;
}

// Writes 1-based triplets: the working rows' entries renumbered by position, then one single-entry
// row per working bound. It relies on rowPosition and the three counts agreeing, and must run
// again whenever the working set changes.
int64_t buildWorkingSetJacobian(TX_context* ctx) {
    ActiveSetState& s = *ctx->activeSet;
    const WorkingSet& w = s.ws;
    const int32_t n = s.sizes.n;
    // The column starts are 1-based, so the last one less 1 is the number of entries.
    const int64_t entries = n > 0 ? s.rowJacColumnStart[n] - 1 : 0;
    int64_t count = 0;
    for (int64_t e = 0; e < entries; ++e) {
        const int32_t position = w.rowPosition[s.rowJacRows[e] - 1];
        if (position == 0) continue;
        s.wsJacRows[count] = position;
        s.wsJacCols[count] = s.rowJacCols[e];
        s.wsJacValues[count] = s.rowJacValues[e];
        ++count;
    }
    // Bound rows follow the constraint rows in variable order: with 2 equalities and 1 inequality
    // the first bound is row 4.
    int32_t row = w.wsEqualities + w.wsInequalities;
    for (int32_t j = 0; j < n; ++j) {
        if (w.boundSide[j] == 0) continue;
        s.wsJacRows[count] = ++row;
        s.wsJacCols[count] = j + 1;
        // The sign makes each row the gradient of a slack, x - varLo or varUp - x. Only the sign
        // of boundSide is tested, so the -2 and +2 of fixed variables work too.
        s.wsJacValues[count] = w.boundSide[j] < 0 ? 1.0 : -1.0;
        ++count;
    }
    s.wsJacCount = count;
    return count;
}

// Picks the set from distances alone, without multipliers, and returns the number of nonbasic LP
// statuses it wrote. Equalities, inequalities and bounds compete in that order for at most n
// places.
int32_t initialWorkingSet(TX_context* ctx) {
    ActiveSetState& s = *ctx->activeSet;
    WorkingSet& w = s.ws;
    const ActiveSetProblem p = activeSetProblem(ctx);
    const int32_t n = s.sizes.n, E = s.sizes.equalities, R = s.sizes.rowCount;
    w.wsEqualities = w.wsInequalities = w.wsBounds = 0;
    std::fill(w.rowPosition, w.rowPosition + R, 0);
    std::fill(w.boundSide, w.boundSide + n, 0);

    for (int32_t i = 0; i < E && members(w) < n; ++i) w.rowPosition[i] = ++w.wsEqualities;
    for (int32_t k = 0; k < p.m && members(w) < n; ++k) {
        // rowOfConstraint is 1-based, so a constraint with entry 0 gives -1 here and is skipped.
        const int32_t first = s.rowOfConstraint[k] - 1;
        const int32_t kind = p.conKind[k];
        if (first < 0 || kind == kConEquality) continue;
        int32_t row = first;
        // A ranged constraint's two rows are adjacent; only the one with the smaller value is
        // considered, the lower side on a tie.
        if (kind == kConRanged && s.rowValue[first + 1] < s.rowValue[first]) row = first + 1;
        // There is no absolute value, so a violated row, say at -0.3, enters as well. The same
        // holds for violated bounds below.
        if (s.rowValue[row] <= kStartActiveTol) {
            ++w.wsInequalities;
            w.rowPosition[row] = w.wsEqualities + w.wsInequalities;
        }
    }
    for (int32_t j = 0; j < n && members(w) < n; ++j) {
        const double dLo = s.x[j] - p.varLo[j], dUp = p.varUp[j] - s.x[j];
        int32_t side = 0;
        switch (p.varKind[j]) {
            case kVarLower: side = dLo <= kStartActiveTol ? -1 : 0; break;
            case kVarFixed: side = -1; break;
            case kVarUpper: side = dUp <= kStartActiveTol ? 1 : 0; break;
            case kVarBoth:
                if (std::min(dLo, dUp) <= kStartActiveTol) side = dUp < dLo ? 1 : -1;
                break;
            default: break;
        }
        if (side != 0) {
            w.boundSide[j] = side;
            ++w.wsBounds;
        }
    }
    w.wsCount = members(w);

    // The LP's statuses: step columns at the side of their active bound,
    // elastic columns at zero, equality rows and working inequality rows at
    // their bound, everything else basic.
    int32_t nonbasic = 0;
    int32_t* status = s.lpBasisStatus;
    for (int32_t j = 0; j < n; ++j) {
        status[j] = w.boundSide[j] < 0 ? kLpAtLower : w.boundSide[j] > 0 ? kLpAtUpper : kLpBasic;
        if (status[j] != kLpBasic) ++nonbasic;
    }
    for (int32_t c = n; c < s.lpColumnCount; ++c) status[c] = kLpAtLower;
    nonbasic += s.lpColumnCount - n;
    int32_t* rowStatus = status + s.lpColumnCount;
    for (int32_t i = 0; i < R; ++i) {
        // Equality rows are made nonbasic even when the limit of n kept them out of the working
        // set.
        rowStatus[i] = i < E || w.rowPosition[i] != 0 ? kLpAtLower : kLpBasic;
        if (rowStatus[i] != kLpBasic) ++nonbasic;
    }
    return nonbasic;
}

// Starts from the same statuses as initialWorkingSet, then tries to fill up the nonbasic count. A
// basis has one basic entry per row, so of lpColumnCount + R statuses exactly lpColumnCount should
// be nonbasic.
void crashLpBasis(TX_context* ctx) {
    ActiveSetState& s = *ctx->activeSet;
    const WorkingSet& w = s.ws;
    const ActiveSetProblem p = activeSetProblem(ctx);
    const int32_t n = s.sizes.n, E = s.sizes.equalities, R = s.sizes.rowCount;
    int32_t* status = s.lpBasisStatus;
    int32_t counted = 0;
    for (int32_t j = 0; j < n; ++j) {
        status[j] = w.boundSide[j] < 0 ? kLpAtLower : w.boundSide[j] > 0 ? kLpAtUpper : kLpBasic;
        if (status[j] != kLpBasic) ++counted;
    }
    for (int32_t c = n; c < s.lpColumnCount; ++c) status[c] = kLpAtLower;
    counted += s.lpColumnCount - n;
    int32_t* rowStatus = status + s.lpColumnCount;
    for (int32_t i = 0; i < R; ++i) {
        rowStatus[i] = i < E || w.rowPosition[i] != 0 ? kLpAtLower : kLpBasic;
        if (rowStatus[i] != kLpBasic) ++counted;
    }
    if (counted >= s.lpColumnCount || s.linearProgram || n == 0) return;

    // The remaining nonbasic places go to the step columns along which the
    // Lagrangian falls fastest until the LP box stops them.
    std::vector<double> q(static_cast<size_t>(n)), key(static_cast<size_t>(n));
    std::vector<int32_t> order(static_cast<size_t>(n));
    const JacobianEntries jac{p.nnzJ, p.jac, p.jacVar, p.jacCon};
    // Called for the gradient it leaves in q; the returned norm is not used.
    lagrangianGradNorm(ctx, n, p.m, jac, p.objGrad, p.lambda, q.data());
    for (int32_t j = 0; j < n; ++j) {
        order[j] = j;
        // Columns with a working bound or a zero gradient keep this key and so sort behind the
        // others.
        key[j] = DBL_MAX;
        if (w.boundSide[j] != 0) continue;
        // The step length along -q at which the column meets its LP limit. With q = -4 and upper
        // limit 2 the key is 0.5; with q = 0.5 and lower limit -1 it is 2, so the first column is
        // placed earlier.
        if (q[j] < 0.0) key[j] = -s.lpColumnUpper[j] / q[j];
        if (q[j] > 0.0) key[j] = -s.lpColumnLower[j] / q[j];
    }
    quickSortDoubleIdx(key.data(), order.data(), 0, n - 1);
    const double deltaLp = s.lpTrustRadius;
    int32_t placed = 0;
    for (int32_t t = 0; t < n && placed < s.lpColumnCount - counted; ++t) {
        const int32_t j = order[t];
        if (w.boundSide[j] != 0) continue;
        // Only a column that the trust region stops is placed. With radius 1, a bound 3 away
        // qualifies, while one 0.4 away leaves the column basic. The loop can therefore end with
        // fewer columns placed than there were places.
        if (q[j] < 0.0 && p.varUp[j] - s.x[j] + kCrashBoundMargin > deltaLp) {
            status[j] = kLpAtUpper;
            ++placed;
        } else if (q[j] > 0.0 && p.varLo[j] - s.x[j] + kCrashBoundMargin < -deltaLp) {
            status[j] = kLpAtLower;
            ++placed;
        }
    }
}

}  // namespace activeset_body
