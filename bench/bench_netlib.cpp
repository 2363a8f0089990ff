// The Netlib LPs of the shared data folder by the interior-point method,
// read with Tarvex's own MPS reader and solved with default options and with
// opttol 1e-8, beside Clp's barrier (presolve on, no crossover) and Clp's dual
// simplex in the same run.
//
// Every Tarvex result is checked by the host: the objective against
// OPTIMA.tsv (relative 1e-4 with defaults, 1e-6 with opttol 1e-8), the
// returned point against the rows and bounds of the file as CoinMpsIO reads
// it (violation over max(1, |bound|), 1e-6), and the reported objective
// against c'x of the returned point. A row per instance gives status,
// iterations, time and Tarvex's time over Clp's barrier; the bottom lines
// give counts per outcome, totals and shifted geometric means (shift 1 s).
//
//   bench_netlib [--no-peers] [--tight-only] [--default-only] [problem ...]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <ClpSimplex.hpp>
#include <ClpSolve.hpp>
#include <CoinMpsIO.hpp>

#include "tarvex.h"
#include "tarvex_params.h"

namespace {

// Takes each chosen problem through an independent read and up to four solves, then prints one
// comparison row and adds the runs to per-solver totals. One Reference per problem serves both as
// Clp's input and as the measure for the point Tarvex returns. A solve comes back as a Run whose
// flags carry failure onward: a run that did not take place stays out of the totals, and one that
// cannot be confirmed counts as wrong. The known optimum is looked up before the solves and is NAN
// when absent, which no result can match.
const std::string kDataDir = std::string(TX_PUBLIC_DATA_DIR) + "/netlib";

// A missing file gives an empty map, since the first getline fails. Only the first two
// whitespace-separated fields of a line are used, and a repeated name keeps its last value.
std::map<std::string, double> readOptima() {
    std::map<std::string, double> optima;
    std::ifstream in(kDataDir + "/OPTIMA.tsv");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string name, value;
        if (!(fields >> name >> value)) continue;
        char* end = nullptr;
        const double v = std::strtod(value.c_str(), &end);
        // strtod leaves `end` at the start when it finds no number, so such an entry is left out
        // instead of being stored as 0.
        if (end != value.c_str()) optima[name] = v;
    }
    return optima;
}

std::vector<std::string> allNames() {
    std::vector<std::string> names;
    std::error_code error;
    // With the error code, a folder that cannot be opened yields an empty range instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(kDataDir, error)) {
        const std::string file = entry.path().filename().string();
        const std::string suffix = ".mps.gz";
        // The size test keeps the subtraction from wrapping and rejects a file called just
        // ".mps.gz", whose problem name would be empty.
        if (file.size() > suffix.size() && file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0)
            names.push_back(file.substr(0, file.size() - suffix.size()));
    }
    // Directory order is unspecified; sorting keeps the rows in the same order from run to run.
    std::sort(names.begin(), names.end());
    return names;
}

double seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The LP as CoinMpsIO reads it: the host's reference for the checks and
// Clp's input.
struct Reference {
    CoinMpsIO mps;
    // Set last in readReference, so true means that n, m and offset are filled in as well.
    bool ok = false;
    int n = 0, m = 0;
    double offset = 0.0;  // objective constant
};

bool readReference(Reference& ref, const std::string& path) {
    ref.mps.messageHandler()->setLogLevel(0);
    if (ref.mps.readMps(path.c_str(), "") != 0) return false;
    ref.n = ref.mps.getNumCols();
    ref.m = ref.mps.getNumRows();
    // CoinMpsIO keeps the constant as an amount to subtract from c'x. The sign is flipped so that
    // checkPoint can add it: a stored -7 becomes +7.
    ref.offset = -ref.mps.objectiveOffset();
    ref.ok = true;
    return true;
}

// Both fields stay NAN until checkPoint has run. NAN fails the comparisons in solveTarvex, so an
// unchecked point cannot count as right.
struct Check {
    double objective = NAN;  // c'x + constant at the returned point
    double violation = NAN;  // rows and bounds, over max(1, |bound|)
};

// Needs at least ref.n values in x, in CoinMpsIO's column order. Variables and row activities go
// through the same `add`, so the violation is the single worst one over both, not a sum.
Check checkPoint(const Reference& ref, const std::vector<double>& x) {
    Check c;
    const double* cost = ref.mps.getObjCoefficients();
    const double* lo = ref.mps.getColLower();
    const double* up = ref.mps.getColUpper();
    const double* rlo = ref.mps.getRowLower();
    const double* rup = ref.mps.getRowUpper();
    double obj = ref.offset, viol = 0.0;
    auto add = [&viol](double value, double lower, double upper) {
        // The divisor is at least 1: 199 under a lower bound of 200 gives 1/200 = 0.005, while 0.4
        // under 0.5 gives 0.1. Bounds of size 1e30 or more count as absent.
        if (lower > -1e30 && value < lower) viol = std::max(viol, (lower - value) / std::max(1.0, std::fabs(lower)));
        if (upper < 1e30 && value > upper) viol = std::max(viol, (value - upper) / std::max(1.0, std::fabs(upper)));
        // A NaN passes both comparisons above unnoticed, so without this line it would look
        // feasible.
        if (!std::isfinite(value)) viol = INFINITY;
    };
    for (int j = 0; j < ref.n; ++j) {
        obj += cost[j] * x[j];
        add(x[j], lo[j], up[j]);
    }
    std::vector<double> ax(ref.m, 0.0);
    ref.mps.getMatrixByCol()->times(x.data(), ax.data());
    for (int i = 0; i < ref.m; ++i) add(ax[i], rlo[i], rup[i]);
    c.objective = obj;
    c.violation = viol;
    return c;
}

struct Run {
    bool ran = false;
    // The return value of TX_solve, or Clp's status; right requires 0 from either.
    int code = 0;
    int iterations = 0;
    double seconds = 0.0;
    double objective = NAN;  // as reported
    Check check;
    bool right = false;  // ended 0 at the known optimum, feasible, objective of the point
};

// The tolerance is relative to b but absolute for |b| below 1: with tol 1e-6, b = 200000 allows
// 0.2 and b = 0.5 allows 1e-6. A NAN b gives false.
bool near(double a, double b, double tol) {
    return std::isfinite(a) && std::fabs(a - b) <= tol * std::max(1.0, std::fabs(b));
}

// An opttol of 0 leaves the solver's default in place and selects the looser objective tolerance.
// If the context or the file load fails, the Run comes back with ran false.
Run solveTarvex(const std::string& path, const Reference& ref, double optimum, double opttol) {
    Run r;
    TX_context* ctx = nullptr;
    if (TX_new(&ctx) != 0) return r;
    if (TX_load_mps_file(ctx, path.c_str()) != TX_MPS_READ) {
        TX_free(&ctx);
        return r;
    }
    TX_set_int_param(ctx, TX_PARAM_OUTLEV, 0);
    if (opttol > 0.0) TX_set_double_param(ctx, TX_PARAM_OPTTOL, opttol);
    // The clock starts after the file is read, so only the solve is timed.
    const auto start = std::chrono::steady_clock::now();
    r.code = TX_solve(ctx);
    r.seconds = seconds(start);
    r.ran = true;
    TX_get_number_iters(ctx, &r.iterations);
    TX_get_obj_value(ctx, &r.objective);
    int n = 0;
    TX_get_number_vars(ctx, &n);
    // checkPoint indexes x by the reference's columns, so it runs only when both readers agree on
    // the number of variables. Otherwise the check stays NAN and right stays false.
    if (ref.ok && n == ref.n) {
        // Entries that are not filled in stay NAN and turn the violation infinite.
        std::vector<double> x(n, NAN);
        TX_get_var_primal_values_all(ctx, x.data());
        r.check = checkPoint(ref, x);
        const double tol = opttol > 0.0 ? 1e-6 : 1e-4;
        r.right = r.code == 0 && near(r.objective, optimum, tol) && near(r.check.objective, r.objective, 1e-8) &&
                  r.check.violation <= 1e-6;
    }
    TX_free(&ctx);
    return r;
}

Run solveClp(const Reference& ref, double optimum, bool barrier) {
    Run r;
    if (!ref.ok) return r;
    ClpSimplex model;
    model.setLogLevel(0);
    model.loadProblem(*ref.mps.getMatrixByCol(), ref.mps.getColLower(), ref.mps.getColUpper(),
                      ref.mps.getObjCoefficients(), ref.mps.getRowLower(), ref.mps.getRowUpper());
    // Clp uses CoinMpsIO's sign convention, so the offset goes in unflipped, unlike
    // Reference::offset.
    model.setObjectiveOffset(ref.mps.objectiveOffset());
    const auto start = std::chrono::steady_clock::now();
    if (barrier) {
        ClpSolve options;
        options.setSolveType(ClpSolve::useBarrierNoCross);
        options.setPresolveType(ClpSolve::presolveOn);
        model.initialSolve(options);
    } else {
        model.dual();
    }
    r.seconds = seconds(start);
    r.ran = true;
    r.code = model.status();
    r.iterations = model.numberIterations();
    r.objective = model.objectiveValue();
    // Clp is judged by status and objective alone; its point is not checked and r.check stays NAN.
    r.right = r.code == 0 && near(r.objective, optimum, 1e-6);
    return r;
}

std::string label(const Run& r) {
    if (!r.ran) return "-";
    if (r.right) return "ok";
    char buffer[32];
    // The mark separates a run that reports success but fails the checks, "0!", from one that ends
    // with another code, such as "3".
    std::snprintf(buffer, sizeof buffer, "%d%s", r.code, r.code == 0 ? "!" : "");
    return buffer;
}

struct Totals {
    int solved = 0, runs = 0;
    double seconds = 0.0, logSum = 0.0;
    std::map<std::string, int> outcomes;
    // Failed runs count with their time too, so the means cover every run made, not just the
    // solved ones.
    void add(const Run& r) {
        if (!r.ran) return;
        ++runs;
        solved += r.right ? 1 : 0;
        seconds += r.seconds;
        logSum += std::log(r.seconds + 1.0);
        ++outcomes[label(r)];
    }
    // The shift damps the weight of very short runs. Times of 0 s and 3 s give exp((ln 1 + ln 4) /
    // 2) - 1 = 1 s, where the plain mean is 1.5 s.
    double geomean() const { return runs ? std::exp(logSum / runs) - 1.0 : 0.0; }
};

}  // namespace

int main(int argc, char** argv) {
    bool peers = true, tight = true, loose = true;
    std::vector<std::string> names;
    for (int a = 1; a < argc; ++a) {
        if (!std::strcmp(argv[a], "--no-peers")) peers = false;
        else if (!std::strcmp(argv[a], "--tight-only")) loose = false;
        else if (!std::strcmp(argv[a], "--default-only")) tight = false;
        else names.push_back(argv[a]);
    }
    if (!std::filesystem::is_directory(kDataDir)) {
        std::printf("no data folder %s\n", kDataDir.c_str());
        return 0;
    }
    if (names.empty()) names = allNames();
    const auto optima = readOptima();

    std::printf("status: ok = 0 at the known optimum with a feasible point; N! = code N, wrong; N = code N\n");
    std::printf("%-10s | %-6s %5s %8s %8s | %-6s %5s %8s %8s | %-6s %5s %8s | %-6s %6s %8s | %7s\n", "problem",
                "deflt", "iters", "time", "viol", "tight", "iters", "time", "viol", "clpbar", "iters", "time",
                "clpdual", "iters", "time", "ratio");
    Totals tDefault, tTight, tBarrier, tDual;
    for (const auto& name : names) {
        const std::string path = kDataDir + "/" + name + ".mps.gz";
        const auto known = optima.find(name);
        const double optimum = known == optima.end() ? NAN : known->second;
        Reference ref;
        // The result is left in ref.ok: on failure solveClp returns at once, and a Tarvex run can
        // no longer be right.
        readReference(ref, path);
        Run def, tig, bar, dua;
        if (loose) def = solveTarvex(path, ref, optimum, 0.0);
        if (tight) tig = solveTarvex(path, ref, optimum, 1e-8);
        if (peers) {
            bar = solveClp(ref, optimum, true);
            dua = solveClp(ref, optimum, false);
        }
        tDefault.add(def);
        tTight.add(tig);
        tBarrier.add(bar);
        tDual.add(dua);
        std::printf("%-10s | %-6s %5d %8.3f %8.1e | %-6s %5d %8.3f %8.1e | %-6s %5d %8.3f | %-6s %6d %8.3f | %7.2f\n",
                    name.c_str(), label(def).c_str(), def.iterations, def.seconds, def.check.violation,
                    label(tig).c_str(), tig.iterations, tig.seconds, tig.check.violation, label(bar).c_str(),
                    bar.iterations, bar.seconds, label(dua).c_str(), dua.iterations, dua.seconds,
                    bar.seconds > 0.0 ? def.seconds / bar.seconds : 0.0);
        if ((def.ran && !def.right) || (tig.ran && !tig.right))
            std::printf("%-10s   known %.10g; default %.10g (c'x %.10g); opttol 1e-8 %.10g (c'x %.10g)\n", "",
                        optimum, def.objective, def.check.objective, tig.objective, tig.check.objective);
        // Flushed per problem so that finished rows show while a long run continues, even through
        // a pipe.
        std::fflush(stdout);
    }
    auto line = [](const char* who, const Totals& t) {
        if (!t.runs) return;
        std::printf("%-22s solved %3d of %3d   total %9.3f s   shifted geomean %8.4f s   outcomes:", who, t.solved,
                    t.runs, t.seconds, t.geomean());
        for (const auto& [outcome, count] : t.outcomes) std::printf(" %s:%d", outcome.c_str(), count);
        std::printf("\n");
    };
    std::printf("\n");
    line("tarvex default", tDefault);
    line("tarvex opttol 1e-8", tTight);
    line("clp barrier", tBarrier);
    line("clp dual simplex", tDual);
    if (tDefault.runs && tBarrier.runs)
        std::printf("shifted geomean ratio tarvex default / clp barrier: %.2f\n",
                    tDefault.geomean() / std::max(tBarrier.geomean(), 1e-12));
    return 0;
}
