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

}  // namespace barrier_detail

#include "core/memory.h"

namespace barrier_detail {

// A fresh zero-filled tracked block of exactly `count` elements (none for 0).
template <class T>
void allocExactly(TX_context* ctx, T** slot, int64_t count) {
    freeArray(slot);
    if (count > 0) resizeByteArray(ctx, slot, checkedSizeProduct(ctx, static_cast<size_t>(count), sizeof(T)));
}

}  // namespace barrier_detail
