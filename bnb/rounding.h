// Node rounding: rules that turn a relaxation point into a point whose
// integer and binary variables are integral, each named by a four-letter code
// that becomes the source of the solution it gives. The dispatcher
// (apply_node_rounding, node_task.h) evaluates or re-solves the rounded point;
// the nearest and the threshold roundings also serve the heuristic tasks.
#pragma once

#include <optional>
#include <vector>

#include "core/context.h"

namespace tarvex {

// f, c, the objective gradient and the Jacobian values (in the context's
// entry order) at x; false when an evaluation fails.
struct FirstOrderValues {
    double objective = 0.0;
    std::vector<double> c;
    std::vector<double> gradient;
    std::vector<double> jacobian;
};
bool evaluate_first_order(TX_context* ctx, const double* x, FirstOrderValues& values);

// The number of a rounding code ("TRV0" 0 ... "LFCR" 14); -1 for any other text.
int rounding_code_number(const char* code);
// The code of a number; the empty text for any other number.
const char* rounding_code_name(int number);

// Rule `number` applied to x (n values of ctx). `root` is the root node's
// relaxation point for the rules that follow the line from it (null: taken
// as x). No point for the codes without a rule.
std::optional<std::vector<double>> round_point(TX_context* ctx, int number, const double* x, const double* root);

// Integer and binary variables to the nearest integer of their integer box,
// continuous ones unchanged.
std::vector<double> round_point_nearest(TX_context* ctx, const double* x);
// The threshold roundings: after the snap, a value within d of an integer
// goes to it, the others up (down).
std::vector<double> round_point_up(TX_context* ctx, const double* x, double d);
std::vector<double> round_point_down(TX_context* ctx, const double* x, double d);

}  // namespace tarvex
