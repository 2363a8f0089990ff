// The barrier main loop: a state machine over barrierPhase. Each iteration
// computes a step (direct, or normal plus tangential by CG), tests it, does the
// bookkeeping of the iteration, runs the termination test, prints the log,
// offers the new point to the host and decides on restarts and mu updates.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "api/complementarity.h"
#include "barrier/barrier.h"
#include "barrier/barrier_internal.h"
#include "barrier/barrier_problem.h"
#include "barrier/barrier_steps.h"
#include "core/debug_files.h"
#include "core/error_measures.h"
#include "core/iteration_log.h"
#include "core/print.h"
#include "core/timers.h"
#include "core/vector_kernels.h"
#include "eval/solve_driver.h"
#include "linalg/blas.h"
#include "barrier/linsys/linsys.h"
#include "tarvex.h"

using namespace barrier_detail;

namespace {

// Each phase is one method that works on the shared BarrierState and names its successor through
// enter(), so control passes through b_.barrierPhase and not through return values. A usual round
// runs from termination to end of iteration, then to a direct or CG step, its acceptance and the
// accounting. An accepted direct step goes back to termination. An accepted CG step goes first
// through factor and multipliers, unless its multipliers came from the step.
class BarrierLoop {
public:
    BarrierLoop(TX_context* ctx, BarrierState& b) : ctx_(ctx), b_(b), L_(b.layout), o_(ctx->options) {}

    // Starting at the factor phase gives the start point its multipliers and a termination test
    // before a step is tried. The normal, product, tangential and direct phases have no case here
    // and would fall into the default branch. The blocks that run them must therefore enter a
    // dispatched phase or call finish() before they return.
    void run() {
        enter(kPhaseFactor);
        while (!done_) {
            trace(b_.barrierPhase);
            switch (b_.barrierPhase) {
                case kPhaseCompositeStep: compositeStep(); break;
                case kPhaseSlackShift: slackShiftPhase(); break;
                case kPhaseTrialProduct: trialProduct(); break;
                case kPhaseStepAcceptance: stepAcceptance(); break;
                case kPhaseAccounting: accounting(); break;
                case kPhaseRejectedStep: rejectedStep(); break;
                case kPhaseAcceptedStep: acceptedStep(); break;
                case kPhaseFactor: factorPhase(); break;
                case kPhaseMultipliers: multipliersPhase(); break;
                case kPhaseTermination: terminationPhase(); break;
                default: endOfIteration(); break;
            }
        }
    }

private:
    TX_context* ctx_;
    BarrierState& b_;
    const BarrierLayout& L_;
    const OptionsBlock& o_;
    bool done_ = false;

    bool direct() const { return ctx_->effectiveAlgorithm == kAlgorithmDirect; }
    bool interiorPoint() const {
        return ctx_->effectiveAlgorithm == kAlgorithmDirect || ctx_->effectiveAlgorithm == kAlgorithmCg;
    }
    // Two conditions must hold, so a shift can be called off by changing effectiveBarInitpt alone,
    // while shiftPending stays set. directStepBlock() does this when the primal step is not
    // finite.
    bool shiftStep() const { return b_.shiftPending && ctx_->effectiveBarInitpt == 1; }
    bool quasiNewton() const {
        const int32_t h = ctx_->effectiveHessopt;
        return h == 2 || h == 3 || h == 6;
    }
    int hessianRequest() const {
        return b_.feasibilityPhase && o_.hessian_no_f == 1 ? kStatusEvalHNoF : kStatusEvalH;
    }
    double* coneSlacks() const { return b_.x + L_.coneEntryStart(); }
    double* coneMultipliers() const { return b_.lambda + L_.coneRowStart(); }

    void enter(int32_t phase) { b_.barrierPhase = phase; }

    // Tells an observer each phase as it runs: the dispatched ones from run(),
    // the blocks run in line (4, 5, 6, 11) from their start.
    void trace(int32_t phase) {
        const BarrierStepHooks* hooks = ctx_->barrierStepHooks;
        if (hooks && hooks->phaseEntered) hooks->phaseEntered(ctx_, phase);
    }
    void enterInline(int32_t phase) {
        enter(phase);
        trace(phase);
    }

    // Every end of the loop but a failed initialisation.
    void finish() {
        // At outlev 2 the log shows every tenth iteration, so a run that stops at iteration 23
        // would end without its last line. lineSkipped remembers that gap. No line is added when
        // the run ends only to restart or to switch back.
        if (ctx_->work.statusWord == kStatusFinished && o_.outlev == 2 && b_.lineSkipped && b_.iterationCount > 0 &&
            o_.bar_maxcrossit < 1 && !b_.restartRequest && !b_.switchBackRequest)
            printLine();
        barrierFinish(ctx_);
        done_ = true;
    }

    void printLine() {
        printIterLine(ctx_, o_.outlev, static_cast<uint32_t>(b_.iterationCount),
                      static_cast<uint32_t>(ctx_->counters.funcEvals), b_.objValue, b_.feasError, b_.optError,
                      b_.scaledVariableStepNorm, static_cast<uint32_t>(b_.cgIterationsThisIteration), b_.stepOutcome);
        if (o_.debug == 1) barrierDebugRow(ctx_);
        // Clearing the mark keeps finish() from printing the same iterate a second time.
        b_.lineSkipped = 0;
    }

    double norm(int32_t n, const double* v) const { return n > 0 ? blasDnrm2(ctx_, n, v, 1) : 0.0; }

    // ---- phase 1: factor ----

    void factorAugSystem() {
        // When the KKT factorisation also serves the AUG system, the AUG factors are marked
        // current here by hand. Otherwise the AUG system gets a factorisation of its own.
        if (b_.augThroughKkt) {
            barrierFactorKktForAug(ctx_);
            ctx_->augSystem->factorsCurrent = 1;
        } else {
            barrierFactorAug(ctx_);
        }
    }

    void factorPhase() {
        factorAugSystem();
        // A failure does not stop the loop here. The error outcome travels through the termination
        // phase, where the negative return code blocks updateValues(), and endOfIteration() then
        // finishes the run.
        if (ctx_->work.returnCode < 0) {
            b_.stepOutcome = kOutcomeError;
            enter(kPhaseTermination);
            return;
        }
        b_.augFactored = 1;
        enter(kPhaseMultipliers);
    }

    // ---- phase 2: multipliers ----

    void multipliersPhase() {
        if (L_.mSys >= 1) {
            barrierLSMultipliers(ctx_);
            // An LP or QP, or a model near its optimum, that falls back to a
            // CG step after a rejected direct step keeps the multipliers of
            // its direct steps: the least-squares estimate ignores
            // complementarity and wrecks an iterate whose optimality error was
            // small (the termination test still weighs the estimate as a
            // candidate). Far from the optimum the estimate is the better start.
            const bool keep = direct() && b_.iterationCount > 0 && (b_.problemIsLpOrQp || b_.nearOptimal);
            if (!keep)
                std::copy(b_.lambdaTrial, b_.lambdaTrial + L_.mSys, b_.lambda);
            if (L_.coneCount > 0) {
                // The scaling point is formed after SOConeInv has worked on the cone slacks and
                // multipliers, so the order matters. acceptedStep() rebuilds it when it takes
                // multipliers from a step.
                SOConeInv(ctx_, coneSlacks(), coneMultipliers());
                SOConeScalingPoint(ctx_);
            }
            AugSystem& aug = *ctx_->augSystem;
            KKTSystem& kkt = *ctx_->kktSystem;
            const bool unregularised = aug.eqRegularization == 0.0 && aug.regularizeRound < 3;
            // Later iterations repeat the size test only while the system still counts as
            // unregularised. The first iterate is tested in either case, because it has no earlier
            // multipliers to fall back on.
            if (unregularised || b_.iterationCount == 0) {
                const double size = norm(L_.mSys, b_.lambda);
                // The direct algorithm has the stricter limit, relative to multiplierScale. With a
                // scale of 1 a norm of 1e9 exceeds 1e8 and is too large; with a scale of 100 the
                // limit is 1e10 and the same norm passes. The CG algorithm tests against 1e16
                // alone.
                const bool tooLarge =
                    size >= 1e16 || (direct() && size >= 1e8 * std::max(1.0, b_.multiplierScale));
                // Raising the round to 3 makes the system count as regularised, so the repeated
                // factorisation does not lead back into this branch while the round stays there.
                // If the estimate at the first iterate is still too large after that, the
                // multipliers are replaced by ones.
                if (tooLarge && unregularised) {
                    aug.regularizeRound = std::max(aug.regularizeRound, 3);
                    kkt.regularizeRound = std::max(kkt.regularizeRound, 3);
                    enter(kPhaseFactor);
                    return;
                }
                if (tooLarge) {
                    if (b_.iterationCount == 0) std::fill(b_.lambda, b_.lambda + L_.mSys, 1.0);
                    aug.regularizeRound = std::max(aug.regularizeRound, 3);
                    kkt.regularizeRound = std::max(kkt.regularizeRound, 3);
                }
            }
            if (ctx_->work.returnCode < 0) b_.stepOutcome = kOutcomeError;
        }
        enter(kPhaseTermination);
    }

    // ---- phase 3: termination test, values at the new point, the log ----

    void terminationPhase() {
        barrierTerminationTest(ctx_);
        // An LP gets no warning, since for a linear program the first-order conditions are already
        // sufficient for an optimum.
        if (b_.iterationCount == 0 && b_.converged && !ctx_->problemClass.isLP) {
            printMessage(ctx_, "\nWARNING: The initial point is a stationary point and only the first order\n");
            printMessage(ctx_, "         optimality conditions have been verified.\n");
        }
        const double kkt = std::max(b_.feasError, b_.optError);
        // Refinement is tried once per run of the loop, after a direct step, on a point that is
        // good but not exact. An error of 3e-9 qualifies, while 2e-15 leaves nothing to gain. The
        // point is saved first because the extra steps may fail, in which case rejectedStep() ends
        // the run as converged.
        if (b_.converged && b_.refinementCount == 0 && L_.slackCount + L_.coneEntries > 0 && kkt > 1e-14 &&
            kkt < 1e-4 && b_.iterationKind == 2 && o_.bar_refinement == 1) {
            // The best iterate is kept in the host's space.
            BarrierProblem P = barrierProblem(ctx_);
            barrierMultipliersToUser(ctx_, b_.lambda, P.lambda);
            barrierPointToHost(ctx_);
            // The store holds the host's objective, as for every best iterate;
            // b_.objValue is the presolved, minimised and scaled one.
            saveBestIterate(ctx_, b_.feasError, b_.optError, ctx_->objValue, ctx_->app_x, ctx_->initLambda, ctx_->app_c,
                            ctx_->objGrad, ctx_->jacValues);
            ++b_.refinementCount;
            // Taking back the convergence flag and demanding a mu update makes endOfIteration()
            // lower mu and go on, where it would otherwise finish.
            b_.converged = 0;
            b_.muUpdateDue = 1;
            ctx_->effectiveBarMurule = 1;
        }
        if (!b_.converged && ctx_->work.returnCode >= 0 && b_.watchdogState != 1 &&
            (b_.stepOutcome == kOutcomeAccepted || b_.stepOutcome == kOutcomeMuLowered || b_.feasibilityPhaseEntered))
            updateValues();

        // printPending is set once per accounted step, so repeated passes through this phase at
        // one iterate print one line. A rejected step leaves iterationCount as it is, so at outlev
        // 3 and above two lines can carry the same iteration number.
        if (b_.totalIterations > 0 && b_.printPending) {
            bool print = o_.outlev >= 3;
            // At outlev 2, iteration 20 leaves remainder 0 and is printed. Iteration 23 leaves 3,
            // so it is marked as skipped for finish() to make up.
            if (o_.outlev == 2)
                print = relNearlyEqual(std::fmod(static_cast<double>(b_.iterationCount), 10.0), 0.0, 1e-15);
            if (print) {
                printLine();
            } else {
                b_.lineSkipped = o_.outlev == 2 ? 1 : 0;
            }
            b_.printPending = 0;
        }
        enter(kPhaseEndOfIteration);
    }

    void updateValues() {
        // The penalties and weights are brought up to date before updatefg(), so that the
        // objective parts, the barrier value and gBar belong to the new weights. With the order
        // reversed, the next step would start from values of the old ones.
        if (b_.compPairCount > 0 && !b_.feasibilityPhase) {
            CompPenaltyState& s = b_.compPenalty;
            s.muPow04 = b_.muPow04;
            s.feasScale = std::max(1.0, b_.startFeasError);
            s.iteration = b_.iterationCount;
            s.iterateFeasible = b_.lastTestFeasible;
            s.objectiveType = ctx_->objectiveType;
            updateCompPenalty(ctx_, barrierCompPairs(b_), &s, b_.x);
        }
        if (b_.penalizedCount > 0 && b_.stepOutcome != kOutcomeMuLowered)
            updatePenaltyWeights(ctx_, b_.x, &b_.penaltyWeight, &b_.objWeight);
        updatefg(ctx_, b_.mu, b_.objValue, &b_.objPart, &b_.barrierValue, b_.gBar, b_.x);
        if (b_.switchChecksOn && b_.feasibilityPhase && b_.stepOutcome == kOutcomeAccepted) {
            // The test only leaves a request. The switch itself waits for endOfIteration(), after
            // the line has been logged and the point offered to the host.
            if (switchBackTest(ctx_)) b_.switchBackRequest = 1;
            computeTrueViolation(ctx_, b_.residual, b_.x, nullptr);
        }
    }

    // ---- phase 18: end of iteration ----

    void endOfIteration() {
        // The same iterate can pass here several times, for instance after a mu update or a
        // request for new multipliers. newPointDone is set before the call, so the host is offered
        // the point once, and accounting() clears it for the next step.
        if ((o_.newpoint != 0 || ctx_->newptRoutine) && b_.iterationCount > 0 && !b_.newPointDone &&
            (b_.previousOutcome == kOutcomeAccepted || b_.previousOutcome == kOutcomeMuLowered)) {
            b_.newPointDone = 1;
            ctx_->work.statusWord = kStatusNewPoint;
            if (barrierNewPoint(ctx_) != 0) {
                finish();
                return;
            }
        }
        // Unlike the new-point call, this hook has no once-only guard: it runs on each pass that
        // gets this far, including the start point and the passes after rejected steps. The
        // multipliers and the point are brought into the host's space first.
        if (ctx_->iterationHook) {
            BarrierProblem P = barrierProblem(ctx_);
            barrierMultipliersToUser(ctx_, b_.lambda, P.lambda);
            barrierPointToHost(ctx_);
            ctx_->iterationHook(ctx_, ctx_->app_x, ctx_->initLambda, ctx_->iterationHookUserParams);
        }
        b_.restartFlag = 0;
        if (b_.converged) {
            finish();
            return;
        }
        const int restart = barrierRestartCheck(ctx_);
        // The restart check can itself declare convergence or set an error code, so both are
        // tested again after it. The restart flag is stored before finish(), while barrierFinish()
        // can still read it.
        if (b_.converged || ctx_->work.returnCode < 0 || restart) {
            b_.restartFlag = restart;
            finish();
            return;
        }
        if (b_.switchBackRequest) {
            switchBackToOptimality(ctx_);
            finish();
            return;
        }
        // The request is cleared before the jump; left set, it would send the loop back to the
        // factor phase on each pass.
        if (b_.remultiplyRequest) {
            b_.remultiplyRequest = 0;
            enter(kPhaseFactor);
            return;
        }
        // A refused step, direct or CG, is followed by a CG attempt from the same point. It
        // bypasses newIteration(), so the count of CG iterations keeps adding up over the attempts
        // and AUG factors that are still valid are used again.
        if (b_.stepOutcome == kOutcomeRejected) {
            if (L_.coneCount > 0) {
                coneStop();
                return;
            }
            normalStepBlock();
            return;
        }
        if (!b_.muUpdateDue) {
            newIteration();
            return;
        }
        if (ctx_->work.statusWord == kStatusFinished) {
            finish();
            return;
        }
        barrierUpdateMu(ctx_);
        b_.muUpdateDue = 0;
        // The proximal weight follows mu and is spread over the n variables, with sqrt(mu) capped
        // at 0.01. For n = 100, mu = 1e-6 gives 1e-3 / 100 = 1e-5, and mu = 0.01 hits the cap and
        // gives 1e-4. Testing L_.n keeps the division defined.
        if (o_.bar_switchobj != 0 && b_.feasibilityPhase && b_.barrierRunKind == kRunFeasibility)
            b_.proximalWeight = b_.proximalOn && L_.n > 0 ? std::min(std::sqrt(b_.mu), 0.01) / L_.n : 0.0;
        // The barrier value and gBar depend on mu, and the objective may contain the proximal term
        // just changed, so all are formed again at the unchanged x before the next step.
        updatefg(ctx_, b_.mu, b_.objValue, &b_.objPart, &b_.barrierValue, b_.gBar, b_.x);
        postUpdateReset();
        if (b_.refinementCount > 0 && o_.outlev >= 2)
            printMessage(ctx_, "Attempting refinement of barrier solution...\n");
        // Under this rule the unchanged point is tested against the new mu first. If the test asks
        // for another update, mu falls again without a step in between.
        if (ctx_->effectiveBarMurule == 1 && b_.stepOutcome != kOutcomeMuLowered && b_.refinementCount == 0) {
            enter(kPhaseTermination);
            return;
        }
        newIteration();
    }

    void postUpdateReset() {
        b_.itersAtMuAccepted = b_.itersAtMuAccounted = 0;
        b_.stepKind = direct() ? 2 : 1;
        b_.penaltyResetValue = 100.0 * norm(L_.mSys, b_.residual);
        // The radius gets room for the new subproblem: 0.1 becomes 1 and 2 becomes 10.
        // updateRadius() lets it grow up to DBL_MAX, where the factor 5 overflows to infinity; in
        // that case the old radius stays.
        if (ctx_->effectiveBarMurule == 1 || (b_.monotoneMode && b_.monotoneCount > 1)) {
            const double r = std::max(1.0, 5.0 * b_.barrierRadius);
            if (std::isfinite(r)) b_.barrierRadius = r;
        }
    }

    // A rejected step of a model with cones never becomes a CG step.
    void coneStop() {
        // A pure cone model ends with a stall code that tells whether the last tested point was
        // feasible. Other models set both restart marks, so that the solve can start over without
        // cone identification.
        if (b_.pureSocp) {
            ctx_->work.returnCode = b_.lastTestFeasible ? TX_RC_FEAS_STALLED : TX_RC_INFEAS_STALLED;
        } else {
            printMessage(ctx_, "WARNING: CG invoked when conic_enable=yes.\n");
            printMessage(ctx_, "         Restarting (without cone identification).\n");
            b_.restartFlag = 1;
            b_.restartRequest = 1;
        }
        finish();
    }

    void newIteration() {
        // The shift is made once; it stays pending to the end of its own
        // iteration, whose mu update starts from it.
        if (b_.shiftTaken) b_.shiftPending = b_.shiftTaken = 0;
        // This count is cleared here and not in accounting(), because a rejected CG step and its
        // successors belong to one iteration and their CG iterations are logged together.
        b_.cgIterationsThisIteration = 0;
        b_.restartFlag = 0;
        b_.directionalDerivative = 0.0;
        b_.multipliersFromStep = 0;
        b_.firstIterateOnly = 0;
        b_.normalStepReused = 0;
        b_.normalStepAngle = 0.0;
        if (!direct()) {
            normalStepBlock();
            return;
        }
        // The AUG factors served this iterate's multipliers; the direct
        // step does not read them, and a CG fallback refactorises. Held on,
        // they would double the factor memory for the rest of the solve.
        if (b_.augFactored && !b_.augThroughKkt) {
            releaseAugFactors(ctx_);
            b_.augFactored = 0;
        }
        enterInline(kPhaseDirectStep);
        // After a step that was not accepted x has not moved, so the Hessian is kept. The CG
        // algorithm makes its own request inside normalStepBlock(), after its multipliers are
        // known.
        if (b_.previousOutcome == kOutcomeAccepted) {
            ctx_->work.statusWord = hessianRequest();
            if (barrierEvalHessian(ctx_, hessianRequest(), b_.x, b_.lambda) != 0) {
                finish();
                return;
            }
        }
        directStepBlock();
    }

    // ---- phase 11: direct step ----

    void directStepBlock() {
        barrierDirectStep(ctx_, b_.directStepRepeat);
        // A corrected step that is refused gets a second attempt on the same
        // factors, without correctors; a step that is taken keeps them.
        if (!b_.directStepInUse && b_.correctorCount > 0) {
            b_.directStepRepeat = 1;
            barrierDirectStep(ctx_, 1);
        }
        // One undefined component condemns the whole primal step. The components are set to zero
        // so that no NaN spreads, and the step is marked unusable. A pending shift is called off
        // as well, which sends control on to the watchdog, cone or CG branch below.
        if (b_.directStepInUse || shiftStep()) {
            int32_t bad = 0;
            for (int32_t j = 0; j < L_.primalLength; ++j)
                if (!std::isfinite(b_.dx[j])) b_.dx[j] = 0.0, ++bad;
            if (bad > 0) {
                b_.directStepInUse = 0;
                if (b_.shiftPending) ctx_->effectiveBarInitpt = 2;
                if (o_.debug == 1) printMessage(ctx_, "WARNING: primal step undefined (%d components)\n", bad);
            }
        }
        // Undefined dual components are also zeroed, but they do not discard the step: the primal
        // direction can still be used, and those multipliers simply do not move.
        int32_t badDual = 0;
        for (int32_t i = 0; i < L_.mSys; ++i)
            if (!std::isfinite(b_.dlambda[i])) b_.dlambda[i] = 0.0, ++badDual;
        if (badDual > 0 && o_.debug == 1) printMessage(ctx_, "WARNING: dual step undefined (%d components)\n", badDual);

        // The order of these tests is a ranking. A pending shift wins even over a refused direct
        // step, and an open watchdog returns to its saved point before cones or CG are considered.
        // Only a model without cones reaches the CG fallback.
        if (shiftStep()) {
            enter(kPhaseSlackShift);
        } else if (b_.directStepInUse) {
            enter(kPhaseTrialProduct);
        } else if (b_.watchdogState == 2) {
            restoreWatchdog();
            b_.watchdogState = 0;
            b_.restoredStep = 1;
            enter(kPhaseStepAcceptance);
        } else if (L_.coneCount > 0) {
            coneStop();
        } else {
            normalStepBlock();
        }
    }

    // The caller must also clear watchdogState and set restoredStep. The first keeps the same
    // point from being restored again, and the second makes stepAcceptance() take the step even if
    // its search fails.
    void restoreWatchdog() {
        restoreWatchdogPoint(ctx_);
        b_.directStepInUse = 1;
        b_.stepLength = 1.0;
    }

    // ---- phases 4, 5, 6: the normal step, its product, the tangential step ----

    void normalStepBlock() {
        enterInline(kPhaseNormalStep);
        if (!b_.augFactored) {
            // Only the dogleg mode (multipliers from the direct step) solves
            // with the KKT factors in this step (the AUG factorisation parks
            // them); otherwise they are stale before the next direct step.
            if (!b_.augThroughKkt && b_.multipliersFromStep != 1) releaseKktFactors(ctx_);
            factorAugSystem();
            b_.augFactored = 1;
        }
        // These vectors are allocated on first use, so a direct run that never falls back to CG
        // does not pay for them. The product is formed in 64 bits because kCgSlots times
        // primalLength may exceed 32.
        if (!b_.cgWork) allocExactly(ctx_, &b_.cgWork, kCgSlots * int64_t{L_.primalLength});
        ensureTrustRegionVectors(ctx_);
        b_.normalStepReused = 0;
        const bool timed = o_.debug == 1 && ctx_->timers;
        if (timed) startTimer(ctx_->timers, kTimerBarrierIterations);
        // Without rows there is no infeasibility to reduce, so the normal step is zero and the
        // tangential step does all the work.
        if (L_.mSys < 1) {
            std::fill(b_.dn, b_.dn + L_.primalLength, 0.0);
            b_.normalStepSquaredNorm = 0.0;
        } else {
            // A rejection shrinks the radius but leaves x alone, so a normal step that still fits
            // within 0.8 of the radius can be kept. With radius 5, D is 4, and a squared norm of 9
            // is below 16, so the step is reused. A squared norm of 20 forces a new one. Reuse
            // also skips the Hessian product, since hDn still belongs to dn.
            const double D = 0.8 * b_.barrierRadius;
            if (b_.alternateNormalStep) {
                barrierNormalStepPlain(ctx_);
            } else if (b_.afterRejection && b_.stepKind == 1 && b_.rejectionsInRow > 0 &&
                       D * D >= b_.normalStepSquaredNorm) {
                b_.normalStepReused = 1;
            } else {
                barrierNormalStep(ctx_, 0);
            }
        }
        if (timed) stopTimer(ctx_->timers, kTimerBarrierIterations);
        if (b_.compPairCount > 0 && b_.switchChecksOn && !b_.feasibilityPhase && !b_.normalStepReused)
            barrierNormalStep(ctx_, 1);
        // Here the CG algorithm asks for its Hessian, once per accepted point. It must come before
        // normalProduct(), which multiplies by it. Under the direct algorithm newIteration() has
        // already asked.
        if (!direct() && b_.previousOutcome == kOutcomeAccepted) {
            ctx_->work.statusWord = hessianRequest();
            if (barrierEvalHessian(ctx_, hessianRequest(), b_.x, b_.lambda) != 0) {
                finish();
                return;
            }
        }
        if (!b_.normalStepReused && !normalProduct()) return;
        tangentialStep();
    }

    // A false result means finish() has been called, and the caller must return at once without
    // starting the tangential step.
    bool normalProduct() {
        enterInline(kPhaseNormalProduct);
        if (lagrHessVecProduct(ctx_, b_.x, b_.dn, b_.hDn, b_.lambda) != 0) {
            finish();
            return false;
        }
        // gBar + H dn is the gradient of the quadratic model at the end of the normal step, from
        // which the tangential step starts. For a slack shift the slack part leaves gBar out and
        // keeps the product alone.
        for (int32_t j = 0; j < L_.primalLength; ++j) b_.gBarHDn[j] = b_.gBar[j] + b_.hDn[j];
        if (shiftStep()) std::copy(b_.hDn + L_.nSys, b_.hDn + L_.primalLength, b_.gBarHDn + L_.nSys);
        // The projection is set up once per iterate. acceptedStep() clears precondReady, because
        // the new point brings new derivatives.
        if (o_.cg_precond == 1 && interiorPoint() && !b_.precondDisabled && !b_.precondReady && !b_.feasibilityPhase)
            precondProjection(ctx_);
        return true;
    }

    void tangentialStep() {
        enterInline(kPhaseTangentialStep);
        if (barrierCGStep(ctx_) != 0) {
            finish();
            return;
        }
        enter(kPhaseCompositeStep);
    }

    // ---- phase 7: composite step ----

    void compositeStep() {
        int32_t bad = 0;
        for (int32_t j = 0; j < L_.primalLength; ++j) {
            b_.xTrial[j] = b_.x[j] + b_.dx[j];
            if (!std::isfinite(b_.xTrial[j])) b_.xTrial[j] = 0.0, ++bad;
        }
        if (bad > 0 && o_.debug == 1)
            printMessage(ctx_, "WARNING: Composite primal step undefined (%d components).\n", bad);
        // A fixed variable whose bound is honoured must not drift by rounding in the CG solution,
        // so its trial value is copied back from x exactly. This has to follow the loop that forms
        // xTrial, which would overwrite it.
        for (int32_t k = 0; k < L_.nFixed; ++k) {
            const int32_t j = b_.fixedVar[k];
            if (b_.honourBounds && b_.honourBounds[j] == 1) {
                b_.dx[j] = 0.0;
                b_.xTrial[j] = b_.x[j];
            }
        }
        // A shift is not a test of the quadratic model, so the radius returns to its value at the
        // start of the iteration.
        if (shiftStep()) {
            b_.barrierRadius = b_.radiusAtIterationStart;
            enter(kPhaseSlackShift);
            return;
        }
        if (b_.alternateNormalStep) truncateCompositeStep(ctx_);
        enter(kPhaseTrialProduct);
    }

    // ---- phase 10: slack shift ----

    void slackShiftPhase() {
        // The shifted point is accepted without a line search. Its values are therefore computed
        // here, after slackShift() has filled xTrial, and acceptedStep() later copies them as it
        // would those of a searched step.
        slackShift(ctx_, b_.xTrial, b_.dx, b_.dlambda, b_.lambdaTrial, b_.x, 3);
        if (FILE* f = barrierDebugFile(ctx_, kBarrierDebugSummary))
            std::fputs("Tarvex barrier algorithm shifted slacks.\n", f);
        b_.shiftTaken = 1;
        ctx_->work.statusWord = kStatusEvalFC;
        b_.stepOutcome = kOutcomeAccepted;
        if (formfc(ctx_, b_.xTrial, &b_.trialBarrierValue, b_.trialResidual) != 0) {
            finish();
            return;
        }
        enter(kPhaseAccounting);
    }

    // ---- phase 17: trial-step product ----

    void trialProduct() {
        b_.stepLength = 1.0;
        b_.backtrackCount = 0;
        b_.socTried = b_.socTaken = 0;
        b_.directionOk = 1;
        b_.stepNorm = norm(L_.primalLength, b_.dx);
        // The old gradient and Jacobian must be saved before the accepted step replaces them,
        // since a quasi-Newton update compares them with the new ones. After a rejection the saved
        // values still belong to this x.
        if (quasiNewton() && b_.previousOutcome == kOutcomeAccepted) saveQuasiNewtonPoint();
        if (lagrHessVecProduct(ctx_, b_.x, b_.dx, b_.hDx, b_.lambda) != 0) {
            finish();
            return;
        }
        enter(kPhaseStepAcceptance);
    }

    void saveQuasiNewtonPoint() {
        const BarrierProblem P = barrierProblem(ctx_);
        if (ctx_->prevObjGrad) std::copy(P.objGrad, P.objGrad + P.n, ctx_->prevObjGrad);
        if (ctx_->prevJacValues) std::copy(P.jac, P.jac + P.nnzJ, ctx_->prevJacValues);
    }

    // ---- phase 9: step acceptance ----

    void stepAcceptance() {
        if (barrierLineSearch(ctx_) < 0) {
            finish();
            return;
        }
        // A successful search has already entered the accounting phase and set the outcome itself,
        // so nothing is left to do. Everything below handles a failed search.
        if (b_.barrierPhase == kPhaseAccounting && b_.stepOutcome == kOutcomeAccepted) return;
        // Correctors may have spoiled the direction, so the direct step is computed again with the
        // repeat flag before the failure counts. directStepBlock() chooses the next phase, hence
        // the plain return.
        if (b_.directStepInUse && b_.correctorCount > 0 &&
            (!b_.directionOk || (L_.coneCount > 0 && o_.bar_conic_enable == 1))) {
            b_.directStepRepeat = 1;
            enterInline(kPhaseDirectStep);
            directStepBlock();
            return;
        }
        // A search fails only in the iteration after the watchdog step (a
        // watchdog step itself is always taken): back to the saved point.
        if (b_.watchdogState != 0) {
            restoreWatchdog();
            b_.watchdogState = 0;
            b_.restoredStep = 1;
            enter(kPhaseStepAcceptance);
            return;
        }
        b_.stepOutcome = b_.restoredStep ? kOutcomeAccepted : kOutcomeRejected;
        enter(kPhaseAccounting);
    }

    // ---- phase 12: iteration accounting ----

    void accounting() {
        b_.previousOutcome = b_.stepOutcome;
        if (b_.directStepInUse) {
            b_.stepKind = 2;
            b_.cgIterationsOfStep = 0;
        } else {
            b_.stepKind = b_.alternateNormalStep ? 3 : 1;
        }
        b_.cgIterationsThisIteration += b_.cgIterationsOfStep;
        b_.cgIterationsTotal += b_.cgIterationsOfStep;
        // The negated test also catches a NaN length. A length of -1 along dx is the same move as
        // +1 along -dx, so turning both directions round lets the later code rely on a positive
        // length.
        if (b_.restoredStep && !(b_.stepLength > 0.0)) {
            b_.stepLength = 1.0;
            for (int32_t j = 0; j < L_.primalLength; ++j) b_.dx[j] = -b_.dx[j];
            for (int32_t i = 0; i < L_.mSys; ++i) b_.dlambda[i] = -b_.dlambda[i];
        }
        b_.stepNorm = norm(L_.primalLength, b_.dx);
        b_.scaledStepNorm = b_.stepLength * b_.stepNorm;
        b_.scaledVariableStepNorm = b_.stepLength * norm(L_.nSys, b_.dx);
        // The switch is tested before the counters move, so the step that triggers it is not
        // counted as an iteration. newPointDone is set so that the point is not offered to the
        // host.
        if (b_.switchChecksOn && b_.watchdogState != 1 && !b_.restoredStep && switchToFeasibilityTest(ctx_)) {
            b_.newPointDone = 1;
            switchToFeasibilityPhase(ctx_);
            finish();
            return;
        }
        // iterationCount advances for accepted steps, while totalIterations below counts rejected
        // ones too. Two rejections followed by an acceptance add 1 to the first and 3 to the
        // second.
        if (b_.stepOutcome == kOutcomeAccepted) {
            ++b_.iterationCount;
            ++b_.itersSinceRestart;
            ++b_.itersAtMuAccepted;
            if (b_.monotoneMode) ++b_.monotoneIterations;
            if (b_.barrierRunKind == kRunOptimality) ++b_.optPhaseIterations;
            if (b_.barrierRunKind == kRunFeasibility) ++b_.feasPhaseIterations;
            ctx_->counters.iterations = b_.earlierRunIterations + b_.iterationCount;
        }
        // The radius is recorded before the accepted or rejected phase changes it. rejectedStep()
        // shrinks from this value and compositeStep() restores it for a shift.
        b_.radiusAtIterationStart = b_.barrierRadius;
        ++b_.totalIterations;
        ++b_.itersAtMuAccounted;
        b_.printPending = 1;
        b_.newPointDone = 0;
        b_.directStepRepeat = 0;
        b_.correctorCountLogged = b_.correctorCount;
        b_.correctorCount = 0;
        ctx_->counters.cgIterations = b_.cgIterationsTotal;
        ctx_->counters.minorIterations = b_.totalIterations;
        if (b_.stepOutcome == kOutcomeAccepted)
            enter(kPhaseAcceptedStep);
        else if (b_.stepOutcome == kOutcomeRejected)
            enter(kPhaseRejectedStep);
        else
            enter(kPhaseTermination);
    }

    // ---- phase 15: rejected step ----

    void rejectedStep() {
        // The point being refined had already passed the termination test, so a failed refinement
        // step counts as success and the return code is reset to 0.
        if (b_.refinementCount > 0) {
            b_.converged = 1;
            ctx_->work.returnCode = 0;
            finish();
            return;
        }
        b_.afterRejection = 1;
        const bool cg = b_.stepKind == 1 || b_.stepKind == 3;
        if (cg) {
            // The count is tested before it is raised, so the alternate normal step is given up at
            // the third CG rejection in a row.
            if (b_.rejectionsInRow >= 2) b_.alternateNormalStep = 0;
            ++b_.rejectionsInRow;
        }
        b_.directStepInUse = 0;
        if (cg) {
            // The shrink starts from the smaller of the old radius and the rejected step: a radius
            // of 4 and a step of 3 give 1.5. From the seventh rejection in a row the factor falls
            // faster, with 0.25 at the seventh and 0.125 at the eighth. A rejected direct step
            // leaves the radius unchanged.
            const double r = std::min(b_.radiusAtIterationStart, b_.scaledStepNorm);
            const int32_t k = b_.rejectionsInRow;
            b_.barrierRadius = k <= 6 ? 0.5 * r : std::pow(0.5, k - 5) * r;
        }
        enter(kPhaseTermination);
    }

    // ---- phase 16: accepted step ----

    void acceptedStep() {
        BarrierProblem P = barrierProblem(ctx_);
        const bool wasDirect = b_.directStepInUse != 0;
        if ((b_.stayFeasible || b_.someConHonoured) && !b_.feasibleMode && b_.watchdogState != 1) {
            const double margin = o_.bar_feasmodetol;
            const FeasibilityTestResult t = barrierFeasibilityTest(ctx_, b_.xTrial, P.c, margin, margin, 0);
            b_.lastFeasTestFailed = t.allInside ? 0 : 1;
            // With stayFeasible everything must lie inside by the margin; otherwise the honoured
            // constraints suffice. resetSlacks() changes the trial point and its values, so this
            // block has to run before they are copied into x.
            const bool start = (b_.stayFeasible && t.allInside) || (!b_.stayFeasible && t.honouredConsInside);
            if (start) {
                b_.feasibleMode = 1;
                if (b_.stayFeasible) {
                    ctx_->effectiveHonorbnds = 1;
                    std::fill(b_.honourBounds, b_.honourBounds + L_.n, 1);
                }
                b_.alternateNormalStep = 0;
                if (!b_.feasibleModeShown && o_.outlev >= 2) printMessage(ctx_, "Starting feasible mode...\n");
                b_.feasibleModeShown = 1;
                resetSlacks(ctx_, b_.mu, b_.xTrial, &b_.trialBarrierValue, b_.trialResidual, 0);
            }
        }
        if (b_.switchChecksOn && b_.feasibilityPhase) computeLinearizedViolation(ctx_, b_.dx, nullptr);
        if (quasiNewton()) {
            if (!b_.qnStep) allocExactly(ctx_, &b_.qnStep, L_.nSys);
            for (int32_t j = 0; j < L_.nSys; ++j) b_.qnStep[j] = b_.stepLength * b_.dx[j];
        }

        // From here the trial point becomes the current one. The point, model values, residuals
        // and objective parts move together, because the norms, multipliers and derivatives below
        // assume that they all describe the same x.
        std::copy(b_.xTrial, b_.xTrial + L_.primalLength, b_.x);
        std::copy(b_.x, b_.x + L_.n, P.x);
        std::copy(b_.trialResidual, b_.trialResidual + L_.mSys, b_.residual);
        std::copy(P.c, P.c + P.m, b_.cCurrent);
        b_.barrierValue = b_.trialBarrierValue;
        b_.objPart = b_.trialObjPart;
        b_.objValue = b_.trialObjValue;
        if (b_.compPairCount > 0) b_.compValue = b_.trialCompValue;

        // Multipliers are taken over when the step supplied them. After other CG steps lambda
        // stays as it is until the factor and multiplier phases estimate it at the new point.
        if (wasDirect || b_.multipliersFromStep) {
            std::copy(b_.lambdaTrial, b_.lambdaTrial + L_.mSys, b_.lambda);
            if (L_.coneCount > 0) SOConeScalingPoint(ctx_);
            KKTSystem& kkt = *ctx_->kktSystem;
            if (kkt.eqRegularization == 0.0 && kkt.regularizeRound < 3) {
                // A huge multiplier change hints at nearly dependent rows, so the round is raised
                // for the next KKT factorisation. The step just taken is kept.
                const double size = norm(L_.mSys, b_.dlambda);
                if (size >= 1e16 || size >= 1e8 * std::max(1.0, b_.multiplierScale))
                    kkt.regularizeRound = std::max(kkt.regularizeRound, 3);
            }
            clampMultipliers();
        }
        // This can move x, so it runs before the norm of x and the new derivatives are computed.
        shiftDriftingGroups(ctx_, b_);
        b_.muPrev = b_.mu;
        b_.xNorm = norm(L_.nSys, b_.x);
        b_.prevResidualNorm = b_.residualNorm;
        b_.residualNorm = norm(L_.mSys, b_.residual);
        b_.residualSquareSum = 0.0;
        for (int32_t i = 0; i < L_.mSys; ++i) {
            b_.residualSquares[i] = b_.residual[i] * b_.residual[i];
            b_.residualSquareSum += b_.residualSquares[i];
        }
        b_.boundViolation =
            sumBoundViolations(ctx_, P.m, P.n, P.c, P.conLo, P.conUp, P.x, P.varLo, P.varUp, nullptr, nullptr);
        b_.normalStepReused = b_.afterRejection = b_.rejectionsInRow = 0;
        if (wasDirect) {
            b_.iterationKind = 2;
            b_.consecutiveCgSteps = 0;
        } else {
            b_.iterationKind = 1;
            ++b_.consecutiveCgSteps;
        }
        b_.restoredStep = 0;
        const double alpha = wasDirect ? b_.primalStepLength : b_.stepLength;
        b_.smallStepCount = alpha < 0.01 ? b_.smallStepCount + 1 : 0;
        // The newest length sits at index 0 and at most ten are kept. Moving from the high end
        // down avoids overwriting entries that are still to be copied. At iteration 12 the indices
        // 9 to 1 are refilled and the oldest length drops out.
        const int32_t kept = std::min(b_.iterationCount, 10);
        for (int32_t k = std::min(kept, 9); k > 0; --k) b_.stepLengthHistory[k] = b_.stepLengthHistory[k - 1];
        b_.stepLengthHistory[0] = alpha;
        if (!direct())
            b_.alternateNormalStep = (!b_.stayFeasible || b_.lastFeasTestFailed) && ctx_->effectiveHonorbnds != 1 &&
                                     b_.penalizedCount == 0 && b_.compPairCount == 0;
        // The state after a watchdog step lasts for one further iteration: 1 becomes 2, and the
        // next acceptance turns 2 into 0, which gives up the saved point.
        b_.watchdogState = b_.watchdogState == 1 ? 2 : 0;
        if (!shiftStep()) {
            b_.barrierPenalty = b_.meritPenalty;
            updateRadius(wasDirect);
        }
        ctx_->work.statusWord = kStatusEvalGA;
        b_.augFactored = 0;
        b_.precondDisabled = 0;
        b_.precondReady = 0;
        // The next phase is chosen before the derivatives are evaluated but runs after this method
        // returns, so a new AUG factorisation sees the new Jacobian. If the evaluation fails,
        // finish() ends the loop whatever phase was entered.
        if (wasDirect || b_.multipliersFromStep) {
            enter(kPhaseTermination);
        } else {
            AugSystem& aug = *ctx_->augSystem;
            if (aug.analysisNeeded && !b_.unconstrained) ++aug.regularizeRound;
            enter(kPhaseFactor);
        }
        if (barrierFirstDerivs(ctx_, b_.x, b_.gBar, &b_.multiplierScale, b_.jac.values) != 0) {
            finish();
            return;
        }
        if (wasDirect && !ctx_->problemClass.isLP && !ctx_->problemClass.isQP && L_.coneEntries == 0)
            improveBoundMultipliers(ctx_, b_.lambda);
        if (o_.debug == 1 && b_.iterationCount > 0) {
            b_.maxAbsJacobian =
                L_.jacNnz > 0 ? maxAbsElement(ctx_, static_cast<int32_t>(L_.jacNnz), b_.jac.values, 1) : 0.0;
            b_.maxAbsHessian =
                b_.hessNnz > 0 ? maxAbsElement(ctx_, static_cast<int32_t>(b_.hessNnz), b_.hessValues, 1) : 0.0;
        }
    }

    // Multipliers of a direct step: bounded, and under the direct algorithm
    // each slack's multiplier kept within what its slack allows.
    void clampMultipliers() {
        for (int32_t i = 0; i < L_.mSys; ++i) b_.lambda[i] = std::clamp(b_.lambda[i], -1e20, 1e20);
        if (!direct()) return;
        auto pair = [&](int32_t slack, int32_t row) {
            const double s = b_.x[slack];
            double& z = b_.lambda[row];
            // The cap limits the product of slack and multiplier: a slack of 1e4 allows at most
            // 1e12, and the cap itself is never below 1. A slack above 1e8 exceeds its cap, and
            // its multiplier is then also held at 1e-20 or more so that it stays positive.
            const double cap = std::max(1.0, 1e16 / s);
            z = std::min(z, cap);
            if (s > cap) z = std::max(z, std::max(1e-20, std::min(1.0, 3e-16 / s)));
        };
        for (int32_t k = 0; k < L_.ineqRows; ++k) pair(L_.ineqSlackStart() + k, L_.ineqRowStart() + k);
        for (int32_t k = 0; k < L_.boundPairs; ++k) pair(L_.boundSlackStart() + k, L_.boundRowStart() + k);
    }

    // The trust radius after an accepted step: twice the step after a direct
    // step; after a CG step grown by the ratio of actual to predicted reduction.
    void updateRadius(bool wasDirect) {
        const double s = b_.scaledStepNorm;
        if (wasDirect) {
            // For a step of length 3, a direct step sets the radius to 6, even if it was larger
            // before. A CG step with ratio 0.95 offers 21 and one with ratio 0.5 offers 6, but
            // neither lowers the radius. Below 0.3 it stays as it is. The last line keeps an
            // overflow from making it infinite.
            b_.barrierRadius = 2.0 * s;
        } else if (b_.reductionRatio >= 0.3) {
            const double candidate = b_.reductionRatio >= 0.9 ? 7.0 * s : 2.0 * s;
            b_.barrierRadius = std::max(b_.barrierRadius, candidate);
        }
        b_.barrierRadius = std::min(b_.barrierRadius, DBL_MAX);
    }
};

}  // namespace

// stateOf() abandons the call when the context has no barrier state. The loop object holds
// references and one flag, so the results remain in the context after it is gone.
void runBarrierLoop(TX_context* ctx) {
    BarrierLoop loop(ctx, stateOf(ctx));
    loop.run();
}
