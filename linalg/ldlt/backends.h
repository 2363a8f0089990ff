// The engines behind SparseLdlt and their orderings; internal to linalg/ldlt.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "core/memory.h"
#include "linalg/ldlt/sparse_ldlt.h"

namespace ldlt {

// Blocks from kMappedFrom bytes (fronts, stacks, factors, contribution
// blocks) are mapped from the system and given back to it when freed: from
// the heap, those freed by one thread after another allocated them stay in
// that thread's arena, and with several threads that held hundreds of
// megabytes past their use.
// AddressSanitizer builds keep every block on the heap, where it checks them.
// A thread's working buffers (its front, stack and update buffers) are
// mapped from kLaneMappedFrom: freed at the end of each subtree, on the heap
// they would stay in the arena of each thread of the pool.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kMappedFrom = std::numeric_limits<size_t>::max();
constexpr size_t kLaneMappedFrom = kMappedFrom;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr size_t kMappedFrom = std::numeric_limits<size_t>::max();
constexpr size_t kLaneMappedFrom = kMappedFrom;
#else
constexpr size_t kMappedFrom = size_t{1} << 20;
constexpr size_t kLaneMappedFrom = size_t{1} << 16;
#endif
#else
constexpr size_t kMappedFrom = size_t{1} << 20;
constexpr size_t kLaneMappedFrom = size_t{1} << 16;
#endif
void* mapBlock(size_t bytes);
void unmapBlock(void* p, size_t bytes) noexcept;

// Every allocation of the engines and orderings goes through the tracked
// helpers' test hook, so that an allocation-failure sweep reaches each one; a
// failure throws std::bad_alloc, which the layer turns into kLdltOutOfMemory.
template <class T, size_t MapFrom = kMappedFrom>
struct EngineAllocator {
    using value_type = T;
    template <class U>
    struct rebind {
        using other = EngineAllocator<U, MapFrom>;
    };
    EngineAllocator() = default;
    template <class U>
    EngineAllocator(const EngineAllocator<U, MapFrom>&) noexcept {}
    static bool mapped(size_t count) { return count >= MapFrom / sizeof(T); }
    T* allocate(size_t count) {
        if (memoryInjectedFailure()) throw std::bad_alloc();
        if (mapped(count)) {
            if (count > std::numeric_limits<size_t>::max() / sizeof(T)) throw std::bad_alloc();
            return static_cast<T*>(mapBlock(count * sizeof(T)));
        }
        return std::allocator<T>().allocate(count);
    }
    void deallocate(T* p, size_t count) noexcept {
        if (mapped(count)) {
            unmapBlock(p, count * sizeof(T));
            return;
        }
        std::allocator<T>().deallocate(p, count);
    }
    template <class U>
    bool operator==(const EngineAllocator<U, MapFrom>&) const noexcept {
        return true;
    }
};
template <class T>
using Vec = std::vector<T, EngineAllocator<T>>;
template <class T>
using LaneVec = std::vector<T, EngineAllocator<T, kLaneMappedFrom>>;

// The layer status for an engine status (LdltInfo::engineStatus numbering:
// -5, -7, -13, -19 memory; -6, -10 singular; -2, -4, -16 bad input; other
// negatives failures).
int statusFromEngine(int engineStatus);
// The test hook's status for the next call of `job` (1 analyse, 2 factorise,
// 3 solve), when one is pending.
bool takeInjectedStatus(int32_t job, int32_t& engineStatus);

// Absolute null-pivot threshold for the controls and the largest entry.
double nullPivotThreshold(const LdltControls& controls, double maxAbs);

// Threads a factorisation or solve may use now: one inside another parallel
// region (one level of parallelism), else what the controls ask.
int32_t engineThreads(const LdltControls& controls);

// The symmetric pattern as adjacency lists: no diagonal, each neighbour once,
// ascending. start has n + 1 entries.
struct Graph {
    int32_t n = 0;
    Vec<int64_t> start;
    Vec<int32_t> adj;
};
// irn/jcn: 1-based entries of one triangle (diagonal and repeats allowed).
int buildGraph(int32_t n, int64_t nnz, const int32_t* irn, const int32_t* jcn, Graph& g);

// Orderings: permIn[i] = 1-based pivot position of variable i.
int amdOrder(const Graph& g, Vec<int32_t>& permIn);
int metisOrder(const Graph& g, Vec<int32_t>& permIn);
// Minimum degree on the graph compressed by pairing each row of small
// diagonal with its strongest partner (values in the order of irn/jcn).
int matchedOrder(const Graph& g, int64_t nnz, const int32_t* irn, const int32_t* jcn, const double* values,
                 Vec<int32_t>& permIn);
// What kOrderAuto stands for on this graph (kOrderAmd or kOrderMetis).
constexpr int32_t kAutoNestedDissectionFrom = 10000;
int32_t automaticOrdering(const Graph& g);

// Doubles that start undefined: a front and the contribution stack write
// every entry before they read it, and zeroing the largest front or the
// stack's reserve up front would run on one thread.
template <size_t MapFrom>
class RawDoublesFrom {
public:
    using Allocator = EngineAllocator<double, MapFrom>;
    RawDoublesFrom() = default;
    ~RawDoublesFrom() { release(); }
    RawDoublesFrom(const RawDoublesFrom&) = delete;
    RawDoublesFrom& operator=(const RawDoublesFrom&) = delete;
    RawDoublesFrom(RawDoublesFrom&& o) noexcept : p_(o.p_), n_(o.n_) {
        o.p_ = nullptr;
        o.n_ = 0;
    }
    RawDoublesFrom& operator=(RawDoublesFrom&& o) noexcept {
        if (this != &o) {
            release();
            p_ = o.p_;
            n_ = o.n_;
            o.p_ = nullptr;
            o.n_ = 0;
        }
        return *this;
    }
    size_t size() const { return n_; }
    // Mapped from the system (not on the heap).
    bool mapped() const { return Allocator::mapped(n_); }
    double* data() { return p_; }
    const double* data() const { return p_; }
    double& operator[](size_t i) { return p_[i]; }
    // At least n entries, the first `keep` of them kept.
    void grow(size_t n, size_t keep = 0) {
        if (n <= n_) return;
        double* q = Allocator().allocate(n);
        std::copy(p_, p_ + std::min(keep, n_), q);
        release();
        p_ = q;
        n_ = n;
    }
    void release() noexcept {
        if (p_) Allocator().deallocate(p_, n_);
        p_ = nullptr;
        n_ = 0;
    }

private:
    double* p_ = nullptr;
    size_t n_ = 0;
};
using RawDoubles = RawDoublesFrom<kMappedFrom>;
using LaneDoubles = RawDoublesFrom<kLaneMappedFrom>;

// Dense LDL' with rook pivoting: the small-system back end and the test oracle.
// The factors are only read by solve, so several threads may solve at once.
class DenseLdlt {
public:
    // irn/jcn are 1-based entries of one triangle (summed when repeated).
    int factorise(int32_t n, const Vec<int32_t>& irn, const Vec<int32_t>& jcn, const Vec<double>& values,
                  const LdltControls& controls, double maxAbs, LdltInfo& info);
    int solve(double* rhs, int32_t nrhs) const;

private:
    int32_t n_ = 0;
    Vec<double> a_;  // column-major, lower triangle holds L and D
    Vec<int> ipiv_;
};

// The native multifrontal engine (see native_ldlt.cpp). Factors are only read
// by solve, so several threads may solve at once; separate objects share
// nothing and may run in separate threads. Independent subtrees of the
// assembly tree run on separate threads; the results do not depend on how
// many.
class EnginePool;

class NativeLdlt {
public:
    NativeLdlt();
    ~NativeLdlt();
    NativeLdlt(const NativeLdlt&) = delete;
    NativeLdlt& operator=(const NativeLdlt&) = delete;

    // irn/jcn: 1-based entries of one triangle with every diagonal present.
    // permIn: 1-based pivot position of each variable. pairedOrder: permIn
    // is a matched order (matchedOrder), whose pairs' other neighbours hang
    // off the pair as leaves; their columns then join the fronts of the
    // chain they sit in (see the supernodes in analyse). frontsOnly: only
    // the number of fronts is counted, into *frontsOnly, and nothing kept.
    int analyse(int32_t n, const Vec<int32_t>& irn, const Vec<int32_t>& jcn, const Vec<int32_t>& permIn,
                LdltInfo& info, bool pairedOrder = false, int32_t* frontsOnly = nullptr);
    // values: one per entry given to analyse, read during the call only.
    int factorise(const double* values, const LdltControls& controls, double maxAbs, LdltInfo& info);
    // Frees the factors and the working buffers; the analysis stays, so the
    // next factorise rebuilds them as it would have on kept ones.
    void releaseNumbers();
    // r -= A x for the matrix the factors were made from. The caller reads A
    // where it keeps it, so that the engine holds no copy of the entries for
    // its refinement.
    using SubtractProduct = std::function<void(const double* x, double* r)>;
    // refineSteps corrections, each against subtractProduct.
    int solve(double* rhs, int32_t nrhs, const LdltControls& controls, const SubtractProduct& subtractProduct) const;

    struct Front {
        int32_t first = 0, ncols = 0, parent = -1;  // columns first.. of the factor numbering
        int32_t nrows = 0;                          // symbolic rows below the columns (see rowsOf)
        int64_t rowsAt = 0;
        int32_t ne = 0, m = 0;                      // pivots eliminated here, front order
        // Front indices in pivot order (see idxOf), held only when they are
        // not the front's own columns and rows in order: delays or pivots
        // taken out of order.
        Vec<int32_t> idx;
        Vec<int8_t> type;                           // 1: 1x1, 2/0: first/second of a 2x2, 3: null
        // Inverse of D by pivot, its diagonal and its 2x2 off-diagonal side
        // by side (one block, not two).
        Vec<double> dinv;
        double& d1(size_t p) { return dinv[2 * p]; }
        double& d2(size_t p) { return dinv[2 * p + 1]; }
        double d1(size_t p) const { return dinv[2 * p]; }
        double d2(size_t p) const { return dinv[2 * p + 1]; }
        // L without its unit diagonal: the strict lower triangle among the
        // pivots packed by columns, then the m - ne rows below the pivots as
        // an (m - ne) x ne block. A full m x ne block would also hold the
        // triangle above the diagonal, an eighth of the factors where the
        // fronts near the root are wide.
        RawDoubles L;
        size_t pivotAt(int32_t p) const {  // rows p + 1 .. ne - 1 of column p
            const size_t q = static_cast<size_t>(p), k = static_cast<size_t>(ne);
            return q * (k - 1) - q * (q - 1) / 2;
        }
        size_t belowAt(int32_t p) const {  // rows ne .. m - 1 of column p
            const size_t k = static_cast<size_t>(ne);
            return k * (k - 1) / 2 + static_cast<size_t>(p) * static_cast<size_t>(m - ne);
        }
        // Place in this front of each row of the children's blocks, child by
        // child (a child's block has its m - ne rows): one block here rather
        // than one in each child, where most fronts are leaves.
        Vec<int32_t> kidPos;
        int64_t neg = 0, nulls = 0, perturbed = 0;  // counts of the last factorisation
        int32_t stop = -1;                          // >= 0: stopped at that pivot by a zero pivot
    };
    // A contribution block waiting for its parent: its indices and packed
    // lower triangle live on the stacks of one lane. Fronts of a lane run in
    // postorder, so the children of a front are the blocks on top.
    // The block of a subtree's root has a buffer of its own instead (own >=
    // 0), freed once its parent, a front above the subtrees, has taken it:
    // on a lane's stack it would stay below that lane's later subtrees until
    // the factorisation ends.
    struct Block {
        int32_t lane = 0;
        int32_t own = -1;
        size_t idxAt = 0, count = 0, valAt = 0;
    };
    // The root blocks of one task's subtrees, one after another: filled on a
    // thread of the pool, freed on the caller's once the last is taken.
    struct OwnBlock {
        LaneVec<int32_t> idx;
        LaneVec<double> val;
        int32_t left = 0;  // blocks not taken yet
    };
    // One thread's buffers. On one thread they are kept between
    // factorisations, so that a factorisation allocates nothing once the
    // sizes have been seen; on several, as long as all lanes together are
    // small, and past that each phase (the subtrees, the fronts above) frees
    // what the other needs, so that the threads' fronts and stacks never sit
    // beside the largest fronts'.
    struct Workspace {
        int32_t lane = 0;
        size_t valTop = 0;     // the values' stack only grows: its top is kept apart
        Vec<int32_t> slot, where, applied, idx;
        Vec<int64_t> delayedAt;  // a front's delayed columns: index << 32 | place
        LaneVec<int32_t> stackIdx;
        LaneDoubles F, stackVal;
        LaneVec<double> slots, Lt, Wt, scratch, packL, packW;
        struct Pending {
            int32_t pe, two;
            double d;
            int32_t slot;
        };
        Vec<Pending> panel;
        void releaseFrontBuffers() {
            F.release();
            LaneVec<double>().swap(slots);
            LaneVec<double>().swap(Lt);
            LaneVec<double>().swap(Wt);
            LaneVec<double>().swap(scratch);
            LaneVec<double>().swap(packL);
            LaneVec<double>().swap(packW);
        }
        void releaseStack() {
            stackVal.release();
            LaneVec<int32_t>().swap(stackIdx);
            valTop = 0;
        }
        // Entries of the buffers the two releases above free.
        size_t bufferEntries() const {
            return F.size() + stackVal.size() + slots.capacity() + Lt.capacity() + Wt.capacity() + scratch.capacity() +
                   packL.capacity() + packW.capacity();
        }
    };
    // The split of the tree for a thread count: subtree roots and the fronts
    // above them (top), which share their updates with the pool when team
    // is set. The subtrees go to the pool as tasks (largest first): a large
    // subtree alone, small ones together, in postorder, up to a share of the
    // work, so that thousands of one-front subtrees (an LP's columns) do not
    // each cost a hand-over.
    struct Schedule {
        int32_t threads = 0;
        double parallelFrom = 0.0;
        bool team = false;
        Vec<int32_t> roots;      // task by task, each task's in postorder
        Vec<int32_t> taskStart;  // task t: roots[taskStart[t] .. taskStart[t + 1])
        Vec<char> top;
        // With subtrees: each root's task (else -1), and the peak of the
        // fronts above's own stack and their largest front, without delays,
        // so that the last lane takes both at once.
        Vec<int32_t> rootSlot;
        int64_t topStack = 0, topFront = 0;
        // Per task, without delays: its largest front's entries, its
        // stack's peak, the working memory it holds while it runs (both of
        // those and its largest front's update buffer) and its roots'
        // blocks, which outlive it. Tasks run at once only while their
        // working memory and the finished ones' blocks fit in workBudget:
        // the working memory of the one-thread factorisation and the factors
        // of the fronts above, which do not exist yet. More threads then
        // raise no peak past the one-thread bound.
        Vec<int64_t> taskFront, taskStack, taskNeed, taskBlock;
        int64_t workBudget = 0;
        double inSubtrees = 0.0;  // predicted operations of the subtrees (0: none)
        int32_t tasks() const { return taskStart.empty() ? 0 : static_cast<int32_t>(taskStart.size()) - 1; }
    };
    // Pivoting controls of the factorisation in progress.
    struct Pivoting {
        const double* values = nullptr;
        double tol = 0.0, u = 0.0, staticValue = -1.0;
        bool detect = true, noPivoting = false, staticOn = false;
    };

private:
    // The own columns and then the symbolic rows of every front lie in one
    // array: a block of their own per front cost more than the rows where
    // fronts come by the ten thousand. Most fronts' pivots are taken in that
    // order, so it is their factors' order too.
    const int32_t* rowsOf(const Front& f) const { return frontRows_.data() + f.rowsAt + f.ncols; }
    const int32_t* idxOf(const Front& f) const { return f.idx.empty() ? frontRows_.data() + f.rowsAt : f.idx.data(); }
    class PoolHold;
    int factorFront(int32_t s, Workspace& w, EnginePool* team);
    bool factorLeaf(int32_t s, Workspace& w);
    double* contributionSpace(int32_t s, Workspace& w, const int32_t* first, const int32_t* last, bool& alone);
    void forwardFront(int32_t s, double* y, Vec<double>& stack, size_t& top, Vec<size_t>& at, Vec<double>& loc,
                      EnginePool* team, double teamFrom) const;
    void pushUpdate(int32_t s, const double* from, Vec<double>& stack, size_t& top, Vec<size_t>& at) const;
    void backwardFront(int32_t s, double* y, Vec<double>& loc, EnginePool* team, double teamFrom) const;
    // The buffers of a solve: per lane its update-vector stack and a
    // front-sized buffer, the place of each front's update vector, and the
    // right-hand side's copies. Every entry is written before it is read, so
    // what a buffer held before never reaches a result.
    struct SolveScratch {
        std::vector<Vec<double>, EngineAllocator<Vec<double>>> stacks, locs;
        Vec<size_t> tops, at;
        Vec<int32_t> laneOfRoot;
        Vec<double> y, b, r;
    };
    void solveOnce(double* x, int32_t threads, double parallelFrom, SolveScratch& buf) const;
    const Schedule& scheduleFor(int32_t threads, double parallelFrom, std::unique_ptr<Schedule>& local) const;
    // Threads a factorisation spreads over: what the controls allow, but no
    // more than its subtrees' work and its largest front's keep busy.
    int32_t threadsFor(const LdltControls& c);

    int32_t n_ = 0;
    bool valid_ = false;
    int64_t maxFront_ = 0;               // largest symbolic front order
    int64_t predictedStack_ = 0;          // peak entries of the contribution stack, without delays
    size_t growthLimit_ = 0;              // entries a front or a lane's stack may reach in this factorisation
    Vec<int32_t> pos_;                    // factor position of each variable
    Vec<int64_t> colStart_;               // original entries by factor column (lower triangle)
    Vec<int32_t> entryRow_;
    Vec<int64_t> entrySrc_;
    Vec<double> scale_;                   // symmetric scaling by factor position (empty: none)
    std::vector<Front, EngineAllocator<Front>> fronts_;  // postorder
    Vec<int32_t> frontRows_;              // columns and rows of the fronts, front by front
    Vec<int32_t> kidStart_, kids_;        // children of each front, increasing
    Vec<int32_t> subtreeFronts_;          // fronts in the subtree of each front (itself included)
    Vec<double> frontWork_, subtreeWork_; // predicted operations of each front and of its subtree
    int32_t maxOrder_ = 0;                // largest front order of the last factorisation (delays included)
    int64_t factorEntries_ = 0;           // entries of the last factorisation
    std::unique_ptr<Schedule> schedule_;  // of the last factorisation's thread count
    // threadsFor's bound for the threads and parallelFrom it was asked with,
    // and the count of the last factorisation, which its solves keep to.
    int32_t laneAsked_ = 0, laneCap_ = 1, laneThreads_ = 1;
    double laneFrom_ = 0.0;
    Vec<std::unique_ptr<Workspace>> lanes_;  // one per thread, the last for the fronts above the subtrees
    Vec<Block> pending_;
    Vec<OwnBlock> ownBlocks_;            // the subtrees' root blocks, by task
    const Vec<int32_t>* rootSlot_ = nullptr;  // the factorisation's Schedule::rootSlot, or none
    Pivoting pivoting_;
    double teamFrom_ = 0.0;  // front work from which its updates are shared by the pool
    // Worker threads, parked between calls; created at the first call that
    // spreads over threads, replaced when the count changes.
    mutable std::mutex poolMutex_;
    mutable std::unique_ptr<EnginePool> pool_;
    // One caller's solve buffers, kept between solves: an interior point
    // solves several times per factorisation, and fresh buffers fault their
    // pages in each time. A solve that finds them taken uses its own.
    mutable std::mutex scratchMutex_;
    mutable SolveScratch scratch_;
};

}  // namespace ldlt
