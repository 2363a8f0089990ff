// The branch-and-bound's local search: one Feasibility Jump run on a child
// context's model, started from one of four start rules at the beginning of a
// solve or from a node's rounded relaxation point. A point it finds is judged
// on the mixed-integer context and, when feasible, posted as an "LS"
// solution.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "bnb/tarvex_task.h"
#include "heuristics/feasibility_jump_problem.h"
#include "heuristics/feasibility_jump_solver.h"

namespace tarvex {

class LocalSearchTask : public TarvexTask {
public:
    // The task's restart phase is the father's; its name is the father's
    // followed by "_local_search_" and the configuration's name.
    LocalSearchTask(TarvexTask* father, FeasibilityJumpConfig config);
    ~LocalSearchTask() override;

    // Makes a local search from `father` and hands it to the machine.
    static void add(TarvexTask* father, FeasibilityJumpConfig config);
    // The local search of a node: the default configuration started from
    // `rounded_point` (one value per variable, the node's relaxation point
    // with its integer variables rounded).
    static void add_from_point(TarvexTask* father, std::vector<double> rounded_point);

    std::vector<double> get_priority() const override;
    int64_t get_targeted_time_stamp_offset() const override { return 1; }
    std::string get_name() const override { return name; }
    std::string get_restart_record(const treesearch::TaskDynamicData& dynamic_data) const override;
    void process_task() override;

    // Builds the model from `child`, runs the search and judges the found
    // point on the mixed-integer context. The judged point is handed back
    // through `evaluated` (when given) so that the caller's verdict is the
    // same evaluation.
    LocalSearchResult solve_local_search(DynamicData& data, TX_context* child, FeasibilityJumpConfig run_config,
                                         std::shared_ptr<Solution>* evaluated = nullptr);

    std::string name;
    FeasibilityJumpConfig config;
};


}  // namespace tarvex
