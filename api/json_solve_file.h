// The JSON solve file: a description of the model and the outcome of a solve,
// built on the context's JSON root document and written when out_jsoninfo is 1.
#pragma once

#include "core/context.h"

// Default file name, in the current directory.
constexpr const char* kDefaultSolveJsonName = "tarvex_solve.json";

// Adds the problem, output, algorithm and presolve objects (continuous
// problems only) to the root, writes the whole document to out_jsonname (or
// the default name) and deletes the root. A file that cannot be opened is
// skipped silently; the solve's code is never touched.
void writeSolveJson(TX_context* ctx);
