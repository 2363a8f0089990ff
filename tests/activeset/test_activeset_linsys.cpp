// The active-set method's augmented and KKT systems: assembly per selector,
// inertia, the regularised retries of singular working sets, and refinement.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "eqp_fixture.h"
#include "linalg/ldlt/personalities.h"
#include "temp_folder.h"

namespace activeset_test {
namespace {

struct Selector {
    int linsolver;
    bool compressed;
};
constexpr Selector kSparseSelectors[] = {{4, false}, {5, false}, {6, true}};

// m_w = 0: the AUG matrix is the identity of order n, and the dense QR has rank 0.
TEST_F(EqpTest, EmptyWorkingSetGivesTheIdentity) {
    for (const Selector sel : kSparseSelectors) {
        SCOPED_TRACE(sel.linsolver);
        renew();
        model = randomModel(5, 2, 1);
        run(sel.linsolver, [&](TX_context* c, ActiveSetState& s) {
            s.ws.wsCount = 0;
            s.wsJacCount = 0;
            actsetAssembleAug(c, 0);
            actsetFactorAug(c, 0);
            EXPECT_EQ(s.aug.dim, 5);
            const Dense K = storedMatrix(s.aug, sel.compressed);
            for (size_t i = 0; i < 5; ++i)
                for (size_t j = 0; j < 5; ++j) EXPECT_EQ(K[i][j], i == j ? 1.0 : 0.0);
            std::vector<double> rhs = {1, 2, 3, 4, 5};
            actsetSolveAug(c, rhs.data(), 0);
            EXPECT_EQ(rhs, (std::vector<double>{1, 2, 3, 4, 5}));
        });
    }
    renew();
    model = randomModel(5, 2, 1);
    run(3, [&](TX_context* c, ActiveSetState& s) {
        s.qr.rank = 7;
        s.ws.wsCount = 0;
        s.wsJacCount = 0;
        actsetAssembleAug(c, 0);
        actsetFactorAug(c, 0);
        EXPECT_EQ(s.qr.rank, 0);
        workingSetOfAllRows(s);
        actsetFactorAug(c, 0);
        EXPECT_EQ(s.qr.rank, 2);
    });
}

// Compressed rows (selector 6) keep each row's columns increasing even when
// the Jacobian lists a variable's entries in decreasing row order.
TEST_F(EqpTest, CompressedRowsAreSortedAndMatchTheCoordinates) {
    model = randomModel(4, 3, 2);
    Dense reference;
    for (const Selector sel : {Selector{4, false}, Selector{6, true}}) {
        renew();
        model = randomModel(4, 3, 2);
        run(sel.linsolver, [&](TX_context* c, ActiveSetState& s) {
            workingSetOfAllRows(s);
            std::reverse(s.wsJacRows, s.wsJacRows + s.wsJacCount);
            std::reverse(s.wsJacCols, s.wsJacCols + s.wsJacCount);
            std::reverse(s.wsJacValues, s.wsJacValues + s.wsJacCount);
            actsetAssembleAug(c, 0);
            if (sel.compressed) {
                for (int32_t r = 0; r < s.aug.dim; ++r)
                    EXPECT_TRUE(std::is_sorted(s.aug.colIndex64 + s.aug.rowStart[r] - 1,
                                               s.aug.colIndex64 + s.aug.rowStart[r + 1] - 1))
                        << "row " << r;
                EXPECT_EQ(s.aug.rowStart[0], 1);
            }
            const Dense K = storedMatrix(s.aug, sel.compressed);
            if (reference.empty()) reference = K;
            EXPECT_EQ(K, reference);
            // The KKT system the same way, 0-based as the QP reads it.
            actsetAssembleKKT(c, 0.5, 0, 1);
            EXPECT_EQ(s.kkt.base, 0);
            const Dense W = storedMatrix(s.kkt, sel.compressed);
            for (size_t i = 0; i < 4; ++i)
                for (size_t j = 0; j < 4; ++j) EXPECT_NEAR(W[i][j], model.H[i][j] + (i == j ? 0.5 : 0.0), 1e-15);
            for (size_t i = 0; i < 3; ++i)
                for (size_t j = 0; j < 4; ++j) EXPECT_EQ(W[4 + i][j], model.A[i][j]);
        });
    }
}

// The mixed-integer SQP iterations' mode 1 leaves the integer columns out
// and renumbers the others.
TEST_F(EqpTest, ReducedModeDropsIntegerColumns) {
    model = randomModel(4, 2, 3);
    run(4, [&](TX_context* c, ActiveSetState& s) {
        workingSetOfAllRows(s);
        int32_t types[] = {0, 1, 0, 2};
        int32_t* kept = c->preVarTypes;
        c->preVarTypes = types;
        s.misqpMode = 1;
        actsetAssembleAug(c, 1);
        s.misqpMode = 0;
        c->preVarTypes = kept;
        ASSERT_EQ(s.aug.dim, 4);
        const Dense K = storedMatrix(s.aug, false);
        // Variables 0 and 2 become 1 and 2; rows follow at 3 and 4.
        for (size_t r = 0; r < 2; ++r) {
            EXPECT_EQ(K[2 + r][0], model.A[r][0]);
            EXPECT_EQ(K[2 + r][1], model.A[r][2]);
        }
        EXPECT_EQ(K[0][0], 1.0);
        EXPECT_EQ(K[1][1], 1.0);
        EXPECT_EQ(s.aug.nnz, 2 + 4 + 2);
    });
}

// Variables without a diagonal Hessian entry get (k, k) = sigma in the KKT
// system (exact and Gauss-Newton Hessians).
TEST_F(EqpTest, KktGetsTheShiftWhereTheHessianHasNoDiagonal) {
    model = randomModel(3, 1, 4);
    model.H = {{2, 1, 0}, {1, 0, 0}, {0, 0, 0}};
    for (int mode : {TX_HESSOPT_EXACT, kHessoptGaussNewton}) {
        SCOPED_TRACE(mode);
        renew();
        run(4, [&](TX_context* c, ActiveSetState& s) {
            c->effectiveHessopt = mode;
            workingSetOfAllRows(s);
            actsetAssembleKKT(c, 0.25, 0, 0);
            const Dense W = storedMatrix(s.kkt, false);
            EXPECT_EQ(W[0][0], 2.25);
            EXPECT_EQ(W[1][1], 0.25);
            EXPECT_EQ(W[2][2], 0.25);
            EXPECT_EQ(W[0][1], 1.0);
            EXPECT_EQ(s.kkt.hessianBlockCount, 4);
            // The row block's diagonal is the last entry, stored as -0.0 without regularisation.
            EXPECT_EQ(s.kkt.rowIndex[s.kkt.nnz - 1], 4);
            EXPECT_EQ(s.kkt.values[s.kkt.nnz - 1], 0.0);
            EXPECT_TRUE(std::signbit(s.kkt.values[s.kkt.nnz - 1]));
        });
    }
}

// [H + sigma I, A'; A, -delta I] with H positive definite and A of full row
// rank has exactly m_w negative eigenvalues, on the sparse engine (order
// above the dense limit) and densely under the dense-QR selector; its solve
// meets the stored matrix.
TEST_F(EqpTest, KktInertiaOfEverySelector) {
    for (int linsolver : {4, 5, 6, 3}) {
        SCOPED_TRACE(linsolver);
        renew();
        model = randomModel(90, 30, 5);
        run(linsolver, [&](TX_context* c, ActiveSetState& s) {
            workingSetOfAllRows(s);
            actsetAssembleKKT(c, 0.0, 0, 0);
            actsetFactorKKT(c);
            EXPECT_EQ(s.kkt.negEig, 30);
            EXPECT_EQ(s.kkt.solver->info().backend, linsolver == 3 ? ldlt::kBackendDense : ldlt::kBackendSparse);
            std::vector<double> b(120);
            for (size_t k = 0; k < b.size(); ++k) b[k] = std::sin(static_cast<double>(k) + 1.0);
            std::vector<double> x = b;
            actsetSolveKKT(c, x.data(), 0);
            EXPECT_LE(residualNorm(storedMatrix(s.kkt, linsolver == 6), x, b), 1e-9);
            // An indefinite Hessian block shows in the count.
            actsetAssembleKKT(c, -50.0, 0, 0);
            actsetFactorKKT(c);
            EXPECT_GT(s.kkt.negEig, 30);
        });
    }
}

// Two equal working rows make the AUG matrix singular: one regularised
// retry per factorisation, three in the solve; afterwards every assembly
// carries -delta on the row block.
TEST_F(EqpTest, SingularWorkingSetIsRegularisedThreeTimes) {
    for (const Selector sel : kSparseSelectors) {
        SCOPED_TRACE(sel.linsolver);
        renew();
        model = randomModel(5, 3, 6);
        model.A[2] = model.A[1];
        run(sel.linsolver, [&](TX_context* c, ActiveSetState& s) {
            workingSetOfAllRows(s);
            s.feasError = s.optError = 0.0;
            for (int call = 1; call <= 4; ++call) {
                const int64_t before = s.aug.analysisCount;
                actsetAssembleAug(c, 0);
                const Dense K = storedMatrix(s.aug, sel.compressed);
                EXPECT_EQ(K[7][7], call <= 3 ? 0.0 : -1e-8) << "call " << call;
                actsetFactorAug(c, 0);
                EXPECT_EQ(s.aug.analysisCount - before, call <= 3 ? 2 : 1) << "call " << call;
                EXPECT_EQ(s.aug.regularizeCount, std::min(call, 3));
                EXPECT_EQ(s.aug.regularizingNow, 0);
            }
            // The regularisation follows the errors after the first minor iteration.
            s.minorIterations = 1;
            s.feasError = 1e-4;
            s.optError = 1e-6;
            actsetAssembleAug(c, 0);
            EXPECT_DOUBLE_EQ(storedMatrix(s.aug, sel.compressed)[6][6], -1e-12);
            s.feasError = 1e3;
            actsetAssembleAug(c, 0);
            EXPECT_EQ(storedMatrix(s.aug, sel.compressed)[6][6], -1e-8);
            s.minorIterations = 0;
            s.feasError = s.optError = 0.0;
            actsetAssembleAug(c, 0);
            EXPECT_EQ(storedMatrix(s.aug, sel.compressed)[6][6], -1e-8);
            // Solves on the regularised factors stay finite.
            actsetFactorAug(c, 0);
            std::vector<double> rhs(8, 1.0);
            actsetSolveAug(c, rhs.data(), 5);
            for (double v : rhs) EXPECT_TRUE(std::isfinite(v));
        });
    }
}

// With debug 1 the summary file gets each regularised retry and the values
// of the regularised assemblies.
TEST_F(EqpTest, SingularMatricesInTheDebugSummary) {
    TempFolder dir{"tx_actset_"};
    ASSERT_EQ(TX_set_char_param(ctx, TX_PARAM_OUTDIR, dir.path().c_str()), 0);
    setInt(TX_PARAM_DEBUG, 1);
    setInt(TX_PARAM_OUTLEV, 1);
    model = randomModel(5, 3, 6);
    model.A[2] = model.A[1];
    run(4, [&](TX_context* c, ActiveSetState& s) {
        workingSetOfAllRows(s);
        s.feasError = s.optError = 0.0;
        for (int call = 1; call <= 4; ++call) {
            actsetAssembleAug(c, 0);
            actsetFactorAug(c, 0);
        }
        closeActiveSetDebugFiles(c);
    });
    const std::string summary = readText(dir.file("tdbg_summAS.log"));
    size_t at = 0;
    for (int k = 1; k <= 3; ++k) {
        const std::string line = "*** Singular AUG matrix: pivot = 1.000000e-08, regularize_aug = " +
                                 std::to_string(k) + "\n*** AUG regvalue = 1.000000e-08\n";
        at = summary.find(line, at);
        ASSERT_NE(at, std::string::npos) << k << "\n" << summary;
    }
    EXPECT_NE(summary.find("*** AUG regvalue = 1.000000e-08\n", at + 1), std::string::npos) << "the fourth assembly";
    EXPECT_EQ(summary.find("regularize_aug = 4"), std::string::npos);
}

// Refinement: exact factors need one solve; factors of other values give
// back the best of at most six solves, never worse than the first. A
// right-hand side that is not finite leaves no such entry.
TEST_F(EqpTest, RefinementKeepsTheBestSolve) {
    model = randomModel(150, 40, 7);
    run(4, [&](TX_context* c, ActiveSetState& s) {
        workingSetOfAllRows(s);
        actsetAssembleAug(c, 0);
        actsetFactorAug(c, 0);
        std::vector<double> b(190);
        for (size_t k = 0; k < b.size(); ++k) b[k] = std::cos(static_cast<double>(k));
        std::vector<double> x = b;
        int64_t solves = s.aug.solveCount;
        actsetSolveAug(c, x.data(), 5);
        EXPECT_EQ(s.aug.solveCount - solves, 1);

        // The stored values move away from the factorised ones.
        for (int64_t k = 0; k < s.aug.nnz; ++k)
            if (s.aug.rowIndex[k] != s.aug.colIndex[k]) s.aug.values[k] *= 1.02;
        const Dense K = storedMatrix(s.aug, false);
        std::vector<double> first = b;
        actsetSolveAug(c, first.data(), 0);
        x = b;
        solves = s.aug.solveCount;
        actsetSolveAug(c, x.data(), 5);
        EXPECT_GE(s.aug.solveCount - solves, 2);
        EXPECT_LE(s.aug.solveCount - solves, 6);
        EXPECT_LT(residualNorm(K, x, b), residualNorm(K, first, b));

        x = b;
        x[3] = kNaN;
        actsetSolveAug(c, x.data(), 0);
        for (double v : x) EXPECT_TRUE(std::isfinite(v));
    });
}

// Failures of the layer end the solve through the recovery point: -503 for
// memory (PARDISO with its own message), -522 otherwise; a solve without
// factors never runs.
TEST_F(EqpTest, LayerFailuresEndTheSolve) {
    const struct {
        int linsolver;
        int job;          // 0: solve before any factorisation
        int engineStatus;
        int rc;
        const char* message;
    } cases[] = {
        {4, 2, -13, TX_RC_NO_MEMORY, nullptr},
        {5, 2, -3, TX_RC_LINSOLVER_FAILURE, nullptr},
        {6, 2, -13, TX_RC_NO_MEMORY, "ERROR: MKL PARDISO linear solver ran out of memory.\n"},
        {6, 2, -3, TX_RC_LINSOLVER_FAILURE, "ERROR: Fatal failure from MKL PARDISO routine.\n"},
        {4, 3, -3, TX_RC_LINSOLVER_FAILURE, nullptr},
        {4, 0, 0, TX_RC_LINSOLVER_FAILURE, nullptr},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.linsolver * 100 + k.job * 10);
        renew();
        model = randomModel(120, 10, 10);
        ASSERT_EQ(model.load(ctx), 0);
        setInt(TX_PARAM_PRESOLVE, 0);
        setInt(TX_PARAM_SCALE, 0);
        setInt(TX_PARAM_ALGORITHM, 4);
        setInt(TX_PARAM_LINSOLVER, k.linsolver);
        bool reached = false;
        script.activeSet = [&](TX_context* c) {
            ASSERT_EQ(activeSetInit(c), 1);
            ActiveSetState& s = *c->activeSet;
            workingSetOfAllRows(s);
            actsetAssembleAug(c, 0);
            std::vector<double> rhs(130, 1.0);
            if (k.job == 0) {
                actsetSolveAug(c, rhs.data(), 0);
            } else {
                if (k.job == 3) actsetFactorAug(c, 0);
                ldlt::ldltInjectEngineStatus(k.job, k.engineStatus, 1);
                if (k.job == 2) actsetFactorAug(c, 0);
                actsetSolveAug(c, rhs.data(), 0);
            }
            reached = true;
        };
        EXPECT_EQ(TX_solve(ctx), k.rc);
        ldlt::ldltInjectEngineStatus(0, 0, 0);
        EXPECT_FALSE(reached);
        const std::string out = puts.take();
        if (k.message) {
            EXPECT_NE(out.find(k.message), std::string::npos) << out;
        }
    }
}

}  // namespace
}  // namespace activeset_test
