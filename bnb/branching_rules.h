// Branching rules of the parallel branch-and-bound: the dispatch a node task
// calls once its relaxation is solved, most-fractional branching and the
// divers with guided branching.
//
// A diver rounds one variable of a solved node context and rates the
// rounding (smaller scores first); guided branching turns a diver into a
// dive that fixes one variable, or many at once on large problems, per node.
// The diving heuristic runs its sub-problem as a mixed-integer problem of its
// own with mip_branchrule set to a diver kind (4 to 8): the divers reach it
// through the dispatch, and through guided_branching for a caller holding a
// node and a diver of its own.
#pragma once

#include <cstdint>
#include <vector>

#include "bnb/branching_decision.h"
#include "core/context.h"

namespace tarvex {

class NodeNLPBB;

class AbstractDiver {
public:
    explicit AbstractDiver(TX_context* ctx) : context(ctx) {}
    AbstractDiver(const AbstractDiver&) = delete;
    AbstractDiver& operator=(const AbstractDiver&) = delete;

    // The integer the dive moves variable j to, from its value in the context.
    virtual double get_rounded_value(int64_t j) const = 0;
    // The rating of moving variable j to v; smaller is preferred.
    virtual double get_score(int64_t j, double v) const = 0;
    virtual ~AbstractDiver();

protected:
    TX_context* context;  // the node's solved sub-problem, not owned
};

// Rounds towards a guide point (to the nearer of floor and ceil, up on a
// tie); the score is the distance to the guide. Guided by the context's own
// point it rounds to the nearest integer, least fractional variable first.
class GuidedDiver : public AbstractDiver {
public:
    GuidedDiver(TX_context* ctx, const double* guide_point) : AbstractDiver(ctx), guide(guide_point) {}
    double get_rounded_value(int64_t j) const override;
    double get_score(int64_t j, double v) const override;

    const double* guide;  // n values, not owned
};

// Rounds against the objective's gradient; the score is the objective change
// per constraint the variable occurs in.
class VectorlengthDiver : public AbstractDiver {
public:
    // Reads the objective gradient and the Jacobian sparsity of the context.
    explicit VectorlengthDiver(TX_context* ctx);
    double get_rounded_value(int64_t j) const override;
    double get_score(int64_t j, double v) const override;

    std::vector<int64_t> column_counts;  // constraints each variable occurs in

private:
    std::vector<double> gradient_;
};

// Rounds in the direction that can violate fewer constraint sides, weighted
// by the coefficients scaled by their row's norm; the score is the smaller of
// the two lock weights.
class CoefficientDiver : public AbstractDiver {
public:
    // Reads the Jacobian values and the constraint bounds of the context.
    explicit CoefficientDiver(TX_context* ctx);
    double get_rounded_value(int64_t j) const override;
    double get_score(int64_t j, double v) const override;

    std::vector<double> up_locks;    // sides an increase can violate
    std::vector<double> down_locks;  // sides a decrease can violate
};

// Rounds away from a reference point along the line from it through x; the
// score is the fraction of that line the rounding covers (+infinity at the
// reference itself).
class LineSearchDiver : public AbstractDiver {
public:
    LineSearchDiver(TX_context* ctx, const double* reference_point) : AbstractDiver(ctx), reference(reference_point) {}
    double get_rounded_value(int64_t j) const override;
    double get_score(int64_t j, double v) const override;

    const double* reference;  // n values, not owned
};

// The first guide point of the context's guide-point list, or null when the
// list is empty or its points do not match the context's variables (rules 7
// and 8 then branch on the most fractional variable).
const double* first_guide_point(const TX_context* ctx);
// Makes the context's guide-point list hold one point, a copy of the n values
// of `point`.
void set_guide_point(TX_context* ctx, const double* point);

// Whether candidate i is preferred to candidate j by most-fractional
// branching: the host's higher priority, then a value within its bounds, then
// a binary variable, then the larger distance to the nearest integer.
bool prefer_candidate(const TX_context* ctx, int64_t i, int64_t j);

// The dive's children at the node from the solved context: one child fixing
// many candidates on large problems, else up to three children on the best
// candidate (the fixing at the diver's value first). Empty when the dive has
// gone too deep. std::logic_error when no integer variable is fractional.
BranchingDecisionList guided_branching(const NodeNLPBB& node, const TX_context* ctx, const AbstractDiver& diver);

}  // namespace tarvex
