// Measures of the complementarity pairs and the interior-point penalty
// rho * x_a * x_b: its gradient, Hessian entries and the rule that raises rho.
// These run inside the iterations and allocate nothing but the row counters of
// the Hessian update.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "api/complementarity.h"
#include "barrier/barrier_state.h"
#include "core/memory.h"
#include "core/vector_kernels.h"

namespace {

// Upper limit for rho. Once it is reached, updateCompPenalty no longer sees a reason to raise it.
constexpr double kMaxRho = 1e20;
// Keeps the threshold positive when the progress value is 0 or very small.
constexpr double kThresholdFloor = 1e-7;
// So large that ordinary progress values do not exceed it, so the first update that finds
// violation without descent raises rho at once.
constexpr double kInitialThreshold = 1e300;
// Below this a variable cannot carry the pair's multiplier estimate.
constexpr double kTinyValue = DBL_EPSILON;  // 2^-52

bool isDenseHessian(int hessopt) { return hessopt == 2 || hessopt == 3; }

// The Hessian options under which the penalty adds Hessian entries: exact,
// dense quasi-Newton, limited-memory and Gauss-Newton.
bool penaltyHasHessianEntries(int hessopt) {
    return hessopt == 1 || hessopt == 2 || hessopt == 3 || hessopt == 6 || hessopt == 7;
}

// Tracked per-row counters, released on every path out.
class RowCounters {
public:
    RowCounters(TX_context* ctx, int32_t n) {
        if (n > 0) resizeIntArray(ctx, &counts_, static_cast<size_t>(n));
    }
    ~RowCounters() { freePointer(&counts_); }
    // The destructor frees the block, so a copy would free it a second time.
    RowCounters(const RowCounters&) = delete;
    RowCounters& operator=(const RowCounters&) = delete;
    int32_t& operator[](int32_t row) { return counts_[row]; }

private:
    int32_t* counts_ = nullptr;
};

}  // namespace

CompPairSet barrierCompPairs(const BarrierState& state) {
    return {state.compPairCount, state.compFirst, state.compSecond};
}

CompHessian barrierCompHessian(BarrierState& state) {
    // Starts with everything zero or null, so the fields the caller still has to add are
    // recognisably empty.
    CompHessian h{};
    h.n = state.layout.nSys;
    h.nnz = state.hessNnz;
    h.rows = state.hessRows;
    h.cols = state.hessCols;
    h.extraDiag = state.hessLacksDiag;
    h.pairSlot = state.compHessPos;
    return h;
}

// Resets only rho and the bookkeeping. The mode flags and the fields describing the iterate are
// left alone and must be set separately.
void initCompPenaltyState(CompPenaltyState* state, double rho0) {
    state->rho = rho0;
    state->productSum = 0.0;
    state->prevProductSum = 0.0;
    state->threshold = kInitialThreshold;
    state->stalledUpdates = 0;
}

double compPenaltyWeight(const CompPenaltyState& state) { return state.unitWeight ? 1.0 : state.rho; }

double compProductSum(TX_context*, const CompPairSet& pairs, const double* x) {
    double sum = 0.0;
    for (int32_t p = 0; p < pairs.count; ++p) sum += x[pairs.first[p]] * x[pairs.second[p]];
    return sum;
}

double compInfeasibility(TX_context*, int32_t count, const int32_t* first, const int32_t* second, const double* x) {
    // Starts from 0: a pair with a negative variable is not "more than satisfied".
    double worst = 0.0;
    // A pair is satisfied when its smaller value is 0. Values 0.5 and 0.2 give 0.2, while -1 and 3
    // give -1 and leave the result at 0.
    for (int32_t p = 0; p < count; ++p) worst = std::max(worst, std::min(x[first[p]], x[second[p]]));
    return worst;
}

double compMultiplierEstimate(TX_context* ctx, const CompPairSet& pairs, int32_t n, const double* x,
                              double* multipliers, int32_t numMultipliers, double* residual) {
    // With 10 multipliers and 3 pairs, l points to entry 7.
    double* l = multipliers + (numMultipliers - pairs.count);  // the pairs' multipliers come last
    for (int32_t p = 0; p < pairs.count; ++p) {
        const int32_t a = pairs.first[p];
        const int32_t b = pairs.second[p];
        const double u = x[a];
        const double v = x[b];
        // The old multiplier is kept, cut off at 0, when both values are equal or the larger one
        // is too small to divide by.
        double d = l[p];
        // The multiplier adds u * l to residual[b], so l = -residual[b] / u cancels that entry.
        // With u = 2, v = 0 and residual[b] = -6, l is 3 and the entry becomes 0. With residual[b]
        // = 4 the result -2 is cut to 0 and the entry stays 4.
        if (u > v && u > kTinyValue)
            d = -residual[b] / u;
        else if (u < v && v > kTinyValue)
            d = -residual[a] / v;
        l[p] = std::max(d, 0.0);
        residual[a] += v * l[p];
        residual[b] += u * l[p];
    }
    return maxAbsElement(ctx, n, residual, 1);
}

double compErrorWithMultipliers(TX_context*, const CompPairSet& pairs, const double* x, const double* multipliers,
                                int32_t numMultipliers) {
    const double* l = multipliers + (numMultipliers - pairs.count);
    double worst = 0.0;
    for (int32_t p = 0; p < pairs.count; ++p) {
        const double product = x[pairs.first[p]] * x[pairs.second[p]];
        // A multiplier of 0.5 and a product of 4 give min(0.5, 4, 2) = 0.5. The third term is the
        // smallest when both factors are below 1 in size.
        const double e = std::min({std::fabs(l[p]), std::fabs(product), std::fabs(l[p] * product)});
        worst = std::max(worst, e);
    }
    return worst;
}

void updateCompPenalty(TX_context* ctx, const CompPairSet& pairs, CompPenaltyState* state, const double* x) {
    // In unit-weight mode rho is not used as the weight, so there is nothing to adapt.
    if (!state->penaltyOn || state->unitWeight) return;
    if (state->objectiveType == -1) return;  // no objective to penalise
    const double s = compProductSum(ctx, pairs, x);
    state->productSum = s;

    const double scale = state->feasScale;
    const double violation = compInfeasibility(ctx, pairs.count, pairs.first, pairs.second, x);
    const double absFeasTol = std::min(scale * ctx->options.feastol, ctx->options.feastol_abs);
    const bool stillViolated =
        scale * state->muPow04 < violation || (absFeasTol >= state->otherFeasError && !state->iterateFeasible);
    // Descent means the product sum fell by at least a tenth since the last update: after 10, a
    // sum of 9.5 counts as none and 8.5 as descent. That comparison waits for iteration 2, while a
    // reported stall counts from iteration 1.
    const bool noDescent = state->rho < kMaxRho && state->iteration >= 1 &&
                           (state->stalled || (state->iteration >= 2 && s > 0.9 * std::fabs(state->prevProductSum)));

    if (stillViolated && noDescent) {
        // Progress above the threshold only postpones the increase, unless the method has stalled.
        // Each increase resets the threshold to the current progress, so a later one without a
        // stall needs progress no larger than that.
        if (!state->stalled && state->progress > state->threshold) {
            ++state->stalledUpdates;
        } else {
            state->rho = std::min(10.0 * state->rho, kMaxRho);
            state->stalledUpdates = 0;
            state->threshold = std::max(state->progress, kThresholdFloor);
        }
    } else {
        ++state->stalledUpdates;
    }
    // Stored last, because the descent test above still needs the sum of the previous call.
    state->prevProductSum = s;
}

int mapCompPairsToHessian(TX_context* ctx, const CompPairSet& pairs, CompHessian* h) {
    const int hessopt = ctx->effectiveHessopt;
    if (h->slotPair) std::fill(h->slotPair, h->slotPair + h->nnz, -1);
    if (h->pairSlot) std::fill(h->pairSlot, h->pairSlot + pairs.count, int64_t{-1});
    h->appendedCount = 0;

    for (int32_t p = 0; p < pairs.count; ++p) {
        const int32_t a = pairs.first[p];
        const int32_t b = pairs.second[p];
        if (isDenseHessian(hessopt)) {
            // Upper triangle packed by rows: row lo starts after lo rows of
            // n, n-1, ... entries.
            const int64_t lo = std::min(a, b);
            const int64_t hi = std::max(a, b);
            // For n = 4 and the pair (1,3) this gives 4 - 0 + 2 = 6: row 0 fills slots 0 to 3, and
            // row 1 holds columns 1, 2 and 3 in slots 4 to 6.
            const int64_t slot = lo * h->n - lo * (lo - 1) / 2 + (hi - lo);
            h->pairSlot[p] = slot;
            h->slotPair[slot] = p;
        } else if (hessopt == 6) {
            // The limited-memory Hessian has no structure: every pair appends.
            h->pairSlot[p] = h->base + p;
            ++h->appendedCount;
        } else {
            int64_t found = -1;
            for (int64_t k = 0; k < h->nnz; ++k) {
                // The structure may hold the entry in either orientation, so both are compared.
                // The first match is taken.
                if ((h->rows[k] == a && h->cols[k] == b) || (h->rows[k] == b && h->cols[k] == a)) {
                    found = k;
                    break;
                }
            }
            if (found >= 0) {
                h->pairSlot[p] = found;
                h->slotPair[found] = p;
            } else {
                // Numbers from nnz upwards mark entries outside the structure, which
                // addCompPenaltyHessian relies on. With nnz = 10 and base = 2, the first two
                // missing pairs get 12 and 13.
                h->pairSlot[p] = h->nnz + h->base + h->appendedCount;
                ++h->appendedCount;
            }
        }
    }
    return 0;
}

void addCompPenaltyHessian(TX_context* ctx, const CompPairSet& pairs, const CompPenaltyState& state, CompHessian* h) {
    const int hessopt = ctx->effectiveHessopt;
    if (!state.penaltyOn || !penaltyHasHessianEntries(hessopt)) return;
    const double w = compPenaltyWeight(state);
    RowCounters counter(ctx, h->n);
    // Row starts count from 1: the next value of row r is at rowStarts[r] - 1 + counter[r].
    auto position = [&](int32_t row) { return h->rowStarts[row] + counter[row] - 1; };

    for (int64_t k = 0; k < h->nnz; ++k) {
        const int32_t lo = std::min(h->rows[k], h->cols[k]);
        // The weight is added because the entry already holds a value of the Hessian. The counter
        // moves on for every entry, with or without a pair, since the next position in the row
        // depends on it.
        if (h->slotPair && h->slotPair[k] >= 0) h->values[position(lo)] += w;
        ++counter[lo];
    }
    // Extra diagonal values lie between the structure entries and the appended pairs, so they are
    // skipped by counting them.
    if (!isDenseHessian(hessopt) && h->extraDiag)
        for (int32_t row = 0; row < h->n; ++row)
            if (h->extraDiag[row]) ++counter[row];
    for (int32_t p = 0; p < pairs.count; ++p) {
        if (h->pairSlot[p] < h->nnz) continue;  // held by a structure entry
        const int32_t lo = std::min(pairs.first[p], pairs.second[p]);
        // Appended entries belong to the penalty alone, so the weight is assigned here and not
        // added.
        h->values[position(lo)] = w;
        ++counter[lo];
    }
}

void addCompPenaltyGradient(TX_context* ctx, const CompPairSet& pairs, const CompPenaltyState& state, const double* v,
                            double* out) {
    const int hessopt = ctx->effectiveHessopt;
    // Option 5 gets the gradient terms although it gets no Hessian entries.
    if (!state.penaltyOn || !(hessopt == 5 || penaltyHasHessianEntries(hessopt))) return;
    const double w = compPenaltyWeight(state);
    for (int32_t p = 0; p < pairs.count; ++p) {
        const int32_t a = pairs.first[p];
        const int32_t b = pairs.second[p];
        // With w = 10, v[a] = 2 and v[b] = 3, out[a] grows by 30 and out[b] by 20.
        out[a] += w * v[b];
        out[b] += w * v[a];
    }
}
