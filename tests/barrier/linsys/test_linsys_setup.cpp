// The set-up routines on a context holding a barrier state: HS71 with its four
// variables bounded in [1, 5], one inequality and one equality.
#include <algorithm>
#include <string>
#include <vector>

#include "barrier/barrier_state.h"
#include "barrier/linsys/linsys_internal.h"
#include "linsys_fixture.h"

namespace {

int capture(const char* text, void* user) {
    static_cast<std::string*>(user)->append(text);
    return 0;
}

int hostRoutine(TX_context*, TX_linsolver_request*, TX_linsolver_result*, void*) { return 0; }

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
        // Exact Hessian: the lower triangle, every diagonal present, stored from
        // the last entry back so that the KKT rows come out of column order.
        b->hessNnz = 10;
        int32_t* hr = tracked(ctx, &b->hessRows, 10);
        int32_t* hc = tracked(ctx, &b->hessCols, 10);
        k = 0;
        for (int32_t i = 3; i >= 0; --i)
            for (int32_t j = i; j >= 0; --j) hr[k] = i, hc[k++] = j;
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
    EXPECT_EQ(aug->words.ma27.icntl[0], 0);
    EXPECT_EQ(aug->words.ma27.cntl[0], 1e-8);
    ASSERT_NE(aug->solver, nullptr);
    EXPECT_EQ(aug->solver->controls.pivotThreshold, 1e-8);
    // The AUG system is equilibrated and ordered with its zero-diagonal rows
    // beside a partner; the Newton system keeps its solver's own controls.
    EXPECT_EQ(systemSolver(ctx, *aug).controls.compressedOrdering, 2);
    EXPECT_EQ(aug->solver->controls.scaling, 1);
    // Row 0: identity, equality row, inequality row, then its two bound rows.
    const int32_t row0[] = {1, 5, 6, 7, 8};
    for (int k = 0; k < 5; ++k) EXPECT_EQ(aug->colIndex[k], row0[k]);

    // KKT form 2 drops the eight bound rows: 10 Hessian entries, 8 model
    // Jacobian entries, the inequality's and the equality's diagonals.
    EXPECT_EQ(kkt->dim, 6);
    EXPECT_EQ(kkt->nnz, 20);
    EXPECT_EQ(kkt->pivotFloor, 0.0);
    EXPECT_EQ(kkt->words.ma57.icntl[8], 3);
    ASSERT_NE(kkt->solver, nullptr);
    EXPECT_EQ(systemSolver(ctx, *kkt).controls.compressedOrdering, 0);
    // Row 0: the Hessian pairs (3,0), (2,0), (1,0), (0,0) in stored order, then
    // the equality and the inequality row.
    const int32_t kktRow0[] = {4, 3, 2, 1, 5, 6};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(kkt->colIndex[k], kktRow0[k]);
    EXPECT_EQ(kkt->rowIndex, nullptr);  // the rows reach the solver by their starts
    EXPECT_EQ(patternEntries(systemPattern(*kkt))[5], std::make_pair(1, 6));
    EXPECT_EQ(kkt->diagPos[0], 3);
    for (int32_t j = 0; j < 4; ++j) EXPECT_EQ(kkt->colIndex[kkt->diagPos[j]], j + 1);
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
    EXPECT_EQ(aug->words.ma57.icntl[5], 0);  // no controls set either
    EXPECT_EQ(aug->solver, nullptr);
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
        ctx->linsolverRoutine = c.registered ? &hostRoutine : nullptr;
        ctx->augSystem->solvedThroughKkt = c.kktStandsInForAug ? 1 : 0;
        const int rc = runArmed(ctx, false, [&] {
            if (c.kkt) {
                size(ctx->kktSystem, true, kSolverHostRoutine, kFormSlacks);
                barrierKKTsetup(ctx);
            } else {
                size(ctx->augSystem, false, kSolverHostRoutine, kFormSlacks);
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

// The values of an assembly placed by replaying the walker, in every storage:
// the same matrix, and the factorisation layer finds the KKT inertia (four
// positive, ten negative eigenvalues) from each.
TEST_F(SetupFixture, WalkerReplayGivesTheSameMatrixInEveryStorage) {
    KKTSystem* kkt = ctx->kktSystem;
    std::vector<double> reference;
    for (int32_t code : {kSolverMa27, kSolverMa57, kSolverPardiso, kSolverMa97, kSolverMa86}) {
        SCOPED_TRACE(code);
        int64_t negEig = -1;
        std::vector<double> dense;
        const int rc = runArmed(ctx, false, [&] {
            size(kkt, true, code, kFormSlacks);
            barrierKKTsetup(ctx);
            const SystemShape s = barrierSystemShape(ctx);
            // The first assembly allocates the values; this replay stands in for it.
            EXPECT_EQ(kkt->values, nullptr);
            resizeByteArray(ctx, &kkt->values, static_cast<size_t>(kkt->nnz) * sizeof(double));
            std::fill(kkt->rowFill, kkt->rowFill + kkt->dim, 0);
            RowPlacer placer{kkt->rowStart, kkt->rowFill, 1};
            walkKktPattern(s, kkt->form, [&](const PatternEntry& e) {
                double v = -1.0;  // slack and constraint diagonals
                if (e.block == kBlockHessian) v = e.sub ? 4.0 : 0.5;
                if (e.block == kBlockJacobian) v = 1.0 + 0.25 * static_cast<double>(e.item % 4);
                kkt->values[placer.next(e.row)] = v;
            });
            if (code == kSolverPardiso) {
                // The storage finish of code 6: each row's values follow its sorted columns.
                for (int32_t r = 0; r < kkt->dim; ++r) {
                    const int64_t first = kkt->rowStart[r] - 1, len = kkt->rowStart[r + 1] - 1 - first;
                    std::vector<double> saved(kkt->values + first, kkt->values + first + len);
                    for (int64_t q = 0; q < len; ++q) kkt->values[first + q] = saved[kkt->sortPerm[first + q]];
                }
            }
            const ldlt::LdltPattern pattern = systemPattern(*kkt);
            const auto entries = patternEntries(pattern);
            dense.assign(static_cast<size_t>(kkt->dim) * kkt->dim, 0.0);
            for (size_t q = 0; q < entries.size(); ++q) {
                const size_t i = static_cast<size_t>(entries[q].first - 1), j = static_cast<size_t>(entries[q].second - 1);
                dense[i * kkt->dim + j] += kkt->values[q];
                if (i != j) dense[j * kkt->dim + i] += kkt->values[q];
            }
            kkt->solver->analyse(ctx, pattern, kkt->values);
            kkt->solver->factorise(ctx, kkt->values);
            negEig = kkt->solver->info().negEig;
            return 0;
        });
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(negEig, 10);
        if (reference.empty())
            reference = dense;
        else
            EXPECT_EQ(dense, reference);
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
