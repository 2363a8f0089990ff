// Node rounding, node cut rounds and the heuristic tasks of nodes are not
// part of this build yet: the search runs without them. Rounding finds
// nothing, no cut model is usable (so no round runs), and no node starts a
// heuristic task; an infeasible mixed-integer start point is reported and
// left unrepaired.
#include "bnb/node_task.h"
#include "core/print.h"

namespace tarvex {

std::shared_ptr<Solution> apply_node_rounding(NodeTask&, NodeTaskDynamicData&, TX_context*, const char*) {
    return nullptr;
}

void launch_heuristic_tasks(NodeTask&, NodeTaskDynamicData&, TX_context*) {}

void add_repair_task(InitialTask& task, const double*) {
    // The report line of an infeasible start point has no line end: the
    // repair's own lines would follow it.
    printMessage(task.machine().context, "\n");
}

bool build_cut_model(NodeTask&, TX_context*) { return false; }

bool run_cutting_plane_round(NodeTask&, NodeTaskDynamicData&, TX_context*, std::vector<CutPtr>&, const Solution*) {
    return false;
}

}  // namespace tarvex
