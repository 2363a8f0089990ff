/*
 * Completes the context's JSON document with the results of a solve, writes it to disk and frees
 * it. For a continuous problem, writeSolveJson first attaches objects with model sizes, outcome
 * and presolve figures, all read from the context, so it must run after those fields are final.
 * The root is owned by the context until writeSolveJson takes it over; freeSolveJson releases one
 * that was never written.
 */
#include "api/json_solve_file.h"

#include <cJSON.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/services.h"
#include "core/timers.h"

namespace {

// Codes that end a solve at a feasible point, whose objective is reported.
bool hasFeasibleObjective(int code) {
    // The codes run downwards, so each range is tested with its larger end first.
    return code == TX_RC_SOLVED || (code <= TX_RC_FEAS_DUAL_INACCURATE && code >= TX_RC_FEAS_OBJ_STALLED) ||
           (code <= TX_RC_ITERLIMIT_FEAS && code >= TX_RC_EVALLIMIT_FEAS);
}

void addNumber(cJSON* object, const char* key, double value) {
    cJSON_AddItemToObject(object, key, cJSON_CreateNumber(value));
}

// The new object belongs to root once attached; the returned pointer is only for filling it and is
// not freed separately.
cJSON* addObject(cJSON* root, const char* key) {
    cJSON* object = cJSON_CreateObject();
    cJSON_AddItemToObject(root, key, object);
    return object;
}

void addContinuousObjects(TX_context* ctx, cJSON* root) {
    // The objective goes out as text, because cJSON prints a non-finite number as null. A finite
    // 1234.5 becomes "1.234500e+03"; without a feasible point the text is the worst value for the
    // goal, "-inf" when maximizing and "+inf" otherwise.
    const int code = ctx->work.returnCode;
    char value[100];
    if (hasFeasibleObjective(code))
        std::snprintf(value, sizeof value, "%e", ctx->finalObjective);
    else
        std::snprintf(value, sizeof value, "%s", ctx->objectiveGoal == TX_OBJGOAL_MAXIMIZE ? "-inf" : "+inf");

    cJSON* problem = addObject(root, "Problem");
    addNumber(problem, "NbVariables", ctx->app_n);
    addNumber(problem, "NbConstraints", ctx->app_m);
    addNumber(problem, "NbJacobianNZ", static_cast<double>(ctx->app_nnzJ));
    addNumber(problem, "NbHessianNZ", static_cast<double>(ctx->app_nnzH));

    cJSON* output = addObject(root, "Output");
    cJSON_AddItemToObject(output, "Value", cJSON_CreateString(value));
    addNumber(output, "Time", elapsedTime(ctx->timers, kTimerSolve));

    cJSON* algorithm = addObject(root, "Algorithm");
    addNumber(algorithm, "Status", code);
    addNumber(algorithm, "NumberOfIterations", ctx->counters.iterations);

    cJSON* presolve = addObject(root, "Presolve");
    addNumber(presolve, "NbVariables", ctx->pre_n);
    addNumber(presolve, "NbConstraints", ctx->pre_m);
    addNumber(presolve, "NbJacobianNZ", static_cast<double>(ctx->pre_nnzJ));
    addNumber(presolve, "NbHessianNZ", static_cast<double>(ctx->pre_nnzH));
    addNumber(presolve, "Time", ctx->timers->wallSeconds[kTimerPresolve]);
    // The detailed counts are added only when presolveReportCounts returns nonzero; otherwise
    // these keys are absent rather than zero, and a reader of the file must allow for that.
    PresolveReportCounts k{};
    if (presolveReportCounts(ctx, &k)) {
        addNumber(presolve, "NbPasses", k.passes);
        addNumber(presolve, "NbFixed", k.fixedVars);
        addNumber(presolve, "NbSingCon", k.singletonCons);
        addNumber(presolve, "NbForcing", k.forcingCons);
        addNumber(presolve, "NbSingDoubleton", k.doubletonSingletonVars);
        addNumber(presolve, "NbSingVar", k.singletonVars);
        addNumber(presolve, "NbVarBndStrengthening", k.varBoundStrengthenings);
        addNumber(presolve, "NbVarCoeffStrengthening", k.coefStrengthenings);
        addNumber(presolve, "NbRedundantCstr", k.redundantCons);
        addNumber(presolve, "NbImpliedComp", k.impliedComps);
        addNumber(presolve, "NbSimpleSubstitution", k.simpleSubstitutions);
    }
}

}  // namespace

void writeSolveJson(TX_context* ctx) {
    // A solve that skipped creating the root still gets its file.
    cJSON* root = ctx->solveJson ? ctx->solveJson : cJSON_CreateObject();
    // Ownership passes to the local root here, so a later freeSolveJson finds NULL and cannot
    // delete the document twice.
    ctx->solveJson = nullptr;
    if (!root) return;
    // For a mixed-integer problem only what the root already held is written, or an empty object
    // if there was no root.
    if (!ctx->isMip) addContinuousObjects(ctx, root);

    const char* name = ctx->options.out_jsonname ? ctx->options.out_jsonname : kDefaultSolveJsonName;
    // The text is made before the file is opened, because mode "w" empties an existing file; a
    // failed print therefore leaves an old file as it was.
    char* text = cJSON_Print(root);
    if (text) {
        if (FILE* f = std::fopen(name, "w")) {
            std::fputs(text, f);
            std::fclose(f);
        }
        cJSON_free(text);
    }
    // Deletes the attached objects along with the root, whether or not the file was written.
    cJSON_Delete(root);
}

// Can be called repeatedly: the pointer is cleared, and cJSON_Delete ignores NULL.
void freeSolveJson(TX_context* ctx) {
    cJSON_Delete(ctx->solveJson);
    ctx->solveJson = nullptr;
}
