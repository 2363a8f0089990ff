// The Feasibility Jump search: weighted row violations, one-variable jumps to
// the value that minimises the weighted violation of the variable's rows, and
// row weights raised at local minima. Jump values are computed only for
// variables of violated rows and kept until needed again; the scores of a
// moved variable's neighbours are corrected in place; square and bilinear
// terms are handled exactly in the jump-value search. The objective enters
// only as the cutoff row of the model.
#pragma once

#include <array>
#include <cfloat>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "heuristics/feasibility_jump_problem.h"

namespace treesearch {
class AbstractMachineGlobalData;
}

namespace tarvex {

// What one local-search run reports.
struct LocalSearchResult {
    double objective = DBL_MAX;  // of the found point when the model judges it feasible
    double feasibility_error = DBL_MAX;  // -1 once the search ended; the point's error when there is one
    std::vector<double> x;  // only when the search ended with no violated row
    int64_t iterations = -1;
    int64_t total_effort = 0;
    std::string termination_reason = "The solve was not started.";
    int32_t initial_violated = 0;
    int32_t final_violated = 0;
    double time = 0.0;  // seconds of the machine clock
};

// A set over 0..n-1 with O(1) insert and erase by swapping slots. The order
// the swaps leave is part of the search's behaviour: sampling and ties
// depend on it.
class IndexSet {
public:
    explicit IndexSet(int64_t n = 0);
    bool contains(int64_t v) const { return position_[static_cast<size_t>(v)] < size_; }
    void insert(int64_t v);
    void erase(int64_t v);
    void clear() { size_ = 0; }
    void swap_slots(int64_t a, int64_t b);
    int64_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    int64_t operator[](int64_t i) const { return elements_[static_cast<size_t>(i)]; }

private:
    std::vector<int64_t> elements_;
    std::vector<int64_t> position_;
    int64_t size_ = 0;
};

// A map over 0..n-1 whose absent keys read as the default; setting a key to
// the default erases it. Iteration follows the key set's slot order.
template <typename T>
class IndexMap {
public:
    explicit IndexMap(int64_t n = 0, T fallback = T{}) : keys_(n), values_(static_cast<size_t>(n), fallback), default_(fallback) {}
    const T& get(int64_t k) const { return keys_.contains(k) ? values_[static_cast<size_t>(k)] : default_; }
    void set(int64_t k, const T& value) {
        if (value == default_) {
            keys_.erase(k);
        } else {
            keys_.insert(k);
            values_[static_cast<size_t>(k)] = value;
        }
    }
    void clear() { keys_.clear(); }
    int64_t size() const { return keys_.size(); }
    int64_t key(int64_t i) const { return keys_[i]; }

private:
    IndexSet keys_;
    std::vector<T> values_;
    T default_;
};

class FeasibilityJumpSolver {
public:
    struct ConstraintState {
        double weight = 1.0;
        double lhs = 0.0;
        int64_t violated_position = -1;
    };
    struct JumpMove {
        double value = 0.0;
        double score = 0.0;
    };
    // A neighbour's coefficients in one row as a moved variable sees them:
    // linear (with the other variables' products folded in), square, and the
    // product with the moved variable.
    using Triple = std::array<double, 3>;

    // Neither is owned; both must outlive the solver.
    FeasibilityJumpSolver(const FeasibilityJumpProblem& problem, const FeasibilityJumpConfig& config);

    // Runs the search from the configured start and fills the result's
    // iterations, effort, termination reason, violated counts and, when no
    // row is left violated, x. The machine gives the stop flag and the clock.
    void solve(const treesearch::AbstractMachineGlobalData& machine, double start_time, LocalSearchResult& result);

    // ---- the move operations ----
    void evaluate_jump(int64_t j);
    double compute_jump_value(int64_t j);
    void set_value(int64_t j, double value);
    void update_move_score(int64_t k, int64_t c, const Triple& triple, double old_lhs, double new_lhs,
                           double old_value, double new_value);

    // ---- the loop's steps ----
    void initialize();
    bool check_stop(int64_t step, const treesearch::AbstractMachineGlobalData& machine, LocalSearchResult& result);
    int64_t select_variable();
    void update_weights();

    // The start value of variable j (draws from the start engine under rule 2).
    double start_value(int64_t j);
    // v(c, L): 0 when satisfied, minus the distance to the right side else.
    double violation(int64_t c, double lhs) const;
    bool is_violated(int64_t c, double lhs) const;

    // ---- state, readable by tests ----
    const FeasibilityJumpProblem& problem;
    const FeasibilityJumpConfig& config;
    int32_t verbosity;
    std::vector<ConstraintState> constraint_states;
    std::vector<double> x;
    std::vector<int64_t> violated;
    std::vector<JumpMove> jump_moves;
    std::vector<bool> jump_computed;
    IndexSet good_moves;
    IndexSet pending;
    IndexMap<int64_t> violation_count;
    std::mt19937_64 selection_engine;
    std::mt19937 start_engine;
    int64_t best_violated_count = 2147483647;
    int64_t effort_at_last_check = 0;
    int64_t effort_at_last_improvement = 0;
    int64_t total_effort = 0;
    int64_t effort_since_improvement = 0;
    int32_t stop_step = -1;
    std::string termination_reason = "The solve was not started.";

private:
    void mark_violated(int64_t c, bool violated_now);
    void follow_score(int64_t k);
    [[noreturn]] void raise_nan_score(int64_t k, double old_lhs, double new_lhs, double m0, double m1) const;
    void stop(int64_t step, const char* reason, LocalSearchResult& result);

    // Scratch of the jump-value search and of the moves.
    std::vector<std::pair<double, double>> breakpoints_;
    std::vector<double> accumulator_;
    IndexSet touched_;
    IndexMap<Triple> triples_;
};

}  // namespace tarvex
