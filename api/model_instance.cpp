/*
 * Creates, releases and deep-copies the model record that hangs off a context, and grows the entry
 * lists that later assemblies merge. Records come zero-filled from calloc and report failure as
 * NULL, while the arrays inside them go through the tracked helpers, which abandon the call on
 * failure. Because of that, counts are raised only once the storage they describe exists, so a
 * half-built or half-copied model can still be handed to freeModelInstance. The three append
 * functions share one routine that works on pointers to a list's counters and arrays.
 */
#include "api/model_instance.h"

#include <cstdio>
#include <cstdlib>

#include "api/l2norm_structure.h"
#include "api/linear_structure.h"
#include "api/quadratic_structure.h"

namespace {

// Plain calloc rather than the tracked helpers, so running out of memory comes back as NULL and
// the caller decides what to do. The zero fill is what lets the release functions run on a record
// whose arrays were never allocated.
template <class T>
T* allocZeroed() {
    if (memoryInjectedFailure()) return nullptr;
    return static_cast<T*>(std::calloc(1, sizeof(T)));
}

// Maps a list length to an element count of at least 1: 0 gives 1, 7 gives 7. A source array that
// is not NULL must therefore hold at least one element even when its list length is 0.
size_t atLeastOne(int64_t length) { return length > 1 ? static_cast<size_t>(length) : 1; }

}  // namespace

// Builds the record, then the linear store, then the quadratic one, stopping at the first failure.
// All three failures meet in one branch that prints the message and returns NULL, but the partial
// record stays reachable through ctx->modelInstance.
ModelInstance* newModelInstance(TX_context* ctx, TX_puts* printRoutine, void* printUserParams) {
    auto* model = allocZeroed<ModelInstance>();
    // Stored before the stores are created, so that a failure further down does not lose the
    // record. If the allocation itself failed, this sets the context's pointer to NULL.
    ctx->modelInstance = model;
    if (model) {
        model->owner = ctx;
        model->auxCounter1 = 1;
        model->linear = newLinearStructure(ctx, model);
        if (model->linear) model->quadratic = newQuadStructure(ctx, model);
    }
    if (!model || !model->linear || !model->quadratic) {
        static const char kMessage[] = "ERROR: Out of memory -- cannot create Tarvex model instance.\n";
        if (printRoutine) {
            printRoutine(kMessage, printUserParams);
        } else {
            std::fputs(kMessage, stdout);
            std::fflush(stdout);
        }
        return nullptr;
    }
    return model;
}

// Releases the stores, then the records held in the pointer arrays, then the plain arrays, and the
// record itself last. It works on a partly built model too, but does not reset the owner's pointer
// to it.
void freeModelInstance(ModelInstance* model) {
    if (!model) return;
    // Either store can be NULL here when creation stopped halfway.
    freeLinearStructure(model->linear);
    freeQuadStructure(model->quadratic);
    // The records go before the array that points to them. Testing the array as well as the count
    // covers a model whose array was never allocated.
    for (int32_t i = 0; model->l2norms && i < model->numL2norms; ++i) freeL2normStructure(model->l2norms[i]);
    freePointer(&model->l2norms);
    for (int32_t i = 0; model->callbacks && i < model->numCallbacks; ++i) freeCallbackStructure(model->callbacks[i]);
    freePointer(&model->callbacks);
    freePointer(&model->pendingConConstants);
    freePointer(&model->conConstantDeleteMarks);
    freePointer(&model->objGradSources);
    freePointer(&model->jacIndexCons);
    freePointer(&model->jacIndexVars);
    freePointer(&model->jacValues);
    freePointer(&model->jacPositions);
    freePointer(&model->jacSources);
    freePointer(&model->jacValues2);
    freePointer(&model->jacWork);
    freePointer(&model->rsdJacIndexRsds);
    freePointer(&model->rsdJacIndexVars);
    freePointer(&model->rsdJacValues);
    freePointer(&model->rsdJacPositions);
    freePointer(&model->rsdJacSources);
    freePointer(&model->rsdJacValues2);
    freePointer(&model->rsdJacWork);
    freePointer(&model->hessIndexVars1);
    freePointer(&model->hessIndexVars2);
    freePointer(&model->hessValues);
    freePointer(&model->hessPositions);
    freePointer(&model->hessSources);
    freePointer(&model->hessOwners);
    freePointer(&model->hessValues2);
    freePointer(&model->hessWork);
    std::free(model);
}

// Copies scalars first, then the entry lists, the stores, and finally the norm and callback
// records one by one. The target must be freshly created: its counts start at 0 and its arrays at
// NULL, and the steps below rely on both.
int copyModelInstance(TX_context* ctx, const ModelInstance* source, ModelInstance* target) {
    target->varsAdded = source->varsAdded;
    target->consAdded = source->consAdded;
    target->objAdded = source->objAdded;
    target->rsdsAdded = source->rsdsAdded;
    target->numVars = source->numVars;
    target->numCons = source->numCons;
    target->auxCounter1 = source->auxCounter1;
    target->numRsds = source->numRsds;
    // The structure counts grow below as their records are created.
    target->auxCounter2 = source->auxCounter2;
    target->auxCounter3 = source->auxCounter3;
    target->linConTermsAdded = source->linConTermsAdded;
    target->linObjTermsAdded = source->linObjTermsAdded;
    target->quadConTermsAdded = source->quadConTermsAdded;
    target->quadObjTermsAdded = source->quadObjTermsAdded;
    target->objConstant = source->objConstant;
    target->pendingObjConstant = source->pendingObjConstant;
    target->dropObjConstant = source->dropObjConstant;

    target->objGradCount = source->objGradCount;
    // Sized by the variable count of ctx, not by a length kept in the model, which is why ctx has
    // to be the source's context.
    duplicateTrackedArray(ctx, &target->objGradSources, source->objGradSources, static_cast<size_t>(ctx->app_n));
    target->jacCountAtAssembly = source->jacCountAtAssembly;
    target->fdKinds = source->fdKinds;
    target->userDerivatives = source->userDerivatives;
    target->rsdJacAssembled = source->rsdJacAssembled;
    const size_t jac = atLeastOne(source->jacLength);
    duplicateTrackedArray(ctx, &target->jacIndexCons, source->jacIndexCons, jac);
    duplicateTrackedArray(ctx, &target->jacIndexVars, source->jacIndexVars, jac);
    duplicateTrackedArray(ctx, &target->jacValues, source->jacValues, jac);
    duplicateTrackedArray(ctx, &target->jacPositions, source->jacPositions, jac);
    duplicateTrackedArray(ctx, &target->jacSources, source->jacSources, jac);
    duplicateTrackedArray(ctx, &target->jacValues2, source->jacValues2, jac);
    // Length and count follow the arrays, so a copy abandoned during the duplications above leaves
    // a target whose list still reads as empty.
    target->jacLength = source->jacLength;
    target->jacEntryCount = source->jacEntryCount;
    // Residual terms exist before a solve marks the model as least squares.
    if (ctx->isLeastSquares || source->rsdJacEntryCount > 0) {
        // When this branch is skipped, the target's residual list keeps its zero counts and NULL
        // arrays.
        const size_t rsdJac = atLeastOne(source->rsdJacLength);
        duplicateTrackedArray(ctx, &target->rsdJacIndexRsds, source->rsdJacIndexRsds, rsdJac);
        duplicateTrackedArray(ctx, &target->rsdJacIndexVars, source->rsdJacIndexVars, rsdJac);
        duplicateTrackedArray(ctx, &target->rsdJacValues, source->rsdJacValues, rsdJac);
        duplicateTrackedArray(ctx, &target->rsdJacPositions, source->rsdJacPositions, rsdJac);
        duplicateTrackedArray(ctx, &target->rsdJacSources, source->rsdJacSources, rsdJac);
        duplicateTrackedArray(ctx, &target->rsdJacValues2, source->rsdJacValues2, rsdJac);
        target->rsdJacLength = source->rsdJacLength;
        target->rsdJacEntryCount = source->rsdJacEntryCount;
    }
    target->hessNnz = source->hessNnz;
    const size_t hess = atLeastOne(source->hessLength);
    duplicateTrackedArray(ctx, &target->hessIndexVars1, source->hessIndexVars1, hess);
    duplicateTrackedArray(ctx, &target->hessIndexVars2, source->hessIndexVars2, hess);
    duplicateTrackedArray(ctx, &target->hessValues, source->hessValues, hess);
    duplicateTrackedArray(ctx, &target->hessPositions, source->hessPositions, hess);
    duplicateTrackedArray(ctx, &target->hessSources, source->hessSources, hess);
    duplicateTrackedArray(ctx, &target->hessOwners, source->hessOwners, hess);
    duplicateTrackedArray(ctx, &target->hessValues2, source->hessValues2, hess);
    target->hessLength = source->hessLength;
    target->hessEntryCount = source->hessEntryCount;

    // The stores address list entries by place. The lists above were duplicated entry for entry in
    // the same order, so a given place means the same term in both models.
    copyLinearStructure(ctx, source->linear, target->linear);
    copyQuadStructure(ctx, source->quadratic, target->quadratic);

    if (source->numL2norms > 0) {
        resizeByteArray(ctx, &target->l2norms,
                        checkedSizeProduct(ctx, static_cast<size_t>(source->numL2norms), sizeof(L2normStructure*)));
        for (int32_t i = 0; i < source->numL2norms; ++i) {
            L2normStructure* record = newL2normStructure(ctx, target, 0, 0);
            if (!record) return 1;
            target->l2norms[i] = record;
            // The count rises one record at a time, after the slot is filled and before the
            // contents are copied. If copying record 2 is abandoned, the count is 3 and a release
            // reaches records 0 to 2 without reading an unset slot.
            target->numL2norms = i + 1;
            copyL2normStructure(ctx, source->l2norms[i], record);
        }
    }
    if (source->numCallbacks > 0) {
        resizeByteArray(ctx, &target->callbacks,
                        checkedSizeProduct(ctx, static_cast<size_t>(source->numCallbacks), sizeof(CallbackStructure*)));
        for (int32_t i = 0; i < source->numCallbacks; ++i) {
            // The new record takes its index from the target's current count, then
            // copyCallbackStructure overwrites it with the source's index.
            CallbackStructure* record = newCallbackStructure(ctx, target);
            if (!record) return 1;
            target->callbacks[i] = record;
            // Raised before the deep copy for the same reason as with the norm records: an
            // abandoned copy must leave this record reachable for release.
            target->numCallbacks = i + 1;
            copyCallbackStructure(ctx, source->callbacks[i], record);
        }
    }
    return 0;
}

namespace {

// Addresses of one list's counters and arrays inside the model, so that appendEntries can serve
// all three lists. It owns nothing, and writes through it change the model directly.
struct EntryList {
    int64_t* length;
    int64_t* count;
    int32_t** items;  // constraint or residual index
    int32_t** vars;
    double** values;
    int64_t** positions;
    int32_t** sources;
};

// Every array grows before the count changes: a failure leaves the count
// describing arrays that are at least that long (the failed one aside, which
// the tracked helper leaves NULL; the caller's error state bars further use).
int64_t appendEntries(TX_context* ctx, const EntryList& list, int64_t extra, EntrySource source) {
    // With a count of 5 and 3 extra entries, the arrays grow to 8, entries 5 to 7 get position -1
    // and the given source, and 5 is returned.
    const int64_t first = *list.count;
    // Nothing is added, so the returned index is one past the last entry and must not be written
    // to.
    if (extra <= 0) return first;
    const size_t newCount = checkedSizeSum(ctx, static_cast<size_t>(first), static_cast<size_t>(extra));
    // Growing may move the arrays, so a pointer into the list taken before an append has to be
    // read again from the model afterwards.
    resizeIntArray(ctx, list.items, newCount);
    resizeIntArray(ctx, list.vars, newCount);
    resizeDoubleArray(ctx, list.values, newCount);
    resizeByteArray(ctx, list.positions, checkedSizeProduct(ctx, newCount, sizeof(int64_t)));
    resizeIntArray(ctx, list.sources, newCount);
    for (size_t e = static_cast<size_t>(first); e < newCount; ++e) {
        (*list.positions)[e] = -1;
        (*list.sources)[e] = source;
    }
    *list.length = static_cast<int64_t>(newCount);
    *list.count = static_cast<int64_t>(newCount);
    return first;
}

}  // namespace

int64_t appendJacobianEntries(TX_context* ctx, ModelInstance* model, int64_t extra, EntrySource source) {
    const EntryList list{&model->jacLength,    &model->jacEntryCount, &model->jacIndexCons, &model->jacIndexVars,
                         &model->jacValues,    &model->jacPositions,  &model->jacSources};
    return appendEntries(ctx, list, extra, source);
}

int64_t appendRsdJacobianEntries(TX_context* ctx, ModelInstance* model, int64_t extra, EntrySource source) {
    const EntryList list{&model->rsdJacLength, &model->rsdJacEntryCount, &model->rsdJacIndexRsds,
                         &model->rsdJacIndexVars, &model->rsdJacValues, &model->rsdJacPositions,
                         &model->rsdJacSources};
    return appendEntries(ctx, list, extra, source);
}

// Owners have no slot in EntryList, so this function handles them around the shared routine: the
// array grows before it and is filled after it.
int64_t appendHessianEntries(TX_context* ctx, ModelInstance* model, int64_t extra, EntrySource source, int32_t owner) {
    const int64_t first = model->hessEntryCount;
    if (extra <= 0) return first;
    // Grown before appendEntries raises the count, so the count never covers entries that lack an
    // owner slot.
    resizeIntArray(ctx, &model->hessOwners,
                   checkedSizeSum(ctx, static_cast<size_t>(first), static_cast<size_t>(extra)));
    const EntryList list{&model->hessLength, &model->hessEntryCount, &model->hessIndexVars1, &model->hessIndexVars2,
                         &model->hessValues, &model->hessPositions,  &model->hessSources};
    appendEntries(ctx, list, extra, source);
    // Uses the first index saved before the append, since the count has moved on by now. With 4
    // entries before and 2 added, owners 4 and 5 are set.
    for (int64_t e = first; e < first + extra; ++e) model->hessOwners[e] = owner;
    return first;
}

CallbackStructure* newCallbackStructure(TX_context*, ModelInstance* model) {
    auto* cb = allocZeroed<CallbackStructure>();
    // The model's count is not raised here. Two calls without an append in between would both give
    // the same index, for example 2 in a model with two callbacks.
    if (cb) cb->index = model->numCallbacks;
    return cb;
}

void freeCallbackStructure(CallbackStructure* cb) {
    if (!cb) return;
    freePointer(&cb->objGradIndexVars);
    freePointer(&cb->indexCons);
    freePointer(&cb->conWork);
    freePointer(&cb->jacAssembledPos);
    freePointer(&cb->jacListPos);
    freePointer(&cb->indexRsds);
    freePointer(&cb->rsdWork);
    freePointer(&cb->rsdJacListPos);
    freePointer(&cb->hessListPos);
    freePointer(&cb->fdFlags);
    freePointer(&cb->relStepSizes);
    std::free(cb);
}

void copyCallbackStructure(TX_context* ctx, const CallbackStructure* source, CallbackStructure* target) {
    target->index = source->index;
    target->gradopt = source->gradopt;
    target->isFcCallback = source->isFcCallback;
    target->evalObj = source->evalObj;
    target->gradStructureGiven = source->gradStructureGiven;
    target->nV = source->nV;
    target->consGiven = source->consGiven;
    target->nC = source->nC;
    target->nnzJ = source->nnzJ;
    // Has to travel with jacAssembledPos: when the flag is set that array may be NULL, and
    // jacAssembledPlace would read through it if the flag were lost. The same holds for
    // hessPosIdentity and hessListPos.
    target->jacPosIdentity = source->jacPosIdentity;
    target->rsdsGiven = source->rsdsGiven;
    target->nR = source->nR;
    target->rsdJacStructureGiven = source->rsdJacStructureGiven;
    target->nnzRsdJ = source->nnzRsdJ;
    target->hessStructureGiven = source->hessStructureGiven;
    target->nnzH = source->nnzH;
    target->hessPosIdentity = source->hessPosIdentity;

    // Clamps negative counts to 0, which would otherwise turn into huge sizes in the cast. A count
    // of 0 leaves the target's array NULL, unlike atLeastOne for the model's lists.
    auto count = [](int64_t n) { return n > 0 ? static_cast<size_t>(n) : 0; };
    duplicateTrackedArray(ctx, &target->objGradIndexVars, source->objGradIndexVars, count(source->nV));
    duplicateTrackedArray(ctx, &target->indexCons, source->indexCons, count(source->nC));
    duplicateTrackedArray(ctx, &target->jacAssembledPos, source->jacAssembledPos, count(source->nnzJ));
    duplicateTrackedArray(ctx, &target->jacListPos, source->jacListPos, count(source->nnzJ));
    duplicateTrackedArray(ctx, &target->indexRsds, source->indexRsds, count(source->nR));
    duplicateTrackedArray(ctx, &target->rsdJacListPos, source->rsdJacListPos, count(source->nnzRsdJ));
    duplicateTrackedArray(ctx, &target->hessListPos, source->hessListPos, count(source->nnzH));
    // Per-variable arrays, so their length is the context's variable count and not one of the
    // callback's own counts. They stay NULL when the source never used them.
    duplicateTrackedArray(ctx, &target->fdFlags, source->fdFlags, count(ctx->app_n));
    duplicateTrackedArray(ctx, &target->relStepSizes, source->relStepSizes, count(ctx->app_n));

    target->funcCallback = source->funcCallback;
    target->gradCallback = source->gradCallback;
    target->hess_callback = source->hess_callback;
    target->rsdCallback = source->rsdCallback;
    target->rsdJacCallback = source->rsdJacCallback;
    target->userParams = source->userParams;
}
