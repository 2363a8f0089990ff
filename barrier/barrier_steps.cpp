// Dispatch of the step routines: the context's scripted entry when set, else
// the built-in body.
#include "barrier/barrier_steps.h"

namespace {

template <class Entry, class Body, class... Args>
auto dispatch(TX_context* ctx, Entry BarrierStepHooks::*entry, Body body, Args... args) {
    const BarrierStepHooks* hooks = ctx->barrierStepHooks;
    if (hooks && hooks->*entry) return (hooks->*entry)(ctx, args...);
    return body(ctx, args...);
}

}  // namespace

void setBarrierStepHooks(TX_context* ctx, const BarrierStepHooks* hooks) { ctx->barrierStepHooks = hooks; }

void barrierFactorAug(TX_context* ctx) { dispatch(ctx, &BarrierStepHooks::factorAug, barrier_body::barrierFactorAug); }
void barrierFactorKktForAug(TX_context* ctx) {
    dispatch(ctx, &BarrierStepHooks::factorKktForAug, barrier_body::barrierFactorKktForAug);
}
void barrierLSMultipliers(TX_context* ctx) {
    dispatch(ctx, &BarrierStepHooks::lsMultipliers, barrier_body::barrierLSMultipliers);
}
void improveBoundMultipliers(TX_context* ctx, double* lambda) {
    dispatch(ctx, &BarrierStepHooks::improveBoundMultipliers, barrier_body::improveBoundMultipliers, lambda);
}
void barrierTerminationTest(TX_context* ctx) {
    dispatch(ctx, &BarrierStepHooks::terminationTest, barrier_body::barrierTerminationTest);
}
void barrierUpdateMu(TX_context* ctx) { dispatch(ctx, &BarrierStepHooks::updateMu, barrier_body::barrierUpdateMu); }
void barrierDirectStep(TX_context* ctx, int32_t directStepRepeat) {
    dispatch(ctx, &BarrierStepHooks::directStep, barrier_body::barrierDirectStep, directStepRepeat);
}
int barrierLineSearch(TX_context* ctx) {
    return dispatch(ctx, &BarrierStepHooks::lineSearch, barrier_body::barrierLineSearch);
}
void restoreWatchdogPoint(TX_context* ctx) {
    dispatch(ctx, &BarrierStepHooks::restoreWatchdogPoint, barrier_body::restoreWatchdogPoint);
}
void barrierNormalStep(TX_context* ctx, int32_t variant) {
    dispatch(ctx, &BarrierStepHooks::normalStep, barrier_body::barrierNormalStep, variant);
}
void barrierNormalStepPlain(TX_context* ctx) {
    dispatch(ctx, &BarrierStepHooks::normalStepPlain, barrier_body::barrierNormalStepPlain);
}
void truncateCompositeStep(TX_context* ctx) {
    dispatch(ctx, &BarrierStepHooks::truncateCompositeStep, barrier_body::truncateCompositeStep);
}
int barrierCGStep(TX_context* ctx) { return dispatch(ctx, &BarrierStepHooks::cgStep, barrier_body::barrierCGStep); }
int precondSetup(TX_context* ctx) {
    return dispatch(ctx, &BarrierStepHooks::precondSetup, barrier_body::precondSetup);
}
void precondProjection(TX_context* ctx) {
    dispatch(ctx, &BarrierStepHooks::precondProjection, barrier_body::precondProjection);
}
int barrierRestartCheck(TX_context* ctx) {
    return dispatch(ctx, &BarrierStepHooks::restartCheck, barrier_body::barrierRestartCheck);
}
int switchToFeasibilityTest(TX_context* ctx) {
    return dispatch(ctx, &BarrierStepHooks::switchToFeasibilityTest, barrier_body::switchToFeasibilityTest);
}
int switchBackTest(TX_context* ctx) {
    return dispatch(ctx, &BarrierStepHooks::switchBackTest, barrier_body::switchBackTest);
}
void switchToFeasibilityPhase(TX_context* ctx) {
    dispatch(ctx, &BarrierStepHooks::switchToFeasibilityPhase, barrier_body::switchToFeasibilityPhase);
}
void switchBackToOptimality(TX_context* ctx) {
    dispatch(ctx, &BarrierStepHooks::switchBackToOptimality, barrier_body::switchBackToOptimality);
}
void computeTrueViolation(TX_context* ctx, const double* residual, const double* x, double* out) {
    dispatch(ctx, &BarrierStepHooks::computeTrueViolation, barrier_body::computeTrueViolation, residual, x, out);
}
void computeLinearizedViolation(TX_context* ctx, const double* step, double* outNorm) {
    dispatch(ctx, &BarrierStepHooks::computeLinearizedViolation, barrier_body::computeLinearizedViolation, step,
             outNorm);
}
void selectPenalizedConstraints(TX_context* ctx) {
    dispatch(ctx, &BarrierStepHooks::selectPenalizedConstraints, barrier_body::selectPenalizedConstraints);
}
void updatePenaltyWeights(TX_context* ctx, const double* x, double* pi, double* w) {
    dispatch(ctx, &BarrierStepHooks::updatePenaltyWeights, barrier_body::updatePenaltyWeights, x, pi, w);
}
int identifySOCones(TX_context* ctx) {
    return dispatch(ctx, &BarrierStepHooks::identifySOCones, barrier_body::identifySOCones);
}
int coneToQuad(TX_context* ctx) { return dispatch(ctx, &BarrierStepHooks::coneToQuad, barrier_body::coneToQuad); }
void resetSOConeData(TX_context* ctx) {
    dispatch(ctx, &BarrierStepHooks::resetSOConeData, barrier_body::resetSOConeData);
}
int initSOConeConsStuff(TX_context* ctx) {
    return dispatch(ctx, &BarrierStepHooks::initSOConeConsStuff, barrier_body::initSOConeConsStuff);
}
void countConeBlockNonzeros(TX_context* ctx) {
    dispatch(ctx, &BarrierStepHooks::countConeBlockNonzeros, barrier_body::countConeBlockNonzeros);
}
void SOConeInv(TX_context* ctx, const double* x, double* out) {
    dispatch(ctx, &BarrierStepHooks::soConeInv, barrier_body::SOConeInv, x, out);
}
void SOConeScalingPoint(TX_context* ctx) {
    dispatch(ctx, &BarrierStepHooks::soConeScalingPoint, barrier_body::SOConeScalingPoint);
}
void SOConeShiftByMargin(TX_context* ctx, double* x, double margin) {
    dispatch(ctx, &BarrierStepHooks::soConeShiftByMargin, barrier_body::SOConeShiftByMargin, x, margin);
}
void quasiNewtonUpdate(TX_context* ctx) {
    dispatch(ctx, &BarrierStepHooks::quasiNewtonUpdate, barrier_body::quasiNewtonUpdate);
}
void lbfgsHessVec(TX_context* ctx, const double* v, double* out) {
    dispatch(ctx, &BarrierStepHooks::lbfgsHessVec, barrier_body::lbfgsHessVec, v, out);
}
int openBarrierDebugFiles(TX_context* ctx) {
    return dispatch(ctx, &BarrierStepHooks::openDebugFiles, barrier_body::openBarrierDebugFiles);
}
void closeBarrierDebugFiles(TX_context* ctx) {
    dispatch(ctx, &BarrierStepHooks::closeDebugFiles, barrier_body::closeBarrierDebugFiles);
}
void printBarrierDebugHeader(TX_context* ctx) {
    dispatch(ctx, &BarrierStepHooks::printDebugHeader, barrier_body::printBarrierDebugHeader);
}
void printBarrierDebugIter(TX_context* ctx) {
    dispatch(ctx, &BarrierStepHooks::printDebugIter, barrier_body::printBarrierDebugIter);
}
