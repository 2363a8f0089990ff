// The MPS reader on the public Netlib and MIPLIB 3 files, each checked against
// what CoinUtils' own reader finds in it (sizes, integer columns, bounds,
// objective and matrix); small LPs solved to their known optima; the writer's
// file read back. Skipped when the data folder is absent.
#include <coin/CoinMpsIO.hpp>
#include <coin/CoinPackedMatrix.hpp>

#include <cmath>
#include <map>
#include <utility>

#include "mps_fixture.h"
#include "public_data.h"

// Declared by hand, so the signature has to match the exported C symbol. The thread count test
// below calls it after each solve.
extern "C" int openblas_get_num_threads(void);

namespace {

struct Instance {
    std::string set, name;
};

// Runs while the suite is being instantiated, before any test body, so it cannot skip or assert.
// With no data names the result is empty and the suite gets no tests.
std::vector<Instance> allInstances() {
    std::vector<Instance> out;
    for (const char* set : {"netlib", "miplib3"})
        for (const std::string& name : publicDataNames(set)) out.push_back({set, name});
    return out;
}

// The tolerance is relative for large values and absolute below 1: with rel 1e-12, a = 1000 allows
// 1e-9 and a = 0.5 allows 1e-12. Plain equality comes first because the difference of two equal
// infinities is NaN, which fails the second test.
bool near(double a, double b, double rel) { return a == b || std::fabs(a - b) <= rel * std::max(1.0, std::fabs(a)); }

// The peer writes an infinite bound as 1e30 or more.
double peerBound(double v) { return v >= 1e30 ? kMpsInf : v <= -1e30 ? -kMpsInf : v; }

using Triplets = std::map<std::pair<int, int>, double>;

// Entries summed by (row, column), without zeros.
void dropZeros(Triplets* t) {
    // erase() returns the next iterator, so the loop does not advance from a removed node. Zeros
    // must go because one reader may store an explicit zero, or a pair such as 2 and -2 that
    // cancels, where the other stores nothing; the map sizes would then differ for the same
    // matrix.
    for (auto it = t->begin(); it != t->end();) it = it->second == 0.0 ? t->erase(it) : std::next(it);
}

struct PublicMps : ::testing::TestWithParam<Instance> {};

TEST_P(PublicMps, ReadsAsTheCoinUtilsReaderReadsIt) {
    const Instance& inst = GetParam();
    const std::string path = publicDataFile(inst.set, inst.name);
    TX_context* ctx = nullptr;
    ASSERT_EQ(TX_new(&ctx), 0);
    PutsCapture puts;
    ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
    ASSERT_EQ(TX_load_mps_file(ctx, path.c_str()), TX_MPS_READ) << puts.text;
    EXPECT_EQ(puts.text, "");
    // The snapshot is compared long after TX_free(), so it has to own its data rather than point
    // into the context.
    const ModelSnapshot s = snapshot(ctx);
    TX_free(&ctx);

    CoinMpsIO peer;
    peer.messageHandler()->setLogLevel(0);
    ASSERT_EQ(peer.readMps(path.c_str(), ""), 0);
    // N rows after the objective are free constraints here; the peer drops them.
    std::vector<int> peerRow(static_cast<size_t>(s.m), -1);
    // peerRow maps a row here to its number in the peer, with -1 for a dropped one: rows bounded,
    // free, bounded become 0, -1, 1.
    int kept = 0;
    for (int i = 0; i < s.m; ++i)
        if (s.conLo[i] != -kMpsInf || s.conUp[i] != kMpsInf) peerRow[i] = kept++;
    // The two size checks are fatal because the loops below index the peer's arrays with these
    // counts.
    ASSERT_EQ(kept, peer.getNumRows());
    ASSERT_EQ(s.n, peer.getNumCols());
    int integers = 0, peerIntegers = 0;
    for (int j = 0; j < s.n; ++j) {
        integers += s.varTypes[j] != TX_VARTYPE_CONTINUOUS;
        peerIntegers += peer.isInteger(j) ? 1 : 0;
        EXPECT_PRED3(near, s.varLo[j], peerBound(peer.getColLower()[j]), 1e-12) << "column " << j;
        EXPECT_PRED3(near, s.varUp[j], peerBound(peer.getColUpper()[j]), 1e-12) << "column " << j;
    }
    EXPECT_EQ(integers, peerIntegers);
    for (int i = 0; i < s.m; ++i) {
        if (peerRow[i] < 0) continue;
        EXPECT_PRED3(near, s.conLo[i], peerBound(peer.getRowLower()[peerRow[i]]), 1e-12) << "row " << i;
        EXPECT_PRED3(near, s.conUp[i], peerBound(peer.getRowUpper()[peerRow[i]]), 1e-12) << "row " << i;
    }
    // The peer keeps its offset as a value to subtract from the objective, hence the minus sign.
    EXPECT_PRED3(near, s.objConstant, -peer.objectiveOffset(), 1e-12);

    Triplets ours, theirs;
    std::vector<double> objective(static_cast<size_t>(s.n), 0.0);
    // Repeated entries are summed, so they compare equal to one entry holding their total. Rows
    // are renumbered to the peer's here, and terms of dropped rows are left out.
    for (const ModelTerm& t : s.terms) {
        ASSERT_EQ(t.var2, -1) << "no quadratic terms in these files";
        if (t.owner < 0)
            objective[static_cast<size_t>(t.var1)] += t.value;
        else if (peerRow[t.owner] >= 0)
            ours[{peerRow[t.owner], t.var1}] += t.value;
    }
    for (int j = 0; j < s.n; ++j) EXPECT_PRED3(near, objective[j], peer.getObjCoefficients()[j], 1e-12) << j;
    const CoinPackedMatrix* byColumn = peer.getMatrixByCol();
    // A column ends at its start plus its length, not at the next column's start, because a packed
    // matrix may keep gaps between columns.
    for (int j = 0; j < s.n; ++j)
        for (CoinBigIndex k = byColumn->getVectorStarts()[j]; k < byColumn->getVectorStarts()[j] + byColumn->getVectorLengths()[j];
             ++k)
            theirs[{byColumn->getIndices()[k], j}] += byColumn->getElements()[k];
    dropZeros(&ours);
    dropZeros(&theirs);
    ASSERT_EQ(ours.size(), theirs.size());
    // Both maps iterate in (row, column) order and their sizes were asserted equal, so b cannot
    // run past its end.
    for (auto a = ours.begin(), b = theirs.begin(); a != ours.end(); ++a, ++b) {
        ASSERT_EQ(a->first, b->first);
        EXPECT_PRED3(near, a->second, b->second, 1e-12);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, PublicMps, ::testing::ValuesIn(allInstances()),
                         [](const ::testing::TestParamInfo<Instance>& info) {
                             // googletest accepts letters, digits and underscores in these names
                             // and wants them unique. Two files of one set that differ just in
                             // another character, such as a dash and a dot, would clash.
                             std::string name = info.param.set + "_" + info.param.name;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });
// Without this, googletest reports a failure for a parameterized suite that has no instances.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(PublicMps);

// A skip in SetUp() leaves ctx null while TearDown() still runs, hence the check before freeing.
// Tests that make further contexts free them themselves.
struct PublicData : ::testing::Test {
    TX_context* ctx = nullptr;
    PutsCapture puts;
    void SetUp() override {
        if (!publicDataPresent()) GTEST_SKIP() << "no shared data folder at " << TX_PUBLIC_DATA_DIR;
        ASSERT_EQ(TX_new(&ctx), 0);
        ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
    }
    void TearDown() override {
        if (ctx) TX_free(&ctx);
    }
    ModelSnapshot load(TX_context* c, const std::string& path) {
        EXPECT_EQ(TX_load_mps_file(c, path.c_str()), TX_MPS_READ) << puts.take();
        return snapshot(c);
    }
    // The ASSERT macros need a void function, so failures are recorded and the call goes on.
    // Starting from NAN makes a failed TX_get_obj_value() fail the caller's EXPECT_NEAR too, since
    // comparisons with NaN are false.
    double solve(TX_context* c) {
        EXPECT_EQ(TX_set_int_param(c, TX_PARAM_OUTLEV, 0), 0);
        EXPECT_EQ(TX_solve(c), 0);
        double obj = NAN;
        EXPECT_EQ(TX_get_obj_value(c, &obj), 0);
        return obj;
    }
};

TEST_F(PublicData, SizesOfKnownFilesAndAnObjectiveConstant) {
    struct Known {
        const char* set;
        const char* name;
        int m, n, integers;
    };
    for (const Known& k : {Known{"netlib", "afiro", 27, 32, 0}, Known{"netlib", "forplan", 161, 421, 0},
                           Known{"miplib3", "p0033", 16, 33, 33}}) {
        SCOPED_TRACE(k.name);
        TX_context* c = nullptr;
        ASSERT_EQ(TX_new(&c), 0);
        const ModelSnapshot s = load(c, publicDataFile(k.set, k.name));
        TX_free(&c);
        EXPECT_EQ(s.m, k.m);
        EXPECT_EQ(s.n, k.n);
        EXPECT_EQ(std::count(s.varTypes.begin(), s.varTypes.end(), TX_VARTYPE_INTEGER), k.integers);
    }
    EXPECT_EQ(load(ctx, publicDataFile("netlib", "e226")).objConstant, 7.113);
}

TEST_F(PublicData, SmallLpsSolveToTheirKnownOptima) {
    const std::map<std::string, double> optima = publicDataOptima("netlib");
    for (const char* name : {"afiro", "adlittle", "blend", "kb2", "sc50a", "sc50b"}) {
        SCOPED_TRACE(name);
        TX_context* c = nullptr;
        ASSERT_EQ(TX_new(&c), 0);
        load(c, publicDataFile("netlib", name));
        const double optimum = optima.at(name);
        // The tolerance scales with the optimum: about 4.6e-4 for afiro, whose optimum is near
        // -464.75.
        EXPECT_NEAR(solve(c), optimum, 1e-6 * std::fabs(optimum));
        TX_free(&c);
    }
}

// The solve is the same at every thread count (scfxm3 has dependent rows, so
// its factorisations meet null pivots), its point is optimal, and the
// thread count goes to our own parallel regions, not to the BLAS pool.
TEST_F(PublicData, LpSolvesAreTheSameAtEveryThreadCount) {
    const std::map<std::string, double> optima = publicDataOptima("netlib");
    for (const char* name : {"scagr25", "scfxm3"}) {
        SCOPED_TRACE(name);
        std::vector<double> first;
        int firstIters = -1;
        // The run with one thread comes first and fills first and firstIters; the run with four
        // threads is held to them.
        for (int threads : {1, 4}) {
            SCOPED_TRACE(threads);
            TX_context* c = nullptr;
            ASSERT_EQ(TX_new(&c), 0);
            load(c, publicDataFile("netlib", name));
            int n = 0, m = 0;
            ASSERT_EQ(TX_get_number_vars(c, &n), 0);
            ASSERT_EQ(TX_get_number_cons(c, &m), 0);
            ASSERT_EQ(TX_set_int_param(c, TX_PARAM_NUMTHREADS, threads), 0);
            ASSERT_EQ(TX_set_double_param(c, TX_PARAM_OPTTOL, 1e-8), 0);
            const double optimum = optima.at(name);
            EXPECT_NEAR(solve(c), optimum, 1e-6 * std::fabs(optimum));
            EXPECT_EQ(openblas_get_num_threads(), 1);
            std::vector<double> x(static_cast<size_t>(n)), lo(x.size()), up(x.size()), cv(static_cast<size_t>(m)),
                clo(cv.size()), cup(cv.size());
            ASSERT_EQ(TX_get_var_primal_values_all(c, x.data()), 0);
            ASSERT_EQ(TX_get_var_lobnds_all(c, lo.data()), 0);
            ASSERT_EQ(TX_get_var_upbnds_all(c, up.data()), 0);
            ASSERT_EQ(TX_get_con_values_all(c, cv.data()), 0);
            ASSERT_EQ(TX_get_con_lobnds_all(c, clo.data()), 0);
            ASSERT_EQ(TX_get_con_upbnds_all(c, cup.data()), 0);
            for (int j = 0; j < n; ++j) {
                // The slack grows with the bound: 1e-6 up to size 1, 1e-3 for a bound of 1000. An
                // infinite bound stays infinite, so it holds for every finite value.
                EXPECT_GE(x[j], lo[j] - 1e-6 * std::max(1.0, std::fabs(lo[j]))) << j;
                EXPECT_LE(x[j], up[j] + 1e-6 * std::max(1.0, std::fabs(up[j]))) << j;
            }
            for (int i = 0; i < m; ++i) {
                EXPECT_GE(cv[i], clo[i] - 1e-6 * std::max(1.0, std::fabs(clo[i]))) << i;
                EXPECT_LE(cv[i], cup[i] + 1e-6 * std::max(1.0, std::fabs(cup[i]))) << i;
            }
            int iters = 0;
            ASSERT_EQ(TX_get_number_iters(c, &iters), 0);
            if (first.empty()) {
                first = x;
                firstIters = iters;
            } else {
                EXPECT_EQ(iters, firstIters);
                // Exact equality, not a tolerance: a sum taken in another order may round
                // differently, and that would show up here.
                EXPECT_EQ(x, first);
            }
            TX_free(&c);
        }
    }
}

TEST_F(PublicData, AGzipFileAndItsUnpackedCopyGiveTheSameModel) {
    TempFolder dir;
    for (const char* name : {"afiro", "forplan"}) {
        SCOPED_TRACE(name);
        const std::string packed = publicDataFile("netlib", name);
        const std::string plain = dir.file(std::string(name) + ".mps");
        ASSERT_TRUE(gunzipTo(packed, plain));
        TX_context* a = nullptr;
        TX_context* b = nullptr;
        ASSERT_EQ(TX_new(&a), 0);
        ASSERT_EQ(TX_new(&b), 0);
        // C++ does not fix which argument is evaluated first. Either order works because each load
        // has its own context and file.
        EXPECT_EQ(load(a, packed), load(b, plain));
        TX_free(&a);
        TX_free(&b);
    }
}

TEST_F(PublicData, AfiroWrittenAndReadAgainKeepsItsSizesBoundsAndOptimum) {
    TempFolder dir;
    const ModelSnapshot first = load(ctx, publicDataFile("netlib", "afiro"));
    ASSERT_EQ(TX_set_char_param(ctx, TX_PARAM_OUTDIR, (dir.path() + "/").c_str()), 0);
    ASSERT_EQ(TX_write_mps_file(ctx, "afiro.mps"), 0);
    TX_context* again = nullptr;
    ASSERT_EQ(TX_new(&again), 0);
    const ModelSnapshot second = load(again, dir.file("afiro.mps"));
    EXPECT_EQ(second.n, first.n);
    EXPECT_EQ(second.m, first.m);
    EXPECT_EQ(second.varLo, first.varLo);
    EXPECT_EQ(second.varUp, first.varUp);
    EXPECT_EQ(second.conLo, first.conLo);
    EXPECT_EQ(second.conUp, first.conUp);
    EXPECT_EQ(second.varNames, first.varNames);
    EXPECT_EQ(second.conNames, first.conNames);
    // The terms are not compared one by one; reaching the same optimum stands in for the
    // coefficients.
    const double optimum = publicDataOptima("netlib").at("afiro");
    EXPECT_NEAR(solve(again), optimum, 1e-6 * std::fabs(optimum));
    TX_free(&again);
}

}  // namespace
