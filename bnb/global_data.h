// The task machine of the parallel branch-and-bound: the generic machine with
// the mixed-integer context, the node table, the state of the progress log and
// its own data per time stamp.
//
// Tasks publish only into the stamp data of their targeted stamp; at each pass
// from stamp t to t+1 the machine merges t into t+1, so that every stamp's
// data is the cumulative state of the search: solutions, node bounds
// propagated up the tree, pseudo-costs, shared cuts, lazy constraints,
// counters and statistics. The driver reads the last stamp's data.
#pragma once

#include <array>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bnb/cut.h"
#include "core/context.h"
#include "mip/objective_grid.h"
#include "treesearch/machine.h"
#include "treesearch/solution.h"
#include "treesearch/subsolve.h"

namespace ldlt {
class EnginePool;
}  // namespace ldlt

namespace tarvex {

class NodeNLPBB;

// A stamp's cumulative cut set. Every stamp holds all the cuts of the stamps
// before it, which change rarely (root rounds, lazy rows): a stamp shares the
// set of the stamp before it and copies it only when a cut it does not hold
// arrives. Written only under the machine's mutex, and never while a task
// reads it (tasks read their start stamp, which nothing posts into), so a
// set no other stamp shares is changed in place.
class SharedCutSet {
public:
    using const_iterator = CutSet::const_iterator;

    const_iterator begin() const { return set().begin(); }
    const_iterator end() const { return set().end(); }
    size_t size() const { return set_ ? set_->size() : 0; }
    bool empty() const { return size() == 0; }

    // A cut equal to one held is not added.
    void insert(const CutPtr& cut);
    template <class Iterator>
    void insert(Iterator first, Iterator last) {
        for (; first != last; ++first) insert(*first);
    }
    // Inserts every cut of `older` (a cut equal to one held is not added),
    // sharing its set when this one is empty.
    void merge_from(const SharedCutSet& older);

private:
    const CutSet& set() const;
    // The set, unshared, to change.
    CutSet& own();
    std::shared_ptr<CutSet> set_;
};

// The machine's parameters with what the branch-and-bound adds.
struct MachineParameters : treesearch::MachineParameters {
    // Threads a node sub-solve may use for its own multistart: the
    // ms_numthreads of every node sub-problem.
    int64_t node_ms_threads = 1;
};

// Observations of the objective change per unit of distance to the rounded
// value, of down and up branches of one variable.
struct PseudoCostEntry {
    int32_t down_count = 0;
    int32_t up_count = 0;
    double down_sum = 0.0;
    double up_sum = 0.0;

    PseudoCostEntry& operator+=(const PseudoCostEntry& other);
};

// What one task observed, as it posts it: the entries of the integer and
// binary variables it observed, out of a table with one entry per variable
// (mostly zero). Adding them to a stamp's table is adding the whole table:
// the sums start at +0 and never become -0, so a zero entry changes no bit.
class PseudoCostObservations {
public:
    PseudoCostObservations(const TX_context* ctx, const std::vector<PseudoCostEntry>& table);
    void add_to(std::vector<PseudoCostEntry>& table) const;

private:
    std::vector<std::pair<size_t, PseudoCostEntry>> entries_;
};

// Counts of one cut family (indexed by CutType).
struct CutFamilyCounters {
    int64_t root_generated = 0;
    int64_t root_added = 0;
    int64_t root_in = 0;
    int64_t root_active = 0;
    int64_t root_active_end = 0;
    int64_t tree_generated = 0;
    int64_t tree_added = 0;
    int64_t tree_in = 0;
    int64_t tree_active = 0;
    double accumulator = 0.0;  // node tasks add to it; nothing reports it

    CutFamilyCounters& operator+=(const CutFamilyCounters& other);
};

struct HeuristicStatistics {
    double seconds = 0.0;
    int64_t calls = 0;
    int64_t successes = 0;

    HeuristicStatistics& operator+=(const HeuristicStatistics& other);
};

// The heuristic records of the stamp data, in their order.
enum HeuristicKind : int32_t {
    kHeuristicFeasibilityPump = 0,
    kHeuristicMpec,
    kHeuristicMisqp,
    kHeuristicRounding,
    kHeuristicFractionalDiving,
    kHeuristicVectorlengthDiving,
    kHeuristicCoefficientDiving,
    kHeuristicGuidedDiving,
    kHeuristicLineSearchDiving,
    kHeuristicRens,
    kHeuristicRins,
    kHeuristicLocalBranching,
    kHeuristicMutation,
    kHeuristicCrossover,
    kHeuristicLocalSearch,
    kHeuristicCount,
};

class MachineGlobalData : public treesearch::AbstractMachineGlobalData {
public:
    class TimeStampData;

    // Reads the context's options, its JSON document and the debug reference
    // solutions; the first task is added by the caller. Errors reading a
    // reference solution leave the constructor as exceptions.
    MachineGlobalData(TX_context* ctx, const MachineParameters& parameters);

    std::unique_ptr<treesearch::AbstractMachineTaskManager> create_task_manager() override;
    ~MachineGlobalData() override;
    std::unique_ptr<AbstractTimeStampData> create_time_stamp_data() override;
    void merge_time_stamp_data() override;
    void print_progress() override;

    // A new node with empty fields and the goal's worst bound at `index` of
    // the node table, which grows to hold it; a node already there is
    // released. std::out_of_range for a negative index.
    std::shared_ptr<NodeNLPBB> create_node(int64_t index);
    // The node at `index` (empty for an empty entry); std::out_of_range
    // outside the table.
    std::shared_ptr<NodeNLPBB> node_at(int64_t index) const;

    // The reference solutions of debug runs, read from the files the debug
    // options name; std::runtime_error for a file that cannot be opened.
    std::shared_ptr<Solution> read_reference_solution_miplib(const std::string& path);
    std::shared_ptr<Solution> read_reference_solution(const std::string& path);

    // The worst objective value under the context's goal: -inf minimising,
    // +inf maximising.
    double worst_bound() const;
    // What `run` returned, also when writing its trace files failed after it.
    int32_t run_result() const { return result_.load(); }

    int64_t node_ms_threads;
    // The threads that run the workers, as the host asked for them; the
    // schedule width (parameters' `threads`) may be larger. Only what the
    // host is told (the expensive-evaluation warning) and where work runs
    // (never what it gives) read it.
    int64_t team = 1;
    TX_context* context;  // the mixed-integer context, not owned
    std::shared_ptr<Solution> reference_solution;
    // Indexed by node number; entries 0 and 1 are the roots.
    std::vector<std::shared_ptr<NodeNLPBB>> nodes;
    // -504 when the host's node routine asked to stop.
    int32_t saved_return_code = 0;
    // The context's code when the machine was made: a -504 it takes later
    // comes from a host evaluation routine that asked to stop while a task
    // judged a point on the context.
    int32_t code_at_start = 0;
    // Open when mip_debug is 1; nothing is written to it.
    std::ofstream debug_log;
    // The global bound last reported; the goal's worst value at first.
    double best_bound;
    // The context's objective grid, found once when the machine is made.
    ObjectiveGrid objective_grid;

    // ---- the state of the progress log ----
    int32_t progress_phase = 0;
    int64_t last_cut_count = 0;
    int32_t last_convexity_status = 0;
    std::shared_ptr<Solution> shown_solution;
    int64_t output_interval;
    int64_t next_print_node = 0;
    int64_t next_print_call = 0;
    int64_t progress_calls = 0;
    bool expensive_warning_done = false;

    // The threads that run a root cut round's generators beside the root
    // task, started on first use: null with a team of one, or when they
    // cannot be started (the round then runs its generators itself).
    ldlt::EnginePool* generator_pool();
    // The workers that run no task now: the threads a root round may borrow
    // without crowding the tasks that run. Read under the machine's mutex;
    // it sizes helpers only and decides no result.
    int64_t idle_workers();

private:
    void read_reference_solutions();
    void add_json_statistics();

    std::unique_ptr<ldlt::EnginePool> generator_pool_;
    bool generator_pool_tried_ = false;
};

class MachineGlobalData::TimeStampData : public treesearch::AbstractMachineGlobalData::AbstractTimeStampData {
public:
    TimeStampData(MachineGlobalData* machine, int64_t capacity, int32_t variables);
    ~TimeStampData() override;

    // 1 convex, 0 nothing known, -1 non-convexity found.
    int32_t convexity_status = 0;
    bool out_of_memory = false;
    // A node's method is not in this build: the run ends, since branching on
    // a relaxation nobody solved would report a feasible model infeasible.
    bool method_unavailable = false;
    // A host routine of a sub-solve (an evaluation) asked to stop: the run
    // ends with -504 rather than going on without the sub-problem's answer.
    bool host_stop = false;
    // Nodes whose bound changed, propagated up the tree at the pass into this
    // stamp.
    std::vector<std::shared_ptr<NodeNLPBB>> updated_nodes;
    // One per variable; only integer and binary entries are merged.
    std::vector<PseudoCostEntry> pseudo_costs;
    SharedCutSet shared_cuts;
    SharedCutSet lazy_cuts;
    double lazy_time = 0.0;  // seconds
    // The unit of the work clock: the work of the search's first relaxation
    // solve; negative until it is known, and the clock moves nothing then.
    double work_quantum = -1.0;
    TarvexNlpStatistics statistics;
    bool has_last_node_value = false;
    double last_node_value = 0.0;
    int64_t root_cut_rounds = 0;
    int64_t root_cut_samples = 0;
    int64_t tree_cut_samples = 0;
    double node_time = 0.0;  // seconds
    double strong_branching_time = 0.0;
    int64_t strong_branching_evaluations = 0;
    int64_t processed_nodes = 0;
    // Processed nodes closed without a proof (every integer fixed, the
    // relaxation unproven), by restart phase: a search that ends with some
    // proves no infeasibility.
    std::array<int64_t, 2> unproven_nodes{};
    // Created and not yet processed.
    int64_t open_nodes = 0;
    int64_t max_node_depth = 0;
    // The restart phase: 0 before the root restart, 1 after it.
    int64_t restart_count = -1;
    std::array<CutFamilyCounters, kCutTypeCount> cut_counters{};
    std::array<HeuristicStatistics, kHeuristicCount> heuristic_counters{};
};

}  // namespace tarvex
