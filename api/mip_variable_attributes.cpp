// Per-variable settings only the mixed-integer solver uses: branching
// priorities, integer-variable strategies and the mixed-integer start point.
// Priorities and strategies apply to integer and binary variables as typed at
// the time of the call; on continuous variables they are dropped.
#include "api/mip_variable_attributes.h"
#include "api/variable_attributes.h"

namespace {

// Each name is shared by a list setter and its all-variables form, so both report under the same
// base name.
const char kPriorities[] = "TX_set_mip_branching_priorities";
const char kStrategies[] = "TX_set_mip_intvar_strategies";
const char kStartValues[] = "TX_set_mip_var_primal_init_values";

bool isIntegerVar(const TX_context* ctx, int j) {
    return ctx->varTypes[j] == TX_VARTYPE_INTEGER || ctx->varTypes[j] == TX_VARTYPE_BINARY;
}

// The count follows positive stores, not variables: storing 5 and then 7 for one integer variable
// adds 2, and a later 0 clears the value but not the count. It therefore tells only whether a
// positive priority was ever stored.
int storePriority(TX_context* ctx, int, int j, int priority) {
    if (isIntegerVar(ctx, j) && priority >= 1) {
        ctx->branchPriorities[j] = priority;
        ++ctx->branchPriorityCount;
    } else {
        ctx->branchPriorities[j] = 0;  // silently: no priority is what the variable has
    }
    return 0;
}

// A skipped variable gets a warning but still returns 0, so a continuous variable in the list is
// not an error.
int storeStrategy(TX_context* ctx, int, int j, int strategy) {
    if (!isIntegerVar(ctx, j)) {
        printMessage(ctx, "WARNING: Variable index %d passed to %s() does not\n", j, kStrategies);
        printMessage(ctx, "         correspond to an integer variable, ignoring.\n");
        return 0;
    }
    // Any value is kept as given; only 1 and 2 are counted.
    ctx->intVarStrategies[j] = strategy;
    if (strategy == TX_MIP_INTVAR_STRATEGY_RELAX) ++ctx->relaxStrategyCount;
    if (strategy == TX_MIP_INTVAR_STRATEGY_MPEC) ++ctx->mpecStrategyCount;
    return 0;
}

// There is no type test here: continuous variables take a start value too. A value that
// skipUndefinedPrimalValue turns down leaves the earlier one in place.
int storeStartValue(TX_context* ctx, int, int j, double value) {
    if (skipUndefinedPrimalValue(ctx, j, value)) return 0;
    ctx->mipInitX[j] = value;
    return 0;
}

}  // namespace

// storePriority writes straight into branchPriorities, so the lambda that ensures the array has to
// run before it. Its 0 is the same value that storePriority uses for no priority.
extern "C" TX_API int TX_set_mip_branching_priorities(TX_context* ctx, int nV, const int* indexVars,
                                                      const int* xPriorities) {
    return setListedVars(
        ctx, kPriorities, SolveRule::Any, nV, indexVars, xPriorities, "xPriorities",
        [](TX_context* c) { ensureVarIntArray(c, &c->branchPriorities, 0); }, storePriority);
}
// Forwards to the list setter, so integer filtering and counting stay in one place.
extern "C" TX_API int TX_set_mip_branching_priorities_all(TX_context* ctx, const int* xPriorities) {
    return runAllVarsForm(ctx, "TX_set_mip_branching_priorities_all", kPriorities, [&](int n, const int* list) {
        return TX_set_mip_branching_priorities(ctx, n, list, xPriorities);
    });
}
// The two parameters serve as lists of length one; their addresses are valid only during this
// call.
extern "C" TX_API int TX_set_mip_branching_priority(TX_context* ctx, int indexVar, int xPriority) {
    return TX_set_mip_branching_priorities(ctx, 1, &indexVar, &xPriority);
}

// The array is made with -1, not 0 as for priorities, so an entry that was not set differs from a
// stored 0.
extern "C" TX_API int TX_set_mip_intvar_strategies(TX_context* ctx, int nV, const int* indexVars,
                                                   const int* xStrategies) {
    return setListedVars(
        ctx, kStrategies, SolveRule::Any, nV, indexVars, xStrategies, "xStrategies",
        [](TX_context* c) { ensureVarIntArray(c, &c->intVarStrategies, -1); }, storeStrategy);
}
// Continuous variables in the full range are warned about one by one, as storeStrategy sees each.
extern "C" TX_API int TX_set_mip_intvar_strategies_all(TX_context* ctx, const int* xStrategies) {
    return runAllVarsForm(ctx, "TX_set_mip_intvar_strategies_all", kStrategies, [&](int n, const int* list) {
        return TX_set_mip_intvar_strategies(ctx, n, list, xStrategies);
    });
}
extern "C" TX_API int TX_set_mip_intvar_strategy(TX_context* ctx, int indexVar, int xStrategy) {
    return TX_set_mip_intvar_strategies(ctx, 1, &indexVar, &xStrategy);
}

// One stored value is enough to create the array, and mipStartPoint then returns all of it, with
// 0.0 for variables that were not given.
extern "C" TX_API int TX_set_mip_var_primal_init_values(TX_context* ctx, int nV, const int* indexVars,
                                                        const double* xInitVals) {
    return setListedVars(
        ctx, kStartValues, SolveRule::Any, nV, indexVars, xInitVals, "xInitVals",
        [](TX_context* c) { ensureVarDoubleArray(c, &c->mipInitX, 0.0); }, storeStartValue);
}
extern "C" TX_API int TX_set_mip_var_primal_init_values_all(TX_context* ctx, const double* xInitVals) {
    return runAllVarsForm(ctx, "TX_set_mip_var_primal_init_values_all", kStartValues, [&](int n, const int* list) {
        return TX_set_mip_var_primal_init_values(ctx, n, list, xInitVals);
    });
}
// Takes the list path with one entry, so an undefined value is skipped here as well.
extern "C" TX_API int TX_set_mip_var_primal_init_value(TX_context* ctx, int indexVar, double xInitVal) {
    return TX_set_mip_var_primal_init_values(ctx, 1, &indexVar, &xInitVal);
}
