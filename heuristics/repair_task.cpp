/*
 * Tries to turn a start point into a feasible solution with one sub-solve, and chooses the
 * follow-up tasks by the outcome. Success posts the solution and may launch improvements around
 * it; failure hands the original point to other heuristics. Results are published before the child
 * context is released.
 */
#include "heuristics/repair_task.h"

#include <memory>
#include <utility>

#include "bnb/node_task.h"
#include "bnb/rounding.h"
#include "heuristics/search_tasks.h"
#include "treesearch/subsolve.h"

namespace tarvex {

RepairTask::RepairTask(TarvexTask* father, const double* start)
    : AbstractTask(&father->machine()),
      HeuristicTask(father, nullptr, -1),
      point(copy_primal_point(father->machine().context, start)) {}

RepairTask::~RepairTask() = default;

std::string RepairTask::get_restart_record(const treesearch::TaskDynamicData& dynamic_data) const {
    return heuristic_restart_record(nullptr, best_objective(static_cast<const DynamicData&>(dynamic_data)), "REPAIR");
}

void RepairTask::process_task() {
    MachineGlobalData& m = machine();
    TX_context* ctx = m.context;
    auto& data = static_cast<DynamicData&>(m.get_task_dynamic_data(*this));
    ContextPtr child;
    // With an empty point the callback returns at once, and the child is solved with nothing fixed
    // or relaxed by it.
    const int rc = sub_solve(data, child, [this](TX_context* ch) {
        if (point.empty()) return;
        // Rounded against each child afresh: a new child may hold new rows.
        const std::vector<double> rounded = round_point_nearest(ch, point.data());
        fix_integer_variables(ch, rounded.data());
        relax_integrality(ch);
    });
    const int32_t lns = ctx->options.mip_heuristic_lns;
    if (relaxation_has_point(rc)) {
        // Takes its values from the child, so it must be made before the child is reset at the
        // end.
        auto found = std::make_shared<Solution>(ctx, child.get(), "IRRD");
        data.solutions.push_back(found);
        // The comparison uses the pool as it stood when the task started. Without a best solution
        // there, the repaired point counts as an improvement.
        const MachineGlobalData::TimeStampData* start = data.start_data();
        const auto best = start ? start->solution_pool->get_best() : nullptr;
        if (!best || found->is_better_than(*best))
            for (std::unique_ptr<treesearch::AbstractTask>& task : create_improvement_tasks(this, found))
                m.add_task(this, std::move(task));
    } else if (!point.empty()) {
        // Without a repaired point: a pump from the point, then a local
        // branching around it.
        if (ctx->options.mip_heuristic_feaspump == 1)
            m.add_task(this, std::make_unique<FeasibilityPumpTask>(this, nullptr, 0, point.data()));
        // Bit 4 of the option turns local branching on: 12 (8 + 4) includes it, 8 alone does not.
        if (lns & 4) m.add_task(this, std::make_unique<LocalBranchingTask>(this, nullptr, 0, point.data()));
    }
    publish_heuristic(data, kHeuristicCount);
    reset_context(child);
}

}  // namespace tarvex

namespace tarvex {

// The task copies the start values on construction, so the caller's array need not outlive this
// call.
void add_repair_task(InitialTask& task, const double* start) {
    task.machine().add_task(&task, std::make_unique<RepairTask>(&task, start));
}

}  // namespace tarvex
