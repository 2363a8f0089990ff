// Post-solve through the solve call: the algorithm run is scripted to return
// the known optimum of the problem it is given (the presolved one, or the
// host's model with presolve off); the host must receive the same point and
// multipliers either way, and they must satisfy its KKT conditions.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "core/context.h"
#include "core/services.h"
#include "presolve/presolve.h"
#include "presolve/presolve_data.h"
#include "presolve/reduction_support.h"
#include "presolve/snapshots.h"
#include "presolve_fixture.h"
#include "puts_capture.h"
#include "tarvex.h"

namespace {

constexpr double kInf = DBL_MAX;

std::function<void(TX_context*)> gRun;

void scriptedRun(TX_context* ctx) {
    if (gRun) gRun(ctx);
    ctx->work.returnCode = 0;
    ctx->work.statusWord = kStatusFinished;
}

struct Solved {
    int rc = 0;
    std::string out;
    std::vector<double> x, lambda;
};

struct PostSolveTest : ::testing::Test {
    TX_context* ctx = nullptr;
    PutsCapture puts;

    void SetUp() override {
        setBarrierSolveHook(&scriptedRun);
        setActiveSetSolveHook(&scriptedRun);
    }
    void TearDown() override {
        if (ctx) TX_free(&ctx);
        setBarrierSolveHook(nullptr);
        setActiveSetSolveHook(nullptr);
        gRun = nullptr;
    }

    void load(const HostProblem& p, int presolve) {
        if (ctx) TX_free(&ctx);
        ASSERT_EQ(TX_new(&ctx), 0);
        ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
        ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_PRESOLVE, presolve), 0);
        ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_SCALE, 0), 0);
        loadProblem(ctx, p);
    }

    Solved solve(const HostProblem& p) {
        Solved s;
        puts.take();
        s.rc = TX_solve(ctx);
        s.out = puts.take();
        s.x.assign(p.xLo.size(), 0.0);
        s.lambda.assign(p.xLo.size() + p.cLo.size(), 0.0);
        int status = 0;
        double obj = 0.0;
        EXPECT_EQ(TX_get_solution(ctx, &status, &obj, s.x.data(), s.lambda.data()), 0);
        return s;
    }
};

// The scripted runs leave the optimum in the presolved problem's arrays in
// its own (minimising) terms, so one script serves both goals.
TEST_F(PostSolveTest, PresolvedAndFullRunsGiveTheHostTheSamePointAndMultipliers) {
    for (int goal : {0, 1}) {
        SCOPED_TRACE(goal);
        const HostProblem p = reducibleModel(goal);

        load(p, 0);
        gRun = [](TX_context* c) {
            ASSERT_EQ(c->pre_n, 5);
            ASSERT_EQ(c->pre_m, 4);
            const double x[] = {2, 0, 0, 3, 1};
            const double lambda[] = {0, 0.5, -1, 0, -2, -1, -2, 0, 0};
            std::copy(x, x + 5, c->preX);
            std::copy(lambda, lambda + 9, c->preLambda);
        };
        const Solved full = solve(p);
        ASSERT_EQ(full.rc, 0) << full.out;
        expectKkt(p, full.x, full.lambda);

        load(p, 1);
        gRun = [](TX_context* c) {
            ASSERT_EQ(c->pre_n, 2);
            ASSERT_EQ(c->pre_m, 1);
            // Only the fixed-variable records the run made stay, and the
            // post-solve stack points into them.
            const PresolveData* pd = c->presolve;
            ASSERT_NE(pd, nullptr);
            ASSERT_GT(pd->nFixed, 0);
            EXPECT_EQ(pd->fixedRecordCapacity, pd->nFixed);
            for (int32_t k = 0; k <= pd->stack->top; ++k) {
                const PresolveStackEntry* entry = pd->stack->entries[k];
                if (entry->type == kOpFixedVar) {
                    EXPECT_EQ(entry->record, &pd->fixedRecords[entry->recordIndex]);
                }
            }
            EXPECT_EQ(c->preVarUp[0], 3.0);
            EXPECT_EQ(c->preVarLo[1], 1.0);
            const double x[] = {3, 1};
            const double lambda[] = {0, 1, -1};
            std::copy(x, x + 2, c->preX);
            std::copy(lambda, lambda + 3, c->preLambda);
        };
        const Solved reduced = solve(p);
        ASSERT_EQ(reduced.rc, 0) << reduced.out;
        EXPECT_NE(reduced.out.find("Tarvex presolve eliminated 3 variables and 3 constraints.\n"), std::string::npos)
            << reduced.out;
        for (size_t j = 0; j < full.x.size(); ++j) EXPECT_NEAR(reduced.x[j], full.x[j], 1e-6) << "x" << j;
        for (size_t k = 0; k < full.lambda.size(); ++k)
            EXPECT_NEAR(reduced.lambda[k], full.lambda[k], 1e-6) << "lambda" << k;
        expectKkt(p, reduced.x, reduced.lambda);
    }
}

// The same through a whole solve: the run's end gate must not ask for option
// presolve, or the fixed variable keeps a zero bound multiplier.
TEST_F(PostSolveTest, ASolveWithPresolveOffPostSolvesTheReductionsOfComplementarityPairs) {
    HostProblem p;  // min 4 x0 + x1 + x2, x0 + x1 + x2 >= 1, x0 = 2, x1 _|_ x2
    p.xLo = {2, 0, 0};
    p.xUp = {2, 10, 10};
    p.cLo = {1};
    p.cUp = {kInf};
    p.cost = {4, 1, 1};
    p.start = {2, 0, 0};
    p.terms = {{0, 0, 1}, {0, 1, 1}, {0, 2, 1}};
    load(p, 0);
    const int first[] = {1};
    const int second[] = {2};
    ASSERT_EQ(TXR_addcompcons(ctx, 1, first, second), 0);
    gRun = [](TX_context* c) {
        ASSERT_EQ(c->pre_n, 2);  // x0 left the problem
        std::fill(c->preX, c->preX + c->pre_n, 0.0);
        // Row inactive: the bound multipliers of x1, x2 are minus their costs.
        std::fill(c->preLambda, c->preLambda + c->pre_m + c->pre_n, 0.0);
        c->preLambda[c->pre_m + 0] = -1.0;
        c->preLambda[c->pre_m + 1] = -1.0;
    };
    const Solved s = solve(p);
    ASSERT_EQ(s.rc, 0) << s.out;
    EXPECT_EQ(s.x[0], 2.0);
    EXPECT_EQ(s.lambda[1 + 0], -4.0);
    expectKkt(p, s.x, s.lambda);
}

TEST_F(PostSolveTest, RowsPresolveProvesInfeasibleEndTheSolveWithTheirCodes) {
    struct Case {
        const char* name;
        HostProblem p;
        int rc;
        const char* line;
        std::tuple<int, int, int, double> error;
    };
    HostProblem crossing;  // 2 x0 >= 8 with x0 <= 3
    crossing.xLo = {0, 0};
    crossing.xUp = {3, 1};
    crossing.cLo = {8};
    crossing.cUp = {kInf};
    crossing.cost = {1, 1};
    crossing.start = {1, 1};
    crossing.terms = {{0, 0, 2}};
    HostProblem constant = crossing;  // x0 + x1 <= 2 with x0 = 1, x1 = 2
    constant.xLo = {1, 2, 0};
    constant.xUp = {1, 2, 1};
    constant.cLo = {-kInf};
    constant.cUp = {2};
    constant.cost = {1, 1, 1};
    constant.start = {1, 2, 0};
    constant.terms = {{0, 0, 1}, {0, 1, 1}};
    HostProblem unreachable = crossing;  // x0 + x1 >= 10 with x0 <= 3, x1 <= 1
    unreachable.cLo = {10};
    unreachable.terms = {{0, 0, 1}, {0, 1, 1}};
    const Case cases[] = {
        {"crossing",
         crossing,
         TX_RC_INFEAS_VAR_BOUNDS,
         "ERROR: Infeasible variable bound deduced from presolve.\n",
         {1, 0, TX_RC_INFEAS_VAR_BOUNDS, 1.0}},
        {"constant",
         constant,
         TX_RC_INFEAS_CON_BOUNDS,
         "ERROR: Infeasible constraint deduced from presolve.\n",
         {3, 0, TX_RC_INFEAS_CON_BOUNDS, 1.0}},
        {"unreachable",
         unreachable,
         TX_RC_INFEAS_CON_BOUNDS,
         "Tarvex presolver has deduced that constraint c[0] cannot be satisfied.\n",
         {3, 0, TX_RC_INFEAS_CON_BOUNDS, 6.0}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        load(k.p, 1);
        bool ran = false;
        gRun = [&](TX_context*) { ran = true; };
        const Solved s = solve(k.p);
        EXPECT_EQ(s.rc, k.rc);
        EXPECT_FALSE(ran);
        EXPECT_NE(s.out.find(k.line), std::string::npos) << s.out;
        int component, index, error;
        double viol;
        EXPECT_EQ(TX_get_presolve_error(ctx, &component, &index, &error, &viol), 1);
        EXPECT_EQ(std::make_tuple(component, index, error, viol), k.error);
    }
}

// ---- handlers on their own ----

// With option presolve off, complementarity pairs with linear constraints
// still run the reductions: a fixed variable leaves the problem and its
// bound multiplier must be restored all the same.
TEST_F(PostSolveTest, FixedVariablesOfAComplementarityModelGetTheirMultiplierWithPresolveOff) {
    PresolveModel m;
    m.open();
    m.setInt(TX_PARAM_PRESOLVE, 0);
    m.addVars({2.0, 0.0, 0.0}, {2.0, 10.0, 10.0});
    m.addCons({1.0}, {kInf}, {{0, 0, 1.0}, {0, 1, 1.0}, {0, 2, 1.0}});
    m.addObjective({0, 1, 2}, {4.0, 1.0, 1.0});
    const int first[] = {1};
    const int second[] = {2};
    ASSERT_EQ(TXR_addcompcons(m.ctx, 1, first, second), 0);
    m.assemble();
    TX_context* c = m.ctx;
    const double grad[] = {4.0, 1.0, 1.0};
    std::copy(grad, grad + 3, c->objGrad);
    std::fill(c->jacValues, c->jacValues + c->app_nnzJ, 1.0);
    ASSERT_EQ(m.analyze(), 1);
    EXPECT_EQ(c->removedVar[0], 1);
    EXPECT_TRUE(presolvePostSolveDue(c));
    // The run left the row inactive: x0's multiplier is its gradient.
    std::fill(c->initLambda, c->initLambda + 4, 0.0);
    c->initLambda[1 + 1] = -1.0;
    c->initLambda[1 + 2] = -1.0;
    ASSERT_EQ(runArmed(c, true,
                       [&] {
                           presolvePostProcess(c, c->presolve);
                           return 0;
                       }),
              0);
    EXPECT_EQ(c->initLambda[1 + 0], -4.0);
    EXPECT_EQ(c->removedVar[0], 1);  // the flags are as before
    m.close();
}

struct ImpliedEqCase {
    int goal;
    int keptSide;
    int sameSign;
    double keptLambda;
    double expectKept, expectDropped;
};

TEST(ImpliedEqualityHandler, TheDroppedRowTakesAMultiplierOfTheWrongSignForTheKeptSide) {
    const ImpliedEqCase cases[] = {
        {0, 2, 1, 3.0, 3.0, 0.0},                                // upper side, multiplier of its sign stays
        {0, 2, 1, -3.0, 0.0, -3.0},                              // moves to the dropped row
        {0, 2, 0, -3.0, 0.0, 3.0},                               // opposite leading coefficients
        {0, 1, 1, -3.0, -3.0, 0.0},                              // lower side keeps a non-positive multiplier
        {0, 1, 1, 3.0, 0.0, 3.0},   {1, 2, 1, -3.0, -3.0, 0.0},  // maximising exchanges the sides
        {1, 1, 1, -3.0, 0.0, -3.0}, {0, 0, 1, -3.0, -3.0, 7.0},  // another side type changes nothing
    };
    TX_context* ctx = nullptr;
    ASSERT_EQ(TX_new(&ctx), 0);
    for (const ImpliedEqCase& k : cases) {
        SCOPED_TRACE(k.goal * 100 + k.keptSide * 10 + k.sameSign);
        ctx->objectiveGoal = k.goal;
        double lambda[2] = {7.0, k.keptLambda};  // dropped row 0, kept row 1
        const ImpliedEqRecord rec{0, 1, 1, k.keptSide, k.sameSign};
        pImpliedEq(ctx, rec, nullptr, lambda);
        EXPECT_EQ(lambda[1], k.expectKept);
        EXPECT_EQ(lambda[0], k.expectDropped);
    }
    TX_free(&ctx);
}

// ---- snapshots and bound-change records ----

TEST_F(PostSolveTest, BoundChangesFromOneRowShareItsSnapshotAndRowSnapshotsKeepPresentVariables) {
    PresolveModel m;
    m.open();
    m.setInt(TX_PARAM_PRESOLVE, 1);
    m.setInt(TX_PARAM_PRESOLVEOP_TIGHTEN, 0);
    m.addVars({0.0, 0.0, 0.0}, {10.0, 10.0, 10.0});
    m.addCons({-kInf, -kInf}, {10.0, 10.0}, {{0, 0, 1.0}, {0, 1, 2.0}, {0, 2, 3.0}, {1, 0, 1.0}, {1, 2, 1.0}});
    m.addObjective({0, 1}, {5.0, 6.0});
    m.assemble();
    TX_context* c = m.ctx;
    c->objGrad[0] = 5.0;
    c->objGrad[1] = 6.0;
    ASSERT_EQ(m.analyze(), 1);
    ASSERT_EQ(runArmed(c, true,
                       [&] {
                           PresolveData* pd = presolveCreate(c);
                           EXPECT_EQ(pd->boundRecordCapacity, 0);  // tightening off: no array yet
                           c->removedVar[1] = 1;
                           EXPECT_EQ(tightenWorkingBound(c, pd, 2, 0, 4.0, 0, 2, 0.0), 1);
                           EXPECT_EQ(pd->boundRecordCapacity, 2);
                           EXPECT_EQ(tightenWorkingBound(c, pd, 2, 2, 2.0, 0, 2, 0.0), 1);
                           EXPECT_EQ(tightenWorkingBound(c, pd, 2, 2, 3.0, 0, 2, 0.0), 0);  // not tighter
                           EXPECT_EQ(tightenPresolveBound(c, pd, 1, 2, 1.0, 1, 1, 0.5), 1);
                           EXPECT_EQ(tightenWorkingBound(c, pd, 1, 0, 1.0, 0, 1, 0.0), 1);
                           EXPECT_EQ(pd->nBoundStrengthened, 4);
                           EXPECT_EQ(pd->nTightenedBounds, 3);
                           const VarBoundRecord* r = pd->boundRecords;
                           EXPECT_EQ(r[0].snapshot, r[1].snapshot);
                           EXPECT_NE(r[2].snapshot, r[1].snapshot);
                           EXPECT_NE(r[3].snapshot, r[2].snapshot);
                           EXPECT_NE(r[3].snapshot, r[0].snapshot);
                           EXPECT_EQ(std::make_tuple(r[2].var, r[2].dir, r[2].row, r[2].extra, r[2].newBound),
                                     std::make_tuple(2, -1, 1, 0.5, 1.0));
                           // Every stack entry still points at its record after the array grew.
                           for (int k = 0; k < 4; ++k) EXPECT_EQ(pd->stack->entries[k]->record, &r[k]);
                           EXPECT_EQ(c->workVarUp[0], 4.0);
                           EXPECT_EQ(c->presolveVarLo[2], 1.0);
                           EXPECT_EQ(c->workVarLo[2], 1.0);

                           // Row 0 without the removed x1: (0, 2), (x0, 1), (x2, 3).
                           const SnapshotStore* snap = pd->snapshots;
                           const int64_t at = snapshotStart(snap, r[0].snapshot);
                           EXPECT_EQ(snapshotInt(snap, at), 0);
                           EXPECT_EQ(snapshotWordInt(snap, at), 2);
                           EXPECT_EQ(snapshotInt(snap, at + 1), 0);
                           EXPECT_EQ(snapshotWordDouble(snap, at + 1), 1.0);
                           EXPECT_EQ(snapshotInt(snap, at + 2), 2);
                           EXPECT_EQ(snapshotWordDouble(snap, at + 2), 3.0);
                           EXPECT_EQ(snapshotStart(snap, r[0].snapshot + 1) - at, 3);

                           // A linear variable's column: its objective coefficient
                           // and its rows, nothing nonlinear.
                           snapshotColumn(c, pd, 0);
                           const int32_t col = snapshotClose(c, pd->snapshots);
                           const int64_t cs = snapshotStart(snap, col);
                           EXPECT_EQ(snapshotInt(snap, cs), 1);
                           EXPECT_EQ(snapshotWordDouble(snap, cs), 5.0);
                           EXPECT_EQ(snapshotInt(snap, cs + 1), 2);
                           EXPECT_EQ(snapshotWordInt(snap, cs + 1), 0);
                           const double multipliers[] = {0.5, 2.0};
                           int64_t pos = cs;
                           EXPECT_EQ(lagrangianGradFromColumn(c, pd, 0, &pos, multipliers), 5.0 + 0.5 + 2.0);
                           EXPECT_EQ(pos, cs + 4);
                           return 0;
                       }),
              0);
    m.close();
}

}  // namespace
