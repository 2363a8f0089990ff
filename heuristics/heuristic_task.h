// The frame every primal heuristic task of the parallel branch-and-bound is
// built on: its slots, its line in the task trace, the sub-solve loop on
// child contexts and the one update that publishes what it found (with the
// statistics record and JSON entry of its kind).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <cJSON.h>

#include "bnb/tarvex_task.h"

namespace tarvex {

class HeuristicTask : public TarvexTask {
public:
    // The restart phase is the father's.
    HeuristicTask(TarvexTask* father, std::shared_ptr<NodeNLPBB> node, int64_t cutting_plane_round);
    ~HeuristicTask() override;

    // (restart id, -1).
    std::vector<double> get_priority() const override;
    int64_t get_targeted_time_stamp_offset() const override { return 2; }

protected:
    using Settings = std::function<void(TX_context* child)>;
    // Builds a child, applies `settings`, solves it and adds its statistics;
    // again on a new child while the host's lazy-constraint routine adds
    // rows. `child` holds the last child; the code of its solve is returned.
    // A `search` child runs a branch-and-bound of its own: its code is a
    // mixed-integer one, so the lazy-constraint step checks its point
    // whatever the code says.
    int sub_solve(DynamicData& data, ContextPtr& child, const Settings& settings, bool search = false);
    // Posts the task's one update: the merge of `data`, then for a kind with
    // a statistics record (kind < kHeuristicCount) its calls, time and
    // successes, and with `json_array` (and out_jsoninfo 1) one object in
    // "NLPBB" / "Heuristics" / json_array, to which `json_keys` adds the
    // kind's own keys.
    void publish_heuristic(DynamicData& data, int32_t kind, const char* json_array = nullptr,
                           std::function<void(cJSON*)> json_keys = {});
};

// The task trace's line of a heuristic task. Without a restart id (null) the
// record starts at its solution value; `blank_name` puts a blank before the
// name inside its quotes.
std::string heuristic_restart_record(const int64_t* restart_id, double best_value, const std::string& name,
                                     bool blank_name = false);

}  // namespace tarvex
