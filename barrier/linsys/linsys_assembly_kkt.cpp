// Values of the KKT matrix: the Hessian (or the L-BFGS diagonal) with the
// perturbation pertH, the barrier terms of slacks and bounds, the cone blocks,
// the Jacobian and the regularisation; or, while the KKT storage stands in for
// the AUG system, the AUG matrix in the KKT pattern.
#include <algorithm>
#include <cmath>
#include <vector>

#include "core/timers.h"
#include "barrier/linsys/linsys.h"
#include "barrier/linsys/linsys_internal.h"
#include "linalg/sparse.h"

namespace {

constexpr double kTinyCurvature = 1e-15;
constexpr double kUnitRoundoff = 0x1p-52;

// The KKT pattern walk needs the merged Hessian block the set-up kept.
SystemShape kktShape(const TX_context* ctx, const KKTSystem& kkt) {
    SystemShape s = barrierSystemShape(ctx);
    s.mergedNnz = kkt.mergedNnz;
    s.mergedRowStart = kkt.mergedRowStart;
    s.mergedCol = kkt.mergedCol;
    s.mergedLacksDiag = kkt.mergedLacksDiag;
    return s;
}

// min(0.01 e, mu, 1e-8), without mu when the system has no slacks.
double kktRegularizationValue(const BarrierState& b, bool noSlacks) {
    const double e = std::max(b.feasError, b.optError);
    const double r = std::min(0.01 * e, 1e-8);
    return noSlacks ? r : std::min(r, b.mu);
}

// lambda/s of an eliminated row. A slack at or below zero gives the cap of
// the eliminations; a non-positive multiplier counts as 2^-52, as in
// slackWeightInv.
double multiplierOverSlack(double lambda, double s) {
    if (!(s > 0.0)) return guardedReciprocal(0.0);
    return (lambda > 0.0 ? lambda : kUnitRoundoff) * guardedReciprocal(s);
}

// The regularisation values of this assembly (steps 1-6 of the rule).
struct KktRegularization {
    double q;    // on the equality rows
    double reg;  // on the other constraint rows
};

KktRegularization kktRegularization(TX_context* ctx, KKTSystem& kkt, bool regularize) {
    BarrierState& b = *ctx->barrier;
    AugSystem& aug = *ctx->augSystem;
    const bool holdsAug = kkt.kktHoldsAug != 0;
    const bool noSlacks = b.layout.tailLength() == 0;
    kkt.pivotFloor = kktRegularizationValue(b, noSlacks);
    LinearSystem& owner = holdsAug ? static_cast<LinearSystem&>(aug) : static_cast<LinearSystem&>(kkt);
    if (regularize) {
        double r = 0.0;
        if (holdsAug) {
            r = augRegularizationRule(b, aug);
        } else if (kkt.regularizeRound > 2 || kkt.secondRegularizeRound > 2 || kkt.regularizeNow) {
            if (kkt.secondRegularizeRound > 2 ||
                (kkt.regularizeNow && (kkt.eqRegularization > 0.0 || b.unconstrained)))
                b.pertH = std::max(b.pertH, kTinyCurvature);
            r = kktRegularizationValue(b, noSlacks);
        }
        r = pivotingFloor(ctx, kkt, r);
        owner.eqRegularization = r;
        ctx->ineqRegularization = ineqRegularizationOff(ctx) ? 0.0 : r;
    }
    return {owner.eqRegularization, ctx->ineqRegularization};
}

// Entries u and scalar w of each cone; the identity cone (w = 1, u = e_0)
// while the KKT holds the AUG matrix.
struct ConeValues {
    std::vector<int32_t> first;  // first entry of each cone among the cone rows
    const SOConeData* data;
    bool identity;
    double w(int64_t j) const { return identity ? 1.0 : data->scalingPointDet[j]; }
    double u(int64_t j, int32_t k) const {
        if (identity) return k == 0 ? 1.0 : 0.0;
        return data->coneScalingPoint[first[static_cast<size_t>(j)] + k];
    }
};

// The complementarity penalty on the pairs' entries of the primal block. Each
// primal row holds its Hessian entries, then its created diagonal, then the
// pairs the Hessian pattern lacks, which is the order the penalty hook walks;
// the L-BFGS block holds only its diagonal in front of the pairs.
void addCompPenalty(TX_context* ctx, KKTSystem& kkt, const SystemShape& s) {
    BarrierState& b = *ctx->barrier;
    CompPairSet pairs = barrierCompPairs(b);
    CompHessian h = barrierCompHessian(b);
    std::vector<int32_t> slotPair(static_cast<size_t>(s.hessNnz), -1);
    std::vector<int32_t> diagonalOnly, first, second;
    std::vector<int64_t> appended;
    if (s.lbfgs()) {
        // Only the pairs the pattern appended have entries here, each after its row's diagonal.
        for (int32_t k = 0; k < s.compCount; ++k)
            if (s.compHessPos[k] >= s.hessNnz) {
                first.push_back(s.compFirst[k]);
                second.push_back(s.compSecond[k]);
                appended.push_back(static_cast<int64_t>(appended.size()));
            }
        pairs = {static_cast<int32_t>(first.size()), first.data(), second.data()};
        diagonalOnly.assign(static_cast<size_t>(s.nSys), 1);
        h.nnz = 0;
        h.extraDiag = diagonalOnly.data();
        h.pairSlot = appended.data();
    } else {
        for (int32_t k = 0; k < s.compCount; ++k)
            if (s.compHessPos[k] < s.hessNnz) slotPair[static_cast<size_t>(s.compHessPos[k])] = k;
        h.slotPair = slotPair.data();
    }
    h.rowStarts = kkt.rowStart;
    h.values = kkt.values;
    addCompPenaltyHessian(ctx, pairs, b.compPenalty, &h);
}

}  // namespace

void kktCouplingValues(TX_context* ctx) {
    KKTSystem* kkt = ctx->kktSystem;
    BarrierState* b = ctx->barrier;
    if (!kkt || !b || !kkt->elimScale) abandonCall(ctx, TX_RC_INTERNAL_ERROR);
    const BarrierLayout& L = b->layout;
    for (int32_t i = L.eqRows(); i < L.mSys; ++i) {
        if (!b->elim.eliminated[i]) continue;
        const int32_t slack = L.slackOfRow(i);
        if (slack < 0) abandonCall(ctx, TX_RC_INTERNAL_ERROR);
        kkt->elimScale[i - L.eqRows()] = multiplierOverSlack(b->lambda[i], b->x[slack]);
    }
    eliminationProducts(ctx, kkt->elimScale);
}

void barrierKKTassemble(TX_context* ctx, int32_t regularize) {
    KKTSystem* kktPtr = ctx->kktSystem;
    BarrierState* bPtr = ctx->barrier;
    if (!kktPtr || !bPtr || !ctx->augSystem) abandonCall(ctx, TX_RC_INTERNAL_ERROR);
    if (!kktMatrixExists(ctx) || kktPtr->dim == 0) return;
    KKTSystem& kkt = *kktPtr;
    BarrierState& b = *bPtr;
    AugSystem& aug = *ctx->augSystem;
    AssemblyTimer timer(ctx, kkt, kTimerNewtonAssembly);

    const bool holdsAug = kkt.kktHoldsAug != 0;
    // Plain copies: the value lambda below captures them.
    const KktRegularization regularization = kktRegularization(ctx, kkt, regularize != 0);
    const double q = regularization.q, reg = regularization.reg;
    // A true KKT matrix overwrites the storage that holds the AUG factors' matrix.
    if (!holdsAug && aug.solvedThroughKkt) aug.factorsCurrent = 0;

    const BarrierLayout& L = b.layout;
    const SystemShape s = kktShape(ctx, kkt);
    const int32_t form = kkt.form;
    const double pertH = b.pertH;
    const double* jv = b.jac.values;
    const int64_t tail = s.tailStart();
    const int32_t firstBoundTail = s.ineqRows + s.coneRows;
    const int32_t firstL2 = s.nSys - s.l2Rows;
    const bool exactLike = s.hessopt == 1 || s.hessopt == 7;
    double* rowReg = holdsAug ? nullptr : kkt.rowRegularization;
    if (rowReg) std::fill(rowReg, rowReg + L.mSys, 0.0);
    auto recordRow = [&](int32_t i, double r) {
        if (rowReg) rowReg[i] = r;
    };

    // Form 3: the Hessian merged with the coupling pairs, in merged order.
    std::vector<double> merged;
    if (form == kFormIneqs && !s.lbfgs()) {
        kktCouplingValues(ctx);
        merged.resize(static_cast<size_t>(s.mergedNnz));
        mergeCoordPatterns(ctx, kMergeValues, s.nSys, s.hessNnz, s.hessRows, s.hessCols, b.hessValues, s.ataNnz,
                           s.ataRows, s.ataCols, b.elim.ataValues, s.mergedNnz, nullptr, nullptr, merged.data());
    }

    // Curvature of the L2 auxiliaries of reformulated L2-norm constraints:
    // -2 lambda on the leading auxiliary, 2 lambda on the others.
    std::vector<double> l2Term;
    std::vector<char> l2Placed;
    const SOConeData& cd = b.cones;
    if (exactLike && !holdsAug && s.l2Rows > 0 && form != kFormIneqs) {
        l2Term.assign(static_cast<size_t>(s.l2Rows), 0.0);
        l2Placed.assign(static_cast<size_t>(s.l2Rows), 0);
        for (int32_t c = 0; c < L.coneAuxCount; ++c) {
            const double lam = b.lambda[b.rowOfConstraint[cd.reformConstraint[c]]];
            for (int32_t a = 0; a < cd.reformSize[c]; ++a)
                l2Term[static_cast<size_t>(cd.reformStart[c] + a)] += a == 0 ? -2.0 * lam : 2.0 * lam;
        }
    }

    ConeValues cones{{}, &cd, holdsAug};
    if (s.nCones > 0) {
        cones.first.resize(static_cast<size_t>(s.nCones));
        int32_t at = 0;
        for (int32_t j = 0; j < s.nCones; ++j) {
            cones.first[static_cast<size_t>(j)] = at;
            at += s.coneSize[j];
        }
    }
    const int32_t firstConeRow = s.eqRows + s.ineqRows;


    placeValues(ctx, kkt, [&](auto&& visit) { walkKktPattern(s, form, visit); },
                [&](const PatternEntry& e, int64_t) -> double {
        switch (e.block) {
            case kBlockPrimalDiag: {  // the L-BFGS diagonal
                const int32_t j = e.row;
                if (holdsAug) return 1.0;
                if (j < L.n) return ctx->linearVarMask && ctx->linearVarMask[j] ? kTinyCurvature : b.lbfgsTheta;
                return j < firstL2 ? 0.0 : b.lbfgsTheta;
            }
            case kBlockHessian:
                if (holdsAug) return e.sub ? 1.0 : 0.0;
                return b.hessValues[e.item] + (e.sub ? pertH : 0.0);
            case kBlockCreatedDiag: {
                if (holdsAug) return 1.0;
                const int32_t j = e.row;
                if (form == kFormIneqs || j < firstL2 || l2Term.empty()) return pertH;
                l2Placed[static_cast<size_t>(j - firstL2)] = 1;
                return l2Term[static_cast<size_t>(j - firstL2)] + pertH;
            }
            case kBlockMergedHessian: return merged[static_cast<size_t>(e.item)] + (e.sub ? pertH : 0.0);
            case kBlockCompPair: return 0.0;  // the penalty hook sets it
            case kBlockSlackRowDiag: return holdsAug ? 1.0 : b.slackWeight[e.item];
            case kBlockJacobian: return jv[e.item];
            case kBlockSlackDiag: {
                const int32_t t = static_cast<int32_t>(e.item);
                if (form == kFormIneqs) {
                    recordRow(s.eqRows + t, reg);
                    return -b.slackWeightInv[t] - reg;
                }
                const double v = jv[tail + t];
                const int32_t row = s.jacRows[tail + t];
                if (t < s.ineqRows) {
                    recordRow(row, reg);
                    return (holdsAug ? -(v * v) : -b.slackWeightInv[t]) - reg;
                }
                const int32_t k = t - firstBoundTail;  // form 1 bound row
                const double d = holdsAug ? -(v * v) : -b.slackWeightInv[s.ineqRows + k];
                if (skipsBoundRegularization(b, k)) return d;
                recordRow(row, reg);
                return d - reg;
            }
            case kBlockConeDense: {
                const int64_t j = e.item;
                const int32_t k = e.sub;
                const int32_t l = e.col - (s.nSys + firstConeRow + cones.first[static_cast<size_t>(j)]);
                double v = 2.0 * cones.u(j, k) * cones.u(j, l);
                if (k == l) {
                    v += (k == 0 ? -1.0 : 1.0) * cones.w(j) + reg;
                    recordRow(firstConeRow + cones.first[static_cast<size_t>(j)] + k, reg);
                }
                return -v;
            }
            case kBlockConeDiag:
                recordRow(firstConeRow + cones.first[static_cast<size_t>(e.item)] + e.sub, reg);
                return -cones.w(e.item) - reg;
            case kBlockConeFirstLink: return -2.0 * cones.u(e.item, e.sub);
            case kBlockConeSecondLink: return 2.0 * cones.w(e.item);
            case kBlockConeExtraDiag: return e.sub == 0 ? 2.0 - reg : -2.0 * cones.w(e.item) - reg;
            case kBlockConstraintDiag: {
                const int32_t i = static_cast<int32_t>(e.item);
                const double r = i < s.eqRows ? q : reg;
                recordRow(i, r);
                return -r;
            }
            default: abandonCall(ctx, TX_RC_INTERNAL_ERROR);
        }
    });

    // Additions through the diagonal positions (before the code-6 sort moves them).
    auto addToDiagonal = [&](int32_t j, double v) {
        const int64_t p = kkt.diagPos ? kkt.diagPos[j] : -1;
        if (p < 0) abandonCall(ctx, TX_RC_INTERNAL_ERROR);
        kkt.values[p] += v;
    };
    // An L2 auxiliary whose diagonal the Hessian already holds takes its term there.
    for (size_t a = 0; a < l2Term.size(); ++a)
        if (!l2Placed[a]) addToDiagonal(firstL2 + static_cast<int32_t>(a), l2Term[a]);
    if (form == kFormBounds) {
        for (int32_t k = 0; k < s.boundRows; ++k) {
            const bool skip = skipsBoundRegularization(b, k);
            double m = 0.0;
            if (holdsAug) {
                const double v = jv[tail + firstBoundTail + k];
                m = v * v;
            } else {
                m = b.slackWeightInv[s.ineqRows + k] + (skip ? 0.0 : reg);
                if (!skip) recordRow(L.boundRowStart() + k, reg);
            }
            kkt.elimScale[k] = guardedReciprocal(m);
            addToDiagonal(b.boundVar[k], kkt.elimScale[k]);
        }
    }
    if (!holdsAug && s.compCount > 0 && form != kFormIneqs) addCompPenalty(ctx, kkt, s);
    constexpr int32_t kSwitchObjNone = 0;
    if (!holdsAug && ctx->options.bar_switchobj != kSwitchObjNone && b.proximalOn &&
        b.barrierRunKind == kRunFeasibility)
        kktAddProximalDiag(ctx);

    finishStorage(ctx, kkt);
    if (kkt.code == kSolverPardiso) {
        // Small primal pivots are lifted to the floor; only rows that hold their diagonal.
        for (int32_t r = 0; r < firstL2; ++r) {
            const int64_t first = kkt.rowStart[r] - 1;
            if (first >= kkt.rowStart[r + 1] - 1 || kkt.colIndex64[first] != int64_t{r} + 1) continue;
            if (std::fabs(kkt.values[first]) < kkt.pivotFloor) kkt.values[first] = kkt.pivotFloor;
        }
    }
}
