// A node's cutting-plane round: the LP model the cut generators work on and
// the round that gathers, selects and applies cuts through a follow-up task.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "bnb/cut.h"
#include "core/context.h"

class ClpSimplex;
class OsiClpSolverInterface;
class OsiRowCut;
struct ClpModelHandle;

namespace tarvex {

class NodeTask;
class NodeTaskDynamicData;
class Solution;

// The node's LP model for the generators. Its columns are the child's
// variables in order (`columns` maps them), then, for an outer approximation
// with an objective, the objective column t.
struct CutModel {
    CutModel();
    ~CutModel();
    CutModel(CutModel&&) noexcept;
    CutModel& operator=(CutModel&&) noexcept;

    std::unique_ptr<ClpSimplex> outer_model;
    std::unique_ptr<OsiClpSolverInterface> solver;
    // The model is the node's LP itself, not a linearisation of it.
    bool is_exact = false;
    std::vector<int> columns;
    // The objective column t; -1 without one.
    int objective_column = -1;
    // The handle of the child's LP when the solver works on that model.
    ClpModelHandle* borrowed = nullptr;

    bool usable() const;
    // After the LP or cut code threw out of a call on the model: it may hold
    // freed arrays, so it is kept undestroyed and the model is unusable.
    void abandon();
};

// The LP of a linear child (exact), or the outer approximation of the child
// around its point; a model whose evaluation failed has no columns.
CutModel build_cut_model(NodeTask& task, TX_context* child);

// One round at the node: true when the task must end now (a follow-up task
// was made, or probing proved the node infeasible).
// A generator that throws anything but the dependency's CoinError gives no
// cut, and the model is abandoned.
bool run_cutting_plane_round(NodeTask& task, NodeTaskDynamicData& data, TX_context* child, CutModel* model,
                             std::vector<CutPtr>& cuts, const std::shared_ptr<Solution>& best);

// The selection of a round: the candidates by decreasing efficacy at x, each
// taken unless a cut taken now is nearly parallel to it (cosine above 0.9) or
// an earlier cut of `cuts` is nearly parallel to it (cosine above
// `earlier_cosine`), until the coefficients taken exceed `budget`; the taken
// ones are appended to `cuts` and returned.
std::vector<CutPtr> select_cuts(std::vector<CutPtr> candidates, const double* x, int64_t budget,
                                std::vector<CutPtr>& cuts, double earlier_cosine = 0.9);

// Debug runs: std::logic_error when the cut removes the reference solution.
void check_cut_against_reference_solution(const NodeTask& task, const Cut& cut);
// Debug runs: the reference solution lies within the child's bounds, so
// that every cut derived there must hold at it.
bool reference_solution_within_bounds(const NodeTask& task, const TX_context* child);

// The probing generator's sign that the node is infeasible: a range row
// with right-hand side 0 and range -DBL_MAX (its lower bound the largest
// double, its upper bound 0).
bool is_probing_infeasibility(const OsiRowCut& cut);

// The type of a family code of the mixed-integer core's pool;
// std::runtime_error "Unknown cut family: '<code>'" for any other code.
CutType cut_type_of_family(int32_t code);

}  // namespace tarvex
