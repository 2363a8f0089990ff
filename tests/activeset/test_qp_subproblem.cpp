// The SQP method's quadratic subproblem on a child context: the child's
// options, the Hessian shift of its new-point routine, the nested routines'
// answers to a stop and to a wrong request, and the stops through the C API.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "activeset/activeset_steps.h"
#include "activeset/qp_subproblem.h"
#include "activeset_fixture.h"
#include "core/timers.h"
#include "tarvex_params.h"

namespace activeset_test {
namespace {

// Every test but the last two works through `afterInit`: it replaces the active-set routine by a
// hook, so the test body runs inside `TX_solve` on a context whose active-set state is built but
// which has taken no SQP step.
struct QpSubproblemTest : ActiveSetTest {
    // HS71 by the SQP method, stopped after the initialisation with `run`
    // called on the context.
    void afterInit(std::function<void(TX_context*)> run) {
        loadHs71Rows(false);
        setInt(TX_PARAM_ALGORITHM, 4);
        // `afterInit` does not renew the context, so options a test sets beforehand are still in
        // force here. `run` is copied into the hook, but what it captured by reference must live
        // until `TX_solve` returns, which it does because the hook runs within that call.
        script.activeSet = [run](TX_context* c) {
            // A failed ASSERT returns from this lambda alone: `run` is then skipped, while the
            // test body goes on after `afterInit`.
            ASSERT_EQ(activeSetInit(c), 1);
            run(c);
            closeActiveSetDebugFiles(c);
            c->work.statusWord = kStatusFinished;
        };
        TX_solve(ctx);
    }
};

TEST_F(QpSubproblemTest, TheChildGetsTheSubproblemsOptions) {
    const struct {
        const char* name;
        int hessopt;  // outer
        int m;
        int misqp;
        double feasError, optError;
        int childHessopt, linsys;
        // The four expected values fit a tenth of the larger error, held between 1e-8 and 1e-6.
        // The error 2e-6 gives 2e-7; 1e-3 would give 1e-4 and is cut to 1e-6; 1e-12 is lifted to
        // 1e-8.
        double opttolAbs;
    } cases[] = {
        {"exact Hessian, constrained", 1, 2, 0, 1e-3, 1e-4, 1, 1, 1e-6},
        {"L-BFGS, no constraints", 6, 0, 0, 1e-6, 2e-6, 5, 2, 2e-7},
        {"tiny errors", 1, 2, 0, 1e-12, 0.0, 1, 1, 1e-8},
        {"mixed-integer SQP", 1, 2, 1, 1e-3, 0.0, 1, 1, 1e-6},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        renew();
        setInt(TX_PARAM_HESSOPT, k.hessopt);
        // Above the 10000 nodes expected of the mixed-integer child, so a plain copy of the outer
        // option would fail the check.
        setInt(TX_PARAM_MIP_MAXNODES, 50000);
        afterInit([&](TX_context* c) {
            ActiveSetState& s = *c->activeSet;
            s.feasError = k.feasError;
            s.optError = k.optError;
            s.misqpMode = k.misqp;
            s.majorIterations = 2;
            // Limits count from the start of the outer solve, so adding the elapsed time leaves 5
            // s. A little of that passes before the child is made, hence the range checked below
            // instead of an exact value.
            c->options.maxtime_real = elapsedTime(c->timers, kTimerSolve) + 5.0;
            // Only `m` is filled in here; `makeQpChildContext` itself has to set `outer`, the link
            // by which the nested routines find the outer solve.
            QpCallbackData data{};
            data.m = k.m;
            TX_context* child = makeQpChildContext(c, &data);
            ASSERT_NE(child, nullptr);
            const OptionsBlock& o = child->options;
            EXPECT_EQ(data.outer, c);
            EXPECT_EQ(child->roleActiveSetQp, 1);
            EXPECT_EQ(o.outlev, 4);
            EXPECT_NE(child->putsRoutine, nullptr) << "a print routine that discards the text";
            EXPECT_EQ(o.algorithm, c->effectiveActQpalg);
            EXPECT_EQ(o.hessopt, k.childHessopt);
            EXPECT_EQ(o.feastol, 1e-8);
            EXPECT_EQ(o.feastol_abs, 1e-8);
            EXPECT_DOUBLE_EQ(o.opttol_abs, k.opttolAbs);
            EXPECT_EQ(o.maxit, 100);
            EXPECT_EQ(o.bar_linsys, k.linsys);
            EXPECT_EQ(o.newpoint, 3);
            EXPECT_EQ(o.datacheck, 0);
            EXPECT_EQ(o.hessian_no_f, 1);
            EXPECT_EQ(child->threadingDone, 1);
            EXPECT_GE(o.maxtime_real, 0.01);
            EXPECT_LE(o.maxtime_real, 5.0) << "at most the remaining time";
            EXPECT_GE(o.maxtime_cpu, 0.01);
            if (k.misqp) {
                EXPECT_EQ(o.mip_maxnodes, 10000);
                EXPECT_EQ(o.mip_method, 1);
                EXPECT_EQ(o.mip_outlevel, 0);
                EXPECT_EQ(o.mip_heuristic_misqp, 0);
                EXPECT_EQ(o.ms_enable, 0);
                EXPECT_EQ(o.bar_initpt, c->options.bar_initpt) << "no warm start in mixed-integer mode";
            } else {
                EXPECT_EQ(o.honorbnds, 0);
                EXPECT_EQ(o.bar_initpt, 2);
                EXPECT_EQ(o.strat_warm_start, 1);
            }
            TX_free(&child);
        });
    }
}

// A time limit nearly spent: the child still gets 0.01 s, which the setter
// would refuse; one already spent ends the outer solve before any child.
TEST_F(QpSubproblemTest, TheOuterTimeLimitBoundsTheChild) {
    afterInit([](TX_context* c) {
        // One microsecond is left, less than the 0.01 s floor, so both CPU limits of the child
        // must equal the floor exactly.
        c->options.maxtime_cpu = elapsedCpuTime(c->timers, kCpuTimerSolve) + 1e-6;
        QpCallbackData data{};
        TX_context* child = makeQpChildContext(c, &data);
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(child->options.maxtime_cpu, 0.01);
        EXPECT_EQ(child->options.mip_maxtime_cpu, 0.01);
        TX_free(&child);

        // With a limit of zero the time is spent whatever the clock says. The subproblem is still
        // set up first, because `solveQpSubproblem` works on what `setupLpSubproblem` leaves in
        // the state.
        c->options.maxtime_cpu = 0.0;
        ActiveSetState& s = *c->activeSet;
        s.qpMode = 1;
        setupLpSubproblem(c, s.lpPenaltyMode);
        EXPECT_EQ(activeset_body::solveQpSubproblem(c, s.lpStartMode), TX_RC_TIMELIMIT_INFEAS);
        EXPECT_EQ(c->work.returnCode, TX_RC_TIMELIMIT_INFEAS);
        EXPECT_EQ(s.lpStatus, kLpLimit);
    });
}

// The shift of the QP Hessian, applied by the child's new-point routine:
// each call below reports negative curvature (1) or none (0).
TEST_F(QpSubproblemTest, TheHessianShiftFollowsTheCurvatureTheChildReports) {
    afterInit([](TX_context* c) {
        ActiveSetState& s = *c->activeSet;
        TX_context* child = nullptr;
        ASSERT_EQ(TX_new(&child), 0);
        // The child is built by hand and never solved, so its barrier record must be created
        // before `call` can write `pertH` into it.
        ensureBarrierState(child);
        child->effectiveAlgorithm = 1;
        // H = [2 1; 1 3] in one triangle, then an elastic diagonal.
        int32_t rows[] = {0, 0, 1, 2}, cols[] = {0, 1, 1, 2};
        // The unshifted values are kept apart from `values`, which the routine rewrites. Each
        // shift is added to these originals, so successive shifts replace one another instead of
        // piling up.
        const double outer[] = {2, 1, 3, 1e-8};
        double values[] = {2, 1, 3, 1e-8};
        double product[3] = {};
        const double g[3] = {0, 0, 0};
        QpCallbackData data{};
        data.outer = c;
        data.n = 3;
        // Only the first two of the three variables belong to the outer problem; the third is
        // elastic, and its diagonal entry, the one beyond `outerHessCount`, must stay unshifted.
        data.outerN = 2;
        data.hessopt = TX_HESSOPT_EXACT;
        data.linearTerm = g;
        data.hessCount = 4;
        data.hessRows = rows;
        data.hessCols = cols;
        data.hessValues = values;
        data.outerHessCount = 3;
        data.outerHessValues = outer;
        data.product = product;
        const double x[3] = {1, 1, 1};
        const auto call = [&](bool negative) {
            // A positive `pertH`, the barrier method's perturbation of the Hessian, is how the
            // child signals negative curvature to the new-point routine.
            child->barrier->pertH = negative ? 1.0 : 0.0;
            EXPECT_EQ(qpNewPointCallback(child, x, nullptr, &data), 0);
        };

        // The shift, the count of raises and the decrease flag persist in the outer state from
        // call to call, so the order of the calls below matters. This first raise takes the larger
        // of the two errors, 2e-5.
        s.qpHessianShift = 0.0;
        s.qpShiftRaises = 0;
        s.qpShiftDecreaseTried = 1;
        s.feasError = 2e-5;
        s.optError = 1e-5;
        call(true);
        EXPECT_EQ(s.qpHessianShift, 2e-5) << "the KKT error at the first raise";
        EXPECT_EQ(s.qpShiftRaises, 1);
        EXPECT_EQ(values[0], 2 + 2e-5);
        EXPECT_EQ(values[1], 1.0) << "off-diagonal entries keep their values";
        EXPECT_EQ(values[2], 3 + 2e-5);
        EXPECT_EQ(values[3], 1e-8) << "elastic entries keep theirs";
        call(true);
        EXPECT_DOUBLE_EQ(s.qpHessianShift, 1.2e-4) << "later raises: 6 sigma";
        call(false);
        // Without negative curvature the shift falls to a tenth, 1.2e-4 to 1.2e-5, and the flag
        // records that a decrease was tried.
        EXPECT_DOUBLE_EQ(s.qpHessianShift, 1.2e-5);
        EXPECT_EQ(s.qpShiftDecreaseTried, 1);
        EXPECT_DOUBLE_EQ(values[0], 2 + 1.2e-5);

        // From a tiny shift, a raise starts at 1e-4.
        s.qpHessianShift = 1e-16;
        // The flag is still 1 from the decrease above, which is why this raise moves the count
        // from 1 to 2.
        s.qpShiftRaises = 1;
        call(true);
        EXPECT_EQ(s.qpHessianShift, 1e-4);
        EXPECT_EQ(s.qpShiftRaises, 2) << "it followed a tried decrease";

        // A zero error at the first raise still shifts by 1e-15.
        s.qpHessianShift = 0.0;
        s.qpShiftRaises = 0;
        s.feasError = s.optError = 0.0;
        call(true);
        EXPECT_EQ(s.qpHessianShift, 1e-15);

        // After 7 raises no decrease is tried any more.
        s.qpHessianShift = 1.0;
        s.qpShiftRaises = 7;
        s.qpShiftDecreaseTried = 1;
        // A marker value: had the routine rewritten the entry with the shift of 1, it would read 2
        // + 1 = 3.
        values[0] = 5.0;
        call(false);
        EXPECT_EQ(s.qpHessianShift, 1.0);
        EXPECT_EQ(s.qpShiftDecreaseTried, 0);
        EXPECT_EQ(values[0], 5.0) << "nothing rewritten";

        // Without the quadratic term the Hessian is left alone.
        data.withoutQuadratic = 1;
        s.qpShiftRaises = 0;
        call(true);
        EXPECT_EQ(values[0], 5.0);
        // A quasi-Newton matrix needs no shift.
        data.withoutQuadratic = 0;
        data.hessopt = TX_HESSOPT_BFGS;
        // The previous call is checked only for the matrix values, so the shift is read afresh
        // here instead of being assumed to be 1.
        const double before = s.qpHessianShift;
        call(true);
        EXPECT_EQ(s.qpHessianShift, before);
        TX_free(&child);
    });
}

TEST_F(QpSubproblemTest, NestedRoutinesStopWithTheOuterSolveAndRefuseWrongRequests) {
    afterInit([](TX_context* c) {
        const double g[2] = {1, -1};
        int32_t rows[] = {0, 1}, cols[] = {0, 1};
        // H = diag(2, 4) with x = (1, 2) gives an objective of 9 - 1 = 8 and a gradient Hx + g =
        // (2 + 1, 8 - 1) = (3, 7). With v = (1, 1) the product Hv is (2, 4).
        double values[] = {2, 4};
        double product[2] = {};
        QpCallbackData data{};
        data.outer = c;
        data.n = data.outerN = 2;
        data.hessopt = TX_HESSOPT_EXACT;
        data.linearTerm = g;
        data.hessCount = 2;
        data.hessRows = rows;
        data.hessCols = cols;
        data.hessValues = values;
        data.outerHessCount = 2;
        data.outerHessValues = values;
        data.product = product;
        const double x[2] = {1, 2}, v[2] = {1, 1};
        double obj = 0.0, grad[2] = {}, hess[2] = {}, hv[2] = {};
        TX_eval_result result{&obj, nullptr, grad, nullptr, hess, hv, nullptr, nullptr};
        // The requests differ in their type alone; all share the same point and vector.
        const auto request = [&](int type) { return TX_eval_request{type, 0, x, nullptr, nullptr, v}; };

        TX_eval_request rq = request(TX_EVALFC);
        EXPECT_EQ(callbackEvalFC(nullptr, nullptr, &rq, &result, &data), 0);
        EXPECT_EQ(obj, 0.5 * (2 + 16) + (1 - 2)) << "g'x + x'Hx / 2";
        rq = request(TX_EVALGA);
        EXPECT_EQ(callbackEvalGA(nullptr, nullptr, &rq, &result, &data), 0);
        EXPECT_EQ(grad[0], 3.0);
        EXPECT_EQ(grad[1], 7.0);
        rq = request(TX_EVALHV);
        EXPECT_EQ(callbackEvalH(nullptr, nullptr, &rq, &result, &data), 0);
        EXPECT_EQ(hv[1], 4.0);
        EXPECT_EQ(callbackEvalFC(nullptr, nullptr, &rq, &result, nullptr), TX_RC_CALLBACK_ERROR) << "no record";

        // The refusals are printed to standard output, as the routines get no context here, so the
        // text is captured to compare it whole.
        testing::internal::CaptureStdout();
        rq = request(TX_EVALGA);
        EXPECT_EQ(callbackEvalFC(nullptr, nullptr, &rq, &result, &data), TX_RC_CALLBACK_ERROR);
        rq = request(TX_EVALFC);
        EXPECT_EQ(callbackEvalGA(nullptr, nullptr, &rq, &result, &data), TX_RC_CALLBACK_ERROR);
        EXPECT_EQ(callbackEvalH(nullptr, nullptr, &rq, &result, &data), TX_RC_CALLBACK_ERROR);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "*** callbackEvalFC incorrectly called with eval type 2\n"
                  "*** callbackEvalGA incorrectly called with eval type 1\n"
                  "*** callbackEvalH incorrectly called with eval type 1\n");

        // The stop is set on the outer context and reaches the routines through `data.outer`. It
        // is tested ahead of the request type: a gradient request to `callbackEvalFC`, refused as
        // an error above, now yields the stop code.
        c->limitReached = 1;
        for (int type : {TX_EVALFC, TX_EVALGA, TX_EVALH}) {
            rq = request(type);
            EXPECT_EQ(callbackEvalFC(nullptr, nullptr, &rq, &result, &data), TX_RC_USER_STOP);
            EXPECT_EQ(callbackEvalGA(nullptr, nullptr, &rq, &result, &data), TX_RC_USER_STOP);
            EXPECT_EQ(callbackEvalH(nullptr, nullptr, &rq, &result, &data), TX_RC_USER_STOP);
        }
        // The null child shows that the stop is answered before the child is needed.
        EXPECT_EQ(qpNewPointCallback(nullptr, x, nullptr, &data), TX_RC_USER_STOP);

        // A whole nested solve stops with it, and its step is not taken.
        ActiveSetState& s = *c->activeSet;
        s.qpMode = 1;
        setupLpSubproblem(c, s.lpPenaltyMode);
        // Nonzero entries make the check meaningful: the step can only compare equal to zero below
        // if the stopped solve cleared it.
        std::fill(s.lpStep, s.lpStep + s.lpColumnCount, 0.5);
        EXPECT_EQ(activeset_body::solveQpSubproblem(c, s.lpStartMode), TX_RC_USER_STOP);
        EXPECT_EQ(s.lpStatus, kLpError);
        EXPECT_EQ(std::vector<double>(s.lpStep, s.lpStep + s.lpColumnCount),
                  std::vector<double>(static_cast<size_t>(s.lpColumnCount), 0.0));
        // Lifted again before control returns to the hook and the rest of `TX_solve`.
        c->limitReached = 0;
    });
}

// A host new-point routine that asks to stop at the second iteration ends
// the SQP solve with its code; the nested solves before it leak nothing.
int stopAtSecond(TX_context_ptr, const double*, const double*, void* calls) {
    // Only the second call asks to stop. Later calls would return 0 and keep counting, so a final
    // count of 2 also proves that the solve made no further call.
    return ++*static_cast<int*>(calls) == 2 ? TX_RC_USER_STOP : 0;
}

TEST_F(QpSubproblemTest, AHostStopEndsTheSqpSolve) {
    loadHs("HS100");
    setInt(TX_PARAM_ALGORITHM, 4);
    int calls = 0;
    ASSERT_EQ(TX_set_newpt_callback(ctx, &stopAtSecond, &calls), 0);
    EXPECT_EQ(TX_solve(ctx), TX_RC_USER_STOP);
    EXPECT_EQ(calls, 2);
    // At least two subproblems ran while the host routine was called just twice, once per outer
    // point.
    EXPECT_GE(state().qpSolvesRun, 2);
}

// Many nested solves in a row, each child made, solved and freed: the
// sanitizer build checks that none of them leaves anything behind.
TEST_F(QpSubproblemTest, ManyNestedSolvesLeaveNothingBehind) {
    int64_t subproblems = 0;
    for (const char* name : {"HS6", "HS14", "HS43", "HS71", "HS100", "HS44"}) {
        // Six models with two Hessian options make twelve solves, each on a renewed context, so
        // the counter is added up before the next `renew` discards it.
        for (int hessopt : {1, 2}) {
            SCOPED_TRACE(name);
            renew();
            loadHs(name);
            setInt(TX_PARAM_ALGORITHM, 4);
            setInt(TX_PARAM_HESSOPT, hessopt);
            EXPECT_EQ(TX_solve(ctx), 0);
            subproblems += state().qpSolvesRun;
        }
    }
    // Guards the purpose of the test: twelve solves must average more than four subproblems each,
    // otherwise too few children were made to show a leak.
    EXPECT_GE(subproblems, 50);
}

}  // namespace
}  // namespace activeset_test
