// The safeguarded cubic step of the line searches.
#include <gtest/gtest.h>

#include <cmath>

#include "core/interpolation.h"

namespace {

// phi0 and slope0 belong to step 0, phi1 and phi2 to the trial steps alpha1 and alpha2. Where the
// cubic gives no usable minimiser the expected step is half of alpha1: (t - 0.95)^2 has its
// minimum at 0.95, above 0.9 times alpha1 = 1, so 0.5 is expected.
struct Case {
    const char* what;
    double slope0, phi0, phi1, alpha1, phi2, alpha2;
    double expect;
};

TEST(CubicInterpStep, MinimiserOrSafeguard) {
    const Case cases[] = {
        {"t^3 - t through 1 and 2", -1.0, 0.0, 0.0, 1.0, 6.0, 2.0, 1.0 / std::sqrt(3.0)},
        {"equal steps", -1.0, 0.0, 1.0, 0.5, 1.0, 0.5, 0.25},
        {"no real minimiser (D < 0)", -1.0, 0.0, -2.0, 1.0, -10.0, 2.0, 0.5},
        {"quadratic (t - 0.4)^2: its minimiser", -0.8, 0.16, 0.36, 1.0, 2.56, 2.0, 0.4},
        {"quadratic (t - 0.95)^2: above 0.9 alpha1", -1.9, 0.9025, 0.0025, 1.0, 1.1025, 2.0, 0.5},
        {"steep rise: below 0.01 alpha1", -1.0, 0.0, 1e6, 0.5, 1e6, 1.0, 0.25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(cubicInterpStep(nullptr, c.slope0, c.phi0, c.phi1, c.alpha1, c.phi2, c.alpha2), c.expect,
                    1e-12);
    }
}

}  // namespace
