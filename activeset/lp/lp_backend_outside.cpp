// The outside LP back ends (act_lpsolver 2 and 3): the LP layer's arrays
// handed to the CPLEX or Xpress problem of the iterations by start mode,
// solved, and read back in the LP layer's terms; the deletion of the linear
// rows' elastic columns when the penalty mode becomes 2; and the final LP on
// the second model.
//
// A failing library call is reported (debug 1, outlev > 0) and the solve
// goes on; the outcome is judged from the status alone. Every status starts
// as an error and every result array is zeroed before its call, so that a
// failed call never hands on stale values as a step or as multipliers.
#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <numeric>

#include "activeset/activeset_internal.h"
#include "activeset/activeset_steps.h"
#include "activeset/lp/lp_subproblem.h"
#include "activeset/lp/outside_lp.h"
#include "core/guard.h"
#include "core/memory.h"
#include "core/print.h"
#include "core/timers.h"

namespace {

// CPLEX parameters and Xpress controls and attributes the back ends use.
enum : int {
    // The numbers are the libraries' own identifiers from their public headers, so they may not be
    // renumbered: another value would silently address another parameter. The kCpx ones go to the
    // CPLEX parameter setters.
    kCpxFeasibilityTol = 1016,
    kCpxOptimalityTol = 1014,
    kCpxIterationLimit = 1020,
    kCpxPresolve = 1030,
    kCpxDataCheck = 1056,
    kCpxMethod = 1062,
    kXprsFeasibilityTol = 7003,
    kXprsOptimalityTol = 7006,
    kXprsIterationLimit = 8007,
    kXprsPresolve = 8011,
    kXprsMaxTime = 8020,
    kXprsDefaultAlg = 8023,
    kXprsOutputLog = 8035,
    // This and the next two are attributes, read after a solve with XPRSgetintattrib64 or
    // XPRSgetdblattrib; the Xpress names above them are controls, set before it.
    kXprsSimplexIter = 1009,
    kXprsLpStatus = 1010,
    kXprsLpObjective = 2001,
};

void vreport(const TX_context* ctx, const char* format, va_list args) TX_PRINTF(2, 0);
void vreport(const TX_context* ctx, const char* format, va_list args) {
    // Both conditions must hold, so with outlev 0 nothing reaches standard error even under debug
    // 1. Callers therefore cannot count on the message and act on the return code instead.
    if (ctx->options.debug == 1 && ctx->options.outlev > 0) std::vfprintf(stderr, format, args);
}

// A failed library call on standard error (debug 1, outlev > 0).
void report(const TX_context* ctx, const char* format, ...) TX_PRINTF(2, 3);
void report(const TX_context* ctx, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vreport(ctx, format, args);
    va_end(args);
}

// Reports when the call failed; returns whether it did.
bool failed(const TX_context* ctx, int rc, const char* format) {
    // The return code is the only argument handed on, so the format must contain exactly one int
    // conversion. Texts without one go through failedPlain.
    if (rc == 0) return false;
    report(ctx, format, rc);
    return true;
}
// The counterpart of failed for messages that carry no return code. The text goes out through
// "%s", so a percent sign in it is printed and not read as a conversion.
bool failedPlain(const TX_context* ctx, int rc, const char* text) {
    if (rc == 0) return false;
    report(ctx, "%s", text);
    return true;
}

// A count the libraries take as an int.
int32_t libraryCount(TX_context* ctx, int64_t v) {
    // The bound matters because the cast would turn 2147483648, one past INT_MAX, into a negative
    // count. Negative input, as from column starts that decrease, takes the same exit.
    if (v < 0 || v > INT_MAX) lpSolverOutOfMemory(ctx);
    return static_cast<int32_t>(v);
}

// The simplex iteration limit: a positive simplex_maxit wins, otherwise ten per column with a
// floor of 1000. 50 columns give 1000, 300 columns give 3000. The cap at INT_MAX lets the CPLEX
// caller narrow the result to int without loss.
int64_t iterationLimit(const OptionsBlock& o, int64_t columns) {
    const int64_t limit = o.simplex_maxit > 0 ? o.simplex_maxit : std::max<int64_t>(1000, 10 * columns);
    return std::min<int64_t>(limit, INT_MAX);
}

// The LP feasibility tolerance, tightened to at most 1e-10 for a MIP node's subsolve. With
// act_lpfeastol 1e-6 such a node gives 1e-10, which Xpress receives as it is and which the CPLEX
// caller raises to 1e-9.
double feasibilityTolerance(const TX_context* ctx) {
    const double tol = ctx->options.act_lpfeastol;
    return ctx->mipNodeSubsolve ? std::min(tol, 1e-10) : tol;
}

// The arrays every load needs beside the LP layer's own: column lengths,
// row senses (E equality rows, then 'G'), the index list 0, 1, ... and the
// bound kinds of the step columns.
struct LoadArrays {
    TrackedArray<int32_t> lengths;
    TrackedArray<char> sense;
    TrackedArray<int32_t> index;
    TrackedArray<char> lowerKind;
    TrackedArray<char> upperKind;

    // Each array has one spare element, so an LP without rows or columns still asks for a nonzero
    // size. The starts array must hold columns + 1 entries, since the last length is taken from
    // its final element.
    LoadArrays(TX_context* ctx, int32_t columns, int32_t rows, int32_t equalities, int32_t n, const int64_t* starts)
        : lengths(ctx, static_cast<size_t>(columns) + 1),
          sense(ctx, static_cast<size_t>(rows) + 1),
          index(ctx, static_cast<size_t>(std::max(rows, columns)) + 1),
          lowerKind(ctx, static_cast<size_t>(n) + 1),
          upperKind(ctx, static_cast<size_t>(n) + 1) {
        for (int32_t j = 0; j < columns; ++j) lengths[j] = libraryCount(ctx, starts[j + 1] - starts[j]);
        // With equalities 2 and rows 4 this gives E, E, G, G. Both senses take their right-hand
        // side from lpRowLower, which is why lpRowUpper is not handed to either library.
        for (int32_t i = 0; i < rows; ++i) sense[i] = i < equalities ? 'E' : 'G';
        // One list serves changes by column and by row, hence the larger of the two counts. The
        // objective change uses its first columns entries, the right-hand side its first rows
        // entries, the bounds its first n.
        std::iota(index.data(), index.data() + std::max(rows, columns), 0);
        std::fill(lowerKind.data(), lowerKind.data() + n, 'L');
        std::fill(upperKind.data(), upperKind.data() + n, 'U');
    }
};

// Runs cleanLpData over the LP layer's arrays in place, before any load or patch. Both solves for
// the iterations turn the library's data checking off when they load, so this is the pass over the
// numbers that comes before the library takes them.
void cleanLayerArrays(TX_context* ctx) {
    ActiveSetState& s = *ctx->activeSet;
    const int64_t elements = s.lpColumnStarts[s.lpColumnCount];
    cleanLpData(s.lpColumnCount, s.lpRowCount, elements, s.lpObjective, s.lpValues, s.lpColumnLower,
                s.lpColumnUpper, s.lpRowLower, s.lpRowUpper);
}

// A failed solution: status 3, and nothing of it reaches the step, the
// multipliers or the basis.
void clearSolution(ActiveSetState& s) {
    const int32_t columns = s.lpColumnCount;
    const int32_t rows = s.lpRowCount;
    s.lpStatus = kLpError;
    s.lpObjectiveValue = 0.0;
    // The step array is longer than the columns the library writes: it has columns + rows + 1
    // entries, and all of them are reset here.
    std::fill(s.lpStep, s.lpStep + columns + rows + 1, 0.0);
    std::fill(s.lpRowDuals, s.lpRowDuals + rows, 0.0);
    std::fill(s.lpReducedCosts, s.lpReducedCosts + columns, 0.0);
    // Basis entries are stored columns first, then rows, the same layout cplexBasis and
    // xpressBasis fill. At lower bound is also the state those two give to a code they do not
    // list.
    std::fill(s.lpBasisStatus, s.lpBasisStatus + columns + rows, static_cast<int32_t>(kLpAtLower));
}

// Translates the CPLEX solution status. For a linear program an unbounded result also raises
// lpUnbounded, so the call has a side effect beyond its return value. Codes 10 and 11 are the
// iteration and time limits; the codes below 10 without a case share kLpUnbounded, those above 11
// become kLpError.
int32_t lpStatusOfCplex(TX_context* ctx, int status) {
    switch (status) {
        case 1: return kLpOptimal;
        case 3: return kLpInfeasible;
        case 2:
            if (ctx->activeSet->linearProgram) ctx->activeSet->lpUnbounded = 1;
            return kLpUnboundedOutside;
        case 10:
        case 11: return kLpLimit;
        default: return status < 10 ? kLpUnbounded : kLpError;
    }
}

// The Xpress numbering differs from the CPLEX one: infeasible is 2 here and 3 there, unbounded 5
// here and 2 there, so the two translations cannot be shared. The caller starts its status at 0,
// which has no case and so ends as kLpError when the attribute could not be read.
int32_t lpStatusOfXpress(TX_context* ctx, int64_t status) {
    switch (status) {
        case 1: return kLpOptimal;
        case 2: return kLpInfeasible;
        case 5:
            if (ctx->activeSet->linearProgram) ctx->activeSet->lpUnbounded = 1;
            return kLpUnboundedOutside;
        case 4: return kLpLimit;
        default: return kLpError;
    }
}

// Maps act_lpalg to the CPLEX method numbers: 1 primal simplex, 2 dual simplex, 4 barrier. For
// other values the start mode decides: when only the objective changed, the last basis is still
// primal feasible, so the primal simplex can continue from it; otherwise the dual is taken.
int cplexMethod(int32_t lpalg, int32_t startMode) {
    switch (lpalg) {
        case 1: return 1;
        case 2: return 2;
        case 3: return 4;
        default: return startMode == kLpObjectiveOnly ? 1 : 2;
    }
}

// The same choice as cplexMethod, in the flag letters of XPRSlpoptimize: p primal, d dual, b
// barrier.
const char* xpressFlags(int32_t lpalg, int32_t startMode) {
    switch (lpalg) {
        case 1: return "p";
        case 2: return "d";
        case 3: return "b";
        default: return startMode == kLpObjectiveOnly ? "p" : "d";
    }
}

// ---- CPLEX ----

void cplexStartModeZero(TX_context* ctx, LoadArrays& a, const double* ranges) {
    ActiveSetState& s = *ctx->activeSet;
    const OptionsBlock& o = ctx->options;
    const CplexFunctionTable& t = s.cplex;
    void* env = s.cplexEnv;
    failed(ctx, t.CPXLsetintparam(env, kCpxDataCheck, 0), "Failure to turn on/off data checking, error %d.\n");
    failed(ctx, t.CPXLsetintparam(env, kCpxPresolve, o.act_lppresolve == 1 ? 1 : 0),
           "Failure to turn off presolve, error %d.\n");
    failed(ctx, t.CPXLsetintparam(env, kCpxIterationLimit, static_cast<int>(iterationLimit(o, s.lpColumnCount))),
           "Failure to set simplex iteration limit: %d.\n");
    // CPLEX accepts no feasibility tolerance below 1e-9, so the 1e-10 of a MIP node would be
    // refused without the clamp and the former value would stay in force.
    failed(ctx, t.CPXLsetdblparam(env, kCpxFeasibilityTol, std::clamp(feasibilityTolerance(ctx), 1e-9, 1e-4)),
           "Failure to set feasibility tolerance: %d.\n");
    failed(ctx, t.CPXLsetdblparam(env, kCpxOptimalityTol, 1e-8), "Failure to set optimality tolerance:  %d.\n");
    // The 1 after the row count means minimise. The ranges are passed as zeros and no row has the
    // range sense, so they do not widen any row.
    const int rc = t.CPXLcopylp(env, s.cplexLp, s.lpColumnCount, s.lpRowCount, 1, s.lpObjective, s.lpRowLower,
                                a.sense.data(), s.lpColumnStarts, a.lengths.data(), s.lpRowIndex, s.lpValues,
                                s.lpColumnLower, s.lpColumnUpper, ranges);
    // Only a successful copy lowers the flag. If it was set and the copy fails, it stays set and
    // the next solve loads everything again, whatever its start mode.
    if (!failed(ctx, rc, "Failed to copy problem. %d\n")) s.lpReloadNeeded = 0;
}

// Updates the loaded model in place. It relies on the model having the same rows and columns as
// the LP layer's arrays, since it replaces values and adds or removes nothing. The objective
// changes in each mode, coefficients and right-hand sides only in kLpAllButBasis. The model keeps
// its last basis, from which the simplex methods can restart.
void cplexPatch(TX_context* ctx, LoadArrays& a, int32_t mode) {
    ActiveSetState& s = *ctx->activeSet;
    const CplexFunctionTable& t = s.cplex;
    void* env = s.cplexEnv;
    void* lp = s.cplexLp;
    const int32_t n = s.sizes.n;
    failedPlain(ctx, t.CPXLchgobj(env, lp, s.lpColumnCount, a.index.data(), s.lpObjective),
                "Failed to change problem objective.\n");
    if (mode == kLpAllButBasis) {
        const int64_t elements = s.lpColumnStarts[s.lpColumnCount];
        // The change is given as (row, column, value) triples, so it needs lpColumnIndex beside
        // the column-wise arrays, with one entry per element.
        failedPlain(ctx, t.CPXLchgcoeflist(env, lp, elements, s.lpRowIndex, s.lpColumnIndex, s.lpValues),
                    "Failed to change matrix coefficients.\n");
        failedPlain(ctx, t.CPXLchgrhs(env, lp, s.lpRowCount, a.index.data(), s.lpRowLower), "Failed to change rhs.\n");
    }
    // Only the n step columns get new bounds. The elastic columns behind them keep those of the
    // last full load.
    if (mode == kLpObjectiveAndColumnBounds || mode == kLpAllButBasis) {
        failedPlain(ctx, t.CPXLchgbds(env, lp, n, a.index.data(), a.lowerKind.data(), s.lpColumnLower),
                    "Failed to change lower bound.\n");
        failedPlain(ctx, t.CPXLchgbds(env, lp, n, a.index.data(), a.upperKind.data(), s.lpColumnUpper),
                    "Failed to change upper bound.\n");
    }
}

void cplexBasis(TX_context* ctx) {
    ActiveSetState& s = *ctx->activeSet;
    const int32_t columns = s.lpColumnCount;
    const int32_t rows = s.lpRowCount;
    TrackedArray<int> columnCodes(ctx, static_cast<size_t>(columns) + 1);
    TrackedArray<int> rowCodes(ctx, static_cast<size_t>(rows) + 1);
    // Zero is the code for at lower bound, so a failed CPXLgetbase yields a basis with everything
    // at lower instead of unset values.
    std::fill(columnCodes.data(), columnCodes.data() + columns, 0);
    std::fill(rowCodes.data(), rowCodes.data() + rows, 0);
    failedPlain(ctx, s.cplex.CPXLgetbase(s.cplexEnv, s.cplexLp, columnCodes.data(), rowCodes.data()),
                "Failed to obtain solution.\n");
    for (int32_t j = 0; j < columns; ++j) {
        const int c = columnCodes[j];
        s.lpBasisStatus[j] = c == 1 ? kLpBasic : c == 2 ? kLpAtUpper : c == 3 ? kLpSuperbasic : kLpAtLower;
    }
    for (int32_t i = 0; i < rows; ++i) s.lpBasisStatus[columns + i] = rowCodes[i] == 1 ? kLpBasic : kLpAtLower;
}

// ---- Xpress ----

void xpressLoad(TX_context* ctx, LoadArrays& a, const int64_t* starts, bool quadratic, const char* failure) {
    ActiveSetState& s = *ctx->activeSet;
    const XpressFunctionTable& t = s.xpress;
    int rc;
    const ActiveSetProblem p = activeSetProblem(ctx);
    // A quadratic load needs all three: the caller's request, at least one Hessian element and the
    // Hessian values. If one is missing the same arrays are loaded as a plain LP, and in both
    // cases success clears the reload flag.
    if (quadratic && p.nnzH > 0 && ctx->preHessValues) {
        rc = t.XPRSloadqp64(s.xpressProb, "lp", s.lpColumnCount, s.lpRowCount, a.sense.data(), s.lpRowLower, nullptr,
                            s.lpObjective, starts, a.lengths.data(), s.lpRowIndex, s.lpValues, s.lpColumnLower,
                            s.lpColumnUpper, p.nnzH, p.hessRow, p.hessCol, ctx->preHessValues);
    } else {
        rc = t.XPRSloadlp64(s.xpressProb, "lp", s.lpColumnCount, s.lpRowCount, a.sense.data(), s.lpRowLower, nullptr,
                            s.lpObjective, starts, a.lengths.data(), s.lpRowIndex, s.lpValues, s.lpColumnLower,
                            s.lpColumnUpper);
    }
    if (!failed(ctx, rc, failure)) s.lpReloadNeeded = 0;
}

// The Xpress counterpart of cplexStartModeZero. XPRSsetcheckedmode takes no problem handle because
// it applies to the library as a whole; the other settings belong to this problem and persist
// until the next full load.
void xpressStartModeZero(TX_context* ctx, LoadArrays& a, const int64_t* starts) {
    ActiveSetState& s = *ctx->activeSet;
    const OptionsBlock& o = ctx->options;
    const XpressFunctionTable& t = s.xpress;
    void* prob = s.xpressProb;
    failed(ctx, t.XPRSsetcheckedmode(0), "Failure to turn off data checking, error %d.\n");
    failed(ctx, t.XPRSsetintcontrol64(prob, kXprsOutputLog, 0), "Failure to turn on screen indicator, error %d.\n");
    failed(ctx, t.XPRSsetintcontrol64(prob, kXprsPresolve, o.act_lppresolve == 1 ? 1 : 0),
           "Failure to turn off presolve, error %d.\n");
    failed(ctx, t.XPRSsetintcontrol64(prob, kXprsDefaultAlg, 2), "Failure to set LP algorithm %d.\n");
    failed(ctx, t.XPRSsetintcontrol64(prob, kXprsIterationLimit, iterationLimit(o, s.lpColumnCount)),
           "Failure to set simplex iteration limit: %d.\n");
    failed(ctx, t.XPRSsetdblcontrol(prob, kXprsFeasibilityTol, feasibilityTolerance(ctx)),
           "Failure to set feasibility tolerance: %d.\n");
    failed(ctx, t.XPRSsetdblcontrol(prob, kXprsOptimalityTol, 1e-8), "Failure to set optimality tolerance:  %d.\n");
    xpressLoad(ctx, a, starts, s.sqp != 0, "Failed to copy problem. %d\n");
}

// Follows cplexPatch step for step and depends on the same match of rows and columns. It is not
// used when sqp is set, as solveLpXpress then loads the LP anew.
void xpressPatch(TX_context* ctx, LoadArrays& a, int32_t mode) {
    ActiveSetState& s = *ctx->activeSet;
    const XpressFunctionTable& t = s.xpress;
    void* prob = s.xpressProb;
    const int32_t n = s.sizes.n;
    failedPlain(ctx, t.XPRSchgobj(prob, s.lpColumnCount, a.index.data(), s.lpObjective),
                "Failed to change problem objective.\n");
    if (mode == kLpAllButBasis) {
        const int64_t elements = s.lpColumnStarts[s.lpColumnCount];
        failedPlain(ctx, t.XPRSchgmcoef64(prob, elements, s.lpRowIndex, s.lpColumnIndex, s.lpValues),
                    "Failed to change matrix coefficients.\n");
        failedPlain(ctx, t.XPRSchgrhs(prob, s.lpRowCount, a.index.data(), s.lpRowLower), "Failed to change rhs.\n");
    }
    if (mode == kLpObjectiveAndColumnBounds || mode == kLpAllButBasis) {
        failedPlain(ctx, t.XPRSchgbounds(prob, n, a.index.data(), a.lowerKind.data(), s.lpColumnLower),
                    "Failed to change lower bound.\n");
        failedPlain(ctx, t.XPRSchgbounds(prob, n, a.index.data(), a.upperKind.data(), s.lpColumnUpper),
                    "Failed to change upper bound.\n");
    }
}

// The real time left, in whole seconds: at least 1, and within an int.
int64_t xpressTimeLimit(TX_context* ctx) {
    const double used = ctx->timers ? elapsedTime(ctx->timers, kTimerSolve) : 0.0;
    // Adding 0.5 before the cast rounds to the nearest second: with a limit of 100 and 97.2 used,
    // 3.3 becomes 3. Past the limit, at 120 used, the value is raised to 1, because a control
    // value of 0 would mean no limit at all.
    const double left = std::clamp(ctx->options.maxtime_real - used + 0.5, 1.0, static_cast<double>(INT_MAX));
    // The sign is part of the Xpress convention: a negative value stops the solve after that many
    // seconds in any case, while a positive one lets a MIP search run on until it has an integer
    // solution.
    return -static_cast<int64_t>(left);
}

void xpressBasis(TX_context* ctx) {
    ActiveSetState& s = *ctx->activeSet;
    const int32_t columns = s.lpColumnCount;
    const int32_t rows = s.lpRowCount;
    TrackedArray<int> columnCodes(ctx, static_cast<size_t>(columns) + 1);
    TrackedArray<int> rowCodes(ctx, static_cast<size_t>(rows) + 1);
    std::fill(columnCodes.data(), columnCodes.data() + columns, 0);
    std::fill(rowCodes.data(), rowCodes.data() + rows, 0);
    // Xpress takes the row array first, CPLEX the column array first. Both are int pointers, so a
    // swap would compile unnoticed.
    failed(ctx, s.xpress.XPRSgetbasis(s.xpressProb, rowCodes.data(), columnCodes.data()),
           "Failed to obtain basis: status=%d\n");
    for (int32_t j = 0; j < columns; ++j) {
        const int c = columnCodes[j];
        s.lpBasisStatus[j] = c == 1 ? kLpBasic : c == 2 ? kLpAtUpper : c == 3 ? kLpSuperbasic : kLpAtLower;
    }
    // A row counts as basic for code 3 (superbasic) as well as 1, unlike in cplexBasis, where only
    // 1 does. Row entries therefore never hold kLpSuperbasic, while column entries can.
    for (int32_t i = 0; i < rows; ++i)
        s.lpBasisStatus[columns + i] = rowCodes[i] == 1 || rowCodes[i] == 3 ? kLpBasic : kLpAtLower;
}

void missingProblemMessage(const TX_context* ctx, const char* text) {
    if (ctx->options.outlev > 0) std::fputs(text, stderr);
}

// The deletion's failure: the caller ends the solve.
int missingProblem(TX_context* ctx, const char* text) {
    missingProblemMessage(ctx, text);
    ctx->work.returnCode = TX_RC_LPSOLVER_ERROR;
    ctx->work.statusWord = kStatusFinished;
    return -1;
}

// A solve without its problem (a child whose library would not initialise).
[[noreturn]] void solveWithoutProblem(TX_context* ctx, const char* text) {
    missingProblemMessage(ctx, text);
    abandonCall(ctx, TX_RC_LPSOLVER_ERROR);
}

}  // namespace

namespace activeset_body {

// Loads or patches the model, optimises, then reads solution, status, iteration count and basis.
// Returns 1 when a solution could be read, even if its status is not optimal, and 0 when it could
// not, with lpStatus at kLpError and zeroed arrays.
int solveLpCplex(TX_context* ctx) {
    ActiveSetState& s = *ctx->activeSet;
    const OptionsBlock& o = ctx->options;
    if (!s.cplexLp) solveWithoutProblem(ctx, "Failed to create CPLEX model.\n");
    const CplexFunctionTable& t = s.cplex;
    void* env = s.cplexEnv;
    void* lp = s.cplexLp;
    const int32_t columns = s.lpColumnCount;
    const int32_t rows = s.lpRowCount;
    // The result is not needed: the call only checks that the total number of elements fits an
    // int, before any array is handed on.
    libraryCount(ctx, s.lpColumnStarts[columns]);
    cleanLayerArrays(ctx);
    LoadArrays a(ctx, columns, rows, s.sizes.equalities, s.sizes.n, s.lpColumnStarts);
    // A pending reload overrides the requested start mode. The method choice below also sees
    // kLpLoadAll, so with act_lpalg at its default a forced reload is solved by the dual simplex
    // even when only the objective was to change.
    const int32_t mode = s.lpReloadNeeded ? kLpLoadAll : s.lpStartMode;
    if (mode == kLpLoadAll) {
        TrackedArray<double> ranges(ctx, static_cast<size_t>(rows) + 1);
        std::fill(ranges.data(), ranges.data() + rows, 0.0);
        cplexStartModeZero(ctx, a, ranges.data());
    } else {
        cplexPatch(ctx, a, mode);
    }
    // Set before every solve, since the choice depends on the start mode and the second attempt
    // further down leaves the parameter at primal.
    failed(ctx, t.CPXLsetintparam(env, kCpxMethod, cplexMethod(o.act_lpalg, mode)),
           "Failure to set LP algorithm %d.\n");
    failed(ctx, t.CPXLlpopt(env, lp), "Failed to optimize LP (status = %d).\n");

    clearSolution(s);
    s.lpIterations = 0;
    TrackedArray<double> slack(ctx, static_cast<size_t>(rows) + 1);
    int libraryStatus = 0;
    double objective = 0.0;
    if (failed(ctx, t.CPXLsolution(env, lp, &libraryStatus, &objective, s.lpStep, s.lpRowDuals, slack.data(),
                                   s.lpReducedCosts),
               "CPLEX Failed to obtain solution: status=%d\n")) {
        // The failed call may already have written some of the arrays, so they are cleared a
        // second time.
        clearSolution(s);
        return 0;
    }
    s.lpObjectiveValue = objective;
    int status = t.CPXLgetstat(env, lp);
    if (s.linearProgram && status == 4) {
        // Infeasible or unbounded: the primal simplex tells which.
        failed(ctx, t.CPXLsetintparam(env, kCpxMethod, 1), "Failure to set LP algorithm %d.\n");
        failed(ctx, t.CPXLlpopt(env, lp), "Failed to optimize LP (status = %d).\n");
        // Status, iteration count and basis are all read after this point, so after a second
        // attempt they describe the primal run.
        status = t.CPXLgetstat(env, lp);
    }
    s.lpStatus = lpStatusOfCplex(ctx, status);
    // The library counts in 64 bits and lpIterations holds 32, so larger counts stop at INT_MAX.
    s.lpIterations = static_cast<int32_t>(std::clamp<int64_t>(t.CPXLgetitcnt(env, lp), 0, INT_MAX));
    cplexBasis(ctx);
    return 1;
}

// The same sequence and return values as solveLpCplex, with two additions: a time limit before
// each solve and the quadratic case. With sqp set, a full load may put the Hessian into the
// problem, so each other start mode loads the whole LP without it instead of patching, and a
// quadratic term cannot linger.
int solveLpXpress(TX_context* ctx) {
    ActiveSetState& s = *ctx->activeSet;
    const OptionsBlock& o = ctx->options;
    if (!s.xpressProb) solveWithoutProblem(ctx, "Failed to create XPRESS model.\n");
    const XpressFunctionTable& t = s.xpress;
    void* prob = s.xpressProb;
    const int32_t columns = s.lpColumnCount;
    const int32_t rows = s.lpRowCount;
    libraryCount(ctx, s.lpColumnStarts[columns]);
    cleanLayerArrays(ctx);
    LoadArrays a(ctx, columns, rows, s.sizes.equalities, s.sizes.n, s.lpColumnStarts);
    const int32_t mode = s.lpReloadNeeded ? kLpLoadAll : s.lpStartMode;
    if (mode == kLpLoadAll)
        xpressStartModeZero(ctx, a, s.lpColumnStarts);
    else if (s.sqp)
        xpressLoad(ctx, a, s.lpColumnStarts, false, "Failed to load LP problem. %d\n");
    else
        xpressPatch(ctx, a, mode);
    // Renewed for each solve because the remaining time shrinks as the iterations go on.
    failed(ctx, t.XPRSsetintcontrol64(prob, kXprsMaxTime, xpressTimeLimit(ctx)),
           "Failure to set max time limit, error %d.\n");
    failed(ctx, t.XPRSlpoptimize(prob, xpressFlags(o.act_lpalg, mode)), "Failed to setLP algorithm (status = %d).\n");

    clearSolution(s);
    s.lpIterations = 0;
    int64_t libraryStatus = 0;
    if (!failedPlain(ctx, t.XPRSgetintattrib64(prob, kXprsLpStatus, &libraryStatus),
                     "Failed to obtain LP solution status.\n") &&
        o.debug == 1 && libraryStatus != 1)
        printMessage(ctx, "XPRS LP/QP solution status = %d\n", static_cast<int>(libraryStatus));
    double objective = 0.0;
    failedPlain(ctx, t.XPRSgetdblattrib(prob, kXprsLpObjective, &objective), "Failed to obtain LP objective.\n");
    TrackedArray<double> slack(ctx, static_cast<size_t>(rows) + 1);
    // The order is step, slacks, duals, reduced costs; CPXLsolution takes the duals before the
    // slacks. The slacks are read into a local array and dropped.
    const int rc = t.XPRSgetlpsol(prob, s.lpStep, slack.data(), s.lpRowDuals, s.lpReducedCosts);
    if (rc != 0) {
        report(ctx, "Failed to obtain solution. (status=%d)\n", rc);
        if (o.debug == 1) printMessage(ctx, "Failed to obtain solution. (status=%d)\n", rc);
        clearSolution(s);
        return 0;
    }
    s.lpObjectiveValue = objective;
    s.lpStatus = lpStatusOfXpress(ctx, libraryStatus);
    int64_t iterations = 0;
    failedPlain(ctx, t.XPRSgetintattrib64(prob, kXprsSimplexIter, &iterations),
                "Failed to obtain LP iteration count.\n");
    s.lpIterations = static_cast<int32_t>(std::clamp<int64_t>(iterations, 0, INT_MAX));
    xpressBasis(ctx);
    return 1;
}

// The model still holds the columns of penalty mode 1: n step columns, a
// positive and a negative part per equality row, one column per inequality
// row. Those of rows that mode 2 leaves unpenalised go; the others keep
// their order, which is mode 2's.
int dropOutsideElasticColumns(TX_context* ctx) {
    ActiveSetState& s = *ctx->activeSet;
    const bool cplex = ctx->options.act_lpsolver == 2;
    if (cplex ? !s.cplexLp : !s.xpressProb)
        return missingProblem(ctx, cplex ? "Failed to create CPLEX model.\n" : "Failed to create XPRESS model.\n");
    const int32_t n = s.sizes.n;
    const int32_t rows = s.lpRowCount;
    const int32_t equalities = s.sizes.equalities;
    // With n = 3, 2 equalities and 4 rows this is 3 + 4 + 2 = 9 columns. Row 0 owns columns 3 and
    // 5, row 1 owns 4 and 6, rows 2 and 3 own 7 and 8. It is also the most that can be deleted, so
    // both arrays have room.
    const int64_t before = int64_t{n} + 2 * int64_t{equalities} + (rows - equalities);
    TrackedArray<int> flags(ctx, static_cast<size_t>(before) + 1);
    TrackedArray<int> doomed(ctx, static_cast<size_t>(before) + 1);
    int32_t count = 0;
    for (int32_t i = 0; i < rows; ++i) {
        if (lpRowPenalized(ctx, kLpPenaltyNonlinear, i)) continue;
        if (i < equalities) {
            doomed[count++] = n + i;
            doomed[count++] = n + equalities + i;
        } else {
            doomed[count++] = n + equalities + i;  // n + 2E + (i - E)
        }
    }
    std::fill(flags.data(), flags.data() + before, 0);
    // The libraries want the same set in different forms: CPLEX a 0/1 mark for each column of the
    // model, Xpress a list of indices with its length.
    for (int32_t k = 0; k < count; ++k) flags[doomed[k]] = 1;
    const int rc = cplex ? s.cplex.CPXLdelsetcols(s.cplexEnv, s.cplexLp, flags.data())
                         : s.xpress.XPRSdelcols(s.xpressProb, count, doomed.data());
    if (rc != 0) {
        report(ctx, "%s",
               cplex ? "Failed to delete columns in CPLEX model.\n" : "Failed to delete columns in XPRESS model.\n");
        // The model's columns no longer match the LP's: the next solve loads it whole.
        s.lpReloadNeeded = 1;
    }
    return 0;
}

}  // namespace activeset_body

namespace {

// The final LP's column lengths and its all-equality row senses.
struct FinalLpArrays {
    TrackedArray<int32_t> lengths;
    TrackedArray<char> sense;

    FinalLpArrays(TX_context* ctx, const FinalLpProblem& lp)
        : lengths(ctx, static_cast<size_t>(lp.columns) + 1), sense(ctx, static_cast<size_t>(lp.rows) + 1) {
        for (int32_t j = 0; j < lp.columns; ++j)
            lengths[j] = libraryCount(ctx, lp.columnStarts[j + 1] - lp.columnStarts[j]);
        std::fill(sense.data(), sense.data() + lp.rows, 'E');
    }
};

// Like iterationLimit but scaled by the larger dimension, as twice that number with a floor of
// 100: 30 rows and 80 columns give 160, 30 rows and 40 columns give 100.
int64_t finalIterationLimit(const OptionsBlock& o, const FinalLpProblem& lp) {
    const int64_t limit =
        o.simplex_maxit > 0 ? o.simplex_maxit : std::max<int64_t>(100, 2 * std::max<int64_t>(lp.rows, lp.columns));
    return std::min<int64_t>(limit, INT_MAX);
}

}  // namespace

// Solves the final LP on the second environment and model, so its settings leave those of the
// iterations alone. The caller supplies rangeScratch with at least lp.rows entries and solution
// with lp.columns. False means no model or a failed copy, solve or read, and solution is then
// untouched.
bool solveFinalLpCplex(TX_context* ctx, const FinalLpProblem& lp, double* rangeScratch, double* solution) {
    ActiveSetState& s = *ctx->activeSet;
    if (!s.cplexLp2) return false;
    const CplexFunctionTable& t = s.cplex;
    void* env = s.cplexEnv2;
    void* model = s.cplexLp2;
    const OptionsBlock& o = ctx->options;
    FinalLpArrays a(ctx, lp);
    std::fill(rangeScratch, rangeScratch + lp.rows, 0.0);
    failed(ctx, t.CPXLsetintparam(env, kCpxDataCheck, 1), "Failure to turn on data checking, error %d.\n");
    failed(ctx, t.CPXLsetintparam(env, kCpxMethod, 2), "Failure to set LP algorithm %d.\n");
    failed(ctx, t.CPXLsetintparam(env, kCpxIterationLimit, static_cast<int>(finalIterationLimit(o, lp))),
           "Failure to set simplex iteration limit: %d.\n");
    failed(ctx, t.CPXLsetdblparam(env, kCpxFeasibilityTol, 1e-9), "Failure to set feasibility tolerance: %d.\n");
    failed(ctx, t.CPXLsetdblparam(env, kCpxOptimalityTol, 1e-9), "Failure to set optimality tolerance:  %d.\n");
    if (failed(ctx,
               t.CPXLcopylp(env, model, lp.columns, lp.rows, 1, lp.objective, lp.rowRhs, a.sense.data(),
                            lp.columnStarts, a.lengths.data(), lp.rowIndex, lp.values, lp.columnLower,
                            lp.columnUpper, rangeScratch),
               "Failed to copy problem. %d\n"))
        return false;
    if (failedPlain(ctx, t.CPXLlpopt(env, model), "Failed to optimize LP.\n")) return false;
    const int status = t.CPXLgetstat(env, model);
    // A status other than optimal is only reported. The values are still fetched and the function
    // can return true, so true does not prove optimality to the caller.
    if (status != 1 && o.debug == 1 && o.outlev > 0)
        activeSetDebugLine(ctx, kDebugLp, "Error in LP2 solve: status=%d\n", status);
    TrackedArray<double> values(ctx, static_cast<size_t>(lp.columns) + 1);
    // CPXLgetx takes an inclusive index range. Without columns its end would be -1, so the call is
    // skipped and nothing is copied.
    if (lp.columns > 0 &&
        failedPlain(ctx, t.CPXLgetx(env, model, values.data(), 0, lp.columns - 1), "Failed to obtain solution.\n"))
        return false;
    std::copy(values.data(), values.data() + lp.columns, solution);
    return true;
}

// The Xpress form of solveFinalLpCplex, with the same meaning of true and false and the same
// untouched solution on failure. It needs no range scratch, since the range argument may be null
// here.
bool solveFinalLpXpress(TX_context* ctx, const FinalLpProblem& lp, double* solution) {
    ActiveSetState& s = *ctx->activeSet;
    if (!s.xpressProb2) return false;
    const XpressFunctionTable& t = s.xpress;
    void* prob = s.xpressProb2;
    const OptionsBlock& o = ctx->options;
    FinalLpArrays a(ctx, lp);
    failed(ctx, t.XPRSsetcheckedmode(0), "Failure to turn off data checking, error %d.\n");
    failed(ctx, t.XPRSsetintcontrol64(prob, kXprsOutputLog, 0), "Failure to turn on screen indicator, error %d.\n");
    failed(ctx, t.XPRSsetintcontrol64(prob, kXprsDefaultAlg, 2), "Failure to set LP algorithm %d.\n");
    failed(ctx, t.XPRSsetintcontrol64(prob, kXprsIterationLimit, finalIterationLimit(o, lp)),
           "Failure to set simplex iteration limit: %d.\n");
    failed(ctx, t.XPRSsetdblcontrol(prob, kXprsFeasibilityTol, 1e-10), "Failure to set feasibility tolerance: %d.\n");
    failed(ctx, t.XPRSsetdblcontrol(prob, kXprsOptimalityTol, 1e-10), "Failure to set optimality tolerance:  %d.\n");
    if (failed(ctx,
               t.XPRSloadlp64(prob, "lp2", lp.columns, lp.rows, a.sense.data(), lp.rowRhs, nullptr, lp.objective,
                              lp.columnStarts, a.lengths.data(), lp.rowIndex, lp.values, lp.columnLower,
                              lp.columnUpper),
               "Failed to copy problem. %d\n"))
        return false;
    // The empty flags leave the algorithm to the default control set above, 2 for the dual
    // simplex. The solves of the iterations name theirs by letter instead.
    if (failedPlain(ctx, t.XPRSlpoptimize(prob, ""), "Failed to optimize LP.\n")) return false;
    int64_t status = 0;
    if (t.XPRSgetintattrib64(prob, kXprsLpStatus, &status) == 0 && status != 1 && o.debug == 1 && o.outlev > 0)
        activeSetDebugLine(ctx, kDebugLp, "Error in LP2 solve: status=%d\n", static_cast<int>(status));
    TrackedArray<double> values(ctx, static_cast<size_t>(lp.columns) + 1);
    // Only the column values are wanted, so slacks, duals and reduced costs are passed as null.
    // Reading into a temporary keeps a failed call from leaving partial values in the caller's
    // array.
    if (failedPlain(ctx, t.XPRSgetlpsol(prob, values.data(), nullptr, nullptr, nullptr),
                    "Failed to obtain solution.\n"))
        return false;
    std::copy(values.data(), values.data() + lp.columns, solution);
    return true;
}
