// The problem changes of the heuristic tasks that search around a point,
// apart from their task frame: the fixings of RENS, RINS and mutation, the
// local-branching constraint, the feasibility pump's distance rows and its
// moves out of stalls and cycles, and the presolve test of a fixed rounding.
//
// Each works on a child context its caller alone uses. `root` is the
// branch-and-bound's root context: the variable types (1 integer, 2 binary)
// of its first n = root->app_n variables decide which variables count.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "core/context.h"

namespace tarvex {

// A value within this distance of an integer counts as that integer when
// RENS and RINS fix variables.
constexpr double kNeighbourhoodIntegralTol = 0.01;

// RENS: each integer variable whose `point` value lies within 0.01 of an
// integer r gets its child bounds tightened to [max(lb, r), min(ub, r)].
void fix_integral_values(TX_context* child, const TX_context* root, const double* point);

// RINS: each integer variable whose value in the child's own point (the root
// relaxation's, right after the child is built) lies within 0.01 of the
// integer r, and whose `guide` value rounds to r too, is fixed at r; the
// child's bounds are replaced.
void fix_agreeing_values(TX_context* child, const TX_context* root, const double* guide);

// Mutation: one fair draw per integer variable, in index order, from a
// generator seeded with `seed`; a 0 fixes the variable at round(x_i). The
// fixed set depends on the seed alone.
void fix_random_half(TX_context* child, const TX_context* root, const double* x, uint64_t seed);

// Local branching: adds the row that keeps the counted variables (binaries,
// and general integers when `general_integers`) between distance 1 and k of
// `reference`, scaled to [0, 1] per variable. A value at a bound (within
// mip_integer_tol of the root) enters the row directly; a value strictly
// inside gets two extra variables d_up, d_down >= 0 and the row
// x_i - d_up + d_down = w, and `reference` grows by a 0.0 per extra variable
// so that it stays a start point of the child. General integers whose bounds
// hold a single integer cannot move and are left out. A refused model call
// raises std::runtime_error with the call's text.
void add_local_branching_constraint(TX_context* child, const TX_context* root, std::vector<double>& reference,
                                    int64_t k, bool general_integers);

// Feasibility pump: for each general integer i of the distance problem, two
// extra variables e1, e2 >= 0 and the row x_i - e1 + e2 = rounded_i, so that
// the summed extras pull general integers toward the rounded point as the
// binary terms pull binaries. Returns the child's variable count afterwards,
// the end of the summed range. A refused call raises std::runtime_error.
int32_t add_pump_distance_rows(TX_context* child, const TX_context* root, const double* rounded);

// The integer range [lo_i, hi_i] a pump move may use, from the child's bounds
// and, once presolve ran on it, its presolve bounds; entries of continuous
// variables are not read.
struct PumpMoveRange {
    std::vector<double> lo;
    std::vector<double> hi;
};
PumpMoveRange pump_move_range(const TX_context* child, const TX_context* root);

// Out of a stall: moves one coordinate of `rounded` a unit toward the distance
// solution x; binaries before general integers, then the largest distance,
// then the lowest index. Returns the moved index, or -1 when none can move.
int64_t pump_stall_move(const TX_context* root, const PumpMoveRange& range, const double* x,
                        std::vector<double>& rounded);

// Out of a cycle: one draw per movable integer variable, in index order; the
// coordinate moves a unit toward x when max(u - 0.3, 0) + |rounded_i - x_i|
// exceeds 0.5 (u uniform in [0, 1)). Returns the number of moves.
int64_t pump_cycle_move(const TX_context* root, const PumpMoveRange& range, const double* x,
                        std::vector<double>& rounded, std::mt19937_64& generator);

// Dichotomic rounding: fixes the integer variables of `child` at `rounded`,
// makes every variable continuous and runs presolve alone. False when
// presolve or the bound checks prove the fixed problem infeasible (-200,
// -204, -205); any other outcome passes.
bool fixed_rounding_passes_presolve(TX_context* child, const double* rounded);

// The cutoff of the heuristics' sub-solves: the child's mip_cutoff becomes v
// (the best known objective) when no cutoff is in force (mip_cutoff not below
// objrange) or v improves on it for the child's goal; a refused setting raises
// std::runtime_error `error_text`.
void tighten_cutoff(TX_context* child, double v, const char* error_text);

// Dichotomic rounding's bisection on the rounding threshold t in [0, 0.5]:
// `round(t)` is the rounding at t, `solve(v)` the fixed sub-solve of a
// rounding (true: it found a point), `same(a, b)` whether two roundings agree
// on the integer variables. Solves the plain direction's rounding (t = 0),
// then, if that succeeds, nearest rounding (t = 0.5); while the two ends
// differ, solves only roundings that differ from both. Returns the number of
// sub-solves.
using Rounding = std::vector<double>;
int64_t dichotomic_bisection(const std::function<Rounding(double)>& round,
                             const std::function<bool(const Rounding&)>& solve,
                             const std::function<bool(const Rounding&, const Rounding&)>& same);

}  // namespace tarvex
