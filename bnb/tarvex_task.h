// The base of every task of the parallel branch-and-bound: the initial task,
// node tasks, strong-branching tasks and the heuristic tasks. It binds a task
// of the machine to a tree node and a cutting-plane round, collects what the
// task learns while it runs (statistics, solutions, lazy constraints) and
// publishes it into the task's targeted stamp, and gives the operations every
// task uses around its sub-solves.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

#include "bnb/global_data.h"
#include "bnb/node.h"
#include "treesearch/solution.h"
#include "treesearch/subsolve.h"
#include "treesearch/task.h"

namespace tarvex {

// The second argument of build_context.
struct BuildContextExtras {
    // The child's user record (the owner link of newChildContext).
    void* user_data = nullptr;
    // When given, receives the cuts of the applied cut round, in row order.
    std::vector<CutPtr>* applied_cuts = nullptr;
    // The first LP solve starts from the basis of the task's own node, kept
    // when the node chose its branching (strong branching's trial bounds),
    // instead of its parent's.
    bool start_from_own_basis = false;
    // No warm start at all: no basis, no stored reductions (a re-solve of an
    // LP whose warm active set proved nothing).
    bool cold_start = false;
};

// What build_context reads from a task's own node that the node's later
// cut rounds change: its bound changes, the cut set of the task's round and
// its reduced-cost fixings, as they stood when the task was made.
struct NodeSnapshot {
    BoundChanges lower_bound_changes;
    BoundChanges upper_bound_changes;
    CutRound cuts;
    BoundChanges reduced_cost_fixings;
};
// The node's state for a task of cut round `round` (which the node has).
std::shared_ptr<const NodeSnapshot> snapshot_node(const NodeNLPBB& node, int64_t round);

// What every task publishes in common; a task's dynamic data holds it, and a
// copy of it travels with the task's posted update, which runs after the
// dynamic data is gone.
struct TaskResults {
    TarvexNlpStatistics statistics;
    std::vector<std::shared_ptr<Solution>> solutions;
    std::vector<CutPtr> lazy_cuts;
    double lazy_time = 0.0;  // seconds in the host's lazy-constraint routine
    // A sub-solve ended with -504 while the machine ran on: a host routine
    // asked to stop.
    bool host_stop = false;
};

// treesearch::AbstractTask is a virtual base: the most derived task class
// initialises it with the machine.
class TarvexTask : public virtual treesearch::AbstractTask {
public:
    class DynamicData;
    class TaskInfo;
    using Update = std::function<void(MachineGlobalData::TimeStampData&)>;

    // `father` (null for none) gives the task its restart phase.
    TarvexTask(MachineGlobalData* machine, std::shared_ptr<NodeNLPBB> node, int64_t cutting_plane_round,
               const TarvexTask* father = nullptr);

    std::unique_ptr<treesearch::TaskDynamicData> create_dynamic_data() override;
    ~TarvexTask() override;
    std::unique_ptr<AbstractTaskInfo> create_task_info() override;
    // Runs process_task. A std::bad_alloc out of it is published as the
    // out_of_memory flag of the task's targeted stamp, which ends the run with
    // the out-of-memory code instead of an internal error.
    void process() final;

    // The task's work: the process slot of every branch-and-bound task.
    virtual void process_task() = 0;

    // ---- shared operations around sub-solves ----

    // The child of a sub-solve of this task: the node's sub-problem with the
    // lazy constraints, the cut round, the reduced-cost fixings and the
    // settings of a node sub-solve, and the work clock installed. Failures are
    // exceptions (std::bad_alloc when memory runs out).
    ContextPtr build_context(DynamicData& data, const BuildContextExtras& extras = {});
    // After every sub-solve: adds the finished child's statistics, and raises
    // what a sub-solve callback of this task could not report itself.
    static void add_solve_statistics(DynamicData& data, TX_context* child);
    // The host's lazy-constraint step after a sub-solve with code rc: true
    // when nothing was added (or nothing could be); false when the routine
    // added constraints, which become lazy cuts of the task (the caller then
    // solves the child again).
    bool check_lazy_constraints(TX_context* ctx, TX_context* child, int rc, DynamicData& data);
    // The common part of every publication.
    static void merge_into_time_stamp_data(const TaskResults& results, MachineGlobalData::TimeStampData& stamp);
    // Posts the task's update into its targeted stamp: the common part of
    // `data`, then `own` (which captures by value what it adds).
    void publish(DynamicData& data, Update own = {});
    // The best objective of the task's solutions under the goal; the goal's
    // worst value without one.
    double best_objective(const DynamicData& data) const;
    // True when a found solution beats the best of the start stamp's pool (or
    // that pool was empty).
    bool has_improved_best_solution(const DynamicData& data) const;
    static double elapsed_seconds(const DynamicData& data);

    MachineGlobalData& machine() const;
    TaskInfo& task_info() const;
    // The node, or null.
    NodeNLPBB* node_pointer() const { return node.get(); }

    // The node whose sub-problem the task solves or starts from; empty for
    // tasks without one.
    std::shared_ptr<NodeNLPBB> node;
    // The cut round build_context applies: k >= 0 the node's round k, negative
    // the last round of the node's parent (none for a root); kUnsetRound is
    // refused when the task has a node.
    int64_t cutting_plane_round;
    static constexpr int64_t kUnsetRound = -2;
    // Set for a task that runs beside its node's later rounds (a heuristic
    // launched by a cut round): build_context reads the node from it.
    std::shared_ptr<const NodeSnapshot> node_snapshot;
};

class TarvexTask::TaskInfo : public treesearch::AbstractTask::AbstractTaskInfo {
public:
    ~TaskInfo() override;
    int64_t restart_id = -1;
    // The manager keeps such tasks in its reserve slots.
    bool rens_reserved = false;
    bool rins_reserved = false;
};

class TarvexTask::DynamicData : public treesearch::TaskDynamicData, public TaskResults {
public:
    explicit DynamicData(TarvexTask* task);
    ~DynamicData() override;

    // The data of the stamp the task started in (null when the task did not
    // start on a branch-and-bound machine).
    const MachineGlobalData::TimeStampData* start_data() const;

    TarvexTask* owner;
    // Per-task sub-solve log, opened by build_context when mip_outsub is 1.
    std::ofstream log_stream;
    int64_t start_time;  // steady-clock nanoseconds
    // The work counter of the sub-solve clock, over all the task's sub-solves.
    double work = 0.0;
    // The sub-solve callback prints one log line per iterate.
    bool log_iterations = false;
    // The sub-solve clock never moves the targeted stamp.
    bool keep_target = false;
    // A failure inside a sub-solve callback, which may not throw through the
    // solver; raised by add_solve_statistics after the sub-solve.
    std::exception_ptr callback_failure;
    // When set and true, the sub-solve clock stops the sub-solves: a solve
    // made ahead for a task that no longer wants it.
    const std::atomic<bool>* abandon = nullptr;
    bool abandoned() const { return abandon && abandon->load(std::memory_order_relaxed); }
    // A solve made before its start stamp is known: the clock also counts
    // its iterates as simplex iterations in `simplex_work`, the count of a
    // stamp with simplex solves but no quantum.
    bool count_simplex_work = false;
    double simplex_work = 0.0;
};

}  // namespace tarvex
