// Small MIPLIB 3 problems of the shared data folder solved by Tarvex's
// parallel branch and bound at 1 and 8 threads, each with two node LP
// settings: the default options as a user gets them (node LPs by the active
// set) and node LPs by the interior point with crossover; and, when Cbc's development package is found, by Cbc (single
// thread, quiet) reading the same MPS file, in the same run. Every run has a
// wall-clock limit (60 s by default).
//
// One row per problem, node LP setting and Tarvex team: status, objective, nodes and time of
// each side, Tarvex's time over Cbc's, and at the bottom how many problems
// each side solved to optimality. An objective that differs from the known
// optimum of OPTIMA.tsv (1e-4 relative) is marked with '!' and does not count
// as solved.
//
//   bench_mip [time limit in s] [problem ...]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tarvex.h"
#include "tarvex_params.h"

#ifdef TARVEX_BENCH_CBC
#include <Cbc_C_Interface.h>
#endif

namespace {

struct Run {
    bool ran = false;
    std::string status = "-";
    bool optimal = false;
    double objective = NAN;
    long nodes = 0;
    double seconds = 0.0;
};

std::map<std::string, double> readOptima(const std::string& path) {
    std::map<std::string, double> optima;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string name, value;
        if (!(fields >> name >> value)) continue;
        char* end = nullptr;
        const double v = std::strtod(value.c_str(), &end);
        if (end != value.c_str()) optima[name] = v;
    }
    return optima;
}

bool matches(double objective, double known) {
    return std::isfinite(objective) && std::fabs(objective - known) <= 1e-4 * std::max(1.0, std::fabs(known));
}

std::string tarvexStatus(int code) {
    switch (code) {
        case TX_RC_SOLVED: return "optimal";
        case TX_RC_TIMELIMIT_FEAS: return "time+feas";
        case TX_RC_TIMELIMIT_INFEAS: return "time";
        case TX_RC_NODELIMIT_FEAS: return "nodes+feas";
        case TX_RC_NODELIMIT_INFEAS: return "nodes";
        case TX_RC_MIP_EXPLORED_INFEAS: return "infeasible";
        case TX_RC_MIP_EXPLORED_FEAS: return "explored";
        default: return "rc " + std::to_string(code);
    }
}

// Node LP settings compared: "default" leaves the options as loaded.
struct NodeSetting {
    const char* name;
    bool interiorPoint;
};
constexpr NodeSetting kSettings[] = {{"default", false}, {"ipm", true}};

Run solveTarvex(const std::string& path, const NodeSetting& setting, int team, double timeLimit) {
    Run r;
    TX_context* ctx = nullptr;
    if (TX_new(&ctx) != 0) return r;
    if (TX_load_mps_file(ctx, path.c_str()) != TX_MPS_READ) {
        TX_free(&ctx);
        r.status = "read err";
        return r;
    }
    TX_set_int_param(ctx, TX_PARAM_OUTLEV, 0);
    TX_set_int_param(ctx, TX_PARAM_MIP_METHOD, 1);
    TX_set_int_param(ctx, TX_PARAM_MIP_NUMTHREADS, team);
    if (setting.interiorPoint) {
        TX_set_int_param(ctx, TX_PARAM_MIP_LPALG, 1);
        TX_set_int_param(ctx, TX_PARAM_MIP_NODEALG, 1);
    }
    TX_set_double_param(ctx, TX_PARAM_MIP_MAXTIMEREAL, timeLimit);
    const auto start = std::chrono::steady_clock::now();
    const int code = TX_solve(ctx);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.ran = true;
    r.status = tarvexStatus(code);
    r.optimal = code == TX_RC_SOLVED;
    const bool feasible = code == TX_RC_SOLVED || code == TX_RC_TIMELIMIT_FEAS || code == TX_RC_NODELIMIT_FEAS ||
                          code == TX_RC_MIP_EXPLORED_FEAS;
    if (feasible) TX_get_obj_value(ctx, &r.objective);
    r.nodes = TXR_get_mip_num_nodes(ctx);
    TX_free(&ctx);
    return r;
}

#ifdef TARVEX_BENCH_CBC
Run solveCbc(const std::string& path, double timeLimit) {
    Run r;
    Cbc_Model* model = Cbc_newModel();
    Cbc_setLogLevel(model, 0);
    if (Cbc_readMps(model, path.c_str()) != 0) {
        Cbc_deleteModel(model);
        r.status = "read err";
        return r;
    }
    Cbc_setLogLevel(model, 0);
    Cbc_setParameter(model, "threads", "1");
    Cbc_setMaximumSeconds(model, timeLimit);
    const auto start = std::chrono::steady_clock::now();
    Cbc_solve(model);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.ran = true;
    const bool feasible = Cbc_bestSolution(model) != nullptr;
    if (Cbc_isProvenOptimal(model)) {
        r.status = "optimal";
        r.optimal = true;
    } else if (Cbc_isProvenInfeasible(model)) {
        r.status = "infeasible";
    } else if (Cbc_status(model) == 1) {
        r.status = feasible ? "time+feas" : "time";
    } else {
        r.status = "status " + std::to_string(Cbc_status(model));
    }
    if (feasible) r.objective = Cbc_getObjValue(model);
    r.nodes = Cbc_getNodeCount(model);
    Cbc_deleteModel(model);
    return r;
}
#endif

// The objective with '!' when it is not the known optimum.
std::string shown(const Run& r, const std::map<std::string, double>& optima, const std::string& name) {
    if (!r.ran || !std::isfinite(r.objective)) return "-";
    char buf[64];
    const auto it = optima.find(name);
    const bool bad = it != optima.end() && !matches(r.objective, it->second);
    std::snprintf(buf, sizeof buf, "%.10g%s", r.objective, bad ? "!" : "");
    return buf;
}

bool solved(const Run& r, const std::map<std::string, double>& optima, const std::string& name) {
    if (!r.optimal) return false;
    const auto it = optima.find(name);
    return it == optima.end() || matches(r.objective, it->second);
}

}  // namespace

int main(int argc, char** argv) {
    const double timeLimit = argc > 1 ? std::atof(argv[1]) : 60.0;
    std::vector<std::string> names;
    for (int i = 2; i < argc; ++i) names.emplace_back(argv[i]);
    if (names.empty()) names = {"p0033", "flugpl", "egout", "lseu", "mod008", "stein27", "p0201"};
    const std::string data = std::string(TX_PUBLIC_DATA_DIR) + "/miplib3/";
    const auto optima = readOptima(data + "OPTIMA.tsv");
#ifdef TARVEX_BENCH_CBC
    const bool haveCbc = true;
    std::printf("time limit %g s per run; Cbc %s, 1 thread\n", timeLimit, Cbc_getVersion());
#else
    const bool haveCbc = false;
    std::printf("time limit %g s per run; Cbc not found, no peer comparison\n", timeLimit);
#endif
    std::printf("\n%-8s %-7s %3s | %-10s %14s %8s %8s | %-10s %14s %8s %8s | %7s\n", "problem", "node LP", "thr",
                "Tarvex", "objective", "nodes", "time s", "Cbc", "objective", "nodes", "time s", "Tx/Cbc");
    const std::vector<int> teams = {1, 8};
    constexpr size_t settings = std::size(kSettings);
    std::vector<int> tarvexSolved(settings * teams.size(), 0);
    int cbcSolved = 0, problems = 0;
    for (const auto& name : names) {
        const std::string path = data + name + ".mps.gz";
        if (!std::filesystem::exists(path)) {
            std::printf("%-8s not present, skipped\n", name.c_str());
            continue;
        }
        ++problems;
        Run cbc;
#ifdef TARVEX_BENCH_CBC
        cbc = solveCbc(path, timeLimit);
        if (solved(cbc, optima, name)) ++cbcSolved;
#endif
        for (size_t s = 0; s < settings; ++s) {
            for (size_t t = 0; t < teams.size(); ++t) {
                const Run tx = solveTarvex(path, kSettings[s], teams[t], timeLimit);
                if (solved(tx, optima, name)) ++tarvexSolved[s * teams.size() + t];
                char ratio[32] = "-";
                if (tx.ran && cbc.ran && cbc.seconds > 0)
                    std::snprintf(ratio, sizeof ratio, "%.2f", tx.seconds / cbc.seconds);
                std::printf("%-8s %-7s %3d | %-10s %14s %8ld %8.3f | %-10s %14s %8ld %8.3f | %7s\n", name.c_str(),
                            kSettings[s].name, teams[t], tx.status.c_str(), shown(tx, optima, name).c_str(), tx.nodes,
                            tx.seconds, cbc.status.c_str(), shown(cbc, optima, name).c_str(), cbc.nodes, cbc.seconds,
                            ratio);
                std::fflush(stdout);
            }
        }
    }
    std::printf("\nsolved to the known optimum, of %d:", problems);
    for (size_t s = 0; s < settings; ++s)
        for (size_t t = 0; t < teams.size(); ++t)
            std::printf(" Tarvex %s %d thr %d;", kSettings[s].name, teams[t], tarvexSolved[s * teams.size() + t]);
    if (haveCbc) std::printf(" Cbc %d", cbcSolved);
    std::printf("\n");
    return 0;
}
