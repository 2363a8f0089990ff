// The convex MINLPs of the shared data folder (AMPL .nl files) solved by
// Tarvex's default mixed-integer method at 1 and 8 threads and, when Bonmin's
// development package is found, by Bonmin's B-BB and B-OA over the same
// reader, in the same run. Every run has a wall-clock limit (60 s by default)
// and runs in a child process of its own, so that a crash or a hang of one
// solver shows as that run's status and the next run starts clean.
//
// Every returned point is checked against the model itself: integrality
// 1e-6, variable and row bounds 1e-6 relative (a row to the size of its terms
// at the point), the objective recomputed. A run
// counts as solved when it claims optimality, its point passes, and its
// objective is the known optimum of OPTIMA.tsv within 1e-6 relative or the
// run's own gap options; a claimed optimum that fails either is wrong. The
// summary gives solved / wrong / infeasible-claimed / limit / other counts and
// the shifted geometric mean time (shift 10 s, unsolved runs at the limit) of
// each solver, with its ratio to B-OA's (or to Tarvex at 1 thread without
// Bonmin).
//
//   bench_minlp [-t seconds] [-j parallel runs] [-s solvers] [-o name=value]... [-w folder] [-r folder] [-v]
//               [instance ...]
//
// -s takes a comma list of tx1, tx8, bbb, boa (default: all that are built);
// -o sets a Tarvex option by name for every Tarvex run; -v keeps the solvers'
// own output. -w writes every returned point to folder/INSTANCE.SOLVER.sol;
// -r gives every Tarvex run folder/INSTANCE.boa.sol (or .bbb.sol), when
// present, as the reference solution its branch and bound checks the cuts
// of every node whose bounds hold it against (a cut that cuts it off ends the
// run with an internal error).
// With -j above 1 runs share the machine and their times mean less.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "nl_model.h"
#include "tarvex.h"
#include "tarvex_params.h"

#ifdef TARVEX_BENCH_BONMIN
#include <BonBonminSetup.hpp>
#include <BonCbc.hpp>
#include <BonTMINLP.hpp>
#endif

namespace {

using nlfile::NlModel;

enum class Outcome { Solved, Wrong, Infeasible, Limit, Other };

// What a child process hands back through its pipe.
struct RunResult {
    int code = 0;           // Tarvex's return code, or Bonmin's status
    char status[24] = "";   // for the table
    bool claimsOptimal = false, claimsInfeasible = false, atLimit = false, hasPoint = false;
    double objective = NAN, seconds = 0.0, gapRel = 0.0, gapAbs = 0.0;
    long nodes = 0;
    bool pointOk = false;
    char why[120] = "";
};

struct Solver {
    std::string key, label;
    int threads = 1;
};

std::map<std::string, std::pair<bool, double>> readOptima(const std::string& path) {
    std::map<std::string, std::pair<bool, double>> optima;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name, sense, value;
        if (!(fields >> name >> sense >> value) || name == "name") continue;
        optima[name] = {sense == "max", std::strtod(value.c_str(), nullptr)};
    }
    return optima;
}

void setStatus(RunResult& r, const std::string& s) { std::snprintf(r.status, sizeof r.status, "%s", s.c_str()); }

void checkPoint(const NlModel& model, const std::vector<double>& x, RunResult& r) {
    const auto check = model.check(x.data(), r.objective);
    r.pointOk = check.ok;
    std::snprintf(r.why, sizeof r.why, "%s", check.why.c_str());
}

std::vector<std::pair<std::string, double>> gOptions;
std::string gPointFolder, gReferenceFolder;

// One value a line after the header, in the format the branch and bound
// reads as a reference solution.
void writePoint(const NlModel& model, const std::string& solver, const std::vector<double>& x) {
    if (gPointFolder.empty()) return;
    std::ofstream out(gPointFolder + "/" + model.name() + "." + solver + ".sol");
    out << "name value obj\n";
    out.precision(17);
    for (size_t j = 0; j < x.size(); ++j) out << "x" << j << " " << x[j] << "\n";
}

// The debug options file that names the instance's reference point, or ""
// when the folder has none for it.
std::string referenceOptions(const NlModel& model) {
    if (gReferenceFolder.empty()) return "";
    for (const char* peer : {"boa", "bbb"}) {
        const std::string point = gReferenceFolder + "/" + model.name() + "." + peer + ".sol";
        if (!std::filesystem::exists(point)) continue;
        const std::string options = gReferenceFolder + "/" + model.name() + ".debug.json";
        std::ofstream(options) << "{\"MIP\": {\"SolutionPathTarvex\": \"" << point << "\"}}\n";
        return options;
    }
    return "";
}

RunResult runTarvex(const NlModel& model, int threads, double timeLimit, bool verbose) {
    RunResult r;
    TX_context* ctx = nullptr;
    if (TX_new(&ctx) != 0 || !ctx) {
        setStatus(r, "no context");
        return r;
    }
    std::string error;
    if (model.load(ctx, error) != 0) {
        std::fprintf(stderr, "%s\n", error.c_str());
        setStatus(r, "load failed");
        TX_free(&ctx);
        return r;
    }
    if (!verbose) TX_set_int_param(ctx, TX_PARAM_OUTLEV, 0);
    TX_set_int_param(ctx, TX_PARAM_MIP_NUMTHREADS, threads);
    TX_set_double_param(ctx, TX_PARAM_MIP_MAXTIMEREAL, timeLimit);
    for (const auto& [name, value] : gOptions)
        if (TX_set_param_by_name(ctx, name.c_str(), value) != 0)
            std::fprintf(stderr, "option %s = %g refused\n", name.c_str(), value);
    const std::string reference = referenceOptions(model);
    if (!reference.empty()) TX_set_char_param(ctx, TX_PARAM_DEBUGOPTIONSNAME, reference.c_str());
    TX_get_double_param(ctx, TX_PARAM_MIP_OPTGAPREL, &r.gapRel);
    TX_get_double_param(ctx, TX_PARAM_MIP_OPTGAPABS, &r.gapAbs);
    const auto start = std::chrono::steady_clock::now();
    const int code = TX_solve(ctx);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.code = code;
    setStatus(r, "rc " + std::to_string(code));
    r.claimsOptimal = code == TX_RC_SOLVED;
    r.claimsInfeasible = (code <= TX_RC_LOCALLY_INFEASIBLE && code >= TX_RC_INFEAS_VAR_BOUNDS) ||
                         code == TX_RC_MIP_EXPLORED_INFEAS;
    r.atLimit = code <= TX_RC_ITERLIMIT_FEAS && code >= TX_RC_NODELIMIT_INFEAS && code != TX_RC_MIP_EXPLORED_FEAS &&
                code != TX_RC_MIP_EXPLORED_INFEAS;
    std::vector<double> x(model.numVars());
    if (TX_get_mip_incumbent_x(ctx, x.data()) == 0 && TX_get_mip_incumbent_obj(ctx, &r.objective) == 0) {
        r.hasPoint = true;
    } else if (model.numIntegers() == 0 || code == TX_RC_SOLVED) {
        int status = 0;
        r.hasPoint = TX_get_solution(ctx, &status, &r.objective, x.data(), nullptr) == 0 && code == TX_RC_SOLVED;
    }
    int nodes = 0;
    if (TX_get_mip_number_nodes(ctx, &nodes) == 0) r.nodes = nodes;
    TX_free(&ctx);
    if (r.hasPoint) {
        checkPoint(model, x, r);
        writePoint(model, threads == 1 ? "tx1" : "tx8", x);
    }
    return r;
}

#ifdef TARVEX_BENCH_BONMIN
// Bonmin's view of the same model: it minimises, so a maximised objective is
// negated, and Ipopt takes the lower triangle of the Hessian.
class NlTminlp : public Bonmin::TMINLP {
public:
    explicit NlTminlp(const NlModel& model) : model_(model), sign_(model.maximise() ? -1.0 : 1.0) {}
    const std::vector<double>& point() const { return x_; }

    bool get_variables_types(Ipopt::Index n, VariableType* types) override {
        for (int j = 0; j < n; ++j) {
            const bool binary = model_.varLo()[j] >= 0.0 && model_.varUp()[j] <= 1.0;
            types[j] = !model_.isInteger()[j] ? CONTINUOUS : binary ? BINARY : INTEGER;
        }
        return true;
    }
    bool get_variables_linearity(Ipopt::Index n, Ipopt::TNLP::LinearityType* kinds) override {
        for (int j = 0; j < n; ++j)
            kinds[j] = j < model_.nonlinearVarBound() ? Ipopt::TNLP::NON_LINEAR : Ipopt::TNLP::LINEAR;
        return true;
    }
    bool get_constraints_linearity(Ipopt::Index m, Ipopt::TNLP::LinearityType* kinds) override {
        for (int i = 0; i < m; ++i)
            kinds[i] = i < model_.numNonlinearRows() ? Ipopt::TNLP::NON_LINEAR : Ipopt::TNLP::LINEAR;
        return true;
    }
    bool get_nlp_info(Ipopt::Index& n, Ipopt::Index& m, Ipopt::Index& nnzJ, Ipopt::Index& nnzH,
                      Ipopt::TNLP::IndexStyleEnum& style) override {
        n = model_.numVars();
        m = model_.numCons();
        nnzJ = static_cast<int>(model_.jacRows().size());
        nnzH = static_cast<int>(model_.hessRows().size());
        style = Ipopt::TNLP::C_STYLE;
        return true;
    }
    bool get_bounds_info(Ipopt::Index n, Ipopt::Number* xl, Ipopt::Number* xu, Ipopt::Index m, Ipopt::Number* gl,
                         Ipopt::Number* gu) override {
        auto peer = [](double b) { return std::clamp(b, -1e20, 1e20); };
        for (int j = 0; j < n; ++j) {
            xl[j] = peer(model_.varLo()[j]);
            xu[j] = peer(model_.varUp()[j]);
        }
        for (int i = 0; i < m; ++i) {
            gl[i] = peer(model_.conLo()[i]);
            gu[i] = peer(model_.conUp()[i]);
        }
        return true;
    }
    bool get_starting_point(Ipopt::Index n, bool, Ipopt::Number* x, bool, Ipopt::Number*, Ipopt::Number*,
                            Ipopt::Index, bool, Ipopt::Number*) override {
        // The solvers' usual default: 0 projected into the bounds.
        for (int j = 0; j < n; ++j) x[j] = std::clamp(0.0, model_.varLo()[j], model_.varUp()[j]);
        return true;
    }
    bool eval_f(Ipopt::Index, const Ipopt::Number* x, bool, Ipopt::Number& f) override {
        if (!model_.objective(x, f)) return false;
        f *= sign_;
        return true;
    }
    bool eval_grad_f(Ipopt::Index n, const Ipopt::Number* x, bool, Ipopt::Number* g) override {
        if (!model_.objGradient(x, g)) return false;
        for (int j = 0; j < n; ++j) g[j] *= sign_;
        return true;
    }
    bool eval_g(Ipopt::Index, const Ipopt::Number* x, bool, Ipopt::Index, Ipopt::Number* g) override {
        return model_.constraints(x, g);
    }
    bool eval_jac_g(Ipopt::Index, const Ipopt::Number* x, bool, Ipopt::Index, Ipopt::Index, Ipopt::Index* iRow,
                    Ipopt::Index* jCol, Ipopt::Number* values) override {
        if (!values) {
            std::copy(model_.jacRows().begin(), model_.jacRows().end(), iRow);
            std::copy(model_.jacCols().begin(), model_.jacCols().end(), jCol);
            return true;
        }
        return model_.jacobian(x, values);
    }
    bool eval_h(Ipopt::Index, const Ipopt::Number* x, bool, Ipopt::Number objFactor, Ipopt::Index,
                const Ipopt::Number* lambda, bool, Ipopt::Index, Ipopt::Index* iRow, Ipopt::Index* jCol,
                Ipopt::Number* values) override {
        if (!values) {
            std::copy(model_.hessCols().begin(), model_.hessCols().end(), iRow);
            std::copy(model_.hessRows().begin(), model_.hessRows().end(), jCol);
            return true;
        }
        return model_.hessian(x, sign_ * objFactor, lambda, values);
    }
    void finalize_solution(TMINLP::SolverReturn status, Ipopt::Index n, const Ipopt::Number* x,
                           Ipopt::Number) override {
        status_ = status;
        if (x) x_.assign(x, x + n);
    }
    const SosInfo* sosConstraints() const override { return nullptr; }
    const BranchingInfo* branchingInfo() const override { return nullptr; }

private:
    const NlModel& model_;
    const double sign_;
    std::vector<double> x_;
    TMINLP::SolverReturn status_ = TMINLP::MINLP_ERROR;
};

RunResult runBonmin(const NlModel& model, const char* algorithm, double timeLimit, bool verbose) {
    RunResult r;
    Ipopt::SmartPtr<NlTminlp> tminlp = new NlTminlp(model);
    Bonmin::BonminSetup setup;
    setup.initializeOptionsAndJournalist();
    auto options = setup.options();
    options->SetStringValue("bonmin.algorithm", algorithm);
    options->SetNumericValue("bonmin.time_limit", timeLimit);
    if (!verbose) {
        options->SetIntegerValue("bonmin.bb_log_level", 0);
        options->SetIntegerValue("bonmin.nlp_log_level", 0);
        options->SetIntegerValue("bonmin.oa_log_level", 0);
        options->SetIntegerValue("bonmin.milp_log_level", 0);
        options->SetIntegerValue("bonmin.lp_log_level", 0);
        options->SetIntegerValue("print_level", 0);
    }
    const auto start = std::chrono::steady_clock::now();
    Bonmin::Bab bab;
    try {
        setup.initialize(Ipopt::GetRawPtr(tminlp));
        bab(setup);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s %s: %s\n", model.name().c_str(), algorithm, e.what());
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        setStatus(r, "exception");
        return r;
    } catch (...) {
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        setStatus(r, "exception");
        return r;
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    setup.options()->GetNumericValue("bonmin.allowable_fraction_gap", r.gapRel, "bonmin.");
    setup.options()->GetNumericValue("bonmin.allowable_gap", r.gapAbs, "bonmin.");
    r.code = bab.mipStatus();
    r.nodes = bab.numNodes();
    switch (bab.mipStatus()) {
        case Bonmin::Bab::FeasibleOptimal: setStatus(r, "optimal"); r.claimsOptimal = true; break;
        case Bonmin::Bab::ProvenInfeasible: setStatus(r, "infeasible"); r.claimsInfeasible = true; break;
        case Bonmin::Bab::Feasible: setStatus(r, "limit+feas"); r.atLimit = true; break;
        case Bonmin::Bab::NoSolutionKnown: setStatus(r, "limit"); r.atLimit = true; break;
        default: setStatus(r, "status " + std::to_string(bab.mipStatus())); break;
    }
    if (bab.bestSolution() && (bab.mipStatus() == Bonmin::Bab::FeasibleOptimal || bab.mipStatus() == Bonmin::Bab::Feasible)) {
        std::vector<double> x(bab.bestSolution(), bab.bestSolution() + model.numVars());
        r.hasPoint = true;
        r.objective = model.maximise() ? -bab.bestObj() : bab.bestObj();
        checkPoint(model, x, r);
        writePoint(model, std::string(algorithm) == "B-BB" ? "bbb" : "boa", x);
    }
    return r;
}
#endif

// Runs one solve in a child process; a child that dies or outlives twice the
// limit (plus a margin) is reported as such.
RunResult runIsolated(const NlModel& model, const Solver& solver, double timeLimit, bool verbose) {
    int fds[2];
    RunResult r;
    if (pipe(fds) != 0) {
        setStatus(r, "no pipe");
        return r;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        if (!verbose) {
            FILE* null = std::fopen("/dev/null", "w");
            if (null) dup2(fileno(null), STDOUT_FILENO);
        }
        RunResult out;
        if (solver.key == "tx1" || solver.key == "tx8") out = runTarvex(model, solver.threads, timeLimit, verbose);
#ifdef TARVEX_BENCH_BONMIN
        else if (solver.key == "bbb") out = runBonmin(model, "B-BB", timeLimit, verbose);
        else if (solver.key == "boa") out = runBonmin(model, "B-OA", timeLimit, verbose);
#endif
        std::fflush(stdout);
        const ssize_t written = write(fds[1], &out, sizeof out);
        _exit(written == static_cast<ssize_t>(sizeof out) ? 0 : 1);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        setStatus(r, "no fork");
        return r;
    }
    const int waitMs = static_cast<int>((2.0 * timeLimit + 30.0) * 1000.0);
    pollfd p{fds[0], POLLIN, 0};
    size_t got = 0;
    bool hung = false;
    while (got < sizeof r) {
        const int ready = poll(&p, 1, waitMs);
        if (ready <= 0) {
            hung = true;
            break;
        }
        const ssize_t k = read(fds[0], reinterpret_cast<char*>(&r) + got, sizeof r - got);
        if (k <= 0) break;
        got += static_cast<size_t>(k);
    }
    close(fds[0]);
    if (hung) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    if (got != sizeof r) {
        r = RunResult();
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        setStatus(r, hung ? "hung" : WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status)) : "died");
    }
    return r;
}

Outcome classify(const RunResult& r, bool haveOptimum, bool maximise, double optimum) {
    if (r.claimsInfeasible) return Outcome::Infeasible;
    if (r.claimsOptimal) {
        if (!r.hasPoint || !r.pointOk) return Outcome::Wrong;
        if (!haveOptimum) return Outcome::Solved;
        // Worse than the optimum by more than 1e-6 relative and the run's
        // own gap, or better than a proven optimum, is wrong.
        const double scale = std::max(1.0, std::fabs(optimum));
        const double allowed = std::max({1e-6 * scale, r.gapRel * scale, r.gapAbs});
        const double worse = maximise ? optimum - r.objective : r.objective - optimum;
        return worse <= allowed && worse >= -1e-6 * scale ? Outcome::Solved : Outcome::Wrong;
    }
    if (r.atLimit) return Outcome::Limit;
    return Outcome::Other;
}

const char* outcomeName(Outcome o) {
    switch (o) {
        case Outcome::Solved: return "ok";
        case Outcome::Wrong: return "WRONG";
        case Outcome::Infeasible: return "INFEAS";
        case Outcome::Limit: return "limit";
        default: return "other";
    }
}

}  // namespace

int main(int argc, char** argv) {
    double timeLimit = 60.0;
    int jobs = 1;
    bool verbose = false;
    std::string solverList;
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-t" && i + 1 < argc) timeLimit = std::atof(argv[++i]);
        else if (a == "-j" && i + 1 < argc) jobs = std::max(1, std::atoi(argv[++i]));
        else if (a == "-s" && i + 1 < argc) solverList = argv[++i];
        else if (a == "-v") verbose = true;
        else if (a == "-w" && i + 1 < argc) gPointFolder = argv[++i];
        else if (a == "-r" && i + 1 < argc) gReferenceFolder = argv[++i];
        else if (a == "-o" && i + 1 < argc) {
            const std::string kv = argv[++i];
            const auto eq = kv.find('=');
            if (eq == std::string::npos) {
                std::fprintf(stderr, "bench_minlp: -o takes name=value, not '%s'\n", kv.c_str());
                return 2;
            }
            gOptions.emplace_back(kv.substr(0, eq), std::atof(kv.c_str() + eq + 1));
        } else names.push_back(a);
    }
    const std::string data = std::string(TX_PUBLIC_DATA_DIR) + "/minlp/";
    if (!std::filesystem::is_directory(data)) {
        std::printf("bench_minlp: %s not present, nothing to run\n", data.c_str());
        return 0;
    }
    if (names.empty()) {
        for (const auto& entry : std::filesystem::directory_iterator(data))
            if (entry.path().extension() == ".nl") names.push_back(entry.path().stem().string());
        std::sort(names.begin(), names.end());
    }
    const auto optima = readOptima(data + "OPTIMA.tsv");

    std::vector<Solver> solvers = {{"tx1", "Tarvex 1", 1}, {"tx8", "Tarvex 8", 8}};
#ifdef TARVEX_BENCH_BONMIN
    solvers.push_back({"bbb", "B-BB", 1});
    solvers.push_back({"boa", "B-OA", 1});
    std::printf("time limit %g s per run; Bonmin B-BB and B-OA beside Tarvex\n", timeLimit);
#else
    std::printf("time limit %g s per run; Bonmin not found, no peer comparison\n", timeLimit);
#endif
    if (!solverList.empty()) {
        std::vector<Solver> chosen;
        for (const auto& s : solvers)
            if (("," + solverList + ",").find("," + s.key + ",") != std::string::npos) chosen.push_back(s);
        solvers = chosen;
    }
    if (jobs > 1) std::printf("%d runs at a time: times are of a shared machine\n", jobs);

    // Read every file first: a missing or malformed one ends the run before any solve.
    std::vector<std::unique_ptr<NlModel>> models;
    for (const auto& name : names) {
        std::string error;
        auto model = NlModel::read(data + name + ".nl", error);
        if (!model) {
            std::fprintf(stderr, "bench_minlp: %s\n", error.c_str());
            return 1;
        }
        models.push_back(std::move(model));
    }

    struct Task {
        size_t model, solver;
        RunResult result;
    };
    std::vector<Task> tasks;
    for (size_t k = 0; k < models.size(); ++k)
        for (size_t s = 0; s < solvers.size(); ++s) tasks.push_back({k, s, {}});
    // Parallel runs: a small pool of threads, each forking its children.
    {
        std::vector<std::thread> pool;
        std::atomic<size_t> next{0};
        for (int w = 0; w < jobs; ++w)
            pool.emplace_back([&] {
                for (size_t t; (t = next.fetch_add(1)) < tasks.size();)
                    tasks[t].result = runIsolated(*models[tasks[t].model], solvers[tasks[t].solver], timeLimit, verbose);
            });
        for (auto& th : pool) th.join();
    }

    std::printf("\n%-10s %-9s %-10s %-6s %16s %8s %8s  %s\n", "instance", "solver", "status", "check", "objective",
                "nodes", "time s", "note");
    struct Tally {
        int count[5] = {0, 0, 0, 0, 0};
        double logSum = 0.0;
        int runs = 0;
    };
    std::vector<Tally> tally(solvers.size());
    for (const auto& task : tasks) {
        const auto& model = *models[task.model];
        const auto& r = task.result;
        const auto it = optima.find(model.name());
        const bool have = it != optima.end();
        const Outcome o = classify(r, have, model.maximise(), have ? it->second.second : 0.0);
        auto& t = tally[task.solver];
        ++t.count[static_cast<int>(o)];
        const double charged = o == Outcome::Solved ? std::min(r.seconds, timeLimit) : timeLimit;
        t.logSum += std::log(charged + 10.0);
        ++t.runs;
        std::string note = r.hasPoint && !r.pointOk ? r.why : "";
        if (have && r.hasPoint && o != Outcome::Solved) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%soptimum %.10g", note.empty() ? "" : "; ", it->second.second);
            note += buf;
        }
        std::printf("%-10s %-9s %-10s %-6s %16.10g %8ld %8.2f  %s\n", model.name().c_str(),
                    solvers[task.solver].label.c_str(), r.status, outcomeName(o), r.objective, r.nodes, r.seconds,
                    note.c_str());
    }

    size_t reference = 0;
    for (size_t s = 0; s < solvers.size(); ++s)
        if (solvers[s].key == "boa") reference = s;
    std::printf("\n%-9s %6s %6s %6s %6s %6s %10s %8s\n", "solver", "solved", "wrong", "infeas", "limit", "other",
                "sgm time", "ratio");
    std::vector<double> sgm(solvers.size());
    for (size_t s = 0; s < solvers.size(); ++s)
        sgm[s] = tally[s].runs ? std::exp(tally[s].logSum / tally[s].runs) - 10.0 : 0.0;
    for (size_t s = 0; s < solvers.size(); ++s) {
        const auto& t = tally[s];
        std::printf("%-9s %6d %6d %6d %6d %6d %10.2f %8.2f\n", solvers[s].label.c_str(), t.count[0], t.count[1],
                    t.count[2], t.count[3], t.count[4], sgm[s], sgm[reference] > 0 ? sgm[s] / sgm[reference] : 0.0);
    }
    std::printf("(shifted geometric mean, shift 10 s, unsolved runs at the limit; ratio to %s)\n",
                solvers.empty() ? "-" : solvers[reference].label.c_str());
    return 0;
}
