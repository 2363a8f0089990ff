// The launcher's starters, one entry per heuristic task class. The entry of
// a class that is not in this build is empty and its launches are skipped;
// when the class lands, its entry makes the task (with the node task as
// father and round = the node task's round + 1) and adds it to the machine.
#include <iterator>

#include "bnb/heuristic_launcher.h"
#include "bnb/node_task.h"
#include "bnb/rounding.h"
#include "heuristics/local_search_task.h"

namespace tarvex {

namespace {

using Starter = bool (*)(NodeTask& father, NodeTaskDynamicData& data, TX_context* child,
                         const HeuristicLaunch& launch);

// In HeuristicClass order.
// A node's local search starts from its relaxation point rounded to the
// nearest integers inside the node's bounds.
bool startLocalSearch(NodeTask& father, NodeTaskDynamicData&, TX_context* child, const HeuristicLaunch&) {
    LocalSearchTask::add_from_point(&father, round_point_nearest(child, child->app_x));
    return true;
}

constexpr Starter kStarters[] = {
    nullptr,  // DichotomicRoundingTask
    nullptr,  // FeasibilityPumpTask
    nullptr,  // MpecTask
    &startLocalSearch,  // LocalSearchTask
    nullptr,  // DivingTask
    nullptr,  // RensTask
    nullptr,  // RinsTask
};

Starter starterOf(HeuristicClass kind) {
    const auto k = static_cast<size_t>(kind);
    return k < std::size(kStarters) ? kStarters[k] : nullptr;
}

}  // namespace

bool heuristic_class_in_build(HeuristicClass kind) { return starterOf(kind) != nullptr; }

bool start_heuristic_task(NodeTask& father, NodeTaskDynamicData& data, TX_context* child,
                          const HeuristicLaunch& launch) {
    const Starter start = starterOf(launch.kind);
    return start && start(father, data, child, launch);
}

}  // namespace tarvex
