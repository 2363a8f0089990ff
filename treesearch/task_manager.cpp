#include "treesearch/task_manager.h"

#include <algorithm>

namespace treesearch {

AbstractMachineTaskManager::~AbstractMachineTaskManager() = default;

BfsMachineTaskManager::~BfsMachineTaskManager() = default;

int64_t BfsMachineTaskManager::size() const { return static_cast<int64_t>(heap_.size()); }

bool BfsMachineTaskManager::servedAfter(const Entry& a, const Entry& b) {
    return less(a.priority, *a.task, b.priority, *b.task);
}

void BfsMachineTaskManager::push(std::unique_ptr<AbstractTask> task) {
    PriorityKey priority(task->get_priority());
    heap_.push_back(Entry{std::move(priority), std::move(task)});
    std::push_heap(heap_.begin(), heap_.end(), servedAfter);
}

std::unique_ptr<AbstractTask> BfsMachineTaskManager::pop() {
    if (heap_.empty()) return nullptr;
    std::pop_heap(heap_.begin(), heap_.end(), servedAfter);
    std::unique_ptr<AbstractTask> task = std::move(heap_.back().task);
    heap_.pop_back();
    return task;
}

AbstractTask* BfsMachineTaskManager::top() const { return heap_.empty() ? nullptr : heap_.front().task.get(); }

}  // namespace treesearch
