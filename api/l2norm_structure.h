// L2-norm terms ||A x + b|| of constraints (second-order cone constraints).
//
// One record per term, owned by the model instance in the order of addition.
// The record is trivial and allocated zero-filled; its arrays are owned.
#pragma once

#include <cstdint>
#include <type_traits>

#include "core/context.h"

struct ModelInstance;

struct L2normStructure {
    TX_context* owner;     // the context whose memory made it
    ModelInstance* model;  // the model instance that lists it
    int32_t nCoords;       // rows of A, entries of b; at least 1
    int64_t nnz;           // terms of A
    int32_t indexCon;      // the constraint it belongs to; -1 until the term is complete
    int32_t* indexCoords;  // [nnz] row of A of each term, 0 <= value < nCoords
    int32_t* indexVars;    // [nnz] variable of each term, 0 <= value < n
    double* coefs;         // [nnz]
    double* constants;     // [nCoords] b; all 0 when the host gave none, NULL read as 0
};

static_assert(std::is_trivial_v<L2normStructure>, "L2normStructure is allocated zero-filled");

// A zeroed record with indexCon -1 and zeroed arrays for nnz terms and nCoords
// constants; NULL when memory runs out (nothing is reported).
L2normStructure* newL2normStructure(TX_context* ctx, ModelInstance* model, int32_t nCoords, int64_t nnz);
// NULL is ignored.
void freeL2normStructure(L2normStructure* record);
// Copies the counts, the constraint and fresh copies of the source's arrays
// into target, made for the child by newL2normStructure. A failure abandons
// the call with -503.
void copyL2normStructure(TX_context* ctx, const L2normStructure* source, L2normStructure* target);

// Adds ||A x + b|| of every complete term of ctx's model into its constraint's
// value in c. The objective is not used.
void evalL2normCons(TX_context* ctx, const double* x, double* objective, double* c);
