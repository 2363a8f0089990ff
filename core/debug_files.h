// Developer debug files of the interior-point and active-set runs (option
// debug 1 with outlev at least 1): column-oriented text files with one row per
// iteration, showing what the iteration log cannot, closed by a profile report
// of the processor and of where the time went.
//
// Each set is a tracked array of file handles owned by the context
// (ctx->barrierDebugFiles, ctx->activeSetDebugFiles), NULL while closed. The
// algorithms fill the records below; the routines here only format them.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/context.h"
#include "core/threads.h"

// Slots of ctx->barrierDebugFiles, in the order they open.
enum BarrierDebugFile : int32_t {
    kBarrierDebugSummary = 0,  // "tdbg_summIP.log"; the linear systems write their lines here too
    kBarrierDebugStep,         // "tdbg_stepIP.log"
    kBarrierDebugBarrier,      // "tdbg_barrierIP.log"
    kBarrierDebugNormal,       // "tdbg_normalIP.log"
    kBarrierDebugTangential,   // "tdbg_tangIP.log"
    kBarrierDebugDirect,       // "tdbg_directIP.log": direct algorithm only, written by the direct step
    kBarrierDebugProfile,      // "tdbg_profileIP.log"
    kBarrierDebugFiles,
};

// Slots of ctx->activeSetDebugFiles, in the order they open.
enum ActiveSetDebugFile : int32_t {
    kDebugSummary = 0,  // "tdbg_summAS.log"
    kDebugStep,         // "tdbg_stepAS.log"
    kDebugLp,           // "tdbg_lpAS.log"
    kDebugEqp,          // "tdbg_eqpAS.log"
    kDebugWorkingSet,   // "tdbg_actsetAS.log"
    kDebugProfile,      // "tdbg_profileAS.log"
    kActiveSetDebugFiles,
};

// ---- interior point ----

// What the iteration-0 lines show. Objectives are the algorithm's own (the
// files show them as the iteration log does).
struct BarrierDebugStart {
    int32_t iteration;
    double objective;
    double feasError;
    double radius;   // trust radius (step file)
    double penalty;  // merit penalty nu (barrier file)
    double mu;
    // Constraint residuals: the barrier file shows the largest magnitude
    // among them when the count is positive, else 0.
    int32_t conCount;
    const double* conValues;
};

// One iteration of the interior-point files.
struct BarrierDebugRow {
    int32_t iteration;
    int32_t stepKind;  // as the iteration log takes it: 1 and 4 accepted, 2 rejected, other an error
    int32_t stepMode;  // 2 direct; 1 and 3 the modes with normal and tangential subproblems
    double objective;
    double feasError;
    double dualInfeas;
    double complementarity;
    // summary file
    double minComp;  // complementarity products
    double maxComp;
    double aveComp;
    double maxLambda;       // over the constraint rows
    double minPairLambda;   // over the inequality and bound rows
    double minSlack;
    double maxSlack;
    double maxJacobian;
    double maxHessian;
    double mu;
    double theta;  // L-BFGS scaling, shown under hessopt 6
    int32_t monotoneMode;  // marks "*", "F" and "W"
    int32_t feasibleMode;
    int32_t watchdog;
    // step file
    double radius;
    double stepNorm;
    double normalStepNorm;      // ||v||, modes 1 and 3
    double tangentialStepNorm;  // ||Zu||, modes 1 and 3
    int32_t socComputed;
    double socNorm;
    double alphaS;   // fraction-to-the-boundary step length
    double alphaLS;  // line-search step length
    int32_t backtracks;
    int32_t correctors;
    double pertH;
    double kktRegularization;
    double augRegularization;
    // barrier file
    double objWeight;      // pi_obj
    double penaltyWeight;  // pi_con
    double penaltyLow;
    double penalty;
    double actualReduction;
    double actualConReduction;
    double predictedReduction;
    double predictedConReduction;
    double penaltyError;
    int32_t feasibilityPhase;  // marks "R"
    // normal-step file (modes 1 and 3)
    double vNorm;
    double vCauchyNorm;
    double vInteriorNorm;
    double vNewtonNorm;
    double conReduction;
    double conNorm;
    double linearizedConNorm;  // ||c + A v||
    int32_t normalStepType;    // code of the normal step's label
    // tangential-step file
    int32_t cgIterations;
    int32_t tangentialStepType;  // termination code of the projected CG
};

// 1 when the set is open or nothing was to be done; 0 on failure, with
// returnCode -503 (the handle array) or -505 (a file). Files opened before a
// failure stay in the set for closeBarrierDebugFiles.
int openBarrierDebugFiles(TX_context* ctx);
// Titles and iteration-0 lines of every file but the profile and the direct file.
void printBarrierDebugHeader(TX_context* ctx, FILE** files, const BarrierDebugStart& start);
// One row into each file (titles again every 20 minor iterations above outlev 2).
void printBarrierDebugIter(TX_context* ctx, FILE** files, const BarrierDebugRow& row);
// The interior-point profile report into the profile file, then every file
// is closed and the set released. Nothing when no set is open.
void closeBarrierDebugFiles(TX_context* ctx);

// ---- active set ----

struct ActiveSetDebugStart {
    int32_t iteration;
    double objective;
    double feasError;
    double penalty;  // nu
    int32_t misqpMode;  // the step file takes the mixed-integer SQP titles
};

// One iteration of the active-set files.
struct ActiveSetDebugRow {
    int32_t iteration;
    int32_t stepAccepted;
    int32_t misqpMode;
    double objective;
    double feasError;
    double dualInfeas;
    double complementarity;
    // summary file
    int32_t cgIterations;
    double actualReduction;
    double predictedReduction;
    double stepNorm;  // ||d||
    double lambdaNorm;
    double penalty;  // nu
    int32_t penaltyIncrease;
    // step file
    double lpRadius;
    double lpStepLength;
    double lpStepNorm;
    double normalStepNorm;
    double eqpRadius;
    double eqpStepLength;
    double eqpStepNorm;
    double radius;
    double socStepNorm;
    double tauPlp;
    int32_t eqpByCg;     // the EQP was solved by conjugate gradients, not directly
    int32_t eqpKind;     // the step kind the type column names
    int32_t stepFlagged; // shows " F"
    // step file in the mixed-integer SQP mode
    double continuousRadius;
    double integerRadius;
    double integerStepNorm;
    int32_t restartFromBetter;
    int32_t hessianRescaled;
    int32_t miqpRelaxed;
    // LP file
    double lpObjective;
    double lpInfeasibility;
    int32_t lpSolves;
    int32_t qpSolves;
    int32_t lpIterations;
    int32_t lpStatus;
    // EQP file
    double eqpObjective;
    double eqpTolerance;
    int32_t eqpSolves;
    int32_t eqpCgIterations;
    int32_t relCgNumerator;  // relCG is their quotient, 0 when the divisor is 0
    int32_t relCgDenominator;
    int32_t eqpStatus;
    double tauEqp;
    int32_t eqpTermination;  // termination code of the projected CG
    int32_t newViolations;
    double maxViolation;
    double distViolation;
    // working-set file
    int32_t working;
    int32_t equalities;
    int32_t inequalities;
    int32_t bounds;
    int32_t trustRegion;
    int32_t workingChanges;
    int32_t trustRegionChanges;
    int32_t degenerate;
    int32_t degenerateEq;
    int32_t degenerateIneq;
    int32_t degenerateBounds;
    int32_t boundsAtTrustRegion;
};

int openActiveSetDebugFiles(TX_context* ctx);
// Titles of the five row files, with the iteration-0 lines of the summary and
// step files.
void printActiveSetDebugHeader(TX_context* ctx, FILE** files, const ActiveSetDebugStart& start);
void printActiveSetDebugIter(TX_context* ctx, FILE** files, const ActiveSetDebugRow& row);
// The active-set profile report and the LP totals, then the set is closed.
void closeActiveSetDebugFiles(TX_context* ctx);

// ---- both ----

// An open file of a set while debug is 1 and outlev positive; NULL otherwise.
FILE* barrierDebugFile(const TX_context* ctx, BarrierDebugFile slot);
FILE* activeSetDebugFile(const TX_context* ctx, ActiveSetDebugFile slot);
// Closes both sets without their reports (a run that was abandoned, a
// context being freed).
void discardDebugFiles(TX_context* ctx);

// ---- the profile report ----

// The processor the run used; a NULL record reads as all zero.
void printCpuInfo(TX_context* ctx, const CpuInfo* cpu, FILE* f);
// Real and processor time of the solve and where it went; flushes f.
void printTimingTotals(TX_context* ctx, FILE* f);
// The reports the close routines write: the interior-point one into its
// profile file; the active-set one into its profile file, with the LP totals
// into its LP file (none when lp is NULL).
void printBarrierProfile(TX_context* ctx, FILE* f);
void printActiveSetProfile(TX_context* ctx, FILE* f, FILE* lp);
