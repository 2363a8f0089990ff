// The solver's own random numbers: a linear congruential stream kept in one
// int, so that every user (start points, restarts, the derivative checker)
// holds its own state and draws a reproducible sequence.
#pragma once

#include <cstdint>

// Advances *state (any value in 0 .. 99999999) and returns the new state / 1e8,
// in [0, 1).
double randomUniform(int32_t* state);
