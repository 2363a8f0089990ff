// The result getters as a host calls them on a model that has not been
// solved: refusals, argument failures that leave the context usable, what
// model building already answers, and the getters that have nothing yet.
#include <cmath>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "puts_capture.h"
#include "tarvex.h"

namespace {

// An unsolved model with two variables, one constraint and the initial point (1.5, -2.5). The
// context keeps a pointer to puts, so the context has to be freed while that member still exists,
// which TearDown ensures.
struct Getters : ::testing::Test {
    TX_context_ptr ctx = nullptr;
    PutsCapture puts;

    void SetUp() override {
        ASSERT_EQ(TX_new(&ctx), 0);
        ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
        ASSERT_EQ(TX_add_vars(ctx, 2, nullptr), 0);
        ASSERT_EQ(TX_add_cons(ctx, 1, nullptr), 0);
        const double x0[] = {1.5, -2.5};
        ASSERT_EQ(TX_set_var_primal_init_values_all(ctx, x0), 0);
    }
    void TearDown() override { EXPECT_EQ(TX_free(&ctx), 0); }

    // A model call still works: the context is not in the error state.
    void expectUsable() {
        // Model calls are refused once the error state is set, so a successful bound change shows
        // that it is not. The value read afterwards must still be the first initial value,
        // untouched by the failed getter before.
        EXPECT_EQ(TX_set_var_lobnd(ctx, 0, -1.0), 0);
        double x = 0;
        EXPECT_EQ(TX_get_var_primal_value(ctx, 0, &x), 0);
        EXPECT_EQ(x, 1.5);
    }
};

TEST_F(Getters, PrimalValuesBeforeASolveAreTheInitialPoint) {
    double x[2] = {};
    EXPECT_EQ(TX_get_var_primal_values_all(ctx, x), 0);
    EXPECT_EQ(x[0], 1.5);
    EXPECT_EQ(x[1], -2.5);
    // A count of 0 asks for nothing, so null arrays are accepted and no message is printed.
    EXPECT_EQ(TX_get_var_primal_values(ctx, 0, nullptr, nullptr), 0);
    EXPECT_EQ(puts.take(), "");
}

// Getter failures return a code and print a message but do not set the error state, so one context
// can serve all the rows. The calls for a single item go through the list form, and so the message
// names that form.
TEST_F(Getters, ArgumentFailuresSetOnlyTheCodeAndNameThePluralForm) {
    struct Case {
        const char* what;
        std::function<int(TX_context_ptr)> call;
        int code;
        const char* message;
    };
    // Three valid indices for a model with two variables: the first case can fail only on its
    // count and not on an index.
    const int idx[] = {0, 1, 0};
    double out[3] = {};
    const Case cases[] = {
        {"count n + 1", [&](TX_context_ptr c) { return TX_get_var_primal_values(c, 3, idx, out); }, TX_RC_BAD_COUNT,
         "ERROR: The number of variables passed to TX_get_var_primal_values() must not exceed 2.\n"},
        {"negative count", [&](TX_context_ptr c) { return TX_get_var_dual_values(c, -1, idx, out); }, TX_RC_BAD_COUNT,
         "ERROR: The number of variables passed to TX_get_var_dual_values() must be non-negative.\n"},
        {"constraint count", [&](TX_context_ptr c) { return TX_get_con_values(c, 2, idx, out); }, TX_RC_BAD_COUNT,
         "ERROR: The number of constraints passed to TX_get_con_values() must not exceed 1.\n"},
        {"NULL index list", [&](TX_context_ptr c) { return TX_get_con_dual_values(c, 1, nullptr, out); },
         TX_RC_NULL_ARGUMENT, "ERROR: Parameter indexCons passed to TX_get_con_dual_values() is NULL.\n"},
        {"NULL values", [&](TX_context_ptr c) { return TX_get_var_primal_values(c, 1, idx, nullptr); },
         TX_RC_NULL_ARGUMENT, "ERROR: Parameter values passed to TX_get_var_primal_values() is NULL.\n"},
        {"NULL constraint values", [&](TX_context_ptr c) { return TX_get_con_value(c, 0, nullptr); },
         TX_RC_NULL_ARGUMENT, "ERROR: Parameter c passed to TX_get_con_values() is NULL.\n"},
        {"singular index", [&](TX_context_ptr c) { return TX_get_var_dual_value(c, 2, out); }, TX_RC_VAR_INDEX_RANGE,
         "ERROR: Variable index 2 outside of range.\n"
         "       The index should be less than 2 and non-negative.\n"},
        {"violation index", [&](TX_context_ptr c) { return TX_get_var_viol(c, -1, nullptr, nullptr, out); },
         TX_RC_VAR_INDEX_RANGE,
         "ERROR: Variable index -1 outside of range.\n"
         "       The index should be less than 2 and non-negative.\n"},
        {"violation count", [&](TX_context_ptr c) { return TX_get_con_viols(c, 2, idx, nullptr, out); },
         TX_RC_BAD_COUNT, "ERROR: The number of constraints passed to TX_get_con_viols() must not exceed 1.\n"},
        {"violation index list",
         [&](TX_context_ptr c) { return TX_get_var_viols(c, 1, nullptr, nullptr, nullptr, out); }, TX_RC_NULL_ARGUMENT,
         "ERROR: Parameter indexVars passed to TX_get_var_viols() is NULL.\n"},
        {"constraint Jacobian count",
         [&](TX_context_ptr c) {
             // The count starts at -1 and must be set to 0 even though the call fails. If it is
             // not, the lambda returns 1 instead of the code, and the comparison in the loop
             // reports it.
             int nnz = -1;
             const int rc = TX_get_jacobian_nnz_one(c, 1, &nnz);
             return nnz == 0 ? rc : 1;
         },
         TX_RC_CON_INDEX_RANGE,
         "ERROR: Constraint index 1 outside of range.\n"
         "       The index should be less than 1 and non-negative.\n"},
        {"Jacobian NULL", [&](TX_context_ptr c) { return TX_get_jacobian_values(c, nullptr, nullptr, out); },
         TX_RC_NULL_ARGUMENT, "ERROR: Parameter indexCons passed to TX_get_jacobian_values() is NULL.\n"},
        {"Hessian NULL",
         [&](TX_context_ptr c) {
             // The array is left without values because the call is refused for its missing second
             // index array, and nothing here reads the rows.
             int rows[1];
             return TX_get_hessian_values(c, rows, nullptr, out);
         },
         TX_RC_NULL_ARGUMENT, "ERROR: Parameter indexVars2 passed to TX_get_hessian_values() is NULL.\n"},
        {"objective gradient NULL", [&](TX_context_ptr c) { return TX_get_objgrad_values_all(c, nullptr); },
         TX_RC_NULL_ARGUMENT, "ERROR: Parameter objGrad passed to TX_get_objgrad_values_all() is NULL.\n"},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(k.call(ctx), k.code) << k.what;
        EXPECT_EQ(puts.take(), k.message) << k.what;
        // Checked after every row, so that a case which damages the context is found at once and
        // not blamed on a later one.
        expectUsable();
    }
}

// Indices are checked one by one while values are being copied, so a bad index stops the copy in
// the middle and leaves what was already written.
TEST_F(Getters, BadIndexInTheThirdElementKeepsTheFirstTwo) {
    const int idx[] = {1, 0, 5};
    double out[3] = {-9, -9, -9};
    // With two variables the count of 3 is refused first, before any index is looked at. Adding a
    // third variable makes the count legal, and only then can index 5 be the reason for the
    // failure.
    EXPECT_EQ(TX_get_var_primal_values(ctx, 3, idx, out), TX_RC_BAD_COUNT);  // 3 > n
    ASSERT_EQ(TX_add_var(ctx, nullptr), 0);
    // Drops the message of the refused count, so that the comparison further down sees only the
    // index message.
    puts.take();
    EXPECT_EQ(TX_get_var_primal_values(ctx, 3, idx, out), TX_RC_VAR_INDEX_RANGE);
    // The list asks for variable 1 and then variable 0, so the values appear in that order, and
    // the third element keeps its starting -9.
    EXPECT_EQ(out[0], -2.5);
    EXPECT_EQ(out[1], 1.5);
    EXPECT_EQ(out[2], -9);
    EXPECT_EQ(puts.take(),
              "ERROR: Variable index 5 outside of range.\n"
              "       The index should be less than 3 and non-negative.\n");
    expectUsable();
}

TEST(GettersCallOrder, EmptyModelsAndMissingItems) {
    TX_context_ptr ctx = nullptr;
    ASSERT_EQ(TX_new(&ctx), 0);
    PutsCapture puts;
    ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
    // Adding zero variables satisfies the required call order but leaves nothing to read. The next
    // call asks for one value, which already exceeds the count of 0, so it fails on the count and
    // not on the index.
    ASSERT_EQ(TX_add_vars(ctx, 0, nullptr), 0);
    double value = 7;
    EXPECT_EQ(TX_get_var_primal_value(ctx, 0, &value), TX_RC_BAD_COUNT);
    EXPECT_EQ(puts.take(), "ERROR: The number of variables passed to TX_get_var_primal_values() must not exceed 0.\n");
    // Constraint values need no constraints to have been added; the _all form does.
    EXPECT_EQ(TX_get_con_values(ctx, 0, nullptr, nullptr), 0);
    // This failure also sets the error state, which the checks below depend on. Moving it after
    // them would make those getters succeed or fail for other reasons.
    EXPECT_EQ(TX_get_con_values_all(ctx, &value), TX_RC_CALL_NOT_ALLOWED);
    EXPECT_EQ(puts.take(), "ERROR: TX_add_con*() must be called before TX_get_con_values_all().\n");
    // A call-order failure is a model-call failure: the error state is set and
    // the getters that check it refuse silently; the others still answer.
    EXPECT_EQ(TX_get_var_primal_values(ctx, 0, nullptr, nullptr), TX_RC_CALL_NOT_ALLOWED);
    EXPECT_EQ(TX_get_obj_value(ctx, &value), TX_RC_CALL_NOT_ALLOWED);
    int iters = -1;
    // The iteration count is still answered in the error state, and it is 0 because nothing has
    // been solved.
    EXPECT_EQ(TX_get_number_iters(ctx, &iters), 0);
    EXPECT_EQ(iters, 0);
    EXPECT_EQ(TXR_get_number_major_iters(ctx), 0);
    EXPECT_EQ(puts.take(), "");
    EXPECT_EQ(TX_free(&ctx), 0);

    // The older interface's contexts have no model of the current interface.
    TX_context_ptr older = TXR_new();
    ASSERT_NE(older, nullptr);
    ASSERT_EQ(TX_set_puts_callback(older, &PutsCapture::routine, &puts), 0);
    // The kind of context is checked before the arguments: even a request for no values is refused
    // here.
    EXPECT_EQ(TX_get_rsd_values(older, 0, nullptr, nullptr), TX_RC_CALL_NOT_ALLOWED);
    EXPECT_EQ(puts.take(), "ERROR: TX_new*() must be called before calling TX_get_rsd_values().\n");
    EXPECT_EQ(TXR_free(&older), 0);

    EXPECT_EQ(TX_get_number_iters(nullptr, &iters), TX_RC_BAD_CONTEXT);
    // This function returns its result directly and has no separate status, so a null context
    // shows up as a negative value in place of the error.
    EXPECT_EQ(TXR_get_rel_feas_error(nullptr), -516.0);
    EXPECT_EQ(TX_get_release(4, nullptr), TX_RC_NULL_ARGUMENT);
}

// The bound flag is 1 above the upper bound, -1 below the lower bound and 0 within tolerance. The
// integrality flag is the direction to the nearest integer, so 2.3 gives -1 and 2.5, which rounds
// up, gives 1. For 2.3 in [0, 1] the bound is missed by 1.3 and the integer by 0.3, and the larger
// one is reported.
TEST_F(Getters, VariableViolationsAtTheInitialPoint) {
    struct Case {
        const char* what;
        double lo, up, x;
        int type;
        int bnd, integral;
        double viol;
    };
    const Case cases[] = {
        {"integer above its range", 0, 1, 2.3, TX_VARTYPE_INTEGER, 1, -1, 1.3},
        {"below its lower bound", 0, 1, -0.5, TX_VARTYPE_CONTINUOUS, -1, 0, 0.5},
        {"within the tolerance", 0, 1, 1 + 5e-7, TX_VARTYPE_CONTINUOUS, 0, 0, 5e-7},
        {"lower bound at -bndrange is never violated", -1e20, 0, -5, TX_VARTYPE_CONTINUOUS, 0, 0, 0},
        {"halfway between integers rounds up", 0, 10, 2.5, TX_VARTYPE_INTEGER, 0, 1, 0.5},
        {"integral within mip_integer_tol", 0, 10, 3 + 1e-9, TX_VARTYPE_INTEGER, 0, 0, 1e-9},
        {"just beyond mip_integer_tol", 0, 10, 3 + 1e-7, TX_VARTYPE_INTEGER, 0, -1, 1e-7},
    };
    // Every row sets bounds, type and value of variable 1 again, so nothing carries over from the
    // row before.
    for (const Case& k : cases) {
        ASSERT_EQ(TX_set_var_lobnd(ctx, 1, k.lo), 0);
        ASSERT_EQ(TX_set_var_upbnd(ctx, 1, k.up), 0);
        ASSERT_EQ(TX_set_var_type(ctx, 1, k.type), 0);
        ASSERT_EQ(TX_set_var_primal_init_value(ctx, 1, k.x), 0);
        // Neither 9 nor a violation of -1 can be a real result, so an output the call forgot to
        // write is noticed.
        int bnd = 9, integral = 9;
        double viol = -1;
        EXPECT_EQ(TX_get_var_viol(ctx, 1, &bnd, &integral, &viol), 0) << k.what;
        EXPECT_EQ(bnd, k.bnd) << k.what;
        EXPECT_EQ(integral, k.integral) << k.what;
        // The size of the violation is reported even when both flags are 0, as in the row for 1 +
        // 5e-7. A small margin is needed because a difference such as 2.3 - 1 is not exact in
        // binary.
        EXPECT_NEAR(viol, k.viol, 1e-12) << k.what;
    }
    // The plural form with one output; the others stay untouched.
    const int idx[] = {1, 0};
    // Variable 1 still has the last row's value of 3 + 1e-7 within [0, 10], so only its
    // integrality is off and its bound flag is 0.
    int bnd[2] = {9, 9};
    EXPECT_EQ(TX_get_var_viols(ctx, 2, idx, bnd, nullptr, nullptr), 0);
    EXPECT_EQ(bnd[0], 0);
    EXPECT_EQ(bnd[1], 0);
}

// Before any solve or assembly the getters report that there is nothing, by a return of 1 or a
// count of 0, and must not write to the value arrays. The starting values of -7 make any write
// visible.
TEST_F(Getters, NothingYetLeavesTheOutputsUntouched) {
    double x[2] = {-7, -7};
    // A return of 1 means that there is no incumbent yet. It is not an error, and no message goes
    // with it.
    EXPECT_EQ(TX_get_mip_incumbent_x(ctx, x), 1);
    EXPECT_EQ(x[0], -7);
    double obj = -7;
    EXPECT_EQ(TX_get_mip_incumbent_obj(ctx, &obj), 1);
    EXPECT_EQ(obj, -7);
    // The null check comes before the question whether an incumbent exists; otherwise this would
    // return 1. No message is printed, as the empty output at the end confirms.
    EXPECT_EQ(TX_get_mip_incumbent_x(ctx, nullptr), TX_RC_NULL_ARGUMENT);

    int rows[2] = {-7, -7}, cols[2] = {-7, -7};
    double values[2] = {-7, -7};
    int64_t nnz = -1;
    // Count getters do write their output, a 0, while the value getters that follow succeed and
    // leave their arrays alone.
    EXPECT_EQ(TX_get_jacobian_nnz(ctx, &nnz), 0);
    EXPECT_EQ(nnz, 0);
    EXPECT_EQ(TX_get_jacobian_values(ctx, rows, cols, values), 0);
    EXPECT_EQ(TX_get_jacobian_values_one(ctx, 0, cols, values), 0);
    EXPECT_EQ(TX_get_rsd_jacobian_values(ctx, rows, cols, values), 0);
    EXPECT_EQ(TX_get_hessian_nnz(ctx, &nnz), 0);
    EXPECT_EQ(nnz, 0);
    EXPECT_EQ(TX_get_hessian_values(ctx, rows, cols, values), 0);
    EXPECT_EQ(TX_get_objgrad_values(ctx, rows, values), 0);
    EXPECT_EQ(TXR_get_jacobian_values(ctx, values), 0);
    EXPECT_EQ(rows[0], -7);
    EXPECT_EQ(cols[0], -7);
    EXPECT_EQ(values[0], -7);
    int count = -1;
    EXPECT_EQ(TX_get_objgrad_nnz(ctx, &count), 0);
    EXPECT_EQ(count, 0);

    // Unlike the value getters, this one overwrites all four outputs when there is nothing to
    // report: index -1 stands for no item, and the rest become 0.
    int component = 9, index = 9, error = 9;
    double viol = 9;
    EXPECT_EQ(TX_get_presolve_error(ctx, &component, &index, &error, &viol), 0);
    EXPECT_EQ(component, 0);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(viol, 0.0);
    EXPECT_EQ(puts.take(), "");
}

TEST(GettersRelease, TextAndTruncation) {
    char text[32];
    std::memset(text, 'x', sizeof text);
    // The length does not include the terminating zero, so 31 is the largest one allowed for a
    // buffer of 32. The same rule makes a length of 3 give three letters and a terminator.
    EXPECT_EQ(TX_get_release(31, text), 0);
    EXPECT_STREQ(text, "Tarvex " TARVEX_RELEASE_TEXT);
    std::memset(text, 'x', sizeof text);
    // A length of 0 is refused, but the text is still ended at its first character. The second one
    // keeps its x, so nothing was written beyond that.
    EXPECT_EQ(TX_get_release(0, text), TX_RC_BAD_PARAM);
    EXPECT_EQ(text[0], '\0');
    EXPECT_EQ(text[1], 'x');
    EXPECT_EQ(TX_get_release(3, text), 0);
    EXPECT_STREQ(text, "Tar");
}

}  // namespace

namespace {

// Three variables; c0 = 2 x0 + 3 x2 and c1 = x1 + x0 x1; objective 4 x1 + x2^2.
struct UpdatedModel : ::testing::Test {
    TX_context_ptr ctx = nullptr;
    PutsCapture puts;

    void SetUp() override {
        ASSERT_EQ(TX_new(&ctx), 0);
        ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
        ASSERT_EQ(TX_add_vars(ctx, 3, nullptr), 0);
        ASSERT_EQ(TX_add_cons(ctx, 2, nullptr), 0);
        // Three linear terms: 2 and 3 on variables 0 and 2 of constraint 0, and 1 on variable 1 of
        // constraint 1. Constraint 1 then gets x0 x1, which shares variable 1 with its linear
        // term, so the two have to be merged.
        const int cons[] = {0, 0, 1};
        const int vars[] = {0, 2, 1};
        const double coefs[] = {2, 3, 1};
        ASSERT_EQ(TX_add_con_linear_struct(ctx, 3, cons, vars, coefs), 0);
        ASSERT_EQ(TX_add_con_quadratic_term(ctx, 1, 0, 1, 1.0), 0);
        ASSERT_EQ(TX_add_obj_linear_term(ctx, 1, 4.0), 0);
        ASSERT_EQ(TX_add_obj_quadratic_term(ctx, 2, 2, 1.0), 0);
        // Assembles the structure without solving, which is what gives the Jacobian and Hessian
        // getters something to return. Output up to this point is dropped so that a test can check
        // its own messages.
        ASSERT_EQ(TX_update(ctx), 0);
        puts.take();
    }
    void TearDown() override { EXPECT_EQ(TX_free(&ctx), 0); }
};

// Checks the assembled first derivatives by triplets, by row and as a dense vector. The product x0
// x1 needs entries for both variables in row 1, but its x1 entry falls on the linear one, so four
// entries remain and not five.
TEST_F(UpdatedModel, JacobianAndObjectiveGradientHoldTheLinearParts) {
    int64_t nnz = 0;
    EXPECT_EQ(TX_get_jacobian_nnz(ctx, &nnz), 0);
    ASSERT_EQ(nnz, 4);
    std::vector<int> cons(4), vars(4);
    std::vector<double> jac(4);
    EXPECT_EQ(TX_get_jacobian_values(ctx, cons.data(), vars.data(), jac.data()), 0);
    EXPECT_EQ(cons, (std::vector<int>{0, 0, 1, 1}));
    EXPECT_EQ(vars, (std::vector<int>{0, 2, 0, 1}));
    // The quadratic entry's value depends on the point: 0 until evaluated.
    EXPECT_EQ(jac, (std::vector<double>{2, 3, 0, 1}));
    // The older getter returns values only, so they can be understood only together with the index
    // lists from the call above, and the order must be the same.
    std::vector<double> older(4);
    EXPECT_EQ(TXR_get_jacobian_values(ctx, older.data()), 0);
    EXPECT_EQ(older, jac);

    int one = 0;
    EXPECT_EQ(TX_get_jacobian_nnz_one(ctx, 1, &one), 0);
    EXPECT_EQ(one, 2);
    int rowVars[2] = {};
    double row[2] = {};
    EXPECT_EQ(TX_get_jacobian_values_one(ctx, 1, rowVars, row), 0);
    EXPECT_EQ(rowVars[0], 0);
    EXPECT_EQ(rowVars[1], 1);
    EXPECT_EQ(row[1], 1);

    int count = 0;
    EXPECT_EQ(TX_get_objgrad_nnz(ctx, &count), 0);
    // Variable 1 comes from the linear term 4 x1 and variable 2 from x2^2, whose value depends on
    // the point. Variable 0 is not in the objective: the sparse form leaves it out, and the dense
    // form writes a 0 over the starting -1.
    ASSERT_EQ(count, 2);
    int gradVars[2] = {};
    double grad[2] = {};
    EXPECT_EQ(TX_get_objgrad_values(ctx, gradVars, grad), 0);
    EXPECT_EQ(gradVars[0], 1);
    EXPECT_EQ(gradVars[1], 2);
    EXPECT_EQ(grad[0], 4);
    std::vector<double> dense(3, -1);
    EXPECT_EQ(TX_get_objgrad_values_all(ctx, dense.data()), 0);
    EXPECT_EQ(dense, (std::vector<double>{0, 4, 0}));
    EXPECT_EQ(puts.take(), "");
}

// Linear terms have no second derivative, so two entries remain: (0, 1) from the product in
// constraint 1 and (2, 2) from the objective. Constraint and objective entries share one list,
// ordered by row. Only the pattern is compared here, not the values.
TEST_F(UpdatedModel, ExactHessianPatternInTheUpperTriangle) {
    int64_t nnz = 0;
    EXPECT_EQ(TX_get_hessian_nnz(ctx, &nnz), 0);
    ASSERT_EQ(nnz, 2);
    int rows[2] = {}, cols[2] = {};
    double hess[2] = {};
    EXPECT_EQ(TX_get_hessian_values(ctx, rows, cols, hess), 0);
    EXPECT_EQ(rows[0], 0);
    EXPECT_EQ(cols[0], 1);
    EXPECT_EQ(rows[1], 2);
    EXPECT_EQ(cols[1], 2);
}

// Items added after the assembly have no assembled entries yet: their rows
// and gradient entries read as empty until the next assembly, and nothing is
// read past what was assembled.
TEST_F(UpdatedModel, ItemsAddedAfterTheAssemblyReadAsEmpty) {
    // The model grows from 2 to 5 constraints and from 3 to 7 variables after the assembly, so
    // constraint 4 and variable 6, used below, are the last new ones.
    ASSERT_EQ(TX_add_cons(ctx, 3, nullptr), 0);
    ASSERT_EQ(TX_add_vars(ctx, 4, nullptr), 0);
    int one = -1;
    // Index 4 is valid in the grown model, so the call succeeds with a count of 0 and does not
    // report a range error. The value getter for the same row must then write nothing.
    EXPECT_EQ(TX_get_jacobian_nnz_one(ctx, 4, &one), 0);
    EXPECT_EQ(one, 0);
    int rowVars[1] = {-7};
    double row[1] = {-7};
    EXPECT_EQ(TX_get_jacobian_values_one(ctx, 4, rowVars, row), 0);
    EXPECT_EQ(rowVars[0], -7);
    // Rows that were assembled earlier keep their entries: constraint 1 still has its two.
    EXPECT_EQ(TX_get_jacobian_nnz_one(ctx, 1, &one), 0);
    EXPECT_EQ(one, 2);

    int count = 0;
    EXPECT_EQ(TX_get_objgrad_nnz(ctx, &count), 0);
    ASSERT_EQ(count, 2);
    int gradVars[2] = {};
    double grad[2] = {};
    EXPECT_EQ(TX_get_objgrad_values(ctx, gradVars, grad), 0);
    EXPECT_EQ(gradVars[1], 2);
    EXPECT_EQ(grad[0], 4);

    // The next assembly covers the new items.
    ASSERT_EQ(TX_add_con_linear_term(ctx, 4, 6, 5.0), 0);
    ASSERT_EQ(TX_update(ctx), 0);
    // Constraint 4 now has its single term, 5 x6, as an entry.
    EXPECT_EQ(TX_get_jacobian_nnz_one(ctx, 4, &one), 0);
    EXPECT_EQ(one, 1);
}

// A model of two free variables, one integer, without objective or rows: the
// branch and bound solves it at its root, and the getters report that
// solution; a solve that ends without one leaves the incumbent getter empty.
TEST(SolvedThroughTheInterface, AnIntegerModelsResultsMatchItsCode) {
    TX_context_ptr ctx = nullptr;
    ASSERT_EQ(TX_new(&ctx), 0);
    PutsCapture puts;
    ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
    ASSERT_EQ(TX_add_vars(ctx, 2, nullptr), 0);
    ASSERT_EQ(TX_set_var_type(ctx, 1, TX_VARTYPE_INTEGER), 0);
    // The code is kept and not required to be 0. The checks below hold for both outcomes, and each
    // branch tests that the getters agree with the code that was returned.
    const int code = TX_solve(ctx);
    int status = 0;
    double obj = 0;
    EXPECT_EQ(TX_get_solution(ctx, &status, &obj, nullptr, nullptr), 0);
    EXPECT_EQ(status, code);
    double gap = 0;
    EXPECT_EQ(TX_get_mip_abs_gap(ctx, &gap), 0);
    double x[2] = {-7, -7};
    // Success means a closed gap and an incumbent whose second variable is exactly integral.
    if (code == 0) {
        EXPECT_EQ(gap, 0.0);
        EXPECT_EQ(TX_get_mip_incumbent_x(ctx, x), 0);
        EXPECT_EQ(x[1], std::round(x[1]));
    } else {
        // Without a solution the gap is the largest finite double, and the incumbent getter
        // returns 1 and leaves the array as it was.
        EXPECT_EQ(gap, 1.7976931348623157e308);
        EXPECT_EQ(TX_get_mip_incumbent_x(ctx, x), 1);
        EXPECT_EQ(x[0], -7);
    }
    EXPECT_EQ(TX_free(&ctx), 0);
}

}  // namespace
