/*
 * Shapes a child problem so that its solve looks near a known point, and steers the rounded points
 * that the pump and the dichotomic rounding work with. The child is changed in place, by narrowing
 * bounds or adding variables and rows, while the root supplies the variable types and the count
 * that decide which indices take part. A refused model call throws and leaves the child partly
 * built, so the caller must discard it. For the pump, the move range is taken from the child
 * first; both kinds of move then consult it and edit the rounded point directly. Nothing is kept
 * between calls, and randomness comes from the caller's seed or generator.
 */
#include "heuristics/neighbourhoods.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>
#include <string>

#include "tarvex.h"
#include "treesearch/subsolve.h"

namespace tarvex {

namespace {

constexpr int32_t kInteger = 1;
constexpr int32_t kBinary = 2;

// The root's types, copied: adding variables to the child must not disturb
// them even when the child is the root itself.
std::vector<int32_t> rootTypes(const TX_context* root) {
    return std::vector<int32_t>(root->varTypes, root->varTypes + root->app_n);
}

bool isIntegerType(int32_t type) { return type == kInteger || type == kBinary; }

// Replaces both bounds instead of intersecting them, so the old bounds have no say in the result.
void fixBounds(TX_context* child, int64_t i, double value) {
    child->app_xLoBnds[i] = value;
    child->app_xUpBnds[i] = value;
}

// Every nonzero code raises the same exception type; the code itself is not part of the message.
void check(int code, const char* text) {
    if (code != 0) throw std::runtime_error(text);
}

// "<text>" + index + "'; tarvex_return_code: '" + code + "'.'" for the pump's
// distance rows.
void checkPump(int code, const char* text, int64_t index) {
    if (code == 0) return;
    if (code == TX_RC_NO_MEMORY) throw std::bad_alloc();
    throw std::runtime_error(std::string(text) + std::to_string(index) + "'; tarvex_return_code: '" +
                             std::to_string(code) + "'.'");
}

// Tells whether a unit step from `rounded` toward x stays in the range. A width below 0.5 holds at
// most one integer, and a value equal to x has no direction to go. With x = 2.6 and rounded = 3
// the step leads to 2, so lo must be at most 2.
bool movable(const PumpMoveRange& range, int64_t i, double x, double rounded) {
    const double lo = range.lo[static_cast<size_t>(i)], hi = range.hi[static_cast<size_t>(i)];
    if (hi - lo < 0.5 || rounded == x) return false;
    if (rounded > x) return rounded - 1 >= lo;
    return rounded + 1 <= hi;
}

// Call only after `movable` said yes: for equal values this would step up. The step may pass x, as
// from 3 to 2 when x is 2.6, which turns the rounding to the other neighbour.
void moveToward(double x, double& rounded) { rounded += rounded > x ? -1.0 : 1.0; }

}  // namespace

void fix_integral_values(TX_context* child, const TX_context* root, const double* point) {
    for (int64_t i = 0; i < root->app_n; ++i) {
        if (!isIntegerType(root->varTypes[i])) continue;
        // The two roundings meet only near an integer. For 2.995, floor(3.005) and ceil(2.985)
        // both give 3; for 2.5, floor(2.51) = 2 and ceil(2.49) = 3 differ and the variable stays
        // free.
        const double lo = std::floor(point[i] + kNeighbourhoodIntegralTol);
        if (lo != std::ceil(point[i] - kNeighbourhoodIntegralTol)) continue;
        // Intersects with the child's bounds, so a tighter bound already there survives.
        child->app_xLoBnds[i] = std::max(child->app_xLoBnds[i], lo);
        child->app_xUpBnds[i] = std::min(child->app_xUpBnds[i], lo);
    }
}

void fix_agreeing_values(TX_context* child, const TX_context* root, const double* guide) {
    for (int64_t i = 0; i < root->app_n; ++i) {
        if (!isIntegerType(root->varTypes[i])) continue;
        // The two points are held to different standards: the child's value must be within 0.01 of
        // the integer, the guide need only round to it. A value of 2.995 with a guide of 3.2 fixes
        // at 3; a value of 2.9 fixes nothing.
        const double x = child->app_x[i], r = std::round(x);
        if (std::fabs(x - r) <= kNeighbourhoodIntegralTol && r == std::round(guide[i])) fixBounds(child, i, r);
    }
}

void fix_random_half(TX_context* child, const TX_context* root, const double* x, uint64_t seed) {
    std::mt19937_64 generator(seed);
    std::uniform_int_distribution<int> coin(0, 1);
    for (int64_t i = 0; i < root->app_n; ++i) {
        // The type test precedes the draw, so continuous variables use up no random numbers.
        if (!isIntegerType(root->varTypes[i])) continue;
        if (coin(generator) == 0) fixBounds(child, i, std::round(x[i]));
    }
}

void add_local_branching_constraint(TX_context* child, const TX_context* root, std::vector<double>& reference,
                                    int64_t k, bool general_integers) {
    const std::vector<int32_t> types = rootTypes(root);
    const double tol = root->options.mip_integer_tol;
    int row = -1;
    check(TX_add_con(child, &row), "Failed to add Local Branching constraint (TX_add_con).");
    // Bounds of the row before constants are moved to its right-hand side. For binaries with
    // bounds 0 and 1, reference (0, 1, 1) and k = 2 give x0 - x1 - x2 between -1 and 0: the
    // reference itself evaluates to -2 and is cut off, one flip gives -1, two give 0.
    double lower = 1.0, upper = static_cast<double>(k);
    for (size_t i = 0; i < types.size(); ++i) {
        const bool binary = types[i] == kBinary;
        if (!binary && !(general_integers && types[i] == kInteger)) continue;
        const int var = static_cast<int>(i);
        const double lb = child->app_xLoBnds[i], ub = child->app_xUpBnds[i], w = reference[i];
        // A general integer with one value left cannot change: its scale would
        // be infinite.
        if (!binary && ub - lb < 0.5) continue;
        // Dividing by the width makes a move across the whole range count as 1, the same as
        // flipping a binary.
        const double scale = binary ? 1.0 : 1.0 / (ub - lb);
        const char* termText = "Failed to add Local Branching constraint term (TX_add_con_linear_term).";
        if (w <= lb + tol) {
            check(TX_add_con_linear_term(child, row, var, scale), termText);
            continue;
        }
        // A binary at 1 has distance 1 - x; the term takes -x, and the constant 1 is subtracted
        // from both sides of the row.
        if (w >= ub - tol) {
            check(TX_add_con_linear_term(child, row, var, -scale), termText);
            lower -= 1.0;
            upper -= 1.0;
            continue;
        }
        // Strictly inside its bounds a value can move both ways, which one linear term cannot
        // measure. With bounds [0, 10] and w = 4 the extras reach at most 6 and 4; x = 7 forces
        // d_up - d_down = 3, so the pair adds at least 0.3 to the row.
        int extra[2] = {-1, -1};  // d_up, d_down
        const double extraUpper[2] = {ub - w, w - lb};
        for (int e = 0; e < 2; ++e) {
            // `w` was copied out above, so growing the vector here cannot disturb it. Zero extras
            // satisfy the link row at x = w.
            reference.push_back(0.0);
            check(TX_add_var(child, &extra[e]), "Failed to add Local Branching extra variable (TX_add_var).");
            check(TX_set_var_lobnd(child, extra[e], 0.0),
                  "Failed to add Local Branching extra variable (TX_set_var_lobnd).");
            check(TX_set_var_upbnd(child, extra[e], extraUpper[e]),
                  "Failed to add Local Branching extra variable (TX_set_var_upbnd).");
        }
        check(TX_add_con_linear_term(child, row, extra[0], scale), termText);
        check(TX_add_con_linear_term(child, row, extra[1], scale), termText);
        int link = -1;
        check(TX_add_con(child, &link), "Failed to add Local Branching extra constraint (TX_add_con).");
        const char* linkText = "Failed to add Local Branching extra constraint term (TX_add_con_linear_term).";
        check(TX_add_con_linear_term(child, link, var, 1.0), linkText);
        check(TX_add_con_linear_term(child, link, extra[0], -1.0), linkText);
        check(TX_add_con_linear_term(child, link, extra[1], 1.0), linkText);
        // Running out of memory is told apart from other refusals here, so that it surfaces as
        // std::bad_alloc.
        if (const int code = TX_set_con_lobnd(child, link, w)) {
            if (code == TX_RC_NO_MEMORY) throw std::bad_alloc();
            throw std::runtime_error(
                "Failed to add Local Branching extra constraint lower bound (TX_set_con_lobnd, tarvex_return_code: " +
                std::to_string(code) + ").");
        }
        check(TX_set_con_upbnd(child, link, w),
              "Failed to add Local Branching extra constraint upper bound (TX_set_con_upbnd).");
    }
    // Set only after the loop, since each term at an upper bound has shifted both sides.
    check(TX_set_con_lobnd(child, row, lower), "Failed to add Local Branching constraint lower bound (TX_set_con_lobnd).");
    check(TX_set_con_upbnd(child, row, upper), "Failed to add Local Branching constraint upper bound (TX_set_con_upbnd).");
}

int32_t add_pump_distance_rows(TX_context* child, const TX_context* root, const double* rounded) {
    const std::vector<int32_t> types = rootTypes(root);
    for (size_t i = 0; i < types.size(); ++i) {
        // Only general integers get rows; binaries and continuous variables are passed over.
        if (types[i] != kInteger) continue;
        const int var = static_cast<int>(i);
        int extra[2] = {-1, -1};
        checkPump(TX_add_vars(child, 2, extra),
                  "Failed to add Feasibility Pump extra variable; function: 'TX_add_vars'; variable: '", var);
        for (int e : extra)
            checkPump(TX_set_var_lobnd(child, e, 0.0),
                      "Failed to add Feasibility Pump extra variable; function: 'TX_set_var_lobnd'; variable: '", var);
        int row = -1;
        checkPump(TX_add_con(child, &row),
                  "Failed to add Feasibility Pump extra constraint; function: 'TX_add_con'; variable: '", var);
        // Equal lower and upper bounds make the row an equation. With rounded = 5 and x = 7 it
        // demands e1 - e2 = 2, so the smallest possible sum of the extras is 2, the distance |x -
        // rounded|.
        checkPump(TX_set_con_lobnd(child, row, rounded[i]),
                  "Failed to add Feasibility Pump extra constraint lower bound; function: 'TX_set_con_lobnd'; variable: '",
                  var);
        checkPump(TX_set_con_upbnd(child, row, rounded[i]),
                  "Failed to add Feasibility Pump extra constraint upper bound; function: 'TX_set_con_upbnd'; variable: '",
                  var);
        const char* termText =
            "Failed to add Feasibility Pump extra constraint term; function: 'TX_add_con_linear_term'; variable: '";
        checkPump(TX_add_con_linear_term(child, row, var, 1.0), termText, var);
        checkPump(TX_add_con_linear_term(child, row, extra[0], -1.0), termText, var);
        checkPump(TX_add_con_linear_term(child, row, extra[1], 1.0), termText, var);
    }
    return child->app_n;
}

PumpMoveRange pump_move_range(const TX_context* child, const TX_context* root) {
    const size_t n = static_cast<size_t>(root->app_n);
    const double tol = root->options.mip_integer_tol;
    PumpMoveRange range{std::vector<double>(n), std::vector<double>(n)};
    for (size_t i = 0; i < n; ++i) {
        // The tolerance absorbs numerical noise in a bound: with 1e-6, a lower bound of 2.9999999
        // gives 3 and not 2.
        double lo = std::floor(child->app_xLoBnds[i] + tol), hi = std::ceil(child->app_xUpBnds[i] - tol);
        // These arrays may be null, so each is tested by itself; where present, the tighter bound
        // wins.
        if (child->presolveVarLo) lo = std::max(lo, std::floor(child->presolveVarLo[i] + tol));
        if (child->presolveVarUp) hi = std::min(hi, std::ceil(child->presolveVarUp[i] - tol));
        range.lo[i] = lo;
        range.hi[i] = hi;
    }
    return range;
}

int64_t pump_stall_move(const TX_context* root, const PumpMoveRange& range, const double* x,
                        std::vector<double>& rounded) {
    int64_t best = -1;
    bool bestBinary = false;
    double bestDistance = -1.0;
    for (int64_t i = 0; i < root->app_n; ++i) {
        const int32_t type = root->varTypes[i];
        if (!isIntegerType(type) || !movable(range, i, x[i], rounded[static_cast<size_t>(i)])) continue;
        const bool binary = type == kBinary;
        const double distance = std::fabs(rounded[static_cast<size_t>(i)] - x[i]);
        // Once a binary is held, general integers are out of the contest however far they lie.
        if (best >= 0 && (bestBinary && !binary)) continue;
        // A binary displaces a general integer even at a smaller distance, say 0.2 against 0.9.
        // Within one kind the comparison is strict, so a tie keeps the lower index.
        if (best < 0 || (binary && !bestBinary) || distance > bestDistance) {
            best = i;
            bestBinary = binary;
            bestDistance = distance;
        }
    }
    if (best >= 0) moveToward(x[best], rounded[static_cast<size_t>(best)]);
    return best;
}

int64_t pump_cycle_move(const TX_context* root, const PumpMoveRange& range, const double* x,
                        std::vector<double>& rounded, std::mt19937_64& generator) {
    int64_t moves = 0;
    for (int64_t i = 0; i < root->app_n; ++i) {
        double& value = rounded[static_cast<size_t>(i)];
        // Variables that cannot move draw nothing, so the range also determines which draw falls
        // to which variable.
        if (!isIntegerType(root->varTypes[i]) || !movable(range, i, x[i], value)) continue;
        const double u = static_cast<double>(generator()) * 0x1p-64;
        // The closer the value, the rarer the move: a distance of 0.1 needs u above 0.7, a
        // distance of 0.4 needs u above 0.4, and anything beyond 0.5 moves whatever the draw.
        if (std::max(u - 0.3, 0.0) + std::fabs(value - x[i]) > 0.5) {
            moveToward(x[i], value);
            ++moves;
        }
    }
    return moves;
}

// The child comes back fixed, continuous and with its algorithm setting changed, so it is of no
// use for another solve of the original problem.
bool fixed_rounding_passes_presolve(TX_context* child, const double* rounded) {
    fix_integer_variables(child, rounded);
    relax_integrality(child);
    TX_set_int_param(child, TX_PARAM_ALGORITHM, -1);
    const int code = TX_solve(child);
    // Only the infeasibility codes reject. A solve that fails for another reason counts as a pass,
    // so no rounding is discarded without proof.
    return code != -200 && code != -204 && code != -205;
}

void tighten_cutoff(TX_context* child, double v, const char* error_text) {
    const double c = child->options.mip_cutoff;
    const int32_t goal = child->objectiveGoal;
    // When minimizing with a cutoff of 10, v = 8 is taken and v = 12 is not; when maximizing it is
    // the reverse. An equal value changes nothing.
    const bool take = c >= child->options.objrange || (goal == TX_OBJGOAL_MINIMIZE && v < c) ||
                      (goal == TX_OBJGOAL_MAXIMIZE && v > c);
    if (take && TX_set_double_param(child, TX_PARAM_MIP_CUTOFF, v) != 0) throw std::runtime_error(error_text);
}

int64_t dichotomic_bisection(const std::function<Rounding(double)>& round,
                             const std::function<bool(const Rounding&)>& solve,
                             const std::function<bool(const Rounding&, const Rounding&)>& same) {
    // Counts the first sub-solve in advance, so even an immediate failure returns 1.
    int64_t solves = 1;
    double lo = 0.0, hi = 0.5;
    Rounding low = round(lo);
    if (!solve(low)) return solves;
    Rounding high = round(hi);
    ++solves;
    if (solve(high) || same(low, high)) return solves;
    // From here on `low` is a rounding that was solved with success and `high` one that failed.
    // Each pass halves the interval between their thresholds and keeps that pairing.
    for (;;) {
        const double c = (lo + hi) * 0.5;
        // The midpoint equals an end once no double lies between them, which bounds the number of
        // passes.
        if (c == lo || c == hi) break;
        Rounding v = round(c);
        if (same(v, low)) {
            // Same rounding as a known end, so its outcome is known too: the threshold moves
            // without a sub-solve, and the count stays as it was.
            lo = c;
        } else if (same(v, high)) {
            hi = c;
        } else if (++solves, solve(v)) {
            lo = c;
            low = std::move(v);
        } else {
            hi = c;
            high = std::move(v);
        }
        if (same(low, high)) break;
    }
    return solves;
}

}  // namespace tarvex
