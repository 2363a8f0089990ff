// The mapping around one evaluation (preToAppEvalPoint + appToPreEvalResults)
// on generated LPs whose presolve eliminates 1e4, 2e4, 1e5 and 2e5
// variables through rows: per block of nine variables one singleton column,
// two chained simple substitutions and one n-ary substitution. The mapping
// runs around every evaluation of every iteration, so its time must grow
// with the number of eliminated variables and no faster: the closing table
// gives the time per evaluation and, for each doubling, the ratio (about 2
// expected). No peer: the mapping is this library's own.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/guard.h"
#include "eval/auto_options.h"
#include "presolve/presolve.h"
#include "presolve/presolve_data.h"
#include "tarvex.h"
#include "tarvex_params.h"

namespace {

constexpr double kInf = TX_INFBOUND;
constexpr int kVarsPerBlock = 9;
constexpr int kEliminatedPerBlock = 4;

struct Term {
    int con, var;
    double coef;
};

struct Model {
    std::vector<Term> terms;
    std::vector<double> xLo, xUp, cLo, cUp, cost;
};

// `blocks` copies of one block of nine variables and seven rows:
//   chain:     c0: x1 + x2 = 2, c1: x0 + x1 = 3, c2: x2 + x3 >= 1, c3: x0 + x3 <= 8
//              (x2 = 2 - x1, then x1 = 3 - x0)
//   n-ary:     c4: u + y + z = 1, c5: 2 u + w <= 3 (u free leaves through c4)
//   singleton: c6: s + x0 + w = 5 (s free, in no other row)
// with x0..x3, u, y, z, w, s the block's variables in that order.
Model generate(int blocks) {
    const double lo[kVarsPerBlock] = {0, -kInf, -kInf, 0, -kInf, 0, 0, 0, -kInf};
    const double up[kVarsPerBlock] = {10, kInf, kInf, 10, kInf, 10, 10, 10, kInf};
    const double c[kVarsPerBlock] = {1, 0, 0, 2, 1, 2, 3, 1, 0};
    const double rLo[] = {2, 3, 1, -kInf, 1, -kInf, 5};
    const double rUp[] = {2, 3, kInf, 8, 1, 3, 5};
    const Term block[] = {{0, 1, 1}, {0, 2, 1}, {1, 0, 1}, {1, 1, 1}, {2, 2, 1}, {2, 3, 1}, {3, 0, 1}, {3, 3, 1},
                          {4, 4, 1}, {4, 5, 1}, {4, 6, 1}, {5, 4, 2}, {5, 7, 1}, {6, 0, 1}, {6, 7, 1}, {6, 8, 1}};
    Model model;
    for (int b = 0; b < blocks; ++b) {
        model.xLo.insert(model.xLo.end(), lo, lo + kVarsPerBlock);
        model.xUp.insert(model.xUp.end(), up, up + kVarsPerBlock);
        model.cost.insert(model.cost.end(), c, c + kVarsPerBlock);
        model.cLo.insert(model.cLo.end(), rLo, rLo + 7);
        model.cUp.insert(model.cUp.end(), rUp, rUp + 7);
        for (const Term& t : block) model.terms.push_back({7 * b + t.con, kVarsPerBlock * b + t.var, t.coef});
    }
    return model;
}

struct Outcome {
    double seconds = 0.0;  // per evaluation, fastest batch
    int eliminated = 0;
    int singletons = 0, simple = 0, nary = 0;
};
std::map<int, Outcome> gOutcomes;  // by target number of eliminated variables

// Builds and presolves the model as a solve would up to the first iteration;
// the host-space arrays hold what the start point's evaluation leaves.
TX_context* presolvedModel(const Model& model) {
    TX_context* ctx = nullptr;
    if (TX_new(&ctx) != 0) return nullptr;
    TX_set_int_param(ctx, TX_PARAM_OUTLEV, 0);
    TX_set_int_param(ctx, TX_PARAM_PRESOLVE, 1);
    TX_set_int_param(ctx, TX_PARAM_SCALE, 0);
    const int n = static_cast<int>(model.xLo.size());
    const int m = static_cast<int>(model.cLo.size());
    TX_add_vars(ctx, n, nullptr);
    TX_set_var_lobnds_all(ctx, model.xLo.data());
    TX_set_var_upbnds_all(ctx, model.xUp.data());
    TX_add_cons(ctx, m, nullptr);
    TX_set_con_lobnds_all(ctx, model.cLo.data());
    TX_set_con_upbnds_all(ctx, model.cUp.data());
    std::vector<int> cons, vars, objVars;
    std::vector<double> coefs;
    for (const Term& t : model.terms) {
        cons.push_back(t.con);
        vars.push_back(t.var);
        coefs.push_back(t.coef);
    }
    TX_add_con_linear_struct(ctx, static_cast<int64_t>(coefs.size()), cons.data(), vars.data(), coefs.data());
    for (int j = 0; j < n; ++j) objVars.push_back(j);
    TX_add_obj_linear_struct(ctx, n, objVars.data(), model.cost.data());
    if (TX_update(ctx) != 0) {
        TX_free(&ctx);
        return nullptr;
    }
    // The Jacobian is sorted by row, then variable, as the terms are once
    // sorted the same way (each (row, variable) pair occurs once).
    std::vector<Term> sorted(model.terms);
    std::sort(sorted.begin(), sorted.end(),
              [](const Term& a, const Term& b) { return a.con != b.con ? a.con < b.con : a.var < b.var; });
    const int rc = runArmed(ctx, true, [&] {
        resolvePresolveAuto(ctx);
        std::copy(model.cost.begin(), model.cost.end(), ctx->objGrad);
        if (ctx->app_nnzJ != static_cast<int64_t>(sorted.size())) return -1;
        for (int64_t e = 0; e < ctx->app_nnzJ; ++e) ctx->jacValues[e] = sorted[static_cast<size_t>(e)].coef;
        ctx->startEvalState = 3;
        return presolveAnalyze(ctx);
    });
    if (rc != 1) TX_free(&ctx);
    return ctx;
}

void runMapping(benchmark::State& state, int target) {
    TX_context* ctx = presolvedModel(generate(target / kEliminatedPerBlock));
    if (!ctx) {
        state.SkipWithError("presolve failed");
        return;
    }
    Outcome& out = gOutcomes[target];
    out.eliminated = ctx->app_n - ctx->pre_n;
    out.singletons = ctx->presolve->nSingletonVars;
    out.simple = ctx->presolve->nSimpleSubst;
    out.nary = ctx->presolve->nNarySubst;
    out.seconds = 1e300;
    constexpr int kBatch = 20;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        runArmed(ctx, true, [&] {
            for (int k = 0; k < kBatch; ++k) {
                ctx->work.statusWord = kStatusEvalGA;
                preToAppEvalPoint(ctx, ctx->presolve);
                appToPreEvalResults(ctx, ctx->presolve);
            }
            return 0;
        });
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds / kBatch);
        out.seconds = std::min(out.seconds, seconds / kBatch);
    }
    state.counters["eliminated"] = out.eliminated;
    TX_free(&ctx);
}

void printSummary() {
    std::printf("\nMapping around one evaluation (fastest batch)\n");
    std::printf("%12s %10s %10s %10s %10s %14s %10s\n", "eliminated", "singleton", "simple", "n-ary", "target",
                "time [us]", "ratio");
    const Outcome* previous = nullptr;
    int previousTarget = 0;
    for (const auto& [target, out] : gOutcomes) {
        std::printf("%12d %10d %10d %10d %10d %14.1f", out.eliminated, out.singletons, out.simple, out.nary, target,
                    1e6 * out.seconds);
        if (previous && target == 2 * previousTarget) std::printf(" %10.2f", out.seconds / previous->seconds);
        std::printf("\n");
        previous = &out;
        previousTarget = target;
    }
    std::printf("(ratio: time against the size half as large; about 2 expected)\n");
}

}  // namespace

int main(int argc, char** argv) {
    for (int target : {10000, 20000, 100000, 200000})
        benchmark::RegisterBenchmark(("mapping/" + std::to_string(target)).c_str(),
                                     [target](benchmark::State& s) { runMapping(s, target); })
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond)
            ->Iterations(10);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printSummary();
    return 0;
}
