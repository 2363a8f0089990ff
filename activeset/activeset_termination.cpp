// The end of every active-set iteration: the termination test with its
// ordered codes and its choice among the multiplier estimates, and the
// driver that refines the multipliers before a near-optimal exit, continues
// the mixed-integer SQP iterations, and falls back to the interior-point
// result when a crossover cannot finish.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "activeset/activeset_internal.h"
#include "activeset/activeset_steps.h"
#include "api/complementarity.h"
#include "core/bound_kinds.h"
#include "core/error_measures.h"
#include "core/services.h"
#include "core/timers.h"
#include "eval/findiff_error.h"
#include "eval/solve_driver.h"
#include "linalg/blas.h"
#include "presolve/presolve.h"

namespace {

// Equals 2^-52, the gap between 1 and the next double. orderedCode takes a trust radius or step
// norm below it as no movement at all, and finiteDifferences compares the objective's error bound
// with it.
constexpr double kUnitRoundoff = 2.220446049250313e-16;
// -101 and -102 become -100 within this multiple of the optimality tolerance.
constexpr double kDualInaccurateFactor = 100.0;
// Mixed-integer SQP: an objective this much (relative) worse than the best
// point counts as worse; a restart must improve on the last one this much.
constexpr double kWorseThanBest = 1e-4;
constexpr double kRestartImprovement = 0.01;
// These caps keep the mixed-integer continuations finite. Each continuation clears the return code
// and the terminate flag, and the counters go back to zero only in resetActiveSetTermination, so
// they hold for the whole run and not per iteration.
constexpr int32_t kMaxJumpBacks = 5;
constexpr int32_t kMaxHessianRescales = 1;
constexpr int32_t kMaxMisqpRestarts = 5;
// A MIP sub-solve that stays feasible this long this close to its history's
// largest magnitude has stalled.
constexpr int32_t kStallFeasibleIterations = 100;
constexpr double kStallObjectiveShare = 0.9999;
// Local infeasibility: a step this short relative to x, the LP's best
// possible reduction this small.
constexpr double kTinyStep = 1e-10;
constexpr double kNoReduction = 0.01;
constexpr double kLargeInfeasibility = 1e-4;
// Noise of the objective is estimated again at most this often.
constexpr int32_t kNoiseInterval = 10;

bool maximising(const TX_context* ctx) { return ctx->objectiveGoal == TX_OBJGOAL_MAXIMIZE; }
// a worse than b by more than margin, by the goal (host's sign).
bool worseBy(const TX_context* ctx, double a, double b, double margin) {
    // The comparison is strict, so a difference of exactly the margin is not worse. When
    // minimising with b = 100 and margin 0.01, a = 100.02 is worse and a = 100.005 is not; when
    // maximising, a has to fall below 99.99.
    return maximising(ctx) ? a < b - margin : a > b + margin;
}

// The optimality error of multiplier candidates at the current iterate of the
// internal problem. Each candidate's bound multipliers are fitted to the
// point in place.
struct OptimalityMeasure {
    // The residual vector r is overwritten by each evaluation, so after a call it describes only
    // the last candidate measured. A caller that needs the residual of a particular candidate has
    // to measure that one last, as errors() does.
    TX_context* ctx;
    const ActiveSetProblem p;
    KindedBounds bounds;
    JacobianEntries jac;
    int32_t goal;
    std::vector<double> r;
    std::vector<double> pairMultipliers;

    OptimalityMeasure(TX_context* c, const ActiveSetProblem& problem)
        : ctx(c), p(problem), r(static_cast<size_t>(std::max(problem.n, 1))) {
        bounds = KindedBounds{p.n, p.m, p.conKind, p.conLo, p.conUp, p.varKind, p.varLo, p.varUp};
        jac = JacobianEntries{p.nnzJ, p.jac, p.jacVar, p.jacCon};
        // The presolved problem always minimises.
        goal = ctx->appToPreVar ? 0 : (maximising(ctx) ? 1 : 0);
    }
    // Expects m + n multipliers, rows first and then variable bounds, and may change them in
    // place. A caller that must keep its values passes a copy. The return value is the largest of
    // the separate parts, while dual and compl_ receive the stationarity and complementarity
    // parts.
    double operator()(double* multipliers, const double* x, const double* c, double* dual, double* compl_) {
        double e = computeOptError(ctx, goal, bounds, jac, multipliers, p.objGrad, x, c, r.data(), dual, compl_);
        if (ctx->activeSet->linearProgram) e = fitFixedColumns(multipliers, dual, *compl_);
        if (p.numPairs <= 0) return e;
        // The pairs' rows have no place among the host's multipliers: their
        // multipliers are estimated from the Lagrangian's gradient, and the
        // stationarity with them replaces the plain one.
        const CompPairSet pairs{p.numPairs, p.pairFirst, p.pairSecond};
        // The pairs' multipliers go after those of rows and bounds. With 3 rows, 5 variables and 2
        // pairs the array holds 10 entries: the first 8 are copied from the candidate and the last
        // 2 start at zero for the estimate to fill.
        const int32_t count = p.m + p.n + p.numPairs;
        pairMultipliers.assign(static_cast<size_t>(count), 0.0);
        std::copy(multipliers, multipliers + p.m + p.n, pairMultipliers.begin());
        *dual = compMultiplierEstimate(ctx, pairs, p.n, x, pairMultipliers.data(), count, r.data());
        const double pairError = compErrorWithMultipliers(ctx, pairs, x, pairMultipliers.data(), count);
        return std::max({*dual, *compl_, pairError});
    }

    // A fixed column's bound multiplier has no sign to keep, so any
    // stationarity residual there is absorbed by it. The simplex's reduced
    // cost of such a column carries its scaling's rounding (up to 1e-4 on
    // node LPs with columns fixed by branching), which alone failed an
    // otherwise optimal LP. Returns the error with the refitted residuals.
    double fitFixedColumns(double* multipliers, double* dual, double complError) {
        bool refitted = false;
        for (int32_t j = 0; j < p.n; ++j) {
            if (p.varKind[j] != kBoundFixed || r[j] == 0.0) continue;
            // The bound multiplier enters the residual with coefficient one, so subtracting the
            // residual cancels it. A multiplier of 0.5 with residual 1e-4 becomes 0.4999 and the
            // residual becomes exactly zero.
            multipliers[p.m + j] -= r[j];
            r[j] = 0.0;
            refitted = true;
        }
        // The largest residual may have been on a fixed column, so the maximum is taken again over
        // all columns. Without a refit the value from computeOptError stands.
        if (refitted) {
            double opt = 0.0;
            for (int32_t j = 0; j < p.n; ++j) opt = std::fmax(opt, std::fabs(r[j]));
            *dual = opt;
        }
        return std::fmax(*dual, complError);
    }
};

// The current iterate in the host's space (app_x, initLambda, app_c); the
// internal arrays are left as they were.
void iterateToHost(TX_context* ctx) {
    const ActiveSetState& s = *ctx->activeSet;
    const ActiveSetProblem p = activeSetProblem(ctx);
    const int64_t count = static_cast<int64_t>(p.m) + p.n;
    // The multipliers are set aside because the mapping to the host works through the internal
    // arrays. They are put back afterwards, since the termination test goes on measuring p.lambda
    // in the internal space. p.x ends up equal to s.x.
    const std::vector<double> lambda(p.lambda, p.lambda + count);
    std::copy(s.x, s.x + p.n, p.x);
    preToAppEvalPoint(ctx, ctx->presolve);
    std::copy(lambda.begin(), lambda.end(), p.lambda);
    std::copy(s.x, s.x + p.n, p.x);
    if (ctx->app_c) preToAppConValues(ctx, s.conCurrent, ctx->app_c);
}

// The best iterate kept (host space) becomes the results and, mapped into
// the internal space, the current iterate.
void restoreBestAsCurrent(TX_context* ctx) {
    ActiveSetState& s = *ctx->activeSet;
    // With no saved iterate this does nothing, and callers go on with the point they have.
    if (!ctx->bestSaved) return;
    const ActiveSetProblem p = activeSetProblem(ctx);
    restoreBestIterate(ctx, &s.feasError, &s.optError, &ctx->objValue, ctx->app_x, ctx->initLambda,
                       evaluationOutput(ctx), ctx->objGrad, jacobianValues(ctx));
    // The order matters: the saved point is first restored into the host arrays, then mapped to
    // the internal ones, and only then copied into the method's state. s.objValue is read from the
    // internal objective, because ctx->objValue is in the host's space.
    appToPreEvalResults(ctx, ctx->presolve);
    std::copy(p.x, p.x + p.n, s.x);
    std::copy(p.c, p.c + p.m, s.conCurrent);
    s.objValue = *p.objValue;
}

double timeUsed(const TX_context* ctx, bool cpu) {
    // Without timers the time used reads as zero, so a positive time limit is not reached.
    if (!ctx->timers) return 0.0;
    return cpu ? elapsedCpuTime(ctx->timers, kCpuTimerSolve) : elapsedTime(ctx->timers, kTimerSolve);
}

// One object serves one call of the test; whatever must last between calls lives in s_.term. The
// argument k numbers the calls within one iteration. History and stall counters move only when k
// is 1, so testing again after the multipliers are refined does not count the same step twice.
class TerminationTest {
public:
    TerminationTest(TX_context* ctx, int32_t k)
        : ctx_(ctx), s_(*ctx->activeSet), t_(s_.term), o_(ctx->options), p_(activeSetProblem(ctx)), k_(k) {}

    // The steps build on each other: errors() supplies the measures feasibility() needs,
    // feasibility() settles iterateFeasible for everything after it, and history() has to store
    // the new objective before counts() compares it with the previous one.
    int run() {
        const bool accepted = s_.stepAccepted != 0;
        s_.penaltyIncreaseFlag = 0;
        t_.calls = k_;
        f_ = preToAppObjValue(ctx_, s_.objValue);
        errors(accepted);
        if (accepted && k_ == 1) history();
        feasibility(accepted);
        // For this objective type a feasible iterate gets zero multipliers and a zero optimality
        // error, which leaves only the feasibility measure to decide whether the run ends.
        // Active-set QP and MIP sub-solve roles keep their measured multipliers.
        if (ctx_->objectiveType == -1 && s_.iterateFeasible && !ctx_->roleActiveSetQp && !ctx_->roleMipSubsolve) {
            std::fill(p_.lambda, p_.lambda + multiplierCount(), 0.0);
            s_.optError = t_.dualPart = t_.complPart = 0.0;
            t_.multiplierSource = 5;
        }
        if (s_.misqpMode) misqpBest();
        // Called even when its result will not be used, because it may raise penaltyIncreaseFlag,
        // which orderedCode reads to hold back the small-step exits.
        const bool locallyInfeasible = localInfeasibility();
        if (accepted && s_.majorIterations >= 1 && k_ == 1) counts();

        // The relative tolerance grows with the gradient scale but is capped by the absolute one.
        // With opttol 1e-6 and opttol_abs 1e-3, a scale of 50 gives 5e-5, while a scale of 10000
        // would give 1e-2 and is cut to 1e-3.
        tol_ = std::min(s_.optScale * o_.opttol, o_.opttol_abs);
        // A stop value whose magnitude reaches objrange counts as not set, so such a value
        // switches this exit off.
        const bool fstopval =
            o_.objrange > std::fabs(o_.fstopval) && (maximising(ctx_) ? f_ >= o_.fstopval : f_ <= o_.fstopval);
        int32_t code = 0;
        if ((t_.feasMeasure <= optionsFeasTol(ctx_) || t_.feasibleWithinRounding) && s_.optError < tol_) {
            finishOptimal(accepted);
        } else if (fstopval && s_.iterateFeasible) {
            // Reached by an infeasible iterate it would report an infeasible point as a solution.
            t_.fstopvalReached = 1;
            ctx_->stoppedAtFstopval = 1;
            finishOptimal(accepted);
        } else if (s_.linearProgram && s_.lpSolvesRun >= 1 && minor()) {
            code = linearProgramCode();
        } else {
            code = orderedCode(accepted, locallyInfeasible);
        }
        // Zero is not written, so a code already in place survives a test that finds nothing. This
        // is why the driver clears returnCode before it tests again.
        if (code != 0) ctx_->work.returnCode = code;

        if (s_.majorIterations >= 1 && accepted && o_.gradopt != TX_GRADOPT_EXACT) finiteDifferences();
        // Runs after the ordered codes and replaces any of them with a successful end, once the
        // remaining error is put down to the finite differences. Mixed-integer SQP and exact
        // gradients are excluded.
        if (!s_.terminateFlag && o_.findiff_terminate == 1 && !s_.misqpMode && o_.gradopt != TX_GRADOPT_EXACT &&
            ctx_->fdErrEstActive && minor() && s_.iterateFeasible && terminateOnFDError(ctx_, tol_, t_.complPart)) {
            ctx_->work.returnCode = 0;
            ctx_->findiffErrorStop = 1;
            s_.terminateFlag = 1;
        }
        const int32_t rc = ctx_->work.returnCode;
        // With a tolerance of 1e-6, a stalled point whose error is 5e-5 is reported as feasible
        // with inaccurate multipliers, while one at 2e-4 keeps its stall code. The change comes
        // before the mixed-integer step, which reads the code again.
        if ((rc == TX_RC_FEAS_STEP_SMALL || rc == TX_RC_FEAS_STALLED) && s_.optError < kDualInaccurateFactor * tol_)
            ctx_->work.returnCode = TX_RC_FEAS_DUAL_INACCURATE;
        if (s_.misqpMode) misqpContinuations();
        return s_.terminateFlag;
    }

private:
    TX_context* ctx_;
    ActiveSetState& s_;
    ActiveSetTermination& t_;
    const OptionsBlock& o_;
    const ActiveSetProblem p_;
    const int32_t k_;
    double f_ = 0.0;    // host-space objective of the current iterate
    double tol_ = 0.0;  // optimality tolerance

    int32_t n() const { return s_.sizes.n; }
    int64_t multiplierCount() const { return static_cast<int64_t>(p_.m) + p_.n; }
    bool minor() const { return s_.minorIterations >= 1; }
    bool crossover() const { return ctx_->crossoverMode != 0; }
    int32_t byFeasibility(int32_t feasibleCode, int32_t infeasibleCode) const {
        return s_.iterateFeasible ? feasibleCode : infeasibleCode;
    }

    // ---- step 2 ----
    void errors(bool accepted) {
        const HostUnits units(ctx_);
        if (s_.unconstrained) {
            // The scale is the smaller of the objective's magnitude and the starting gradient
            // norm, but at least 1. An objective of -40 with a starting norm of 7 gives 7. The
            // starting norm keeps a large objective value from loosening the tolerance without
            // limit.
            s_.optScale = std::max(1.0, std::min(std::fabs(s_.objValue), t_.startGradScale));
            s_.hostOptScale = std::max(1.0, std::min(std::fabs(s_.objValue), t_.startGradScale) / units.objective);
            if (accepted) {
                s_.feasError = t_.feasMeasure = 0.0;
                s_.optError = t_.dualPart = n() > 0 ? maxAbsOf(s_.gradient, n()) : 0.0;
                s_.hostOptError = units.largest(s_.gradient, n());
                t_.complPart = 0.0;
                std::fill(p_.lambda, p_.lambda + multiplierCount(), 0.0);
            }
            t_.multiplierSource = 0;
            return;
        }
        // After a rejected step the point has not moved, so the scales and feasibility errors of
        // the last accepted one stay in force. The optimality error below is still measured, since
        // the multipliers may have changed. iterateToHost must run first, because computeFeasError
        // reads app_x and app_c.
        if (accepted) {
            s_.optScale = std::max(1.0, s_.gradientInfNorm);
            s_.hostOptScale = std::max(1.0, units.largest(s_.gradient, n()));
            iterateToHost(ctx_);
            s_.feasError = computeFeasError(ctx_, ctx_->app_x, ctx_->app_c, nullptr, nullptr, nullptr);
            // The measure reads 0 where no presolved problem was prepared: the
            // host's error bounds it from below.
            t_.internalFeasError = computeFeasErrorCompl(ctx_, s_.x, s_.conCurrent, nullptr, nullptr, nullptr);
            t_.feasMeasure = std::max(s_.feasError, t_.internalFeasError);
        }
        OptimalityMeasure measure(ctx_, p_);
        double dual = 0.0, compl_ = 0.0;
        // The multipliers already in place set the error to beat. The LP and equality-step
        // estimates replace them only when strictly better, so choosing never raises the error.
        // With 3e-4 in place, 1e-5 from the LP and 2e-5 from the equality step, the LP's are kept
        // as source 3.
        s_.optError = measure(p_.lambda, s_.x, s_.conCurrent, &dual, &compl_);
        t_.multiplierSource = 0;
        if (minor()) {
            std::vector<double> candidate(s_.lpUserMultipliers, s_.lpUserMultipliers + multiplierCount());
            const auto offer = [&](int32_t source) {
                double d = 0.0, c = 0.0;
                const double e = measure(candidate.data(), s_.x, s_.conCurrent, &d, &c);
                // Written as a negated less-than so that a NaN error is refused as well. What gets
                // copied on success is the candidate as the measure fitted it, which is the
                // version the error belongs to.
                if (!(e < s_.optError)) return;
                s_.optError = e;
                dual = d;
                compl_ = c;
                std::copy(candidate.begin(), candidate.end(), p_.lambda);
                t_.multiplierSource = source;
            };
            offer(3);
            rowToUserMultipliers(ctx_, s_.x, 1, s_.eqpMultipliers, s_.userMultipliers, s_.unsubstitutedMultipliers,
                                 s_.lpUserMultipliers);
            candidate.assign(s_.unsubstitutedMultipliers, s_.unsubstitutedMultipliers + multiplierCount());
            offer(4);
        }
        t_.dualPart = dual;
        t_.complPart = compl_;
        // The chosen multipliers once more, for their residual in the host's
        // units; the pairs' part (products of variables) is left as measured.
        std::vector<double> chosen(p_.lambda, p_.lambda + multiplierCount());
        // Measured again because measure.r still belongs to the last candidate offered, which may
        // have been refused. The total exceeds both d and c only when the pairs' error is the
        // largest part, so only then is it carried over.
        double d = 0.0, c = 0.0;
        const double e = measure(chosen.data(), s_.x, s_.conCurrent, &d, &c);
        const double pairs = e > std::max(d, c) ? e : 0.0;
        s_.hostOptError = std::max({units.largest(measure.r.data(), n()), c / units.objective, pairs});
    }

    static double maxAbsOf(const double* v, int32_t count) {
        double m = 0.0;
        for (int32_t j = 0; j < count; ++j) m = std::max(m, std::fabs(v[j]));
        return m;
    }

    // ---- step 3 ----
    void history() {
        // Source and target overlap with the target one place later, so the copy has to run from
        // the back. Afterwards entry 0 is the current objective and entry 1 the one before it,
        // which the stall counters rely on.
        std::copy_backward(t_.objHistory, t_.objHistory + kObjectiveHistoryLength - 1,
                           t_.objHistory + kObjectiveHistoryLength);
        t_.objHistory[0] = s_.objValue;
        t_.historyCount = std::min(t_.historyCount + 1, kObjectiveHistoryLength);
        t_.objHistoryMax = s_.majorIterations > kObjectiveHistoryLength
                               ? maxAbsOf(t_.objHistory, kObjectiveHistoryLength)
                               : -DBL_MAX;
    }

    // ---- step 4 ----
    void feasibility(bool accepted) {
        // Saved before the new verdict is formed, since an objective change counts as a stall only
        // when both points it joins are feasible. A rejected step leaves the verdict as it was.
        t_.previousFeasible = s_.iterateFeasible;
        if (!accepted) return;
        s_.iterateFeasible =
            isFeasibleByTolerances(ctx_, ctx_->app_n, ctx_->app_m, ctx_->app_x, ctx_->app_xLoBnds, ctx_->app_xUpBnds,
                                   ctx_->app_c, ctx_->app_cLoBnds, ctx_->app_cUpBnds, s_.feasError,
                                   optionsFeasTol(ctx_));
        if (s_.unconstrained) s_.iterateFeasible = 1;
        // The simplex's optimum of a linear problem misses a row with huge
        // coefficients (harp2's 6e8) by its values' rounding noise times
        // those coefficients, past an absolute feastol on every re-solve:
        // that is as feasible as double precision can tell.
        t_.feasibleWithinRounding =
            !s_.iterateFeasible && s_.linearProgram && s_.lpStatus == kLpOptimal && minor() &&
            t_.internalFeasError <= optionsFeasTol(ctx_) &&
            linearPointFeasibleWithinRounding(ctx_, ctx_->app_x, ctx_->app_c);
        if (t_.feasibleWithinRounding) s_.iterateFeasible = 1;
        t_.consecutiveFeasible = s_.iterateFeasible ? t_.consecutiveFeasible + 1 : 0;
    }

    // ---- step 6 ----
    void misqpBest() {
        // Set by a jump back in misqpContinuations and used up here: the iterate tested next is
        // stored as the best one with its measured errors and multipliers.
        if (s_.restartFromBest) {
            iterateToHost(ctx_);
            saveBestIterate(ctx_, s_.feasError, s_.optError, f_, ctx_->app_x, ctx_->initLambda, ctx_->app_c,
                            ctx_->objGrad, jacobianValues(ctx_));
            s_.restartFromBest = 0;
        }
        t_.worseThanBest = 0;
        const bool bestFinite = std::fabs(s_.incumbentObjective) < DBL_MAX;
        // An infeasible iterate counts as worse whatever its objective. When minimising with a
        // best of 100, an iterate at 100.02 has a margin of about 0.0101 and is worse. The check
        // needs a finite best objective and is left out when mip_relaxable is nonzero.
        if (o_.mip_relaxable == 0 && bestFinite)
            t_.worseThanBest = worseBy(ctx_, f_, s_.incumbentObjective, kWorseThanBest * (std::fabs(f_) + 1.0)) ||
                               !s_.iterateFeasible;
    }

    // ---- step 7 ----
    bool localInfeasibility() {
        if (s_.iterateFeasible || !minor()) return false;
        bool L = false;
        const double rows = std::max(1.0, static_cast<double>(s_.sizes.rowCount));
        // First route: the LP was solved to optimality, its step still violates the linearised
        // constraints, and even the best reduction is negligible. With infeasibility 5, infeastol
        // 1e-8 and LP radius 2, the reduction must be below 1e-7. The floor of 1e-8 per row keeps
        // rounding in many rows from passing as infeasibility.
        if (!s_.unconstrained && !s_.lpStepLinearFeasible && s_.currentInfeasibility >= 1e-8 * rows &&
            s_.bestInfeasibilityReduction <
                std::max(1.0, s_.currentInfeasibility) * o_.infeastol * s_.lpTrustRadius &&
            s_.bestInfeasibilityReduction < kNoReduction && s_.lpStatus == kLpOptimal)
            L = true;
        const double xNorm = n() > 0 ? blasDnrm2(ctx_, n(), s_.x, 1) : 0.0;
        // Second route: a vanishing step at an infeasible point first asks for a larger penalty,
        // since too small a penalty can also halt progress. Only when the penalty is at its
        // maximum, and the error is still large, does it count as local infeasibility.
        if (s_.fullStepNorm2 < kTinyStep * (1.0 + xNorm) && !s_.eqpUsesResiduals) {
            if (s_.penaltyParameter < s_.maxPenaltyParameter)
                s_.penaltyIncreaseFlag = 1;
            else if (s_.lpStatus == kLpOptimal && s_.fullStepNorm2 < kNoReduction * o_.infeastol * (1.0 + xNorm) &&
                     s_.feasError >= kLargeInfeasibility)
                L = true;
        }
        return L || s_.lpLocallyInfeasible;
    }

    // ---- step 8 ----
    void counts() {
        bool small = true;
        // Each component is compared with its own variable, so one that still moves resets the
        // count. With x = 9 and xtol 1e-6 the limit for that component is 1e-5.
        for (int32_t j = 0; j < n() && small; ++j)
            small = std::fabs(s_.fullStep[j]) < (std::fabs(s_.x[j]) + 1.0) * o_.xtol;
        t_.xtolCount = small ? t_.xtolCount + 1 : 0;
        bool flat = false;
        // Entry 0 is the current objective, so two entries are needed before there is a change to
        // measure. The older value is mapped to the host's space because f_ is already there.
        if (t_.historyCount >= 2) {
            const double previous = preToAppObjValue(ctx_, t_.objHistory[1]);
            flat = std::fabs(f_ - previous) < (std::fabs(f_) + 1.0) * o_.ftol && s_.iterateFeasible &&
                   t_.previousFeasible;
        }
        t_.ftolCount = flat ? t_.ftolCount + 1 : 0;
    }

    // ---- step 10 ----
    void finishOptimal(bool accepted) {
        s_.terminateFlag = 1;
        ctx_->work.returnCode = 0;
        // errors() maps the iterate to the host only for accepted steps, so a run that ends on a
        // rejected one has to do it here, or the host would be left with other values than the
        // point being reported.
        if (!accepted) {
            iterateToHost(ctx_);
            ctx_->objValue = f_;
        }
    }

    // ---- step 11 ----
    int32_t linearProgramCode() const {
        // Solving the same LP again would give nothing new, so this returns a nonzero code on
        // every path. The sub-solve's limit and error codes come first, as the iterate says little
        // about the problem when its LP was not finished.
        const int32_t status = s_.lpStatus;
        if (ctx_->roleMipSubsolve) {
            if (status == kLpLimit) return byFeasibility(TX_RC_ITERLIMIT_FEAS, TX_RC_ITERLIMIT_INFEAS);
            if (status == kLpError) return TX_RC_LPSOLVER_ERROR;
        }
        const bool beyond = maximising(ctx_) ? f_ > o_.objrange : f_ < -o_.objrange;
        if ((s_.iterateFeasible && beyond) || status == kLpUnboundedOutside) return TX_RC_UNBOUNDED;
        if (!s_.iterateFeasible)
            return status == kLpUnbounded || status == kLpInfeasible ? TX_RC_LOCALLY_INFEASIBLE
                                                                     : TX_RC_INFEAS_STALLED;
        if (status == kLpUnbounded && (s_.feasError < 1e-6 || s_.lpUnbounded)) return TX_RC_UNBOUNDED;
        return TX_RC_FEAS_STALLED;
    }

    // ---- step 12 ----
    int32_t orderedCode(bool accepted, bool locallyInfeasible) const {
        // The first match wins, so a diagnosis of infeasibility or unboundedness takes precedence
        // over a limit reached in the same iteration, and the time limits come last. Tests guarded
        // by anyMinor wait for a first minor iteration and leave out linear programs, which have
        // codes of their own.
        const bool beyond = maximising(ctx_) ? f_ > o_.objrange : f_ < -o_.objrange;
        const bool penaltyPending = s_.penaltyIncreaseFlag != 0;
        const bool anyMinor = minor() && !s_.linearProgram;
        if (anyMinor && locallyInfeasible) return TX_RC_LOCALLY_INFEASIBLE;
        if (anyMinor && accepted && s_.iterateFeasible && beyond) return TX_RC_UNBOUNDED;
        if (s_.majorIterations >= ctx_->effectiveMaxit || (crossover() && s_.crossoverIterations >= o_.bar_maxcrossit))
            return byFeasibility(TX_RC_ITERLIMIT_FEAS, TX_RC_ITERLIMIT_INFEAS);
        if (o_.maxfevals >= 1 && ctx_->counters.funcEvals >= o_.maxfevals)
            return byFeasibility(TX_RC_EVALLIMIT_FEAS, TX_RC_EVALLIMIT_INFEAS);
        // A pending penalty increase changes the next subproblem, so short steps before it takes
        // effect are no sign of convergence.
        if (anyMinor && t_.xtolCount >= o_.xtol_iters && !penaltyPending && !s_.eqpUsesResiduals)
            return byFeasibility(TX_RC_FEAS_STEP_SMALL, TX_RC_INFEAS_STEP_SMALL);
        if (!s_.linearProgram && s_.majorIterations >= 1 && accepted && t_.ftolCount >= o_.ftol_iters)
            return TX_RC_FEAS_OBJ_STALLED;
        if (anyMinor && (s_.trustRadius < kUnitRoundoff || s_.fullStepNorm2 < kUnitRoundoff) && !penaltyPending)
            return byFeasibility(TX_RC_FEAS_STALLED, TX_RC_INFEAS_STALLED);
        if (ctx_->roleMipSubsolve && t_.consecutiveFeasible >= kStallFeasibleIterations &&
            s_.objValue > kStallObjectiveShare * t_.objHistoryMax)
            return TX_RC_FEAS_STALLED;
        if (timeUsed(ctx_, true) >= o_.maxtime_cpu || timeUsed(ctx_, false) >= o_.maxtime_real)
            return byFeasibility(TX_RC_TIMELIMIT_FEAS, TX_RC_TIMELIMIT_INFEAS);
        return 0;
    }

    // ---- step 13 ----
    void finiteDifferences() {
        if (k_ == 1 && ctx_->fdErrEstActive) {
            // Both tolerances are raised to at least 1e-10, so these counters still work when the
            // user sets xtol or ftol to zero. They are kept on the context, apart from the
            // counts() pair that uses the options unchanged.
            const double xtol = std::max(1e-10, o_.xtol), ftol = std::max(1e-10, o_.ftol);
            bool small = true;
            for (int32_t j = 0; j < n() && small; ++j)
                small = std::fabs(s_.fullStep[j]) < (std::fabs(s_.x[j]) + 1.0) * xtol;
            ctx_->stallStepCount = small ? ctx_->stallStepCount + 1 : 0;
            bool flat = false;
            if (t_.historyCount >= 2) {
                const double previous = preToAppObjValue(ctx_, t_.objHistory[1]);
                flat = std::fabs(f_ - previous) < (std::fabs(f_) + 1.0) * ftol && s_.iterateFeasible &&
                       t_.previousFeasible;
            }
            ctx_->stallObjCount = flat ? ctx_->stallObjCount + 1 : 0;
        }
        // A setting of 2 waives the condition on the error bound, but not the wait of ten
        // iterations since the last estimate. The iterate is mapped first because the noise is
        // sampled around app_x.
        if (k_ == 1 && o_.findiff_estnoise > 0 && (ctx_->objErrBound > kUnitRoundoff || o_.findiff_estnoise == 2) &&
            ctx_->counters.iterations - ctx_->lastNoiseEstimateIteration >= kNoiseInterval) {
            iterateToHost(ctx_);
            int32_t evaluations = 0;
            estimateObjNoise(ctx_, ctx_->app_x, &evaluations);
        }
    }

    // ---- step 16 ----
    void misqpContinuations() {
        const int32_t rc = ctx_->work.returnCode;
        const bool quasiNewton =
            ctx_->effectiveHessopt == TX_HESSOPT_BFGS || ctx_->effectiveHessopt == TX_HESSOPT_SR1;
        // Three ways to go on are tried in order: jumping back to the best point, rescaling a
        // quasi-Newton Hessian, and restarting with the integer variables relaxed. The first that
        // applies returns at once. Codes below TX_RC_UNBOUNDED are not continued and go to the
        // restoration at the end.
        if ((rc < 0 && rc >= TX_RC_UNBOUNDED) || s_.terminateFlag) {
            if (t_.worseThanBest && t_.jumpBacks < kMaxJumpBacks) {
                goOn();
                ctx_->work.statusWord = kStatusEvalFC;
                s_.restartFromBest = 1;
                ++t_.jumpBacks;
                return;
            }
            // The rescaling comes last in the condition because it changes the Hessian; it must
            // not run once the allowance is spent. If it reports failure, the restart is still
            // considered.
            if (quasiNewton && t_.hessianRescales < kMaxHessianRescales &&
                rescaleHessianValues(ctx_, s_.gradientInfNorm)) {
                goOn();
                s_.hessianRescaleFlag = 1;
                ++t_.hessianRescales;
                return;
            }
            // The first restart needs no gain. A later one needs a feasible iterate that beats the
            // objective recorded at the last restart: with f = 99 when minimising, the margin is 1
            // and the recorded value must exceed 100. Without a recorded objective there is no
            // second restart.
            const bool improved = t_.restarts == 0 ||
                                  (s_.iterateFeasible && t_.hasRestartObjective &&
                                   worseBy(ctx_, t_.restartObjective, f_, kRestartImprovement * (std::fabs(f_) + 1.0)));
            if (rc < 0 && t_.restarts < kMaxMisqpRestarts && improved) {
                if (ctx_->mipHasIncumbent) {
                    t_.restartObjective = s_.incumbentObjective;
                    t_.hasRestartObjective = 1;
                }
                rescaleHessianValues(ctx_, s_.gradientInfNorm);
                goOn();
                s_.integerRelaxation = 1;
                ++t_.restarts;
                resetTrustRadii(ctx_);
                return;
            }
        }
        // The run ends here, so an iterate that is infeasible or worse than the incumbent is
        // replaced by it. Feasibility is set by hand and the code switched to its feasible form,
        // because the test is not run again on the restored point.
        if (rc < TX_RC_UNBOUNDED && ctx_->mipHasIncumbent) {
            const bool worse = worseBy(ctx_, f_, s_.incumbentObjective, kWorseThanBest * (std::fabs(f_) + 1.0));
            if (!s_.iterateFeasible || worse) {
                printMessage(ctx_, "MISQP restoring best incumbent point.\n");
                restoreBestAsCurrent(ctx_);
                s_.iterateFeasible = 1;
                ctx_->work.returnCode = feasibleCodeOf(rc);
            }
        }
    }
    // Both have to be cleared, since the driver ends the run on either a negative code or the
    // flag.
    void goOn() {
        ctx_->work.returnCode = 0;
        s_.terminateFlag = 0;
    }
    static int32_t feasibleCodeOf(int32_t rc) {
        switch (rc) {
            case TX_RC_ITERLIMIT_INFEAS: return TX_RC_ITERLIMIT_FEAS;
            case TX_RC_EVALLIMIT_INFEAS: return TX_RC_EVALLIMIT_FEAS;
            case TX_RC_TIMELIMIT_INFEAS: return TX_RC_TIMELIMIT_FEAS;
            case TX_RC_INFEAS_STEP_SMALL: return TX_RC_FEAS_STEP_SMALL;
            case TX_RC_INFEAS_STALLED: return TX_RC_FEAS_STALLED;
            default: return rc;
        }
    }
};

// Codes for a feasible point where progress stopped, where better multipliers alone may prove
// optimality. A stalled objective is left out, so it skips the gradient update and is considered
// only for the final LP.
bool nearOptimalCode(int32_t rc) {
    return rc == TX_RC_FEAS_STALLED || rc == TX_RC_FEAS_STEP_SMALL || rc == TX_RC_FEAS_DUAL_INACCURATE;
}

// The crossover could not finish: the interior-point result stands.
void crossoverFailure(TX_context* ctx) {
    ActiveSetState& s = *ctx->activeSet;
    // When the interior-point run ended with a code at or below local infeasibility but the
    // crossover's point is feasible to 1e-6, the sub-solve keeps that point as the better outcome.
    // Otherwise the saved point and the interior-point code are brought back together.
    if (ctx->roleMipSubsolve && ctx->savedBarrierReturnCode <= TX_RC_LOCALLY_INFEASIBLE && s.feasError < 1e-6) {
        ctx->work.returnCode = TX_RC_FEAS_STALLED;
    } else {
        restoreBestAsCurrent(ctx);
        ctx->work.returnCode = ctx->savedBarrierReturnCode;
    }
    s.crossoverFailed = 1;
}

}  // namespace

// Starting values of the test's bookkeeping for a run.
void resetActiveSetTermination(TX_context* ctx) {
    ActiveSetState& s = *ctx->activeSet;
    ActiveSetTermination& t = s.term;
    t = ActiveSetTermination{};
    // A context runs the method more than once (re-solves, the drivers'
    // sequential runs): nothing of the last run's end may leak into the start.
    s.terminateFlag = 0;
    s.crossoverFailed = 0;
    t.objHistoryMax = -DBL_MAX;
    // Each refinement may be tried once per run, and this is the only place that allows it again.
    // The starting scale is read from gradientInfNorm, so the gradient at the starting point must
    // be known before this call. DBL_MAX keeps an unmeasured point from passing as feasible.
    t.gradientUpdateAllowed = t.finalLpAllowed = 1;
    t.startGradScale = s.gradientInfNorm;
    t.feasMeasure = DBL_MAX;
}

namespace activeset_body {

int activeSetTerminationTest(TX_context* ctx, int32_t k) { return TerminationTest(ctx, k).run(); }

// Tests the iterate and, at a near-optimal code, improves the multipliers and tests again. Each
// refinement clears its own permission before looping, so one call makes at most three tests. The
// leading :: on the step calls selects the dispatcher, which honours installed hooks, over the
// built-in body of the same name in this namespace.
void computeFinalMultipliers(TX_context* ctx) {
    ActiveSetState& s = *ctx->activeSet;
    ActiveSetTermination& t = s.term;
    const OptionsBlock& o = ctx->options;
    const bool crossover = ctx->crossoverMode != 0;
    const int64_t multipliers = static_cast<int64_t>(s.sizes.m) + s.sizes.n;
    const ActiveSetProblem p = activeSetProblem(ctx);
    int32_t k = 0;
    for (;;) {
        ::activeSetTerminationTest(ctx, ++k);
        const int32_t rc = ctx->work.returnCode;
        if (s.terminateFlag) {
            ctx->work.statusWord = kStatusFinished;
            if (s.stepAccepted) return;
            // A rejected trial point that ends with a failure code gives way to the best iterate
            // saved. Crossover is left to its own fallback, and mixed-integer SQP has already made
            // its choice inside the test.
            if (rc < 0 && !s.misqpMode && !crossover) restoreBestAsCurrent(ctx);
            // The finishing iteration counts as an accepted one.
            s.stepAccepted = 1;
            // No move was made, so the step sizes are zeroed rather than left showing the rejected
            // trial step.
            s.fullStepNorm2 = 0.0;
            s.integerStepSize = 0.0;
            ++s.majorIterations;
            ++ctx->counters.iterations;
            if (crossover) ++s.crossoverIterations;
            return;
        }
        if (rc < 0) {
            ctx->work.statusWord = kStatusFinished;
            if (s.misqpMode) return;
            if (!s.stepAccepted && !crossover) restoreBestAsCurrent(ctx);
        } else {
            // A zero code with an unfinished status means the iterations carry on. A refinement
            // whose new test finds no reason to stop also leaves here, because it set the status
            // back to running.
            if (ctx->work.statusWord != kStatusFinished || s.misqpMode) return;
        }

        const bool constrained = !s.unconstrained;
        const bool mipSubsolve = ctx->mipNodeSubsolve || ctx->roleMipSubsolve;
        // Least-squares multipliers are computed from the gradient and Jacobian at the current
        // point. The working-set Jacobian must be built before the augmented system is assembled,
        // and that system factored before the multipliers are solved for. Sub-solves of a MIP skip
        // this.
        if (t.gradientUpdateAllowed && nearOptimalCode(rc) && constrained && !s.linearProgram && !mipSubsolve) {
            t.gradientUpdateAllowed = 0;
            if (o.debug == 1 && o.outlev > 0)
                activeSetDebugLine(ctx, kDebugSummary, "Trying updating gradients to get right multipliers...\n");
            ::buildWorkingSetJacobian(ctx);
            ::actsetAssembleAug(ctx, 0);
            ::actsetFactorAug(ctx, 0);
            const bool timed = o.debug == 1 && ctx->timers;
            if (timed) startTimer(ctx->timers, kTimerMultipliers);
            ::computeLsqMultipliers(ctx, s.gradient, o.opttol, s.rowMultipliers, &s.multiplierPenaltyEstimate);
            if (timed) stopTimer(ctx->timers, kTimerMultipliers);
            ::rowToUserMultipliers(ctx, s.x, 1, s.rowMultipliers, s.userMultipliers, s.unsubstitutedMultipliers,
                                 s.lpUserMultipliers);
            std::copy(s.unsubstitutedMultipliers, s.unsubstitutedMultipliers + multipliers, p.lambda);
            // The old code must go before the next test, which writes only nonzero codes;
            // otherwise the stall code would outlive multipliers that now pass.
            ctx->work.returnCode = 0;
            ctx->work.statusWord = kStatusRunning;
            continue;
        }
        const bool finalLpCode = nearOptimalCode(rc) || rc == TX_RC_FEAS_OBJ_STALLED;
        // A crossover in its first iteration is not given the final LP.
        if (t.finalLpAllowed && finalLpCode && constrained && !s.linearProgram && !mipSubsolve &&
            !(crossover && s.crossoverIterations <= 1)) {
            t.finalLpAllowed = 0;
            if (o.debug == 1 && o.outlev > 0)
                activeSetDebugLine(ctx, kDebugSummary, "Trying final LP solve to get right multipliers...\n");
            const int32_t n = s.sizes.n;
            // The final LP can overwrite the bound sides and row multipliers. They are kept so
            // that a result that measures no better can be undone, leaving the working set
            // consistent with the multipliers reported.
            const std::vector<int32_t> sidesKept(s.ws.boundSide, s.ws.boundSide + n);
            const std::vector<double> rowsKept(s.rowMultipliers, s.rowMultipliers + s.sizes.rowCount + n);
            ::solveFinalLp(ctx);
            ::rowToUserMultipliers(ctx, s.x, 1, s.rowMultipliers, s.userMultipliers, s.unsubstitutedMultipliers,
                                 s.lpUserMultipliers);
            // The LP's multipliers replace the current ones only where they
            // measure better: the reported error never grows by the final LP.
            OptimalityMeasure measure(ctx, p);
            double dual = 0.0, compl_ = 0.0;
            const double before = measure(p.lambda, s.x, s.conCurrent, &dual, &compl_);
            std::vector<double> candidate(s.unsubstitutedMultipliers, s.unsubstitutedMultipliers + multipliers);
            if (measure(candidate.data(), s.x, s.conCurrent, &dual, &compl_) < before) {
                std::copy(candidate.begin(), candidate.end(), p.lambda);
            } else {
                std::copy(sidesKept.begin(), sidesKept.end(), s.ws.boundSide);
                std::copy(rowsKept.begin(), rowsKept.end(), s.rowMultipliers);
            }
            // Cleared whether or not the LP helped. If nothing improved, the next test finds its
            // code again, and with both refinements used up the loop runs through to the end.
            ctx->work.returnCode = 0;
            ctx->work.statusWord = kStatusRunning;
            continue;
        }
        // Outside crossover the code found stands as the result. In crossover, any stop that is
        // not a proper finish falls back to the interior-point result, and a failure already
        // recorded is not handled twice.
        if (!crossover || s.crossoverFailed) return;
        crossoverFailure(ctx);
        return;
    }
}

}  // namespace activeset_body
