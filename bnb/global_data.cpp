/*
 * Keeps the state that the tasks of one branch-and-bound run share: the node table, the stamped
 * search data, the generators' thread pool and the optional reference solution. Findings are
 * gathered in time stamp data, and the merge folds stamp t into t+1, so the later stamp holds its
 * own increments plus the totals before it. Cut sets pass from stamp to stamp by shared pointer
 * and are copied only when one holder writes. Node bounds live in the nodes themselves, outside
 * the stamps, and the merge carries their changes up towards the root.
 */
#include "bnb/global_data.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>

#include "bnb/node.h"
#include "bnb/task_manager.h"
#include "core/print.h"
#include "core/solver_utilities.h"
#include "eval/auto_options.h"
#include "linalg/ldlt/engine_pool.h"

namespace tarvex {

// ---- counters ----

PseudoCostEntry& PseudoCostEntry::operator+=(const PseudoCostEntry& other) {
    // Sums are kept beside their counts, not as averages, so two records combine by addition: 2
    // observations summing to 3.0 and 1 of 5.0 give 3 summing to 8.0.
    down_count += other.down_count;
    up_count += other.up_count;
    down_sum += other.down_sum;
    up_sum += other.up_sum;
    return *this;
}

// Packs a dense table into (column, entry) pairs, keeping only integer columns with something
// recorded. A negative app_n is raised to 0 before the cast, which would otherwise turn it into a
// huge size.
PseudoCostObservations::PseudoCostObservations(const TX_context* ctx, const std::vector<PseudoCostEntry>& table) {
    const size_t n = std::min(table.size(), static_cast<size_t>(std::max(ctx->app_n, 0)));
    for (size_t j = 0; j < n; ++j) {
        const PseudoCostEntry& e = table[j];
        const bool observed = e.down_count != 0 || e.up_count != 0 || e.down_sum != 0.0 || e.up_sum != 0.0;
        if (observed && isIntegerVar(ctx, static_cast<int>(j))) entries_.emplace_back(j, e);
    }
}

// Adds to what the table already holds; a column beyond the table's end is skipped, so a shorter
// table is not overrun.
void PseudoCostObservations::add_to(std::vector<PseudoCostEntry>& table) const {
    for (const auto& [j, e] : entries_)
        if (j < table.size()) table[j] += e;
}

// A counter added to the struct must be added here too, or its value is lost whenever two sets of
// counters are summed.
CutFamilyCounters& CutFamilyCounters::operator+=(const CutFamilyCounters& other) {
    root_generated += other.root_generated;
    root_added += other.root_added;
    root_in += other.root_in;
    root_active += other.root_active;
    root_active_end += other.root_active_end;
    tree_generated += other.tree_generated;
    tree_added += other.tree_added;
    tree_in += other.tree_in;
    tree_active += other.tree_active;
    accumulator += other.accumulator;
    return *this;
}

HeuristicStatistics& HeuristicStatistics::operator+=(const HeuristicStatistics& other) {
    seconds += other.seconds;
    calls += other.calls;
    successes += other.successes;
    return *this;
}

// ---- stamp data ----

const CutSet& SharedCutSet::set() const {
    // An unset pointer stands for the empty set, so readers get a reference to this one static set
    // and nothing is allocated.
    static const CutSet none;
    return set_ ? *set_ : none;
}

// Copy on write: the set is cloned while another holder shares it, so a change here never shows in
// the other holder. Every modification in place must go through this method.
CutSet& SharedCutSet::own() {
    if (!set_)
        set_ = std::make_shared<CutSet>();
    else if (set_.use_count() > 1)
        set_ = std::make_shared<CutSet>(*set_);
    return *set_;
}

void SharedCutSet::insert(const CutPtr& cut) {
    // Looking first avoids cloning a shared set only to find that the cut is already in it.
    if (set_ && set_->count(cut) != 0) return;
    own().insert(cut);
}

// Yields the union, in which this set's own cut wins over an equal one from the older set. The
// smaller side is inserted into the larger to keep the work low.
void SharedCutSet::merge_from(const SharedCutSet& older) {
    // Two stamps that still share one set have nothing to merge.
    if (older.empty() || older.set_ == set_) return;
    if (empty()) {
        // Sharing the pointer costs no copy; the first later write separates the two through
        // own().
        set_ = older.set_;
        return;
    }
    if (size() >= older.size()) {
        own().insert(older.begin(), older.end());
        return;
    }
    // Few cuts of its own: start from a copy of the older set, where a cut
    // of this set replaces its equal, as inserting the older cuts would have
    // left it.
    auto merged = std::make_shared<CutSet>(*older.set_);
    // The equal cut is erased first because an insert would leave it in place. With older {a, b,
    // c} and own {b'}, the result is {a, b', c}, the same as on the other path.
    for (const CutPtr& cut : *set_) {
        const auto at = merged->find(cut);
        if (at != merged->end()) merged->erase(at);
        merged->insert(cut);
    }
    set_ = std::move(merged);
}

MachineGlobalData::TimeStampData::TimeStampData(MachineGlobalData* machine, int64_t capacity, int32_t variables)
    : AbstractTimeStampData(machine, capacity), pseudo_costs(static_cast<size_t>(std::max(variables, 0))) {}

MachineGlobalData::TimeStampData::~TimeStampData() = default;

// ---- the machine ----

namespace {

// The progress log's node interval when mip_outinterval leaves it open: the
// larger the problem, the more often a line.
int64_t outputInterval(const TX_context* ctx) {
    // A setting of 1 or more wins; 0 or less falls through to the table, where 1000 variables give
    // 100 nodes and 1001 give 10.
    if (ctx->options.mip_outinterval >= 1) return ctx->options.mip_outinterval;
    const int32_t n = ctx->app_n;
    if (n <= 100) return 1000;
    if (n <= 1000) return 100;
    if (n <= 10000) return 10;
    return 1;
}

// cJSON reports a failed allocation by returning null; this turns it into an exception, so calls
// can be nested without a test after each.
cJSON* checked(cJSON* item) {
    if (!item) throw std::bad_alloc();
    return item;
}

}  // namespace

MachineGlobalData::MachineGlobalData(TX_context* ctx, const MachineParameters& parameters)
    : AbstractMachineGlobalData(parameters),
      node_ms_threads(parameters.node_ms_threads),
      context(ctx),
      code_at_start(ctx->work.returnCode),
      best_bound(0.0),
      objective_grid(detectObjectiveGrid(ctx)),
      output_interval(outputInterval(ctx)) {
    // A log that cannot be opened costs only a message; the solve goes on without it.
    if (ctx->options.mip_debug == 1) {
        debug_log.open("tdbg_mip.log", std::ios::out | std::ios::trunc);
        if (!debug_log) printMessage(ctx, "*** Could not open 'tdbg_mip.log' for output.\n");
    }
    // Replaces the 0.0 of the initialiser list, which would otherwise pass for a proven bound.
    best_bound = worst_bound();
    add_json_statistics();
    read_reference_solutions();
}

MachineGlobalData::~MachineGlobalData() {
    // Tasks and stamp data share the nodes and refer to the context; they go
    // while every member still lives.
    release_tasks();
}

// Creates the pool on first use and returns null when there is none, so callers must be able to
// run the generators serially. The machine keeps ownership.
ldlt::EnginePool* MachineGlobalData::generator_pool() {
    // One cut round runs at most this many generators at once.
    constexpr int64_t kGeneratorThreads = 6;
    std::lock_guard<std::mutex> hold(mutex_);
    if (!generator_pool_tried_ && team > 1) {
        // Set before the attempt, so a failed creation is not tried again in every cut round.
        generator_pool_tried_ = true;
        try {
            // A team of 4 gets 4 threads, a team of 16 gets 6.
            generator_pool_ = std::make_unique<ldlt::EnginePool>(static_cast<int32_t>(std::min(team, kGeneratorThreads)));
        } catch (const std::exception&) {
            // No memory or no threads: the generators run one after another.
        }
    }
    return generator_pool_.get();
}

// A snapshot: the count may change as soon as the lock is released. It is held at 0 should more
// tasks run than the team has workers.
int64_t MachineGlobalData::idle_workers() {
    std::lock_guard<std::mutex> hold(mutex_);
    return std::max<int64_t>(team - running_tasks_, 0);
}

// The bound that proves nothing: +infinity when maximising, -infinity otherwise. A parent takes
// the max or min over its children, so one child still at this value keeps the parent there as
// well.
double MachineGlobalData::worst_bound() const {
    const double inf = std::numeric_limits<double>::infinity();
    return context->objectiveGoal == TX_OBJGOAL_MAXIMIZE ? inf : -inf;
}

void MachineGlobalData::add_json_statistics() {
    cJSON* root = context->solveJson;
    if (context->options.out_jsoninfo != 1 || !root) return;
    checked(cJSON_AddArrayToObject(root, "IntermediaryOutputs"));
    // Each new item belongs to its parent in the tree, so nothing needs freeing here, even when a
    // later call throws.
    cJSON* heuristics = checked(cJSON_AddObjectToObject(checked(cJSON_AddObjectToObject(root, "NLPBB")), "Heuristics"));
    for (const char* name : {"LocalSearch", "FeasibilityPump", "MPEC"})
        checked(cJSON_AddArrayToObject(heuristics, name));
}

void MachineGlobalData::read_reference_solutions() {
    // Dereferences reference_solution, so it may run only after a file has been read.
    const auto report = [this] {
        printMessage(context, "Objective value: %e.\n", reference_solution->objective());
        printMessage(context, "Feasibility error: %e.\n", reference_solution->feasibility_error());
    };
    const char* miplib = getDebugOption(context, "MIP", "SolutionPathMiplib", "");
    if (miplib && *miplib) {
        printMessage(context, "\nRead MIPLIB solution file...\n");
        reference_solution = read_reference_solution_miplib(miplib);
        report();
    }
    // With both paths set, this solution replaces the MIPLIB one.
    const char* own = getDebugOption(context, "MIP", "SolutionPathTarvex", "");
    if (own && *own) {
        printMessage(context, "\nRead Tarvex solution file...\n");
        reference_solution = read_reference_solution(own);
        report();
    }
}

std::unique_ptr<treesearch::AbstractMachineTaskManager> MachineGlobalData::create_task_manager() {
    return std::make_unique<MachineTaskManager>(this);
}

std::unique_ptr<treesearch::AbstractMachineGlobalData::AbstractTimeStampData>
MachineGlobalData::create_time_stamp_data() {
    // A single thread gets stamps of capacity 1, whatever tasks_per_time_stamp says.
    const int64_t capacity = parameters_.threads == 1 ? 1 : parameters_.tasks_per_time_stamp;
    return std::make_unique<TimeStampData>(this, capacity, context->app_n);
}

// Puts a fresh node at the given index, replacing any node already there, and starts it at the
// bound that proves nothing.
std::shared_ptr<NodeNLPBB> MachineGlobalData::create_node(int64_t index) {
    if (index < 0) throw std::out_of_range("'create_node' called for node index " + std::to_string(index) + ".");
    const size_t at = static_cast<size_t>(index);
    // Indices may arrive out of order: creating node 5 in a table of 3 leaves slots 3 and 4 null
    // until their own nodes are made.
    if (nodes.size() <= at) nodes.resize(at + 1);
    auto node = NodeNLPBB::make();
    node->bound = worst_bound();
    node->relaxation_value = worst_bound();
    nodes[at] = node;
    return node;
}

// Throws for an index outside the table, but returns null for a slot inside it that was never
// filled.
std::shared_ptr<NodeNLPBB> MachineGlobalData::node_at(int64_t index) const {
    if (index < 0 || static_cast<size_t>(index) >= nodes.size())
        throw std::out_of_range("'node_at' called for node index " + std::to_string(index) + " of a table of " +
                                std::to_string(nodes.size()) + " nodes.");
    return nodes[static_cast<size_t>(index)];
}

// ---- the merge of stamp t (q) into t+1 (r) ----

namespace {

// Walks from each updated node towards the root while bounds change; a stamp
// costs work along the changed paths only.
void propagateBounds(const std::vector<std::shared_ptr<NodeNLPBB>>& updated, bool maximise) {
    for (const std::shared_ptr<NodeNLPBB>& start : updated) {
        NodeNLPBB* node = start.get();
        while (node) {
            NodeNLPBB* parent = node->parent_node();
            if (!parent) break;
            const size_t index = static_cast<size_t>(node->index);
            if (node->index < 0 || index >= parent->child_bounds.size())
                throw std::logic_error("Node '" + node->get_name() + "' has child index " +
                                       std::to_string(node->index) + " but its parent records " +
                                       std::to_string(parent->child_bounds.size()) + " child bounds.");
            // Recorded before the stop test, so the parent's entry is current even when its own
            // bound stays the same.
            parent->child_bounds[index] = node->bound;
            const auto& bounds = parent->child_bounds;
            // A parent is only as good as its weakest child. Minimising with child bounds {3, 5}:
            // raising the 3 to 4 lifts the parent to 4 and the walk goes on; raising the 5 to 7
            // leaves it at 3 and the walk ends.
            const double b = maximise ? *std::max_element(bounds.begin(), bounds.end())
                                      : *std::min_element(bounds.begin(), bounds.end());
            if (b == parent->bound) break;
            parent->bound = b;
            node = parent;
        }
    }
}


}  // namespace

// Adds q's totals to r's increments, so it must run once per pair of stamps; a second run would
// count q twice. q is only read.
void MachineGlobalData::merge_time_stamp_data() {
    const auto& q = dynamic_cast<const TimeStampData&>(get_time_stamp_data());
    auto& r = dynamic_cast<TimeStampData&>(get_next_time_stamp_data());

    // The later stamp's finding stands; the earlier one fills in only where r still has 0.
    if (r.convexity_status == 0) r.convexity_status = q.convexity_status;
    r.out_of_memory = r.out_of_memory || q.out_of_memory;
    r.method_unavailable = r.method_unavailable || q.method_unavailable;
    r.host_stop = r.host_stop || q.host_stop;

    // Only r's updated nodes start a walk.
    propagateBounds(r.updated_nodes, context->objectiveGoal == TX_OBJGOAL_MAXIMIZE);

    const size_t n = std::min({q.pseudo_costs.size(), r.pseudo_costs.size(), static_cast<size_t>(context->app_n)});
    for (size_t j = 0; j < n; ++j)
        if (isIntegerVar(context, static_cast<int>(j))) r.pseudo_costs[j] += q.pseudo_costs[j];

    r.shared_cuts.merge_from(q.shared_cuts);
    r.lazy_cuts.merge_from(q.lazy_cuts);

    r.lazy_time += q.lazy_time;
    // Quantum, depth and restart count are levels, not amounts, so they take the maximum where the
    // others are summed.
    r.work_quantum = std::max(r.work_quantum, q.work_quantum);
    r.statistics += q.statistics;
    // The value is handed on from stamp to stamp until one sets its own.
    if (!r.has_last_node_value) r.last_node_value = q.last_node_value;
    r.root_cut_rounds += q.root_cut_rounds;
    r.root_cut_samples += q.root_cut_samples;
    r.tree_cut_samples += q.tree_cut_samples;
    r.node_time += q.node_time;
    r.strong_branching_time += q.strong_branching_time;
    r.strong_branching_evaluations += q.strong_branching_evaluations;
    r.processed_nodes += q.processed_nodes;
    for (size_t k = 0; k < r.unproven_nodes.size(); ++k) r.unproven_nodes[k] += q.unproven_nodes[k];
    r.open_nodes += q.open_nodes;
    r.max_node_depth = std::max(r.max_node_depth, q.max_node_depth);
    r.restart_count = std::max(r.restart_count, q.restart_count);
    // The loops run to r's sizes and index q alike, so both stamps must hold arrays of equal
    // length.
    for (size_t f = 0; f < r.cut_counters.size(); ++f) r.cut_counters[f] += q.cut_counters[f];
    for (size_t h = 0; h < r.heuristic_counters.size(); ++h) r.heuristic_counters[h] += q.heuristic_counters[h];
}

}  // namespace tarvex
