// The store of derived rows and the root cut derivation that fills it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "core/guard.h"
#include "core/memory.h"
#include "core/solver_utilities.h"
#include "cuts/cut_pool.h"
#include "cuts/lincons_store.h"
#include "cuts/separation.h"
#include "mip/mip_models.h"
#include "puts_capture.h"

namespace {

// Checks how derived linear rows are stored and how the root derivation decides that cuts are in
// use. The first fixture drives a bare store over six variables. Its tests append rows or cuts,
// then read the arrays, the group chain and the text dump directly. The second fixture builds a
// model context and a store sized to it, switches the cut families off, and lets a test turn on
// what it needs before deriving. Its results are read from the in-use flag and the captured log.
// In both fixtures the store is created from a context and freed before it.
struct Store : ::testing::Test {
    TX_context* ctx = nullptr;
    LinConsStore* store = nullptr;

    void SetUp() override {
        ASSERT_EQ(TX_new(&ctx), 0);
        ASSERT_EQ(TX_add_vars(ctx, 6, nullptr), 0);
        ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_OUTLEV, 0), 0);
        store = linConsCreate(6, 0, ctx);
    }
    void TearDown() override {
        linConsFree(store);
        EXPECT_EQ(TX_free(&ctx), 0);
    }
    // The text linConsDump writes.
    std::string dump(const char* title) {
        char* text = nullptr;
        size_t size = 0;
        FILE* f = open_memstream(&text, &size);
        linConsDump(f, store, title);
        std::fclose(f);
        std::string out(text, size);
        std::free(text);
        return out;
    }
};

TEST_F(Store, TheHundredthGroupGrowsTheRecordsAndTheChainLeadsBackToTheFirst) {
    EXPECT_EQ(store->groupCapacity, 100);
    for (int32_t g = 0; g < 99; ++g) linConsOpenGroup(store, kCutFamilyKnapsack, 1);
    EXPECT_EQ(store->groupCapacity, 100);
    // Ids start at 0, so the hundredth group has id 99. Opening it already doubles the room from
    // 100 to 200, although 99 groups were in place before.
    EXPECT_EQ(linConsOpenGroup(store, kCutFamilyZeroHalf, 2), 99);
    EXPECT_EQ(store->groupCapacity, 200);
    // lastGroup points into the groups array, so it must lead into the current array after the
    // growth.
    EXPECT_EQ(store->lastGroup, store->groups + 99);
    int32_t steps = 0;
    // Walks from id 99 through the previous ids to -1, the end mark behind group 0, which makes
    // 100 steps. A link lost while growing would change the count.
    for (int32_t id = store->lastGroup->id; id != -1; id = linConsGroupPrev(linConsGetGroup(store, id))) ++steps;
    EXPECT_EQ(steps, 100);
    EXPECT_EQ(linConsGetGroup(store, 100), nullptr);
    EXPECT_EQ(linConsGetGroup(store, -1), nullptr);
}

// A cut is dropped when all its coefficients are zero, and then no group is opened for it either.
// A single zero among nonzero coefficients is kept as an entry.
TEST_F(Store, ACutIsOneRowInAGroupOfItsOwnAndACutOfZerosIsNotStored) {
    const int32_t cols[] = {4, 1, 2};
    const double zeros[] = {0.0, 0.0, 0.0};
    linConsAddCut(ctx, store, kCutFamilyKnapsack, 3, 0, cols, zeros, 1.0);
    EXPECT_EQ(linConsNumRows(store), 0);
    EXPECT_EQ(store->numGroups, 0);

    const double first[] = {1.0, -2.0, 0.0};
    const double second[] = {0.0, 0.0, 3.0};
    linConsAddCut(ctx, store, kCutFamilyKnapsack, 3, 0, cols, first, 1.5);
    // The offset of 2 passes just column 2 with value 3, so this cut has one entry.
    linConsAddCut(ctx, store, kCutFamilyZeroHalf, 1, 0, cols + 2, second + 2, 2.0);
    ASSERT_EQ(linConsNumRows(store), 2);
    // Three entries of the first cut, its zero included, plus one of the second. The second
    // group's entries therefore start at 3.
    EXPECT_EQ(store->nnz, 4);
    EXPECT_EQ(std::vector<int32_t>(store->nzRow, store->nzRow + 4), (std::vector<int32_t>{0, 0, 0, 1}));
    EXPECT_EQ(std::vector<int32_t>(store->nzCol, store->nzCol + 4), (std::vector<int32_t>{4, 1, 2, 2}));
    // A cut has an upper side only; its lower side is stored as -DBL_MAX.
    EXPECT_EQ(store->rowLo[1], -DBL_MAX);
    EXPECT_EQ(store->rowUp[1], 2.0);
    const LinConsGroup* g = linConsGetGroup(store, 1);
    EXPECT_EQ(g->firstRow, 1);
    EXPECT_EQ(linConsGroupNzStart(g), 3);
    EXPECT_EQ(linConsGroupNnz(g), 1);
    EXPECT_EQ(g->kind, kCutFamilyZeroHalf);
    EXPECT_EQ(linConsGroupPrev(g), 0);
    // The hash covers the columns and values in the order given, and for the first cut that
    // includes the zero coefficient.
    EXPECT_EQ(g->hash, static_cast<uint64_t>(hashCutData(1, cols + 2, second + 2)));
    EXPECT_EQ(linConsGetGroup(store, 0)->hash, static_cast<uint64_t>(hashCutData(3, cols, first)));
}

// Candidate 0 is x0 + x1 <= 1, candidate 1 has the lone coefficient 0, and candidate 2 is 2 x3 <=
// 3. The middle one is skipped, so candidate 2 becomes row 1 and its right-hand side 3 follows
// directly after 1.
TEST_F(Store, EveryCandidateBecomesARowOfItsOwnUnlessItIsAllZero) {
    CutCandidateList list;
    candidateListInit(&list);
    candidateListAllocInt(ctx, &list, 3, 4, 6);
    const int32_t cols[] = {0, 1, 2, 3};
    const int32_t vals[] = {1, 1, 0, 2};
    const int32_t starts[] = {0, 2, 3};
    const int32_t lengths[] = {2, 1, 1};
    std::copy(cols, cols + 4, list.candCols);
    std::copy(vals, vals + 4, list.candValsInt);
    std::copy(starts, starts + 3, list.candStart);
    std::copy(lengths, lengths + 3, list.candLength);
    list.candRhsInt[0] = 1;
    list.candRhsInt[1] = 5;
    list.candRhsInt[2] = 3;
    linConsAddCandidates(ctx, store, kCutFamilyZeroHalf, &list);
    // The list is freed before the store is read, so the rows must not refer to the list's arrays.
    candidateListFree(&list);
    ASSERT_EQ(linConsNumRows(store), 2);
    EXPECT_EQ(store->numGroups, 2);
    EXPECT_EQ(std::vector<double>(store->rowUp, store->rowUp + 2), (std::vector<double>{1, 3}));
    EXPECT_EQ(std::vector<int32_t>(store->nzCol, store->nzCol + 3), (std::vector<int32_t>{0, 1, 3}));
    EXPECT_EQ(std::vector<double>(store->nzVal, store->nzVal + 3), (std::vector<double>{1, 1, 2}));
    EXPECT_EQ(linConsGetGroup(store, 1)->kind, kCutFamilyZeroHalf);
}

TEST_F(Store, RowsAreAppendedInRelativeNumbersAndCopiedAtOffsets) {
    const double lo[] = {0.0, -DBL_MAX};
    const double up[] = {1.0, 4.0};
    const int32_t rowsGiven[] = {1, 0, 1};
    const int32_t cols[] = {0, 5, 3};
    const double vals[] = {2.0, 3.0, 4.0};
    linConsAppend(2, lo, up, 3, rowsGiven, cols, vals, store);
    // Row numbers in the input count from the first row of the same call. With two rows stored
    // already, the given 1, 0, 1 become 3, 2, 3.
    linConsAppend(2, lo, up, 3, rowsGiven, cols, vals, store);
    EXPECT_EQ(store->numGroups, 0) << "master rows belong to no group";
    EXPECT_EQ(std::vector<int32_t>(store->nzRow, store->nzRow + 6), (std::vector<int32_t>{1, 0, 1, 3, 2, 3}));

    // The -9 marks show that the copies leave the places before the offset alone. Two places ahead
    // of four rows and of six nonzeros give the sizes 6 and 8.
    std::vector<int32_t> types(6, -9), nzRows(8, -9), nzCols(8, -9);
    std::vector<double> rowLo(6, -9), rowUp(6, -9), values(8, -9);
    // The offset also shifts the row numbers written: stored row 1 becomes 3 and stored row 3
    // becomes 5. Columns are copied unchanged.
    linConsCopyStructure(store, 2, 2, types.data(), rowLo.data(), rowUp.data(), nzRows.data(), nzCols.data());
    linConsCopyValues(store, 2, values.data());
    EXPECT_EQ(types, (std::vector<int32_t>{-9, -9, 1, 1, 1, 1}));
    EXPECT_EQ(rowUp, (std::vector<double>{-9, -9, 1, 4, 1, 4}));
    EXPECT_EQ(nzRows, (std::vector<int32_t>{-9, -9, 3, 2, 3, 5, 4, 5}));
    EXPECT_EQ(nzCols, (std::vector<int32_t>{-9, -9, 0, 5, 3, 0, 5, 3}));
    EXPECT_EQ(values, (std::vector<double>{-9, -9, 2, 3, 4, 2, 3, 4}));
}

TEST_F(Store, TheDumpWritesEachRowBySidesFinite) {
    // Row 1 has a finite lower side, so its upper side of 1e30 is left out. Row 2 has no finite
    // side, and the dump still prints its upper one.
    const double lo[] = {1.0, 3.0, -1e30, -DBL_MAX};
    const double up[] = {2.0, 1e30, 1e30, 5.0};
    const int32_t rowsGiven[] = {0, 3};
    const int32_t cols[] = {1, 4};
    const double vals[] = {0.5, -2.0};
    linConsAppend(4, lo, up, 2, rowsGiven, cols, vals, store);
    EXPECT_EQ(dump("Root cuts"),
              "--- BEGIN DUMP of MINLP linear constraints -----------\n"
              "Root cuts\n"
              "  Number of variables   = 6\n"
              "  Number of constraints = 4\n"
              "    1.0000000000000000e+00 <= c[0] <=   2.0000000000000000e+00\n"
              "    3.0000000000000000e+00 <= c[1]\n"
              "                              c[2] <=   1.0000000000000000e+30\n"
              "                              c[3] <=   5.0000000000000000e+00\n"
              "  Number of nonzeroes = 2\n"
              "  jac[   0,   1] =   5.0000000000000000e-01\n"
              "  jac[   3,   4] =  -2.0000000000000000e+00\n"
              "---   END DUMP of MINLP linear constraints -----------\n");
    EXPECT_EQ(dump("").find("Root cuts"), std::string::npos);
}

TEST_F(Store, RowsBeyondInt32AreRefusedWithMinus503) {
    const double lo = 0.0, up = 1.0;
    // The count is set by hand, as no such number of rows could be built here. The append has to
    // refuse before it touches the arrays, which hold nothing like that many rows.
    store->numRows = std::numeric_limits<int32_t>::max();
    const int rc = runArmed(ctx, false, [&] {
        linConsAppend(1, &lo, &up, 0, nullptr, nullptr, nullptr, store);
        return 0;
    });
    EXPECT_EQ(rc, TX_RC_NO_MEMORY);
    EXPECT_EQ(store->numRows, std::numeric_limits<int32_t>::max());
    // Puts back the true count of the empty store before the teardown frees it.
    store->numRows = 0;
}

// ---- root derivation ----

struct RootCuts : ::testing::Test {
    TX_context* ctx = nullptr;
    LinConsStore* store = nullptr;
    PutsCapture puts;

    // May be called repeatedly in one test, since it first releases the previous model. The store
    // is created after TX_update, from the context's app_n and app_m.
    void use(const char* name) {
        release();
        ctx = mipmodels::newContext(name);
        ASSERT_NE(ctx, nullptr);
        ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
        ASSERT_EQ(TX_update(ctx), 0);
        // Discards what the setup printed, so that the next take returns the derivation's output
        // alone.
        puts.take();
        OptionsBlock& o = ctx->options;
        o.mip_knapsack = o.mip_zerohalf = o.mip_clique = o.mip_mir = o.mip_gomory = o.mip_liftproject = 0;
        for (CutFamilyStats& f : ctx->cutFamilyStats) CUTSinitFamilyStats(ctx, &f);
        store = linConsCreate(ctx->app_n, ctx->app_m, ctx);
    }
    void release() {
        // On the first use no store exists yet, so this call then receives null.
        linConsFree(store);
        store = nullptr;
        if (ctx) {
            EXPECT_EQ(TX_free(&ctx), 0);
        }
    }
    void TearDown() override { release(); }
    int32_t derive() {
        // Starts at -1, which is neither answer, so a derivation that leaves the flag unset is
        // noticed.
        int32_t inUse = -1;
        EXPECT_EQ(CUTSderiveRootCuts(ctx->app_n, ctx->app_m, ctx, ctx->jacValues, store, 0, nullptr, &inUse), 0);
        return inUse;
    }
};

// The log line is compared whole, including the singular "constraint" for a count of one and the
// plural for zero.
TEST_F(RootCuts, TheCliqueStepCountsLinearRowsOnIntegersOnly) {
    const struct {
        const char* model;
        const char* line;
    } cases[] = {
        {"T3", "Tarvex derived 0 clique cuts after examining 3 constraints\n"},
        {"T1", "Tarvex derived 0 clique cuts after examining 1 constraint\n"},
        {"T4", "Tarvex derived 0 clique cuts after examining 2 constraints\n"},
        {"P10", "Tarvex derived 0 clique cuts after examining 0 constraints\n"},  // continuous y in every row
        {"T6", "Tarvex derived 0 clique cuts after examining 1 constraint\n"},  // y3 <= y1 + y2 only
        {"T10", "Tarvex derived 0 clique cuts after examining 0 constraints\n"},  // no constraint
    };
    for (const auto& c : cases) {
        use(c.model);
        ctx->options.mip_clique = 1;
        EXPECT_EQ(derive(), 0) << c.model;
        EXPECT_EQ(puts.take(), c.line) << c.model;
        EXPECT_EQ(linConsNumRows(store), 0);
        EXPECT_EQ(ctx->cutFamilyStats[kCutStatsClique].rootCuts, 0);
    }
    use("T3");
    ctx->options.mip_clique = 1;
    // T3 has three rows to examine, as the table above shows; with no time allowed the scan ends
    // before the first.
    ctx->options.mip_maxtime_real = 0.0;
    derive();
    EXPECT_EQ(puts.take(), "Tarvex derived 0 clique cuts after examining 0 constraints\n") << "the time limit stops the scan";
}

// Setting 1 asks for a family at the root and 2 in the tree as well. Clique cuts at the root alone
// leave the flag at 0, whereas Gomory and lift-and-project set it at 1 already, even for T10,
// which has no constraints. Rounding in the tree needs linear rows, so it counts for T3 but not
// for T10.
TEST_F(RootCuts, CutsAreInUseWhenAFamilyWorksInTheTree) {
    struct Case {
        const char* what;
        const char* model;
        int32_t knapsack, zerohalf, clique, mir, gomory, liftProject;
        int32_t inUse;
    };
    const Case cases[] = {
        {"every family off", "T3", 0, 0, 0, 0, 0, 0, 0},
        {"rounding in the tree", "T3", 0, 0, 0, 2, 0, 0, 1},
        {"rounding in the tree without linear rows", "T10", 0, 0, 0, 2, 0, 0, 0},
        {"clique at the root only", "T3", 0, 0, 1, 0, 0, 0, 0},
        {"clique in the tree", "T3", 0, 0, 2, 0, 0, 0, 1},
        {"Gomory at the root", "T10", 0, 0, 0, 0, 1, 0, 1},
        {"Gomory in the tree", "T10", 0, 0, 0, 0, 2, 0, 1},
        {"lift-and-project", "T10", 0, 0, 0, 0, 0, 1, 1},
    };
    for (const Case& c : cases) {
        use(c.model);
        OptionsBlock& o = ctx->options;
        o.mip_knapsack = c.knapsack;
        o.mip_zerohalf = c.zerohalf;
        o.mip_clique = c.clique;
        o.mip_mir = c.mir;
        o.mip_gomory = c.gomory;
        o.mip_liftproject = c.liftProject;
        EXPECT_EQ(derive(), c.inUse) << c.what;
        const std::string log = puts.take();
        // Of the families switched on here, the clique step alone writes a line, so the log is
        // empty exactly when that family is off.
        EXPECT_EQ(log.empty(), c.clique == 0) << c.what << ": " << log;
    }
}

}  // namespace
