// What the multistart, the branch-and-bound and the heuristic tasks share for
// their sub-solves on child contexts: the owning handle of a child, the
// classifiers of a sub-solve's return code, operations on integer variables,
// copies of points, random start points, the log's number format and the
// statistics of finished sub-solves. None of them locks: each works on a
// context its caller alone uses, or on the parent between the machine's passes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "core/context.h"
#include "core/timers.h"

namespace treesearch {
class AbstractMachineGlobalData;
}

namespace tarvex {

// ---- the owning handle of a child context ----

// Frees the context with TX_free. It runs in destructors and during stack
// unwinding, where a throw would end the host's process, so it never throws:
// a context that fails TX_free's check has already had its message printed.
struct ContextDeleter {
    void operator()(TX_context* ctx) const noexcept;
};
using ContextPtr = std::unique_ptr<TX_context, ContextDeleter>;

// Frees the held context explicitly and holds `replacement` (which may be
// null) instead; raises std::runtime_error "Failed in TX_free" when TX_free
// refuses the old context. The replacement is held in any case.
void reset_context(ContextPtr& owner, TX_context* replacement = nullptr);

// ---- the return code of a sub-solve ----

// True when the sub-solve left a usable point (optimal, feasible at a limit).
bool relaxation_has_point(int code);
// True when the sub-solve ended with a verdict on its problem (optimal,
// feasible-approximate, infeasible or unbounded).
bool relaxation_is_conclusive(int code);
// Both raise std::logic_error "Unhandled return code after relaxation: '<code>'."
// for a code they do not know.

// ---- what a relaxation's sub-solve proved ----
//
// The one rule of every branch and bound: a relaxation bounds or prunes its
// sub-tree only by what its sub-solve proved. That is its optimum (code 0,
// within the solve's tolerances), or that it has no point by a certificate:
// crossed bounds, presolve's bound arithmetic (-204, -205), or the simplex's
// on a linear problem that the active set solved from its start (-200).
// Everything else proves nothing: a feasible point that could not be
// improved (-100 to -103), an interior point's or a nonlinear method's -200,
// a stall (-201, -202), a multistart without a feasible point (-203), an
// unbounded relaxation, a limit or an error. Such a relaxation gives neither
// a bound nor a prune: it is solved once more by the other family of
// algorithms (relaxation_resolve_algorithm), and when that proves nothing
// either, the node is branched and keeps the bound it had. A -200 of both
// families, one after the other on the same problem, counts as a proof.
enum class RelaxationProof { kOptimal, kInfeasible, kNone };

// The verdict of one solve of `solved` that ended with `code`; `linear` says
// whether the relaxation is a linear program.
RelaxationProof relaxation_proof(const TX_context* solved, int code, bool linear);
// The verdict of a second solve by the other family after a first one that
// ended with `first_code` and proved nothing.
RelaxationProof resolved_relaxation_proof(int first_code, const TX_context* solved, int code, bool linear);
// The `algorithm` of that second solve: the active set (3) after an
// interior point or an automatic choice, the direct interior point (1) after
// the active set or SQP.
int relaxation_resolve_algorithm(const TX_context* solved);
// True when a solve ended in a way another solve may mend: not a time limit,
// a stop, an exhausted memory or a method missing from the build, which end
// the search instead.
bool relaxation_worth_resolving(int code);
// True when the solve used up its own time limit (its LP may then report an
// iteration limit): a second solve would start past the search's limit.
bool relaxation_out_of_time(const TX_context* solved);

// The solves of one relaxation under the rule, for the callers that solve it:
// record each solve, and while resolve_due() solve it once more with
// next_algorithm(), from the method's own start point when
// next_starts_afresh().
//
// A linear program is re-solved once by the other family, as above. A
// nonlinear relaxation is re-solved first by the interior point from its own
// start point (its stalls and false infeasibility claims come from starting
// at the ancestor's point, on the bounds the branching moved; a first solve
// that started from its own point is not repeated), then by SQP and by the
// active set. An optimum of any of them proves the bound. A -200 of a
// nonlinear method is a claim, not a proof: every method claims it falsely
// on some badly scaled relaxations, alone or two of them together. A solve
// that ends without a point proves infeasibility only when the outer
// approximation at its final point has no point either.
class RelaxationSolves {
public:
    explicit RelaxationSolves(bool linear) : linear_(linear) {}

    // The verdict after a solve of `solved` that ended with `code`, with what
    // the relaxation's earlier solves proved; may evaluate the model at the
    // solve's final point.
    RelaxationProof record(TX_context* solved, int code);
    RelaxationProof proof() const { return proof_; }
    // True when nothing is proven yet, the last solve ended in a way another
    // may mend within its time limit, and the plan has a solve left.
    bool resolve_due() const;
    // The `algorithm` of the next solve; 0 before the first is recorded.
    int next_algorithm() const;
    // The next solve of a nonlinear relaxation drops the start point its
    // caller would give (a linear one keeps what its caller does).
    bool next_starts_afresh() const { return solves_ > 0 && !linear_; }
    // The `maxit` of the next solve, given the context's `current` one (0:
    // the method's own): SQP and the active set re-solve a nonlinear
    // relaxation within kSecondOpinionIterations. Where they prove anything
    // they take a few dozen; the runs of hundreds or thousands end in a claim
    // that proves nothing, at seconds each on relaxations like fac1's.
    int next_iteration_limit(int32_t current) const;
    static constexpr int32_t kSecondOpinionIterations = 100;
    int solves() const { return solves_; }

private:
    static constexpr int kPlanLength = 3;
    bool linear_;
    int solves_ = 0;
    int first_code_ = 0;
    int last_code_ = 0;
    bool out_of_time_ = false;  // the last solve used up its time limit
    int plan_[kPlanLength] = {};  // the `algorithm` of each re-solve; 0 ends the plan
    RelaxationProof proof_ = RelaxationProof::kNone;
};

// The certificate of a nonlinear relaxation that ended without a point: its
// linear rows, and the tangents at the context's point of its nonlinear rows
// bounded on one side, have no point within the variables' bounds (the
// simplex proves it, with every row bound widened by feastol). Valid when
// those rows are convex in their bounded direction, as the branch and bound
// assumes; a problem known to be non-convex is certified by its linear rows
// alone. False when an evaluation fails.
bool outer_approximation_infeasible(TX_context* solved);

// ---- integer variables (types 1 integer and 2 binary) ----

// True when a and b agree exactly on every integer variable; a NaN differs.
bool integer_values_equal(const TX_context* ctx, const double* a, const double* b);
// An integer variable whose bounds hold one integer within mip_integer_tol, or
// a continuous one with equal bounds.
bool is_variable_fixed(const TX_context* ctx, int64_t i);
// Makes every variable continuous in the type array; the saved types stay.
void relax_integrality(TX_context* ctx);
// Copies the saved types back into the type array; std::logic_error when the
// context keeps none.
void restore_variable_types(TX_context* ctx);
// Fixes each integer variable at x_i, makes x the start point and turns
// presolve on, which removes the fixed columns; the setters' codes are not
// examined.
void fix_integer_variables(TX_context* ctx, const double* x);

// ---- points and numbers ----

// A copy of the n values of x; empty for a null x.
std::vector<double> copy_primal_point(TX_context* ctx, const double* x);
// A copy of count values; empty for a null array.
std::vector<double> copy_double_array(TX_context* ctx, const double* values, int64_t count);

// ms_maxsolves when positive, else 10 n below 10 variables, else 100.
int64_t number_of_multistart_solves(const TX_context* ctx);

constexpr size_t kNumberBufferSize = 100;
// "%#.6g" for 0.1 < |x| < 1e6, else "%.5e" (also 0, NaN and infinities).
void format_number(double x, char (&buffer)[kNumberBufferSize]);

// A start point for the multistart: each variable drawn uniformly in its
// tightened bounds, narrowed around the reference point r (n values) where the
// box is wide or unbounded; fixed variables take their upper bound and draw
// nothing. The point depends only on the generator's state.
std::vector<double> random_start_point(const TX_context* ctx, const double* r, std::mt19937_64& generator);

// Seconds of steady-clock time since the machine was made.
double machine_elapsed_seconds(const treesearch::AbstractMachineGlobalData& machine);

// ---- statistics of finished sub-solves ----

struct TarvexNlpStatistics {
    int64_t solves = 0;
    int64_t iterations = 0;
    int64_t lp_solves = 0;  // linear sub-problems solved by the active-set method
    int64_t lp_iterations = 0;
    double real_time = 0.0;  // seconds
    int64_t fc_evals = 0;
    double fc_time = 0.0;
    int64_t ga_evals = 0;
    double ga_time = 0.0;
    int64_t h_evals = 0;
    double h_time = 0.0;
    int64_t hv_evals = 0;

    TarvexNlpStatistics() = default;
    // The statistics of the last solve of `solved`; std::runtime_error naming
    // the getter and its code when a getter fails.
    explicit TarvexNlpStatistics(TX_context* solved);

    TarvexNlpStatistics& operator+=(const TarvexNlpStatistics& other);
    // Writes the sums into the context's results, so that its getters and its
    // final report show the work of all sub-solves. Counts beyond the 32-bit
    // range are kept at its largest value.
    void store_in_context(TX_context* target) const;
};

// The timer slot of the time spent in sub-problem solves, which the
// mixed-integer report prints beside their count.
constexpr int kSubproblemTimeSlot = kMipTimerNodeSubproblems;

}  // namespace tarvex
