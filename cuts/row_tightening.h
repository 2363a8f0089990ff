// Root tightening of the linear rows of a mixed-integer problem: bounds
// implied by the rows' activities (rounded for integer variables), then
// coefficient tightening of binaries. A row sum a_j x_j <= b whose largest
// activity without a binary's term stays below b when that binary is at its
// inactive value holds with a smaller coefficient and side: the integer points
// of the row are the same, its relaxation is smaller. Each result is an
// inequality that every integer-feasible point within the given bounds
// satisfies; the rows themselves are not changed, so nothing needs mapping
// back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarvex {

// A compressed row view of lower <= A x <= upper over columns with bounds and
// integrality. Magnitudes at or beyond `infinity` are absent bounds.
struct RowsView {
    int32_t rows = 0;
    int32_t columns = 0;
    const int64_t* starts = nullptr;  // rows + 1
    const int32_t* indices = nullptr;
    const double* values = nullptr;
    const double* row_lower = nullptr;
    const double* row_upper = nullptr;
    const double* col_lower = nullptr;
    const double* col_upper = nullptr;
    const bool* integer = nullptr;  // columns
    double infinity = 1e20;
};

// lower <= sum values[k] x[indices[k]] <= upper; one side is absent
// (-/+ infinity of the view).
struct TightenedRow {
    double lower;
    double upper;
    std::vector<int32_t> indices;
    std::vector<double> values;
};

struct RowTightening {
    // Bounds after propagation (the given ones where nothing was implied).
    std::vector<double> col_lower;
    std::vector<double> col_upper;
    // Integer columns whose bounds propagation moved, in column order.
    std::vector<int32_t> tightened_columns;
    // Rows whose binary coefficients tightened, one per side, in row order.
    std::vector<TightenedRow> rows;
    // Propagation found the bounds crossed: nothing else is reported (the
    // relaxation proves it, or not, by itself).
    bool crossed = false;
};

// x_column <= at_zero + (at_one - at_zero) x_binary (upper), or >= (lower):
// the bound probing found for x_column with the binary at 0 and at 1.
struct Implication {
    int32_t column;
    int32_t binary;
    bool upper;
    double at_zero;
    double at_one;
};

struct ProbingLimits {
    // Row entries the propagations may read, all probes together.
    int64_t work = 0;
    int32_t probes = 0;
    // Implications kept (those the point violates most come first).
    size_t implications = 0;
};

struct ProbingResult {
    // Bounds after probing: a binary one of whose values propagates to
    // crossed bounds is fixed at the other; a bound both values imply holds.
    std::vector<double> col_lower;
    std::vector<double> col_upper;
    // Columns whose bounds moved, in column order.
    std::vector<int32_t> tightened_columns;
    // Implications the point x violates, most violated first.
    std::vector<Implication> implications;
    // Both values of some binary propagate to crossed bounds. Nothing else
    // is reported: the caller's relaxation decides.
    bool crossed = false;
    int32_t probes = 0;
};

// Probes the binaries of the view (the ones x leaves furthest from
// integral first, then by column) at 0 and at 1 by propagating the rows from
// the view's bounds, within the limits. Deterministic: the same view, point
// and limits give the same result.
ProbingResult probe_binaries(const RowsView& view, const double* x, const ProbingLimits& limits);

// At most `passes` rounds of propagation over all rows, then the coefficient
// tightening of every row side with a finite largest activity.
RowTightening tighten_rows(const RowsView& view, int32_t passes = 8);

}  // namespace tarvex
