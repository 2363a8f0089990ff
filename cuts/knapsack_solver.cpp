// knapsackSolve: exact 0-1 knapsack for real profits and weights.
//
// Dynamic programming over a core of items that grows outward from the break
// item of the efficiency order: states (profit, weight) relative to the break
// solution, kept free of dominated ones and cut back by the linear bound of
// the next item outside the core, so that items far from the break item are
// settled by the bound alone. Only the part of the array around the break
// item is sorted: the partition leaves the rest in intervals on two stacks,
// and an interval is sorted only when the core reaches it, after the items
// that cannot beat the best value have been fixed and left out. A heuristic
// completion and surrogate relaxations over the number of packed items
// tighten the search once the state list grows large. Each state keeps one
// bit per item of the last 64 that joined the core; an optimal set older
// than that is found again by a nested solve over the items the bits no
// longer cover.
#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <utility>
#include <vector>

#include "core/guard.h"
#include "core/memory.h"
#include "cuts/knapsack.h"

namespace {

// Relative tolerance of the search's value comparisons, and the absolute
// margin a state must keep above the best value to stay.
constexpr double kTol = 1e-10;
constexpr size_t kMaxStates = 1500000;
// State counts past which the heuristic completion and the surrogate step
// run, once per search.
constexpr size_t kHeuristicStates = 10000;
constexpr size_t kSurrogateStates = 2000;
constexpr int kRemembered = 64;
// Both interval stacks of one search share a block of this many intervals.
constexpr size_t kMaxIntervals = 200;

struct KnapsackState {
    double profit;
    double weight;
    uint64_t bits;  // one per remembered item
};

// Items [first, last] of the array, not yet sorted.
struct Interval {
    int32_t first;
    int32_t last;
};

// A state list in tracked memory, grown on demand and freed on every way out.
class StateList {
public:
    explicit StateList(TX_context* ctx) : ctx_(ctx) {}
    ~StateList() { freeArray(&data_); }
    StateList(const StateList&) = delete;
    StateList& operator=(const StateList&) = delete;

    void reserve(size_t count) {
        if (count <= room_) return;
        const size_t grown = std::min(kMaxStates, std::max(count, std::max<size_t>(room_ * 2, 256)));
        resizeByteArray(ctx_, &data_, checkedSizeProduct(ctx_, grown, sizeof(KnapsackState)));
        room_ = grown;
    }
    KnapsackState* data() { return data_; }
    size_t size = 0;
    void swap(StateList& other) {
        std::swap(data_, other.data_);
        std::swap(room_, other.room_);
        std::swap(size, other.size);
    }

private:
    TX_context* ctx_;
    KnapsackState* data_ = nullptr;
    size_t room_ = 0;
};

// A failed internal check ("interval stack full", "multiply, no space",
// "wrong backtrack") ends the solve that asked for the knapsack.
[[noreturn]] void internalFault(TX_context* ctx) { abandonCall(ctx, TX_RC_INTERNAL_ERROR); }

// a is more efficient than b with every weight shifted by `shift`.
bool moreEfficient(const KnapsackItem& a, const KnapsackItem& b, double shift) {
    return a.profit * (b.weight + shift) > b.profit * (a.weight + shift);
}

// The interval of at most three items, in efficiency order, that holds the
// break point, with the (shifted) weight of the items before it.
struct BreakInterval {
    int32_t first;
    int32_t last;
    double weightBefore;
};

// Partitions items[f, l] by efficiency (weights w + shift, all positive) like
// quicksort around the median of the first, middle and last item, and goes on
// only in the part that holds the break point of capacity c (ws: the weight
// of the items before f). The part before it goes on the left stack, the part
// after it on the right one, when stacks are given (the nearest last).
BreakInterval partitionAroundBreak(TX_context* ctx, KnapsackItem* items, int32_t f, int32_t l, double ws, double c,
                                   double shift, std::vector<Interval>* left, std::vector<Interval>* right) {
    const auto more = [shift](const KnapsackItem& a, const KnapsackItem& b) { return moreEfficient(a, b, shift); };
    const auto push = [&](std::vector<Interval>* stack, Interval iv) {
        if (!stack) return;
        if (left->size() + right->size() >= kMaxIntervals) internalFault(ctx);  // "interval stack full"
        stack->push_back(iv);
    };
    for (;;) {
        const int32_t d = l - f + 1;
        if (d <= 1) return {f, l, ws};
        const int32_t m = f + d / 2;
        if (more(items[m], items[f])) std::swap(items[f], items[m]);
        if (d > 2 && more(items[l], items[m])) {
            std::swap(items[m], items[l]);
            if (more(items[m], items[f])) std::swap(items[f], items[m]);
        }
        if (d <= 3) return {f, l, ws};
        // The first and last items bound the scans: no index leaves [f, l].
        const KnapsackItem pivot = items[m];
        int32_t i = f, j = l;
        double wi = ws;
        for (;;) {
            do {
                wi += items[i].weight + shift;
                ++i;
            } while (more(items[i], pivot));
            do {
                --j;
            } while (more(pivot, items[j]));
            if (i > j) break;
            std::swap(items[i], items[j]);
        }
        if (wi <= c) {
            push(left, {f, i - 1});
            f = i;
            ws = wi;
        } else {
            push(right, {i, l});
            l = i - 1;
        }
    }
}

// The Dantzig bound of items[0, n) with weights w + shift (all positive) under
// capacity c: the items before the break item and its fraction. *count: the
// items of that solution, the break item by its fraction. Reorders items.
double partialDantzig(TX_context* ctx, KnapsackItem* items, int32_t n, double c, double shift, double* count) {
    double total = 0.0, totalP = 0.0;
    for (int32_t j = 0; j < n; ++j) {
        total += items[j].weight + shift;
        totalP += items[j].profit;
    }
    if (total <= c) {
        *count = n;
        return totalP;
    }
    const BreakInterval iv = partitionAroundBreak(ctx, items, 0, n - 1, 0.0, c, shift, nullptr, nullptr);
    double w = iv.weightBefore;
    int32_t b = iv.first;
    while (b < iv.last && w + items[b].weight + shift <= c) w += items[b++].weight + shift;
    double p = 0.0;
    for (int32_t j = 0; j < b; ++j) p += items[j].profit;
    const double wb = items[b].weight + shift;
    const double room = std::max(0.0, c - w);
    *count = b + room / wb;
    return p + room * items[b].profit / wb;
}

// The most values of v whose sum stays within cap, taken smallest first
// (largest first when `largest`), by partial selection; v is reordered.
int32_t mostWithin(std::vector<double>& v, double cap, bool largest) {
    const auto before = [largest](double x, double pivot) { return largest ? x > pivot : x < pivot; };
    size_t f = 0, l = v.size();
    int32_t count = 0;
    while (f < l) {
        const double a = v[f], b = v[f + (l - f) / 2], c = v[l - 1];
        const double pivot = std::max(std::min(a, b), std::min(std::max(a, b), c));
        const auto first = v.begin() + static_cast<std::ptrdiff_t>(f);
        const auto end = v.begin() + static_cast<std::ptrdiff_t>(l);
        const auto beforeEnd = std::partition(first, end, [&](double x) { return before(x, pivot); });
        const auto equalEnd = std::partition(beforeEnd, end, [pivot](double x) { return x == pivot; });
        double sum = 0.0;
        for (auto it = first; it != beforeEnd; ++it) sum += *it;
        if (sum > cap) {
            l = static_cast<size_t>(beforeEnd - v.begin());
            continue;
        }
        cap -= sum;
        count += static_cast<int32_t>(beforeEnd - first);
        for (auto it = beforeEnd; it != equalEnd; ++it) {
            if (*it > cap) return count;
            cap -= *it;
            ++count;
        }
        f = static_cast<size_t>(equalEnd - v.begin());
    }
    return count;
}

// One run of the core search over items[0, n), all with positive profit and
// weight. Never shared between calls.
class CoreSolver {
public:
    CoreSolver(TX_context* ctx, KnapsackItem* items, int32_t n, double capacity, double lowerBound,
               double upperBound, bool solutionWanted, bool surrogateOff, bool outOfRoomEnds = true)
        : ctx_(ctx), items_(items), n_(n), c_(capacity), lb_(lowerBound), ubGiven_(upperBound),
          wantSolution_(solutionWanted), surrogateOff_(surrogateOff), outOfRoomEnds_(outOfRoomEnds), cur_(ctx),
          next_(ctx) {}

    // The best value (lowerBound when nothing better exists). Without
    // outOfRoomEnds a state list beyond its room only stops the search:
    // outOfRoom() then says the value is no optimum.
    double run();
    bool outOfRoom() const { return outOfRoom_; }

private:
    void reduce();
    bool nextRight();
    bool nextLeft();
    bool canImproveRight(const KnapsackItem& it) const;
    bool canImproveLeft(const KnapsackItem& it) const;
    void toCoreRight(int32_t p);
    void toCoreLeft(int32_t p);
    bool add(int32_t j, double sign);
    bool noRoom();
    void improve(const KnapsackState& st);
    void startCore();
    void heuristic();
    void surrogate();
    double shiftedBound(double u, int32_t q, double* cardinality) const;
    void defineSolution();

    TX_context* ctx_;
    KnapsackItem* items_;
    int32_t n_;
    double c_;
    double lb_;
    double ubGiven_;
    bool wantSolution_;
    bool surrogateOff_;
    bool outOfRoomEnds_;
    bool outOfRoom_ = false;
    bool surrogateDone_ = false;
    bool haveFull_ = false;  // the best packing is fullItems_, from the surrogate step
    std::vector<KnapsackItem> fullItems_;
    int32_t b_ = 0;  // break item
    double psb_ = 0.0, wsb_ = 0.0;
    double z_ = 0.0, ub_ = 0.0;
    // Next item left and right of the core; [fsort_, s_] and [t_, lsort_]
    // are the sorted items not yet in the core. Left of fsort_ (right of
    // lsort_) lie the items fixed when their interval was sorted, then the
    // intervals of the stacks.
    int32_t s_ = 0, t_ = 0;
    int32_t fsort_ = 0, lsort_ = 0;
    std::vector<Interval> left_, right_;
    StateList cur_, next_;
    std::array<int32_t, kRemembered> table_{};
    int32_t last_ = kRemembered - 1;  // last entry used, cycling
    int32_t used_ = 0;
    bool found_ = false;
    bool heuristicDone_ = false;
    KnapsackState best_{};
    std::array<int32_t, kRemembered> bestTable_{};
    int32_t bestUsed_ = 0, bestS_ = 0, bestT_ = 0;
};

void CoreSolver::improve(const KnapsackState& st) {
    z_ = st.profit;
    best_ = st;
    bestTable_ = table_;
    bestUsed_ = used_;
    bestS_ = s_;
    bestT_ = t_;
    found_ = true;
    haveFull_ = false;
}

// Whether an item right of b, added to the break solution, or one left of
// it, taken out, can beat the best value by the bound at b's efficiency.
bool CoreSolver::canImproveRight(const KnapsackItem& it) const {
    const KnapsackItem& b = items_[b_];
    return (psb_ - kTol - z_ + it.profit) * b.weight - (wsb_ - c_ + it.weight) * b.profit >= 0.0;
}

bool CoreSolver::canImproveLeft(const KnapsackItem& it) const {
    const KnapsackItem& b = items_[b_];
    return (psb_ - kTol - z_ - it.profit) * b.weight - (wsb_ - c_ - it.weight) * b.profit >= 0.0;
}

// Makes t_ an item of the sorted part when one is left: the nearest interval
// is taken from the stack, its items that cannot beat the best value stay
// out (not packed, as in the break solution) beyond the others, which are
// sorted.
bool CoreSolver::nextRight() {
    while (t_ > lsort_) {
        if (right_.empty()) return false;
        const Interval iv = right_.back();
        right_.pop_back();
        int32_t i = iv.first, j = iv.last, k = lsort_ + 1;
        while (i <= j) {
            if (!canImproveRight(items_[i])) {
                std::swap(items_[i], items_[j--]);
            } else {
                std::swap(items_[i++], items_[k++]);
            }
        }
        std::sort(items_ + lsort_ + 1, items_ + k,
                  [](const KnapsackItem& a, const KnapsackItem& b) { return moreEfficient(a, b, 0.0); });
        lsort_ = k - 1;
    }
    return true;
}

bool CoreSolver::nextLeft() {
    while (s_ < fsort_) {
        if (left_.empty()) return false;
        const Interval iv = left_.back();
        left_.pop_back();
        int32_t i = iv.first, j = iv.last, k = fsort_ - 1;
        while (i <= j) {
            if (!canImproveLeft(items_[j])) {
                std::swap(items_[i++], items_[j]);
            } else {
                std::swap(items_[j--], items_[k--]);
            }
        }
        std::sort(items_ + k + 1, items_ + fsort_,
                  [](const KnapsackItem& a, const KnapsackItem& b) { return moreEfficient(a, b, 0.0); });
        fsort_ = k + 1;
    }
    return true;
}

// Moves the item at p (right of the core) to t_, keeping every other item in
// its part: the sorted part stays in order and every interval keeps its items.
void CoreSolver::toCoreRight(int32_t p) {
    std::rotate(items_ + t_, items_ + p, items_ + p + 1);
    if (p <= lsort_) return;
    ++lsort_;
    for (Interval& iv : right_) {
        if (iv.last < p) {
            ++iv.first;
            ++iv.last;
        } else if (iv.first <= p) {
            ++iv.first;
        }
    }
}

void CoreSolver::toCoreLeft(int32_t p) {
    std::rotate(items_ + p, items_ + p + 1, items_ + s_ + 1);
    if (p >= fsort_) return;
    --fsort_;
    for (Interval& iv : left_) {
        if (iv.first > p) {
            --iv.first;
            --iv.last;
        } else if (iv.last >= p) {
            --iv.last;
        }
    }
}

void CoreSolver::reduce() {
    KnapsackState* st = cur_.data();
    const size_t count = cur_.size;
    // Profits rise with weight: the best state within the capacity is the
    // last one there.
    const KnapsackState* fit =
        std::upper_bound(st, st + count, c_, [](double c, const KnapsackState& a) { return c < a.weight; });
    if (fit != st && (fit - 1)->profit > z_) improve(*(fit - 1));
    // The linear bound with the next item outside the core on the side a
    // state must move to; past the last item nothing can be added (profit 0)
    // and nothing removed (weight 0).
    const bool right = nextRight();
    const bool left = nextLeft();
    const double rp = right ? items_[t_].profit : 0.0;
    const double rw = right ? items_[t_].weight : 1.0;
    const double lp = left ? items_[s_].profit : 1.0;
    const double lw = left ? items_[s_].weight : 0.0;
    size_t kept = 0;
    for (size_t i = 0; i < count; ++i) {
        const double slack = st[i].profit - z_ - kTol;
        const double over = st[i].weight - c_;
        const bool keep = over <= 0.0 ? slack * rw - over * rp >= 0.0 : slack * lw - over * lp >= 0.0;
        if (keep) st[kept++] = st[i];
    }
    cur_.size = kept;
}

// "multiply, no space": the end of the solve, or of this search only.
bool CoreSolver::noRoom() {
    if (outOfRoomEnds_) internalFault(ctx_);
    outOfRoom_ = true;
    cur_.size = 0;
    return false;
}

bool CoreSolver::add(int32_t j, double sign) {
    last_ = (last_ + 1) % kRemembered;
    table_[last_] = j;
    used_ = std::min(used_ + 1, kRemembered);
    const uint64_t bit = uint64_t{1} << last_;
    const double dp = sign * items_[j].profit;
    const double dw = sign * items_[j].weight;
    const size_t na = cur_.size;
    // The old and the new list share the room of kMaxStates states.
    if (na >= kMaxStates) return noRoom();
    const size_t room = std::min(2 * na, kMaxStates - na);
    next_.reserve(room);
    const KnapsackState* a = cur_.data();
    KnapsackState* out = next_.data();
    size_t i = 0, k = 0, m = 0;
    while (i < na || k < na) {
        KnapsackState cand;
        const bool takePlain =
            k >= na || (i < na && (a[i].weight < a[k].weight + dw ||
                                   (a[i].weight == a[k].weight + dw && a[i].profit >= a[k].profit + dp)));
        if (takePlain) {
            cand = {a[i].profit, a[i].weight, a[i].bits & ~bit};
            ++i;
        } else {
            cand = {a[k].profit + dp, a[k].weight + dw, a[k].bits | bit};
            ++k;
        }
        if (m == 0 || cand.profit > out[m - 1].profit) {
            if (m == room) return noRoom();
            out[m++] = cand;
        }
    }
    next_.size = m;
    cur_.swap(next_);
    return true;
}

// The first core: b with its neighbours in the efficiency order, the most
// profitable items right of b that fit into the room the break solution
// leaves (with and without b's left neighbour), the least profitable items
// left of b whose removal lets b fit (with and without b's right neighbour),
// and the first and the last item. Each joins the core at once, so that the
// bounds of the search keep reading the items in efficiency order.
void CoreSolver::startCore() {
    const double r = c_ - wsb_;
    const double wb = items_[b_].weight;
    // Right of the core lie [t_, n), left of it [0, s_]: the sorted parts,
    // the intervals and nothing fixed yet.
    const auto rightNeighbour = [&]() {
        int32_t best = -1;
        for (int32_t j = t_; j < n_; ++j)
            if (best < 0 || moreEfficient(items_[j], items_[best], 0.0)) best = j;
        return best;
    };
    const auto leftNeighbour = [&]() {
        int32_t best = -1;
        for (int32_t j = 0; j <= s_; ++j)
            if (best < 0 || moreEfficient(items_[best], items_[j], 0.0)) best = j;
        return best;
    };
    const auto mostProfitableRight = [&](double maxWeight) {
        int32_t best = -1;
        for (int32_t j = t_; j < n_; ++j)
            if (items_[j].weight <= maxWeight && (best < 0 || items_[j].profit > items_[best].profit)) best = j;
        return best;
    };
    const auto leastProfitableLeft = [&](double minWeight) {
        int32_t best = -1;
        for (int32_t j = 0; j <= s_; ++j)
            if (items_[j].weight >= minWeight && (best < 0 || items_[j].profit < items_[best].profit)) best = j;
        return best;
    };
    const auto joinRight = [&](int32_t p) {
        if (p < t_ || !canImproveRight(items_[p])) return;
        toCoreRight(p);
        add(t_, 1.0);
        ++t_;
    };
    const auto joinLeft = [&](int32_t p) {
        if (p < 0 || p > s_ || !canImproveLeft(items_[p])) return;
        toCoreLeft(p);
        add(s_, -1.0);
        --s_;
    };
    // b is the first item right of the core.
    joinRight(b_);
    const int32_t rn = rightNeighbour();
    const int32_t ln = leftNeighbour();
    const double rnWeight = rn >= 0 ? items_[rn].weight : 0.0;
    const double lnWeight = ln >= 0 ? items_[ln].weight : 0.0;
    joinRight(rn);
    joinLeft(ln);
    joinRight(mostProfitableRight(r + lnWeight));
    joinRight(mostProfitableRight(r));
    joinLeft(leastProfitableLeft(wb - r));
    joinLeft(leastProfitableLeft(wb + rnWeight - r));
    joinLeft(0);
    joinRight(n_ - 1);
}

double CoreSolver::run() {
    if (ubGiven_ != 0.0 && lb_ == ubGiven_) return lb_;
    z_ = lb_;
    double totalW = 0.0, totalP = 0.0;
    for (int32_t j = 0; j < n_; ++j) {
        totalW += items_[j].weight;
        totalP += items_[j].profit;
    }
    if (totalW <= c_) {  // everything fits (nested solves may ask so)
        if (totalP > lb_) {
            z_ = totalP;
            if (wantSolution_)
                for (int32_t j = 0; j < n_; ++j) items_[j].solution = 1;
        }
        return z_;
    }
    const BreakInterval iv = partitionAroundBreak(ctx_, items_, 0, n_ - 1, 0.0, c_, 0.0, &left_, &right_);
    b_ = iv.first;
    for (double w = iv.weightBefore; b_ < iv.last && w + items_[b_].weight <= c_; ++b_) w += items_[b_].weight;
    for (int32_t j = 0; j < b_; ++j) {
        psb_ += items_[j].profit;
        wsb_ += items_[j].weight;
    }
    // Sums in another order may differ in the last bits.
    while (b_ > 0 && wsb_ > c_) {
        --b_;
        psb_ -= items_[b_].profit;
        wsb_ -= items_[b_].weight;
    }
    // b alone is sorted; the rest of its interval waits on the stacks, nearest.
    if (iv.first < b_) {
        if (left_.size() + right_.size() >= kMaxIntervals) internalFault(ctx_);  // "interval stack full"
        left_.push_back({iv.first, b_ - 1});
    }
    if (b_ < iv.last) {
        if (left_.size() + right_.size() >= kMaxIntervals) internalFault(ctx_);  // "interval stack full"
        right_.push_back({b_ + 1, iv.last});
    }
    const double pb = items_[b_].profit;
    const double wb = items_[b_].weight;
    ub_ = ubGiven_ != 0.0 ? ubGiven_ : psb_ + (c_ - wsb_) * pb / wb;
    s_ = b_ - 1;
    t_ = b_;
    fsort_ = b_;
    lsort_ = b_;
    cur_.reserve(1);
    cur_.data()[0] = {psb_, wsb_, 0};
    cur_.size = 1;
    startCore();
    reduce();
    while (cur_.size > 0 && ub_ - z_ > kTol * std::max(std::fabs(z_), std::fabs(ub_))) {
        bool moved = false;
        if (t_ <= lsort_) {
            if (canImproveRight(items_[t_])) add(t_, 1.0);
            ++t_;
            reduce();
            moved = true;
        }
        if (s_ >= fsort_ && cur_.size > 0) {
            if (canImproveLeft(items_[s_])) add(s_, -1.0);
            --s_;
            reduce();
            moved = true;
        }
        if (!moved) break;
        if (!heuristicDone_ && cur_.size > kHeuristicStates) {
            heuristicDone_ = true;
            heuristic();
        }
        if (!surrogateOff_ && !surrogateDone_ && cur_.size > kSurrogateStates) {
            surrogateDone_ = true;
            surrogate();
        }
    }
    if (outOfRoom_) return z_;
    if (wantSolution_ && haveFull_ && z_ > lb_)
        std::copy(fullItems_.begin(), fullItems_.end(), items_);
    else if (wantSolution_ && found_ && z_ > lb_)
        defineSolution();
    return z_;
}

// Completes the states with one item outside the core: the best item that
// fits on the most profitable state with room for it joins the core next
// (the others keep their order, so the bounds stay valid), and likewise the
// best item whose removal brings a state within the capacity.
void CoreSolver::heuristic() {
    const auto lastAtMost = [this](double weight) {
        const KnapsackState* st = cur_.data();
        const KnapsackState* it = std::upper_bound(st, st + cur_.size, weight,
                                                   [](double w, const KnapsackState& a) { return w < a.weight; });
        return it == st ? -1 : static_cast<int64_t>(it - st - 1);
    };
    int32_t chosen = -1;
    double best = z_;
    for (int32_t j = t_; j < n_ && cur_.size > 0 && best < ub_; ++j) {
        const int64_t i = lastAtMost(c_ - items_[j].weight);
        if (i >= 0 && cur_.data()[i].profit + items_[j].profit > best) {
            best = cur_.data()[i].profit + items_[j].profit;
            chosen = j;
        }
    }
    if (chosen >= 0) {
        toCoreRight(chosen);
        add(t_, 1.0);
        ++t_;
        reduce();
    }
    chosen = -1;
    best = z_;
    for (int32_t j = 0; j <= s_ && cur_.size > 0 && best < ub_; ++j) {
        const int64_t i = lastAtMost(c_ + items_[j].weight);
        if (i >= 0 && cur_.data()[i].weight > c_ && cur_.data()[i].profit - items_[j].profit > best) {
            best = cur_.data()[i].profit - items_[j].profit;
            chosen = j;
        }
    }
    if (chosen >= 0) {
        toCoreLeft(chosen);
        add(s_, -1.0);
        --s_;
        reduce();
    }
}

// The Dantzig bound with weights w + u and capacity c + q u (0 when
// negative); items of weight not above 0 are packed first. *cardinality:
// the items of the bound's solution, the last one by its fraction.
double CoreSolver::shiftedBound(double u, int32_t q, double* cardinality) const {
    double cap = std::max(0.0, c_ + q * u);
    double bound = 0.0, count = 0.0;
    std::vector<KnapsackItem> rest;
    for (int32_t j = 0; j < n_; ++j) {
        if (items_[j].weight + u <= 0.0) {
            bound += items_[j].profit;
            cap -= items_[j].weight + u;
            count += 1.0;
        } else {
            rest.push_back(items_[j]);
        }
    }
    double restCount = 0.0;
    if (!rest.empty())
        bound += partialDantzig(ctx_, rest.data(), static_cast<int32_t>(rest.size()), cap, u, &restCount);
    *cardinality = count + restCount;
    return bound;
}

// Bounds the search by surrogate relaxations with the number of packed items
// fixed near that of the break solution, and solves a relaxed problem
// exactly when its packing has that number of items, which then also packs
// the original one.
void CoreSolver::surrogate() {
    const int32_t k = b_;
    std::vector<double> weights, profits;
    double wmax = 0.0;
    for (int32_t j = 0; j < n_; ++j) {
        weights.push_back(items_[j].weight);
        profits.push_back(items_[j].profit);
        wmax = std::max(wmax, items_[j].weight);
    }
    // kmax: the most items that fit; kmin: the fewest whose largest profits
    // exceed z, one more than the most largest ones that stay within it. A
    // cardinality is only left out when it cannot hold a better packing, so
    // the rounding of the sums is allowed for on the safe side.
    const double slack = kTol * std::max(1.0, std::fabs(z_));
    const int32_t kmax = mostWithin(weights, c_ + kTol * c_, false);
    const int32_t kmin = z_ - slack < 0.0 ? 0 : mostWithin(profits, z_ - slack, true) + 1;
    std::vector<int32_t> qs;
    if (kmin == k + 1)
        qs = {k + 1};
    else if (kmax == k)
        qs = {k};
    else if (kmax == k + 1)
        qs = {k + 1, k};
    else if (kmin == k)
        qs = {k, k + 1};
    else
        return;  // the Dantzig bound stands
    double stepBound = z_;
    for (int32_t q : qs) {
        double lo = q == k + 1 ? -std::ceil(wmax) : 0.0;
        double hi = q == k + 1 ? 0.0 : std::ceil(wmax);
        double best = DBL_MAX, bestU = 0.0;
        while (lo <= hi) {
            const double u = std::floor((lo + hi) / 2);
            double count = 0.0;
            const double bound = shiftedBound(u, q, &count);
            if (bound < best) {
                best = bound;
                bestU = u;
            }
            // More items than q: a larger shift weighs on them more.
            if (count > q)
                lo = u + 1;
            else if (count < q)
                hi = u - 1;
            else
                break;
        }
        stepBound = std::max(stepBound, best);
        if (best <= z_ || bestU == 0.0) continue;
        // The relaxed problem, solved exactly on a copy that remembers each
        // item's place.
        std::vector<KnapsackItem> shifted;
        double freeProfit = 0.0, cap = c_ + q * bestU;
        int32_t freeCount = 0;
        for (int32_t j = 0; j < n_; ++j) {
            const double w = items_[j].weight + bestU;
            if (w <= 0.0) {
                freeProfit += items_[j].profit;
                cap -= w;
                ++freeCount;
            } else {
                shifted.push_back({items_[j].profit, w, -1, j});
            }
        }
        if (!(cap > 0.0)) continue;
        // A relaxed problem beyond the room of the states only gives no
        // packing: the search goes on, exact without it.
        CoreSolver nested(ctx_, shifted.data(), static_cast<int32_t>(shifted.size()), cap, z_ - freeProfit, 0.0, true,
                          true, false);
        const double value = nested.run() + freeProfit;
        if (nested.outOfRoom() || !(value > z_)) continue;
        int32_t packed = freeCount;
        for (const KnapsackItem& it : shifted) packed += it.solution == 1 ? 1 : 0;
        if (packed != q) continue;
        fullItems_.assign(items_, items_ + n_);
        for (KnapsackItem& it : fullItems_) it.solution = it.weight + bestU <= 0.0 ? 1 : 0;
        for (const KnapsackItem& it : shifted) fullItems_[it.varIndex].solution = it.solution;
        z_ = value;
        haveFull_ = true;
    }
    ub_ = std::min(ub_, stepBound);
}

void CoreSolver::defineSolution() {
    for (int32_t j = 0; j < n_; ++j) items_[j].solution = j < b_ ? 1 : 0;
    double restP = best_.profit - psb_;
    double restW = best_.weight - wsb_;
    // The older items lie strictly between the remembered ones of the break
    // solution (left of b) and the others, within the core of that moment.
    int32_t lo = bestS_ + 1;
    int32_t hi = bestT_ - 1;
    for (int32_t e = 0; e < bestUsed_; ++e) {
        const int32_t j = bestTable_[e];
        if (j < b_)
            lo = std::max(lo, j + 1);
        else
            hi = std::min(hi, j - 1);
        if (!(best_.bits & (uint64_t{1} << e))) continue;
        const double sign = j < b_ ? -1.0 : 1.0;
        items_[j].solution = j < b_ ? 0 : 1;
        restP -= sign * items_[j].profit;
        restW -= sign * items_[j].weight;
    }
    const double scaleP = std::max(1.0, std::fabs(best_.profit));
    const double scaleW = std::max(1.0, std::fabs(best_.weight));
    if (std::fabs(restP) <= kTol * scaleP && std::fabs(restW) <= kTol * scaleW) return;
    if (lo > hi) internalFault(ctx_);  // "wrong backtrack"
    // What the older items pack: the break solution's share plus the rest.
    double targetP = restP, targetW = restW, totalW = 0.0;
    for (int32_t j = lo; j <= hi; ++j) {
        if (j < b_) {
            targetP += items_[j].profit;
            targetW += items_[j].weight;
        }
        totalW += items_[j].weight;
        items_[j].solution = 0;
    }
    if (std::fabs(totalW - targetW) <= kTol * scaleW) {
        for (int32_t j = lo; j <= hi; ++j) items_[j].solution = 1;
        return;
    }
    // Sums formed in another order may differ in the last bits.
    const double room = targetW + kTol * scaleW;
    if (!(room > 0.0)) internalFault(ctx_);
    CoreSolver nested(ctx_, items_ + lo, hi - lo + 1, room, targetP - 1.0, targetP, true, true);
    if (!(nested.run() > targetP - 1.0)) internalFault(ctx_);  // "wrong backtrack"
}

}  // namespace

double knapsackSolve(TX_context* ctx, KnapsackItem* items, int32_t count, double capacity, double lowerBound,
                     double upperBound, bool solutionWanted, bool surrogateOff) {
    if (!(capacity > 0.0)) return -1.0;
    int32_t active = std::max(count, 0);
    for (int32_t i = 0; i < active;) {
        KnapsackItem& it = items[i];
        if (!(it.weight >= 0.0) || !(it.profit >= 0.0)) return -1.0;
        if (it.profit == 0.0 || it.weight > capacity) {
            it.solution = 0;
        } else if (it.weight == 0.0) {
            it.solution = 1;
        } else {
            ++i;
            continue;
        }
        std::swap(items[i], items[--active]);
    }
    double totalW = 0.0, totalP = 0.0;
    for (int32_t i = 0; i < active; ++i) {
        totalW += items[i].weight;
        totalP += items[i].profit;
    }
    double z;
    if (capacity >= totalW) {
        for (int32_t i = 0; i < active; ++i) items[i].solution = 1;
        z = totalP;
    } else {
        CoreSolver core(ctx, items, active, capacity, lowerBound, upperBound, solutionWanted, surrogateOff);
        z = core.run();
    }
    double packed = 0.0;
    for (int32_t i = 0; i < count; ++i)
        if (items[i].solution == 1) packed += items[i].weight;
    if (packed - capacity > 0x1p-52 * std::max(std::fabs(capacity), std::fabs(packed))) {
        for (int32_t i = 0; i < count; ++i) items[i].solution = 1;
        return -1.0;
    }
    return std::trunc(z);
}
