/*
 * Weighted local search for a point that satisfies the rows of the copied problem. Each variable
 * carries one proposed new value, its jump, and a score: the weighted drop in row violation if it
 * jumped. solve() fills the state through initialize(), then repeats check_stop, select_variable,
 * set_value and evaluate_jump. select_variable prefers moves with a positive score and, when it
 * finds none, lets update_weights make the violated rows heavier. set_value keeps row activities,
 * the violated list and the scores of neighbouring variables current by increments, so the order
 * of steps within a move matters.
 */
#include "heuristics/feasibility_jump_solver.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "treesearch/machine.h"

namespace tarvex {

// ---- IndexSet ----

IndexSet::IndexSet(int64_t n) : elements_(static_cast<size_t>(n)), position_(static_cast<size_t>(n)) {
    // Both arrays start as the identity and stay inverse permutations of each other. The members
    // are the first size_ slots, so every number below n keeps a slot whether or not it is in the
    // set.
    for (int64_t i = 0; i < n; ++i) elements_[static_cast<size_t>(i)] = position_[static_cast<size_t>(i)] = i;
}

// Updates both arrays together so that position_[elements_[s]] == s still holds. Swapping two
// slots below size_ reorders the set without changing its members, which select_variable relies on
// when it shuffles a sample to the front.
void IndexSet::swap_slots(int64_t a, int64_t b) {
    const int64_t va = elements_[static_cast<size_t>(a)];
    const int64_t vb = elements_[static_cast<size_t>(b)];
    elements_[static_cast<size_t>(a)] = vb;
    elements_[static_cast<size_t>(b)] = va;
    position_[static_cast<size_t>(vb)] = a;
    position_[static_cast<size_t>(va)] = b;
}

void IndexSet::insert(int64_t v) {
    if (contains(v)) return;
    // With elements {0,1,2,3} and size_ 1, inserting 3 swaps slots 3 and 1, giving {0,3,2,1};
    // raising size_ then takes 3 in.
    swap_slots(position_[static_cast<size_t>(v)], size_);
    ++size_;
}

void IndexSet::erase(int64_t v) {
    if (!contains(v)) return;
    // The last member fills the hole, so order is not kept, and a forward walk by index that
    // erases as it goes would pass over the member moved in.
    swap_slots(position_[static_cast<size_t>(v)], size_ - 1);
    --size_;
}

// ---- the engine ----

namespace {

constexpr double kTiny = 1e-10;

double zeroTiny(double v) { return std::fabs(v) < kTiny ? 0.0 : v; }

// Relative equality of the jump-value search.
bool nearlyEqual(double u, double v, double epsilon) {
    // The tolerance is at least 2^-52, even for an epsilon of zero. The test is relative only, so
    // zero equals nothing but zero: 0 and 1e-12 count as different.
    const double t = std::max(epsilon, std::ldexp(1.0, -52));
    const double d = std::fabs(u - v);
    return d <= std::fabs(u) * t || d <= std::fabs(v) * t;
}

// The part of a row's violation that depends on one variable j, as a
// quadratic q y^2 + e y + c0 of j's value y.
struct QuadraticPart {
    int32_t relation;
    double w, q, e, c0, g, h;
    bool no_real_roots;

    // With real roots g <= h, the sign of q decides where the row holds. For a "less" row with q >
    // 0 that is between the roots, so the cost is zero inside and positive outside; with q < 0 the
    // two regions change places, and "greater" rows mirror both cases. Without real roots the
    // quadratic keeps one sign, so the row either holds for all y or for none.
    double cost(double y) const {
        if (!no_real_roots) {
            const double p = w * (y - g) * (y - h);
            const bool inside = g <= y && y <= h;
            switch (relation) {
                case kFjLess:
                    if (q > 0) return inside ? 0.0 : p;
                    return inside ? -p : 0.0;
                case kFjGreater:
                    if (q > 0) return inside ? -p : 0.0;
                    return inside ? 0.0 : p;
                default: return std::fabs(p);
            }
        }
        const double value = (q * y + e) * y + c0;
        if (q > 0 && relation != kFjGreater) return value;
        if (q < 0 && relation != kFjLess) return -value;
        return 0.0;
    }
};

}  // namespace

// The per-variable containers are sized here from the problem, so all its variables must have been
// added before the solver is constructed. The configured start seed is used only by the random
// start rule.
FeasibilityJumpSolver::FeasibilityJumpSolver(const FeasibilityJumpProblem& problem_,
                                             const FeasibilityJumpConfig& config_)
    : problem(problem_),
      config(config_),
      verbosity(config_.verbosity),
      jump_moves(problem_.variables.size()),
      jump_computed(problem_.variables.size(), false),
      good_moves(static_cast<int64_t>(problem_.variables.size())),
      pending(static_cast<int64_t>(problem_.variables.size())),
      violation_count(static_cast<int64_t>(problem_.variables.size()), 0),
      selection_engine(static_cast<uint64_t>(static_cast<int64_t>(config_.selection_seed))),
      start_engine(config_.start_rule == 2 ? static_cast<uint32_t>(config_.start_seed) : std::mt19937::default_seed),
      accumulator_(problem_.variables.size(), 0.0),
      touched_(static_cast<int64_t>(problem_.variables.size())),
      triples_(static_cast<int64_t>(problem_.variables.size()), Triple{0.0, 0.0, 0.0}) {}

// Zero when the row holds and negative otherwise, so a rise is an improvement and scores can be
// written as weight * (after - before). For a "less" row with right side 5, activity 7 gives -2
// and activity 4 gives 0.
double FeasibilityJumpSolver::violation(int64_t c, double lhs) const {
    const FeasibilityJumpProblem::Constraint& row = problem.constraints[static_cast<size_t>(c)];
    switch (row.relation) {
        case kFjEqual: return -std::fabs(lhs - row.rhs);
        case kFjLess: return -std::max(lhs - row.rhs, 0.0);
        default: return -std::max(row.rhs - lhs, 0.0);
    }
}

// The tolerance decides only whether a row is listed as violated. Scores use violation() without
// it, so a row off by less than its tolerance still pulls on the scores.
bool FeasibilityJumpSolver::is_violated(int64_t c, double lhs) const {
    return violation(c, lhs) < -problem.constraints[static_cast<size_t>(c)].tolerance;
}

// Keeps good_moves equal to the set of variables whose score is positive. It has to follow every
// change of a score, because select_variable samples that set without testing the sign again.
void FeasibilityJumpSolver::follow_score(int64_t k) {
    if (jump_moves[static_cast<size_t>(k)].score > 0.0)
        good_moves.insert(k);
    else
        good_moves.erase(k);
}

// Computes the jump and its score from scratch, against the current point, activities and weights.
// Afterwards jump_computed tells set_value and update_weights to maintain the score by increments.
// It does not touch pending; taking the variable out is left to the caller.
void FeasibilityJumpSolver::evaluate_jump(int64_t j) {
    const FeasibilityJumpProblem::Variable& var = problem.variables[static_cast<size_t>(j)];
    JumpMove& move = jump_moves[static_cast<size_t>(j)];
    const double xj = x[static_cast<size_t>(j)];
    if (var.type == 2) {
        // A binary variable has only one other value, so the breakpoint search is skipped.
        move.value = 1.0 - xj;
    } else {
        move.value = compute_jump_value(j);
        total_effort += static_cast<int64_t>(var.incidences.size());
    }
    const double delta = move.value - xj;
    double score = 0.0;
    for (const FeasibilityJumpProblem::Incidence& inc : var.incidences) {
        const double l0 = constraint_states[static_cast<size_t>(inc.constraint)].lhs;
        double l1 = l0 + inc.linear * delta;
        for (const auto& [k, b] : inc.bilinear) l1 += b * delta * x[static_cast<size_t>(k)];
        // The change of a square is (x + d)^2 - x^2 = 2xd + d^2; from 3 to 5 that is 12 + 4 = 16,
        // which is 25 - 9.
        l1 += inc.square * (2.0 * xj * delta + delta * delta);
        score += constraint_states[static_cast<size_t>(inc.constraint)].weight *
                 (violation(inc.constraint, l1) - violation(inc.constraint, l0));
    }
    move.score = score;
    follow_score(j);
    jump_computed[static_cast<size_t>(j)] = true;
}

// Finds a new value for j by walking its cost as a function of the value, all other variables
// held. Linear rows give a convex piecewise linear cost, kept as the cost and slope at lb plus
// slope increases at breakpoints. Quadratic rows are evaluated directly at each breakpoint. The
// distances are measured in units of j, not of the row's activity, so this cost only picks the
// value; evaluate_jump works out the score separately.
double FeasibilityJumpSolver::compute_jump_value(int64_t j) {
    const FeasibilityJumpProblem::Variable& var = problem.variables[static_cast<size_t>(j)];
    const double x0 = x[static_cast<size_t>(j)];
    const double lb = var.lb;
    const double ub = var.ub;
    const double eps = config.integrality_epsilon;
    const bool integral = var.type == 1 || var.type == 2;
    breakpoints_.clear();
    double slope = 0.0, linear_cost = 0.0, quad_cost = 0.0;
    std::vector<QuadraticPart> quadratic_parts;

    for (const FeasibilityJumpProblem::Incidence& inc : var.incidences) {
        const FeasibilityJumpProblem::Constraint& row = problem.constraints[static_cast<size_t>(inc.constraint)];
        const double w = constraint_states[static_cast<size_t>(inc.constraint)].weight;
        const double r = row.rhs;
        const double lhs = constraint_states[static_cast<size_t>(inc.constraint)].lhs;
        double e = inc.linear;
        // With the partners fixed, a bilinear term is linear in j, so its coefficient times the
        // partner's value joins the linear coefficient.
        for (const auto& [k, b] : inc.bilinear) e += b * x[static_cast<size_t>(k)];
        const double q = inc.square;

        if (q != 0.0) {
            // Takes j's own share out of the activity. The row's boundary is then where q*y^2 +
            // e*y + c0 is zero.
            const double rest = lhs - (x0 * q + e) * x0;
            const double c0 = rest - r;
            const double d = e * e - 4.0 * q * c0;
            double g, h;
            if (d <= 0.0) {
                g = h = -e / (2.0 * q);
            } else {
                const double a = (-e - std::sqrt(d)) / (2.0 * q);
                const double b = (std::sqrt(d) - e) / (2.0 * q);
                g = std::min(a, b);
                h = std::max(a, b);
            }
            g = zeroTiny(g);
            h = zeroTiny(h);
            // The part takes the roots as they are before the rounding below; the rounded ones
            // serve only as candidate values for j.
            const QuadraticPart part{row.relation, w, q, e, c0, g, h, d < 0.0};
            quadratic_parts.push_back(part);
            quad_cost += part.cost(lb);
            if (integral) {
                // For an integer variable the roots are rounded towards the side that satisfies
                // the row. For y^2 >= 2 the roots of about -1.41 and 1.41 go outwards to -2 and 2;
                // for y^2 <= 2 they go inwards to -1 and 1. An equality takes the nearest
                // integers.
                if ((q > 0 && row.relation == kFjGreater) || (q < 0 && row.relation == kFjLess)) {
                    g = std::floor(g);
                    h = std::ceil(h);
                } else if ((q > 0 && row.relation == kFjLess) || (q < 0 && row.relation == kFjGreater)) {
                    g = std::ceil(g);
                    h = std::floor(h);
                } else {
                    g = std::round(g);
                    h = std::round(h);
                }
            }
            // Slope increase zero: the root is only a place to evaluate, since the cost of
            // quadratic parts is summed afresh at each breakpoint.
            if (lb < g && g < ub) breakpoints_.emplace_back(g, 0.0);
            if (lb < h && h < ub) breakpoints_.emplace_back(h, 0.0);
            continue;
        }
        // At the current partner values j has no influence on this row, and the divisions by e
        // below would fail.
        if (e == 0.0) continue;

        // The activity ranges that satisfy the row; an equality counts as
        // both sides and the point, so its distance weighs twice.
        std::array<std::pair<double, double>, 3> ranges;
        size_t count = 0;
        if (row.relation == kFjLess) {
            ranges[count++] = {-DBL_MAX, r};
        } else if (row.relation == kFjGreater) {
            ranges[count++] = {r, DBL_MAX};
        } else {
            ranges[count++] = {-DBL_MAX, r};
            ranges[count++] = {r, r};
            ranges[count++] = {r, DBL_MAX};
        }
        // The activity without j's share. Each range lo <= f + e*y <= hi is then solved for y,
        // giving the interval [kk, jj].
        const double f = lhs - e * x0;
        for (size_t s = 0; s < count; ++s) {
            const auto [lo, hi] = ranges[s];
            double kk, jj;
            // Both ends are finite only for the point range of an equality, where lo equals hi, so
            // a negative e needs no exchange of ends here. In the one-sided cases a negative e
            // turns a lower limit into an upper one.
            if (lo != -DBL_MAX && hi != DBL_MAX) {
                kk = (lo - f) * (1.0 / e);
                jj = (hi - f) * (1.0 / e);
            } else if (lo != -DBL_MAX) {
                const double t = (lo - f) / e;
                kk = e > 0 ? t : -DBL_MAX;
                jj = e > 0 ? DBL_MAX : t;
            } else {
                const double t = (hi - f) / e;
                kk = e > 0 ? -DBL_MAX : t;
                jj = e > 0 ? t : DBL_MAX;
            }
            if (integral) {
                // Integer limits are rounded inwards, with eps forgiving tiny errors, and an
                // infinite end is left as it is. For 3y <= 7 the upper limit 2.33 becomes 2.
                if (kk == DBL_MAX || kk == -DBL_MAX) {
                    jj = std::floor(jj + eps);
                } else if (jj != DBL_MAX && jj != -DBL_MAX) {
                    kk = std::ceil(kk - eps);
                    jj = std::floor(jj + eps);
                } else {
                    kk = std::ceil(kk - eps);
                }
            }
            // No integer lies in the range. For 2y = 3 the point range becomes [2, 1] and is
            // dropped, while the two one-sided ranges still offer 1 and 2.
            if (kk > jj) continue;
            kk = zeroTiny(kk);
            jj = zeroTiny(jj);
            // At lb the value is still short of the interval, so the cost starts at the weighted
            // distance and falls with slope -w until kk. With lb 0, weight 1 and 2y >= 6, kk is 3,
            // the cost at lb is 3 and the slope is -1.
            if (lb < kk) {
                slope -= w;
                linear_cost += (kk - lb) * w;
                if (kk < ub) breakpoints_.emplace_back(kk, w);
            }
            // Either lb is already past the interval and the cost rises from the start, or the
            // rise begins at jj. A jj at or beyond ub cannot matter and gets no breakpoint.
            if (lb >= jj) {
                slope += w;
                linear_cost += (lb - jj) * w;
            } else if (jj < ub) {
                breakpoints_.emplace_back(jj, w);
            }
        }
    }
    // Finite bounds are candidates too, so a variable can jump to a bound even if no row has a
    // breakpoint there.
    if (lb > -DBL_MAX) breakpoints_.emplace_back(lb, 0.0);
    if (ub < DBL_MAX) breakpoints_.emplace_back(ub, 0.0);
    // Nothing to aim at: returning the current value makes a move of zero length with score zero,
    // which never enters good_moves.
    if (breakpoints_.empty()) return x0;
    std::sort(breakpoints_.begin(), breakpoints_.end(),
              [](const std::pair<double, double>& a, const std::pair<double, double>& b) { return a.first < b.first; });

    double best = breakpoints_.front().first;
    double best_cost = quad_cost + linear_cost;
    double prev = lb;
    double m = slope;
    for (const auto& [o, s] : breakpoints_) {
        double total = 0.0;
        for (const QuadraticPart& p : quadratic_parts) total += p.cost(o);
        linear_cost += (o - prev) * m;
        total += linear_cost;
        // The current value is given up for whatever breakpoint comes next, and afterwards only a
        // cheaper one that differs from it is taken. With lb 0, ub 10, current value 0, weight 1
        // and 2y >= 6, the sweep visits 0 at cost 3, then 3 at cost 0, and returns 3.
        if (nearlyEqual(best, x0, eps) || (!nearlyEqual(o, x0, eps) && total < best_cost)) {
            best = o;
            best_cost = total;
        }
        m += s;
        // Without quadratic parts the cost is convex, so once the slope is no longer negative it
        // cannot fall any further. Quadratic parts can break convexity, so then all breakpoints
        // are visited.
        if (!nearlyEqual(best, x0, eps) && m >= 0 && quadratic_parts.empty()) break;
        prev = o;
    }
    if (std::isnan(best)) throw std::invalid_argument("Feasibility Jump: jump value computed is NAN.");
    return best == DBL_MAX || best == -DBL_MAX ? x0 : best;
}

// Each violated row stores its slot in the violated list, with -1 meaning not listed, so adding
// and removing take constant time. Removal moves the last row into the hole, so the list must not
// be walked while rows are being marked.
void FeasibilityJumpSolver::mark_violated(int64_t c, bool violated_now) {
    ConstraintState& state = constraint_states[static_cast<size_t>(c)];
    if (violated_now && state.violated_position < 0) {
        state.violated_position = static_cast<int64_t>(violated.size());
        violated.push_back(c);
    } else if (!violated_now && state.violated_position >= 0) {
        const int64_t last = violated.back();
        violated[static_cast<size_t>(state.violated_position)] = last;
        constraint_states[static_cast<size_t>(last)].violated_position = state.violated_position;
        violated.pop_back();
        // This must come last: when c is itself the last row of the list, the lines above have
        // just written its slot back into this same field.
        state.violated_position = -1;
    }
}

// Moves j and repairs everything that depended on its old value: row activities, the violated
// list, violation counts and the scores of other variables in j's rows. Those variables keep their
// jump values and only their scores are adjusted; a new jump value comes from evaluate_jump alone.
void FeasibilityJumpSolver::set_value(int64_t j, double value) {
    const double x0 = x[static_cast<size_t>(j)];
    x[static_cast<size_t>(j)] = value;
    const double delta = value - x0;
    int64_t effort = 0;
    for (const FeasibilityJumpProblem::Incidence& inc : problem.variables[static_cast<size_t>(j)].incidences) {
        const int64_t c = inc.constraint;
        const FeasibilityJumpProblem::Constraint& row = problem.constraints[static_cast<size_t>(c)];
        ConstraintState& state = constraint_states[static_cast<size_t>(c)];
        const double l0 = state.lhs;
        double l1 = l0 + inc.linear * delta;
        for (const auto& [k, b] : inc.bilinear) l1 += b * delta * x[static_cast<size_t>(k)];
        l1 += inc.square * (2.0 * x0 * delta + delta * delta);
        state.lhs = l1;

        // The old state is read from the list before mark_violated changes it. The counting below
        // in turn needs the list already updated, because checkCount compares with its size.
        const bool was = state.violated_position >= 0;
        const bool now = is_violated(c, l1);
        const bool became_violated = now && !was;
        const bool became_satisfied = !now && was;
        mark_violated(c, now);
        effort += static_cast<int64_t>(row.terms.size());

        // Each variable of the row counts the row once.
        const auto count = [&](int64_t k) {
            // touched_ stops a variable with several terms in the row from being counted more than
            // once.
            if (touched_.contains(k)) return;
            touched_.insert(k);
            if (became_satisfied && violation_count.get(k) > 0) violation_count.set(k, violation_count.get(k) - 1);
            if (became_violated) {
                violation_count.set(k, violation_count.get(k) + 1);
                // A variable without a jump gets one in the next select_variable that reaches the
                // pending loop. Variables that already have one must stay out, as that loop throws
                // on them.
                if (!jump_computed[static_cast<size_t>(k)]) pending.insert(k);
            }
        };
        const auto checkCount = [&](int64_t k, bool linear) {
            const int64_t occurrences = violation_count.get(k);
            const int64_t rows = static_cast<int64_t>(problem.variables[static_cast<size_t>(k)].incidences.size());
            if (occurrences > rows) {
                if (linear)
                    std::printf("Occurence = %li, number of constraint = %li for variable %li\n",
                                static_cast<long>(occurrences), static_cast<long>(rows), static_cast<long>(k));
                else
                    std::printf("Occurence %li and number of const %li\n", static_cast<long>(occurrences),
                                static_cast<long>(rows));
                throw std::runtime_error(
                    "Occurence of a variable is greater than the number of constraints of the variables");
            }
            if (occurrences > static_cast<int64_t>(violated.size()))
                throw std::runtime_error("Occurence of a variable is greater than the number of violated constraints.");
        };
        touched_.clear();

        if (!row.linear_only) {
            triples_.clear();
            // Gathers for each variable k how the activity depends on it, as a triple: the linear
            // coefficient with partners other than j at their values, the square coefficient, and
            // the coefficient shared with j. For 3k + 2kj the triple of k is (3, 0, 2).
            for (const FeasibilityJumpProblem::Term& t : row.terms) {
                count(t.var);
                if (t.second_var >= 0 && t.second_var != t.var) count(t.second_var);
                if (t.second_var == t.var) {
                    // j needs no square entry: solve() passes j's own jump value, so its remaining
                    // distance is already zero and its score cannot change here.
                    if (t.var == j) continue;
                    Triple tr = triples_.get(t.var);
                    tr[1] = t.coef;
                    triples_.set(t.var, tr);
                } else if (t.second_var < 0) {
                    Triple tr = triples_.get(t.var);
                    tr[0] += t.coef;
                    triples_.set(t.var, tr);
                } else if (t.var == j || t.second_var == j) {
                    const int64_t k = t.var == j ? t.second_var : t.var;
                    Triple tr = triples_.get(k);
                    // Assigned rather than added, like the square coefficient above, so a row must
                    // hold the pair of k and j at most once.
                    tr[2] = t.coef;
                    triples_.set(k, tr);
                } else {
                    Triple tu = triples_.get(t.var);
                    // Neither factor is j, so this product is the same before and after the move
                    // and can be folded into the linear coefficient of each.
                    tu[0] += t.coef * x[static_cast<size_t>(t.second_var)];
                    triples_.set(t.var, tu);
                    Triple tw = triples_.get(t.second_var);
                    tw[0] += t.coef * x[static_cast<size_t>(t.var)];
                    triples_.set(t.second_var, tw);
                }
            }
            touched_.clear();
            for (int64_t i = 0; i < triples_.size(); ++i) {
                const int64_t k = triples_.key(i);
                checkCount(k, false);
                // There is no score to maintain yet; evaluate_jump will build it from the current
                // state.
                if (!jump_computed[static_cast<size_t>(k)]) continue;
                update_move_score(k, c, triples_.get(k), l0, l1, x0, value);
                follow_score(k);
            }
            continue;
        }
        // A row whose state did not change leaves every count as it was, so
        // the counting and its checks (random reads of two per-variable
        // arrays, most of a move's time on long rows) are only for a change.
        const bool changed = became_violated || became_satisfied;
        const double v0 = violation(c, l0), v1 = violation(c, l1);
        for (const FeasibilityJumpProblem::Term& t : row.terms) {
            if (t.second_var >= 0) {
                std::printf("In set_value second loop, linear constraint %li has a quad term\n", static_cast<long>(c));
                throw std::runtime_error("quad struct not used");
            }
            if (changed) {
                count(t.var);
                checkCount(t.var, true);
            }
            // j is left out because its jump has just been used up; solve() evaluates it anew
            // straight after this call.
            if (t.var == j || !jump_computed[static_cast<size_t>(t.var)]) continue;
            // update_move_score with the linear triple (coef, 0, 0), the row's
            // two violations taken once per row: the same arithmetic.
            JumpMove& move = jump_moves[static_cast<size_t>(t.var)];
            const double shift = t.coef * (move.value - x[static_cast<size_t>(t.var)]);
            const double m0 = shift + l0, m1 = shift + l1;
            // Replaces the row's old share of the score with the new one. For a "less" row with
            // right side 5, weight 1, activity going from 7 to 4 and a shift of -3, the share was
            // 0 - (-2) = 2 and is now 0, so the score drops by 2.
            move.score += state.weight * ((violation(c, m1) - v1) - (violation(c, m0) - v0));
            if (std::isnan(move.score)) raise_nan_score(t.var, l0, l1, m0, m1);
            follow_score(t.var);
        }
        touched_.clear();
    }
    total_effort += effort;
}

// Corrects k's score for one row after another variable has moved, without visiting k's other
// rows. x already holds the new point, while the old and new values of the moved variable come in
// as arguments.
void FeasibilityJumpSolver::update_move_score(int64_t k, int64_t c, const Triple& triple, double old_lhs,
                                              double new_lhs, double old_value, double new_value) {
    const auto [a, q, b] = triple;
    if (problem.constraints[static_cast<size_t>(c)].linear_only && q != 0.0 && b != 0.0)
        throw std::runtime_error("In update_move_score Constraint is linear but has quad term\n");
    JumpMove& move = jump_moves[static_cast<size_t>(k)];
    const double xk = x[static_cast<size_t>(k)];
    const double delta = move.value - xk;
    const double quad = q * (2.0 * xk * delta + delta * delta);
    // The rate at which k drives the row depends on the moved variable. With a = 3 and b = 2, a
    // move from 1 to 4 changes it from 5 to 11.
    const double m0 = (a + b * old_value) * delta + old_lhs + quad;
    const double m1 = (a + b * new_value) * delta + new_lhs + quad;
    move.score += constraint_states[static_cast<size_t>(c)].weight *
                  ((violation(c, m1) - violation(c, new_lhs)) - (violation(c, m0) - violation(c, old_lhs)));
    if (std::isnan(move.score)) raise_nan_score(k, old_lhs, new_lhs, m0, m1);
}

void FeasibilityJumpSolver::raise_nan_score(int64_t k, double old_lhs, double new_lhs, double m0, double m1) const {
    std::printf("Modifying move for var %ld \n", static_cast<long>(k));
    std::printf(" old lhs %f, new lhs %f\n", old_lhs, new_lhs);
    std::printf(" old mod lhs %f, new mod lhs %f\n", m0, m1);
    std::printf(" current value %f, move value %f\n", x[static_cast<size_t>(k)], jump_moves[static_cast<size_t>(k)].value);
    throw std::invalid_argument("Feasibility Jump: In modifyMove move.score is nan");
}

// ---- the loop ----

double FeasibilityJumpSolver::start_value(int64_t j) {
    const FeasibilityJumpProblem::Variable& var = problem.variables[static_cast<size_t>(j)];
    const double lb = var.lb, ub = var.ub;
    // Given start values override the rule and are indexed by variable, so there must be one for
    // each. The upper limit is taken as at least lb because std::clamp requires ordered limits.
    if (!config.start_values.empty())
        return std::clamp(config.start_values[static_cast<size_t>(j)], lb, std::max(lb, ub));
    switch (config.start_rule) {
        case 0:
            // An infinite lower bound falls back to zero, or to ub when zero lies above it; rule 1
            // mirrors this.
            if (lb > -DBL_MAX) return lb;
            return ub >= 0 ? 0.0 : ub;
        case 1:
            if (ub < DBL_MAX) return ub;
            return lb > 0 ? lb : 0.0;
        default: {
            // Random starts are drawn from the bounds cut to [-1000, 1000], so bounds of -5 and
            // 1e6 give a draw from -5 to 1000. A range wholly outside the window uses the bound
            // nearest to it.
            if (lb >= 1000) return lb;
            if (ub <= -1000) return ub;
            const double lo = std::max(lb, -1000.0);
            const double hi = std::min(ub, 1000.0);
            if (var.type == 0)
                return lo + (hi - lo) * std::generate_canonical<double, std::numeric_limits<double>::digits>(start_engine);
            // The casts drop fractions, so the bounds of integer variables are expected to be
            // whole numbers.
            std::uniform_int_distribution<int64_t> draw(static_cast<int64_t>(lo), static_cast<int64_t>(hi));
            return static_cast<double>(draw(start_engine));
        }
    }
}

// Builds the start point, then each row's activity and the first pending variables. Only x, the
// moves and the row states are reset here; the violated list, counts and effort continue from what
// the object holds, so one object is meant for one solve.
void FeasibilityJumpSolver::initialize() {
    const size_t n = problem.variables.size();
    if (n == 0) throw std::invalid_argument("Feasibility Jump: No variable in the problem");
    jump_moves.assign(n, JumpMove{});
    x.clear();
    for (size_t j = 0; j < n; ++j) x.push_back(start_value(static_cast<int64_t>(j)));
    constraint_states.clear();
    for (size_t c = 0; c < problem.constraints.size(); ++c) {
        const FeasibilityJumpProblem::Constraint& row = problem.constraints[c];
        // A row without terms gets its right side as activity and so never counts as violated. No
        // move could repair it, and select_variable would find no variable in it.
        double activity = row.terms.empty() ? row.rhs : 0.0;
        for (const FeasibilityJumpProblem::Term& t : row.terms)
            activity += t.second_var < 0 ? t.coef * x[static_cast<size_t>(t.var)]
                                         : t.coef * x[static_cast<size_t>(t.var)] * x[static_cast<size_t>(t.second_var)];
        constraint_states.push_back({1.0, activity, -1});
        // Only variables of violated rows are queued for a jump at the start. The others wait
        // until one of their rows becomes violated, which saves evaluations that may never be
        // needed.
        if (!is_violated(static_cast<int64_t>(c), activity)) continue;
        mark_violated(static_cast<int64_t>(c), true);
        for (const FeasibilityJumpProblem::Term& t : row.terms) {
            for (const int64_t k : {t.var, t.second_var}) {
                if (k < 0 || touched_.contains(k)) continue;
                touched_.insert(k);
                pending.insert(k);
                violation_count.set(k, violation_count.get(k) + 1);
            }
        }
        touched_.clear();
    }
    total_effort += static_cast<int32_t>(problem.linear_term_count);
}

// Records why and where the search ended without a solution. It does not write result.x, which is
// filled only on the success path of check_stop.
void FeasibilityJumpSolver::stop(int64_t step, const char* reason, LocalSearchResult& result) {
    termination_reason = reason;
    result.termination_reason = reason;
    stop_step = static_cast<int32_t>(step);
    result.iterations = step;
    result.total_effort = total_effort;
    result.final_violated = static_cast<int32_t>(violated.size());
}

// Returns false both when a limit is hit and when a solution is found. The limits are tested
// first, so a point that satisfies the rows is handed over only if no limit has been passed by
// then.
bool FeasibilityJumpSolver::check_stop(int64_t step, const treesearch::AbstractMachineGlobalData& machine,
                                       LocalSearchResult& result) {
    // factor x nnz, saturated rather than overflowed.
    const int64_t factor = config.effort_factor;
    const int64_t nnz = problem.nnz();
    // A factor of 100 with 10 nonzeros allows an effort of 1000. A factor of zero or less gives a
    // limit of 0, which stops the search as soon as any effort has been counted.
    const int64_t limit = factor <= 0 ? 0 : nnz > INT64_MAX / factor ? INT64_MAX : nnz * factor;
    if (total_effort > limit) {
        if (verbosity > 0)
            std::printf("Feasibility Jump: quitting because total effort %ld > 100 * nnz at step %li \n",
                        static_cast<long>(total_effort), static_cast<long>(step));
        stop(step, "total effort too big", result);
        return false;
    }
    // The progress test runs only after another interval of effort has been spent, and it measures
    // from the last time the number of violated rows reached a new low.
    if (total_effort - effort_at_last_check > config.effort_check_interval) {
        effort_at_last_check = total_effort;
        effort_since_improvement = total_effort - effort_at_last_improvement;
        if (effort_since_improvement > config.max_effort_without_improvement) {
            if (verbosity > 0)
                std::printf("Feasibility Jump: quitting because effort %ld > %ld at step %li \n",
                            static_cast<long>(effort_since_improvement),
                            static_cast<long>(config.max_effort_without_improvement), static_cast<long>(step));
            stop(step, "callback effort limit exceeded.", result);
            return false;
        }
    }
    if (machine.is_out_of_time()) {
        if (verbosity > 0)
            std::printf("Feasibility Jump: Time limit exceeded at step %li over %i iterations \n",
                        static_cast<long>(step), config.max_iterations);
        stop(step, "time limit exceeded.", result);
        return false;
    }
    if (static_cast<int64_t>(violated.size()) < best_violated_count) {
        effort_at_last_improvement = total_effort;
        best_violated_count = static_cast<int64_t>(violated.size());
    }
    // Past this line no row is violated beyond its tolerance, so the current point is copied out
    // as the result.
    if (!violated.empty()) return true;
    effort_at_last_improvement = total_effort;
    effort_at_last_check = total_effort;
    effort_since_improvement = 0;
    stop_step = static_cast<int32_t>(step);
    result.x = x;
    result.iterations = step;
    result.total_effort = total_effort;
    result.final_violated = 0;
    return false;
}

// Returns the variable to move next; its jump has been computed in every case. Sampled good moves
// and newly evaluated pending ones compete on score, and only if none is positive does the search
// treat the point as a local minimum.
int64_t FeasibilityJumpSolver::select_variable() {
    double best = -DBL_MAX;
    int64_t chosen = -1;
    const auto consider = [&](int64_t v) {
        if (jump_moves[static_cast<size_t>(v)].score > best) {
            best = jump_moves[static_cast<size_t>(v)].score;
            chosen = v;
        }
    };
    const auto uniform = [&] { return std::generate_canonical<double, 64>(selection_engine); };
    const auto drawIndex = [&](int64_t size) {
        return std::uniform_int_distribution<int64_t>(0, size - 1)(selection_engine);
    };

    if (!good_moves.empty()) {
        // An occasional random good move, whatever its score. Pending variables simply stay queued
        // for a later step.
        if (uniform() < config.random_walk_probability) return good_moves[drawIndex(good_moves.size())];
        const int64_t size = good_moves.size();
        const int32_t k = static_cast<int32_t>(std::min(size, config.sample_size));
        // A partial shuffle that puts k distinct random members in the first slots. Both slots lie
        // inside the set, so membership is unchanged. When the set is no larger than the sample,
        // all members are considered and nothing is drawn.
        if (k < size)
            for (int64_t i = 0; i < k; ++i) good_moves.swap_slots(i, i + drawIndex(size - i));
        total_effort += k;
        for (int64_t i = 0; i < k; ++i) consider(good_moves[i]);
    }
    for (int64_t i = 0; i < pending.size(); ++i) {
        const int64_t v = pending[i];
        if (jump_computed[static_cast<size_t>(v)])
            throw std::runtime_error("Variable jump value should not be initialized ");
        // evaluate_jump changes good_moves but not pending, so the walk by index holds.
        evaluate_jump(v);
        consider(v);
    }
    pending.clear();
    if (best > 0) {
        if (chosen < 0) throw std::runtime_error(" Wrong variable_id ");
        return chosen;
    }

    // A local minimum: raise the weights, then move a variable of a violated row.
    update_weights();
    // check_stop has already ended the loop if no row is violated, so the list cannot be empty
    // here and the draw has a valid range.
    const int64_t c = violated[static_cast<size_t>(drawIndex(static_cast<int64_t>(violated.size())))];
    const FeasibilityJumpProblem::Constraint& row = problem.constraints[static_cast<size_t>(c)];
    if (uniform() < config.random_constraint_variable_probability && !row.terms.empty()) {
        const int64_t v = row.terms[static_cast<size_t>(drawIndex(static_cast<int64_t>(row.terms.size())))].var;
        if (!jump_computed[static_cast<size_t>(v)]) {
            evaluate_jump(v);
            pending.erase(v);
        }
        return v;
    }
    // Evaluates the row's variables afresh, as their stored jumps may date from older values and
    // weights, and takes the best even if its score is negative. That is how the search leaves a
    // local minimum.
    best = -DBL_MAX;
    chosen = -1;
    for (const FeasibilityJumpProblem::Term& t : row.terms) {
        evaluate_jump(t.var);
        consider(t.var);
        if (t.second_var >= 0 && t.second_var != t.var) {
            evaluate_jump(t.second_var);
            consider(t.second_var);
        }
    }
    // Reached if the row has no terms, or if no score compares greater than -DBL_MAX, as with NaN.
    if (chosen < 0) {
        std::printf("%ld\n%ld\n%g\n", static_cast<long>(c), static_cast<long>(row.terms.size()), row.rhs);
        throw std::runtime_error(
            "Feasibility Jump: variable selection : violated constraint set is not empty but random constraint "
            "chosen give a wrong variable id");
    }
    return chosen;
}

// Adds 1 to the weight of each violated row and corrects the scores to match. Since the weight
// grows by exactly one, each score changes by the plain difference in violation: a jump taking a
// "less" row with right side 5 from 7 to 4 gains 2.
void FeasibilityJumpSolver::update_weights() {
    if (verbosity >= 3) std::printf("Reached a local minimum.\n");
    bool rescale = false;
    for (const int64_t c : violated) {
        ConstraintState& state = constraint_states[static_cast<size_t>(c)];
        const FeasibilityJumpProblem::Constraint& row = problem.constraints[static_cast<size_t>(c)];
        state.weight += 1.0;
        if (state.weight > 1e10) rescale = true;
        total_effort += 2 * static_cast<int64_t>(row.terms.size());
        const double lhs = state.lhs;
        if (row.linear_only) {
            for (const FeasibilityJumpProblem::Term& t : row.terms) {
                if (t.second_var >= 0) throw std::runtime_error("Constraint is linear but has a quadratic term.");
                if (!jump_computed[static_cast<size_t>(t.var)]) continue;
                const double delta = jump_moves[static_cast<size_t>(t.var)].value - x[static_cast<size_t>(t.var)];
                jump_moves[static_cast<size_t>(t.var)].score += violation(c, lhs + delta * t.coef) - violation(c, lhs);
                follow_score(t.var);
            }
            continue;
        }
        const auto jumpDelta = [&](int64_t k) {
            return jump_moves[static_cast<size_t>(k)].value - x[static_cast<size_t>(k)];
        };
        // A variable may occur in several terms of one row. Its changes have to be summed before
        // the violation is taken, because the violation is not linear in the activity.
        const auto add = [&](int64_t k, double d) {
            touched_.insert(k);
            accumulator_[static_cast<size_t>(k)] += d;
        };
        for (const FeasibilityJumpProblem::Term& t : row.terms) {
            const int64_t u = t.var;
            if (t.second_var < 0) {
                add(u, t.coef * jumpDelta(u));
            } else if (t.second_var == u) {
                const double d = jumpDelta(u);
                add(u, t.coef * (2.0 * x[static_cast<size_t>(u)] * d + d * d));
            } else {
                const int64_t w = t.second_var;
                // Each factor's jump is judged on its own, with the other held at its current
                // value, so there is no product of the two distances.
                add(u, t.coef * x[static_cast<size_t>(w)] * jumpDelta(u));
                add(w, t.coef * x[static_cast<size_t>(u)] * jumpDelta(w));
            }
        }
        for (int64_t i = 0; i < touched_.size(); ++i) {
            const int64_t k = touched_[i];
            const double d = accumulator_[static_cast<size_t>(k)];
            // Zeroed before the skip below, so the accumulator is clean for the next row even for
            // variables without a jump.
            accumulator_[static_cast<size_t>(k)] = 0.0;
            if (!jump_computed[static_cast<size_t>(k)]) continue;
            jump_moves[static_cast<size_t>(k)].score += violation(c, lhs + d) - violation(c, lhs);
            follow_score(k);
        }
        touched_.clear();
    }
    if (!rescale) return;
    // One factor for all rows keeps their ratios, so the search is guided as before while weights
    // stay within range.
    for (ConstraintState& state : constraint_states) state.weight *= 1e-10;
    total_effort += static_cast<int64_t>(constraint_states.size());
    // Scores were built with the old weights, so they are computed anew. select_variable has
    // emptied pending before calling this; otherwise the evaluated variables would later trip its
    // check for computed jumps.
    for (int64_t i = 0; i < violation_count.size(); ++i) evaluate_jump(violation_count.key(i));
}

// Runs the search and reports through result. start_time only offsets the printed times; the time
// limit itself is the machine's.
void FeasibilityJumpSolver::solve(const treesearch::AbstractMachineGlobalData& machine, double start_time,
                                  LocalSearchResult& result) {
    if (verbosity > 0) {
        std::printf(
            "Feasibility Jump: starting solve. weightUpdateDecay = %g, relaxContinuous = %d, number of iterations = "
            "%d  \n",
            config.weightUpdateDecay, config.relaxContinuous ? 1 : 0, config.max_iterations);
        std::fflush(stdout);
        std::printf("starting jump value computation at time = %f \n", machine.get_elapsed_seconds() - start_time);
    }
    initialize();
    if (verbosity > 0)
        std::printf("starting search computation at time = %f  \n", machine.get_elapsed_seconds() - start_time);
    result.initial_violated = static_cast<int32_t>(violated.size());
    for (int64_t step = 0; step < config.max_iterations; ++step) {
        // Has to come before the selection, which needs at least one violated row.
        if (!check_stop(step, machine, result)) break;
        const int64_t j = select_variable();
        if (verbosity >= 3) {
            std::printf("Selection of Variable at step %li \n", static_cast<long>(step));
            std::printf("Number of violated constraints = %li \n", static_cast<long>(violated.size()));
            std::printf("variable selected is %li at step %li with total effort %li with good var size %li\n",
                        static_cast<long>(j), static_cast<long>(step), static_cast<long>(total_effort),
                        static_cast<long>(good_moves.size()));
            std::fflush(stdout);
        }
        // set_value uses up the stored jump, so j must be evaluated again before the next
        // selection; its old target is now its current value.
        set_value(j, jump_moves[static_cast<size_t>(j)].value);
        evaluate_jump(j);
        pending.erase(j);
        // Written after each move so that the fields are right if the loop runs out of iterations.
        // An ending in check_stop replaces the counts, but the reason is replaced only by stop().
        termination_reason = "Reached the maximum number of iteration.";
        result.termination_reason = termination_reason;
        stop_step = config.max_iterations;
        result.iterations = config.max_iterations;
        result.total_effort = total_effort;
        result.final_violated = static_cast<int32_t>(violated.size());
    }
    if (verbosity >= 2) {
        std::printf("best step for score = %i \n", stop_step);
        std::printf("bestscore = %li \n", static_cast<long>(best_violated_count));
    }
}

}  // namespace tarvex
