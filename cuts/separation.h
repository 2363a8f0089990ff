// One separation round of a branch-and-bound node (CUTSseparate) and what the
// separators share: the family statistics with their skip rule, the list of
// candidate cuts a separator finds, the list of rows a round works on, the
// row eligibility test, the adaptive skip period and the gcd helpers.
//
// "The context" is the one running the mixed-integer solve: its options,
// variable types and bounds, family statistics and timers are read. "The
// node context" is the node sub-problem's: its constraint data, bounds, point
// and Gomory and lift-and-project words, and the tracked memory of every
// array made here. The parallel search calls CUTSseparate from several
// threads with one context: the statistics are updated atomically, and the
// debug checksum is stored only outside parallel regions.
#pragma once

#include <cstdint>

#include "core/context.h"

struct MipCutPool;

// ---- family statistics ----

// Clears rootCuts, treeCuts, calls and skipCounter; skipPeriod becomes
// mip_skipfactor, or 0 when that option is -1 (automatic).
void CUTSinitFamilyStats(TX_context* ctx, CutFamilyStats* record);
// The statistics slot (CutFamilyStatsSlot) of a CutFamilyCode; -1 for none.
int32_t cutStatsSlotOfFamily(int32_t familyCode);
// Atomic reads and updates of one counter.
int32_t cutStatLoad(const int32_t& counter);
void cutStatAdd(int32_t& counter, int32_t delta);
void cutStatStore(int32_t& counter, int32_t value);
// The per-family skip rule of a node separator: with forced 0 and the
// family's skipCounter below its skipPeriod the counter grows and the answer
// is true (skip the work); otherwise the counter becomes 0 and the answer is
// false.
bool cutFamilySkips(TX_context* ctx, int32_t slot, int forced);
// After a separator ran: with mip_skipfactor -1 the family's skipPeriod
// becomes adaptiveSkipPeriod when the run added cuts, else 32.
void cutFamilyAfterRun(TX_context* ctx, int32_t slot, bool addedCuts, const MipCutPool* pool, const double* x);

// ---- candidate cuts ----

// Rows sum candVals[k] x[candCols[k]] <= candRhs of one separator. The value
// arrays (candVals, candRhs, candVarUpper, candVarLower) hold doubles, or in
// the integer form (integerForm 1) 32-bit integers in the *Int arrays.
struct CutCandidateList {
    int32_t numCands;
    int32_t numNz;
    int32_t* candLength;  // numCands
    int32_t* candCols;    // numNz, candidate after candidate
    int32_t* candStart;   // numCands
    double* candVals;     // numNz
    void* candExtra;      // attached by some separators; tracked memory, freed with the list
    double* candRhs;      // numCands
    char* candSense;      // numCands, always 'L'
    double* candVarUpper;  // n, the separator's copy of the variable bounds
    double* candVarLower;  // n
    int32_t n;
    int32_t integerForm;
    int32_t* candValsInt;
    int32_t* candRhsInt;
    int32_t* candVarUpperInt;
    int32_t* candVarLowerInt;
};

void candidateListInit(CutCandidateList* list);
// On a list made by candidateListInit: sets the counts and allocates every
// array but candExtra, with double values (integer values for the Int form);
// negative sizes allocate nothing.
void candidateListAlloc(TX_context* ctx, CutCandidateList* list, int32_t candidates, int32_t nonzeros, int32_t n);
void candidateListAllocInt(TX_context* ctx, CutCandidateList* list, int32_t candidates, int32_t nonzeros, int32_t n);
// Frees every array present and zero-fills the record.
void candidateListFree(CutCandidateList* list);
// Value k and right-hand side i in either form.
double candidateValue(const CutCandidateList* list, int32_t k);
double candidateRhs(const CutCandidateList* list, int32_t i);

// ---- rows of a separation round ----

// Row r means rowLower[r] <= sum rowVals[r][k] x[rowCols[r][k]] <= rowUpper[r].
// After preparation every row with a finite side has a finite upper side.
struct SeparationRowList {
    int32_t numRows;     // rows built
    int32_t* rowLength;  // per allocated row
    int32_t** rowCols;   // into colBlock; NULL for an empty row
    double** rowVals;    // into valBlock; NULL for an empty row
    double* rowLower;
    double* rowUpper;
    int32_t allocated;  // rows the arrays hold
    // Free for a separator; zero when made. The dispatcher frees the arrays.
    int32_t* rowMarks;
    double* rowWeights;
    int32_t markedCount;
    // The nonzeros of all rows, one row after another.
    int32_t* colBlock;
    double* valBlock;
};

// Frees the rows' nonzeros and the list's arrays, and zero-fills the record.
void separationRowListFree(SeparationRowList* rows);

// Modes of prepareSeparationRows.
enum SeparationRowMode : int32_t {
    kSepRowsConstraints = 1,
    kSepRowsPoolCuts = 2,
    kSepRowsBoth = 3,
};

// Fills the list: the node problem's linear constraints nearest to the
// node's point first (each two-sided row followed by its mirror, each >= row
// negated, at most mip_maxsepcons rows), then in modes 2 and 3 the pool's
// cuts. 0, or -1 when a mixed-integer time limit is reached (the rows built
// so far stay in the list).
int prepareSeparationRows(TX_context* ctx, TX_context* node, SeparationRowList* rows, const MipCutPool* pool,
                          const double* x, int mode);
// Project the rows onto the integer variables in place: continuous
// variables move into the sides by their bounds, integer variables fixed at
// x leave them by their value; zeroed coefficients stay. Both variants treat
// every row with a finite side and a nonzero. Return 0.
int projectSeparationRowsRoot(TX_context* ctx, TX_context* node, SeparationRowList* rows, const double* x);
int projectSeparationRowsNode(TX_context* ctx, TX_context* node, SeparationRowList* rows, const double* x);
// 1 when row r is usable by a separator at x: it has a nonzero coefficient,
// x satisfies it within 2^-52, and it is not a row on a variable fixed at 0.
int sepRowEligible(const TX_context* ctx, const SeparationRowList* rows, const double* x, int32_t r);
// A skip period between 0 and 32 from the pool's mean distance to x and the
// fractional integer variables at x.
int32_t adaptiveSkipPeriod(const TX_context* ctx, const MipCutPool* pool, const double* x);
// Greatest common divisors of real numbers, Euclid on fmod with 2^-52 as 0.
double gcdOfTwo(double a, double b);
double gcdOfValues(const double* values, int32_t count);

// True once the mixed-integer solve's processor time (slot kCpuTimerMip) has
// reached mip_maxtime_cpu or its wall-clock time (kTimerMipSolve)
// mip_maxtime_real.
bool mipTimeLimitReached(const TX_context* ctx);

// ---- the round ----

// One separation round at a node: decides which families run, skips rounds
// by the skip counters (never with forced set), prepares and projects the
// rows and calls the separators, which add violated cuts to the pool. The
// multipliers and the further pointer are handed to the separators, which do
// not use them. 0 after a round, -1 when it was skipped or stopped by a time
// limit (the cuts added stay).
int CUTSseparate(TX_context* ctx, TX_context* node, int isRoot, MipCutPool* pool, const double* x,
                 const double* lambda, const void* passThrough, int forced);

// ---- node separators (called by CUTSseparate) ----

// Clique and mixed-integer rounding: apply the skip rule and count their
// calls; they add no cut. Return 0.
int CUTSnodeClique(TX_context* ctx, TX_context* node, const double* x, const double* lambda, const void* passThrough,
                   MipCutPool* pool, const SeparationRowList* rows, int forced);
int CUTSnodeMir(TX_context* ctx, TX_context* node, const double* x, const double* lambda, const void* passThrough,
                MipCutPool* pool, const SeparationRowList* rows, int forced);
// Knapsack cover: adds the lifted cover of each knapsack row of the node
// problem that x violates. Returns 0.
int CUTSnodeKnapsack(TX_context* ctx, TX_context* node, const double* x, const double* lambda,
                     const void* passThrough, MipCutPool* pool, const SeparationRowList* rows, int forced);
// Zero-half: the rows on integer variables with integral data go into an
// integer system whose violated {0, 1/2} combinations enter the pool.
// Returns 0.
int CUTSzeroHalf(TX_context* ctx, TX_context* node, const double* x, MipCutPool* pool, const SeparationRowList* rows,
                 int forced);
// Pool the Gomory and lift-and-project rows the node's sub-solve prepared.
// They hold under the node's bounds: global (kCutScopeGlobal) only for rows
// of the root, local (kCutScopeLocal) for any other node.
void CUTSpoolGomoryRows(TX_context* ctx, TX_context* node, MipCutPool* pool, int32_t scope);
void CUTSpoolLiftProjectRows(TX_context* ctx, TX_context* node, MipCutPool* pool, int32_t scope);

// Frees the knapsack separator's work arrays of the context (nothing when
// none are held).
void CUTSfreeKnapsackWork(TX_context* ctx);
