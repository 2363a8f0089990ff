/*
 * Turns the options, the presolve result and the host's point into the state a run begins with.
 * prepareRun takes a view of the presolved model, or of the host's model when the service gives
 * none, then settles the warm-start barrier values, the honorbnds mode with its per-variable
 * copies, the quasi-Newton storage and the start point. The order matters: the start-point step
 * reads the mode settled before it, and it rewrites the infeasibility the warm start has already
 * used. Evaluations and the best-iterate store are reached through RunServices, and
 * freeRunPreparationArrays releases what is sized here.
 */
#include "eval/run_preparation.h"

#include <algorithm>
#include <vector>

#include "core/guard.h"
#include "core/memory.h"
#include "core/print.h"
#include "barrier/quasi_newton.h"

// ---------------------------------------------------------------- default services
//
// The defaults move nothing, evaluate nothing and restore nothing: the solve
// driver's services (eval/algorithm_run.cpp) call the start-point rules, the
// evaluation layer and the best-iterate store; tests override what they need.

double* RunServices::currentPoint(TX_context* ctx) { return ctx->app_x; }

bool RunServices::presolveView(TX_context* ctx, PresolveRunView* view) { return presolveRunView(ctx, view); }

// A count of 0 means no variable moved, and shiftInsideBounds then evaluates nothing.
int32_t RunServices::shiftStartPoint(TX_context*, double*, const double*, const double*) { return 0; }

// Returning the stored value makes a shift look neutral: the difference is 0, below the first
// threshold of at least 0.001.
double RunServices::evaluateFeasError(TX_context* ctx, const double*) { return ctx->infeasibility; }

void RunServices::saveBestIterate(TX_context*, const double*, double) {}

double RunServices::restoreBestIterate(TX_context* ctx, double*) { return ctx->infeasibility; }

int32_t RunServices::startFeasible(TX_context* ctx, const double*, double) { return ctx->startFeasible; }

bool RunServices::ncvxQcqpInitStart(TX_context*, double*) { return false; }

void RunServices::saveNewPoint(TX_context*, const double*) {}

// ---------------------------------------------------------------- steps

namespace {

bool interiorPoint(int32_t algorithm) { return algorithm == 1 || algorithm == 2; }

// The option alone is not enough: with algorithm 3 or 4 applyWarmStart does nothing and
// settleHonorBounds follows its ordinary rules.
bool warmStart(const TX_context* ctx) {
    return ctx->options.strat_warm_start == 1 && interiorPoint(ctx->effectiveAlgorithm);
}

// A null map stands for the identity.
int32_t mappedIndex(const int32_t* map, int32_t i) { return map ? map[i] : i; }

void allocateQuasiNewtonStorage(TX_context* ctx, const PresolveRunView& view) {
    const int32_t hessopt = ctx->effectiveHessopt;
    const bool quasiNewton = hessopt == 2 || hessopt == 3 || hessopt == 6;
    // Set ahead of the early return, so a re-solve that keeps its arrays still has the flag of the
    // current hessopt.
    ctx->qnActive = quasiNewton ? 1 : 0;
    // A re-solve after bound changes keeps the sizes of the previous solve.
    if (ctx->restartMode == 2) return;
    if (!quasiNewton) {
        ctx->middleLd = 1;
        return;
    }
    const size_t n = static_cast<size_t>(std::max(view.n_pre, 0));
    const size_t lmsize = static_cast<size_t>(ctx->options.lmsize);
    // With hessopt 6 the middle matrix is square with order twice lmsize: lmsize 10 gives middleLd
    // 20 and a middleFactor of 400 doubles.
    ctx->middleLd = hessopt == 6 ? 2 * ctx->options.lmsize : 1;
    resizeDoubleArray(ctx, &ctx->prevObjGrad, n);
    resizeDoubleArray(ctx, &ctx->gradLagNew, n);
    resizeDoubleArray(ctx, &ctx->gradLagOld, n);
    resizeDoubleArray(ctx, &ctx->prevJacValues, static_cast<size_t>(std::max<int64_t>(view.nnzJ_pre, 0)));
    if (hessopt == 6) {
        // The small matrices of the store have room for kLbfgsMaxPairs pairs;
        // the option checks keep lmsize within it, so anything else is ours.
        if (ctx->options.lmsize < 1 || ctx->options.lmsize > kLbfgsMaxPairs) abandonCall(ctx, TX_RC_INTERNAL_ERROR);
        const size_t ld = static_cast<size_t>(ctx->middleLd);
        resizeDoubleArray(ctx, &ctx->middleFactor, ld * ld);
        resizeDoubleArray(ctx, &ctx->sStore, checkedSizeProduct(ctx, lmsize, n));
        resizeDoubleArray(ctx, &ctx->yStore, checkedSizeProduct(ctx, lmsize, n));
        // These are sized by the fixed maximum rather than by lmsize, so their dimensions do not
        // change with the option.
        resizeDoubleArray(ctx, &ctx->curvDiag, kLbfgsMaxPairs);
        resizeDoubleArray(ctx, &ctx->ssUpper, size_t{kLbfgsMaxPairs} * kLbfgsMaxPairs);
        resizeDoubleArray(ctx, &ctx->syLower, size_t{kLbfgsMaxPairs} * kLbfgsMaxPairs);
        // The pair store starts empty, since pairs of an earlier solve may not match the new
        // sizes; a restart in mode 2 returned above and keeps its counters.
        ctx->updateCount = ctx->storedCount = 0;
        ctx->oldestSlot = ctx->newestSlot = 0;
        ctx->corrPairCount = 0;
    }
}

void allocateFdErrorEstimation(TX_context* ctx, int32_t numStructures) {
    const size_t n = static_cast<size_t>(ctx->app_n);
    const size_t structures = static_cast<size_t>(std::max(numStructures, 0));
    ctx->fdErrEstActive = 1;
    resizeDoubleArray(ctx, &ctx->fdErrSavedX, n);
    resizeDoubleArray(ctx, &ctx->fdErrSavedLambda, static_cast<size_t>(ctx->app_m));
    // The samples hold one value more per structure than the steps: 3 variables and 2 structures
    // need 8 samples and 6 steps. Other gradopt values leave both arrays as they are.
    if (ctx->options.gradopt == 2) {
        resizeDoubleArray(ctx, &ctx->fdErrSamples, checkedSizeProduct(ctx, n + 1, structures));
        resizeDoubleArray(ctx, &ctx->fdErrSteps, checkedSizeProduct(ctx, n, structures));
    }
    resizeDoubleArray(ctx, &ctx->fdErrEstimates, n);
}

// Lets the service replace the start point. If it declines, the context stays unchanged; if it
// sets a point, the infeasibility is recomputed first, because the best-iterate store and the
// feasibility test both take it as input.
void useNcvxQcqpStart(TX_context* ctx, RunServices& services, double* x) {
    if (ctx->effectiveNcvxQcqpInit <= 0 || ctx->roleNcvxStart) return;
    if (!services.ncvxQcqpInitStart(ctx, x)) return;
    ctx->startEvalState = 0;
    ctx->infeasibility = services.evaluateFeasError(ctx, x);
    services.saveBestIterate(ctx, x, ctx->infeasibility);
    ctx->startFeasible = services.startFeasible(ctx, x, ctx->infeasibility);
    if (ctx->options.outlev > 0)
        printMessage(ctx, "Tarvex set start point with the strategy specified by ncvx_qcqp_init.\n");
}

void printShiftCount(TX_context* ctx, bool furtherInside, bool presolved, int32_t count) {
    if (furtherInside) {
        if (presolved) {
            if (count == 1)
                printMessage(ctx, "Tarvex shifted start point further inside presolved bounds (1 variable).\n");
            else
                printMessage(ctx, "Tarvex shifted start point further inside presolved bounds (%d variables).\n",
                             count);
        } else {
            if (count == 1)
                printMessage(ctx, "Tarvex shifted start point further inside bounds (1 variable).\n");
            else
                printMessage(ctx, "Tarvex shifted start point further inside bounds (%d variables).\n", count);
        }
    } else {
        if (presolved) {
            if (count == 1)
                printMessage(ctx, "Tarvex shifted start point to satisfy presolved bounds (1 variable).\n");
            else
                printMessage(ctx, "Tarvex shifted start point to satisfy presolved bounds (%d variables).\n", count);
        } else {
            if (count == 1)
                printMessage(ctx, "Tarvex shifted start point to satisfy bounds (1 variable).\n");
            else
                printMessage(ctx, "Tarvex shifted start point to satisfy bounds (%d variables).\n", count);
        }
    }
}

// Active-set and SQP methods start inside the bounds; returns the number of
// variables clamped.
int32_t clampIntoBounds(int32_t n, double* x, const double* lo, const double* up) {
    int32_t changed = 0;
    for (int32_t j = 0; j < n; ++j) {
        double v = x[j];
        if (v > up[j]) v = up[j];
        // The lower bound is tested last and wins if the bounds cross: with lo 2 and up 1, a value
        // of 5 becomes 1 and then 2.
        if (v < lo[j]) v = lo[j];
        if (v != x[j]) {
            x[j] = v;
            ++changed;
        }
    }
    return changed;
}

// The interior-point shift: first inside the presolve working bounds and, when
// presolve tightened some and the host gave the start point, once more from
// the host's start inside the host's bounds. An evaluated shift is kept only
// when it does not raise the infeasibility noticeably (after an accepted one:
// at all). Returns the count of the last shift (0 when it was rejected).
int32_t shiftInsideBounds(TX_context* ctx, RunServices& services, const PresolveRunView& view, double* x) {
    const int32_t n = ctx->app_n;
    const ProblemClass& pc = ctx->problemClass;
    // In these cases a shift stands whatever it does to the infeasibility. It is neither evaluated
    // nor undone, and there is no second pass.
    const bool keepUnevaluated = pc.isMPEC || ctx->options.honorbnds != -1 || ctx->effectiveHonorbnds == 1;
    // The service shifts x in place, so the second pass needs this copy to begin from the original
    // start.
    const std::vector<double> saved(x, x + n);
    const double* lo = view.workLo;
    const double* up = view.workUp;
    double prev = ctx->infeasibility;
    bool accepted = false;
    int32_t k = 0;
    for (int pass = 1;; ++pass) {
        bool evaluated = false;
        k = services.shiftStartPoint(ctx, x, lo, up);
        if (k > 0) {
            ctx->startEvalState = 0;
            if (!keepUnevaluated) {
                evaluated = true;
                const double f = services.evaluateFeasError(ctx, x);
                // The first shift may raise the error by less than this slack: from 0.5 to just
                // under 0.501, or from 50 to just under 50.05. After an accepted shift the slack
                // is 0 and the next one must strictly lower the error; an equal one is rejected.
                const double threshold = accepted ? 0.0 : 0.001 * std::max(1.0, prev);
                if (f - prev < threshold) {
                    ctx->startEvalState = 1;
                    accepted = true;
                    prev = f;
                    ctx->infeasibility = f;
                } else {  // a NaN error is rejected too
                    k = 0;
                    ctx->startEvalState = 0;
                    ctx->infeasibility = services.restoreBestIterate(ctx, x);
                }
                // Saved after acceptance and rejection alike, so the store has seen the outcome of
                // the first pass before a second one may need to fall back on it.
                services.saveBestIterate(ctx, x, ctx->infeasibility);
                ctx->startFeasible = services.startFeasible(ctx, x, ctx->infeasibility);
            }
        }
        if (pass == 2) {
            // A second pass follows only an evaluated first one, so an unevaluated second pass
            // means the host's start needed no shift. The best-iterate store then decides the
            // point, and the count returned is 0.
            if (!evaluated) ctx->infeasibility = services.restoreBestIterate(ctx, x);
            return k;
        }
        // A rejected first shift can also lead to a second pass. It is then measured against the
        // original infeasibility with the same slack, since prev and accepted have not changed.
        if (!evaluated || !pc.startPointGiven || view.tightenedCount == 0) return k;
        std::copy(saved.begin(), saved.end(), x);
        lo = ctx->app_xLoBnds;
        up = ctx->app_xUpBnds;
    }
}

// Variables presolve removed as fixed take their lower working bound.
void fixRemovedVariables(TX_context* ctx, const PresolveRunView& view, double* x) {
    if (!view.removalFlags || !view.removalKinds) return;
    int32_t count = 0;
    bool changed = false;
    for (int32_t j = 0; j < ctx->app_n; ++j) {
        const int32_t kind = view.removalKinds[j];
        if (!view.removalFlags[j] || kind < 1 || kind > 3) continue;
        ++count;
        // The message counts every fixed variable, but the evaluation state is reset only if a
        // value really changes; a start already at the fixed values keeps its evaluation.
        if (x[j] != view.workLo[j]) {
            x[j] = view.workLo[j];
            changed = true;
        }
    }
    if (count > 0 && !ctx->quietCharacteristics) {
        if (count == 1)
            printMessage(ctx, "Tarvex fixing 1 variable eliminated from the presolve.\n");
        else
            printMessage(ctx, "Tarvex fixing %d variables eliminated from the presolve.\n", count);
    }
    if (changed) ctx->startEvalState = 0;
}

}  // namespace

// Gives the host's own sizes and bounds in the form the steps expect. The index maps and removal
// arrays are not set here, as nothing has been renumbered or removed.
PresolveRunView hostRunView(const TX_context* ctx) {
    PresolveRunView view{};
    view.n_pre = ctx->app_n;
    view.m_pre = ctx->app_m;
    view.nnzJ_pre = ctx->app_nnzJ;
    view.workLo = ctx->app_xLoBnds;
    view.workUp = ctx->app_xUpBnds;
    view.compPartner = ctx->varCompPartner;
    return view;
}

// Each warm-start value applies only where the host left the matching option unset, so explicit
// settings win.
void applyWarmStart(TX_context* ctx) {
    if (!warmStart(ctx)) return;
    const OptionsBlock& o = ctx->options;
    if (o.bar_initpt == 0) ctx->effectiveBarInitpt = 2;
    // The initial value follows the infeasibility within [1e-6, 0.1]: 0 gives 1e-6, 0.001 stays
    // 0.001 and 5 gives 0.1.
    if (!(o.bar_initmu > 0)) ctx->effectiveBarInitmu = std::min(0.1, std::max(1e-6, ctx->infeasibility));
    // Must come after the line above, because it reads the value that line may have set.
    if (!(o.bar_slackboundpush > 0)) ctx->effectiveBarSlackboundpush = std::min(0.1, ctx->effectiveBarInitmu);
}

// Returns the mode without storing it. A mode of 0 stays 0, -1 is resolved by the feasibility of
// the start, and 1 or 2 survive unless there is nothing to honor; clearAll then tells
// spreadHonorBounds to overwrite the per-variable settings too.
int32_t settleHonorBounds(const TX_context* ctx, bool* clearAll) {
    const ProblemClass& pc = ctx->problemClass;
    int32_t h = ctx->effectiveHonorbnds;
    *clearAll = false;
    const auto finalRule = [&] {
        // The sum is formed in 64 bits so that two large 32-bit counts cannot overflow.
        if (static_cast<int64_t>(pc.numFixedVars) + pc.numBounds == 0 && ctx->effectiveBarPenaltycons == 0) {
            h = 0;
            *clearAll = true;
        } else if (h == -1) {
            h = ctx->startFeasible ? 0 : 2;
        }
    };
    // A warm start with the option left at -1 gets mode 0 even from an infeasible point, except
    // that an effective mode of 1 still goes through the final rule.
    if (warmStart(ctx) && ctx->options.honorbnds == -1) {
        if (h != 1)
            h = 0;
        else
            finalRule();
    } else if (h != 0) {
        finalRule();
    }
    return h;
}

void spreadHonorBounds(TX_context* ctx, const PresolveRunView& view, bool clearAll) {
    const int32_t h = ctx->effectiveHonorbnds;
    int32_t* host = ctx->varHonorBnds;
    if (host) {
        // The entries are updated in place: -1 takes the general mode, while explicit entries stay
        // unless clearAll is set.
        for (int32_t j = 0; j < ctx->app_n; ++j) {
            if (clearAll)
                host[j] = 0;
            else if (host[j] == -1)
                host[j] = h;
        }
    }
    if (view.n_pre > 0) {
        resizeIntArray(ctx, &ctx->preVarHonorBnds, static_cast<size_t>(view.n_pre));
        int32_t* internal = ctx->preVarHonorBnds;
        // The fill comes first so that a presolved variable no host variable maps to still has a
        // mode; host entries and then complementarity pairs override it.
        std::fill(internal, internal + view.n_pre, clearAll ? 0 : h);
        if (host) {
            for (int32_t j = 0; j < ctx->app_n; ++j) {
                const int32_t p = mappedIndex(view.varIndex, j);
                // An index outside the presolved range means the variable has no presolved
                // counterpart, and it is skipped.
                if (p >= 0 && p < view.n_pre) internal[p] = host[j];
            }
        }
        // Complementarity pairs are kept inside their bounds.
        if (view.compPartner)
            for (int32_t p = 0; p < view.n_pre; ++p)
                if (view.compPartner[p] >= 0) internal[p] = 1;
    }
    if (ctx->conHonorBndsGiven && ctx->conHonorBnds && view.m_pre > 0) {
        resizeIntArray(ctx, &ctx->preConHonorBnds, static_cast<size_t>(view.m_pre));
        for (int32_t i = 0; i < ctx->app_m; ++i) {
            const int32_t r = mappedIndex(view.conIndex, i);
            if (r >= 0 && r < view.m_pre) ctx->preConHonorBnds[r] = ctx->conHonorBnds[i];
        }
    }
}

void adjustStartPoint(TX_context* ctx, RunServices& services, const PresolveRunView& view, double* x) {
    const OptionsBlock& o = ctx->options;
    const int32_t n = ctx->app_n;
    const bool presolveOn = o.presolve != 0;
    const bool quiet = ctx->quietCharacteristics != 0;
    const int32_t algorithm = ctx->effectiveAlgorithm;
    const int32_t h = ctx->effectiveHonorbnds;

    bool inBounds = true;
    // Tested before x moves and against the host's bounds even with presolve on, because the
    // result only selects the wording of the shift message.
    for (int32_t j = 0; j < n && inBounds; ++j) inBounds = x[j] >= ctx->app_xLoBnds[j] && x[j] <= ctx->app_xUpBnds[j];

    if (algorithm == 3 || algorithm == 4) {
        const double* lo = presolveOn ? view.workLo : ctx->app_xLoBnds;
        const double* up = presolveOn ? view.workUp : ctx->app_xUpBnds;
        const int32_t changed = clampIntoBounds(n, x, lo, up);
        if (changed > 0) {
            if (!quiet) printShiftCount(ctx, false, presolveOn, changed);
            // The clamped point is not evaluated here, so its evaluation state is reset.
            ctx->startEvalState = 0;
        }
    } else if ((o.honorbnds == -1 && !ctx->startFeasible) || h == 1 || h == 2 || ctx->problemClass.isMPEC) {
        const int32_t k = shiftInsideBounds(ctx, services, view, x);
        if (k >= 1 && !quiet) printShiftCount(ctx, inBounds, presolveOn, k);
    }
    // Comes last, so that no clamp or shift can move a removed variable off its fixed value.
    if (presolveOn) fixRemovedVariables(ctx, view, x);
}

int prepareRun(TX_context* ctx, RunServices& services) {
    OptionsBlock& o = ctx->options;
    const int32_t algorithm = ctx->effectiveAlgorithm;

    PresolveRunView view{};
    if (!services.presolveView(ctx, &view)) view = hostRunView(ctx);

    applyWarmStart(ctx);
    bool clearAll = false;
    // Stored before the next call, since spreadHonorBounds and adjustStartPoint read the mode from
    // the context.
    ctx->effectiveHonorbnds = settleHonorBounds(ctx, &clearAll);
    spreadHonorBounds(ctx, view, clearAll);

    double* x = services.currentPoint(ctx);
    if (o.cg_precond != 0 && !interiorPoint(algorithm)) {
        if (!ctx->quietCharacteristics) {
            printMessage(ctx, "WARNING: Preconditioner only available for Interior-Point algorithms.\n");
            printMessage(ctx, "         Turning off preconditioner (precond=0).\n");
        }
        // Changes the option itself rather than an effective copy, so later readers of the options
        // see 0 as well.
        o.cg_precond = 0;
    }
    // Called before the start strategy and the bound adjustments, so it receives the point as it
    // stood before they move it.
    if (o.newpoint == 1 || o.newpoint == 2) services.saveNewPoint(ctx, x);

    allocateQuasiNewtonStorage(ctx, view);
    // Runs before adjustStartPoint, so a point set by the strategy is clamped or shifted like any
    // other.
    useNcvxQcqpStart(ctx, services, x);
    if (x) adjustStartPoint(ctx, services, view, x);

    if (algorithm >= 1 && algorithm <= 3) ctx->cgPmem = o.cg_pmem;
    if ((o.gradopt == 2 || o.gradopt == 4) && o.findiff_terminate == 1)
        allocateFdErrorEstimation(ctx, ctx->problemClass.numCallbackStructures);
    return 0;
}

void freeRunPreparationArrays(TX_context* ctx) {
    for (int32_t** slot : {&ctx->preVarHonorBnds, &ctx->preConHonorBnds}) freeArray(slot);
    for (double** slot : {&ctx->prevObjGrad, &ctx->prevJacValues, &ctx->gradLagNew, &ctx->gradLagOld,
                          &ctx->middleFactor, &ctx->sStore, &ctx->yStore, &ctx->curvDiag, &ctx->ssUpper,
                          &ctx->syLower, &ctx->fdErrSavedX, &ctx->fdErrSavedLambda,
                          &ctx->fdErrSamples, &ctx->fdErrSteps, &ctx->fdErrEstimates})
        freeArray(slot);
    freeArray(&ctx->linearVarMask);
    freeLbfgsCorrection(ctx);
    // The flags and counts are cleared together with the arrays, so that they do not announce
    // storage that has been released.
    ctx->qnActive = 0;
    ctx->updateCount = ctx->storedCount = 0;
    ctx->fdErrEstActive = 0;
}
