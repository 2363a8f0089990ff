// The choices a run makes once: linear solver, penalisation, sizes and
// workspace lengths, and the control words of its systems.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "activeset/activeset_internal.h"
#include "activeset/working_set.h"
#include "core/guard.h"
#include "core/memory.h"
#include "core/services.h"
#include "linalg/ldlt/sparse_ldlt.h"
#include "tarvex.h"

namespace {

// Held in 64 bits, so counts built from it can go past the 32-bit limit without overflowing in the
// test itself.
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

// Gives a test its own context, so options and fields written straight into ctx don't carry over
// to the next test. A failed ASSERT in SetUp makes the framework skip the test body, which may
// therefore use ctx unchecked.
struct Setup : ::testing::Test {
    TX_context* ctx = nullptr;
    void SetUp() override { ASSERT_EQ(TX_new(&ctx), 0); }
    void TearDown() override { EXPECT_EQ(TX_free(&ctx), 0); }
};

// The hybrid choice turns on the size: 9999 variables still get MA27 and 10000 get MA57. Solvers
// without a selector of their own here, MA97 and MA86, fall back to the hybrid rule, and the
// context's effective solver is rewritten to say so.
TEST_F(Setup, LinearSolverOfTheSystems) {
    const struct {
        int32_t linsolver, n, selector, effective;
    } cases[] = {
        {TX_LINSOLVER_HYBRID, 9999, kActsetMa27, TX_LINSOLVER_HYBRID},
        {TX_LINSOLVER_HYBRID, 10000, kActsetMa57, TX_LINSOLVER_HYBRID},
        {TX_LINSOLVER_MA97, 9999, kActsetMa27, TX_LINSOLVER_HYBRID},
        {TX_LINSOLVER_MA86, 10000, kActsetMa57, TX_LINSOLVER_HYBRID},
        {TX_LINSOLVER_INTERNAL, 10, kActsetMa27Default, TX_LINSOLVER_INTERNAL},
        {TX_LINSOLVER_DENSEQR, 10, kActsetDenseQr, TX_LINSOLVER_DENSEQR},
        {TX_LINSOLVER_MA57, 10, kActsetMa57, TX_LINSOLVER_MA57},
        {TX_LINSOLVER_MKLPARDISO, 10, kActsetPardiso, TX_LINSOLVER_MKLPARDISO},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.linsolver) + " at n = " + std::to_string(k.n));
        // Both input and output of the call, so it has to be set again for each row.
        ctx->effectiveLinsolver = k.linsolver;
        EXPECT_EQ(chooseActsetLinsolver(ctx, k.n), k.selector);
        EXPECT_EQ(ctx->effectiveLinsolver, k.effective);
    }
}

// Algorithm 3 penalises even with act_qppenalty at 0. For algorithm 4 the option decides: 1 turns
// the penalty on, 0 turns it off unless the mixed-integer SQP method is running, and -1 leaves it
// to the host's constraint count, where 999 is penalised and 1000 is not.
TEST_F(Setup, PenalisationOfTheLpSubproblem) {
    const struct {
        int32_t algorithm, qppenalty, hostCons;
        bool misqp, penalize;
    } penalties[] = {
        {3, 0, 5000, false, true},  {4, -1, 999, false, true}, {4, -1, 1000, false, false},
        {4, 1, 5000, false, true},  {4, 0, 5, false, false},   {4, 0, 5, true, true},
    };
    for (const auto& k : penalties) {
        SCOPED_TRACE(k.algorithm * 10000 + k.hostCons);
        ctx->effectiveAlgorithm = k.algorithm;
        ctx->options.act_qppenalty = k.qppenalty;
        ctx->app_m = k.hostCons;
        EXPECT_EQ(chooseConstraintPenalty(ctx, k.misqp), k.penalize);
    }
    // The count was written without any constraints behind it, so it goes back to 0 before
    // TearDown frees the context.
    ctx->app_m = 0;

    // No penalisation, or a linear program, gives mode none whatever the option says. Option 2
    // restricts the elastic columns to nonlinear constraints, but a crossover overrides that and
    // penalises all; options 1 and 3 give all as well.
    const struct {
        bool penalize, linearProgram;
        int32_t lppenalty, crossover, mode;
    } modes[] = {
        {false, false, 2, 0, kLpPenaltyNone}, {true, true, 2, 0, kLpPenaltyNone},
        {true, false, 2, 0, kLpPenaltyNonlinear}, {true, false, 2, 1, kLpPenaltyAll},
        {true, false, 1, 0, kLpPenaltyAll},   {true, false, 3, 0, kLpPenaltyAll},
    };
    for (const auto& k : modes) {
        SCOPED_TRACE(k.penalize * 1000 + k.linearProgram * 100 + k.lppenalty * 10 + k.crossover);
        ctx->options.act_lppenalty = k.lppenalty;
        ctx->crossoverMode = k.crossover;
        EXPECT_EQ(chooseLpPenaltyMode(ctx, k.penalize, k.linearProgram), k.mode);
    }
}

// Two equalities (one linear), a linear range, a nonlinear lower-only
// constraint, a free one and a pair, over n = 4.
struct Counted : Setup {
    // kind and type are indexed by constraint, and type 1 is the linear one. The constraints have
    // 2, 1, 3, 1 and 1 Jacobian entries: eight in total, seven without the free constraint, three
    // of them in the range. The counts expected by the tests follow from these vectors, so a
    // change here changes them too.
    std::vector<int32_t> kind = {kConEquality, kConEquality, kConRanged, kConLower, kConFree};
    std::vector<int32_t> type = {1, 0, 1, 2, 0};
    std::vector<int32_t> jacCon = {0, 0, 1, 2, 2, 2, 3, 4};
    std::vector<int32_t> jacVar = {0, 1, 1, 0, 2, 3, 3, 2};
    // Entries (0,0), (0,1) and (2,2): variables 0 and 2 have a diagonal entry, 1 and 3 have none.
    std::vector<int32_t> hessRow = {0, 0, 2}, hessCol = {0, 1, 2};
    std::vector<int32_t> pairFirst = {1}, pairSecond = {3};
    ActiveSetProblem p{};
    void SetUp() override {
        // The base class creates the context and has to run first, because overriding SetUp
        // replaces it.
        Setup::SetUp();
        p.n = 4;
        p.m = 5;
        // p borrows the vectors' storage. The pointers hold as long as the fixture lives and no
        // test resizes a vector.
        p.conKind = kind.data();
        p.conType = type.data();
        p.nnzJ = static_cast<int64_t>(jacCon.size());
        p.jacCon = jacCon.data();
        p.jacVar = jacVar.data();
        p.nnzH = 3;
        p.hessRow = hessRow.data();
        p.hessCol = hessCol.data();
        p.numPairs = 1;
        p.pairFirst = pairFirst.data();
        p.pairSecond = pairSecond.data();
    }
};

TEST_F(Counted, CountsOfEachPenaltyMode) {
    const struct {
        int32_t mode;
        int64_t eqs, ineqs;
    } cases[] = {
        {kLpPenaltyNone, 0, 0},
        {kLpPenaltyAll, 2, 4},       // E; range 2 + lower 1 + pair 1
        {kLpPenaltyNonlinear, 1, 2}, // the nonlinear equality; the nonlinear lower-only row and the pair
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.mode);
        // The first five counts describe the problem itself and must be the same in all three
        // modes; the mode affects just the two penalised counts.
        const ActiveSetCounts c = countActiveSetProblem(p, k.mode, 0);
        EXPECT_EQ(c.equalities, 2);
        EXPECT_EQ(c.inequalities, 2) << "the free constraint has no row";
        EXPECT_EQ(c.ranges, 1);
        EXPECT_EQ(c.rowJacEntries, 7);
        EXPECT_EQ(c.rangeJacEntries, 3);
        // In mode all, the range counts twice, once for each of its two rows: 2 + 1 + 1 = 4. The
        // nonlinear mode drops the linear equality and the linear range, leaving 1 and 2.
        EXPECT_EQ(c.penalizedEqualities, k.eqs);
        EXPECT_EQ(c.penalizedInequalities, k.ineqs);
    }
}

TEST_F(Counted, VariablesWithoutADiagonalHessianEntry) {
    // Filled with 7, so an entry the function fails to write is noticed. The return value is the
    // number of flags set to 1.
    std::vector<int32_t> flags(4, 7);
    EXPECT_EQ(flagHessLacksDiag(p, TX_HESSOPT_EXACT, true, flags.data()), 2);
    EXPECT_EQ(flags, (std::vector<int32_t>{0, 1, 0, 1}));
    p.nnzH = 0;  // L-BFGS holds no structure: every variable gets one
    EXPECT_EQ(flagHessLacksDiag(p, TX_HESSOPT_LBFGS, true, flags.data()), 4);
    EXPECT_EQ(flagHessLacksDiag(p, TX_HESSOPT_BFGS, true, flags.data()), 0);
    // Besides returning 0, the call must leave zeros in flags, so a caller can read the array in
    // this case too.
    EXPECT_EQ(flagHessLacksDiag(p, TX_HESSOPT_EXACT, false, flags.data()), 0) << "only the SQP method's KKT system";
    EXPECT_EQ(flags, (std::vector<int32_t>{0, 0, 0, 0}));
}

TEST_F(Counted, SizesAndWorkspaces) {
    ActiveSetSizes z{};
    // The third argument, 2, equals the number of variables without a diagonal entry that
    // flagHessLacksDiag finds for this problem.
    const ActiveSetCounts c = countActiveSetProblem(p, kLpPenaltyNonlinear, 2);
    // The size computation can abandon the call when a size doesn't fit, so it runs inside
    // runArmed, which turns that into a return code. The lambda's 0 is the result when nothing
    // went wrong.
    ASSERT_EQ(runArmed(ctx, false, [&] {
                  computeActiveSetSizes(ctx, c, kActsetMa57, kLpPenaltyNonlinear, &z);
                  return 0;
              }),
              0);
    EXPECT_EQ(z.rowCount, 6);  // 2 + 2 + 1 + 1
    EXPECT_EQ(z.ineqRows, 4);
    // Seven entries of the constraint rows, three more for the second row of the range, and two
    // for the pair's row.
    EXPECT_EQ(z.rowJacobianNonzeros, 7 + 3 + 2);
    EXPECT_EQ(z.penalizedEqualities, 1);
    EXPECT_EQ(z.penalizedInequalities, 2);
    // A penalised equality brings two elastic columns and a penalised inequality row one, with a
    // single entry in each: 12 + 2 * 1 + 2 = 16.
    EXPECT_EQ(z.lpNonzeros, 12 + 2 + 2);
    // The capacity counts all rows even though the mode penalises fewer: 4 variables, two columns
    // for each of 2 equalities, and one for each of 4 inequality rows, 12 in all.
    EXPECT_EQ(z.lpColumnCapacity, 4 + 4 + 4) << "room for penalising every row";
    EXPECT_EQ(z.lpNonzeroCapacity, 12 + 8);
    EXPECT_EQ(z.systemDimBound, 6 + 8);
    EXPECT_EQ(z.augCapacity, 12 + 12);
    EXPECT_EQ(z.kktCapacity, 12 + 3 + 2 + 8);
    EXPECT_EQ(z.qrMaxDim, 6);
    EXPECT_EQ(z.qrWorkLength, 66 * 6 + 64);
    EXPECT_EQ(z.ma57RealWork, 14);
    EXPECT_EQ(z.workLength, 6 + 12 + 4);
    // A small problem gets the packages' smallest workspaces.
    EXPECT_EQ(z.augWorkspace.iw, 100000);
    EXPECT_EQ(z.augWorkspace.a, 100000);
    // The order bound 14 and the capacity 24 give 84 + 48 + 42 = 174. The KKT system below has the
    // same order but capacity 25, so its length is 176.
    EXPECT_EQ(z.augWorkspace.keep, 6 * 14 + 2 * 24 + 42);
    EXPECT_EQ(z.augWorkspace.intWork, 5 * 14);
    EXPECT_EQ(z.kktWorkspace.keep, 6 * 14 + 2 * 25 + 42);

    // MA27 keeps 3D and 2D; a large system outgrows the smallest lengths.
    ActiveSetCounts big = c;
    // A million entries push the lengths well past the floor of 100000, so the formula becomes
    // visible: e is over two million, and iw gets half as much again.
    big.rowJacEntries = 1000000;
    ASSERT_EQ(runArmed(ctx, false, [&] {
                  computeActiveSetSizes(ctx, big, kActsetMa27, kLpPenaltyNone, &z);
                  return 0;
              }),
              0);
    const int64_t e = 3 * 14 + 1 + 2 * z.augCapacity;
    EXPECT_EQ(z.augWorkspace.keep, 42);
    EXPECT_EQ(z.augWorkspace.intWork, 28);
    EXPECT_EQ(z.augWorkspace.iw, e + e / 2);
    EXPECT_EQ(z.augWorkspace.a, e);
    EXPECT_EQ(z.lpNonzeros, z.rowJacobianNonzeros) << "mode 0 has no elastic columns";
}

// The first three rows pass the largest 32-bit value 2147483647 in different ways: one more row
// than it allows, 1e9 + 2 * 6e8 = 2.2e9 LP columns, and 1.5e9 + 1e9 = 2.5e9 for the system order.
// The last has 2^40 Jacobian entries and must succeed, as entry counts are kept in 64 bits.
TEST_F(Setup, SizesBeyond32BitsAreOutOfMemory) {
    const struct {
        const char* name;
        int64_t n, m, equalities, inequalities, ranges, rowJacEntries;
        bool fits;
    } cases[] = {
        {"rows", 10, kInt32Max, 0, kInt32Max, 1, 0, false},
        {"LP columns", 1000000000, 600000000, 600000000, 0, 0, 0, false},
        {"system order", 1500000000, 1000000000, 0, 1000000000, 0, 0, false},
        {"entry counts are 64-bit", 10, 5, 5, 0, 0, int64_t{1} << 40, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ActiveSetCounts counts{};
        counts.n = k.n;
        counts.m = k.m;
        counts.equalities = counts.penalizedEqualities = k.equalities;
        counts.inequalities = k.inequalities;
        counts.ranges = k.ranges;
        counts.penalizedInequalities = k.inequalities + k.ranges;
        counts.rowJacEntries = k.rowJacEntries;
        ActiveSetSizes z{};
        // A marker that no real row count can equal, to show that the sizes are stored after the
        // checks and not before them.
        z.rowCount = -7;
        const int rc = runArmed(ctx, false, [&] {
            computeActiveSetSizes(ctx, counts, kActsetMa27, kLpPenaltyAll, &z);
            return 0;
        });
        EXPECT_EQ(rc, k.fits ? 0 : TX_RC_NO_MEMORY);
        if (!k.fits) {
            EXPECT_EQ(z.rowCount, -7) << "nothing truncated is stored";
        }
    }
}

TEST_F(Setup, ControlWordsOfEachSelector) {
    auto s = std::make_unique<ActiveSetState>();
    // A zero tolerance must be raised to the floor 2^-52 for MA27. The 1e-6 used later lies above
    // it and has to arrive unchanged.
    ctx->options.linsolver_pivottol = 0.0;
    ctx->options.linsolver_ooc = 1;
    for (int32_t selector : {kActsetMa27Default, kActsetMa27}) {
        *s = ActiveSetState{};
        // Both MA27 selectors lead to the same code and control words. sqp is still 0 in the fresh
        // state, which is why the KKT system gets no code.
        s->actsetLinsolver = selector;
        setupActsetSolverControls(ctx, *s);
        EXPECT_EQ(s->aug.code, ldlt::kSolverMa27);
        EXPECT_EQ(s->aug.words.ma27.cntl[0], std::ldexp(1.0, -52)) << "CNTL(1) at least 2^-52";
        EXPECT_EQ(s->aug.words.ma27.icntl[0], 0);
        EXPECT_EQ(s->aug.words.ma27.icntl[1], 0);
        EXPECT_EQ(s->kkt.code, 0) << "the KKT system is the SQP method's";
    }

    *s = ActiveSetState{};
    s->actsetLinsolver = kActsetMa57;
    s->sqp = 1;
    ctx->options.linsolver_pivottol = 1e-6;
    setupActsetSolverControls(ctx, *s);
    for (const ActsetSystem* sys : {&s->aug, &s->kkt}) {
        const ldlt::Ma57Words& m = sys->words.ma57;
        EXPECT_EQ(sys->code, ldlt::kSolverMa57);
        EXPECT_EQ(m.icntl[0], -1);
        EXPECT_EQ(m.icntl[1], -1);
        EXPECT_EQ(m.icntl[5], 2);
        EXPECT_EQ(m.icntl[7], 1);
        EXPECT_EQ(m.icntl[14], 0);
        EXPECT_EQ(m.icntl[15], 0);
        EXPECT_EQ(m.cntl[0], 1e-6);
        EXPECT_EQ(m.retryCount, 0);
    }

    *s = ActiveSetState{};
    s->actsetLinsolver = kActsetPardiso;
    s->sqp = 1;
    // One more than the limit of 8, so iparm(24) is 1 here; the second setup below with 8 threads
    // must put it back to 0 in the same state.
    ctx->options.linsolver_numthreads = 9;
    setupActsetSolverControls(ctx, *s);
    // Indexed by k in the order of the loop below, AUG first. Out-of-core mode is on in the
    // options, yet it reaches the KKT system alone.
    const int64_t ooc[] = {0, 1};  // AUG, KKT
    int k = 0;
    for (const ActsetSystem* sys : {&s->aug, &s->kkt}) {
        const ldlt::PardisoWords& w = sys->words.pardiso;
        EXPECT_EQ(w.mtype, -2);
        EXPECT_EQ(w.maxfct, 1);
        EXPECT_EQ(w.mnum, 1);
        EXPECT_EQ(w.msglvl, 0);
        EXPECT_EQ(w.nrhs, 1);
        EXPECT_EQ(w.error, 0);
        // iparm(k) of the table is iparm[k - 1].
        const int64_t expected[][2] = {{1, 1},  {2, 2},  {10, 12}, {11, 0}, {13, 1},
                                       {21, 3}, {24, 1}, {25, 1},  {60, ooc[k]}};
        for (const auto& e : expected) EXPECT_EQ(w.iparm[e[0] - 1], e[1]) << "iparm(" << e[0] << ")";
        EXPECT_EQ(sys->words.bestOrdering, 0);
        EXPECT_EQ(ldlt::ldltControlsFor(sys->words).ordering, ldlt::kOrderMetis);
        ++k;
    }
    ctx->options.linsolver_numthreads = 8;
    setupActsetSolverControls(ctx, *s);
    EXPECT_EQ(s->aug.words.pardiso.iparm[23], 0) << "parallel factorisation only beyond 8 threads";

    *s = ActiveSetState{};
    // Dense QR isn't one of the sparse packages, so the system's code stays 0.
    s->actsetLinsolver = kActsetDenseQr;
    setupActsetSolverControls(ctx, *s);
    EXPECT_EQ(s->aug.code, 0);
}

TEST_F(Setup, DebugLinesGoOnlyIntoOpenFiles) {
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    // calloc leaves the other slots null, which is what marks them as closed files. The array
    // belongs to the context from here on and goes away with closeActiveSetDebugFiles.
    ctx->activeSetDebugFiles = static_cast<FILE**>(std::calloc(kActiveSetDebugFiles, sizeof(FILE*)));
    ctx->activeSetDebugFiles[kDebugLp] = f;
    ctx->options.debug = 1;
    ctx->options.outlev = 1;
    activeSetDebugLine(ctx, kDebugLp, "*** AUG regvalue = %e\n", 1e-8);
    activeSetDebugLine(ctx, kDebugSummary, "closed %d\n", 1);
    ctx->options.debug = 0;
    // The file is still open here, so it is the debug option that keeps this line out.
    activeSetDebugLine(ctx, kDebugLp, "debug off %d\n", 2);
    // Required between writing and reading the same stream; it also moves back to the start.
    std::rewind(f);
    char text[128] = {};
    // Reads at most 127 bytes into a zeroed buffer of 128, so the text stays null-terminated.
    EXPECT_GT(std::fread(text, 1, sizeof text - 1, f), 0u);
    EXPECT_STREQ(text, "*** AUG regvalue = 1.000000e-08\n");
    closeActiveSetDebugFiles(ctx);  // closes f
    EXPECT_EQ(ctx->activeSetDebugFiles, nullptr);
}

// The work arrays of one length share a block: each must be a whole,
// zero-filled, aligned array of its own that no other array overlaps, a
// length that does not grow keeps its arrays, and a failed growth leaves a
// state that frees cleanly and grows on the next call.
TEST_F(Setup, WorkArraysOfOneLengthShareABlockWithoutOverlap) {
    ActiveSetState* s = ensureActiveSetState(ctx);
    ASSERT_NE(s, nullptr);
    s->actsetLinsolver = kActsetMa27;
    s->sqp = 1;
    // Writes the lengths by hand rather than through computeActiveSetSizes, so m alone grows while
    // n stays at 5. That separates the arrays that must stay from those that must be replaced.
    const auto size = [&](int32_t m) {
        ActiveSetSizes& z = s->sizes;
        z.n = 5;
        z.m = m;
        z.rowCount = m + 1;
        z.rowJacobianNonzeros = 3 * m;
        z.lpColumnCapacity = 5 + m;
        z.lpNonzeroCapacity = 4 * m;
        z.augCapacity = 3 * m + 15;
        z.kktCapacity = 3 * m + 20;
        z.workLength = 4 * m + 20;
    };
    struct Array {
        const char* name;
        // The address of the state's pointer and not the pointer itself, so the table still finds
        // an array after a growth has moved it. The length is reached through a pointer for the
        // same reason.
        void* const* slot;
        size_t bytes;  // per element
        const int64_t* length;
    };
    const ActiveSetSizes& z = s->sizes;
    const int64_t n = 5;
    int64_t m = 0, mn = 0, rows = 0, lpColumns = 0, lpStep = 0;
    // Copies the lengths the table points to out of the sizes. It has to run again after a change
    // of size, which checkAndFill does first.
    const auto lengths = [&] {
        m = z.m;
        mn = z.m + n;
        rows = z.rowCount;
        lpColumns = z.lpColumnCapacity;
        lpStep = z.lpColumnCapacity + z.rowCount + 1;
    };
    const Array arrays[] = {
        {"x", reinterpret_cast<void* const*>(&s->x), sizeof(double), &n},
        {"gradient", reinterpret_cast<void* const*>(&s->gradient), sizeof(double), &n},
        {"columnFill", reinterpret_cast<void* const*>(&s->columnFill), sizeof(int32_t), &n},
        {"conSaved", reinterpret_cast<void* const*>(&s->conSaved), sizeof(double), &m},
        {"rowOfConstraint", reinterpret_cast<void* const*>(&s->rowOfConstraint), sizeof(int32_t), &m},
        {"lambdaSaved", reinterpret_cast<void* const*>(&s->lambdaSaved), sizeof(double), &mn},
        {"rowValue", reinterpret_cast<void* const*>(&s->rowValue), sizeof(double), &rows},
        {"constraintOfRow", reinterpret_cast<void* const*>(&s->constraintOfRow), sizeof(int32_t), &rows},
        {"lpObjective", reinterpret_cast<void* const*>(&s->lpObjective), sizeof(double), &lpColumns},
        {"lpStep", reinterpret_cast<void* const*>(&s->lpStep), sizeof(double), &lpStep},
        {"aug.values", reinterpret_cast<void* const*>(&s->aug.values), sizeof(double), &z.augCapacity},
        {"kkt.rowIndex", reinterpret_cast<void* const*>(&s->kkt.rowIndex), sizeof(int32_t), &z.kktCapacity},
    };
    // Fills every listed array with its own byte after checking it is zero
    // and aligned; then each must still hold only its byte.
    const auto checkAndFill = [&](bool onlyGrown, unsigned char first) {
        lengths();
        unsigned char mark = first;
        for (const Array& a : arrays) {
            SCOPED_TRACE(a.name);
            auto* p = static_cast<unsigned char*>(*a.slot);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(std::max_align_t), 0u);
            const size_t bytes = a.bytes * static_cast<size_t>(*a.length);
            // Marks start at 1, so a first byte of 0 means a new array and any other value means
            // one kept from before. Later calls must pass the same first mark, or a kept array
            // such as x would not match in the second loop.
            if (!onlyGrown || p[0] == 0) {
                for (size_t b = 0; b < bytes; ++b) ASSERT_EQ(p[b], 0) << "byte " << b;
                std::memset(p, mark, bytes);
            }
            ++mark;
        }
        // A separate pass once all arrays are filled: if two overlapped, the later fill would have
        // changed bytes of the earlier one.
        mark = first;
        for (const Array& a : arrays) {
            const auto* p = static_cast<const unsigned char*>(*a.slot);
            const size_t bytes = a.bytes * static_cast<size_t>(*a.length);
            for (size_t b = 0; b < bytes; ++b) ASSERT_EQ(p[b], mark) << a.name << " byte " << b;
            ++mark;
        }
    };

    size(3);
    allocActsetWork(ctx);
    checkAndFill(false, 1);
    void* const x = s->x;

    // More constraints: the n-long arrays keep their block and values, every
    // array that depends on m is a new zero-filled one.
    size(40);
    allocActsetWork(ctx);
    EXPECT_EQ(s->x, x);
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(s->x)[0], 1);
    checkAndFill(true, 1);

    // Running out while growing: nothing of the growing lengths is left
    // pointing anywhere, and the next call grows them all.
    size(90);
    // Makes an allocation fail during the growth. The setting must be undone before the next call,
    // or the retry would run out of memory as well.
    memorySetFailAfter(1);
    EXPECT_THROW(allocActsetWork(ctx), Abandon);
    memorySetFailAfter(-1);
    EXPECT_EQ(s->conSaved, nullptr);
    // x depends on n alone and is not among the growing lengths, so the failure must leave it
    // where it was.
    EXPECT_EQ(s->x, x);
    allocActsetWork(ctx);
    checkAndFill(true, 1);

    // Gives up the arrays of the two linear systems and nothing else, so x survives until the work
    // arrays are freed below.
    releaseActiveSetSystems(ctx);
    EXPECT_EQ(s->aug.values, nullptr);
    EXPECT_EQ(s->kkt.rowIndex, nullptr);
    EXPECT_EQ(s->x, x);
    freeActiveSetWorkArrays(ctx);
    EXPECT_EQ(s->x, nullptr);
    EXPECT_EQ(s->lpStep, nullptr);
}

}  // namespace
