// A fake host linear solver driven through every phase: what it is handed,
// the 0-based indices it sees and their restoration on every path, its
// results and the failure reports of the sparse solvers.
#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <string>
#include <vector>

#include "api/linsolver_callback.h"
#include "core/guard.h"
#include "core/linsolver_failure.h"
#include "core/memory.h"
#include "puts_capture.h"

namespace {

// What the fake routine saw and what it answers.
struct FakeSolver {
    // Returned from every phase as it stands, so a test sets it before the call.
    int rc = 0;
    int negeig = -1;  // -1 leaves the result's value alone
    int calls = 0;
    // A shallow copy. Its pointers are compared only with NULL after the call; the index contents
    // are copied into the vectors below, because the caller's arrays go back to 1-based numbering
    // afterwards.
    LinsolverRequest seen{};
    std::vector<int64_t> rowStarts;
    std::vector<int32_t> indexCols;
    bool hadSolution = false;
    bool resultStartedUnset = false;

    // Static, as the callback is a plain function pointer; the object travels through userParams.
    static int routine(TX_context*, LinsolverRequest* request, LinsolverResult* result, void* userParams) {
        auto* self = static_cast<FakeSolver*>(userParams);
        ++self->calls;
        self->seen = *request;
        self->rowStarts.clear();
        self->indexCols.clear();
        if (request->rowStarts) {
            // There are n + 1 row starts, and in 0-based numbering the last one is the number of
            // entries: here rowStarts[3] = 4, so four columns are copied.
            self->rowStarts.assign(request->rowStarts, request->rowStarts + request->n + 1);
            self->indexCols.assign(request->indexCols, request->indexCols + request->rowStarts[request->n]);
        }
        // Recorded before the routine answers: both optional results must arrive as -1, so that a
        // routine that leaves them alone can be told from one that gives 0.
        self->resultStartedUnset = result->negeig == -1 && result->reserved == -1 && result->n == request->n;
        self->hadSolution = result->solution != nullptr;
        if (request->phase == TX_LINSOLVER_PHASE_FACTORIZE && self->negeig >= 0) result->negeig = self->negeig;
        // Doubling the right-hand side {1, 2, 3} gives {2, 4, 6}, which shows that both arrays
        // reached the routine and that the answer came back.
        if (request->phase == TX_LINSOLVER_PHASE_SOLVE)
            for (int i = 0; i < request->n; ++i) result->solution[i] = 2.0 * request->rhs[i];
        return self->rc;
    }
};

// The upper triangle of a 3 x 3 matrix, 1-based: row 0 columns 1 and 2, row 1
// column 2, row 2 column 3.
const std::vector<int64_t> kRowStarts1{1, 3, 4, 5};
const std::vector<int32_t> kIndexCols1{1, 2, 2, 3};
// The same matrix with every start and column lowered by one, as the routine must see it during
// the call.
const std::vector<int64_t> kRowStarts0{0, 2, 3, 4};
const std::vector<int32_t> kIndexCols0{0, 1, 1, 2};

// Holds the caller's side of a linear system together with the fake routine. The index arrays
// start 1-based and must be 1-based again after each call, whatever its outcome, which
// expectOneBased checks.
struct Linsolver : ::testing::Test {
    TX_context* ctx = nullptr;
    PutsCapture puts;
    FakeSolver fake;
    std::vector<int64_t> rowStarts = kRowStarts1;
    std::vector<int32_t> indexCols = kIndexCols1;
    std::vector<double> values{4, 1, 5, 6};
    std::vector<double> rhs{1, 2, 3};
    // Filled with a value the fake does not produce from this right-hand side, so a missing copy
    // shows.
    std::vector<double> solution = std::vector<double>(3, -1.0);
    // 99 marks an untouched output.
    int32_t negeig = 99;

    void SetUp() override {
        ASSERT_EQ(TX_new(&ctx), 0);
        ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
        ASSERT_EQ(TX_set_linsolver_callback(ctx, &FakeSolver::routine, &fake), 0);
    }
    void TearDown() override {
        // Switches simulated allocation failures off even when a test ended early, so that they
        // cannot reach the freeing below or the next test.
        memorySetFailAfter(-1);
        EXPECT_EQ(TX_free(&ctx), 0);
    }
    // All arrays are passed in every phase; it is the code under test that decides which of them
    // the routine gets to see. The dimension 3 and the 4 entries match the fixture's vectors.
    int invoke(int phase, int linsysID = 1) {
        return invokeLinsolverCallback(ctx, linsysID, phase, 3, 4, indexCols.data(), rowStarts.data(), values.data(),
                                       rhs.data(), &negeig, solution.data());
    }
    void expectOneBased() {
        EXPECT_EQ(rowStarts, kRowStarts1);
        EXPECT_EQ(indexCols, kIndexCols1);
    }
};

TEST_F(Linsolver, EachPhaseGetsItsArraysWithZeroBasedIndices) {
    struct Case {
        int phase;
        bool matrix, values, rhs, solution;
    };
    // The matrix pattern appears from the analysis on, the values from the factorisation on, and
    // the right-hand side and solution only in the solve. The first and last phases carry no
    // arrays at all.
    const Case cases[] = {
        {TX_LINSOLVER_PHASE_INIT, false, false, false, false},
        {TX_LINSOLVER_PHASE_ANALYZE, true, false, false, false},
        {TX_LINSOLVER_PHASE_FACTORIZE, true, true, false, false},
        {TX_LINSOLVER_PHASE_SOLVE, true, true, true, true},
        {TX_LINSOLVER_PHASE_FREE, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phase);
        // System 0 is used here, unlike the default of 1, to show that the number is passed
        // through.
        EXPECT_EQ(invoke(c.phase, 0), 0);
        const LinsolverRequest& r = fake.seen;
        EXPECT_EQ(r.phase, c.phase);
        EXPECT_EQ(r.linsysID, 0);
        EXPECT_EQ(r.threadNumber, 0);
        EXPECT_EQ(r.n, 3);
        EXPECT_EQ(r.nnz, 4);
        EXPECT_EQ(r.rowStarts != nullptr, c.matrix);
        EXPECT_EQ(r.indexCols != nullptr, c.matrix);
        EXPECT_EQ(r.values != nullptr, c.values);
        EXPECT_EQ(r.rhs != nullptr, c.rhs);
        EXPECT_EQ(fake.hadSolution, c.solution);
        EXPECT_TRUE(fake.resultStartedUnset);
        if (c.matrix) {
            EXPECT_EQ(fake.rowStarts, kRowStarts0);
            EXPECT_EQ(fake.indexCols, kIndexCols0);
        }
        expectOneBased();
    }
    // Filled in the solve phase and left alone by the release phase that follows it.
    EXPECT_EQ(solution, (std::vector<double>{2, 4, 6}));
    EXPECT_EQ(fake.calls, 5);
    EXPECT_EQ(puts.take(), "");
}

TEST_F(Linsolver, ResultsOfTheRoutineGiveTheirCodesAndMessages) {
    struct Case {
        const char* what;
        int phase;
        int rc;
        int negeig;     // given by the routine, -1 for none
        int algorithm;  // effective algorithm
        int expect;
        int negeigOut;  // phase 2 only
        std::string message;
    };
    // A routine may decline a system by returning -522 from the analysis. That is only a warning
    // with its own code, while the same number from another phase is an ordinary error.
    const std::string declined =
        "WARNING: User routine for linsolver_callback returned -522.\n"
        "         Using Tarvex internal linear solver for this system.\n";
    // Under algorithm 1 the factorisation needs the inertia, so a missing value is an error even
    // when the routine itself returned 0.
    const std::string noInertia =
        "ERROR: User routine for linsolver callback requires\n"
        "       non-negative 'negeig' value for factorization phase\n"
        "       when using algorithm=1.\n";
    // Negative results fail and zero or positive ones succeed. In phase 2 an inertia the routine
    // did not give reaches the caller as 0, not as -1; a given one is passed on even when the call
    // fails.
    const Case cases[] = {
        {"analysis declined", 1, -522, -1, 1, TX_RC_LINSOLVER_FAILURE, 0, declined},
        {"analysis failed", 1, -1, -1, 1, TX_RC_CALLBACK_ERROR, 0,
         "ERROR: User routine for linsolver_callback returned -1.\n"},
        {"declining outside the analysis fails", 2, -522, 1, 1, TX_RC_CALLBACK_ERROR, 1,
         "ERROR: User routine for linsolver_callback returned -522.\n"},
        {"inertia missing for the direct method", 2, 0, -1, 1, TX_RC_CALLBACK_ERROR, 0, noInertia},
        {"a failed factorisation without inertia reports both", 2, -4, -1, 1, TX_RC_CALLBACK_ERROR, 0,
         "ERROR: User routine for linsolver_callback returned -4.\n" + noInertia},
        {"inertia not needed by the CG method", 2, 0, -1, 2, 0, 0, ""},
        {"inertia given to SQP", 2, 5, 2, 4, 0, 2, ""},
        {"positive results succeed", 0, 7, -1, 1, 0, 0, ""},
        {"a failing release is reported too", 4, -8, -1, 1, TX_RC_CALLBACK_ERROR, 0,
         "ERROR: User routine for linsolver_callback returned -8.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake.rc = c.rc;
        fake.negeig = c.negeig;
        ctx->effectiveAlgorithm = c.algorithm;
        // Reset each round, since a factorisation case leaves its own value behind and the other
        // phases must not write here.
        negeig = 99;
        EXPECT_EQ(invoke(c.phase), c.expect);
        EXPECT_EQ(puts.take(), c.message);
        EXPECT_EQ(negeig, c.phase == 2 ? c.negeigOut : 99);
        expectOneBased();
    }
}

// The routine's error does not hold back what it already computed: the code reports the failure
// and the solution array is filled all the same.
TEST_F(Linsolver, AFailedSolveStillHandsBackTheSolution) {
    fake.rc = -3;
    EXPECT_EQ(invoke(TX_LINSOLVER_PHASE_SOLVE), TX_RC_CALLBACK_ERROR);
    EXPECT_EQ(solution, (std::vector<double>{2, 4, 6}));
    EXPECT_EQ(puts.take(), "ERROR: User routine for linsolver_callback returned -3.\n");
    expectOneBased();
}

TEST_F(Linsolver, IndicesAreRestoredWithoutARoutineAndWhenTheCallIsAbandoned) {
    // The analysis phase is used because it hands over the matrix, so the indices matter even
    // though there is no routine to call.
    ASSERT_EQ(TX_set_linsolver_callback(ctx, nullptr, nullptr), 0);
    EXPECT_EQ(invoke(TX_LINSOLVER_PHASE_ANALYZE), TX_RC_CALLBACK_ERROR);
    EXPECT_EQ(puts.take(), "ERROR: User routine for linsolver callback undefined.\n");
    expectOneBased();

    // The solution array cannot be made: the call is abandoned on its way.
    ASSERT_EQ(TX_set_linsolver_callback(ctx, &FakeSolver::routine, &fake), 0);
    // 0 makes the very next allocation fail.
    memorySetFailAfter(0);
    // The failed allocation does not come back through invoke; it leaves for the recovery point
    // that runArmed sets up, which gives the code. Restoring the indices therefore cannot rely on
    // the normal return path.
    EXPECT_EQ(runArmed(ctx, true, [&] { return invoke(TX_LINSOLVER_PHASE_SOLVE); }), TX_RC_NO_MEMORY);
    memorySetFailAfter(-1);
    EXPECT_EQ(fake.calls, 0);
    expectOneBased();
    // The text of this failure is not part of the test, so it is only cleared.
    puts.take();
}

TEST_F(Linsolver, AFailingPhaseEndsTheCallThroughTheRecoveryPoint) {
    fake.rc = -1;
    // The closure ends with 0, so a negative code proves that linsolverCallbackFailure did not
    // return. It also replaces the callback error from invoke with the general linear solver
    // failure.
    const int code = runArmed(ctx, true, [&] {
        const int rc = invoke(TX_LINSOLVER_PHASE_FACTORIZE, 1);
        if (rc < 0) linsolverCallbackFailure(ctx, 1, rc);
        return 0;
    });
    EXPECT_EQ(code, TX_RC_LINSOLVER_FAILURE);
    EXPECT_EQ(ctx->work.returnCode, TX_RC_LINSOLVER_FAILURE);
    EXPECT_EQ(ctx->work.statusWord, kStatusFinished);
    // Two layers report in turn: first the call with the routine's own number, then the failure
    // with the system it concerns.
    EXPECT_EQ(puts.take(),
              "ERROR: User routine for linsolver_callback returned -1.\n"
              "ERROR: Fatal failure from linear solver callback routine (linsysID=1).\n");
    expectOneBased();
}

TEST_F(Linsolver, TheRequestNamesTheCallingThread) {
    // Atomic, because the routine runs on three threads at once and they share this counter.
    std::atomic<int> mismatches{0};
    struct Check {
        std::atomic<int>* mismatches;
        static int routine(TX_context*, LinsolverRequest* request, LinsolverResult*, void* userParams) {
            if (request->threadNumber != omp_get_thread_num()) ++*static_cast<Check*>(userParams)->mismatches;
            return 0;
        }
    } check{&mismatches};
    ASSERT_EQ(TX_set_linsolver_callback(ctx, &Check::routine, &check), 0);
    // Each thread counts in its own copy and the reduction adds them up, so the test's
    // expectations can stay outside the parallel region.
    int failures = 0;
#pragma omp parallel num_threads(3) reduction(+ : failures)
    {
        // Declared inside the region so that each thread has its own output; a shared one could be
        // written by several threads at once.
        int32_t none = 0;
        if (invokeLinsolverCallback(ctx, 0, TX_LINSOLVER_PHASE_INIT, 0, 0, nullptr, nullptr, nullptr, nullptr, &none,
                                    nullptr) != 0)
            ++failures;
    }
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(SparseSolverErrors, PassOverHarmlessNumbersAndAbandonWithTheirCode) {
    struct Case {
        int err;
        int code;  // 0: returns normally
        std::string message;
    };
    // Zero, positive numbers, -4 and -7 pass silently. -2 and -9 count as memory shortage, -11 has
    // a message without its number, and the other negative ones shown give the number in brackets.
    const Case cases[] = {
        {0, 0, ""},
        {3, 0, ""},
        {-4, 0, ""},
        {-7, 0, ""},
        {-2, TX_RC_NO_MEMORY, "ERROR: MKL PARDISO linear solver ran out of memory.\n"},
        {-9, TX_RC_NO_MEMORY, "ERROR: MKL PARDISO linear solver ran out of memory.\n"},
        {-11, TX_RC_LINSOLVER_FAILURE, "ERROR: Fatal failure from MKL PARDISO routine.\n"},
        {-1, TX_RC_LINSOLVER_FAILURE, "ERROR: Fatal failure from MKL PARDISO routine. (-1)\n"},
        {-12, TX_RC_LINSOLVER_FAILURE, "ERROR: Fatal failure from MKL PARDISO routine. (-12)\n"},
        {-13, TX_RC_LINSOLVER_FAILURE, "ERROR: Fatal failure from MKL PARDISO routine. (-13)\n"},
    };
    TX_context* ctx = nullptr;
    ASSERT_EQ(TX_new(&ctx), 0);
    PutsCapture puts;
    ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        // An abandoned case leaves its code and the finished status in the context, so both are
        // cleared for the next one to be judged by itself.
        ctx->work.returnCode = 0;
        ctx->work.statusWord = 0;
        EXPECT_EQ(runArmed(ctx, true,
                           [&] {
                               checkPardisoError(ctx, c.err);
                               // Reached only for the harmless numbers; for the others
                               // checkPardisoError leaves through the recovery point and runArmed
                               // returns the code.
                               return 0;
                           }),
                  c.code);
        EXPECT_EQ(puts.take(), c.message);
        EXPECT_EQ(ctx->work.returnCode, c.code);
        EXPECT_EQ(ctx->work.statusWord, c.code ? kStatusFinished : 0);
    }
    EXPECT_EQ(TX_free(&ctx), 0);
}

}  // namespace
