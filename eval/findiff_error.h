// Noise of the objective and the error of finite-difference gradients.
//
// estimateObjNoise (core/services.h) samples the objective along one fixed
// random direction and reads its noise level off the table of differences;
// objErrBound and objCurvFactor then set the default finite-difference steps.
// With findiff_terminate = errest, terminateOnFDError tells a stalled
// algorithm when its optimality error is explained by the error of its
// forward-difference gradient.
#pragma once

#include <cstdint>
#include <vector>

#include "core/context.h"

// Columns of the difference table: column k holds the k-th differences, entry
// (k, r) at table[k * stride + r].
inline constexpr int32_t kNoiseTableStride = 20;

// nf samples in column 0 of table: 1 when a noise level shows (stored in
// *noise), 0 when it does not yet, -1 when the samples vary too much (the
// step is too large).
int noiseDetect(const double* table, int32_t nf, int32_t stride, double* noise);

// Non-zero when the algorithm may stop with success: its optimality error
// (and the gradient of the Lagrangian) no larger than the estimated error of
// the forward-difference gradient. threshold is the algorithm's optimality
// tolerance. The estimates are made once per run, when one of the stall
// counters reaches 2; a failed estimate switches the test off for the solve.
int terminateOnFDError(TX_context* ctx, double threshold, double optError);

// One thread's working point and constraint values.
struct FdErrorWork {
    std::vector<double> point;
    std::vector<double> c;
};

// Adds variable i's error estimate (Moré-Sorensen: 2 eps / h + h |f''| / 2 over
// each structure's part of the Lagrangian, base[s] its value at the saved
// point) to the context's estimates. 0, 1 when the differences are not
// consistent (a sample differs from the base by more than ten times their
// magnitude), or the code of a failed evaluation.
int finiteDiffErrorOfVariable(TX_context* ctx, const double* savedX, const double* savedLambda, const double* base,
                              int32_t i, FdErrorWork& work);
