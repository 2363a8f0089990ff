// The main loop on HS71 with this build's step pieces, merit models and
// rules, the real LP, and stand-ins only for the evaluations, the linear
// systems, the EQP step and the termination test.
#include <cmath>
#include <vector>

#include "loop_script.h"

namespace activeset_test {
namespace {

const char* const kBuilt[] = {
    "maxPenalizedLinearViolation", "integerStepNorm", "markViolatedConstraints", "countViolationChanges",
    "evalPenaltyModel", "predictedMeritReduction", "meritDirectionalDerivative", "computeNormalStep",
    "computeCauchyStep", "startParametricSearch", "composeFullStep", "countEqpViolations", "computeSocStep",
    "updateTrustRadii", "acceptTrialPoint", "updatePenaltyParameter", "restartActiveSet", "resetTrustRadii",
    "resetEqpMode", "activeSetNewPoint", "finishActiveSetSolve"};

struct Seen {
    std::vector<int32_t> startModes;
    std::vector<std::vector<double>> points;  // x after each iteration
    std::vector<double> radii;
};
Seen* gSeen = nullptr;

TEST_F(LoopTest, IterationsWithTheBuiltStepsMoveTheIterateInsideItsBounds) {
    Seen seen;
    gSeen = &seen;
    loadHs("HS71");
    setInt(TX_PARAM_PRESOLVE, 0);
    setInt(TX_PARAM_SCALE, 0);
    setInt(TX_PARAM_ALGORITHM, 3);
    for (const char* name : kBuilt) useBuiltIn(loop, name);
    loop.majorLimit = 3;
    loop.solveLpClp = [](TX_context* c) {
        gSeen->startModes.push_back(c->activeSet->lpStartMode);
        return activeset_body::solveLpClp(c);
    };
    // The merit falls by what was predicted: ratio 1.
    loop.actualMeritReduction = [](TX_context* c, double, double, double, const double*, const double*) {
        return c->activeSet->predicted;
    };
    loop.computeFinalMultipliers = [](TX_context* c) {
        const ActiveSetState& s = *c->activeSet;
        gSeen->points.emplace_back(s.x, s.x + 4);
        gSeen->radii.push_back(s.trustRadius);
        stand_in::computeFinalMultipliers(c);
    };
    EXPECT_EQ(TX_solve(ctx), 0);
    ASSERT_EQ(seen.points.size(), 3u);
    EXPECT_EQ(loop.accepted, (std::vector<int>{1, 1, 1}));
    std::vector<double> previous = {1, 5, 5, 1};
    for (size_t k = 0; k < seen.points.size(); ++k) {
        for (int j = 0; j < 4; ++j) {
            EXPECT_GE(seen.points[k][j], 1.0) << k;
            EXPECT_LE(seen.points[k][j], 5.0) << k;
        }
        EXPECT_NE(seen.points[k], previous) << "every accepted step moves x";
        previous = seen.points[k];
        if (k > 0) {
            EXPECT_GE(seen.radii[k], seen.radii[k - 1]) << "a ratio of 1 never shrinks Delta";
        }
    }
    // The first LP is loaded; the later ones linearise at the new points.
    ASSERT_GE(seen.startModes.size(), 3u);
    EXPECT_EQ(seen.startModes[0], kLpLoadAll);
    for (size_t k = 1; k < seen.startModes.size(); ++k) EXPECT_EQ(seen.startModes[k], kLpAllButBasis) << k;
    EXPECT_EQ(state().penaltyParameter, 10.0);
    gSeen = nullptr;
}

}  // namespace
}  // namespace activeset_test
