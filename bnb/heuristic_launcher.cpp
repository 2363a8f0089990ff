/*
 * Decides which primal heuristic tasks a node starts and hands each decision to the starter of its
 * class. launch_heuristic_tasks gathers a LaunchSite from the task, its start stamp and the
 * machine; plan_heuristic_tasks turns that into an ordered list without touching the machine;
 * start_heuristic_task then looks each entry up in kHeuristicStarters. A class without a starter
 * is still planned and its launch dropped, so the plan does not depend on the build. The points in
 * a plan are borrowed from the incumbent and the contexts, which must outlive its use.
 */
#include "bnb/heuristic_launcher.h"

#include <cmath>

#include "bnb/node_task.h"
#include "eval/auto_options.h"
#include "treesearch/subsolve.h"

namespace tarvex {

const char* heuristic_class_name(HeuristicClass kind) {
    switch (kind) {
        case HeuristicClass::kDichotomicRounding: return "DichotomicRoundingTask";
        case HeuristicClass::kFeasibilityPump: return "FeasibilityPumpTask";
        case HeuristicClass::kMpec: return "MpecTask";
        case HeuristicClass::kLocalSearch: return "LocalSearchTask";
        case HeuristicClass::kDiving: return "DivingTask";
        case HeuristicClass::kRens: return "RensTask";
        case HeuristicClass::kRins: return "RinsTask";
    }
    return "";
}

std::vector<HeuristicLaunch> plan_heuristic_tasks(const TX_context* ctx, const TX_context* child,
                                                  const Solution* incumbent, const LaunchSite& site) {
    std::vector<HeuristicLaunch> plan;
    // In the first restart phase of a problem not found non-convex,
    // heuristics run at the root only.
    if (site.restart_id == 0 && site.convexity_status != -1 && !site.root) return plan;
    const OptionsBlock& o = ctx->options;
    const int32_t n = ctx->app_n;
    const double* x = child->app_x;
    // Each count narrows the one before it: integer variables, those the child leaves free, those
    // of them within 0.01 of an integer, and those of them that round to the incumbent's value.
    int64_t nint = 0, nfree = 0, nnear = 0, nagree = 0;
    bool general = false;
    for (int32_t j = 0; j < n; ++j) {
        if (!isIntegerVar(ctx, j)) continue;
        ++nint;
        // Taken before the fixed test, so one general integer rules out MPEC at every node, even
        // where that variable is fixed.
        if (ctx->varTypes[j] == 1) general = true;
        if (is_variable_fixed(child, j)) continue;
        ++nfree;
        // Written as a negated comparison so that a NaN value is skipped too.
        if (!(std::fabs(x[j] - std::round(x[j])) <= 0.01)) continue;
        ++nnear;
        if (incumbent && std::round(x[j]) == std::round(incumbent->x()[static_cast<size_t>(j)])) ++nagree;
    }
    bool rootFirst = site.root && (site.round == 0 || site.finishing);
    // The first launch of the restarted root falls back to the periods instead of starting
    // everything again.
    if (o.mip_restart == 1 && site.round == 0 && site.restart_id == 1) rootFirst = false;
    // Position 1006 is 2 * 503 and starts a feasibility pump; position 0 matches every period.
    const auto periodic = [&](int64_t period) { return rootFirst || site.position % period == 0; };

    if (o.mip_rounding == 3 && site.root) {
        plan.push_back({HeuristicClass::kDichotomicRounding, 0});
        plan.push_back({HeuristicClass::kDichotomicRounding, 1});
    }
    if (o.mip_heuristic_feaspump == 1 && periodic(503)) plan.push_back({HeuristicClass::kFeasibilityPump});
    if (o.mip_heuristic_mpec == 1 && !general && periodic(53)) plan.push_back({HeuristicClass::kMpec});
    if (o.mip_heuristic_localsearch == 1 && rootFirst) plan.push_back({HeuristicClass::kLocalSearch});

    // A bit mask: a value of 9 plans diving codes 4 and 7.
    const int32_t diving = o.mip_heuristic_diving;
    if ((diving & 1) && periodic(1009)) plan.push_back({HeuristicClass::kDiving, 4});
    if ((diving & 2) && periodic(1409)) plan.push_back({HeuristicClass::kDiving, 5});
    if ((diving & 4) && periodic(1201)) plan.push_back({HeuristicClass::kDiving, 6});
    if ((diving & 8) && incumbent && periodic(1117))
        plan.push_back({HeuristicClass::kDiving, 7, incumbent->x().data()});
    // At the root the reference would be the node's own point, so only the period counts here.
    if ((diving & 16) && !site.root && site.position % 1301 == 0)
        plan.push_back({HeuristicClass::kDiving, 8, site.root_reference});

    const int32_t lns = o.mip_heuristic_lns;
    // Integer division: of 5 free variables 3 must be near an integer (2 < 3), and with none free
    // 0 < 0 plans nothing.
    if ((lns & 1) && nfree / 2 < nnear) plan.push_back({HeuristicClass::kRens});
    if (lns & 2) {
        if (incumbent && nfree / 2 < nagree) plan.push_back({HeuristicClass::kRins, 0, incumbent->x().data()});
        // The start point is compared over all integer variables, fixed ones included, and may add
        // a second RINS task beside the incumbent's.
        if (const double* start = ctx->mipInitX) {
            const double t = child->options.mip_integer_tol;
            int64_t agree = 0;
            for (int32_t j = 0; j < n; ++j)
                if (isIntegerVar(ctx, j) && std::fabs(x[j] - std::round(x[j])) <= t &&
                    std::round(x[j]) == std::round(start[j]))
                    ++agree;
            if (agree > nint / 2) plan.push_back({HeuristicClass::kRins, 0, start});
        }
    }
    return plan;
}

void launch_heuristic_tasks(NodeTask& task, NodeTaskDynamicData& data, TX_context* child,
                            const std::shared_ptr<Solution>& incumbent, bool finishing) {
    MachineGlobalData& m = task.machine();
    const MachineGlobalData::TimeStampData* stamp = data.start_data();
    LaunchSite site;
    site.root = !task.node->parent;
    site.restart_id = task.task_info().restart_id;
    site.convexity_status = stamp ? stamp->convexity_status : 0;
    site.round = task.cutting_plane_round + 1;
    site.position = m.get_task_position(task);
    site.finishing = finishing;
    const NodeNLPBB* up = task.node.get();
    while (up && up->parent_node()) up = up->parent_node();
    if (up && up->stored_context) site.root_reference = up->stored_context->app_x;
    // An infeasible incumbent counts as none, which turns off guided diving and the incumbent's
    // RINS.
    const Solution* best = incumbent && incumbent->feasible() ? incumbent.get() : nullptr;
    for (const HeuristicLaunch& launch : plan_heuristic_tasks(m.context, child, best, site))
        start_heuristic_task(task, data, child, launch);
}

bool heuristic_class_in_build(HeuristicClass kind) {
    const auto k = static_cast<size_t>(kind);
    return k < kHeuristicClassCount && kHeuristicStarters.start[k] != nullptr;
}

bool start_heuristic_task(NodeTask& father, NodeTaskDynamicData& data, TX_context* child,
                          const HeuristicLaunch& launch) {
    // The test comes first, so a null starter is not called.
    return heuristic_class_in_build(launch.kind) &&
           kHeuristicStarters.start[static_cast<size_t>(launch.kind)](father, data, child, launch);
}

PreparedLaunch::~PreparedLaunch() = default;

void prepare_cut_round_launch(NodeTask& task, NodeTaskDynamicData& data, TX_context* child) {
    if (kHeuristicStarters.prepare_cut_round_launch) kHeuristicStarters.prepare_cut_round_launch(task, data, child);
}

void add_initial_heuristic_tasks(InitialTask& task) {
    if (kHeuristicStarters.add_initial_tasks) kHeuristicStarters.add_initial_tasks(task);
}

}  // namespace tarvex
