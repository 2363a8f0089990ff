// What the producers after an interior-point node solve read of the
// problem it iterated on: variables with types and bounds, constraints with
// bounds and linearity, and the constraint values and gradients at the
// solve's final iterate.
#pragma once

#include <cstdint>
#include <vector>

#include "core/context.h"

struct NodeModel {
    int32_t n = 0;
    int32_t m = 0;
    const double* varLo = nullptr;
    const double* varUp = nullptr;
    const int32_t* types = nullptr;  // NULL: no integer variable
    std::vector<int32_t> typeStore;
    const double* conLo = nullptr;
    const double* conUp = nullptr;
    const int32_t* conType = nullptr;  // -1 constant, 1 linear, 2 quadratic, other nonlinear; NULL: all linear
    double bndrange = 0.0;
    // Gradient rows of the constraints, by constraint (entries of each
    // constraint together): start[i] .. start[i + 1] - 1.
    std::vector<int64_t> start;
    std::vector<int32_t> var;
    std::vector<double> grad;
    std::vector<double> x;  // [n] the final iterate
    std::vector<double> c;  // [m] constraint values there
    // The interior point's row and multiplier of each constraint (-1, 0 for none).
    std::vector<int32_t> row;
    std::vector<double> multiplier;
    // Each Jacobian entry's place in the gradient rows (the evaluation order).
    std::vector<int64_t> entryPlace;

    bool linear(int32_t i) const { return !conType || conType[i] == 1 || conType[i] == -1; }
    bool quadratic(int32_t i) const { return conType && conType[i] == 2; }
    bool hasLower(int32_t i) const { return conLo[i] > -bndrange; }
    bool hasUpper(int32_t i) const { return conUp[i] < bndrange; }
    // Distance outside the constraint's bounds at the final iterate.
    double violation(int32_t i) const;
};

// The view of the context's solved problem; false when the context holds no
// interior-point state to read it from.
bool readNodeModel(TX_context* ctx, NodeModel* model);
// Rereads constraint values and gradients from the evaluation arrays of the
// problem (after an evaluation at another point).
void readEvaluatedRows(TX_context* ctx, NodeModel* model, std::vector<double>* c, std::vector<double>* grad);

// Cones or row groups the cut producers cannot read: second-order cones,
// reformulated L2-norm constraints, relaxed or penalised constraints.
bool nodeHasForeignRows(const TX_context* ctx);

// The linearisation of constraint i at (c, grad) about `at` gives the
// activity r = c + g'(x - at): adds factor g to coefs and returns
// factor (c - g'at), the constant part.
double addLinearisation(const NodeModel& model, int32_t i, const double* c, const double* grad, const double* at,
                        double factor, double* coefs);
