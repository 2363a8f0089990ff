// What the core uses of the other subsystems. Each is defined in the folder
// that owns it; the core only calls.
#pragma once

#include "core/context.h"

// Solve driver (eval/): releases the arrays of the last solve and closes the
// context's per-solve files.
void freeSolveArrays(TX_context* ctx);
// Solve driver (eval/): clears the algorithm chosen for the current solve.
void resetAlgorithmChoice(TX_context* ctx);
// Frees every algorithm work array the context holds (barrier, active set,
// quasi-Newton, cones, mixed-integer).
void freeAlgorithmArrays(TX_context* ctx);

// Linear algebra (linalg/): unloads a host-named BLAS library.
void freeBlasLibrary(uint32_t usable, BlasFunctionTable** table);
// Linear algebra (linalg/): releases the platform library's internal buffers.
void releasePlatformBuffers();

// Interior point (barrier/): whether the linear systems already use the
// low-memory storage.
bool barrierUsesLowMemoryStorage(const TX_context* ctx);

// Presolve (presolve/): frees the presolve record with its stacks.
void presolveFree(TX_context* ctx, PresolveData** record);

// Public model API (api/): frees the host model's arrays, names and saved points.
void freeModelArrays(TX_context* ctx);
// Least-squares residual and work arrays.
void freeLsqArrays(TX_context* ctx);

// Tuner options file (core/): reads the file at `path` into the context's
// tuner option set exactly as TXR_load_tuner_file does and returns that
// function's result. Called when tuner_optionsfile is set through the
// interface.
int loadTunerOptionsFile(TX_context* ctx, const char* path);
