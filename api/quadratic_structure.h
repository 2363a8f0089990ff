// Store of the quadratic terms q * x_i * x_j of the objective and of single
// constraints.
//
// A term is kept as an upper-triangle Hessian entry: (min(i, j), max(i, j))
// with coefficient q when i != j and 2q when i == j, so that the entries of
// one owner form 0.5 * x'Qx. The terms live in the model's Hessian entry list
// (source 2, owner the constraint index or -1). Before the first assembly
// they are interleaved there with the callbacks' Hessian entries; the
// assembly orders the list so that it holds only the terms, objective terms
// first and then each constraint's in constraint order, and derives the term
// ranges (quadStructBuildTermRanges). The store then addresses term t as
// entry t of the list, and its Jacobian entries as entries jacEntryBegin +
// e of the model's Jacobian entry list.
#pragma once

#include <cstdint>

#include "core/context.h"

struct ModelInstance;

struct QuadraticStructure {
    TX_context* owner;
    ModelInstance* modelInstance;

    int64_t termCount;  // objective and constraint terms
    int64_t objTermCount;
    int64_t conTermCount;

    // After assembly: the objective terms are [objRange[0], objRange[1]) and
    // constraint i's terms [conTermStarts[i], conTermStarts[i + 1]).
    int64_t objRange[2];
    int64_t* conTermStarts;  // m + 1 entries

    // One Jacobian entry per distinct variable of each quadratic constraint,
    // appended at the first assembly.
    int64_t jacEntryCount;
    int64_t jacEntryBegin;    // list index of the first of them
    int64_t* jacEntryStarts;  // m + 1 starts relative to jacEntryBegin, by constraint

    int32_t hasObjTerms;
    int32_t* conHasQuadratic;  // m entries, 1 when the constraint has a stored term
};

// An empty store of the model (a one-entry conTermStarts holding 0); NULL
// when memory runs out.
QuadraticStructure* newQuadStructure(TX_context* ctx, ModelInstance* model);
// NULL is ignored.
void freeQuadStructure(QuadraticStructure* store);
// Deep copy into an existing, empty target; ctx is the source's context (its m
// sizes the per-constraint arrays). The terms themselves travel with the
// model's entry lists.
void copyQuadStructure(TX_context* ctx, const QuadraticStructure* source, QuadraticStructure* target);

// Called by the constraint adder before m grows by `added`: per-constraint
// arrays gain empty entries.
void quadStructGrowCons(QuadraticStructure* store, int added);

// Evaluation: each only adds into the caller's arrays and may run on several
// threads at once (any work vector is allocated per call).
// objective += terms of the objective; c[i] += terms of constraint i.
void quadStructEvalFC(QuadraticStructure* store, const double* x, double* objective, double* c);
// objGrad += Q_obj x; jacValues[position of (i, j)] += (Q_i x)_j.
void quadStructEvalGA(QuadraticStructure* store, const double* x, double* objGrad, double* jacValues);
// By type (EvalRequestType): TX_EVALH adds the objective terms and
// lambda_i-weighted constraint terms into hessValues at the terms' merged
// positions, TX_EVALH_NO_F only the constraint terms; TX_EVALHV and
// TX_EVALHV_NO_F add the products with v into hv likewise. x and objFactor
// are not read (the objective enters with factor 1 or not at all).
void quadStructEvalH(QuadraticStructure* store, int type, const double* x, const double* lambda,
                     const double* objFactor, const double* v, double* hessValues, double* hv);

// Assembly helpers.
// With the terms ordered by owner: derives objRange and conTermStarts from
// the owners of the first termCount Hessian list entries.
void quadStructBuildTermRanges(TX_context* ctx, QuadraticStructure* store);
// First assembly, terms ordered by owner: appends one Jacobian entry (value 0,
// source 2) per distinct variable of each constraint's terms, in order of
// first appearance (row before column within a term).
void quadStructAddJacEntries(QuadraticStructure* store);
// At the end of a Jacobian assembly, when the list holds the linear section
// followed by the quadratic entries in constraint order: locates them and
// rebuilds jacEntryStarts.
void quadStructBuildRowStarts(TX_context* ctx, QuadraticStructure* store);
