#include "treesearch/machine.h"

#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <limits>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>

#include "core/guard.h"
#include "linalg/blas.h"
#include "platform/thread_handoff.h"
#include "treesearch/task.h"
#include "treesearch/task_manager.h"

namespace treesearch {

namespace {

// Node tasks last a fraction of a millisecond and the mutex is held for tens
// of microseconds: a worker that sleeps on it or on the condition each time
// pays more in the kernel's wake-up than in the wait. It spins this long
// first (a pause is some tens of cycles).
constexpr int kLockSpins = 512;
constexpr int kWaitSpins = 4096;

inline void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

void lockSpinning(std::unique_lock<std::mutex>& lock) {
    for (int spin = 0; spin < kLockSpins; ++spin) {
        if (lock.try_lock()) return;
        for (int i = 0; i < 4; ++i) pause();
    }
    lock.lock();
}

}  // namespace

// Finished tasks and stamps no task needs any more.
struct AbstractMachineGlobalData::Remains {
    std::vector<std::unique_ptr<RunningTaskData>> tasks;
    std::vector<std::unique_ptr<AbstractTimeStampData>> stamps;
    std::vector<PostedUpdates> applied;
    void clear() {
        // A task's dynamic data points into its start stamp.
        tasks.clear();
        stamps.clear();
        applied.clear();
    }
    ~Remains() { clear(); }
};

AbstractMachineGlobalData::AbstractTimeStampData::AbstractTimeStampData(AbstractMachineGlobalData* machine,
                                                                        int64_t capacity_)
    : solution_pool(std::make_unique<SolutionPool>(machine)), capacity(capacity_) {}

AbstractMachineGlobalData::AbstractTimeStampData::~AbstractTimeStampData() = default;

AbstractMachineGlobalData::AbstractMachineGlobalData(const MachineParameters& parameters)
    : parameters_(parameters), start_time_(std::chrono::steady_clock::now()) {
    if (parameters_.tasks_per_time_stamp < 1 || parameters_.threads < 1)
        throw std::invalid_argument("A task machine needs at least one task per time stamp and one thread; got " +
                                    std::to_string(parameters_.tasks_per_time_stamp) + " tasks per time stamp and " +
                                    std::to_string(parameters_.threads) + " threads.");
}

AbstractMachineGlobalData::~AbstractMachineGlobalData() { release_tasks(); }

void AbstractMachineGlobalData::release_tasks() {
    // The records go all at once: their memory goes with the pool's blocks.
    record_pool_.stop_recycling();
    // Running records and waiting tasks go before the stamps whose data their
    // dynamic data points to.
    running_task_datas_.clear();
    applied_updates_.clear();
    current_time_stamp_tasks_.clear();
    task_manager_.reset();
    not_yet_available_tasks_.clear();
    due_tasks_.clear();
    time_stamp_datas_.clear();
}

std::unique_ptr<AbstractMachineTaskManager> AbstractMachineGlobalData::create_task_manager() {
    return std::make_unique<BfsMachineTaskManager>(this);
}

std::unique_ptr<AbstractMachineGlobalData::AbstractTimeStampData> AbstractMachineGlobalData::create_time_stamp_data() {
    return std::make_unique<AbstractTimeStampData>(this,
                                                   parameters_.threads == 1 ? 1 : parameters_.tasks_per_time_stamp);
}

void AbstractMachineGlobalData::merge_time_stamp_data() {}

void AbstractMachineGlobalData::print_progress() {
    const AbstractTimeStampData& data = get_time_stamp_data();
    std::cout << "Pass to time stamp " << current_time_stamp_ << "; Time: " << get_elapsed_seconds() << "."
              << std::endl;
    std::cout << "Tasks -" << " Not yet: " << not_yet_available_tasks_.size()
              << "; Task manager: " << (task_manager_ ? task_manager_->size() : 0)
              << "; Current: " << current_time_stamp_tasks_.size() << "; Running: " << running_tasks_
              << "; Finished: " << finished_tasks_ << "." << std::endl;
    std::cout << "Nodes -" << " Created nodes: " << data.created_node_count
              << "; Processed nodes: " << data.processed_node_count
              << "; Unprocessed nodes: " << (data.created_node_count - data.processed_node_count) << "." << std::endl;
}

void AbstractMachineGlobalData::merge_base_time_stamp_data() {
    const AbstractTimeStampData& from = get_time_stamp_data();
    AbstractTimeStampData& into = get_next_time_stamp_data();
    for (const std::shared_ptr<AbstractSolution>& solution : *from.solution_pool) into.solution_pool->add(solution);
    into.highest_depth = std::max(into.highest_depth, from.highest_depth);
    into.created_node_count += from.created_node_count;
    into.processed_node_count += from.processed_node_count;
    into.value_total += from.value_total;
}

void AbstractMachineGlobalData::collect_available_tasks() {
    std::vector<std::unique_ptr<AbstractTask>> available;
    size_t kept = 0;
    for (const std::pair<int64_t, int64_t>& due : due_tasks_) {
        if (due.first > current_time_stamp_) {
            due_tasks_[kept++] = due;
            continue;
        }
        const auto it = not_yet_available_tasks_.find(due.second);
        // None when the table's insert failed after the list's.
        if (it == not_yet_available_tasks_.end()) continue;
        available.push_back(std::move(it->second->task));
        not_yet_available_tasks_.erase(it);
    }
    due_tasks_.resize(kept);
    // Pushed in the order the manager serves them, never in an order of the
    // table or of addresses: a manager that keeps only the last task pushed
    // into a slot must keep the same one in every run.
    std::vector<std::pair<PriorityKey, std::unique_ptr<AbstractTask>>> keyed;
    keyed.reserve(available.size());
    for (std::unique_ptr<AbstractTask>& task : available) {
        PriorityKey key(task->get_priority());
        keyed.emplace_back(std::move(key), std::move(task));
    }
    std::sort(keyed.begin(), keyed.end(),
              [](const auto& a, const auto& b) { return less(b.first, *b.second, a.first, *a.second); });
    for (auto& [key, task] : keyed) task_manager_->push(std::move(task));

    const int64_t capacity = get_time_stamp_data().capacity;
    while (static_cast<int64_t>(current_time_stamp_tasks_.size()) < capacity && task_manager_->size() > 0) {
        std::unique_ptr<AbstractTask> task = task_manager_->pop();
        if (!task) break;
        current_time_stamp_tasks_.push_back(std::move(task));
    }
    std::reverse(current_time_stamp_tasks_.begin(), current_time_stamp_tasks_.end());
}

// ---------------------------------------------------------------- tasks

void AbstractMachineGlobalData::check_offset(const AbstractTask* father, const AbstractTask& task) const {
    const int64_t offset = task.get_targeted_time_stamp_offset();
    if (offset >= 1) return;
    // The task has no id and no node yet: it is named by the node it would get.
    const std::string would_be = father && father->node_
                                     ? father->node_->get_name() + "_" + std::to_string(father->node_->children)
                                     : std::to_string(next_task_id_);
    throw std::invalid_argument(
        "A task can only target time stamps greater or equal to its starting time stamp + 1. Added task '" +
        would_be + "' targets its starting time stamp + " + std::to_string(offset) + ".");
}

void AbstractMachineGlobalData::add_task(AbstractTask* father, std::unique_ptr<AbstractTask> task) {
    if (father && father->running_ && father->machine_ == this && task) {
        // A running task adding its own child: the child gets its place in
        // the tree now and reaches the machine with the father's posts (the
        // father's target cannot pass before then, so the child becomes
        // available in the same stamp as if added at once).
        check_offset(father, *task);
        auto node = AbstractTask::make_task_node();
        node->id = -1;  // given when the machine takes it
        node->parent = father->node_;
        node->depth = father->node_->depth + 1;
        node->index = father->node_->children++;
        task->node_ = std::move(node);
        std::lock_guard<std::mutex> held(father->running_->posts_mutex);
        father->running_->added.push_back(std::move(task));
        return;
    }
    std::lock_guard<std::mutex> held(mutex_);
    if (!task) throw std::invalid_argument("Input task must not be 'nullptr'.");
    check_offset(father, *task);
    const int64_t id = next_task_id_;
    auto node = AbstractTask::make_task_node();
    node->id = id;
    if (father && father->node_) {
        node->parent = father->node_;
        node->depth = father->node_->depth + 1;
        node->index = father->node_->children;
    }
    task->node_ = node;

    int64_t earliest = 0;
    if (father) {
        const RunningTaskData* running = nullptr;
        if (father->node_) {
            const auto it = running_task_datas_.find(father->node_->id);
            if (it != running_task_datas_.end() && it->second->task.get() == father) running = it->second.get();
        }
        if (!running) {
            const std::string father_id = father->node_ ? std::to_string(father->node_->id) : std::string("-1");
            throw std::invalid_argument("The father of a task must be a currently running task. Task '" +
                                        task->get_name() + "', id: '" + std::to_string(id) + "'. Father: '" +
                                        father->get_name() + "' id '" + father_id + "'.");
        }
        earliest = running->targeted_time_stamp;
    }
    // Committed only once the task is accepted.
    take_task_id();
    if (node->parent) ++node->parent->children;
    add_waiting_task(std::move(task), earliest);
}

int64_t AbstractMachineGlobalData::take_task_id() {
    const int64_t id = next_task_id_;
    if (not_yet_available_tasks_.count(id) != 0)
        throw std::logic_error("'not_yet_available_tasks_' already contains id '" + std::to_string(id) + "'.");
    ++next_task_id_;
    return id;
}

void AbstractMachineGlobalData::add_waiting_task(std::unique_ptr<AbstractTask> task, int64_t earliest) {
    const int64_t id = task->node_->id;
    auto waiting = std::make_unique<WaitingTaskData>();
    waiting->pending_predecessors = task->pending_predecessors_;
    waiting->earliest_time_stamp = earliest;
    waiting->task = std::move(task);
    if (waiting->pending_predecessors == 0) due_tasks_.emplace_back(earliest, id);
    not_yet_available_tasks_.emplace(id, std::move(waiting));
}

namespace {

// The record of `task` in a table keyed by task id; the record must hold this
// very task (an id alone could come from another machine).
template <class Record>
Record& taskRecord(std::unordered_map<int64_t, std::unique_ptr<Record>>& table, const AbstractTask& task,
                   const char* operation, const char* state) {
    const std::shared_ptr<AbstractTask::TaskNode>& node = task.get_node();
    if (node) {
        const auto it = table.find(node->id);
        if (it != table.end() && it->second->task.get() == &task) return *it->second;
    }
    throw std::invalid_argument(std::string("'") + operation + "' called for task with id '" +
                                std::to_string(node ? node->id : -1) + "' and string id '" + task.get_name() +
                                "' which is not " + state + ".");
}

}  // namespace

RunningTaskData& AbstractMachineGlobalData::get_running_task_data(const AbstractTask& task) {
    return taskRecord(running_task_datas_, task, "get_running_task_data", "running");
}

WaitingTaskData& AbstractMachineGlobalData::get_waiting_task_data(const AbstractTask& task) {
    return taskRecord(not_yet_available_tasks_, task, "get_waiting_task_data", "waiting");
}

void AbstractMachineGlobalData::apply_to_time_stamp_data(const AbstractTask& task, TimeStampDataUpdate update) {
    if (!update) throw std::bad_function_call();
    RunningTaskData& running = own_running_task_data(task);
    std::lock_guard<std::mutex> held(running.posts_mutex);
    running.posts.push_back(std::move(update));
}

void AbstractMachineGlobalData::hand_over(RunningTaskData& running) {
    std::lock_guard<std::mutex> held(running.posts_mutex);
    if (!running.posts.empty()) {
        auto& into = get_time_stamp_data(running.targeted_time_stamp).posted_updates_;
        into.reserve(into.size() + running.posts.size());
        for (TimeStampDataUpdate& update : running.posts) into.emplace_back(running.position, std::move(update));
        running.posts.clear();
    }
    // In the order the task added them; a child earlier in the list may be
    // the predecessor of a later one.
    for (std::unique_ptr<AbstractTask>& task : running.added) {
        task->node_->id = take_task_id();
        add_waiting_task(std::move(task), running.targeted_time_stamp);
    }
    running.added.clear();
}

void AbstractMachineGlobalData::change_targeted_time_stamp(const AbstractTask& task, int64_t delta) {
    std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
    lockSpinning(lock);
    if (delta < 1) {
        const std::shared_ptr<AbstractTask::TaskNode>& node = task.get_node();
        throw std::invalid_argument(
            "A task can only change for a targeted time stamps greater or equal to its current targeted time stamp + "
            "1. Task " +
            std::to_string(node ? node->id : -1) + " changed its targeted time stamp to its current time stamp + " +
            std::to_string(delta) + ".");
    }
    if (parameters_.threads == 1) {
        get_running_task_data(task);  // still refuses a task that is not running
        return;
    }
    Remains remains;
    const bool wake = update_running_task(task, delta, remains);
    lock.unlock();
    if (wake) condition_.notify_all();
}

AbstractMachineGlobalData::AbstractTimeStampData& AbstractMachineGlobalData::get_time_stamp_data() {
    return get_time_stamp_data(current_time_stamp_);
}

AbstractMachineGlobalData::AbstractTimeStampData& AbstractMachineGlobalData::get_time_stamp_data(int64_t time_stamp) {
    const auto it = time_stamp_datas_.find(time_stamp);
    if (it == time_stamp_datas_.end())
        throw std::out_of_range("'get_time_stamp_data' called for time stamp '" + std::to_string(time_stamp) +
                                "' but doesn't contain it.");
    return *it->second;
}

AbstractMachineGlobalData::AbstractTimeStampData& AbstractMachineGlobalData::get_next_time_stamp_data() {
    return get_time_stamp_data(current_time_stamp_ + 1);
}

RunningTaskData& AbstractMachineGlobalData::own_running_task_data(const AbstractTask& task) {
    // A running task asks about itself: its record stands still until it
    // finishes, and the fields read here were set before it started.
    if (task.running_ && task.machine_ == this) return *task.running_;
    std::lock_guard<std::mutex> held(mutex_);
    return get_running_task_data(task);  // refuses a task that is not running
}

TaskDynamicData& AbstractMachineGlobalData::get_task_dynamic_data(const AbstractTask& task) {
    return *own_running_task_data(task).dynamic_data;
}

int64_t AbstractMachineGlobalData::get_task_position(const AbstractTask& task) {
    return own_running_task_data(task).position;
}

int64_t AbstractMachineGlobalData::get_task_thread(const AbstractTask& task) {
    return own_running_task_data(task).thread;
}

double AbstractMachineGlobalData::get_elapsed_seconds() const {
    return seconds_since_start(std::chrono::steady_clock::now());
}

double AbstractMachineGlobalData::seconds_since_start(std::chrono::steady_clock::time_point when) const {
    return std::chrono::duration<double>(when - start_time_).count();
}

// ---------------------------------------------------------------- run

void AbstractMachineGlobalData::report_internal_error(const char* text) noexcept {
    // Under one lock, so that two failing workers do not interleave their
    // lines; nothing here allocates, as the failure may be a shortage too.
    static std::mutex reporting;
    {
        std::lock_guard<std::mutex> held(reporting);
        std::fputs("\nInternal error:\n===============\n", stderr);
        std::fputs(text, stderr);
        std::fputs("\n\n", stderr);
        std::fflush(stderr);
    }
    result_.store(1);
    stopped_.store(true);
}

// Running out of memory is no internal error: the run stops, and the caller
// reports the shortage (ran_out_of_memory).
void AbstractMachineGlobalData::report_out_of_memory() noexcept {
    out_of_memory_.store(true);
    result_.store(1);
    stopped_.store(true);
}

// A call of the library abandoned by its recovery point outside any exported
// function (deep code working on the machine's own context in a task).
void AbstractMachineGlobalData::report_abandoned(int code) noexcept {
    if (code == TX_RC_NO_MEMORY) return report_out_of_memory();
    char text[64];
    std::snprintf(text, sizeof text, "abandoned with return code %d", code);
    report_internal_error(text);
}

void AbstractMachineGlobalData::report_current_exception() noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        report_out_of_memory();
    } catch (const Abandon& a) {
        report_abandoned(a.code);
    } catch (const std::exception& e) {
        report_internal_error(e.what());
    } catch (...) {
        report_internal_error("unknown exception");
    }
}

int32_t AbstractMachineGlobalData::run(int64_t team) {
    if (ran_) throw std::logic_error("A task machine runs only once.");
    if (team < 1) throw std::invalid_argument("A task machine runs on at least one thread; got " +
                                              std::to_string(team) + ".");
    ran_ = true;
    team = std::min({team, parameters_.threads, static_cast<int64_t>(std::numeric_limits<int>::max())});
    team_ = team;

    // The workers take the processors: the platform BLAS runs each call on the
    // calling thread meanwhile.
    PlatformBlasSerialRegion serial_blas;

    // The calling thread's passes run outside the workers; the mutex still
    // publishes their state to the workers and the workers' to the caller.
    auto guarded = [this](auto&& body) {
        try {
            std::lock_guard<std::mutex> held(mutex_);
            body();
        } catch (...) {
            report_current_exception();
        }
    };

    guarded([this] {
        task_manager_ = create_task_manager();
        time_stamp_datas_[-1] = create_time_stamp_data();
        time_stamp_datas_[0] = create_time_stamp_data();
        pass_to_next_time_stamp(PassKind::kFirst);
    });

    if (parameters_.threads == 1) {
        // No region; sub-solves of the tasks run single-threaded as in a team.
        const int nested = omp_get_max_threads();
        omp_set_num_threads(1);
        worker_loop(0);
        omp_set_num_threads(nested);
    } else {
        const int64_t workers = parameters_.threads;
        int fork = 0, join = 0;  // sanitizer tokens of the region's fork and join
        platform::handoffRelease(&fork);
#pragma omp parallel num_threads(static_cast<int>(team))
        {
            platform::handoffAcquire(&fork);
            omp_set_num_threads(1);
            // A thread given several worker numbers runs their loops in turn; a
            // loop that starts after the machine finished returns at once.
#pragma omp for schedule(static) nowait
            for (int64_t worker = 0; worker < workers; ++worker) worker_loop(worker);
            platform::handoffRelease(&join);
        }
        platform::handoffAcquire(&join);
    }

    guarded([this] {
        if (!starts_stopped()) {
            while (time_stamp_datas_.count(current_time_stamp_ + 1) != 0)
                pass_to_next_time_stamp(PassKind::kClosing);
        }
        // A stopped run still delivers every post to the stamp it targeted.
        std::vector<std::pair<int64_t, AbstractTimeStampData*>> later;
        for (auto& [stamp, data] : time_stamp_datas_)
            if (!data->posted_updates_.empty()) later.emplace_back(stamp, data.get());
        std::sort(later.begin(), later.end());
        for (auto& [stamp, data] : later) apply_posted_updates(*data);
    });

    applied_updates_.clear();
    if (!parameters_.trace_prefix.empty()) write_trace_files();
    return result_.load();
}

bool AbstractMachineGlobalData::all_tasks_done() const {
    return not_yet_available_tasks_.empty() && (!task_manager_ || task_manager_->size() == 0) &&
           current_time_stamp_tasks_.empty() && running_tasks_ == 0 &&
           time_stamp_datas_.count(current_time_stamp_ + 1) == 0;
}

bool AbstractMachineGlobalData::wait_for_work(std::unique_lock<std::mutex>& lock) {
    bool spun = false;
    for (;;) {
        if (starts_stopped() || interrupt_flag.load() == 1 || all_tasks_done()) return false;
        if (!current_time_stamp_tasks_.empty()) return true;
        if (running_tasks_ == 0) {
            // Only a running task can add, release or pass: nothing will change.
            const int64_t held = task_manager_ ? task_manager_->size() : 0;
            throw std::logic_error("The task machine cannot go on: no task runs or may start in time stamp " +
                                   std::to_string(current_time_stamp_) + ", yet " +
                                   std::to_string(not_yet_available_tasks_.size()) +
                                   " tasks wait for predecessors or later time stamps and " + std::to_string(held) +
                                   " are held by the task manager.");
        }
        if (!spun && parameters_.threads != 1) {
            // Passes and stops bump wakeups_ under the mutex; anything else
            // a waiter looks for is looked at again under the lock below,
            // so the spin only saves the sleep, it cannot miss a wakeup.
            spun = true;
            const uint64_t seen = wakeups_.load(std::memory_order_relaxed);
            lock.unlock();
            for (int spin = 0; spin < kWaitSpins && wakeups_.load(std::memory_order_acquire) == seen &&
                               !stopped_.load(std::memory_order_relaxed);
                 ++spin)
                pause();
            lockSpinning(lock);
            // A new count looks again and may spin again; else one more
            // look, then sleep.
            spun = wakeups_.load(std::memory_order_relaxed) == seen;
            continue;
        }
        condition_.wait(lock);
        spun = false;
    }
}

void AbstractMachineGlobalData::worker_loop(int64_t worker) noexcept {
    const RecordPoolScope pool(&record_pool_);
    std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
    // What the last finished task left, destroyed outside the mutex.
    Remains remains;
    try {
        lock.lock();
        while (wait_for_work(lock)) {
            AbstractTask& task = start_next_task(worker);
            lock.unlock();
            remains.clear();
            RunningTaskData& running = *task.running_;
            try {
                // The task's own data is made on its worker, outside the
                // mutex (it is large); a failure there finishes the task like
                // a failure in its work.
                if (!parameters_.trace_prefix.empty()) {
                    running.trace_task = task.get_name();
                    running.trace_node = task.get_node()->get_name();
                    if (task.get_node()->parent) running.trace_father = task.get_node()->parent->get_name();
                }
                running.dynamic_data = task.create_dynamic_data();
                running.dynamic_data->time_stamp_data = running.start_data;
                task.process();
            } catch (...) {
                report_current_exception();
            }
            // A task that failed is finished with its record too.
            if (!parameters_.trace_prefix.empty() && running.dynamic_data) {
                try {
                    running.trace_extra = task.get_restart_record(*running.dynamic_data);
                } catch (...) {
                    report_current_exception();
                }
            }
            lockSpinning(lock);
            // A stop wakes the waiting workers too, so that they leave.
            if (update_running_task(task, -1, remains) || starts_stopped()) condition_.notify_all();
        }
    } catch (...) {
        report_current_exception();
        condition_.notify_all();
    }
    // Wakes the next worker, which then finds the reason to leave too.
    if (!lock.owns_lock()) lock.lock();
    condition_.notify_one();
    lock.unlock();
    remains.clear();
}

AbstractTask& AbstractMachineGlobalData::start_next_task(int64_t worker) {
    std::unique_ptr<AbstractTask>& back = current_time_stamp_tasks_.back();
    if (!back) throw std::logic_error("Get 'nullptr' from current_time_stamp_tasks_.");
    if (!back->get_node()) throw std::logic_error("Get 'nullptr' from task->get_node().");
    const int64_t id = back->get_node()->id;
    if (running_task_datas_.count(id) != 0)
        throw std::logic_error("'running_task_datas_' already contains id '" + std::to_string(id) + "'.");

    // What can throw comes before any count changes.
    int64_t offset = 1;
    if (parameters_.threads != 1) {
        offset = back->get_targeted_time_stamp_offset();
        if (offset < 1)
            throw std::invalid_argument(
                "A task can only target time stamps greater or equal to its starting time stamp + 1. Task '" +
                back->get_name() + "' targets its starting time stamp + " + std::to_string(offset) + ".");
    }
    AbstractTimeStampData& start_data = get_time_stamp_data();
    const int64_t targeted = current_time_stamp_ + offset;
    ensure_time_stamp_datas(targeted);

    auto record = std::make_unique<RunningTaskData>();
    record->position = next_position_;
    record->start_time_stamp = current_time_stamp_;
    record->thread = worker;
    record->start_time = std::chrono::steady_clock::now();
    record->targeted_time_stamp = targeted;
    record->start_data = &start_data;
    record->task = std::move(back);
    current_time_stamp_tasks_.pop_back();
    AbstractTask& task = *record->task;
    RunningTaskData& running = *running_task_datas_.emplace(id, std::move(record)).first->second;
    task.running_ = &running;

    ++start_data.running_started;
    ++start_data.started;
    ++get_time_stamp_data(targeted).running_targeting;
    ++next_position_;
    ++running_tasks_;

    if (!parameters_.trace_prefix.empty()) {
        // The texts follow at the finish.
        TaskTraceEntry entry;
        entry.position = running.position;
        entry.start = seconds_since_start(running.start_time);
        entry.thread = worker;
        entry.time_stamp = running.start_time_stamp;
        task_trace_.push_back(std::move(entry));  // index == position: starts are numbered in order
    }
    return task;
}

void AbstractMachineGlobalData::ensure_time_stamp_datas(int64_t up_to) {
    for (int64_t stamp = current_time_stamp_ + 1; stamp <= up_to; ++stamp)
        if (time_stamp_datas_.count(stamp) == 0) time_stamp_datas_[stamp] = create_time_stamp_data();
}

bool AbstractMachineGlobalData::update_running_task(const AbstractTask& task, int64_t delta, Remains& remains) {
    RunningTaskData& running = task.running_ && task.machine_ == this ? *task.running_ : get_running_task_data(task);
    // The posts and the added tasks go to the stamp they were made for (the
    // target can have moved since only through here) and the stamp a task
    // moves to is made before any count changes: running out of memory
    // there leaves the records as they were.
    hand_over(running);
    if (delta != -1) ensure_time_stamp_datas(running.targeted_time_stamp + delta);
    --get_time_stamp_data(running.targeted_time_stamp).running_targeting;
    if (delta == -1) {
        if (!parameters_.trace_prefix.empty()) {
            TaskTraceEntry& entry = task_trace_.at(static_cast<size_t>(running.position));
            entry.targeted_time_stamp = running.targeted_time_stamp;
            entry.end = get_elapsed_seconds();
            entry.task = std::move(running.trace_task);
            entry.node_id = std::move(running.trace_node);
            entry.father_node_id = std::move(running.trace_father);
            entry.extra = std::move(running.trace_extra);
        }
        for (AbstractTask* successor : running.task->get_successors()) {
            if (!successor) throw std::logic_error("A task successor cannot be 'nullptr'.");
            WaitingTaskData& waiting = get_waiting_task_data(*successor);
            --waiting.pending_predecessors;
            waiting.earliest_time_stamp = std::max(waiting.earliest_time_stamp, running.targeted_time_stamp);
            if (waiting.pending_predecessors == 0) due_tasks_.emplace_back(waiting.earliest_time_stamp, successor->node_->id);
        }
        --get_time_stamp_data(running.start_time_stamp).running_started;
        --running_tasks_;
        ++finished_tasks_;
        const auto at = running_task_datas_.find(task.get_node()->id);
        at->second->task->running_ = nullptr;
        remains.tasks.push_back(std::move(at->second));
        running_task_datas_.erase(at);
    } else {
        --get_time_stamp_data(running.targeted_time_stamp).capacity;
        running.targeted_time_stamp += delta;
        ++get_time_stamp_data(running.targeted_time_stamp).running_targeting;
    }

    bool passed = false;
    // After a stop on the stamps' data the stamps stand where that pass left
    // them, as they do with one thread, whatever the running tasks post.
    while (current_time_stamp_tasks_.empty() && !no_more_starts_.load()) {
        const auto next = time_stamp_datas_.find(current_time_stamp_ + 1);
        if (next == time_stamp_datas_.end() || next->second->running_targeting != 0) break;
        pass_to_next_time_stamp(PassKind::kTaskUpdate);
        passed = true;
    }

    for (PostedUpdates& updates : applied_updates_) remains.applied.push_back(std::move(updates));
    applied_updates_.clear();

    const bool was_stopped = starts_stopped();
    if (interrupt_flag.load() == 1 || get_elapsed_seconds() > parameters_.time_limit) stopped_.store(true);
    if (!starts_stopped()) {
        for (auto it = time_stamp_datas_.begin(); it != time_stamp_datas_.end();) {
            if (it->first < current_time_stamp_ && it->second->running_started == 0) {
                remains.stamps.push_back(std::move(it->second));
                it = time_stamp_datas_.erase(it);
            }
            else
                ++it;
        }
    }
    const bool newly_stopped = starts_stopped() && !was_stopped;
    if (newly_stopped) wakeups_.fetch_add(1, std::memory_order_release);
    return passed || newly_stopped;
}

void AbstractMachineGlobalData::apply_posted_updates(AbstractTimeStampData& data) {
    PostedUpdates updates;
    updates.swap(data.posted_updates_);
    // Stable: one task's posts keep the order it made them in.
    std::stable_sort(updates.begin(), updates.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [position, update] : updates) update(data);
    // What the updates hold was mostly allocated by other threads: freeing it
    // waits for their allocators, so the task update that made the pass
    // frees it after releasing the mutex.
    applied_updates_.push_back(std::move(updates));
}

void AbstractMachineGlobalData::pass_to_next_time_stamp(PassKind kind) {
    apply_posted_updates(get_next_time_stamp_data());
    merge_base_time_stamp_data();
    merge_time_stamp_data();
    ++current_time_stamp_;
    collect_available_tasks();
    wakeups_.fetch_add(1, std::memory_order_release);
    if (kind == PassKind::kTaskUpdate && !parameters_.trace_prefix.empty())
        time_stamp_changes_.push_back(TimeStampChange{current_time_stamp_, get_elapsed_seconds()});
    if (kind != PassKind::kFirst) print_progress();
}

}  // namespace treesearch
