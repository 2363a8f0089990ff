// Store of the linear terms of the objective, the constraints and the residuals.
//
// Objective terms live in the store's own arrays. Constraint and residual terms
// live in the model instance's Jacobian and residual-Jacobian entry lists,
// which grow while the model is built: the store keeps no pointer into them.
// After an assembly each list begins with its linear section, and the store
// reads that section through the model instance at every evaluation.
#pragma once

#include <cstdint>

#include "core/context.h"

struct ModelInstance;

struct LinearStructure {
    TX_context* owner;
    ModelInstance* modelInstance;

    // Objective terms, in order of addition (owned, objTermCount entries).
    int64_t objTermCount;
    double* objCoefs;
    int32_t* objVars;
    int32_t hasObjTerms;  // 1 when terms remained after the last assembly
    int64_t objDelCount;  // pending deletions, one variable each (owned)
    int32_t* objDelVars;
    int64_t objCountAtAssembly;

    // Constraint terms (entries of the Jacobian entry list).
    int64_t conTermCount;
    int64_t conCountAtAssembly;
    // Terms of the linear section that the evaluations address: bound when
    // the assembly rebuilds the row starts, 0 before any assembly.
    int64_t conSectionCount;
    int64_t* conRowStarts;  // conRowStartsLength (m + 1 at the last assembly) entries, owned
    int64_t conRowStartsLength;
    int32_t* conHasLinear;  // one per constraint, owned; grows with the constraints
    int64_t conDelCount;    // pending deletions, one (constraint, variable) pair each (owned)
    int32_t* conDelCons;
    int32_t* conDelVars;

    // Residual terms (entries of the residual-Jacobian entry list).
    int64_t rsdTermCount;
    int64_t rsdSectionCount;  // as conSectionCount, bound by linearStructBindRsdSection
};

// Read-only view of the terms in an entry list's linear section; valid until
// the list next grows.
struct LinearTermView {
    int64_t count;
    const double* coefs;
    const int32_t* items;  // constraint or residual index
    const int32_t* vars;
    const int64_t* positions;
};
LinearTermView linearConTerms(const LinearStructure* store);
LinearTermView linearRsdTerms(const LinearStructure* store);

// An empty store hung into model; NULL when memory runs out.
LinearStructure* newLinearStructure(TX_context* ctx, ModelInstance* model);
// Frees the owned arrays and the store; NULL is ignored.
void freeLinearStructure(LinearStructure* store);
// Deep copy into the empty store of another model instance (which already
// holds the copied entry lists); pending deletions are not copied. ctx is the
// source's context.
void copyLinearStructure(TX_context* ctx, const LinearStructure* source, LinearStructure* target);

// Grows conHasLinear from ctx->app_m by added constraints (new entries 0);
// TX_add_cons calls it before the count changes.
void linearStructGrowCons(TX_context* ctx, LinearStructure* store, int32_t added);

// Evaluations. They only add to what the caller's arrays hold and read the
// store without writing it, so several threads of one solve may run them.
// obj += objective terms summed in term order; c[con] += x[var] * coef.
void linearStructEvalFC(const LinearStructure* store, const double* x, double* obj, double* c);
// objGrad[var] += coef; jacValues[position] += coef. x is not read.
void linearStructEvalGA(const LinearStructure* store, const double* x, double* objGrad, double* jacValues);
// r[rsd] += x[var] * coef.
void linearStructEvalRsd(const LinearStructure* store, const double* x, double* r);
// rsdJacValues[position] += coef. x is not read.
void linearStructEvalRsdJac(const LinearStructure* store, const double* x, double* rsdJacValues);

// Applies the pending constraint-term deletions on a later assembly. The
// Jacobian entry list must hold, in this order: the conCountAtAssembly linear
// terms of the last assembly in (constraint, variable) order, quadEntries
// quadratic entries, the entries of every callback structure in order of
// creation, then the linear terms appended since. Deleted terms are removed
// and the rest close up; each entry gets its source, callback structures learn
// their entries' new list indices, and a linear constraint left without terms
// becomes constant.
void linearStructApplyChanges(TX_context* ctx, LinearStructure* store, int64_t quadEntries);
// Applies the pending objective-term deletions: of the terms present at the
// last assembly those on a deleted variable go, the rest close up in order;
// sets hasObjTerms.
void linearStructApplyObjDeletions(TX_context* ctx, LinearStructure* store);
// Rebuilds conRowStarts (m + 1) from the assembled linear section, which the
// evaluations address from then on.
void linearStructBuildRowStarts(TX_context* ctx, LinearStructure* store);
// The residual-Jacobian list begins with the store's rsdTermCount terms, each
// with its merged position: the evaluations address them from then on.
void linearStructBindRsdSection(LinearStructure* store);
// Marks every pending change applied: counts at assembly become the current
// counts and the pending deletion lists are emptied.
void linearStructClearPending(LinearStructure* store);
