// Incumbent, node log and sub-problem accounting of a mixed-integer solve.
#include <cJSON.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <limits>

#include "core/error_measures.h"
#include "core/print.h"
#include "core/timers.h"
#include "core/vector_kernels.h"
#include "mip/minlp_node.h"
#include "mip/minlp_solver.h"

namespace {

// Binary variables count as integer everywhere below, so the integrality counts, the roundings and
// the start point check treat both types alike.
bool isIntegerType(int32_t type) { return type == TX_VARTYPE_INTEGER || type == TX_VARTYPE_BINARY; }

// The start point may become the incumbent only when it violates no bound
// by more than this.
constexpr double kStartPointFeasTol = 1e-8;

// The final error results keep the absolute errors with the scales that turn
// them into the relative ones the getters report.
double scaleFor(double absolute, double relative) {
    // This test must come first: with both errors zero the division below would be 0/0, a NaN. A
    // scale of 1 gives 0/1 = 0 back.
    if (absolute == 0.0) return 1.0;
    // An infinite scale makes a nonzero absolute error read as relative 0: 5e-9 divided by
    // infinity is 0.
    if (relative == 0.0) return std::numeric_limits<double>::infinity();
    // An absolute error of 1e-6 with a relative one of 1e-8 gives a scale of 100, and 1e-6 / 100
    // returns the relative error.
    return absolute / relative;
}

void storeFinalErrors(TX_context* ctx, double absFeas, double relFeas, double absOpt, double relOpt) {
    ctx->finalFeasError = absFeas;
    ctx->finalFeasScale = scaleFor(absFeas, relFeas);
    ctx->finalOptError = absOpt;
    ctx->finalOptScale = scaleFor(absOpt, relOpt);
}

void addSolutionJson(MinlpSolver* s) {
    TX_context* ctx = s->context;
    // The return comes before the counter moves, so a skipped solution leaves no gap in the entry
    // numbers.
    if (ctx->options.out_jsoninfo == 0 || !ctx->solveJson) return;
    ++s->jsonSolutionCount;
    char name[100];
    std::snprintf(name, sizeof name, "Solution%d", s->jsonSolutionCount);
    cJSON* entry = cJSON_CreateObject();
    cJSON_AddItemToObject(entry, "Value", cJSON_CreateNumber(s->incumbentValue));
    cJSON_AddItemToObject(entry, "Time", cJSON_CreateNumber(elapsedTime(ctx->timers, kTimerSolve)));
    // The solve's JSON object owns the entry from here on. cJSON copies the key, so the name may
    // live in a stack buffer.
    cJSON_AddItemToObject(ctx->solveJson, name, entry);
}

// The weakest bound for the goal: nothing lies above DBL_MAX when maximising or below -DBL_MAX
// when minimising. The signs are the reverse of those in incumbentValueOrWorst.
double noBound(int objectiveGoal) { return objectiveGoal == TX_OBJGOAL_MAXIMIZE ? DBL_MAX : -DBL_MAX; }

constexpr char kDebugRule[] = "----------------------------------------------------------------------------\n";

// A node-log line framed for the debug log.
void debugNodeBlock(const MinlpSolver* s, const char* line) {
    if (!s->debugLog) return;
    std::fputs(kDebugRule, s->debugLog);
    std::fputs("   Node    Left    Iinf     Objective         Best relaxatn  Best incumbent\n", s->debugLog);
    std::fputs("  ------  ------  ------  --------------     --------------  --------------\n", s->debugLog);
    // The text goes out as it is, so it must bring its own newline or the closing rule would join
    // the same line.
    std::fputs(line, s->debugLog);
    std::fputs(kDebugRule, s->debugLog);
    std::fputs("\n", s->debugLog);
    // Flushing puts the finished block in the file even if the process ends abnormally later in
    // the solve.
    std::fflush(s->debugLog);
}

// Formats one row for printNodeLine and printIntegerNodeLine. Level 1 uses 14-wide columns without
// a time; other nonzero levels use 10-wide columns and append the elapsed time. The widths belong
// to the headings in printNodeLogHeader, so change both together.
void nodeLine(MinlpSolver* s, int outlevel, char mark, int32_t count, double objective) {
    if (outlevel == 0) return;
    TX_context* ctx = s->context;
    char nodes[64];
    std::snprintf(nodes, sizeof nodes, "%6d  %6d", s->nodeCount, 0);
    const double bound = rootBound(s);
    char best[96];
    if (s->hasIncumbent) {
        if (outlevel == 1)
            std::snprintf(best, sizeof best, "%14.6e  %14.6e", bound, s->incumbentValue);
        else
            std::snprintf(best, sizeof best, "%10.2e  %10.2e ", bound, s->incumbentValue);
    } else {
        // Blanks stand in for the missing incumbent, so the time printed after this part at the
        // narrow levels stays in its column.
        if (outlevel == 1)
            std::snprintf(best, sizeof best, "%14.6e                ", bound);
        else
            std::snprintf(best, sizeof best, "%10.2e             ", bound);
    }
    char line[256];
    if (outlevel == 1)
        std::snprintf(line, sizeof line, "%c %s  %6d  %14.6e %s  %s\n", mark, nodes, count, objective, "  ", best);
    else
        std::snprintf(line, sizeof line, "%c %s  %6d  %10.2e %s  %s %10.3f\n", mark, nodes, count, objective, "  ",
                      best, static_cast<double>(elapsedTime(ctx->timers, kTimerMipSolve)));
    printMessage(ctx, "%s", line);
    if (s->debugLevel > 0) debugNodeBlock(s, line);

    // The gap has a meaning only once an integer point is known.
    if (!s->hasIncumbent) return;
    // The sign is chosen so that a bound on the proper side of the incumbent gives a gap of zero
    // or more for either goal. When minimising, incumbent 10 and bound 10.5 give -0.5.
    const double gap =
        ctx->objectiveGoal == TX_OBJGOAL_MAXIMIZE ? bound - s->incumbentValue : s->incumbentValue - bound;
    // Crossings no larger than the absolute gap tolerance pass silently. With a positive grid step
    // and a finite bound, rootBound already stops at the incumbent, so the gap cannot be negative
    // there.
    if (gap < -ctx->options.mip_opt_gap_abs) {
        const char* warning = "  WARNING -- optimality gap is negative\n";
        printMessage(ctx, "%s", warning);
        if (s->debugLevel >= 1) debugNodeBlock(s, warning);
    }
}

}  // namespace

void mipDebugLog(const MinlpSolver* s, const char* format, ...) {
    // A null solver or a closed log is accepted, so callers need no check of their own. The debug
    // level is not looked at here; callers that depend on it test it themselves.
    if (!s || !s->debugLog) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(s->debugLog, format, args);
    va_end(args);
}

// ---- incumbent ----

void updateIncumbent(MinlpSolver* s, double value, const double* x, const double* lambda, const double* c,
                     double absFeasError, double relFeasError, double absOptError, double relOptError) {
    TX_context* ctx = s->context;
    // A point that does not improve leaves everything untouched, so value, point, multipliers,
    // constraints and errors keep describing one and the same point. The test must precede the
    // assignments below, since it compares with the old value and flag.
    if (!improvesIncumbent(s, value)) return;
    const int32_t n = ctx->app_n;
    const int32_t m = ctx->app_m;
    s->hasIncumbent = 1;
    s->incumbentValue = value;
    copyDoubleArray(ctx, n, x, 1, s->incumbentX, 1);
    // The multipliers cover constraints and variables, n + m entries. Widening n first keeps the
    // sum from overflowing 32 bits.
    copyDoubleArray(ctx, static_cast<int64_t>(n) + m, lambda, 1, s->incumbentLambda, 1);
    copyDoubleArray(ctx, m, c, 1, s->incumbentC, 1);
    // Stored only with an accepted point, so a rejected candidate cannot replace the errors that
    // belong to the incumbent.
    storeFinalErrors(ctx, absFeasError, relFeasError, absOptError, relOptError);
    if (s->debugLevel == 1) mipDebugLog(s, "Making this integer feasible point the new incumbent.\n");
    addSolutionJson(s);
}

// Only judges the point and does not install it; the four error outputs have the form
// updateIncumbent takes. They are written only when the answer is 1, and must not be null then.
int startPointIsIncumbentCandidate(MinlpSolver* s, const double* x, double /*obj*/, const double* c,
                                   double* absFeasError, double* relFeasError, double* absOptError,
                                   double* relOptError) {
    TX_context* ctx = s->context;
    // Integrality is tested first, so the constraint violation is computed only for points that
    // could qualify.
    if (countIntInfeasibilities(ctx, x) != 0) return 0;
    const double violation = computeFeasError(ctx, x, c, nullptr, nullptr, nullptr);
    // Written as a negated comparison so that a NaN violation is refused too. A violation of 1e-8
    // still passes, 2e-8 does not.
    if (!(violation <= kStartPointFeasTol)) return 0;
    *absFeasError = violation;
    *relFeasError = 0.0;
    *absOptError = DBL_MAX;
    *relOptError = DBL_MAX;
    // No optimality error is known for a start point, hence the two DBL_MAX values, which scaleFor
    // turns into a scale of 1. The relative feasibility error of 0 gives an infinite scale unless
    // the violation is exactly 0.
    return 1;
}

int hasIncumbent(const MinlpSolver* s) { return s ? s->hasIncumbent : 0; }

// Each output may be null and is then skipped; lambda needs room for n + m entries. On a return of
// 0 no output is written, so the caller's arrays keep their contents.
int getIncumbent(const MinlpSolver* s, double* value, double* x, double* lambda, double* c) {
    if (!s || !s->hasIncumbent) return 0;
    TX_context* ctx = s->context;
    const int32_t n = ctx->app_n;
    const int32_t m = ctx->app_m;
    if (value) *value = s->incumbentValue;
    if (x) copyDoubleArray(ctx, n, s->incumbentX, 1, x, 1);
    if (lambda) copyDoubleArray(ctx, static_cast<int64_t>(n) + m, s->incumbentLambda, 1, lambda, 1);
    if (c) copyDoubleArray(ctx, m, s->incumbentC, 1, c, 1);
    return 1;
}

// Without an incumbent this is the value any finite objective is at least as good as: DBL_MAX when
// minimising, -DBL_MAX when maximising.
double incumbentValueOrWorst(const MinlpSolver* s) {
    if (s->hasIncumbent) return s->incumbentValue;
    return s->context->objectiveGoal == TX_OBJGOAL_MAXIMIZE ? -DBL_MAX : DBL_MAX;
}

int improvesIncumbent(const MinlpSolver* s, double f) {
    // The first integer point is taken whatever its objective, as there is nothing to compare it
    // with.
    if (!s->hasIncumbent) return 1;
    const TX_context* ctx = s->context;
    const double incumbent = s->incumbentValue;
    // The required improvement grows with the objective but is never measured against less than 1.
    // With a relative tolerance of 1e-4, a smaller absolute one and values near -200, a new point
    // must gain about 0.02.
    const double t = std::max(ctx->mipIncumbentAbsTol,
                              ctx->mipIncumbentRelTol * std::max({1.0, std::fabs(f), std::fabs(incumbent)}));
    const bool max = ctx->objectiveGoal == TX_OBJGOAL_MAXIMIZE;
    // On a grid the next better integer point is a whole step away.
    const double target = gridCutoff(s->objectiveGrid, incumbent, max);
    // Both demands must be met, so the stricter target counts. When minimising with incumbent 10,
    // grid target 9 and t = 0.001, a value of 9.5 is refused and 9 accepted. A NaN objective fails
    // either comparison.
    if (max) return f >= std::fmax(target, incumbent + t) ? 1 : 0;
    return f <= std::fmin(target, incumbent - t) ? 1 : 0;
}

// Unlike improvesIncumbent, this leaves out the tolerance margin: the cutoff comes from the grid
// and the incumbent alone.
double selectionCutoff(const MinlpSolver* s) {
    if (!s->hasIncumbent) return incumbentValueOrWorst(s);
    return gridCutoff(s->objectiveGrid, s->incumbentValue, s->context->objectiveGoal == TX_OBJGOAL_MAXIMIZE);
}

// ---- integrality ----

int32_t countIntegerVars(const TX_context* ctx) {
    int32_t count = 0;
    for (int32_t j = 0; j < ctx->app_n; ++j)
        if (isIntegerType(ctx->varTypes[j])) ++count;
    return count;
}

int32_t countIntInfeasibilities(const TX_context* ctx, const double* x) {
    const double tol = ctx->options.mip_integer_tol;
    int32_t count = 0;
    for (int32_t j = 0; j < ctx->app_n; ++j) {
        int32_t value = 0;
        // The type test comes first, so continuous variables are never rounded or counted. The
        // rounded value itself is discarded.
        if (isIntegerType(ctx->varTypes[j]) && !roundToIntegerWithin(tol, x[j], &value)) ++count;
    }
    return count;
}

void fixIntegersFromPoint(const TX_context* ctx, const double* x, int32_t* values) {
    const double tol = ctx->options.mip_integer_tol;
    for (int32_t j = 0; j < ctx->app_n; ++j) {
        // Continuous variables keep this 0. Since 0 is also a valid integer value, a reader needs
        // the variable type to tell the two apart.
        values[j] = 0;
        // The marker replaces whatever the failed rounding left, so one fractional integer
        // variable does not stop the others from being fixed.
        if (isIntegerType(ctx->varTypes[j]) && !roundToIntegerWithin(tol, x[j], &values[j])) values[j] = kNotIntegral;
    }
}

// ---- sub-problems and nodes ----

int beginSubproblemSolve(MinlpSolver* s, const char* name) {
    const int32_t limit = s->context->options.mip_maxsolves;
    // A limit below 1 means no limit. The count rises when a solve is admitted, not when it ends:
    // a limit of 3 admits counts 0, 1 and 2 and refuses the fourth request without counting it.
    if (limit < 1 || s->solveCount < limit) {
        ++s->solveCount;
        if (s->debugLevel == 1 && s->debugLog) {
            mipDebugLog(s, "\n[%5d] Initializing new Tarvex to solve %s\n", s->solveCount, name);
            std::fflush(s->debugLog);
        }
        return 0;
    }
    if (s->debugLevel == 1) mipDebugLog(s, "Maximum number of NLP solves reached.\n");
    // The code tells whether the search stops with an integer point in hand.
    return s->hasIncumbent ? TX_RC_SUBSOLVELIMIT_FEAS : TX_RC_SUBSOLVELIMIT_INFEAS;
}

void recordSubproblemResult(int status, MinlpSolver* s, MinlpNode* node, double objective, float evalSeconds,
                            int32_t iterations) {
    TX_context* ctx = s->context;
    ctx->timers->wallSeconds[kTimerEvalAll] += evalSeconds;
    s->iterationTotal += iterations;
    // The objective is kept whatever the status, which serves only the debug log here.
    ctx->mipLastNodeObj = objective;
    if (s->debugLevel > 0 && s->debugLog) {
        mipDebugLog(s, "Tarvex finished with status %d\n", status);
        mipDebugLog(s, "  Final objective = %24.16e\n", objective);
        // The node is optional, as not every sub-problem need belong to one.
        if (node) NODEprintSubsolveStats(node, s->debugLog);
        mipDebugLog(s, "\n");
        std::fflush(s->debugLog);
    }
}

void countNode(MinlpSolver* s) {
    if (s) ++s->nodeCount;
}

int32_t getNodeCount(const MinlpSolver* s) { return s ? s->nodeCount : 0; }
int32_t getSolveCount(const MinlpSolver* s) { return s ? s->solveCount : 0; }
int32_t getLpIterationCount(const MinlpSolver* s) { return s ? s->iterationTotal : 0; }

// The best bound the tree can prove, tightened by the objective grid where there is one. The node
// log, the gap, the published statistics and the JSON history all read it, so they agree.
double rootBound(const MinlpSolver* s) {
    const int goal = s->context->objectiveGoal;
    if (!s->nodeTree) return noBound(goal);
    const double bound = treeRootBound(s->nodeTree, goal);
    // Without a positive step there is nothing to round to, and a bound of DBL_MAX size means no
    // bound, which rounding must not disturb.
    if (!(s->objectiveGrid.step > 0.0) || std::fabs(bound) >= DBL_MAX) return bound;
    const bool max = goal == TX_OBJGOAL_MAXIMIZE;
    const double rounded = gridRoundBound(s->objectiveGrid, bound, max);
    if (!s->hasIncumbent) return rounded;
    // Rounding may carry the bound past an incumbent slightly off the grid. When minimising, a
    // bound rounded to 8 with incumbent 7.9999999 becomes 7.9999999, so rounding creates no
    // negative gap.
    return max ? std::fmax(rounded, s->incumbentValue) : std::fmin(rounded, s->incumbentValue);
}

double getAbsGap(const MinlpSolver* s) {
    if (!s || !s->hasIncumbent) return DBL_MAX;
    // The absolute value hides a bound on the wrong side of the incumbent; the signed test is in
    // nodeLine.
    return std::fabs(s->incumbentValue - rootBound(s));
}

int isLinearProblem(const MinlpSolver* s) { return s->linear; }
int useActiveSetForNodeLps(const MinlpSolver* s) { return s->activeSetNodeLps; }

int publishMipStats(MinlpSolver* s, MinlpNode* node) {
    // Before the tree exists nothing is published and the context keeps its earlier values.
    if (!s || !s->nodeTree) return 0;
    TX_context* ctx = s->context;
    ctx->mipNodeCount = s->nodeCount;
    ctx->mipSolveCount = s->solveCount;
    ctx->mipAbsGap = getAbsGap(s);
    if (s->hasIncumbent) {
        ctx->mipHasIncumbent = 1;
        // The divisor is at least 1, which avoids a division by zero: a gap of 0.5 gives 0.0025 at
        // incumbent 200, but stays 0.5 at incumbent 0.1.
        ctx->mipRelGap = ctx->mipAbsGap / std::max(1.0, std::fabs(s->incumbentValue));
        copyDoubleArray(ctx, ctx->app_n, s->incumbentX, 1, ctx->mipIncumbentX, 1);
    } else {
        ctx->mipHasIncumbent = 0;
        ctx->mipRelGap = DBL_MAX;
    }
    ctx->mipIncumbentObj = s->incumbentValue;
    ctx->mipRelaxationBound = rootBound(s);
    // The host routine runs after all fields are set, so it can read current statistics. Passing a
    // null node publishes without calling it.
    if (node && ctx->mipNodeRoutine) {
        const int rc = NODEcallHostNodeCallback(ctx, node);
        // Only negative codes reach the caller; zero and positive ones both end as 0.
        if (rc < 0) return rc;
    }
    return 0;
}

// ---- node log ----

void printNodeLogHeader(TX_context* ctx, int outlevel) {
    if (outlevel == 0) return;
    printMessage(ctx, "\n");
    // Method 3 logs iterations rather than tree nodes, so it has its own columns, with a time
    // column from level 3 on.
    if (ctx->options.mip_method == 3) {
        if (outlevel == 1 || outlevel == 2) {
            printMessage(ctx, "                                              Best\n");
            printMessage(ctx, "   Iter    fCount    Objective  FeasError   Incumbent  ||Step||  ||StepI||\n");
            printMessage(ctx, "  ------  --------  ----------  ---------  ----------  --------  ---------\n");
        } else {
            printMessage(ctx,
                         "                                              Best                          Cumulative\n");
            printMessage(ctx,
                         "   Iter    fCount    Objective  FeasError   Incumbent  ||Step||  ||StepI||   Real Time\n");
            printMessage(ctx,
                         "  ------  --------  ----------  ---------  ----------  --------  ---------  ----------\n");
        }
        return;
    }
    if (outlevel == 1) {
        printMessage(ctx, "   Node    Left    Iinf     Objective         Best Relaxatn  Best Incumbent\n");
        printMessage(ctx, "  ------  ------  ------  --------------     --------------  --------------\n");
    } else {
        printMessage(ctx, "                                            Best        Best     Cumulative\n");
        printMessage(ctx, "   Node    Left    Iinf    Objective     Relaxation   Incumbent   Real Time\n");
        printMessage(ctx, "  ------  ------  ------  ----------     ----------  ----------  ----------\n");
    }
}

void printNodeLine(MinlpSolver* s, int outlevel, int32_t intInfeasibilities, double objective) {
    // The asterisk marks a relaxation whose integer variables are all within tolerance.
    nodeLine(s, outlevel, intInfeasibilities == 0 ? '*' : ' ', intInfeasibilities, objective);
}

void printIntegerNodeLine(MinlpSolver* s, int outlevel, int /*unused*/, double value) {
    nodeLine(s, outlevel, '*', 0, value);
}

void printNodeLogText(MinlpSolver* s, const char* text) {
    // The text passes through "%s", so percent signs in it are printed and not read as
    // conversions.
    printMessage(s->context, "%s", text);
    if (s->debugLevel > 0) debugNodeBlock(s, text);
}

void recordBoundHistory(MinlpSolver* s) {
    TX_context* ctx = s->context;
    // Bounds are recorded only when the problem counts as convex; otherwise a relaxation's optimum
    // need not bound the integer one. The counter is separate from that of the solutions.
    if (ctx->options.out_jsoninfo == 0 || !ctx->solveJson || s->convex != 1) return;
    ++s->jsonBoundCount;
    char name[100];
    std::snprintf(name, sizeof name, "Bound%d", s->jsonBoundCount);
    cJSON* entry = cJSON_CreateObject();
    cJSON_AddItemToObject(entry, "Value", cJSON_CreateNumber(rootBound(s)));
    cJSON_AddItemToObject(entry, "Time", cJSON_CreateNumber(elapsedTime(ctx->timers, kTimerSolve)));
    cJSON_AddItemToObject(ctx->solveJson, name, entry);
}
