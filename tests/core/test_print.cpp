/*
 * Checks where printed text ends up: the host's callback, the screen or a log file, and how output
 * files are named and opened. Each test sets fields of ctx->options directly, calls openLogFile or
 * checkOutdir where the new value has to take effect, and then compares the captured text and the
 * files on disk. The fixture gives each test its own context and temporary directory, so no file
 * is left over from another test. Options must be set before the call that reads them, since a log
 * already open stays in use until a name is set again.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

#include "core/memory.h"
#include "core/print.h"
#include "puts_capture.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

const std::string kSeparator = "\n" + std::string(70, '=') + "\n";

// A file that cannot be opened reads as an empty string, so callers that care about the difference
// also ask exists().
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

struct Print : ::testing::Test {
    TX_context* ctx = nullptr;
    std::string dir;  // a fresh directory, with its trailing separator
    PutsCapture puts;

    // mkdtemp overwrites the trailing X characters in place, which is why it gets the string's own
    // writable buffer. The final separator is added afterwards.
    void SetUp() override {
        ASSERT_EQ(TX_new(&ctx), 0);
        std::string tmpl = testing::TempDir() + "txprintXXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl + "/";
    }
    void TearDown() override {
        EXPECT_EQ(TX_free(&ctx), 0);
        std::string cmd = "rm -rf '" + dir + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
    // The old string is released and the new one allocated with the library's own memory
    // functions, because the context owns its option strings and frees them itself.
    void setString(char*& option, const std::string& value) {
        freePointer(&option);
        option = duplicateString(ctx, value.c_str());
    }
    // The directory is set first and then checked. As dir already ends in a separator, the check
    // leaves it as it is.
    void useOutdir() {
        setString(ctx->options.outdir, dir);
        checkOutdir(ctx);
    }
    // The context keeps a pointer to puts, which stays valid because TearDown frees the context
    // before the fixture's members are destroyed.
    void capturePuts() { ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0); }
};

TEST_F(Print, CallbackReceivesTheMessageCutToTheBuffer) {
    capturePuts();
    // The text has to be longer than kPrintBufferChars, or nothing would be cut. One call is
    // expected, so the remainder is dropped and not sent in a second piece.
    const std::string longText(2000, 'x');
    CaptureStdout();
    printMessage(ctx, "%s", longText.c_str());
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(puts.calls, 1);
    EXPECT_EQ(puts.take(), std::string(kPrintBufferChars, 'x'));
}

TEST_F(Print, StreamsReceiveLongMessagesWhole) {
    const std::string longText(3000, 'y');
    CaptureStdout();
    EXPECT_EQ(printMessage(ctx, "%s\n", longText.c_str()), 0);
    EXPECT_EQ(GetCapturedStdout(), longText + "\n");
}

TEST_F(Print, OutlevZeroIsSilentEverywhere) {
    ctx->options.outlev = 0;
    CaptureStdout();
    EXPECT_EQ(printMessage(ctx, "quiet\n"), 0);
    EXPECT_EQ(GetCapturedStdout(), "");
    capturePuts();
    EXPECT_EQ(printMessage(ctx, "quiet\n"), 0);
    // The callback is not called at all, not even with empty text.
    EXPECT_EQ(puts.calls, 0);
}

TEST_F(Print, OutmodeChoosesLogFileScreenOrBoth) {
    struct Case {
        int outmode;
        bool toLog;
        bool toScreen;
    } cases[] = {{0, false, true}, {1, true, false}, {2, true, true}};
    useOutdir();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outmode);
        // A name of its own for each mode, so a file left by one case cannot satisfy the check of
        // the next.
        const std::string name = "mode" + std::to_string(c.outmode) + ".log";
        setString(ctx->options.outname, name);
        ctx->options.outmode = c.outmode;
        // Called after both outname and outmode are set. With outmode 0 it must not even create
        // the file, which the exists() check below confirms.
        openLogFile(ctx);
        CaptureStdout();
        printMessage(ctx, "line %d\n", c.outmode);
        // Flushed at once: readable before the file is closed.
        std::string inFile = readFile(dir + name);
        EXPECT_EQ(GetCapturedStdout(), c.toScreen ? "line " + std::to_string(c.outmode) + "\n" : "");
        EXPECT_EQ(inFile, c.toLog ? "line " + std::to_string(c.outmode) + "\n" : "");
        EXPECT_EQ(exists(dir + name), c.toLog);
        closeLogFile(ctx);
    }
}

TEST_F(Print, FileModeWithoutAnOpenLogDropsTheText) {
    ctx->options.outmode = 1;
    CaptureStdout();
    // No openLogFile call came before this. The print still returns 0 and does not turn to the
    // screen instead.
    EXPECT_EQ(printMessage(ctx, "lost\n"), 0);
    EXPECT_EQ(GetCapturedStdout(), "");
}

TEST_F(Print, ACallbackTakesPrecedenceOverTheLogFile) {
    useOutdir();
    capturePuts();
    ctx->options.outmode = 1;
    // The callback is already installed here, so no log is opened although outmode asks for one.
    openLogFile(ctx);
    EXPECT_EQ(ctx->logFile, nullptr);
    EXPECT_FALSE(exists(dir + "tarvex.log"));
    CaptureStdout();
    printMessage(ctx, "to host\n");
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(puts.take(), "to host\n");
}

TEST_F(Print, LogReopensOnlyForANewName) {
    useOutdir();
    ctx->options.outmode = 1;
    openLogFile(ctx);
    FILE* first = ctx->logFile;
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(exists(dir + "tarvex.log"));
    openLogFile(ctx);  // e.g. outmode set again: the open file stays
    EXPECT_EQ(ctx->logFile, first);
    // Written after the repeated open, so finding it in the file shows that the kept handle still
    // works and that nothing was truncated.
    printMessage(ctx, "first\n");
    // With a new name the next openLogFile moves on to second.log; the two files must not share
    // any text.
    setString(ctx->options.outname, "second.log");
    openLogFile(ctx);
    printMessage(ctx, "second\n");
    closeLogFile(ctx);
    EXPECT_EQ(ctx->logFile, nullptr);
    EXPECT_EQ(readFile(dir + "tarvex.log"), "first\n");
    EXPECT_EQ(readFile(dir + "second.log"), "second\n");
}

TEST_F(Print, DebugFilesAppendedToAreSeparatedByRun) {
    struct Case {
        const char* name;
        int outappend;
        std::string expected;
    } cases[] = {
        {"tdbg_run.log", 1, kSeparator + "one\n" + kSeparator + "two\n"},
        {"tdbg_trunc.log", 0, "two\n"},
        {"plain.log", 1, "one\ntwo\n"},
    };
    useOutdir();  // the rule looks at the name, not at the composed path
    ctx->options.outmode = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ctx->options.outappend = c.outappend;
        for (const char* text : {"one\n", "two\n"}) {
            // Setting the name again, even to the same text, makes openLogFile open the file anew.
            // With outappend 0 the second opening truncates, leaving only "two"; with 1 both lines
            // stay, and a tdbg name gets a separator before each.
            setString(ctx->options.outname, c.name);
            openLogFile(ctx);
            printMessage(ctx, "%s", text);
        }
        closeLogFile(ctx);
        EXPECT_EQ(readFile(dir + c.name), c.expected);
    }
}

TEST_F(Print, ALogThatCannotBeOpenedFallsBackToTheScreen) {
    const std::string name = dir + "missing/a.log";
    setString(ctx->options.outname, name);
    ctx->options.outmode = 2;
    CaptureStderr();
    openLogFile(ctx);
    EXPECT_EQ(GetCapturedStderr(), "Error opening " + name + ".\nWARNING: Could not open file " + name +
                                       ".\n         Output will be sent to the screen (outmode=0).\n");
    EXPECT_EQ(ctx->logFile, nullptr);
    // The option itself is changed, so later messages go to the screen without another attempt at
    // the file.
    EXPECT_EQ(ctx->options.outmode, 0);
}

TEST_F(Print, OutdirIsCheckedNormalisedOrCleared) {
    const std::string plainFile = dir + "plain";
    // The temporary stream closes at the end of this statement, so the file exists in full before
    // checkOutdir looks at it.
    std::ofstream(plainFile) << "x";
    // The directory without its last character, the separator; checkOutdir is expected to put it
    // back.
    const std::string noSep = dir.substr(0, dir.size() - 1);
    struct Case {
        std::string outdir;
        const char* expected;  // NULL: cleared
        std::string messages;
    } cases[] = {
        {".", nullptr, ""},
        {noSep, dir.c_str(), ""},
        {dir, dir.c_str(), ""},
        {plainFile, nullptr,
         "WARNING: outdir '" + plainFile +
             "' is not a directory.\n         Output files will be in the current directory.\n"},
        {dir + "absent", nullptr,
         "WARNING: Could not find outdir '" + dir + "absent'.\n         Windows error = " + std::to_string(ENOENT) +
             "\n         Output files will be in the current directory.\n"},
    };
    capturePuts();
    // The cases share one context, so each also shows that a value cleared by the case before can
    // be set again.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outdir);
        setString(ctx->options.outdir, c.outdir);
        checkOutdir(ctx);
        if (c.expected)
            EXPECT_STREQ(ctx->options.outdir, c.expected);
        else
            EXPECT_EQ(ctx->options.outdir, nullptr);
        EXPECT_EQ(puts.take(), c.messages);
    }
}

TEST_F(Print, OutputFilesOpenInTheOutputDirectory) {
    useOutdir();
    FILE* f = openOutputFile(ctx, "tdbg_out.txt");
    ASSERT_NE(f, nullptr);
    std::fputs("data", f);
    std::fclose(f);
    EXPECT_EQ(readFile(dir + "tdbg_out.txt"), "data");  // outappend 0: no separator

    // Set without checkOutdir, which would have cleared a missing directory and sent the file to
    // the current one.
    setString(ctx->options.outdir, dir + "gone/");  // as if removed after the check
    CaptureStderr();
    EXPECT_EQ(openOutputFile(ctx, "x.txt"), nullptr);
    EXPECT_EQ(GetCapturedStderr(), "Error opening " + dir + "gone/x.txt.\n");
}

}  // namespace
