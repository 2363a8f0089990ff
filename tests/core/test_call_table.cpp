// The table of what exported functions may do while a solve runs: every row
// names a function the header exports, once, and a refusal leaves the
// context's codes as they were.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "core/call_table.h"
#include "puts_capture.h"

namespace {

// The name before the first "(" after each "TX_API" of the public header.
std::set<std::string> exportedNames() {
    // A header that cannot be opened gives an empty text and so an empty set; the caller's size
    // check catches that.
    std::ifstream header(TX_PUBLIC_HEADER);
    std::stringstream text;
    text << header.rdbuf();
    const std::string all = text.str();
    std::set<std::string> names;
    for (size_t at = all.find("TX_API "); at != std::string::npos; at = all.find("TX_API ", at + 1)) {
        const size_t open = all.find('(', at);
        if (open == std::string::npos) break;
        size_t begin = open;
        // Walks back from the bracket over letters, digits and underscores, so the return type
        // stays out: in "TX_API int TX_free(" it stops at the blank before TX_free.
        while (begin > at && (std::isalnum(static_cast<unsigned char>(all[begin - 1])) || all[begin - 1] == '_'))
            --begin;
        names.insert(all.substr(begin, open - begin));
    }
    return names;
}

TEST(CallTable, EveryRowNamesAnExportedFunctionOnce) {
    const std::set<std::string> exported = exportedNames();
    ASSERT_GT(exported.size(), 300u) << "the header could not be read";
    std::set<std::string_view> seen;
    for (const CallRule& row : callTable()) {
        EXPECT_TRUE(exported.count(std::string(row.name))) << row.name << " is not exported";
        EXPECT_TRUE(seen.insert(row.name).second) << row.name << " is listed twice";
        // callFlags answers 0 for a function without a rule, so a row with flags 0 would say
        // nothing.
        EXPECT_NE(row.flags, 0u) << row.name;
    }
    EXPECT_EQ(callFlags("TX_free"), kRefusedWhileSolving);
    EXPECT_EQ(callFlags("TX_get_var_lobnds"), 0u);
}

TEST(CallTable, ARefusalPrintsItsLineAndRecordsNothing) {
    TX_context* ctx = TXR_new();
    ASSERT_NE(ctx, nullptr);
    PutsCapture puts;
    ctx->putsRoutine = &PutsCapture::routine;
    ctx->putsUserParams = &puts;
    // Nonzero marks, so a refusal that cleared or replaced the codes would show below.
    ctx->work.returnCode = -401;
    ctx->work.statusWord = 4;

    EXPECT_EQ(refuseWhileSolving(ctx, "TX_set_var_lobnds"), 0) << "no solve runs";
    // Set by hand, as no solve runs here; the refusals depend on it.
    ctx->solving = 1;
    EXPECT_EQ(refuseWhileSolving(ctx, "TX_get_var_lobnds"), 0) << "a getter";
    EXPECT_EQ(refuseWhileSolving(ctx, "TX_set_int_param"), 0) << "an option setter warns by itself";
    EXPECT_EQ(puts.take(), "");
    EXPECT_EQ(refuseWhileSolving(ctx, "TX_set_var_lobnds"), TX_RC_CALL_NOT_ALLOWED);
    EXPECT_EQ(puts.take(), "ERROR: Cannot call TX_set_var_lobnds while solving.\n");
    EXPECT_EQ(ctx->work.returnCode, -401);
    EXPECT_EQ(ctx->work.statusWord, 4);
    EXPECT_EQ(ctx->errorState, 0);

    // A refused free leaves the pointer and the context as they are, so the test can go on using
    // them.
    EXPECT_EQ(TXR_free(&ctx), TX_RC_CALL_NOT_ALLOWED) << "the lock is this thread's: a host routine frees";
    ASSERT_NE(ctx, nullptr);
    // Without this the free below would be refused again and the context would leak.
    ctx->solving = 0;
    EXPECT_EQ(TXR_free(&ctx), 0);
    EXPECT_EQ(ctx, nullptr);
}

}  // namespace
