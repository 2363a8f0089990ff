// Variables that run away along a ray of zero cost.
//
// An LP whose optimal face is unbounded has a direction d >= 0 with A d = 0
// and c'd = 0: a free variable written as the difference of two columns
// (the columns and costs are negatives of each other), or a cycle of flows
// whose columns add up to zero. The dual of such an LP has no interior, the
// bound multipliers of the members go to zero and the interior point lets the
// members grow together (1e8 to 1e13 on Netlib models) until the rows that
// hold them lose every digit below 1e-6 to cancellation; the method then
// stalls or declares the LP infeasible.
//
// After every accepted step the members of such a group are moved back
// together: variables with a lower bound only whose bound slacks are large and
// nearly equal, whose columns add up to zero and whose costs add up to zero.
// Rows and objective are unchanged, the bound slacks shrink by the same
// amount, and each bound multiplier is scaled so that its complementarity
// product, and with it the centrality of the iterate, stays as it was.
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

// Slacks from which a member counts as running away.
constexpr double kDriftSlack = 1e6;
// Members of one group: slacks within this fraction of each other.
constexpr double kGroupSpread = 1e-3;

}  // namespace

void findDriftCandidates(TX_context* ctx, BarrierState& b, const BarrierProblem& P) {
    const BarrierLayout& L = b.layout;
    b.driftCandidateCount = 0;
    freeArray(&b.driftCandidates);
    freeArray(&b.driftColumnStart);
    freeArray(&b.driftColumnRow);
    freeArray(&b.driftColumnValue);
    freeArray(&b.driftPairs);
    b.driftPairCount = 0;
    if (!ctx->problemClass.isLP || L.coneEntries > 0 || L.nBounds == 0 || P.nnzJ == 0) return;

    // The lower-bound row of every variable with a finite lower bound only.
    std::vector<int32_t> lowerRow(static_cast<size_t>(L.n), -1);
    int32_t candidates = 0;
    for (int32_t k = 0; k < L.nBounds; ++k)
        if (b.boundSide[k] == kSideLower && b.boundVar[k] < L.n && P.varKind[b.boundVar[k]] == 1) {
            lowerRow[static_cast<size_t>(b.boundVar[k])] = k;
            ++candidates;
        }
    if (candidates < 2) return;

    // Their columns, by variable.
    allocExactly(ctx, &b.driftColumnStart, int64_t{L.n} + 1);
    for (int64_t e = 0; e < P.nnzJ; ++e)
        if (lowerRow[static_cast<size_t>(P.jacVar[e])] >= 0) ++b.driftColumnStart[P.jacVar[e] + 1];
    for (int32_t j = 0; j < L.n; ++j) b.driftColumnStart[j + 1] += b.driftColumnStart[j];
    const int64_t entries = b.driftColumnStart[L.n];
    allocExactly(ctx, &b.driftColumnRow, std::max<int64_t>(entries, 1));
    allocExactly(ctx, &b.driftColumnValue, std::max<int64_t>(entries, 1));
    std::vector<int64_t> next(b.driftColumnStart, b.driftColumnStart + L.n);
    for (int64_t e = 0; e < P.nnzJ; ++e) {
        const int32_t j = P.jacVar[e];
        if (lowerRow[static_cast<size_t>(j)] < 0) continue;
        const int64_t at = next[static_cast<size_t>(j)]++;
        b.driftColumnRow[at] = P.jacCon[e];
        b.driftColumnValue[at] = P.jac[e];
    }
    allocExactly(ctx, &b.driftCandidates, candidates);
    for (int32_t j = 0; j < L.n; ++j)
        if (lowerRow[static_cast<size_t>(j)] >= 0) b.driftCandidates[b.driftCandidateCount++] = lowerRow[static_cast<size_t>(j)];

    // Pairs of candidates whose columns and costs are exact negatives (a free
    // variable written as a difference): known from the start, so they are
    // moved back long before a group of drifting slacks would show them.
    // Column entries follow the row order of the Jacobian.
    std::unordered_multimap<size_t, int32_t> seen;
    std::vector<int32_t> pairs;
    auto columnLength = [&](int32_t j) { return b.driftColumnStart[j + 1] - b.driftColumnStart[j]; };
    auto hashOf = [&](int32_t j) {
        size_t h = std::hash<double>()(std::fabs(P.objGrad[j])) ^ std::hash<int64_t>()(columnLength(j));
        for (int64_t e = b.driftColumnStart[j]; e < b.driftColumnStart[j + 1]; ++e) {
            h = h * 1000003u ^ std::hash<int32_t>()(b.driftColumnRow[e]);
            h = h * 1000003u ^ std::hash<double>()(std::fabs(b.driftColumnValue[e]));
        }
        return h;
    };
    auto negatives = [&](int32_t i, int32_t j) {
        if (columnLength(i) != columnLength(j) || P.objGrad[i] != -P.objGrad[j]) return false;
        for (int64_t e = 0; e < columnLength(i); ++e) {
            const int64_t a = b.driftColumnStart[i] + e, z = b.driftColumnStart[j] + e;
            if (b.driftColumnRow[a] != b.driftColumnRow[z] || b.driftColumnValue[a] != -b.driftColumnValue[z])
                return false;
        }
        return true;
    };
    for (int32_t j = 0; j < L.n; ++j) {
        if (lowerRow[static_cast<size_t>(j)] < 0 || columnLength(j) == 0) continue;
        const size_t h = hashOf(j);
        bool paired = false;
        auto range = seen.equal_range(h);
        for (auto it = range.first; it != range.second; ++it) {
            if (!negatives(it->second, j)) continue;
            pairs.push_back(lowerRow[static_cast<size_t>(it->second)]);
            pairs.push_back(lowerRow[static_cast<size_t>(j)]);
            seen.erase(it);
            paired = true;
            break;
        }
        if (!paired) seen.emplace(h, j);
    }
    if (pairs.empty()) return;
    allocExactly(ctx, &b.driftPairs, static_cast<int64_t>(pairs.size()));
    std::copy(pairs.begin(), pairs.end(), b.driftPairs);
    b.driftPairCount = static_cast<int32_t>(pairs.size() / 2);
}

void shiftDriftingGroups(TX_context* ctx, BarrierState& b) {
    // The feasibility phase's proximal term and a penalised objective see the
    // members themselves, not only their sum.
    if (b.driftCandidateCount < 2 || b.feasibilityPhase || penalisedMode(b)) return;
    const BarrierLayout& L = b.layout;
    BarrierProblem P = barrierProblem(ctx);
    auto slackOf = [&](int32_t bound) { return b.x[L.boundSlackStart() + bound]; };
    // Every member's slack down by shift, its complementarity product kept.
    auto moveBack = [&](int32_t bound, double shift) {
        const int32_t var = b.boundVar[bound];
        const int32_t slack = L.boundSlackStart() + bound;
        const int32_t row = L.boundRowStart() + bound;
        const double before = b.x[slack], after = before - shift;
        b.x[var] -= shift;
        P.x[var] = b.x[var];
        b.x[slack] = after;
        b.conMinusBound[row] -= shift;
        b.lambda[row] *= before / after;
        b.barrierValue += b.mu * (std::log(before) - std::log(after));
        b.driftMoved = 1;
    };

    for (int32_t p = 0; p < b.driftPairCount; ++p) {
        const int32_t u = b.driftPairs[2 * p], v = b.driftPairs[2 * p + 1];
        const double keep = std::max(1.0, std::fabs(slackOf(u) - slackOf(v)));
        const double low = std::min(slackOf(u), slackOf(v));
        if (!(low > 100.0 * keep)) continue;
        moveBack(u, low - keep);
        moveBack(v, low - keep);
    }

    std::vector<int32_t> drifting;
    for (int32_t k = 0; k < b.driftCandidateCount; ++k)
        if (slackOf(b.driftCandidates[k]) > kDriftSlack) drifting.push_back(b.driftCandidates[k]);
    if (drifting.size() < 2) return;
    std::sort(drifting.begin(), drifting.end(), [&](int32_t u, int32_t v) { return slackOf(u) < slackOf(v); });

    std::vector<double> sum(static_cast<size_t>(P.m), 0.0);
    std::vector<int32_t> touched;
    size_t first = 0;
    while (first < drifting.size()) {
        size_t last = first + 1;
        while (last < drifting.size() && slackOf(drifting[last]) - slackOf(drifting[last - 1]) <=
                                             kGroupSpread * slackOf(drifting[last - 1]))
            ++last;
        const size_t count = last - first;
        const double low = slackOf(drifting[first]), high = slackOf(drifting[last - 1]);
        const double keep = std::max(1.0, high - low);
        if (count >= 2 && low > 100.0 * keep) {
            // The members' columns and costs must add up to zero.
            double cost = 0.0, costSize = 0.0, size = 0.0;
            touched.clear();
            for (size_t g = first; g < last; ++g) {
                const int32_t var = b.boundVar[drifting[g]];
                cost += P.objGrad[var];
                costSize = std::max(costSize, std::fabs(P.objGrad[var]));
                for (int64_t e = b.driftColumnStart[var]; e < b.driftColumnStart[var + 1]; ++e) {
                    const int32_t row = b.driftColumnRow[e];
                    if (sum[static_cast<size_t>(row)] == 0.0) touched.push_back(row);
                    sum[static_cast<size_t>(row)] += b.driftColumnValue[e];
                    size = std::max(size, std::fabs(b.driftColumnValue[e]));
                }
            }
            bool ray = std::fabs(cost) <= 1e-12 * std::max(1.0, costSize);
            for (int32_t row : touched) {
                ray = ray && std::fabs(sum[static_cast<size_t>(row)]) <= 1e-12 * size;
                sum[static_cast<size_t>(row)] = 0.0;
            }
            if (ray) {
                for (size_t g = first; g < last; ++g) moveBack(drifting[g], low - keep);
            }
        }
        first = last;
    }
}
