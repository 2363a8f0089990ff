// Solves of the AUG and KKT systems: the refinement rules and the requests a
// poor refinement leaves, the AUG solved through the KKT factors, the two
// systems factorised in turn, the dense-QR null-space path and the L-BFGS
// correction hooks.
#include <algorithm>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "linalg/dense_factor.h"
#include "linalg/qr.h"
#include "solve_state.h"

namespace {

// ---- refinement rules, with the host's routine choosing how exact each solve is ----

TEST_F(SolveFixture, RefinementRules) {
    struct Case {
        const char* name;
        bool isKkt;
        StateRecipe recipe;
        int32_t form;
        int32_t maxRefine;
        int32_t maxitref;  // linsolver_maxitref (KKT budget)
        std::vector<double> perturb;
        int solves;
        bool formRequest;
        int32_t kktRounds;   // raised by each poor KKT residual
        bool firstReturned;  // the output is the first (perturbed) solution
    };
    const Case cases[] = {
        // No refinement budget: one solve, no residual, no request.
        {"aug no budget", false, withElimination(), kFormBounds, 0, 2, {0.1}, 1, false, 0, true},
        {"kkt no budget", true, withElimination(), kFormBounds, 0, 0, {0.1}, 1, false, 0, true},
        // A poor first solution refined to acceptance still asks for form 1.
        {"aug refined in form 2", false, withElimination(), kFormBounds, 5, 2, {1e-2}, 2, true, 0, false},
        {"kkt refined in form 2", true, withElimination(), kFormBounds, 1, 0, {1e-2}, 2, true, 1, false},
        // A good first solution is accepted at once.
        {"aug exact", false, withElimination(), kFormBounds, 5, 2, {}, 1, false, 0, false},
        // The KKT solve stops at the first step that does not improve and keeps the first solution.
        {"kkt worse second", true, bareState(), kFormSlacks, 5, 2, {1e-3, 1e-1}, 2, false, 2, true},
        // The AUG solve keeps refining while steps remain, and ends with the best.
        {"aug worse steps", false, bareState(), kFormSlacks, 2, 2, {1e-3, 1e-1, 1e-1}, 3, false, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host = HostRoutine{};
        host.perturb = c.perturb;
        useHost();
        build(c.recipe);
        ctx->options.linsolver_maxitref = c.maxitref;
        ASSERT_EQ(prepare(c.isKkt, kSolverHostRoutine, c.form), 0);
        ASSERT_EQ(factor(c.isKkt), 0);
        const int32_t roundsBefore = kkt().regularizeRound;
        const std::vector<double> rhs = fullRhs(b().layout, 1);
        const Solution sol = solve(c.isKkt, rhs, c.maxRefine);
        ASSERT_EQ(sol.rc, 0);
        EXPECT_EQ(host.solveCalls(), c.solves);
        EXPECT_EQ(sys(c.isKkt).formUpdateRequested, c.formRequest ? 1 : 0);
        EXPECT_EQ(kkt().regularizeRound - roundsBefore, c.kktRounds);
        const double residual = fullResidual(b(), c.isKkt, rhs, sol.primal, sol.w);
        if (c.firstReturned) {
            // Without slacks the reduced and full layouts agree: the output is the routine's first answer.
            if (c.recipe.bare) {
                const std::vector<double>& first = host.solutions.front();
                for (size_t i = 0; i < sol.primal.size(); ++i) EXPECT_DOUBLE_EQ(sol.primal[i], first[i]);
                for (size_t i = 0; i < sol.w.size(); ++i) EXPECT_DOUBLE_EQ(sol.w[i], first[sol.primal.size() + i]);
            }
            EXPECT_GT(residual, 1e-6);
        } else {
            EXPECT_LT(residual, 1e-10);
        }
    }
    // The form request is served by the next factorisation.
    ASSERT_EQ(prepare(false, kSolverHostRoutine, kFormBounds), 0);
    aug().formUpdateRequested = 1;
    ASSERT_EQ(factor(false), 0);
    EXPECT_EQ(aug().form, kFormSlacks);
}

// A factorisation of one third of the stored matrix: refinement against the
// stored matrix makes the second residual worse than the first, so the solve
// asks for form 1, or switches the solver's scaling on under dynamic scaling.
TEST_F(SolveFixture, PoorKktRefinementRequests) {
    struct Case {
        int32_t code;
        int32_t form;
        int32_t scalingOption;
        bool formRequest, scalingSwitched, analysisNeeded;
    };
    const Case cases[] = {
        {kSolverMa57, kFormBounds, 2, true, false, false},   {kSolverMa57, kFormSlacks, 2, false, true, true},
        {kSolverPardiso, kFormSlacks, 2, false, true, true}, {kSolverMa97, kFormSlacks, 2, false, true, false},
        {kSolverMa86, kFormSlacks, 2, false, true, false},   {kSolverMa57, kFormSlacks, 0, false, false, false},
        {kSolverMa27, kFormSlacks, 2, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << c.code << " form " << c.form << " scaling " << c.scalingOption);
        build(withElimination());
        ctx->options.linsolver_scaling = c.scalingOption;
        ASSERT_EQ(prepare(true, c.code, c.form), 0);
        kkt().regularizeRound = 3;  // a regularised matrix
        ASSERT_EQ(factor(true), 0);
        ASSERT_GT(kkt().eqRegularization, 0.0);
        kkt().scalingActive = 1;
        for (int64_t k = 0; k < kkt().nnz; ++k) kkt().values[k] *= 3.0;
        const Solution sol = solve(true, fullRhs(b().layout, 1), 0);
        ASSERT_EQ(sol.rc, 0);
        EXPECT_EQ(kkt().formUpdateRequested, c.formRequest ? 1 : 0);
        EXPECT_EQ(ldlt::solverScalingOn(kkt().words), c.scalingSwitched);
        EXPECT_EQ(kkt().scalingActive, c.scalingSwitched ? 0 : 1);
        EXPECT_EQ(kkt().analysisNeeded, c.analysisNeeded ? 1 : 0);
        if (c.code == kSolverMa57 && c.scalingSwitched) {
            EXPECT_EQ(kkt().words.ma57.icntl[6], 1);
        }
    }
}

// The AUG system solved with the factors of the KKT storage holding it gives
// what its own storage gives; barrierKKTsolve's negated block is turned back.
TEST_F(SolveFixture, AugThroughKktStorage) {
    for (const StateRecipe& recipe : {withElimination(), richState(false)}) {
        build(recipe);
        ASSERT_EQ(prepare(false, kSolverMa57, kFormSlacks), 0);
        ASSERT_EQ(factor(false), 0);
        const std::vector<double> rhs = fullRhs(b().layout, 4);
        const Solution own = solve(false, rhs, 5);
        ASSERT_EQ(own.rc, 0);

        aug().solvedThroughKkt = 1;
        kkt().kktHoldsAug = 1;
        b().kktStandsInForAug = 1;
        ASSERT_EQ(prepare(true, kSolverMa57, kFormSlacks), 0);
        ASSERT_EQ(factor(true), 0);
        const Solution through = solve(false, rhs, 5);
        ASSERT_EQ(through.rc, 0);
        for (size_t i = 0; i < own.primal.size(); ++i) EXPECT_NEAR(through.primal[i], own.primal[i], 1e-12);
        for (size_t i = 0; i < own.w.size(); ++i) EXPECT_NEAR(through.w[i], own.w[i], 1e-12);
        EXPECT_LT(fullResidual(b(), false, rhs, through.primal, through.w), 1e-10);
        aug().solvedThroughKkt = kkt().kktHoldsAug = b().kktStandsInForAug = 0;
    }
}

// Factorising one system parks the other; a solve with a parked system
// factorises its stored values again on the kept analysis and parks the other
// one, and answers exactly as before. Dense and sparse engines alike.
TEST_F(SolveFixture, SystemsFactorisedInTurnAnswerAsBefore) {
    for (const int32_t backend : {ldlt::kBackendAuto, ldlt::kBackendSparse}) {
        SCOPED_TRACE(testing::Message() << "backend " << backend);
        build(richState(false));
        ASSERT_EQ(prepare(false, kSolverMa57, kFormSlacks, backend), 0);
        ASSERT_EQ(prepare(true, kSolverMa57, kFormSlacks, backend), 0);
        const std::vector<double> rhs = fullRhs(b().layout, 3);
        auto live = [&](bool isKkt) { return sys(isKkt).solver->factorsValid(); };

        ASSERT_EQ(factor(true), 0);
        const Solution kktFirst = solve(true, rhs, 2);
        ASSERT_EQ(kktFirst.rc, 0);
        ASSERT_EQ(factor(false), 0);
        EXPECT_EQ(kkt().parked, 1);
        EXPECT_FALSE(live(true));
        EXPECT_TRUE(kkt().solver->analysed());
        const Solution augFirst = solve(false, rhs, 2);
        ASSERT_EQ(augFirst.rc, 0);
        const int64_t analyses = kkt().solver->info().analyses + aug().solver->info().analyses;

        for (int round = 0; round < 2; ++round) {
            const Solution k = solve(true, rhs, 2);
            ASSERT_EQ(k.rc, 0);
            EXPECT_EQ(k.primal, kktFirst.primal);
            EXPECT_EQ(k.w, kktFirst.w);
            EXPECT_TRUE(live(true));
            EXPECT_FALSE(live(false));
            EXPECT_EQ(aug().parked, 1);
            const Solution a = solve(false, rhs, 2);
            ASSERT_EQ(a.rc, 0);
            EXPECT_EQ(a.primal, augFirst.primal);
            EXPECT_EQ(a.w, augFirst.w);
            EXPECT_TRUE(live(false));
            EXPECT_FALSE(live(true));
        }
        EXPECT_EQ(kkt().solver->info().analyses + aug().solver->info().analyses, analyses);

        // A fresh factorisation is not a parked one: it clears the mark.
        ASSERT_EQ(factor(true), 0);
        EXPECT_EQ(kkt().parked, 0);
        EXPECT_EQ(aug().parked, 1);
        releaseAugFactors(ctx);
        EXPECT_EQ(aug().parked, 0);

        // A release takes the values with the factors: the next
        // factorisation assembles them again and answers as before.
        auto answersAsBeforeAfterRelease = [&](bool isKkt, const Solution& first) {
            EXPECT_EQ(sys(isKkt).values, nullptr);
            ASSERT_EQ(factor(isKkt), 0);
            const Solution again = solve(isKkt, rhs, 2);
            ASSERT_EQ(again.rc, 0);
            EXPECT_EQ(again.primal, first.primal);
            EXPECT_EQ(again.w, first.w);
        };
        answersAsBeforeAfterRelease(false, augFirst);
        releaseKktFactors(ctx);
        answersAsBeforeAfterRelease(true, kktFirst);
    }
}

// A release takes the AUG pattern with the factors; the next factorisation
// builds the same arrays again and answers bit for bit as before, in each
// code's storage (triplets, 64-bit sorted rows, 32-bit rows) and form.
TEST_F(SolveFixture, ReleasedAugPatternComesBackTheSame) {
    struct Case {
        int32_t code, form;
        StateRecipe recipe;
    };
    const Case cases[] = {
        {kSolverMa57, kFormSlacks, richState(false)},
        {kSolverPardiso, kFormSlacks, richState(false)},
        {kSolverMa97, kFormSlacks, richState(false)},
        {kSolverMa27, kFormBounds, withElimination()},
        {kSolverPardiso, kFormBounds, withElimination()},
        {kSolverMa86, kFormBounds, withElimination()},
    };
    for (const Case& c : cases) {
        for (const int32_t backend : {ldlt::kBackendAuto, ldlt::kBackendSparse}) {
            SCOPED_TRACE(testing::Message() << "code " << c.code << " form " << c.form << " backend " << backend);
            build(c.recipe);
            ASSERT_EQ(prepare(false, c.code, c.form, backend), 0);
            ASSERT_EQ(factor(false), 0);
            const std::vector<double> rhs = fullRhs(b().layout, 2);
            const Solution first = solve(false, rhs, 2);
            ASSERT_EQ(first.rc, 0);
            const AugSystem& a = aug();
            const auto copy = [](const auto* p, int64_t n) {
                using T = std::remove_const_t<std::remove_pointer_t<decltype(p)>>;
                return p ? std::vector<T>(p, p + n) : std::vector<T>();
            };
            const auto rowStart = copy(a.rowStart, a.dim + 1);
            const auto rowStart32 = copy(a.rowStart32, a.dim + 1);
            const auto colIndex = copy(a.colIndex, a.nnz);
            const auto colIndex64 = copy(a.colIndex64, a.nnz);
            const auto sortPerm = copy(a.sortPerm, a.nnz);

            releaseAugFactors(ctx);
            EXPECT_EQ(a.patternReleased, 1);
            EXPECT_EQ(a.values, nullptr);
            EXPECT_EQ(a.rowStart, nullptr);
            EXPECT_EQ(a.colIndex, nullptr);
            EXPECT_EQ(a.colIndex64, nullptr);
            EXPECT_EQ(a.rowStart32, nullptr);

            ASSERT_EQ(factor(false), 0);
            EXPECT_EQ(a.patternReleased, 0);
            EXPECT_EQ(copy(a.rowStart, a.dim + 1), rowStart);
            EXPECT_EQ(copy(a.rowStart32, a.dim + 1), rowStart32);
            EXPECT_EQ(copy(a.colIndex, a.nnz), colIndex);
            EXPECT_EQ(copy(a.colIndex64, a.nnz), colIndex64);
            EXPECT_EQ(copy(a.sortPerm, a.nnz), sortPerm);
            const Solution again = solve(false, rhs, 2);
            ASSERT_EQ(again.rc, 0);
            EXPECT_EQ(again.primal, first.primal);
            EXPECT_EQ(again.w, first.w);
        }
    }
}

// Runs one solve per call of `solveOnce(thread)`, `solves` times in each of
// `threads` threads at once; returns the calls that threw, per thread.
template <class Solve>
std::vector<int> solveInThreads(int threads, int solves, Solve&& solveOnce) {
    std::vector<int> failures(static_cast<size_t>(threads), 0);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            for (int k = 0; k < solves; ++k) {
                try {
                    solveOnce(t);
                } catch (...) {
                    ++failures[static_cast<size_t>(t)];
                }
            }
        });
    for (std::thread& th : pool) th.join();
    return failures;
}

// The correction's own solves (noCorrection 1) run from several threads on one
// factorisation: each gets the serial answer, and the requests and rounds
// that poor refinement raises are all counted. Each solve's eliminated rows
// stay its own through reduction and recovery in both reduced forms.
TEST_F(SolveFixture, ConcurrentKktSolvesOnOneFactorisation) {
    struct Case {
        int32_t form;
        bool debug;  // solves counted
    };
    for (const Case c : {Case{kFormBounds, false}, Case{kFormIneqs, true}}) {
        SCOPED_TRACE(testing::Message() << "form " << c.form);
        build(withElimination());
        if (c.debug) debugLog.attach(ctx);
        ASSERT_EQ(prepare(true, kSolverMa57, c.form), 0);
        ASSERT_EQ(factor(true), 0);
        // Stored values three times the factorised ones: every solve refines twice and keeps its first answer.
        for (int64_t k = 0; k < kkt().nnz; ++k) kkt().values[k] *= 3.0;
        const BarrierLayout& L = b().layout;
        const size_t total = static_cast<size_t>(L.primalLength + L.mSys);
        constexpr int kThreads = 4, kSolves = 5;
        std::vector<Solution> serial;
        for (int t = 0; t < kThreads; ++t) serial.push_back(solve(true, fullRhs(L, t), 0));
        kkt().regularizeRound = 0;
        kkt().formUpdateRequested = 0;
        const int64_t solvesBefore = kkt().solveCount;

        std::vector<std::vector<double>> primal(kThreads, std::vector<double>(static_cast<size_t>(L.primalLength))),
            cons(kThreads, std::vector<double>(static_cast<size_t>(L.mSys)));
        std::vector<std::vector<double>> work(kThreads * 4, std::vector<double>(total));
        const std::vector<int> failures = solveInThreads(kThreads, kSolves, [&](int t) {
            std::vector<double>* w = &work[static_cast<size_t>(4 * t)];
            w[0] = fullRhs(L, t);
            barrierKKTsolve(ctx, primal[t].data(), cons[t].data(), w[0].data(), w[1].data(), w[2].data(),
                            w[3].data(), 0, 1);
        });
        for (int t = 0; t < kThreads; ++t) {
            EXPECT_EQ(failures[t], 0);
            EXPECT_EQ(primal[t], serial[t].primal);
            for (size_t i = 0; i < cons[t].size(); ++i) EXPECT_EQ(-cons[t][i], serial[t].w[i]);
        }
        EXPECT_EQ(kkt().regularizeRound, 2 * kThreads * kSolves);
        EXPECT_EQ(kkt().formUpdateRequested, 1);
        EXPECT_EQ(kkt().solveCount - solvesBefore, c.debug ? kThreads * kSolves : 0);
        debugLog.detach(ctx);
    }
}

// AUG solves share the reductions: from several threads on one factorisation
// each gets the serial answer, and poor refinement still asks for form 1.
TEST_F(SolveFixture, ConcurrentAugSolvesOnOneFactorisation) {
    build(withElimination());
    ASSERT_EQ(prepare(false, kSolverMa57, kFormBounds), 0);
    ASSERT_EQ(factor(false), 0);
    for (int64_t k = 0; k < aug().nnz; ++k) aug().values[k] *= 3.0;
    const BarrierLayout& L = b().layout;
    const size_t total = static_cast<size_t>(L.primalLength + L.mSys);
    constexpr int kThreads = 4, kSolves = 5;
    std::vector<Solution> serial;
    for (int t = 0; t < kThreads; ++t) serial.push_back(solve(false, fullRhs(L, t), 2));
    aug().formUpdateRequested = 0;

    std::vector<Solution> got(kThreads);
    std::vector<std::vector<double>> work(kThreads * 4, std::vector<double>(total));
    const std::vector<int> failures = solveInThreads(kThreads, kSolves, [&](int t) {
        const std::vector<double> rhs = fullRhs(L, t);
        std::vector<double>* w = &work[static_cast<size_t>(4 * t)];
        got[t].primal.assign(static_cast<size_t>(L.primalLength), 0.0);
        got[t].w.assign(static_cast<size_t>(L.mSys), 0.0);
        solveaug(ctx, got[t].primal.data(), got[t].w.data(), rhs.data(), rhs.data() + L.primalLength, w[0].data(),
                 w[1].data(), w[2].data(), w[3].data(), 2);
    });
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(failures[t], 0);
        EXPECT_EQ(got[t].primal, serial[t].primal);
        EXPECT_EQ(got[t].w, serial[t].w);
    }
    EXPECT_EQ(aug().formUpdateRequested, 1);
}

// ---- the dense QR solver ----

struct DenseQrFixture : SolveFixture {
    // QR of J' and the Cholesky factor of Q2' W Q2 into the KKT record, as the
    // direct step keeps them.
    void factorDense() {
        const BarrierLayout& L = b().layout;
        const int32_t n = L.primalLength, m = L.mSys;
        KKTSystem& k = kkt();
        k.code = kSolverDenseQr;
        ASSERT_EQ(runArmed(ctx, false,
                           [&] {
                               denseQRStoreAllocate(ctx, &k.denseQr, n, std::max(m, 1));
                               std::fill(k.denseQr.a, k.denseQr.a + static_cast<size_t>(n) * std::max(m, 1), 0.0);
                               for (int64_t e = 0; e < L.jacNnz; ++e)
                                   k.denseQr.a[b().jac.colIndex[e] + static_cast<int64_t>(b().jac.rowIndex[e]) * n] +=
                                       b().jac.values[e];
                               if (m > 0) {
                                   EXPECT_EQ(denseQRStoreFactor(ctx, &k.denseQr, n, m, 1e-10), 0);
                               }
                               const int32_t r = m > 0 ? k.denseQr.rank : 0;
                               const int32_t d = n - r;
                               std::vector<double> wz(static_cast<size_t>(n)), z(static_cast<size_t>(n));
                               resizeDoubleArray(ctx, &k.reducedHessFactor, static_cast<size_t>(d) * d);
                               k.reducedHessLd = d;
                               for (int32_t c = 0; c < d; ++c) {
                                   for (int32_t i = 0; i < n; ++i)
                                       z[i] = m > 0 ? k.denseQr.q[i + static_cast<int64_t>(r + c) * n]
                                                    : (i == c ? 1.0 : 0.0);
                                   denseQrHessianProduct(ctx, z.data(), wz.data());
                                   for (int32_t row = 0; row < d; ++row) {
                                       double s = 0;
                                       for (int32_t i = 0; i < n; ++i)
                                           s += (m > 0 ? k.denseQr.q[i + static_cast<int64_t>(r + row) * n]
                                                       : (i == row ? 1.0 : 0.0)) *
                                                wz[i];
                                       k.reducedHessFactor[row + static_cast<int64_t>(c) * d] = s;
                                   }
                               }
                               int32_t info = 0;
                               denseCholeskyFactor(ctx, 1, &d, k.reducedHessFactor, &d, &info);
                               EXPECT_EQ(info, 0);
                               return 0;
                           }),
                  0);
    }
    // The Hessian of the state with the diagonal entry x2 lacked: W is positive definite.
    void completeHessian() {
        BarrierState& s = b();
        std::vector<int32_t> rows(s.hessRows, s.hessRows + s.hessNnz), cols(s.hessCols, s.hessCols + s.hessNnz);
        std::vector<double> values(s.hessValues, s.hessValues + s.hessNnz);
        rows.push_back(2);
        cols.push_back(2);
        values.push_back(1.0);
        s.hessNnz = static_cast<int64_t>(values.size());
        trackedCopy(ctx, &s.hessRows, rows);
        trackedCopy(ctx, &s.hessCols, cols);
        trackedCopy(ctx, &s.hessValues, values);
    }
};

TEST_F(DenseQrFixture, NullSpaceSolveSatisfiesTheKktSystem) {
    build(StateRecipe{});
    completeHessian();
    factorDense();
    ASSERT_GT(kkt().denseQr.rank, 0);
    const std::vector<double> rhs = fullRhs(b().layout, 2);
    const Solution sol = solve(true, rhs, 0);
    ASSERT_EQ(sol.rc, 0);
    EXPECT_LT(fullResidual(b(), true, rhs, sol.primal, sol.w, true), 1e-10);
}

TEST_F(DenseQrFixture, WithoutRowsTheSolveIsTheHessianSolve) {
    ASSERT_EQ(runArmed(ctx, false,
                       [&] {
                           BarrierState* s = ensureBarrierState(ctx);
                           s->layout.n = 3;
                           EXPECT_EQ(computeBarrierSizes(&s->layout), 0);
                           s->hessNnz = 4;
                           trackedCopy(ctx, &s->hessRows, std::vector<int32_t>{0, 1, 2, 0});
                           trackedCopy(ctx, &s->hessCols, std::vector<int32_t>{0, 1, 2, 2});
                           trackedCopy(ctx, &s->hessValues, std::vector<double>{2.0, 3.0, 4.0, 0.5});
                           return 0;
                       }),
              0);
    ctx->effectiveHessopt = 1;
    ctx->effectiveAlgorithm = 1;
    factorDense();
    const std::vector<double> rhs = {1.0, -2.0, 0.5};
    const Solution sol = solve(true, rhs, 0);
    ASSERT_EQ(sol.rc, 0);
    EXPECT_NEAR(2.0 * sol.primal[0] + 0.5 * sol.primal[2], rhs[0], 1e-12);
    EXPECT_NEAR(3.0 * sol.primal[1], rhs[1], 1e-12);
    EXPECT_NEAR(0.5 * sol.primal[0] + 4.0 * sol.primal[2], rhs[2], 1e-12);
    // Nothing to factorise: the system has no rows and no sparse matrix.
    EXPECT_EQ(runArmed(ctx, false,
                       [&] {
                           factoraug(ctx);
                           return 0;
                       }),
              0);
}

// ---- the L-BFGS correction ----

int gUpdates = 0;
void countUpdate(TX_context*) { ++gUpdates; }
void addOne(TX_context* ctx, double* rhs) {
    const BarrierLayout& L = ctx->barrier->layout;
    for (int32_t i = 0; i < L.primalLength + L.mSys; ++i) rhs[i] += 1.0;
}

// An unconstrained problem with the L-BFGS Hessian is solved without a
// factorisation: the right-hand side over theta, then the correction.
TEST_F(SolveFixture, UnconstrainedLbfgsUsesTheCorrectionOnly) {
    unconstrainedLbfgs(3);
    b().lbfgsTheta = 4.0;
    // Without the quasi-Newton code's hooks the call cannot be completed.
    EXPECT_EQ(runArmed(ctx, false,
                       [&] {
                           barrierKKTfactor(ctx, 0);
                           return 0;
                       }),
              TX_RC_INTERNAL_ERROR);
    EXPECT_EQ(solve(true, {4.0, 8.0, -2.0}, 0).rc, TX_RC_INTERNAL_ERROR);

    kkt().lowRankUpdate = countUpdate;
    kkt().lowRankCorrection = addOne;
    gUpdates = 0;
    ASSERT_EQ(runArmed(ctx, false,
                       [&] {
                           barrierKKTfactor(ctx, 0);
                           return 0;
                       }),
              0);
    EXPECT_EQ(gUpdates, 1);
    const Solution sol = solve(true, {4.0, 8.0, -2.0}, 0);
    ASSERT_EQ(sol.rc, 0);
    EXPECT_EQ(sol.primal, (std::vector<double>{2.0, 3.0, 0.5}));
}

}  // namespace
