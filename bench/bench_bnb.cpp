// The parallel branch and bound at teams of 1, 2, 4, 8 and 16 threads, one
// run at a time, through the public C API:
//   miqp-<k>  a generated convex mixed-integer QP whose node sub-problems
//             hold more than 100 rows (so the native LDL' serves them);
//   p0548, lseu, vpm1 of the shared data folder when present (node LPs by
//             the interior point).
// Every run stops at the same node limit, so each team does the same work.
// For each problem and team: time, nodes, the speed-up over team 1 and
// whether the objective and the node count equal team 1's (they must: the
// search is deterministic).
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tarvex.h"
#include "tarvex_params.h"

namespace {

// min sum_i (x_i - a_i)^2 + (y_i - b_i)^2 over x continuous in [0, 10] and y
// integer in [0, 10], with x_i + y_i <= c_i and the window rows
// y_i + y_(i+1) + y_(i+2) >= d_i: 2n rows, n integer variables.
TX_context* miqp(int n, unsigned seed) {
    TX_context* ctx = nullptr;
    if (TX_new(&ctx) != 0) return nullptr;
    std::srand(seed);
    const auto uniform = [](double lo, double hi) { return lo + (hi - lo) * (std::rand() / (RAND_MAX + 1.0)); };
    TX_add_vars(ctx, 2 * n, nullptr);
    for (int j = 0; j < 2 * n; ++j) {
        TX_set_var_lobnd(ctx, j, 0.0);
        TX_set_var_upbnd(ctx, j, 10.0);
        if (j >= n) TX_set_var_type(ctx, j, TX_VARTYPE_INTEGER);
    }
    double constant = 0.0;
    for (int i = 0; i < n; ++i) {
        const double a = uniform(1.0, 6.0), b = uniform(1.0, 6.0);
        TX_add_obj_quadratic_term(ctx, i, i, 1.0);
        TX_add_obj_quadratic_term(ctx, n + i, n + i, 1.0);
        TX_add_obj_linear_term(ctx, i, -2 * a);
        TX_add_obj_linear_term(ctx, n + i, -2 * b);
        constant += a * a + b * b;
    }
    TX_add_obj_constant(ctx, constant);
    TX_add_cons(ctx, 2 * n, nullptr);
    for (int i = 0; i < n; ++i) {
        TX_add_con_linear_term(ctx, i, i, 1.0);
        TX_add_con_linear_term(ctx, i, n + i, 1.0);
        TX_set_con_upbnd(ctx, i, uniform(4.0, 9.0));
        for (int k = 0; k < 3; ++k) TX_add_con_linear_term(ctx, n + i, n + (i + k) % n, 1.0);
        TX_set_con_lobnd(ctx, n + i, uniform(6.0, 12.0));
    }
    return ctx;
}

struct Run {
    int code = 0;
    double objective = NAN;
    int nodes = 0;
    double seconds = 0.0;
};

// 0: the automatic choice. The sparse LDL' engine serialises its calls
// process-wide, so node sub-solves that reach it do not run side by side;
// the dense QR (3) does.
int gLinsolver = 0;

Run solve(const std::function<TX_context*()>& make, int team, int maxNodes) {
    Run r;
    TX_context* ctx = make();
    if (!ctx) return r;
    TX_set_int_param(ctx, TX_PARAM_OUTLEV, 0);
    TX_set_int_param(ctx, TX_PARAM_MIP_METHOD, 1);
    TX_set_int_param(ctx, TX_PARAM_MIP_NUMTHREADS, team);
    TX_set_int_param(ctx, TX_PARAM_MIP_LPALG, 1);
    TX_set_int_param(ctx, TX_PARAM_MIP_NODEALG, 1);
    if (maxNodes > 0) TX_set_int_param(ctx, TX_PARAM_MIP_MAXNODES, maxNodes);
    if (gLinsolver > 0) TX_set_int_param(ctx, TX_PARAM_LINSOLVER, gLinsolver);
    const auto start = std::chrono::steady_clock::now();
    r.code = TX_solve(ctx);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    TX_get_obj_value(ctx, &r.objective);
    r.nodes = TXR_get_mip_num_nodes(ctx);
    TX_free(&ctx);
    return r;
}

void bench(const std::string& name, const std::function<TX_context*()>& make, int maxNodes) {
    std::printf("\n%-10s %5s %6s %10s %8s %10s %18s %6s\n", "problem", "team", "code", "time (s)", "nodes", "speed-up",
                "objective", "same");
    Run first;
    for (const int team : {1, 2, 4, 8, 16}) {
        const Run r = solve(make, team, maxNodes);
        if (team == 1) first = r;
        const bool same = std::memcmp(&r.objective, &first.objective, sizeof(double)) == 0 && r.nodes == first.nodes;
        std::printf("%-10s %5d %6d %10.3f %8d %9.2fx %18.10g %6s\n", name.c_str(), team, r.code, r.seconds, r.nodes,
                    first.seconds / r.seconds, r.objective, same ? "yes" : "NO");
        std::fflush(stdout);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Optional: the number of integer variables of the generated family, the
    // node limit of every run (the work is the same at every team) and the
    // linear solver.
    const int n = argc > 1 ? std::atoi(argv[1]) : 60;
    const int nodes = argc > 2 ? std::atoi(argv[2]) : 2000;
    gLinsolver = argc > 3 ? std::atoi(argv[3]) : 0;
    std::printf("n = %d, node limit %d, linsolver %d\n", n, nodes, gLinsolver);
    for (unsigned seed : {1u, 2u}) {
        bench("miqp-" + std::to_string(seed), [n, seed] { return miqp(n, seed); }, nodes);
    }
    const std::string data = std::string(TX_PUBLIC_DATA_DIR) + "/miplib3/";
    for (const char* file : {"p0548", "lseu", "vpm1"}) {
        const std::string path = data + file + ".mps.gz";
        if (!std::filesystem::exists(path)) {
            std::printf("\n%s: not present, skipped\n", file);
            continue;
        }
        bench(file,
              [path] {
                  TX_context* ctx = nullptr;
                  if (TX_new(&ctx) != 0) return static_cast<TX_context*>(nullptr);
                  if (TX_load_mps_file(ctx, path.c_str()) != TX_MPS_READ) TX_free(&ctx);
                  return ctx;
              },
              nodes);
    }
    return 0;
}
