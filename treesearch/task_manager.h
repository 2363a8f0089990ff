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

// Best first: a heap under `less`, its front the task to serve next.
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
    std::vector<std::unique_ptr<AbstractTask>> heap_;
};

}  // namespace treesearch
