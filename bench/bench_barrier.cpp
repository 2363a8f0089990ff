// The interior-point method end to end through the public C API: small
// problems of the Hock-Schittkowski collection (given through routines, and
// HS76, HS43 and an LP given as structure) and a scalable sparse problem (n up
// to 1e5), each under the default barrier rule and under bar_murule 2 to 7 of
// the direct algorithm, and by the CG algorithm (algorithm 2) without and with
// the constraint preconditioner (cg_precond 1). Reported per run: status,
// iterations, CG iterations, objective and time. The summary compares each
// rule with rule 2 (plain direct steps): iterations, time and time per
// iteration; a second table the CG runs with the direct algorithm's default.
// --benchmark_filter='tarvex/(default|cg|cg_pc)/' runs just the latter. Built with Ipopt (optional peer, found by CMake), the
// same problems are solved by it in the same run and a closing table gives the
// ratios of the defaults to it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hs_problems.h"
#include "tarvex.h"
#include "tarvex_params.h"

#ifdef TARVEX_BENCH_IPOPT
#include "IpStdCInterface.h"
#endif

namespace {

// The time defaults to 0, so code that takes a minimum over several solves must first set it to
// 1e300.
struct Outcome {
    int status = 0;
    int iterations = 0;
    int cgIterations = 0;
    double objective = 0.0;
    double seconds = 0.0;  // fastest solve
};

// The settings compared: the direct algorithm under bar_murule 0 (the
// default, auto) and 2 to 7, then the CG algorithm without and with the
// constraint preconditioner.
constexpr int kCg = 8;
// Neither 8 nor 9 is passed on as a bar_murule. They continue the numbering so that one integer
// can name a setting, index the names and sort the CG runs after the direct ones.
constexpr int kCgPrecond = 9;
// Rule 1 is not run, yet it keeps its slot in ruleName so that a rule's value stays its index
// there.
const std::vector<int>& rules() {
    static const std::vector<int> r = {0, 2, 3, 4, 5, 6, 7, kCg, kCgPrecond};
    return r;
}
// There is no range check: the rule must lie in 0 to 9.
const char* ruleName(int rule) {
    static const char* const names[] = {"default", "monotone", "adaptive", "probing", "dampmpc",
                                        "fullmpc", "quality",  "qualityfc", "cg",     "cg_pc"};
    return names[rule];
}

// Results by problem, then by rule.
std::map<std::string, std::map<int, Outcome>> gTarvex;
// One outcome per problem, since the peer runs under a single setting. The names must equal those
// in gTarvex for the closing table to pair them.
std::map<std::string, Outcome> gPeer;
std::vector<std::string> gOrder;  // problems in the order they were registered

// ---- Tarvex ----

template <class Load>
Outcome solveTarvex(Load load, int rule) {
    Outcome out;
    TX_context_ptr ctx = nullptr;
    if (TX_new(&ctx) != 0) return Outcome{-1};
    TX_set_int_param(ctx, TX_PARAM_OUTLEV, 0);
    // Turns the setting into three parameters. Rule 3 gives algorithm 1 with bar_murule 3 and no
    // preconditioner; rule 9 gives algorithm 2 with bar_murule 0 and cg_precond 1.
    TX_set_int_param(ctx, TX_PARAM_ALGORITHM, rule >= kCg ? 2 : 1);
    TX_set_int_param(ctx, TX_PARAM_BAR_MURULE, rule >= kCg ? 0 : rule);
    TX_set_int_param(ctx, TX_PARAM_CG_PRECOND, rule == kCgPrecond ? 1 : 0);
    if (load(ctx) != 0) {
        TX_free(&ctx);
        return Outcome{-1};
    }
    // The clock covers TX_solve alone, as it covers IpoptSolve alone in solvePeer, so model
    // building weighs on neither side of the comparison.
    const auto start = std::chrono::steady_clock::now();
    out.status = TX_solve(ctx);
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    TX_get_number_iters(ctx, &out.iterations);
    TX_get_number_cg_iters(ctx, &out.cgIterations);
    TX_get_obj_value(ctx, &out.objective);
    TX_free(&ctx);
    return out;
}

// With no fixed iteration count, the library may call this body several times while it looks for a
// suitable number of passes. Each call starts afresh and overwrites the stored outcome, so the
// summary shows the last call's.
template <class Load>
void runTarvex(benchmark::State& state, const std::string& name, int rule, Load load) {
    Outcome best;
    best.seconds = 1e300;
    for (auto _ : state) {
        const Outcome o = solveTarvex(load, rule);
        // Code, counts and objective come from the latest solve, while the time is the minimum
        // over the passes.
        best.status = o.status;
        best.iterations = o.iterations;
        best.cgIterations = o.cgIterations;
        best.objective = o.objective;
        best.seconds = std::min(best.seconds, o.seconds);
    }
    gTarvex[name][rule] = best;
    state.counters["cg_iterations"] = best.cgIterations;
    state.counters["status"] = best.status;
    state.counters["iterations"] = best.iterations;
    state.counters["objective"] = best.objective;
}

// ---- Ipopt, the peer ----

#ifdef TARVEX_BENCH_IPOPT

// The problem as Ipopt's callbacks see it: values, a sparse Jacobian and the
// lower triangle of the Hessian.
struct PeerProblem {
    // The derived constructors fill these fields. Indices are zero-based, and the order of the
    // index pairs is binding: gradient and hessian must write their values in the same sequence.
    int n = 0, m = 0;
    std::vector<double> xLo, xUp, cLo, cUp, x0;
    std::vector<int> jacRow, jacCol, hessRow, hessCol;
    // Fills the arrays of one request; values only when the pointer is given.
    virtual void values(const double* x, double* f, double* c) const = 0;
    // Either pointer may be null, as the objective's gradient and the Jacobian are requested by
    // separate callbacks.
    virtual void gradient(const double* x, double* g, double* jac) const = 0;
    // Writes sigma times the objective's Hessian plus the constraint Hessians weighted by lambda,
    // one value per pair in hessRow and hessCol.
    virtual void hessian(const double* x, const double* lambda, double sigma, double* h) const = 0;
    // The instances are deleted through pointers to this base, which requires a virtual
    // destructor.
    virtual ~PeerProblem() = default;
};

// Keeps a reference, so the problem given must outlive the adapter.
struct PeerSmall : PeerProblem {
    const hs::Problem& p;
    explicit PeerSmall(const hs::Problem& problem) : p(problem) {
        n = p.n;
        m = p.m;
        xLo = p.xLo, xUp = p.xUp, cLo = p.cLo, cUp = p.cUp, x0 = p.x0;
        // The Jacobian is treated as dense and listed by rows: pair (i, j) sits at i * n + j, the
        // layout gradient copies out of jv.
        for (int i = 0; i < m; ++i)
            for (int j = 0; j < n; ++j) jacRow.push_back(i), jacCol.push_back(j);
        // Our packed upper triangle (i <= j) is Ipopt's lower triangle (j, i).
        for (int i = 0; i < n; ++i)
            for (int j = i; j < n; ++j) hessRow.push_back(j), hessCol.push_back(i);
    }
    void values(const double* x, double* f, double* c) const override {
        double fv = 0.0;
        // The routine computes objective and constraints together, so both get a buffer even if
        // only one is wanted. The length is at least 1 so that an unconstrained problem still
        // passes a real address; only m values are copied.
        std::vector<double> cv(static_cast<size_t>(std::max(m, 1)));
        p.fc(x, &fv, cv.data());
        if (f) *f = fv;
        if (c) std::copy(cv.begin(), cv.begin() + m, c);
    }
    void gradient(const double* x, double* g, double* jac) const override {
        std::vector<double> gv(static_cast<size_t>(n)), jv(static_cast<size_t>(std::max(n * m, 1)));
        p.grad(x, gv.data(), jv.data());
        if (g) std::copy(gv.begin(), gv.end(), g);
        if (jac) std::copy(jv.begin(), jv.begin() + n * m, jac);
    }
    void hessian(const double* x, const double* lambda, double sigma, double* h) const override {
        // No reordering is needed: the packed upper triangle runs in the same sequence as the
        // index pairs, which for n = 3 are (0,0), (1,0), (2,0), (1,1), (2,1), (2,2).
        p.hess(x, lambda, sigma, h);
    }
};

// Lists the Hessian's lower triangle row by row, (0,0), (1,0), (1,1), (2,0) and so on, unlike
// PeerSmall, which goes column by column. The loop in hessian follows this order.
struct PeerStructured : PeerProblem {
    const hs::Structured& p;
    explicit PeerStructured(const hs::Structured& problem) : p(problem) {
        n = p.n;
        m = p.m;
        xLo = p.xLo, xUp = p.xUp, cLo = p.cLo, cUp = p.cUp;
        // A problem without a starting point starts at zero.
        x0 = p.x0.empty() ? std::vector<double>(static_cast<size_t>(n), 0.0) : p.x0;
        for (int i = 0; i < m; ++i)
            for (int j = 0; j < n; ++j) jacRow.push_back(i), jacCol.push_back(j);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j <= i; ++j) hessRow.push_back(i), hessCol.push_back(j);
    }
    // Ipopt maximises nothing: a maximised objective is minimised negated.
    double sign() const { return p.goal == 1 ? -1.0 : 1.0; }
    void values(const double* x, double* f, double* c) const override {
        // For a maximised problem the objective counter reported for the peer is therefore the
        // negated value.
        if (f) *f = sign() * p.objective(x);
        if (c) p.constraints(x, c);
    }
    void gradient(const double* x, double* g, double* jac) const override {
        if (g) {
            p.gradient(x, g);
            for (int j = 0; j < n; ++j) g[j] *= sign();
        }
        if (jac) p.jacobian(x, jac);
    }
    void hessian(const double*, const double* lambda, double sigma, double* h) const override {
        std::vector<double> H(static_cast<size_t>(n * n));
        // The sign goes on sigma only: negating the objective leaves the constraints, and so their
        // share of the Hessian, as they were. H comes back as a full n by n matrix, of which the
        // loop below keeps the lower half.
        p.hessian(lambda, sign() * sigma, H.data());
        int k = 0;
        for (int i = 0; i < n; ++i)
            for (int j = 0; j <= i; ++j) h[k++] = H[static_cast<size_t>(i * n + j)];
    }
};

// Minimises the sum of (x_j - 1)^2 with constraint functions x_i^2 + x_(i+1)^2 on neighbouring
// variables, evaluated here directly. Each constraint has two Jacobian entries and the Hessian is
// diagonal, so the work grows linearly with n.
struct PeerChain : PeerProblem {
    hs::Chain chain;
    explicit PeerChain(int size) : chain(size) {
        n = chain.n;
        m = n - 1;
        xLo = chain.xLo, xUp = chain.xUp, cLo = chain.cLo, cUp = chain.cUp, x0 = chain.x0;
        // Ipopt reads 2e19 as infinite.
        for (double& v : cLo) v = std::max(v, -2e19);
        // gradient relies on this list holding two entries per constraint, variable i and then i +
        // 1, and hessian on one diagonal entry per variable.
        jacRow = chain.jacCons, jacCol = chain.jacVars;
        hessRow = chain.hessRows, hessCol = chain.hessCols;
    }
    void values(const double* x, double* f, double* c) const override {
        if (f) {
            double s = 0.0;
            for (int j = 0; j < n; ++j) s += (x[j] - 1) * (x[j] - 1);
            *f = s;
        }
        if (c)
            for (int i = 0; i < m; ++i) c[i] = x[i] * x[i] + x[i + 1] * x[i + 1];
    }
    void gradient(const double* x, double* g, double* jac) const override {
        if (g)
            for (int j = 0; j < n; ++j) g[j] = 2 * (x[j] - 1);
        if (jac)
            for (int i = 0; i < m; ++i) jac[2 * i] = 2 * x[i], jac[2 * i + 1] = 2 * x[i + 1];
    }
    void hessian(const double*, const double* l, double s, double* h) const override {
        // Variable j appears in constraint j and in constraint j - 1, except that each end of the
        // chain has just one. For n = 3, s = 1 and l = (0.5, 0.25) the diagonal is 3, 3.5, 2.5.
        for (int j = 0; j < n; ++j) h[j] = 2 * s + (j < m ? 2 * l[j] : 0.0) + (j > 0 ? 2 * l[j - 1] : 0.0);
    }
};

// The user data of one solve: IpoptSolve hands its address to each callback, which finds the
// problem there, and peerIteration leaves its count in it.
struct PeerRun {
    const PeerProblem* problem;
    int iterations;
};

// The flag for a new x is ignored in the callbacks: nothing is cached, so each request is computed
// from x. Returning TRUE tells Ipopt that the evaluation succeeded.
Bool peerF(Index, Number* x, Bool, Number* f, UserDataPtr u) {
    static_cast<PeerRun*>(u)->problem->values(x, f, nullptr);
    return TRUE;
}
Bool peerG(Index, Number* x, Bool, Index, Number* c, UserDataPtr u) {
    static_cast<PeerRun*>(u)->problem->values(x, nullptr, c);
    return TRUE;
}
Bool peerGradF(Index, Number* x, Bool, Number* g, UserDataPtr u) {
    static_cast<PeerRun*>(u)->problem->gradient(x, g, nullptr);
    return TRUE;
}
// Ipopt first calls with values null to ask for the index pairs, and x must not be read then.
// Later calls ask for the numbers in that same order.
Bool peerJac(Index, Number* x, Bool, Index, Index, Index* iRow, Index* jCol, Number* values, UserDataPtr u) {
    const PeerProblem& p = *static_cast<PeerRun*>(u)->problem;
    if (!values) {
        std::copy(p.jacRow.begin(), p.jacRow.end(), iRow);
        std::copy(p.jacCol.begin(), p.jacCol.end(), jCol);
    } else {
        p.gradient(x, nullptr, values);
    }
    return TRUE;
}
// Works in two stages like peerJac: the index pairs while values is null, afterwards the numbers
// for the given sigma and lambda.
Bool peerHess(Index, Number* x, Bool, Number sigma, Index, Number* lambda, Bool, Index, Index* iRow, Index* jCol,
              Number* values, UserDataPtr u) {
    const PeerProblem& p = *static_cast<PeerRun*>(u)->problem;
    if (!values) {
        std::copy(p.hessRow.begin(), p.hessRow.end(), iRow);
        std::copy(p.hessCol.begin(), p.hessCol.end(), jCol);
    } else {
        p.hessian(x, lambda, sigma, values);
    }
    return TRUE;
}
// Called once per iteration, so the last number stored is the final count. Returning FALSE would
// stop the solve.
Bool peerIteration(Index, Index iteration, Number, Number, Number, Number, Number, Number, Number, Number, Index,
                   UserDataPtr u) {
    static_cast<PeerRun*>(u)->iterations = iteration;
    return TRUE;
}

// Works on copies. The bounds are clamped to 2e19, which Ipopt still takes as infinite by default,
// and x receives the solution, so the shared problem keeps its starting point for the next pass.
Outcome solvePeer(const PeerProblem& p) {
    std::vector<double> xLo = p.xLo, xUp = p.xUp, cLo = p.cLo, cUp = p.cUp, x = p.x0;
    for (double& v : xLo) v = std::max(v, -2e19);
    for (double& v : xUp) v = std::min(v, 2e19);
    for (double& v : cLo) v = std::max(v, -2e19);
    for (double& v : cUp) v = std::min(v, 2e19);
    // The 0 after the two nonzero counts selects zero-based indices, matching the adapters' lists.
    IpoptProblem problem = CreateIpoptProblem(p.n, xLo.data(), xUp.data(), p.m, cLo.data(), cUp.data(),
                                              static_cast<Index>(p.jacRow.size()), static_cast<Index>(p.hessRow.size()),
                                              0, &peerF, &peerG, &peerGradF, &peerJac, &peerHess);
    // Silences the log and the banner, which would otherwise mix with the benchmark's output and
    // add to the measured time.
    AddIpoptIntOption(problem, const_cast<char*>("print_level"), 0);
    AddIpoptStrOption(problem, const_cast<char*>("sb"), const_cast<char*>("yes"));
    SetIntermediateCallback(problem, &peerIteration);
    PeerRun run{&p, 0};
    // The constraint arrays hold at least one element so that their addresses are valid for m = 0.
    // The multipliers are required by the call but not used afterwards.
    std::vector<double> c(static_cast<size_t>(std::max(p.m, 1))), mult(c.size()), zl(x.size()), zu(x.size());
    Outcome out;
    const auto start = std::chrono::steady_clock::now();
    out.status = IpoptSolve(problem, x.data(), c.data(), &out.objective, mult.data(), zl.data(), zu.data(), &run);
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    out.iterations = run.iterations;
    FreeIpoptProblem(problem);
    return out;
}

// Measures as runTarvex does. The problem is not owned here; the list in registerAll keeps it
// alive.
void runPeer(benchmark::State& state, const std::string& name, const PeerProblem* p) {
    Outcome best;
    best.seconds = 1e300;
    for (auto _ : state) {
        const Outcome o = solvePeer(*p);
        best.status = o.status;
        best.iterations = o.iterations;
        best.objective = o.objective;
        best.seconds = std::min(best.seconds, o.seconds);
    }
    gPeer[name] = best;
    state.counters["status"] = best.status;
    state.counters["iterations"] = best.iterations;
    state.counters["objective"] = best.objective;
}

#endif

// Both solvers register from this list, which makes their chain names agree.
const std::vector<int>& chainSizes() {
    static const std::vector<int> sizes = {1000, 10000, 100000};
    return sizes;
}

// Adds the problem to gOrder once and registers one benchmark per setting, labelled like
// tarvex/cg_pc/HS76. Name and loader are captured by value because the bodies run later.
template <class Load>
void registerTarvex(const std::string& name, Load load) {
    gOrder.push_back(name);
    for (int rule : rules()) {
        const std::string label = "tarvex/" + std::string(ruleName(rule)) + "/" + name;
        benchmark::RegisterBenchmark(label.c_str(), [name, rule, load](benchmark::State& s) {
            runTarvex(s, name, rule, load);
        })->Unit(benchmark::kMillisecond);
    }
}

void registerAll() {
    for (const hs::Problem& p : hs::problems())
        registerTarvex(p.name, [&p](TX_context_ptr ctx) { return hs::load(ctx, p); });
    for (const hs::Structured& p : hs::structuredProblems())
        registerTarvex(p.name, [&p](TX_context_ptr ctx) { return p.load(ctx); });
    for (int size : chainSizes()) {
        // The settings of one size share this chain; the captured pointers keep it alive until the
        // last benchmark is gone.
        auto chain = std::make_shared<hs::Chain>(size);
        registerTarvex("chain/" + std::to_string(size), [chain](TX_context_ptr ctx) { return chain->load(ctx); });
    }
#ifdef TARVEX_BENCH_IPOPT
    // Static, because the benchmarks run after this function has returned and hold plain pointers
    // to the elements. Growth of the vector moves the unique_ptrs but not the objects they own, so
    // pointers taken earlier stay valid.
    static std::vector<std::unique_ptr<PeerProblem>> peers;
    auto registerPeer = [](const std::string& name, const PeerProblem* peer) {
        benchmark::RegisterBenchmark(("ipopt/" + name).c_str(),
                                     [peer, name](benchmark::State& s) { runPeer(s, name, peer); })
            ->Unit(benchmark::kMillisecond);
    };
    // The names repeat those given to registerTarvex exactly, as printSummary looks up both
    // results by name.
    for (const hs::Problem& p : hs::problems()) {
        peers.push_back(std::make_unique<PeerSmall>(p));
        registerPeer(p.name, peers.back().get());
    }
    for (const hs::Structured& p : hs::structuredProblems()) {
        peers.push_back(std::make_unique<PeerStructured>(p));
        registerPeer(p.name, peers.back().get());
    }
    for (int size : chainSizes()) {
        peers.push_back(std::make_unique<PeerChain>(size));
        registerPeer("chain/" + std::to_string(size), peers.back().get());
    }
#endif
}

// Returns 0 for a zero base, which would otherwise print as inf or nan.
double ratio(double a, double b) { return b > 0.0 ? a / b : 0.0; }

// Prints up to three tables from the stored results. Benchmarks left out by a filter have no
// entry, so each lookup is checked before use.
void printSummary() {
    // Each rule against rule 2.
    std::printf("\n%-13s %-9s %6s %5s %11s %18s %9s %9s %10s\n", "problem", "rule", "status", "iters", "time [ms]",
                "objective", "it/rule2", "t/rule2", "t/it/rule2");
    for (const std::string& name : gOrder) {
        const auto runs = gTarvex.find(name);
        if (runs == gTarvex.end()) continue;
        const auto base = runs->second.find(2);
        for (const auto& [rule, t] : runs->second) {
            std::printf("%-13s %-9s %6d %5d %11.3f %18.10e", name.c_str(), ruleName(rule), t.status, t.iterations,
                        1e3 * t.seconds, t.objective);
            // Both iteration counts must be positive since the last column divides by them.
            // Otherwise the row ends after the objective.
            if (base != runs->second.end() && base->second.iterations > 0 && t.iterations > 0) {
                const Outcome& b = base->second;
                // With 20 iterations in 4 ms against 10 in 1 ms the columns read 2, 4 and 2: twice
                // the iterations, each costing 0.2 ms instead of 0.1 ms.
                std::printf(" %9.3f %9.3f %10.3f", ratio(t.iterations, b.iterations), ratio(t.seconds, b.seconds),
                            ratio(t.seconds / t.iterations, b.seconds / b.iterations));
            }
            std::printf("\n");
        }
    }
    // The CG algorithm against the direct algorithm's default.
    std::printf("\n%-13s %-9s %6s %5s %7s %11s %18s %9s %9s\n", "problem", "run", "status", "iters", "CGits",
                "time [ms]", "objective", "it/alg1", "t/alg1");
    for (const std::string& name : gOrder) {
        const auto runs = gTarvex.find(name);
        if (runs == gTarvex.end()) continue;
        // The base here is the default rule 0, not rule 2 as in the first table, so the alg1 row
        // shows 1.000 in both ratios whenever it has iterations.
        const auto base = runs->second.find(0);
        for (int rule : {0, kCg, kCgPrecond}) {
            const auto t = runs->second.find(rule);
            if (t == runs->second.end()) continue;
            const Outcome& o = t->second;
            std::printf("%-13s %-9s %6d %5d %7d %11.3f %18.10e", name.c_str(), rule == 0 ? "alg1" : ruleName(rule),
                        o.status, o.iterations, o.cgIterations, 1e3 * o.seconds, o.objective);
            if (base != runs->second.end() && base->second.iterations > 0)
                std::printf(" %9.3f %9.3f", ratio(o.iterations, base->second.iterations),
                            ratio(o.seconds, base->second.seconds));
            std::printf("\n");
        }
    }
    if (gPeer.empty()) {
        std::printf("(built without the peer solver: no comparison with Ipopt)\n");
        return;
    }
    // The defaults against the peer.
    std::printf("\n%-13s %6s %5s %11s | %6s %5s %11s %11s %11s\n", "problem", "status", "iters", "time [ms]",
                "peer", "iters", "peer [ms]", "time ratio", "iter ratio");
    for (const std::string& name : gOrder) {
        const auto runs = gTarvex.find(name);
        const auto peer = gPeer.find(name);
        // Only problems solved by both sides get a row.
        if (runs == gTarvex.end() || peer == gPeer.end()) continue;
        const auto def = runs->second.find(0);
        if (def == runs->second.end()) continue;
        const Outcome& t = def->second;
        const Outcome& q = peer->second;
        // The ratios are Tarvex over peer, so a value below 1 favours Tarvex. The two status
        // columns use each solver's own codes and cannot be compared with each other.
        std::printf("%-13s %6d %5d %11.3f | %6d %5d %11.3f %11.3f %11.3f\n", name.c_str(), t.status, t.iterations,
                    1e3 * t.seconds, q.status, q.iterations, 1e3 * q.seconds, ratio(t.seconds, q.seconds),
                    ratio(t.iterations, q.iterations));
    }
}

}  // namespace

// Initialize takes the library's own flags out of argv, and whatever remains unrecognised ends the
// program before anything is timed. The summary comes last because the benchmark bodies fill the
// result maps.
int main(int argc, char** argv) {
    registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printSummary();
    return 0;
}
