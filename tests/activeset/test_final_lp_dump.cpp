// The final LP that repairs the multipliers before a near-optimal exit, and
// the developer's dump of each LP subproblem as a fixed-column MPS file.
#include <gtest/gtest.h>

#include <ClpEventHandler.hpp>
#include <ClpSimplex.hpp>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "activeset/activeset_steps.h"
#include "activeset/lp/clp_model_handle.h"
#include "activeset_fixture.h"
#include "tarvex_params.h"
#include "temp_folder.h"

namespace activeset_test {
namespace {

// ---- final LP ----

TEST(FinalLp, ABoundMultiplierBelongsToTheNearerBound) {
    EXPECT_EQ(finalLpBoundSide(kVarBoth, 1.0, 0.0, 2.0), -1) << "midway: the lower bound";
    EXPECT_EQ(finalLpBoundSide(kVarBoth, 1.5, 0.0, 2.0), 1);
    EXPECT_EQ(finalLpBoundSide(kVarFree, 1.0, -1e20, 1e20), 0);
    EXPECT_EQ(finalLpBoundSide(kVarUpper, 1.0, -1e20, 2.0), 1);
    EXPECT_EQ(finalLpBoundSide(kVarFixed, 1.0, 1.0, 1.0), -2);
}

// What the LP returns is stored with its sides: rows of HS71 (one equality
// row, then one inequality row) and its four bounded variables given every
// side in turn.
TEST_F(ActiveSetTest, FinalLpValuesAreStoredWithTheirSides) {
    loadHs71Rows(false);
    script.activeSet = [](TX_context* c) {
        ASSERT_EQ(activeSetInit(c), 1);
        ActiveSetState& s = *c->activeSet;
        ASSERT_EQ(s.sizes.rowCount, 2);
        ASSERT_EQ(s.sizes.equalities, 1);
        const double tol = c->options.opttol;
        const int32_t sides[] = {0, 1, -1, -2};
        const double solution[] = {-3.0, -3.0, 5.0, -0.5 * tol, -2.0, -4.0};
        storeFinalLpSolution(c, sides, solution);
        const std::vector<double> stored(s.rowMultipliers, s.rowMultipliers + 6);
        EXPECT_EQ(stored, (std::vector<double>{-3.0, 0.0, 0.0, -0.5 * tol, 0.0, -4.0}))
            << "equality rows and fixed variables keep negative values; a bound without side gets 0";
        EXPECT_EQ(std::vector<int32_t>(s.ws.boundSide, s.ws.boundSide + 4), (std::vector<int32_t>{0, 1, -1, -2}));
        closeActiveSetDebugFiles(c);
        c->work.statusWord = kStatusFinished;
    };
    TX_solve(ctx);
}

class ThrowingHandler : public ClpEventHandler {
public:
    int event(Event) override { throw std::runtime_error("solver failed"); }
    ClpEventHandler* clone() const override { return new ThrowingHandler(*this); }
};

// A solver failure inside the final LP: the multipliers stay as they were
// and the final-LP model is replaced.
TEST_F(ActiveSetTest, AFailedFinalLpLeavesTheMultipliers) {
    loadHs71Rows(false);
    script.activeSet = [](TX_context* c) {
        ASSERT_EQ(activeSetInit(c), 1);
        ActiveSetState& s = *c->activeSet;
        std::fill(s.rowMultipliers, s.rowMultipliers + 6, 7.0);
        // The model the solver threw out of is kept, never destroyed: a new
        // model is another object (its handle may reuse the old one's place).
        // The final LP's model is made on demand; the test needs it now.
        if (!s.lpModel2) s.lpModel2 = clpModelCreate();
        ASSERT_NE(s.lpModel2, nullptr);
        const ClpSimplex* before = s.lpModel2->model;
        const ThrowingHandler handler;
        s.lpModel2->model->passInEventHandler(&handler);
        s.lpReloadNeeded = 0;
        {
#if defined(__SANITIZE_ADDRESS__)
            // The solver's initial solve loses a block of its own when an
            // exception crosses it; the test looks for leaks of ours.
            __lsan::ScopedDisabler solverOwnBlocks;
#endif
            activeset_body::solveFinalLp(c);
        }
        EXPECT_EQ(std::vector<double>(s.rowMultipliers, s.rowMultipliers + 6), std::vector<double>(6, 7.0));
        ASSERT_NE(s.lpModel2, nullptr);
        EXPECT_NE(s.lpModel2->model, before);
        EXPECT_EQ(s.lpReloadNeeded, 1);

        // The new model solves the final LP.
        activeset_body::solveFinalLp(c);
        EXPECT_NE(std::vector<double>(s.rowMultipliers, s.rowMultipliers + 6), std::vector<double>(6, 7.0));
        closeActiveSetDebugFiles(c);
        c->work.statusWord = kStatusFinished;
    };
    TX_solve(ctx);
}

// HS13's optimum fails the constraint qualification. Its solve ends optimal
// or near-optimal; a near-optimal end ran the final LP once, and the final
// LP did not make the reported error larger.
struct FinalLpRecord {
    int calls = 0;
    double errorBefore = 0.0;
};
FinalLpRecord* gFinalLp = nullptr;

int recordFinalLp(TX_context* c) {
    ++gFinalLp->calls;
    gFinalLp->errorBefore = c->activeSet->optError;
    return activeset_body::solveFinalLp(c);
}

TEST_F(ActiveSetTest, TheFinalLpOfADegenerateProblem) {
    FinalLpRecord record;
    gFinalLp = &record;
    static ActiveSetStepHooks hooks{};
    hooks.solveFinalLp = &recordFinalLp;
    loadHs("HS13");
    setInt(TX_PARAM_ALGORITHM, 3);
    script.activeSet = [](TX_context* c) {
        setActiveSetStepHooks(c, &hooks);
        runActiveSet(c);
        setActiveSetStepHooks(c, nullptr);
    };
    const int rc = TX_solve(ctx);
    EXPECT_TRUE(rc == 0 || rc == TX_RC_FEAS_DUAL_INACCURATE || rc == TX_RC_FEAS_STEP_SMALL ||
                rc == TX_RC_FEAS_STALLED)
        << rc;
    if (rc < 0) {
        EXPECT_EQ(record.calls, 1);
        EXPECT_LE(state().optError, record.errorBefore);
    }
    double obj = 0.0;
    ASSERT_EQ(TX_get_obj_value(ctx, &obj), 0);
    EXPECT_NEAR(obj, 1.0, 1e-3);
    gFinalLp = nullptr;
}

// ---- MPS dump ----

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return lines;
}

TEST(MpsDump, NameFieldsKeepTheFixedColumns) {
    char field[kMpsNameFieldSize];
    mpsNameField('C', 7, field);
    EXPECT_EQ(std::string(field), "C7        ");
    mpsNameField('C', 123456, field);
    EXPECT_EQ(std::string(field), "C123456   ");
    mpsNameField('X', 12345678, field);
    EXPECT_EQ(std::string(field), "X12345678   ");
}

TEST_F(ActiveSetTest, EachLpSubproblemIsDumpedAsAnMpsFileTheSolverReads) {
    TempFolder folder;
    ASSERT_FALSE(folder.path().empty());
    ASSERT_EQ(loadWyndor(ctx), 0);
    setInt(TX_PARAM_PRESOLVE, 0);
    setInt(TX_PARAM_ALGORITHM, 3);
    setInt(TX_PARAM_ACT_LPDUMPMPS, 1);
    ASSERT_EQ(TX_set_char_param(ctx, TX_PARAM_OUTDIR, folder.path().c_str()), 0);
    ASSERT_EQ(TX_solve(ctx), 0);
    const std::string path = folder.file("LP_1_1_1.mps");
    const std::vector<std::string> lines = linesOf(readText(path));
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(lines[0], "*   DUMP LP SUBPROBLEM IN MPS FORMAT");
    EXPECT_EQ(lines[1], "*   5         15        25             40        50");
    EXPECT_EQ(lines[2], "NAME          LP_1_1_1.mps");
    EXPECT_EQ(lines[3], "ROWS");
    EXPECT_EQ(lines[4], " N  OBJ");
    EXPECT_EQ(lines[5], " G  C0");
    // Three rows: the last RHS line holds one pair.
    const auto rhs = std::find(lines.begin(), lines.end(), "RHS");
    ASSERT_LT(rhs + 2, lines.end());
    EXPECT_EQ(rhs[2].substr(0, 24), "    RHS       C2        ");
    EXPECT_EQ(rhs[2].size(), 36u);
    EXPECT_EQ(lines.back(), "ENDATA");

    // The solver's reader gets the LP's optimum: max 3a + 5b is 36.
    ClpSimplex model;
    model.setLogLevel(0);
    ASSERT_EQ(model.readMps(path.c_str()), 0);
    model.dual();
    EXPECT_EQ(model.status(), 0);
    EXPECT_NEAR(model.objectiveValue(), -36.0, 1e-9);
}

// HS71's LP penalises its rows: the elastic columns get a lower bound line only.
TEST_F(ActiveSetTest, ElasticColumnsOfTheDumpHaveOnlyALowerBound) {
    TempFolder folder;
    loadHs71Rows(false);
    setInt(TX_PARAM_ACT_LPDUMPMPS, 1);
    setInt(TX_PARAM_MAXIT, 1);
    ASSERT_EQ(TX_set_char_param(ctx, TX_PARAM_OUTDIR, folder.path().c_str()), 0);
    TX_solve(ctx);
    const std::vector<std::string> lines = linesOf(readText(folder.file("LP_1_1_1.mps")));
    const auto bounds = std::find(lines.begin(), lines.end(), "BOUNDS");
    ASSERT_NE(bounds, lines.end());
    std::vector<std::string> kinds;
    for (auto line = bounds + 1; line < lines.end() && *line != "ENDATA"; ++line) kinds.push_back(line->substr(0, 16));
    ASSERT_GT(kinds.size(), 8u) << "elastic columns present";
    for (size_t k = 0; k < kinds.size(); ++k) {
        if (k < 8)
            EXPECT_EQ(kinds[k], std::string(k % 2 == 0 ? " LO BND       X" : " UP BND       X") + char('0' + k / 2));
        else
            EXPECT_EQ(kinds[k].substr(0, 15), " LO BND       X");
    }
}

TEST_F(ActiveSetTest, ADumpThatCannotBeOpenedIsReportedAndTheSolveGoesOn) {
    TempFolder folder;
    ASSERT_EQ(loadWyndor(ctx), 0);
    setInt(TX_PARAM_ALGORITHM, 3);
    setInt(TX_PARAM_ACT_LPDUMPMPS, 1);
    // The folder goes away after the option took it.
    const std::string gone = folder.file("gone");
    ASSERT_TRUE(std::filesystem::create_directory(gone));
    ASSERT_EQ(TX_set_char_param(ctx, TX_PARAM_OUTDIR, gone.c_str()), 0);
    ASSERT_TRUE(std::filesystem::remove(gone));
    EXPECT_EQ(TX_solve(ctx), 0);
    EXPECT_NE(puts.take().find("*** Could not open 'LP_1_1_1.mps' for output.\n"), std::string::npos);
}

}  // namespace
}  // namespace activeset_test
