// Assembly of the host's model into the merged structures the evaluations
// and the algorithms address by position.
//
// The merged Jacobian, Hessian, residual Jacobian and objective-gradient
// pattern live in the context (core/context.h); the model instance's entry
// lists say where each linear term, quadratic term and callback entry lands:
//
// - Jacobian entry list: after an assembly it holds the linear section (the
//   store's conTermCount terms in (constraint, variable) order) followed by
//   the quadratic store's entries in constraint order, each with its merged
//   position in jacPositions; terms added since are appended. Callback
//   structures hold their merged positions in jacAssembledPos and their list
//   indices of the last gathering in jacListPos.
// - Hessian entry list: after the first assembly only the quadratic terms,
//   objective terms first and then each constraint's, each with its merged
//   position (exact mode) in hessPositions; callback structures hold merged
//   positions in hessListPos.
// - Residual-Jacobian entry list: after the first assembly only the linear
//   residual terms with their merged positions; callback structures hold
//   merged positions in rsdJacListPos.
//
// Steps run with the context lock held and the recovery point armed; they
// return 0 unless noted.
#pragma once

#include <cstdint>

#include "core/context.h"

struct ModelInstance;

// A child of a role that goes on from its parent's assembled structures
// (mixed-integer sub-solve, integer-variable transform, multistart) and that
// received them from copyProblemToChild. A child copied from a parent that was
// never assembled has nothing to go on from and assembles its model afresh.
bool keepsParentStructures(const TX_context* ctx);
// True while no assembly has gathered the model's lists: a model not yet
// solved that does not keep its parent's structures.
bool isFirstAssembly(const TX_context* ctx);

// Merges the Hessian entry list by (row, column); only on the first assembly.
int buildHessianStructure(TX_context* ctx, ModelInstance* model);
// Gathers, sorts and merges the Jacobian entry list; with updatePositions the
// callback structures learn their merged positions.
int buildJacobianStructure(TX_context* ctx, ModelInstance* model, int updatePositions);
// Merges the residual-Jacobian entry list; once per model (nothing can change
// it after the first assembly).
int buildRsdJacobianStructure(TX_context* ctx, ModelInstance* model);
// Objective-gradient sources and the gradient's constant (linear) part.
int buildObjGradStructure(TX_context* ctx, ModelInstance* model);
// Constraints without any term: rejected with -204 when their constant
// violates a bound by more than the tolerance, else made empty linear ones.
int dropConstantCons(TX_context* ctx);
// Marks every pending linear-term and constant change applied.
int clearPendingModelChanges(TX_context* ctx, ModelInstance* model);

// The merged Hessian of a model loaded through the older interface for the
// Hessian mode in effect: merged from its loaded pattern in the exact mode,
// none otherwise (app_nnzH 0). The pattern stays in the list for later solves.
void buildLoadedHessianStructure(TX_context* ctx, ModelInstance* model);

// Releases the assembled structures and per-solve arrays the solve call
// keeps in the context.
void freeSolveCallArrays(TX_context* ctx);
