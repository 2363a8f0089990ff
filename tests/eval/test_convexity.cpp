// Convexity detection: the problem class a host reads in the log, the
// per-part results presolve leaves, and the matrix test behind them.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "core/guard.h"
#include "core/memory.h"
#include "core/services.h"
#include "eval/convexity.h"
#include "eval/eval_fixture.h"
#include "linalg/ldlt/sparse_ldlt.h"
#include "presolve/host_problem.h"
#include "tarvex_params.h"

namespace {

// Marks a missing bound in the cases below: a row in [-kInf, 1] is bounded from above only.
constexpr double kInf = TX_INFBOUND;

// The matrix tests compare this with the complete captured output, so an extra line or a second
// warning fails them.
const char kWarning[] =
    "WARNING: Error in automatic convexity detection.\n"
    "         The model will be treated as non-convex.\n"
    "         If your model is convex, set option 'convex=1'.\n";

// Convex -1 leaves the decision to the detection; the 1 named in the warning text would declare
// the model convex instead.
HostSolve solve(const HostProblem& p) { return solveHostProblem(p, {{TX_PARAM_OUTLEV, 1}, {TX_PARAM_CONVEX, -1}}); }

// A quad entry {i, j, v} adds v * xi * xj once, with no factor of one half: (x0 + x1)^2 is written
// {0, 0, 1}, {0, 1, 2}, {1, 1, 1}. Goal 1 maximises.
HostProblem twoVars(double lo, double up, std::vector<double> cost, std::vector<QuadTerm> quad, int goal = 0) {
    HostProblem p;
    p.xLo = {lo, lo};
    p.xUp = {up, up};
    p.cost = std::move(cost);
    p.quad = std::move(quad);
    p.goal = goal;
    return p;
}

// min x0 + x1 over [-2, 2]^2 with the row x0^2 + x1^2 in [lo, up].
HostProblem disc(double lo, double up) {
    HostProblem p = twoVars(-2, 2, {1, 1}, {});
    p.cLo = {lo};
    p.cUp = {up};
    // The leading index is the row: {0, 1, 1, 1} adds 1 * x1 * x1 to row 0.
    p.conQuad = {{0, 0, 0, 1}, {0, 1, 1, 1}};
    return p;
}

struct ClassCase {
    const char* name;
    HostProblem model;
    const char* line;
};

// Found by GoogleTest when it prints a parameter; without it a failing case would show as raw
// bytes.
void PrintTo(const ClassCase& c, std::ostream* os) { *os << c.name; }

// The bounds matter as much as the matrix. The same x0^2 + x1^2 is convex with just an upper
// bound, non-convex as an equality and left undecided with just a lower bound. ConvexQp below
// relies on the first entry staying first.
std::vector<ClassCase> classCases() {
    HostProblem convexQp = twoVars(-kInf, kInf, {0, 0}, {{0, 0, 1}, {1, 1, 1}});
    convexQp.cLo = {1};
    convexQp.cUp = {kInf};
    convexQp.terms = {{0, 0, 1}, {0, 1, 1}};
    return {
        {"convex QP", convexQp, "The problem is identified as a convex QP.\n"},
        {"saddle on a box", twoVars(0, 1, {0, 0}, {{0, 0, 1}, {1, 1, -1}}),
         "The problem is identified as a non-convex QP.\n"},
        {"maximised concave", twoVars(-1, 1, {0, 0}, {{0, 0, -1}, {1, 1, -1}}, 1),
         "The problem is identified as a convex QP.\n"},
        // (x0 + x1)^2: a zero eigenvalue.
        {"singular", twoVars(-1, 1, {0, 0}, {{0, 0, 1}, {0, 1, 2}, {1, 1, 1}}),
         "The problem is identified as a convex QP.\n"},
        {"disc below", disc(-kInf, 1), "The problem is identified as a convex QCQP.\n"},
        {"circle", disc(1, 1), "The problem is identified as a non-convex QCQP.\n"},
        // A convex row bounded below: not convex, and not proven non-convex.
        {"disc above", disc(1, kInf), "The problem is identified as a QCQP.\n"},
    };
}

class ProblemClassLine : public ::testing::TestWithParam<ClassCase> {};

TEST_P(ProblemClassLine, NamesTheConvexityFound) {
    const HostSolve s = solve(GetParam().model);
    EXPECT_NE(s.log.find(GetParam().line), std::string::npos) << s.log;
    // A failed detection also ends in non-convex treatment, so the class line alone would not show
    // that the verdict was really reached.
    EXPECT_EQ(s.log.find("WARNING: Error in automatic convexity detection."), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Convexity, ProblemClassLine, ::testing::ValuesIn(classCases()));

TEST(ConvexQp, SolvesToItsOptimum) {
    const ClassCase c = classCases()[0];
    const HostSolve s = solve(c.model);
    EXPECT_EQ(s.rc, 0);
    EXPECT_NE(s.log.find("EXIT: Optimal solution found."), std::string::npos) << s.log;
    // The point of x0 + x1 >= 1 nearest the origin is (0.5, 0.5), with the objective 0.25 + 0.25 =
    // 0.5.
    EXPECT_NEAR(s.obj, 0.5, 1e-7);
    EXPECT_NEAR(s.x[0], 0.5, 1e-6);
    EXPECT_NEAR(s.x[1], 0.5, 1e-6);
}

// ---- the detection on a context ----

struct Detection : EvalContext {
    void load(const HostProblem& p) {
        loadProblem(ctx, p);
        ASSERT_EQ(TX_update(ctx), 0);
        // Reset after the update, so that a result read later was written by the detection call
        // under test.
        ctx->objConvexResult = -1;
    }
    int detect(int32_t* secondary) {
        // Runs the call under the guard; -1 is the value returned when the call is abandoned,
        // distinct from the verdicts 0 and 1.
        return runArmedValue(ctx, false, -1, [&] { return detectConvexity(ctx, 0, secondary); });
    }
};

TEST_F(Detection, RecordsThePartsItTested) {
    HostProblem p = disc(-kInf, 1);
    p.quad = {{0, 0, 1}};
    p.cLo.push_back(-kInf);
    p.cUp.push_back(kInf);  // no finite bound: not tested
    // Row 1 is x0 * x1, which is indefinite. With both bounds infinite it cannot cut off any
    // point, so it stays at -1 and the verdict for the model is still 1.
    p.conQuad.push_back({1, 0, 1, 1});
    load(p);
    // Set by hand because the test calls the detection straight after the update, without a solve.
    ctx->isQCQP = 1;
    int32_t secondary = -1;
    EXPECT_EQ(detect(&secondary), 1);
    EXPECT_EQ(secondary, 1);
    EXPECT_EQ(ctx->objConvexResult, 1);
    ASSERT_EQ(ctx->conConvexCount, 2);
    EXPECT_EQ(ctx->conConvexResults[0], 1);
    EXPECT_EQ(ctx->conConvexResults[1], -1);
}

TEST_F(Detection, ModelsItCannotJudgeGiveZeroAndNoProof) {
    struct Case {
        const char* name;
        bool removed;
        bool callbackObjective;
    };
    // Without the change made here, disc(-kInf, 1) is found convex, so the 0 comes from the
    // removed row or the callback objective.
    for (const Case c : {Case{"removed row", true, false}, Case{"callback objective", false, true}}) {
        SCOPED_TRACE(c.name);
        renew();
        load(disc(-kInf, 1));
        ctx->isQCQP = 1;
        if (c.removed) {
            resizeIntArray(ctx, &ctx->removedCon, 1);
            ctx->removedCon[0] = 1;
        }
        if (c.callbackObjective) ctx->objectiveType = 0;
        int32_t secondary = -1;
        EXPECT_EQ(detect(&secondary), 0);
        EXPECT_EQ(secondary, 0);
    }
}

// ---- the matrix test ----

struct Entry {
    int32_t row, col;
    double value;
};

struct MatrixCase {
    const char* name;
    int32_t order;
    std::vector<Entry> entries;
    // With 1 the matrix is tested for concavity, so a negative semidefinite one gives 1.
    int concave;
    int convex;
};

// Tridiagonal, diag d and off-diagonal -1: eigenvalues d - 2 cos(k pi / (n + 1)).
std::vector<Entry> tridiagonal(int32_t n, double d) {
    std::vector<Entry> e;
    for (int32_t i = 0; i < n; ++i) {
        e.push_back({i, i, d});
        if (i + 1 < n) e.push_back({i, i + 1, -1.0});
    }
    return e;
}

struct MatrixTest : EvalContext {
    int test(const MatrixCase& c, bool byRows = false) {
        std::vector<int32_t> rows, cols, mark(static_cast<size_t>(c.order)), position(mark.size());
        std::vector<double> values;
        for (const Entry& e : c.entries) {
            rows.push_back(e.row);
            cols.push_back(e.col);
            values.push_back(e.value);
        }
        // Row starts only select the ordering rule: any array does.
        std::vector<int64_t> starts(static_cast<size_t>(c.order) + 1, 0);
        // Kept to show that the test gives back the index arrays as it got them.
        const std::vector<int32_t> rowsBefore = rows, colsBefore = cols;
        const int r = runArmedValue(ctx, false, -1, [&] {
            return testMatrixConvexity(ctx, c.concave, c.order, static_cast<int64_t>(values.size()), values.data(),
                                       byRows ? starts.data() : nullptr, rows.data(), cols.data(), mark.data(),
                                       position.data());
        });
        EXPECT_EQ(rows, rowsBefore);
        EXPECT_EQ(cols, colsBefore);
        return r;
    }
};

TEST_F(MatrixTest, DecidesBySignOfTheShiftedPivots) {
    const std::vector<MatrixCase> cases = {
        {"positive diagonal", 3, {{0, 0, 2}, {2, 2, 1}}, 0, 1},
        {"negative diagonal entry", 3, {{0, 0, 2}, {2, 2, -1}}, 0, 0},
        {"negative diagonal, concavity", 2, {{0, 0, -2}, {1, 1, -1}}, 1, 1},
        {"indefinite", 2, {{0, 0, 1}, {0, 1, 2}, {1, 1, 1}}, 0, 0},
        {"singular semidefinite", 2, {{0, 0, 1}, {0, 1, 1}, {1, 1, 1}}, 0, 1},
        {"singular, negated for concavity", 2, {{0, 0, -1}, {1, 0, -1}, {1, 1, -1}}, 1, 1},
        {"product alone", 2, {{0, 1, 1}}, 0, 0},
        {"repeated entries add up", 2, {{0, 0, 3}, {0, 0, -1}, {1, 1, 1}, {0, 1, 1}}, 0, 1},
        {"part over two of eight variables", 8, {{2, 2, 2}, {2, 5, 1}, {5, 5, 2}}, 0, 1},
        {"indefinite part of eight variables", 8, {{2, 5, 1}, {5, 5, 1}}, 0, 0},
        {"sparse semidefinite, order 150", 150, tridiagonal(150, 2.0), 0, 1},
        {"sparse indefinite, order 150", 150, tridiagonal(150, 1.99), 0, 0},
    };
    for (const MatrixCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(test(c), c.convex);
        // The ordering rule may change how the matrix is factorised but not the verdict, so both
        // variants must agree.
        EXPECT_EQ(test(c, true), c.convex);
        EXPECT_EQ(puts.take(), "");
    }
}

// Diagonal matrices of the right sign are settled without a factorisation;
// any failure of one prints the warning and counts as not convex.
TEST_F(MatrixTest, FailedFactorisationWarnsAndGivesZero) {
    std::vector<Entry> diagonal;
    for (int32_t i = 0; i < 150; ++i) diagonal.push_back({i, i, 1.0 + i});
    MatrixCase positive{"positive diagonal", 150, diagonal, 0, 1};
    MatrixCase negative = positive;
    // One wrong sign among 150 entries is enough to rule out the shortcut and bring in the
    // factorisation, where the injected status takes effect.
    negative.entries[7].value = -1.0;
    for (int32_t job : {1, 2}) {
        SCOPED_TRACE(job);
        ldlt::ldltInjectEngineStatus(job, -1, 100);
        EXPECT_EQ(test(positive), 1);
        EXPECT_EQ(puts.take(), "");
        EXPECT_EQ(test(negative), 0);
        EXPECT_EQ(puts.take(), kWarning);
        // The injected status outlives the call, so it is cleared before the next job or test.
        ldlt::ldltInjectEngineStatus(0, 0, 0);
    }
    // The same matrix without the injection also gives 0 but prints nothing: the warning is what
    // separates a failure from a verdict.
    EXPECT_EQ(test(negative), 0);
    EXPECT_EQ(puts.take(), "");
}

TEST_F(MatrixTest, NonFiniteEntryIsAFailure) {
    MatrixCase c{"nan", 2, {{0, 0, 1}, {1, 1, std::nan("")}}, 0, 0};
    EXPECT_EQ(test(c), 0);
    // A verdict of non-convex would be silent, so the warning shows that the NaN was treated as a
    // failure.
    EXPECT_EQ(puts.take(), kWarning);
}

// Status -13 is handled differently from the -1 used above: the call is abandoned with -1 and
// TX_RC_NO_MEMORY, rather than giving 0 with a warning.
TEST_F(MatrixTest, EngineOutOfMemoryAbandonsTheCall) {
    ldlt::ldltInjectEngineStatus(2, -13, 1);
    EXPECT_EQ(test({"sparse indefinite", 150, tridiagonal(150, 1.99), 0, 0}), -1);
    ldlt::ldltInjectEngineStatus(0, 0, 0);
    EXPECT_EQ(ctx->work.returnCode, TX_RC_NO_MEMORY);
    EXPECT_NE(puts.take().find("ERROR: Not enough memory.\n"), std::string::npos);
}

}  // namespace
