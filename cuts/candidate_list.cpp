// The candidate cuts of one separator, in the ordinary (double) form or the
// integer form of the zero-half separator.
#include <cstring>
#include <initializer_list>

#include "core/memory.h"
#include "cuts/cut_internal.h"
#include "cuts/separation.h"

namespace {

using cuts_detail::countOf;

// Counts and the index arrays common to both forms; arrays the list holds
// already are resized.
void allocCommon(TX_context* ctx, CutCandidateList* list, int32_t candidates, int32_t nonzeros, int32_t n) {
    // The stored counts are clamped at zero just as countOf clamps the array sizes, so loops up to
    // numCands stay inside the arrays.
    list->numCands = candidates > 0 ? candidates : 0;
    list->numNz = nonzeros > 0 ? nonzeros : 0;
    list->n = n > 0 ? n : 0;
    resizeIntArray(ctx, &list->candLength, countOf(candidates));
    resizeIntArray(ctx, &list->candCols, countOf(nonzeros));
    resizeIntArray(ctx, &list->candStart, countOf(candidates));
    resizeByteArray(ctx, &list->candSense, countOf(candidates));
    // Each candidate starts as a less-or-equal row.
    for (int32_t i = 0; i < list->numCands; ++i) list->candSense[i] = 'L';
}

}  // namespace

void candidateListInit(CutCandidateList* list) { std::memset(list, 0, sizeof(*list)); }

void candidateListAlloc(TX_context* ctx, CutCandidateList* list, int32_t candidates, int32_t nonzeros, int32_t n) {
    // The resizes work on the pointers already in the list, so candidateListInit must have run on
    // it first.
    allocCommon(ctx, list, candidates, nonzeros, n);
    list->integerForm = 0;
    resizeDoubleArray(ctx, &list->candVals, countOf(nonzeros));
    resizeDoubleArray(ctx, &list->candRhs, countOf(candidates));
    resizeDoubleArray(ctx, &list->candVarUpper, countOf(n));
    resizeDoubleArray(ctx, &list->candVarLower, countOf(n));
}

void candidateListAllocInt(TX_context* ctx, CutCandidateList* list, int32_t candidates, int32_t nonzeros,
                           int32_t n) {
    allocCommon(ctx, list, candidates, nonzeros, n);
    // This flag decides which arrays candidateValue and candidateRhs read, so it must agree with
    // the arrays sized here. Arrays of the other form are left as they are.
    list->integerForm = 1;
    resizeIntArray(ctx, &list->candValsInt, countOf(nonzeros));
    resizeIntArray(ctx, &list->candRhsInt, countOf(candidates));
    resizeIntArray(ctx, &list->candVarUpperInt, countOf(n));
    resizeIntArray(ctx, &list->candVarLowerInt, countOf(n));
}

void candidateListFree(CutCandidateList* list) {
    // Both forms are released whatever integerForm says, because a list may have been allocated in
    // each form in turn.
    for (int32_t** a : {&list->candLength, &list->candCols, &list->candStart, &list->candValsInt, &list->candRhsInt,
                        &list->candVarUpperInt, &list->candVarLowerInt})
        freeArray(a);
    for (double** a : {&list->candVals, &list->candRhs, &list->candVarUpper, &list->candVarLower}) freeArray(a);
    freeArray(&list->candSense);
    freeArray(&list->candExtra);
    // Counts and integerForm are cleared with the pointers, so the list can go to either
    // allocation function again.
    candidateListInit(list);
}

double candidateValue(const CutCandidateList* list, int32_t k) {
    // k counts nonzeros over the whole list, so entry j of candidate i is k = candStart[i] + j.
    return list->integerForm ? static_cast<double>(list->candValsInt[k]) : list->candVals[k];
}

double candidateRhs(const CutCandidateList* list, int32_t i) {
    // Here the index is the candidate itself. An int32 converts to double exactly.
    return list->integerForm ? static_cast<double>(list->candRhsInt[i]) : list->candRhs[i];
}
