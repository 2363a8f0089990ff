// Titles, iteration-0 lines and rows of the interior-point and active-set
// debug files. Every format here is fixed text of the system; values come
// from the records the algorithms fill.
#include <cstdio>

#include "core/debug_files.h"
#include "core/iteration_log.h"
#include "core/vector_kernels.h"
#include "tarvex.h"

namespace {

// Length of the release text in the title lines.
constexpr int kReleaseChars = 14;
// Column titles come again before every 20th minor iteration above outlev 2.
constexpr int32_t kTitleInterval = 20;

// Filled by its constructor, so declaring one is enough to have the text ready for a title line.
// The buffer holds kReleaseChars + 1 bytes, 15 here, because the titles print it with %s, which
// needs room for a terminator after the 14 characters.
struct Release {
    char text[kReleaseChars + 1];
    Release() { TXR_get_release(kReleaseChars, text); }
};

// Both print routines for rows ask this once per call, before touching a file, so the files of a
// set repeat their titles at the same row. At outlev 3, minor iterations 20 and 40 give remainder
// 0 and bring titles, 41 does not; at outlev 2 or below the count is not looked at. A count of 0
// also qualifies.
bool titlesDue(const TX_context* ctx) {
    return ctx->options.outlev > 2 && ctx->counters.minorIterations % kTitleInterval == 0;
}

// Passes over NULL slots, since fflush(NULL) would flush all output streams of the process instead
// of doing nothing. Flushing after each header and row hands the lines to the system at once, so
// they are not lost in the stdio buffer if the run ends abnormally.
void flushAll(FILE** files, int count) {
    for (int k = 0; k < count; ++k)
        if (files[k]) std::fflush(files[k]);
}

// Iteration number, or blanks for a step that was not taken.
void rowPrefix(FILE* f, bool accepted, int32_t iteration) {
    // Both branches write ten characters (eight digits and two blanks, or ten blanks), so the
    // columns after the prefix start at the same place whether or not the step was taken.
    if (accepted)
        std::fprintf(f, "%8d  ", iteration);
    else
        std::fputs("          ", f);
}

// ---- interior point ----

bool barrierAccepted(int32_t stepKind) { return stepKind == 1 || stepKind == 4; }

// Kinds 1 and 4 give "Acc", 2 gives "Rej", and anything else, such as 0 or 3, gives "Err". Each
// text is three characters long to fill the Res column.
const char* barrierResult(int32_t stepKind) {
    if (barrierAccepted(stepKind)) return "Acc";
    return stepKind == 2 ? "Rej" : "Err";
}

// Decides whether the normal and tangential fields of a row are shown. The direct mode, 2, fails
// the test, and so does any unknown mode.
bool subproblemMode(int32_t stepMode) { return stepMode == 1 || stepMode == 3; }

// Codes count from 1 while the array counts from 0: code 1 reads labels[0], "ZERO", and code 10
// reads labels[9], "Ntr ". Codes outside 1 to 10, including the 0 of an empty record, give "UNKN".
// The bound 10 must follow the array's length when a label is added, and labels are padded to four
// characters for the type column.
const char* normalStepLabel(int32_t code) {
    static const char* const labels[] = {"ZERO", "Z-  ", "C   ", "Ccut", "C-  ",
                                         "I   ", "Icut", "N   ", "Ncut", "Ntr "};
    return code >= 1 && code <= 10 ? labels[code - 1] : "UNKN";
}

// Termination codes of the projected CG (tangential steps, active-set EQPs).
const char* cgTerminationLabel(int32_t code) {
    // There is no label for 7, so it reads "UNKN" like 0 and any other code not listed. The 0 case
    // matters: it is the code an all-zero record carries in the modes without a tangential step.
    switch (code) {
        case 1: return "ZERO";
        case 2: return "EXCT";
        case 3: return "NCRV";
        case 4: return "TRGN";
        case 5: return "MXIT";
        case 6: return "ILCD";
        case 8: return "MXTM";
        default: return "UNKN";
    }
}

// The theta column exists only under the L-BFGS Hessian option. printBarrierDebugIter makes the
// same test before it prints the value, so the two conditions have to change together or titles
// and rows drift apart.
void summaryColumns(const TX_context* ctx, FILE* f) {
    const bool theta = ctx->effectiveHessopt == TX_HESSOPT_LBFGS;
    std::fputs("  Iter    Res    Objective   PrimFeas  DualFeas    Comp     minComp   maxComp   aveComp", f);
    std::fputs("  maxLmbda  minLmb_g  minSlack/ maxSlack    maxJ      maxH       mu", f);
    if (theta) std::fputs("    theta", f);
    std::fputs("\n", f);
    std::fputs("--------  --- ------------- --------- --------- --------- --------- --------- ---------", f);
    std::fputs(" --------- --------- ---------/---------  --------  --------  --------", f);
    if (theta) std::fputs("  --------", f);
    std::fputs("\n", f);
}

// The dashes give the field widths that the step row in printBarrierDebugIter must fill, including
// the placeholders it writes for values that were not computed.
void stepColumns(FILE* f) {
    std::fputs("  Iter    Res    Objective   PrimFeas  DualFeas    Comp  ", f);
    std::fputs("    Delta   ||step||    ||v||    ||Zu||    ||SOC||   alphaS    alphaLS #bk #cr   pertH   regKKT  regAUG\n",
               f);
    std::fputs("--------  --- ------------- --------- --------- ---------", f);
    std::fputs(" --------- --------- --------- --------- --------- --------- --------- --- ---  ------- ------- -------\n",
               f);
}

// The line above the titles marks the objective, feasibility and complementarity columns as
// belonging to the barrier subproblem. The four reduction columns are ten wide, one more than
// their neighbours, to match the %10.2e of the row.
void barrierColumns(FILE* f) {
    std::fputs("                 Barrier      Barrier   Barrier   Barrier\n", f);
    std::fputs("  Iter    Res   Objective    PrimFeas  DualFeas     Comp ", f);
    std::fputs("   pi_obj    pi_con    nu_low      nu       a_red     a_cred      p_red     p_cred       mu      penErr\n",
               f);
    std::fputs("--------  --- ------------- --------- --------- ---------", f);
    std::fputs(" --------- --------- --------- --------- ---------- ---------- ---------- ---------- --------- ---------\n",
               f);
}

// This table has no objective or feasibility columns, so the iteration number and result are what
// tie its rows to the other files.
void normalColumns(FILE* f) {
    std::fputs("  Iter    Res    ||v||    ||vC||    ||vI||    ||vN||     cred     ||c||  ||c+Av|| type\n", f);
    std::fputs("--------  --- --------- --------- --------- --------- --------- -------- -------- ----\n", f);
}

void tangentialColumns(FILE* f) {
    std::fputs("                 Barrier      Barrier\n", f);
    std::fputs("  Iter    Res   Objective    PrimFeas    CGits type\n", f);
    std::fputs("--------  --- ------------- --------- -------- ----\n", f);
}

// Written once per file, from the header routine; later repeats bring back the column titles
// without this text.
void barrierTitle(FILE* f, const Release& release, const char* kind) {
    std::fprintf(f, "%s (Barrier Algorithm)\n%s information\n\n", release.text, kind);
}

// ---- active set ----

// The step file's type column: how the EQP step was made.
const char* eqpKindLabel(bool byCg, int32_t kind) {
    // The two tables differ, so the solver is settled first. Each case inside returns, so a CG
    // step cannot fall through to the direct labels: kind 5 gives "UNK  " here but "DIQP " below.
    if (byCg) {
        switch (kind) {
            case 1: return "CGNWT";
            case 2: return "CGCHY";
            case 3: return "CGSOC";
            case 4: return "CGLS ";
            default: return "UNK  ";
        }
    }
    // Direct solves: kinds 4 and 6 share the label "DLS  ", so the column cannot tell them apart.
    // Labels are padded to five characters for the type column.
    switch (kind) {
        case 1: return "DNWT ";
        case 2: return "DCHY ";
        case 3: return "DSOC ";
        case 5: return "DIQP ";
        case 4:
        case 6: return "DLS  ";
        default: return "UNK  ";
    }
}

void activeSetTitle(FILE* f, const Release& release, const char* kind) {
    std::fprintf(f, "%s (Active-Set Algorithm)\n%s information\n\n", release.text, kind);
}

void asSummaryColumns(FILE* f) {
    std::fputs("  Iter    Res    Objective   PrimFeas  DualFeas    Comp     CGits ", f);
    std::fputs("     ared       pred     ||d||   ||lmbda||     nu\n", f);
    std::fputs("--------  --- ------------- --------- --------- --------- --------", f);
    std::fputs(" ---------- ---------- --------- --------- ---------\n", f);
}

// Two layouts share the first four columns, up to PrimFeas. The mixed-integer one then has five
// columns, the ordinary one twelve. The caller must pass the same mode that decides the row's
// format.
void asStepColumns(FILE* f, bool misqp) {
    std::fputs("  Iter    Res    Objective   PrimFeas", f);
    if (misqp) {
        std::fputs("   DeltaC    DeltaI    ||d||     ||dI||   ||dSOC||\n", f);
        std::fputs("--------  --- ------------- ---------", f);
        std::fputs(" --------- --------- --------- --------- ---------\n", f);
        return;
    }
    std::fputs("   DeltaLP   alphaLP   ||dLP||   ||dN||   DeltaEQP  alphaEQP  ||dEQP||", f);
    std::fputs("    Delta     ||d||   ||dSOC||   tauPLP  type\n", f);
    std::fputs("--------  --- ------------- ---------", f);
    std::fputs(" --------- --------- --------- --------- --------- --------- ---------", f);
    std::fputs(" --------- --------- --------- --------- -----\n", f);
}

void asLpColumns(FILE* f) {
    std::fputs("  Iter    Res    LPobj    LPinfeas   DeltaLP  ||dLP||  #LP #QP LPits status\n", f);
    std::fputs("--------  --- ---------- --------- --------- --------- --- --- ----- ------\n", f);
}

void asEqpColumns(FILE* f) {
    std::fputs("  Iter    Res    EQPobj   DeltaEQP  ||dEQP||     tol  ", f);
    std::fputs(" #EQP CGits relCG status   tauEQP  type newViol  maxViol   distViol  alphaEQP\n", f);
    std::fputs("--------  --- ---------- --------- --------- ---------", f);
    std::fputs(" ---- ----- ----- ------ --------- ---- ------- --------- --------- ---------\n", f);
}

// There is no Res column in this table. A rejected step shows here by its blank iteration number
// alone. The bar separates the working-set counts from the degeneracy counts.
void asWorkingSetColumns(FILE* f) {
    std::fputs("  Iter     #work    #eq    #ineq   #bnds    #TR ", f);
    std::fputs(" #ch(wk) #ch(TR)    #deg   #degEq  #degIn  #degBd  bnd=TR\n", f);
    std::fputs("--------  ------  ------  ------  ------  ------", f);
    std::fputs(" ------- ------- | ------  ------  ------  ------  ------\n", f);
}

}  // namespace

// ---------------------------------------------------------------- interior point

void printBarrierDebugHeader(TX_context* ctx, FILE** files, const BarrierDebugStart& start) {
    // The handle array is NULL while the set is closed, so this call does nothing when debug files
    // are off.
    if (!files) return;
    const Release release;
    const double obj = shownObjective(ctx, start.objective);
    // An empty or absent residual array gives 0 without calling the kernel. The value goes into
    // the penErr column of the barrier file.
    const double largest =
        start.conCount > 0 && start.conValues ? maxAbsElement(ctx, start.conCount, start.conValues, 1) : 0.0;

    // Slots are tested one by one, because a set may hold NULL handles, for instance for the files
    // after one that failed to open.
    if (FILE* f = files[kBarrierDebugSummary]) {
        barrierTitle(f, release, "Summary");
        summaryColumns(ctx, f);
        // The tabs skip the columns that have no value yet and assume tab stops of eight. The text
        // before them ends at column 39, fourteen tabs reach 144, and four blanks put mu in
        // columns 149 to 157, where the rows print it too.
        std::fprintf(f, "%8d  --- %13.5e %9.2e  \t\t\t\t\t\t\t\t\t\t\t\t\t\t    %9.2e ", start.iteration, obj,
                     start.feasError, start.mu);
        std::fputs("\n", f);
    }
    if (FILE* f = files[kBarrierDebugStep]) {
        barrierTitle(f, release, "Step");
        stepColumns(f);
        // The 21 blanks span the DualFeas and Comp columns, ten characters each, and the separator
        // before Delta, so the trust radius lands under its own title.
        std::fprintf(f, "%8d  --- %13.5e %9.2e                     %9.2e\n", start.iteration, obj, start.feasError,
                     start.radius);
    }
    if (FILE* f = files[kBarrierDebugBarrier]) {
        barrierTitle(f, release, "Barrier subproblem");
        barrierColumns(f);
        // Tabs and blanks again leave out the unknown columns: the penalty falls under nu, then mu
        // and the largest residual fall under the last two titles, mu and penErr.
        std::fprintf(f, "%8d  --- %13.5e %9.2e  \t\t\t\t\t\t        %9.2e \t\t\t\t              %9.2e %9.2e\n",
                     start.iteration, obj, start.feasError, start.penalty, start.mu, largest);
    }
    if (FILE* f = files[kBarrierDebugNormal]) {
        barrierTitle(f, release, "Normal subproblem");
        normalColumns(f);
        std::fprintf(f, "%8d  ---\n", start.iteration);
    }
    if (FILE* f = files[kBarrierDebugTangential]) {
        barrierTitle(f, release, "Tangential subproblem");
        tangentialColumns(f);
        std::fprintf(f, "%8d  --- %13.5e %9.2e\n", start.iteration, obj, start.feasError);
    }
    flushAll(files, kBarrierDebugFiles);
}

// Result, objective and the title decision are worked out once and shared by the five row files,
// so their lines agree for a given iteration. The direct and profile files get no row here, though
// the final flush covers them too.
void printBarrierDebugIter(TX_context* ctx, FILE** files, const BarrierDebugRow& row) {
    if (!files) return;
    const bool titles = titlesDue(ctx);
    const bool accepted = barrierAccepted(row.stepKind);
    const char* result = barrierResult(row.stepKind);
    const double obj = shownObjective(ctx, row.objective);
    // Outside the modes with normal and tangential subproblems their columns
    // read 0 and their codes "UNKN".
    const BarrierDebugRow none{};
    // A reference to one of two whole records, so nothing is copied and `none` must live as long
    // as `sub` is used. In mode 2 the tangential row, for example, shows 0 CG iterations and
    // "UNKN". Result, objective and feasibility are still taken from `row`.
    const BarrierDebugRow& sub = subproblemMode(row.stepMode) ? row : none;

    if (FILE* f = files[kBarrierDebugSummary]) {
        if (titles) summaryColumns(ctx, f);
        rowPrefix(f, accepted, row.iteration);
        std::fprintf(f, "%3s %13.5e %9.2e %9.2e %9.2e %9.2e %9.2e %9.2e %9.2e %9.2e %9.2e/%9.2e %9.2e %9.2e %9.2e ",
                     result, obj, row.feasError, row.dualInfeas, row.complementarity, row.minComp, row.maxComp,
                     row.aveComp, row.maxLambda, row.minPairLambda, row.minSlack, row.maxSlack, row.maxJacobian,
                     row.maxHessian, row.mu);
        // Must match the test in summaryColumns, which adds the theta title under the same option.
        if (ctx->effectiveHessopt == TX_HESSOPT_LBFGS) std::fprintf(f, "%9.2e", row.theta);
        // An unset mark prints as a blank, so each of the three keeps its own position whichever
        // others are set.
        std::fprintf(f, "%1s %1s %1s", row.monotoneMode ? "*" : " ", row.feasibleMode ? "F" : " ",
                     row.watchdog ? "W" : " ");
        std::fputs("\n", f);
    }
    if (FILE* f = files[kBarrierDebugStep]) {
        if (titles) stepColumns(f);
        rowPrefix(f, accepted, row.iteration);
        std::fprintf(f, "%3s %13.5e %9.2e %9.2e %9.2e %9.2e %9.2e", result, obj, row.feasError, row.dualInfeas,
                     row.complementarity, row.radius, row.stepNorm);
        // The step file tests the mode itself instead of using `sub`, to show dashes where the
        // other files show 0. The dashes take twenty characters, the same as the two numbers they
        // replace.
        if (subproblemMode(row.stepMode))
            std::fprintf(f, " %9.2e %9.2e", row.normalStepNorm, row.tangentialStepNorm);
        else
            std::fputs("  --------  --------", f);
        // Without a second-order correction its norm is replaced by dashes of equal width; the
        // step lengths and regularizations are printed in both cases.
        if (row.socComputed)
            std::fprintf(f, " %9.2e %9.2e %9.2e %3d %3d  %7.1e %7.1e %7.1e\n", row.socNorm, row.alphaS, row.alphaLS,
                         row.backtracks, row.correctors, row.pertH, row.kktRegularization, row.augRegularization);
        else
            std::fprintf(f, "  -------- %9.2e %9.2e %3d %3d  %7.1e %7.1e %7.1e\n", row.alphaS, row.alphaLS,
                         row.backtracks, row.correctors, row.pertH, row.kktRegularization, row.augRegularization);
    }
    if (FILE* f = files[kBarrierDebugBarrier]) {
        if (titles) barrierColumns(f);
        rowPrefix(f, accepted, row.iteration);
        std::fprintf(f,
                     "%3s %13.5e %9.2e %9.2e %9.2e %9.2e %9.2e %9.2e %9.2e %10.2e %10.2e %10.2e %10.2e %9.2e %9.2e %1s\n",
                     result, obj, row.feasError, row.dualInfeas, row.complementarity, row.objWeight, row.penaltyWeight,
                     row.penaltyLow, row.penalty, row.actualReduction, row.actualConReduction, row.predictedReduction,
                     row.predictedConReduction, row.mu, row.penaltyError, row.feasibilityPhase ? "R" : " ");
    }
    if (FILE* f = files[kBarrierDebugNormal]) {
        if (titles) normalColumns(f);
        rowPrefix(f, accepted, row.iteration);
        // Everything but the result comes from `sub`, so outside modes 1 and 3 the row is zeros
        // with type "UNKN". The last two norms use a width of 8, as their dashes in normalColumns
        // do.
        std::fprintf(f, "%3s %9.2e %9.2e %9.2e %9.2e %9.2e %8.2e %8.2e %4s\n", result, sub.vNorm, sub.vCauchyNorm,
                     sub.vInteriorNorm, sub.vNewtonNorm, sub.conReduction, sub.conNorm, sub.linearizedConNorm,
                     normalStepLabel(sub.normalStepType));
    }
    if (FILE* f = files[kBarrierDebugTangential]) {
        if (titles) tangentialColumns(f);
        rowPrefix(f, accepted, row.iteration);
        std::fprintf(f, "%3s %13.5e %9.2e %8d %4s\n", result, obj, row.feasError, sub.cgIterations,
                     cgTerminationLabel(sub.tangentialStepType));
    }
    flushAll(files, kBarrierDebugFiles);
}

// ---------------------------------------------------------------- active set

void printActiveSetDebugHeader(TX_context* ctx, FILE** files, const ActiveSetDebugStart& start) {
    // A closed set has no array, and the call then returns before the release text is fetched.
    if (!files) return;
    const Release release;
    const double obj = shownObjective(ctx, start.objective);
    if (FILE* f = files[kDebugSummary]) {
        activeSetTitle(f, release, "Summary");
        asSummaryColumns(f);
        // With tab stops of eight, the nine tabs lead from column 39 to 104, and five blanks place
        // the penalty in columns 110 to 118, under nu.
        std::fprintf(f, "%8d  --- %13.5e %9.2e  \t\t\t\t\t\t\t\t\t     %9.2e\n", start.iteration, obj, start.feasError,
                     start.penalty);
    }
    if (FILE* f = files[kDebugStep]) {
        activeSetTitle(f, release, "Step");
        // The layout is taken from the start record here and from each row's own record later, so
        // both must carry the same mode for the first titles to fit the rows.
        asStepColumns(f, start.misqpMode != 0);
        std::fprintf(f, "%8d  --- %13.5e %9.2e\n", start.iteration, obj, start.feasError);
    }
    // The start record carries no subproblem values, so the LP, EQP and working-set files get
    // titles without an iteration-0 line.
    if (FILE* f = files[kDebugLp]) {
        activeSetTitle(f, release, "LP subproblem");
        asLpColumns(f);
    }
    if (FILE* f = files[kDebugEqp]) {
        activeSetTitle(f, release, "EQP subproblem");
        asEqpColumns(f);
    }
    if (FILE* f = files[kDebugWorkingSet]) {
        activeSetTitle(f, release, "Active Set");
        asWorkingSetColumns(f);
    }
    flushAll(files, kActiveSetDebugFiles);
}

// Any nonzero stepAccepted counts as accepted. Unlike the interior-point rows there is no "Err"
// result: a step is either "Acc" or "Rej".
void printActiveSetDebugIter(TX_context* ctx, FILE** files, const ActiveSetDebugRow& row) {
    if (!files) return;
    const bool titles = titlesDue(ctx);
    const bool accepted = row.stepAccepted != 0;
    const char* result = accepted ? "Acc" : "Rej";
    const double obj = shownObjective(ctx, row.objective);

    if (FILE* f = files[kDebugSummary]) {
        if (titles) asSummaryColumns(f);
        rowPrefix(f, accepted, row.iteration);
        // The last digit, penaltyIncrease, stands after the nu column and has no title of its own.
        std::fprintf(f, "%3s %13.5e %9.2e %9.2e %9.2e %8d %10.2e %10.2e %9.2e %9.2e %9.2e %1d\n", result, obj,
                     row.feasError, row.dualInfeas, row.complementarity, row.cgIterations, row.actualReduction,
                     row.predictedReduction, row.stepNorm, row.lambdaNorm, row.penalty, row.penaltyIncrease);
    }
    if (FILE* f = files[kDebugStep]) {
        // Repeated titles follow the mode of the row about to be printed, so they describe the
        // line directly below them.
        if (titles) asStepColumns(f, row.misqpMode != 0);
        rowPrefix(f, accepted, row.iteration);
        if (row.misqpMode) {
            std::fprintf(f, "%3s %13.5e %9.2e %9.2e %9.2e %9.2e %9.2e %9.2e\n", result, obj, row.feasError,
                         row.continuousRadius, row.integerRadius, row.stepNorm, row.integerStepNorm, row.socStepNorm);
            // At most one note is written, on a line of its own after the row. The order sets the
            // priority: if the Hessian was rescaled and the MIQP relaxed in the same iteration,
            // only "*Rescale Hessian" appears.
            if (row.restartFromBetter)
                std::fputs("*Restart from better X\n", f);
            else if (row.hessianRescaled)
                std::fputs("*Rescale Hessian\n", f);
            else if (row.miqpRelaxed)
                std::fputs("*Relax MIQP and Round\n", f);
        } else {
            // The format leaves the line open so that the " F" mark can still join it; the newline
            // is written afterwards in either case.
            std::fprintf(f, "%3s %13.5e %9.2e %9.2e %9.2e %9.2e %9.2e %9.2e %9.2e %9.2e %9.2e %9.2e %9.2e %9.2e %5s",
                         result, obj, row.feasError, row.lpRadius, row.lpStepLength, row.lpStepNorm,
                         row.normalStepNorm, row.eqpRadius, row.eqpStepLength, row.eqpStepNorm, row.radius,
                         row.stepNorm, row.socStepNorm, row.tauPlp, eqpKindLabel(row.eqpByCg != 0, row.eqpKind));
            if (row.stepFlagged) std::fputs(" F", f);
            std::fputs("\n", f);
        }
    }
    if (FILE* f = files[kDebugLp]) {
        if (titles) asLpColumns(f);
        rowPrefix(f, accepted, row.iteration);
        std::fprintf(f, "%3s %10.2e %9.2e %9.2e %9.2e %3d %3d %5d    %3d\n", result, row.lpObjective,
                     row.lpInfeasibility, row.lpRadius, row.lpStepNorm, row.lpSolves, row.qpSolves, row.lpIterations,
                     row.lpStatus);
    }
    if (FILE* f = files[kDebugEqp]) {
        if (titles) asEqpColumns(f);
        rowPrefix(f, accepted, row.iteration);
        // Both counts are converted before dividing, since an integer division would cut 3 / 4 to
        // 0 instead of giving 0.75. A divisor of 0 yields 0.00 rather than a division by zero.
        const float relCg = row.relCgDenominator != 0 ? static_cast<float>(row.relCgNumerator) /
                                                            static_cast<float>(row.relCgDenominator)
                                                      : 0.0f;
        // The step length is printed last, after the violation columns, although it belongs with
        // the radius and step norm near the front; the order follows asEqpColumns. The type column
        // uses the same termination labels as the interior-point tangential file.
        std::fprintf(f, "%3s %10.2e %9.2e %9.2e %9.2e %4d %5d %5.2f     %2d %9.2e %4s %7d %9.2e %9.2e %9.2e\n", result,
                     row.eqpObjective, row.eqpRadius, row.eqpStepNorm, row.eqpTolerance, row.eqpSolves,
                     row.eqpCgIterations, static_cast<double>(relCg), row.eqpStatus, row.tauEqp,
                     cgTerminationLabel(row.eqpTermination), row.newViolations, row.maxViolation, row.distViolation,
                     row.eqpStepLength);
    }
    if (FILE* f = files[kDebugWorkingSet]) {
        if (titles) asWorkingSetColumns(f);
        rowPrefix(f, accepted, row.iteration);
        // The result text is left out to match the titles. The bar in the format must stay between
        // the seventh and eighth counts, where asWorkingSetColumns draws it.
        std::fprintf(f, "%6d  %6d  %6d  %6d  %6d  %6d  %6d | %6d  %6d  %6d  %6d  %6d\n", row.working, row.equalities,
                     row.inequalities, row.bounds, row.trustRegion, row.workingChanges, row.trustRegionChanges,
                     row.degenerate, row.degenerateEq, row.degenerateIneq, row.degenerateBounds,
                     row.boundsAtTrustRegion);
    }
    flushAll(files, kActiveSetDebugFiles);
}
