// The parallel branch and bound when memory runs out: one allocation after
// another fails, through operator new (the library, the LP and cut libraries,
// the containers) or through the tracked helpers, in runs on one thread so
// that the same allocation fails in every run, and on four threads, where
// the allocation that fails varies (the root's cut generators then run side
// by side) but the outcome may not. A solve ends with its optimum
// or with -503, never with an internal error or a crash. After -503 the
// context is in its error state (only freeing is left); after a failure the
// solve absorbed, it solves to its optimum again once memory is back.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "core/memory.h"
#include "failing_allocator.h"
#include "mip/mip_models.h"
#include "public_data.h"

namespace {

enum class Through { OperatorNew, TrackedHelpers };

struct MemoryCase {
    const char* model;  // a model of mip_models.h, or a MIPLIB 3 file
    Through through;
    bool persistent;  // every allocation from the chosen one on fails
    long spread = 16;  // the step from allocation k grows as k / spread
    int threads = 1;
};

void PrintTo(const MemoryCase& c, std::ostream* os) {
    *os << c.model << (c.through == Through::OperatorNew ? "_new" : "_tracked")
        << (c.persistent ? "_persistent" : "_once") << (c.threads > 1 ? "_threads" : "");
}

TX_context* load(const std::string& name, int threads, double* optimum) {
    TX_context* ctx = nullptr;
    if (name.rfind("p0", 0) == 0) {
        *optimum = publicDataOptima("miplib3").at(name);
        if (TX_new(&ctx) != 0) return nullptr;
        if (TX_load_mps_file(ctx, publicDataFile("miplib3", name).c_str()) != TX_MPS_READ) TX_free(&ctx);
    } else {
        *optimum = mipmodels::model(name).optimum;
        ctx = mipmodels::newContext(name);
    }
    if (ctx) {
        EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_OUTLEV, 0), 0);
        EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_METHOD, 1), 0);
        EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_NUMTHREADS, threads), 0);
    }
    return ctx;
}

void arm(Through through, long successes, bool persistent) {
    if (through == Through::OperatorNew)
        failing_allocator::failAfter(successes, persistent);
    else
        memorySetFailAfter(successes);  // the tracked helpers' failures always persist
}

void disarm() {
    failing_allocator::clear();
    memorySetFailAfter(-1);
}

double objective(TX_context* ctx) {
    double value = NAN;
    TX_get_obj_value(ctx, &value);
    return value;
}

class SolveWithoutMemory : public ::testing::TestWithParam<MemoryCase> {};

TEST_P(SolveWithoutMemory, EndsWithItsOptimumOrMinus503AndSolvesAgainAfterwards) {
    const MemoryCase& c = GetParam();
#if defined(__SANITIZE_THREAD__)
    // A sweep solves the model once per allocation: minutes each under the
    // thread sanitizer. The plain and address-sanitized builds run them; the
    // threaded solves of this build are checked by the other suites.
    GTEST_SKIP() << "allocation failure sweeps are left to the builds without the thread sanitizer";
#endif
    if (std::string(c.model).rfind("p0", 0) == 0 && !publicDataPresent())
        GTEST_SKIP() << "no shared data folder at " << TX_PUBLIC_DATA_DIR;
    double optimum = NAN;
    int outOfMemory = 0;
    bool reachedTheEnd = false;
    // Every allocation at first, then every few, so that long solves stay short.
    for (long k = 0; !reachedTheEnd; k += 1 + k / c.spread) {
        TX_context* ctx = load(c.model, c.threads, &optimum);
        ASSERT_NE(ctx, nullptr) << c.model;
        arm(c.through, k, c.persistent);
        const int code = TX_solve(ctx);
        const long failed = c.through == Through::OperatorNew ? failing_allocator::failures() : 0;
        disarm();
        reachedTheEnd = c.through == Through::OperatorNew ? failed == 0 : code == 0;
        const double tol = 1e-6 * std::fmax(1.0, std::fabs(optimum));
        if (code == TX_RC_NO_MEMORY) {
            ++outOfMemory;
            EXPECT_EQ(TX_solve(ctx), TX_RC_CALL_NOT_ALLOWED) << "allocation " << k;
        } else {
            ASSERT_EQ(code, 0) << "allocation " << k;
            EXPECT_NEAR(objective(ctx), optimum, tol) << "allocation " << k;
            // Memory is back: the same context solves to its optimum again.
            ASSERT_EQ(TX_solve(ctx), 0) << "allocation " << k;
            EXPECT_NEAR(objective(ctx), optimum, tol) << "allocation " << k;
        }
        EXPECT_EQ(TX_free(&ctx), 0);
    }
    EXPECT_GT(outOfMemory, 0);
}

INSTANTIATE_TEST_SUITE_P(Models, SolveWithoutMemory,
                         ::testing::Values(MemoryCase{"K", Through::OperatorNew, false},
                                           MemoryCase{"K", Through::OperatorNew, true},
                                           MemoryCase{"K", Through::TrackedHelpers, true},
                                           MemoryCase{"T7", Through::OperatorNew, true},
                                           MemoryCase{"T7", Through::TrackedHelpers, true},
                                           MemoryCase{"p0033", Through::OperatorNew, false, 4},
                                           MemoryCase{"p0033", Through::OperatorNew, true, 4},
                                           MemoryCase{"p0033", Through::TrackedHelpers, true, 4},
                                           MemoryCase{"p0033", Through::OperatorNew, false, 4, 4}),
                         [](const ::testing::TestParamInfo<MemoryCase>& info) {
                             std::ostringstream name;
                             PrintTo(info.param, &name);
                             return name.str();
                         });

}  // namespace
