// The first stage of the zero-half search: odd closed walks of small weight
// in a parity graph whose edges stand for rows (and bounds) with at most two
// odd columns left, each walk rounded into a cut.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "cuts/zero_half.h"

namespace {

// Builds a graph on the variables not at a bound plus one bound node, with edges taken from rows
// and usable bounds, and doubles each node k into the copies 2 * k and 2 * k + 1. Shortest paths
// run from the even copy of one start node after another, and the paths to both copies of another
// node join into a closed walk of odd parity. The distinct rows of a simple walk are combined,
// rounded and checked before the cut is kept. Arc lengths are shared by the searches and raised
// after each start, so the order of the starts affects which walks are found.
constexpr int32_t kScale = 10000;  // arc length per unit of weight
// Two unreached labels add up to 2147483646, which still fits int32_t, so the sum tested for a
// walk does not overflow and fails the weight limit.
constexpr int32_t kUnreachedDistance = 1073741823;

struct Arc {
    int32_t head;
    int32_t length;
};

// Dijkstra's algorithm with two-level buckets: a window of 2^s low-level
// buckets holds the distances next to be scanned, (C >> s) + 3 high-level
// buckets of 2^s distances each the rest. Labels lie within C of the last
// scanned one, so the high level is used cyclically.
class TwoLevelBuckets {
public:
    // For maxLength 10000 the logarithm rounds up to 14, so shift_ is 6, with 64 low buckets and
    // 156 + 3 = 159 high ones. The initialisers build on one another, so shift_, lowCount_ and
    // highCount_ must stay declared in this order and ahead of the vectors.
    TwoLevelBuckets(size_t nodes, int32_t maxLength)
        : shift_(std::max(4, static_cast<int>(std::ceil(std::log2(static_cast<double>(maxLength)))) / 2 - 1)),
          lowCount_(1 << shift_),
          highCount_((maxLength >> shift_) + 3),
          low_(static_cast<size_t>(lowCount_), -1),
          high_(static_cast<size_t>(highCount_), -1),
          next_(nodes, -1),
          prev_(nodes, -1),
          where_(nodes, kNowhere),
          key_(nodes, 0) {}

    // Node v must not be in a bucket already. It becomes the head of a doubly linked list threaded
    // through next_ and prev_. With base_ 0 and 64 low buckets, label 40 goes to low bucket 40 and
    // label 130 to high bucket 2.
    void insert(int32_t v, int32_t d) {
        key_[v] = d;
        int32_t* head;
        if (d >= base_ && d < base_ + lowCount_) {
            where_[v] = d - base_;
            head = &low_[d - base_];
        } else {
            const int32_t h = (d >> shift_) % highCount_;
            // High buckets are numbered after the low ones, so this one integer tells remove()
            // both the level and the bucket.
            where_[v] = lowCount_ + h;
            head = &high_[h];
        }
        prev_[v] = -1;
        next_[v] = *head;
        if (*head >= 0) prev_[*head] = v;
        *head = v;
        ++size_;
    }
    void remove(int32_t v) {
        // A node in no bucket is left alone, which lets the caller remove a node that was not
        // inserted before.
        if (where_[v] == kNowhere) return;
        int32_t* head = where_[v] < lowCount_ ? &low_[where_[v]] : &high_[where_[v] - lowCount_];
        if (prev_[v] >= 0)
            next_[prev_[v]] = next_[v];
        else
            *head = next_[v];
        if (next_[v] >= 0) prev_[next_[v]] = prev_[v];
        where_[v] = kNowhere;
        --size_;
    }
    bool empty() const { return size_ == 0; }
    // A node of least label; the structure must not be empty.
    int32_t popMin() {
        // With no node left, the scan for the next high bucket would go round for ever, hence the
        // precondition.
        for (;;) {
            // position_ stays on the bucket a node was taken from, because an arc of length 0 can
            // put another node into that same bucket.
            for (; position_ < lowCount_; ++position_) {
                const int32_t v = low_[position_];
                if (v >= 0) {
                    remove(v);
                    return v;
                }
            }
            // Refill the low level from the next non-empty high bucket.
            int32_t block = (base_ >> shift_) + 1;
            while (high_[block % highCount_] < 0) ++block;
            // The window has to move before the nodes are reinserted, or insert() would send them
            // back to the high level. With block 2 and 64 low buckets it covers 128 to 191, and
            // label 130 lands in low bucket 2.
            base_ = block << shift_;
            position_ = 0;
            for (int32_t v = high_[block % highCount_]; v >= 0;) {
                // insert() overwrites next_[v], so the successor is read first.
                const int32_t after = next_[v];
                remove(v);
                insert(v, key_[v]);
                v = after;
            }
        }
    }

private:
    static constexpr int32_t kNowhere = -1;
    int shift_;
    int32_t lowCount_, highCount_;
    std::vector<int32_t> low_, high_, next_, prev_, where_, key_;
    int32_t base_ = 0, position_ = 0;
    int32_t size_ = 0;
};

// Shortest paths on the doubled graph from source; distances and parents.
void shortestPathsTwoLevelBuckets(const std::vector<std::vector<Arc>>& arcs, int32_t source,
                                  std::vector<int32_t>* dist, std::vector<int32_t>* parent) {
    const size_t count = arcs.size();
    dist->assign(count, kUnreachedDistance);
    parent->assign(count, -1);
    std::vector<char> scanned(count, 0);
    // The buckets are sized for arcs of at most kScale; a longer one could wrap round the high
    // level onto a bucket of nearer labels.
    TwoLevelBuckets buckets(count, kScale);
    (*dist)[source] = 0;
    buckets.insert(source, 0);
    while (!buckets.empty()) {
        const int32_t v = buckets.popMin();
        scanned[v] = 1;
        const int32_t d = (*dist)[v];
        for (const Arc& a : arcs[v]) {
            const int32_t nd = d + a.length;
            // Scanned labels are final, which relies on arc lengths not being negative.
            if (scanned[a.head] || nd >= (*dist)[a.head]) continue;
            buckets.remove(a.head);
            (*dist)[a.head] = nd;
            (*parent)[a.head] = v;
            buckets.insert(a.head, nd);
        }
    }
}

// The edges of the tree path from the source to copy c, source first.
bool pathEdges(const ParityGraph& g, const std::vector<int32_t>& parent, int32_t c,
               std::vector<const ParityEdge*>* out) {
    std::vector<const ParityEdge*> reversed;
    // Among reached copies only the source has no parent, so the trace ends there. An unreached
    // copy would give an empty path, and the caller rules it out by its distance first.
    for (int32_t v = c; parent[v] >= 0; v = parent[v]) {
        const int32_t p = parent[v];
        // Halving a copy gives its node, and the edge is odd when the copies differ in parity:
        // copies 11 and 6 mean nodes 5 and 3 and an odd edge.
        const ParityEdge* e = g.find(v / 2, p / 2, (v % 2) != (p % 2) ? 1 : 0);
        if (!e) return false;
        reversed.push_back(e);
    }
    out->assign(reversed.rbegin(), reversed.rend());
    return true;
}

bool sameWalk(const std::vector<const ParityEdge*>& a, const std::vector<const ParityEdge*>& b) {
    // The sizes are compared first because std::equal reads as many elements of b as a has.
    return a.size() == b.size() &&
           (std::equal(a.begin(), a.end(), b.begin()) || std::equal(a.begin(), a.end(), b.rbegin()));
}

}  // namespace

// The cuts come back in the order found, pairwise different, each violated by more than
// kZeroHalfMinViolation and at most kZeroHalfMaxCuts of them.
std::vector<ZeroHalfCut> zeroHalfGraphSearch(const ZeroHalfSystem& sys, const ZeroHalfInput& in) {
    std::vector<ZeroHalfCut> cuts;
    // Nodes: the variables not at a bound, then the bound node.
    std::vector<int32_t> nodeOf(static_cast<size_t>(sys.numVars), -1);
    int32_t nodes = 0;
    for (int32_t j = 0; j < sys.numVars; ++j)
        if (!sys.atBound[j]) nodeOf[j] = nodes++;
    const int32_t boundNode = nodes++;
    ParityGraph g;
    for (int32_t i = 0; i < sys.numRows; ++i) {
        if (sys.excluded[i] || sys.slack[i] >= kZeroHalfMaxSlack) continue;
        const int32_t* odd = sys.oddCols.data() + sys.oddStart[i];
        const int32_t count = sys.oddCount[i];
        if (count == 1) {
            g.add(nodeOf[odd[0]], boundNode, sys.parity[i], sys.slack[i], i);
        } else if (count == 2) {
            g.add(nodeOf[odd[0]], nodeOf[odd[1]], sys.parity[i], sys.slack[i], i);
        } else {
            // With three or more odd columns, each pair is tried as an edge and the remaining
            // columns are substituted by bounds: four columns give six pairs. A row with no odd
            // column also comes here, and the loops add nothing.
            std::vector<int32_t> others;
            for (int32_t a = 0; a < count; ++a) {
                for (int32_t b = a + 1; b < count; ++b) {
                    others.clear();
                    for (int32_t k = 0; k < count; ++k)
                        if (k != a && k != b) others.push_back(odd[k]);
                    double w0 = 0.0, w1 = 0.0;
                    if (zeroHalfBoundSubstitution(static_cast<int32_t>(others.size()), others.data(), sys.parity[i],
                                                  sys.slack[i], &w0, &w1, nullptr, nullptr, false, true, sys) < 0)
                        continue;
                    // A pair can get two parallel edges from the same row, one for each parity,
                    // with different weights.
                    if (w0 < kZeroHalfMaxSlack) g.add(nodeOf[odd[a]], nodeOf[odd[b]], 0, w0, i);
                    if (w1 < kZeroHalfMaxSlack) g.add(nodeOf[odd[a]], nodeOf[odd[b]], 1, w1, i);
                }
            }
        }
    }
    const CutCandidateList& L = *in.rows;
    for (int32_t j = 0; j < sys.numVars; ++j) {
        if (sys.atBound[j]) continue;
        const int32_t l = L.candVarLowerInt[j];
        const int32_t u = L.candVarUpperInt[j];
        const double x = sys.x[j];
        // The remainder of a negative odd bound is -1, as in -3 % 2, so oddness is tested against
        // 0. Row -1 marks an edge that comes from a bound.
        if (zeroHalfBoundUsable(l) && x - l < kZeroHalfMaxSlack)
            g.add(nodeOf[j], boundNode, (l % 2) != 0 ? 1 : 0, x - l, -1);
        if (zeroHalfBoundUsable(u) && u - x < kZeroHalfMaxSlack)
            g.add(nodeOf[j], boundNode, (u % 2) != 0 ? 1 : 0, u - x, -1);
    }
    // The doubled graph: an even edge joins copies of equal parity, an odd
    // one copies of different parity.
    std::vector<std::vector<Arc>> arcs(static_cast<size_t>(nodes) * 2);
    for (const ParityEdge& e : g.edges) {
        // The fraction is cut off: weight 0.25 becomes 2500, and a path may measure short by less
        // than one unit per edge.
        const int32_t length = static_cast<int32_t>(e.weight * kScale);
        for (int p = 0; p < 2; ++p) {
            const int32_t from = 2 * e.u + p;
            // An odd edge between nodes 3 and 5 joins copies 6 and 11, and 7 and 10; an even one
            // joins 6 and 10, and 7 and 11.
            const int32_t to = 2 * e.v + (p ^ e.parity);
            arcs[from].push_back({to, length});
            arcs[to].push_back({from, length});
        }
    }
    std::vector<int32_t> dist, parent;
    std::vector<int32_t> walkRows;
    std::vector<int64_t> coefs;
    // Once a start is done, the arcs leaving both its copies cost kScale, so a later walk through
    // it already uses up the whole weight limit.
    for (int32_t a = 0; a < nodes && static_cast<int32_t>(cuts.size()) < kZeroHalfMaxCuts; ++a) {
        shortestPathsTwoLevelBuckets(arcs, 2 * a, &dist, &parent);
        std::vector<std::vector<const ParityEdge*>> walks;
        for (int32_t k = 0; k < nodes; ++k) {
            if (k == a) continue;
            for (int p = 0; p < 2; ++p) {
                const int32_t c = 2 * k + p;
                const int32_t other = 2 * k + (1 - p);
                // The two paths together must weigh at most 1: a sum of 10000 passes and 10001
                // does not.
                if (static_cast<double>(dist[c] + dist[other]) / kScale >= 1.0001) continue;
                std::vector<const ParityEdge*> walk, back;
                if (!pathEdges(g, parent, c, &walk) || !pathEdges(g, parent, other, &back)) continue;
                // The second path is appended backwards to close the walk at the start node: edges
                // e1, e2 out and e3, e4 back are stored as e1, e2, e4, e3.
                walk.insert(walk.end(), back.rbegin(), back.rend());
                // A node met by more than two edge ends means the paths share edges.
                std::unordered_map<int32_t, int32_t> ends;
                bool simple = true;
                for (const ParityEdge* e : walk) simple = simple && ++ends[e->u] <= 2 && ++ends[e->v] <= 2;
                if (!simple) continue;
                bool seen = false;
                // Swapping p yields the same walk in reverse, which sameWalk() recognises.
                for (const auto& w : walks) seen = seen || sameWalk(w, walk);
                if (seen) continue;
                // Recorded before rounding, so a walk that fails below is not tried again from
                // this start.
                walks.push_back(walk);
                // Bound edges bring no row, and a row that supplied several edges of the walk is
                // combined only once.
                walkRows.clear();
                for (const ParityEdge* e : walk)
                    if (e->row >= 0 && std::find(walkRows.begin(), walkRows.end(), e->row) == walkRows.end())
                        walkRows.push_back(e->row);
                int64_t rhs = 0;
                double predicted = 0.0;
                if (!zeroHalfCombineRows(static_cast<int32_t>(walkRows.size()), walkRows.data(), &coefs, &rhs, true,
                                         sys, in))
                    continue;
                if (zeroHalfRoundCombination(&coefs, &rhs, &predicted, true, sys, in) != 1) continue;
                ZeroHalfCut cut = zeroHalfMakeCut(coefs, rhs, in.x);
                // The violation measured at in.x has to match the one the rounding predicted; a
                // larger gap points to numerical error.
                if (std::abs(cut.violation - predicted) > kZeroHalfViolationAgreement) continue;
                if (cut.violation <= kZeroHalfMinViolation) continue;
                bool duplicate = false;
                for (const ZeroHalfCut& c2 : cuts) duplicate = duplicate || zeroHalfSameCut(c2, cut);
                if (duplicate) continue;
                cuts.push_back(std::move(cut));
                if (static_cast<int32_t>(cuts.size()) >= kZeroHalfMaxCuts) return cuts;
            }
        }
        // Later searches may pass through node a only at full length.
        for (int p = 0; p < 2; ++p)
            for (Arc& arc : arcs[2 * a + p]) arc.length = kScale;
    }
    return cuts;
}
