// Complementarity pairs of the model: the adders of both interfaces, the
// per-pair attributes and the bound check made before every solve.
//
// A list of pairs is checked whole before anything is stored: a refused list
// leaves the pairs and the partner map as they were.
#include "api/complementarity.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "api/variable_attributes.h"

namespace {

const char kSetCompCons[] = "TX_set_compcons";
const char kAddCompCons[] = "TXR_addcompcons";

// Grows an optional per-pair array to count entries, new ones at fill.
void growPairArray(TX_context* ctx, double** slot, size_t oldCount, size_t count, double fill) {
    // Growing does not create a missing array. The prepare steps of the attribute setters do that,
    // so a model without such values carries no array here.
    if (!*slot) return;
    resizeDoubleArray(ctx, slot, count);
    // Only the tail is filled, so values given earlier survive. Growing from 2 to 5 pairs writes
    // fill to entries 2, 3 and 4.
    std::fill(*slot + oldCount, *slot + count, fill);
}

// The name table grows into a new block, so that a failure keeps the owned
// names reachable for the release.
void growPairNames(TX_context* ctx, size_t oldCount, size_t count) {
    if (!ctx->compNames) return;
    char** grown = nullptr;
    resizeByteArray(ctx, &grown, checkedSizeProduct(ctx, count, sizeof(char*)));
    // Only the pointers are copied. The strings now belong to the new table, which is why the old
    // table alone is freed below and not the names in it.
    std::copy(ctx->compNames, ctx->compNames + oldCount, grown);
    // Pairs added after naming began have no name yet, and a null entry marks that.
    std::fill(grown + oldCount, grown + count, nullptr);
    freePointer(&ctx->compNames);
    ctx->compNames = grown;
}

// Step 4 of both adders: every index of the list lies in 0..n-1. Prints the
// refusal and returns -510 for the first that does not.
int checkPairIndices(TX_context* ctx, const char* name, const char* list1, const char* list2, int p, int a, int b) {
    const int n = ctx->app_n;
    // Negative indices are looked for in both lists before the upper bound, so with a = 5, b = -1
    // and n = 4 the message is about b. When both are negative, the entry of the first list is
    // reported.
    if (a < 0 || b < 0) {
        printMessage(ctx, "ERROR: A negative variable index was passed to %s.\n", name);
        printMessage(ctx, "       %s[%d]=%d.\n", a < 0 ? list1 : list2, p, a < 0 ? a : b);
        return TX_RC_CON_INDEX_RANGE;
    }
    if (a >= n || b >= n) {
        printMessage(ctx, "ERROR: Variable index passed to %s is out of bounds.\n", name);
        printMessage(ctx, "       %s[%d]=%d (must be less than %d).\n", a >= n ? list1 : list2, p, a >= n ? a : b, n);
        return TX_RC_CON_INDEX_RANGE;
    }
    return 0;
}

// Appends the pairs under the lock. Nothing is stored unless every pair is
// accepted.
int appendPairs(TX_context* ctx, int nCC, const int* list1, const int* list2) {
    int code = runArmed(ctx, true, [&]() -> int {
        const int n = ctx->app_n;
        // A rough limit, refused without a message from here. With n = 4, three pairs pass this
        // test but cannot get through the partner test below, because three separate pairs need
        // six variables. A count of 0 is accepted and goes through to the end.
        if (nCC < 0 || nCC > n) return TX_RC_BAD_CON_DATA;
        if (nCC > 0 && (!list1 || !list2)) {
            printMessage(ctx, "ERROR: Parameter %s passed to %s() is NULL.\n", list1 ? "indexList2" : "indexList1",
                         kAddCompCons);
            return TX_RC_NULL_ARGUMENT;
        }
        // The whole list must pass before the partner map is touched, since the indices address
        // that map directly. The code of the first refusal is handed on unchanged.
        for (int p = 0; p < nCC; ++p)
            if (int rc = checkPairIndices(ctx, kAddCompCons, "indexList1", "indexList2", p, list1[p], list2[p]))
                return rc;

        // The new partner map is built aside, so that a refusal changes nothing.
        const int count = ctx->numCompPairs;
        // -1 means the variable is in no pair. The test for a taken variable is therefore partner
        // >= 0, as 0 is a valid partner index.
        std::vector<int32_t> partner(static_cast<size_t>(n), -1);
        // Starting from the stored map makes a new pair clash with pairs of earlier calls as well
        // as with pairs of this list.
        if (count > 0 && ctx->varCompPartner) std::copy(ctx->varCompPartner, ctx->varCompPartner + n, partner.begin());
        for (int p = 0; p < nCC; ++p) {
            const int a = list1[p];
            const int b = list2[p];
            // The map is updated after each accepted pair, so repeats within the list are found
            // too. For the pairs (0,1) and (1,2), the second finds partner[1] = 0 and reports
            // variable 1. A pair such as (3,3) is refused by a == b, before it could become its
            // own partner.
            if (partner[a] >= 0 || a == b || partner[b] >= 0) {
                const int offending = (partner[a] >= 0 || a == b) ? a : b;
                printMessage(ctx,
                             "ERROR: Tarvex only allows a variable to appear once in a complementarity constraint.\n");
                printMessage(ctx, "Variable %d appears more than once.  Please reformulate.\n", offending);
                return TX_RC_CON_INDEX_RANGE;
            }
            // The map is kept symmetric, so one lookup finds the partner from either side.
            partner[a] = b;
            partner[b] = a;
        }

        // Everything grows before anything changes: running out of memory
        // leaves the pairs as they were (longer arrays hold nothing new).
        const size_t oldCount = static_cast<size_t>(count);
        const size_t newCount = oldCount + static_cast<size_t>(nCC);
        // The map has one entry per variable, while the arrays below have one per pair. Its old
        // content need not survive, because the finished map is copied over all n entries.
        if (n > 0) resizeIntArray(ctx, &ctx->varCompPartner, static_cast<size_t>(n));
        if (newCount > 0) {
            resizeIntArray(ctx, &ctx->compIndex1, newCount);
            resizeIntArray(ctx, &ctx->compIndex2, newCount);
        }
        // The fill values match those the setters use when they first create these arrays: 0.0 for
        // tolerances and 1.0 for scale factors. A pair added later thus looks the same as one that
        // was never given a value.
        growPairArray(ctx, &ctx->compFeasTols, oldCount, newCount, 0.0);
        growPairArray(ctx, &ctx->compScaleFactors, oldCount, newCount, 1.0);
        growPairNames(ctx, oldCount, newCount);

        // From here on there are only copies into arrays that are already large enough, so the
        // map, the lists and the count change together.
        if (n > 0) std::copy(partner.begin(), partner.end(), ctx->varCompPartner);
        if (nCC > 0) {
            // New pairs go behind the existing ones, so the indices of earlier pairs stay valid.
            // With 2 pairs stored and 3 added, entries 2 to 4 are written.
            std::copy(list1, list1 + nCC, ctx->compIndex1 + count);
            std::copy(list2, list2 + nCC, ctx->compIndex2 + count);
        }
        // The count is raised once both lists are filled, so it does not cover entries that were
        // not written.
        ctx->numCompPairs = count + nCC;
        ctx->presolveModelChanged = 1;
        return 0;
    });
    // A failed growth may have lost a list the count describes: the model can
    // only be freed now.
    if (code == TX_RC_NO_MEMORY) markFailure(ctx, FailureKind::ModelCall, code);
    return code;
}

// ---- attributes ----

// Checks of a pair attribute setter's plural form; 0 lets it go on,
// kEmptyList returns 0 at once.
int checkPairAttributeCall(TX_context* ctx, const char* name, int nCC, const int* indexCompCons, const void* values,
                           const char* valueArg) {
    // The general checks come first. Their result is passed on as it is, including kEmptyList,
    // which the callers must turn into a return of 0.
    int rc = checkListedModelCall(ctx, ItemKind::CompPair, kNeedsNewContext, name, SolveRule::Any, nCC, indexCompCons,
                                  values, valueArg);
    if (rc) return rc;
    if (ctx->numCompPairs == 0) {
        printMessage(ctx, "ERROR: There are currently no complementarity constraints in the model.\n");
        return failCall(ctx, TX_RC_BAD_COUNT, "       First call TX_set_compcons() before calling %s().\n", name);
    }
    // This compares only the length of the list with the number of pairs. It does not look at the
    // individual indices.
    if (nCC > ctx->numCompPairs) {
        printMessage(ctx, "ERROR: The number of complementarity constraints passed to %s()\n", name);
        return failCall(ctx, TX_RC_BAD_COUNT,
                        "       exceeds the number of complementarity constraints in the model.\n");
    }
    return 0;
}

// Shared body of the numeric pair setters. The checks run first, then prepare makes sure the
// target array exists, and store is applied to the listed entries. A new numeric attribute needs
// only its own prepare and store.
template <class T, class Prepare, class Store>
int setPairAttributes(TX_context* ctx, const char* name, int nCC, const int* indexCompCons, const T* values,
                      const char* valueArg, Prepare&& prepare, Store&& store) {
    int rc = checkPairAttributeCall(ctx, name, nCC, indexCompCons, values, valueArg);
    // kEmptyList has to be tested before the general test of rc. It is not 0 and would otherwise
    // reach the user as an error code.
    if (rc == kEmptyList) return 0;
    if (rc) return rc;
    return runArmed(ctx, true, [&] {
        // prepare may allocate, so it runs inside the armed frame. It must come before the
        // storing, because the store functions write to the array without checking that it is
        // there.
        prepare(ctx);
        return storeListedWithPosition(ctx, ItemKind::CompPair, nCC, indexCompCons, values, store);
    });
}

// The form for all pairs gets its count and index list from runAllForm and passes them to the
// plural setter, so both forms share the same checks and storage.
template <class Plural>
int runAllPairsForm(TX_context* ctx, const char* allName, const char* plural, Plural&& call) {
    return runAllForm(ctx, allName, plural, kNeedsNewContext, ItemKind::CompPair, call);
}

const char kFeasTols[] = "TX_set_compcon_feastols";
const char kScalings[] = "TX_set_compcon_scalings";
const char kNames[] = "TX_set_compcon_names";
// Pair names have no getter; the words name the setter throughout.
const NameWords kNameWords{kNames, kNames, "complementarity constraint", "ccNames"};

void prepareFeasTols(TX_context* ctx) {
    ctx->feasTolsGiven = 1;
    // Pairs left out of the list keep 0.0 when the array is new, or their earlier value when it
    // already exists.
    ensureItemDoubleArray(ctx, ItemKind::CompPair, &ctx->compFeasTols, 0.0);
}

// The position in the user's list is not needed here, as no message is printed. The value is
// stored as given, without a range check.
int storeFeasTol(TX_context* ctx, int, int p, double value) {
    ctx->compFeasTols[p] = value;
    return 0;
}

void prepareScalings(TX_context* ctx) {
    ctx->conScalingsGiven = 1;
    ensureItemDoubleArray(ctx, ItemKind::CompPair, &ctx->compScaleFactors, 1.0);
}

int storeScaleFactor(TX_context* ctx, int k, int p, double factor) {
    // The test is written as a negation so that NaN takes the warning path too, which factor <=
    // 0.0 would let through. The message needs both indices: k is the place in the user's list and
    // p the pair. This path writes nothing and does not count as an error.
    if (!(factor > 0.0)) {
        printMessage(ctx, "WARNING: ccScaleFactors[%d] corresponding to complementarity constraint %d\n", k, p);
        printMessage(ctx, "         is non-positive.  The default scaling will be used.\n");
        return 0;
    }
    ctx->compScaleFactors[p] = factor;
    return 0;
}

}  // namespace

int checkCompConsBounds(TX_context* ctx, double* varLoBnds) {
    bool raised = false;
    for (int p = 0; p < ctx->numCompPairs; ++p) {
        const int a = ctx->compIndex1[p];
        const int b = ctx->compIndex2[p];
        // Both bounds are raised before the pair is tested. Bounds of -5 and 2 become 0 and 2,
        // which is accepted because the first variable can still be 0.
        for (int j : {a, b}) {
            if (varLoBnds[j] < 0.0) {
                varLoBnds[j] = 0.0;
                raised = true;
            }
        }
        // Bounds of 1 and 2 fail here, since neither variable could reach 0. The check stops at
        // the first such pair, so later pairs keep their bounds and the message about modified
        // bounds is not printed.
        if (varLoBnds[a] > 0.0 && varLoBnds[b] > 0.0) {
            printMessage(ctx, "ERROR: Infeasible problem specification.\n");
            const char* nameA = ctx->varNames ? ctx->varNames[a] : nullptr;
            const char* nameB = ctx->varNames ? ctx->varNames[b] : nullptr;
            // Names are used only when both variables have one. Otherwise both are shown by index,
            // so the message does not mix the two styles.
            if (nameA && nameB)
                printMessage(ctx, "       Variables %s and %s are complementary but\n", nameA, nameB);
            else
                printMessage(ctx, "       Variables x[%d] and x[%d] are complementary but\n", a, b);
            printMessage(ctx, "       constrained to be strictly positive.  At least one\n");
            printMessage(ctx, "       of these variables must be 0 at the solution.\n");
            return 0;
        }
    }
    if (raised) printMessage(ctx, "Tarvex modified bounds for complementarity constraints.\n");
    return 1;
}

// ---- pairs ----

extern "C" TX_API int TX_set_compcons(TX_context* ctx, int nCC, const int* ccTypes, const int* indexComps1,
                                      const int* indexComps2) {
    if (int rc = checkModelCall(ctx, kSetCompCons, kNeedsVars, SolveRule::BeforeSolve)) return rc;
    // A count of 0 succeeds before the pointer tests, so an empty call may pass null lists.
    if (nCC == 0) return 0;
    if (nCC < 0) return reportNegativeCount(ctx, FailureKind::ModelCall, ItemKind::CompPair, kSetCompCons);
    if (!ccTypes) return reportNullArgument(ctx, FailureKind::ModelCall, "ccTypes", kSetCompCons);
    if (!indexComps1) return reportNullArgument(ctx, FailureKind::ModelCall, "indexComps1", kSetCompCons);
    if (!indexComps2) return reportNullArgument(ctx, FailureKind::ModelCall, "indexComps2", kSetCompCons);
    // Refusals of the pairs themselves leave the codes and the context as they
    // were: a corrected call is accepted.
    if (ctx->numCompPairs > 0) {
        printMessage(ctx, "ERROR: Can only call TX_set_compcons once to set all complementarities.\n");
        return TX_RC_CALL_NOT_ALLOWED;
    }
    for (int p = 0; p < nCC; ++p) {
        if (ccTypes[p] != TX_CCTYPE_VAR) {
            printMessage(ctx, "ERROR: The current version of Tarvex only supports complementarity constraints\n");
            printMessage(ctx, "       of type TX_CCTYPE_VAR (two non-negative variables). ccTypes[%d] is\n", p);
            printMessage(ctx, "       marked as an invalid type.\n");
            return TX_RC_CALL_NOT_ALLOWED;
        }
        // TXR_addcompcons checks the indices again. Checking them here first makes the message
        // name this function and its own argument names.
        if (int rc = checkPairIndices(ctx, "TX_set_compcons()", "indexComps1", "indexComps2", p, indexComps1[p],
                                      indexComps2[p]))
            return rc;
    }
    // Variables used twice and the upper limit on the count are checked in there, so their
    // messages come from the shared adder.
    return TXR_addcompcons(ctx, nCC, indexComps1, indexComps2);
}

extern "C" TX_API int TXR_addcompcons(TX_context* ctx, int nCC, const int* indexList1, const int* indexList2) {
    // A solve running is refused by the frame's check (the call table).
    if (int rc = checkContextUsable(ctx, kAddCompCons)) return rc;
    // The index checks need the number of variables, so a problem must be loaded first.
    if (!ctx->problemLoaded) {
        printMessage(ctx, "ERROR: Cannot call TXR_addcompcons before TXR_init_problem.\n");
        return TX_RC_CALL_NOT_ALLOWED;
    }
    return appendPairs(ctx, nCC, indexList1, indexList2);
}

extern "C" TX_API int TXR_set_compcons(TX_context* ctx, int nCC, const int* indexList1, const int* indexList2) {
    if (int rc = checkContextUsable(ctx, "TXR_set_compcons")) return rc;
    // Unlike TXR_addcompcons, which can be called repeatedly to append, this form requires that no
    // pairs are stored yet.
    if (ctx->numCompPairs > 0) {
        printMessage(ctx, "ERROR: Can only call TXR_set_compcons once to set all complementarities.\n");
        return TX_RC_CALL_NOT_ALLOWED;
    }
    return TXR_addcompcons(ctx, nCC, indexList1, indexList2);
}

extern "C" TX_API int TX_get_number_compcons(TX_context* ctx, int* nCC) {
    // Any failure of the context check becomes the same code, and the output is left unwritten.
    if (checkContext(ctx, 0, "TX_get_number_compcons")) return TX_RC_BAD_CONTEXT;
    if (!nCC) return reportNullArgument(ctx, FailureKind::Getter, "nCC", "TX_get_number_compcons");
    *nCC = ctx->numCompPairs;
    return 0;
}

// ---- attributes ----

extern "C" TX_API int TX_set_compcon_feastols(TX_context* ctx, int nCC, const int* indexCompCons,
                                              const double* ccFeasTols) {
    return setPairAttributes(ctx, kFeasTols, nCC, indexCompCons, ccFeasTols, "ccFeasTols", prepareFeasTols,
                             storeFeasTol);
}
extern "C" TX_API int TX_set_compcon_feastols_all(TX_context* ctx, const double* ccFeasTols) {
    return runAllPairsForm(ctx, "TX_set_compcon_feastols_all", kFeasTols, [&](int count, const int* list) {
        return TX_set_compcon_feastols(ctx, count, list, ccFeasTols);
    });
}
extern "C" TX_API int TX_set_compcon_feastol(TX_context* ctx, int indexCompCon, double ccFeasTol) {
    // The two parameters serve as lists of length one, so the single form shares the checks and
    // storage of the plural form.
    return TX_set_compcon_feastols(ctx, 1, &indexCompCon, &ccFeasTol);
}

extern "C" TX_API int TX_set_compcon_scalings(TX_context* ctx, int nCC, const int* indexCompCons,
                                              const double* ccScaleFactors) {
    return setPairAttributes(ctx, kScalings, nCC, indexCompCons, ccScaleFactors, "ccScaleFactors", prepareScalings,
                             storeScaleFactor);
}
extern "C" TX_API int TX_set_compcon_scalings_all(TX_context* ctx, const double* ccScaleFactors) {
    return runAllPairsForm(ctx, "TX_set_compcon_scalings_all", kScalings, [&](int count, const int* list) {
        return TX_set_compcon_scalings(ctx, count, list, ccScaleFactors);
    });
}
extern "C" TX_API int TX_set_compcon_scaling(TX_context* ctx, int indexCompCon, double ccScaleFactor) {
    return TX_set_compcon_scalings(ctx, 1, &indexCompCon, &ccScaleFactor);
}

// Names share the checks of the numeric setters but not setPairAttributes, because storeItemNames
// does the storing and is handed the name table itself.
extern "C" TX_API int TX_set_compcon_names(TX_context* ctx, int nCC, const int* indexCompCons,
                                           const char* const* ccNames) {
    int rc = checkPairAttributeCall(ctx, kNames, nCC, indexCompCons, ccNames, "ccNames");
    if (rc == kEmptyList) return 0;
    if (rc) return rc;
    return storeItemNames(ctx, ItemKind::CompPair, kNameWords, &ctx->compNames, nCC, indexCompCons, ccNames);
}
extern "C" TX_API int TX_set_compcon_names_all(TX_context* ctx, const char* const* ccNames) {
    return runAllPairsForm(ctx, "TX_set_compcon_names_all", kNames,
                           [&](int count, const int* list) { return TX_set_compcon_names(ctx, count, list, ccNames); });
}
extern "C" TX_API int TX_set_compcon_name(TX_context* ctx, int indexCompCon, const char* ccName) {
    return TX_set_compcon_names(ctx, 1, &indexCompCon, &ccName);
}
