// Gomory rows after an interior-point node solve, from solves with the KKT
// matrix of its last factorisation.
//
// The solve for a unit right-hand side at a basic integer variable G gives
// row weights rho; the weighted sum of the active constraints, each
// linearised at the final iterate with its activity as a bounded column, is
// an identity for every x (the activity is defined by it), so the weights
// decide only how strong the cut is, never whether it is valid. The
// activity of a linear row is the row itself; that of a nonlinear row is
// bounded only on the side its convexity makes valid. Corrections with
// further unit solves make the weights vanish on degenerate rows and turn
// surplus variables nonbasic, so that with as many rows as basic variables
// the weights are the simplex tableau's.
#include <algorithm>
#include <cmath>
#include <vector>

#include "barrier/barrier_state.h"
#include "core/services.h"
#include "cuts/cut_internal.h"
#include "cuts/cut_rows.h"
#include "cuts/node_model.h"
#include "eval/convexity.h"
#include "eval/quadratic_model.h"
#include "linalg/dense_factor.h"
#include "barrier/linsys/linsys.h"

namespace {

constexpr int32_t kMaxSurplus = 1000;
constexpr int32_t kMaxDegenerateRows = 999;
constexpr double kNearIntegral = 0.1;
constexpr double kWeightNoise = 1e-11;

bool modelConvex(const TX_context* ctx) { return ctx->options.convex == 1 || ctx->isConvex == 1; }

// Whether the interior point left factors of its KKT matrix to solve with.
bool kktFactorsKept(const TX_context* ctx) {
    const KKTSystem* kkt = ctx->kktSystem;
    if (!kkt || !ctx->augSystem || !ctx->barrier) return false;
    if (kkt->code == kSolverHostRoutine) return kkt->dim > 0;
    if (kkt->code == kSolverDenseQr) {
        const DenseQRStore& qr = kkt->denseQr;
        const BarrierLayout& L = ctx->barrier->layout;
        return !(L.mSys > 0 && (!qr.q || !qr.a || !qr.jpvt)) &&
               !(L.nFull() - qr.rank > 0 && !kkt->reducedHessFactor);
    }
    return kkt->dim > 0 && kkt->solver && kkt->solver->factorsValid();
}

// Unit solves with the KKT factors in the full layout: primal entries, then
// the constraint part as the solve gives it.
struct KktSolver {
    TX_context* ctx;
    int32_t nFull, mSys;
    std::vector<double> rhs, w2, w3, w4;
    explicit KktSolver(TX_context* c)
        : ctx(c), nFull(c->barrier->layout.nFull()), mSys(c->barrier->layout.mSys) {
        const size_t len = static_cast<size_t>(nFull) + static_cast<size_t>(mSys);
        rhs.resize(len);
        w2.resize(len);
        w3.resize(len);
        w4.resize(len);
    }
    size_t length() const { return static_cast<size_t>(nFull) + static_cast<size_t>(mSys); }
    void unit(int32_t position, double* out) {
        std::fill(rhs.begin(), rhs.end(), 0.0);
        rhs[static_cast<size_t>(position)] = 1.0;
        barrierKKTsolve(ctx, out, out + nFull, rhs.data(), w2.data(), w3.data(), w4.data(), 0, 1);
    }
};

// Elimination of listed positions: the solutions for unit right-hand sides
// at each, and their dense matrix at the listed entries, factored once.
struct Elimination {
    std::vector<int32_t> positions;
    std::vector<double> solutions;  // positions x length
    std::vector<double> matrix;     // rows by rows, factored
    std::vector<int32_t> pivots;
    bool singular = false;

    void prepare(KktSolver& kkt, TX_context* ctx) {
        const int32_t k = static_cast<int32_t>(positions.size());
        if (k == 0) return;
        const size_t len = kkt.length();
        solutions.assign(static_cast<size_t>(k) * len, 0.0);
        for (int32_t p = 0; p < k; ++p) kkt.unit(positions[p], solutions.data() + static_cast<size_t>(p) * len);
        // matrix(q, p) = entry q of solution p: M alpha = (entries of the row's solution).
        matrix.assign(static_cast<size_t>(k) * k, 0.0);
        for (int32_t q = 0; q < k; ++q)
            for (int32_t p = 0; p < k; ++p)
                matrix[static_cast<size_t>(q) * k + p] = solutions[static_cast<size_t>(p) * len + positions[q]];
        pivots.assign(static_cast<size_t>(k), 0);
        int32_t info = 0;
        denseLUFactor(ctx, matrix.data(), k, k, pivots.data(), &info);
        singular = info != 0;
    }
    // Makes `sol` vanish at the listed positions. False when the matrix is singular.
    bool apply(TX_context* ctx, size_t len, double* sol) const {
        const int32_t k = static_cast<int32_t>(positions.size());
        if (k == 0) return true;
        if (singular) return false;
        std::vector<double> alpha(static_cast<size_t>(k));
        for (int32_t q = 0; q < k; ++q) alpha[q] = sol[positions[q]];
        denseLUSolve(ctx, matrix.data(), k, k, pivots.data(), alpha.data(), 0);
        for (int32_t p = 0; p < k; ++p) {
            if (!std::isfinite(alpha[p])) return false;
            const double* s = solutions.data() + static_cast<size_t>(p) * len;
            for (size_t e = 0; e < len; ++e) sol[e] -= alpha[p] * s[e];
        }
        return true;
    }
};

// The activity column of a used constraint: its bounds as far as they hold
// for its linearisation (a flagged nonlinear row is one-sided, on the side
// its curvature was tested for).
void activityBounds(const NodeModel& d, int32_t i, int32_t flag, bool convex, double* lo, double* up) {
    const double inf = d.bndrange;
    *lo = d.hasLower(i) ? d.conLo[i] : -inf;
    *up = d.hasUpper(i) ? d.conUp[i] : inf;
    if (flag != 0 || d.linear(i) || convex) return;
    *lo = -inf;
    *up = inf;
}

// Convexity of single quadratic rows of a nonconvex model, in the sense
// their finite side needs (convex below an upper bound, concave above a
// lower one): the detection's result of the host's constraint when it has
// one, else a test of the constraint's terms.
class QuadraticRowTest {
public:
    QuadraticRowTest(TX_context* ctx, int32_t m) : ctx_(ctx) {
        if (!quadModelView(ctx, &view_)) return;
        ready_ = true;
        hostOf_.assign(static_cast<size_t>(m), -1);
        if (!ctx->appToPreCon) {
            for (int32_t i = 0; i < std::min(m, view_.m); ++i) hostOf_[i] = i;
            return;
        }
        for (int32_t h = 0; h < ctx->app_m; ++h) {
            const int32_t k = ctx->appToPreCon[h];
            if (k < 0 || k >= m) continue;
            hostOf_[k] = h;
            const int32_t partner = ctx->splitPartner ? ctx->splitPartner[k] : -1;
            if (partner >= 0 && partner < m) hostOf_[partner] = h;
        }
    }
    bool passes(const NodeModel& d, int32_t i) {
        if (!ready_ || !d.quadratic(i) || (d.hasLower(i) && d.hasUpper(i))) return false;
        const int32_t h = hostOf_[static_cast<size_t>(i)];
        if (h < 0 || h >= view_.m || view_.conType[h] != 2) return false;
        const int concave = d.hasLower(i) ? 1 : 0;
        // The detection tested the host's side, which a split row may not share.
        const bool sameSide = concave == (view_.conHasLo(h) ? 1 : 0) && !(view_.conHasLo(h) && view_.conHasUp(h));
        if (sameSide && ctx_->conConvexResults && h < ctx_->conConvexCount && ctx_->conConvexResults[h] >= 0)
            return ctx_->conConvexResults[h] == 1;
        if (view_.conTerms(h) == 0) return true;
        if (mark_.empty()) {
            mark_.resize(static_cast<size_t>(view_.n));
            position_.resize(static_cast<size_t>(view_.n));
        }
        const int64_t b = view_.conBegin(h);
        return testMatrixConvexity(ctx_, concave, view_.n, view_.conTerms(h), view_.termCoef + b, nullptr,
                                   view_.termRow + b, view_.termCol + b, mark_.data(), position_.data()) == 1;
    }

private:
    TX_context* ctx_;
    QuadModelView view_;
    bool ready_ = false;
    std::vector<int32_t> hostOf_, mark_, position_;
};

}  // namespace

int32_t findActiveConstraints(TX_context* ctx, int32_t* flags, int32_t* degenerate, int32_t* degenerateCount,
                              int mode) {
    NodeModel d;
    if (!readNodeModel(ctx, &d)) return 0;
    const OptionsBlock& o = ctx->options;
    const bool convex = modelConvex(ctx);
    double threshold = o.feastol;
    if (mode == 1) {
        double largest = 0.0;
        for (int32_t i = 0; i < d.m; ++i)
            if (!(d.hasLower(i) && d.hasUpper(i) && d.conLo[i] == d.conUp[i])) largest = std::max(largest, d.violation(i));
        threshold = 0.3 * std::max(o.feastol, largest);
    }
    QuadraticRowTest single(ctx, d.m);
    int32_t active = 0;
    *degenerateCount = 0;
    for (int32_t i = 0; i < d.m; ++i) {
        flags[i] = 0;
        if (d.row[i] < 0) continue;
        const bool equality = d.hasLower(i) && d.hasUpper(i) && d.conLo[i] == d.conUp[i];
        const double scale = ctx->scaleFactors && ctx->appToPreVar ? std::max(1.0, ctx->scaleFactors[i]) : 1.0;
        const double mult = std::fabs(d.multiplier[i]);
        const bool passes = mode == 0 ? d.violation(i) / scale < threshold && mult > o.opttol
                                      : d.violation(i) < threshold && mult != 0.0;
        if (d.linear(i)) {
            if (passes) flags[i] = 1;
        } else if (convex) {
            // Inequality rows of a convex model are linearised whether active or not.
            if (passes || (mode == 1 && !equality)) flags[i] = 2;
        } else if ((passes || mode == 1) && !equality && single.passes(d, i)) {
            flags[i] = 2;
        } else if (passes && mode == 0 && *degenerateCount < kMaxDegenerateRows) {
            degenerate[(*degenerateCount)++] = i;
        }
        if (flags[i] != 0) ++active;
    }
    return active;
}

int CUTSgomory(TX_context* ctx) {
    if (!kktFactorsKept(ctx) || nodeHasForeignRows(ctx)) return -2;
    NodeModel d;
    if (!readNodeModel(ctx, &d)) return -2;
    if (ctx->varScalingsGiven) return -1;
    std::vector<int32_t> candidates(static_cast<size_t>(d.n));
    int32_t k = listFractionalCandidates(d.n, d.types, d.x.data(), candidates.data());
    if (k == 0) return -1;

    std::vector<int32_t> flags(static_cast<size_t>(d.m)), degenerate(kMaxDegenerateRows);
    int32_t degenerateCount = 0;
    const int32_t activeRows = findActiveConstraints(ctx, flags.data(), degenerate.data(), &degenerateCount, 0);
    const bool convex = modelConvex(ctx);

    // Basic variables: those in active rows.
    std::vector<char> basic(static_cast<size_t>(d.n), 0);
    for (int32_t i = 0; i < d.m; ++i)
        if (flags[i] != 0)
            for (int64_t e = d.start[i]; e < d.start[i + 1]; ++e) basic[static_cast<size_t>(d.var[e])] = 1;
    int32_t nb = 0;
    for (char f : basic) nb += f;
    k = static_cast<int32_t>(std::remove_if(candidates.begin(), candidates.begin() + k,
                                            [&](int32_t j) { return !basic[static_cast<size_t>(j)]; }) -
                             candidates.begin());
    const int32_t surplus = std::abs(activeRows - nb);
    if (surplus > kMaxSurplus) return -2;

    const BarrierLayout& L = ctx->barrier->layout;
    KktSolver kkt(ctx);
    const size_t len = kkt.length();
    // Weights must vanish on degenerate rows; surplus variables (more basic
    // variables than active rows) become nonbasic, non-candidates first.
    Elimination rows, vars;
    if (degenerateCount > 0 && static_cast<int64_t>(degenerateCount) * static_cast<int64_t>(len) <= kCutStoreMaxDoubles) {
        for (int32_t t = 0; t < degenerateCount; ++t) rows.positions.push_back(L.nFull() + d.row[degenerate[t]]);
        rows.prepare(kkt, ctx);
    }
    std::vector<int32_t> nonbasic;
    if (nb > activeRows && static_cast<int64_t>(surplus) * static_cast<int64_t>(len) <= kCutStoreMaxDoubles) {
        std::vector<char> isCandidate(static_cast<size_t>(d.n), 0);
        for (int32_t t = 0; t < k; ++t) isCandidate[static_cast<size_t>(candidates[t])] = 1;
        for (int pass = 0; pass < 2 && static_cast<int32_t>(nonbasic.size()) < surplus; ++pass)
            for (int32_t j = 0; j < d.n && static_cast<int32_t>(nonbasic.size()) < surplus; ++j) {
                if (!basic[static_cast<size_t>(j)]) continue;
                const double v = d.x[static_cast<size_t>(j)];
                const bool take = pass == 0 ? !isCandidate[static_cast<size_t>(j)]
                                            : isCandidate[static_cast<size_t>(j)] &&
                                                  std::fabs(v - std::round(v)) <= kNearIntegral;
                if (take) nonbasic.push_back(j);
            }
        vars.positions = nonbasic;
        vars.prepare(kkt, ctx);
    }
    bool freeNonbasic = false;
    for (int32_t j : nonbasic)
        if (!(d.varLo[j] > -d.bndrange) && !(d.varUp[j] < d.bndrange)) freeNonbasic = true;

    // Columns of a row: the variables, then one activity column per used row.
    std::vector<int32_t> used;
    for (int32_t i = 0; i < d.m; ++i)
        if (d.row[i] >= 0 && (flags[i] != 0 || d.linear(i) || convex)) used.push_back(i);
    const int32_t u = static_cast<int32_t>(used.size());
    const int32_t total = d.n + u;
    std::vector<double> lo(static_cast<size_t>(total)), up(static_cast<size_t>(total));
    std::copy(d.varLo, d.varLo + d.n, lo.begin());
    std::copy(d.varUp, d.varUp + d.n, up.begin());
    for (int32_t t = 0; t < u; ++t)
        activityBounds(d, used[t], flags[used[t]], convex, &lo[static_cast<size_t>(d.n + t)],
                       &up[static_cast<size_t>(d.n + t)]);

    CutRowStore* store = &ctx->gomoryRows;
    cutRowStoreReset(ctx, store, k);
    std::vector<double> sol(len), a(static_cast<size_t>(total)), pi(static_cast<size_t>(total));
    std::vector<double> cut(static_cast<size_t>(std::max(d.n, ctx->app_n)));
    int status = 0;
    for (int32_t t = 0; t < k; ++t) {
        const int32_t G = candidates[t];
        if (!(d.varLo[G] > -d.bndrange) && !(d.varUp[G] < d.bndrange)) {
            status = 2;
            continue;
        }
        if (freeNonbasic) {
            status = 2;
            continue;
        }
        kkt.unit(G, sol.data());
        // A singular degenerate-row system only leaves that correction out.
        (void)rows.apply(ctx, len, sol.data());
        if (!vars.apply(ctx, len, sol.data())) {
            status = -2;
            continue;
        }
        // Row weights from the solve's constraint part, in the constraints'
        // own sign (rows bounded above only are flipped in the system).
        std::fill(a.begin(), a.end(), 0.0);
        double beta = 0.0;
        for (int32_t s = 0; s < u; ++s) {
            const int32_t i = used[s];
            const int32_t r = d.row[i];
            const bool flipped = r >= L.ineqRowStart() && r < L.coneRowStart() &&
                                 ctx->barrier->ineqUpperOnly[r - L.ineqRowStart()] != 0;
            double weight = -sol[static_cast<size_t>(L.nFull() + r)] * (flipped ? -1.0 : 1.0);
            if (!convex && !d.linear(i) && flags[i] == 0) weight = 0.0;
            if (std::fabs(weight) < kWeightNoise) continue;
            // weight (g'x - r) = weight (g'at - c): the row's identity.
            beta -= addLinearisation(d, i, d.c.data(), d.grad.data(), d.x.data(), weight, a.data());
            a[static_cast<size_t>(d.n + s)] = -weight;
        }
        const double pivot = a[static_cast<size_t>(G)];
        if (!(std::fabs(pivot) > kWeightNoise)) {
            status = 1;
            continue;
        }
        for (double& v : a) v /= pivot;
        beta /= pivot;
        for (double& v : a)
            if (std::fabs(v) < kWeightNoise) v = 0.0;
        double rhs = 0.0;
        if (gomoryRowFromTableau(total, d.n, a.data(), beta, d.types, lo.data(), up.data(), d.bndrange, pi.data(),
                                 &rhs) != 0) {
            status = 1;
            continue;
        }
        // Activities back to the variables through their linearisations.
        std::fill(cut.begin(), cut.end(), 0.0);
        std::copy(pi.begin(), pi.begin() + d.n, cut.begin());
        for (int32_t s = 0; s < u; ++s) {
            const double p = pi[static_cast<size_t>(d.n + s)];
            if (p != 0.0) rhs -= addLinearisation(d, used[s], d.c.data(), d.grad.data(), d.x.data(), p, cut.data());
        }
        if (dropTinyCutCoefficients(d.n, cut.data(), &rhs, d.varLo, d.varUp, d.bndrange) != 0) {
            status = 1;
            continue;
        }
        storeCutRow(ctx, store, cut.data(), rhs);
        status = 0;
    }
    return status;
}
