#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "core/guard.h"
#include "core/memory.h"
#include "ldlt_matrices.h"
#include "linalg/ldlt/sparse_ldlt.h"

using namespace ldlt;
using ldlt_test::Triplets;

namespace {

struct BackendCase {
    const char* name;
    int32_t backend;
    int32_t ordering;
};

const BackendCase kBackends[] = {
    {"SparseAmd", kBackendSparse, kOrderAmd},   {"SparseMetis", kBackendSparse, kOrderMetis},
    {"SparseAuto", kBackendSparse, kOrderAuto}, {"SparseBest", kBackendSparse, kOrderBest},
    {"Dense", kBackendDense, kOrderAuto},
};

LdltControls quietControls(const BackendCase& b) {
    LdltControls c;
    c.backend = b.backend;
    c.ordering = b.ordering;
    c.raiseFailures = 0;
    return c;
}

// Factorises a copy with the dense back end: the oracle.
LdltInfo oracle(const Triplets& t) {
    LdltControls c;
    c.backend = kBackendDense;
    c.raiseFailures = 0;
    LdltInfo info;
    ldltOneShotInertia(nullptr, t.pattern(), t.val.data(), c, &info);
    return info;
}

class EachBackend : public ::testing::TestWithParam<BackendCase> {};

struct InertiaCase {
    const char* name;
    Triplets matrix;
    int64_t negEig;
    int64_t nullPivots;
};

std::vector<InertiaCase> inertiaCases() {
    using ldlt_test::dense;
    using ldlt_test::randomKkt;
    return {
        {"indefinite 2x2", dense(2, {2, 1, -3}), 1, 0},
        {"zero diagonal 2x2", dense(2, {0, 1, 0}), 1, 0},
        {"diag(2,-3,5)", dense(3, {2, 0, -3, 0, 0, 5}), 1, 0},
        {"kkt delta 0", randomKkt(60, 25, 0.0, 11), 25, 0},
        {"kkt delta 1e-8", randomKkt(60, 25, 1e-8, 12), 25, 0},
        {"kkt large delta 0", randomKkt(400, 150, 0.0, 13), 150, 0},
        {"kkt large delta 1e-8", randomKkt(400, 150, 1e-8, 14), 150, 0},
        {"singular all ones", dense(2, {1, 1, 1}), 0, 1},
        {"diag(1,-1,0)", dense(3, {1, 0, -1, 0, 0, 0}), 1, 1},
        // A dependent constraint row: singular without regularisation, full
        // inertia once the constraint block carries -delta.
        {"kkt dependent row", randomKkt(60, 25, 0.0, 15, 7), 24, 1},
        {"kkt dependent row delta 1e-8", randomKkt(60, 25, 1e-8, 15, 7), 25, 0},
    };
}

TEST_P(EachBackend, InertiaAndNullPivotsAgreeWithTheDenseOracle) {
    for (const InertiaCase& c : inertiaCases()) {
        SCOPED_TRACE(c.name);
        SparseLdlt sys;
        sys.controls = quietControls(GetParam());
        ASSERT_EQ(sys.analyse(nullptr, c.matrix.pattern()), kLdltOk);
        const int status = sys.factorise(nullptr, c.matrix.val.data());
        const LdltInfo info = sys.info();
        EXPECT_EQ(status, c.nullPivots > 0 ? kLdltSingular : kLdltOk);
        EXPECT_EQ(info.negEig, c.negEig);
        EXPECT_EQ(info.nullPivots, c.nullPivots);
        EXPECT_EQ(info.rank, c.matrix.n - c.nullPivots);
        const LdltInfo ref = oracle(c.matrix);
        EXPECT_EQ(info.negEig, ref.negEig);
        EXPECT_EQ(info.nullPivots, ref.nullPivots);
        EXPECT_EQ(info.backend, GetParam().backend);
    }
}

TEST_P(EachBackend, SolvesRandomIndefiniteSystemsToFullAccuracy) {
    for (unsigned seed : {1u, 2u, 3u}) {
        const Triplets a = ldlt_test::randomIndefinite(300, seed);
        SparseLdlt sys;
        sys.controls = quietControls(GetParam());
        ASSERT_EQ(sys.analyse(nullptr, a.pattern()), kLdltOk);
        ASSERT_EQ(sys.factorise(nullptr, a.val.data()), kLdltOk);
        // Two right-hand sides in one call.
        std::vector<double> b1 = ldlt_test::randomVector(a.n, seed + 10), b2 = ldlt_test::randomVector(a.n, seed + 20);
        std::vector<double> x(b1);
        x.insert(x.end(), b2.begin(), b2.end());
        ASSERT_EQ(sys.solve(nullptr, x.data(), 2), kLdltOk);
        std::vector<double> x1(x.begin(), x.begin() + a.n), x2(x.begin() + a.n, x.end());
        EXPECT_LE(a.relativeResidual(x1, b1), 1e-12);
        EXPECT_LE(a.relativeResidual(x2, b2), 1e-12);
    }
}

TEST_P(EachBackend, RefactorisationReusesTheAnalysisAndANewPatternAnalysesAgain) {
    Triplets a = ldlt_test::randomKkt(120, 40, 1e-8, 21);
    SparseLdlt sys;
    sys.controls = quietControls(GetParam());
    ASSERT_EQ(sys.analyse(nullptr, a.pattern()), kLdltOk);
    const double flops = sys.info().predictedFlops;
    for (int round = 0; round < 3; ++round) {
        for (size_t k = 0; k < a.val.size(); ++k)
            if (a.row[k] == a.col[k] && a.row[k] <= 120) a.val[k] += 1.0;  // new values, same pattern
        ASSERT_EQ(sys.factorise(nullptr, a.val.data()), kLdltOk);
        std::vector<double> b = ldlt_test::randomVector(a.n, 30 + round), x(b);
        ASSERT_EQ(sys.solve(nullptr, x.data()), kLdltOk);
        EXPECT_LE(a.relativeResidual(x, b), 1e-12);
        EXPECT_EQ(sys.info().negEig, 40);
    }
    EXPECT_EQ(sys.info().analyses, 1);
    EXPECT_EQ(sys.info().factorisations, 3);
    EXPECT_EQ(sys.info().predictedFlops, flops);

    // Unchanged values do not factorise again.
    ASSERT_EQ(sys.factoriseIfChanged(nullptr, a.val.data()), kLdltOk);
    EXPECT_EQ(sys.info().factorisations, 3);

    const Triplets other = ldlt_test::randomKkt(90, 30, 0.0, 22);
    ASSERT_EQ(sys.analyse(nullptr, other.pattern()), kLdltOk);
    EXPECT_FALSE(sys.factorsValid()) << "a new analysis drops the old factors";
    ASSERT_EQ(sys.factorise(nullptr, other.val.data()), kLdltOk);
    std::vector<double> b = ldlt_test::randomVector(other.n, 40), x(b);
    ASSERT_EQ(sys.solve(nullptr, x.data()), kLdltOk);
    EXPECT_LE(other.relativeResidual(x, b), 1e-12);
    EXPECT_EQ(sys.info().analyses, 2);
    EXPECT_EQ(sys.info().dim, 120);
    EXPECT_EQ(sys.info().negEig, 30);
}

INSTANTIATE_TEST_SUITE_P(Backends, EachBackend, ::testing::ValuesIn(kBackends),
                         [](const auto& p) { return std::string(p.param.name); });

// Delta 0 needs 2x2 pivots and delayed columns: the inertia is exactly m
// under every ordering, and the orderings' solutions agree.
TEST(SparseLdlt, EveryOrderingFactorisesGridKktSystems) {
    for (int32_t k : {32, 100}) {
        SCOPED_TRACE(k);
        const Triplets a = ldlt_test::gridKkt(k, 0.0, 90u + static_cast<unsigned>(k));
        const int64_t m = k * k / 4;
        const std::vector<double> b = ldlt_test::randomVector(a.n, 91);
        std::vector<std::vector<double>> x;
        for (int32_t ordering : {kOrderAmd, kOrderMetis, kOrderAuto, kOrderBest}) {
            SCOPED_TRACE(ordering);
            SparseLdlt sys;
            sys.controls.backend = kBackendSparse;
            sys.controls.ordering = ordering;
            sys.controls.raiseFailures = 0;
            ASSERT_EQ(sys.analyse(nullptr, a.pattern()), kLdltOk);
            ASSERT_EQ(sys.factorise(nullptr, a.val.data()), kLdltOk);
            EXPECT_EQ(sys.info().negEig, m);
            EXPECT_EQ(sys.info().nullPivots, 0);
            EXPECT_EQ(sys.info().backend, kBackendSparse);
            EXPECT_GT(sys.info().factorEntries, 0);
            x.push_back(b);
            ASSERT_EQ(sys.solve(nullptr, x.back().data()), kLdltOk);
            EXPECT_LE(a.relativeResidual(x.back(), b), 1e-12);
        }
        for (size_t o = 1; o < x.size(); ++o) {
            double diff = 0.0, norm = 0.0;
            for (int32_t i = 0; i < a.n; ++i) {
                diff = std::max(diff, std::fabs(x[0][static_cast<size_t>(i)] - x[o][static_cast<size_t>(i)]));
                norm = std::max(norm, std::fabs(x[0][static_cast<size_t>(i)]));
            }
            EXPECT_LE(diff, 1e-10 * norm) << o;
        }
    }
}

// Controls keep their meaning on the native engine: scaling, refinement and
// strict thresholds on a badly scaled KKT system; an empty row is a null pivot.
TEST(SparseLdlt, NativeEngineHonoursScalingRefinementAndThresholds) {
    Triplets a = ldlt_test::gridKkt(24, 0.0, 93);
    // Congruence S A S with S = 1e4 on every seventh index: the inertia stays m.
    auto s = [](int32_t i) { return i % 7 == 0 ? 1e4 : 1.0; };
    for (size_t k = 0; k < a.val.size(); ++k) a.val[k] *= s(a.row[k]) * s(a.col[k]);
    const int64_t m = 24 * 24 / 4;
    struct Case {
        int32_t scaling, refine;
        double threshold;
    } cases[] = {{0, 0, 0.01}, {1, 0, 0.01}, {0, 2, 0.01}, {1, 2, 0.5}, {0, 0, 1e-8}};
    const std::vector<double> b = ldlt_test::randomVector(a.n, 94);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.scaling) + " " + std::to_string(c.refine) + " " + std::to_string(c.threshold));
        SparseLdlt sys;
        sys.controls.backend = kBackendSparse;
        sys.controls.scaling = c.scaling;
        sys.controls.refineSteps = c.refine;
        sys.controls.pivotThreshold = c.threshold;
        sys.controls.raiseFailures = 0;
        ASSERT_EQ(sys.analyse(nullptr, a.pattern()), kLdltOk);
        ASSERT_EQ(sys.factorise(nullptr, a.val.data()), kLdltOk);
        EXPECT_EQ(sys.info().negEig, m);
        std::vector<double> x(b);
        ASSERT_EQ(sys.solve(nullptr, x.data()), kLdltOk);
        EXPECT_LE(a.relativeResidual(x, b), 1e-12);
    }
    // Row 1 has no entries at all: a null pivot, rank 2, and a finite solve.
    Triplets e(3);
    e.add(0, 0, 2.0);
    e.add(2, 0, 1.0);
    e.add(2, 2, -1.0);
    SparseLdlt sys;
    sys.controls.backend = kBackendSparse;
    sys.controls.raiseFailures = 0;
    ASSERT_EQ(sys.analyse(nullptr, e.pattern()), kLdltOk);
    ASSERT_EQ(sys.factorise(nullptr, e.val.data()), kLdltSingular);
    EXPECT_EQ(sys.info().nullPivots, 1);
    EXPECT_EQ(sys.info().rank, 2);
    EXPECT_EQ(sys.info().negEig, 1);
    double x[3] = {1, 0, 1};
    ASSERT_EQ(sys.solve(nullptr, x), kLdltOk);
    for (double v : x) EXPECT_TRUE(std::isfinite(v));
}

// The native engine keeps its buffers between factorisations: factorising
// other values first (with delayed pivots, with pivots in order, after a
// failed factorisation) must leave no trace in the next factors. The solves
// are compared bit for bit with a fresh object's.
TEST(SparseLdlt, NativeRefactorisationMatchesAFreshObject) {
    const Triplets a = ldlt_test::gridKkt(20, 1e-2, 95);
    // Other values on the same pattern: the diagonal doubled and a zero
    // diagonal at every index of the first block, so pivots get delayed.
    Triplets other = a;
    for (size_t k = 0; k < other.val.size(); ++k)
        if (other.row[k] == other.col[k]) other.val[k] = other.row[k] % 3 == 0 ? 0.0 : 2.0 * other.val[k];
    const std::vector<double> b = ldlt_test::randomVector(a.n, 96);
    struct Case {
        const char* name;
        double threshold;
        int32_t detect;
    } cases[] = {{"delays", 0.5, 1}, {"loose", 1e-8, 1}, {"in order", 0.0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto setup = [&](SparseLdlt& sys) {
            sys.controls.backend = kBackendSparse;
            sys.controls.ordering = kOrderMetis;
            sys.controls.pivotThreshold = c.threshold;
            sys.controls.detectNullPivots = c.detect;
            sys.controls.raiseFailures = 0;
            ASSERT_EQ(sys.analyse(nullptr, a.pattern()), kLdltOk);
        };
        SparseLdlt fresh, reused;
        setup(fresh);
        setup(reused);
        ASSERT_EQ(fresh.factorise(nullptr, a.val.data()), kLdltOk);
        // Pivots in order stop at the zero diagonal; the others factorise.
        const int first = reused.factorise(nullptr, other.val.data());
        EXPECT_EQ(first == kLdltZeroPivot, c.threshold == 0.0) << first;
        ASSERT_EQ(reused.factorise(nullptr, a.val.data()), kLdltOk);
        EXPECT_EQ(reused.info().negEig, fresh.info().negEig);
        EXPECT_EQ(reused.info().factorEntries, fresh.info().factorEntries);
        std::vector<double> x(b), y(b);
        ASSERT_EQ(fresh.solve(nullptr, x.data()), kLdltOk);
        ASSERT_EQ(reused.solve(nullptr, y.data()), kLdltOk);
        EXPECT_LE(a.relativeResidual(x, b), 1e-12);
        EXPECT_EQ(0, std::memcmp(x.data(), y.data(), x.size() * sizeof(double)));
    }
}

// The interior point's first factorisation runs without pivoting and, on a
// zero pivot, switches pivoting on. The analysis of the pattern stands for
// the pivoting controls (they are read at factorisation): the factors on the
// kept analysis are the bits of a fresh analysis under the new controls.
// Controls the analysis reads do need a new one.
TEST(SparseLdlt, PivotingSwitchedOnAfterAZeroPivotKeepsTheAnalysis) {
    const Triplets a = ldlt_test::gridKkt(20, 0.0, 95);
    const std::vector<double> b = ldlt_test::randomVector(a.n, 96);
    SparseLdlt fresh;
    fresh.controls.backend = kBackendAuto;
    fresh.controls.pivotThreshold = 1e-8;
    fresh.controls.raiseFailures = 0;
    ASSERT_EQ(fresh.analyse(nullptr, a.pattern()), kLdltOk);
    ASSERT_EQ(fresh.factorise(nullptr, a.val.data()), kLdltOk);
    std::vector<double> x(b);
    ASSERT_EQ(fresh.solve(nullptr, x.data()), kLdltOk);
    EXPECT_LE(a.relativeResidual(x, b), 1e-10);

    SparseLdlt sys;
    sys.controls.raiseFailures = 0;
    EXPECT_FALSE(sys.analysisHolds()) << "nothing analysed yet";
    sys.controls.backend = kBackendAuto;
    sys.controls.pivotThreshold = 0.0;
    ASSERT_EQ(sys.analyse(nullptr, a.pattern()), kLdltOk);
    ASSERT_EQ(sys.factorise(nullptr, a.val.data()), kLdltZeroPivot);
    sys.controls.pivotThreshold = 1e-8;
    sys.controls.nullPivotTol = -1e-20;
    sys.controls.staticPivot = -1.0;
    EXPECT_TRUE(sys.analysisHolds());
    sys.controls.nullPivotTol = fresh.controls.nullPivotTol;
    ASSERT_EQ(sys.factorise(nullptr, a.val.data()), kLdltOk);
    EXPECT_EQ(sys.info().negEig, fresh.info().negEig);
    EXPECT_EQ(sys.info().factorEntries, fresh.info().factorEntries);
    std::vector<double> y(b);
    ASSERT_EQ(sys.solve(nullptr, y.data()), kLdltOk);
    EXPECT_EQ(0, std::memcmp(x.data(), y.data(), x.size() * sizeof(double)));

    struct Change {
        const char* name;
        void (*apply)(LdltControls&, int32_t dim);
    } changes[] = {
        {"another ordering", [](LdltControls& c, int32_t) { c.ordering = kOrderMetis; }},
        {"the other ordering on failure", [](LdltControls& c, int32_t) { c.retryOtherOrdering = 1; }},
        {"a compressed ordering", [](LdltControls& c, int32_t) { c.compressedOrdering = 1; }},
        {"the dense back end", [](LdltControls& c, int32_t) { c.backend = kBackendDense; }},
        {"dense from this order", [](LdltControls& c, int32_t dim) { c.denseMaxDim = dim; }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        const LdltControls kept = sys.controls;
        change.apply(sys.controls, a.n);
        EXPECT_FALSE(sys.analysisHolds());
        sys.controls = kept;
        EXPECT_TRUE(sys.analysisHolds());
    }
}

// An LP's augmented system [-D A'; A 0] whose few rows cover every column:
// minimum degree sets those rows aside (ordering them last) and the factors
// stay right.
TEST(SparseLdlt, MinimumDegreeOnDenseRowsFactorisesRightly) {
    const int32_t cols = 6000, rows = 12;
    Triplets a(cols + rows);
    for (int32_t j = 0; j < cols; ++j) a.add(j, j, -(1.0 + (j % 7)));
    for (int32_t i = 0; i < rows; ++i)
        for (int32_t j = 0; j < cols; ++j)
            if (i < 3 || (j + i) % 4 == 0) a.add(cols + i, j, 1.0 + ((i + j) % 5) * 0.25);
    const std::vector<double> b = ldlt_test::randomVector(a.n, 97);
    for (int32_t threads : {1, 4}) {
        SCOPED_TRACE(threads);
        SparseLdlt sys;
        sys.controls.threads = threads;
        sys.controls.backend = kBackendSparse;
        sys.controls.ordering = kOrderAmd;
        sys.controls.raiseFailures = 0;
        ASSERT_EQ(sys.analyse(nullptr, a.pattern()), kLdltOk);
        EXPECT_EQ(sys.info().ordering, kOrderAmd);
        ASSERT_EQ(sys.factorise(nullptr, a.val.data()), kLdltOk);
        EXPECT_EQ(sys.info().negEig, cols);
        std::vector<double> x(b);
        ASSERT_EQ(sys.solve(nullptr, x.data()), kLdltOk);
        EXPECT_LE(a.relativeResidual(x, b), 1e-12);
    }
}

// A context's systems factorise on linsolver_numthreads threads when it is
// set, else on the context's thread count; the test hook sends small systems
// to the sparse engine too.
TEST(SparseLdlt, ThreadsFollowTheContextAndTheHookForcesTheSparseEngine) {
    TX_context* ctx = TXR_new();
    struct Case {
        int32_t linsolverThreads, contextThreads, expected;
    } cases[] = {{0, 1, 1}, {0, 6, 6}, {3, 6, 3}, {2, 1, 2}};
    for (const Case& c : cases) {
        ctx->options.linsolver_numthreads = c.linsolverThreads;
        ctx->threadCount = c.contextThreads;
        EXPECT_EQ(ldltThreadsFor(ctx), c.expected);
    }
    EXPECT_EQ(ldltThreadsFor(nullptr), 1);
    TXR_free(&ctx);
    const Triplets small = ldlt_test::randomKkt(30, 10, 0.0, 92);
    for (bool forced : {false, true}) {
        ldltForceNativeEngine(forced);
        SparseLdlt sys;
        ASSERT_EQ(sys.analyse(nullptr, small.pattern()), kLdltOk);
        EXPECT_EQ(sys.info().backend, forced ? kBackendSparse : kBackendDense);
    }
    ldltForceNativeEngine(false);
}

TEST(SparseLdlt, StoragesGiveTheSameFactorisation) {
    // [[4 1 0],[1 -2 1],[0 1 3]] by upper-triangle rows, 1-based and 0-based.
    const int64_t start64[] = {1, 3, 5, 6};
    const int64_t col64[] = {1, 2, 2, 3, 3};
    const int32_t start32[] = {0, 2, 4, 5};
    const int32_t col32[] = {0, 1, 1, 2, 2};
    const double values[] = {4, 1, -2, 1, 3};
    for (const LdltPattern& p :
         {LdltPattern::rows64(3, start64, col64), LdltPattern::rows32(3, start32, col32, 0)}) {
        for (int32_t backend : {kBackendSparse, kBackendDense}) {
            SparseLdlt sys;
            sys.controls.backend = backend;
            sys.controls.raiseFailures = 0;
            ASSERT_EQ(sys.analyse(nullptr, p), kLdltOk);
            ASSERT_EQ(sys.factorise(nullptr, values), kLdltOk);
            double x[] = {5, 0, 4};  // A * (1, 1, 1)
            ASSERT_EQ(sys.solve(nullptr, x), kLdltOk);
            for (double v : x) EXPECT_NEAR(v, 1.0, 1e-13);
            EXPECT_EQ(sys.info().negEig, 1);
        }
    }
}

// A system reading its caller's arrays in place gives the bits of one that
// copies them, in every storage, with refinement, scaling and threads; rows
// without a stored diagonal take the same added zeros in both.
TEST(SparseLdlt, ReadingTheCallersArraysInPlaceGivesTheBitsOfTheCopies) {
    const Triplets full = ldlt_test::gridKkt(16, 0.0, 97);
    Triplets gappy(full.n);  // every other constraint row without its (zero) diagonal
    for (size_t k = 0; k < full.val.size(); ++k)
        if (!(full.row[k] == full.col[k] && full.val[k] == 0.0 && full.row[k] % 2 == 0))
            gappy.add(full.row[k] - 1, full.col[k] - 1, full.val[k]);
    // The same entries as upper-triangle rows: 32-bit 0-based and 64-bit 1-based.
    struct Rows {
        std::vector<int32_t> start32, col32;
        std::vector<int64_t> start64, col64;
        std::vector<double> val;
    };
    const auto byRows = [](const Triplets& t) {
        Rows r;
        const size_t n = static_cast<size_t>(t.n), nnz = t.val.size();
        r.start32.assign(n + 1, 0);
        for (size_t k = 0; k < nnz; ++k) ++r.start32[static_cast<size_t>(std::min(t.row[k], t.col[k]))];
        for (size_t i = 0; i < n; ++i) r.start32[i + 1] += r.start32[i];
        r.col32.resize(nnz);
        r.val.resize(nnz);
        std::vector<int32_t> fill(r.start32.begin(), r.start32.end() - 1);
        for (size_t k = 0; k < nnz; ++k) {
            const size_t at = static_cast<size_t>(fill[static_cast<size_t>(std::min(t.row[k], t.col[k]) - 1)]++);
            r.col32[at] = std::max(t.row[k], t.col[k]) - 1;
            r.val[at] = t.val[k];
        }
        r.start64.assign(r.start32.begin(), r.start32.end());
        for (int64_t& s : r.start64) ++s;
        for (int32_t c : r.col32) r.col64.push_back(c + 1);
        return r;
    };
    for (const Triplets* t : {&full, static_cast<const Triplets*>(&gappy)}) {
        const bool lacksDiagonals = t == &gappy;
        SCOPED_TRACE(lacksDiagonals ? "lacking diagonals" : "every diagonal");
        const Rows r = byRows(*t);
        const struct {
            const char* name;
            LdltPattern pattern;
            const double* values;
        } storages[] = {
            {"triplets", t->pattern(), t->val.data()},
            {"rows32", LdltPattern::rows32(t->n, r.start32.data(), r.col32.data(), 0), r.val.data()},
            {"rows64", LdltPattern::rows64(t->n, r.start64.data(), r.col64.data()), r.val.data()},
        };
        std::vector<double> b = ldlt_test::randomVector(t->n, 98), b2 = ldlt_test::randomVector(t->n, 99);
        b.insert(b.end(), b2.begin(), b2.end());
        for (const auto& storage : storages)
            for (int32_t refine : {0, 2})
                for (int32_t scaling : {0, 1})
                    for (int32_t threads : {1, 4}) {
                        SCOPED_TRACE(std::string(storage.name) + " refine " + std::to_string(refine) + " scaling " +
                                     std::to_string(scaling) + " threads " + std::to_string(threads));
                        SparseLdlt copying, inPlace;
                        inPlace.readInPlace(true, true);
                        for (SparseLdlt* sys : {&copying, &inPlace}) {
                            sys->controls.backend = kBackendSparse;
                            sys->controls.ordering = kOrderMetis;
                            sys->controls.refineSteps = refine;
                            sys->controls.scaling = scaling;
                            sys->controls.threads = threads;
                            sys->controls.parallelFrom = 0.0;
                            sys->controls.raiseFailures = 0;
                            ASSERT_EQ(sys->analyse(nullptr, storage.pattern), kLdltOk);
                            ASSERT_GE(sys->factorise(nullptr, storage.values), kLdltOk);
                        }
                        EXPECT_EQ(inPlace.info().negEig, copying.info().negEig);
                        std::vector<double> x(b), y(b);
                        ASSERT_EQ(copying.solve(nullptr, x.data(), 2), kLdltOk);
                        ASSERT_EQ(inPlace.solve(nullptr, y.data(), 2), kLdltOk);
                        EXPECT_EQ(0, std::memcmp(x.data(), y.data(), x.size() * sizeof(double)));
                        // Values read in place leave nothing to compare with: the
                        // check factorises again. Copied ones (the added zeros
                        // need a place) show the values unchanged.
                        const int64_t before = inPlace.info().factorisations;
                        ASSERT_GE(inPlace.factoriseIfChanged(nullptr, storage.values), kLdltOk);
                        EXPECT_EQ(inPlace.info().factorisations, before + (lacksDiagonals ? 0 : 1));
                        ASSERT_EQ(inPlace.solve(nullptr, y.data(), 2), kLdltOk);
                        ASSERT_EQ(copying.solve(nullptr, x.data(), 2), kLdltOk);
                        EXPECT_EQ(0, std::memcmp(x.data(), y.data(), x.size() * sizeof(double)));
                    }
    }
}

TEST(SparseLdlt, BestOrderingKeepsTheTrialWithFewerPredictedOperations) {
    const Triplets a = ldlt_test::randomKkt(600, 200, 1e-8, 31);
    SparseLdlt sys;
    sys.controls.backend = kBackendSparse;
    sys.controls.ordering = kOrderBest;
    ASSERT_EQ(sys.analyse(nullptr, a.pattern()), kLdltOk);
    const LdltInfo info = sys.info();
    ASSERT_GT(info.trialFlops[0], 0.0);
    ASSERT_GT(info.trialFlops[1], 0.0);
    EXPECT_EQ(info.ordering, info.trialFlops[0] < info.trialFlops[1] ? kOrderAmd : kOrderMetis);
    EXPECT_EQ(info.predictedFlops, std::min(info.trialFlops[0], info.trialFlops[1]));
    // A diagonal matrix predicts equal work for both: nested dissection is kept.
    Triplets d(50);
    for (int i = 0; i < 50; ++i) d.add(i, i, 1.0 + i);
    ASSERT_EQ(sys.analyse(nullptr, d.pattern()), kLdltOk);
    EXPECT_EQ(sys.info().trialFlops[0], sys.info().trialFlops[1]);
    EXPECT_EQ(sys.info().ordering, kOrderMetis);
}

TEST(SparseLdlt, AutomaticBackendUsesDenseFactorsForSmallSystems) {
    const Triplets small = ldlt_test::randomKkt(30, 10, 0.0, 41), large = ldlt_test::randomKkt(300, 100, 0.0, 42);
    SparseLdlt sys;
    sys.controls.denseMaxDim = 100;
    ASSERT_EQ(sys.analyse(nullptr, small.pattern()), kLdltOk);
    ASSERT_EQ(sys.factorise(nullptr, small.val.data()), kLdltOk);
    EXPECT_EQ(sys.info().backend, kBackendDense);
    EXPECT_TRUE(sys.concurrentSolves());
    ASSERT_EQ(sys.analyse(nullptr, large.pattern()), kLdltOk);
    EXPECT_FALSE(sys.concurrentSolves()) << "no factors yet";
    ASSERT_EQ(sys.factorise(nullptr, large.val.data()), kLdltOk);
    EXPECT_EQ(sys.info().backend, kBackendSparse);
    EXPECT_TRUE(sys.concurrentSolves());
    sys.release();
    sys.release();
    EXPECT_FALSE(sys.analysed());
    double x = 1.0;
    sys.controls.raiseFailures = 0;
    EXPECT_EQ(sys.solve(nullptr, &x), kLdltNotReady);
}

TEST(SparseLdlt, ZeroPivotWithoutPivotingOrDetectionLeavesNoFactors) {
    // Threshold 0 is "no pivoting": the zero leading pivot stops the sparse
    // engine; without detection the dense back end stops on an exact zero.
    const Triplets swap = ldlt_test::dense(2, {0, 1, 0});
    const Triplets ones = ldlt_test::dense(2, {1, 1, 1});
    struct Case {
        const char* name;
        const Triplets* m;
        int32_t backend;
        double threshold;
        int32_t detect;
    } cases[] = {
        {"sparse no pivoting", &swap, kBackendSparse, 0.0, 1},
        {"sparse no detection", &ones, kBackendSparse, 0.01, 0},
        {"dense no detection", &ones, kBackendDense, 0.01, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SparseLdlt sys;
        sys.controls.backend = c.backend;
        sys.controls.pivotThreshold = c.threshold;
        sys.controls.detectNullPivots = c.detect;
        ASSERT_EQ(sys.analyse(nullptr, c.m->pattern()), kLdltOk);
        EXPECT_EQ(sys.factorise(nullptr, c.m->val.data()), kLdltZeroPivot) << "a numerical outcome, never raised";
        EXPECT_FALSE(sys.factorsValid());
        EXPECT_LT(sys.info().rank, 2);
        double x[2] = {1, 1};
        sys.controls.raiseFailures = 0;
        EXPECT_EQ(sys.solve(nullptr, x), kLdltNotReady);
    }
}

TEST(SparseLdlt, StaticPivotingReplacesTinyPivotsAndCountsThem) {
    // [[1 1],[1 1+1e-12]]: the second pivot 1e-12 is below the static threshold.
    const Triplets a = ldlt_test::dense(2, {1, 1, 1 + 1e-12});
    SparseLdlt sys;
    sys.controls.backend = kBackendSparse;
    sys.controls.detectNullPivots = 0;
    sys.controls.staticPivot = 1e-8;
    sys.controls.staticPivotRelative = 1;
    ASSERT_EQ(sys.analyse(nullptr, a.pattern()), kLdltOk);
    ASSERT_EQ(sys.factorise(nullptr, a.val.data()), kLdltOk);
    EXPECT_EQ(sys.info().perturbed, 1);
    double x[2] = {1, 1};
    ASSERT_EQ(sys.solve(nullptr, x), kLdltOk);
    EXPECT_TRUE(std::isfinite(x[0]) && std::isfinite(x[1]));
}

// Bad input: a clear code, no crash; raised as a linear-solver failure.
TEST(SparseLdlt, BadInputIsRejected) {
    const int32_t rows[] = {1, 2, 2}, cols[] = {1, 1, 2};
    const int32_t badRow[] = {1, 3, 2}, zeroRow[] = {0, 1, 2};
    const int64_t goodStart[] = {1, 3, 4}, goodCol[] = {1, 2, 2};
    const int64_t downStart[] = {1, 3, 2}, shiftedStart[] = {2, 3, 4};
    const int64_t hugeCol[] = {1, int64_t{1} << 33, 2};
    const double values[] = {2, 1, -3};
    const double nanValues[] = {2, std::nan(""), -3};
    const double infValues[] = {2, 1, -std::numeric_limits<double>::infinity()};
    struct Case {
        const char* name;
        LdltPattern pattern;
        const double* factorValues;  // null: the analysis itself fails
    } cases[] = {
        {"row index beyond dim", LdltPattern::triplets(2, 3, badRow, cols), nullptr},
        {"row index 0 when 1-based", LdltPattern::triplets(2, 3, zeroRow, cols), nullptr},
        {"dim beyond 32-bit indices", LdltPattern::triplets(int64_t{1} << 31, 3, rows, cols), nullptr},
        {"negative dim", LdltPattern::triplets(-1, 3, rows, cols), nullptr},
        {"negative nnz", LdltPattern::triplets(2, -3, rows, cols), nullptr},
        {"null index arrays", LdltPattern::triplets(2, 3, nullptr, nullptr), nullptr},
        {"decreasing row starts", LdltPattern::rows64(2, downStart, goodCol), nullptr},
        {"row starts not at the base", LdltPattern::rows64(2, shiftedStart, goodCol), nullptr},
        {"64-bit column beyond 32-bit", LdltPattern::rows64(2, goodStart, hugeCol), nullptr},
        {"NaN value", LdltPattern::triplets(2, 3, rows, cols), nanValues},
        {"infinite value", LdltPattern::triplets(2, 3, rows, cols), infValues},
    };
    for (int32_t backend : {kBackendSparse, kBackendDense}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " (back end " + std::to_string(backend) + ")");
            SparseLdlt sys;
            sys.controls.backend = backend;
            sys.controls.raiseFailures = 0;
            const int analysed = sys.analyse(nullptr, c.pattern);
            if (!c.factorValues) {
                EXPECT_EQ(analysed, kLdltBadInput);
                EXPECT_FALSE(sys.analysed());
                EXPECT_EQ(sys.factorise(nullptr, values), kLdltNotReady);
                continue;
            }
            ASSERT_EQ(analysed, kLdltOk);
            EXPECT_EQ(sys.factorise(nullptr, c.factorValues), kLdltBadInput);
            EXPECT_FALSE(sys.factorsValid());
            EXPECT_EQ(sys.info().status, kLdltBadInput);
        }
    }
    // Through the recovery point the same input is a linear-solver failure.
    TX_context* ctx = TXR_new();
    SparseLdlt sys;
    int rc = runArmed(ctx, true, [&] {
        sys.analyse(ctx, LdltPattern::triplets(2, 3, badRow, cols));
        return 0;
    });
    EXPECT_EQ(rc, TX_RC_LINSOLVER_FAILURE);
    EXPECT_EQ(ctx->work.returnCode, TX_RC_LINSOLVER_FAILURE);
    TXR_free(&ctx);
}

class EngineFailures : public ::testing::Test {
protected:
    void SetUp() override { ctx = TXR_new(); }
    void TearDown() override {
        ldltInjectEngineStatus(0, 0, 0);
        TXR_free(&ctx);
    }
    // Runs body inside an armed call and returns its code and printed text.
    template <class Body>
    std::pair<int, std::string> armed(Body&& body) {
        testing::internal::CaptureStdout();
        const int rc = runArmed(ctx, true, [&] {
            body();
            return 0;
        });
        return {rc, testing::internal::GetCapturedStdout()};
    }
    TX_context* ctx = nullptr;
    const Triplets a = ldlt_test::randomKkt(200, 60, 1e-8, 51);
};

TEST_F(EngineFailures, EngineStatusesBecomeReturnCodes) {
    struct Case {
        const char* name;
        int32_t job;
        int32_t engineStatus;
        int expectedRc;
    } cases[] = {
        {"allocation failure in factorise", 2, -13, TX_RC_NO_MEMORY},
        {"allocation failure in analyse", 1, -5, TX_RC_NO_MEMORY},
        {"allocation failure in solve", 3, -13, TX_RC_NO_MEMORY},
        {"internal error in factorise", 2, -17, TX_RC_LINSOLVER_FAILURE},
        {"call sequence error in solve", 3, -3, TX_RC_LINSOLVER_FAILURE},
        {"internal error in analyse", 1, -1, TX_RC_LINSOLVER_FAILURE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SparseLdlt sys;
        sys.controls.backend = kBackendSparse;
        if (c.job > 1) {
            ASSERT_EQ(sys.analyse(ctx, a.pattern()), kLdltOk);
            if (c.job > 2) {
                ASSERT_EQ(sys.factorise(ctx, a.val.data()), kLdltOk);
            }
        }
        ldltInjectEngineStatus(c.job, c.engineStatus, 1);
        std::vector<double> x(static_cast<size_t>(a.n), 1.0);
        auto [rc, out] = armed([&] {
            if (c.job == 1) sys.analyse(ctx, a.pattern());
            if (c.job == 2) sys.factorise(ctx, a.val.data());
            if (c.job == 3) sys.solve(ctx, x.data());
        });
        EXPECT_EQ(rc, c.expectedRc);
        EXPECT_EQ(ctx->work.returnCode, c.expectedRc);
        // A solve keeps no status: other threads may solve on the same factors.
        if (c.job < 3) {
            EXPECT_EQ(sys.info().engineStatus, c.engineStatus);
        }
        EXPECT_EQ(out, c.expectedRc == TX_RC_NO_MEMORY ? "ERROR: Not enough memory.\n" : "");
        if (c.job <= 2) {
            EXPECT_FALSE(sys.factorsValid());
            // No solve runs on what a failed call left behind.
            auto [solveRc, solveOut] = armed([&] { sys.solve(ctx, x.data()); });
            EXPECT_EQ(solveRc, TX_RC_LINSOLVER_FAILURE);
        }
    }
}

TEST_F(EngineFailures, EngineMemoryCapIsOutOfMemory) {
    // A 2-D Laplacian whose factors need far more than the 1 MB allowed.
    const int32_t k = 100;
    Triplets lap(k * k);
    for (int32_t r = 0; r < k; ++r)
        for (int32_t c = 0; c < k; ++c) {
            const int32_t v = r * k + c;
            lap.add(v, v, 4.0);
            if (c + 1 < k) lap.add(v + 1, v, -1.0);
            if (r + 1 < k) lap.add(v + k, v, -1.0);
        }
    {
        SparseLdlt sys;
        sys.controls.backend = kBackendSparse;
        sys.controls.memoryLimitMb = 1;
        auto [rc, out] = armed([&] {
            sys.analyse(ctx, lap.pattern());
            sys.factorise(ctx, lap.val.data());
        });
        EXPECT_EQ(rc, TX_RC_NO_MEMORY);
        EXPECT_EQ(out, "ERROR: Not enough memory.\n");
        EXPECT_FALSE(sys.factorsValid());
    }
}

TEST_F(EngineFailures, MemoryCapCoversTheContributionStack) {
    // Many independent columns that all meet the same dense rows: the dense
    // rows are ordered last, and every column's block of them waits on the
    // stack for the last front. The factors are small; the stack is not.
    const int32_t local = 400, dense = 100, n = local + dense;
    Triplets star(n);
    for (int32_t i = 0; i < local; ++i) {
        star.add(i, i, dense + 1.0);
        for (int32_t d = 0; d < dense; ++d) star.add(local + d, i, 1.0);
    }
    for (int32_t d = 0; d < dense; ++d) star.add(local + d, local + d, local + 1.0);
    const int64_t allBlocks = static_cast<int64_t>(local) * dense * (dense + 1) / 2;
    struct Case {
        int32_t capMb;
        int expectedRc;
    };
    for (const Case& c : {Case{4, TX_RC_NO_MEMORY}, Case{64, 0}}) {
        SCOPED_TRACE(c.capMb);
        SparseLdlt sys;
        sys.controls.backend = kBackendSparse;
        sys.controls.ordering = kOrderAmd;
        sys.controls.memoryLimitMb = c.capMb;
        std::vector<double> x(static_cast<size_t>(n), 1.0);
        auto [rc, out] = armed([&] {
            sys.analyse(ctx, star.pattern());
            sys.factorise(ctx, star.val.data());
            sys.solve(ctx, x.data());
        });
        EXPECT_GE(sys.info().predictedStackEntries, allBlocks);
        // The factors and the largest front alone would fit in 4 MB.
        EXPECT_LT(8 * (sys.info().predictedFactorEntries + static_cast<int64_t>(n) * n), 4 * 1048576);
        EXPECT_EQ(rc, c.expectedRc);
        if (c.expectedRc == TX_RC_NO_MEMORY) {
            EXPECT_EQ(out, "ERROR: Not enough memory.\n");
            EXPECT_FALSE(sys.factorsValid());
            continue;
        }
        const std::vector<double> ax = star.multiply(x);
        for (int32_t i = 0; i < n; ++i) EXPECT_NEAR(ax[static_cast<size_t>(i)], 1.0, 1e-10) << i;
    }
}

}  // namespace

namespace {

// Orderings are the same from one analysis to the next: a factorisation on
// a kept analysis gives the bits of one on a fresh analysis of the pattern,
// under every ordering, singular values included.
TEST(SparseLdlt, AnalysesOfOnePatternGiveTheSameBits) {
    const Triplets singular = ldlt_test::randomKkt(240, 80, 0.0, 17, 40);
    for (int32_t ordering : {kOrderAmd, kOrderMetis, kOrderAuto, kOrderBest}) {
        for (int32_t compressed : {0, 1, 2}) {
            SCOPED_TRACE(std::to_string(ordering) + " compressed " + std::to_string(compressed));
            LdltControls c;
            c.backend = kBackendSparse;
            c.ordering = ordering;
            c.compressedOrdering = compressed;
            c.raiseFailures = 0;
            SparseLdlt kept, fresh;
            kept.controls = fresh.controls = c;
            ASSERT_EQ(kept.analyse(nullptr, singular.pattern(), singular.val.data()), kLdltOk);
            ASSERT_EQ(kept.factorise(nullptr, singular.val.data()), kLdltSingular);
            EXPECT_EQ(kept.info().nullPivots, 1);
            EXPECT_EQ(kept.info().negEig, 79);
            // New values on the kept analysis, against a fresh one: a regularised
            // constraint block makes the same pattern nonsingular.
            for (unsigned seed : {3u, 4u}) {
                Triplets same = singular;
                for (size_t k = 0; k < same.val.size(); ++k)
                    if (same.row[k] == same.col[k] && same.row[k] > 240) same.val[k] = -1e-6 * seed;
                ASSERT_EQ(kept.factorise(nullptr, same.val.data()), kLdltOk);
                ASSERT_EQ(fresh.analyse(nullptr, same.pattern(), singular.val.data()), kLdltOk);
                ASSERT_EQ(fresh.factorise(nullptr, same.val.data()), kLdltOk);
                EXPECT_EQ(kept.info().negEig, 80);
                std::vector<double> x = ldlt_test::randomVector(320, seed), y = x;
                ASSERT_EQ(kept.solve(nullptr, x.data()), kLdltOk);
                ASSERT_EQ(fresh.solve(nullptr, y.data()), kLdltOk);
                EXPECT_EQ(x, y);
                EXPECT_LE(same.relativeResidual(x, ldlt_test::randomVector(320, seed)), 1e-12);
            }
        }
    }
}

// The sparse engine on minimum degree, with the matching the least-squares
// system asks for (compressedOrdering 0 none, 1 always, 2 unless it splits
// the tree), scaled as the barrier's call is.
LdltControls matchedControls(int32_t compressed) {
    LdltControls c;
    c.backend = kBackendSparse;
    c.ordering = kOrderAmd;
    c.compressedOrdering = compressed;
    c.scaling = 1;
    c.raiseFailures = 0;
    return c;
}

// Minimum degree eliminates zero-diagonal constraint rows of a saddle-point
// system before their neighbours, and those pivots are delayed up the tree;
// ordered as one node with a partner, each row is a 2x2 pivot of its own
// front: the factors are the predicted ones, with the inertia and accuracy
// of the delayed run.
TEST(SparseLdlt, MatchedOrderingFactorisesSaddlePointsWithoutDelays) {
    const int32_t k = 30;
    const Triplets a = ldlt_test::gridAugmented(k);
    const std::vector<double> b = ldlt_test::randomVector(a.n, 41);
    for (int32_t compressed : {0, 1}) {
        SCOPED_TRACE(compressed);
        SparseLdlt sys;
        sys.controls = matchedControls(compressed);
        ASSERT_EQ(sys.analyse(nullptr, a.pattern(), a.val.data()), kLdltOk);
        ASSERT_EQ(sys.factorise(nullptr, a.val.data()), kLdltOk);
        EXPECT_EQ(sys.info().negEig, k * k);
        EXPECT_EQ(sys.info().nullPivots, 0);
        // The fixture shows the fault: without the matching, delays grow the factors.
        if (compressed) EXPECT_EQ(sys.info().factorEntries, sys.info().predictedFactorEntries);
        else EXPECT_GT(sys.info().factorEntries, sys.info().predictedFactorEntries);
        std::vector<double> x = b;
        ASSERT_EQ(sys.solve(nullptr, x.data()), kLdltOk);
        EXPECT_LE(a.relativeResidual(x, b), 1e-12);
    }
}

// The matched order unless it splits the tree (compressedOrdering 2): a
// grid's control system keeps it, chained constraints fall back to minimum
// degree's analysis, whose factors have no more fronts than needed.
TEST(SparseLdlt, MatchedOrderingGivesWayWhereItSplitsTheTree) {
    struct Case {
        const char* name;
        Triplets a;
        int32_t sameAs;  // the compressedOrdering value whose analysis 2 repeats
    };
    const Case cases[] = {{"grid control", ldlt_test::gridAugmented(30), 1},
                          {"chained rows", ldlt_test::chainAugmented(3000, 1), 0}};
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        LdltInfo analysed[3];
        for (int32_t compressed : {0, 1, 2}) {
            SparseLdlt sys;
            sys.controls = matchedControls(compressed);
            ASSERT_EQ(sys.analyse(nullptr, t.a.pattern(), t.a.val.data()), kLdltOk);
            analysed[compressed] = sys.info();
            ASSERT_EQ(sys.factorise(nullptr, t.a.val.data()), kLdltOk);
            EXPECT_EQ(sys.info().negEig, t.a.n - (t.name[0] == 'g' ? 2 * 900 : 3000));
            const std::vector<double> b = ldlt_test::randomVector(t.a.n, 43);
            std::vector<double> x = b;
            ASSERT_EQ(sys.solve(nullptr, x.data()), kLdltOk);
            EXPECT_LE(t.a.relativeResidual(x, b), 1e-12);
        }
        // The two candidates differ, so that the case shows which one was kept.
        EXPECT_NE(analysed[0].predictedFactorEntries, analysed[1].predictedFactorEntries);
        EXPECT_EQ(analysed[2].predictedFactorEntries, analysed[t.sameAs].predictedFactorEntries);
        EXPECT_EQ(analysed[2].predictedFlops, analysed[t.sameAs].predictedFlops);
    }
    // One solver analysing the two patterns in turn weighs each against its
    // own minimum-degree order, not the one it kept from the other.
    SparseLdlt sys;
    sys.controls.backend = kBackendSparse;
    sys.controls.ordering = kOrderAmd;
    sys.controls.compressedOrdering = 2;
    sys.controls.raiseFailures = 0;
    std::vector<int64_t> entries;
    for (int round = 0; round < 2; ++round)
        for (const Case& t : cases) {
            ASSERT_EQ(sys.analyse(nullptr, t.a.pattern(), t.a.val.data()), kLdltOk);
            entries.push_back(sys.info().predictedFactorEntries);
        }
    EXPECT_EQ(entries[0], entries[2]);
    EXPECT_EQ(entries[1], entries[3]);
    EXPECT_NE(entries[0], entries[1]);
}

// A nested-dissection analysis leaves the host's rand() sequence where it
// was: the ordering library reseeds the C library's generator for itself.
TEST(SparseLdlt, NestedDissectionLeavesTheHostsRandomSequence) {
    std::srand(2027u);
    const int first = std::rand();
    const int second = std::rand();
    std::srand(2027u);
    ASSERT_EQ(std::rand(), first);
    const Triplets a = ldlt_test::gridKkt(20, 1e-8, 36);
    SparseLdlt sys;
    sys.controls.backend = kBackendSparse;
    sys.controls.ordering = kOrderMetis;
    sys.controls.raiseFailures = 0;
    ASSERT_EQ(sys.analyse(nullptr, a.pattern()), kLdltOk);
    EXPECT_EQ(sys.info().ordering, kOrderMetis);
    EXPECT_EQ(std::rand(), second);
}

// Each ordering names what it kept: automatic picks minimum degree below
// 10^4 rows and nested dissection from there.
TEST(SparseLdlt, AutomaticOrderingFollowsTheSize) {
    for (int32_t k : {20, 100}) {
        const Triplets a = ldlt_test::gridKkt(k, 1e-8, 33);
        SparseLdlt sys;
        sys.controls.backend = kBackendSparse;
        sys.controls.ordering = kOrderAuto;
        ASSERT_EQ(sys.analyse(nullptr, a.pattern()), kLdltOk);
        EXPECT_EQ(sys.info().ordering, a.n < 10000 ? kOrderAmd : kOrderMetis) << a.n;
    }
}

// Allocation failure at every allocation of an analysis, a factorisation and
// a solve on one thread, and of a factorisation and a solve on four (every
// front above the subtrees shared with the pool; the analysis is the same):
// out of memory each time, nothing left half-built, and the same object then
// gives the bits of a clean run.
TEST(SparseLdlt, AllocationFailureAnywhereIsOutOfMemory) {
    const Triplets a = ldlt_test::gridKkt(10, 0.0, 34);
    const std::vector<double> b = ldlt_test::randomVector(a.n, 35);
    for (int32_t threads : {1, 4}) {
        SCOPED_TRACE(threads);
        int phase = 0;  // of the last call: 1 analyse, 2 factorise, 3 solve
        auto run = [&](SparseLdlt& sys, std::vector<double>& x) {
            x = b;
            phase = 1;
            int st = threads > 1 && sys.analysed() ? kLdltOk : sys.analyse(nullptr, a.pattern());
            if (st != kLdltOk) return st;
            phase = 2;
            st = sys.factorise(nullptr, a.val.data());
            if (st != kLdltOk) return st;
            phase = 3;
            return sys.solve(nullptr, x.data());
        };
        SparseLdlt clean;
        clean.controls.backend = kBackendSparse;
        clean.controls.ordering = kOrderMetis;
        clean.controls.threads = threads;
        clean.controls.parallelFrom = 0.0;
        clean.controls.raiseFailures = 0;
        std::vector<double> reference;
        ASSERT_EQ(run(clean, reference), kLdltOk);
        int failures = 0;
        for (long after = 0;; ++after) {
            SparseLdlt sys;
            sys.controls = clean.controls;
            std::vector<double> x;
            if (threads > 1) {
                ASSERT_EQ(sys.analyse(nullptr, a.pattern()), kLdltOk);
            }
            memorySetFailAfter(after);
            const int st = run(sys, x);
            memorySetFailAfter(-1);
            if (st == kLdltOk) {
                EXPECT_EQ(x, reference);
                break;
            }
            ASSERT_EQ(st, kLdltOutOfMemory) << after;
            // A failed solve leaves the factors as they were.
            EXPECT_EQ(sys.factorsValid(), phase == 3);
            ++failures;
            // The object recovers on the next clean run.
            ASSERT_EQ(run(sys, x), kLdltOk);
            EXPECT_EQ(x, reference);
        }
        EXPECT_GT(failures, 20);
    }
}

}  // namespace
