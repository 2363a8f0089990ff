// The continuous solve driver and one algorithm run, through the C API, with
// the interior-point and active-set runs scripted.
#include <cfloat>
#include <cstdlib>
#include <string>

#include "core/guard.h"
#include "driver_fixture.h"
#include "eval/solve_driver.h"

using namespace driver_test;

namespace {

// Moves on by one character after each match, so overlapping occurrences are counted as well.
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// ---- context check ----

TEST(ContextCheck, NullAndBadMagicReportOnStandardError) {
    // With no context there is nowhere else to send a message, so it goes to standard error. Both
    // calls share one capture, which also fixes the order, and each message names the function
    // that was called.
    testing::internal::CaptureStderr();
    EXPECT_EQ(TXR_solve(nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              TX_RC_BAD_CONTEXT);
    EXPECT_EQ(TXR_restart(nullptr, nullptr, nullptr), TX_RC_BAD_CONTEXT);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Fatal: TXR_solve() passed NULL for tarvex context pointer.\n"
              "Fatal: TXR_restart() passed NULL for tarvex context pointer.\n");

    // A record that is not a live context is refused without being written.
    auto* fake = static_cast<TX_context*>(std::calloc(1, sizeof(TX_context)));
    // The zeroed record carries no valid magic number. The 7 is a marker: had the refusal stored
    // its code in the record, as it does for a live context, the marker would be gone.
    fake->work.returnCode = 7;
    testing::internal::CaptureStderr();
    EXPECT_EQ(TXR_solve(fake, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              TX_RC_BAD_CONTEXT);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Fatal: TXR_solve() passed tarvex context pointer with bad magic number.\n");
    EXPECT_EQ(fake->work.returnCode, 7);
    std::free(fake);

    testing::internal::CaptureStderr();
    // A nonzero status passed in comes straight back and the NULL pointer draws no message, so the
    // caller's earlier failure is the one that stands.
    EXPECT_EQ(checkContext(nullptr, 1, "TXR_free"), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(DriverTest, DebugTraceAndCorruptionWarning) {
    build();
    setInt(TX_PARAM_DEBUG, 2);
    // Drops what the set-up printed, so that the next comparison can be exact.
    puts.take();
    EXPECT_EQ(checkContext(ctx, 0, "TX_probe"), 0);
    EXPECT_EQ(puts.take(), "--- Debug: entered TX_probe, status=0\n");

    // While a solve runs, a record changed behind the library's back no
    // longer matches the stored checksum.
    storeContextChecksum(ctx);
    if (ctx->storedChecksum == 0) {  // 0 means none stored: move off it
        ctx->options.maxit += 1;
        storeContextChecksum(ctx);
    }
    ASSERT_NE(ctx->storedChecksum, 0);
    ctx->solving = 1;
    EXPECT_EQ(checkContext(ctx, 0, "TX_probe"), 0);
    EXPECT_EQ(puts.take(), "--- Debug: entered TX_probe, status=0\n");
    // Changing an option after the checksum was stored gives a mismatch. The check warns but still
    // returns 0: a changed record is reported, not refused.
    ctx->options.maxit += 1;
    EXPECT_EQ(checkContext(ctx, 0, "TX_probe"), 0);
    EXPECT_EQ(puts.take(),
              "--- Debug: entered TX_probe, status=0\n---   WARNING: TXR_context corrupted by application!\n");
    ctx->solving = 0;
    // Only 511 values are possible, so different records can share a checksum. A mismatch proves a
    // change, but a match does not prove that there was none.
    EXPECT_GE(contextChecksum(ctx), -255);
    EXPECT_LE(contextChecksum(ctx), 255);
}

// ---- state checks and restart ----

TEST_F(DriverTest, SecondSolveNeedsRestart) {
    build();
    EXPECT_EQ(TX_solve(ctx), 0);
    EXPECT_EQ(script.barrierRuns, 1);
    EXPECT_EQ(ctx->work.statusWord, kStatusFinished);
    EXPECT_EQ(ctx->solving, 0);

    // A finished context refuses another solve and records the refusal in work.returnCode. The
    // method does not run again until TXR_restart() has moved the status word back to ready.
    EXPECT_EQ(solveDirect(), TX_RC_CALL_NOT_ALLOWED);
    EXPECT_EQ(ctx->work.returnCode, TX_RC_CALL_NOT_ALLOWED);
    EXPECT_EQ(script.barrierRuns, 1);

    const double x[] = {2.0, -1.0};
    // One multiplier for the constraint and one for each of the two variables, so index 2 is the
    // last entry and shows that the whole array was copied.
    const double lambda[] = {0.5, 0.25, 0.125};
    // Set by hand so that the check after the restart can see it being cleared.
    ctx->modelAnalysed = 1;
    EXPECT_EQ(TXR_restart(ctx, x, lambda), 0);
    EXPECT_EQ(ctx->modelAnalysed, 0) << "the next report must not read this solve's analysis";
    EXPECT_EQ(ctx->work.statusWord, kStatusReady);
    EXPECT_EQ(ctx->restartMode, 1);
    EXPECT_EQ(ctx->noInitX, 0);
    EXPECT_EQ(ctx->initLambda[2], 0.125);
    double obj = 0.0;
    EXPECT_EQ(solveDirect(&obj), 0);
    EXPECT_EQ(script.barrierRuns, 2);
    // The restart point (2, -1) gives 4 + 1 = 5. The ordinary start (1, 1) would give 2, so the
    // value shows which point was used.
    EXPECT_EQ(obj, 5.0) << "the solve started from the restart point";

    // Without a point the restart asks for one and zeroes the multipliers.
    EXPECT_EQ(TXR_restart(ctx, nullptr, nullptr), 0);
    EXPECT_EQ(ctx->noInitX, 1);
    EXPECT_EQ(ctx->initLambda[0], 0.0);
    EXPECT_EQ(ctx->initLambda[2], 0.0);
}

TEST_F(DriverTest, ModelMustBeAssembledForItsSizes) {
    build();
    // TXR_solve() does not assemble the model itself, unlike TX_solve(), which the other tests
    // call straight after build(). The refusal does not use up the solve: once TX_update() has
    // run, the same call succeeds without a restart.
    EXPECT_EQ(solveDirect(), TX_RC_CALL_NOT_ALLOWED) << "never assembled";
    EXPECT_EQ(script.barrierRuns, 0);
    ASSERT_EQ(TX_update(ctx), 0);
    EXPECT_EQ(solveDirect(), 0);
    // The restart comes first so that the later refusal can only be due to the added variable, not
    // to the context still being in its finished state.
    ASSERT_EQ(TXR_restart(ctx, nullptr, nullptr), 0);
    ASSERT_EQ(TX_add_vars(ctx, 1, nullptr), 0);
    EXPECT_EQ(solveDirect(), TX_RC_CALL_NOT_ALLOWED) << "variables added since";
    EXPECT_EQ(script.barrierRuns, 1);
}

TEST_F(DriverTest, SolveAndRestartAreRefusedFromInsideARunningSolve) {
    build();
    int solveRc = 0, restartRc = 0, modelSolveRc = 0;
    // Runs inside the host's callback while the outer solve is active. The codes are stored and
    // compared afterwards, and the single barrier run confirms that none of the nested calls
    // started a method.
    host.during = [&](TX_context* c) {
        solveRc = TXR_solve(c, c->app_x, c->initLambda, 0, &c->objValue, nullptr, nullptr, nullptr, nullptr, nullptr);
        restartRc = TXR_restart(c, nullptr, nullptr);
        modelSolveRc = TX_solve(c);
    };
    EXPECT_EQ(TX_solve(ctx), 0);
    EXPECT_EQ(solveRc, TX_RC_CALL_NOT_ALLOWED);
    EXPECT_EQ(restartRc, TX_RC_CALL_NOT_ALLOWED);
    EXPECT_EQ(modelSolveRc, TX_RC_CALL_NOT_ALLOWED);
    EXPECT_EQ(script.barrierRuns, 1);
}

TEST_F(DriverTest, RecoveryPointLeavesTheContextUsable) {
    build();
    // The scripted method leaves through abandonCall() and never reaches finishRun(). The
    // objective stored just before must still arrive in the caller's variable.
    script.barrier = [](TX_context* c) {
        c->objValue = 42.0;
        abandonCall(c, TX_RC_NO_MEMORY);
    };
    ASSERT_EQ(TX_update(ctx), 0);
    double obj = 0.0;
    EXPECT_EQ(solveDirect(&obj), TX_RC_NO_MEMORY);
    EXPECT_EQ(obj, 42.0);
    EXPECT_EQ(ctx->solving, 0);
    // With errorState set, later solves would be refused. Staying at 0 is what allows the restart
    // and the second solve below.
    EXPECT_EQ(ctx->errorState, 0);
    // Drops the failing script so that the next solve gets the default run.
    script.barrier = nullptr;
    EXPECT_EQ(TXR_restart(ctx, nullptr, nullptr), 0);
    EXPECT_EQ(solveDirect(), 0);
}

// ---- bounds ----

struct BoundCase {
    const char* name;
    bool variable;
    bool lower;
    double value;
    const char* itemName;  // NULL: unnamed
    int code;
    const char* line;  // the second ERROR line
};

TEST_F(DriverTest, InfeasibleBoundSpecifications) {
    const BoundCase cases[] = {
        {"var lower", true, true, 1e20, nullptr, TX_RC_VAR_BOUND_UNDEFINED,
         "       Lower bound on variable x[0]=1.000000e+20, which is >= bndrange.\n"},
        {"var lower named", true, true, 1e20, "speed", TX_RC_VAR_BOUND_UNDEFINED,
         "       Lower bound on variable speed=1.000000e+20, which is >= bndrange.\n"},
        {"var upper", true, false, -2e20, nullptr, TX_RC_VAR_BOUND_UNDEFINED,
         "       Upper bound on variable x[0]=-2.000000e+20, which is <= -bndrange.\n"},
        {"con lower", false, true, 1e20, nullptr, TX_RC_CON_BOUND_UNDEFINED,
         "       Lower bound on constraint c[0]=1.000000e+20, which is >= bndrange.\n"},
        {"con upper named", false, false, -1e21, "cap", TX_RC_CON_BOUND_UNDEFINED,
         "       Upper bound on constraint cap=-1.000000e+21, which is <= -bndrange.\n"},
        {"just inside", true, true, 9.9e19, nullptr, 0, nullptr},
    };
    for (const BoundCase& k : cases) {
        SCOPED_TRACE(k.name);
        renew();
        build();
        // The other bound is infinite, so that only the driver's test refuses it.
        if (k.variable) {
            // The opposite bound is opened first. A lower bound of 1e20 set against a finite upper
            // bound would leave the pair crossed, and the refusal might then come from elsewhere.
            ASSERT_EQ(k.lower ? TX_set_var_upbnd(ctx, 0, TX_INFBOUND) : TX_set_var_lobnd(ctx, 0, -TX_INFBOUND), 0);
            ASSERT_EQ(k.lower ? TX_set_var_lobnd(ctx, 0, k.value) : TX_set_var_upbnd(ctx, 0, k.value), 0);
            if (k.itemName) {
                ASSERT_EQ(TX_set_var_name(ctx, 0, k.itemName), 0);
            }
        } else {
            ASSERT_EQ(k.lower ? TX_set_con_upbnd(ctx, 0, TX_INFBOUND) : TX_set_con_lobnd(ctx, 0, -TX_INFBOUND), 0);
            ASSERT_EQ(k.lower ? TX_set_con_lobnd(ctx, 0, k.value) : TX_set_con_upbnd(ctx, 0, k.value), 0);
            if (k.itemName) {
                ASSERT_EQ(TX_set_con_name(ctx, 0, k.itemName), 0);
            }
        }
        // bndrange equals the value in the first case, so the test is inclusive: a lower bound of
        // 1e20 is refused, while 9.9e19 passes.
        setDouble(TX_PARAM_BNDRANGE, 1e20);
        puts.take();
        const int rc = TX_solve(ctx);
        const std::string out = puts.take();
        if (k.code == 0) {
            // This case only rules out the bound refusal. The model has been altered, so no claim
            // is made about how the solve ends otherwise.
            EXPECT_NE(rc, TX_RC_VAR_BOUND_UNDEFINED);
            EXPECT_EQ(out.find("ERROR: Infeasible problem specification."), std::string::npos);
            EXPECT_EQ(ctx->errorState, 0);
            continue;
        }
        EXPECT_EQ(rc, k.code);
        EXPECT_NE(out.find(std::string("ERROR: Infeasible problem specification.\n") + k.line), std::string::npos)
            << out;
        EXPECT_EQ(ctx->errorState, 1);
        EXPECT_EQ(ctx->work.statusWord, kStatusFinished);
        EXPECT_EQ(ctx->solving, 0);
        // The refusal comes before any method run, yet the status word still reaches finished and
        // solving is cleared, as after a normal solve.
        EXPECT_EQ(script.barrierRuns, 0);
    }
}

TEST_F(DriverTest, InfeasibleBoundsInAMixedIntegerSubSolve) {
    // The same kind of bound that is a specification error in an ordinary solve counts here as a
    // locally infeasible result. errorState stays 0, so the context is not blocked for later
    // solves.
    build();
    ASSERT_EQ(TX_set_var_upbnd(ctx, 1, TX_INFBOUND), 0);
    ASSERT_EQ(TX_set_var_lobnd(ctx, 1, 1e20), 0);
    ASSERT_EQ(TX_update(ctx), 0);
    ctx->roleMipSubsolve = 1;
    EXPECT_EQ(solveDirect(), TX_RC_LOCALLY_INFEASIBLE);
    EXPECT_EQ(ctx->errorState, 0);
    EXPECT_EQ(ctx->work.statusWord, kStatusFinished);
}

// ---- start of the solve ----

TEST_F(DriverTest, ZeroToleranceWarningsInOrder) {
    build();
    // opttol_abs is set before feastol, yet the feastol warning is expected first: the order
    // belongs to the driver, not to the caller. The count of two makes sure that neither warning
    // is repeated later in the solve.
    setDouble(TX_PARAM_OPTTOLABS, 0.0);
    setDouble(TX_PARAM_FEASTOL, 0.0);
    puts.take();
    ASSERT_EQ(TX_solve(ctx), 0);
    const std::string out = puts.take();
    const std::string expected =
        "WARNING: Tarvex termination test changed in version 9.0.\n"
        "         Setting feastol=0, enforces a zero feasibility error tolerance.\n\n"
        "WARNING: Tarvex termination test changed in version 9.0.\n"
        "         Setting opttol_abs=0, enforces a zero optimality error tolerance.\n\n";
    EXPECT_NE(out.find(expected), std::string::npos) << out;
    EXPECT_EQ(count(out, "termination test changed"), 2u);
}

TEST_F(DriverTest, EvaluationLimitAtTheStart) {
    // The constraint value at the start is 2, so an upper bound of 5 makes the point feasible and
    // one of 1 makes it infeasible. That alone decides which of the two limit codes comes back.
    const struct {
        double upper;  // of c0 = 2 at the start
        int code;
        const char* exit;
    } cases[] = {
        {5.0, TX_RC_EVALLIMIT_FEAS, "EXIT: Function evaluation limit reached. Current point is feasible.\n"},
        {1.0, TX_RC_EVALLIMIT_INFEAS, "EXIT: Function evaluation limit reached. Current point is infeasible.\n"},
    };
    for (const auto& k : cases) {
        renew();
        build();
        ASSERT_EQ(TX_set_con_upbnd(ctx, 0, k.upper), 0);
        setInt(TX_PARAM_MAXFEVALS, 1);
        EXPECT_EQ(TX_solve(ctx), k.code);
        const std::string out = puts.take();
        EXPECT_NE(out.find(k.exit), std::string::npos) << out;
        // With maxfevals at 1, evaluating the start uses up the whole allowance, so the solve must
        // end before the method runs.
        EXPECT_EQ(host.calls, 1);
        EXPECT_EQ(script.barrierRuns, 0);
        EXPECT_EQ(ctx->work.statusWord, kStatusFinished);
        EXPECT_EQ(ctx->errorState, 0);
    }
}

TEST_F(DriverTest, SatisfactoryStartEndsAtOnce) {
    build();
    // The start is feasible with objective 2, already below the threshold of 5, so there is
    // nothing left for a method to do.
    setDouble(TX_PARAM_FSTOPVAL, 5.0);
    EXPECT_EQ(TX_solve(ctx), 0);
    EXPECT_NE(puts.take().find("EXIT: Satisfactory solution found.\n"
                               "      The solution estimate is feasible with objective <= 5.000000e+00\n"),
              std::string::npos);
    EXPECT_EQ(script.barrierRuns, 0);

    // An fstopval beyond objrange never stops the solve.
    renew();
    build();
    // Taken at face value, 1e30 would accept the first feasible point. The barrier run shows that
    // a threshold this large is ignored.
    setDouble(TX_PARAM_FSTOPVAL, 1e30);
    EXPECT_EQ(TX_solve(ctx), 0);
    EXPECT_EQ(script.barrierRuns, 1);

    // Values the host gave while failing or asking to stop are no solution.
    for (int result : {TX_RC_USER_STOP, -3}) {
        SCOPED_TRACE(result);
        renew();
        build();
        setDouble(TX_PARAM_FSTOPVAL, 5.0);
        // The host reports a failure although the start's objective would pass the threshold of 5.
        // The result code must be looked at before the values: a user stop keeps its own code, and
        // -3 becomes TX_RC_CALLBACK_ERROR.
        host.funcResult = result;
        EXPECT_EQ(TX_solve(ctx), result == TX_RC_USER_STOP ? TX_RC_USER_STOP : TX_RC_CALLBACK_ERROR);
        const std::string out = puts.take();
        EXPECT_EQ(out.find("EXIT: Satisfactory solution found.\n"), std::string::npos) << out;
        EXPECT_EQ(ctx->satisfactorySolution, 0);
        EXPECT_EQ(ctx->errorState, 1);
    }
}

TEST_F(DriverTest, DerivativeCheckGateAndTermination) {
    // The model is made of linear structures alone, without build(), so there is no callback whose
    // derivatives could be checked.
    addVariables();
    const int vars[] = {0, 1};
    const double coefs[] = {1.0, 1.0};
    ASSERT_EQ(TX_add_obj_linear_struct(ctx, 2, vars, coefs), 0);
    ASSERT_EQ(TX_add_con_linear_struct_one(ctx, 2, 0, vars, coefs), 0);
    setInt(TX_PARAM_DERIVCHECK, 1);
    setInt(TX_PARAM_DERIVCHECK_TERMINATE, 2);
    puts.take();
    // Skipping the check does not cancel the request to stop after it: the solve still ends with
    // the derivative-check code, which is not treated as an error state.
    EXPECT_EQ(TX_solve(ctx), TX_RC_DERIVCHECK_DONE);
    EXPECT_NE(puts.take().find("WARNING: Tarvex derivative checker enabled, but no callback routine\n"
                               "         was provided for function evaluations.\n"
                               "         Skipping the derivative check.\n"
                               "EXIT: Derivative check finished.\n"),
              std::string::npos);
    EXPECT_EQ(ctx->work.statusWord, kStatusFinished);
    EXPECT_EQ(ctx->errorState, 0);
}

// ---- the algorithm run ----

TEST_F(DriverTest, NullResultPointersSetTheErrorState) {
    // Each row leaves out exactly one of the three required pointers, and the message must name
    // that one. The remaining arguments are NULL in all rows and are accepted.
    const struct {
        const char* name;
        bool x, lambda, obj;
    } cases[] = {{"x", false, true, true}, {"lambda", true, false, true}, {"obj", true, true, false}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        renew();
        build();
        ASSERT_EQ(TX_update(ctx), 0);
        puts.take();
        double obj = 0.0;
        const int rc = TXR_solve(ctx, k.x ? ctx->app_x : nullptr, k.lambda ? ctx->initLambda : nullptr, 0,
                                 k.obj ? &obj : nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(rc, TX_RC_NULL_ARGUMENT);
        EXPECT_NE(puts.take().find(std::string("ERROR: TXR_solve given a null pointer for '") + k.name + "'.\n"),
                  std::string::npos);
        EXPECT_EQ(ctx->errorState, 1);
        EXPECT_EQ(script.barrierRuns, 0);
        // Even a complete call is refused now, because errorState is set. A bad argument therefore
        // costs more than the one failed call.
        EXPECT_EQ(solveDirect(), TX_RC_CALL_NOT_ALLOWED);
    }
}

// What the start point's evaluation failing does: only a point the host
// cannot evaluate is retried from perturbed points.
TEST_F(DriverTest, StartPointThatCannotBeEvaluated) {
    // A NaN objective and TX_RC_EVAL_ERROR are treated alike: ten perturbed points are tried and
    // errorState stays 0. A stop or failure reported by the host ends the solve at once, with no
    // retries and errorState set.
    const struct {
        const char* name;
        bool nan;
        int result;
        int code;
        int retries;
        int errorState;
    } cases[] = {
        {"NaN objective", true, 0, TX_RC_EVAL_ERROR, 10, 0},
        {"cannot evaluate", false, TX_RC_EVAL_ERROR, TX_RC_EVAL_ERROR, 10, 0},
        {"host stop", false, TX_RC_USER_STOP, TX_RC_USER_STOP, 0, 1},
        {"host failure", false, -3, TX_RC_CALLBACK_ERROR, 0, 1},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        renew();
        build();
        ASSERT_EQ(TX_update(ctx), 0);
        host.nanObjective = k.nan;
        host.funcResult = k.result;
        // Lets the host note how much had been printed at the time of each call, which is how the
        // retries are told apart below.
        host.puts = &puts;
        puts.take();
        double obj = 0.0;
        EXPECT_EQ(solveDirect(&obj), k.code);
        const std::string out = puts.take();
        const size_t trying = out.find("         Trying perturbed initial points.\n");
        int retries = 0;
        // A call counts as a retry when its output offset lies beyond the "Trying" line. If that
        // line was never printed, trying is npos and the count stays 0.
        for (size_t at : host.callOffsets) retries += trying != std::string::npos && at > trying;
        EXPECT_EQ(retries, k.retries) << out;
        EXPECT_EQ(ctx->errorState, k.errorState);
        EXPECT_EQ(script.barrierRuns, 0);
        if (k.code == TX_RC_EVAL_ERROR) {
            EXPECT_NE(out.find("ERROR: Could not evaluate objective or constraints at the initial point.\n"),
                      std::string::npos);
            EXPECT_NE(out.find("       Please try a different initial point.\n"), std::string::npos);
        }
        if (k.nan) {
            EXPECT_NE(out.find("       Objective function undefined at the initial point.\n"), std::string::npos);
            // An undefined objective reaches the caller as the largest finite double rather than
            // as NaN.
            EXPECT_EQ(obj, 1.7976931348623157e308);
        }
    }
}

TEST_F(DriverTest, StopAfterTheStartPoint) {
    build();
    // The value -2 ends the solve once the start has been evaluated. The host is called at least
    // once, but no method runs.
    setInt(TX_PARAM_ALGORITHM, -2);
    EXPECT_EQ(TX_solve(ctx), 0);
    EXPECT_EQ(script.barrierRuns, 0);
    EXPECT_GE(host.calls, 1);
    EXPECT_NE(puts.take().find("EXIT: Termination after initial point.\n"), std::string::npos);

    // First derivatives that failed once and then succeeded at a perturbed
    // point leave no -502 behind.
    renew();
    build();
    setInt(TX_PARAM_ALGORITHM, -2);
    setInt(TX_PARAM_PRESOLVE, 0);
    // Only the first gradient call fails, so the first perturbed point succeeds. The solve must
    // then return 0 and not the code kept from the failed attempt.
    host.gradFailures = 1;
    EXPECT_EQ(TX_solve(ctx), 0);
    const std::string out = puts.take();
    EXPECT_NE(out.find("WARNING: Could not evaluate first derivatives at the initial point.\n"
                       "         Trying perturbed initial points.\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(ctx->errorState, 0);
}

TEST_F(DriverTest, CrossoverAfterTheInteriorPoint) {
    const struct {
        // The first row meets the three conditions for crossover: an iteration allowance, a
        // nonzero mSys and a barrier run that returned 0. Each later row breaks one of them.
        int maxcrossit;
        int mSys;
        int barrierCode;
        bool crossover;
    } cases[] = {
        {3, 1, 0, true},
        {0, 1, 0, false},
        {3, 0, 0, false},
        {3, 1, TX_RC_ITERLIMIT_FEAS, false},
    };
    for (const auto& k : cases) {
        // Packs the row into one number for the failure message: the first row reads 310 and the
        // last 311.
        SCOPED_TRACE(k.maxcrossit * 100 + k.mSys * 10 + (k.barrierCode != 0));
        renew();
        build();
        setInt(TX_PARAM_BAR_MAXCROSSIT, k.maxcrossit);
        setInt(TX_PARAM_ALGORITHM, 1);
        // With scaling off, the 7 and 30 checked at the end can be traced directly to the numbers
        // written by the script.
        setInt(TX_PARAM_SCALE, 0);
        script.barrier = [&](TX_context* c) {
            BarrierState* b = ensureBarrierState(c);
            b->layout.mSys = k.mSys;
            // The method leaves its result in the presolved problem's arrays.
            c->preX[1] = -7.0;
            c->preLambda[0] = 3.0;
            finishRun(c, k.barrierCode);
        };
        int algorithmSeen = 0;
        script.activeSet = [&](TX_context* c) {
            // Read while the active-set run is in progress, since the test wants the algorithm
            // that this run itself sees, which must be 3 although the option asked for 1.
            algorithmSeen = c->effectiveAlgorithm;
            finishRun(c, 0);
        };
        // After a crossover the active-set result is returned. Without one, the barrier's own code
        // stands.
        EXPECT_EQ(TX_solve(ctx), k.crossover ? 0 : k.barrierCode);
        const std::string out = puts.take();
        EXPECT_EQ(out.find("Starting crossover mode...\n") != std::string::npos, k.crossover) << out;
        EXPECT_EQ(script.activeSetRuns, k.crossover ? 1 : 0);
        if (!k.crossover) continue;
        EXPECT_EQ(algorithmSeen, 3);
        EXPECT_EQ(ctx->crossoverMode, 1);
        EXPECT_EQ(ctx->savedBarrierReturnCode, 0);
        // The largest magnitude in the presolved x, |-7| = 7. The penalty below is ten times the
        // multiplier of 3.
        EXPECT_EQ(ctx->stepBoundMemory, 7.0);
        EXPECT_EQ(ctx->crossoverPenalty, 30.0);
    }
}

TEST_F(DriverTest, InfeasibleNodeSolveGoesOnToCrossover) {
    build();
    setInt(TX_PARAM_ALGORITHM, 1);
    // In an ordinary solve, both this 0 and the nonzero barrier code would rule out crossover. As
    // a mixed-integer sub-solve the run goes on regardless, and the option itself is raised to 5.
    setInt(TX_PARAM_BAR_MAXCROSSIT, 0);
    script.barrier = [](TX_context* c) {
        ensureBarrierState(c)->layout.mSys = 1;
        c->app_x[0] = 10.005;  // infeasible by 0.005
        finishRun(c, TX_RC_LOCALLY_INFEASIBLE);
    };
    ASSERT_EQ(TX_update(ctx), 0);
    ctx->roleMipSubsolve = 1;
    EXPECT_EQ(solveDirect(), 0);
    EXPECT_EQ(ctx->options.bar_maxcrossit, 5);
    EXPECT_EQ(script.activeSetRuns, 1);
    // The barrier's verdict is kept here although the call returns 0, the result of the active-set
    // run that followed.
    EXPECT_EQ(ctx->savedBarrierReturnCode, TX_RC_LOCALLY_INFEASIBLE);
}

TEST_F(DriverTest, DriversTakeTheRunsTheyAreAskedFor) {
    const struct {
        int param;
        int value;
        const char* expected;
        int code;
        bool methodRuns;  // the driver's children run the scripted method
    } cases[] = {
        {TX_PARAM_TUNER, 1, "\nTarvex Tuner using default tuning options.\n", 0, true},
        {TX_PARAM_ALGORITHM, 5,
         "WARNING: Option mutistart not valid when algorithm=5 (multi algorithms).\n"
         "         Turning off multistart.\n",
         0, true},
    };
    for (const auto& k : cases) {
        renew();
        build();
        // Multistart is requested in both rows, yet the tuner or the multi-algorithm driver must
        // take over. With algorithm 5 the request is switched off with a warning.
        setInt(TX_PARAM_MULTISTART, 1);
        // The fixture's routine records its calls: the drivers' parallel runs
        // must take turns calling it.
        setInt(TX_PARAM_CONCURRENT_EVALS, 0);
        setInt(k.param, k.value);
        EXPECT_EQ(TX_solve(ctx), k.code);
        EXPECT_NE(puts.take().find(k.expected), std::string::npos) << k.expected;
        // The multi-algorithm driver stops at its first completed run, so
        // which scripted method ran first depends on timing: count either.
        EXPECT_EQ(script.barrierRuns + script.activeSetRuns > 0, k.methodRuns);
        // Whichever driver took the solve, it has to leave the context idle and finished, just as
        // a single run does.
        EXPECT_EQ(ctx->solving, 0);
        EXPECT_EQ(ctx->work.statusWord, kStatusFinished);
    }
}

TEST_F(DriverTest, RestartRequestRunsTheMethodAgain) {
    build();
    setInt(TX_PARAM_ALGORITHM, 1);
    script.barrier = [&](TX_context* c) {
        // The counter has already been raised when the script is called, so it reads 1 during the
        // first run.
        if (script.barrierRuns == 1) {
            c->restartRequest = 1;
            c->restartKind = 7;
            c->app_x[0] = 9.0;  // replaced by a point around the best iterate
            // The run ends with the status still at running and without finishRun(). Together with
            // restartRequest, this is how a method asks to be run again.
            c->work.statusWord = kStatusRunning;
            return;
        }
        // The request reaches the next run, which takes it as the barrier's
        // initialisation does.
        EXPECT_EQ(c->restartRequest, 1);
        c->restartRequest = 0;
        finishRun(c, 0);
    };
    double obj = 0.0;
    ASSERT_EQ(TX_update(ctx), 0);
    EXPECT_EQ(solveDirect(&obj), 0);
    EXPECT_EQ(script.barrierRuns, 2);
    // The first restart perturbs (1, 1) by at most 0.001 |x| in each variable.
    EXPECT_NEAR(ctx->app_x[0], 1.0, 2e-3);
    // Rules out a plain copy of the best iterate: the point must have been moved, not only put
    // back.
    EXPECT_NE(ctx->app_x[0], 1.0);
    // The perturbation changes the objective little: at worst 1.001² + 1.001² = 2.004002, well
    // within the tolerance. The discarded x[0] of 9 would give more than 81.
    EXPECT_NEAR(obj, 2.0, 1e-2);
}

TEST_F(DriverTest, MethodRunOutOfMemorySetsTheErrorState) {
    build();
    // The method reports the shortage through finishRun(), and that sets errorState. The same code
    // arriving through abandonCall(), as tested earlier, leaves it at 0.
    script.barrier = [](TX_context* c) { finishRun(c, TX_RC_NO_MEMORY); };
    EXPECT_EQ(TX_solve(ctx), TX_RC_NO_MEMORY);
    EXPECT_EQ(ctx->errorState, 1);
}

TEST_F(DriverTest, FinalResultsAreRecorded) {
    build();
    // The script writes a complete final point by hand, so the recorded figures can be predicted
    // without a real method.
    script.barrier = [](TX_context* c) {
        c->app_x[0] = 2.0;
        c->app_x[1] = 4.0;
        c->app_c[0] = 6.0;  // one above its upper bound
        c->objValue = 20.0;
        finishRun(c, TX_RC_ITERLIMIT_INFEAS);
    };
    double obj = 0.0;
    ASSERT_EQ(TX_update(ctx), 0);
    EXPECT_EQ(solveDirect(&obj), TX_RC_ITERLIMIT_INFEAS);
    EXPECT_EQ(obj, 20.0);
    EXPECT_EQ(ctx->finalObjective, 20.0);
    // The constraint value 6 exceeds its upper bound 5 by 1, which is the largest violation. The
    // point is therefore recorded as infeasible, but running into a limit does not set errorState.
    EXPECT_EQ(ctx->finalFeasError, 1.0);
    EXPECT_EQ(ctx->finalFeasible, 0);
    EXPECT_EQ(ctx->errorState, 0);
    EXPECT_NE(puts.take().find("EXIT: Iteration limit reached. Current point is infeasible.\n"), std::string::npos);
}

// ---- best iterate ----

TEST(BestIterate, CopiesAreCountedAsBlasWorkAndSkipArraysNotGiven) {
    TX_context* ctx = nullptr;
    ASSERT_EQ(TX_new(&ctx), 0);
    // The sizes are set by hand, without a model, because the store only needs the array lengths:
    // two for x, three for the multipliers and two for the Jacobian.
    ctx->app_n = 2;
    ctx->app_m = 1;
    ctx->app_nnzJ = 2;
    ASSERT_EQ(runArmed(ctx, false,
                       [&] {
                           // allocateBestIterate() returns nothing, so the wrapper supplies the 0
                           // that runArmed() hands back when the allocation goes through.
                           allocateBestIterate(ctx);
                           return 0;
                       }),
              0);
    ctx->options.debug = 1;
    const double x[] = {1, 2}, lambda[] = {3, 4, 5}, grad[] = {6, 7}, jac[] = {8, 9};
    // The constraint values are passed as NULL and skipped, which leaves four copies: x, the
    // multipliers, the gradient and the Jacobian.
    saveBestIterate(ctx, 0.5, 0.25, 10.0, x, lambda, nullptr, grad, jac);
    EXPECT_EQ(ctx->counters.blasCalls, 4);

    double xs[2] = {}, lambdas[3] = {}, cs[1] = {-1}, jacs[2] = {};
    double feas = 0, opt = 0, obj = 0;
    // Now the gradient is the array left out, and the four others bring the count to 8. The
    // constraint copy is counted although nothing was saved for it, so the contents of cs are not
    // checked.
    restoreBestIterate(ctx, &feas, &opt, &obj, xs, lambdas, cs, nullptr, jacs);
    EXPECT_EQ(ctx->counters.blasCalls, 8);
    EXPECT_EQ(std::vector<double>(xs, xs + 2), std::vector<double>(x, x + 2));
    EXPECT_EQ(std::vector<double>(lambdas, lambdas + 3), std::vector<double>(lambda, lambda + 3));
    EXPECT_EQ(std::vector<double>(jacs, jacs + 2), std::vector<double>(jac, jac + 2));
    EXPECT_EQ(feas, 0.5);
    EXPECT_EQ(opt, 0.25);
    EXPECT_EQ(obj, 10.0);

    freeBestIterate(ctx);
    // The sizes are put back before the context is freed, but only after freeBestIterate(), which
    // still sees the sizes used for the allocation.
    ctx->app_n = 0;
    ctx->app_m = 0;
    ctx->app_nnzJ = 0;
    EXPECT_EQ(TX_free(&ctx), 0);
}

}  // namespace
