/*
 * Builds the child nodes of a branch and bound split and applies a chosen child to a solver
 * context by tightening variable bounds. The two builders leave the context alone: one splits a
 * variable's range around its relaxation value, the other splits the members of an equality GUB
 * into two halves. Nothing reaches the solver until apply runs, which goes through the bound
 * setters and throws when one reports failure. Single-variable decisions are checked against the
 * bounds in force first, while GUB decisions write theirs unchecked.
 */
#include "bnb/branching_decision.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>

#include "bnb/number_text.h"
#include "mip/gub_list.h"

namespace tarvex {

namespace {

// An infinite or NaN value gives a NaN difference and so counts as not integral, which makes apply
// reject infinite bounds.
bool integral(double value, double tol) { return std::fabs(value - std::round(value)) <= tol; }

// Presolve's working bounds where the context keeps them.
struct Bounds {
    const double* lower;
    const double* upper;
    const double* tight_lower;  // null without working bounds
    const double* tight_upper;
};

// Both working arrays must exist, otherwise both tight pointers are null. Callers rely on this
// pairing when they test one pointer and read the other.
Bounds boundsOf(const TX_context* ctx) {
    const bool tight = ctx->workVarLo && ctx->workVarUp;
    return {ctx->app_xLoBnds, ctx->app_xUpBnds, tight ? ctx->workVarLo : nullptr, tight ? ctx->workVarUp : nullptr};
}

}  // namespace

AbstractBranchingDecision::~AbstractBranchingDecision() = default;

BranchingDecisionVariable::BranchingDecisionVariable(int64_t index, double parent_value, double lower, double upper,
                                                     double rank)
    : AbstractBranchingDecision(rank),
      variable_index(index),
      value(parent_value),
      new_lower_bound(lower),
      new_upper_bound(upper) {}

// All checks come before the first setter, so a decision refused with out_of_range or logic_error
// leaves the bounds as they were. A runtime_error from the second setter comes after the lower
// bound has been written.
void BranchingDecisionVariable::apply(TX_context* ctx) const {
    const int64_t n = ctx->app_n;
    const int64_t i = variable_index;
    if (i < 0 || i >= n)
        throw std::out_of_range("Branching decision on variable '" + std::to_string(i) +
                                "' outside the variables [0, " + std::to_string(n) + ").");
    const std::string var = "' of variable '" + std::to_string(i);
    const double tol = ctx->options.mip_integer_tol;
    if (!integral(new_lower_bound, tol))
        throw std::logic_error("New lower bound '" + fixed_text(new_lower_bound) + var + "' is not an integer.");
    if (!integral(new_upper_bound, tol))
        throw std::logic_error("New upper bound '" + fixed_text(new_upper_bound) + var + "' is not an integer.");

    const Bounds b = boundsOf(ctx);
    const double lo = b.lower[i];
    const double up = b.upper[i];
    const auto below = [&](double current, const char* name) {
        if (new_lower_bound < current)
            throw std::logic_error("New lower bound '" + fixed_text(new_lower_bound) + var +
                                   "' is strictly lesser than current " + name + " " + fixed_text(current) + ".");
    };
    const auto above = [&](double current, const char* name) {
        if (new_upper_bound > current)
            throw std::logic_error("New upper bound '" + fixed_text(new_upper_bound) + var +
                                   "' is strictly greater than current " + name + " " + fixed_text(current) + ".");
    };
    // A child may only shrink the box, so each new bound is compared with the context's bound and,
    // where present, with the working one. Equality passes here.
    below(lo, "xLoBnd");
    if (b.tight_lower) below(b.tight_lower[i], "xLoTight");
    above(up, "xUpBnd");
    if (b.tight_upper) above(b.tight_upper[i], "xUpTight");

    // After the checks above, "keeps" can only mean equal to both the context's bound and the
    // working bound. With lower bound 0, working bound 2 and new bound 2, the lower side still
    // counts as changed, because 2 exceeds 0.
    const bool keepsLower = new_lower_bound <= lo && (!b.tight_lower || new_lower_bound <= b.tight_lower[i]);
    const bool keepsUpper = new_upper_bound >= up && (!b.tight_upper || new_upper_bound >= b.tight_upper[i]);
    if (keepsLower && keepsUpper) {
        std::string text = "Useless branching decision on variable '" + std::to_string(i) + "'. Bnds '[" +
                           fixed_text(lo) + ", " + fixed_text(up);
        if (b.tight_lower)
            text += "]'. Tight '[" + fixed_text(b.tight_lower[i]) + ", " + fixed_text(b.tight_upper[i]);
        text += "]'. New bounds '[" + fixed_text(new_lower_bound) + ", " + fixed_text(new_upper_bound) + "]'.";
        throw std::logic_error(text);
    }

    const int index = static_cast<int>(i);
    if (TX_set_var_lobnd(ctx, index, new_lower_bound) != 0)
        throw std::runtime_error("Failed to apply variable branching decision (TX_set_var_lobnd)");
    if (TX_set_var_upbnd(ctx, index, new_upper_bound) != 0)
        throw std::runtime_error("Failed to apply variable branching decision (TX_set_var_upbnd)");
}

std::string BranchingDecisionVariable::to_string() const {
    std::ostringstream text;
    text << "(" << variable_index << "," << new_lower_bound << "," << new_upper_bound << ")";
    return text.str();
}

// Decisions are applied in list order, and a throw partway leaves the earlier ones in place.
void BranchingDecisionVariables::apply(TX_context* ctx) const {
    for (const BranchingDecisionVariable& d : decisions) d.apply(ctx);
}

std::string BranchingDecisionVariables::to_string() const {
    std::string text = "(";
    for (const BranchingDecisionVariable& d : decisions) text += d.to_string();
    return text + ")";
}

// Only upper bounds are set to zero; lower bounds stay untouched, so a member becomes fixed at
// zero only if its lower bound is already 0.
void BranchingDecisionGub::apply(TX_context* ctx) const {
    for (int64_t member : members)
        if (TX_set_var_upbnd(ctx, static_cast<int>(member), 0.0) != 0)
            throw std::runtime_error("Failed to apply GUB branching decision (TX_set_var_upbnd)");
}

std::string BranchingDecisionGub::to_string() const { return "()"; }

// Rank 0 goes to the child nearest the value, or to the upper one when the value lies inside the
// range. On [0, 5], 2.3 gives [3, 5] with rank 0 and [0, 2] with rank 1; 5.4 gives [0, 4] with
// rank 1, then [5, 5] with rank 0.
void make_variable_children(BranchingDecisionList& list, int64_t variable_index, double lower, double upper,
                            double value) {
    const auto child = [&](double lo, double up, double rank) {
        list.push_back(std::make_unique<BranchingDecisionVariable>(variable_index, value, lo, up, rank));
    };
    if (lower > value) {
        child(lower, lower, 0.0);
        child(lower + 1, upper, 1.0);
    } else if (value > upper) {
        child(lower, upper - 1, 1.0);
        child(upper, upper, 0.0);
    } else {
        child(std::ceil(value), upper, 0.0);
        child(lower, std::floor(value), 1.0);
    }
}

// Returns two children, or an empty list when there are no GUBs or none qualifies, so the caller
// must handle the empty case.
BranchingDecisionList gub_branching(const TX_context* ctx, const GubList* gubs) {
    BranchingDecisionList children;
    if (!gubs) return children;
    const Bounds b = boundsOf(ctx);
    const double* lower = b.tight_lower ? b.tight_lower : b.lower;
    const double* upper = b.tight_upper ? b.tight_upper : b.upper;
    const double* x = ctx->app_x;
    const double tol = ctx->options.mip_integer_tol;
    const bool priorities = ctx->branchPriorityCount >= 1 && ctx->branchPriorities;
    // For integer bounds, a width under 0.5 means the two are equal, with room for rounding error.
    const auto fixedMember = [&](int32_t v) { return upper[v] - lower[v] < 0.5; };
    const auto fractional = [&](int32_t v) { return std::fabs(x[v] - std::round(x[v])) > tol; };

    // The best qualifying equality GUB: largest priority, then most unfixed,
    // then most fractional members; the earliest wins a full tie.
    struct Score {
        int64_t priority = 0;
        int64_t unfixed = 0;
        int64_t fractional = 0;
        // The defaulted comparison is lexicographic in declaration order, so reordering these
        // fields would change which GUB wins.
        auto operator<=>(const Score&) const = default;
    };
    int32_t best = -1;
    Score bestScore;
    int32_t pos = -1;
    for (int32_t g = GUBnextInOrder(gubs, &pos); g != -1; g = GUBnextInOrder(gubs, &pos)) {
        if (!GUBisEquality(gubs, g)) continue;
        Score score;
        int32_t cursor = -1;
        for (int32_t v = GUBnextMember(gubs, g, &cursor); v != -1; v = GUBnextMember(gubs, g, &cursor)) {
            if (fixedMember(v)) continue;
            ++score.unfixed;
            if (!fractional(v)) continue;
            ++score.fractional;
            // Only unfixed fractional members contribute, and the score starts at 0, so negative
            // priorities have no effect.
            if (priorities) score.priority = std::max<int64_t>(score.priority, ctx->branchPriorities[v]);
        }
        if (score.fractional < 2 || score.unfixed < 4) continue;
        // The strict comparison is what lets the earliest GUB keep a tie.
        if (best == -1 || score > bestScore) {
            best = g;
            bestScore = score;
        }
    }
    if (best == -1) return children;

    // The first two fractional members open the two halves; every other
    // member goes to the smaller half, the first on a tie.
    auto first = std::make_unique<BranchingDecisionGub>();
    auto second = std::make_unique<BranchingDecisionGub>();
    std::vector<int64_t>& a = first->members;
    std::vector<int64_t>& other = second->members;
    int fractionalSeen = 0;
    int32_t cursor = -1;
    // For five unfixed members valued 0.4, 0, 0.6, 0, 0, the halves become {1st, 4th, 5th} and
    // {2nd, 3rd}. Each child thus zeroes a fractional member, and a point with a single nonzero
    // among these members survives in the child that zeroes the other half.
    for (int32_t v = GUBnextMember(gubs, best, &cursor); v != -1; v = GUBnextMember(gubs, best, &cursor)) {
        if (fixedMember(v)) continue;
        if (fractional(v) && fractionalSeen < 2) {
            (fractionalSeen++ == 0 ? a : other).push_back(v);
            continue;
        }
        (a.size() <= other.size() ? a : other).push_back(v);
    }
    children.push_back(std::move(first));
    children.push_back(std::move(second));
    return children;
}

}  // namespace tarvex
