// The pool of the best solutions that every time stamp of a task machine
// carries: at most ten, best first, under the solutions' own order.
#pragma once

#include <cstdint>
#include <memory>
#include <set>

namespace treesearch {

class AbstractMachineGlobalData;

class AbstractSolution {
public:
    virtual ~AbstractSolution();
    // A strict weak order: two solutions of which neither is better than the
    // other count as the same solution.
    virtual bool is_better_than(const AbstractSolution& other) const = 0;
};

class SolutionPoolComparator {
public:
    virtual ~SolutionPoolComparator() = default;
    virtual bool operator()(const std::shared_ptr<AbstractSolution>& a,
                            const std::shared_ptr<AbstractSolution>& b) const {
        return a->is_better_than(*b);
    }
};

class SolutionPool {
public:
    using Solutions = std::set<std::shared_ptr<AbstractSolution>, SolutionPoolComparator>;

    explicit SolutionPool(AbstractMachineGlobalData* machine, int64_t capacity = 10);
    virtual ~SolutionPool();

    // Keeps the `capacity` best; a null solution, one no better than the worst
    // of a full pool and one equivalent to a pooled solution are not added.
    void add(const std::shared_ptr<AbstractSolution>& solution);
    // The best solution, or empty.
    std::shared_ptr<AbstractSolution> get_best() const;

    int64_t get_capacity() const { return capacity_; }
    AbstractMachineGlobalData* get_machine() const { return machine_; }
    size_t size() const { return solutions_.size(); }
    bool empty() const { return solutions_.empty(); }
    // Best first.
    Solutions::const_iterator begin() const { return solutions_.begin(); }
    Solutions::const_iterator end() const { return solutions_.end(); }

private:
    AbstractMachineGlobalData* machine_;
    int64_t capacity_;
    SolutionPoolComparator comparator_;
    Solutions solutions_;
};

}  // namespace treesearch
