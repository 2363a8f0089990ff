// Free variables written as a difference of two bounded-below columns.
//
// An LP column pair whose columns and costs are exact negatives of each other,
// both with a finite lower bound only, has a ray of zero cost: both members
// grow together without changing any row or the objective. The dual of such
// an LP has no interior, the pair's bound multipliers go to zero and the
// interior point lets both members run away (1e8 to 1e13 on Netlib models),
// until the rows that hold them lose every digit below 1e-6 to cancellation
// and the method stalls or declares the LP infeasible.
//
// After every accepted step both members of a pair that has drifted are moved
// back together: rows and objective are unchanged, the bound slacks shrink by
// the same amount, and each bound multiplier is scaled so that its
// complementarity product, and with it the centrality of the iterate, stays
// as it was.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "barrier/barrier.h"
#include "barrier/barrier_internal.h"
#include "barrier/barrier_problem.h"

using namespace barrier_detail;

namespace {

struct Column {
    std::vector<int32_t> rows;
    std::vector<double> values;
};

// A hash of the rows and of the magnitudes of a column, equal for a column
// and its negative.
size_t columnHash(const Column& c, double cost) {
    size_t h = std::hash<double>()(std::fabs(cost));
    for (size_t k = 0; k < c.rows.size(); ++k) {
        h = h * 1000003u ^ std::hash<int32_t>()(c.rows[k]);
        h = h * 1000003u ^ std::hash<double>()(std::fabs(c.values[k]));
    }
    return h;
}

bool negatives(const Column& a, double costA, const Column& b, double costB) {
    if (a.rows != b.rows || costA != -costB) return false;
    for (size_t k = 0; k < a.values.size(); ++k)
        if (a.values[k] != -b.values[k]) return false;
    return true;
}

}  // namespace

void findSplitPairs(TX_context* ctx, BarrierState& b, const BarrierProblem& P) {
    const BarrierLayout& L = b.layout;
    b.splitPairCount = 0;
    freeArray(&b.splitPairs);
    if (!ctx->problemClass.isLP || L.coneEntries > 0 || L.nBounds == 0 || P.nnzJ == 0) return;

    // The lower-bound row of every variable with a finite lower bound only.
    std::vector<int32_t> lowerRow(static_cast<size_t>(L.n), -1);
    for (int32_t k = 0; k < L.nBounds; ++k)
        if (b.boundSide[k] == kSideLower && b.boundVar[k] < L.n && P.varKind[b.boundVar[k]] == 1)
            lowerRow[static_cast<size_t>(b.boundVar[k])] = k;

    std::vector<Column> columns(static_cast<size_t>(L.n));
    for (int64_t e = 0; e < P.nnzJ; ++e) {
        const int32_t j = P.jacVar[e];
        if (lowerRow[static_cast<size_t>(j)] < 0 || P.jac[e] == 0.0) continue;
        columns[static_cast<size_t>(j)].rows.push_back(P.jacCon[e]);
        columns[static_cast<size_t>(j)].values.push_back(P.jac[e]);
    }
    std::unordered_multimap<size_t, int32_t> seen;
    std::vector<int32_t> pairs;
    for (int32_t j = 0; j < L.n; ++j) {
        Column& c = columns[static_cast<size_t>(j)];
        if (lowerRow[static_cast<size_t>(j)] < 0 || c.rows.empty()) continue;
        // Entries in row order, so that a column and its negative compare equal.
        std::vector<size_t> order(c.rows.size());
        for (size_t k = 0; k < order.size(); ++k) order[k] = k;
        std::sort(order.begin(), order.end(), [&](size_t a, size_t z) { return c.rows[a] < c.rows[z]; });
        Column sorted;
        for (size_t k : order) sorted.rows.push_back(c.rows[k]), sorted.values.push_back(c.values[k]);
        c = std::move(sorted);
        const size_t h = columnHash(c, P.objGrad[j]);
        bool paired = false;
        auto range = seen.equal_range(h);
        for (auto it = range.first; it != range.second; ++it) {
            const int32_t i = it->second;
            if (negatives(columns[static_cast<size_t>(i)], P.objGrad[i], c, P.objGrad[j])) {
                pairs.push_back(lowerRow[static_cast<size_t>(i)]);
                pairs.push_back(lowerRow[static_cast<size_t>(j)]);
                seen.erase(it);
                paired = true;
                break;
            }
        }
        if (!paired) seen.emplace(h, j);
    }
    if (pairs.empty()) return;
    allocExactly(ctx, &b.splitPairs, static_cast<int64_t>(pairs.size()));
    std::copy(pairs.begin(), pairs.end(), b.splitPairs);
    b.splitPairCount = static_cast<int32_t>(pairs.size() / 2);
}

void shiftSplitPairs(TX_context* ctx, BarrierState& b) {
    // The feasibility phase's proximal term and a penalised objective see the
    // members themselves, not only their difference.
    if (b.splitPairCount == 0 || b.feasibilityPhase || penalisedMode(b)) return;
    const BarrierLayout& L = b.layout;
    BarrierProblem P = barrierProblem(ctx);
    for (int32_t p = 0; p < b.splitPairCount; ++p) {
        const int32_t bound[2] = {b.splitPairs[2 * p], b.splitPairs[2 * p + 1]};
        const int32_t slack[2] = {L.boundSlackStart() + bound[0], L.boundSlackStart() + bound[1]};
        const double s0 = b.x[slack[0]], s1 = b.x[slack[1]];
        // Both members far above what their difference needs.
        const double keep = std::max(1.0, std::fabs(s0 - s1));
        const double shift = std::min(s0, s1) - keep;
        if (!(std::min(s0, s1) > 100.0 * keep)) continue;
        for (int k = 0; k < 2; ++k) {
            const int32_t var = b.boundVar[bound[k]];
            const int32_t row = L.boundRowStart() + bound[k];
            const double before = b.x[slack[k]], after = before - shift;
            b.x[var] -= shift;
            P.x[var] = b.x[var];
            b.x[slack[k]] = after;
            b.conMinusBound[row] -= shift;
            b.lambda[row] *= before / after;
            b.barrierValue += b.mu * (std::log(before) - std::log(after));
        }
    }
}
