// The active-set and SQP methods end to end through the public C API, beside
// the interior-point method and the interior-point method followed by crossover:
// the Hock-Schittkowski problems (given through routines, and HS76 and an LP
// given as structure) and a seeded family of dense convex QPs (n = 10, 30,
// 100 variables, n/2 dense linear inequalities). Reported per run: return
// code, iterations, function, gradient and Hessian evaluations and the
// fastest of 5 solves. The summary gives each run's ratios to algorithm 1 and
// marks a run that does not end with 0 at algorithm 1's objective (1e-6).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "hs_problems.h"
#include "tarvex.h"
#include "tarvex_params.h"

namespace {

// One solve's figures. The time starts at 1e300 so that the first std::min against a measured time
// takes the measured one.
struct Outcome {
    int status = 0;
    int iterations = 0;
    int fcEvals = 0, gaEvals = 0, hEvals = 0;
    double objective = 0.0;
    double seconds = 1e300;  // fastest solve
};

// The values index kRunNames and kAlgorithm, so a new run needs an entry at the same place in both
// arrays. They also key the inner map of gResults, which puts kBarrier, the base of the ratios,
// first in each problem's block.
enum Run { kBarrier = 0, kActiveSet = 1, kCrossover = 2, kSqp = 3 };
const char* const kRunNames[] = {"alg1", "alg3", "alg1+cross", "alg4"};
const int kAlgorithm[] = {1, 3, 1, 4};

// Filled by the benchmark bodies and read by printSummary once they have run. The map sorts by
// name, so gOrder keeps the order of registration for the table.
std::map<std::string, std::map<int, Outcome>> gResults;
std::vector<std::string> gOrder;

// min 0.5 x'Hx + g'x subject to A x <= b, H = M'M + I, b > 0 so that 0 is
// feasible; the entries of M, g and A are uniform in [-1, 1] from the seed.
struct DenseQp {
    int n, m;
    std::vector<int> quadVars1, quadVars2, linVars, rows, cols;
    std::vector<double> quadCoefs, linCoefs, coefs, b;

    // The draws are taken in a fixed order: M, the linear coefficients, then each row of A
    // followed by its entry of b. Reordering these loops changes the problem a seed gives.
    DenseQp(int size, unsigned seed) : n(size), m(size / 2) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        std::vector<double> M(static_cast<size_t>(n) * n), H(static_cast<size_t>(n) * n, 0.0);
        for (double& v : M) v = u(rng);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                // The 1 on the diagonal makes x'Hx = |Mx|^2 + |x|^2, positive for x other than 0.
                // The QP is strictly convex with a single minimiser, so the methods' objectives
                // can be compared.
                double s = i == j ? 1.0 : 0.0;
                for (int k = 0; k < n; ++k) s += M[static_cast<size_t>(k) * n + i] * M[static_cast<size_t>(k) * n + j];
                H[static_cast<size_t>(i) * n + j] = s;
            }
        // 0.5 x'Hx as terms c x_i x_j over i <= j.
        for (int i = 0; i < n; ++i)
            for (int j = i; j < n; ++j) {
                quadVars1.push_back(i);
                quadVars2.push_back(j);
                // H_ij and H_ji each give half of the x_i x_j term, so an off-diagonal term takes
                // the whole H_ij and a diagonal one half. H = [2 1; 1 3] becomes 1 x0^2 + 1 x0 x1
                // + 1.5 x1^2.
                quadCoefs.push_back(i == j ? 0.5 * H[static_cast<size_t>(i) * n + i] : H[static_cast<size_t>(i) * n + j]);
            }
        // The factor puts the linear coefficients in [-10, 10).
        for (int j = 0; j < n; ++j) linVars.push_back(j), linCoefs.push_back(10.0 * u(rng));
        for (int i = 0; i < m; ++i) {
            for (int j = 0; j < n; ++j) rows.push_back(i), cols.push_back(j), coefs.push_back(u(rng));
            // Maps a draw from [-1, 1) to [0.1, 1.1), so x = 0 satisfies each row with a slack of
            // at least 0.1.
            b.push_back(0.1 + 0.5 * (u(rng) + 1.0));
        }
    }
    // The first nonzero code skips the remaining calls and is returned. Variables and rows are
    // added before the structure that refers to them by index.
    int load(TX_context_ptr ctx) const {
        std::vector<double> lo(static_cast<size_t>(m), -TX_INFBOUND);
        int rc = TX_add_vars(ctx, n, nullptr);
        if (rc == 0) rc = TX_add_cons(ctx, m, nullptr);
        if (rc == 0) rc = TX_set_con_lobnds_all(ctx, lo.data());
        if (rc == 0) rc = TX_set_con_upbnds_all(ctx, b.data());
        if (rc == 0)
            rc = TX_add_con_linear_struct(ctx, static_cast<int64_t>(coefs.size()), rows.data(), cols.data(),
                                          coefs.data());
        if (rc == 0) rc = TX_add_obj_linear_struct(ctx, n, linVars.data(), linCoefs.data());
        if (rc == 0)
            rc = TX_add_obj_quadratic_struct(ctx, static_cast<int64_t>(quadCoefs.size()), quadVars1.data(),
                                             quadVars2.data(), quadCoefs.data());
        return rc;
    }
};

// Builds a new context for each call, so nothing carries over from one solve to the next. A
// failure before the solve comes back as status -1 with the other fields at their defaults.
template <class Load>
Outcome solveOnce(Load load, int run) {
    Outcome out;
    TX_context_ptr ctx = nullptr;
    if (TX_new(&ctx) != 0) return Outcome{-1};
    TX_set_int_param(ctx, TX_PARAM_OUTLEV, 0);
    TX_set_int_param(ctx, TX_PARAM_ALGORITHM, kAlgorithm[run]);
    // This parameter is all that separates the crossover run from the plain run of algorithm 1.
    if (run == kCrossover) TX_set_int_param(ctx, TX_PARAM_BAR_MAXCROSSIT, 3);
    if (load(ctx) != 0) {
        TX_free(&ctx);
        return Outcome{-1};
    }
    // Only TX_solve lies between the clock readings; creating and loading the model are left out
    // of the reported time.
    const auto start = std::chrono::steady_clock::now();
    out.status = TX_solve(ctx);
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    TX_get_number_iters(ctx, &out.iterations);
    TX_get_number_FC_evals(ctx, &out.fcEvals);
    TX_get_number_GA_evals(ctx, &out.gaEvals);
    TX_get_number_H_evals(ctx, &out.hEvals);
    TX_get_obj_value(ctx, &out.objective);
    TX_free(&ctx);
    return out;
}

// The benchmark bodies run long after this function has returned, so they capture name, run and
// load by value. Whatever load itself points to must live until the benchmarks are done.
template <class Load>
void registerProblem(const std::string& name, Load load) {
    gOrder.push_back(name);
    for (int run : {kBarrier, kActiveSet, kSqp, kCrossover}) {
        const std::string label = std::string(kRunNames[run]) + "/" + name;
        benchmark::RegisterBenchmark(label.c_str(),
                                     [name, run, load](benchmark::State& state) {
                                         // Ends up with the code, counts and objective of the last
                                         // solve but the shortest time of all: times of 3.0, 2.0
                                         // and 2.5 ms report 2.0 ms beside the third solve's
                                         // counts.
                                         Outcome best;
                                         for (auto _ : state) {
                                             const Outcome o = solveOnce(load, run);
                                             const double fastest = std::min(best.seconds, o.seconds);
                                             best = o;
                                             best.seconds = fastest;
                                         }
                                         gResults[name][run] = best;
                                         state.counters["status"] = best.status;
                                         state.counters["iterations"] = best.iterations;
                                         state.counters["fc"] = best.fcEvals;
                                         state.counters["ga"] = best.gaEvals;
                                         state.counters["h"] = best.hEvals;
                                     })
            ->Iterations(5)
            ->Unit(benchmark::kMillisecond);
    }
}

void registerAll() {
    for (const hs::Problem& p : hs::problems())
        registerProblem(p.name, [&p](TX_context_ptr ctx) { return hs::load(ctx, p); });
    for (const char* name : {"HS76", "LP3x2"}) {
        const hs::Structured* p = hs::findStructured(name);
        registerProblem(name, [p](TX_context_ptr ctx) { return p->load(ctx); });
    }
    // The four runs of one size share a single instance, which the copies of the lambda keep
    // alive. Adding n to the seed gives each size its own repeatable problem, with 5, 15 and 50
    // rows.
    for (int n : {10, 30, 100}) {
        auto qp = std::make_shared<DenseQp>(n, 20261218u + static_cast<unsigned>(n));
        registerProblem("denseqp/" + std::to_string(n), [qp](TX_context_ptr ctx) { return qp->load(ctx); });
    }
}

// A zero base, such as a solve without iterations, gives 0 instead of a division by zero.
double ratio(double a, double b) { return b > 0.0 ? a / b : 0.0; }

void printSummary() {
    std::printf("\n%-12s %-10s %6s %5s %5s %5s %5s %10s %18s %8s %8s %s\n", "problem", "run", "code", "iters", "fc",
                "ga", "h", "time [ms]", "objective", "it/alg1", "t/alg1", "check");
    int failures = 0;
    for (const std::string& name : gOrder) {
        const auto runs = gResults.find(name);
        // A benchmark filter can leave a registered problem without results.
        if (runs == gResults.end()) continue;
        // When algorithm 1 was filtered out there is no base: the ratio columns are omitted and
        // the check rests on the return code alone.
        const auto base = runs->second.find(kBarrier);
        for (const auto& [run, o] : runs->second) {
            std::printf("%-12s %-10s %6d %5d %5d %5d %5d %10.3f %18.10e", name.c_str(), kRunNames[run], o.status,
                        o.iterations, o.fcEvals, o.gaEvals, o.hEvals, 1e3 * o.seconds, o.objective);
            bool ok = o.status == 0;
            if (base != runs->second.end()) {
                const Outcome& b = base->second;
                std::printf(" %8.3f %8.3f", ratio(o.iterations, b.iterations), ratio(o.seconds, b.seconds));
                // Relative for large objectives and absolute below 1: a base of 500 allows a
                // difference of 5e-4, a base of 0.01 allows 1e-6. The test is two-sided, so a
                // lower objective fails as well.
                ok = ok && std::fabs(o.objective - b.objective) <= 1e-6 * std::max(1.0, std::fabs(b.objective));
            }
            std::printf(" %s\n", ok ? "ok" : "FAIL");
            if (!ok) ++failures;
        }
    }
    std::printf("\n%d run(s) off the pass mark (code 0 at algorithm 1's objective to 1e-6)\n", failures);
}

}  // namespace

// Registration must precede the run, and the summary must follow it because gResults is empty
// until then. Failures counted in the summary do not change the exit code.
int main(int argc, char** argv) {
    registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printSummary();
    return 0;
}
