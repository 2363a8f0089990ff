// Hand-built second-order cones for barrier tests: a cone description that
// the step hook identifySOCones installs in place of identification, and a
// state with cone blocks only, for the kernels.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "barrier/barrier_problem.h"
#include "barrier/barrier_state.h"
#include "barrier/barrier_steps.h"
#include "core/memory.h"
#include "tarvex.h"

// One cone over host variables: entry e of the cone vector is constant[e] plus
// the terms whose entry is e. Entry 0 is the leading entry.
struct HandCone {
    int32_t constraint;  // host constraint it takes over
    int32_t size;
    std::vector<double> constant;  // [size]
    struct Term {
        int32_t entry;
        int32_t var;  // host variable
        double coef;
    };
    std::vector<Term> terms;  // leading-entry terms first
};

// What the hook installs, and the state it leaves beside the cones.
struct HandCones {
    std::vector<HandCone> cones;
    bool pureSocp = false;
    bool expanded = false;      // the KKT matrix holds each cone block through two extra rows
    int32_t breakStart = -1;    // >= 0: coneStart[that cone + 1] is made wrong
    int32_t breakTermVar = -1;  // >= 0: that term points past the variables
    bool marksOnly = false;     // the constraints are marked, no cone is installed
    int identifyCalls = 0;
};

inline thread_local HandCones* gHandCones = nullptr;

template <class T>
void trackedFill(TX_context* ctx, T** slot, const std::vector<T>& values) {
    freeArray(slot);
    resizeByteArray(ctx, slot, values.size() * sizeof(T));
    std::copy(values.begin(), values.end(), *slot);
}

// The step hook: fills SOConeData and marks each cone's constraint with kind 5.
inline int identifyHandCones(TX_context* ctx) {
    HandCones& h = *gHandCones;
    ++h.identifyCalls;
    BarrierState& b = *ctx->barrier;
    SOConeData& c = b.cones;
    BarrierProblem P = barrierProblem(ctx);
    auto preVar = [&](int32_t j) { return ctx->appToPreVar ? ctx->appToPreVar[j] : j; };
    auto preCon = [&](int32_t i) { return ctx->appToPreCon ? ctx->appToPreCon[i] : i; };
    const int32_t count = static_cast<int32_t>(h.cones.size());
    std::vector<int32_t> kind, constraint, size, start{0}, termVar, termEntry, constraintCone(P.m, -1);
    std::vector<double> coef, constant;
    for (int32_t i = 0; i < count; ++i) {
        const HandCone& k = h.cones[static_cast<size_t>(i)];
        kind.push_back(kConeL2Norm);
        constraint.push_back(preCon(k.constraint));
        constraintCone[static_cast<size_t>(preCon(k.constraint))] = i;
        size.push_back(k.size);
        for (const HandCone::Term& t : k.terms) {
            termVar.push_back(preVar(t.var));
            termEntry.push_back(start.back() + t.entry);
            coef.push_back(t.coef);
        }
        constant.insert(constant.end(), k.constant.begin(), k.constant.end());
        start.push_back(start.back() + k.size);
    }
    if (h.breakStart >= 0) start[static_cast<size_t>(h.breakStart) + 1] += 1;
    if (h.breakTermVar >= 0) termVar[static_cast<size_t>(h.breakTermVar)] = P.n;
    trackedFill(ctx, &c.coneKind, kind);
    trackedFill(ctx, &c.coneConstraint, constraint);
    trackedFill(ctx, &c.coneSize, size);
    trackedFill(ctx, &c.coneStart, start);
    trackedFill(ctx, &c.coneTermVar, termVar);
    trackedFill(ctx, &c.coneTermEntry, termEntry);
    trackedFill(ctx, &c.constraintCone, constraintCone);
    trackedFill(ctx, &c.coneTermCoef, coef);
    trackedFill(ctx, &c.coneConstant, constant);
    c.coneTermCount = static_cast<int64_t>(termVar.size());
    c.identifiedConeCount = count;
    b.layout.coneCount = count;
    b.layout.coneEntries = static_cast<int32_t>(constant.size());
    for (int32_t i : constraint) const_cast<int32_t*>(P.conKind)[i] = 5;
    if (h.marksOnly) {
        b.layout.coneCount = b.layout.coneEntries = 0;
        c.coneTermCount = 0;
    }
    b.pureSocp = h.pureSocp ? 1 : 0;
    c.coneBlocksExpanded = h.expanded ? 1 : 0;
    return 0;
}

inline BarrierStepHooks handConeHooks() {
    BarrierStepHooks hooks{};
    hooks.identifySOCones = &identifyHandCones;
    return hooks;
}
