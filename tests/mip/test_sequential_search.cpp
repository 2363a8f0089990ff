// The sequential search's root work through TX_solve, and its parts: the
// node relaxation solve and the host's node routine, the node tree and its
// selection rules, GUB detection and branching, the branching rules and
// pseudo-costs, and the diving heuristic.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "api/linear_structure.h"
#include "api/model_instance.h"
#include "core/guard.h"
#include "core/memory.h"
#include "core/vector_kernels.h"
#include "cuts/lincons_store.h"
#include "eval/solve_driver.h"
#include "mip/branching.h"
#include "mip/gub_list.h"
#include "mip/minlp_node.h"
#include "mip/minlp_solver.h"
#include "mip/mip_models.h"
#include "mip/node_tree.h"
#include "puts_capture.h"
#include "temp_folder.h"

namespace {

// Tests the sequential branch and bound at two levels. The Search fixture runs whole models
// through TX_solve and judges them by log, bound and counts. The Parts fixture assembles a model,
// creates the solver as a solve would, and calls the tree, GUB, branching, pseudo-cost, relaxation
// and diving functions directly. There the solver and its node tree are the shared state: tree()
// puts a new tree on the solver, branching pushes children onto it, and TREEselectNode takes them
// off, so nodes must not be used once their tree has been replaced.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// What a writer puts into a stream.
template <class Write>
std::string written(Write write) {
    char* text = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&text, &size);
    write(f);
    // The stream's buffer and size are valid after a flush or close, so closing comes before the
    // read. The buffer was allocated by the stream and is freed here after copying.
    std::fclose(f);
    std::string out(text, size);
    std::free(text);
    return out;
}

// ---- through the public solve call ----

struct Search : ::testing::Test {
    TX_context* ctx = nullptr;
    PutsCapture puts;

    // Starts over with a named model on a new context. The method is set here because these tests
    // concern the sequential search and would otherwise depend on how the method is resolved.
    void use(const char* name) {
        if (ctx) {
            EXPECT_EQ(TX_free(&ctx), 0);
        }
        ctx = mipmodels::newContext(name);
        ASSERT_NE(ctx, nullptr);
        ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
        setInt(TX_PARAM_MIP_METHOD, TX_MIP_METHOD_SEQBB);
    }
    void TearDown() override {
        if (ctx) {
            EXPECT_EQ(TX_free(&ctx), 0);
        }
    }
    // A failed ASSERT leaves just this helper, so the test that called it carries on.
    void setInt(int param, int value) { ASSERT_EQ(TX_set_int_param(ctx, param, value), 0); }
};

// The GUB line comes before the root relaxation.
TEST_F(Search, GubRowsAreCountedBeforeTheRoot) {
    const struct {
        const char* model;
        const char* line;
    } cases[] = {
        {"T5", "Tarvex detected 1 GUB constraints\n"},
        {"T3", "Tarvex detected 3 GUB constraints\n"},
        {"T2", "Tarvex detected 0 GUB constraints\n"},
    };
    // Each model gets its own context, since a solved one would carry its results and log into the
    // next case.
    for (const auto& c : cases) {
        use(c.model);
        const int code = TX_solve(ctx);
        // Both codes count as a finished search here, since the test is about the log and not
        // about how optimality was concluded.
        EXPECT_TRUE(code == 0 || code == TX_RC_MIP_EXPLORED_FEAS) << c.model << " " << code;
        const std::string log = puts.take();
        EXPECT_TRUE(contains(log, c.line)) << log;
        // The positions in the captured text stand for the order of printing.
        EXPECT_LT(log.find(c.line), log.find("Tarvex solving root node relaxation\n"));
    }
}

// With a node limit of 1 the search stops at its first selection after the
// root, with the root's relaxation as the bound; rounded down to an integer
// where every cost is an integer on an integer variable (these models
// maximise), as no integer point's objective lies between.
TEST_F(Search, TheRootRelaxationBoundIsReportedAfterTheRootWork) {
    const struct {
        const char* model;
        int nodealg;  // 0: as resolved
        bool integralObjective;
    } cases[] = {{"T1", 1, true}, {"T7", 0, false}, {"T5", 1, true}, {"T4", 1, true}};
    for (const auto& c : cases) {
        use(c.model);
        setInt(TX_PARAM_MIP_KNAPSACK, 0);
        // One node is the root itself, so the search ends before any child can tighten the bound.
        setInt(TX_PARAM_MIP_MAXNODES, 1);
        if (c.nodealg) setInt(TX_PARAM_MIP_NODEALG, c.nodealg);
        const int code = TX_solve(ctx);
        EXPECT_TRUE(code == TX_RC_NODELIMIT_FEAS || code == TX_RC_NODELIMIT_INFEAS) << c.model << " " << code;
        const std::string log = puts.take();
        EXPECT_TRUE(contains(log, "Tarvex solving root node relaxation\n")) << log;
        double bound = 0.0;
        EXPECT_EQ(TX_get_mip_relaxation_bnd(ctx, &bound), 0);
        const double relaxation = mipmodels::model(c.model).relaxation;
        // T1 relaxes to a = 1, c = 3/4 with value 4 + 3.75 = 7.75, and its costs are integers, so
        // the reported bound is 7. The 1e-9 keeps a relaxation that is an integer but stored
        // slightly low, such as 4.9999999999, from being floored to the integer below.
        EXPECT_NEAR(bound, c.integralObjective ? std::floor(relaxation + 1e-9) : relaxation, 1e-6) << c.model;
        int nodes = 0;
        EXPECT_EQ(TX_get_mip_number_nodes(ctx, &nodes), 0);
        EXPECT_EQ(nodes, 1) << c.model;
    }
}

// max a + 2b + 3c; a + b + c <= 2; binary: the relaxation point (0, 1, 1) is
// integral, and the fixed-integer root solves the problem there.
TEST_F(Search, AnIntegralRootIsSolvedAtTheRoot) {
    using namespace mipmodels;
    ctx = nullptr;
    // The model is built by hand and not through use(), so the output callback and the method have
    // to be set here as well.
    ASSERT_EQ(TX_new(&ctx), 0);
    ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
    ASSERT_EQ(addVars(ctx, {0, 0, 0}, {1, 1, 1}, {kBin, kBin, kBin}, false), 0);
    ASSERT_EQ(addCons(ctx, {-kInf}, {2}, denseRows({{1, 1, 1}})), 0);
    ASSERT_EQ(linearObjective(ctx, TX_OBJGOAL_MAXIMIZE, {1, 2, 3}), 0);
    setInt(TX_PARAM_MIP_METHOD, TX_MIP_METHOD_SEQBB);
    setInt(TX_PARAM_MIP_KNAPSACK, 0);
    setInt(TX_PARAM_MIP_NODEALG, 1);
    ASSERT_EQ(TX_solve(ctx), 0) << puts.take();
    const std::string log = puts.take();
    EXPECT_TRUE(contains(log, "*      1       0       0")) << log;
    double obj = 0.0;
    std::vector<double> x(3, -1.0);
    int status = -1;
    ASSERT_EQ(TX_get_solution(ctx, &status, &obj, x.data(), nullptr), 0);
    // The two largest costs fill the row's capacity of 2, giving 2 + 3 = 5. The bound below must
    // agree, as the relaxation is already integral.
    EXPECT_NEAR(obj, 5.0, 1e-6);
    EXPECT_NEAR(x[0], 0.0, 1e-8);
    EXPECT_NEAR(x[1], 1.0, 1e-8);
    EXPECT_NEAR(x[2], 1.0, 1e-8);
    EXPECT_LE(x[0] + x[1] + x[2], 2.0 + 1e-8);
    double bound = 0.0;
    EXPECT_EQ(TX_get_mip_relaxation_bnd(ctx, &bound), 0);
    EXPECT_NEAR(bound, 5.0, 1e-6);
    int solves = 0;
    EXPECT_EQ(TX_get_mip_number_solves(ctx, &solves), 0);
    EXPECT_EQ(solves, 2) << "the relaxation and the fixed-integer root";
}

// With diving on, the dive runs from the root (its own search is a
// sequential one) and the search still ends at the optimum.
TEST_F(Search, ADiveFromTheRootLeavesTheOptimum) {
    use("T1");
    setInt(TX_PARAM_MIP_KNAPSACK, 0);
    setInt(TX_PARAM_MIP_NODEALG, 1);
    ASSERT_EQ(TX_set_int_param_by_name(ctx, "mip_heuristic_diving", 1), 0);
    // The feasibility pump is turned off so that the heuristic work seen in this run comes from
    // the dive.
    ASSERT_EQ(TX_set_int_param_by_name(ctx, "mip_heuristic_feaspump", 0), 0);
    const int code = TX_solve(ctx);
    EXPECT_TRUE(code == 0 || code == TX_RC_MIP_EXPLORED_FEAS) << code;
    const std::string log = puts.take();
    EXPECT_TRUE(contains(log, "Tarvex running diving heuristic\n")) << log;
    double obj = 0.0;
    ASSERT_EQ(TX_get_obj_value(ctx, &obj), 0);
    // The dive may supply an incumbent, but it must not cut off better points: the final value is
    // still T1's optimum of 6.
    EXPECT_NEAR(obj, mipmodels::model("T1").optimum, 1e-6);
}

// The dive's search keeps no debug log of its own: the parent's stays whole.
TEST_F(Search, TheDebugLogSurvivesADive) {
    TempFolder dir("tx_dive_");
    use("T5");
    setInt(TX_PARAM_MIP_KNAPSACK, 0);
    setInt(TX_PARAM_MIP_NODEALG, 1);
    setInt(TX_PARAM_MIP_DEBUG, 1);
    // The debug log goes into a temporary folder, so parallel or repeated runs do not meet each
    // other's files.
    ASSERT_EQ(TX_set_char_param_by_name(ctx, "outdir", dir.path().c_str()), 0);
    ASSERT_EQ(TX_set_int_param_by_name(ctx, "mip_heuristic_diving", 1), 0);
    ASSERT_EQ(TX_set_int_param_by_name(ctx, "mip_heuristic_feaspump", 0), 0);
    ASSERT_EQ(TX_set_int_param_by_name(ctx, "mip_heuristic_mpec", 0), 0);
    const int code = TX_solve(ctx);
    EXPECT_TRUE(code == 0 || code == TX_RC_MIP_EXPLORED_FEAS) << code;
    EXPECT_TRUE(contains(puts.take(), "Tarvex running diving heuristic\n"));
    const std::string log = readText(dir.file("tdbg_mip.log"));
    // The GUB section is written before the root is solved and the dive comes after that. If the
    // dive's own search reopened the file, this early text would be lost, so finding it ahead of
    // the root's return code shows that the log is whole.
    const size_t gubs = log.find("GUBs in the application\n");
    const size_t root = log.find("(return code=0)\n");
    ASSERT_NE(gubs, std::string::npos) << log;
    ASSERT_NE(root, std::string::npos) << log;
    EXPECT_LT(gubs, root);
    EXPECT_TRUE(contains(log, "  # of Hessian-vector  =        0\n")) << log;
}

// ---- internals on an assembled model ----

// A solver as the driver makes it, with its Jacobian values at the start.
struct Parts : ::testing::Test {
    TX_context* ctx = nullptr;
    // Borrowed from the context: release() frees it through ctx->minlpSolver, so tests must not
    // free it themselves.
    MinlpSolver* s = nullptr;
    PutsCapture puts;

    // Takes ownership of `built` when it is given, and the name is then not looked up. Options
    // that must act during assembly have to be set on `built` beforehand; those the solver reads
    // later can be changed after this call.
    void use(const char* name, TX_context* built = nullptr) {
        release();
        ctx = built ? built : mipmodels::newContext(name);
        ASSERT_NE(ctx, nullptr);
        ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
        ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_METHOD, TX_MIP_METHOD_SEQBB), 0);
        // Assembles the model. The bounds, the Jacobian arrays and the linear structure used in
        // the next lines belong to the assembled form, so nothing below may move above it.
        ASSERT_EQ(TX_update(ctx), 0);
        // The Jacobian values are cleared before the linear part is evaluated into them, so every
        // entry has a defined value when the solver is created.
        fillDoubleArrayN(ctx, ctx->app_nnzJ, 0.0, ctx->jacValues, 1);
        linearStructEvalGA(ctx->modelInstance->linear, ctx->app_x, ctx->objGrad, ctx->jacValues);
        s = MINLPcreate(ctx, 1, 1);
        puts.take();
    }
    // A fresh tree on the solver, depth first unless told.
    MinlpNodeTree* tree(int rule = 1, int goal = -1) {
        // The old tree goes first, and with it the nodes that a test still points to. The pointer
        // is then cleared so that the solver does not hold a freed tree while the new one is
        // created.
        TREEfree(s->nodeTree, 1);
        s->nodeTree = nullptr;
        // A negative goal means the model's own direction. Tests that compare bounds by hand pass
        // minimise, because the sense decides which bounds are pruned.
        s->nodeTree = TREEcreate(ctx, rule, 0, nullptr, goal < 0 ? ctx->objectiveGoal : goal, 0, 0, 1, 1);
        return s->nodeTree;
    }
    // The solver is freed before the context it was created on. Calling this again is harmless
    // because TX_free gets the address of ctx and the first line returns on null.
    void release() {
        if (!ctx) return;
        MINLPfree(&ctx->minlpSolver);
        EXPECT_EQ(TX_free(&ctx), 0);
    }
    void TearDown() override { release(); }
    // Copies, so that a test can pass modifiable bounds to a node's setup and leave the context's
    // arrays as they were.
    std::vector<double> lower() const { return {ctx->app_xLoBnds, ctx->app_xLoBnds + ctx->app_n}; }
    std::vector<double> upper() const { return {ctx->app_xUpBnds, ctx->app_xUpBnds + ctx->app_n}; }
};

// A child's branching decision: the variable and the interval it is left with.
struct Split {
    int32_t var;
    double lower, upper;
};

Split splitOf(const MinlpNode* child) {
    // Variable -1 stands for a child that was not created, which lets a comparison fail with a
    // message and not with a null access.
    if (!child) return {-1, 0.0, 0.0};
    return {child->branchVar, child->branchLower, child->branchUpper};
}

// Compared exactly, since the expected branch bounds are small integers that a double holds
// without rounding.
void expectSplit(const MinlpNode* child, Split want, const std::string& label) {
    const Split got = splitOf(child);
    EXPECT_EQ(got.var, want.var) << label;
    EXPECT_EQ(got.lower, want.lower) << label;
    EXPECT_EQ(got.upper, want.upper) << label;
}

// Running out of memory anywhere in the root work or the search abandons the run with
// -503 and leaves everything freeable (the sanitizer build checks for leaks).
TEST_F(Parts, RunningOutOfMemoryInTheRootWorkLeavesEverythingFreeable) {
    int rc = 0;
    long successes = 0;
    // Each round lets a given number of allocations succeed and fails after that, so the failure
    // point moves through the run two allocations at a time. The loop ends with the first round
    // that completes; the limit merely stops it if none does.
    for (; successes < 20000; successes += 2) {
        // Every round needs a new model and solver, because an abandoned run leaves them part way
        // through.
        use("T5");
        ctx->options.mip_knapsack = 0;
        ctx->options.mip_heuristic_feaspump = 0;
        ctx->options.mip_gub_branch = 1;
        ctx->options.mip_selectrule = 2;
        // Armed after the setup, so that the failures fall inside MINLPrun and not in building the
        // model.
        memorySetFailAfter(successes);
        rc = runArmed(ctx, false, [&] {
            return MINLPrun(s, ctx->app_x, ctx->initLambda, 0, &ctx->objValue, ctx->app_c, ctx->objGrad,
                            ctx->jacValues, ctx->hessValues, ctx->hessVecProd, nullptr);
        });
        // Switched off before anything else allocates; the next round's setup must succeed.
        memorySetFailAfter(-1);
        if (rc == 0 || rc == TX_RC_MIP_EXPLORED_FEAS) break;
        ASSERT_TRUE(rc == TX_RC_NO_MEMORY || rc == TX_RC_INTERNAL_ERROR) << rc << " at " << successes;
    }
    EXPECT_TRUE(rc == 0 || rc == TX_RC_MIP_EXPLORED_FEAS) << rc << ": the run reaches the end of the search";
    // The count is even, so passing 50 means that rounds 0, 2 and so on up to 50 have failed: at
    // least 26 different failure points were tried.
    EXPECT_GT(successes, 50);
    // The finished search closes the gap at the optimum.
    EXPECT_NEAR(rootBound(s), mipmodels::model("T5").optimum, 1e-6);
    EXPECT_NEAR(s->incumbentValue, mipmodels::model("T5").optimum, 1e-6);
}

// The same with the search's own helpers at work: the root feasibility pump,
// strong branching and node rounding.
TEST_F(Parts, RunningOutOfMemoryInTheSearchHeuristicsLeavesEverythingFreeable) {
    int rc = 0;
    long successes = 0;
    // This run does more work than the one above, so the failure point moves by 7. That step is
    // odd and so reaches both even and odd allocation counts.
    for (; successes < 40000; successes += 7) {
        use("T5");
        ctx->options.mip_knapsack = 0;
        ctx->options.mip_heuristic_feaspump = 1;
        ctx->options.mip_heuristic_maxit = 5;
        // Rule 3 with the two strong-branching settings below makes the search solve trial
        // children, adding allocations that the previous test does not reach.
        ctx->options.mip_branchrule = 3;
        ctx->options.mip_strong_level = 10;
        ctx->options.mip_strong_candlim = 2;
        ctx->options.mip_rounding = 3;
        ctx->options.mip_selectrule = 2;
        ctx->options.mip_outinterval = 1;
        memorySetFailAfter(successes);
        rc = runArmed(ctx, false, [&] {
            return MINLPrun(s, ctx->app_x, ctx->initLambda, 0, &ctx->objValue, ctx->app_c, ctx->objGrad,
                            ctx->jacValues, ctx->hessValues, ctx->hessVecProd, nullptr);
        });
        memorySetFailAfter(-1);
        if (rc == 0 || rc == TX_RC_MIP_EXPLORED_FEAS) break;
        ASSERT_TRUE(rc == TX_RC_NO_MEMORY || rc == TX_RC_INTERNAL_ERROR) << rc << " at " << successes;
    }
    EXPECT_TRUE(rc == 0 || rc == TX_RC_MIP_EXPLORED_FEAS) << rc << ": the run reaches the end of the search";
    EXPECT_NEAR(s->incumbentValue, mipmodels::model("T5").optimum, 1e-6);
    EXPECT_TRUE(contains(puts.take(), "Tarvex searching for integer feasible point using heuristic\n"));
    // Each node accounts for one relaxation at most here, so a higher solve count shows that the
    // helpers really ran.
    EXPECT_GT(getSolveCount(s), getNodeCount(s)) << "strong-branching and rounding solves besides the nodes'";
}

// An integral, feasible start point is the first incumbent, and its
// fixed-integer sub-problem is solved before the root relaxation.
TEST_F(Parts, AnIntegralStartPointIsTheFirstIncumbent) {
    // Run once with 0, which sets no limit, and once with 1, where the start point's sub-problem
    // uses up the one permitted solve and the root relaxation is refused.
    for (int maxSolves : {0, 1}) {
        TX_context* built = mipmodels::newContext("T1");
        ASSERT_NE(built, nullptr);
        const double start[] = {0.0, 1.0, 0.0};
        // The point weighs 5, within T1's capacity of 6, and is worth 6. It is stored before use()
        // assembles the model, so that the solver starts from it.
        ASSERT_EQ(TX_set_var_primal_init_values_all(built, start), 0);
        use("T1", built);
        ctx->options.mip_knapsack = 0;
        ctx->options.mip_nodealg = 1;
        ctx->options.mip_maxsolves = maxSolves;
        ctx->options.mip_selectrule = 2;
        const int rc = MINLPrun(s, ctx->app_x, ctx->initLambda, 0, &ctx->objValue, ctx->app_c, ctx->objGrad,
                                ctx->jacValues, ctx->hessValues, ctx->hessVecProd, nullptr);
        EXPECT_EQ(s->hasIncumbent, 1) << maxSolves;
        EXPECT_NEAR(s->incumbentValue, 6.0, 1e-6);
        // Exact equality: the incumbent holds the integer itself and not a value within tolerance
        // of it.
        EXPECT_EQ(s->incumbentX[1], 1.0);
        if (maxSolves == 1) {
            EXPECT_EQ(rc, TX_RC_SUBSOLVELIMIT_FEAS) << "the root relaxation is refused";
            EXPECT_EQ(s->state, kMinlpFinished);
            EXPECT_EQ(getSolveCount(s), 1);
        } else {
            // The search then proves the start point optimal.
            EXPECT_TRUE(rc == 0 || rc == TX_RC_MIP_EXPLORED_FEAS) << rc;
            // One solve for the start point's sub-problem and at least one more for the root
            // relaxation.
            EXPECT_GE(getSolveCount(s), 2);
            EXPECT_NEAR(s->incumbentValue, 6.0, 1e-6);
        }
    }
}

// ---- node tree ----

TEST_F(Parts, DepthFirstPrunesByTheIncumbentAndBestBoundTakesTheLaterOfEqualBounds) {
    use("T1");
    const int minimise = TX_OBJGOAL_MINIMIZE;
    // An empty tree gives no node under any of the four selection rules.
    for (int rule = 1; rule <= 4; ++rule) EXPECT_EQ(TREEselectNode(nullptr, 5.0, tree(rule, minimise)), nullptr);
    EXPECT_EQ(TREEnumActive(s->nodeTree), 0);

    MinlpNodeTree* t = tree(1, minimise);
    MinlpNode* seven = TREEnewNode(t, nullptr, 1);
    MinlpNode* three = TREEnewNode(t, nullptr, 1);
    NODEsetBound(seven, 7.0);
    NODEsetBound(three, 3.0);
    // Depth first takes the latest push, so the node with bound 3 comes first. The other is then
    // compared with the incumbent 5, and as 7 is no better it is dropped from the list, which
    // leaves the count at 0.
    TREEpushActive(seven, t);
    TREEpushActive(three, t);
    EXPECT_EQ(TREEselectNode(nullptr, 5.0, t), three);
    EXPECT_EQ(TREEselectNode(nullptr, 5.0, t), nullptr) << "7 is pruned";
    EXPECT_EQ(TREEnumActive(t), 0);

    t = tree(2, minimise);
    MinlpNode* first = TREEnewNode(t, nullptr, 1);
    MinlpNode* later = TREEnewNode(t, nullptr, 1);
    NODEsetBound(first, 4.0);
    NODEsetBound(later, 4.0);
    TREEpushActive(first, t);
    TREEpushActive(later, t);
    // Best bound differs from depth first here: when its best entry cannot beat the incumbent it
    // returns null without emptying the list. Raising the cutoff to 5 makes the same two entries
    // available again.
    EXPECT_EQ(TREEselectNode(nullptr, 4.0, t), nullptr) << "the best bound equals the incumbent";
    EXPECT_EQ(TREEnumActive(t), 2) << "the entries stay";
    EXPECT_EQ(TREEselectNode(nullptr, 5.0, t), later);
    EXPECT_EQ(TREEselectNode(nullptr, 5.0, t), first);
}

// When minimising, a node ranks at the smaller of its own bound and its parent's. That gives 3, 5
// and 5, and of the two equal ones the later push is taken first. After three selections the tree
// is empty, so the last call returns null.
TEST_F(Parts, ANodeWithoutItsOwnBoundIsRankedByItsParents) {
    use("T1");
    MinlpNodeTree* t = tree(2, TX_OBJGOAL_MINIMIZE);
    MinlpNode* parent = TREEnewNode(t, nullptr, 1);
    NODEsetBound(parent, 5.0);
    MinlpNode* above = TREEnewNode(t, parent, 1);  // 7 under 5: ranked at 5
    MinlpNode* below = TREEnewNode(t, parent, 1);  // 3 under 5: ranked at 3
    MinlpNode* none = TREEnewNode(t, parent, 1);   // no bound: 5
    NODEsetBound(above, 7.0);
    NODEsetBound(below, 3.0);
    TREEpushActive(below, t);
    TREEpushActive(above, t);
    TREEpushActive(none, t);
    EXPECT_EQ(TREEselectNode(nullptr, 100.0, t), below);
    EXPECT_EQ(TREEselectNode(nullptr, 100.0, t), none) << "equal at 5: the later push";
    EXPECT_EQ(TREEselectNode(nullptr, 100.0, t), above);
    EXPECT_EQ(TREEselectNode(nullptr, 5.0, t), nullptr);
}

TEST_F(Parts, NodesComeAHundredAtATimeAndFinishedOnesAreReused) {
    use("T1");
    MinlpNodeTree* t = tree();
    MinlpNode* n0 = TREEnewNode(t, nullptr, 1);
    EXPECT_EQ(n0->id, 0);
    // Records are made ready in batches of 100, so the first request already fills the block to
    // 100 and the 101st node raises it to 200.
    EXPECT_EQ(t->blockFill, 100);
    for (int k = 1; k < 100; ++k) EXPECT_EQ(TREEnewNode(t, nullptr, 1)->id, k);
    MinlpNode* n100 = TREEnewNode(t, nullptr, 1);
    EXPECT_EQ(n100->id, 100);
    EXPECT_EQ(t->blockFill, 200);
    // Record 150 has not been handed out yet but already carries its id, since ids are given when
    // the batch is made. The id -1 denotes the root, which lies outside the blocks.
    EXPECT_EQ(TREEnodeOfId(t, 150)->id, 150);
    EXPECT_EQ(TREEnodeOfId(t, -1), TREEgetRoot(t));
    // A finished record of the last block is handed out again.
    MinlpNode* n7 = TREEnodeOfId(t, 7);
    NODEclear(n7, 1);
    // Reuse comes before new records: node 7 returns although 101 is free. Its parent and level
    // are set afresh, so a pointer kept to a finished node may later denote a different one.
    EXPECT_EQ(TREEnewNode(t, n0, 1), n7);
    EXPECT_EQ(n7->parent, n0);
    EXPECT_EQ(n7->level, 1);

    // The same node is pushed repeatedly because just the list's growth matters. The first push
    // allocates 1000 slots and the 1001st doubles them; slot 1000 must link back to 999 across the
    // reallocation.
    for (int k = 0; k < 1001; ++k) {
        TREEpushActive(n0, t);
        if (k == 0) {
            EXPECT_EQ(t->activeCapacity, 1000);
        }
    }
    EXPECT_EQ(t->activeCapacity, 2000);
    EXPECT_EQ(t->activePrev[1000], 999);
}

TEST_F(Parts, TheBlockLimitEndsTheCallWithOutOfMemoryAndTheTreeStaysFreeable) {
    use("T1");
    MinlpNodeTree* t = tree();
    for (int k = 0; k < kTreeNodesPerBatch; ++k) TREEnewNode(t, nullptr, 1);
    // Limiting the tree to one block and marking that block full reaches the limit without
    // creating the nodes.
    t->blockLimit = 1;
    t->blockFill = kTreeBlockSize;  // as if the block were full
    // At the limit TREEnewNode abandons the call and does not return null, so it has to run inside
    // runArmed, which turns that into a return code. Had it returned, the result would be 0 or 1.
    const int rc = runArmed(ctx, false, [&] { return TREEnewNode(t, nullptr, 1) ? 0 : 1; });
    EXPECT_EQ(rc, TX_RC_NO_MEMORY);
    EXPECT_EQ(puts.take(), "ERROR: Too many nodes created, maximum number is 1000000000.\n");
    EXPECT_EQ(t->blockCount, 1);
}

// ---- GUB detection ----

// x1, x2, x3 binary, y continuous, one row per case.
TX_context* gubCases() {
    using namespace mipmodels;
    TX_context* ctx = nullptr;
    if (TX_new(&ctx) != 0) return nullptr;
    addVars(ctx, {0, 0, 0, 0}, {1, 1, 1, 5}, {kBin, kBin, kBin, kCont}, false);
    // Rows 0, 1, 2 and 6 qualify. Row 3 has a coefficient of 2, row 4 contains the continuous y,
    // and row 5 has a single member.
    addCons(ctx, {1, -kInf, -1, -kInf, -kInf, -kInf, 4}, {1, 1, kInf, 1, 1, 1, 4},
            denseRows({{1, 1, 1, 0},      // x1 + x2 + x3 = 1
                       {1, 1, 0, 0},      // x1 + x2 <= 1
                       {-1, -1, 0, 0},    // -x1 - x2 >= -1
                       {1, 2, 0, 0},      // x1 + 2x2 <= 1
                       {1, 0, 0, 1},      // x1 + y <= 1
                       {1, 0, 0, 0},      // x1 <= 1
                       {1, 1, 0, 0}}));   // x1 + x2 + 3 = 4
    // The constant belongs to the row's left side, so its bounds of 4 mean x1 + x2 = 1. Detection
    // has to subtract it before testing the right side.
    TX_add_con_constant(ctx, 6, 3.0);
    linearObjective(ctx, TX_OBJGOAL_MAXIMIZE, {1, 1, 1, 0});
    return ctx;
}

// Copies a plain array into a vector so that whole arrays can be compared and printed in one line.
std::vector<int32_t> array(const int32_t* a, int32_t n) { return {a, a + n}; }

TEST_F(Parts, GubRowsAreLinearRowsOfBinariesWithUnitCoefficientsSummingToOne) {
    use("gubs", gubCases());
    GubList* list = GUBdetect(ctx);
    ASSERT_EQ(GUBcount(list), 4);
    EXPECT_EQ(array(list->row, 4), (std::vector<int32_t>{0, 1, 2, 6}));
    EXPECT_EQ(array(list->inequality, 4), (std::vector<int32_t>{0, 1, 1, 0}));
    EXPECT_EQ(array(list->length, 4), (std::vector<int32_t>{3, 2, 2, 2}));
    // Offsets into the member array with one more entry than there are GUBs: the lengths 3, 2, 2,
    // 2 add up to 3, 5, 7, 9, and GUB g occupies start[g] up to but not including start[g + 1].
    EXPECT_EQ(array(list->start, 5), (std::vector<int32_t>{0, 3, 5, 7, 9}));
    EXPECT_EQ(array(list->members, 9), (std::vector<int32_t>{0, 1, 2, 0, 1, 0, 1, 0, 1}));
    EXPECT_EQ(array(list->order, 4), (std::vector<int32_t>{0, 1, 2, 3}));
    EXPECT_EQ(GUBisEquality(list, 0), 1);
    EXPECT_EQ(GUBisEquality(list, 2), 0);
    EXPECT_EQ(GUBrow(list, 3), 6);
    // The cursor starts at -1 and is advanced by each call. Variable 2 is x3, which occurs in the
    // first GUB alone, so the second call reports the end with -1.
    int32_t pos = -1;
    EXPECT_EQ(GUBnextContaining(list, 2, &pos), 0);
    EXPECT_EQ(GUBnextContaining(list, 2, &pos), -1);
    GUBfree(list);
}

TEST_F(Parts, GubsAreOrderedByDecreasingLength) {
    using namespace mipmodels;
    TX_context* built = nullptr;
    ASSERT_EQ(TX_new(&built), 0);
    addVars(built, {0, 0, 0, 0}, {1, 1, 1, 1}, {kBin, kBin, kBin, kBin}, false);
    addCons(built, {-kInf, -kInf, -kInf, -kInf}, {1, 1, 1, 1},
            denseRows({{1, 1, 0, 0}, {1, 1, 1, 0}, {0, 1, 1, 1}, {1, 1, 1, 1}}));
    linearObjective(built, TX_OBJGOAL_MAXIMIZE, {1, 1, 1, 1});
    use("lengths", built);
    GubList* list = GUBdetect(ctx);
    ASSERT_EQ(GUBcount(list), 4);
    int32_t pos = -1;
    std::vector<int32_t> walk;
    for (int32_t g = GUBnextInOrder(list, &pos); g != -1; g = GUBnextInOrder(list, &pos)) walk.push_back(g);
    // The rows have 2, 3, 3 and 4 members, so row 3 leads and row 0 is last. Of the two equal rows
    // the later comes first here, whereas equal lengths kept row order in the test above, so
    // callers should not rely on the order of ties.
    EXPECT_EQ(walk, (std::vector<int32_t>{3, 2, 1, 0}));
    GUBfree(list);

    // A list made by hand with the members 7 and 9 tests the member walk without a model. Its
    // arrays are locals, so it must not be passed to GUBfree.
    int32_t inequality[] = {0}, row[] = {0}, length[] = {2}, order[] = {0}, start[] = {0, 2}, members[] = {7, 9};
    const GubList two{1, inequality, row, length, order, start, members};
    int32_t cursor = -1;
    EXPECT_EQ(GUBnextMember(&two, 0, &cursor), 7);
    EXPECT_EQ(GUBnextMember(&two, 0, &cursor), 9);
    EXPECT_EQ(GUBnextMember(&two, 0, &cursor), -1);
}

// ---- GUB branching ----

TEST_F(Parts, AnEqualityGubSplitsItsMembersIntoTwoHalvesWithAFractionalOneEach) {
    use("T5");
    // GUBbranch works from the list stored on the context, so detection has to run before it.
    ctx->mipGubList = GUBdetect(ctx);
    ctx->options.mip_gub_branch = 1;
    MinlpNodeTree* t = tree();
    MinlpNode* root = TREEgetRoot(t);
    // The members are dealt out so that each half gets one of the two fractional variables, 0 and
    // 1. Each child then forbids one of them, and the relaxation point is cut off on both sides.
    const double x[] = {0.5, 0.5, 0.0, 0.0};
    ASSERT_EQ(GUBbranch(s, x, root), 1);
    const MinlpNode* one = root->child[0];
    const MinlpNode* two = root->child[1];
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(array(one->gubZeroVars, one->gubZeroCount), (std::vector<int32_t>{0, 2})) << "A forced to 0";
    EXPECT_EQ(array(one->gubOneVars, one->gubOneCount), (std::vector<int32_t>{1, 3}));
    EXPECT_EQ(array(two->gubZeroVars, two->gubZeroCount), (std::vector<int32_t>{1, 3}));
    // For a maximising model an incumbent of -DBL_MAX prunes nothing, so this shows the plain
    // order of the stack.
    EXPECT_EQ(TREEselectNode(nullptr, -DBL_MAX, t), one) << "pushed last, taken first";

    // Off, and too few included members, leave it to variable branching.
    MinlpNodeTree* u = tree();
    ctx->options.mip_gub_branch = 0;
    EXPECT_EQ(GUBbranch(s, x, TREEgetRoot(u)), 0);
    ctx->options.mip_gub_branch = 1;
    MinlpNode* fixed = TREEnewNode(u, TREEgetRoot(u), 1);
    // Variable 3 is fixed at 0 on this node's path, which leaves three of the four members. That
    // is too few to split, and GUBbranch returns 0 without pushing a child.
    NODEsetVarDecision(fixed, ctx, 3, 1, 0.0, 0.0, s->lowerBounds, s->upperBounds, nullptr);
    EXPECT_EQ(GUBbranch(s, x, fixed), 0);
    EXPECT_EQ(TREEnumActive(u), 0);
}

// ---- branching rules ----

TEST_F(Parts, MostFractionalSplitsOfAnIntegralValueStayInsideTheDomain) {
    use("T4");  // x, y integer in [0, 10]
    ctx->options.mip_gub_branch = 0;
    ctx->options.mip_branchrule = 1;
    const struct {
        double lo, up;
        Split down, upChild;
    } cases[] = {
        {0, 10, {0, 0, 4}, {0, 5, 10}},
        {4, 10, {0, 4, 4}, {0, 5, 10}},
        {0, 4, {0, 0, 3}, {0, 4, 4}},
    };
    // Both values are integral and equally far from a fraction; the tie goes to variable 0, whose
    // bounds the cases change.
    const double x[] = {4.0, 4.0};
    for (const auto& c : cases) {
        // The solver's own bounds give the domain being split. At 4 in [0, 10] the halves are [0,
        // 4] and [5, 10]. With an upper bound of 4 the upper half would be empty, so the split
        // moves down to [0, 3] and [4, 4].
        s->lowerBounds[0] = c.lo;
        s->upperBounds[0] = c.up;
        MinlpNodeTree* t = tree();
        MinlpNode* root = TREEgetRoot(t);
        BRANCHnode(s, x, root);
        const std::string label = std::to_string(c.lo) + " " + std::to_string(c.up);
        expectSplit(root->child[0], c.down, label);
        expectSplit(root->child[1], c.upChild, label);
        // Tag 1 marks the child below the split and tag 2 the one above; the pseudo-costs use the
        // same tags for their two directions.
        EXPECT_EQ(root->child[0]->branchTag, 1);
        EXPECT_EQ(root->child[1]->branchTag, 2);
    }
    // No child when the path leaves a single value, or bounds that cross.
    for (double up : {3.0, 2.0}) {
        s->lowerBounds[0] = 3.0;
        s->upperBounds[0] = up;
        MinlpNodeTree* t = tree();
        BRANCHonVariable(s, 0, 3.0, TREEgetRoot(t));
        EXPECT_EQ(TREEnumActive(t), 0) << up;
    }
}

TEST_F(Parts, TheSelectDirectionDecidesWhichChildADepthFirstSearchTakesFirst) {
    use("T4");
    ctx->options.mip_gub_branch = 0;
    ctx->options.mip_branchrule = 1;
    const double x[] = {2.5, 1.0};
    // The setting changes the order of pushing and not the children: down stays in slot 0 and up
    // in slot 1, while depth first takes whichever was pushed last.
    for (int dir = 0; dir <= 1; ++dir) {
        ctx->options.mip_selectdir = dir;
        MinlpNodeTree* t = tree();
        MinlpNode* root = TREEgetRoot(t);
        BRANCHnode(s, x, root);
        expectSplit(root->child[0], {0, 0, 2}, "down");
        expectSplit(root->child[1], {0, 3, 10}, "up");
        EXPECT_EQ(TREEselectNode(nullptr, -DBL_MAX, t), root->child[dir == 0 ? 0 : 1]) << dir;
    }
}

TEST_F(Parts, AHigherPriorityWinsWhateverTheRule) {
    use("T4");
    const int priorities[] = {3, 5};
    ASSERT_EQ(TX_set_mip_branching_priorities_all(ctx, priorities), 0);
    ctx->options.mip_gub_branch = 0;
    const double x[] = {2.5, 1.5};  // equally fractional: without priorities x would be taken
    for (int rule : {1, 4}) {
        ctx->options.mip_branchrule = rule;
        MinlpNodeTree* t = tree();
        BRANCHnode(s, x, TREEgetRoot(t));
        EXPECT_EQ(TREEgetRoot(t)->child[0]->branchVar, 1) << rule;
    }
    // Priority 0 takes no part; the most fractional decides.
    const int none[] = {0, 5};
    ASSERT_EQ(TX_set_mip_branching_priorities_all(ctx, none), 0);
    ctx->options.mip_branchrule = 1;
    // y has the higher priority but already sits at the integer 1, so the choice falls on the
    // fractional x.
    const double y[] = {2.5, 1.0};
    MinlpNodeTree* t = tree();
    BRANCHnode(s, y, TREEgetRoot(t));
    EXPECT_EQ(TREEgetRoot(t)->child[0]->branchVar, 0);
}

TEST_F(Parts, TheLessFractionalRuleFixesABinaryAtOneAndNeverBranchesAtZero) {
    use("T1");
    ctx->options.mip_gub_branch = 0;
    ctx->options.mip_branchrule = 4;
    // With every value at 0 this rule branches at 1 and not at 0. The child below gets [0, 0], the
    // one above would start at 2 and is left out, and a third child fixes the variable at 1.
    const double x[] = {0.0, 0.0, 0.0};
    MinlpNodeTree* t = tree();
    MinlpNode* root = TREEgetRoot(t);
    BRANCHnode(s, x, root);
    expectSplit(root->child[0], {0, 0, 0}, "below the value");
    EXPECT_EQ(root->child[1], nullptr) << "nothing above 1";
    expectSplit(root->child[2], {0, 1, 1}, "the value");
    EXPECT_EQ(root->child[2]->heuristicScore, 1.0) << "|0 - 1| from the root point";
    // The child at the value itself is explored first, although it lies furthest from the
    // relaxation point.
    EXPECT_EQ(TREEselectNode(nullptr, -DBL_MAX, t), root->child[2]);
}

// ---- pseudo-costs ----

TEST_F(Parts, PseudoCostScoresAndTheMeanOfObservedGains) {
    use("T7");  // x continuous, y1 and y2 integer
    PseudoCostTable* t = PCcreate(ctx);
    // A mean of -1 says that no gain has been observed yet.
    EXPECT_EQ(t->mean, -1.0);
    // The averages start from the absolute values of these entries for the integer variables, and
    // the continuous one keeps -1.
    const double grad[] = {-4.0, 2.0, -3.0};
    PCinitFromVector(grad, t);
    EXPECT_EQ((std::vector<double>{t->downAvg[0], t->downAvg[1], t->upAvg[2]}), (std::vector<double>{-1, 2, 3}));
    // y1 at 2.25 with averages 2 down and 3 up: 2 x min(0.5, 2.25) + 2.25.
    t->upAvg[1] = 3.0;
    // The upward distance is passed first: 3 - 2.25 = 0.75, then 2.25 - 2 = 0.25. The estimated
    // gains are 3 x 0.75 = 2.25 up and 2 x 0.25 = 0.5 down, so the smaller one counts double: 1 +
    // 2.25 = 3.25.
    EXPECT_DOUBLE_EQ(PCscore(t, 1, 0.75, 0.25), 3.25);

    // The first observed gain becomes the mean and also replaces the starting estimate of each
    // integer direction not yet observed.
    PCaddGain(ctx, 1, 1, 4.0, t);
    EXPECT_EQ(t->mean, 4.0);
    EXPECT_EQ((std::vector<double>{t->downAvg[1], t->upAvg[1], t->downAvg[2], t->upAvg[2]}),
              (std::vector<double>{4, 4, 4, 4}));
    EXPECT_EQ(t->downAvg[0], -1.0) << "continuous variables keep theirs";
    // The second gain in the same direction averages to (4 + 2) / 2 = 3, and the count keeps the
    // two directions apart.
    PCaddGain(ctx, 1, 1, 2.0, t);
    EXPECT_EQ(t->downAvg[1], 3.0);
    EXPECT_EQ(PCgetCount(t, 1, 1), 2);
    EXPECT_EQ(PCgetCount(t, 1, 2), 0);
    PCaddGain(ctx, 1, 7, 100.0, t);
    EXPECT_EQ(t->mean, 3.0) << "another tag adds nothing";

    // A child whose parent stored no point teaches nothing.
    MinlpNodeTree* tr = tree();
    MinlpNode* child = TREEnewNode(tr, TREEgetRoot(tr), 1);
    NODEsetVarDecision(child, ctx, 2, 1, 0.0, 1.0, s->lowerBounds, s->upperBounds, nullptr);
    PCupdateFromNode(ctx, child, t);
    EXPECT_EQ(PCgetCount(t, 2, 1), 0);
    // With the parent at y2 = 1.5 and the child 0.5 worse: gain 0.5 / 0.5.
    const double parentX[] = {0.0, 1.0, 1.5};
    NODEstoreSolution(1.0, parentX, TREEgetRoot(tr));
    const double childX[] = {0.0, 1.0, 1.0};
    NODEstoreSolution(1.5, childX, child);
    PCupdateFromNode(ctx, child, t);
    // The first real observation replaces the filled-in mean and is not averaged with it: the
    // result is 1 and not (3 + 1) / 2 = 2.
    EXPECT_EQ(PCgetCount(t, 2, 1), 1);
    EXPECT_EQ(t->downAvg[2], 1.0);
    PCfree(t);
}

// ---- node relaxation solve and the host's node routine ----

TEST_F(Parts, RelaxationResultsComeBackInTheProblemsShape) {
    use("T5");  // m = 2, n = 4
    MinlpNodeTree* t = tree();
    // The decision is placed on a child of the root: variables 1 and 2 are forced to 0, and 0 and
    // 3 form the half that may hold the one.
    MinlpNode* node = TREEnewNode(t, TREEgetRoot(t), 1);
    const int32_t zero[] = {1, 2};
    const int32_t one[] = {0, 3};
    NODEsetGubDecision(node, ctx, 0, 0, 2, zero, 2, one);
    LinConsStore* store = linConsCreate(4, 2, ctx);
    const double rowLo[] = {-DBL_MAX}, rowUp[] = {1.0};
    const int32_t rows[] = {0, 0}, cols[] = {0, 1};
    const double vals[] = {1.0, 1.0};
    linConsAppend(1, rowLo, rowUp, 2, rows, cols, vals, store);
    std::vector<double> lb = lower(), ub = upper();
    ASSERT_EQ(NODEinitSBranch(ctx, store, lb.data(), ub.data(), node), 1);
    // The sub-problem has the model's two rows, two that come with the GUB decision and the one
    // row from the store.
    ASSERT_EQ(node->context->app_m, 2 + 2 + 1);
    const int32_t mSub = node->context->app_m;

    // The value -7 marks entries that were not written. The multipliers need m + n = 6 places; the
    // three extra ones detect a write past the end.
    std::vector<double> x(4, -7.0), lambda(6 + 3, -7.0), c(2, -7.0);
    double obj = 0.0, absFeas = -1, relFeas = -1, absOpt = -1, relOpt = -1;
    int32_t lpIterations = -1;
    float evalSeconds = -1.0f;
    const int rc = NODEsolveRelaxation(node, x.data(), lambda.data(), &obj, c.data(), nullptr, &lpIterations,
                                       &absFeas, &relFeas, &absOpt, &relOpt, &evalSeconds);
    ASSERT_EQ(rc, 0);
    EXPECT_NEAR(obj, 5.0, 1e-6);  // a or d alone
    EXPECT_NEAR(x[1] + x[2], 0.0, 1e-7);
    EXPECT_NEAR(c[0], 1.0, 1e-7);
    EXPECT_NEAR(c[1], 3.0, 1e-7);
    EXPECT_GE(lpIterations, 0);
    EXPECT_GE(absFeas, 0.0);
    // The sub-problem stores five row multipliers before those of the bounds, the caller's array
    // just two. Rows are therefore copied from the front and bounds from position 5 to position 2,
    // and the three added rows' multipliers are left out.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(lambda[i], node->subLambda[i]) << i;
    for (int j = 0; j < 4; ++j) EXPECT_EQ(lambda[2 + j], node->subLambda[mSub + j]) << "bound " << j;
    for (size_t k = 6; k < lambda.size(); ++k) EXPECT_EQ(lambda[k], -7.0) << "nothing past m + n";
    linConsFree(store);
}

TEST_F(Parts, TheLinearMasterHandsBackOnlyItsPoint) {
    use("T1");
    MinlpNodeTree* t = tree();
    MinlpNode* root = TREEgetRoot(t);
    LinConsStore* master = linConsCreate(4, 0, ctx);
    const double rowLo[] = {-DBL_MAX, 0.0}, rowUp[] = {6.0, DBL_MAX};
    // Column 3 is an extra variable for the objective. The first row is the knapsack and the
    // second says 4a + 6b + 5c minus that variable is at least 0, so maximising it yields the
    // model's objective.
    const int32_t rows[] = {0, 0, 0, 1, 1, 1, 1}, cols[] = {0, 1, 2, 0, 1, 2, 3};
    const double vals[] = {3, 5, 4, 4, 6, 5, -1};
    linConsAppend(2, rowLo, rowUp, 7, rows, cols, vals, master);
    const std::vector<double> lb = lower(), ub = upper();
    ASSERT_EQ(NODEinitHQGRelaxation(ctx, master, nullptr, lb.data(), ub.data(), root), 1);
    std::vector<double> x(3, -7.0), lambda(4, -7.0), c(1, -7.0);
    double obj = 0.0, e[4];
    int32_t it = 0;
    float seconds = 0.0f;
    ASSERT_EQ(NODEsolveRelaxation(root, x.data(), lambda.data(), &obj, c.data(), nullptr, &it, &e[0], &e[1], &e[2],
                                  &e[3], &seconds),
              0);
    EXPECT_NEAR(obj, mipmodels::model("T1").relaxation, 1e-6);
    // The relaxed point uses the full capacity: a = 1 takes 3 and c = 3/4 takes the other 3.
    EXPECT_NEAR(3 * x[0] + 5 * x[1] + 4 * x[2], 6.0, 1e-6);
    // The master's rows are not the model's rows, so its multipliers and constraint values would
    // mean nothing to the caller, and both arrays stay as they were.
    EXPECT_EQ(lambda, std::vector<double>(4, -7.0));
    EXPECT_EQ(c, std::vector<double>(1, -7.0));
    linConsFree(master);
}

struct NodeRoutine {
    int result = 0;
    int calls = 0;
    // Starts as a pointer that is neither null nor a real context, so that receiving null can be
    // told from not being called. It must not be dereferenced.
    TX_context* seen = reinterpret_cast<TX_context*>(1);
    static int call(TX_context* ctx, const double*, const double*, void* user) {
        auto* r = static_cast<NodeRoutine*>(user);
        ++r->calls;
        r->seen = ctx;
        return r->result;
    }
};

TEST_F(Parts, TheHostsNodeRoutineStopsOrFailsTheSolve) {
    use("T1");
    MinlpNodeTree* t = tree();
    MinlpNode* node = TREEnewNode(t, TREEgetRoot(t), 1);
    EXPECT_EQ(NODEcallHostNodeCallback(ctx, node), 0) << "no routine";
    NodeRoutine routine;
    ASSERT_EQ(TX_set_mip_node_callback(ctx, &NodeRoutine::call, &routine), 0);
    // A positive result lets the search go on, the stop code is passed through unchanged, and
    // another negative value such as -3 is reported as a failed callback.
    const struct {
        int result;
        int rc;
        const char* text;
    } cases[] = {
        {3, 0, ""},
        {TX_RC_USER_STOP, TX_RC_USER_STOP, "\nEXIT: User routine for node_callback returned -504.\n"},
        {-3, TX_RC_CALLBACK_ERROR,
         "\nERROR: User routine for node_callback returned -3.\n"
         "       User's node operation apparently failed.\n"},
    };
    for (const auto& c : cases) {
        routine.result = c.result;
        // The failing cases leave the context marked as finished with their return code, so both
        // fields are cleared before the next call.
        ctx->work.statusWord = 0;
        ctx->work.returnCode = 0;
        EXPECT_EQ(NODEcallHostNodeCallback(ctx, node), c.rc) << c.result;
        EXPECT_EQ(puts.take(), c.text);
        EXPECT_EQ(routine.seen, nullptr) << "a node without a child context";
        EXPECT_EQ(ctx->work.returnCode, c.rc);
        EXPECT_EQ(ctx->work.statusWord, c.rc == 0 ? 0 : kStatusFinished);
    }
    // With a child, the routine gets it.
    const std::vector<double> lb = lower(), ub = upper();
    ASSERT_EQ(NODEinitAppRelaxation(ctx, nullptr, lb.data(), ub.data(), node, 0), 1);
    routine.result = 0;
    EXPECT_EQ(NODEcallHostNodeCallback(ctx, node), 0);
    EXPECT_EQ(routine.seen, node->context);
}

// The older routine is a plain function and the test gives it no object to write to, so it reports
// through globals, with the call count reset before use.
int gOlderCalls = 0;
int gOlderN = 0;
int olderNodeRoutine(int, int n, int, int, int, const double*, const double*, double*, double*, double*, double*,
                     double*, double*, void*) {
    ++gOlderCalls;
    gOlderN = n;
    return TX_RC_USER_STOP;
}

// The older interface's routine is reached through its bridge, which needs
// the node's context for the sizes it reports.
TEST_F(Parts, TheOlderInterfacesNodeRoutine) {
    use("T1");
    ASSERT_EQ(TXR_set_mip_node_callback(ctx, &olderNodeRoutine), 0);
    // No solve is started here, so the step that installs the bridge for the older routines is
    // done by hand; the check below confirms that it filled the node routine.
    bindOlderRoutines(ctx);
    ASSERT_NE(ctx->mipNodeRoutine, nullptr);
    MinlpNodeTree* t = tree();
    MinlpNode* node = TREEnewNode(t, TREEgetRoot(t), 1);
    gOlderCalls = 0;
    EXPECT_EQ(NODEcallHostNodeCallback(ctx, node), 0) << "no context: not called";
    EXPECT_EQ(gOlderCalls, 0);
    const std::vector<double> lb = lower(), ub = upper();
    ASSERT_EQ(NODEinitAppRelaxation(ctx, nullptr, lb.data(), ub.data(), node, 0), 1);
    EXPECT_EQ(NODEcallHostNodeCallback(ctx, node), TX_RC_USER_STOP);
    EXPECT_EQ(gOlderCalls, 1);
    // The bridge reports T1's three variables, taken from the node's context.
    EXPECT_EQ(gOlderN, 3);
    EXPECT_EQ(puts.take(), "\nEXIT: User routine for node_callback returned -504.\n");
}

TEST_F(Parts, TheDumpPrintsTheFinishedChildrensStatuses) {
    use("T4");
    MinlpNodeTree* t = tree();
    MinlpNode* root = TREEgetRoot(t);
    ctx->options.mip_gub_branch = 0;
    ctx->options.mip_branchrule = 1;
    const double x[] = {2.5, 1.0};
    BRANCHnode(s, x, root);
    MinlpNode* down = root->child[0];
    NODEsetBound(down, 1.0);
    // Marking the child infeasible removes it from its parent, but the parent keeps the status.
    // The dump therefore prints a null first child with its reason, while the third, which this
    // rule did not create, has no status.
    NODEsetStatus(kNodeInfeasible, down, 1);
    const std::string dump = written([&](FILE* f) { NODEdump(f, root, "The root"); });
    EXPECT_TRUE(contains(dump, "--- BEGIN DUMP of MINLP node -------------------------\nThe root\n")) << dump;
    EXPECT_TRUE(contains(dump, "  Parent node is NULL (must be root node).\n"));
    EXPECT_TRUE(contains(dump, "    Child 1 is NULL, status =  INFEASIBLE\n")) << dump;
    EXPECT_TRUE(contains(dump, "    Child 2 address = "));
    EXPECT_TRUE(contains(dump, "    Child 3 is NULL, status =  NONE (not defined yet)\n"));
    EXPECT_TRUE(contains(dump, "  No branching decision defined.\n"));
    EXPECT_TRUE(contains(dump, "---   END DUMP of MINLP node -------------------------\n"));
}

TEST_F(Parts, TreeAndGubDumps) {
    use("T5");
    MinlpNodeTree* t = tree(2);
    MinlpNode* a = TREEnewNode(t, nullptr, 1);
    // This node is created but not pushed, which is why the dump counts two in use and one active.
    TREEnewNode(t, nullptr, 1);
    TREEpushActive(a, t);
    EXPECT_EQ(written([&](FILE* f) { TREEdump(f, t, "After two"); }),
              "--- BEGIN DUMP of MINLP tree -------------------------\n"
              "After two\n"
              "  Select rule: BEST BOUND (2)\n"
              "  Objective: MAXIMIZE.\n"
              "  Number of allocated nodes = 100 + root\n"
              "    Number allocated still in use = 2 + root\n"
              "  Number active nodes = 1\n"
              "  Depth-first active list:\n"
              "    Number slots allocated = 1000\n"
              "    Next free slot         = 1\n"
              "---   END DUMP of MINLP tree -------------------------\n");
    GubList* list = GUBdetect(ctx);
    EXPECT_EQ(written([&](FILE* f) { GUBdump(f, list, ""); }),
              "--- BEGIN DUMP of MINLP GUB -------------------------\n"
              "  Number of GUB constraints = 1\n"
              "  [ 0] (ordered as [ 0]) is constraint 0, EQ\n"
              "    num vars = 4, stored internally from 0 thru 3\n"
              "    [ 0] contains var    0\n"
              "    [ 1] contains var    1\n"
              "    [ 2] contains var    2\n"
              "    [ 3] contains var    3\n"
              "---   END DUMP of MINLP GUB -------------------------\n");
    GUBfree(list);
}

// ---- diving ----

TEST_F(Parts, TheStopTestByHeuristicStrategy) {
    use("T2");  // x, y integer in [0, 3]
    // The stop test applies in this mode alone; the check with 0 further down gives no stop for a
    // strategy that stopped before.
    ctx->options.mip_terminate = 2;
    MinlpNodeTree* t = tree();
    MinlpNode* node = TREEnewNode(t, TREEgetRoot(t), 1);
    // Strategy 1 stops at any score listed; strategy 2 stops at 1.5 but not at 2, strategy 3 at
    // 0.3 but not at 0.5, so their limits are strict. When the test does not stop, it resets the
    // node's score to 0.
    const struct {
        int strategy;
        double score;
        int stops;
        double scoreAfter;
    } cases[] = {
        {1, 9.0, 1, 9.0},  {2, 1.5, 1, 1.5},  {2, 2.0, 0, 0.0}, {3, 0.3, 1, 0.3},
        {3, 0.5, 0, 0.0},  {0, 0.1, 0, 0.0},  {-1, 0.1, 0, 0.0},
    };
    for (const auto& c : cases) {
        ctx->options.mip_heuristic_strategy = c.strategy;
        NODEsetHeuristicScore(node, c.score);
        EXPECT_EQ(NODEheuristicStopTest(ctx, node), c.stops) << c.strategy << " " << c.score;
        EXPECT_EQ(NODEgetHeuristicScore(node), c.scoreAfter) << c.strategy << " " << c.score;
    }
    ctx->options.mip_heuristic_strategy = 1;
    ctx->options.mip_terminate = 0;
    EXPECT_EQ(NODEheuristicStopTest(ctx, node), 0) << "only in heuristic mode";
    ctx->options.mip_terminate = 2;
    // Every integer variable fixed on the path: never a stop.
    MinlpNode* a = TREEnewNode(t, node, 1);
    // The two nodes form one path that fixes x at 1 and then y at 0. The test on the lower node
    // must look at its ancestors, since the node itself fixes just y.
    NODEsetVarDecision(a, ctx, 0, 1, 1.0, 1.0, s->lowerBounds, s->upperBounds, nullptr);
    MinlpNode* b = TREEnewNode(t, a, 1);
    NODEsetVarDecision(b, ctx, 1, 2, 0.0, 0.0, s->lowerBounds, s->upperBounds, nullptr);
    EXPECT_EQ(NODEheuristicStopTest(ctx, b), 0);
}

TEST_F(Parts, ADiveFromTheRootFindsAnIntegerPoint) {
    use("T1");
    MinlpNodeTree* t = tree();
    MinlpNode* root = TREEgetRoot(t);
    const std::vector<double> lb = lower(), ub = upper();
    // The dive starts from a solved relaxation, so the root's sub-problem is set up and solved
    // first.
    ASSERT_EQ(NODEinitAppRelaxation(ctx, nullptr, lb.data(), ub.data(), root, 0), 1);
    std::vector<double> x(3, 0.0), lambda(4, 0.0), c(1, 0.0);
    double obj = 0.0, e[4];
    int32_t it = 0;
    float seconds = 0.0f;
    ASSERT_EQ(NODEsolveRelaxation(root, x.data(), lambda.data(), &obj, c.data(), nullptr, &it, &e[0], &e[1], &e[2],
                                  &e[3], &seconds),
              0);
    // The arrays go in with the relaxation's results and come back with the dive's point; a return
    // of 1 means that one was found.
    ASSERT_EQ(NODErunDiving(ctx, root, x.data(), lambda.data(), &obj, c.data(), &e[0], &e[1], &e[2], &e[3],
                            &seconds),
              1);
    // The dive's search ends at a feasible 0-1 point of T1 (3a + 5b + 4c <= 6).
    for (double v : x) EXPECT_TRUE(v == 0.0 || v == 1.0 || std::fabs(v - std::round(v)) < 1e-6) << v;
    EXPECT_LE(3 * x[0] + 5 * x[1] + 4 * x[2], 6.0 + 1e-6);
    // The dive need not reach the optimum of 6, so the objective is checked against the returned
    // point and not against a fixed number.
    EXPECT_NEAR(obj, 4 * x[0] + 6 * x[1] + 5 * x[2], 1e-6);
    EXPECT_TRUE(contains(puts.take(), "Tarvex running diving heuristic\n"));
    EXPECT_NE(root->context, nullptr) << "the node keeps its relaxation";
}

}  // namespace
