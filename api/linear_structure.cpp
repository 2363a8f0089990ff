/*
 * Evaluates the linear terms of a model and, at an assembly, works pending additions and deletions
 * into them. Objective terms come from the store's own arrays, while constraint and residual terms
 * are read through a view over the model instance's entry lists. Deletions must be applied before
 * the row starts are built, since those count the surviving conTermCount entries. Pending state is
 * cleared last, because the apply steps still need the deletion lists and the counts of the
 * previous assembly.
 */
#include "api/linear_structure.h"

#include <cstdlib>
#include <vector>

#include "api/model_instance.h"
#include "core/memory.h"
#include "core/sort.h"

namespace {

void resizeInt64Array(TX_context* ctx, int64_t** slot, size_t count) {
    resizeByteArray(ctx, slot, checkedSizeProduct(ctx, count, sizeof(int64_t)));
}

}  // namespace

// The count is the section bound at the last assembly, not conTermCount, so terms appended since
// then stay out of the evaluations. The pointers are fetched anew on each call because growth can
// move the lists.
LinearTermView linearConTerms(const LinearStructure* store) {
    const ModelInstance* model = store->modelInstance;
    return {store->conSectionCount, model->jacValues, model->jacIndexCons, model->jacIndexVars, model->jacPositions};
}

LinearTermView linearRsdTerms(const LinearStructure* store) {
    const ModelInstance* model = store->modelInstance;
    return {store->rsdSectionCount, model->rsdJacValues, model->rsdJacIndexRsds, model->rsdJacIndexVars,
            model->rsdJacPositions};
}

LinearStructure* newLinearStructure(TX_context* ctx, ModelInstance* model) {
    if (memoryInjectedFailure()) return nullptr;
    // Zero-filled memory gives zero counts and null arrays, so a fresh store contributes nothing
    // to an evaluation and can be freed at once.
    auto* store = static_cast<LinearStructure*>(std::calloc(1, sizeof(LinearStructure)));
    if (store) {
        store->owner = ctx;
        store->modelInstance = model;
    }
    return store;
}

void freeLinearStructure(LinearStructure* store) {
    if (!store) return;
    freePointer(&store->objCoefs);
    freePointer(&store->objVars);
    freePointer(&store->objDelVars);
    freePointer(&store->conRowStarts);
    freePointer(&store->conHasLinear);
    freePointer(&store->conDelCons);
    freePointer(&store->conDelVars);
    std::free(store);
}

void copyLinearStructure(TX_context* ctx, const LinearStructure* source, LinearStructure* target) {
    target->objTermCount = source->objTermCount;
    target->hasObjTerms = source->hasObjTerms;
    target->objCountAtAssembly = source->objCountAtAssembly;
    target->conTermCount = source->conTermCount;
    target->conCountAtAssembly = source->conCountAtAssembly;
    target->conSectionCount = source->conSectionCount;
    target->rsdTermCount = source->rsdTermCount;
    target->rsdSectionCount = source->rsdSectionCount;
    // A negative count becomes 0 before the cast, which would otherwise turn it into a huge size.
    const auto count = [](int64_t n) { return n > 0 ? static_cast<size_t>(n) : 0; };
    duplicateTrackedArray(ctx, &target->objCoefs, source->objCoefs, count(source->objTermCount));
    duplicateTrackedArray(ctx, &target->objVars, source->objVars, count(source->objTermCount));
    duplicateTrackedArray(ctx, &target->conHasLinear, source->conHasLinear, count(ctx->app_m));
    duplicateTrackedArray(ctx, &target->conRowStarts, source->conRowStarts, count(source->conRowStartsLength));
    // The length follows the pointer, so the target never claims row starts it does not hold.
    target->conRowStartsLength = target->conRowStarts ? source->conRowStartsLength : 0;
}

void linearStructGrowCons(TX_context* ctx, LinearStructure* store, int32_t added) {
    const size_t oldM = static_cast<size_t>(ctx->app_m);
    const size_t newM = oldM + static_cast<size_t>(added);
    resizeIntArray(ctx, &store->conHasLinear, newM);
    // Only the new tail is cleared: with app_m 3 and added 2, flags 3 and 4 become 0 and flags 0
    // to 2 keep their values.
    for (size_t i = oldM; i < newM; ++i) store->conHasLinear[i] = 0;
}

// ---- evaluations ----

void linearStructEvalFC(const LinearStructure* store, const double* x, double* obj, double* c) {
    // Without objective terms obj is neither read nor written.
    if (store->objTermCount > 0) {
        double value = *obj;
        for (int64_t k = 0; k < store->objTermCount; ++k) value += store->objCoefs[k] * x[store->objVars[k]];
        *obj = value;
    }
    const LinearTermView t = linearConTerms(store);
    for (int64_t i = 0; i < t.count; ++i) c[t.items[i]] += x[t.vars[i]] * t.coefs[i];
}

void linearStructEvalGA(const LinearStructure* store, const double*, double* objGrad, double* jacValues) {
    for (int64_t k = 0; k < store->objTermCount; ++k) objGrad[store->objVars[k]] += store->objCoefs[k];
    const LinearTermView t = linearConTerms(store);
    // Duplicates of a pair share a merged position and so sum up: coefficients 2 and 3 at position
    // 7 add 5 to jacValues[7].
    for (int64_t i = 0; i < t.count; ++i) jacValues[t.positions[i]] += t.coefs[i];
}

void linearStructEvalRsd(const LinearStructure* store, const double* x, double* r) {
    const LinearTermView t = linearRsdTerms(store);
    for (int64_t i = 0; i < t.count; ++i) r[t.items[i]] += x[t.vars[i]] * t.coefs[i];
}

void linearStructEvalRsdJac(const LinearStructure* store, const double*, double* rsdJacValues) {
    const LinearTermView t = linearRsdTerms(store);
    for (int64_t i = 0; i < t.count; ++i) rsdJacValues[t.positions[i]] += t.coefs[i];
}

// ---- changes applied at an assembly ----

void linearStructApplyChanges(TX_context* ctx, LinearStructure* store, int64_t quadEntries) {
    ModelInstance* model = store->modelInstance;
    const int64_t linearEnd = store->conCountAtAssembly;
    int64_t callbackEntries = 0;
    for (int32_t s = 0; s < model->numCallbacks; ++s) callbackEntries += model->callbacks[s]->nnzJ;
    // With 5 linear, 2 quadratic and 3 callback entries the appended terms start at index 10.
    const int64_t appendedStart = linearEnd + quadEntries + callbackEntries;
    const int64_t end = model->jacEntryCount;

    // Without deletions nothing moves, so the older entries and the callback positions stay valid
    // and only the appended entries need their source.
    if (store->conDelCount == 0) {
        for (int64_t e = appendedStart; e < end; ++e) model->jacSources[e] = kSourceLinear;
        return;
    }

    // Pending pairs in (constraint, variable) order for one merge walk over
    // the sorted linear section. A pair is not consumed by a match, so every
    // duplicate of a deleted pair goes.
    std::vector<int64_t> places(static_cast<size_t>(store->conDelCount));
    sortSparseTriplets(ctx, ctx->app_m, ctx->app_n, &store->conDelCount, store->conDelCons, store->conDelVars,
                       nullptr, places.data());

    int32_t* cons = model->jacIndexCons;
    int32_t* vars = model->jacIndexVars;
    double* values = model->jacValues;
    int64_t* positions = model->jacPositions;
    int32_t* sources = model->jacSources;
    int32_t* hasLinear = store->conHasLinear;
    // The flags are rebuilt from the entries that survive, which is how a constraint that lost its
    // last linear term is found below.
    for (int32_t i = 0; i < ctx->app_m; ++i) hasLinear[i] = 0;

    // Entries close up in one pass: `deleted` is how far each kept entry moves.
    int64_t deleted = 0;
    const auto moveDown = [&](int64_t e, int32_t source) {
        // The target never lies above e, so a forward pass overwrites only entries already
        // handled.
        const int64_t to = e - deleted;
        cons[to] = cons[e];
        vars[to] = vars[e];
        values[to] = values[e];
        positions[to] = positions[e];
        sources[to] = source;
        return to;
    };
    int64_t p = 0;
    for (int64_t e = 0; e < linearEnd; ++e) {
        const int32_t con = cons[e];
        const int32_t var = vars[e];
        // Pending pairs that sort before this entry can match nothing later either, so they are
        // passed for good. A pair without any matching term is simply skipped here.
        while (p < store->conDelCount &&
               (store->conDelCons[p] < con || (store->conDelCons[p] == con && store->conDelVars[p] < var)))
            ++p;
        // For entries (0,1), (0,1), (0,3) and the pending pair (0,1), deleted reaches 2 and (0,3)
        // moves from index 2 to 0.
        if (p < store->conDelCount && store->conDelCons[p] == con && store->conDelVars[p] == var) {
            ++deleted;
            continue;
        }
        hasLinear[cons[moveDown(e, kSourceLinear)]] = 1;
    }
    int64_t e = linearEnd;
    for (; e < linearEnd + quadEntries; ++e) moveDown(e, kSourceQuadratic);
    for (int32_t s = 0; s < model->numCallbacks; ++s) {
        CallbackStructure* cb = model->callbacks[s];
        for (int64_t k = 0; k < cb->nnzJ; ++k, ++e) {
            const int64_t to = moveDown(e, kSourceCallback);
            // The position recorded is the one after the move, as the structure would otherwise
            // point at another entry.
            if (cb->jacListPos) cb->jacListPos[k] = to;
        }
    }
    // Appended terms are not compared with the pending pairs. A change relies on this: the old
    // term goes and its replacement stays.
    for (; e < end; ++e) hasLinear[cons[moveDown(e, kSourceLinear)]] = 1;

    store->conTermCount -= deleted;
    model->jacEntryCount -= deleted;
    for (int32_t i = 0; i < ctx->app_m; ++i)
        if (ctx->conType[i] == 1 && !hasLinear[i]) ctx->conType[i] = -1;
}

void linearStructApplyObjDeletions(TX_context* ctx, LinearStructure* store) {
    if (store->objDelCount > 0) {
        // One flag per variable makes a repeated deletion of the same variable harmless.
        std::vector<char> gone(static_cast<size_t>(ctx->app_n), 0);
        for (int64_t k = 0; k < store->objDelCount; ++k) gone[static_cast<size_t>(store->objDelVars[k])] = 1;
        int64_t kept = 0;
        for (int64_t k = 0; k < store->objTermCount; ++k) {
            // Terms added since the assembly are exempt. With variables 4, 2, 4,
            // objCountAtAssembly 2 and variable 4 deleted, the 2 and the second 4 remain.
            if (k < store->objCountAtAssembly && gone[static_cast<size_t>(store->objVars[k])]) continue;
            store->objVars[kept] = store->objVars[k];
            store->objCoefs[kept] = store->objCoefs[k];
            ++kept;
        }
        store->objTermCount = kept;
    }
    store->hasObjTerms = store->objTermCount > 0 ? 1 : 0;
}

void linearStructBuildRowStarts(TX_context* ctx, LinearStructure* store) {
    const int32_t m = ctx->app_m;
    const size_t length = static_cast<size_t>(m) + 1;
    resizeInt64Array(ctx, &store->conRowStarts, length);
    store->conRowStartsLength = static_cast<int64_t>(length);
    int64_t* starts = store->conRowStarts;
    for (size_t i = 0; i < length; ++i) starts[i] = 0;
    const int32_t* cons = store->modelInstance->jacIndexCons;
    // Each term is counted one slot above its constraint, so the running sum below yields starts.
    // Constraints 0, 0, 2 with m = 3 give counts 0, 2, 0, 1 and starts 0, 2, 2, 3; the empty row 1
    // begins and ends at 2.
    for (int64_t e = 0; e < store->conTermCount; ++e) ++starts[cons[e] + 1];
    for (int32_t i = 0; i < m; ++i) starts[i + 1] += starts[i];
    store->conSectionCount = store->conTermCount;
}

void linearStructBindRsdSection(LinearStructure* store) { store->rsdSectionCount = store->rsdTermCount; }

void linearStructClearPending(LinearStructure* store) {
    // These counts are the baseline for later deletions, which touch only terms below them.
    store->objCountAtAssembly = store->objTermCount;
    store->conCountAtAssembly = store->conTermCount;
    store->objDelCount = 0;
    store->conDelCount = 0;
    freePointer(&store->objDelVars);
    freePointer(&store->conDelCons);
    freePointer(&store->conDelVars);
}
