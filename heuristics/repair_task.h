// The repair of the host's mixed-integer start point when it is not
// feasible: its integer values, rounded into their bounds, are fixed and the
// continuous rest is solved for.
#pragma once

#include <vector>

#include "heuristics/heuristic_task.h"

namespace tarvex {

class RepairTask : public HeuristicTask {
public:
    // `point`: n values of the problem's variables (copied), or null.
    RepairTask(TarvexTask* father, const double* point);
    ~RepairTask() override;

    std::string get_name() const override { return "repair"; }
    std::string get_restart_record(const treesearch::TaskDynamicData& dynamic_data) const override;
    void process_task() override;

    std::vector<double> point;
};

}  // namespace tarvex
