// The launcher's starters, one entry per heuristic task class. The entry of
// a class that is not in this build is empty and its launches are skipped;
// when the class lands, its entry makes the task (with the node task as
// father and round = the node task's round + 1) and adds it to the machine.
#include <iterator>

#include "bnb/heuristic_launcher.h"
#include "bnb/node_task.h"

namespace tarvex {

namespace {

using Starter = bool (*)(NodeTask& father, NodeTaskDynamicData& data, TX_context* child,
                         const HeuristicLaunch& launch);

// In HeuristicClass order.
constexpr Starter kStarters[] = {
    nullptr,  // DichotomicRoundingTask
    nullptr,  // FeasibilityPumpTask
    nullptr,  // MpecTask
    nullptr,  // LocalSearchTask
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

namespace tarvex {

// The initial task's own heuristic tasks (the local search and MISQP) are
// not in this build yet.
void add_initial_heuristic_tasks(InitialTask&) {}

}  // namespace tarvex
