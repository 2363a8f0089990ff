#include "treesearch/task_manager.h"

#include <algorithm>

#include "treesearch/machine.h"

namespace treesearch {

AbstractMachineTaskManager::~AbstractMachineTaskManager() = default;

namespace {
// Below this many, one thread frees them faster than a team starts.
constexpr size_t kTeamFreedTasks = 4096;
}  // namespace

BfsMachineTaskManager::~BfsMachineTaskManager() {
    // A stop with a million open nodes frees them all here, after the time
    // limit: one thread took about two seconds for a million. The run's team
    // frees them side by side; each task's memory is its own, and what tasks
    // share (nodes, cuts) is counted atomically and freed by the last one.
    const AbstractMachineGlobalData* machine = get_machine();
    const int64_t team = machine ? machine->team() : 1;
    const auto count = static_cast<int64_t>(heap_.size());
#pragma omp parallel for if (team > 1 && heap_.size() >= kTeamFreedTasks) num_threads(static_cast<int>(team)) \
    schedule(dynamic, 1024)
    for (int64_t k = 0; k < count; ++k) delete heap_[static_cast<size_t>(k)].task;
}

int64_t BfsMachineTaskManager::size() const { return static_cast<int64_t>(heap_.size()); }

bool BfsMachineTaskManager::servedAfter(const Entry& a, const Entry& b) const {
    return less(keyOf(a), a.size, *a.task, keyOf(b), b.size, *b.task);
}

namespace {
constexpr size_t kArity = 4;
}  // namespace

void BfsMachineTaskManager::push(std::unique_ptr<AbstractTask> task) {
    const std::vector<double> priority = task->get_priority();
    Entry entry{};
    entry.size = static_cast<uint32_t>(priority.size());
    if (priority.size() <= kInline) {
        std::copy(priority.begin(), priority.end(), entry.key);
    } else {
        if (free_spills_.empty()) {
            // The slot first: a failed push_back then leaves only a spare slot.
            spilled_.emplace_back();
            free_spills_.push_back(static_cast<uint32_t>(spilled_.size() - 1));
        }
        entry.spill = free_spills_.back();
        spilled_[entry.spill] = priority;
        free_spills_.pop_back();
    }
    heap_.emplace_back();  // may throw: the task is still owned by the caller
    entry.task = task.release();
    siftUp(heap_.size() - 1, entry);
}

void BfsMachineTaskManager::siftUp(size_t hole, const Entry& entry) {
    while (hole > 0) {
        const size_t parent = (hole - 1) / kArity;
        if (!servedAfter(heap_[parent], entry)) break;
        heap_[hole] = heap_[parent];
        hole = parent;
    }
    heap_[hole] = entry;
}

std::unique_ptr<AbstractTask> BfsMachineTaskManager::pop() {
    if (heap_.empty()) return nullptr;
    // The slot is freed before the task leaves the heap: a failed push_back
    // leaves the heap whole.
    if (heap_.front().size > kInline) free_spills_.push_back(heap_.front().spill);
    std::unique_ptr<AbstractTask> task(heap_.front().task);
    const Entry last = heap_.back();
    heap_.pop_back();
    const size_t n = heap_.size();
    if (n == 0) return task;
    // The hole goes down along the first-served children to a leaf (the last
    // entry, a leaf itself, nearly always belongs low), then `last` rises.
    size_t hole = 0;
    for (;;) {
        const size_t first = hole * kArity + 1;
        if (first >= n) break;
        const size_t end = std::min(first + kArity, n);
        size_t best = first;
        for (size_t c = first + 1; c < end; ++c)
            if (servedAfter(heap_[best], heap_[c])) best = c;
        heap_[hole] = heap_[best];
        hole = best;
    }
    siftUp(hole, last);
    return task;
}

AbstractTask* BfsMachineTaskManager::top() const { return heap_.empty() ? nullptr : heap_.front().task; }

}  // namespace treesearch
