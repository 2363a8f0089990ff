// Quasi-Newton Hessians and the incomplete Cholesky factor.
//
// 1. The chain problem of tests/hs_problems.h without a Hessian routine, solved
//    through the public C API with L-BFGS (hessopt 6) and lmsize 10 and 50;
//    with Ipopt installed (optional peer, found by CMake) the same problem is
//    solved by Ipopt's limited-memory quasi-Newton Hessian with the same
//    history, and the closing table gives the ratios.
// 2. The L-BFGS correction against a KKT solve: after a few iterations of the
//    same solve, one rebuild of the correction (lmKKTupdate: its 2l column
//    solves with the KKT factors and the small dense algebra) is timed beside
//    one KKT solve; it must cost less than 2l + 2 solves.
// 3. The incomplete Cholesky factor of the 5-point 2-D Laplacian, n = 10^4 to
//    10^6, memory p = 10: time per stored entry of L.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "barrier/barrier_state.h"
#include "core/guard.h"
#include "hs_problems.h"
#include "linalg/incomplete_cholesky.h"
#include "barrier/linsys/linsys.h"
#include "tarvex.h"
#include "tarvex_params.h"

#ifdef TARVEX_BENCH_IPOPT
#include "IpStdCInterface.h"
#endif

namespace {

using Clock = std::chrono::steady_clock;
// Seconds on the steady clock, which changes to the system time do not disturb.
double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Result of one configuration, for either solver: seconds is the fastest pass, while the other
// fields come from the last one.
struct Outcome {
    int status = 0;
    int iterations = 0;
    double objective = 0.0;
    double seconds = 0.0;
};

// Keyed by chainName, as gPeer is, so printSummary can pair the two solvers by an equal key.
std::map<std::string, Outcome> gTarvex;
std::map<std::string, Outcome> gPeer;

struct CorrectionTiming {
    int pairs = 0;
    int64_t kktDim = 0;
    double update = 0.0;  // one lmKKTupdate
    double solve = 0.0;   // one KKT solve without the correction
};
std::map<std::string, CorrectionTiming> gCorrection;

struct IcfsTiming {
    int64_t n = 0;
    int64_t entries = 0;  // stored in L, diagonal included
    double seconds = 0.0;
    double alpha = 0.0;
};
// In run order; printSummary compares the first entry with the last.
std::vector<IcfsTiming> gIcfs;

// printSummary reads n back out of this name by skipping the six characters of "chain/", so the
// prefix and the place of n must not change on their own.
std::string chainName(int n, int lmsize) { return "chain/" + std::to_string(n) + "/lm" + std::to_string(lmsize); }

// ---- Tarvex: the solve ----

TX_context_ptr chainContext(const hs::Chain& chain, int lmsize, int maxit) {
    // A maxit of 0 keeps the solver's own limit. After a failed load the freed ctx is returned, so
    // the callers' null test depends on TX_free resetting the pointer.
    TX_context_ptr ctx = nullptr;
    if (TX_new(&ctx) != 0) return nullptr;
    TX_set_int_param(ctx, TX_PARAM_OUTLEV, 0);
    TX_set_int_param(ctx, TX_PARAM_ALGORITHM, 1);
    TX_set_int_param(ctx, TX_PARAM_HESSOPT, TX_HESSOPT_LBFGS);
    TX_set_int_param(ctx, TX_PARAM_LMSIZE, lmsize);
    if (maxit > 0) TX_set_int_param(ctx, TX_PARAM_MAXIT, maxit);
    if (chain.load(ctx, 0, false) != 0) TX_free(&ctx);
    return ctx;
}

void runTarvex(benchmark::State& state, int n, int lmsize) {
    const hs::Chain chain(n);
    Outcome best;
    best.seconds = 1e300;
    for (auto _ : state) {
        // Each pass builds a new context, so no solve starts from the state that an earlier one
        // left behind.
        TX_context_ptr ctx = chainContext(chain, lmsize, 0);
        if (!ctx) {
            state.SkipWithError("context");
            return;
        }
        // Loading stays outside this clock. The benchmark library's own time covers the whole loop
        // body and is therefore larger than the time in the closing table.
        const auto start = Clock::now();
        best.status = TX_solve(ctx);
        best.seconds = std::min(best.seconds, since(start));
        TX_get_number_iters(ctx, &best.iterations);
        TX_get_obj_value(ctx, &best.objective);
        TX_free(&ctx);
    }
    gTarvex[chainName(n, lmsize)] = best;
    state.counters["status"] = best.status;
    state.counters["iterations"] = best.iterations;
    // Signed: a negative value means the objective ended below the known optimum.
    state.counters["rel_error"] = (best.objective - chain.optimum()) / chain.optimum();
}

// ---- Tarvex: one correction against one KKT solve ----

void runCorrection(benchmark::State& state, int n, int lmsize) {
    const hs::Chain chain(n);
    // Enough iterations for a full store; the factors and pairs of the last
    // iteration stay in the context after the solve.
    TX_context_ptr ctx = chainContext(chain, lmsize, lmsize + 2);
    if (!ctx) {
        state.SkipWithError("context");
        return;
    }
    TX_solve(ctx);
    TX_context* c = ctx;
    // The loop below calls lowRankUpdate directly and relies on the system the solve left in the
    // context, so an absent part or an empty store of pairs ends the benchmark here.
    if (!c->barrier || !c->kktSystem || !c->kktSystem->lowRankUpdate || c->storedCount < 1) {
        state.SkipWithError("no correction after the solve");
        TX_free(&ctx);
        return;
    }
    const BarrierLayout& L = c->barrier->layout;
    // One KKT vector holds the primal part followed in size by mSys constraint entries; rhs and
    // the three work arrays are given this full length.
    const size_t total = static_cast<size_t>(L.primalLength) + static_cast<size_t>(L.mSys);
    std::vector<double> primal(static_cast<size_t>(L.primalLength)), cons(static_cast<size_t>(L.mSys)), rhs(total),
        w2(total), w3(total), w4(total);
    // The pair count is the number actually stored, which sets the bound in the summary even if
    // the store did not fill up. The two times start at 1e300 so that the first pass replaces
    // them.
    CorrectionTiming best{c->storedCount, static_cast<int64_t>(total), 1e300, 1e300};
    for (auto _ : state) {
        auto t = Clock::now();
        runArmed(c, false, [&] {
            c->kktSystem->lowRankUpdate(c);
            return 0;
        });
        best.update = std::min(best.update, since(t));
        // Refilled before each solve and outside both timed parts, so every pass solves for the
        // same right-hand side. The values repeat with period 97 and run from 1 down to 1/97.
        for (size_t i = 0; i < total; ++i) rhs[i] = 1.0 / (1.0 + static_cast<double>(i % 97));
        t = Clock::now();
        runArmed(c, false, [&] {
            barrierKKTsolve(c, primal.data(), cons.data(), rhs.data(), w2.data(), w3.data(), w4.data(), 0, 1);
            return 0;
        });
        best.solve = std::min(best.solve, since(t));
    }
    gCorrection[chainName(n, lmsize)] = best;
    state.counters["pairs"] = best.pairs;
    // The cost of one rebuild in units of one solve; with 10 pairs it is held against 2 * 10 + 2 =
    // 22.
    state.counters["update_in_solves"] = best.update / best.solve;
    TX_free(&ctx);
}

// ---- the incomplete Cholesky factor ----

void runIcfs(benchmark::State& state, int k) {
    // The grid is k by k, numbered line by line, so point j has its neighbours at j + 1 and j + k.
    // n grows with the square of k.
    const int32_t n = k * k, p = 10;
    // Strictly lower triangle of the 5-point Laplacian by columns, 1-based.
    std::vector<double> diag(static_cast<size_t>(n), 4.0), values;
    // Column pointers are 1-based: each entry is the position of a column's first value, and the
    // last is one past the end.
    std::vector<int64_t> colPtr{1};
    std::vector<int32_t> rowInd;
    for (int32_t j = 0; j < n; ++j) {
        // The next point is a neighbour unless j ends its grid line. For k = 3, column j = 0 gets
        // rows 2 and 4, while j = 2 gets only row 6, and the pointers start 1, 3, 5, 6.
        if ((j + 1) % k != 0) rowInd.push_back(j + 2), values.push_back(-1.0);
        // Absent on the last grid line. This row is pushed second because it is the larger one,
        // which keeps the rows of a column ascending.
        if (j + k < n) rowInd.push_back(j + k + 1), values.push_back(-1.0);
        colPtr.push_back(static_cast<int64_t>(values.size()) + 1);
    }
    const int64_t nnz = static_cast<int64_t>(values.size());
    // Room for the pattern of the matrix plus p further entries per column. For k = 100 that is
    // 19800 + 10 * 10000 = 119800.
    const size_t room = static_cast<size_t>(nnz + static_cast<int64_t>(n) * p);
    std::vector<double> lValues(room), lDiag(static_cast<size_t>(n)), wa1(static_cast<size_t>(n)),
        wa2(static_cast<size_t>(n));
    std::vector<int64_t> lColPtr(static_cast<size_t>(n) + 1);
    std::vector<int32_t> lRowInd(room), iwork(3 * static_cast<size_t>(n));
    IcfsTiming best{n, 0, 1e300, 0.0};
    for (auto _ : state) {
        // Passed by address and read back after the call, so it is set to 0 again for each pass;
        // otherwise a pass would begin with the previous result.
        double alpha = 0.0;
        const auto t = Clock::now();
        incompleteCholeskyFactor(&n, &nnz, values.data(), diag.data(), colPtr.data(), rowInd.data(), lValues.data(),
                                 lDiag.data(), lColPtr.data(), lRowInd.data(), &p, &alpha, iwork.data(), wa1.data(),
                                 wa2.data());
        best.seconds = std::min(best.seconds, since(t));
        best.alpha = alpha;
    }
    // The last 1-based pointer less 1 counts the entries below the diagonal; the n diagonal values
    // are held apart in lDiag and added here.
    best.entries = lColPtr[static_cast<size_t>(n)] - 1 + n;
    gIcfs.push_back(best);
    state.counters["ns_per_entry"] = 1e9 * best.seconds / static_cast<double>(best.entries);
}

// ---- Ipopt, the peer, with its limited-memory Hessian ----

#ifdef TARVEX_BENCH_IPOPT

struct PeerChain {
    hs::Chain chain;
    explicit PeerChain(int n) : chain(n) {}
};

// The sum of (x_j - 1)^2, written out by hand; it must match the model behind hs::Chain or the
// time ratios compare different problems.
Bool peerF(Index n, Number* x, Bool, Number* f, UserDataPtr) {
    double s = 0.0;
    for (Index j = 0; j < n; ++j) s += (x[j] - 1) * (x[j] - 1);
    *f = s;
    return TRUE;
}
Bool peerG(Index, Number* x, Bool, Index m, Number* c, UserDataPtr) {
    // Reading x[i + 1] stays in range because runPeer passes m = n - 1.
    for (Index i = 0; i < m; ++i) c[i] = x[i] * x[i] + x[i + 1] * x[i + 1];
    return TRUE;
}
Bool peerGradF(Index n, Number* x, Bool, Number* g, UserDataPtr) {
    for (Index j = 0; j < n; ++j) g[j] = 2 * (x[j] - 1);
    return TRUE;
}
Bool peerJac(Index, Number* x, Bool, Index m, Index, Index* iRow, Index* jCol, Number* values, UserDataPtr) {
    for (Index i = 0; i < m; ++i) {
        // Ipopt asks for the structure with values null and for the numbers in later calls. Both
        // branches must use the same order: row i = 3 fills places 6 and 7, for columns 3 and 4.
        if (!values) {
            iRow[2 * i] = iRow[2 * i + 1] = i;
            jCol[2 * i] = i;
            jCol[2 * i + 1] = i + 1;
        } else {
            values[2 * i] = 2 * x[i];
            values[2 * i + 1] = 2 * x[i + 1];
        }
    }
    return TRUE;
}
// Never called with the limited-memory Hessian.
Bool peerHess(Index, Number*, Bool, Number, Index, Number*, Bool, Index, Index*, Index*, Number*, UserDataPtr) {
    return FALSE;
}
// The C interface's solve call does not return an iteration count, so each call overwrites the int
// behind the user pointer and the last one leaves the final number. Returning TRUE lets the solve
// go on.
Bool peerIteration(Index, Index iteration, Number, Number, Number, Number, Number, Number, Number, Number, Index,
                   UserDataPtr u) {
    *static_cast<int*>(u) = iteration;
    return TRUE;
}

void runPeer(benchmark::State& state, int n, int lmsize) {
    const hs::Chain chain(n);
    const int m = n - 1;
    Outcome best;
    best.seconds = 1e300;
    for (auto _ : state) {
        // Copied anew in each pass because IpoptSolve overwrites x with its solution. The
        // constraints have no lower bound: Ipopt by default treats values at or below -1e19 as
        // minus infinity.
        std::vector<double> xLo = chain.xLo, xUp = chain.xUp, cLo(static_cast<size_t>(m), -2e19), cUp = chain.cUp,
                            x = chain.x0;
        // The Jacobian has two entries per constraint, hence 2 * m. The Hessian count is 0 because
        // it is approximated, and the last 0 selects the 0-based indices that peerJac writes.
        IpoptProblem problem = CreateIpoptProblem(n, xLo.data(), xUp.data(), m, cLo.data(), cUp.data(), 2 * m, 0, 0,
                                                  &peerF, &peerG, &peerGradF, &peerJac, &peerHess);
        AddIpoptIntOption(problem, const_cast<char*>("print_level"), 0);
        AddIpoptStrOption(problem, const_cast<char*>("sb"), const_cast<char*>("yes"));
        AddIpoptStrOption(problem, const_cast<char*>("hessian_approximation"), const_cast<char*>("limited-memory"));
        AddIpoptIntOption(problem, const_cast<char*>("limited_memory_max_history"), lmsize);
        SetIntermediateCallback(problem, &peerIteration);
        std::vector<double> c(static_cast<size_t>(m)), mult(c.size()), zl(x.size()), zu(x.size());
        int iterations = 0;
        // Started after the problem and its options are set up, in line with runTarvex, so both
        // times cover the solve alone.
        const auto start = Clock::now();
        best.status = IpoptSolve(problem, x.data(), c.data(), &best.objective, mult.data(), zl.data(), zu.data(),
                                 &iterations);
        best.seconds = std::min(best.seconds, since(start));
        best.iterations = iterations;
        FreeIpoptProblem(problem);
    }
    gPeer[chainName(n, lmsize)] = best;
    state.counters["status"] = best.status;
    state.counters["iterations"] = best.iterations;
}

#endif

const std::vector<int>& chainSizes() {
    static const std::vector<int> sizes = {10000, 100000};
    return sizes;
}
const std::vector<int>& lmsizes() {
    static const std::vector<int> sizes = {10, 50};
    return sizes;
}

void registerAll() {
    for (int n : chainSizes())
        for (int lm : lmsizes()) {
            benchmark::RegisterBenchmark(("tarvex/" + chainName(n, lm)).c_str(),
                                         [n, lm](benchmark::State& s) { runTarvex(s, n, lm); })
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1);
#ifdef TARVEX_BENCH_IPOPT
            benchmark::RegisterBenchmark(("ipopt/" + chainName(n, lm)).c_str(),
                                         [n, lm](benchmark::State& s) { runPeer(s, n, lm); })
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1);
#endif
            benchmark::RegisterBenchmark(("correction/" + chainName(n, lm)).c_str(),
                                         [n, lm](benchmark::State& s) { runCorrection(s, n, lm); })
                ->Unit(benchmark::kMillisecond)
                ->Iterations(3);
        }
    // The side lengths are squared for the name, so the middle size is 316 * 316 = 99856, close to
    // 10^5 but not equal to it.
    for (int k : {100, 316, 1000})
        benchmark::RegisterBenchmark(("icfs/laplacian/" + std::to_string(k * k)).c_str(),
                                     [k](benchmark::State& s) { runIcfs(s, k); })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3);
}

void printSummary() {
    std::printf("\n%-22s %7s %6s %12s %11s", "problem", "status", "iters", "time [ms]", "rel error");
    if (!gPeer.empty()) std::printf(" | %6s %6s %12s %11s", "peer", "iters", "peer [ms]", "time ratio");
    std::printf("\n");
    for (const auto& [name, t] : gTarvex) {
        // stoi stops at the next slash: "chain/10000/lm50" leaves "10000/lm50", which reads as
        // 10000.
        const int n = std::stoi(name.substr(6));
        const double optimum = hs::Chain(n).optimum();
        std::printf("%-22s %7d %6d %12.1f %11.2e", name.c_str(), t.status, t.iterations, 1e3 * t.seconds,
                    (t.objective - optimum) / optimum);
        const auto peer = gPeer.find(name);
        // A configuration without a peer result keeps only its own columns.
        if (peer != gPeer.end())
            std::printf(" | %6d %6d %12.1f %11.3f", peer->second.status, peer->second.iterations,
                        1e3 * peer->second.seconds, peer->second.seconds > 0 ? t.seconds / peer->second.seconds : 0.0);
        std::printf("\n");
    }
    if (gPeer.empty()) std::printf("(built without the peer solver: no ratios)\n");

    std::printf("\n%-22s %6s %10s %14s %14s %12s %8s\n", "correction", "pairs", "KKT dim", "update [ms]",
                "solve [ms]", "in solves", "bound");
    // The bound follows each row's own pair count, so it is 22 for 10 pairs and 102 for 50; a
    // ratio equal to the bound already counts as exceeded.
    for (const auto& [name, c] : gCorrection)
        std::printf("%-22s %6d %10lld %14.2f %14.2f %12.2f %8d%s\n", name.c_str(), c.pairs,
                    static_cast<long long>(c.kktDim), 1e3 * c.update, 1e3 * c.solve, c.update / c.solve,
                    2 * c.pairs + 2, c.update / c.solve < 2 * c.pairs + 2 ? "" : "  EXCEEDED");

    std::printf("\n%-10s %14s %12s %14s %10s\n", "icfs n", "entries of L", "time [ms]", "ns per entry", "alpha");
    for (const IcfsTiming& t : gIcfs)
        std::printf("%-10lld %14lld %12.2f %14.2f %10.2e\n", static_cast<long long>(t.n),
                    static_cast<long long>(t.entries), 1e3 * t.seconds,
                    1e9 * t.seconds / static_cast<double>(t.entries), t.alpha);
    if (gIcfs.size() > 1) {
        const IcfsTiming &a = gIcfs.front(), &b = gIcfs.back();
        // Dividing by the stored entries first removes the growth in size, so a factor that costs
        // time in proportion to its entries gives about 1.
        const double growth = (b.seconds / static_cast<double>(b.entries)) / (a.seconds / static_cast<double>(a.entries));
        std::printf("time per entry grows %.2f times from n = %lld to n = %lld (at most 2 allowed)\n", growth,
                    static_cast<long long>(a.n), static_cast<long long>(b.n));
    }
}

}  // namespace

int main(int argc, char** argv) {
    registerAll();
    benchmark::Initialize(&argc, argv);
    // Initialize has taken out the options it knows, so what remains is an error and stops the
    // program before any benchmark runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Has to follow the runs, since they fill the global tables it prints; benchmarks excluded by
    // a filter simply have no row.
    printSummary();
    return 0;
}
