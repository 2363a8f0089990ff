// The barrier's direct step: the Hessian perturbation schedule and the number
// of tries (with the factorisation's inertia scripted), the inertia the real
// factorisation reports, the Newton step it solves for, fraction-to-the-
// boundary step lengths, the taking of a step and the rows of the direct-step
// debug log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "barrier/barrier_direct.h"
#include "barrier_fixture.h"
#include "linalg/ldlt/sparse_ldlt.h"
#include "barrier/linsys/linsys.h"
#include "tarvex_params.h"

namespace {

// ---- a dense eigenvalue count, independent of the factorisation layer ----

// Negative eigenvalues of the symmetric matrix a (n x n, by rows), by cyclic Jacobi rotations.
int64_t negativeEigenvalues(std::vector<double> a, int n) {
    auto at = [&](int i, int j) -> double& { return a[static_cast<size_t>(i) * n + j]; };
    for (int sweep = 0; sweep < 100; ++sweep) {
        double off = 0.0;
        for (int i = 0; i < n; ++i)
            for (int j = i + 1; j < n; ++j) off += at(i, j) * at(i, j);
        if (off < 1e-30) break;
        for (int p = 0; p < n; ++p)
            for (int q = p + 1; q < n; ++q) {
                if (std::fabs(at(p, q)) < 1e-300) continue;
                const double theta = (at(q, q) - at(p, p)) / (2.0 * at(p, q));
                const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
                const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
                for (int k = 0; k < n; ++k) {
                    const double kp = at(k, p), kq = at(k, q);
                    at(k, p) = c * kp - s * kq;
                    at(k, q) = s * kp + c * kq;
                }
                for (int k = 0; k < n; ++k) {
                    const double pk = at(p, k), qk = at(q, k);
                    at(p, k) = c * pk - s * qk;
                    at(q, k) = s * pk + c * qk;
                }
            }
    }
    int64_t count = 0;
    for (int i = 0; i < n; ++i) count += at(i, i) < 0.0 ? 1 : 0;
    return count;
}

// The KKT matrix the last assembly stored, dense and symmetric.
std::vector<double> storedKkt(const KKTSystem& kkt) {
    const ldlt::LdltPattern p = systemPattern(kkt);
    const int n = static_cast<int>(p.dim);
    std::vector<double> a(static_cast<size_t>(n) * n, 0.0);
    auto add = [&](int64_t r, int64_t c, double v) {
        r -= p.base;
        c -= p.base;
        a[static_cast<size_t>(r * n + c)] += v;
        if (r != c) a[static_cast<size_t>(c * n + r)] += v;
    };
    for (int64_t r = 0; r < p.dim; ++r) {
        if (p.kind == ldlt::LdltPattern::kRows32)
            for (int64_t e = p.rowStart32[r] - p.base; e < p.rowStart32[r + 1] - p.base; ++e)
                add(r + p.base, p.colIndex[e], kkt.values[e]);
        if (p.kind == ldlt::LdltPattern::kRows64)
            for (int64_t e = p.rowStart64[r] - p.base; e < p.rowStart64[r + 1] - p.base; ++e)
                add(r + p.base, p.colIndex64[e], kkt.values[e]);
    }
    if (p.kind == ldlt::LdltPattern::kTriplets)
        for (int64_t e = 0; e < p.nnz; ++e) add(p.rowIndex[e], p.colIndex[e], kkt.values[e]);
    return a;
}

// Multipliers mu / s for the slack pairs, 0 elsewhere: every product of a
// slack and its multiplier is mu.
void centralMultipliers(const BarrierState& b, double* lambda) {
    const BarrierLayout& L = b.layout;
    std::fill(lambda, lambda + L.mSys, 0.0);
    for (int32_t row = 0; row < L.mSys; ++row) {
        const int32_t slack = L.slackOfRow(row);
        if (slack >= 0) lambda[row] = b.mu / b.x[slack];
    }
}

// ---- the scripted inertia ----

struct InertiaScript {
    bool observeOnly = false;  // keep the count the factorisation reported
    std::vector<bool> good;    // the answers in order; wrong once they run out
    bool thenReported = false;  // once they run out, the count the factorisation reported
    std::vector<double> perts;  // pertH of every factorisation
    std::vector<int64_t> reported;
    bool countEigenvalues = false;  // also count the stored matrix's negative eigenvalues
    std::vector<int64_t> counted;
};
thread_local InertiaScript* gInertia = nullptr;

int64_t scriptedInertia(TX_context* ctx, int64_t reported) {
    InertiaScript& s = *gInertia;
    s.perts.push_back(ctx->barrier->pertH);
    s.reported.push_back(reported);
    if (s.countEigenvalues)
        s.counted.push_back(negativeEigenvalues(storedKkt(*ctx->kktSystem), ctx->kktSystem->dim));
    if (s.observeOnly) return reported;
    const size_t k = s.perts.size() - 1;
    if (k >= s.good.size() && s.thenReported) return reported;
    const bool good = k < s.good.size() && s.good[k];
    return good ? 0 : int64_t{ctx->barrier->layout.mSys} + 1;
}

BarrierStepHooks inertiaHooks() {
    BarrierStepHooks h{};
    h.kktInertia = &scriptedInertia;
    return h;
}
const BarrierStepHooks kInertiaHooks = inertiaHooks();

// A summary log and a direct-step log, read back as text.
struct DebugFiles {
    FILE* summary = std::tmpfile();
    FILE* direct = std::tmpfile();
    FILE* slots[7] = {};
    DebugFiles() {
        slots[0] = summary;
        slots[5] = direct;
    }
    ~DebugFiles() {
        std::fclose(summary);
        std::fclose(direct);
    }
    static std::string read(FILE* f) {
        std::fflush(f);
        std::rewind(f);
        std::string s;
        for (int c; (c = std::fgetc(f)) != EOF;) s += static_cast<char>(c);
        return s;
    }
};

struct DirectStep : Hs71Barrier {
    InertiaScript script;

    void SetUp() override {
        Hs71Barrier::SetUp();
        script = InertiaScript{};
        gInertia = &script;
        setInt(TX_PARAM_ALGORITHM, 1);
        setInt(TX_PARAM_BAR_MURULE, 1);
    }
    void TearDown() override {
        gInertia = nullptr;
        if (ctx) ctx->barrierDebugFiles = nullptr;
        Hs71Barrier::TearDown();
    }
    void restart() {
        TearDown();
        SetUp();
    }

    // Prepares the run and evaluates the Hessian at the start with central
    // multipliers: the step's inputs.
    void start() {
        ASSERT_EQ(prepare(), 0);
        ASSERT_EQ(init(), 0);
        centralMultipliers(state(), state().lambda);
        ASSERT_EQ(runArmed(ctx, false,
                           [&] { return barrierEvalHessian(ctx, kStatusEvalH, state().x, state().lambda); }),
                  0);
    }
    void startHs71() {
        build();
        start();
    }
    void scriptInertia() { setBarrierStepHooks(ctx, &kInertiaHooks); }
    int step(int repeat = 0) {
        return runArmed(ctx, false, [&] {
            barrierDirectStep(ctx, repeat);
            return 0;
        });
    }

    // One variable, the objective q x0^2, optionally the equality x0 = 1.
    void buildSquare(double q, bool equality, double x0) {
        ASSERT_EQ(TX_add_vars(ctx, 1, nullptr), 0);
        ASSERT_EQ(TX_set_var_primal_init_values_all(ctx, &x0), 0);
        ASSERT_EQ(TX_add_obj_quadratic_term(ctx, 0, 0, q), 0);
        if (!equality) return;
        ASSERT_EQ(TX_add_cons(ctx, 1, nullptr), 0);
        const double one = 1.0;
        ASSERT_EQ(TX_set_con_lobnds_all(ctx, &one), 0);
        ASSERT_EQ(TX_set_con_upbnds_all(ctx, &one), 0);
        ASSERT_EQ(TX_add_con_linear_term(ctx, 0, 0, 1.0), 0);
    }

    // J dx over the rows: the linearised change of the residual.
    std::vector<double> jacTimesStep() {
        const BarrierState& b = state();
        std::vector<double> out(static_cast<size_t>(b.layout.mSys), 0.0);
        for (int64_t k = 0; k < b.jac.nnz; ++k) out[b.jac.rowIndex[k]] += b.jac.values[k] * b.dx[b.jac.colIndex[k]];
        return out;
    }
};

// ---- the perturbation schedule ----

TEST_F(DirectStep, PerturbationSchedules) {
    struct Case {
        const char* name;
        int maxRefactor;
        double lastPert;
        int lastGood;
        double kktError;
        bool qpSubproblem;
        std::vector<bool> answers;
        std::vector<double> perts;  // pertH of each try
        bool accepted;
    };
    const Case cases[] = {
        {"right inertia at once", -1, 0.0, 0, 0.0, false, {true}, {0.0}, true},
        {"first perturbation 1e-4, then x100", -1, 0.0, 0, 0.0, false, {false, false, true}, {0, 1e-4, 1e-2}, true},
        {"small KKT error after a good loop", -1, 0.0, 1, 1e-6, false, {false, false, true}, {0, 1e-6, 1e-4}, true},
        {"KKT error floored at 1e-15", -1, 0.0, 1, 0.0, false, {false, false, true}, {0, 1e-15, 1e-13}, true},
        {"KKT error of 1e-3 or more unused", -1, 0.0, 1, 0.01, false, {false, true}, {0, 1e-4}, true},
        {"after 1e-3: 0.4 of it, then x8", -1, 1e-3, 0, 1e-5, false, {}, {0, 4e-4, 3.2e-3, 2.56e-2}, false},
        {"after 1e-3, good loop, KKT error 1e-5", -1, 1e-3, 1, 1e-5, false, {false, false, true}, {0, 1e-5, 8e-5},
         true},
        {"SQP subproblem ignores the KKT error", -1, 1e-3, 1, 1e-5, true, {false, false, true}, {0, 4e-4, 3.2e-3},
         true},
        {"capped at 1e20, which ends the loop", 5, 1e19, 0, 0.0, false, {}, {0, 4e18, 3.2e19, 1e20}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        setInt(TX_PARAM_BAR_MAXREFACTOR, c.maxRefactor);
        startHs71();
        scriptInertia();
        script.good = c.answers;
        BarrierState& b = state();
        b.lastPerturbation = c.lastPert;
        b.lastInertiaGood = c.lastGood;
        b.feasError = c.kktError;
        b.optError = c.kktError / 2;
        ctx->roleActiveSetQp = c.qpSubproblem ? 1 : 0;
        ASSERT_EQ(step(), 0);
        ctx->roleActiveSetQp = 0;
        ASSERT_EQ(script.perts.size(), c.perts.size());
        for (size_t k = 0; k < c.perts.size(); ++k) EXPECT_NEAR(script.perts[k], c.perts[k], 1e-12 * c.perts[k]) << k;
        EXPECT_DOUBLE_EQ(b.lastPerturbation, c.perts.back());
        EXPECT_EQ(b.lastInertiaGood, c.accepted ? 1 : 0);
        EXPECT_EQ(ctx->counters.hessPerturbations, static_cast<int32_t>(c.perts.size()) - 1);
        // HS71 is neither an LP nor a QP: without the inertia there is no step.
        if (!c.accepted) {
            EXPECT_EQ(b.directStepInUse, 0);
        }
    }
}

// Tries when the inertia is never right: bar_maxrefactor retries, or 3 (0
// after a perturbation above 1e6) automatically, raised by the rules below.
TEST_F(DirectStep, NumberOfTries) {
    struct Case {
        const char* name;
        int maxRefactor;
        double lastPert;
        void (*setup)(TX_context*);
        size_t tries;
    };
    auto none = [](TX_context*) {};
    auto augRegularised = [](TX_context* c) { c->augSystem->eqRegularization = 1e-8; };
    auto augTrouble = [](TX_context* c) { c->barrier->projectionsUnreliable = 1; };
    auto cgInterval = [](TX_context* c) { c->barrier->consecutiveCgSteps = c->effectiveBarDirectinterval; };
    auto refinement = [](TX_context* c) { c->barrier->refinementCount = 1; };
    auto watchdog = [](TX_context* c) { c->barrier->watchdogState = 2; };
    auto convex = [](TX_context* c) { c->problemClass.convexity = 1; };
    const Case cases[] = {
        {"0: the unperturbed try only", 0, 0.0, none, 1},
        {"0, AUG regularised", 0, 0.0, augRegularised, 3},
        {"0, AUG trouble", 0, 0.0, augTrouble, 3},
        {"0, CG steps up to the interval", 0, 0.0, cgInterval, 6},
        {"0, refinement", 0, 0.0, refinement, 6},
        {"0, after a watchdog step", 0, 0.0, watchdog, 6},
        {"0, convex: no raise", 0, 0.0, convex, 1},
        {"2", 2, 0.0, none, 3},
        {"7: above every raise", 7, 0.0, refinement, 8},
        {"automatic", -1, 0.0, none, 4},
        {"automatic after 2e6", -1, 2e6, none, 1},
        {"automatic after 2e6, convex", -1, 2e6, convex, 6},
        {"automatic after 2e6, AUG regularised", -1, 2e6, augRegularised, 3},
        {"automatic after 2e6, CG steps", -1, 2e6, cgInterval, 6},
        {"automatic after 2e6, after a watchdog step", -1, 2e6, watchdog, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        setInt(TX_PARAM_BAR_MAXREFACTOR, c.maxRefactor);
        startHs71();
        scriptInertia();
        state().lastPerturbation = c.lastPert;
        c.setup(ctx);
        ASSERT_EQ(step(), 0);
        EXPECT_EQ(script.perts.size(), c.tries);
        EXPECT_EQ(ctx->counters.hessPerturbations, static_cast<int32_t>(c.tries) - 1);
        EXPECT_EQ(state().directStepInUse, 0);
    }
}

// A convex model whose KKT matrix shows the wrong inertia is reported and
// marked; a form-2 KKT system then moves to form 1 with the full inertia
// expected, as it does when a solve asked for the form update.
TEST_F(DirectStep, FormTwoSwitchesToFormOne) {
    for (bool convexFailure : {false, true}) {
        SCOPED_TRACE(convexFailure ? "convex model with wrong inertia" : "form update requested");
        restart();
        setInt(TX_PARAM_BAR_LINSYS, 2);
        setInt(TX_PARAM_BAR_MAXREFACTOR, 10);
        build();
        start();
        DebugFiles files;
        ctx->barrierDebugFiles = files.slots;
        ctx->options.debug = 1;
        ctx->options.outlev = 1;
        ASSERT_EQ(ctx->kktSystem->form, kFormBounds);
        scriptInertia();
        if (convexFailure) {
            ctx->problemClass.convexity = 1;
            script.good = {false};
            script.thenReported = true;
        } else {
            ctx->kktSystem->formUpdateRequested = 1;
            script.observeOnly = true;
        }
        ASSERT_EQ(step(), 0);
        ctx->barrierDebugFiles = nullptr;
        EXPECT_EQ(ctx->kktSystem->form, kFormSlacks);
        EXPECT_EQ(ctx->augSystem->form, kFormSlacks);
        EXPECT_EQ(ctx->effectiveBarLinsys, 1);
        // Form 1 keeps every row: mSys negative eigenvalues.
        EXPECT_EQ(ctx->kktSystem->negEig, state().layout.mSys);
        EXPECT_EQ(state().lastInertiaGood, 1);
        const std::string summary = DebugFiles::read(files.summary);
        EXPECT_NE(summary.find("***Updated KKT linear system...\n"), std::string::npos);
        EXPECT_EQ(summary.find("WARNING: Model marked as CONVEX has wrong inertia!\n") != std::string::npos,
                  convexFailure);
        EXPECT_EQ(state().wrongInertia, convexFailure ? 1 : 0);
    }
}

// Without the right inertia the step is still formed for an LP, for a QP
// marked convex at its first iteration and for a BFGS Hessian.
TEST_F(DirectStep, StepsFormedWhateverTheInertia) {
    struct Case {
        const char* name;
        bool quadratic;  // min x0^2 + x1^2, else min x0 + x1; s.t. x0 + x1 >= 1, 0 <= x <= 10
        bool hs71;       // HS71 instead
        int hessopt;
        int convexity;
        int iteration;
        bool formed;
    };
    const Case cases[] = {
        {"LP", false, false, 1, 0, 0, true},
        {"convex QP at iteration 0", true, false, 1, 1, 0, true},
        {"convex QP later", true, false, 1, 1, 1, false},
        {"QP not marked convex", true, false, 1, 0, 0, false},
        {"HS71 with BFGS", false, true, 2, 0, 0, true},
        {"HS71", false, true, 1, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        setInt(TX_PARAM_HESSOPT, c.hessopt);
        if (c.hs71) {
            build();
        } else {
            ASSERT_EQ(TX_add_vars(ctx, 2, nullptr), 0);
            const double lo[] = {0, 0}, up[] = {10, 10}, x0[] = {2, 2};
            ASSERT_EQ(TX_set_var_lobnds_all(ctx, lo), 0);
            ASSERT_EQ(TX_set_var_upbnds_all(ctx, up), 0);
            ASSERT_EQ(TX_set_var_primal_init_values_all(ctx, x0), 0);
            const int v[] = {0, 1};
            const double one[] = {1, 1};
            if (c.quadratic)
                ASSERT_EQ(TX_add_obj_quadratic_struct(ctx, 2, v, v, one), 0);
            else
                ASSERT_EQ(TX_add_obj_linear_struct(ctx, 2, v, one), 0);
            ASSERT_EQ(TX_add_cons(ctx, 1, nullptr), 0);
            const double clo = 1.0, cup = TX_INFBOUND;
            ASSERT_EQ(TX_set_con_lobnds_all(ctx, &clo), 0);
            ASSERT_EQ(TX_set_con_upbnds_all(ctx, &cup), 0);
            ASSERT_EQ(TX_add_con_linear_struct_one(ctx, 2, 0, v, one), 0);
        }
        start();
        ASSERT_EQ(ctx->problemClass.isLP, !c.quadratic && !c.hs71 ? 1 : 0);
        ctx->problemClass.convexity = c.convexity;
        state().iterationCount = c.iteration;
        scriptInertia();
        ASSERT_EQ(step(), 0);
        EXPECT_EQ(state().lastInertiaGood, 0);
        EXPECT_EQ(state().directStepInUse, c.formed ? 1 : 0);
    }
}

// ---- inertia and steps from the real factorisation ----

// min -x0^2 s.t. x0 = 1: [[-2, 1], [1, 0]] has one negative eigenvalue, the
// inertia of a minimiser; the step goes to the constraint.
TEST_F(DirectStep, IndefiniteTwoByTwoHasTheExpectedInertia) {
    buildSquare(-1.0, true, 0.0);
    start();
    scriptInertia();
    script.observeOnly = true;
    ASSERT_EQ(step(), 0);
    ASSERT_EQ(ctx->kktSystem->dim, 2);
    EXPECT_EQ(ctx->kktSystem->negEig, 1);
    EXPECT_EQ(negativeEigenvalues(storedKkt(*ctx->kktSystem), 2), 1);
    EXPECT_EQ(script.perts, std::vector<double>{0.0});
    EXPECT_EQ(state().directStepInUse, 1);
    EXPECT_NEAR(state().dx[0], 1.0, 1e-7);
}

// min -x0^2 without constraints: pertH must pass 2. The automatic tries stop
// at 1; with five retries 100 is accepted and gives the Newton step. (A QP
// takes CG-interval 0, which would always allow five retries; 10 as for
// other models.)
TEST_F(DirectStep, NegativeCurvatureNeedsALargePerturbation) {
    for (int maxRefactor : {-1, 5}) {
        SCOPED_TRACE(maxRefactor);
        restart();
        setInt(TX_PARAM_BAR_MAXREFACTOR, maxRefactor);
        buildSquare(-1.0, false, 1.0);
        start();
        ctx->effectiveBarDirectinterval = 10;
        scriptInertia();
        script.observeOnly = true;
        ASSERT_EQ(step(), 0);
        const BarrierState& b = state();
        if (maxRefactor < 0) {
            EXPECT_EQ(script.perts, (std::vector<double>{0, 1e-4, 1e-2, 1}));
            EXPECT_EQ(script.reported, (std::vector<int64_t>{1, 1, 1, 1}));
            EXPECT_EQ(b.lastInertiaGood, 0);
            EXPECT_EQ(b.directStepInUse, 0);
        } else {
            EXPECT_EQ(script.perts.size(), 5u);
            EXPECT_NEAR(b.pertH, 100.0, 1e-9);
            EXPECT_EQ(ctx->kktSystem->negEig, 0);
            EXPECT_EQ(b.directStepInUse, 1);
            // (-2 + 100) dx = -(-2 x0)
            EXPECT_NEAR(b.dx[0], 2.0 / 98.0, 1e-12);
        }
    }
}

// HS71 at its start: at every try the count the factorisation reports is the
// matrix's own; the accepted matrix has one negative eigenvalue per row, the
// step satisfies the linearised constraints and its multipliers are the new ones.
TEST_F(DirectStep, Hs71StepAtTheStart) {
    setInt(TX_PARAM_BAR_MAXREFACTOR, 10);
    startHs71();
    scriptInertia();
    script.observeOnly = true;
    script.countEigenvalues = true;
    ASSERT_EQ(step(), 0);
    const BarrierState& b = state();
    const KKTSystem& kkt = *ctx->kktSystem;
    ASSERT_EQ(kkt.form, kFormSlacks);
    EXPECT_EQ(script.reported, script.counted);
    ASSERT_EQ(b.lastInertiaGood, 1);
    EXPECT_EQ(kkt.negEig, b.layout.mSys);
    EXPECT_EQ(b.multipliersFromStep, 1);
    ASSERT_EQ(b.directStepInUse, 1);
    const double alpha = b.primalStepLength;
    EXPECT_GT(alpha, 0.0);
    const std::vector<double> jdx = jacTimesStep();
    for (int32_t i = 0; i < b.layout.mSys; ++i)
        EXPECT_NEAR(jdx[i], -alpha * b.residual[i], 1e-8 * (1 + std::fabs(b.residual[i]))) << i;
    for (int32_t i = 0; i < b.layout.mSys; ++i) EXPECT_DOUBLE_EQ(b.lambdaTrial[i], b.lambda[i] + b.dlambda[i]);
    // No slack falls below 1 - tau of itself.
    for (int32_t j = b.layout.nSys; j < b.layout.primalLength; ++j) EXPECT_GE(1.0 + b.dx[j], 1.0 - b.tau - 1e-12);
}

// The second attempt of an iteration solves with the factors of the first.
TEST_F(DirectStep, SecondAttemptReusesTheFactorisation) {
    setInt(TX_PARAM_BAR_MAXREFACTOR, 10);
    startHs71();
    scriptInertia();
    script.observeOnly = true;
    BarrierState& b = state();
    b.nearOptimal = 1;
    ASSERT_EQ(step(), 0);
    ASSERT_EQ(b.lastInertiaGood, 1);
    EXPECT_EQ(b.multipliersFromStep, 0);
    const size_t tries = script.perts.size();
    const std::vector<double> first(b.dx, b.dx + b.layout.primalLength);
    ASSERT_EQ(step(1), 0);
    EXPECT_EQ(script.perts.size(), tries);
    for (int32_t j = 0; j < b.layout.primalLength; ++j) EXPECT_DOUBLE_EQ(b.dx[j], first[static_cast<size_t>(j)]);
}

// Refused for its inertia: no step, and a pending convex-start shift is dropped.
TEST_F(DirectStep, InertiaRefusalCancelsThePendingShift) {
    setInt(TX_PARAM_BAR_MAXREFACTOR, 0);
    setInt(TX_PARAM_BAR_INITPT, 1);
    startHs71();
    scriptInertia();
    BarrierState& b = state();
    ASSERT_EQ(b.shiftPending, 1);
    ASSERT_EQ(step(), 0);
    EXPECT_EQ(b.directStepInUse, 0);
    EXPECT_EQ(b.shiftPending, 0);
}

// A convex QP through the main loop: every iteration takes the direct step and
// no factorisation is perturbed.
//   min (x0 - 1)^2 + (x1 - 2)^2  s.t.  x0 + x1 <= 2,  0 <= x <= 10
struct QpScript {
    int iterations = 0;
    int linesearches = 0;
};
thread_local QpScript* gQp = nullptr;

void qpMultipliers(TX_context* ctx) { centralMultipliers(*ctx->barrier, ctx->barrier->lambdaTrial); }

void qpTerminationTest(TX_context* ctx) {
    if (ctx->barrier->iterationCount < 6) return;
    ctx->barrier->converged = 1;
    ctx->work.returnCode = 0;
    ctx->work.statusWord = kStatusFinished;
}

int qpLineSearch(TX_context* ctx) {
    BarrierState& b = *ctx->barrier;
    const BarrierLayout& L = b.layout;
    ++gQp->linesearches;
    for (int32_t j = 0; j < L.primalLength; ++j) b.xTrial[j] = j < L.nSys ? b.x[j] + b.dx[j] : b.x[j] * (1 + b.dx[j]);
    if (formfc(ctx, b.xTrial, &b.trialBarrierValue, b.trialResidual) != 0) return -1;
    b.reductionRatio = 1.0;
    b.barrierPhase = kPhaseAccounting;
    b.stepOutcome = kOutcomeAccepted;
    return 0;
}

TEST_F(DirectStep, ConvexQpTakesItsStepsWithoutPerturbation) {
    QpScript qp;
    gQp = &qp;
    BarrierStepHooks hooks{};
    hooks.lsMultipliers = &qpMultipliers;
    hooks.terminationTest = &qpTerminationTest;
    hooks.lineSearch = &qpLineSearch;
    hooks.kktInertia = &scriptedInertia;
    script.observeOnly = true;
    ASSERT_EQ(TX_add_vars(ctx, 2, nullptr), 0);
    const double lo[] = {0, 0}, up[] = {10, 10}, x0[] = {0.5, 0.5};
    ASSERT_EQ(TX_set_var_lobnds_all(ctx, lo), 0);
    ASSERT_EQ(TX_set_var_upbnds_all(ctx, up), 0);
    ASSERT_EQ(TX_set_var_primal_init_values_all(ctx, x0), 0);
    const int v1[] = {0, 1, 0, 1}, v2[] = {0, 1, -1, -1};
    const double q[] = {1, 1, -2, -4};
    ASSERT_EQ(TX_add_obj_quadratic_struct(ctx, 4, v1, v2, q), 0);
    ASSERT_EQ(TX_add_cons(ctx, 1, nullptr), 0);
    const double clo = -TX_INFBOUND, cup = 2.0;
    ASSERT_EQ(TX_set_con_lobnds_all(ctx, &clo), 0);
    ASSERT_EQ(TX_set_con_upbnds_all(ctx, &cup), 0);
    const int cv[] = {0, 1};
    const double cc[] = {1, 1};
    ASSERT_EQ(TX_add_con_linear_struct_one(ctx, 2, 0, cv, cc), 0);
    ASSERT_EQ(prepare(), 0);
    setBarrierStepHooks(ctx, &hooks);
    ASSERT_EQ(solve(), 0);
    gQp = nullptr;
    EXPECT_EQ(state().iterationCount, 6);
    EXPECT_EQ(qp.linesearches, 6);  // every iteration's step was a direct step
    EXPECT_EQ(script.perts, std::vector<double>(6, 0.0));
    EXPECT_EQ(ctx->counters.hessPerturbations, 0);
}

// ---- the factors held through a solve ----

// Under the direct algorithm the AUG factors, made for an iterate's
// multipliers, are gone before each direct step, so that only the KKT factors
// stay in memory; a fallback to a CG step factorises the AUG system again.
struct AugWatch {
    std::vector<int> heldAtDirectStep;  // 1 when the AUG solver held factors
    int32_t refuseAt = -1;              // iteration whose inertia is refused throughout
};
thread_local AugWatch* gAugWatch = nullptr;

void watchAugFactors(TX_context* ctx, int32_t phase) {
    if (phase != kPhaseDirectStep) return;
    const ldlt::SparseLdlt* s = ctx->augSystem ? ctx->augSystem->solver : nullptr;
    gAugWatch->heldAtDirectStep.push_back(s && s->factorsValid() ? 1 : 0);
}
int64_t refuseWatchedIteration(TX_context* ctx, int64_t reported) {
    return ctx->barrier->iterationCount == gAugWatch->refuseAt ? int64_t{ctx->barrier->layout.mSys} + 1 : reported;
}

TEST_F(DirectStep, DirectStepsHoldNoAugFactors) {
    for (int32_t refuseAt : {-1, 2}) {
        SCOPED_TRACE(refuseAt);
        restart();
        setInt(TX_PARAM_BAR_MURULE, 0);
        AugWatch watch;
        watch.refuseAt = refuseAt;
        gAugWatch = &watch;
        BarrierStepHooks hooks{};
        hooks.phaseEntered = &watchAugFactors;
        hooks.kktInertia = &refuseWatchedIteration;
        build();
        ASSERT_EQ(prepare(), 0);
        setBarrierStepHooks(ctx, &hooks);
        ASSERT_EQ(solve(), 0);
        gAugWatch = nullptr;
        EXPECT_EQ(ctx->work.returnCode, 0);
        EXPECT_NEAR(ctx->objValue, 17.0140173, 1e-6 * 17.0140173);
        ASSERT_FALSE(watch.heldAtDirectStep.empty());
        EXPECT_EQ(watch.heldAtDirectStep, std::vector<int>(watch.heldAtDirectStep.size(), 0));
        if (refuseAt >= 0) {
            EXPECT_GT(ctx->counters.cgIterations, 0);
        }
    }
}

// ---- the dense QR solver ----

// The null-space solve of the dense QR solver and the sparse factorisation
// give HS71 the same step.
TEST_F(DirectStep, DenseQrStepEqualsTheSparseStep) {
    std::vector<double> steps[2];
    for (int k = 0; k < 2; ++k) {
        restart();
        setInt(TX_PARAM_LINSOLVER, k == 0 ? 4 : 3);
        startHs71();
        ASSERT_EQ(ctx->kktSystem->code, k == 0 ? kSolverMa27 : kSolverDenseQr);
        ASSERT_EQ(step(), 0);
        const BarrierState& b = state();
        ASSERT_EQ(b.lastInertiaGood, 1);
        ASSERT_EQ(b.directStepInUse, 1);
        steps[k].assign(b.dx, b.dx + b.layout.primalLength);
    }
    for (size_t j = 0; j < steps[0].size(); ++j)
        EXPECT_NEAR(steps[1][j], steps[0][j], 1e-9 * (1 + std::fabs(steps[0][j]))) << j;
}

// min -x0^2 with the dense QR solver: the reduced Hessian is [-2], and each
// try adds its pertH to the shifts before it.
TEST_F(DirectStep, DenseQrShiftsAddUp) {
    for (int maxRefactor : {-1, 5}) {
        SCOPED_TRACE(maxRefactor);
        restart();
        setInt(TX_PARAM_LINSOLVER, 3);
        setInt(TX_PARAM_BAR_MAXREFACTOR, maxRefactor);
        buildSquare(-1.0, false, 1.0);
        start();
        ctx->effectiveBarDirectinterval = 10;
        ASSERT_EQ(step(), 0);
        const BarrierState& b = state();
        if (maxRefactor < 0) {
            // 1e-4 + 1e-2 + 1 leaves -0.9899.
            EXPECT_EQ(ctx->counters.hessPerturbations, 3);
            EXPECT_DOUBLE_EQ(b.lastPerturbation, 1.0);
            EXPECT_EQ(b.directStepInUse, 0);
        } else {
            EXPECT_EQ(ctx->counters.hessPerturbations, 4);
            EXPECT_NEAR(b.lastPerturbation, 100.0, 1e-9);
            ASSERT_EQ(b.directStepInUse, 1);
            EXPECT_NEAR(b.dx[0], 2.0 / (-2.0 + 1e-4 + 1e-2 + 1.0 + 100.0), 1e-12);
        }
    }
}

// ---- step lengths ----

TEST_F(DirectStep, FractionToTheBoundary) {
    startHs71();
    struct Case {
        double mu, feas, opt, tau;
    };
    const Case cases[] = {
        {0.1, 0.0, 0.0, 0.995},       // never below 0.995
        {1e-4, 1e-3, 0.0, 0.999},     // the KKT error binds
        {1e-4, 0.0, 1e-5, 0.9999},    // mu binds
        {1e-9, 1e-10, 1e-9, 1 - 1e-9},
    };
    for (const Case& c : cases) {
        state().feasError = c.feas;
        state().optError = c.opt;
        EXPECT_DOUBLE_EQ(fractionToBoundary(ctx, c.mu), c.tau) << c.mu;
    }
}

// HS71: the inequality pair's slack at 4 with its multiplier at row 1; bound
// pair k (1 .. 8) has its slack at 4 + k and its multiplier at row 1 + k.
TEST_F(DirectStep, StepLengthsKeepSlacksAndMultipliersInside) {
    startHs71();
    BarrierState& b = state();
    const BarrierLayout& L = b.layout;
    ASSERT_EQ(L.nSys, 4);
    ASSERT_EQ(L.ineqRows, 1);
    ASSERT_EQ(L.boundPairs, 8);
    ASSERT_EQ(L.mEq, 1);
    const double tau = 0.99;
    struct Change {
        bool primal;
        int32_t pair;
        double value;  // the step entry (relative for slacks)
        double lambda;  // the multiplier, for dual entries
    };
    struct Case {
        const char* name;
        std::vector<Change> changes;
        double alphaP, alphaD;
        std::vector<double> primalRatios, dualRatios;  // pairs 0 .. 8
    };
    const std::vector<double> ones(9, 1.0);
    auto with = [&](std::vector<std::pair<int, double>> at) {
        std::vector<double> r = ones;
        for (auto [k, v] : at) r[static_cast<size_t>(k)] = v;
        return r;
    };
    const Case cases[] = {
        {"no step towards a boundary", {{true, 0, 0.5, 0}, {false, 3, 2.0, 1.0}}, 1.0, 1.0, ones, ones},
        {"inequality slack", {{true, 0, -2.0, 0}}, tau / 2, 1.0, with({{0, tau / 2}}), ones},
        {"bound slack far enough", {{true, 3, -0.5, 0}}, 1.0, 1.0, ones, ones},
        {"bound slack and multiplier",
         {{true, 8, -4.0, 0}, {false, 2, -4.0, 2.0}, {false, 5, -1.0, 3.0}},
         tau / 4,
         tau / 2,
         with({{8, tau / 4}}),
         with({{2, tau / 2}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> x(b.x, b.x + L.primalLength), dx(static_cast<size_t>(L.primalLength), 0.0);
        std::vector<double> lambda(static_cast<size_t>(L.mSys), 1.0), dlambda(static_cast<size_t>(L.mSys), 0.0);
        for (const Change& ch : c.changes) {
            if (ch.primal) {
                dx[static_cast<size_t>(4 + ch.pair)] = ch.value;
            } else {
                dlambda[static_cast<size_t>(1 + ch.pair)] = ch.value;
                lambda[static_cast<size_t>(1 + ch.pair)] = ch.lambda;
            }
        }
        double combined = 0, alphaP = 0, alphaD = 0;
        std::vector<double> pr(9, 0.0), dr(9, 0.0);
        barrierStepLengths(ctx, tau, x.data(), dx.data(), lambda.data(), dlambda.data(), &combined, &alphaP, &alphaD,
                           pr.data(), dr.data());
        EXPECT_DOUBLE_EQ(alphaP, c.alphaP);
        EXPECT_DOUBLE_EQ(alphaD, c.alphaD);
        EXPECT_DOUBLE_EQ(combined, std::min(c.alphaP, c.alphaD));
        for (size_t k = 0; k < 9; ++k) {
            EXPECT_DOUBLE_EQ(pr[k], c.primalRatios[k]) << k;
            EXPECT_DOUBLE_EQ(dr[k], c.dualRatios[k]) << k;
        }
    }
}

// A variable whose bounds are honoured stops a fraction tau short of them; so
// does every variable in the stay-feasible mode.
TEST_F(DirectStep, StepLengthsHonourVariableBounds) {
    startHs71();
    BarrierState& b = state();
    const BarrierLayout& L = b.layout;
    const double tau = 0.99;
    std::vector<double> x(b.x, b.x + L.primalLength), dx(static_cast<size_t>(L.primalLength), 0.0);
    std::vector<double> lambda(static_cast<size_t>(L.mSys), 1.0), dlambda(static_cast<size_t>(L.mSys), 0.0);
    x[1] = 3.0;   // bounds [1, 5]
    dx[1] = 4.0;  // two to the upper bound
    x[2] = 2.0;
    dx[2] = -8.0;  // one to the lower bound
    struct Case {
        const char* name;
        int honoured1, honoured2, stayFeasible;
        double alphaP;
    };
    const Case cases[] = {
        {"nothing honoured", 0, 0, 0, 1.0},
        {"upper bound of x1", 1, 0, 0, tau / 2},
        {"lower bound of x2", 0, 1, 0, tau / 8},
        {"both", 1, 1, 0, tau / 8},
        {"stay-feasible mode", 0, 0, 1, tau / 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        b.honourBounds[1] = c.honoured1;
        b.honourBounds[2] = c.honoured2;
        b.stayFeasible = b.feasibleMode = c.stayFeasible;
        b.combinedStepLength = b.primalStepLength = b.dualStepLength = -1;
        barrierStepLengths(ctx, tau, x.data(), dx.data(), lambda.data(), dlambda.data(), &b.combinedStepLength,
                           &b.primalStepLength, &b.dualStepLength, nullptr, nullptr);
        EXPECT_DOUBLE_EQ(b.primalStepLength, c.alphaP);
        EXPECT_DOUBLE_EQ(b.combinedStepLength, c.alphaP);
        EXPECT_DOUBLE_EQ(b.dualStepLength, 1.0);
        // Outputs other than the state's are bounded too, and the state's lowered.
        b.combinedStepLength = b.primalStepLength = 1.0;
        double combined = 0, alphaP = 0, alphaD = 0;
        barrierStepLengths(ctx, tau, x.data(), dx.data(), lambda.data(), dlambda.data(), &combined, &alphaP, &alphaD,
                           nullptr, nullptr);
        EXPECT_DOUBLE_EQ(alphaP, c.alphaP);
        EXPECT_DOUBLE_EQ(combined, c.alphaP);
        EXPECT_DOUBLE_EQ(b.primalStepLength, c.alphaP);
    }
}

// ---- taking the step ----

TEST_F(DirectStep, TakingAStep) {
    startHs71();
    BarrierState& b = state();
    ASSERT_EQ(ctx->effectiveBarDirectinterval, 10);
    struct Case {
        const char* name;
        int maxRefactor;
        double lastPert;
        int cgSteps;
        double a;
        bool taken;
    };
    const Case cases[] = {
        {"automatic, 5e-3 after 1e-5", -1, 1e-5, 0, 5e-3, false},
        {"two retries, 5e-3 after 1e-5", 2, 1e-5, 0, 5e-3, true},
        {"automatic, 1e-2 after 1e-5", -1, 1e-5, 0, 1e-2, true},
        {"automatic, 5e-3 after 1e-6", -1, 1e-6, 0, 5e-3, true},
        {"automatic, 5e-3 after CG steps", -1, 1e-5, 10, 5e-3, true},
        {"too short whatever the tries", 2, 0.0, 10, 5e-11, false},
        {"automatic, 1e-10 after 0", -1, 0.0, 0, 1e-10, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ctx->options.bar_maxrefactor = c.maxRefactor;
        b.lastPerturbation = c.lastPert;
        b.consecutiveCgSteps = c.cgSteps;
        EXPECT_EQ(directStepTaken(ctx, c.a), c.taken);
    }
    struct Word {
        bool taken;
        double a, alphaP, alphaD;
        const char* word;
    };
    const Word words[] = {
        {true, 1.0, 1.0, 1.0, "TRY_FULL "}, {true, 0.5, 0.5, 0.7, "TRY_CUT_S"}, {true, 0.5, 0.7, 0.5, "TRY_CUT_L"},
        {true, 0.4, 0.6, 0.7, "TRY_FULL "}, {false, 0.5, 0.5, 0.7, "REJ_CUT_S"}, {false, 0.5, 0.7, 0.5, "REJ_CUT_L"},
        {false, 0.4, 0.6, 0.7, "REJ_CUT"},  {true, 0.5, 0.5, 0.5, "TRY_CUT_S"},
    };
    for (const Word& w : words) EXPECT_STREQ(directStepResult(w.taken, w.a, w.alphaP, w.alphaD), w.word) << w.a;
}

// ---- the debug log ----

std::string writeRows(void (*write)(FILE*)) {
    FILE* f = std::tmpfile();
    write(f);
    std::string s = DebugFiles::read(f);
    std::fclose(f);
    return s;
}

TEST(DirectStepLog, RowFormats) {
    const std::string dashes(144, '-');
    EXPECT_EQ(writeRows([](FILE* f) { writeDirectStepHeader(f, "Tarvex 1.2.3"); }),
              "Tarvex 1.2.3 (Barrier Algorithm)\nDirect Step information\n\n"
              "  Iter     mu      muDYN     cutAS_P   cutAS_D   ||dAS||  ||dlAS||"
              "  ||dCC||  ||dlCC||  |    ||d||    ||dl||    alpha_P   alpha_D   Result"
              "    pertH   regKKT\n" +
                  dashes + "------------\n");
    EXPECT_EQ(writeRows([](FILE* f) { writeDirectStepInertiaRow(f, 3, "REJ_INERT"); }),
              "     3 \t\t\t\t\t\t\t\t\t\t       | \t\t\t\t\t REJ_INERT\n");
    EXPECT_EQ(writeRows([](FILE* f) {
                  writeDirectStepRowStart(f, 12);
                  writeDirectStepRowEnd(f, 1.5, 0.25, 1.0, 0.5, "TRY_FULL ", 0.0, 1e-8);
              }),
              "    12 \t\t\t\t\t\t\t\t\t\t       "
              "|  1.50e+00  2.50e-01  1.00e+00  5.00e-01 TRY_FULL   0.0e+00  1.0e-08\n");
    EXPECT_EQ(writeRows([](FILE* f) { writeDirectStepRowEnd(f, 12345.0, 0.0, 3e-3, 1.0, "REJ_CUT", 4e-4, 0.0); }),
              " |  1.23e+04  0.00e+00  3.00e-03  1.00e+00   REJ_CUT  4.0e-04  0.0e+00\n");
}

// The log of a solve's first iteration: the header once, a row per call.
TEST_F(DirectStep, DebugLogOfTheFirstIteration) {
    setInt(TX_PARAM_BAR_MAXREFACTOR, 0);
    startHs71();
    DebugFiles files;
    ctx->barrierDebugFiles = files.slots;
    ctx->options.debug = 1;
    ctx->options.outlev = 1;
    scriptInertia();
    script.good = {false};
    ASSERT_EQ(step(), 0);  // refused for its inertia
    state().totalIterations = 1;  // the loop's accounting of that iteration
    ctx->options.bar_maxrefactor = 10;
    script = InertiaScript{};
    script.observeOnly = true;
    ASSERT_EQ(step(), 0);
    ASSERT_EQ(step(1), 0);
    ctx->barrierDebugFiles = nullptr;
    const BarrierState& b = state();

    char full[64];
    TXR_get_release(63, full);
    const std::string release = std::string(full).substr(0, 14);
    const std::string text = DebugFiles::read(files.direct);
    const std::string header = release + " (Barrier Algorithm)\nDirect Step information\n\n";
    ASSERT_EQ(text.rfind(header, 0), 0u) << text;
    EXPECT_EQ(text.find(header, 1), std::string::npos);
    size_t at = text.find("------------\n");
    ASSERT_NE(at, std::string::npos);
    std::vector<std::string> rows;
    for (size_t from = at + 13, to; (to = text.find('\n', from)) != std::string::npos; from = to + 1)
        rows.push_back(text.substr(from, to - from + 1));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], "     1 \t\t\t\t\t\t\t\t\t\t       | \t\t\t\t\t REJ_INERT\n");
    for (size_t k = 1; k < 3; ++k) {
        EXPECT_EQ(rows[k].rfind("     1 \t\t\t\t\t\t\t\t\t\t       | ", 0), 0u) << rows[k];
        const std::string word = rows[k].substr(rows[k].size() - 28, 9);
        EXPECT_TRUE(word == "TRY_FULL " || word == "TRY_CUT_S" || word == "TRY_CUT_L") << rows[k];
        char tail[160];
        std::snprintf(tail, sizeof tail, " %9.2e %9.2e %9s %8.1e %8.1e\n", b.primalStepLength, b.dualStepLength,
                      word.c_str(), b.pertH, ctx->kktSystem->eqRegularization);
        EXPECT_EQ(rows[k].substr(rows[k].size() - 49), tail) << rows[k];
    }
}

}  // namespace
