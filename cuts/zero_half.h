// Zero-half cuts: combinations of integer rows with multipliers 0 or 1/2,
// evened with variable bounds and rounded. The node separator works on an
// integer copy of the round's rows and a modulo-2 work system built from it;
// a parity-graph search runs first, a tabu search over row sets only when
// that finds nothing. Both share the combining and rounding steps here.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cuts/separation.h"

// The integer rows handed to the search: a candidate list in its integer
// form (sense 'L', 'G' or 'E' per row) and the current point.
struct ZeroHalfInput {
    const CutCandidateList* rows;
    const double* x;  // rows->n values
};

// The modulo-2 work system; rows share the numbering of the input rows.
struct ZeroHalfSystem {
    int32_t numRows = 0;
    int32_t numVars = 0;
    int32_t numOdd = 0;
    // Per row.
    std::vector<int32_t> oddStart, oddCount;
    std::vector<int16_t> parity;  // of the reduced right-hand side after the bound columns
    std::vector<double> slack;
    std::vector<int16_t> excluded;
    std::vector<int32_t> gcd;
    std::vector<int32_t> oddCols;  // variables, row after row
    // Per variable.
    std::vector<double> x;
    std::vector<int16_t> atBound;
    std::vector<int16_t> boundKind;  // -1 none within reach, 0 even only, 1 odd, 2 odd and even
    std::vector<int16_t> evenSide, oddSide;  // 0 lower, 1 upper
    std::vector<double> evenWeight, oddWeight;
    std::vector<double> leastDistance;
};

struct BoundSubstitutionList {
    std::vector<int32_t> vars;
    std::vector<int16_t> sides;  // 0 lower, 1 upper
};

struct ZeroHalfCut {
    std::vector<int32_t> cols;    // ascending
    std::vector<int32_t> coefs;
    int32_t rhs = 0;
    char sense = 'L';
    double violation = 0.0;  // activity at x minus rhs
};

inline constexpr int32_t kZeroHalfMaxCuts = 100;
// Integer bounds beyond 1e9 in magnitude are stored as -1e9 or 1e9; such a
// value may stand for a farther bound and is never substituted.
inline bool zeroHalfBoundUsable(int32_t bound) { return bound > -1000000000 && bound < 1000000000; }
inline constexpr double kZeroHalfMaxSlack = 0.9999;
inline constexpr double kZeroHalfMinViolation = 0.0011;
inline constexpr double kZeroHalfViolationAgreement = 1e-4;

// 0, or -1 when a row is violated at x by more than 1e-6 (an equality off
// by more than 1e-6).
int zeroHalfBuildSystem(const ZeroHalfInput& in, ZeroHalfSystem* sys);
// The least weight of bounds that make the listed odd columns even, for an
// even (*w0) and an odd (*w1) final parity. 2 both, 1 odd only, 0 even only,
// -1 none; oddOnly asks for the odd result alone (1 or -1).
int zeroHalfBoundSubstitution(int32_t count, const int32_t* cols, int startParity, double startWeight, double* w0,
                              double* w1, BoundSubstitutionList* evenList, BoundSubstitutionList* oddList,
                              bool oddOnly, bool earlyStop, const ZeroHalfSystem& sys);
// Sum of row/g (minus for 'G' rows) into coefs (n entries) and *rhs; 0 when
// checkSlack and the slacks add up beyond 0.9999.
int zeroHalfCombineRows(int32_t count, const int32_t* rowIds, std::vector<int64_t>* coefs, int64_t* rhs,
                        bool checkSlack, const ZeroHalfSystem& sys, const ZeroHalfInput& in);
// Evens the combination with bounds and halves it in place: 1 rounded, 0 no
// cut, -1 the rounding failed (also when the result leaves 32 bits).
int zeroHalfRoundCombination(std::vector<int64_t>* coefs, int64_t* rhs, double* predicted, bool earlyStop,
                             const ZeroHalfSystem& sys, const ZeroHalfInput& in);
// A rounded combination as a cut (its nonzeros ascending) with its violation.
ZeroHalfCut zeroHalfMakeCut(const std::vector<int64_t>& coefs, int64_t rhs, const double* x);
bool zeroHalfSameCut(const ZeroHalfCut& a, const ZeroHalfCut& b);

// 1 with the cuts in out (integer form), 0 no cut or no usable row, -1 a row
// is violated at x.
int zeroHalfSeparate(TX_context* ctx, const ZeroHalfInput& in, CutCandidateList* out);

// ---- the graph stage ----

struct ParityEdge {
    int32_t u, v;  // u < v
    double weight;
    int16_t parity;
    int32_t row;  // -1 for a bound edge
};

// Edges in the order first met; a hash map per parity finds the one kept
// for a node pair (a triangular table would not fit large graphs).
struct ParityGraph {
    std::vector<ParityEdge> edges;
    std::unordered_map<uint64_t, int32_t> index[2];

    static uint64_t key(int32_t u, int32_t v) {
        return (static_cast<uint64_t>(static_cast<uint32_t>(u)) << 32) | static_cast<uint32_t>(v);
    }
    // The lighter edge wins; an equal weight keeps the edge already there.
    void add(int32_t u, int32_t v, int parity, double weight, int32_t row) {
        if (u == v) return;
        if (u > v) std::swap(u, v);
        auto [it, inserted] = index[parity].try_emplace(key(u, v), static_cast<int32_t>(edges.size()));
        if (inserted) {
            edges.push_back({u, v, weight, static_cast<int16_t>(parity), row});
            return;
        }
        ParityEdge& e = edges[it->second];
        if (weight < e.weight) {
            e.weight = weight;
            e.row = row;
        }
    }
    const ParityEdge* find(int32_t u, int32_t v, int parity) const {
        if (u > v) std::swap(u, v);
        auto it = index[parity].find(key(u, v));
        return it == index[parity].end() ? nullptr : &edges[it->second];
    }
};

std::vector<ZeroHalfCut> zeroHalfGraphSearch(const ZeroHalfSystem& sys, const ZeroHalfInput& in);
// What a tabu search did, for tests: its restarts, and the prohibition
// period and history size right after the last one.
struct TabuCounters {
    int32_t restarts = 0;
    int32_t periodAfterRestart = -1;
    int32_t historyAfterRestart = -1;
};
std::vector<ZeroHalfCut> zeroHalfTabuSearch(const ZeroHalfSystem& sys, const ZeroHalfInput& in,
                                            TabuCounters* counters = nullptr);

// Prohibition-period rules of the tabu search, for a revisit at a cycle
// length (or none: cycle < 0) at iteration now.
struct TabuPeriod {
    int32_t T = 3;
    int32_t lastChange = 0;
};
void zeroHalfTabuAdjustPeriod(TabuPeriod* p, int32_t m, int32_t now, int32_t cycle);

// Test hook: the seed of the generator each tabu search starts from.
void zeroHalfSetTabuSeed(uint32_t seed);
