// The CG preconditioner's options as a host meets them: the structure built at
// initialisation of a direct solve, illegal values replaced at the solve, and
// the warning of the active-set algorithms.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "hs_problems.h"
#include "tarvex.h"
#include "tarvex_params.h"

namespace {

// Registered with the fixture's log as params, so text from the solver piles up in one string that
// the tests search once the solve has returned.
int collect(const char* text, void* params) {
    static_cast<std::string*>(params)->append(text);
    return 0;
}

// Each test starts with HS71 already loaded into a fresh context, so a test body sets options,
// solves and checks. TearDown frees the context even after a failed assertion.
struct PrecondHost : ::testing::Test {
    TX_context_ptr ctx = nullptr;
    std::string log;
    void SetUp() override {
        ASSERT_EQ(TX_new(&ctx), 0);
        ASSERT_EQ(TX_set_puts_callback(ctx, &collect, &log), 0);
        ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_OUTLEV, 1), 0);
        ASSERT_EQ(hs::load(ctx, *hs::find("HS71")), 0);
    }
    void TearDown() override { EXPECT_EQ(TX_free(&ctx), 0); }
    double objective() {
        int status = -1;
        double obj = 0.0;
        // HS71 has four variables and two constraints; lambda needs one entry for each of both, 2
        // + 4 = 6.
        std::vector<double> x(4), lambda(6);
        // EXPECT is needed here because ASSERT returns without a value, which does not compile in
        // a function returning double.
        EXPECT_EQ(TX_get_solution(ctx, &status, &obj, x.data(), lambda.data()), 0);
        EXPECT_EQ(status, 0);
        return obj;
    }
};

TEST_F(PrecondHost, Hs71ByTheDirectAlgorithmWithThePreconditionerStructure) {
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_ALGORITHM, 1), 0);
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_CG_PRECOND, 1), 0);
    ASSERT_EQ(TX_solve(ctx), 0) << log;
    EXPECT_NEAR(objective(), 17.0140173, 1e-6);
}

TEST_F(PrecondHost, IllegalCgValuesAreReplacedByTheirDefaultsAtTheSolve) {
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_ALGORITHM, 1), 0);
    // The setters by identifier accept these illegal values and return 0; the replacement and its
    // messages come from the solve.
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_CG_MAXIT, -2), 0);
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_CG_PMEM, -1), 0);
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_CG_PRECOND, 2), 0);
    ASSERT_EQ(TX_set_double_param(ctx, TX_PARAM_CG_STOPTOL, -1.0), 0);
    ASSERT_EQ(TX_solve(ctx), 0) << log;
    EXPECT_NEAR(objective(), 17.0140173, 1e-6);
    for (const char* line : {"Changing 'cg_maxit' from -2 to -1.", "Changing 'cg_pmem' from -1 to 10.",
                             "Changing 'cg_precond' from 2 to 0.", "Changing 'cg_stoptol' from -1 to 0.01."})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    int value = 0;
    // The replacement is written back to the context: the -1 stored above reads as 10 after the
    // solve.
    ASSERT_EQ(TX_get_int_param(ctx, TX_PARAM_CG_PMEM, &value), 0);
    EXPECT_EQ(value, 10);
}

TEST_F(PrecondHost, ActiveSetAlgorithmsKeepTheirWarning) {
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_ALGORITHM, 3), 0);
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_CG_PRECOND, 1), 0);
    // The return code is left unchecked, since this test is about the warning and not about how
    // the solve ends.
    TX_solve(ctx);
    EXPECT_NE(log.find("WARNING: Preconditioner only available for Interior-Point algorithms.\n"), std::string::npos)
        << log;
}

}  // namespace
