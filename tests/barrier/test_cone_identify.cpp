// Second-order cones found in the host's model: L2-norm constraints and
// quadratic constraints of cone shape solved through TX_solve to their known
// optima, the messages of identification, the refusals of bad cone data, the
// release that lets a second solve repeat the first, and the decisions made
// while the cones are set up.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "barrier/barrier_state.h"
#include "barrier/barrier_steps.h"
#include "barrier/cones/cones.h"
#include "core/memory.h"
#include "puts_capture.h"
#include "tarvex.h"
#include "tarvex_params.h"

namespace {

constexpr double kInf = TX_INFBOUND;

// ||A x + b|| + c'x <= up, A given by (coordinate, variable, coefficient).
struct Norm {
    int32_t nCoords;
    std::vector<int> coord, var;
    std::vector<double> coef;
    std::vector<double> constants;  // empty: none
    std::vector<std::pair<int, double>> linear;
    double up;
};
// lo <= sum of terms + sum of quadratic terms <= up.
struct Row {
    std::vector<std::pair<int, double>> linear;
    std::vector<std::tuple<int, int, double>> quadratic;
    double lo, up;
};
struct Model {
    const char* name;
    int32_t n;
    std::vector<double> objective;
    std::vector<double> varLo, varUp;  // empty: free
    std::vector<Norm> norms;           // constraints 0 ..
    std::vector<Row> rows;             // after the norms
    double fStar;
    std::vector<double> xStar;
    double xTol;
};

Norm unitNorm(int first, int count, double up) {
    Norm c{count, {}, {}, {}, {}, {}, up};
    for (int k = 0; k < count; ++k) {
        c.coord.push_back(k);
        c.var.push_back(first + k);
        c.coef.push_back(1.0);
    }
    return c;
}

const double kS2 = std::sqrt(2.0);

Model soc1() { return {"SOC1", 2, {1, 1}, {}, {}, {unitNorm(0, 2, 1.0)}, {}, -kS2, {-std::sqrt(0.5), -std::sqrt(0.5)}, 1e-6}; }

std::vector<Model> normModels() {
    Model distance{"distance", 3, {0, 0, 1}, {}, {}, {unitNorm(0, 2, 0.0)}, {{{{0, 1.0}, {1, 1.0}}, {}, 1.0, 1.0}},
                   3.0 * kS2, {0.0, 1.0, 3.0 * kS2}, 1e-3};
    distance.norms[0].constants = {-3.0, -4.0};
    distance.norms[0].linear = {{2, -1.0}};
    Model portfolio{"portfolio", 2, {-1, -2}, {0, 0}, {}, {unitNorm(0, 2, 0.8)}, {{{{0, 1.0}, {1, 1.0}}, {}, 1.0, 1.0}},
                    -1.7645751311064590, {0.2354248688935409, 0.7645751311064591}, 1e-6};
    Model twoCones{"sizes 10 and 2", 10, std::vector<double>(10, 1.0), {}, {}, {unitNorm(0, 9, 1.0), unitNorm(9, 1, 2.0)},
                   {}, -5.0, {}, 1e-5};
    for (int j = 0; j < 9; ++j) twoCones.xStar.push_back(-1.0 / 3.0);
    twoCones.xStar.push_back(-2.0);
    return {soc1(), distance, portfolio, twoCones};
}

// SOC2: x1^2 + x2^2 - x3^2 <= 0, x3 >= 0, x1 + x2 = 2, min x3.
Model soc2() {
    return {"SOC2", 3, {0, 0, 1}, {-kInf, -kInf, 0.0}, {}, {},
            {{{}, {{0, 0, 1.0}, {1, 1, 1.0}, {2, 2, -1.0}}, -kInf, 0.0}, {{{0, 1.0}, {1, 1.0}}, {}, 2.0, 2.0}},
            kS2, {1.0, 1.0, kS2}, 1e-3};
}
// SOC3: z^2 - 2xy <= 0, x, y >= 0, z = 1, min x + y (variables x, y, z);
// z = 1 is a row, which presolve keeps when it is off.
Model soc3() {
    return {"SOC3", 3, {1, 1, 0}, {0.0, 0.0}, {}, {},
            {{{}, {{2, 2, 1.0}, {0, 1, -2.0}}, -kInf, 0.0}, {{{2, 1.0}}, {}, 1.0, 1.0}},
            kS2, {std::sqrt(0.5), std::sqrt(0.5), 1.0}, 1e-3};
}

// What the cone set-up left at the first termination test of a run.
struct Seen {
    int runs = 0;
    int32_t coneCount = -1, auxCount = -1, expanded = -1, parallel = -1, threads = -1;
    int32_t directInterval = -1, switchRule = -1, muRule = -1, maxCorrectors = -1, socRule = -1;
    std::vector<int32_t> kind, size;
    std::vector<double> coef;  // the cone terms
    std::vector<int32_t> entry, var;
    std::vector<int32_t> conKind;  // bound kinds of the constraints iterated on
    double leadLo = 0.0;           // lower bound of the first leading variable
    int32_t auxSeen = 0;           // reformulations of any phase of any run
    bool seen = false;
};
thread_local Seen* gSeen = nullptr;

void observe(TX_context* ctx, int32_t phase) {
    if (gSeen && ctx->barrier->layout.coneAuxCount > 0) gSeen->auxSeen = ctx->barrier->layout.coneAuxCount;
    if (phase != kPhaseTermination || !gSeen || gSeen->seen) return;
    Seen& s = *gSeen;
    ++s.runs;
    const BarrierState& b = *ctx->barrier;
    const SOConeData& c = b.cones;
    s.seen = true;
    s.coneCount = b.layout.coneCount;
    s.auxCount = b.layout.coneAuxCount;
    s.expanded = c.coneBlocksExpanded;
    s.parallel = c.conesParallel;
    s.threads = c.conicThreads;
    s.directInterval = ctx->effectiveBarDirectinterval;
    s.switchRule = ctx->effectiveBarSwitchrule;
    s.muRule = ctx->effectiveBarMurule;
    s.maxCorrectors = ctx->effectiveBarMaxcorrectors;
    s.socRule = b.socRule;
    s.kind.assign(c.coneKind, c.coneKind + b.layout.coneCount);
    s.size.assign(c.coneSize, c.coneSize + b.layout.coneCount);
    s.coef.assign(c.coneTermCoef, c.coneTermCoef + c.coneTermCount);
    s.entry.assign(c.coneTermEntry, c.coneTermEntry + c.coneTermCount);
    s.var.assign(c.coneTermVar, c.coneTermVar + c.coneTermCount);
    s.conKind.assign(ctx->preConBoundKinds, ctx->preConBoundKinds + ctx->pre_m);
    if (!s.var.empty()) s.leadLo = ctx->preVarLo[s.var[0]];
}

BarrierStepHooks observingHooks() {
    BarrierStepHooks h{};
    h.phaseEntered = &observe;
    return h;
}
const BarrierStepHooks kObserving = observingHooks();

struct ConeIdentify : ::testing::Test {
    TX_context* ctx = nullptr;
    PutsCapture puts;
    Seen seen;

    void SetUp() override {
        gSeen = &seen;
        open();
    }
    void TearDown() override {
        close();
        gSeen = nullptr;
    }
    void open() {
        ASSERT_EQ(TX_new(&ctx), 0);
        ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
        ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_OUTLEV, 1), 0);
        setBarrierStepHooks(ctx, &kObserving);
    }
    void close() {
        if (ctx) {
            EXPECT_EQ(TX_free(&ctx), 0);
        }
        ctx = nullptr;
    }
    void reopen() {
        close();
        open();
        seen = Seen{};
    }

    void build(const Model& m) {
        ASSERT_EQ(TX_add_vars(ctx, m.n, nullptr), 0);
        for (int j = 0; j < static_cast<int>(m.varLo.size()); ++j) {
            ASSERT_EQ(TX_set_var_lobnd(ctx, j, m.varLo[static_cast<size_t>(j)]), 0);
        }
        for (int j = 0; j < static_cast<int>(m.varUp.size()); ++j) {
            ASSERT_EQ(TX_set_var_upbnd(ctx, j, m.varUp[static_cast<size_t>(j)]), 0);
        }
        for (int j = 0; j < m.n; ++j) {
            if (m.objective[static_cast<size_t>(j)] != 0.0) {
                ASSERT_EQ(TX_add_obj_linear_term(ctx, j, m.objective[static_cast<size_t>(j)]), 0);
            }
        }
        const int norms = static_cast<int>(m.norms.size());
        ASSERT_EQ(TX_add_cons(ctx, norms + static_cast<int>(m.rows.size()), nullptr), 0);
        for (int i = 0; i < norms; ++i) {
            const Norm& c = m.norms[static_cast<size_t>(i)];
            ASSERT_EQ(TX_add_con_L2norm(ctx, i, c.nCoords, static_cast<int64_t>(c.coord.size()), c.coord.data(),
                                        c.var.data(), c.coef.data(), c.constants.empty() ? nullptr : c.constants.data()),
                      0);
            for (const auto& [var, coef] : c.linear) ASSERT_EQ(TX_add_con_linear_term(ctx, i, var, coef), 0);
            ASSERT_EQ(TX_set_con_upbnd(ctx, i, c.up), 0);
        }
        for (size_t k = 0; k < m.rows.size(); ++k) {
            const int i = norms + static_cast<int>(k);
            const Row& r = m.rows[k];
            for (const auto& [var, coef] : r.linear) ASSERT_EQ(TX_add_con_linear_term(ctx, i, var, coef), 0);
            for (const auto& [a, b, q] : r.quadratic) ASSERT_EQ(TX_add_con_quadratic_term(ctx, i, a, b, q), 0);
            ASSERT_EQ(TX_set_con_lobnd(ctx, i, r.lo), 0);
            ASSERT_EQ(TX_set_con_upbnd(ctx, i, r.up), 0);
        }
    }

    struct Result {
        int rc = 1;
        int iterations = -1;
        double obj = 0.0;
        std::vector<double> x;
        std::string log;
    };
    Result solve(int32_t n) {
        Result r;
        r.rc = TX_solve(ctx);
        r.x.assign(static_cast<size_t>(n), 0.0);
        std::vector<double> lambda(static_cast<size_t>(n) + 64);
        int status = -1;
        EXPECT_EQ(TX_get_solution(ctx, &status, &r.obj, r.x.data(), lambda.data()), 0);
        EXPECT_EQ(TX_get_number_iters(ctx, &r.iterations), 0);
        r.log = puts.take();
        return r;
    }

    // The point satisfies every constraint of the model to 1e-6.
    void expectFeasible(const Model& m, const std::vector<double>& x) {
        for (const Norm& c : m.norms) {
            std::vector<double> v(static_cast<size_t>(c.nCoords), 0.0);
            for (size_t k = 0; k < c.coord.size(); ++k)
                v[static_cast<size_t>(c.coord[k])] += c.coef[k] * x[static_cast<size_t>(c.var[k])];
            double norm = 0.0;
            for (int e = 0; e < c.nCoords; ++e) {
                const double ve = v[static_cast<size_t>(e)] + (c.constants.empty() ? 0.0 : c.constants[static_cast<size_t>(e)]);
                norm += ve * ve;
            }
            double value = std::sqrt(norm);
            for (const auto& [var, coef] : c.linear) value += coef * x[static_cast<size_t>(var)];
            EXPECT_LE(value, c.up + 1e-6) << "norm constraint";
        }
        for (const Row& r : m.rows) {
            double value = 0.0;
            for (const auto& [var, coef] : r.linear) value += coef * x[static_cast<size_t>(var)];
            for (const auto& [a, b, q] : r.quadratic) value += q * x[static_cast<size_t>(a)] * x[static_cast<size_t>(b)];
            EXPECT_GE(value, r.lo - 1e-6);
            EXPECT_LE(value, r.up + 1e-6);
        }
        for (size_t j = 0; j < m.varLo.size(); ++j) EXPECT_GE(x[j], m.varLo[j] - 1e-6);
        for (size_t j = 0; j < m.varUp.size(); ++j) EXPECT_LE(x[j], m.varUp[j] + 1e-6);
    }

    Result solveAndCheck(const Model& m) {
        build(m);
        Result r = solve(m.n);
        EXPECT_EQ(r.rc, 0) << r.log;
        EXPECT_NEAR(r.obj, m.fStar, 1e-6 * std::max(1.0, std::fabs(m.fStar))) << r.log;
        for (size_t j = 0; j < m.xStar.size(); ++j) EXPECT_NEAR(r.x[j], m.xStar[j], m.xTol) << "x" << j;
        expectFeasible(m, r.x);
        return r;
    }
};

const char* kOneCone = "\nTarvex identified 1 second order cone constraint (after the presolve).\n";
const char* kSocp = "The problem is identified as a SOCP.\n";

// L2-norm constraints become native cones of kind 3 and solve to their optima.
TEST_F(ConeIdentify, NormConstraintsSolveAsNativeCones) {
    for (const Model& m : normModels()) {
        SCOPED_TRACE(m.name);
        reopen();
        const Result r = solveAndCheck(m);
        EXPECT_EQ(seen.coneCount, static_cast<int32_t>(m.norms.size()));
        EXPECT_EQ(seen.auxCount, 0);
        for (int32_t k : seen.kind) EXPECT_EQ(k, kConeL2Norm);
        const bool one = m.norms.size() == 1;
        EXPECT_EQ(r.log.find(kOneCone) != std::string::npos, one) << r.log;
        if (!one) {
            EXPECT_NE(r.log.find("\nTarvex identified 2 second order cone constraints (after the presolve).\n"),
                      std::string::npos);
        }
        EXPECT_NE(r.log.find(kSocp), std::string::npos);
    }
}

// Under bar_conic_enable 0 the L2-norm constraints are identified (the count
// line and the closing hint are printed) and rewritten as quadratic
// constraints over auxiliaries, which solve to the same optima. The models
// whose norms bound nothing but free variables (SOC1, the two cones) take a
// first direct step that the line search rejects, and go on with CG steps:
// SOC1's first CG step ends at an interior point whose linking-row
// multipliers balance the objective, which is not optimal.
TEST_F(ConeIdentify, NormConstraintsSolveReformulated) {
    for (const Model& m : normModels()) {
        SCOPED_TRACE(m.name);
        reopen();
        ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_BAR_CONIC_ENABLE, 0), 0);
        build(m);
        const Result r = solve(m.n);
        EXPECT_EQ(seen.coneCount, 0);
        EXPECT_EQ(seen.auxCount, static_cast<int32_t>(m.norms.size()));
        for (size_t i = 0; i < m.norms.size(); ++i) EXPECT_EQ(seen.conKind[i], 6);
        if (m.norms.size() == 1) {
            EXPECT_NE(r.log.find(kOneCone), std::string::npos) << r.log;
        }
        EXPECT_NE(r.log.find("\nHINT: Cone constraints were identified, but option bar_conic_enable=0.\n"),
                  std::string::npos);
        EXPECT_EQ(r.log.find(kSocp), std::string::npos);
        EXPECT_EQ(r.rc, 0) << r.log;
        EXPECT_NEAR(r.obj, m.fStar, 1e-6 * std::max(1.0, std::fabs(m.fStar)));
        for (size_t j = 0; j < m.xStar.size(); ++j) EXPECT_NEAR(r.x[j], m.xStar[j], m.xTol) << "x" << j;
        expectFeasible(m, r.x);
    }
}

// The rewrite solves the same models without the presolve, and under the
// CG algorithm, which never identifies cones and takes CG steps throughout.
TEST_F(ConeIdentify, NormConstraintsSolveReformulatedUnderOtherSettings) {
    struct Case {
        int param, value;
    };
    for (const Case c : {Case{TX_PARAM_PRESOLVE, 0}, Case{TX_PARAM_ALGORITHM, 2}}) {
        for (const Model& m : normModels()) {
            SCOPED_TRACE(testing::Message() << m.name << ", param " << c.param << " = " << c.value);
            reopen();
            ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_BAR_CONIC_ENABLE, 0), 0);
            ASSERT_EQ(TX_set_int_param(ctx, c.param, c.value), 0);
            const Result r = solveAndCheck(m);
            EXPECT_EQ(seen.coneCount, 0);
            EXPECT_EQ(seen.auxCount, static_cast<int32_t>(m.norms.size()));
        }
    }
}

// Quadratic constraints of cone shape (host coefficients; the store keeps
// 2, 2, -2 on the diagonal): a plain cone of kind 0 leads with x3; a rotated
// one of kind 2 leads with 0.5 sqrt(2) on x and y and has the coordinate
// 0.5 sqrt(2) (x - y). The relaxed lower bound of the leading variable is
// back after the solve, and a second solve repeats the first.
TEST_F(ConeIdentify, QuadraticConesSolve) {
    const double h = 0.5 * kS2;
    struct Case {
        Model model;
        int32_t kind;
        std::vector<double> coef;
        std::vector<int32_t> entry, var;
    };
    const Case cases[] = {
        {soc2(), kConeQuadratic, {1, 1, 1}, {0, 1, 2}, {2, 0, 1}},
        {soc3(), kConeQuadraticRotated, {h, h, h, -h, 1}, {0, 0, 1, 1, 2}, {0, 1, 0, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model.name);
        reopen();
        // Native cones are automatic only for models with L2-norm terms.
        ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_BAR_CONIC_ENABLE, 1), 0);
        ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_PRESOLVE, 0), 0);
        const Result r = solveAndCheck(c.model);
        EXPECT_NE(r.log.find(kOneCone), std::string::npos) << r.log;
        ASSERT_EQ(seen.coneCount, 1) << r.log;
        EXPECT_EQ(seen.kind, std::vector<int32_t>{c.kind});
        EXPECT_EQ(seen.size, std::vector<int32_t>{3});
        EXPECT_EQ(seen.entry, c.entry);
        EXPECT_EQ(seen.var, c.var);
        ASSERT_EQ(seen.coef.size(), c.coef.size());
        for (size_t k = 0; k < c.coef.size(); ++k) EXPECT_NEAR(seen.coef[k], c.coef[k], 1e-15) << k;
        // The cone's constraint is handled as one; the leading bound is back.
        EXPECT_EQ(seen.conKind[0], 5);
        const int32_t lead = c.kind == kConeQuadratic ? 2 : 0;
        EXPECT_EQ(seen.leadLo, -DBL_MAX);
        EXPECT_EQ(ctx->preVarLo[lead], 0.0);
        EXPECT_EQ(ctx->preVarBoundKinds[lead], 1);
        const Seen first = seen;
        seen = Seen{};
        const Result again = solve(c.model.n);
        EXPECT_EQ(again.rc, 0);
        EXPECT_EQ(again.iterations, r.iterations);
        EXPECT_EQ(again.obj, r.obj);
        EXPECT_EQ(again.x, r.x);
        EXPECT_EQ(seen.coef, first.coef);
    }
}

// ||x|| <= -1 with nothing but the norm cannot hold: -204 with its message,
// by the constraint's name when one is set, also when the constraint would
// be reformulated. With a linear term the leading entry is -1 - y, and the
// model is accepted (and infeasible).
TEST_F(ConeIdentify, NegativeInducedUpperBound) {
    const Model negative{"||x|| <= -1", 2, {1, 1}, {}, {}, {unitNorm(0, 2, -1.0)}, {}, 0.0, {}, 0.0};
    struct Case {
        int conicEnable;
        const char* name;
    };
    for (const Case c : {Case{1, nullptr}, Case{0, nullptr}, Case{1, "cone"}}) {
        SCOPED_TRACE(testing::Message() << "bar_conic_enable " << c.conicEnable << (c.name ? ", named" : ""));
        reopen();
        ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_BAR_CONIC_ENABLE, c.conicEnable), 0);
        build(negative);
        if (c.name) {
            const char* names[] = {c.name};
            ASSERT_EQ(TX_set_con_names_all(ctx, names), 0);
        }
        const Result r = solve(2);
        EXPECT_EQ(r.rc, TX_RC_INFEAS_CON_BOUNDS);
        const std::string head = c.name ? "\nERROR: Constraint cone contains an L2 norm term with\n"
                                        : "\nERROR: Constraint c[0] contains an L2 norm term with\n";
        EXPECT_NE(r.log.find(head + "       a negative induced upper bound.\n"), std::string::npos) << r.log;
        EXPECT_EQ(ctx->errorState, 1);
        EXPECT_EQ(seen.runs, 0);
        EXPECT_EQ(ctx->barrier->layout.coneCount + ctx->barrier->layout.coneAuxCount, 0);
    }
    reopen();
    Model withY = negative;
    withY.n = 3;
    withY.objective = {0, 0, 1};
    withY.norms[0].linear = {{2, 1.0}};
    build(withY);
    // min y over ||x|| + y <= -1 is unbounded: a few iterations show it.
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_MAXIT, 20), 0);
    const Result r = solve(3);
    EXPECT_EQ(r.log.find("negative induced upper bound"), std::string::npos) << r.log;
    EXPECT_NE(r.rc, TX_RC_INFEAS_CON_BOUNDS);
}

// A finite lower bound on a norm constraint: the solve call refuses it with
// its own message; one that reaches identification anyway (here put into
// the presolved bounds) ends the solve with -507 and no message of its own.
void resetAndLowerBound(TX_context* ctx) {
    barrier_body::resetSOConeData(ctx);
    ctx->preConLo[0] = -5.0;
}

TEST_F(ConeIdentify, FiniteLowerBoundIsRefused) {
    build(soc1());
    ASSERT_EQ(TX_set_con_lobnd(ctx, 0, -5.0), 0);
    Result r = solve(2);
    EXPECT_EQ(r.rc, TX_RC_BAD_CON_DATA);
    EXPECT_NE(r.log.find("ERROR: Currently L2 norm structure may only be added to one-sided\n"
                         "       inequality constraints with a finite upper bound.\n"),
              std::string::npos)
        << r.log;

    for (int conicEnable : {1, 0}) {
        SCOPED_TRACE(conicEnable);
        reopen();
        BarrierStepHooks hooks = observingHooks();
        hooks.resetSOConeData = &resetAndLowerBound;
        setBarrierStepHooks(ctx, &hooks);
        ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_BAR_CONIC_ENABLE, conicEnable), 0);
        build(soc1());
        r = solve(2);
        setBarrierStepHooks(ctx, &kObserving);
        EXPECT_EQ(r.rc, TX_RC_BAD_CON_DATA);
        EXPECT_EQ(r.log.find("ERROR: Constraint"), std::string::npos) << r.log;
        EXPECT_EQ(r.log.find("L2 norm"), std::string::npos) << r.log;
        EXPECT_EQ(ctx->errorState, 1);
        EXPECT_EQ(ctx->barrier->layout.coneCount + ctx->barrier->layout.coneAuxCount, 0);
        EXPECT_EQ(ctx->barrier->cones.coneConstraint, nullptr);
        EXPECT_EQ(ctx->barrier->cones.reformConstraint, nullptr);
    }
}

// The direct algorithm with the exact Hessian alone identifies cones: under
// finite-difference Hessian products, or the CG algorithm, the norm
// constraint is reformulated without a count line.
TEST_F(ConeIdentify, OtherSettingsReformulateWithoutIdentifying) {
    struct Case {
        int param, value;
    };
    for (const Case c : {Case{TX_PARAM_HESSOPT, TX_HESSOPT_PRODUCT_FINDIFF}, Case{TX_PARAM_ALGORITHM, 2}}) {
        SCOPED_TRACE(testing::Message() << "param " << c.param << " = " << c.value);
        reopen();
        ASSERT_EQ(TX_set_int_param(ctx, c.param, c.value), 0);
        const Model portfolio = normModels()[2];
        build(portfolio);
        const Result r = solve(portfolio.n);
        EXPECT_EQ(r.log.find("second order cone"), std::string::npos) << r.log;
        EXPECT_EQ(seen.coneCount, 0);
        EXPECT_EQ(seen.auxSeen, 1) << r.log;
        EXPECT_EQ(ctx->numConesFound, 0);
    }
}

// A rejected step of a model with cones that is not a pure cone program
// restarts the barrier once, without identification: the L2-norm constraint
// is then reformulated, and the restarted run (CG steps first) solves the
// model to its optimum. The request reaches the next run once, so
// the restart is not repeated, and a second solve of the context repeats the
// first, restart and all.
int rejectConeSteps(TX_context* ctx) {
    if (ctx->barrier->layout.coneCount > 0) return 0;
    return barrier_body::barrierLineSearch(ctx);
}

TEST_F(ConeIdentify, RestartWithoutIdentificationAndASecondSolve) {
    BarrierStepHooks hooks = observingHooks();
    hooks.lineSearch = &rejectConeSteps;
    setBarrierStepHooks(ctx, &hooks);
    // The portfolio with x1^2 + x2^2 <= 4, which is not a cone: no SOCP.
    Model m = normModels()[2];
    m.rows.push_back({{}, {{0, 0, 1.0}, {1, 1, 1.0}}, -kInf, 4.0});
    build(m);
    const char* restart = "WARNING: CG invoked when conic_enable=yes.\n"
                          "         Restarting (without cone identification).\n";
    Result runs[2];
    for (Result& r : runs) {
        seen = Seen{};
        r = solve(m.n);
        const size_t at = r.log.find(restart);
        EXPECT_NE(at, std::string::npos) << r.log;
        EXPECT_EQ(r.log.rfind(restart), at) << "restarted once";
        EXPECT_EQ(r.log.find(kOneCone), r.log.rfind(kOneCone));
        EXPECT_LT(r.log.find(kOneCone), at);
        EXPECT_EQ(r.log.find(kSocp), std::string::npos);
        EXPECT_EQ(seen.coneCount, 1) << "the first run's cone";
        EXPECT_EQ(seen.auxSeen, 1) << "the restarted run's reformulation";
        EXPECT_EQ(ctx->restartRequest, 0);
        EXPECT_EQ(ctx->barrier->layout.coneAuxCount + ctx->barrier->layout.coneCount, 0) << "released";
        EXPECT_EQ(ctx->preConBoundKinds[0], 2);
        EXPECT_EQ(r.rc, 0) << r.log;
        EXPECT_NEAR(r.obj, m.fStar, 1e-6 * std::max(1.0, std::fabs(m.fStar)));
        for (size_t j = 0; j < m.xStar.size(); ++j) EXPECT_NEAR(r.x[j], m.xStar[j], m.xTol) << "x" << j;
        expectFeasible(m, r.x);
    }
    EXPECT_EQ(runs[1].rc, runs[0].rc);
    EXPECT_EQ(runs[1].iterations, runs[0].iterations);
    EXPECT_EQ(runs[1].obj, runs[0].obj);
    EXPECT_EQ(runs[1].x, runs[0].x);
    setBarrierStepHooks(ctx, &kObserving);
}

// A solve abandoned through the recovery point (out of memory at any
// allocation) still puts back the cone marks and the relaxed bound, and
// leaves no cone data behind.
TEST_F(ConeIdentify, AnAbandonedSolveReleasesTheCones) {
    int abandoned = 0;
    for (long successes = 0; successes < 2000; successes += 7) {
        reopen();
        ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_BAR_CONIC_ENABLE, 1), 0);
        ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_PRESOLVE, 0), 0);
        build(soc2());
        memorySetFailAfter(successes);
        const int rc = TX_solve(ctx);
        memorySetFailAfter(-1);
        puts.take();
        if (rc == 0) break;
        ASSERT_EQ(rc, TX_RC_NO_MEMORY) << successes;
        if (!ctx->barrier || !seen.seen) continue;
        ++abandoned;
        SCOPED_TRACE(successes);
        const SOConeData& c = ctx->barrier->cones;
        EXPECT_EQ(ctx->barrier->layout.coneCount, 0);
        EXPECT_EQ(c.coneConstraint, nullptr);
        EXPECT_EQ(c.relaxedLeadBound, nullptr);
        EXPECT_EQ(ctx->preConBoundKinds[0], 2);
        EXPECT_EQ(ctx->preVarLo[2], 0.0);
    }
    EXPECT_GT(abandoned, 0) << "no allocation failed while the cones were set up";
}

// ---- decisions of the set-up ----

TEST(ConeSetUp, ExpandedBlocks) {
    const int32_t dense[] = {2, 2, 2}, mixed[] = {2, 10}, large[] = {4, 5}, small[] = {3, 3, 3, 3};
    EXPECT_EQ(coneBlocksExpandedFor(dense, 3), 0);  // 12 <= 3 x 6 + 4 x 3
    EXPECT_EQ(coneBlocksExpandedFor(mixed, 2), 1);  // 6 x 2 / 10 + 3 = 4 < 10
    EXPECT_EQ(coneBlocksExpandedFor(large, 2), 1);  // every cone of size 4 or more
    EXPECT_EQ(coneBlocksExpandedFor(small, 4), 0);  // 36 <= 3 x 12 + 4 x 4
}

TEST(ConeSetUp, ThreadsOfTheConeLoops) {
    struct Case {
        int32_t cones, option, team;
        bool nested;
        int32_t parallel, threads;
    };
    const Case cases[] = {
        {10000, 0, 4, true, 1, 4}, {9999, 0, 4, true, 0, 1}, {10000, 0, 1, true, 0, 1},
        {3, 2, 4, true, 1, 2},     {3, 2, 4, false, 0, 1},   {10000, 1, 4, true, 0, 1},
        {10000, -3, 4, true, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cones << " cones, conic_numthreads " << c.option);
        const ConeThreads t = decideConeThreads(c.cones, c.option, c.team, c.nested);
        EXPECT_EQ(t.parallel, c.parallel);
        EXPECT_EQ(t.threads, c.threads);
    }
}

// A run with cones adjusts the effective options it reads, not the options.
TEST_F(ConeIdentify, OptionAdjustmentsOfARunWithCones) {
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_BAR_DIRECTINTERVAL, 10), 0);
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_SOC, 1), 0);
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_BAR_SWITCHRULE, TX_BAR_SWITCHRULE_AGGRESSIVE), 0);
    const Model m = soc1();
    const Result r = solveAndCheck(m);
    EXPECT_EQ(seen.directInterval, 0);
    EXPECT_EQ(seen.socRule, 0);
    EXPECT_EQ(seen.switchRule, 2);
    EXPECT_EQ(seen.muRule, 5);
    EXPECT_EQ(seen.maxCorrectors, 5);
    EXPECT_EQ(seen.parallel, 0);
    EXPECT_EQ(seen.threads, 1);
    int v = -1;
    ASSERT_EQ(TX_get_int_param(ctx, TX_PARAM_BAR_DIRECTINTERVAL, &v), 0);
    EXPECT_EQ(v, 10);
    ASSERT_EQ(TX_get_int_param(ctx, TX_PARAM_SOC, &v), 0);
    EXPECT_EQ(v, 1);
}

}  // namespace
