/*
 * Checks which of a parent context's options reach a child context, and in what form. The fixture
 * owns the parent and a capture for what children print; a test writes straight into the parent's
 * option block, makes a child in some role, runs one of the copy functions and compares the
 * child's options and output. Messages and checks on the child's side therefore come from the
 * copy. The tests own the children and free them before the fixture frees the parent.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "core/memory.h"
#include "core/option_copy.h"
#include "core/options.h"
#include "puts_capture.h"

namespace {

struct OptionCopy : ::testing::Test {
    TX_context* parent = nullptr;
    PutsCapture childPuts;

    void SetUp() override { ASSERT_EQ(TX_new(&parent), 0); }
    void TearDown() override { EXPECT_EQ(TX_free(&parent), 0); }

    // A child as the sub-solve builders make one (its model comes later).
    TX_context* child(int role, bool capturePrint = true) {
        TX_context* c = capturePrint ? allocRoleContext(&PutsCapture::routine, &childPuts, nullptr, role)
                                     : allocRoleContext(nullptr, nullptr, nullptr, role);
        EXPECT_NE(c, nullptr);
        // EXPECT_NE lets the function go on and ASSERT_NE does not compile in one that returns a
        // value, so a failed allocation has to be tested again here.
        if (c) c->topContext = parent->topContext;
        return c;
    }
    void setString(TX_context* ctx, char*& option, const char* value) {
        // The reference parameter gives access to the option's own pointer, which must be freed
        // before it is replaced, or the old text would be lost.
        freePointer(&option);
        option = duplicateString(ctx, value);
    }
};

TEST_F(OptionCopy, FeastolAbsKeepsTheSubsolveDefaultUnlessTheParentChangedIt) {
    struct Case {
        int parentRole;      // 0: a top-level parent
        double parentValue;  // 0: the parent's own default
        int childRole;
        double childValue;
    };
    // A change is judged against the parent's own default. In the last row 1e-3 equals the
    // top-level default but not the sub-solve parent's 1e-6, so it is passed on and replaces the
    // child's 1e-6.
    const Case cases[] = {
        {0, 0.0, kRoleMipSubsolve, 1e-6},
        {0, 1e-4, kRoleMipSubsolve, 1e-4},
        {0, 1e-4, kRoleMultistart, 1e-4},
        // A sub-solve parent at its own default passes nothing on.
        {kRoleMipSubsolve, 0.0, kRoleMultistart, 1e-3},
        {kRoleMipSubsolve, 1e-3, kRoleMipSubsolve, 1e-3},
    };
    for (const Case& k : cases) {
        TX_context* p = k.parentRole ? allocRoleContext(nullptr, nullptr, nullptr, k.parentRole) : parent;
        ASSERT_NE(p, nullptr);
        // The fixture's parent keeps this value for the following rows, so the row that needs it
        // at its default has to come first.
        if (k.parentValue != 0.0) p->options.feastol_abs = k.parentValue;
        TX_context* c = child(k.childRole);
        copyOptionsToChild(p, c);
        EXPECT_DOUBLE_EQ(c->options.feastol_abs, k.childValue)
            << "parent role " << k.parentRole << " child role " << k.childRole;
        EXPECT_EQ(TXR_free(&c), 0);
        if (p != parent) {
            EXPECT_EQ(TXR_free(&p), 0);
        }
    }
}

TEST_F(OptionCopy, ChildOpensItsOwnLogInTheCopiedOutdir) {
    std::string dir = testing::TempDir() + "txcopyXXXXXX";
    // mkdtemp replaces the six X characters in place, so from here on dir holds the real directory
    // name.
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    setString(parent, parent->options.outdir, dir.c_str());
    parent->options.outlev = 4;
    parent->options.outmode = 1;

    TX_context* c = child(kRoleMipSubsolve, false);
    copyOptionsToChild(parent, c);
    EXPECT_EQ(c->options.outlev, 4);
    EXPECT_EQ(c->options.outmode, 1);
    // The parent's text has no trailing slash; the added one shows that the text was processed for
    // the child and not just duplicated.
    EXPECT_EQ(std::string(c->options.outdir), dir + "/") << "the child checked its outdir";
    EXPECT_NE(c->logFile, nullptr);
    // Writing the parent's fields directly opened no log for it, so the tarvex.log found below is
    // the child's.
    EXPECT_EQ(parent->logFile, nullptr);
    EXPECT_EQ(access((dir + "/tarvex.log").c_str(), F_OK), 0);
    EXPECT_EQ(TXR_free(&c), 0);
    EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
}

TEST_F(OptionCopy, OnlyChangedOptionsAndOnlyTheListsAsked) {
    parent->options.numthreads = 8;
    parent->options.maxit = 77;
    parent->options.mip_method = 1;
    parent->options.outdir = nullptr;

    TX_context* plain = child(kRoleMultiAlgorithm);
    copyOptionsToChild(parent, plain);
    EXPECT_EQ(plain->options.numthreads, -1) << "thread settings need their own copy";
    EXPECT_EQ(plain->options.maxit, 77);
    EXPECT_EQ(plain->options.mip_method, 1);
    EXPECT_EQ(plain->options.outdir, nullptr);
    EXPECT_EQ(childPuts.take(), "") << "no outdir text, no check and no warning";
    copyThreadOptions(parent, plain);
    EXPECT_EQ(plain->options.numthreads, 8);
    EXPECT_EQ(TXR_free(&plain), 0);

    TX_context* qp = child(kRoleActiveSetQp);
    // Run alone, this copy carries mip_method over but leaves maxit to the general copy.
    copyMipOptions(parent, qp);
    EXPECT_EQ(qp->options.mip_method, 1);
    EXPECT_NE(qp->options.maxit, 77);
    EXPECT_EQ(TXR_free(&qp), 0);
}

TEST_F(OptionCopy, ResolvedHessianModeReachesTheChild) {
    // The parent's option still reads 0 while the resolved mode is 2; the child must receive the
    // resolved one as its hessopt.
    parent->effectiveHessopt = 2;
    ASSERT_EQ(parent->options.hessopt, 0);
    TX_context* c = child(kRoleTuner);
    copyOptionsToChild(parent, c);
    EXPECT_EQ(c->options.hessopt, 2);
    EXPECT_EQ(TXR_free(&c), 0);
}

TEST_F(OptionCopy, ChildInErrorStateOrSolvingGetsOnlyTexts) {
    parent->options.maxit = 77;
    parent->options.opttol = 1e-3;
    setString(parent, parent->options.out_csvname, "runs.csv");

    TX_context* broken = child(kRoleMipSubsolve);
    // An error state and a running solve both block the numeric options while the string still
    // arrives, but the error state does so silently and the solving child prints warnings.
    broken->errorState = 1;
    copyOptionsToChild(parent, broken);
    EXPECT_NE(broken->options.maxit, 77);
    EXPECT_NE(broken->options.opttol, 1e-3);
    EXPECT_STREQ(broken->options.out_csvname, "runs.csv");
    EXPECT_EQ(childPuts.take(), "");
    EXPECT_EQ(TXR_free(&broken), 0);

    TX_context* busy = child(kRoleMipSubsolve);
    busy->solving = 1;
    copyOptionsToChild(parent, busy);
    EXPECT_NE(busy->options.maxit, 77);
    EXPECT_STREQ(busy->options.out_csvname, "runs.csv");
    const std::string warnings = childPuts.take();
    EXPECT_NE(warnings.find("WARNING: Cannot call TX_set_int_param while solving.\n"), std::string::npos);
    EXPECT_NE(warnings.find("WARNING: Cannot call TX_set_double_param while solving.\n"), std::string::npos);
    busy->solving = 0;  // the solve this stood for is over: a freeing now is no host routine's
    EXPECT_EQ(TXR_free(&busy), 0);

    // Multistart children may change options while they solve.
    TX_context* exempt = child(kRoleMultistart);
    exempt->solving = 1;
    copyOptionsToChild(parent, exempt);
    EXPECT_EQ(exempt->options.maxit, 77);
    exempt->solving = 0;
    EXPECT_EQ(TXR_free(&exempt), 0);
}

TEST_F(OptionCopy, ListsNameLiveOptionsAndKeepThreadsApart) {
    // The sizes are pinned, so a change to a list has to be made here too. 150 entries against 149
    // distinct ids leave room for exactly one repetition.
    EXPECT_EQ(kContinuousOptionIds.size(), 150u);
    EXPECT_EQ(kMipOptionIds.size(), 51u);
    EXPECT_EQ(kThreadOptionIds.size(), 7u);
    std::set<int32_t> continuous, mip;
    for (int32_t id : kContinuousOptionIds) {
        EXPECT_GE(paramPositionForId(id), 0) << id;
        continuous.insert(id);
    }
    for (int32_t id : kMipOptionIds) {
        EXPECT_GE(paramPositionForId(id), 0) << id;
        mip.insert(id);
    }
    EXPECT_EQ(continuous.size(), 149u) << "only feastol_abs stands twice";
    EXPECT_EQ(mip.size(), 51u);
    for (int32_t id : kThreadOptionIds) {
        EXPECT_GE(paramPositionForId(id), 0) << id;
        EXPECT_FALSE(continuous.count(id) || mip.count(id)) << id;
    }
    // HESSOPT stays out of the lists because the child gets the resolved mode instead, as the
    // Hessian test above shows.
    for (int32_t id : {TX_PARAM_HESSOPT, TX_PARAM_TUNER_OPTIONSFILE}) {
        EXPECT_FALSE(continuous.count(id) || mip.count(id)) << id;
    }
}

TEST_F(OptionCopy, RawBlockCopySharesTheTexts) {
    setString(parent, parent->options.outname, "run.log");
    parent->options.maxit = 5;
    OptionsBlock block{};
    copyOptionsBlock(parent, &block);
    EXPECT_EQ(block.maxit, 5);
    // The pointers are equal, not just the texts: the block borrows the parent's strings, so it
    // must not free them and may be used only while the parent keeps them.
    EXPECT_EQ(block.outname, parent->options.outname);
    EXPECT_EQ(std::memcmp(&block, &parent->options, sizeof block), 0);
}

}  // namespace
