// The internal LP back end (act_lpsolver 1): cleans the LP layer's arrays,
// loads or patches the model of the iterations by start mode, sets its limits
// and tolerances, warm-starts, solves, and copies the outcome back in the LP
// layer's terms. Nothing here runs inside the simplex code: every failure is
// judged after the handle has returned, and only then may the call be
// abandoned through the recovery point.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "activeset/activeset_internal.h"
#include "activeset/activeset_steps.h"
#include "activeset/lp/clp_model_handle.h"
#include "activeset/lp/lp_subproblem.h"
#include "core/guard.h"
#include "core/memory.h"
#include "core/print.h"
#include "core/services.h"
#include "core/timers.h"

namespace {

constexpr double kTinyEntry = 5e-16;
constexpr int64_t kMaxSolverCount = std::numeric_limits<int32_t>::max();

// A count or start the solver takes as a 32-bit int.
int32_t solverCount(TX_context* ctx, int64_t v) {
    if (v < 0 || v > kMaxSolverCount) lpSolverOutOfMemory(ctx);
    return static_cast<int32_t>(v);
}

// The LP's column starts in the solver's 32-bit form.
void narrowStarts(TX_context* ctx, const int64_t* starts, int32_t columns, int32_t* out) {
    for (int32_t j = 0; j <= columns; ++j) out[j] = solverCount(ctx, starts[j]);
}

void clean(double* a, int64_t count) {
    for (int64_t k = 0; k < count; ++k)
        if (std::fabs(a[k]) < kTinyEntry) a[k] = 0.0;
}

void raiseUpper(const double* lower, double* upper, int64_t count) {
    for (int64_t k = 0; k < count; ++k) upper[k] = std::max(lower[k], upper[k]);
}

void setLimitsAndTolerances(TX_context* ctx, ClpModelHandle* h) {
    const OptionsBlock& o = ctx->options;
    const ActiveSetState& s = *ctx->activeSet;
    clpModelSetLogLevel(h, -1);
    const int64_t iterations =
        o.simplex_maxit > 0 ? o.simplex_maxit : std::max<int64_t>(1000, 10 * int64_t{s.lpColumnCount});
    clpModelSetMaxIter(h, static_cast<int32_t>(std::min(iterations, kMaxSolverCount)));
    // Each limit on its own clock: Clp's processor seconds are the process's,
    // which run behind the wall clock on a loaded machine and ahead of it
    // while other threads work (a node LP of a search on 8 threads stopped
    // at an eighth of its time, reporting an iteration limit).
    const double used = ctx->timers ? elapsedCpuTime(ctx->timers, kCpuTimerSolve) : 0.0;
    clpModelSetMaxSeconds(h, std::max(0.01, o.maxtime_cpu - used));
    const double wall = ctx->timers ? elapsedTime(ctx->timers, kTimerSolve) : 0.0;
    clpModelSetMaxWallSeconds(h, std::max(0.01, o.maxtime_real - wall));
    clpModelSetPrimalTol(h, ctx->mipNodeSubsolve ? std::min(o.act_lpfeastol, 1e-10) : o.act_lpfeastol);
    clpModelSetDualTol(h, s.linearProgram && !ctx->mipNodeSubsolve ? 1e-7 : 1e-8);
}

// Start mode 0 of a crossover or a warm-started linear problem: the model
// starts from lpBasisStatus instead of a slack basis.
void warmStartFromBasis(TX_context* ctx, ClpModelHandle* h) {
    ActiveSetState& s = *ctx->activeSet;
    const int32_t columns = s.lpColumnCount;
    const int32_t* basis = s.lpBasisStatus;
    TrackedArray<double> values(ctx, static_cast<size_t>(columns));
    for (int32_t j = 0; j < columns; ++j) {
        values[j] = s.linearProgram && j < s.sizes.n ? s.x[j] : 0.0;
        if (basis[j] == kLpAtLower) values[j] = s.lpColumnLower[j];
        if (basis[j] == kLpAtUpper) values[j] = s.lpColumnUpper[j];
        clpModelSetColStatus(h, j, clpCodeOfLpBasis(basis[j]));
    }
    clpModelSetColSolution(h, values.data());
    for (int32_t i = 0; i < s.lpRowCount; ++i) clpModelSetRowStatus(h, i, clpCodeOfLpBasis(basis[columns + i]));
}

bool warmStartWanted(TX_context* ctx) {
    const ActiveSetState& s = *ctx->activeSet;
    if (ctx->crossoverMode) return true;
    // A re-solve after bound changes goes on from the model it kept.
    return s.linearProgram && ctx->options.strat_warm_start == 1 && ctx->restartMode != 2 &&
           initialWorkingSet(ctx) >= s.lpColumnCount;
}

// A re-solve of a model copied from the parent, after rows (cuts) were added
// to the child: the LP's rows beyond the model's are appended, taken from the
// LP's own entries. 0, or the handle's failure code.
int appendExtraRows(TX_context* ctx, ClpModelHandle* h) {
    const ActiveSetState& s = *ctx->activeSet;
    const int32_t first = clpModelNumRows(h);
    const int32_t extra = s.lpRowCount - first;
    const int64_t elements = s.lpColumnStarts[s.lpColumnCount];
    TrackedArray<int32_t> starts(ctx, static_cast<size_t>(extra) + 1);
    int64_t below = 0;
    for (int64_t k = 0; k < elements; ++k) {
        const int32_t row = s.lpRowIndex[k];
        if (row < first)
            ++below;
        else
            ++starts[row - first + 1];
    }
    // The model's rows must be the LP's first rows, entry for entry.
    if (below != clpModelNumElements(h) && ctx->options.debug == 1)
        printMessage(ctx, "ERROR: Bad row value in LP subproblem!\n");
    for (int32_t r = 0; r < extra; ++r) starts[r + 1] = solverCount(ctx, int64_t{starts[r]} + starts[r + 1]);
    const size_t count = static_cast<size_t>(starts[extra]);
    TrackedArray<int32_t> columns(ctx, count);
    TrackedArray<double> values(ctx, count);
    TrackedArray<int32_t> fill(ctx, static_cast<size_t>(extra));
    for (int32_t j = 0; j < s.lpColumnCount; ++j)
        for (int64_t k = s.lpColumnStarts[j]; k < s.lpColumnStarts[j + 1]; ++k) {
            const int32_t r = s.lpRowIndex[k] - first;
            if (r < 0) continue;
            const int32_t at = starts[r] + fill[r]++;
            columns[at] = j;
            values[at] = s.lpValues[k];
        }
    return clpModelAddRows(h, extra, s.lpRowLower + first, s.lpRowUpper + first, starts.data(), columns.data(),
                           values.data());
}

int solveFromScratch(TX_context* ctx, ClpModelHandle* h) {
    return ctx->options.act_lpalg == 1 ? clpModelInitialPrimal(h) : clpModelInitialDual(h);
}

int solvePlain(TX_context* ctx, ClpModelHandle* h) {
    return ctx->options.act_lpalg == 1 ? clpModelPrimal(h, 0) : clpModelDual(h, 0);
}

// Loads or patches the model by start mode; returns the handle's code.
int loadOrPatch(TX_context* ctx, ClpModelHandle* h, int32_t mode) {
    ActiveSetState& s = *ctx->activeSet;
    const int32_t columns = s.lpColumnCount;
    const int32_t rows = s.lpRowCount;
    if (mode == kLpObjectiveOnly || mode == kLpObjectiveAndColumnBounds) {
        clpModelSetObjective(h, s.lpObjective);
        if (mode == kLpObjectiveOnly) return 0;
        clpModelSetColLower(h, s.lpColumnLower);
        clpModelSetColUpper(h, s.lpColumnUpper);
        return 0;
    }
    TrackedArray<int32_t> starts(ctx, static_cast<size_t>(columns) + 1);
    narrowStarts(ctx, s.lpColumnStarts, columns, starts.data());
    if (mode == kLpLoadAll)
        return clpModelLoad(h, columns, rows, starts.data(), s.lpRowIndex, s.lpValues, s.lpColumnLower,
                            s.lpColumnUpper, s.lpObjective, s.lpRowLower, s.lpRowUpper);
    if (clpModelNumRows(h) < rows)
        if (int rc = appendExtraRows(ctx, h)) return rc;
    clpModelSetObjective(h, s.lpObjective);
    clpModelSetRowLower(h, s.lpRowLower);
    clpModelSetRowUpper(h, s.lpRowUpper);
    clpModelSetColLower(h, s.lpColumnLower);
    clpModelSetColUpper(h, s.lpColumnUpper);
    return clpModelReplaceMatrix(h, columns, rows, starts.data(), s.lpRowIndex, s.lpValues);
}

// A patch needs a model of the LP's shape (mode 3 may first grow its rows);
// anything else is loaded whole.
int32_t effectiveStartMode(const ActiveSetState& s, const ClpModelHandle* h) {
    const int32_t mode = s.lpStartMode;
    if (mode == kLpLoadAll) return mode;
    const int32_t rows = clpModelNumRows(h);
    const bool rowsFit = rows == s.lpRowCount || (mode == kLpAllButBasis && rows < s.lpRowCount);
    return rowsFit && clpModelNumColumns(h) == s.lpColumnCount ? mode : kLpLoadAll;
}

// The model threw inside a solve: it is discarded, the LP counts as failed
// with a zero step, and the next solve loads a fresh model.
void discardFailedModel(TX_context* ctx) {
    ActiveSetState& s = *ctx->activeSet;
    if (!replaceLpModel(ctx)) lpSolverOutOfMemory(ctx);
    s.lpStatus = kLpError;
    s.lpObjectiveValue = 0.0;
    s.lpIterations = 0;
    std::fill(s.lpStep, s.lpStep + s.lpColumnCount + s.lpRowCount + 1, 0.0);
    if (ctx->options.outlev > 0) activeSetDebugLine(ctx, kDebugLp, "ERROR: Exception in LP solve.\n");
}

void copyOut(TX_context* ctx, const ClpModelHandle* h) {
    ActiveSetState& s = *ctx->activeSet;
    const int32_t columns = s.lpColumnCount;
    const int32_t rows = s.lpRowCount;
    s.lpIterations = clpModelIterCount(h);
    s.lpObjectiveValue = clpModelObjValue(h);
    std::copy(clpModelPrimalSolution(h), clpModelPrimalSolution(h) + columns, s.lpStep);
    std::copy(clpModelReducedCosts(h), clpModelReducedCosts(h) + columns, s.lpReducedCosts);
    std::copy(clpModelDualSolution(h), clpModelDualSolution(h) + rows, s.lpRowDuals);
    for (int32_t j = 0; j < columns; ++j) s.lpBasisStatus[j] = lpColumnCodeOfClp(clpModelColStatus(h, j));
    for (int32_t i = 0; i < rows; ++i) s.lpBasisStatus[columns + i] = lpRowCodeOfClp(clpModelRowStatus(h, i));
}

}  // namespace

int32_t lpStatusOfClp(int32_t modelStatus) {
    switch (modelStatus) {
        case kClpOptimal: return kLpOptimal;
        case kClpPrimalInfeasible: return kLpInfeasible;
        case kClpDualInfeasible: return kLpUnbounded;
        case kClpStoppedOnLimits: return kLpLimit;
        default: return kLpError;
    }
}

int32_t lpColumnCodeOfClp(int32_t code) {
    switch (code) {
        case kClpFree:
        case kClpBasic: return kLpBasic;
        case kClpAtUpper: return kLpAtUpper;
        case kClpSuperbasic: return kLpSuperbasic;
        default: return kLpAtLower;
    }
}

int32_t lpRowCodeOfClp(int32_t code) {
    return code == kClpFree || code == kClpBasic || code == kClpSuperbasic ? kLpBasic : kLpAtLower;
}

int32_t clpCodeOfLpBasis(int32_t code) {
    switch (code) {
        case kLpAtLower: return kClpAtLower;
        case kLpAtUpper: return kClpAtUpper;
        case kLpBasic: return kClpBasic;
        default: return kNoClpCode;
    }
}

void lpSolverOutOfMemory(TX_context* ctx) {
    printMessage(ctx, "Not enough memory (LP solver).\n");
    abandonCall(ctx, TX_RC_NO_MEMORY);
}

void cleanLpData(int32_t columns, int32_t rows, int64_t elements, double* objective, double* values,
                 double* columnLower, double* columnUpper, double* rowLower, double* rowUpper) {
    clean(objective, columns);
    clean(values, elements);
    clean(columnLower, columns);
    clean(columnUpper, columns);
    clean(rowLower, rows);
    clean(rowUpper, rows);
    raiseUpper(columnLower, columnUpper, columns);
    raiseUpper(rowLower, rowUpper, rows);
}

namespace activeset_body {

int solveLpClp(TX_context* ctx) {
    ActiveSetState& s = *ctx->activeSet;
    const OptionsBlock& o = ctx->options;
    const int32_t columns = s.lpColumnCount;
    const int32_t rows = s.lpRowCount;
    // Every count the solver receives fits its 32-bit ints, or nothing is read.
    const int64_t elements = solverCount(ctx, s.lpColumnStarts[columns]);
    cleanLpData(columns, rows, elements, s.lpObjective, s.lpValues, s.lpColumnLower, s.lpColumnUpper, s.lpRowLower,
                s.lpRowUpper);
    if (!s.lpModel && !replaceLpModel(ctx)) lpSolverOutOfMemory(ctx);

    // The branch-and-bound may attach its event handler to the model.
    if (ctx->lpSolveHook) ctx->lpSolveHook(ctx, nullptr, nullptr, ctx->lpSolveHookUserParams);
    ClpModelHandle* h = s.lpModel;
    setLimitsAndTolerances(ctx, h);

    const int32_t mode = effectiveStartMode(s, h);
    int rc = loadOrPatch(ctx, h, mode);
    if (rc == kClpOutOfMemory) lpSolverOutOfMemory(ctx);
    if (rc != 0) {
        discardFailedModel(ctx);
        return 0;
    }
    if (mode == kLpLoadAll && warmStartWanted(ctx)) warmStartFromBasis(ctx, h);
    if (mode != kLpLoadAll && ctx->lpStartStatus) {
        if (ctx->lpStartColumns == clpModelNumColumns(h) && ctx->lpStartRows == clpModelNumRows(h))
            clpModelCopyInStatus(h, ctx->lpStartStatus);
        ctx->lpStartStatus = nullptr;
    }

    // Gomory cuts of a linear node read the factorisation this solve keeps.
    const bool gomory = ctx->gomoryRequest && ctx->linearSubproblem && s.linearProgram;
    if (gomory) clpModelSetStartFinish(h, 1);

    if (mode == kLpLoadAll) {
        const bool plain = o.bar_maxcrossit >= 1 && h->startFinishOptions == 1;
        rc = plain ? solvePlain(ctx, h) : solveFromScratch(ctx, h);
        // An unbounded linear problem is tried once more by the primal simplex.
        if (rc != kClpOutOfMemory && rc != kClpFailure && s.linearProgram &&
            clpModelStatus(h) == kClpDualInfeasible) {
            rc = clpModelInitialPrimal(h);
            if (rc != kClpOutOfMemory && rc != kClpFailure && clpModelStatus(h) == kClpDualInfeasible)
                s.lpUnbounded = 1;
        }
    } else {
        rc = solvePlain(ctx, h);
    }
    if (rc == kClpOutOfMemory) lpSolverOutOfMemory(ctx);
    if (rc == kClpFailure) {
        discardFailedModel(ctx);
        return 0;
    }
    if (mode == kLpLoadAll) s.lpReloadNeeded = 0;

    const int32_t status = clpModelStatus(h);
    s.lpStatus = lpStatusOfClp(status);
    if (s.lpStatus == kLpInfeasible) activeSetDebugLine(ctx, kDebugSummary, "***LP subproblem is infeasible!\n");
    if (status != kClpOptimal && o.outlev > 0)
        activeSetDebugLine(ctx, kDebugLp, "Error in LP solve: status=%d\n", static_cast<int>(status));
    copyOut(ctx, h);

    if (gomory) {
        if (s.lpStatus == kLpOptimal && rows > 0) ctx->gomoryResult = CUTSgomoryLPBasis(ctx);
        clpModelSetStartFinish(h, 0);
    }
    return 1;
}

}  // namespace activeset_body
