// Building the presolved problem and its index maps (presolve's internals;
// the face is presolve/presolve.h).
#pragma once

#include <cstdint>

#include "core/context.h"

// The presolved problem becomes an identity copy of the host's model (range
// constraints already counted twice); the removal state is reset (in re-solve
// mode 2 only for the newCons constraints added since the last full presolve).
void initPresolvedProblem(TX_context* ctx, int32_t newCons);
// Presolve bounds from the host's bounds (re-solve mode 2: only those of new
// constraints).
void initPresolveBounds(TX_context* ctx);
// Rebuilds the presolved problem after the reductions from the removal state:
// constraints with the given bounds (the host's when no reduction ran) with
// range constraints split, variables, shift maps, Jacobian and complementarity.
void buildPresolveMaps(TX_context* ctx, const double* conLo, const double* conUp);
// The kept variables with their values, bounds and attributes; returns pre_n.
int32_t rebuildPresolvedVars(TX_context* ctx);
// The presolved rows' bounds again from the presolve (or host) constraint
// bounds, unscaled, through the existing maps.
void refreshPresolvedConBounds(TX_context* ctx);
// The presolved Jacobian from presolve's row store, mapped to the host's
// entries where the coefficient is unchanged.
void buildPresolvedJacobian(TX_context* ctx);
void buildPresolvedHessianStructure(TX_context* ctx);
void buildPresolvedResidualJacobian(TX_context* ctx);

// The Gauss-Newton set-up keeps the residual Jacobian in compressed rows.
inline bool residualJacobianInRows(const TX_context* ctx) { return ctx->gnJacRowPtr != nullptr; }

// The variable occurs only linearly: by presolve's analysis or the host's
// property.
inline bool isLinearVariable(const TX_context* ctx, int32_t j) {
    if (ctx->linearVar && ctx->linearVar[j] == 1) return true;
    return ctx->varPropertyFlags && ctx->varPropertyFlags[j] == 1;
}

// Some variable occurs only linearly: only then can presolve eliminate one.
inline bool anyLinearVariable(const TX_context* ctx) {
    for (int32_t j = 0; j < ctx->app_n; ++j)
        if (isLinearVariable(ctx, j)) return true;
    return false;
}

// Integer or binary.
inline bool isIntegerVariable(const TX_context* ctx, int32_t j) {
    return ctx->varTypes && (ctx->varTypes[j] == 1 || ctx->varTypes[j] == 2);
}

inline bool inComplementarityPair(const TX_context* ctx, int32_t j) {
    return ctx->numCompPairs > 0 && ctx->varCompPartner && ctx->varCompPartner[j] >= 0;
}

// A bound strictly inside (-bndrange, bndrange).
inline bool isFiniteBound(const TX_context* ctx, double bound) {
    return bound > -ctx->options.bndrange && bound < ctx->options.bndrange;
}
