// LPs of few rows and many columns, solved through the public API by the
// interior point: their Newton systems are factorised through the rows alone.
// Columns bounded on both sides, their bounds eliminated from the system.
// Covering rows (each column in its own row, every column in one shared row)
// whose optimum is each row's cheapest column, checked on the objective and
// on the point, at 1 and 8 threads with the same bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "barrier/linsys/linsys.h"
#include "barrier/linsys/linsys_schur.h"
#include "core/context.h"
#include "tarvex.h"
#include "tarvex_params.h"

namespace {

struct FewRowsCase {
    const char* name;
    int rows;       // covering rows
    int columns;
    double cap;     // upper bound of every column
    bool presolve;
    int barLinsys;  // -1 the automatic form (bounds eliminated from 10,000 bounded columns on)
};

struct Answer {
    int rc = 0;
    double objective = NAN;
    std::vector<double> x;
    bool throughRows = false;  // the last factorisation went through the rows' Schur complement
};

double cost(int j) { return 1.0 + ((j * 37) % 101) / 100.0 + j * 1e-6; }

// min c'x: sum_{j mod rows = i} x_j >= 1 for every row i, and the shared row
// sum_j x_j <= rows + 5, which the optimum leaves slack.
Answer solveFewRows(const FewRowsCase& c, int threads, std::vector<double>* rowLo, std::vector<double>* rowUp,
                    std::vector<int>* rowOf) {
    const int n = c.columns, m = c.rows + 1;
    std::vector<double> obj(n), xLo(n, 0.0), xUp(n, c.cap), cLo(m, 1.0), cUp(m, 1e20);
    cLo[c.rows] = -1e20;
    cUp[c.rows] = c.rows + 5.0;
    std::vector<int> ic, iv;
    std::vector<double> a;
    for (int j = 0; j < n; ++j) {
        obj[j] = cost(j);
        ic.push_back(j % c.rows);
        iv.push_back(j);
        a.push_back(1.0);
        ic.push_back(c.rows);
        iv.push_back(j);
        a.push_back(1.0);
    }
    *rowLo = cLo;
    *rowUp = cUp;
    *rowOf = ic;
    TX_context_ptr ctx = nullptr;
    EXPECT_EQ(TX_new(&ctx), 0);
    EXPECT_EQ(TX_load_lp(ctx, n, obj.data(), xLo.data(), xUp.data(), m, cLo.data(), cUp.data(),
                         static_cast<int64_t>(a.size()), ic.data(), iv.data(), a.data()),
              0);
    EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_OUTLEV, 0), 0);
    EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_ALGORITHM, 1), 0);
    EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_PRESOLVE, c.presolve ? 1 : 0), 0);
    EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_BAR_LINSYS, c.barLinsys), 0);
    EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_NUMTHREADS, threads), 0);
    Answer r;
    r.rc = TX_solve(ctx);
    r.x.assign(n, NAN);
    int status = 0;
    EXPECT_EQ(TX_get_solution(ctx, &status, &r.objective, r.x.data(), nullptr), 0);
    const KKTSystem* kkt = ctx->kktSystem;
    r.throughRows = kkt != nullptr && kkt->rowSchur != nullptr && kkt->rowSchur->active;
    EXPECT_EQ(TX_free(&ctx), 0);
    return r;
}

TEST(LinsysFewRows, LpAtItsOptimumAtEveryThreadCount) {
    const FewRowsCase cases[] = {
        {"12 rows, bounds eliminated", 12, 600, 1.0, false, 2},
        {"30 rows, bounds eliminated, presolved", 30, 3000, 4.0, true, 2},
        {"40 rows, automatic form", 40, 12000, 1.0, false, -1},
    };
    for (const FewRowsCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> best(c.rows, INFINITY);
        for (int j = 0; j < c.columns; ++j) best[j % c.rows] = std::min(best[j % c.rows], cost(j));
        double known = 0.0;
        for (double b : best) known += b;

        std::vector<double> cLo, cUp;
        std::vector<int> rowOf;
        const Answer one = solveFewRows(c, 1, &cLo, &cUp, &rowOf);
        ASSERT_EQ(one.rc, 0);
        EXPECT_TRUE(one.throughRows);
        EXPECT_NEAR(one.objective, known, 1e-6 * known);
        std::vector<double> act(c.rows + 1, 0.0);
        double cx = 0.0;
        for (int j = 0; j < c.columns; ++j) {
            EXPECT_GE(one.x[j], -1e-7);
            EXPECT_LE(one.x[j], c.cap + 1e-7);
            act[j % c.rows] += one.x[j];
            act[c.rows] += one.x[j];
            cx += cost(j) * one.x[j];
        }
        for (int i = 0; i <= c.rows; ++i) {
            EXPECT_GE(act[i], cLo[i] - 1e-6) << "row " << i;
            EXPECT_LE(act[i], cUp[i] + 1e-6) << "row " << i;
        }
        EXPECT_NEAR(cx, one.objective, 1e-6 * known);

        const Answer eight = solveFewRows(c, 8, &cLo, &cUp, &rowOf);
        EXPECT_EQ(eight.rc, one.rc);
        EXPECT_EQ(eight.objective, one.objective);
        EXPECT_EQ(eight.x, one.x);
    }
}

}  // namespace
