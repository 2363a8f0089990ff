// TXR_check_first_ders: the older interface's first-derivative check, run on
// the model's own evaluations when the host registered its function and
// gradient routines, or by reverse communication when it registered neither.
#include <cmath>
#include <vector>

#include "api/model_instance.h"
#include "api/solve.h"
#include "core/call_table.h"
#include "core/guard.h"
#include "core/print.h"
#include "eval/derivative_check.h"
#include "eval/solve_driver.h"

namespace {

constexpr char kName[] = "TXR_check_first_ders";
constexpr char kDashes[] = "-----------------------------------------------------\n";

// A loaded model is set up by its load; a model of the current interface once
// TX_solve or TX_update assembled it for its present sizes, since only then
// does the Jacobian pattern the check reports on exist.
bool problemSetUp(const TX_context* ctx) {
    if (!ctx->problemLoaded || !ctx->modelInstance) return false;
    if (isLoadedModel(ctx)) return true;
    return ctx->solved != 0 && ctx->solvedN == ctx->app_n && ctx->solvedM == ctx->app_m;
}

// The Jacobian entries in the order the host's jac array holds them: the
// loaded pattern's order for a loaded model, else the assembled order (that
// of the result getters). A least-squares model has no constraint rows.
struct HostPattern {
    std::vector<int32_t> rows;
    std::vector<int32_t> cols;
};

HostPattern hostPattern(const TX_context* ctx) {
    HostPattern p;
    if (ctx->isLeastSquares) return p;
    const CallbackStructure* cb = ctx->olderFcStructure;
    if (isLoadedModel(ctx) && cb && ctx->solved != 0) {
        // After the first solve the loaded entries live at their merged places.
        for (int64_t k = 0; k < cb->nnzJ; ++k) {
            const int64_t pos = jacAssembledPlace(cb, k);
            p.rows.push_back(ctx->jacIndexCons[pos]);
            p.cols.push_back(ctx->jacIndexVars[pos]);
        }
        return p;
    }
    p.rows.assign(ctx->jacIndexCons, ctx->jacIndexCons + ctx->app_nnzJ);
    p.cols.assign(ctx->jacIndexVars, ctx->jacIndexVars + ctx->app_nnzJ);
    return p;
}

void printHeader(TX_context* ctx, int method, double absThreshold, double relThreshold) {
    char release[15];
    TXR_get_release(14, release);
    printMessage(ctx, "\n");
    printMessage(ctx, kDashes);
    printMessage(ctx, "                 %s\n", release);
    if (method == 1)
        printMessage(ctx, "Check 1st Derivatives with Forward Finite Differences\n");
    else
        printMessage(ctx, "Check 1st Derivatives with Central Finite Differences\n");
    printMessage(ctx, "    Print absolute differences > %12.4e\n", absThreshold);
    printMessage(ctx, "      and relative differences > %12.4e\n", relThreshold);
    printMessage(ctx, kDashes);
    printMessage(ctx, "\n");
}

// Direct mode checks the host's own first derivatives, also when the solve
// would difference its values (gradopt 2 or 3), and leaves the status word as
// it found it: a failed evaluation must not turn a ready context into a
// finished one.
class DirectEvaluationScope {
public:
    explicit DirectEvaluationScope(TX_context* ctx)
        : ctx_(ctx), model_(ctx->modelInstance), status_(ctx->work.statusWord) {
        userDerivatives_ = model_->userDerivatives;
        for (int32_t s = 0; s < model_->numCallbacks; ++s) {
            CallbackStructure* cb = model_->callbacks[s];
            gradopts_.push_back(cb->gradopt);
            const bool routine = ctx->isLeastSquares ? cb->rsdJacCallback != nullptr : cb->gradCallback != nullptr;
            if (routine && (cb->gradopt == TX_GRADOPT_FORWARD || cb->gradopt == TX_GRADOPT_CENTRAL)) {
                cb->gradopt = TX_GRADOPT_EXACT;
                model_->userDerivatives = 1;
            }
        }
    }
    ~DirectEvaluationScope() {
        for (size_t s = 0; s < gradopts_.size(); ++s) model_->callbacks[s]->gradopt = gradopts_[s];
        model_->userDerivatives = userDerivatives_;
        ctx_->work.statusWord = status_;
    }
    DirectEvaluationScope(const DirectEvaluationScope&) = delete;
    DirectEvaluationScope& operator=(const DirectEvaluationScope&) = delete;

private:
    TX_context* ctx_;
    ModelInstance* model_;
    int32_t status_;
    int32_t userDerivatives_ = 0;
    std::vector<int32_t> gradopts_;
};

int directCheck(TX_context* ctx, double* x, int method, double absThreshold, double relThreshold, void* userParams) {
    if (isLoadedModel(ctx)) {
        // As a solve does: the structure takes the routines the slots hold
        // now, and the first call assembles the loaded patterns.
        syncLoadedStructure(ctx);
        prepareLoadedModel(ctx);
    }
    sizeCheckArraysForModel(ctx);
    const DirectEvaluationScope scope(ctx);
    double maxGrad = 0.0;
    double maxJac = 0.0;
    const int rc = checkFirstDerivs(ctx, x, method, 1, absThreshold, relThreshold, &maxGrad, &maxJac, userParams);
    return rc < 0 ? rc : 0;
}

// Ends the protocol with code.
int finish(TX_context* ctx, int code) {
    freeCheckArrays(ctx);
    return code;
}

double protocolStep(int method, double xi) {
    const double base = method == 2 ? kCheckCentralStep : kCheckForwardStep;
    return std::fabs(xi) > 1.0 ? base * std::fabs(xi) : base;
}

// Perturbs variable i forward and asks for the values there.
int perturbNext(TX_context* ctx, double* x, int method, int32_t i, int32_t nextState) {
    ctx->checkIndex = i;
    ctx->checkSavedX = x[i];
    const double h = protocolStep(method, x[i]);
    x[i] = ctx->checkSavedX + h;
    if (method != 2) ctx->checkDivisor = h;
    ctx->checkState = nextState;
    return 1;
}

// Ends the protocol before its last column: the variable under way gets its
// value back, so that a host giving up keeps the point it started from.
int abandonProtocol(TX_context* ctx, double* x, int code) {
    const bool central = ctx->checkMethod == 2;
    const bool perturbed = ctx->checkState == 3 || (central && ctx->checkState == 2);
    if (x && perturbed && ctx->checkIndex >= 0 && ctx->checkIndex < ctx->checkN)
        x[ctx->checkIndex] = ctx->checkSavedX;
    return finish(ctx, code);
}

int missing(TX_context* ctx, double* x, const char* what) {
    printMessage(ctx, "ERROR: %s given a NULL pointer for %s.\n", kName, what);
    return abandonProtocol(ctx, x, TX_RC_NULL_ARGUMENT);
}

// One call of the reverse communication after the first. The method is the
// one the check began with.
int continueProtocol(TX_context* ctx, double* x, double absThreshold, double relThreshold, int evalStatus,
                     const double* obj, const double* c, const double* objGrad, const double* jac) {
    const int32_t state = ctx->checkState;
    if (evalStatus != 0 || state < 0 || state > 3) return abandonProtocol(ctx, x, TX_RC_EVAL_ERROR);
    // A model changed since the check began would not fit its arrays.
    const HostPattern pattern = hostPattern(ctx);
    if (ctx->checkN != ctx->app_n || ctx->checkM != (ctx->isLeastSquares ? 0 : ctx->app_m) ||
        static_cast<int64_t>(pattern.rows.size()) != ctx->checkNnzJ)
        return finish(ctx, TX_RC_CALL_NOT_ALLOWED);

    const int method = ctx->checkMethod;
    const bool central = method == 2;
    const int32_t n = ctx->checkN;
    const int32_t m = ctx->checkM;
    const int64_t nnz = ctx->checkNnzJ;
    const bool valuesDue = central ? state != 1 : state != 2;
    if (!x) return missing(ctx, x, "x");
    const char* absent = nullptr;
    if (valuesDue) {
        if (!obj) absent = "obj";
        else if (!c && m > 0) absent = "c";
    } else {
        if (!objGrad && n > 0) absent = "objGrad";
        else if (!jac && nnz > 0) absent = "jac";
    }
    if (absent) return missing(ctx, x, absent);

    auto keepValues = [&] {
        ctx->checkObjValue = *obj;
        if (m > 0) std::copy(c, c + m, ctx->checkConValues);
    };
    auto keepDerivatives = [&] {
        std::copy(objGrad, objGrad + n, ctx->checkGrad);
        if (nnz > 0) std::copy(jac, jac + nnz, ctx->checkJac);
    };
    switch (state) {
        case 1:
            if (central) {
                keepDerivatives();
                return n > 0 ? perturbNext(ctx, x, method, 0, 2) : finish(ctx, 0);
            }
            keepValues();
            ctx->checkState = 2;
            return 2;
        case 2:
            if (central) {
                keepValues();
                const double h = protocolStep(method, ctx->checkSavedX);
                x[ctx->checkIndex] = ctx->checkSavedX - h;
                ctx->checkDivisor = -2.0 * h;
                ctx->checkState = 3;
                return 1;
            }
            keepDerivatives();
            return n > 0 ? perturbNext(ctx, x, method, 0, 3) : finish(ctx, 0);
        case 3: {
            const int32_t i = ctx->checkIndex;
            std::vector<int64_t> column;
            for (int64_t k = 0; k < nnz; ++k)
                if (pattern.cols[static_cast<size_t>(k)] == i) column.push_back(k);
            double maxGrad = 0.0;
            double maxJac = 0.0;
            // Without constraints c may be NULL; no row reads it then.
            const double* cB = m > 0 ? c : ctx->checkConValues;
            reportFirstDerivDiscrepancies(ctx, i, 1, absThreshold, relThreshold, ctx->checkDivisor, ctx->checkObjValue,
                                          *obj, ctx->checkGrad, ctx->checkConValues, cB, ctx->checkJac, column.data(),
                                          static_cast<int64_t>(column.size()), pattern.rows.data(), &maxGrad,
                                          &maxJac);
            x[i] = ctx->checkSavedX;
            if (i + 1 >= n) return finish(ctx, 0);
            return perturbNext(ctx, x, method, i + 1, central ? 2 : 3);
        }
        default:
            // State 0 starts a check: the caller's part.
            return finish(ctx, TX_RC_EVAL_ERROR);
    }
}

int startCheck(TX_context* ctx, double* x, int method, double absThreshold, double relThreshold, void* userParams) {
    if (!x) {
        printMessage(ctx, "ERROR: %s given a NULL pointer for x.\n", kName);
        return TX_RC_CALL_NOT_ALLOWED;
    }
    if (method != 1 && method != 2) {
        printMessage(ctx, "ERROR: Bad value %d for 'finiteDiffMethod' in %s.\n", method, kName);
        return TX_RC_CALL_NOT_ALLOWED;
    }
    printHeader(ctx, method, absThreshold, relThreshold);
    const int mode = olderFirstDerivRoutines(ctx);
    if (mode < 0) {
        printMessage(ctx, "ERROR: %s cannot run with partial callbacks.\n", kName);
        printMessage(ctx, "       Must set both func_callback and grad_callback, or neither.\n");
        return TX_RC_CALLBACK_ERROR;
    }
    if (mode == 1) return finish(ctx, directCheck(ctx, x, method, absThreshold, relThreshold, userParams));

    const HostPattern pattern = hostPattern(ctx);
    ctx->checkN = ctx->app_n;
    ctx->checkM = ctx->isLeastSquares ? 0 : ctx->app_m;
    ctx->checkNnzJ = static_cast<int64_t>(pattern.rows.size());
    sizeCheckArrays(ctx, ctx->checkM, ctx->checkN, ctx->checkNnzJ);
    ctx->checkMethod = method;
    ctx->checkState = 1;
    return method == 1 ? 1 : 2;
}

}  // namespace

extern "C" TX_API int TXR_check_first_ders(TX_context* ctx, double* x, int finiteDiffMethod, double absThreshold,
                                           double relThreshold, int evalStatus, const double* obj, const double* c,
                                           const double* objGrad, const double* jac, void* userParams) {
    if (checkContext(ctx, 0, kName)) return TX_RC_BAD_CONTEXT;
    // The check evaluates the model: a solve running it refuses, with a
    // warning, since nothing of the solve is touched.
    if (int rc = refuseWhileSolving(ctx, kName)) return rc;
    return runArmed(ctx, true, [&] {
        if (ctx->errorState || !problemSetUp(ctx)) {
            // A model taken apart under a check ends it.
            if (ctx->checkState != 0) freeCheckArrays(ctx);
            return TX_RC_CALL_NOT_ALLOWED;
        }
        // Every exit of the protocol releases the arrays, an abandoned call
        // too, and a check never moves the status word.
        const int32_t status = ctx->work.statusWord;
        try {
            if (ctx->checkState == 0) return startCheck(ctx, x, finiteDiffMethod, absThreshold, relThreshold, userParams);
            return continueProtocol(ctx, x, absThreshold, relThreshold, evalStatus, obj, c, objGrad, jac);
        } catch (...) {
            ctx->work.statusWord = status;
            freeCheckArrays(ctx);
            throw;
        }
    });
}
