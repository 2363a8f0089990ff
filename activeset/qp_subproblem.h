// The SQP method's quadratic subproblem, solved by a nested instance of the
// library: a child context (role 5) loaded through the exported model
// functions, the constraint matrix as linear structure and the quadratic
// objective g'd + 1/2 d'Hd through evaluation routines that read the outer
// method's data. The child's new-point routine shifts the Hessian's diagonal
// while the child reports negative curvature, so that the subproblem it
// solves is convex.
#pragma once

#include <cstdint>

#include "core/context.h"
#include "tarvex.h"

// One nested solve's record; its address is the user pointer of every nested
// routine and the child's owner link.
struct QpCallbackData {
    TX_context* outer;
    int32_t debug;
    int32_t outlev;
    int32_t n;                 // subproblem variables: step entries, then elastic ones
    int32_t m;                 // subproblem constraints
    int32_t outerN;            // step entries
    int32_t withoutQuadratic;  // solved without its quadratic term (load mode 1)
    int32_t hessopt;           // the outer effective Hessian mode
    const double* linearTerm;  // g (n)
    int64_t conCount;
    const int32_t* conIndex;
    const int32_t* varIndex;
    const double* conValues;
    int64_t hessCount;        // 0 without the quadratic term or Hessian lists
    const int32_t* hessRows;  // upper triangle, 0-based
    const int32_t* hessCols;
    double* hessValues;             // diagonals rewritten by qpNewPointCallback
    int64_t outerHessCount;         // leading entries that come from the outer Hessian
    const double* outerHessValues;  // their values before any shift
    double* product;                // n: room for H x
};

// The subproblem in the LP layer's arrays (kind 1 is the only kind).
struct QpSubproblem {
    int32_t kind;
    int32_t withoutQuadratic;
    int32_t n;
    const double* linearTerm;
    const double* varLo;
    const double* varUp;
    int32_t m;
    const double* conLo;
    const double* conUp;
    int64_t conCount;
    const int32_t* conIndex;
    const int32_t* varIndex;
    const double* conValues;
    int64_t hessCount;
    const int32_t* hessRows;
    const int32_t* hessCols;
    const double* hessValues;
};

// Where the outcome goes: a status per variable and constraint (n + m, all
// basic), the child's iterations, the step (start point in), the constraint
// multipliers (m) and the bound multipliers (n), in the LP layer's signs.
struct QpSolution {
    int32_t* status;
    int32_t* iterations;
    double* d;
    double* conMultipliers;
    double* boundMultipliers;
};

// The nested solve: the code of the child's TX_solve, the code of a failed
// model call, -600 when no child could be made, or -401/-411 when the outer
// time limit was already reached (the outer returnCode is then set).
int solveQpSubproblem(TX_context* ctx, const QpSubproblem& qp, const QpSolution& out);

// The subproblem Hessian: the outer lists (0-based upper triangle) copied,
// then a 1e-8 diagonal entry for each elastic variable. Returns the count.
int64_t buildQpHessian(TX_context* ctx, int32_t kind, int32_t outerN, int64_t outerCount, const int32_t* outerRows,
                       const int32_t* outerCols, const double* outerValues, int32_t n, int32_t* rows, int32_t* cols,
                       double* values);

// The child with its options (data filled by the caller); NULL when it could
// not be made.
TX_context* makeQpChildContext(TX_context* ctx, QpCallbackData* data);
// The child's model: load mode 1 without, 2 with the quadratic term; bounds
// already clamped. 0, or the first failing call's code.
int loadQpChildModel(TX_context* child, QpCallbackData* data, int32_t loadMode, const double* varLo,
                     const double* varUp, const double* conLo, const double* conUp, const double* start);

// The nested routines.
int callbackEvalFC(TX_context_ptr child, TX_callback* cb, TX_eval_request* request, TX_eval_result* result,
                   void* data);
int callbackEvalGA(TX_context_ptr child, TX_callback* cb, TX_eval_request* request, TX_eval_result* result,
                   void* data);
int callbackEvalH(TX_context_ptr child, TX_callback* cb, TX_eval_request* request, TX_eval_result* result,
                  void* data);
int qpNewPointCallback(TX_context_ptr child, const double* x, const double* lambda, void* data);
