// What the constraint attribute setters, the L2-norm adder and the
// complementarity adders leave in the context and the model: stored and
// repaired values, array growth, the refusals after a solve, the evaluation of
// norm terms and the bound check of the pairs.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "api/complementarity.h"
#include "api/l2norm_structure.h"
#include "api/model_instance.h"
#include "core/context.h"
#include "core/memory.h"
#include "puts_capture.h"

namespace {

const double kNaN = std::nan("");
const int kTypes[3] = {TX_CCTYPE_VAR, TX_CCTYPE_VAR, TX_CCTYPE_VAR};

// A null array becomes an empty vector, so an array that was not allocated shows up as a failed
// comparison instead of a crash.
template <class T>
std::vector<T> first(const T* array, int count) {
    return array ? std::vector<T>(array, array + count) : std::vector<T>{};
}

// Fixture with four variables and three constraints whose messages go to puts. The capture is a
// member and so outlives the TX_free in TearDown, which matters because the context holds its
// address. Tests read internal fields directly, next to the calls that should have set them.
struct Model : ::testing::Test {
    TX_context* ctx = nullptr;
    PutsCapture puts;
    void SetUp() override {
        ASSERT_EQ(TX_new(&ctx), 0);
        ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
        ASSERT_EQ(TX_add_vars(ctx, 4, nullptr), 0);
        ASSERT_EQ(TX_add_cons(ctx, 3, nullptr), 0);
    }
    void TearDown() override {
        memorySetFailAfter(-1);
        EXPECT_EQ(TX_free(&ctx), 0);
    }
    // Constraint values at x: the constants plus every norm term.
    std::vector<double> normValues(const std::vector<double>& x) {
        // The terms are added onto a copy of the constants, so evaluating does not change the
        // model and can be repeated.
        std::vector<double> c(ctx->conConstants, ctx->conConstants + ctx->app_m);
        evalL2normCons(ctx, x.data(), nullptr, c.data());
        return c;
    }
};

// ---- constraint attributes ----

TEST_F(Model, PropertiesDeclareCurvatureConvexFirstAndOnlyBeforeASolve) {
    const int idx[3] = {0, 1, 2};
    // Constraint 0 has both curvature bits and ends as convex (1), constraint 1 as concave (-1),
    // and the value 4 carries no curvature and gives 0.
    const int values[3] = {TX_PROP_CONVEX | TX_PROP_CONCAVE, TX_PROP_CONCAVE, 4};
    ASSERT_EQ(TX_set_con_properties(ctx, 3, idx, values), 0);
    EXPECT_EQ(first(ctx->conCurvature, 3), (std::vector<int32_t>{1, -1, 0}));
    ASSERT_EQ(TX_set_con_property(ctx, 1, 8), 0);
    EXPECT_EQ(ctx->conCurvature[1], -1) << "bits without a meaning change nothing";
    EXPECT_EQ(puts.take(), "");

    // Setting the field by hand stands for a finished solve, so the refusals can be tested without
    // running one.
    ctx->solved = -1;  // as after a solve
    EXPECT_EQ(TX_set_con_feastol(ctx, 0, 1e-3), 0) << "tolerances may change between solves";
    // The form for all constraints reports under the name of the list form, which is why the
    // expected text lacks the suffix _all.
    EXPECT_EQ(TX_set_con_properties_all(ctx, values), TX_RC_CALL_NOT_ALLOWED);
    EXPECT_EQ(puts.take(),
              "ERROR: TX_set_con_properties() cannot be called to modify the existing problem\n"
              "       after a solve.\n");
    // The refusal puts the context in the error state, so a test that wants to go on must clear
    // this field itself.
    EXPECT_EQ(ctx->errorState, 1);
}

TEST_F(Model, ArraysAppearOnFirstUseAndGrowWithTheirDefaults) {
    EXPECT_EQ(ctx->conFeasTols, nullptr);
    EXPECT_EQ(ctx->conScaleFactors, nullptr);
    EXPECT_EQ(ctx->conHonorBnds, nullptr);
    const int idx[2] = {0, 2};
    const double factors[2] = {2.5, 4.0};
    // Tolerances are stored as given: neither zero nor a negative value is replaced or reported.
    const double tols[2] = {0.0, -1.0};
    // The second value is not accepted for constraints: the call still succeeds, and the entry for
    // constraint 2 is stored as 0.
    const int honor[2] = {TX_HONORBNDS_ALWAYS, TX_HONORBNDS_INITPT};
    ASSERT_EQ(TX_set_con_scalings(ctx, 2, idx, factors), 0);
    ASSERT_EQ(TX_set_con_feastols(ctx, 2, idx, tols), 0);
    ASSERT_EQ(TX_set_con_honorbnds(ctx, 2, idx, honor), 0);
    EXPECT_EQ(ctx->conScalingsGiven, 1);
    EXPECT_EQ(ctx->feasTolsGiven, 1);
    EXPECT_EQ(ctx->conHonorBndsGiven, 1);
    // A non-positive or undefined factor keeps the factor set before.
    ASSERT_EQ(TX_set_con_scaling(ctx, 0, 0.0), 0);
    ASSERT_EQ(TX_set_con_scaling(ctx, 2, kNaN), 0);
    puts.take();

    // The growth step must fill the new entries: factor 1.0, tolerance 0.0, honour-bounds 0.
    // Constraint 1, skipped by the index list, holds the same defaults.
    ASSERT_EQ(TX_add_cons(ctx, 2, nullptr), 0);
    EXPECT_EQ(first(ctx->conScaleFactors, 5), (std::vector<double>{2.5, 1.0, 4.0, 1.0, 1.0}));
    EXPECT_EQ(first(ctx->conFeasTols, 5), (std::vector<double>{0.0, 0.0, -1.0, 0.0, 0.0}));
    EXPECT_EQ(first(ctx->conHonorBnds, 5), (std::vector<int32_t>{1, 0, 0, 0, 0}));
}

TEST_F(Model, InitialMultipliersFillTheConstraintPartAndSkipUndefinedValues) {
    ASSERT_EQ(ctx->noInitLambda, 1);
    // An undefined value is skipped, so it must not clear noInitLambda either; otherwise a start
    // from multipliers nobody gave would look intended.
    ASSERT_EQ(TX_set_con_dual_init_value(ctx, 1, kNaN), 0);
    EXPECT_EQ(ctx->noInitLambda, 1);
    const double values[3] = {1.5, -2.0, 3.0};
    ASSERT_EQ(TX_set_var_dual_init_value(ctx, 0, 9.0), 0);
    ASSERT_EQ(TX_set_con_dual_init_values_all(ctx, values), 0);
    EXPECT_EQ(ctx->noInitLambda, 0);
    // Constraint multipliers come first, then those of the variables: entry 3 is variable 0. Its
    // 9.0 was set earlier and survives the filling of the constraint part.
    EXPECT_EQ(first(ctx->initLambda, 4), (std::vector<double>{1.5, -2.0, 3.0, 9.0}));
}

TEST_F(Model, NameBuffersHoldTheLongestNameOfTheCallAndSurviveGrowthFailures) {
    const int idx[2] = {0, 1};
    const char* names[2] = {"r", "row12345"};
    ASSERT_EQ(TX_set_con_names(ctx, 2, idx, names), 0);
    EXPECT_STREQ(ctx->conNames[0], "r");
    EXPECT_STREQ(ctx->conNames[1], "row12345");
    EXPECT_EQ(ctx->namesGiven, 1);
    // Zero makes the next tracked allocation fail, so the new name cannot get its buffer. The
    // names stored before must stay reachable, because TearDown still has to release them.
    memorySetFailAfter(0);
    EXPECT_EQ(TX_set_con_name(ctx, 2, "late"), TX_RC_NO_MEMORY);
    memorySetFailAfter(-1);
    EXPECT_STREQ(ctx->conNames[1], "row12345");  // the release still finds them
}

// ---- L2-norm terms ----

TEST_F(Model, AnEmptyMatrixAddsTheNormOfItsConstantsToTheConstant) {
    const double b[2] = {3, 4};
    // A constant set beforehand shows that the norm is added, not assigned: 0.5 + sqrt(9 + 16) =
    // 5.5.
    ASSERT_EQ(TX_add_con_constant(ctx, 1, 0.5), 0);
    ASSERT_EQ(TX_add_con_L2norm(ctx, 1, 2, 0, nullptr, nullptr, nullptr, b), 0);
    EXPECT_EQ(ctx->conConstants[1], 5.5);
    // No term is stored, so the constraint keeps the type -1 and could still take a real norm term
    // later.
    EXPECT_EQ(ctx->conType[1], -1);
    EXPECT_EQ(ctx->modelInstance->numL2norms, 0);
}

TEST_F(Model, NormTermsAreStoredAndEvaluatedWithRepeatedTermsAddingUp) {
    // Constraint 0: 1 + ||(x0 + 2 x0 + 1, x3 - 2)||; constraint 2: ||(4 x1)||.
    const int rows0[3] = {0, 0, 1};
    // Variable 0 occurs twice in coordinate 0. Both entries are kept, hence nnz 3, and evaluation
    // sums them: at x0 = 1 the coordinate is 1 + 2 + 1 = 4.
    const int vars0[3] = {0, 0, 3};
    const double coefs0[3] = {1.0, 2.0, 1.0};
    const double b0[2] = {1.0, -2.0};
    ASSERT_EQ(TX_add_con_constant(ctx, 0, 1.0), 0);
    ASSERT_EQ(TX_add_con_L2norm(ctx, 0, 2, 3, rows0, vars0, coefs0, b0), 0);
    const int row2 = 0, var2 = 1;
    const double coef2 = 4.0;
    ASSERT_EQ(TX_add_con_L2norm(ctx, 2, 1, 1, &row2, &var2, &coef2, nullptr), 0);

    const ModelInstance* model = ctx->modelInstance;
    ASSERT_EQ(model->numL2norms, 2);
    const L2normStructure* t = model->l2norms[0];
    EXPECT_EQ(t->indexCon, 0);
    EXPECT_EQ(t->nCoords, 2);
    EXPECT_EQ(t->nnz, 3);
    EXPECT_EQ(first(t->constants, 2), (std::vector<double>{1.0, -2.0}));
    // Omitted constants are stored as zeros, so evaluation need not test for a missing array.
    EXPECT_EQ(first(model->l2norms[1]->constants, 1), (std::vector<double>{0.0}));
    EXPECT_EQ(ctx->conType[0], 3);
    EXPECT_EQ(ctx->conType[2], 3);

    // At x = 0 a term adds ||b||.
    EXPECT_EQ(normValues({0, 0, 0, 0}), (std::vector<double>{1.0 + std::sqrt(5.0), 0.0, 0.0}));
    // x0 = 1, x3 = 6: (3 + 1, 6 - 2) = (4, 4); x1 = -1: |4 * -1| = 4.
    const std::vector<double> c = normValues({1, -1, 0, 6});
    // Both coordinates are 4, so the term is sqrt(16 + 16). The comparison allows rounding, since
    // the library may sum and take the root in another way than this line.
    EXPECT_DOUBLE_EQ(c[0], 1.0 + std::sqrt(32.0));
    EXPECT_DOUBLE_EQ(c[2], 4.0);
}

TEST_F(Model, NormTermsAreRefusedAfterASolve) {
    const int row = 0, var = 0;
    const double coef = 1.0;
    ctx->solved = -1;
    EXPECT_EQ(TX_add_con_L2norm(ctx, 0, 1, 1, &row, &var, &coef, nullptr), TX_RC_CALL_NOT_ALLOWED);
    EXPECT_EQ(puts.take(),
              "ERROR: TX_add_con_L2norm() cannot be called to modify the existing problem\n"
              "       after a solve.\n");
}

// The term enters the model's list before its indices are checked, and gets its constraint index
// last. A refusal therefore leaves one entry with indexCon -1, which evaluation has to skip; code
// that walks l2norms must not use that index unchecked.
TEST_F(Model, ARefusedTermStaysIncompleteAndIsNotEvaluated) {
    const int rows[2] = {0, 1};
    const int vars[2] = {0, 9};
    const double coefs[2] = {1.0, 1.0};
    const double b[2] = {3.0, 4.0};
    EXPECT_EQ(TX_add_con_L2norm(ctx, 0, 2, 2, rows, vars, coefs, b), TX_RC_VAR_INDEX_RANGE);
    ASSERT_EQ(ctx->modelInstance->numL2norms, 1);
    EXPECT_EQ(ctx->modelInstance->l2norms[0]->indexCon, -1);
    EXPECT_EQ(ctx->conType[0], -1);
    EXPECT_EQ(normValues({1, 1, 1, 1}), (std::vector<double>{0.0, 0.0, 0.0}));
}

TEST_F(Model, NormTermsOutOfMemoryAndInACopyOfTheModel) {
    const int rows[2] = {0, 1};
    const int vars[2] = {0, 3};
    const double coefs[2] = {2.0, -1.0};
    const double b[2] = {1.0, 0.0};
    memorySetFailAfter(0);
    // Running out of memory differs from bad data: no entry is left in the list and the type stays
    // -1.
    EXPECT_EQ(TX_add_con_L2norm(ctx, 1, 2, 2, rows, vars, coefs, b), TX_RC_NO_MEMORY);
    memorySetFailAfter(-1);
    EXPECT_EQ(puts.take(), "ERROR: Unable to allocate memory to hold L2 norm structure in TX_add_con_L2norm().\n");
    EXPECT_EQ(ctx->modelInstance->numL2norms, 0);
    EXPECT_EQ(ctx->conType[1], -1);

    ctx->errorState = 0;  // start over on the same model
    ASSERT_EQ(TX_add_con_L2norm(ctx, 1, 2, 2, rows, vars, coefs, b), 0);
    ModelInstance* original = ctx->modelInstance;
    ModelInstance* copy = newModelInstance(ctx, nullptr, nullptr);
    // newModelInstance installs the new instance; put the original back.
    ctx->modelInstance = original;
    // This check follows the restoring of the original, so a failure here still leaves TearDown a
    // context with its own instance.
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(copyModelInstance(ctx, original, copy), 0);
    ASSERT_EQ(copy->numL2norms, 1);
    const L2normStructure* t = copy->l2norms[0];
    // The copy is deep: it has its own term, whose back pointer names the copy. A shared term
    // would be released twice, or evaluated against the wrong instance.
    EXPECT_NE(t, original->l2norms[0]);
    EXPECT_EQ(t->model, copy);
    EXPECT_EQ(t->indexCon, 1);
    EXPECT_EQ(t->nnz, 2);
    EXPECT_EQ(first(t->indexVars, 2), (std::vector<int32_t>{0, 3}));
    EXPECT_EQ(first(t->coefs, 2), (std::vector<double>{2.0, -1.0}));
    EXPECT_EQ(first(t->constants, 2), (std::vector<double>{1.0, 0.0}));
    // The copy is no longer installed in the context, so TX_free would not reach it and the test
    // releases it itself.
    freeModelInstance(copy);
}

// ---- complementarity pairs ----

TEST_F(Model, PairsFillTheListsAndThePartnerMapWhichNewVariablesJoinUnpaired) {
    const int first1[2] = {0, 2};
    const int second1[2] = {1, 3};
    ASSERT_EQ(TX_set_compcons(ctx, 2, kTypes, first1, second1), 0);
    EXPECT_EQ(ctx->numCompPairs, 2);
    EXPECT_EQ(first(ctx->compIndex1, 2), (std::vector<int32_t>{0, 2}));
    EXPECT_EQ(first(ctx->compIndex2, 2), (std::vector<int32_t>{1, 3}));
    // The map is symmetric: entry i holds the partner of variable i, so pair (2, 3) sets entry 2
    // to 3 and entry 3 to 2. Variables without a partner hold -1.
    EXPECT_EQ(first(ctx->varCompPartner, 4), (std::vector<int32_t>{1, 0, 3, 2}));
    // Pairs change the problem, so a presolved form made before them must not be reused.
    EXPECT_EQ(ctx->presolveModelChanged, 1);
    ASSERT_EQ(TX_add_vars(ctx, 2, nullptr), 0);
    EXPECT_EQ(first(ctx->varCompPartner, 6), (std::vector<int32_t>{1, 0, 3, 2, -1, -1}));
    EXPECT_EQ(puts.take(), "");
}

TEST_F(Model, ARefusedBatchLeavesPairsAndPartnerMapAsTheyWere) {
    const int a[1] = {0};
    const int b[1] = {1};
    ASSERT_EQ(TXR_addcompcons(ctx, 1, a, b), 0);
    // The second pair of the batch repeats variable 2 of its first pair.
    const int batch1[2] = {2, 3};
    const int batch2[2] = {3, 2};
    // The first list is examined first for a pair, so the message names variable 3, the first
    // member of pair (3, 2), although variable 2 repeats as well.
    EXPECT_EQ(TXR_addcompcons(ctx, 2, batch1, batch2), TX_RC_CON_INDEX_RANGE);
    EXPECT_EQ(puts.take(),
              "ERROR: Tarvex only allows a variable to appear once in a complementarity constraint.\n"
              "Variable 3 appears more than once.  Please reformulate.\n");
    EXPECT_EQ(ctx->numCompPairs, 1);
    // The good first pair of the batch is withdrawn too: a batch is stored whole or not at all.
    EXPECT_EQ(first(ctx->varCompPartner, 4), (std::vector<int32_t>{1, 0, -1, -1}));
    // This refusal sets neither the error state nor a return code in the context, so the caller
    // can correct the list and go on.
    EXPECT_EQ(ctx->errorState, 0);
    EXPECT_EQ(ctx->work.returnCode, 0);
    // Variables 2 and 3 are still free to pair.
    const int c1[1] = {3};
    const int c2[1] = {2};
    EXPECT_EQ(TXR_addcompcons(ctx, 1, c1, c2), 0);
    EXPECT_EQ(first(ctx->varCompPartner, 4), (std::vector<int32_t>{1, 0, 3, 2}));
}

TEST_F(Model, PairAttributesCoverPairsAppendedAfterThem) {
    const int first1[2] = {0, 2};
    const int second1[2] = {1, 3};
    ASSERT_EQ(TX_set_compcons(ctx, 2, kTypes, first1, second1), 0);
    const double tols[2] = {1e-4, 2e-4};
    // A non-positive factor is replaced by the default 1.0 with a warning, which the later take()
    // discards.
    const double factors[2] = {3.0, -1.0};
    const char* names[2] = {"p0", "p1"};
    ASSERT_EQ(TX_set_compcon_feastols_all(ctx, tols), 0);
    ASSERT_EQ(TX_set_compcon_scalings_all(ctx, factors), 0);
    ASSERT_EQ(TX_set_compcon_names_all(ctx, names), 0);
    EXPECT_EQ(ctx->conScalingsGiven, 1);
    EXPECT_EQ(ctx->feasTolsGiven, 1);
    puts.take();

    // The two pairs use up all four variables, so a third pair needs new ones.
    ASSERT_EQ(TX_add_vars(ctx, 2, nullptr), 0);
    const int a[1] = {4};
    const int b[1] = {5};
    ASSERT_EQ(TXR_addcompcons(ctx, 1, a, b), 0);
    EXPECT_EQ(first(ctx->compFeasTols, 3), (std::vector<double>{1e-4, 2e-4, 0.0}));
    // Appending a pair must extend the attribute arrays that already exist: tolerance 0.0, factor
    // 1.0, no name. Otherwise index 2 would lie past their end in the calls that follow.
    EXPECT_EQ(first(ctx->compScaleFactors, 3), (std::vector<double>{3.0, 1.0, 1.0}));
    EXPECT_STREQ(ctx->compNames[1], "p1");
    EXPECT_EQ(ctx->compNames[2], nullptr);
    ASSERT_EQ(TX_set_compcon_scaling(ctx, 2, 5.0), 0);
    EXPECT_EQ(ctx->compScaleFactors[2], 5.0);
}

TEST_F(Model, PairsAreRefusedAfterASolve) {
    ctx->solved = -1;
    const int a[1] = {0};
    const int b[1] = {1};
    EXPECT_EQ(TX_set_compcons(ctx, 1, kTypes, a, b), TX_RC_CALL_NOT_ALLOWED);
    EXPECT_EQ(puts.take(),
              "ERROR: TX_set_compcons() cannot be called to modify the existing problem\n"
              "       after a solve.\n");
}

// A result of 1 means the bounds are consistent, possibly after raising; 0 means the problem
// cannot be feasible. The field after holds the array as the check leaves it, since it works in
// place.
struct BoundCase {
    const char* what;
    std::vector<double> lower;  // of the four variables, paired (0, 1) and (2, 3)
    int result;
    std::vector<double> after;
    std::string message;
};

// Paired variables are non-negative, so lower bounds below 0 rise to 0. One positive bound is
// fine, as in (0, 1), because the partner can be 0. In the last case -1 is raised before the
// second pair fails, and the refusal replaces the notice about changed bounds.
TEST_F(Model, TheBoundCheckRaisesNegativeLowerBoundsAndRefusesTwoPositiveOnes) {
    const std::string infeasible =
        "ERROR: Infeasible problem specification.\n"
        "       Variables x[2] and x[3] are complementary but\n"
        "       constrained to be strictly positive.  At least one\n"
        "       of these variables must be 0 at the solution.\n";
    const BoundCase cases[] = {
        {"already non-negative", {0, 1, 0, 0}, 1, {0, 1, 0, 0}, ""},
        {"raised", {-3, 0, 0, -DBL_MAX}, 1, {0, 0, 0, 0}, "Tarvex modified bounds for complementarity constraints.\n"},
        {"both positive", {0, 0, 0.5, 0.5}, 0, {0, 0, 0.5, 0.5}, infeasible},
        {"raised before the refusal", {-1, 0, 0.5, 0.5}, 0, {0, 0, 0.5, 0.5}, infeasible},
    };
    const int a[2] = {0, 2};
    const int b[2] = {1, 3};
    ASSERT_EQ(TX_set_compcons(ctx, 2, kTypes, a, b), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<double> lower = c.lower;
        EXPECT_EQ(checkCompConsBounds(ctx, lower.data()), c.result);
        EXPECT_EQ(lower, c.after);
        EXPECT_EQ(puts.take(), c.message);
    }
    // With variable names the message names them.
    const int idx[2] = {2, 3};
    const char* names[2] = {"in", "out"};
    ASSERT_EQ(TX_set_var_names(ctx, 2, idx, names), 0);
    std::vector<double> lower{0, 0, 1, 2};
    EXPECT_EQ(checkCompConsBounds(ctx, lower.data()), 0);
    EXPECT_NE(puts.take().find("       Variables in and out are complementary but\n"), std::string::npos);
}

TEST_F(Model, TheBoundCheckChangesTheModelsOwnBounds) {
    const int a[1] = {0};
    const int b[1] = {3};
    ASSERT_EQ(TX_set_compcons(ctx, 1, kTypes, a, b), 0);
    ASSERT_EQ(TX_set_var_lobnd(ctx, 0, -3.0), 0);
    ASSERT_EQ(TX_set_var_lobnd(ctx, 1, -3.0), 0);  // not paired
    // Given the model's own array, the check changes the problem itself. Variables 0 and 3 rise to
    // 0, the latter from the default -DBL_MAX, while the unpaired variables 1 and 2 keep their
    // negative bounds.
    EXPECT_EQ(checkCompConsBounds(ctx, ctx->app_xLoBnds), 1);
    EXPECT_EQ(puts.take(), "Tarvex modified bounds for complementarity constraints.\n");
    double lower[4] = {};
    ASSERT_EQ(TX_get_var_lobnds_all(ctx, lower), 0);
    EXPECT_EQ(std::vector<double>(lower, lower + 4), (std::vector<double>{0.0, -3.0, -DBL_MAX, 0.0}));
}

// Without pairs the check returns 1 and leaves the array alone; even a negative bound stays,
// because nothing demands that the variable be non-negative.
TEST(CompBounds, WithoutPairsEverythingIsConsistent) {
    TX_context* ctx = nullptr;
    ASSERT_EQ(TX_new(&ctx), 0);
    double lower[1] = {-5};
    EXPECT_EQ(checkCompConsBounds(ctx, lower), 1);
    EXPECT_EQ(lower[0], -5);
    EXPECT_EQ(TX_free(&ctx), 0);
}

}  // namespace
