// A context with variables and constraints for the structure and callback tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "api/model_instance.h"
#include "api/quadratic_structure.h"
#include "core/memory.h"
#include "puts_capture.h"

// Owns one context for its lifetime in a test: open makes it and sends its messages to puts, build
// fills it, and close frees it. StructureFixture runs open and close around each test, while a
// test that loops over cases opens and closes its own StructureModel by hand.
struct StructureModel {
    TX_context* ctx = nullptr;
    PutsCapture puts;

    void open() {
        ASSERT_EQ(TX_new(&ctx), 0);
        ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
    }
    void close() {
        // A test may leave an allocation failure armed, so it is switched off before the context
        // is freed.
        memorySetFailAfter(-1);
        EXPECT_EQ(TX_free(&ctx), 0);
    }

    ModelInstance* model() { return ctx->modelInstance; }
    QuadraticStructure* quad() { return ctx->modelInstance->quadratic; }

    // n variables and m constraints (of type -1).
    void build(int n, int m) {
        ASSERT_EQ(TX_add_vars(ctx, n, nullptr), 0);
        addConstraints(m);
    }
    void addConstraints(int m) { ASSERT_EQ(TX_add_cons(ctx, m, nullptr), 0); }
};

struct StructureFixture : ::testing::Test, StructureModel {
    void SetUp() override { open(); }
    void TearDown() override { close(); }
};
