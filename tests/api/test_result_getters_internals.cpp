// The result getters on a context holding the results of a finished solve,
// filled in as the solve driver leaves them.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/memory.h"
#include "core/older_getters.h"
#include "core/timers.h"
#include "puts_capture.h"

namespace {

// Three variables and two constraints, solved: the iteration limit was reached.
struct SolvedModel : ::testing::Test {
    TX_context* ctx = nullptr;
    PutsCapture puts;

    void SetUp() override {
        ASSERT_EQ(TX_new(&ctx), 0);
        ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
        ASSERT_EQ(TX_add_vars(ctx, 3, nullptr), 0);
        ASSERT_EQ(TX_add_cons(ctx, 2, nullptr), 0);
        // Constraint 0 is held to the range [1, 2] and constraint 1 only from above, by 0; the
        // violation test measures its values against these bounds.
        const double cLo[] = {1, -1e30};
        const double cUp[] = {2, 0};
        ASSERT_EQ(TX_set_con_lobnds_all(ctx, cLo), 0);
        ASSERT_EQ(TX_set_con_upbnds_all(ctx, cUp), 0);

        ctx->solved = -1;
        ctx->work.returnCode = TX_RC_ITERLIMIT_FEAS;
        ctx->work.statusWord = kStatusFinished;
        ctx->objValue = 12.5;
        const double x[] = {1, 2, 3};
        // Multipliers lie constraints first, then variables: the first two entries come back as
        // the constraint duals {-0.5, 0.25}, the last three as the variable duals {0, 1.5, -2}.
        const double lambda[] = {-0.5, 0.25, 0, 1.5, -2};
        const double c[] = {1.5, -0.25};
        // The copies go into arrays the context owns, so the variables and constraints have to be
        // added first; that is what sizes them.
        std::copy(x, x + 3, ctx->app_x);
        std::copy(lambda, lambda + 5, ctx->initLambda);
        std::copy(c, c + 2, ctx->app_c);
        ctx->counters = SolveCounters{};
        // The counters set here all differ, so a getter that reads its neighbour's field cannot
        // return the expected number by chance.
        ctx->counters.iterations = 21;
        ctx->counters.minorIterations = 4;
        ctx->counters.cgIterations = 9;
        ctx->counters.funcEvals = 30;
        ctx->counters.gradEvals = 25;
        ctx->counters.hessEvals = 20;
        ctx->counters.hessVecEvals = 11;
        // Each relative error is the absolute one divided by its scale: 1e-6 / 10 gives 1e-7 for
        // optimality and 2e-8 / 2 gives 1e-8 for feasibility.
        ctx->finalOptError = 1e-6;
        ctx->finalOptScale = 10;
        ctx->finalFeasError = 2e-8;
        ctx->finalFeasScale = 2;
        // These times are exact in binary floating point, which lets the test compare them with
        // EXPECT_EQ even after a conversion from float to double.
        ctx->timers->cpuSeconds[kCpuTimerSolve] = 1.5f;
        ctx->timers->cpuSeconds[kCpuTimerMip] = 4.0f;
        ctx->timers->wallSeconds[kTimerSolve] = 2.5f;
        ctx->timers->wallSeconds[kTimerMipSolve] = 5.0f;
        ctx->objectiveType = 1;
        ctx->effectiveHessopt = 1;
    }
    void TearDown() override { EXPECT_EQ(TX_free(&ctx), 0); }
};

TEST_F(SolvedModel, SolutionMultipliersAndValues) {
    int status = 0;
    double obj = 0;
    std::vector<double> x(3), lambda(5);
    EXPECT_EQ(TX_get_solution(ctx, &status, &obj, x.data(), lambda.data()), 0);
    EXPECT_EQ(status, TX_RC_ITERLIMIT_FEAS);
    EXPECT_EQ(obj, 12.5);
    EXPECT_EQ(x, (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(lambda, (std::vector<double>{-0.5, 0.25, 0, 1.5, -2}));
    // Without the arrays only the status and the objective are written.
    status = 0;
    // The older getter takes null for either array; status was reset to 0 just before, so the
    // check after it proves that this call wrote it.
    EXPECT_EQ(TXR_get_solution(ctx, &status, &obj, nullptr, nullptr), 0);
    EXPECT_EQ(status, TX_RC_ITERLIMIT_FEAS);
    // Only the arrays are optional: a null status pointer is refused with a code of its own.
    EXPECT_EQ(TXR_get_solution(ctx, nullptr, &obj, nullptr, nullptr), TX_RC_NULL_ARGUMENT);

    std::vector<double> varDuals(3), conDuals(2), cons(2);
    EXPECT_EQ(TX_get_var_dual_values_all(ctx, varDuals.data()), 0);
    EXPECT_EQ(varDuals, (std::vector<double>{0, 1.5, -2}));
    EXPECT_EQ(TX_get_con_dual_values_all(ctx, conDuals.data()), 0);
    EXPECT_EQ(conDuals, (std::vector<double>{-0.5, 0.25}));
    EXPECT_EQ(TX_get_con_values_all(ctx, cons.data()), 0);
    EXPECT_EQ(cons, (std::vector<double>{1.5, -0.25}));
    double one = 0;
    EXPECT_EQ(TX_get_con_dual_value(ctx, 1, &one), 0);
    EXPECT_EQ(one, 0.25);
    EXPECT_EQ(TXR_get_constraint_values(ctx, cons.data()), 0);

    EXPECT_EQ(TX_get_obj_value(ctx, &obj), 0);
    EXPECT_EQ(obj, 12.5);
    int type = 0;
    EXPECT_EQ(TX_get_obj_type(ctx, &type), 0);
    EXPECT_EQ(type, 1);
    // The buffer has not been emptied since SetUp, so this covers every call above, including the
    // one refused for its null argument.
    EXPECT_EQ(puts.take(), "");
}

TEST_F(SolvedModel, CountsErrorsAndTimes) {
    struct Count {
        int (*get)(TX_context*, int*);
        int expected;
    };
    const Count counts[] = {
        {TX_get_number_iters, 21},    {TX_get_number_cg_iters, 9}, {TX_get_number_FC_evals, 30},
        {TX_get_number_GA_evals, 25}, {TX_get_number_H_evals, 20}, {TX_get_number_HV_evals, 11},
    };
    for (const Count& k : counts) {
        // Starting from -1, a getter that returns 0 without writing its output fails the next
        // check.
        int value = -1;
        EXPECT_EQ(k.get(ctx, &value), 0);
        EXPECT_EQ(value, k.expected);
    }
    EXPECT_EQ(TXR_get_number_major_iters(ctx), TXR_get_number_iters(ctx));
    EXPECT_EQ(TXR_get_number_minor_iters(ctx), 4);

    struct Error {
        int (*get)(TX_context*, double*);
        double expected;
    };
    const Error errors[] = {
        {TX_get_abs_opt_error, 1e-6},
        {TX_get_rel_opt_error, 1e-7},
        {TX_get_abs_feas_error, 2e-8},
        {TX_get_rel_feas_error, 1e-8},
    };
    for (const Error& k : errors) {
        double value = -1;
        EXPECT_EQ(k.get(ctx, &value), 0);
        // The quotients 1e-6 / 10 and 2e-8 / 2 may be off in the last bit, hence a comparison that
        // allows a few units of rounding.
        EXPECT_DOUBLE_EQ(value, k.expected);
    }

    double cpu = 0, real = 0;
    EXPECT_EQ(TX_get_solve_time_cpu(ctx, &cpu), 0);
    EXPECT_EQ(TX_get_solve_time_real(ctx, &real), 0);
    EXPECT_EQ(cpu, 1.5);
    EXPECT_EQ(real, 2.5);
    // The same two getters now have to switch slots: 1.5 and 2.5 came from the plain solve timers,
    // 4.0 and 5.0 come from the mixed-integer ones.
    ctx->isMip = 1;  // the mixed-integer solve's own slots
    EXPECT_EQ(TX_get_solve_time_cpu(ctx, &cpu), 0);
    EXPECT_EQ(TX_get_solve_time_real(ctx, &real), 0);
    EXPECT_EQ(cpu, 4.0);
    EXPECT_EQ(real, 5.0);
}

TEST_F(SolvedModel, RelativeErrorsBeforeAnyScaleIsSet) {
    // With a scale of 0 the getter must not divide; it hands back the absolute error 1e-6
    // unchanged.
    ctx->finalOptScale = 0;
    double value = -1;
    EXPECT_EQ(TX_get_rel_opt_error(ctx, &value), 0);
    EXPECT_EQ(value, 1e-6);
}

TEST_F(SolvedModel, ConstraintViolationsByBoundsAndTolerances) {
    struct Case {
        const char* what;
        double c;
        double tol;  // per-constraint tolerance, 0 for the options'
        // The sign tells the side: 1 above the upper bound, -1 below the lower one, 0 when
        // feasible within the tolerance.
        int infeas;
        // The distance is reported even when the tolerance excuses it: 2.05 against the bound 2
        // with tolerance 0.1 gives infeas 0 and viol 0.05.
        double viol;
    };
    const Case cases[] = {
        {"above its upper bound", 2.5, 0, 1, 0.5},
        {"below its lower bound", 0.5, 0, -1, 0.5},
        {"inside", 1.5, 0, 0, 0},
        {"within its own tolerance", 2.05, 0.1, 0, 0.05},
        {"beyond the options' tolerance", 2 + 1e-5, 0, 1, 1e-5},
    };
    resizeDoubleArray(ctx, &ctx->conFeasTols, 2);
    // Constraint 1 falls back to the options' tolerance; the flag set next tells the getter that
    // per-constraint tolerances exist.
    ctx->conFeasTols[1] = 0;
    ctx->feasTolsGiven = 1;
    for (const Case& k : cases) {
        ctx->app_c[0] = k.c;
        ctx->conFeasTols[0] = k.tol;
        int infeas = 9;
        double viol = -1;
        EXPECT_EQ(TX_get_con_viol(ctx, 0, &infeas, &viol), 0) << k.what;
        EXPECT_EQ(infeas, k.infeas) << k.what;
        EXPECT_NEAR(viol, k.viol, 1e-12) << k.what;
    }
    // An upper bound of 0 with the value -0.25: no violation; the _all form.
    int infeas[2] = {9, 9};
    double viols[2] = {-1, -1};
    EXPECT_EQ(TX_get_con_viols_all(ctx, infeas, viols), 0);
    EXPECT_EQ(infeas[1], 0);
    EXPECT_EQ(viols[1], 0);
    // The last case left constraint 0 at 2 + 1e-5 with no tolerance of its own, so the form for
    // all constraints must still flag it.
    EXPECT_EQ(infeas[0], 1);
}

TEST_F(SolvedModel, HessianValuesFollowTheModeInEffect) {
    struct Case {
        // For mode 7 an effective algorithm other than 0 overrides the option: algorithm 2 alone
        // gives 1, but 2 with effective algorithm 1 gives 0, unless gnProductOnly is set.
        int mode, presolve, algorithm, effectiveAlgorithm, productOnly;
        int result;
    };
    // Gauss-Newton (7) follows the algorithm the solve ran, not an "auto" option.
    const Case cases[] = {
        {6, 0, 0, 0, 0, 1}, {4, 0, 0, 0, 0, 1}, {5, 1, 0, 0, 0, 1}, {7, 0, 2, 0, 0, 1}, {7, 0, 3, 0, 0, 1},
        {2, 1, 0, 0, 0, 1}, {3, 1, 0, 0, 0, 1}, {2, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0}, {7, 0, 1, 0, 0, 0},
        {7, 0, 0, 2, 0, 1}, {7, 0, 0, 1, 1, 1}, {7, 0, 2, 1, 0, 0},
    };
    for (const Case& k : cases) {
        ctx->effectiveHessopt = k.mode;
        ctx->options.presolve = k.presolve;
        ctx->options.algorithm = k.algorithm;
        ctx->effectiveAlgorithm = k.effectiveAlgorithm;
        ctx->gnProductOnly = k.productOnly;
        // The model has no Hessian entries, so even a result of 1 writes nothing and the -7 marks
        // must survive.
        int rows[1] = {-7}, cols[1] = {-7};
        double hess[1] = {-7};
        int64_t nnz = -1;
        EXPECT_EQ(TX_get_hessian_nnz(ctx, &nnz), 0);
        EXPECT_EQ(nnz, 0) << "mode " << k.mode;
        EXPECT_EQ(TX_get_hessian_values(ctx, rows, cols, hess), k.result) << "mode " << k.mode;
        EXPECT_EQ(TXR_get_hessian_values(ctx, hess), k.result) << "mode " << k.mode;
        EXPECT_EQ(hess[0], -7);
        EXPECT_EQ(rows[0], -7);
    }
    EXPECT_EQ(TXR_get_hessian_values(ctx, nullptr), TX_RC_NULL_ARGUMENT);
}

TEST_F(SolvedModel, GetterFailuresSetOnlyTheReturnCode) {
    ctx->work.statusWord = kStatusReady;
    double out[4];
    // Four indices for three variables: each index is in range by itself, so it is the count that
    // gets refused.
    const int idx[] = {0, 1, 2, 0};
    EXPECT_EQ(TX_get_var_primal_values(ctx, 4, idx, out), TX_RC_BAD_COUNT);
    EXPECT_EQ(ctx->work.returnCode, TX_RC_BAD_COUNT);
    EXPECT_EQ(ctx->work.statusWord, kStatusReady);
    EXPECT_EQ(ctx->errorState, 0);
    double x = 0;
    // The error state stayed 0, so the getters go on working after the refused call.
    EXPECT_EQ(TX_get_var_primal_value(ctx, 2, &x), 0);
    EXPECT_EQ(x, 3);
}

TEST_F(SolvedModel, StatusWordsAndPrintRoutine) {
    EXPECT_EQ(TXR_getVarStatus(ctx, 1), 0);
    EXPECT_EQ(TXR_setVarStatus(ctx, 1, 5), 0);  // no arrays yet: nothing stored
    EXPECT_EQ(TXR_getVarStatus(ctx, 1), 0);
    resizeIntArray(ctx, &ctx->conStatus, 2);
    resizeIntArray(ctx, &ctx->varStatus, 3);
    EXPECT_EQ(TXR_setConStatus(ctx, 1, -3), 0);
    EXPECT_EQ(TXR_setVarStatus(ctx, 2, 4), 0);
    EXPECT_EQ(TXR_getConStatus(ctx, 1), -3);
    EXPECT_EQ(TXR_getVarStatus(ctx, 2), 4);
    // Status and error code share the return value here, so a caller has to tell a status word
    // from a refusal by its number.
    EXPECT_EQ(TXR_getConStatus(nullptr, 0), TX_RC_BAD_CONTEXT);

    // The older setter keeps the user pointer of the slot.
    EXPECT_EQ(TXR_set_puts_callback(ctx, nullptr), 0);
    EXPECT_EQ(ctx->putsRoutine, nullptr);
    EXPECT_EQ(ctx->putsUserParams, &puts);
}

// This model stands apart from the fixture above because that one adds constraints, and residuals
// and constraints do not go together in one model.
TEST(ResidualValues, AfterASolveOfALeastSquaresModel) {
    TX_context* ctx = nullptr;
    ASSERT_EQ(TX_new(&ctx), 0);
    PutsCapture puts;
    ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
    ASSERT_EQ(TX_add_vars(ctx, 1, nullptr), 0);
    ASSERT_EQ(TX_add_rsds(ctx, 3, nullptr), 0);
    const double r[] = {0.5, -1, 2};
    std::copy(r, r + 3, ctx->rsdValues);
    std::vector<double> out(3);
    EXPECT_EQ(TX_get_rsd_values_all(ctx, out.data()), 0);
    EXPECT_EQ(out, (std::vector<double>{0.5, -1, 2}));
    double one = 0;
    EXPECT_EQ(TX_get_rsd_value(ctx, 2, &one), 0);
    EXPECT_EQ(one, 2);
    // Index 3 is one past the last of three residuals; unlike the good calls before it, this one
    // also prints its reason.
    EXPECT_EQ(TX_get_rsd_value(ctx, 3, &one), TX_RC_RSD_INDEX_RANGE);
    EXPECT_EQ(puts.take(),
              "ERROR: Residual index 3 outside of range.\n"
              "       The index should be less than 3 and non-negative.\n");
    EXPECT_EQ(TX_free(&ctx), 0);
}

}  // namespace
