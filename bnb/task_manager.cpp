/*
 * Chooses which ready task the machine runs next, from two reserve slots and a best-first queue.
 * push sorts tasks by the flags in their task information; pop tries the slots first and then
 * looks at the queue's top against the current stamp.
 */
#include "bnb/task_manager.h"

#include "bnb/global_data.h"
#include "bnb/tarvex_task.h"

namespace tarvex {

namespace {

// Tasks of other kinds have no restart phase and reserve no slot.
const TarvexTask::TaskInfo* infoOf(const treesearch::AbstractTask& task) {
    return dynamic_cast<const TarvexTask::TaskInfo*>(task.get_task_info());
}

// Serves a reserve slot when its interval has passed or nothing else waits.
std::unique_ptr<treesearch::AbstractTask> serve(std::unique_ptr<treesearch::AbstractTask>& slot, int64_t& last_pop,
                                                int64_t pop_count, bool queue_empty) {
    // With last_pop at 100, pop 612 is still refused and pop 613 is served. The initial -99999
    // lets a slot's first task out at once.
    if (!slot || !(pop_count > last_pop + 512 || queue_empty)) return nullptr;
    last_pop = pop_count;
    // Moving the task out leaves the slot null, free for the next one.
    return std::move(slot);
}

}  // namespace

MachineTaskManager::MachineTaskManager(MachineGlobalData* machine)
    : AbstractMachineTaskManager(machine), machine_(machine), queue_(machine) {}

MachineTaskManager::~MachineTaskManager() = default;

int64_t MachineTaskManager::size() const { return queue_.size() + (rens_slot_ ? 1 : 0) + (rins_slot_ ? 1 : 0); }

void MachineTaskManager::push(std::unique_ptr<treesearch::AbstractTask> task) {
    const TarvexTask::TaskInfo* info = task ? infoOf(*task) : nullptr;
    if (info && info->rens_reserved)
        rens_slot_ = std::move(task);
    else if (info && info->rins_reserved)
        rins_slot_ = std::move(task);
    else
        queue_.push(std::move(task));
}

std::unique_ptr<treesearch::AbstractTask> MachineTaskManager::pop() {
    const auto& stamp = dynamic_cast<const MachineGlobalData::TimeStampData&>(machine_->get_time_stamp_data());
    ++pop_count;
    const bool queue_empty = queue_.size() == 0;
    if (auto task = serve(rens_slot_, last_rens_pop, pop_count, queue_empty)) return task;
    if (auto task = serve(rins_slot_, last_rins_pop, pop_count, queue_empty)) return task;
    // The top is only looked at here, so a task that is held back stays in the queue.
    const treesearch::AbstractTask* top = queue_.top();
    if (!top) return nullptr;
    const TarvexTask::TaskInfo* info = infoOf(*top);
    // With open nodes, restart_count 1 and a top of phase 2, the answer is null although size() is
    // positive: null does not mean that nothing waits.
    if (stamp.open_nodes != 0 && info && info->restart_id > stamp.restart_count) return nullptr;
    return queue_.pop();
}

}  // namespace tarvex
