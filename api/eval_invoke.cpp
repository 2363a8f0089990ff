/*
 * Sends the solver's evaluation requests to the host's routines and sums their answers into the
 * caller's global arrays. An invoke function builds one request and, for the calls over a whole
 * model, walks the structures in order; callStructure then picks the routine, gives it zeroed
 * arrays of that structure's sizes and hands the filled arrays to an adder. The adders map local
 * entries to global places with the index lists held by the structure. Answer codes travel back
 * separately from the values and are folded into one, so a bad answer does not stop the walk.
 */
#include "api/eval_invoke.h"

#include <omp.h>

#include "core/codes.h"
#include "core/host_routine.h"
#include "core/memory.h"
#include "core/print.h"

namespace {

// Selects the routine pointer, and the matching name for messages, in callStructure. Combined
// value and first-derivative requests also go through Func.
enum class Routine { Func, Grad, Hess, Rsd, RsdJac };

// The result may be NULL when the host registered no such routine; callStructure checks it before
// calling.
TX_eval_callback* routineOf(const CallbackStructure* cb, Routine kind) {
    switch (kind) {
        case Routine::Grad:
            return cb->gradCallback;
        case Routine::Hess:
            return cb->hess_callback;
        case Routine::Rsd:
            return cb->rsdCallback;
        case Routine::RsdJac:
            return cb->rsdJacCallback;
        // Func leaves the switch and shares the final return, so the function has a result on
        // every path.
        case Routine::Func:
            break;
    }
    return cb->funcCallback;
}

// The names match the fields read in routineOf, so keep the two switches in step.
const char* routineName(Routine kind) {
    switch (kind) {
        case Routine::Grad:
            return "gradCallback";
        case Routine::Hess:
            return "hess_callback";
        case Routine::Rsd:
            return "rsdCallback";
        case Routine::RsdJac:
            return "rsdJacCallback";
        case Routine::Func:
            break;
    }
    return "funcCallback";
}

// Decides who is asked for first derivatives. Gradient and residual-Jacobian walks skip a
// structure that fails this test, while invokeFuncCallbacks still asks it for plain values.
bool hasUserDerivatives(const CallbackStructure* cb) {
    return cb->gradopt == TX_GRADOPT_EXACT || cb->gradopt == TX_GRADOPT_USER_FORWARD ||
           cb->gradopt == TX_GRADOPT_USER_CENTRAL;
}

// Clamps before the cast: a count of -1 turned straight into size_t would become the largest
// possible size.
size_t count(int64_t n) { return n > 0 ? static_cast<size_t>(n) : 0; }

// Lengths of the result arrays one structure is given; 0 leaves an array NULL.
struct ResultSizes {
    size_t obj = 0, con = 0, grad = 0, jac = 0, hess = 0, hv = 0, rsd = 0, rsdJac = 0;
};

// One structure's zero-filled result arrays, released on every way out.
class StructureResult {
public:
    // The pointers in result refer to arrays owned by this object, so they must not be used after
    // it is gone.
    StructureResult(TX_context* ctx, const ResultSizes& s)
        : obj_(ctx, s.obj),
          con_(ctx, s.con),
          grad_(ctx, s.grad),
          jac_(ctx, s.jac),
          hess_(ctx, s.hess),
          hv_(ctx, s.hv),
          rsd_(ctx, s.rsd),
          rsdJac_(ctx, s.rsdJac) {
        result.objValue = obj_.data();
        result.conValues = con_.data();
        result.objGrad = grad_.data();
        result.jacValues = jac_.data();
        result.hessValues = hess_.data();
        result.hessVector = hv_.data();
        result.rsdValues = rsd_.data();
        result.rsdJac = rsdJac_.data();
    }
    TX_eval_result result{};

private:
    TrackedArray<double> obj_, con_, grad_, jac_, hess_, hv_, rsd_, rsdJac_;
};

// Calls the structure's routine of the given kind with fresh result arrays
// and lets add() take the values whatever the routine answered; returns the
// classified answer. A missing routine is a failure.
template <class Add>
int callStructure(TX_context* ctx, CallbackStructure* cb, Routine kind, const TX_eval_request* request,
                  const ResultSizes& sizes, Add&& add) {
    TX_eval_callback* routine = routineOf(cb, kind);
    // The code is returned rather than thrown, so a walk over several structures goes on to the
    // next one.
    if (!routine) {
        printMessage(ctx, "ERROR: User routine for %s undefined.\n", routineName(kind));
        return TX_RC_CALLBACK_ERROR;
    }
    StructureResult r(ctx, sizes);
    // A copy, so that a routine writing into its request cannot change the next one's.
    TX_eval_request own = *request;
    int answer = 0;
    {
        // The scope closes before add() runs, so only the host's own routine executes inside it.
        HostRoutineScope inRoutine(ctx);
        answer = routine(ctx, cb, &own, &r.result, cb->userParams);
    }
    // The values must be taken here, while r still owns the arrays.
    add(r.result);
    return classifyUserResult(answer);
}

// Fields not set here stay zero or NULL; invokeHessCallbacks fills in the multipliers, objective
// factor and direction itself.
TX_eval_request makeRequest(int type, const double* x) {
    TX_eval_request request{};
    request.type = type;
    // Read when the request is built, so build the request on the thread that will make the calls.
    request.threadNumber = omp_get_thread_num();
    request.x = x;
    return request;
}

// The objective cell is provided even when the structure does not evaluate the objective, so its
// routine can write there without meeting NULL; addValues then ignores the cell.
ResultSizes valueSizes(const CallbackStructure* cb) {
    ResultSizes s;
    s.obj = 1;
    s.con = count(cb->nC);
    return s;
}

// Scatters local constraint values: with indexCons {4, 1} and local values {2.5, -1}, conValues[4]
// gains 2.5 and conValues[1] loses 1. Adding rather than storing lets several structures share a
// constraint.
void addValues(const CallbackStructure* cb, const TX_eval_result& r, double* objective, double* conValues) {
    if (cb->evalObj) *objective += *r.objValue;
    for (int32_t k = 0; k < cb->nC; ++k) conValues[cb->indexCons[k]] += r.conValues[k];
}

// Gradient entries go through objGradIndexVars. Jacobian entries go straight to position k when
// jacPosIdentity is set, which avoids the lookup; otherwise an entry k with jacAssembledPos[k] = 7
// is added to jacValues[7].
void addFirstDerivatives(const CallbackStructure* cb, const TX_eval_result& r, double* objGrad, double* jacValues) {
    for (int64_t k = 0; k < cb->nV; ++k) objGrad[cb->objGradIndexVars[k]] += r.objGrad[k];
    if (cb->jacPosIdentity)
        for (int64_t k = 0; k < cb->nnzJ; ++k) jacValues[k] += r.jacValues[k];
    else
        for (int64_t k = 0; k < cb->nnzJ; ++k) jacValues[cb->jacAssembledPos[k]] += r.jacValues[k];
}

void addResiduals(const CallbackStructure* cb, const TX_eval_result& r, double* rsdValues) {
    for (int32_t k = 0; k < cb->nR; ++k) rsdValues[cb->indexRsds[k]] += r.rsdValues[k];
}

// Each structure gets its own objective cell: a routine that adds into its
// zero-filled result, or one that fails before writing, must not carry
// another structure's objective value into the sum.
int callForValues(TX_context* ctx, CallbackStructure* cb, const TX_eval_request* request, double* objective,
                  double* conValues) {
    return callStructure(ctx, cb, Routine::Func, request, valueSizes(cb),
                         [&](const TX_eval_result& r) { addValues(cb, r, objective, conValues); });
}

int callForResiduals(TX_context* ctx, CallbackStructure* cb, const TX_eval_request* request, double* rsdValues) {
    ResultSizes s;
    s.rsd = count(cb->nR);
    return callStructure(ctx, cb, Routine::Rsd, request, s,
                         [&](const TX_eval_result& r) { addResiduals(cb, r, rsdValues); });
}

// Runs call(cb) for each structure in registration order that `take` admits
// and folds the answers.
template <class Take, class Call>
int forEachStructure(const ModelInstance* model, Take&& take, Call&& call) {
    int folded = 0;
    for (int32_t c = 0; c < model->numCallbacks; ++c) {
        CallbackStructure* cb = model->callbacks[c];
        // The call is an argument of the fold, so it runs whatever code has been gathered so far.
        if (take(cb)) folded = foldUserResult(folded, call(cb));
    }
    return folded;
}

// Admits all structures, for requests that do not depend on gradopt.
bool every(const CallbackStructure*) { return true; }

}  // namespace

int invokeFuncCallback(TX_context* ctx, CallbackStructure* cb, const double* x, double* objective, double* conValues) {
    TX_eval_request request = makeRequest(TX_EVALFC, x);
    return callForValues(ctx, cb, &request, objective, conValues);
}

int invokeFuncCallbacks(TX_context* ctx, ModelInstance* model, const double* x, double* objective, double* conValues,
                        double* objGrad, double* jacValues) {
    if (model->numCallbacks == 0) return 0;
    // Both this option and the structure's own gradopt must agree before derivatives are requested
    // together with values.
    const bool withDerivatives = ctx->options.eval_fcga == 1;
    TX_eval_request request = makeRequest(TX_EVALFC, x);
    return forEachStructure(model, every, [&](CallbackStructure* cb) {
        if (!withDerivatives || !hasUserDerivatives(cb)) {
            // The request is shared by the whole walk, so the type is set again for each
            // structure; the one before may have left TX_EVALFCGA in it.
            request.type = TX_EVALFC;
            return callForValues(ctx, cb, &request, objective, conValues);
        }
        request.type = TX_EVALFCGA;
        // Starts from the value sizes and adds derivative arrays, since one call fills both.
        ResultSizes s = valueSizes(cb);
        s.grad = count(cb->nV);
        s.jac = count(cb->nnzJ);
        return callStructure(ctx, cb, Routine::Func, &request, s, [&](const TX_eval_result& r) {
            addValues(cb, r, objective, conValues);
            addFirstDerivatives(cb, r, objGrad, jacValues);
        });
    });
}

int invokeGradCallbacks(TX_context* ctx, ModelInstance* model, const double* x, double* objGrad, double* jacValues) {
    if (model->numCallbacks == 0) return 0;
    TX_eval_request request = makeRequest(TX_EVALGA, x);
    // Structures without user derivatives are passed over, so their missing gradient routine is
    // not reported as an error here.
    return forEachStructure(model, hasUserDerivatives, [&](CallbackStructure* cb) {
        ResultSizes s;
        s.grad = count(cb->nV);
        s.jac = count(cb->nnzJ);
        return callStructure(ctx, cb, Routine::Grad, &request, s,
                             [&](const TX_eval_result& r) { addFirstDerivatives(cb, r, objGrad, jacValues); });
    });
}

int invokeHessCallbacks(TX_context* ctx, ModelInstance* model, int type, const double* x, const double* lambda,
                        const double* objFactor, const double* direction, double* hessValues, double* hessVector) {
    if (model->numCallbacks == 0) return 0;
    // The two product types fill a vector; the other two fill Hessian entries.
    const bool product = type == TX_EVALHV || type == TX_EVALHV_NO_F;
    if (!product && type != TX_EVALH && type != TX_EVALH_NO_F) return TX_RC_CALLBACK_ERROR;
    TX_eval_request request = makeRequest(type, x);
    request.lambda = lambda;
    request.objFactor = objFactor;
    // The direction reaches the routine only for products; in other requests it is NULL, even if
    // the caller supplied one.
    request.hvDirection = product ? direction : nullptr;
    // A product has one value per variable of the model, not per local entry, so it is added
    // without an index list.
    const int64_t n = ctx->app_n;
    return forEachStructure(model, every, [&](CallbackStructure* cb) {
        ResultSizes s;
        if (product)
            s.hv = count(n);
        else
            s.hess = count(cb->nnzH);
        return callStructure(ctx, cb, Routine::Hess, &request, s, [&](const TX_eval_result& r) {
            if (product)
                for (int64_t j = 0; j < n; ++j) hessVector[j] += r.hessVector[j];
            else if (cb->hessPosIdentity)
                for (int64_t k = 0; k < cb->nnzH; ++k) hessValues[k] += r.hessValues[k];
            else
                for (int64_t k = 0; k < cb->nnzH; ++k) hessValues[cb->hessListPos[k]] += r.hessValues[k];
        });
    });
}

int invokeRsdCallback(TX_context* ctx, CallbackStructure* cb, const double* x, double* rsdValues) {
    TX_eval_request request = makeRequest(TX_EVALRSD, x);
    return callForResiduals(ctx, cb, &request, rsdValues);
}

int invokeRsdCallbacks(TX_context* ctx, ModelInstance* model, const double* x, double* rsdValues) {
    if (model->numCallbacks == 0) return 0;
    TX_eval_request request = makeRequest(TX_EVALRSD, x);
    return forEachStructure(model, every,
                            [&](CallbackStructure* cb) { return callForResiduals(ctx, cb, &request, rsdValues); });
}

int invokeRsdJacCallbacks(TX_context* ctx, ModelInstance* model, const double* x, double* rsdJacValues) {
    if (model->numCallbacks == 0) return 0;
    TX_eval_request request = makeRequest(TX_EVALRSDJAC, x);
    // The same filter as for gradients: a structure without user derivatives adds nothing to
    // rsdJacValues and does not affect the folded code.
    return forEachStructure(model, hasUserDerivatives, [&](CallbackStructure* cb) {
        ResultSizes s;
        s.rsdJac = count(cb->nnzRsdJ);
        return callStructure(ctx, cb, Routine::RsdJac, &request, s, [&](const TX_eval_result& r) {
            for (int64_t k = 0; k < cb->nnzRsdJ; ++k) rsdJacValues[cb->rsdJacListPos[k]] += r.rsdJac[k];
        });
    });
}
