// The deterministic task machine on which the parallel multistart and the
// parallel branch-and-bound run.
//
// Time is cut into discrete time stamps. At the pass into a stamp the machine
// fixes, under its one mutex, which tasks start in it and in which order; a
// task started in stamp t publishes its results only into a later stamp (its
// targeted stamp), and the results of stamp t reach stamp t+1 only at the pass,
// when no running task targets t+1 any more. Updates posted into a stamp are
// kept with their poster's start position and applied in position order at the
// pass into that stamp. Long tasks move their targeted stamp by counted work.
// A run's results therefore depend on the schedule width (`threads`) only:
// neither on thread timing nor on how many threads run the workers.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/interrupt.h"
#include "treesearch/record_pool.h"
#include "treesearch/solution_pool.h"

namespace treesearch {

class AbstractTask;
class AbstractMachineTaskManager;
class TaskDynamicData;
struct RunningTaskData;
struct WaitingTaskData;

// Process-wide, set by the first interrupt signal and never reset.
using platform::interrupt_flag;

struct MachineParameters {
    // How many tasks may start in one time stamp; at least 1.
    int64_t tasks_per_time_stamp = 1;
    // Seconds of steady-clock time since construction after which the machine
    // stops; +infinity for none.
    double time_limit = std::numeric_limits<double>::infinity();
    // The schedule width W: the number of worker numbers. Everything the
    // machine and its users key on the thread count reads this; the number of
    // threads that run the workers is `run`'s argument.
    int64_t threads = 1;
    // When not empty, the task trace is written to this prefix + "_tasks.csv"
    // and + "_time_stamp_changes.csv".
    std::string trace_prefix;
};

// One row of the task trace per started task, at the index of its start
// position.
struct TaskTraceEntry {
    std::string task;
    int64_t position = 0;
    double start = 0.0;  // seconds since the machine's start
    double end = 0.0;
    int64_t thread = 0;
    int64_t time_stamp = 0;
    int64_t targeted_time_stamp = 0;
    std::string node_id;
    std::string father_node_id;
    std::string extra;  // the task's restart record when it finished
};

// One row per stamp pass made by a task update.
struct TimeStampChange {
    int64_t time_stamp = 0;
    double start = 0.0;
};

class AbstractMachineGlobalData {
public:
    class AbstractTimeStampData;
    // What a task publishes: run once on the data of its targeted stamp, at the
    // pass into that stamp. It captures what it posts by value and may run
    // after the task and its start stamp are gone.
    using TimeStampDataUpdate = std::function<void(AbstractTimeStampData&)>;

    explicit AbstractMachineGlobalData(const MachineParameters& parameters);
    AbstractMachineGlobalData(const AbstractMachineGlobalData&) = delete;
    AbstractMachineGlobalData& operator=(const AbstractMachineGlobalData&) = delete;

    // ---- virtual operations; the derived slots run with the mutex held (or in
    // `run` with no worker active) and must not call operations that take it.
    virtual std::unique_ptr<AbstractMachineTaskManager> create_task_manager();
    virtual ~AbstractMachineGlobalData();
    virtual std::unique_ptr<AbstractTimeStampData> create_time_stamp_data();
    // Merges the current stamp's derived data into the next stamp's.
    virtual void merge_time_stamp_data();
    virtual void print_progress();
    // Merges the base part of the current stamp's data into the next stamp's.
    void merge_base_time_stamp_data();
    // Makes the waiting tasks that may start available and assigns the current
    // stamp's tasks.
    void collect_available_tasks();

    // Runs the machine to its end on `team` threads (1 to `threads`; more are
    // not used) and returns 0, or 1 when a task or the machine's bookkeeping
    // ended with an exception. Runs once per machine, from one thread. A trace
    // file that cannot be opened raises std::runtime_error.
    int32_t run(int64_t team);
    // True when that exception was std::bad_alloc: the run ran out of memory
    // (its result is 1 too, with no internal-error report).
    bool ran_out_of_memory() const { return out_of_memory_.load(); }
    // The threads `run` ran the workers on (1 before it runs).
    int64_t team() const { return team_; }

    // Takes ownership of `task` and gives it its id and tree node. `father` is
    // the running task that creates it, or null for a first task.
    void add_task(AbstractTask* father, std::unique_ptr<AbstractTask> task);
    // Posts `update` into the running task's targeted stamp.
    void apply_to_time_stamp_data(const AbstractTask& task, TimeStampDataUpdate update);
    // Moves the running task's targeted stamp `delta` (at least 1) stamps on;
    // with one worker it changes nothing.
    void change_targeted_time_stamp(const AbstractTask& task, int64_t delta);

    // The data of the current stamp, of stamp t and of the current stamp + 1.
    // No lock: callers hold the mutex, run inside a pass, or run after `run`.
    // Tasks read the data of their start stamp through their dynamic data.
    AbstractTimeStampData& get_time_stamp_data();
    AbstractTimeStampData& get_time_stamp_data(int64_t time_stamp);
    AbstractTimeStampData& get_next_time_stamp_data();

    // Of a running task, under the mutex.
    TaskDynamicData& get_task_dynamic_data(const AbstractTask& task);
    int64_t get_task_position(const AbstractTask& task);
    int64_t get_task_thread(const AbstractTask& task);

    // Lock-free stop tests that tasks poll.
    bool is_interrupted() const { return interrupt_flag.load() != 0; }
    bool is_stopped() const { return stopped_.load() || interrupt_flag.load() == 1; }
    // Once set (by a stop decided at a pass, or by the stop), no task starts.
    bool starts_stopped() const { return stopped_.load() || no_more_starts_.load(); }
    // Stopped, or past the time limit before a pass noticed: long tasks test
    // it between their steps, since a pass waits for a task to end.
    bool is_out_of_time() const { return is_stopped() || get_elapsed_seconds() > parameters_.time_limit; }
    double get_elapsed_seconds() const;

    const MachineParameters& get_parameters() const { return parameters_; }
    // No lock; for derived slots and after `run`.
    int64_t get_current_time_stamp() const { return current_time_stamp_; }

protected:
    // Destroys the tasks, the manager and the stamps' data (the base destructor
    // does it last). A derived machine whose tasks or stamp data refer to its
    // own members calls it from its destructor, while those members live.
    void release_tasks();
    // Look-ups by the task's tree-node id; the caller holds the mutex.
    RunningTaskData& get_running_task_data(const AbstractTask& task);
    // The record of a running task that asks about itself, without the
    // mutex; the locked look-up (and its refusal) for any other.
    RunningTaskData& own_running_task_data(const AbstractTask& task);
    WaitingTaskData& get_waiting_task_data(const AbstractTask& task);

    // The memory of the machine's tasks and tree records; first, so that it
    // outlives every record.
    RecordPool record_pool_;
    MachineParameters parameters_;
    int64_t current_time_stamp_ = -1;
    std::chrono::steady_clock::time_point start_time_;
    std::unordered_map<int64_t, std::unique_ptr<AbstractTimeStampData>> time_stamp_datas_;
    int64_t next_task_id_ = 0;
    std::unordered_map<int64_t, std::unique_ptr<WaitingTaskData>> not_yet_available_tasks_;
    // (earliest stamp, id) of the waiting tasks with no pending predecessor:
    // a pass looks through this short contiguous list, not through the table.
    std::vector<std::pair<int64_t, int64_t>> due_tasks_;
    std::unique_ptr<AbstractMachineTaskManager> task_manager_;
    // Workers take from the back.
    std::vector<std::unique_ptr<AbstractTask>> current_time_stamp_tasks_;
    std::unordered_map<int64_t, std::unique_ptr<RunningTaskData>> running_task_datas_;
    int64_t running_tasks_ = 0;
    int64_t finished_tasks_ = 0;
    int64_t next_position_ = 0;
    std::vector<TaskTraceEntry> task_trace_;
    std::vector<TimeStampChange> time_stamp_changes_;
    std::condition_variable condition_;
    // Counts the passes and stops, under the mutex: a worker that found no
    // task watches it for a while before it sleeps on the condition.
    std::atomic<uint64_t> wakeups_{0};
    std::atomic<bool> stopped_{false};
    // A stop decided on the stamps' data (a node limit, a closed gap), set by a
    // derived machine in a stamp pass: no task starts any more, but the tasks
    // that run are not told and finish as they would have. Their number at
    // that pass depends on the team (one thread has none left), so telling
    // them would make such a stop depend on the thread count.
    std::atomic<bool> no_more_starts_{false};
    std::atomic<int32_t> result_{0};
    std::atomic<bool> out_of_memory_{false};
    std::mutex mutex_;

private:
    enum class PassKind { kFirst, kTaskUpdate, kClosing };
    // Records that a task update took out of the tables, destroyed after the
    // mutex is released.
    struct Remains;
    using PostedUpdates = std::vector<std::pair<int64_t, TimeStampDataUpdate>>;
    // The updates the passes since the last task update applied.
    std::vector<PostedUpdates> applied_updates_;

    void worker_loop(int64_t worker) noexcept;
    // False when the worker is to leave.
    bool wait_for_work(std::unique_lock<std::mutex>& lock);
    bool all_tasks_done() const;
    AbstractTask& start_next_task(int64_t worker);
    // True when waiting workers must be woken (a pass was made or the machine
    // stopped).
    bool update_running_task(const AbstractTask& task, int64_t delta, Remains& remains);
    // Moves the task's posts into its targeted stamp and the tasks it added
    // into the waiting table; under the mutex.
    void hand_over(RunningTaskData& running);
    void check_offset(const AbstractTask* father, const AbstractTask& task) const;
    // The next task id, refused while a waiting task holds it; under the mutex.
    int64_t take_task_id();
    void add_waiting_task(std::unique_ptr<AbstractTask> task, int64_t earliest);
    void pass_to_next_time_stamp(PassKind kind);
    void ensure_time_stamp_datas(int64_t up_to);
    void apply_posted_updates(AbstractTimeStampData& data);
    void report_internal_error(const char* text) noexcept;
    void report_out_of_memory() noexcept;
    void report_abandoned(int code) noexcept;
    // The report of the exception being handled (call inside a catch).
    void report_current_exception() noexcept;
    void write_trace_files();
    double seconds_since_start(std::chrono::steady_clock::time_point when) const;

    bool ran_ = false;
    int64_t team_ = 1;
    platform::InterruptHandlerScope interrupt_handler_;
};

using TimeStampDataUpdate = AbstractMachineGlobalData::TimeStampDataUpdate;

class AbstractMachineGlobalData::AbstractTimeStampData {
public:
    AbstractTimeStampData(AbstractMachineGlobalData* machine, int64_t capacity);
    virtual ~AbstractTimeStampData();

    // Results of the base machine; derived machines keep their own.
    std::unique_ptr<SolutionPool> solution_pool;
    int64_t processed_node_count = 0;
    int64_t created_node_count = 0;
    int64_t highest_depth = 0;
    double value_total = 0.0;
    // The machine's own counts, changed only by it.
    // Tasks that may start in this stamp; one fewer for each running task that
    // moves its target away from it.
    int64_t capacity;
    int64_t running_started = 0;    // started here and still running
    int64_t running_targeting = 0;  // running and targeting this stamp
    int64_t started = 0;

private:
    friend class AbstractMachineGlobalData;
    // Updates posted into this stamp, with their poster's start position.
    std::vector<std::pair<int64_t, TimeStampDataUpdate>> posted_updates_;
};

}  // namespace treesearch
