// Complementarity pairs: the bound check before a solve, and the measures and
// penalty terms the algorithms compute on the pairs of the internal problem.
#pragma once

#include <cstdint>

#include "core/context.h"

struct BarrierState;

// Raises lower bounds below 0 of paired variables to 0 in varLoBnds (the
// model's lower bounds) with one message when any moved. Returns 1 when the
// pairs are consistent with the bounds, 0 after the infeasibility message when
// both variables of a pair must be strictly positive (the bounds raised so far
// stay raised).
int checkCompConsBounds(TX_context* ctx, double* varLoBnds);

// ---- measures and penalty terms ----

// The pairs as the algorithms see them: the internal problem's copy of the
// count and the two lists, indices of internal variables.
struct CompPairSet {
    int32_t count;
    const int32_t* first;
    const int32_t* second;
};

// What the interior-point method keeps for the penalty rho * x_a * x_b of each
// pair, and what it tells updateCompPenalty about the current iterate.
struct CompPenaltyState {
    int32_t penaltyOn;   // the pairs are handled by the penalty
    int32_t unitWeight;  // weight 1 instead of rho
    double rho;

    // Bookkeeping of updateCompPenalty; start with initCompPenaltyState.
    double productSum;      // at the last call
    double prevProductSum;  // at the call before
    double threshold;       // progress needed before rho grows again
    int32_t stalledUpdates;

    // The iterate, filled by the interior-point method before each update.
    int32_t objectiveType;  // -1: the internal problem has no objective
    double feasScale;       // its feasibility scale factor
    double muPow04;         // mu^0.4 of its barrier parameter
    double otherFeasError;  // feasibility error of the other constraints
    int32_t iterateFeasible;
    int32_t iteration;
    int32_t stalled;
    double progress;  // value of its recent-merit history
};

// Penalty parameter rho0, threshold 1e300, no history.
void initCompPenaltyState(CompPenaltyState* state, double rho0);
// The weight of a pair term: 1 in the unit-weight mode, else rho.
double compPenaltyWeight(const CompPenaltyState& state);

// The interior-point Hessian as the penalty terms address it, and where the
// pair terms sit in it.
struct CompHessian {
    int32_t n;                 // internal variables
    int64_t nnz;               // structure entries (nnzH)
    const int32_t* rows;       // nnz row indices
    const int32_t* cols;       // nnz column indices
    int64_t base;              // entries that precede the appended ones
    const int64_t* rowStarts;  // n + 1 compressed-row starts, counted from 1
    const int32_t* extraDiag;  // per row: 1 when the row holds an extra diagonal entry; may be NULL
    double* values;            // compressed-row values

    // Filled by mapCompPairsToHessian; the caller sizes pairSlot to the pair
    // count and, except for the limited-memory Hessian, slotPair to nnz.
    int64_t* pairSlot;  // per pair: the entry holding its cross term
    int32_t* slotPair;  // per entry: the pair it holds, or -1
    int64_t appendedCount;
};

// Views of the interior-point state: its pair lists, and its Hessian pattern
// over the nSys unknowns with compHessPos as pairSlot and the rows lacking a
// diagonal as the rows holding an extra diagonal entry. The compressed-row
// starts and values, slotPair and base are the caller's to add.
CompPairSet barrierCompPairs(const BarrierState& state);
CompHessian barrierCompHessian(BarrierState& state);

// Sum over the pairs of x_a * x_b; 0 without pairs.
double compProductSum(TX_context* ctx, const CompPairSet& pairs, const double* x);
// Max over the given pairs of min(x_a, x_b), starting from 0.
double compInfeasibility(TX_context* ctx, int32_t count, const int32_t* first, const int32_t* second, const double* x);
// Updates the pair multipliers (the last pairs.count entries of the
// numMultipliers multipliers) so that the residual entry of the smaller
// variable of each pair vanishes where a non-negative multiplier can do it,
// adds their terms to residual (n entries) and returns its largest absolute
// entry.
double compMultiplierEstimate(TX_context* ctx, const CompPairSet& pairs, int32_t n, const double* x,
                              double* multipliers, int32_t numMultipliers, double* residual);
// Max over the pairs of min(|l_p|, |x_a x_b|, |l_p x_a x_b|); 0 without pairs.
double compErrorWithMultipliers(TX_context* ctx, const CompPairSet& pairs, const double* x, const double* multipliers,
                                int32_t numMultipliers);
// Raises rho (tenfold, at most to 1e20) when the pairs stay violated and the
// product sum does not fall; called once per iteration.
void updateCompPenalty(TX_context* ctx, const CompPairSet& pairs, CompPenaltyState* state, const double* x);
// Finds the Hessian entry of each pair's cross term by ctx->effectiveHessopt,
// appending entries the structure lacks. Returns 0.
int mapCompPairsToHessian(TX_context* ctx, const CompPairSet& pairs, CompHessian* hessian);
// Adds the penalty weight to the values of the pair entries and sets the
// appended ones. Values of a row follow: structure entries, extra diagonal,
// appended pair entries.
void addCompPenaltyHessian(TX_context* ctx, const CompPairSet& pairs, const CompPenaltyState& state,
                           CompHessian* hessian);
// out_a += w v_b and out_b += w v_a for every pair: the penalty gradient with
// v = x, the penalty Hessian times v for a direction.
void addCompPenaltyGradient(TX_context* ctx, const CompPairSet& pairs, const CompPenaltyState& state, const double* v,
                            double* out);
