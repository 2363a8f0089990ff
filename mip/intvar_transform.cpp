// The integer-variable strategy transform. The child is loaded only through
// the public model calls after the copy of the parent's model, so that it
// checks and assembles the appended variables, rows and pairs as a host's
// model would be.
#include "mip/intvar_transform.h"

#include <algorithm>
#include <vector>

#include "api/child_context.h"
#include "core/memory.h"
#include "core/older_setters.h"
#include "core/option_copy.h"
#include "core/print.h"
#include "eval/solve_driver.h"

// Owns the child context, the map record and the arrays; parent is borrowed and not freed with
// them. In the sizes n' = n + b and m' = m + b, where b is the number of paired binaries, so a
// parent with n = 10, m = 5 and two pairs gets a child with 12 variables and 7 constraints. The
// map record borrows parentX, parentLambda and kinds, so these must live as long as the child.
struct IntVarTransform {
    TX_context* parent;
    IntVarMapRecord* map;
    TX_context* child;
    double* childX;        // n'
    double* childLambda;   // n' + m'
    double* childC;        // m'
    double* parentX;       // n
    double* parentLambda;  // n + m
    int32_t* kinds;        // n
};

namespace {

// Zero and negative counts both give length 0; a negative number cast straight to size_t would
// become a huge length.
size_t countOf(int64_t n) { return n > 0 ? static_cast<size_t>(n) : 0; }

// IntVarMapRecord::kinds exposes these values, so they must agree with the 0, 1 and 2 documented
// there.
constexpr int kKept = 0;
constexpr int kRelaxed = 1;
constexpr int kPaired = 2;

bool integerType(int32_t type) { return type == TX_VARTYPE_INTEGER || type == TX_VARTYPE_BINARY; }

// The kind of each variable by the global strategy S and the per-variable
// ones (-1 where none was set).
void classify(const TX_context* ctx, int32_t* kinds, int* relaxed, int* paired) {
    const int32_t global = ctx->options.mip_intvar_strategy;
    *relaxed = *paired = 0;
    for (int32_t j = 0; j < ctx->app_n; ++j) {
        // A strategy of 0 or more set for the variable wins over the global one, so a variable
        // with its own 0 stays unchanged under a global 1.
        const int32_t own = ctx->intVarStrategies ? ctx->intVarStrategies[j] : -1;
        const int32_t s = own < 0 ? global : own;
        const int32_t type = ctx->varTypes[j];
        kinds[j] = kKept;
        // Strategy 2 acts on binaries alone: a general integer variable under it keeps its type in
        // the child. Strategy 1 relaxes both integer types.
        if (type == TX_VARTYPE_BINARY && s == 2) {
            kinds[j] = kPaired;
            ++*paired;
        } else if (integerType(type) && s == 1) {
            kinds[j] = kRelaxed;
            ++*relaxed;
        }
    }
}

void printChanges(TX_context* ctx, int relaxed, int paired) {
    if (relaxed + paired == 0) return;
    printMessage(ctx, "\nModel with integer variables has been modified.\n");
    const int32_t global = ctx->options.mip_intvar_strategy;
    // The option line follows the global strategy, while the counts come from classify, so
    // per-variable strategies can give counts without an option line.
    if (global == 1) printMessage(ctx, "Option 'mip_intvar_strategy' is set to 'relax'.\n");
    if (global == 2) printMessage(ctx, "Option 'mip_intvar_strategy' is set to 'mpec'.\n");
    if (relaxed == 1) printMessage(ctx, "Relaxing %d integer variable.\n", relaxed);
    if (relaxed > 1) printMessage(ctx, "Relaxing %d integer variables.\n", relaxed);
    if (paired == 1) printMessage(ctx, "Transforming %d binary variable to a complementarity constraint.\n", paired);
    if (paired > 1) printMessage(ctx, "Transforming %d binary variables to complementarity constraints.\n", paired);
}

// The child's options: the parent's, without the strategy (the child must not
// transform again) or the data check, under the mixed-integer time limits.
void setChildOptions(const TX_context* parent, TX_context* child) {
    copyOptionsToChild(parent, child);
    copyThreadOptions(parent, child);
    const OptionsBlock& p = parent->options;
    OptionsBlock& o = child->options;
    o.mip_intvar_strategy = 0;
    o.datacheck = 0;
    // The stricter limit wins: with maxtime_cpu 1000 and mip_maxtime_cpu 60 the child gets 60.
    o.maxtime_cpu = std::min(p.maxtime_cpu, p.mip_maxtime_cpu);
    o.ms_maxtime_cpu = std::min(p.ms_maxtime_cpu, p.mip_maxtime_cpu);
    o.maxtime_real = std::min(p.maxtime_real, p.mip_maxtime_real);
    o.ms_maxtime_real = std::min(p.ms_maxtime_real, p.mip_maxtime_real);
    // The copy of the model carries the parent's per-variable strategies,
    // which would send the child's solve into the transform again.
    child->relaxStrategyCount = 0;
    child->mpecStrategyCount = 0;
    freeArray(&child->intVarStrategies);
}

// Variables, appended rows x(j) + y = 1 and start values, through the model
// calls. 0 or the first refusal.
int loadVariablesAndRows(IntVarTransform* t, int paired) {
    TX_context* parent = t->parent;
    TX_context* child = t->child;
    const int32_t n = parent->app_n;
    const int32_t m = parent->app_m;
    const int32_t childN = n + paired;
    const int32_t childM = m + paired;
    std::vector<double> lo(parent->app_xLoBnds, parent->app_xLoBnds + n);
    std::vector<double> up(parent->app_xUpBnds, parent->app_xUpBnds + n);
    std::vector<int> types(parent->varTypes, parent->varTypes + n);
    std::vector<int> pairedVars;
    for (int32_t j = 0; j < n; ++j) {
        // A relaxed or paired variable loses its integer type but keeps the parent's bounds. A
        // paired one is held to 0 or 1 again by its appended row together with its complementarity
        // pair.
        if (t->kinds[j] != kKept) types[j] = TX_VARTYPE_CONTINUOUS;
        if (t->kinds[j] == kPaired) pairedVars.push_back(j);
    }
    // Each appended variable y is continuous in [0, 1].
    lo.resize(childN, 0.0);
    up.resize(childN, 1.0);
    types.resize(childN, TX_VARTYPE_CONTINUOUS);

    // The variables must exist before the setters below, which pass arrays of n + paired entries;
    // likewise the rows are added before their bounds and coefficients.
    if (int rc = TX_add_vars(child, paired, nullptr)) return rc;
    if (int rc = TX_set_var_lobnds_all(child, lo.data())) return rc;
    if (int rc = TX_set_var_upbnds_all(child, up.data())) return rc;
    if (int rc = TX_set_var_types_all(child, types.data())) return rc;
    if (paired > 0) {
        std::vector<int> rows(paired), cons, vars;
        std::vector<double> ones(paired, 1.0);
        // Row m + k is x + y = 1 with two coefficients of 1. With n = 10, m = 5 and binaries 3 and
        // 7 paired, cons is {5, 5, 6, 6} and vars is {3, 10, 7, 11}.
        for (int k = 0; k < paired; ++k) {
            rows[k] = m + k;
            cons.insert(cons.end(), {m + k, m + k});
            vars.insert(vars.end(), {pairedVars[k], n + k});
        }
        const std::vector<double> coefs(cons.size(), 1.0);
        if (int rc = TX_add_cons(child, paired, nullptr)) return rc;
        if (int rc = TX_set_con_lobnds(child, paired, rows.data(), ones.data())) return rc;
        if (int rc = TX_set_con_upbnds(child, paired, rows.data(), ones.data())) return rc;
        if (int rc = TX_add_con_linear_struct(child, static_cast<int64_t>(coefs.size()), cons.data(), vars.data(),
                                              coefs.data()))
            return rc;
    }
    // The appended start values satisfy the new rows exactly: x = 0.3 gives y = 0.7. Without a
    // start point in the parent, none is set in the child either.
    if (!parent->noInitX) {
        copyValues(t->childX, parent->app_x, n);
        for (int k = 0; k < paired; ++k) t->childX[n + k] = 1.0 - parent->app_x[pairedVars[k]];
        if (int rc = TX_set_var_primal_init_values_all(child, t->childX)) return rc;
    }
    if (!parent->noInitLambda) {
        // Constraints first, then variables; the appended ones start at 0.
        std::vector<double> cons(childM, 0.0), vars(childN, 0.0);
        // The parent stores m constraint multipliers followed by n variable multipliers. The
        // child's are split into two calls because the appended entries sit at the end of each
        // block, not at the end of the whole array.
        std::copy(parent->initLambda, parent->initLambda + m, cons.begin());
        std::copy(parent->initLambda + m, parent->initLambda + m + n, vars.begin());
        if (int rc = TX_set_con_dual_init_values_all(child, cons.data())) return rc;
        if (int rc = TX_set_var_dual_init_values_all(child, vars.data())) return rc;
    }
    return 0;
}

// The pairs (j, appended variable of j) after the parent's (which the copy of
// the model carries), the linear flags and the auxiliary marks.
int loadPairsAndFlags(IntVarTransform* t, int paired) {
    TX_context* parent = t->parent;
    TX_context* child = t->child;
    const int32_t n = parent->app_n;
    if (paired > 0) {
        std::vector<int> first, second;
        for (int32_t j = 0; j < n; ++j)
            if (t->kinds[j] == kPaired) {
                first.push_back(j);
                // The position counts up in variable order, as pairedVars does in
                // loadVariablesAndRows, so each pair joins a binary to the y of its own row. With
                // n = 10 and binaries 3 and 7 the pairs are (3, 10) and (7, 11). As one of the two
                // must be 0 and their sum is 1, x ends at 0 or 1.
                second.push_back(n + static_cast<int>(second.size()));
            }
        if (int rc = TXR_addcompcons(child, paired, first.data(), second.data()))
            return rc == TX_RC_NO_MEMORY ? TX_RC_NO_MEMORY : TX_RC_INTERNAL_ERROR;
    }
    if (parent->linearVarsGiven) {
        // The appended variables are marked linear, since the only constraint rows they enter are
        // the linear ones x + y = 1. The parent's own flags are kept, with 0 where it has no flag
        // array.
        std::vector<int> flags(n + paired, 1);
        for (int32_t j = 0; j < n; ++j) flags[j] = parent->varPropertyFlags ? parent->varPropertyFlags[j] : 0;
        if (int rc = TXR_set_linearvars(child, flags.data())) return rc;
    }
    for (int k = 0; k < paired; ++k) setVarAuxFlag(child, n + k, 1);
    return 0;
}

void allocateArrays(IntVarTransform* t, int32_t childN, int32_t childM) {
    TX_context* ctx = t->parent;
    const int32_t n = ctx->app_n;
    const int32_t m = ctx->app_m;
    resizeDoubleArray(ctx, &t->childX, countOf(childN));
    // The sum is formed in 64 bits so that large sizes cannot overflow int32_t.
    resizeDoubleArray(ctx, &t->childLambda, countOf(static_cast<int64_t>(childN) + childM));
    if (childM > 0) resizeDoubleArray(ctx, &t->childC, countOf(childM));
    resizeDoubleArray(ctx, &t->parentX, countOf(n));
    resizeDoubleArray(ctx, &t->parentLambda, countOf(static_cast<int64_t>(n) + m));
}

// The results a host reads after a solve, from the child.
void copyResults(TX_context* parent, const TX_context* child) {
    const SolveCounters& k = child->counters;
    SolveCounters& p = parent->counters;
    p.funcEvals = k.funcEvals;
    p.gradEvals = k.gradEvals;
    p.hessEvals = k.hessEvals;
    p.hessVecEvals = k.hessVecEvals;
    p.iterations = k.iterations;
    p.cgIterations = k.cgIterations;
    parent->mipNodeCount = child->mipNodeCount;
    parent->mipSolveCount = child->mipSolveCount;
    parent->mipAbsGap = child->mipAbsGap;
    parent->mipRelGap = child->mipRelGap;
    parent->mipIncumbentObj = child->mipIncumbentObj;
    parent->mipRelaxationBound = child->mipRelaxationBound;
    // Any value other than 1 in the child becomes 0 in the parent.
    parent->mipHasIncumbent = child->mipHasIncumbent == 1 ? 1 : 0;
    if (child->mipIncumbentX) {
        // The child's vector starts with the parent's variables, so its first n entries are the
        // parent's incumbent and the appended ones are dropped.
        resizeDoubleArray(parent, &parent->mipIncumbentX, countOf(parent->app_n));
        copyValues(parent->mipIncumbentX, child->mipIncumbentX, parent->app_n);
    }
    parent->finalFeasError = child->finalFeasError;
    parent->finalOptError = child->finalOptError;
    parent->finalOptScale = child->finalOptScale;
    parent->finalFeasScale = child->finalFeasScale;
    // A scale factor the parent already has is kept; the child's is taken over just once.
    if (!parent->feasScaleSet) {
        parent->feasScaleFactor = child->feasScaleFactor;
        parent->feasScaleSet = 1;
    }
}

}  // namespace

int printToParent(const char* text, void* record) {
    // The record is the map, whose parent is set before the child is created, so messages printed
    // during that creation already reach the parent.
    const auto* map = static_cast<const IntVarMapRecord*>(record);
    if (map && map->parent && text) printMessage(map->parent, "%s", text);
    return 0;
}

IntVarTransform* intVarTransformCreate(TX_context* ctx) {
    IntVarTransform* t = nullptr;
    resizeByteArray(ctx, &t, sizeof(IntVarTransform));
    t->parent = ctx;
    return t;
}

// The steps depend on each other: classify gives the counts, the counts give the child's sizes,
// and the child needs the copied model before variables, rows and pairs are appended. After a
// failure the caller still frees the transform with intVarTransformFree.
int intVarTransformBuild(IntVarTransform* t) {
    TX_context* parent = t->parent;
    const int32_t n = parent->app_n;
    const int32_t m = parent->app_m;
    resizeIntArray(parent, &t->kinds, countOf(n));
    int relaxed = 0;
    int paired = 0;
    classify(parent, t->kinds, &relaxed, &paired);

    resizeByteArray(parent, &t->map, sizeof(IntVarMapRecord));
    IntVarMapRecord* map = t->map;
    map->n = n;
    map->m = m;
    map->nnzJ = parent->app_nnzJ;
    map->nnzH = parent->app_nnzH;
    map->childN = n + paired;
    map->childM = m + paired;
    // Each pair adds one row with two entries, so 2 pairs add 4 Jacobian entries. The Hessian
    // count stays as it is because the new rows are linear.
    map->childNnzJ = parent->app_nnzJ + 2 * static_cast<int64_t>(paired);
    map->childNnzH = parent->app_nnzH;
    map->parent = parent;
    // The parent prints the child's messages from the start.
    t->child = newChildContext(parent, &printToParent, map, map, kRoleIntvarTransform);
    if (!t->child) return TX_RC_INTERNAL_ERROR;
    map->child = t->child;
    if (int rc = copyProblemToChild(parent, t->child, 1, 0)) return rc == TX_RC_NO_MEMORY ? rc : TX_RC_INTERNAL_ERROR;
    setChildOptions(parent, t->child);
    allocateArrays(t, map->childN, map->childM);

    printChanges(parent, relaxed, paired);
    if (loadVariablesAndRows(t, paired) != 0) return TX_RC_INTERNAL_ERROR;
    if (int rc = loadPairsAndFlags(t, paired)) return rc == TX_RC_NO_MEMORY ? rc : TX_RC_INTERNAL_ERROR;

    // The arrays are lent to the record once everything is loaded; intVarTransformFree remains the
    // one to free them.
    map->parentX = t->parentX;
    map->parentLambda = t->parentLambda;
    map->kinds = t->kinds;
    return 0;
}

// The child's results are first written into the parent and then read back through
// TX_get_solution, so that the caller's arrays and a later query of the parent agree.
int intVarTransformSolve(IntVarTransform* t, double* x, double* lambda, double* obj, void* userParams) {
    TX_context* parent = t->parent;
    TX_context* child = t->child;
    IntVarMapRecord* map = t->map;
    map->userParams = userParams;
    // The map, with the caller's userParams, has to be in place before the child starts.
    child->ownerLink = map;
    const int rc = TX_solve(child);

    const int32_t n = map->n;
    const int32_t m = map->m;
    int status = 0;
    double value = 0.0;
    TXR_get_solution(child, &status, &value, t->childX, t->childLambda);
    parent->work.returnCode = status;
    parent->objValue = value;
    copyValues(parent->app_x, t->childX, n);
    copyValues(parent->initLambda, t->childLambda, m);
    // The child's variable multipliers begin after all its m + b constraint multipliers. With m =
    // 5 and b = 2 they start at entry 7 and go to entry 5 of the parent's array; entries 5 and 6
    // belong to the appended rows and are skipped.
    copyValues(parent->initLambda + m, t->childLambda + map->childM, n);
    if (m > 0 && child->app_c) {
        TXR_get_constraint_values(child, t->childC);
        copyValues(parent->app_c, t->childC, m);
    }
    copyResults(parent, child);

    int parentStatus = 0;
    double parentObj = 0.0;
    TX_get_solution(parent, &parentStatus, &parentObj, x, lambda);
    if (obj) *obj = parentObj;
    // This is the code of the child's solve call, while the status kept in the parent comes from
    // the child's stored solution.
    return rc;
}

TX_context* intVarTransformChild(const IntVarTransform* t) { return t ? t->child : nullptr; }

void intVarTransformFree(IntVarTransform** slot) {
    IntVarTransform* t = *slot;
    if (!t) return;
    // The child goes first because it holds the map as its print record and owner link.
    if (t->child) TX_free(&t->child);
    freeArray(&t->map);
    for (double** array : {&t->childX, &t->childLambda, &t->childC, &t->parentX, &t->parentLambda}) freeArray(array);
    freeArray(&t->kinds);
    freeArray(slot);
}
