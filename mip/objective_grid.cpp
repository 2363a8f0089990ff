// Objective integrality of a mixed-integer model (see objective_grid.h).
#include "mip/objective_grid.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

#include "api/linear_structure.h"
#include "api/model_instance.h"

namespace {

// Integer costs beyond this are left alone: their gcd and the grid's
// arithmetic stay exact well inside a double's 53 bits.
constexpr double kLargestCost = 1e9;

// The tolerance of grid comparisons near a value v: relative to |v| and
// never below a thousandth of the step, so that relaxation values and points
// within their solves' tolerances still count on their grid line.
double gridTolerance(const ObjectiveGrid& grid, double v) {
    return std::fmax(1e-6 * std::fmax(1.0, std::fabs(v)), 1e-3 * grid.step);
}

}  // namespace

ObjectiveGrid detectObjectiveGrid(const TX_context* ctx) {
    ObjectiveGrid none{0.0, 0.0};
    const ModelInstance* model = ctx ? ctx->modelInstance : nullptr;
    if (!model || !model->linear || ctx->isLeastSquares) return none;
    if (ctx->objectiveType != 1) return none;
    // Changes not yet folded in by an assembly: the terms are not final.
    const LinearStructure* lin = model->linear;
    if (lin->objDelCount > 0 || model->pendingObjConstant != 0.0 || model->dropObjConstant) return none;
    if (!std::isfinite(model->objConstant)) return none;
    const int32_t n = ctx->app_n;
    if (n <= 0 || !ctx->varTypes) return none;
    // Terms of one variable may come in several pieces: sum them first.
    std::vector<double> cost(static_cast<size_t>(n), 0.0);
    for (int64_t k = 0; k < lin->objTermCount; ++k) {
        const int32_t j = lin->objVars[k];
        if (j < 0 || j >= n) return none;
        cost[static_cast<size_t>(j)] += lin->objCoefs[k];
    }
    int64_t g = 0;
    for (int32_t j = 0; j < n; ++j) {
        const double c = cost[static_cast<size_t>(j)];
        if (c == 0.0) continue;
        const int32_t type = ctx->varTypes[j];
        if (type != TX_VARTYPE_INTEGER && type != TX_VARTYPE_BINARY) return none;
        if (!(std::fabs(c) <= kLargestCost) || c != std::nearbyint(c)) return none;
        g = std::gcd(g, static_cast<int64_t>(std::fabs(c)));
    }
    if (g <= 0) return none;
    return ObjectiveGrid{static_cast<double>(g), model->objConstant};
}

double gridCutoff(const ObjectiveGrid& grid, double z, bool maximising) {
    if (!(grid.step > 0.0) || !(std::fabs(z) < DBL_MAX)) return z;
    const double shift = grid.step - gridTolerance(grid, z);
    if (!(shift > 0.0)) return z;
    return maximising ? z + shift : z - shift;
}

double gridRoundBound(const ObjectiveGrid& grid, double bound, bool maximising) {
    if (!(grid.step > 0.0) || !(std::fabs(bound) < DBL_MAX)) return bound;
    const double tol = gridTolerance(grid, bound);
    const double g = grid.step;
    const double rounded = maximising ? grid.offset + g * std::floor((bound - grid.offset + tol) / g)
                                      : grid.offset + g * std::ceil((bound - grid.offset - tol) / g);
    // Rounding only ever tightens a bound; a value the grid's arithmetic
    // cannot represent keeps the bound as it was.
    if (!std::isfinite(rounded)) return bound;
    return maximising ? std::fmin(bound, rounded) : std::fmax(bound, rounded);
}
