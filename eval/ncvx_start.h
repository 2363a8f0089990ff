// The start point of quadratic problems by option ncvx_qcqp_init (1 linear,
// 2 hybrid, 3 penalty, 4 cvxquad): an auxiliary problem made of the model's
// linear and quadratic structure, with its non-convex quadratic terms
// replaced by new variables (tied to the model's by McCormick envelope rows,
// by penalty rows or, for cvxquad, by an eigenvalue split), is solved in a
// child context of role 7; its point becomes the start point.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/context.h"
#include "eval/quadratic_model.h"

// 1 when the auxiliary solve returned 0 and x (app_n) now holds the first
// app_n values of its solution; 0 otherwise, x unchanged (no strategy, a model
// that is not made of linear and quadratic structure only, a child that could
// not be built or did not solve to optimality). The child is freed on every
// way out; running out of memory abandons the call with -503.
int ncvxQcqpInitStart(TX_context* ctx, double* x);

// What the child's print routine is given.
struct ChildPrintRecord {
    TX_context* parent;
    FILE* file;       // none is attached: the nested solve prints nothing
    int32_t outmode;  // the parent's
};
// The child's print routine: the text goes to the record's file, when one is
// attached and the record's outmode and the parent's outlev are not 0.
int ncvxChildPrint(const char* text, void* record);

// Test hook, process-wide: called with the child once its model is complete,
// before its solve (NULL removes it).
using NcvxChildHook = void (*)(TX_context* child, void* user);
void setNcvxChildHook(NcvxChildHook hook, void* user);

// ---- the steps of ncvxQcqpInitStart ----

// What each stored quadratic term becomes in the child (QuadTermTreatment).
enum QuadTermTreatment : int32_t {
    kTermKept = 0,       // copied unchanged, copied as a square term, or dropped
    kTermEnveloped = 1,  // a new variable with envelope rows (a square: bounds only)
    kTermPenalised = 2,  // a new variable with a penalty row
};

// Fills the untested results (negative) of the quadratic constraints with
// their test (concavity when the lower bound is finite); a row bounded on
// both sides counts as not convex. Returns the number of convex ones. mark
// and position are work arrays of n.
int32_t countConvexQuadCons(TX_context* ctx, const QuadModelView& v, int32_t* results, int32_t* mark,
                            int32_t* position);
// Marks (marks indexed by stored term) the objective terms whose McCormick
// estimator in the objective's direction lacks the bounds it needs.
int64_t markObjTermsWithoutEnvelope(const QuadModelView& v, int32_t* marks);
// Marks the square terms of convex sign in the objective (unless convex or
// split) and in the constraints that are neither convex nor split.
int64_t markConvexSquareTerms(const QuadModelView& v, int32_t* marks, bool objConvex, const int32_t* conResults,
                              bool objSplit, const int32_t* conSplit);
// McCormick rows of the enveloped product terms.
int64_t countEnvelopeRows(const QuadModelView& v, const int32_t* treatment);
