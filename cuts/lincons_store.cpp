/*
 * Keeps linear rows in coordinate form in growing arrays, beside records marking which stretch of
 * rows and nonzeros one step appended. A cut enters through linConsAddCut: a group is opened at
 * the current ends of the arrays, the row is appended there, and the hash is filled in last.
 * numRows and nnz supply both the append positions and the group starts, so opening has to come
 * before appending. The contents leave through two separate copies, structure and values, that
 * share one nonzero order.
 */
#include "cuts/lincons_store.h"

#include <cfloat>
#include <cstring>
#include <limits>

#include "core/memory.h"
#include "core/solver_utilities.h"
#include "cuts/cut_internal.h"
#include "cuts/separation.h"

namespace {

using cuts_detail::countOf;

constexpr int32_t kGroupStep = 100;
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

// The new capacity is summed in 64 bits so that it can be compared with the int32 limit before it
// is narrowed.
void growGroups(LinConsStore* store) {
    const int64_t capacity = static_cast<int64_t>(store->groupCapacity) + store->groupStep;
    if (capacity > kInt32Max) reportOutOfMemory(store->ctx);
    // lastGroup points into the array being resized, which may move. Its position is saved (-1 for
    // no group yet) and the pointer rebuilt from the new base.
    const ptrdiff_t last = store->lastGroup ? store->lastGroup - store->groups : -1;
    store->lastGroup = nullptr;
    resizeByteArray(store->ctx, &store->groups,
                    checkedSizeProduct(store->ctx, countOf(capacity), sizeof(LinConsGroup)));
    store->groupCapacity = static_cast<int32_t>(capacity);
    if (last >= 0) store->lastGroup = store->groups + last;
}

}  // namespace

// Counts, capacity and array pointers are not set here, and growGroups reads groupCapacity and
// lastGroup at once, so the new record has to start out zeroed.
LinConsStore* linConsCreate(int32_t n, int32_t m, TX_context* ctx) {
    LinConsStore* store = nullptr;
    resizeByteArray(ctx, &store, sizeof(LinConsStore));
    store->ctx = ctx;
    store->n = n;
    store->m = m;
    store->groupStep = kGroupStep;
    store->groupIdBase = 0;
    // Nobody else holds the record yet, so a failed first growth must release it before the
    // exception goes on.
    try {
        growGroups(store);
    } catch (...) {
        freePointer(&store);
        throw;
    }
    return store;
}

// The pointer comes by value: the caller's own copy keeps the old address and must not be used
// again. lastGroup needs no release, as it points into groups.
void linConsFree(LinConsStore* store) {
    if (!store) return;
    freeArray(&store->rowLo);
    freeArray(&store->rowUp);
    freeArray(&store->nzRow);
    freeArray(&store->nzCol);
    freeArray(&store->nzVal);
    freeArray(&store->groups);
    freePointer(&store);
}

// A negative r or k makes the call do nothing. Either may be 0, and then its arrays are not read.
void linConsAppend(int32_t r, const double* lower, const double* upper, int64_t k, const int32_t* rowNumbers,
                   const int32_t* cols, const double* values, LinConsStore* store) {
    if (r < 0 || k < 0) return;
    TX_context* ctx = store->ctx;
    const int64_t rows = static_cast<int64_t>(store->numRows) + r;
    const int64_t nnz = store->nnz + k;
    if (rows > kInt32Max) reportOutOfMemory(ctx);
    if (r > 0) {
        resizeDoubleArray(ctx, &store->rowLo, countOf(rows));
        resizeDoubleArray(ctx, &store->rowUp, countOf(rows));
        std::memcpy(store->rowLo + store->numRows, lower, sizeof(double) * static_cast<size_t>(r));
        std::memcpy(store->rowUp + store->numRows, upper, sizeof(double) * static_cast<size_t>(r));
    }
    if (k > 0) {
        resizeIntArray(ctx, &store->nzRow, countOf(nnz));
        resizeIntArray(ctx, &store->nzCol, countOf(nnz));
        resizeDoubleArray(ctx, &store->nzVal, countOf(nnz));
        for (int64_t e = 0; e < k; ++e) {
            // With 5 rows stored, relative row 0 becomes store row 5. The test covers the int32
            // range only; naming a row that exists is up to the caller.
            const int64_t row = static_cast<int64_t>(store->numRows) + rowNumbers[e];
            if (row < 0 || row > kInt32Max) reportOutOfMemory(ctx);
            store->nzRow[store->nnz + e] = static_cast<int32_t>(row);
        }
        std::memcpy(store->nzCol + store->nnz, cols, sizeof(int32_t) * static_cast<size_t>(k));
        std::memcpy(store->nzVal + store->nnz, values, sizeof(double) * static_cast<size_t>(k));
    }
    // The counts move last: the offsets above need the old ones, and an exception from a resize
    // leaves them describing the earlier contents.
    store->numRows = static_cast<int32_t>(rows);
    store->nnz = nnz;
}

// Records the current ends of the arrays as the group's start. nnz is the caller's promise of what
// it will append next; it is not compared with what arrives.
int32_t linConsOpenGroup(LinConsStore* store, int32_t kind, int32_t nnz) {
    // One record stays spare: with capacity 100 and id base 0, opening the 100th group (numGroups
    // 99) already grows the array to 200. Growth comes before any record address is taken, since
    // it may move them.
    if (store->numGroups + store->groupIdBase >= store->groupCapacity - 1) growGroups(store);
    // Group records address nonzeros with int32 positions.
    if (store->nnz > kInt32Max) reportOutOfMemory(store->ctx);
    LinConsGroup* group = store->groups + store->numGroups;
    group->firstRow = store->numRows;
    group->nzStart = static_cast<int32_t>(store->nnz);
    group->nnz = nnz;
    group->kind = kind;
    group->prevId = store->lastGroup ? store->lastGroup->id : -1;
    group->id = store->groupIdBase + store->numGroups;
    group->hash = ~uint64_t{0};
    store->lastGroup = group;
    ++store->numGroups;
    return group->id;
}

// Hashes the caller's arrays, not the stored nonzeros, so they must hold the same cut. The id is
// not range-checked here and must come from linConsOpenGroup.
uint64_t linConsHashGroup(LinConsStore* store, int32_t groupId, int32_t count, const int32_t* cols,
                          const double* values) {
    LinConsGroup* group = store->groups + (groupId - store->groupIdBase);
    group->hash = static_cast<uint64_t>(hashCutData(count, cols, values));
    return group->hash;
}

void linConsAddCut(TX_context* ctx, LinConsStore* store, int32_t kind, int32_t count, int32_t rowNumber,
                   const int32_t* cols, const double* values, double rhs) {
    // The test runs before a group is opened, so a dropped cut leaves neither an empty group nor a
    // row. A count of 0 is dropped the same way.
    bool nonzero = false;
    for (int32_t k = 0; k < count && !nonzero; ++k) nonzero = values[k] != 0.0;
    if (!nonzero) return;
    TrackedArray<int32_t> rowNumbers(ctx, countOf(count));
    for (int32_t k = 0; k < count; ++k) rowNumbers[k] = rowNumber;
    // With 5 rows and 12 nonzeros stored, a cut of 3 entries gets firstRow 5 and nzStart 12; the
    // append then brings the store to 6 rows and 15 nonzeros.
    const int32_t id = linConsOpenGroup(store, kind, count);
    const double lower = -DBL_MAX;
    linConsAppend(1, &lower, &rhs, count, rowNumbers.data(), cols, values, store);
    linConsHashGroup(store, id, count, cols, values);
}

void linConsAddCandidates(TX_context* ctx, LinConsStore* store, int32_t kind, const CutCandidateList* list) {
    if (!list || list->numCands <= 0) return;
    // One buffer of the longest candidate's length serves the whole list, because linConsAppend
    // copies the values out before the next candidate overwrites them.
    int32_t longest = 0;
    for (int32_t i = 0; i < list->numCands; ++i) longest = list->candLength[i] > longest ? list->candLength[i] : longest;
    TrackedArray<double> values(ctx, countOf(longest));
    for (int32_t i = 0; i < list->numCands; ++i) {
        const int32_t start = list->candStart[i];
        for (int32_t k = 0; k < list->candLength[i]; ++k) values[k] = candidateValue(list, start + k);
        linConsAddCut(ctx, store, kind, list->candLength[i], 0, list->candCols + start, values.data(),
                      candidateRhs(list, i));
    }
}

int32_t linConsNumRows(const LinConsStore* store) { return store->numRows; }

// Yields null for an id outside the groups in use, so following prevId ends cleanly at -1. The
// pointer holds only until growGroups next resizes the array; keep the id instead.
const LinConsGroup* linConsGetGroup(const LinConsStore* store, int32_t id) {
    const int32_t k = id - store->groupIdBase;
    return k >= 0 && k < store->numGroups ? store->groups + k : nullptr;
}

int32_t linConsGroupNzStart(const LinConsGroup* group) { return group->nzStart; }
int32_t linConsGroupNnz(const LinConsGroup* group) { return group->nnz; }
int32_t linConsGroupPrev(const LinConsGroup* group) { return group->prevId; }

// The target arrays need room for numRows rows from rowOffset and nnz entries from nzOffset. With
// rowOffset 10, store row 2 lands in row 12.
void linConsCopyStructure(const LinConsStore* store, int32_t rowOffset, int64_t nzOffset, int32_t* rowTypes,
                          double* rowLower, double* rowUpper, int32_t* nzRows, int32_t* nzCols) {
    for (int32_t i = 0; i < store->numRows; ++i) {
        rowTypes[rowOffset + i] = 1;
        rowLower[rowOffset + i] = store->rowLo[i];
        rowUpper[rowOffset + i] = store->rowUp[i];
    }
    for (int64_t k = 0; k < store->nnz; ++k) {
        nzRows[nzOffset + k] = rowOffset + store->nzRow[k];
        nzCols[nzOffset + k] = store->nzCol[k];
    }
}

// Uses the order of linConsCopyStructure, so the same nzOffset must be passed for values to meet
// their rows and columns.
void linConsCopyValues(const LinConsStore* store, int64_t nzOffset, double* values) {
    if (store->nnz > 0) std::memcpy(values + nzOffset, store->nzVal, sizeof(double) * static_cast<size_t>(store->nnz));
}

void linConsDump(FILE* file, const LinConsStore* store, const char* title) {
    if (!file || !store) return;
    const double inf = store->ctx->options.bndrange;
    std::fprintf(file, "--- BEGIN DUMP of MINLP linear constraints -----------\n");
    if (title && title[0] != '\0') std::fprintf(file, "%s\n", title);
    std::fprintf(file, "  Number of variables   = %d\n", store->n);
    std::fprintf(file, "  Number of constraints = %d\n", store->numRows);
    for (int32_t i = 0; i < store->numRows; ++i) {
        const double lo = store->rowLo[i];
        const double up = store->rowUp[i];
        const long long row = i;
        // Bounds at or beyond bndrange count as absent, which hides the -DBL_MAX lower sides of
        // cuts. A row with neither side falls to the last branch and prints its upper value
        // anyway.
        if (lo > -inf && up < inf)
            std::fprintf(file, "  %24.16e <= c[%lld] <= %24.16e\n", lo, row, up);
        else if (lo > -inf)
            std::fprintf(file, "  %24.16e <= c[%lld]\n", lo, row);
        else
            std::fprintf(file, "                              c[%lld] <= %24.16e\n", row, up);
    }
    std::fprintf(file, "  Number of nonzeroes = %lld\n", static_cast<long long>(store->nnz));
    for (int64_t k = 0; k < store->nnz; ++k)
        std::fprintf(file, "  jac[%4d,%4d] = %24.16e\n", store->nzRow[k], store->nzCol[k], store->nzVal[k]);
    std::fprintf(file, "---   END DUMP of MINLP linear constraints -----------\n");
    std::fflush(file);
}
