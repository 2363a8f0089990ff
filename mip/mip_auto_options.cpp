// Resolution of the automatic mixed-integer options, once per solve, after
// presolve and before the solve object is made: every later reader sees
// concrete values only.
#include "core/option_checks.h"
#include "core/print.h"
#include "core/problem_characteristics.h"
#include "mip/mip_entry.h"

namespace {

void recordUserSettings(TX_context* ctx) {
    const OptionsBlock& o = ctx->options;
    // Designated initialisers must follow the declaration order of UserMipSettings, so a new
    // member goes in at its declared place. The values are copies, which later changes to the
    // options do not reach.
    ctx->userMipSettings = UserMipSettings{
        .mipMethod = o.mip_method,
        .mipBranchrule = o.mip_branchrule,
        .mipSelectrule = o.mip_selectrule,
        .mipRounding = o.mip_rounding,
        .mipRootalg = o.mip_rootalg,
        .mipLpalg = o.mip_lpalg,
        .mipNodealg = o.mip_nodealg,
        .mipHeuristic = o.mip_heuristic,
        .mipPseudoinit = o.mip_pseudoinit,
        .mipMir = o.mip_mir,
        .mipClique = o.mip_clique,
        .mipZerohalf = o.mip_zerohalf,
        .mipLiftproject = o.mip_liftproject,
        .mipKnapsack = o.mip_knapsack,
        .mipHeuristicStrategy = o.mip_heuristic_strategy,
        .mipHeuristicFeaspump = o.mip_heuristic_feaspump,
        .mipHeuristicMpec = o.mip_heuristic_mpec,
        .mipHeuristicDiving = o.mip_heuristic_diving,
        .mipHeuristicLns = o.mip_heuristic_lns,
        .mipOutinterval = o.mip_outinterval,
        .mipHeuristicMisqp = o.mip_heuristic_misqp,
        .mipGomory = o.mip_gomory,
    };
}

void printClassLines(TX_context* ctx) {
    if (ctx->quietCharacteristics) return;
    // 1 is convex and -1 non-convex; any other value prints the class without a claim about
    // convexity.
    const int32_t convexity = ctx->convexityStatus;
    if (ctx->isLP) printMessage(ctx, "The problem is identified as a MILP.\n");
    if (ctx->isQP) {
        if (convexity == 1)
            printMessage(ctx, "The problem is identified as a convex MIQP.\n");
        else if (convexity == -1)
            printMessage(ctx, "The problem is identified as a non-convex MIQP.\n");
        else
            printMessage(ctx, "The problem is identified as a MIQP.\n");
    }
    if (ctx->isQCQP) {
        if (convexity == 1)
            printMessage(ctx, "The problem is identified as a convex MIQCQP.\n");
        else if (convexity == -1)
            printMessage(ctx, "The problem is identified as a non-convex MIQCQP.\n");
        else
            printMessage(ctx, "The problem is identified as a MIQCQP.\n");
    }
}

// Replaces an automatic value, with its line unless silent.
void resolve(TX_context* ctx, int32_t& option, bool automatic, const char* name, int32_t value, bool silent = false) {
    // The caller decides what counts as automatic, because the marker differs: 0 for some options,
    // -1 for others and anything up to 0 for mip_outinterval. A value set by the user returns here
    // unchanged and unprinted.
    if (!automatic) return;
    // The option is written through its reference, so the table rows that follow already read the
    // new value.
    option = value;
    if (!silent) printMessage(ctx, "Tarvex changing %s from AUTO to %d.\n", name, value);
}

// The order of the rows matters. The branching rule, the MIR cuts and the output interval read the
// method, the Gomory cuts read the root algorithm, and the heuristics read their strategy; each
// must be resolved before its readers.
void resolveTable(TX_context* ctx, int linear, int convex) {
    OptionsBlock& o = ctx->options;
    // The strategy itself is never resolved. At -1 each cut family takes its own default; at 0 the
    // automatic families are off.
    const int32_t S = o.mip_cut_strategy;
    const bool milp = ctx->isLP != 0;

    // Non-relaxable integer variables rule out a tree of relaxations, so they lead to method 3,
    // the choice correctMethod would also enforce.
    resolve(ctx, o.mip_method, o.mip_method == 0, "mip_method", o.mip_relaxable != 0 ? 1 : 3);
    resolve(ctx, o.mip_rootalg, o.mip_rootalg == 0, "mip_rootalg", 1);
    resolve(ctx, o.mip_lpalg, o.mip_lpalg == 0, "mip_lpalg", 3);
    // For a problem that is not linear a 0 stays in place and no line is printed.
    resolve(ctx, o.mip_nodealg, o.mip_nodealg == 0 && linear == 1, "mip_nodealg", 3);
    resolve(ctx, o.mip_branchrule, o.mip_branchrule == 0, "mip_branchrule",
            o.mip_method == 1 || o.mip_method == 4 ? 2 : 1);
    resolve(ctx, o.mip_selectrule, o.mip_selectrule == 0, "mip_selectrule", 2);
    // A strategy of 0, 1 or 2 is taken over as it is. At -1 the result is 2, or 0 under method 4.
    resolve(ctx, o.mip_mir, o.mip_mir == -1, "mip_mir", S == -1 ? (o.mip_method == 4 ? 0 : 2) : S);
    // Here a strategy of -1 gives 0, unlike the MIR and knapsack rows, where it can give 2.
    resolve(ctx, o.mip_clique, o.mip_clique == -1, "mip_clique", S == 1 ? 1 : S == 2 ? 2 : 0);
    resolve(ctx, o.mip_zerohalf, o.mip_zerohalf == -1, "mip_zerohalf", S == 1 ? 1 : S == 2 ? 2 : 0);
    resolve(ctx, o.mip_liftproject, o.mip_liftproject == -1, "mip_liftproject", S == 1 || S == 2 ? 1 : 0);
    resolve(ctx, o.mip_knapsack, o.mip_knapsack == -1, "mip_knapsack", S == -1 ? 2 : S);
    int32_t gomory = S;
    // An automatic root algorithm has become 1 by now, so values 2 to 4 can only come from the
    // user. A convex nonlinear problem with all settings automatic thus gets 1, a non-convex one
    // 0.
    if (S == -1) {
        if (linear == 1)
            gomory = 1;
        else if (o.mip_rootalg == 2 || o.mip_rootalg == 3 || o.mip_rootalg == 4)
            gomory = 0;
        else
            gomory = convex == 1 ? 1 : 0;
    }
    resolve(ctx, o.mip_gomory, o.mip_gomory == -1, "mip_gomory", gomory);
    // The default of 2 applies only at strategy -1. An explicit strategy of 2 gives 1 here.
    resolve(ctx, o.mip_cut_flowcover, o.mip_cut_flowcover == -1, "mip_cut_flowcover", S == -1 ? 2 : S == 0 ? 0 : 1);
    resolve(ctx, o.mip_cut_probing, o.mip_cut_probing == -1, "mip_cut_probing", S == 0 ? 0 : 1);
    resolve(ctx, o.mip_rounding, o.mip_rounding == -1, "mip_rounding", 3);
    resolve(ctx, o.mip_heuristic, o.mip_heuristic == -1, "mip_heuristic", 2, true);
    resolve(ctx, o.mip_heuristic_strategy, o.mip_heuristic_strategy == -1, "mip_heuristic_strategy", 1);
    // Read after the row above, so an automatic strategy counts as 1: local search is on, diving
    // and LNS are off, and the feasibility pump and MPEC heuristics run only if the problem is not
    // a MILP.
    const int32_t H = o.mip_heuristic_strategy;
    const bool anyStrategy = H == 1 || H == 2 || H == 3;
    resolve(ctx, o.mip_heuristic_feaspump, o.mip_heuristic_feaspump == -1, "mip_heuristic_feaspump",
            !milp && anyStrategy ? 1 : 0);
    resolve(ctx, o.mip_heuristic_misqp, o.mip_heuristic_misqp == -1, "mip_heuristic_misqp", 0);
    resolve(ctx, o.mip_heuristic_mpec, o.mip_heuristic_mpec == -1, "mip_heuristic_mpec", !milp && anyStrategy ? 1 : 0);
    resolve(ctx, o.mip_heuristic_diving, o.mip_heuristic_diving == -1, "mip_heuristic_diving",
            H == 2 || H == 3 ? 31 : 0);
    resolve(ctx, o.mip_heuristic_lns, o.mip_heuristic_lns == -1, "mip_heuristic_lns", H == 3 ? 3 : 0);
    resolve(ctx, o.mip_heuristic_localsearch, o.mip_heuristic_localsearch == -1, "mip_heuristic_localsearch",
            anyStrategy ? 1 : 0);
    resolve(ctx, o.mip_pseudoinit, o.mip_pseudoinit == 0, "mip_pseudoinit", 1);
    // Under method 1 the result is 0, which also counts as automatic; resolving it again under the
    // same method changes nothing.
    resolve(ctx, o.mip_outinterval, o.mip_outinterval <= 0, "mip_outinterval", o.mip_method == 1 ? 0 : 10, true);
}

// Method choices that cannot work for the problem; they come after the
// table, so a switched method keeps the branching rule of the first.
void correctMethod(TX_context* ctx, int convex) {
    OptionsBlock& o = ctx->options;
    // Complementarity constraints force the switch, while the non-convex case below only prints
    // advice and leaves method 2 in place.
    if (ctx->numCompPairs > 0 && o.mip_method == 2) {
        printMessage(ctx, "WARNING: Option mip_method=%d not valid for problems with\n", 2);
        printMessage(ctx, "         complementarity constraints.\n");
        printMessage(ctx, "         Switching to branch and bound method.\n");
        o.mip_method = 1;
    } else if (convex == 0 && o.mip_method == 2) {
        printMessage(ctx, "WARNING: Option mip_method=%d not intended for nonconvex problem.\n", 2);
        printMessage(ctx, "         Recommend switching to branch and bound method.\n");
    }
    // Tested after the switch above, because that may have chosen method 1. With complementarity
    // constraints and non-relaxable variables, method 2 goes to 1 and then to 3, with both
    // warnings printed.
    if (o.mip_relaxable == 0 && o.mip_method != 3) {
        printMessage(ctx, "WARNING: Option mip_method=%d not valid for problems with\n", o.mip_method);
        printMessage(ctx, "         non-relaxable integer variables.\n");
        printMessage(ctx, "         Switching to mixed-integer SQP (MISQP) method.\n");
        o.mip_method = 3;
    }
    // This looks at the corrected method, so a newpoint setting survives when the method has just
    // been switched to 1 or 3.
    if (o.newpoint != 0 && o.mip_method != 1 && o.mip_method != 3) {
        printMessage(ctx, "WARNING: Option newpoint=%d not valid for MIP problem.\n", o.newpoint);
        printMessage(ctx, "         Resetting to newpoint=%d.\n", 0);
        o.newpoint = 0;
    }
}

bool hasIntegerVariable(const TX_context* ctx) {
    for (int32_t j = 0; j < ctx->app_n; ++j)
        if (ctx->varTypes[j] == TX_VARTYPE_INTEGER || ctx->varTypes[j] == TX_VARTYPE_BINARY) return true;
    return false;
}

}  // namespace

void resolveMipAutoOptions(TX_context* ctx, int linear, int convex, const OptionsBlock& hostOptions) {
    // The snapshot must precede every change, or it would hold resolved values instead of the
    // user's.
    recordUserSettings(ctx);
    // Listed before the table runs, so values chosen here do not show up as settings of the user.
    if (!ctx->quietCharacteristics) printNonDefaultOptions(ctx, hostOptions);
    checkMipGomory(ctx, linear);
    printClassLines(ctx);
    // A linear objective and linear constraints have no second derivatives, so the exact Hessian
    // is empty and its entry count becomes 0.
    if (ctx->isLP && ctx->effectiveHessopt != TX_HESSOPT_EXACT) {
        ctx->effectiveHessopt = TX_HESSOPT_EXACT;
        ctx->app_nnzH = 0;
        if (!ctx->quietCharacteristics)
            printMessage(ctx, "Tarvex changing hessopt to exact (because the problem is a MILP).\n");
    }
    resolveTable(ctx, linear, convex);
    // The table must come first: an automatic method is still 0 before it, and the checks here
    // compare with concrete methods.
    correctMethod(ctx, convex);
    printProblemCharacteristics(ctx);
    // This only warns; the solve goes on with purely continuous variables.
    if (ctx->app_n < 1 || !hasIntegerVariable(ctx))
        printMessage(ctx, "WARNING: MINLP solver invoked, but the problem has no integer variables.\n");
    printMessage(ctx, "\n");
}
