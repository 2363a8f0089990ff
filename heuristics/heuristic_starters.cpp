// The launcher's starters, one entry per heuristic task class: each makes
// the task (with the node task as father and round = the node task's round
// + 1) and adds it to the machine; and the heuristic tasks the initial task
// starts without a node.
#include <memory>
#include <utility>

#include "bnb/heuristic_launcher.h"
#include "bnb/node_task.h"
#include "bnb/rounding.h"
#include "heuristics/local_search_task.h"
#include "heuristics/search_tasks.h"

namespace tarvex {

namespace {

// A node's local search starts from its relaxation point rounded to the
// nearest integers inside the node's bounds.
bool startLocalSearch(NodeTask& father, NodeTaskDynamicData&, TX_context* child, const HeuristicLaunch&) {
    LocalSearchTask::add_from_point(&father, round_point_nearest(child, child->app_x));
    return true;
}

template <class T, class... Args>
bool addTask(NodeTask& father, NodeTaskDynamicData& data, Args&&... args) {
    const int64_t round = father.cutting_plane_round + 1;
    auto task = std::make_unique<T>(&father, father.node, round, std::forward<Args>(args)...);
    if (data.launching_from_cut_round) task->node_snapshot = snapshot_node(*father.node, round);
    father.machine().add_task(&father, std::move(task));
    return true;
}

bool startDichotomic(NodeTask& father, NodeTaskDynamicData& data, TX_context* child, const HeuristicLaunch& l) {
    // A direction whose plain rounding presolve proves infeasible gets no task.
    if (!dichotomic_rounding_passes_presolve(father, data, child, l.argument)) return true;
    return addTask<DichotomicRoundingTask>(father, data, child, l.argument);
}

bool startPump(NodeTask& father, NodeTaskDynamicData& data, TX_context* child, const HeuristicLaunch&) {
    return addTask<FeasibilityPumpTask>(father, data, static_cast<const double*>(child->app_x));
}

bool startMpec(NodeTask& father, NodeTaskDynamicData& data, TX_context* child, const HeuristicLaunch&) {
    return addTask<MpecTask>(father, data, child);
}

bool startDiving(NodeTask& father, NodeTaskDynamicData& data, TX_context* child, const HeuristicLaunch& l) {
    return addTask<DivingTask>(father, data, child, l.argument, l.point);
}

bool startRens(NodeTask& father, NodeTaskDynamicData& data, TX_context* child, const HeuristicLaunch&) {
    return addTask<RensTask>(father, data, child);
}

bool startRins(NodeTask& father, NodeTaskDynamicData& data, TX_context* child, const HeuristicLaunch& l) {
    return addTask<RinsTask>(father, data, child, l.point);
}

void addInitialTasks(InitialTask& task) {
    const TX_context* ctx = task.machine().context;
    if (ctx->options.mip_heuristic_localsearch == 1)
        for (FeasibilityJumpConfig& config : make_feasibility_jump_configs(ctx))
            LocalSearchTask::add(&task, std::move(config));
    if (ctx->options.mip_heuristic_misqp == 1)
        task.machine().add_task(&task, std::make_unique<MisqpTask>(&task, nullptr, 0, nullptr));
}

}  // namespace

// In HeuristicClass order.
const HeuristicStarterTable kHeuristicStarters = {
    {&startDichotomic, &startPump, &startMpec, &startLocalSearch, &startDiving, &startRens, &startRins},
    &addInitialTasks,
    &prepare_dichotomic_presolve_tests,
};

}  // namespace tarvex
