// Constraints of the current interface: the adder that grows every
// per-constraint array, bounds, constants (pending between solves), types.
#include "api/constraints.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "api/call_checks.h"
#include "api/linear_structure.h"
#include "api/quadratic_structure.h"
#include "api/model_instance.h"
#include "core/vector_kernels.h"

namespace {

// ---- growth ----

// An array the adder grows, and the value of its new entries.
template <class T>
struct ConArray {
    // The address of the owning pointer, not the array itself, because a resize may move the block
    // and has to update the pointer in the context or the model.
    T** slot;
    T value;
};

// Fills the half-open range from "from" up to but not including "to". The adder passes the old and
// new constraint counts, so the length equals its int argument nC and the narrowing cast loses
// nothing.
void fillFrom(TX_context* ctx, double* array, size_t from, size_t to, double value) {
    fillDoubleArray(ctx, static_cast<int32_t>(to - from), value, array + from, 1);
}
// The int32_t overload lets the same loops in growConstraints serve both kinds of ConArray.
void fillFrom(TX_context* ctx, int32_t* array, size_t from, size_t to, int32_t value) {
    fillIntArray(ctx, static_cast<int32_t>(to - from), value, array + from, 1);
}

// The fills of the call run on the built-in loops whatever the BLAS choice.
class BuiltinBlasScope {
public:
    // The old choice is saved before effectiveBlas is set to 0; the member order matches, with
    // saved_ initialised ahead of the constructor body.
    explicit BuiltinBlasScope(TX_context* ctx) : ctx_(ctx), saved_(ctx->effectiveBlas) { ctx->effectiveBlas = 0; }
    ~BuiltinBlasScope() { ctx_->effectiveBlas = saved_; }
    // A copy would write the saved choice back a second time, possibly while the original scope is
    // still open, so copying is ruled out.
    BuiltinBlasScope(const BuiltinBlasScope&) = delete;
    BuiltinBlasScope& operator=(const BuiltinBlasScope&) = delete;

private:
    TX_context* ctx_;
    int32_t saved_;
};

// Every array grows before any count changes, so a failure part way leaves m
// describing arrays that are all at least m long (the failed slot aside, which
// the tracked helper leaves NULL; the error state then bars further use).
void growConstraints(TX_context* ctx, int nC) {
    ModelInstance* model = ctx->modelInstance;
    // The old count is kept in a local because the fills below start at it, and app_m itself
    // changes at the end.
    const size_t oldM = static_cast<size_t>(ctx->app_m);
    const size_t newM = oldM + static_cast<size_t>(nC);
    const size_t n = static_cast<size_t>(ctx->app_n);
    // "No bound" is the largest finite double and not an infinity, so the same value also passes
    // the isfinite tests of the bound setters.
    const double inf = DBL_MAX;

    // These arrays exist for every model with constraints. A new constraint starts unbounded on
    // both sides, with a zero constant.
    const ConArray<double> alwaysD[] = {
        {&ctx->app_cLoBnds, -inf}, {&ctx->app_cUpBnds, inf}, {&ctx->conConstants, 0.0}, {&ctx->app_c, 0.0}};
    // A type of -1 and a curvature of 0 are the starting values; TX_set_con_properties later
    // writes 1 or -1 to the curvature.
    const ConArray<int32_t> alwaysI[] = {{&ctx->conType, -1}, {&ctx->conCurvature, 0}, {&ctx->conRangeFlags, 0}};
    // The pending constant arrays follow the constraints added between a
    // change and the next solve, with no pending change for the new ones.
    const ConArray<double> optionalD[] = {
        {&ctx->conFeasTols, 0.0}, {&ctx->conScaleFactors, 1.0}, {&model->pendingConConstants, 0.0}};
    // A null slot in the optional lists means the attribute was never set or no change is pending.
    // It stays null here, and its setter creates it at the size m has by then.
    const ConArray<int32_t> optionalI[] = {{&ctx->conHonorBnds, 0}, {&model->conConstantDeleteMarks, 0}};

    // The linear and quadratic structures keep per-constraint data of their own and grow by the
    // same nC, ahead of the count change like the arrays.
    linearStructGrowCons(ctx, model->linear, nC);
    quadStructGrowCons(model->quadratic, nC);
    for (const auto& a : alwaysD) resizeDoubleArray(ctx, a.slot, newM);
    for (const auto& a : alwaysI) resizeIntArray(ctx, a.slot, newM);
    // Multipliers for constraints and variables share one array, so its length is the new m plus
    // n.
    resizeDoubleArray(ctx, &ctx->initLambda, checkedSizeSum(ctx, newM, n));
    for (const auto& a : optionalD)
        if (*a.slot) resizeDoubleArray(ctx, a.slot, newM);
    for (const auto& a : optionalI)
        if (*a.slot) resizeIntArray(ctx, a.slot, newM);
    // The merged Jacobian's rows of an earlier assembly: the new constraints
    // have no entries until the next one, and readers index them by m.
    if (ctx->jacRowStarts)
        resizeByteArray(ctx, &ctx->jacRowStarts, checkedSizeProduct(ctx, newM + 1, sizeof(int64_t)));
    // The counts belong to an earlier Jacobian assembly and are grown only if there was one; the
    // new constraints get 0 below.
    if (ctx->conJacCounts) resizeIntArray(ctx, &ctx->conJacCounts, newM);
    if (ctx->conNames) {
        // Grown into a new block so that a failure keeps the owned names
        // reachable for the release.
        char** grown = nullptr;
        // The local pointer starts as null, so this allocates a fresh table and leaves the
        // context's table untouched if the allocation fails.
        resizeByteArray(ctx, &grown, checkedSizeProduct(ctx, newM, sizeof(char*)));
        // Only the pointers are copied. The name strings stay where they are and are owned through
        // the new table from here on, which is why the old table alone is released.
        std::memcpy(grown, ctx->conNames, oldM * sizeof(char*));
        freePointer(&ctx->conNames);
        ctx->conNames = grown;
    }

    // Nothing below allocates.
    for (const auto& a : alwaysD) fillFrom(ctx, *a.slot, oldM, newM, a.value);
    for (const auto& a : alwaysI) fillFrom(ctx, *a.slot, oldM, newM, a.value);
    // The slots are tested again because an optional array that was null at the resize is still
    // null now.
    for (const auto& a : optionalD)
        if (*a.slot) fillFrom(ctx, *a.slot, oldM, newM, a.value);
    for (const auto& a : optionalI)
        if (*a.slot) fillFrom(ctx, *a.slot, oldM, newM, a.value);
    // New entries must be null, which stands for an unnamed constraint; the bytes behind the
    // copied pointers have not been set by the copy.
    if (ctx->conNames)
        for (size_t i = oldM; i < newM; ++i) ctx->conNames[i] = nullptr;
    // A row ends where the next one starts, so repeating the old end gives empty rows. With starts
    // 0, 3, 5 for two constraints, adding two more gives 0, 3, 5, 5, 5.
    if (ctx->jacRowStarts)
        for (size_t i = oldM; i < newM; ++i) ctx->jacRowStarts[i + 1] = ctx->jacRowStarts[oldM];
    if (ctx->conJacCounts) fillFrom(ctx, ctx->conJacCounts, oldM, newM, 0);
    // The variables' multipliers follow the constraints' and keep their values.
    std::memmove(ctx->initLambda + newM, ctx->initLambda + oldM, n * sizeof(double));
    // This has to follow the move, since the gap being cleared held variable multipliers. With 2
    // old constraints, 3 new ones and 4 variables, entries 2 to 5 move to 5 to 8, and then 2 to 4
    // become 0. The ranges overlap there, hence memmove.
    fillFrom(ctx, ctx->initLambda, oldM, newM, 0.0);

    model->consAdded = 1;
    // The counts change last, when every array already has the new length and its new entries are
    // filled. app_m is a copy of numCons and has to stay equal to it.
    model->numCons += nC;
    ctx->app_m = model->numCons;
}

// Reached with a nonzero count, since TX_add_cons answers 0 itself. A negative count is refused
// here.
int addConstraints(TX_context* ctx, int nC, int* indexCons) {
    // Comparing against the room that is left avoids overflowing the sum. With 2147483640
    // constraints present, at most 7 more are accepted.
    if (nC < 0 || nC > std::numeric_limits<int32_t>::max() - ctx->app_m)
        return failCall(ctx, TX_RC_BAD_COUNT, "ERROR: TX_add_cons given a bad problem size.\n");
    int code = runArmed(ctx, true, [&] {
        BuiltinBlasScope builtin(ctx);
        // Read before the growth, which changes app_m. With 3 constraints present and nC = 2, the
        // caller gets the indices 3 and 4.
        const int oldM = ctx->app_m;
        growConstraints(ctx, nC);
        // The index array is optional: a caller who passes null adds constraints without getting
        // their indices.
        if (indexCons)
            for (int k = 0; k < nC; ++k) indexCons[k] = oldM + k;
        return 0;
    });
    // Arrays may have lost their contents: the model can only be freed now.
    if (code == TX_RC_NO_MEMORY) markFailure(ctx, FailureKind::ModelCall, code);
    return code;
}

// ---- bound setters ----

int storeLoBnd(TX_context* ctx, int i, double v) {
    // NaN and both infinities are refused. A side without a bound is given as DBL_MAX with its
    // sign, which is finite and passes.
    if (!std::isfinite(v))
        return failCall(ctx, TX_RC_CON_BOUND_UNDEFINED,
                        "ERROR: The lower bound specified for constraint index %d is undefined.\n", i);
    ctx->app_cLoBnds[i] = v;
    return 0;
}

// The upper bound is not compared with the lower one here, so the two can be set in either order.
int storeUpBnd(TX_context* ctx, int i, double v) {
    if (!std::isfinite(v))
        return failCall(ctx, TX_RC_CON_BOUND_UNDEFINED,
                        "ERROR: The upper bound specified for constraint index %d is undefined.\n", i);
    ctx->app_cUpBnds[i] = v;
    return 0;
}

// One test comes before both writes, so a refused value leaves the old pair of bounds intact.
int storeEqBnd(TX_context* ctx, int i, double v) {
    if (!std::isfinite(v))
        return failCall(ctx, TX_RC_CON_BOUND_UNDEFINED,
                        "ERROR: The equality bound specified for constraint index %d is undefined.\n", i);
    ctx->app_cLoBnds[i] = v;
    ctx->app_cUpBnds[i] = v;
    return 0;
}

// ---- constants ----

// Creates a pending per-constraint array (m zeros) when it does not exist.
void ensurePending(TX_context* ctx, double** slot) {
    // An existing array is left alone, because it holds the changes gathered since the last solve.
    // Its length still matches m, as growConstraints extends it along with the others.
    if (!*slot) resizeDoubleArray(ctx, slot, static_cast<size_t>(ctx->app_m));
}
void ensurePending(TX_context* ctx, int32_t** slot) {
    if (!*slot) resizeIntArray(ctx, slot, static_cast<size_t>(ctx->app_m));
}

// The add pass: before the first solve the constants change at once, after it
// the additions wait for the next solve.
int addConstants(TX_context* ctx, int nC, const int* indexCons, const double* constants) {
    // The list is handled in order and the first bad index or undefined value stops it; the
    // additions made before that entry remain. An index listed twice receives both values.
    return runArmed(ctx, true, [&] {
        ModelInstance* model = ctx->modelInstance;
        // Created even before the first solve, when the additions bypass it; it then holds zeros,
        // which change nothing when they are applied.
        ensurePending(ctx, &model->pendingConConstants);
        const int m = ctx->app_m;
        for (int k = 0; k < nC; ++k) {
            const int i = indexCons[k];
            // The index is tested before it is used on any array, and m cannot change during the
            // loop.
            if (i < 0 || i >= m) return reportIndexRange(ctx, FailureKind::ModelCall, ItemKind::Constraint, i, m);
            if (!std::isfinite(constants[k]))
                return failCall(ctx, TX_RC_BAD_CON_DATA,
                                "ERROR: constants[%d] corresponding to constraint %d is undefined.\n", k, i);
            // Example with a constant of 5 and an addition of 2: before the first solve
            // conConstants becomes 7 at once; afterwards it stays 5 and the 2 waits in the pending
            // array until addModelConstants runs.
            if (ctx->solved == 0)
                ctx->conConstants[i] += constants[k];
            else
                model->pendingConConstants[i] += constants[k];
        }
        return 0;
    });
}

// The delete pass: marks the constants that become 0 at the next solve.
int deleteConstants(TX_context* ctx, int nC, const int* indexCons) {
    // The constant itself keeps its value until the solve applies the marks, so the problem of the
    // last solve stays unchanged meanwhile.
    return runArmed(ctx, true, [&] {
        ModelInstance* model = ctx->modelInstance;
        ensurePending(ctx, &model->conConstantDeleteMarks);
        const int m = ctx->app_m;
        for (int k = 0; k < nC; ++k) {
            const int i = indexCons[k];
            if (i < 0 || i >= m) return reportIndexRange(ctx, FailureKind::ModelCall, ItemKind::Constraint, i, m);
            // A mark and not a count, so listing an index twice has the same effect as listing it
            // once.
            model->conConstantDeleteMarks[i] = 1;
        }
        return 0;
    });
}

// Checks 1 to 6 of a constant function's plural form. A delete has no value
// array: its index list stands in for one.
int checkConstantCall(TX_context* ctx, const char* name, SolveRule rule, int nC, const int* indexCons,
                      const double* constants, bool withValues) {
    return checkListedModelCall(ctx, ItemKind::Constraint, kNeedsCons, name, rule, nC, indexCons,
                                withValues ? static_cast<const void*>(constants) : indexCons, "constants");
}

// ---- getters ----

// The bound getters name this in their context check and argument messages.
const char* const kBoundsGetterName = "getConstraintBounds";

// Passed to getBounds as a function, so the public getters never read through the context
// themselves before it has been checked.
const double* loBnds(const TX_context* ctx) { return ctx->app_cLoBnds; }
const double* upBnds(const TX_context* ctx) { return ctx->app_cUpBnds; }

int getBounds(TX_context* ctx, const char* plural, int nC, const int* indexCons, double* out, const char* outArg,
              const double* (*source)(const TX_context*)) {
    return getListedItems(ctx, ItemKind::Constraint, kNeedsCons, plural, kBoundsGetterName, nC, indexCons, out, outArg,
                          false, source);
}

// The type getters answer in the error state too: they check the context and
// the call order only.
int checkTypeGetterCall(TX_context* ctx, const char* name) {
    // The context check has to come first, because the call order can only be judged on a usable
    // context.
    if (checkContext(ctx, 0, name)) return TX_RC_BAD_CONTEXT;
    if (checkCallOrder(ctx, 0, 1, 0, 0, name)) return TX_RC_CALL_NOT_ALLOWED;
    return 0;
}

}  // namespace

// ---- pending constants, applied by the solve ----

int addModelConstants(TX_context* ctx, ModelInstance* model) {
    // Deletions come before additions for the objective and the constraints alike. A constant of 5
    // that is marked and has 3 pending becomes 3; in the opposite order it would end as 0 and the
    // new value would be lost.
    if (model->dropObjConstant) model->objConstant = 0.0;
    const int m = ctx->app_m;
    if (model->conConstantDeleteMarks)
        for (int i = 0; i < m; ++i)
            if (model->conConstantDeleteMarks[i]) ctx->conConstants[i] = 0.0;
    model->objConstant += model->pendingObjConstant;
    // A null array means no addition is pending. The pending values are not reset here, so
    // clearPendingConstants has to follow before this runs again, or they would be added twice.
    if (model->pendingConConstants)
        for (int i = 0; i < m; ++i) ctx->conConstants[i] += model->pendingConConstants[i];
    return 0;
}

void clearPendingConstants(ModelInstance* model) {
    model->pendingObjConstant = 0.0;
    model->dropObjConstant = 0;
    // With both arrays gone, the next change creates fresh ones through ensurePending, zeroed and
    // sized to the m of that moment.
    freePointer(&model->pendingConConstants);
    freePointer(&model->conConstantDeleteMarks);
}

// ---- adders ----

extern "C" TX_API int TX_add_cons(TX_context* ctx, int nC, int* indexCons) {
    if (int rc = checkModelCall(ctx, "TX_add_cons", kNeedsNewContext)) return rc;
    // An empty add still sets consAdded, as growConstraints does, but leaves the arrays and counts
    // alone. This path does not go through runArmed, so it takes the context lock itself.
    if (nC == 0) {
        ContextLock held(ctx);
        ctx->modelInstance->consAdded = 1;
        return 0;
    }
    return addConstraints(ctx, nC, indexCons);
}

// indexCon may be null, since the adder tests it before writing.
extern "C" TX_API int TX_add_con(TX_context* ctx, int* indexCon) { return TX_add_cons(ctx, 1, indexCon); }

// ---- bound setters ----

extern "C" TX_API int TX_set_con_lobnds(TX_context* ctx, int nC, const int* indexCons, const double* cLoBnds) {
    // The checks and the loop over the list are in setListedItems; storeLoBnd handles one
    // constraint and decides whether its value is acceptable.
    return setListedItems(ctx, ItemKind::Constraint, kNeedsCons, "TX_set_con_lobnds", nC, indexCons, cLoBnds, "cLoBnds",
                          storeLoBnd);
}
extern "C" TX_API int TX_set_con_lobnds_all(TX_context* ctx, const double* cLoBnds) {
    return runAllForm(ctx, "TX_set_con_lobnds_all", "TX_set_con_lobnds", kNeedsCons, ItemKind::Constraint,
                      [&](int m, const int* list) { return TX_set_con_lobnds(ctx, m, list, cLoBnds); });
}
extern "C" TX_API int TX_set_con_lobnd(TX_context* ctx, int indexCon, double cLoBnd) {
    return TX_set_con_lobnds(ctx, 1, &indexCon, &cLoBnd);
}

extern "C" TX_API int TX_set_con_upbnds(TX_context* ctx, int nC, const int* indexCons, const double* cUpBnds) {
    // Same path as the lower bounds, with storeUpBnd as the step for one constraint.
    return setListedItems(ctx, ItemKind::Constraint, kNeedsCons, "TX_set_con_upbnds", nC, indexCons, cUpBnds, "cUpBnds",
                          storeUpBnd);
}
extern "C" TX_API int TX_set_con_upbnds_all(TX_context* ctx, const double* cUpBnds) {
    return runAllForm(ctx, "TX_set_con_upbnds_all", "TX_set_con_upbnds", kNeedsCons, ItemKind::Constraint,
                      [&](int m, const int* list) { return TX_set_con_upbnds(ctx, m, list, cUpBnds); });
}
extern "C" TX_API int TX_set_con_upbnd(TX_context* ctx, int indexCon, double cUpBnd) {
    return TX_set_con_upbnds(ctx, 1, &indexCon, &cUpBnd);
}

extern "C" TX_API int TX_set_con_eqbnds(TX_context* ctx, int nC, const int* indexCons, const double* cEqBnds) {
    // One value per constraint goes to both bound arrays, so a later call to a lower or upper
    // setter can turn the equality back into a range.
    return setListedItems(ctx, ItemKind::Constraint, kNeedsCons, "TX_set_con_eqbnds", nC, indexCons, cEqBnds, "cEqBnds",
                          storeEqBnd);
}
extern "C" TX_API int TX_set_con_eqbnds_all(TX_context* ctx, const double* cEqBnds) {
    return runAllForm(ctx, "TX_set_con_eqbnds_all", "TX_set_con_eqbnds", kNeedsCons, ItemKind::Constraint,
                      [&](int m, const int* list) { return TX_set_con_eqbnds(ctx, m, list, cEqBnds); });
}
extern "C" TX_API int TX_set_con_eqbnd(TX_context* ctx, int indexCon, double cEqBnd) {
    return TX_set_con_eqbnds(ctx, 1, &indexCon, &cEqBnd);
}

// ---- constants ----

extern "C" TX_API int TX_add_con_constants(TX_context* ctx, int nC, const int* indexCons, const double* constants) {
    static const char kName[] = "TX_add_con_constants";
    int rc = checkConstantCall(ctx, kName, SolveRule::Any, nC, indexCons, constants, true);
    // kEmptyList is nonzero, so it must be caught before the error test; an empty list counts as
    // success.
    if (rc == kEmptyList) return 0;
    if (rc) return rc;
    return addConstants(ctx, nC, indexCons, constants);
}
extern "C" TX_API int TX_add_con_constants_all(TX_context* ctx, const double* constants) {
    return runAllForm(ctx, "TX_add_con_constants_all", "TX_add_con_constants", kNeedsCons, ItemKind::Constraint,
                      [&](int m, const int* list) { return TX_add_con_constants(ctx, m, list, constants); });
}
extern "C" TX_API int TX_add_con_constant(TX_context* ctx, int indexCon, double constant) {
    return TX_add_con_constants(ctx, 1, &indexCon, &constant);
}

extern "C" TX_API int TX_del_con_constants(TX_context* ctx, int nC, const int* indexCons) {
    static const char kName[] = "TX_del_con_constants";
    // Deleting needs an earlier solve. Before it, additions go straight into conConstants, so one
    // made after the mark would be wiped out when the mark is applied.
    int rc = checkConstantCall(ctx, kName, SolveRule::AfterSolve, nC, indexCons, nullptr, false);
    if (rc == kEmptyList) return 0;
    if (rc) return rc;
    return deleteConstants(ctx, nC, indexCons);
}
extern "C" TX_API int TX_del_con_constants_all(TX_context* ctx) {
    // There is no value array to pass on, so the lambda forwards the count and the index list
    // alone.
    return runAllForm(ctx, "TX_del_con_constants_all", "TX_del_con_constants", kNeedsCons, ItemKind::Constraint,
                      [&](int m, const int* list) { return TX_del_con_constants(ctx, m, list); });
}
extern "C" TX_API int TX_del_con_constant(TX_context* ctx, int indexCon) {
    return TX_del_con_constants(ctx, 1, &indexCon);
}

// A change deletes every listed constant (an index error stops it before any
// value is added), then adds the new values: at the next solve each listed
// constant is exactly its new value, or their sum for an index listed twice.
extern "C" TX_API int TX_chg_con_constants(TX_context* ctx, int nC, const int* indexCons, const double* constants) {
    static const char kName[] = "TX_chg_con_constants";
    // The AfterSolve rule matters for the two passes below. Before the first solve, changing 5 to
    // 3 would make the constant 8 at once, and the mark would then turn it into 0 at the solve.
    int rc = checkConstantCall(ctx, kName, SolveRule::AfterSolve, nC, indexCons, constants, true);
    if (rc == kEmptyList) return 0;
    if (rc) return rc;
    rc = deleteConstants(ctx, nC, indexCons);
    // The add pass runs only if every index was accepted by the delete pass, and it uses the
    // pending array because a solve has already taken place.
    return rc ? rc : addConstants(ctx, nC, indexCons, constants);
}
extern "C" TX_API int TX_chg_con_constants_all(TX_context* ctx, const double* constants) {
    return runAllForm(ctx, "TX_chg_con_constants_all", "TX_chg_con_constants", kNeedsCons, ItemKind::Constraint,
                      [&](int m, const int* list) { return TX_chg_con_constants(ctx, m, list, constants); });
}
extern "C" TX_API int TX_chg_con_constant(TX_context* ctx, int indexCon, double constant) {
    return TX_chg_con_constants(ctx, 1, &indexCon, &constant);
}

// ---- getters ----

extern "C" TX_API int TX_get_number_cons(TX_context* ctx, int* nC) {
    // Only the context is checked, with no demand on the call order, so the count can be asked for
    // before any constraint is added.
    if (checkContext(ctx, 0, "TX_get_number_cons")) return TX_RC_BAD_CONTEXT;
    if (!nC) return reportNullArgument(ctx, FailureKind::Getter, "nC", "TX_get_number_cons");
    *nC = ctx->app_m;
    return 0;
}

extern "C" TX_API int TX_get_con_lobnds(TX_context* ctx, int nC, const int* indexCons, double* cLoBnds) {
    // loBnds selects the array; argument messages use the shared getter name and not the public
    // one.
    return getBounds(ctx, "TX_get_con_lobnds", nC, indexCons, cLoBnds, "cLoBnds", loBnds);
}
extern "C" TX_API int TX_get_con_lobnds_all(TX_context* ctx, double* cLoBnds) {
    return runAllForm(ctx, "TX_get_con_lobnds_all", kBoundsGetterName, kNeedsCons, ItemKind::Constraint,
                      [&](int m, const int* list) { return TX_get_con_lobnds(ctx, m, list, cLoBnds); });
}
extern "C" TX_API int TX_get_con_lobnd(TX_context* ctx, int indexCon, double* cLoBnd) {
    // The output pointer is passed on as it came, so a null one meets the same argument check as
    // in the plural form.
    return TX_get_con_lobnds(ctx, 1, &indexCon, cLoBnd);
}

extern "C" TX_API int TX_get_con_upbnds(TX_context* ctx, int nC, const int* indexCons, double* cUpBnds) {
    // Differs from the lower-bound getter just in the names and in reading app_cUpBnds. A
    // constraint without an upper bound yields DBL_MAX.
    return getBounds(ctx, "TX_get_con_upbnds", nC, indexCons, cUpBnds, "cUpBnds", upBnds);
}
extern "C" TX_API int TX_get_con_upbnds_all(TX_context* ctx, double* cUpBnds) {
    return runAllForm(ctx, "TX_get_con_upbnds_all", kBoundsGetterName, kNeedsCons, ItemKind::Constraint,
                      [&](int m, const int* list) { return TX_get_con_upbnds(ctx, m, list, cUpBnds); });
}
extern "C" TX_API int TX_get_con_upbnd(TX_context* ctx, int indexCon, double* cUpBnd) {
    return TX_get_con_upbnds(ctx, 1, &indexCon, cUpBnd);
}

// An equality constraint's lower bound is its common value.
extern "C" TX_API int TX_get_con_eqbnds(TX_context* ctx, int nC, const int* indexCons, double* cEqBnds) {
    return getBounds(ctx, "TX_get_con_eqbnds", nC, indexCons, cEqBnds, "cEqBnds", loBnds);
}
extern "C" TX_API int TX_get_con_eqbnds_all(TX_context* ctx, double* cEqBnds) {
    return runAllForm(ctx, "TX_get_con_eqbnds_all", kBoundsGetterName, kNeedsCons, ItemKind::Constraint,
                      [&](int m, const int* list) { return TX_get_con_eqbnds(ctx, m, list, cEqBnds); });
}
extern "C" TX_API int TX_get_con_eqbnd(TX_context* ctx, int indexCon, double* cEqBnd) {
    // For a constraint whose two bounds differ, this still returns the lower one; no test for
    // equality is made.
    return TX_get_con_eqbnds(ctx, 1, &indexCon, cEqBnd);
}

extern "C" TX_API int TX_get_con_types(TX_context* ctx, int nC, const int* indexCons, int* cTypes) {
    static const char kName[] = "TX_get_con_types";
    // The lighter check replaces the one the other getters use, so the types can still be read
    // after a failed call.
    if (int rc = checkTypeGetterCall(ctx, kName)) return rc;
    int rc = checkListArguments(ctx, FailureKind::Getter, ItemKind::Constraint, kName, nC, indexCons, cTypes, "cTypes",
                                true);
    if (rc == kEmptyList) return 0;
    if (rc) return rc;
    // Values come straight from conType, so a constraint that was just added reads as -1, the
    // value growConstraints gives it.
    return loadListedItems(ctx, ItemKind::Constraint, nC, indexCons, cTypes, ctx->conType);
}
extern "C" TX_API int TX_get_con_types_all(TX_context* ctx, int* cTypes) {
    // This check must come before app_m is read below. runAllForm is not used here, and the index
    // list is built directly, in keeping with the lighter check.
    if (int rc = checkTypeGetterCall(ctx, "TX_get_con_types_all")) return rc;
    return callWithAllIndices(ctx, ctx->app_m,
                              [&](int m, const int* list) { return TX_get_con_types(ctx, m, list, cTypes); });
}
extern "C" TX_API int TX_get_con_type(TX_context* ctx, int indexCon, int* cType) {
    return TX_get_con_types(ctx, 1, &indexCon, cType);
}
