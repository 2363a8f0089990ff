// The second stage of the zero-half search: a reactive tabu search over sets
// of work rows, each visited set rounded into a candidate cut. Its draws come
// from a generator of its own per call, so that concurrent node tasks do not
// share one and runs repeat.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "cuts/zero_half.h"

namespace {

// Walks through sets of rows by adding or removing one row at a time, keeping the integer
// combination of the chosen rows up to date and rounding it after each flip. An iteration first
// looks the set up in a history, which lengthens or shortens the tabu period, then flips the best
// scoring allowed row and lists the resulting cut if it is violated and new. When no row may move,
// or no violated cut has turned up for long enough, the history is emptied and the search starts
// again from a single row.
constexpr int32_t kMaxIterations = 100;
constexpr int32_t kHistoryBuckets = 10000;
// Has to be negative, since start() looks for rows with a negative entry, and far below any
// iteration number less the period, so that chooseMove() admits such rows.
constexpr int32_t kNeverMoved = -1000000000;
// chooseMove() starts from this value and wants a strictly better one, so a row scored with it is
// not chosen.
constexpr double kNoScore = -1e9;

std::atomic<uint32_t> gTabuSeed{5489u};

// The sign is dropped first because the remainder of a negative odd number is -1.
bool isOdd(int64_t v) { return (v < 0 ? -v : v) % 2 == 1; }

struct HistoryEntry {
    int32_t rows;
    int32_t lastVisit;
    std::vector<int16_t> member;
};

struct TabuSearch {
    // Held by reference, as is the input below, so both must outlive the search.
    const ZeroHalfSystem& sys;
    const ZeroHalfInput& in;
    int32_t m;
    int32_t n;
    std::mt19937 random;
    // The state.
    int32_t members = 0;
    std::vector<int16_t> member;
    std::vector<int64_t> coefs;
    int64_t rhs = 0;
    // The sum of slack over gcd for the member rows, updated by each flip.
    double scaledSlack = 0.0;
    // The sum of leastDistance over the columns whose combined coefficient is odd.
    double oddWeight = 0.0;
    std::vector<int64_t> cutCoefs;
    int64_t cutRhs = 0;
    int cutStatus = 0;
    double cutViolation = 0.0;
    // The sum of absolute coefficients of the rounded cut, or 0 when there is none; moveScore()
    // starts its size estimate from it.
    int64_t coefSum = 0;
    // Beside it.
    std::vector<int32_t> tabu;
    TabuPeriod period;
    int32_t lastRestart = 0;
    int32_t lastCut = 0;
    std::vector<std::vector<HistoryEntry>> history;
    std::vector<ZeroHalfCut> cuts;
    TabuCounters* counters;

    // The seed is read once here, so a later change does not affect a running search, and equal
    // seeds give equal draws.
    TabuSearch(const ZeroHalfSystem& s, const ZeroHalfInput& i, TabuCounters* c)
        : sys(s), in(i), m(s.numRows), n(s.numVars), random(gTabuSeed.load()), counters(c) {
        member.assign(m, 0);
        tabu.assign(m, kNeverMoved);
        history.resize(kHistoryBuckets);
    }

    // The rounded cut of the current combination (no early stop).
    void evaluate() {
        // Rounding works in place, so it gets copies; coefs and rhs must stay unrounded for the
        // next flip.
        cutCoefs = coefs;
        cutRhs = rhs;
        double predicted = 0.0;
        cutStatus = zeroHalfRoundCombination(&cutCoefs, &cutRhs, &predicted, false, sys, in);
        cutViolation = -1.0;
        coefSum = 0;
        if (cutStatus != 1) return;
        double activity = 0.0;
        for (int32_t j = 0; j < n; ++j) {
            activity += static_cast<double>(cutCoefs[j]) * in.x[j];
            coefSum += std::llabs(cutCoefs[j]);
        }
        cutViolation = activity - static_cast<double>(cutRhs);
        // A cut whose measured violation departs from the predicted one is
        // numerically unsafe.
        if (std::fabs(cutViolation - predicted) > kZeroHalfViolationAgreement) {
            cutStatus = -1;
            cutViolation = -1.0;
        }
    }

    void recomputeOddWeight() {
        oddWeight = 0.0;
        for (int32_t j = 0; j < n; ++j)
            if (isOdd(coefs[j])) oddWeight += sys.leastDistance[j];
    }

    // Rows are summed as "at most" rows, so a 'G' row enters with sign -1 and leaves with +1,
    // while others enter with +1 and leave with -1.
    int64_t rowSign(int32_t i, bool adding) const {
        const bool plus = (in.rows->candSense[i] != 'G') == adding;
        return plus ? 1 : -1;
    }

    // Adding and removing a row use the same terms with opposite signs, so the integer sums return
    // exactly to their former values. The order matters at the end: the odd weight and the rounded
    // cut are derived from the updated coefs and rhs.
    void flip(int32_t i, int32_t now) {
        const bool adding = !member[i];
        const CutCandidateList& L = *in.rows;
        const int64_t sign = rowSign(i, adding);
        const int64_t g = sys.gcd[i];
        for (int32_t k = L.candStart[i]; k < L.candStart[i] + L.candLength[i]; ++k)
            coefs[L.candCols[k]] += sign * (L.candValsInt[k] / g);
        rhs += sign * (L.candRhsInt[i] / g);
        scaledSlack += (adding ? 1.0 : -1.0) * sys.slack[i] / static_cast<double>(g);
        member[i] = adding ? 1 : 0;
        members += adding ? 1 : -1;
        // The entry holds the iteration of the row's last flip, not the end of its ban. With
        // period 3, a row flipped at iteration 7 is barred up to iteration 10 and may move again
        // at 11.
        tabu[i] = now;
        recomputeOddWeight();
        evaluate();
    }

    // Start from one row of least slack among those never moved.
    void start() {
        std::fill(member.begin(), member.end(), 0);
        members = 0;
        coefs.assign(n, 0);
        rhs = 0;
        scaledSlack = 0.0;
        std::vector<int32_t> candidates;
        double least = 0.0;
        for (int32_t i = 0; i < m; ++i) {
            if (tabu[i] >= 0) continue;
            // Slacks below 1e-6 count as 0, so that such rows tie and the draw decides among them.
            const double s = sys.slack[i] < 1e-6 ? 0.0 : sys.slack[i];
            if (candidates.empty() || s < least) {
                candidates.assign(1, i);
                least = s;
            } else if (s == least) {
                candidates.push_back(i);
            }
        }
        // Once all rows have moved, the draw is made from all of them.
        if (candidates.empty())
            for (int32_t i = 0; i < m; ++i) candidates.push_back(i);
        const int32_t pick = candidates[std::uniform_int_distribution<size_t>(0, candidates.size() - 1)(random)];
        // flip() would stamp the row with iteration 0, so the old entry is put back afterwards.
        const int32_t keep = tabu[pick];
        flip(pick, 0);
        tabu[pick] = keep;  // the start is not a move
    }

    void restart(int32_t now) {
        // Without this, sets met before the restart would count as cycles and lengthen the fresh
        // period.
        for (auto& bucket : history) bucket.clear();
        period.T = 3;
        lastRestart = now;
        if (counters) {
            ++counters->restarts;
            counters->periodAfterRestart = period.T;
            counters->historyAfterRestart = 0;
            for (const auto& bucket : history) counters->historyAfterRestart += static_cast<int32_t>(bucket.size());
        }
        start();
    }

    void updateHistory(int32_t now) {
        // The key adds the squares of the row indices, so different sets can share a bucket: {3,
        // 4} and {5} both give 25. Hence the full comparison of members below.
        int64_t key = 0;
        for (int32_t i = 0; i < m; ++i)
            if (member[i]) key = (key + static_cast<int64_t>(i) * i) % kHistoryBuckets;
        auto& bucket = history[static_cast<size_t>(key)];
        for (HistoryEntry& e : bucket) {
            if (e.rows != members || e.member != member) continue;
            zeroHalfTabuAdjustPeriod(&period, m, now, now - e.lastVisit);
            e.lastVisit = now;
            return;
        }
        zeroHalfTabuAdjustPeriod(&period, m, now, -1);
        bucket.push_back({members, now, member});
    }

    // Estimates the violation after flipping row i without doing it, as half of 1 less the new
    // slack less the new odd weight. With scaledSlack 0.1, row slack 0.4 and gcd 2, adding gives e
    // = 0.7; an odd weight of 0.2 then leaves 0.25.
    double moveScore(int32_t i, double best) const {
        const bool adding = !member[i];
        const double g = sys.gcd[i];
        const double e = 1.0 - (adding ? scaledSlack + sys.slack[i] / g : scaledSlack - sys.slack[i] / g);
        // With nonnegative distances, e / 2 is an upper limit on the score, so the columns are not
        // scanned for a row that cannot beat best by at least 1e-6.
        if (e / 2.0 < best + 1e-6) return e / 2.0;
        const CutCandidateList& L = *in.rows;
        const int32_t start = L.candStart[i];
        const int32_t length = L.candLength[i];
        if (length == 0) return kNoScore;
        // A row sharing no column with the nonzero part of the combination is ruled out.
        bool touches = false;
        for (int32_t k = start; k < start + length; ++k) touches = touches || coefs[L.candCols[k]] != 0;
        if (!touches) return kNoScore;
        const int64_t sign = rowSign(i, adding);
        double w = oddWeight;
        int64_t size = coefSum;
        for (int32_t k = start; k < start + length; ++k) {
            const int32_t j = L.candCols[k];
            const int64_t now = coefs[j];
            const int64_t next = now + sign * (L.candValsInt[k] / sys.gcd[i]);
            if (isOdd(now) && !isOdd(next)) w -= sys.leastDistance[j];
            if (!isOdd(now) && isOdd(next)) w += sys.leastDistance[j];
            // The size estimate takes out the row's columns of the present cut and puts in half of
            // each new coefficient.
            const int64_t current = cutStatus == 1 ? std::llabs(cutCoefs[j]) : 0;
            size += std::llabs(next) / 2 - current;
        }
        const double N = size == 0 ? 1.0 : static_cast<double>(size);
        const double score = (e - w) / 2.0;
        // Large cuts lose either way: with N = 4, a score of 0.2 drops to 0.05 and -0.2 to -0.8.
        return score > 0.0 ? score / N : score * N;
    }

    // The best allowed flip, -1 for none.
    int32_t chooseMove(int32_t now) const {
        int32_t chosen = -1;
        double best = kNoScore;
        for (int32_t i = 0; i < m; ++i) {
            if (sys.excluded[i] || tabu[i] >= now - period.T) continue;
            // A move may neither remove the last member nor make all m rows members.
            if (member[i] ? members < 2 : members >= m - 1) continue;
            const double score = moveScore(i, best);
            if (score > best) {
                best = score;
                chosen = i;
            }
        }
        return chosen;
    }

    void listCut(int32_t now) {
        if (cutStatus != 1 || cutViolation <= kZeroHalfMinViolation) return;
        ZeroHalfCut cut = zeroHalfMakeCut(cutCoefs, cutRhs, in.x);
        // Set before the duplicate test, so finding a known cut again also postpones the restart.
        lastCut = now;
        for (const ZeroHalfCut& c : cuts)
            if (zeroHalfSameCut(c, cut)) return;
        cuts.push_back(std::move(cut));
    }

    void run() {
        // Without rows, start() would draw from an empty list.
        if (m <= 0) return;
        start();
        for (int32_t now = 0; now < kMaxIterations && static_cast<int32_t>(cuts.size()) < kZeroHalfMaxCuts; ++now) {
            updateHistory(now);
            const int32_t move = chooseMove(now);
            if (move < 0) {
                restart(now);
                continue;
            }
            flip(move, now);
            listCut(now);
            if (now - lastCut > m && now - lastRestart > m) restart(now);
        }
    }
};

}  // namespace

// A set seen again within 2 * m - 2 iterations raises the period, 25 becoming 27 when m is at
// least 29. Otherwise, after more than 10 * m iterations without a change it falls, 25 becoming
// 22, but not below 3. A cycle of -1 means the set is new.
void zeroHalfTabuAdjustPeriod(TabuPeriod* p, int32_t m, int32_t now, int32_t cycle) {
    int32_t next = p->T;
    if (cycle >= 0 && cycle < 2 * m - 2)
        next = std::min(std::max(p->T + 1, static_cast<int32_t>(std::floor(1.1 * p->T))), m - 2);
    else if (now - p->lastChange > 10 * m)
        next = std::max(3, std::min(p->T - 1, static_cast<int32_t>(std::floor(0.9 * p->T))));
    if (next != p->T) {
        p->T = next;
        p->lastChange = now;
    }
}

void zeroHalfSetTabuSeed(uint32_t seed) { gTabuSeed.store(seed); }

std::vector<ZeroHalfCut> zeroHalfTabuSearch(const ZeroHalfSystem& sys, const ZeroHalfInput& in,
                                            TabuCounters* counters) {
    TabuSearch search(sys, in, counters);
    search.run();
    return search.cuts;
}
