// The safeguarded cubic step of the line searches.
#pragma once

#include "core/context.h"

// Next trial step from the cubic that matches phi(0) = phi0, phi'(0) = slope0,
// phi(alpha1) = phi1 at the latest step and phi(alpha2) = phi2 at the step
// before it. A step that is not positive, below 0.01 alpha1 or above
// 0.9 alpha1, or a cubic that has no minimiser, gives 0.5 alpha1.
double cubicInterpStep(TX_context* ctx, double slope0, double phi0, double phi1, double alpha1, double phi2,
                       double alpha2);
