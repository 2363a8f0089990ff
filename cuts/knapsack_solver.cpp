// knapsackSolve: exact 0-1 knapsack for real profits and weights.
//
// Dynamic programming over a core of items that grows outward from the break
// item of the efficiency order: states (profit, weight) relative to the break
// solution, kept free of dominated ones and cut back by the linear bound of
// the next item outside the core, so that items far from the break item are
// settled by the bound alone; a heuristic completion and surrogate
// relaxations over the number of packed items tighten the search once the
// state list grows large. Each state keeps one bit per item of the last
// 64 that joined the core; an optimal set older than that is found again by
// a nested solve over the items the bits no longer cover.
#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <functional>
#include <numeric>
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
// State counts past which the heuristic completion runs, once per search.
constexpr size_t kHeuristicStates = 10000;
constexpr size_t kSurrogateStates = 2000;
constexpr int kRemembered = 64;

struct KnapsackState {
    double profit;
    double weight;
    uint64_t bits;  // one per remembered item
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
        const size_t grown = std::max(count, std::max<size_t>(room_ * 2, 256));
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

[[noreturn]] void internalFault(TX_context* ctx) { abandonCall(ctx, TX_RC_INTERNAL_ERROR); }

bool efficientFirst(const KnapsackItem& a, const KnapsackItem& b) { return a.profit * b.weight > b.profit * a.weight; }

// One run of the core search over items[0, n), all with positive profit and
// weight. Never shared between calls.
class CoreSolver {
public:
    CoreSolver(TX_context* ctx, KnapsackItem* items, int32_t n, double capacity, double lowerBound,
               double upperBound, bool solutionWanted, bool surrogateOff)
        : ctx_(ctx), items_(items), n_(n), c_(capacity), lb_(lowerBound), ubGiven_(upperBound),
          wantSolution_(solutionWanted), surrogateOff_(surrogateOff), cur_(ctx), next_(ctx) {}

    // The best value (lowerBound when nothing better exists); *tooLarge
    // when the state list outgrew its room.
    double run(bool* tooLarge);

private:
    void reduce();
    bool add(int32_t j, double sign);
    void improve(const KnapsackState& st);
    bool heuristic();
    void surrogate();
    double shiftedDantzig(double u, int32_t q, double* cardinality) const;
    void defineSolution();

    TX_context* ctx_;
    KnapsackItem* items_;
    int32_t n_;
    double c_;
    double lb_;
    double ubGiven_;
    bool wantSolution_;
    bool surrogateOff_;
    bool surrogateDone_ = false;
    bool haveFull_ = false;  // the best packing is fullItems_, from the surrogate step
    std::vector<KnapsackItem> fullItems_;
    int32_t b_ = 0;  // break item
    double psb_ = 0.0, wsb_ = 0.0;
    double z_ = 0.0, ub_ = 0.0;
    int32_t s_ = 0, t_ = 0;  // next item left and right of the core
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
    const double rp = t_ < n_ ? items_[t_].profit : 0.0;
    const double rw = t_ < n_ ? items_[t_].weight : 1.0;
    const double lp = s_ >= 0 ? items_[s_].profit : 1.0;
    const double lw = s_ >= 0 ? items_[s_].weight : 0.0;
    size_t kept = 0;
    for (size_t i = 0; i < count; ++i) {
        const double slack = st[i].profit - z_ - kTol;
        const double over = st[i].weight - c_;
        const bool keep = over <= 0.0 ? slack * rw - over * rp >= 0.0 : slack * lw - over * lp >= 0.0;
        if (keep) st[kept++] = st[i];
    }
    cur_.size = kept;
}

bool CoreSolver::add(int32_t j, double sign) {
    last_ = (last_ + 1) % kRemembered;
    table_[last_] = j;
    used_ = std::min(used_ + 1, kRemembered);
    const uint64_t bit = uint64_t{1} << last_;
    const double dp = sign * items_[j].profit;
    const double dw = sign * items_[j].weight;
    const size_t na = cur_.size;
    if (na > kMaxStates || 2 * na > kMaxStates - na) return false;
    next_.reserve(2 * na);
    const KnapsackState* a = cur_.data();
    KnapsackState* out = next_.data();
    size_t i = 0, k = 0, m = 0;
    while (i < na || k < na) {
        KnapsackState cand;
        const bool takePlain = k >= na || (i < na && (a[i].weight < a[k].weight + dw ||
                                                      (a[i].weight == a[k].weight + dw && a[i].profit >= a[k].profit + dp)));
        if (takePlain) {
            cand = {a[i].profit, a[i].weight, a[i].bits & ~bit};
            ++i;
        } else {
            cand = {a[k].profit + dp, a[k].weight + dw, a[k].bits | bit};
            ++k;
        }
        if (m == 0 || cand.profit > out[m - 1].profit) out[m++] = cand;
    }
    next_.size = m;
    cur_.swap(next_);
    return true;
}

double CoreSolver::run(bool* tooLarge) {
    *tooLarge = false;
    if (ubGiven_ != 0.0 && lb_ == ubGiven_) return lb_;
    std::stable_sort(items_, items_ + n_, efficientFirst);
    while (b_ < n_ && wsb_ + items_[b_].weight <= c_) {
        wsb_ += items_[b_].weight;
        psb_ += items_[b_].profit;
        ++b_;
    }
    z_ = lb_;
    if (b_ == n_) {  // everything fits (nested solves may ask so)
        if (psb_ > lb_) {
            z_ = psb_;
            if (wantSolution_)
                for (int32_t j = 0; j < n_; ++j) items_[j].solution = 1;
        }
        return z_;
    }
    const double pb = items_[b_].profit;
    const double wb = items_[b_].weight;
    ub_ = ubGiven_ != 0.0 ? ubGiven_ : psb_ + (c_ - wsb_) * pb / wb;
    s_ = b_ - 1;
    t_ = b_;
    cur_.reserve(1);
    cur_.data()[0] = {psb_, wsb_, 0};
    cur_.size = 1;
    reduce();
    while (cur_.size > 0 && ub_ - z_ > kTol * std::max(std::fabs(z_), std::fabs(ub_))) {
        bool moved = false;
        if (t_ < n_) {
            const KnapsackItem& it = items_[t_];
            if ((psb_ - kTol - z_ + it.profit) * wb - (wsb_ - c_ + it.weight) * pb >= 0.0 && !add(t_, 1.0)) {
                *tooLarge = true;
                return z_;
            }
            ++t_;
            reduce();
            moved = true;
        }
        if (s_ >= 0 && cur_.size > 0) {
            const KnapsackItem& it = items_[s_];
            if ((psb_ - kTol - z_ - it.profit) * wb - (wsb_ - c_ - it.weight) * pb >= 0.0 && !add(s_, -1.0)) {
                *tooLarge = true;
                return z_;
            }
            --s_;
            reduce();
            moved = true;
        }
        if (!moved) break;
        if (!surrogateOff_ && !surrogateDone_ && cur_.size > kSurrogateStates) {
            surrogateDone_ = true;
            surrogate();
        }
        if (!heuristicDone_ && cur_.size > kHeuristicStates) {
            heuristicDone_ = true;
            if (!heuristic()) {
                *tooLarge = true;
                return z_;
            }
        }
    }
    if (wantSolution_ && haveFull_ && z_ > lb_)
        std::copy(fullItems_.begin(), fullItems_.end(), items_);
    else if (wantSolution_ && found_ && z_ > lb_)
        defineSolution();
    return z_;
}

// Completes the states with one item outside the core: the best item that
// fits on the most profitable state with room for it joins the core next
// (the others keep their order, so the bounds stay valid), and likewise the
// best item whose removal brings a state within the capacity. False when the
// state list outgrew its room.
bool CoreSolver::heuristic() {
    const auto lastAtMost = [this](double weight) {
        const KnapsackState* st = cur_.data();
        const KnapsackState* it = std::upper_bound(st, st + cur_.size, weight,
                                                   [](double w, const KnapsackState& a) { return w < a.weight; });
        return it == st ? -1 : static_cast<int64_t>(it - st - 1);
    };
    int32_t chosen = -1;
    double best = z_;
    for (int32_t j = t_; j < n_ && cur_.size > 0; ++j) {
        const int64_t i = lastAtMost(c_ - items_[j].weight);
        if (i >= 0 && cur_.data()[i].profit + items_[j].profit > best) {
            best = cur_.data()[i].profit + items_[j].profit;
            chosen = j;
        }
    }
    if (chosen >= 0) {
        std::rotate(items_ + t_, items_ + chosen, items_ + chosen + 1);
        if (!add(t_, 1.0)) return false;
        ++t_;
        reduce();
    }
    chosen = -1;
    best = z_;
    for (int32_t j = 0; j <= s_ && cur_.size > 0; ++j) {
        const int64_t i = lastAtMost(c_ + items_[j].weight);
        if (i >= 0 && cur_.data()[i].weight > c_ && cur_.data()[i].profit - items_[j].profit > best) {
            best = cur_.data()[i].profit - items_[j].profit;
            chosen = j;
        }
    }
    if (chosen >= 0) {
        std::rotate(items_ + chosen, items_ + chosen + 1, items_ + s_ + 1);
        if (!add(s_, -1.0)) return false;
        --s_;
        reduce();
    }
    return true;
}

// The Dantzig bound with weights w + u and capacity c + q u (0 when
// negative); items of weight not above 0 are packed first. *cardinality:
// the items of the bound's solution, the last one by its fraction.
double CoreSolver::shiftedDantzig(double u, int32_t q, double* cardinality) const {
    double cap = std::max(0.0, c_ + q * u);
    double bound = 0.0, count = 0.0;
    std::vector<int32_t> rest;
    for (int32_t j = 0; j < n_; ++j) {
        if (items_[j].weight + u <= 0.0) {
            bound += items_[j].profit;
            cap -= items_[j].weight + u;
            count += 1.0;
        } else {
            rest.push_back(j);
        }
    }
    std::sort(rest.begin(), rest.end(), [&](int32_t a, int32_t b) {
        return items_[a].profit * (items_[b].weight + u) > items_[b].profit * (items_[a].weight + u);
    });
    for (int32_t j : rest) {
        const double w = items_[j].weight + u;
        if (w <= cap) {
            cap -= w;
            bound += items_[j].profit;
            count += 1.0;
            continue;
        }
        bound += cap * items_[j].profit / w;
        count += cap / w;
        break;
    }
    *cardinality = count;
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
    std::sort(weights.begin(), weights.end());
    std::sort(profits.begin(), profits.end(), std::greater<double>());
    int32_t kmax = 0;
    for (double sum = 0.0; kmax < n_ && sum + weights[kmax] <= c_; ++kmax) sum += weights[kmax];
    int32_t kmin = 0;
    for (double sum = 0.0; kmin < n_ && !(sum > z_); ++kmin) sum += profits[kmin];
    if (!(std::accumulate(profits.begin(), profits.begin() + kmin, 0.0) > z_)) kmin = n_ + 1;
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
            const double bound = shiftedDantzig(u, q, &count);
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
        CoreSolver nested(ctx_, shifted.data(), static_cast<int32_t>(shifted.size()), cap, z_ - freeProfit, 0.0, true,
                          true);
        bool tooLarge = false;
        const double value = nested.run(&tooLarge) + freeProfit;
        if (tooLarge || !(value > z_)) continue;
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
    bool tooLarge = false;
    const double found = nested.run(&tooLarge);
    if (tooLarge || !(found > targetP - 1.0)) internalFault(ctx_);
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
        bool tooLarge = false;
        z = core.run(&tooLarge);
        if (tooLarge) return kKnapsackTooLarge;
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
