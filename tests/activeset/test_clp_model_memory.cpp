// The internal LP solver's handle when memory runs out inside the solver: the
// call answers kClpOutOfMemory, and a model that was left half-updated is
// never destroyed (its arrays could be freed twice), copied or solved again;
// a fresh one solves.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

#include "activeset/lp/clp_model_handle.h"
#include "failing_allocator.h"

namespace {

// A transportation LP large enough that the simplex allocates work arrays,
// factors and copies: 6 sources, 8 sinks, supply 10 each, demand 7 each.
ClpModelHandle* transportLp() {
    constexpr int kS = 6, kD = 8;
    std::vector<int32_t> starts{0}, rows;
    std::vector<double> values, colLo, colUp, obj;
    for (int s = 0; s < kS; ++s)
        for (int d = 0; d < kD; ++d) {
            rows.push_back(s);
            rows.push_back(kS + d);
            values.push_back(1.0);
            values.push_back(1.0);
            starts.push_back(static_cast<int32_t>(rows.size()));
            colLo.push_back(0.0);
            colUp.push_back(DBL_MAX);
            obj.push_back(1.0 + (s * 7 + d * 3) % 11);
        }
    std::vector<double> rowLo(kS + kD), rowUp(kS + kD);
    for (int s = 0; s < kS; ++s) rowLo[s] = -DBL_MAX, rowUp[s] = 10.0;
    for (int d = 0; d < kD; ++d) rowLo[kS + d] = 7.0, rowUp[kS + d] = DBL_MAX;
    ClpModelHandle* h = clpModelCreate();
    if (!h) return nullptr;
    clpModelSetLogLevel(h, -1);
    if (clpModelLoad(h, kS * kD, kS + kD, starts.data(), rows.data(), values.data(), colLo.data(), colUp.data(),
                     obj.data(), rowLo.data(), rowUp.data()) != 0) {
        clpModelFree(h);
        return nullptr;
    }
    return h;
}

double solvedObjective() {
    ClpModelHandle* h = transportLp();
    EXPECT_NE(h, nullptr);
    EXPECT_EQ(clpModelInitialDual(h), 0);
    EXPECT_EQ(clpModelStatus(h), kClpOptimal);
    const double objective = clpModelObjValue(h);
    clpModelFree(h);
    return objective;
}

// Each allocation of a solve fails in turn, once: the solve either gets past
// it (the solver retries some) and ends optimal, or answers out of memory;
// every handle is freed after, and a later solve of a fresh model is optimal.
TEST(ClpModelMemory, AFailedAllocationAnywhereInASolveLeavesAFreeableHandle) {
    const double optimum = solvedObjective();
    using Solve = int (*)(ClpModelHandle*);
    const Solve solves[] = {&clpModelInitialDual, &clpModelInitialPrimal,
                            [](ClpModelHandle* h) { return clpModelDual(h, 0); },
                            [](ClpModelHandle* h) { return clpModelPrimal(h, 0); }};
    for (const bool persistent : {false, true})
    for (const Solve solve : solves) {
        int outOfMemory = 0;
        for (long k = 0;; ++k) {
            ClpModelHandle* h = transportLp();
            ASSERT_NE(h, nullptr);
            int rc = 0;
            long failed = 0;
            {
                failing_allocator::Scope failing(k, persistent);
                rc = solve(h);
                failed = failing_allocator::failures();
            }
            if (rc == kClpOutOfMemory) {
                ++outOfMemory;
                // The half-updated model is neither copied nor solved again.
                EXPECT_EQ(clpModelCopy(h), nullptr) << "allocation " << k;
                EXPECT_EQ(solve(h), kClpFailure) << "allocation " << k;
            } else {
                EXPECT_EQ(rc, 0) << "allocation " << k;
                if (rc == 0 && clpModelStatus(h) == kClpOptimal) {
                    EXPECT_NEAR(clpModelObjValue(h), optimum, 1e-9) << "allocation " << k;
                }
            }
            clpModelFree(h);
            if (failed == 0) break;  // the solve made fewer than k + 1 allocations
        }
        EXPECT_GT(outOfMemory, 0);
        EXPECT_NEAR(solvedObjective(), optimum, 1e-9);
    }
}

}  // namespace
