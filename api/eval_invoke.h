// Calling the host's evaluation routines.
//
// Each invocation builds an EvalRequest, hands each structure's routine a
// fresh zero-filled EvalResult sized for that structure, adds the returned
// local values into the caller's global arrays at the places the structure
// recorded, and folds the routines' answers: -504 when any asked to stop, else
// -500 when any failed or was missing, else -502 when any could not evaluate,
// else 0. Every structure is called even after one failed, and its values are
// added whatever it answered. The invocations only add: the caller zeroes the
// global arrays when it wants the pure sum.
//
// All state lives in per-call records, so the evaluation layer may invoke from
// several threads at once; the request carries the caller's OpenMP thread
// number. Running out of memory for a result abandons the call with -503
// (an exception the caller must not let leave a parallel region).
//
// Places: Jacobian values at each entry's assembled position, Hessian and
// residual-Jacobian values at each entry's recorded position, objective
// gradient at objGradIndexVars, constraint values at indexCons, residual
// values at indexRsds.
#pragma once

#include "api/model_instance.h"

// TX_EVALFC for one structure: objective (when it evaluates it) and constraint values.
int invokeFuncCallback(TX_context* ctx, CallbackStructure* cb, const double* x, double* objective, double* conValues);
// TX_EVALFC for every structure; with option eval_fcga = 1 a structure with
// user derivatives (gradopt 1, 4 or 5) is asked for TX_EVALFCGA and its
// gradient and Jacobian entries are added too.
int invokeFuncCallbacks(TX_context* ctx, ModelInstance* model, const double* x, double* objective, double* conValues,
                        double* objGrad, double* jacValues);
// TX_EVALGA for the structures with user derivatives (gradopt 1, 4 or 5).
int invokeGradCallbacks(TX_context* ctx, ModelInstance* model, const double* x, double* objGrad, double* jacValues);
// type TX_EVALH or TX_EVALH_NO_F adds into hessValues, TX_EVALHV or
// TX_EVALHV_NO_F adds each structure's n product values into hessVector; any
// other type returns -500 without calling anything.
int invokeHessCallbacks(TX_context* ctx, ModelInstance* model, int type, const double* x, const double* lambda,
                        const double* objFactor, const double* direction, double* hessValues, double* hessVector);
// TX_EVALRSD for one structure, or for every structure.
int invokeRsdCallback(TX_context* ctx, CallbackStructure* cb, const double* x, double* rsdValues);
int invokeRsdCallbacks(TX_context* ctx, ModelInstance* model, const double* x, double* rsdValues);
// TX_EVALRSDJAC for the structures with user derivatives (gradopt 1, 4 or 5).
int invokeRsdJacCallbacks(TX_context* ctx, ModelInstance* model, const double* x, double* rsdJacValues);
