// Native second-order cones in the barrier, the cones installed by hand
// through the identification hook: solves through TX_solve of problems with
// known optima and of random intersections of balls against their quadratic
// form, the iterates the cone step rules keep inside, parallel cone loops
// against serial ones, the stop of a pure cone program after a rejected step,
// the refusal of cone data that do not hold together, and the cone block of
// the barrier's values, derivatives, slack repairs and multiplier safeguards.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <limits>
#include <string>
#include <vector>

#include "barrier/barrier.h"
#include "barrier/barrier_mu.h"
#include "barrier/cones/cones.h"
#include "barrier_fixture.h"
#include "cone_fixture.h"
#include "puts_capture.h"
#include "tarvex.h"
#include "tarvex_params.h"

namespace {

// ||coordinates|| + sum of linear terms <= up; coordinate c is constant[c]
// plus its terms.
struct NormCon {
    int32_t nCoords;
    std::vector<HandCone::Term> coordTerms;  // entry = coordinate
    std::vector<double> constants;
    std::vector<std::pair<int32_t, double>> linear;
    double up;
};
struct LinearCon {
    std::vector<std::pair<int32_t, double>> terms;
    double lo, up;
};
struct ConeModel {
    const char* name;
    int32_t n;
    std::vector<double> objective;
    std::vector<double> varLo;  // empty: free
    std::vector<NormCon> norms;
    std::vector<LinearCon> linear;  // after the norm constraints
    bool expanded = false;          // the KKT matrix holds the cone blocks expanded
    double fStar;
    std::vector<double> xStar;  // empty: not checked
    double xTol = 1e-6;
};

// The cone vector of ||A x + b|| + c'x <= u: (u - c'x, A x + b).
HandCone coneOf(const NormCon& c, int32_t constraint) {
    HandCone h{constraint, c.nCoords + 1, {c.up}, {}};
    h.constant.insert(h.constant.end(), c.constants.begin(), c.constants.end());
    h.constant.resize(static_cast<size_t>(h.size), 0.0);
    for (const auto& [var, coef] : c.linear) h.terms.push_back({0, var, -coef});
    for (const HandCone::Term& t : c.coordTerms) h.terms.push_back({t.entry + 1, t.var, t.coef});
    return h;
}

std::vector<HandCone::Term> unitCoords(int32_t first, int32_t count) {
    std::vector<HandCone::Term> t;
    for (int32_t k = 0; k < count; ++k) t.push_back({k, first + k, 1.0});
    return t;
}

const ConeModel kModels[] = {
    {"SOC1: min x1 + x2, ||(x1, x2)|| <= 1", 2, {1, 1}, {}, {{2, unitCoords(0, 2), {}, {}, 1.0}}, {}, false,
     -std::sqrt(2.0), {-std::sqrt(0.5), -std::sqrt(0.5)}},
    {"distance: min t, ||(x1 - 3, x2 - 4)|| - t <= 0, x1 + x2 = 1", 3, {0, 0, 1}, {},
     {{2, unitCoords(0, 2), {-3, -4}, {{2, -1.0}}, 0.0}}, {{{{0, 1.0}, {1, 1.0}}, 1.0, 1.0}}, false,
     3.0 * std::sqrt(2.0), {0.0, 1.0, 3.0 * std::sqrt(2.0)},
     // Along x1 + x2 = 1 the distance grows only quadratically: an objective
     // known to 1e-6 knows the point to about sqrt(1e-6 t).
     1e-3},
    {"portfolio: min -x1 - 2 x2, x1 + x2 = 1, x >= 0, ||x|| <= 0.8", 2, {-1, -2}, {0, 0},
     {{2, unitCoords(0, 2), {}, {}, 0.8}}, {{{{0, 1.0}, {1, 1.0}}, 1.0, 1.0}}, false, -1.7645751311064590,
     {0.2354248688935409, 0.7645751311064591}},
    {"two cones of sizes 10 and 2, expanded blocks", 10, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {},
     {{9, unitCoords(0, 9), {}, {}, 1.0}, {1, unitCoords(9, 1), {}, {}, 2.0}}, {}, true, -5.0, {}},
};

// What an observer of the loop saw.
struct Watch {
    int normalSteps = 0;       // phases of the CG path entered
    int cgSteps = 0;
    int outsideIterates = 0;   // accepted iterates with a cone block not strictly inside
    double shortestStep = 1.0; // smallest primal step length of a direct step
    int teamIterations = 0;    // terminations tests seen while the cone loops ran on a team
};
thread_local Watch* gWatch = nullptr;
thread_local int gConeThreads = 0;

bool strictlyInside(const SOConeData& c, int32_t count, const double* v) {
    for (int32_t i = 0; i < count; ++i) {
        const double* b = v + c.coneStart[i];
        double bb = 0.0;
        for (int32_t j = 1; j < c.coneSize[i]; ++j) bb += b[j] * b[j];
        if (!(b[0] > 0.0 && b[0] * b[0] - bb > 0.0)) return false;
    }
    return true;
}

void watchPhase(TX_context* ctx, int32_t phase) {
    const BarrierState& b = *ctx->barrier;
    const BarrierLayout& L = b.layout;
    if (phase == kPhaseNormalStep || phase == kPhaseTangentialStep) ++gWatch->normalSteps;
    if (phase == kPhaseTermination && b.cones.conesParallel == 1 && b.cones.conicThreads == 4) ++gWatch->teamIterations;
    if (phase == kPhaseAcceptedStep) gWatch->shortestStep = std::min(gWatch->shortestStep, b.primalStepLength);
    if (phase == kPhaseTermination && L.coneCount > 0 && b.cones.coneSlacks &&
        (!strictlyInside(b.cones, L.coneCount, b.x + L.coneEntryStart()) ||
         !strictlyInside(b.cones, L.coneCount, b.lambda + L.coneRowStart())))
        ++gWatch->outsideIterates;
}

// The per-iteration arrays, then the cone loops on a team of gConeThreads.
int initConesOnTeam(TX_context* ctx) {
    barrier_body::initSOConeConsStuff(ctx);
    SOConeData& c = ctx->barrier->cones;
    c.conesParallel = gConeThreads > 0 ? 1 : 0;
    c.conicThreads = gConeThreads;
    return 0;
}

BarrierStepHooks watchedHooks() {
    BarrierStepHooks h = handConeHooks();
    h.phaseEntered = &watchPhase;
    h.initSOConeConsStuff = &initConesOnTeam;
    return h;
}
const BarrierStepHooks kWatchedHooks = watchedHooks();

int neverAccept(TX_context*) { return 0; }
BarrierStepHooks rejectingHooks() {
    BarrierStepHooks h = handConeHooks();
    h.lineSearch = &neverAccept;
    return h;
}
const BarrierStepHooks kRejectingHooks = rejectingHooks();

struct ConeSolve : ::testing::Test {
    TX_context* ctx = nullptr;
    PutsCapture puts;
    HandCones hand;
    Watch watch;

    void SetUp() override {
        gHandCones = &hand;
        gWatch = &watch;
        open();
    }
    void TearDown() override {
        close();
        gHandCones = nullptr;
        gWatch = nullptr;
        gConeThreads = 0;
    }
    void open() {
        ASSERT_EQ(TX_new(&ctx), 0);
        ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
        ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_OUTLEV, 1), 0);
        setBarrierStepHooks(ctx, &kWatchedHooks);
    }
    void close() {
        if (ctx) {
            EXPECT_EQ(TX_free(&ctx), 0);
        }
    }

    void build(const ConeModel& m) {
        ASSERT_EQ(TX_add_vars(ctx, m.n, nullptr), 0);
        for (int32_t j = 0; j < static_cast<int32_t>(m.varLo.size()); ++j)
            ASSERT_EQ(TX_set_var_lobnd(ctx, j, m.varLo[static_cast<size_t>(j)]), 0);
        for (int32_t j = 0; j < m.n; ++j)
            ASSERT_EQ(TX_add_obj_linear_term(ctx, j, m.objective[static_cast<size_t>(j)]), 0);
        const int32_t norms = static_cast<int32_t>(m.norms.size());
        ASSERT_EQ(TX_add_cons(ctx, norms + static_cast<int32_t>(m.linear.size()), nullptr), 0);
        hand.cones.clear();
        for (int32_t i = 0; i < norms; ++i) {
            const NormCon& c = m.norms[static_cast<size_t>(i)];
            std::vector<int> coords, vars;
            std::vector<double> coefs;
            for (const HandCone::Term& t : c.coordTerms) {
                coords.push_back(t.entry);
                vars.push_back(t.var);
                coefs.push_back(t.coef);
            }
            ASSERT_EQ(TX_add_con_L2norm(ctx, i, c.nCoords, static_cast<int64_t>(coords.size()), coords.data(),
                                        vars.data(), coefs.data(), c.constants.empty() ? nullptr : c.constants.data()),
                      0);
            for (const auto& [var, coef] : c.linear) ASSERT_EQ(TX_add_con_linear_term(ctx, i, var, coef), 0);
            ASSERT_EQ(TX_set_con_upbnd(ctx, i, c.up), 0);
            hand.cones.push_back(coneOf(c, i));
        }
        for (size_t k = 0; k < m.linear.size(); ++k) {
            const int32_t i = norms + static_cast<int32_t>(k);
            for (const auto& [var, coef] : m.linear[k].terms) ASSERT_EQ(TX_add_con_linear_term(ctx, i, var, coef), 0);
            ASSERT_EQ(TX_set_con_lobnd(ctx, i, m.linear[k].lo), 0);
            ASSERT_EQ(TX_set_con_upbnd(ctx, i, m.linear[k].up), 0);
        }
        hand.expanded = m.expanded;
    }

    struct Result {
        int rc = 1;
        int status = -1;
        int iterations = -1;
        double obj = 0.0;
        std::vector<double> x;
    };
    Result solve(int32_t n) {
        Result r;
        r.rc = TX_solve(ctx);
        r.x.assign(static_cast<size_t>(n), 0.0);
        std::vector<double> lambda(static_cast<size_t>(n) + 64);
        EXPECT_EQ(TX_get_solution(ctx, &r.status, &r.obj, r.x.data(), lambda.data()), 0);
        EXPECT_EQ(TX_get_number_iters(ctx, &r.iterations), 0);
        int cg = -1;
        EXPECT_EQ(TX_get_number_cg_iters(ctx, &cg), 0);
        watch.cgSteps = cg;
        return r;
    }
};

// A solve that says optimal is optimal; the iterates stay strictly inside
// their cones, the cone step lengths shorten steps, and no CG step is taken.
// Under the start rules of bar_initpt (1 shifts the slacks and cone blocks
// of the first step) the optima are reached too. A linear objective over a
// cone grows only quadratically along the cone's boundary, so the tolerances
// fix the point only to about the square root of 1e-6 unless the run happens
// to centre it better, as the default start does.
TEST_F(ConeSolve, ProblemsReachTheirOptima) {
    // Per model: the shortest step over the three start rules.
    std::vector<double> shortest(std::size(kModels), 1.0);
    for (int initpt : {0, 1, 2}) {
        for (const ConeModel& m : kModels) {
            SCOPED_TRACE(testing::Message() << m.name << ", bar_initpt " << initpt);
            close();
            open();
            watch = Watch{};
            hand.identifyCalls = 0;
            build(m);
            if (initpt > 0) {
                ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_BAR_INITPT, initpt), 0);
            }
            const double xTol = initpt > 0 ? 1e-3 : m.xTol;
            const Result r = solve(m.n);
            ASSERT_EQ(r.rc, 0) << puts.take();
            EXPECT_EQ(r.status, 0);
            EXPECT_NEAR(r.obj, m.fStar, 1e-6 * std::max(1.0, std::fabs(m.fStar)));
            for (size_t j = 0; j < m.xStar.size(); ++j) EXPECT_NEAR(r.x[j], m.xStar[j], xTol) << "x" << j;
            if (m.xStar.empty()) {
                // Each cone's coordinates share its radius: x_j = -1/3 for the nine, y = -2.
                for (int32_t j = 0; j < 9; ++j) EXPECT_NEAR(r.x[static_cast<size_t>(j)], -1.0 / 3.0, xTol);
                EXPECT_NEAR(r.x[9], -2.0, xTol);
            }
            EXPECT_EQ(hand.identifyCalls, 1);
            EXPECT_EQ(watch.normalSteps, 0);
            EXPECT_EQ(watch.cgSteps, 0);
            EXPECT_EQ(watch.outsideIterates, 0);
            double& s = shortest[static_cast<size_t>(&m - kModels)];
            s = std::min(s, watch.shortestStep);
        }
    }
    for (size_t k = 0; k < shortest.size(); ++k)
        EXPECT_LT(shortest[k], 1.0) << kModels[k].name << ": no step stopped short of a cone's boundary";
}

// The cone loops on a team of 4 follow the serial iterates bit for bit.
TEST_F(ConeSolve, ParallelConeLoopsFollowTheSerialRun) {
    for (const ConeModel& m : kModels) {
        SCOPED_TRACE(m.name);
        Result runs[2];
        for (int team : {0, 1}) {
            close();
            open();
            gConeThreads = team ? 4 : 0;
            watch = Watch{};
            build(m);
            runs[team] = solve(m.n);
            ASSERT_EQ(runs[team].rc, 0) << puts.take();
            EXPECT_EQ(watch.teamIterations > 0, team == 1);
        }
        EXPECT_EQ(runs[1].iterations, runs[0].iterations);
        EXPECT_EQ(std::memcmp(&runs[1].obj, &runs[0].obj, sizeof(double)), 0);
        EXPECT_EQ(std::memcmp(runs[1].x.data(), runs[0].x.data(), runs[0].x.size() * sizeof(double)), 0);
    }
}

// A rejected step never becomes a CG step: a pure cone program stops, -102 at
// a feasible point and -202 at an infeasible one.
TEST_F(ConeSolve, RejectedStepOfAPureConeProgramStops) {
    struct Case {
        double start;
        int code;
    };
    for (const Case c : {Case{0.1, TX_RC_FEAS_STALLED}, Case{2.0, TX_RC_INFEAS_STALLED}}) {
        SCOPED_TRACE(c.start);
        close();
        open();
        setBarrierStepHooks(ctx, &kRejectingHooks);
        build(kModels[0]);
        hand.pureSocp = true;
        const double x0[] = {c.start, c.start};
        ASSERT_EQ(TX_set_var_primal_init_values_all(ctx, x0), 0);
        EXPECT_EQ(TX_solve(ctx), c.code);
        const std::string log = puts.take();
        EXPECT_EQ(log.find("CG invoked"), std::string::npos) << log;
        int cg = -1;
        EXPECT_EQ(TX_get_number_cg_iters(ctx, &cg), 0);
        EXPECT_EQ(cg, 0);
    }
}

// A cone description that does not hold together is refused before any
// cone kernel runs.
TEST_F(ConeSolve, InconsistentConeDataIsRefused) {
    struct Case {
        const char* what;
        int32_t breakStart;
        int32_t breakTermVar;
        bool marksOnly;
    };
    for (const Case c : {Case{"coneStart does not end at coneEntries", 0, -1, false},
                         Case{"a term points past the variables", -1, 1, false},
                         Case{"a constraint marked as a cone without a cone", -1, -1, true}}) {
        SCOPED_TRACE(c.what);
        close();
        open();
        build(kModels[0]);
        hand.breakStart = c.breakStart;
        hand.breakTermVar = c.breakTermVar;
        hand.marksOnly = c.marksOnly;
        EXPECT_EQ(TX_solve(ctx), TX_RC_INTERNAL_ERROR);
        EXPECT_NE(puts.take().find("ERROR: The second-order cone data are inconsistent.\n"), std::string::npos);
        EXPECT_EQ(ctx->barrier->iterationCount, 0);
    }
}

// ---- the cone block of the barrier's own quantities ----

using Vec = std::vector<double>;

// SOC1 from (0.3, -0.4), set up by barrierInit with its cone installed: the
// cone vector there is c = (1, 0.3, -0.4), det(c) = 0.75.
struct ConeBlock : Hs71Barrier {
    HandCones hand;
    const BarrierStepHooks hooks = handConeHooks();

    void SetUp() override {
        Hs71Barrier::SetUp();
        gHandCones = &hand;
        setBarrierStepHooks(ctx, &hooks);
        ASSERT_EQ(TX_add_vars(ctx, 2, nullptr), 0);
        ASSERT_EQ(TX_add_cons(ctx, 1, nullptr), 0);
        const int coords[] = {0, 1}, vars[] = {0, 1};
        const double coefs[] = {1.0, 1.0}, x0[] = {0.3, -0.4};
        ASSERT_EQ(TX_add_con_L2norm(ctx, 0, 2, 2, coords, vars, coefs, nullptr), 0);
        ASSERT_EQ(TX_set_con_upbnd(ctx, 0, 1.0), 0);
        ASSERT_EQ(TX_add_obj_linear_term(ctx, 0, 1.0), 0);
        ASSERT_EQ(TX_add_obj_linear_term(ctx, 1, 1.0), 0);
        ASSERT_EQ(TX_set_var_primal_init_values_all(ctx, x0), 0);
        hand.cones = {HandCone{0, 3, {1.0, 0.0, 0.0}, {{1, 0, 1.0}, {2, 1, 1.0}}}};
        ASSERT_EQ(prepare(), 0);
        ASSERT_EQ(init(), 0);
    }
    void TearDown() override {
        gHandCones = nullptr;
        Hs71Barrier::TearDown();
    }
    double* cone(double* v) { return v + state().layout.coneEntryStart(); }
    Vec block(const double* v) const { return Vec(v, v + 3); }
};

void expectBlock(const Vec& got, const Vec& want, double tol = 1e-14) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], want[k], tol) << "entry " << k;
}

// Values, residual rows, gradient, Jacobian and Hessian products of the
// cone block: the cone rows read the cone vector less the cone slacks, which
// add -0.5 mu ln det(s) to the barrier value and -mu s^-1 to the gradient.
TEST_F(ConeBlock, BarrierTermsOfTheConeBlock) {
    BarrierState& b = state();
    const BarrierLayout& L = b.layout;
    const double mu = b.mu;
    ASSERT_EQ(L.coneCount, 1);
    ASSERT_EQ(L.ineqRows, 0);
    ASSERT_EQ(L.jacNnz, 5) << "two cone terms and three slack entries";
    EXPECT_EQ(b.rowOfConstraint[0], L.coneRowStart());
    EXPECT_EQ(std::vector<int32_t>(b.constraintOfRow, b.constraintOfRow + 3), (std::vector<int32_t>{0, 0, 0}));
    expectBlock(block(cone(b.x)), {1.0, 0.3, -0.4});
    expectBlock(block(b.lambda + L.coneRowStart()), {1.0, 0.0, 0.0});
    expectBlock(block(b.conMinusBound + L.coneRowStart()), {1.0, 0.3, -0.4});
    expectBlock(block(b.residual + L.coneRowStart()), {0.0, 0.0, 0.0});
    EXPECT_NEAR(b.barrierValue, -0.1 - 0.5 * mu * std::log(0.75), 1e-14);
    expectBlock(block(cone(b.gBar)), {-mu / 0.75, mu * 0.3 / 0.75, -mu * 0.4 / 0.75});
    const std::vector<int32_t> rows(b.jac.rowIndex, b.jac.rowIndex + 5), cols(b.jac.colIndex, b.jac.colIndex + 5);
    EXPECT_EQ(rows, (std::vector<int32_t>{1, 2, 0, 1, 2}));
    EXPECT_EQ(cols, (std::vector<int32_t>{0, 1, 2, 3, 4}));
    expectBlock(Vec(b.jac.values, b.jac.values + 5), {1, 1, -1, -1, -1});

    // A trial point: the cone rows' residual is the cone vector less the slacks.
    Vec trial(b.x, b.x + L.primalLength);
    trial[0] = 0.5;
    Vec residual(static_cast<size_t>(L.mSys));
    double value = 0.0;
    ASSERT_EQ(runArmed(ctx, false, [&] { return formfc(ctx, trial.data(), &value, residual.data()); }), 0);
    expectBlock(Vec(residual.begin(), residual.begin() + 3), {0.0, 0.2, 0.0});

    // The barrier Hessian's cone block is P(w)^-1 at the scaling point.
    const Vec v{0.5, -1.0, 2.0};
    Vec primal(b.x, b.x + L.primalLength), dir(static_cast<size_t>(L.primalLength)), hv(dir.size()), p2(3);
    std::copy(v.begin(), v.end(), cone(dir.data()));
    SOConeScalingPoint(ctx);
    SOConeMultiplyToP2(ctx, v.data(), p2.data());
    ASSERT_EQ(
        runArmed(ctx, false, [&] { return lagrHessVecProduct(ctx, primal.data(), dir.data(), hv.data(), b.lambda); }),
        0);
    expectBlock(block(cone(hv.data())), p2);
}

// The slack reset moves a cone block to its cone vector when that lies deeper
// inside, with the barrier value; the shift of the convex start lifts blocks
// outside their cones back in, primal and dual.
TEST_F(ConeBlock, SlackResetAndShiftOfConeBlocks) {
    BarrierState& b = state();
    const BarrierLayout& L = b.layout;
    const double mu = b.mu;
    double* s = cone(b.x);
    s[0] = 0.9;  // det 0.56 < 0.75
    b.residual[L.coneRowStart()] = 0.1;
    b.residualSquares[L.coneRowStart()] = 0.01;
    b.residualSquareSum = 0.01;
    double value = 1.0;
    resetSlacks(ctx, mu, b.x, &value, b.residual, 0);
    expectBlock(block(s), {1.0, 0.3, -0.4});
    EXPECT_NEAR(value, 1.0 + 0.5 * mu * (std::log(0.56) - std::log(0.75)), 1e-14);
    EXPECT_EQ(b.residual[L.coneRowStart()], 0.0);
    EXPECT_EQ(b.residualSquareSum, 0.0);

    // A step that leaves the cone: (1, 0.3, -0.4) + (-0.9, 0.7, 0.4) = (0.1, 1, 0),
    // violation 1 - 0.01 = 0.99, so the leading entry becomes sqrt(0.01 + 2.98^2);
    // the multipliers e + (-0.9, 0.7, 0.4) violate by 0.64: sqrt(0.01 + 2.28^2).
    Vec step(static_cast<size_t>(L.primalLength)), dl(static_cast<size_t>(L.mSys));
    std::copy_n(Vec{-0.9, 0.7, 0.4}.begin(), 3, cone(step.data()));
    std::copy_n(Vec{-0.9, 0.7, 0.4}.begin(), 3, dl.begin() + L.coneRowStart());
    Vec trial(static_cast<size_t>(L.primalLength)), lambdaTrial(static_cast<size_t>(L.mSys));
    slackShift(ctx, trial.data(), step.data(), dl.data(), lambdaTrial.data(), b.x, 3);
    const double lead = std::sqrt(0.01 + 2.98 * 2.98);
    expectBlock(block(cone(trial.data())), {lead, 1.0, 0.0});
    expectBlock(block(lambdaTrial.data() + L.coneRowStart()), {std::sqrt(0.01 + 2.28 * 2.28), 0.7, 0.4});
    EXPECT_EQ(trial[0], b.x[0]) << "the variables keep their values";
}

// Multiplier safeguards: a cone block far from its central pair becomes
// mu s^-1; blocks projected or blended stay inside their cones by the margin.
TEST_F(ConeBlock, MultiplierSafeguardsOfConeBlocks) {
    BarrierState& b = state();
    const BarrierLayout& L = b.layout;
    const double mu = b.mu;
    Vec z(b.lambda, b.lambda + L.mSys);
    std::copy_n(Vec{0.01, 0.0, 0.0}.begin(), 3, z.begin() + L.coneRowStart());  // det 1e-4 < mu^2 / 0.75
    replaceNegByPrimal(ctx, mu, b.x, z.data());
    expectBlock(Vec(z.begin(), z.begin() + 3), {mu / 0.75, -mu * 0.3 / 0.75, mu * 0.4 / 0.75});

    std::copy_n(Vec{1.0, 3.0, 4.0}.begin(), 3, z.begin());
    replaceNegByZero(ctx, z.data(), z.data());
    expectBlock(Vec(z.begin(), z.begin() + 3), {5.0, 3.0, 4.0});

    Vec out(z.size());
    std::fill(z.begin(), z.end(), 0.0);
    blendLSMultipliers(ctx, mu, b.x, z.data(), b.tau, out.data(), 0);
    expectBlock(Vec(out.begin(), out.begin() + 3), {mu, 0.0, 0.0});
}

// min c'x over the intersection of balls ||x - p_i|| <= r_i, all holding a
// common point; as native cones and, for comparison, as the convex quadratic
// constraints ||x - p_i||^2 <= r_i^2 the barrier solves without cones.
struct Balls {
    int32_t d, count;
    std::vector<double> c, centre, radius;  // centre: count x d
};

Balls randomBalls(unsigned seed, int32_t d, int32_t count) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0), r(0.5, 2.0);
    Balls b{d, count, {}, {}, {}};
    std::vector<double> common(static_cast<size_t>(d));
    for (double& v : common) v = u(rng);
    for (int32_t j = 0; j < d; ++j) b.c.push_back(u(rng));
    for (int32_t i = 0; i < count; ++i) {
        double dist = 0.0;
        for (int32_t j = 0; j < d; ++j) {
            b.centre.push_back(common[static_cast<size_t>(j)] + u(rng));
            const double e = b.centre.back() - common[static_cast<size_t>(j)];
            dist += e * e;
        }
        b.radius.push_back(std::sqrt(dist) + r(rng));
    }
    return b;
}

TEST_F(ConeSolve, BallsAgreeWithTheirQuadraticForm) {
    // Three of 4 balls in 5 dimensions, three of 10 in 12.
    for (unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
        SCOPED_TRACE(seed);
        const Balls balls = randomBalls(seed, seed < 4 ? 5 : 12, seed < 4 ? 4 : 10);
        const int32_t d = balls.d;
        Result runs[2];
        for (int native : {1, 0}) {
            close();
            open();
            ASSERT_EQ(TX_add_vars(ctx, d, nullptr), 0);
            for (int32_t j = 0; j < d; ++j)
                ASSERT_EQ(TX_add_obj_linear_term(ctx, j, balls.c[static_cast<size_t>(j)]), 0);
            ASSERT_EQ(TX_add_cons(ctx, balls.count, nullptr), 0);
            hand.cones.clear();
            for (int32_t i = 0; i < balls.count; ++i) {
                const double* p = balls.centre.data() + static_cast<size_t>(i) * d;
                const double r = balls.radius[static_cast<size_t>(i)];
                if (native) {
                    NormCon n{d, unitCoords(0, d), {}, {}, r};
                    for (int32_t j = 0; j < d; ++j) n.constants.push_back(-p[j]);
                    std::vector<int> index(static_cast<size_t>(d));
                    for (int32_t j = 0; j < d; ++j) index[static_cast<size_t>(j)] = j;
                    const std::vector<double> ones(static_cast<size_t>(d), 1.0);
                    ASSERT_EQ(TX_add_con_L2norm(ctx, i, d, d, index.data(), index.data(), ones.data(),
                                                n.constants.data()),
                              0);
                    ASSERT_EQ(TX_set_con_upbnd(ctx, i, r), 0);
                    hand.cones.push_back(coneOf(n, i));
                } else {
                    double pp = 0.0;
                    for (int32_t j = 0; j < d; ++j) {
                        ASSERT_EQ(TX_add_con_quadratic_term(ctx, i, j, j, 1.0), 0);
                        ASSERT_EQ(TX_add_con_linear_term(ctx, i, j, -2.0 * p[j]), 0);
                        pp += p[j] * p[j];
                    }
                    ASSERT_EQ(TX_set_con_upbnd(ctx, i, r * r - pp), 0);
                }
            }
            ASSERT_EQ(TX_set_double_param(ctx, TX_PARAM_OPTTOL, 1e-8), 0);
            runs[native] = solve(d);
            ASSERT_EQ(runs[native].rc, 0) << puts.take();
        }
        EXPECT_NEAR(runs[1].obj, runs[0].obj, 1e-6 * std::max(1.0, std::fabs(runs[0].obj)));
        for (int32_t j = 0; j < d; ++j)
            EXPECT_NEAR(runs[1].x[static_cast<size_t>(j)], runs[0].x[static_cast<size_t>(j)], 1e-4) << "x" << j;
    }
}

}  // namespace
