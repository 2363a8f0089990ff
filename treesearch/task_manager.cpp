#include "treesearch/task_manager.h"

#include <algorithm>

namespace treesearch {

namespace {

// The heap's front is the task no other is served before.
bool servedAfter(const std::unique_ptr<AbstractTask>& a, const std::unique_ptr<AbstractTask>& b) {
    return less(*a, *b);
}

}  // namespace

AbstractMachineTaskManager::~AbstractMachineTaskManager() = default;

BfsMachineTaskManager::~BfsMachineTaskManager() = default;

int64_t BfsMachineTaskManager::size() const { return static_cast<int64_t>(heap_.size()); }

void BfsMachineTaskManager::push(std::unique_ptr<AbstractTask> task) {
    heap_.push_back(std::move(task));
    std::push_heap(heap_.begin(), heap_.end(), servedAfter);
}

std::unique_ptr<AbstractTask> BfsMachineTaskManager::pop() {
    if (heap_.empty()) return nullptr;
    std::pop_heap(heap_.begin(), heap_.end(), servedAfter);
    std::unique_ptr<AbstractTask> task = std::move(heap_.back());
    heap_.pop_back();
    return task;
}

AbstractTask* BfsMachineTaskManager::top() const { return heap_.empty() ? nullptr : heap_.front().get(); }

}  // namespace treesearch
