// The diving heuristic: a depth-first search of a node's relaxation with its
// integer variables restored, run in a fresh child that stops in heuristic
// mode, and the stop test that search asks at each node.
#include <memory>
#include <vector>

#include "api/child_context.h"
#include "core/option_copy.h"
#include "core/print.h"
#include "core/timers.h"
#include "mip/minlp_node.h"
#include "tarvex_params.h"

namespace {

bool isIntegerType(int32_t type) { return type == TX_VARTYPE_INTEGER || type == TX_VARTYPE_BINARY; }

struct ChildFree {
    void operator()(TX_context* child) const { TX_free(&child); }
};
using ChildContext = std::unique_ptr<TX_context, ChildFree>;

// The dive's search: a depth-first sequential branch and bound (mip_method 4,
// which asks the stop test; the hybrid method never does) on the less
// fractional rule, without cuts or further heuristics, its relaxations by the
// active-set method, and without a debug log of its own.
bool setDiveOptions(TX_context* ctx, TX_context* child) {
    const struct {
        const char* name;
        int value;
    } options[] = {
        {"mip_method", 4},
        {"mip_terminate", 2},
        {"mip_maxnodes", 0},
        {"mip_selectrule", 1},
        {"mip_branchrule", 4},
        {"mip_mir", 0},
        {"mip_knapsack", 0},
        {"mip_rounding", 0},
        {"mip_heuristic_feaspump", 0},
        {"mip_heuristic_mpec", 0},
        {"mip_heuristic_diving", 0},
        {"mip_heuristic_strategy", ctx->options.mip_heuristic_strategy},
        {"mip_rootalg", 3},
        {"mip_nodealg", 3},
        // The dive's own debug log would be the parent's "tdbg_mip.log",
        // opened a second time and overwritten.
        {"mip_debug", 0},
    };
    for (const auto& o : options)
        if (TX_set_int_param_by_name(child, o.name, o.value) != 0) return false;
    return true;
}

}  // namespace

int NODErunDiving(TX_context* ctx, MinlpNode* node, double* x, double* lambda, double* objective, double* c,
                  double* absFeasError, double* relFeasError, double* absOptError, double* relOptError,
                  float* evalSeconds) {
    printMessage(ctx, "Tarvex running diving heuristic\n");
    TX_context* relaxation = node->context;
    NodeSubsolveRecord* record = node->subsolve;
    if (!relaxation || !record) return 0;
    ChildContext child(newChildContext(ctx, nullptr, nullptr, &record->evaluation, kRoleMipSubsolve));
    if (!child) return 0;
    if (copyProblemToChild(relaxation, child.get(), 1, 0) != 0) return 0;
    copyOptionsToChild(relaxation, child.get());
    copyThreadOptions(relaxation, child.get());
    if (node->linearProblem) child->linearSubproblem = 1;
    for (int32_t j = 0; j < child->app_n && j < ctx->app_n; ++j)
        if (isIntegerType(ctx->varTypes[j]) && TX_set_var_type(child.get(), j, ctx->varTypes[j]) != 0) return 0;
    if (!setDiveOptions(ctx, child.get())) return 0;

    // The relaxation's point guides the dive and starts it.
    {
        std::vector<double> start(static_cast<size_t>(child->app_n), 0.0);
        int status = 0;
        double startObj = 0.0;
        TX_get_solution(relaxation, &status, &startObj, start.data(), node->subLambda);
        if (TX_set_mip_var_primal_init_values_all(child.get(), start.data()) != 0 ||
            TX_set_var_primal_init_values_all(child.get(), start.data()) != 0)
            return 0;
    }
    const int status = TX_solve(child.get());
    int solved = 0;
    TX_get_solution(child.get(), &solved, objective, node->subX, node->subLambda);
    if (status != 0 && status != TX_RC_NODELIMIT_FEAS) return 0;

    TX_get_abs_feas_error(child.get(), absFeasError);
    TX_get_abs_opt_error(child.get(), absOptError);
    TX_get_rel_feas_error(child.get(), relFeasError);
    TX_get_rel_opt_error(child.get(), relOptError);
    *evalSeconds = child->timers ? child->timers->wallSeconds[kTimerEvalAll] : 0.0f;
    nodeOutputsFromChild(node, child.get(), x, lambda, c);
    return 1;
}

int NODEheuristicStopTest(TX_context* ctx, MinlpNode* node) {
    const OptionsBlock& o = ctx->options;
    if (o.mip_terminate != 2) return 0;
    bool freeInteger = false;
    for (int32_t j = 0; j < ctx->app_n && !freeInteger; ++j)
        freeInteger = isIntegerType(ctx->varTypes[j]) && !NODEisVarFixedOnPath(node, j);
    if (!freeInteger) return 0;
    const double score = NODEgetHeuristicScore(node);
    if (o.mip_heuristic_strategy == 1) return 1;
    if (o.mip_heuristic_strategy == 2 && score < 2.0) return 1;
    if (o.mip_heuristic_strategy == 3 && score < 0.33) return 1;
    NODEsetHeuristicScore(node, 0.0);
    return 0;
}
