// What the older interface's result getters share with the current ones, and
// the status words the mixed-integer code keeps per constraint and variable.
#pragma once

#include <cstdint>

#include "core/context.h"

// Where the Hessian values of the final point come from, by the Hessian mode
// in effect.
enum class HessianValues {
    Unavailable,  // products, L-BFGS, Gauss-Newton without its structure, quasi-Newton after presolve
    Merged,       // exact and Gauss-Newton: the merged Hessian
    QuasiNewton,  // dense quasi-Newton without presolve: the quasi-Newton matrix
    None,         // no mode decided yet: nothing held
};
HessianValues hessianValuesSource(const TX_context* ctx);

// Status words of the mixed-integer code. The index is not checked; without
// the arrays (no solve prepared them) the getters give 0 and the setters
// store nothing. A bad context gives -516.
int TXR_getConStatus(TX_context* ctx, int index);
int TXR_getVarStatus(TX_context* ctx, int index);
int TXR_setConStatus(TX_context* ctx, int index, int value);
int TXR_setVarStatus(TX_context* ctx, int index, int value);
