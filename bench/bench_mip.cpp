// The MIPLIB 3 files of the shared data folder (all 65, or those named on the
// command line) solved by Tarvex's parallel branch and bound with the
// default options at 1 and 8 threads and, when Cbc's development package is
// found, by Cbc on one thread, in the same run. Every run has a wall-clock
// limit (`mip_maxtime_real`, 60 s by default) and runs in a process of its
// own, so that a crash or a run that never returns is reported, not fatal,
// and several runs can share the machine for correctness sweeps (--jobs);
// timing runs use one job.
//
// Every point a run returns is checked against the file, read by CoinUtils'
// own MPS reader: bounds and integrality within 1e-6, rows within 1e-6
// relative, and the objective recomputed. The flags of a run:
//   W  wrong optimum: code 0 with an objective outside the run's gap options
//      around the known optimum of OPTIMA.tsv (whose values are good to 1e-4
//      relative, which is allowed besides);
//   B  the reported bound is past the known optimum (by more than 1e-4
//      relative);
//   T  the run took longer than its limit + 5 s;
//   G  after a stop without a point, a getter gave a number that looks like
//      a result (objective, incumbent objective);
//   C  the code says the opposite of what the getters say about a point;
//   P  the returned point fails the check against the file;
//   K  the run crashed, or was killed at the limit + 60 s;
//   U  the run ended -504 (a stop asked by the host), which the bench never asks;
//   D  both this run and the file's first Tarvex run of the same node LP
//      setting ended by a proof (code 0 or an explored tree) at different
//      thread counts, with different objectives or node counts.
// At the bottom: solved counts (code 0 / proven optimal at the known
// optimum), the shifted geometric mean time (shift 10 s, unsolved runs at the
// limit) and its ratio to Cbc's, over all files and over the files both
// solve.
//
//   bench_mip [time limit in s] [--time S] [--jobs J] [--threads 1,8] [--ipm] [--no-cbc] [--options FILE]
//             [problem ...]
//
// --ipm adds runs with node LPs by the interior point (with crossover).
// --options reads an options file into every Tarvex run after the bench's own
// settings (to compare, say, a heuristic setting with the defaults).
// MIPLIB 3 files all minimise; the checks assume it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <CoinMpsIO.hpp>
#include <CoinPackedMatrix.hpp>

#include "tarvex.h"
#include "tarvex_params.h"

#ifdef TARVEX_BENCH_CBC
#include <Cbc_C_Interface.h>
#endif

extern char** environ;

namespace {

const std::string kData = std::string(TX_PUBLIC_DATA_DIR) + "/miplib3/";

std::map<std::string, double> readOptima() {
    std::map<std::string, double> optima;
    std::ifstream in(kData + "OPTIMA.tsv");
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

std::vector<std::string> allNames() {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(kData, error)) {
        const std::string file = entry.path().filename().string();
        const std::string suffix = ".mps.gz";
        if (file.size() > suffix.size() && file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0)
            names.push_back(file.substr(0, file.size() - suffix.size()));
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string pathOf(const std::string& name) { return kData + name + ".mps.gz"; }

// ---- one run, in its own process ----

// What a run reports back, one line of key=value fields.
struct Outcome {
    bool ran = false;
    std::string status = "-";
    int code = 0;
    bool optimal = false;  // code 0 / proven optimal
    bool point = false;    // a point was returned
    double objective = NAN;
    double bound = NAN;
    long nodes = 0;
    double seconds = 0.0;
    double gapAbs = 0.0, gapRel = 0.0;  // the run's gap options
    std::string flags;                  // of the child's own checks (G, C, P)
};

std::string encode(const Outcome& o) {
    char line[512];
    std::snprintf(line, sizeof line,
                  "RESULT status=%s code=%d optimal=%d point=%d objective=%.17g bound=%.17g nodes=%ld seconds=%.6f "
                  "gapabs=%.17g gaprel=%.17g flags=%s\n",
                  o.status.c_str(), o.code, o.optimal ? 1 : 0, o.point ? 1 : 0, o.objective, o.bound, o.nodes,
                  o.seconds, o.gapAbs, o.gapRel, o.flags.empty() ? "-" : o.flags.c_str());
    return line;
}

Outcome decode(const std::string& text) {
    Outcome o;
    const size_t at = text.rfind("RESULT ");
    if (at == std::string::npos) return o;
    std::istringstream fields(text.substr(at + 7));
    std::string field;
    while (fields >> field) {
        const size_t eq = field.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = field.substr(0, eq), value = field.substr(eq + 1);
        if (key == "status") o.status = value;
        else if (key == "code") o.code = std::atoi(value.c_str());
        else if (key == "optimal") o.optimal = value == "1";
        else if (key == "point") o.point = value == "1";
        else if (key == "objective") o.objective = std::strtod(value.c_str(), nullptr);
        else if (key == "bound") o.bound = std::strtod(value.c_str(), nullptr);
        else if (key == "nodes") o.nodes = std::atol(value.c_str());
        else if (key == "seconds") o.seconds = std::strtod(value.c_str(), nullptr);
        else if (key == "gapabs") o.gapAbs = std::strtod(value.c_str(), nullptr);
        else if (key == "gaprel") o.gapRel = std::strtod(value.c_str(), nullptr);
        else if (key == "flags") o.flags = value == "-" ? "" : value;
    }
    o.ran = true;
    return o;
}

// The model as CoinUtils reads it, to check points with a reader that is not
// Tarvex's.
struct FileModel {
    CoinMpsIO mps;
    bool read = false;
    explicit FileModel(const std::string& path) {
        mps.messageHandler()->setLogLevel(0);
        read = mps.readMps(path.c_str(), "") == 0;
    }
};

// True when x satisfies the file's bounds, integrality and rows; `objective`
// is recomputed from the file.
bool pointPasses(const FileModel& file, const double* x, double* objective) {
    const CoinMpsIO& m = file.mps;
    const int n = m.getNumCols(), rows = m.getNumRows();
    const double* lo = m.getColLower();
    const double* up = m.getColUpper();
    const double* c = m.getObjCoefficients();
    bool ok = true;
    double f = -m.objectiveOffset();
    for (int j = 0; j < n; ++j) {
        if (!std::isfinite(x[j])) return false;
        if (x[j] < lo[j] - 1e-6 * std::max(1.0, std::fabs(lo[j]))) ok = false;
        if (x[j] > up[j] + 1e-6 * std::max(1.0, std::fabs(up[j]))) ok = false;
        if (m.isInteger(j) && std::fabs(x[j] - std::round(x[j])) > 1e-6) ok = false;
        f += c[j] * x[j];
    }
    const CoinPackedMatrix* byRow = m.getMatrixByRow();
    const double* rlo = m.getRowLower();
    const double* rup = m.getRowUpper();
    for (int i = 0; i < rows; ++i) {
        const CoinShallowPackedVector row = byRow->getVector(i);
        double activity = 0.0, scale = 1.0;
        for (int k = 0; k < row.getNumElements(); ++k) {
            const double term = row.getElements()[k] * x[row.getIndices()[k]];
            activity += term;
            scale = std::max(scale, std::fabs(term));
        }
        const double tol = 1e-6 * std::max(scale, std::max(std::fabs(rlo[i]) < 1e30 ? std::fabs(rlo[i]) : 1.0,
                                                             std::fabs(rup[i]) < 1e30 ? std::fabs(rup[i]) : 1.0));
        if (activity < rlo[i] - tol || activity > rup[i] + tol) ok = false;
    }
    *objective = f;
    return ok;
}

bool sameObjective(double a, double b) { return std::fabs(a - b) <= 1e-6 * std::max(1.0, std::fabs(b)); }

std::string tarvexStatus(int code) {
    switch (code) {
        case TX_RC_SOLVED: return "optimal";
        case TX_RC_TIMELIMIT_FEAS: return "time+feas";
        case TX_RC_TIMELIMIT_INFEAS: return "time";
        case TX_RC_NODELIMIT_FEAS: return "nodes+feas";
        case TX_RC_NODELIMIT_INFEAS: return "nodes";
        case TX_RC_LOCALLY_INFEASIBLE: return "infeasible";
        case TX_RC_MIP_EXPLORED_INFEAS: return "explored";
        case TX_RC_MIP_EXPLORED_FEAS: return "explored+feas";
        default: return "rc" + std::to_string(code);
    }
}

bool codeHasPoint(int code) {
    switch (code) {
        case TX_RC_SOLVED:
        case TX_RC_ITERLIMIT_FEAS:
        case TX_RC_TIMELIMIT_FEAS:
        case TX_RC_EVALLIMIT_FEAS:
        case TX_RC_MIP_EXPLORED_FEAS:
        case TX_RC_MIP_FIRST_FEAS:
        case TX_RC_SUBSOLVELIMIT_FEAS:
        case TX_RC_NODELIMIT_FEAS: return true;
        default: return false;
    }
}

Outcome runTarvex(const std::string& name, int threads, double limit, bool ipm, const char* options) {
    Outcome r;
    TX_context* ctx = nullptr;
    if (TX_new(&ctx) != 0) return r;
    if (TX_load_mps_file(ctx, pathOf(name).c_str()) != TX_MPS_READ) {
        TX_free(&ctx);
        r.status = "readerr";
        return r;
    }
    TX_set_int_param(ctx, TX_PARAM_OUTLEV, 0);
    TX_set_int_param(ctx, TX_PARAM_MIP_NUMTHREADS, threads);
    if (ipm) {
        TX_set_int_param(ctx, TX_PARAM_MIP_LPALG, 1);
        TX_set_int_param(ctx, TX_PARAM_MIP_NODEALG, 1);
    }
    TX_set_double_param(ctx, TX_PARAM_MIP_MAXTIMEREAL, limit);
    if (options && TX_load_param_file(ctx, options) != 0) {
        TX_free(&ctx);
        r.status = "opterr";
        return r;
    }
    const auto start = std::chrono::steady_clock::now();
    const int code = TX_solve(ctx);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.ran = true;
    r.code = code;
    r.status = tarvexStatus(code);
    r.optimal = code == TX_RC_SOLVED;
    TX_get_double_param(ctx, TX_PARAM_MIP_OPTGAPABS, &r.gapAbs);
    TX_get_double_param(ctx, TX_PARAM_MIP_OPTGAPREL, &r.gapRel);
    TX_get_mip_relaxation_bnd(ctx, &r.bound);
    int nodes = 0;
    TX_get_mip_number_nodes(ctx, &nodes);
    r.nodes = nodes;

    int n = 0, m = 0;
    TX_get_number_vars(ctx, &n);
    TX_get_number_cons(ctx, &m);
    std::vector<double> x(static_cast<size_t>(std::max(n, 0))), lambda(static_cast<size_t>(std::max(n + m, 0)));
    std::vector<double> incumbent(x.size());
    const bool hasIncumbent = TX_get_mip_incumbent_x(ctx, incumbent.data()) == 0;
    int status = 0;
    double objective = NAN, incumbentObjective = NAN;
    TX_get_solution(ctx, &status, &objective, x.data(), lambda.data());
    const int incumbentResult = TX_get_mip_incumbent_obj(ctx, &incumbentObjective);
    double getterObjective = NAN;
    TX_get_obj_value(ctx, &getterObjective);
    if (hasIncumbent != codeHasPoint(code)) r.flags += 'C';
    if (code == TX_RC_USER_STOP) r.flags += 'U';
    if (!hasIncumbent) {
        const bool looksLikeResult = [](double v) { return std::isfinite(v) && std::fabs(v) < 1e300; }(getterObjective);
        if (looksLikeResult || incumbentResult == 0) r.flags += 'G';
    } else {
        r.point = true;
        r.objective = objective;
        const FileModel file(pathOf(name));
        double recomputed = NAN;
        if (!file.read || !pointPasses(file, x.data(), &recomputed) || !sameObjective(objective, recomputed) ||
            !sameObjective(getterObjective, recomputed))
            r.flags += 'P';
    }
    TX_free(&ctx);
    return r;
}

#ifdef TARVEX_BENCH_CBC
Outcome runCbc(const std::string& name, double limit) {
    Outcome r;
    Cbc_Model* model = Cbc_newModel();
    Cbc_setLogLevel(model, 0);
    if (Cbc_readMps(model, pathOf(name).c_str()) != 0) {
        Cbc_deleteModel(model);
        r.status = "readerr";
        return r;
    }
    Cbc_setLogLevel(model, 0);
    Cbc_setParameter(model, "threads", "1");
    // Wall-clock time, as Tarvex's limit: on a shared machine a processor-time
    // limit lets Cbc run well past the limit in wall time.
    Cbc_setParameter(model, "timeMode", "elapsed");
    Cbc_setMaximumSeconds(model, limit);
    const auto start = std::chrono::steady_clock::now();
    Cbc_solve(model);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.ran = true;
    const double* best = Cbc_bestSolution(model);
    if (Cbc_isProvenOptimal(model)) {
        r.status = "optimal";
        r.optimal = true;
    } else if (Cbc_isProvenInfeasible(model)) {
        r.status = "infeasible";
    } else if (Cbc_status(model) == 1) {
        r.status = best ? "time+feas" : "time";
    } else {
        r.status = "status" + std::to_string(Cbc_status(model));
    }
    r.bound = Cbc_getBestPossibleObjValue(model);
    r.nodes = Cbc_getNodeCount(model);
    if (best) {
        r.point = true;
        r.objective = Cbc_getObjValue(model);
        const FileModel file(pathOf(name));
        double recomputed = NAN;
        if (!file.read || !pointPasses(file, best, &recomputed) || !sameObjective(r.objective, recomputed))
            r.flags += 'P';
    }
    Cbc_deleteModel(model);
    return r;
}
#endif

int runOne(int argc, char** argv) {
    // --one tarvex|cbc NAME THREADS LIMIT IPM [OPTIONS FILE]
    if (argc < 7) return 2;
    const std::string solver = argv[2], name = argv[3];
    const int threads = std::atoi(argv[4]);
    const double limit = std::atof(argv[5]);
    const bool ipm = std::atoi(argv[6]) != 0;
    Outcome r;
    if (solver == "tarvex") r = runTarvex(name, threads, limit, ipm, argc > 7 ? argv[7] : nullptr);
#ifdef TARVEX_BENCH_CBC
    else if (solver == "cbc") r = runCbc(name, limit);
#endif
    // The line goes out through a descriptor of its own: Tarvex and Cbc may
    // write to standard output themselves.
    const std::string line = encode(r);
    if (write(3, line.data(), line.size()) < 0) return 1;
    return 0;
}

// ---- the parent: jobs, checks, table ----

struct Job {
    std::string name;
    std::string solver;  // "tarvex" or "cbc"
    int threads = 1;
    bool ipm = false;
    Outcome outcome;
    bool done = false;
    bool killed = false;
};

struct Running {
    Job* job;
    pid_t pid;
    int fd;
    std::string text;
    std::chrono::steady_clock::time_point start;
};

bool spawnJob(const char* self, double limit, const std::string& options, Job& job, Running& running) {
    // Both ends close on exec; the child's copy of the write end on
    // descriptor 3 does not (dup2 clears the flag), and the write end is
    // first moved above 3 so that the dup2 is never onto itself.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    const int writeEnd = fcntl(fds[1], F_DUPFD_CLOEXEC, 10);
    close(fds[1]);
    if (writeEnd < 0) {
        close(fds[0]);
        return false;
    }
    fds[1] = writeEnd;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    const int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (devnull >= 0) posix_spawn_file_actions_adddup2(&actions, devnull, 1);
    const std::string threads = std::to_string(job.threads), seconds = std::to_string(limit);
    const std::string ipm = job.ipm ? "1" : "0";
    std::vector<std::string> args = {self, "--one", job.solver, job.name, threads, seconds, ipm};
    if (!options.empty()) args.push_back(options);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, self, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (devnull >= 0) close(devnull);
    if (spawned != 0) {
        close(fds[0]);
        return false;
    }
    running = Running{&job, pid, fds[0], "", std::chrono::steady_clock::now()};
    return true;
}

void runJobs(const char* self, double limit, const std::string& options, int jobs, std::vector<Job>& all,
             const std::function<void()>& progress) {
    std::deque<Job*> waiting;
    for (Job& j : all) waiting.push_back(&j);
    std::vector<Running> running;
    const double killAfter = limit + 60.0;
    while (!waiting.empty() || !running.empty()) {
        while (!waiting.empty() && static_cast<int>(running.size()) < jobs) {
            Job* job = waiting.front();
            waiting.pop_front();
            Running r{};
            if (!spawnJob(self, limit, options, *job, r)) {
                job->done = true;
                job->outcome.status = "nospawn";
                continue;
            }
            running.push_back(r);
        }
        std::vector<pollfd> fds;
        for (const Running& r : running) fds.push_back(pollfd{r.fd, POLLIN, 0});
        poll(fds.data(), fds.size(), 500);
        for (size_t k = 0; k < running.size();) {
            Running& r = running[k];
            bool finished = false;
            if (fds[k].revents & (POLLIN | POLLHUP | POLLERR)) {
                char buffer[1024];
                const ssize_t got = read(r.fd, buffer, sizeof buffer);
                if (got > 0)
                    r.text.append(buffer, static_cast<size_t>(got));
                else
                    finished = true;
            }
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - r.start).count();
            if (!finished && elapsed > killAfter) {
                kill(r.pid, SIGKILL);
                r.job->killed = true;
                finished = true;
            }
            if (!finished) {
                ++k;
                continue;
            }
            close(r.fd);
            int wstatus = 0;
            waitpid(r.pid, &wstatus, 0);
            Job& job = *r.job;
            job.outcome = decode(r.text);
            if (job.killed || !WIFEXITED(wstatus) || WEXITSTATUS(wstatus) != 0 || !job.outcome.ran) {
                job.outcome.flags += 'K';
                if (!job.outcome.ran) job.outcome.seconds = elapsed;
                job.outcome.status = job.killed ? "killed" : "crashed";
            }
            job.done = true;
            fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(k));
            running.erase(running.begin() + static_cast<std::ptrdiff_t>(k));
            progress();
        }
    }
}

// The flags the parent decides: wrong optimum, bound past it, over time.
void judge(Outcome& o, const std::map<std::string, double>& optima, const std::string& name, double limit,
           bool tarvex) {
    if (o.seconds > limit + 5.0 && o.flags.find('T') == std::string::npos) o.flags += 'T';
    const auto it = optima.find(name);
    if (it == optima.end() || !o.ran) return;
    const double known = it->second;
    // The table's values are good to 1e-4 relative (some are rounded).
    const double slack = 1e-4 * std::max(1.0, std::fabs(known));
    if (o.optimal && o.point) {
        const double allowed = tarvex ? std::max(o.gapAbs, o.gapRel * std::max(1.0, std::fabs(o.objective))) : 0.0;
        if (std::fabs(o.objective - known) > allowed + slack) o.flags += 'W';
    }
    if (std::isfinite(o.bound) && o.bound > known + slack) o.flags += 'B';
}

bool solvedRun(const Outcome& o) {
    return o.ran && o.optimal && o.flags.find('W') == std::string::npos && o.flags.find('K') == std::string::npos;
}

double shiftedGeometricMean(const std::vector<double>& seconds) {
    if (seconds.empty()) return NAN;
    double sum = 0.0;
    for (const double t : seconds) sum += std::log(t + 10.0);
    return std::exp(sum / static_cast<double>(seconds.size())) - 10.0;
}

std::string number(double v, const char* format = "%.10g") {
    if (!std::isfinite(v)) return "-";
    char buf[64];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--one") == 0) return runOne(argc, argv);

    double limit = 60.0;
    int jobs = 1;
    std::vector<int> teams = {1, 8};
    bool ipm = false, cbcWanted = true;
    std::string options;
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--time" && i + 1 < argc) {
            limit = std::atof(argv[++i]);
        } else if (a == "--jobs" && i + 1 < argc) {
            jobs = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--threads" && i + 1 < argc) {
            teams.clear();
            std::istringstream list(argv[++i]);
            std::string t;
            while (std::getline(list, t, ',')) teams.push_back(std::max(1, std::atoi(t.c_str())));
        } else if (a == "--ipm") {
            ipm = true;
        } else if (a == "--no-cbc") {
            cbcWanted = false;
        } else if (a == "--options" && i + 1 < argc) {
            options = argv[++i];
        } else if (i == 1 && std::isdigit(static_cast<unsigned char>(a[0]))) {
            limit = std::atof(a.c_str());
        } else {
            names.push_back(a);
        }
    }
    if (names.empty()) names = allNames();
    const auto optima = readOptima();
#ifdef TARVEX_BENCH_CBC
    const bool haveCbc = cbcWanted;
    if (haveCbc) std::printf("time limit %g s per run, %d job(s) at a time; Cbc %s, 1 thread\n", limit, jobs,
                             Cbc_getVersion());
    else std::printf("time limit %g s per run, %d job(s) at a time; Cbc not run\n", limit, jobs);
#else
    const bool haveCbc = false;
    (void)cbcWanted;
    std::printf("time limit %g s per run, %d job(s) at a time; Cbc not found, no peer comparison\n", limit, jobs);
#endif
    if (jobs > 1) std::printf("(runs share the machine: times are for correctness sweeps, not for comparison)\n");
    if (!options.empty()) std::printf("Tarvex options file: %s\n", options.c_str());

    struct Setting {
        int threads;
        bool ipm;
    };
    std::vector<Setting> settings;
    const auto runLabel = [&](bool node_ipm) { return node_ipm ? "ipm" : options.empty() ? "default" : "options"; };
    for (const bool node_ipm : {false, true}) {
        if (node_ipm && !ipm) continue;
        for (const int t : teams) settings.push_back({t, node_ipm});
    }

    std::vector<std::string> present;
    for (const std::string& name : names) {
        if (std::filesystem::exists(pathOf(name)))
            present.push_back(name);
        else
            std::printf("%-10s not present, skipped\n", name.c_str());
    }
    // Jobs by file, Cbc first: rows print in file order as files finish.
    std::vector<Job> all;
    for (const std::string& name : present) {
        if (haveCbc) all.push_back(Job{name, "cbc", 1, false});
        for (const Setting& s : settings) all.push_back(Job{name, "tarvex", s.threads, s.ipm});
    }
    const size_t perFile = (haveCbc ? 1 : 0) + settings.size();

    std::printf("\n%-10s %-7s %3s | %-13s %14s %14s %8s %8s %-5s | %-10s %14s %8s %8s %-3s | %7s\n", "problem",
                "node LP", "thr", "Tarvex", "objective", "bound", "nodes", "time s", "flags", "Cbc", "objective",
                "nodes", "time s", "fl", "Tx/Cbc");
    size_t printed = 0;
    const auto printReady = [&] {
        while (printed < present.size()) {
            const size_t first = printed * perFile;
            bool ready = true;
            for (size_t k = 0; k < perFile; ++k) ready = ready && all[first + k].done;
            if (!ready) return;
            const std::string& name = present[printed];
            Outcome cbc;
            if (haveCbc) {
                cbc = all[first].outcome;
                judge(cbc, optima, name, limit, false);
                all[first].outcome = cbc;
            }
            for (size_t k = haveCbc ? 1 : 0; k < perFile; ++k) {
                Job& job = all[first + k];
                judge(job.outcome, optima, name, limit, true);
                // Runs that end by a proof are the same at every thread count.
                const auto proved = [](const Outcome& o) {
                    return o.ran && (o.code == 0 || o.code == TX_RC_MIP_EXPLORED_FEAS ||
                                     o.code == TX_RC_MIP_EXPLORED_INFEAS || o.code == TX_RC_LOCALLY_INFEASIBLE);
                };
                for (size_t j = haveCbc ? 1 : 0; j < k; ++j) {
                    const Job& other = all[first + j];
                    if (other.ipm != job.ipm || !proved(other.outcome) || !proved(job.outcome)) continue;
                    const bool same = other.outcome.code == job.outcome.code && other.outcome.nodes == job.outcome.nodes &&
                                      (other.outcome.objective == job.outcome.objective ||
                                       (std::isnan(other.outcome.objective) && std::isnan(job.outcome.objective)));
                    if (!same) job.outcome.flags += 'D';
                    break;
                }
                const Outcome& tx = job.outcome;
                const std::string ratio =
                    tx.ran && cbc.ran && cbc.seconds > 0 ? number(tx.seconds / cbc.seconds, "%.2f") : "-";
                std::printf("%-10s %-7s %3d | %-13s %14s %14s %8ld %8.2f %-5s | %-10s %14s %8ld %8.2f %-3s | %7s\n",
                            name.c_str(), runLabel(job.ipm), job.threads, tx.status.c_str(),
                            number(tx.objective).c_str(), number(tx.bound).c_str(), tx.nodes, tx.seconds,
                            tx.flags.empty() ? "" : tx.flags.c_str(), cbc.status.c_str(),
                            number(cbc.objective).c_str(), cbc.nodes, cbc.seconds,
                            cbc.flags.empty() ? "" : cbc.flags.c_str(), ratio.c_str());
            }
            std::fflush(stdout);
            ++printed;
        }
    };
    runJobs(argv[0], limit, options, jobs, all, printReady);
    printReady();

    // ---- the summary ----
    const auto timeOf = [&](const Outcome& o) { return solvedRun(o) ? std::min(o.seconds, limit) : limit; };
    std::vector<double> cbcTimes;
    int cbcSolved = 0;
    if (haveCbc)
        for (size_t f = 0; f < present.size(); ++f) {
            const Outcome& o = all[f * perFile].outcome;
            cbcTimes.push_back(timeOf(o));
            if (solvedRun(o)) ++cbcSolved;
        }
    std::printf("\nsummary over %zu files (shifted geometric mean of the time, shift 10 s, unsolved at %g s)\n",
                present.size(), limit);
    if (haveCbc) std::printf("  Cbc 1 thr:             solved %3d, sgm %8.2f s\n", cbcSolved,
                             shiftedGeometricMean(cbcTimes));
    for (size_t s = 0; s < settings.size(); ++s) {
        const size_t k = (haveCbc ? 1 : 0) + s;
        std::vector<double> times, bothTx, bothCbc;
        int solved = 0, flagged = 0;
        std::map<char, int> flagCounts;
        for (size_t f = 0; f < present.size(); ++f) {
            const Outcome& o = all[f * perFile + k].outcome;
            times.push_back(timeOf(o));
            if (solvedRun(o)) ++solved;
            if (!o.flags.empty()) ++flagged;
            for (const char c : o.flags) ++flagCounts[c];
            if (haveCbc && solvedRun(o) && solvedRun(all[f * perFile].outcome)) {
                bothTx.push_back(timeOf(o));
                bothCbc.push_back(timeOf(all[f * perFile].outcome));
            }
        }
        const double sgm = shiftedGeometricMean(times);
        std::printf("  Tarvex %-7s %2d thr: solved %3d, sgm %8.2f s", runLabel(settings[s].ipm),
                    settings[s].threads, solved, sgm);
        if (haveCbc) {
            std::printf(", %5.2fx Cbc", sgm / shiftedGeometricMean(cbcTimes));
            if (!bothTx.empty())
                std::printf("; on the %zu both solve %5.2fx", bothTx.size(),
                            shiftedGeometricMean(bothTx) / shiftedGeometricMean(bothCbc));
        }
        std::printf("; %d flagged", flagged);
        for (const auto& [c, count] : flagCounts) std::printf(" %c:%d", c, count);
        std::printf("\n");
    }
    return 0;
}
