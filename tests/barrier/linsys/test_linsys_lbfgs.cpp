// The L-BFGS correction of the KKT solves: with the hooks the quasi-Newton code
// installs, a KKT solve of K0 (theta I in the Hessian block) answers the system
// K = K0 - W M^-1 W' of the limited-memory Hessian, in each form that holds it,
// on one thread or several, and without a factorisation for an unconstrained
// problem; a singular correction is dropped; running out of memory abandons
// the call cleanly.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "../lbfgs_reference.h"
#include "barrier/quasi_newton.h"
#include "solve_state.h"

namespace {

using Vec = std::vector<double>;

struct LbfgsCorrection : SolveFixture {
    std::vector<lbfgsref::Pair> held;  // the stored pairs, oldest first

    int32_t n() { return b().layout.n; }
    double theta() { return b().lbfgsTheta; }

    // The store of a run with `lmsize` pairs over the barrier's variables,
    // given `count` pairs (s'y > 0 unless given).
    void fillStore(int32_t lmsize, int32_t count, std::vector<lbfgsref::Pair> given = {}) {
        ctx->options.lmsize = lmsize;
        ctx->middleLd = 2 * lmsize;
        ctx->effectiveHessopt = 6;
        const int32_t nn = n();
        b().lbfgsTheta = 1.0;
        held.clear();
        ASSERT_EQ(runArmed(ctx, false,
                           [&] {
                               const size_t un = static_cast<size_t>(nn), ld = static_cast<size_t>(2 * lmsize);
                               resizeDoubleArray(ctx, &ctx->middleFactor, ld * ld);
                               resizeDoubleArray(ctx, &ctx->sStore, un * static_cast<size_t>(lmsize));
                               resizeDoubleArray(ctx, &ctx->yStore, un * static_cast<size_t>(lmsize));
                               resizeDoubleArray(ctx, &ctx->curvDiag, kLbfgsMaxPairs);
                               resizeDoubleArray(ctx, &ctx->ssUpper, size_t{kLbfgsMaxPairs} * kLbfgsMaxPairs);
                               resizeDoubleArray(ctx, &ctx->syLower, size_t{kLbfgsMaxPairs} * kLbfgsMaxPairs);
                               ctx->updateCount = ctx->storedCount = 0;
                               for (int32_t k = 0; k < count; ++k) {
                                   lbfgsref::Pair p = k < static_cast<int32_t>(given.size()) ? given[k] : pair(k);
                                   const double sy = lbfgsref::dot(p.s, p.y), yy = lbfgsref::dot(p.y, p.y),
                                                ss = lbfgsref::dot(p.s, p.s);
                                   EXPECT_EQ(lbfgsUpdate(ctx, nn, lmsize, ctx->middleLd, p.s.data(), p.y.data(), sy,
                                                         yy, ss, ctx->sStore, ctx->yStore, ctx->middleFactor,
                                                         &b().lbfgsTheta, &ctx->updateCount, &ctx->storedCount,
                                                         &ctx->oldestSlot, &ctx->newestSlot, ctx->curvDiag,
                                                         ctx->ssUpper, ctx->syLower, k + 1),
                                             0);
                                   held.push_back(p);
                                   if (static_cast<int32_t>(held.size()) > lmsize) held.erase(held.begin());
                               }
                               return 0;
                           }),
                  0);
    }
    lbfgsref::Pair pair(int32_t k) {
        lbfgsref::Pair p;
        for (int32_t j = 0; j < n(); ++j) {
            p.s.push_back(std::sin(1.3 * j + 0.7 * k) + 0.2);
            p.y.push_back(1.5 * p.s.back() + 0.4 * std::cos(2.1 * j - k));
        }
        return p;
    }
    int prepareCorrection() {
        const BarrierLayout& L = b().layout;
        return runArmed(ctx, false, [&] {
            prepareLbfgsCorrection(ctx, true, L.n, L.primalLength + L.mSys);
            return 0;
        });
    }
    // The Hessian block the KKT matrix holds for the L-BFGS Hessian, as the
    // residual check reads it: theta on every barrier variable (the states
    // here have no added variables), no perturbation.
    void thetaHessian() {
        const int32_t nSys = b().layout.nSys;
        std::vector<int32_t> diag(static_cast<size_t>(nSys));
        for (int32_t j = 0; j < nSys; ++j) diag[j] = j;
        b().hessNnz = nSys;
        ASSERT_EQ(runArmed(ctx, false,
                           [&] {
                               trackedCopy(ctx, &b().hessRows, diag);
                               trackedCopy(ctx, &b().hessCols, diag);
                               trackedCopy(ctx, &b().hessValues, Vec(static_cast<size_t>(nSys), theta()));
                               return 0;
                           }),
                  0);
        b().pertH = 0.0;
    }
    // Largest residual of the true system: K0 x - W M^-1 W' x = rhs, with
    // W M^-1 W' = theta I - B on the variables.
    double trueResidual(const Vec& rhs, const Solution& sol, double* lowRankSize = nullptr) {
        const int32_t nn = n();
        const Vec u(sol.primal.begin(), sol.primal.begin() + nn);
        const Vec Bu = lbfgsref::times(lbfgsref::compactMatrix(held, theta(), nn), u);
        Vec shifted = rhs;
        double size = 0.0;
        for (int32_t j = 0; j < nn; ++j) {
            shifted[j] += theta() * u[j] - Bu[j];
            size = std::max(size, std::fabs(theta() * u[j] - Bu[j]));
        }
        if (lowRankSize) *lowRankSize = size;
        return fullResidual(b(), true, shifted, sol.primal, sol.w);
    }
};

// Forms 0, 1 and 2 (form 3 never holds an L-BFGS Hessian), the solver's
// sparse and dense engines, one and three threads: the corrected solve
// satisfies the true system, and the thread count changes no bit of it.
TEST_F(LbfgsCorrection, CorrectedSolvesAnswerTheLimitedMemorySystem) {
    struct Case {
        const char* name;
        StateRecipe recipe;
        int32_t form;
        int32_t backend;
    };
    StateRecipe plain;
    plain.hessopt = 6;
    StateRecipe elim = withElimination();
    elim.hessopt = 6;
    const Case cases[] = {
        {"form 0", plain, kFormFull, ldlt::kBackendSparse},
        {"form 1", plain, kFormSlacks, ldlt::kBackendSparse},
        {"form 2", elim, kFormBounds, ldlt::kBackendSparse},
        {"form 1, dense engine", plain, kFormSlacks, ldlt::kBackendDense},
        {"form 2, dense engine", elim, kFormBounds, ldlt::kBackendDense},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Vec> answers;
        for (int32_t threads : {1, 3}) {
            build(c.recipe);
            ASSERT_EQ(prepare(true, kSolverMa57, c.form, c.backend), 0);
            fillStore(3, 5);
            thetaHessian();
            ASSERT_EQ(prepareCorrection(), 0);
            ctx->threadCount = threads;
            ASSERT_EQ(factor(true), 0);
            EXPECT_EQ(ctx->corrPairCount, 3);
            const Vec rhs = fullRhs(b().layout, 2);
            const Solution sol = solve(true, rhs, 0);
            ASSERT_EQ(sol.rc, 0);
            double lowRank = 0.0;
            EXPECT_LT(trueResidual(rhs, sol, &lowRank), 1e-10);
            EXPECT_GT(lowRank, 1e-2) << "the low-rank part matters";
            answers.push_back(sol.primal);
        }
        EXPECT_EQ(answers[0], answers[1]);
    }
}

// An unconstrained problem: K0 = theta I, no factorisation and no KKT solve;
// the correction alone gives B^-1 b. A pair with s'y = 0 makes B singular:
// the correction is dropped for the factorisation (with a line in the summary
// debug log) and the solve gives K0^-1 b.
TEST_F(LbfgsCorrection, UnconstrainedClosedFormAndASingularCorrection) {
    unconstrainedLbfgs(3);
    auto factorOnly = [&] {
        return runArmed(ctx, false, [&] {
            barrierKKTfactor(ctx, 0);
            return 0;
        });
    };
    const Vec rhs = {1.0, -2.0, 0.5};

    fillStore(2, 3);
    ASSERT_EQ(prepareCorrection(), 0);
    ASSERT_EQ(factorOnly(), 0);
    EXPECT_EQ(kkt().solver, nullptr) << "nothing was factorised";
    Solution sol = solve(true, rhs, 0);
    ASSERT_EQ(sol.rc, 0);
    const Vec back = lbfgsref::times(lbfgsref::compactMatrix(held, theta(), 3), sol.primal);
    for (int32_t j = 0; j < 3; ++j) EXPECT_NEAR(back[j], rhs[j], 1e-12);

    debugLog.attach(ctx);
    fillStore(2, 1, {{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}}});
    ASSERT_EQ(factorOnly(), 0);
    EXPECT_EQ(ctx->corrPairCount, 0);
    EXPECT_NE(debugLog.text().find("*** L-BFGS correction dropped: zero pivot 2"), std::string::npos)
        << debugLog.text();
    sol = solve(true, rhs, 0);
    ASSERT_EQ(sol.rc, 0);
    EXPECT_EQ(sol.primal, rhs) << "theta is 1: K0^-1 b is b";

    // A store sized for another lmsize is not used.
    ctx->options.lmsize = 5;
    EXPECT_EQ(factorOnly(), TX_RC_INTERNAL_ERROR);
}

// Memory running out anywhere in a factorisation with its correction, the
// per-thread buffers of the column solves included, abandons the call with
// -503; the context then factorises and solves as before.
TEST_F(LbfgsCorrection, RunningOutOfMemoryAbandonsCleanly) {
    StateRecipe recipe = withElimination();
    recipe.hessopt = 6;
    build(recipe);
    ASSERT_EQ(prepare(true, kSolverMa57, kFormBounds, ldlt::kBackendDense), 0);
    fillStore(3, 4);
    thetaHessian();
    ASSERT_EQ(prepareCorrection(), 0);
    ctx->threadCount = 3;
    int rc = -1;
    long failures = 0;
    for (; failures < 200; ++failures) {
        memorySetFailAfter(failures);
        rc = factor(true);
        memorySetFailAfter(-1);
        if (rc == 0) break;
        ASSERT_EQ(rc, TX_RC_NO_MEMORY) << failures;
    }
    ASSERT_EQ(rc, 0);
    EXPECT_GT(failures, 0);
    const Vec rhs = fullRhs(b().layout, 5);
    const Solution sol = solve(true, rhs, 0);
    ASSERT_EQ(sol.rc, 0);
    EXPECT_LT(trueResidual(rhs, sol), 1e-10);
}

}  // namespace
