// The native multifrontal LDL' engine. Nothing here is shared between
// objects, and no library with process-wide state is called after the
// ordering, so separate systems factorise and solve in separate threads at
// once.
//
// Symbolic phase: elimination tree of the given order, postorder, column
// counts, fundamental supernodes merged while small, front row structures,
// predicted work per front and per subtree.
// Numeric phase: for each front in postorder, assemble original entries and
// the children's contribution blocks (which carry their delayed columns),
// eliminate the fully-summed columns with 1x1 / 2x2 pivots that pass the
// threshold test over the whole column, delay the rest to the parent, and
// update the remaining block. Roots (and static pivoting) eliminate everything.
//
// Threads: a front depends only on its children's blocks, assembled in the
// order of the children, and every front's arithmetic is fixed by its sizes.
// So independent subtrees run on separate threads, the fronts above them run
// after them with their column updates spread over the threads, and the
// factors, inertia and solutions are the same bits at every thread count.
#include <cblas.h>
#include <omp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>
#include <queue>
#include <system_error>

#include "linalg/blas.h"
#include "linalg/ldlt/backends.h"
#include "linalg/ldlt/engine_pool.h"

namespace ldlt {

namespace {

constexpr int32_t kMergeBelow = 16;  // a front and its parent both this narrow merge

// A solve shares a front with the pool in blocks of rows (forward) or pivots
// (backward), from a few to these many as the threshold work grows; the
// blocks change no bits.
constexpr size_t kSolveRowsMax = 256;
constexpr size_t kSolvePivotsMax = 32;
size_t solveBlock(double teamFrom, size_t most) {
    return std::clamp<size_t>(static_cast<size_t>(teamFrom / 4000.0), 4, most);
}

// Below controls.parallelFrom operations a factorisation or solve stays on
// one thread (the threads would cost more to start than they save). A front
// above the subtrees shares work with the pool from twice that (teamFrom_):
// its remaining block's update when r^2 q reaches it, a panel's application
// when that is twice as large (in runs of kFlushColumns columns taken by
// whichever thread is free), and its copies and fills, bound by memory, only
// when M^2 reaches it (in runs of kBulkColumns). Every shared step ends with
// the caller waiting for the pool, which on a loaded machine costs more than
// small steps save.
constexpr double kTeamFactor = 2.0;
constexpr double kTeamFlushShare = 2.0;
constexpr int32_t kFlushColumns = 4;
// A panel's product on the fully-summed columns from this many operations,
// in tiles of these many columns and rows.
constexpr double kBlockedFlushMin = 2e4;
constexpr int32_t kFlushTileColumns = 64;
constexpr int32_t kFlushTileRows = 512;
constexpr double kBulkShare = 1.0;
constexpr int32_t kBulkColumns = 16;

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

// Column col of a front (m rows) takes the update of the 1x1 pivot at
// position e, whose column piv is not yet scaled: f = piv[col's index] / d.
TX_VECTOR_CLONES void updateOne(double* __restrict col, const double* __restrict piv, int32_t e, int32_t m, double f) {
    if (f == 0.0) return;
    for (int32_t i = e + 1; i < m; ++i) col[i] -= f * piv[i];
}

TX_VECTOR_CLONES void scaleColumn(double* own, int32_t from, int32_t m, double d) {
    for (int32_t i = from; i < m; ++i) own[i] /= d;
}

// The update of the 2x2 pivot at positions e, e+1 with L columns l1, l2 and
// w1, w2 the column's entries in the pivot's two unscaled columns.
TX_VECTOR_CLONES void updateTwo(double* __restrict col, const double* __restrict l1, const double* __restrict l2,
                                int32_t e, int32_t m, double w1, double w2) {
    for (int32_t i = e + 2; i < m; ++i) col[i] -= l1[i] * w1 + l2[i] * w2;
}

// Pivots waiting in a front's panel before the other columns take them.
constexpr int32_t kPanel = 32;
// Fronts fetched this many ahead where tiny fronts come by the thousand.
constexpr int32_t kChildAhead = 8;

// x[i] -= col[i] * v over [from, to).
TX_VECTOR_CLONES void subtractScaled(double* __restrict x, const double* __restrict col, size_t from, size_t to,
                                     double v) {
    for (size_t i = from; i < to; ++i) x[i] -= col[i] * v;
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

// sum a[i] b[i] over [0, n) in eight running sums, lane k taking i = k mod 8,
// added pairwise at the end: a fixed order, whichever code path runs it.
TX_VECTOR_CLONES double dotLanes(const double* a, const double* b, size_t n) {
    Lanes lo = {0.0, 0.0, 0.0, 0.0}, hi = lo;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        Lanes va, vb, wa, wb;
        __builtin_memcpy(&va, a + i, sizeof va);
        __builtin_memcpy(&vb, b + i, sizeof vb);
        __builtin_memcpy(&wa, a + i + 4, sizeof wa);
        __builtin_memcpy(&wb, b + i + 4, sizeof wb);
        lo += va * vb;
        hi += wa * wb;
    }
    const Lanes both = lo + hi;
    double sum = (both[0] + both[1]) + (both[2] + both[3]);
    for (; i < n; ++i) sum += a[i] * b[i];
    return sum;
}

// x[i] -= c0[i] v0, then c1[i] v1, ... for up to four columns in one pass:
// each entry takes the same subtractions in the same order as one pass per
// column would give it.
TX_VECTOR_CLONES void subtractScaledFour(double* __restrict x, const double* const* cols, const double* v, int count,
                                         size_t from, size_t to) {
    if (count == 4) {
        const double *c0 = cols[0], *c1 = cols[1], *c2 = cols[2], *c3 = cols[3];
        const double v0 = v[0], v1 = v[1], v2 = v[2], v3 = v[3];
        for (size_t i = from; i < to; ++i) x[i] = (((x[i] - c0[i] * v0) - c1[i] * v1) - c2[i] * v2) - c3[i] * v3;
        return;
    }
    for (int q = 0; q < count; ++q)
        for (size_t i = from; i < to; ++i) x[i] -= cols[q][i] * v[q];
}

// S(i, j) -= sum_p L(i, p) W(j, p) for i >= j on an r x r block of leading
// dimension ld; L and W are r x q with leading dimension r. Packed register
// blocks keep the inner loop in cache and the summation order fixed.
// lp and wp are the caller's zeroed buffers for the packed copies (sized by
// packedSizes); nothing in here allocates, so no exception passes through the
// vector clones.
constexpr int kRi = 8, kRj = 4;
void packedSizes(int32_t r, int32_t q, size_t& lpSize, size_t& wpSize) {
    lpSize = sz((r + kRi - 1) / kRi) * kRi * sz(q);
    wpSize = sz((r + kRj - 1) / kRj) * kRj * sz(q);
}

TX_VECTOR_CLONES void lowerUpdate(int32_t r, int32_t q, const double* L, const double* W, double* S, int64_t ld,
                                  double* lp, double* wp) {
    if (r == 0 || q == 0) return;
    const int32_t rb = (r + kRi - 1) / kRi, cb = (r + kRj - 1) / kRj;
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
        const double* wb = wp + sz(jb) * sz(q) * kRj;
        for (int32_t ib = j0 / kRi; ib < rb; ++ib) {
            const int32_t i0 = ib * kRi;
            const double* lb = lp + sz(ib) * sz(q) * kRi;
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

// The same update on large blocks through the platform BLAS, in tiles:
// column panels of kBlasPanel, each a diagonal block (into scratch, its lower
// part applied) and row blocks of kBlasRows below it, in place. The tiles
// depend on the sizes alone and write disjoint parts of S, so they may run on
// separate threads and the factors stay the same bits.
constexpr int32_t kBlasPanel = 128;
constexpr int32_t kBlasRows = 256;
constexpr double kBlasUpdateMin = 1e4;  // r^2 q below this: the packed loops are as fast

int32_t tileCount(int32_t r) {
    int32_t count = 0;
    for (int32_t j0 = 0; j0 < r; j0 += kBlasPanel) {
        const int32_t below = r - j0 - std::min(kBlasPanel, r - j0);
        count += 1 + (below + kBlasRows - 1) / kBlasRows;
    }
    return count;
}

// Tile `tile` of the order above; L has leading dimension ldl, W r.
void updateTile(int32_t tile, int32_t r, int32_t q, const double* L, int64_t ldl, const double* W, double* S,
                int64_t ld, double* scratch) {
    int32_t j0 = 0;
    for (;; j0 += kBlasPanel) {
        const int32_t below = r - j0 - std::min(kBlasPanel, r - j0);
        const int32_t tiles = 1 + (below + kBlasRows - 1) / kBlasRows;
        if (tile < tiles) break;
        tile -= tiles;
    }
    const int32_t jb = std::min(kBlasPanel, r - j0);
    if (tile == 0) {
        cblas_dgemm(CblasColMajor, CblasNoTrans, CblasTrans, jb, jb, q, 1.0, L + j0, static_cast<int>(ldl), W + j0, r,
                    0.0, scratch, jb);
        for (int32_t j = 0; j < jb; ++j) {
            double* sc = S + sz(j0 + j) * sz(ld) + sz(j0);
            const double* tc = scratch + sz(j) * sz(jb);
            for (int32_t i = j; i < jb; ++i) sc[i] -= tc[i];
        }
        return;
    }
    const int32_t i0 = j0 + jb + (tile - 1) * kBlasRows;
    const int32_t rows = std::min(kBlasRows, r - i0);
    cblas_dgemm(CblasColMajor, CblasNoTrans, CblasTrans, rows, jb, q, -1.0, L + i0, static_cast<int>(ldl), W + j0, r,
                1.0, S + sz(j0) * sz(ld) + sz(i0), static_cast<int>(ld));
}


// body(thread, k) for k in [0, count), in runs of `run` handed to whichever
// thread of the pool is free.
template <class Body>
void eachTask(EnginePool& pool, int32_t count, int32_t run, Body&& body) {
    pool.run((count + run - 1) / run, [&](int32_t tid, int32_t chunk) {
        for (int32_t k = chunk * run; k < std::min(count, (chunk + 1) * run); ++k) body(tid, k);
    });
}

// A front or the contribution stack may grow by delays to this many times
// the working memory the analysis predicted (and always to kGrowthFloor
// entries) before the factorisation ends as out of memory.
constexpr double kGrowthAllowed = 8.0;
constexpr double kGrowthFloor = 16.0 * 1048576.0;

// Bytes a factorisation may take: the memory cap, else the machine's memory.
double workingMemoryBound(const LdltControls& c) {
    if (c.memoryLimitMb > 0) return static_cast<double>(c.memoryLimitMb) * 1048576.0;
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0) return std::numeric_limits<double>::infinity();
    return static_cast<double>(pages) * static_cast<double>(pageSize);
}

// Working memory each thread of a parallel factorisation may add to the
// one-thread peak while the subtrees run, in entries (at most 4 MB).
constexpr int64_t kThreadAllowance = 512 * 1024;

// Subtrees below 1/kTaskShare of a thread's share of the work go to the
// pool several at a time, up to that much work together.
constexpr double kTaskShare = 4.0;

// Predicted operations that pay for one more thread, in multiples of the
// controls' parallelFrom (2e6 by default): of the subtrees, which the
// threads take whole, and of the largest front, whose updates they share.
// Below them a thread's start, its wake-ups and the heap it keeps of
// what it allocated cost more than it saves (a 3-D grid of 10^4 rows, with
// most of its work in a few fronts of order 1000, ran no faster on 8
// threads than on one and held 5 MB more).
constexpr double kLaneWork = 25.0;
constexpr double kTeamLaneWork = 50.0;

// A factorisation over several threads keeps every lane's buffers and the
// last factors of the fronts above from one call to the next while the
// lanes' buffers stay within this many entries together (8 MB): mapping
// them afresh each time, and the page faults of their first writes, made a
// mid-size factorisation (10^4 rows) no faster on 8 threads than on one.
constexpr size_t kKeptLanes = 1024 * 1024;

// Dead parts of a lane's buffers from this many entries are given back to
// the system: at the largest fronts they would otherwise sit beside the
// front, its factors and its children's blocks.
constexpr size_t kTrimFrom = 4 * 1048576;

// The pages of b past its first `keep` entries go back to the system when
// there are many, the mapping kept: they read as zeros afterwards (every
// entry is written before it is read) and come back as they are written.
// Blocks on the heap are left alone.
void dropPages(const void* begin, const void* end) {
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGE_SIZE));
    const uintptr_t from = (reinterpret_cast<uintptr_t>(begin) + page - 1) / page * page;
    const uintptr_t to = reinterpret_cast<uintptr_t>(end) / page * page;
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

template <size_t MapFrom>
void dropPagesPast(RawDoublesFrom<MapFrom>& b, size_t keep, size_t atLeast = kTrimFrom) {
    if (!b.mapped() || keep >= b.size() || b.size() - keep < atLeast) return;
    dropPages(b.data() + keep, b.data() + b.size());
}

// A consumed vector of a lane: a mapped one stays mapped for the next
// factorisation, emptied and its pages given back; one on the heap is freed.
template <class T>
void emptyLaneVector(LaneVec<T>& v) {
    if (!EngineAllocator<T, kLaneMappedFrom>::mapped(v.capacity())) {
        LaneVec<T>().swap(v);
        return;
    }
    v.clear();
    dropPages(v.data(), v.data() + v.capacity());
}

template <class T>
std::unique_ptr<T> makeTracked() {
    if (memoryInjectedFailure()) throw std::bad_alloc();
    return std::make_unique<T>();
}

}  // namespace

int32_t engineThreads(const LdltControls& c) {
    if (c.threads <= 1 || omp_in_parallel()) return 1;
    return c.threads;
}

// The count follows from the analysis and the controls alone, and the bits
// are those of any other count.
int32_t NativeLdlt::threadsFor(const LdltControls& c) {
    const int32_t asked = engineThreads(c);
    laneThreads_ = asked;
    if (asked <= 1 || !(c.parallelFrom > 0.0)) return asked;
    if (laneAsked_ != asked || laneFrom_ != c.parallelFrom) {
        std::unique_ptr<Schedule> local;
        const double inSubtrees = scheduleFor(asked, c.parallelFrom, local).inSubtrees;
        double largest = 0.0;
        for (double work : frontWork_) largest = std::max(largest, work);
        const double lanes = std::max(std::floor(inSubtrees / (kLaneWork * c.parallelFrom)),
                                      std::floor(largest / (kTeamLaneWork * c.parallelFrom)));
        laneCap_ = lanes >= static_cast<double>(asked) ? asked : std::max(1, static_cast<int32_t>(lanes));
        laneAsked_ = asked;
        laneFrom_ = c.parallelFrom;
    }
    laneThreads_ = laneCap_;
    return laneThreads_;
}

// The object's pool for `threads`, held for one call: empty when another
// call holds it (this one then works alone, with the same bits) or when the
// threads cannot be started.
class NativeLdlt::PoolHold {
public:
    PoolHold(const NativeLdlt& owner, int32_t threads) {
        if (threads <= 1) return;
        std::lock_guard<std::mutex> hold(owner.poolMutex_);
        std::unique_ptr<EnginePool>& pool = owner.pool_;
        if (pool && pool->threads() != threads) {
            if (!pool->tryAcquire()) return;
            pool->release();
            pool.reset();
        }
        if (!pool) {
            if (memoryInjectedFailure()) throw std::bad_alloc();
            try {
                pool = std::make_unique<EnginePool>(threads);
            } catch (const std::system_error&) {
                return;
            }
        }
        if (pool->tryAcquire()) {
            pool_ = pool.get();
            // The team's BLAS calls run on their own threads: a BLAS pool
            // started under each of them oversubscribes the cores.
            serialBlas_.emplace();
        }
    }
    ~PoolHold() {
        serialBlas_.reset();
        if (pool_) pool_->release();
    }
    PoolHold(const PoolHold&) = delete;
    PoolHold& operator=(const PoolHold&) = delete;
    EnginePool* get() const { return pool_; }
    int32_t threads() const { return pool_ ? pool_->threads() : 1; }

private:
    EnginePool* pool_ = nullptr;
    std::optional<PlatformBlasSerialRegion> serialBlas_;
};

NativeLdlt::NativeLdlt() = default;
NativeLdlt::~NativeLdlt() = default;

int NativeLdlt::analyse(int32_t n, const Vec<int32_t>& irn, const Vec<int32_t>& jcn, const Vec<int32_t>& permIn,
                        LdltInfo& info, bool pairedOrder, int32_t* frontsOnly) {
    n_ = n;
    valid_ = false;
    fronts_.clear();
    Vec<int32_t>().swap(frontRows_);
    schedule_.reset();
    laneAsked_ = 0;
    Vec<OwnBlock>().swap(ownBlocks_);
    const int64_t nnz = static_cast<int64_t>(irn.size());
    Vec<int32_t> p0(sz(n));
    for (int32_t i = 0; i < n; ++i) p0[sz(i)] = permIn.size() == sz(n) ? permIn[sz(i)] - 1 : i;

    // Rows of the strictly lower pattern in a numbering: for row r the columns c < r.
    auto rowLists = [&](const Vec<int32_t>& pos, Vec<int64_t>& start, Vec<int32_t>& cols) {
        start.assign(sz(n) + 1, 0);
        for (int64_t k = 0; k < nnz; ++k) {
            const int32_t a = pos[sz(irn[sz(k)] - 1)], b = pos[sz(jcn[sz(k)] - 1)];
            if (a != b) ++start[sz(std::max(a, b)) + 1];
        }
        for (int32_t i = 0; i < n; ++i) start[sz(i) + 1] += start[sz(i)];
        cols.assign(sz(start[sz(n)]), 0);
        Vec<int64_t> fill(start.begin(), start.end() - 1);
        for (int64_t k = 0; k < nnz; ++k) {
            const int32_t a = pos[sz(irn[sz(k)] - 1)], b = pos[sz(jcn[sz(k)] - 1)];
            if (a != b) cols[sz(fill[sz(std::max(a, b))]++)] = std::min(a, b);
        }
    };
    Vec<int64_t> rs;
    Vec<int32_t> rc;
    rowLists(p0, rs, rc);

    // Elimination tree with path compression.
    Vec<int32_t> parent(sz(n), -1), ancestor(sz(n), -1);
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
    Vec<int32_t> head(sz(n), -1), next(sz(n), -1), post;
    post.reserve(sz(n));
    for (int32_t v = n - 1; v >= 0; --v) {
        const int32_t p = parent[sz(v)];
        if (p != -1) {
            next[sz(v)] = head[sz(p)];
            head[sz(p)] = v;
        }
    }
    {
        Vec<int32_t> stack;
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
    Vec<int32_t> postIndex(sz(n));
    for (int32_t k = 0; k < n; ++k) postIndex[sz(post[sz(k)])] = k;
    pos_.assign(sz(n), 0);
    for (int32_t i = 0; i < n; ++i) pos_[sz(i)] = postIndex[sz(p0[sz(i)])];
    Vec<int32_t> par(sz(n), -1);
    for (int32_t v = 0; v < n; ++v)
        if (parent[sz(v)] != -1) par[sz(postIndex[sz(v)])] = postIndex[sz(parent[sz(v)])];
    rowLists(pos_, rs, rc);

    // Column counts (diagonal included) by row subtrees.
    Vec<int64_t> cc(sz(n), 1);
    Vec<int32_t> mark(sz(n), -1), childCount(sz(n), 0);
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
    // In a matched order each pair's second column also has the leaf of the
    // pair's other neighbour (a control eliminated first) as a child: the
    // fundamental rule would break every separator's chain at each pair into
    // narrow fronts of hundreds of rows, which cost their zeroing, assembly
    // and copies many times over their arithmetic. There a column joins the
    // chain whenever its structure nests, as any supernode may: the other
    // children's blocks assemble into the whole front.
    Vec<int32_t> first, ncols;
    Vec<int64_t> front;
    for (int32_t j = 0; j < n; ++j) {
        const bool joins = j > 0 && par[sz(j) - 1] == j && (pairedOrder || childCount[sz(j)] == 1) &&
                           cc[sz(j) - 1] == cc[sz(j)] + 1;
        if (joins) {
            ++ncols.back();
        } else {
            first.push_back(j);
            ncols.push_back(1);
            front.push_back(cc[sz(j)]);
        }
    }
    const int32_t ns0 = static_cast<int32_t>(first.size());
    Vec<int32_t> snOf(sz(n));
    for (int32_t s = 0; s < ns0; ++s)
        for (int32_t j = first[sz(s)]; j < first[sz(s)] + ncols[sz(s)]; ++j) snOf[sz(j)] = s;
    Vec<char> merged(sz(ns0), 0);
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
    if (frontsOnly) {
        *frontsOnly = ns0 - static_cast<int32_t>(std::count(merged.begin(), merged.end(), char{1}));
        return kLdltOk;
    }
    // Reserved at its size: grown by doubling, the array of fronts (large
    // beside their own data when most fronts are a pair of columns) would
    // keep up to twice the room for the life of the analysis.
    std::vector<Front, EngineAllocator<Front>> fronts;
    fronts.reserve(sz(ns0 - std::count(merged.begin(), merged.end(), char{1})));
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
        Vec<int64_t> fill(colStart_.begin(), colStart_.end() - 1);
        for (int64_t k = 0; k < nnz; ++k) {
            const int32_t a = pos_[sz(irn[sz(k)] - 1)], b = pos_[sz(jcn[sz(k)] - 1)];
            const int64_t at = fill[sz(std::min(a, b))]++;
            entryRow_[sz(at)] = std::max(a, b);
            entrySrc_[sz(at)] = k;
        }
    }

    // Children of each front, increasing; a front's children precede it.
    kidStart_.assign(sz(ns) + 1, 0);
    for (int32_t s = 0; s < ns; ++s)
        if (fronts[sz(s)].parent != -1) ++kidStart_[sz(fronts[sz(s)].parent) + 1];
    for (int32_t s = 0; s < ns; ++s) kidStart_[sz(s) + 1] += kidStart_[sz(s)];
    kids_.assign(sz(kidStart_[sz(ns)]), 0);
    {
        Vec<int32_t> fill(kidStart_.begin(), kidStart_.end() - 1);
        for (int32_t s = 0; s < ns; ++s)
            if (fronts[sz(s)].parent != -1) kids_[sz(fill[sz(fronts[sz(s)].parent)]++)] = s;
    }

    // Row structures below each front: its own entries and its children's rows.
    std::fill(mark.begin(), mark.end(), -1);
    double flops = 0.0;
    int64_t entries = 0;
    maxFront_ = 0;
    frontWork_.assign(sz(ns), 0.0);
    subtreeWork_.assign(sz(ns), 0.0);
    subtreeFronts_.assign(sz(ns), 1);
    Vec<int32_t> frontRows, rows;
    {
        int64_t predicted = 0;
        for (int32_t s = 0; s < ns0; ++s)
            if (!merged[sz(s)]) predicted += front[sz(s)];
        frontRows.reserve(sz(predicted));
    }
    for (int32_t s = 0; s < ns; ++s) {
        Front& f = fronts[sz(s)];
        const int32_t last = f.first + f.ncols - 1;
        rows.clear();
        for (int32_t j = f.first; j <= last; ++j)
            for (int64_t k = colStart_[sz(j)]; k < colStart_[sz(j) + 1]; ++k) {
                const int32_t r = entryRow_[sz(k)];
                if (r > last && mark[sz(r)] != s) {
                    mark[sz(r)] = s;
                    rows.push_back(r);
                }
            }
        for (int32_t q = kidStart_[sz(s)]; q < kidStart_[sz(s) + 1]; ++q) {
            const Front& kid = fronts[sz(kids_[sz(q)])];
            for (int64_t k = kid.rowsAt + kid.ncols; k < kid.rowsAt + kid.ncols + kid.nrows; ++k) {
                const int32_t r = frontRows[sz(k)];
                if (r > last && mark[sz(r)] != s) {
                    mark[sz(r)] = s;
                    rows.push_back(r);
                }
            }
        }
        std::sort(rows.begin(), rows.end());
        f.rowsAt = static_cast<int64_t>(frontRows.size());
        f.nrows = static_cast<int32_t>(rows.size());
        for (int32_t j = f.first; j <= last; ++j) frontRows.push_back(j);
        frontRows.insert(frontRows.end(), rows.begin(), rows.end());
        const int64_t m = f.ncols + static_cast<int64_t>(rows.size());
        double work = 0.0;
        for (int64_t j = 0; j < f.ncols; ++j) work += static_cast<double>(m - j) * static_cast<double>(m - j);
        flops += work;
        frontWork_[sz(s)] = work;
        subtreeWork_[sz(s)] += work;
        if (f.parent != -1) {
            subtreeWork_[sz(f.parent)] += subtreeWork_[sz(s)];
            subtreeFronts_[sz(f.parent)] += subtreeFronts_[sz(s)];
        }
        entries += f.ncols * m - static_cast<int64_t>(f.ncols) * (f.ncols - 1) / 2;
        maxFront_ = std::max(maxFront_, m);
    }
    // The contribution stack one front after another, without delays: the
    // children's blocks leave it before the front's own block goes on. A
    // front with many wide children (dense rows ordered last) keeps them all
    // there at once, and that may outgrow the factors by far.
    {
        int64_t onStack = 0, peak = 0;
        auto blockOf = [&](int32_t s) -> int64_t {
            const Front& f = fronts[sz(s)];
            if (f.parent == -1) return 0;
            const int64_t mc = static_cast<int64_t>(f.nrows);
            return mc * (mc + 1) / 2;
        };
        for (int32_t s = 0; s < ns; ++s) {
            for (int32_t q = kidStart_[sz(s)]; q < kidStart_[sz(s) + 1]; ++q) onStack -= blockOf(kids_[sz(q)]);
            onStack += blockOf(s);
            peak = std::max(peak, onStack);
        }
        predictedStack_ = peak;
    }
    fronts_ = std::move(fronts);
    frontRows_ = std::move(frontRows);
    info.predictedFlops = flops;
    info.predictedFactorEntries = entries;
    info.predictedRealSpace = entries;
    info.predictedIntSpace = nnz + n;
    info.predictedStackEntries = predictedStack_;
    return kLdltOk;
}

// The split of the assembly tree for a thread count: subtrees that the
// threads take one at a time (largest first), and the fronts above them.
// Heaviest subtrees are split into their children until every subtree is a
// small share of the work, so that the threads stay evenly loaded.
const NativeLdlt::Schedule& NativeLdlt::scheduleFor(int32_t threads, double parallelFrom,
                                                    std::unique_ptr<Schedule>& local) const {
    if (schedule_ && schedule_->threads == threads && schedule_->parallelFrom == parallelFrom) return *schedule_;
    local = makeTracked<Schedule>();
    Schedule& sc = *local;
    sc.threads = threads;
    sc.parallelFrom = parallelFrom;
    const int32_t ns = static_cast<int32_t>(fronts_.size());
    sc.top.assign(sz(ns), 0);
    double total = 0.0;
    for (int32_t s = 0; s < ns; ++s)
        if (fronts_[sz(s)].parent == -1) total += subtreeWork_[sz(s)];
    if (threads <= 1 || total < parallelFrom) {
        std::fill(sc.top.begin(), sc.top.end(), 1);
        return sc;
    }
    sc.team = true;
    const double target = total / (4.0 * threads);
    auto lighter = [&](int32_t a, int32_t b) {
        const double wa = subtreeWork_[sz(a)], wb = subtreeWork_[sz(b)];
        return wa != wb ? wa < wb : a > b;
    };
    std::priority_queue<int32_t, Vec<int32_t>, decltype(lighter)> heap(lighter);
    for (int32_t s = 0; s < ns; ++s)
        if (fronts_[sz(s)].parent == -1) heap.push(s);
    while (!heap.empty()) {
        const int32_t s = heap.top();
        if (subtreeWork_[sz(s)] <= target || kidStart_[sz(s)] == kidStart_[sz(s) + 1]) break;
        heap.pop();
        sc.top[sz(s)] = 1;
        for (int32_t q = kidStart_[sz(s)]; q < kidStart_[sz(s) + 1]; ++q) heap.push(kids_[sz(q)]);
    }
    Vec<int32_t> subtrees;
    while (!heap.empty()) {
        subtrees.push_back(heap.top());
        heap.pop();
    }
    // The subtrees go on separate threads only when that saves more work
    // than starting the threads costs: a tree that is mostly one chain (a
    // banded system) leaves crumbs beside the chain, and the threads would
    // only wait for one another. The fronts above may still share their
    // updates.
    double inSubtrees = 0.0, largest = 0.0;
    for (int32_t root : subtrees) {
        inSubtrees += subtreeWork_[sz(root)];
        largest = std::max(largest, subtreeWork_[sz(root)]);
    }
    if (inSubtrees - std::max(largest, inSubtrees / threads) < parallelFrom) {
        std::fill(sc.top.begin(), sc.top.end(), 1);
        return sc;
    }
    sc.inSubtrees = inSubtrees;
    // Tasks: a subtree of a share of the work alone, the smaller ones
    // together in postorder up to that share, heaviest task first.
    const double grain = target / kTaskShare;
    std::sort(subtrees.begin(), subtrees.end());
    struct Task {
        int32_t from, to;
        double work;
    };
    Vec<Task> tasks;
    for (size_t q = 0; q < subtrees.size(); ++q) {
        const double work = subtreeWork_[sz(subtrees[q])];
        Task* open = tasks.empty() ? nullptr : &tasks.back();
        if (work < grain && open && subtreeWork_[sz(subtrees[sz(open->from)])] < grain &&
            open->work + work <= grain) {
            open->to = static_cast<int32_t>(q) + 1;
            open->work += work;
        } else {
            tasks.push_back({static_cast<int32_t>(q), static_cast<int32_t>(q) + 1, work});
        }
    }
    std::stable_sort(tasks.begin(), tasks.end(), [](const Task& a, const Task& b) { return a.work > b.work; });
    sc.taskStart.assign(1, 0);
    sc.rootSlot.assign(sz(ns), -1);
    for (size_t t = 0; t < tasks.size(); ++t) {
        for (int32_t q = tasks[t].from; q < tasks[t].to; ++q) {
            sc.rootSlot[sz(subtrees[sz(q)])] = static_cast<int32_t>(t);
            sc.roots.push_back(subtrees[sz(q)]);
        }
        sc.taskStart.push_back(static_cast<int32_t>(sc.roots.size()));
    }
    const size_t taskCount = tasks.size();
    sc.taskFront.assign(taskCount, 0);
    sc.taskStack.assign(taskCount, 0);
    sc.taskNeed.assign(taskCount, 0);
    sc.taskBlock.assign(taskCount, 0);
    for (size_t t = 0; t < taskCount; ++t) {
        // The subtrees of a task run one after another on one lane: it holds
        // the largest of their working memory and all of their root blocks.
        int64_t working = 0;
        for (int32_t q = sc.taskStart[t]; q < sc.taskStart[t + 1]; ++q) {
            const int32_t root = sc.roots[sz(q)];
            int64_t onStack = 0, stackPeak = 0, front = 0, frontWork = 0;
            for (int32_t s = root - subtreeFronts_[sz(root)] + 1; s <= root; ++s) {
                const Front& f = fronts_[sz(s)];
                const int64_t mc = static_cast<int64_t>(f.nrows), m = f.ncols + mc;
                front = std::max(front, m * m);
                frontWork = std::max(frontWork, m * m + mc * f.ncols);
                for (int32_t k = kidStart_[sz(s)]; k < kidStart_[sz(s) + 1]; ++k) {
                    const int64_t kc = static_cast<int64_t>(fronts_[sz(kids_[sz(k)])].nrows);
                    onStack -= kc * (kc + 1) / 2;
                }
                if (s != root) onStack += mc * (mc + 1) / 2;
                stackPeak = std::max(stackPeak, onStack);
            }
            const int64_t rc = static_cast<int64_t>(fronts_[sz(root)].nrows);
            sc.taskFront[t] = std::max(sc.taskFront[t], front);
            sc.taskStack[t] = std::max(sc.taskStack[t], stackPeak);
            sc.taskBlock[t] += fronts_[sz(root)].parent == -1 ? 0 : rc * (rc + 1) / 2;
            working = std::max(working, frontWork + stackPeak);
        }
        sc.taskNeed[t] = working + sc.taskBlock[t];
    }
    // One thread peaks where the factors done, a front and the stack below
    // and under it weigh most together; while the subtrees run, at most
    // their own factors exist, so their working memory may take the rest of
    // that peak. It may always take the one-thread buffers' size, and each
    // thread a small allowance: where the subtrees hold most of the factors
    // (nested dissection on a grid) the rest alone runs them nearly one at
    // a time.
    int64_t subtreeFactors = 0, done = 0, onePeak = 0;
    {
        int64_t stack = 0;
        for (int32_t s = 0; s < ns; ++s) {
            const Front& f = fronts_[sz(s)];
            const int64_t k = f.ncols, mc = static_cast<int64_t>(f.nrows), m = k + mc;
            onePeak = std::max(onePeak, done + m * m + stack);
            for (int32_t q = kidStart_[sz(s)]; q < kidStart_[sz(s) + 1]; ++q) {
                const int64_t kc = static_cast<int64_t>(fronts_[sz(kids_[sz(q)])].nrows);
                stack -= kc * (kc + 1) / 2;
            }
            if (f.parent != -1) stack += mc * (mc + 1) / 2;
            const int64_t entries = k * m - k * (k - 1) / 2;
            done += entries;
            if (!sc.top[sz(s)]) subtreeFactors += entries;
        }
    }
    // The threads' allowances together stay within a quarter of the
    // one-thread peak: on a small system 4 MB a thread came to more than
    // the factorisation's own memory.
    const int64_t allowance = std::min(kThreadAllowance, onePeak / (4 * static_cast<int64_t>(threads)));
    sc.workBudget = std::max(maxFront_ * maxFront_ + predictedStack_, onePeak - subtreeFactors) + threads * allowance;
    // The fronts above in postorder on their own stack: the subtrees' root
    // blocks are not on it.
    int64_t onStack = 0;
    auto blockOf = [&](int32_t s) -> int64_t {
        const int64_t mc = static_cast<int64_t>(fronts_[sz(s)].nrows);
        return fronts_[sz(s)].parent == -1 ? 0 : mc * (mc + 1) / 2;
    };
    for (int32_t s = 0; s < ns; ++s) {
        if (!sc.top[sz(s)]) continue;
        for (int32_t q = kidStart_[sz(s)]; q < kidStart_[sz(s) + 1]; ++q)
            if (sc.top[sz(kids_[sz(q)])]) onStack -= blockOf(kids_[sz(q)]);
        onStack += blockOf(s);
        sc.topStack = std::max(sc.topStack, onStack);
        sc.topFront = std::max(sc.topFront, fronts_[sz(s)].ncols + static_cast<int64_t>(fronts_[sz(s)].nrows));
    }
    return sc;
}

void NativeLdlt::releaseNumbers() {
    valid_ = false;
    for (Front& f : fronts_) {
        Vec<int32_t>().swap(f.idx);
        Vec<int8_t>().swap(f.type);
        Vec<double>().swap(f.dinv);
        f.L.release();
        Vec<int32_t>().swap(f.kidPos);
    }
    Vec<double>().swap(scale_);
    Vec<Block>().swap(pending_);
    Vec<OwnBlock>().swap(ownBlocks_);
    {
        std::lock_guard<std::mutex> hold(scratchMutex_);
        scratch_ = SolveScratch();
    }
    lanes_.clear();
    factorEntries_ = 0;
}

int NativeLdlt::factorise(const double* values, const LdltControls& c, double maxAbs, LdltInfo& info) {
    valid_ = false;
    const int32_t n = n_;
    const int32_t ns = static_cast<int32_t>(fronts_.size());
    // The factors, the largest front and the contribution stack (without
    // delays) must fit in the memory cap, or in the machine when there is
    // none: a factorisation that cannot fit ends now, before it takes the
    // machine's memory. Delays may grow the fronts and the stack past the
    // prediction, up to kGrowthAllowed times the predicted working memory.
    {
        const double predicted = static_cast<double>(info.predictedFactorEntries) +
                                 static_cast<double>(maxFront_) * static_cast<double>(maxFront_) +
                                 static_cast<double>(predictedStack_);
        const double bound = workingMemoryBound(c);
        if (8.0 * predicted > bound) return kLdltOutOfMemory;
        growthLimit_ = static_cast<size_t>(std::min(bound / 8.0, std::max(kGrowthAllowed * predicted, kGrowthFloor)));
    }
    // Symmetric equilibration: a few sweeps towards unit row maxima.
    scale_.assign(c.scaling == 1 ? sz(n) : 0, 1.0);
    double scaledMax = maxAbs;
    if (c.scaling == 1) {
        Vec<double> rowMax(sz(n));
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
    Pivoting& pv = pivoting_;
    pv.values = values;
    pv.detect = c.detectNullPivots != 0;
    pv.tol = pv.detect ? nullPivotThreshold(c, scaledMax) : 0.0;
    pv.u = std::min(std::max(c.pivotThreshold, 0.0), 0.5);
    pv.noPivoting = c.pivotThreshold <= 0.0;
    pv.staticValue = -1.0;
    if (c.staticPivot >= 0) {
        pv.staticValue = c.staticPivot > 0 ? c.staticPivot * (c.staticPivotRelative ? maxAbs : 1.0)
                                            : std::sqrt(std::numeric_limits<double>::epsilon()) * scaledMax;
    }
    pv.staticOn = pv.staticValue > 0.0;

    PoolHold pool(*this, threadsFor(c));
    const int32_t threads = pool.threads();
    std::unique_ptr<Schedule> local;
    const Schedule& sc = scheduleFor(threads, c.parallelFrom, local);
    if (local) schedule_ = std::move(local);
    teamFrom_ = kTeamFactor * c.parallelFrom;
    const bool parallel = !sc.roots.empty();
    EnginePool* team = sc.team ? pool.get() : nullptr;
    info.threads = team ? threads : 1;
    // Lanes: one per thread of the subtrees, the last for the fronts above.
    const size_t laneCount = parallel ? sz(threads) + 1 : 1;
    while (lanes_.size() < laneCount) lanes_.push_back(makeTracked<Workspace>());
    for (size_t l = 0; l < laneCount; ++l) {
        Workspace& w = *lanes_[l];
        w.lane = static_cast<int32_t>(l);
        w.stackIdx.clear();
        w.valTop = 0;
    }
    // One thread's stack takes the predicted peak at once, rather than
    // reaching it by copies that hold twice as much.
    if (laneCount == 1) lanes_[0]->stackVal.grow(sz(predictedStack_));
    pending_.assign(sz(ns), Block{});
    // The last factors are dead from here on. Their pages go back, the
    // buffers staying mapped for the new ones: else the factors of the
    // fronts not reached yet, the largest among them, would sit beside the
    // working memory of the fronts near the root.
    for (Front& f : fronts_) {
        f.stop = -1;
        dropPagesPast(f.L, 0, 0);
    }
    // The root blocks hold data only within one factorisation, whichever
    // way it ends; their mapped buffers stay for the next one, without their
    // pages: mapping and unmapping them afresh each time had the threads
    // queue on the process's page tables.
    struct OwnBlocksGuard {
        NativeLdlt& self;
        ~OwnBlocksGuard() {
            for (OwnBlock& ob : self.ownBlocks_) {
                emptyLaneVector(ob.idx);
                emptyLaneVector(ob.val);
                ob.left = 0;
            }
            self.rootSlot_ = nullptr;
        }
    } ownBlocksGuard{*this};
    if (parallel) {
        ownBlocks_.resize(sz(sc.tasks()));
        for (int32_t t = 0; t < sc.tasks(); ++t)
            for (int32_t k = sc.taskStart[sz(t)]; k < sc.taskStart[sz(t) + 1]; ++k)
                ownBlocks_[sz(t)].left += fronts_[sz(sc.roots[sz(k)])].parent != -1 ? 1 : 0;
        rootSlot_ = &sc.rootSlot;
    } else {
        Vec<OwnBlock>().swap(ownBlocks_);
    }

    // Subtrees first, each on one thread; a failure stops only its subtree,
    // and the first failure in postorder decides the outcome as it would one
    // front after another.
    std::atomic<bool> outOfMemory{false};
    if (parallel) {
        auto laneEntries = [&] {
            size_t entries = 0;
            for (size_t l = 0; l < laneCount; ++l) entries += lanes_[l]->bufferEntries();
            return entries;
        };
        const size_t keepUpTo = kKeptLanes;
        if (laneEntries() > keepUpTo) {
            // Each phase holds only its own buffers: the largest fronts' lane
            // is not needed while the subtrees run, and its front and stack
            // from the last factorisation would sit beside every thread's.
            lanes_[laneCount - 1]->releaseFrontBuffers();
            lanes_[laneCount - 1]->releaseStack();
            // Nor are the last factors of the fronts above: kept, they would
            // sit beside every thread's buffers until their fronts come again.
            for (int32_t s = 0; s < ns; ++s)
                if (sc.top[sz(s)]) fronts_[sz(s)].L.release();
        }
        // A subtree starts when its working memory fits beside that of the
        // subtrees running, the blocks of those finished and the buffers the
        // lanes keep, or when none runs. Which subtree runs where and when
        // changes no bits.
        std::mutex memoryMutex;
        std::condition_variable memoryFreed;
        int64_t inFlight = 0;
        int32_t running = 0;
        // What the lanes kept from the last factorisation is held already.
        Vec<int64_t> kept(laneCount, 0);
        for (size_t l = 0; l + 1 < laneCount; ++l) {
            kept[l] = static_cast<int64_t>(lanes_[l]->F.size() + lanes_[l]->stackVal.size());
            inFlight += kept[l];
        }
        pool.get()->run(sc.tasks(), [&](int32_t tid, int32_t task) {
            const size_t q = sz(task);
            Workspace& w = *lanes_[sz(tid)];
            int64_t& keptHere = kept[sz(tid)];
            const int64_t hold = std::max(sc.taskNeed[q] - sc.taskBlock[q], keptHere) + sc.taskBlock[q];
            {
                std::unique_lock<std::mutex> lock(memoryMutex);
                memoryFreed.wait(lock, [&] {
                    return running == 0 || inFlight + hold - keptHere <= sc.workBudget || outOfMemory.load();
                });
                inFlight += hold - keptHere;
                ++running;
            }
            struct Leave {
                Workspace& w;
                std::mutex& mutex;
                std::condition_variable& freed;
                int64_t& inFlight;
                int32_t& running;
                int64_t& kept;
                int64_t working;  // held beside the root's block
                size_t share;
                ~Leave() {
                    // A lane keeps buffers within its share of the budget for
                    // its next subtree: mapping them afresh for each subtree
                    // has the threads queue on the process's page tables.
                    const size_t buffers = w.F.size() + w.stackVal.size();
                    if (buffers > share) {
                        w.releaseFrontBuffers();
                        w.releaseStack();
                    } else {
                        w.stackIdx.clear();
                        w.valTop = 0;
                    }
                    {
                        std::lock_guard<std::mutex> lock(mutex);
                        kept = buffers > share ? 0 : static_cast<int64_t>(buffers);
                        inFlight -= working - kept;
                        --running;
                    }
                    freed.notify_all();
                }
            } leave{w, memoryMutex, memoryFreed, inFlight, running, keptHere, hold - sc.taskBlock[q],
                    sz(sc.workBudget / threads)};
            if (outOfMemory.load(std::memory_order_relaxed)) return;
            try {
                // Taken at once, rather than grown by copies front by front.
                w.F.grow(sz(sc.taskFront[q]));
                w.stackVal.grow(sz(sc.taskStack[q]));
                OwnBlock& ob = ownBlocks_[q];
                ob.idx.clear();
                ob.val.clear();
                ob.val.reserve(sz(sc.taskBlock[q]));
                for (int32_t k = sc.taskStart[q]; k < sc.taskStart[q + 1]; ++k) {
                    const int32_t root = sc.roots[sz(k)];
                    for (int32_t s = root - subtreeFronts_[sz(root)] + 1; s <= root; ++s)
                        if (factorFront(s, w, nullptr) != kLdltOk) break;
                }
            } catch (const std::bad_alloc&) {
                outOfMemory.store(true);
            } catch (const std::length_error&) {
                outOfMemory.store(true);
            }
        });
        if (outOfMemory.load()) return kLdltOutOfMemory;
        // Nothing of the subtree lanes' buffers is needed beside the fronts
        // above, unless they are small enough to keep for the next call.
        if (laneEntries() > keepUpTo) {
            for (size_t l = 0; l + 1 < laneCount; ++l) {
                lanes_[l]->releaseFrontBuffers();
                lanes_[l]->releaseStack();
            }
        }
        // The last lane takes its largest front and its stack's peak at once,
        // rather than growing by copies that hold the old and the new beside
        // each other.
        Workspace& last = *lanes_[laneCount - 1];
        const size_t topFront = sz(sc.topFront) * sz(sc.topFront);
        last.F.grow(topFront);
        last.stackVal.grow(sz(sc.topStack));
    }
    // The fronts above the subtrees, in postorder, up to the first failure.
    Workspace& top = *lanes_[laneCount - 1];
    int32_t failedAt = -1;
    for (int32_t s = 0; s < ns && failedAt < 0; ++s) {
        if (!sc.top[sz(s)]) {
            if (fronts_[sz(s)].stop >= 0) failedAt = s;
            continue;
        }
        if (factorFront(s, top, team) != kLdltOk) failedAt = s;
    }
    for (size_t l = 0; l < laneCount; ++l) {
        Workspace& w = *lanes_[l];
        // The buffers stay mapped for the next factorisation, but their
        // pages go back until then: the caller's solves and steps run
        // beside the factors alone.
        dropPagesPast(w.F, 0);
        dropPagesPast(w.stackVal, 0);
    }
    int64_t neg = 0, nulls = 0, perturbed = 0, eliminated = 0, factorEntries = 0, intSpace = 0;
    maxOrder_ = 0;
    for (int32_t s = 0; s < ns; ++s) {
        const Front& fr = fronts_[sz(s)];
        if (s == failedAt) {
            info.rank = static_cast<int32_t>(eliminated + fr.stop);
            return kLdltZeroPivot;
        }
        neg += fr.neg;
        nulls += fr.nulls;
        perturbed += fr.perturbed;
        eliminated += fr.ne;
        factorEntries += static_cast<int64_t>(fr.m) * fr.ne - static_cast<int64_t>(fr.ne) * (fr.ne - 1) / 2;
        intSpace += fr.m;
        maxOrder_ = std::max(maxOrder_, fr.m);
    }
    info.negEig = neg;
    info.nullPivots = nulls;
    info.perturbed = perturbed;
    info.rank = n - static_cast<int32_t>(nulls);
    info.factorEntries = factorEntries;
    info.realSpaceUsed = factorEntries;
    info.intSpaceUsed = intSpace;
    factorEntries_ = factorEntries;
    info.engineStatus = 0;
    info.engineDetail = 0;
    valid_ = true;
    return nulls > 0 ? kLdltSingular : kLdltOk;
}

// A leaf of one column (no children, a parent) whose pivot passes the 1x1
// test (or, in order, is no zero pivot), and whose update is below the
// platform BLAS's size: the operations
// of factorFront in the same order, without its dense front, panel and
// pivot search. The Newton system of an LP with few rows is mostly such
// fronts, and their set-up cost more than their arithmetic. False, with
// nothing written, when the pivot is null, to be delayed or stops the
// factorisation: factorFront then takes the front.
bool NativeLdlt::factorLeaf(int32_t s, Workspace& w) {
    const Pivoting& pv = pivoting_;
    Front& fr = fronts_[sz(s)];
    const int32_t j = fr.first, r = fr.nrows, m = r + 1;
    // The values come in the caller's order: a leaf a few fronts on starts
    // fetching its column now, rather than waiting on each entry then.
    if (sz(s + kChildAhead) < fronts_.size()) {
        const int32_t next = fronts_[sz(s + kChildAhead)].first;
        for (int64_t k = colStart_[sz(next)]; k < colStart_[sz(next) + 1]; ++k)
            __builtin_prefetch(pv.values + entrySrc_[sz(k)]);
    }
    // The pivot column in front order: the diagonal, then the rows below.
    LaneVec<double>& col = w.Lt;
    col.assign(sz(m), 0.0);
    const int32_t* rowsBegin = rowsOf(fr);
    const int32_t* rowsEnd = rowsBegin + r;
    const int32_t* hint = rowsBegin;
    for (int64_t k = colStart_[sz(j)]; k < colStart_[sz(j) + 1]; ++k) {
        const int32_t row = entryRow_[sz(k)];
        double v = pv.values[sz(entrySrc_[sz(k)])];
        if (!scale_.empty()) v *= scale_[sz(row)] * scale_[sz(j)];
        int32_t a = 0;
        if (row > j) {
            if (hint >= rowsEnd || *hint > row) hint = rowsBegin;
            hint = std::lower_bound(hint, rowsEnd, row);
            a = 1 + static_cast<int32_t>(hint - rowsBegin);
        }
        col[sz(a)] += v;
    }
    const double d = col[0], ajj = std::fabs(d);
    const bool taken = pv.noPivoting ? !(ajj <= pv.tol || ajj == 0.0)
                                     : ajj > pv.tol && ajj >= pv.u * absMax(col.data(), 1, m, 0.0);
    if (!taken) return false;
    fr.stop = -1;
    if (!fr.idx.empty()) Vec<int32_t>().swap(fr.idx);  // the column and its rows, in order
    fr.type.assign(1, 1);
    fr.dinv.assign({1.0 / d, 0.0});
    fr.ne = 1;
    fr.m = m;
    fr.neg = d < 0 ? 1 : 0;
    fr.nulls = fr.perturbed = 0;
    scaleColumn(col.data(), 1, m, d);
    fr.L.grow(fr.belowAt(1));
    const double* l = col.data() + 1;
    std::copy(l, l + r, fr.L.data() + fr.belowAt(0));
    // W = L D as the update forms it, from the stored inverse.
    LaneVec<double>& wv = w.Wt;
    wv.resize(sz(r));
    const double dd = 1.0 / fr.d1(0);
    for (int32_t i = 0; i < r; ++i) wv[sz(i)] = l[i] * dd;
    dropPagesPast(w.stackVal, w.valTop + sz(r) * (sz(r) + 1) / 2);
    bool alone = false;
    double* packed = contributionSpace(s, w, rowsBegin, rowsEnd, alone);
    for (int32_t c = 0; c < r; ++c)
        for (int32_t i = c; i < r; ++i) *packed++ = 0.0 - l[i] * wv[sz(c)];
    return true;
}

// Where front s leaves its packed contribution block over the indices
// [first, last): its subtree's own block when s is a subtree's root (alone
// then, as it runs on its thread without a team), else the top of the
// lane's stack.
double* NativeLdlt::contributionSpace(int32_t s, Workspace& w, const int32_t* first, const int32_t* last,
                                      bool& alone) {
    const size_t count = static_cast<size_t>(last - first);
    const size_t entries = count * (count + 1) / 2;
    Block& out = pending_[sz(s)];
    out.count = count;
    const int32_t own = rootSlot_ ? (*rootSlot_)[sz(s)] : -1;
    alone = own >= 0;
    if (alone) {
        if (entries > growthLimit_) throw std::bad_alloc();
        // After the blocks of the task's subtrees before this one.
        OwnBlock& ob = ownBlocks_[sz(own)];
        out.idxAt = ob.idx.size();
        out.valAt = ob.val.size();
        ob.idx.insert(ob.idx.end(), first, last);
        ob.val.resize(out.valAt + entries);
        out.lane = -1;
        out.own = own;
        return ob.val.data() + out.valAt;
    }
    out.lane = w.lane;
    out.idxAt = w.stackIdx.size();
    out.valAt = w.valTop;
    w.stackIdx.insert(w.stackIdx.end(), first, last);
    const size_t valTop = w.valTop + entries;
    // Past the reserve the stack grows by a quarter beyond the need: a
    // resize holds the old and the new block at once.
    if (valTop > growthLimit_) throw std::bad_alloc();  // the stack grew past any reason
    if (w.stackVal.size() < valTop) w.stackVal.grow(std::min(valTop + valTop / 4, growthLimit_), out.valAt);
    w.valTop = valTop;
    return w.stackVal.data() + out.valAt;
}

// One front: assembly, elimination of what passes the pivot tests, the
// update of the rest and the contribution block left on the lane's stack.
// team > 1 spreads the column updates of a wide front over that many threads.
int NativeLdlt::factorFront(int32_t s, Workspace& w, EnginePool* team) {
    const Pivoting& pv = pivoting_;
    {
        const Front& leaf = fronts_[sz(s)];
        const double r = static_cast<double>(leaf.nrows);
        if (leaf.ncols == 1 && leaf.parent != -1 && kidStart_[sz(s)] == kidStart_[sz(s) + 1] && !pv.staticOn &&
            r * r < kBlasUpdateMin && factorLeaf(s, w))
            return kLdltOk;
    }
    const double* values = pv.values;
    Front& fr = fronts_[sz(s)];
    fr.stop = -1;
    fr.neg = fr.nulls = fr.perturbed = 0;
    fr.ne = 0;
    fr.m = 0;
    const int32_t last = fr.first + fr.ncols - 1;
    const bool isRoot = fr.parent == -1;
    const int32_t* kidsBegin = kids_.data() + kidStart_[sz(s)];
    const int32_t* kidsEnd = kids_.data() + kidStart_[sz(s) + 1];
    auto blockIdx = [&](const Block& blk) -> const int32_t* {
        return (blk.own >= 0 ? ownBlocks_[sz(blk.own)].idx.data() : lanes_[sz(blk.lane)]->stackIdx.data()) +
               blk.idxAt;
    };
    auto blockVal = [&](const Block& blk) -> const double* {
        return (blk.own >= 0 ? ownBlocks_[sz(blk.own)].val.data() : lanes_[sz(blk.lane)]->stackVal.data()) +
               blk.valAt;
    };
    // Front indices: own columns, delayed columns of the children, rows below.
    Vec<int32_t>& idx = w.idx;
    size_t delayed = 0;
    for (const int32_t* ch = kidsBegin; ch != kidsEnd; ++ch) {
        const Block& blk = pending_[sz(*ch)];
        const int32_t* bidx = blockIdx(blk);
        for (size_t k = 0; k < blk.count; ++k) delayed += bidx[k] < fr.first ? 1 : 0;
    }
    const int32_t kfs = fr.ncols + static_cast<int32_t>(delayed);
    const int32_t m = kfs + fr.nrows;
    idx.resize(sz(m));
    {
        int32_t* out = idx.data();
        for (int32_t j = fr.first; j <= last; ++j) *out++ = j;
        for (const int32_t* ch = kidsBegin; ch != kidsEnd; ++ch) {
            const Block& blk = pending_[sz(*ch)];
            const int32_t* bidx = blockIdx(blk);
            for (size_t k = 0; k < blk.count; ++k)
                if (bidx[k] < fr.first) *out++ = bidx[k];
        }
        std::copy(rowsOf(fr), rowsOf(fr) + fr.nrows, out);
    }
    const size_t M = sz(m);
    if (M > 0 && M > std::numeric_limits<size_t>::max() / sizeof(double) / M) throw std::bad_alloc();
    // An index's place in the front comes from the front's own lists, not
    // from a map of every index: such a map per lane costs n entries on
    // every thread. Own columns are a range, the rows below are sorted, and
    // the delayed columns are looked up among themselves, sorted once here.
    Vec<int64_t>& delayedAt = w.delayedAt;
    delayedAt.resize(delayed);
    for (size_t k = 0; k < delayed; ++k)
        delayedAt[k] = (static_cast<int64_t>(idx[sz(fr.ncols) + k]) << 32) | static_cast<int64_t>(sz(fr.ncols) + k);
    std::sort(delayedAt.begin(), delayedAt.end());
    const int32_t* rowsBegin = rowsOf(fr);
    const int32_t* rowsEnd = rowsBegin + fr.nrows;
    // hint: where the last row was found; the rows of a column or of a
    // child's block come sorted, so the search goes on from there.
    auto placeOf = [&](int32_t r, const int32_t*& hint) -> int32_t {
        if (r > last) {
            if (hint >= rowsEnd || *hint > r) hint = rowsBegin;
            hint = std::lower_bound(hint, rowsEnd, r);
            return kfs + static_cast<int32_t>(hint - rowsBegin);
        }
        if (r >= fr.first) return r - fr.first;
        const int64_t key = static_cast<int64_t>(r) << 32;
        return static_cast<int32_t>(*std::lower_bound(delayedAt.begin(), delayedAt.end(), key) & 0xffffffff);
    };
    // Only the lower triangle starts at zero: the upper part of the
    // fully-summed columns is copied from the lower one before it is
    // read, and nothing reads above the diagonal of the other columns.
    LaneDoubles& F = w.F;
    if (M * M > growthLimit_) throw std::bad_alloc();  // delays grew the front past any reason
    F.grow(M * M);  // nothing of the last front is kept
    // Column-wise copies and fills of a large front above the subtrees are
    // spread over the pool: body(from, to) on ranges of count columns. Each
    // entry is written once or takes its additions in the same order, so the
    // split changes no bits.
    EnginePool* bulk = team && static_cast<double>(M) * static_cast<double>(M) * kBulkShare >= teamFrom_ ? team : nullptr;
    auto byColumns = [&](int32_t count, auto&& body) {
        if (!bulk || count < 2 * kBulkColumns) {
            body(0, count);
            return;
        }
        eachTask(*bulk, (count + kBulkColumns - 1) / kBulkColumns, 1, [&](int32_t, int32_t k) {
            body(k * kBulkColumns, std::min(count, (k + 1) * kBulkColumns));
        });
    };
    byColumns(m, [&](int32_t from, int32_t to) {
        for (size_t j = sz(from); j < sz(to); ++j)
            std::fill(F.data() + j * M + j, F.data() + j * M + M, 0.0);
    });
    auto at = [&](int32_t i, int32_t j) -> double& { return F[sz(i) + sz(j) * M]; };
    for (int32_t j = fr.first; j <= last; ++j) {
        const int32_t* hint = rowsBegin;
        for (int64_t k = colStart_[sz(j)]; k < colStart_[sz(j) + 1]; ++k) {
            const int32_t r = entryRow_[sz(k)];
            double v = values[sz(entrySrc_[sz(k)])];
            if (!scale_.empty()) v *= scale_[sz(r)] * scale_[sz(j)];
            const int32_t a = placeOf(r, hint), b = j - fr.first;
            at(std::max(a, b), std::min(a, b)) += v;
        }
    }
    // A child's block lands in this front in the order of the children; its
    // rows' places here are kept for the solves.
    {
        size_t places = 0;
        for (const int32_t* ch = kidsBegin; ch != kidsEnd; ++ch) places += pending_[sz(*ch)].count;
        fr.kidPos.resize(places);
    }
    int32_t* nextPlace = fr.kidPos.data();
    for (const int32_t* ch = kidsBegin; ch != kidsEnd; ++ch) {
        // The children's blocks are fetched ahead (see forwardFront).
        if (kidsEnd - ch > kChildAhead) __builtin_prefetch(&pending_[sz(ch[kChildAhead])]);
        const Block& blk = pending_[sz(*ch)];
        const int32_t mc = static_cast<int32_t>(blk.count);
        const int32_t* bidx = blockIdx(blk);
        const double* packed = blockVal(blk);  // lower triangle by columns
        int32_t* place = nextPlace;
        nextPlace += mc;
        bool increasing = true;
        const int32_t* hint = rowsBegin;
        for (int32_t jc = 0; jc < mc; ++jc) {
            place[sz(jc)] = placeOf(bidx[jc], hint);
            if (jc > 0 && place[sz(jc)] < place[sz(jc) - 1]) increasing = false;
        }
        if (increasing) {
            // Each of the child's columns lands in one column here.
            byColumns(mc, [&](int32_t from, int32_t to) {
                for (int32_t jc = from; jc < to; ++jc) {
                    const double* src = packed + sz(jc) * sz(mc) - sz(jc) * (sz(jc) - 1) / 2;
                    double* dst = &at(0, place[sz(jc)]);
                    for (int32_t ic = jc; ic < mc; ++ic) dst[place[sz(ic)]] += *src++;
                }
            });
        } else {
            // Delayed columns first break the order: entries may cross over.
            for (int32_t jc = 0; jc < mc; ++jc) {
                const int32_t b0 = place[sz(jc)];
                for (int32_t ic = jc; ic < mc; ++ic) {
                    const int32_t a0 = place[sz(ic)];
                    at(std::max(a0, b0), std::min(a0, b0)) += *packed++;
                }
            }
        }
    }
    // The children's blocks on this lane are the top of its stacks: they are
    // consumed. A task's root blocks are freed once the last is taken.
    for (const int32_t* ch = kidsBegin; ch != kidsEnd; ++ch) {
        Block& blk = pending_[sz(*ch)];
        if (blk.own >= 0) {
            OwnBlock& ob = ownBlocks_[sz(blk.own)];
            if (--ob.left == 0) {
                emptyLaneVector(ob.idx);
                emptyLaneVector(ob.val);
            }
            blk.own = -1;
        }
    }
    for (const int32_t* ch = kidsBegin; ch != kidsEnd; ++ch) {
        const Block& blk = pending_[sz(*ch)];
        if (blk.lane != w.lane) continue;
        w.stackIdx.resize(blk.idxAt);
        w.valTop = blk.valAt;
        break;
    }
    // What lies past this front's own block on the stack is dead until a
    // later front pushes there: at the root and the fronts near it that is
    // the largest children's blocks, beside the largest front.
    {
        const size_t below = sz(m - kfs);
        dropPagesPast(w.stackVal, w.valTop + (isRoot ? 0 : below * (below + 1) / 2));
    }
    // The fully-summed block is kept in full (both triangles).
    byColumns(kfs, [&](int32_t from, int32_t to) {
        for (int32_t i = from; i < to; ++i)
            for (int32_t j = 0; j < i; ++j) at(j, i) = at(i, j);
    });

    // A wide front shares each panel's application with the team.
    const double frontWork = static_cast<double>(kfs) * static_cast<double>(kfs) * static_cast<double>(m);
    EnginePool* shareTeam = team && frontWork >= teamFrom_ ? team : nullptr;
    fr.type.assign(sz(kfs), 0);
    fr.dinv.assign(2 * sz(kfs), 0.0);
    const double tol = pv.tol, u = pv.u, staticValue = pv.staticValue;
    const bool detect = pv.detect, noPivoting = pv.noPivoting, staticOn = pv.staticOn;

    // Deferred updates. A pivot's update of the other fully-summed columns is
    // not applied at once: it waits in the panel, and each column takes the
    // panel's pivots in their order when it is read (a pivot candidate) or
    // when the panel is full. Every entry thus goes through the same
    // operations in the same order as if each pivot updated every column at
    // once, and a row swap in between moves the waiting pivots' rows with it.
    // A pivot column itself stays unscaled until its panel is applied.
    // An entry: the pivot's position (its partner's after it, for 2x2), 1x1
    // with d, or 2x2 with its L columns in the slot pair from slot.
    using Pending = Workspace::Pending;
    Vec<Pending>& panel = w.panel;
    panel.clear();
    LaneVec<double>& slots = w.slots;  // L columns of the waiting 2x2 pivots, m each
    int32_t slotsUsed = 0;
    if (slots.size() < 2 * sz(kPanel) * M) slots.resize(2 * sz(kPanel) * M);
    Vec<int32_t>& applied = w.applied;  // panel entries applied to each fully-summed column
    applied.assign(sz(kfs), 0);
    auto catchUp = [&](int32_t c) {
        double* __restrict col = F.data() + sz(c) * M;
        for (int32_t q = applied[sz(c)]; q < static_cast<int32_t>(panel.size()); ++q) {
            const Pending& pd = panel[sz(q)];
            const double* piv = F.data() + sz(pd.pe) * M;
            if (!pd.two) {
                updateOne(col, piv, pd.pe, m, piv[c] / pd.d);
            } else {
                const double* l1 = slots.data() + sz(pd.slot) * M;
                updateTwo(col, l1, l1 + M, pd.pe, m, piv[c], piv[sz(c) + M]);
            }
        }
        applied[sz(c)] = static_cast<int32_t>(panel.size());
    };
    // The whole panel into every column not yet eliminated, then the waiting
    // pivot columns scaled (1x1) or given their L columns (2x2).
    // On a large block the columns that took none of the panel yet take it
    // as one product F(from:m, c) -= A B' (A the pivots' columns below
    // `from`, B each column's factors), in tiles fixed by the sizes alone, so
    // that the tiles may run on separate threads with the same bits. Only
    // the rows from `from` on are updated: the rows of eliminated pivots in
    // the other columns are never read again. Candidates read before the
    // flush catch up alone.
    auto flush = [&](int32_t from, EnginePool* pool) {
        if (panel.empty()) return;
        const int32_t count = kfs - from;
        const int32_t rows = m - from;
        int32_t k = 0;
        for (const Pending& pd : panel) k += pd.two ? 2 : 1;
        const double work = static_cast<double>(count) * static_cast<double>(rows) * static_cast<double>(k);
        if (count > 0 && work >= kBlockedFlushMin) {
            // Lt and Wt are free until the remaining block's update.
            LaneVec<double>& A = w.Lt;
            LaneVec<double>& B = w.Wt;
            A.resize(sz(rows) * sz(k));
            B.resize(sz(count) * sz(k));
            int32_t q = 0;
            for (const Pending& pd : panel) {
                const double* piv = F.data() + sz(pd.pe) * M;
                double* a = A.data() + sz(q) * sz(rows);
                double* b = B.data() + sz(q) * sz(count);
                if (!pd.two) {
                    std::copy(piv + from, piv + m, a);
                    for (int32_t c = 0; c < count; ++c) b[c] = piv[from + c] / pd.d;
                    q += 1;
                } else {
                    const double* l1 = slots.data() + sz(pd.slot) * M;
                    std::copy(l1 + from, l1 + m, a);
                    std::copy(l1 + M + from, l1 + M + m, a + rows);
                    for (int32_t c = 0; c < count; ++c) {
                        b[c] = piv[from + c];
                        b[sz(c) + sz(count)] = piv[sz(from + c) + M];
                    }
                    q += 2;
                }
            }
            const int32_t colTiles = (count + kFlushTileColumns - 1) / kFlushTileColumns;
            const int32_t rowTiles = (rows + kFlushTileRows - 1) / kFlushTileRows;
            // Which columns already took part of the panel, read before any
            // tile runs: the first row tile's catch-up rewrites those counts
            // while the other row tiles of its columns decide to skip them.
            Vec<char> caught(sz(count));
            for (int32_t c = 0; c < count; ++c) caught[sz(c)] = applied[sz(from + c)] != 0;
            auto tile = [&](int32_t t) {
                const int32_t c0 = (t / rowTiles) * kFlushTileColumns, c1 = std::min(count, c0 + kFlushTileColumns);
                const int32_t r0 = (t % rowTiles) * kFlushTileRows, r1 = std::min(rows, r0 + kFlushTileRows);
                for (int32_t c = c0; c < c1;) {
                    if (caught[sz(c)]) {
                        if (r0 == 0) catchUp(from + c);  // the first row tile owns such a column
                        ++c;
                        continue;
                    }
                    int32_t run = c + 1;
                    while (run < c1 && !caught[sz(run)]) ++run;
                    cblas_dgemm(CblasColMajor, CblasNoTrans, CblasTrans, r1 - r0, run - c, k, -1.0, A.data() + r0,
                                rows, B.data() + c, count, 1.0, F.data() + sz(from + r0) + sz(from + c) * M,
                                static_cast<int>(M));
                    c = run;
                }
            };
            const int32_t tiles = colTiles * rowTiles;
            if (pool && tiles > 1 && work >= kTeamFlushShare * teamFrom_) {
                eachTask(*pool, tiles, 1, [&](int32_t, int32_t t) { tile(t); });
            } else {
                for (int32_t t = 0; t < tiles; ++t) tile(t);
            }
        } else if (pool && count > 1 && work >= kTeamFlushShare * teamFrom_) {
            eachTask(*pool, count, kFlushColumns, [&](int32_t, int32_t k) { catchUp(from + k); });
        } else {
            for (int32_t c = from; c < kfs; ++c) catchUp(c);
        }
        for (const Pending& pd : panel) {
            if (!pd.two) {
                scaleColumn(&at(0, pd.pe), pd.pe + 1, m, pd.d);
            } else {
                const double* l1 = slots.data() + sz(pd.slot) * M;
                for (int32_t i = pd.pe + 2; i < m; ++i) {
                    at(i, pd.pe) = l1[i];
                    at(i, pd.pe + 1) = l1[sz(i) + M];
                }
            }
        }
        panel.clear();
        slotsUsed = 0;
        std::fill(applied.begin(), applied.end(), 0);
    };

    // slot[p]: the assembly position now at position p of the fully-summed
    // block, so that the children's row places can follow the pivoting.
    Vec<int32_t>& slot = w.slot;
    slot.resize(sz(kfs));
    for (int32_t p = 0; p < kfs; ++p) slot[sz(p)] = p;
    auto swapPositions = [&](int32_t a, int32_t b) {
        if (a == b) return;
        for (int32_t i = 0; i < m; ++i) std::swap(at(i, a), at(i, b));
        for (int32_t j = 0; j < kfs; ++j) std::swap(at(a, j), at(b, j));
        for (int32_t q = 0; q < slotsUsed; ++q) std::swap(slots[sz(a) + sz(q) * M], slots[sz(b) + sz(q) * M]);
        std::swap(idx[sz(a)], idx[sz(b)]);
        std::swap(slot[sz(a)], slot[sz(b)]);
        std::swap(applied[sz(a)], applied[sz(b)]);
    };

    int32_t e = 0;
    int64_t neg = 0, nulls = 0, perturbed = 0;
    auto classify = [&](double lambda) {
        if (lambda < 0) ++neg;
    };
    // The panel is applied when it is full, before a pivot would not fit.
    auto makeRoom = [&](int32_t need) {
        if (static_cast<int32_t>(panel.size()) + 1 > kPanel || slotsUsed + need > 2 * kPanel) flush(e, shareTeam);
    };
    auto chooseOne = [&](int32_t j, double d, bool null) {
        swapPositions(j, e);
        fr.type[sz(e)] = null ? 3 : 1;
        if (null) {
            ++nulls;
            fr.d1(sz(e)) = 1.0;
            for (int32_t i = e + 1; i < m; ++i) at(i, e) = 0.0;
        } else {
            if (staticOn && std::fabs(d) < staticValue) {
                d = d < 0 ? -staticValue : staticValue;
                ++perturbed;
            }
            classify(d);
            fr.d1(sz(e)) = 1.0 / d;
            panel.push_back({e, 0, d, 0});
        }
        e += 1;
    };
    auto chooseTwo = [&](int32_t j, int32_t t) {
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
        fr.d1(sz(e)) = cdiag / det;  // inverse of the block: [c -b; -b a] / det
        fr.d2(sz(e)) = -b / det;
        fr.d1(sz(e) + 1) = a / det;
        double* l1 = slots.data() + sz(slotsUsed) * M;
        double* l2 = l1 + M;
        std::fill(l1, l1 + 2 * M, 0.0);
        for (int32_t i = e + 2; i < m; ++i) {
            const double w1 = at(i, e), w2 = at(i, e + 1);
            l1[i] = (w1 * cdiag - w2 * b) / det;
            l2[i] = (w2 * a - w1 * b) / det;
        }
        panel.push_back({e, 1, 0.0, slotsUsed});
        slotsUsed += 2;
        e += 2;
    };
    // Eliminates the next pivot; false when the front is done (the rest goes
    // to the parent) or stopped at a zero pivot (fr.stop set).
    auto step = [&]() -> bool {
        if (e >= kfs) return false;
        makeRoom(2);
        const int32_t lastCandidate = noPivoting ? e : kfs - 1;
        for (int32_t j = e; j <= lastCandidate; ++j) {
            catchUp(j);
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
                    fr.stop = e;
                    return false;
                }
                chooseOne(j, at(j, j), false);
                return true;
            }
            if (ajj <= tol && colMax <= tol) {
                if (!detect) {
                    fr.stop = e;
                    return false;
                }
                chooseOne(j, 0.0, true);
                return true;
            }
            if (ajj > tol && ajj >= u * colMax) {
                chooseOne(j, at(j, j), false);
                return true;
            }
            if (t >= 0) {
                catchUp(t);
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
                        chooseTwo(j, t);
                        return true;
                    }
                }
            }
        }
        if (!isRoot && !staticOn) return false;  // the rest goes to the parent
        // Nothing passes where nothing can be delayed: the best that is left.
        // Every candidate was brought up to date above.
        const double a = at(e, e);
        double offMax = 0.0;
        int32_t t = -1;
        for (int32_t i = e + 1; i < kfs; ++i)
            if (std::fabs(at(i, e)) > offMax) {
                offMax = std::fabs(at(i, e));
                t = i;
            }
        if (staticOn || std::fabs(a) > tol) {
            chooseOne(e, a, false);
        } else if (t >= 0 && at(e, e) * at(t, t) - at(t, e) * at(t, e) != 0.0) {
            chooseTwo(e, t);
        } else if (detect) {
            chooseOne(e, 0.0, true);
        } else {
            fr.stop = e;
            return false;
        }
        return true;
    };
    while (step()) {
    }
    // The columns delayed to the parent take the last panel too.
    flush(e, shareTeam);
    if (fr.stop >= 0) {
        return kLdltZeroPivot;
    }
    // The front keeps its indices only when they are not its own columns and
    // rows in order.
    if (delayed == 0 && std::equal(idx.begin(), idx.end(), frontRows_.data() + fr.rowsAt)) {
        if (!fr.idx.empty()) Vec<int32_t>().swap(fr.idx);
    } else {
        fr.idx.assign(idx.begin(), idx.end());
    }
    const int32_t ne = e;
    {
        // The children's rows in the fully-summed block moved with the pivots.
        Vec<int32_t>& where = w.where;
        where.resize(sz(kfs));
        for (int32_t p = 0; p < kfs; ++p) where[sz(slot[sz(p)])] = p;
        for (int32_t& place : fr.kidPos)
            if (place < kfs) place = where[sz(place)];
    }
    fr.ne = ne;
    fr.m = m;
    fr.neg = neg;
    fr.nulls = nulls;
    fr.perturbed = perturbed;
    fr.type.resize(sz(ne));
    fr.dinv.resize(2 * sz(ne));
    // Factor columns in the front's layout (see Front::L).
    const size_t below = M - sz(ne);
    fr.L.grow(fr.belowAt(ne));
    byColumns(ne, [&](int32_t from, int32_t to) {
        for (int32_t p = from; p < to; ++p) {
            double* piv = fr.L.data() + fr.pivotAt(p);
            for (int32_t i = p + 1; i < ne; ++i) piv[i - p - 1] = at(i, p);
            const double* col = F.data() + sz(ne) + sz(p) * M;
            std::copy(col, col + below, fr.L.data() + fr.belowAt(p));
        }
    });
    for (int32_t p = 0; p < ne; ++p)
        if (fr.type[sz(p)] == 2) fr.L[fr.pivotAt(p)] = 0.0;  // the block's off-diagonal lives in D

    // Remaining block: Schur update of the rows past the fully-summed ones.
    const int32_t r = m - kfs;
    if (r > 0 && ne > 0) {
        // A large block reads L from the factor columns; the packed loops of
        // a small one want their own copy.
        const bool blas = static_cast<double>(r) * r * ne >= kBlasUpdateMin;
        LaneVec<double>& Lt = w.Lt;
        LaneVec<double>& Wt = w.Wt;
        if (!blas) Lt.resize(sz(r) * sz(ne));
        Wt.resize(sz(r) * sz(ne));
        // W reads L from the factor columns, and a 2x2 pair is written by the
        // range holding its first column.
        byColumns(ne, [&](int32_t from, int32_t to) {
            if (!blas)
                for (int32_t p = from; p < to; ++p)
                    for (int32_t i = 0; i < r; ++i) Lt[sz(i) + sz(p) * sz(r)] = fr.L[fr.belowAt(p) + sz(kfs - ne + i)];
            for (int32_t p = from; p < to;) {
                const double* lp = fr.L.data() + fr.belowAt(p) + sz(kfs - ne);
                if (fr.type[sz(p)] == 0) {
                    p += 1;  // the second of a pair whose first lies before this range
                } else if (fr.type[sz(p)] == 2) {
                    // W = L D with D the original block (inverse of the stored one).
                    const double ia = fr.d1(sz(p)), ib = fr.d2(sz(p)), ic = fr.d1(sz(p) + 1);
                    const double idet = ia * ic - ib * ib;
                    const double da = ic / idet, db = -ib / idet, dc = ia / idet;
                    for (int32_t i = 0; i < r; ++i) {
                        const double x = lp[i], y = lp[sz(i) + below];
                        Wt[sz(i) + sz(p) * sz(r)] = x * da + y * db;
                        Wt[sz(i) + sz(p + 1) * sz(r)] = x * db + y * dc;
                    }
                    p += 2;
                } else {
                    const double d = fr.type[sz(p)] == 3 ? 0.0 : 1.0 / fr.d1(sz(p));
                    for (int32_t i = 0; i < r; ++i) Wt[sz(i) + sz(p) * sz(r)] = lp[i] * d;
                    p += 1;
                }
            }
        });
        double* S = &at(kfs, kfs);
        if (blas) {
            const double* L = fr.L.data() + fr.belowAt(0) + sz(kfs - ne);
            const int32_t tiles = tileCount(r);
            EnginePool* pool = team && tiles > 1 && static_cast<double>(r) * r * ne >= teamFrom_ ? team : nullptr;
            const int32_t threads = pool ? pool->threads() : 1;
            w.scratch.resize(sz(threads) * kBlasPanel * kBlasPanel);
            double* scratch = w.scratch.data();
            if (pool) {
                eachTask(*pool, tiles, 1, [&](int32_t tid, int32_t t) {
                    updateTile(t, r, ne, L, m - ne, Wt.data(), S, m, scratch + sz(tid) * kBlasPanel * kBlasPanel);
                });
            } else {
                for (int32_t t = 0; t < tiles; ++t) updateTile(t, r, ne, L, m - ne, Wt.data(), S, m, scratch);
            }
        } else {
            size_t lpSize, wpSize;
            packedSizes(r, ne, lpSize, wpSize);
            w.packL.assign(lpSize, 0.0);
            w.packW.assign(wpSize, 0.0);
            lowerUpdate(r, ne, Lt.data(), Wt.data(), S, m, w.packL.data(), w.packW.data());
        }
        // A large update buffer is not kept for the next front: near the
        // root it would sit beside the largest fronts.
        if (Wt.capacity() >= kTrimFrom) LaneVec<double>().swap(Wt);
        if (Lt.capacity() >= kTrimFrom) LaneVec<double>().swap(Lt);
    }
    // Contribution block (delayed columns first) for the parent.
    if (!isRoot) {
        const int32_t mc = m - ne;
        bool alone = false;
        double* packed = contributionSpace(s, w, idx.data() + ne, idx.data() + idx.size(), alone);
        const auto copyColumns = [&](int32_t from, int32_t to) {
            for (int32_t j = from; j < to; ++j) {
                const double* col = &at(ne + j, ne + j);
                std::copy(col, col + (mc - j), packed + sz(j) * sz(mc) - sz(j) * (sz(j) - 1) / 2);
            }
        };
        if (alone)
            copyColumns(0, mc);
        else
            byColumns(mc, copyColumns);
    }
    return kLdltOk;
}

// Forward substitution through one front. Its pivots start from the
// right-hand side, every other row from zero; the children's update vectors
// are added in the order of the children; its own update vector (the rows
// below its pivots) goes on the stack for the parent.
void NativeLdlt::forwardFront(int32_t s, double* y, Vec<double>& stack, size_t& top, Vec<size_t>& at,
                              Vec<double>& loc, EnginePool* team, double teamFrom) const {
    const Front& fr = fronts_[sz(s)];
    const size_t M = sz(fr.m), ne = sz(fr.ne);
    const int32_t* idx = idxOf(fr);
    for (size_t i = 0; i < ne; ++i) loc[i] = y[sz(idx[i])];
    std::fill(loc.begin() + static_cast<std::ptrdiff_t>(ne), loc.begin() + static_cast<std::ptrdiff_t>(M), 0.0);
    size_t consumed = top;
    const int32_t kidsEnd = kidStart_[sz(s) + 1];
    const int32_t* place = fr.kidPos.data();
    for (int32_t q = kidStart_[sz(s)]; q < kidsEnd; ++q) {
        // A front with thousands of one-column children (an LP's rows) waits
        // on each child's record: they are fetched ahead.
        if (q + kChildAhead < kidsEnd) __builtin_prefetch(&fronts_[sz(kids_[sz(q + kChildAhead)])]);
        const int32_t c = kids_[sz(q)];
        const Front& child = fronts_[sz(c)];
        const double* w = stack.data() + at[sz(c)];
        const size_t count = sz(child.m - child.ne);
        for (size_t k = 0; k < count; ++k) loc[sz(place[k])] += w[k];
        place += count;
        consumed = std::min(consumed, at[sz(c)]);
    }
    top = consumed;
    // Among the pivots first; then the rows below take every pivot in order,
    // which a team may share by rows.
    for (size_t p = 0; p < ne; ++p) {
        const double v = loc[p];
        if (v == 0.0) continue;
        subtractScaled(loc.data() + p + 1, fr.L.data() + fr.pivotAt(static_cast<int32_t>(p)), 0, ne - p - 1, v);
    }
    auto below = [&](size_t from, size_t to) {
        const double* cols[4];
        double v[4];
        int count = 0;
        for (size_t p = 0; p < ne; ++p) {
            if (loc[p] == 0.0) continue;
            cols[count] = fr.L.data() + fr.belowAt(static_cast<int32_t>(p));
            v[count++] = loc[p];
            if (count == 4) {
                subtractScaledFour(loc.data() + ne, cols, v, count, from - ne, to - ne);
                count = 0;
            }
        }
        if (count > 0) subtractScaledFour(loc.data() + ne, cols, v, count, from - ne, to - ne);
    };
    const size_t rows = M - ne;
    const size_t block = solveBlock(teamFrom, kSolveRowsMax);
    if (team && static_cast<double>(rows) * static_cast<double>(ne) >= teamFrom && rows >= 2 * block) {
        const int32_t blocks = static_cast<int32_t>((rows + block - 1) / block);
        eachTask(*team, blocks, 1, [&](int32_t, int32_t k) {
            below(ne + sz(k) * block, std::min(M, ne + sz(k + 1) * block));
        });
    } else {
        below(ne, M);
    }
    for (size_t p = 0; p < ne;) {
        if (fr.type[p] == 2) {
            const double a = loc[p], b = loc[p + 1];
            loc[p] = fr.d1(p) * a + fr.d2(p) * b;
            loc[p + 1] = fr.d2(p) * a + fr.d1(p + 1) * b;
            p += 2;
        } else {
            loc[p] *= fr.d1(p);
            p += 1;
        }
    }
    for (size_t p = 0; p < ne; ++p) y[sz(idx[p])] = loc[p];
    if (fr.parent != -1) pushUpdate(s, loc.data() + ne, stack, top, at);
}

void NativeLdlt::pushUpdate(int32_t s, const double* from, Vec<double>& stack, size_t& top, Vec<size_t>& at) const {
    const size_t len = sz(fronts_[sz(s)].m - fronts_[sz(s)].ne);
    if (stack.size() < top + len) stack.resize(std::max(top + len, 2 * stack.size()));
    std::copy(from, from + len, stack.begin() + static_cast<std::ptrdiff_t>(top));
    at[sz(s)] = top;
    top += len;
}

// Backward substitution through one front: the rows below its pivots are
// final (they belong to its ancestors); only its pivots are written. Each
// pivot's sum is its dot product with the rows below (a team may share those
// by pivots) plus its dot product among the pivots after it.
void NativeLdlt::backwardFront(int32_t s, double* y, Vec<double>& loc, EnginePool* team, double teamFrom) const {
    const Front& fr = fronts_[sz(s)];
    const size_t M = sz(fr.m), ne = sz(fr.ne), rows = M - ne;
    const int32_t* idx = idxOf(fr);
    for (size_t i = 0; i < M; ++i) loc[i] = y[sz(idx[i])];
    double* belowSum = loc.data() + M;  // the buffer holds two fronts' worth
    auto below = [&](size_t from, size_t to) {
        for (size_t p = from; p < to; ++p)
            belowSum[p] = dotLanes(fr.L.data() + fr.belowAt(static_cast<int32_t>(p)), loc.data() + ne, rows);
    };
    const size_t block = solveBlock(teamFrom, kSolvePivotsMax);
    if (team && static_cast<double>(rows) * static_cast<double>(ne) >= teamFrom && ne >= 2 * block) {
        const int32_t blocks = static_cast<int32_t>((ne + block - 1) / block);
        eachTask(*team, blocks, 1, [&](int32_t, int32_t k) {
            below(sz(k) * block, std::min(ne, sz(k + 1) * block));
        });
    } else {
        below(0, ne);
    }
    for (size_t p = ne; p-- > 0;) {
        const double sum =
            dotLanes(fr.L.data() + fr.pivotAt(static_cast<int32_t>(p)), loc.data() + p + 1, ne - p - 1) + belowSum[p];
        loc[p] -= sum;
    }
    for (size_t p = 0; p < ne; ++p) y[sz(idx[p])] = loc[p];
}

void NativeLdlt::solveOnce(double* x, int32_t threads, double parallelFrom, SolveScratch& buf) const {
    Vec<double>& y = buf.y;
    // x arrives in the original numbering; work in the factor numbering.
    const int32_t n = n_;
    const int32_t ns = static_cast<int32_t>(fronts_.size());
    for (int32_t i = 0; i < n; ++i) y[sz(pos_[sz(i)])] = x[i] * (scale_.empty() ? 1.0 : scale_[sz(pos_[sz(i)])]);
    // Both passes hold the pool: they follow one another closely.
    PoolHold pool(*this, threads);
    threads = pool.threads();
    std::unique_ptr<Schedule> local;
    const Schedule& sc = scheduleFor(threads, parallelFrom, local);
    const bool parallel = !sc.roots.empty();
    const size_t laneCount = parallel ? sz(threads) + 1 : 1;
    EnginePool* team = sc.team ? pool.get() : nullptr;
    // A front is shared from a sixteenth of the work that spreads a
    // factorisation: the pool is held through both passes, so its workers
    // are awake, and the fronts above the subtrees carry much of the work.
    const double teamFrom = parallelFrom / 16.0;
    // Per lane: its update-vector stack and its top, and a front-sized buffer.
    auto& stacks = buf.stacks;
    auto& locs = buf.locs;
    if (stacks.size() < laneCount) stacks.resize(laneCount);
    if (locs.size() < laneCount) locs.resize(laneCount);
    Vec<size_t>& tops = buf.tops;
    Vec<size_t>& at = buf.at;
    Vec<int32_t>& laneOfRoot = buf.laneOfRoot;
    tops.assign(laneCount, 0);
    at.assign(sz(ns), 0);
    laneOfRoot.assign(sz(ns), -1);
    for (size_t l = 0; l < laneCount; ++l)
        if (locs[l].size() < 2 * sz(maxOrder_)) locs[l].resize(2 * sz(maxOrder_));
    if (parallel) {
        team->run(sc.tasks(), [&](int32_t tid, int32_t task) {
            for (int32_t k = sc.taskStart[sz(task)]; k < sc.taskStart[sz(task) + 1]; ++k) {
                const int32_t root = sc.roots[sz(k)];
                for (int32_t s = root - subtreeFronts_[sz(root)] + 1; s <= root; ++s)
                    forwardFront(s, y.data(), stacks[sz(tid)], tops[sz(tid)], at, locs[sz(tid)], nullptr, teamFrom);
                laneOfRoot[sz(root)] = tid;
            }
        });
    }
    {
        // The fronts above, in postorder; a subtree's last update vector goes
        // on their stack where the subtree ends, as one thread would have
        // left it there.
        Vec<double>& stack = stacks[laneCount - 1];
        size_t& top = tops[laneCount - 1];
        for (int32_t s = 0; s < ns; ++s) {
            if (sc.top[sz(s)])
                forwardFront(s, y.data(), stack, top, at, locs[laneCount - 1], team, teamFrom);
            else if (laneOfRoot[sz(s)] >= 0 && fronts_[sz(s)].parent != -1)
                pushUpdate(s, stacks[sz(laneOfRoot[sz(s)])].data() + at[sz(s)], stack, top, at);
        }
    }
    for (int32_t s = ns - 1; s >= 0; --s)
        if (sc.top[sz(s)]) backwardFront(s, y.data(), locs[laneCount - 1], team, teamFrom);
    if (parallel) {
        team->run(sc.tasks(), [&](int32_t tid, int32_t task) {
            for (int32_t k = sc.taskStart[sz(task)]; k < sc.taskStart[sz(task) + 1]; ++k) {
                const int32_t root = sc.roots[sz(k)];
                for (int32_t s = root; s > root - subtreeFronts_[sz(root)]; --s)
                    backwardFront(s, y.data(), locs[sz(tid)], nullptr, teamFrom);
            }
        });
    }
    for (int32_t i = 0; i < n; ++i) x[i] = y[sz(pos_[sz(i)])] * (scale_.empty() ? 1.0 : scale_[sz(pos_[sz(i)])]);
}

int NativeLdlt::solve(double* rhs, int32_t nrhs, const LdltControls& c, const SubtractProduct& subtractProduct) const {
    if (!valid_) return kLdltNotReady;
    const size_t n = sz(n_);
    // Solves are a few passes over the factors: threads only pay off on large ones.
    const int32_t threads =
        4.0 * static_cast<double>(factorEntries_) >= c.parallelFrom ? std::min(engineThreads(c), laneThreads_) : 1;
    std::unique_lock<std::mutex> kept(scratchMutex_, std::try_to_lock);
    SolveScratch own;
    SolveScratch& buf = kept.owns_lock() ? scratch_ : own;
    Vec<double>& b = buf.b;
    Vec<double>& r = buf.r;
    if (buf.y.size() < n) buf.y.resize(n);
    for (int32_t k = 0; k < nrhs; ++k) {
        double* x = rhs + sz(k) * n;
        if (c.refineSteps > 0) b.assign(x, x + n);
        solveOnce(x, threads, c.parallelFrom, buf);
        for (int32_t step = 0; step < c.refineSteps; ++step) {
            r = b;
            subtractProduct(x, r.data());
            solveOnce(r.data(), threads, c.parallelFrom, buf);
            for (size_t i = 0; i < n; ++i) x[i] += r[i];
        }
    }
    return kLdltOk;
}

}  // namespace ldlt
