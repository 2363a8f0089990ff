// The active-set method's LP subproblems through the internal LP back end,
// by start mode, beside Clp's own load and dual simplex of the same data.
//
// The LP: min c'x with x_j + x_(j+1) + x_(j+2) >= 1 + (j mod 5) and
// 0 <= x <= 10 (n = 1e3, 1e4, 1e5), loaded through the C API; the
// initialisation of the active-set method builds its LP subproblem at the
// start point, which the benchmarks then solve:
//   tarvex/cold     start mode 0: clean, load and solve from scratch;
//   tarvex/all      start mode 3: every array again, the basis kept;
//   tarvex/bounds   start mode 1: objective and column bounds;
//   tarvex/objective start mode 2: the objective alone;
//   clp/cold, clp/bounds, clp/objective: Clp's own load and initial dual
//   solve, and its dual re-solve after the same changes.
// Re-solves alternate between two objectives (and two sets of bounds) so that
// each one pivots. A closing table gives the back end's overhead over Clp's
// own cold solve and each warm re-solve's time against the cold one.
#include <benchmark/benchmark.h>

#include <ClpSimplex.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "activeset/activeset_internal.h"
#include "activeset/activeset_steps.h"
#include "core/services.h"
#include "tarvex.h"

namespace {

const std::vector<int>& sizes() {
    static const std::vector<int> s = {1000, 10000, 100000};
    return s;
}

// The active-set run stops after building the LP at the start point.
void buildLpOnly(TX_context* ctx) {
    if (!activeSetInit(ctx)) return;
    setupLpSubproblem(ctx, ctx->activeSet->lpPenaltyMode);
    ctx->work.statusWord = kStatusFinished;
}

struct Prepared {
    TX_context* ctx = nullptr;
    // Two variants of each changed array, as the LP layer holds them.
    std::vector<double> objective[2], columnUpper[2];
    // The LP as loaded, for Clp's own runs.
    int32_t columns = 0, rows = 0;
    std::vector<int32_t> starts, rowIndex;
    std::vector<double> values, columnLower, rowLower, rowUpper;
    ~Prepared() {
        if (ctx) TX_free(&ctx);
    }
};

std::unique_ptr<Prepared> prepare(int n) {
    auto p = std::make_unique<Prepared>();
    TX_new(&p->ctx);
    TX_context* ctx = p->ctx;
    const int m = n - 2;
    std::vector<int> vars(n), cons(m), rowOf, colOf;
    std::vector<double> lo(n, 0.0), up(n, 10.0), c(n), b(m), coefs;
    for (int j = 0; j < n; ++j) {
        vars[j] = j;
        c[j] = 1.0 + 0.1 * (j % 7);
    }
    for (int i = 0; i < m; ++i) {
        cons[i] = i;
        b[i] = 1.0 + i % 5;
        for (int k = 0; k < 3; ++k) {
            rowOf.push_back(i);
            colOf.push_back(i + k);
            coefs.push_back(1.0);
        }
    }
    TX_add_vars(ctx, n, nullptr);
    TX_set_var_lobnds_all(ctx, lo.data());
    TX_set_var_upbnds_all(ctx, up.data());
    TX_add_cons(ctx, m, nullptr);
    TX_set_con_lobnds_all(ctx, b.data());
    TX_add_con_linear_struct(ctx, static_cast<int64_t>(coefs.size()), rowOf.data(), colOf.data(), coefs.data());
    TX_add_obj_linear_struct(ctx, n, vars.data(), c.data());
    TX_set_int_param(ctx, TX_PARAM_OUTLEV, 0);
    TX_set_int_param(ctx, TX_PARAM_PRESOLVE, 0);
    TX_set_int_param(ctx, TX_PARAM_ALGORITHM, 3);
    setActiveSetSolveHook(&buildLpOnly);
    TX_solve(ctx);
    setActiveSetSolveHook(nullptr);

    const ActiveSetState& s = *ctx->activeSet;
    p->columns = s.lpColumnCount;
    p->rows = s.lpRowCount;
    for (int v = 0; v < 2; ++v) {
        p->objective[v].assign(s.lpObjective, s.lpObjective + p->columns);
        p->columnUpper[v].assign(s.lpColumnUpper, s.lpColumnUpper + p->columns);
    }
    for (int j = 0; j < p->columns; j += 3) p->objective[1][j] *= 1.5;
    for (int j = 0; j < p->columns; j += 5) p->columnUpper[1][j] = 0.5;
    for (int j = 0; j <= p->columns; ++j) p->starts.push_back(static_cast<int32_t>(s.lpColumnStarts[j]));
    p->rowIndex.assign(s.lpRowIndex, s.lpRowIndex + s.lpColumnStarts[p->columns]);
    p->values.assign(s.lpValues, s.lpValues + s.lpColumnStarts[p->columns]);
    p->columnLower.assign(s.lpColumnLower, s.lpColumnLower + p->columns);
    p->rowLower.assign(s.lpRowLower, s.lpRowLower + p->rows);
    p->rowUpper.assign(s.lpRowUpper, s.lpRowUpper + p->rows);
    return p;
}

Prepared& preparedFor(int n) {
    static std::map<int, std::unique_ptr<Prepared>> cache;
    auto& slot = cache[n];
    if (!slot) slot = prepare(n);
    return *slot;
}

std::map<std::string, double> gSeconds;  // best time per benchmark

template <class Body>
void timed(benchmark::State& state, const std::string& name, Body&& body) {
    double best = 1e300;
    int64_t k = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        body(k++);
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    gSeconds[name] = best;
}

void runLayer(benchmark::State& state, const std::string& name, int n, int32_t mode) {
    Prepared& p = preparedFor(n);
    ActiveSetState& s = *p.ctx->activeSet;
    // A cold solve of variant 0 first leaves a loaded model for the warm ones;
    // every timed solve then changes to the other variant.
    std::copy(p.objective[0].begin(), p.objective[0].end(), s.lpObjective);
    std::copy(p.columnUpper[0].begin(), p.columnUpper[0].end(), s.lpColumnUpper);
    s.lpStartMode = kLpLoadAll;
    solveLpClp(p.ctx);
    int64_t iterations = 0, solves = 0;
    timed(state, name, [&](int64_t k) {
        const int v = static_cast<int>((k + 1) % 2);
        std::copy(p.objective[v].begin(), p.objective[v].end(), s.lpObjective);
        if (mode == kLpObjectiveAndColumnBounds)
            std::copy(p.columnUpper[v].begin(), p.columnUpper[v].end(), s.lpColumnUpper);
        s.lpStartMode = mode;
        solveLpClp(p.ctx);
        iterations += s.lpIterations;
        ++solves;
    });
    state.counters["status"] = s.lpStatus;
    state.counters["iterations"] = static_cast<double>(iterations) / std::max<int64_t>(solves, 1);
    state.counters["objective"] = s.lpObjectiveValue;
}

void loadPeer(ClpSimplex& m, const Prepared& p, const double* objective, const double* columnUpper) {
    m.loadProblem(p.columns, p.rows, p.starts.data(), p.rowIndex.data(), p.values.data(), p.columnLower.data(),
                  columnUpper, objective, p.rowLower.data(), p.rowUpper.data());
    m.setLogLevel(0);
    // The tolerances the back end sets for a linear problem.
    m.setPrimalTolerance(1e-8);
    m.setDualTolerance(1e-7);
}

void runPeer(benchmark::State& state, const std::string& name, int n, int32_t mode) {
    const Prepared& p = preparedFor(n);
    ClpSimplex warm;
    loadPeer(warm, p, p.objective[0].data(), p.columnUpper[0].data());
    warm.initialDualSolve();
    int64_t iterations = 0, solves = 0;
    int32_t status = 0;
    timed(state, name, [&](int64_t k) {
        const int v = static_cast<int>((k + 1) % 2);
        if (mode == kLpLoadAll) {
            ClpSimplex m;
            loadPeer(m, p, p.objective[v].data(), p.columnUpper[0].data());
            m.initialDualSolve();
            iterations += m.numberIterations();
            status = m.status();
        } else {
            warm.chgObjCoefficients(p.objective[v].data());
            if (mode == kLpObjectiveAndColumnBounds) warm.chgColumnUpper(p.columnUpper[v].data());
            warm.dual();
            iterations += warm.numberIterations();
            status = warm.status();
        }
        ++solves;
    });
    state.counters["status"] = status;
    state.counters["iterations"] = static_cast<double>(iterations) / std::max<int64_t>(solves, 1);
}

const char* modeName(int32_t mode) {
    switch (mode) {
        case kLpLoadAll: return "cold";
        case kLpAllButBasis: return "all";
        case kLpObjectiveAndColumnBounds: return "bounds";
        default: return "objective";
    }
}

std::string key(const char* who, int32_t mode, int n) {
    return std::string(who) + "/" + modeName(mode) + "/" + std::to_string(n);
}

void registerAll() {
    for (int n : sizes()) {
        for (int32_t mode : {kLpLoadAll, kLpAllButBasis, kLpObjectiveAndColumnBounds, kLpObjectiveOnly}) {
            const std::string name = key("tarvex", mode, n);
            benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& s) { runLayer(s, name, n, mode); })
                ->Unit(benchmark::kMillisecond);
        }
        for (int32_t mode : {kLpLoadAll, kLpObjectiveAndColumnBounds, kLpObjectiveOnly}) {
            const std::string name = key("clp", mode, n);
            benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& s) { runPeer(s, name, n, mode); })
                ->Unit(benchmark::kMillisecond);
        }
    }
}

void printSummary() {
    auto ms = [](const std::string& k) {
        const auto it = gSeconds.find(k);
        return it == gSeconds.end() ? 0.0 : 1e3 * it->second;
    };
    std::printf("\ntimes in ms; overhead: the back end's cold solve over Clp's own; warm/cold: re-solve over cold\n");
    std::printf("%8s %10s %10s %9s | %10s | %10s %10s | %10s %10s | %9s %9s %9s\n", "n", "cold", "clp cold",
                "overhead", "all", "bounds", "clp bnds", "objective", "clp obj", "all/cold", "bnd/cold", "obj/cold");
    for (int n : sizes()) {
        const double cold = ms(key("tarvex", kLpLoadAll, n)), peer = ms(key("clp", kLpLoadAll, n));
        if (cold <= 0.0) continue;
        const double all = ms(key("tarvex", kLpAllButBasis, n));
        const double bounds = ms(key("tarvex", kLpObjectiveAndColumnBounds, n));
        const double objective = ms(key("tarvex", kLpObjectiveOnly, n));
        std::printf("%8d %10.3f %10.3f %8.1f%% | %10.3f | %10.3f %10.3f | %10.3f %10.3f | %9.3f %9.3f %9.3f\n", n,
                    cold, peer, peer > 0.0 ? 100.0 * (cold / peer - 1.0) : 0.0, all, bounds,
                    ms(key("clp", kLpObjectiveAndColumnBounds, n)), objective, ms(key("clp", kLpObjectiveOnly, n)),
                    all / cold, bounds / cold, objective / cold);
    }
}

}  // namespace

int main(int argc, char** argv) {
    registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printSummary();
    return 0;
}
