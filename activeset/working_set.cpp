#include "activeset/working_set.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "core/sparse_convert.h"

namespace {

// A row or bound this close is taken as active at the start...
constexpr double kNearTol = 1e-4;
// ...and so is one whose multiplier is this large.
constexpr double kMultiplierTol = 1e-3;
// Share of the distance to the nearest inactive row or bound the first step may take.
constexpr double kStepFraction = 0.9;
constexpr double kMinStepBound = 1e-10;
constexpr double kMaxStepBound = 1e12;
constexpr double kStepMemoryGrowth = 1.2;

}  // namespace

void initWorkingSet(TX_context* ctx, const ActiveSetStart& s, ActiveSetRows& rows, WorkingSet& ws) {
    const int32_t n = s.n;
    const int32_t rowCount = rows.rowCount;
    rowAbsSums(ctx, rowCount, rows.nnz, rows.values, rows.rowIndex, rows.rowNorm);
    std::fill(ws.rowPosition, ws.rowPosition + rowCount, 0);
    std::fill(ws.boundSide, ws.boundSide + n, 0);
    ws.wsCount = ws.wsEqualities = ws.wsInequalities = ws.wsBounds = 0;

    for (int32_t k = 0; k < s.numEqualities && k < rowCount && ws.wsCount < n; ++k) {
        ++ws.wsCount;
        ws.rowPosition[k] = ++ws.wsEqualities;
    }

    const auto enters = [&](int32_t row, double multiplier) {
        return rows.rowNorm[row] <= 0 || rows.rowSlack[row] <= kNearTol || std::fabs(multiplier) > kMultiplierTol;
    };
    int32_t row = s.numEqualities;
    for (int32_t i = 0; i < s.m && ws.wsCount < n && row < rowCount; ++i) {
        const int32_t kind = s.conBoundKind[i];
        // Equality rows are in already; a constraint without a finite bound has no row.
        if (kind != kConLower && kind != kConUpper && kind != kConRanged) continue;
        int32_t considered = row;
        if (kind == kConRanged) {
            // Only the side with the smaller slack can hold; the lower one on a tie.
            if (row + 1 < rowCount && rows.rowSlack[row + 1] < rows.rowSlack[row]) considered = row + 1;
            row += 2;
        } else {
            row += 1;
        }
        if (enters(considered, s.multipliers[i])) {
            ++ws.wsCount;
            ++ws.wsInequalities;
            ws.rowPosition[considered] = ws.wsEqualities + ws.wsInequalities;
        }
    }

    for (int32_t j = 0; j < n && ws.wsCount < n; ++j) {
        const double dLo = s.x[j] - s.varLo[j];
        const double dUp = s.varUp[j] - s.x[j];
        const bool smallMultiplier = std::fabs(s.multipliers[s.m + j]) <= kMultiplierTol;
        int32_t side = 0;
        switch (s.varBoundKind[j]) {
            case kVarLower:
                if (!(dLo > kNearTol && smallMultiplier)) side = -1;
                break;
            case kVarUpper:
                if (!(dUp > kNearTol && smallMultiplier)) side = 1;
                break;
            case kVarBoth:
                if (!(std::min(dLo, dUp) > kNearTol && smallMultiplier)) side = dUp < dLo ? 1 : -1;
                break;
            case kVarFixed: side = -1; break;
            default: break;
        }
        if (side != 0) {
            ws.boundSide[j] = side;
            ++ws.wsCount;
            ++ws.wsBounds;
        }
    }
}

double initialStepBound(const ActiveSetStart& s, const ActiveSetRows& rows, const WorkingSet& ws,
                        double stepBoundMemory) {
    double b = DBL_MAX;
    // Comparisons skip a NaN ratio (a zero row with zero slack): it bounds nothing.
    const auto tighten = [&b](double candidate) {
        if (candidate < b) b = candidate;
    };
    for (int32_t r = 0; r < rows.rowCount; ++r)
        if (ws.rowPosition[r] == 0) tighten(kStepFraction * rows.rowSlack[r] / rows.rowNorm[r]);
    for (int32_t j = 0; j < s.n; ++j) {
        if (ws.boundSide[j] != 0) continue;
        const double dLo = s.x[j] - s.varLo[j];
        const double dUp = s.varUp[j] - s.x[j];
        switch (s.varBoundKind[j]) {
            case kVarLower: tighten(kStepFraction * dLo); break;
            case kVarUpper: tighten(kStepFraction * dUp); break;
            case kVarBoth: tighten(kStepFraction * std::min(dLo, dUp)); break;
            default: break;
        }
    }
    b = std::min(b, kMaxStepBound);
    b = std::max(b, kMinStepBound);
    const double remembered = kStepMemoryGrowth * stepBoundMemory;
    return remembered > b ? remembered : b;
}
