// The hybrid Quesada-Grossman method (mip_method 2): whole solves of the
// test models and a small MIPLIB file, the master's rows from linearisations
// at a point, its node log, and a failed evaluation.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/context.h"
#include "cuts/lincons_store.h"
#include "mip/hqg_solver.h"
#include "mip/minlp_solver.h"
#include "mip/mip_models.h"
#include "mip/node_tree.h"
#include "public_data.h"
#include "puts_capture.h"

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Holds one context at a time and the capture of its output. The callback is given the address of
// puts, so puts has to outlive the context; TearDown frees the context before the members go.
struct Hybrid : ::testing::Test {
    TX_context* ctx = nullptr;
    PutsCapture puts;

    // Overwrites ctx without freeing it, so a test that goes through several models has to free
    // the previous context first. The callback goes in before the options, so what setting them
    // prints is captured too.
    void use(const char* name) {
        ctx = mipmodels::newContext(name);
        ASSERT_NE(ctx, nullptr);
        ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
        setInt(TX_PARAM_MIP_METHOD, TX_MIP_METHOD_HQG);
        setInt(TX_PARAM_MIP_LPALG, 1);
    }
    void setInt(int param, int value) { ASSERT_EQ(TX_set_int_param(ctx, param, value), 0); }
    std::vector<double> point() {
        int n = 0;
        EXPECT_EQ(TX_get_number_vars(ctx, &n), 0);
        std::vector<double> x(static_cast<size_t>(n));
        int status = 0;
        double obj = 0.0;
        EXPECT_EQ(TX_get_solution(ctx, &status, &obj, x.data(), nullptr), 0);
        return x;
    }
    void TearDown() override {
        // A test may already have freed the context itself, as the loops below do; this check
        // relies on TX_free having cleared the pointer.
        if (ctx) {
            EXPECT_EQ(TX_free(&ctx), 0);
        }
    }
};

// ---- whole solves ----

TEST_F(Hybrid, ConvexModelsReachTheirOptima) {
    struct Case {
        const char* name;
        bool nodeInteriorPoint;
    };
    // T7 grows its master by linearisations; T1 is an LP whose root cut
    // would settle it at the root, so the cut is off and the search runs.
    for (const Case& c : {Case{"T7", false}, Case{"T1", true}}) {
        const mipmodels::Model& m = mipmodels::model(c.name);
        use(c.name);
        setInt(TX_PARAM_CONVEX, 1);
        setInt(TX_PARAM_MIP_KNAPSACK, 0);
        if (c.nodeInteriorPoint) setInt(TX_PARAM_MIP_NODEALG, 1);
        const int rc = TX_solve(ctx);
        const std::string log = puts.take();
        // Both codes come with a point that must match the optimum below, but the line about an
        // optimal solution is demanded only with code 0.
        ASSERT_TRUE(rc == 0 || rc == TX_RC_MIP_EXPLORED_FEAS) << c.name << " " << rc;
        if (rc == 0) {
            EXPECT_TRUE(contains(log, "EXIT: Optimal solution found.\n")) << c.name;
        }
        EXPECT_TRUE(contains(log, "Tarvex using Hybrid QG method.\n")) << c.name;
        double obj = 0.0;
        ASSERT_EQ(TX_get_obj_value(ctx, &obj), 0);
        EXPECT_NEAR(obj, m.optimum, 1e-6) << c.name;
        const std::vector<double> x = point();
        for (size_t j = 0; j < x.size(); ++j) EXPECT_NEAR(x[j], m.xStar[j], 1e-5) << c.name << " " << j;
        if (std::string(c.name) == "T7") {
            EXPECT_TRUE(contains(log, " re ")) << "a node solved again";
        }
        EXPECT_EQ(TX_free(&ctx), 0);
    }
}

TEST_F(Hybrid, ANonConvexModelIsWarnedAboutAndGetsAnIntegerFeasiblePoint) {
    use("T6");
    const int rc = TX_solve(ctx);
    const std::string log = puts.take();
    EXPECT_TRUE(contains(log,
                         "WARNING: Option mip_method=2 not intended for nonconvex problem.\n"
                         "         Recommend switching to branch and bound method.\n"));
    ASSERT_TRUE(rc == 0 || rc == TX_RC_MIP_EXPLORED_FEAS || rc == TX_RC_MIP_EXPLORED_INFEAS) << rc;
    double obj = 0.0;
    ASSERT_EQ(TX_get_mip_incumbent_obj(ctx, &obj), 0);
    // The check is one-sided: on a nonconvex model the method may stop at a worse integer point,
    // so a larger value passes and a smaller one fails.
    EXPECT_GE(obj, 7.667180 - 1e-6);
    std::vector<double> x(5);
    ASSERT_EQ(TX_get_mip_incumbent_x(ctx, x.data()), 0);
    constexpr double tol = 1e-6;
    // The point is tested against relations, not against a stored solution. With x[2] = 0, x[3] =
    // 1 and x[4] = 1, the two equalities give x[0] = sqrt(1.25), about 1.118, and x[1] =
    // 1.5^(2/3), about 1.310; then 1.118 <= 1.6, 1.333 * 1.310 + 1 is about 2.75 <= 3, and 1 <= 0
    // + 1.
    for (int j = 2; j < 5; ++j) EXPECT_NEAR(x[j], std::round(x[j]), tol);
    EXPECT_NEAR(x[0] * x[0] + x[2], 1.25, tol);
    EXPECT_NEAR(std::pow(x[1], 1.5) + 1.5 * x[3], 3.0, tol);
    EXPECT_LE(x[0] + x[2], 1.6 + tol);
    EXPECT_LE(1.333 * x[1] + x[3], 3.0 + tol);
    EXPECT_LE(x[4], x[2] + x[3] + tol);
}

TEST_F(Hybrid, AMiplibFileReachesItsKnownOptimum) {
    if (!publicDataPresent()) GTEST_SKIP() << "no shared data folder";
    const auto optima = publicDataOptima("miplib3");
    // The one that finishes within seconds; the benchmark runs the others.
    for (const char* name : {"p0033"}) {
        const std::string path = publicDataFile("miplib3", name);
        // The map is asked with count first, since at further down throws for an unknown name.
        // ADD_FAILURE records the problem without leaving the test, so the loop can go on.
        if (!std::filesystem::exists(path) || !optima.count(name)) {
            ADD_FAILURE() << name << " missing from the shared data";
            continue;
        }
        ASSERT_EQ(TX_new(&ctx), 0);
        ASSERT_EQ(TX_load_mps_file(ctx, path.c_str()), TX_MPS_READ) << name;
        setInt(TX_PARAM_OUTLEV, 0);
        setInt(TX_PARAM_MIP_METHOD, TX_MIP_METHOD_HQG);
        setInt(TX_PARAM_MIP_LPALG, 1);
        setInt(TX_PARAM_MIP_NODEALG, 1);
        const int rc = TX_solve(ctx);
        ASSERT_TRUE(rc == 0 || rc == TX_RC_MIP_EXPLORED_FEAS) << name << " " << rc;
        double obj = 0.0;
        ASSERT_EQ(TX_get_obj_value(ctx, &obj), 0);
        const double known = optima.at(name);
        // The tolerance is relative above 1 and absolute below: a known value of 2000 allows 0.2,
        // one of 0.5 allows 1e-4.
        EXPECT_NEAR(obj, known, 1e-4 * std::fmax(1.0, std::fabs(known))) << name;
        EXPECT_EQ(TX_free(&ctx), 0);
    }
}

// ---- the master's rows ----

// A solver of T7 (x, y1, y2; c0 = x^2 + y1 <= 4 nonlinear, c1 = y1 + y2 <=
// 3.5 linear) with its derivatives at a point, by hand.
struct Master : Hybrid {
    // MINLPcreate also leaves this solver in ctx->minlpSolver; TearDown frees it through that
    // pointer, before the context that holds it.
    MinlpSolver* s = nullptr;
    HqgSolver* h = nullptr;
    std::vector<double> lo, up;

    void SetUp() override {
        use("T7");
        setInt(TX_PARAM_MIP_OUTLEVEL, 1);
        ASSERT_EQ(TX_update(ctx), 0);
        puts.take();
        s = MINLPcreate(ctx, 0, 1);
        s->nodeTree = TREEcreate(ctx, 2, 0, nullptr, ctx->objectiveGoal, 0, 0, 0, 0);
        lo.assign(ctx->app_xLoBnds, ctx->app_xLoBnds + 3);
        up.assign(ctx->app_xUpBnds, ctx->app_xUpBnds + 3);
        h = HQGcreate(ctx, 0, nullptr, s, s->nodeTree, nullptr, nullptr, lo.data(), up.data());
    }
    void TearDown() override {
        MINLPfree(&ctx->minlpSolver);
        Hybrid::TearDown();
    }
    // At (1, 1, 2) this is 1 + 2 * 0.16 + 0.49 = 1.81, the f of the linearisation test.
    static double objective(const double* x) {
        return (x[0] - 2) * (x[0] - 2) + 2 * (x[1] - 1.4) * (x[1] - 1.4) + (x[2] - 2.7) * (x[2] - 2.7);
    }
    static std::vector<double> gradient(const double* x) { return {2 * (x[0] - 2), 4 * (x[1] - 1.4), 2 * (x[2] - 2.7)}; }
    std::vector<double> constraints(const double* x) const { return {x[0] * x[0] + x[1], x[1] + x[2]}; }
    // Fills the values in the context's own order of nonzeros, read from its index arrays, so no
    // order is assumed here. The derivative of x^2 is the one entry that changes with the point;
    // the others are the coefficients 1 of y1 and y2.
    std::vector<double> jacobian(const double* x) const {
        std::vector<double> jac(static_cast<size_t>(ctx->app_nnzJ));
        for (int64_t k = 0; k < ctx->app_nnzJ; ++k)
            jac[k] = ctx->jacIndexCons[k] == 0 && ctx->jacIndexVars[k] == 0 ? 2 * x[0] : 1.0;
        return jac;
    }
    // Row r of the master: its bounds and its terms by column.
    struct Row {
        double lo, up;
        std::vector<double> coef;  // n + 1 columns
    };
    // The store keeps its nonzeros as row, column and value, so the whole list is scanned. Values
    // are summed, so two entries for the same place count together; column 3, after the three
    // variables, is the objective's z.
    Row row(int32_t r) const {
        const LinConsStore* master = h->master;
        Row out{master->rowLo[r], master->rowUp[r], std::vector<double>(4, 0.0)};
        for (int64_t k = 0; k < master->nnz; ++k)
            if (master->nzRow[k] == r) out.coef[master->nzCol[k]] += master->nzVal[k];
        return out;
    }
    static void expectCoefs(const Row& r, const std::vector<double>& expected) {
        for (size_t j = 0; j < expected.size(); ++j) EXPECT_NEAR(r.coef[j], expected[j], 1e-12) << j;
    }
    void build(const double* x) {
        const std::vector<double> g = gradient(x);
        HQGbuildInitialMaster(h, x, objective(x), g.data(), jacobian(x).data());
    }
};

TEST_F(Master, TheInitialMasterHoldsTheLinearRowsOnly) {
    const double x[] = {1, 1, 2};
    build(x);
    ASSERT_EQ(linConsNumRows(h->master), 1) << "a quadratic objective gets its rows later";
    const Row r = row(0);
    EXPECT_EQ(r.up, 3.5);
    EXPECT_LE(r.lo, -1e20);
    expectCoefs(r, {0, 1, 1, 0});
    EXPECT_EQ(h->nonlinearRows, 1);
    EXPECT_EQ(h->nonlinearNonzeros, 2);
}

TEST_F(Master, ALinearisationCoversTheObjectiveAndOnlyConstraintsWithAMultiplier) {
    const double x[] = {1, 1, 2};
    build(x);
    const std::vector<double> g = gradient(x), c = constraints(x), jac = jacobian(x);
    // z >= f + g (y - x): g y - z <= g x - f = -6.4 - 1.81.
    const std::vector<double> noMultiplier = {0, 0, 0, 0, 0};
    // The multipliers cover two constraints and three variables, entry 0 being that of c0. With
    // all of them zero, the objective's row alone arrives and the count goes from 1 to 2.
    HQGaddLinearization(h, x, noMultiplier.data(), objective(x), c.data(), g.data(), jac.data(), h->master);
    ASSERT_EQ(linConsNumRows(h->master), 2);
    Row r = row(1);
    EXPECT_EQ(r.lo, -DBL_MAX);
    EXPECT_NEAR(r.up, -8.21, 1e-12);
    // The first three coefficients are the gradient, and the -1 is z moved to the left side. At
    // the point itself the row reads -6.4 - z <= -8.21, so z >= 1.81, the objective there.
    expectCoefs(r, {-2, -1.6, -1.4, -1});

    // With a multiplier on x^2 + y1 <= 4: 2x + y1 <= 4 - 2 + 3.
    const std::vector<double> multiplier = {0.5, 0, 0, 0, 0};
    // The same point now adds two rows: the objective's once more, as repeats are not filtered
    // out, and then c0's at index 3.
    HQGaddLinearization(h, x, multiplier.data(), objective(x), c.data(), g.data(), jac.data(), h->master);
    ASSERT_EQ(linConsNumRows(h->master), 4);
    r = row(3);
    EXPECT_EQ(r.lo, -DBL_MAX);
    EXPECT_NEAR(r.up, 5.0, 1e-12);
    expectCoefs(r, {2, 1, 0, 0});
}

TEST_F(Master, FeasibilityCutsCoverOnlyViolatedNonlinearConstraints) {
    const double feasible[] = {1, 1, 2};
    build(feasible);
    HQGaddFeasibilityCuts(h, feasible, constraints(feasible).data(), jacobian(feasible).data(), h->master);
    EXPECT_EQ(linConsNumRows(h->master), 1);
    // x^2 + y1 = 5 > 4 (and y1 + y2 = 4.5 > 3.5, a linear row the master has).
    const double violated[] = {2, 1, 3.5};
    HQGaddFeasibilityCuts(h, violated, constraints(violated).data(), jacobian(violated).data(), h->master);
    ASSERT_EQ(linConsNumRows(h->master), 2);
    const Row r = row(1);
    // The derivatives (4, 1) times the point (2, 1) give 9, so the cut is 4x + y1 <= 8. The
    // violated point has 9 on the left and is cut off, while (1, 1, 2) has 5 and stays.
    EXPECT_NEAR(r.up, 4.0 - 5.0 + 9.0, 1e-12);
    expectCoefs(r, {4, 1, 0, 0});
}

// ---- node log ----

TEST_F(Master, NodeLinesCarryTheirKindsMarkers) {
    char bd[64];
    std::snprintf(bd, sizeof bd, "%14.6e                ", rootBound(s));
    const std::string b = bd;
    // No node is counted yet, and the line shows the objective beside an empty infeasibility
    // column. After countNode the same arguments print the 2 and leave the objective blank, as the
    // fourth case shows.
    HQGprintNodeLine(h, 2, 0, 1.5, kHqgLinePlain);
    EXPECT_EQ(puts.take(), "       0       0          1.500000e+00     " + b + "\n") << "the first line";
    countNode(s);
    const struct {
        // A count of 0 with status 0 earns the star in front; -1 leaves the column blank.
        int32_t iinf;
        // A nonzero status puts INFEASIBLE, or FAILED and the code, in place of the objective, and
        // the line then ends in an extra blank.
        int status;
        int kind;
        std::string line;
    } cases[] = {
        {0, 0, kHqgLineResolve, "*      1       0       0    1.500000e+00 re  " + b + "\n"},
        {0, 0, kHqgLineFeasible, "*      1       0       0    1.500000e+00  f  " + b + "\n"},
        {-1, 0, kHqgLinePruned, "       1       0            1.500000e+00 pr  " + b + "\n"},
        {2, 0, kHqgLinePlain, "       1       0       2                     " + b + "\n"},
        {2, TX_RC_LOCALLY_INFEASIBLE, kHqgLinePlain, "       1       0       2     INFEASIBLE      " + b + " \n"},
        {0, TX_RC_LOCALLY_INFEASIBLE, kHqgLineInfeasible, "       1       0             INFEASIBLE  ri  " + b + " \n"},
        {-1, -515, 9, "       1       0             FAILED -515 ??  " + b + " \n"},
    };
    for (const auto& c : cases) {
        HQGprintNodeLine(h, c.iinf, c.status, 1.5, c.kind);
        EXPECT_EQ(puts.take(), c.line) << c.kind << " " << c.iinf;
    }
    // Between intervals only integral points and the closing line print.
    setInt(TX_PARAM_MIP_OUTINTERVAL, 10);
    // One node has been counted, which is no multiple of 10, so a plain line is held back.
    HQGprintNodeLine(h, 2, 0, 1.5, kHqgLinePlain);
    EXPECT_EQ(puts.take(), "");
    HQGprintNodeLine(h, 2, 0, 1.5, kHqgLineClosing);
    EXPECT_NE(puts.take(), "");
}

// ---- evaluation failures ----

// x^2 + y <= 4 through a routine that fails once told to.
bool gFailEvaluations = false;
// Serves as both the value and the derivative callback and tells them apart by the request type;
// other types fail. It covers x^2 alone, since y is given as a linear term: at (1, 1) it returns 1
// while the whole constraint is 2.
int squareRoutine(TX_context*, TX_callback*, TX_eval_request* rq, TX_eval_result* res, void*) {
    if (gFailEvaluations) return -1;
    if (rq->type == TX_EVALFC) {
        res->conValues[0] = rq->x[0] * rq->x[0];
        return 0;
    }
    if (rq->type == TX_EVALGA) {
        res->jacValues[0] = 2 * rq->x[0];
        return 0;
    }
    return -1;
}

TEST(HybridEvaluation, AFailedEvaluationEndsTheRunWithItsLine) {
    TX_context* ctx = nullptr;
    ASSERT_EQ(TX_new(&ctx), 0);
    PutsCapture puts;
    ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
    // max x + y; x^2 + y <= 4; x in [0, 5], y integer in [0, 4].
    ASSERT_EQ(mipmodels::addVars(ctx, {0, 0}, {5, 4}, {mipmodels::kCont, mipmodels::kInt}, false), 0);
    mipmodels::Rows rows;
    rows.add(0, 1, 1.0);
    ASSERT_EQ(mipmodels::addCons(ctx, {-mipmodels::kInf}, {4}, rows), 0);
    ASSERT_EQ(mipmodels::linearObjective(ctx, TX_OBJGOAL_MAXIMIZE, {1, 1}), 0);
    const int cons[] = {0}, vars[] = {0};
    TX_callback* cb = nullptr;
    ASSERT_EQ(TX_add_eval_callback(ctx, 0, 1, cons, &squareRoutine, &cb), 0);
    ASSERT_EQ(TX_set_cb_grad(ctx, cb, 0, nullptr, 1, cons, vars, &squareRoutine), 0);
    ASSERT_EQ(TX_update(ctx), 0);
    MinlpSolver* s = MINLPcreate(ctx, 0, 1);
    s->nodeTree = TREEcreate(ctx, 2, 0, nullptr, ctx->objectiveGoal, 0, 0, 0, 0);
    std::vector<double> bl(ctx->app_xLoBnds, ctx->app_xLoBnds + 2), bu(ctx->app_xUpBnds, ctx->app_xUpBnds + 2);
    HqgSolver* h = HQGcreate(ctx, 0, nullptr, s, s->nodeTree, nullptr, nullptr, bl.data(), bu.data());
    std::vector<double> x{1, 1}, lambda(3, 0.0), c(1, 0.0), g(2, 0.0), jac(static_cast<size_t>(ctx->app_nnzJ), 0.0);
    double obj = 0.0;
    puts.take();
    // Set after the setup, so that the failure arises in the run, and cleared right after it so
    // that later evaluations work again.
    gFailEvaluations = true;
    const int rc = HQGrun(h, x.data(), lambda.data(), 0, &obj, c.data(), g.data(), jac.data(), nullptr, nullptr,
                          nullptr);
    gFailEvaluations = false;
    EXPECT_LT(rc, 0);
    EXPECT_TRUE(rc == TX_RC_EVAL_ERROR || rc == ctx->work.returnCode) << rc;
    EXPECT_TRUE(contains(puts.take(), "*** Error evaluating functions.\n"));
    EXPECT_EQ(h->state, kHqgFinished);
    // The routine works again by now, so the refusal comes from the finished state and not from
    // another failed evaluation.
    EXPECT_EQ(HQGrun(h, x.data(), lambda.data(), 0, &obj, c.data(), g.data(), jac.data(), nullptr, nullptr, nullptr),
              TX_RC_INTERNAL_ERROR)
        << "a finished run refuses a further call";
    MINLPfree(&ctx->minlpSolver);
    EXPECT_EQ(TX_free(&ctx), 0);
}

}  // namespace
