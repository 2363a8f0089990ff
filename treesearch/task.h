// Tasks of the task machine, their tree, their per-run data and the
// search-tree node base of the branch-and-bound.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "treesearch/machine.h"
#include "treesearch/record_pool.h"

namespace treesearch {

// The data of one run of a task: created when it starts, destroyed when it
// finishes.
class TaskDynamicData {
public:
    virtual ~TaskDynamicData();
    // The data of the stamp the task started in; nothing posts into it while
    // the task runs. Set by the machine before `process`.
    AbstractMachineGlobalData::AbstractTimeStampData* time_stamp_data = nullptr;
};

// Made and freed by the hundred thousand on different workers: pooled.
class AbstractTask : public PooledRecord {
public:
    // The task's place in the task tree; outlives the task while a child node
    // refers to it.
    class TaskNode {
    public:
        int64_t id = 0;
        std::shared_ptr<TaskNode> parent;
        int64_t depth = 0;
        int64_t index = 0;  // children of the father's node before this one
        int64_t children = 0;
        // The decimal id for a root, else the parent's name, "_" and the index.
        std::string get_name() const;
    };
    // A new tree node, from the pool of the search running on this thread.
    static std::shared_ptr<TaskNode> make_task_node();
    class AbstractTaskInfo : public PooledRecord {
    public:
        virtual ~AbstractTaskInfo();
    };

    explicit AbstractTask(AbstractMachineGlobalData* machine);
    AbstractTask(const AbstractTask&) = delete;
    AbstractTask& operator=(const AbstractTask&) = delete;

    virtual std::unique_ptr<TaskDynamicData> create_dynamic_data();
    virtual ~AbstractTask();
    virtual std::unique_ptr<AbstractTaskInfo> create_task_info();
    // Lexicographically smaller is served first; computed on every comparison,
    // under the machine's mutex: cheap and without calls into the machine.
    virtual std::vector<double> get_priority() const;
    virtual double get_task_value() const;
    // Stamps from the start stamp to the targeted stamp; at least 1. Read once,
    // when the task starts.
    virtual int64_t get_targeted_time_stamp_offset() const = 0;
    virtual std::string get_name() const;
    // The one-line TaskRestartRecord of the trace's EXTRA column.
    virtual std::string get_restart_record(const TaskDynamicData& dynamic_data) const;
    // The task's work, on a worker without the machine's mutex.
    virtual void process() = 0;

    const std::shared_ptr<TaskNode>& get_node() const { return node_; }
    AbstractMachineGlobalData* get_machine() const { return machine_; }
    AbstractTaskInfo* get_task_info() const { return task_info_.get(); }
    int64_t get_pending_predecessors() const { return pending_predecessors_; }
    const std::vector<AbstractTask*>& get_successors() const { return successors_; }

    // This task waits for `other`: both must be added afterwards, by the same
    // thread, and `other` must not finish before this task is added. No lock.
    void add_predecessor(AbstractTask& other);

protected:
    AbstractMachineGlobalData* machine_;
    std::shared_ptr<TaskNode> node_;
    std::unique_ptr<AbstractTaskInfo> task_info_;
    int64_t pending_predecessors_ = 0;
    std::vector<AbstractTask*> successors_;  // not owned

private:
    friend class AbstractMachineGlobalData;
    // Its record while it runs, set and cleared by the machine under its
    // mutex: the task reads its own record without the lock.
    RunningTaskData* running_ = nullptr;
};

// Served after: less(a, b) holds when `a` is served after `b`. Priorities
// first (lexicographically, a proper prefix smaller), then the deeper task,
// then the first at the level where the two ancestries part. A strict total
// order for priorities without NaN.
bool less(const AbstractTask& a, const AbstractTask& b);
// A task's priority held for comparing, without a heap allocation when
// short (a node task's has at most five numbers).
class PriorityKey {
public:
    PriorityKey() = default;
    explicit PriorityKey(const std::vector<double>& values);
    const double* data() const { return size_ <= kInline ? inline_ : spill_.data(); }
    size_t size() const { return size_; }

private:
    static constexpr size_t kInline = 6;
    double inline_[kInline] = {};
    size_t size_ = 0;
    std::vector<double> spill_;
};
// The same order on priorities the caller already holds (`pa` of `a`, `pb`
// of `b`).
bool less(const PriorityKey& pa, const AbstractTask& a, const PriorityKey& pb, const AbstractTask& b);
bool less(const double* pa, size_t na, const AbstractTask& a, const double* pb, size_t nb, const AbstractTask& b);

// A task added but not yet handed to the task manager.
struct WaitingTaskData : PooledRecord {
    std::unique_ptr<AbstractTask> task;
    int64_t earliest_time_stamp = -1;
    int64_t pending_predecessors = -1;
};

// A running task; destroying the record destroys the dynamic data, then the
// task.
struct RunningTaskData {
    std::unique_ptr<AbstractTask> task;
    int64_t start_time_stamp = -1;
    int64_t targeted_time_stamp = 0;  // only grows
    int64_t position = -1;            // start order, 0 for the first start
    int64_t thread = -1;              // worker number
    std::chrono::steady_clock::time_point start_time{};
    // The data of the start stamp, which the dynamic data reads.
    AbstractMachineGlobalData::AbstractTimeStampData* start_data = nullptr;
    // Made by the task's worker before `process`; null if that failed.
    std::unique_ptr<TaskDynamicData> dynamic_data;
    // What the task posted and the tasks it added since the machine last
    // took them, in order; they go to the machine when the target moves or
    // the task finishes, both under the machine's mutex, so every post
    // reaches the stamp it was made for and every child waits from the stamp
    // it would have. The task's own lock, so that a post never waits for a
    // stamp pass.
    std::mutex posts_mutex;
    std::vector<AbstractMachineGlobalData::TimeStampDataUpdate> posts;
    std::vector<std::unique_ptr<AbstractTask>> added;
    // The task's texts of the trace, made by its worker outside the mutex
    // (a deep node's names are long) and moved into the trace at its finish.
    std::string trace_task, trace_node, trace_father, trace_extra;
};

// Base of the search-tree nodes of the branch-and-bound.
class AbstractNode {
public:
    virtual ~AbstractNode();
    virtual double get_value() const;
    // "0" at a root, else the parent's name, "," and the index.
    virtual std::string get_name() const;

    std::shared_ptr<AbstractNode> parent;
    int64_t depth = 0;
    int64_t derived_count = 0;  // used only by derived nodes
    int64_t index = 0;          // number among the parent's children
    int64_t later_siblings = 0;  // used only by derived nodes
    // Set by a derived node's constructor to its own tag: a parent's type is
    // then known without RTTI on the tree walks under the machine's mutex.
    int32_t kind = 0;
};

}  // namespace treesearch
