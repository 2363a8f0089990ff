// The local search's own copy of a mixed-integer model: variables with bounds
// and types, and rows made only of linear, square and bilinear terms, each
// with a single relation. Rows of other kinds are left out, so a point that
// satisfies the copy is judged again on the model itself.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/context.h"

namespace tarvex {

// Every setting of one local-search run; no user option reaches it.
struct FeasibilityJumpConfig {
    std::string name;
    // Slack when integer thresholds are rounded; also the relative tolerance
    // of the "same as the current value" test of the jump-value search.
    double integrality_epsilon = 4.440892098500626e-16;
    bool split_equalities = false;
    bool relaxContinuous = false;  // printed only
    int32_t max_iterations = 2147483647;
    // When not empty, one start value per variable.
    std::vector<double> start_values;
    int32_t selection_seed = 0;
    int32_t start_seed = 53;
    int32_t verbosity = 0;
    double weightUpdateDecay = 1.0;  // printed only
    double cutoff_margin = 0.02;
    // Without start values: 0 lower bound, 1 upper bound, 2 random.
    int32_t start_rule = 0;
    int64_t effort_check_interval = 500000;
    int64_t max_effort_without_improvement = INT64_MAX;
    int32_t effort_factor = 100;
    double random_walk_probability = 0.001;
    double random_constraint_variable_probability = 0.01;
    int64_t sample_size = 25;
};

// The four configurations of the local searches at the start of a solve:
// "lb", "ub", "random1" and "random2". The context is not read.
std::vector<FeasibilityJumpConfig> make_feasibility_jump_configs(const TX_context* ctx);

enum FeasibilityJumpRelation : int32_t { kFjEqual = 0, kFjLess = 1, kFjGreater = 2 };

class FeasibilityJumpProblem {
public:
    struct Term {
        int64_t var;
        int64_t second_var;  // -1 for a linear term, var for a square
        double coef;
    };
    // One per (variable, row) pair: the variable's coefficients in the row.
    struct Incidence {
        int64_t constraint;
        double linear = 0.0;
        double square = 0.0;
        std::vector<std::pair<int64_t, double>> bilinear;  // {partner, coefficient}
    };
    struct Variable {
        int32_t type;  // 0 continuous, 1 integer, 2 binary
        double lb;
        double ub;
        std::vector<Incidence> incidences;  // by increasing row
    };
    struct Constraint {
        int32_t relation;  // FeasibilityJumpRelation
        double rhs;
        std::vector<Term> terms;
        bool linear_only = true;
        double tolerance;
    };

    int64_t add_variable(int32_t type, double lb, double ub);
    int64_t add_constraint(int32_t relation, double rhs, double tolerance);
    void add_linear_term(int64_t var, double coef, int64_t constraint);
    void add_quadratic_term(int64_t var, int64_t second_var, double coef, int64_t constraint);

    // Fills an empty problem from the child's model (its term stores, bounds,
    // types and tolerances) and the goal and objective type of the
    // mixed-integer context `mip`. A cutoff of +-DBL_MAX adds no objective
    // row. Rows keep the constants the context holds apart from the terms on
    // their right side, and the objective constant is taken off the cutoff,
    // so the copy's rows are the model's rows. std::invalid_argument when the
    // copy does not match the context.
    void build(const FeasibilityJumpConfig& config, const TX_context* child, const TX_context* mip, double cutoff);

    int64_t nnz() const { return linear_term_count + quadratic_term_count; }

    std::vector<Variable> variables;
    std::vector<Constraint> constraints;
    int64_t linear_term_count = 0;
    int64_t quadratic_term_count = 0;
};

}  // namespace tarvex
