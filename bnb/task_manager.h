// The queue of the branch-and-bound's ready tasks: best first, plus two
// single-task reserve slots that let the RENS and RINS heuristics run
// regularly without flooding the queue, and a hold that keeps tasks of a later
// restart phase waiting while the current tree still has open nodes.
//
// Called only by the machine's stamp pass, under its mutex.
#pragma once

#include <cstdint>
#include <memory>

#include "treesearch/task_manager.h"

namespace tarvex {

class MachineGlobalData;

class MachineTaskManager : public treesearch::AbstractMachineTaskManager {
public:
    explicit MachineTaskManager(MachineGlobalData* machine);
    ~MachineTaskManager() override;

    // The queue's tasks and one for each occupied slot.
    int64_t size() const override;
    // A RENS (RINS) task replaces, and deletes unrun, the one waiting in its
    // slot; every other task goes into the queue.
    void push(std::unique_ptr<treesearch::AbstractTask> task) override;
    // A slot's task when more than 512 pops passed since the slot was last
    // served or the queue is empty (RENS before RINS); else the queue's top,
    // unless nodes are open and the top belongs to a later restart phase,
    // which holds back the whole queue. Every call counts as a pop.
    std::unique_ptr<treesearch::AbstractTask> pop() override;

    int64_t pop_count = 0;
    int64_t last_rens_pop = -99999;
    int64_t last_rins_pop = -99999;

private:
    MachineGlobalData* machine_;
    std::unique_ptr<treesearch::AbstractTask> rens_slot_;
    std::unique_ptr<treesearch::AbstractTask> rins_slot_;
    treesearch::BfsMachineTaskManager queue_;
};

}  // namespace tarvex
