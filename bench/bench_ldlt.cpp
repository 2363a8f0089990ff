// The sparse symmetric indefinite layer on its own and under whole solves.
//
//   bench_ldlt [factor] [hosts] [sweep]      (no argument: factor and hosts)
//   bench_ldlt repeat K amd|metis THREADS COUNT   (one system factorised COUNT times, for a profiler)
//   bench_ldlt aug K amd|matched THREADS COUNT    (a 3-D control problem's least-squares system, likewise)
//   bench_ldlt lp ROWS COLUMNS THREADS COUNT      (an LP's Newton system of few rows: many one-column fronts)
//
// factor: interior-point KKT matrices [[H, J'], [J, -delta I]] (H the 5-point
//   2-D Laplacian on a k x k grid plus a shift, J a sparse m x n Jacobian with
//   m = n / 4 whose rows' columns lie within a few grid cells of one another,
//   as constraints of a discretised problem do) at k = 32, 100, 316, per
//   ordering: analysis time, factorisation and solve times at 1 and 8 threads
//   (best of three), the speed-up, fill, predicted operations, inertia, and
//   whether the 8-thread factors and solution are the 1-thread bits.
// hosts: 8 host contexts each solving a sparse NLP of n = 5000 (the scalable
//   chain, and a grid QP of 4900 variables) three times, one after another
//   and then all at once on 8 threads: wall and processor times, the speed-up
//   and whether every result is the first one bitwise. The machine's load
//   average is printed beside them.
// sweep: allocation failure injected at every allocation of the chain's solve
//   (n = 5000) in turn, each in a child process: every run must end with -503
//   (or succeed once the injection point lies past the last allocation), the
//   context must free, and no child may crash or exit on its own.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/memory.h"
#include "hs_problems.h"
#include "linalg/blas.h"
#include "linalg/ldlt/sparse_ldlt.h"
#include "tarvex.h"
#include "tarvex_params.h"

namespace {

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

double loadAverage() {
    double load = 0.0;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1) load = 0.0;
        std::fclose(f);
    }
    return load;
}

// ---- factor ----

struct Kkt {
    int32_t dim = 0;
    int32_t m = 0;
    std::vector<int32_t> row, col;
    std::vector<double> val;
    void add(int32_t r, int32_t c, double v) {
        row.push_back(r + 1);
        col.push_back(c + 1);
        val.push_back(v);
    }
};

Kkt makeKkt(int32_t k, double delta) {
    Kkt a;
    const int32_t n = k * k;
    a.m = n / 4;
    a.dim = n + a.m;
    for (int32_t r = 0; r < k; ++r)
        for (int32_t c = 0; c < k; ++c) {
            const int32_t v = r * k + c;
            a.add(v, v, 4.01);
            if (c + 1 < k) a.add(v + 1, v, -1.0);
            if (r + 1 < k) a.add(v + k, v, -1.0);
        }
    std::mt19937 gen(12345u + static_cast<unsigned>(k));
    std::uniform_int_distribution<int32_t> near(-2, 2);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int32_t i = 0; i < a.m; ++i) {
        const int32_t centre = (4 * i) % n;  // a distinct column per row keeps full row rank
        a.add(n + i, centre, 2.0 + u(gen));
        for (int e = 0; e < 3; ++e) {
            const int32_t r = std::clamp(centre / k + near(gen), 0, k - 1);
            const int32_t c = std::clamp(centre % k + near(gen), 0, k - 1);
            if (r * k + c != centre) a.add(n + i, r * k + c, u(gen));
        }
        a.add(n + i, n + i, -delta);
    }
    return a;
}

struct Timed {
    double analyse = 0.0, factor = 1e300, solve = 1e300;
    ldlt::LdltInfo info;
    std::vector<double> x;
};

Timed timeSystem(const Kkt& a, int32_t ordering, int32_t threads) {
    Timed t;
    ldlt::SparseLdlt sys;
    sys.controls.backend = ldlt::kBackendSparse;
    sys.controls.ordering = ordering;
    sys.controls.threads = threads;
    sys.controls.raiseFailures = 0;
    const double t0 = now();
    sys.analyse(nullptr, ldlt::LdltPattern::triplets(a.dim, static_cast<int64_t>(a.val.size()), a.row.data(),
                                                     a.col.data()));
    t.analyse = now() - t0;
    std::vector<double> rhs(static_cast<size_t>(a.dim));
    for (int round = 0; round < 3; ++round) {
        const double f0 = now();
        sys.factorise(nullptr, a.val.data());
        t.factor = std::min(t.factor, now() - f0);
        for (size_t i = 0; i < rhs.size(); ++i) rhs[i] = std::sin(1.0 + static_cast<double>(i));
        const double s0 = now();
        sys.solve(nullptr, rhs.data());
        t.solve = std::min(t.solve, now() - s0);
    }
    t.info = sys.info();
    t.x = rhs;
    return t;
}

void factorBench() {
    std::printf("Factorisation of KKT systems (best of 3; load average %.1f at the start)\n", loadAverage());
    std::printf("%-6s %7s %-6s %9s | %9s %9s %6s | %9s %9s %6s | %9s %10s %7s %5s\n", "k", "dim", "order", "analyse",
                "fact 1t", "fact 8t", "x", "solve 1t", "solve 8t", "x", "fill", "flops", "inertia", "bits");
    for (int32_t k : {32, 100, 316}) {
        const Kkt a = makeKkt(k, 1e-8);
        for (int32_t ordering : {ldlt::kOrderAmd, ldlt::kOrderMetis}) {
            const Timed one = timeSystem(a, ordering, 1), eight = timeSystem(a, ordering, 8);
            const bool same = one.x == eight.x && one.info.negEig == eight.info.negEig &&
                              one.info.factorEntries == eight.info.factorEntries;
            std::printf("%-6d %7d %-6s %8.1fms | %7.1fms %7.1fms %6.2f | %7.2fms %7.2fms %6.2f | %9lld %10.3g %7s %5s\n",
                        k, a.dim, ordering == ldlt::kOrderAmd ? "amd" : "metis", 1e3 * one.analyse, 1e3 * one.factor,
                        1e3 * eight.factor, one.factor / eight.factor, 1e3 * one.solve, 1e3 * eight.solve,
                        one.solve / eight.solve, static_cast<long long>(one.info.factorEntries),
                        one.info.predictedFlops, one.info.negEig == a.m ? "ok" : "WRONG", same ? "same" : "DIFF");
            std::fflush(stdout);
        }
    }
}

// Best and summed wall time of count factorisations of one analysed system.
struct FactorTimes {
    double best = 1e300, total = 0.0;
};
FactorTimes timeFactorisations(ldlt::SparseLdlt& sys, const double* values, int32_t count) {
    FactorTimes t;
    for (int32_t r = 0; r < count; ++r) {
        const double f0 = now();
        sys.factorise(nullptr, values);
        const double once = now() - f0;
        t.best = std::min(t.best, once);
        t.total += once;
    }
    return t;
}

// Repeated factorisations of one system, for a profiler: k, ordering
// ("amd" or "metis"), threads and count from the command line.
void repeatBench(int32_t k, int32_t ordering, int32_t threads, int32_t count) {
    const Kkt a = makeKkt(k, 1e-8);
    ldlt::SparseLdlt sys;
    sys.controls.backend = ldlt::kBackendSparse;
    sys.controls.ordering = ordering;
    sys.controls.threads = threads;
    sys.controls.raiseFailures = 0;
    sys.analyse(nullptr, ldlt::LdltPattern::triplets(a.dim, static_cast<int64_t>(a.val.size()), a.row.data(),
                                                     a.col.data()));
    const FactorTimes times = timeFactorisations(sys, a.val.data(), count);
    const double best = times.best, total = times.total;
    std::printf("k %d %s threads %d: %d factorisations, best %.2f ms, mean %.2f ms (load %.1f)\n", k,
                ordering == ldlt::kOrderAmd ? "amd" : "metis", threads, count, 1e3 * best, 1e3 * total / count,
                loadAverage());
}

// The least-squares multiplier system [[I, J'], [J, 0]] of a control
// problem on a k x k x k grid: state y and control u per cell, one equation
// per cell (the 7-point Laplacian of y plus a reaction term, minus u). Its
// constraint rows have a zero diagonal, and their pivots pair with the
// controls' rows. Scaled and pivoted as the barrier's own calls do it.
Kkt makeAug(int32_t k) {
    Kkt a;
    const int32_t n = k * k * k;
    a.m = n;
    a.dim = 3 * n;
    std::mt19937 gen(777u + static_cast<unsigned>(k));
    std::uniform_real_distribution<double> u(0.5, 1.5);
    for (int32_t v = 0; v < 2 * n; ++v) a.add(v, v, 1.0 + (v < n ? 0.0 : 1e-2 * u(gen)));
    const double h2 = static_cast<double>(k + 1) * (k + 1);
    for (int32_t z = 0; z < k; ++z)
        for (int32_t y = 0; y < k; ++y)
            for (int32_t x = 0; x < k; ++x) {
                const int32_t v = (z * k + y) * k + x, row = 2 * n + v;
                a.add(row, v, 6.0 * h2 - u(gen));
                if (x > 0) a.add(row, v - 1, -h2);
                if (x + 1 < k) a.add(row, v + 1, -h2);
                if (y > 0) a.add(row, v - k, -h2);
                if (y + 1 < k) a.add(row, v + k, -h2);
                if (z > 0) a.add(row, v - k * k, -h2);
                if (z + 1 < k) a.add(row, v + k * k, -h2);
                a.add(row, n + v, -1.0);
                a.add(row, row, 0.0);
            }
    return a;
}

void augBench(int32_t k, bool matched, int32_t threads, int32_t count) {
    const Kkt a = makeAug(k);
    ldlt::SparseLdlt sys;
    sys.controls.backend = ldlt::kBackendSparse;
    sys.controls.ordering = ldlt::kOrderAmd;
    sys.controls.compressedOrdering = matched ? 1 : 0;
    sys.controls.pivotThreshold = 1e-8;
    sys.controls.scaling = 1;
    sys.controls.threads = threads;
    sys.controls.raiseFailures = 0;
    const double t0 = now();
    sys.analyse(nullptr,
                ldlt::LdltPattern::triplets(a.dim, static_cast<int64_t>(a.val.size()), a.row.data(), a.col.data()),
                a.val.data());
    const double analyse = now() - t0;
    const FactorTimes times = timeFactorisations(sys, a.val.data(), count);
    const double best = times.best, total = times.total;
    std::vector<double> rhs(static_cast<size_t>(a.dim));
    for (size_t i = 0; i < rhs.size(); ++i) rhs[i] = std::sin(1.0 + static_cast<double>(i));
    const double s0 = now();
    sys.solve(nullptr, rhs.data());
    const double solve = now() - s0;
    double sum = 0.0;
    for (double x : rhs) sum += x;
    const ldlt::LdltInfo info = sys.info();
    std::printf("aug k %d dim %d %s threads %d: analyse %.1f ms, factorisation best %.1f ms mean %.1f ms, solve %.1f ms;"
                " entries %lld predicted %lld, flops %.3g, negative %lld (%s), sum %.17g (load %.1f)\n",
                k, a.dim, matched ? "matched" : "amd", threads, 1e3 * analyse, 1e3 * best, 1e3 * total / count,
                1e3 * solve, static_cast<long long>(info.factorEntries),
                static_cast<long long>(info.predictedFactorEntries), info.predictedFlops,
                static_cast<long long>(info.negEig), info.negEig == a.m ? "ok" : "WRONG", sum, loadAverage());
}

// The Newton system [[D, A'], [A, -delta I]] of an interior point on an LP
// of few rows and many columns (a set-partitioning relaxation): each column
// is a front of its own, of one pivot and its handful of rows, beside one
// dense front of the rows. Factorised and solved COUNT times.
void lpBench(int32_t rows, int32_t columns, int32_t threads, int32_t count) {
    Kkt a;
    a.m = rows;
    a.dim = columns + rows;
    std::mt19937 gen(4242u);
    std::uniform_int_distribution<int32_t> row(0, rows - 1);
    std::uniform_real_distribution<double> logD(-3.0, 3.0);
    for (int32_t j = 0; j < columns; ++j) {
        a.add(j, j, std::pow(10.0, logD(gen)));
        int32_t picked[7];
        int32_t count7 = 0;
        while (count7 < 7) {
            const int32_t r = row(gen);
            if (std::find(picked, picked + count7, r) == picked + count7) picked[count7++] = r;
        }
        for (int32_t r : picked) a.add(columns + r, j, 1.0);
    }
    for (int32_t r = 0; r < rows; ++r) a.add(columns + r, columns + r, -1e-8);
    // Pivots in order, as the barrier factorises an LP's system.
    ldlt::SparseLdlt sys;
    sys.controls.backend = ldlt::kBackendSparse;
    sys.controls.ordering = ldlt::kOrderAmd;
    sys.controls.pivotThreshold = 0.0;
    sys.controls.threads = threads;
    sys.controls.raiseFailures = 0;
    sys.analyse(nullptr, ldlt::LdltPattern::triplets(a.dim, static_cast<int64_t>(a.val.size()), a.row.data(),
                                                     a.col.data()));
    std::vector<double> rhs(static_cast<size_t>(a.dim));
    double factor = 1e300, solve = 1e300, sum = 0.0;
    for (int32_t r = 0; r < count; ++r) {
        const double f0 = now();
        sys.factorise(nullptr, a.val.data());
        factor = std::min(factor, now() - f0);
        for (size_t i = 0; i < rhs.size(); ++i) rhs[i] = std::sin(1.0 + static_cast<double>(i));
        const double s0 = now();
        sys.solve(nullptr, rhs.data());
        solve = std::min(solve, now() - s0);
    }
    for (double x : rhs) sum += x;
    const ldlt::LdltInfo info = sys.info();
    std::printf("lp rows %d columns %d threads %d: factorisation best %.2f ms, solve best %.2f ms; entries %lld, "
                "negative %lld (%s), sum %.17g (load %.1f)\n",
                rows, columns, threads, 1e3 * factor, 1e3 * solve, static_cast<long long>(info.factorEntries),
                static_cast<long long>(info.negEig), info.negEig == rows ? "ok" : "WRONG", sum, loadAverage());
}

// ---- hosts ----

struct Outcome {
    int rc = -1, status = -1, iterations = -1;
    double obj = 0.0;
    std::vector<double> x;
    bool operator==(const Outcome& o) const {
        return rc == o.rc && status == o.status && iterations == o.iterations &&
               std::memcmp(&obj, &o.obj, sizeof obj) == 0 && x.size() == o.x.size() &&
               std::memcmp(x.data(), o.x.data(), x.size() * sizeof(double)) == 0;
    }
};

template <class Model>
Outcome solveHost(const Model& model, int n) {
    Outcome out;
    TX_context_ptr ctx = nullptr;
    if (TX_new(&ctx) != 0) return out;
    TX_set_int_param(ctx, TX_PARAM_OUTLEV, 0);
    if (model.load(ctx) == 0) {
        out.rc = TX_solve(ctx);
        out.x.assign(static_cast<size_t>(n), 0.0);
        TX_get_solution(ctx, &out.status, &out.obj, out.x.data(), nullptr);
        TX_get_number_iters(ctx, &out.iterations);
    }
    TX_free(&ctx);
    return out;
}

double processorSeconds() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return r.ru_utime.tv_sec + 1e-6 * r.ru_utime.tv_usec + r.ru_stime.tv_sec + 1e-6 * r.ru_stime.tv_usec;
}

template <class Model>
void hostRow(const char* name, const Model& model, int n, double fStar) {
    const int hosts = 8, each = 3;
    const Outcome reference = solveHost(model, n);  // warms the process up
    const double load0 = loadAverage();
    std::vector<Outcome> seq(hosts * each), par(hosts * each);
    const double s0 = now(), sc0 = processorSeconds();
    for (int k = 0; k < hosts * each; ++k) seq[static_cast<size_t>(k)] = solveHost(model, n);
    const double sequential = now() - s0, sequentialCpu = processorSeconds() - sc0;
    const double p0 = now(), pc0 = processorSeconds();
    std::vector<std::thread> pool;
    for (int h = 0; h < hosts; ++h)
        pool.emplace_back([&, h] {
            for (int k = 0; k < each; ++k) par[static_cast<size_t>(h * each + k)] = solveHost(model, n);
        });
    for (auto& t : pool) t.join();
    const double parallel = now() - p0, parallelCpu = processorSeconds() - pc0;
    bool same = true;
    for (int k = 0; k < hosts * each; ++k)
        same = same && seq[static_cast<size_t>(k)] == reference && par[static_cast<size_t>(k)] == reference;
    std::printf("%-10s %6d %4d %5d %12.4e %8.3f %8.3f %9.3f %8.3f %7.2f %5s %6.1f\n", name, n, reference.status,
                reference.iterations, reference.obj - fStar, sequential, sequentialCpu, parallel, parallelCpu,
                sequential / parallel, same ? "same" : "DIFF", load0);
    std::fflush(stdout);
}

void hostsBench() {
    std::printf("\n8 host contexts, 3 solves each: one after another, then all at once on 8 threads\n");
    std::printf("%-10s %6s %4s %5s %12s %8s %8s %9s %8s %7s %5s %6s\n", "problem", "n", "stat", "iters", "obj - f*",
                "seq [s]", "seq cpu", "8 at once", "8 cpu", "x", "bits", "load");
    const hs::Chain chain(5000);
    hostRow("chain", chain, chain.n, chain.optimum());
    const hs::GridQp qp(70);
    hostRow("grid QP", qp, qp.n, qp.fStar);
}

// ---- sweep ----

// One injection point in a child: 0 for -503 with a context that freed, 1
// for a solve that succeeded (the point lies past the last allocation), 2 for
// any other code.
int sweepPoint(const hs::Chain& chain, long point) {
    TX_context_ptr ctx = nullptr;
    if (TX_new(&ctx) != 0) return 2;
    TX_set_int_param(ctx, TX_PARAM_OUTLEV, 0);
    if (chain.load(ctx) != 0) return 2;
    memorySetFailAfter(point);
    const int rc = TX_solve(ctx);
    memorySetFailAfter(-1);
    if (TX_free(&ctx) != 0 || ctx != nullptr) return 2;
    if (rc == 0) return 1;
    return rc == TX_RC_NO_MEMORY ? 0 : 2;
}

void sweepBench() {
    const hs::Chain chain(5000);
    const int workers = 8;
    std::printf("\nAllocation failure at every allocation of the chain's solve (n = %d), %d child processes\n",
                chain.n, workers);
    // Each worker takes every workers-th point, one child process per point,
    // until a point lies past the solve's last allocation.
    struct Tally {
        long points = 0, outOfMemory = 0, otherCode = 0, crashes = 0, exits = 0, firstSuccess = -1;
    };
    std::vector<int> pipes(workers);
    std::vector<pid_t> pids(workers);
    // The children leave by exit: nothing may wait in their copy of the buffer.
    std::fflush(stdout);
    const double t0 = now();
    for (int w = 0; w < workers; ++w) {
        int fd[2];
        if (pipe(fd) != 0) return;
        const pid_t pid = fork();
        if (pid == 0) {
            close(fd[0]);
            Tally t;
            for (long point = w;; point += workers) {
                const pid_t child = fork();
                // exit, not _exit: a leak checker of the build reports at exit
                // and then changes the exit code.
                if (child == 0) std::exit(10 + sweepPoint(chain, point));
                int status = 0;
                waitpid(child, &status, 0);
                ++t.points;
                if (WIFSIGNALED(status)) {
                    ++t.crashes;
                    std::fprintf(stderr, "point %ld: signal %d\n", point, WTERMSIG(status));
                } else if (WEXITSTATUS(status) == 10) {
                    ++t.outOfMemory;
                } else if (WEXITSTATUS(status) == 11) {
                    t.firstSuccess = point;
                    break;
                } else if (WEXITSTATUS(status) == 12) {
                    ++t.otherCode;
                    std::fprintf(stderr, "point %ld: a code other than -503\n", point);
                } else {
                    ++t.exits;
                    std::fprintf(stderr, "point %ld: the process exited with %d\n", point, WEXITSTATUS(status));
                }
            }
            if (write(fd[1], &t, sizeof t) != static_cast<ssize_t>(sizeof t)) _exit(1);
            _exit(0);
        }
        close(fd[1]);
        pipes[static_cast<size_t>(w)] = fd[0];
        pids[static_cast<size_t>(w)] = pid;
    }
    Tally all;
    long allocations = -1;  // the first point past the last allocation
    for (int w = 0; w < workers; ++w) {
        Tally t;
        if (read(pipes[static_cast<size_t>(w)], &t, sizeof t) != static_cast<ssize_t>(sizeof t)) ++all.crashes;
        close(pipes[static_cast<size_t>(w)]);
        waitpid(pids[static_cast<size_t>(w)], nullptr, 0);
        all.points += t.points;
        all.outOfMemory += t.outOfMemory;
        all.otherCode += t.otherCode;
        all.crashes += t.crashes;
        all.exits += t.exits;
        if (t.firstSuccess >= 0 && (allocations < 0 || t.firstSuccess < allocations)) allocations = t.firstSuccess;
    }
    std::printf("allocations of the solve %ld, runs %ld: -503 %ld, other codes %ld, crashes %ld, process exits %ld, "
                "%.1f s\n",
                allocations, all.points, all.outOfMemory, all.otherCode, all.crashes, all.exits, now() - t0);
}

}  // namespace

int main(int argc, char** argv) {
    bool factor = argc == 1, hosts = argc == 1, sweep = false;
    // The systems here are factorised outside any solve, whose thread set-up
    // keeps the platform BLAS on one thread: without it every 1-thread front
    // would start the BLAS's own pool.
    setPlatformBlasThreads(1);
    if (argc == 6 && std::strcmp(argv[1], "repeat") == 0) {
        repeatBench(std::atoi(argv[2]), std::strcmp(argv[3], "metis") == 0 ? ldlt::kOrderMetis : ldlt::kOrderAmd,
                    std::atoi(argv[4]), std::atoi(argv[5]));
        return 0;
    }
    if (argc == 6 && std::strcmp(argv[1], "aug") == 0) {
        augBench(std::atoi(argv[2]), std::strcmp(argv[3], "matched") == 0, std::atoi(argv[4]), std::atoi(argv[5]));
        return 0;
    }
    if (argc == 6 && std::strcmp(argv[1], "lp") == 0) {
        lpBench(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
        return 0;
    }
    for (int a = 1; a < argc; ++a) {
        if (std::strcmp(argv[a], "factor") == 0) factor = true;
        if (std::strcmp(argv[a], "hosts") == 0) hosts = true;
        if (std::strcmp(argv[a], "sweep") == 0) sweep = true;
    }
    if (factor) factorBench();
    if (hosts) hostsBench();
    if (sweep) sweepBench();
    return 0;
}
