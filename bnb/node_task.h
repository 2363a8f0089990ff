// The tasks that search the tree: the initial task, which reports the host's
// start points and creates the roots, and the node task, which solves one
// node's relaxation, classifies it, prunes it or records an integer point,
// and branches. A node is processed by a chain of node tasks (cut rounds and
// node-multistart re-solves add follow-ups); only the last one fathoms or
// branches. Every task publishes what it learned with one update into its
// targeted stamp.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "bnb/branching_decision.h"
#include "bnb/global_data.h"
#include "bnb/heuristic_launcher.h"
#include "bnb/node.h"
#include "bnb/tarvex_task.h"

namespace tarvex {

struct NodeSolveCallbackRecord;

class NodeTaskDynamicData : public TarvexTask::DynamicData {
public:
    explicit NodeTaskDynamicData(TarvexTask* task) : DynamicData(task) {}
    ~NodeTaskDynamicData() override;

    int32_t convexity_status = 0;  // -1: this task saw a sign of non-convexity
    bool out_of_memory = false;
    // A node relaxation answered that its method is not in this build.
    bool method_unavailable = false;
    double work_quantum = -1.0;  // `work` after the first solve, when the stamp had no quantum yet
    int64_t root_cut_rounds = 0;
    int64_t root_cut_samples = 0;
    int64_t tree_cut_samples = 0;
    double node_time = 0.0;  // seconds of the task's sub-solves
    int64_t rounding_calls = 0;
    int64_t rounding_successes = 0;
    double rounding_time = 0.0;
    int64_t created_tasks = 0;  // children and follow-ups of the same node
    bool node_finished = true;
    // While a cut round launches heuristic tasks: they run beside the node's
    // next rounds, which add to the node's bound changes, cuts and fixings,
    // so they take the node as it stands now (TarvexTask::node_snapshot).
    bool launching_from_cut_round = false;
    bool restart_requested = false;
    std::array<CutFamilyCounters, kCutTypeCount> cut_counters{};
    std::vector<CutPtr> shared_cuts;
    std::vector<CutPtr> node_lazy_cuts;
    double node_lazy_time = 0.0;
    std::vector<PseudoCostEntry> pseudo_costs;
    // Set by a publication that must not count the node (a later phase's root
    // that starts while an earlier phase is current).
    bool count_nothing = false;
    // The node was closed without a proof: its relaxation proved nothing and
    // every integer variable is fixed, so there is nothing to branch on.
    bool closed_unproven = false;
    // Last, so that it goes first: its work may still read this data.
    std::unique_ptr<PreparedLaunch> prepared_launch;
};

class NodeTask : public TarvexTask {
public:
    // `point` (n values, or null) is the start of the sub-solve; the restart
    // phase is the father's.
    NodeTask(TarvexTask* father, std::shared_ptr<NodeNLPBB> node, int64_t cutting_plane_round, const double* point,
             int64_t multi_start_solve_id);
    ~NodeTask() override;

    // Makes a node task and hands it to the machine with `father` as father.
    // A negative `restart_id` keeps the father's.
    static NodeTask* add(TarvexTask* father, std::shared_ptr<NodeNLPBB> node, int64_t cutting_plane_round,
                         const double* point, int64_t multi_start_solve_id, int64_t restart_id = -1);

    std::unique_ptr<treesearch::TaskDynamicData> create_dynamic_data() override;
    std::vector<double> get_priority() const override;
    int64_t get_targeted_time_stamp_offset() const override;
    std::string get_name() const override;
    std::string get_restart_record(const treesearch::TaskDynamicData& dynamic_data) const override;
    void process_task() override;

    std::vector<double> start_point;
    int64_t multi_start_solve_id;

    // What one sub-solve attempt of the task is built for.
    struct AttemptBuild {
        int64_t round = 0;  // the cutting-plane round, 0 the first
        int64_t attempt = 0;
        int resolve_algorithm = 0;  // 0: the round's own method
        int32_t resolve_maxit = 0;
        bool fresh_start = false;
        bool cuts_allowed = false;
        // The node multistart's record; null where no multistart runs.
        NodeSolveCallbackRecord* record = nullptr;
    };
    // The attempt's sub-problem, ready to solve: `applied` receives the cuts
    // it applies. The restart root's prepared solve builds its child here too.
    ContextPtr build_attempt(TarvexTask::DynamicData& data, const AttemptBuild& a, std::vector<CutPtr>& applied);

private:
    void publish_node(NodeTaskDynamicData& data);
    void add_multistart_follow_up(NodeTaskDynamicData& data, TX_context* child);
};

// The first relaxation of the restart phase's root, solved beside the first
// phase's tree. That root's first sub-problem is the problem's own relaxation
// under no bound of its own, built from the mixed-integer context alone, with
// nothing of its start stamp (no lazy rows: none without a host routine): its
// inputs are fixed from the start. Solved in place, it is the serial part of
// the restart (a third of a second on dsbmip at 8 threads, with 7 workers
// idle). A node task of the first phase starts the solve once that phase's
// tree holds more than 100 open nodes, before it is known whether the restart
// comes; it runs on one thread beyond the host's team while it runs. The root
// takes the solved child at its first attempt only when it would have built
// the same one (the node still carries no bound, fixing or stored context)
// and the solve did not run out of memory beside the tree, else it builds and
// solves in place, as with one thread, where no solve is prepared. The child
// is the one the root would have solved and the work the solve counted goes
// to the root's data, so every run is the one of a solve in place.
class FirstRootSolve {
public:
    explicit FirstRootSolve(NodeTask* task) : task_(task) {}
    FirstRootSolve(const FirstRootSolve&) = delete;
    FirstRootSolve& operator=(const FirstRootSolve&) = delete;
    ~FirstRootSolve();

    // Starts the solve once, where the run's team has a thread for it; from
    // another task's worker, at any time before the root's first attempt.
    void start();
    // At the root's first attempt: the prepared child and its return code,
    // with the solve's work and callback failure moved into `data`; false
    // when none is prepared or it is not the one the attempt would build
    // (no solve starts after this call).
    bool take(TarvexTask::DynamicData& data, ContextPtr& child, int& rc, double& seconds);
    // The run ends: a solve still running is abandoned and joined, before
    // the driver writes the host's context the solve reads.
    void stop();
    // The root's task goes: the solve ends first.
    void release(const NodeTask* task);

private:
    void solve() noexcept;
    void stop_locked();

    std::mutex mutex_;
    NodeTask* task_;
    std::atomic<bool> started_{false};
    bool taken_ = false;
    // The solve's own data: the child's callbacks keep pointing to it, so it
    // lives as long as the root's task.
    std::unique_ptr<TarvexTask::DynamicData> data_;
    ContextPtr child_;
    std::vector<CutPtr> applied_;
    int rc_ = 0;
    double seconds_ = 0.0;  // TX_solve's, as the attempt times it
    // Set when the root no longer wants the solve: its clock stops it.
    std::atomic<bool> abandon_{false};
    // Last: joined before the rest goes.
    std::thread helper_;
};

class InitialTask : public TarvexTask {
public:
    explicit InitialTask(MachineGlobalData* machine);
    ~InitialTask() override;

    int64_t get_targeted_time_stamp_offset() const override { return 1; }
    std::string get_name() const override { return "initial"; }
    std::string get_restart_record(const treesearch::TaskDynamicData& dynamic_data) const override;
    void process_task() override;
};

// The node's cutoff: the feasible incumbent's objective, moved by the
// objective's grid step when it has one, tightened by mip_cutoff when one is
// in force; infinite without either.
double node_cutoff(const TX_context* ctx, const Solution* incumbent, const ObjectiveGrid& grid = {});

// Every integer variable whose value lies inside the context's bounds is
// integral within mip_integer_tol; values outside their bounds are not tested.
bool integer_feasible(const TX_context* child);

// ---- node bounds, pseudo-costs and children ----

void update_pseudo_costs(PseudoCostEntry& entry, double a, double b, double x, int direction);
bool lp_duals_are_consistent(const TarvexTask& task, TX_context* child);
void reduced_cost_fixing(TarvexTask& task, TX_context* child, double cutoff);
void check_node_bounds(const TarvexTask& task, TX_context* child);
void count_active_cuts(const TarvexTask& task, NodeTaskDynamicData& data, TX_context* child,
                       const std::vector<CutPtr>& cuts);
void drop_inactive_cuts(const TarvexTask& task, TX_context* child, std::vector<CutPtr>& cuts);
void create_child_nodes(NodeTask& task, NodeTaskDynamicData& data, BranchingDecisionList& decisions);
// The children of the task's node, one node task per decision with `task` as
// father; returns how many.
int64_t create_child_nodes(TarvexTask& task, BranchingDecisionList& decisions);

// ---- branching ----

// The node's decision list, one decision per child in child order.
BranchingDecisionList choose_branching(NodeTask& task, NodeTaskDynamicData& data, TX_context* child);
// The two children of the most fractional integer variable of the solved
// context; std::logic_error when none is fractional.
BranchingDecisionList most_fractional_branching(const TX_context* ctx);
// Two children that split the widest domain of an integer variable that is
// not fixed, at its value in the point (rounded into its bounds); empty when
// every integer variable is fixed. For a node whose relaxation proved nothing
// although its point is integral.
BranchingDecisionList split_unfixed_integer(const TX_context* ctx);

// ---- rounding, cut rounds and heuristics ----

// The rounding of the node's relaxation point by `code` (bnb/rounding.h),
// evaluated or re-solved as mip_rounding asks: the solution, also appended to
// the task's solutions, or null. At a root the re-solve is a task of its own
// that runs beside the root's next round (null here; its point comes with
// that task's publication).
std::shared_ptr<Solution> apply_node_rounding(NodeTask& task, NodeTaskDynamicData& data, TX_context* child,
                                              const char* code);
// Heuristic tasks launched from a node (bnb/heuristic_launcher.h); `finishing`
// when the node is finished rather than cut again.
void launch_heuristic_tasks(NodeTask& task, NodeTaskDynamicData& data, TX_context* child,
                            const std::shared_ptr<Solution>& incumbent, bool finishing);
// Heuristic tasks of the initial task: the repair of an infeasible start
// point, and the local search and MISQP as their options ask.
void add_repair_task(InitialTask& task, const double* start);
void add_initial_heuristic_tasks(InitialTask& task);

}  // namespace tarvex
