/*
 * Checks the layer that lets one LDLT engine stand in for five solver codes. A SolverSetup is
 * turned into a code's own control words, the words into engine controls, and the engine's results
 * back into the status words that solverNegEig and solverReportsSingular read. Some tests stop at
 * the words or controls; the others attach the words to a SparseLdlt, analyse and factorise a
 * small matrix, and call wordsFromInfo before reading any status. The words have to be attached
 * before the analysis, and a backend forced by a test is set after attaching.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ldlt_matrices.h"
#include "linalg/ldlt/personalities.h"

using namespace ldlt;
using ldlt_test::Triplets;

namespace {

// Builds fresh words on each call, so an edit made by one test case cannot leak into the next. The
// braces value-initialise them before the setup runs.
SolverWords wordsFor(int32_t code, const SolverSetup& setup) {
    SolverWords w{};
    setupSolverWords(w, code, setup);
    return w;
}

TEST(Personalities, SetupFillsEachCodesControls) {
    SolverSetup s;
    // A zero tolerance must be raised to the floor. 2^-52 is an exact power of two, so plain
    // equality is enough.
    s.pivottol = 0.0;
    EXPECT_EQ(wordsFor(kSolverMa27, s).ma27.cntl[0], std::ldexp(1.0, -52)) << "MA27 CNTL(1) >= 2^-52";

    // Starting again from the defaults drops the zero pivottol, which is why CNTL(1) is expected
    // at 1e-8 below.
    s = SolverSetup{};
    s.isLpOrQp = 1;
    s.isKkt = 1;
    s.nodeamalg = 20;
    s.scaling = 1;
    const SolverWords ma57 = wordsFor(kSolverMa57, s);
    // The arrays count from 0 and the codes' parameters from 1: icntl[6] is ICNTL(7), where 3
    // means no pivoting.
    EXPECT_EQ(ma57.ma57.icntl[6], 3);
    EXPECT_EQ(ma57.ma57.icntl[8], 3);
    EXPECT_EQ(ma57.ma57.icntl[11], 20);
    EXPECT_EQ(ma57.ma57.icntl[14], 1);
    EXPECT_EQ(ma57.ma57.cntl[0], 1e-8);

    s = SolverSetup{};
    EXPECT_EQ(wordsFor(kSolverPardiso, s).pardiso.iparm[9], 12) << "AUG perturbation";
    s.isKkt = 1;
    EXPECT_EQ(wordsFor(kSolverPardiso, s).pardiso.iparm[9], 8) << "KKT perturbation";

    // Inexact mode: iparm[3] = 10 ceil(-log10 t) + 2.
    const struct {
        // 0.001 gives 10 * 3 + 2 = 32, and 0.05 gives ceil(1.30) = 2, so 22. The formula alone
        // would give 2 for 1.0, but at least one digit is kept, hence 12. Zero has no finite
        // logarithm and is expected to act like 0.001.
        double tol;
        int64_t digits;
    } inexact[] = {{0.001, 32}, {0.05, 22}, {1.0, 12}, {0.0, 32}};
    for (const auto& c : inexact) {
        s = SolverSetup{};
        s.inexact = 1;
        s.inexactTol = c.tol;
        const SolverWords w = wordsFor(kSolverPardiso, s);
        EXPECT_EQ(w.pardiso.iparm[3], c.digits) << c.tol;
        EXPECT_EQ(w.pardiso.iparm[33], 1);
    }
}

TEST(Personalities, OrderingOptionMapsToEachCode) {
    const struct {
        // With ordering -1 the thread count changes only MA97's word, 6 on one thread and 5 on
        // two; both still translate to kOrderAuto.
        int32_t ordering, threads;
        int64_t pardiso;
        int32_t ma97, mc68, engine;  // engine: what MA97's words ask of the layer
    } cases[] = {
        {1, 1, 0, 1, 1, kOrderAmd},
        {2, 1, 2, 3, 3, kOrderMetis},
        {-1, 1, 2, 6, 3, kOrderAuto},
        {-1, 2, 2, 5, 3, kOrderAuto},
    };
    for (const auto& c : cases) {
        SolverSetup s;
        s.ordering = c.ordering;
        s.contextThreads = c.threads;
        EXPECT_EQ(wordsFor(kSolverPardiso, s).pardiso.iparm[1], c.pardiso);
        const SolverWords ma97 = wordsFor(kSolverMa97, s);
        EXPECT_EQ(ma97.ma97.ordering, c.ma97);
        EXPECT_EQ(ldltControlsFor(ma97).ordering, c.engine);
        EXPECT_EQ(wordsFor(kSolverMa86, s).ma86.mc68Ordering, c.mc68);
    }
    // The active-set systems keep METIS: "best" does not reach them.
    SolverSetup s;
    // Without activeSet, the same ordering 0 translates to kOrderBest for PARDISO.
    s.ordering = 0;
    s.activeSet = 1;
    const SolverWords pardiso = wordsFor(kSolverPardiso, s);
    EXPECT_EQ(pardiso.bestOrdering, 0);
    EXPECT_EQ(ldltControlsFor(pardiso).ordering, kOrderMetis);
}

// The analysis runs the ordering each code's words ask for. MA27 and MA57
// never see linsolver_ordering (MA57 keeps ICNTL(6) = 2, minimum degree);
// the other codes order as the option says. The fill shows that the
// ordering reached the analysis, not only the label.
TEST(Personalities, AnalysisUsesTheOrderingEachCodeAsksFor) {
    const Triplets kkt = ldlt_test::gridKkt(40, 1e-8, 7);
    const struct {
        int32_t code, ordering, kept;
    } cases[] = {
        {kSolverMa27, -1, kOrderAmd},   {kSolverMa27, 2, kOrderAmd},     {kSolverMa57, -1, kOrderAmd},
        {kSolverMa57, 1, kOrderAmd},    {kSolverMa57, 2, kOrderAmd},     {kSolverPardiso, 1, kOrderAmd},
        {kSolverPardiso, 2, kOrderMetis}, {kSolverMa97, 1, kOrderAmd},   {kSolverMa97, 2, kOrderMetis},
        {kSolverMa86, 1, kOrderAmd},    {kSolverMa86, 2, kOrderMetis},
    };
    // The solver code and ordering constants index this table directly, so they must stay below 9
    // and 3. Zero marks a cell not filled yet, which is unambiguous because every recorded fill is
    // asserted positive.
    int64_t fill[9][3] = {};  // by code and kept ordering
    for (const auto& c : cases) {
        SCOPED_TRACE("code " + std::to_string(c.code) + " ordering " + std::to_string(c.ordering));
        SolverSetup s;
        s.ordering = c.ordering;
        SolverWords w = wordsFor(c.code, s);
        SparseLdlt sys;
        attachPersonality(sys, w);
        // Set after attaching, so that it overrides whatever backend the words chose.
        sys.controls.backend = kBackendSparse;
        ASSERT_EQ(sys.analyse(nullptr, kkt.pattern(), kkt.val.data()), kLdltOk);
        EXPECT_EQ(sys.info().ordering, c.kept);
        const int64_t entries = sys.info().predictedFactorEntries;
        ASSERT_GT(entries, 0);
        // The first case of a cell records its fill and later ones must match it: all three MA57
        // cases land in the same cell.
        int64_t& seen = fill[c.code][c.kept];
        if (seen == 0) seen = entries;
        EXPECT_EQ(entries, seen) << "the same ordering gives the same fill";
    }
    // MA27 and MA57 are left out because their cases fill only the minimum degree cell.
    for (int32_t code : {kSolverPardiso, kSolverMa97, kSolverMa86})
        EXPECT_NE(fill[code][kOrderAmd], fill[code][kOrderMetis]) << code;
}

TEST(Personalities, WordsTranslateToEngineControls) {
    SolverSetup s;
    s.scaling = 1;
    const LdltControls pardiso = ldltControlsFor(wordsFor(kSolverPardiso, s));
    EXPECT_EQ(pardiso.detectNullPivots, 1);
    EXPECT_DOUBLE_EQ(pardiso.nullPivotTol, 1e-12) << "relative to the largest entry";
    EXPECT_LT(pardiso.staticPivot, 0.0);
    EXPECT_EQ(pardiso.ordering, kOrderMetis);
    EXPECT_EQ(pardiso.retryOtherOrdering, 1);
    EXPECT_EQ(pardiso.scaling, 1);

    SolverWords ma57 = wordsFor(kSolverMa57, s);
    // The sign of nullPivotTol tells the two kinds of threshold apart: PARDISO's relative one is
    // positive, while this absolute one arrives negated.
    ma57.ma57.cntl[1] = 1e-12;  // CNTL(2) as the factorisation sets it
    LdltControls c = ldltControlsFor(ma57);
    EXPECT_EQ(c.pivotThreshold, 1e-8);
    EXPECT_EQ(c.nullPivotTol, -1e-12) << "an absolute zero-pivot threshold";
    EXPECT_EQ(c.scaling, 1);
    // cntl[0] still holds 1e-8; this word alone must bring the threshold down to 0.
    ma57.ma57.icntl[6] = 3;  // no pivoting
    c = ldltControlsFor(ma57);
    EXPECT_EQ(c.pivotThreshold, 0.0);
    EXPECT_EQ(c.backend, kBackendSparse);

    // Ordering 0 asks for the best order, and PARDISO's retry with another ordering, on by
    // default, goes off with it.
    s.ordering = 0;
    EXPECT_EQ(ldltControlsFor(wordsFor(kSolverMa97, s)).ordering, kOrderBest);
    EXPECT_EQ(ldltControlsFor(wordsFor(kSolverMa86, s)).ordering, kOrderBest);
    EXPECT_EQ(ldltControlsFor(wordsFor(kSolverPardiso, s)).ordering, kOrderBest);
    EXPECT_EQ(ldltControlsFor(wordsFor(kSolverPardiso, s)).retryOtherOrdering, 0);
}

// One factorisation per code: the status words say what each code's callers test.
TEST(Personalities, EachCodeReportsInertiaAndSingularity) {
    const Triplets kkt = ldlt_test::randomKkt(150, 50, 0.0, 81);
    // The 2x2 matrix of ones: its determinant is 1 * 1 - 1 * 1 = 0, so its rank is 1.
    const Triplets ones = ldlt_test::dense(2, {1, 1, 1});
    for (int32_t code : {kSolverMa27, kSolverMa57, kSolverPardiso, kSolverMa97, kSolverMa86}) {
        for (int32_t backend : {kBackendSparse, kBackendDense}) {
            SCOPED_TRACE("code " + std::to_string(code) + (backend == kBackendDense ? " dense" : " sparse"));
            SolverWords w = wordsFor(code, SolverSetup{});
            SparseLdlt sys;
            sys.controls.backend = backend;
            sys.controls.raiseFailures = 0;
            attachPersonality(sys, w);
            // Repeated because attaching may replace the backend set above, and both backends have
            // to be exercised.
            sys.controls.backend = backend;

            // Values at the analysis: MA97's default ordering works on a matching.
            ASSERT_EQ(sys.analyse(nullptr, kkt.pattern(), kkt.val.data()), kLdltOk);
            wordsFromInfo(w, kCallAnalyse, sys.info());
            sys.factorise(nullptr, kkt.val.data());
            wordsFromInfo(w, kCallFactorise, sys.info());
            EXPECT_EQ(solverNegEig(w), 50);
            EXPECT_FALSE(solverReportsSingular(w, true));
            std::vector<double> b = ldlt_test::randomVector(kkt.n, 82), x(b);
            ASSERT_EQ(sys.solve(nullptr, x.data()), kLdltOk);
            // Pivots pass a threshold of 1e-8 here: the factors may grow a little.
            EXPECT_LE(kkt.relativeResidual(x, b), 1e-10);

            // The same object and words now take a smaller, singular system, so the status left by
            // the first one must be overwritten.
            sys.analyse(nullptr, ones.pattern());
            wordsFromInfo(w, kCallAnalyse, sys.info());
            sys.factorise(nullptr, ones.val.data());
            wordsFromInfo(w, kCallFactorise, sys.info());
            EXPECT_TRUE(solverReportsSingular(w, true));
        }
    }
}

TEST(Personalities, PardisoCountsPerturbedPivotsAndMapsErrors) {
    // A dependent constraint row: one pivot perturbed, singular in both roles.
    const Triplets kkt = ldlt_test::randomKkt(150, 50, 0.0, 83, 10);
    SolverWords w = wordsFor(kSolverPardiso, SolverSetup{});
    SparseLdlt sys;
    sys.controls.raiseFailures = 0;
    attachPersonality(sys, w);
    ASSERT_EQ(sys.analyse(nullptr, kkt.pattern()), kLdltOk);
    ASSERT_EQ(sys.factorise(nullptr, kkt.val.data()), kLdltSingular);
    wordsFromInfo(w, kCallFactorise, sys.info());
    EXPECT_EQ(w.pardiso.iparm[13], 1);
    EXPECT_EQ(w.pardiso.iparm[29], 1);
    // Of the 50 constraint rows one is dependent, which leaves 49 negative eigenvalues. The error
    // word stays 0 although the factorisation returned kLdltSingular.
    EXPECT_EQ(w.pardiso.iparm[22], 49);
    EXPECT_EQ(w.pardiso.error, 0);
    EXPECT_TRUE(solverReportsSingular(w, true));
    EXPECT_TRUE(solverReportsSingular(w, false));
    // Only finiteness is checked, since a singular system need not have a solution for a random
    // right-hand side.
    std::vector<double> x = ldlt_test::randomVector(kkt.n, 84);
    ASSERT_EQ(sys.solve(nullptr, x.data()), kLdltOk);
    for (double v : x) ASSERT_TRUE(std::isfinite(v));

    const struct {
        int32_t engineStatus;
        int64_t error;
    } failures[] = {{-13, -2}, {-17, -11}, {-10, -4}};
    for (const auto& f : failures) {
        ldltInjectEngineStatus(kCallFactorise, f.engineStatus, 1);
        sys.factorise(nullptr, kkt.val.data());
        wordsFromInfo(w, kCallFactorise, sys.info());
        EXPECT_EQ(w.pardiso.error, f.error) << f.engineStatus;
    }
    // The injection takes no system argument, so it lives outside sys and is cleared here for
    // later tests. The loop uses EXPECT, which does not return early, so this line is reached.
    ldltInjectEngineStatus(0, 0, 0);
}

// A diagonal matrix has no fill under any ordering, so the candidates tie. The order kept is read
// from the words after wordsFromInfo: 2 for PARDISO and 3 for the others, the same values an
// explicit request for METIS gives. Only the pattern is passed, so the diagonal's values play no
// part.
TEST(Personalities, EqualPredictedWorkKeepsNestedDissection) {
    Triplets diag(40);
    for (int i = 0; i < 40; ++i) diag.add(i, i, i % 2 ? 1.0 : -1.0);
    SolverSetup s;
    s.ordering = 0;
    for (int32_t code : {kSolverPardiso, kSolverMa97, kSolverMa86}) {
        SolverWords w = wordsFor(code, s);
        SparseLdlt sys;
        attachPersonality(sys, w);
        sys.controls.backend = kBackendSparse;
        ASSERT_EQ(sys.analyse(nullptr, diag.pattern()), kLdltOk);
        wordsFromInfo(w, kCallAnalyse, sys.info());
        const int64_t kept = code == kSolverPardiso ? w.pardiso.iparm[1]
                             : code == kSolverMa97  ? w.ma97.ordering
                                                    : w.ma86.mc68Ordering;
        EXPECT_EQ(kept, code == kSolverPardiso ? 2 : 3) << code;
    }
}

TEST(Personalities, Ma57WithoutPivotingReportsZeroPivotUntilPivotingIsEnabled) {
    // The matrix [0 1; 1 0]: its first pivot is zero when taken in order, yet it is regular, with
    // eigenvalues 1 and -1.
    const Triplets swap = ldlt_test::dense(2, {0, 1, 0});
    SolverSetup s;
    s.isLpOrQp = 1;
    SolverWords w = wordsFor(kSolverMa57, s);
    SparseLdlt sys;
    sys.controls.raiseFailures = 0;
    attachPersonality(sys, w);
    sys.analyse(nullptr, swap.pattern());
    sys.factorise(nullptr, swap.val.data());
    wordsFromInfo(w, kCallFactorise, sys.info());
    EXPECT_EQ(w.info[0], -5);
    EXPECT_TRUE(solverReportsSingular(w, true));

    w.ma57.icntl[6] = 1;  // what "enable pivoting" does
    // Attached again so that the controls follow the edited word. With pivoting the two zero
    // diagonals can be eliminated together as a 2x2 pivot, giving one negative eigenvalue.
    attachPersonality(sys, w);
    sys.analyse(nullptr, swap.pattern());
    ASSERT_EQ(sys.factorise(nullptr, swap.val.data()), kLdltOk);
    wordsFromInfo(w, kCallFactorise, sys.info());
    EXPECT_EQ(w.info[0], 0);
    EXPECT_EQ(solverNegEig(w), 1);
}

}  // namespace
