// The native multifrontal LDL' engine. Nothing here is shared between
// objects, and no library with process-wide state is called after the
// ordering, so separate systems factorise and solve in separate threads at
// once. Each system runs on its caller's thread with fixed operation order:
// the factors are the same bits at every thread count.
//
// Symbolic phase: METIS order, elimination tree, postorder, column counts,
// fundamental supernodes merged while small, front row structures.
// Numeric phase: for each front in postorder, assemble original entries and
// the children's contribution blocks (which carry their delayed columns),
// eliminate the fully-summed columns with 1x1 / 2x2 pivots that pass the
// threshold test over the whole column, delay the rest to the parent, and
// update the remaining block. Roots (and static pivoting) eliminate everything.
#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "linalg/ldlt/backends.h"

namespace ldlt {

namespace {

constexpr int32_t kMergeBelow = 16;  // a front and its parent both this narrow merge

size_t sz(int64_t v) { return static_cast<size_t>(v); }

// The inner loops below also get a clone for processors with 256-bit vectors.
// Fused multiply-add stays off in both, so every operation rounds as written
// and the factors are the same bits on every processor.
// ThreadSanitizer instruments the resolver that picks a clone at load time,
// before its runtime is up, and the library then cannot be loaded: its
// builds keep the default code only.
#if defined(__SANITIZE_THREAD__)
#define TX_VECTOR_CLONES
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TX_VECTOR_CLONES
#endif
#endif
#ifndef TX_VECTOR_CLONES
#define TX_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#endif

// Elimination of the 1x1 pivot d at position e of a front (m rows, leading
// dimension M) within its fully-summed columns e+1..kfs-1, then the pivot
// column scaled to L.
TX_VECTOR_CLONES void eliminateOne(double* F, size_t M, int32_t e, int32_t kfs, int32_t m, double d) {
    const double* __restrict piv = F + sz(e) * M;
    for (int32_t cc = e + 1; cc < kfs; ++cc) {
        const double f = piv[cc] / d;
        if (f == 0.0) continue;
        double* __restrict col = F + sz(cc) * M;  // another column than the pivot's
        for (int32_t i = e + 1; i < m; ++i) col[i] -= f * piv[i];
    }
    double* own = F + sz(e) * M;
    for (int32_t i = e + 1; i < m; ++i) own[i] /= d;
}

// Elimination of the 2x2 pivot at positions e, e+1 within the fully-summed
// columns e+2..kfs-1, with l1 and l2 the block's L columns.
TX_VECTOR_CLONES void eliminateTwo(double* F, size_t M, int32_t e, int32_t kfs, int32_t m, const double* __restrict l1,
                                   const double* __restrict l2) {
    for (int32_t cc = e + 2; cc < kfs; ++cc) {
        const double w1 = F[sz(cc) + sz(e) * M], w2 = F[sz(cc) + sz(e + 1) * M];
        double* __restrict col = F + sz(cc) * M;
        for (int32_t i = e + 2; i < m; ++i) col[i] -= l1[i] * w1 + l2[i] * w2;
    }
}

// Four doubles as one value, and their bits: |v| is v with the sign bits
// masked off.
typedef double Lanes __attribute__((vector_size(32)));
typedef int64_t Bits __attribute__((vector_size(32)));
constexpr Bits kNoSign = {INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX};

// max(start, |x_i|) over [from, to). The maximum does not depend on the
// order of the comparisons, so four running maxima give the same value as
// one; NaN entries are passed over as std::max passes over them.
TX_VECTOR_CLONES double absMax(const double* x, int32_t from, int32_t to, double start) {
    Lanes acc = {start, start, start, start};
    int32_t i = from;
    for (; i + 4 <= to; i += 4) {
        Lanes v;
        __builtin_memcpy(&v, x + i, sizeof v);
        v = reinterpret_cast<Lanes>(reinterpret_cast<Bits>(v) & kNoSign);
        acc = acc < v ? v : acc;  // std::max(acc, v) lane by lane
    }
    double r = std::max(std::max(acc[0], acc[1]), std::max(acc[2], acc[3]));
    for (; i < to; ++i) r = std::max(r, std::fabs(x[i]));
    return r;
}

// The first i in [from, to) with |x_i| == value, or -1.
TX_VECTOR_CLONES int32_t firstAbsEqual(const double* x, int32_t from, int32_t to, double value) {
    const Lanes target = {value, value, value, value};
    int32_t i = from;
    for (; i + 4 <= to; i += 4) {
        Lanes v;
        __builtin_memcpy(&v, x + i, sizeof v);
        v = reinterpret_cast<Lanes>(reinterpret_cast<Bits>(v) & kNoSign);
        const Bits hit = v == target;
        if (hit[0] | hit[1] | hit[2] | hit[3]) break;
    }
    for (; i < to; ++i)
        if (std::fabs(x[i]) == value) return i;
    return -1;
}

// S(i, j) -= sum_p L(i, p) W(j, p) for i >= j on an r x r block of leading
// dimension ld; L and W are r x q with leading dimension r. Packed register
// blocks keep the inner loop in cache and the summation order fixed.
// lp and wp are the caller's buffers for the packed copies.
TX_VECTOR_CLONES void lowerUpdate(int32_t r, int32_t q, const double* L, const double* W, double* S, int64_t ld,
                                  std::vector<double>& lp, std::vector<double>& wp) {
    if (r == 0 || q == 0) return;
    constexpr int kRi = 8, kRj = 4;
    const int32_t rb = (r + kRi - 1) / kRi, cb = (r + kRj - 1) / kRj;
    lp.assign(sz(rb) * kRi * sz(q), 0.0);
    wp.assign(sz(cb) * kRj * sz(q), 0.0);
    for (int32_t b = 0; b < rb; ++b)
        for (int32_t p = 0; p < q; ++p)
            for (int ii = 0; ii < kRi; ++ii) {
                const int32_t i = b * kRi + ii;
                if (i < r) lp[(sz(b) * sz(q) + sz(p)) * kRi + sz(ii)] = L[sz(i) + sz(p) * sz(r)];
            }
    for (int32_t b = 0; b < cb; ++b)
        for (int32_t p = 0; p < q; ++p)
            for (int jj = 0; jj < kRj; ++jj) {
                const int32_t j = b * kRj + jj;
                if (j < r) wp[(sz(b) * sz(q) + sz(p)) * kRj + sz(jj)] = W[sz(j) + sz(p) * sz(r)];
            }
    for (int32_t jb = 0; jb < cb; ++jb) {
        const int32_t j0 = jb * kRj;
        const double* wb = wp.data() + sz(jb) * sz(q) * kRj;
        for (int32_t ib = j0 / kRi; ib < rb; ++ib) {
            const int32_t i0 = ib * kRi;
            const double* lb = lp.data() + sz(ib) * sz(q) * kRi;
            double acc[kRj][kRi] = {};
            for (int32_t p = 0; p < q; ++p) {
                const double* lv = lb + sz(p) * kRi;
                const double* wv = wb + sz(p) * kRj;
#pragma GCC unroll 4
                for (int jj = 0; jj < kRj; ++jj)
#pragma GCC unroll 8
                    for (int ii = 0; ii < kRi; ++ii) acc[jj][ii] += lv[ii] * wv[jj];
            }
            for (int jj = 0; jj < kRj; ++jj) {
                const int32_t j = j0 + jj;
                if (j >= r) break;
                double* sc = S + sz(j) * sz(ld);
                for (int ii = 0; ii < kRi; ++ii) {
                    const int32_t i = i0 + ii;
                    if (i >= r) break;
                    if (i >= j) sc[i] -= acc[jj][ii];
                }
            }
        }
    }
}

// The same update on large blocks through the platform BLAS, in column
// panels: a diagonal panel block into scratch (its lower part applied), the
// rows below it in place. The operation order depends on the sizes alone,
// so the factors stay the same bits from run to run.
constexpr int32_t kBlasPanel = 128;
constexpr double kBlasUpdateMin = 1e4;  // r^2 q below this: the packed loops are as fast

void lowerUpdateBlas(int32_t r, int32_t q, const double* L, const double* W, double* S, int64_t ld,
                     std::vector<double>& scratch) {
    scratch.resize(sz(kBlasPanel) * kBlasPanel);
    for (int32_t j0 = 0; j0 < r; j0 += kBlasPanel) {
        const int32_t jb = std::min(kBlasPanel, r - j0);
        cblas_dgemm(CblasColMajor, CblasNoTrans, CblasTrans, jb, jb, q, 1.0, L + j0, r, W + j0, r, 0.0,
                    scratch.data(), jb);
        for (int32_t j = 0; j < jb; ++j) {
            double* sc = S + sz(j0 + j) * sz(ld) + sz(j0);
            const double* tc = scratch.data() + sz(j) * sz(jb);
            for (int32_t i = j; i < jb; ++i) sc[i] -= tc[i];
        }
        const int32_t below = r - j0 - jb;
        if (below > 0)
            cblas_dgemm(CblasColMajor, CblasNoTrans, CblasTrans, below, jb, q, -1.0, L + j0 + jb, r, W + j0, r, 1.0,
                        S + sz(j0) * sz(ld) + sz(j0 + jb), static_cast<int>(ld));
    }
}

}  // namespace

int NativeLdlt::analyse(int32_t n, const std::vector<int32_t>& irn, const std::vector<int32_t>& jcn, LdltInfo& info,
                        const std::vector<int32_t>& givenOrder) {
    n_ = n;
    valid_ = false;
    fronts_.clear();
    const int64_t nnz = static_cast<int64_t>(irn.size());
    const bool given = givenOrder.size() == sz(n);
    std::vector<int32_t> permIn;
    const int st = given ? kLdltOk : metisOrder(n, nnz, irn.data(), jcn.data(), permIn);
    if (given) permIn = givenOrder;
    if (st == kLdltOutOfMemory) return st;
    std::vector<int32_t> p0(sz(n));
    for (int32_t i = 0; i < n; ++i) p0[sz(i)] = st == kLdltOk ? permIn[sz(i)] - 1 : i;

    // Rows of the strictly lower pattern in a numbering: for row r the columns c < r.
    auto rowLists = [&](const std::vector<int32_t>& pos, std::vector<int64_t>& start, std::vector<int32_t>& cols) {
        start.assign(sz(n) + 1, 0);
        for (int64_t k = 0; k < nnz; ++k) {
            const int32_t a = pos[sz(irn[sz(k)] - 1)], b = pos[sz(jcn[sz(k)] - 1)];
            if (a != b) ++start[sz(std::max(a, b)) + 1];
        }
        for (int32_t i = 0; i < n; ++i) start[sz(i) + 1] += start[sz(i)];
        cols.assign(sz(start[sz(n)]), 0);
        std::vector<int64_t> fill(start.begin(), start.end() - 1);
        for (int64_t k = 0; k < nnz; ++k) {
            const int32_t a = pos[sz(irn[sz(k)] - 1)], b = pos[sz(jcn[sz(k)] - 1)];
            if (a != b) cols[sz(fill[sz(std::max(a, b))]++)] = std::min(a, b);
        }
    };
    std::vector<int64_t> rs;
    std::vector<int32_t> rc;
    rowLists(p0, rs, rc);

    // Elimination tree with path compression.
    std::vector<int32_t> parent(sz(n), -1), ancestor(sz(n), -1);
    for (int32_t r = 0; r < n; ++r) {
        for (int64_t k = rs[sz(r)]; k < rs[sz(r) + 1]; ++k) {
            int32_t i = rc[sz(k)];
            while (i != -1 && i < r) {
                const int32_t next = ancestor[sz(i)];
                ancestor[sz(i)] = r;
                if (next == -1) {
                    parent[sz(i)] = r;
                    break;
                }
                i = next;
            }
        }
    }
    // Postorder, children in increasing order.
    std::vector<int32_t> head(sz(n), -1), next(sz(n), -1), post;
    post.reserve(sz(n));
    for (int32_t v = n - 1; v >= 0; --v) {
        const int32_t p = parent[sz(v)];
        if (p != -1) {
            next[sz(v)] = head[sz(p)];
            head[sz(p)] = v;
        }
    }
    {
        std::vector<int32_t> stack;
        for (int32_t root = 0; root < n; ++root) {
            if (parent[sz(root)] != -1) continue;
            stack.push_back(root);
            while (!stack.empty()) {
                const int32_t v = stack.back();
                if (head[sz(v)] != -1) {
                    const int32_t c = head[sz(v)];
                    head[sz(v)] = next[sz(c)];
                    stack.push_back(c);
                } else {
                    post.push_back(v);
                    stack.pop_back();
                }
            }
        }
    }
    std::vector<int32_t> postIndex(sz(n));
    for (int32_t k = 0; k < n; ++k) postIndex[sz(post[sz(k)])] = k;
    pos_.assign(sz(n), 0);
    for (int32_t i = 0; i < n; ++i) pos_[sz(i)] = postIndex[sz(p0[sz(i)])];
    std::vector<int32_t> par(sz(n), -1);
    for (int32_t v = 0; v < n; ++v)
        if (parent[sz(v)] != -1) par[sz(postIndex[sz(v)])] = postIndex[sz(parent[sz(v)])];
    rowLists(pos_, rs, rc);

    // Column counts (diagonal included) by row subtrees.
    std::vector<int64_t> cc(sz(n), 1);
    std::vector<int32_t> mark(sz(n), -1), childCount(sz(n), 0);
    for (int32_t v = 0; v < n; ++v)
        if (par[sz(v)] != -1) ++childCount[sz(par[sz(v)])];
    for (int32_t r = 0; r < n; ++r) {
        mark[sz(r)] = r;
        for (int64_t k = rs[sz(r)]; k < rs[sz(r) + 1]; ++k)
            for (int32_t j = rc[sz(k)]; j != -1 && mark[sz(j)] != r; j = par[sz(j)]) {
                mark[sz(j)] = r;
                ++cc[sz(j)];
            }
    }

    // Fundamental supernodes, then small ones merged into an adjacent parent.
    std::vector<int32_t> first, ncols;
    std::vector<int64_t> front;
    for (int32_t j = 0; j < n; ++j) {
        const bool joins = j > 0 && par[sz(j) - 1] == j && childCount[sz(j)] == 1 && cc[sz(j) - 1] == cc[sz(j)] + 1;
        if (joins) {
            ++ncols.back();
        } else {
            first.push_back(j);
            ncols.push_back(1);
            front.push_back(cc[sz(j)]);
        }
    }
    const int32_t ns0 = static_cast<int32_t>(first.size());
    std::vector<int32_t> snOf(sz(n));
    for (int32_t s = 0; s < ns0; ++s)
        for (int32_t j = first[sz(s)]; j < first[sz(s)] + ncols[sz(s)]; ++j) snOf[sz(j)] = s;
    std::vector<char> merged(sz(ns0), 0);
    for (int32_t s = 0; s < ns0; ++s) {
        const int32_t last = first[sz(s)] + ncols[sz(s)] - 1;
        if (par[sz(last)] != last + 1) continue;  // the parent front must follow at once
        const int32_t p = snOf[sz(last) + 1];
        if (ncols[sz(s)] >= kMergeBelow || ncols[sz(p)] >= kMergeBelow) continue;
        merged[sz(s)] = 1;
        first[sz(p)] = first[sz(s)];
        front[sz(p)] += ncols[sz(s)];
        ncols[sz(p)] += ncols[sz(s)];
    }
    std::vector<Front> fronts;
    for (int32_t s = 0; s < ns0; ++s) {
        if (merged[sz(s)]) continue;
        Front f;
        f.first = first[sz(s)];
        f.ncols = ncols[sz(s)];
        fronts.push_back(std::move(f));
    }
    const int32_t ns = static_cast<int32_t>(fronts.size());
    for (int32_t s = 0; s < ns; ++s)
        for (int32_t j = fronts[sz(s)].first; j < fronts[sz(s)].first + fronts[sz(s)].ncols; ++j) snOf[sz(j)] = s;
    for (int32_t s = 0; s < ns; ++s) {
        const int32_t last = fronts[sz(s)].first + fronts[sz(s)].ncols - 1;
        fronts[sz(s)].parent = par[sz(last)] == -1 ? -1 : snOf[sz(par[sz(last)])];
    }

    // Original entries by column of the lower triangle, for assembly.
    colStart_.assign(sz(n) + 1, 0);
    for (int64_t k = 0; k < nnz; ++k) {
        const int32_t a = pos_[sz(irn[sz(k)] - 1)], b = pos_[sz(jcn[sz(k)] - 1)];
        ++colStart_[sz(std::min(a, b)) + 1];
    }
    for (int32_t i = 0; i < n; ++i) colStart_[sz(i) + 1] += colStart_[sz(i)];
    entryRow_.assign(sz(nnz), 0);
    entrySrc_.assign(sz(nnz), 0);
    {
        std::vector<int64_t> fill(colStart_.begin(), colStart_.end() - 1);
        for (int64_t k = 0; k < nnz; ++k) {
            const int32_t a = pos_[sz(irn[sz(k)] - 1)], b = pos_[sz(jcn[sz(k)] - 1)];
            const int64_t at = fill[sz(std::min(a, b))]++;
            entryRow_[sz(at)] = std::max(a, b);
            entrySrc_[sz(at)] = k;
        }
    }

    // Row structures below each front: its own entries and its children's rows.
    std::vector<std::vector<int32_t>> kids(sz(ns));
    for (int32_t s = 0; s < ns; ++s)
        if (fronts[sz(s)].parent != -1) kids[sz(fronts[sz(s)].parent)].push_back(s);
    std::fill(mark.begin(), mark.end(), -1);
    double flops = 0.0;
    int64_t entries = 0;
    maxFront_ = 0;
    for (int32_t s = 0; s < ns; ++s) {
        Front& f = fronts[sz(s)];
        const int32_t last = f.first + f.ncols - 1;
        std::vector<int32_t>& rows = f.rows;
        for (int32_t j = f.first; j <= last; ++j)
            for (int64_t k = colStart_[sz(j)]; k < colStart_[sz(j) + 1]; ++k) {
                const int32_t r = entryRow_[sz(k)];
                if (r > last && mark[sz(r)] != s) {
                    mark[sz(r)] = s;
                    rows.push_back(r);
                }
            }
        for (int32_t c : kids[sz(s)])
            for (int32_t r : fronts[sz(c)].rows)
                if (r > last && mark[sz(r)] != s) {
                    mark[sz(r)] = s;
                    rows.push_back(r);
                }
        std::sort(rows.begin(), rows.end());
        const int64_t m = f.ncols + static_cast<int64_t>(rows.size());
        for (int64_t j = 0; j < f.ncols; ++j) flops += static_cast<double>(m - j) * static_cast<double>(m - j);
        entries += f.ncols * m - static_cast<int64_t>(f.ncols) * (f.ncols - 1) / 2;
        maxFront_ = std::max(maxFront_, m);
    }
    fronts_ = std::move(fronts);
    kidStart_.assign(sz(ns) + 1, 0);
    kids_.clear();
    for (int32_t s = 0; s < ns; ++s) {
        kids_.insert(kids_.end(), kids[sz(s)].begin(), kids[sz(s)].end());
        kidStart_[sz(s) + 1] = static_cast<int32_t>(kids_.size());
    }
    if (!given) info.ordering = kOrderMetis;
    info.predictedFlops = flops;
    info.predictedFactorEntries = entries;
    info.predictedRealSpace = entries;
    info.predictedIntSpace = nnz + n;
    return kLdltOk;
}

int NativeLdlt::factorise(const std::vector<double>& values, const LdltControls& c, double maxAbs, LdltInfo& info) {
    valid_ = false;
    const int32_t n = n_;
    const int32_t ns = static_cast<int32_t>(fronts_.size());
    // The memory cap holds the factors and the largest front (without delays).
    if (c.memoryLimitMb > 0) {
        const double need = 8.0 * (static_cast<double>(info.predictedFactorEntries) +
                                   static_cast<double>(maxFront_) * static_cast<double>(maxFront_));
        if (need > static_cast<double>(c.memoryLimitMb) * 1048576.0) return kLdltOutOfMemory;
    }
    // Symmetric equilibration: a few sweeps towards unit row maxima.
    scale_.assign(c.scaling == 1 ? sz(n) : 0, 1.0);
    double scaledMax = maxAbs;
    if (c.scaling == 1) {
        std::vector<double> rowMax(sz(n));
        for (int sweep = 0; sweep < 3; ++sweep) {
            std::fill(rowMax.begin(), rowMax.end(), 0.0);
            for (int32_t j = 0; j < n; ++j)
                for (int64_t k = colStart_[sz(j)]; k < colStart_[sz(j) + 1]; ++k) {
                    const int32_t r = entryRow_[sz(k)];
                    const double v = std::fabs(values[sz(entrySrc_[sz(k)])]) * scale_[sz(r)] * scale_[sz(j)];
                    rowMax[sz(r)] = std::max(rowMax[sz(r)], v);
                    rowMax[sz(j)] = std::max(rowMax[sz(j)], v);
                }
            for (int32_t i = 0; i < n; ++i)
                if (rowMax[sz(i)] > 0.0) scale_[sz(i)] /= std::sqrt(rowMax[sz(i)]);
        }
        scaledMax = 0.0;
        for (int32_t j = 0; j < n; ++j)
            for (int64_t k = colStart_[sz(j)]; k < colStart_[sz(j) + 1]; ++k)
                scaledMax = std::max(scaledMax, std::fabs(values[sz(entrySrc_[sz(k)])]) * scale_[sz(entryRow_[sz(k)])] *
                                                    scale_[sz(j)]);
    }
    const bool detect = c.detectNullPivots != 0;
    const double tol = detect ? nullPivotThreshold(c, scaledMax) : 0.0;
    const double u = std::min(std::max(c.pivotThreshold, 0.0), 0.5);
    const bool noPivoting = c.pivotThreshold <= 0.0;
    double staticValue = -1.0;
    if (c.staticPivot >= 0) {
        staticValue = c.staticPivot > 0 ? c.staticPivot * (c.staticPivotRelative ? maxAbs : 1.0)
                                         : std::sqrt(std::numeric_limits<double>::epsilon()) * scaledMax;
    }
    const bool staticOn = staticValue > 0.0;

    int64_t neg = 0, nulls = 0, perturbed = 0, eliminated = 0, factorEntries = 0, intSpace = 0;
    Workspace& w = work_;
    std::vector<int32_t>& map = w.map;
    map.assign(sz(n), -1);
    std::vector<Block>& pending = w.pending;  // contribution blocks waiting for their parent
    pending.assign(sz(ns), Block{});
    w.stackIdx.clear();
    // The values' stack only grows: its top is kept apart, so that a block
    // pushed is not first filled with zeros.
    size_t valTop = 0;
    std::vector<double>& F = w.F;
    std::vector<double>& l1 = w.l1;
    std::vector<double>& l2 = w.l2;
    std::vector<double>& Lt = w.Lt;
    std::vector<double>& Wt = w.Wt;
    maxOrder_ = 0;

    for (int32_t s = 0; s < ns; ++s) {
        Front& fr = fronts_[sz(s)];
        const int32_t last = fr.first + fr.ncols - 1;
        const int32_t* kidsBegin = kids_.data() + kidStart_[sz(s)];
        const int32_t* kidsEnd = kids_.data() + kidStart_[sz(s) + 1];
        // Front indices: own columns, delayed columns of the children, rows below.
        std::vector<int32_t>& idx = fr.idx;
        idx.clear();
        for (int32_t j = fr.first; j <= last; ++j) idx.push_back(j);
        for (const int32_t* ch = kidsBegin; ch != kidsEnd; ++ch) {
            const Block& blk = pending[sz(*ch)];
            for (size_t k = 0; k < blk.count; ++k)
                if (w.stackIdx[blk.idxAt + k] < fr.first) idx.push_back(w.stackIdx[blk.idxAt + k]);
        }
        const int32_t kfs = static_cast<int32_t>(idx.size());
        idx.insert(idx.end(), fr.rows.begin(), fr.rows.end());
        const int32_t m = static_cast<int32_t>(idx.size());
        const size_t M = sz(m);
        if (M > 0 && M > std::numeric_limits<size_t>::max() / sizeof(double) / M) return kLdltOutOfMemory;
        for (int32_t i = 0; i < m; ++i) map[sz(idx[sz(i)])] = i;
        // Only the lower triangle starts at zero: the upper part of the
        // fully-summed columns is copied from the lower one before it is
        // read, and nothing reads above the diagonal of the other columns.
        if (F.size() < M * M) F.resize(M * M);
        for (size_t j = 0; j < M; ++j) std::fill(F.begin() + static_cast<std::ptrdiff_t>(j * M + j),
                                                 F.begin() + static_cast<std::ptrdiff_t>(j * M + M), 0.0);
        auto at = [&](int32_t i, int32_t j) -> double& { return F[sz(i) + sz(j) * M]; };
        for (int32_t j = fr.first; j <= last; ++j)
            for (int64_t k = colStart_[sz(j)]; k < colStart_[sz(j) + 1]; ++k) {
                const int32_t r = entryRow_[sz(k)];
                double v = values[sz(entrySrc_[sz(k)])];
                if (!scale_.empty()) v *= scale_[sz(r)] * scale_[sz(j)];
                const int32_t a = map[sz(r)], b = map[sz(j)];
                at(std::max(a, b), std::min(a, b)) += v;
            }
        for (const int32_t* ch = kidsBegin; ch != kidsEnd; ++ch) {
            const Block& blk = pending[sz(*ch)];
            const int32_t mc = static_cast<int32_t>(blk.count);
            const int32_t* bidx = w.stackIdx.data() + blk.idxAt;
            const double* packed = w.stackVal.data() + blk.valAt;  // lower triangle by columns
            for (int32_t jc = 0; jc < mc; ++jc) {
                const int32_t b0 = map[sz(bidx[jc])];
                for (int32_t ic = jc; ic < mc; ++ic) {
                    const int32_t a0 = map[sz(bidx[ic])];
                    at(std::max(a0, b0), std::min(a0, b0)) += *packed++;
                }
            }
        }
        // The children's blocks are the top of the stacks: they are consumed.
        if (kidsBegin != kidsEnd) {
            const Block& first = pending[sz(*kidsBegin)];
            w.stackIdx.resize(first.idxAt);
            valTop = first.valAt;
        }
        // The fully-summed block is kept in full (both triangles).
        for (int32_t j = 0; j < kfs; ++j)
            for (int32_t i = j + 1; i < kfs; ++i) at(j, i) = at(i, j);

        auto swapPositions = [&](int32_t a, int32_t b) {
            if (a == b) return;
            for (int32_t i = 0; i < m; ++i) std::swap(at(i, a), at(i, b));
            for (int32_t j = 0; j < kfs; ++j) std::swap(at(a, j), at(b, j));
            std::swap(idx[sz(a)], idx[sz(b)]);
        };
        fr.type.assign(sz(kfs), 0);
        fr.d1.assign(sz(kfs), 0.0);
        fr.d2.assign(sz(kfs), 0.0);
        const bool isRoot = fr.parent == -1;
        int32_t e = 0;
        auto classify = [&](double lambda) {
            if (lambda < 0) ++neg;
        };
        auto oneByOne = [&](int32_t j, double d, bool null) {
            swapPositions(j, e);
            fr.type[sz(e)] = null ? 3 : 1;
            if (null) {
                ++nulls;
                fr.d1[sz(e)] = 1.0;
                for (int32_t i = e + 1; i < m; ++i) at(i, e) = 0.0;
            } else {
                if (staticOn && std::fabs(d) < staticValue) {
                    d = d < 0 ? -staticValue : staticValue;
                    ++perturbed;
                }
                classify(d);
                fr.d1[sz(e)] = 1.0 / d;
                eliminateOne(F.data(), M, e, kfs, m, d);
            }
            e += 1;
        };
        auto twoByTwo = [&](int32_t j, int32_t t) {
            swapPositions(j, e);
            if (t == e) t = j;
            swapPositions(t, e + 1);
            const double a = at(e, e), b = at(e + 1, e), cdiag = at(e + 1, e + 1);
            const double det = a * cdiag - b * b;
            if (det < 0) {
                ++neg;
            } else {
                classify(a + cdiag);
                classify(a + cdiag);
            }
            fr.type[sz(e)] = 2;
            fr.type[sz(e) + 1] = 0;
            fr.d1[sz(e)] = cdiag / det;  // inverse of the block: [c -b; -b a] / det
            fr.d2[sz(e)] = -b / det;
            fr.d1[sz(e) + 1] = a / det;
            l1.assign(M, 0.0);
            l2.assign(M, 0.0);
            for (int32_t i = e + 2; i < m; ++i) {
                const double w1 = at(i, e), w2 = at(i, e + 1);
                l1[sz(i)] = (w1 * cdiag - w2 * b) / det;
                l2[sz(i)] = (w2 * a - w1 * b) / det;
            }
            eliminateTwo(F.data(), M, e, kfs, m, l1.data(), l2.data());
            for (int32_t i = e + 2; i < m; ++i) {
                at(i, e) = l1[sz(i)];
                at(i, e + 1) = l2[sz(i)];
            }
            e += 2;
        };

        while (e < kfs) {
            bool done = false;
            const int32_t lastCandidate = noPivoting ? e : kfs - 1;
            for (int32_t j = e; j <= lastCandidate && !done; ++j) {
                const double ajj = std::fabs(at(j, j));
                double colMax = 0.0, offMax = 0.0;
                int32_t t = -1;
                // Pivots in order read only the diagonal. The first largest
                // entry among the fully-summed rows is the 2x2 partner; the
                // rows below only count in the column's maximum.
                if (!noPivoting) {
                    const double* colj = &at(0, j);
                    offMax = absMax(colj, j + 1, kfs, absMax(colj, e, j, 0.0));
                    if (offMax > 0.0) {
                        t = firstAbsEqual(colj, e, j, offMax);
                        if (t < 0) t = firstAbsEqual(colj, j + 1, kfs, offMax);
                    }
                    colMax = absMax(colj, kfs, m, offMax);
                }
                if (noPivoting) {
                    // Pivots in order; a null or zero one ends the
                    // factorisation, which the caller answers by pivoting.
                    if (ajj <= tol || ajj == 0.0) {
                        info.rank = static_cast<int32_t>(eliminated + e);
                        return kLdltZeroPivot;
                    }
                    oneByOne(j, at(j, j), false);
                    done = true;
                    break;
                }
                if (ajj <= tol && colMax <= tol) {
                    if (!detect) {
                        info.rank = static_cast<int32_t>(eliminated + e);
                        return kLdltZeroPivot;
                    }
                    oneByOne(j, 0.0, true);
                    done = true;
                } else if (ajj > tol && ajj >= u * colMax) {
                    oneByOne(j, at(j, j), false);
                    done = true;
                } else if (t >= 0) {
                    // Both columns' maxima over the rows other than j and t.
                    const int32_t lo = std::min(j, t), hi = std::max(j, t);
                    auto othersMax = [&](const double* col) {
                        return absMax(col, hi + 1, m, absMax(col, lo + 1, hi, absMax(col, e, lo, 0.0)));
                    };
                    const double a = at(j, j), b = at(t, j), cd = at(t, t);
                    const double det = a * cd - b * b;
                    const double ad = std::fabs(det);
                    // jMax is the column's maximum whenever that lies off row
                    // t. Both sides of the tests only grow with tMax, so the
                    // block is refused without scanning column t when it fails
                    // them with tMax = 0; ill-conditioned fronts refuse most
                    // candidates this way.
                    const double jMax = colMax > offMax ? colMax : othersMax(&at(0, j));
                    if (ad > std::numeric_limits<double>::epsilon() * b * b && u * (std::fabs(cd) * jMax) <= ad &&
                        u * (std::fabs(b) * jMax) <= ad) {
                        const double tMax = othersMax(&at(0, t));
                        if (u * (std::fabs(cd) * jMax + std::fabs(b) * tMax) <= ad &&
                            u * (std::fabs(b) * jMax + std::fabs(a) * tMax) <= ad) {
                            twoByTwo(j, t);
                            done = true;
                        }
                    }
                }
            }
            if (done) continue;
            if (!isRoot && !staticOn) break;  // the rest goes to the parent
            // Nothing passes where nothing can be delayed: the best that is left.
            const double a = at(e, e);
            double offMax = 0.0;
            int32_t t = -1;
            for (int32_t i = e + 1; i < kfs; ++i)
                if (std::fabs(at(i, e)) > offMax) {
                    offMax = std::fabs(at(i, e));
                    t = i;
                }
            if (staticOn || std::fabs(a) > tol) {
                oneByOne(e, a, false);
            } else if (t >= 0 && at(e, e) * at(t, t) - at(t, e) * at(t, e) != 0.0) {
                twoByTwo(e, t);
            } else if (detect) {
                oneByOne(e, 0.0, true);
            } else {
                info.rank = static_cast<int32_t>(eliminated + e);
                return kLdltZeroPivot;
            }
        }
        const int32_t ne = e;
        eliminated += ne;
        fr.ne = ne;
        fr.m = m;
        fr.type.resize(sz(ne));
        fr.d1.resize(sz(ne));
        fr.d2.resize(sz(ne));
        // Factor columns: L below the pivots, m x ne. Solves read only below
        // the diagonal, so the rest is left as it is.
        fr.L.resize(M * sz(ne));
        for (int32_t p = 0; p < ne; ++p)
            for (int32_t i = p + 1; i < m; ++i) fr.L[sz(i) + sz(p) * M] = at(i, p);
        for (int32_t p = 0; p < ne; ++p)
            if (fr.type[sz(p)] == 2) fr.L[sz(p) + 1 + sz(p) * M] = 0.0;  // the block's off-diagonal lives in D
        factorEntries += static_cast<int64_t>(m) * ne - static_cast<int64_t>(ne) * (ne - 1) / 2;
        intSpace += m;

        // Remaining block: Schur update of the rows past the fully-summed ones.
        const int32_t r = m - kfs;
        if (r > 0 && ne > 0) {
            Lt.resize(sz(r) * sz(ne));
            Wt.resize(sz(r) * sz(ne));
            for (int32_t p = 0; p < ne; ++p)
                for (int32_t i = 0; i < r; ++i) Lt[sz(i) + sz(p) * sz(r)] = fr.L[sz(kfs + i) + sz(p) * M];
            for (int32_t p = 0; p < ne;) {
                if (fr.type[sz(p)] == 2) {
                    // W = L D with D the original block (inverse of the stored one).
                    const double ia = fr.d1[sz(p)], ib = fr.d2[sz(p)], ic = fr.d1[sz(p) + 1];
                    const double idet = ia * ic - ib * ib;
                    const double da = ic / idet, db = -ib / idet, dc = ia / idet;
                    for (int32_t i = 0; i < r; ++i) {
                        const double x = Lt[sz(i) + sz(p) * sz(r)], y = Lt[sz(i) + sz(p + 1) * sz(r)];
                        Wt[sz(i) + sz(p) * sz(r)] = x * da + y * db;
                        Wt[sz(i) + sz(p + 1) * sz(r)] = x * db + y * dc;
                    }
                    p += 2;
                } else {
                    const double d = fr.type[sz(p)] == 3 ? 0.0 : 1.0 / fr.d1[sz(p)];
                    for (int32_t i = 0; i < r; ++i) Wt[sz(i) + sz(p) * sz(r)] = Lt[sz(i) + sz(p) * sz(r)] * d;
                    p += 1;
                }
            }
            if (static_cast<double>(r) * r * ne >= kBlasUpdateMin)
                lowerUpdateBlas(r, ne, Lt.data(), Wt.data(), &at(kfs, kfs), m, w.scratch);
            else
                lowerUpdate(r, ne, Lt.data(), Wt.data(), &at(kfs, kfs), m, w.packL, w.packW);
        }
        // Contribution block (delayed columns first) for the parent.
        if (!isRoot) {
            Block& out = pending[sz(s)];
            const int32_t mc = m - ne;
            out.idxAt = w.stackIdx.size();
            out.count = sz(mc);
            out.valAt = valTop;
            w.stackIdx.insert(w.stackIdx.end(), idx.begin() + ne, idx.end());
            valTop += sz(mc) * (sz(mc) + 1) / 2;
            if (w.stackVal.size() < valTop) w.stackVal.resize(std::max(valTop, 2 * w.stackVal.size()));
            double* packed = w.stackVal.data() + out.valAt;
            for (int32_t j = 0; j < mc; ++j) {
                const double* col = &at(ne + j, ne + j);
                packed = std::copy(col, col + (mc - j), packed);
            }
        }
        maxOrder_ = std::max(maxOrder_, m);
        for (int32_t i = 0; i < m; ++i) map[sz(idx[sz(i)])] = -1;
    }
    info.negEig = neg;
    info.nullPivots = nulls;
    info.perturbed = perturbed;
    info.rank = n - static_cast<int32_t>(nulls);
    info.factorEntries = factorEntries;
    info.realSpaceUsed = factorEntries;
    info.intSpaceUsed = intSpace;
    info.engineStatus = 0;
    info.engineDetail = 0;
    valid_ = true;
    return nulls > 0 ? kLdltSingular : kLdltOk;
}

void NativeLdlt::solveOnce(double* x, std::vector<double>& y, std::vector<double>& loc) const {
    // x arrives in the original numbering; work in the factor numbering.
    const int32_t n = n_;
    for (int32_t i = 0; i < n; ++i) y[sz(pos_[sz(i)])] = x[i] * (scale_.empty() ? 1.0 : scale_[sz(pos_[sz(i)])]);
    for (const Front& fr : fronts_) {
        const size_t M = sz(fr.m);
        for (size_t i = 0; i < M; ++i) loc[i] = y[sz(fr.idx[i])];
        for (int32_t p = 0; p < fr.ne; ++p) {
            const double v = loc[sz(p)];
            if (v == 0.0) continue;
            const double* col = fr.L.data() + sz(p) * M;
            for (size_t i = sz(p) + 1; i < M; ++i) loc[i] -= col[i] * v;
        }
        for (int32_t p = 0; p < fr.ne;) {
            if (fr.type[sz(p)] == 2) {
                const double a = loc[sz(p)], b = loc[sz(p) + 1];
                loc[sz(p)] = fr.d1[sz(p)] * a + fr.d2[sz(p)] * b;
                loc[sz(p) + 1] = fr.d2[sz(p)] * a + fr.d1[sz(p) + 1] * b;
                p += 2;
            } else {
                loc[sz(p)] *= fr.d1[sz(p)];
                p += 1;
            }
        }
        for (size_t i = 0; i < M; ++i) y[sz(fr.idx[i])] = loc[i];
    }
    for (auto it = fronts_.rbegin(); it != fronts_.rend(); ++it) {
        const Front& fr = *it;
        const size_t M = sz(fr.m);
        for (size_t i = 0; i < M; ++i) loc[i] = y[sz(fr.idx[i])];
        for (int32_t p = fr.ne - 1; p >= 0; --p) {
            const double* col = fr.L.data() + sz(p) * M;
            double sum = 0.0;
            for (size_t i = sz(p) + 1; i < M; ++i) sum += col[i] * loc[i];
            loc[sz(p)] -= sum;
        }
        for (int32_t p = 0; p < fr.ne; ++p) y[sz(fr.idx[sz(p)])] = loc[sz(p)];
    }
    for (int32_t i = 0; i < n; ++i) x[i] = y[sz(pos_[sz(i)])] * (scale_.empty() ? 1.0 : scale_[sz(pos_[sz(i)])]);
}

int NativeLdlt::solve(double* rhs, int32_t nrhs, const LdltControls& c, const std::vector<int32_t>& irn,
                      const std::vector<int32_t>& jcn, const std::vector<double>& values) const {
    if (!valid_) return kLdltNotReady;
    const size_t n = sz(n_);
    std::vector<double> b, r, y(n), loc(sz(maxOrder_));
    for (int32_t k = 0; k < nrhs; ++k) {
        double* x = rhs + sz(k) * n;
        if (c.refineSteps > 0) b.assign(x, x + n);
        solveOnce(x, y, loc);
        for (int32_t step = 0; step < c.refineSteps; ++step) {
            r = b;
            for (size_t q = 0; q < values.size(); ++q) {
                const size_t i = sz(irn[q] - 1), j = sz(jcn[q] - 1);
                r[i] -= values[q] * x[j];
                if (i != j) r[j] -= values[q] * x[i];
            }
            solveOnce(r.data(), y, loc);
            for (size_t i = 0; i < n; ++i) x[i] += r[i];
        }
    }
    return kLdltOk;
}

}  // namespace ldlt
