// The direct step: the primal-dual Newton step through the KKT system, with the
// Hessian block shifted by a growing pertH until the factorisation shows the
// inertia of a step towards a minimiser; then fraction-to-the-boundary step
// lengths and the decision whether the step is taken or the iteration falls
// back to a CG step.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "barrier/barrier.h"
#include "barrier/barrier_accept.h"
#include "barrier/barrier_direct.h"
#include "barrier/barrier_internal.h"
#include "barrier/barrier_mu.h"
#include "barrier/barrier_state.h"
#include "barrier/barrier_steps.h"
#include "barrier/cones/cones.h"
#include "core/debug_files.h"
#include "core/vector_kernels.h"
#include "linalg/blas.h"
#include "linalg/dense_factor.h"
#include "barrier/linsys/linsys.h"
#include "linalg/sparse.h"
#include "tarvex.h"

using namespace barrier_detail;

namespace {

// Serves twice in perturbation(): as the floor of a starting shift, and as the mark below which
// the last shift counts as none, which selects the fresh start of 1e-4 and the faster growth.
constexpr double kTinyPerturbation = 1e-15;
// Caps pertH and also ends inertiaLoop(): once a try has used this shift, no further try is made.
constexpr double kLargestPerturbation = 1e20;
constexpr double kFirstPerturbation = 1e-4;
// An LP's Hessian block is zero and its step is taken whatever the inertia:
// a perturbation only regularises a singular direction, and every pertH
// of it costs the step pertH x dx of dual residual. Along a direction of
// zero curvature and tiny barrier weight (a variable far from its bounds
// on a face of optima) the step then moves by r / pertH per iteration, r
// the residual, and a perturbation of 1e-4 leaves such a run crawling.
constexpr double kLpPerturbationCap = 1e-8;
constexpr double kShortStep = 1e-10;  // below it no direct step is taken
// Characters without the terminator; the buffer in run() is one longer.
constexpr int32_t kReleaseLength = 14;

// One number for how far the iterate is from a KKT point. It limits the first shift in
// perturbation() and sets the closeness to the boundary in fractionToBoundary().
double kktError(const BarrierState& b) { return std::max(b.feasError, b.optError); }

// Primal position and multiplier row of complementarity pair i: the
// inequality pairs, then the bound pairs.
int32_t pairSlack(const BarrierLayout& L, int32_t i) {
    // With ineqRows = 3, pair 4 is the second bound pair: boundSlackStart() + 1.
    return i < L.ineqRows ? L.ineqSlackStart() + i : L.boundSlackStart() + (i - L.ineqRows);
}
// Must split at the same i as pairSlack(), since barrierStepLengths() uses both with one index and
// expects a slack and its own multiplier.
int32_t pairRow(const BarrierLayout& L, int32_t i) {
    return i < L.ineqRows ? L.ineqRowStart() + i : L.boundRowStart() + (i - L.ineqRows);
}

// Lives for one direct step. The references point into the context, so whatever a method writes to
// b_ or kkt_ is at once visible to the barrier routines called in between; only the mode, the
// centrality figures and the corrector count are private to the call.
class DirectStep {
public:
    // Dereferences both linear systems, so they must exist beforehand; barrierDirectStep() checks
    // this.
    DirectStep(TX_context* ctx, int32_t repeat)
        : ctx_(ctx),
          b_(stateOf(ctx)),
          L_(b_.layout),
          o_(ctx->options),
          kkt_(*ctx->kktSystem),
          aug_(*ctx->augSystem),
          repeat_(repeat != 0) {}

    // The order is fixed: the mode decides the right-hand side, the factorisation must precede the
    // solve, and the step lengths must be in the state before decide() reads them. There are two
    // early exits, one for a rejected inertia and one for a starting-point shift, and neither
    // reaches decide().
    void run() {
        log_ = directStepLog(ctx_);
        if (log_ && !repeat_ && b_.iterationCount == 0 && b_.totalIterations == 0) {
            char release[kReleaseLength + 1];
            TXR_get_release(kReleaseLength, release);
            writeDirectStepHeader(log_, release);
        }
        chooseMode();
        // A repeat call factorises nothing here: it solves with the factors already in place and
        // therefore takes over the inertia verdict stored with them.
        const bool inertiaGood = repeat_ ? b_.lastInertiaGood != 0 : inertiaLoop();
        if (!stepComputable(inertiaGood)) {
            rejectForInertia();
            close(false);
            return;
        }
        if (L_.coneEntries == 0 && !b_.augThroughKkt && !b_.nearOptimal) b_.multipliersFromStep = 1;
        solveNewton();
        // A shift step leaves dx and dlambda at full length: no step lengths, no scaling and no
        // update of mu. As close() is skipped, the corrector count and the log flush are handled
        // here.
        if (shiftStep()) {
            b_.directStepInUse = 1;
            b_.correctorCount = 0;
            if (log_) std::fflush(log_);
            return;
        }
        // All zero, so that when the corrector phase is skipped the plain step length computation
        // below is chosen.
        CorrectorOutcome phase{0, 0, 0.0};
        b_.predictorSaved = 0;
        if (b_.predictorCorrectorActive) {
            const BarrierStepHooks* hooks = ctx_->barrierStepHooks;
            if (hooks && hooks->predictorSolved) hooks->predictorSolved(ctx_);
        }
        // Only the start of the log row is written; decide() completes it. A pending shift that
        // gets this far belongs to a run with effectiveBarInitpt other than 1, as shiftStep() has
        // taken the rest.
        if ((!b_.predictorCorrectorActive && !correctorFlag_) || b_.shiftPending) {
            if (log_) writeDirectStepRowStart(log_, b_.iterationCount + 1);
        } else {
            phase = predictorCorrectorPhase(ctx_, correctorFlag_ ? 1 : 0, centrality_, averageComp_);
            correctors_ = b_.correctorCount;
        }
        if (!phase.qualitySearch) {
            // Has to come before the step lengths: a fixed variable sitting on its honoured bound
            // with a nonzero step towards it would give a length of zero and block the whole step.
            zeroHonouredFixed();
            barrierStepLengths(ctx_, b_.tau, b_.x, b_.dx, b_.lambda, b_.dlambda, &b_.combinedStepLength,
                               &b_.primalStepLength, &b_.dualStepLength, b_.slackStepRatio, nullptr);
        } else {
            // A copy is handed over, so the search cannot change the state's muMin through this
            // pointer. The lengths that decide() uses are again read from the state.
            double muMin = b_.muMin;
            qualityMuSearch(ctx_, phase.afterFailedCorrector, averageComp_, &muMin, phase.muMax);
        }
        const bool taken = decide();
        close(taken);
    }

private:
    TX_context* ctx_;
    BarrierState& b_;
    const BarrierLayout& L_;
    const OptionsBlock& o_;
    KKTSystem& kkt_;
    AugSystem& aug_;
    const bool repeat_;
    FILE* log_ = nullptr;
    bool correctorFlag_ = false;
    double centrality_ = 1.0;
    double averageComp_ = 0.0;
    int32_t correctors_ = 0;

    bool denseQr() const { return kkt_.code == kSolverDenseQr; }
    bool shiftStep() const { return b_.shiftPending && ctx_->effectiveBarInitpt == 1; }

    // ---- mode: predictor-corrector phase or centrality correctors ----

    void chooseMode() {
        // Cleared first, so a repeat call always runs without the predictor-corrector phase and
        // may at most ask for centrality correctors.
        b_.predictorCorrectorActive = 0;
        correctorFlag_ = false;
        const int32_t rule = ctx_->effectiveBarMurule;
        const bool possible = rule >= 3 && rule <= 7 && !b_.monotoneMode;
        auto evaluateCorrectorFlag = [&] {
            // Needs at least three small steps. Resetting the count makes the next use wait for
            // three new ones.
            if ((o_.bar_murule == 1 || b_.monotoneMode) && ctx_->effectiveBarMaxcorrectors > 0 &&
                b_.smallStepCount > 2) {
                correctorFlag_ = true;
                b_.smallStepCount = 0;
            }
        };
        if (repeat_) {
            evaluateCorrectorFlag();
            return;
        }
        // Without a slack or a cone entry there is no complementarity to average, and the phase
        // would have nothing to work on.
        if (possible && b_.watchdogState == 0 && L_.slackCount + L_.coneEntries >= 1) {
            b_.predictorCorrectorActive = 1;
            double mn = 0.0, mx = 0.0;
            complementarityStats(ctx_, b_.x, b_.lambda, 0, &mn, &mx, &averageComp_);
            // Smallest over average complementarity: 2e-4 against an average of 1e-3 gives 0.2,
            // and 1 means perfectly centred pairs. An average below 1e-15 is treated as centred to
            // avoid dividing by almost nothing.
            centrality_ = averageComp_ >= 1e-15 ? mn / averageComp_ : 1.0;
            return;
        }
        evaluateCorrectorFlag();
    }

    // ---- inertia ----

    // Negative eigenvalues of a KKT matrix of the right inertia.
    int64_t expectedInertia() const {
        // Each constraint row kept in the matrix accounts for one negative eigenvalue, so rows
        // eliminated by a condensed form are subtracted. With mSys = 10 and 4 bound pairs, the
        // bounds form expects 6, while a form that keeps the rows expects 10.
        int64_t h = L_.mSys;
        if (kkt_.form == kFormBounds)
            h -= L_.boundPairs;
        else if (kkt_.form == kFormIneqs)
            h -= b_.elim.nElimRows;
        return h + carriedConeRows();
    }
    // Expanded cone blocks bring two extra rows per cone, so 3 cones add 6 to the expected count.
    // sparseTry() needs the same term when it recomputes the count.
    int64_t carriedConeRows() const { return b_.cones.coneBlocksExpanded ? 2 * int64_t{L_.coneCount} : 0; }

    // Perturbed retries after the unperturbed factorisation.
    int32_t retries() const {
        // The rules below only raise T, and they apply to a count set by the user as well:
        // bar_maxrefactor = 0 becomes 5 when refinementCount is positive. The result counts
        // retries, so T = 5 allows six factorisations.
        const int32_t D = ctx_->effectiveBarDirectinterval;
        const bool cgInterval = D >= 0 && D <= b_.consecutiveCgSteps;
        const bool automatic = o_.bar_maxrefactor < 0;
        // After a shift above 1e6 the automatic choice starts from no retries at all; one of the
        // later rules can still grant some.
        int32_t T = automatic ? (b_.lastPerturbation > 1e6 ? 0 : 3) : o_.bar_maxrefactor;
        if (T < 6 && (cgInterval || (automatic && ctx_->problemClass.convexity == 1))) T = 5;
        if (T < 3 && (aug_.eqRegularization > 0.0 || b_.projectionsUnreliable)) T = 2;
        if (T < 6 && b_.refinementCount > 0) T = 5;
        if (T < 6 && b_.watchdogState == 2) T = 5;
        return T;
    }

    // pertH of try k >= 1; the growth factor is fixed by the last call's outcome.
    double perturbation(int32_t k) const {
        // Tries must be taken in order, because from k = 2 on the value builds on the pertH of the
        // try before. After a last shift of 1e-2 the sequence is 4e-3, 3.2e-2, 0.256; after none
        // it is 1e-4, 1e-2, 1.
        const double last = b_.lastPerturbation;
        if (k >= 2) return b_.pertH * (last > kTinyPerturbation ? 8.0 : 100.0);
        double p = last <= kTinyPerturbation ? kFirstPerturbation : std::max(0.4 * last, kTinyPerturbation);
        const double e = kktError(b_);
        // Close to a solution the shift should shrink with the error, so as not to spoil the
        // Newton step: with an error of 1e-6 a start of 1e-4 is lowered to 1e-6.
        if (b_.lastInertiaGood && e < 0.001 && !ctx_->roleActiveSetQp) p = std::max(std::min(p, e), kTinyPerturbation);
        return p;
    }

    // Tries k = 0 to T, the first without a shift. When all fail, the factors and pertH of the
    // last try remain, and these are what solveNewton() works with if stepComputable() lets the
    // step through.
    bool inertiaLoop() {
        int64_t h = expectedInertia();
        kkt_.negEig = 0;
        const int32_t T = retries();
        bool convexFailed = false;
        bool accepted = false;
        std::vector<double> reduced;  // dense QR: the shifted reduced Hessian
        int32_t k = 0;
        for (;; ++k) {
            b_.pertH = std::min(k == 0 ? 0.0 : perturbation(k), kLargestPerturbation);
            if (ctx_->problemClass.isLP) b_.pertH = std::min(b_.pertH, kLpPerturbationCap);
            accepted = denseQr() ? denseTry(k, reduced) : sparseTry(h, convexFailed);
            // Leaves before k is increased, so k is the number of shifted tries and can be added
            // to the counter below.
            if (accepted || k >= T || b_.pertH >= kLargestPerturbation) break;
        }
        // Stored only after the loop, because perturbation() reads the previous call's shift and
        // verdict during it. An accepted unshifted try stores 0, which makes the next call start
        // afresh.
        b_.lastPerturbation = b_.pertH;
        b_.lastInertiaGood = accepted ? 1 : 0;
        ctx_->counters.hessPerturbations += k;
        return accepted;
    }

    // Both references carry over to later tries: h changes when the system changes its form, and
    // convexFailed tells the next try that this one found a wrong inertia on a convex problem.
    bool sparseTry(int64_t& h, bool& convexFailed) {
        // Falls back from the condensed bounds form to the form with slacks. The form is switched
        // before assembly, so that matrix, factors and expected inertia all belong together; h no
        // longer subtracts the bound pairs. The AUG system is left alone when it is handled
        // through the KKT system.
        if (kkt_.form == kFormBounds && (kkt_.formUpdateRequested || convexFailed)) {
            ctx_->effectiveBarLinsys = kFormSlacks;
            if (!b_.augThroughKkt) {
                resetaug(ctx_, kFormSlacks);
                b_.systemForm[0] = kFormSlacks;
            }
            barrierKKTreset(ctx_, kFormSlacks);
            b_.systemForm[1] = kFormSlacks;
            h = L_.mSys + carriedConeRows();
            if (o_.outlev > 0) linsysDebugLine(ctx_, "***Updated KKT linear system...\n");
        }
        // The storage may still hold the AUG matrix of the factor step.
        kkt_.kktHoldsAug = 0;
        barrierKKTassemble(ctx_, 1);
        // The count is kept in 64 bits and clamped, because the factorisation takes a 32-bit
        // argument.
        barrierKKTfactor(ctx_, static_cast<int32_t>(std::min<int64_t>(h, INT32_MAX)));
        const BarrierStepHooks* hooks = ctx_->barrierStepHooks;
        // The hook may replace the count, so it has to run before the test.
        if (hooks && hooks->kktInertia) kkt_.negEig = hooks->kktInertia(ctx_, kkt_.negEig);
        // The test is an upper limit: fewer negative eigenvalues than expected also pass.
        if (kkt_.negEig <= h) return true;
        if (ctx_->problemClass.convexity == 1) {
            linsysDebugLine(ctx_, "WARNING: Model marked as CONVEX has wrong inertia!\n");
            b_.wrongInertia = 1;
            convexFailed = true;
        }
        return false;
    }

    // The KKT solve reads the QR factors from the KKT record; the derivatives
    // keep them in the barrier state.
    void copyDenseQr() {
        if (L_.mSys < 1) return;
        DenseQRStore& to = kkt_.denseQr;
        const DenseQRStore& from = b_.qr;
        // The copies below dereference these arrays and rely on the call not returning.
        if (!from.q || !from.a || !from.jpvt) abandonCall(ctx_, TX_RC_INTERNAL_ERROR);
        const int64_t n = L_.primalLength;
        // Storage is kept between calls and renewed only when missing or when its maximal
        // dimension differs.
        if (!to.q || to.maxDim != from.maxDim) denseQRStoreAllocate(ctx_, &to, L_.primalLength, L_.mSys);
        std::copy(from.a, from.a + n * L_.mSys, to.a);
        std::copy(from.q, from.q + n * n, to.q);
        std::copy(from.jpvt, from.jpvt + from.maxDim, to.jpvt);
        std::copy(from.invPerm, from.invPerm + from.maxDim, to.invPerm);
        std::copy(from.tau, from.tau + from.maxDim, to.tau);
        to.rank = from.rank;
        to.rankTol = from.rankTol;
    }

    // Try 0 builds the reduced Hessian; each later try adds its pertH to the
    // diagonal, so the shifts of the tries add up.
    bool denseTry(int32_t k, std::vector<double>& reduced) {
        const int32_t d = denseReducedOrder(ctx_);
        const size_t size = static_cast<size_t>(d) * static_cast<size_t>(d);
        if (k == 0) {
            kkt_.kktHoldsAug = 0;  // the slack weights enter the reduced Hessian
            copyDenseQr();
            reduced.assign(size, 0.0);
            // Q is stored by columns of length primalLength, and those from the rank onwards span
            // the null space of the constraint Jacobian. With primalLength = 5 and rank 2 the
            // basis starts at element 10 and has three columns.
            const double* z = L_.mSys > 0 ? kkt_.denseQr.q + static_cast<int64_t>(kkt_.denseQr.rank) * L_.primalLength
                                          : nullptr;
            denseReducedHessian(ctx_, z, reduced.data());
        } else {
            // After a call without a shift, tries 1 and 2 add 1e-4 and 1e-2, so the second
            // factorises the matrix with 0.0101 on its diagonal.
            addDiagonalShift(ctx_, d, b_.pertH, reduced.data());
        }
        // With no free direction left there is nothing to factorise and the try passes, but the
        // call is still needed for the low-rank update of L-BFGS.
        if (d < 1) return denseReducedHessianFactor(ctx_, d, nullptr) == 0;
        resizeDoubleArray(ctx_, &kkt_.reducedHessFactor, size);
        kkt_.reducedHessLd = d;
        // The Cholesky factorisation overwrites its input, so it gets a copy; reduced has to stay
        // unfactorised for the next shift.
        std::copy(reduced.begin(), reduced.end(), kkt_.reducedHessFactor);
        return denseReducedHessianFactor(ctx_, d, kkt_.reducedHessFactor) == 0;
    }

    // Quasi-Newton BFGS matrices, LPs and convex QPs at their first iteration
    // give a usable step whatever the inertia (sparse solvers only).
    bool stepComputable(bool inertiaGood) const {
        if (inertiaGood) return true;
        if (denseQr()) return false;
        const ProblemClass& pc = ctx_->problemClass;
        return ctx_->effectiveHessopt == TX_HESSOPT_BFGS || pc.isLP ||
               (pc.isQP && pc.convexity == 1 && b_.iterationCount == 0);
    }

    void rejectForInertia() {
        // The steps are zeroed so that no later reader picks up a direction from an earlier
        // iteration. run() still calls close() afterwards, so mu is updated even without a step.
        b_.directStepInUse = 0;
        if (ctx_->effectiveBarInitpt == 1) b_.shiftPending = 0;
        std::fill(b_.dx, b_.dx + L_.primalLength, 0.0);
        std::fill(b_.dlambda, b_.dlambda + L_.mSys, 0.0);
        if (log_) writeDirectStepInertiaRow(log_, b_.iterationCount + 1, "REJ_INERT");
    }

    // ---- the Newton step ----

    void solveNewton() {
        // Solves for the primal and multiplier steps together. The right-hand side is the negative
        // of the barrier gradient minus J'lambda in the first P entries, followed by the negative
        // constraint residual in the last m.
        const int32_t P = L_.primalLength, m = L_.mSys;
        const size_t total = static_cast<size_t>(P) + static_cast<size_t>(m);
        const size_t work = static_cast<size_t>(kktSolveWorkLength(ctx_));
        // The right-hand side is formed in the line search's vectors, dead
        // until the search (the correctors too overwrite them first).
        ensureSearchArrays(ctx_, b_);
        double* rhs = b_.secondStep;
        std::vector<double> w2(work), w3(work), w4(work);
        std::copy(b_.gBar, b_.gBar + P, rhs);
        // An affine-scaling step: no barrier terms on the slacks.
        if (b_.predictorCorrectorActive || shiftStep()) std::fill(rhs + L_.nSys, rhs + P, 0.0);
        if (m > 0) {
            std::vector<double> jtl(static_cast<size_t>(P));
            coordMatTransVec(ctx_, 0, P, m, b_.jac.nnz, b_.jac.values, b_.jac.rowIndex, b_.jac.colIndex, b_.lambda,
                             jtl.data());
            for (int32_t j = 0; j < P; ++j) rhs[j] -= jtl[static_cast<size_t>(j)];
            std::copy(b_.residual, b_.residual + m, rhs + P);
        }
        for (size_t k = 0; k < total; ++k) rhs[k] = -rhs[k];
        barrierKKTsolve(ctx_, b_.dx, b_.dlambda, rhs, w2.data(), w3.data(), w4.data(), 0, 0);
    }

    void zeroHonouredFixed() { zeroHonouredFixedSteps(b_, b_.dx); }

    // ---- acceptance ----

    bool decide() {
        // Reads the lengths from the state, wherever they were computed. A rejected step is left
        // unscaled and lambdaTrial is not touched.
        const double a = b_.combinedStepLength;
        const double alphaP = b_.primalStepLength, alphaD = b_.dualStepLength;
        const bool taken = directStepTaken(ctx_, a);
        const char* result = directStepResult(taken, a, alphaP, alphaD);
        b_.directStepInUse = taken ? 1 : 0;

        if (log_) {
            // Norms are taken before the scaling below, so the log shows the full Newton step next
            // to its lengths.
            const double dxNorm = L_.primalLength > 0 ? blasDnrm2(ctx_, L_.primalLength, b_.dx, 1) : 0.0;
            const double dlNorm = L_.mSys > 0 ? blasDnrm2(ctx_, L_.mSys, b_.dlambda, 1) : 0.0;
            writeDirectStepRowEnd(log_, dxNorm, dlNorm, alphaP, alphaD, result, b_.pertH, kkt_.eqRegularization);
        }
        if (taken) {
            // Primal and dual parts are shortened in place, each by its own length; from here on
            // dx and dlambda are the step itself and must not be multiplied by the lengths again.
            if (alphaP < 1.0) blasDscal(ctx_, L_.primalLength, alphaP, b_.dx, 1);
            // The path through the quality search has not cleared these entries yet.
            zeroHonouredFixed();
            if (alphaD < 1.0 && L_.mSys > 0) blasDscal(ctx_, L_.mSys, alphaD, b_.dlambda, 1);
            for (int32_t i = 0; i < L_.mSys; ++i) b_.lambdaTrial[i] = b_.lambda[i] + b_.dlambda[i];
        }
        return taken;
    }

    // ---- closing ----

    void close(bool taken) {
        // The order matters: mu first, then tau, which depends on it, then the barrier value and
        // gradient, which would otherwise still belong to the old mu. A step not taken gets its mu
        // from the adaptive rule instead of muDyn.
        if (b_.predictorCorrectorActive) {
            if (taken) {
                b_.mu = b_.muDyn;
            } else {
                double mu = b_.mu;
                adaptiveMuRule(ctx_, b_.x, b_.lambda, &mu, b_.muPrev);
                b_.mu = mu;
            }
            b_.muLogged = b_.mu;
            b_.muPow04 = std::pow(b_.mu, 0.4);
            b_.tau = fractionToBoundary(ctx_, b_.mu);
            updatefg(ctx_, b_.mu, b_.objValue, &b_.objPart, &b_.barrierValue, b_.gBar, b_.x);
            b_.itersAtMuAccepted = b_.itersAtMuAccounted = 0;
        }
        // Stays 0 when the corrector phase did not run.
        b_.correctorCount = correctors_;
        if (log_) std::fflush(log_);
    }
};

}  // namespace

// ---------------------------------------------------------------- fraction to the boundary

double fractionToBoundary(TX_context* ctx, double mu) {
    // Never below 0.995, and closer to 1 only when both mu and the error are small: mu = 1e-4 with
    // an error of 1e-3 gives 0.999, while an error of 0.1 gives 0.995. The errors in the state
    // must be current.
    const double e = kktError(stateOf(ctx));
    return std::max(0.995, std::min(1.0 - mu, 1.0 - e));
}

// Finds the longest primal and dual steps, at most 1, that keep slacks, multipliers and cones
// inside by the fraction tau. Output pointers may be null. Cuts for honoured bounds come last and
// also go into the state's own lengths, even when the caller passes other outputs.
void barrierStepLengths(TX_context* ctx, double tau, const double* x, const double* dx, const double* lambda,
                        const double* dlambda, double* outCombined, double* outPrimal, double* outDual,
                        double* pairPrimalRatios, double* pairDualRatios) {
    BarrierState& b = stateOf(ctx);
    const BarrierLayout& L = b.layout;
    if (pairPrimalRatios) std::fill(pairPrimalRatios, pairPrimalRatios + L.slackCount, 1.0);
    if (pairDualRatios) std::fill(pairDualRatios, pairDualRatios + L.slackCount, 1.0);
    double alphaP = 1.0, alphaD = 1.0;
    for (int32_t i = 0; i < L.slackCount; ++i) {
        const double ds = dx[pairSlack(L, i)];
        if (ds < 0.0) {
            // The slack entries of dx are treated as relative to the slack, hence no x in the
            // ratio: tau = 0.995 and ds = -2 give 0.4975.
            const double r = -tau / ds;
            alphaP = std::min(alphaP, r);
            if (pairPrimalRatios) pairPrimalRatios[i] = std::min(1.0, r);
        }
        const int32_t row = pairRow(L, i);
        const double dz = dlambda[row];
        if (dz < 0.0) {
            // Multiplier steps are absolute, so the multiplier itself enters: 0.2 with a step of
            // -1 and tau = 0.995 gives 0.199. It must not be negative, or the length would be too.
            const double r = -tau * lambda[row] / dz;
            alphaD = std::min(alphaD, r);
            if (pairDualRatios) pairDualRatios[i] = std::min(1.0, r);
        }
    }
    if (L.coneCount > 0) {
        const int32_t c0 = L.coneEntryStart(), r0 = L.coneRowStart();
        alphaP = std::min(alphaP, SOConeMaxSteplength(ctx, x + c0, dx + c0, tau));
        alphaD = std::min(alphaD, SOConeMaxSteplength(ctx, lambda + r0, dlambda + r0, tau));
        // Gets both lengths after all other cuts and may change either, so the outputs are written
        // only afterwards.
        SOConeSteplengthCenterCut(ctx, x + c0, dx + c0, &alphaP, lambda + r0, dlambda + r0, &alphaD);
    }
    if (outCombined) *outCombined = std::min(alphaP, alphaD);
    if (outPrimal) *outPrimal = alphaP;
    if (outDual) *outDual = alphaD;

    // Honoured bounds hold at every iterate: the primal step stops short of them.
    const bool everyVariable = b.stayFeasible && b.feasibleMode;
    if (!everyVariable && !b.honourBounds) return;
    double h = 1.0;
    // In feasible mode all nSys variables are guarded; otherwise only those among the first n that
    // are marked in honourBounds.
    const int32_t count = everyVariable ? L.nSys : L.n;
    for (int32_t k = 0; k < count; ++k) {
        if (!everyVariable && b.honourBounds[k] != 1) continue;
        const double step = dx[k];
        if (step < 0.0 && finiteBound(ctx, b.varLo[k]))
            h = std::min(h, -tau * (x[k] - b.varLo[k]) / step);
        else if (step > 0.0 && finiteBound(ctx, b.varUp[k]))
            h = std::min(h, tau * (b.varUp[k] - x[k]) / step);
    }
    if (h >= 1.0) return;
    // Only the primal and combined lengths are cut; the dual length has nothing to do with
    // variable bounds. If the outputs are the state's own fields, the minimum below is simply
    // taken twice.
    b.combinedStepLength = std::min(b.combinedStepLength, h);
    b.primalStepLength = std::min(b.primalStepLength, h);
    // Outputs other than the state's own must not cross the bounds either.
    if (outCombined) *outCombined = std::min(*outCombined, h);
    if (outPrimal) *outPrimal = std::min(*outPrimal, h);
}

// Without honoured bounds this does nothing. Entries of fixedVar outside 0 to n - 1 are skipped,
// so they never index honourBounds or dx.
void zeroHonouredFixedSteps(const BarrierState& b, double* dx) {
    if (!b.honourBounds) return;
    for (int32_t k = 0; k < b.layout.nFixed; ++k) {
        const int32_t j = b.fixedVar[k];
        if (j >= 0 && j < b.layout.n && b.honourBounds[j] == 1) dx[j] = 0.0;
    }
}

// ---------------------------------------------------------------- acceptance

bool directStepTaken(const TX_context* ctx, double a) {
    // A length of at least 1e-10 suffices when the number of tries is set by the user or enough CG
    // steps have gone before.
    const BarrierState& b = *ctx->barrier;
    const int32_t maxRefactor = ctx->options.bar_maxrefactor;
    if (a >= kShortStep && (maxRefactor >= 0 || b.consecutiveCgSteps >= ctx->effectiveBarDirectinterval)) return true;
    // Automatic tries: after a large perturbation only a long step is worth taking.
    const double p = b.lastPerturbation;
    // After a shift of 1e-4 a length of 0.005 is refused here, whereas after no shift even 1e-9 is
    // accepted.
    return maxRefactor < 0 && ((a >= kShortStep && p <= 1e-6) || (a >= 0.01 && p > 1e-6));
}

// The combined length is the smaller of the two, so the one it matches made the cut. The primal is
// tested first: with both at 0.3 the result is TRY_CUT_S.
const char* directStepResult(bool taken, double a, double alphaP, double alphaD) {
    const bool cutByPrimal = relNearlyEqual(a, alphaP, 1e-15) != 0;
    const bool cutByDual = relNearlyEqual(a, alphaD, 1e-15) != 0;
    if (taken) {
        if (a >= 1.0) return "TRY_FULL ";
        return cutByPrimal ? "TRY_CUT_S" : cutByDual ? "TRY_CUT_L" : "TRY_FULL ";
    }
    return cutByPrimal ? "REJ_CUT_S" : cutByDual ? "REJ_CUT_L" : "REJ_CUT";
}

// ---------------------------------------------------------------- dense QR solver

int32_t denseReducedOrder(const TX_context* ctx) {
    // Number of directions the constraints leave free: primalLength 5 and rank 2 give 3. Without
    // rows the stored rank is not consulted.
    const BarrierState& b = *ctx->barrier;
    const int32_t rank = b.layout.mSys > 0 ? b.qr.rank : 0;
    return std::max(b.layout.primalLength - rank, 0);
}

// Writes the full d x d matrix Z'WZ by columns, both triangles, with Z the null-space basis.
// nullBasis may be null only when there are no rows or no free directions.
void denseReducedHessian(TX_context* ctx, const double* nullBasis, double* out) {
    BarrierState& b = stateOf(ctx);
    const BarrierLayout& L = b.layout;
    const int32_t d = denseReducedOrder(ctx);
    if (d < 1) return;
    const int64_t dd = d;
    std::fill(out, out + dd * dd, 0.0);
    const bool lbfgs = ctx->effectiveHessopt == TX_HESSOPT_LBFGS;
    if (L.mSys < 1) {
        // Without rows there are no slacks: W itself, from its stored triangle.
        if (lbfgs) {
            // Only the diagonal part of the L-BFGS matrix; the low-rank part is left to the update
            // called in denseReducedHessianFactor().
            for (int64_t j = 0; j < dd; ++j) out[j + j * dd] = b.lbfgsTheta;
            return;
        }
        for (int64_t k = 0; k < b.hessNnz; ++k) {
            const int64_t r = b.hessRows[k], c = b.hessCols[k];
            if (r >= dd || c >= dd) continue;
            out[r + c * dd] += b.hessValues[k];
            // Mirrors an off-diagonal entry into the other triangle; a diagonal one must be added
            // just once.
            if (r != c) out[c + r * dd] += b.hessValues[k];
        }
        return;
    }
    const int32_t n = L.primalLength;
    std::vector<double> wz(static_cast<size_t>(n) * static_cast<size_t>(d));
    // Forms W times Z column by column, so W is never needed as a dense matrix; the product below
    // then multiplies by Z' from the left.
    for (int64_t c = 0; c < dd; ++c) denseQrHessianProduct(ctx, nullBasis + c * n, wz.data() + c * n);
    const double one = 1.0, zero = 0.0;
    blasDgemm(ctx, 2, 1, &d, &d, &n, &one, nullBasis, &n, wz.data(), &n, &zero, out, &d);
}

void addDiagonalShift(TX_context*, int32_t d, double shift, double* matrix) {
    for (int64_t j = 0; j < d; ++j) matrix[j + j * d] += shift;
}

int32_t denseReducedHessianFactor(TX_context* ctx, int32_t d, double* matrix) {
    // Stays 0 when there is nothing to factorise. A nonzero value means the Cholesky factorisation
    // broke down, so the matrix is not positive definite, and denseTry() then asks for a larger
    // shift.
    int32_t info = 0;
    if (d > 0) denseCholeskyFactor(ctx, 1, &d, matrix, &d, &info);
    // Runs whatever info says, so the update routine must be set for every L-BFGS run with this
    // solver.
    if (ctx->effectiveHessopt == TX_HESSOPT_LBFGS) {
        KKTSystem& kkt = *ctx->kktSystem;
        if (!kkt.lowRankUpdate) abandonCall(ctx, TX_RC_INTERNAL_ERROR);
        kkt.lowRankUpdate(ctx);
    }
    return info;
}

// ---------------------------------------------------------------- debug log rows

FILE* directStepLog(const TX_context* ctx) { return barrierDebugFile(ctx, kBarrierDebugDirect); }

void writeDirectStepHeader(FILE* f, const char* release) {
    std::fprintf(f, "%s (Barrier Algorithm)\nDirect Step information\n\n", release);
    std::fputs("  Iter     mu      muDYN     cutAS_P   cutAS_D   ||dAS||  ||dlAS||", f);
    std::fputs("  ||dCC||  ||dlCC||  |    ||d||    ||dl||    alpha_P   alpha_D   Result", f);
    std::fputs("    pertH   regKKT\n", f);
    const std::string dashes(72, '-');
    std::fputs(dashes.c_str(), f);
    std::fputs(dashes.c_str(), f);
    std::fputs("------------\n", f);
}

// A complete row with its own line end, because decide() and its row end are not reached after a
// rejected inertia.
void writeDirectStepInertiaRow(FILE* f, int32_t iteration, const char* result) {
    std::fprintf(f, "%6d \t\t\t\t\t\t\t\t\t\t       | \t\t\t\t\t %9s\n", iteration, result);
}

// Leaves the line open; writeDirectStepRowEnd() adds the remaining columns, so nothing else may be
// written to the log in between.
void writeDirectStepRowStart(FILE* f, int32_t iteration) {
    std::fprintf(f, "%6d \t\t\t\t\t\t\t\t\t\t      ", iteration);
}

// Also leaves the line open. newLine closes an unfinished row first, so that several corrector
// rows can follow one another within an iteration.
void writeCorrectorRow(FILE* f, bool newLine, int32_t iteration, double mu, double target, double cutP, double cutD,
                       double dxNorm, double dlambdaNorm, double correctorNorm, double correctorDlambdaNorm) {
    if (newLine) std::fputc('\n', f);
    std::fprintf(f, "%6d %9.2e %9.2e %9.2e %9.2e %9.2e %9.2e %9.2e %9.2e", iteration, mu, target, cutP, cutD, dxNorm,
                 dlambdaNorm, correctorNorm, correctorDlambdaNorm);
}

void writeQualitySearchRowStart(FILE* f, int32_t iteration) {
    std::fprintf(f, "%6d \t\t\t\t\t\t\t\t\t\t     ", iteration);
}

// Begins with the separator because it continues a row started by one of the functions above, and
// it ends the line.
void writeDirectStepRowEnd(FILE* f, double dxNorm, double dlambdaNorm, double alphaP, double alphaD,
                           const char* result, double pertH, double regKKT) {
    std::fprintf(f, " | %9.2e %9.2e %9.2e %9.2e %9s %8.1e %8.1e\n", dxNorm, dlambdaNorm, alphaP, alphaD, result,
                 pertH, regKKT);
}

// ---------------------------------------------------------------- the step

namespace barrier_body {

// A nonzero directStepRepeat solves again with the existing factors and the stored inertia
// verdict. Both systems are checked here because the constructor binds references to them.
void barrierDirectStep(TX_context* ctx, int32_t directStepRepeat) {
    if (!ctx->kktSystem || !ctx->augSystem) abandonCall(ctx, TX_RC_INTERNAL_ERROR);
    DirectStep(ctx, directStepRepeat).run();
}

}  // namespace barrier_body
