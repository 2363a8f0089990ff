// The solution record of the multistart and the branch-and-bound: a point of
// a context's problem with its objective, constraint values and errors, judged
// feasible or not against that context, kept in the machines' solution pools
// and written back into a context when it is the result.
#pragma once

#include <string>
#include <vector>

#include "core/context.h"
#include "treesearch/solution_pool.h"

namespace tarvex {

class Solution : public treesearch::AbstractSolution {
public:
    // The result of the last solve of `solved`, read through its getters;
    // std::bad_alloc when one runs out of memory, else std::runtime_error
    // "Failed to construct solution (<getter>) (<source>)" when one fails.
    Solution(TX_context* context, TX_context* solved, std::string source);
    // Given values: x, and the context's m constraint values from c.
    Solution(TX_context* context, std::vector<double> x, const double* c, double objective, double feasibility_error,
             double optimality_error, double optimality_scale, std::string source);
    // The n values of x, evaluated on `context`; a point the evaluation
    // refuses is judged infeasible.
    Solution(TX_context* context, const double* x, std::string source);

    // The pools' order, strict and weak: a feasible solution first, then the
    // better objective under the context's goal (a NaN objective last, two
    // NaN objectives alike), then the lexicographically smaller x.
    bool is_better_than(const treesearch::AbstractSolution& other) const override;

    // Writes the solution into `target`. With integer variables it becomes the
    // incumbent, and the point and results only when `also_result` is set;
    // without them it is the result.
    void copy_to_context(TX_context* target, bool also_result) const;

    // The two halves of the incumbent part of copy_to_context, for a caller
    // that publishes more of a run's results at once: the target's incumbent
    // array, taken before the caller holds MipResultsLock (std::bad_alloc when
    // memory runs out); then, under that lock, the incumbent's point,
    // objective and flag.
    static void reserve_incumbent(TX_context* target);
    void write_incumbent(TX_context* target) const;

    // Immutable after construction: pools of successive stamps and tasks
    // share it by pointer.
    TX_context* context() const { return context_; }
    const std::vector<double>& x() const { return x_; }
    const std::vector<double>& c() const { return c_; }
    double objective() const { return objective_; }
    double feasibility_error() const { return feasibility_error_; }
    double optimality_error() const { return optimality_error_; }
    double optimality_scale() const { return optimality_scale_; }
    bool feasible() const { return feasible_; }
    const std::string& source() const { return source_; }

private:
    void judge();

    TX_context* context_;  // not owned: its types, bounds, tolerances and goal judge the point
    std::vector<double> x_;
    std::vector<double> c_;
    double objective_ = 0.0;
    double feasibility_error_ = 0.0;
    double optimality_error_ = 0.0;
    double optimality_scale_ = 1.0;
    bool feasible_ = false;
    std::string source_;
};

// Gaps of a mixed-integer run between the best solution (null for none) and
// the bound b, under the context's objective goal.
// Without a solution the largest finite double; else objective - b when
// minimising, b - objective when maximising.
double absolute_gap(const TX_context* ctx, const Solution* best, double b);
// 0 when the bound is infinite in the goal's direction or equals the
// objective; the absolute gap over max(|objective|, 1) for a finite bound;
// else +infinity.
double relative_gap(const TX_context* ctx, const Solution* best, double b);

}  // namespace tarvex
