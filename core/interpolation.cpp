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
    double step = fallback;
    if (a != 0.0) {
        if (d >= 0.0) step = (std::sqrt(d) - b) / (3.0 * a);
    } else if (b > 0.0) {
        // The cubic term vanished: the minimiser of the quadratic.
        step = -slope0 / (2.0 * b);
    }
    if (!(step > 0.0) || step < 0.01 * alpha1 || step > 0.9 * alpha1) return fallback;
    return step;
}
