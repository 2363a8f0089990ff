// What every elimination of a variable through a row needs: activity bounds
// of the linear rows and the implied-free test, the choice of the variable a
// substitution eliminates with its fill-in and stability rules, the entry
// lists of a row or a column, and a row's activity at the current point.
//
// Everything reads the row store and its column view of PresolveData. Activity
// bounds are over the working bounds (workVarLo, workVarUp) and include the
// row's constant; a side with an unbounded term is minus (plus) the largest
// double.
#pragma once

#include <cstdint>
#include <memory>

#include "core/context.h"
#include "presolve/row_store.h"

struct PresolveData;

struct RowActivityBounds {
    double minAct;
    double maxAct;
    int32_t minInfVar;  // the only variable that makes minAct infinite, else -1
    int32_t maxInfVar;
};

struct IndexValueListRelease {
    void operator()(IndexValueList* list) const { freeIndexValueList(list); }
};
using OwnedIndexValueList = std::unique_ptr<IndexValueList, IndexValueListRelease>;

// Activity bounds of every row into pd->rowActivity (created on first use);
// rows that are not linear get the infinite pair and -1, -1.
void computeRowActivityBounds(TX_context* ctx, PresolveData* pd);
void updateRowActivityBounds(TX_context* ctx, PresolveData* pd, int32_t row);

// The smallest (largest) activity of the row without `excluded` (-1: none)
// over the bounds lo, up. When excluded is -1 and singleInf is given, it
// receives the single variable whose infinite bound makes the result infinite
// (-1 when there is none or more than one). With marks (n), every visited
// variable's mark becomes 0, 1 when its lower and 2 when its upper bound
// entered the sum.
double minActivityExcluding(const TX_context* ctx, int32_t row, int32_t excluded, const double* lo, const double* up,
                            const SparseRowStore* store, int32_t* marks, int32_t* singleInf);
double maxActivityExcluding(const TX_context* ctx, int32_t row, int32_t excluded, const double* lo, const double* up,
                            const SparseRowStore* store, int32_t* marks, int32_t* singleInf);

// 1 when the variable's rows imply its finite presolve bounds (or it has
// none), so that eliminating it drops no bound. Needs pd->rowActivity; it is
// computed when absent.
int isImpliedFree(TX_context* ctx, PresolveData* pd, int32_t var);
// The bounds the variable's rows imply (infinite: -bndrange, bndrange), each
// with the row that gave it and the side: -1 the row's upper bound, 1 its
// lower bound; row -1 and side 0 when none did.
void impliedBoundsWithRows(TX_context* ctx, PresolveData* pd, int32_t var, double* lower, double* upper,
                           int32_t* lowerRow, int32_t* lowerSide, int32_t* upperRow, int32_t* upperSide);

// Position in vars (sorted, count entries, the active entries of equality
// row `row`) of the variable a substitution through the row eliminates, or
// -1 (counted in nNoImpliedFree or nTooLargeFillin). notImpliedFree (n)
// caches the candidates found not implied free across the rows of one call.
int32_t chooseSubstitutionVar(TX_context* ctx, PresolveData* pd, int32_t row, int32_t count, const int32_t* vars,
                              const double* coefs, const SparseRowStore* columnView, bool needImpliedFree,
                              bool checkFillin, int32_t* notImpliedFree);
// 1 when eliminating var (coefficient coef in the row) keeps the other
// coefficients of the row and of its column within the stability limits.
int substitutionStable(TX_context* ctx, int32_t row, int32_t count, const int32_t* vars, const double* coefs,
                       int32_t var, double coef, const SparseRowStore* columnView);
// 1 when the kept variable's column has room for the rows the eliminated one
// brings; otherwise 0, and with request the room is asked for.
int columnFillinFits(TX_context* ctx, PresolveData* pd, int32_t row, int32_t kept, int32_t eliminated,
                     const SparseRowStore* columnView, bool request);
// 1 when the eliminated variable's other rows have room for the row's other
// variables (vars: sorted, count entries) and the total fill-in stays within
// presolveop_substitution_fillin; otherwise 0, and with request the room of
// the rows that lack it is asked for.
int rowFillinFits(TX_context* ctx, PresolveData* pd, int32_t row, int32_t eliminated, int32_t count,
                  const int32_t* vars, bool request);

// A linear row both substitutions may eliminate through: a host equality
// whose presolve sides are still one value.
bool isSubstitutionEquality(const TX_context* ctx, int32_t row);
// A variable a substitution may eliminate or keep in its row: linear and in
// no complementarity pair.
bool isSubstitutionVar(const TX_context* ctx, int32_t var);
// Fill-in or column room was asked for since the last presolveResetJacobianBuffers.
bool storeGrowthRequested(const PresolveData* pd);

// Entries of the row (row store) whose variable is still in the problem and
// is not `excluded`, in store order.
int32_t countActiveRowEntries(const TX_context* ctx, const SparseRowStore* store, int32_t row, int32_t excluded);
OwnedIndexValueList collectRowEntries(TX_context* ctx, const SparseRowStore* store, int32_t row, int32_t excluded);
// Entries of the variable's column whose row is still in the problem and is
// not `excluded`.
OwnedIndexValueList collectColumnEntries(TX_context* ctx, const SparseRowStore* columnView, int32_t var,
                                         int32_t excluded);

// The row's value at the host point app_x: its constant, its variables still
// in the problem at their values and the removed ones at their fixed values.
double rowActivityAtPoint(const TX_context* ctx, const PresolveData* pd, int32_t row);
// A row a substitution must not use: the host gave every active variable of
// it a start value, the start point may not move (presolve_initpt noshift)
// and the row does not hold there within its feasibility tolerance.
bool startPointForbidsRow(const TX_context* ctx, const PresolveData* pd, int32_t row);
