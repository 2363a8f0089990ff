// Tuner options files: the slots, strides and values they give the tuner, the
// lines they ignore or refuse, and the ways a tuner file gets read.
#include <cstdint>
#include <vector>

#include "core/options.h"
#include "core/tuner_file.h"
#include "option_files_fixture.h"

namespace {

// An owning copy of one tuner slot, so that whole sets can be compared by content, names included,
// after the context has changed.
struct SlotView {
    std::string name;
    // Product of the value counts of the slots before this one; the first slot has 1.
    int64_t stride;
    // 1 for integer options and 2 for floating-point ones.
    int64_t kind;
    std::vector<double> values;
    bool operator==(const SlotView&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SlotView; without it a failed comparison prints raw bytes.
void PrintTo(const SlotView& s, std::ostream* os) {
    *os << s.name << " stride " << s.stride << " kind " << s.kind << " values";
    for (double v : s.values) *os << " " << v;
}

// Copies the set in slot order. A context without a set gives an empty list, just like a set
// without slots, so an empty expectation covers both.
std::vector<SlotView> slots(const TX_context* ctx) {
    std::vector<SlotView> out;
    if (!ctx->tunerOptions) return out;
    for (int i = 0; i < ctx->tunerOptions->numSlots; ++i) {
        const TunerSlot& s = ctx->tunerOptions->slots[i];
        out.push_back({s.name, s.stride, s.kind, std::vector<double>(s.values, s.values + s.valueCount)});
    }
    return out;
}

// Both ends are included: range(1, 6) gives six values, the default range of bar_murule.
std::vector<double> range(int lo, int hi) {
    std::vector<double> v;
    for (int i = lo; i <= hi; ++i) v.push_back(i);
    return v;
}

TEST_F(OptionFilesTest, TunerFileGivesSlotsInOrderWithAlgorithmLast) {
    const std::string file = write("tune.opt", "algorithm\nbar_murule 1 2 4\nfeastol 1e-6 1e-8\n");
    EXPECT_EQ(TX_load_tuner_file(ctx, file.c_str()), 0);
    EXPECT_EQ(puts.take(), "");
    // Strides grow by the value counts: bar_murule has 3 values, so feastol gets 3, and its 2
    // values give algorithm 3 * 2 = 6. The 4 algorithms, filled in for a name without values, make
    // 6 * 4 = 24 combinations. algorithm goes last although the file names it first.
    const std::vector<SlotView> expected = {
        {"bar_murule", 1, 1, {1, 2, 4}},
        {"feastol", 3, 2, {1e-6, 1e-8}},
        {"algorithm", 6, 1, {1, 2, 3, 4}},
    };
    EXPECT_EQ(slots(ctx), expected);
    const TunerOptionSet& set = *ctx->tunerOptions;
    EXPECT_EQ(set.numCombinations, 24);
    EXPECT_EQ(set.algorithmTuned, 1);
    EXPECT_EQ(set.maxValueCount, 3) << "the algorithm slot does not count";
    EXPECT_EQ(set.combinationsOverflow, 0);
    // The values to try do not stay in the options.
    EXPECT_EQ(ctx->options.bar_murule, 0);
    EXPECT_EQ(ctx->options.feastol, 1e-6);
    EXPECT_EQ(ctx->options.algorithm, 0);
    EXPECT_EQ(ctx->tunerFileRead, 1);
    EXPECT_STREQ(ctx->options.tuner_optionsfile, file.c_str());

    // Resetting the options keeps the set.
    EXPECT_EQ(TX_reset_params_to_defaults(ctx), 0);
    EXPECT_EQ(slots(ctx), expected);
}

TEST_F(OptionFilesTest, TunerLinesAreTakenIgnoredOrRefused) {
    struct Case {
        const char* what;
        std::string text;
        int hessopt;  // before the read
        int rc;
        std::string printed;
        std::vector<SlotView> slots;
    };
    // A repeated option keeps its first line, except algorithm, whose last line replaces the
    // earlier one; 4 3 2 1 0 2 is cut after five values, so the closing 2 is dropped. Value names
    // turn into numbers, monotone into 1 and probing into 3. lmsize is judged by the hessopt the
    // context has before the read, so the tuner line hessopt 6 makes a slot but does not admit
    // lmsize.
    const Case cases[] = {
        {"not tunable", "maxit 100\n", 0, 0,
         "Tarvex Tuner ignoring option 'maxit', which is not a valid tuning option.\n", {}},
        {"no default range", "numthreads\n", 0, 0,
         "Tarvex Tuner ignoring option 'numthreads', which has no tuning value settings.\n", {}},
        {"default range", "bar_murule\n", 0, 0, "", {{"bar_murule", 1, 1, range(1, 6)}}},
        {"set twice", "bar_murule 1\nbar_murule 2 3\n", 0, 0,
         "Tuning option 'bar_murule' has been set multiple times in the Tuner options file.\n"
         "Only the first setting will be used.\n",
         {{"bar_murule", 1, 1, {1}}}},
        {"lmsize under the limited-memory Hessian", "lmsize\n", TX_HESSOPT_LBFGS, 0, "",
         {{"lmsize", 1, 1, range(1, 100)}}},
        {"lmsize otherwise; a hessopt line does not count", "hessopt 6\nlmsize\n", TX_HESSOPT_BFGS, 0,
         "Tarvex Tuner ignoring option 'lmsize', which is only valid for the LBFGS Hessian option.\n",
         {{"hessopt", 1, 1, {6}}}},
        {"string option", "outdir x\n", 0, 0,
         "Character type option 'outdir' defined in Tuner options file will be ignored.\n", {}},
        {"value names of an enumerated option", "bar_murule monotone probing\n", 0, 0, "",
         {{"bar_murule", 1, 1, {1, 3}}}},
        {"a later value that is no value name", "bar_murule 1 bogus\nfeastol 1e-3\n", 0, TX_RC_BAD_PARAM,
         "TXR_load_tuner_file detects syntax error for 'bar_murule', line 1\n" +
             OptionFilesTest::notSet("bar_murule"),
         {{"feastol", 1, 2, {1e-3}}}},
        {"a later integer that is no number", "cg_maxit 10 abc\n", 0, TX_RC_BAD_PARAM,
         "TXR_load_tuner_file detects bad option value 'abc' for option 'cg_maxit'.\n"
         "The value for this option setting should be a simple number.\n" +
             OptionFilesTest::notSet("cg_maxit"),
         {}},
        {"a later double that is no number", "feastol 1e-6 x\n", 0, TX_RC_BAD_PARAM,
         "Required numerical parameter not understood for feastol, line 1\n" + OptionFilesTest::notSet("feastol"),
         {}},
        {"the first value is checked as in an options file", "bar_murule 9 1\n", 0, TX_RC_BAD_PARAM,
         "TXR_load_tuner_file detects syntax error for 'bar_murule', line 1: 9 is not a valid value\n" +
             OptionFilesTest::notSet("bar_murule"),
         {}},
        {"five algorithms at most; the last line counts", "algorithm 1\nalgorithm 4 3 2 1 0 2\n", 0, 0, "",
         {{"algorithm", 1, 1, {4, 3, 2, 1, 0}}}},
        {"retired names are kept as written", "par_numthreads 1 2\n", 0, 0,
         "WARNING:  Option 'par_numthreads' deprecated, please use 'numthreads'.\n",
         {{"par_numthreads", 1, 1, {1, 2}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PutsCapture capture;
        TX_context* host = newContext(&capture);
        host->options.hessopt = c.hessopt;
        const std::string file = write("case.opt", c.text);
        EXPECT_EQ(TXR_load_tuner_file(host, file.c_str()), c.rc);
        EXPECT_EQ(capture.take(), c.printed);
        EXPECT_EQ(slots(host), c.slots);
        // A hessopt line in the tuner file leaves the option itself as it was, and a string option
        // is not stored at all.
        EXPECT_EQ(host->options.hessopt, c.hessopt);
        EXPECT_EQ(host->options.outdir, nullptr);
    }
}

// A load that cannot open its file leaves both the earlier set and the stored file name in place.
TEST_F(OptionFilesTest, MissingTunerFileKeepsTheSetAndOtherRefusals) {
    const std::string file = write("tune.opt", "bar_murule 1 2\n");
    ASSERT_EQ(TX_load_tuner_file(ctx, file.c_str()), 0);
    const std::string missing = path("missing.opt");
    EXPECT_EQ(TXR_load_tuner_file(ctx, missing.c_str()), TX_RC_FILE_OPEN_ERROR);
    EXPECT_EQ(puts.take(), "WARNING: Tarvex could not open file '" + missing + "' for input.\n");
    EXPECT_EQ(slots(ctx), (std::vector<SlotView>{{"bar_murule", 1, 1, {1, 2}}}));
    EXPECT_STREQ(ctx->options.tuner_optionsfile, file.c_str()) << "a name it has stays";

    // During a solve the call is refused with a warning; in the error state below it is refused
    // with the same code but without text.
    ctx->solving = 1;
    EXPECT_EQ(TXR_load_tuner_file(ctx, file.c_str()), TX_RC_CALL_NOT_ALLOWED);
    EXPECT_EQ(puts.take(), "WARNING: Cannot call TXR_load_tuner_file while solving.\n");
    ctx->solving = 0;
    // solving is back at 0 by now, so this refusal comes from errorState alone.
    ctx->errorState = 1;
    EXPECT_EQ(TXR_load_tuner_file(ctx, file.c_str()), TX_RC_CALL_NOT_ALLOWED);
    EXPECT_EQ(puts.take(), "");
    // Without a context there is no puts callback to print through, so the message is looked for
    // on stderr.
    testing::internal::CaptureStderr();
    EXPECT_EQ(TX_load_tuner_file(nullptr, file.c_str()), TX_RC_BAD_CONTEXT);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Fatal: TXR_load_tuner_file() passed NULL"),
              std::string::npos);
}

TEST_F(OptionFilesTest, TunerFileIsReadWhenNamed) {
    const std::string tune = write("tune.opt", "bar_murule 1 2\n");
    // By the setters: at once.
    EXPECT_EQ(TX_set_char_param(ctx, TX_PARAM_TUNER_OPTIONSFILE, tune.c_str()), 0);
    EXPECT_EQ(slots(ctx).size(), 1u);

    // By an options file: only when tuner is 1 after the whole file.
    struct Case {
        const char* what;
        std::string text;
        int rc;
        // Whether the tuner file was read at all: a file with a refused line still counts, one
        // that cannot be opened does not.
        bool read;
        std::string printed;
    };
    const std::string missing = path("missing.opt");
    const std::string refusing = write("refusing.opt", "bar_murule 1 bogus\n");
    // The final value of tuner decides, wherever it stands relative to the file name. An error in
    // the tuner file comes back as the options file's own failure: a missing file gives
    // TX_RC_BAD_PARAM here, where loading it directly gives TX_RC_FILE_OPEN_ERROR.
    const Case cases[] = {
        {"tuner stays off", "tuner_optionsfile " + tune + "\n", 0, false, ""},
        {"tuner set on after the name", "tuner_optionsfile " + tune + "\ntuner 1\n", 0, true, ""},
        {"tuner set on, then off", "tuner 1\ntuner_optionsfile " + tune + "\ntuner 0\n", 0, false, ""},
        {"missing tuner file", "tuner 1\ntuner_optionsfile " + missing + "\n", TX_RC_BAD_PARAM, false,
         "WARNING: Tarvex could not open file '" + missing + "' for input.\n"},
        {"tuner file with a refused line", "tuner 1\ntuner_optionsfile " + refusing + "\n", TX_RC_BAD_PARAM, true,
         "TXR_load_tuner_file detects syntax error for 'bar_murule', line 1\n" +
             OptionFilesTest::notSet("bar_murule")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PutsCapture capture;
        TX_context* host = newContext(&capture);
        const std::string file = write("options.opt", c.text);
        EXPECT_EQ(TX_load_param_file(host, file.c_str()), c.rc);
        EXPECT_EQ(capture.take(), c.printed);
        EXPECT_EQ(host->tunerFileRead, c.read ? 1 : 0);
    }
}

TEST_F(OptionFilesTest, TunerSetRecordsAnOverflowingProduct) {
    // 2^24 · 3^19 · 4^7 combinations exceed the int64 range.
    const char* names[] = {
        "act_lppresolve", "act_qppenalty", "bar_conic_enable", "bar_mpec_heuristic", "bar_refinement",
        "cg_precond", "convex", "findiff_terminate", "linsolver_inexact", "mip_cutting_plane",
        "mip_gub_branch", "mip_heuristic_diving", "mip_heuristic_feaspump", "mip_heuristic_localsearch",
        "mip_heuristic_misqp", "mip_heuristic_mpec", "mip_implications", "mip_liftproject", "mip_multistart",
        "mip_restart", "mip_selectdir", "presolve", "scale", "scale_vars",
        "act_parametric", "bar_globalize", "bar_switchobj", "eval_cost", "findiff_estnoise", "honorbnds",
        "linsolver_ooc", "linsolver_scaling", "mip_clique", "mip_cut_flowcover", "mip_cut_probing",
        "mip_cut_strategy", "mip_gomory", "mip_knapsack", "mip_mir", "mip_zerohalf", "presolve_initpt",
        "presolveop_redundant", "soc",
        "act_lpalg", "bar_feasible", "bar_relaxcons", "linesearch", "mip_heuristic_lns",
        "mip_heuristic_strategy", "presolveop_tighten",
    };
    std::string text;
    // A name alone on its line takes the option's default values, so the product comes from 24
    // options with 2 values, 19 with 3 and 7 with 4.
    for (const char* n : names) text += std::string(n) + "\n";
    const std::string file = write("wide.opt", text);
    EXPECT_EQ(TX_load_tuner_file(ctx, file.c_str()), 0);
    const TunerOptionSet& set = *ctx->tunerOptions;
    EXPECT_EQ(set.numSlots, static_cast<int>(std::size(names)));
    EXPECT_EQ(set.combinationsOverflow, 1);
    // The product is about 3.2e20, some 35 times INT64_MAX, so the count is held at INT64_MAX
    // instead of wrapping, and combinationsOverflow tells it from a true count.
    EXPECT_EQ(set.numCombinations, INT64_MAX);
    EXPECT_EQ(set.maxValueCount, 4);
}

TEST(TunerRange, ListsAndRanges) {
    int32_t lo = 0, hi = 0;
    // A result of 2 comes with a default range in lo and hi, 1 means a tunable name without such a
    // range, and 0 a name the tuner does not take. The context may be null for these lookups.
    EXPECT_EQ(getTunerRange(nullptr, "lmsize", &lo, &hi), 2);
    EXPECT_EQ(lo, 1);
    EXPECT_EQ(hi, 100);
    EXPECT_EQ(getTunerRange(nullptr, "linsolver", &lo, &hi), 2);
    EXPECT_EQ(lo, 2);
    EXPECT_EQ(hi, 8);
    EXPECT_EQ(getTunerRange(nullptr, "feastol", &lo, &hi), 1);
    // lo and hi held 2 and 8 from the linsolver call, so the -1 shows that they are overwritten
    // when there is no range.
    EXPECT_EQ(lo, -1);
    EXPECT_EQ(hi, -1);
    EXPECT_EQ(getTunerRange(nullptr, "par_lsnumthreads", &lo, &hi), 1);
    EXPECT_EQ(getTunerRange(nullptr, "maxit", &lo, &hi), 0);
    EXPECT_EQ(getTunerRange(nullptr, "threads", &lo, &hi), 0) << "only the retired names listed";
}

TEST(TunerSet, SlotsBeyondOneHundredValuesAreCut) {
    PutsCapture capture;
    TX_context* ctx = nullptr;
    ASSERT_EQ(TX_new(&ctx), 0);
    ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &capture), 0);
    TunerOptionSet set{};
    clearTunerOptionSet(&set);
    std::vector<double> values(120, 1.0);
    EXPECT_TRUE(addTunerSlot(ctx, &set, "bar_initmu", 2, values.data(), 120));
    EXPECT_EQ(capture.take(),
              "Tarvex Tuner allows at most 100 test values per option.\n"
              "Only the first 100 values will be tested for option 'bar_initmu'.\n");
    EXPECT_EQ(set.slots[0].valueCount, 100);
    // The count uses the 100 values kept, not the 120 passed in.
    EXPECT_EQ(set.numCombinations, 100);
    // An empty slot would multiply the number of combinations by 0, so it is refused and the slot
    // count stays at 1.
    EXPECT_FALSE(addTunerSlot(ctx, &set, "feastol", 2, values.data(), 0)) << "a slot without values";
    EXPECT_EQ(set.numSlots, 1);
    EXPECT_EQ(TX_free(&ctx), 0);
}

}  // namespace
