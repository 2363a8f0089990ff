// Task managers: the tasks that are available but not yet assigned to a time
// stamp, served in a strict total order (`less`). Called only with the
// machine's mutex held.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "treesearch/task.h"

namespace treesearch {

class AbstractMachineTaskManager {
public:
    explicit AbstractMachineTaskManager(AbstractMachineGlobalData* machine) : machine_(machine) {}
    virtual ~AbstractMachineTaskManager();
    AbstractMachineTaskManager(const AbstractMachineTaskManager&) = delete;
    AbstractMachineTaskManager& operator=(const AbstractMachineTaskManager&) = delete;

    virtual int64_t size() const = 0;
    virtual void push(std::unique_ptr<AbstractTask> task) = 0;
    // The task to serve next; empty when none is held or, for a derived
    // manager, when it holds its tasks back.
    virtual std::unique_ptr<AbstractTask> pop() = 0;

    AbstractMachineGlobalData* get_machine() const { return machine_; }

private:
    AbstractMachineGlobalData* machine_;
};

// Best first: a heap under `less`, its front the task to serve next. A task's
// priority is asked once, when it is pushed: nothing a waiting task's
// priority reads changes while it waits (a node's bound moves only when its
// own task or a descendant reports), and the stamp pass that pops under the
// machine's mutex then compares numbers instead of calling into the tasks.
class BfsMachineTaskManager : public AbstractMachineTaskManager {
public:
    using AbstractMachineTaskManager::AbstractMachineTaskManager;
    ~BfsMachineTaskManager() override;

    int64_t size() const override;
    void push(std::unique_ptr<AbstractTask> task) override;
    std::unique_ptr<AbstractTask> pop() override;
    // The front task, not removed; null when empty.
    virtual AbstractTask* top() const;

private:
    struct Entry {
        PriorityKey priority;
        std::unique_ptr<AbstractTask> task;
    };
    static bool servedAfter(const Entry& a, const Entry& b);
    std::vector<Entry> heap_;
};

}  // namespace treesearch
