// Lines into the method's developer debug files. Every line goes through one
// writer, which writes only into a file that is open.
#include <cstdarg>
#include <cstdio>

#include "activeset/activeset_internal.h"

void activeSetDebugLine(TX_context* ctx, ActiveSetDebugFile file, const char* format, ...) {
    FILE* f = activeSetDebugFile(ctx, file);
    if (!f) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(f, format, args);
    va_end(args);
}

// The row of the iteration just ended. Columns whose values the method does
// not keep yet (the pieces of the EQP step and the merit models come with
// their routines) print 0.
void printActiveSetDebugIter(TX_context* ctx) {
    if (!ctx->activeSetDebugFiles) return;
    const ActiveSetState& s = *ctx->activeSet;
    ActiveSetDebugRow row{};
    row.iteration = s.majorIterations;
    row.stepAccepted = s.stepType != 0;
    row.misqpMode = s.misqpMode;
    row.objective = s.objValue;
    row.feasError = s.feasError;
    row.dualInfeas = s.optError;
    row.cgIterations = s.cgIterationsIteration;
    row.penalty = s.penaltyParameter;
    row.penaltyIncrease = s.penaltyIncreaseFlag;
    row.lpRadius = s.lpTrustRadius;
    row.lpStepNorm = s.lpStepNormInf;
    row.radius = s.trustRadius;
    row.lpObjective = s.lpObjectiveValue;
    row.lpSolves = s.lpSolvesIteration;
    row.qpSolves = s.qpSolvesIteration;
    row.lpIterations = s.simplexItersIteration;
    row.eqpSolves = s.eqpSolvesIteration;
    row.eqpCgIterations = s.cgIterationsOfStep;
    row.newViolations = s.eqpViolationCount;
    row.maxViolation = s.eqpLargestViolation;
    printActiveSetDebugIter(ctx, ctx->activeSetDebugFiles, row);
}
