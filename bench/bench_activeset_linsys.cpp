// Assemble, factorise and solve the active-set method's AUG and KKT systems
// on a working set of the scalable Chain problem (tests/hs_problems.h): every
// other constraint row and every fifth variable's lower bound, with a positive
// diagonal Hessian. Each iteration is what an iteration of the method pays:
// assembly, analysis, factorisation (with the inertia of the KKT system) and
// one solve. Compare with bench_ldlt's factoriseAndSolve at equal dimension.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "activeset/activeset_internal.h"
#include "activeset/activeset_steps.h"
#include "core/services.h"
#include "hs_problems.h"
#include "tarvex.h"

namespace {

// The solve hook is a plain function pointer and cannot carry captures, so the body is left here
// and entry forwards to it.
std::function<void(TX_context*)> gBody;
void entry(TX_context* ctx) { gBody(ctx); }

// Writes the working set straight into the state: first the chosen constraint rows, then the
// bounds, numbered in one sequence from 1.
void chainWorkingSet(TX_context* ctx, ActiveSetState& s) {
    for (int64_t k = 0; k < ctx->pre_nnzH; ++k) ctx->preHessValues[k] = 2.0 + 0.5 * static_cast<double>(k % 3);
    const int32_t n = s.sizes.n, R = s.sizes.rowCount;
    int32_t count = 0;
    // A position of 0 means the row is not in the working set. Five rows get 1, 0, 2, 0, 3.
    for (int32_t i = 0; i < R; ++i) s.ws.rowPosition[i] = i % 2 == 0 ? ++count : 0;
    int64_t k = 0;
    for (int64_t e = 0; e < s.sizes.rowJacobianNonzeros; ++e) {
        // The row indices of the Jacobian are one-based, hence the -1 here. Entries of rows
        // outside the set are dropped and the rest packed with their new row number.
        const int32_t position = s.ws.rowPosition[s.rowJacRows[e] - 1];
        if (position == 0) continue;
        s.wsJacRows[k] = position;
        s.wsJacCols[k] = s.rowJacCols[e];
        s.wsJacValues[k++] = s.rowJacValues[e];
    }
    for (int32_t j = 0; j < n; ++j) {
        s.ws.boundSide[j] = j % 5 == 0 ? -1 : 0;
        if (s.ws.boundSide[j] == 0) continue;
        // A bound's row is a unit vector with its 1 in the variable's one-based column. Its number
        // continues after the constraint rows: with 3 of those, variables 0 and 5 get rows 4 and
        // 5.
        s.wsJacRows[k] = ++count;
        s.wsJacCols[k] = j + 1;
        s.wsJacValues[k++] = 1.0;
    }
    s.ws.wsCount = count;
    s.wsJacCount = k;
}

// The timing loop runs inside TX_solve, through the hook, because the assembly routines need the
// state that activeSetInit sets up in a context being solved.
void factoriseAndSolve(benchmark::State& state, bool kkt, int linsolver) {
    const hs::Chain chain(static_cast<int>(state.range(0)));
    TX_context* ctx = nullptr;
    if (TX_new(&ctx) != 0 || chain.load(ctx) != 0) {
        state.SkipWithError("model not loaded");
        return;
    }
    TX_set_int_param(ctx, TX_PARAM_OUTLEV, 0);
    TX_set_int_param(ctx, TX_PARAM_ALGORITHM, 4);
    TX_set_int_param(ctx, TX_PARAM_PRESOLVE, 0);
    TX_set_int_param(ctx, TX_PARAM_LINSOLVER, linsolver);
    // These values stand if activeSetInit does not succeed. The -1 then differs from the 0 working
    // rows, so inertia_ok reports 0.
    double dim = 0.0, negEig = -1.0, workingRows = 0.0, analyses = 0.0, fill = 0.0;
    gBody = [&](TX_context* c) {
        c->work.statusWord = kStatusFinished;
        if (activeSetInit(c) != 1) return;
        ActiveSetState& s = *c->activeSet;
        chainWorkingSet(c, s);
        // One entry per variable and one per working row. With 1000 variables and 999 constraint
        // rows, 500 rows and 200 bounds are in the set and the length is 1700.
        std::vector<double> rhs(static_cast<size_t>(s.sizes.n + s.ws.wsCount));
        for (auto _ : state) {
            // The solve gets this buffer as writable data, so it is reset to give each pass the
            // same right-hand side.
            std::fill(rhs.begin(), rhs.end(), 1.0);
            if (kkt) {
                actsetAssembleKKT(c, 0.0, 0, 0);
                actsetFactorKKT(c);
                actsetSolveKKT(c, rhs.data(), 0);
            } else {
                actsetAssembleAug(c, 0);
                actsetFactorAug(c, 0);
                actsetSolveAug(c, rhs.data(), 0);
            }
            benchmark::DoNotOptimize(rhs.data());
        }
        const ActsetSystem& sys = kkt ? s.kkt : s.aug;
        dim = sys.dim;
        analyses = static_cast<double>(sys.analysisCount);
        fill = sys.solver ? static_cast<double>(sys.solver->info().factorEntries) : 0.0;
        negEig = static_cast<double>(s.kkt.negEig);
        workingRows = s.ws.wsCount;
        c->work.statusWord = kStatusFinished;
    };
    setActiveSetSolveHook(&entry);
    TX_solve(ctx);
    // gBody refers to locals of this function, so the hook is cleared before they go out of scope.
    setActiveSetSolveHook(nullptr);
    TX_free(&ctx);
    state.counters["dim"] = dim;
    state.counters["m_w"] = workingRows;
    state.counters["fill"] = fill;
    // Analyses per factorisation call: above 1 when singular matrices were regularised.
    state.counters["analyses"] = benchmark::Counter(analyses, benchmark::Counter::kAvgIterations);
    // With a positive definite Hessian and independent working rows, a KKT matrix has exactly one
    // negative eigenvalue per working row.
    if (kkt) state.counters["inertia_ok"] = negEig == workingRows ? 1 : 0;
}

void chainSizes(benchmark::internal::Benchmark* b) { b->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond); }

// The last two arguments are kkt and the value for TX_PARAM_LINSOLVER; the chain size comes from
// chainSizes through state.range(0).
BENCHMARK_CAPTURE(factoriseAndSolve, aug_ma27, false, 4)->Apply(chainSizes);
BENCHMARK_CAPTURE(factoriseAndSolve, aug_ma57, false, 5)->Apply(chainSizes);
BENCHMARK_CAPTURE(factoriseAndSolve, aug_pardiso, false, 6)->Apply(chainSizes);
BENCHMARK_CAPTURE(factoriseAndSolve, kkt_ma27, true, 4)->Apply(chainSizes);
BENCHMARK_CAPTURE(factoriseAndSolve, kkt_ma57, true, 5)->Apply(chainSizes);
BENCHMARK_CAPTURE(factoriseAndSolve, kkt_pardiso, true, 6)->Apply(chainSizes);

}  // namespace

BENCHMARK_MAIN();
