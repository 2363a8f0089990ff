// Rows that a node sub-solve prepares after its optimal solve (Gomory rows
// from a simplex basis or from the interior point's KKT system, and
// lift-and-project rows from a cut-generating LP), the helpers they share
// from the candidate test to the store, and the pooling the separation
// round does with them afterwards.
//
// Producers work in the space of the problem the sub-solve iterated on (the
// presolved problem: its variables are a subset of the host's, unscaled
// unless the host set variable scalings, which the producers refuse); rows
// are stored in the host's variable space.
#pragma once

#include <cstdint>
#include <vector>

#include "core/context.h"

struct MipCutPool;
struct ClpModelHandle;

// Largest number of doubles a store's coefficient array may take; a call
// with more candidates prepares rows for the first ones only.
constexpr int64_t kCutStoreMaxDoubles = 10000000;

// An integer or binary variable whose value lies more than 0.01 from both
// neighbouring integers.
bool isFractionalCandidate(int32_t type, double value);
// The candidates among n variables, in order.
int32_t listFractionalCandidates(int32_t n, const int32_t* types, const double* x, int32_t* out);

// Integer types of the n variables of the problem a node sub-solve iterated
// on: the mixed-integer code hands them to its sub-solves beside their
// (continuous) model, which otherwise has its own. Empty when none is known.
std::vector<int32_t> solvedProblemTypes(const TX_context* ctx, int32_t n);

// Sizes the store for `rows` rows over the host's variables and sets its
// count to 0. Returns the rows it holds: fewer than asked when the dense
// array would pass kCutStoreMaxDoubles (the rest is reported in the debug log).
int32_t cutRowStoreReset(TX_context* ctx, CutRowStore* store, int32_t rows);
void cutRowStoreFree(CutRowStore* store);

// Coefficients with 2^-52 < |c| < 1e-8 become 0 where a bound makes that
// safe (a positive one needs a finite lower bound, a negative one a finite
// upper bound; the right-hand side takes the bound's share). 0, or 1 when
// some coefficient cannot be dropped (the row must be discarded).
int dropTinyCutCoefficients(int32_t n, double* coefs, double* rhs, const double* lo, const double* up, double bndrange);

// Row of the presolved space (the sub-solve's n variables) into the host's
// space: 0 for variables presolve removed.
void expandToModelSpace(const TX_context* ctx, const double* pre, double* app);

// Appends a row given in the presolved space; nothing when the store is full.
void storeCutRow(TX_context* ctx, CutRowStore* store, const double* pre, double rhs);

// The Gomory mixed-integer cut of one tableau row a x = beta over `columns`
// columns (the first `modelColumns` of them model variables with types and
// bounds; every other column continuous with bounds lo, up). Writes
// pi x <= rhs over the same columns. 0 with a cut, 1 without (a free
// variable in the row, no integer column, or beta integral).
int gomoryRowFromTableau(int32_t columns, int32_t modelColumns, const double* a, double beta, const int32_t* types,
                         const double* lo, const double* up, double bndrange, double* pi, double* rhs);

// Gomory rows from the basis of an LP held by `lp` after an optimal solve
// that kept its factorisation. The LP's first `modelColumns` columns are the
// model's variables with the given types and bounds; its rows from
// `firstRow` on are constraint rows. Rows go into the context's Gomory
// store. 2 when the basis cannot be read, -1 when no model column is
// fractional, else 0.
int gomoryRowsFromLpBasis(TX_context* ctx, ClpModelHandle* lp, int32_t modelColumns, const int32_t* types,
                          const double* lo, const double* up, int32_t firstRow);

// Pools the rows of a store into the node's pool (family code, CutScope): a
// row is taken when x violates it by more than feastol_abs max(1, |rhs|),
// its largest nonzero is below 1e6 times its smallest and, with n >= 10, at
// most 0.35 n of its entries are nonzero. Returns the rows taken.
int32_t poolPreparedRows(TX_context* ctx, TX_context* node, MipCutPool* pool, const CutRowStore* store,
                         int32_t family, int32_t scope);

// ---- Gomory rows from the KKT system of an interior-point solve ----

// Activity of the model's constraints at the end of the solve: flags[i] is
// 1 for an active linear row, 2 for an active nonlinear row whose
// linearisation is valid, 0 otherwise; active nonlinear rows of a
// nonconvex model go into `degenerate` (up to 999) instead. mode 0: the
// Gomory test (residual below feastol, multiplier above opttol); mode 1: the
// lift-and-project test. Returns the number of flagged rows.
int32_t findActiveConstraints(TX_context* ctx, int32_t* flags, int32_t* degenerate, int32_t* degenerateCount,
                              int mode);
