// The objective's noise level, read off the differences of samples taken along
// one random direction (findiff_estnoise).
#include <cmath>
#include <vector>

#include "api/model_instance.h"
#include "core/print.h"
#include "core/random.h"
#include "core/services.h"
#include "eval/evaluation.h"
#include "eval/findiff_error.h"
#include "linalg/blas.h"
#include "barrier/linsys/linsys.h"

namespace {

constexpr double kEpsilon = 0x1p-52;
constexpr int32_t kSampleBudget = 20;
// Column k starts at k * kNoiseTableStride and holds the k-th differences. The sampling loop
// reaches sample index 10, so the stride has to be at least 11.
constexpr int32_t kTableSize = kNoiseTableStride * kNoiseTableStride;

// The direction: the same in every run, scaled to unit length.
void sampleDirection(TX_context* ctx, double* p, int32_t n) {
    // The generator state starts from 0 on each call, so a restart in estimateObjNoise gets the
    // same direction back, without the sign flips made for the previous step length.
    int32_t state = 0;
    for (int32_t j = 0; j < n; ++j) p[j] = randomUniform(&state);
    blasDscal(ctx, n, 1.0 / blasDnrm2(ctx, n, p, 1), p, 1);
}

// Keeps x + t p inside the working bounds for |t| <= reach by flipping
// components; false when a component can be kept inside neither way.
bool fitDirection(const double* x, const double* lo, const double* up, double reach, double* p, int32_t n) {
    for (int32_t j = 0; j < n; ++j) {
        const double step = reach * p[j];
        // With bounds 0 and 1, x = 1 and step = 0.1, the point 1.1 is outside and 0.9 is inside,
        // so the component changes sign. A flip leaves the length of p at 1.
        if (x[j] <= up[j] && x[j] + step > up[j] && x[j] - step >= lo[j]) {
            p[j] = -p[j];
        } else if (x[j] >= lo[j] && x[j] + step < lo[j] && x[j] - step < up[j]) {
            p[j] = -p[j];
        } else if (x[j] >= up[j] || x[j] <= lo[j] || x[j] + step > up[j] || x[j] + step < lo[j]) {
            return false;
        }
    }
    return true;
}

// Puts sample i into column 0 and extends every difference column by its new
// last entry D^k f(i - k).
void extendTable(double* table, int32_t i, double value) {
    table[i] = value;
    // k must ascend: column k reads the entry of column k - 1 written one pass earlier. For i = 2
    // this stores f2 - f1 in column 1, then subtracts f1 - f0 from it for column 2. Entries left
    // from an earlier step length are overwritten before they are read.
    for (int32_t k = 1; k <= i; ++k) {
        const int32_t r = i - k;
        table[k * kNoiseTableStride + r] =
            table[(k - 1) * kNoiseTableStride + r + 1] - table[(k - 1) * kNoiseTableStride + r];
    }
}

// The curvature factor of findiff_estnoise 2: the mean second difference over
// rows where it stands above the noise and the first differences are small
// against the values.
double curvatureFactor(const double* table, int32_t last, double h, double errBound) {
    const double* f = table;
    const double* d1 = table + kNoiseTableStride;
    const double* d2 = table + 2 * kNoiseTableStride;
    double sum = 0.0;
    int32_t count = 0;
    for (int32_t k = 0; k <= last - 3; ++k) {
        if (std::fabs(d2[k]) > 100.0 * errBound &&
            0.1 * std::fmax(std::fabs(f[k]), std::fabs(f[k + 1])) > std::fabs(d1[k]) &&
            0.1 * std::fmax(std::fabs(f[k + 1]), std::fabs(f[k + 2])) > std::fabs(d1[k + 1])) {
            // A second difference over h squared approximates the second derivative along p, so h
            // must be the step the table was sampled with.
            sum += std::fabs(d2[k]) / (h * h);
            ++count;
        }
    }
    // With no usable row the factor is the neutral 1, which is also the lower limit of the result
    // below.
    if (count == 0) return 1.0;
    if (f[0] > 1.0) sum /= f[0];
    return std::fmax(1.0, sum / count);
}

}  // namespace

// Returns 1 with *noise set, 0 when the samples give no verdict yet, and -1 when they spread too
// widely. *noise is written only for 1. At least five samples are needed, because the test below
// compares three consecutive difference levels.
int noiseDetect(const double* table, int32_t nf, int32_t stride, double* noise) {
    if (nf <= 4) return 0;
    std::vector<double> level(static_cast<size_t>(nf));
    std::vector<int32_t> signChanges(static_cast<size_t>(nf));
    double gamma = 1.0;
    for (int32_t k = 0; k < nf; ++k) {
        // gamma becomes (k!)^2 / (2k)!, that is 1/2, 1/6, 1/20 for k = 1, 2, 3. It undoes the
        // growth of variance that k-fold differencing causes in independent noise, so pure noise
        // gives about the same level in every column.
        if (k > 0) gamma *= 0.5 * k / (2.0 * k - 1.0);
        const double* column = table + static_cast<size_t>(k) * stride;
        const int32_t entries = nf - k;
        double squares = 0.0;
        int32_t changes = 0;
        double lowest = column[0];
        double highest = column[0];
        for (int32_t r = 0; r < entries; ++r) {
            squares += column[r] * column[r];
            if (r > 0 && column[r - 1] * column[r] < 0.0) ++changes;
            lowest = std::fmin(lowest, column[r]);
            highest = std::fmax(highest, column[r]);
        }
        level[k] = std::sqrt(gamma * squares / entries);
        signChanges[k] = changes;
        if (k == 0) {
            const double magnitude = std::fmax(std::fabs(highest), std::fabs(lowest));
            // Values from 100 to 112 spread by 12/112, about 0.107, and are rejected: the
            // function's own change would swamp the noise. All-zero samples skip the division.
            if (magnitude > 0.0 && (highest - lowest) / magnitude > 0.1) return -1;
        }
    }
    for (int32_t m = 1; m <= nf - 4; ++m) {
        const double a = level[m], b = level[m + 1], c = level[m + 2];
        const double lmin = std::fmin(a, std::fmin(b, c));
        const double lmax = std::fmax(a, std::fmax(b, c));
        // The largest of the three levels must be below 1.5 times the smallest: 2.0, 2.4 and 2.9
        // pass, 2.0, 2.4 and 3.1 do not. The sign changes tell noise from a smooth trend, whose
        // differences tend to keep one sign. The strict comparison also rejects three zero levels.
        if (0.5 * lmin > lmax - lmin && signChanges[m] > 2) {
            *noise = level[m];
            return 1;
        }
    }
    return 0;
}

int estimateObjNoise(TX_context* ctx, const double* x, int32_t* evaluations) {
    if (ctx->isLeastSquares) return 0;
    const ModelInstance* model = ctx->modelInstance;
    std::vector<CallbackStructure*> objective;
    // A null model leaves the list empty and takes the exact-objective path below.
    for (int32_t s = 0; model && s < model->numCallbacks; ++s)
        if (model->callbacks[s]->evalObj) objective.push_back(model->callbacks[s]);
    // An objective given as data (constant, linear, quadratic) is exact.
    if (objective.empty()) {
        ctx->objErrBound = kEpsilon;
        if (evaluations) *evaluations = 0;
        return 1;
    }

    const int32_t n = ctx->app_n;
    const double* lo = ctx->workVarLo ? ctx->workVarLo : ctx->app_xLoBnds;
    const double* up = ctx->workVarUp ? ctx->workVarUp : ctx->app_xUpBnds;
    const int32_t start = ctx->counters.funcEvals;
    std::vector<double> table(kTableSize, 0.0);
    std::vector<double> p(static_cast<size_t>(n)), point(static_cast<size_t>(n));
    // Receives constraint values from the evaluation calls; the estimate does not use them.
    std::vector<double> c(static_cast<size_t>(ctx->app_m > 0 ? ctx->app_m : 0));
    double h = 0x1p-26;
    int32_t budget = kSampleBudget;
    int32_t i = 0;
    double noise = kEpsilon;
    int result = 0;
    bool success = false;

    // The objective's parts at x + t p, summed over the structures that give
    // them, without the model's data parts.
    auto sample = [&](double t, double* f) {
        // Each point is rebuilt from x, so rounding does not build up from sample to sample.
        blasDcopy(ctx, n, x, 1, point.data(), 1);
        blasDaxpy(ctx, n, t, p.data(), 1, point.data(), 1);
        double sum = 0.0;
        for (CallbackStructure* cb : objective) {
            double part = 0.0;
            if (callbackForFinDiffFC(ctx, cb, 0, point.data(), nullptr, &part, c.data(), nullptr, nullptr, nullptr,
                                     nullptr, ctx->ownerLink) != 0)
                return false;
            sum += part;
        }
        *f = sum;
        return true;
    };

    bool haveBase = false;
    bool failed = false;
    while (!success && !failed) {
        sampleDirection(ctx, p.data(), n);
        // The reach is 10 h because the last sample is taken at t = 10 h. The check is repeated
        // after every change of h.
        if (!fitDirection(x, lo, up, 10.0 * h, p.data(), n)) {
            failed = true;
            break;
        }
        for (;;) {
            double value = table[0];
            // f(0) is evaluated once and kept over restarts.
            if (i > 0 || !haveBase) {
                if (!sample(i * h, &value)) {
                    failed = true;
                    break;
                }
                haveBase = true;
            }
            extendTable(table.data(), i, value);
            // i stays 1, so the next pass replaces sample 1 and keeps f(0). From 2^-26, four
            // increases reach about 0.093; the fifth gives about 4.7 and ends the search.
            if (i == 1 && std::fabs(table[kNoiseTableStride]) < 2.0 * kEpsilon) {
                // No change at all along p: a longer step.
                h *= 50.0;
                budget -= 1;
                failed = h > 1.0;
                break;
            }
            result = noiseDetect(table.data(), i + 1, kNoiseTableStride, &noise);
            if (result == 1) {
                success = true;
                break;
            }
            // Index 10 is the last one tried: eleven samples without a verdict also fall through
            // to the shorter step, just as -1 does.
            if (result == 0 && i <= 9) {
                ++i;
                if (i >= budget) {
                    failed = true;
                    break;
                }
                continue;
            }
            // The samples vary too much: a shorter step.
            h *= 0.01;
            // Samples spent at this step come off the budget. After a full pass to i = 10, 10 of
            // 20 remain, so the next pass stops before taking sample 10.
            budget -= i;
            i = 1;
            failed = h < 1e-15;
            break;
        }
    }

    const double f0 = table[0];
    double relative = kEpsilon;
    if (success) {
        // An error uniform on [-e, e] has standard deviation e / sqrt(3), so this factor turns the
        // noise level into a bound. With f(0) = 1000 and noise 1e-10 the result is about 1.7e-13.
        relative = std::sqrt(3.0) * noise;
        if (f0 > 1.0) relative /= f0;
    }
    const double errBound = std::fmax(kEpsilon, relative);
    ctx->objErrBound = success ? errBound : kEpsilon;
    // One sample evaluates every objective structure: it counts once.
    int32_t used = ctx->counters.funcEvals - start;
    const int32_t k = static_cast<int32_t>(objective.size());
    // With three structures, a counter difference of 21 becomes 7, and the shared counter is set
    // back to match.
    if (k > 1) {
        used /= k;
        ctx->counters.funcEvals = start + used;
    }
    if (evaluations) *evaluations = used;
    // Reset first, so a failed estimate does not keep an earlier factor.
    ctx->objCurvFactor = 1.0;
    if (success && ctx->options.findiff_estnoise == 2 && i > 2)
        ctx->objCurvFactor = curvatureFactor(table.data(), i, h, errBound);
    // Recorded after a failed search too, but not on the two early returns.
    ctx->lastNoiseEstimateIteration = ctx->counters.iterations;

    if (ctx->options.debug == 1 && ctx->options.outlev > 0) {
        if (ctx->counters.iterations != 0) {
            linsysDebugLine(ctx, "***Relative objective error estimation updated: Success=%d, ErrBound=%e, CurvFactor=%e\n",
                            success ? 1 : result, ctx->objErrBound, ctx->objCurvFactor);
        } else if (success) {
            printMessage(ctx, "Relative error bound estimation successful for the objective.\n");
            printMessage(ctx, "Relative error <= %10.4e (curvature factor=%10.4e).\n", ctx->objErrBound,
                         ctx->objCurvFactor);
        } else {
            printMessage(ctx, "Relative error bound estimation failed.\n");
        }
    }
    // On failure this is the last verdict of noiseDetect, 0 or -1; it stays 0 if the search ended
    // before any verdict.
    return success ? 1 : result;
}
