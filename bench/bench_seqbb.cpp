// The sequential branch and bound (mip_method 4) through the public C API:
// T7 of the test models (a convex MIQP) and small MIPLIB 3 files of the
// shared data folder with interior-point node solves (mip_nodealg 1) and with
// the default node method, each with a wall-clock limit; the hybrid method
// (mip_method 2, master LPs by the interior point) on the same files with
// interior-point node solves and on T7. Counters: nodes,
// sub-problem solves, and whether the known optimum (OPTIMA.tsv, 1e-4
// relative) was reached. When Cbc's development package is found, Cbc solves
// the same MPS files beside them.
//
// This is the baseline of the cut families and of the parallel search.
//
//   bench_seqbb [--time_limit=S] [google benchmark flags]
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "mip/mip_models.h"
#include "public_data.h"
#include "tarvex.h"
#include "tarvex_params.h"

#ifdef TARVEX_BENCH_CBC
#include <Cbc_C_Interface.h>
#endif

namespace {

double gTimeLimit = 60.0;

const std::vector<std::string> kMilps = {"p0033", "flugpl", "egout", "mod008", "lseu"};

std::string dataFile(const std::string& name) { return publicDataFile("miplib3", name); }

bool atOptimum(double objective, double known) {
    return std::isfinite(objective) && std::fabs(objective - known) <= 1e-4 * std::max(1.0, std::fabs(known));
}

// The search under test: the sequential branch and bound, or the hybrid
// method with its master LPs by the interior point (mip_lpalg 1).
struct Method {
    int method;
    int lpalg;
};
constexpr Method kSequential{TX_MIP_METHOD_SEQBB, 0};
constexpr Method kHybrid{TX_MIP_METHOD_HQG, 1};

// One solve per iteration; the counters are the last solve's.
void solveTarvex(benchmark::State& state, const std::string& name, bool fromFile, int nodealg, double known,
                 Method method = kSequential) {
    int code = 0, nodes = 0, solves = 0;
    double obj = NAN;
    for (auto _ : state) {
        state.PauseTiming();
        TX_context* ctx = nullptr;
        if (fromFile) {
            TX_new(&ctx);
            if (TX_load_mps_file(ctx, dataFile(name).c_str()) != TX_MPS_READ) {
                TX_free(&ctx);
                state.SkipWithError("read error");
                return;
            }
        } else {
            ctx = mipmodels::newContext(name);
            TX_set_int_param(ctx, TX_PARAM_CONVEX, 1);
        }
        TX_set_int_param(ctx, TX_PARAM_OUTLEV, 0);
        TX_set_int_param(ctx, TX_PARAM_MIP_METHOD, method.method);
        if (method.lpalg) TX_set_int_param(ctx, TX_PARAM_MIP_LPALG, method.lpalg);
        if (nodealg) TX_set_int_param(ctx, TX_PARAM_MIP_NODEALG, nodealg);
        TX_set_double_param(ctx, TX_PARAM_MIP_MAXTIMEREAL, gTimeLimit);
        state.ResumeTiming();
        code = TX_solve(ctx);
        state.PauseTiming();
        obj = NAN;
        if (TX_get_mip_incumbent_obj(ctx, &obj) != 0) obj = NAN;
        TX_get_mip_number_nodes(ctx, &nodes);
        TX_get_mip_number_solves(ctx, &solves);
        TX_free(&ctx);
        state.ResumeTiming();
    }
    state.counters["nodes"] = nodes;
    state.counters["solves"] = solves;
    state.counters["code"] = code;
    state.counters["objective"] = obj;
    state.counters["optimal"] = (code == 0 || code == TX_RC_MIP_EXPLORED_FEAS) && atOptimum(obj, known);
}

#ifdef TARVEX_BENCH_CBC
void solveCbc(benchmark::State& state, const std::string& name, double known) {
    long nodes = 0;
    double obj = NAN;
    bool optimal = false;
    for (auto _ : state) {
        state.PauseTiming();
        Cbc_Model* model = Cbc_newModel();
        Cbc_setLogLevel(model, 0);
        if (Cbc_readMps(model, dataFile(name).c_str()) != 0) {
            Cbc_deleteModel(model);
            state.SkipWithError("read error");
            return;
        }
        Cbc_setLogLevel(model, 0);
        Cbc_setParameter(model, "threads", "1");
        Cbc_setMaximumSeconds(model, gTimeLimit);
        state.ResumeTiming();
        Cbc_solve(model);
        state.PauseTiming();
        obj = Cbc_bestSolution(model) ? Cbc_getObjValue(model) : NAN;
        optimal = Cbc_isProvenOptimal(model) && atOptimum(obj, known);
        nodes = Cbc_getNodeCount(model);
        Cbc_deleteModel(model);
        state.ResumeTiming();
    }
    state.counters["nodes"] = static_cast<double>(nodes);
    state.counters["objective"] = obj;
    state.counters["optimal"] = optimal;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    // Our own flag first; the rest goes to Google Benchmark.
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--time_limit=", 13) == 0)
            gTimeLimit = std::atof(argv[i] + 13);
        else
            rest.push_back(argv[i]);
    }
    int restCount = static_cast<int>(rest.size());
    const double t7 = mipmodels::model("T7").optimum;
    benchmark::RegisterBenchmark("tarvex/T7", [t7](benchmark::State& s) { solveTarvex(s, "T7", false, 0, t7); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("tarvex_hqg/T7",
                                 [t7](benchmark::State& s) { solveTarvex(s, "T7", false, 0, t7, kHybrid); })
        ->Unit(benchmark::kMillisecond);
    const auto optima = publicDataOptima("miplib3");
    for (const std::string& name : kMilps) {
        if (!std::filesystem::exists(dataFile(name))) continue;
        const double known = optima.count(name) ? optima.at(name) : NAN;
        benchmark::RegisterBenchmark(("tarvex_nodealg1/" + name).c_str(),
                                     [name, known](benchmark::State& s) { solveTarvex(s, name, true, 1, known); })
            ->Unit(benchmark::kSecond)
            ->Iterations(1);
        benchmark::RegisterBenchmark(("tarvex_hqg_nodealg1/" + name).c_str(),
                                     [name, known](benchmark::State& s) {
                                         solveTarvex(s, name, true, 1, known, kHybrid);
                                     })
            ->Unit(benchmark::kSecond)
            ->Iterations(1);
        benchmark::RegisterBenchmark(("tarvex_default/" + name).c_str(),
                                     [name, known](benchmark::State& s) { solveTarvex(s, name, true, 0, known); })
            ->Unit(benchmark::kSecond)
            ->Iterations(1);
#ifdef TARVEX_BENCH_CBC
        benchmark::RegisterBenchmark(("cbc/" + name).c_str(),
                                     [name, known](benchmark::State& s) { solveCbc(s, name, known); })
            ->Unit(benchmark::kSecond)
            ->Iterations(1);
#endif
    }
    benchmark::Initialize(&restCount, rest.data());
    if (benchmark::ReportUnrecognizedArguments(restCount, rest.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
