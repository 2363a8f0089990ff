// Knapsack covers: the exact 0-1 knapsack solver against enumeration, the
// knapsack row of a constraint, the root covers and fixings, and the node
// separator's lifted covers, each checked against every 0-1 point of its row.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/guard.h"
#include "core/memory.h"
#include "core/timers.h"
#include "cuts/cut_pool.h"
#include "cuts/knapsack.h"
#include "cuts/lincons_store.h"
#include "cuts/separation.h"
#include "mip/mip_models.h"
#include "puts_capture.h"

namespace {

using mipmodels::kBin;
using mipmodels::kCont;
using mipmodels::kInf;

// Shared by the solver tests and the row tests through the aliases below, so each test gets its
// own context.
struct Ctx : ::testing::Test {
    TX_context* ctx = nullptr;
    void SetUp() override { ASSERT_EQ(TX_new(&ctx), 0); }
    void TearDown() override { EXPECT_EQ(TX_free(&ctx), 0); }
    // Handed to knapsackSolve as its last argument. The large tests switch it between instances so
    // that both settings face the same checks.
    bool surrogateOff = true;
    // The solver's value and packing reach the known optimum `best`.
    void expectOptimalPacking(std::vector<KnapsackItem>& items, double capacity, double best, int instance) {
        // Exact comparison is sound because the callers use whole-number profits and weights,
        // whose sums are exact in double.
        EXPECT_EQ(solve(items, capacity, true), best) << instance;
        double p = 0.0, w = 0.0;
        for (const KnapsackItem& it : items)
            if (it.solution == 1) {
                p += it.profit;
                w += it.weight;
            }
        // The profit is added up from the flags, so a right value with a wrong packing still
        // fails.
        EXPECT_EQ(p, best) << instance;
        EXPECT_LE(w, capacity) << instance;
    }
    // An abandoned call gives -99, which differs from the -1 the solver returns for input it
    // refuses. With wanted set, the optimal packing is asked for as well as the value.
    double solve(std::vector<KnapsackItem>& items, double capacity, bool wanted, double lb = -1, double ub = 1e10) {
        return runArmedValue(ctx, false, -99.0, [&] {
            return knapsackSolve(ctx, items.data(), static_cast<int32_t>(items.size()), capacity, lb, ub, wanted,
                                 surrogateOff);
        });
    }
};

// The pairs are (profit, weight). A solution flag of -1 means undecided, and varIndex keeps the
// original position.
std::vector<KnapsackItem> itemsOf(const std::vector<std::pair<double, double>>& pw) {
    std::vector<KnapsackItem> items;
    for (size_t i = 0; i < pw.size(); ++i)
        items.push_back({pw[i].first, pw[i].second, -1, static_cast<int32_t>(i)});
    return items;
}

// Flags by the items' original positions.
std::vector<int32_t> flagsByIndex(const std::vector<KnapsackItem>& items) {
    std::vector<int32_t> flags(items.size());
    // Written through varIndex, because the order of the array after a solve need not be the order
    // in which the items were given.
    for (const KnapsackItem& it : items) flags[it.varIndex] = it.solution;
    return flags;
}

// ---- the solver ----

using KnapsackSolver = Ctx;

TEST_F(KnapsackSolver, EdgeCases) {
    auto items = itemsOf({{5, 3}, {4, 2}, {3, 2}});
    // Without any capacity the solver refuses and leaves the flags undecided.
    EXPECT_EQ(solve(items, 0.0, true), -1.0);
    EXPECT_EQ(flagsByIndex(items), (std::vector<int32_t>{-1, -1, -1}));
    // The items of weight 2 fill the capacity of 4 for a profit of 4 + 3 = 7; the first item alone
    // gives 5 and leaves no room for another.
    EXPECT_EQ(solve(items, 4.0, true), 7.0);
    EXPECT_EQ(flagsByIndex(items), (std::vector<int32_t>{0, 1, 1}));

    // Settled before the search: too heavy (0), weight 0 (1, profit not counted).
    items = itemsOf({{9, 10}, {5, 0}, {3, 2}, {4, 3}});
    // The weight 10 exceeds the capacity. The other two weighted items need only 2 + 3 = 5 of 6,
    // for 3 + 4 = 7; the weightless item is flagged 1, but its profit of 5 must be added by the
    // caller.
    EXPECT_EQ(solve(items, 6.0, false), 7.0);
    EXPECT_EQ(flagsByIndex(items), (std::vector<int32_t>{0, 1, 1, 1})) << "all active items fit";

    items = itemsOf({{5, 3}, {4, 2}, {3, 2}});
    EXPECT_EQ(solve(items, 4.0, false, 7, 7), 7.0) << "lower bound at the given upper bound";

    // A negative weight, a negative profit and a value that is not a number are all refused with
    // -1.
    for (const auto& bad : {itemsOf({{1, -1}, {2, 2}}), itemsOf({{-1, 1}, {2, 2}}), itemsOf({{NAN, 1}})}) {
        items = bad;
        EXPECT_EQ(solve(items, 1.0, true), -1.0);
    }
    items = itemsOf({});
    // No items is a valid problem with value 0, unlike a capacity of 0.
    EXPECT_EQ(solve(items, 3.0, true), 0.0);
}

// Best profit by enumeration, one item changing between neighbouring subsets.
double bruteForce(const std::vector<KnapsackItem>& items, double capacity) {
    const uint32_t n = static_cast<uint32_t>(items.size());
    double best = 0.0, p = 0.0, w = 0.0;
    uint32_t in = 0;
    // k runs over all non-empty subsets, up to 2^20 of them in the random test. Updating the sums
    // by one item per step avoids adding up each subset anew; the empty subset is covered by best
    // starting at 0.
    for (uint32_t k = 1; k < (1u << n); ++k) {
        // The lowest set bit of k names the item to switch: k = 1, 2, 3 switch items 0, 1, 0 and
        // so visit {0}, {0, 1}, {1}.
        const uint32_t i = static_cast<uint32_t>(__builtin_ctz(k));
        // Must be read before the bit is flipped: an item already in the subset is taken out.
        const double sign = (in >> i) & 1u ? -1.0 : 1.0;
        in ^= 1u << i;
        p += sign * items[i].profit;
        w += sign * items[i].weight;
        if (w <= capacity && p > best) best = p;
    }
    return best;
}

TEST_F(KnapsackSolver, RandomInstancesMatchEnumeration) {
    std::mt19937 gen(20261218);
    std::uniform_int_distribution<int> size(5, 20);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int instance = 0; instance < 1000; ++instance) {
        const int n = size(gen);
        const int kind = instance % 3;  // real uncorrelated, real correlated, integer
        std::vector<KnapsackItem> items;
        double total = 0.0;
        for (int i = 0; i < n; ++i) {
            double w = 1.0 + 99.0 * unit(gen);
            double p = kind == 1 ? w + 10.0 * unit(gen) : 1.0 + 99.0 * unit(gen);
            if (kind == 2) {
                w = std::floor(w);
                p = std::floor(p);
            }
            items.push_back({p, w, -1, i});
            total += w;
        }
        // Between 20% and 80% of the total weight, so the items do not all fit and some have to be
        // left out.
        const double capacity = std::floor(total * (0.2 + 0.6 * unit(gen)));
        const double best = bruteForce(items, capacity);
        auto copy = items;
        const double value = solve(copy, capacity, false);
        // Without a wanted packing the value is the optimum cut to a whole number, so 123.4 must
        // give 123. Near a whole number, rounding may tip the cut to either side, and there a
        // difference of 1 is allowed.
        EXPECT_NEAR(value, std::trunc(best), 1.0) << instance;
        if (std::fabs(best - std::round(best)) > 1e-6) {
            EXPECT_EQ(value, std::trunc(best)) << instance;
        }
        // The first solve may have moved or flagged the items, so the second one starts from the
        // untouched list.
        copy = items;
        solve(copy, capacity, true);
        double p = 0.0, w = 0.0;
        for (const KnapsackItem& it : copy) {
            // Asking for the packing must settle each item; no -1 may remain.
            ASSERT_TRUE(it.solution == 0 || it.solution == 1) << instance;
            if (it.solution == 1) {
                p += it.profit;
                w += it.weight;
            }
        }
        EXPECT_LE(w, capacity) << instance;
        EXPECT_NEAR(p, best, 1e-9 * best) << instance;
    }
}

// Dynamic programming over integer weights, for instances beyond enumeration.
double byDynamicProgramming(const std::vector<KnapsackItem>& items, int capacity) {
    // best[c] is the highest profit within weight c. Going through c downwards uses each item at
    // most once; upwards, a single item of weight 3 and profit 5 would count twice at c = 6. The
    // casts need whole weights.
    std::vector<double> best(capacity + 1, 0.0);
    for (const KnapsackItem& it : items)
        for (int c = capacity; c >= static_cast<int>(it.weight); --c)
            best[c] = std::max(best[c], best[c - static_cast<int>(it.weight)] + it.profit);
    return best[capacity];
}

// Correlated instances of 200 items grow the state list past the point where
// the heuristic completion runs, and their packings reach back past the 64
// remembered items.
TEST_F(KnapsackSolver, LargeCorrelatedInstancesRecoverPackingsOlderThanTheRememberedItems) {
    std::mt19937 gen(7);
    std::uniform_int_distribution<int> weight(1, 10000);
    for (int instance = 0; instance < 12; ++instance) {
        // Six instances run with each setting of the flag.
        surrogateOff = instance < 6;
        std::vector<KnapsackItem> items;
        int total = 0;
        for (int i = 0; i < 200; ++i) {
            const int w = weight(gen);
            // Odd instances give each item its weight plus 1000 as profit, even ones its weight
            // plus 0 to 299.
            items.push_back({static_cast<double>(w + (instance % 2 ? 1000 : weight(gen) % 300)), double(w), -1, i});
            total += w;
        }
        const int capacity = total / 2 + instance;
        const double best = byDynamicProgramming(items, capacity);
        expectOptimalPacking(items, capacity, best, instance);
    }
    // Profit equal to weight keeps the given order: 40 items of 10, the break
    // item, 80 items of 20 and one of 15 under capacity 405. The optimum drops
    // one of the first items, which joined the core more than 64 items before
    // the last one did.
    std::vector<KnapsackItem> items;
    for (int i = 0; i < 40; ++i) items.push_back({10, 10, -1, i});
    items.push_back({400, 400, -1, 40});
    for (int i = 0; i < 80; ++i) items.push_back({20, 20, -1, 41 + i});
    items.push_back({15, 15, -1, 121});
    EXPECT_EQ(solve(items, 405, true), 405.0);
    double p = 0.0;
    for (const KnapsackItem& it : items) p += it.solution == 1 ? it.profit : 0.0;
    EXPECT_EQ(p, 405.0);
    // Every other weight is a multiple of 10, so 405 is reached only with the item of 15, next to
    // 390 from the rest.
    EXPECT_EQ(flagsByIndex(items)[121], 1);
}

// Instances of 600 items: the partition leaves most of them in intervals,
// which the core takes up one by one after fixing the items the bound
// settles. Uncorrelated, weakly and strongly correlated, and all of one
// efficiency (every comparison of the partition a tie).
TEST_F(KnapsackSolver, ManyItemsAgreeWithDynamicProgramming) {
    std::mt19937 gen(11);
    std::uniform_int_distribution<int> weight(1, 300), noise(-20, 20), profit(1, 300);
    for (int instance = 0; instance < 16; ++instance) {
        const int kind = instance % 4;
        // The first eight instances run each of the four kinds twice with the flag on, and the
        // last eight do the same with it off.
        surrogateOff = instance < 8;
        std::vector<KnapsackItem> items;
        int total = 0;
        for (int i = 0; i < 600; ++i) {
            const int w = weight(gen);
            const int p = kind == 0   ? profit(gen)
                          : kind == 1 ? std::max(1, w + noise(gen))
                          : kind == 2 ? w + 30
                                      : 2 * w;
            items.push_back({double(p), double(w), -1, i});
            total += w;
        }
        // Room for about a third of the weight, shifted a little per instance.
        const int capacity = total / 3 + instance;
        const double best = byDynamicProgramming(items, capacity);
        expectOptimalPacking(items, capacity, best, instance);
    }
}

// Profit equal to weight with real weights: no state dominates another.
std::vector<KnapsackItem> subsetSumItems(int n) {
    std::mt19937 gen(3);
    std::uniform_real_distribution<double> w(1000.0, 2000.0);
    std::vector<KnapsackItem> items;
    for (int i = 0; i < n; ++i) {
        const double v = w(gen);
        items.push_back({v, v, -1, i});
    }
    return items;
}

// Beyond the room of 1,500,000 states the solve that asked is over: the
// status word says finished and the call is abandoned with -600.
TEST_F(KnapsackSolver, ARowBeyondTheStateRoomEndsTheSolveWithAnInternalError) {
    // Sixty such items at half their total weight keep producing new states until the room is used
    // up.
    auto items = subsetSumItems(60);
    double total = 0.0;
    for (const KnapsackItem& it : items) total += it.weight;
    // The -99 comes from the armed wrapper and shows that the solver did not return by itself.
    EXPECT_EQ(solve(items, total / 2, true), -99.0);
    EXPECT_EQ(ctx->work.returnCode, TX_RC_INTERNAL_ERROR);
    EXPECT_EQ(ctx->work.statusWord, kStatusFinished);
}

// ---- knapsack rows ----

using KnapsackRows = Ctx;

TEST_F(KnapsackRows, RowsBecomeKnapsacks) {
    const double inf = 1e20;  // the option bndrange
    struct Case {
        const char* what;
        std::vector<int32_t> types;
        std::vector<double> lo, up, coefs;
        double rowLo, rowUp;
        int result;
        double capacity;
        // cols lists the items by growing weight. A complement of 1 means the item stands for 1 -
        // x and not for x.
        std::vector<int32_t> cols, complement;
        std::vector<double> weights;
    };
    // Capacities are widened by a relative 2^-52 per item left. For 2a - 3b <= 1, replacing b by 1
    // - b' gives 2a + 3b' <= 4. In the fixed case, y at its lower bound 1 takes 2 and the binary
    // fixed at 1 takes 1, so 7 - 2 - 1 = 4 remains for the one free item. For a + b >= 3,
    // complementing both gives capacity 2 - 3 = -1, while the result stays 1.
    const Case cases[] = {
        {"upper side", {2, 2, 2}, {0, 0, 0}, {1, 1, 1}, {3, 5, 4}, -inf, 6, 1, 6 * (1 + 3 * 0x1p-52), {0, 2, 1},
         {0, 0, 0}, {3, 4, 5}},
        {"lower side", {2, 2}, {0, 0}, {1, 1}, {-2, -3}, -4, inf, 1, 4 * (1 + 2 * 0x1p-52), {0, 1}, {0, 0}, {2, 3}},
        {"negative coefficient complemented", {2, 2}, {0, 0}, {1, 1}, {2, -3}, -inf, 1, 1, 4 * (1 + 2 * 0x1p-52),
         {0, 1}, {0, 1}, {2, 3}},
        {"continuous at its lower bound, fixed binaries", {0, 2, 2, 2}, {1, 0, 1, 0}, {4, 1, 1, 0},
         {2, 3, 1, 7}, -inf, 7, 1, 4 * (1 + 0x1p-52), {1}, {0}, {3}},
        {"free continuous", {0, 2}, {-inf, 0}, {inf, 1}, {1, 1}, -inf, 3, 0, 0, {}, {}, {}},
        {"unsatisfiable", {2, 2}, {0, 0}, {1, 1}, {1, 1}, 3, inf, 1, -1, {}, {}, {}},
        {"coefficient not a number", {2, 2}, {0, 0}, {1, 1}, {NAN, 1}, -inf, 1, 0, 0, {}, {}, {}},
    };
    for (const Case& c : cases) {
        const int32_t nnz = static_cast<int32_t>(c.coefs.size());
        std::vector<int32_t> cols(nnz), outCols(nnz), complement(nnz);
        std::vector<double> weights(nnz);
        for (int32_t k = 0; k < nnz; ++k) cols[k] = k;
        double capacity = 0.0;
        int32_t count = -1;
        EXPECT_EQ(knapsackFromRow(ctx, nnz, cols.data(), c.coefs.data(), c.types.data(), c.lo.data(), c.up.data(),
                                  c.rowLo, c.rowUp, &capacity, &count, outCols.data(), weights.data(),
                                  complement.data()),
                  c.result)
            << c.what;
        EXPECT_EQ(capacity, c.capacity) << c.what;
        // Capacity 0 marks a row that is no knapsack here and a negative one a row without
        // solutions; neither has items to compare.
        if (c.capacity <= 0) continue;
        ASSERT_EQ(count, static_cast<int32_t>(c.cols.size())) << c.what;
        EXPECT_EQ(std::vector<int32_t>(outCols.begin(), outCols.begin() + count), c.cols) << c.what;
        EXPECT_EQ(std::vector<int32_t>(complement.begin(), complement.begin() + count), c.complement) << c.what;
        EXPECT_EQ(std::vector<double>(weights.begin(), weights.begin() + count), c.weights) << c.what;
    }
}

// ---- validity by enumeration ----

struct BinaryRow {
    std::vector<double> coefs;  // over binaries x0 ... x(n-1)
    double lo, up;
    // A continuous y in [yLo, yUp] with coefficient yCoef, when yCoef != 0.
    double yCoef = 0.0, yLo = 0.0, yUp = 0.0;
    // y is free within its range, so a point reaches a whole interval of activities and is
    // feasible when this interval meets [lo, up]. With binaries adding up to 7 and 2y for y in [0,
    // 1.5], it is [7, 10].
    bool feasible(uint32_t mask) const {
        double a = 0.0;
        for (size_t j = 0; j < coefs.size(); ++j)
            if (mask & (1u << j)) a += coefs[j];
        // min and max swap the ends when yCoef is negative; without y both terms are 0.
        const double lowY = a + std::min(yCoef * yLo, yCoef * yUp);
        const double highY = a + std::max(yCoef * yLo, yCoef * yUp);
        return highY >= lo - 1e-9 && lowY <= up + 1e-9;
    }
};

// Every 0-1 point of the row meets sum vals x[cols] <= rhs.
void expectValid(const BinaryRow& row, const std::vector<int32_t>& cols, const std::vector<double>& vals,
                 double lower, double rhs, const std::string& what) {
    const size_t n = row.coefs.size();
    // Goes through 2^n points, so the rows must stay short; the tests use at most 10 binaries.
    for (uint32_t mask = 0; mask < (1u << n); ++mask) {
        // Points that break the row may be cut off, which is just what a cover is for.
        if (!row.feasible(mask)) continue;
        double a = 0.0;
        for (size_t k = 0; k < cols.size(); ++k)
            if (mask & (1u << cols[k])) a += vals[k];
        ASSERT_LE(a, rhs + 1e-9) << what << " cuts off point " << mask;
        ASSERT_GE(a, lower - 1e-9) << what << " cuts off point " << mask;
    }
}

// A row over 2 to maxSize binaries with integer coefficients in [-range,
// range] and sides among its activities: one-sided either way or two-sided,
// and with withContinuous also one with a continuous y in [0, 1.5].
BinaryRow randomRow(std::mt19937& gen, int minSize, int maxSize, int range, bool withContinuous) {
    std::uniform_int_distribution<int> size(minSize, maxSize), coef(-range, range), kind(0, withContinuous ? 3 : 2);
    BinaryRow row;
    const int n = size(gen);
    double sumPos = 0.0, sumNeg = 0.0;
    for (int j = 0; j < n; ++j) {
        const int a = coef(gen);
        // A drawn 0 is stored as 1, so each binary really appears in the row.
        row.coefs.push_back(a == 0 ? 1 : a);
        (a > 0 ? sumPos : sumNeg) += a;
    }
    // Drawing sides between the smallest and largest activity gives rows that mostly exclude some
    // points and keep others.
    std::uniform_real_distribution<double> side(sumNeg, sumPos);
    const double s1 = std::round(side(gen)), s2 = std::round(side(gen));
    switch (kind(gen)) {
        case 0: row.lo = -kInf, row.up = s1; break;
        case 1: row.lo = s1, row.up = kInf; break;
        // Subtracting 1 keeps the sides apart even when both draws are equal, so this case does
        // not turn into an equation.
        case 2: row.lo = std::min(s1, s2) - 1, row.up = std::max(s1, s2); break;
        default:
            row.lo = -kInf, row.up = s1;
            // The coefficient may come out as 0, and then useRow leaves y out of the model.
            row.yCoef = coef(gen), row.yLo = 0.0, row.yUp = 1.5;
    }
    return row;
}

// ---- root covers and fixings ----

struct KnapsackRoot : ::testing::Test {
    TX_context* ctx = nullptr;
    LinConsStore* store = nullptr;
    PutsCapture puts;

    void TearDown() override { release(); }
    // Can be called repeatedly: use() and useRow() begin with it, so one test can load several
    // models, and TearDown frees the last. Before the first load there is nothing to free, and the
    // pointers are still null.
    void release() {
        linConsFree(store);
        store = nullptr;
        if (ctx) {
            EXPECT_EQ(TX_free(&ctx), 0);
        }
    }
    // The callback goes in before TX_update, and take() then drops what the update printed. Later
    // comparisons therefore see only the output of the derivation. The store needs the sizes of
    // the loaded model, so it comes last.
    void prepare() {
        ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
        ASSERT_EQ(TX_update(ctx), 0);
        puts.take();
        for (CutFamilyStats& f : ctx->cutFamilyStats) CUTSinitFamilyStats(ctx, &f);
        store = linConsCreate(ctx->app_n, ctx->app_m, ctx);
    }
    void use(const char* name) {
        release();
        ctx = mipmodels::newContext(name);
        ASSERT_NE(ctx, nullptr);
        prepare();
    }
    // Binaries x0 ... x(n-1) (and y last when the row has one) with one row.
    void useRow(const BinaryRow& row) {
        release();
        ASSERT_EQ(TX_new(&ctx), 0);
        const size_t n = row.coefs.size();
        std::vector<double> lo(n, 0.0), up(n, 1.0), coefs = row.coefs;
        std::vector<int> types(n, kBin);
        // y gets the column after the last binary, so binary j keeps column j in the stored rows.
        if (row.yCoef != 0.0) {
            lo.push_back(row.yLo);
            up.push_back(row.yUp);
            types.push_back(kCont);
            coefs.push_back(row.yCoef);
        }
        ASSERT_EQ(mipmodels::addVars(ctx, lo, up, types, false), 0);
        ASSERT_EQ(mipmodels::addCons(ctx, {row.lo}, {row.up}, mipmodels::denseRows({coefs})), 0);
        prepare();
    }
    // Starts at -1, so a count the call failed to write would show up in the comparison.
    int32_t derive(int32_t* examined) {
        int32_t derived = -1;
        CUTSaddKnapsack(ctx, ctx->jacValues, 0, nullptr, store, examined, &derived);
        return derived;
    }
    struct StoredRow {
        std::vector<int32_t> cols;
        std::vector<double> vals;
        double lo, up;
    };
    // The store keeps its nonzeros as (row, column, value) triplets. They are gathered by row in
    // their stored order, so the tests can also check the order of the columns.
    std::vector<StoredRow> rows() const {
        std::vector<StoredRow> out(store->numRows);
        for (int32_t i = 0; i < store->numRows; ++i) {
            out[i].lo = store->rowLo[i];
            out[i].up = store->rowUp[i];
        }
        for (int64_t k = 0; k < store->nnz; ++k) {
            out[store->nzRow[k]].cols.push_back(store->nzCol[k]);
            out[store->nzRow[k]].vals.push_back(store->nzVal[k]);
        }
        return out;
    }
};

TEST_F(KnapsackRoot, ModelsGiveTheirCoversAndFixings) {
    int32_t examined = 0;
    // By weight the items are 3, 4, 5. The two lightest already need 7 of 6, so at most one of the
    // three can be 1, and the columns come in weight order a, c, b.
    use("T1");  // 3a + 5b + 4c <= 6
    EXPECT_EQ(derive(&examined), 1);
    EXPECT_EQ(examined, 1);
    auto r = rows();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].cols, (std::vector<int32_t>{0, 2, 1}));
    EXPECT_EQ(r[0].vals, (std::vector<double>{1, 1, 1}));
    EXPECT_EQ(r[0].lo, -DBL_MAX);
    EXPECT_EQ(r[0].up, 1.0);
    EXPECT_EQ(ctx->cutFamilyStats[kCutStatsKnapsack].rootCuts, 1);
    EXPECT_EQ(store->groups[0].kind, kCutFamilyKnapsack);

    // In the second row b and c weigh 6 against 4, so each is fixed at 0. Of the rest, 3 + 3 = 6
    // exceeds 4 too, which gives a + d <= 1. That makes three rows from two candidates.
    use("T5");  // a + b + c + d = 1 (nothing useful); 3a + 6b + 6c + 3d <= 4
    EXPECT_EQ(derive(&examined), 3);
    EXPECT_EQ(examined, 2);
    r = rows();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].cols, (std::vector<int32_t>{2}));  // c = 0, then b = 0
    EXPECT_EQ(r[0].lo, 0.0);
    EXPECT_EQ(r[0].up, 0.0);
    EXPECT_EQ(r[1].cols, (std::vector<int32_t>{1}));
    EXPECT_EQ(r[2].cols, (std::vector<int32_t>{0, 3}));
    EXPECT_EQ(r[2].up, 1.0);

    // Seen from its upper side, each weight of 2 exceeds the 1.
    use("T8");  // 2a + 2b = 1: both fixed at 0
    EXPECT_EQ(derive(&examined), 2);
    EXPECT_EQ(rows().size(), 2u);
}

TEST_F(KnapsackRoot, RowsGiveCoversFixingsOrNothing) {
    struct Case {
        const char* what;
        BinaryRow row;
        int32_t examined, derived;
        const char* log;
    };
    // In 7a + 2b <= 6 the first item alone is too heavy and is fixed, and the second fits, so one
    // row results. The lower side reads 2a + 3b <= 4 and gives a + b <= 1. The unsatisfiable row
    // is examined and reported, but it yields no row and does not stop the run.
    const Case cases[] = {
        {"fixing", {{7, 2}, -kInf, 6}, 1, 1, ""},
        {"lower side", {{-2, -3}, -4, kInf}, 1, 1, ""},
        {"free continuous", {{1, 1}, -kInf, 1, 1.0, -kInf, kInf}, 0, 0, ""},
        {"unsatisfiable", {{1, 1}, 3, kInf}, 1, 0,
         "WARNING -- constraint 0 may be unsatisfiable, continuing.\n  Knapsack cut analysis detected infeasibility.\n"},
    };
    for (const Case& c : cases) {
        useRow(c.row);
        int32_t examined = -1;
        EXPECT_EQ(derive(&examined), c.derived) << c.what;
        EXPECT_EQ(examined, c.examined) << c.what;
        EXPECT_EQ(puts.take(), c.log) << c.what;
    }
    // Loaded again because each pass of the loop frees the store of the previous one, and the
    // fixing itself is still to be checked.
    useRow({{7, 2}, -kInf, 6});
    int32_t examined = 0;
    derive(&examined);
    const auto r = rows();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].cols, (std::vector<int32_t>{0}));
    EXPECT_EQ(r[0].up, 0.0);
}

TEST_F(KnapsackRoot, DependentCoversAndTheirDebugLines) {
    use("T1");
    char* text = nullptr;
    size_t size = 0;
    FILE* log = open_memstream(&text, &size);
    // Weights 1 ... 5 under 6: at most 3 items; of the items from the second
    // on at most 2, which the window from the third narrows to 1 of its 3.
    const double weights[] = {1, 2, 3, 4, 5};
    const int32_t cols[] = {0, 1, 2, 3, 4};
    const int32_t complement[] = {0, 0, 1, 0, 0};
    // 1 + 2 + 3 = 6 fits and a fourth item does not, so the first cover allows 3 items. Column 2
    // is complemented and enters as 1 - x2; moving the 1 to the right leaves coefficient -1 and an
    // upper side of 2.
    EXPECT_EQ(knapsackDependentCovers(ctx, 5, 6.0, weights, cols, complement, 1, log, store), 2);
    // All fit, and a capacity that is a multiple of the lightest weight.
    EXPECT_EQ(knapsackDependentCovers(ctx, 2, 3.0, weights, cols, complement, 1, log, store), 0);
    // Here the weights are 2, 3 and 4 under a capacity of 2.
    EXPECT_EQ(knapsackDependentCovers(ctx, 3, 2.0, weights + 1, cols, complement, 1, log, store), 0);
    // The text and its size are complete only once the stream is closed. The buffer then belongs
    // to the test, which frees it.
    std::fclose(log);
    EXPECT_EQ(std::string(text, size),
              "  -- Added an extended dependent set cover inequality. NumNnz = 5\n"
              "  -- Added another 1 dependent set covers. NumNnz = 3\n"
              "  -- No useful knapsack cuts exist.\n"
              "  -- No useful knapsack cuts exist.\n");
    std::free(text);
    const auto r = rows();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].vals, (std::vector<double>{1, 1, -1, 1, 1}));
    EXPECT_EQ(r[0].up, 2.0);
    EXPECT_EQ(r[1].cols, (std::vector<int32_t>{2, 3, 4}));
    EXPECT_EQ(r[1].vals, (std::vector<double>{-1, 1, 1}));
    // The window of weights 3, 4, 5 allows one item, since 3 + 4 = 7 exceeds 6; the complemented
    // column lowers the side from 1 to 0.
    EXPECT_EQ(r[1].up, 0.0);
}

TEST_F(KnapsackRoot, TheDebugLogFollowsEachCandidate) {
    // A single binary counts as a candidate and is turned away for its length. With y unbounded
    // below, the upper side gives no finite capacity, and the row has no lower side to use
    // instead.
    const struct {
        const char* what;
        const char* model;  // or the row below
        BinaryRow row;
        const char* log;
    } cases[] = {
        {"T5", "T5", {}, "CUTSaddKnapsack is considering 2 candidate constraints.\n"
                         "  -- No useful knapsack cuts exist.\n"
                         "  -- Added an extended dependent set cover inequality. NumNnz = 2\n"
                         "  -- Added another 0 dependent set covers. NumNnz = 0\n"},
        {"one binary", nullptr, {{2}, -kInf, 1}, "CUTSaddKnapsack is considering 1 candidate constraints.\n"
                                                 "  -- Candidate ignored, too short.\n"},
        {"y unbounded below", nullptr, {{1}, -kInf, 3, 1.0, -kInf, 5},
         "CUTSaddKnapsack is considering 1 candidate constraints.\n"
         "  -- Candidate is not a knapsack constraint.\n"},
    };
    for (const auto& c : cases) {
        if (c.model)
            use(c.model);
        else
            useRow(c.row);
        char* text = nullptr;
        size_t size = 0;
        FILE* log = open_memstream(&text, &size);
        int32_t examined = 0, derived = 0;
        CUTSaddKnapsack(ctx, ctx->jacValues, 1, log, store, &examined, &derived);
        std::fclose(log);
        EXPECT_EQ(std::string(text, size), c.log) << c.what;
        std::free(text);
    }
}

TEST_F(KnapsackRoot, ATimeLimitEndsTheStepAndMemoryExhaustionAbandonsIt) {
    use("T5");
    // A limit of 0 has passed before the first row, so the call must still set both counts, to 0.
    ctx->options.mip_maxtime_real = 0.0;
    int32_t examined = -1;
    EXPECT_EQ(derive(&examined), 0);
    EXPECT_EQ(examined, 0);

    // A new model brings back the default time limit.
    use("T5");
    // Set after loading, so the first allocation of the derivation fails and not one of the setup.
    memorySetFailAfter(0);
    const int rc = runArmed(ctx, false, [&] {
        derive(&examined);
        return 0;
    });
    // Switched off before anything else allocates, including the next test.
    memorySetFailAfter(-1);
    EXPECT_EQ(rc, TX_RC_NO_MEMORY);
    puts.take();
}

TEST_F(KnapsackRoot, EveryStoredRowHoldsForEveryPointOfItsRow) {
    std::mt19937 gen(11);
    int32_t total = 0;
    for (int instance = 0; instance < 300; ++instance) {
        // Nine binaries at most, so checking all points of 300 rows stays cheap.
        const BinaryRow row = randomRow(gen, 2, 9, 12, true);
        useRow(row);
        int32_t examined = 0;
        total += derive(&examined);
        puts.take();
        // Fixings, covers and later windows are all checked alike, each against the original row
        // and on both sides.
        for (const StoredRow& r : rows())
            expectValid(row, r.cols, r.vals, r.lo, r.up, "instance " + std::to_string(instance));
    }
    // Without this, a derivation that found nothing would pass.
    EXPECT_GT(total, 100);
}

// ---- the node separator ----

struct KnapsackNode : ::testing::Test {
    // ctx carries the options, timers, statistics and the separator's work space; node is the
    // subproblem, and the pool is created on it.
    TX_context* ctx = nullptr;
    TX_context* node = nullptr;
    MipCutPool* pool = nullptr;

    void TearDown() override { release(); }
    // The pool goes before the context it was created on. The separator's work space hangs on ctx
    // and must be freed while ctx still exists. Safe to call when nothing is loaded, as on the
    // first useRow.
    void release() {
        if (pool) {
            poolRelease(pool);
            freePointer(&pool);
        }
        if (node) {
            EXPECT_EQ(TX_free(&node), 0);
        }
        // The mixed-integer solve frees them with its solver object.
        if (ctx) CUTSfreeKnapsackWork(ctx);
        if (ctx) {
            EXPECT_EQ(TX_free(&ctx), 0);
        }
    }
    void useRow(const BinaryRow& row) {
        release();
        const size_t n = row.coefs.size();
        std::vector<double> lo(n, 0.0), up(n, 1.0);
        std::vector<int> types(n, kBin);
        // Both contexts hold the same row; the last argument of addVars is true for node only.
        for (TX_context** c : {&ctx, &node}) {
            ASSERT_EQ(TX_new(c), 0);
            ASSERT_EQ(TX_set_int_param(*c, TX_PARAM_OUTLEV, 0), 0);
            ASSERT_EQ(mipmodels::addVars(*c, lo, up, types, *c == node), 0);
            ASSERT_EQ(mipmodels::addCons(*c, {row.lo}, {row.up}, mipmodels::denseRows({row.coefs})), 0);
            ASSERT_EQ(TX_update(*c), 0);
        }
        startTimer(ctx->timers, kTimerMipSolve);
        startCpuTimer(ctx->timers, kCpuTimerMip);
        OptionsBlock& o = ctx->options;
        o.mip_method = 4;
        o.mip_knapsack = 2;
        for (CutFamilyStats& f : ctx->cutFamilyStats) CUTSinitFamilyStats(ctx, &f);
        pool = poolCreate(node, nullptr, kCutPoolGenerated, 1024);
    }
    // Gives 0 when the separator returns normally and the return code when the call is abandoned,
    // so tests can expect either.
    int separate(const std::vector<double>& x) {
        return runArmed(ctx, false, [&] { return CUTSnodeKnapsack(ctx, node, x.data(), nullptr, nullptr, pool, nullptr, 1); });
    }
    struct PoolCut {
        std::vector<int32_t> cols;
        std::vector<double> vals;
        double up;
    };
    // A cut's nonzeros end where the next cut starts, and the entry after the last cut closes it.
    // Lower sides are left out, since the checks treat these cuts as one-sided.
    std::vector<PoolCut> cuts() const {
        std::vector<PoolCut> out;
        for (int32_t i = 0; i < poolNumCuts(pool); ++i) {
            PoolCut c;
            for (int32_t k = pool->rowStart[i]; k < pool->rowStart[i + 1]; ++k) {
                c.cols.push_back(pool->colIdx[k]);
                c.vals.push_back(pool->coefs[k]);
            }
            c.up = pool->upper[i];
            out.push_back(c);
        }
        return out;
    }
};

TEST_F(KnapsackNode, ALiftedCoverCutsOffTheFractionalPoint) {
    useRow({{3, 5, 4}, -kInf, 6});
    // The point meets the row exactly, 3 + 5 * 0.6 = 6, but breaks the cover x0 + x1 <= 1 with
    // 1.6, because the weights 3 + 5 = 8 do not fit.
    ASSERT_EQ(separate({1.0, 0.6, 0.0}), 0);
    const auto c = cuts();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(ctx->cutFamilyStats[kCutStatsKnapsack].treeCuts, 1);
    EXPECT_EQ(pool->family[0], kCutFamilyKnapsack);
    BinaryRow row{{3, 5, 4}, -kInf, 6};
    expectValid(row, c[0].cols, c[0].vals, -DBL_MAX, c[0].up, "lifted cover");
    double a = 0.0;
    for (size_t k = 0; k < c[0].cols.size(); ++k) a += c[0].vals[k] * std::vector<double>{1.0, 0.6, 0.0}[c[0].cols[k]];
    // The pool accepts only cuts violated by more than 0.001, so the one found must exceed its
    // side by that much.
    EXPECT_GT(a, c[0].up + 0.001);
}

TEST_F(KnapsackNode, NothingForAPointAtZeroOrARowWithoutRoomForACover) {
    useRow({{3, 5, 4}, -kInf, 6});
    // At zero no cover can be violated: its left side is 0 and its right side is not negative.
    ASSERT_EQ(separate({0.0, 0.0, 0.0}), 0);
    EXPECT_EQ(poolNumCuts(pool), 0);
    // W - ceil(b) - 1 = 0: no packing, so no cover.
    useRow({{3, 4}, -kInf, 6});
    // The weights add up to 7, and 7 - 6 - 1 = 0. The separator gives up on the row although the
    // point has x0 + x1 = 1.9.
    ASSERT_EQ(separate({1.0, 0.9}), 0);
    EXPECT_EQ(poolNumCuts(pool), 0);
    EXPECT_EQ(ctx->cutFamilyStats[kCutStatsKnapsack].treeCuts, 0);
}

TEST_F(KnapsackNode, ARowBeyondTheSolversRoomEndsTheSolveAndAddsNoCut) {
    const auto items = subsetSumItems(60);
    BinaryRow row;
    double total = 0.0;
    for (const KnapsackItem& it : items) {
        row.coefs.push_back(it.weight);
        total += it.weight;
    }
    row.lo = -kInf;
    row.up = total / 2;
    useRow(row);
    // Profits in proportion to the weights leave no state dominated.
    std::vector<double> x;
    // The search for a cover weighs items by 1 - x, which is weight / 2000 here and so
    // proportional to the weight. This rebuilds the hard case of subsetSumItems inside the
    // separator.
    for (const KnapsackItem& it : items) x.push_back(1.0 - it.weight / 2000.0);
    EXPECT_EQ(separate(x), TX_RC_INTERNAL_ERROR);
    // The abandoned call must leave no partly written cut in the pool.
    EXPECT_EQ(poolNumCuts(pool), 0);
    EXPECT_EQ(ctx->work.statusWord, kStatusFinished);
}

// Lifting a cover over a long row solves a knapsack per item and pass:
// past the time limit the cover comes back as lifted so far (here not at
// all, which is still valid), and the separator starts no row.
TEST_F(KnapsackNode, PastTheTimeLimitTheCoverStaysUnliftedAndNoRowIsSeparated) {
    useRow({{3, 5, 4}, -kInf, 6});
    const int32_t itemCols[] = {0, 1, 2};
    const double weights[] = {3, 5, 4};
    const double xc[] = {1.0, 0.6, 0.0};
    int32_t coverCols[] = {0, 1};
    double coverCoefs[] = {1.0, 1.0};
    // The fields are the right side, the number of entries, the columns and the coefficients. The
    // cover holds because 3 + 5 = 8 exceeds 6.
    const KnapsackInequality cover{1.0, 2, coverCols, coverCoefs};
    std::vector<int32_t> outCols(3);
    std::vector<double> outCoefs(3);
    // The caller provides the output arrays. They need room for all 3 items, since lifting can add
    // each item outside the cover.
    KnapsackInequality lifted{0.0, 0, outCols.data(), outCoefs.data()};
    ASSERT_EQ(knapsackLiftCover(ctx, node, 6.0, 3, itemCols, weights, cover, xc, &lifted), 0);
    // With x2 = 1 only 6 - 4 = 2 is left, too little for either cover item, so x2 can join with
    // coefficient 1 - 0 = 1.
    EXPECT_EQ(lifted.count, 3);  // with time, x2 joins: x0 + x1 + x2 <= 1
    // Changed only after the first lift, so the same cover is tried with and without time.
    ctx->options.mip_maxtime_real = 0.0;
    ASSERT_EQ(knapsackLiftCover(ctx, node, 6.0, 3, itemCols, weights, cover, xc, &lifted), 0);
    EXPECT_EQ(lifted.count, 2);
    EXPECT_EQ(lifted.rhs, 1.0);
    // Running out of time is no error: the call returns 0 and simply adds nothing.
    ASSERT_EQ(separate({1.0, 0.6, 0.0}), 0);
    EXPECT_EQ(poolNumCuts(pool), 0);
}

TEST_F(KnapsackNode, EverySeparatedCutHoldsForEveryPointOfItsRow) {
    std::mt19937 gen(5);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    int found = 0;
    for (int instance = 0; instance < 200; ++instance) {
        // No continuous column here, because useRow of this fixture loads binaries only.
        const BinaryRow row = randomRow(gen, 3, 10, 15, false);
        const size_t n = row.coefs.size();
        useRow(row);
        std::vector<double> x(n);
        for (double& v : x) {
            const double r = unit(gen);
            // About 30% of the entries are 0 and 20% are 1, and the rest are fractional, similar
            // to a relaxation's solution. The point need not satisfy the row; the validity of a
            // cut does not depend on it.
            v = r < 0.3 ? 0.0 : r < 0.5 ? 1.0 : unit(gen);
        }
        ASSERT_EQ(separate(x), 0) << instance;
        for (const PoolCut& c : cuts()) {
            ++found;
            // Checked against the 0-1 points of the row and not against x, so a cut that removes x
            // but also an allowed point fails.
            expectValid(row, c.cols, c.vals, -DBL_MAX, c.up, "instance " + std::to_string(instance));
        }
    }
    // Makes sure that the instances really produced cuts to check.
    EXPECT_GT(found, 20);
}

}  // namespace
