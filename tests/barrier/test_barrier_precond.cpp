// The CG constraint preconditioner against a dense reference: M = L L' from
// the stored factor, B and C from the barrier Jacobian, and the application
// M^-1 z - M^-1 C'(C M^-1 C')+ C M^-1 z with z = r_x + B' r_s. Also the
// assembly of M = H + W'W, the factor's storage, and the set-up's failures.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "barrier/barrier_internal.h"
#include "barrier/barrier_precond.h"
#include "core/memory.h"
#include "qp_barrier.h"

namespace {

using qp_barrier::Matrix;
using qp_barrier::norm2;
using qp_barrier::QpModel;

Matrix zeros(size_t rows, size_t cols) { return Matrix(rows, std::vector<double>(cols, 0.0)); }

// A symmetric positive definite matrix of order n, the same for a seed.
Matrix randomSpd(int n, unsigned seed) {
    // A fixed seed makes a failing case repeatable, since mt19937 yields the same sequence for it
    // in every run.
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Matrix r = zeros(static_cast<size_t>(n), static_cast<size_t>(n)), h = r;
    for (auto& row : r)
        for (double& e : row) e = u(gen);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            // Builds h = r'r + n I. The term r'r has no negative eigenvalue, so the n on the
            // diagonal keeps every eigenvalue at n or above: for order 5 none falls below 5,
            // whatever the random draw.
            double s = i == j ? n : 0.0;
            for (int k = 0; k < n; ++k) {
                const std::vector<double>& rk = r[static_cast<size_t>(k)];
                s += rk[static_cast<size_t>(i)] * rk[static_cast<size_t>(j)];
            }
            h[static_cast<size_t>(i)][static_cast<size_t>(j)] = s;
        }
    return h;
}

// One instance for the dense comparison. The two last members are turned into parameters before
// the model is loaded, and a negative pmem leaves that parameter untouched.
struct Case {
    const char* name;
    QpModel model;
    bool relaxEqualities;
    int pmem;  // < 0: the default
};

std::vector<Case> cases() {
    QpModel mixed;
    mixed.n = 5;
    mixed.hess = randomSpd(5, 1);
    mixed.eqRows = {{1, 2, 0, -1, 0.5}, {0, 1, 1, 1, -2}};
    mixed.ineqRows = {{1, 0, 0, 3, 1}, {-1, 1, 2, 0, 0}};
    mixed.ineqLo = {-10, -8};
    // Variable 3 has no finite bound and the others have one or two, so one-sided, two-sided and
    // free variables meet in a single model.
    mixed.lo = {-3, -3, -TX_INFBOUND, -TX_INFBOUND, -2};
    mixed.up = {TX_INFBOUND, TX_INFBOUND, 4, TX_INFBOUND, 2};

    QpModel diagonal = QpModel::diagonal({1, 4, 9});
    diagonal.eqRows = {{1, 1, 1}};

    QpModel dependent;
    dependent.n = 4;
    dependent.hess = randomSpd(4, 2);
    // The third row is the sum of the first two, (1,0,2,1) + (0,1,-1,1) = (1,1,1,2), so C M^-1 C'
    // is singular and a plain inverse of it does not exist.
    dependent.eqRows = {{1, 0, 2, 1}, {0, 1, -1, 1}, {1, 1, 1, 2}};
    dependent.ineqRows = {{1, 1, 0, 0}};
    dependent.ineqLo = {-5};

    // Without equality rows C is empty unless the layout adds rows of its own, which leaves M^-1 z
    // as the whole x part of the answer.
    QpModel slacksOnly = mixed;
    slacksOnly.eqRows.clear();

    return {
        {"random SPD H, slack rows and two equality rows", mixed, false, -1},
        {"diagonal H without slack rows", diagonal, false, -1},
        {"rank-deficient equality block", dependent, false, -1},
        {"slack rows only", slacksOnly, false, -1},
        {"relaxed equalities: nSys > n", mixed, true, -1},
        {"cg_pmem 0", mixed, false, 0},
    };
}

// Fixture that switches the preconditioner on before a model is loaded. A test loads, calls
// start(), then project(), and after that reads the state through the helpers below, which all
// refer to the iterate project() worked on.
struct Precond : qp_barrier::QpBarrier {
    void SetUp() override {
        QpBarrier::SetUp();
        setInt(TX_PARAM_CG_PRECOND, 1);
    }
    // Central multipliers mu / s on the slack rows, as the iterations keep
    // them; then the values and the factor of this iterate.
    int project() {
        BarrierState& b = state();
        const BarrierLayout& L = b.layout;
        for (int32_t row = 0; row < L.mSys; ++row) {
            // slackOfRow gives a position in x, while slackIndexOfRow, used further down, counts
            // slacks from 0 and needs nSys added. Rows without a slack keep the multiplier they
            // had.
            const int32_t slack = L.slackOfRow(row);
            // Makes lambda times slack equal mu on each slack row: with mu 0.1 and a slack of 0.5
            // the multiplier becomes 0.2.
            if (slack >= 0) b.lambda[row] = b.mu / b.x[slack];
        }
        return runArmed(ctx, false, [&] {
            precondProjection(ctx);
            return 0;
        });
    }
    const CgPreconditioner& P() { return state().precond; }

    Matrix factorL() {
        // Unpacks the stored factor into a dense lower triangle. The diagonal is held apart from
        // the columns below it, and both lColStart and lRow count from 1, hence the subtractions:
        // starts of 1 and 3 give column 0 the entries at 0 and 1.
        const CgPreconditioner& p = P();
        const size_t n = static_cast<size_t>(p.nSys);
        Matrix L = zeros(n, n);
        for (size_t j = 0; j < n; ++j) {
            L[j][j] = p.lDiag[j];
            for (int64_t k = p.lColStart[j] - 1; k < p.lColStart[j + 1] - 1; ++k)
                L[static_cast<size_t>(p.lRow[k] - 1)][j] = p.lValues[k];
        }
        return L;
    }
    // B (slack rows x nSys) and the rows of C (rows without a slack).
    void jacobianBlocks(Matrix* B, Matrix* C) {
        const BarrierState& b = state();
        const BarrierLayout& L = b.layout;
        const size_t n = static_cast<size_t>(L.nSys);
        *B = zeros(static_cast<size_t>(L.slackCount), n);
        // Maps a Jacobian row to its place in C and stays -1 for rows with a slack. It is filled
        // before the entries are read, so their order does not matter.
        std::vector<int32_t> cRow(static_cast<size_t>(L.mSys), -1);
        C->clear();
        for (int32_t row = 0; row < L.mSys; ++row)
            if (L.slackIndexOfRow(row) < 0) {
                cRow[static_cast<size_t>(row)] = static_cast<int32_t>(C->size());
                C->push_back(std::vector<double>(n, 0.0));
            }
        for (int64_t k = 0; k < b.jac.nnz; ++k) {
            const int32_t row = b.jac.rowIndex[k], col = b.jac.colIndex[k];
            // Columns from nSys on belong to the slacks, which are no part of B or C.
            if (col >= L.nSys) continue;
            const int32_t s = L.slackIndexOfRow(row);
            const double a = b.jac.values[k];
            // B holds the Jacobian row divided by its slack value, so it changes with the iterate
            // and must be taken from the same x the factor was built on. Repeated entries of one
            // position add up.
            if (s >= 0)
                (*B)[static_cast<size_t>(s)][static_cast<size_t>(col)] += a / b.x[L.nSys + s];
            else
                (*C)[static_cast<size_t>(cRow[static_cast<size_t>(row)])][static_cast<size_t>(col)] += a;
        }
    }
};

// Taking the second factor by rows lets product(L, L) give L L', and lets a list of solved rows
// M^-1 c_i stand for M^-1 C'.
Matrix product(const Matrix& a, const Matrix& bt) {  // a b' for b given by rows
    Matrix out = zeros(a.size(), bt.size());
    for (size_t i = 0; i < a.size(); ++i)
        for (size_t j = 0; j < bt.size(); ++j)
            for (size_t k = 0; k < a[i].size(); ++k) out[i][j] += a[i][k] * bt[j][k];
    return out;
}

// The rows of C that span its row space.
Matrix independentRows(const Matrix& C) {
    // Gram-Schmidt: each row loses its components along the unit vectors in basis, and the
    // original row, not the remainder, is kept if something is left. For the rank-deficient case
    // above the third row reduces to about zero and two rows remain.
    Matrix basis, kept;
    for (const auto& row : C) {
        std::vector<double> q = row;
        for (const auto& b : basis) {
            double s = 0.0;
            for (size_t j = 0; j < q.size(); ++j) s += b[j] * q[j];
            for (size_t j = 0; j < q.size(); ++j) q[j] -= s * b[j];
        }
        const double len = norm2(q);
        // The threshold is relative for long rows and absolute for rows shorter than 1, so a zero
        // row is dropped too and the division below never meets a zero length.
        if (len <= 1e-10 * std::max(1.0, norm2(row))) continue;
        for (double& e : q) e /= len;
        basis.push_back(q);
        kept.push_back(row);
    }
    return kept;
}

TEST_F(Precond, ApplicationMatchesTheDenseReference) {
    for (const Case& k : cases()) {
        SCOPED_TRACE(k.name);
        // Parameters must be set between the restart and the load, so that one case's settings do
        // not carry into the next and start() already sees them.
        restart();
        if (k.relaxEqualities) setInt(TX_PARAM_BAR_RELAXCONS, 1);
        if (k.pmem >= 0) setInt(TX_PARAM_CG_PMEM, k.pmem);
        load(k.model);
        ASSERT_EQ(start(), 0) << puts.text;
        const BarrierLayout& lay = state().layout;
        if (k.relaxEqualities) {
            ASSERT_GT(lay.nSys, lay.n);
        }
        ASSERT_EQ(P().built, 1);
        ASSERT_EQ(project(), 0);
        ASSERT_EQ(state().precondReady, 1);
        ASSERT_EQ(state().precondDisabled, 0);

        const size_t n = static_cast<size_t>(lay.nSys), ns = static_cast<size_t>(lay.slackCount);
        Matrix B, C;
        jacobianBlocks(&B, &C);
        const Matrix L = factorL();
        // M comes from the stored factor instead of H + W'W, so the application can be checked
        // even with cg_pmem 0, where the factor need not be exact.
        const Matrix M = product(L, L);
        if (k.pmem == 0) {
            // With cg_pmem 0 the storage equals the count of off-diagonal entries, so no room for
            // fill is expected and the comparison with H + W'W is left out.
            EXPECT_EQ(P().factorCapacity, P().offDiagCount);
        } else {
            // With room for every fill entry and no shift the factor is exact:
            // M = H + W'W with w = sqrt(lambda / s) a.
            EXPECT_EQ(P().shift, 0.0);
            Matrix expect = zeros(n, n);
            // H covers the model's own variables. Columns the relaxed equalities add up to nSys
            // have no curvature and receive their entries from the slack rows alone.
            for (size_t i = 0; i < static_cast<size_t>(k.model.n); ++i)
                for (size_t j = 0; j < static_cast<size_t>(k.model.n); ++j) expect[i][j] = k.model.hess[i][j];
            const BarrierState& b = state();
            for (size_t s = 0; s < ns; ++s) {
                // Slacks are numbered with the inequality rows first and the bound rows after
                // them: with two inequality rows, slack 3 belongs to the second bound row.
                const int32_t row = s < static_cast<size_t>(lay.ineqRows)
                                        ? lay.ineqRowStart() + static_cast<int32_t>(s)
                                        : lay.boundRowStart() + static_cast<int32_t>(s) - lay.ineqRows;
                const double slack = b.x[n + s];
                // B is already divided by the slack, so the weight lambda / s on a is multiplied
                // by s twice. With lambda 0.2 and s 0.5, 0.4 times 0.25 gives 0.1, the same as
                // lambda times s. The floor of 2^-52 keeps a vanishing multiplier from dropping
                // its row.
                const double weight = std::max(b.lambda[row], 0x1p-52) * slack;  // (lambda / s) s^2
                for (size_t i = 0; i < n; ++i)
                    for (size_t j = 0; j < n; ++j) expect[i][j] += weight * B[s][i] * B[s][j];
            }
            for (size_t i = 0; i < n; ++i)
                for (size_t j = 0; j < n; ++j) {
                    EXPECT_NEAR(M[i][j], expect[i][j], 1e-10 * (1.0 + std::fabs(expect[i][j])));
                }
        }

        // The application on a few vectors against the dense formula.
        std::mt19937 gen(7);
        std::uniform_real_distribution<double> u(-2.0, 2.0);
        // The projection depends on the row space of C and not on the rows chosen to span it, so
        // independent rows give the pseudo-inverse's result while G stays invertible for the dense
        // solve.
        const Matrix Cs = independentRows(C);
        for (int trial = 0; trial < 3; ++trial) {
            // y starts at 5 so that an entry the application fails to write shows up in the checks
            // for exact zeros below.
            std::vector<double> r(n + ns), g(n + ns), y(static_cast<size_t>(lay.mSys), 5.0);
            for (double& e : r) e = u(gen);
            ASSERT_EQ(runArmed(ctx, false, [&] {
                          applyCgPreconditioner(ctx, r.data(), g.data(), y.data());
                          return 0;
                      }),
                      0);
            // Eliminates the slack part of the residual: z = r_x + B' r_s, with the slack entries
            // stored in r behind the n system entries.
            std::vector<double> z(r.begin(), r.begin() + static_cast<long>(n));
            for (size_t s = 0; s < ns; ++s)
                for (size_t j = 0; j < n; ++j) z[j] += B[s][j] * r[n + s];
            std::vector<double> gx = qp_barrier::denseSolve(M, z);
            if (!Cs.empty()) {
                Matrix minvCt;  // rows: M^-1 c_i
                for (const auto& c : Cs) minvCt.push_back(qp_barrier::denseSolve(M, c));
                // G = C M^-1 C'. Solving G t = C gx and subtracting M^-1 C' t removes the part of
                // gx that violates the rows of C.
                const Matrix G = product(Cs, minvCt);
                std::vector<double> cu(Cs.size(), 0.0);
                for (size_t i = 0; i < Cs.size(); ++i)
                    for (size_t j = 0; j < n; ++j) cu[i] += Cs[i][j] * gx[j];
                const std::vector<double> t = qp_barrier::denseSolve(G, cu);
                for (size_t i = 0; i < Cs.size(); ++i)
                    for (size_t j = 0; j < n; ++j) gx[j] -= minvCt[i][j] * t[i];
            }
            const double scale = std::max(1.0, norm2(gx));
            for (size_t j = 0; j < n; ++j) EXPECT_NEAR(g[j], gx[j], 1e-10 * scale) << "variable " << j;
            // The slack part of the answer follows from the x part as B gx, which keeps the step
            // consistent with the slack rows.
            for (size_t s = 0; s < ns; ++s) {
                double bg = 0.0;
                for (size_t j = 0; j < n; ++j) bg += B[s][j] * gx[j];
                EXPECT_NEAR(g[n + s], bg, 1e-10 * scale) << "slack " << s;
            }
            // The result meets every row without a slack.
            for (const auto& c : C) {
                double cg = 0.0;
                for (size_t j = 0; j < n; ++j) cg += c[j] * g[j];
                EXPECT_NEAR(cg, 0.0, 1e-10 * scale);
            }
            // Multipliers belong to the rows of C, so slack rows must be exactly zero, and so must
            // every row when C is empty.
            for (int32_t row = 0; row < lay.mSys; ++row) {
                if (lay.slackIndexOfRow(row) >= 0 || C.empty()) {
                    EXPECT_EQ(y[static_cast<size_t>(row)], 0.0);
                }
            }
        }
    }
}

TEST_F(Precond, DiagonalHessianWithoutSlackRowsFactorsToItsSquareRoot) {
    QpModel q = QpModel::diagonal({1, 4, 9, 0.25});
    q.eqRows = {{1, 1, 0, 0}};
    load(q);
    ASSERT_EQ(start(), 0);
    // The equality row goes into C and not into M, so M stays diagonal and its factor has no entry
    // off the diagonal.
    ASSERT_EQ(project(), 0);
    EXPECT_EQ(P().offDiagCount, 0);
    EXPECT_EQ(P().slackRows, 0);
    EXPECT_EQ(P().shift, 0.0);
    const double root[] = {1, 2, 3, 0.5};
    for (int j = 0; j < 4; ++j) EXPECT_DOUBLE_EQ(P().lDiag[j], root[j]);
}

// ---- set-up failures ----

long gFailAfter = -1;
// The hook is a plain function that receives just the context, so the allocation count reaches it
// through a global that the test sets before each start.
int precondSetupFailingAfter(TX_context* ctx) {
    // The failure abandons the call: the hook is cleared on the way out.
    struct Clear {
        ~Clear() { memorySetFailAfter(-1); }
    } clear;
    memorySetFailAfter(gFailAfter);
    return barrier_body::precondSetup(ctx);
}
int gSetupStatus = 0;
int precondSetupAnswering(TX_context*) { return gSetupStatus; }

TEST_F(Precond, FailingSetupEndsInitialisation) {
    // The barrier-layer codes of a kernel's status.
    for (const auto& [status, code] : {std::pair{1, TX_RC_NO_MEMORY}, std::pair{-1, TX_RC_INTERNAL_ERROR}}) {
        restart();
        gSetupStatus = status;
        BarrierStepHooks hooks{};
        hooks.precondSetup = &precondSetupAnswering;
        setBarrierStepHooks(ctx, &hooks);
        QpModel q = cases()[0].model;
        load(q);
        // A status answered by the set-up makes start() return -1 and leaves the code in
        // work.returnCode, whereas in the allocation loop below start() returns the code itself.
        EXPECT_EQ(start(), -1);
        EXPECT_EQ(ctx->work.returnCode, code);
        EXPECT_EQ(ctx->work.statusWord, kStatusFinished);
        setBarrierStepHooks(ctx, nullptr);
    }
    // Every allocation of the set-up failing in turn ends it with -503 and
    // leaks nothing (the sanitizer build checks); past the last one it succeeds.
    BarrierStepHooks hooks{};
    hooks.precondSetup = &precondSetupFailingAfter;
    long failures = 0;
    for (; failures < 200; ++failures) {
        restart();
        setBarrierStepHooks(ctx, &hooks);
        load(cases()[0].model);
        gFailAfter = failures;
        const int rc = start();
        // The hook comes off before the assertion, which would leave the test at once on a
        // failure.
        setBarrierStepHooks(ctx, nullptr);
        if (rc == 0) break;
        ASSERT_EQ(rc, TX_RC_NO_MEMORY) << failures;
    }
    // The lower limit shows that failures were really injected at more than ten counts, and the
    // upper one that the loop ended by a successful start and not by running out.
    EXPECT_GT(failures, 10);
    EXPECT_LT(failures, 200);
    EXPECT_EQ(P().built, 1);
}

}  // namespace
