// What the convexity detection and the start strategy of ncvx_qcqp_init read
// of the host's model: its bounds and its data parts (linear and quadratic
// terms) as the last assembly ordered them.
#pragma once

#include <cmath>
#include <cstdint>

#include "api/linear_structure.h"
#include "core/context.h"

struct QuadModelView {
    int32_t n = 0;
    int32_t m = 0;
    const double* varLo = nullptr;
    const double* varUp = nullptr;
    const double* conLo = nullptr;
    const double* conUp = nullptr;
    const int32_t* conType = nullptr;  // 2 marks a quadratic constraint
    int32_t objectiveType = -1;        // -1 constant, 0 general, 1 linear, 2 quadratic
    bool maximise = false;
    double bndrange = 0.0;

    // Quadratic term t is S_t x_i x_j with i = termRow[t] <= j = termCol[t]; a
    // square carries twice its host coefficient, a product its own. The
    // objective's terms are [objBegin, objEnd), constraint c's [conStarts[c],
    // conStarts[c + 1]).
    int64_t termCount = 0;
    const int32_t* termRow = nullptr;
    const int32_t* termCol = nullptr;
    const double* termCoef = nullptr;
    int64_t objBegin = 0;
    int64_t objEnd = 0;
    const int64_t* conStarts = nullptr;  // NULL: no constraint holds a term

    // Linear terms: the objective's, and the constraints' (items = constraint).
    int64_t objLinearCount = 0;
    const double* objLinearCoefs = nullptr;
    const int32_t* objLinearVars = nullptr;
    LinearTermView conLinear{};

    // A bound is finite strictly inside (-bndrange, bndrange).
    bool finite(double v) const { return std::fabs(v) < bndrange; }
    bool hasLo(int32_t j) const { return finite(varLo[j]); }
    bool hasUp(int32_t j) const { return finite(varUp[j]); }
    bool conHasLo(int32_t c) const { return finite(conLo[c]); }
    bool conHasUp(int32_t c) const { return finite(conUp[c]); }
    int64_t conBegin(int32_t c) const { return conStarts ? conStarts[c] : 0; }
    int64_t conEnd(int32_t c) const { return conStarts ? conStarts[c + 1] : 0; }
    int64_t objTerms() const { return objEnd - objBegin; }
    int64_t conTerms(int32_t c) const { return conEnd(c) - conBegin(c); }
    // Terms on a variable outside the model are skipped.
    bool validTerm(int64_t t) const { return termRow[t] >= 0 && termCol[t] >= 0 && termRow[t] < n && termCol[t] < n; }
    bool square(int64_t t) const { return termRow[t] == termCol[t]; }
};

// The view of ctx's model; false when the context has no model instance.
bool quadModelView(const TX_context* ctx, QuadModelView* view);
