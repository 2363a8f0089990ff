/*
 * Writes the closing report of a solve. printFinal drives it: an optional CSV row comes first,
 * then the multistart line, an exit message chosen by the return code, the hints, and finally
 * statistics, times and the solution. Options such as outlev and out_hints, together with the
 * isMip flag, decide how far it gets. The helpers read settings and counters from the context,
 * while the objective, the errors and the vectors are passed down as arguments. The CSV row may
 * belong to another context than the one being reported, which csvRowOwner works out.
 */
#include "core/final_report.h"

#include <cmath>

#include "core/print.h"
#include "core/services.h"
#include "core/stats_files.h"
#include "core/timers.h"

#ifndef TARVEX_SUPPORT_CONTACT
// The guard lets a build define its own contact text; supportContact hands it to the messages
// below that ask the user to get in touch.
#define TARVEX_SUPPORT_CONTACT "tarvex-support@example.org"
#endif

// Finds the context whose options and CSV output apply to a row about ctx. The role flags are
// tested in a fixed order and the first one set decides, so a context flagged both multi-algorithm
// and multistart goes to its creator, not to topContext. Only one step up is taken, and a missing
// link gives ctx itself, so the result is not null for a valid ctx.
TX_context* csvRowOwner(TX_context* ctx) {
    // The driver that created a multi-algorithm, role-11 or tuner child is the
    // first member of the record its owner link points to.
    auto creator = [ctx]() -> TX_context* {
        // ownerLink is untyped, and reading it as a pointer to a context pointer works only while
        // the driver stays the first member of every record it can point to. Moving that member
        // would make this read something else.
        TX_context* driver = ctx->ownerLink ? *static_cast<TX_context**>(ctx->ownerLink) : nullptr;
        return driver ? driver : ctx;
    };
    if (ctx->roleMultiAlgorithm) return creator();
    if (ctx->roleFlag11) return creator();
    if (ctx->roleMultistart) return ctx->topContext ? ctx->topContext : ctx;
    if (ctx->roleTuner) return creator();
    return ctx;
}

namespace {

// An fstopval at or beyond objrange in magnitude counts as not set. Only a value strictly inside
// the range makes the messages speak of a satisfactory solution.
bool fstopvalWithinObjrange(const OptionsBlock& o) { return std::fabs(o.fstopval) < o.objrange; }

void printMultistartLine(TX_context* ctx, int code) {
    // Any code other than 0 falls through to msFeasibleFound, so a run cut short by a limit still
    // reports whether it holds a feasible estimate.
    if (code == 0) {
        if (fstopvalWithinObjrange(ctx->options))
            printMessage(ctx, "MULTISTART: Best optimal or satisfactory solution is returned.\n");
        else
            printMessage(ctx, "MULTISTART: Best locally optimal solution is returned.\n");
    } else if (ctx->msFeasibleFound) {
        printMessage(ctx, "MULTISTART: Best feasible solution estimate is returned.\n");
    } else {
        printMessage(ctx, "MULTISTART: Least infeasible point is returned.\n");
    }
}

void printOptimalExit(TX_context* ctx) {
    const OptionsBlock& o = ctx->options;
    // With multistart and a usable fstopval this wording covers both outcomes, so it comes before
    // the test of stoppedAtFstopval and no objective limit is printed.
    if (o.ms_enable == 1 && fstopvalWithinObjrange(o)) {
        printMessage(ctx, "EXIT: Optimal or satisfactory solution found.\n");
    } else if (ctx->stoppedAtFstopval) {
        printMessage(ctx, "EXIT: Satisfactory solution found.\n");
        if (ctx->objectiveGoal == TX_OBJGOAL_MAXIMIZE)
            printMessage(ctx, "      The solution estimate is feasible with objective >= %e\n", o.fstopval);
        else
            printMessage(ctx, "      The solution estimate is feasible with objective <= %e\n", o.fstopval);
    } else if (o.algorithm == -1) {
        printMessage(ctx, "EXIT: Termination after presolve.\n");
    } else if (o.algorithm == -2) {
        printMessage(ctx, "EXIT: Termination after initial point.\n");
    } else if (o.algorithm < 0) {
        printMessage(ctx, "EXIT: Unknown termination.\n");
    } else if (ctx->convexityStatus == 1) {
        printMessage(ctx, "EXIT: Optimal solution found.\n");
    } else {
        printMessage(ctx, "EXIT: Locally optimal solution found.\n");
    }
}

void printExitMessage(TX_context* ctx, int code) {
    const OptionsBlock& o = ctx->options;
    // Each named case returns after printing. Leaving the switch leads to the range check and the
    // unknown-code message below, so a new case that ends in break would print a second,
    // contradictory exit message.
    switch (code) {
        case TX_RC_SOLVED: printOptimalExit(ctx); return;
        case TX_RC_FEAS_DUAL_INACCURATE:
            printMessage(ctx, "EXIT: Primal feasible solution estimate cannot be improved. It appears to be\n");
            printMessage(ctx, "      optimal, but desired accuracy in dual feasibility could not be achieved.\n");
            return;
        case TX_RC_FEAS_STEP_SMALL:
            printMessage(ctx, "EXIT: Primal feasible solution; terminate because the relative change in\n");
            // The count is spelled out only when it is not 1, which avoids a text about 1
            // consecutive iterations.
            if (o.xtol_iters == 1)
                printMessage(ctx, "      solution estimate < xtol.\n");
            else
                printMessage(ctx, "      solution estimate < xtol for %d consecutive iterations.\n", o.xtol_iters);
            return;
        case TX_RC_FEAS_STALLED:
            printMessage(ctx, "EXIT: Primal feasible solution estimate cannot be improved; desired accuracy\n");
            printMessage(ctx, "      in dual feasibility could not be achieved.\n");
            return;
        case TX_RC_FEAS_OBJ_STALLED:
            printMessage(ctx, "EXIT: Primal feasible solution; terminate because the relative change in\n");
            printMessage(ctx, "      the objective function < %e for %d consecutive feasible iterations.\n", o.ftol,
                         o.ftol_iters);
            printMessage(ctx, "      Decrease ftol or increase ftol_iters to try for more accuracy.\n");
            return;
        case TX_RC_LOCALLY_INFEASIBLE:
            // Without an analysed model the text speaks of no convergence to a point. With one,
            // the convexity status decides between a definite verdict and a local one that
            // suggests multistart.
            if (!ctx->modelAnalysed) {
                printMessage(ctx, "EXIT: The problem is determined to be infeasible.\n");
            } else if (ctx->convexityStatus == 1) {
                printMessage(ctx, "EXIT: Convergence to an infeasible point. The problem is determined\n");
                printMessage(ctx, "      to be infeasible.\n");
            } else {
                printMessage(ctx, "EXIT: Convergence to an infeasible point. Problem appears to be locally\n");
                printMessage(ctx, "      infeasible. If problem is believed to be feasible, try multistart \n");
                printMessage(ctx, "      to search for feasible points, or decrease infeastol.\n");
            }
            return;
        case TX_RC_INFEAS_STEP_SMALL:
            printMessage(ctx, "EXIT: Terminate at infeasible point because the relative change in solution\n");
            if (o.xtol_iters == 1)
                printMessage(ctx, "      estimate < xtol.\n");
            else
                printMessage(ctx, "      estimate < xtol for %d consecutive iterations.\n", o.xtol_iters);
            return;
        case TX_RC_INFEAS_STALLED:
            if (ctx->convexityStatus == 1) {
                printMessage(ctx, "EXIT: Current infeasible solution estimate cannot be improved.\n");
            } else {
                printMessage(ctx, "EXIT: Current infeasible solution estimate cannot be improved. Problem may\n");
                printMessage(ctx, "      be locally infeasible. If problem is believed to be feasible, try\n");
                printMessage(ctx, "      multistart to search for feasible points.\n");
            }
            return;
        case TX_RC_MS_NO_FEASIBLE: printMessage(ctx, "MULTISTART: No primal feasible point found.\n"); return;
        case TX_RC_INFEAS_CON_BOUNDS:
            printMessage(ctx, "EXIT: Problem determined to be infeasible with respect to constraint bounds.\n");
            return;
        case TX_RC_INFEAS_VAR_BOUNDS:
            printMessage(ctx, "EXIT: Problem determined to be infeasible with respect to variable bounds.\n");
            return;
        case TX_RC_UNBOUNDED:
            // For a linear problem under algorithm 3 or 4 the message makes no statement about a
            // feasible iterate or about objrange.
            if (ctx->isLinearProblem && (ctx->effectiveAlgorithm == 3 || ctx->effectiveAlgorithm == 4)) {
                printMessage(ctx, "EXIT: Problem appears to be unbounded.\n");
            } else {
                printMessage(ctx, "EXIT: Problem appears to be unbounded. Iterate is feasible and objective\n");
                printMessage(ctx, "      magnitude > objrange.\n");
            }
            return;
        case TX_RC_UNBOUNDED_OR_INFEASIBLE: printMessage(ctx, "EXIT: Problem is unbounded or infeasible.\n"); return;
        case TX_RC_ITERLIMIT_FEAS:
            printMessage(ctx, "EXIT: Iteration limit reached. Current point is feasible.\n");
            return;
        case TX_RC_TIMELIMIT_FEAS: printMessage(ctx, "EXIT: Time limit reached. Current point is feasible.\n"); return;
        case TX_RC_EVALLIMIT_FEAS:
            printMessage(ctx, "EXIT: Function evaluation limit reached. Current point is feasible.\n");
            return;
        case TX_RC_ITERLIMIT_INFEAS:
            printMessage(ctx, "EXIT: Iteration limit reached. Current point is infeasible.\n");
            return;
        case TX_RC_TIMELIMIT_INFEAS:
            printMessage(ctx, "EXIT: Time limit reached. Current point is infeasible.\n");
            return;
        case TX_RC_EVALLIMIT_INFEAS:
            printMessage(ctx, "EXIT: Function evaluation limit reached. Current point is infeasible.\n");
            return;
        case TX_RC_CALLBACK_ERROR: printMessage(ctx, "EXIT: Callback function error.\n"); return;
        case TX_RC_LPSOLVER_ERROR: printMessage(ctx, "EXIT: LP solver error.\n"); return;
        case TX_RC_EVAL_ERROR: printMessage(ctx, "EXIT: Evaluation error.\n"); return;
        case TX_RC_NO_MEMORY: printMessage(ctx, "EXIT: Not enough memory available to solve problem.\n"); return;
        case TX_RC_USER_STOP: printMessage(ctx, "EXIT: Termination by user.\n"); return;
        case TX_RC_INTERNAL_ERROR:
            printMessage(ctx, "EXIT: Internal Error.  Please notify %s.\n", supportContact());
            return;
        default: break;
    }
    // The codes in this block descend, with TX_RC_BAD_PARAM as the lowest and
    // TX_RC_FILE_OPEN_ERROR as the highest. Both ends are included, and a code handled by a case
    // above does not get here.
    if (code <= TX_RC_FILE_OPEN_ERROR && code >= TX_RC_BAD_PARAM) {
        printMessage(ctx, "EXIT: Fatal Error, TXR_RC = %d.  Please check the User Manual.\n", code);
        return;
    }
    printMessage(ctx, "EXIT: Unknown termination code %d.\n", code);
    printMessage(ctx, "      Please notify %s.\n", supportContact());
}

void printTimes(TX_context* ctx) {
    const TimerBlock* t = ctx->timers;
    // One format shared by the three calls keeps the line identical whichever timer is reported.
    // It takes the wall time first and the CPU time second, both as floating-point values.
    const char* line = "Total program time (secs)           =  %10.3f (%10.3f CPU time)\n";
    // Multistart is tested first, so a multistart run using algorithm 5 reports the multistart
    // timer. The evaluation time is printed only in the last branch, for a plain solve.
    if (ctx->options.ms_enable == 1) {
        printMessage(ctx, line, elapsedTime(t, kTimerMultistart), elapsedCpuTime(t, kCpuTimerMultistart));
    } else if (ctx->effectiveAlgorithm == 5) {
        printMessage(ctx, line, elapsedTime(t, kTimerMultiAlgorithm), elapsedCpuTime(t, kCpuTimerMultiAlgorithm));
    } else {
        printMessage(ctx, line, elapsedTime(t, kTimerSolve), elapsedCpuTime(t, kCpuTimerSolve));
        printMessage(ctx, "Time spent in evaluations (secs)    =  %10.3f\n", t->wallSeconds[kTimerEvalAll]);
    }
}

// An item without a name of its own prints as an empty one.
const char* nameOrEmpty(char* const* names, int32_t i) { return names[i] ? names[i] : ""; }

// Prints the vectors only at outlev 5 or 6. Level 5 lists x alone and does not read lambda or c;
// level 6 lists constraints and variables together with their multipliers. Without a name array
// the items are shown by their zero-based index.
void printSolution(TX_context* ctx, int32_t n, int32_t m, const double* x, const double* c, const double* lambda) {
    char* const* varNames = ctx->varNames;
    if (ctx->options.outlev == 5) {
        printMessage(ctx, "\n");
        printMessage(ctx, "Solution Vector\n");
        printMessage(ctx, "---------------\n");
        for (int32_t i = 0; i < n; ++i) {
            if (varNames)
                printMessage(ctx, "%15s = %19.11e\n", nameOrEmpty(varNames, i), x[i]);
            else
                printMessage(ctx, "x[%8d] = %19.11e\n", i, x[i]);
        }
        return;
    }
    if (ctx->options.outlev != 6) return;
    // A model without constraints gets no constraint table at all, not even its heading.
    if (m >= 1) {
        char* const* conNames = ctx->conNames;
        printMessage(ctx, "\n");
        printMessage(ctx, "Constraint Vector \t\t     Lagrange Multipliers\n");
        printMessage(ctx, "----------------- \t\t     ---------------------\n");
        for (int32_t j = 0; j < m; ++j) {
            if (conNames)
                printMessage(ctx, "%15s = %19.11e,  lambda[%8d] = %19.11e\n", nameOrEmpty(conNames, j), c[j], j,
                             lambda[j]);
            else
                printMessage(ctx, "c[%8d] = %19.11e,   lambda[%8d] = %19.11e\n", j, c[j], j, lambda[j]);
        }
    }
    printMessage(ctx, "\n");
    printMessage(ctx, "Solution Vector\n");
    printMessage(ctx, "---------------\n");
    for (int32_t i = 0; i < n; ++i) {
        // The bound multipliers follow the m constraint multipliers, and the printed index is the
        // position in that joint array. With m = 3 the first variable is shown with lambda[3].
        const int32_t k = m + i;
        if (varNames)
            printMessage(ctx, "%15s = %19.11e,  lambda[%8d] = %19.11e\n", nameOrEmpty(varNames, i), x[i], k, lambda[k]);
        else
            printMessage(ctx, "x[%8d] = %19.11e,   lambda[%8d] = %19.11e\n", i, x[i], k, lambda[k]);
    }
}

void printStatistics(TX_context* ctx, int32_t n, int32_t m, double objective, const double* x, const double* c,
                     const double* lambda, double feasAbs, double feasRel, double optAbs, double optRel) {
    const SolveCounters& k = ctx->counters;
    printMessage(ctx, "\n");
    printMessage(ctx, "Final Statistics\n");
    printMessage(ctx, "----------------\n");
    printMessage(ctx, "Final objective value               = %22.14e\n", objective);
    printMessage(ctx, "Final feasibility error (abs / rel) =   %8.2e / %8.2e\n", feasAbs, feasRel);
    printMessage(ctx, "Final optimality error  (abs / rel) =   %8.2e / %8.2e\n", optAbs, optRel);
    printMessage(ctx, "# of iterations                     = %10d \n", k.iterations);
    printMessage(ctx, "# of CG iterations                  = %10d \n", k.cgIterations);
    // The same two counters are printed either way; for a least-squares model only their labels
    // change to residual and Jacobian evaluations.
    if (ctx->isLeastSquares) {
        printMessage(ctx, "# of residual evaluations           = %10d\n", k.funcEvals);
        printMessage(ctx, "# of Jacobian evaluations           = %10d\n", k.gradEvals);
    } else {
        printMessage(ctx, "# of function evaluations           = %10d\n", k.funcEvals);
        printMessage(ctx, "# of gradient evaluations           = %10d\n", k.gradEvals);
    }
    // Only settings 1 and 5 have a second-derivative count to show. For any other value the line
    // is left out instead of printing a zero.
    if (ctx->effectiveHessopt == 1)
        printMessage(ctx, "# of Hessian evaluations            = %10d\n", k.hessEvals);
    else if (ctx->effectiveHessopt == 5)
        printMessage(ctx, "# of Hessian-vector product evals   = %10d\n", k.hessVecEvals);
    printTimes(ctx);
    printSolution(ctx, n, m, x, c, lambda);
}

}  // namespace

const char* supportContact() { return TARVEX_SUPPORT_CONTACT; }

void printFinal(TX_context* ctx, int32_t csvRow, int32_t code, int32_t n, int32_t m, double objective, const double* x,
                const double* c, const double* lambda, double feasError, double feasScale, double optError,
                double optScale, int32_t statistics) {
    // The scales are divisors and must not be zero if the relative errors are to be finite. An
    // absolute error of 1e-3 with a scale of 100 gives a relative error of 1e-5.
    const double feasRel = feasError / feasScale;
    const double optRel = optError / optScale;

    // This comes before the outlev test, so a silent run still writes its CSV row. The owner's
    // out_csvinfo decides, not that of ctx, while the row itself describes ctx.
    if (csvRow) {
        TX_context* owner = csvRowOwner(ctx);
        if (owner->options.out_csvinfo) writeCsvRow(owner, ctx, code, objective, feasError, feasRel, optError, optRel);
    }

    const OptionsBlock& o = ctx->options;
    if (o.outlev == 0) return;
    printMessage(ctx, "\n");
    if (o.ms_enable == 1) printMultistartLine(ctx, code);
    // The return has to stay behind the multistart line, which mixed-integer runs still print.
    // They get no exit message, hints or statistics from here.
    if (ctx->isMip) return;  // the mixed-integer report follows

    printExitMessage(ctx, code);
    if (o.out_hints == 1) printHints(ctx);
    // Algorithm values -1 and -2 end the run after presolve or the initial point, so there are no
    // final figures to show. As printStatistics also prints times and solution, those are dropped
    // as well.
    if (statistics && o.algorithm != -1 && o.algorithm != -2)
        printStatistics(ctx, n, m, objective, x, c, lambda, feasError, feasRel, optError, optRel);

    printMessage(ctx, "\n");
    printMessage(ctx, "===============================================================================\n");
    printMessage(ctx, "\n");
}

// The conditions are independent of one another, so several hints can appear in one report.
// printFinal returns earlier when isMip is set, so the hints that require isMip show up only when
// printHints is called directly.
void printHints(TX_context* ctx) {
    const OptionsBlock& o = ctx->options;
    if (ctx->findiffErrorStop) {
        printMessage(ctx, "\nHINT: Stopped because error in finite-difference gradient approximation exceeds\n");
        printMessage(ctx, "      optimality tolerance.  Use findiff_terminate option to control\n");
        printMessage(ctx, "      termination when using finite-differencing.\n");
    }
    if (ctx->msRuleStop) {
        printMessage(ctx, "\nHINT: Multi-start stopped because of a low estimated probability of finding\n");
        printMessage(ctx, "      an unobserved solution. Set ms_terminate=0 to disable multi-start rule-based\n");
        printMessage(ctx, "      termination procedure.\n");
    }
    // The hint needs both a cone that was found and the option at 0, so a user who has already
    // enabled it is not told to do so.
    if (ctx->numConesFound >= 1 && o.bar_conic_enable == 0) {
        printMessage(ctx, "\nHINT: Cone constraints were identified, but option bar_conic_enable=0.\n");
        printMessage(ctx, "      Setting bar_conic_enable=1 may improve performance.\n");
    }
    AnalysedModelShape shape{};
    // The call must stay first in the condition: it fills shape, and the tests after it are
    // skipped when it returns false. A model with complementarity or cones is excluded, even if it
    // has equalities only.
    if (analysedModelShape(ctx, &shape) && shape.objectiveType == -1 && shape.numInequalities == 0 &&
        shape.numEqualities >= 1 && !ctx->isMpecProblem && ctx->numConesFound == 0) {
        printMessage(ctx, "\nHINT: The problem seems to be a least-squares model (i.e. the objective\n");
        printMessage(ctx, "      function is constant and there are no general inequality constraints).\n");
        printMessage(ctx, "      Using the Tarvex least-squares interface may improve performance.\n");
    }
    // The sum is formed in 64 bits because two large 32-bit counts could overflow. The limit is
    // included: 60000 variables and 40000 constraints reach 100000 and trigger the hint.
    if (ctx->effectiveLinsolver < 6 && static_cast<int64_t>(ctx->app_n) + ctx->app_m >= 100000) {
        printMessage(ctx, "\nHINT: For large problems, one of the parallel linear solvers available in \n");
        printMessage(ctx, "      Tarvex (e.g., linsolver=6, 7, or 8) may improve performance.\n");
    }
    if (ctx->isQpProblem || ctx->isQcqpProblem) {
        if (o.convex == -1) {
            const float checkSeconds = ctx->timers->wallSeconds[kTimerConvexityCheck];
            const float solveSeconds = elapsedTime(ctx->timers, kTimerSolve);
            // No share of a solve that has not lasted a millisecond yet.
            const float share = solveSeconds > 0.0f ? 100.0f * checkSeconds / solveSeconds : 0.0f;
            if (share >= 1.0f) {
                printMessage(ctx, "\nHINT: Tarvex spent %5.1f%% of solution time (%f secs) checking model\n",
                             static_cast<double>(share), static_cast<double>(checkSeconds));
                printMessage(ctx, "      convexity. To skip the automatic convexity checker for QPs and QCQPs,\n");
                printMessage(ctx, "      explicity set the user option convex=0 or convex=1.\n");
            }
        }
        // The advice is given only if the solve ended with a nonzero return code and no
        // initialization strategy was selected, so a successful run is not told to experiment.
        if (ctx->convexityStatus != 1 && ctx->effectiveNcvxQcqpInit == 0 && ctx->work.returnCode != 0) {
            printMessage(ctx, "\nHINT: The problem appears to be a non-convex QP or QCQP.  It is advised to\n");
            printMessage(ctx, "      experiment with different initialization strategies via the user option\n");
            printMessage(ctx, "      ncvx_qcqp_init to try to improve performance or the solution quality.\n");
        }
    }
    if (o.mip_method == 1 && o.mip_multistart < 1 && ctx->convexityStatus != 1 && ctx->isMip) {
        printMessage(ctx, "\nHINT: The problem may be a non-convex mixed-integer problem.  Set\n");
        printMessage(ctx, "      mip_multistart=1 to enable a mixed-integer multistart heuristic,\n");
        printMessage(ctx, "      which may improve the chances of finding the global solution.\n");
    }
    // Unlike the hint before it, this one ignores the convexity status but also requires
    // multistart to be off. The two need different mip_method values, so at most one of them is
    // printed.
    if (o.mip_method == 3 && o.mip_multistart < 1 && o.ms_enable < 1 && ctx->isMip) {
        printMessage(ctx, "\nHINT: The MISQP algorithm is just a heuristic for mixed-integer problems.\n");
        printMessage(ctx, "      Use mip_multistart=1 to enable a mixed-integer multistart heuristic,\n");
        printMessage(ctx, "      which may improve the chances of finding the global solution.\n");
    }
}
