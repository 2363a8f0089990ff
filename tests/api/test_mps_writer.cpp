// The MPS writer: a model with every kind of line against a golden file, the
// same file read back, and the writer's refusals.
#include "mps_fixture.h"

namespace {

struct MpsWrite : MpsFixture {
    void SetUp() override {
        MpsFixture::SetUp();
        // Files land in the output directory; the NAME line holds the name as given.
        ASSERT_EQ(TX_set_char_param(ctx, TX_PARAM_OUTDIR, (dir.path() + "/").c_str()), 0);
    }
};

constexpr double kInf = kMpsInf;

// Variables: one of each bound line of the writer, a name of more than nine
// characters, a variable without a name and one that only a quadratic term
// holds. Constraints: a range with a constant term, an equality, a
// greater-than row, a free row and a quadratic constraint without a name.
void buildModel(TX_context* ctx) {
    struct Var {
        const char* name;
        int type;
        double lo, up;
    };
    const Var vars[] = {
        {"X", 0, -kInf, kInf},    {"NEG", 0, -kInf, 0},  {"FIXED", 0, 2.5, 2.5},     {"LOUP", 0, 1, 4},
        {"UPMI", 0, -kInf, 5},    {"BIN", 2, 0, 1},      {"INT", 1, 0, 10},          {"INTFREE", 1, -kInf, kInf},
        {"INTLO", 1, -3, kInf},   {nullptr, 1, -kInf, 7}, {"LONGVARNAME", 0, 0, kInf}, {"QONLY", 0, 0, kInf},
    };
    const int n = static_cast<int>(std::size(vars));
    ASSERT_EQ(TX_add_vars(ctx, n, nullptr), 0);
    for (int j = 0; j < n; ++j) {
        if (vars[j].name) {
            ASSERT_EQ(TX_set_var_name(ctx, j, vars[j].name), 0);
        }
        ASSERT_EQ(TX_set_var_type(ctx, j, vars[j].type), 0);
        ASSERT_EQ(TX_set_var_lobnd(ctx, j, vars[j].lo), 0);
        ASSERT_EQ(TX_set_var_upbnd(ctx, j, vars[j].up), 0);
    }
    ASSERT_EQ(TX_add_cons(ctx, 5, nullptr), 0);
    const char* conNames[] = {"RANGE", "EQ", "GE", "FREEROW"};
    for (int i = 0; i < 4; ++i) ASSERT_EQ(TX_set_con_name(ctx, i, conNames[i]), 0);
    // 2 <= 3 LOUP + 1 <= 5
    ASSERT_EQ(TX_add_con_linear_term(ctx, 0, 3, 3.0), 0);
    ASSERT_EQ(TX_add_con_constant(ctx, 0, 1.0), 0);
    ASSERT_EQ(TX_set_con_lobnd(ctx, 0, 2.0), 0);
    ASSERT_EQ(TX_set_con_upbnd(ctx, 0, 5.0), 0);
    // X + NEG = 3
    ASSERT_EQ(TX_add_con_linear_term(ctx, 1, 0, 1.0), 0);
    ASSERT_EQ(TX_add_con_linear_term(ctx, 1, 1, 1.0), 0);
    ASSERT_EQ(TX_set_con_eqbnd(ctx, 1, 3.0), 0);
    // BIN + INT + INTFREE + INTLO + X9 + LONGVARNAME >= 1
    for (int j : {5, 6, 7, 8, 9, 10}) ASSERT_EQ(TX_add_con_linear_term(ctx, 2, j, 1.0), 0);
    ASSERT_EQ(TX_set_con_lobnd(ctx, 2, 1.0), 0);
    // a free row on FIXED and UPMI
    ASSERT_EQ(TX_add_con_linear_term(ctx, 3, 2, 1.0), 0);
    ASSERT_EQ(TX_add_con_linear_term(ctx, 3, 4, -2.0), 0);
    // 3 QONLY^2 + 3 X LOUP <= 10
    ASSERT_EQ(TX_add_con_quadratic_term(ctx, 4, 11, 11, 3.0), 0);
    ASSERT_EQ(TX_add_con_quadratic_term(ctx, 4, 0, 3, 3.0), 0);
    ASSERT_EQ(TX_set_con_upbnd(ctx, 4, 10.0), 0);
    // maximise 1.23456789 X + 2 LONGVARNAME + 3 LOUP^2 + 3 X UPMI + 2.5
    ASSERT_EQ(TX_set_obj_goal(ctx, TX_OBJGOAL_MAXIMIZE), 0);
    ASSERT_EQ(TX_add_obj_linear_term(ctx, 0, 1.23456789), 0);
    ASSERT_EQ(TX_add_obj_linear_term(ctx, 10, 2.0), 0);
    ASSERT_EQ(TX_add_obj_quadratic_term(ctx, 3, 3, 3.0), 0);
    ASSERT_EQ(TX_add_obj_quadratic_term(ctx, 0, 4, 3.0), 0);
    ASSERT_EQ(TX_add_obj_constant(ctx, 2.5), 0);
}

TEST_F(MpsWrite, EveryKindOfLineMatchesTheGoldenFile) {
    buildModel(ctx);
    ASSERT_EQ(TX_write_mps_file(ctx, "model.mps"), 0);
    EXPECT_EQ(puts.take(), "");
    EXPECT_EQ(readText(dir.file("model.mps")), readText(std::string(TX_GOLDEN_DIR) + "/model.mps"));
}

TEST_F(MpsWrite, TheFileReadsBackAsTheModelItWasWrittenFrom) {
    buildModel(ctx);
    ASSERT_EQ(TX_write_mps_file(ctx, "model.mps"), 0);
    TX_context* back = nullptr;
    ASSERT_EQ(TX_new(&back), 0);
    ASSERT_EQ(TX_set_puts_callback(back, &PutsCapture::routine, &puts), 0);
    ASSERT_EQ(TX_load_mps_file(back, dir.file("model.mps").c_str()), TX_MPS_READ) << puts.take();
    const ModelSnapshot was = snapshot(ctx);
    const ModelSnapshot s = snapshot(back);
    TX_free(&back);

    EXPECT_EQ(s.goal, TX_OBJGOAL_MAXIMIZE);
    EXPECT_EQ(s.objConstant, 2.5);
    EXPECT_EQ(s.varNames, (std::vector<std::string>{"X", "NEG", "FIXED", "LOUP", "UPMI", "BIN", "INT", "INTFREE",
                                                    "INTLO", "X9", "LONGVARNAME", "QONLY"}));
    EXPECT_EQ(s.conNames, (std::vector<std::string>{"RANGE", "EQ", "GE", "FREEROW", "C4"}));
    EXPECT_EQ(s.varLo, was.varLo);
    EXPECT_EQ(s.varUp, was.varUp);
    // Binary comes back as integer in [0, 1].
    EXPECT_EQ(s.varTypes, (std::vector<int>{0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 0}));
    // The constant term of the range moves into its bounds: 1 <= 3 LOUP <= 4.
    EXPECT_EQ(s.conLo, (std::vector<double>{1, 3, 1, -1.79769e+308, -kInf}));
    EXPECT_EQ(s.conUp, (std::vector<double>{4, 3, kInf, kInf, 10}));
    std::vector<ModelTerm> expected = was.terms;
    for (ModelTerm& t : expected)
        if (t.value == 1.23456789) t.value = 1.23457;  // six significant digits
    // A column only a quadratic term holds is written with a zero objective entry.
    expected.push_back({-1, 11, -1, 0.0});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(s.terms, expected);
}

TEST_F(MpsWrite, CallbackEntriesAreZeroCoefficientsAndAnEmptyModelIsAShortFile) {
    ASSERT_EQ(TX_write_mps_file(ctx, "empty.mps"), 0);
    EXPECT_EQ(readText(dir.file("empty.mps")),
              "*   DUMP LP SUBPROBLEM IN MPS FORMAT\nNAME          empty.mps\nROWS\n N  OBJ\nCOLUMNS\nRHS\nRANGES\n"
              "BOUNDS\nENDATA\n");

    ASSERT_EQ(TX_add_vars(ctx, 1, nullptr), 0);
    ASSERT_EQ(TX_add_cons(ctx, 1, nullptr), 0);
    TX_callback* cb = nullptr;
    auto routine = [](TX_context_ptr, TX_callback*, TX_eval_request*, TX_eval_result*, void*) { return 0; };
    ASSERT_EQ(TX_add_eval_callback_one(ctx, 0, routine, &cb), 0);
    const int cons[] = {0}, vars[] = {0};
    ASSERT_EQ(TX_set_cb_grad(ctx, cb, 0, nullptr, 1, cons, vars, routine), 0);
    ASSERT_EQ(TX_write_mps_file(ctx, "callback.mps"), 0);
    EXPECT_NE(readText(dir.file("callback.mps")).find("COLUMNS\n    X0        C0        0\n"), std::string::npos);
}

TEST_F(MpsWrite, TheFileIsAppendedToWhenOutappendIsSet) {
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_OUTAPPEND, 1), 0);
    ASSERT_EQ(TX_write_mps_file(ctx, "twice.mps"), 0);
    ASSERT_EQ(TX_write_mps_file(ctx, "twice.mps"), 0);
    const std::string text = readText(dir.file("twice.mps"));
    EXPECT_EQ(text.find("ENDATA\n"), text.size() / 2 - 7);
}

TEST_F(MpsWrite, RefusalsAndFailuresToWrite) {
    // A file that cannot be opened, or that does not take all that is written
    // (a context without an output directory).
    TX_context* plain = nullptr;
    ASSERT_EQ(TX_new(&plain), 0);
    ASSERT_EQ(TX_set_puts_callback(plain, &PutsCapture::routine, &puts), 0);
    const std::string missing = dir.file("no/such/folder.mps");
    testing::internal::CaptureStderr();
    EXPECT_EQ(TX_write_mps_file(plain, missing.c_str()), TX_RC_FILE_OPEN_ERROR);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error opening " + missing + ".\n");
    EXPECT_EQ(puts.take(), "*** Could not open '" + missing + "' for output.\n");
    EXPECT_EQ(TX_write_mps_file(plain, "/dev/full"), TX_RC_FILE_OPEN_ERROR);
    EXPECT_EQ(puts.take(), "*** Could not write '/dev/full'.\n");
    EXPECT_EQ(plain->work.returnCode, TX_RC_FILE_OPEN_ERROR);
    EXPECT_EQ(plain->errorState, 0);
    TX_free(&plain);

    EXPECT_EQ(TX_write_mps_file(ctx, nullptr), TX_RC_NULL_ARGUMENT);
    EXPECT_EQ(puts.take(), "ERROR: Parameter fileName passed to TX_write_mps_file() is NULL.\n");
    EXPECT_EQ(ctx->errorState, 0);

    testing::internal::CaptureStderr();
    EXPECT_EQ(TX_write_mps_file(nullptr, "x.mps"), TX_RC_BAD_CONTEXT);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Fatal: TX_write_mps_file() passed NULL for tarvex context pointer.\n");

    TX_context* older = TXR_new();
    ASSERT_NE(older, nullptr);
    testing::internal::CaptureStdout();
    EXPECT_EQ(TX_write_mps_file(older, "x.mps"), TX_RC_CALL_NOT_ALLOWED);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ERROR: TX_new*() must be called before calling TX_write_mps_file().\n");
    TXR_free(&older);

    // A model in the error state may hold arrays a failure left short.
    EXPECT_EQ(TX_add_vars(ctx, -1, nullptr), TX_RC_BAD_COUNT);
    puts.take();
    EXPECT_EQ(TX_write_mps_file(ctx, "x.mps"), TX_RC_CALL_NOT_ALLOWED);
    EXPECT_EQ(puts.take(), "");
}

}  // namespace
