// Options files through the public functions: reading lines with their
// messages, the refusals, and the saved file read back.
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>

#include "core/memory.h"
#include "core/options.h"
#include "core/tuner_file.h"
#include "option_files_fixture.h"

namespace {

using Options = std::function<bool(const OptionsBlock&)>;

TEST_F(OptionFilesTest, CommentsBlankLinesAndTrailingCommentsAreSkipped) {
    // A # starts a comment at the start of a line, after blanks and after a value, so 100 is read
    // without the #x.
    const std::string file = write("a.opt", "outlev 0\n   # c\n\nmaxit 100 #x\n");
    EXPECT_EQ(TX_load_param_file(ctx, file.c_str()), 0);
    EXPECT_EQ(ctx->options.outlev, 0);
    EXPECT_EQ(ctx->options.maxit, 100);
}

TEST_F(OptionFilesTest, EachLineIsSetOrRefusedWithItsMessages) {
    const std::string longToken(1500, 'a');
    // One file text with everything it must cause: the return code, the exact output and a
    // predicate on the options afterwards. After a refused line the predicate names the default,
    // such as 2 for outlev or 10 for lmsize, which shows that nothing was stored.
    struct Case {
        const char* what;
        std::string text;
        int rc;
        std::string printed;
        Options holds;
    };
    // Integers follow C notation, so 0x10 is 16 and 010 is 8. They are clamped to the int range
    // before the limits are checked: -4294967295 would wrap to 1, inside lmsize's range, but is
    // reported as -2147483648. Extra tokens only warn for an integer but refuse a double. The
    // limit of 10 tokens includes the option name, so the line with a to k stores a to i.
    const Case cases[] = {
        {"value outside the list", "outlev 7\n", TX_RC_BAD_PARAM,
         "TXR_load_param_file detects syntax error for 'outlev', line 1: 7 is not a valid value\n" + notSet("outlev"),
         [](const OptionsBlock& o) { return o.outlev == 2; }},
        {"value name", "outlev iter_verbose\n", 0, "", [](const OptionsBlock& o) { return o.outlev == 4; }},
        {"value names are case-sensitive", "outlev ITER\n", TX_RC_BAD_PARAM,
         "TXR_load_param_file detects syntax error for 'outlev', line 1\n" + notSet("outlev"),
         [](const OptionsBlock& o) { return o.outlev == 2; }},
        {"hexadecimal", "maxit 0x10\n", 0, "", [](const OptionsBlock& o) { return o.maxit == 16; }},
        {"octal", "maxit 010\n", 0, "", [](const OptionsBlock& o) { return o.maxit == 8; }},
        {"trailing characters", "maxit 12abc\n", 0, "", [](const OptionsBlock& o) { return o.maxit == 12; }},
        {"not a number", "maxit abc\n", TX_RC_BAD_PARAM,
         "TXR_load_param_file detects bad option value 'abc' for option 'maxit'.\n"
         "The value for this option setting should be a simple number.\n" +
             notSet("maxit"),
         [](const OptionsBlock& o) { return o.maxit == 0; }},
        {"below the minimum, on line 3", "\n# c\nlmsize 0\n", TX_RC_BAD_PARAM,
         "TXR_load_param_file finds value 0 for 'lmsize' out of range (minimum is 1), line 3\n" + notSet("lmsize"),
         [](const OptionsBlock& o) { return o.lmsize == 10; }},
        {"above the maximum", "lmsize 101\n", TX_RC_BAD_PARAM,
         "TXR_load_param_file finds value 101 for 'lmsize' out of range (maximum is 100), line 1\n" +
             notSet("lmsize"),
         [](const OptionsBlock& o) { return o.lmsize == 10; }},
        // 2^32 + 1 would wrap to 1, inside the range.
        {"beyond 32 bits is saturated", "lmsize 4294967297\n", TX_RC_BAD_PARAM,
         "TXR_load_param_file finds value 2147483647 for 'lmsize' out of range (maximum is 100), line 1\n" +
             notSet("lmsize"),
         [](const OptionsBlock& o) { return o.lmsize == 10; }},
        {"below 32 bits is saturated", "lmsize -4294967295\n", TX_RC_BAD_PARAM,
         "TXR_load_param_file finds value -2147483648 for 'lmsize' out of range (minimum is 1), line 1\n" +
             notSet("lmsize"),
         [](const OptionsBlock& o) { return o.lmsize == 10; }},
        {"extra integer tokens use the first", "maxit 5 6\n", 0,
         "TXR_load_param_file found extra tokens for 'maxit', line 1\n",
         [](const OptionsBlock& o) { return o.maxit == 5; }},
        {"double without a value", "feastol\n", TX_RC_BAD_PARAM,
         "Argument for feastol missing, line 1\n" + notSet("feastol"),
         [](const OptionsBlock& o) { return o.feastol == 1e-6; }},
        {"double with two values", "feastol 1 2\n", TX_RC_BAD_PARAM,
         "Extra tokens for feastol, line 1\n" + notSet("feastol"),
         [](const OptionsBlock& o) { return o.feastol == 1e-6; }},
        {"doubles are stored unchecked", "feastol -3\n", 0, "",
         [](const OptionsBlock& o) { return o.feastol == -3.0; }},
        {"retired name", "feastolabs 1e-4\n", 0,
         "WARNING:  Option 'feastolabs' deprecated, please use 'feastol_abs'.\n",
         [](const OptionsBlock& o) { return o.feastol_abs == 1e-4; }},
        {"refused retired name", "iprint 1\n", TX_RC_BAD_PARAM,
         "WARNING:  Option 'iprint' deprecated, please use 'outlev'.\n" + notSet("iprint"),
         [](const OptionsBlock& o) { return o.outlev == 2; }},
        {"unknown name", "nosuch 1\n", TX_RC_BAD_PARAM,
         "TX_load_param_file found unknown token 'nosuch', line 1\n" + notSet("nosuch"),
         [](const OptionsBlock&) { return true; }},
        {"string tokens joined by one blank", "out_csvname  a \t  b\n", 0, "",
         [](const OptionsBlock& o) { return std::strcmp(o.out_csvname, "a b") == 0; }},
        {"only the first 10 tokens", "out_csvname a b c d e f g h i j k\n", 0, "",
         [](const OptionsBlock& o) { return std::strcmp(o.out_csvname, "a b c d e f g h i") == 0; }},
        {"a refused line leaves the others in effect", "maxit 3\nhessopt 9\nlmsize 20\n", TX_RC_BAD_PARAM,
         "TXR_load_param_file detects syntax error for 'hessopt', line 2: 9 is not a valid value\n" +
             notSet("hessopt"),
         [](const OptionsBlock& o) { return o.maxit == 3 && o.hessopt == 0 && o.lmsize == 20; }},
        // A 1500-character line is read as a piece of 1023 characters and the
        // rest, each counted as a line.
        {"long line in pieces", "out_csvname " + longToken + "\nmaxit 3\n", TX_RC_BAD_PARAM,
         "TX_load_param_file found unknown token '" + longToken.substr(1011) + "', line 2\n" +
             notSet(longToken.substr(1011)),
         [](const OptionsBlock& o) {
             return std::strlen(o.out_csvname) == 1011 && o.maxit == 3;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PutsCapture capture;
        // Each case gets a new context, because accepted lines stay in effect and would replace
        // the defaults that the next case expects.
        TX_context* host = newContext(&capture);
        const std::string file = write("case.opt", c.text);
        EXPECT_EQ(TXR_load_param_file(host, file.c_str()), c.rc);
        // The whole output is compared, so an empty expectation also proves that the line was
        // accepted silently.
        EXPECT_EQ(capture.take(), c.printed);
        EXPECT_TRUE(c.holds(host->options));
    }
}

TEST_F(OptionFilesTest, FilesThatCannotBeUsedAndCallsThatAreRefused) {
    const std::string missing = path("missing.opt");
    EXPECT_EQ(TX_load_param_file(ctx, missing.c_str()), TX_RC_FILE_OPEN_ERROR);
    EXPECT_EQ(puts.take(), "ERROR: Tarvex could not open file '" + missing + "' for input.\n");
    EXPECT_EQ(ctx->work.returnCode, TX_RC_FILE_OPEN_ERROR);
    // A null name is treated as a file that cannot be opened and is printed as (null).
    EXPECT_EQ(TX_load_param_file(ctx, nullptr), TX_RC_FILE_OPEN_ERROR);
    EXPECT_EQ(puts.take(), "ERROR: Tarvex could not open file '(null)' for input.\n");
    EXPECT_EQ(TXR_load_param_filep(ctx, nullptr, 0, nullptr), TX_RC_FILE_OPEN_ERROR);

    const std::string unwritable = path("no/such/dir.opt");
    EXPECT_EQ(TX_save_param_file(ctx, unwritable.c_str()), TX_RC_FILE_OPEN_ERROR);
    EXPECT_EQ(puts.take(), "WARNING: Tarvex could not open file '" + unwritable + "' for output.\n");

    // Without a context there is no host print routine to use, so these messages go to stderr.
    // They name the TXR_ function even where the TX_ one was called.
    testing::internal::CaptureStderr();
    EXPECT_EQ(TX_load_param_file(nullptr, missing.c_str()), TX_RC_BAD_CONTEXT);
    EXPECT_EQ(TXR_load_param_filep(nullptr, stdin, 0, nullptr), TX_RC_BAD_CONTEXT);
    EXPECT_EQ(TX_save_param_file(nullptr, missing.c_str()), TX_RC_BAD_CONTEXT);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Fatal: TXR_load_param_file() passed NULL for tarvex context pointer."), std::string::npos);
    EXPECT_NE(err.find("Fatal: TXR_load_param_filep() passed NULL"), std::string::npos);
    EXPECT_NE(err.find("Fatal: TXR_save_param_file() passed NULL"), std::string::npos);

    // While solving the reader is refused; the writer only reads and runs.
    const std::string file = write("a.opt", "maxit 3\n");
    const std::string saved = path("saved.opt");
    ctx->solving = 1;
    EXPECT_EQ(TX_load_param_file(ctx, file.c_str()), TX_RC_CALL_NOT_ALLOWED);
    EXPECT_EQ(puts.take(), "ERROR: Cannot call TXR_load_param_file while solving.\n");
    EXPECT_EQ(TX_save_param_file(ctx, saved.c_str()), 0);
    // Cleared before errorState is set, so that the next refusal can come only from the error
    // state.
    ctx->solving = 0;
    ctx->errorState = 1;
    EXPECT_EQ(TX_load_param_file(ctx, file.c_str()), TX_RC_CALL_NOT_ALLOWED);
    EXPECT_EQ(TX_save_param_file(ctx, saved.c_str()), 0);
    // In an error state the refusal is silent, unlike the one while solving, which prints its
    // reason.
    EXPECT_EQ(puts.take(), "");
    EXPECT_EQ(ctx->options.maxit, 0);
}

TEST_F(OptionFilesTest, StreamsAreReadFromTheirPosition) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    std::fputs("maxit 4\nlmsize 30\n", f);
    std::rewind(f);
    char first[32];
    ASSERT_NE(std::fgets(first, sizeof first, f), nullptr);  // the host has read line 1 itself
    int named = 7;
    EXPECT_EQ(TXR_load_param_filep(ctx, f, 0, &named), 0);
    EXPECT_EQ(named, 0);
    EXPECT_EQ(ctx->options.maxit, 0);
    EXPECT_EQ(ctx->options.lmsize, 30);
    // The stream must be repositioned between reading and writing. The nine characters written
    // next replace "maxit 4", its newline and the l of the following line, so the reader then
    // finds "lmsize 0", which is below the minimum of 1, followed by "msize 30".
    std::rewind(f);
    std::fputs("lmsize 0\n", f);
    std::rewind(f);
    EXPECT_EQ(TXR_load_param_filep(ctx, f, 0, nullptr), -1) << "a refused line";
    std::fclose(f);
}

// The block of an enumerated option, of a double and of a string option
// without a text, as a fresh context writes them.
constexpr const char* kActLpalgBlock =
    "# Selects the algorithm of the linear-programming subproblems.\n"
    "#     0 (default): The default of the subproblem solver.\n"
    "#     1 (primal): Primal simplex method.\n"
    "#     2 (dual): Dual simplex method.\n"
    "#     3 (barrier): Barrier method.\n"
    "act_lpalg                 0\n\n";
// A double has no list of values, so its block is only the description and the setting. The %g
// format writes 1e-8 with a two-digit exponent.
constexpr const char* kActLpfeastolBlock =
    "# Feasibility tolerance of the linear-programming subproblems.\n"
    "act_lpfeastol             1e-08\n\n";

TEST_F(OptionFilesTest, SavedFileHasTheHeaderAndOneBlockPerDocumentedOption) {
    const std::string saved = path("saved.opt");
    ASSERT_EQ(TXR_save_param_file(ctx, saved.c_str()), 0);
    const std::string text = read(saved);
    char release[16];
    TXR_get_release(14, release);
    // The release is asked for at run time, so the expected header follows the library's version.
    const std::string header = std::string("\n# Dovenal ") + release +
                               " Options file\n"
                               "# Each option is preceded by its description; see TX_write_param_desc_file.\n\n";
    // Asserted, because the positions used below are counted from the end of this header.
    ASSERT_EQ(text.compare(0, header.size(), header), 0) << text.substr(0, 200);
    EXPECT_EQ(text.compare(header.size(), std::strlen(kActLpalgBlock), kActLpalgBlock), 0);
    EXPECT_NE(text.find(kActLpfeastolBlock), std::string::npos);
    // A string option without a text is written as a comment line, so reading the file back leaves
    // it null.
    EXPECT_NE(text.find("\n# outdir                    .\n\n"), std::string::npos);
    // Each of the 198 blocks ends with an empty line.
    size_t blocks = 0;
    // The header ends with an empty line of its own; starting the search behind it keeps that line
    // out of the count.
    for (size_t at = text.find("\n\n", header.size()); at != std::string::npos; at = text.find("\n\n", at + 1))
        ++blocks;
    // These are the table's 216 options less the 17 internal ones and the deprecated one.
    EXPECT_EQ(blocks, 198u);
    EXPECT_EQ(text.find("debugoptionsname"), std::string::npos) << "internal options are left out";
    // The newline and the blank tie the search to a setting line of exactly this name, so an
    // option whose name merely begins with it does not match.
    EXPECT_EQ(text.find("\nmip_heuristic "), std::string::npos) << "the deprecated option is left out";
    EXPECT_EQ(text.substr(text.size() - 2), "\n\n");
}

TEST_F(OptionFilesTest, SavedFileReadsBackToTheSameOptions) {
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_MAXIT, 77), 0);
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_ALGORITHM, TX_ALG_ACT_SQP), 0);
    // Eight digits, of which the file keeps 1.23457e-05; the relative error of about 1.8e-6 is
    // within the tolerance below.
    ASSERT_EQ(TX_set_double_param(ctx, TX_PARAM_FEASTOL, 1.2345678e-5), 0);
    ASSERT_EQ(TX_set_double_param(ctx, TX_PARAM_BNDRANGE, 3e15), 0);
    // The reader splits this text into two tokens and joins them with one blank, so it survives
    // only because a single blank separates the words.
    ASSERT_EQ(TX_set_char_param(ctx, TX_PARAM_OUT_CSVNAME, "stats file.csv"), 0);
    const std::string saved = path("saved.opt");
    ASSERT_EQ(TX_save_param_file(ctx, saved.c_str()), 0);

    // The second context prints into its own capture, so an empty text shows that the writer's
    // lines are read without a message.
    PutsCapture other;
    TX_context* copy = newContext(&other);
    EXPECT_EQ(TX_load_param_file(copy, saved.c_str()), 0);
    EXPECT_EQ(other.take(), "");
    for (const ParamRecord& rec : ParamTable) {
        SCOPED_TRACE(rec.name);
        switch (rec.type) {
            case kParamInt:
            case kParamEnum:
                EXPECT_EQ(paramIntSlot(copy->options, rec), paramIntSlot(ctx->options, rec));
                break;
            case kParamDouble: {
                // Rounding to six digits is off by at most half a unit in the last digit, which is
                // 5e-6 of the value at worst, when its digits are near 1.00000. The comparison
                // allows equality, so options at 0 pass.
                const double a = paramDoubleSlot(ctx->options, rec);
                const double b = paramDoubleSlot(copy->options, rec);
                // "%g" keeps six significant digits.
                EXPECT_LE(std::fabs(a - b), 5e-6 * std::fabs(a)) << a << " " << b;
                break;
            }
            case kParamString: {
                const char* a = paramStringSlot(ctx->options, rec);
                const char* b = paramStringSlot(copy->options, rec);
                EXPECT_EQ(a ? std::string(a) : "<none>", b ? std::string(b) : "<none>");
                break;
            }
        }
    }
}

TEST_F(OptionFilesTest, RunningOutOfMemoryAbandonsTheReadAndReleasesTheLock) {
    const std::string options = write("a.opt", "maxit 3\nout_csvname stats.csv\nlmsize 20\n");
    const std::string tune = write("tune.opt", "bar_murule 1 2\n");
    memorySetFailAfter(0);
    EXPECT_EQ(TX_load_param_file(ctx, options.c_str()), TX_RC_NO_MEMORY);
    EXPECT_EQ(TX_load_tuner_file(ctx, tune.c_str()), TX_RC_NO_MEMORY);
    // The forced failure has to be switched off before the second reads, which need memory to
    // succeed.
    memorySetFailAfter(-1);
    EXPECT_NE(puts.take().find("ERROR: Not enough memory.\n"), std::string::npos);
    EXPECT_EQ(ctx->options.maxit, 3) << "the lines before stay in effect";
    EXPECT_EQ(ctx->options.out_csvname, nullptr);
    EXPECT_EQ(ctx->tunerOptions, nullptr);
    // The lock was released: the context reads both files now.
    EXPECT_EQ(TX_load_param_file(ctx, options.c_str()), 0);
    EXPECT_EQ(TX_load_tuner_file(ctx, tune.c_str()), 0);
    EXPECT_EQ(ctx->options.lmsize, 20);
    ASSERT_NE(ctx->tunerOptions, nullptr);
    EXPECT_EQ(ctx->tunerOptions->numSlots, 1);
}

}  // namespace
