// Big-M strengthening on small mixed-integer models presolved as a
// mixed-integer solve presolves them: which rows change, the record the
// mapping reads, the mapped values and derivatives of a changed row, and the
// evaluation at x = 0 with its failures and the bounds a host asked to keep.
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "core/context.h"
#include "eval/solve_driver.h"
#include "presolve/presolve.h"
#include "presolve/presolve_data.h"
#include "presolve/reduction_support.h"
#include "presolve_fixture.h"

namespace {

constexpr double kInf = DBL_MAX;
constexpr int kCont = TX_VARTYPE_CONTINUOUS;
constexpr int kBin = TX_VARTYPE_BINARY;

// The presolved coefficient of host variable var in host row con.
double presolvedCoef(const TX_context* ctx, int32_t con, int32_t var) {
    const int32_t row = ctx->appToPreCon[con];
    const int32_t col = ctx->appToPreVar[var];
    for (int64_t e = 0; e < ctx->pre_nnzJ; ++e)
        if (presolvedJacCons(ctx)[e] == row && presolvedJacVars(ctx)[e] == col) return ctx->preJacValues[e];
    return std::nan("");
}

// A mixed-integer model: variables with bounds and types, linear rows with
// constants.
struct MipModel {
    std::vector<double> xLo, xUp;
    std::vector<int> types;
    std::vector<double> cLo, cUp, constants;
    std::vector<LinearTerm> terms;
};

void load(PresolveModel& p, const MipModel& m) {
    p.setInt(TX_PARAM_PRESOLVE, 1);
    p.setInt(TX_PARAM_SCALE, 0);
    p.addVars(m.xLo, m.xUp);
    ASSERT_EQ(TX_set_var_types_all(p.ctx, m.types.data()), 0);
    p.addCons(m.cLo, m.cUp, m.terms);
    if (!m.constants.empty()) {
        ASSERT_EQ(TX_add_con_constants_all(p.ctx, m.constants.data()), 0);
    }
    p.terms = m.terms;
}

// y1, y2 in [0, 10], z binary:
//   c0: y1 - 10 z <= 0, c1: y2 - 10 z <= 0, c2: y1 + y2 + 1000 z <= 1000.
MipModel linkedPair() {
    MipModel m;
    m.xLo = {0, 0, 0};
    m.xUp = {10, 10, 1};
    m.types = {kCont, kCont, kBin};
    m.cLo = {-kInf, -kInf, -kInf};
    m.cUp = {0, 0, 1000};
    m.terms = {{0, 0, 1}, {0, 2, -10}, {1, 1, 1}, {1, 2, -10}, {2, 0, 1}, {2, 1, 1}, {2, 2, 1000}};
    return m;
}

// ---- which rows change ----

struct BigMCase {
    const char* name;
    MipModel (*model)();
    bool strengthened;  // c2's coefficient of z and its side become 0
    double delta;
    int option = TX_PRESOLVEOP_BIGM_ON;  // presolveop_bigm
};

void PrintTo(const BigMCase& c, std::ostream* os) { *os << c.name; }

using BigMRows = PresolveCases<BigMCase>;

TEST_P(BigMRows, TheBigMRowOfLinkedVariablesDropsItsCoefficientToItsValueAtZero) {
    const BigMCase& k = GetParam();
    const MipModel m = k.model();
    load(p, m);
    p.setInt(TX_PARAM_PRESOLVEOP_BIGM, k.option);
    p.cost.assign(m.xLo.size(), 0.0);
    ASSERT_EQ(p.prepareAndAnalyze(), 1);
    const TX_context* ctx = p.ctx;
    const PresolveData* pd = ctx->presolve;
    double hostCoef = 0.0;
    for (const LinearTerm& t : m.terms)
        if (t.con == 2 && t.var == 2) hostCoef = t.coef;
    const bool upper = m.cUp[2] < kInf;
    const double hostSide = upper ? m.cUp[2] : m.cLo[2];
    const double side = upper ? ctx->presolveConUp[2] : ctx->presolveConLo[2];
    if (!k.strengthened) {
        EXPECT_EQ(pd->nCoefStrengthened, 0);
        EXPECT_EQ(presolvedCoef(ctx, 2, 2), hostCoef);
        EXPECT_EQ(side, hostSide);
        return;
    }
    ASSERT_EQ(pd->nCoefStrengthened, 1);
    const CoefStrengthRecord& rec = pd->coefRecords[0];
    EXPECT_EQ(rec.con, 2);
    EXPECT_EQ(rec.var, 2);
    EXPECT_EQ(rec.delta, k.delta);
    EXPECT_EQ(presolvedCoef(ctx, 2, 2), 0.0);
    EXPECT_EQ(side, 0.0);
    EXPECT_EQ(upper ? ctx->preConUp[ctx->appToPreCon[2]] : ctx->preConLo[ctx->appToPreCon[2]], 0.0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BigMRows,
    ::testing::Values(
        BigMCase{"UpperSide", linkedPair, true, 1000.0},
        // -y1 - y2 - 1000 z >= -1000.
        BigMCase{"LowerSide",
                 [] {
                     MipModel m = linkedPair();
                     m.cLo[2] = -1000;
                     m.cUp[2] = kInf;
                     for (LinearTerm& t : m.terms)
                         if (t.con == 2) t.coef = -t.coef;
                     return m;
                 },
                 true, -1000.0},
        // The links as -y + 10 z >= 0.
        BigMCase{"LinksAsLowerSides",
                 [] {
                     MipModel m = linkedPair();
                     m.cLo = {0, 0, -kInf};
                     m.cUp = {kInf, kInf, 1000};
                     for (LinearTerm& t : m.terms)
                         if (t.con < 2) t.coef = -t.coef;
                     return m;
                 },
                 true, 1000.0},
        // y1 - 10 z + 5 <= 5 is y1 <= 10 z all the same.
        BigMCase{"LinkWithItsConstantOnBothSides",
                 [] {
                     MipModel m = linkedPair();
                     m.constants = {5, 0, 0};
                     m.cUp[0] = 5;
                     return m;
                 },
                 true, 1000.0},
        // y1 - 10 z - 5 <= 0 lets y1 reach 5 at z = 0: no link, no change.
        BigMCase{"LinkRowWhoseConstantOpensIt",
                 [] {
                     MipModel m = linkedPair();
                     m.constants = {-5, 0, 0};
                     return m;
                 },
                 false, 0.0},
        // The value at zero is within presolve_tol of v = 1e-7.
        BigMCase{"WithinTheTolerance",
                 [] {
                     MipModel m = linkedPair();
                     m.cUp[2] = 1e-7;
                     m.terms.back().coef = 1e-7;
                     return m;
                 },
                 false, 0.0},
        BigMCase{"UnlinkedVariable",
                 [] {
                     MipModel m = linkedPair();
                     m.xLo.push_back(0);
                     m.xUp.push_back(10);
                     m.types.push_back(kCont);
                     m.terms.push_back({2, 3, 1});
                     return m;
                 },
                 false, 0.0},
        // y3 <= 10 z2 (c3) with another binary z2.
        BigMCase{"VariableOfAnotherBinary",
                 [] {
                     MipModel m = linkedPair();
                     m.xLo.insert(m.xLo.end(), {0, 0});
                     m.xUp.insert(m.xUp.end(), {10, 1});
                     m.types.insert(m.types.end(), {kCont, kBin});
                     m.cLo.push_back(-kInf);
                     m.cUp.push_back(0);
                     m.terms.insert(m.terms.end(), {{2, 3, 1}, {3, 3, 1}, {3, 4, -10}});
                     return m;
                 },
                 false, 0.0},
        BigMCase{"HostLowerBoundAboveZero",
                 [] {
                     MipModel m = linkedPair();
                     m.xLo[0] = 0.5;
                     return m;
                 },
                 false, 0.0},
        BigMCase{"RowWithAConstant",
                 [] {
                     MipModel m = linkedPair();
                     m.constants = {0, 0, 5};
                     m.cUp[2] = 1005;
                     return m;
                 },
                 false, 0.0},
        BigMCase{"NoBinary",
                 [] {
                     MipModel m = linkedPair();
                     m.types[2] = kCont;
                     return m;
                 },
                 false, 0.0},
        BigMCase{"OptionOff", linkedPair, false, 0.0, TX_PRESOLVEOP_BIGM_OFF}),
    caseName<BigMCase>);

// ---- the mapping of a changed row ----

TEST_F(PresolveFixture, TheStrengthenedRowMapsTheHostsValueAndKeepsItsCoefficient) {
    load(*this, linkedPair());
    cost = {1, 1, -5};
    addObjective({0, 1, 2}, cost);
    ASSERT_EQ(prepareAndAnalyze(), 1);
    ASSERT_EQ(ctx->presolve->nCoefStrengthened, 1);
    const int32_t row = ctx->appToPreCon[2];
    ASSERT_GE(row, 0);
    // At (1, 2, 1) the host's row is 1003; the presolved row y1 + y2 + 0 z
    // is 3.
    const double x[] = {1, 2, 1};
    std::copy(x, x + 3, ctx->app_x);
    ctx->app_c[0] = 1 - 10;
    ctx->app_c[1] = 2 - 10;
    ctx->app_c[2] = 1003;
    evaluate();
    mapIn(kStatusEvalGA);
    EXPECT_EQ(ctx->preC[row], 3.0);
    EXPECT_EQ(presolvedCoef(ctx, 2, 2), 0.0);
    // The other rows are the host's.
    EXPECT_EQ(ctx->preC[ctx->appToPreCon[0]], -9.0);
    EXPECT_EQ(ctx->app_c[2], 1003.0);
}

// Running out of memory anywhere in the strengthening abandons the analysis
// with -503; enough memory gives the record.
TEST_F(PresolveFixture, RunningOutOfMemoryInTheStrengtheningAbandonsTheAnalysis) {
    load(*this, linkedPair());
    cost = {0, 0, 0};
    assemble();
    evaluate();
    int rc = 0;
    EXPECT_GT(analyzeThroughAllocationFailures(400, &rc), 0);
    ASSERT_EQ(rc, 1);
    EXPECT_EQ(ctx->presolve->nCoefStrengthened, 1);
}

// ---- the evaluation at x = 0 ----

// The objective through a host routine that counts the evaluations at x = 0
// and may refuse them.
struct ZeroPointHost {
    int atZero = 0;
    int refusal = 0;  // what the routine returns at x = 0
    static int routine(TX_context_ptr, TX_callback*, TX_eval_request* request, TX_eval_result* result, void* params) {
        auto* h = static_cast<ZeroPointHost*>(params);
        const double* x = request->x;
        if (x && x[0] == 0.0 && x[1] == 0.0 && x[2] == 0.0) {
            ++h->atZero;
            if (h->refusal != 0) return h->refusal;
        }
        if (result->objValue) *result->objValue = x ? x[0] + x[1] : 0.0;
        return 0;
    }
};

struct ProbeCase {
    const char* name;
    int refusal;
    int honorbnds;       // the option
    int wHonorbnd;       // w's own setting, -2 none
    double wLo;          // w's lower bound
    int atZero;          // evaluations at x = 0
    bool strengthened;
};

void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }

using ZeroPoint = PresolveCases<ProbeCase>;

TEST_P(ZeroPoint, IsEvaluatedOnceWithinTheHonouredBoundsAndAFailureChangesNothing) {
    const ProbeCase& k = GetParam();
    // linkedPair with w in [wLo, 2] in c3: w - y2 <= 5.
    MipModel m = linkedPair();
    m.xLo.push_back(k.wLo);
    m.xUp.push_back(2);
    m.types.push_back(kCont);
    m.cLo.push_back(-kInf);
    m.cUp.push_back(5);
    m.terms.insert(m.terms.end(), {{3, 3, 1}, {3, 1, -1}});
    load(p, m);
    ZeroPointHost host;
    host.refusal = k.refusal;
    TX_context* ctx = p.ctx;
    TX_callback* cb = nullptr;
    ASSERT_EQ(TX_add_eval_callback_one(ctx, -1, &ZeroPointHost::routine, &cb), 0);
    ASSERT_EQ(TX_set_cb_user_params(ctx, cb, &host), 0);
    p.setInt(TX_PARAM_HONORBNDS, k.honorbnds);
    if (k.wHonorbnd != -2) {
        ASSERT_EQ(TX_set_var_honorbnd(ctx, 3, k.wHonorbnd), 0);
    }
    p.cost.assign(4, 0.0);
    p.assemble();
    resolveHonorBounds(ctx);
    p.evaluate();
    p.puts.take();
    ctx->work.statusWord = kStatusEvalGA;
    ctx->work.returnCode = 0;
    ctx->lastEvalSucceeded = 1;
    const int32_t evaluations = ctx->counters.funcEvals;
    ASSERT_EQ(p.analyze(), 1);
    EXPECT_EQ(host.atZero, k.atZero);
    EXPECT_EQ(ctx->counters.funcEvals - evaluations, k.atZero);
    EXPECT_EQ(ctx->presolve->nCoefStrengthened, k.strengthened ? 1 : 0);
    // Presolve's own evaluation leaves the solve as it found it.
    EXPECT_EQ(ctx->work.statusWord, kStatusEvalGA);
    EXPECT_EQ(ctx->work.returnCode, 0);
    EXPECT_EQ(ctx->lastEvalSucceeded, 1);
    EXPECT_EQ(p.puts.take(), "Tarvex presolve eliminated 0 variables and 0 constraints.\n\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ZeroPoint,
    ::testing::Values(ProbeCase{"Evaluated", 0, 0, -2, 1.0, 1, true},
                      ProbeCase{"CannotBeEvaluated", TX_RC_EVAL_ERROR, 0, -2, 1.0, 1, false},
                      ProbeCase{"HostRoutineFails", -1, 0, -2, 1.0, 1, false},
                      ProbeCase{"HonouredBoundExcludesZero", 0, 1, -2, 1.0, 0, false},
                      ProbeCase{"OwnHonouredBoundExcludesZero", 0, 0, 1, 1.0, 0, false},
                      ProbeCase{"HonouredBoundsHoldZero", 0, 1, -2, 0.0, 1, true}),
    caseName<ProbeCase>);

}  // namespace
