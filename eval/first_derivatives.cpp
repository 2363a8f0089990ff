// First derivatives: the host's, then finite differences column by column for
// every callback structure that asks for them, on several OpenMP threads when
// findiff_numthreads (or the solve's thread count) allows.
#include "eval/first_derivatives.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <exception>
#include <vector>

#include "api/model_instance.h"
#include "core/error_measures.h"
#include "core/print.h"
#include "eval/evaluation.h"
#include "eval/evaluation_internal.h"
#include "eval/solve_driver.h"

namespace {

// Below this a one-sided step is not halved again.
constexpr double kSmallestStep = 0x1p-52;

bool differenced(const CallbackStructure* cb) {
    return cb->gradopt == TX_GRADOPT_FORWARD || cb->gradopt == TX_GRADOPT_CENTRAL;
}

}  // namespace

// What every column of one structure's pass shares. Only the two flags change
// while the columns run.
struct FinDiffPass {
    void* creationPointer = nullptr;
    int32_t rows = 0;  // constraint values per evaluation (residuals in least squares)
    bool leastSquares = false;
    double fBase = 0.0;
    std::vector<double> cBase;
    double* objGrad = nullptr;
    double* jac = nullptr;  // Jacobian, or residual-Jacobian, values
    // The structure's entries by column: positions and rows of variable j are
    // entries columnStart[j] .. columnStart[j + 1] - 1; objOccurrences[j]
    // counts j in the objective-gradient list.
    std::vector<int64_t> columnStart;
    std::vector<int64_t> columnPos;
    std::vector<int64_t> columnRow;
    std::vector<int32_t> objOccurrences;
    // Mixed-integer best point of the caller; off unless every column may
    // meet an integral point worth keeping.
    bool trackBest = false;
    double* bestX = nullptr;
    double* bestF = nullptr;
    double* bestC = nullptr;
    // This structure's error samples (n + 1) and steps (n); NULL when not recorded.
    double* samples = nullptr;
    double* steps = nullptr;
    std::atomic<int> stop{0};
    std::atomic<int> evalError{0};
    std::exception_ptr escaped;
};

// One thread's copy of the point and its value arrays.
struct FinDiffWork {
    std::vector<double> x;
    std::vector<double> c;      // the last evaluation
    std::vector<double> cPlus;  // the plus side of a central difference
    std::vector<double> cTest;  // the best-point test
};

namespace {

void stopPass(FinDiffPass& pass, int result) {
    if (result == TX_RC_EVAL_ERROR) pass.evalError.store(1, std::memory_order_release);
    pass.stop.store(1, std::memory_order_release);
}

bool stopped(const FinDiffPass& pass) { return pass.stop.load(std::memory_order_acquire) != 0; }

// Keeps x as the caller's best point when, with the model's data parts added,
// it is feasible and its objective beats the best one. The test works on a
// copy: the context's own values at the base point stay as they are.
void bestPointTest(TX_context* ctx, FinDiffPass& pass, FinDiffWork& work, const double* x, double f, const double* c) {
    std::copy(c, c + pass.rows, work.cTest.begin());
    double objective = f;
    addStructureFC(ctx, x, &objective, work.cTest.data());
    const double feasError = computeFeasError(ctx, x, work.cTest.data(), nullptr, nullptr, nullptr);
    if (!(feasError <= ctx->options.feastol)) return;
    const bool better =
        ctx->objectiveGoal == TX_OBJGOAL_MAXIMIZE ? objective > *pass.bestF : objective < *pass.bestF;
    if (!better) return;
    *pass.bestF = objective;
    std::copy(x, x + ctx->app_n, pass.bestX);
    if (pass.bestC) std::copy(work.cTest.begin(), work.cTest.end(), pass.bestC);
    saveBestIterate(ctx, feasError, DBL_MAX, objective, x, nullptr, work.cTest.data(), nullptr, nullptr);
}

// Whether the differences of column i between the values (fL, cL) and
// (fR, cR) over q are all finite.
bool quotientsFinite(const FinDiffPass& pass, int32_t i, double fL, const double* cL, double fR, const double* cR,
                     double q) {
    if (pass.objOccurrences[i] > 0 && !std::isfinite((fL - fR) / q)) return false;
    for (int64_t e = pass.columnStart[i]; e < pass.columnStart[i + 1]; ++e) {
        const int64_t row = pass.columnRow[e];
        if (!std::isfinite((cL[row] - cR[row]) / q)) return false;
    }
    return true;
}

void addQuotients(FinDiffPass& pass, int32_t i, double fL, const double* cL, double fR, const double* cR, double q) {
    if (!pass.leastSquares)
        for (int32_t k = 0; k < pass.objOccurrences[i]; ++k) pass.objGrad[i] += (fL - fR) / q;
    for (int64_t e = pass.columnStart[i]; e < pass.columnStart[i + 1]; ++e) {
        const int64_t row = pass.columnRow[e];
        pass.jac[pass.columnPos[e]] += (cL[row] - cR[row]) / q;
    }
}

// Evaluates the structure with x[i] = value into (*f, c), offers an integral
// point as a best point, and puts x[i] back. 0 or the failing code.
int evaluateAt(TX_context* ctx, CallbackStructure* cb, FinDiffPass& pass, FinDiffWork& work, int32_t i, double value,
               bool integral, double* f, double* c) {
    double* x = work.x.data();
    const double saved = x[i];
    x[i] = value;
    const int rc = callbackForFinDiffFC(ctx, cb, 0, x, nullptr, f, c, nullptr, nullptr, nullptr, nullptr,
                                        pass.creationPointer);
    if (rc == 0 && pass.trackBest && integral) {
        std::exception_ptr failed;
#pragma omp critical(fdBestPoint)
        {
            try {
                bestPointTest(ctx, pass, work, x, *f, c);
            } catch (...) {
                failed = std::current_exception();
            }
        }
        if (failed) {
            x[i] = saved;
            std::rethrow_exception(failed);
        }
    }
    x[i] = saved;
    return rc;
}

// Builds the column index of the structure's derivative entries.
void indexColumns(const TX_context* ctx, const CallbackStructure* cb, FinDiffPass& pass) {
    const int32_t n = ctx->app_n;
    pass.columnStart.assign(static_cast<size_t>(n) + 1, 0);
    pass.objOccurrences.assign(static_cast<size_t>(n), 0);
    const int64_t count = pass.leastSquares ? cb->nnzRsdJ : cb->nnzJ;
    auto position = [&](int64_t k) { return pass.leastSquares ? cb->rsdJacListPos[k] : jacAssembledPlace(cb, k); };
    auto column = [&](int64_t pos) {
        return pass.leastSquares ? ctx->rsdJacIndexVars[pos] : static_cast<int64_t>(ctx->jacIndexVars[pos]);
    };
    auto row = [&](int64_t pos) {
        return pass.leastSquares ? ctx->rsdJacIndexRsds[pos] : static_cast<int64_t>(ctx->jacIndexCons[pos]);
    };
    for (int64_t k = 0; k < count; ++k) ++pass.columnStart[static_cast<size_t>(column(position(k))) + 1];
    for (int32_t j = 0; j < n; ++j) pass.columnStart[j + 1] += pass.columnStart[j];
    pass.columnPos.resize(static_cast<size_t>(std::max<int64_t>(count, 0)));
    pass.columnRow.resize(pass.columnPos.size());
    std::vector<int64_t> fill(pass.columnStart.begin(), pass.columnStart.end() - 1);
    for (int64_t k = 0; k < count; ++k) {
        const int64_t pos = position(k);
        const int64_t at = fill[static_cast<size_t>(column(pos))]++;
        pass.columnPos[at] = pos;
        pass.columnRow[at] = row(pos);
    }
    if (!pass.leastSquares)
        for (int64_t k = 0; k < cb->nV; ++k) ++pass.objOccurrences[cb->objGradIndexVars[k]];
}

void announceThreads(TX_context* ctx, int threads) {
    if (ctx->fdThreadMessageShown) return;
    ctx->fdThreadMessageShown = 1;
    if (threads > 1)
        printMessage(ctx, "Tarvex performing finite-difference gradient computation in parallel with %i threads.\n",
                     threads);
    else
        printMessage(ctx, "Tarvex performing finite-difference gradient computation with 1 thread.\n");
}

}  // namespace

double partialLagrangian(const CallbackStructure* cb, double f, const double* c, const double* lambda) {
    double value = cb->evalObj ? f : 0.0;
    if (lambda)
        for (int32_t k = 0; k < cb->nC; ++k) value += lambda[cb->indexCons[k]] * c[cb->indexCons[k]];
    return value;
}

int finiteDiffOnePass(TX_context* ctx, CallbackStructure* cb, int32_t i, FinDiffPass& pass, FinDiffWork& work) {
    if (stopped(pass) || (cb->fdFlags && cb->fdFlags[i] == 0)) return 1;
    const double* x = work.x.data();
    const double saved = x[i];
    const bool continuous =
        ctx->options.mip_relaxable != 0 || !ctx->varTypes || ctx->varTypes[i] == TX_VARTYPE_CONTINUOUS;

    bool central = false;
    double h = 0.0;
    if (continuous) {
        central = cb->gradopt == TX_GRADOPT_CENTRAL;
        h = finiteDiffStepSize(ctx, cb, i, x, 1, central ? 0 : 1);
    } else if (saved + 1.0 <= ctx->app_xUpBnds[i]) {
        h = 1.0;
        central = saved - 1.0 >= ctx->app_xLoBnds[i];
    } else {
        h = saved - 1.0 >= ctx->app_xLoBnds[i] ? -1.0 : 0.0;
    }
    // An integer variable held in place by both bounds has no difference: its
    // column stays 0 rather than 0 / 0.
    if (h == 0.0 && !continuous) return 1;

    double fL = 0.0;
    double fR = 0.0;
    double q = 0.0;
    const double* cL = work.c.data();
    const double* cR = pass.cBase.data();
    bool oneSided = !central;
    if (central) {
        double fPlus = 0.0;
        double fMinus = 0.0;
        int rc = evaluateAt(ctx, cb, pass, work, i, saved + h, !continuous, &fPlus, work.cPlus.data());
        double h2 = continuous ? 0.0 : -1.0;
        if (rc == 0) {
            if (continuous) h2 = finiteDiffStepSize(ctx, cb, i, x, 2, 0);
            rc = evaluateAt(ctx, cb, pass, work, i, saved + h2, !continuous, &fMinus, work.c.data());
        }
        if (rc == 0) {
            q = continuous ? h2 - h : -2.0;
            fL = fMinus;
            fR = fPlus;
            cR = work.cPlus.data();
            // A difference that overflows is a point the host could not use.
            if (!quotientsFinite(pass, i, fL, cL, fR, cR, q)) rc = TX_RC_EVAL_ERROR;
        }
        if (rc != 0) {
            if (rc != TX_RC_EVAL_ERROR || !continuous) {
                stopPass(pass, rc);
                return 1;
            }
            oneSided = true;
            h = finiteDiffStepSize(ctx, cb, i, x, 1, 1);
        }
    }
    if (oneSided) {
        cR = pass.cBase.data();
        fR = pass.fBase;
        for (;;) {
            if (stopped(pass)) return 1;
            int rc = evaluateAt(ctx, cb, pass, work, i, saved + h, !continuous, &fL, work.c.data());
            if (rc == 0 && !quotientsFinite(pass, i, fL, cL, fR, cR, h)) rc = TX_RC_EVAL_ERROR;
            if (rc == 0) break;
            if (rc == TX_RC_EVAL_ERROR && continuous && std::fabs(h) > kSmallestStep) {
                h *= 0.5;
                continue;
            }
            stopPass(pass, rc);
            return 1;
        }
        q = h;
        if (pass.samples) {
            pass.samples[i] = partialLagrangian(cb, fL, cL, ctx->initLambda);
            pass.steps[i] = h;
        }
    }
    if (!stopped(pass)) addQuotients(pass, i, fL, cL, fR, cR, q);
    return 1;
}

int computeFinDiffGACallback(TX_context* ctx, CallbackStructure* cb, const double* x, double* objGrad, double* jac,
                             double* bestX, double* bestF, double* bestC, void* creationPointer) {
    const int32_t n = ctx->app_n;
    FinDiffPass pass;
    pass.creationPointer = creationPointer;
    pass.leastSquares = ctx->isLeastSquares != 0;
    pass.rows = pass.leastSquares ? ctx->app_nR : ctx->app_m;
    pass.objGrad = objGrad;
    pass.jac = jac;
    pass.trackBest = ctx->isMip && ctx->options.mip_relaxable == 0 && ctx->modelInstance->numCallbacks < 2 && bestX &&
                     bestF && !pass.leastSquares;
    pass.bestX = bestX;
    pass.bestF = bestF;
    pass.bestC = bestC;
    const int32_t s = cb->index;
    if (ctx->fdErrEstActive && ctx->options.gradopt == TX_GRADOPT_FORWARD && ctx->fdErrSamples && ctx->fdErrSteps &&
        s < ctx->problemClass.numCallbackStructures) {
        pass.samples = ctx->fdErrSamples + static_cast<size_t>(s) * (static_cast<size_t>(n) + 1);
        pass.steps = ctx->fdErrSteps + static_cast<size_t>(s) * static_cast<size_t>(n);
        std::fill(pass.samples, pass.samples + n + 1, 0.0);
    }
    const size_t rows = static_cast<size_t>(std::max(pass.rows, 0));
    pass.cBase.assign(rows, 0.0);

    const int rc = callbackForFinDiffFC(ctx, cb, 0, x, nullptr, &pass.fBase, pass.cBase.data(), nullptr, nullptr,
                                        nullptr, nullptr, creationPointer);
    if (rc != 0) {
        ctx->work.statusWord = kStatusFinished;
        if (rc == TX_RC_EVAL_ERROR) setReturnCode(ctx, TX_RC_EVAL_ERROR);
        return 0;
    }
    if (pass.samples) pass.samples[n] = partialLagrangian(cb, pass.fBase, pass.cBase.data(), ctx->initLambda);
    indexColumns(ctx, cb, pass);

    const int32_t option = ctx->options.findiff_numthreads;
    const int threads = option >= 1 ? option : std::max(ctx->threadCount, 1);
    // Every thread's arrays exist before any column runs: nothing a column
    // allocates for itself may fail inside the parallel region.
    std::vector<FinDiffWork> work(static_cast<size_t>(threads));
    for (FinDiffWork& w : work) {
        w.x.assign(x, x + n);
        w.c.assign(rows, 0.0);
        w.cPlus.assign(rows, 0.0);
        if (pass.trackBest) w.cTest.assign(rows, 0.0);
    }
    if (pass.trackBest) bestPointTest(ctx, pass, work[0], x, pass.fBase, pass.cBase.data());

    if (threads == 1) {
        announceThreads(ctx, 1);
        for (int32_t i = 0; i < n; ++i) finiteDiffOnePass(ctx, cb, i, pass, work[0]);
    } else {
#pragma omp parallel num_threads(threads)
        {
            FinDiffWork& own = work[static_cast<size_t>(omp_get_thread_num())];
            try {
                if (omp_get_thread_num() == 0) announceThreads(ctx, omp_get_num_threads());
            } catch (...) {
#pragma omp critical(fdEscaped)
                if (!pass.escaped) pass.escaped = std::current_exception();
                stopPass(pass, 0);
            }
            // Contiguous blocks of columns, one per thread.
#pragma omp for schedule(static)
            for (int32_t i = 0; i < n; ++i) {
                try {
                    finiteDiffOnePass(ctx, cb, i, pass, own);
                } catch (...) {
#pragma omp critical(fdEscaped)
                    if (!pass.escaped) pass.escaped = std::current_exception();
                    stopPass(pass, 0);
                }
            }
        }
        // Out of memory in a host call, raised again where the recovery
        // point can take it.
        if (pass.escaped) std::rethrow_exception(pass.escaped);
    }

    if (stopped(pass)) {
        ctx->work.statusWord = kStatusFinished;
        if (pass.evalError.load(std::memory_order_acquire)) setReturnCode(ctx, TX_RC_EVAL_ERROR);
        return 0;
    }
    return 1;
}

int evalFirstDerivs(TX_context* ctx, const double* x, const double* lambda, double* obj, double* c, double* objGrad,
                    double* jac, double* hess, double* hessVector, double* bestX, double* bestF, double* bestC,
                    void* creationPointer) {
    if (!callbackForGA(ctx, x, lambda, obj, c, objGrad, jac, hess, hessVector, creationPointer)) return -1;
    if (ctx->fdErrEstActive) {
        copyValues(ctx->fdErrSavedX, x, ctx->app_n);
        copyValues(ctx->fdErrSavedLambda, ctx->initLambda, ctx->app_m);
    }
    ModelInstance* model = ctx->modelInstance;
    if (model && model->fdKinds != 0) {
        const int32_t start = ctx->counters.funcEvals;
        int32_t structures = 0;
        for (int32_t s = 0; s < model->numCallbacks; ++s) {
            CallbackStructure* cb = model->callbacks[s];
            if (!differenced(cb)) continue;
            ++structures;
            if (!computeFinDiffGACallback(ctx, cb, x, objGrad, jac, bestX, bestF, bestC, creationPointer)) return -1;
        }
        // One differencing of the whole model counts as the evaluations of
        // one structure.
        if (structures > 1) ctx->counters.funcEvals = start + (ctx->counters.funcEvals - start) / structures;
    }
    if (ctx->isLeastSquares) eval_detail::leastSquaresGradient(ctx, jac, c, objGrad);
    return 0;
}

void printNoProgress(TX_context* ctx) { printMessage(ctx, "       No further progress can be made.\n"); }

void printRowColumn(TX_context* ctx, const char* rowName, int32_t row, const char* colName, int32_t col) {
    if (rowName)
        printMessage(ctx, "       Row Index    %15s,", rowName);
    else
        printMessage(ctx, "       Row Index    %8d,", row);
    if (colName)
        printMessage(ctx, " Column Index  %15s,\n", colName);
    else
        printMessage(ctx, " Column Index  %8d,\n", col);
}
