// The second-order cone kernels on hand-built cone blocks: the table of known
// values, round trips of the scaling transforms on random interior points,
// parallel loops against the serial ones (with the platform BLAS thread count
// they leave behind), the cone statistics and out-of-memory.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "barrier/barrier_mu.h"
#include "barrier/barrier_state.h"
#include "barrier/barrier_steps.h"
#include "barrier/cones/cones.h"
#include "cone_fixture.h"
#include "core/guard.h"
#include "core/memory.h"
#include "linalg/blas.h"
#include "puts_capture.h"
#include "tarvex.h"

// Every thread-count change of the platform BLAS made in this program is
// recorded, then passed on to the library.
namespace {
std::vector<int> gBlasThreadSets;
}
// Being defined in the executable, this symbol takes precedence over the one in a shared BLAS
// library, so dynamically bound calls arrive here first.
extern "C" void openblas_set_num_threads(int count) {
    gBlasThreadSets.push_back(count);
    using SetThreads = void (*)(int);
    // RTLD_NEXT looks up the definition after this one in load order; calling the function by its
    // own name would recurse without end. The static keeps the lookup to one per run.
    static const auto next = reinterpret_cast<SetThreads>(dlsym(RTLD_NEXT, "openblas_set_num_threads"));
    if (next) next(count);
}
extern "C" int openblas_get_num_threads(void);

namespace {

using Vec = std::vector<double>;

// A context whose barrier state holds cones only: cone entries start the
// primal and the multiplier vectors.
struct ConeKernels : ::testing::Test {
    TX_context* ctx = nullptr;
    PutsCapture puts;
    // Backing storage for the coneSlacks and coneMultipliers pointers, which setCones aims at
    // these vectors. Tests assign values only after setCones and with the same number of entries,
    // so the storage and the pointers into it stay put.
    Vec x, lambda;

    void SetUp() override {
        ASSERT_EQ(TX_new(&ctx), 0);
        ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
        ensureBarrierState(ctx);
    }
    void TearDown() override {
        // Disarms the injected allocation failure even when a test stopped early, so it reaches
        // neither the cleanup below nor the next test.
        memorySetFailAfter(-1);
        EXPECT_EQ(TX_free(&ctx), 0);
    }
    BarrierState& state() { return *ctx->barrier; }
    SOConeData& cones() { return ctx->barrier->cones; }

    // Rebuilds the layout and the cone arrays for blocks laid end to end. Sizes {3, 2} give the
    // starts {0, 3, 5}, hence 5 entries and 2 determinants. It does not touch the thread settings;
    // those belong to parallel().
    void setCones(const std::vector<int32_t>& sizes) {
        BarrierState& b = state();
        std::vector<int32_t> start{0};
        for (int32_t k : sizes) start.push_back(start.back() + k);
        b.layout = BarrierLayout{};
        b.layout.coneCount = static_cast<int32_t>(sizes.size());
        b.layout.coneEntries = start.back();
        b.layout.mIneq = b.layout.coneCount;
        // A failed ASSERT returns from this helper only; the calling test carries on and is still
        // reported as failed.
        ASSERT_EQ(computeBarrierSizes(&b.layout), 0);
        SOConeData& c = b.cones;
        trackedFill(ctx, &c.coneSize, sizes);
        trackedFill(ctx, &c.coneStart, start);
        const size_t e = static_cast<size_t>(start.back()), n = sizes.size();
        // These three arrays hold one value per cone entry, while the determinants below hold one
        // per cone. Refilling them with zeros keeps results of an earlier layout out of the next
        // run.
        for (double** a : {&c.coneSlackSqrt, &c.coneScalingPoint, &c.scalingPointSqrt}) trackedFill(ctx, a, Vec(e));
        trackedFill(ctx, &c.scalingPointDet, Vec(n));
        x.assign(e, 0.0);
        lambda.assign(e, 0.0);
        c.coneSlacks = x.data();
        c.coneMultipliers = lambda.data();
    }
    // A count of 0 selects the serial loops; a positive count turns the parallel ones on with a
    // team of that size.
    void parallel(int threads) {
        cones().conesParallel = threads > 0 ? 1 : 0;
        cones().conicThreads = threads;
    }
};

// The tolerance is absolute. Between 4 and 8 neighbouring doubles lie about 8.9e-16 apart, so the
// default lets a value such as sqrt(26) be off by one unit in the last place and no more.
void expectNear(const Vec& got, const Vec& want, double tol = 1e-15) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], want[k], tol) << "entry " << k;
}

// ---- the table of known values, one cone of size 3 each ----

TEST_F(ConeKernels, KnownValues) {
    // The expected root of (5, 3, 4): its determinant is 25 - 9 - 16 = 0, so the leading entry is
    // sqrt((5 + 0) / 2) = sqrt(10) / 2, and the others are 3 and 4 divided by twice that.
    const double r10 = std::sqrt(10.0);
    struct Case {
        const char* what;
        // The fixture comes in as an argument and the lambdas capture nothing, so one table serves
        // the serial and the parallel pass.
        std::function<Vec(ConeKernels&)> run;
        Vec want;
    };
    const Case cases[] = {
        {"det (2, 1, 0)",
         [](ConeKernels& t) {
             Vec d(1);
             // 2*2 - 1*1 - 0*0 = 3. The temporary vector lives until the end of the full
             // expression, so its pointer is valid throughout the call.
             SOConeDet(t.ctx, Vec{2, 1, 0}.data(), d.data());
             return d;
         },
         {3.0}},
        {"inverse of (2, 1, 0)",
         [](ConeKernels& t) {
             Vec out(3);
             // The inverse flips the sign of the tail and divides by the determinant: (2, -1, 0) /
             // 3.
             SOConeInv(t.ctx, Vec{2, 1, 0}.data(), out.data());
             return out;
         },
         {2.0 / 3.0, -1.0 / 3.0, 0.0}},
        {"x o x^-1 = e",
         [](ConeKernels& t) {
             const Vec v{2, 1, 0};
             Vec inv(3), out(3);
             SOConeInv(t.ctx, v.data(), inv.data());
             // Leading entry 2 * 2/3 - 1 * 1/3 = 1; second entry 2 * (-1/3) + 2/3 * 1 = 0. That is
             // the unit element e = (1, 0, 0) of the Jordan product.
             SOConeProduct(t.ctx, v.data(), inv.data(), out.data());
             return out;
         },
         {1.0, 0.0, 0.0}},
        {"sqrt (2, 0, 0)",
         [](ConeKernels& t) {
             Vec out(3);
             SOConeSqrt(t.ctx, Vec{2, 0, 0}.data(), out.data(), false);
             return out;
         },
         {std::sqrt(2.0), 0.0, 0.0}},
        {"inverse sqrt (2, 0, 0)",
         [](ConeKernels& t) {
             Vec out(3);
             SOConeSqrt(t.ctx, Vec{2, 0, 0}.data(), out.data(), true);
             return out;
         },
         {1.0 / std::sqrt(2.0), 0.0, 0.0}},
        {"sqrt (5, 3, 4) on the boundary",
         [](ConeKernels& t) {
             Vec out(3);
             SOConeSqrt(t.ctx, Vec{5, 3, 4}.data(), out.data(), false);
             return out;
         },
         {r10 / 2.0, 3.0 * r10 / 10.0, 4.0 * r10 / 10.0}},
        {"sqrt squared gives (5, 3, 4) back",
         [](ConeKernels& t) {
             Vec root(3), out(3);
             SOConeSqrt(t.ctx, Vec{5, 3, 4}.data(), root.data(), false);
             // The leading entry is the squared norm of the root, 2.5 + 0.9 + 1.6 = 5, and the
             // tail is twice the leading entry times the root's tail, which returns 3 and 4.
             SOConeProduct(t.ctx, root.data(), root.data(), out.data());
             return out;
         },
         {5.0, 3.0, 4.0}},
        {"step length: leading rule 1.98, cone rule 0.99",
         [](ConeKernels& t) {
             // The leading entry 2 - a reaches zero at a = 2, which gives 0.99 * 2 = 1.98. The
             // block already meets the cone boundary at 2 - a = 1, so a = 1 and the smaller value
             // 0.99 wins.
             return Vec{SOConeMaxSteplength(t.ctx, Vec{2, 1, 0}.data(), Vec{-1, 0, 0}.data(), 0.99)};
         },
         {0.99}},
        {"step length along a coordinate: tau / 2",
         [](ConeKernels& t) {
             // The point (1, 2a, 0) meets the boundary at a = 0.5, and 0.99 * 0.5 = 0.495.
             return Vec{SOConeMaxSteplength(t.ctx, Vec{1, 0, 0}.data(), Vec{0, 2, 0}.data(), 0.99)};
         },
         {0.495}},
        {"step length of a step into the cone: 1",
         [](ConeKernels& t) {
             // The step itself lies in the cone, so no length leads out of it and the result is
             // capped at the full step 1.
             return Vec{SOConeMaxSteplength(t.ctx, Vec{1, 0, 0}.data(), Vec{1, 0.5, 0}.data(), 0.99)};
         },
         {1.0}},
        {"infeasible leading entry to the boundary",
         [](ConeKernels& t) {
             // The leading entry is raised to the norm of the tail, sqrt(9 + 16) = 5; the tail
             // keeps its values.
             Vec v{-1, 3, 4};
             SOConeSetInfeasibleToZero(t.ctx, v.data());
             return v;
         },
         {5, 3, 4}},
        {"outside block to the boundary",
         [](ConeKernels& t) {
             Vec v{2, 3, 4};
             SOConeSetInfeasibleToZero(t.ctx, v.data());
             return v;
         },
         {5, 3, 4}},
        {"inside block left alone",
         [](ConeKernels& t) {
             Vec v{6, 3, 4};
             SOConeSetInfeasibleToZero(t.ctx, v.data());
             return v;
         },
         {6, 3, 4}},
        {"margin 1 from the boundary",
         [](ConeKernels& t) {
             Vec v{5, 3, 4};
             // The determinant starts at 0. The leading entry becomes sqrt(1 + 25), which makes
             // the determinant exactly the margin: 26 - 25 = 1.
             SOConeShiftByMargin(t.ctx, v.data(), 1.0);
             return v;
         },
         {std::sqrt(26.0), 3, 4}},
        {"det 11 keeps margin 1",
         [](ConeKernels& t) {
             Vec v{6, 3, 4};
             SOConeShiftByMargin(t.ctx, v.data(), 1.0);
             return v;
         },
         {6, 3, 4}},
        {"a block of the mirror cone is shifted although its det is 11",
         [](ConeKernels& t) {
             // 36 - 25 = 11 exceeds the margin, yet the leading entry is negative. The determinant
             // cannot tell a cone from its mirror image, so the sign has to be tested as well.
             Vec v{-6, 3, 4};
             SOConeShiftByMargin(t.ctx, v.data(), 1.0);
             return v;
         },
         {std::sqrt(26.0), 3, 4}},
        {"complementarity s'z",
         [](ConeKernels& t) {
             t.x = {2, 1, 0};
             t.cones().coneSlacks = t.x.data();
             // The kernel keeps the larger of the incoming error and s'z = 2*1 + 1*(-1) = 1. The
             // start value 0.5 tells a maximum (1.0) from a sum (1.5).
             double err = 0.5;
             updateSOConeCompErr(t.ctx, Vec{1, -1, 0}.data(), &err);
             return Vec{err};
         },
         {1.0}},
        {"complementarity residual |s'z - mu|",
         [](ConeKernels& t) {
             double err = 0.1;
             // s'z is 1 again, so the residual is |1 - 0.5| = 0.5, which replaces the smaller
             // incoming 0.1.
             coneCompResidual(t.ctx, Vec{1, -1, 0}.data(), Vec{2, 1, 0}.data(), 0.5, &err);
             return Vec{err};
         },
         {0.5}},
    };
    for (int threads : {0, 4}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (threads ? ", parallel" : ""));
            // A fresh layout for each case, because one of them repoints coneSlacks and fills x.
            setCones({3});
            parallel(threads);
            expectNear(c.run(*this), c.want);
        }
    }
}

// With s = z = e the scaling point is e and every transform is the identity.
TEST_F(ConeKernels, IdentityScalingPointLeavesEveryTransformAlone) {
    setCones({3, 2});
    x = {1, 0, 0, 1, 0};
    lambda = x;
    SOConeScalingPoint(ctx);
    expectNear(Vec(cones().coneScalingPoint, cones().coneScalingPoint + 5), x);
    expectNear(Vec(cones().scalingPointDet, cones().scalingPointDet + 2), {1, 1});
    const Vec q{0.3, -1.2, 2.5, 4.0, -0.7};
    // The four transforms share one signature, so plain function pointers can run through the same
    // check.
    for (auto transform : {&SOConeMultiplyToP, &SOConeMultiplyToPInv, &SOConeMultiplyToP2, &SOConeMultiplyToP2Inv}) {
        Vec out(5);
        transform(ctx, q.data(), out.data());
        expectNear(out, q);
    }
}

// The centre cut halves both step lengths until every cone keeps its
// centrality, at most twice; a negative determinant product is no failure.
TEST_F(ConeKernels, CentreCutFactors) {
    struct Case {
        const char* what;
        Vec s, ds, z, dz;
        double alpha, mu, factor;
    };
    const Case cases[] = {
        {"full steps: threshold 0", {1, 0}, {-1.999, 0}, {1, 0}, {0, 0}, 1.0, 1.0, 1.0},
        {"first try fails, second passes", {1, 0}, {-1.998, 0}, {1, 0}, {0, 0}, 0.5, 1.0, 0.5},
        {"both tries fail", {1, 0}, {0, 0}, {1, 0}, {0, 0}, 0.5, 1000.0, 0.25},
        {"negative product passes", {1, 0, 0}, {-1.8, 2, 0}, {1, 0, 0}, {0, 0, 0}, 0.5, 1000.0, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setCones({static_cast<int32_t>(c.s.size())});
        state().mu = c.mu;
        // Both lengths are read and written by the call and are cut by the same factor, even where
        // only the primal block is at fault.
        double aP = c.alpha, aD = c.alpha;
        SOConeSteplengthCenterCut(ctx, c.s.data(), c.ds.data(), &aP, c.z.data(), c.dz.data(), &aD);
        EXPECT_DOUBLE_EQ(aP, c.factor * c.alpha);
        EXPECT_DOUBLE_EQ(aD, c.factor * c.alpha);
    }
}

// ---- random interior points ----

struct RandomCones {
    std::vector<int32_t> sizes;
    // The blocks lie end to end in the order of sizes, the same offsets that setCones derives. q
    // is a free direction and need not lie in the cone.
    Vec s, z, q;
};

// count cones of sizes 2 to 12 with interior s and z and any q.
RandomCones randomCones(int count, unsigned seed) {
    // The fixed seed makes runs repeatable. The standard leaves the distributions' algorithms
    // open, so another standard library may draw other points from it.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int32_t> size(2, 12);
    std::uniform_real_distribution<double> coord(-2.0, 2.0), depth(0.05, 3.0);
    RandomCones r;
    auto interior = [&](Vec& v, int32_t k) {
        // An index, not a reference: the push_back calls below may move the vector's storage. The
        // leading entry is filled in last because it depends on the norm of the tail.
        const size_t at = v.size();
        double norm = 0.0;
        v.push_back(0.0);
        for (int32_t j = 1; j < k; ++j) {
            v.push_back(coord(rng));
            norm += v.back() * v.back();
        }
        // With norm t and depth d >= 0.05 the determinant is (t + d)^2 - t^2 >= d^2, at least
        // 0.0025, so the point lies strictly inside the cone.
        v[at] = std::sqrt(norm) + depth(rng);
    };
    for (int i = 0; i < count; ++i) {
        const int32_t k = size(rng);
        r.sizes.push_back(k);
        interior(r.s, k);
        interior(r.z, k);
        for (int32_t j = 0; j < k; ++j) r.q.push_back(coord(rng));
    }
    return r;
}

// Largest per-cone relative difference ||a - b||_inf / max(1, ||b||_inf).
double worstRelative(const std::vector<int32_t>& sizes, const Vec& a, const Vec& b) {
    double worst = 0.0;
    size_t at = 0;
    for (int32_t k : sizes) {
        double diff = 0.0, scale = 1.0;
        for (int32_t j = 0; j < k; ++j, ++at) {
            diff = std::max(diff, std::fabs(a[at] - b[at]));
            scale = std::max(scale, std::fabs(b[at]));
        }
        worst = std::max(worst, diff / scale);
    }
    return worst;
}

TEST_F(ConeKernels, ScalingPointAndTransformsRoundTrip) {
    const RandomCones r = randomCones(1000, 45);
    setCones(r.sizes);
    x = r.s;
    lambda = r.z;
    // Reads the slacks and multipliers through the cone pointers, so x and lambda must be set
    // first; the transforms below work from what it stores.
    SOConeScalingPoint(ctx);
    const size_t e = r.s.size();
    Vec pz(e), a(e), back(e);
    // The scaling point w is defined by P(w) z = s, and MultiplyToP2Inv is the one that applies
    // P(w). For s = (4, 0) and z = (1, 0), w = (2, 0) and P(w) multiplies by 4.
    SOConeMultiplyToP2Inv(ctx, r.z.data(), pz.data());
    EXPECT_LE(worstRelative(r.sizes, pz, r.s), 1e-12) << "P(w) z = s";
    SOConeMultiplyToP2Inv(ctx, r.q.data(), a.data());
    SOConeMultiplyToP2(ctx, a.data(), back.data());
    EXPECT_LE(worstRelative(r.sizes, back, r.q), 1e-12) << "P2(P2Inv(q)) = q";
    SOConeMultiplyToPInv(ctx, r.q.data(), a.data());
    SOConeMultiplyToP(ctx, a.data(), back.data());
    EXPECT_LE(worstRelative(r.sizes, back, r.q), 1e-12) << "P(PInv(q)) = q";
    // The scaled point: P(w^(-1/2)) s = P(w^(1/2)) z.
    Vec ls(e), lz(e);
    // MultiplyToP applies P(w^(-1/2)) and MultiplyToPInv its inverse. With s = (4, 0), z = (1, 0)
    // and w = (2, 0) they give 4 / 2 and 1 * 2, the same point (2, 0).
    SOConeMultiplyToP(ctx, r.s.data(), ls.data());
    SOConeMultiplyToPInv(ctx, r.z.data(), lz.data());
    EXPECT_LE(worstRelative(r.sizes, ls, lz), 1e-12);
}

// Every kernel with a team of 4 gives the serial results bit for bit.
TEST_F(ConeKernels, ParallelLoopsGiveTheSerialResults) {
    const RandomCones r = randomCones(300, 7);
    const size_t e = r.s.size(), n = r.sizes.size();
    auto runAll = [&](int threads) {
        // Rebuilding the cones clears the work arrays, so the second run cannot pass on values the
        // first one left behind.
        setCones(r.sizes);
        parallel(threads);
        x = r.s;
        lambda = r.z;
        state().mu = 0.3;
        Vec all;
        // Copies the values out at once, since the same output vector is used again by the next
        // kernel.
        auto keep = [&](const Vec& v) { all.insert(all.end(), v.begin(), v.end()); };
        SOConeScalingPoint(ctx);
        keep(Vec(cones().coneScalingPoint, cones().coneScalingPoint + e));
        keep(Vec(cones().scalingPointDet, cones().scalingPointDet + n));
        keep(Vec(cones().scalingPointSqrt, cones().scalingPointSqrt + e));
        Vec out(e), det(n);
        SOConeProduct(ctx, r.s.data(), r.z.data(), out.data());
        keep(out);
        SOConeDet(ctx, r.s.data(), det.data());
        keep(det);
        SOConeInv(ctx, r.s.data(), out.data());
        keep(out);
        SOConeSqrt(ctx, r.s.data(), out.data(), true);
        keep(out);
        for (auto transform :
             {&SOConeMultiplyToP, &SOConeMultiplyToPInv, &SOConeMultiplyToP2, &SOConeMultiplyToP2Inv}) {
            transform(ctx, r.q.data(), out.data());
            keep(out);
        }
        keep({SOConeMaxSteplength(ctx, r.s.data(), r.q.data(), 0.99)});
        double aP = 0.9, aD = 0.8;
        SOConeSteplengthCenterCut(ctx, r.s.data(), r.q.data(), &aP, r.z.data(), r.q.data(), &aD);
        keep({aP, aD});
        // The two shift kernels change their block in place, so each gets its own copy of q.
        Vec moved = r.q;
        SOConeSetInfeasibleToZero(ctx, moved.data());
        keep(moved);
        moved = r.q;
        SOConeShiftByMargin(ctx, moved.data(), 0.1);
        keep(moved);
        double err = 0.0;
        updateSOConeCompErr(ctx, r.z.data(), &err);
        keep({err});
        return all;
    };
    const Vec serial = runAll(0);
    const Vec team = runAll(4);
    ASSERT_EQ(serial.size(), team.size());
    // Comparing bytes is stricter than comparing numbers: it tells 0.0 from -0.0. The size check
    // above keeps the comparison inside both buffers.
    EXPECT_EQ(std::memcmp(serial.data(), team.data(), serial.size() * sizeof(double)), 0);
}

// A parallel loop runs the platform BLAS single-threaded and gives it its
// thread count back; a count of 1 is never set, and serial loops set nothing.
TEST_F(ConeKernels, ParallelLoopsHoldThePlatformBlasSerial) {
    setCones({3, 3});
    x = {2, 1, 0, 3, 0, 1};
    lambda = x;
    const Vec q{1, 2, 3, 4, 5, 6};
    Vec out(6);
    struct Case {
        int before;
        int threads;
        std::vector<int> sets;
    };
    // With 8 threads and a team of 4 the loop sets 1 and then restores 8. With a count of 1 there
    // is nothing to lower or restore, and a serial loop leaves the count of 8 alone.
    const Case cases[] = {{8, 4, {1, 8}}, {1, 4, {}}, {8, 0, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "count " << c.before << ", team " << c.threads);
        setPlatformBlasThreads(c.before);
        parallel(c.threads);
        // Cleared after the starting count is set, so that only changes made by the kernel itself
        // are compared.
        gBlasThreadSets.clear();
        SOConeMultiplyToP2Inv(ctx, q.data(), out.data());
        EXPECT_EQ(gBlasThreadSets, c.sets);
        EXPECT_EQ(openblas_get_num_threads(), c.before);
    }
    // Leaves a single-threaded BLAS to the tests that follow in this process.
    setPlatformBlasThreads(1);
}

// ---- corrector right-hand sides ----

// The cone rows r of a corrector system move the Jordan product of the scaled
// iterate l = P(w^(-1/2)) s by t e - v: l o P(w^(1/2)) r = t e - v, with v the
// product of the scaled steps P(w^(-1/2)) ds and P(w^(1/2)) dz, damped by the
// step lengths under rule 4.
TEST_F(ConeKernels, CorrectorRowsMoveTheScaledProductToItsTarget) {
    const RandomCones r = randomCones(50, 11);
    const RandomCones step = randomCones(50, 12);
    const size_t e = r.s.size();
    const double mu = 0.3, stepP = 0.7, stepD = 0.4;
    struct Case {
        int rule;
        double damping;  // of Mehrotra's term
    };
    // Rule 5 takes the second-order term in full, rule 4 scales it by 0.7 * 0.4 = 0.28, and for
    // rules 3, 6 and 7 the target is mu e alone.
    for (const Case c : {Case{5, 1.0}, Case{4, stepP * stepD}, Case{3, 0.0}, Case{6, 0.0}, Case{7, 0.0}}) {
        SCOPED_TRACE(c.rule);
        setCones(r.sizes);
        x = r.s;
        lambda = r.z;
        SOConeScalingPoint(ctx);
        // The first e entries of rhs are the cone rows under test. The steps are flat values cut
        // to this layout; the block sizes of the second draw play no part.
        Vec rhs(2 * e, 0.0), ds(step.q.begin(), step.q.begin() + static_cast<std::ptrdiff_t>(e)), dz = step.s;
        dz.resize(e);
        int32_t allInside = 1;
        bool outside = false;
        SOConeCorrectorRhs(ctx, false, 0, x.data(), lambda.data(), ds.data(), dz.data(), rhs.data(), mu, c.rule, stepP,
                           stepD, 1.0, 1.0, &allInside, &outside);
        Vec l(e), u(e), got(e), a(e), b(e), v(e), want(e);
        SOConeMultiplyToP(ctx, r.s.data(), l.data());
        // MultiplyToPInv applies P(w^(1/2)) to the cone rows. Multiplying by the scaled iterate l
        // then recovers the target, so the check needs no formula for the rows themselves.
        SOConeMultiplyToPInv(ctx, rhs.data(), u.data());
        SOConeProduct(ctx, l.data(), u.data(), got.data());
        SOConeMultiplyToP(ctx, ds.data(), a.data());
        SOConeMultiplyToPInv(ctx, dz.data(), b.data());
        SOConeProduct(ctx, a.data(), b.data(), v.data());
        size_t at = 0;
        // Only the leading entry of a block receives mu, because e is zero elsewhere. Under rule 4
        // a leading v of 1 gives 0.3 - 0.28 = 0.02.
        for (int32_t k : r.sizes)
            for (int32_t j = 0; j < k; ++j, ++at) want[at] = (j == 0 ? mu : 0.0) - c.damping * v[at];
        EXPECT_LE(worstRelative(r.sizes, got, want), 1e-10);
        // Both flags must keep their start values, as this mode aims at no box.
        EXPECT_EQ(allInside, 1);
        EXPECT_FALSE(outside);
    }
}

// Gondzio mode: a cone whose centrality sqrt(det det) at the damped point
// lies in [0.1 mu, 10 mu] keeps zero rows; outside, its product is aimed at
// the nearer end of the box and the all-inside flag is cleared.
TEST_F(ConeKernels, GondzioCorrectorRowsAimAtTheBox) {
    struct Case {
        double mu;
        Vec rows;
        bool outside;
    };
    // s = z = e and zero steps: w = e, the scaled product e, centrality 1.
    for (const Case& c : {Case{1.0, {0, 0, 0}, false}, Case{100.0, {9, 0, 0}, true}, Case{0.05, {-0.5, 0, 0}, true}}) {
        SCOPED_TRACE(c.mu);
        setCones({3});
        x = {1, 0, 0};
        lambda = x;
        SOConeScalingPoint(ctx);
        // The 7s mark the rows behind the cone entries, so a write there shows up. The cone rows
        // start at zero, the value a cone inside the box must keep.
        Vec rhs(6, 7.0), zero(3, 0.0);
        rhs[0] = rhs[1] = rhs[2] = 0.0;
        int32_t allInside = 1;
        bool outside = false;
        SOConeCorrectorRhs(ctx, true, 0, x.data(), lambda.data(), zero.data(), zero.data(), rhs.data(), c.mu, 4, 1.0,
                           1.0, 1.0, 1.0, &allInside, &outside);
        expectNear(Vec(rhs.begin(), rhs.begin() + 3), c.rows, 1e-13);
        expectNear(Vec(rhs.begin() + 3, rhs.end()), {7, 7, 7});  // the constraint rows are left alone
        EXPECT_EQ(outside, c.outside);
        EXPECT_EQ(allInside, c.outside ? 0 : 1);
    }
}

// ---- statistics over cones and scalar pairs ----

// One variable, one inequality slack, one cone of size 3, one bound slack.
TEST_F(ConeKernels, ComplementarityStatisticsCountEachConeOnce) {
    BarrierState& b = state();
    b.layout = BarrierLayout{};
    b.layout.n = 1;
    b.layout.m = 2;
    b.layout.mIneq = 2;
    b.layout.nBounds = 1;
    b.layout.coneCount = 1;
    b.layout.coneEntries = 3;
    ASSERT_EQ(computeBarrierSizes(&b.layout), 0);
    // Sizes and starts are the only cone arrays set up here; the slacks and multipliers are passed
    // as arguments.
    trackedFill(ctx, &b.cones.coneSize, std::vector<int32_t>{3});
    trackedFill(ctx, &b.cones.coneStart, std::vector<int32_t>{0, 3});
    struct Case {
        const char* what;
        Vec x, z;
        double sum, minimum, maximum, minBlock;
    };
    // x: variable, inequality slack, cone (3), bound slack; z: inequality, cone (3), bound.
    const Case cases[] = {
        {"cone product s'z", {0, 0.5, 2, 1, 0, 3}, {2, 1, -1, 0, 0.1}, 1.0 + 1.0 + 0.3, 0.3, 1.0, 0.5},
        {"cone with a non-positive leading slack", {0, 0.5, -1, 1, 0, 3}, {2, 1, -1, 0, 0.1}, 1.3, 0.0, 1.0, -1.0},
        {"cone with a zero leading multiplier", {0, 0.5, 0.2, 1, 0, 3}, {2, 0, -1, 0, 0.1}, 1.3, 0.0, 1.0, 0.2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // No expected statistic is -1, so an output that was not written makes the checks fail.
        double mn = -1, mx = -1, avg = -1;
        EXPECT_DOUBLE_EQ(complementarityStats(ctx, c.x.data(), c.z.data(), 1, &mn, &mx, &avg), c.sum);
        EXPECT_DOUBLE_EQ(mn, c.minimum);
        EXPECT_DOUBLE_EQ(mx, c.maximum);
        // The average is over three products, slack, cone and bound, rather than five entry pairs.
        // A cone counted as 0 stays in the divisor: 1.3 / 3.
        EXPECT_DOUBLE_EQ(avg, c.sum / 3.0);
        EXPECT_DOUBLE_EQ(minCompBlockValue(ctx, c.x.data() + b.layout.nSys), c.minBlock);
    }
}

// ---- out of memory ----

TEST_F(ConeKernels, OutOfMemoryInAWorkArrayAbandonsTheCall) {
    setCones({3});
    x = {2, 1, 0};
    lambda = {1, 0, 0};
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_OUTLEV, 1), 0);
    // Discards messages printed so far, so that the search below sees only those from the failing
    // call.
    puts.take();
    // Armed once all the setup has allocated its memory, so the first tracked allocation to fail
    // is one made under runArmed.
    memorySetFailAfter(0);
    const int rc = runArmed(ctx, false, [&] {
        SOConeScalingPoint(ctx);
        // The expected code is TX_RC_NO_MEMORY rather than this 0, so the failure must leave the
        // kernel without coming back here.
        return 0;
    });
    memorySetFailAfter(-1);
    EXPECT_EQ(rc, TX_RC_NO_MEMORY);
    EXPECT_NE(puts.take().find("ERROR: Not enough memory."), std::string::npos);
}

}  // namespace
