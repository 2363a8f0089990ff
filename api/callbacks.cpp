// Registration of the host's evaluation routines (callback structures with
// their items and derivative patterns) and of the host routines kept in the
// context.
#include <cmath>
#include <cstring>
#include <vector>

#include "api/call_checks.h"
#include "api/model_instance.h"

namespace {

constexpr char kAddEval[] = "TX_add_eval_callback";
constexpr char kAddLsq[] = "TX_add_lsq_eval_callback";
constexpr char kSetGrad[] = "TX_set_cb_grad";
constexpr char kSetHess[] = "TX_set_cb_hess";
constexpr char kSetRsdJac[] = "TX_set_cb_rsd_jac";
constexpr char kRelSteps[] = "TX_set_cb_relstepsizes";

// The dense pattern counts.
constexpr int kAllVariables = -1;
// These stand in for nnzJ or nnzH, and the index arrays are then not read. For those two counts -1
// is an ordinary negative count and is refused, although for nV it means all variables.
constexpr int64_t kDenseRowMajor = -2;
constexpr int64_t kDenseColMajor = -3;

// With an adder the second message line tells the host which function makes a structure. Without
// one, a single line is printed. Both paths record the same code and set the error state.
int reportNullCb(TX_context* ctx, const char* name, const char* adder) {
    printMessage(ctx, "ERROR: Callback structure cb passed to %s() is NULL.\n", name);
    if (!adder) return markFailure(ctx, FailureKind::ModelCall, TX_RC_NULL_ARGUMENT);
    return failCall(ctx, TX_RC_NULL_ARGUMENT, "       First call %s() to define a callback structure.\n", adder);
}

// Tells the host that a pattern is fixed by the first call for it. The caller tests the
// structure's given flag, since this function only reports.
int reportGivenTwice(TX_context* ctx, const char* name) {
    printMessage(ctx, "ERROR: %s() has already been called for this callback structure,\n", name);
    return failCall(ctx, TX_RC_CALL_NOT_ALLOWED, "       and should only be called once.\n");
}

// The code is a parameter because a repeated index is reported with the range code of its own
// kind, so variables, constraints and residuals give different codes.
int reportRepeated(TX_context* ctx, int code, const char* item, int index, const char* array, const char* name) {
    printMessage(ctx, "ERROR: %s index %d is specified more than once\n", item, index);
    return failCall(ctx, code, "       in the array %s passed to %s().\n", array, name);
}

// One entry per item, 1 for the listed ones.
std::vector<char> markItems(int limit, int count, const int32_t* items) {
    // The items must already be known to lie in 0..limit-1, since they index the vector unchecked.
    // With limit 4 and items {2, 0} the result is {1, 0, 1, 0}.
    std::vector<char> marks(static_cast<size_t>(limit), 0);
    for (int k = 0; k < count; ++k) marks[static_cast<size_t>(items[k])] = 1;
    return marks;
}

// ---- structures and their items ----

// Appends a zeroed structure to the model and hands it out (out may be NULL).
// A record that cannot be made abandons the call with -503, out NULL.
CallbackStructure* appendStructure(TX_context* ctx, TX_callback** out) {
    ModelInstance* model = ctx->modelInstance;
    const size_t count = static_cast<size_t>(model->numCallbacks);
    // A new block, so that a failure keeps the existing structures reachable.
    CallbackStructure** grown = nullptr;
    // The product is checked because count + 1 pointers must fit in size_t. The block has one slot
    // more than the structures in use, and that slot is filled at the end.
    resizeByteArray(ctx, &grown, checkedSizeProduct(ctx, count + 1, sizeof(CallbackStructure*)));
    if (count) std::memcpy(grown, model->callbacks, count * sizeof(CallbackStructure*));
    freePointer(&model->callbacks);
    // From here the model owns the new block, while numCallbacks still has its old value. A
    // failure in making the structure therefore leaves a list whose counted entries are the old
    // ones.
    model->callbacks = grown;
    CallbackStructure* cb = newCallbackStructure(ctx, model);
    // Handed out before the null test, so that the host's pointer is NULL when creation fails.
    // Later argument checks do not undo this: the structure stays in the model and in the host's
    // pointer even if the adder then returns a failure.
    if (out) *out = cb;
    // The adders use the returned pointer without testing it, so a failed creation has to leave
    // the call here.
    if (!cb) reportOutOfMemory(ctx);
    model->callbacks[model->numCallbacks++] = cb;
    return cb;
}

// What differs between the two kinds of structure.
struct ItemFamily {
    ItemKind kind;
    const char* adder;     // named in the messages
    const char* countArg;  // nC, nR
    const char* listArg;   // indexCons, indexRsds
};

// The two families let storeItems serve both adders: kind selects the limit, the target list and
// the type array, and the strings only go into messages.
const ItemFamily kConstraints{ItemKind::Constraint, kAddEval, "nC", "indexCons"};
const ItemFamily kResiduals{ItemKind::Residual, kAddLsq, "nR", "indexRsds"};

// Checks and stores the constraints or residuals the structure evaluates; each
// listed item's structure type becomes 0 (callback).
int storeItems(TX_context* ctx, const ItemFamily& f, CallbackStructure* cb, int count, const int* indices) {
    // A structure with no items is accepted and its list pointer is not looked at.
    // TX_add_eval_callback_one relies on this when it passes 0 and NULL for an objective-only
    // structure.
    if (count == 0) return 0;
    const int limit = itemLimit(ctx, f.kind);
    if (count < 0)
        return failCall(ctx, TX_RC_BAD_COUNT, "ERROR: The number of elements %s passed to %s() must be non-negative.\n",
                        f.countArg, f.adder);
    // Items may not repeat, so a count above the limit could never be valid. Testing it first
    // avoids allocating for such a list.
    if (count > limit)
        return failCall(ctx, TX_RC_BAD_COUNT,
                        "ERROR: The number of elements %s passed to %s() cannot be greater than %d.\n", f.countArg,
                        f.adder, limit);
    if (!indices)
        return failCall(ctx, TX_RC_NULL_ARGUMENT, "ERROR: Parameter %s passed to %s() is NULL.\n", f.listArg, f.adder);

    const bool cons = f.kind == ItemKind::Constraint;
    int32_t** list = cons ? &cb->indexCons : &cb->indexRsds;
    int32_t* types = cons ? ctx->conType : ctx->rsdTypes;
    // Sized before the indices are checked. If a later index fails, the block holds a partial
    // list, but nC or nR has not been set, so the count does not cover it.
    resizeIntArray(ctx, list, static_cast<size_t>(count));
    std::vector<char> seen(static_cast<size_t>(limit), 0);
    for (int k = 0; k < count; ++k) {
        const int i = indices[k];
        if (i < 0 || i >= limit) return reportIndexRange(ctx, FailureKind::ModelCall, f.kind, i, limit);
        // The range test has to come first because i indexes seen. With m = 5 and the list {3, 1,
        // 3}, the third entry finds seen[3] set and the call fails.
        if (seen[static_cast<size_t>(i)])
            return reportRepeated(ctx, indexRangeCode(f.kind), cons ? "Constraint" : "Residual", i, f.listArg, f.adder);
        seen[static_cast<size_t>(i)] = 1;
        // Written as each item passes, so a failure further down the list leaves the types of the
        // items before it already changed.
        types[i] = 0;
        (*list)[k] = i;
    }
    // The count and its given flag are written last, once the complete list has passed.
    if (cons) {
        cb->nC = count;
        cb->consGiven = 1;
    } else {
        cb->nR = count;
        cb->rsdsGiven = 1;
    }
    return 0;
}

int addEvalCallback(TX_context* ctx, int evalObj, int nC, const int* indexCons, TX_eval_callback* funcCallback,
                    TX_callback** out) {
    // The structure is appended before the arguments are checked. The items are checked before the
    // routine pointer, so a call with both a bad nC and a NULL routine reports nC.
    return runModelChange(ctx, [&] {
        CallbackStructure* cb = appendStructure(ctx, out);
        cb->isFcCallback = 1;
        // Any nonzero evalObj is stored as 1. The context's objective type changes here too,
        // before the constraint list is checked.
        if (evalObj) {
            cb->evalObj = 1;
            ctx->objectiveType = 0;
        }
        if (int rc = storeItems(ctx, kConstraints, cb, nC, indexCons)) return rc;
        if (!funcCallback)
            return failCall(ctx, TX_RC_NULL_ARGUMENT,
                            "ERROR: Function callback pointer funcCallback passed to %s() is NULL.\n", kAddEval);
        cb->funcCallback = funcCallback;
        return 0;
    });
}

int addLsqEvalCallback(TX_context* ctx, int nR, const int* indexRsds, TX_eval_callback* rsdCallback,
                       TX_callback** out) {
    // Follows the same order as addEvalCallback: append, items, then routine. It leaves
    // isFcCallback and evalObj as the new structure has them, since those belong to function and
    // constraint structures.
    return runModelChange(ctx, [&] {
        CallbackStructure* cb = appendStructure(ctx, out);
        if (int rc = storeItems(ctx, kResiduals, cb, nR, indexRsds)) return rc;
        if (!rsdCallback)
            return failCall(ctx, TX_RC_NULL_ARGUMENT,
                            "ERROR: Function callback pointer rsdCallback passed to %s() is NULL.\n", kAddLsq);
        cb->rsdCallback = rsdCallback;
        return 0;
    });
}

// ---- derivative patterns ----

int setObjGradPattern(TX_context* ctx, CallbackStructure* cb, int nV, const int* objGradIndexVars) {
    const int n = ctx->app_n;
    // Returning 0 lets TX_set_cb_grad go on to the Jacobian half. Only a positive nV draws the
    // warning; -1 and 0 are passed over silently.
    if (!cb->evalObj) {
        if (nV > 0) {
            printMessage(ctx,
                         "WARNING: The objective function is not part of the callback in %s() (evalObj is FALSE),\n",
                         kSetGrad);
            printMessage(
                ctx, "         however nV is positive.  The objective gradient sparsity pattern will be ignored.\n");
        }
        return 0;
    }
    const bool all = nV == kAllVariables;
    // kAllVariables becomes n before the range tests. With n = 5, nV = -1 gives 5 entries, while
    // nV = -2 stays negative and is refused below.
    const int count = all ? n : nV;
    if (count == 0) return 0;
    if (count < 0)
        return failCall(ctx, TX_RC_BAD_COUNT,
                        "ERROR: The number of elements nV passed to TX_set_cb_grad() must be non-negative.\n");
    if (count > n)
        return failCall(ctx, TX_RC_BAD_COUNT,
                        "ERROR: The number of elements nV passed to TX_set_cb_grad() cannot be greater than %d.\n", n);
    if (!all && !objGradIndexVars)
        return failCall(ctx, TX_RC_NULL_ARGUMENT,
                        "ERROR: Parameter objGradIndexVars passed to TX_set_cb_grad() is NULL.\n");
    // The flag covers the gradient and the Jacobian together, and TX_set_cb_grad sets it only
    // after both halves have run. Setting it in this function would make the Jacobian half of the
    // same call report a second call.
    if (cb->gradStructureGiven) return reportGivenTwice(ctx, kSetGrad);

    // The block is filled as the indices are checked, and nV is set only at the end, so a failing
    // list does not become the structure's recorded pattern.
    resizeIntArray(ctx, &cb->objGradIndexVars, static_cast<size_t>(count));
    std::vector<char> seen(static_cast<size_t>(n), 0);
    for (int k = 0; k < count; ++k) {
        // In the all case the index array may be NULL and is not read: entry k is simply variable
        // k.
        const int j = all ? k : objGradIndexVars[k];
        if (j < 0 || j >= n) return reportIndexRange(ctx, FailureKind::ModelCall, ItemKind::Variable, j, n);
        // The message names the adder, as hosts know it.
        if (seen[static_cast<size_t>(j)])
            return reportRepeated(ctx, TX_RC_VAR_INDEX_RANGE, "Variable", j, "objGradIndexVars", kAddEval);
        seen[static_cast<size_t>(j)] = 1;
        cb->objGradIndexVars[k] = j;
    }
    cb->nV = count;
    return 0;
}

// What differs between the Jacobian of the constraints and that of the residuals.
struct JacFamily {
    // The warning member is itself a format string with one %s for the function name. The
    // negativeCount, nullItems, nullVars and notOfStructure texts are printed through "%s" and
    // take no arguments.
    ItemKind kind;
    const char* name;
    const char* negativeCount;
    const char* nullItems;
    const char* nullVars;
    const char* item;  // Constraint, Residual
    const char* notOfStructure;
    const char* warning;
};

const JacFamily kConJacobian{
    ItemKind::Constraint,
    kSetGrad,
    "ERROR: The number of nonzero elements nnzJ passed to TX_set_cb_grad() must be non-negative.\n",
    "ERROR: Parameter jacIndexCons passed to TX_set_cb_grad() is NULL, but nnzJ is positive\n",
    "ERROR: Parameter jacIndexVars passed to TX_set_cb_grad() is NULL, but nnzJ is positive\n",
    "Constraint",
    "       as part of the callback through parameter indexCons passed to TX_add_eval_callback().\n",
    "WARNING: The constraints are not part of the callback in %s() (nC <= 0),\n",
};

const JacFamily kRsdJacobian{
    ItemKind::Residual,
    kSetRsdJac,
    "ERROR: The number of nonzero Jacobian elements passed to TX_set_cb_rsd_jac() must be non-negative.\n",
    "ERROR: Parameter jacIndexRsds passed to TX_set_cb_rsd_jac() is NULL, but nnzJ is positive.\n",
    "ERROR: Parameter jacIndexVars passed to TX_set_cb_rsd_jac() is NULL, but nnzJ is positive.\n",
    "Residual",
    "       as part of the callback through parameter indexRsds passed to TX_add_lsq_eval_callback().\n",
    "WARNING: The residuals are not part of the callback in %s() (nR <= 0),\n",
};

// Pair k of a dense pattern over the structure's items and n variables.
struct DensePattern {
    bool rowMajor;
    int items;
    const int32_t* itemList;
    int n;
    // Needs n > 0 and items > 0, which setJacPattern ensures by returning on a count of 0. With
    // itemList {4, 7}, n = 3 and k = 4, row order gives item 7 (4 / 3 = 1) and variable 1 (4 % 3).
    // Column order gives item 4 (4 % 2 = 0) and variable 2 (4 / 2).
    void pair(int64_t k, int* item, int* var) const {
        if (rowMajor) {
            *item = itemList[k / n];
            *var = static_cast<int>(k % n);
        } else {
            *item = itemList[k % items];
            *var = static_cast<int>(k / items);
        }
    }
};

// The Jacobian pattern of the structure's constraints or residuals. Every pair
// is checked before anything is stored, so a failing call adds nothing; then
// the pairs go to the model's entry list (value 0, source 3) and the structure
// records their list indices.
int setJacPattern(TX_context* ctx, const JacFamily& f, CallbackStructure* cb, int64_t nnzJ, const int* jacItems,
                  const int* jacVars) {
    // Chooses between the two sets of fields in the structure and the model. The same choice is
    // made at each use below, so a field added for one family needs its partner for the other.
    const bool cons = f.kind == ItemKind::Constraint;
    const int items = cons ? cb->nC : cb->nR;
    const int32_t* itemList = cons ? cb->indexCons : cb->indexRsds;
    const int n = ctx->app_n;
    // A pattern without items is ignored, not refused. The dense codes are negative, so they give
    // no warning here either.
    if (items <= 0) {
        if (nnzJ > 0) {
            printMessage(ctx, f.warning, f.name);
            printMessage(ctx, "         however nnzJ is positive.  The Jacobian sparsity pattern will be ignored.\n");
        }
        return 0;
    }
    const bool dense = nnzJ == kDenseRowMajor || nnzJ == kDenseColMajor;
    // A dense pattern has items * n entries, for example 2 constraints and 3 variables give 6. The
    // product is formed with an overflow check because it later sizes the arrays.
    const int64_t count =
        dense ? static_cast<int64_t>(checkedSizeProduct(ctx, static_cast<size_t>(items), static_cast<size_t>(n)))
              : nnzJ;
    // Comes before the repeated-call test, so a second call that brings no entries is accepted
    // even when a pattern was given before.
    if (count == 0) return 0;
    if (count < 0) return failCall(ctx, TX_RC_BAD_COUNT, "%s", f.negativeCount);
    if (!dense && !jacItems) return failCall(ctx, TX_RC_NULL_ARGUMENT, "%s", f.nullItems);
    if (!dense && !jacVars) return failCall(ctx, TX_RC_NULL_ARGUMENT, "%s", f.nullVars);
    if (cons ? cb->gradStructureGiven : cb->rsdJacStructureGiven) return reportGivenTwice(ctx, f.name);

    if (!dense) {
        const int limit = itemLimit(ctx, f.kind);
        // One mark per item of the model turns the membership test for each entry into a lookup
        // instead of a search through the structure's list.
        const std::vector<char> ofStructure = markItems(limit, items, itemList);
        for (int64_t k = 0; k < count; ++k) {
            const int item = jacItems[k];
            const int var = jacVars[k];
            // Widened to long long to match %lld, since int64_t is a different type on some
            // platforms.
            const long long kk = k;
            if (var < 0 || var >= n) {
                printMessage(ctx, "ERROR: Variable index %d for sparse Jacobian element %lld outside of range.\n", var,
                             kk);
                return failCall(ctx, TX_RC_VAR_INDEX_RANGE,
                                "       The index should be less than %d and non-negative.\n", n);
            }
            // Has to come before the membership test below, which uses item as an index into the
            // marks.
            if (item < 0 || item >= limit) {
                printMessage(ctx, "ERROR: %s index %d for sparse Jacobian element %lld outside of range.\n", f.item,
                             item, kk);
                return failCall(ctx, indexRangeCode(f.kind),
                                "       The index should be less than %d and non-negative.\n", limit);
            }
            // An item can be in range and still not belong here: with m = 3 and a structure over
            // constraints {0, 2}, an entry for constraint 1 is refused.
            if (!ofStructure[static_cast<size_t>(item)]) {
                printMessage(ctx, "ERROR: %s index %d for sparse Jacobian element %lld was not set\n", f.item, item,
                             kk);
                return failCall(ctx, indexRangeCode(f.kind), "%s", f.notOfStructure);
            }
        }
    }

    ModelInstance* model = ctx->modelInstance;
    const size_t bytes = checkedSizeProduct(ctx, static_cast<size_t>(count), sizeof(int64_t));
    int64_t** listPos = cons ? &cb->jacListPos : &cb->rsdJacListPos;
    // The structure's own arrays are sized before the model's list grows, so running out of memory
    // here leaves the model's entry list as it was.
    resizeByteArray(ctx, listPos, bytes);
    if (cons) {
        resizeByteArray(ctx, &cb->jacAssembledPos, bytes);
        cb->jacPosIdentity = 0;
    }
    // Reserves count consecutive places and gives the first one, so entry k of this pattern
    // belongs at first + k.
    const int64_t first = cons ? appendJacobianEntries(ctx, model, count, kSourceCallback)
                               : appendRsdJacobianEntries(ctx, model, count, kSourceCallback);
    // Read from the model only after the append, because growing the lists can move the arrays and
    // leave earlier pointers stale.
    int32_t* rows = cons ? model->jacIndexCons : model->rsdJacIndexRsds;
    int32_t* cols = cons ? model->jacIndexVars : model->rsdJacIndexVars;
    double* values = cons ? model->jacValues : model->rsdJacValues;
    const DensePattern pattern{nnzJ == kDenseRowMajor, items, itemList, n};
    for (int64_t k = 0; k < count; ++k) {
        int item = 0;
        int var = 0;
        if (dense) {
            pattern.pair(k, &item, &var);
        } else {
            item = jacItems[k];
            var = jacVars[k];
        }
        // Repeated pairs are kept; the assembly merges them.
        const int64_t at = first + k;
        // With first = 10, the pair k = 2 goes to place 12 of the model's list, and the
        // structure's list position 2 records 12. The value starts at 0.0 and the pattern is
        // usable without any evaluation.
        rows[at] = item;
        cols[at] = var;
        values[at] = 0.0;
        (*listPos)[k] = at;
        // Until the assembly maps it, an entry's place is its list index.
        if (cons) cb->jacAssembledPos[k] = at;
    }
    // Counts the pairs as given, repeats included, so it matches the length of the position list
    // rather than the number of distinct places.
    if (cons)
        cb->nnzJ = count;
    else
        cb->nnzRsdJ = count;
    return 0;
}

int setHessPattern(TX_context* ctx, CallbackStructure* cb, int64_t nnzH, const int* vars1, const int* vars2) {
    const int n = ctx->app_n;
    const bool dense = nnzH == kDenseRowMajor || nnzH == kDenseColMajor;
    // Counts one triangle with its diagonal: n = 3 gives 6. The cast comes before the
    // multiplication because n = 50000 gives 2500050000, which does not fit in a 32-bit int.
    const int64_t count = dense ? static_cast<int64_t>(n) * (n + 1) / 2 : nnzH;
    if (count == 0) return 0;
    if (count < 0)
        return failCall(
            ctx, TX_RC_BAD_COUNT,
            "ERROR: The number of nonzero elements nnzH passed to TX_set_cb_hess() must be non-negative.\n");
    if (!dense && !vars1)
        return failCall(ctx, TX_RC_NULL_ARGUMENT,
                        "ERROR: Parameter hessIndexVars1 passed to TX_set_cb_hess() is NULL, but nnzH is positive.\n");
    if (!dense && !vars2)
        return failCall(ctx, TX_RC_NULL_ARGUMENT,
                        "ERROR: Parameter hessIndexVars2 passed to TX_set_cb_hess() is NULL, but nnzH is positive.\n");
    // An empty pattern returns before this test but still sets the flag in TX_set_cb_hess. A later
    // call with entries is then refused, while another empty one is accepted.
    if (cb->hessStructureGiven) return reportGivenTwice(ctx, kSetHess);
    // The !dense condition keeps the loop from touching the index arrays, which may be NULL for a
    // dense pattern. All entries are checked before the model is changed.
    for (int64_t e = 0; !dense && e < count; ++e) {
        const int pos = static_cast<int>(e);
        if (vars1[e] < 0 || vars1[e] >= n) {
            printMessage(ctx, "ERROR: Variable index %d in hessIndexVars1[%d] outside of range.\n", vars1[e], pos);
            return failCall(ctx, TX_RC_VAR_INDEX_RANGE, "       The index should be less than %d and non-negative.\n",
                            n);
        }
        if (vars2[e] < 0 || vars2[e] >= n) {
            printMessage(ctx, "ERROR: Variable index %d in hessIndexVars2[%d] outside of range.\n", vars2[e], pos);
            return failCall(ctx, TX_RC_VAR_INDEX_RANGE, "       The index should be less than %d and non-negative.\n",
                            n);
        }
    }

    ModelInstance* model = ctx->modelInstance;
    // Sized before the append for the same reason as in setJacPattern: a failed allocation must
    // not leave entries in the model's list that the structure has no positions for.
    resizeByteArray(ctx, &cb->hessListPos, checkedSizeProduct(ctx, static_cast<size_t>(count), sizeof(int64_t)));
    cb->hessPosIdentity = 0;
    // Owner m orders the callback entries after every quadratic term.
    const int64_t first = appendHessianEntries(ctx, model, count, kSourceCallback, ctx->app_m);
    int64_t k = 0;
    // Puts the smaller index first, so each entry lies in the upper triangle whichever way the
    // host gave it: (5, 2) is stored as (2, 5). Giving both (2, 5) and (5, 2) makes two entries
    // for the same place. k advances with each call, so the order of calls is the order of the
    // entries.
    auto store = [&](int r, int c) {
        const int64_t at = first + k;
        model->hessIndexVars1[at] = r < c ? r : c;
        model->hessIndexVars2[at] = r < c ? c : r;
        model->hessValues[at] = 0.0;
        cb->hessListPos[k++] = at;
    };
    // For n = 3 the row order is (0,0), (0,1), (0,2), (1,1), (1,2), (2,2). It must yield exactly
    // the n(n+1)/2 entries reserved above.
    if (nnzH == kDenseRowMajor) {
        for (int r = 0; r < n; ++r)
            for (int c = r; c < n; ++c) store(r, c);
    } else if (nnzH == kDenseColMajor) {
        // For n = 3 the column order is (0,0), (0,1), (1,1), (0,2), (1,2), (2,2): the same entries
        // as in row order, but in a different sequence that the host's value array has to follow.
        for (int c = 0; c < n; ++c)
            for (int r = 0; r <= c; ++r) store(r, c);
    } else {
        for (int64_t e = 0; e < count; ++e) store(vars1[e], vars2[e]);
    }
    cb->nnzH = count;
    return 0;
}

// ---- finite-difference steps ----

// The step array exists from the first setting on, n zeros before it.
void ensureStepSizes(TX_context* ctx, CallbackStructure* cb) {
    // An existing array is kept, so steps set earlier for other variables survive a new call. With
    // no variables there is nothing to allocate.
    if (cb->relStepSizes || ctx->app_n == 0) return;
    resizeDoubleArray(ctx, &cb->relStepSizes, static_cast<size_t>(ctx->app_n));
}

// k is the position in the host's array and serves only the message; j is the variable. The index
// is tested first, so callers may use j as a subscript once this returns 0.
int checkStep(TX_context* ctx, int k, int j, double step) {
    const int n = ctx->app_n;
    if (j < 0 || j >= n) return reportIndexRange(ctx, FailureKind::ModelCall, ItemKind::Variable, j, n);
    // Refuses NaN and both infinities. The sign and size of the step are not looked at, so zero
    // and negative values pass.
    if (std::isfinite(step)) return 0;
    printMessage(ctx, "ERROR: Parameter xRelStepSizes[%d] corresponding to variable %d.\n", k, j);
    return failCall(ctx, TX_RC_BAD_PARAM, "       is undefined.\n");
}

int reportStepCountAboveN(TX_context* ctx) {
    return failCall(ctx, TX_RC_BAD_COUNT,
                    "ERROR: The number of elements nV passed to %s() cannot be greater than %d.\n", kRelSteps,
                    ctx->app_n);
}

// ---- host routine slots ----

template <class Routine>
int setHostRoutine(TX_context* ctx, const char* name, Routine* TX_context::*slot, void* TX_context::*userSlot,
                   Routine* routine, void* userParams) {
    // Needs only a usable context, not a model, so a routine can be registered before any
    // variables exist.
    if (int rc = checkContextUsable(ctx, name)) return rc;
    ContextLock held(ctx);
    // The routine and its user pointer are changed under one lock, so they change as a pair. A
    // NULL routine is stored like any other value.
    ctx->*slot = routine;
    ctx->*userSlot = userParams;
    return 0;
}

// The getters read only the structure and touch none of the context's codes.
// The context and the structure are checked before the count is read.
template <class T, class Count>
int getCbCount(TX_context* ctx, const CallbackStructure* cb, const char* name, T* out, Count count) {
    // The error state is not consulted, so a structure's counts can still be read after a model
    // call has failed.
    if (checkContext(ctx, 0, name)) return TX_RC_BAD_CONTEXT;
    if (!cb) {
        // Printed directly instead of through failGetter, because that would write the context's
        // return code. A NULL out further down gives the same code without a message.
        printMessage(ctx, "ERROR: Callback structure cb passed to %s() is NULL.\n", name);
        return TX_RC_NULL_ARGUMENT;
    }
    if (!out) return TX_RC_NULL_ARGUMENT;
    *out = static_cast<T>(cb->*count);
    return 0;
}

}  // namespace

// ---- adders ----

extern "C" TX_API int TX_add_eval_callback(TX_context* ctx, int evalObj, int nC, const int* indexCons,
                                           TX_eval_callback* funcCallback, TX_callback** cb) {
    // Only a model not yet solved can gain structures. The checks run before addEvalCallback takes
    // the lock and appends anything.
    if (int rc = checkModelCall(ctx, kAddEval, kNeedsVars, SolveRule::BeforeSolve)) return rc;
    return addEvalCallback(ctx, evalObj, nC, indexCons, funcCallback, cb);
}

extern "C" TX_API int TX_add_eval_callback_all(TX_context* ctx, TX_eval_callback* funcCallback, TX_callback** cb) {
    if (int rc = checkModelCall(ctx, "TX_add_eval_callback_all", kNeedsVars, SolveRule::BeforeSolve)) return rc;
    // The plural form repeats the checks under its own name and takes the lock itself. With m = 0
    // it gets an empty list and makes an objective-only structure, since evalObj is 1 here.
    return callWithAllIndices(ctx, ctx->app_m, [&](int m, const int* list) {
        return TX_add_eval_callback(ctx, 1, m, list, funcCallback, cb);
    });
}

extern "C" TX_API int TX_add_eval_callback_one(TX_context* ctx, int index, TX_eval_callback* funcCallback,
                                               TX_callback** cb) {
    static const char kName[] = "TX_add_eval_callback_one";
    if (int rc = checkModelCall(ctx, kName, kNeedsVars, SolveRule::BeforeSolve)) return rc;
    const int m = ctx->app_m;
    // -1 is a valid index here and stands for the objective, so the lower bound differs from that
    // of the usual range report and the message is written out in full.
    if (index < -1 || index >= m) {
        printMessage(ctx, "ERROR: Index %d passed to %s() outside of range.\n", index, kName);
        return failCall(ctx, TX_RC_CON_INDEX_RANGE,
                        "       The index should be less than %d and greater than or equal to -1.\n", m);
    }
    if (index == -1) return addEvalCallback(ctx, 1, 0, nullptr, funcCallback, cb);
    // The address of the parameter serves as a list of one. That is enough because storeItems
    // copies the value into the structure's own list before the call returns.
    return addEvalCallback(ctx, 0, 1, &index, funcCallback, cb);
}

extern "C" TX_API int TX_add_lsq_eval_callback(TX_context* ctx, int nR, const int* indexRsds,
                                               TX_eval_callback* rsdCallback, TX_callback** cb) {
    // Residuals must have been added already, since their number is the limit for the indices and
    // their type array is written to.
    if (int rc = checkModelCall(ctx, kAddLsq, kNeedsVars | kNeedsRsds, SolveRule::BeforeSolve)) return rc;
    return addLsqEvalCallback(ctx, nR, indexRsds, rsdCallback, cb);
}

extern "C" TX_API int TX_add_lsq_eval_callback_all(TX_context* ctx, TX_eval_callback* rsdCallback, TX_callback** cb) {
    if (int rc = checkModelCall(ctx, "TX_add_lsq_eval_callback_all", kNeedsVars | kNeedsRsds, SolveRule::BeforeSolve))
        return rc;
    // The list is as long as app_nR, while storeItems measures it against the model's numRsds. The
    // two have to agree: a larger app_nR would make the plural refuse the count, and a smaller one
    // would leave residuals out.
    return callWithAllIndices(ctx, ctx->app_nR, [&](int nR, const int* list) {
        return TX_add_lsq_eval_callback(ctx, nR, list, rsdCallback, cb);
    });
}

extern "C" TX_API int TX_add_lsq_eval_callback_one(TX_context* ctx, int index, TX_eval_callback* rsdCallback,
                                                   TX_callback** cb) {
    static const char kName[] = "TX_add_lsq_eval_callback_one";
    if (int rc = checkModelCall(ctx, kName, kNeedsVars | kNeedsRsds, SolveRule::BeforeSolve)) return rc;
    const int nR = ctx->app_nR;
    // Unlike the constraint form, -1 has no meaning here and is refused.
    if (index < 0 || index >= nR) {
        printMessage(ctx, "ERROR: Index %d passed to %s() outside of range.\n", index, kName);
        return failCall(ctx, TX_RC_RSD_INDEX_RANGE, "       The index should be less than %d and non-negative.\n", nR);
    }
    return addLsqEvalCallback(ctx, 1, &index, rsdCallback, cb);
}

// ---- derivative patterns ----

extern "C" TX_API int TX_set_cb_grad(TX_context* ctx, TX_callback* cb, int nV, const int* objGradIndexVars,
                                     int64_t nnzJ, const int* jacIndexCons, const int* jacIndexVars,
                                     TX_eval_callback* gradCallback) {
    if (int rc = checkModelCall(ctx, kSetGrad, kNeedsVars, SolveRule::BeforeSolve)) return rc;
    if (!cb) return reportNullCb(ctx, kSetGrad, kAddEval);
    return runModelChange(ctx, [&] {
        // The gradient half runs first, and the Jacobian half is skipped when it fails. A failure
        // in the Jacobian half does not take back a gradient pattern already stored.
        int rc = setObjGradPattern(ctx, cb, nV, objGradIndexVars);
        if (rc == 0) rc = setJacPattern(ctx, kConJacobian, cb, nnzJ, jacIndexCons, jacIndexVars);
        // Set whatever the result, and only after both halves have tested it. A pattern that was
        // ignored with a warning also uses up the one call.
        cb->gradStructureGiven = 1;
        // Stored only on success. A NULL routine is accepted without a message and leaves the
        // structure with a pattern but no gradient routine.
        if (rc == 0) cb->gradCallback = gradCallback;
        return rc;
    });
}

extern "C" TX_API int TX_set_cb_hess(TX_context* ctx, TX_callback* cb, int64_t nnzH, const int* hessIndexVars1,
                                     const int* hessIndexVars2, TX_eval_callback* hessCallback) {
    // Unlike the gradient pattern, the Hessian pattern is not tied to the structure's items: a
    // structure without objective or constraints can still take one.
    if (int rc = checkModelCall(ctx, kSetHess, kNeedsVars, SolveRule::BeforeSolve)) return rc;
    if (!cb) return reportNullCb(ctx, kSetHess, kAddEval);
    return runModelChange(ctx, [&] {
        const int rc = setHessPattern(ctx, cb, nnzH, hessIndexVars1, hessIndexVars2);
        cb->hessStructureGiven = 1;
        if (rc == 0) cb->hess_callback = hessCallback;
        return rc;
    });
}

extern "C" TX_API int TX_set_cb_rsd_jac(TX_context* ctx, TX_callback* cb, int64_t nnzJ, const int* jacIndexRsds,
                                        const int* jacIndexVars, TX_eval_callback* rsdJacCallback) {
    if (int rc = checkModelCall(ctx, kSetRsdJac, kNeedsVars | kNeedsRsds, SolveRule::BeforeSolve)) return rc;
    if (!cb) return reportNullCb(ctx, kSetRsdJac, kAddLsq);
    return runModelChange(ctx, [&] {
        // Shares setJacPattern with the constraints but has its own given flag, so giving one
        // Jacobian does not block the other.
        const int rc = setJacPattern(ctx, kRsdJacobian, cb, nnzJ, jacIndexRsds, jacIndexVars);
        cb->rsdJacStructureGiven = 1;
        if (rc == 0) cb->rsdJacCallback = rsdJacCallback;
        return rc;
    });
}

// ---- settings that may change between solves ----

extern "C" TX_API int TX_set_cb_user_params(TX_context* ctx, TX_callback* cb, void* userParams) {
    static const char kName[] = "TX_set_cb_user_params";
    // No solve rule is passed, so the pointer may also be changed after a solve.
    if (int rc = checkModelCall(ctx, kName, kNeedsVars)) return rc;
    if (!cb) return reportNullCb(ctx, kName, nullptr);
    // Only a warning: NULL is still stored below, which is how an earlier pointer is cleared.
    if (!userParams) printMessage(ctx, "WARNING: userParams structure passed to %s() is NULL.\n", kName);
    ContextLock held(ctx);
    cb->userParams = userParams;
    return 0;
}

extern "C" TX_API int TX_set_cb_gradopt(TX_context* ctx, TX_callback* cb, int gradopt) {
    static const char kName[] = "TX_set_cb_gradopt";
    if (int rc = checkModelCall(ctx, kName, kNeedsVars)) return rc;
    if (!cb) return reportNullCb(ctx, kName, nullptr);
    // The cast turns a negative value into a very large one, so a single comparison refuses both
    // ends: -1 becomes the largest unsigned value.
    if (static_cast<unsigned>(gradopt) > TX_GRADOPT_USER_CENTRAL)
        return failCall(ctx, TX_RC_BAD_PARAM, "ERROR: Value gradopt=%d passed to %s() is invalid.\n", gradopt, kName);
    ContextLock held(ctx);
    cb->gradopt = gradopt;
    return 0;
}

extern "C" TX_API int TX_set_cb_relstepsizes(TX_context* ctx, TX_callback* cb, int nV, const int* indexVars,
                                             const double* xRelStepSizes) {
    if (int rc = checkModelCall(ctx, kRelSteps, kNeedsVars)) return rc;
    // Comes before the structure and array tests, so a call with nV = 0 succeeds even when cb is
    // NULL.
    if (nV == 0) return 0;
    if (nV < 0)
        return failCall(ctx, TX_RC_BAD_COUNT, "ERROR: The number of elements nV passed to %s() must be non-negative.\n",
                        kRelSteps);
    if (nV > ctx->app_n) return reportStepCountAboveN(ctx);
    if (!cb) return reportNullCb(ctx, kRelSteps, nullptr);
    if (!indexVars) return reportNullArgument(ctx, FailureKind::ModelCall, "indexVars", kRelSteps);
    if (!xRelStepSizes) return reportNullArgument(ctx, FailureKind::ModelCall, "xRelStepSizes", kRelSteps);
    return runModelChange(ctx, [&] {
        ensureStepSizes(ctx, cb);
        std::vector<char> seen(static_cast<size_t>(ctx->app_n), 0);
        for (int k = 0; k < nV; ++k) {
            const int j = indexVars[k];
            // The bounds are repeated here because j has not been checked yet and indexes seen. An
            // index out of range skips this test and is reported by checkStep.
            if (j >= 0 && j < ctx->app_n && seen[static_cast<size_t>(j)])
                return reportRepeated(ctx, TX_RC_VAR_INDEX_RANGE, "Variable", j, "indexVars", kRelSteps);
            if (int rc = checkStep(ctx, k, j, xRelStepSizes[k])) return rc;
            seen[static_cast<size_t>(j)] = 1;
            // Stored one by one, so the steps before a failing entry keep their new values. With
            // {0, 1, 1} variables 0 and 1 are set and the third entry fails.
            cb->relStepSizes[j] = xRelStepSizes[k];
        }
        return 0;
    });
}

extern "C" TX_API int TX_set_cb_relstepsizes_all(TX_context* ctx, TX_callback* cb, const double* xRelStepSizes) {
    if (int rc = checkModelCall(ctx, kRelSteps, kNeedsVars)) return rc;
    // Since the list is 0..n-1, xRelStepSizes[k] is the step of variable k. With no variables the
    // plural gets a count of 0 and returns 0.
    return callWithAllIndices(ctx, ctx->app_n, [&](int n, const int* list) {
        return TX_set_cb_relstepsizes(ctx, cb, n, list, xRelStepSizes);
    });
}

extern "C" TX_API int TX_set_cb_relstepsize(TX_context* ctx, TX_callback* cb, int indexVar, double xRelStepSize) {
    if (int rc = checkModelCall(ctx, kRelSteps, kNeedsVars)) return rc;
    // Setting one step counts as nV = 1, which is above the limit when there are no variables.
    // This gives the count message instead of an index message with an empty range.
    if (ctx->app_n == 0) return reportStepCountAboveN(ctx);
    if (!cb) return reportNullCb(ctx, kRelSteps, nullptr);
    return runModelChange(ctx, [&] {
        // Checked before the array is made, so a refused step in this form does not create the
        // step array.
        if (int rc = checkStep(ctx, 0, indexVar, xRelStepSize)) return rc;
        ensureStepSizes(ctx, cb);
        cb->relStepSizes[indexVar] = xRelStepSize;
        return 0;
    });
}

// ---- counts of a structure ----

extern "C" TX_API int TX_get_cb_number_cons(TX_context* ctx, const TX_callback* cb, int* nC) {
    // The member pointer tells getCbCount which count to read, so the getters below share one set
    // of checks and differ only in that member and their name.
    return getCbCount(ctx, cb, "TX_get_cb_number_cons", nC, &CallbackStructure::nC);
}
extern "C" TX_API int TX_get_cb_number_rsds(TX_context* ctx, const TX_callback* cb, int* nR) {
    return getCbCount(ctx, cb, "TX_get_cb_number_rsds", nR, &CallbackStructure::nR);
}
// Gives the resolved count, not the code the host passed: after a pattern set with nV = -1 and n =
// 5 this is 5.
extern "C" TX_API int TX_get_cb_objgrad_nnz(TX_context* ctx, const TX_callback* cb, int* nV) {
    return getCbCount(ctx, cb, "TX_get_cb_objgrad_nnz", nV, &CallbackStructure::nV);
}
// Repeated pairs are counted each time, so this is the number of values in the structure's own
// pattern and can exceed the number of distinct places.
extern "C" TX_API int TX_get_cb_jacobian_nnz(TX_context* ctx, const TX_callback* cb, int64_t* nnzJ) {
    return getCbCount(ctx, cb, "TX_get_cb_jacobian_nnz", nnzJ, &CallbackStructure::nnzJ);
}
extern "C" TX_API int TX_get_cb_rsd_jacobian_nnz(TX_context* ctx, const TX_callback* cb, int64_t* nnzJ) {
    return getCbCount(ctx, cb, "TX_get_cb_rsd_jacobian_nnz", nnzJ, &CallbackStructure::nnzRsdJ);
}
// For a dense pattern with n = 3 this gives 6, the entries of one triangle, and not -2 or -3.
extern "C" TX_API int TX_get_cb_hessian_nnz(TX_context* ctx, const TX_callback* cb, int64_t* nnzH) {
    return getCbCount(ctx, cb, "TX_get_cb_hessian_nnz", nnzH, &CallbackStructure::nnzH);
}

// ---- host routines kept in the context ----

extern "C" TX_API int TX_set_newpt_callback(TX_context* ctx, TX_newpt_callback* fnPtr, void* userParams) {
    // The two member pointers must name a matching slot and user pointer. The compiler checks the
    // routine's type against its slot, but each user pointer is a plain void*, so a mismatched
    // pair would still compile.
    return setHostRoutine(ctx, "TX_set_newpt_callback", &TX_context::newptRoutine, &TX_context::newptUserParams, fnPtr,
                          userParams);
}
extern "C" TX_API int TX_set_mip_node_callback(TX_context* ctx, TX_mip_node_callback* fnPtr, void* userParams) {
    return setHostRoutine(ctx, "TX_set_mip_node_callback", &TX_context::mipNodeRoutine, &TX_context::mipNodeUserParams,
                          fnPtr, userParams);
}
extern "C" TX_API int TX_set_mip_usercuts_callback(TX_context* ctx, TX_mip_usercuts_callback* fnPtr, void* userParams) {
    return setHostRoutine(ctx, "TX_set_mip_usercuts_callback", &TX_context::userCutsRoutine,
                          &TX_context::userCutsUserParams, fnPtr, userParams);
}
extern "C" TX_API int TX_set_mip_lazyconstraints_callback(TX_context* ctx, TX_mip_lazyconstraints_callback* fnPtr,
                                                          void* userParams) {
    return setHostRoutine(ctx, "TX_set_mip_lazyconstraints_callback", &TX_context::lazyConstraintsRoutine,
                          &TX_context::lazyConstraintsUserParams, fnPtr, userParams);
}
extern "C" TX_API int TX_set_ms_process_callback(TX_context* ctx, TX_ms_process_callback* fnPtr, void* userParams) {
    return setHostRoutine(ctx, "TX_set_ms_process_callback", &TX_context::msProcessRoutine,
                          &TX_context::msProcessUserParams, fnPtr, userParams);
}
extern "C" TX_API int TX_set_ms_initpt_callback(TX_context* ctx, TX_ms_initpt_callback* fnPtr, void* userParams) {
    return setHostRoutine(ctx, "TX_set_ms_initpt_callback", &TX_context::msInitptRoutine,
                          &TX_context::msInitptUserParams, fnPtr, userParams);
}
extern "C" TX_API int TX_set_linsolver_callback(TX_context* ctx, TX_linsolver_callback* fnPtr, void* userParams) {
    return setHostRoutine(ctx, "TX_set_linsolver_callback", &TX_context::linsolverRoutine,
                          &TX_context::linsolverUserParams, fnPtr, userParams);
}
