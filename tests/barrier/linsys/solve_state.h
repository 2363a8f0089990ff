// What the factorisation and solve tests share: the synthetic barrier state
// made consistent for eliminations (each slack enters its row as -s), the
// residual of the full unreduced system, an inertia oracle, and a host
// linear-solver routine that records its calls.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "assembly_state.h"

extern "C" void dsyev_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda, double* w,
                       double* work, const int* lwork, int* info, size_t, size_t);

// Negative eigenvalues of a dense symmetric matrix (LAPACK, independent of the
// factorisation layer).
inline int64_t negativeEigenvalues(const Dense& d) {
    if (d.n == 0) return 0;
    std::vector<double> a(d.a), w(static_cast<size_t>(d.n));
    const int n = d.n;
    int lwork = -1, info = 0;
    double query = 0;
    dsyev_("N", "U", &n, a.data(), &n, w.data(), &query, &lwork, &info, 1, 1);
    lwork = static_cast<int>(query);
    std::vector<double> work(static_cast<size_t>(lwork));
    dsyev_("N", "U", &n, a.data(), &n, w.data(), work.data(), &lwork, &info, 1, 1);
    EXPECT_EQ(info, 0);
    int64_t neg = 0;
    for (double v : w) neg += v < 0 ? 1 : 0;
    return neg;
}

// The tail entry of each inequality and bound row becomes -s (its slack in x)
// and each cone row's -1, the convention the reductions rely on.
inline void makeSlacksConsistent(BarrierState& b) {
    const BarrierLayout& L = b.layout;
    const int64_t tail = L.jacNnz - L.tailLength();
    for (int64_t k = tail; k < L.jacNnz; ++k) {
        const int32_t row = b.jac.rowIndex[k];
        const int32_t slack = L.slackOfRow(row);
        b.jac.values[k] = slack >= 0 ? -b.x[slack] : -1.0;
    }
}

// Random-looking but fixed right-hand side in the full layout.
inline std::vector<double> fullRhs(const BarrierLayout& L, int seed) {
    std::vector<double> v(static_cast<size_t>(L.primalLength + L.mSys));
    for (size_t i = 0; i < v.size(); ++i) v[i] = std::sin(1.7 * static_cast<double>(i) + seed) + 0.3 * seed;
    return v;
}

// Largest residual entry of the full unreduced system (no regularisation) for
// a solution (primal, w) in the full layout, against rhs = [rp; rc]:
//   AUG: [I, J'; J, 0];
//   KKT: [Hk, 0, J_x'; 0, S, V'; J_x, V, 0] with Hk the primal block of the KKT
//        matrix (Hessian, pertH, L2 curvature), S the slack weights on the
//        inequality and bound slacks, P^2 (the inverse of the cone block) on
//        the cone entries; checked on the cone entries as p = P^-2 (r + w).
// With `hessianOnly` the KKT primal block is the stored Hessian alone (the
// dense QR path's W).
inline double fullResidual(const BarrierState& b, bool kkt, const std::vector<double>& rhs,
                           const std::vector<double>& primal, const std::vector<double>& w, bool hessianOnly = false) {
    const BarrierLayout& L = b.layout;
    const int32_t nSys = L.nSys, nFull = L.primalLength;
    std::vector<double> r(rhs.size(), 0.0);
    for (size_t i = 0; i < r.size(); ++i) r[i] = -rhs[i];
    // Primal block on the variables.
    if (hessianOnly) {
        for (int64_t k = 0; k < b.hessNnz; ++k) {
            const int32_t i = b.hessRows[k], j = b.hessCols[k];
            r[i] += b.hessValues[k] * primal[j];
            if (i != j) r[j] += b.hessValues[k] * primal[i];
        }
    } else {
        const Dense block = expectedMatrix(b, kkt, kFormSlacks, Reg{0.0, 0.0});
        for (int32_t i = 0; i < nSys; ++i)
            for (int32_t j = 0; j < nSys; ++j) r[i] += block.at(i, j) * primal[j];
    }
    // Slack entries.
    for (int32_t i = 0; i < L.ineqRows; ++i)
        r[L.ineqSlackStart() + i] += (kkt ? b.slackWeight[i] : 1.0) * primal[L.ineqSlackStart() + i];
    if (!kkt)
        for (int32_t c = 0; c < L.coneEntries; ++c) r[L.coneEntryStart() + c] += primal[L.coneEntryStart() + c];
    for (int32_t k = 0; k < L.boundPairs; ++k)
        r[L.boundSlackStart() + k] += (kkt ? b.slackWeight[L.ineqRows + k] : 1.0) * primal[L.boundSlackStart() + k];
    for (int64_t e = 0; e < L.jacNnz; ++e) {
        const int32_t row = b.jac.rowIndex[e], col = b.jac.colIndex[e];
        const double v = b.jac.values[e];
        r[nFull + row] += v * primal[col];
        if (!(kkt && col >= L.coneEntryStart() && col < L.boundSlackStart())) r[col] += v * w[row];
    }
    if (kkt) {
        // Cone entries: p - P^-2 (r_s + w) per cone, P^-2 = 2 u u' + w_j diag(-1, 1, ..., 1).
        int32_t first = 0;
        for (int32_t j = 0; j < L.coneCount; ++j) {
            const int32_t size = b.cones.coneSize[j];
            const double wj = b.cones.scalingPointDet[j];
            std::vector<double> z(static_cast<size_t>(size));
            for (int32_t k = 0; k < size; ++k)
                z[k] = rhs[L.coneEntryStart() + first + k] + w[L.coneRowStart() + first + k];
            double uz = 0;
            for (int32_t k = 0; k < size; ++k) uz += b.cones.coneScalingPoint[first + k] * z[k];
            for (int32_t k = 0; k < size; ++k) {
                const int32_t at = L.coneEntryStart() + first + k;
                r[at] = primal[at] - (2 * b.cones.coneScalingPoint[first + k] * uz + (k == 0 ? -wj : wj) * z[k]);
            }
            first += size;
        }
    }
    double worst = 0;
    for (double v : r) worst = std::max(worst, std::fabs(v));
    return worst;
}

// ---- a host linear-solver routine that records its calls ----

struct HostCall {
    int phase, linsysID, n, nnz;
    bool zeroBased;  // rowStarts[0] == 0 and every column index inside 0 .. n-1
};

struct HostRoutine {
    std::vector<HostCall> calls;
    Dense matrix = Dense(0);
    int failPhase = -1;  // return failResult in this phase
    int failResult = -1;
    int reportNegeig = 1;  // 0: leave negeig at -1
    // Per solve call (in order): a perturbation added to every entry of the
    // exact solution; calls beyond the list solve exactly.
    std::vector<double> perturb;
    std::vector<std::vector<double>> solutions;  // what each solve returned

    int solveCalls() const {
        int k = 0;
        for (const HostCall& c : calls) k += c.phase == TX_LINSOLVER_PHASE_SOLVE;
        return k;
    }
    std::vector<int> phases() const {
        std::vector<int> p;
        for (const HostCall& c : calls) p.push_back(c.phase);
        return p;
    }
};

// Gaussian elimination with partial pivoting on a copy.
inline std::vector<double> denseSolve(const Dense& m, std::vector<double> b) {
    const int32_t n = m.n;
    std::vector<double> a(m.a);
    std::vector<int32_t> perm(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) perm[i] = i;
    for (int32_t k = 0; k < n; ++k) {
        int32_t p = k;
        for (int32_t i = k + 1; i < n; ++i)
            if (std::fabs(a[i * n + k]) > std::fabs(a[p * n + k])) p = i;
        if (p != k) {
            for (int32_t j = 0; j < n; ++j) std::swap(a[k * n + j], a[p * n + j]);
            std::swap(b[k], b[p]);
        }
        for (int32_t i = k + 1; i < n; ++i) {
            const double f = a[i * n + k] / a[k * n + k];
            for (int32_t j = k; j < n; ++j) a[i * n + j] -= f * a[k * n + j];
            b[i] -= f * b[k];
        }
    }
    for (int32_t i = n - 1; i >= 0; --i) {
        for (int32_t j = i + 1; j < n; ++j) b[i] -= a[i * n + j] * b[j];
        b[i] /= a[i * n + i];
    }
    return b;
}

inline int hostRoutine(TX_context*, TX_linsolver_request* req, TX_linsolver_result* res, void* user) {
    HostRoutine& h = *static_cast<HostRoutine*>(user);
    HostCall call{req->phase, req->linsysID, req->n, req->nnz, true};
    const bool arrays = req->phase >= TX_LINSOLVER_PHASE_ANALYZE && req->phase <= TX_LINSOLVER_PHASE_SOLVE;
    if (arrays) {
        call.zeroBased = req->rowStarts && req->indexCols && req->rowStarts[0] == 0;
        for (int64_t k = 0; call.zeroBased && k < req->rowStarts[req->n]; ++k)
            call.zeroBased = req->indexCols[k] >= 0 && req->indexCols[k] < req->n;
    }
    h.calls.push_back(call);
    if (req->phase == h.failPhase) return h.failResult;
    if (req->phase == TX_LINSOLVER_PHASE_FACTORIZE) {
        h.matrix = Dense(req->n);
        for (int32_t r = 0; r < req->n; ++r)
            for (int64_t q = req->rowStarts[r]; q < req->rowStarts[r + 1]; ++q)
                h.matrix.addSym(r, req->indexCols[q], req->values[q]);
        if (h.reportNegeig) res->negeig = static_cast<int>(negativeEigenvalues(h.matrix));
    }
    if (req->phase == TX_LINSOLVER_PHASE_SOLVE) {
        std::vector<double> x = denseSolve(h.matrix, std::vector<double>(req->rhs, req->rhs + req->n));
        const size_t k = static_cast<size_t>(h.solveCalls() - 1);
        if (k < h.perturb.size())
            for (double& v : x) v += h.perturb[k];
        h.solutions.push_back(x);
        std::copy(x.begin(), x.end(), res->solution);
    }
    return 0;
}

// A summary debug log the linear systems write to, read back as text.
struct DebugLog {
    FILE* file = std::tmpfile();
    FILE* slots[7] = {};
    void attach(TX_context* ctx) {
        slots[0] = file;
        ctx->barrierDebugFiles = slots;
        ctx->options.debug = 1;
    }
    void detach(TX_context* ctx) {
        ctx->barrierDebugFiles = nullptr;
        ctx->options.debug = 0;
    }
    std::string text() {
        std::fflush(file);
        std::rewind(file);
        std::string s;
        char buffer[512];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) s.append(buffer, got);
        return s;
    }
    ~DebugLog() {
        if (file) std::fclose(file);
    }
};

// ---- the fixture ----

struct SolveFixture : LinsysFixture {
    HostRoutine host;
    std::string messages;
    DebugLog debugLog;

    static int capture(const char* text, void* user) {
        static_cast<std::string*>(user)->append(text);
        return 0;
    }
    void SetUp() override {
        LinsysFixture::SetUp();
        ctx->options.outlev = 1;
        ctx->putsRoutine = capture;
        ctx->putsUserParams = &messages;
        ctx->effectiveLinsolver = 2;
        ASSERT_EQ(runArmed(ctx, false,
                           [&] {
                               ensureLinearSystems(ctx);
                               return 0;
                           }),
                  0);
    }
    void TearDown() override {
        ldlt::ldltInjectEngineStatus(0, 0, 0);
        debugLog.detach(ctx);
        LinsysFixture::TearDown();
    }
    BarrierState& b() { return *ctx->barrier; }
    AugSystem& aug() { return *ctx->augSystem; }
    KKTSystem& kkt() { return *ctx->kktSystem; }
    LinearSystem& sys(bool isKkt) {
        return isKkt ? static_cast<LinearSystem&>(kkt()) : static_cast<LinearSystem&>(aug());
    }
    void useHost() {
        ctx->linsolverRoutine = hostRoutine;
        ctx->linsolverUserParams = &host;
    }
    // The state of the assembly tests with slacks entering their rows as -s,
    // errors and mu that give no regularisation unless a round asks for it.
    void build(const StateRecipe& recipe) {
        ASSERT_EQ(runArmed(ctx, false,
                           [&] {
                               buildState(ctx, recipe);
                               return 0;
                           }),
                  0);
        makeSlacksConsistent(b());
        // What the barrier's initialisation resets for a run.
        aug().regularizeRound = kkt().regularizeRound = kkt().secondRegularizeRound = 0;
        b().mu = 0.2;
        b().feasError = 0.5;
        b().optError = 0.1;
        b().pertH = 0.25;
        b().iterationCount = 4;
    }
    // Sizes and sets up a system; backend forces the factorisation layer's engine.
    int prepare(bool isKkt, int32_t code, int32_t form, int32_t backend = ldlt::kBackendAuto) {
        sys(isKkt).code = code;
        sys(isKkt).form = form;
        const int rc = runArmed(ctx, false, [&] {
            if (isKkt) {
                barrierKKTsize(ctx);
                barrierKKTsetup(ctx);
            } else {
                sizeaug(ctx);
                setupaug(ctx);
            }
            return 0;
        });
        sys(isKkt).analysisNeeded = 1;
        sys(isKkt).formUpdateRequested = 0;
        if (sys(isKkt).solver) {
            sys(isKkt).solver->controls.backend = backend;
            ldlt::attachPersonality(*sys(isKkt).solver, sys(isKkt).words);
        }
        return rc;
    }
    // factoraug, or barrierKKTassemble + barrierKKTfactor with no inertia check.
    int factor(bool isKkt) {
        return runArmed(ctx, false, [&] {
            if (isKkt) {
                barrierKKTassemble(ctx, 1);
                barrierKKTfactor(ctx, kkt().dim + 1);
            } else {
                factoraug(ctx);
            }
            return 0;
        });
    }
    // An unconstrained problem of n variables with the L-BFGS Hessian and the
    // direct algorithm: no rows, so the KKT matrix is theta I.
    void unconstrainedLbfgs(int32_t n) {
        ASSERT_EQ(runArmed(ctx, false,
                           [&] {
                               BarrierState* s = ensureBarrierState(ctx);
                               s->layout.n = n;
                               EXPECT_EQ(computeBarrierSizes(&s->layout), 0);
                               return 0;
                           }),
                  0);
        b().unconstrained = 1;
        ctx->effectiveHessopt = 6;
        ctx->effectiveAlgorithm = 1;
        kkt().code = kSolverMa57;
    }
    struct Solution {
        int rc = 0;
        std::vector<double> primal, w;  // w: the multiplier block of the system (KKT outCons negated)
    };
    // One solve of a full-layout right-hand side.
    Solution solve(bool isKkt, const std::vector<double>& rhs, int32_t maxRefine) {
        const BarrierLayout& L = b().layout;
        Solution s;
        s.primal.assign(static_cast<size_t>(L.primalLength), 0.0);
        s.w.assign(static_cast<size_t>(L.mSys), 0.0);
        // Each work array exactly as long as the solve says it needs, so a
        // sanitizer run sees a write past it.
        const size_t work = static_cast<size_t>(isKkt ? kktSolveWorkLength(ctx) : augSolveWorkLength(ctx));
        std::vector<double> w1(work), w2(work), w3(work), w4(work), copy(rhs);
        s.rc = runArmed(ctx, false, [&] {
            if (isKkt)
                barrierKKTsolve(ctx, s.primal.data(), s.w.data(), copy.data(), w2.data(), w3.data(), w4.data(),
                                maxRefine, 0);
            else
                solveaug(ctx, s.primal.data(), s.w.data(), rhs.data(), rhs.data() + L.primalLength, w1.data(),
                         w2.data(), w3.data(), w4.data(), maxRefine);
            return 0;
        });
        if (isKkt)
            for (double& v : s.w) v = -v;
        return s;
    }
};

inline StateRecipe withElimination() {
    StateRecipe s;
    s.elim = true;
    return s;
}

// Cones, an L2-norm constraint, a fixed variable and an elastic variable.
inline StateRecipe richState(bool lowRank) {
    StateRecipe s;
    s.cones = true;
    s.lowRank = lowRank;
    s.l2 = true;
    s.fixed = true;
    s.elastic = true;
    return s;
}

inline StateRecipe bareState() {
    StateRecipe s;
    s.bare = true;
    return s;
}
