// The older interface's loaders and per-item setters: what they store, and
// how they refuse bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "api/model_instance.h"
#include "core/older_setters.h"
#include "core/problem_loading.h"
#include "puts_capture.h"

namespace {

using D = std::vector<double>;
using I32 = std::vector<int32_t>;
using I64 = std::vector<int64_t>;

// The arguments of TXR_init_problem64, HS71's by default (Jacobian row by
// row, the Hessian's upper triangle row by row).
struct LoadArgs {
    // Changing a count does not resize the arrays below. That suits the cases that are refused for
    // the count itself; a larger valid count would need longer arrays.
    int n = 4, goal = 0, type = 0, m = 2;
    // Here 1e20 stands for no bound: the first constraint is at least 25 with no upper limit, the
    // second is fixed at 40.
    D xLo{1, 1, 1, 1}, xUp{5, 5, 5, 5}, cLo{25, 40}, cUp{1e20, 40}, x0{1, 5, 5, 1};
    I32 cType{0, 0};
    int64_t nnzJ = 8, nnzH = 10;
    // Both rows are dense over 4 variables, so entry k belongs to constraint k / 4 and variable k
    // % 4. Entry 5, for example, is constraint 1, variable 1.
    I32 jacVars{0, 1, 2, 3, 0, 1, 2, 3}, jacCons{0, 0, 0, 0, 1, 1, 1, 1};
    // The upper triangle of a 4 by 4 matrix has 4 * 5 / 2 = 10 entries. Entries 4 to 6 are row 1
    // with columns 1, 2 and 3, and entry 7 is (2, 2).
    I32 hessRows{0, 0, 0, 0, 1, 1, 1, 2, 2, 3}, hessCols{0, 1, 2, 3, 1, 2, 3, 2, 3, 3};
    // Each flag passes a null pointer in place of one array, or of both bound arrays, and leaves
    // the counts alone. The call then promises entries it does not supply.
    bool nullCType = false, nullJac = false, nullHess = false, nullBounds = false;

    // Only the first array of each index pair can be made null. The last argument, the starting
    // multipliers, is always null, which is why a good load reports noInitLambda. Being const, the
    // same arguments can be loaded again.
    int load(TX_context* ctx) const {
        const double* lo = nullBounds ? nullptr : xLo.data();
        const double* up = nullBounds ? nullptr : xUp.data();
        return TXR_init_problem64(ctx, n, goal, type, lo, up, m, nullCType ? nullptr : cType.data(), cLo.data(),
                                  cUp.data(), nnzJ, nullJac ? nullptr : jacVars.data(), jacCons.data(), nnzH,
                                  nullHess ? nullptr : hessRows.data(), hessCols.data(), x0.data(), nullptr);
    }
};

// Owns a context with nothing loaded yet, its messages going to puts. The context is freed in the
// destructor body, which runs before puts is destroyed, so the callback's target outlives it.
struct Loading : ::testing::Test {
    TX_context* ctx = TXR_new();
    PutsCapture puts;
    void SetUp() override { ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0); }
    ~Loading() override { TXR_free(&ctx); }

    // The state after an error that ends the context: the code is kept, the status is finished and
    // errorState is set. Milder errors, such as a bad flag or crossed bounds in TXR_chgvarbnds,
    // leave errorState at 0.
    void expectRefusedForGood(int code) {
        EXPECT_EQ(ctx->work.returnCode, code);
        EXPECT_EQ(ctx->work.statusWord, kStatusFinished);
        EXPECT_EQ(ctx->errorState, 1);
    }
};

TEST_F(Loading, BadLoadsGiveTheirCodesAndMessagesAndEndTheContext) {
    struct Case {
        const char* name;
        // Edits a fresh copy of the good arguments, so what a case changes is what causes its
        // refusal.
        std::function<void(LoadArgs&)> change;
        int code;
        std::string message;
        // Last and with a default, so most rows can omit it. Rows that give 0 show that index
        // ranges and the triangle are checked even then; only the search for repeated entries is
        // known to depend on it.
        int datacheck = 1;
    };
    const std::string badSize = "ERROR: TXR_init_problem given a bad problem size.\n";
    const std::string nullPointer = "ERROR: TXR_init_problem given a NULL pointer.\n";
    // The repeated entries come from moving one index. Setting jacVars[1] to 3 turns entry 1 into
    // (0, 3), which entry 3 already is; setting hessCols[6] to 2 turns (1, 3) into (1, 2), the
    // same as entry 5.
    const Case cases[] = {
        {"no variables", [](LoadArgs& a) { a.n = 0; }, TX_RC_BAD_VARS_OR_OBJ, badSize},
        {"negative m", [](LoadArgs& a) { a.m = -1; }, TX_RC_BAD_CON_DATA, badSize},
        {"negative nnzJ", [](LoadArgs& a) { a.nnzJ = -1; }, TX_RC_BAD_JAC_DATA, badSize},
        {"negative nnzJ and nnzH: the last",
         [](LoadArgs& a) {
             // Both counts are wrong, and the code expected is the one for nnzH: the size checks
             // do not stop at the first failure, and a later one replaces the code.
             a.nnzJ = -1;
             a.nnzH = -1;
         },
         TX_RC_BAD_HESS_DATA, badSize},
        {"goal", [](LoadArgs& a) { a.goal = 2; }, TX_RC_BAD_VARS_OR_OBJ,
         "ERROR: Bad value for objective type or goal.\n"},
        {"objective type", [](LoadArgs& a) { a.type = 3; }, TX_RC_BAD_VARS_OR_OBJ,
         "ERROR: Bad value for objective type or goal.\n"},
        {"no constraint types", [](LoadArgs& a) { a.nullCType = true; }, TX_RC_BAD_CON_DATA, nullPointer},
        {"no Jacobian indices", [](LoadArgs& a) { a.nullJac = true; }, TX_RC_BAD_JAC_DATA, nullPointer},
        {"no Hessian indices", [](LoadArgs& a) { a.nullHess = true; }, TX_RC_BAD_HESS_DATA, nullPointer},
        {"constraint type", [](LoadArgs& a) { a.cType[1] = 3; }, TX_RC_BAD_CON_DATA,
         "ERROR: Bad value 3 for constraint type [1].\n"},
        {"Jacobian variable", [](LoadArgs& a) { a.jacVars[5] = 4; }, TX_RC_JAC_INDEX_RANGE,
         "ERROR: Illegal value for Jacobian index.\n       jacIndexVars[5] = 4 is out of range.\n"},
        {"Jacobian constraint, datacheck off", [](LoadArgs& a) { a.jacCons[2] = -1; }, TX_RC_JAC_INDEX_RANGE,
         "ERROR: Illegal value for Jacobian index.\n       jacIndexCons[2] = -1 is out of range.\n", 0},
        {"Jacobian entry twice", [](LoadArgs& a) { a.jacVars[1] = 3; }, TX_RC_BAD_JAC_DATA,
         "ERROR: Jacobian index [0, 3] defined multiple times.\n"},
        {"Hessian row", [](LoadArgs& a) { a.hessRows[0] = 4; }, TX_RC_HESS_INDEX_RANGE,
         "ERROR: Illegal value for Hessian index.\n       hessIndexRows[0] = 4 is out of range.\n"},
        {"Hessian column", [](LoadArgs& a) { a.hessCols[9] = -2; }, TX_RC_HESS_INDEX_RANGE,
         "ERROR: Illegal value for Hessian index.\n       hessIndexCols[9] = -2 is out of range.\n"},
        {"lower triangle, datacheck off",
         [](LoadArgs& a) {
             // Entry 7 is (2, 2) by default, so it is the column set on the next line that moves
             // it below the diagonal. The message gives the column first, hence (1,2) for row 2,
             // column 1.
             a.hessRows[7] = 2;
             a.hessCols[7] = 1;
         },
         TX_RC_HESS_INDEX_RANGE,
         "ERROR: Illegal value for Hessian index.\n"
         "       hessIndexCols,Rows[7] = (1,2) is in the lower triangle.\n",
         0},
        {"Hessian entry twice", [](LoadArgs& a) { a.hessCols[6] = 2; }, TX_RC_BAD_HESS_DATA,
         "ERROR: Hessian index [1, 2] defined multiple times.\n"},
        {"crossed variable bounds", [](LoadArgs& a) { a.xLo[2] = 6.0; }, TX_RC_INFEAS_VAR_BOUNDS,
         "ERROR: Infeasible variable bound specified.\n       Variable: x[2]\n"
         "       upper bound =     5.00000000000000e+00 is less than\n"
         "       lower bound =     6.00000000000000e+00\n"},
        {"crossed constraint bounds", [](LoadArgs& a) { a.cLo[1] = 41.0; }, TX_RC_INFEAS_CON_BOUNDS,
         "ERROR: Infeasible constraint bound specified.\n       Constraint: c[1]\n"
         "       upper bound =     4.00000000000000e+01 is less than\n"
         "       lower bound =     4.10000000000000e+01\n"},
    };
    for (const Case& c : cases) {
        // Every case needs a new context, because a refused load cannot be repeated on the old
        // one.
        TX_context* fresh = TXR_new();
        PutsCapture out;
        ASSERT_EQ(TX_set_puts_callback(fresh, &PutsCapture::routine, &out), 0);
        ASSERT_EQ(TXR_set_int_param(fresh, TX_PARAM_DATACHECK, c.datacheck), 0);
        LoadArgs args;
        c.change(args);
        EXPECT_EQ(args.load(fresh), c.code) << c.name;
        EXPECT_EQ(out.take(), c.message) << c.name;
        EXPECT_EQ(fresh->work.returnCode, c.code) << c.name;
        EXPECT_EQ(fresh->work.statusWord, kStatusFinished) << c.name;
        EXPECT_EQ(fresh->errorState, 1) << c.name;
        // The failed load still counts: a second one is refused with its message.
        EXPECT_EQ(args.load(fresh), TX_RC_CALL_NOT_ALLOWED) << c.name;
        EXPECT_EQ(out.take(), "ERROR: TXR_init_problem has already been called.\n") << c.name;
        // The second call returns its own code, but the context keeps the code of the first
        // failure, the real cause.
        EXPECT_EQ(fresh->work.returnCode, c.code) << c.name;
        TXR_free(&fresh);
    }
}

TEST_F(Loading, AGoodLoadFillsTheModel) {
    LoadArgs args;
    args.nullBounds = true;
    // Beyond the 1e20 limit, so it has to count as no upper bound, just as 1e20 does.
    args.cUp[0] = 2e20;
    ctx->work.returnCode = TX_RC_BAD_PARAM;  // an earlier refusal does not make the load fail
    ASSERT_EQ(args.load(ctx), 0);
    EXPECT_EQ(puts.take(), "");
    EXPECT_EQ(ctx->work.returnCode, 0);
    EXPECT_EQ(ctx->effectiveHessopt, TX_HESSOPT_EXACT);  // "auto" loads as exact
    EXPECT_EQ(D(ctx->app_xLoBnds, ctx->app_xLoBnds + 4), D(4, -1e20));
    EXPECT_EQ(D(ctx->app_xUpBnds, ctx->app_xUpBnds + 4), D(4, 1e20));
    EXPECT_EQ(I32(ctx->varBoundKinds, ctx->varBoundKinds + 4), I32(4, 0));
    // Kinds seen in these tests: 0 for no bounds, 1 for a lower bound only, 2 for an upper only, 3
    // for both and 4 for equal ones. Here [25, 2e20] gives 1 and [40, 40] gives 4.
    EXPECT_EQ(I32(ctx->conBoundKinds, ctx->conBoundKinds + 2), (I32{1, 4}));
    EXPECT_EQ(ctx->app_nnzJ, 8);
    EXPECT_EQ(ctx->app_nnzH, 10);
    EXPECT_EQ(ctx->noInitX, 0);
    // The loader passes starting values for the variables but null for the multipliers, so only
    // the latter are marked as missing.
    EXPECT_EQ(ctx->noInitLambda, 1);
    EXPECT_EQ(ctx->errorState, 0);
    // One structure for the objective and both constraints, with the patterns.
    const ModelInstance* model = ctx->modelInstance;
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(model->numCallbacks, 1);
    EXPECT_EQ(ctx->olderFcStructure, model->callbacks[0]);
    EXPECT_EQ(model->callbacks[0]->nnzJ, 8);
    EXPECT_EQ(model->callbacks[0]->nnzH, 10);
    EXPECT_EQ(ctx->createdByNew, 0);

    puts.take();
    EXPECT_EQ(args.load(ctx), TX_RC_CALL_NOT_ALLOWED);
    EXPECT_EQ(puts.take(), "ERROR: TXR_init_problem has already been called.\n");
    // A second load sets the error state even though the first one succeeded, so calling it twice
    // costs the host a working context.
    EXPECT_EQ(ctx->errorState, 1);
}

TEST_F(Loading, ANegativeJacobianCountAsksForTheDensePatternWithDifferences) {
    // Both options are set before the load, since the load builds its patterns and work arrays
    // from them.
    ASSERT_EQ(TXR_set_int_param(ctx, TX_PARAM_GRADOPT, TX_GRADOPT_FORWARD), 0);
    ASSERT_EQ(TXR_set_int_param(ctx, TX_PARAM_HESSOPT, TX_HESSOPT_BFGS), 0);
    const I32 cType = {0, 0};
    const D cLo = {0, 0}, cUp = {1, 1};
    ASSERT_EQ(TXR_init_problem(ctx, 3, 0, 0, nullptr, nullptr, 2, cType.data(), cLo.data(), cUp.data(), -1, nullptr,
                               nullptr, 0, nullptr, nullptr, nullptr, nullptr),
              0);
    // 3 variables times 2 constraints.
    EXPECT_EQ(ctx->app_nnzJ, 6);
    // The generated pattern runs variable by variable, unlike the row order of LoadArgs: entry k
    // is variable k / 2 and constraint k % 2, so entry 3 is variable 1, constraint 1.
    EXPECT_EQ(I32(ctx->jacIndexVars, ctx->jacIndexVars + 6), (I32{0, 0, 1, 1, 2, 2}));
    EXPECT_EQ(I32(ctx->jacIndexCons, ctx->jacIndexCons + 6), (I32{0, 1, 0, 1, 0, 1}));
    // Dense BFGS: the packed upper triangle.
    EXPECT_EQ(ctx->app_nnzH, 6);
    // Row by row with the column never below the row: 3 * 4 / 2 = 6 entries, although the caller
    // passed a Hessian count of 0.
    EXPECT_EQ(I32(ctx->hessIndexRows, ctx->hessIndexRows + 6), (I32{0, 0, 0, 1, 1, 2}));
    EXPECT_EQ(I32(ctx->hessIndexCols, ctx->hessIndexCols + 6), (I32{0, 1, 2, 1, 2, 2}));
    EXPECT_EQ(ctx->noInitX, 1);
    // Forward differences need work space, which the load has to allocate.
    EXPECT_NE(ctx->fdWorkValues, nullptr);
}

TEST_F(Loading, InTheProductModeTheHessianRoutineServesWithoutAPattern) {
    ASSERT_EQ(TXR_set_int_param(ctx, TX_PARAM_HESSOPT, TX_HESSOPT_PRODUCT), 0);
    LoadArgs args;
    args.nullHess = true;  // not read in this mode
    ASSERT_EQ(args.load(ctx), 0);
    // The count of 10 in the arguments is dropped as well; with the exact Hessian the same null
    // array is refused.
    EXPECT_EQ(ctx->app_nnzH, 0);
    // A lambda without captures, so that it converts to the plain function pointer the setter
    // takes.
    auto routine = [](int, int, int, int, int, const double*, const double*, double*, double*, double*, double*,
                      double*, double*, void*) { return 0; };
    ASSERT_EQ(TXR_set_hess_callback(ctx, routine), 0);
    const CallbackStructure* cb = ctx->olderFcStructure;
    // The callback is registered although no structure goes with it.
    EXPECT_EQ(cb->hessStructureGiven, 0);
    EXPECT_NE(cb->hess_callback, nullptr);
}

TEST_F(Loading, RepeatedJacobianEntriesPassWithDatacheckOff) {
    ASSERT_EQ(TXR_set_int_param(ctx, TX_PARAM_DATACHECK, 0), 0);
    LoadArgs args;
    // The same edit that the table of bad loads expects to be refused. Without the data check,
    // constraint 0 keeps two entries for variable 3.
    args.jacVars[1] = 3;
    EXPECT_EQ(args.load(ctx), 0);
}

TEST_F(Loading, LeastSquaresLoads) {
    // Dense residual Jacobian, residual by residual, with Gauss-Newton in effect.
    ASSERT_EQ(TXR_lsq_init_problem(ctx, 3, nullptr, nullptr, 2, nullptr, 0, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(ctx->isLeastSquares, 1);
    EXPECT_EQ(ctx->effectiveHessopt, kHessoptGaussNewton);
    EXPECT_EQ(ctx->app_nnzH, 0);
    // 2 residuals times 3 variables. A count of 0 with null index arrays asked for the dense
    // pattern.
    EXPECT_EQ(ctx->rsdJacCount, 6);
    // Here the residual changes slowest: entry k is residual k / 3 and variable k % 3. The general
    // loader's dense pattern runs the other way, variable by variable.
    EXPECT_EQ(I64(ctx->rsdJacIndexRsds, ctx->rsdJacIndexRsds + 6), (I64{0, 0, 0, 1, 1, 1}));
    EXPECT_EQ(I64(ctx->rsdJacIndexVars, ctx->rsdJacIndexVars + 6), (I64{0, 1, 2, 0, 1, 2}));
    EXPECT_EQ(D(ctx->rsdJacValues, ctx->rsdJacValues + 6), D(6, 1.0));
    ASSERT_NE(ctx->olderLsqStructure, nullptr);
    EXPECT_EQ(ctx->olderLsqStructure->nnzRsdJ, 6);

    // A second load of either kind is refused and leaves the model alone.
    puts.take();
    LoadArgs args;
    EXPECT_EQ(args.load(ctx), TX_RC_CALL_NOT_ALLOWED);
    EXPECT_EQ(puts.take(), "ERROR: TXR_init_problem has already been called.\n");
    // Still the 3 variables of the first load, not the 4 in args.
    EXPECT_EQ(ctx->app_n, 3);

    struct Case {
        const char* name;
        int nR;
        int64_t nnzJ;
        // An empty vector is passed on as a null pointer, not as a pointer to no elements.
        I32 vars, rsds;
        int code;
        std::string message;
    };
    // With 2 residuals the valid indices are 0 and 1, so rsds[1] = 2 is out of range; the message
    // calls the array jacIndexCons although it holds residuals. In the last case entries 0 and 2
    // are both residual 1, variable 1.
    const Case cases[] = {
        {"negative count with indices", 2, -1, {0}, {0}, TX_RC_BAD_JAC_DATA,
         "ERROR: TXR_init_problem given a bad problem size.\n"},
        {"negative residual count", -1, 0, {}, {}, TX_RC_BAD_CON_DATA,
         "ERROR: TXR_init_problem given a bad problem size.\n"},
        {"residual index", 2, 2, {0, 1}, {0, 2}, TX_RC_JAC_INDEX_RANGE,
         "ERROR: Illegal value for Jacobian index.\n       jacIndexCons[1] = 2 is out of range.\n"},
        {"entry twice", 2, 3, {1, 0, 1}, {1, 0, 1}, TX_RC_BAD_JAC_DATA,
         "ERROR: Jacobian index [1, 1] defined multiple times.\n"},
    };
    for (const Case& c : cases) {
        TX_context* fresh = TXR_new();
        PutsCapture out;
        ASSERT_EQ(TX_set_puts_callback(fresh, &PutsCapture::routine, &out), 0);
        EXPECT_EQ(TXR_lsq_init_problem64(fresh, 2, nullptr, nullptr, c.nR, nullptr, c.nnzJ,
                                         c.vars.empty() ? nullptr : c.vars.data(),
                                         c.rsds.empty() ? nullptr : c.rsds.data(), nullptr, nullptr),
                  c.code)
            << c.name;
        EXPECT_EQ(out.take(), c.message) << c.name;
        EXPECT_EQ(fresh->errorState, 1) << c.name;
        TXR_free(&fresh);
    }
}

TEST_F(Loading, RunningOutOfMemoryEndsTheLoadWithItsCode) {
    // Each round lets the load get one allocation further before memory runs out. The loop ends
    // when a load succeeds, and by then each allocation it makes has been the failing one once.
    for (long failAfter = 0;; ++failAfter) {
        TX_context* fresh = TXR_new();
        // Armed only after the context exists, so that the failure falls inside the load.
        memorySetFailAfter(failAfter);
        const int rc = LoadArgs{}.load(fresh);
        // Switched off before anything is checked or freed, so the rest of the round has memory
        // again.
        memorySetFailAfter(-1);
        if (rc == 0) {
            TXR_free(&fresh);
            break;
        }
        ASSERT_EQ(rc, TX_RC_NO_MEMORY) << failAfter;
        EXPECT_EQ(fresh->work.returnCode, TX_RC_NO_MEMORY);
        EXPECT_EQ(fresh->errorState, 1);
        // Even a load that ran out of memory counts as the one load a context may have.
        EXPECT_EQ(fresh->problemLoaded, 1);
        // The lock was left exactly once: another thread can take it to free.
        std::thread([&] { EXPECT_EQ(TXR_free(&fresh), 0); }).join();
        // Stops the loop if the load never succeeds, which would otherwise run forever.
        ASSERT_LT(failAfter, 200);
    }
}

TEST(DuplicateSearch, FindsTheFirstRepeatedPairInRowOrder) {
    TX_context* ctx = TXR_new();
    // The caller supplies the work space; here it has one element per entry.
    I64 scratch(6);
    int row = -1, col = -1;
    // Row 1's repeat comes first in the input, row 0's first in row order.
    const I32 rows = {1, 1, 0, 0, 0, 2}, cols = {2, 2, 1, 0, 1, 0};
    // The entries are (1,2), (1,2), (0,1), (0,0), (0,1), (2,0). Row 0 is searched first, so (0,1)
    // is reported and not (1,2). A return of -1 means a pair was found, 0 that there is none.
    EXPECT_EQ(findDuplicateJacobianEntry(ctx, 3, 3, 6, rows.data(), cols.data(), scratch.data(), &row, &col), -1);
    EXPECT_EQ(row, 0);
    EXPECT_EQ(col, 1);
    // With the same rows these columns give (1,0), (1,1), (0,0), (0,2), (0,1), (2,0), all
    // different, though not sorted.
    const I32 distinct = {0, 1, 0, 2, 1, 0};
    EXPECT_EQ(findDuplicateJacobianEntry(ctx, 3, 3, 6, rows.data(), distinct.data(), scratch.data(), &row, &col), 0);
    TXR_free(&ctx);
}

// ---- per-item setters ----

struct Setters : Loading {
    void SetUp() override {
        // The base goes first, so that messages from the load already reach puts.
        Loading::SetUp();
        ASSERT_EQ(LoadArgs{}.load(ctx), 0);
    }
};

TEST_F(Setters, ScaleFactorsThatCannotScaleAreStoredAsOne) {
    const D factors = {2.0, 0.0, -1.0, NAN}, centres = {1.0, 2.0, 3.0, 4.0};
    ASSERT_EQ(TXR_set_var_scalings(ctx, factors.data(), centres.data()), 0);
    EXPECT_EQ(ctx->varScalingsGiven, 1);
    // Zero, a negative number and NaN each become 1.0, which leaves that variable unscaled. The
    // call still returns 0, and the centres are stored as given.
    EXPECT_EQ(D(ctx->varScaleFactors, ctx->varScaleFactors + 4), (D{2.0, 1.0, 1.0, 1.0}));
    EXPECT_EQ(D(ctx->varScaleCenters, ctx->varScaleCenters + 4), centres);
    const D conFactors = {INFINITY, 3.0};
    ASSERT_EQ(TXR_set_con_scalings(ctx, conFactors.data(), nullptr), 0);
    // An infinite factor is replaced too, not just zero, negative ones and NaN.
    EXPECT_EQ(D(ctx->conScaleFactors, ctx->conScaleFactors + 2), (D{1.0, 3.0}));
    ASSERT_EQ(TXR_set_obj_scaling(ctx, -5.0), 0);
    EXPECT_EQ(ctx->objectiveScale, 1.0);
    EXPECT_EQ(ctx->objectiveScaleGiven, 1);

    // A NULL array clears its setting; with the host's products in effect no
    // variable factors are kept.
    ASSERT_EQ(TXR_set_var_scalings(ctx, factors.data(), nullptr), 0);
    EXPECT_EQ(ctx->varScaleCenters, nullptr);
    // Changed directly in the context, since the load has already fixed the mode in effect.
    ctx->effectiveHessopt = TX_HESSOPT_PRODUCT;
    ASSERT_EQ(TXR_set_var_scalings(ctx, factors.data(), centres.data()), 0);
    EXPECT_EQ(ctx->varScaleFactors, nullptr);
    EXPECT_NE(ctx->varScaleCenters, nullptr);
}

TEST_F(Setters, FeasibilityTolerancesAreCopied) {
    const D con = {1e-3, 2e-3}, var = {1, 2, 3, 4};
    ASSERT_EQ(TXR_set_feastols(ctx, con.data(), var.data(), nullptr), 0);
    EXPECT_EQ(ctx->feasTolsGiven, 1);
    EXPECT_EQ(D(ctx->conFeasTols, ctx->conFeasTols + 2), con);
    EXPECT_EQ(D(ctx->varFeasTols, ctx->varFeasTols + 4), var);
    EXPECT_EQ(ctx->compFeasTols, nullptr);
    // Each call replaces the whole setting: the constraint tolerances stored just before are
    // cleared because this call passes null for them.
    ASSERT_EQ(TXR_set_feastols(ctx, nullptr, var.data(), nullptr), 0);
    EXPECT_EQ(ctx->conFeasTols, nullptr);
}

TEST_F(Setters, BadFlagsAreReportedAndStoredAsNo) {
    // Only 0 and 1 are valid here, so the 5 is reported and stored as 0 while its neighbours are
    // kept.
    const int linear[] = {1, 0, 1, 5};
    ASSERT_EQ(TXR_set_linearvars(ctx, linear), 0);
    EXPECT_EQ(puts.take(),
              "ERROR: A bad variable type value was specified for variable 3.\n"
              "       This variable will be marked as TXR_LINEARVAR_NO.\n");
    EXPECT_EQ(I32(ctx->varPropertyFlags, ctx->varPropertyFlags + 4), (I32{1, 0, 1, 0}));
    EXPECT_EQ(ctx->linearVarsGiven, 1);

    // The values from -1 to 2 are kept as they are; 3 is outside that range and becomes 0.
    const int honour[] = {-1, 3, 2, 1};
    ASSERT_EQ(TXR_set_honorbnds(ctx, honour), 0);
    EXPECT_EQ(puts.take(),
              "ERROR: A bad honorbnds value was specified for variable 1.\n"
              "       This variable will be marked as TXR_HONORBNDS_NO.\n");
    EXPECT_EQ(I32(ctx->varHonorBnds, ctx->varHonorBnds + 4), (I32{-1, 0, 2, 1}));
    EXPECT_EQ(ctx->varHonorBndsGiven, 1);
    // A bad flag is reported but costs nothing more: both calls returned 0 and the context stays
    // usable.
    EXPECT_EQ(ctx->errorState, 0);
    // Cleared values no longer count as given: the solve would read them.
    ASSERT_EQ(TXR_set_honorbnds(ctx, nullptr), 0);
    EXPECT_EQ(ctx->varHonorBnds, nullptr);
    EXPECT_EQ(ctx->varHonorBndsGiven, 0);
}

TEST_F(Setters, ALeastSquaresModelHasNoLinearVariables) {
    // A context of its own, because the fixture's already holds a general problem and would refuse
    // a second load.
    TX_context* lsq = TXR_new();
    ASSERT_EQ(TXR_lsq_init_problem(lsq, 2, nullptr, nullptr, 1, nullptr, 0, nullptr, nullptr, nullptr, nullptr), 0);
    const int linear[] = {1, 1};
    ASSERT_EQ(TXR_set_linearvars(lsq, linear), 0);
    // The request is accepted with 0, but the flags stay at 0.
    EXPECT_EQ(I32(lsq->varPropertyFlags, lsq->varPropertyFlags + 2), (I32{0, 0}));
    TXR_free(&lsq);
}

TEST_F(Setters, NamesAreOwnedCopiesAndANullEntryRefusesTheList) {
    const char* vars[] = {"a", "bb", "ccc", "d"};
    const char* cons[] = {"product", "sphere"};
    ASSERT_EQ(TXR_set_names(ctx, "cost", vars, cons), 0);
    EXPECT_STREQ(ctx->objectiveName, "cost");
    EXPECT_STREQ(ctx->varNames[2], "ccc");
    // Compares addresses, not text: the context must hold its own copy, so the caller may release
    // its strings after the call.
    EXPECT_NE(static_cast<const void*>(ctx->varNames[2]), static_cast<const void*>(vars[2]));
    EXPECT_STREQ(ctx->conNames[1], "sphere");
    EXPECT_EQ(ctx->namesGiven, 1);

    const char* holed[] = {"x", nullptr, "z", "w"};
    // The list is checked before anything is stored, so the new objective name is not taken
    // either, and the null constraint list does not clear the old names.
    EXPECT_EQ(TXR_set_names(ctx, "other", holed, nullptr), TX_RC_NULL_ARGUMENT);
    EXPECT_EQ(puts.take(), "ERROR: Parameter varNames[1] passed to TXR_set_names() is NULL.\n");
    EXPECT_STREQ(ctx->objectiveName, "cost");  // nothing stored
    EXPECT_STREQ(ctx->varNames[0], "a");
    EXPECT_STREQ(ctx->conNames[0], "product");
    expectRefusedForGood(TX_RC_NULL_ARGUMENT);
}

TEST_F(Setters, ChangedBoundsAndTheirKinds) {
    // The null lower array does not keep the loaded lower bounds of 1 but removes them. That is
    // why 0.5 is accepted here for x[1].
    const D up = {5, 0.5, 5, 5};
    ASSERT_EQ(TXR_chgvarbnds(ctx, nullptr, up.data()), 0);
    EXPECT_EQ(D(ctx->app_xLoBnds, ctx->app_xLoBnds + 4), D(4, -1e20));
    EXPECT_EQ(I32(ctx->varBoundKinds, ctx->varBoundKinds + 4), I32(4, 2));
    EXPECT_EQ(ctx->restartMode, 1);

    // The pairs are x[0] = [2, 1], crossed; x[1] = [1, 5], a proper range; x[2] from 1 to the next
    // double above it; and x[3] = [5, 5]. The tiny gap of x[2] counts as equal, so its kind is 4
    // and not 3.
    const D lo = {2, 1, 1, 5}, up2 = {1, 5, 1 + 0x1p-52, 5};
    // Set by hand so that the check for kStatusReady further down shows the call changed it.
    ctx->work.statusWord = kStatusFinished;
    puts.take();
    EXPECT_EQ(TXR_chgvarbnds(ctx, lo.data(), up2.data()), TX_RC_INFEAS_VAR_BOUNDS);
    EXPECT_EQ(puts.take(),
              "ERROR: Infeasible variable bound specified.\n"
              "       Variable: x[0]\n"
              "       upper bound =     1.00000000000000e+00 is less than\n"
              "       lower bound =     2.00000000000000e+00\n");
    // The bounds stay and the context is ready for another solve.
    EXPECT_EQ(ctx->app_xLoBnds[0], 2.0);
    // Starts at x[1], leaving the kind of the crossed x[0] open.
    EXPECT_EQ(I32(ctx->varBoundKinds + 1, ctx->varBoundKinds + 4), (I32{3, 4, 4}));
    EXPECT_EQ(ctx->work.statusWord, kStatusReady);
    EXPECT_EQ(ctx->restartMode, 1);
    // Unlike crossed bounds in the load, these do not end the context: the host can change the
    // bounds again and solve.
    EXPECT_EQ(ctx->errorState, 0);
}

TEST_F(Setters, InternalSetters) {
    setRestartMode(ctx, 2);
    EXPECT_EQ(ctx->restartMode, 2);

    const D lo = {0, 0, 0, 0};
    // A null array falls back to the bounds the problem was loaded with, whereas TXR_chgvarbnds
    // takes null as no bound.
    setOriginalVarBounds(ctx, lo.data(), nullptr);
    EXPECT_EQ(D(ctx->origVarLoBnds, ctx->origVarLoBnds + 4), lo);
    EXPECT_EQ(D(ctx->origVarUpBnds, ctx->origVarUpBnds + 4), D(4, 5.0));  // as loaded

    // Makes x[1] an integer variable directly in the context, to set up the refusal further down.
    ctx->varTypes[1] = TX_VARTYPE_INTEGER;
    setVarAuxFlag(ctx, 4, 1);  // outside the variables: ignored
    EXPECT_EQ(ctx->varAuxFlags, nullptr);
    // The first accepted call creates the array, with the other entries 0. Any nonzero value is
    // kept as 1, as the 7 shows.
    setVarAuxFlag(ctx, 0, 7);
    setVarAuxFlag(ctx, 1, 1);  // not continuous
    EXPECT_EQ(I32(ctx->varAuxFlags, ctx->varAuxFlags + 4), (I32{1, 0, 0, 0}));
    // Clearing a flag sets its entry to 0 and keeps the array.
    setVarAuxFlag(ctx, 0, 0);
    EXPECT_EQ(ctx->varAuxFlags[0], 0);
}

}  // namespace
