// Knapsack cover cuts and the exact 0-1 knapsack solver they rest on.
//
// A knapsack row is a capacity b and items (column, weight > 0, complement
// flag) meaning sum weight_j x'_j <= b, where x'_j is x_j, or 1 - x_j for a
// complemented item.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/context.h"

struct LinConsStore;
struct MipCutPool;
struct SeparationRowList;

struct KnapsackItem {
    double profit;
    double weight;
    int32_t solution;  // -1 before solving, then 1 packed or 0 not packed
    int32_t varIndex;  // the caller's column; the solver reorders the array
};

// Maximises the profit of the packed items under the capacity, exactly, for
// real profits and weights; returns the optimum truncated to an integer. -1
// for a capacity not above 0, a negative (or NaN) profit or weight, or a
// packing that breaks the capacity. lowerBound: only solutions above it are reported
// (callers pass -1); upperBound 0 means none, any other value ends the search
// once reached. With solutionWanted the flags describe an optimal packing,
// otherwise only those of the items settled before the search (weight 0:
// packed, profit 0 or too heavy: not packed; settled profits are not
// counted). surrogateOff turns off the surrogate bound step (cardinality-
// constrained relaxations). A row that needs more room than the solver has
// (1,500,000 states, 200 intervals) and any other internal fault end the
// solve: status word finished, abandoned with -600.
double knapsackSolve(TX_context* ctx, KnapsackItem* items, int32_t count, double capacity, double lowerBound,
                     double upperBound, bool solutionWanted, bool surrogateOff);

// The knapsack row of lower <= sum coefs[k] x[cols[k]] <= upper: 0 when the
// row gives none, else 1 with the items in increasing weight (equal weights
// in row order) and the capacity, which is -1 when the binaries cannot
// satisfy the row. The out arrays hold at least nnz entries.
int knapsackFromRow(TX_context* ctx, int32_t nnz, const int32_t* cols, const double* coefs, const int32_t* varTypes,
                    const double* varLo, const double* varUp, double rowLower, double rowUpper, double* capacity,
                    int32_t* itemCount, int32_t* itemCols, double* itemWeights, int32_t* itemComplement);

// Stores the extended cover and the dependent set covers of one knapsack row
// (items in increasing weight) as groups of the knapsack family; returns the
// rows stored.
int32_t knapsackDependentCovers(TX_context* ctx, int32_t count, double capacity, const double* weights,
                                const int32_t* cols, const int32_t* complement, int debugFlag, FILE* debugFile,
                                LinConsStore* store);

// A cover inequality sum coef x' <= rhs over some knapsack items, lifted.
// Terms hold columns of the items; every array holds room for all items.
struct KnapsackInequality {
    double rhs;
    int32_t count;
    int32_t* cols;
    double* coefs;
};

// Sequential up-lifting of `in` over the items not among its terms; xc is the
// complemented point indexed by column. Always 0.
int knapsackLiftCover(TX_context* ctx, TX_context* node, double capacity, int32_t itemCount, const int32_t* itemCols,
                      const double* itemWeights, const KnapsackInequality& in, const double* xc,
                      KnapsackInequality* out);
// Fixes the term of largest xc * weight at one, lifts the rest and lifts the
// term back. -1 when there is no term, else 0.
int knapsackDownLift(TX_context* ctx, TX_context* node, double capacity, int32_t itemCount, const int32_t* itemCols,
                     const double* itemWeights, const KnapsackInequality& in, const double* xc,
                     KnapsackInequality* out);

// The node separator's work arrays in the context, made once per solve (the
// mixed-integer solve frees them with CUTSfreeKnapsackWork).
void CUTSallocKnapsackWork(TX_context* ctx);
