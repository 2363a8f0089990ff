// The heuristic tasks that solve a changed sub-problem of the branch-and-bound
// as a search of its own: the dives, RENS and RINS, the feasibility pump, the
// MISQP and MPEC sub-solves, dichotomic rounding, local branching and
// mutation. Each runs once on the heuristic frame and publishes what it found
// into the stamp two after its start.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "heuristics/heuristic_task.h"

namespace tarvex {

class NodeTask;
class NodeTaskDynamicData;

// A depth-first search of at most 10000 nodes below the node, branching with
// the diver of `kind` (the mip_branchrule value 4 to 8) and rounding at every
// node. Kinds 7 and 8 dive towards `guide`.
class DivingTask : public HeuristicTask {
public:
    DivingTask(TarvexTask* father, std::shared_ptr<NodeNLPBB> node, int64_t cutting_plane_round,
               TX_context* node_context, int32_t kind, const double* guide);
    ~DivingTask() override;

    std::string get_name() const override;
    std::string get_restart_record(const treesearch::TaskDynamicData& dynamic_data) const override;
    void process_task() override;

    // "FDIV", "VDIV", "CDIV", "GDIV", "LDIV" for kinds 4 to 8; empty otherwise.
    static const char* code_of(int32_t kind);

    std::string code;
    std::vector<double> point;  // the node's relaxation point
    std::vector<double> guide;  // empty for kinds 4 to 6
    int32_t kind;
};

// RENS: the node's sub-problem with the integer variables fixed that are
// integral in the node's point; at most 2 nodes, the first integer point ends
// it. Held in the task manager's first reserve slot.
class RensTask : public HeuristicTask {
public:
    RensTask(TarvexTask* father, std::shared_ptr<NodeNLPBB> node, int64_t cutting_plane_round,
             TX_context* node_context);
    ~RensTask() override;

    std::string get_name() const override { return name; }
    std::string get_restart_record(const treesearch::TaskDynamicData& dynamic_data) const override;
    void process_task() override;

    std::string name;
    std::vector<double> point;
    int64_t node_limit = 2;
};

// RINS: the integer variables fixed on which the root relaxation and `guide`
// (the incumbent, as a rule) agree. The second reserve slot.
class RinsTask : public HeuristicTask {
public:
    RinsTask(TarvexTask* father, std::shared_ptr<NodeNLPBB> node, int64_t cutting_plane_round,
             TX_context* node_context, const double* guide);
    ~RinsTask() override;

    std::string get_name() const override { return name; }
    std::string get_restart_record(const treesearch::TaskDynamicData& dynamic_data) const override;
    void process_task() override;

    std::string name;
    std::vector<double> guide;
    std::vector<double> point;
    int64_t node_limit = 2;
};

// Alternates a problem with the integer variables fixed at a rounded point and
// a distance problem whose rounded solution is the next rounded point. No node
// when the repair task starts it.
class FeasibilityPumpTask : public HeuristicTask {
public:
    class DynamicData;

    FeasibilityPumpTask(TarvexTask* father, std::shared_ptr<NodeNLPBB> node, int64_t cutting_plane_round,
                        const double* start);
    ~FeasibilityPumpTask() override;

    std::unique_ptr<treesearch::TaskDynamicData> create_dynamic_data() override;
    std::string get_name() const override { return name; }
    std::string get_restart_record(const treesearch::TaskDynamicData& dynamic_data) const override;
    void process_task() override;

    std::string name;
    int64_t iteration_limit = 100;
    std::vector<double> start;
};

class FeasibilityPumpTask::DynamicData : public TarvexTask::DynamicData {
public:
    explicit DynamicData(TarvexTask* task) : TarvexTask::DynamicData(task) {}
    int64_t iterations = 0;
};

// The whole problem solved by the mixed-integer SQP method; once per run.
class MisqpTask : public HeuristicTask {
public:
    // `context` (or null) gives the start point.
    MisqpTask(TarvexTask* father, std::shared_ptr<NodeNLPBB> node, int64_t cutting_plane_round,
              TX_context* context);
    ~MisqpTask() override;

    std::vector<double> get_priority() const override { return {}; }
    std::string get_name() const override { return name; }
    std::string get_restart_record(const treesearch::TaskDynamicData& dynamic_data) const override;
    void process_task() override;

    std::string name;
    std::vector<double> point;
};

// The node's sub-problem with integrality turned into complementarity,
// started from the node's relaxation point.
class MpecTask : public HeuristicTask {
public:
    MpecTask(TarvexTask* father, std::shared_ptr<NodeNLPBB> node, int64_t cutting_plane_round,
             TX_context* context);
    ~MpecTask() override;

    std::string get_name() const override { return name; }
    std::string get_restart_record(const treesearch::TaskDynamicData& dynamic_data) const override;
    void process_task() override;

    std::string name;
    std::vector<double> point;
};

// Rounds the node's relaxation point in one direction (0 up, else down) and
// bisects the threshold towards nearest rounding, keeping every rounding whose
// fixed problem has a point.
class DichotomicRoundingTask : public HeuristicTask {
public:
    DichotomicRoundingTask(TarvexTask* father, std::shared_ptr<NodeNLPBB> node, int64_t cutting_plane_round,
                           TX_context* node_context, int32_t direction);
    ~DichotomicRoundingTask() override;

    std::string get_name() const override;
    std::string get_restart_record(const treesearch::TaskDynamicData& dynamic_data) const override;
    void process_task() override;

    // One fixed sub-solve; true (and a solution recorded) when it had a point.
    bool solve_rounded_point(DynamicData& data, const std::vector<double>& rounded);
    const char* source() const { return direction == 0 ? "DURD" : "DDRD"; }

    std::vector<double> point;
    int32_t direction;
};

// Whether presolve leaves the direction's plain rounding of the node's point
// possible; the launcher creates the direction's task only then. It takes
// the answer of the tests the node's cut round started, when they tested
// the same sub-problem.
bool dichotomic_rounding_passes_presolve(NodeTask& task, NodeTaskDynamicData& data, TX_context* node_context,
                                         int32_t direction);
// At a root's cut round on a run of several threads: both directions' tests
// start on a thread of their own (data.prepared_launch).
void prepare_dichotomic_presolve_tests(NodeTask& task, NodeTaskDynamicData& data, TX_context* child);

// The whole problem with a local-branching row around `reference`: at most 50
// nodes.
class LocalBranchingTask : public HeuristicTask {
public:
    LocalBranchingTask(TarvexTask* father, std::shared_ptr<NodeNLPBB> node, int64_t cutting_plane_round,
                       const double* reference);
    ~LocalBranchingTask() override;

    std::string get_name() const override { return name; }
    std::string get_restart_record(const treesearch::TaskDynamicData& dynamic_data) const override;
    void process_task() override;

    std::string name;
    std::vector<double> reference;
    int64_t node_limit = 50;
    int64_t k = 10;
    bool general_integers = true;
};

// The whole problem with about half the integer variables fixed at their
// values in `solution`, the half drawn from the task's position: at most 256
// nodes.
class MutationTask : public HeuristicTask {
public:
    MutationTask(TarvexTask* father, std::shared_ptr<Solution> solution);
    ~MutationTask() override;

    std::string get_name() const override { return name; }
    std::string get_restart_record(const treesearch::TaskDynamicData& dynamic_data) const override;
    void process_task() override;

    std::string name;
    std::shared_ptr<Solution> solution;
    int64_t node_limit = 256;
};

// The tasks that improve on a new solution, by bits 4 (local branching) and
// 8 (mutation) of mip_heuristic_lns; the caller adds them.
std::vector<std::unique_ptr<treesearch::AbstractTask>> create_improvement_tasks(TarvexTask* father,
                                                                                std::shared_ptr<Solution> solution);

}  // namespace tarvex
