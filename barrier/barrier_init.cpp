// The first step of every barrier run: sizes, solver codes and system forms,
// the bound and Jacobian structure of the barrier problem, start values of the
// variables, slacks and barrier parameter, the start-point check and the first
// derivatives.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "api/complementarity.h"
#include "barrier/barrier.h"
#include "barrier/barrier_init.h"
#include "barrier/barrier_internal.h"
#include "barrier/barrier_problem.h"
#include "barrier/barrier_steps.h"
#include "barrier/cones/cones.h"
#include "core/debug_files.h"
#include "core/error_measures.h"
#include "core/iteration_log.h"
#include "core/print.h"
#include "core/random.h"
#include "core/timers.h"
#include "eval/auto_options.h"
#include "linalg/blas.h"
#include "barrier/linsys/linsys.h"
#include "linalg/qr.h"
#include "barrier/quasi_newton.h"
#include "linalg/sparse.h"
#include "tarvex.h"

using namespace barrier_detail;

namespace {

bool interiorPoint(const TX_context* ctx) {
    return ctx->effectiveAlgorithm == kAlgorithmDirect || ctx->effectiveAlgorithm == kAlgorithmCg;
}

double equalityRelaxation(const TX_context* ctx) {
    const OptionsBlock& o = ctx->options;
    // The relaxation is a hundredth of the tighter feasibility tolerance, at most 1e-10 and at
    // least the unit roundoff. Tolerances of 1e-6 give min(1e-10, 1e-8) = 1e-10, tolerances of
    // 1e-9 give 1e-11, so a relaxed row stays well within what the termination test accepts.
    return std::max(kUnitRoundoff, std::min(1e-10, 0.01 * std::min(o.feastol, o.feastol_abs)));
}

// ---- model counts ----

// Counts the rows and bounds of the problem into the layout. False when the
// problem holds a two-sided constraint, which presolve splits into two rows.
bool countModel(BarrierState& b, const BarrierProblem& P) {
    // Fills only the raw counts of the layout. The offsets derived from them are not valid until
    // computeBarrierSizes has run, and the cone counts must already be in b.cones because the last
    // count reads them.
    BarrierLayout& L = b.layout;
    L.n = P.n;
    L.m = P.m;
    L.mEq = L.mIneq = L.nBounds = L.nFixed = 0;
    for (int32_t i = 0; i < P.m; ++i) {
        switch (P.conKind[i]) {
            case 4: ++L.mEq; break;
            case 1:
            case 2:
            case 6:                    // a reformulated L2-norm constraint: its quadratic row
            case 5: ++L.mIneq; break;  // a cone constraint counts once; its rows are the cone's
            case 3: return false;
            default: break;  // a free constraint has no row
        }
    }
    for (int32_t j = 0; j < P.n; ++j) {
        switch (P.varKind[j]) {
            case 1:
            case 2: ++L.nBounds; break;
            // A variable with two bounds gives two bound rows, each with its own slack and
            // multiplier. Fixed variables are counted apart, since they get a row of their own and
            // no slack.
            case 3: L.nBounds += 2; break;
            case 4: ++L.nFixed; break;
            default: break;
        }
    }
    L.eqJacCount = L.ineqJacCount = 0;
    for (int64_t k = 0; k < P.nnzJ; ++k) {
        const int32_t kind = P.conKind[P.jacCon[k]];
        if (kind == 4)
            ++L.eqJacCount;
        else if (kind == 1 || kind == 2)
            ++L.ineqJacCount;
    }
    // The cone rows' entries are the cone terms (the model's entries of a cone
    // constraint are not used), or the reformulation's linking terms.
    L.coneJacCount = b.cones.coneTermCount + b.cones.reformTermCount;
    return true;
}

// ---- Hessian pattern ----

void buildHessianPattern(TX_context* ctx, BarrierState& b, const BarrierProblem& P) {
    // Under L-BFGS, or without a Hessian, neither branch below applies and both lists stay empty,
    // so nnz is 0. The arrays are allocated all the same and later loops over the entries do
    // nothing.
    const BarrierLayout& L = b.layout;
    const int32_t mode = ctx->effectiveHessopt;
    std::vector<int32_t> rows, cols;
    if (mode == TX_HESSOPT_EXACT || mode == kHessoptGaussNewton) {
        rows.assign(P.hessRow, P.hessRow + P.nnzH);
        cols.assign(P.hessCol, P.hessCol + P.nnzH);
    } else if (mode == TX_HESSOPT_BFGS || mode == TX_HESSOPT_SR1) {
        // The dense approximation: rows ascending, columns from the diagonal on.
        for (int32_t i = 0; i < L.n; ++i)
            for (int32_t j = i; j < L.n; ++j) rows.push_back(i), cols.push_back(j);
    }
    const int64_t nnz = static_cast<int64_t>(rows.size());
    b.hessNnz = nnz;
    b.modelHessCount = nnz;
    allocExactly(ctx, &b.hessRows, nnz);
    allocExactly(ctx, &b.hessCols, nnz);
    allocExactly(ctx, &b.hessValues, nnz);
    std::copy(rows.begin(), rows.end(), b.hessRows);
    std::copy(cols.begin(), cols.end(), b.hessCols);
    // The dense approximations start from the identity. With n = 2 the packed entries (0,0),
    // (0,1), (1,1) receive 1, 0, 1; in general there are n(n+1)/2 of them.
    if (mode == TX_HESSOPT_BFGS || mode == TX_HESSOPT_SR1)
        for (int64_t k = 0; k < nnz; ++k) b.hessValues[k] = b.hessRows[k] == b.hessCols[k] ? 1.0 : 0.0;

    // The flags run over all nSys columns, not only the model's n, because the penalty, relaxation
    // and auxiliary columns need a diagonal in the system as well and the Hessian pattern never
    // supplies one for them.
    allocExactly(ctx, &b.hessLacksDiag, L.nSys);
    b.hessLacksDiagCount = 0;
    const bool marks = ctx->effectiveAlgorithm == kAlgorithmDirect &&
                       (mode == TX_HESSOPT_EXACT || mode == TX_HESSOPT_LBFGS || mode == kHessoptGaussNewton);
    if (marks) {
        // Every column starts as lacking its diagonal and is cleared when the pattern holds entry
        // (j, j). Under L-BFGS the pattern is empty, so all nSys columns stay marked and the count
        // equals nSys.
        std::fill(b.hessLacksDiag, b.hessLacksDiag + L.nSys, 1);
        for (int64_t k = 0; k < nnz; ++k)
            if (rows[k] == cols[k]) b.hessLacksDiag[rows[k]] = 0;
        for (int32_t j = 0; j < L.nSys; ++j) b.hessLacksDiagCount += b.hessLacksDiag[j];
    }

    // Complementarity pairs and their Hessian slots.
    b.compPairCount = P.numPairs;
    allocExactly(ctx, &b.compFirst, P.numPairs);
    allocExactly(ctx, &b.compSecond, P.numPairs);
    allocExactly(ctx, &b.compHessPos, P.numPairs);
    std::copy(P.pairFirst, P.pairFirst + P.numPairs, b.compFirst);
    std::copy(P.pairSecond, P.pairSecond + P.numPairs, b.compSecond);
    if (P.numPairs > 0) {
        const bool mapped = mode == TX_HESSOPT_EXACT || mode == TX_HESSOPT_BFGS || mode == TX_HESSOPT_SR1 ||
                            mode == kHessoptGaussNewton || mode == TX_HESSOPT_LBFGS;
        if (mapped) {
            CompHessian h = barrierCompHessian(b);
            // The dense approximation is packed over the model's variables
            // only; the penalty unknowns after them have no entries there.
            if (mode == TX_HESSOPT_BFGS || mode == TX_HESSOPT_SR1) h.n = L.n;
            // Scratch from Hessian slot to pair, -1 meaning no pair yet. It is at least one
            // element long so that data() can be used with an empty pattern, and it lives only for
            // the mapping call below.
            std::vector<int32_t> slotPair(static_cast<size_t>(std::max<int64_t>(nnz, 1)), -1);
            if (mode != TX_HESSOPT_LBFGS) h.slotPair = slotPair.data();
            mapCompPairsToHessian(ctx, barrierCompPairs(b), &h);
        } else {
            // Without a mapping each pair gets position nnz, one past the last Hessian slot, so it
            // can never be taken for a real entry.
            std::fill(b.compHessPos, b.compHessPos + P.numPairs, nnz);
        }
        b.compPenalty.penaltyOn = 1;
    }
}

// ---- bounds, rows and the Jacobian structure ----

void buildBoundStructure(TX_context* ctx, BarrierState& b, const BarrierProblem& P) {
    // Runs after computeBarrierSizes, which supplies the offsets, and after resetIterationState,
    // which sets the two relaxation widths. The Jacobian structure, the drift candidates and the
    // start slacks all read the bound and row tables built here.
    const BarrierLayout& L = b.layout;
    allocExactly(ctx, &b.varLo, L.nSys);
    allocExactly(ctx, &b.varUp, L.nSys);
    allocExactly(ctx, &b.varKind, L.n);
    allocExactly(ctx, &b.boundVar, L.boundPairs);
    allocExactly(ctx, &b.boundSide, L.boundPairs);
    allocExactly(ctx, &b.boundValue, L.boundPairs);
    allocExactly(ctx, &b.fixedVar, L.nFixed);
    allocExactly(ctx, &b.fixedValue, L.nFixed);
    const double inf = std::numeric_limits<double>::infinity();
    for (int32_t j = 0; j < L.n; ++j) {
        b.varLo[j] = P.varLo[j];
        b.varUp[j] = P.varUp[j];
        b.varKind[j] = P.varKind[j];
    }
    for (int32_t j = L.penaltyVarStart(); j < L.relaxVarStart(); ++j) b.varLo[j] = 0.0, b.varUp[j] = inf;
    for (int32_t j = L.relaxVarStart(); j < L.coneAuxStart(); ++j)
        b.varLo[j] = -b.eqRelaxation, b.varUp[j] = b.eqRelaxation;
    for (int32_t j = L.coneAuxStart(); j < L.nSys; ++j) b.varLo[j] = -inf, b.varUp[j] = inf;
    // The leading auxiliary of each reformulated L2-norm constraint is >= 0.
    for (int32_t j = 0; j < L.coneAuxCount; ++j) b.varLo[L.coneAuxStart() + b.cones.reformStart[j]] = 0.0;

    int32_t k = 0;
    int32_t f = 0;
    // Appends one bound row. The order of the calls is the numbering of the bound rows, their
    // slacks and their multipliers: model variables first, then the leading auxiliaries, the
    // penalty variables and the relaxations. The total must equal boundPairs.
    auto bound = [&](int32_t var, int32_t side, double value) {
        b.boundVar[k] = var;
        b.boundSide[k] = side;
        b.boundValue[k] = value;
        ++k;
    };
    for (int32_t j = 0; j < L.n; ++j) {
        switch (P.varKind[j]) {
            case 1: bound(j, kSideLower, P.varLo[j]); break;
            case 2: bound(j, kSideUpper, P.varUp[j]); break;
            case 3:
                bound(j, kSideLower, P.varLo[j]);
                bound(j, kSideUpper, P.varUp[j]);
                break;
            case 4:
                b.fixedVar[f] = j;
                // For a fixed variable the lower bound serves as the value; the variable keeps its
                // column and is held by an equation rather than by barrier terms.
                b.fixedValue[f] = P.varLo[j];
                ++f;
                break;
            default: break;
        }
    }
    for (int32_t j = 0; j < L.coneAuxCount; ++j) bound(L.coneAuxStart() + b.cones.reformStart[j], kSideLower, 0.0);
    // Penalty variables get consecutive bound rows in variable order. penaltiesFromConstraints
    // relies on this when it steps through the penalty variables and their bound slacks side by
    // side.
    for (int32_t j = L.penaltyVarStart(); j < L.relaxVarStart(); ++j) bound(j, kSideLower, 0.0);
    for (int32_t j = L.relaxVarStart(); j < L.coneAuxStart(); ++j) {
        // Each relaxation variable is boxed by a lower and an upper bound row, so a relaxed
        // equality may miss its right-hand side by at most eqRelaxation either way.
        bound(j, kSideLower, -b.eqRelaxation);
        bound(j, kSideUpper, b.eqRelaxation);
    }

    // Rows: the equalities, then the inequalities, each in constraint order.
    allocExactly(ctx, &b.rowOfConstraint, L.m);
    allocExactly(ctx, &b.constraintOfRow, L.conRows);
    allocExactly(ctx, &b.rowKind, L.mSys);
    allocExactly(ctx, &b.rowLo, L.conRows);
    allocExactly(ctx, &b.rowUp, L.conRows);
    allocExactly(ctx, &b.ineqUpperOnly, L.ineqRows);
    std::fill(b.constraintOfRow, b.constraintOfRow + L.conRows, -1);
    // Two running counters give equality rows 0 to mEq - 1 and inequality rows from
    // ineqRowStart(). Constraints of kinds 0 and 5 take neither counter and keep row -1 at this
    // point; the cones are filled in afterwards.
    int32_t eq = 0;
    int32_t ineq = L.ineqRowStart();
    for (int32_t i = 0; i < L.m; ++i) {
        const int32_t kind = P.conKind[i];
        int32_t row = -1;
        if (kind == 4) {
            row = eq++;
            b.rowLo[row] = b.rowUp[row] = P.conLo[i];
        } else if (kind == 1 || kind == 2 || kind == 6) {
            row = ineq++;
            // The shift widens the feasible side: an upper bound of 5 with a shift of 1e-10
            // becomes 5 + 1e-10, a lower bound moves down by the same amount. It is 0 unless
            // relaxcons is 2 or 3 and the run need not stay feasible.
            const double shift = b.ineqRelaxation;
            b.rowLo[row] = kind == 1 ? P.conLo[i] - shift : -inf;
            // ||ybar||^2 - y0^2 <= 0 stands for a reformulated L2-norm constraint.
            b.rowUp[row] = kind == 2 ? P.conUp[i] + shift : kind == 6 ? shift : inf;
            b.ineqUpperOnly[row - L.ineqRowStart()] = kind == 1 ? 0 : 1;
        }
        b.rowOfConstraint[i] = row;
        if (row >= 0) b.constraintOfRow[row] = i;
    }
    // A cone constraint maps to its cone's rows, which follow the inequality
    // rows: its leading row stands for it.
    const SOConeData& cones = b.cones;
    for (int32_t k = 0; k < L.coneCount; ++k) {
        const int32_t con = cones.coneConstraint[k], first = L.coneRowStart() + cones.coneStart[k];
        b.rowOfConstraint[con] = first;
        // The two maps are not inverses for cones: every row of the cone leads back to the one
        // constraint, while the constraint leads only to the first row.
        std::fill(b.constraintOfRow + first, b.constraintOfRow + first + cones.coneSize[k], con);
    }
    for (int32_t r = 0; r < L.mSys; ++r) b.rowKind[r] = L.rowKind(r);
}

// Lays out the Jacobian triplets once; later evaluations only replace values. The order of the
// blocks is therefore a contract: modelJacPos, the elimination and whoever fills the values all
// find entries by position. buildBoundStructure must have run, because its row, bound and
// fixed-variable tables supply the indices.
void buildJacobianStructure(TX_context* ctx, BarrierState& b, const BarrierProblem& P) {
    const BarrierLayout& L = b.layout;
    b.jac.nnz = L.jacNnz;
    allocExactly(ctx, &b.jac.rowIndex, L.jacNnz);
    allocExactly(ctx, &b.jac.colIndex, L.jacNnz);
    allocExactly(ctx, &b.jac.values, L.jacNnz);
    allocExactly(ctx, &b.modelJacPos, P.nnzJ);
    b.modelJacCount = P.nnzJ;
    int64_t at = 0;
    auto entry = [&](int32_t row, int32_t col) {
        b.jac.rowIndex[at] = row;
        b.jac.colIndex[at] = col;
        return at++;
    };
    // A position of -1 marks a model entry that has no place in the barrier Jacobian, which covers
    // free constraints and the two cone kinds.
    std::fill(b.modelJacPos, b.modelJacPos + P.nnzJ, int64_t{-1});
    // The model's entries of cone constraints and of reformulated L2-norm
    // constraints are not used: their rows take the terms of the cone data.
    for (int pass = 0; pass < 2; ++pass)
        for (int64_t k = 0; k < P.nnzJ; ++k) {
            const int32_t con = P.jacCon[k], row = b.rowOfConstraint[con];
            // Pass 0 keeps the entries of rows below mEq and pass 1 the others, so all equality
            // entries precede all inequality entries whatever order the model lists them in.
            // Within a pass the model's order is kept.
            if (row < 0 || P.conKind[con] == 5 || P.conKind[con] == 6 || (pass == 0) != (row < L.mEq)) continue;
            b.modelJacPos[k] = entry(row, P.jacVar[k]);
        }
    const SOConeData& cones = b.cones;
    for (int64_t k = 0; k < cones.coneTermCount; ++k)
        entry(L.coneRowStart() + cones.coneTermEntry[k], cones.coneTermVar[k]);
    for (int64_t k = 0; k < cones.reformTermCount; ++k)
        entry(L.linkRowStart() + cones.reformTermEntry[k], cones.reformTermVar[k]);
    // p walks through the penalty columns: one for an inequality, two for an equality, whose
    // violation can have either sign. For an equality followed by an inequality the columns are p,
    // p + 1 and p + 2. penaltiesFromConstraints steps in the same way and must stay in agreement.
    int32_t p = L.penaltyVarStart();
    for (int32_t k = 0; k < b.penalizedCount; ++k) {
        const int32_t con = b.penalizedCon[k];
        const int32_t row = b.rowOfConstraint[con];
        entry(row, p++);
        if (P.conKind[con] == 4) entry(row, p++);
    }
    // Relaxation k can sit in row k because the equalities are the leading rows and relaxedEqs is
    // either 0 or all of mEq.
    for (int32_t k = 0; k < L.relaxedEqs; ++k) entry(k, L.relaxVarStart() + k);
    // Reformulated L2-norm constraints: their quadratic rows over the
    // auxiliaries, then each auxiliary in its linking row.
    for (int32_t j = 0; j < L.coneAuxCount; ++j)
        for (int32_t a = 0; a < cones.reformSize[j]; ++a)
            entry(b.rowOfConstraint[cones.reformConstraint[j]], L.coneAuxStart() + cones.reformStart[j] + a);
    for (int32_t e = 0; e < L.coneExtraCount; ++e) entry(L.linkRowStart() + e, L.coneAuxStart() + e);
    for (int32_t k = 0; k < L.nFixed; ++k) entry(L.fixedRowStart() + k, b.fixedVar[k]);
    for (int32_t k = 0; k < L.boundPairs; ++k) entry(L.boundRowStart() + k, b.boundVar[k]);
    // The slack columns come last, one entry for each row that has a slack. buildElimination takes
    // the entries before the last tailLength() ones as the front part, so a new block of
    // structural entries belongs above these loops.
    for (int32_t k = 0; k < L.ineqRows; ++k) entry(L.ineqRowStart() + k, L.ineqSlackStart() + k);
    for (int32_t k = 0; k < L.coneEntries; ++k) entry(L.coneRowStart() + k, L.coneEntryStart() + k);
    for (int32_t k = 0; k < L.boundPairs; ++k) entry(L.boundRowStart() + k, L.boundSlackStart() + k);
    // The entry count was computed beforehand by the layout. A mismatch means a block above and
    // the size formula no longer agree, and no later step could index the arrays correctly, so the
    // call is given up.
    if (at != L.jacNnz) abandonCall(ctx, TX_RC_INTERNAL_ERROR);
}

// Form 3: the inequality rows with few entries and every bound row are folded
// into the primal block through E'E.
void buildElimination(TX_context* ctx, BarrierState& b) {
    const BarrierLayout& L = b.layout;
    IneqElimination& e = b.elim;
    allocExactly(ctx, &e.eliminated, L.mSys);
    allocExactly(ctx, &e.shift, L.mSys);
    allocExactly(ctx, &e.elimPos, L.jacNnz);
    // Only the front part of the Jacobian matters here; the slack entries at the tail are neither
    // counted as row length nor copied into E.
    const int64_t front = L.jacNnz - L.tailLength();
    std::vector<int64_t> rowCount(static_cast<size_t>(L.mSys), 0);
    for (int64_t k = 0; k < front; ++k) ++rowCount[static_cast<size_t>(b.jac.rowIndex[k])];

    // The limit is 1.2 times the average row length, capped at a tenth of the columns, but never
    // below 100.1. With 1000 entries in 10 rows and nSys = 5000 it is min(500, 120) = 120. Rows of
    // up to 100 entries are thus always folded, and long ones are kept because they would fill
    // E'E.
    const double perRow = L.ineqRows > 0 ? 1.2 * static_cast<double>(L.ineqJacCount) / L.ineqRows : 0.0;
    const double limit = std::max(100.1, std::min(0.1 * L.nSys, perRow));
    // Every bound row is folded in and holds exactly one front entry, so rows and entries both
    // start from boundPairs; the short inequality rows are added below.
    e.nElimRows = L.boundPairs;
    e.nElimNnz = L.boundPairs;
    for (int32_t k = 0; k < L.ineqRows; ++k) {
        const int32_t row = L.ineqRowStart() + k;
        if (static_cast<double>(rowCount[static_cast<size_t>(row)]) <= limit) {
            e.eliminated[row] = 1;
            ++e.nElimRows;
            e.nElimNnz += rowCount[static_cast<size_t>(row)];
        }
    }
    for (int32_t k = 0; k < L.boundPairs; ++k) e.eliminated[L.boundRowStart() + k] = 1;
    // shift is a running count that includes the row itself. Flags 0, 1, 1, 0 give shifts 0, 1, 2,
    // 2, and for a kept row i the difference i - shift[i] is its index among the kept rows: row 0
    // stays 0 and row 3 becomes 1.
    int32_t before = 0;
    for (int32_t i = 0; i < L.mSys; ++i) {
        before += e.eliminated[i];
        e.shift[i] = before;
    }

    // E in compressed rows over the eliminated rows, in row order.
    std::vector<int32_t> elimIndex(static_cast<size_t>(L.mSys), -1);
    // Numbers the eliminated rows consecutively in row order; kept rows stay at -1, which the two
    // passes below use to skip their entries.
    int32_t r = 0;
    for (int32_t i = 0; i < L.mSys; ++i)
        if (e.eliminated[i]) elimIndex[static_cast<size_t>(i)] = r++;
    e.elimRows.rows = e.nElimRows;
    e.elimRows.columns = L.nSys;
    allocExactly(ctx, &e.elimRows.rowPtr, int64_t{e.nElimRows} + 1);
    allocExactly(ctx, &e.elimRows.colIndex, e.nElimNnz);
    allocExactly(ctx, &e.elimRows.values, e.nElimNnz);
    // First pass: the length of row q is counted in rowPtr[q + 1], so the prefix sum after it
    // turns lengths into starts. Lengths 2 and 3 become the pointers 0, 2, 5.
    for (int64_t k = 0; k < front; ++k) {
        const int32_t q = elimIndex[static_cast<size_t>(b.jac.rowIndex[k])];
        if (q >= 0) ++e.elimRows.rowPtr[q + 1];
    }
    for (int32_t q = 0; q < e.nElimRows; ++q) e.elimRows.rowPtr[q + 1] += e.elimRows.rowPtr[q];
    std::vector<int64_t> fill(static_cast<size_t>(e.nElimRows), 0);
    std::fill(e.elimPos, e.elimPos + L.jacNnz, int64_t{-1});
    for (int64_t k = 0; k < front; ++k) {
        const int32_t q = elimIndex[static_cast<size_t>(b.jac.rowIndex[k])];
        if (q < 0) continue;
        // Second pass: fill counts the entries already placed in each row, so entries keep their
        // Jacobian order within the row. elimPos records where each went, letting new Jacobian
        // values be carried over without a search; -1 means the entry is not in E.
        const int64_t at = e.elimRows.rowPtr[q] + fill[static_cast<size_t>(q)]++;
        e.elimRows.colIndex[at] = b.jac.colIndex[k];
        e.elimPos[k] = at;
    }
    // E'E is built in two calls: the first only counts its entries, so that the arrays can be
    // sized exactly, and the second writes the pattern. No values are passed, since none exist
    // yet.
    if (sparseATAnnz(ctx, e.nElimRows, L.nSys, e.nElimNnz, e.elimRows.rowPtr, e.elimRows.colIndex, &e.ataNnz) != 0)
        abandonCall(ctx, TX_RC_INTERNAL_ERROR);
    allocExactly(ctx, &e.ataRows, e.ataNnz);
    allocExactly(ctx, &e.ataCols, e.ataNnz);
    allocExactly(ctx, &e.ataValues, e.ataNnz);
    if (sparseATA(ctx, kAtaStructure, e.nElimRows, L.nSys, e.nElimNnz, nullptr, e.elimRows.rowPtr,
                  e.elimRows.colIndex, e.ataRows, e.ataCols, nullptr) != 0)
        abandonCall(ctx, TX_RC_INTERNAL_ERROR);
    // The number of diagonal entries is kept because columns that no eliminated row touches have
    // no diagonal in E'E.
    e.ataDiag = 0;
    for (int64_t k = 0; k < e.ataNnz; ++k) e.ataDiag += e.ataRows[k] == e.ataCols[k] ? 1 : 0;
}

// ---- the state of the iterations ----

void resetIterationState(TX_context* ctx, BarrierState& b, bool fresh) {
    // Sets the per-run state. It reads augThroughKkt and the layout, so both must be settled
    // before, and it must precede buildBoundStructure, which uses the relaxation widths. fresh
    // separates what belongs to one run from what a restart carries on.
    const OptionsBlock& o = ctx->options;
    const int32_t kind = b.barrierRunKind;
    b.itersAtMuAccepted = b.itersAtMuAccounted = 0;
    if (AugSystem* aug = ctx->augSystem) {
        aug->regularizeRound = 0;
        aug->formUpdateRequested = 0;
        // The augmented system needs an analysis only if it is factorised itself, not when dense
        // QR is used or when it is solved through the KKT system.
        aug->analysisNeeded = (ctx->effectiveLinsolver != TX_LINSOLVER_DENSEQR && !b.augThroughKkt) ? 1 : 0;
    }
    if (KKTSystem* kkt = ctx->kktSystem) {
        kkt->regularizeRound = 0;
        kkt->secondRegularizeRound = 0;
        kkt->formUpdateRequested = 0;
    }
    b.watchdogState = 0;
    b.restoredStep = 0;
    b.correctorCount = b.correctorCountLogged = 0;
    b.socTried = b.socTaken = 0;
    b.feasibleMode = 0;
    b.qualityRuleState = ctx->effectiveBarMurule == 7 ? 3 : 1;
    b.slackFloor = 5e-16;
    b.muMin = 3e-16;
    b.refinementTol = 1e-14;
    b.stepOutcome = kOutcomeAccepted;
    // The start point is new: the first iteration evaluates its Hessian.
    b.previousOutcome = kOutcomeAccepted;
    b.stepKind = ctx->effectiveAlgorithm == kAlgorithmDirect ? 2 : 1;
    b.stepLength = 1.0;
    // The option packs two wishes: 1 and 4 ask to stay feasible, 2 to get feasible and 3 for both;
    // other values set neither flag.
    const int32_t feasible = ctx->effectiveBarFeasible;
    b.stayFeasible = feasible == 1 || feasible == 3 || feasible == 4;
    b.getFeasible = feasible == 2 || feasible == 3;
    b.feasibilityPhaseEntered = b.restartRequest && kind == kRunEnterFeasibility;
    b.alternateNormalStep = ctx->effectiveAlgorithm == kAlgorithmCg ? 1 : 0;
    const int32_t relax = b.relaxcons;
    b.eqRelaxation = (relax == 1 || relax == 3) ? equalityRelaxation(ctx) : 0.0;
    // Inequalities are not relaxed when the run must stay feasible, because a widened row would
    // admit points outside the bounds the mode has promised to keep.
    b.ineqRelaxation = ((relax == 2 || relax == 3) && !b.stayFeasible) ? equalityRelaxation(ctx) : 0.0;

    const int32_t n = b.layout.n;
    if (fresh) {
        // A linear program gets a radius of 1e10, so large that it hardly restricts a step.
        // Otherwise the radius grows with the dimension: n = 100 and delta = 1 give 10.
        b.barrierRadius = ctx->problemClass.isLP ? 1e10 : std::sqrt(static_cast<double>(n)) * o.delta;
        b.initialRadius = b.barrierRadius;
    } else if (kind == kRunEnterFeasibility && n > 0) {
        // The feasibility phase adds variables, so the radius is scaled to the larger dimension.
        // Going from n = 100 to nSys = 400 doubles it, which leaves the allowance per variable
        // about the same.
        b.barrierRadius *= std::sqrt(static_cast<double>(b.layout.nSys)) / std::sqrt(static_cast<double>(n));
    }
    if (fresh || kind == kRunEnterFeasibility) {
        const double p = o.initpenalty;
        // Under rule 2 the penalty is a range from penaltyLow up to penaltyHigh = 1; under the
        // other rules low, high and reset value are one number. On entering the feasibility phase
        // the penalty is lifted to at least 1.
        if (ctx->effectiveBarPenaltyrule == 2) {
            if (fresh) {
                b.barrierPenalty = p;
                b.penaltyLow = 1e-6 * p;
            } else {
                b.barrierPenalty = std::max(1.0, b.barrierPenalty);
                b.penaltyLow = std::max(1e-6, b.penaltyLow);
            }
            b.penaltyHigh = 1.0;
            b.penaltyResetValue = b.barrierPenalty;
        } else {
            b.barrierPenalty = fresh ? p : std::max(1.0, b.barrierPenalty);
            b.penaltyLow = b.penaltyHigh = b.penaltyResetValue = b.barrierPenalty;
        }
        b.penaltyNeeded = -1;
    }
    // Leaving the feasibility phase takes up the penalty saved on the way in. The block above is
    // skipped for this kind of run, so nothing overwrites it, and the merit penalty below must be
    // copied only after this.
    if (!fresh && kind == kRunLeaveFeasibility) {
        b.barrierPenalty = b.saved.nu;
        b.penaltyLow = b.saved.nuLow;
    }
    b.meritPenalty = b.barrierPenalty;
    if (fresh) {
        b.restartCount = 0;
        b.refinementCount = 0;
        b.feasibleModeShown = 0;
        b.feasibilityPhase = 0;
    }
    b.stallCount = 0;
    b.muLimitHigh = 1e300;
    b.muLimitLow = 1e-7;
}

void initialMu(TX_context* ctx, BarrierState& b) {
    const BarrierLayout& L = b.layout;
    const OptionsBlock& o = ctx->options;
    // Without slacks or cone entries there is no barrier term: mu is 0, and only the mu used for
    // the step is given a value, the smaller of the two tolerances.
    if (L.slackCount + L.coneEntries > 0) {
        // The saved mu is taken when leaving the feasibility phase, or when entering it after an
        // earlier stay that made iterations. feasPhaseIterations is still the old count here;
        // barrierInit clears it only near its end.
        const bool saved = b.barrierRunKind == kRunLeaveFeasibility ||
                           (b.barrierRunKind == kRunEnterFeasibility && b.feasPhaseIterations > 0);
        double mu = saved && b.savedMu > 0.0 ? b.savedMu : ctx->effectiveBarInitmu;
        if (!(mu > 0.0)) mu = 0.1;
        if (o.bar_maxmu > 0.0) mu = std::min(mu, o.bar_maxmu);
        // The clamp comes after the user's maximum, so a maximum below 3e-16 cannot push mu under
        // that floor.
        mu = std::clamp(mu, 3e-16, 1e16);
        b.mu = b.muPrev = b.muStep = mu;
    } else {
        b.mu = b.muPrev = 0.0;
        b.muStep = std::min(o.opttol, o.feastol);
    }
    b.muLogged = b.mu;
    // mu to the power 0.4 is cached, for example about 0.398 for mu = 0.1. Every place that
    // changes mu has to refresh it, as feasibilityMu does.
    b.muPow04 = std::pow(b.mu, 0.4);
}

// ---- start values ----

// Auxiliaries of reformulated L2-norm constraints: on a fresh start the
// leading one in (1, 2] and the others near 0; on a restart a tenth of their
// linear forms at the point.
void startAuxiliaries(TX_context* ctx, BarrierState& b, bool fresh) {
    const BarrierLayout& L = b.layout;
    double* y = b.x + L.coneAuxStart();
    if (!fresh) {
        // The linear forms are evaluated at b.x, so the model variables must already be copied
        // there. The result is written straight into the auxiliaries' place in x and then scaled.
        reformLinearForms(b, b.x, y);
        for (int32_t e = 0; e < L.coneExtraCount; ++e) y[e] *= 0.1;
        return;
    }
    for (int32_t j = 0; j < L.coneAuxCount; ++j)
        for (int32_t a = 0; a < b.cones.reformSize[j]; ++a) {
            const double u = randomUniform(&ctx->randomSeed);
            // A draw of u = 0.75 gives 1.25 for the leading auxiliary and 5e-7 for another one.
            // The leading value thus dominates the rest and the vector starts away from the tip of
            // the cone. Each draw advances the seed, so the loop order affects reproducibility.
            y[b.cones.reformStart[j] + a] = a == 0 ? 2.0 - u : (u - 0.5) * 2e-6;
        }
}

void startSlacks(TX_context* ctx, BarrierState& b, const double* c) {
    const BarrierLayout& L = b.layout;
    // An option that is zero, negative or not a number falls back to 0.1, because the slacks must
    // start strictly positive for their logarithms to exist.
    double push = ctx->effectiveBarSlackboundpush;
    if (!(push > 0.0)) push = 0.1;
    for (int32_t k = 0; k < L.ineqRows; ++k) {
        const int32_t row = L.ineqRowStart() + k;
        const double v = modelRowValue(b, b.constraintOfRow[row], b.x, c);
        // The slack is the distance to the row's one finite bound, but at least push. With a lower
        // bound of 2 and push 0.1, a value of 5 gives slack 3 and a value of 2.05 gives 0.1; the
        // gap then shows up as a residual of the row. With no finite bound the slack is push.
        double s = push;
        if (finiteBound(ctx, b.rowLo[row]))
            s = std::max(push, v - b.rowLo[row]);
        else if (finiteBound(ctx, b.rowUp[row]))
            s = std::max(push, b.rowUp[row] - v);
        b.x[L.ineqSlackStart() + k] = s;
    }
    if (L.coneCount > 0) {
        // The cone vectors at the start point, pushed strictly inside.
        double* s = b.x + L.coneEntryStart();
        coneLinearPart(ctx, b.x, s);
        for (int32_t e = 0; e < L.coneEntries; ++e) s[e] += b.cones.coneConstant[e];
        // The margin is at least the current mu, so initialMu must have run before the slacks are
        // set.
        SOConeShiftByMargin(ctx, s, std::max(b.mu, push));
    }
    // Covers the penalty, relaxation and auxiliary variables too, so all of them need their start
    // values first. For an upper bound the sign turns: x = 3 with bound 5 gives d = -2 and slack
    // 2. A point on or beyond its bound gets push.
    for (int32_t k = 0; k < L.boundPairs; ++k) {
        const double d = b.x[b.boundVar[k]] - b.boundValue[k];
        b.x[L.boundSlackStart() + k] = std::max(push, b.boundSide[k] == kSideLower ? d : -d);
    }
}

// The start point must be one the functions are defined at.
// Checked in the host's space, where the names are.
bool startPointDefined(TX_context* ctx) {
    bool defined = true;
    // An undefined objective does not end the check, so the user learns of a bad constraint in the
    // same run.
    if (!std::isfinite(ctx->objValue)) {
        printMessage(ctx, "ERROR: Objective function undefined at the initial point.\n");
        printMessage(ctx, "       Please choose an initial point where the objective is defined.\n");
        defined = false;
    }
    // Only the first undefined constraint is reported, by name if it has one and by index
    // otherwise; the loop then stops, to avoid a long list from one bad point.
    for (int32_t i = 0; i < ctx->app_m; ++i) {
        if (std::isfinite(ctx->app_c[i])) continue;
        if (const char* name = barrierConName(ctx, i))
            printMessage(ctx, "\nERROR: Constraint %s is undefined at the initial point.\n", name);
        else
            printMessage(ctx, "\nERROR: Constraint c[%d] is undefined at the initial point.\n", i);
        printMessage(ctx, "       Please choose an initial point where all functions are defined.\n");
        defined = false;
        break;
    }
    return defined;
}

void allocateIterateArrays(TX_context* ctx, BarrierState& b, const BarrierProblem& P) {
    const BarrierLayout& L = b.layout;
    // The normal and tangential steps' vectors (dn, dt, hDn, gBarHDn) come
    // with the first trust-region step: a run of direct steps never reads them.
    for (double** a : {&b.x, &b.xTrial, &b.dx, &b.gBar, &b.hDx}) allocExactly(ctx, a, L.primalLength);
    // These arrays have one entry per system row, whereas those above cover the whole primal
    // vector including slacks. The three arrays after them have one entry per slack.
    for (double** a : {&b.lambda, &b.lambdaTrial, &b.dlambda, &b.residual, &b.trialResidual, &b.conMinusBound,
                       &b.jacRowSquaredNorms, &b.residualSquares})
        allocExactly(ctx, a, L.mSys);
    for (double** a : {&b.slackWeight, &b.slackWeightInv, &b.slackStepRatio})
        allocExactly(ctx, a, L.slackCount);
    std::fill(b.slackStepRatio, b.slackStepRatio + L.slackCount, 1.0);
    allocExactly(ctx, &b.cCurrent, L.m);
    allocExactly(ctx, &b.userLambda, int64_t{L.m} + L.n);
    allocExactly(ctx, &b.testLambda, int64_t{L.m} + L.n);
    if (ctx->qnActive) allocExactly(ctx, &b.qnStep, L.nSys);
    allocExactly(ctx, &b.honourBounds, L.n);
    if (P.numPairs > 0) {
        allocExactly(ctx, &b.compGradTerms, L.n);
        allocExactly(ctx, &b.compGradPlain, L.primalLength);
    }
    // Dense QR storage is set up only if that solver is chosen and the system has rows to
    // factorise.
    if (ctx->effectiveLinsolver == TX_LINSOLVER_DENSEQR && L.mSys > 0)
        denseQRStoreAllocate(ctx, &b.qr, L.primalLength, L.mSys);
}

// Penalty weights of penalised constraints and complementarity pairs.
void startPenaltyWeights(TX_context* ctx, BarrierState& b, const BarrierProblem& P) {
    const OptionsBlock& o = ctx->options;
    // The base weight is 1 when the switching checks are on and 10 otherwise. It is what remains
    // if there are neither pairs nor penalised constraints to scale for.
    double pi = b.switchChecksOn ? 1.0 : 10.0;
    b.objWeight = 1.0;
    b.objWeightOn = 0;
    double rho = b.compPenalty.rho;  // a restart keeps it
    // At the first start a positive bar_initpi_mpec fixes the complementarity weight. The early
    // return then keeps the base penalty weight and an objective weight of 1, without looking at
    // the gradient.
    if (b.barrierRunKind == kRunStart) {
        if (o.bar_initpi_mpec > 0.0) {
            initCompPenaltyState(&b.compPenalty, o.bar_initpi_mpec);
            b.penaltyWeight = pi;
            return;
        }
        rho = 10.0;
    }
    if (b.compPairCount > 0 || b.penalizedCount > 0) {
        double maxGrad = 0.0;
        for (int32_t j = 0; j < P.n; ++j) maxGrad = std::max(maxGrad, std::fabs(P.objGrad[j]));
        // The weight is set against the objective's pull: a largest gradient entry of 40 with base
        // 10 gives t = max(10, 200) = 200. The cap of 1e10 also holds for huge gradients.
        double t = std::min(1e10, std::max(pi, 5.0 * maxGrad));
        if (b.switchChecksOn && b.barrierRunKind == kRunEnterFeasibility) {
            // On entering the feasibility phase the gradient no longer matters: the weight is the
            // switch weight and the objective almost vanishes. With the proximal objective t
            // becomes 1000, which the test below may turn into a smaller objective weight instead.
            t = b.switchWeight[0];
            b.objWeight = b.feasibilityPhase ? kUnitRoundoff : 1e-8;
            if (b.feasibilityPhase && o.bar_switchobj != 0) t = 1000.0;
        }
        // Without pairs the penalty is not raised above the switch weight; the objective is scaled
        // down instead, which keeps their ratio. With t = 200 and a switch weight of 1, the
        // penalty stays 1 and the objective weight becomes 0.005.
        if (b.compPairCount == 0 && t > b.switchWeight[0]) {
            pi = b.switchWeight[0];
            b.objWeight = std::max(kUnitRoundoff, b.switchWeight[0] / t);
        } else {
            pi = t;
        }
    }
    // The complementarity weight is never below the general one; on a restart the larger old value
    // wins.
    rho = std::max(rho, pi);
    b.penaltyWeight = pi;
    b.objWeightOn = b.objWeight != 1.0 ? 1 : 0;
    // A restart whose weight is unchanged leaves the complementarity penalty state as it stands; a
    // first start or a new weight sets it up again.
    if (b.barrierRunKind == kRunStart || b.compPenalty.rho != rho) initCompPenaltyState(&b.compPenalty, rho);
}

// Entering the feasibility phase: each penalised constraint's penalty
// variables take up its violation, so that its row holds with a slack of at
// least 1e-8; an equality splits d = c - b into two positive parts around the
// saved mu.
void penaltiesFromConstraints(TX_context* ctx, BarrierState& b, const BarrierProblem& P) {
    // Must follow startSlacks, whose values for these rows and bounds it overwrites. p and pb
    // advance together, two for an equality and one for an inequality, matching the column order
    // of buildJacobianStructure and the bound order of buildBoundStructure.
    const BarrierLayout& L = b.layout;
    const double r = b.savedMu > 0.0 ? b.savedMu : b.mu;
    int32_t p = L.penaltyVarStart();
    int32_t pb = L.penaltyBoundStart();
    for (int32_t k = 0; k < b.penalizedCount; ++k) {
        const int32_t con = b.penalizedCon[k];
        const int32_t row = b.rowOfConstraint[con];
        const double c = P.c[con];
        if (P.conKind[con] == 4) {
            const double d = c - b.rowLo[row];
            // With d = 3 and r = 4 the root is 5 and the two parts are 6 and 3. Their difference
            // is d, so the row balances, and both are positive for any sign of d. The floor of
            // 5e-16 guards against cancellation when r is tiny.
            const double root = std::sqrt(d * d + r * r);
            b.x[p] = std::max(5e-16, 0.5 * (r + d) + 0.5 * root);
            b.x[p + 1] = std::max(5e-16, 0.5 * (r - d) + 0.5 * root);
            // The lower bound of a penalty variable is 0, so its bound slack equals the variable
            // and that bound row starts with no residual.
            b.x[L.boundSlackStart() + pb] = b.x[p];
            b.x[L.boundSlackStart() + pb + 1] = b.x[p + 1];
            p += 2;
            pb += 2;
            continue;
        }
        // The row's slack: c + p - lower, or upper - c + p.
        const bool upper = !finiteBound(ctx, b.rowLo[row]);
        const double d = upper ? b.rowUp[row] - c : c - b.rowLo[row];
        double pen = std::max(5e-16, b.x[p]);
        double slack = d + pen;
        // For d = -2 and pen = 0.1 the slack would be -1.9; it is set to 1e-8 and pen to 2 + 1e-8,
        // which closes the row again. A slack between 0 and 1e-8 instead lifts both by 1e-8. The
        // relation slack = d + pen holds in each case.
        if (slack < 1e-8) {
            if (slack >= 0.0) {
                slack += 1e-8;
                pen += 1e-8;
            } else {
                slack = 1e-8;
                pen = slack - d;
            }
        }
        b.x[p] = std::max(5e-16, pen);
        b.x[L.ineqSlackStart() + (row - L.ineqRowStart())] = std::max(5e-16, slack);
        b.x[L.boundSlackStart() + pb] = b.x[p];
        ++p;
        ++pb;
    }
}

// The proximal term of bar_switchobj around the point the switch left (the
// start point when none was saved).
void startProximalTerm(TX_context* ctx, BarrierState& b, const BarrierProblem& P) {
    const int32_t n = b.layout.n;
    // The saved point is used only if its length matches the present number of variables;
    // otherwise the current point takes its place.
    const double* ref = b.saved.x && b.saved.n == n ? b.saved.x : P.x;
    allocExactly(ctx, &b.proximalRef, n);
    allocExactly(ctx, &b.proximalD, n);
    for (int32_t j = 0; j < n; ++j) {
        b.proximalRef[j] = ref[j];
        // The weights make the term relative for large values: a reference of 10 gets 0.01, while
        // any reference of size up to 1 gets 1, which also avoids a division by zero.
        b.proximalD[j] = 1.0 / std::max(1.0, ref[j] * ref[j]);
    }
}

// mu for the feasibility phase: at least the saved mu and the largest
// residual, and otherwise scaled to the errors the last run left.
void feasibilityMu(TX_context* ctx, BarrierState& b) {
    // Needs residuals that formfcValues has already filled at the start point. Since mu enters the
    // barrier value, the caller has to evaluate once more after this.
    const BarrierLayout& L = b.layout;
    double q = 0.0;
    for (int32_t i = 0; i < L.mSys; ++i) q = std::max(q, std::fabs(b.residual[i]));
    const double base = std::max(b.savedMu, q);
    double mu = 0.0;
    const bool qn = ctx->qnActive != 0;
    // In these cases mu is simply the larger of the saved mu and the largest residual. The other
    // branch also weighs the dual error the last run left.
    if (ctx->effectiveBarMurule == 1 || (b.monotoneMode && !b.feasibilityPhase) || b.finalMuReductions > 1 ||
        (b.compPairCount > 0 && qn)) {
        mu = std::max(base, 3e-16);
    } else {
        const double r = b.barrierDualInf;
        const double M = std::max(r, q);
        const double So = std::max(1.0, b.optScale), Sf = std::max(1.0, b.startFeasError);
        // h caps the part that comes from the errors. With q = 0, no saved mu, scales of 1 and a
        // dual error of 1e-3, h is 1e-9, the scaled error is 1e-5, and mu becomes 1e-9. If the
        // residuals are larger, base decides.
        double h = 1e-8;
        if (b.refinementCount > 0 || b.nearOptimal)
            h = std::min(1e-8, 1e-10 * M);
        else if (M <= 0.01 && 1e-6 * M <= 1e-8)
            h = 1e-6 * M;
        mu = std::max(base, std::max(3e-16, std::min(h, 0.01 * std::max(r / So, q / Sf))));
    }
    if (ctx->options.bar_maxmu > 0.0) mu = std::min(mu, ctx->options.bar_maxmu);
    mu = std::clamp(mu, 3e-16, 1e16);
    // Every copy of mu is replaced, so no step or log line of the new phase sees the value
    // initialMu chose.
    b.mu = b.muPrev = b.muStep = b.muLogged = mu;
    b.muPow04 = std::pow(mu, 0.4);
}

// The reason goes into returnCode, while the caller gets -1. Debug files are closed only on a
// fresh start, the one case in which barrierInit opened them; freshStart must therefore be set
// before the first use.
int failStart(TX_context* ctx, BarrierState& b, int code) {
    ctx->work.returnCode = code;
    ctx->work.statusWord = kStatusFinished;
    if (b.freshStart) closeBarrierDebugFiles(ctx);
    return -1;
}

}  // namespace

// ---------------------------------------------------------------- choices

int32_t chooseSystemForm(const SystemFormFacts& f) {
    // A pure function of the facts, which lets barrierInit ask again with changed facts. Form 2
    // needs bound pairs and form 3 inequality rows, and reformulated cones always lead to form 1.
    const int32_t R = f.boundPairs;
    auto fallback = [&] { return f.reformulatedCones ? 1 : (R > 10000 ? 2 : 1); };
    // Decides whether a request for form 3 can be met. Extra variables, fixed variables, cones,
    // L-BFGS, complementarity and certain solvers rule it out; the fallback is then form 2 for
    // more than 10000 bound pairs and form 1 otherwise.
    auto form3Check = [&]() -> int32_t {
        if (f.penaltyVars > 0 || f.relaxedEqs > 0 || f.fixedVars > 0 || f.cones > 0) return fallback();
        if (f.reformulatedCones) return 1;
        if (f.lbfgs || f.complementarity || f.linsolver == kSolverMa97 || f.linsolver == kSolverMa86 ||
            f.hostRoutine)
            return fallback();
        return 3;
    };
    // -1 leaves the choice to the model: form 2 only for the direct algorithm with bound pairs and
    // one of the listed traits. A request for 3 without inequality rows has nothing but bounds to
    // fold and becomes form 2.
    switch (f.barLinsys) {
        case -1:
            if (f.boundConstrainedOnly || f.complementarity || R >= 10000 || f.feasibilityWithExactHessian)
                return (f.directAlgorithm && !f.reformulatedCones && R > 0) ? 2 : 1;
            return 1;
        case 2: return f.reformulatedCones ? 1 : (R > 0 ? 2 : 1);
        case 3:
            if (f.ineqRows > 0) return form3Check();
            return (!f.reformulatedCones && R > 0) ? 2 : 1;
        default: return 1;
    }
}

// ---------------------------------------------------------------- barrierInit

int barrierInit(TX_context* ctx) {
    // Returns 0 when the run may iterate; otherwise statusWord is already set to finished. The
    // steps depend on each other: cones before counts, counts before sizes, sizes before
    // structure, structure before start values, and start values before residuals and derivatives.
    const OptionsBlock& o = ctx->options;
    ctx->work.statusWord = kStatusRunning;
    BarrierState& b = *ensureBarrierState(ctx);
    const bool fresh = !ctx->restartRequest;
    // Read once: a run that ends before its bookkeeping must not leave the
    // driver a request that would start it again.
    ctx->restartRequest = 0;
    // The arrays are released before the state may be overwritten by a default one below; the
    // assignment alone would lose the pointers to them.
    freeBarrierArrays(&b);
    // Every run, restarts too, starts the flexible penalty's stall values
    // and the debug row's correction norm again.
    b.socNorm = 0.0;
    b.flexStallCount = 0;
    b.flexStallSum = 0.0;
    // A fresh start keeps nothing of an earlier solve; a restart keeps the
    // counters and saved values its decision relies on.
    if (fresh) {
        freeBarrierSaved(ctx);
        b = BarrierState{};
        b.saved.warmStartSaved = -1;
        b.relaxcons = o.bar_relaxcons;
    }
    b.restartRequest = fresh ? 0 : 1;
    b.barrierRunKind = ctx->restartKind > 0 ? ctx->restartKind : kRunStart;
    // A restart begins a new run from its own iteration 0 (its start point is
    // new or changed); the solve's count and its limit go on over all runs.
    // The switches into and out of the feasibility phase continue the run.
    if (!fresh && b.barrierRunKind != kRunEnterFeasibility && b.barrierRunKind != kRunLeaveFeasibility) {
        b.earlierRunIterations += b.iterationCount;
        b.iterationCount = 0;
    }
    b.freshStart = fresh ? 1 : 0;
    b.hasRun = 1;
    b.lbfgsTheta = 1.0;

    if (fresh) {
        b.restartFlag = 0;
        if (!openBarrierDebugFiles(ctx)) {
            // The files opened before the failure are closed with the set.
            closeBarrierDebugFiles(ctx);
            ctx->work.statusWord = kStatusFinished;
            return -1;
        }
    }

    BarrierProblem P = barrierProblem(ctx);

    // Cones: identified on a fresh start of the direct algorithm with the exact
    // Hessian (and then reformulated under bar_conic_enable 0), else any
    // L2-norm constraints are reformulated as quadratic ones. Both mark the
    // constraints they take over, which the counts below read.
    resetSOConeData(ctx);
    b.cones.identifiedConeCount = 0;
    if (fresh) ctx->numConesFound = 0;
    int rc = 0;
    if (fresh && ctx->effectiveAlgorithm == kAlgorithmDirect && ctx->effectiveHessopt == TX_HESSOPT_EXACT)
        rc = identifySOCones(ctx);
    else if (ctx->problemClass.numL2Structures > 0)
        rc = coneToQuad(ctx);
    // These two codes describe the user's constraint data, so they are handed back as the return
    // value themselves instead of the general -1.
    if (rc == TX_RC_BAD_CON_DATA || rc == TX_RC_INFEAS_CON_BOUNDS) {
        ctx->work.returnCode = rc;
        ctx->work.statusWord = kStatusFinished;
        return rc;
    }
    // No cone kernel may run on a description that does not hold together.
    if (checkSOConeData(ctx, P.n, P.m, P.conKind) != 0) {
        printMessage(ctx, "ERROR: The second-order cone data are inconsistent.\n");
        return failStart(ctx, b, TX_RC_INTERNAL_ERROR);
    }
    // The counts fill the layout from which all later sizes follow. They must come after the cones
    // are identified, because a constraint taken over by a cone is counted differently.
    if (!countModel(b, P)) {
        // Presolve splits two-sided constraints; the barrier never meets one.
        printMessage(ctx, "ERROR: A two-sided constraint reached the interior-point method unsplit.\n");
        return failStart(ctx, b, TX_RC_INTERNAL_ERROR);
    }
    if (b.layout.coneCount > 0) countConeBlockNonzeros(ctx);

    // Linear solvers of both systems; the switching parameters.
    ensureLinearSystems(ctx);
    AugSystem& aug = *ctx->augSystem;
    KKTSystem& kkt = *ctx->kktSystem;
    chooseLinearSolverCodes(ctx, P.n, P.m, &aug.code, &kkt.code);
    const bool direct = ctx->effectiveAlgorithm == kAlgorithmDirect;
    const bool convex = ctx->problemClass.convexity == 1;
    // Switching checks start with weights of 1. A convex or linearly constrained problem under the
    // direct algorithm gets a threshold of 3 before a switch, other problems 2 under rule 2 and
    // only 1 under rule 3.
    if (ctx->effectiveBarSwitchrule == 2 || ctx->effectiveBarSwitchrule == 3) {
        b.switchChecksOn = 1;
        b.switchWeight[0] = b.switchWeight[1] = 1.0;
        if ((convex || ctx->problemClass.linearlyConstrained) && direct)
            b.switchStallThreshold = 3;
        else
            b.switchStallThreshold = ctx->effectiveBarSwitchrule == 2 ? 2 : 1;
    } else {
        b.switchChecksOn = 0;
        // Even with the checks off the first weight is read, as the cap in startPenaltyWeights: a
        // largest gradient entry of 4e5 gives t = 2e6, so the penalty stays at 1e6 and the
        // objective weight becomes 0.5.
        b.switchWeight[0] = 1e6;
        b.switchWeight[1] = 1000.0;
        b.switchStallThreshold = 1000000;
    }

    // Penalised constraints and relaxed equalities.
    BarrierLayout& L = b.layout;
    b.penalizedCount = 0;
    // The counts are cleared here because selectPenalizedConstraints is called only for some
    // options, and the sizes below read them in any case.
    L.penaltyVars = L.penalizedOneSided = L.penalizedEqs = 0;
    const int32_t penaltycons = ctx->effectiveBarPenaltycons;
    if (interiorPoint(ctx) && (penaltycons == 2 || penaltycons == 3)) selectPenalizedConstraints(ctx);
    // Relaxation is all or nothing: each equality gets a variable or none does, which is what lets
    // the Jacobian place relaxation k in row k.
    L.relaxedEqs = interiorPoint(ctx) && (b.relaxcons == 1 || b.relaxcons == 3) ? L.mEq : 0;
    // From here on the layout's offsets are valid. No count that feeds them, such as penalty
    // variables, relaxations or cones, may change afterwards.
    if (computeBarrierSizes(&L) != 0) reportOutOfMemory(ctx);

    // System forms and the AUG-through-KKT choice.
    const bool host = aug.code == kSolverHostRoutine || kkt.code == kSolverHostRoutine;
    const bool lbfgs = ctx->effectiveHessopt == TX_HESSOPT_LBFGS;
    const bool comp = P.numPairs > 0;
    SystemFormFacts facts{};
    facts.barLinsys = ctx->effectiveBarLinsys;
    facts.boundPairs = L.boundPairs;
    facts.ineqRows = L.ineqRows;
    facts.boundConstrainedOnly = P.m == 0 && L.nBounds > 0;
    facts.complementarity = comp;
    facts.directAlgorithm = direct;
    facts.reformulatedCones = L.coneAuxCount > 0;
    facts.feasibilityWithExactHessian =
        !fresh && b.barrierRunKind == kRunEnterFeasibility && ctx->effectiveHessopt == TX_HESSOPT_EXACT;
    facts.penaltyVars = L.penaltyVars;
    facts.relaxedEqs = L.relaxedEqs;
    facts.fixedVars = L.nFixed;
    facts.cones = L.coneCount;
    facts.lbfgs = lbfgs;
    facts.linsolver = ctx->effectiveLinsolver;
    facts.hostRoutine = host;
    int32_t form = chooseSystemForm(facts);
    int32_t forms[2] = {form, form};
    // Leaving the feasibility phase returns to the forms used before it, unless form 3 is
    // requested, in which case the fresh choice stands.
    if (!fresh && b.barrierRunKind == kRunLeaveFeasibility && b.savedSystemForm[0] > 0) {
        if (facts.barLinsys == 3) {
            // the ineqs rule as chosen above
        } else if (b.savedSystemForm[0] == 3 || b.savedSystemForm[1] == 3) {
            // A saved form 3 is not taken on trust: the rule is asked again, with at least one
            // inequality row pretended so that it reaches the check of form 3. Only the system
            // that had form 3 takes the answer; the other keeps its saved form.
            facts.barLinsys = 3;
            facts.ineqRows = std::max(facts.ineqRows, 1);
            const int32_t checked = chooseSystemForm(facts);
            forms[0] = b.savedSystemForm[0] == 3 ? checked : b.savedSystemForm[0];
            forms[1] = b.savedSystemForm[1] == 3 ? checked : b.savedSystemForm[1];
        } else {
            forms[0] = b.savedSystemForm[0];
            forms[1] = b.savedSystemForm[1];
        }
    }
    aug.form = b.systemForm[0] = forms[0];
    kkt.form = b.systemForm[1] = forms[1];
    ctx->effectiveBarLinsys = forms[0];
    const int32_t storage = o.bar_linsys_storage;
    // Low storage is used when requested, or under the automatic setting for convex models,
    // enabled cones or a host solver routine.
    const bool lowMemory =
        storage == 1 || (storage == -1 && (convex || (L.coneCount > 0 && o.bar_conic_enable == 1) || host));
    // Solving the augmented system through the KKT one saves a second matrix, but only the direct
    // algorithm without pairs, L-BFGS, dense QR or form 3 permits it. resetIterationState and the
    // setup calls below read this flag.
    b.augThroughKkt = lowMemory && direct && !comp && !lbfgs && ctx->effectiveLinsolver != TX_LINSOLVER_DENSEQR &&
                      forms[0] != kFormIneqs;
    aug.solvedThroughKkt = b.augThroughKkt;
    kkt.kktHoldsAug = 0;
    b.problemIsLpOrQp = ctx->problemClass.isLP || ctx->problemClass.isQP;
    // One value is enough under rule 1. Otherwise there is room for every iteration and ten more,
    // so a limit of 200 gives 210, and never more than 100000.
    b.muHistoryLength = ctx->effectiveBarMurule == 1 ? 1 : std::min(ctx->effectiveMaxit + 10, 100000);
    b.unconstrained = ctx->problemClass.unconstrained;
    b.proximalOn = o.bar_switchobj != 0 && ctx->objectiveType != -1 ? 1 : 0;

    // Structure and work arrays.
    allocateIterateArrays(ctx, b, P);
    // The order of these calls matters: the Hessian step sets the pair count that
    // startPenaltyWeights reads, resetIterationState sets the relaxation widths that the bounds
    // use, and the bound tables feed both the drift candidates and the Jacobian.
    buildHessianPattern(ctx, b, P);
    startPenaltyWeights(ctx, b, P);
    resetIterationState(ctx, b, fresh);
    buildBoundStructure(ctx, b, P);
    findDriftCandidates(ctx, b, P);
    b.rayRun = 0;
    if (ctx->problemClass.isLP) allocExactly(ctx, &b.rayStep, b.layout.n);
    b.tau = 0.995;
    initialMu(ctx, b);
    buildJacobianStructure(ctx, b, P);
    // One system in form 3 is enough to need E'E. The Jacobian pattern must be complete, since E
    // is cut out of it.
    if (forms[0] == kFormIneqs || forms[1] == kFormIneqs) buildElimination(ctx, b);
    if (ctx->effectiveLinsolver != TX_LINSOLVER_DENSEQR) {
        // The augmented matrix is sized and then set up only if it is solved on its own. The KKT
        // matrix belongs to the direct algorithm and is built after the elimination data.
        if (!b.augThroughKkt) {
            sizeaug(ctx);
            setupaug(ctx);
        }
        if (direct && kktMatrixExists(ctx)) {
            barrierKKTsize(ctx);
            barrierKKTsetup(ctx);
            // A new pattern: the first factorisation analyses it.
            kkt.analysisNeeded = 1;
        }
    }
    if (lbfgs) prepareLbfgsCorrection(ctx, direct, L.n, L.primalLength + L.mSys);

    // Start point, multipliers and constraint values.
    std::copy(P.x, P.x + P.n, b.x);
    if (P.lambda) std::copy(P.lambda, P.lambda + P.m + P.n, b.userLambda);
    std::copy(P.c, P.c + P.m, b.cCurrent);
    b.objValue = *P.objValue;
    if (ctx->preVarHonorBnds) std::copy(ctx->preVarHonorBnds, ctx->preVarHonorBnds + P.n, b.honourBounds);
    // The quasi-Newton approximations leave the linear variables out.
    freeArray(&ctx->linearVarMask);
    // The mask exists only if there is a linear variable to leave out; without it the pointer
    // stays null after the free above. The presolved flags are preferred to a query for each
    // variable.
    if (ctx->qnActive && (P.linearVar || anyLinearVar(ctx))) {
        allocExactly(ctx, &ctx->linearVarMask, L.n);
        for (int32_t j = 0; j < L.n; ++j) ctx->linearVarMask[j] = P.linearVar ? P.linearVar[j] : isLinearVar(ctx, j);
    }
    // This is a borrowed pointer, which may be null, and every use tests it. The bound flags above
    // are copied instead, because the feasible mode below overwrites them.
    b.conHonour = ctx->preConHonorBnds;
    if (!startPointDefined(ctx)) {
        ctx->startEvalState = 0;
        return failStart(ctx, b, TX_RC_EVAL_ERROR);
    }

    // Start values: penalty variables 0.1, relaxations 0, slacks pushed
    // inside; entering the feasibility phase, the penalty variables absorb
    // the violation of the point the switch left.
    for (int32_t j = L.penaltyVarStart(); j < L.relaxVarStart(); ++j) b.x[j] = 0.1;
    // The auxiliary and penalty variables get their values before startSlacks, which computes
    // bound slacks from them and row values from x.
    for (int32_t j = L.relaxVarStart(); j < L.coneAuxStart(); ++j) b.x[j] = 0.0;
    if (L.coneExtraCount > 0) startAuxiliaries(ctx, b, fresh);
    b.socRule = o.soc;
    if (L.coneCount > 0) initSOConeConsStuff(ctx);
    startSlacks(ctx, b, P.c);
    // Runs after startSlacks on purpose: the slacks of penalised rows and of penalty bounds are
    // replaced by values that fit the penalty variables.
    if (!fresh && b.barrierRunKind == kRunEnterFeasibility) penaltiesFromConstraints(ctx, b, P);
    // A restart inside the feasibility phase keeps its proximal term too.
    const bool feasibilityRun = b.barrierRunKind == kRunEnterFeasibility || b.barrierRunKind == kRunFeasibility;
    if (!fresh && feasibilityRun && o.bar_switchobj != 0) startProximalTerm(ctx, b, P);

    if (fresh) {
        // The host's measure, as every later termination test takes it: the
        // presolved arrays are neither in its order nor of its sizes.
        b.feasError = computeFeasError(ctx, ctx->app_x, ctx->app_c, nullptr, nullptr, nullptr);
        b.startFeasError = b.refFeasError[0] = b.refFeasError[1] = b.feasError;
        if (o.outlev >= 2) printIterHeader(ctx, o.outlev, 0, b.objValue, b.feasError);
        if (o.debug == 1 && ctx->timers) stopTimer(ctx->timers, kTimerAlgorithmSetup);
    }

    // Feasible mode at the start.
    bool someConHonoured = false;
    if (b.conHonour)
        for (int32_t i = 0; i < P.m && !someConHonoured; ++i) someConHonoured = b.conHonour[i] == 1;
    b.someConHonoured = someConHonoured ? 1 : 0;
    FeasibilityTestResult t{0, 0, 0};
    // Variables are tested with margin 0 and constraints with the option's tolerance. feasibleMode
    // is still 0 here, so only constraints that are themselves honoured can clear
    // honouredConsInside. If the test is skipped, the zeros in t keep the mode off.
    if (b.stayFeasible || someConHonoured) t = barrierFeasibilityTest(ctx, b.x, P.c, 0.0, o.bar_feasmodetol, 0);
    formfcValues(ctx, b.mu, b.x, b.objValue, P.c, &b.objPart, &b.barrierValue, b.residual, b.conMinusBound,
                 &b.rowsAtBound);
    // The first evaluation supplies the residuals from which feasibilityMu derives mu; the second
    // brings the barrier value into line with that new mu.
    if (!fresh && b.barrierRunKind == kRunEnterFeasibility) {
        feasibilityMu(ctx, b);
        formfcValues(ctx, b.mu, b.x, b.objValue, P.c, &b.objPart, &b.barrierValue, b.residual, b.conMinusBound,
                     &b.rowsAtBound);
    }
    b.compValue = b.trialCompValue;
    b.residualSquareSum = 0.0;
    for (int32_t i = 0; i < L.mSys; ++i) {
        b.residualSquares[i] = b.residual[i] * b.residual[i];
        b.residualSquareSum += b.residualSquares[i];
    }
    // A run that must stay feasible starts the mode only with everything inside. Otherwise
    // honoured constraints alone are enough, provided all of them hold.
    const bool startMode =
        (b.stayFeasible && t.allInside) || (!b.stayFeasible && someConHonoured && t.honouredConsInside);
    if (startMode) {
        b.feasibleMode = 1;
        if (b.stayFeasible) {
            ctx->effectiveHonorbnds = 1;
            std::fill(b.honourBounds, b.honourBounds + L.n, 1);
        }
        if (!b.feasibleModeShown && o.outlev >= 2) printMessage(ctx, "Starting feasible mode...\n");
        b.feasibleModeShown = 1;
    }
    // In these cases the slacks are reset to suit the point, with all slack weights at 1.
    // resetSlacks receives the barrier value and residuals too, so the norms below are taken only
    // afterwards.
    if (startMode || ctx->effectiveHonorbnds == 1 || b.penalizedCount > 0 || comp) {
        b.alternateNormalStep = 0;
        std::fill(b.slackWeight, b.slackWeight + L.slackCount, 1.0);
        resetSlacks(ctx, b.mu, b.x, &b.barrierValue, b.residual, 0);
    }

    double maxRes = 0.0;
    for (int32_t i = 0; i < L.mSys; ++i) maxRes = std::max(maxRes, std::fabs(b.residual[i]));
    b.maxAbsResidual = maxRes;
    const double resNorm = L.mSys > 0 ? blasDnrm2(ctx, L.mSys, b.residual, 1) : 0.0;
    // Rule 2 raises the reset value with the infeasibility of the start: a residual norm of 5 asks
    // for at least 500, and nothing goes above 1e8.
    if (ctx->effectiveBarPenaltyrule == 2)
        b.penaltyResetValue = std::min(1e8, std::max(b.penaltyResetValue, 100.0 * resNorm));
    if (o.outlev > 1 && o.debug == 1 && fresh) barrierDebugHeader(ctx);

    // First derivatives at the start point (the driver evaluated them).
    rc = barrierStartDerivs(ctx, b.x, b.mu, P.objGrad, P.jac, b.gBar, b.jac.values, &b.multiplierScale);
    ctx->work.returnCode = rc;
    // The code is stored whatever it is, but only a negative one ends the start.
    if (rc < 0) return failStart(ctx, b, rc);
    b.evaluatedDerivs = 1;
    // A quasi-Newton update needs the difference of two gradients, so the derivatives at the start
    // point are kept as the previous ones for the first update.
    if (ctx->qnActive) {
        if (ctx->prevObjGrad) std::copy(P.objGrad, P.objGrad + P.n, ctx->prevObjGrad);
        if (ctx->prevJacValues) std::copy(P.jac, P.jac + P.nnzJ, ctx->prevJacValues);
    }
    // Adds up each row over all its entries, slack columns included: entries 3 and 4 give 25. The
    // values come from barrierStartDerivs, so this cannot move above it.
    for (int64_t k = 0; k < L.jacNnz; ++k) b.jacRowSquaredNorms[b.jac.rowIndex[k]] += b.jac.values[k] * b.jac.values[k];

    // Run kinds: what began becomes what runs.
    b.restartRequest = 0;
    // The kinds for entering and leaving turn into the kinds for running only now, because the
    // choices of penalty, mu, forms and start values above all ask which transition is under way.
    if (b.barrierRunKind == kRunEnterFeasibility) {
        b.barrierRunKind = kRunFeasibility;
        ++b.feasibilitySwitches;
    } else if (b.barrierRunKind == kRunStart || b.barrierRunKind == kRunLeaveFeasibility) {
        b.barrierRunKind = kRunOptimality;
        b.switchStallCount = 0;
    }
    // Cleared only here, since initialMu had to see how many iterations the earlier feasibility
    // phase made.
    b.optPhaseIterations = b.feasPhaseIterations = 0;
    b.switchBackStallCount = 0;
    b.runStartIteration = b.iterationCount;
    if (!fresh) {
        // Nothing of the ended run's last iteration carries over.
        b.converged = b.muUpdateDue = b.remultiplyRequest = b.remultiplyPending = 0;
        b.switchBackRequest = b.bestRestored = b.testLambdaSet = 0;
        b.rejectionsInRow = b.afterRejection = b.normalStepReused = b.restoredStep = 0;
        b.newPointDone = b.shiftTaken = b.directStepInUse = b.directStepRepeat = 0;
        b.precondReady = b.precondDisabled = 0;
        // The stall counts of the termination test judge one run.
        b.xtolCount = b.ftolCount = b.tinyObjCount = b.infeasStallCount = b.failedInfeasTests = 0;
    }
    b.xNorm = L.nSys > 0 ? blasDnrm2(ctx, L.nSys, b.x, 1) : 0.0;
    // Current and previous norm start equal, so the first comparison of the two shows neither
    // progress nor loss.
    b.residualNorm = b.prevResidualNorm = resNorm;
    b.boundViolation =
        sumBoundViolations(ctx, P.m, P.n, P.c, P.conLo, P.conUp, P.x, P.varLo, P.varUp, nullptr, nullptr);
    if (b.switchChecksOn) computeTrueViolation(ctx, b.residual, b.x, nullptr);

    // The convex start's slack shift.
    b.shiftPending = 0;
    // The shift is due at the very first iteration of the solve, or later for a direct run that
    // was restarted with restartFlag set. Under the CG algorithm the radius is opened to 1e20 at
    // that first start.
    if (ctx->effectiveBarInitpt == 1) {
        if (ctx->counters.iterations == 0 && b.iterationCount == 0) {
            b.shiftPending = 1;
            if (ctx->effectiveAlgorithm == kAlgorithmCg) b.barrierRadius = 1e20;
        } else if (direct && b.restartFlag) {
            b.shiftPending = 1;
        }
    }

    // The preconditioner is set up last because it needs the finished system. A positive status is
    // reported as lack of memory and a negative one as an internal error.
    if (o.cg_precond == 1 && interiorPoint(ctx) && !b.feasibilityPhase) {
        const int status = precondSetup(ctx);
        if (status != 0) {
            ctx->work.returnCode = status > 0 ? TX_RC_NO_MEMORY : TX_RC_INTERNAL_ERROR;
            ctx->work.statusWord = kStatusFinished;
            return -1;
        }
    }
    return 0;
}
