// Factorisation of the AUG and KKT systems on a synthetic barrier state: exact
// inertia and full-system solutions for every solver code and the host's
// routine, the regularisation rounds, the switch of MA57 to threshold
// pivoting, failures that leave no factors, and the host routine's phases.
#include <algorithm>
#include <string>
#include <vector>

#include "solve_state.h"

namespace {

struct FormCase {
    const char* name;
    StateRecipe recipe;
    int32_t form;
};

TEST_F(SolveFixture, EveryCodeReportsTheInertiaAndSolvesTheFullSystem) {
    const FormCase forms[] = {
        {"slacks", withElimination(), kFormSlacks},
        {"bounds", withElimination(), kFormBounds},
        {"ineqs", withElimination(), kFormIneqs},
        {"cones slacks", richState(false), kFormSlacks},
        {"cones bounds", richState(false), kFormBounds},
        {"low-rank cones", richState(true), kFormSlacks},
        {"low-rank cones bounds", richState(true), kFormBounds},
    };
    const int32_t codes[] = {kSolverMa27, kSolverMa57, kSolverPardiso, kSolverMa97, kSolverMa86, kSolverHostRoutine};
    for (const FormCase& f : forms)
        for (int32_t code : codes)
            for (int32_t backend : {ldlt::kBackendDense, ldlt::kBackendSparse})
                for (bool isKkt : {false, true}) {
                    // Form 3 is never chosen with these; the host's routine has no engine.
                    if (f.form == kFormIneqs &&
                        (code == kSolverMa97 || code == kSolverMa86 || code == kSolverHostRoutine))
                        continue;
                    if (code == kSolverHostRoutine && backend != ldlt::kBackendDense) continue;
                    SCOPED_TRACE(testing::Message()
                                 << f.name << (isKkt ? " kkt" : " aug") << " code " << code << " backend " << backend);
                    ctx->linsolverRoutine = nullptr;
                    if (code == kSolverHostRoutine) useHost();
                    build(f.recipe);
                    ASSERT_EQ(prepare(isKkt, code, f.form, backend), 0);
                    ASSERT_EQ(factor(isKkt), 0) << messages;
                    LinearSystem& s = sys(isKkt);
                    const int64_t expected = negativeEigenvalues(denseOf(s));
                    // Every constraint row kept (and one extra row per low-rank cone) is negative.
                    EXPECT_GT(expected, 0);
                    if (isKkt) {
                        EXPECT_EQ(kkt().negEig, expected);
                    } else if (code != kSolverHostRoutine) {
                        EXPECT_EQ(ldlt::solverNegEig(s.words), expected);
                    }
                    if (code != kSolverHostRoutine) {
                        EXPECT_EQ(s.solver->info().analyses, 1);
                        EXPECT_EQ(s.solver->info().backend, backend);
                    }
                    for (int32_t maxRefine : {0, 3}) {
                        const std::vector<double> rhs = fullRhs(b().layout, maxRefine + 1);
                        const Solution sol = solve(isKkt, rhs, maxRefine);
                        ASSERT_EQ(sol.rc, 0) << messages;
                        EXPECT_LT(fullResidual(b(), isKkt, rhs, sol.primal, sol.w), 1e-10) << "maxRefine " << maxRefine;
                    }
                }
}

// ---- regularisation rounds ----

// The equality row of the bare state with zero coefficients and no
// regularisation (zero errors) makes the AUG and KKT matrices singular.
void makeSingular(BarrierState& b) {
    for (int64_t k = 0; k < b.layout.eqJacCount; ++k) b.jac.values[k] = 0.0;
    b.feasError = b.optError = 0.0;
}

TEST_F(SolveFixture, SingularAugGetsOneRoundPerCallUntilTheLimit) {
    for (int32_t code : {kSolverMa27, kSolverMa57, kSolverPardiso, kSolverMa97, kSolverMa86}) {
        SCOPED_TRACE(testing::Message() << "code " << code);
        build(bareState());
        makeSingular(b());
        ASSERT_EQ(prepare(false, code, kFormSlacks), 0);
        // A pivot tolerance of 0 is raised by the round.
        if (code == kSolverMa97) aug().words.ma97.u = 0.0;
        debugLog.attach(ctx);
        for (int32_t call = 1; call <= 4; ++call) {
            const int64_t before = aug().solver->info().factorisations;
            ASSERT_EQ(factor(false), 0);
            EXPECT_EQ(aug().regularizeRound, std::min(call, 3)) << "call " << call;
            EXPECT_EQ(aug().solver->info().factorisations - before, call <= 3 ? 2 : 1) << "call " << call;
            EXPECT_EQ(aug().regularizeNow, 0);
            EXPECT_TRUE(aug().solver->factorsValid());
            EXPECT_EQ(aug().factorsCurrent, 1);
        }
        const std::string log = debugLog.text();
        if (code == kSolverPardiso) {
            EXPECT_EQ(log.find("*** Singular AUG matrix"), std::string::npos);
        } else {
            EXPECT_NE(log.find("*** Singular AUG matrix: pivot = "), std::string::npos) << log;
            EXPECT_NE(log.find("regularize_aug = 3\n"), std::string::npos) << log;
        }
        // MA27 and MA57 report the singular matrix they were left with.
        if (code == kSolverMa27 || code == kSolverMa57) {
            EXPECT_NE(log.find(code == kSolverMa27 ? "*** AUG factorization warning status 3 (factoraug)\n"
                                                   : "*** AUG factorization warning status 4 (factoraug)\n"),
                      std::string::npos)
                << log;
        }
        if (code == kSolverMa97) {
            EXPECT_EQ(aug().words.ma97.u, 1e-15);
        }
        debugLog.detach(ctx);
        std::fclose(debugLog.file);
        debugLog.file = std::tmpfile();
    }
}

TEST_F(SolveFixture, KktRoundsFollowTheirCounters) {
    struct Case {
        const char* name;
        bool augRole;
        double feasError;  // 0: a round's reassembly stays singular
        int32_t rounds, second, augRounds;
        int64_t factorisations;
    };
    const Case cases[] = {
        // A round that regularises ends the singularity.
        {"kkt regularised", false, 0.5, 1, 0, 0, 2},
        // Without regularisation the rounds alternate between the two counters until both exceed 2.
        {"kkt unregularised", false, 0.0, 3, 3, 0, 7},
        // Standing in for the AUG system: one round, counted as the AUG's.
        {"aug role", true, 0.0, 0, 0, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        build(bareState());
        makeSingular(b());
        b().feasError = c.feasError;
        aug().regularizeRound = kkt().regularizeRound = kkt().secondRegularizeRound = 0;
        aug().solvedThroughKkt = c.augRole;
        kkt().kktHoldsAug = c.augRole;
        b().kktStandsInForAug = c.augRole;
        ASSERT_EQ(prepare(true, kSolverMa57, kFormSlacks), 0);
        ASSERT_EQ(factor(true), 0);
        EXPECT_EQ(kkt().regularizeRound, c.rounds);
        EXPECT_EQ(kkt().secondRegularizeRound, c.second);
        EXPECT_EQ(aug().regularizeRound, c.augRounds);
        EXPECT_EQ(kkt().solver->info().factorisations, c.factorisations);
        EXPECT_EQ(kkt().regularizeNow + aug().regularizeNow, 0);
        // Past the limits a singular matrix gets no further round.
        if (!c.augRole && c.feasError == 0.0) {
            ASSERT_EQ(factor(true), 0);
            EXPECT_EQ(kkt().solver->info().factorisations, c.factorisations + 1);
            EXPECT_EQ(kkt().regularizeRound, 3);
        }
    }
}

// MA57 without threshold pivoting (ICNTL(7) 2) stops on the sign change of an
// indefinite matrix; the call switches pivoting on and factorises in the same
// call. The KKT keeps its analysis (the pivoting controls are read at
// factorisation); the AUG's matched ordering reads the values, so its pattern
// is analysed again.
TEST_F(SolveFixture, Ma57SwitchesToThresholdPivoting) {
    struct Case {
        bool isKkt;
        int32_t backend;
        int64_t analyses;
    } cases[] = {
        {false, ldlt::kBackendAuto, 2},
        {true, ldlt::kBackendAuto, 1},
        {false, ldlt::kBackendSparse, 2},
        {true, ldlt::kBackendSparse, 1},
    };
    for (const Case& c : cases) {
        const bool isKkt = c.isKkt;
        SCOPED_TRACE(testing::Message() << (isKkt ? "kkt" : "aug") << " backend " << c.backend);
        build(withElimination());
        ASSERT_EQ(prepare(isKkt, kSolverMa57, kFormSlacks, c.backend), 0);
        sys(isKkt).words.ma57.icntl[6] = 2;
        debugLog.attach(ctx);
        ASSERT_EQ(factor(isKkt), 0);
        EXPECT_EQ(sys(isKkt).words.ma57.icntl[6], 1);
        EXPECT_GE(sys(isKkt).words.ma57.cntl[0], 1e-15);
        EXPECT_EQ(sys(isKkt).solver->info().analyses, c.analyses);
        EXPECT_TRUE(sys(isKkt).solver->factorsValid());
        EXPECT_NE(debugLog.text().find(isKkt ? "Enable pivoting for WA: # of sign changes="
                                             : "Enable pivoting for AA: # of sign changes="),
                  std::string::npos);
        const std::vector<double> rhs = fullRhs(b().layout, 2);
        const Solution sol = solve(isKkt, rhs, 0);
        ASSERT_EQ(sol.rc, 0);
        EXPECT_LT(fullResidual(b(), isKkt, rhs, sol.primal, sol.w), 1e-10);
        debugLog.detach(ctx);
    }
}

// ---- failures: no solve ever runs on missing factors ----

TEST_F(SolveFixture, FailedAnalysisOrFactorisationEndsTheCall) {
    struct Case {
        const char* name;
        bool isKkt;
        int32_t code;
        int32_t job;     // engine call that fails: 1 analyse, 2 factorise
        int32_t status;  // engine status it reports
        int32_t count;   // consecutive failing calls (the PARDISO analysis retries once)
        int expectedRc;
        const char* debugLine;  // "" for none
        const char* message;
    };
    const Case cases[] = {
        {"ma27 analysis", false, kSolverMa27, 1, -1, 1, TX_RC_LINSOLVER_FAILURE,
         "*** AUG analyze failed with status -1 (factoraug)\n", ""},
        {"ma97 analysis", false, kSolverMa97, 1, -1, 1, TX_RC_LINSOLVER_FAILURE,
         "*** AUG analyze failed with status -1 (factoraug)\n", ""},
        {"ma57 kkt analysis", true, kSolverMa57, 1, -1, 1, TX_RC_LINSOLVER_FAILURE,
         "*** KKT analyze failed with status -1 (barrierKKTfactor))\n", ""},
        {"pardiso analysis", false, kSolverPardiso, 1, -1, 2, TX_RC_LINSOLVER_FAILURE, "",
         "ERROR: Fatal failure from MKL PARDISO routine.\n"},
        {"ma57 factorisation", false, kSolverMa57, 2, -1, 1, TX_RC_LINSOLVER_FAILURE,
         "*** AUG factorization failed with status -1 (factoraug)\n", ""},
        // MA86 takes a failure for a singular matrix: the round it allows fails again.
        {"ma86 kkt factorisation", true, kSolverMa86, 2, -1, 10, TX_RC_LINSOLVER_FAILURE,
         "*** KKT factorization failed with status -2 (barrierKKTfactor)\n", ""},
        {"pardiso kkt factorisation", true, kSolverPardiso, 2, -1, 1, TX_RC_LINSOLVER_FAILURE,
         "Error detected during PARDISO factorization (WA): -11\n", "ERROR: Fatal failure from MKL PARDISO routine.\n"},
        {"ma27 out of memory", false, kSolverMa27, 2, -13, 1, TX_RC_NO_MEMORY, "", "ERROR: Not enough memory."},
        {"pardiso out of memory", false, kSolverPardiso, 2, -13, 1, TX_RC_NO_MEMORY, "",
         "ERROR: MKL PARDISO linear solver ran out of memory.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        messages.clear();
        DebugLog log;
        build(withElimination());
        ASSERT_EQ(prepare(c.isKkt, c.code, kFormSlacks, ldlt::kBackendSparse), 0);
        log.attach(ctx);
        ldlt::ldltInjectEngineStatus(c.job, c.status, c.count);
        EXPECT_EQ(factor(c.isKkt), c.expectedRc);
        ldlt::ldltInjectEngineStatus(0, 0, 0);
        EXPECT_FALSE(sys(c.isKkt).solver->factorsValid());
        if (*c.debugLine) {
            EXPECT_NE(log.text().find(c.debugLine), std::string::npos) << log.text();
        }
        EXPECT_NE(messages.find(c.message), std::string::npos) << messages;
        log.detach(ctx);
        // Solving without factors ends the call as well.
        EXPECT_EQ(solve(c.isKkt, fullRhs(b().layout, 1), 0).rc, TX_RC_LINSOLVER_FAILURE);
    }
}

// ---- the host's routine ----

TEST_F(SolveFixture, HostRoutineSeesThePhasesWithZeroBasedArrays) {
    useHost();
    build(withElimination());
    const BarrierLayout& L = b().layout;
    ASSERT_EQ(prepare(false, kSolverHostRoutine, kFormBounds), 0);
    ASSERT_EQ(factor(false), 0);
    ASSERT_EQ(solve(false, fullRhs(L, 1), 0).rc, 0);
    ASSERT_EQ(factor(false), 0);  // the pattern is analysed once
    const int32_t augDim = aug().dim;
    ASSERT_EQ(prepare(true, kSolverHostRoutine, kFormSlacks), 0);
    ASSERT_EQ(factor(true), 0);
    ASSERT_EQ(solve(true, fullRhs(L, 2), 0).rc, 0);
    EXPECT_EQ(kkt().negEig, negativeEigenvalues(host.matrix));

    const std::vector<int> phases = {0, 1, 2, 3, 2, 0, 1, 2, 3};
    EXPECT_EQ(host.phases(), phases);
    for (size_t k = 0; k < host.calls.size(); ++k) {
        const HostCall& call = host.calls[k];
        SCOPED_TRACE(testing::Message() << "call " << k);
        const bool isKkt = k >= 5;
        EXPECT_EQ(call.linsysID, isKkt ? 1 : 0);
        EXPECT_EQ(call.n, isKkt ? kkt().dim : augDim);
        EXPECT_EQ(call.nnz, call.phase == 0 ? 0 : L.nSys);
        EXPECT_TRUE(call.zeroBased);
    }
    // The arrays are 1-based again for the library.
    EXPECT_EQ(kkt().rowStart[0], 1);
    EXPECT_EQ(kkt().rowStart[kkt().dim], kkt().nnz + 1);
}

TEST_F(SolveFixture, HostRoutineFailuresAndFallbacks) {
    struct Case {
        const char* name;
        bool isKkt;
        int failPhase, failResult;
        int reportNegeig;
        int expectedRc;
        int32_t codeAfter;
        std::vector<const char*> texts;
    };
    const Case cases[] = {
        {"aug declined",
         false,
         1,
         TX_RC_LINSOLVER_FAILURE,
         1,
         0,
         kSolverMa27,
         {"WARNING: User routine for linsolver_callback returned -522.\n",
          "         Using Tarvex internal linear solver for this system.\n"}},
        {"kkt declined",
         true,
         1,
         TX_RC_LINSOLVER_FAILURE,
         1,
         0,
         kSolverMa57,
         {"Using Tarvex internal linear solver for this system.\n"}},
        {"analysis fails",
         false,
         1,
         -3,
         1,
         TX_RC_LINSOLVER_FAILURE,
         kSolverHostRoutine,
         {"ERROR: User routine for linsolver_callback returned -3.\n",
          "ERROR: Fatal failure from linear solver callback routine (linsysID=0)."}},
        {"factorisation fails",
         true,
         2,
         -7,
         1,
         TX_RC_LINSOLVER_FAILURE,
         kSolverHostRoutine,
         {"ERROR: Fatal failure from linear solver callback routine (linsysID=1)."}},
        {"no inertia",
         true,
         -1,
         0,
         0,
         TX_RC_LINSOLVER_FAILURE,
         kSolverHostRoutine,
         {"non-negative 'negeig' value for factorization phase\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        messages.clear();
        host = HostRoutine{};
        host.failPhase = c.failPhase;
        host.failResult = c.failResult;
        host.reportNegeig = c.reportNegeig;
        useHost();
        build(withElimination());
        ASSERT_EQ(prepare(c.isKkt, kSolverHostRoutine, kFormSlacks), 0);
        EXPECT_EQ(factor(c.isKkt), c.expectedRc);
        EXPECT_EQ(sys(c.isKkt).code, c.codeAfter);
        for (const char* text : c.texts) EXPECT_NE(messages.find(text), std::string::npos) << messages;
        if (c.expectedRc != 0) continue;
        // The internal solver serves until the next analysis, which asks the host again.
        const std::vector<double> rhs = fullRhs(b().layout, 3);
        const Solution sol = solve(c.isKkt, rhs, 0);
        ASSERT_EQ(sol.rc, 0);
        EXPECT_LT(fullResidual(b(), c.isKkt, rhs, sol.primal, sol.w), 1e-10);
        EXPECT_EQ(host.solveCalls(), 0);
        host.failPhase = -1;
        sys(c.isKkt).analysisNeeded = 1;
        ASSERT_EQ(factor(c.isKkt), 0);
        EXPECT_EQ(sys(c.isKkt).code, kSolverHostRoutine);
        const std::vector<int> phases = {0, 1, 0, 1, 2};
        EXPECT_EQ(host.phases(), phases);
    }
    // A solve the routine fails ends the call.
    host = HostRoutine{};
    host.failPhase = TX_LINSOLVER_PHASE_SOLVE;
    build(withElimination());
    ASSERT_EQ(prepare(false, kSolverHostRoutine, kFormSlacks), 0);
    ASSERT_EQ(factor(false), 0);
    EXPECT_EQ(solve(false, fullRhs(b().layout, 1), 0).rc, TX_RC_LINSOLVER_FAILURE);
}

// ---- details of the calls ----

TEST_F(SolveFixture, FactorisationDetails) {
    // A KKT PARDISO factorisation takes its perturbation exponent from the pivot floor.
    build(withElimination());
    b().feasError = 3e-7;
    b().optError = 0.0;
    ASSERT_EQ(prepare(true, kSolverPardiso, kFormSlacks), 0);
    ASSERT_EQ(factor(true), 0);
    EXPECT_DOUBLE_EQ(kkt().pivotFloor, 3e-9);
    EXPECT_EQ(kkt().words.pardiso.iparm[9], 9);
    EXPECT_EQ(kkt().negPivotBound, kkt().dim + 1);

    // MA57's zero-pivot threshold follows the errors.
    ASSERT_EQ(prepare(false, kSolverMa57, kFormSlacks), 0);
    b().feasError = 1e-6;
    ASSERT_EQ(factor(false), 0);
    EXPECT_DOUBLE_EQ(aug().words.ma57.cntl[1], 1e-14);

    // A form-2 AUG system asked to leave its form is rebuilt in form 1 first,
    // also when the projected CG step found its projections unreliable.
    for (int reason = 0; reason < 2; ++reason) {
        ASSERT_EQ(prepare(false, kSolverMa57, kFormBounds), 0);
        if (reason == 0)
            aug().formUpdateRequested = 1;
        else
            b().projectionsUnreliable = 1;
        debugLog.attach(ctx);
        ASSERT_EQ(factor(false), 0);
        EXPECT_EQ(aug().form, kFormSlacks);
        EXPECT_EQ(aug().formUpdateRequested, 0);
        EXPECT_EQ(aug().dim, b().layout.nSys + b().layout.mSys);
        EXPECT_NE(debugLog.text().find("***Updated AUG linear system...\n"), std::string::npos);
        debugLog.detach(ctx);
        b().projectionsUnreliable = 0;
    }

    // PARDISO in inexact mode leaves the factorisation to the solves, which
    // factorise the values they are given.
    ctx->options.linsolver_inexact = 1;
    ASSERT_EQ(prepare(true, kSolverPardiso, kFormSlacks), 0);
    ASSERT_EQ(factor(true), 0);
    EXPECT_EQ(kkt().solver->info().factorisations, 0);
    const std::vector<double> rhs = fullRhs(b().layout, 5);
    const Solution sol = solve(true, rhs, 3);
    ASSERT_EQ(sol.rc, 0);
    EXPECT_EQ(kkt().solver->info().factorisations, 1);
    EXPECT_EQ(kkt().words.pardiso.phase, 23);
    EXPECT_LT(fullResidual(b(), true, rhs, sol.primal, sol.w), 1e-10);
    // New values: the old factors stay while conjugate gradients squared,
    // preconditioned by them, reach linsolver_inexacttol (iparm[3] 32: 1e-3);
    // a tolerance they cannot reach (iparm[3] 202: 1e-20) refactorises and
    // solves exactly.
    struct Step {
        int64_t digits;
        int64_t factorisations;
        double residual;
        bool reused;
    };
    for (const Step& step : {Step{32, 1, 1e-2, true}, Step{202, 2, 1e-10, false}}) {
        b().pertH *= 1.0137;
        kkt().words.pardiso.iparm[3] = step.digits;
        ASSERT_EQ(factor(true), 0);
        const Solution again = solve(true, rhs, 3);
        ASSERT_EQ(again.rc, 0);
        EXPECT_EQ(kkt().solver->info().factorisations, step.factorisations) << step.digits;
        EXPECT_EQ(kkt().words.pardiso.iparm[19] >= 0, step.reused) << step.digits;
        EXPECT_LT(fullResidual(b(), true, rhs, again.primal, again.w), step.residual) << step.digits;
    }
    ctx->options.linsolver_inexact = 0;

    // Without constraint rows, or with the dense QR, there is nothing to factorise.
    ASSERT_EQ(prepare(false, kSolverMa57, kFormSlacks), 0);
    aug().code = kSolverDenseQr;
    ASSERT_EQ(factor(false), 0);
    EXPECT_EQ(aug().solver->info().factorisations, 0);
}

}  // namespace
