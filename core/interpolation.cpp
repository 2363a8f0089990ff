#include "core/interpolation.h"

#include <cmath>

double cubicInterpStep(TX_context*, double slope0, double phi0, double phi1, double alpha1, double phi2,
                       double alpha2) {
    const double fallback = 0.5 * alpha1;
    const double l = (alpha1 - alpha2) * alpha1 * alpha1 * alpha2 * alpha2;
    if (l == 0.0) return fallback;
    const double c1 = phi1 - phi0 - alpha1 * slope0;
    const double c2 = phi2 - phi0 - alpha2 * slope0;
    const double a = (alpha2 * alpha2 * c1 - alpha1 * alpha1 * c2) / l;
    const double b = (alpha1 * alpha1 * alpha1 * c2 - alpha2 * alpha2 * alpha2 * c1) / l;
    const double d = b * b - 3.0 * a * slope0;
    if (d < 0.0) return fallback;
    // The minimiser (sqrt(d) - b) / (3a), written without the cancellation
    // that a nearly quadratic cubic (a small, b > 0) would suffer; with a = 0
    // it is the quadratic's minimiser.
    double step = fallback;
    const double root = std::sqrt(d);
    if (b >= 0.0) {
        if (b + root > 0.0) step = -slope0 / (b + root);
    } else if (a != 0.0) {
        step = (root - b) / (3.0 * a);
    }
    if (!(step > 0.0) || step < 0.01 * alpha1 || step > 0.9 * alpha1) return fallback;
    return step;
}
