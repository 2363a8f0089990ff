// The final LP (LP2 in its messages): with the iterate fixed, the constraint
// and bound multipliers that meet stationarity as closely as an LP can while
// staying off the inactive rows and bounds. It runs on the second model of
// the selected LP solver and writes the row multipliers (rows, then bounds)
// and, through the working set's bound sides, which bound each bound
// multiplier belongs to.
//
// Columns: lambda_i per row (objective c_i for a positive inequality row),
// z_j per variable on the side of its nearer bound (objective its distance),
// then n positive and n negative residuals (objective 1). Rows, one per
// variable: sum_i a_ij lambda_i + s_j z_j + r+_j - r-_j = g_j.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "activeset/activeset_internal.h"
#include "activeset/activeset_steps.h"
#include "activeset/lp/clp_model_handle.h"
#include "activeset/lp/lp_subproblem.h"
#include "activeset/lp/outside_lp.h"
#include "core/memory.h"
#include "core/timers.h"

namespace {

// Sides of a bound multiplier.
enum FinalLpSide : int32_t {
    kSideNone = 0,
    kSideUpper = 1,
    kSideLower = -1,
    kSideFixed = -2,
};

size_t count(int64_t v) { return v > 0 ? static_cast<size_t>(v) : 0; }

struct FinalLpData {
    int32_t columns;
    int32_t rows;
    int64_t entries;
    TrackedArray<double> objective;
    TrackedArray<double> columnLower;
    TrackedArray<double> columnUpper;
    TrackedArray<double> rowLower;
    TrackedArray<double> rowUpper;
    TrackedArray<int64_t> starts;
    TrackedArray<int32_t> rowIndex;
    TrackedArray<double> values;
    TrackedArray<int32_t> side;

    FinalLpData(TX_context* ctx, int32_t n, int32_t R, int64_t jacEntries)
        : columns(R + 3 * n),
          rows(n),
          entries(jacEntries + 3 * int64_t{n}),
          objective(ctx, count(columns) + 1),
          columnLower(ctx, count(columns) + 1),
          columnUpper(ctx, count(columns) + 1),
          rowLower(ctx, count(n) + 1),
          rowUpper(ctx, count(n) + 1),
          starts(ctx, count(columns) + 1),
          rowIndex(ctx, count(entries) + 1),
          values(ctx, count(entries) + 1),
          side(ctx, count(n) + 1) {}
};

void build(TX_context* ctx, FinalLpData& lp, double inf) {
    const ActiveSetState& s = *ctx->activeSet;
    const ActiveSetProblem p = activeSetProblem(ctx);
    const int32_t n = s.sizes.n, R = s.sizes.rowCount, E = s.sizes.equalities;
    const int64_t jacEntries = lp.entries - 3 * int64_t{n};
    for (int32_t i = 0; i < R; ++i) {
        const bool inequality = i >= E;
        lp.objective[count(i)] = inequality && s.rowValue[i] > 0.0 ? s.rowValue[i] : 0.0;
        lp.columnLower[count(i)] = inequality ? 0.0 : -inf;
        lp.columnUpper[count(i)] = inf;
    }
    for (int32_t j = 0; j < n; ++j) {
        const double x = s.x[j], lo = p.varLo[j], up = p.varUp[j];
        const int32_t side = finalLpBoundSide(p.varKind[j], x, lo, up);
        lp.side[count(j)] = side;
        const size_t z = count(R + j);
        lp.objective[z] = side == kSideUpper ? std::max(0.0, up - x) : side == kSideLower ? std::max(0.0, x - lo) : 0.0;
        lp.columnLower[z] = side == kSideFixed ? -inf : 0.0;
        lp.columnUpper[z] = side == kSideNone ? 0.0 : inf;
        for (const size_t r : {count(R + n + j), count(R + 2 * n + j)}) {
            lp.objective[r] = 1.0;
            lp.columnLower[r] = 0.0;
            lp.columnUpper[r] = inf;
        }
        lp.rowLower[count(j)] = lp.rowUpper[count(j)] = s.gradient[j];
    }
    // The lambda columns: the row Jacobian (grouped by variable) transposed,
    // each row's entries in their stored order.
    int64_t* start = lp.starts.data();
    for (int64_t k = 0; k < jacEntries; ++k) ++start[s.rowJacRows[k]];
    for (int32_t i = 0; i < R; ++i) start[i + 1] += start[i];
    TrackedArray<int64_t> next(ctx, count(R) + 1);
    std::copy(start, start + R, next.data());
    for (int64_t k = 0; k < jacEntries; ++k) {
        const int64_t at = next[count(s.rowJacRows[k] - 1)]++;
        lp.rowIndex[count(at)] = s.rowJacCols[k] - 1;
        lp.values[count(at)] = s.rowJacValues[k];
    }
    int64_t at = jacEntries;
    for (int32_t j = 0; j < n; ++j, ++at) {
        const int32_t side = lp.side[count(j)];
        lp.rowIndex[count(at)] = j;
        lp.values[count(at)] = side == kSideLower || side == kSideFixed ? 1.0 : -1.0;
        start[R + j + 1] = at + 1;
    }
    for (int32_t j = 0; j < 2 * n; ++j, ++at) {
        lp.rowIndex[count(at)] = j % n;
        lp.values[count(at)] = j < n ? 1.0 : -1.0;
        start[R + n + j + 1] = at + 1;
    }
    cleanLpData(lp.columns, lp.rows, lp.entries, lp.objective.data(), lp.values.data(), lp.columnLower.data(),
                lp.columnUpper.data(), lp.rowLower.data(), lp.rowUpper.data());
}

// The internal solver on the final-LP handle. True with the column values in
// solution; false when the solver failed inside (the handle is then new).
bool solveInternal(TX_context* ctx, FinalLpData& lp, double* solution) {
    ActiveSetState& s = *ctx->activeSet;
    const OptionsBlock& o = ctx->options;
    constexpr int64_t kLargest = std::numeric_limits<int32_t>::max();
    if (lp.entries > kLargest) lpSolverOutOfMemory(ctx);
    TrackedArray<int32_t> starts(ctx, count(lp.columns) + 1);
    for (int32_t j = 0; j <= lp.columns; ++j) starts[count(j)] = static_cast<int32_t>(lp.starts.data()[j]);
    if (!s.lpModel2) s.lpModel2 = clpModelCreate();
    if (!s.lpModel2) lpSolverOutOfMemory(ctx);
    ClpModelHandle* h = s.lpModel2;
    clpModelSetLogLevel(h, -1);
    const int64_t iterations =
        o.simplex_maxit > 0 ? o.simplex_maxit : std::max<int64_t>(100, 2 * std::max(lp.rows, lp.columns));
    clpModelSetMaxIter(h, static_cast<int32_t>(std::min(iterations, kLargest)));
    clpModelSetPrimalTol(h, 1e-10);
    clpModelSetDualTol(h, 1e-10);
    const double used = ctx->timers ? elapsedCpuTime(ctx->timers, kCpuTimerSolve) : 0.0;
    clpModelSetMaxSeconds(h, std::max(0.01, std::min(o.maxtime_cpu, o.maxtime_real) - used));
    if (clpModelLoad(h, lp.columns, lp.rows, starts.data(), lp.rowIndex.data(), lp.values.data(),
                     lp.columnLower.data(), lp.columnUpper.data(), lp.objective.data(), lp.rowLower.data(),
                     lp.rowUpper.data()) != 0)
        lpSolverOutOfMemory(ctx);
    const int rc = o.act_lpalg == 1 ? clpModelInitialPrimal(h) : clpModelInitialDual(h);
    if (rc == kClpOutOfMemory) lpSolverOutOfMemory(ctx);
    if (rc == kClpFailure) {
        clpModelFree(s.lpModel2);
        s.lpModel2 = clpModelCreate();
        if (!s.lpModel2) lpSolverOutOfMemory(ctx);
        s.lpReloadNeeded = 1;
        std::fill(solution, solution + lp.columns, 0.0);
        if (o.outlev > 0) activeSetDebugLine(ctx, kDebugLp, "ERROR: Exception in LP2 solve.\n");
        return false;
    }
    const int32_t status = clpModelStatus(h);
    if (status != kClpOptimal && o.outlev > 0) activeSetDebugLine(ctx, kDebugLp, "Error in LP2 solve: status=%d\n", status);
    std::copy(clpModelPrimalSolution(h), clpModelPrimalSolution(h) + lp.columns, solution);
    return true;
}

}  // namespace

int32_t finalLpBoundSide(int32_t kind, double x, double lo, double up) {
    switch (kind) {
        case kVarLower: return kSideLower;
        case kVarUpper: return kSideUpper;
        case kVarFixed: return kSideFixed;
        case kVarBoth: return up - x < x - lo ? kSideUpper : kSideLower;
        default: return kSideNone;
    }
}

void storeFinalLpSolution(TX_context* ctx, const int32_t* sides, const double* solution) {
    ActiveSetState& s = *ctx->activeSet;
    const OptionsBlock& o = ctx->options;
    const int32_t n = s.sizes.n, R = s.sizes.rowCount, E = s.sizes.equalities;
    const double tol = o.opttol;
    for (int32_t i = 0; i < R; ++i) {
        double v = solution[i];
        if (i >= E && v < -tol) {
            if (o.debug == 1) printMessage(ctx, "Negative lambda constraint!, lambdaCon[%d]=%e\n", i, v);
            v = 0.0;
        }
        s.rowMultipliers[i] = v;
    }
    for (int32_t j = 0; j < n; ++j) {
        const int32_t side = sides[j];
        double v = side == kSideNone ? 0.0 : solution[R + j];
        if (side != kSideFixed && v < -tol) {
            if (o.debug == 1) printMessage(ctx, "Negative lambda bound!, lambdaBound[%d]=%e\n", j, v);
            v = 0.0;
        }
        s.rowMultipliers[R + j] = v;
        // The translation to the host's multipliers reads the side from here.
        s.ws.boundSide[j] = side;
    }
}

namespace activeset_body {

int solveFinalLp(TX_context* ctx) {
    ActiveSetState& s = *ctx->activeSet;
    const OptionsBlock& o = ctx->options;
    const int32_t n = s.sizes.n, R = s.sizes.rowCount;
    const int64_t jacEntries = s.rowJacColumnStart[n] - 1;
    const int32_t solver = o.act_lpsolver;
    FinalLpData lp(ctx, n, R, jacEntries);
    build(ctx, lp, solver == 1 ? kLpSolverInfinity : kOutsideLpInfinity);

    TrackedArray<double> solution(ctx, count(lp.columns) + 1);
    if (solver == 2 || solver == 3) {
        const FinalLpProblem outside{lp.columns,           lp.rows,           lp.objective.data(),
                                     lp.starts.data(),      lp.rowIndex.data(), lp.values.data(),
                                     lp.columnLower.data(), lp.columnUpper.data(), lp.rowLower.data()};
        // Failures are reported there; whatever the library left is stored.
        TrackedArray<double> scratch(ctx, count(n) + 1);
        if (solver == 2)
            solveFinalLpCplex(ctx, outside, scratch.data(), solution.data());
        else
            solveFinalLpXpress(ctx, outside, solution.data());
    } else if (!solveInternal(ctx, lp, solution.data())) {
        return 0;
    }
    storeFinalLpSolution(ctx, lp.side.data(), solution.data());
    return 0;
}

}  // namespace activeset_body
