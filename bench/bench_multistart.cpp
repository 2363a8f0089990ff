// The parallel multistart end to end through the public C API on a scalable
// non-convex problem with sparse sub-solves: n separable quartic terms
// sum (x_i^4 - 3 x_i^2 + x_i) on [-3, 3]^n, coupled by n - 1 linear rows
// -2 <= x_i + x_{i+1} <= 2 (given as structure). ms_maxsolves 64 runs on
// teams of 1, 2, 4, 8 and 16 threads; reported per team: time, speed-up over
// team 1, and whether status, objective, point and counts equal team 1's
// bitwise. One plain interior-point solve from the same start is timed as the
// reference for a sub-solve's cost.
//
//   bench_multistart [n] [ms_maxsolves] [largest team]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tarvex.h"
#include "tarvex_params.h"

namespace {

int evaluate(TX_context_ptr, TX_callback*, TX_eval_request* rq, TX_eval_result* res, void* params) {
    const int n = *static_cast<const int*>(params);
    const double* x = rq->x;
    switch (rq->type) {
        case TX_EVALFC: {
            double f = 0.0;
            for (int i = 0; i < n; ++i) f += x[i] * x[i] * x[i] * x[i] - 3 * x[i] * x[i] + x[i];
            *res->objValue = f;
            return 0;
        }
        case TX_EVALGA:
            for (int i = 0; i < n; ++i) res->objGrad[i] = 4 * x[i] * x[i] * x[i] - 6 * x[i] + 1;
            return 0;
        case TX_EVALH:
        case TX_EVALH_NO_F:
            // The terms are separable, so the Hessian is diagonal, with one value per variable in
            // the order registered in load. The rows are linear and add no curvature, which is why
            // both Hessian requests share this code.
            for (int i = 0; i < n; ++i) res->hessValues[i] = *rq->objFactor * (12 * x[i] * x[i] - 6);
            return 0;
        default: return -500;
    }
}

struct Outcome {
    int status = 0;
    double seconds = 0.0;
    double objective = 0.0;
    std::vector<double> x;
    int iterations = 0, fc = 0, ga = 0, h = 0;
    // Compares bytes, not values, so even 0.0 and -0.0 count as different. The size check comes
    // first and keeps memcmp within both vectors. The time is left out, as it differs from run to
    // run.
    bool sameAs(const Outcome& o) const {
        return status == o.status && std::memcmp(&objective, &o.objective, sizeof objective) == 0 &&
               x.size() == o.x.size() && std::memcmp(x.data(), o.x.data(), x.size() * sizeof(double)) == 0 &&
               iterations == o.iterations && fc == o.fc && ga == o.ga && h == o.h;
    }
};

// Returns 0 or the code of the first call that failed. The pointer n itself becomes the callback's
// user parameter, so the int behind it must outlive the solve. There must be at least one
// variable, because the row vectors have size - 1 elements.
int load(TX_context_ptr ctx, int* n) {
    const int size = *n;
    std::vector<int> vars(size), cons(size - 1), rows, cols;
    std::vector<double> lo(size, -3.0), up(size, 3.0), x0(size), clo(size - 1, -2.0), cup(size - 1, 2.0), coefs;
    for (int i = 0; i < size; ++i) {
        vars[i] = i;
        // Starts spread over both basins.
        x0[i] = (i % 3 == 0) ? -0.5 : 0.7;
    }
    // Row i holds x_i and x_{i+1}, each with coefficient 1. Three variables give the entries
    // (0,0), (0,1), (1,1), (1,2); in general there are 2 * (size - 1).
    for (int i = 0; i + 1 < size; ++i) {
        cons[i] = i;
        rows.insert(rows.end(), {i, i});
        cols.insert(cols.end(), {i, i + 1});
        coefs.insert(coefs.end(), {1.0, 1.0});
    }
    TX_callback* cb = nullptr;
    // Each step runs only if all earlier ones returned 0. Variables and rows come before their
    // bounds, and the callback must exist before its derivatives and parameters are attached to
    // it.
    int rc = TX_add_vars(ctx, size, nullptr);
    if (rc == 0) rc = TX_set_var_lobnds_all(ctx, lo.data());
    if (rc == 0) rc = TX_set_var_upbnds_all(ctx, up.data());
    if (rc == 0) rc = TX_set_var_primal_init_values_all(ctx, x0.data());
    if (rc == 0) rc = TX_add_cons(ctx, size - 1, nullptr);
    if (rc == 0) rc = TX_set_con_lobnds_all(ctx, clo.data());
    if (rc == 0) rc = TX_set_con_upbnds_all(ctx, cup.data());
    if (rc == 0)
        rc = TX_add_con_linear_struct(ctx, static_cast<int64_t>(coefs.size()), rows.data(), cols.data(), coefs.data());
    if (rc == 0) rc = TX_add_eval_callback(ctx, 1, 0, nullptr, &evaluate, &cb);
    if (rc == 0) rc = TX_set_cb_grad(ctx, cb, size, vars.data(), 0, nullptr, nullptr, &evaluate);
    // Passing vars for both rows and columns declares the entries (i, i), in the order in which
    // evaluate fills hessValues.
    if (rc == 0) rc = TX_set_cb_hess(ctx, cb, size, vars.data(), vars.data(), &evaluate);
    if (rc == 0) rc = TX_set_cb_user_params(ctx, cb, n);
    return rc;
}

// A team of 0 means one plain solve, and maxSolves is then unused. The parameter n is a local copy
// whose address load hands to the callback; it lives until after TX_free. A problem that can't be
// loaded ends the program.
Outcome solve(int n, int maxSolves, int team) {
    Outcome out;
    TX_context_ptr ctx = nullptr;
    if (TX_new(&ctx) != 0 || load(ctx, &n) != 0) {
        std::fprintf(stderr, "could not load the problem\n");
        std::exit(1);
    }
    TX_set_int_param(ctx, TX_PARAM_OUTLEV, 0);
    TX_set_int_param(ctx, TX_PARAM_ALGORITHM, 1);
    TX_set_int_param(ctx, TX_PARAM_BAR_MAXREFACTOR, 20);
    // Allows evaluate to be called from several threads at once, which it supports because it
    // keeps no state between calls.
    TX_set_int_param(ctx, TX_PARAM_CONCURRENT_EVALS, 1);
    if (team > 0) {
        TX_set_int_param(ctx, TX_PARAM_MULTISTART, 1);
        TX_set_int_param(ctx, TX_PARAM_MSMAXSOLVES, maxSolves);
        TX_set_int_param(ctx, TX_PARAM_MSTERMINATE, 0);
        TX_set_int_param(ctx, TX_PARAM_MS_NUMTHREADS, team);
    }
    // Only the solve is timed, so building the model doesn't dilute the speed-up.
    const auto start = std::chrono::steady_clock::now();
    out.status = TX_solve(ctx);
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The getter writes n values through a bare pointer, so the vector must have its full length
    // first. All results are fetched before the context is freed.
    out.x.resize(static_cast<size_t>(n));
    TX_get_var_primal_values_all(ctx, out.x.data());
    TX_get_obj_value(ctx, &out.objective);
    TX_get_number_iters(ctx, &out.iterations);
    TX_get_number_FC_evals(ctx, &out.fc);
    TX_get_number_GA_evals(ctx, &out.ga);
    TX_get_number_H_evals(ctx, &out.h);
    TX_free(&ctx);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int maxSolves = argc > 2 ? std::atoi(argv[2]) : 64;
    const int largestTeam = argc > 3 ? std::atoi(argv[3]) : 16;
    // Line buffering shows each table row as soon as its team has finished, even when the output
    // goes to a pipe or a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("Multistart on n = %d separable quartic terms with %d linear rows, ms_maxsolves %d\n\n", n, n - 1,
                maxSolves);

    const Outcome single = solve(n, maxSolves, 0);
    std::printf("one interior-point solve: status %d, objective %.6f, %d iterations, %.3f s\n\n", single.status,
                single.objective, single.iterations, single.seconds);

    std::printf("%6s %8s %16s %10s %10s %9s %6s\n", "team", "status", "objective", "iterations", "time (s)",
                "speed-up", "same");
    Outcome reference;
    // Team 1 has to come first, as its outcome is the reference for every row, including its own,
    // where the speed-up is 1.00. If team 1 took 40 s and team 4 takes 10 s, the latter's row
    // shows 4.00. A limit between two sizes stops at the smaller: 6 runs teams 1, 2 and 4.
    for (int team : {1, 2, 4, 8, 16}) {
        if (team > largestTeam) break;
        const Outcome o = solve(n, maxSolves, team);
        if (team == 1) reference = o;
        std::printf("%6d %8d %16.6f %10d %10.3f %9.2f %6s\n", team, o.status, o.objective, o.iterations, o.seconds,
                    reference.seconds / o.seconds, o.sameAs(reference) ? "yes" : "NO");
    }
    return 0;
}
