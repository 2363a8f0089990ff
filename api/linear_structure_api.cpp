// Linear terms of the objective, the constraints and the residuals as the host
// gives them: adds at any time (residual terms only before the first solve),
// deletions and changes after a solve, which the next assembly applies.
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "api/call_checks.h"
#include "api/linear_structure.h"
#include "api/model_instance.h"

namespace {

// The single-term forms pass these plural names to their checks too; only the _one forms carry
// names of their own.
const char* const kAddCon = "TX_add_con_linear_struct";
const char* const kDelCon = "TX_del_con_linear_struct";
const char* const kChgCon = "TX_chg_con_linear_struct";
const char* const kAddObj = "TX_add_obj_linear_struct";
const char* const kDelObj = "TX_del_obj_linear_struct";
const char* const kChgObj = "TX_chg_obj_linear_struct";
const char* const kAddRsd = "TX_add_rsd_linear_struct";

constexpr unsigned kConNeeds = kNeedsVars | kNeedsCons;
constexpr unsigned kRsdNeeds = kNeedsVars | kNeedsRsds;

// Pairs an array argument with its parameter name, so that a null one can be reported by name.
struct NamedArray {
    const void* array;
    const char* name;
};

// Checks 1 to 3 of a plural form after the call checks: kEmptyList for nnz 0
// (its arrays are not looked at), else 0 or the code of the reported failure.
int checkTermArguments(TX_context* ctx, const char* name, int64_t nnz, std::initializer_list<NamedArray> arrays) {
    if (nnz == 0) return kEmptyList;
    if (nnz < 0)
        return failCall(ctx, TX_RC_BAD_COUNT,
                        "ERROR: The number of nonzero elements passed to %s() must be non-negative.\n", name);
    // The arrays are tested in the order listed, so the first null one decides the report.
    for (const NamedArray& a : arrays)
        if (!a.array) return reportNullArgument(ctx, FailureKind::ModelCall, a.name, name);
    return 0;
}

// 0 when the index lies in the kind's range, else its reported code.
int checkIndex(TX_context* ctx, ItemKind kind, int index) {
    const int limit = itemLimit(ctx, kind);
    if (index >= 0 && index < limit) return 0;
    return reportIndexRange(ctx, FailureKind::ModelCall, kind, index, limit);
}

// The second line of an undefined-coefficient report; the caller printed the first.
int undefinedCoefficient(TX_context* ctx, int code) { return failCall(ctx, code, "       is undefined.\n"); }

// A failed growth may have lost a list: the model can only be freed now.
int sealOnNoMemory(TX_context* ctx, int code) {
    // Other codes pass through without sealing the model: index and coefficient errors are found
    // before anything is stored, so the model is still intact.
    if (code == TX_RC_NO_MEMORY) markFailure(ctx, FailureKind::ModelCall, code);
    return code;
}

void markChangedAfterSolve(TX_context* ctx) {
    // Only the value -1 is turned into 1. Any other state is kept, so calling this for each of
    // several changes has no further effect.
    if (ctx->solved == -1) ctx->solved = 1;
}

// Grows an owned pending list by extra entries.
void growList(TX_context* ctx, int32_t** slot, int64_t count, int64_t extra) {
    // Neither count may be negative, as the casts would make it huge; the callers have refused a
    // negative nnz by then. The new slots are left for the caller to fill before it raises its
    // count.
    resizeIntArray(ctx, slot, checkedSizeSum(ctx, static_cast<size_t>(count), static_cast<size_t>(extra)));
}

// ---- constraint terms ----

// Every element is checked before anything is stored, so a failing call adds
// nothing. Exactly zero coefficients are not stored, and a call with nothing
// to store checks no index.
int addConTerms(TX_context* ctx, int64_t nnz, const int* indexCons, const int* indexVars, const double* coefs) {
    return sealOnNoMemory(ctx, runArmed(ctx, true, [&] {
        // The number of stored terms must be known before the entry list grows. Coefficients 2, 0,
        // -1 give 2, and the terms land in two neighbouring entries.
        int64_t stored = 0;
        for (int64_t k = 0; k < nnz; ++k)
            if (coefs[k] != 0.0) ++stored;  // NaN counts, to be refused below
        if (stored == 0) return 0;
        // Once there is something to store, the indices of zero coefficients are checked as well:
        // coefficients 0 and 5 with a bad index on the first still fail.
        for (int64_t k = 0; k < nnz; ++k) {
            // The variable is checked first, so it is the one reported when both indices of an
            // element are out of range.
            if (int rc = checkIndex(ctx, ItemKind::Variable, indexVars[k])) return rc;
            if (int rc = checkIndex(ctx, ItemKind::Constraint, indexCons[k])) return rc;
            if (!std::isfinite(coefs[k])) {
                printMessage(ctx, "ERROR: Coefficient %" PRId64 " corresponding to constraint %d and variable %d.\n", k,
                             indexCons[k], indexVars[k]);
                return undefinedCoefficient(ctx, TX_RC_BAD_CON_DATA);
            }
        }
        ModelInstance* model = ctx->modelInstance;
        LinearStructure* store = model->linear;
        // The list grows once, ahead of all writes, and e is the first new entry. The arrays are
        // reached through model below because growth may have moved them.
        int64_t e = appendJacobianEntries(ctx, model, stored, kSourceLinear);
        for (int64_t k = 0; k < nnz; ++k) {
            // Must skip exactly the elements the first pass did not count, or e would run past the
            // entries just appended.
            if (coefs[k] == 0.0) continue;
            const int32_t con = indexCons[k];
            model->jacIndexCons[e] = con;
            model->jacIndexVars[e] = indexVars[k];
            model->jacValues[e] = coefs[k];
            ++e;
            store->conHasLinear[con] = 1;
            // A constant constraint becomes linear with its first term, the reverse of what
            // linearStructApplyChanges does when the last one goes. Constraints of any other type
            // keep it.
            if (ctx->conType[con] == -1) ctx->conType[con] = 1;
        }
        // conCountAtAssembly stays as it is, so the next assembly can tell these terms from the
        // older ones. Until the section is bound again the evaluations do not see them.
        store->conTermCount += stored;
        model->linConTermsAdded = 1;
        markChangedAfterSolve(ctx);
        return 0;
    }));
}

// Only records the pairs; the entry list itself is untouched until linearStructApplyChanges runs.
// Whether a pair has a term is not looked at here, and one without any is no error.
int deleteConTerms(TX_context* ctx, int64_t nnz, const int* indexCons, const int* indexVars) {
    return sealOnNoMemory(ctx, runArmed(ctx, true, [&] {
        // All pairs are checked before the lists grow, so a bad index anywhere in the call records
        // none of them.
        for (int64_t k = 0; k < nnz; ++k) {
            if (int rc = checkIndex(ctx, ItemKind::Variable, indexVars[k])) return rc;
            if (int rc = checkIndex(ctx, ItemKind::Constraint, indexCons[k])) return rc;
        }
        LinearStructure* store = ctx->modelInstance->linear;
        // Both lists grow before the count moves, because the count covers the two together and
        // must never exceed what either holds.
        growList(ctx, &store->conDelCons, store->conDelCount, nnz);
        growList(ctx, &store->conDelVars, store->conDelCount, nnz);
        for (int64_t k = 0; k < nnz; ++k) {
            // New pairs go behind those of earlier calls, in any order and with repeats; the
            // assembly sorts them before use.
            store->conDelCons[store->conDelCount + k] = indexCons[k];
            store->conDelVars[store->conDelCount + k] = indexVars[k];
        }
        store->conDelCount += nnz;
        markChangedAfterSolve(ctx);
        return 0;
    }));
}

// The _one forms: the plural over nnz copies of one constraint or residual
// index. Count errors name the _one form; the plural's name the others.
template <class Plural>
int runOneForm(TX_context* ctx, const char* name, int64_t nnz, int index, Plural&& plural) {
    if (nnz == 0) return 0;
    if (nnz < 0)
        return failCall(ctx, TX_RC_BAD_COUNT,
                        "ERROR: The number of nonzero elements passed to %s() must be non-negative.\n", name);
    // Declared outside the lambda so that the list can be freed whether the plural succeeds or
    // reports an error.
    int32_t* list = nullptr;
    const int code = runArmed(ctx, false, [&] {
        resizeIntArray(ctx, &list, static_cast<size_t>(nnz));
        // Index 3 with nnz 4 gives the list 3, 3, 3, 3, which pairs up with the caller's variable
        // indices.
        for (int64_t k = 0; k < nnz; ++k) list[k] = index;
        // The plural makes its own call and argument checks and copies what it needs, so the list
        // may go as soon as it returns.
        return plural(static_cast<const int*>(list));
    });
    freePointer(&list);
    return code;
}

// ---- objective terms ----

int addObjTerms(TX_context* ctx, int nnz, const int* indexVars, const double* coefs) {
    // Differs from addConTerms in that zeros are neither counted out nor skipped: each of the nnz
    // elements is checked and takes a slot.
    return sealOnNoMemory(ctx, runArmed(ctx, true, [&] {
        for (int k = 0; k < nnz; ++k) {
            if (int rc = checkIndex(ctx, ItemKind::Variable, indexVars[k])) return rc;
            if (!std::isfinite(coefs[k])) {
                printMessage(ctx, "ERROR: Objective coefficient %d corresponding to variable %d.\n", k, indexVars[k]);
                return undefinedCoefficient(ctx, TX_RC_BAD_OBJ_DATA);
            }
        }
        ModelInstance* model = ctx->modelInstance;
        LinearStructure* store = model->linear;
        const size_t newCount =
            checkedSizeSum(ctx, static_cast<size_t>(store->objTermCount), static_cast<size_t>(nnz));
        // Both arrays reach the new size before a term is written, since objTermCount is the
        // length of the two together.
        resizeDoubleArray(ctx, &store->objCoefs, newCount);
        resizeIntArray(ctx, &store->objVars, newCount);
        // A zero coefficient is stored: its variable joins the gradient pattern.
        for (int k = 0; k < nnz; ++k) {
            store->objVars[store->objTermCount + k] = indexVars[k];
            store->objCoefs[store->objTermCount + k] = coefs[k];
        }
        // Raised after the terms are in place. No separate section count exists for the objective:
        // linearStructEvalFC and linearStructEvalGA run up to this count.
        store->objTermCount += nnz;
        model->linObjTermsAdded = 1;
        // An objective marked -1 turns into 1 with its first linear term; any other type stays.
        if (ctx->objectiveType == -1) ctx->objectiveType = 1;
        markChangedAfterSolve(ctx);
        return 0;
    }));
}

// Records variables, not single terms: a deletion removes every term the variable had at the last
// assembly. The objective arrays stay unchanged until linearStructApplyObjDeletions runs.
int deleteObjTerms(TX_context* ctx, int nnz, const int* indexVars) {
    return sealOnNoMemory(ctx, runArmed(ctx, true, [&] {
        for (int k = 0; k < nnz; ++k)
            if (int rc = checkIndex(ctx, ItemKind::Variable, indexVars[k])) return rc;
        LinearStructure* store = ctx->modelInstance->linear;
        growList(ctx, &store->objDelVars, store->objDelCount, nnz);
        // A variable may be listed twice, within a call or across calls, since the assembly only
        // sets a flag for it.
        for (int k = 0; k < nnz; ++k) store->objDelVars[store->objDelCount + k] = indexVars[k];
        store->objDelCount += nnz;
        markChangedAfterSolve(ctx);
        return 0;
    }));
}

// ---- residual terms ----

int addRsdTerms(TX_context* ctx, int64_t nnz, const int* indexRsds, const int* indexVars, const double* coefs) {
    // Needs no markChangedAfterSolve, unlike the constraint and objective versions, because the
    // entry points admit residual terms only before a solve.
    return sealOnNoMemory(ctx, runArmed(ctx, true, [&] {
        for (int64_t k = 0; k < nnz; ++k) {
            if (int rc = checkIndex(ctx, ItemKind::Variable, indexVars[k])) return rc;
            if (int rc = checkIndex(ctx, ItemKind::Residual, indexRsds[k])) return rc;
            if (!std::isfinite(coefs[k])) {
                printMessage(ctx, "ERROR: Coefficient %" PRId64 " corresponding to residual %d and variable %d.\n", k,
                             indexRsds[k], indexVars[k]);
                return undefinedCoefficient(ctx, TX_RC_RSD_VALUE_UNDEFINED);
            }
        }
        ModelInstance* model = ctx->modelInstance;
        // Zero coefficients are stored: their pairs join the residual-Jacobian pattern.
        const int64_t first = appendRsdJacobianEntries(ctx, model, nnz, kSourceLinear);
        for (int64_t k = 0; k < nnz; ++k) {
            const int32_t rsd = indexRsds[k];
            model->rsdJacIndexRsds[first + k] = rsd;
            model->rsdJacIndexVars[first + k] = indexVars[k];
            model->rsdJacValues[first + k] = coefs[k];
            // The type array may be absent, in which case there is nothing to update. Where it
            // exists, only residuals marked -1 change.
            if (ctx->rsdTypes && ctx->rsdTypes[rsd] == -1) ctx->rsdTypes[rsd] = 1;
        }
        // The evaluations go by rsdSectionCount, so these terms take effect once
        // linearStructBindRsdSection has run.
        model->linear->rsdTermCount += nnz;
        return 0;
    }));
}

}  // namespace

// ---- constraint terms ----

extern "C" TX_API int TX_add_con_linear_struct(TX_context* ctx, int64_t nnz, const int* indexCons,
                                               const int* indexVars, const double* coefs) {
    // The state of the context is checked before any argument, so a call made at the wrong time is
    // reported as such even if its arrays are null too.
    if (int rc = checkModelCall(ctx, kAddCon, kConNeeds)) return rc;
    int rc = checkTermArguments(ctx, kAddCon, nnz,
                                {{indexCons, "indexCons"}, {indexVars, "indexVars"}, {coefs, "coefs"}});
    // An empty list is a success for the host. It has to be caught before the general test, which
    // would hand the internal code out as an error.
    if (rc == kEmptyList) return 0;
    if (rc) return rc;
    return addConTerms(ctx, nnz, indexCons, indexVars, coefs);
}

extern "C" TX_API int TX_add_con_linear_struct_one(TX_context* ctx, int64_t nnz, int indexCon, const int* indexVars,
                                                   const double* coefs) {
    static const char kName[] = "TX_add_con_linear_struct_one";
    if (int rc = checkModelCall(ctx, kName, kConNeeds)) return rc;
    // Goes through the public plural, which also finds null arrays; only a bad count is reported
    // here.
    return runOneForm(ctx, kName, nnz, indexCon,
                      [&](const int* cons) { return TX_add_con_linear_struct(ctx, nnz, cons, indexVars, coefs); });
}

extern "C" TX_API int TX_add_con_linear_term(TX_context* ctx, int indexCon, int indexVar, double coef) {
    if (int rc = checkModelCall(ctx, kAddCon, kConNeeds)) return rc;
    // Matches the plural, where a call with only zeros succeeds without looking at the indices.
    // NaN does not compare equal to 0 and goes on to be refused.
    if (coef == 0.0) return 0;
    // The parameters serve as arrays of length one. Their values are copied into the entry list,
    // so no pointer to them outlives the call.
    return addConTerms(ctx, 1, &indexCon, &indexVar, &coef);
}

extern "C" TX_API int TX_del_con_linear_struct(TX_context* ctx, int64_t nnz, const int* indexCons,
                                               const int* indexVars) {
    // Deletions are matched against the terms of the last assembly, so they are accepted only
    // after a solve.
    if (int rc = checkModelCall(ctx, kDelCon, kConNeeds, SolveRule::AfterSolve)) return rc;
    int rc = checkTermArguments(ctx, kDelCon, nnz, {{indexCons, "indexCons"}, {indexVars, "indexVars"}});
    if (rc == kEmptyList) return 0;
    if (rc) return rc;
    return deleteConTerms(ctx, nnz, indexCons, indexVars);
}

extern "C" TX_API int TX_del_con_linear_struct_one(TX_context* ctx, int64_t nnz, int indexCon, const int* indexVars) {
    static const char kName[] = "TX_del_con_linear_struct_one";
    if (int rc = checkModelCall(ctx, kName, kConNeeds, SolveRule::AfterSolve)) return rc;
    return runOneForm(ctx, kName, nnz, indexCon,
                      [&](const int* cons) { return TX_del_con_linear_struct(ctx, nnz, cons, indexVars); });
}

extern "C" TX_API int TX_del_con_linear_term(TX_context* ctx, int indexCon, int indexVar) {
    if (int rc = checkModelCall(ctx, kDelCon, kConNeeds, SolveRule::AfterSolve)) return rc;
    // The count is 1 and the pointers are addresses of parameters, so the argument checks of the
    // plural have nothing to find.
    return deleteConTerms(ctx, 1, &indexCon, &indexVar);
}

// A change replaces every term of a pair present at the last solve by one
// term with the new coefficient (none for 0).
extern "C" TX_API int TX_chg_con_linear_struct(TX_context* ctx, int64_t nnz, const int* indexCons,
                                               const int* indexVars, const double* coefs) {
    if (int rc = checkModelCall(ctx, kChgCon, kConNeeds, SolveRule::AfterSolve)) return rc;
    int rc = checkTermArguments(ctx, kChgCon, nnz,
                                {{indexCons, "indexCons"}, {indexVars, "indexVars"}, {coefs, "coefs"}});
    if (rc == kEmptyList) return 0;
    if (rc) return rc;
    // The pending deletion cannot hit the term added next, because only entries below
    // conCountAtAssembly are compared with it. If pair (2,5) holds 1.5 and 0.5 and is changed to
    // 4, the assembly drops both and keeps the single 4.
    rc = TX_del_con_linear_struct(ctx, nnz, indexCons, indexVars);
    return rc ? rc : TX_add_con_linear_struct(ctx, nnz, indexCons, indexVars, coefs);
}

extern "C" TX_API int TX_chg_con_linear_struct_one(TX_context* ctx, int64_t nnz, int indexCon, const int* indexVars,
                                                   const double* coefs) {
    static const char kName[] = "TX_chg_con_linear_struct_one";
    if (int rc = checkModelCall(ctx, kName, kConNeeds, SolveRule::AfterSolve)) return rc;
    // Unlike the other _one forms this one checks the arrays itself: the deletion never looks at
    // coefs, so a null coefs would come to light only after the deletions had been recorded.
    int rc = checkTermArguments(ctx, kName, nnz, {{indexVars, "indexVars"}, {coefs, "coefs"}});
    if (rc == kEmptyList) return 0;
    if (rc) return rc;
    // Each of the two steps builds and frees its own list of repeated constraint indices.
    rc = TX_del_con_linear_struct_one(ctx, nnz, indexCon, indexVars);
    return rc ? rc : TX_add_con_linear_struct_one(ctx, nnz, indexCon, indexVars, coefs);
}

extern "C" TX_API int TX_chg_con_linear_term(TX_context* ctx, int indexCon, int indexVar, double coef) {
    // Checked under the name of the change first, so a call at the wrong time is not reported as a
    // failed deletion.
    if (int rc = checkModelCall(ctx, kChgCon, kConNeeds, SolveRule::AfterSolve)) return rc;
    int rc = TX_del_con_linear_struct(ctx, 1, &indexCon, &indexVar);
    // For a coefficient of 0 the addition stores nothing, and the change amounts to a plain
    // deletion.
    return rc ? rc : TX_add_con_linear_struct(ctx, 1, &indexCon, &indexVar, &coef);
}

// ---- objective terms ----

extern "C" TX_API int TX_add_obj_linear_struct(TX_context* ctx, int nnz, const int* indexVars, const double* coefs) {
    // Constraints are not required: an objective term refers to a variable only.
    if (int rc = checkModelCall(ctx, kAddObj, kNeedsVars)) return rc;
    int rc = checkTermArguments(ctx, kAddObj, nnz, {{indexVars, "indexVars"}, {coefs, "coefs"}});
    if (rc == kEmptyList) return 0;
    if (rc) return rc;
    return addObjTerms(ctx, nnz, indexVars, coefs);
}

extern "C" TX_API int TX_add_obj_linear_term(TX_context* ctx, int indexVar, double coef) {
    if (int rc = checkModelCall(ctx, kAddObj, kNeedsVars)) return rc;
    // There is no shortcut for 0 as in TX_add_con_linear_term, because a zero objective term is
    // stored and its index must be valid.
    return addObjTerms(ctx, 1, &indexVar, &coef);
}

extern "C" TX_API int TX_del_obj_linear_struct(TX_context* ctx, int nnz, const int* indexVars) {
    if (int rc = checkModelCall(ctx, kDelObj, kNeedsVars, SolveRule::AfterSolve)) return rc;
    int rc = checkTermArguments(ctx, kDelObj, nnz, {{indexVars, "indexVars"}});
    if (rc == kEmptyList) return 0;
    if (rc) return rc;
    return deleteObjTerms(ctx, nnz, indexVars);
}

extern "C" TX_API int TX_del_obj_linear_term(TX_context* ctx, int indexVar) {
    if (int rc = checkModelCall(ctx, kDelObj, kNeedsVars, SolveRule::AfterSolve)) return rc;
    return deleteObjTerms(ctx, 1, &indexVar);
}

extern "C" TX_API int TX_chg_obj_linear_struct(TX_context* ctx, int nnz, const int* indexVars, const double* coefs) {
    if (int rc = checkModelCall(ctx, kChgObj, kNeedsVars, SolveRule::AfterSolve)) return rc;
    int rc = checkTermArguments(ctx, kChgObj, nnz, {{indexVars, "indexVars"}, {coefs, "coefs"}});
    if (rc == kEmptyList) return 0;
    if (rc) return rc;
    // Works like the constraint change, except that a new coefficient of 0 leaves a stored zero
    // term, so the variable stays in the gradient pattern.
    rc = TX_del_obj_linear_struct(ctx, nnz, indexVars);
    return rc ? rc : TX_add_obj_linear_struct(ctx, nnz, indexVars, coefs);
}

extern "C" TX_API int TX_chg_obj_linear_term(TX_context* ctx, int indexVar, double coef) {
    if (int rc = checkModelCall(ctx, kChgObj, kNeedsVars, SolveRule::AfterSolve)) return rc;
    int rc = TX_del_obj_linear_struct(ctx, 1, &indexVar);
    return rc ? rc : TX_add_obj_linear_struct(ctx, 1, &indexVar, &coef);
}

// ---- residual terms ----

extern "C" TX_API int TX_add_rsd_linear_struct(TX_context* ctx, int64_t nnz, const int* indexRsds,
                                               const int* indexVars, const double* coefs) {
    // Residual terms have no deletion or change counterpart, and the rule here closes the list
    // once a solve has taken place.
    if (int rc = checkModelCall(ctx, kAddRsd, kRsdNeeds, SolveRule::BeforeSolve)) return rc;
    int rc = checkTermArguments(ctx, kAddRsd, nnz,
                                {{indexRsds, "indexRsds"}, {indexVars, "indexVars"}, {coefs, "coefs"}});
    if (rc == kEmptyList) return 0;
    if (rc) return rc;
    return addRsdTerms(ctx, nnz, indexRsds, indexVars, coefs);
}

extern "C" TX_API int TX_add_rsd_linear_struct_one(TX_context* ctx, int64_t nnz, int indexRsd, const int* indexVars,
                                                   const double* coefs) {
    static const char kName[] = "TX_add_rsd_linear_struct_one";
    if (int rc = checkModelCall(ctx, kName, kRsdNeeds, SolveRule::BeforeSolve)) return rc;
    // The repeated index is the residual's; the variable indices and coefficients pass through to
    // the plural unchanged.
    return runOneForm(ctx, kName, nnz, indexRsd,
                      [&](const int* rsds) { return TX_add_rsd_linear_struct(ctx, nnz, rsds, indexVars, coefs); });
}

extern "C" TX_API int TX_add_rsd_linear_term(TX_context* ctx, int indexRsd, int indexVar, double coef) {
    if (int rc = checkModelCall(ctx, kAddRsd, kRsdNeeds, SolveRule::BeforeSolve)) return rc;
    // A coefficient of 0 is passed on as well, since its pair belongs to the residual-Jacobian
    // pattern.
    return addRsdTerms(ctx, 1, &indexRsd, &indexVar, &coef);
}
