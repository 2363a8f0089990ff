// Projected conjugate gradients: a table of model cases run on the three
// projection paths (the barrier's AUG factors, the barrier's dense QR factors,
// and the active-set method's 1-based path with a scripted augmented solve),
// the accuracy of refined projections, unusable inner products, and the time
// limit with a resumed solve.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "activeset/activeset_steps.h"
#include "activeset/projected_cg.h"
#include "qp_barrier.h"

namespace {

using qp_barrier::equalityQpMinimiser;
using qp_barrier::Matrix;
using qp_barrier::norm2;
using qp_barrier::QpModel;

// The vectors a caller keeps, sized for n and m.
struct CgRun {
    // CG works in place on these buffers, and code serves both as input (kCgResume) and as result,
    // so one CgRun carries the whole state of a solve that can be stopped and continued.
    std::vector<double> x, first, hv, r, g, p, y;
    int32_t code = 0, iterations = 0, analysis = 0;
    int rc = 0;

    // Sizes and zeroes the vectors, then returns raw pointers into this object. The CgRun has to
    // stay in place as long as the args are used, and calling this again wipes x, r, g and p, so a
    // resumed solve must reuse the args it began with.
    ProjectedCGArgs args(int32_t n, int32_t m) {
        for (auto* v : {&x, &first, &hv, &r, &g, &p}) v->assign(static_cast<size_t>(n), 0.0);
        y.assign(static_cast<size_t>(m), 0.0);
        ProjectedCGArgs a{};
        a.n = n;
        a.m = m;
        a.x = x.data();
        a.firstIterate = first.data();
        a.hv = hv.data();
        a.r = r.data();
        a.g = g.data();
        a.p = p.data();
        a.y = y.data();
        a.code = &code;
        a.iterations = &iterations;
        a.analysisRequest = &analysis;
        return a;
    }
};

// ---- the active-set path: a dense script of the augmented solve and the product ----

// [I A'; A 0] [g; y] = [u; v] densely: g is the null-space part of u plus
// the minimum-norm solution of A g = v. Rows that depend on earlier ones are
// left out (their multipliers 0).
struct DenseAug {
    Matrix A, H;
    Matrix basis;  // orthonormal rows spanning A's rows
    // Indices into A of the rows prepare() kept, in step with basis: basis[i] is row
    // independent[i] after orthogonalisation against the rows kept before it.
    std::vector<size_t> independent;
    int solves = 0;
    int nanFromSolve = 0;  // this solve (1-based) answers NaN; 0 never
    std::vector<std::vector<double>> seen;  // the primal right-hand side of each solve

    // Modified Gram-Schmidt: s is taken from the already reduced q, not from the original row,
    // which loses less orthogonality. Must run after A is set and before the first solve().
    void prepare() {
        basis.clear();
        independent.clear();
        for (size_t i = 0; i < A.size(); ++i) {
            std::vector<double> q = A[i];
            for (const auto& b : basis) {
                double s = 0.0;
                for (size_t j = 0; j < q.size(); ++j) s += b[j] * q[j];
                for (size_t j = 0; j < q.size(); ++j) q[j] -= s * b[j];
            }
            const double len = norm2(q);
            // The test is relative to the row's own length, so scaling a row does not change the
            // verdict. For rows (1,0,0), (2,0,0), (3,0,0) the last two reduce to length 0 and
            // independent ends as {0}. A zero row is dropped too, since 0 <= 0, which also avoids
            // the division below.
            if (len <= 1e-12 * norm2(A[i])) continue;
            for (double& e : q) e /= len;
            basis.push_back(q);
            independent.push_back(i);
        }
    }
    // (A_S A_S')^-1 rhs over the independent rows.
    std::vector<double> gramSolve(const std::vector<double>& rhs) const {
        // rhs has k entries, one per kept row, not one per row of A. Leaving out the dependent
        // rows is what keeps the Gram matrix nonsingular.
        const size_t k = independent.size(), n = H.size();
        Matrix gram(k);
        for (auto& row : gram) row.assign(k, 0.0);
        for (size_t a = 0; a < k; ++a)
            for (size_t b = 0; b < k; ++b)
                for (size_t j = 0; j < n; ++j) gram[a][b] += A[independent[a]][j] * A[independent[b]][j];
        // Without rows there is no system to solve, and the empty result makes the callers' loops
        // over k do nothing.
        return k > 0 ? qp_barrier::denseSolve(gram, rhs) : std::vector<double>{};
    }
    // Overwrites the n + m entries of rhs with g followed by y. With A = (1,1), u = (3,1) and v =
    // 0: the basis removes the mean, g = (1,-1), then u - g = (2,2) gives rhsY = 4, the Gram
    // matrix is 2 and y = 2, so g + A'y = (3,1) = u.
    void solve(double* rhs) {
        ++solves;
        const size_t n = H.size(), m = A.size(), k = independent.size();
        std::vector<double> u(rhs, rhs + n), g = u, vS(k);
        // Recorded before anything is overwritten, so tests can tell later which vectors were
        // projected.
        seen.push_back(u);
        for (const auto& b : basis) {
            double s = 0.0;
            for (size_t j = 0; j < n; ++j) s += b[j] * u[j];
            for (size_t j = 0; j < n; ++j) g[j] -= s * b[j];
        }
        // Picks the entries of v that belong to kept rows. The entries of dropped rows are
        // ignored, so the answer solves the full system only if v is consistent with the
        // dependencies.
        for (size_t a = 0; a < k; ++a) vS[a] = rhs[n + independent[a]];
        const std::vector<double> t = gramSolve(vS);
        for (size_t a = 0; a < k; ++a)
            for (size_t j = 0; j < n; ++j) g[j] += A[independent[a]][j] * t[a];
        // The first block row says A'y = u - g. Multiplying by the kept rows turns it into a
        // square system with the same Gram matrix as above.
        std::vector<double> rhsY(k, 0.0);
        for (size_t a = 0; a < k; ++a)
            for (size_t j = 0; j < n; ++j) rhsY[a] += A[independent[a]][j] * (u[j] - g[j]);
        const std::vector<double> yS = gramSolve(rhsY);
        // Clearing everything first leaves multiplier 0 for the dropped rows, which the last copy
        // does not touch.
        std::fill(rhs, rhs + n + m, 0.0);
        std::copy(g.begin(), g.end(), rhs);
        for (size_t a = 0; a < k; ++a) rhs[n + independent[a]] = yS[a];
        // Only the primal part turns NaN, y stays finite. The counter was raised on entry, so the
        // first solve has number 1 and the default of 0 never matches.
        if (solves == nanFromSolve) std::fill(rhs, rhs + n, kNaN);
    }
};

// The hooks are plain functions without a user argument, so they find their script through this
// pointer. That allows one live ActiveSetCg at a time: a second one would redirect the first, and
// either destructor clears the pointer for both.
DenseAug* gAug = nullptr;

// The check on maxRefine pins down that the CG code asks for a plain solve here, with no
// refinement inside it.
void scriptedSolveAug(TX_context*, double* rhs, int32_t maxRefine) {
    EXPECT_EQ(maxRefine, 0);
    gAug->solve(rhs);
}
// Ignores the sparse arrays it is passed and multiplies by the script's dense H, so the result
// does not depend on how the context stores a Hessian. y is overwritten, not added to.
int scriptedHessVec(TX_context*, int32_t request, int32_t n, int64_t, const double*, const int32_t*, const int64_t*,
                    const int32_t*, const double*, const double*, const double* v, double* y) {
    EXPECT_EQ(request, TX_EVALHV);
    for (int32_t i = 0; i < n; ++i) {
        y[i] = 0.0;
        for (int32_t j = 0; j < n; ++j) y[i] += gAug->H[static_cast<size_t>(i)][static_cast<size_t>(j)] * v[j];
    }
    return 0;
}

// Has static storage because its address is given to every context built below. Members not set
// here stay null.
const ActiveSetStepHooks kScriptedHooks = [] {
    ActiveSetStepHooks h{};
    h.actsetSolveAug = &scriptedSolveAug;
    h.actsetHessVec = &scriptedHessVec;
    return h;
}();

// The active-set path: a context of algorithm 3 whose solves and products
// the script answers, with A as 1-based triplets.
struct ActiveSetCg {
    TX_context* ctx = nullptr;
    PutsCapture puts;
    DenseAug aug;
    std::vector<double> values, weights;
    std::vector<int32_t> rows, cols;

    // Builds the context, the script and the triplets from one model, so that the projections and
    // the row data passed to CG describe the same A. The checks are EXPECT because gtest's ASSERT
    // macros return from the function, which a constructor does not allow.
    explicit ActiveSetCg(const QpModel& q) {
        EXPECT_EQ(TX_new(&ctx), 0);
        EXPECT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
        EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_OUTLEV, 0), 0);
        ctx->effectiveAlgorithm = 3;
        aug.A = q.eqRows;
        aug.H = q.hess;
        aug.prepare();
        for (size_t i = 0; i < aug.A.size(); ++i) {
            double w = 0.0;
            for (size_t j = 0; j < aug.A[i].size(); ++j) {
                const double a = aug.A[i][j];
                // Zeros are not stored, but the row still gets its weight below, so weights keeps
                // one entry per row of A.
                if (a == 0.0) continue;
                // This path counts rows and columns from 1, while the barrier's Jacobian is
                // indexed from 0.
                rows.push_back(static_cast<int32_t>(i) + 1);
                cols.push_back(static_cast<int32_t>(j) + 1);
                values.push_back(a);
                w += a * a;
            }
            weights.push_back(w);
        }
        gAug = &aug;
        setActiveSetStepHooks(ctx, &kScriptedHooks);
    }
    // The context is freed in the destructor body, while puts, aug and the triplet arrays still
    // exist; members are destroyed after it.
    ~ActiveSetCg() {
        gAug = nullptr;
        TX_free(&ctx);
    }
    // The args point into this object, into run and into c, so all three must outlive them; a
    // temporary passed as c would dangle. The radius is handed over squared.
    ProjectedCGArgs args(CgRun& run, const std::vector<double>& c, double radius) {
        ProjectedCGArgs a = run.args(static_cast<int32_t>(aug.H.size()), static_cast<int32_t>(aug.A.size()));
        a.nnzA = static_cast<int64_t>(values.size());
        a.aValues = values.data();
        a.aRows = rows.data();
        a.aCols = cols.data();
        a.rowWeights = weights.data();
        a.c = c.data();
        a.radiusSq = radius * radius;
        return a;
    }
};

// ---- the barrier paths ----

struct ProjectedCg : qp_barrier::QpBarrier {
    // The barrier's own Jacobian, row weights and multipliers.
    ProjectedCGArgs barrierArgs(CgRun& run, const std::vector<double>& c, double radius) {
        // Sizes come from the barrier's layout, so x can be longer than the model's n when slacks
        // are present, and m counts the rows of the system rather than the equality rows alone.
        BarrierState& b = state();
        ProjectedCGArgs a = run.args(b.layout.primalLength, b.layout.mSys);
        a.nnzA = b.jac.nnz;
        a.aValues = b.jac.values;
        a.aRows = b.jac.rowIndex;
        a.aCols = b.jac.colIndex;
        a.rowWeights = b.jacRowSquaredNorms;
        a.lambda = b.lambda;
        a.c = c.data();
        a.radiusSq = radius * radius;
        // Replaces the flag inside run, so that a request for a new analysis reaches the
        // factorisation the projections really use.
        a.analysisRequest = &ctx->augSystem->analysisNeeded;
        return a;
    }
    int solve(const ProjectedCGArgs& a) {
        return runArmed(ctx, false, [&] { return projectedCGStep(ctx, a); });
    }
    // Loads the model and starts a barrier run whose projections go through
    // the AUG factors (linsolver default) or the dense QR (linsolver 3).
    void startOn(const QpModel& q, bool denseQr) {
        // The linear solver has to be chosen before load and start, which set up the run with it.
        if (denseQr) setInt(TX_PARAM_LINSOLVER, 3);
        load(q);
        ASSERT_EQ(start(), 0) << puts.text;
        // A model without rows has nothing to factor on the AUG path. The ASSERTs here leave only
        // this helper, so a caller has to check HasFatalFailure itself.
        if (!denseQr && state().layout.mSys > 0) {
            ASSERT_EQ(factorAug(), 0);
        }
    }
};

// ---- the table ----

struct Case {
    const char* name;
    QpModel model;
    std::vector<double> c;
    double radius;
    int cgMaxit;             // 0: the option's default
    bool initialPointStep;   // the barrier's initial-point step is in progress (barrier paths only)
    bool directConvex;       // the direct algorithm on a problem known to be convex
    int32_t code;
    // An upper limit checked in every case; with 0 it already forces exactly 0 iterations,
    // although exactIterations is 0.
    int maxIterations;
    int exactIterations;     // > 0: exactly this many
    // For this and the flags after it up to firstIsX, false means "not checked", not "must not
    // hold". trouble is compared both ways.
    bool minimiser;          // x is the equality-constrained minimiser
    bool onBoundary;         // ||x|| = radius
    bool xZero;
    bool firstIsX;           // firstIterate = x
    bool trouble;            // projectionsUnreliable set (barrier paths)
};

// Takes the model by value, so the shared d3 stays without rows.
QpModel withRows(QpModel q, Matrix rows) {
    q.eqRows = std::move(rows);
    return q;
}

std::vector<Case> cases() {
    // Three distinct eigenvalues, so CG on d3 ends after at most three steps in exact arithmetic,
    // which is where the limit of 3 comes from.
    const QpModel d3 = QpModel::diagonal({1, 2, 3});
    // Fifty distinct eigenvalues from 1 to about 7600. CG cannot reach 1e-10 on these within a few
    // steps, so the iteration limit is what ends the solve.
    std::vector<double> d50(50);
    for (size_t i = 0; i < d50.size(); ++i) d50[i] = std::pow(1.2, static_cast<double>(i));
    // Some rows by hand. Ball of 0.5: the first direction is (1,1,1) with step 3/6 = 0.5, of
    // length 0.87, so x is cut back to about 0.289 per entry. Negative curvature: p = (1,1) gives
    // p'Hp = 1 - 1 = 0, which already counts, and x runs to (1.414, 1.414) on the radius 2. Range
    // of A': c is the row itself, so its projection is 0 and no iteration starts. Equality rows: 5
    // variables less 2 rows leave 3 dimensions, hence 3 iterations.
    return {
        {"no rows, large radius", d3, {-1, -1, -1}, 100, 0, false, false, 2, 3, 0, true, false, false, false, false},
        {"no rows, the first step leaves the ball", d3, {-1, -1, -1}, 0.5, 0, false, false, 4, 1, 1, false, true,
         false, true, false},
        {"negative curvature", QpModel::diagonal({1, -1}), {-1, -1}, 2, 0, false, false, 3, 1, 1, false, true, false,
         true, false},
        {"negative curvature in the initial-point step", QpModel::diagonal({1, -1}), {-1, -1}, 2, 0, true, false, 3,
         1, 1, false, false, true, true, false},
        {"c in the range of A'", withRows(d3, {{1, 1, 0}}), {1, 1, 0}, 100, 0, false, false, 1, 0, 0, false, false,
         true, false, false},
        {"equality rows", withRows(QpModel::diagonal({1, 2, 3, 4, 5}), {{1, 1, 1, 1, 1}, {1, -1, 0, 2, 0}}),
         {-1, -2, 0.5, 1, -3}, 100, 0, false, false, 2, 3, 0, true, false, false, false, false},
        {"cg_maxit 1", d3, {-1, -1, -1}, 100, 1, false, false, 5, 1, 1, false, false, false, true, false},
        {"no null space left by the row count", withRows(d3, {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}}), {-1, -1, -1}, 100,
         0, false, false, 5, 1, 1, false, false, false, true, true},
        {"automatic limit of the direct algorithm, convex", QpModel::diagonal(d50), std::vector<double>(50, -1.0),
         1e6, 0, false, true, 5, 11, 11, false, false, false, false, false},
    };
}

// Shared by all paths, so it checks what holds on each of them; the unreliable flag exists on the
// barrier paths and is compared by their test.
void checkCase(const Case& k, const CgRun& run, const std::string& path) {
    SCOPED_TRACE(path);
    EXPECT_EQ(run.rc, 0);
    EXPECT_EQ(run.code, k.code);
    EXPECT_LE(run.iterations, k.maxIterations);
    if (k.exactIterations > 0) {
        EXPECT_EQ(run.iterations, k.exactIterations);
    }
    // Cuts off whatever the barrier's layout puts after the model's own variables.
    const std::vector<double> x(run.x.begin(), run.x.begin() + k.model.n);
    if (k.minimiser) {
        const std::vector<double> ref = equalityQpMinimiser(k.model.hess, k.model.eqRows, k.c);
        for (size_t j = 0; j < ref.size(); ++j) EXPECT_NEAR(x[j], ref[j], 1e-9) << j;
    }
    if (k.onBoundary) {
        EXPECT_NEAR(norm2(x), k.radius, 1e-12);
    }
    if (k.xZero) {
        EXPECT_EQ(norm2(x), 0.0);
    }
    if (k.firstIsX) {
        // Exact equality on purpose: the first iterate must be a copy, not a value computed a
        // second time.
        EXPECT_EQ(run.first, run.x);
    }
}

TEST_F(ProjectedCg, TableOnTheBarriersAugmentedAndDenseQrPaths) {
    for (const Case& k : cases()) {
        SCOPED_TRACE(k.name);
        std::vector<double> xByPath[2];
        for (int denseQr = 0; denseQr < 2; ++denseQr) {
            // A fresh context per path and case keeps options such as cg_maxit and linsolver from
            // leaking into the next one.
            restart();
            setDouble(TX_PARAM_CG_STOPTOL, 1e-10);
            if (k.cgMaxit > 0) setInt(TX_PARAM_CG_MAXIT, k.cgMaxit);
            startOn(k.model, denseQr == 1);
            if (HasFatalFailure()) return;
            BarrierState& b = state();
            // These states are forced after start, which means they hold for this CG solve without
            // having steered the setup.
            if (k.initialPointStep) {
                b.shiftPending = 1;
                ctx->effectiveBarInitpt = 1;
            }
            if (k.directConvex) {
                ctx->effectiveAlgorithm = 1;
                ctx->problemClass.convexity = 1;
            }
            // Cleared after start and factorisation, so the comparison below sees what this solve
            // sets and nothing earlier.
            b.projectionsUnreliable = 0;
            CgRun run;
            run.rc = solve(barrierArgs(run, k.c, k.radius));
            checkCase(k, run, denseQr ? "dense QR" : "AUG");
            EXPECT_EQ(b.projectionsUnreliable, k.trouble ? 1 : 0);
            xByPath[denseQr] = run.x;
        }
        // Also covers the cases that have no reference solution, such as those stopped by an
        // iteration limit.
        for (size_t j = 0; j < xByPath[0].size(); ++j) EXPECT_NEAR(xByPath[0][j], xByPath[1][j], 1e-12) << j;
    }
}

TEST(ProjectedCgActiveSet, TableOnTheOneBasedPathWithAScriptedAugmentedSolve) {
    for (const Case& k : cases()) {
        if (k.initialPointStep || k.directConvex) continue;  // barrier states
        SCOPED_TRACE(k.name);
        // A new object per case restarts the solve counter and points the hooks at this case's
        // matrices.
        ActiveSetCg as(k.model);
        as.ctx->options.cg_stoptol = 1e-10;
        if (k.cgMaxit > 0) as.ctx->options.cg_maxit = k.cgMaxit;
        CgRun run;
        run.rc = projectedCGStep(as.ctx, as.args(run, k.c, k.radius));
        checkCase(k, run, "active set");
    }
}

// With room for every fill entry the preconditioner is the reduced Hessian
// itself: the preconditioned solve lands on the step of the augmented path,
// slacks included, in one iteration.
TEST_F(ProjectedCg, PreconditionedPathReachesTheStepOfTheAugmentedPath) {
    QpModel q = withRows(QpModel::diagonal({2, 1, 3, 0.5}), {{1, 1, 0, 1}});
    // The off-diagonal entry keeps the Hessian from being diagonal; the leading block has
    // determinant 2 - 0.25 = 1.75, so it stays positive definite.
    q.hess[0][1] = q.hess[1][0] = 0.5;
    q.ineqRows = {{1, -1, 2, 0}};
    q.ineqLo = {-6};
    q.lo = {-2, -TX_INFBOUND, -1, -TX_INFBOUND};
    setInt(TX_PARAM_CG_PRECOND, 1);
    // Tighter than this, the preconditioned residual (never re-projected) is
    // roundoff after the exact first step, and further steps only add noise.
    setDouble(TX_PARAM_CG_STOPTOL, 1e-8);
    load(q);
    ASSERT_EQ(start(), 0);
    BarrierState& b = state();
    const BarrierLayout& L = b.layout;
    // Without a slack the comparison would not cover slack entries at all.
    ASSERT_GT(L.slackCount, 0);
    // Sets each slack row's multiplier to mu / s, so that slack times multiplier equals mu. This
    // has to come before the Hessian, the factors and the preconditioner, which are built in that
    // order from the values present.
    for (int32_t row = 0; row < L.mSys; ++row) {
        if (L.slackOfRow(row) >= 0) b.lambda[row] = b.mu / b.x[L.slackOfRow(row)];
    }
    ASSERT_EQ(runArmed(ctx, false, [&] { return barrierEvalHessian(ctx, TX_EVALH, b.x, b.lambda); }), 0);
    ASSERT_EQ(factorAug(), 0);
    ASSERT_EQ(runArmed(ctx, false, [&] {
                  precondProjection(ctx);
                  return 0;
              }),
              0);
    ASSERT_EQ(b.precondReady, 1);
    std::vector<double> c(static_cast<size_t>(L.primalLength));
    for (size_t j = 0; j < c.size(); ++j) c[j] = std::sin(1.0 + static_cast<double>(j));

    CgRun pre;
    // The radius is large so that neither solve ends on the boundary, where the two paths could
    // differ for another reason.
    EXPECT_EQ(solve(barrierArgs(pre, c, 1e3)), 0);
    EXPECT_EQ(pre.code, kCgConverged);
    EXPECT_EQ(pre.iterations, 1);
    EXPECT_EQ(ctx->cgAddMultiplierTerm, 0);

    b.precondDisabled = 1;  // the same iterate on the augmented path
    CgRun aug;
    EXPECT_EQ(solve(barrierArgs(aug, c, 1e3)), 0);
    EXPECT_EQ(aug.code, kCgConverged);
    // More than one iteration shows that the second solve really took the other path; otherwise
    // the comparison could pass by comparing the preconditioned path with itself.
    EXPECT_GT(aug.iterations, 1);
    EXPECT_EQ(ctx->cgAddMultiplierTerm, 1);
    for (size_t j = 0; j < c.size(); ++j) EXPECT_NEAR(pre.x[j], aug.x[j], 1e-7 * (1.0 + std::fabs(aug.x[j]))) << j;
}

// ---- projections ----

TEST_F(ProjectedCg, RefinedProjectionsMeetTheRowsToRoundoff) {
    const QpModel q = withRows(QpModel::diagonal({1, 2, 3, 4}), {{1, 2, 0, -1}, {0, 1, 1, 1}});
    load(q);
    ASSERT_EQ(start(), 0);
    // A regularised AUG matrix: its plain solves miss the rows by about 1e-8.
    ctx->augSystem->regularizeRound = 3;
    ASSERT_EQ(factorAug(), 0);
    // Makes sure the factors are in fact perturbed, since the test has no meaning with exact ones.
    ASSERT_GT(ctx->augSystem->eqRegularization, 0.0);
    BarrierState& b = state();
    CgRun run;
    const std::vector<double> zeroC(4, 0.0);
    const ProjectedCGArgs a = barrierArgs(run, zeroC, 1.0);
    // Norm of A g, computed from the barrier's own 0-based triplets rather than from the model's
    // rows.
    auto rowResidual = [&](const std::vector<double>& g) {
        std::vector<double> ag(2, 0.0);
        for (int64_t k = 0; k < b.jac.nnz; ++k) ag[b.jac.rowIndex[k]] += b.jac.values[k] * g[b.jac.colIndex[k]];
        return norm2(ag);
    };
    // The last is (2, -1, 1, 0) of the null space minus the first row: its
    // plain projection misses only that row, and by a negative amount.
    const std::vector<std::vector<double>> vectors = {
        {1, 0, 0, 0}, {0.3, -2, 5, 1}, {-1e3, 7, 0.5, 2e2}, {1, -3, 1, 1}};
    for (const auto& r : vectors) {
        // w holds four work vectors of n + m = 6 entries each, which explains the offsets 6, 12
        // and 18 below.
        std::vector<double> g(4), y(2), zeros(2, 0.0), w(4 * 6);
        ASSERT_EQ(runArmed(ctx, false, [&] {
                      solveaug(ctx, g.data(), y.data(), r.data(), zeros.data(), w.data(), w.data() + 6,
                               w.data() + 12, w.data() + 18, 0);
                      return 0;
                  }),
                  0);
        // A precondition of the test: the plain solve has to break the same bound that the refined
        // one must meet.
        EXPECT_GT(rowResidual(g), 1e-12 * norm2(g)) << "the plain solve needs refining";
        ASSERT_EQ(runArmed(ctx, false, [&] {
                      projectResidual(ctx, a, r.data(), g.data(), y.data());
                      return 0;
                  }),
                  0);
        EXPECT_LE(rowResidual(g), 1e-12 * norm2(g));
    }
}

// ---- unusable inner products ----

TEST_F(ProjectedCg, NonFiniteResidualAtTheStartIsUnusable) {
    load(QpModel::diagonal({1, 2, 3}));
    ASSERT_EQ(start(), 0);
    state().projectionsUnreliable = 0;
    CgRun run;
    // One NaN is enough to spoil the inner product of the whole residual, so the solve must stop
    // before its first step.
    const std::vector<double> c = {-1, kNaN, -1};
    EXPECT_EQ(solve(barrierArgs(run, c, 10.0)), 0);
    EXPECT_EQ(run.code, kCgZero);
    EXPECT_EQ(run.iterations, 0);
    // Rules out NaN entries in x as well, because a NaN norm would not compare equal to 0.
    EXPECT_EQ(norm2(run.x), 0.0);
    EXPECT_EQ(state().projectionsUnreliable, 1);
}

TEST(ProjectedCgActiveSet, NonFiniteResidualDuringTheIterationsFallsBackToTheFirstIterate) {
    QpModel q = withRows(QpModel::diagonal({1, 2, 3, 4}), {{1, 1, 1, 1}});
    ActiveSetCg as(q);
    as.ctx->options.cg_stoptol = 1e-12;
    as.aug.nanFromSolve = 3;  // the second iteration's projection
    const std::vector<double> c = {-1, 1, -2, 0.5};
    CgRun run;
    EXPECT_EQ(projectedCGStep(as.ctx, as.args(run, c, 100.0)), 0);
    EXPECT_EQ(run.code, kCgIllConditioned);
    EXPECT_EQ(run.iterations, 2);
    // The second step was already taken when the projection failed, so x has to be put back to the
    // stored first iterate. The checks below make sure that this is a finite, nonzero step.
    EXPECT_EQ(run.x, run.first);
    EXPECT_TRUE(std::all_of(run.x.begin(), run.x.end(), [](double v) { return std::isfinite(v); }));
    EXPECT_GT(norm2(run.x), 0.0);
}

// A preconditioner built for one Hessian and equality block, applied after
// both changed: its projection is no longer a projection and r'g turns
// negative after the first step.
TEST_F(ProjectedCg, NegativeInnerProductAfterAProjectionEndsAsConverged) {
    const double e = 0.01;
    // Both matrices are nonzero at the same positions, so the new values can be written into the
    // loaded pattern without changing its structure.
    const Matrix hOld = {{3, e, e, e}, {e, 2, 0, 0}, {e, 0, 3, 0}, {e, 0, 0, 4}};
    const Matrix hNew = {{3, .5, .5, .5}, {.5, 2, 0, 0}, {.5, 0, 3, 0}, {.5, 0, 0, 4}};
    QpModel q;
    q.n = 4;
    q.hess = hOld;
    q.eqRows = {{1, 0, 0, 0}};
    setInt(TX_PARAM_CG_PRECOND, 1);
    load(q);
    ASSERT_EQ(start(), 0);
    BarrierState& b = state();
    ASSERT_EQ(runArmed(ctx, false, [&] {
                  precondProjection(ctx);
                  return 0;
              }),
              0);
    ASSERT_EQ(b.precondReady, 1);
    // Overwrites the values in place after the preconditioner was built, so products use hNew
    // while the preconditioner still reflects hOld.
    for (int64_t k = 0; k < b.hessNnz; ++k)
        b.hessValues[k] = hNew[static_cast<size_t>(b.hessRows[k])][static_cast<size_t>(b.hessCols[k])];
    for (int64_t k = 0; k < b.precond.eqNnz; ++k) b.precond.eqValues[k] *= 10.0;
    // -c = M (0, 1, 1, 1): its preconditioned projection leaves the row alone.
    std::vector<double> c(4, 0.0);
    // Gives -c = (0.03, 2, 3, 4). With g = (0,1,1,1) the first step has r'g = 9 and p'Hp = 9 under
    // hNew, so its length is 1. H p = (1.5, 2, 3, 4) then cancels all but the first entry, leaving
    // a residual of size 1.47 along the equality row. A true projection would map that to 0; the
    // mismatched one yields a negative product.
    for (size_t i = 0; i < 4; ++i) c[i] = -(hOld[i][1] + hOld[i][2] + hOld[i][3]);
    b.projectionsUnreliable = 0;
    CgRun run;
    EXPECT_EQ(solve(barrierArgs(run, c, 100.0)), 0);
    EXPECT_EQ(run.code, kCgConverged);
    EXPECT_EQ(run.iterations, 1);
    // The negative product is not kept: rho reads exactly 0, the solve counts as converged, and
    // the flag below records that the projection could not be relied on.
    EXPECT_EQ(ctx->cgRho, 0.0);
    EXPECT_EQ(b.projectionsUnreliable, 1);
    EXPECT_EQ(ctx->cgAddMultiplierTerm, 0);
}

// ---- time limit and resuming ----

TEST(ProjectedCgActiveSet, TimeLimitStopsAndCode7ResumesWithoutProjectingMinusCAgain) {
    QpModel q = withRows(QpModel::diagonal({1, 2, 3, 4, 5, 6}), {{1, 1, 1, 0, 0, 1}});
    const std::vector<double> c = {-1, 2, -0.5, 1, -3, 0.25};
    std::vector<double> whole;
    int wholeIterations = 0;
    {
        ActiveSetCg as(q);
        as.ctx->options.cg_stoptol = 1e-12;
        CgRun run;
        ASSERT_EQ(projectedCGStep(as.ctx, as.args(run, c, 100.0)), 0);
        ASSERT_EQ(run.code, kCgConverged);
        // Guarantees that the interrupted solve below, stopped after one iteration, still has real
        // work left.
        ASSERT_GT(run.iterations, 2);
        whole = run.x;
        wholeIterations = run.iterations;
    }
    ActiveSetCg as(q);
    as.ctx->options.cg_stoptol = 1e-12;
    // With no time allowed the limit strikes after the first iteration, not before it, so there is
    // a usable iterate to resume from.
    as.ctx->options.maxtime_real = 0.0;
    CgRun run;
    const ProjectedCGArgs a = as.args(run, c, 100.0);
    EXPECT_EQ(projectedCGStep(as.ctx, a), -1);
    EXPECT_EQ(run.code, kCgTimeLimit);
    EXPECT_EQ(run.iterations, 1);
    EXPECT_EQ(run.first, run.x);
    const size_t solvesBefore = as.aug.seen.size();

    as.ctx->options.maxtime_real = 1e10;
    // The code field is the request here. x, r, g, p and the iteration count are taken over from
    // the stopped call through the same args.
    run.code = kCgResume;
    EXPECT_EQ(projectedCGStep(as.ctx, a), 0);
    EXPECT_EQ(run.code, kCgConverged);
    // The count goes on from 1 instead of starting over, so the total matches the uninterrupted
    // solve.
    EXPECT_EQ(run.iterations, wholeIterations);
    // Keeps the loop below from passing merely because no solve was recorded.
    ASSERT_GT(as.aug.seen.size(), solvesBefore);
    std::vector<double> minusC(c.size());
    for (size_t j = 0; j < c.size(); ++j) minusC[j] = -c[j];
    for (size_t k = solvesBefore; k < as.aug.seen.size(); ++k) {
        EXPECT_NE(as.aug.seen[k], minusC) << "-c projected again";
    }
    for (size_t j = 0; j < whole.size(); ++j) EXPECT_NEAR(run.x[j], whole[j], 1e-12) << j;
}

// A resumed solve whose radius shrank below ||x||: the boundary step's line
// misses the ball, and its discriminant is clamped to 0.
TEST(ProjectedCgActiveSet, NegativeDiscriminantIsClampedAndReportedUnderDebug) {
    QpModel q = withRows(QpModel::diagonal({1, 2, 3, 4}), {{1, 1, 1, 1}});
    const std::vector<double> c = {-1, 1, -2, 0.5};
    for (int debug = 0; debug < 2; ++debug) {
        SCOPED_TRACE(debug);
        ActiveSetCg as(q);
        // The constructor turned output off; it is needed here so that the message can reach the
        // captured text.
        as.ctx->options.outlev = 1;
        as.ctx->options.debug = debug;
        as.ctx->options.maxtime_real = 0.0;
        CgRun run;
        ProjectedCGArgs a = as.args(run, c, 100.0);
        ASSERT_EQ(projectedCGStep(as.ctx, a), -1);
        ASSERT_EQ(run.code, kCgTimeLimit);
        as.ctx->options.maxtime_real = 1e10;
        // Shrinks the radius to ||x|| / 1000. The line x + t p meets the ball only if (x'p)^2 >=
        // ||p||^2 (||x||^2 - radius^2), which now fails unless p points almost straight along x.
        a.radiusSq = 1e-6 * norm2(run.x) * norm2(run.x);
        run.code = kCgResume;
        EXPECT_EQ(projectedCGStep(as.ctx, a), 0);
        EXPECT_EQ(run.code, kCgBoundary);
        EXPECT_TRUE(std::all_of(run.x.begin(), run.x.end(), [](double v) { return std::isfinite(v); }));
        // The outcome is the same in both passes; the message must appear with debug 1 and must be
        // absent with debug 0.
        EXPECT_EQ(as.puts.text.find("ERROR: negative square root!\n") != std::string::npos, debug == 1);
    }
}

}  // namespace
