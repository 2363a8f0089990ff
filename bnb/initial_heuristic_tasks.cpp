// The heuristic tasks the initial task starts without a node.
#include "bnb/node_task.h"
#include "heuristics/local_search_task.h"

namespace tarvex {

void add_initial_heuristic_tasks(InitialTask& task) {
    const TX_context* ctx = task.machine().context;
    if (ctx->options.mip_heuristic_localsearch == 1)
        for (FeasibilityJumpConfig& config : make_feasibility_jump_configs(ctx))
            LocalSearchTask::add(&task, std::move(config));
}

}  // namespace tarvex
