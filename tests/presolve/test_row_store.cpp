// The sparse row store: layout, column view, edits, compaction and the
// growable vectors.
#include <gtest/gtest.h>

#include <vector>

#include "core/guard.h"
#include "core/memory.h"
#include "presolve/row_store.h"
#include "tarvex.h"

namespace {

// Checks the sparse row store by building small matrices from triplets and comparing row ranges,
// free slots and entry counts with values worked out by hand. The fixture owns one context and one
// store: make fills the store, cols and vals read a row back, and TearDown releases the store
// before the context it was built with. Calls that may fail run inside runArmed, which turns an
// internal error into a return code the test can compare. The later tests edit, compact and clear
// rows, then grow the separate integer and word vectors.
struct RowStoreFixture : ::testing::Test {
    TX_context* ctx = nullptr;
    SparseRowStore* store = nullptr;
    void SetUp() override { ASSERT_EQ(TX_new(&ctx), 0); }
    void TearDown() override {
        // After a refused build this runs with store still null.
        freeSparseRowStore(store);
        EXPECT_EQ(TX_free(&ctx), 0);
    }
    // rows x 6 columns from triplets grouped by row.
    void make(int32_t rows, const std::vector<int32_t>& r, const std::vector<int32_t>& c,
              const std::vector<double>& v) {
        const int64_t nnz = static_cast<int64_t>(r.size());
        const int rc = runArmed(ctx, false, [&] {
            store = newSparseRowStore(ctx, rows, 6, nnz, v.data(), c.data(), r.data(), 2.0, 4);
            return 0;
        });
        ASSERT_EQ(rc, 0);
    }
    // Copies the half-open range from rowStart to rowEnd, so the free slots behind a row's entries
    // do not show up in the result.
    std::vector<int32_t> cols(const SparseRowStore* s, int32_t row) const {
        return {s->indices + rowStart(s, row), s->indices + rowEnd(s, row)};
    }
    std::vector<double> vals(const SparseRowStore* s, int32_t row) const {
        return {s->values + rowStart(s, row), s->values + rowEnd(s, row)};
    }
};

TEST_F(RowStoreFixture, LayoutGivesRoomToRowsWithEntriesAndToRowZero) {
    // First entry in row 3: row 0 keeps its default room, rows 1 and 2 get none.
    make(5, {3, 3, 4}, {1, 4, 2}, {1.0, 2.0, 3.0});
    EXPECT_EQ(store->capacity, static_cast<int64_t>(3 * 2.0 + 5 * 4));
    // Row 0 has no entries but keeps 4 slots, so rows 1 and 2 start and end at 4. Row 3 also
    // starts there and gets trunc(2 x 2 + 4) = 8 slots for its two entries, which puts row 4 at
    // 12. The last row's room runs to the end of the storage, 26 - 13 = 13 slots.
    const int64_t expected[][2] = {{0, 0}, {4, 4}, {4, 4}, {4, 6}, {12, 13}};
    for (int r = 0; r < 5; ++r) {
        EXPECT_EQ(rowStart(store, r), expected[r][0]) << r;
        EXPECT_EQ(rowEnd(store, r), expected[r][1]) << r;
    }
    EXPECT_EQ(rowFreeRoom(store, 0), 4);
    EXPECT_EQ(rowFreeRoom(store, 1), 0);
    EXPECT_EQ(rowFreeRoom(store, 3), 6);
    EXPECT_EQ(rowFreeRoom(store, 4), store->capacity - 13);
    EXPECT_EQ(cols(store, 3), (std::vector<int32_t>{1, 4}));
    EXPECT_EQ(store->nnz, 3);
}

// The lambda itself returns 0, so the error code can only come from the constructor. It leaves
// before the assignment, which is why store stays null.
TEST_F(RowStoreFixture, TripletsOutOfRowOrderAreRefused) {
    const std::vector<int32_t> r{1, 0}, c{0, 0};
    const std::vector<double> v{1.0, 1.0};
    const int rc = runArmed(ctx, false, [&] {
        store = newSparseRowStore(ctx, 2, 6, 2, v.data(), c.data(), r.data(), 2.0, 4);
        return 0;
    });
    EXPECT_EQ(rc, TX_RC_INTERNAL_ERROR);
    EXPECT_EQ(store, nullptr);
}

TEST_F(RowStoreFixture, ColumnViewListsRowsInOrderWithRoomForEveryColumn) {
    make(3, {0, 0, 1, 2, 2}, {0, 5, 5, 0, 3}, {1.0, 2.0, 3.0, 4.0, 5.0});
    SparseRowStore* view = nullptr;
    ASSERT_EQ(runArmed(ctx, false,
                       [&] {
                           view = buildColumnView(ctx, store);
                           return 0;
                       }),
              0);
    // The view swaps the roles: its rows are the 6 columns, and its indices are row numbers.
    // Column 0 holds 1 from row 0 and 4 from row 2.
    EXPECT_EQ(view->nRows, 6);
    EXPECT_EQ(view->nnz, 5);
    EXPECT_EQ(cols(view, 0), (std::vector<int32_t>{0, 2}));
    EXPECT_EQ(vals(view, 0), (std::vector<double>{1.0, 4.0}));
    EXPECT_EQ(cols(view, 5), (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(rowFreeRoom(view, 1), 4);  // empty columns get room too
    // One index past the last column is a valid argument and gives the end of the storage.
    EXPECT_EQ(rowStart(view, 6), view->capacity);
    // The fixture releases store alone, so the view has to be freed here.
    freeSparseRowStore(view);
}

struct EditCase {
    const char* name;
    int op;  // 0 substitute, 1 add, 2 eliminate
    // Substitution drops column a and adds delta to column b, creating b if it is absent; a = -1
    // means nothing is dropped. Adding uses b alone, and elimination uses neither.
    int32_t a, b;
    double delta;
    std::vector<int32_t> cols;
    std::vector<double> vals;
};

class RowEdits : public RowStoreFixture, public ::testing::WithParamInterface<EditCase> {};

TEST_P(RowEdits, EditsMergeInSortedOrder) {
    const EditCase& k = GetParam();
    // Row 1 has a single entry right behind row 0's slots. It shows whether an edit spills over,
    // and it is the 1 in the nnz check below.
    make(2, {0, 0, 0, 1}, {1, 3, 5, 0}, {2.0, -1.0, 4.0, 7.0});
    const double pivotVals[] = {4.0, 1.0, 2.0};
    const int32_t pivotCols[] = {0, 3, 4};
    int64_t length = -1;
    ASSERT_EQ(runArmed(ctx, false,
                       [&] {
                           if (k.op == 0) length = substituteInRow(ctx, store, 0, k.a, k.b, k.delta, 1e-9);
                           if (k.op == 1) length = addToRowEntry(ctx, store, 0, k.b, k.delta, 1e-9);
                           // Pivot on column 3 (value 1) with the row's coefficient -1.
                           if (k.op == 2)
                               length = eliminateWithRow(ctx, store, 0, 1, -1.0, 3, pivotCols, pivotVals, 1e-9);
                           return 0;
                       }),
              0)
        << k.name;
    EXPECT_EQ(length, static_cast<int64_t>(k.cols.size())) << k.name;
    EXPECT_EQ(cols(store, 0), k.cols) << k.name;
    EXPECT_EQ(vals(store, 0), k.vals) << k.name;
    EXPECT_EQ(store->nnz, length + 1) << k.name;
    EXPECT_EQ(cols(store, 1), (std::vector<int32_t>{0})) << k.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RowEdits,
    ::testing::Values(EditCase{"substitute into existing", 0, 3, 5, 1.0, {1, 5}, {2.0, 5.0}},
                      EditCase{"substitute creates", 0, 1, 2, 0.5, {2, 3, 5}, {0.5, -1.0, 4.0}},
                      EditCase{"substitute cancels both", 0, 1, 5, -4.0, {3}, {-1.0}},
                      EditCase{"add creates at the end", 1, -1, 6, 3.0, {1, 3, 5, 6}, {2.0, -1.0, 4.0, 3.0}},
                      EditCase{"add cancels", 1, -1, 3, 1.0, {1, 5}, {2.0, 4.0}},
                      // x3 = -4 x0 - 2 x4 from the pivot row: 2 x1 - x3 + 4 x5 gains 4 x0 + 2 x4.
                      EditCase{"eliminate", 2, 0, 0, 0.0, {0, 1, 4, 5}, {4.0, 2.0, 2.0, 4.0}}));

TEST_F(RowStoreFixture, AnEditBeyondTheRowsRoomIsRefusedAndCompactionMakesRoom) {
    make(2, {0, 1}, {0, 0}, {1.0, 1.0});
    // Row 0 has trunc(4 + 2) = 6 slots.
    ASSERT_EQ(runArmed(ctx, false,
                       [&] {
                           // Row 0 starts with one entry, so these five additions fill its 6 slots
                           // exactly.
                           for (int32_t c = 1; c <= 5; ++c) addToRowEntry(ctx, store, 0, c, 1.0, 1e-9);
                           return 0;
                       }),
              0);
    EXPECT_EQ(rowFreeRoom(store, 0), 0);
    EXPECT_EQ(runArmed(ctx, false,
                       [&] {
                           // Nothing is dropped to free a slot, so a new column would need a
                           // seventh. The refusal must leave both rows as they were.
                           substituteInRow(ctx, store, 0, -1, 6, 1.0, 1e-9);
                           return 0;
                       }),
              TX_RC_INTERNAL_ERROR);
    EXPECT_EQ(rowLength(store, 0), 6);
    EXPECT_EQ(cols(store, 1), (std::vector<int32_t>{0}));

    // Without requests every row gets trunc(length x 2 + 4) free slots.
    const int32_t requested[] = {0, 10};
    ASSERT_EQ(runArmed(ctx, false,
                       [&] {
                           compactRows(ctx, store, requested);
                           return 0;
                       }),
              0);
    // Here the formula counts free slots on top of the entries, whereas at construction it gave
    // the row's total. Row 0 requests 0 and gets 6 x 2 + 4 = 16; row 1 would get 1 x 2 + 4 = 6,
    // but its request for 10 prevails.
    EXPECT_EQ(rowFreeRoom(store, 0), 16);
    EXPECT_EQ(rowFreeRoom(store, 1), 10);
    EXPECT_EQ(store->capacity, 6 + 16 + 1 + 10);
    EXPECT_EQ(store->nnz, 7);
    EXPECT_EQ(cols(store, 0), (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
}

TEST_F(RowStoreFixture, ClearAndGather) {
    make(2, {0, 0, 0, 1}, {1, 3, 5, 0}, {2.0, -1.0, 4.0, 7.0});
    IndexValueList* list = nullptr;
    const int32_t flags[6] = {0, 0, 0, 1, 0, 0};
    int32_t written = -1;
    ASSERT_EQ(runArmed(ctx, false,
                       [&] {
                           list = newIndexValueList(ctx, 3);
                           // Of columns 1, 3 and 5, the flag keeps out 3 and the last argument
                           // keeps out 5, leaving the single pair (1, 2.0).
                           written = gatherRowEntries(ctx, store, 0, list, flags, 5);
                           return 0;
                       }),
              0);
    EXPECT_EQ(written, 1);
    EXPECT_EQ(list->indices[0], 1);
    EXPECT_EQ(list->values[0], 2.0);
    freeIndexValueList(list);
    clearStoreRow(store, 0);
    EXPECT_EQ(rowLength(store, 0), 0);
    EXPECT_EQ(store->nnz, 1);
    // Clearing gives up the slots too: the row had room for 10 entries, yet none of it counts as
    // free afterwards.
    EXPECT_EQ(rowFreeRoom(store, 0), 0);
}

TEST_F(RowStoreFixture, VectorsGrowToOneThenDouble) {
    IntVector* v = nullptr;
    WordVector* w = nullptr;
    std::vector<int64_t> capacities;
    ASSERT_EQ(runArmed(ctx, false,
                       [&] {
                           v = newIntVector(ctx, 0, 0);
                           w = newWordVector(ctx, 2, 7);
                           for (int k = 0; k < 5; ++k) {
                               pushInt(ctx, v, k);
                               capacities.push_back(v->capacity);
                           }
                           pushWord(ctx, w, 9);
                           return 0;
                       }),
              0);
    // Doubling a capacity of 0 would stay at 0, so the first push goes to 1. The fourth push still
    // fits in 4, and the fifth doubles it to 8.
    EXPECT_EQ(capacities, (std::vector<int64_t>{1, 2, 4, 4, 8}));
    EXPECT_EQ((std::vector<int32_t>(v->data, v->data + v->size)), (std::vector<int32_t>{0, 1, 2, 3, 4}));
    // Slot 7 lies beyond the size of 5 but inside the capacity of 8.
    EXPECT_EQ(v->data[7], 0);  // new slots are zero
    EXPECT_EQ((std::vector<uint64_t>(w->data, w->data + w->size)), (std::vector<uint64_t>{7, 7, 9}));
    freeIntVector(v);
    freeWordVector(w);
}

}  // namespace
