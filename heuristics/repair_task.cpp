#include "heuristics/repair_task.h"

#include <iterator>

#include "bnb/node_task.h"
#include "bnb/rounding.h"
#include "treesearch/subsolve.h"

namespace tarvex {

namespace {

// What a repair may start next. The entry of a task class that is not in
// this build is empty and the task is not started; when the class lands,
// its entry makes the task (the repair as father, no node, round 0, the
// given point) and adds it to the machine.
enum class RepairFollowUp { kLocalBranching, kMutation, kFeasibilityPump };
using FollowUpStarter = void (*)(RepairTask& father, const std::vector<double>& point);
constexpr FollowUpStarter kFollowUps[] = {
    nullptr,  // LocalBranchingTask
    nullptr,  // MutationTask
    nullptr,  // FeasibilityPumpTask
};

void startFollowUp(RepairFollowUp kind, RepairTask& father, const std::vector<double>& point) {
    const auto k = static_cast<size_t>(kind);
    if (k < std::size(kFollowUps) && kFollowUps[k]) kFollowUps[k](father, point);
}

}  // namespace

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
    const int rc = sub_solve(data, child, [this](TX_context* ch) {
        if (point.empty()) return;
        // Rounded against each child afresh: a new child may hold new rows.
        const std::vector<double> rounded = round_point_nearest(ch, point.data());
        fix_integer_variables(ch, rounded.data());
        relax_integrality(ch);
    });
    const int32_t lns = ctx->options.mip_heuristic_lns;
    if (relaxation_has_point(rc)) {
        auto found = std::make_shared<Solution>(ctx, child.get(), "IRRD");
        data.solutions.push_back(found);
        const MachineGlobalData::TimeStampData* start = data.start_data();
        const auto best = start ? start->solution_pool->get_best() : nullptr;
        if (!best || found->is_better_than(*best)) {
            if (lns & 4) startFollowUp(RepairFollowUp::kLocalBranching, *this, found->x());
            if (lns & 8) startFollowUp(RepairFollowUp::kMutation, *this, found->x());
        }
    } else {
        if (ctx->options.mip_heuristic_feaspump == 1) startFollowUp(RepairFollowUp::kFeasibilityPump, *this, point);
        if (lns & 4) startFollowUp(RepairFollowUp::kLocalBranching, *this, point);
    }
    publish_heuristic(data, kHeuristicCount);
    reset_context(child);
}

}  // namespace tarvex

namespace tarvex {

void add_repair_task(InitialTask& task, const double* start) {
    task.machine().add_task(&task, std::make_unique<RepairTask>(&task, start));
}

}  // namespace tarvex
