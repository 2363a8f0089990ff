// A node of the parallel branch-and-bound's search tree: its bound, the
// branching that made it, the bound changes and cut rounds its sub-problem
// carries, and the solved sub-problem it may keep for its descendants.
//
// Nodes are shared by the node table of the machine, the tasks working on
// them, their children and the stamp data. A node's own fields are written by
// the one task working on it at a time; `bound` and `child_bounds` also by the
// stamp merge, which never reaches a node still being processed (it has no
// children yet).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bnb/branching_decision.h"
#include "bnb/cut.h"
#include "treesearch/record_pool.h"
#include "treesearch/subsolve.h"
#include "treesearch/task.h"

namespace tarvex {

class FirstRootSolve;

// (variable, value)
using BoundChange = std::pair<int32_t, double>;
// A node's own lists live in its search's record pool, beside the node.
template <class T>
using NodeVector = std::vector<T, treesearch::PooledAllocator<T>>;
using BoundChanges = NodeVector<BoundChange>;
using CutRound = NodeVector<CutPtr>;

class NodeNLPBB : public treesearch::AbstractNode {
public:
    // The `kind` of a branch-and-bound node.
    static constexpr int32_t kKind = 0x6e6c6262;
    NodeNLPBB() { kind = kKind; }
    // A new node, from the pool of the search running on this thread.
    static std::shared_ptr<NodeNLPBB> make();
    NodeNLPBB(const NodeNLPBB&) = delete;
    NodeNLPBB& operator=(const NodeNLPBB&) = delete;
    ~NodeNLPBB() override;

    // "root" for a node without parent; a root's child is named by its
    // decision's text, a deeper node by its parent's name, "_" and that text.
    std::string get_name() const override;

    // The parent as a branch-and-bound node; null for a root.
    NodeNLPBB* parent_node() const {
        treesearch::AbstractNode* up = parent.get();
        return up && up->kind == kKind ? static_cast<NodeNLPBB*>(up) : nullptr;
    }

    // Empty for roots.
    std::unique_ptr<AbstractBranchingDecision> decision;
    // Of the node's sub-tree; the goal's worst value (-inf minimising, +inf
    // maximising) until something is known.
    double bound = 0.0;
    // Objective of the node's latest relaxation solve.
    double relaxation_value = 0.0;
    // The bound each child last reported, by child index.
    NodeVector<double> child_bounds;
    // Applied after `decision` when the node's sub-problem is rebuilt.
    BoundChanges lower_bound_changes;
    BoundChanges upper_bound_changes;
    // The cuts of each cutting-plane round of the node, round by round.
    NodeVector<CutRound> cuts;
    // Variables fixed at a value by reduced-cost fixing; they hold for the
    // node's later sub-problems and all its descendants'.
    BoundChanges reduced_cost_fixings;
    // A point of the node's last node-multistart re-solve (n values), the
    // start of its descendants' sub-solves; empty when none.
    std::vector<double> stored_point;
    // The solver's basis of the node's last LP solve (columns, then rows),
    // the start of its children's LP solves; empty when none.
    NodeVector<unsigned char> lp_basis;
    int32_t lp_basis_columns = 0;
    int32_t lp_basis_rows = 0;
    // A digest of the integer values of the node's last rounded point whose
    // re-solve ended with a proof, when there was one.
    bool has_rounded_key = false;
    uint64_t rounded_key = 0;
    // A restart phase's root: its first relaxation, solved beside the first
    // phase's tree (bnb/node_task.h). Set by the initial task after
    // NodeTask::add handed the root's task to the machine, never replaced:
    // safe, as the tasks a running task adds are released only when it
    // finishes, so no one reads this before.
    std::shared_ptr<FirstRootSolve> first_solve;
    // The node's solved sub-problem, kept for its descendants. Declared last:
    // it is freed first when the node goes.
    ContextPtr stored_context;
};

}  // namespace tarvex
