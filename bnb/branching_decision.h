// Branching decisions: what makes a node of the parallel branch-and-bound
// differ from its parent, a change of variable bounds applied to the node's
// sub-problem context. A branching rule produces one decision per child, in
// child order; a node owns its decision, and the context of a node is built by
// applying the decisions along its path from the root, top-down.
//
// Decisions are immutable once made, so any worker may apply those of a
// node's ancestors without a lock; `apply` changes only the context it is
// given. Every failure of `apply` is an exception.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/context.h"
#include "treesearch/record_pool.h"

struct GubList;

namespace tarvex {

// One per open node: pooled with the node's other records.
struct AbstractBranchingDecision : treesearch::PooledRecord {
    // The child's rank among its siblings, the last key of the node task's
    // priority: rank 0 is explored before a sibling of rank 1 whose other keys
    // are equal.
    double child_rank = 0.0;

    AbstractBranchingDecision() = default;
    explicit AbstractBranchingDecision(double rank) : child_rank(rank) {}
    virtual ~AbstractBranchingDecision();
    virtual void apply(TX_context* ctx) const = 0;
    // The text of node names and restart records.
    virtual std::string to_string() const = 0;

protected:
    AbstractBranchingDecision(const AbstractBranchingDecision&) = default;
    AbstractBranchingDecision& operator=(const AbstractBranchingDecision&) = default;
};

// New bounds for one variable.
struct BranchingDecisionVariable : AbstractBranchingDecision {
    int64_t variable_index = -1;
    // The variable's value in the parent's relaxation: a child whose new upper
    // bound lies below it is a down child, else an up child.
    double value = 0.0;
    double new_lower_bound = 0.0;
    double new_upper_bound = 0.0;

    BranchingDecisionVariable() = default;
    BranchingDecisionVariable(int64_t index, double parent_value, double lower, double upper, double rank);
    BranchingDecisionVariable(const BranchingDecisionVariable&) = default;
    BranchingDecisionVariable& operator=(const BranchingDecisionVariable&) = default;

    // Checks the index, that both bounds are integral within mip_integer_tol,
    // that they lie within the context's bounds (and presolve's working
    // bounds where it keeps them) and that they tighten one side, all before
    // any bound changes; then sets the lower bound and the upper bound.
    void apply(TX_context* ctx) const override;
    // "(index,lower,upper)" with the stream's default number format.
    std::string to_string() const override;
};

// Several bound changes taken in one child, applied in order.
struct BranchingDecisionVariables : AbstractBranchingDecision {
    std::vector<BranchingDecisionVariable> decisions;

    void apply(TX_context* ctx) const override;
    // "(" and each held decision's text, then ")".
    std::string to_string() const override;
};

// Forbids part of a GUB set: every member's upper bound becomes 0.
struct BranchingDecisionGub : AbstractBranchingDecision {
    std::vector<int64_t> members;

    void apply(TX_context* ctx) const override;
    // Always "()".
    std::string to_string() const override;
};

using BranchingDecisionList = std::vector<std::unique_ptr<AbstractBranchingDecision>>;

// Appends the two children of the usual split of one variable with bounds
// [lower, upper] at `value`: inside the bounds the up child first with rank 0,
// then the down child with rank 1; for a value outside its bounds the child
// holding the violated bound gets rank 0.
void make_variable_children(BranchingDecisionList& list, int64_t variable_index, double lower, double upper,
                            double value);

// The two children of a split of the best equality GUB of `gubs` at the
// solved node context's point: the first forbids the half holding the first
// fractional member, the second the half holding the second. Empty when no
// GUB qualifies or there is no list (the parallel search's own runs detect
// none).
BranchingDecisionList gub_branching(const TX_context* ctx, const GubList* gubs);

}  // namespace tarvex
