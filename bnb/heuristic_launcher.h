// Which primal heuristic tasks a node starts: the launcher's decision, made
// from the options, the node's solved child, the incumbent and the task's
// position in the machine, and one starter per heuristic task class.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/context.h"
#include "treesearch/solution.h"

namespace tarvex {

class InitialTask;
class NodeTask;
class NodeTaskDynamicData;

enum class HeuristicClass : int32_t {
    kDichotomicRounding,
    kFeasibilityPump,
    kMpec,
    kLocalSearch,
    kDiving,
    kRens,
    kRins,
};
inline constexpr size_t kHeuristicClassCount = 7;
const char* heuristic_class_name(HeuristicClass kind);

// One task to create, with its argument: the direction of a dichotomic
// rounding (0 up, 1 down), the diving code of a diving task (4 to 8); the
// point is the diving guide or reference, or the RINS reference (null for
// none). Points are owned by their holders and copied by the tasks.
struct HeuristicLaunch {
    HeuristicClass kind;
    int32_t argument = 0;
    const double* point = nullptr;
};

// Where the launcher is called from.
struct LaunchSite {
    bool root = false;
    int64_t restart_id = 0;
    int32_t convexity_status = 0;  // of the start stamp
    int64_t round = 0;             // the node task's cutting_plane_round + 1
    int64_t position = 0;          // the task's position in the machine
    bool finishing = false;        // the node is finished (not a cut round)
    const double* root_reference = nullptr;  // the root's stored relaxation point
};

// The tasks to create, in creation order. `ctx` is the problem's context,
// `child` the node's solved child.
std::vector<HeuristicLaunch> plan_heuristic_tasks(const TX_context* ctx, const TX_context* child,
                                                  const Solution* incumbent, const LaunchSite& site);

// Creates the task of one launch with `father` as father and adds it to the
// machine.
using HeuristicStarter = bool (*)(NodeTask& father, NodeTaskDynamicData& data, TX_context* child,
                                  const HeuristicLaunch& launch);

// Work a node task's launch will need, started ahead of it: a cut round
// starts it as the round begins, so that it runs beside the round's
// generators on a thread of its own. The task's data owns it; ending it
// waits for that work.
class PreparedLaunch {
public:
    virtual ~PreparedLaunch();
};

// The heuristic tasks the tree starts. The heuristics sit above the tree
// search, so they fill this table and nothing here names a heuristic task:
// one starter per class in HeuristicClass order (null for a class not in
// this build), the tasks the initial task starts without a node, and what a
// cut round prepares for its launch (null for nothing).
struct HeuristicStarterTable {
    HeuristicStarter start[kHeuristicClassCount];
    void (*add_initial_tasks)(InitialTask& task);
    void (*prepare_cut_round_launch)(NodeTask& task, NodeTaskDynamicData& data, TX_context* child);
};
extern const HeuristicStarterTable kHeuristicStarters;

// Whether the class's starter is in this build.
bool heuristic_class_in_build(HeuristicClass kind);
// Creates the task of one launch with `father` as father; false while its
// class is not in this build (the launch is skipped).
bool start_heuristic_task(NodeTask& father, NodeTaskDynamicData& data, TX_context* child,
                          const HeuristicLaunch& launch);

// At the start of the node task's cut round on its solved child: what the
// round's launch will need is started (data.prepared_launch).
void prepare_cut_round_launch(NodeTask& task, NodeTaskDynamicData& data, TX_context* child);

// Launches the planned tasks of the node task.
void launch_heuristic_tasks(NodeTask& task, NodeTaskDynamicData& data, TX_context* child,
                            const std::shared_ptr<Solution>& incumbent, bool finishing);

}  // namespace tarvex
