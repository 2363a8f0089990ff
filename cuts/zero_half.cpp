// Zero-half cuts: the root derivation from single rows, the node separator
// with its integer and work systems, and the combining, bound substitution
// and rounding steps the graph and tabu searches share.
#include "cuts/zero_half.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numeric>

#include "core/memory.h"
#include "cuts/cut_internal.h"
#include "cuts/cut_pool.h"
#include "cuts/lincons_store.h"

namespace {

using cuts_detail::isIntegerType;

// The spacing of doubles just above 1. It serves as the tolerance of the parity tests on fmod
// results and of the activity check in CUTSzeroHalf.
constexpr double kEps = 0x1p-52;
// From magnitude 8 upward neighbouring doubles lie more than 1e-15 apart, so there the test
// accepts exact integers and nothing else.
constexpr double kIntegralTol = 1e-15;
constexpr double kBig = 1e9;  // data beyond this takes no part
constexpr int32_t kBigInt = 1000000000;
constexpr double kRowTol = 1e-6;
constexpr int32_t kMaxRootRows = 10000;
constexpr int32_t kMaxAddedRows = 2000;
constexpr int64_t kTimeCheckStride = 128;
// Marks a parity or bound that cannot be had. Weights are never negative, so a sum that starts
// here stays at or above 1e9 and fails the limit in zeroHalfBoundSubstitution.
constexpr double kUnreached = 1e9;

// The integer a value lies within 1e-15 of, when there is one within 1e9.
bool nearInteger(double v, int32_t* out) {
    // The negated comparison also turns away NaN, and the range check keeps the cast to int32_t
    // below from overflowing.
    if (!(std::fabs(v) <= kBig)) return false;
    const double r = std::round(v);
    if (std::fabs(v - r) > kIntegralTol) return false;
    if (out) *out = static_cast<int32_t>(r);
    return true;
}

// The remainder takes the sign of the dividend in C++, so -3 % 2 is -1; negating first lets
// negative odd values count as odd.
bool isOdd(int64_t v) { return (v < 0 ? -v : v) % 2 == 1; }

// Without a type array, or for a column at or past app_n, the answer is continuous, which keeps
// that column's rows out of the cuts.
int32_t varType(const TX_context* ctx, int32_t j) {
    return ctx->varTypes && j < ctx->app_n ? ctx->varTypes[j] : TX_VARTYPE_CONTINUOUS;
}

// Rounds outward so that the integer bound is never tighter than the real one: a lower bound of
// 0.5 becomes 0, an upper bound of 2.5 becomes 3. Values beyond 1e9 become the marker that
// zeroHalfBoundUsable rejects.
int32_t clampBound(double v, bool upper) {
    if (v > kBig) return kBigInt;
    if (v < -kBig) return -kBigInt;
    return static_cast<int32_t>(upper ? std::ceil(v) : std::floor(v));
}

// ---- root derivation ----

// Derives the cut of one side written as sum a x <= rhs; appends it to the
// store when the side yields one.
void deriveFromSide(TX_context* ctx, LinConsStore* store, std::vector<int32_t>& cols, std::vector<double>& a,
                    double rhs) {
    // Rounding the right side up only weakens the row, so it stays valid. As an example, 6x + 12y
    // <= 15 has the common divisor 3 and becomes 2x + 4y <= 5; halving gives x + 2y <= 2.5, and
    // integer x and y allow rounding down to x + 2y <= 2.
    rhs = std::ceil(rhs);
    const int32_t count = static_cast<int32_t>(a.size());
    std::vector<double> magnitudes(a.size());
    for (size_t k = 0; k < a.size(); ++k) magnitudes[k] = std::fabs(a[k]);
    const double d = gcdOfTwo(gcdOfValues(magnitudes.data(), count), std::fabs(rhs));
    if (d > 1.0) {
        for (double& v : a) v /= d;
        rhs /= d;
    }
    // An even right side halves to an integer, so rounding down would gain nothing over the row
    // itself.
    if (std::fabs(std::fmod(rhs, 2.0)) <= kEps) return;
    double largest = 0.0;
    // A single odd coefficient rejects the side, because no bounds are substituted here to even it
    // out. The halving happens in the same pass, so the vector may be left partly halved on
    // return.
    for (double& v : a) {
        if (std::fabs(std::fmod(v, 2.0)) > kEps) return;
        v /= 2.0;
        largest = std::max(largest, std::fabs(v));
    }
    // With no nonzero coefficient there is no row to store.
    if (largest == 0.0) return;
    linConsAddCut(ctx, store, kCutFamilyZeroHalf, count, 0, cols.data(), a.data(), std::floor(rhs / 2.0));
}

}  // namespace

// Sorts the eligible constraints into row order in three passes over the Jacobian entries (check,
// count, fill), then tries both sides of each row through deriveFromSide. Both counters are
// cleared first, so they read 0 when the store is missing or time runs out during the first two
// passes.
void CUTSderiveRootZeroHalf(TX_context* ctx, const double* jacValues, LinConsStore* store, int32_t* examined,
                            int32_t* derived) {
    *examined = 0;
    *derived = 0;
    const int32_t m = ctx->app_m;
    if (m <= 0 || !store) return;
    // Per constraint: 0 not met, 1 usable so far, -1 excluded.
    std::vector<int8_t> state(static_cast<size_t>(m), 0);
    for (int32_t i = 0; i < m; ++i) state[i] = ctx->conType[i] == 1 ? 1 : -1;
    const int64_t nnz = ctx->app_nnzJ;
    for (int64_t e = 0; e < nnz; ++e) {
        if (e % kTimeCheckStride == 0 && mipTimeLimitReached(ctx)) return;
        const int32_t con = ctx->jacIndexCons[e];
        if (state[con] != 1) continue;
        const double v = jacValues[e];
        // One continuous variable or one fractional coefficient excludes the whole row, since the
        // rounding argument needs the left side to be an integer at every feasible point. A NaN
        // coefficient fails the test as well.
        if (!isIntegerType(varType(ctx, ctx->jacIndexVars[e])) || !(std::fabs(v - std::round(v)) <= kIntegralTol))
            state[con] = -1;
    }
    // The first 10,000 eligible rows, in constraint order.
    std::vector<int32_t> rowOf(static_cast<size_t>(m), -1);
    int32_t rows = 0;
    for (int32_t i = 0; i < m && rows < kMaxRootRows; ++i)
        if (state[i] == 1) rowOf[i] = rows++;
    // Counts go one slot to the right, so the running sum turns them into row starts: rows of 2
    // and 3 entries give 0, 2, 3 and then 0, 2, 5.
    std::vector<int32_t> start(static_cast<size_t>(rows) + 1, 0);
    for (int64_t e = 0; e < nnz; ++e) {
        if (e % kTimeCheckStride == 0 && mipTimeLimitReached(ctx)) return;
        const int32_t r = rowOf[ctx->jacIndexCons[e]];
        if (r >= 0) ++start[r + 1];
    }
    std::partial_sum(start.begin(), start.end(), start.begin());
    std::vector<int32_t> cols(static_cast<size_t>(start[rows]));
    std::vector<double> vals(cols.size());
    // Write cursors, one per row; start itself must stay intact because the derivation loop slices
    // the rows with it.
    std::vector<int32_t> fill(start.begin(), start.end() - 1);
    for (int64_t e = 0; e < nnz; ++e) {
        const int32_t r = rowOf[ctx->jacIndexCons[e]];
        if (r < 0) continue;
        cols[fill[r]] = ctx->jacIndexVars[e];
        // Eligible values lie within 1e-15 of an integer and count as it.
        vals[fill[r]++] = std::round(jacValues[e]);
    }
    *examined = rows;
    // The gain is measured on the store, so derived counts the rows the store grew by and not the
    // attempts.
    const int32_t before = linConsNumRows(store);
    const double inf = ctx->options.bndrange;
    std::vector<int32_t> rowCols;
    std::vector<double> a;
    for (int32_t i = 0; i < m; ++i) {
        const int32_t r = rowOf[i];
        if (r < 0) continue;
        if (mipTimeLimitReached(ctx)) return;
        const double lower = ctx->app_cLoBnds[i];
        const double upper = ctx->app_cUpBnds[i];
        for (int side = 0; side < 2; ++side) {
            const bool lowerSide = side == 0;
            // A side at or beyond the bndrange option counts as absent. An equality row has both
            // sides and is tried twice.
            if (lowerSide ? !(lower > -inf) : !(upper < inf)) continue;
            // Each side needs a fresh copy, because deriveFromSide divides the coefficients in
            // place.
            rowCols.assign(cols.begin() + start[r], cols.begin() + start[r + 1]);
            a.assign(vals.begin() + start[r], vals.begin() + start[r + 1]);
            // Turns a x >= lower into -a x <= -lower. So 2x + 4y >= 5 becomes -2x - 4y <= -5,
            // which yields -x - 2y <= -3, the same as x + 2y >= 3.
            if (lowerSide)
                for (double& v : a) v = -v;
            deriveFromSide(ctx, store, rowCols, a, lowerSide ? -lower : upper);
        }
    }
    *derived = linConsNumRows(store) - before;
    cutStatStore(ctx->cutFamilyStats[kCutStatsZeroHalf].rootCuts, *derived);
}

// ---- work system ----

int zeroHalfBuildSystem(const ZeroHalfInput& in, ZeroHalfSystem* sys) {
    // Works in two stages: first it chooses for each variable the bounds that could even out an
    // odd coefficient and their weight, the distance from x to the bound. Then it reduces each row
    // modulo 2. The row stage reads atBound and boundKind, so the order matters.
    const CutCandidateList& L = *in.rows;
    const int32_t n = L.n;
    const int32_t rows = L.numCands;
    sys->numRows = rows;
    sys->numVars = n;
    sys->x.assign(in.x, in.x + n);
    sys->atBound.assign(n, 0);
    sys->boundKind.assign(n, -1);
    sys->evenSide.assign(n, 0);
    sys->oddSide.assign(n, 0);
    sys->evenWeight.assign(n, kUnreached);
    sys->oddWeight.assign(n, kUnreached);
    sys->leastDistance.assign(n, kUnreached);
    for (int32_t j = 0; j < n; ++j) {
        const int32_t l = L.candVarLowerInt[j];
        const int32_t u = L.candVarUpperInt[j];
        const double x = in.x[j];
        // One usable bound of the given side and weight.
        auto useOne = [&](int16_t side, int32_t bound, double weight) {
            if (isOdd(bound)) {
                sys->boundKind[j] = 1;
                sys->oddSide[j] = side;
                sys->oddWeight[j] = weight;
            } else {
                sys->boundKind[j] = 0;
                sys->evenSide[j] = side;
                sys->evenWeight[j] = weight;
            }
        };
        const bool hasLower = zeroHalfBoundUsable(l);
        const bool hasUpper = zeroHalfBoundUsable(u);
        // The upper bound is tested first, so a fixed variable counts as being at its upper bound.
        // A bound that x touches costs no slack, hence the weight 0.
        if (hasUpper && x > u - kRowTol) {
            sys->atBound[j] = 1;
            useOne(1, u, 0.0);
            sys->leastDistance[j] = 0.0;
            continue;
        }
        if (hasLower && x < l + kRowTol) {
            sys->atBound[j] = 1;
            useOne(0, l, 0.0);
            sys->leastDistance[j] = 0.0;
            continue;
        }
        const double dl = hasLower ? x - l : kUnreached;
        const double du = hasUpper ? u - x : kUnreached;
        sys->leastDistance[j] = std::min(dl, du);
        // Using a bound farther away than 1 would use up more slack than the 0.9999 a cut may
        // have. The kind stays -1, and substitution then fails for a set of odd columns that
        // includes this one.
        if (dl > 1.0 && du > 1.0) continue;
        if (du > 1.0) {
            useOne(0, l, dl);
        } else if (dl > 1.0) {
            useOne(1, u, du);
        } else if (isOdd(l) != isOdd(u)) {
            // The bounds differ in parity and both are near, so the choice is left to the
            // substitution. With bounds 0 and 1 and x = 0.3, the even side is the lower bound at
            // weight 0.3 and the odd side the upper at 0.7.
            sys->boundKind[j] = 2;
            const bool lowerOdd = isOdd(l);
            sys->oddSide[j] = lowerOdd ? 0 : 1;
            sys->oddWeight[j] = lowerOdd ? dl : du;
            sys->evenSide[j] = lowerOdd ? 1 : 0;
            sys->evenWeight[j] = lowerOdd ? du : dl;
        } else if (du < dl) {
            useOne(1, u, du);
        } else {
            useOne(0, l, dl);
        }
    }
    sys->oddStart.assign(rows, 0);
    sys->oddCount.assign(rows, 0);
    sys->parity.assign(rows, 0);
    sys->slack.assign(rows, 0.0);
    sys->excluded.assign(rows, 0);
    sys->gcd.assign(rows, 1);
    sys->oddCols.clear();
    for (int32_t i = 0; i < rows; ++i) {
        const int32_t start = L.candStart[i];
        const int32_t length = L.candLength[i];
        const int32_t rhs = L.candRhsInt[i];
        // The divisor includes the right side, so dividing the row by it is exact. A row of zeros
        // with right side 0 gives 0, which is replaced by 1 before it is used as a divisor.
        int32_t g = std::abs(rhs);
        double activity = 0.0;
        for (int32_t k = start; k < start + length; ++k) {
            g = std::gcd(g, std::abs(L.candValsInt[k]));
            activity += L.candValsInt[k] * in.x[L.candCols[k]];
        }
        if (g == 0) g = 1;
        const char sense = L.candSense[i];
        const double s = sense == 'G' ? activity - rhs : rhs - activity;
        // One row violated at x ends the build for the whole system; an equality must hold from
        // both sides.
        if (s < -kRowTol || (sense == 'E' && s > kRowTol)) return -1;
        sys->gcd[i] = g;
        sys->slack[i] = s;
        int16_t parity = isOdd(rhs / g) ? 1 : 0;
        sys->oddStart[i] = static_cast<int32_t>(sys->oddCols.size());
        for (int32_t k = start; k < start + length; ++k) {
            // Parity is taken after division by g: in 2x + 4y <= 6 the divisor is 2, so x is odd
            // and y is not. An odd column at its bound leaves the row at no cost, but an odd bound
            // value flips the parity of the right side.
            if (!isOdd(L.candValsInt[k] / g)) continue;
            const int32_t j = L.candCols[k];
            if (!sys->atBound[j])
                sys->oddCols.push_back(j);
            else if (sys->boundKind[j] == 1)
                parity = static_cast<int16_t>(1 - parity);
        }
        sys->oddCount[i] = static_cast<int32_t>(sys->oddCols.size()) - sys->oddStart[i];
        sys->parity[i] = parity;
        // A row whose own slack is above the limit cannot fit into a combination, and one with no
        // odd column off its bound is left out too.
        sys->excluded[i] = s > kZeroHalfMaxSlack || sys->oddCount[i] == 0;
    }
    sys->numOdd = static_cast<int32_t>(sys->oddCols.size());
    // Of rows with the same parity and odd columns only the tightest stays.
    for (int32_t i = 0; i < rows; ++i) {
        // The scan over k ends as soon as row i itself is excluded; row i must not go on to remove
        // others after that.
        for (int32_t k = i + 1; k < rows && !sys->excluded[i]; ++k) {
            if (sys->excluded[k] || sys->parity[i] != sys->parity[k] || sys->oddCount[i] != sys->oddCount[k])
                continue;
            // Compares the lists position by position, so the same columns in a different order do
            // not count as equal. On equal slack the earlier row is dropped and the later one
            // stays.
            if (!std::equal(sys->oddCols.begin() + sys->oddStart[i],
                            sys->oddCols.begin() + sys->oddStart[i] + sys->oddCount[i],
                            sys->oddCols.begin() + sys->oddStart[k]))
                continue;
            if (sys->slack[k] < sys->slack[i])
                sys->excluded[i] = 1;
            else if (sys->slack[i] < sys->slack[k])
                sys->excluded[k] = 1;
            else
                sys->excluded[i] = 1;
        }
    }
    return 0;
}

// ---- bound substitution ----

int zeroHalfBoundSubstitution(int32_t count, const int32_t* cols, int startParity, double startWeight, double* w0,
                              double* w1, BoundSubstitutionList* evenList, BoundSubstitutionList* oddList,
                              bool oddOnly, bool earlyStop, const ZeroHalfSystem& sys) {
    // A shortest-path scheme over two states: w[p] is the least total weight that gives parity p
    // after the columns handled so far. Starting odd at 0.1 with one column of even weight 0.3 and
    // odd weight 0.7, w[1] becomes 0.4 through the even bound and w[0] becomes 0.8 through the odd
    // one.
    double w[2] = {startParity ? kUnreached : startWeight, startParity ? startWeight : kUnreached};
    // Per column and final parity: the side taken and the parity before.
    std::vector<int16_t> side(static_cast<size_t>(count) * 2), from(static_cast<size_t>(count) * 2);
    for (int32_t k = 0; k < count; ++k) {
        const int32_t j = cols[k];
        const double even = sys.evenWeight[j];
        const double odd = sys.oddWeight[j];
        switch (sys.boundKind[j]) {
            case 0:
                for (int p = 0; p < 2; ++p) {
                    w[p] += even;
                    side[2 * k + p] = sys.evenSide[j];
                    from[2 * k + p] = static_cast<int16_t>(p);
                }
                break;
            case 1: {
                // An odd bound flips the parity, so the two states swap; both new values must be
                // computed before either old one is overwritten.
                const double n0 = w[1] + odd;
                const double n1 = w[0] + odd;
                w[0] = n0;
                w[1] = n1;
                for (int p = 0; p < 2; ++p) {
                    side[2 * k + p] = sys.oddSide[j];
                    from[2 * k + p] = static_cast<int16_t>(1 - p);
                }
                break;
            }
            case 2: {
                double n[2];
                for (int p = 0; p < 2; ++p) {
                    // A tie goes to the even bound.
                    const bool keepEven = w[p] + even <= w[1 - p] + odd;
                    n[p] = keepEven ? w[p] + even : w[1 - p] + odd;
                    side[2 * k + p] = keepEven ? sys.evenSide[j] : sys.oddSide[j];
                    from[2 * k + p] = static_cast<int16_t>(keepEven ? p : 1 - p);
                }
                w[0] = n[0];
                w[1] = n[1];
                break;
            }
            default:
                return -1;
        }
        // Weights only grow, so once both states are past the limit no later column can bring them
        // back. This exit leaves w0, w1 and the lists untouched.
        if (earlyStop && w[0] > kZeroHalfMaxSlack && w[1] > kZeroHalfMaxSlack) return -1;
    }
    // Without early stopping the limit lies just under kUnreached, so it rejects nothing but
    // parities that could not be reached.
    const double limit = earlyStop ? kZeroHalfMaxSlack : 999999999.9999;
    if (w0) *w0 = w[0];
    if (w1) *w1 = w[1];
    auto trace = [&](int p, BoundSubstitutionList* list) {
        if (!list) return;
        list->vars.assign(count, 0);
        list->sides.assign(count, 0);
        // Runs from the last column to the first, because from holds the parity before each
        // column. The side must be read before p is replaced.
        for (int32_t k = count - 1; k >= 0; --k) {
            list->vars[k] = cols[k];
            list->sides[k] = side[2 * k + p];
            p = from[2 * k + p];
        }
    };
    const bool oddOk = w[1] <= limit;
    const bool evenOk = !oddOnly && w[0] <= limit;
    if (oddOk) trace(1, oddList);
    if (evenOk) trace(0, evenList);
    if (oddOk && evenOk) return 2;
    if (oddOk) return 1;
    if (evenOk) return 0;
    return -1;
}

// ---- combining and rounding ----

int zeroHalfCombineRows(int32_t count, const int32_t* rowIds, std::vector<int64_t>* coefs, int64_t* rhs,
                        bool checkSlack, const ZeroHalfSystem& sys, const ZeroHalfInput& in) {
    const CutCandidateList& L = *in.rows;
    // The check comes before any output is written, so a return of 0 leaves coefs and rhs as they
    // were.
    if (checkSlack) {
        double total = 0.0;
        for (int32_t r = 0; r < count; ++r) total += sys.slack[rowIds[r]];
        if (total > kZeroHalfMaxSlack) return 0;
    }
    coefs->assign(static_cast<size_t>(L.n), 0);
    *rhs = 0;
    for (int32_t r = 0; r < count; ++r) {
        const int32_t i = rowIds[r];
        const int64_t g = sys.gcd[i];
        // Negating 'G' rows brings everything to the form <=, so the rows can be added. Sums are
        // kept in 64 bits since the terms themselves may be near 1e9.
        const int64_t sign = L.candSense[i] == 'G' ? -1 : 1;
        for (int32_t k = L.candStart[i]; k < L.candStart[i] + L.candLength[i]; ++k)
            (*coefs)[L.candCols[k]] += sign * (L.candValsInt[k] / g);
        *rhs += sign * (L.candRhsInt[i] / g);
    }
    return 1;
}

// Adding x + y <= 1, y + z <= 1 and x + z <= 1 gives 2x + 2y + 2z <= 3, which rounds to x + y + z
// <= 1; at x = y = z = 0.5 the violation is 0.5. Where coefficients stay odd, bounds are added
// first. A return of 0 leaves coefs and rhs unchanged, while -1 comes after they have been
// altered.
int zeroHalfRoundCombination(std::vector<int64_t>* coefs, int64_t* rhs, double* predicted, bool earlyStop,
                             const ZeroHalfSystem& sys, const ZeroHalfInput& in) {
    std::vector<int64_t>& c = *coefs;
    const CutCandidateList& L = *in.rows;
    std::vector<int32_t> odd;
    double activity = 0.0;
    for (int32_t j = 0; j < L.n; ++j) {
        if (isOdd(c[j])) odd.push_back(j);
        activity += static_cast<double>(c[j]) * in.x[j];
    }
    // The slack of the combined row at x. It is the start weight for the substitution, which adds
    // the distance to each bound used, so w1 ends as the slack of the evened row.
    const double sigma = static_cast<double>(*rhs) - activity;
    if (sigma > kZeroHalfMaxSlack) return 0;
    double w1 = kUnreached;
    BoundSubstitutionList list;
    if (zeroHalfBoundSubstitution(static_cast<int32_t>(odd.size()), odd.data(), isOdd(*rhs) ? 1 : 0, sigma,
                                  nullptr, &w1, nullptr, &list, true, earlyStop, sys) != 1)
        return 0;
    *predicted = (1.0 - w1) / 2.0;
    for (size_t k = 0; k < list.vars.size(); ++k) {
        const int32_t j = list.vars[k];
        // Adds x_j <= u for the upper side, or -x_j <= -l for the lower. Either one changes the
        // coefficient by 1 and so makes it even.
        if (list.sides[k] == 1) {
            c[j] += 1;
            *rhs += L.candVarUpperInt[j];
        } else {
            c[j] -= 1;
            *rhs -= L.candVarLowerInt[j];
        }
    }
    // An odd right side makes (rhs - 1) / 2 the exact floor of rhs / 2, for negative values too:
    // -5 gives -3.
    if (!isOdd(*rhs)) return -1;
    constexpr int64_t kLimit = std::numeric_limits<int32_t>::max();
    // The range test keeps the halved coefficients within 32 bits, which the casts in
    // zeroHalfMakeCut depend on.
    for (int64_t v : c)
        if (isOdd(v) || v / 2 > kLimit || v / 2 < -kLimit) return -1;
    for (int64_t& v : c) v /= 2;
    *rhs = (*rhs - 1) / 2;
    if (*rhs > kLimit || *rhs < -kLimit) return -1;
    return 1;
}

// Expects coefficients and right side that already fit 32 bits, as after a successful rounding,
// and an x at least as long as coefs. The sense keeps its default 'L'.
ZeroHalfCut zeroHalfMakeCut(const std::vector<int64_t>& coefs, int64_t rhs, const double* x) {
    ZeroHalfCut cut;
    double activity = 0.0;
    for (size_t j = 0; j < coefs.size(); ++j) {
        if (coefs[j] == 0) continue;
        cut.cols.push_back(static_cast<int32_t>(j));
        cut.coefs.push_back(static_cast<int32_t>(coefs[j]));
        activity += static_cast<double>(coefs[j]) * x[j];
    }
    cut.rhs = static_cast<int32_t>(rhs);
    cut.violation = activity - static_cast<double>(rhs);
    return cut;
}

// The column lists must be in the same order for this to work, which zeroHalfMakeCut ensures.
// Violation is ignored, and a multiple of a cut counts as different.
bool zeroHalfSameCut(const ZeroHalfCut& a, const ZeroHalfCut& b) {
    return a.rhs == b.rhs && a.sense == b.sense && a.cols == b.cols && a.coefs == b.coefs;
}

// ---- the search and the node separator ----

int zeroHalfSeparate(TX_context* ctx, const ZeroHalfInput& in, CutCandidateList* out) {
    // The list out is allocated and filled only on the way to returning 1; on 0 or -1 it stays as
    // the caller initialised it.
    if (!in.rows || in.rows->numCands <= 0) return 0;
    ZeroHalfSystem sys;
    if (zeroHalfBuildSystem(in, &sys) < 0) return -1;
    std::vector<ZeroHalfCut> cuts = zeroHalfGraphSearch(sys, in);
    if (cuts.empty()) cuts = zeroHalfTabuSearch(sys, in);
    if (cuts.empty()) return 0;
    // Summed in 64 bits so that the total can be checked before it is narrowed for the allocation.
    int64_t nonzeros = 0;
    for (const ZeroHalfCut& c : cuts) nonzeros += static_cast<int64_t>(c.cols.size());
    if (nonzeros > std::numeric_limits<int32_t>::max()) reportOutOfMemory(ctx);
    candidateListAllocInt(ctx, out, static_cast<int32_t>(cuts.size()), static_cast<int32_t>(nonzeros), in.rows->n);
    int32_t pos = 0;
    for (size_t i = 0; i < cuts.size(); ++i) {
        const ZeroHalfCut& c = cuts[i];
        out->candStart[i] = pos;
        out->candLength[i] = static_cast<int32_t>(c.cols.size());
        out->candRhsInt[i] = c.rhs;
        out->candSense[i] = c.sense;
        for (size_t k = 0; k < c.cols.size(); ++k, ++pos) {
            out->candCols[pos] = c.cols[k];
            out->candValsInt[pos] = c.coefs[k];
        }
    }
    return 1;
}

// Filters the round's rows down to integer ones that hold at x, copies them with the node's bounds
// into an integer list, runs zeroHalfSeparate and hands the cuts to the pool. It returns 0 on
// every path, so a failed separation looks to the caller like one that found nothing.
int CUTSzeroHalf(TX_context* ctx, TX_context* node, const double* x, MipCutPool* pool, const SeparationRowList* rows,
                 int forced) {
    if (cutFamilySkips(ctx, kCutStatsZeroHalf, forced)) return 0;
    const int32_t n = ctx->app_n;
    const int32_t m = ctx->app_m;
    const int32_t total = rows ? rows->numRows : 0;
    // Rows kept: the integer coefficients of each, its sense and side.
    std::vector<int32_t> kept, rhs, cols, vals, starts;
    std::vector<char> senses;
    std::vector<int32_t> coefs;
    for (int32_t r = 0; r < total; ++r) {
        const double lower = rows->rowLower[r];
        const double upper = rows->rowUpper[r];
        const bool hasUpper = upper < kBig;
        const bool hasLower = lower > -kBig;
        if (!hasUpper && !hasLower) continue;
        // Given lower <= upper, the two agree only when both sides are the same integer. So 3 and
        // 3 is kept as an equality, while a range from 1 to 4 is dropped.
        if (hasUpper && hasLower && std::ceil(upper) != std::floor(lower)) continue;
        // Keeps the first m rows and the last 2000 of the rest. With m = 100 and 3000 rows in
        // total, rows 100 to 999 are skipped.
        if (total - m >= kMaxAddedRows + 1 && r >= m && r < total - kMaxAddedRows) continue;
        const int32_t length = rows->rowLength[r];
        const int32_t* rc = rows->rowCols[r];
        const double* rv = rows->rowVals[r];
        coefs.resize(static_cast<size_t>(length));
        bool usable = length > 0;
        for (int32_t k = 0; k < length && usable; ++k) {
            const int32_t j = rc[k];
            // Types come from ctx but bounds from the node. A variable with both bounds beyond 1e9
            // has none that could be substituted, so its row is dropped. The test also stores the
            // integer coefficient in coefs as it goes.
            usable = j >= 0 && j < n && isIntegerType(varType(ctx, j)) && nearInteger(rv[k], &coefs[k]) &&
                     !(std::fabs(node->app_xLoBnds[j]) > kBig && std::fabs(node->app_xUpBnds[j]) > kBig);
        }
        if (!usable || !sepRowEligible(ctx, rows, x, r)) continue;
        double activity = 0.0;
        for (int32_t k = 0; k < length; ++k) activity += coefs[k] * x[rc[k]];
        // A violated row has to go here, because a single one would make zeroHalfBuildSystem give
        // up on all the others.
        if (activity < lower - kEps || activity > upper + kEps) continue;
        const char sense = hasUpper && hasLower ? 'E' : hasUpper ? 'L' : 'G';
        // Rounds away from the feasible side, so the integer row is never tighter than the real
        // one: >= 2.5 becomes >= 2 and <= 4.5 becomes <= 5.
        const double side = sense == 'G' ? std::floor(lower) : std::ceil(upper);
        // Right-hand sides beyond 1e9 would overflow the integer combinations.
        if (std::fabs(side) > kBig) continue;
        kept.push_back(r);
        starts.push_back(static_cast<int32_t>(cols.size()));
        senses.push_back(sense);
        rhs.push_back(static_cast<int32_t>(side));
        for (int32_t k = 0; k < length; ++k) {
            cols.push_back(rc[k]);
            vals.push_back(coefs[k]);
        }
    }
    if (kept.empty()) {
        cutFamilyAfterRun(ctx, kCutStatsZeroHalf, false, pool, x);
        return 0;
    }
    // A call counts only once at least one usable row exists; the early return above still reports
    // to cutFamilyAfterRun.
    cutStatAdd(ctx->cutFamilyStats[kCutStatsZeroHalf].calls, 1);
    const int32_t count = static_cast<int32_t>(kept.size());
    CutCandidateList input;
    candidateListInit(&input);
    CutCandidateList output;
    candidateListInit(&output);
    // Tracked arrays: an abandoned call must not leave them behind.
    struct Release {
        CutCandidateList* a;
        CutCandidateList* b;
        // Both lists are initialised before this guard exists, so it can free output even when the
        // separation never allocated it.
        ~Release() {
            candidateListFree(a);
            candidateListFree(b);
        }
    } release{&input, &output};
    candidateListAllocInt(node, &input, count, static_cast<int32_t>(cols.size()), n);
    for (int32_t i = 0; i < count; ++i) {
        input.candStart[i] = starts[i];
        // The last row has no successor, so its length runs to the end of cols.
        input.candLength[i] = (i + 1 < count ? starts[i + 1] : static_cast<int32_t>(cols.size())) - starts[i];
        input.candRhsInt[i] = rhs[i];
        input.candSense[i] = senses[i];
    }
    std::copy(cols.begin(), cols.end(), input.candCols);
    std::copy(vals.begin(), vals.end(), input.candValsInt);
    for (int32_t j = 0; j < n; ++j) {
        input.candVarLowerInt[j] = clampBound(node->app_xLoBnds[j], false);
        input.candVarUpperInt[j] = clampBound(node->app_xUpBnds[j], true);
    }
    const int found = zeroHalfSeparate(node, ZeroHalfInput{&input, x}, &output);
    if (found == 1) {
        // The pool takes double data.
        resizeDoubleArray(node, &output.candVals, static_cast<size_t>(output.numNz));
        resizeDoubleArray(node, &output.candRhs, static_cast<size_t>(output.numCands));
        for (int32_t k = 0; k < output.numNz; ++k) output.candVals[k] = output.candValsInt[k];
        for (int32_t i = 0; i < output.numCands; ++i) output.candRhs[i] = output.candRhsInt[i];
        // The switch to double form comes after both double arrays are filled and before the pool
        // reads the list.
        output.integerForm = 0;
        poolAddViolatedCandidates(ctx, node, pool, kCutFamilyZeroHalf, &output, x);
    }
    cutFamilyAfterRun(ctx, kCutStatsZeroHalf, found == 1, pool, x);
    return 0;
}
