// Presolve's face to the solve drivers, the evaluation layer and the
// algorithms.
//
// A solve runs presolveAnalyze once, after the start point has been evaluated
// into the host-space arrays. From then on the algorithms iterate on the
// presolved problem held in the context (the pre* fields of core/context.h):
// it always minimises, splits every two-sided constraint into a lower-bound
// row and an upper-bound row (rows keptCons..pre_m-1), drops what presolve
// removed and is scaled when option scale is on. Every evaluation of the
// host's routines is wrapped by preToAppEvalPoint before it and
// appToPreEvalResults after it.
//
// The host-space evaluation arrays the mapping reads and writes are the
// context's: app_x (point), objValue, objGrad, app_c, jacValues, hessValues,
// hessVecProd (Hessian-vector direction before a product, the product after
// it), initLambda (app_m constraint multipliers, then app_n bound
// multipliers), rsdJacValues; the request under way is work.statusWord.
#pragma once

#include <cstdint>

#include "core/context.h"

struct PresolveData;

// The presolved Jacobian's variable and row of each entry: the context holds
// no copy of its own while they are the host's merged pattern.
inline const int32_t* presolvedJacVars(const TX_context* ctx) {
    return ctx->preJacPatternIsHost ? ctx->jacIndexVars : ctx->preJacVars;
}
inline const int32_t* presolvedJacCons(const TX_context* ctx) {
    return ctx->preJacPatternIsHost ? ctx->jacIndexCons : ctx->preJacCons;
}
// The same for the presolved Hessian's row and column of each entry.
inline const int32_t* presolvedHessRows(const TX_context* ctx) {
    return ctx->preHessPatternIsHost ? ctx->hessIndexRows : ctx->preHessRows;
}
inline const int32_t* presolvedHessCols(const TX_context* ctx) {
    return ctx->preHessPatternIsHost ? ctx->hessIndexCols : ctx->preHessCols;
}

// ---- solve entries ----

// The working bounds become copies of the host's variable bounds. The
// continuous entry skips it in re-solve mode 2 (keeping those of the last
// solve).
void initPresolveVarBounds(TX_context* ctx);
// After initPresolveVarBounds on models with L2-norm constraints: a linear
// term with a negative coefficient in a conic row raises a negative working
// lower bound to 0; a positive one lowers the working upper bound to <= 0.
void tightenConicVarBounds(TX_context* ctx);

// Builds the presolved problem and its maps, runs the reductions and the
// classification. 1 on success (also when it does nothing), or -204, -205,
// -300, -301 with the error fields of ctx->presolve set: the solve then ends
// with that code. Clears scaleFactorsComputed so that the next scaleProblem
// computes the factors of this solve.
int presolveAnalyze(TX_context* ctx);
// After presolveAnalyze: frees what only the reductions read (the objective
// coefficients they move, the bound-drop marks, the variables' constraint
// classes); the next presolveAnalyze builds them again.
void releaseReductionArrays(TX_context* ctx);

// After an algorithm run that left the status word at 5: restores the
// multipliers of what presolve removed. Due whenever reductions ran in the
// last presolve (presolvePostSolveDue), with option presolve on or, for
// complementarity pairs, off.
void presolvePostProcess(TX_context* ctx, PresolveData* pd);
bool presolvePostSolveDue(const TX_context* ctx);

// Classification of the presolved problem and the automatic convexity check;
// also called alone on the re-solve path.
void presolveConvexityCheck(TX_context* ctx);
// Bound kinds of the presolved variables with the fixed, bounded and free
// counts; the interior-point code calls it after changing bounds.
void classifyVarBounds(TX_context* ctx);

// ---- mapping around evaluations ----

void preToAppEvalPoint(TX_context* ctx, PresolveData* pd);
void appToPreEvalResults(TX_context* ctx, PresolveData* pd);

// ---- single vectors ----

// The host's objective value of a presolved one (unscaled, with the goal's sign).
double preToAppObjValue(const TX_context* ctx, double fPre);
// xPre (pre_n, not changed) into xApp (app_n): kept variables unscaled, removed
// ones at their fixed value; variables eliminated through rows (singleton
// columns, substitutions) keep xApp's value.
void preToAppPrimal(TX_context* ctx, const double* xPre, double* xApp);
// The kept variables of xApp in order, scaled.
void appToPrePrimal(TX_context* ctx, const double* xApp, double* xPre);
// cPre (pre_m, not changed) into cApp: kept constraints unscaled, removed ones
// at their last host value.
void preToAppConValues(TX_context* ctx, const double* cPre, double* cApp);
// Host Hessian values of kept variable pairs into the presolved Hessian rows
// (modes 1, 2, 3 and 7).
void appToPreHessValues(TX_context* ctx);

// Recomputes the variables presolve eliminated through rows after the start
// point's evaluation; returns how many changed.
int32_t presolveRecomputeEliminatedVars(TX_context* ctx, PresolveData* pd);
// Start values of the complementarity singletons the integer-variable
// strategy transform appended (mode 1), from their rows; with push, kept
// pushAmount inside their bounds. Returns how many changed.
int32_t presolveInitEliminatedVarStart(TX_context* ctx, PresolveData* pd, int32_t mode, bool push,
                                       double pushAmount);

// At the end of a solve: variables eliminated through rows take the values
// those rows give, which leave bounds the host asked to honour wherever the
// rows their bounds were implied by do not hold yet (a solve that stopped
// before it converged). Such values are clamped into the host's bounds and
// the objective and constraint values follow. Returns how many moved.
int32_t clampEliminatedVarsToHonouredBounds(TX_context* ctx);

// Whether presolve reductions apply to this model: option presolve on, or
// complementarity pairs with linear constraints outside a mixed-integer model.
bool presolveReductionsApply(const TX_context* ctx);
