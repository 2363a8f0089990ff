// The cone description as the rest of the barrier reads it: the linear part
// of the cone vectors, the set-up check, the per-iteration arrays and start
// values, the release, and the cone terms of the optimality error.
#include <algorithm>

#include "barrier/barrier_internal.h"
#include "barrier/barrier_steps.h"
#include "barrier/cones/cones.h"
#include "core/memory.h"
#include "core/services.h"

#ifdef _OPENMP
#include <omp.h>
#endif

using namespace barrier_detail;

void coneLinearPart(TX_context* ctx, const double* x, double* out) {
    const BarrierState* b = ctx->barrier;
    if (!b || b->layout.coneCount <= 0) return;
    const SOConeData& c = b->cones;
    std::fill(out, out + b->layout.coneEntries, 0.0);
    for (int64_t k = 0; k < c.coneTermCount; ++k) out[c.coneTermEntry[k]] += c.coneTermCoef[k] * x[c.coneTermVar[k]];
}

int checkSOConeData(const TX_context* ctx, int32_t n, int32_t m, const int32_t* conKind) {
    const BarrierState* b = ctx->barrier;
    if (!b) return -1;
    const BarrierLayout& L = b->layout;
    const SOConeData& c = b->cones;
    if (L.coneCount < 0 || L.coneEntries < 0 || c.coneTermCount < 0) return -1;
    // One constraint per cone: as many constraints of kind 5 as cones.
    int32_t marked = 0;
    for (int32_t i = 0; i < m; ++i) marked += conKind && conKind[i] == 5 ? 1 : 0;
    if (marked != L.coneCount) return -1;
    if (L.coneCount == 0) return L.coneEntries == 0 && c.coneTermCount == 0 ? 0 : -1;
    if (!c.coneSize || !c.coneStart || !c.coneConstraint || !c.coneConstant) return -1;
    if (c.coneTermCount > 0 && (!c.coneTermVar || !c.coneTermEntry || !c.coneTermCoef)) return -1;
    if (c.coneStart[0] != 0) return -1;
    for (int32_t i = 0; i < L.coneCount; ++i) {
        if (c.coneSize[i] < 2 || int64_t{c.coneStart[i]} + c.coneSize[i] != c.coneStart[i + 1]) return -1;
        const int32_t con = c.coneConstraint[i];
        if (con < 0 || con >= m || conKind[con] != 5) return -1;
    }
    if (c.coneStart[L.coneCount] != L.coneEntries) return -1;
    for (int64_t k = 0; k < c.coneTermCount; ++k) {
        if (c.coneTermVar[k] < 0 || c.coneTermVar[k] >= n) return -1;
        if (c.coneTermEntry[k] < 0 || c.coneTermEntry[k] >= L.coneEntries) return -1;
    }
    return 0;
}

void freeSOConeArrays(SOConeData* c) {
    for (int32_t** a :
         {&c->coneKind, &c->coneConstraint, &c->coneSize, &c->coneStart, &c->coneTermVar, &c->coneTermEntry,
          &c->constraintCone, &c->relaxedLeadBound, &c->reformConstraint, &c->reformUserConstraint, &c->reformSize,
          &c->reformStart, &c->reformTermVar, &c->reformTermEntry, &c->constraintReform})
        freeArray(a);
    for (double** a : {&c->coneTermCoef, &c->coneConstant, &c->coneIdentity, &c->coneSlackSqrt, &c->coneScalingPoint,
                       &c->scalingPointDet, &c->scalingPointSqrt, &c->reformTermCoef, &c->reformConstant})
        freeArray(a);
    c->coneSlacks = nullptr;
    c->coneMultipliers = nullptr;
}

// Optimality error: the multipliers of the cone rows (native cones) or of
// the linking rows (reformulated L2-norm constraints) follow the m + n
// ordinary ones; their terms carry the model variables' part.
bool coneTerms(const TX_context* ctx, ConeTerms* out) {
    const BarrierState* b = ctx->barrier;
    if (!b) return false;
    const SOConeData& c = b->cones;
    const bool native = b->layout.coneCount > 0 && c.coneTermVar;
    const bool reformulated = b->layout.coneAuxCount > 0 && c.reformTermVar;
    if (!native && !reformulated) return false;
    *out = ConeTerms{};
    if (native) {
        out->numCones = b->layout.coneCount;
        out->list1 = ConeTermList{c.coneTermCount, c.coneTermVar, c.coneTermEntry, c.coneTermCoef};
    }
    if (reformulated) {
        out->list2InUse = 1;
        out->list2 = ConeTermList{c.reformTermCount, c.reformTermVar, c.reformTermEntry, c.reformTermCoef};
    }
    return true;
}

namespace {

// The size of the team a default parallel region gets; 1 when none forms.
int32_t defaultTeamSize() {
    int32_t size = 1;
#ifdef _OPENMP
#pragma omp parallel
    {
        if (omp_get_thread_num() == 0) size = omp_get_num_threads();
    }
#endif
    return size;
}

// A team may form here: outside any active parallel region, or where the
// runtime allows a nested one.
bool nestedTeamAllowed() {
#ifdef _OPENMP
    return omp_get_active_level() == 0 || omp_get_max_active_levels() >= 2;
#else
    return false;
#endif
}

}  // namespace

void adjustOptionsForCones(TX_context* ctx) {
    const OptionsBlock& o = ctx->options;
    if (ctx->effectiveBarDirectinterval == 10) ctx->effectiveBarDirectinterval = 0;
    if (ctx->barrier && ctx->barrier->socRule == 1) ctx->barrier->socRule = 0;
    if (ctx->effectiveBarSwitchrule == 3) ctx->effectiveBarSwitchrule = 2;
    if (o.bar_murule == 0) ctx->effectiveBarMurule = 5;
    if (o.bar_maxcorrectors < 0) ctx->effectiveBarMaxcorrectors = 5;
}

namespace barrier_body {

// Per-iteration arrays and start values: the cone slacks and multipliers
// start at the identity e, whose scaling point is e. Then the threads of the
// cone loops and the option values a problem with cones runs under.
int initSOConeConsStuff(TX_context* ctx) {
    BarrierState& b = stateOf(ctx);
    const BarrierLayout& L = b.layout;
    SOConeData& c = b.cones;
    if (L.coneCount <= 0) return 0;
    c.coneSlacks = b.x + L.coneEntryStart();
    c.coneMultipliers = b.lambda + L.coneRowStart();
    for (double** a : {&c.coneSlackSqrt, &c.coneScalingPoint, &c.coneIdentity, &c.scalingPointSqrt})
        allocExactly(ctx, a, L.coneEntries);
    allocExactly(ctx, &c.scalingPointDet, L.coneCount);
    for (int32_t i = 0; i < L.coneCount; ++i) {
        c.coneIdentity[c.coneStart[i]] = 1.0;
        c.scalingPointDet[i] = 1.0;
    }
    for (double* v : {c.coneSlacks, c.coneMultipliers, c.coneSlackSqrt, c.coneScalingPoint, c.scalingPointSqrt})
        std::copy(c.coneIdentity, c.coneIdentity + L.coneEntries, v);
    c.conesParallel = 0;
    c.conicThreads = 1;
    c.coneBlasThreads = 1;
    const ConeThreads t =
        decideConeThreads(L.coneCount, ctx->options.conic_numthreads, defaultTeamSize(), nestedTeamAllowed());
    c.conesParallel = t.parallel;
    c.conicThreads = t.threads;
    adjustOptionsForCones(ctx);
    return 0;
}

}  // namespace barrier_body
