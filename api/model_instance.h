// The part of a model that the current interface builds in pieces: callback
// structures, structure stores, added-flags, the objective constant and the
// arrays the solve call assembles.
//
// Both records are allocated zero-filled and hold only trivial members: owned
// arrays are raw pointers sized with the tracked helpers (core/memory.h).
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/context.h"
#include "core/memory.h"

struct LinearStructure;
struct QuadraticStructure;
struct L2normStructure;

// One set of host routines registered for evaluation, with the items it
// covers and the sparsity of its derivatives.
struct CallbackStructure {
    int32_t index;         // place in the model's callbacks array
    int32_t gradopt;       // 0 not set, else the values of option gradopt
    int32_t isFcCallback;  // 1 objective and constraints, 0 residuals
    int32_t evalObj;
    int32_t gradStructureGiven;

    int64_t nV;  // objective-gradient entries
    int32_t* objGradIndexVars;

    int32_t consGiven;
    int32_t nC;
    int32_t* indexCons;
    double* conWork;  // not copied

    int64_t nnzJ;
    const void* jacRef1;  // references: cleared by copies, left alone by release
    const void* jacRef2;
    // Per entry: place in the assembled Jacobian. NULL with jacPosIdentity
    // set when entry k lands at place k (one structure giving the whole
    // Jacobian in merged order): read it through jacAssembledPlace.
    int64_t* jacAssembledPos;
    int32_t jacPosIdentity;
    // Per entry: place in the model's Jacobian entry list while an assembly
    // gathers it; NULL between assemblies (the list no longer holds the
    // callbacks' entries then).
    int64_t* jacListPos;

    int32_t rsdsGiven;
    int32_t nR;
    int32_t* indexRsds;
    double* rsdWork;  // not copied

    int32_t rsdJacStructureGiven;
    int64_t nnzRsdJ;
    const void* rsdJacRef1;
    const void* rsdJacRef2;
    int64_t* rsdJacListPos;

    int32_t hessStructureGiven;
    int64_t nnzH;
    const void* hessRef1;
    const void* hessRef2;
    // Per entry: place in the merged Hessian (exact mode) or in the sorted
    // list. NULL with hessPosIdentity set when entry k lands at place k
    // (hessAssembledPlace reads either way).
    int64_t* hessListPos;
    int32_t hessPosIdentity;

    // Per-variable arrays (n entries), NULL until first used; TX_add_vars grows them.
    int32_t* fdFlags;      // 0 skips the variable in finite differences [new entries 1]
    double* relStepSizes;  // relative finite-difference steps [new entries 0]

    TX_eval_callback* funcCallback;
    TX_eval_callback* gradCallback;
    TX_eval_callback* hess_callback;
    TX_eval_callback* rsdCallback;
    TX_eval_callback* rsdJacCallback;
    void* userParams;
};

inline int64_t jacAssembledPlace(const CallbackStructure* cb, int64_t k) {
    return cb->jacPosIdentity ? k : cb->jacAssembledPos[k];
}
inline int64_t hessAssembledPlace(const CallbackStructure* cb, int64_t k) {
    return cb->hessPosIdentity ? k : cb->hessListPos[k];
}

struct ModelInstance {
    TX_context* owner;
    CallbackStructure** callbacks;  // numCallbacks entries, registration order
    L2normStructure** l2norms;      // numL2norms entries
    LinearStructure* linear;
    QuadraticStructure* quadratic;

    // Set by the first adder of each kind (a count of 0 included); never cleared.
    int32_t varsAdded;
    int32_t consAdded;
    int32_t objAdded;
    int32_t rsdsAdded;

    int32_t numVars;
    int32_t numCons;
    int32_t auxCounter1;  // starts at 1
    int32_t numRsds;
    int32_t numL2norms;
    int32_t numCallbacks;
    int32_t auxCounter2;
    int32_t auxCounter3;
    // Set by the first stored term of each kind; never cleared.
    int32_t linConTermsAdded;
    int32_t linObjTermsAdded;
    int32_t quadConTermsAdded;
    int32_t quadObjTermsAdded;

    double objConstant;
    double pendingObjConstant;  // change made after a solve, folded in by the next one
    int32_t dropObjConstant;    // 1: the constant becomes 0 before the pending change

    // NULL until the first constant change after a solve; the solve applies
    // and releases them.
    double* pendingConConstants;
    int32_t* conConstantDeleteMarks;

    // Arrays the solve call assembles; NULL until it builds them. The lengths
    // are the entries allocated, which the copy duplicates.
    int64_t objGradCount;     // variables with a non-zero objective-gradient source
    uint8_t* objGradSources;  // n entries: 0 none, else the largest EntrySource of the variable
    int64_t jacCountAtAssembly;  // jacEntryCount when pending changes were last marked applied
    int32_t fdKinds;             // bit 0: some callback takes forward differences, bit 1: central
    int32_t userDerivatives;     // some callback gives its own first derivatives (or none exists)
    int32_t rsdJacAssembled;     // the residual Jacobian is merged; its list holds the linear terms only
    // Jacobian entry list: jacEntryCount entries of parallel arrays, all
    // jacLength long. Linear constraint terms are appended as they are added
    // (source 1); after an assembly the list begins with the linear section in
    // (constraint, variable) order, which the linear store addresses.
    int64_t jacLength;
    int64_t jacEntryCount;
    int32_t* jacIndexCons;
    int32_t* jacIndexVars;
    double* jacValues;
    int64_t* jacPositions;  // merged Jacobian position, -1 until assembled
    int32_t* jacSources;    // EntrySource: 1 linear, 2 quadratic, 3 callback
    double* jacValues2;
    double* jacWork;  // not copied
    // Residual-Jacobian entry list, as the Jacobian's.
    int64_t rsdJacLength;
    int64_t rsdJacEntryCount;
    int32_t* rsdJacIndexRsds;
    int32_t* rsdJacIndexVars;
    double* rsdJacValues;
    int64_t* rsdJacPositions;
    int32_t* rsdJacSources;
    double* rsdJacValues2;
    double* rsdJacWork;  // not copied
    int64_t hessNnz;
    // Hessian entry list (upper triangle, row <= column): hessEntryCount
    // entries of parallel arrays, all hessLength long. Quadratic terms (source
    // 2, owner the constraint or -1 for the objective) and callback entries
    // (source 3) are appended as they are given; after the first assembly the
    // list holds only the quadratic terms, ordered by owner, which the
    // quadratic store addresses.
    int64_t hessLength;
    int64_t hessEntryCount;
    int32_t* hessIndexVars1;  // row
    int32_t* hessIndexVars2;  // column
    double* hessValues;       // coefficient of a quadratic term, 0 for a callback entry
    int64_t* hessPositions;   // merged Hessian position, -1 until assembled
    int32_t* hessSources;     // EntrySource
    int32_t* hessOwners;
    double* hessValues2;
    double* hessWork;  // not copied
};

static_assert(std::is_trivial_v<CallbackStructure> && std::is_trivial_v<ModelInstance>,
              "model records are allocated zero-filled and must stay trivial");

// Creates the instance of ctx and stores it in ctx->modelInstance as soon as
// the record exists. NULL when memory runs out, after the message went to the
// given print routine (standard output when none); the caller then releases the
// partly built record with freeModelInstance.
ModelInstance* newModelInstance(TX_context* ctx, TX_puts* printRoutine, void* printUserParams);
// Releases the instance and everything it owns; NULL is ignored.
void freeModelInstance(ModelInstance* model);
// Fills the existing target (holding empty stores) from the source; ctx is the
// source's context, whose sizes give the array lengths. 1 when a record could
// not be created; other allocation failures abandon the call with -503.
int copyModelInstance(TX_context* ctx, const ModelInstance* source, ModelInstance* target);

// A zeroed structure whose index is the model's current number of callbacks;
// the caller appends it. NULL when memory runs out.
CallbackStructure* newCallbackStructure(TX_context* ctx, ModelInstance* model);
void freeCallbackStructure(CallbackStructure* cb);
// Deep copy into an existing, empty target; work arrays and references stay
// NULL, routines and userParams are shared with the source.
void copyCallbackStructure(TX_context* ctx, const CallbackStructure* source, CallbackStructure* target);

// EntrySource: where an entry of an assembly list comes from.
enum EntrySource : int32_t { kSourceLinear = 1, kSourceQuadratic = 2, kSourceCallback = 3 };

// Grows the Jacobian or residual-Jacobian entry list by extra entries at its
// end and returns the index of the first of them. The new entries' position is
// -1 and their source is given; the caller fills the rest. The count is raised
// here, after every array has grown.
int64_t appendJacobianEntries(TX_context* ctx, ModelInstance* model, int64_t extra, EntrySource source);
int64_t appendRsdJacobianEntries(TX_context* ctx, ModelInstance* model, int64_t extra, EntrySource source);
// The same for the Hessian entry list; the new entries' owners are set too.
int64_t appendHessianEntries(TX_context* ctx, ModelInstance* model, int64_t extra, EntrySource source, int32_t owner);

// Duplicates count elements of source into the tracked slot (source NULL or
// count 0: the slot stays NULL).
template <class T>
void duplicateTrackedArray(TX_context* ctx, T** slot, const T* source, size_t count) {
    if (!source || count == 0) return;
    resizeByteArray(ctx, slot, checkedSizeProduct(ctx, count, sizeof(T)));
    std::memcpy(*slot, source, count * sizeof(T));
}
