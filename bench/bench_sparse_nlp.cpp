// Sparse nonlinear problems at n = 1e4 and 1e5 through the public C API (the
// problems of tests/sparse_nlp.h): optimal control with cubic dynamics, a
// semilinear elliptic control problem, the minimal-surface obstacle, the
// Goddard rocket and the cam shape of COPS, Luksan and Vlcek's problem 5.10
// and a 3-D Bratu control problem. Each is solved by the interior-point method
// with default options under the default thread count and under numthreads 1,
// and, when Ipopt's development package was found, by Ipopt with exact
// Hessians (its default tolerance 1e-8). Tarvex's default tolerances are
// relative to scales that these small-coefficient objectives make loose, so a
// third run asks for opttol and feastol 1e-8 too.
//
// Every solve runs in a child process of its own (this program started again
// with --child), so that the child's peak resident memory is that solve's:
// the parent reads it from wait4. Printed per problem: status, iterations,
// wall and processor seconds, objective, the largest violation of a bound or a
// row at the point returned, peak memory; then the ratios default/numthreads
// 1, numthreads 1/numthreads 8, default/Ipopt and tight/Ipopt in time,
// iterations and memory.
//
//   bench_sparse_nlp [--small] [--large] [--once] [--no-peer] [name ...]
//     --small: the 1e4 sizes only; --large: the 1e5 sizes only; --once: one
//     solve per setting (else the faster of two for the two timed settings);
//     --no-peer: Tarvex only.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sparse_nlp.h"
#include "tarvex.h"
#include "tarvex_params.h"

#ifdef TARVEX_BENCH_IPOPT
#include "IpStdCInterface.h"
#endif

extern char** environ;

namespace {

using sparse_nlp::Nlp;

struct Outcome {
    int status = 0;
    int iterations = 0;
    double objective = 0.0;
    double wall = 0.0, cpu = 0.0;
    double violation = 0.0;
    double peakMb = 0.0;  // the child's maximum resident set
    bool ran = false;
};

double cpuSeconds() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return r.ru_utime.tv_sec + 1e-6 * r.ru_utime.tv_usec + r.ru_stime.tv_sec + 1e-6 * r.ru_stime.tv_usec;
}

// The problems by size; the child builds only the one it solves.
struct Entry {
    std::function<std::unique_ptr<Nlp>()> make;
    bool large;
};

std::vector<Entry> registry() {
    std::vector<Entry> e;
    for (int size : {10000, 100000}) {
        const bool large = size > 10000;
        e.push_back({[size] { return std::make_unique<sparse_nlp::OptimalControl>(size); }, large});
        e.push_back({[size] { return std::make_unique<sparse_nlp::EllipticControl>(size); }, large});
        e.push_back({[size] { return std::make_unique<sparse_nlp::Obstacle>(size); }, large});
        e.push_back({[size] { return std::make_unique<sparse_nlp::Lukvle10>(size); }, large});
        e.push_back({[size] { return std::make_unique<sparse_nlp::Bratu3dControl>(size); }, large});
    }
    // The COPS sizes of the large set: nh = 2499 (n = 10001) and n = 1e4.
    e.push_back({[] { return std::make_unique<sparse_nlp::Rocket>(2499); }, false});
    e.push_back({[] { return std::make_unique<sparse_nlp::Camshape>(10000); }, false});
    return e;
}

// ---- Tarvex ----

enum Setting { kDefault, kOneThread, kEightThreads, kTight, kPeer };
const char* const kSettingNames[] = {"default", "numthreads 1", "numthreads 8", "tol 1e-8", "Ipopt"};

// threads < 0: the default thread count; tolerance > 0: opttol and feastol.
Outcome solveTarvex(const Nlp& p, int threads, double tolerance = 0.0) {
    Outcome out;
    TX_context_ptr ctx = nullptr;
    if (TX_new(&ctx) != 0) return Outcome{-1};
    TX_set_int_param(ctx, TX_PARAM_OUTLEV, 0);
    if (threads >= 0) TX_set_int_param(ctx, TX_PARAM_NUMTHREADS, threads);
    if (tolerance > 0.0) {
        TX_set_double_param(ctx, TX_PARAM_OPTTOL, tolerance);
        TX_set_double_param(ctx, TX_PARAM_FEASTOL, tolerance);
    }
    if (sparse_nlp::load(ctx, p) != 0) {
        TX_free(&ctx);
        return Outcome{-1};
    }
    const auto start = std::chrono::steady_clock::now();
    const double cpu0 = cpuSeconds();
    out.status = TX_solve(ctx);
    out.cpu = cpuSeconds() - cpu0;
    out.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    TX_get_number_iters(ctx, &out.iterations);
    TX_get_obj_value(ctx, &out.objective);
    std::vector<double> x(static_cast<size_t>(p.n));
    TX_get_var_primal_values_all(ctx, x.data());
    out.violation = p.maxViolation(x.data());
    TX_free(&ctx);
    return out;
}

// ---- Ipopt, the peer ----

#ifdef TARVEX_BENCH_IPOPT

struct PeerRun {
    const sparse_nlp::Nlp* p;
    int iterations;
};

Bool peerF(Index, Number* x, Bool, Number* f, UserDataPtr u) {
    *f = static_cast<PeerRun*>(u)->p->objective(x);
    return TRUE;
}
Bool peerG(Index, Number* x, Bool, Index, Number* c, UserDataPtr u) {
    static_cast<PeerRun*>(u)->p->constraints(x, c);
    return TRUE;
}
Bool peerGradF(Index, Number* x, Bool, Number* g, UserDataPtr u) {
    static_cast<PeerRun*>(u)->p->gradient(x, g);
    return TRUE;
}
Bool peerJac(Index, Number* x, Bool, Index, Index, Index* iRow, Index* jCol, Number* values, UserDataPtr u) {
    const sparse_nlp::Nlp& p = *static_cast<PeerRun*>(u)->p;
    if (!values) {
        std::copy(p.jacCon.begin(), p.jacCon.end(), iRow);
        std::copy(p.jacVar.begin(), p.jacVar.end(), jCol);
    } else {
        p.jacobian(x, values);
    }
    return TRUE;
}
Bool peerHess(Index, Number* x, Bool, Number sigma, Index, Number* lambda, Bool, Index, Index* iRow, Index* jCol,
              Number* values, UserDataPtr u) {
    const sparse_nlp::Nlp& p = *static_cast<PeerRun*>(u)->p;
    if (!values) {
        // Our upper triangle (row <= column) is the peer's lower triangle.
        std::copy(p.hessCol.begin(), p.hessCol.end(), iRow);
        std::copy(p.hessRow.begin(), p.hessRow.end(), jCol);
    } else {
        p.hessian(x, sigma, lambda, values);
    }
    return TRUE;
}
Bool peerIteration(Index, Index iteration, Number, Number, Number, Number, Number, Number, Number, Number, Index,
                   UserDataPtr u) {
    static_cast<PeerRun*>(u)->iterations = iteration;
    return TRUE;
}

Outcome solvePeer(const sparse_nlp::Nlp& p) {
    auto clip = [](std::vector<double> v) {
        for (double& e : v) e = std::clamp(e, -2e19, 2e19);
        return v;
    };
    std::vector<double> xLo = clip(p.xLo), xUp = clip(p.xUp), cLo = clip(p.cLo), cUp = clip(p.cUp), x = p.x0;
    IpoptProblem problem = CreateIpoptProblem(p.n, xLo.data(), xUp.data(), p.m, cLo.data(), cUp.data(),
                                              static_cast<Index>(p.jacCon.size()), static_cast<Index>(p.hessRow.size()),
                                              0, &peerF, &peerG, &peerGradF, &peerJac, &peerHess);
    AddIpoptIntOption(problem, const_cast<char*>("print_level"), 0);
    AddIpoptStrOption(problem, const_cast<char*>("sb"), const_cast<char*>("yes"));
    AddIpoptNumOption(problem, const_cast<char*>("max_cpu_time"), 600.0);
    SetIntermediateCallback(problem, &peerIteration);
    PeerRun run{&p, 0};
    std::vector<double> c(static_cast<size_t>(std::max(p.m, 1))), mult(c.size()), zl(x.size()), zu(x.size());
    Outcome out;
    const auto start = std::chrono::steady_clock::now();
    const double cpu0 = cpuSeconds();
    out.status = IpoptSolve(problem, x.data(), c.data(), &out.objective, mult.data(), zl.data(), zu.data(), &run);
    out.cpu = cpuSeconds() - cpu0;
    out.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    out.iterations = run.iterations;
    out.violation = p.maxViolation(x.data());
    FreeIpoptProblem(problem);
    return out;
}

#endif

// ---- one solve per child process ----

int runChild(int index, int setting) {
    const std::unique_ptr<Nlp> p = registry()[static_cast<size_t>(index)].make();
    Outcome o;
    switch (setting) {
        case kDefault: o = solveTarvex(*p, -1); break;
        case kOneThread: o = solveTarvex(*p, 1); break;
        case kEightThreads: o = solveTarvex(*p, 8); break;
        case kTight: o = solveTarvex(*p, -1, 1e-8); break;
#ifdef TARVEX_BENCH_IPOPT
        case kPeer: o = solvePeer(*p); break;
#endif
        default: return 2;
    }
    std::printf("%d %d %.17g %.17g %.17g %.17g\n", o.status, o.iterations, o.objective, o.wall, o.cpu, o.violation);
    return 0;
}

// Starts this program again for one solve; its output is one line of results.
Outcome inChild(int index, int setting) {
    Outcome out;
    int fds[2];
    if (pipe(fds) != 0) return out;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const std::string i = std::to_string(index), s = std::to_string(setting);
    char self[] = "/proc/self/exe", flag[] = "--child";
    char* argv[] = {self, flag, const_cast<char*>(i.c_str()), const_cast<char*>(s.c_str()), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, self, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        return out;
    }
    std::string text;
    char buffer[512];
    ssize_t got = 0;
    while ((got = read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
    close(fds[0]);
    int wstatus = 0;
    rusage usage{};
    if (wait4(pid, &wstatus, 0, &usage) != pid || !WIFEXITED(wstatus) || WEXITSTATUS(wstatus) != 0) return out;
    if (std::sscanf(text.c_str(), "%d %d %lf %lf %lf %lf", &out.status, &out.iterations, &out.objective, &out.wall,
                    &out.cpu, &out.violation) != 6)
        return out;
    out.peakMb = usage.ru_maxrss / 1024.0;  // kilobytes on Linux
    out.ran = true;
    return out;
}

double ratio(double a, double b) { return b > 0.0 ? a / b : 0.0; }

void print(const char* who, const Outcome& o) {
    if (!o.ran) {
        std::printf("  %-12s (the child process failed)\n", who);
        return;
    }
    std::printf("  %-12s status %5d  iters %4d  wall %9.3f s  cpu %9.3f s  peak %8.1f MB  objective %.10e  viol %.1e\n",
                who, o.status, o.iterations, o.wall, o.cpu, o.peakMb, o.objective, o.violation);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0) return runChild(std::atoi(argv[2]), std::atoi(argv[3]));
    bool small = false, large = false, once = false, peer = true;
    std::vector<std::string> only;
    for (int a = 1; a < argc; ++a) {
        if (std::strcmp(argv[a], "--small") == 0) small = true;
        else if (std::strcmp(argv[a], "--large") == 0) large = true;
        else if (std::strcmp(argv[a], "--once") == 0) once = true;
        else if (std::strcmp(argv[a], "--no-peer") == 0) peer = false;
        else only.emplace_back(argv[a]);
    }
    (void)peer;  // read only when the peer is built in
    struct Row {
        std::string name;
        Outcome def, one, eight, tight, peer;
        bool hasPeer = false;
    };
    std::vector<Row> rows;
    const std::vector<Entry> entries = registry();
    for (size_t e = 0; e < entries.size(); ++e) {
        if ((small && entries[e].large) || (large && !entries[e].large)) continue;
        std::string name;
        int n = 0, m = 0;
        {
            const std::unique_ptr<Nlp> p = entries[e].make();
            name = p->name, n = p->n, m = p->m;
        }
        if (!only.empty() && std::find(only.begin(), only.end(), name) == only.end()) continue;
        Row row{name, {}, {}, {}, {}, {}, false};
        std::printf("%s (n %d, m %d)\n", name.c_str(), n, m);
        std::fflush(stdout);
        const int index = static_cast<int>(e);
        // The faster of two solves each, alternating, with that solve's memory.
        for (int round = 0; round < (once ? 1 : 2); ++round) {
            const Outcome d = inChild(index, kDefault), o = inChild(index, kOneThread);
            if (d.ran && (!row.def.ran || d.wall < row.def.wall)) row.def = d;
            if (o.ran && (!row.one.ran || o.wall < row.one.wall)) row.one = o;
        }
        print(kSettingNames[kDefault], row.def);
        print(kSettingNames[kOneThread], row.one);
        row.eight = inChild(index, kEightThreads);
        print(kSettingNames[kEightThreads], row.eight);
        row.tight = inChild(index, kTight);
        print(kSettingNames[kTight], row.tight);
#ifdef TARVEX_BENCH_IPOPT
        if (peer) {
            row.peer = inChild(index, kPeer);
            row.hasPeer = true;
            print(kSettingNames[kPeer], row.peer);
        }
#endif
        std::fflush(stdout);
        rows.push_back(row);
    }
    std::printf("\n%-20s %6s %5s %9s %8s | %9s %7s | %9s %7s | %5s %9s | %6s %5s %9s %8s | %9s %9s %8s %9s %9s\n",
                "problem", "status", "iters", "wall [s]", "peak MB", "wall nt1", "def/nt1", "wall nt8", "nt1/nt8",
                "tight", "tight [s]", "peer", "iters",
                "peer [s]", "peer MB", "time/peer", "iter/peer", "mem/peer", "tight/p", "tightit/p");
    for (const Row& r : rows) {
        std::printf("%-20s %6d %5d %9.3f %8.1f | %9.3f %7.3f |", r.name.c_str(), r.def.status, r.def.iterations,
                    r.def.wall, r.def.peakMb, r.one.wall, ratio(r.def.wall, r.one.wall));
        std::printf(" %9.3f %7.2f |", r.eight.wall, ratio(r.one.wall, r.eight.wall));
        std::printf(" %5d %9.3f |", r.tight.iterations, r.tight.wall);
        if (r.hasPeer)
            std::printf(" %6d %5d %9.3f %8.1f | %9.3f %9.3f %8.3f %9.3f %9.3f", r.peer.status, r.peer.iterations,
                        r.peer.wall, r.peer.peakMb, ratio(r.def.wall, r.peer.wall),
                        ratio(r.def.iterations, r.peer.iterations), ratio(r.def.peakMb, r.peer.peakMb),
                        ratio(r.tight.wall, r.peer.wall), ratio(r.tight.iterations, r.peer.iterations));
        else
            std::printf(" (no peer)");
        std::printf("\n");
    }
    return 0;
}
