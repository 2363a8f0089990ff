/*
 * Turns options left on automatic into concrete values for one algorithm run, guided by a
 * classification of the problem. resolveAutoOptions drives it: it clears the run state, validates,
 * classifies, copies the options into the effective fields of the context, lets chooseAutoValues
 * fill the gaps in an AutoChoices copy, stores that back and hands over to prepareRun. The order
 * matters, since the rules read the class and the effective fields left by earlier steps. The code
 * here writes only xtol_iters and bar_conic_enable back into the options, so AUTO stays visible
 * there for the messages. resolvePresolveAuto settles the presolve options separately, from the
 * options and the host model.
 */
#include "eval/auto_options.h"

#include "core/option_checks.h"

#include <cfloat>
#include <cstdint>

#include "api/model_instance.h"
#include "core/print.h"
#include "core/services.h"
#include "core/timers.h"
#include "core/vector_kernels.h"
#include "eval/run_preparation.h"

namespace {

// Relative tolerance under which two bounds of a variable are equal.
constexpr double kFixedBoundTol = 0x1p-51;

// The messages below call 1 Interior/Direct and 2 Interior/CG; resolvePresolveAuto treats 3 and 4
// as active-set algorithms.
bool isBarrier(int32_t algorithm) { return algorithm == 1 || algorithm == 2; }
// The barrier variant for the Hessian mode: CG with Hessian products, else direct.
int32_t barrierFor(const AutoChoices& c) { return c.hessopt == 4 || c.hessopt == 5 ? 2 : 1; }
// Rule 4 is given to algorithm 1 only, because resolveAutoOptions rejects rules above 2 for
// algorithm 2.
int32_t muRuleFor(int32_t algorithm) { return algorithm == 1 ? 4 : 1; }
// linsolver 1 (internal) is resolved like 0.
bool linsolverAutomatic(int32_t value) { return value == 0 || value == 1; }

// The mark for automatic differs by option: 0, -1, any negative number, or not positive. The form
// !(x > 0) also counts a NaN as automatic. chooseAutoValues leaves bar_linsys at -1, so a run with
// that option automatic does not take its first early exit.
bool anyAutomatic(const TX_context* ctx, const AutoChoices& c) {
    return c.algorithm == 0 || c.barMurule == 0 || c.barInitpt == 0 || c.barPenaltyrule == 0 ||
           c.barPenaltycons == -1 || c.barSwitchrule == -1 || c.actQpalg == 0 || c.maxit == 0 ||
           linsolverAutomatic(c.linsolver) || c.linesearch == 0 || ctx->options.xtol_iters == 0 || !(c.barInitmu > 0) ||
           c.barDirectinterval < 0 || c.barMaxcorrectors < 0 || !(c.barSlackboundpush > 0) || c.barLinsys == -1 ||
           c.restarts < 0 || c.ncvxQcqpInit < 0 || c.blasoption == -1 || c.initptStrategy == -1;
}

// The run's values as the effective fields hold them.
AutoChoices effectiveChoices(const TX_context* ctx) {
    // Reads back what storeChoices wrote plus the corrections made to the effective fields since
    // then, so the rules work on corrected values and not on the raw options.
    AutoChoices c{};
    c.algorithm = ctx->effectiveAlgorithm;
    c.hessopt = ctx->effectiveHessopt;
    c.barMurule = ctx->effectiveBarMurule;
    c.barInitpt = ctx->effectiveBarInitpt;
    c.barFeasible = ctx->effectiveBarFeasible;
    c.barPenaltyrule = ctx->effectiveBarPenaltyrule;
    c.barPenaltycons = ctx->effectiveBarPenaltycons;
    c.maxit = ctx->effectiveMaxit;
    c.linsolver = ctx->effectiveLinsolver;
    c.barSwitchrule = ctx->effectiveBarSwitchrule;
    c.actQpalg = ctx->effectiveActQpalg;
    c.linesearch = ctx->effectiveLinesearch;
    c.barMaxcorrectors = ctx->effectiveBarMaxcorrectors;
    c.barDirectinterval = ctx->effectiveBarDirectinterval;
    c.barLinsys = ctx->effectiveBarLinsys;
    c.restarts = ctx->effectiveRestarts;
    c.ncvxQcqpInit = ctx->effectiveNcvxQcqpInit;
    c.blasoption = ctx->effectiveBlas;
    c.initptStrategy = ctx->effectiveInitptStrategy;
    c.barInitmu = ctx->effectiveBarInitmu;
    c.barSlackboundpush = ctx->effectiveBarSlackboundpush;
    return c;
}

// Mirror of effectiveChoices. A new member has to be added here, there and in
// autoChoicesFromOptions together; if one of the readers lacks it, its zero from c{} overwrites
// the effective field.
void storeChoices(TX_context* ctx, const AutoChoices& c) {
    ctx->effectiveAlgorithm = c.algorithm;
    ctx->effectiveHessopt = c.hessopt;
    ctx->effectiveBarMurule = c.barMurule;
    ctx->effectiveBarInitpt = c.barInitpt;
    ctx->effectiveBarFeasible = c.barFeasible;
    ctx->effectiveBarPenaltyrule = c.barPenaltyrule;
    ctx->effectiveBarPenaltycons = c.barPenaltycons;
    ctx->effectiveMaxit = c.maxit;
    ctx->effectiveLinsolver = c.linsolver;
    ctx->effectiveBarSwitchrule = c.barSwitchrule;
    ctx->effectiveActQpalg = c.actQpalg;
    ctx->effectiveLinesearch = c.linesearch;
    ctx->effectiveBarMaxcorrectors = c.barMaxcorrectors;
    ctx->effectiveBarDirectinterval = c.barDirectinterval;
    ctx->effectiveBarLinsys = c.barLinsys;
    ctx->effectiveRestarts = c.restarts;
    ctx->effectiveNcvxQcqpInit = c.ncvxQcqpInit;
    ctx->effectiveBlas = c.blasoption;
    ctx->effectiveInitptStrategy = c.initptStrategy;
    ctx->effectiveBarInitmu = c.barInitmu;
    ctx->effectiveBarSlackboundpush = c.barSlackboundpush;
}

// Accumulated times of the activities of one algorithm run (the linear
// systems and evaluations keep theirs for the solve).
constexpr int kRunTimerSlots[] = {
    kTimerAlgorithmSetup, kTimerBarrierIterations,   kTimerCgSteps,       kTimerMultipliers,
    kTimerLpSubproblems,  kTimerActiveSetIterations, kTimerActiveSetStep,
};

// Clears what an earlier run on the same context left behind, so that its outcome, stop flags and
// iteration counts cannot be taken for those of the new run.
void resetRunState(TX_context* ctx) {
    ctx->work.returnCode = 0;
    ctx->satisfactorySolution = 0;
    ctx->crossoverMode = 0;
    ctx->restartRequest = 0;
    ctx->restartKind = 1;
    ctx->stoppedAtFstopval = 0;
    ctx->findiffErrorStop = 0;
    ctx->msRuleStop = 0;
    // DBL_MAX stands for an error not measured yet; a zero here would look like a perfect
    // solution.
    ctx->finalOptError = ctx->measuredOptError = DBL_MAX;
    ctx->finalOptScale = 1.0;
    ctx->counters.iterations = 0;
    ctx->counters.minorIterations = 0;
    ctx->counters.cgIterations = 0;
    // The setup timer is one of these slots, so clearing comes before it is started below.
    for (int slot : kRunTimerSlots) ctx->timers->wallSeconds[slot] = 0.0f;
    if (ctx->options.debug == 1) startTimer(ctx->timers, kTimerAlgorithmSetup);
}

bool hostHasIntegerVars(const TX_context* ctx) {
    // Uses the host's variable count, so presolve does not affect the answer. No variables gives
    // false.
    for (int32_t j = 0; j < ctx->app_n; ++j)
        if (isIntegerVar(ctx, j)) return true;
    return false;
}

}  // namespace

// Takes the raw option values, automatic marks included, as the starting point of a run.
AutoChoices autoChoicesFromOptions(const TX_context* ctx) {
    const OptionsBlock& o = ctx->options;
    AutoChoices c{};
    c.algorithm = o.algorithm;
    // The exception: the Hessian mode comes from the effective field and not from the options, so
    // that field must hold its value before this call.
    c.hessopt = ctx->effectiveHessopt;
    c.barMurule = o.bar_murule;
    c.barInitpt = o.bar_initpt;
    c.barFeasible = o.bar_feasible;
    c.barPenaltyrule = o.bar_penaltyrule;
    c.barPenaltycons = o.bar_penaltycons;
    c.maxit = o.maxit;
    c.linsolver = o.linsolver;
    c.barSwitchrule = o.bar_switchrule;
    c.actQpalg = o.act_qpalg;
    c.linesearch = o.linesearch;
    c.barMaxcorrectors = o.bar_maxcorrectors;
    c.barDirectinterval = o.bar_directinterval;
    c.barLinsys = o.bar_linsys;
    c.restarts = o.restarts;
    c.ncvxQcqpInit = o.ncvx_qcqp_init;
    c.blasoption = o.blasoption;
    c.initptStrategy = o.initpt_strategy;
    c.barInitmu = o.bar_initmu;
    c.barSlackboundpush = o.bar_slackboundpush;
    return c;
}

// ---------------------------------------------------------------- problem class

void classifyHostModel(const TX_context* ctx, ProblemClass* pc) {
    *pc = ProblemClass{};
    // A bound at or beyond bndrange in size counts as absent. The tests are strict: with bndrange
    // 1e20 a lower bound of exactly -1e20 is no bound.
    const double inf = ctx->options.bndrange;
    const int32_t n = ctx->app_n;
    const int32_t m = ctx->app_m;
    pc->numVars = n;
    pc->numCons = m;

    bool someBound = false;
    for (int32_t j = 0; j < n; ++j) {
        const double lo = ctx->app_xLoBnds[j];
        const double up = ctx->app_xUpBnds[j];
        const bool hasLo = lo > -inf;
        const bool hasUp = up < inf;
        // Counts sides, not variables: a free variable adds 0, a one-sided one 1, a range 2. A
        // fixed variable also adds 2 here, besides its 1 in numFixedVars.
        pc->numBounds += (hasLo ? 1 : 0) + (hasUp ? 1 : 0);
        if (hasLo && hasUp && relNearlyEqual(lo, up, kFixedBoundTol)) ++pc->numFixedVars;
        someBound = someBound || hasLo || hasUp;
    }

    // Constraint types: -1 constant, 0 general, 1 linear, 2 quadratic, 3 L2 norm.
    bool allLinear = true;
    // Without rows both "all" flags stay true, so a problem with only bounds can still be an LP or
    // QP, while someQuadratic stays false and rules out QCQP.
    bool allLinearOrQuadratic = true;
    bool someQuadratic = false;
    for (int32_t i = 0; i < m; ++i) {
        const double lo = ctx->app_cLoBnds[i];
        const double up = ctx->app_cUpBnds[i];
        // Each row is counted once, so the two counts add up to m. A range such as 1 <= c <= 2 is
        // one inequality, and so is a row with no finite side. Unlike variable bounds, the sides
        // must match exactly to make an equality.
        if (lo > -inf && up < inf && lo == up)
            ++pc->numEqualities;
        else
            ++pc->numInequalities;
        // Without a type array each row counts as general, which rules out the LP, QP and QCQP
        // classes for a model with rows.
        const int32_t type = ctx->conType ? ctx->conType[i] : 0;
        allLinear = allLinear && (type == -1 || type == 1);
        allLinearOrQuadratic = allLinearOrQuadratic && (type == -1 || type == 1 || type == 2);
        someQuadratic = someQuadratic || type == 2;
    }

    const ModelInstance* model = ctx->modelInstance;
    pc->numL2Structures = model ? model->numL2norms : 0;
    pc->numCallbackStructures = model ? model->numCallbacks : 0;
    pc->isMPEC = ctx->numCompPairs > 0;
    // unconstrained and boundConstrained exclude each other, as one needs a finite bound and the
    // other needs none.
    pc->unconstrained = m == 0 && !pc->isMPEC && !someBound;
    pc->boundConstrained = m == 0 && someBound;
    pc->linearlyConstrained = allLinear;
    // Example: 8 equalities and 3 fixed variables among 10 variables give 11 > 10, so true. The
    // sum is formed in 64 bits so that it cannot overflow.
    pc->equalityHeavy = static_cast<int64_t>(pc->numEqualities) + pc->numFixedVars > n;

    pc->leastSquares = ctx->isLeastSquares;
    if (pc->leastSquares) {
        // Without residuals the flag stays true; with residuals but no type array it becomes
        // false.
        bool linear = true;
        for (int32_t r = 0; r < ctx->app_nR; ++r)
            linear = linear && ctx->rsdTypes && (ctx->rsdTypes[r] == -1 || ctx->rsdTypes[r] == 1);
        pc->allResidualsLinear = linear;
    }

    // The structure classes need a model the host gave entirely as data.
    const bool plain = !pc->leastSquares && !pc->isMPEC && pc->numL2Structures == 0;
    const int32_t obj = ctx->objectiveType;
    const bool linearObjective = obj == -1 || obj == 1;
    // At most one of the three classes holds: LP and QP need different objective types and only
    // linear or constant rows, while QCQP needs at least one quadratic row. A linear objective is
    // enough for QCQP.
    pc->isLP = plain && linearObjective && allLinear;
    pc->isQP = plain && obj == 2 && allLinear;
    pc->isQCQP = plain && (linearObjective || obj == 2) && allLinearOrQuadratic && someQuadratic;

    // Once the model is analysed, its status decides alone, even for an LP or with the option
    // convex set. Without analysis, convexity is taken from the LP class or from the host's word,
    // and -1 cannot arise. isLP already excludes an MPEC, so the isMPEC test matters for the
    // option.
    if (ctx->modelAnalysed)
        pc->convexity = ctx->convexityStatus == 1 ? 1 : ctx->convexityStatus == -1 ? -1 : 0;
    else if (!pc->isMPEC && (pc->isLP || ctx->options.convex == 1))
        pc->convexity = 1;

    pc->hasIntegerVars = hostHasIntegerVars(ctx);
    pc->startPointGiven = !ctx->noInitX;
}

void classifyProblem(const TX_context* ctx, ProblemClass* pc) {
    // The host's model is classified only when presolveProblemClass declines. classifyHostModel
    // starts by clearing the structure, so no partial result survives.
    if (!presolveProblemClass(ctx, pc)) classifyHostModel(ctx, pc);
}

// The messages are not exclusive: an LP with bounds but no rows is reported both as an LP and as
// bound constrained.
void printProblemClass(TX_context* ctx, const ProblemClass& pc) {
    if (ctx->quietCharacteristics) return;
    // linearlyConstrained is also true for a problem without rows, hence the tests that hold this
    // message back when a more specific one follows.
    if (pc.linearlyConstrained && !pc.isLP && !pc.isQP && !pc.boundConstrained && !pc.unconstrained)
        printMessage(ctx, "The problem is linearly constrained.\n");
    if (pc.isLP) printMessage(ctx, "The problem is identified as an LP.\n");
    if (pc.isQP) {
        if (pc.convexity == 1)
            printMessage(ctx, "The problem is identified as a convex QP.\n");
        else if (pc.convexity == -1)
            printMessage(ctx, "The problem is identified as a non-convex QP.\n");
        else
            printMessage(ctx, "The problem is identified as a QP.\n");
    }
    if (pc.isQCQP) {
        if (pc.convexity == 1)
            printMessage(ctx, "The problem is identified as a convex QCQP.\n");
        else if (pc.convexity == -1)
            printMessage(ctx, "The problem is identified as a non-convex QCQP.\n");
        else
            printMessage(ctx, "The problem is identified as a QCQP.\n");
    }
    if (pc.isMPEC) printMessage(ctx, "The problem is identified as an MPEC.\n");
    if (pc.boundConstrained) {
        if (pc.leastSquares && pc.allResidualsLinear)
            printMessage(ctx, "The problem is identified as bound constrained linear least-squares.\n");
        else if (pc.leastSquares)
            printMessage(ctx, "The problem is identified as bound constrained least-squares.\n");
        else
            printMessage(ctx, "The problem is identified as bound constrained only.\n");
    }
    if (pc.unconstrained) {
        if (pc.leastSquares && pc.allResidualsLinear)
            printMessage(ctx, "The problem is identified as unconstrained linear least-squares.\n");
        else if (pc.leastSquares)
            printMessage(ctx, "The problem is identified as unconstrained least-squares.\n");
        else
            printMessage(ctx, "The problem is identified as unconstrained.\n");
    }
}

// ---------------------------------------------------------------- choice

// Each rule sets a value only while it is still automatic, so an earlier rule
// wins over a later one.
void chooseAutoValues(TX_context* ctx, const ProblemClass& pc, AutoChoices& c) {
    OptionsBlock& o = ctx->options;
    // Nothing is automatic, so the caller's values stay as they are.
    if (!anyAutomatic(ctx, c)) return;

    const bool mipSubsolve = ctx->roleMipSubsolve != 0;
    const bool rootRelaxation = ctx->rootRelaxation != 0;
    const bool convex = pc.convexity == 1;
    const bool lpOrQp = pc.isLP || pc.isQP;
    const bool ineqOrBounds = static_cast<int64_t>(pc.numInequalities) + pc.numBounds > 0;
    const int32_t barrier = barrierFor(c);
    // The requested value is kept because the two options depend on each other: the switch rule
    // below looks at the request, and an automatic bar_penaltycons is later derived from the
    // switch rule.
    const int32_t penaltycons = c.barPenaltycons;

    if (c.blasoption == -1) c.blasoption = 1;
    // Comes before the other algorithm rules, which could pick 2 for Hessian modes 4 and 5.
    // resolveAutoOptions turns bar_conic_enable on by itself only for algorithm 1.
    if (c.algorithm == 0 && pc.numL2Structures > 0) c.algorithm = 1;
    // Stored in the options block itself, so a later run with the same block finds it already set.
    if (o.xtol_iters == 0) o.xtol_iters = pc.hasIntegerVars ? 1 : 3;
    if (c.maxit == 0) c.maxit = mipSubsolve ? 3000 : 10000;
    if (c.algorithm == 0 && mipSubsolve) c.algorithm = 1;

    if (c.barSwitchrule == -1) {
        if (mipSubsolve) {
            // A node relaxation with nonlinear rows is not switched into the
            // feasibility phase: on badly scaled rows that phase creeps
            // without reducing the violation, where the optimality phase
            // solves the relaxation or detects its infeasibility itself.
            if (pc.unconstrained || penaltycons >= 2 || (!rootRelaxation && !pc.linearlyConstrained))
                c.barSwitchrule = 0;
            else
                c.barSwitchrule = rootRelaxation ? 2 : 3;
        } else {
            // An equality-heavy problem gets 0 here if bar_penaltycons is automatic, which lets
            // the later step choose bar_penaltycons 2; a switch rule of 2 would force that to 0.
            const bool never = pc.unconstrained || !ineqOrBounds || pc.boundConstrained ||
                               (pc.equalityHeavy && penaltycons == -1) || c.barFeasible == 2 || c.barFeasible == 3 ||
                               penaltycons == 2 || penaltycons == 3;
            c.barSwitchrule = never ? 0 : 2;
        }
    }

    // Runs before the other class rules, so its values win for convex problems. Example: a convex
    // QP with bounds, all automatic and hessopt 2, gets algorithm 1, bar_initpt 1, bar_murule 4,
    // bar_directinterval 0 and 5 correctors.
    if (convex) {
        if (c.algorithm == 0) c.algorithm = barrier;
        if (c.algorithm == 1) {
            if (c.barInitpt == 0) c.barInitpt = lpOrQp && ineqOrBounds ? 1 : 3;
            if (c.barMurule == 0) c.barMurule = 4;
            if (c.barDirectinterval < 0 && lpOrQp) c.barDirectinterval = 0;
            if (c.barMaxcorrectors < 0 && ineqOrBounds) c.barMaxcorrectors = 5;
        }
    }
    if (pc.boundConstrained) {
        if (c.algorithm == 0) c.algorithm = barrier;
        if (c.barMaxcorrectors < 0 && c.algorithm == 1 && ineqOrBounds) c.barMaxcorrectors = 5;
    }
    // A convex problem on algorithm 1 arrives with these values settled, so the block matters for
    // a QP not known to be convex and for algorithm 2.
    if (lpOrQp) {
        if (c.algorithm == 0) c.algorithm = barrier;
        if (isBarrier(c.algorithm)) {
            if (c.barMurule == 0) c.barMurule = muRuleFor(c.algorithm);
            if (c.barInitpt == 0) c.barInitpt = c.algorithm == 1 && ineqOrBounds && convex ? 1 : 3;
        }
        // With roleActiveSetQp set, a count that is still negative stays so and is settled by the
        // mu rule further down.
        if (c.barMaxcorrectors < 0 && c.algorithm == 1 && !ctx->roleActiveSetQp && ineqOrBounds) c.barMaxcorrectors = 5;
    }
    if (pc.isQCQP) {
        if (c.algorithm == 0) c.algorithm = barrier;
        if (c.barMaxcorrectors < 0 && c.algorithm == 1 && ineqOrBounds) c.barMaxcorrectors = 5;
    }
    if (pc.isMPEC) {
        if (c.algorithm == 0) c.algorithm = barrier;
        if (isBarrier(c.algorithm)) {
            if (c.barMurule == 0) c.barMurule = muRuleFor(c.algorithm);
            if (c.barInitpt == 0) c.barInitpt = 3;
        }
    }

    // General defaults for what the class rules left open. They must follow those rules:
    // bar_directinterval 10, for instance, would otherwise replace the 0 meant for a convex LP or
    // QP.
    if (!(c.barInitmu > 0)) c.barInitmu = 0.1;
    if (!(c.barSlackboundpush > 0)) c.barSlackboundpush = 0.1;
    if (c.barDirectinterval < 0) c.barDirectinterval = 10;
    // bar_linsys -1 stays: the barrier initialisation picks the system form
    // from the option's own value.
    if (c.restarts < 0) c.restarts = (!mipSubsolve || rootRelaxation) && !convex ? 3 : 0;
    if (c.ncvxQcqpInit < 0) c.ncvxQcqpInit = 0;
    // Reads ncvxQcqpInit, which therefore has to be settled first. Strategy 2 needs a missing
    // start point, and in addition either no callback structures or eval_cost 1.
    if (c.initptStrategy == -1) {
        if (c.ncvxQcqpInit > 0)
            c.initptStrategy = 1;
        else
            c.initptStrategy = !pc.startPointGiven && (pc.numCallbackStructures == 0 || o.eval_cost == 1) ? 2 : 1;
    }

    // Recorded before the fallback fills the algorithm in: a run that needed the fallback does not
    // leave at the return below.
    const bool algorithmChosen = c.algorithm != 0;
    if (c.algorithm == 0) c.algorithm = barrier;
    if (algorithmChosen && c.barInitpt != 0 && c.barMurule != 0 && c.barPenaltyrule != 0 && c.barPenaltycons != -1 &&
        c.barSwitchrule != -1 && c.actQpalg != 0 && c.maxit != 0 && !linsolverAutomatic(c.linsolver) && c.barInitmu > 0)
        return;

    // For other algorithms the options in this block keep their automatic marks, which is why
    // printAutoChange reports them only for a barrier algorithm.
    if (isBarrier(c.algorithm)) {
        if (c.barMurule == 0) c.barMurule = muRuleFor(c.algorithm);
        if (c.barInitpt == 0) c.barInitpt = 3;
        // Without inequalities and bounds mu stays 0, so no mu update ever
        // lets the merit penalty fall back; the flexible interval, which only
        // rises, would keep what the first far trials pushed it to for the
        // whole solve and starve the Newton steps.
        if (c.barPenaltyrule == 0) c.barPenaltyrule = ineqOrBounds ? 2 : 1;
        if (c.barPenaltycons == -1) {
            // The next line overrides this one. With bar_feasible 2 and a switch rule of 2 set by
            // the host the result is 0; with an automatic switch rule outside a MIP subsolve, that
            // rule is 0 and the result is 2.
            c.barPenaltycons = c.barFeasible == 2 || c.barFeasible == 3 || pc.equalityHeavy ? 2 : 0;
            if (c.barSwitchrule == 2 || c.barSwitchrule == 3) c.barPenaltycons = 0;
        }
    }
    const int32_t mu = c.barMurule;
    // Tests the option and not c, because a class rule may already have put 5 into c. A convex QP
    // with bounds and a host-set bar_murule of 1 goes from automatic to 5 and here to 0; a count
    // given by the host is kept.
    if (o.bar_maxcorrectors < 0 && (mu == 1 || mu == 2 || mu == 6 || mu == 7))
        c.barMaxcorrectors = 0;
    else if (c.barMaxcorrectors < 0)
        c.barMaxcorrectors = 1;

    if (ctx->linsolverRoutine && !isBarrier(c.algorithm)) {
        printMessage(ctx, "WARNING: linear solver callback option not yet available for this algorithm choice.\n");
        printMessage(ctx, "         Using internal linear solver.\n");
    }
    if (linsolverAutomatic(c.linsolver)) {
        // Variables plus rows, in 64 bits. Example for algorithm 1: 1500 variables and 400 rows
        // make 1900, which gives solver 4 in a MIP subsolve and 2 elsewhere. A size of 3000 gives
        // 2 in both cases, and 5000 or more gives 5.
        const int64_t size = static_cast<int64_t>(pc.numVars) + pc.numCons;
        if (c.algorithm == 1)
            c.linsolver = mipSubsolve && size < 2000 ? 4 : size < 5000 ? 2 : 5;
        else if (c.algorithm >= 2 && c.algorithm <= 4)
            c.linsolver = 4;
        else
            c.linsolver = 5;
    }
    // Set for any algorithm, though printAutoChange mentions it only for 3 and 4. The limit of
    // 2000 belongs to the large side: with hessopt 6, 1999 variables give 3 and 2000 give 2.
    if (c.actQpalg == 0) {
        if (c.hessopt == 6)
            c.actQpalg = pc.numVars >= 2000 ? 2 : 3;
        else if (c.hessopt == 2 && pc.numVars < 2000)
            c.actQpalg = 3;
        else
            c.actQpalg = 1;
    }
    // Problems with no general constraints get 2, others 1.
    if (c.linesearch == 0) c.linesearch = pc.unconstrained || pc.boundConstrained ? 2 : 1;
}

// Looks at the options to see what was automatic, since c is already filled in, and takes the new
// values from c. It therefore has to run after chooseAutoValues.
void printAutoChange(TX_context* ctx, const AutoChoices& c) {
    const OptionsBlock& o = ctx->options;
    if (ctx->quietCharacteristics || o.outlev < 4) return;
    if (o.algorithm == 0) printMessage(ctx, "Tarvex changing algorithm from AUTO to %d.\n", c.algorithm);
    if ((c.algorithm == 3 || c.algorithm == 4) && o.act_qpalg == 0)
        printMessage(ctx, "Tarvex changing act_qpalg from AUTO to %d.\n", c.actQpalg);
    if (o.blasoption == -1) printMessage(ctx, "Tarvex changing blasoption from AUTO to %d.\n", c.blasoption);
    if (isBarrier(c.algorithm)) {
        if (o.bar_initpt == 0) printMessage(ctx, "Tarvex changing bar_initpt from AUTO to %d.\n", c.barInitpt);
        if (o.bar_murule == 0) printMessage(ctx, "Tarvex changing bar_murule from AUTO to %d.\n", c.barMurule);
        if (o.bar_penaltycons == -1)
            printMessage(ctx, "Tarvex changing bar_penaltycons from AUTO to %d.\n", c.barPenaltycons);
        if (o.bar_penaltyrule == 0)
            printMessage(ctx, "Tarvex changing bar_penaltyrule from AUTO to %d.\n", c.barPenaltyrule);
        if (o.bar_switchrule == -1)
            printMessage(ctx, "Tarvex changing bar_switchrule from AUTO to %d.\n", c.barSwitchrule);
    }
    if (o.hessopt == 0) printMessage(ctx, "Tarvex changing hessopt from AUTO to %d.\n", c.hessopt);
    if (o.initpt_strategy == -1)
        printMessage(ctx, "Tarvex changing initpt_strategy from AUTO to %d.\n", c.initptStrategy);
    if (o.linesearch == 0) printMessage(ctx, "Tarvex changing linesearch from AUTO to %d.\n", c.linesearch);
    // Both 0 and 1 were resolved as automatic; they differ only in the wording of the message.
    if (o.linsolver == 0)
        printMessage(ctx, "Tarvex changing linsolver from AUTO to %d.\n", c.linsolver);
    else if (o.linsolver == 1)
        printMessage(ctx, "Tarvex changing linsolver from INTERNAL to %d.\n", c.linsolver);
}

// ---------------------------------------------------------------- resolution

int resolveAutoOptions(TX_context* ctx) {
    // For callers without services of their own: a default set that lives until this call returns.
    RunServices services;
    return resolveAutoOptions(ctx, services);
}

int resolveAutoOptions(TX_context* ctx, RunServices& services) {
    OptionsBlock& o = ctx->options;
    const bool quiet = ctx->quietCharacteristics != 0;

    // The run state is cleared first. Validation comes before classification, which reads options
    // such as bndrange and convex.
    resetRunState(ctx);
    validateOptions(ctx);
    if (!quiet && o.outlev > 0) printNonDefaultOptions(ctx, o);

    classifyProblem(ctx, &ctx->problemClass);
    const ProblemClass& pc = ctx->problemClass;

    // Starts again from the options, so values resolved for an earlier run do not carry over. Only
    // hessopt passes through from its effective field.
    storeChoices(ctx, autoChoicesFromOptions(ctx));
    ctx->crossoverPenalty = o.initpenalty;
    // Value 3 needs equalities and value 2 needs rows. Dropping to 0 here, before the choice, also
    // keeps the switch rule from being turned off by a request that has no effect.
    if (o.bar_penaltycons == 3 && pc.numEqualities == 0)
        ctx->effectiveBarPenaltycons = 0;
    else if (o.bar_penaltycons == 2 && pc.numCons == 0)
        ctx->effectiveBarPenaltycons = 0;

    // Has to precede the choice, because barrierFor reads the Hessian mode: an LP with hessopt 5
    // would otherwise get algorithm 2 instead of 1.
    if (pc.isLP && ctx->effectiveHessopt != 1) {
        ctx->effectiveHessopt = 1;
        if (!quiet) printMessage(ctx, "Tarvex changing hessopt to exact (because the problem is an LP).\n");
    }

    checkOptionConflicts(ctx);
    printProblemClass(ctx, pc);

    // Read back from the context so that the rules see the changes made above to the penalty and
    // Hessian values.
    AutoChoices choices = effectiveChoices(ctx);
    chooseAutoValues(ctx, pc, choices);
    storeChoices(ctx, choices);
    printAutoChange(ctx, choices);

    const int32_t algorithm = ctx->effectiveAlgorithm;
    // A reference, so assigning to mu changes the effective field. The warning below must print
    // the old rule before the assignment.
    int32_t& mu = ctx->effectiveBarMurule;
    if (mu != 1) {
        // With no inequalities and no bounds, rule 1 replaces even a rule set by the host, without
        // a message.
        if (static_cast<int64_t>(pc.numInequalities) + pc.numBounds == 0) {
            mu = 1;
        } else if (algorithm == 2 && mu > 2) {
            if (!quiet) {
                printMessage(ctx, "WARNING: Option bar_murule=%d not valid for Interior/CG algorithm.\n", mu);
                printMessage(ctx, "         Switching to bar_murule=%d.\n", 1);
            }
            mu = 1;
        }
    }

    if (ctx->effectiveLinesearch == 3 && !pc.unconstrained) {
        printMessage(ctx, "WARNING:  The weak Wolfe linesearch option is currently only available for\n");
        printMessage(ctx, "          unconstrained models. Changing 'linesearch' from %d to AUTO.\n", o.linesearch);
        ctx->effectiveLinesearch = 0;
    }
    // If the first check already reset the value to 0, this test fails, so a run prints one of the
    // two warnings and not both.
    if (algorithm != 1 && ctx->effectiveLinesearch == 3) {
        printMessage(ctx, "WARNING:  The weak Wolfe linesearch option is currently only available for\n");
        printMessage(ctx, "          the Interior/Direct algorithm. Changing 'linesearch' from %d to AUTO.\n",
                     o.linesearch);
        ctx->effectiveLinesearch = 0;
    }

    // Waits for the final algorithm. The result goes into the options block, so an automatic -1 is
    // replaced there and a later run sees a fixed 0 or 1.
    if (o.bar_conic_enable == -1) {
        o.bar_conic_enable = pc.numL2Structures > 0 && algorithm == 1 ? 1 : 0;
    } else if (o.bar_conic_enable == 1 && algorithm != 1) {
        if (!quiet)
            printMessage(ctx,
                         "WARNING: Option bar_conic_enable=1 not valid for algorithm=%d.\n"
                         "         Switching to bar_conic_enable=0.\n",
                         algorithm);
        o.bar_conic_enable = 0;
    }

    // Comes last, once the effective fields are settled; its result is the result of the whole
    // resolution.
    return prepareRun(ctx, services);
}

void resolvePresolveAuto(TX_context* ctx) {
    const OptionsBlock& o = ctx->options;
    const bool presolveOn = o.presolve != 0;
    // Tests the option, not the effective algorithm: an automatic algorithm (0) does not count as
    // active set here.
    const bool activeSet = o.algorithm == 3 || o.algorithm == 4;

    ctx->effectivePresolveSubstitution = o.presolveop_substitution;
    // An automatic level becomes 2 with presolve on and 0 with it off. It is settled before
    // tightening, which depends on it.
    ctx->effectivePresolveLevel = o.presolve_level == -1 ? (presolveOn ? 2 : 0) : o.presolve_level;
    ctx->effectivePresolveInitpt = o.presolve_initpt == -1 ? 2 : o.presolve_initpt;

    int32_t tighten = o.presolveop_tighten;
    if (tighten == -1) {
        // Integer variables are looked up in the top context if there is one, otherwise in this
        // context.
        const TX_context* root = ctx->topContext ? ctx->topContext : ctx;
        const bool liftProjectNode = o.mip_liftproject != 0 && hostHasIntegerVars(root) && ctx->roleMipSubsolve;
        // Automatic tightening needs presolve on, a level of at least 2 and no active-set
        // algorithm. It also stays off in a MIP subsolve when mip_liftproject is set and the root
        // has integer variables.
        tighten = activeSet || !presolveOn || ctx->effectivePresolveLevel <= 1 || liftProjectNode ? 0 : 1;
    }
    ctx->effectivePresolveTighten = tighten;

    // A single general or L2 norm row turns automatic substitution off; a model without rows gets
    // 2.
    if (ctx->effectivePresolveSubstitution == -1) {
        bool linearOrQuadratic = true;
        for (int32_t i = 0; i < ctx->app_m && ctx->conType; ++i) {
            const int32_t type = ctx->conType[i];
            linearOrQuadratic = linearOrQuadratic && (type == -1 || type == 1 || type == 2);
        }
        ctx->effectivePresolveSubstitution = linearOrQuadratic ? 2 : 0;
    }
    // These last steps override values set by the host too: presolve_level 3 with presolve 0 still
    // ends as level 0.
    if (activeSet) ctx->effectivePresolveSubstitution = 0;
    if (!presolveOn) {
        ctx->effectivePresolveLevel = 0;
        ctx->effectivePresolveTighten = 0;
    }
}

// ---------------------------------------------------------------- predicates

int isLinearVar(const TX_context* ctx, int i) {
    // Either source is enough: a presolve mark other than 1 still falls through to the host's
    // property flags. Without both arrays the answer is 0. The index is not checked.
    const int32_t* marks = presolveLinearVarMarks(ctx);
    if (marks && marks[i] == 1) return 1;
    return ctx->varPropertyFlags && ctx->varPropertyFlags[i] == 1 ? 1 : 0;
}

int anyLinearVar(const TX_context* ctx) {
    // Stops at the first linear variable; a model without variables gives 0.
    for (int32_t j = 0; j < ctx->app_n; ++j)
        if (isLinearVar(ctx, j)) return 1;
    return 0;
}

int isIntegerVar(const TX_context* ctx, int i) {
    // Types 1 and 2 both count as integer. Without a type array no variable does.
    return ctx->varTypes && (ctx->varTypes[i] == 1 || ctx->varTypes[i] == 2) ? 1 : 0;
}
