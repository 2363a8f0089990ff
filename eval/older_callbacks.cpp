// The older interface's routine setters, and the road from the routines they
// store to the evaluation layer.
//
// Every evaluation of a solve goes through the model's callback structures.
// The older routines reach it through one structure for the objective and all
// constraints (and one for all residuals): on a model of the current
// interface it is registered with dense patterns the first time such a
// routine is set while the model is still being built; a model loaded in one
// call (core/problem_loading.h) comes with it, carrying the loaded patterns.
// The structure's routine is an adapter that reads the slots when it
// is called, so a routine set or cleared later (also during a solve) takes
// effect at the next evaluation. The new-point, node and multistart routines
// serve through the current interface's slots when the host left those empty.
//
// The slots are stored without the context lock (a setter may run while a
// solve holds it); the stores and the adapters' loads are atomic.
#include <atomic>
#include <climits>
#include <cstring>

#include "api/model_instance.h"
#include "core/codes.h"
#include "core/guard.h"
#include "eval/solve_driver.h"

namespace {

template <class T>
T* loadSlot(T* const& slot) {
    return std::atomic_ref<T* const>(slot).load(std::memory_order_acquire);
}

// A child context (multistart points, nodes, tuner and multi-algorithm runs)
// evaluates with the routines of the context at the top of its family unless
// it was given its own; each routine gets the user pointer of the context
// that holds it.
const TX_context* holder(const TX_context* ctx, bool own) { return own || !ctx->topContext ? ctx : ctx->topContext; }

template <class T>
const TX_context* holderOf(const TX_context* ctx, T* TX_context::*slot) {
    return holder(ctx, loadSlot(ctx->*slot) != nullptr);
}

template <class T>
T* routine(const TX_context* ctx, T* TX_context::*slot) {
    return loadSlot(holderOf(ctx, slot)->*slot);
}

template <class T>
void storeSlot(T*& slot, T* value) {
    std::atomic_ref<T*>(slot).store(value, std::memory_order_release);
}

// Counts above the int range cannot be handed to the plain form.
bool fitsInt(int64_t v) { return v >= 0 && v <= INT_MAX; }

constexpr int kCannotCall = TX_RC_CALLBACK_ERROR;

// The plain and 64 forms of one routine, from the context that holds either.
struct GeneralRoutine {
    TXR_callback* plain;
    TXR_callback64* wide;
    void* user;
};

GeneralRoutine generalRoutine(const TX_context* ctx, TXR_callback* TX_context::*plain,
                              TXR_callback64* TX_context::*wide) {
    const TX_context* h = holder(ctx, loadSlot(ctx->*plain) || loadSlot(ctx->*wide));
    return {loadSlot(h->*plain), loadSlot(h->*wide), h->olderUserParams};
}

// Calls the plain form when set, else the 64 form; -500 when neither is.
int callGeneral(const TX_context* ctx, const GeneralRoutine& r, int request, int64_t nnzJ, int64_t nnzH,
                const double* x, const double* lambda, double* obj, double* c, double* objGrad, double* jac,
                double* hess, double* hessVector) {
    const int n = ctx->app_n;
    const int m = ctx->app_m;
    if (r.plain) {
        if (!fitsInt(nnzJ) || !fitsInt(nnzH)) return kCannotCall;
        return r.plain(request, n, m, static_cast<int>(nnzJ), static_cast<int>(nnzH), x, lambda, obj, c, objGrad, jac,
                       hess, hessVector, r.user);
    }
    if (r.wide) return r.wide(request, n, m, nnzJ, nnzH, x, lambda, obj, c, objGrad, jac, hess, hessVector, r.user);
    return kCannotCall;
}

int evaluateFC(TX_context* ctx, CallbackStructure* cb, const TX_eval_request* req, TX_eval_result* res) {
    const GeneralRoutine r = generalRoutine(ctx, &TX_context::olderFunc, &TX_context::olderFunc64);
    return callGeneral(ctx, r, TX_EVALFC, cb->nnzJ, cb->nnzH, req->x, nullptr, res->objValue, res->conValues, nullptr,
                       nullptr, nullptr, nullptr);
}

int evaluateGA(TX_context* ctx, CallbackStructure* cb, const TX_eval_request* req, TX_eval_result* res) {
    const GeneralRoutine r = generalRoutine(ctx, &TX_context::olderGrad, &TX_context::olderGrad64);
    return callGeneral(ctx, r, TX_EVALGA, cb->nnzJ, cb->nnzH, req->x, nullptr, nullptr, nullptr, res->objGrad,
                       res->jacValues, nullptr, nullptr);
}

// The routine of the objective-and-constraints structure, for every request.
int fcRoutine(TX_context* ctx, TX_callback* cb, TX_eval_request* req, TX_eval_result* res, void*) {
    const GeneralRoutine hess = generalRoutine(ctx, &TX_context::olderHess, &TX_context::olderHess64);
    switch (req->type) {
        case TX_EVALFC: return evaluateFC(ctx, cb, req, res);
        case TX_EVALGA: return evaluateGA(ctx, cb, req, res);
        case TX_EVALFCGA: {
            const int fc = evaluateFC(ctx, cb, req, res);
            const int ga = evaluateGA(ctx, cb, req, res);
            return foldUserResult(classifyUserResult(fc), classifyUserResult(ga));
        }
        case TX_EVALH:
        case TX_EVALH_NO_F:
            return callGeneral(ctx, hess, req->type, cb->nnzJ, cb->nnzH, req->x, req->lambda, nullptr, nullptr, nullptr,
                               nullptr, res->hessValues, nullptr);
        case TX_EVALHV:
        case TX_EVALHV_NO_F:
            // The older routines take the direction in the product's array.
            if (req->hvDirection && res->hessVector && ctx->app_n > 0)
                std::memcpy(res->hessVector, req->hvDirection, sizeof(double) * static_cast<size_t>(ctx->app_n));
            return callGeneral(ctx, hess, req->type, cb->nnzJ, cb->nnzH, req->x, req->lambda, nullptr, nullptr, nullptr,
                               nullptr, nullptr, res->hessVector);
        default: return kCannotCall;
    }
}

// Residuals (rsd) or their Jacobian (jac) in the plain, 64 or several-points
// form, from the context that holds any of them.
int callLsq(const TX_context* ctx, TXR_lsq_callback* TX_context::*plainSlot, TXR_lsq_callback64* TX_context::*wideSlot,
            TXR_lsq_callback_nvec* TX_context::*nvecSlot, int64_t nnzJ, const double* x, double* rsd, double* jac) {
    const TX_context* h =
        holder(ctx, loadSlot(ctx->*plainSlot) || loadSlot(ctx->*wideSlot) || loadSlot(ctx->*nvecSlot));
    const int n = ctx->app_n;
    const int nR = ctx->app_nR;
    void* user = h->olderUserParams;
    if (TXR_lsq_callback* plain = loadSlot(h->*plainSlot))
        return fitsInt(nnzJ) ? plain(n, nR, static_cast<int>(nnzJ), x, rsd, jac, user) : kCannotCall;
    if (TXR_lsq_callback64* wide = loadSlot(h->*wideSlot)) return wide(n, nR, nnzJ, x, rsd, jac, user);
    if (TXR_lsq_callback_nvec* nvec = loadSlot(h->*nvecSlot))
        return fitsInt(nnzJ) ? nvec(n, nR, static_cast<int>(nnzJ), 1, x, rsd, jac, user) : kCannotCall;
    return kCannotCall;
}

int lsqRoutine(TX_context* ctx, TX_callback* cb, TX_eval_request* req, TX_eval_result* res, void*) {
    switch (req->type) {
        case TX_EVALRSD:
            return callLsq(ctx, &TX_context::olderRes, &TX_context::olderRes64, &TX_context::olderResNvec, cb->nnzRsdJ,
                           req->x, res->rsdValues, nullptr);
        case TX_EVALRSDJAC:
            return callLsq(ctx, &TX_context::olderJac, &TX_context::olderJac64, &TX_context::olderJacNvec, cb->nnzRsdJ,
                           req->x, nullptr, res->rsdJac);
        default: return kCannotCall;
    }
}

bool anyFcRoutine(const TX_context* ctx) {
    return loadSlot(ctx->olderFunc) || loadSlot(ctx->olderFunc64) || loadSlot(ctx->olderGrad) ||
           loadSlot(ctx->olderGrad64) || loadSlot(ctx->olderHess) || loadSlot(ctx->olderHess64);
}

bool anyLsqRoutine(const TX_context* ctx) {
    return loadSlot(ctx->olderRes) || loadSlot(ctx->olderRes64) || loadSlot(ctx->olderResNvec) ||
           loadSlot(ctx->olderJac) || loadSlot(ctx->olderJac64) || loadSlot(ctx->olderJacNvec);
}

// Structures can be registered only while a model of the current interface
// is being built; a loaded model comes with its structure.
bool structuresMayBeAdded(const TX_context* ctx) {
    return ctx->modelInstance && ctx->createdByNew && ctx->solved == 0 && !ctx->errorState && ctx->app_n > 0;
}

void syncFcStructure(TX_context* ctx) {
    const bool func = loadSlot(ctx->olderFunc) || loadSlot(ctx->olderFunc64);
    const bool grad = loadSlot(ctx->olderGrad) || loadSlot(ctx->olderGrad64);
    const bool hess = loadSlot(ctx->olderHess) || loadSlot(ctx->olderHess64);
    if (!ctx->olderFcStructure && anyFcRoutine(ctx) && structuresMayBeAdded(ctx) && ctx->app_nR == 0) {
        TX_callback* cb = nullptr;
        if (TX_add_eval_callback_all(ctx, &fcRoutine, &cb) != 0) return;
        ctx->olderFcStructure = cb;
    }
    CallbackStructure* cb = ctx->olderFcStructure;
    if (!cb) return;
    if (grad && !cb->gradStructureGiven && structuresMayBeAdded(ctx))
        TX_set_cb_grad(ctx, cb, TX_DENSE, nullptr, TX_DENSE_ROWMAJOR, nullptr, nullptr, &fcRoutine);
    if (hess && !cb->hessStructureGiven && structuresMayBeAdded(ctx))
        TX_set_cb_hess(ctx, cb, TX_DENSE_ROWMAJOR, nullptr, nullptr, &fcRoutine);
    // A routine cleared leaves its part to the library (finite differences,
    // quasi-Newton) or, for the functions, to the undefined-routine error.
    ContextLock held(ctx);
    cb->funcCallback = func ? &fcRoutine : nullptr;
    if (cb->gradStructureGiven) cb->gradCallback = grad ? &fcRoutine : nullptr;
    // A loaded model without a Hessian pattern still takes the routine's
    // Hessian-vector products; the solve keeps it from the exact mode.
    if (cb->hessStructureGiven || !ctx->createdByNew) cb->hess_callback = hess ? &fcRoutine : nullptr;
}

void syncLsqStructure(TX_context* ctx) {
    const bool res = loadSlot(ctx->olderRes) || loadSlot(ctx->olderRes64) || loadSlot(ctx->olderResNvec);
    const bool jac = loadSlot(ctx->olderJac) || loadSlot(ctx->olderJac64) || loadSlot(ctx->olderJacNvec);
    if (!ctx->olderLsqStructure && anyLsqRoutine(ctx) && structuresMayBeAdded(ctx) && ctx->app_nR > 0) {
        TX_callback* cb = nullptr;
        if (TX_add_lsq_eval_callback_all(ctx, &lsqRoutine, &cb) != 0) return;
        ctx->olderLsqStructure = cb;
    }
    CallbackStructure* cb = ctx->olderLsqStructure;
    if (!cb) return;
    if (jac && !cb->rsdJacStructureGiven && structuresMayBeAdded(ctx))
        TX_set_cb_rsd_jac(ctx, cb, TX_DENSE_ROWMAJOR, nullptr, nullptr, &lsqRoutine);
    ContextLock held(ctx);
    cb->rsdCallback = res ? &lsqRoutine : nullptr;
    if (cb->rsdJacStructureGiven) cb->rsdJacCallback = jac ? &lsqRoutine : nullptr;
}

// The structures are left alone while a solve runs: the adapters read the
// slots at every call anyway.
void syncStructures(TX_context* ctx) {
    if (!ctx->modelInstance || ctx->solving) return;
    syncFcStructure(ctx);
    syncLsqStructure(ctx);
}

}  // namespace

void syncLoadedStructure(TX_context* ctx) {
    syncFcStructure(ctx);
    syncLsqStructure(ctx);
}

namespace {

enum class NullRule { Store, Ignore };

template <class Routine>
int setOlderRoutine(TX_context* ctx, const char* name, Routine* TX_context::*slot, Routine* routine, NullRule rule,
                    bool evaluation) {
    if (checkContext(ctx, 0, name)) return TX_RC_BAD_CONTEXT;
    if (!routine && rule == NullRule::Ignore) return 0;
    storeSlot(ctx->*slot, routine);
    if (evaluation) syncStructures(ctx);
    return 0;
}

// ---- bridges into the current interface's slots ----

int newptBridge(TX_context* ctx, const double* x, const double* lambda, void*) {
    const int n = ctx->app_n;
    const int m = ctx->app_m;
    const int64_t nnzJ = ctx->app_nnzJ;
    const double* c = ctx->app_c;
    const TX_context* h = holder(ctx, loadSlot(ctx->olderNewpt) || loadSlot(ctx->olderNewpt64));
    if (TXR_newpt_callback* plain = loadSlot(h->olderNewpt))
        return fitsInt(nnzJ) ? plain(ctx, n, m, static_cast<int>(nnzJ), x, lambda, ctx->objValue, c, ctx->objGrad,
                                     ctx->jacValues, nullptr)
                             : kCannotCall;
    if (TXR_newpt_callback64* wide = loadSlot(h->olderNewpt64))
        return wide(ctx, n, m, nnzJ, x, lambda, ctx->objValue, c, ctx->objGrad, ctx->jacValues, nullptr);
    const TX_context* g = holderOf(ctx, &TX_context::olderNewpoint);
    double obj = ctx->objValue;
    return callGeneral(ctx, {loadSlot(g->olderNewpoint), nullptr, nullptr}, TXR_RC_NEWPOINT, nnzJ,
                       ctx->app_nnzH, x, lambda, &obj, ctx->app_c, ctx->objGrad, ctx->jacValues, nullptr, nullptr);
}

int reportPoint(TX_context* ctx, const GeneralRoutine& r, const double* x, const double* lambda) {
    double obj = ctx->objValue;
    return callGeneral(ctx, r, TXR_RC_NEWPOINT, ctx->app_nnzJ, ctx->app_nnzH, x, lambda, &obj, ctx->app_c, ctx->objGrad,
                       ctx->jacValues, nullptr, nullptr);
}

int mipNodeBridge(TX_context* ctx, const double* x, const double* lambda, void*) {
    // A node without a sub-problem context has no sizes or values an older
    // routine could be given: it is not called.
    if (!ctx) return 0;
    return reportPoint(ctx, generalRoutine(ctx, &TX_context::olderMipNode, &TX_context::olderMipNode64), x, lambda);
}

int msProcessBridge(TX_context* ctx, const double* x, const double* lambda, void*) {
    return reportPoint(ctx, generalRoutine(ctx, &TX_context::olderMsProcess, &TX_context::olderMsProcess64), x, lambda);
}

int msInitptBridge(TX_context* ctx, int nSolveNumber, double* x, double* lambda, void*) {
    const TX_context* h = holderOf(ctx, &TX_context::olderMsInitpt);
    TXR_ms_initpt_callback* fn = loadSlot(h->olderMsInitpt);
    if (!fn) return kCannotCall;
    return fn(nSolveNumber, ctx->app_n, ctx->app_m, ctx->app_xLoBnds, ctx->app_xUpBnds, x, lambda, nullptr);
}

// The bridge takes an empty slot (or keeps the one it holds); a routine the
// host set through the current interface stays.
template <class Routine>
void bridgeSlot(TX_context* ctx, Routine* TX_context::*slot, void* TX_context::*userSlot, Routine* bridge,
                bool wanted) {
    Routine* current = ctx->*slot;
    if (current == (wanted ? nullptr : bridge)) {
        ctx->*slot = wanted ? bridge : nullptr;
        ctx->*userSlot = nullptr;
    }
}

}  // namespace

void bindOlderRoutines(TX_context* ctx) {
    bridgeSlot(ctx, &TX_context::newptRoutine, &TX_context::newptUserParams, &newptBridge,
               routine(ctx, &TX_context::olderNewpt) || routine(ctx, &TX_context::olderNewpt64) ||
                   routine(ctx, &TX_context::olderNewpoint));
    bridgeSlot(ctx, &TX_context::mipNodeRoutine, &TX_context::mipNodeUserParams, &mipNodeBridge,
               routine(ctx, &TX_context::olderMipNode) || routine(ctx, &TX_context::olderMipNode64));
    bridgeSlot(ctx, &TX_context::msProcessRoutine, &TX_context::msProcessUserParams, &msProcessBridge,
               routine(ctx, &TX_context::olderMsProcess) || routine(ctx, &TX_context::olderMsProcess64));
    bridgeSlot(ctx, &TX_context::msInitptRoutine, &TX_context::msInitptUserParams, &msInitptBridge,
               routine(ctx, &TX_context::olderMsInitpt) != nullptr);
}

int olderDerivativePairs(const TX_context* ctx) {
    const bool func = loadSlot(ctx->olderFunc), func64 = loadSlot(ctx->olderFunc64);
    const bool resNvec = loadSlot(ctx->olderResNvec), res = loadSlot(ctx->olderRes), res64 = loadSlot(ctx->olderRes64);
    if ((func && loadSlot(ctx->olderGrad)) || (func64 && loadSlot(ctx->olderGrad64)) ||
        (resNvec && loadSlot(ctx->olderJacNvec)) || (res && loadSlot(ctx->olderJac)) ||
        (res64 && loadSlot(ctx->olderJac64)))
        return 1;
    return func || func64 || resNvec || res || res64 ? 0 : -1;
}

int olderFirstDerivRoutines(const TX_context* ctx) {
    const bool func = loadSlot(ctx->olderFunc), func64 = loadSlot(ctx->olderFunc64);
    const bool grad = loadSlot(ctx->olderGrad), grad64 = loadSlot(ctx->olderGrad64);
    if ((func && grad) || (func64 && grad64)) return 1;
    return func || func64 || grad || grad64 ? -1 : 0;
}

// ---- the setters ----

#define TX_OLDER_SETTER(name, Type, field, rule, evaluation)                                       \
    extern "C" TX_API int name(TX_context* ctx, Type* fnPtr) {                                     \
        return setOlderRoutine(ctx, #name, &TX_context::field, fnPtr, NullRule::rule, evaluation); \
    }

TX_OLDER_SETTER(TXR_set_func_callback, TXR_callback, olderFunc, Store, true)
TX_OLDER_SETTER(TXR_set_func_callback64, TXR_callback64, olderFunc64, Store, true)
TX_OLDER_SETTER(TXR_set_grad_callback, TXR_callback, olderGrad, Store, true)
TX_OLDER_SETTER(TXR_set_grad_callback64, TXR_callback64, olderGrad64, Store, true)
TX_OLDER_SETTER(TXR_set_hess_callback, TXR_callback, olderHess, Store, true)
TX_OLDER_SETTER(TXR_set_hess_callback64, TXR_callback64, olderHess64, Store, true)
TX_OLDER_SETTER(TXR_set_newpoint_callback, TXR_callback, olderNewpoint, Ignore, false)
TX_OLDER_SETTER(TXR_set_newpt_callback, TXR_newpt_callback, olderNewpt, Ignore, false)
TX_OLDER_SETTER(TXR_set_newpt_callback64, TXR_newpt_callback64, olderNewpt64, Ignore, false)
TX_OLDER_SETTER(TXR_set_mip_node_callback, TXR_callback, olderMipNode, Ignore, false)
TX_OLDER_SETTER(TXR_set_mip_node_callback64, TXR_callback64, olderMipNode64, Ignore, false)
TX_OLDER_SETTER(TXR_set_ms_process_callback, TXR_callback, olderMsProcess, Ignore, false)
TX_OLDER_SETTER(TXR_set_ms_process_callback64, TXR_callback64, olderMsProcess64, Ignore, false)
TX_OLDER_SETTER(TXR_set_ms_initpt_callback, TXR_ms_initpt_callback, olderMsInitpt, Ignore, false)
TX_OLDER_SETTER(TXR_lsq_set_res_callback_nvec, TXR_lsq_callback_nvec, olderResNvec, Store, true)
TX_OLDER_SETTER(TXR_lsq_set_jac_callback_nvec, TXR_lsq_callback_nvec, olderJacNvec, Store, true)
TX_OLDER_SETTER(TXR_lsq_set_res_callback, TXR_lsq_callback, olderRes, Store, true)
TX_OLDER_SETTER(TXR_lsq_set_jac_callback, TXR_lsq_callback, olderJac, Store, true)
TX_OLDER_SETTER(TXR_lsq_set_res_callback64, TXR_lsq_callback64, olderRes64, Store, true)
TX_OLDER_SETTER(TXR_lsq_set_jac_callback64, TXR_lsq_callback64, olderJac64, Store, true)

#undef TX_OLDER_SETTER
