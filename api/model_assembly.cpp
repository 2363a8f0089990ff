/*
 * Turns the model's entry lists, filled by linear terms, quadratic terms and callbacks, into the
 * merged sparse structures on the context. Each sparse build sorts its list by row and column,
 * gives equal pairs one position, carries the callbacks' position maps through both steps and then
 * cuts the list down to the terms the stores still address. The objective gradient reads quadratic
 * terms by their place in the Hessian list, which the Hessian build reorders, so it has to come
 * after that build.
 */
#include "api/model_assembly.h"

#include <cJSON.h>

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <vector>

#include "api/constraints.h"
#include "api/linear_structure.h"
#include "api/model_instance.h"
#include "api/quadratic_structure.h"
#include "core/memory.h"
#include "core/print.h"
#include "core/services.h"
#include "core/sort.h"
#include "core/vector_kernels.h"

namespace {

// A negative count becomes 0 here; a plain cast would turn it into a huge size.
size_t sz(int64_t count) { return count > 0 ? static_cast<size_t>(count) : 0; }

void resizeInt64Array(TX_context* ctx, int64_t** slot, int64_t count) {
    resizeByteArray(ctx, slot, checkedSizeProduct(ctx, sz(count), sizeof(int64_t)));
}

// places[e] = the place of entry e once the entries are in (row, column)
// order. The triplet sort leaves a list of fewer than two entries untouched
// and writes no place for it: such a list is already in order.
void sortEntries(TX_context* ctx, int32_t rows, int32_t cols, int64_t count, int32_t* r, int32_t* c, double* values,
                 int64_t* places) {
    if (count < 2) {
        for (int64_t e = 0; e < count; ++e) places[e] = e;
        return;
    }
    sortSparseTriplets(ctx, rows, cols, &count, r, c, values, places);
}

// a[places[e]] = a[e] for every entry.
template <class T>
void moveToPlaces(T* a, const int64_t* places, int64_t count) {
    // The copy is needed because a write may land on an entry not yet moved. With places 2, 0, 1
    // the entries a, b, c become b, c, a.
    const std::vector<T> copy(a, a + count);
    for (int64_t e = 0; e < count; ++e) a[places[e]] = copy[static_cast<size_t>(e)];
}

// a[k] = a[order[k]] for every place (order from a counting sort).
template <class T>
void takeInOrder(T* a, const int64_t* order, int64_t count) {
    // The opposite direction to moveToPlaces: order names where each entry comes from. With order
    // 2, 0, 1 the entries a, b, c become c, a, b.
    const std::vector<T> copy(a, a + count);
    for (int64_t k = 0; k < count; ++k) a[k] = copy[static_cast<size_t>(order[k])];
}

// merged[q] for entries sorted by (row, column): equal neighbours share a
// position. Returns the number of distinct pairs.
int64_t mergeSorted(const int32_t* r, const int32_t* c, int64_t count, int64_t* merged) {
    // The pairs (0,1), (0,1), (0,3), (2,0) get positions 0, 0, 1, 2, and 3 is returned. For an
    // empty list next stays -1 and the result is 0.
    int64_t next = -1;
    for (int64_t q = 0; q < count; ++q) {
        if (q == 0 || r[q] != r[q - 1] || c[q] != c[q - 1]) ++next;
        merged[q] = next;
    }
    return next + 1;
}

// The stable order of the entries by key (keys in 0..range-1).
std::vector<int64_t> orderByKey(const int32_t* keys, int64_t count, int32_t range) {
    // Callers rely on the stability: entries already in (row, column) order keep it within each
    // key. The range must exceed the largest key, since counts has one slot per key.
    std::vector<int64_t> order(sz(count));
    std::vector<int32_t> sortedKeys(sz(count));
    std::vector<int64_t> counts(static_cast<size_t>(range));
    countingSortInt(keys, sortedKeys.data(), order.data(), counts.data(), range, count);
    return order;
}

// A structure whose entries land at places 0, 1, ... in order keeps no
// position map; the flag stands for it.
void dropIdentityPlaces(int64_t** places, int32_t* identity, int64_t count) {
    // A missing map returns early and leaves the flag as it is, so a structure already marked as
    // identity stays marked. One entry out of place is enough to keep the map.
    if (!*places || count <= 0) return;
    for (int64_t k = 0; k < count; ++k)
        if ((*places)[k] != k) return;
    freePointer(places);
    *identity = 1;
}

// ---- Jacobian ----

// A later assembly: the list holds the linear section of the last assembly,
// the quadratic entries and the terms appended since. The callbacks' entries
// go between the quadratic entries and the appended terms, read from the
// merged Jacobian at their positions, as the pending changes expect them.
void gatherCallbackJacEntries(TX_context* ctx, ModelInstance* model) {
    // With no callback entries the list is already in the layout that linearStructApplyChanges is
    // given.
    int64_t callbackEntries = 0;
    for (int32_t s = 0; s < model->numCallbacks; ++s) callbackEntries += model->callbacks[s]->nnzJ;
    if (callbackEntries == 0) return;
    // Every array is sized before the list changes: a failure leaves the list
    // as the last assembly left it.
    for (int32_t s = 0; s < model->numCallbacks; ++s) {
        // The last assembly freed this map, so it is made anew and filled below.
        CallbackStructure* cb = model->callbacks[s];
        if (cb->nnzJ > 0) resizeInt64Array(ctx, &cb->jacListPos, cb->nnzJ);
    }
    // Taken before the append, which raises the entry count. With 4 linear and 2 quadratic entries
    // in a list of 9 and 5 callback entries, the gap is 6: the old entries 6 to 8 move to 11 to
    // 13, and the callbacks fill 6 to 10. The min keeps the tail from going negative.
    const int64_t oldCount = model->jacEntryCount;
    const int64_t gap = std::min(model->linear->conCountAtAssembly + model->quadratic->jacEntryCount, oldCount);
    appendJacobianEntries(ctx, model, callbackEntries, kSourceCallback);
    const size_t tail = sz(oldCount - gap);
    const size_t to = sz(gap + callbackEntries);
    // The old and new ranges overlap when the tail is longer than the callback block, so memmove
    // is required. All five parallel arrays must move by the same amount.
    std::memmove(model->jacIndexCons + to, model->jacIndexCons + gap, tail * sizeof(int32_t));
    std::memmove(model->jacIndexVars + to, model->jacIndexVars + gap, tail * sizeof(int32_t));
    std::memmove(model->jacValues + to, model->jacValues + gap, tail * sizeof(double));
    std::memmove(model->jacPositions + to, model->jacPositions + gap, tail * sizeof(int64_t));
    std::memmove(model->jacSources + to, model->jacSources + gap, tail * sizeof(int32_t));
    int64_t at = gap;
    for (int32_t s = 0; s < model->numCallbacks; ++s) {
        CallbackStructure* cb = model->callbacks[s];
        for (int64_t k = 0; k < cb->nnzJ; ++k, ++at) {
            // Reads the structure of the last assembly, so this has to run before
            // buildMergedJacobian overwrites those arrays.
            const int64_t merged = jacAssembledPlace(cb, k);
            model->jacIndexCons[at] = ctx->jacIndexCons[merged];
            model->jacIndexVars[at] = ctx->jacIndexVars[merged];
            model->jacValues[at] = 0.0;
            // No valid position exists until the new merge; buildJacobianStructure then overwrites
            // the -1.
            model->jacPositions[at] = -1;
            model->jacSources[at] = kSourceCallback;
            cb->jacListPos[k] = at;
        }
    }
}

// Shrinks the parallel arrays of the Jacobian entry list to length entries.
void resizeJacobianList(TX_context* ctx, ModelInstance* model, int64_t length) {
    resizeIntArray(ctx, &model->jacIndexCons, sz(length));
    resizeIntArray(ctx, &model->jacIndexVars, sz(length));
    resizeDoubleArray(ctx, &model->jacValues, sz(length));
    resizeInt64Array(ctx, &model->jacPositions, length);
    resizeIntArray(ctx, &model->jacSources, sz(length));
    // This is the room in the arrays; the number of entries in use is jacEntryCount, which the
    // caller sets.
    model->jacLength = length;
}

// The merged Jacobian from the sorted list and each sorted entry's position.
void buildMergedJacobian(TX_context* ctx, const ModelInstance* model, const int64_t* merged, int64_t nnzJ) {
    const int32_t m = ctx->app_m;
    const int64_t count = model->jacEntryCount;
    resizeIntArray(ctx, &ctx->jacIndexCons, sz(nnzJ));
    resizeIntArray(ctx, &ctx->jacIndexVars, sz(nnzJ));
    resizeByteArray(ctx, &ctx->jacSources, sz(nnzJ));
    resizeIntArray(ctx, &ctx->conJacCounts, static_cast<size_t>(m));
    resizeInt64Array(ctx, &ctx->jacRowStarts, static_cast<int64_t>(m) + 1);
    // The loop below takes a maximum with what is stored, so old marks would survive without this.
    if (nnzJ > 0) std::memset(ctx->jacSources, 0, sz(nnzJ));
    // Duplicates write the same row and column again, which changes nothing. The source kept is
    // the largest kind, so a position fed by both a linear term and a callback is marked as a
    // callback's.
    for (int64_t q = 0; q < count; ++q) {
        const int64_t p = merged[q];
        ctx->jacIndexCons[p] = model->jacIndexCons[q];
        ctx->jacIndexVars[p] = model->jacIndexVars[q];
        ctx->jacSources[p] = std::max<uint8_t>(ctx->jacSources[p], static_cast<uint8_t>(model->jacSources[q]));
    }
    fillIntArray(ctx, m, 0, ctx->conJacCounts, 1);
    for (int64_t p = 0; p < nnzJ; ++p) ++ctx->conJacCounts[ctx->jacIndexCons[p]];
    ctx->jacRowStarts[0] = 0;
    // Running sums of the row counts: counts 2, 0, 3 give starts 0, 2, 2, 5. An empty row has
    // equal start and end.
    for (int32_t i = 0; i < m; ++i) ctx->jacRowStarts[i + 1] = ctx->jacRowStarts[i] + ctx->conJacCounts[i];
}

// ---- Hessian ----

void resizeHessianList(TX_context* ctx, ModelInstance* model, int64_t length) {
    resizeIntArray(ctx, &model->hessIndexVars1, sz(length));
    resizeIntArray(ctx, &model->hessIndexVars2, sz(length));
    resizeDoubleArray(ctx, &model->hessValues, sz(length));
    resizeInt64Array(ctx, &model->hessPositions, length);
    resizeIntArray(ctx, &model->hessOwners, sz(length));
    model->hessLength = length;
}

// Adds up consecutive quadratic terms with the same owner and pair (the list
// is ordered by owner, then row and column) and recounts the store's terms.
void mergeQuadraticTerms(ModelInstance* model) {
    // Works in place: kept never passes t, so no unread term is overwritten. Each term is compared
    // with the last kept one, so a run of three equal terms collapses into one; coefficients 2 and
    // 3 for the same owner and pair become a single 5.
    QuadraticStructure* quad = model->quadratic;
    int32_t* rows = model->hessIndexVars1;
    int32_t* cols = model->hessIndexVars2;
    double* coefs = model->hessValues;
    int64_t* positions = model->hessPositions;
    int32_t* owners = model->hessOwners;
    int64_t kept = 0;
    int64_t objective = 0;
    for (int64_t t = 0; t < quad->termCount; ++t) {
        if (kept > 0 && owners[t] == owners[kept - 1] && rows[t] == rows[kept - 1] && cols[t] == cols[kept - 1]) {
            coefs[kept - 1] += coefs[t];
            continue;
        }
        rows[kept] = rows[t];
        cols[kept] = cols[t];
        coefs[kept] = coefs[t];
        positions[kept] = positions[t];
        owners[kept] = owners[t];
        // A negative owner stands for the objective, any other for a constraint.
        if (owners[kept] < 0) ++objective;
        ++kept;
    }
    quad->termCount = kept;
    quad->objTermCount = objective;
    quad->conTermCount = kept - objective;
}

// ---- residual Jacobian ----

void resizeRsdJacobianList(TX_context* ctx, ModelInstance* model, int64_t length) {
    resizeIntArray(ctx, &model->rsdJacIndexRsds, sz(length));
    resizeIntArray(ctx, &model->rsdJacIndexVars, sz(length));
    resizeDoubleArray(ctx, &model->rsdJacValues, sz(length));
    resizeInt64Array(ctx, &model->rsdJacPositions, length);
    resizeIntArray(ctx, &model->rsdJacSources, sz(length));
    model->rsdJacLength = length;
}

}  // namespace

// Such a context already has assembled structures, so isFirstAssembly treats it as a later
// assembly even though solved is still 0.
bool keepsParentStructures(const TX_context* ctx) {
    return (ctx->roleMipSubsolve || ctx->roleIntvarTransform || ctx->roleMultistart) && ctx->modelAssembled;
}

// Chooses in buildJacobianStructure between adding the quadratic entries to the list and gathering
// the callbacks' entries back into it.
bool isFirstAssembly(const TX_context* ctx) { return ctx->solved == 0 && !keepsParentStructures(ctx); }

// Expects each callback's hessListPos to hold places in the unsorted list. On return it holds
// merged positions in the exact mode and sorted places otherwise, or is dropped if it is the
// identity. The model's list then holds quadratic terms only.
int buildHessianStructure(TX_context* ctx, ModelInstance* model) {
    QuadraticStructure* quad = model->quadratic;
    const int64_t count = model->hessEntryCount;
    const int32_t n = ctx->app_n;
    const int32_t m = ctx->app_m;
    // The ranges are built for an empty list too, because the objective gradient reads objRange
    // without checking a count.
    if (count == 0) {
        ctx->app_nnzH = 0;
        quadStructBuildTermRanges(ctx, quad);
        return 0;
    }
    // Owner m orders the callback entries after every quadratic term; a
    // structure registered before constraints were added carries an old m.
    for (int64_t e = 0; e < count; ++e)
        if (model->hessSources[e] == kSourceCallback) model->hessOwners[e] = m;

    std::vector<int64_t> places(sz(count));
    sortEntries(ctx, n, n, count, model->hessIndexVars1, model->hessIndexVars2, model->hessValues, places.data());
    for (int32_t s = 0; s < model->numCallbacks; ++s) {
        CallbackStructure* cb = model->callbacks[s];
        // First of two steps: list place to sorted place here, sorted place to merged position
        // below. An entry listed at 4 may sort to 1 and, sharing a pair with entry 0, end at 0.
        for (int64_t k = 0; k < cb->nnzH; ++k) cb->hessListPos[k] = places[static_cast<size_t>(cb->hessListPos[k])];
    }
    // The sort carries the values along but not the owners, so they are moved separately to stay
    // with their entries.
    moveToPlaces(model->hessOwners, places.data(), count);

    // Positions of the sorted entries: merged in the exact mode, else their
    // sorted places (no merged Hessian exists then).
    std::vector<int64_t> merged(sz(count));
    int64_t nnzH = 0;
    bool duplicates = false;
    if (ctx->effectiveHessopt == TX_HESSOPT_EXACT) {
        nnzH = mergeSorted(model->hessIndexVars1, model->hessIndexVars2, count, merged.data());
        // Without duplicates merged[q] equals q, and the second remapping can be skipped.
        duplicates = nnzH < count;
        resizeIntArray(ctx, &ctx->hessIndexRows, sz(nnzH));
        resizeIntArray(ctx, &ctx->hessIndexCols, sz(nnzH));
        for (int64_t q = 0; q < count; ++q) {
            ctx->hessIndexRows[merged[q]] = model->hessIndexVars1[q];
            ctx->hessIndexCols[merged[q]] = model->hessIndexVars2[q];
        }
        if (duplicates)
            for (int32_t s = 0; s < model->numCallbacks; ++s) {
                CallbackStructure* cb = model->callbacks[s];
                for (int64_t k = 0; k < cb->nnzH; ++k)
                    cb->hessListPos[k] = merged[static_cast<size_t>(cb->hessListPos[k])];
            }
    } else {
        for (int64_t q = 0; q < count; ++q) merged[q] = q;
        freePointer(&ctx->hessIndexRows);
        freePointer(&ctx->hessIndexCols);
    }
    // Stored before the reordering by owner below, so that each term takes its Hessian position
    // along.
    std::copy(merged.begin(), merged.end(), model->hessPositions);
    // The sources served only to renumber the callback owners above; the quadratic terms that stay
    // do not need them.
    freePointer(&model->hessSources);
    for (int32_t s = 0; s < model->numCallbacks; ++s) {
        CallbackStructure* cb = model->callbacks[s];
        dropIdentityPlaces(&cb->hessListPos, &cb->hessPosIdentity, cb->nnzH);
    }

    // Only the quadratic terms stay, ordered by owner (objective first); the
    // keys are owner + 1, the callbacks' m + 1 the last.
    if (quad->termCount > 0) {
        // With m = 3 the objective has key 0, the constraints 1 to 3 and the callbacks 4, so the
        // range is 5, which is m + 2.
        const std::vector<int64_t> order = [&] {
            std::vector<int32_t> keys(model->hessOwners, model->hessOwners + count);
            for (int32_t& k : keys) ++k;
            return orderByKey(keys.data(), count, m + 2);
        }();
        takeInOrder(model->hessIndexVars1, order.data(), count);
        takeInOrder(model->hessIndexVars2, order.data(), count);
        takeInOrder(model->hessValues, order.data(), count);
        takeInOrder(model->hessPositions, order.data(), count);
        takeInOrder(model->hessOwners, order.data(), count);
        // Merging has to wait for the owner order: the same pair under two constraints shares a
        // Hessian position but must stay two terms, since each has its own owner.
        if (duplicates) mergeQuadraticTerms(model);
    }
    // Callback entries were ordered last, so lowering the count drops them without moving
    // anything.
    model->hessEntryCount = quad->termCount;
    resizeHessianList(ctx, model, std::max<int64_t>(quad->termCount, 1));
    // The ranges are list places, so they are built only after the reordering and merging are
    // done.
    quadStructBuildTermRanges(ctx, quad);

    // Outside the exact mode nnzH is still 0, so no values are kept.
    resizeDoubleArray(ctx, &ctx->hessValues, sz(nnzH));
    fillDoubleArrayN(ctx, nnzH, 0.0, ctx->hessValues, 1);
    ctx->app_nnzH = nnzH;
    return 0;
}

// With updatePositions zero the callbacks' jacAssembledPos maps and identity flags are left as
// they were, while the merged structure and the list are rebuilt all the same.
int buildJacobianStructure(TX_context* ctx, ModelInstance* model, int updatePositions) {
    const int32_t m = ctx->app_m;
    if (m == 0) {
        ctx->app_nnzJ = 0;
        return 0;
    }
    LinearStructure* linear = model->linear;
    QuadraticStructure* quad = model->quadratic;
    // A structure without a map gets one back before anything moves; the
    // flag keeps its places readable until the new ones are written.
    if (updatePositions)
        for (int32_t s = 0; s < model->numCallbacks; ++s) {
            CallbackStructure* cb = model->callbacks[s];
            if (cb->jacPosIdentity && cb->nnzJ > 0) resizeInt64Array(ctx, &cb->jacAssembledPos, cb->nnzJ);
        }
    if (isFirstAssembly(ctx)) {
        // Runs on the first assembly only; later the quadratic entries are still in the list,
        // because the cut at the end keeps them.
        quadStructAddJacEntries(quad);
    } else {
        gatherCallbackJacEntries(ctx, model);
        linearStructApplyChanges(ctx, linear, quad->jacEntryCount);
    }

    // Read after both branches, since either can change the number of entries.
    const int64_t count = model->jacEntryCount;
    std::vector<int64_t> places(sz(count));
    sortEntries(ctx, m, ctx->app_n, count, model->jacIndexCons, model->jacIndexVars, model->jacValues, places.data());
    if (updatePositions)
        for (int32_t s = 0; s < model->numCallbacks; ++s) {
            CallbackStructure* cb = model->callbacks[s];
            // jacListPos is read, not changed: it holds list places from the registration on a
            // first assembly and from the gather on a later one.
            for (int64_t k = 0; k < cb->nnzJ; ++k)
                cb->jacAssembledPos[k] = places[static_cast<size_t>(cb->jacListPos[k])];
            // The map now holds real places, so the flag must go; it is set again below if they
            // turn out to be the identity.
            cb->jacPosIdentity = 0;
        }
    moveToPlaces(model->jacSources, places.data(), count);

    std::vector<int64_t> merged(sz(count));
    const int64_t nnzJ = mergeSorted(model->jacIndexCons, model->jacIndexVars, count, merged.data());
    // With no duplicates the sorted places already are the merged positions.
    if (updatePositions && nnzJ < count)
        for (int32_t s = 0; s < model->numCallbacks; ++s) {
            CallbackStructure* cb = model->callbacks[s];
            for (int64_t k = 0; k < cb->nnzJ; ++k)
                cb->jacAssembledPos[k] = merged[static_cast<size_t>(cb->jacAssembledPos[k])];
        }
    buildMergedJacobian(ctx, model, merged.data(), nnzJ);
    // Copied before the list is regrouped by source, so that the positions travel with their
    // entries.
    std::copy(merged.begin(), merged.end(), model->jacPositions);

    // The list keeps the linear terms, then the quadratic entries, each group
    // in (constraint, variable) order with its merged position; the stores
    // address these sections directly.
    const std::vector<int64_t> order = orderByKey(model->jacSources, count, 4);
    takeInOrder(model->jacIndexCons, order.data(), count);
    takeInOrder(model->jacIndexVars, order.data(), count);
    takeInOrder(model->jacValues, order.data(), count);
    takeInOrder(model->jacPositions, order.data(), count);
    takeInOrder(model->jacSources, order.data(), count);
    // Callback entries carry the largest source key and sit at the end, so the first one marks the
    // length to keep.
    int64_t kept = 0;
    while (kept < count && model->jacSources[kept] != kSourceCallback) ++kept;
    model->jacEntryCount = kept;
    resizeJacobianList(ctx, model, kept + 1);
    // The list no longer holds the callbacks' entries; the next assembly
    // gathers them from their merged places.
    for (int32_t s = 0; s < model->numCallbacks; ++s) {
        CallbackStructure* cb = model->callbacks[s];
        freePointer(&cb->jacListPos);
        if (updatePositions) dropIdentityPlaces(&cb->jacAssembledPos, &cb->jacPosIdentity, cb->nnzJ);
    }

    resizeDoubleArray(ctx, &ctx->jacValues, sz(nnzJ));
    fillDoubleArrayN(ctx, nnzJ, 0.0, ctx->jacValues, 1);
    ctx->app_nnzJ = nnzJ;
    // Both stores index into the regrouped list, so their row starts come last.
    quadStructBuildRowStarts(ctx, quad);
    linearStructBuildRowStarts(ctx, linear);
    return 0;
}

// Built once: later calls return at the flag and keep the positions. Without residuals the flag
// stays unset, so residuals added later still get their structure.
int buildRsdJacobianStructure(TX_context* ctx, ModelInstance* model) {
    if (model->rsdJacAssembled) return 0;
    const int32_t nR = ctx->app_nR;
    if (nR == 0) {
        ctx->rsdJacCount = 0;
        return 0;
    }
    const int64_t count = model->rsdJacEntryCount;
    std::vector<int64_t> places(sz(count));
    sortEntries(ctx, nR, ctx->app_n, count, model->rsdJacIndexRsds, model->rsdJacIndexVars, model->rsdJacValues,
                places.data());
    // Unlike the Jacobian there is no second map: rsdJacListPos itself goes from list place to
    // sorted place and then, below, to merged position.
    for (int32_t s = 0; s < model->numCallbacks; ++s) {
        CallbackStructure* cb = model->callbacks[s];
        for (int64_t k = 0; k < cb->nnzRsdJ; ++k)
            cb->rsdJacListPos[k] = places[static_cast<size_t>(cb->rsdJacListPos[k])];
    }
    moveToPlaces(model->rsdJacSources, places.data(), count);

    std::vector<int64_t> merged(sz(count));
    const int64_t nnz = mergeSorted(model->rsdJacIndexRsds, model->rsdJacIndexVars, count, merged.data());
    for (int32_t s = 0; s < model->numCallbacks; ++s) {
        CallbackStructure* cb = model->callbacks[s];
        for (int64_t k = 0; k < cb->nnzRsdJ; ++k)
            cb->rsdJacListPos[k] = merged[static_cast<size_t>(cb->rsdJacListPos[k])];
    }
    resizeInt64Array(ctx, &ctx->rsdJacIndexRsds, nnz);
    resizeInt64Array(ctx, &ctx->rsdJacIndexVars, nnz);
    for (int64_t q = 0; q < count; ++q) {
        ctx->rsdJacIndexRsds[merged[q]] = model->rsdJacIndexRsds[q];
        ctx->rsdJacIndexVars[merged[q]] = model->rsdJacIndexVars[q];
    }
    std::copy(merged.begin(), merged.end(), model->rsdJacPositions);

    // Only the linear terms stay; the store addresses them from now on.
    const std::vector<int64_t> order = orderByKey(model->rsdJacSources, count, 4);
    takeInOrder(model->rsdJacIndexRsds, order.data(), count);
    takeInOrder(model->rsdJacIndexVars, order.data(), count);
    takeInOrder(model->rsdJacValues, order.data(), count);
    takeInOrder(model->rsdJacPositions, order.data(), count);
    takeInOrder(model->rsdJacSources, order.data(), count);
    // Stops at the first entry that is not linear, which relies on the linear source having the
    // smallest key present.
    int64_t kept = 0;
    while (kept < count && model->rsdJacSources[kept] == kSourceLinear) ++kept;
    model->rsdJacEntryCount = kept;
    resizeRsdJacobianList(ctx, model, std::max<int64_t>(kept, 1));
    linearStructBindRsdSection(model->linear);

    resizeDoubleArray(ctx, &ctx->rsdJacValues, sz(nnz));
    fillDoubleArrayN(ctx, nnz, 1.0, ctx->rsdJacValues, 1);
    ctx->rsdJacCount = nnz;
    model->rsdJacAssembled = 1;
    return 0;
}

// The gradient is dense, one value and one source mark per variable. Later loops overwrite earlier
// marks, so their order sets the precedence: linear, quadratic, callback. A variable with a linear
// term and a callback ends as a callback's, while objGrad still holds its linear coefficient.
int buildObjGradStructure(TX_context* ctx, ModelInstance* model) {
    const int32_t n = ctx->app_n;
    resizeByteArray(ctx, &model->objGradSources, static_cast<size_t>(n));
    std::memset(model->objGradSources, 0, static_cast<size_t>(n));
    resizeDoubleArray(ctx, &ctx->objGrad, static_cast<size_t>(n));
    fillDoubleArray(ctx, n, 0.0, ctx->objGrad, 1);

    LinearStructure* linear = model->linear;
    // Deletions go first, as the loop below runs over whatever terms are left.
    linearStructApplyObjDeletions(ctx, linear);
    uint8_t* sources = model->objGradSources;
    for (int64_t k = 0; k < linear->objTermCount; ++k) {
        sources[linear->objVars[k]] = kSourceLinear;
        // Added, not assigned: terms of 2 and 3 on the same variable give 5.
        ctx->objGrad[linear->objVars[k]] += linear->objCoefs[k];
    }
    const QuadraticStructure* quad = model->quadratic;
    for (int64_t t = quad->objRange[0]; t < quad->objRange[1]; ++t) {
        sources[model->hessIndexVars1[t]] = kSourceQuadratic;
        sources[model->hessIndexVars2[t]] = kSourceQuadratic;
    }
    for (int32_t s = 0; s < model->numCallbacks; ++s) {
        const CallbackStructure* cb = model->callbacks[s];
        for (int64_t k = 0; k < cb->nV; ++k) sources[cb->objGradIndexVars[k]] = kSourceCallback;
    }
    int64_t nonZero = 0;
    // Counts variables, not terms: one with both a linear and a quadratic term counts once.
    for (int32_t j = 0; j < n; ++j) nonZero += sources[j] != 0 ? 1 : 0;
    model->objGradCount = nonZero;
    if (ctx->objectiveType == 1 && linear->objTermCount == 0 && !ctx->roleActiveSetQp) ctx->objectiveType = -1;
    return 0;
}

// Looks only at constraints of type -1 and tests their constant against the bounds. The first
// violation ends the scan, with earlier constraints already changed to type 1.
int dropConstantCons(TX_context* ctx) {
    // The smaller tolerance applies, so both have to be met.
    const double tol = std::min(ctx->options.feastol, ctx->options.feastol_abs);
    int32_t count = 0;
    for (int32_t i = 0; i < ctx->app_m; ++i) {
        if (ctx->conType[i] != -1) continue;
        const double lo = ctx->app_cLoBnds[i];
        const double up = ctx->app_cUpBnds[i];
        const double constant = ctx->conConstants[i];
        // Bounds at or beyond DBL_MAX count as infinite and are not tested. With a lower bound of
        // 1 and a tolerance of 1e-6, a constant of 0.9999999 passes and 0.99 does not.
        const bool belowLower = lo > -DBL_MAX && lo - tol > constant;
        const bool aboveUpper = up < DBL_MAX && constant > up + tol;
        if (belowLower || aboveUpper) {
            const char* name = ctx->conNames ? ctx->conNames[i] : nullptr;
            if (name)
                printMessage(ctx, "ERROR: Constraint %s is constant and\n", name);
            else
                printMessage(ctx, "ERROR: Constraint c[%d] is constant and\n", i);
            if (belowLower)
                printMessage(ctx, "       violates the constraint lower bound = %24.14e\n", lo);
            else
                printMessage(ctx, "       violates the constraint upper bound = %24.14e\n", up);
            // The outcome is recorded in the context as well as returned.
            ctx->work.returnCode = TX_RC_INFEAS_CON_BOUNDS;
            ctx->work.statusWord = kStatusFinished;
            return TX_RC_INFEAS_CON_BOUNDS;
        }
        // The new type keeps a later call from counting and reporting this constraint again.
        ctx->conType[i] = 1;
        ++count;
    }
    if (count == 1)
        printMessage(ctx, "WARNING: %d constraint is constant or undefined and will be ignored.\n", count);
    else if (count > 1)
        printMessage(ctx, "WARNING: %d constraints are constant or undefined and will be ignored.\n", count);
    return 0;
}

// Belongs after the changes have been assembled, since it discards them. The present entry count
// becomes the mark of the last assembly.
int clearPendingModelChanges(TX_context*, ModelInstance* model) {
    linearStructClearPending(model->linear);
    model->jacCountAtAssembly = model->jacEntryCount;
    clearPendingConstants(model);
    return 0;
}

// Frees the context's merged arrays, not the model's entry lists, some of which have the same
// names.
void freeSolveCallArrays(TX_context* ctx) {
    for (int32_t** slot : {&ctx->jacIndexCons, &ctx->jacIndexVars, &ctx->conJacCounts, &ctx->hessIndexRows,
                           &ctx->hessIndexCols, &ctx->conBoundKinds, &ctx->varBoundKinds, &ctx->conStatus,
                           &ctx->varStatus, &ctx->fdWorkFlags})
        freePointer(slot);
    for (double** slot : {&ctx->jacValues, &ctx->hessValues, &ctx->rsdJacValues, &ctx->fdWorkValues,
                          &ctx->fcgaObjGrad, &ctx->fcgaJacValues, &ctx->mipIncumbentX})
        freePointer(slot);
    for (int64_t** slot : {&ctx->jacRowStarts, &ctx->rsdJacIndexRsds, &ctx->rsdJacIndexVars}) freePointer(slot);
    freePointer(&ctx->jacSources);
    // cJSON_Delete accepts null but cannot clear the caller's pointer, hence the assignment after
    // it.
    cJSON_Delete(ctx->debugOptions);
    ctx->debugOptions = nullptr;
}

// A model instance answers from what its callbacks registered; without one the gradopt option
// decides and numL2norms keeps its initial 0.
ModelGradientFacts modelGradientFacts(const TX_context* ctx) {
    ModelGradientFacts facts{};
    if (const ModelInstance* model = ctx->modelInstance) {
        facts.numL2norms = model->numL2norms;
        // Tests a single bit, so a mixed value such as 3 also counts as central.
        facts.centralDiffs = (model->fdKinds & 2) != 0;
        facts.findiffOnly = model->fdKinds != 0 && !model->userDerivatives;
    } else {
        const int gradopt = ctx->options.gradopt;
        facts.centralDiffs = gradopt == TX_GRADOPT_CENTRAL;
        facts.findiffOnly = gradopt == TX_GRADOPT_FORWARD || gradopt == TX_GRADOPT_CENTRAL;
    }
    return facts;
}
