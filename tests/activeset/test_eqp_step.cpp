// The EQP step: Hessian shifts of the direct path, one direct step on HS48,
// the multipliers' sign rules, the bound fraction, both line searches on the
// penalty model and the merit step reduction.
#include <algorithm>
#include <cmath>
#include <vector>

#include "core/interpolation.h"
#include "activeset/projected_cg.h"
#include "eqp_fixture.h"
#include "host_kkt.h"
#include "presolve/presolve.h"

namespace activeset_test {
namespace {

// HS48: min (x1 - 1)^2 + (x2 - x3)^2 + (x4 - x5)^2
//   s.t. x1 + x2 + x3 + x4 + x5 = 5,  x3 - 2 (x4 + x5) = -3;  optimum x = 1, f* = 0.
QuadraticModel hs48() {
    QuadraticModel p;
    p.H = {{2, 0, 0, 0, 0}, {0, 2, -2, 0, 0}, {0, -2, 2, 0, 0}, {0, 0, 0, 2, -2}, {0, 0, 0, -2, 2}};
    p.g0 = {-2, 0, 0, 0, 0};
    p.A = {{1, 1, 1, 1, 1}, {0, 0, 1, -2, -2}};
    p.b = {5, -3};
    p.x0 = {3, 5, -3, 2, -2};
    return p;
}

// Scripted step routines of one test; the hook record is installed per test.
struct Hooks {
    ActiveSetStepHooks table{};
    Hooks(TX_context* ctx) { setActiveSetStepHooks(ctx, &table); }
};

std::vector<double> gShifts;
int64_t gNegEig = 0;
std::vector<double> gY;

// One direct EQP step from HS48's feasible start lands on its optimum, and
// its multipliers satisfy the host's optimality conditions; the same with the
// dense-QR selector, whose KKT system is factorised densely.
TEST_F(EqpTest, DirectStepSolvesHs48) {
    for (int linsolver : {4, 5, 6, 3}) {
        SCOPED_TRACE(linsolver);
        renew();
        model = hs48();
        run(linsolver, [&](TX_context* c, ActiveSetState& s) {
            const std::vector<double> g = model.gradient(model.x0);
            ASSERT_EQ(std::vector<double>(s.gradient, s.gradient + 5), g);
            workingSetOfAllRows(s);
            std::copy(g.begin(), g.end(), s.eqpGradient);
            s.eqpDirect = 1;
            s.eqpUsesResiduals = 0;
            const int32_t solves = c->counters.eqpSolves;
            ASSERT_EQ(computeEqpStep(c), 0);
            EXPECT_EQ(s.eqpFactorFailed, 0);
            EXPECT_EQ(s.eqpLastShift, 0.0);
            EXPECT_EQ(c->counters.eqpSolves, solves + 1);
            std::vector<double> x(5);
            for (int j = 0; j < 5; ++j) {
                x[j] = s.x[j] + s.eqpStep[j];
                EXPECT_NEAR(x[j], 1.0, 1e-12) << j;
            }
            // Host multipliers: equality rows c - b carry the row multiplier negated.
            std::vector<double> lambda(7, 0.0), cv(2, 0.0), jac;
            for (int i = 0; i < 2; ++i) {
                lambda[i] = -s.eqpMultipliers[i];
                for (int j = 0; j < 5; ++j) cv[i] += model.A[i][j] * x[j];
                jac.insert(jac.end(), model.A[i].begin(), model.A[i].end());
            }
            kkt::Model host;
            host.xLo.assign(5, -TX_INFBOUND);
            host.xUp.assign(5, TX_INFBOUND);
            host.cLo = host.cUp = model.b;
            kkt::expectConditions(host, x, cv, model.gradient(x), jac, lambda);
        });
    }
}

// y = H v with the model's dense Hessian, taken from the context's Hessian arrays.
QuadraticModel* gCgModel = nullptr;
int hessVec(TX_context* ctx, int32_t request, int32_t n, int64_t nnz, const double* values, const int32_t* rows,
            const int64_t*, const int32_t*, const double* x, const double*, const double* v, double* y) {
    EXPECT_EQ(request, TX_EVALHV);
    EXPECT_EQ(nnz, ctx->pre_nnzH);
    EXPECT_EQ(values, ctx->preHessValues);
    EXPECT_EQ(rows, presolvedHessRows(ctx));
    EXPECT_EQ(x, ctx->activeSet->x);
    for (int32_t i = 0; i < n; ++i) {
        y[i] = 0.0;
        for (int32_t j = 0; j < n; ++j) y[i] += gCgModel->H[i][j] * v[j];
    }
    return 0;
}

// Without the direct path the projected CG on the AUG factors (or the dense
// QR) takes HS48 to its optimum as well, with the same multipliers.
TEST_F(EqpTest, ProjectedCgStepSolvesHs48) {
    for (int linsolver : {4, 3}) {
        SCOPED_TRACE(linsolver);
        renew();
        model = hs48();
        gCgModel = &model;
        run(linsolver, [&](TX_context* c, ActiveSetState& s) {
            Hooks hooks(c);
            hooks.table.actsetHessVec = &hessVec;
            workingSetOfAllRows(s);
            for (int32_t r = 0; r < 2; ++r) s.wsRowSquaredNorms[r] = r == 0 ? 5.0 : 9.0;
            actsetAssembleAug(c, 0);
            actsetFactorAug(c, 0);
            const std::vector<double> g = model.gradient(model.x0);
            std::copy(g.begin(), g.end(), s.eqpGradient);
            s.eqpDirect = 0;
            s.tangentialRadius = 100.0;
            s.cgResumeCode = 0;
            s.cgIterationsOfStep = 0;
            s.illConditioned = 0;
            ASSERT_EQ(computeEqpStep(c), 0);
            setActiveSetStepHooks(c, nullptr);
            EXPECT_EQ(s.cgResumeCode, kCgConverged);
            EXPECT_GE(s.cgIterationsOfStep, 1);
            EXPECT_EQ(s.illConditioned, 0);
            for (int j = 0; j < 5; ++j) EXPECT_NEAR(s.x[j] + s.eqpStep[j], 1.0, 1e-8) << j;
            // The rows' multipliers are those of the CG's last projection.
            EXPECT_EQ(s.eqpMultipliers[0], -s.cgMultipliers[0]);
            EXPECT_EQ(s.eqpMultipliers[1], -s.cgMultipliers[1]);
            EXPECT_NEAR(s.eqpStepNorm, std::sqrt(4 + 16 + 16 + 1 + 9), 1e-8);
        });
    }
}

// With residuals, the step also moves onto the working rows.
TEST_F(EqpTest, DirectStepRemovesTheResidualsOfTheWorkingSet) {
    model = hs48();
    model.x0 = {0, 0, 0, 0, 0};
    model.lo = -10;
    run(4, [&](TX_context* c, ActiveSetState& s) {
        std::vector<int32_t> bounds(5, 0);
        bounds[0] = -1;  // x1 held at its lower bound -10
        workingSetOfAllRows(s, bounds);
        const std::vector<double> g = model.gradient(model.x0);
        std::copy(g.begin(), g.end(), s.eqpGradient);
        s.eqpDirect = 1;
        s.eqpUsesResiduals = 1;
        ASSERT_EQ(computeEqpStep(c), 0);
        std::vector<double> x(5);
        for (int j = 0; j < 5; ++j) x[j] = s.x[j] + s.eqpStep[j];
        EXPECT_NEAR(x[0], -10.0, 1e-10);
        for (int i = 0; i < 2; ++i) {
            double r = -model.b[i];
            for (int j = 0; j < 5; ++j) r += model.A[i][j] * x[j];
            EXPECT_NEAR(r, 0.0, 1e-10);
        }
    });
}

// The shifts the direct path tries when no factorisation has the right
// inertia, after no shift and after a shift of 1e-3; six failures leave the
// step to the main loop.
TEST_F(EqpTest, ShiftsOfTheDirectPath) {
    const struct {
        double last;
        std::vector<double> shifts;
    } cases[] = {
        {0.0, {0, 1e-4, 1e-2, 1, 100, 1e4}},
        {1e-3, {0, 4e-4, 3.2e-3, 2.56e-2, 0.2048, 1.6384}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.last);
        renew();
        model = hs48();
        run(4, [&](TX_context* c, ActiveSetState& s) {
            Hooks hooks(c);
            hooks.table.actsetAssembleKKT = [](TX_context*, double sigma, int32_t hessianOnly, int32_t zeroBased) {
                EXPECT_EQ(hessianOnly, 0);
                EXPECT_EQ(zeroBased, 0);
                gShifts.push_back(sigma);
            };
            hooks.table.actsetFactorKKT = [](TX_context* cc) { cc->activeSet->kkt.negEig = gNegEig; };
            gShifts.clear();
            gNegEig = 3;  // one more than the working rows
            workingSetOfAllRows(s);
            s.eqpDirect = 1;
            s.eqpLastShift = k.last;
            EXPECT_EQ(computeEqpStep(c), 0);
            setActiveSetStepHooks(c, nullptr);
            ASSERT_EQ(gShifts.size(), 6u);
            for (size_t i = 0; i < 6; ++i) EXPECT_NEAR(gShifts[i], k.shifts[i], 1e-12 * k.shifts[i]) << i;
            EXPECT_EQ(s.eqpFactorFailed, 1);
            EXPECT_EQ(s.eqpLastShift, gShifts.back());
        });
    }
}

// Multipliers of the wrong sign: below -opttol an inequality row's and a
// bound's become 0, a fixed variable's bound keeps its own; within opttol
// they stay.
TEST_F(EqpTest, EqpMultiplierSigns) {
    ASSERT_EQ(RowModel::load(ctx), 0);
    setInt(TX_PARAM_PRESOLVE, 0);
    setInt(TX_PARAM_SCALE, 0);
    setInt(TX_PARAM_ALGORITHM, 4);
    script.activeSet = [](TX_context* c) {
        ASSERT_EQ(activeSetInit(c), 1);
        ActiveSetState& s = *c->activeSet;
        const double tol = c->options.opttol;
        Hooks hooks(c);
        hooks.table.actsetAssembleKKT = [](TX_context*, double, int32_t, int32_t) {};
        hooks.table.actsetFactorKKT = [](TX_context* cc) { cc->activeSet->kkt.negEig = 0; };
        hooks.table.actsetSolveKKT = [](TX_context* cc, double* rhs, int32_t maxRefine) {
            EXPECT_EQ(maxRefine, 0);
            const int32_t n = cc->activeSet->sizes.n;
            std::fill(rhs, rhs + n, 0.0);
            std::copy(gY.begin(), gY.end(), rhs + n);
        };
        // Rows 0 (equality), 1 and 2 (inequalities); x0 at its lower bound, x1 fixed.
        std::fill(s.ws.rowPosition, s.ws.rowPosition + s.sizes.rowCount, 0);
        s.ws.rowPosition[0] = 1;
        s.ws.rowPosition[1] = 2;
        std::fill(s.ws.boundSide, s.ws.boundSide + 4, 0);
        s.ws.boundSide[0] = -1;
        s.ws.boundSide[1] = 2;
        s.ws.wsCount = 4;
        gY = {1.5 * tol, 1.5 * tol, 1.5 * tol, 1.5 * tol};
        s.eqpDirect = 1;
        ASSERT_EQ(computeEqpStep(c), 0);
        const double* l = s.eqpMultipliers;
        const int32_t R = s.sizes.rowCount;
        EXPECT_EQ(l[0], -1.5 * tol) << "equality row";
        EXPECT_EQ(l[1], 0.0) << "inequality row";
        EXPECT_EQ(l[2], 0.0) << "outside the working set";
        EXPECT_EQ(l[R + 0], 0.0) << "lower bound";
        EXPECT_EQ(l[R + 1], -1.5 * tol) << "fixed variable";
        gY = {-2.0, 0.5 * tol, 0.5 * tol, -3.0};
        ASSERT_EQ(computeEqpStep(c), 0);
        EXPECT_EQ(l[0], 2.0);
        EXPECT_EQ(l[1], -0.5 * tol);
        EXPECT_EQ(l[R + 0], -0.5 * tol);
        EXPECT_EQ(l[R + 1], 3.0);
        setActiveSetStepHooks(c, nullptr);
        c->work.statusWord = kStatusFinished;
    };
    TX_solve(ctx);
}

// tauEQP: 1 inside the bounds; a variable already at its upper bound blocks
// a direction entry above the bound slack, not one within it; bounds in the
// working set never block.
TEST_F(EqpTest, BoundFraction) {
    model = randomModel(3, 0, 8);
    model.lo = -1;
    model.up = 1;
    run(4, [&](TX_context* c, ActiveSetState& s) {
        std::fill(s.x, s.x + 3, 0.0);
        std::fill(s.ws.boundSide, s.ws.boundSide + 3, 0);
        const struct {
            std::vector<double> dC, dir;
            double tau;
            std::vector<int32_t> marks;
        } cases[] = {
            {{0, 0, 0}, {0.5, -0.9, 1.0}, 1.0, {0, 0, 0}},
            {{1, 0, 0}, {2e-8, 0, 0}, 0.0, {1, 0, 0}},
            {{1, 0, 0}, {5e-9, 0, 0}, 1.0, {0, 0, 0}},
            {{0, -1, 0}, {0, -1, 0}, 0.0, {0, -1, 0}},
            {{0, 0, 0.5}, {0, 0, 1.0}, 0.5, {0, 0, 0}},
            {{0, 0, 0}, {4, -1, 0}, 0.25, {0, 0, 0}},
        };
        for (const auto& k : cases) {
            EXPECT_DOUBLE_EQ(computeTauEqp(c, k.dC.data(), k.dir.data()), k.tau);
            EXPECT_EQ(std::vector<int32_t>(s.blockingBound, s.blockingBound + 3), k.marks);
        }
        s.ws.boundSide[0] = 1;
        const std::vector<double> dC = {1, 0, 0}, dir = {5, 0, 0};
        EXPECT_EQ(computeTauEqp(c, dC.data(), dir.data()), 1.0);
    });
}

// y = H v + z with the model's dense Hessian.
QuadraticModel* gModel = nullptr;
int hessVecAdd(TX_context* ctx, const double* v, const double* z, double* y) {
    const int32_t n = ctx->activeSet->sizes.n;
    std::vector<double> hv(static_cast<size_t>(n), 0.0);
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j) hv[i] += gModel->H[i][j] * v[j];
    for (int32_t i = 0; i < n; ++i) y[i] = hv[i] + z[i];
    return 0;
}

// Backtracking on the penalty model: a model that never falls below the
// reference ends at alpha 0 and qd = qCauchy after 53 halvings; a model that
// falls stops at the first step that reaches the reference.
TEST_F(EqpTest, BacktrackingSearch) {
    model = hs48();
    gModel = &model;
    run(4, [&](TX_context* c, ActiveSetState& s) {
        Hooks hooks(c);
        hooks.table.actsetHessVecAdd = &hessVecAdd;
        s.penaltyParameter = 10.0;
        s.tauEqp = 1.0;
        s.eqpStartStep = 1.0;
        std::fill(s.cauchyStep, s.cauchyStep + 5, 0.0);
        // Along -g the objective falls at first; the reference lies below every value.
        for (int j = 0; j < 5; ++j) s.eqpDirection[j] = -s.gradient[j];
        s.qCauchy = -1e30;
        double alpha = -1.0;
        ASSERT_EQ(eqpLineSearch(c, &alpha), 0);
        EXPECT_EQ(alpha, 0.0);
        EXPECT_EQ(s.qd, -1e30);
        EXPECT_EQ(s.eqpLineSearchTrials, 54);

        // q(t) = g'(t d) + 0.5 t^2 d'Hd + nu viol(c + A t d); the rows hold at x0,
        // so a step along a direction of A's null space keeps viol 0.
        const std::vector<double> d = {0, 1, 1, 0, 0};  // A d = (2, 1): violates the rows
        std::copy(d.begin(), d.end(), s.eqpDirection);
        const std::vector<double> g = model.gradient(model.x0);
        const double gd = g[1] + g[2];
        const double dHd = 0.0;  // (x2 - x3) unchanged
        auto q = [&](double t) { return t * gd + 0.5 * t * t * dHd + 10.0 * t * 3.0; };
        s.qCauchy = q(0.3);
        ASSERT_EQ(eqpLineSearch(c, &alpha), 0);
        EXPECT_EQ(alpha, 0.25);
        EXPECT_NEAR(s.qd, q(0.25), 1e-12);
        EXPECT_EQ(s.eqpLineSearchTrials, 3);
        setActiveSetStepHooks(c, nullptr);
    });
}

// The projected search: a start step that improves on the Cauchy point
// doubles (at most 30 trials, never past 1) and keeps its best step; a
// start that does not improve halves.
TEST_F(EqpTest, ProjectedSearch) {
    model = randomModel(2, 0, 9);
    model.lo = -1;
    model.up = 1;
    run(4, [&](TX_context* c, ActiveSetState& s) {
        Hooks hooks(c);
        static int calls;
        static double turn;  // the model value falls with d_0 until here
        hooks.table.evalPenaltyModel = [](TX_context*, const double* d, double* linear, double* quadratic,
                                          double* infeasibility) {
            ++calls;
            *linear = 0.0;
            *quadratic = d[0] <= turn ? -d[0] : -2 * turn + d[0];
            *infeasibility = 0.0;
            return 0;
        };
        std::fill(s.x, s.x + 2, 0.0);
        std::fill(s.cauchyStep, s.cauchyStep + 2, 0.0);
        s.eqpDirection[0] = 2.0;  // crosses the upper bound 1 beyond alpha 0.5
        s.eqpDirection[1] = 0.0;
        s.tauEqp = 0.5;
        s.qCauchy = 0.0;

        const struct {
            double start, turn, alpha;
            int trials;
        } cases[] = {
            {1e-300, 10.0, 1.0, 29},  // doubles from the floor 1e-8 up to 1
            {0.125, 0.5, 0.25, 3},    // 0.125, 0.25, then 0.5 is worse: back to 0.25
            {0.125, 0.3, 0.125, 2},   // 0.125, then 0.25 is worse: back to 0.125
        };
        for (const auto& k : cases) {
            SCOPED_TRACE(k.start);
            calls = 0;
            turn = k.turn;
            s.eqpStartStep = k.start;
            double alpha = -1.0;
            ASSERT_EQ(eqpLineSearch(c, &alpha), 0);
            EXPECT_EQ(alpha, k.alpha);
            EXPECT_EQ(calls, k.trials);
            EXPECT_LE(calls, 30);
        }
        // A start that does not improve halves to a step that reaches qCauchy.
        s.qCauchy = -0.2;
        turn = 10.0;
        s.eqpStartStep = 0.05;
        calls = 0;
        double alpha = -1.0;
        ASSERT_EQ(eqpLineSearch(c, &alpha), 0);
        EXPECT_EQ(alpha, 0.0) << "the model only falls with longer steps";
        EXPECT_EQ(s.qd, -0.2);
        setActiveSetStepHooks(c, nullptr);
    });
}

// The SQP merit backtracking: first min(0.5, Delta / norm2(d)), then halving,
// or the cubic step with line search 2.
TEST_F(EqpTest, MeritStepReduction) {
    model = hs48();
    run(4, [&](TX_context* c, ActiveSetState& s) {
        s.trustRadius = 1.0;
        s.fullStepNorm2 = 4.0;
        s.meritReductionByRadius = 1;
        c->effectiveLinesearch = 1;
        s.sqpBacktrackTrials = 1;
        EXPECT_EQ(reduceMeritStep(c, -1.0, 0.0, 2.0), 0.25);
        EXPECT_EQ(s.meritFirstFactor, 0.25);
        s.sqpBacktrackTrials = 2;
        EXPECT_EQ(reduceMeritStep(c, -1.0, 0.0, 1.0), 0.125);

        s.meritReductionByRadius = 2;
        s.sqpBacktrackTrials = 1;
        EXPECT_EQ(reduceMeritStep(c, -1.0, 0.0, 2.0), 0.5);
        c->effectiveLinesearch = 2;
        s.sqpBacktrackTrials = 2;
        EXPECT_EQ(reduceMeritStep(c, -1.0, 0.0, 0.1), cubicInterpStep(c, -1.0, 0.0, 0.1, 0.5, 2.0, 1.0));
    });
}

}  // namespace
}  // namespace activeset_test
