/*
 * Prints the progress table of a solve: printIterHeader writes the titles and the starting row,
 * then printIterLine adds a row for a call that passes its filter. Both take the objective through
 * shownObjective and use the wide layout above level 3, so a caller must give both the same level
 * or the columns will not line up.
 */
#include "core/iteration_log.h"

#include "core/print.h"

double shownObjective(const TX_context* ctx, double objective) {
    // With scaling on, a factor of 10 and a maximisation, -50 becomes -5 and is returned as 5; a
    // factor of zero or less skips the division.
    if (ctx->options.scale != 0 && ctx->objScaleFactor > 0.0) objective /= ctx->objScaleFactor;
    return ctx->objectiveGoal == TX_OBJGOAL_MAXIMIZE ? -objective : objective;
}

void printIterHeader(TX_context* ctx, int level, uint32_t iteration, double objective, double feasError) {
    const double shown = shownObjective(ctx, objective);
    printMessage(ctx, "\n");
    if (level > 3) {
        printMessage(ctx, "  Iter     fCount     Objective      FeasError   OptError    ||Step||    CGits \n");
        printMessage(ctx, "--------  --------  --------------  ----------  ----------  ----------  -------\n");
        printMessage(ctx, "%8d  %8d  %14.6e %11.3e\n", static_cast<int>(iteration), ctx->counters.funcEvals, shown,
                     feasError);
    } else {
        printMessage(ctx, "  Iter      Objective      FeasError   OptError    ||Step||    CGits \n");
        printMessage(ctx, "--------  --------------  ----------  ----------  ----------  -------\n");
        printMessage(ctx, "%8d  %14.6e %11.3e\n", static_cast<int>(iteration), shown, feasError);
    }
}

void printIterLine(TX_context* ctx, int level, uint32_t iteration, uint32_t funcEvals, double objective,
                   double feasError, double optError, double stepNorm, uint32_t cgIterations, int32_t stepKind) {
    const bool printedKind = stepKind == 1 || stepKind == 4;
    // At level 2 a step of kind 2 is dropped while the solve runs and printed once it has
    // finished; at level 3 it is dropped either way.
    if (!printedKind && !(level == 2 && ctx->work.statusWord == kStatusFinished)) return;
    const double shown = shownObjective(ctx, objective);
    if (printedKind && level > 3)
        printMessage(ctx, "%8u  %8u  %14.6e %11.3e %11.3e %11.3e  %7u\n", iteration, funcEvals, shown, feasError,
                     optError, stepNorm, cgIterations);
    else
        printMessage(ctx, "%8u  %14.6e %11.3e %11.3e %11.3e  %7u\n", iteration, shown, feasError, optError, stepNorm,
                     cgIterations);
}
