// An LP's Newton system [D B'; B C] with a diagonal primal block D and few
// constraint rows against its columns: the columns are eliminated first, so
// only the rows' Schur complement S = C - B D^-1 B' goes to the factoriser.
// With the column pivots D known, the inertia of the whole system is theirs
// plus that of S (Sylvester), so the callers see what the full factorisation
// would report.
#include <algorithm>
#include <cmath>
#include <memory>

#include "barrier/linsys/linsys.h"
#include "barrier/linsys/linsys_internal.h"
#include "barrier/linsys/linsys_schur.h"

namespace {

// Per-front work of the engine on a one-pivot leaf, in operation units: what
// the full form pays per column beyond its arithmetic (nw04's 87k leaves
// take about 40 ms to factorise, some 2,000 dense operations each).
constexpr double kLeafFrontCost = 2000.0;
// Rows of S at most: its pair-to-position map is dense.
constexpr int32_t kMostRows = 1024;

bool schurCode(const LinearSystem& sys) {
    return sys.code == kSolverMa27 || sys.code == kSolverMa57 || sys.code == kSolverMa97 ||
           sys.code == kSolverMa86;
}

// Pivots in order: the full factorisation takes the columns first, as the
// elimination here does. Threshold pivoting may reorder them: full path.
bool pivotsInOrder(const LinearSystem& sys) { return sys.code != kSolverMa57 || sys.words.ma57.icntl[6] > 1; }

}  // namespace

void releaseRowSchur(KKTSystem* kkt) {
    delete kkt->rowSchur;
    kkt->rowSchur = nullptr;
}

void prepareRowSchur(TX_context* ctx, KKTSystem& kkt) {
    releaseRowSchur(&kkt);
    const BarrierLayout& L = ctx->barrier->layout;
    if (!ctx->problemClass.isLP || L.coneEntries > 0 || !schurCode(kkt) || !kkt.rowStart ||
        !kkt.colIndex)
        return;
    const int32_t dim = kkt.dim;
    const int32_t p = kkt.form == kFormFull ? L.primalLength : L.nSys;
    const int32_t m = dim - p;
    if (p <= 0 || m <= 0 || m > kMostRows || int64_t{m} * 4 > p) return;
    // The primal block must be diagonal with every diagonal stored.
    std::vector<int64_t> diagPos(static_cast<size_t>(p), -1);
    std::vector<int32_t> deg(static_cast<size_t>(p), 0);
    for (int32_t r = 0; r < dim; ++r)
        for (int64_t k = kkt.rowStart[r] - 1; k < kkt.rowStart[r + 1] - 1; ++k)
            if (kkt.colIndex[k] - 1 < r || kkt.colIndex[k] > dim) return;
    for (int32_t r = 0; r < p; ++r)
        for (int64_t k = kkt.rowStart[r] - 1; k < kkt.rowStart[r + 1] - 1; ++k) {
            const int32_t c = kkt.colIndex[k] - 1;
            if (c == r)
                diagPos[static_cast<size_t>(r)] = k;
            else if (c < p)
                return;
            else
                ++deg[static_cast<size_t>(r)];
        }
    // A row repeated in one column would sum its products wrongly below.
    std::vector<int32_t> seen(static_cast<size_t>(m), -1);
    for (int32_t r = 0; r < p; ++r)
        for (int64_t k = kkt.rowStart[r] - 1; k < kkt.rowStart[r + 1] - 1; ++k) {
            const int32_t c = kkt.colIndex[k] - 1 - p;
            if (c < 0) continue;
            if (seen[static_cast<size_t>(c)] == r) return;
            seen[static_cast<size_t>(c)] = r;
        }
    double pairs = 0.0;
    for (int32_t r = 0; r < p; ++r) {
        if (diagPos[static_cast<size_t>(r)] < 0) return;
        const double d = deg[static_cast<size_t>(r)];
        pairs += d * (d + 1.0) / 2.0;
    }
    const double md = m;
    const double schurCost = 2.0 * pairs + md * md * md / 3.0;
    const double fullCost = kLeafFrontCost * p + kkt.solver->info().predictedFlops;
    if (!(schurCost < fullCost)) return;

    auto s = std::make_unique<RowSchur>();
    s->p = p;
    s->m = m;
    s->diagPos = std::move(diagPos);
    // The pattern of S, row by row over the upper triangle: C's entries and
    // every pair of rows a column touches.
    std::vector<std::vector<int32_t>> rows(static_cast<size_t>(m));
    for (int32_t r = p; r < dim; ++r) {
        auto& row = rows[static_cast<size_t>(r - p)];
        row.push_back(r - p);
        for (int64_t k = kkt.rowStart[r] - 1; k < kkt.rowStart[r + 1] - 1; ++k) row.push_back(kkt.colIndex[k] - 1 - p);
    }
    std::vector<int32_t> local;
    for (int32_t j = 0; j < p; ++j) {
        local.clear();
        for (int64_t k = kkt.rowStart[j] - 1; k < kkt.rowStart[j + 1] - 1; ++k)
            if (kkt.colIndex[k] - 1 != j) local.push_back(kkt.colIndex[k] - 1 - p);
        std::sort(local.begin(), local.end());
        for (size_t a = 0; a < local.size(); ++a)
            for (size_t b = a; b < local.size(); ++b) rows[static_cast<size_t>(local[a])].push_back(local[b]);
    }
    s->rowStart.assign(static_cast<size_t>(m) + 1, 0);
    for (int32_t i = 0; i < m; ++i) {
        auto& row = rows[static_cast<size_t>(i)];
        std::sort(row.begin(), row.end());
        row.erase(std::unique(row.begin(), row.end()), row.end());
        s->rowStart[static_cast<size_t>(i) + 1] = s->rowStart[static_cast<size_t>(i)] + static_cast<int32_t>(row.size());
        s->col.insert(s->col.end(), row.begin(), row.end());
        std::vector<int32_t>().swap(row);
    }
    // Where each pair of rows lands in S, both ways round.
    s->place.assign(static_cast<size_t>(m) * static_cast<size_t>(m), 0);
    for (int32_t i = 0; i < m; ++i)
        for (int32_t k = s->rowStart[static_cast<size_t>(i)]; k < s->rowStart[static_cast<size_t>(i) + 1]; ++k) {
            const int32_t c = s->col[static_cast<size_t>(k)];
            s->place[static_cast<size_t>(i) * m + c] = k;
            s->place[static_cast<size_t>(c) * m + i] = k;
        }
    s->values.assign(s->col.size(), 0.0);
    s->dinv.assign(static_cast<size_t>(p), 0.0);
    ldlt::attachPersonality(s->solver, kkt.words);
    s->solver.controls.raiseFailures = 0;
    kkt.rowSchur = s.release();
    RowSchur* const rs = kkt.rowSchur;
    const int status =
        rs->solver.analyse(ctx, ldlt::LdltPattern::rows32(m, rs->rowStart.data(), rs->col.data(), 0), nullptr);
    if (status < 0 || !rs->solver.analysed()) releaseRowSchur(&kkt);
}

bool rowSchurFactorise(TX_context* ctx, KKTSystem& kkt, int* status) {
    RowSchur* s = kkt.rowSchur;
    if (!s) return false;
    s->active = false;
    if (!pivotsInOrder(kkt)) return false;
    const int32_t p = s->p, m = s->m;
    // A column pivot that is not positive and finite goes through the full
    // factorisation, which handles null and negative pivots its own way.
    for (int32_t j = 0; j < p; ++j) {
        const double d = kkt.values[s->diagPos[static_cast<size_t>(j)]];
        if (!(d > 0.0) || !std::isfinite(d)) return false;
        s->dinv[static_cast<size_t>(j)] = 1.0 / d;
    }
    std::fill(s->values.begin(), s->values.end(), 0.0);
    const int32_t* place = s->place.data();
    for (int32_t r = p; r < p + m; ++r) {
        const int64_t row = int64_t{r - p} * m;
        for (int64_t k = kkt.rowStart[r] - 1; k < kkt.rowStart[r + 1] - 1; ++k)
            s->values[static_cast<size_t>(place[row + kkt.colIndex[k] - 1 - p])] += kkt.values[k];
    }
    double* sv = s->values.data();
    for (int32_t j = 0; j < p; ++j) {
        const int64_t first = kkt.rowStart[j] - 1, last = kkt.rowStart[j + 1] - 1;
        const double dinv = s->dinv[static_cast<size_t>(j)];
        for (int64_t a = first; a < last; ++a) {
            const int32_t ra = kkt.colIndex[a] - 1 - p;
            if (ra < 0) continue;
            const double va = kkt.values[a] * dinv;
            const int64_t row = int64_t{ra} * m;
            for (int64_t b = a; b < last; ++b) {
                const int32_t rb = kkt.colIndex[b] - 1 - p;
                if (rb >= 0) sv[place[row + rb]] -= va * kkt.values[b];
            }
        }
    }
    ldlt::attachPersonality(s->solver, kkt.words);
    s->solver.controls.raiseFailures = 0;
    *status = s->solver.factorise(ctx, s->values.data());
    ldlt::LdltInfo info = s->solver.info();
    // The whole system's view: the p positive column pivots come first.
    info.dim = kkt.dim;
    info.nnz = kkt.nnz;
    info.rank += p;
    ldlt::wordsFromInfo(kkt.words, ldlt::kCallFactorise, info);
    s->active = s->solver.factorsValid();
    return true;
}

bool rowSchurFactorsValid(const KKTSystem& kkt) { return kkt.rowSchur && kkt.rowSchur->active; }

bool throughRowSchur(const TX_context* ctx, const LinearSystem& sys) {
    return &sys == ctx->kktSystem && rowSchurFactorsValid(*ctx->kktSystem);
}

int rowSchurSolve(TX_context* ctx, KKTSystem& kkt, double* v, int32_t nrhs) {
    RowSchur& s = *kkt.rowSchur;
    const int32_t p = s.p;
    for (int32_t c = 0; c < nrhs; ++c) {
        double* x = v + int64_t{kkt.dim} * c;
        double* y = x + p;
        // y <- r2 - B D^-1 r1
        for (int32_t j = 0; j < p; ++j) {
            const double t = x[j] * s.dinv[static_cast<size_t>(j)];
            for (int64_t k = kkt.rowStart[j] - 1; k < kkt.rowStart[j + 1] - 1; ++k) {
                const int32_t col = kkt.colIndex[k] - 1;
                if (col != j) y[col - p] -= kkt.values[k] * t;
            }
        }
        const int status = s.solver.solve(ctx, y, 1);
        if (status < 0) return status;
        // x <- D^-1 (r1 - B' y)
        for (int32_t j = 0; j < p; ++j) {
            double t = x[j];
            for (int64_t k = kkt.rowStart[j] - 1; k < kkt.rowStart[j + 1] - 1; ++k) {
                const int32_t col = kkt.colIndex[k] - 1;
                if (col != j) t -= kkt.values[k] * y[col - p];
            }
            x[j] = t * s.dinv[static_cast<size_t>(j)];
        }
    }
    return 0;
}
