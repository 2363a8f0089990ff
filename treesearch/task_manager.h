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
// The heap is 4-ary over one-cache-line entries that hold the key beside the
// task: a pop through tens of thousands of open nodes reads a few lines per
// level, fetched together, instead of chasing a line per comparison. Under a
// strict total order every heap pops the same sequence.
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
    static constexpr uint32_t kInline = 6;
    struct alignas(64) Entry {
        double key[kInline];
        uint32_t size;
        // Into `spilled_` for a key longer than `kInline`.
        uint32_t spill;
        AbstractTask* task;  // owned
    };
    const double* keyOf(const Entry& e) const { return e.size <= kInline ? e.key : spilled_[e.spill].data(); }
    bool servedAfter(const Entry& a, const Entry& b) const;
    // Moves `entry` up from `hole` to its place.
    void siftUp(size_t hole, const Entry& entry);
    std::vector<Entry> heap_;
    std::vector<std::vector<double>> spilled_;
    std::vector<uint32_t> free_spills_;
};

}  // namespace treesearch
