// Finite-difference first derivatives through the public C API.
//
// 1. One differenced gradient of the chain problem (n = 1,000 and 10,000;
//    forward and central; findiff_numthreads 1, 2, 4 and 8; concurrent_evals
//    1): a solve that evaluates the start point with its derivatives and
//    stops (algorithm -2, presolve off), so that the time is that of one
//    differencing of n + 1 or 2n + 1 host evaluations. The closing table gives
//    the speed-up over one thread.
// 2. Solves of the chain problem whose constraint Jacobian is differenced and
//    whose objective gradient is the host's, beside Ipopt (optional peer,
//    found by CMake) with jacobian_approximation finite-difference-values on
//    the same problem: time, iterations and constraint evaluations (Tarvex on
//    one and on four threads; the peer differences on one).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "hs_problems.h"
#include "tarvex.h"
#include "tarvex_params.h"

#ifdef TARVEX_BENCH_IPOPT
#include "IpStdCInterface.h"
#endif

namespace {

// ---- one gradient ----

struct GradientKey {
    int n;
    int gradopt;
    int threads;
    // Orders by n, then scheme, then threads, so the map walks the summary rows in groups with the
    // thread count rising inside each.
    bool operator<(const GradientKey& o) const {
        return std::tie(n, gradopt, threads) < std::tie(o.n, o.gradopt, o.threads);
    }
};

// The start value of 1e300 lets the first measured run win the minimum. The evaluation count and
// the status are those of the latest run, not of the fastest.
struct GradientOutcome {
    double seconds = 1e300;  // fastest
    int evaluations = 0;
    int status = 0;
};

// Filled while the benchmarks run and read by printSummary once they have finished.
std::map<GradientKey, GradientOutcome> gGradients;

void runGradient(benchmark::State& state, GradientKey key) {
    const hs::Chain chain(key.n);
    // The library may call this function several times for one benchmark while it settles the
    // iteration count. The entry lives in the map, so the minimum is taken over all those calls.
    GradientOutcome& out = gGradients[key];
    for (auto _ : state) {
        TX_context_ptr ctx = nullptr;
        if (TX_new(&ctx) != 0) {
            state.SkipWithError("TX_new failed");
            return;
        }
        TX_set_int_param(ctx, TX_PARAM_OUTLEV, 0);
        TX_set_int_param(ctx, TX_PARAM_PRESOLVE, 0);
        TX_set_int_param(ctx, TX_PARAM_ALGORITHM, -2);
        TX_set_int_param(ctx, TX_PARAM_FINDIFF_NUMTHREADS, key.threads);
        TX_set_int_param(ctx, TX_PARAM_CONCURRENT_EVALS, 1);
        chain.load(ctx, key.gradopt);
        // The clock starts after the context is set up and the problem loaded, so only TX_solve is
        // measured.
        const auto start = std::chrono::steady_clock::now();
        out.status = TX_solve(ctx);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The benchmarks are registered with manual time, so the library knows only the duration
        // handed over here.
        state.SetIterationTime(seconds);
        out.seconds = std::min(out.seconds, seconds);
        out.evaluations = TXR_get_number_FC_evals(ctx);
        TX_free(&ctx);
    }
    state.counters["status"] = out.status;
    state.counters["evaluations"] = out.evaluations;
}

// ---- solves with a differenced Jacobian ----

struct SolveOutcome {
    // Shared by both solvers, but each fills in its own return code, so the status values of the
    // two are not comparable.
    int status = 0;
    int iterations = 0;
    double objective = 0.0;
    double seconds = 1e300;  // fastest
    long constraintEvaluations = 0;
};

// Keys are "chain/1000" for one thread and "chain/1000/threads:4" for more. The peer map uses only
// the short form, which printSummary relies on to pair the rows.
std::map<std::string, SolveOutcome> gTarvex;
std::map<std::string, SolveOutcome> gPeer;

// The chain as two structures: the objective with its gradient and Hessian,
// the constraints with their Hessian only (the Jacobian is differenced).
struct SplitChain {
    hs::Chain chain;
    // Atomic because the solver may evaluate the constraints on several threads at once while
    // differencing, and mutable because the callback counts through a const pointer.
    mutable std::atomic<long> constraintCalls{0};
    explicit SplitChain(int n) : chain(n) {}

    // Serves the value, gradient and Hessian requests of the objective, the sum of (x_j - 1)^2.
    // The params pointer is the SplitChain that load registered.
    static int objective(TX_context_ptr, TX_callback*, TX_eval_request* rq, TX_eval_result* res, void* params) {
        const hs::Chain& c = static_cast<SplitChain*>(params)->chain;
        const double* x = rq->x;
        switch (rq->type) {
            case TX_EVALFC: {
                double f = 0.0;
                for (int j = 0; j < c.n; ++j) f += (x[j] - 1) * (x[j] - 1);
                *res->objValue = f;
                return 0;
            }
            case TX_EVALGA:
                for (int j = 0; j < c.n; ++j) res->objGrad[j] = 2 * (x[j] - 1);
                return 0;
            case TX_EVALH:
                // The objective's Hessian is diagonal with the constant 2, scaled by the factor
                // the solver passes in.
                for (int j = 0; j < c.n; ++j) res->hessValues[j] = 2 * *rq->objFactor;
                return 0;
            // The Hessian is wanted without the objective's part, so there is nothing to
            // contribute and the call simply succeeds.
            case TX_EVALH_NO_F:
                return 0;
            default: return TX_RC_CALLBACK_ERROR;
        }
    }
    // Serves values and Hessians only. A gradient request falls to the default case and is an
    // error, since load registers no gradient function for the constraints.
    static int constraints(TX_context_ptr, TX_callback*, TX_eval_request* rq, TX_eval_result* res, void* params) {
        const auto* self = static_cast<SplitChain*>(params);
        const int n = self->chain.n;
        const double* x = rq->x;
        switch (rq->type) {
            case TX_EVALFC:
                ++self->constraintCalls;
                // Constraint i couples two neighbours, so n variables give n - 1 constraints and
                // x[i + 1] stays in range.
                for (int i = 0; i < n - 1; ++i) res->conValues[i] = x[i] * x[i] + x[i + 1] * x[i + 1];
                return 0;
            case TX_EVALH:
            case TX_EVALH_NO_F: {
                const double* l = rq->lambda;
                // Variable j is squared in constraints j - 1 and j, and each adds twice its
                // multiplier to the diagonal; the ends have one neighbour only. For n = 3 and
                // multipliers 5 and 7 the values are 10, 24 and 14.
                for (int j = 0; j < n; ++j)
                    res->hessValues[j] = (j < n - 1 ? 2 * l[j] : 0.0) + (j > 0 ? 2 * l[j - 1] : 0.0);
                return 0;
            }
            default: return TX_RC_CALLBACK_ERROR;
        }
    }

    // Passes the problem to the context and returns the first nonzero code; once a call has
    // failed, the later ones are skipped. The context keeps a pointer to this object, which must
    // therefore stay alive and in place until the solve is over.
    int load(TX_context_ptr ctx) const {
        const int n = chain.n;
        const int m = n - 1;
        std::vector<int> vars(n), cons(m);
        for (int j = 0; j < n; ++j) vars[j] = j;
        for (int i = 0; i < m; ++i) cons[i] = i;
        // The user parameter is a plain void pointer, so constness is cast away. The callbacks
        // change nothing but the mutable counter.
        void* self = const_cast<SplitChain*>(this);
        TX_callback* obj = nullptr;
        TX_callback* con = nullptr;
        int rc = TX_add_vars(ctx, n, nullptr);
        if (rc == 0) rc = TX_set_var_lobnds_all(ctx, chain.xLo.data());
        if (rc == 0) rc = TX_set_var_upbnds_all(ctx, chain.xUp.data());
        if (rc == 0) rc = TX_set_var_primal_init_values_all(ctx, chain.x0.data());
        if (rc == 0) rc = TX_add_cons(ctx, m, nullptr);
        if (rc == 0) rc = TX_set_con_lobnds_all(ctx, chain.cLo.data());
        if (rc == 0) rc = TX_set_con_upbnds_all(ctx, chain.cUp.data());
        // Registered for the objective and no constraints; the second registration below is the
        // reverse, no objective and all m constraints.
        if (rc == 0) rc = TX_add_eval_callback(ctx, 1, 0, nullptr, &SplitChain::objective, &obj);
        // The gradient is dense, with one entry per variable, and comes from the same function,
        // which tells the requests apart by their type.
        if (rc == 0) rc = TX_set_cb_grad(ctx, obj, n, vars.data(), 0, nullptr, nullptr, &SplitChain::objective);
        if (rc == 0)
            rc = TX_set_cb_hess(ctx, obj, n, chain.hessRows.data(), chain.hessCols.data(), &SplitChain::objective);
        if (rc == 0) rc = TX_set_cb_user_params(ctx, obj, self);
        if (rc == 0) rc = TX_add_eval_callback(ctx, 0, m, cons.data(), &SplitChain::constraints, &con);
        // Gives the sparsity pattern of the Jacobian with a null function: the solver learns where
        // the nonzeros are but has to difference their values.
        if (rc == 0)
            rc = TX_set_cb_grad(ctx, con, 0, nullptr, static_cast<int64_t>(chain.jacCons.size()),
                                chain.jacCons.data(), chain.jacVars.data(), nullptr);
        // Applies to the constraint callback alone, so the objective keeps its exact gradient.
        if (rc == 0) rc = TX_set_cb_gradopt(ctx, con, TX_GRADOPT_FORWARD);
        // Both callbacks declare the same n Hessian positions and each supplies only its own part.
        if (rc == 0)
            rc = TX_set_cb_hess(ctx, con, n, chain.hessRows.data(), chain.hessCols.data(), &SplitChain::constraints);
        if (rc == 0) rc = TX_set_cb_user_params(ctx, con, self);
        return rc;
    }
};

void runTarvexSolve(benchmark::State& state, int n, int threads) {
    // The one-thread name has no suffix and so equals the peer's key for the same n.
    const std::string name = "chain/" + std::to_string(n) + (threads > 1 ? "/threads:" + std::to_string(threads) : "");
    SolveOutcome& out = gTarvex[name];
    for (auto _ : state) {
        // A new problem for each iteration starts the call counter at zero, so the count stored
        // below is that of a single solve.
        SplitChain problem(n);
        TX_context_ptr ctx = nullptr;
        if (TX_new(&ctx) != 0) {
            state.SkipWithError("TX_new failed");
            return;
        }
        TX_set_int_param(ctx, TX_PARAM_OUTLEV, 0);
        TX_set_int_param(ctx, TX_PARAM_ALGORITHM, 1);
        TX_set_int_param(ctx, TX_PARAM_FINDIFF_NUMTHREADS, threads);
        problem.load(ctx);
        const auto start = std::chrono::steady_clock::now();
        out.status = TX_solve(ctx);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        out.seconds = std::min(out.seconds, seconds);
        // The results are read before TX_free, which ends the life of the context.
        TX_get_number_iters(ctx, &out.iterations);
        TX_get_obj_value(ctx, &out.objective);
        out.constraintEvaluations = problem.constraintCalls;
        TX_free(&ctx);
    }
    state.counters["status"] = out.status;
    state.counters["iterations"] = out.iterations;
}

#ifdef TARVEX_BENCH_IPOPT

// The user data of one peer solve. It borrows the chain, which must outlive the solve, and
// collects the counts that the callbacks see.
struct PeerRun {
    const hs::Chain* chain;
    int iterations = 0;
    long constraintCalls = 0;
};

Bool peerF(Index n, Number* x, Bool, Number* f, UserDataPtr) {
    double s = 0.0;
    for (Index j = 0; j < n; ++j) s += (x[j] - 1) * (x[j] - 1);
    *f = s;
    return TRUE;
}
Bool peerGradF(Index n, Number* x, Bool, Number* g, UserDataPtr) {
    for (Index j = 0; j < n; ++j) g[j] = 2 * (x[j] - 1);
    return TRUE;
}
Bool peerG(Index, Number* x, Bool, Index m, Number* c, UserDataPtr u) {
    // Includes the evaluations the peer makes for its differences, which makes the count
    // comparable with the one in SplitChain.
    ++static_cast<PeerRun*>(u)->constraintCalls;
    for (Index i = 0; i < m; ++i) c[i] = x[i] * x[i] + x[i + 1] * x[i + 1];
    return TRUE;
}
// Only the structure is asked for: the values are differenced by the peer.
Bool peerJac(Index, Number*, Bool, Index, Index, Index* iRow, Index* jCol, Number*, UserDataPtr u) {
    const hs::Chain& c = *static_cast<PeerRun*>(u)->chain;
    // When the row array is null there is no structure to fill in, and the call succeeds without
    // writing anything.
    if (iRow) {
        std::copy(c.jacCons.begin(), c.jacCons.end(), iRow);
        std::copy(c.jacVars.begin(), c.jacVars.end(), jCol);
    }
    return TRUE;
}
// Ipopt calls this in two modes: with a null values array it asks for the positions, otherwise for
// the numbers at those positions, in the same order.
Bool peerHess(Index n, Number*, Bool, Number sigma, Index, Number* l, Bool, Index, Index* iRow, Index* jCol,
              Number* values, UserDataPtr) {
    if (!values) {
        for (Index j = 0; j < n; ++j) iRow[j] = jCol[j] = j;
        return TRUE;
    }
    // One array holds the whole Lagrangian here, where the other solver gets it in two parts. For
    // n = 3, sigma = 1 and multipliers 5 and 7 the diagonal is 12, 26 and 16.
    for (Index j = 0; j < n; ++j) values[j] = 2 * sigma + (j < n - 1 ? 2 * l[j] : 0.0) + (j > 0 ? 2 * l[j - 1] : 0.0);
    return TRUE;
}
Bool peerIteration(Index, Index iteration, Number, Number, Number, Number, Number, Number, Number, Number, Index,
                   UserDataPtr u) {
    // Ipopt counts from 0 at the start point, so the last value stored is the number of iterations
    // made. Returning FALSE would stop the solve.
    static_cast<PeerRun*>(u)->iterations = iteration;
    return TRUE;
}

void runPeerSolve(benchmark::State& state, int n) {
    const std::string name = "chain/" + std::to_string(n);
    const hs::Chain chain(n);
    SolveOutcome& out = gPeer[name];
    for (auto _ : state) {
        // Fresh copies for each iteration, because the C interface takes non-const pointers and
        // IpoptSolve overwrites x with its final point. Without them a second iteration would
        // start from the solution of the first.
        std::vector<double> xLo = chain.xLo, xUp = chain.xUp, cLo = chain.cLo, cUp = chain.cUp, x = chain.x0;
        // Lifts very large negative lower bounds to -2e19. Ipopt by default reads anything at or
        // below -1e19 as no bound, so these sides stay open.
        for (double& v : cLo) v = std::max(v, -2e19);
        const int m = n - 1;
        // The n after the Jacobian count is the number of Hessian entries, one for each diagonal
        // position, and the 0 selects C-style indices that start at zero.
        IpoptProblem problem = CreateIpoptProblem(n, xLo.data(), xUp.data(), m, cLo.data(), cUp.data(),
                                                  static_cast<Index>(chain.jacCons.size()), n, 0, &peerF, &peerG,
                                                  &peerGradF, &peerJac, &peerHess);
        AddIpoptIntOption(problem, const_cast<char*>("print_level"), 0);
        AddIpoptStrOption(problem, const_cast<char*>("sb"), const_cast<char*>("yes"));
        AddIpoptStrOption(problem, const_cast<char*>("jacobian_approximation"),
                          const_cast<char*>("finite-difference-values"));
        SetIntermediateCallback(problem, &peerIteration);
        // Passed as user data to IpoptSolve, which hands it to each callback; making it anew
        // resets both counters.
        PeerRun run{&chain};
        // Room for the final constraint values and the multipliers of the constraints and the
        // variable bounds. The multipliers are not read afterwards.
        std::vector<double> c(static_cast<size_t>(m)), mult(c.size()), zl(x.size()), zu(x.size());
        const auto start = std::chrono::steady_clock::now();
        out.status = IpoptSolve(problem, x.data(), c.data(), &out.objective, mult.data(), zl.data(), zu.data(), &run);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        out.seconds = std::min(out.seconds, seconds);
        out.iterations = run.iterations;
        out.constraintEvaluations = run.constraintCalls;
        FreeIpoptProblem(problem);
    }
    state.counters["status"] = out.status;
    state.counters["iterations"] = out.iterations;
}

#endif

// Registers 16 gradient benchmarks (two sizes, two schemes, four thread counts) and, for each
// size, a solve on one and on four threads, with one peer solve when Ipopt is built in.
void registerAll() {
    for (int n : {1000, 10000})
        for (int gradopt : {TX_GRADOPT_FORWARD, TX_GRADOPT_CENTRAL})
            for (int threads : {1, 2, 4, 8}) {
                const GradientKey key{n, gradopt, threads};
                const std::string name = std::string("gradient/") +
                                         (gradopt == TX_GRADOPT_FORWARD ? "forward" : "central") + "/n:" +
                                         std::to_string(n) + "/threads:" + std::to_string(threads);
                // The key is captured by value because the function runs long after this loop has
                // ended.
                benchmark::RegisterBenchmark(name.c_str(), [key](benchmark::State& s) { runGradient(s, key); })
                    ->UseManualTime()
                    ->Unit(benchmark::kMillisecond);
            }
    for (int n : {1000, 10000}) {
        for (int threads : {1, 4})
            benchmark::RegisterBenchmark(
                ("solve/tarvex/chain/" + std::to_string(n) + "/threads:" + std::to_string(threads)).c_str(),
                [n, threads](benchmark::State& s) { runTarvexSolve(s, n, threads); })
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
#ifdef TARVEX_BENCH_IPOPT
        // Once per size: both thread rows of that size are compared with this single result.
        benchmark::RegisterBenchmark(("solve/ipopt/chain/" + std::to_string(n)).c_str(),
                                     [n](benchmark::State& s) { runPeerSolve(s, n); })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
#endif
    }
}

void printSummary() {
    std::printf("\nOne differenced gradient of the chain problem (fastest run)\n");
    std::printf("%8s %8s %8s %12s %12s %10s\n", "n", "scheme", "threads", "time [ms]", "evaluations", "speed-up");
    for (const auto& [key, out] : gGradients) {
        // The one-thread run is the baseline of its group. A command-line filter can leave it out,
        // and the speed-up is then printed as 0.00.
        const auto one = gGradients.find(GradientKey{key.n, key.gradopt, 1});
        // Baseline over own time: 80 ms on one thread and 20 ms on four give 4.00.
        const double speedup = one != gGradients.end() ? one->second.seconds / out.seconds : 0.0;
        const char* scheme = key.gradopt == TX_GRADOPT_FORWARD ? "forward" : "central";
        std::printf("%8d %8s %8d %12.3f %12d %10.2f%s\n", key.n, scheme, key.threads, 1e3 * out.seconds,
                    out.evaluations, speedup, out.status != 0 ? "  (failed)" : "");
    }
    std::printf("\nChain solves with a differenced constraint Jacobian\n");
    std::printf("%-22s %7s %6s %12s %12s %18s", "problem", "status", "iters", "time [ms]", "con. evals", "objective");
    // The peer columns appear only if at least one peer solve has run.
    if (!gPeer.empty())
        std::printf(" | %6s %6s %12s %12s %11s", "peer", "iters", "peer [ms]", "con. evals", "time ratio");
    std::printf("\n");
    for (const auto& [name, t] : gTarvex) {
        std::printf("%-22s %7d %6d %12.3f %12ld %18.10e", name.c_str(), t.status, t.iterations, 1e3 * t.seconds,
                    t.constraintEvaluations, t.objective);
        // Cuts the thread suffix to get the peer's key: "chain/1000/threads:4" becomes
        // "chain/1000". A name without the suffix is kept whole, since find then returns npos.
        const auto peer = gPeer.find(name.substr(0, name.find("/threads")));
        if (peer != gPeer.end()) {
            const SolveOutcome& q = peer->second;
            // The ratio is this solver's time over the peer's, so a value below 1 means the peer
            // was slower.
            std::printf(" | %6d %6d %12.3f %12ld %11.3f", q.status, q.iterations, 1e3 * q.seconds,
                        q.constraintEvaluations, q.seconds > 0.0 ? t.seconds / q.seconds : 0.0);
        }
        std::printf("\n");
    }
    if (gPeer.empty()) std::printf("(built without the peer solver: no ratios)\n");
}

}  // namespace

// Written out in place of BENCHMARK_MAIN because the benchmarks must be registered before the run
// and the tables can be printed only after it. Initialize takes out the flags it knows, and any
// argument left over ends the program with code 1.
int main(int argc, char** argv) {
    registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printSummary();
    return 0;
}
