// The start strategy of ncvx_qcqp_init: the auxiliary model the child is
// given (read through the hook before its solve), and what the host's start
// point becomes.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "api/l2norm_structure.h"
#include "api/linear_structure.h"
#include "api/model_instance.h"
#include "core/guard.h"
#include "core/memory.h"
#include "eval/eval_fixture.h"
#include "eval/ncvx_start.h"
#include "presolve/host_problem.h"
#include "tarvex_params.h"

namespace {

constexpr double kInf = TX_INFBOUND;
const char kStartLine[] = "Tarvex set start point with the strategy specified by ncvx_qcqp_init.\n";

using Pair = std::pair<int, int>;

// The child's model as its builder left it, in host coefficients.
struct ChildModel {
    int n = 0;
    int m = 0;
    std::vector<double> lo, up, cLo, cUp;
    std::map<int, double> objLinear;
    std::map<Pair, double> objQuad;
    std::vector<std::map<int, double>> conLinear;
    std::vector<std::map<Pair, double>> conQuad;
    std::vector<const L2normStructure*> cones;  // valid inside the hook only

    // Value of constraint c at x: linear and quadratic terms and its cone.
    double value(int c, const std::vector<double>& x) const {
        double v = 0.0;
        for (const auto& [j, a] : conLinear[static_cast<size_t>(c)]) v += a * x[static_cast<size_t>(j)];
        for (const auto& [ij, a] : conQuad[static_cast<size_t>(c)])
            v += a * x[static_cast<size_t>(ij.first)] * x[static_cast<size_t>(ij.second)];
        return v;
    }
};

// Drops the exact zeros a k x k split writes beside its entries.
template <class Map>
Map nonZero(const Map& in, double tol = 1e-12) {
    Map out;
    for (const auto& [key, value] : in)
        if (std::fabs(value) > tol) out[key] = value;
    return out;
}

ChildModel readChild(TX_context* child) {
    ChildModel c;
    c.n = child->app_n;
    c.m = child->app_m;
    c.lo.assign(child->app_xLoBnds, child->app_xLoBnds + c.n);
    c.up.assign(child->app_xUpBnds, child->app_xUpBnds + c.n);
    if (c.m > 0) {
        c.cLo.assign(child->app_cLoBnds, child->app_cLoBnds + c.m);
        c.cUp.assign(child->app_cUpBnds, child->app_cUpBnds + c.m);
    }
    c.conLinear.resize(static_cast<size_t>(c.m));
    c.conQuad.resize(static_cast<size_t>(c.m));
    const ModelInstance* model = child->modelInstance;
    const LinearStructure* linear = model->linear;
    for (int64_t k = 0; k < linear->objTermCount; ++k) c.objLinear[linear->objVars[k]] += linear->objCoefs[k];
    for (int64_t k = 0; k < model->jacEntryCount; ++k)
        if (model->jacSources[k] == kSourceLinear)
            c.conLinear[static_cast<size_t>(model->jacIndexCons[k])][model->jacIndexVars[k]] += model->jacValues[k];
    for (int64_t k = 0; k < model->hessEntryCount; ++k) {
        if (model->hessSources[k] != kSourceQuadratic) continue;
        const int i = model->hessIndexVars1[k];
        const int j = model->hessIndexVars2[k];
        const double host = i == j ? 0.5 * model->hessValues[k] : model->hessValues[k];
        const int owner = model->hessOwners[k];
        if (owner < 0)
            c.objQuad[{i, j}] += host;
        else
            c.conQuad[static_cast<size_t>(owner)][{i, j}] += host;
    }
    for (int r = 0; r < model->numL2norms; ++r) c.cones.push_back(model->l2norms[r]);
    return c;
}

// ||A x + b|| of a cone term.
double coneNorm(const L2normStructure* cone, const std::vector<double>& x) {
    std::vector<double> coord(cone->constants, cone->constants + cone->nCoords);
    for (int64_t k = 0; k < cone->nnz; ++k)
        coord[static_cast<size_t>(cone->indexCoords[k])] += cone->coefs[k] * x[static_cast<size_t>(cone->indexVars[k])];
    double s = 0.0;
    for (double v : coord) s += v * v;
    return std::sqrt(s);
}

struct HookState {
    bool called = false;
    ChildModel model;
    std::vector<std::pair<double, double>> coneSamples;  // (x1, y): whether the cone row holds there
    std::vector<bool> coneHolds;
    int maxit = 0;  // > 0: imposed on the child
    int coneVar = 1;
};

void captureChild(TX_context* child, void* user) {
    auto* state = static_cast<HookState*>(user);
    state->called = true;
    state->model = readChild(child);
    const ChildModel& c = state->model;
    // Evaluate the cone rows while their records live.
    for (const L2normStructure* cone : c.cones) {
        for (const auto& [xv, y] : state->coneSamples) {
            std::vector<double> x(static_cast<size_t>(c.n), 0.0);
            x[static_cast<size_t>(state->coneVar)] = xv;
            x.back() = y;
            const double row = coneNorm(cone, x) + c.value(cone->indexCon, x);
            state->coneHolds.push_back(row <= c.cUp[static_cast<size_t>(cone->indexCon)] + 1e-12);
        }
    }
    state->model.cones.clear();
    if (state->maxit > 0) {
        EXPECT_EQ(TX_set_int_param(child, TX_PARAM_MAXIT, state->maxit), 0);
    }
}

// The strategy called on a host model the solve call has assembled, with
// the run's effective settings it reads.
struct NcvxStart : EvalContext {
    HookState hook;

    void SetUp() override {
        EvalContext::SetUp();
        setNcvxChildHook(&captureChild, &hook);
    }
    void TearDown() override {
        setNcvxChildHook(nullptr, nullptr);
        EvalContext::TearDown();
    }
    void load(const HostProblem& p, int mode) {
        loadProblem(ctx, p);
        ASSERT_EQ(TX_update(ctx), 0);
        ctx->effectiveNcvxQcqpInit = mode;
        ctx->effectiveBlas = 1;
        ctx->objConvexResult = -1;
    }
    int start(std::vector<double>& x) {
        return runArmedValue(ctx, false, -1, [&] { return ncvxQcqpInitStart(ctx, x.data()); });
    }
};

HostProblem box(int n, double lo, double up) {
    HostProblem p;
    p.xLo.assign(static_cast<size_t>(n), lo);
    p.xUp.assign(static_cast<size_t>(n), up);
    p.cost.assign(static_cast<size_t>(n), 0.0);
    return p;
}

HostProblem productOnUnitBox() {
    HostProblem p = box(2, 0, 1);
    p.quad = {{0, 1, 1}};
    return p;
}

// min x0^2 - x1^2, x0 in [0, 1], x1 in [0, 1] or free.
HostProblem saddle(bool x1Free) {
    HostProblem p = box(2, 0, 1);
    if (x1Free) {
        p.xLo[1] = -kInf;
        p.xUp[1] = kInf;
    }
    p.quad = {{0, 0, 1}, {1, 1, -1}};
    return p;
}

// The envelope of w = x0 x1 over [0, 1]^2: w >= 0 from the lower bounds (both
// zero), w - x1 - x0 >= -1 from the upper ones, w - x0 <= 0 and w - x1 <= 0
// from the mixed pairs.
void expectUnitBoxEnvelope(const ChildModel& c, int w, int firstRow) {
    EXPECT_EQ(c.lo[static_cast<size_t>(w)], 0.0);
    EXPECT_GE(c.up[static_cast<size_t>(w)], kInf);
    const std::vector<std::map<int, double>> rows = {{{w, 1}, {0, -1}, {1, -1}}, {{w, 1}, {0, -1}}, {{w, 1}, {1, -1}}};
    const std::vector<double> lo = {-1, -kInf, -kInf}, up = {kInf, 0, 0};
    for (size_t r = 0; r < rows.size(); ++r) {
        const size_t row = static_cast<size_t>(firstRow) + r;
        EXPECT_EQ(nonZero(c.conLinear[row]), rows[r]) << "row " << row;
        EXPECT_EQ(c.cLo[row], lo[r]) << "row " << row;
        EXPECT_EQ(c.cUp[row], up[r]) << "row " << row;
    }
}

TEST_F(NcvxStart, LinearStrategyEnvelopesAProduct) {
    load(productOnUnitBox(), 1);
    std::vector<double> x = {0.9, 0.9};
    ASSERT_EQ(start(x), 1);
    ASSERT_TRUE(hook.called);
    const ChildModel& c = hook.model;
    ASSERT_EQ(c.n, 3);
    ASSERT_EQ(c.m, 3);
    EXPECT_EQ(c.objLinear, (std::map<int, double>{{2, 1.0}}));
    EXPECT_TRUE(c.objQuad.empty());
    expectUnitBoxEnvelope(c, 2, 0);
    // The child's optimum w = 0 asks x0 + x1 <= 1 inside the box.
    for (double v : x) {
        EXPECT_GE(v, -1e-9);
        EXPECT_LE(v, 1 + 1e-9);
    }
    EXPECT_LE(x[0] + x[1], 1 + 1e-5);
}

TEST_F(NcvxStart, SquareBecomesABoundedVariable) {
    // min x1 s.t. 2 x0^2 + x1 <= 20, x0 in [2, 3], x1 in [-10, 10].
    HostProblem p = box(2, 2, 3);
    p.xLo[1] = -10;
    p.xUp[1] = 10;
    p.cost = {0, 1};
    p.cLo = {-kInf};
    p.cUp = {20};
    p.terms = {{0, 1, 1}};
    p.conQuad = {{0, 0, 0, 2}};
    load(p, 1);
    std::vector<double> x = {2.5, 0};
    ASSERT_EQ(start(x), 1);
    const ChildModel& c = hook.model;
    ASSERT_EQ(c.n, 3);
    EXPECT_EQ(c.lo[2], 4.0);
    EXPECT_EQ(c.up[2], 9.0);
    EXPECT_EQ(c.conLinear[0], (std::map<int, double>{{1, 1.0}, {2, 2.0}}));
    EXPECT_TRUE(c.conQuad[0].empty());
    EXPECT_EQ(c.objLinear, (std::map<int, double>{{1, 1.0}}));
}

// An objective term enters the auxiliary problem only when its variable is
// bounded in the direction the objective pushes it.
TEST_F(NcvxStart, ObjectiveLinearTermsNeedABoundWhereTheyPush) {
    HostProblem p = box(4, -kInf, kInf);
    p.xLo[0] = 0;
    p.xUp[1] = 0;
    p.xUp[3] = 5;
    p.cost = {1, -1, 1, 1};
    for (int goal : {0, 1}) {
        SCOPED_TRACE(goal);
        renew();
        hook = HookState{};
        p.goal = goal;
        load(p, 1);
        std::vector<double> x(4, 0.0);
        start(x);
        ASSERT_TRUE(hook.called);
        const std::map<int, double> want =
            goal == 0 ? std::map<int, double>{{0, 1.0}, {1, -1.0}} : std::map<int, double>{{3, 1.0}};
        EXPECT_EQ(hook.model.objLinear, want);
    }
}

// min 3 x0 x1 over free variables: no envelope exists; the linear strategy
// drops the term, the hybrid and penalty ones tie w to it by a penalty row
// 3 (x0 x1 - w) in the objective and x0 x1 - w >= 0.
TEST_F(NcvxStart, FreeProductIsDroppedOrPenalised) {
    HostProblem p = box(2, -kInf, kInf);
    p.quad = {{0, 1, 3}};
    p.cLo = {-kInf};
    p.cUp = {1};
    p.terms = {{0, 0, 1}, {0, 1, 1}};
    for (int mode : {1, 2, 3}) {
        SCOPED_TRACE(mode);
        renew();
        hook = HookState{};
        load(p, mode);
        std::vector<double> x(2, 0.0);
        start(x);
        ASSERT_TRUE(hook.called);
        const ChildModel& c = hook.model;
        if (mode == 1) {
            EXPECT_EQ(c.n, 2);
            EXPECT_EQ(c.m, 1);
            EXPECT_TRUE(nonZero(c.objLinear).empty());
            EXPECT_TRUE(c.objQuad.empty());
            continue;
        }
        ASSERT_EQ(c.n, 3);
        ASSERT_EQ(c.m, 2);
        EXPECT_EQ(c.objQuad, (std::map<Pair, double>{{{0, 1}, 3.0}}));
        EXPECT_EQ(nonZero(c.objLinear), (std::map<int, double>{}));
        EXPECT_EQ(c.conQuad[1], (std::map<Pair, double>{{{0, 1}, 1.0}}));
        EXPECT_EQ(c.conLinear[1], (std::map<int, double>{{2, -1.0}}));
        EXPECT_EQ(c.cLo[1], 0.0);
    }
}

// A convex objective goes in once, unchanged; the product row gets its
// envelope (hybrid: both variables are boxed).
TEST_F(NcvxStart, ConvexObjectiveIsCopiedOnce) {
    HostProblem p = productOnUnitBox();
    p.quad = {{0, 0, 1}, {1, 1, 1}};
    p.cLo = {0.25};
    p.cUp = {kInf};
    p.conQuad = {{0, 0, 1, 1}};
    load(p, 2);
    std::vector<double> x(2, 0.5);
    ASSERT_EQ(start(x), 1);
    const ChildModel& c = hook.model;
    EXPECT_EQ(c.objQuad, (std::map<Pair, double>{{{0, 0}, 1.0}, {{1, 1}, 1.0}}));
    ASSERT_EQ(c.n, 3);
    ASSERT_EQ(c.m, 4);
    EXPECT_EQ(c.conLinear[0], (std::map<int, double>{{2, 1.0}}));
    EXPECT_TRUE(c.conQuad[0].empty());
    expectUnitBoxEnvelope(c, 2, 1);
    // The child's optimum: w >= 0.25 with w <= x0, w <= x1 puts both at 0.25.
    EXPECT_NEAR(x[0], 0.25, 1e-3);
    EXPECT_NEAR(x[1], 0.25, 1e-3);
}

// cvxquad on x0^2 - x1^2: x0^2 stays, -x1^2 becomes -y with the cone
// ||(1 - y, 2 x1)|| - y <= 1, which holds exactly when x1^2 <= y.
TEST_F(NcvxStart, EigenvalueSplitOfTheObjective) {
    for (bool x1Free : {false, true}) {
        SCOPED_TRACE(x1Free);
        renew();
        hook = HookState{};
        for (double xv : {-1.5, -0.5, 0.0, 0.3, 1.0})
            for (double y : {0.0, 0.05, 0.5, 1.2, 2.0}) hook.coneSamples.push_back({xv, y});
        load(saddle(x1Free), 4);
        std::vector<double> x(2, 0.5);
        start(x);
        ASSERT_TRUE(hook.called);
        const ChildModel& c = hook.model;
        ASSERT_EQ(c.n, 3);
        ASSERT_EQ(c.m, 1);
        const auto quad = nonZero(c.objQuad);
        ASSERT_EQ(quad.size(), 1u);
        EXPECT_NEAR(quad.at({0, 0}), 1.0, 1e-12);
        // t = 2 bounds y; with x1 free only the objective does, with h = 2.
        EXPECT_EQ(c.lo[2], 0.0);
        EXPECT_EQ(c.up[2], x1Free ? kInf : 2.0);
        ASSERT_EQ(c.objLinear.count(2), 1u);
        EXPECT_NEAR(c.objLinear.at(2), x1Free ? 1.0 : -1.0, 1e-12);
        ASSERT_EQ(hook.coneHolds.size(), hook.coneSamples.size());
        for (size_t k = 0; k < hook.coneSamples.size(); ++k) {
            const auto [xv, y] = hook.coneSamples[k];
            EXPECT_EQ(hook.coneHolds[k], xv * xv <= y) << "x1 " << xv << " y " << y;
        }
    }
}

// Rows are split whole: a positive semidefinite one keeps its terms and gets
// no variable; a negative definite one gets a cone per variable and no term.
TEST_F(NcvxStart, EigenvalueSplitOfRows) {
    struct Case {
        const char* name;
        double sign;
        int cones;
    };
    for (const Case k : {Case{"semidefinite", 1.0, 0}, Case{"negative definite", -1.0, 2}}) {
        SCOPED_TRACE(k.name);
        renew();
        hook = HookState{};
        ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_CONVEX, 0), 0);  // nothing counts as convex
        HostProblem p = box(2, -2, 2);
        p.cost = {1, 1};
        p.cLo = {-kInf};
        p.cUp = {k.sign};
        p.conQuad = {{0, 0, 0, k.sign}, {0, 1, 1, k.sign}};
        load(p, 4);
        std::vector<double> x(2, 0.0);
        start(x);
        ASSERT_TRUE(hook.called);
        const ChildModel& c = hook.model;
        EXPECT_EQ(c.n, 2 + k.cones);
        EXPECT_EQ(c.m, 1 + k.cones);
        const auto quad = nonZero(c.conQuad[0]);
        if (k.cones == 0) {
            ASSERT_EQ(quad.size(), 2u);
            EXPECT_NEAR(quad.at({0, 0}), 1.0, 1e-12);
            EXPECT_NEAR(quad.at({1, 1}), 1.0, 1e-12);
        } else {
            EXPECT_TRUE(quad.empty());
            EXPECT_EQ(nonZero(c.conLinear[0]), (std::map<int, double>{{2, -1.0}, {3, -1.0}}));
        }
    }
}

TEST_F(NcvxStart, ChildAtItsIterationLimitLeavesTheStart) {
    hook.maxit = 1;
    load(productOnUnitBox(), 1);
    std::vector<double> x = {0.9, 0.8};
    EXPECT_EQ(start(x), 0);
    EXPECT_TRUE(hook.called);
    EXPECT_EQ(x, (std::vector<double>{0.9, 0.8}));
}

TEST_F(NcvxStart, NothingToDoLeavesTheStart) {
    struct Case {
        const char* name;
        int mode;
        bool cone;
    };
    for (const Case k : {Case{"strategy none", 0, false}, Case{"an L2-norm row", 1, true}}) {
        SCOPED_TRACE(k.name);
        renew();
        hook = HookState{};
        HostProblem p = productOnUnitBox();
        if (k.cone) {
            p.cLo = {-kInf};
            p.cUp = {1};
        }
        loadProblem(ctx, p);
        if (k.cone) {
            const int coord[] = {0, 1};
            const int vars[] = {0, 1};
            const double coefs[] = {1, 1};
            ASSERT_EQ(TX_add_con_L2norm(ctx, 0, 2, 2, coord, vars, coefs, nullptr), 0);
        }
        ASSERT_EQ(TX_update(ctx), 0);
        ctx->effectiveNcvxQcqpInit = k.mode;
        std::vector<double> x = {0.9, 0.8};
        EXPECT_EQ(start(x), 0);
        EXPECT_FALSE(hook.called);
        EXPECT_EQ(x, (std::vector<double>{0.9, 0.8}));
    }
}

// Every allocation failure ends the strategy with -503 or without a start
// (a child whose own solve ran out), never with a half-changed point or a
// leaked child.
TEST_F(NcvxStart, RunningOutOfMemory) {
    HostProblem p = productOnUnitBox();
    p.quad = {{0, 1, 1}, {0, 0, -1}};
    int outOfMemory = 0;
    int started = 0;
    for (long successes = 0; successes < 4000; successes += successes < 60 ? 1 : 17) {
        renew();
        setNcvxChildHook(nullptr, nullptr);
        load(p, 2);
        ctx->options.outlev = 0;
        std::vector<double> x = {0.9, 0.8};
        memorySetFailAfter(successes);
        const int r = start(x);
        memorySetFailAfter(-1);
        if (r == -1) {
            ++outOfMemory;
            EXPECT_EQ(ctx->work.returnCode, TX_RC_NO_MEMORY);
        }
        if (r == 1) ++started;
        if (r != 1) {
            EXPECT_EQ(x, (std::vector<double>{0.9, 0.8}));
        }
    }
    // The failures reached every stage, up to a strategy that ran through.
    EXPECT_GT(outOfMemory, 0);
    EXPECT_GT(started, 0);
}

// ---- through the solve call ----

HostSolve solveWith(const HostProblem& p, int mode, int convex) {
    return solveHostProblem(p, {{TX_PARAM_OUTLEV, 1}, {TX_PARAM_NCVX_QCQP_INIT, mode}, {TX_PARAM_CONVEX, convex}});
}

TEST(NcvxStartSolve, StartFromTheStrategyThenSolve) {
    struct Case {
        const char* name;
        HostProblem model;
        int mode;
        int convex;
        double obj;
        std::vector<double> x;  // empty: any point with x0 x1 = 0
    };
    HostProblem disc = box(2, -2, 2);
    disc.cost = {1, 1};
    disc.cLo = {-kInf};
    disc.cUp = {1};
    disc.conQuad = {{0, 0, 0, 1}, {0, 1, 1, 1}};
    const double r = std::sqrt(0.5);
    const std::vector<Case> cases = {
        {"product, linear strategy", productOnUnitBox(), 1, -1, 0.0, {}},
        {"saddle, cvxquad", saddle(false), 4, -1, -1.0, {0.0, 1.0}},
        {"disc split, cvxquad", disc, 4, 0, -2 * r, {-r, -r}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HostSolve s = solveWith(c.model, c.mode, c.convex);
        EXPECT_NE(s.log.find(kStartLine), std::string::npos) << s.log;
        ASSERT_EQ(s.rc, 0) << s.log;
        EXPECT_NEAR(s.obj, c.obj, 1e-6);
        if (c.x.empty()) {
            EXPECT_NEAR(std::fmin(s.x[0], s.x[1]), 0.0, 1e-6);
        } else {
            // The saddle's x0 = 0 is a degenerate bound: the point meets it to
            // the square root of the tolerance.
            for (size_t j = 0; j < c.x.size(); ++j) EXPECT_NEAR(s.x[j], c.x[j], 1e-3);
        }
    }
}

}  // namespace
