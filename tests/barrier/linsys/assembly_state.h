// A synthetic barrier state for the assembly tests, the matrices its systems
// should hold (written from the block formulas, not from the pattern walk), and
// the dense form of an assembled system.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "barrier/barrier_state.h"
#include "linalg/sparse.h"
#include "linsys_fixture.h"

// What the state holds beyond the base problem: five model variables, one
// equality, two inequalities, four finite bounds (x0 lower, x1 both, x3
// upper), an exact Hessian without the diagonal of x2.
struct StateRecipe {
    bool bare = false;     // only the equality row: no slacks at all
    bool cones = false;    // one second-order cone of three rows
    bool lowRank = false;  // its KKT block through two extra rows
    bool l2 = false;       // one L2-norm constraint reformulated with two auxiliaries
    bool fixed = false;    // x4 fixed
    bool elastic = false;  // one penalty variable on the first inequality
    bool elim = false;     // form-3 data: the second inequality and every bound row eliminated
    int32_t hessopt = 1;
};

template <class T>
T* trackedCopy(TX_context* ctx, T** slot, const std::vector<T>& v) {
    freeArray(slot);
    resizeByteArray(ctx, slot, std::max<size_t>(v.size(), 1) * sizeof(T));
    for (size_t k = 0; k < v.size(); ++k) (*slot)[k] = v[k];
    return *slot;
}

// Builds the state into ctx->barrier (replacing one built before).
inline void buildState(TX_context* ctx, const StateRecipe& recipe) {
    BarrierState* b = ensureBarrierState(ctx);
    // The arrays must go before the next line overwrites the struct, since the pointers to them
    // would be lost. The reset also zeroes what is not set below.
    freeBarrierArrays(b);
    *b = BarrierState{};
    BarrierLayout& L = b->layout;
    const int l2 = recipe.l2 ? 1 : 0, cones = recipe.cones ? 1 : 0;
    L.n = 5;
    L.mEq = 1;
    // The cone is counted among the inequalities as one constraint, though it takes three rows of
    // the system. The L2-norm constraint is an ordinary inequality row, the third one.
    L.mIneq = recipe.bare ? 0 : 2 + l2 + cones;
    L.m = L.mEq + L.mIneq;
    L.nBounds = recipe.bare ? 0 : 4;
    L.nFixed = recipe.fixed ? 1 : 0;
    L.coneCount = cones;
    L.coneEntries = 3 * cones;
    L.coneAuxCount = l2;
    // Two auxiliaries for each reformulated constraint, while coneAuxCount counts the constraints
    // themselves and so the sign bounds on their leading auxiliaries.
    L.coneExtraCount = 2 * l2;
    L.penaltyVars = recipe.elastic ? 1 : 0;
    L.penalizedOneSided = L.penaltyVars;
    L.eqJacCount = 3;
    L.ineqJacCount = recipe.bare ? 0 : 5 + 2 * l2;
    L.coneJacCount = 3 * cones;
    // The row and column starts used from here on come from this call. A failed ASSERT returns
    // from buildState at once and leaves the state half built, so a test that goes on must check
    // for a fatal failure.
    ASSERT_EQ(computeBarrierSizes(&L), 0);
    const int32_t p = L.penaltyVarStart(), t = L.coneAuxStart(), u = t + 1;

    std::vector<int32_t> jr, jc;
    std::vector<double> jv;
    // Entries are kept in the order of the calls. The slack entries have to be added last, because
    // expectedMatrix and the elimination data below split the triplets at jacNnz - tailLength().
    auto add = [&](int32_t r, int32_t c, double v) {
        jr.push_back(r);
        jc.push_back(c);
        jv.push_back(v);
    };
    add(0, 0, 1.0);
    add(0, 1, -2.0);
    add(0, 2, 0.5);
    // Three entries in the equality row and five in the two inequality rows, which must agree with
    // eqJacCount and ineqJacCount above.
    if (!recipe.bare) {
        add(1, 1, 1.5);
        add(1, 3, -1.0);
        add(2, 0, 0.7);
        add(2, 2, -0.4);
        add(2, 3, 2.0);
    }
    if (recipe.l2) {
        add(3, t, 2.0);
        add(3, u, -1.2);
    }
    for (int32_t k = 0; k < L.coneEntries; ++k) add(L.coneRowStart() + k, k, 0.3 + 0.2 * k);
    // The link rows tie the auxiliaries to the model variables: x0 - t and x1 - u.
    if (recipe.l2) {
        add(L.linkRowStart(), 0, 1.0);
        add(L.linkRowStart(), t, -1.0);
        add(L.linkRowStart() + 1, 1, 1.0);
        add(L.linkRowStart() + 1, u, -1.0);
    }
    if (recipe.fixed) add(L.fixedRowStart(), 4, 1.0);
    if (recipe.elastic) add(1, p, -1.0);
    // The order of the pairs is a rule: model bounds, then the auxiliary's, then the penalty
    // variable's. The skips lambda in expectedMatrix finds the penalty pairs by position alone.
    std::vector<int32_t> boundVar, boundSide;
    if (!recipe.bare) {
        boundVar = {0, 1, 1, 3};
        boundSide = {kSideLower, kSideLower, kSideUpper, kSideUpper};
    }
    if (recipe.l2) boundVar.push_back(t), boundSide.push_back(kSideLower);
    if (recipe.elastic) boundVar.push_back(p), boundSide.push_back(kSideLower);
    ASSERT_EQ(static_cast<int32_t>(boundVar.size()), L.boundPairs);
    // An upper bound enters with -1, so that in both cases the row grows as the variable moves
    // away from its bound.
    for (int32_t k = 0; k < L.boundPairs; ++k)
        add(L.boundRowStart() + k, boundVar[k], boundSide[k] == kSideLower ? 1.0 : -1.0);
    // The tail: one slack entry per inequality, cone and bound row, in that order. The inequality
    // values are -0.8, -1.1 and so on, the bound values -0.6, -0.85, -1.1, -1.35; they differ
    // within each group, so mixing up two rows of a group changes the matrix.
    for (int32_t i = 0; i < L.ineqRows; ++i) add(L.ineqRowStart() + i, L.ineqSlackStart() + i, -(0.8 + 0.3 * i));
    for (int32_t k = 0; k < L.coneEntries; ++k) add(L.coneRowStart() + k, L.coneEntryStart() + k, -1.0);
    for (int32_t k = 0; k < L.boundPairs; ++k) add(L.boundRowStart() + k, L.boundSlackStart() + k, -(0.6 + 0.25 * k));
    ASSERT_EQ(static_cast<int64_t>(jv.size()), L.jacNnz);
    b->jac.nnz = L.jacNnz;
    trackedCopy(ctx, &b->jac.rowIndex, jr);
    trackedCopy(ctx, &b->jac.colIndex, jc);
    trackedCopy(ctx, &b->jac.values, jv);
    trackedCopy(ctx, &b->boundVar, boundVar);
    trackedCopy(ctx, &b->boundSide, boundSide);

    // Upper triangle, rows ascending (as the merge of form 3 needs), columns
    // descending inside a row so that the rows come out of column order; x2 and
    // the penalty variable lack a diagonal.
    std::vector<int32_t> hr = {0, 0, 0, 1, 1, 3, 3, 4}, hc = {2, 1, 0, 3, 1, 4, 3, 4};
    std::vector<double> hv = {-0.2, 0.3, 2.0, 0.4, 1.5, 0.25, 1.1, 0.9};
    if (recipe.l2) hr.push_back(u), hc.push_back(u), hv.push_back(0.6);
    b->hessNnz = static_cast<int64_t>(hv.size());
    trackedCopy(ctx, &b->hessRows, hr);
    trackedCopy(ctx, &b->hessCols, hc);
    trackedCopy(ctx, &b->hessValues, hv);
    // Every unknown counts as lacking a diagonal until a pair (j, j) clears its flag. With l2 the
    // first auxiliary keeps its flag too, while the second has the entry 0.6.
    std::vector<int32_t> lacks(static_cast<size_t>(L.nSys), 1);
    for (size_t k = 0; k < hr.size(); ++k)
        if (hr[k] == hc[k]) lacks[static_cast<size_t>(hr[k])] = 0;
    trackedCopy(ctx, &b->hessLacksDiag, lacks);

    std::vector<double> x(static_cast<size_t>(L.primalLength)), lambda(static_cast<size_t>(L.mSys));
    // Slacks start at 0.5 and multipliers at 0.3, so all of them are positive and the quotients
    // s/lambda and lambda/s are defined.
    for (int32_t j = 0; j < L.primalLength; ++j) x[j] = j < L.nSys ? 0.1 * (j + 1) : 0.5 + 0.1 * (j - L.nSys);
    for (int32_t i = 0; i < L.mSys; ++i) lambda[i] = 0.3 + 0.05 * i;
    std::vector<double> sw(static_cast<size_t>(L.slackCount)), swi(static_cast<size_t>(L.slackCount));
    // Weights are stored for inequality rows first and then bound rows; cone rows have none, hence
    // the jump in the row number. A slack of 0.5 with multiplier 0.35 gives 0.175 and about 1.43.
    for (int32_t k = 0; k < L.slackCount; ++k) {
        const int32_t row = k < L.ineqRows ? L.ineqRowStart() + k : L.boundRowStart() + k - L.ineqRows;
        const double s = x[L.slackOfRow(row)];
        sw[k] = lambda[row] * s;
        swi[k] = s / lambda[row];
    }
    trackedCopy(ctx, &b->x, x);
    trackedCopy(ctx, &b->lambda, lambda);
    trackedCopy(ctx, &b->slackWeight, sw);
    trackedCopy(ctx, &b->slackWeightInv, swi);
    trackedCopy(ctx, &b->honourBounds, std::vector<int32_t>(static_cast<size_t>(L.n), 0));
    std::vector<int32_t> rowOfConstraint = {0};
    for (int32_t i = 0; i < L.ineqRows; ++i) rowOfConstraint.push_back(L.ineqRowStart() + i);
    // A cone constraint maps to the first of its three rows.
    if (recipe.cones) rowOfConstraint.push_back(L.coneRowStart());
    trackedCopy(ctx, &b->rowOfConstraint, rowOfConstraint);

    if (recipe.cones) {
        trackedCopy(ctx, &b->cones.coneSize, std::vector<int32_t>{3});
        trackedCopy(ctx, &b->cones.coneStart, std::vector<int32_t>{0, 3});
        trackedCopy(ctx, &b->cones.scalingPointDet, std::vector<double>{1.3});
        trackedCopy(ctx, &b->cones.coneScalingPoint, std::vector<double>{0.4, -0.2, 0.1});
        b->cones.coneBlocksExpanded = recipe.lowRank ? 1 : 0;
    }
    if (recipe.l2) {
        trackedCopy(ctx, &b->cones.reformConstraint, std::vector<int32_t>{3});
        trackedCopy(ctx, &b->cones.reformStart, std::vector<int32_t>{0});
        trackedCopy(ctx, &b->cones.reformSize, std::vector<int32_t>{2});
    }

    if (recipe.elim) {
        IneqElimination& e = b->elim;
        // shift[i] counts the eliminated rows up to and including i, so a row that stays moves up
        // by exactly shift[i]. In the base recipe rows 2 to 6 go, shift is 0, 0, 1, 2, 3, 4, 5,
        // and five of the seven rows are eliminated.
        std::vector<int32_t> eliminated(static_cast<size_t>(L.mSys), 0), shift(static_cast<size_t>(L.mSys), 0);
        int32_t before = 0;
        for (int32_t i = 0; i < L.mSys; ++i) {
            eliminated[i] = i == 2 || i >= L.boundRowStart();
            before += eliminated[i];
            shift[i] = before;
        }
        // The eliminated rows in compressed form, 0-based and without their slack entries. elimPos
        // leads from a Jacobian entry to its copy there and is -1 for an entry that was not
        // copied. In the base recipe rowPtr becomes 0, 3, 4, 5, 6, 7.
        std::vector<int64_t> rowPtr = {0}, cols, elimPos(static_cast<size_t>(L.jacNnz), -1);
        std::vector<double> values;
        const int64_t model = L.jacNnz - L.tailLength();
        for (int32_t i = 0; i < L.mSys; ++i) {
            if (!eliminated[i]) continue;
            for (int64_t k = 0; k < model; ++k)
                if (jr[k] == i) {
                    elimPos[k] = static_cast<int64_t>(cols.size());
                    cols.push_back(jc[k]);
                    values.push_back(jv[k]);
                }
            rowPtr.push_back(static_cast<int64_t>(cols.size()));
        }
        e.nElimRows = before;
        e.nElimNnz = static_cast<int64_t>(cols.size());
        e.elimRows = {before, L.nSys, nullptr, nullptr, nullptr};
        trackedCopy(ctx, &e.eliminated, eliminated);
        trackedCopy(ctx, &e.shift, shift);
        trackedCopy(ctx, &e.elimRows.rowPtr, rowPtr);
        trackedCopy(ctx, &e.elimRows.colIndex, cols);
        trackedCopy(ctx, &e.elimRows.values, values);
        trackedCopy(ctx, &e.elimPos, elimPos);
        // The product is counted first, since its arrays can only be sized once ataNnz is known.
        // The second call then fills in the structure alone; ataValues stays zero here.
        ASSERT_EQ(sparseATAnnz(ctx, before, L.nSys, e.nElimNnz, e.elimRows.rowPtr, e.elimRows.colIndex, &e.ataNnz), 0);
        const std::vector<int32_t> none(static_cast<size_t>(e.ataNnz));
        trackedCopy(ctx, &e.ataRows, none);
        trackedCopy(ctx, &e.ataCols, none);
        trackedCopy(ctx, &e.ataValues, std::vector<double>(static_cast<size_t>(e.ataNnz)));
        ASSERT_EQ(sparseATA(ctx, kAtaStructure, before, L.nSys, e.nElimNnz, nullptr, e.elimRows.rowPtr,
                            e.elimRows.colIndex, e.ataRows, e.ataCols, nullptr),
                  0);
        // The base recipe's eliminated rows touch columns 0 to 3, which gives four diagonal pairs.
        for (int64_t k = 0; k < e.ataNnz; ++k) e.ataDiag += e.ataRows[k] == e.ataCols[k];
    }
    ctx->effectiveHessopt = recipe.hessopt;
    ctx->effectiveAlgorithm = 1;
}

// A symmetric matrix held densely, row-major.
struct Dense {
    int32_t n = 0;
    std::vector<double> a;
    explicit Dense(int32_t order = 0) : n(order), a(static_cast<size_t>(order) * order, 0.0) {}
    double& at(int32_t i, int32_t j) { return a[static_cast<size_t>(i) * n + j]; }
    double at(int32_t i, int32_t j) const { return a[static_cast<size_t>(i) * n + j]; }
    // Adds rather than assigns, so repeated entries sum up. A diagonal entry is added once, not
    // mirrored onto itself.
    void addSym(int32_t i, int32_t j, double v) {
        at(i, j) += v;
        if (i != j) at(j, i) += v;
    }
};

// The stored triangle as the factorisation layer reads it, made dense.
inline Dense denseOf(const LinearSystem& sys) {
    Dense d(sys.dim);
    // This code's 1-based row starts and columns are read straight from the system. The other
    // codes go through patternEntries, whose pairs come in storage order and so line up with
    // values[q].
    if (sys.code == kSolverHostRoutine) {
        for (int32_t r = 0; r < sys.dim; ++r)
            for (int64_t q = sys.rowStart[r] - 1; q < sys.rowStart[r + 1] - 1; ++q)
                d.addSym(r, sys.colIndex[q] - 1, sys.values[q]);
        return d;
    }
    const auto entries = patternEntries(systemPattern(sys));
    for (size_t q = 0; q < entries.size(); ++q) d.addSym(entries[q].first - 1, entries[q].second - 1, sys.values[q]);
    return d;
}

inline void expectSameMatrix(const Dense& got, const Dense& want) {
    // Differing orders must stop the comparison here, or the loops could read outside the smaller
    // matrix. The tolerance below is relative for expected values above 1 in size and absolute
    // otherwise.
    ASSERT_EQ(got.n, want.n);
    for (int32_t i = 0; i < got.n; ++i)
        for (int32_t j = 0; j < got.n; ++j)
            EXPECT_NEAR(got.at(i, j), want.at(i, j), 1e-12 * std::max(1.0, std::fabs(want.at(i, j))))
                << "entry (" << i << ", " << j << ")";
}

// Regularisation values an assembly used.
struct Reg {
    double q;    // equality rows
    double reg;  // other constraint rows
};

// The matrix a system of `form` should hold, from the block formulas: AUG
// [I, J'; J, -diag(v^2) - r], KKT [H + pertH I, J'; J, -diag(s/lambda) - r] with the
// cone blocks, -q on equalities; form 2 moves the bound rows onto the primal
// diagonal (1/v^2, resp. 1/(s/lambda + r)); form 3 adds E' diag(1/s^2) E,
// resp. E' diag(lambda/s) E, for the eliminated rows. holdsAug: the AUG matrix.
inline Dense expectedMatrix(const BarrierState& b, bool kkt, int32_t form, Reg r, bool holdsAug = false) {
    const BarrierLayout& L = b.layout;
    const bool aug = !kkt || holdsAug;
    const int64_t tail = L.jacNnz - L.tailLength();
    // Gives the row's index in the matrix, or -1 when the form has no such row. Form 2 can simply
    // cut off the bound rows because they come last; form 3 closes the gaps with shift.
    auto rowOf = [&](int32_t i) -> int32_t {
        if (form == 2) return i < L.boundRowStart() ? L.nSys + i : -1;
        if (form == 3) return b.elim.eliminated[i] ? -1 : L.nSys + i - b.elim.shift[i];
        return L.nSys + i;
    };
    int32_t dim = L.nSys + L.mSys;
    if (form == 2) dim = L.nSys + L.boundRowStart();
    if (form == 3) dim = L.nSys + L.mSys - b.elim.nElimRows;
    Dense d(dim);
    auto tailValue = [&](int32_t row) {
        for (int64_t k = tail; k < L.jacNnz; ++k)
            if (b.jac.rowIndex[k] == row) return b.jac.values[k];
        return 0.0;
    };
    // Bound pairs that get no regularisation: those of penalty variables, and model bounds whose
    // variable has honourBounds set to 1. buildState sets none of these flags.
    auto skips = [&](int32_t k) {
        const int32_t elastic = L.nBounds + L.coneAuxCount;
        if (k >= elastic && k < elastic + L.penaltyVars) return true;
        return k < L.nBounds && b.honourBounds[b.boundVar[k]] == 1;
    };

    if (aug) {
        for (int32_t j = 0; j < L.nSys; ++j) d.at(j, j) = 1.0;
    } else {
        // Each Hessian pair is stored once, so addSym supplies the other triangle. pertH goes on
        // every unknown, including auxiliaries and penalty variables.
        for (int64_t k = 0; k < b.hessNnz; ++k) d.addSym(b.hessRows[k], b.hessCols[k], b.hessValues[k]);
        for (int32_t j = 0; j < L.nSys; ++j) d.at(j, j) += b.pertH;
        // Curvature of the reformulated constraint, negative for the leading auxiliary and
        // positive for the others. With buildState's values the multiplier of row 3 is 0.45, so t
        // gets -0.9 and u gets 0.9 on top of its 0.6.
        for (int32_t c = 0; c < L.coneAuxCount; ++c) {
            const double lam = b.lambda[b.rowOfConstraint[b.cones.reformConstraint[c]]];
            const int32_t first = L.nSys - L.coneExtraCount + b.cones.reformStart[c];
            for (int32_t a = 0; a < b.cones.reformSize[c]; ++a) d.at(first + a, first + a) += a == 0 ? -2 * lam : 2 * lam;
        }
    }
    // Rows that the form leaves out are skipped here; they reach the matrix only through the
    // primal terms added in the next loop.
    for (int64_t k = 0; k < tail; ++k) {
        const int32_t row = rowOf(b.jac.rowIndex[k]);
        if (row >= 0) d.addSym(b.jac.colIndex[k], row, b.jac.values[k]);
    }
    for (int32_t i = 0; i < L.mSys; ++i) {
        const int32_t row = rowOf(i);
        const double v = tailValue(i);
        switch (L.rowKind(i)) {
            case kRowEquality: d.at(row, row) = -r.q; break;
            case kRowInequality:
                // In form 3 an eliminated inequality has no row of its own, hence the test. For a
                // slack entry of -0.8 the AUG diagonal is -0.64 - reg.
                if (row >= 0) d.at(row, row) = (aug ? -v * v : -b.slackWeightInv[i - L.mEq]) - r.reg;
                break;
            case kRowCone:  // the KKT's cone blocks follow below
                if (!kkt) d.at(row, row) = -v * v - r.reg;
                break;
            // Link rows keep a zero diagonal; neither regularisation value applies to them.
            case kRowLink: break;
            case kRowFixed: d.at(row, row) = -r.reg; break;
            case kRowBound: {
                const int32_t k = i - L.boundRowStart();
                const double barrier = aug ? v * v : b.slackWeightInv[L.ineqRows + k];
                const double extra = skips(k) ? 0.0 : r.reg;
                if (form == 1) d.at(row, row) = -barrier - extra;
                // Added, not assigned, as a variable may have two bounds. In the AUG matrix x1 has
                // slack entries -0.85 and -1.1 and gains 1/0.7225 + 1/1.21, about 2.21. Only the
                // KKT takes the regularisation into the denominator.
                if (form == 2) d.at(b.boundVar[k], b.boundVar[k]) += 1.0 / (aug ? barrier : barrier + extra);
                break;
            }
        }
        if (form == 3 && b.elim.eliminated[i]) {
            // The scale comes from the slack and multiplier in the state, not from the slack entry
            // of the Jacobian. The loops visit both (k1, k2) and (k2, k1), so both triangles are
            // filled without addSym.
            const double s = b.x[L.slackOfRow(i)];
            const double scale = aug ? 1.0 / (s * s) : b.lambda[i] / s;
            for (int64_t k1 = 0; k1 < tail; ++k1)
                for (int64_t k2 = 0; k2 < tail; ++k2)
                    if (b.jac.rowIndex[k1] == i && b.jac.rowIndex[k2] == i)
                        d.at(b.jac.colIndex[k1], b.jac.colIndex[k2]) +=
                            scale * b.jac.values[k1] * b.jac.values[k2];
        }
    }
    // Cone blocks of the KKT: -(2 u u' + diag(-w, w, ..., w) + r I); the identity cone while holding the AUG.
    if (kkt && L.coneCount > 0) {
        int32_t first = L.nSys + L.coneRowStart();
        int32_t at = 0;
        for (int32_t j = 0; j < L.coneCount; ++j) {
            const int32_t size = b.cones.coneSize[j];
            // While the AUG is held, u = (1, 0, 0) and w = 1 give 2 - 1 = 1 in front and 1
            // elsewhere, so the block is -(1 + r) I. With buildState's cone, before r, the leading
            // diagonal is -(0.32 - 1.3) = 0.98, the next -(0.08 + 1.3) = -1.38, and the entry
            // between them 0.16.
            const double w = holdsAug ? 1.0 : b.cones.scalingPointDet[j];
            auto u = [&](int32_t k) { return holdsAug ? (k == 0 ? 1.0 : 0.0) : b.cones.coneScalingPoint[at + k]; };
            for (int32_t k = 0; k < size; ++k)
                for (int32_t l = 0; l < size; ++l)
                    d.at(first + k, first + l) = -(2 * u(k) * u(l) + (k == l ? (k == 0 ? -w : w) + r.reg : 0.0));
            // Two offsets advance together: first in the matrix, at in the scaling points stored
            // one cone after another.
            first += size;
            at += size;
        }
    }
    return d;
}
