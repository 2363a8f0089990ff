// The objective's noise estimate (findiff_estnoise) and the finite-difference
// error test (findiff_terminate errest): the level found on a noisy
// objective, the exact and flat cases, the stall gate of the error test, its
// parallel estimates, and a noisy solve that stops on it.
#include <gtest/gtest.h>

#include <omp.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/services.h"
#include "eval/findiff_error.h"
#include "puts_capture.h"
#include "tarvex.h"
#include "tarvex_params.h"

namespace {

// A deterministic value in [-1, 1] for each point.
double hashNoise(const double* x, int n) {
    uint64_t h = 0x9E3779B97F4A7C15ull;
    for (int j = 0; j < n; ++j) {
        uint64_t bits = 0;
        std::memcpy(&bits, &x[j], sizeof bits);
        h ^= bits;
        h += 0x9E3779B97F4A7C15ull;
        h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
        h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
        h ^= h >> 31;
    }
    return static_cast<double>(h >> 11) * 0x1p-53 * 2.0 - 1.0;
}

// f = x'x (1 + level e(x)), or a constant; the Hessian 2 I of its smooth part.
struct Objective {
    int n = 3;
    double level = 1e-7;
    bool constant = false;
    int refuseFrom = -1;  // function calls from this one on answer -502
    std::atomic<int> calls{0};

    static int routine(TX_context_ptr, TX_callback*, TX_eval_request* rq, TX_eval_result* res, void* params) {
        auto* o = static_cast<Objective*>(params);
        const double* x = rq->x;
        if (rq->type == TX_EVALH) {
            for (int j = 0; j < o->n; ++j) res->hessValues[j] = 2.0 * *rq->objFactor;
            return 0;
        }
        if (rq->type != TX_EVALFC) return TX_RC_CALLBACK_ERROR;
        const int call = o->calls++;
        if (o->refuseFrom >= 0 && call >= o->refuseFrom) return TX_RC_EVAL_ERROR;
        double s = 0.0;
        for (int j = 0; j < o->n; ++j) s += x[j] * x[j];
        res->objValue[0] = o->constant ? 5.0 : s * (1.0 + o->level * hashNoise(x, o->n));
        return 0;
    }
};

struct NoisyModel {
    TX_context_ptr ctx = nullptr;
    PutsCapture puts;
    Objective objective;

    NoisyModel() {
        EXPECT_EQ(TX_new(&ctx), 0);
        EXPECT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
    }
    ~NoisyModel() { TX_free(&ctx); }
    NoisyModel(const NoisyModel&) = delete;
    NoisyModel& operator=(const NoisyModel&) = delete;

    // The objective from the routine, its gradient by differences.
    void build(const std::vector<double>& x0) {
        const int n = objective.n;
        std::vector<double> lo(static_cast<size_t>(n), -10.0), up(static_cast<size_t>(n), 10.0);
        std::vector<int> vars(static_cast<size_t>(n));
        for (int j = 0; j < n; ++j) vars[static_cast<size_t>(j)] = j;
        ASSERT_EQ(TX_add_vars(ctx, n, nullptr), 0);
        ASSERT_EQ(TX_set_var_lobnds_all(ctx, lo.data()), 0);
        ASSERT_EQ(TX_set_var_upbnds_all(ctx, up.data()), 0);
        ASSERT_EQ(TX_set_var_primal_init_values_all(ctx, x0.data()), 0);
        TX_callback* cb = nullptr;
        ASSERT_EQ(TX_add_eval_callback(ctx, 1, 0, nullptr, &Objective::routine, &cb), 0);
        ASSERT_EQ(TX_set_cb_grad(ctx, cb, n, vars.data(), 0, nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(TX_set_cb_hess(ctx, cb, n, vars.data(), vars.data(), &Objective::routine), 0);
        ASSERT_EQ(TX_set_cb_user_params(ctx, cb, &objective), 0);
    }
    void setInt(int param, int value) { ASSERT_EQ(TX_set_int_param(ctx, param, value), 0); }
};

// ---- the noise estimate ----

TEST(NoiseEstimate, FindsTheInjectedLevelOfANoisyObjective) {
    for (const int estnoise : {1, 2}) {
        SCOPED_TRACE(estnoise);
        NoisyModel model;
        model.build({1.0, 2.0, 3.0});
        model.setInt(TX_PARAM_FINDIFF_ESTNOISE, estnoise);
        model.setInt(TX_PARAM_DEBUG, 1);
        ASSERT_EQ(TX_update(model.ctx), 0);
        TX_context* ctx = model.ctx;
        const std::vector<double> x{1.0, 2.0, 3.0};
        const int before = ctx->counters.funcEvals;
        model.puts.take();
        int32_t evaluations = -1;
        EXPECT_EQ(estimateObjNoise(ctx, x.data(), &evaluations), 1);
        // The relative half-width of the injected noise is its level.
        EXPECT_GT(ctx->objErrBound, 1e-7 / 3.0);
        EXPECT_LT(ctx->objErrBound, 3e-7);
        EXPECT_GT(evaluations, 4);
        EXPECT_LE(evaluations, 20);
        EXPECT_EQ(ctx->counters.funcEvals - before, evaluations);
        EXPECT_EQ(model.objective.calls, evaluations);
        if (estnoise == 1) {
            EXPECT_EQ(ctx->objCurvFactor, 1.0);
        } else {
            EXPECT_GE(ctx->objCurvFactor, 1.0);
        }
        char line[120];
        std::snprintf(line, sizeof line, "Relative error <= %10.4e (curvature factor=%10.4e).\n", ctx->objErrBound,
                      ctx->objCurvFactor);
        EXPECT_EQ(model.puts.take(),
                  std::string("Relative error bound estimation successful for the objective.\n") + line);
    }
}

TEST(NoiseEstimate, AnExactOrFlatObjectiveKeepsTheDefaults) {
    // A linear objective given as data needs no evaluation at all.
    {
        NoisyModel model;
        ASSERT_EQ(TX_add_vars(model.ctx, 2, nullptr), 0);
        const int vars[] = {0, 1};
        const double coefs[] = {1.0, -2.0};
        ASSERT_EQ(TX_add_obj_linear_struct(model.ctx, 2, vars, coefs), 0);
        ASSERT_EQ(TX_update(model.ctx), 0);
        TX_context* ctx = model.ctx;
        ctx->objErrBound = 1e-3;
        const double x[] = {0.5, 0.5};
        int32_t evaluations = -1;
        EXPECT_EQ(estimateObjNoise(ctx, x, &evaluations), 1);
        EXPECT_EQ(ctx->objErrBound, 0x1p-52);
        EXPECT_EQ(evaluations, 0);
        EXPECT_EQ(ctx->counters.funcEvals, 0);
    }
    // Constant along the direction: the step grows by 50 from 2^-26 until it
    // passes 1, one new sample each time, and the estimate fails.
    NoisyModel model;
    model.objective.constant = true;
    model.build({1.0, 2.0, 3.0});
    model.setInt(TX_PARAM_FINDIFF_ESTNOISE, 2);
    model.setInt(TX_PARAM_DEBUG, 1);
    ASSERT_EQ(TX_update(model.ctx), 0);
    TX_context* ctx = model.ctx;
    ctx->objErrBound = 1e-3;
    ctx->objCurvFactor = 7.0;
    model.puts.take();
    const std::vector<double> x{1.0, 2.0, 3.0};
    int32_t evaluations = -1;
    EXPECT_NE(estimateObjNoise(ctx, x.data(), &evaluations), 1);
    EXPECT_EQ(ctx->objErrBound, 0x1p-52);
    EXPECT_EQ(ctx->objCurvFactor, 1.0);
    EXPECT_EQ(evaluations, 1 + 5);  // f(0), then h = 2^-26 50^k for k = 0 .. 4
    EXPECT_EQ(model.puts.take(), "Relative error bound estimation failed.\n");
}

TEST(NoiseEstimate, NoiseDetectReadsTheDifferenceTable) {
    // Fills column 0 with the samples and the difference columns after it.
    auto table = [](const std::vector<double>& f) {
        std::vector<double> t(kNoiseTableStride * kNoiseTableStride, 0.0);
        const int nf = static_cast<int>(f.size());
        for (int r = 0; r < nf; ++r) t[static_cast<size_t>(r)] = f[static_cast<size_t>(r)];
        for (int k = 1; k < nf; ++k)
            for (int r = 0; r + k < nf; ++r)
                t[static_cast<size_t>(k * kNoiseTableStride + r)] =
                    t[static_cast<size_t>((k - 1) * kNoiseTableStride + r + 1)] -
                    t[static_cast<size_t>((k - 1) * kNoiseTableStride + r)];
        return t;
    };
    std::vector<double> noisy;
    for (int r = 0; r < 8; ++r) {
        const double at = r;
        noisy.push_back(1.0 + 1e-3 * r + 1e-9 * hashNoise(&at, 1));
    }
    double noise = -1.0;
    EXPECT_EQ(noiseDetect(table(noisy).data(), 4, kNoiseTableStride, &noise), 0) << "too few samples";
    EXPECT_EQ(noiseDetect(table(noisy).data(), 8, kNoiseTableStride, &noise), 1);
    EXPECT_GT(noise, 1e-10);
    EXPECT_LT(noise, 1e-8);
    // Samples that differ by more than 10% of their size: the step is too long.
    EXPECT_EQ(noiseDetect(table({1.0, 1.05, 1.1, 1.15, 1.2}).data(), 5, kNoiseTableStride, &noise), -1);
    // A straight line, exact in binary, shows no noise.
    std::vector<double> line;
    for (int r = 0; r < 6; ++r) line.push_back(1.0 + r * 0x1p-10);
    EXPECT_EQ(noiseDetect(table(line).data(), 6, kNoiseTableStride, &noise), 0);
}

// ---- the finite-difference error test ----

// The model at x with the error estimation armed as the run preparation arms
// it, and a Lagrangian gradient of 1e-9 at the current point.
void armErrorTest(NoisyModel& model, const std::vector<double>& x) {
    ASSERT_EQ(TX_update(model.ctx), 0);
    TX_context* ctx = model.ctx;
    const size_t n = x.size();
    ctx->fdErrEstActive = 1;
    resizeDoubleArray(ctx, &ctx->fdErrSavedX, n);
    resizeDoubleArray(ctx, &ctx->fdErrSavedLambda, 0);
    resizeDoubleArray(ctx, &ctx->fdErrEstimates, n);
    std::copy(x.begin(), x.end(), ctx->fdErrSavedX);
    for (size_t j = 0; j < n; ++j) ctx->objGrad[j] = 1e-9;
}

TEST(FdErrorTest, EstimatesOnlyOnceAStallCounterReachesTwo) {
    NoisyModel model;
    model.objective.level = 0.0;
    model.build({0.5, 0.5, 0.5});
    armErrorTest(model, {0.5, 0.5, 0.5});
    TX_context* ctx = model.ctx;
    const double threshold = 2e-8;  // half of it is below 2 eps / h
    for (const auto& [step, obj] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}, {3, 0}}) {
        SCOPED_TRACE(::testing::Message() << step << " " << obj);
        ctx->stallStepCount = step;
        ctx->stallObjCount = obj;
        EXPECT_EQ(terminateOnFDError(ctx, threshold, 0.0), 0);
        EXPECT_EQ(model.objective.calls, 0);
        EXPECT_EQ(ctx->fdErrEstimatesDone, 0);
    }
    // An optimality error above the Lagrangian gradient is not explained.
    ctx->stallStepCount = 2;
    EXPECT_EQ(terminateOnFDError(ctx, threshold, 1e-3), 0);
    EXPECT_EQ(model.objective.calls, 0);

    ctx->stallObjCount = 2;
    EXPECT_EQ(terminateOnFDError(ctx, threshold, 0.0), 1);
    // Two new points per variable: none of the samples of a forward pass exist.
    EXPECT_EQ(model.objective.calls, 1 + 2 * 3);
    EXPECT_EQ(ctx->fdErrEstimatesDone, 1);
    EXPECT_EQ(ctx->stallStepCount, 0);
    EXPECT_EQ(ctx->stallObjCount, 0);
    for (int j = 0; j < 3; ++j) EXPECT_GE(ctx->fdErrEstimates[j], 2.0 * 0x1p-52 / 0x1p-26);
    // The estimates are kept: the test alone runs again.
    EXPECT_EQ(terminateOnFDError(ctx, threshold, 0.0), 1);
    EXPECT_EQ(terminateOnFDError(ctx, 1.0, 0.0), 0) << "an error below half the tolerance";
    EXPECT_EQ(model.objective.calls, 7);
}

TEST(FdErrorTest, AFailedEstimateSwitchesTheTestOff) {
    NoisyModel model;
    model.objective.refuseFrom = 2;
    model.build({0.5, 0.5, 0.5});
    armErrorTest(model, {0.5, 0.5, 0.5});
    TX_context* ctx = model.ctx;
    ctx->stallStepCount = 2;
    EXPECT_EQ(terminateOnFDError(ctx, 2e-8, 0.0), 0);
    EXPECT_EQ(ctx->fdErrEstActive, 0);
    EXPECT_EQ(ctx->fdErrEstimatesDone, 0);
    const int calls = model.objective.calls;
    ctx->stallStepCount = 2;
    EXPECT_EQ(terminateOnFDError(ctx, 2e-8, 0.0), 0);
    EXPECT_EQ(model.objective.calls, calls);
}

TEST(FdErrorTest, ParallelEstimatesEqualTheSerialOnes) {
    std::vector<double> serial;
    const int saved = omp_get_max_threads();
    for (const auto& [concurrent, threads] : {std::pair{0, 1}, {1, 1}, {1, 2}, {1, 4}}) {
        SCOPED_TRACE(::testing::Message() << "concurrent_evals " << concurrent << ", " << threads << " threads");
        omp_set_num_threads(threads);
        NoisyModel model;
        model.objective.n = 6;
        const std::vector<double> x{0.5, -1.5, 2.0, 0.25, 3.0, -0.75};
        model.build(x);
        model.setInt(TX_PARAM_CONCURRENT_EVALS, concurrent);
        armErrorTest(model, x);
        TX_context* ctx = model.ctx;
        ctx->stallStepCount = 2;
        terminateOnFDError(ctx, 1.0, 0.0);
        ASSERT_EQ(ctx->fdErrEstimatesDone, 1);
        const std::vector<double> estimates(ctx->fdErrEstimates, ctx->fdErrEstimates + 6);
        if (serial.empty()) serial = estimates;
        EXPECT_EQ(estimates, serial);
    }
    omp_set_num_threads(saved);
}

// ---- a solve that stops on the error test ----

struct NoisySolve {
    int rc = 0;
    double obj = 0.0;
    std::vector<double> x;
    int iterations = 0;
    std::string log;
};

NoisySolve solveNoisy(int concurrent) {
    NoisyModel model;
    model.build({0.5, 1.0, 1.5});
    model.setInt(TX_PARAM_ALGORITHM, 1);
    model.setInt(TX_PARAM_GRADOPT, TX_GRADOPT_FORWARD);
    model.setInt(TX_PARAM_FINDIFF_TERMINATE, 1);
    model.setInt(TX_PARAM_FINDIFF_ESTNOISE, 1);
    model.setInt(TX_PARAM_CONCURRENT_EVALS, concurrent);
    model.setInt(TX_PARAM_OUT_HINTS, 1);
    // The differences cannot meet these: only the error test ends the solve.
    EXPECT_EQ(TX_set_double_param(model.ctx, TX_PARAM_OPTTOL, 1e-13), 0);
    EXPECT_EQ(TX_set_double_param(model.ctx, TX_PARAM_OPTTOLABS, 1e-13), 0);
    NoisySolve r;
    r.rc = TX_solve(model.ctx);
    int status = -1;
    r.x.assign(3, 0.0);
    std::vector<double> lambda(3);
    EXPECT_EQ(TX_get_solution(model.ctx, &status, &r.obj, r.x.data(), lambda.data()), 0);
    EXPECT_EQ(TX_get_number_iters(model.ctx, &r.iterations), 0);
    r.log = model.puts.take();
    return r;
}

TEST(FdErrorTest, ANoisySolveStopsWhenTheGradientErrorExplainsTheOptimalityError) {
    const NoisySolve serial = solveNoisy(0);
    ASSERT_EQ(serial.rc, 0) << serial.log;
    EXPECT_NE(serial.log.find("\nHINT: Stopped because error in finite-difference gradient approximation exceeds\n"
                              "      optimality tolerance.  Use findiff_terminate option to control\n"
                              "      termination when using finite-differencing.\n"),
              std::string::npos)
        << serial.log;
    // Optimal within the forward differences' own bias: half a step of
    // sqrt(1e-7) from the minimiser 0.
    for (double v : serial.x) EXPECT_LT(std::fabs(v), 1e-3);
    EXPECT_LT(serial.obj, 1e-6);

    const NoisySolve parallel = solveNoisy(1);
    EXPECT_EQ(parallel.rc, serial.rc);
    EXPECT_EQ(parallel.x, serial.x);
    EXPECT_EQ(parallel.iterations, serial.iterations);
}

}  // namespace
