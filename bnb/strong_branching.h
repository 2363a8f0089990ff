// Reliability branching: fractional variables are rated by their
// pseudo-costs; those with too few observations are measured instead by
// strong branching, one evaluation task per variable solving both child
// relaxations, and a strong-branching task that waits for all of them, makes
// the final choice, learns pseudo-costs from the measurements and creates the
// node's children.
//
// The estimate array belongs to the strong-branching task and is sized when
// that task is made. Each evaluation task writes only its own variable's
// record, without a lock; the owner reads the array only after all of them
// have finished (they are its predecessors).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bnb/branching_decision.h"
#include "bnb/tarvex_task.h"

namespace tarvex {

class NodeTask;
class NodeTaskDynamicData;

// What is known of the two children of one variable: measured by strong
// branching (`evaluated`), or the changes estimated from pseudo-costs.
// Changes are in the objective's own sense: positive for a worse child when
// minimising.
struct BranchingEstimate {
    bool evaluated = false;
    double down_objective = 0.0;
    double down_change = 0.0;
    bool down_infeasible = false;
    double up_objective = 0.0;
    double up_change = 0.0;
    bool up_infeasible = false;
};

// Candidate selection's answer: either the node's decisions, or the tasks
// that will make them (evaluation tasks first, then the strong-branching
// task).
struct BranchingResult {
    BranchingDecisionList decisions;
    std::vector<std::unique_ptr<treesearch::AbstractTask>> tasks;
};

// Filters and sorts the node's fractional candidates and splits them into
// reliable and unreliable ones. With `all_unreliable` no pseudo-cost counts
// as reliable (every retained candidate is measured). std::logic_error when
// no integer variable is fractional.
BranchingResult select_strong_branching_candidates(NodeTask& task, NodeTaskDynamicData& data, TX_context* child,
                                                   bool all_unreliable = false);

// The final choice from the candidates' estimates, with the node context's
// bounds and point: empty when some candidate has no feasible child; one
// tightened child when strong branching found infeasible sides; else the
// split of the best-scored candidate.
BranchingDecisionList reliability_branching(const TarvexTask::DynamicData& data, const double* lower,
                                            const double* upper, const double* point,
                                            const std::vector<int64_t>& candidates,
                                            const std::vector<BranchingEstimate>& estimates);

class StrongBranchingTask : public TarvexTask {
public:
    // Copies the node context's bounds and point; the estimates start
    // unevaluated, one per variable of the problem.
    StrongBranchingTask(TarvexTask* father, std::shared_ptr<NodeNLPBB> node, int64_t cutting_plane_round,
                        const TX_context* node_context, std::vector<int64_t> candidates);
    ~StrongBranchingTask() override;

    std::vector<double> get_priority() const override;
    int64_t get_targeted_time_stamp_offset() const override { return 1; }
    std::string get_name() const override;
    std::string get_restart_record(const treesearch::TaskDynamicData& dynamic_data) const override;
    void process_task() override;

    std::vector<int64_t> candidates;
    std::vector<double> lower_bounds;
    std::vector<double> upper_bounds;
    std::vector<double> point;
    std::vector<BranchingEstimate> estimates;
};

class StrongBranchingEvaluationTask : public TarvexTask {
public:
    StrongBranchingEvaluationTask(TarvexTask* father, std::shared_ptr<NodeNLPBB> node, int64_t cutting_plane_round,
                                  int64_t variable_index, StrongBranchingTask* owner);
    ~StrongBranchingEvaluationTask() override;

    std::vector<double> get_priority() const override;
    int64_t get_targeted_time_stamp_offset() const override;
    std::string get_name() const override;
    std::string get_restart_record(const treesearch::TaskDynamicData& dynamic_data) const override;
    void process_task() override;

    int64_t variable_index;
    StrongBranchingTask* owner;  // not owned; it starts only after this task ends
};

// Solves the down child, then the up child, of variable j at the owner's
// point on fresh contexts of the evaluating task's node. A stop of the
// machine returns the record unevaluated.
BranchingEstimate evaluate_candidate(TarvexTask::DynamicData& data, const std::vector<double>& point, int64_t j);

}  // namespace tarvex
