// The outside LP libraries through stand-ins that export the same routines,
// record what they are told and solve with Clp: binding and its failures,
// the back ends at each start mode, the parameters and controls they set,
// the deletion of elastic columns, the release of the models and the copy
// into a child context.
#include <dlfcn.h>

#include <cctype>
#include <climits>
#include <memory>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "activeset_fixture.h"
#include "host_kkt.h"
#include "activeset/activeset_steps.h"
#include "activeset/lp/outside_lp.h"
#include "api/child_context.h"

namespace activeset_test {
namespace {

// One stand-in library, opened by the test beside the solver (the loader
// hands both the same instance, so the test reads the solver's calls).
class FakeLibrary {
public:
    explicit FakeLibrary(const char* path) : path_(path), handle_(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
        EXPECT_NE(handle_, nullptr) << dlerror();
        log_ = reinterpret_cast<const char* (*)()>(dlsym(handle_, "fake_lp_log"));
        reset_ = reinterpret_cast<void (*)()>(dlsym(handle_, "fake_lp_reset"));
        columns_ = reinterpret_cast<int (*)(const void*)>(dlsym(handle_, "fake_lp_columns"));
        control_ = reinterpret_cast<int (*)(const void*, int, double*)>(dlsym(handle_, "fake_lp_control"));
        // The log lives in the library and not in this object, so it may still hold calls from an
        // earlier user of a copy that stayed mapped. Starting empty lets tests compare counts with
        // absolute numbers.
        reset_();
    }
    // Gives back one reference only. A solver context that opened the same library keeps it mapped
    // through its own handle.
    ~FakeLibrary() { dlclose(handle_); }
    // Each object owns one dlopen reference; a copy would give the same one back twice.
    FakeLibrary(const FakeLibrary&) = delete;
    FakeLibrary& operator=(const FakeLibrary&) = delete;

    const char* path() const { return path_; }
    void reset() { reset_(); }
    // Takes a fresh copy of the log text at each call, one string per line, so the result stays
    // valid after a reset. An empty log gives an empty vector, not one empty string.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::istringstream in(log_());
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    // Lines that are `call` or start with `call` and a blank.
    int count(const std::string& call) const {
        // Asking for the blank keeps longer names and numbers apart: "free" does not count
        // "freeprob", "lpopt" does not count "lpoptimize", and "delsetcols 1" would not count
        // "delsetcols 12". Leading arguments can therefore be part of `call`.
        int k = 0;
        for (const std::string& l : lines()) k += l == call || l.rfind(call + " ", 0) == 0;
        return k;
    }
    // The values of "call v" lines, in order.
    std::vector<double> values(const std::string& call) const {
        // Reads the number right after the call and its blank: for the line "setintparam 1062 2"
        // and the call "setintparam 1062" it yields 2. Text that is not a number reads as 0, so
        // ask only for calls whose next argument is numeric.
        std::vector<double> out;
        for (const std::string& l : lines())
            if (l.rfind(call + " ", 0) == 0) out.push_back(std::strtod(l.c_str() + call.size() + 1, nullptr));
        return out;
    }
    // Asks the library about the model itself, not about the log, so reset() does not matter here.
    // The pointer must be a problem of this same library.
    int columns(const void* model) const { return columns_(model); }
    bool control(const void* model, int id, double* value) const { return control_(model, id, value) != 0; }

private:
    // Kept as a bare pointer, so the string given to the constructor has to outlive the object.
    const char* path_;
    void* handle_;
    const char* (*log_)() = nullptr;
    void (*reset_)() = nullptr;
    int (*columns_)(const void*) = nullptr;
    int (*control_)(const void*, int, double*) = nullptr;
};

// x + y >= 3 and x + y <= 1, x, y >= 0.
int loadInfeasibleLp(TX_context* ctx) {
    const int vars[] = {0, 1}, rows[] = {0, 0, 1, 1}, cols[] = {0, 1, 0, 1};
    const double zero[] = {0, 0}, ones[] = {1, 1, 1, 1}, obj[] = {1, 1};
    // Every step runs only while rc is still 0, so the first failing call ends the loading and its
    // code is what the test sees. The other loaders here work the same way.
    int rc = TX_add_vars(ctx, 2, nullptr);
    if (rc == 0) rc = TX_set_var_lobnds(ctx, 2, vars, zero);
    if (rc == 0) rc = TX_add_cons(ctx, 2, nullptr);
    // Row 0 gets only a lower bound and row 1 only an upper one. Both have coefficients (1, 1), so
    // the same sum would have to be at least 3 and at most 1.
    if (rc == 0) rc = TX_set_con_lobnd(ctx, 0, 3.0);
    if (rc == 0) rc = TX_set_con_upbnd(ctx, 1, 1.0);
    if (rc == 0) rc = TX_add_con_linear_struct(ctx, 4, rows, cols, ones);
    if (rc == 0) rc = TX_add_obj_linear_struct(ctx, 2, vars, obj);
    return rc;
}

// min -x - y with x - y <= 1, x, y >= 0.
int loadUnboundedLp(TX_context* ctx) {
    const int vars[] = {0, 1}, rows[] = {0, 0}, cols[] = {0, 1};
    // Along x = y = t the row reads 0 <= 1 for every t >= 0 while the objective is -2t, so it
    // falls without limit.
    const double zero[] = {0, 0}, coefs[] = {1, -1}, obj[] = {-1, -1};
    int rc = TX_add_vars(ctx, 2, nullptr);
    if (rc == 0) rc = TX_set_var_lobnds(ctx, 2, vars, zero);
    if (rc == 0) rc = TX_add_cons(ctx, 1, nullptr);
    if (rc == 0) rc = TX_set_con_upbnd(ctx, 0, 1.0);
    if (rc == 0) rc = TX_add_con_linear_struct(ctx, 2, rows, cols, coefs);
    if (rc == 0) rc = TX_add_obj_linear_struct(ctx, 2, vars, obj);
    return rc;
}

// HS14 with its structure declared: min (x0 - 2)^2 + (x1 - 1)^2 subject to
// x0 - 2 x1 = -1 (linear) and 1 - x0^2/4 - x1^2 >= 0 (quadratic), from (2, 2).
int loadHs14Structured(TX_context* ctx) {
    const int diag[] = {0, 1}, lin[] = {0, 1};
    // The expanded objective is x0^2 + x1^2 - 4 x0 - 2 x1 + 5: `ones` holds the squares, `g` the
    // linear part, and the 4 + 1 left over from the two squares goes in below as the constant.
    const double ones[] = {1, 1}, g[] = {-4, -2}, x0[] = {2, 2};
    const int lrows[] = {0, 0}, lcols[] = {0, 1}, qrows[] = {1, 1};
    const double lcoef[] = {1, -2}, qcoef[] = {-0.25, -1};
    int rc = TX_add_vars(ctx, 2, nullptr);
    if (rc == 0) rc = TX_set_var_primal_init_values_all(ctx, x0);
    if (rc == 0) rc = TX_add_obj_quadratic_struct(ctx, 2, diag, diag, ones);
    if (rc == 0) rc = TX_add_obj_linear_struct(ctx, 2, lin, g);
    if (rc == 0) rc = TX_add_obj_constant(ctx, 5.0);
    if (rc == 0) rc = TX_add_cons(ctx, 2, nullptr);
    // Equal lower and upper bounds make row 0 an equality.
    if (rc == 0) rc = TX_set_con_lobnd(ctx, 0, -1.0);
    if (rc == 0) rc = TX_set_con_upbnd(ctx, 0, -1.0);
    // The 1 of the quadratic constraint moves to the bound: the row holds -0.25 x0^2 - x1^2 and
    // must be at least -1. Code that evaluates this row has to leave the 1 out as well.
    if (rc == 0) rc = TX_set_con_lobnd(ctx, 1, -1.0);
    if (rc == 0) rc = TX_add_con_linear_struct(ctx, 2, lrows, lcols, lcoef);
    if (rc == 0) rc = TX_add_con_quadratic_struct(ctx, 2, qrows, diag, diag, qcoef);
    return rc;
}

// Fixture for the tests that stop the solve right after the active-set initialisation and drive
// the LP steps by hand. A test that loops over solvers calls fresh() at the top of each pass, so
// that no model, option or loaded problem of one pass reaches the next.
struct OutsideLp : ActiveSetTest {
    void SetUp() override {
        ActiveSetTest::SetUp();
        prepare();
    }
    void prepare() {
        // The tests read fixed row and column numbers of the LP, which a presolve that changed the
        // problem would upset.
        setInt(TX_PARAM_PRESOLVE, 0);
        setInt(TX_PARAM_ALGORITHM, 3);
    }
    void fresh() {
        // The settings go in again after the renewal because they were made on the context that
        // renew() replaces.
        renew();
        prepare();
    }
    // act_lpsolver 2 or 3 with the library named by path.
    void useLibrary(int solver, const char* path) {
        // A null path leaves the library parameter alone, which makes the solver try its default
        // names. The ASSERT below leaves only this helper, not the calling test.
        setInt(TX_PARAM_ACT_LPSOLVER, solver);
        if (path) {
            ASSERT_EQ(TX_set_char_param(ctx, solver == 2 ? TX_PARAM_CPLEXLIB : TX_PARAM_XPRESSLIB, path), 0);
        }
    }
    // The run replaced by `body` after the initialisation; the run ends there.
    void scriptAfterInit(std::function<void(TX_context*)> body) {
        // `body` is copied into the script, but what it captured by reference is not: locals of
        // the test such as `lib` or `ran` must still be alive when TX_solve runs, so call it in
        // the same scope.
        script.activeSet = [body](TX_context* c) {
            // If the initialisation fails, the lambda returns here and neither runs the body nor
            // marks the run finished. An ASSERT that fails inside `body` leaves only the body, and
            // the run still ends with the finished status.
            ASSERT_EQ(activeSetInit(c), 1);
            body(c);
            c->work.statusWord = kStatusFinished;
        };
    }
    // Calls the back end directly, so the start mode the test has written into the state is the
    // one in force. A return of 1 means that the solve went through.
    static void runSolve(TX_context* c, int solver) {
        EXPECT_EQ(solver == 2 ? solveLpCplex(c) : solveLpXpress(c), 1);
    }
    // NaN for a call that was not logged compares unequal to everything, so the caller's own check
    // fails too and back() is not called on an empty vector.
    double lastValue(const FakeLibrary& lib, const std::string& call) {
        const std::vector<double> v = lib.values(call);
        EXPECT_FALSE(v.empty()) << call;
        return v.empty() ? std::nan("") : v.back();
    }
};

// These are the values written to TX_PARAM_ACT_LPSOLVER by useLibrary, not just labels. The
// literal 2 in useLibrary and runSolve has to stay equal to kCplex.
constexpr int kCplex = 2;
constexpr int kXpress = 3;

const char* wholeLibrary(int solver) { return solver == kCplex ? FAKECPLEX_PATH : FAKEXPRS_PATH; }

// ---- binding ----

TEST_F(OutsideLp, ALibraryThatDoesNotLoadEndsTheSolveWithItsLines) {
    // Compared character by character, including the blanks before the line ends and the double
    // blanks that align the columns. A name added to the solver's list must be added here in the
    // same layout.
    const std::string cplexTried =
        "       Tried libcplex12100.so, \n"
        "             libcplex1290.so, libcplex1280.so, libcplex1271.so, libcplex1270.so, \n"
        "             libcplex1263.so, libcplex1262.so, libcplex1261.so, libcplex1260.so, \n"
        "             libcplex126.so,  libcplex125.so,  libcplex124.so,  libcplex123.so, \n"
        "             libcplex122.so,  libcplex121.so,  libcplex120.so,  libcplex112.so, \n"
        "             libcplex111.so,  libcplex110.so,  libcplex102.so,  libcplex101.so, \n"
        "             libcplex100.so,  libcplex91.so,   libcplex90.so,   libcplex80.so\n";
    // The error number comes from the system and is not fixed, so the text is split around it. A
    // null name means the default names; those two cases hold only where the loader finds none of
    // the listed libraries.
    const struct {
        int solver;
        const char* name;
        std::string head;  // the text up to the error number
        std::string tail;  // what follows it
    } cases[] = {
        {kCplex, nullptr, "\nERROR: Failed to load CPLEX library, error=", ".\n" + cplexTried},
        {kCplex, "/nonexistent/libcplex.so", "\nERROR: Failed to load CPLEX library '/nonexistent/libcplex.so', error=",
         "\n"},
        {kCplex, "not a library name", "\nERROR: Failed to load CPLEX library 'not a library name', error=", "\n"},
        {kXpress, nullptr, "\nERROR: Failed to load XPRESS library, error=", ".\n       Tried libxprs.so \n"},
        {kXpress, "/nonexistent/libxprs.so", "\nERROR: Failed to load XPRESS library '/nonexistent/libxprs.so', error=",
         "\n"},
        {kXpress, "../relative/libxprs.so", "\nERROR: Failed to load XPRESS library '../relative/libxprs.so', error=",
         "\n"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name ? k.name : "default names");
        fresh();
        useLibrary(k.solver, k.name);
        ASSERT_EQ(loadWyndor(ctx), 0);
        // The context stays usable: a second solve meets the same failure.
        for (int attempt = 0; attempt < 2; ++attempt) {
            // Drops what was printed before, so that the text examined below belongs to this solve
            // alone.
            puts.take();
            EXPECT_EQ(TX_solve(ctx), TX_RC_LPSOLVER_ERROR);
            const std::string out = puts.take();
            const size_t at = out.find(k.head);
            ASSERT_NE(at, std::string::npos) << out;
            // Steps over digits and a minus sign, then the tail must follow directly: in
            // "error=2.\n" the scan stops at the point, where ".\n" is expected. The check after
            // the loop makes sure that at least one character was passed, as an empty number would
            // otherwise go unnoticed. The cast is needed because isdigit is undefined for negative
            // char values.
            size_t end = at + k.head.size();
            while (end < out.size() && (std::isdigit(static_cast<unsigned char>(out[end])) || out[end] == '-')) ++end;
            EXPECT_GT(end, at + k.head.size()) << "an error number";
            EXPECT_EQ(out.compare(end, k.tail.size(), k.tail), 0) << out.substr(end);
            // A library named by the user is the only one tried, so no list of default names may
            // follow its message.
            if (k.name) {
                EXPECT_EQ(out.find("Tried"), std::string::npos);
            }
        }
    }
}

// A library that loads but lacks a routine is named by that routine; the
// table stays empty, so a second solve binds again and fails again.
TEST_F(OutsideLp, ALibraryWithoutARoutineNamesIt) {
    const struct {
        int solver;
        const char* path;
        const char* line;
    } cases[] = {
        {kCplex, FAKECPLEX_NOGETX_PATH, "Could not link CPXLgetx error="},
        {kXpress, FAKEXPRS_NODELCOLS_PATH, "Could not link XPRSdelcols error="},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.line);
        fresh();
        // Opened before the solve and kept through both attempts, this reference keeps the library
        // mapped, so its log can be read even after the solver has let go of its own handle.
        FakeLibrary lib(k.path);
        useLibrary(k.solver, k.path);
        ASSERT_EQ(loadWyndor(ctx), 0);
        for (int attempt = 0; attempt < 2; ++attempt) {
            // The output is taken after each attempt, so the second one has to print the line
            // anew.
            EXPECT_EQ(TX_solve(ctx), TX_RC_LPSOLVER_ERROR);
            EXPECT_NE(puts.take().find(k.line), std::string::npos);
            ASSERT_NE(ctx->activeSet, nullptr);
            // Both tables are checked whichever solver is in use: the one that failed to bind must
            // hold no leftover entry, and the one of the other library must not have been touched.
            EXPECT_EQ(ctx->activeSet->cplex.CPXLopenCPLEX, nullptr);
            EXPECT_EQ(ctx->activeSet->cplex.CPXLcloseCPLEX, nullptr);
            EXPECT_EQ(ctx->activeSet->xpress.XPRSinit, nullptr);
            EXPECT_EQ(ctx->activeSet->xpress.XPRSloadlp64, nullptr);
        }
        EXPECT_TRUE(lib.lines().empty()) << "nothing of the library was called";
    }
}

// A library that binds but cannot start (no environment, no
// initialisation) ends the solve with -501; the next solve tries again.
TEST_F(OutsideLp, ALibraryThatCannotStartEndsTheSolve) {
    for (int solver : {kCplex, kXpress}) {
        SCOPED_TRACE(solver);
        fresh();
        FakeLibrary lib(solver == kCplex ? FAKECPLEX_NOSTART_PATH : FAKEXPRS_NOSTART_PATH);
        useLibrary(solver, lib.path());
        ASSERT_EQ(loadWyndor(ctx), 0);
        // The log is not reset between the attempts, so the count of start calls grows from 1 to
        // 2. A count that stayed at 1 would mean that the failure had been remembered and not
        // retried.
        for (int attempt = 1; attempt <= 2; ++attempt) {
            EXPECT_EQ(TX_solve(ctx), TX_RC_LPSOLVER_ERROR);
            EXPECT_EQ(lib.count(solver == kCplex ? "openCPLEX" : "init"), attempt);
            EXPECT_EQ(lib.count("createprob"), 0);
        }
        // The context is freed while `lib` still holds the library, so a close call made on the
        // way out would show in the log.
        EXPECT_EQ(TX_free(&ctx), 0);
        EXPECT_EQ(lib.count(solver == kCplex ? "closeCPLEX" : "free"), 0) << "nothing was opened";
    }
}

// ---- the back ends ----

TEST_F(OutsideLp, SmallLpsThroughEachLibrary) {
    // Wyndor maximises 3x + 5y with x <= 4, 2y <= 12 and 3x + 2y <= 18. At (2, 6) the first row is
    // slack and its dual is 0; 3 y3 = 3 gives y3 = 1, and 2 y2 + 2 y3 = 5 gives y2 = 1.5. Only
    // magnitudes are compared, which leaves the sign convention out. The empty vectors make the
    // loops below check nothing for the LPs without an optimum.
    const struct {
        const char* name;
        int (*load)(TX_context*);
        int32_t status;
        std::vector<double> point;
        std::vector<double> dualMagnitudes;
        int32_t unbounded;
    } cases[] = {
        {"wyndor", loadWyndor, kLpOptimal, {2, 6}, {0, 1.5, 1}, 0},
        {"infeasible", loadInfeasibleLp, kLpInfeasible, {}, {}, 0},
        {"unbounded", loadUnboundedLp, kLpUnboundedOutside, {}, {}, 1},
    };
    for (int solver : {kCplex, kXpress}) {
        for (const auto& k : cases) {
            SCOPED_TRACE(std::string(k.name) + (solver == kCplex ? " cplex" : " xpress"));
            fresh();
            useLibrary(solver, wholeLibrary(solver));
            ASSERT_EQ(k.load(ctx), 0);
            // Shows that the script was reached and its LP solved. Without it, a solve that
            // stopped before the active-set run would skip all the expectations and still pass.
            bool ran = false;
            scriptAfterInit([&](TX_context* c) {
                ActiveSetState& s = *c->activeSet;
                // Builds the LP that solveLpPhase then hands to the chosen back end, so this order
                // matters in every test here.
                setupLpSubproblem(c, s.lpPenaltyMode);
                ASSERT_EQ(solveLpPhase(c), 0);
                ran = true;
                // A new context has no model in the library yet, so the first solve has to load
                // everything, and afterwards no reload may be pending.
                EXPECT_EQ(s.lpStartMode, kLpLoadAll);
                EXPECT_EQ(s.lpReloadNeeded, 0);
                EXPECT_EQ(s.lpStatus, k.status);
                EXPECT_EQ(s.lpUnbounded, k.unbounded);
                // The LP is posed in the step away from the current x, so its solution as a point
                // is the sum of the two.
                for (size_t j = 0; j < k.point.size(); ++j) EXPECT_NEAR(s.x[j] + s.lpStep[j], k.point[j], 1e-7);
                for (size_t i = 0; i < k.dualMagnitudes.size(); ++i)
                    EXPECT_NEAR(std::fabs(s.lpRowDuals[i]), k.dualMagnitudes[i], 1e-9);
                if (k.status == kLpOptimal) {
                    // At (2, 6) the second and third rows are tight and the
                    // columns basic.
                    EXPECT_EQ(s.lpBasisStatus[0], kLpBasic);
                    // The status array holds the two columns first and then the three rows.
                    EXPECT_EQ(s.lpBasisStatus[1], kLpBasic);
                    // Row 0 is x <= 4 with x = 2, so its slack is basic. With the two columns that
                    // makes three basic entries for three rows, and the two tight rows are
                    // nonbasic.
                    EXPECT_EQ(s.lpBasisStatus[2], kLpBasic);
                    EXPECT_EQ(s.lpBasisStatus[3], kLpAtLower);
                    EXPECT_EQ(s.lpBasisStatus[4], kLpAtLower);
                }
            });
            TX_solve(ctx);
            EXPECT_TRUE(ran);
        }
    }
}

// A solution call that fails leaves status 3 and nothing of what the
// library scribbled on its arrays.
TEST_F(OutsideLp, AFailedSolutionCallIsAnErrorWithoutStaleValues) {
    for (int solver : {kCplex, kXpress}) {
        SCOPED_TRACE(solver);
        fresh();
        useLibrary(solver, solver == kCplex ? FAKECPLEX_FAILING_PATH : FAKEXPRS_FAILING_PATH);
        ASSERT_EQ(loadWyndor(ctx), 0);
        bool ran = false;
        scriptAfterInit([&](TX_context* c) {
            ActiveSetState& s = *c->activeSet;
            setupLpSubproblem(c, s.lpPenaltyMode);
            // Arrays that happened to be zero already would pass the checks below without having
            // been cleared; 7 makes the clearing visible.
            std::fill(s.lpRowDuals, s.lpRowDuals + s.lpRowCount, 7.0);  // left from an earlier LP
            ASSERT_EQ(solveLpPhase(c), 0);
            ran = true;
            // The phase itself returned 0: a failed LP is reported through lpStatus, not through
            // the return code.
            EXPECT_EQ(s.lpStatus, kLpError);
            for (int32_t j = 0; j < s.lpColumnCount; ++j) {
                EXPECT_EQ(s.lpStep[j], 0.0);
                EXPECT_EQ(s.lpReducedCosts[j], 0.0);
            }
            for (int32_t i = 0; i < s.lpRowCount; ++i) EXPECT_EQ(s.lpRowDuals[i], 0.0);
        });
        TX_solve(ctx);
        EXPECT_TRUE(ran);
    }
}

// Direct calls at each start mode: what is loaded, patched and set.
TEST_F(OutsideLp, CplexStartModesLoadPatchAndSetTheirParameters) {
    FakeLibrary lib(FAKECPLEX_PATH);
    useLibrary(kCplex, lib.path());
    // An odd small value, so that its arrival at the library's iteration limit below cannot be
    // mistaken for a default.
    setInt(TX_PARAM_SIMPLEX_MAXIT, 7);
    ASSERT_EQ(loadWyndor(ctx), 0);
    scriptAfterInit([&](TX_context* c) {
        ActiveSetState& s = *c->activeSet;
        setupLpSubproblem(c, s.lpPenaltyMode);
        // The order of the rows matters: the full load comes first, and the later modes patch the
        // model it leaves. The counts are library calls per solve. A change of the objective alone
        // keeps the last basis primal feasible, which suits the primal simplex (method 1); the
        // other modes get the dual (method 2).
        const struct {
            int32_t mode;
            int loads, objectives, matrices, bounds;
            double method;
        } modes[] = {
            {kLpLoadAll, 1, 0, 0, 0, 2},
            {kLpObjectiveAndColumnBounds, 0, 1, 0, 2, 2},
            {kLpObjectiveOnly, 0, 1, 0, 0, 1},
            {kLpAllButBasis, 0, 1, 1, 2, 2},
        };
        for (const auto& m : modes) {
            SCOPED_TRACE(m.mode);
            // The counts below are meant for one solve, so what the previous mode logged has to
            // go.
            lib.reset();
            s.lpStartMode = m.mode;
            ASSERT_EQ(solveLpCplex(c), 1);
            EXPECT_EQ(s.lpStatus, kLpOptimal);
            // The data are the same in each mode, so a patch that missed a part or hit the wrong
            // index would show as another answer.
            EXPECT_NEAR(s.lpStep[0], 2.0, 1e-9);
            EXPECT_NEAR(s.lpStep[1], 6.0, 1e-9);
            EXPECT_EQ(lib.count("copylp"), m.loads);
            EXPECT_EQ(lib.count("chgobj"), m.objectives);
            EXPECT_EQ(lib.count("chgcoeflist"), m.matrices);
            EXPECT_EQ(lib.count("chgrhs"), m.matrices);
            EXPECT_EQ(lib.count("chgbds"), m.bounds);
            // Data checking, presolve, limits and tolerances at a load only;
            // the method at every solve.
            const int atLoad = m.mode == kLpLoadAll ? 1 : 0;
            EXPECT_EQ(lib.count("setintparam 1056"), atLoad);
            EXPECT_EQ(lib.count("setintparam 1030"), atLoad);
            EXPECT_EQ(lib.count("setintparam 1020"), atLoad);
            EXPECT_EQ(lib.count("setdblparam 1016"), atLoad);
            EXPECT_EQ(lib.count("setdblparam 1014"), atLoad);
            EXPECT_EQ(lastValue(lib, "setintparam 1062"), m.method);
            EXPECT_EQ(lib.count("lpopt"), 1);
            if (atLoad) {
                EXPECT_EQ(lastValue(lib, "setintparam 1056"), 0);
                EXPECT_EQ(lastValue(lib, "setintparam 1030"), 0);
                // The iteration limit set at the top of the test, passed on unchanged.
                EXPECT_EQ(lastValue(lib, "setintparam 1020"), 7);
                EXPECT_EQ(lastValue(lib, "setdblparam 1014"), 1e-8);
            }
        }
        // The log still holds the last mode, which patches objective, matrix and bounds. The
        // objective comes first and covers both columns in one call.
        EXPECT_EQ(lib.lines()[0].rfind("chgobj 2", 0), 0u) << "every column's objective";
    });
    TX_solve(ctx);
}

// The same four modes as for CPLEX, with the same split between loading and patching. The
// algorithm is not a parameter here but a letter passed to the optimise call, so the expected log
// line carries it: 'd' where CPLEX gets method 2 and 'p' where it gets 1.
TEST_F(OutsideLp, XpressStartModesLoadPatchAndSetTheirControls) {
    FakeLibrary lib(FAKEXPRS_PATH);
    useLibrary(kXpress, lib.path());
    ASSERT_EQ(loadWyndor(ctx), 0);
    scriptAfterInit([&](TX_context* c) {
        ActiveSetState& s = *c->activeSet;
        setupLpSubproblem(c, s.lpPenaltyMode);
        const struct {
            int32_t mode;
            int loads, objectives, matrices, bounds;
            const char* flags;
        } modes[] = {
            {kLpLoadAll, 1, 0, 0, 0, "lpoptimize 'd'"},
            {kLpObjectiveAndColumnBounds, 0, 1, 0, 2, "lpoptimize 'd'"},
            {kLpObjectiveOnly, 0, 1, 0, 0, "lpoptimize 'p'"},
            {kLpAllButBasis, 0, 1, 1, 2, "lpoptimize 'd'"},
        };
        for (const auto& m : modes) {
            SCOPED_TRACE(m.mode);
            lib.reset();
            s.lpStartMode = m.mode;
            ASSERT_EQ(solveLpXpress(c), 1);
            EXPECT_EQ(s.lpStatus, kLpOptimal);
            EXPECT_NEAR(s.lpStep[1], 6.0, 1e-9);
            // The problem name is part of the text searched for, so a load of "lp2", the name used
            // by the final LP, would not be counted.
            EXPECT_EQ(lib.count("loadlp lp"), m.loads);
            EXPECT_EQ(lib.count("chgobj"), m.objectives);
            EXPECT_EQ(lib.count("chgmcoef"), m.matrices);
            EXPECT_EQ(lib.count("chgrhs"), m.matrices);
            EXPECT_EQ(lib.count("chgbounds"), m.bounds);
            EXPECT_EQ(lib.count(m.flags), 1);
            const int atLoad = m.mode == kLpLoadAll ? 1 : 0;
            EXPECT_EQ(lib.count("setcheckedmode 0"), atLoad);
            EXPECT_EQ(lib.count("setintcontrol 8035"), atLoad);
            EXPECT_EQ(lib.count("setintcontrol 8011"), atLoad);
            EXPECT_EQ(lib.count("setintcontrol 8023"), atLoad);
            EXPECT_EQ(lib.count("setintcontrol 8007"), atLoad);
            EXPECT_EQ(lib.count("setdblcontrol 7003"), atLoad);
            EXPECT_EQ(lib.count("setdblcontrol 7006"), atLoad);
            // The time limit at every solve.
            EXPECT_EQ(lib.count("setintcontrol 8020"), 1);
            if (atLoad) {
                EXPECT_EQ(lastValue(lib, "setintcontrol 8023"), 2);
                // Two columns give 10 x 2 = 20, so the floor of 1000 decides.
                EXPECT_EQ(lastValue(lib, "setintcontrol 8007"), 1000) << "max(1000, 10 x columns)";
                EXPECT_EQ(lastValue(lib, "setdblcontrol 7006"), 1e-8);
            }
        }
    });
    TX_solve(ctx);
}

// Option values reaching the libraries: the feasibility tolerance (CPLEX
// within [1e-9, 1e-4], Xpress as given), presolve, and the LP method.
TEST_F(OutsideLp, OptionsReachTheLibrariesAsTheyTakeThem) {
    // Both libraries stay open across all the cases, so their logs run on from one solve to the
    // next and the resets in the script are what separate them.
    FakeLibrary cplex(FAKECPLEX_PATH);
    FakeLibrary xpress(FAKEXPRS_PATH);
    // The first two tolerances lie outside CPLEX's range and are moved to its nearer end, 1e-12 to
    // 1e-9 and 1e-2 to 1e-4, while Xpress is expected to get them untouched. Algorithm 0 leaves
    // the choice to the start mode; 1, 2 and 3 fix it, and CPLEX numbers them 1, 2 and 4, so the
    // value cannot be passed straight through.
    const struct {
        double feastol;
        int presolve;
        int lpalg;
        double cplexTol;
        double cplexMethod;  // at start mode 2; the other modes get the same unless 0
        const char* xpressFlags;
    } cases[] = {
        {1e-12, 0, 0, 1e-9, 1, "lpoptimize 'p'"},
        {1e-2, 1, 1, 1e-4, 1, "lpoptimize 'p'"},
        {1e-6, 0, 2, 1e-6, 2, "lpoptimize 'd'"},
        {1e-6, 0, 3, 1e-6, 4, "lpoptimize 'b'"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.feastol);
        for (int solver : {kCplex, kXpress}) {
            FakeLibrary& lib = solver == kCplex ? cplex : xpress;
            fresh();
            useLibrary(solver, lib.path());
            ASSERT_EQ(TX_set_double_param(ctx, TX_PARAM_ACT_LPFEASTOL, k.feastol), 0);
            setInt(TX_PARAM_ACT_LPPRESOLVE, k.presolve);
            setInt(TX_PARAM_ACT_LPALG, k.lpalg);
            ASSERT_EQ(loadWyndor(ctx), 0);
            scriptAfterInit([&](TX_context* c) {
                ActiveSetState& s = *c->activeSet;
                setupLpSubproblem(c, s.lpPenaltyMode);
                lib.reset();
                s.lpStartMode = kLpLoadAll;
                runSolve(c, solver);
                if (solver == kCplex) {
                    EXPECT_EQ(lastValue(lib, "setdblparam 1016"), k.cplexTol);
                    EXPECT_EQ(lastValue(lib, "setintparam 1030"), k.presolve);
                    // With algorithm 0 a full load takes the dual simplex (2), although the same
                    // setting gives 1 at the objective-only solve further down. A fixed algorithm
                    // gives the same number at both.
                    EXPECT_EQ(lastValue(lib, "setintparam 1062"), k.lpalg == 0 ? 2 : k.cplexMethod);
                } else {
                    EXPECT_EQ(lastValue(lib, "setdblcontrol 7003"), k.feastol);
                    EXPECT_EQ(lastValue(lib, "setintcontrol 8011"), k.presolve);
                }
                lib.reset();
                // Patches the model that the full load above has just left in the library, so the
                // two solves cannot be swapped.
                s.lpStartMode = kLpObjectiveOnly;
                runSolve(c, solver);
                if (solver == kCplex)
                    EXPECT_EQ(lastValue(lib, "setintparam 1062"), k.cplexMethod);
                else
                    EXPECT_EQ(lib.count(k.xpressFlags), 1);
                EXPECT_NEAR(s.lpStep[1], 6.0, 1e-7);
            });
            TX_solve(ctx);
        }
    }
}

// Xpress gets the real time left in whole seconds, at least one.
TEST_F(OutsideLp, XpressTimeLimitIsAtLeastOneSecond) {
    FakeLibrary lib(FAKEXPRS_PATH);
    useLibrary(kXpress, lib.path());
    ASSERT_EQ(loadWyndor(ctx), 0);
    scriptAfterInit([&](TX_context* c) {
        ActiveSetState& s = *c->activeSet;
        setupLpSubproblem(c, s.lpPenaltyMode);
        // The control receives the seconds negated. With nothing left the floor gives -1. For 1e8
        // the range allows for rounding up by one second and for up to five seconds already spent.
        // 1e30 does not fit an int and has to stop at INT_MAX; a plain conversion would be
        // undefined.
        const struct {
            double maxtime;
            double low, high;  // the control's value
        } cases[] = {
            {0.0, -1, -1},          // used up
            {1e8, -1e8 - 1, -1e8 + 5},
            {1e30, -double{INT_MAX}, -double{INT_MAX}},
        };
        for (const auto& k : cases) {
            SCOPED_TRACE(k.maxtime);
            // Written straight into the options because the solve is already running; each pass
            // then computes the time left from the new value.
            c->options.maxtime_real = k.maxtime;
            lib.reset();
            s.lpStartMode = kLpObjectiveOnly;
            ASSERT_EQ(solveLpXpress(c), 1);
            const double v = lastValue(lib, "setintcontrol 8020");
            EXPECT_GE(v, k.low);
            EXPECT_LE(v, k.high);
        }
    });
    TX_solve(ctx);
}

// ---- elastic columns, release, child copy, final LP ----

// Penalty mode 2: the linear row's elastic column leaves the outside model,
// which then solves the same LP as a freshly loaded internal one.
TEST_F(OutsideLp, SwitchingToNonlinearPenaltyDeletesTheLinearRowsElasticColumns) {
    std::vector<std::vector<double>> steps;
    // The internal solver runs first, so steps[0] is the reference for the two outside libraries.
    for (int solver : {1, kCplex, kXpress}) {
        SCOPED_TRACE(solver);
        renew();
        std::unique_ptr<FakeLibrary> lib;
        // The internal solver has no library to open, so the pointer stays null and guards each
        // check of the log below.
        if (solver != 1) lib = std::make_unique<FakeLibrary>(wholeLibrary(solver));
        loadHs71Rows(true);
        if (lib) useLibrary(solver, lib->path());
        scriptAfterInit([&](TX_context* c) {
            ActiveSetState& s = *c->activeSet;
            ASSERT_EQ(s.lpPenaltyMode, kLpPenaltyAll);
            setupLpSubproblem(c, s.lpPenaltyMode);
            ASSERT_EQ(solveLpPhase(c), 0);
            EXPECT_EQ(s.lpColumnCount, 4 + 2 + 2);
            // Forgets the first load, so that the deletion is looked for among the calls of the
            // switch alone.
            if (lib) lib->reset();
            ASSERT_EQ(switchToNonlinearPenalty(c), 0);
            // Eight columns become seven: the elastic column of the linear row goes and the one of
            // the nonlinear part stays.
            EXPECT_EQ(s.lpColumnCount, 4 + 2 + 1);
            if (lib) {
                EXPECT_EQ(lib->count(solver == kCplex ? "delsetcols 1" : "delcols 1"), 1);
                // The solver's count and the library's must agree, since later patches address
                // columns by index; a column left behind would shift everything after it.
                EXPECT_EQ(lib->columns(solver == kCplex ? s.cplexLp : s.xpressProb), s.lpColumnCount);
                lib->reset();
            }
            setupLpSubproblem(c, kLpPenaltyNonlinear);
            ASSERT_EQ(solveLpPhase(c), 0);
            if (lib) {
                EXPECT_EQ(lib->count(solver == kCplex ? "copylp" : "loadlp"), 0) << "patched, not reloaded";
            }
            EXPECT_EQ(s.lpStatus, kLpOptimal);
            // Copied out because the array belongs to the state of this context, and the
            // comparison takes place after the context has been replaced.
            steps.emplace_back(s.lpStep, s.lpStep + s.lpColumnCount);
        });
        TX_solve(ctx);
    }
    // An ASSERT that fails inside a script does not stop the loop and would leave this list short;
    // the indices below rely on one entry per solver.
    ASSERT_EQ(steps.size(), 3u);
    for (size_t k = 1; k < steps.size(); ++k)
        for (size_t j = 0; j < steps[0].size(); ++j) EXPECT_NEAR(steps[k][j], steps[0][j], 1e-7) << k << " " << j;
}

// A deletion the library refuses leaves the model with the old columns: the
// next solve loads it whole rather than patching a model of another shape.
TEST_F(OutsideLp, AFailedDeletionReloadsTheModel) {
    for (int solver : {kCplex, kXpress}) {
        SCOPED_TRACE(solver);
        renew();
        FakeLibrary lib(solver == kCplex ? FAKECPLEX_FAILING_PATH : FAKEXPRS_FAILING_PATH);
        loadHs71Rows(true);
        useLibrary(solver, lib.path());
        scriptAfterInit([&](TX_context* c) {
            ActiveSetState& s = *c->activeSet;
            setupLpSubproblem(c, s.lpPenaltyMode);
            ASSERT_EQ(solveLpPhase(c), 0);
            // The refusal is not passed on as an error: the switch returns 0 and records in
            // lpReloadNeeded that the library's model no longer has the shape of the LP.
            ASSERT_EQ(switchToNonlinearPenalty(c), 0);
            EXPECT_EQ(s.lpReloadNeeded, 1);
            lib.reset();
            setupLpSubproblem(c, kLpPenaltyNonlinear);
            s.lpSolvesIteration = 1;
            // The stand-in's solution call fails too: only the load is read here.
            EXPECT_EQ(solver == kCplex ? solveLpCplex(c) : solveLpXpress(c), 0);
            // The reset above dropped the first load, so this one is the reload that the flag
            // asked for.
            EXPECT_EQ(lib.count(solver == kCplex ? "copylp" : "loadlp"), 1);
            EXPECT_EQ(lib.columns(solver == kCplex ? s.cplexLp : s.xpressProb), 4 + 2 + 1);
            // The flag goes down with the load itself, even though this solve returned 0.
            EXPECT_EQ(s.lpReloadNeeded, 0);
        });
        TX_solve(ctx);
    }
}

// The models of a solve stay with the context until the next solve (which
// releases them before making its own) or until the context is freed: every
// environment and problem made is released once.
TEST_F(OutsideLp, EveryModelMadeIsReleasedOnce) {
    for (int solver : {kCplex, kXpress}) {
        SCOPED_TRACE(solver);
        fresh();
        FakeLibrary lib(wholeLibrary(solver));
        useLibrary(solver, lib.path());
        ASSERT_EQ(loadWyndor(ctx), 0);
        scriptAfterInit([](TX_context* c) {
            setupLpSubproblem(c, c->activeSet->lpPenaltyMode);
            EXPECT_EQ(solveLpPhase(c), 0);
        });
        // The totals are cumulative, as the log is not reset. A solve makes two problems, the one
        // for the steps and the second one for the final LP. CPLEX gets an environment for each,
        // hence the factor 2 on both; Xpress is initialised once per solve for the two together.
        const auto expect = [&](int made, int released) {
            if (solver == kCplex) {
                EXPECT_EQ(lib.count("openCPLEX"), 2 * made);
                EXPECT_EQ(lib.count("createprob"), 2 * made);
                EXPECT_EQ(lib.count("closeCPLEX"), 2 * released);
                EXPECT_EQ(lib.count("freeprob"), 2 * released);
            } else {
                EXPECT_EQ(lib.count("init"), made);
                EXPECT_EQ(lib.count("createprob"), 2 * made);
                EXPECT_EQ(lib.count("free"), released);
                EXPECT_EQ(lib.count("destroyprob"), 2 * released);
            }
        };
        for (int solve = 1; solve <= 2; ++solve) {
            TX_solve(ctx);
            // After the first solve nothing has been released: expect(1, 0) wants two problems
            // made and none freed. After the second, expect(2, 1) wants four made and two freed,
            // the first pair having gone when the new solve began.
            expect(solve, solve - 1);
        }
        // The last pair goes with the context. `lib` is still open here, so the calls can be
        // counted.
        EXPECT_EQ(TX_free(&ctx), 0);
        expect(2, 2);
    }
}

// A branch-and-bound node child going on from its parent's state gets the
// parent's Xpress problem with its controls; a CPLEX parent's child gets none.
TEST_F(OutsideLp, AChildGoingOnFromItsParentCopiesTheXpressProblem) {
    for (int solver : {kCplex, kXpress}) {
        SCOPED_TRACE(solver);
        fresh();
        FakeLibrary lib(wholeLibrary(solver));
        useLibrary(solver, lib.path());
        // Set on the parent only, so that finding this value in the child's copy shows that the
        // controls came along.
        ASSERT_EQ(TX_set_double_param(ctx, TX_PARAM_ACT_LPFEASTOL, 1e-7), 0);
        ASSERT_EQ(loadWyndor(ctx), 0);
        scriptAfterInit([&](TX_context* c) {
            ActiveSetState& s = *c->activeSet;
            setupLpSubproblem(c, s.lpPenaltyMode);
            ASSERT_EQ(solveLpPhase(c), 0);
            // From here on the log holds only what making, filling and freeing the child causes.
            // That is why the CPLEX branch can ask for an empty log.
            lib.reset();
            TX_context* child = newChildContext(c, nullptr, nullptr, nullptr, 1);
            ASSERT_NE(child, nullptr);
            EXPECT_EQ(copyProblemToChild(c, child, 0, 1), 0);
            if (solver == kXpress) {
                ASSERT_NE(child->activeSet, nullptr);
                void* copy = child->activeSet->xpressProb;
                ASSERT_NE(copy, nullptr);
                // The child needs a problem of its own: it is freed before the parent, and a
                // shared pointer would then leave the parent with a destroyed one.
                EXPECT_NE(copy, s.xpressProb);
                // The child initialises the library for itself. Freeing the child has to balance
                // this with one "free", without ending the parent's use.
                EXPECT_EQ(lib.count("init"), 1);
                EXPECT_EQ(lib.count("copyprob ''"), 1);
                // The controls travel by a call of their own beside the copy of the problem, so
                // both calls are needed for the tolerance below to arrive.
                EXPECT_EQ(lib.count("copycontrols"), 1);
                EXPECT_EQ(lib.columns(copy), lib.columns(s.xpressProb));
                double tol = 0.0;
                EXPECT_TRUE(lib.control(copy, 7003, &tol));
                EXPECT_EQ(tol, 1e-7);
            } else {
                // A child with no active-set state at all is as good as one whose state has no
                // model.
                EXPECT_TRUE(!child->activeSet || !child->activeSet->cplexLp);
                EXPECT_TRUE(lib.lines().empty());
            }
            EXPECT_EQ(TX_free(&child), 0);
            // Exactly one problem goes, the child's copy. The parent's is still in use at this
            // point and must not appear here.
            EXPECT_EQ(lib.count("destroyprob"), solver == kXpress ? 1 : 0);
            EXPECT_EQ(lib.count("free"), solver == kXpress ? 1 : 0);
        });
        TX_solve(ctx);
    }
}

// The final LP on the second model: min r+ + r- with 2 z + r+ - r- = 4,
// z, r+, r- >= 0, whose answer is z = 2.
TEST_F(OutsideLp, TheFinalLpSolvesOnTheSecondModel) {
    const double objective[] = {0, 1, 1}, lower[] = {0, 0, 0}, upper[] = {1e20, 1e20, 1e20}, rhs[] = {4};
    // The matrix is stored by columns: the entries of column j run from starts[j] up to starts[j +
    // 1]. Each column has one entry, in row 0, with values 2, 1 and -1. Since z costs nothing, z =
    // 2 meets 2 z = 4 with both residuals at 0, the least possible cost.
    const int64_t starts[] = {0, 1, 2, 3};
    const int32_t rows[] = {0, 0, 0};
    const double values[] = {2, 1, -1};
    const FinalLpProblem lp{3, 1, objective, starts, rows, values, lower, upper, rhs};
    const struct {
        int solver;
        const char* path;
        bool solves;
    } cases[] = {
        {kCplex, FAKECPLEX_PATH, true},
        {kXpress, FAKEXPRS_PATH, true},
        {kXpress, FAKEXPRS_FAILING_PATH, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.path);
        fresh();
        FakeLibrary lib(k.path);
        useLibrary(k.solver, k.path);
        ASSERT_EQ(loadWyndor(ctx), 0);
        scriptAfterInit([&](TX_context* c) {
            // All three columns are bounded below by 0, so -5 cannot be an answer, and a solution
            // still at -5 was not written. The 9 in `scratch` likewise shows whether the CPLEX
            // routine fills the array it is lent.
            std::vector<double> solution(3, -5.0), scratch(1, 9.0);
            const bool solved = k.solver == kCplex ? solveFinalLpCplex(c, lp, scratch.data(), solution.data())
                                                   : solveFinalLpXpress(c, lp, solution.data());
            EXPECT_EQ(solved, k.solves);
            if (k.solves) {
                EXPECT_NEAR(solution[0], 2.0, 1e-9);
                EXPECT_NEAR(solution[1], 0.0, 1e-9);
                EXPECT_NEAR(solution[2], 0.0, 1e-9);
            } else {
                // A failed final LP reports false and leaves the caller's array alone, so the
                // caller may keep what it had there.
                EXPECT_EQ(solution, std::vector<double>(3, -5.0)) << "untouched";
            }
            if (k.solver == kCplex) {
                EXPECT_EQ(scratch[0], 0.0) << "zero ranges";
                // The second model has settings of its own: data checking is on here, while
                // loading the step LP turns it off, and the feasibility tolerance is a tight fixed
                // one and not the user's option.
                EXPECT_EQ(lastValue(lib, "setintparam 1056"), 1);
                EXPECT_EQ(lastValue(lib, "setdblparam 1016"), 1e-9);
            } else {
                // The name "lp2" marks the load as one into the second problem, so the step LP's
                // model is left as it was.
                EXPECT_EQ(lib.count("loadlp lp2"), 1);
                EXPECT_EQ(lib.count("lpoptimize ''"), 1);
                EXPECT_EQ(lastValue(lib, "setdblcontrol 7003"), 1e-10);
            }
        });
        TX_solve(ctx);
    }
}

// ---- algorithm 3 end to end through each library ----

// The method's own run (no script) through each library.
struct OutsideLpSolve : OutsideLp {
    // Clearing the script lets the real active-set method run. The tests do it again after each
    // fresh(), so that the renewed context runs without a script too.
    void SetUp() override {
        OutsideLp::SetUp();
        script.activeSet = nullptr;
    }
};


TEST_F(OutsideLpSolve, WyndorSolvesThroughEachLibrary) {
    for (int solver : {kCplex, kXpress}) {
        SCOPED_TRACE(solver);
        fresh();
        script.activeSet = nullptr;
        FakeLibrary lib(wholeLibrary(solver));
        useLibrary(solver, lib.path());
        ASSERT_EQ(loadWyndor(ctx), 0);
        EXPECT_EQ(TX_solve(ctx), 0);
        int status = -1;
        // The multipliers of the three rows come first, then those of the two columns.
        double obj = 0.0, x[2] = {}, lambda[5] = {};
        ASSERT_EQ(TX_get_solution(ctx, &status, &obj, x, lambda), 0);
        EXPECT_EQ(status, 0);
        // 3 x 2 + 5 x 6 = 36. The multipliers of the tight rows are negative under the solver's
        // sign convention for this maximisation, and 12 x 1.5 + 18 x 1 gives 36 again, so primal
        // and dual agree.
        EXPECT_NEAR(obj, 36.0, 1e-8);
        EXPECT_NEAR(x[0], 2.0, 1e-8);
        EXPECT_NEAR(x[1], 6.0, 1e-8);
        EXPECT_NEAR(lambda[0], 0.0, 1e-8);
        EXPECT_NEAR(lambda[1], -1.5, 1e-8);
        EXPECT_NEAR(lambda[2], -1.0, 1e-8);
        // The right answer alone would not prove who solved the LPs; the log shows that the
        // library did.
        EXPECT_GT(lib.count(solver == kCplex ? "lpopt" : "lpoptimize"), 0);
    }
}

TEST_F(OutsideLpSolve, InfeasibleAndUnboundedLinearProblemsEndWithTheirCodes) {
    for (int solver : {kCplex, kXpress}) {
        SCOPED_TRACE(solver);
        fresh();
        script.activeSet = nullptr;
        useLibrary(solver, wholeLibrary(solver));
        ASSERT_EQ(loadInfeasibleLp(ctx), 0);
        const int infeasible = TX_solve(ctx);
        // Either code is accepted: both say that the problem is infeasible, and the test does not
        // fix which one the method ends with. The unbounded problem below has to give one exact
        // code.
        EXPECT_TRUE(infeasible == -200 || infeasible == TX_RC_INFEAS_STALLED) << infeasible;
        fresh();
        script.activeSet = nullptr;
        useLibrary(solver, wholeLibrary(solver));
        ASSERT_EQ(loadUnboundedLp(ctx), 0);
        EXPECT_EQ(TX_solve(ctx), TX_RC_UNBOUNDED);
    }
}

// HS14 with the dynamic penalty rule: once its linear equality holds, the
// equality's two elastic columns leave the outside model, in one deletion.
TEST_F(OutsideLpSolve, Hs14DropsTheLinearRowsElasticColumnsOnce) {
    // Putting x0 = 2 x1 - 1 into the active quadratic gives 2 x1^2 - x1 - 3/4 = 0, so x1 = (1 +
    // sqrt 7)/4, about 0.911, and x0 is about 0.823. The objective there is about 1.3935, which is
    // this expression.
    const double optimum = 9.0 - 2.875 * std::sqrt(7.0);
    for (int solver : {kCplex, kXpress}) {
        SCOPED_TRACE(solver);
        fresh();
        script.activeSet = nullptr;
        FakeLibrary lib(wholeLibrary(solver));
        useLibrary(solver, lib.path());
        setInt(TX_PARAM_ACT_LPPENALTY, TX_ACT_LPPENALTY_DYNAMIC);
        ASSERT_EQ(loadHs14Structured(ctx), 0);
        EXPECT_EQ(TX_solve(ctx), 0);
        double obj = 0.0, x[2] = {};
        ASSERT_EQ(TX_get_obj_value(ctx, &obj), 0);
        ASSERT_EQ(TX_get_var_primal_values_all(ctx, x), 0);
        EXPECT_NEAR(obj, optimum, 1e-6 * std::fabs(optimum));
        EXPECT_NEAR(x[0] - 2 * x[1], -1.0, 1e-8);
        EXPECT_GE(1 - x[0] * x[0] / 4 - x[1] * x[1], -1e-8);
        // The number after the call is how many columns go at once. Two separate deletions of one
        // column each would log "1" twice and fail here, as would a second deletion of two.
        EXPECT_EQ(lib.count(solver == kCplex ? "delsetcols 2" : "delcols 2"), 1);
        // The two row multipliers go first and the two column multipliers after them, the order in
        // which the conditions are checked.
        std::vector<double> lambda(4);
        ASSERT_EQ(TX_get_con_dual_values_all(ctx, lambda.data()), 0);
        ASSERT_EQ(TX_get_var_dual_values_all(ctx, lambda.data() + 2), 0);
        const std::vector<double> xs{x[0], x[1]};
        // Row values without the constant 1, to match the bound of -1 that the loader gave the
        // quadratic row.
        const std::vector<double> c{x[0] - 2 * x[1], -0.25 * x[0] * x[0] - x[1] * x[1]};
        const std::vector<double> g{2 * (x[0] - 2), 2 * (x[1] - 1)};
        // Dense and row by row: the linear row (1, -2), then the gradient of the quadratic row at
        // x.
        const std::vector<double> jac{1, -2, -x[0] / 2, -2 * x[1]};
        const kkt::Model model{0, {-TX_INFBOUND, -TX_INFBOUND}, {TX_INFBOUND, TX_INFBOUND}, {-1, -1},
                               {-1, TX_INFBOUND}};
        kkt::expectConditions(model, xs, c, g, jac, lambda, {1e-6, 1e-8, 1e-6});
    }
}

// Wyndor with a third column z fixed at 1 by its bounds, worth 1 and taking
// capacity 1 of the third row: max 36 at (5/3, 6, 1). A fixed column's bound
// multiplier has no sign, so a reduced cost the simplex reports a little off
// there (the rough library's 5e-5, 50 times opttol) must not cost the proof:
// the solve ends optimal with multipliers that satisfy the conditions.
TEST_F(OutsideLpSolve, AFixedColumnsRoundedReducedCostKeepsTheProof) {
    // The exact library is the control: both runs must pass the same checks, so the rounded
    // reduced cost may not change the outcome.
    for (const char* path : {FAKECPLEX_PATH, FAKECPLEX_ROUGHDJ_PATH}) {
        SCOPED_TRACE(path);
        fresh();
        script.activeSet = nullptr;
        useLibrary(kCplex, path);
        ASSERT_EQ(loadWyndor(ctx), 0);
        ASSERT_EQ(TX_add_vars(ctx, 1, nullptr), 0);
        ASSERT_EQ(TX_set_var_lobnd(ctx, 2, 1.0), 0);
        // With z = 1 and y = 6 the third row leaves 3x = 11 - 6 = 5, and the objective is 5 + 30 +
        // 1 = 36 as before. The capacity z takes is worth exactly what z brings in, so its true
        // reduced cost is 0 and a small error can give it either sign.
        ASSERT_EQ(TX_set_var_upbnd(ctx, 2, 1.0), 0);
        const int row[] = {2}, col[] = {2};
        // Serves twice: as the coefficient of z in the third row and as its objective coefficient.
        const double one[] = {1.0};
        ASSERT_EQ(TX_add_con_linear_struct(ctx, 1, row, col, one), 0);
        ASSERT_EQ(TX_add_obj_linear_struct(ctx, 1, col, one), 0);
        EXPECT_EQ(TX_solve(ctx), 0);
        int status = -1;
        double obj = 0.0;
        std::vector<double> x(3), lambda(6);
        ASSERT_EQ(TX_get_solution(ctx, &status, &obj, x.data(), lambda.data()), 0);
        EXPECT_NEAR(obj, 36.0, 1e-8);
        // Computed again from the returned point, so that the value and the point are known to
        // belong together.
        EXPECT_NEAR(3 * x[0] + 5 * x[1] + x[2], obj, 1e-8);
        const std::vector<double> c{x[0], 2 * x[1], 3 * x[0] + 2 * x[1] + x[2]};
        const std::vector<double> jac{1, 0, 0, 0, 2, 0, 3, 2, 1};
        const kkt::Model model{1, {0, 0, 1}, {TX_INFBOUND, TX_INFBOUND, 1}, {-TX_INFBOUND, -TX_INFBOUND, -TX_INFBOUND},
                               {4, 12, 18}};
        // The actual test: stationarity, feasibility and signs are judged from the returned point
        // and multipliers, not from the return code alone.
        kkt::expectConditions(model, x, c, {3, 5, 1}, jac, lambda, {1e-6, 1e-8, 1e-6});
    }
}

// LP solutions that cannot be read never reach the host as a point or as
// multipliers: the solve does not claim an optimum.
TEST_F(OutsideLpSolve, UnreadableLpSolutionsNeverReachTheHost) {
    for (int solver : {kCplex, kXpress}) {
        SCOPED_TRACE(solver);
        fresh();
        script.activeSet = nullptr;
        useLibrary(solver, solver == kCplex ? FAKECPLEX_FAILING_PATH : FAKEXPRS_FAILING_PATH);
        ASSERT_EQ(loadWyndor(ctx), 0);
        // Which code comes back is left open; what matters is that it is not the one for an
        // optimum.
        EXPECT_NE(TX_solve(ctx), 0);
        int status = -1;
        double obj = 0.0, x[2] = {}, lambda[5] = {};
        ASSERT_EQ(TX_get_solution(ctx, &status, &obj, x, lambda), 0);
        // The return code does not show whether a value from a failed read was copied out, so the
        // point and the multipliers are searched for 12345.
        for (double v : x) EXPECT_NE(v, 12345.0);
        for (double v : lambda) EXPECT_NE(v, 12345.0);
        // 36 is the true optimum of Wyndor; reporting it here would claim a result that no
        // readable LP solution supports.
        EXPECT_NE(obj, 36.0);
    }
}

}  // namespace
}  // namespace activeset_test
