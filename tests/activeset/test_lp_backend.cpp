// The internal LP back end on models loaded through the C API: the LP phase
// at the start point of small LPs with known answers, the start modes, the
// failures inside the LP solver, and the copy a child context re-solves.
#include <ClpEventHandler.hpp>
#include <ClpSimplex.hpp>

#include <algorithm>
#include <cfloat>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "activeset_fixture.h"
#include "activeset/activeset_steps.h"
#include "activeset/lp/clp_model_handle.h"
#include "api/child_context.h"

namespace activeset_test {
namespace {

// x + y >= 3 and x + y <= 1, x, y >= 0: no point meets both.
int loadInfeasibleLp(TX_context* ctx) {
    const int vars[] = {0, 1}, rows[] = {0, 0, 1, 1}, cols[] = {0, 1, 0, 1}, cons[] = {0, 1};
    const double zero[] = {0, 0}, ones[] = {1, 1, 1, 1}, obj[] = {1, 1};
    int rc = TX_add_vars(ctx, 2, nullptr);
    if (rc == 0) rc = TX_set_var_lobnds(ctx, 2, vars, zero);
    if (rc == 0) rc = TX_add_cons(ctx, 2, nullptr);
    if (rc == 0) rc = TX_set_con_lobnd(ctx, cons[0], 3.0);
    if (rc == 0) rc = TX_set_con_upbnd(ctx, cons[1], 1.0);
    if (rc == 0) rc = TX_add_con_linear_struct(ctx, 4, rows, cols, ones);
    if (rc == 0) rc = TX_add_obj_linear_struct(ctx, 2, vars, obj);
    return rc;
}

// min -x - y with x - y <= 1, x, y >= 0: y grows without end.
int loadUnboundedLp(TX_context* ctx) {
    const int vars[] = {0, 1}, rows[] = {0, 0}, cols[] = {0, 1};
    const double zero[] = {0, 0}, coefs[] = {1, -1}, obj[] = {-1, -1};
    int rc = TX_add_vars(ctx, 2, nullptr);
    if (rc == 0) rc = TX_set_var_lobnds(ctx, 2, vars, zero);
    if (rc == 0) rc = TX_add_cons(ctx, 1, nullptr);
    if (rc == 0) rc = TX_set_con_upbnd(ctx, 0, 1.0);
    if (rc == 0) rc = TX_add_con_linear_struct(ctx, 2, rows, cols, coefs);
    if (rc == 0) rc = TX_add_obj_linear_struct(ctx, 2, vars, obj);
    return rc;
}

// What one LP phase at the start point left.
struct LpOutcome {
    int32_t status = -1;
    int32_t startMode = -1;
    int32_t iterations = -1;
    int32_t unbounded = 0;
    int32_t modelRows = -1;
    std::vector<double> point;  // x + d
    std::vector<double> rowDuals;
};

LpOutcome outcomeOf(TX_context* c) {
    const ActiveSetState& s = *c->activeSet;
    LpOutcome o;
    o.status = s.lpStatus;
    o.startMode = s.lpStartMode;
    o.iterations = s.lpIterations;
    o.unbounded = s.lpUnbounded;
    o.modelRows = s.lpModel ? clpModelNumRows(s.lpModel) : -1;
    for (int32_t j = 0; j < s.sizes.n; ++j) o.point.push_back(s.x[j] + s.lpStep[j]);
    o.rowDuals.assign(s.lpRowDuals, s.lpRowDuals + s.lpRowCount);
    return o;
}

struct LpBackend : ActiveSetTest {
    std::vector<LpOutcome> runs;

    void SetUp() override {
        ActiveSetTest::SetUp();
        setInt(TX_PARAM_PRESOLVE, 0);
        setInt(TX_PARAM_ALGORITHM, 3);
    }
    // Each run sets up the LP at the start point, solves it by the phase and
    // ends with the outcome recorded.
    void scriptLpPhase(std::function<void(TX_context*)> before = {}) {
        script.activeSet = [this, before](TX_context* c) {
            if (!activeSetInit(c)) return;
            setupLpSubproblem(c, c->activeSet->lpPenaltyMode);
            if (before) before(c);
            EXPECT_EQ(solveLpPhase(c), 0);
            runs.push_back(outcomeOf(c));
            c->work.statusWord = kStatusFinished;
        };
    }
};

TEST_F(LpBackend, SmallLpsWithKnownAnswers) {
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
        {"unbounded", loadUnboundedLp, kLpUnbounded, {}, {}, 1},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        renew();
        runs.clear();
        setInt(TX_PARAM_PRESOLVE, 0);
        setInt(TX_PARAM_ALGORITHM, 3);
        ASSERT_EQ(k.load(ctx), 0);
        scriptLpPhase();
        TX_solve(ctx);
        ASSERT_EQ(runs.size(), 1u);
        const LpOutcome& o = runs[0];
        EXPECT_EQ(o.startMode, kLpLoadAll);
        EXPECT_EQ(o.status, k.status);
        EXPECT_EQ(o.unbounded, k.unbounded);
        for (size_t j = 0; j < k.point.size(); ++j) EXPECT_NEAR(o.point[j], k.point[j], 1e-7) << j;
        for (size_t i = 0; i < k.dualMagnitudes.size(); ++i)
            EXPECT_NEAR(std::fabs(o.rowDuals[i]), k.dualMagnitudes[i], 1e-9) << i;
        // A linear problem is solved in x-space, without penalty columns.
        EXPECT_EQ(state().lpColumnCount, 2);
        EXPECT_EQ(state().lpStepLinearFeasible, 1);
    }
}

// The solver's own model after the start modes of one iteration: the
// objective alone, then with the column bounds, then everything.
TEST_F(LpBackend, StartModesPatchOnlyWhatChanged) {
    ASSERT_EQ(loadWyndor(ctx), 0);
    scriptLpPhase();
    script.activeSet = [](TX_context* c) {
        ASSERT_EQ(activeSetInit(c), 1);
        ActiveSetState& s = *c->activeSet;
        setupLpSubproblem(c, s.lpPenaltyMode);
        ASSERT_EQ(solveLpClp(c), 1);
        const ClpSimplex& m = *s.lpModel->model;
        ASSERT_NEAR(m.primalColumnSolution()[1], 6.0, 1e-9);

        // Mode 2: a new objective, bounds in the arrays left behind. The
        // doubled objective keeps the optimal basis: no iteration.
        s.lpObjective[0] *= 2;
        s.lpObjective[1] *= 2;
        s.lpColumnUpper[0] = 1.0;
        s.lpStartMode = kLpObjectiveOnly;
        ASSERT_EQ(solveLpClp(c), 1);
        EXPECT_EQ(s.lpStatus, kLpOptimal);
        EXPECT_EQ(s.lpIterations, 0);
        EXPECT_EQ(m.columnUpper()[0], DBL_MAX);
        EXPECT_EQ(m.objective()[0], -6.0);
        EXPECT_NEAR(s.lpObjectiveValue, -72.0, 1e-9);

        // Mode 1: the bounds arrive, cleaned: b in [4, 3] becomes [4, 4], and
        // an objective entry below 5e-16 becomes 0.
        s.lpColumnLower[1] = 4.0;
        s.lpColumnUpper[1] = 3.0;
        s.lpObjective[1] = 3e-16;
        s.lpStartMode = kLpObjectiveAndColumnBounds;
        ASSERT_EQ(solveLpClp(c), 1);
        EXPECT_EQ(m.columnUpper()[0], 1.0);
        EXPECT_EQ(m.columnLower()[1], 4.0);
        EXPECT_EQ(m.columnUpper()[1], 4.0);
        EXPECT_EQ(m.objective()[1], 0.0);
        EXPECT_NEAR(s.lpStep[0], 1.0, 1e-9);
        EXPECT_NEAR(s.lpStep[1], 4.0, 1e-9);

        // Mode 3: rows and matrix too (2b <= 12 becomes b <= 12 - 7 = 5).
        s.lpColumnLower[1] = 0.0;
        s.lpColumnUpper[1] = DBL_MAX;
        s.lpObjective[1] = -5.0;
        s.lpColumnUpper[0] = DBL_MAX;
        for (int64_t k = 0; k < s.lpColumnStarts[2]; ++k)
            if (s.lpRowIndex[k] == 1) s.lpValues[k] = -1.0;
        s.lpRowLower[1] = -5.0;
        s.lpStartMode = kLpAllButBasis;
        ASSERT_EQ(solveLpClp(c), 1);
        EXPECT_EQ(m.rowLower()[1], -5.0);
        EXPECT_NEAR(s.lpStep[0], 8.0 / 3.0, 1e-9);
        EXPECT_NEAR(s.lpStep[1], 5.0, 1e-9);
        c->work.statusWord = kStatusFinished;
    };
    TX_solve(ctx);
}

// A crossover's first LP starts from the crash basis (here the working set
// a at its lower bound and the row 3a + 2b <= 18) rather than the solver's own.
TEST_F(LpBackend, ACrossoverStartsItsFirstLpFromTheCrashBasis) {
    ASSERT_EQ(loadWyndor(ctx), 0);
    std::vector<int32_t> crash;
    scriptLpPhase([&](TX_context* c) {
        c->crossoverMode = 1;
        ActiveSetState& w = *c->activeSet;
        std::fill(w.ws.rowPosition, w.ws.rowPosition + 3, 0);
        w.ws.rowPosition[2] = 1;
        w.ws.boundSide[0] = -1;
        w.ws.boundSide[1] = 0;
        setupLpSubproblem(c, c->activeSet->lpPenaltyMode);
        const ActiveSetState& s = *c->activeSet;
        crash.assign(s.lpBasisStatus, s.lpBasisStatus + s.lpColumnCount + s.lpRowCount);
    });
    TX_solve(ctx);
    EXPECT_EQ(crash, (std::vector<int32_t>{kLpAtLower, kLpBasic, kLpBasic, kLpBasic, kLpAtLower}));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].status, kLpOptimal);
    EXPECT_NEAR(runs[0].point[0], 2.0, 1e-7);
    EXPECT_NEAR(runs[0].point[1], 6.0, 1e-7);
}

// Gomory cuts of a linear node read the basis of its optimal LP: the solve
// keeps its factorisation for them, and the cut code's answer is stored.
TEST_F(LpBackend, ALinearNodeWithGomoryCutsKeepsTheFactorisation) {
    for (int wanted : {0, 1}) {
        SCOPED_TRACE(wanted);
        renew();
        setInt(TX_PARAM_PRESOLVE, 0);
        setInt(TX_PARAM_ALGORITHM, 3);
        // A first load runs the plain simplex (which can keep its work
        // arrays) only when crossover iterations are allowed.
        setInt(TX_PARAM_BAR_MAXCROSSIT, 1);
        ASSERT_EQ(loadWyndor(ctx), 0);
        int kept = -1;
        scriptLpPhase([&](TX_context* c) { c->gomoryRequest = c->linearSubproblem = wanted; });
        TX_solve(ctx);
        ClpModelHandle* h = state().lpModel;
        std::vector<int32_t> basics(3);
        kept = clpModelGetBasics(h, basics.data());
        EXPECT_EQ(kept, wanted);
        EXPECT_EQ(h->startFinishOptions, 0) << "only for the one solve";
        // The model has no integer variable: nothing is fractional.
        EXPECT_EQ(ctx->gomoryResult, wanted ? -1 : 0);
    }
}

// An event handler the branch-and-bound's hook would attach, failing at its
// first event the way the solver's own failures do.
class FailingHandler : public ClpEventHandler {
public:
    explicit FailingHandler(bool memory) : memory_(memory) {}
    int event(Event) override {
        if (memory_) throw std::bad_alloc();
        throw std::runtime_error("event handler failed");
    }
    ClpEventHandler* clone() const override { return new FailingHandler(*this); }

private:
    bool memory_;
};

struct HookRecord {
    bool memory = false;
    int calls = 0;
};

// Attaches the failing handler before the second solve: a re-solve by the
// plain simplex (a failure inside the solver's initial solve would leak what
// the solver itself allocated there).
void attachFailingHandlerAtSecondSolve(TX_context* c, const double* x, const double* lambda, void* user) {
    EXPECT_EQ(x, nullptr);
    EXPECT_EQ(lambda, nullptr);
    auto* record = static_cast<HookRecord*>(user);
    if (++record->calls != 2) return;
    const FailingHandler handler(record->memory);
    c->activeSet->lpModel->model->passInEventHandler(&handler);
}

TEST_F(LpBackend, AFailureInsideTheSolverDiscardsTheModelAndTheNextSolveReloads) {
    ASSERT_EQ(loadWyndor(ctx), 0);
    HookRecord record;
    script.activeSet = [&](TX_context* c) {
        ASSERT_EQ(activeSetInit(c), 1);
        c->lpSolveHook = &attachFailingHandlerAtSecondSolve;
        c->lpSolveHookUserParams = &record;
        ActiveSetState& s = *c->activeSet;
        setupLpSubproblem(c, s.lpPenaltyMode);
        ASSERT_EQ(solveLpPhase(c), 0);
        ASSERT_EQ(s.lpStatus, kLpOptimal);

        setupLpSubproblem(c, s.lpPenaltyMode);
        const int64_t length = s.lpColumnCount + s.lpRowCount + 1;
        std::fill(s.lpStep, s.lpStep + length, 7.0);
        ASSERT_EQ(solveLpPhase(c), 0);
        EXPECT_EQ(record.calls, 2);
        EXPECT_EQ(s.lpStartMode, kLpObjectiveAndColumnBounds);
        EXPECT_EQ(s.lpStatus, kLpError);
        EXPECT_EQ(std::count_if(s.lpStep, s.lpStep + length, [](double v) { return v != 0.0; }), 0)
            << "a failed LP gives a zero step, also in x-space";
        EXPECT_EQ(s.lpReloadNeeded, 1);
        EXPECT_EQ(clpModelNumRows(s.lpModel), 0) << "a new, empty model";

        setupLpSubproblem(c, s.lpPenaltyMode);
        ASSERT_EQ(solveLpPhase(c), 0);
        EXPECT_EQ(record.calls, 3);
        EXPECT_EQ(s.lpStartMode, kLpLoadAll);
        EXPECT_EQ(s.lpStatus, kLpOptimal);
        EXPECT_EQ(s.lpReloadNeeded, 0);
        EXPECT_NEAR(s.x[1] + s.lpStep[1], 6.0, 1e-7);
        c->work.statusWord = kStatusFinished;
    };
    TX_solve(ctx);
    EXPECT_EQ(record.calls, 3);

    // Running out of memory inside the solver ends the call.
    renew();
    setInt(TX_PARAM_PRESOLVE, 0);
    setInt(TX_PARAM_ALGORITHM, 3);
    ASSERT_EQ(loadWyndor(ctx), 0);
    record = HookRecord{true, 0};
    scriptLpPhase([&](TX_context* c) {
        c->lpSolveHook = &attachFailingHandlerAtSecondSolve;
        c->lpSolveHookUserParams = &record;
        ASSERT_EQ(solveLpPhase(c), 0);
        setupLpSubproblem(c, c->activeSet->lpPenaltyMode);
    });
    EXPECT_EQ(TX_solve(ctx), TX_RC_NO_MEMORY);
    EXPECT_EQ(record.calls, 2);
    EXPECT_TRUE(runs.empty());
    EXPECT_EQ(ctx->work.statusWord, kStatusFinished);
    EXPECT_NE(puts.take().find("Not enough memory (LP solver).\n"), std::string::npos);
}

TEST_F(LpBackend, CountsBeyond32BitsAreOutOfMemory) {
    ASSERT_EQ(loadWyndor(ctx), 0);
    scriptLpPhase([](TX_context* c) {
        ActiveSetState& s = *c->activeSet;
        s.lpColumnStarts[s.lpColumnCount] = int64_t{1} << 31;
    });
    EXPECT_EQ(TX_solve(ctx), TX_RC_NO_MEMORY);
    EXPECT_TRUE(runs.empty());
    EXPECT_NE(puts.take().find("Not enough memory (LP solver).\n"), std::string::npos);
}

// A branch-and-bound node goes on from its parent's LP: the copy re-solves
// after bound changes with its basis, and rows added to the child are
// appended to it.
TEST_F(LpBackend, AChildReSolvesTheCopiedLp) {
    ASSERT_EQ(loadWyndor(ctx), 0);
    scriptLpPhase();
    TX_solve(ctx);
    ASSERT_EQ(runs.size(), 1u);
    ASSERT_NEAR(runs[0].point[1], 6.0, 1e-7);

    TX_context* child = newChildContext(ctx, &PutsCapture::routine, &puts, nullptr, kRoleMipSubsolve);
    ASSERT_NE(child, nullptr);
    ASSERT_EQ(copyProblemToChild(ctx, child, 1, 1), 0);
    ASSERT_NE(child->activeSet, nullptr);
    ASSERT_NE(child->activeSet->lpModel, nullptr);
    EXPECT_NE(child->activeSet->lpModel->model, ctx->activeSet->lpModel->model);
    child->restartMode = 2;

    EXPECT_EQ(TX_solve(child), 0);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1].startMode, kLpAllButBasis);
    EXPECT_EQ(runs[1].status, kLpOptimal);
    EXPECT_EQ(runs[1].iterations, 0) << "the copy kept the optimal basis";
    EXPECT_NEAR(runs[1].point[0], 2.0, 1e-7);
    EXPECT_NEAR(runs[1].point[1], 6.0, 1e-7);

    // a + b <= 7 cuts (2, 6) off: the optimum moves to (1, 6).
    const int row[] = {3, 3}, cols[] = {0, 1};
    const double ones[] = {1, 1};
    ASSERT_EQ(TX_add_cons(child, 1, nullptr), 0);
    ASSERT_EQ(TX_set_con_upbnd(child, 3, 7.0), 0);
    ASSERT_EQ(TX_add_con_linear_struct(child, 2, row, cols, ones), 0);
    EXPECT_EQ(TX_solve(child), 0);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[2].startMode, kLpAllButBasis);
    EXPECT_EQ(runs[2].modelRows, 4);
    EXPECT_EQ(runs[2].status, kLpOptimal);
    EXPECT_NEAR(runs[2].point[0], 1.0, 1e-7);
    EXPECT_NEAR(runs[2].point[1], 6.0, 1e-7);
    EXPECT_EQ(TX_free(&child), 0);
}

}  // namespace
}  // namespace activeset_test
