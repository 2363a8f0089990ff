/*
 * Checks the life of a context: creation at top level or for a role, the defaults it starts with,
 * the clearing of its codes, and freeing. Role contexts are made without a parent, so their flags
 * and tolerance can be looked at by themselves. Two top-level contexts have separate locks, and
 * freeing waits while another thread holds the lock of the context. A successful free sets the
 * caller's pointer to null.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/context.h"
#include "core/guard.h"
#include "core/timers.h"
#include "platform/mutex.h"

namespace {

struct RoleCase {
    int role;
    // Null for a role that sets none of the flags, such as 10 or 42.
    int TX_context::*flag;
    double feastolAbs;
};

TEST(Context, RolesSetTheirFlagAndTheFeastolDefault) {
    const RoleCase cases[] = {
        {1, &TX_context::roleMipSubsolve, 1e-6},     {8, &TX_context::roleMipSubsolve, 1e-6},
        {9, &TX_context::roleMipSubsolve, 1e-6},     {2, &TX_context::roleMultistart, 1e-3},
        {3, &TX_context::roleMultiAlgorithm, 1e-3},  {4, &TX_context::roleTuner, 1e-3},
        {5, &TX_context::roleActiveSetQp, 1e-3},     {6, &TX_context::roleIntvarTransform, 1e-3},
        {7, &TX_context::roleNcvxStart, 1e-3},       {11, &TX_context::roleFlag11, 1e-3},
        {10, nullptr, 1e-3},                         {42, nullptr, 1e-3},
    };
    int TX_context::*allFlags[] = {&TX_context::roleMipSubsolve,    &TX_context::roleIntvarTransform,
                                   &TX_context::roleFlag11,         &TX_context::roleMultistart,
                                   &TX_context::roleMultiAlgorithm, &TX_context::roleTuner,
                                   &TX_context::roleActiveSetQp,    &TX_context::roleNcvxStart};
    for (const auto& c : cases) {
        TX_context* ctx = allocRoleContext(nullptr, nullptr, nullptr, c.role);
        ASSERT_NE(ctx, nullptr);
        int set = 0;
        // Adding up all the flags shows that a role sets its own one and no other.
        for (auto f : allFlags) set += ctx->*f;
        EXPECT_EQ(set, c.flag ? 1 : 0) << "role " << c.role;
        if (c.flag) {
            EXPECT_EQ(ctx->*c.flag, 1) << "role " << c.role;
        }
        EXPECT_EQ(ctx->role, c.role);
        EXPECT_EQ(ctx->isTopLevel, 0);
        EXPECT_EQ(ctx->topContext, nullptr) << "a child takes its top context from its parent";
        EXPECT_DOUBLE_EQ(ctx->options.feastol_abs, c.feastolAbs);
        EXPECT_EQ(TXR_free(&ctx), 0);
    }
}

TEST(Context, TopLevelContextsAreIndependent) {
    TX_context* a = TXR_new();
    TX_context* b = TXR_new();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->topContext, a);
    EXPECT_EQ(a->isTopLevel, 1);
    EXPECT_DOUBLE_EQ(a->options.feastol_abs, 1e-3);
    EXPECT_EQ(a->options.outlev, 2);
    EXPECT_EQ(a->work.statusWord, 0);
    EXPECT_DOUBLE_EQ(a->crossoverPenalty, 10.0);
    EXPECT_GE(a->timers->timerPeriod, 1u);
    EXPECT_NE(a->lock, b->lock);
    // A change in one context must leave the other at its default of 2, so options are not shared.
    a->options.outlev = 0;
    EXPECT_EQ(b->options.outlev, 2);
    EXPECT_EQ(TXR_free(&a), 0);
    // The other context stays usable.
    EXPECT_EQ(runArmed(b, true, [] { return 0; }), 0);
    EXPECT_EQ(TXR_free(&b), 0);
}

TEST(Context, FreeWaitsForTheLockHolder) {
    TX_context* ctx = TXR_new();
    ASSERT_NE(ctx, nullptr);
    std::atomic<bool> holding{false}, released{false};
    std::thread solver([&] {
        ContextLock held(ctx);
        // Set after the lock is taken; the main thread waits for it, so the free cannot get the
        // lock first.
        holding = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Set while the lock is still held, so a free that really waited finds it true.
        released = true;
    });
    while (!holding) std::this_thread::yield();
    EXPECT_EQ(TXR_free(&ctx), 0);
    EXPECT_TRUE(released.load());
    solver.join();
}

TEST(Context, ErrorStateDoesNotPreventFreeing) {
    TX_context* ctx = TXR_new();
    ctx->errorState = 1;
    ctx->work.statusWord = 5;
    EXPECT_EQ(TXR_free(&ctx), 0);
    EXPECT_EQ(ctx, nullptr);
}

TEST(Context, ClearSolveWorkAreaZeroesCodes) {
    TX_context* ctx = TXR_new();
    // Nonzero values, as the codes of a new context are 0 anyway.
    ctx->work.returnCode = -503;
    ctx->work.statusWord = 5;
    clearSolveWorkArea(ctx);
    EXPECT_EQ(ctx->work.returnCode, 0);
    EXPECT_EQ(ctx->work.statusWord, 0);
    EXPECT_EQ(TXR_free(&ctx), 0);
}

}  // namespace
