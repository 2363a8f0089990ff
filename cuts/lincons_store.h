// LinConsStore: a growable store of linear rows derived before the root
// solve (or of the hybrid method's master rows), grouped by the step that
// made them, and the root cut derivation that fills it.
//
// Rows and nonzeros are only appended. A group covers what was appended
// after it was opened until the next group is opened; rows appended without
// a group belong to none. Groups chain backwards from the last one through
// their previous ids down to -1.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/context.h"

struct CutCandidateList;

struct LinConsGroup {
    int64_t firstRow;  // the store's row count when the group was opened
    int32_t nzStart;   // the store's nonzero count when opened
    int32_t nnz;       // as given when opened
    int32_t kind;  // CutFamilyCode of the step that made it
    int32_t prevId;  // -1 for the first group
    int32_t id;
    uint64_t hash;  // all bits set until linConsHashGroup
};

struct LinConsStore {
    TX_context* ctx;  // whose tracked memory the store uses; not owned
    int32_t m;        // constraints of the problem when the store was made
    int32_t n;
    int32_t numRows;
    int64_t nnz;
    double* rowLo;   // numRows; -DBL_MAX when none
    double* rowUp;   // numRows
    int32_t* nzRow;  // nnz, in the store's row numbering
    int32_t* nzCol;
    double* nzVal;
    LinConsGroup* groups;  // groupCapacity records, numGroups in use
    LinConsGroup* lastGroup;  // NULL before the first group
    int32_t groupCapacity;
    int32_t groupStep;    // 100
    int32_t groupIdBase;  // 0: a group's id is its position
    int32_t numGroups;
};

// An empty store with room for 100 groups.
LinConsStore* linConsCreate(int32_t n, int32_t m, TX_context* ctx);
// Frees the arrays, the groups and the record; NULL is ignored.
void linConsFree(LinConsStore* store);
// Appends r rows and k nonzeros; rowNumbers are relative to the rows being
// appended (0 is the first of them).
void linConsAppend(int32_t r, const double* lower, const double* upper, int64_t k, const int32_t* rowNumbers,
                   const int32_t* cols, const double* values, LinConsStore* store);
// Opens a group of `kind` and returns its id.
int32_t linConsOpenGroup(LinConsStore* store, int32_t kind, int32_t nnz);
// Stores hashCutData of the cut in the group and returns it.
uint64_t linConsHashGroup(LinConsStore* store, int32_t groupId, int32_t count, const int32_t* cols,
                          const double* values);
// Appends -DBL_MAX <= a.x <= rhs as a group of its own; every nonzero gets
// rowNumber (callers pass 0). A cut whose values are all exactly 0 is not
// stored.
void linConsAddCut(TX_context* ctx, LinConsStore* store, int32_t kind, int32_t count, int32_t rowNumber,
                   const int32_t* cols, const double* values, double rhs);
// linConsAddCut for every candidate of the list.
void linConsAddCandidates(TX_context* ctx, LinConsStore* store, int32_t kind, const CutCandidateList* list);

int32_t linConsNumRows(const LinConsStore* store);
const LinConsGroup* linConsGetGroup(const LinConsStore* store, int32_t id);
int32_t linConsGroupNzStart(const LinConsGroup* group);
int32_t linConsGroupNnz(const LinConsGroup* group);
int32_t linConsGroupPrev(const LinConsGroup* group);

// Every stored row into a sub-problem's arrays: row type 1 and the bounds at
// rowOffset + i, and for the k-th nonzero its row (rowOffset + its store row)
// and column at nzOffset + k.
void linConsCopyStructure(const LinConsStore* store, int32_t rowOffset, int64_t nzOffset, int32_t* rowTypes,
                          double* rowLower, double* rowUpper, int32_t* nzRows, int32_t* nzCols);
void linConsCopyValues(const LinConsStore* store, int64_t nzOffset, double* values);
// Writes the store to the mixed-integer debug log and flushes it.
void linConsDump(FILE* file, const LinConsStore* store, const char* title);

// Derives the root cuts of the enabled families from the linear constraints
// into the store and prints a line per family; *cutsInUse becomes 1 when
// rows were derived or a cut family will work in the tree. jacValues are the
// Jacobian values of the start point in the context's Jacobian order.
// Returns 0.
int CUTSderiveRootCuts(int32_t n, int32_t m, TX_context* ctx, const double* jacValues, LinConsStore* store,
                       int debugFlag, FILE* debugFile, int32_t* cutsInUse);

// ---- root steps of the families (called by CUTSderiveRootCuts) ----

// Counts the linear constraints over integer variables that a clique search
// could use (at most 10,000) and derives no cut. 0, or -1 without
// constraints or when a time limit is reached.
int CUTSrootClique(TX_context* ctx, const double* jacValues, int debugFlag, FILE* debugFile, LinConsStore* store,
                   int32_t* examined, int32_t* derived);
void CUTSaddKnapsack(TX_context* ctx, const double* jacValues, int debugFlag, FILE* debugFile, LinConsStore* store,
                     int32_t* examined, int32_t* derived);
void CUTSderiveRootZeroHalf(TX_context* ctx, const double* jacValues, LinConsStore* store, int32_t* examined,
                            int32_t* derived);
