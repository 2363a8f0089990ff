#include "cuts/row_tightening.h"

#include <algorithm>
#include <cmath>

namespace tarvex {

namespace {

// Sums past this magnitude lose the digits a bound or a coefficient change
// rests on: such rows are left alone.
constexpr double kLargestActivity = 1e9;
// Coefficients below this are too small to divide by.
constexpr double kSmallestPivot = 1e-7;
// Room left to a derived bound of a continuous variable, and to the rounding
// of an integer one, for the rounding of the sums it came from.
constexpr double kBoundSlack = 1e-7;
constexpr double kIntegerSlack = 1e-6;
// A continuous bound moves only by this much, relative: propagation would
// otherwise creep on in ever smaller steps.
constexpr double kLeastMove = 1e-3;

double scale(double v) { return std::max(1.0, std::fabs(v)); }

// The smallest and largest activity of a row, each with the number of
// terms whose bound is absent.
struct Activity {
    double least = 0.0;
    double most = 0.0;
    int32_t least_open = 0;
    int32_t most_open = 0;
    bool usable = true;
};

// A bound as it was before propagation moved it.
struct BoundChange {
    int32_t column;
    double lower;
    double upper;
};

class Propagation {
public:
    Propagation(const RowsView& v, std::vector<double>& lo, std::vector<double>& up) : v_(v), lo_(lo), up_(up) {}

    // Every move is recorded here, when set, so that it can be undone.
    std::vector<BoundChange>* trail = nullptr;
    // Columns moved, in the order they first moved, when set.
    std::vector<int32_t>* moved_columns = nullptr;
    // Row entries read.
    int64_t work = 0;

    bool finite(double b) const { return std::fabs(b) < v_.infinity; }

    Activity activity(int32_t i) const {
        Activity a;
        for (int64_t p = v_.starts[i]; p < v_.starts[i + 1]; ++p) {
            const double c = v_.values[p];
            const int32_t j = v_.indices[p];
            if (c == 0.0) continue;
            const double atLeast = c > 0.0 ? lo_[j] : up_[j];
            const double atMost = c > 0.0 ? up_[j] : lo_[j];
            if (finite(atLeast))
                a.least += c * atLeast;
            else
                ++a.least_open;
            if (finite(atMost))
                a.most += c * atMost;
            else
                ++a.most_open;
        }
        a.usable = std::fabs(a.least) < kLargestActivity && std::fabs(a.most) < kLargestActivity;
        return a;
    }

    // The least activity of the row without column j's term, when finite.
    bool leastWithout(const Activity& a, double c, int32_t j, double* rest) const {
        const double bound = c > 0.0 ? lo_[j] : up_[j];
        if (!finite(bound)) {
            if (a.least_open != 1) return false;
            *rest = a.least;
            return true;
        }
        if (a.least_open != 0) return false;
        *rest = a.least - c * bound;
        return true;
    }
    bool mostWithout(const Activity& a, double c, int32_t j, double* rest) const {
        const double bound = c > 0.0 ? up_[j] : lo_[j];
        if (!finite(bound)) {
            if (a.most_open != 1) return false;
            *rest = a.most;
            return true;
        }
        if (a.most_open != 0) return false;
        *rest = a.most - c * bound;
        return true;
    }

    // Offers an implied upper (or lower) bound v for column j; false when the
    // bounds cross.
    bool offer(int32_t j, double v, bool upper, bool* moved) {
        if (!(std::fabs(v) < kLargestActivity)) return true;
        if (v_.integer[j]) {
            v = upper ? std::floor(v + kIntegerSlack * scale(v)) : std::ceil(v - kIntegerSlack * scale(v));
            if (upper ? !(v < up_[j] - 0.5) : !(v > lo_[j] + 0.5)) return true;
        } else {
            v += (upper ? 1.0 : -1.0) * kBoundSlack * scale(v);
            const double current = upper ? up_[j] : lo_[j];
            if (finite(current) && !(upper ? v < current - kLeastMove * scale(current)
                                           : v > current + kLeastMove * scale(current)))
                return true;
        }
        if (trail) trail->push_back(BoundChange{j, lo_[j], up_[j]});
        if (moved_columns) moved_columns->push_back(j);
        (upper ? up_[j] : lo_[j]) = v;
        *moved = true;
        return lo_[j] <= up_[j] + kIntegerSlack * scale(up_[j]);
    }

    // The bounds row i implies; false when some bounds crossed.
    bool row(int32_t i, bool* moved) {
        const bool hasUpper = finite(v_.row_upper[i]);
        const bool hasLower = finite(v_.row_lower[i]);
        if (!hasUpper && !hasLower) return true;
        work += 2 * (v_.starts[i + 1] - v_.starts[i]);
        const Activity a = activity(i);
        if (!a.usable) return true;
        for (int64_t p = v_.starts[i]; p < v_.starts[i + 1]; ++p) {
            const double c = v_.values[p];
            const int32_t j = v_.indices[p];
            if (!(std::fabs(c) >= kSmallestPivot)) continue;
            double rest = 0.0;
            // c x_j <= upper - (least of the rest).
            if (hasUpper && leastWithout(a, c, j, &rest))
                if (!offer(j, (v_.row_upper[i] - rest) / c, c > 0.0, moved)) return false;
            // c x_j >= lower - (most of the rest).
            if (hasLower && mostWithout(a, c, j, &rest))
                if (!offer(j, (v_.row_lower[i] - rest) / c, c < 0.0, moved)) return false;
        }
        return true;
    }

    // One pass over the rows; false when some bounds crossed.
    bool pass(bool* moved) {
        for (int32_t i = 0; i < v_.rows; ++i)
            if (!row(i, moved)) return false;
        return true;
    }

private:
    const RowsView& v_;
    std::vector<double>& lo_;
    std::vector<double>& up_;
};

bool isBinary(const RowsView& v, const RowTightening& t, int32_t j) {
    return v.integer[j] && t.col_lower[j] == 0.0 && t.col_upper[j] == 1.0;
}

// Side `sign` (+1 the upper, -1 the lower) of row i as sum s a_j x_j <= s b.
// A continuous term without a largest value is projected out at its smallest
// value: the row without it is weaker, so it holds, and it can be tightened.
// With `projectAll` every continuous term is, which turns a row behind a
// slack (whose propagated bound is large but finite) into its integer row.
// Appends the tightened row when some binary coefficient changed.
void tightenSide(const RowsView& v, RowTightening& t, int32_t i, double sign, bool projectAll) {
    const double side = sign > 0.0 ? v.row_upper[i] : v.row_lower[i];
    if (!(std::fabs(side) < v.infinity)) return;
    const int64_t first = v.starts[i];
    const size_t length = static_cast<size_t>(v.starts[i + 1] - first);
    std::vector<double> coefs(length);
    std::vector<char> kept(length, 1);
    double b = sign * side;
    double most = 0.0;
    for (size_t k = 0; k < length; ++k) {
        const double c = sign * v.values[first + static_cast<int64_t>(k)];
        const int32_t j = v.indices[first + static_cast<int64_t>(k)];
        coefs[k] = c;
        if (c == 0.0) continue;
        const double top = c > 0.0 ? t.col_upper[j] : t.col_lower[j];
        if (std::fabs(top) < v.infinity && (v.integer[j] || !projectAll)) {
            most += c * top;
            continue;
        }
        const double bottom = c > 0.0 ? t.col_lower[j] : t.col_upper[j];
        if (v.integer[j] || !(std::fabs(bottom) < v.infinity)) return;
        b -= c * bottom;
        kept[k] = 0;
    }
    if (!(std::fabs(most) < kLargestActivity) || !(std::fabs(b) < kLargestActivity) ||
        !(most > b + kBoundSlack * scale(b)))
        return;

    bool changed = false;
    for (size_t k = 0; k < length; ++k) {
        const int32_t j = v.indices[first + static_cast<int64_t>(k)];
        if (!kept[k] || !isBinary(v, t, j)) continue;
        double& c = coefs[k];
        // The row holds whatever the rest does when x_j sits where its term
        // is smallest: the coefficient needs to be no larger than what x_j = 1
        // (c > 0) or x_j = 0 (c < 0) leaves of the side.
        const double slack = c > 0.0 ? b - (most - c) : b - (most + c);
        if (!(slack > kBoundSlack * scale(c))) continue;
        if (c > 0.0) {
            c -= slack;
            b -= slack;
            most -= slack;
        } else {
            c += slack;
        }
        changed = true;
    }
    if (!changed) return;
    TightenedRow row;
    for (size_t k = 0; k < length; ++k) {
        if (!kept[k] || coefs[k] == 0.0) continue;
        row.indices.push_back(v.indices[first + static_cast<int64_t>(k)]);
        row.values.push_back(sign * coefs[k]);
    }
    row.lower = sign > 0.0 ? -v.infinity : -b;
    row.upper = sign > 0.0 ? b : v.infinity;
    t.rows.push_back(std::move(row));
}

}  // namespace

RowTightening tighten_rows(const RowsView& v, int32_t passes) {
    RowTightening t;
    t.col_lower.assign(v.col_lower, v.col_lower + v.columns);
    t.col_upper.assign(v.col_upper, v.col_upper + v.columns);
    Propagation propagation(v, t.col_lower, t.col_upper);
    for (int32_t k = 0; k < passes; ++k) {
        bool moved = false;
        if (!propagation.pass(&moved)) {
            t.crossed = true;
            return t;
        }
        if (!moved) break;
    }
    for (int32_t j = 0; j < v.columns; ++j)
        if (v.integer[j] && (t.col_lower[j] != v.col_lower[j] || t.col_upper[j] != v.col_upper[j]))
            t.tightened_columns.push_back(j);
    for (int32_t i = 0; i < v.rows; ++i) {
        bool mixed = false;
        for (int64_t p = v.starts[i]; p < v.starts[i + 1] && !mixed; ++p)
            mixed = !v.integer[v.indices[p]] && v.values[p] != 0.0;
        for (const double sign : {1.0, -1.0}) {
            tightenSide(v, t, i, sign, false);
            if (mixed) tightenSide(v, t, i, sign, true);
        }
    }
    return t;
}

namespace {

// Probing state: the working bounds, the rows of each column, the queue of
// rows to propagate.
class Prober {
public:
    Prober(const RowsView& v, ProbingResult& r) : v_(v), lo_(r.col_lower), up_(r.col_upper), prop_(v, lo_, up_) {
        const int32_t n = v.columns;
        colStart_.assign(static_cast<size_t>(n) + 1, 0);
        for (int64_t p = 0; p < v.starts[v.rows]; ++p) ++colStart_[static_cast<size_t>(v.indices[p]) + 1];
        for (int32_t j = 0; j < n; ++j) colStart_[j + 1] += colStart_[j];
        colRows_.resize(static_cast<size_t>(v.starts[v.rows]));
        std::vector<int64_t> fill(colStart_.begin(), colStart_.end() - 1);
        for (int32_t i = 0; i < v.rows; ++i)
            for (int64_t p = v.starts[i]; p < v.starts[i + 1]; ++p) colRows_[fill[v.indices[p]]++] = i;
        queued_.assign(static_cast<size_t>(v.rows), 0);
        seen_.assign(static_cast<size_t>(n), 0);
        prop_.trail = &trail_;
        prop_.moved_columns = &moved_;
    }

    int64_t work() const { return prop_.work; }

    // Bounds of the columns a value of binary j moves, until `budget` work;
    // false when the bounds cross. Undone after, unless `keep`.
    bool probe(int32_t j, double value, int64_t budget, std::vector<BoundChange>* result, bool keep) {
        trail_.clear();
        moved_.clear();
        trail_.push_back(BoundChange{j, lo_[j], up_[j]});
        lo_[j] = value;
        up_[j] = value;
        moved_.push_back(j);
        size_t next = 0;
        size_t head = 0;
        std::vector<int32_t> queue;
        bool feasible = true;
        while (feasible) {
            for (; next < moved_.size(); ++next) {
                const int32_t k = moved_[next];
                for (int64_t p = colStart_[k]; p < colStart_[k + 1]; ++p) {
                    const int32_t i = colRows_[p];
                    if (queued_[i]) continue;
                    queued_[i] = 1;
                    queue.push_back(i);
                }
            }
            if (head == queue.size() || prop_.work > budget) break;
            const int32_t i = queue[head++];
            queued_[i] = 0;
            bool moved = false;
            feasible = prop_.row(i, &moved);
        }
        for (size_t q = head; q < queue.size(); ++q) queued_[queue[q]] = 0;
        if (result) {
            result->clear();
            for (const int32_t k : moved_) {
                if (k == j || seen_[k]) continue;
                seen_[k] = 1;
                result->push_back(BoundChange{k, lo_[k], up_[k]});
            }
            for (const BoundChange& c : *result) seen_[c.column] = 0;
        }
        if (!keep || !feasible)
            for (auto c = trail_.rbegin(); c != trail_.rend(); ++c) {
                lo_[c->column] = c->lower;
                up_[c->column] = c->upper;
            }
        return feasible;
    }

private:
    const RowsView& v_;
    std::vector<double>& lo_;
    std::vector<double>& up_;
    Propagation prop_;
    std::vector<int64_t> colStart_;
    std::vector<int32_t> colRows_;
    std::vector<char> queued_;
    std::vector<char> seen_;
    std::vector<BoundChange> trail_;
    std::vector<int32_t> moved_;
};

struct Candidate {
    double violation;
    Implication implication;
};

}  // namespace

ProbingResult probe_binaries(const RowsView& v, const double* x, const ProbingLimits& limits) {
    ProbingResult r;
    r.col_lower.assign(v.col_lower, v.col_lower + v.columns);
    r.col_upper.assign(v.col_upper, v.col_upper + v.columns);
    std::vector<double>& lo = r.col_lower;
    std::vector<double>& up = r.col_upper;
    const auto binary = [&](int32_t j) { return v.integer[j] && lo[j] == 0.0 && up[j] == 1.0; };
    std::vector<int32_t> order;
    for (int32_t j = 0; j < v.columns; ++j)
        if (binary(j)) order.push_back(j);
    const auto distance = [&](int32_t j) { return std::fabs(x[j] - 0.5); };
    std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) { return distance(a) < distance(b); });

    Prober prober(v, r);
    std::vector<BoundChange> atZero, atOne;
    std::vector<Candidate> candidates;
    std::vector<double> zeroLo(static_cast<size_t>(v.columns)), zeroUp(static_cast<size_t>(v.columns));
    std::vector<char> inZero(static_cast<size_t>(v.columns), 0);
    for (const int32_t j : order) {
        if (r.probes >= limits.probes || prober.work() > limits.work) break;
        if (!binary(j)) continue;
        ++r.probes;
        const bool zero = prober.probe(j, 0.0, limits.work, &atZero, false);
        const bool one = prober.probe(j, 1.0, limits.work, &atOne, false);
        if (!zero && !one) {
            r.crossed = true;
            return r;
        }
        if (!zero || !one) {
            // Only one value is left: it holds, with all that follows from it.
            if (!prober.probe(j, zero ? 0.0 : 1.0, limits.work, nullptr, true)) {
                r.crossed = true;
                return r;
            }
            continue;
        }
        for (const BoundChange& c : atZero) {
            zeroLo[c.column] = c.lower;
            zeroUp[c.column] = c.upper;
            inZero[c.column] = 1;
        }
        for (const BoundChange& c : atOne) {
            const int32_t k = c.column;
            const double l0 = inZero[k] ? zeroLo[k] : lo[k];
            const double u0 = inZero[k] ? zeroUp[k] : up[k];
            // What both values imply holds.
            const double both_lo = std::min(l0, c.lower);
            const double both_up = std::max(u0, c.upper);
            if (both_lo > lo[k]) lo[k] = both_lo;
            if (both_up < up[k]) up[k] = both_up;
        }
        // Implications of the columns either value moved.
        const auto offer = [&](int32_t k, double l0, double u0, double l1, double u1) {
            if (k == j) return;
            const double xk = x[k];
            if (std::fabs(u0) < v.infinity && std::fabs(u1) < v.infinity && u0 != u1) {
                const double violation = xk - (u0 + (u1 - u0) * x[j]);
                if (violation > kIntegerSlack * scale(xk))
                    candidates.push_back({violation, Implication{k, j, true, u0, u1}});
            }
            if (std::fabs(l0) < v.infinity && std::fabs(l1) < v.infinity && l0 != l1) {
                const double violation = (l0 + (l1 - l0) * x[j]) - xk;
                if (violation > kIntegerSlack * scale(xk))
                    candidates.push_back({violation, Implication{k, j, false, l0, l1}});
            }
        };
        for (const BoundChange& c : atOne) {
            const int32_t k = c.column;
            offer(k, inZero[k] ? zeroLo[k] : lo[k], inZero[k] ? zeroUp[k] : up[k], c.lower, c.upper);
            inZero[k] = 2;
        }
        for (const BoundChange& c : atZero) {
            const int32_t k = c.column;
            if (inZero[k] == 1) offer(k, c.lower, c.upper, lo[k], up[k]);
            inZero[k] = 0;
        }
        for (const BoundChange& c : atOne) inZero[c.column] = 0;
    }
    for (int32_t j = 0; j < v.columns; ++j)
        if (lo[j] != v.col_lower[j] || up[j] != v.col_upper[j]) r.tightened_columns.push_back(j);
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.violation > b.violation; });
    for (size_t k = 0; k < candidates.size() && k < limits.implications; ++k)
        r.implications.push_back(candidates[k].implication);
    return r;
}

}  // namespace tarvex
