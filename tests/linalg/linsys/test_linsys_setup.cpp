// The set-up routines on a context holding a barrier state: HS71 with its four
// variables bounded in [1, 5], one inequality and one equality.
#include <string>

#include "barrier/barrier_state.h"
#include "linsys_fixture.h"

namespace {

int capture(const char* text, void* user) {
    static_cast<std::string*>(user)->append(text);
    return 0;
}

int hostRoutine() { return 0; }

template <class T>
T* tracked(TX_context* ctx, T** slot, int64_t count) {
    resizeByteArray(ctx, slot, static_cast<size_t>(count) * sizeof(T));
    return *slot;
}

struct SetupFixture : LinsysFixture {
    std::string log;

    void SetUp() override {
        LinsysFixture::SetUp();
        ctx->options.outlev = 2;
        ctx->putsRoutine = capture;
        ctx->putsUserParams = &log;
        ctx->effectiveHessopt = 1;
        ASSERT_EQ(runArmed(ctx, false, [&] {
                      buildHs71();
                      ensureLinearSystems(ctx);
                      return 0;
                  }),
                  0);
    }

    void buildHs71() {
        BarrierState* b = ensureBarrierState(ctx);
        BarrierLayout& L = b->layout;
        L.n = 4;
        L.m = 2;
        L.mEq = 1;
        L.mIneq = 1;
        L.nBounds = 8;
        L.eqJacCount = 4;
        L.ineqJacCount = 4;
        ASSERT_EQ(computeBarrierSizes(&L), 0);
        int32_t* rows = tracked(ctx, &b->jac.rowIndex, L.jacNnz);
        int32_t* cols = tracked(ctx, &b->jac.colIndex, L.jacNnz);
        int64_t k = 0;
        for (int32_t row = 0; row < 2; ++row)
            for (int32_t j = 0; j < 4; ++j) rows[k] = row, cols[k++] = j;
        for (int32_t bound = 0; bound < 8; ++bound) rows[k] = 2 + bound, cols[k++] = bound / 2;
        for (int32_t t = 0; t < L.tailLength(); ++t) rows[k] = 1 + t, cols[k++] = L.nSys + t;
        b->jac.nnz = k;
        // Exact Hessian: the lower triangle by rows, every diagonal present.
        b->hessNnz = 10;
        int32_t* hr = tracked(ctx, &b->hessRows, 10);
        int32_t* hc = tracked(ctx, &b->hessCols, 10);
        k = 0;
        for (int32_t i = 0; i < 4; ++i)
            for (int32_t j = 0; j <= i; ++j) hr[k] = i, hc[k++] = j;
        tracked(ctx, &b->hessLacksDiag, L.nSys);
    }

    // Sizes a system by the formulas of its form for its code.
    void size(LinearSystem* sys, bool kkt, int32_t code, int32_t form) {
        sys->code = code;
        sys->form = form;
        const SystemShape s = barrierSystemShape(ctx);
        const SystemSize z = kkt ? kktSystemSize(s, form) : augSystemSize(s, form);
        sys->dim = static_cast<int32_t>(z.dim);
        sys->nnz = z.nnz;
        if (kkt)
            resizePatternArrays(ctx, static_cast<KKTSystem*>(sys), s.nFull());
        else
            resizePatternArrays(ctx, sys);
    }
};

TEST_F(SetupFixture, ControlsAndPatternsOfBothSystems) {
    AugSystem* aug = ctx->augSystem;
    KKTSystem* kkt = ctx->kktSystem;
    kkt->pivotFloor = 0.5;
    const int rc = runArmed(ctx, false, [&] {
        size(aug, false, kSolverMa27, kFormSlacks);
        size(kkt, true, kSolverMa57, kFormBounds);
        setupaug(ctx);
        barrierKKTsetup(ctx);
        return 0;
    });
    ASSERT_EQ(rc, 0);
    // AUG form 1: 4 unknowns and 10 rows; 25 Jacobian entries, 4 identity
    // entries, the equality diagonal.
    EXPECT_EQ(aug->dim, 14);
    EXPECT_EQ(aug->nnz, 30);
    EXPECT_EQ(aug->rowStart[0], 1);
    EXPECT_EQ(aug->rowStart[aug->dim], aug->nnz + 1);
    EXPECT_EQ(aug->hsl.icntl[0], 0);
    EXPECT_EQ(aug->hsl.cntl[0], 1e-8);
    // Row 0: identity, equality row, inequality row, then its two bound rows.
    const int32_t row0[] = {1, 5, 6, 7, 8};
    for (int k = 0; k < 5; ++k) EXPECT_EQ(aug->colIndex[k], row0[k]);

    // KKT form 2 drops the eight bound rows: 10 Hessian entries, 8 model
    // Jacobian entries, the inequality's and the equality's diagonals.
    EXPECT_EQ(kkt->dim, 6);
    EXPECT_EQ(kkt->nnz, 20);
    EXPECT_EQ(kkt->pivotFloor, 0.0);
    EXPECT_EQ(kkt->hsl.icntl[8], 3);
    const int32_t kktRow0[] = {1, 2, 3, 4, 5, 6};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(kkt->colIndex[k], kktRow0[k]);
    EXPECT_EQ(kkt->rowIndex[5], 1);
    // Row j of the lower-triangle Hessian starts with (j, j): the pairs (i, j), i < j, sit in rows i.
    for (int32_t j = 0; j < 4; ++j) EXPECT_EQ(kkt->diagPos[j], kkt->rowStart[j] - 1);
}

TEST_F(SetupFixture, NothingToBuild) {
    AugSystem* aug = ctx->augSystem;
    KKTSystem* kkt = ctx->kktSystem;
    aug->code = kSolverDenseQr;
    kkt->code = kSolverDenseQr;
    ASSERT_EQ(runArmed(ctx, false, [&] {
                  setupaug(ctx);
                  barrierKKTsetup(ctx);
                  aug->code = kSolverMa57;
                  aug->solvedThroughKkt = 1;
                  setupaug(ctx);
                  return 0;
              }),
              0);
    EXPECT_EQ(aug->rowStart, nullptr);
    EXPECT_EQ(kkt->rowStart, nullptr);
    EXPECT_EQ(aug->hsl.icntl[5], 0);  // no controls set either
}

// The host's routine is told about each system; a failure names the system.
TEST_F(SetupFixture, HostRoutineInit) {
    struct Case {
        bool registered;
        bool kkt;
        bool kktStandsInForAug;
        int rc;
        const char* id;
    };
    const Case cases[] = {
        {true, false, false, 0, nullptr},
        {true, true, false, 0, nullptr},
        {false, false, false, TX_RC_LINSOLVER_FAILURE, "(linsysID=0)"},
        {false, true, false, TX_RC_LINSOLVER_FAILURE, "(linsysID=1)"},
        {false, true, true, TX_RC_LINSOLVER_FAILURE, "(linsysID=0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "registered " << c.registered << " kkt " << c.kkt);
        log.clear();
        ctx->work.returnCode = 0;
        ctx->linsolverRoutine = c.registered ? reinterpret_cast<void (*)(void)>(&hostRoutine) : nullptr;
        ctx->augSystem->solvedThroughKkt = c.kktStandsInForAug ? 1 : 0;
        const int rc = runArmed(ctx, false, [&] {
            if (c.kkt) {
                size(ctx->kktSystem, true, kSolverHostCallback, kFormSlacks);
                barrierKKTsetup(ctx);
            } else {
                size(ctx->augSystem, false, kSolverHostCallback, kFormSlacks);
                setupaug(ctx);
            }
            return 0;
        });
        EXPECT_EQ(rc, c.rc);
        if (c.id) {
            EXPECT_EQ(ctx->work.returnCode, TX_RC_LINSOLVER_FAILURE);
            EXPECT_EQ(log, std::string("ERROR: User routine for linsolver callback undefined.\n"
                                       "ERROR: Fatal failure from linear solver callback routine ") +
                               c.id + ".\n");
        } else {
            EXPECT_EQ(log, "");
        }
    }
}

// Running out of memory in the row sort abandons with -503 and leaks nothing.
TEST_F(SetupFixture, OutOfMemoryInSort) {
    KKTSystem* kkt = ctx->kktSystem;
    ASSERT_EQ(runArmed(ctx, false, [&] {
                  size(kkt, true, kSolverPardiso, kFormSlacks);
                  return 0;
              }),
              0);
    memorySetFailAfter(0);
    EXPECT_EQ(runArmed(ctx, false, [&] {
                  barrierKKTsetup(ctx);
                  return 0;
              }),
              TX_RC_NO_MEMORY);
    memorySetFailAfter(-1);
}

}  // namespace
