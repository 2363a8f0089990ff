// Knapsack cover cuts: the knapsack row of a linear constraint, the root step
// that stores extended and dependent set covers and the fixings a knapsack
// implies, and the node separator of lifted covers.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numeric>
#include <unordered_map>
#include <vector>

#include "core/memory.h"
#include "core/print.h"
#include "cuts/cut_internal.h"
#include "cuts/cut_pool.h"
#include "cuts/knapsack.h"
#include "cuts/lincons_store.h"
#include "cuts/separation.h"

namespace {

using cuts_detail::countOf;

// Spacing of doubles at 1, used as a relative tolerance; where a sum runs over a row it is
// multiplied by the number of items.
constexpr double kEps = 0x1p-52;
// The root step collects candidates in row order and stops here, so rows past the limit are not
// examined.
constexpr int32_t kMaxKnapsackCandidates = 10000;
// The root scan reads the clock once per this many Jacobian entries.
constexpr int64_t kTimeCheckStride = 128;
// Passed as the solver's upperBound, where a nonzero value ends the search once it is reached. An
// item of the node separator has a profit of at most 1e6, so reaching it takes at least 10,000
// packed items.
constexpr double kNoUpperBound = 1e10;

// The bounds must agree exactly; the tolerance covers only their distance from 1.
bool fixedAtOne(double l, double u) {
    return l == u && std::fabs(l - 1.0) <= kEps * std::max(1.0, std::fabs(l));
}

bool debugOn(int debugFlag, FILE* debugFile) { return debugFlag == 1 && debugFile; }

// Stores x_col = value as a group of its own.
void storeFixing(LinConsStore* store, int32_t col, double value) {
    const int32_t row = 0;
    const double one = 1.0;
    // The same value goes in as both sides, which makes the single row of the group an equality.
    linConsOpenGroup(store, kCutFamilyKnapsack, 1);
    linConsAppend(1, &value, &value, 1, &row, &col, &one, store);
}

// Stores sum over items [from, count) of s_j x_j <= rhs - (complemented
// among them), s_j = -1 for a complemented item; returns its nonzeros.
int32_t storeCover(TX_context* ctx, LinConsStore* store, int32_t from, int32_t count, const int32_t* cols,
                   const int32_t* complement, double rhs) {
    std::vector<double> signs(countOf(count - from));
    for (int32_t j = from; j < count; ++j) {
        // Replacing x'_j by 1 - x_j turns its coefficient to -1 and moves the 1 to the right: x1 +
        // (1 - x2) <= 1 is stored as x1 - x2 <= 0.
        signs[j - from] = complement[j] ? -1.0 : 1.0;
        if (complement[j]) rhs -= 1.0;
    }
    linConsAddCut(ctx, store, kCutFamilyKnapsack, count - from, 0, cols + from, signs.data(), rhs);
    return count - from;
}

// The sides of linear constraint i of a problem, net of its constant part.
void constraintSides(const TX_context* p, int32_t i, double infinity, double* lower, double* upper) {
    const double constant = p->conConstants ? p->conConstants[i] : 0.0;
    *lower = p->app_cLoBnds[i];
    *upper = p->app_cUpBnds[i];
    // An infinite side stays as it is, so later comparisons with the infinity still recognise it.
    if (*lower > -infinity) *lower -= constant;
    if (*upper < infinity) *upper -= constant;
}

// max sum coef_i z_i over the terms under the weight limit; weights are
// looked up by column. -1 from the solver when nothing fits.
double liftingValue(TX_context* ctx, const KnapsackInequality& ineq,
                    const std::unordered_map<int32_t, double>& weightOf, double limit) {
    // The items are built anew for each call because the solver reorders them. The lookup throws
    // for a column without a weight, so the terms must be columns of the knapsack row.
    std::vector<KnapsackItem> items(countOf(ineq.count));
    for (int32_t k = 0; k < ineq.count; ++k)
        items[k] = {ineq.coefs[k], weightOf.at(ineq.cols[k]), -1, ineq.cols[k]};
    return knapsackSolve(ctx, items.data(), ineq.count, limit, -1.0, kNoUpperBound, false, true);
}

// Copies the entries into the arrays that out already points to; these need room for the terms,
// and for whatever lifting appends later.
void copyInequality(const KnapsackInequality& in, KnapsackInequality* out) {
    out->rhs = in.rhs;
    out->count = in.count;
    std::copy(in.cols, in.cols + in.count, out->cols);
    std::copy(in.coefs, in.coefs + in.count, out->coefs);
}

// A candidate list freed on every way out.
struct OneCandidate {
    CutCandidateList list{};
    OneCandidate() { candidateListInit(&list); }
    ~OneCandidate() { candidateListFree(&list); }
};

}  // namespace

// Reduces the row to one with free binaries only, complements the items with the wrong sign and
// keeps one side. For 3 x1 - 2 x2 <= 2 without a lower side, complementing x2 raises the side to
// 4, giving 2 x'2 + 3 x1 <= 4 with x2 first as the lighter item.
int knapsackFromRow(TX_context* ctx, int32_t nnz, const int32_t* cols, const double* coefs, const int32_t* varTypes,
                    const double* varLo, const double* varUp, double rowLower, double rowUpper, double* capacity,
                    int32_t* itemCount, int32_t* itemCols, double* itemWeights, int32_t* itemComplement) {
    const double inf = ctx->options.bndrange;
    double lo = rowLower;
    double up = rowUpper;
    *itemCount = 0;
    *capacity = 0.0;
    // A coefficient that is not a number says nothing about the binaries.
    for (int32_t k = 0; k < nnz; ++k)
        if (!std::isfinite(coefs[k])) return 0;
    // Continuous and general integer variables move into the sides at the
    // bound that keeps the row a relaxation.
    for (int32_t k = 0; k < nnz; ++k) {
        const int32_t j = cols[k];
        if (varTypes[j] == TX_VARTYPE_BINARY) continue;
        const double c = coefs[k];
        // The upper side subtracts the smallest value the term can take and the lower side the
        // largest, so no feasible point is lost. With y in [1, 4], 2 y + 3 x <= 10 becomes 3 x <=
        // 8.
        const double forUp = c > 0.0 ? varLo[j] : varUp[j];
        const double forLo = c > 0.0 ? varUp[j] : varLo[j];
        // An infinite bound on the needed end removes the side for good: DBL_MAX fails the
        // finiteness test for the terms that follow.
        if (up < inf) up = std::fabs(forUp) >= inf ? DBL_MAX : up - c * forUp;
        if (lo > -inf) lo = std::fabs(forLo) >= inf ? -DBL_MAX : lo - c * forLo;
    }
    if (lo <= -inf && up >= inf) return 0;
    // Positions in the row, not columns, so that the coefficient can be read back later.
    std::vector<int32_t> itemPos;
    for (int32_t k = 0; k < nnz; ++k) {
        const int32_t j = cols[k];
        if (varTypes[j] != TX_VARTYPE_BINARY) continue;
        // Only binaries still free become items. One fixed at zero adds nothing to the row and is
        // dropped without touching the sides.
        if (varLo[j] != varUp[j]) {
            itemPos.push_back(k);
        } else if (fixedAtOne(varLo[j], varUp[j])) {
            // Its part of the row is the constant c.
            if (up < inf) up -= coefs[k];
            if (lo > -inf) lo -= coefs[k];
        }
    }
    // Both forms need positive weights. In the upper form c x = c + |c| (1 - x) for c < 0; the
    // lower form is the negated row, so there the positive coefficients are complemented. For x1 +
    // x2 >= 1 the lower side goes from 1 to -1, which reads x'1 + x'2 <= 1.
    for (int32_t k : itemPos) {
        const double c = coefs[k];
        if (up < inf && c < 0.0) up -= c;
        if (lo > -inf && c > 0.0) lo -= c;
    }
    // The shifts can also carry a side past the infinity, where it counts as absent.
    if (lo <= -inf && up >= inf) return 0;
    // The weights are not negative once complemented, so a side of the wrong sign is a capacity
    // that even the empty packing exceeds.
    if ((lo <= -inf && up < 0.0) || (up >= inf && lo > 0.0) || (up < 0.0 && lo > 0.0)) {
        *capacity = -1.0;
        return 1;
    }
    // One row gives one knapsack. With up >= 0 and lo < 0 the smaller capacity wins: up = 5 and lo
    // = -3 choose the lower side with capacity 3.
    const bool upperSide = up >= 0.0 && (lo >= 0.0 || up <= std::fabs(lo));
    double cap = upperSide ? up : -lo;
    int32_t count = 0;
    std::vector<int32_t> order;
    for (int32_t k : itemPos) {
        const double c = coefs[k];
        // The flag must follow the chosen side, since the two forms complement opposite signs.
        const bool complemented = upperSide ? c < 0.0 : c > 0.0;
        const double w = std::fabs(c);
        // Leaving out zero coefficients keeps the weights positive, which the division by the
        // lightest weight in knapsackDependentCovers needs.
        if (w == 0.0) continue;
        itemCols[count] = cols[k];
        itemWeights[count] = w;
        itemComplement[count] = complemented ? 1 : 0;
        order.push_back(count++);
    }
    // The cover code reads the lightest items from the front and the heaviest from the back. A
    // stable sort keeps equal weights in row order.
    std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) { return itemWeights[a] < itemWeights[b]; });
    // The permutation is written back into the caller's arrays, so it has to read from copies.
    std::vector<int32_t> c0(itemCols, itemCols + count), f0(itemComplement, itemComplement + count);
    std::vector<double> w0(itemWeights, itemWeights + count);
    for (int32_t k = 0; k < count; ++k) {
        itemCols[k] = c0[order[k]];
        itemWeights[k] = w0[order[k]];
        itemComplement[k] = f0[order[k]];
    }
    // Rounding in the sides must not cut off a point that meets the row.
    cap *= 1.0 + count * kEps;
    *capacity = cap;
    *itemCount = count;
    // A row without free binaries can get here too, with an item count of 0, so callers check the
    // count as well as the return value.
    return 1;
}

// Finds the largest k for which the k lightest items fit, then moves a window of k items towards
// the heavier ones and lowers k whenever the window is too heavy. Weights 2, 3, 4, 5 with capacity
// 6 give k = 2 and the row over all four items with side 2; the window 3 + 4 is too heavy, so the
// last three items get side 1. That makes two rows.
int32_t knapsackDependentCovers(TX_context* ctx, int32_t count, double capacity, const double* weights,
                                const int32_t* cols, const int32_t* complement, int debugFlag, FILE* debugFile,
                                LinConsStore* store) {
    const bool debug = debugOn(debugFlag, debugFile);
    int32_t k = 0;
    double sum = 0.0;
    while (k < count && sum + weights[k] <= capacity) sum += weights[k++];
    const double q = count > 0 ? capacity / weights[0] : 0.0;
    // Nothing is stored when everything fits, or when capacity over lightest weight is k itself:
    // dividing the row by that weight leaves coefficients of at least 1 and side k, which already
    // implies the cover. The tolerance matches the widening of the capacity in knapsackFromRow.
    if (k == count || (k == std::floor(q) && q - std::floor(q) <= count * kEps * q)) {
        if (debug) std::fprintf(debugFile, "  -- No useful knapsack cuts exist.\n");
        return 0;
    }
    // At most k items fit: the k + 1 lightest already weigh too much.
    storeCover(ctx, store, 0, count, cols, complement, k);
    if (debug) std::fprintf(debugFile, "  -- Added an extended dependent set cover inequality. NumNnz = %i\n", count);
    int32_t stored = 1;
    int32_t others = 0, othersNnz = 0;
    int32_t pendingStart = -1;
    double pendingRhs = 0.0;
    const auto storePending = [&] {
        othersNnz += storeCover(ctx, store, pendingStart, count, cols, complement, pendingRhs);
        ++others;
        pendingStart = -1;
    };
    // The window has to lie inside the items, and with k = 1 no smaller side is left to derive. A
    // window that fits moves on with k unchanged.
    for (int32_t p = 1; k > 1 && p + k <= count; ++p) {
        double window = 0.0;
        for (int32_t j = p; j < p + k; ++j) window += weights[j];
        if (window <= capacity) continue;
        // The k lightest of the items from p on are too heavy: at most k - 1
        // of them fit.
        if (pendingStart >= 0 && pendingStart != p - 1) storePending();
        // A pending row starting at p - 1 has side k and is overwritten here unstored, because the
        // new row together with x'_(p-1) <= 1 implies it.
        pendingStart = p;
        pendingRhs = k - 1;
        --k;
        // The loop ends at k = 1, so the row is stored now; this also clears pendingStart and
        // keeps it from being stored again below.
        if (k == 1) storePending();
    }
    // A row left pending holds as well as any other.
    if (pendingStart >= 0) storePending();
    if (debug)
        std::fprintf(debugFile, "  -- Added another %d dependent set covers. NumNnz = %i\n", others, othersNnz);
    return stored + others;
}

// One pass over the Jacobian entries picks the rows worth a look, a second turns each into a
// knapsack and stores its fixings and covers. Running out of time in the first pass leaves both
// counts at 0; in the second, the rows stored so far stay.
void CUTSaddKnapsack(TX_context* ctx, const double* jacValues, int debugFlag, FILE* debugFile, LinConsStore* store,
                     int32_t* examined, int32_t* derived) {
    *examined = 0;
    *derived = 0;
    const int32_t m = ctx->app_m;
    if (m <= 0 || !ctx->jacRowStarts) return;
    const double inf = ctx->options.bndrange;
    const bool debug = debugOn(debugFlag, debugFile);
    // Per constraint: 1 a candidate so far, -1 excluded; binaries seen.
    std::vector<int8_t> state(countOf(m), 0), binary(countOf(m), 0);
    for (int64_t e = 0; e < ctx->app_nnzJ; ++e) {
        if (e % kTimeCheckStride == 0 && mipTimeLimitReached(ctx)) return;
        const int32_t i = ctx->jacIndexCons[e];
        const int32_t j = ctx->jacIndexVars[e];
        if (ctx->conType[i] != 1 || state[i] == -1) continue;
        if (ctx->varTypes[j] == TX_VARTYPE_BINARY) {
            binary[i] = 1;
        } else if (ctx->app_xLoBnds[j] <= -inf && ctx->app_xUpBnds[j] >= inf) {
            state[i] = -1;
            continue;
        }
        state[i] = 1;
    }
    std::vector<int32_t> candidates;
    for (int32_t i = 0; i < m && static_cast<int32_t>(candidates.size()) < kMaxKnapsackCandidates; ++i)
        if (state[i] == 1 && binary[i]) candidates.push_back(i);
    if (debug)
        std::fprintf(debugFile, "CUTSaddKnapsack is considering %d candidate constraints.\n",
                     static_cast<int32_t>(candidates.size()));

    int64_t longest = 0;
    // knapsackFromRow needs room for all nonzeros of a row, so one set of arrays sized for the
    // longest candidate serves them all.
    for (int32_t i : candidates) longest = std::max(longest, ctx->jacRowStarts[i + 1] - ctx->jacRowStarts[i]);
    std::vector<int32_t> itemCols(countOf(longest)), complement(countOf(longest));
    std::vector<double> weights(countOf(longest));
    for (int32_t i : candidates) {
        if (mipTimeLimitReached(ctx)) break;
        ++*examined;
        const int64_t start = ctx->jacRowStarts[i];
        const int32_t len = static_cast<int32_t>(ctx->jacRowStarts[i + 1] - start);
        double lo = 0.0, up = 0.0;
        constraintSides(ctx, i, inf, &lo, &up);
        double b = 0.0;
        int32_t d = 0;
        if (knapsackFromRow(ctx, len, ctx->jacIndexVars + start, jacValues + start, ctx->varTypes, ctx->app_xLoBnds,
                            ctx->app_xUpBnds, lo, up, &b, &d, itemCols.data(), weights.data(),
                            complement.data()) == 0) {
            if (debug) std::fprintf(debugFile, "  -- Candidate is not a knapsack constraint.\n");
            continue;
        }
        // The exact comparison is sound because -1 is assigned as a marker, not computed. It ends
        // the scan of the remaining candidates but only warns; the solve goes on.
        if (b == -1.0) {
            printMessage(ctx, "WARNING -- constraint %d may be unsatisfiable, continuing.\n", i);
            printMessage(ctx, "  Knapsack cut analysis detected infeasibility.\n");
            break;
        }
        if (b == 0.0) continue;
        if (d < 2) {
            if (debug) std::fprintf(debugFile, "  -- Candidate ignored, too short.\n");
            continue;
        }
        int32_t rows = 0;
        // An item heavier than the whole capacity never enters a packing.
        while (d > 0 && weights[d - 1] > b) {
            --d;
            // The item is out of the packing, x' = 0, which means x = 1 for a complemented column
            // and x = 0 otherwise. The increasing order lets the loop test just the last item.
            storeFixing(store, itemCols[d], complement[d] ? 1.0 : 0.0);
            ++rows;
        }
        // The fixings may have left no items or a single one; the callee then finds that
        // everything fits and returns 0.
        rows += knapsackDependentCovers(ctx, d, b, weights.data(), itemCols.data(), complement.data(), debugFlag,
                                        debugFile, store);
        *derived += rows;
        // Written after each row with the running total, so the count is right however the loop
        // ends.
        cutStatStore(ctx->cutFamilyStats[kCutStatsKnapsack].rootCuts, *derived);
    }
}

void CUTSallocKnapsackWork(TX_context* ctx) {
    KnapsackWorkArrays& w = ctx->knapsackWork;
    // The item array is allocated last, so once it is set the other arrays are there as well.
    if (w.items) return;
    // Sized by columns rather than by row length, because one of the arrays is indexed by column.
    const size_t n = countOf(ctx->app_n);
    for (int32_t*& a : w.ints) resizeIntArray(ctx, &a, n);
    for (double*& a : w.doubles) resizeDoubleArray(ctx, &a, n);
    resizeIntArray(ctx, &w.single, 1);
    resizeByteArray(ctx, &w.items, checkedSizeProduct(ctx, n, sizeof(KnapsackItem)));
}

// Each pass works out, for every remaining item, the coefficient it could get now, and adds the
// item with the largest coefficient times point value. Coefficients are recomputed after each
// addition because the new term can lower the others. A cover of three items of weight 3 with
// capacity 8 has side 2; an item of weight 5 leaves room 3, where the cover reaches 1, so it gets
// 2 - 1 = 1.
int knapsackLiftCover(TX_context* ctx, TX_context*, double capacity, int32_t itemCount, const int32_t* itemCols,
                      const double* itemWeights, const KnapsackInequality& in, const double* xc,
                      KnapsackInequality* out) {
    copyInequality(in, out);
    std::unordered_map<int32_t, double> weightOf;
    for (int32_t i = 0; i < itemCount; ++i) weightOf[itemCols[i]] = itemWeights[i];
    std::vector<char> active(countOf(itemCount), 1);
    for (int32_t k = 0; k < in.count; ++k)
        for (int32_t i = 0; i < itemCount; ++i)
            if (itemCols[i] == in.cols[k]) active[i] = 0;
    std::vector<double> alpha(countOf(itemCount), -1.0);
    for (;;) {
        // A pass solves a knapsack per active item, and a row of thousands
        // of items takes thousands of passes. The inequality lifted so far is
        // valid: past the time limit the items left keep coefficient 0.
        if (mipTimeLimitReached(ctx)) return 0;
        int32_t chosen = -1;
        double bestScore = -1.0;
        for (int32_t i = 0; i < itemCount; ++i) {
            if (!active[i]) continue;
            const double z = liftingValue(ctx, *out, weightOf, capacity - itemWeights[i]);
            // The solver truncates its optimum, which loses nothing while coefficients and side
            // are integers; a cover starts that way and these differences keep it so. A result of
            // -1 gives the item no coefficient.
            alpha[i] = z == -1.0 ? -1.0 : out->rhs - z;
            // Dropping the item for good is right: added terms have positive coefficients, so z
            // cannot fall in later passes and alpha cannot rise.
            if (alpha[i] <= 0.0) {
                active[i] = 0;
                continue;
            }
            const double score = xc[itemCols[i]] * alpha[i];
            // Starting from -1 lets an item with point value 0 be lifted as well.
            if (score > bestScore) {
                bestScore = score;
                chosen = i;
            }
        }
        if (chosen < 0) return 0;
        out->cols[out->count] = itemCols[chosen];
        out->coefs[out->count] = alpha[chosen];
        ++out->count;
        active[chosen] = 0;
    }
}

// Sets the chosen item to one, which takes its weight off the capacity and its coefficient off the
// side, lifts the remaining items in that smaller knapsack, and then computes the coefficient that
// makes the result hold for both values of the chosen item.
int knapsackDownLift(TX_context* ctx, TX_context* node, double capacity, int32_t itemCount, const int32_t* itemCols,
                     const double* itemWeights, const KnapsackInequality& in, const double* xc,
                     KnapsackInequality* out) {
    std::unordered_map<int32_t, double> weightOf;
    for (int32_t i = 0; i < itemCount; ++i) weightOf[itemCols[i]] = itemWeights[i];
    int32_t t = -1;
    double bestScore = -1.0;
    for (int32_t k = 0; k < in.count; ++k) {
        const double score = xc[in.cols[k]] * weightOf.at(in.cols[k]);
        if (score > bestScore) {
            bestScore = score;
            t = k;
        }
    }
    if (t < 0) return -1;
    const int32_t tCol = in.cols[t];
    const double tWeight = weightOf.at(tCol);
    // The inequality with x'_t at one, over the other items.
    std::vector<int32_t> cols, reducedCols;
    std::vector<double> coefs, reducedWeights;
    for (int32_t k = 0; k < in.count; ++k) {
        if (k == t) continue;
        cols.push_back(in.cols[k]);
        coefs.push_back(in.coefs[k]);
    }
    for (int32_t i = 0; i < itemCount; ++i) {
        // The chosen column must not be lifted in the smaller knapsack. Passing itemCount - 1
        // below relies on it occurring exactly once among the items.
        if (itemCols[i] == tCol) continue;
        reducedCols.push_back(itemCols[i]);
        reducedWeights.push_back(itemWeights[i]);
    }
    const KnapsackInequality reduced{std::max(0.0, in.rhs - in.coefs[t]), in.count - 1, cols.data(), coefs.data()};
    knapsackLiftCover(ctx, node, std::max(0.0, capacity - tWeight), itemCount - 1, reducedCols.data(),
                      reducedWeights.data(), reduced, xc, out);
    // x'_t = 0 frees its weight: the side must hold the best the others reach.
    const double z = liftingValue(ctx, *out, weightOf, capacity);
    // Adding gamma to both the term and the side leaves the inequality unchanged at x'_t = 1 and
    // raises the side to z at x'_t = 0. For three items of weight 3, capacity 8 and side 2, the
    // reduced row is x'b + x'c <= 1, both fit in 8, so z = 2 and gamma = 1 restores the cover.
    // Without a positive gamma the item stays out.
    const double gamma = z == -1.0 ? -1.0 : z - out->rhs;
    if (gamma > 0.0) {
        out->cols[out->count] = tCol;
        out->coefs[out->count] = gamma;
        ++out->count;
        out->rhs += gamma;
    }
    return 0;
}

// For each linear inequality of the node it looks for the cover most violated at x by solving a
// knapsack over the items to leave out, lifts it up and down, undoes the complementing and offers
// the row to the pool. The work arrays belong to ctx and are overwritten row by row.
int CUTSnodeKnapsack(TX_context* ctx, TX_context* node, const double* x, const double*, const void*, MipCutPool* pool,
                     const SeparationRowList*, int forced) {
    if (cutFamilySkips(ctx, kCutStatsKnapsack, forced)) return 0;
    CutFamilyStats& stats = ctx->cutFamilyStats[kCutStatsKnapsack];
    const int32_t before = cutStatLoad(stats.treeCuts);
    CUTSallocKnapsackWork(ctx);
    KnapsackWorkArrays& w = ctx->knapsackWork;
    int32_t* itemCols = w.ints[0];
    int32_t* complement = w.ints[1];
    double* weights = w.doubles[0];
    double* xc = w.doubles[1];  // by column
    KnapsackItem* items = w.items;
    // The three inequalities own separate arrays, since each lifting step reads one while it fills
    // the next.
    KnapsackInequality cover{0.0, 0, w.ints[2], w.doubles[2]};
    KnapsackInequality lifted{0.0, 0, w.ints[3], w.doubles[3]};
    KnapsackInequality final{0.0, 0, w.ints[4], w.doubles[4]};
    const double inf = ctx->options.bndrange;
    const int32_t n = ctx->app_n;
    const int32_t m = std::min(ctx->app_m, node->app_m);
    const bool haveJacobian = node->jacRowStarts && node->jacIndexVars && node->jacValues && node->conType;
    for (int32_t i = 0; haveJacobian && i < m; ++i) {
        if (node->conType[i] != 1 || node->app_cLoBnds[i] == node->app_cUpBnds[i]) continue;
        const int64_t start = node->jacRowStarts[i];
        const int32_t len = static_cast<int32_t>(node->jacRowStarts[i + 1] - start);
        const int32_t* cols = node->jacIndexVars + start;
        // Variable types and the point array are sized by the columns of ctx, so a row reaching
        // beyond them cannot be handled.
        if (std::any_of(cols, cols + len, [n](int32_t j) { return j < 0 || j >= n; })) continue;
        double lo = 0.0, up = 0.0;
        constraintSides(node, i, inf, &lo, &up);
        double b = 0.0;
        int32_t count = 0;
        // Types come from ctx but bounds from the node, so binaries the node has fixed go into the
        // capacity instead of the items.
        if (knapsackFromRow(ctx, len, cols, node->jacValues + start, ctx->varTypes, node->app_xLoBnds,
                            node->app_xUpBnds, lo, up, &b, &count, itemCols, weights, complement) == 0 ||
            b < 0.0 || count == 0)
            continue;
        if (mipTimeLimitReached(ctx)) break;
        double total = 0.0;
        for (int32_t k = 0; k < count; ++k) {
            const int32_t j = itemCols[k];
            xc[j] = complement[k] ? 1.0 - x[j] : x[j];
            // A point a little outside [0, 1] only steers the choice of cover.
            const double v = std::clamp(xc[j], 0.0, 1.0);
            // Packed items are the ones left out of the cover, so maximising their 1 - x'
            // minimises that sum over the cover, and the cover is violated when it is below 1.
            // Scaling keeps six decimals in an integer profit: x' = 0.75 gives 250000.
            items[k] = {std::floor((1.0 - v) * 1e6), weights[k], -1, j};
            total += weights[k];
        }
        // The items left out of a packing under W - ceil(b) - 1 weigh more than b.
        const double z = knapsackSolve(ctx, items, count, total - std::ceil(b) - 1.0, -1.0, kNoUpperBound, true, true);
        // The solver returns -1 for a limit not above 0, which happens when the items together
        // outweigh the capacity too little; the row is then passed over.
        if (z < 0.0) continue;
        cover.count = 0;
        double coverWeight = 0.0;
        for (int32_t k = 0; k < count; ++k) {
            if (items[k].solution != 0) continue;
            // The solver has reordered the items, so column and weight are read from the item
            // itself and not from itemCols[k].
            cover.cols[cover.count] = items[k].varIndex;
            cover.coefs[cover.count++] = 1.0;
            coverWeight += items[k].weight;
        }
        // The side count - 1 holds only if the items really exceed the capacity together, so the
        // summed weight is checked again; the negated test also rejects NaN.
        if (!(coverWeight > b)) continue;
        cover.rhs = cover.count - 1;
        knapsackLiftCover(ctx, node, b, count, itemCols, weights, cover, xc, &lifted);
        const int rc = knapsackDownLift(ctx, node, b, count, itemCols, weights, lifted, xc, &final);
        const KnapsackInequality& result = rc == 0 ? final : lifted;
        OneCandidate one;
        candidateListAlloc(node, &one.list, 1, result.count, 0);
        one.list.candStart[0] = 0;
        one.list.candLength[0] = result.count;
        one.list.candSense[0] = 'L';
        double rhs = result.rhs;
        for (int32_t k = 0; k < result.count; ++k) {
            const int32_t j = result.cols[k];
            // itemCols still has the order of complement, unlike items, so the position found here
            // gives the right flag.
            const auto item = std::find(itemCols, itemCols + count, j) - itemCols;
            const bool flipped = complement[item] != 0;
            one.list.candCols[k] = j;
            // A term a (1 - x) becomes -a x with a taken off the side: x'1 + 2 x2 <= 2 with x1
            // complemented turns into -x1 + 2 x2 <= 1.
            one.list.candVals[k] = flipped ? -result.coefs[k] : result.coefs[k];
            if (flipped) rhs -= result.coefs[k];
        }
        one.list.candRhs[0] = rhs;
        poolAddViolatedCandidates(ctx, node, pool, kCutFamilyKnapsack, &one.list, x);
    }
    // Reached after a time-limit break too; the tree cut count is compared with its value at the
    // start to tell whether this run added any.
    cutFamilyAfterRun(ctx, kCutStatsKnapsack, cutStatLoad(stats.treeCuts) > before, pool, x);
    return 0;
}
