// The quadratic-term store: its records, the evaluation of the terms and
// their Jacobian entries, and the exported adders.
#include "api/quadratic_structure.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "api/call_checks.h"
#include "api/model_instance.h"
#include "core/memory.h"
#include "linalg/blas.h"
#include "linalg/sparse.h"

// ---- records ----

QuadraticStructure* newQuadStructure(TX_context* ctx, ModelInstance* model) {
    // An injected failure leaves by the same route as a calloc that returns NULL.
    if (memoryInjectedFailure()) return nullptr;
    // The zeroed record is already a valid empty store: termCount 0 makes the evaluations return
    // at once, and the NULL jacEntryStarts tells quadStructGrowCons that no assembly has happened
    // yet.
    auto* store = static_cast<QuadraticStructure*>(std::calloc(1, sizeof(QuadraticStructure)));
    if (!store) return nullptr;
    // Both back pointers are borrowed; freeQuadStructure releases neither the context nor the
    // model.
    store->owner = ctx;
    store->modelInstance = model;
    // With m = 0 every constraint range is empty; the starts always hold m + 1.
    if (!memoryInjectedFailure()) store->conTermStarts = static_cast<int64_t*>(std::calloc(1, sizeof(int64_t)));
    // Also reached when an injected failure skipped the allocation, because the zeroed record left
    // the pointer NULL. The record is released here, so the caller gets a complete store or
    // nothing.
    if (!store->conTermStarts) {
        std::free(store);
        return nullptr;
    }
    return store;
}

// Releases the record and its three arrays. The terms stay in the model's entry lists, which this
// store does not own.
void freeQuadStructure(QuadraticStructure* store) {
    if (!store) return;
    freePointer(&store->conTermStarts);
    freePointer(&store->jacEntryStarts);
    freePointer(&store->conHasQuadratic);
    std::free(store);
}

void copyQuadStructure(TX_context* ctx, const QuadraticStructure* source, QuadraticStructure* target) {
    const size_t m = static_cast<size_t>(ctx->app_m);
    // The target's owner and modelInstance are deliberately not assigned: they must go on naming
    // the target's own context and model, or later evaluations would read the source's lists.
    target->termCount = source->termCount;
    target->objTermCount = source->objTermCount;
    target->conTermCount = source->conTermCount;
    target->objRange[0] = source->objRange[0];
    target->objRange[1] = source->objRange[1];
    target->jacEntryCount = source->jacEntryCount;
    target->jacEntryBegin = source->jacEntryBegin;
    target->hasObjTerms = source->hasObjTerms;
    // A target from newQuadStructure already owns a one-entry conTermStarts, which is released
    // before the copy takes its place. Its other two arrays are still NULL.
    freePointer(&target->conTermStarts);
    duplicateTrackedArray(ctx, &target->conTermStarts, source->conTermStarts, m + 1);
    duplicateTrackedArray(ctx, &target->jacEntryStarts, source->jacEntryStarts, m + 1);
    duplicateTrackedArray(ctx, &target->conHasQuadratic, source->conHasQuadratic, m);
}

void quadStructGrowCons(QuadraticStructure* store, int added) {
    if (added < 1) return;
    TX_context* ctx = store->owner;
    // This must be the constraint count before the growth, as it marks where the new entries
    // begin. If app_m had already been raised, the fill and the loop below would start past the
    // real end of the old data.
    const size_t m = static_cast<size_t>(ctx->app_m);
    const size_t grown = checkedSizeSum(ctx, m, static_cast<size_t>(added));
    resizeIntArray(ctx, &store->conHasQuadratic, grown);
    resizeByteArray(ctx, &store->conTermStarts, checkedSizeProduct(ctx, grown + 1, sizeof(int64_t)));
    // The Jacobian-entry starts exist after an assembly; they keep m + 1
    // entries too, so that copies and evaluations before the next assembly
    // see empty ranges for the new constraints.
    if (store->jacEntryStarts)
        resizeByteArray(ctx, &store->jacEntryStarts, checkedSizeProduct(ctx, grown + 1, sizeof(int64_t)));
    std::fill(store->conHasQuadratic + m, store->conHasQuadratic + grown, 0);
    // The loop below copies each start from the one before it, so entry 0 needs a value first.
    if (m == 0) store->conTermStarts[0] = 0;
    // Repeating the last start gives each new constraint an empty range. With m = 2, starts {0, 3,
    // 5} and two constraints added, the result is {0, 3, 5, 5, 5}.
    for (size_t i = m + 1; i <= grown; ++i) {
        store->conTermStarts[i] = store->conTermStarts[i - 1];
        if (store->jacEntryStarts) store->jacEntryStarts[i] = store->jacEntryStarts[i - 1];
    }
}

// ---- evaluation ----

namespace {

// Value of one stored entry: h x_r x_c, or 0.5 h x_r^2 on the diagonal.
inline double termValue(int32_t r, int32_t c, double h, const double* x) {
    // The half undoes the doubling done when a diagonal term is stored: 3 x^2 is kept with h = 6,
    // and at x = 2 this gives 0.5 * 6 * 4 = 12.
    return r == c ? 0.5 * h * x[r] * x[r] : h * x[r] * x[c];
}

int32_t constraintCount(const QuadraticStructure* store) { return store->owner->app_m; }

// The evaluations use this to skip a constraint before any clearing or matrix product is done for
// it.
bool hasTerms(const QuadraticStructure* store, int32_t i) {
    return store->conTermStarts[i + 1] > store->conTermStarts[i];
}

// w += Q_i v over constraint i's terms, with w first cleared at the variables
// of its Jacobian entries (Q_i v is zero elsewhere); then visit(variable, list
// index of the entry) for each of them.
template <class Visit>
void constraintProduct(TX_context* ctx, const QuadraticStructure* store, int32_t i, const double* v, double* w,
                       Visit&& visit) {
    const ModelInstance* model = store->modelInstance;
    // The starts are relative to the quadratic section, so jacEntryBegin is added to get indexes
    // into the model's whole Jacobian list.
    const int64_t e0 = store->jacEntryBegin + store->jacEntryStarts[i];
    const int64_t e1 = store->jacEntryBegin + store->jacEntryStarts[i + 1];
    // Clearing only these variables keeps the cost in step with the constraint's own entries
    // instead of n. Other positions of w may still hold values from an earlier product, which does
    // no harm because visit is called only for the variables cleared here.
    for (int64_t e = e0; e < e1; ++e) w[model->jacIndexVars[e]] = 0.0;
    const int64_t t0 = store->conTermStarts[i];
    // Offsetting the three arrays by t0 presents this constraint's terms as a small symmetric
    // matrix of their own, given by its upper triangle.
    symCoordMatVecAdd(ctx, 0, ctx->app_n, store->conTermStarts[i + 1] - t0, model->hessValues + t0,
                      model->hessIndexVars1 + t0, model->hessIndexVars2 + t0, v, w);
    for (int64_t e = e0; e < e1; ++e) visit(model->jacIndexVars[e], e);
}

}  // namespace

void quadStructEvalFC(QuadraticStructure* store, const double* x, double* objective, double* c) {
    // This return also covers a store whose term ranges were never built.
    if (store->termCount == 0) return;
    const ModelInstance* model = store->modelInstance;
    const int32_t* rows = model->hessIndexVars1;
    const int32_t* cols = model->hessIndexVars2;
    const double* coefs = model->hessValues;
    // The range indexes the model's Hessian list directly. That works only once the assembly has
    // put the objective terms first and the constraint terms after them in constraint order.
    for (int64_t t = store->objRange[0]; t < store->objRange[1]; ++t)
        *objective += termValue(rows[t], cols[t], coefs[t], x);
    const int32_t m = constraintCount(store);
    for (int32_t i = 0; i < m; ++i)
        for (int64_t t = store->conTermStarts[i]; t < store->conTermStarts[i + 1]; ++t)
            c[i] += termValue(rows[t], cols[t], coefs[t], x);
}

void quadStructEvalGA(QuadraticStructure* store, const double* x, double* objGrad, double* jacValues) {
    if (store->termCount == 0) return;
    TX_context* ctx = store->owner;
    const ModelInstance* model = store->modelInstance;
    const int32_t n = ctx->app_n;
    TrackedArray<double> w(ctx, static_cast<size_t>(n));
    // The objective terms begin at entry 0 of the list, so the arrays are passed without an
    // offset. For 3 x^2, stored as 6, the product at x = 2 is 12, which is the derivative 2 * 3 *
    // 2.
    if (store->objTermCount > 0) {
        symCoordMatVec(ctx, 0, n, store->objTermCount, model->hessValues, model->hessIndexVars1, model->hessIndexVars2,
                       x, w.data());
        blasDaxpy(ctx, n, 1.0, w.data(), 1, objGrad, 1);
    }
    const int32_t m = constraintCount(store);
    for (int32_t i = 0; i < m; ++i) {
        if (!hasTerms(store, i)) continue;
        // jacPositions turns a list index into the entry's slot in jacValues. Adding instead of
        // assigning keeps what other contributions have already put into that slot.
        constraintProduct(ctx, store, i, x, w.data(),
                          [&](int32_t j, int64_t e) { jacValues[model->jacPositions[e]] += w[j]; });
    }
}

// The second derivatives of quadratic terms are constant, which is why x goes unread. The matrix
// types scatter the stored coefficients, while the product types multiply by v and never form the
// matrix.
void quadStructEvalH(QuadraticStructure* store, int type, const double* /*x*/, const double* lambda,
                     const double* /*objFactor*/, const double* v, double* hessValues, double* hv) {
    if (store->termCount == 0) return;
    TX_context* ctx = store->owner;
    const ModelInstance* model = store->modelInstance;
    const int32_t n = ctx->app_n;
    const int32_t m = constraintCount(store);
    const double* coefs = model->hessValues;
    const int64_t* positions = model->hessPositions;

    // The stored coefficients are the second derivatives themselves: a diagonal term already holds
    // 2q and an off-diagonal one q, so no further factor is applied. Each off-diagonal pair is
    // added once, for the upper triangle only.
    if (type == TX_EVALH || type == TX_EVALH_NO_F) {
        if (type == TX_EVALH)
            for (int64_t t = store->objRange[0]; t < store->objRange[1]; ++t) hessValues[positions[t]] += coefs[t];
        for (int32_t i = 0; i < m; ++i)
            for (int64_t t = store->conTermStarts[i]; t < store->conTermStarts[i + 1]; ++t)
                hessValues[positions[t]] += lambda[i] * coefs[t];
        return;
    }
    // Any other request type leaves both output arrays untouched.
    if (type != TX_EVALHV && type != TX_EVALHV_NO_F) return;

    TrackedArray<double> w(ctx, static_cast<size_t>(n));
    // w may be left full of objective values here, because constraintProduct clears the positions
    // it uses before it adds to them.
    if (type == TX_EVALHV && store->objTermCount > 0) {
        symCoordMatVec(ctx, 0, n, store->objTermCount, coefs, model->hessIndexVars1, model->hessIndexVars2, v,
                       w.data());
        blasDaxpy(ctx, n, 1.0, w.data(), 1, hv, 1);
    }
    for (int32_t i = 0; i < m; ++i) {
        if (!hasTerms(store, i)) continue;
        // w holds the unweighted product Q_i v, so the multiplier is applied as each entry is
        // added to hv.
        constraintProduct(ctx, store, i, v, w.data(), [&](int32_t j, int64_t) { hv[j] += lambda[i] * w[j]; });
    }
}

// ---- assembly helpers ----

void quadStructBuildTermRanges(TX_context* ctx, QuadraticStructure* store) {
    const int32_t m = ctx->app_m;
    // A negative owner marks an objective term; any other value is the constraint index. The scans
    // below rely on the entries being sorted by owner.
    const int32_t* owners = store->modelInstance->hessOwners;
    const int64_t count = store->termCount;
    resizeByteArray(ctx, &store->conTermStarts, checkedSizeProduct(ctx, static_cast<size_t>(m) + 1, sizeof(int64_t)));
    // A single pass over the owners sets all the ranges. With m = 3 and owners {-1, -1, 0, 2},
    // objRange becomes [0, 2) and conTermStarts {2, 3, 3, 4}, so constraint 1 is empty.
    int64_t t = 0;
    while (t < count && owners[t] < 0) ++t;
    store->objRange[0] = 0;
    store->objRange[1] = t;
    // An empty constraint starts where the next one does.
    for (int32_t i = 0; i < m; ++i) {
        store->conTermStarts[i] = t;
        while (t < count && owners[t] == i) ++t;
    }
    // The extra entry closes the last constraint's range, so readers can use i + 1 without a
    // special case for i = m - 1.
    store->conTermStarts[m] = t;
}

void quadStructAddJacEntries(QuadraticStructure* store) {
    if (store->conTermCount == 0) return;
    TX_context* ctx = store->owner;
    ModelInstance* model = store->modelInstance;
    const int32_t m = ctx->app_m;
    const int32_t* rows = model->hessIndexVars1;
    const int32_t* cols = model->hessIndexVars2;
    // One flag per variable, shared by all constraints. The walk tests only flags it has just set
    // for the current constraint, so the initial contents do not matter.
    TrackedArray<int32_t> flag(ctx, static_cast<size_t>(ctx->app_n));

    // visit(i, j) at each first appearance of variable j among constraint i's
    // terms (row before column); every flag is 0 again afterwards.
    auto walk = [&](auto&& visit) {
        for (int32_t i = 0; i < m; ++i) {
            const int64_t t0 = store->conTermStarts[i];
            const int64_t t1 = store->conTermStarts[i + 1];
            // All variables of the constraint are marked before any is visited; the second loop
            // then unmarks each one at its first use. The terms (0,1), (1,1), (0,2) therefore
            // visit 0, 1 and 2 once each, although 0 appears twice and 1 three times.
            for (int64_t t = t0; t < t1; ++t) flag[rows[t]] = flag[cols[t]] = 1;
            for (int64_t t = t0; t < t1; ++t)
                for (int32_t j : {rows[t], cols[t]})
                    if (flag[j]) {
                        flag[j] = 0;
                        visit(i, j);
                    }
        }
    };
    int64_t count = 0;
    // The first walk only counts, so that all entries can be appended in one call. The second walk
    // visits the same pairs in the same order and fills exactly that many entries.
    walk([&](int32_t, int32_t) { ++count; });
    const int64_t first = appendJacobianEntries(ctx, model, count, kSourceQuadratic);
    int64_t at = first;
    walk([&](int32_t i, int32_t j) {
        model->jacIndexCons[at] = i;
        model->jacIndexVars[at] = j;
        // The derivative of a quadratic term depends on x, so the list holds a zero and
        // quadStructEvalGA adds the actual value at each evaluation.
        model->jacValues[at] = 0.0;
        ++at;
    });
    // Recorded only after both walks are finished. quadStructBuildRowStarts needs jacEntryCount
    // later to find the section again from the end of the list.
    store->jacEntryBegin = first;
    store->jacEntryCount = count;
}

void quadStructBuildRowStarts(TX_context* ctx, QuadraticStructure* store) {
    const ModelInstance* model = store->modelInstance;
    const int32_t m = ctx->app_m;
    resizeByteArray(ctx, &store->jacEntryStarts, checkedSizeProduct(ctx, static_cast<size_t>(m) + 1, sizeof(int64_t)));
    // The counts below are built with increments, so every slot has to start at zero, including
    // those of constraints without quadratic entries.
    std::fill(store->jacEntryStarts, store->jacEntryStarts + m + 1, int64_t{0});
    // The assembled list ends with the quadratic section.
    store->jacEntryBegin = std::max<int64_t>(0, model->jacEntryCount - store->jacEntryCount);
    // Each entry is counted one slot above its constraint, so that the running sum below turns
    // counts into starts. For m = 3 and entries of constraints 0, 0 and 2, the counts {0, 2, 0, 1}
    // become the starts {0, 2, 2, 3}.
    for (int64_t e = 0; e < store->jacEntryCount; ++e)
        ++store->jacEntryStarts[model->jacIndexCons[store->jacEntryBegin + e] + 1];
    for (int32_t i = 0; i < m; ++i) store->jacEntryStarts[i + 1] += store->jacEntryStarts[i];
}

// ---- exported adders ----

namespace {

// Given to every newly appended entry as its owner. Constraint terms overwrite it in
// storeQuadraticTerms, while objective terms keep it and are recognised by its sign in
// quadStructBuildTermRanges.
constexpr int kObjectiveOwner = -1;
constexpr unsigned kConNeeds = kNeedsVars | kNeedsCons;

// One view of the caller's input, shared by the plural and the single-term adders. It holds
// pointers and copies nothing, so the arrays, or the parameters whose addresses are taken, must
// stay alive until addQuadraticTerms returns.
struct QuadArgs {
    const char* name;  // the plural form, named in every message
    bool constraintForm;
    int64_t nnz;
    const int* indexCons;  // constraint form only
    const int* indexVars1;
    const int* indexVars2;
    const double* coefs;
};

// Count and NULL checks of the plural forms; kEmptyList for nnz 0.
int checkQuadArguments(TX_context* ctx, const QuadArgs& a) {
    // The count is tested before the pointers, so an empty list is accepted even when the arrays
    // are NULL.
    if (a.nnz == 0) return kEmptyList;
    if (a.nnz < 0)
        return failCall(ctx, TX_RC_BAD_COUNT,
                        "ERROR: The number of nonzero elements passed to %s() must be non-negative.\n", a.name);
    if (a.constraintForm && !a.indexCons) return reportNullArgument(ctx, FailureKind::ModelCall, "indexCons", a.name);
    if (!a.indexVars1) return reportNullArgument(ctx, FailureKind::ModelCall, "indexVars1", a.name);
    if (!a.indexVars2) return reportNullArgument(ctx, FailureKind::ModelCall, "indexVars2", a.name);
    if (!a.coefs) return reportNullArgument(ctx, FailureKind::ModelCall, "coefs", a.name);
    return 0;
}

// 0 when element k may be used, else its code after the report.
int checkQuadElement(TX_context* ctx, const QuadArgs& a, int64_t k) {
    // The int copy only feeds the %d fields of the messages; the arrays are indexed with k.
    const int pos = static_cast<int>(k);
    const int n = ctx->app_n;
    const int v1 = a.indexVars1[k];
    const int v2 = a.indexVars2[k];
    // The constraint index must be known to be in range before storeQuadraticTerms uses it to
    // write conHasQuadratic and conType.
    if (a.constraintForm && (a.indexCons[k] < 0 || a.indexCons[k] >= ctx->app_m)) {
        printMessage(ctx, "ERROR: Constraint index %d in indexCons[%d] outside of range.\n", a.indexCons[k], pos);
        return failCall(ctx, TX_RC_CON_INDEX_RANGE, "       The index should be less than %d and non-negative.\n",
                        ctx->app_m);
    }
    if (v1 < 0 || v1 >= n) {
        printMessage(ctx, "ERROR: Variable index %d in indexVars1[%d] outside of range.\n", v1, pos);
        return failCall(ctx, TX_RC_VAR_INDEX_RANGE, "       The index should be less than %d and non-negative.\n", n);
    }
    // A negative second index is allowed: the term is linear.
    if (v2 >= n) {
        printMessage(ctx, "ERROR: Variable index %d in indexVars2[%d] outside of range.\n", v2, pos);
        return failCall(ctx, TX_RC_VAR_INDEX_RANGE, "       The index should be less than %d.\n", n);
    }
    // NaN and both infinities are refused. The two reports differ in their text and in their code,
    // depending on whether the term belongs to a constraint or to the objective.
    if (std::isfinite(a.coefs[k])) return 0;
    if (a.constraintForm) {
        printMessage(ctx, "ERROR: Constraint quadratic coefficient %d corresponding to\n", pos);
        return failCall(ctx, TX_RC_BAD_CON_DATA,
                        "       constraint index=%d, variable1 index=%d, variable2 index=%d is undefined.\n",
                        a.indexCons[k], v1, v2);
    }
    printMessage(ctx, "ERROR: Objective quadratic coefficient %d corresponding to\n", pos);
    return failCall(ctx, TX_RC_BAD_OBJ_DATA, "       variable1 index=%d, variable2 index=%d is undefined.\n", v1, v2);
}

// The linear term coef * x[indexVars1[k]] of a term without a second index.
// The linear adder takes the (recursive) context lock itself.
int forwardLinearTerm(TX_context* ctx, const QuadArgs& a, int64_t k) {
    // The element is copied into locals whose addresses serve as one-element arrays for the linear
    // adder. An element with variable 2, second index -1 and coefficient 4 adds the linear term 4
    // * x[2].
    const int var = a.indexVars1[k];
    const double coef = a.coefs[k];
    if (a.constraintForm) {
        const int con = a.indexCons[k];
        return TX_add_con_linear_struct(ctx, 1, &con, &var, &coef);
    }
    return TX_add_obj_linear_struct(ctx, 1, &var, &coef);
}

// Tells whether an element will take a Hessian entry. It must agree with the skips in
// storeQuadraticTerms: the entries are reserved by this count, and a mismatch would write past
// them or leave some unfilled.
bool storesTerm(const QuadArgs& a, int64_t k) {
    if (a.indexVars2[k] < 0) return false;
    // Exactly zero constraint coefficients are dropped; a NaN counts, to fail its check.
    return !a.constraintForm || a.coefs[k] != 0.0;
}

// Stores the terms of elements in order from list index `first` on; returns 0
// or the code of the first failing element. Only the forwarded linear terms
// allocate.
int storeQuadraticTerms(TX_context* ctx, const QuadArgs& a, int64_t first, int64_t* stored) {
    ModelInstance* model = ctx->modelInstance;
    QuadraticStructure* store = model->quadratic;
    for (int64_t k = 0; k < a.nnz; ++k) {
        // Checked before the zero skip, so a constraint element with coefficient 0 still needs
        // indexes in range.
        if (int bad = checkQuadElement(ctx, a, k)) return bad;
        const double coef = a.coefs[k];
        // Only the constraint form drops zeros. An objective term with coefficient 0 takes an
        // entry like any other and sets hasObjTerms.
        if (a.constraintForm && coef == 0.0) continue;
        // No slot was reserved for a linear element, so it must not advance the stored count.
        if (a.indexVars2[k] < 0) {
            if (int linear = forwardLinearTerm(ctx, a, k)) return linear;
            continue;
        }
        const int v1 = a.indexVars1[k];
        const int v2 = a.indexVars2[k];
        // Slots are numbered by stored terms and not by k, so skipped elements leave no gaps in
        // the list.
        const int64_t at = first + (*stored)++;
        // Ordering the pair puts the term in the upper triangle, and doubling the diagonal makes
        // the entries form 0.5 * x'Qx. Indexes (3, 1) with coefficient 5 become entry (1, 3) with
        // 5; (2, 2) with 4 becomes 8, as 0.5 * 8 * x^2 = 4 x^2.
        model->hessIndexVars1[at] = std::min(v1, v2);
        model->hessIndexVars2[at] = std::max(v1, v2);
        model->hessValues[at] = v1 == v2 ? 2.0 * coef : coef;
        if (a.constraintForm) {
            const int con = a.indexCons[k];
            model->hessOwners[at] = con;
            store->conHasQuadratic[con] = 1;
            // Only the types -1 and 1 change to 2; a constraint with any other type keeps it.
            if (ctx->conType[con] == -1 || ctx->conType[con] == 1) ctx->conType[con] = 2;
        } else {
            store->hasObjTerms = 1;
        }
    }
    return 0;
}

int addQuadraticTerms(TX_context* ctx, const QuadArgs& a) {
    int rc = checkQuadArguments(ctx, a);
    // The empty-list code is internal and becomes a plain success here, before runModelChange is
    // entered.
    if (rc == kEmptyList) return 0;
    if (rc) return rc;
    return runModelChange(ctx, [&] {
        ModelInstance* model = ctx->modelInstance;
        QuadraticStructure* store = model->quadratic;
        int64_t toStore = 0;
        // Counting first lets the list grow in one step. The elements are not checked yet, which
        // is no problem because storesTerm only compares their values and never uses them as
        // indexes.
        for (int64_t k = 0; k < a.nnz; ++k) toStore += storesTerm(a, k) ? 1 : 0;
        const int64_t first = appendHessianEntries(ctx, model, toStore, kSourceQuadratic, kObjectiveOwner);
        int64_t stored = 0;
        // The term counters further down are raised only after every element has passed, so a
        // failing call leaves them unchanged.
        if (int bad = storeQuadraticTerms(ctx, a, first, &stored)) {
            // The terms of a failed call do not count.
            model->hessEntryCount = first;
            return bad;
        }
        // Reached with zero when every element was linear or a dropped zero. The counters and the
        // added-terms flags then stay as they were.
        if (stored == 0) return 0;
        store->termCount += stored;
        if (a.constraintForm) {
            store->conTermCount += stored;
            model->quadConTermsAdded = 1;
        } else {
            store->objTermCount += stored;
            model->quadObjTermsAdded = 1;
            // The same rule as for conType: only -1 and 1 change to 2.
            if (ctx->objectiveType == -1 || ctx->objectiveType == 1) ctx->objectiveType = 2;
        }
        return 0;
    });
}

}  // namespace

extern "C" TX_API int TX_add_con_quadratic_struct(TX_context* ctx, int64_t nnz, const int* indexCons,
                                                  const int* indexVars1, const int* indexVars2, const double* coefs) {
    static const char kName[] = "TX_add_con_quadratic_struct";
    if (int rc = checkModelCall(ctx, kName, kConNeeds, SolveRule::BeforeSolve)) return rc;
    return addQuadraticTerms(ctx, {kName, true, nnz, indexCons, indexVars1, indexVars2, coefs});
}

extern "C" TX_API int TX_add_con_quadratic_struct_one(TX_context* ctx, int64_t nnz, int indexCon, const int* indexVars1,
                                                      const int* indexVars2, const double* coefs) {
    static const char kName[] = "TX_add_con_quadratic_struct_one";
    if (int rc = checkModelCall(ctx, kName, kConNeeds, SolveRule::BeforeSolve)) return rc;
    if (nnz == 0) return 0;
    // The plural adder makes the same test, but it has to happen here too, since a negative count
    // converted to size_t would ask for an enormous array.
    if (nnz < 0)
        return failCall(ctx, TX_RC_BAD_COUNT,
                        "ERROR: The number of nonzero elements passed to %s() must be non-negative.\n", kName);
    // Declared outside the lambda so that the release after runArmed can reach the array whichever
    // code comes back.
    int32_t* cons = nullptr;
    int code = runArmed(ctx, false, [&] {
        resizeIntArray(ctx, &cons, static_cast<size_t>(nnz));
        // The plural adder expects one constraint index per element: nnz = 3 and indexCon = 2 give
        // {2, 2, 2}. The index itself is checked there, element by element.
        std::fill(cons, cons + nnz, indexCon);
        return TX_add_con_quadratic_struct(ctx, nnz, cons, indexVars1, indexVars2, coefs);
    });
    freePointer(&cons);
    return code;
}

extern "C" TX_API int TX_add_con_quadratic_term(TX_context* ctx, int indexCon, int indexVar1, int indexVar2,
                                                double coef) {
    // Messages name the plural form here as well. The by-value parameters act as arrays of length
    // one, and their addresses stay valid until the call returns.
    static const char kName[] = "TX_add_con_quadratic_struct";
    if (int rc = checkModelCall(ctx, kName, kConNeeds, SolveRule::BeforeSolve)) return rc;
    return addQuadraticTerms(ctx, {kName, true, 1, &indexCon, &indexVar1, &indexVar2, &coef});
}

extern "C" TX_API int TX_add_obj_quadratic_struct(TX_context* ctx, int64_t nnz, const int* indexVars1,
                                                  const int* indexVars2, const double* coefs) {
    static const char kName[] = "TX_add_obj_quadratic_struct";
    if (int rc = checkModelCall(ctx, kName, kNeedsVars, SolveRule::BeforeSolve)) return rc;
    // The objective form has no constraint indexes. The NULL passed for them is never read,
    // because every use of indexCons is guarded by constraintForm.
    return addQuadraticTerms(ctx, {kName, false, nnz, nullptr, indexVars1, indexVars2, coefs});
}

extern "C" TX_API int TX_add_obj_quadratic_term(TX_context* ctx, int indexVar1, int indexVar2, double coef) {
    static const char kName[] = "TX_add_obj_quadratic_struct";
    if (int rc = checkModelCall(ctx, kName, kNeedsVars, SolveRule::BeforeSolve)) return rc;
    // Takes the same path as a list of length one, so a negative indexVar2 makes this a linear
    // objective term too.
    return addQuadraticTerms(ctx, {kName, false, 1, nullptr, &indexVar1, &indexVar2, &coef});
}
