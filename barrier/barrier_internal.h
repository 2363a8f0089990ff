// Helpers the barrier's own files share.
#pragma once

#include <cmath>
#include <cstdint>

#include "barrier/barrier_state.h"
#include "core/context.h"
#include "core/guard.h"

namespace barrier_detail {

constexpr double kUnitRoundoff = 0x1p-52;
constexpr int32_t kAlgorithmDirect = 1;
constexpr int32_t kAlgorithmCg = 2;

inline BarrierState& stateOf(TX_context* ctx) {
    if (!ctx->barrier) abandonCall(ctx, TX_RC_INTERNAL_ERROR);
    return *ctx->barrier;
}

// A bound counts as infinite from bndrange on.
inline bool finiteBound(const TX_context* ctx, double v) { return std::fabs(v) < ctx->options.bndrange; }

// Penalised-constraint mode: the objective enters scaled by objWeight.
inline bool penalisedMode(const BarrierState& b) { return b.penalizedCount > 0; }

// The proximal objective of the feasibility phase is in force.
inline bool proximalActive(const TX_context* ctx, const BarrierState& b) {
    return ctx->options.bar_switchobj != 0 && b.feasibilityPhase && b.barrierRunKind == kRunFeasibility;
}

// Where each group of barrier Jacobian entries starts.
struct JacobianSegments {
    int64_t model;    // model entries: equality rows, then inequality rows
    int64_t penalty;  // penalty-variable entries
    int64_t relax;    // relaxation entries, one per relaxed equality
    int64_t fixed;    // one per fixed-variable row
    int64_t bound;    // one per bound row
    int64_t tail;     // one slack entry per inequality, cone and bound row
};

inline JacobianSegments jacobianSegments(const BarrierLayout& L) {
    JacobianSegments s{};
    s.model = 0;
    s.penalty = L.eqJacCount + L.ineqJacCount + L.coneJacCount;
    s.relax = s.penalty + L.penalizedOneSided + 2 * int64_t{L.penalizedEqs};
    s.fixed = s.relax + L.relaxedEqs + 2 * int64_t{L.coneExtraCount};
    s.bound = s.fixed + L.nFixed;
    s.tail = s.bound + L.boundPairs;
    return s;
}

// The model row of a constraint row's value: its constraint, -1 for none.
inline int32_t constraintOf(const BarrierState& b, int32_t row) {
    return row < b.layout.conRows ? b.constraintOfRow[row] : -1;
}

// The reformulation of model constraint con, -1 when it has none.
inline int32_t reformOf(const BarrierState& b, int32_t con) {
    return con >= 0 && b.layout.coneAuxCount > 0 && b.cones.constraintReform ? b.cones.constraintReform[con] : -1;
}

// ||ybar||^2 - y0^2 over the auxiliaries y of reformulation j at point x:
// the value of its quadratic row.
inline double reformRowValue(const BarrierState& b, int32_t j, const double* x) {
    const double* y = x + b.layout.coneAuxStart() + b.cones.reformStart[j];
    double v = -y[0] * y[0];
    for (int32_t k = 1; k < b.cones.reformSize[j]; ++k) v += y[k] * y[k];
    return v;
}

// Value of model constraint con at the model values c and barrier point x: a
// reformulated L2-norm constraint is its quadratic row over the auxiliaries.
inline double modelRowValue(const BarrierState& b, int32_t con, const double* x, const double* c) {
    const int32_t j = reformOf(b, con);
    return j >= 0 ? reformRowValue(b, j, x) : c[con];
}

// The linear form of every auxiliary entry of the reformulations at x (its
// terms plus its constant) into out (coneExtraCount values).
inline void reformLinearForms(const BarrierState& b, const double* x, double* out) {
    const SOConeData& c = b.cones;
    for (int32_t e = 0; e < b.layout.coneExtraCount; ++e) out[e] = c.reformConstant[e];
    for (int64_t k = 0; k < c.reformTermCount; ++k) out[c.reformTermEntry[k]] += c.reformTermCoef[k] * x[c.reformTermVar[k]];
}

}  // namespace barrier_detail

struct BarrierProblem;
// LP variables that can run away along a ray of zero cost: found once per
// run; drifting groups are moved back together after every accepted step.
void findDriftCandidates(TX_context* ctx, BarrierState& b, const BarrierProblem& P);
void shiftDriftingGroups(TX_context* ctx, BarrierState& b);

#include "core/memory.h"

namespace barrier_detail {

// A fresh zero-filled tracked block of exactly `count` elements (none for 0).
template <class T>
void allocExactly(TX_context* ctx, T** slot, int64_t count) {
    freeArray(slot);
    if (count > 0) resizeByteArray(ctx, slot, checkedSizeProduct(ctx, static_cast<size_t>(count), sizeof(T)));
}

}  // namespace barrier_detail
