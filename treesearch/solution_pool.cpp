/*
 * Keeps a bounded set sorted by the solutions' own order, so its first element is the best and its
 * last the worst.
 */
#include "treesearch/solution_pool.h"

namespace treesearch {

AbstractSolution::~AbstractSolution() = default;

SolutionPool::SolutionPool(AbstractMachineGlobalData* machine, int64_t capacity)
    : machine_(machine), capacity_(capacity), solutions_(comparator_) {}

SolutionPool::~SolutionPool() = default;

void SolutionPool::add(const std::shared_ptr<AbstractSolution>& solution) {
    if (!solution) return;
    // A full pool turns away what cannot beat its last element; testing for empty first keeps
    // rbegin() valid at capacity zero.
    if (static_cast<int64_t>(solutions_.size()) >= capacity_ &&
        (solutions_.empty() || !solution->is_better_than(**solutions_.rbegin())))
        return;
    const bool inserted = solutions_.insert(solution).second;
    if (inserted && static_cast<int64_t>(solutions_.size()) > capacity_) solutions_.erase(std::prev(solutions_.end()));
}

std::shared_ptr<AbstractSolution> SolutionPool::get_best() const {
    return solutions_.empty() ? nullptr : *solutions_.begin();
}

}  // namespace treesearch
