// The report that closes a mixed-integer solve run by the MinlpSolver
// (mip_method 2, 3 and 4; the parallel branch and bound prints its own).
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "core/final_report.h"
#include "core/print.h"
#include "core/stats_files.h"
#include "core/timers.h"
#include "mip/minlp_solver.h"
#include "mip/mip_entry.h"

namespace {

// Prints the closing report of a mixed-integer solve: an EXIT line chosen from the return code,
// hints, statistics, times, and on request the vectors, a timing block in the debug log and a CSV
// row. printFinalStats drives the rest in print order and works out the gaps itself, since the CSV
// row needs them after they are printed. mip_method 3 takes its own path, with feasibility error,
// iterations and evaluations in place of gaps, nodes and cuts. The counters, timers and options
// are read from the context or the solver, so the solve must have stored them before the report
// starts.
void printExitLines(TX_context* ctx, int code, bool misqp) {
    const OptionsBlock& o = ctx->options;
    switch (code) {
        case TX_RC_SOLVED:
            // For MISQP a solved code is reported as reaching the objective target, not as proven
            // optimality, so the text quotes fstopval. The direction follows the goal: when
            // maximizing the objective is at or above the target, otherwise at or below it.
            if (misqp) {
                printMessage(ctx, "EXIT: Satisfactory solution found.\n");
                if (ctx->objectiveGoal == TX_OBJGOAL_MAXIMIZE)
                    printMessage(ctx, "      The solution estimate is feasible with objective >= %e\n", o.fstopval);
                else
                    printMessage(ctx, "      The solution estimate is feasible with objective <= %e\n", o.fstopval);
            } else if (ctx->convexityStatus == 1) {
                // The claim depends on convexityStatus and not on the gap: 1 states optimality
                // outright, -1 claims no more than a feasible point within the gap tolerance, and
                // any other value states optimality with the convexity assumption spelled out.
                printMessage(ctx, "EXIT: Optimal solution found.\n");
            } else if (ctx->convexityStatus == -1) {
                printMessage(ctx, "EXIT: Satisfactory solution found.\n");
                printMessage(ctx, "      The solution estimate is feasible and satisfies the optimality gap\n");
                printMessage(ctx, "      tolerance. Optimality not verified since model is non-convex.\n");
            } else {
                printMessage(ctx, "EXIT: Optimal solution found (assuming convexity).\n");
            }
            return;
        // misqp is not tested for this code or the two stalled ones below: the text names MISQP
        // whichever method returns them.
        case TX_RC_FEAS_STEP_SMALL:
            printMessage(ctx, "EXIT: MISQP converged to a feasible solution estimate; terminate because the\n");
            // The count is left out when a single small step was enough to stop, because "for 1
            // consecutive iterations" would read badly. With xtol_iters at 3 the line ends in "for
            // 3 consecutive iterations".
            if (o.xtol_iters == 1)
                printMessage(ctx, "      relative change in solution estimate < xtol.\n");
            else
                printMessage(ctx, "      relative change in solution estimate < xtol for %d consecutive iterations.\n",
                             o.xtol_iters);
            return;
        case TX_RC_FEAS_STALLED:
            printMessage(ctx, "EXIT: MISQP feasible solution estimate cannot be improved.\n");
            return;
        case TX_RC_FEAS_OBJ_STALLED:
            printMessage(ctx, "EXIT: MISQP converged to a feasible solution estimate; terminate because the\n");
            printMessage(ctx, "      relative change in the objective function < %e for %d consecutive\n", o.ftol,
                         o.ftol_iters);
            printMessage(ctx, "      feasible iterations.\n");
            return;
        // Three local infeasibility codes share one text. MISQP reports that it found no integer
        // feasible point, which says less than the statement made for the other methods that the
        // problem appears infeasible.
        case TX_RC_LOCALLY_INFEASIBLE:
        case TX_RC_INFEAS_STEP_SMALL:
        case TX_RC_INFEAS_STALLED:
            if (misqp)
                printMessage(ctx, "EXIT: MISQP algorithm completed. No integer feasible point found.\n");
            else
                printMessage(ctx, "EXIT: Problem appears to be infeasible.\n");
            return;
        // These codes give the same infeasibility text for all methods, so they stay apart from
        // the group above, whose wording depends on misqp.
        case TX_RC_MS_NO_FEASIBLE:
        case TX_RC_INFEAS_CON_BOUNDS:
        case TX_RC_INFEAS_VAR_BOUNDS: printMessage(ctx, "EXIT: Problem appears to be infeasible.\n"); return;
        case TX_RC_UNBOUNDED: printMessage(ctx, "EXIT: Problem appears to be unbounded.\n"); return;
        case TX_RC_ITERLIMIT_FEAS:
            printMessage(ctx, "EXIT: Iteration limit reached. Integer feasible point found.\n");
            return;
        case TX_RC_TIMELIMIT_FEAS:
            printMessage(ctx, "EXIT: Time limit reached. Integer feasible point found.\n");
            return;
        case TX_RC_EVALLIMIT_FEAS:
            printMessage(ctx, "EXIT: Function evaluation limit reached. Integer feasible point found.\n");
            return;
        // Running out of work is worded by method: MISQP "completed", while the others have
        // explored all nodes. The infeasible twin further down makes the same split, so change the
        // two together.
        case TX_RC_MIP_EXPLORED_FEAS:
            if (misqp)
                printMessage(ctx, "EXIT: MISQP algorithm completed. Integer feasible point found.\n");
            else
                printMessage(ctx, "EXIT: All nodes have been explored. Integer feasible point found.\n");
            return;
        case TX_RC_MIP_FIRST_FEAS: printMessage(ctx, "EXIT: Terminating at first integer feasible point.\n"); return;
        case TX_RC_SUBSOLVELIMIT_FEAS:
            printMessage(ctx, "EXIT: Subproblem solve limit reached. Integer feasible point found.\n");
            return;
        case TX_RC_NODELIMIT_FEAS:
            printMessage(ctx, "EXIT: Node limit reached. Integer feasible point found.\n");
            return;
        case TX_RC_ITERLIMIT_INFEAS:
            printMessage(ctx, "EXIT: Iteration limit reached. No integer feasible point found.\n");
            return;
        case TX_RC_TIMELIMIT_INFEAS:
            printMessage(ctx, "EXIT: Time limit reached. No integer feasible point found.\n");
            return;
        case TX_RC_EVALLIMIT_INFEAS:
            printMessage(ctx, "EXIT: Function evaluation limit reached. No integer feasible point found.\n");
            return;
        case TX_RC_MIP_EXPLORED_INFEAS:
            if (misqp)
                printMessage(ctx, "EXIT: MISQP algorithm completed. No integer feasible point found.\n");
            else
                printMessage(ctx, "EXIT: All nodes have been explored. No integer feasible point found.\n");
            return;
        case TX_RC_SUBSOLVELIMIT_INFEAS:
            printMessage(ctx, "EXIT: Subproblem solve limit reached. No integer feasible point found.\n");
            return;
        case TX_RC_NODELIMIT_INFEAS:
            printMessage(ctx, "EXIT: Node limit reached. No integer feasible point found.\n");
            return;
        case TX_RC_CALLBACK_ERROR: printMessage(ctx, "EXIT: Callback function error.\n"); return;
        case TX_RC_LPSOLVER_ERROR: printMessage(ctx, "EXIT: LP solver error.\n"); return;
        case TX_RC_EVAL_ERROR: printMessage(ctx, "EXIT: Evaluation error.\n"); return;
        case TX_RC_NO_MEMORY: printMessage(ctx, "EXIT: Not enough memory available to solve problem.\n"); return;
        case TX_RC_USER_STOP: printMessage(ctx, "EXIT: Termination by user.\n"); return;
        // A code without its own case still gets an EXIT line, with the raw number so that it can
        // be looked up. A new return code lands here until a case is added.
        default:
            printMessage(ctx, "EXIT: Termination code %d.\n", code);
            printMessage(ctx, "      Tarvex could not solve the problem.\n");
            return;
    }
}

// A family's count: the rows derived at the root count for the families that
// derive them.
int32_t familyCount(const CutFamilyStats& f, bool withRoot) { return f.treeCuts + (withRoot ? f.rootCuts : 0); }

// Prints the cut total and then one line per family that is switched on. It reads counters
// gathered during the solve and changes nothing.
void printCutCounts(TX_context* ctx) {
    const OptionsBlock& o = ctx->options;
    const CutFamilyStats* f = ctx->cutFamilyStats;
    // The first three families add the cuts derived at the root to those from the tree; the next
    // three count tree cuts alone. With 4 root and 10 tree cuts, a knapsack family reports 14 but
    // a mir family reports 10.
    const int32_t knapsack = familyCount(f[kCutStatsKnapsack], true);
    const int32_t zerohalf = familyCount(f[kCutStatsZeroHalf], true);
    const int32_t clique = familyCount(f[kCutStatsClique], true);
    const int32_t mir = familyCount(f[kCutStatsMir], false);
    const int32_t liftProject = familyCount(f[kCutStatsLiftProject], false);
    const int32_t gomory = familyCount(f[kCutStatsGomory], false);
    // Gomory cuts have two active settings, 1 and 2, while the other families are tested against a
    // single value. That value is 2, except for lift and project, where it is 1.
    const bool gomoryOn = o.mip_gomory == 1 || o.mip_gomory == 2;
    // With no family switched on the whole block is skipped, the total included, so a missing
    // total means cuts were off, whereas a printed 0 means that none were counted.
    if (o.mip_knapsack != 2 && o.mip_zerohalf != 2 && o.mip_clique != 2 && o.mip_mir != 2 && !gomoryOn &&
        o.mip_liftproject != 1)
        return;
    // The total adds all six families whatever their options, while the lines below appear just
    // for active ones. The printed parts therefore add up to the total only if the inactive
    // families counted nothing.
    printMessage(ctx, "# of cuts                           = %8d\n",
                 knapsack + zerohalf + clique + mir + liftProject + gomory);
    if (o.mip_knapsack == 2) printMessage(ctx, "  # of knapsack cuts                = %8d\n", knapsack);
    if (o.mip_zerohalf == 2) printMessage(ctx, "  # of zerohalf cuts                = %8d\n", zerohalf);
    if (o.mip_clique == 2) printMessage(ctx, "  # of clique cuts                  = %8d\n", clique);
    if (o.mip_mir == 2) printMessage(ctx, "  # of mixed integer rounding cuts  = %8d\n", mir);
    if (o.mip_liftproject == 1) printMessage(ctx, "  # of lift and project cuts        = %8d\n", liftProject);
    if (gomoryOn) printMessage(ctx, "  # of gomory mixed-integer cuts        = %8d\n", gomory);
}

// Writes the constraint values at outlev 6 and the solution at outlev 5 and 6; any other level
// prints nothing. Both arrays are indexed as the application's problem, so c needs app_m entries
// and x needs app_n.
void printVectors(TX_context* ctx, const double* x, const double* c) {
    const OptionsBlock& o = ctx->options;
    if (o.outlev != 5 && o.outlev != 6) return;
    printMessage(ctx, "\n");
    // A null c or a problem without constraints drops this section and its heading, and the
    // solution vector is still printed.
    if (o.outlev == 6 && ctx->app_m > 0 && c) {
        printMessage(ctx, "Constraint Vector\n");
        printMessage(ctx, "-----------------\n");
        for (int32_t i = 0; i < ctx->app_m; ++i) {
            // Names are optional twice over: the whole table may be null, or a single entry.
            // Either way the line falls back to the zero-based index.
            const char* name = ctx->conNames ? ctx->conNames[i] : nullptr;
            if (name)
                printMessage(ctx, "%25s = %19.11e\n", name, c[i]);
            else
                printMessage(ctx, "c[%8d] = %19.11e\n", i, c[i]);
        }
        printMessage(ctx, "\n");
    }
    // Tested after the constraint section, so a missing x does not suppress constraint values
    // already printed.
    if (!x) return;
    printMessage(ctx, "Solution Vector\n");
    printMessage(ctx, "---------------\n");
    for (int32_t j = 0; j < ctx->app_n; ++j) {
        const char* name = ctx->varNames ? ctx->varNames[j] : nullptr;
        // Continuous variables get an empty suffix, which lets one format string serve all kinds.
        // varTypes is read without a null test and must cover app_n entries.
        const char* kind = ctx->varTypes[j] == TX_VARTYPE_INTEGER  ? "  (integer variable)"
                           : ctx->varTypes[j] == TX_VARTYPE_BINARY ? "  (binary variable)"
                                                                   : "";
        if (name)
            printMessage(ctx, "%25s = %19.11e%s\n", name, x[j], kind);
        else
            printMessage(ctx, "x[%8d] = %19.11e%s\n", j, x[j], kind);
    }
}

// Writes one timer slot to the debug log with its share of total, so the caller must pass total in
// seconds too. 1.5 seconds out of 6.0 gives 25.0%.
void debugTimingLine(const MinlpSolver* s, const char* label, int slot, double total) {
    const double seconds = s->context->timers->wallSeconds[slot];
    // A total of zero, possible on a very short solve with a coarse clock, yields a share of 0
    // instead of a division by zero.
    const double share = total > 0.0 ? 100.0 * seconds / total : 0.0;
    mipDebugLog(s, "%s =  %12.5f ( %4.1f%% )\n", label, seconds, share);
}

// Breaks the solve time down by phase in the debug log. It dereferences s at once, so the caller
// has to rule out null. The indented rows are parts of the row above them, and so the percentages
// are not meant to add up to 100.
void writeDebugTiming(const MinlpSolver* s) {
    TX_context* ctx = s->context;
    const int32_t method = ctx->options.mip_method;
    // Read once and passed to each row, so that all shares have the same base even if the clock is
    // still running.
    const double total = elapsedTime(ctx->timers, kTimerMipSolve);
    mipDebugLog(s, "\n");
    mipDebugLog(s, "Timing information for MINLP\n");
    mipDebugLog(s, "----------------------------\n");
    mipDebugLog(s, "Total program time (secs)           =  %10.3f (%10.3f CPU time)\n", total,
                static_cast<double>(elapsedCpuTime(ctx->timers, kCpuTimerMip)));
    debugTimingLine(s, "Time spent in all node subproblems ", kMipTimerNodeSubproblems, total);
    debugTimingLine(s, "  Root node subproblem             ", kMipTimerRootSubproblem, total);
    if (method == 1 || method == 4) {
        debugTimingLine(s, "  Relaxed subproblems              ", kMipTimerRelaxedSubproblems, total);
        debugTimingLine(s, "  Fixed int subproblems            ", kMipTimerFixedIntSubproblems, total);
    }
    // The fixed-integer row uses the same timer slot as the one in the branch above, under another
    // label. The two conditions exclude each other, so the slot is printed at most once.
    if (method == 2) {
        debugTimingLine(s, "  HQG master subproblems           ", kMipTimerHqgMaster, total);
        debugTimingLine(s, "  HQG fixed int subproblems        ", kMipTimerFixedIntSubproblems, total);
        debugTimingLine(s, "  HQG feasibility subproblems      ", kMipTimerHqgFeasibility, total);
    }
    debugTimingLine(s, "Time spent in heuristic search     ", kMipTimerHeuristics, total);
    debugTimingLine(s, "Time spent in rounding             ", kMipTimerRounding, total);
    debugTimingLine(s, "Time spent in strong branching     ", kMipTimerStrongBranching, total);
    mipDebugLog(s, "\n");
}

}  // namespace

// Runs the whole report in a fixed order, with the EXIT line first and the CSV row last. lambda is
// accepted but not printed. x and c may be null, in which case their sections are left out.
void printFinalStats(TX_context* ctx, MinlpSolver* s, double objective, int code, const double* x, const double* lambda,
                     const double* c) {
    (void)lambda;
    const OptionsBlock& o = ctx->options;
    const bool misqp = o.mip_method == 3;
    // DBL_MAX stands for "no gap known". Both values keep it under MISQP and when there is no
    // incumbent, and they reach the CSV row that way.
    double absGap = DBL_MAX;
    double relGap = DBL_MAX;

    printMessage(ctx, "\n");
    printExitLines(ctx, code, misqp);
    if (o.out_hints == 1) printHints(ctx);
    printMessage(ctx, "\n");
    printMessage(ctx, "Final Statistics for MIP\n");
    printMessage(ctx, "------------------------\n");
    printMessage(ctx, "Final objective value               = %22.14e\n", objective);
    if (misqp) {
        printMessage(ctx, "Final feasibility error (abs / rel) =   %8.2e / %8.2e\n", ctx->finalFeasError,
                     TXR_get_rel_feas_error(ctx));
        printMessage(ctx, "# of iterations                     = %10d\n", TXR_get_number_iters(ctx));
        printMessage(ctx, "# of function evaluations           = %10d\n", TXR_get_number_FC_evals(ctx));
    } else {
        // Left without a newline on purpose: one of the branches below finishes the line, either
        // with the numbers and a percentage or with "Infinity".
        printMessage(ctx, "Final optimality gap (abs / rel)   =");
        if (hasIncumbent(s)) {
            absGap = getAbsGap(s);
            // Dividing by at least 1 keeps the relative gap from blowing up near a zero objective.
            // An absolute gap of 0.5 at objective 250 gives 0.002, shown as 0.20%; a gap of 0.05
            // at objective 0.1 stays 0.05, shown as 5.00%.
            relGap = absGap / std::max(1.0, std::fabs(objective));
            printMessage(ctx, "%10.2e / %10.2e", absGap, relGap);
            const double percent = 100.0 * relGap;
            // Above a million percent, meaning a relative gap over 1e4, fixed notation would print
            // a very long number, so the exponent form takes over. A NaN fails the comparison and
            // goes there too.
            if (std::fabs(percent) <= 1e6)
                printMessage(ctx, " (%5.2f%%)\n", percent);
            else
                printMessage(ctx, " (%10.2e%%)\n", percent);
        } else {
            printMessage(ctx, "   Infinity\n");
        }
        printMessage(ctx, "# of nodes processed                = %8d\n", getNodeCount(s));
        printMessage(ctx, "# of subproblems processed          = %8d\n", getSolveCount(s));
        // LP iterations are listed for linear problems alone, and s is tested before it is asked.
        if (s && isLinearProblem(s))
            printMessage(ctx, "# of LP iterations                  = %8d\n", getLpIterationCount(s));
        printCutCounts(ctx);
    }
    printMessage(ctx, "Total program time (secs)           =  %10.3f (%10.3f CPU time)\n",
                 static_cast<double>(elapsedTime(ctx->timers, kTimerMipSolve)),
                 static_cast<double>(elapsedCpuTime(ctx->timers, kCpuTimerMip)));
    printMessage(ctx, "Time spent in evaluations (secs)    =  %10.3f\n",
                 static_cast<double>(ctx->timers->wallSeconds[kTimerEvalAll]));
    printVectors(ctx, x, c);
    printMessage(ctx, "\n");
    printMessage(ctx, "===========================================================================\n");
    printMessage(ctx, "\n");
    // The debug switch is read from the solver's own context rather than from ctx, and s is tested
    // first because writeDebugTiming needs it.
    if (s && s->context->options.mip_debug == 1) writeDebugTiming(s);
    // Comes last because it takes the gaps computed above. The two fixed DBL_MAX arguments are
    // passed the same way for every method, while absGap and relGap hold real values only when an
    // incumbent was found outside MISQP.
    if (o.out_csvinfo != 0) writeCsvSolveRecord(ctx, code, objective, DBL_MAX, DBL_MAX, absGap, relGap);
}
