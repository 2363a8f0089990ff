// The parallel multistart: a continuous problem solved from many start points
// as tasks of the deterministic task machine, the best local solution kept.
//
// One initial task prepares the reference point on a child and adds one solve
// task per start point; each solve task solves on its own child and posts its
// row's number, statistics and found solution into its targeted stamp. Every
// decision (start types, random points, clustering, stop rules) is taken at
// stamp passes from posted data, so a run makes the same solves from the same
// start points at every team size.
#pragma once

#include <cstdint>
#include <exception>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/context.h"
#include "treesearch/machine.h"
#include "treesearch/solution.h"
#include "treesearch/subsolve.h"
#include "treesearch/task.h"

namespace tarvex::multistart {

// One row of the solve table, written by the task of its solve number before
// it posts, read and marked done at the passes after the post.
struct MultiStartSolveRecord {
    bool done = false;
    int32_t thread = 0;
    int32_t status = 0;
    int32_t start_type = 0;
    std::vector<double> start_point;  // the accepted random point (type 2), else zeros
    int32_t rejections = 0;
    std::vector<double> final_point;
    std::vector<double> bound_multipliers;
    std::vector<double> constraint_multipliers;  // empty when m is 0
    double objective = 0.0;
    double feasibility_error = 0.0;
    double optimality_error = 0.0;
    double real_time = 0.0;  // seconds
};

// The rule-based stop and the start-point clustering: the successful random
// solves seen so far. Copied whole from stamp to stamp; a task reads the copy
// of its start stamp.
class MultiStartStatistics {
public:
    explicit MultiStartStatistics(TX_context* ctx);

    void add_solve(double objective, double feasibility_error, int32_t status, const double* start_point,
                   const double* final_point, int32_t rejections);
    // The share of local solutions seen once: 1 before any solve.
    double unseen_solution_estimate() const;
    // (D + F) / (F + N) from two solves on, else 1.
    double distinct_or_failed_ratio() const;
    // ms_terminaterule_tol when positive, else sqrt(log10(s) / s) for
    // s = n + m, kept within [0.05, 0.2].
    static double rule_based_stop_threshold(const TX_context* ctx);
    // The single-linkage test of a random candidate p (n values). The
    // objective at p is evaluated on `evaluator`, a context of the same model
    // that the caller alone uses.
    bool rejects_start_point(const double* p, TX_context* evaluator) const;
    void adjust_radius();

    TX_context* context;  // not owned
    double radius = 0.0;
    int32_t window = 10;
    int32_t rejections = 0;  // since the last radius adjustment
    int32_t solves = 0;      // N
    int32_t since_adjustment = 0;
    std::vector<int32_t> cluster_id;
    std::vector<int32_t> multiplicity;
    int32_t distinct = 0;    // D
    int32_t singletons = 0;  // N1
    int32_t failures = 0;    // F
    std::vector<double> objectives;
    // Into the solve table's rows, which live as long as the machine.
    std::vector<const double*> start_points;
    std::vector<const double*> final_points;
};

class MachineGlobalData : public treesearch::AbstractMachineGlobalData {
public:
    class TimeStampData;

    // `team` is the number of threads that run the workers, the count the
    // log announces. Raises std::bad_alloc when the solve table cannot be
    // made.
    MachineGlobalData(TX_context* ctx, const treesearch::MachineParameters& parameters, int64_t team);
    ~MachineGlobalData() override;

    std::unique_ptr<AbstractTimeStampData> create_time_stamp_data() override;
    void merge_time_stamp_data() override;
    void print_progress() override;

    TX_context* context() const { return context_; }
    int64_t team() const { return team_; }
    MultiStartSolveRecord& row(int64_t k) { return table_[static_cast<size_t>(k)]; }
    const std::vector<MultiStartSolveRecord>& table() const { return table_; }
    // Set once by the initial task, before any solve task exists.
    const std::vector<double>& initial_point() const { return initial_point_; }
    void set_initial_point(std::vector<double> x) { initial_point_ = std::move(x); }

    TimeStampData& current_data();
    // The best solution of the current stamp and of every later one; after
    // `run`.
    std::shared_ptr<Solution> best_posted_solution();

private:
    treesearch::MachineParameters copy_;
    TX_context* context_;
    int64_t team_;
    std::vector<MultiStartSolveRecord> table_;
    std::vector<double> initial_point_;
};

class MachineGlobalData::TimeStampData : public treesearch::AbstractMachineGlobalData::AbstractTimeStampData {
public:
    TimeStampData(MachineGlobalData* machine, int64_t capacity);

    TarvexNlpStatistics statistics;
    std::vector<int64_t> finished_solves;  // in posting order
    MultiStartStatistics multistart_statistics;
    bool stop = false;  // a host routine asked to stop
};

// treesearch::AbstractTask is a virtual base: the most derived task
// initialises it with the machine.
class TarvexTask : public virtual treesearch::AbstractTask {
public:
    class DynamicData;
    class TaskInfo;

    TarvexTask() : AbstractTask(nullptr) {}
    std::unique_ptr<treesearch::TaskDynamicData> create_dynamic_data() override;
    std::unique_ptr<AbstractTaskInfo> create_task_info() override;

    MachineGlobalData& machine() const { return *static_cast<MachineGlobalData*>(machine_); }
    DynamicData& dynamic_data() const;
};

class TarvexTask::TaskInfo : public treesearch::AbstractTask::AbstractTaskInfo {};

class TarvexTask::DynamicData : public treesearch::TaskDynamicData {
public:
    explicit DynamicData(TarvexTask* owner) : task(owner) {}
    ~DynamicData() override;

    // The best objective of the found solutions under the goal; the goal's
    // worst value (an infinity) without one.
    double best_objective() const;
    // The stamp data the task started in.
    const MachineGlobalData::TimeStampData& start_data() const;

    TarvexTask* task;
    TarvexNlpStatistics statistics;
    std::ofstream log_stream;  // opened by build_context when ms_outsub is 1
    double work = 0.0;         // the work clock's accumulator
    std::vector<std::shared_ptr<Solution>> found_solutions;
    // A failure inside the work clock, which must not throw through the
    // solver; raised after the sub-solve.
    std::exception_ptr callback_failure;
};

class InitialTask : public TarvexTask {
public:
    explicit InitialTask(MachineGlobalData* machine);
    int64_t get_targeted_time_stamp_offset() const override { return 1; }
    std::string get_name() const override { return "initial"; }
    std::string get_restart_record(const treesearch::TaskDynamicData&) const override;
    void process() override;
};

class MultiStartSolveTask : public TarvexTask {
public:
    MultiStartSolveTask(TarvexTask& father, int64_t k);
    int64_t get_targeted_time_stamp_offset() const override { return 2; }
    std::string get_name() const override { return "multi_start_" + std::to_string(k_); }
    std::string get_restart_record(const treesearch::TaskDynamicData& data) const override;
    void process() override;

    int64_t solve_number() const { return k_; }

private:
    int64_t k_;
};

// The child of one multistart sub-solve: the parent's problem and options,
// every variable continuous, its log to the task's file (ms_outsub 1), the
// remaining multistart time as its limits and the work clock installed.
ContextPtr build_context(TarvexTask::DynamicData& data);

// The child's print routine: to the task's log when ms_outsub is 1.
int multistart_log_callback(const char* text, void* data);
// The child's iteration routine: moves the task's targeted stamp by counted
// work; -504 once the machine stopped (the loop does not read it).
int multistart_work_callback(TX_context* child, const double* x, const double* lambda, void* data);

// Adds the task's statistics to the stamp's and offers its found solutions to
// the stamp's pool.
void merge_into_time_stamp_data(const TarvexNlpStatistics& statistics,
                                const std::vector<std::shared_ptr<Solution>>& solutions,
                                MachineGlobalData::TimeStampData& stamp);

// ---- start points ----

// One start type per solve (S entries): the prepared or the host's point,
// then the non-convex quadratic strategies, then random points.
std::vector<int32_t> start_point_types(const TX_context* ctx);
// Sets the child's start for the type and returns the rejected random
// candidates; type 2 also writes the accepted point into `start_point`.
int32_t make_start_point(const MachineGlobalData& machine, const MachineGlobalData::TimeStampData& start_data,
                         int32_t type, std::vector<double>& start_point, std::mt19937_64& generator,
                         TX_context* child);

}  // namespace tarvex::multistart
