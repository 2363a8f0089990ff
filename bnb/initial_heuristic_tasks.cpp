// The heuristic tasks the initial task starts without a node.
#include <memory>

#include "bnb/node_task.h"
#include "heuristics/local_search_task.h"
#include "heuristics/search_tasks.h"

namespace tarvex {

void add_initial_heuristic_tasks(InitialTask& task) {
    const TX_context* ctx = task.machine().context;
    if (ctx->options.mip_heuristic_localsearch == 1)
        for (FeasibilityJumpConfig& config : make_feasibility_jump_configs(ctx))
            LocalSearchTask::add(&task, std::move(config));
    if (ctx->options.mip_heuristic_misqp == 1)
        task.machine().add_task(&task, std::make_unique<MisqpTask>(&task, nullptr, 0, nullptr));
}

}  // namespace tarvex
