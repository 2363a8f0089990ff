// The active-set method end to end through the C API: Hock-Schittkowski
// problems, linear programs, the limits, and the crossover after an
// interior-point run. A solve that says optimal is checked as a host checks
// it: the objective against the published value and the first-order
// conditions with the returned multipliers.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "hs_problems.h"
#include "host_kkt.h"
#include "puts_capture.h"
#include "tarvex.h"
#include "tarvex_params.h"

namespace {

struct Outcome {
    int rc = 0;
    double obj = 0.0;
    int iterations = 0;
    std::vector<double> x, lambda;
    std::string log;
};

struct Solver {
    TX_context_ptr ctx = nullptr;
    PutsCapture puts;
    Solver() {
        EXPECT_EQ(TX_new(&ctx), 0);
        EXPECT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
    }
    ~Solver() { EXPECT_EQ(TX_free(&ctx), 0); }
    void setInt(int param, int value) { EXPECT_EQ(TX_set_int_param(ctx, param, value), 0); }
    void setDouble(int param, double value) { EXPECT_EQ(TX_set_double_param(ctx, param, value), 0); }
    Outcome solve(int n, int m) {
        Outcome r;
        r.rc = TX_solve(ctx);
        r.x.assign(static_cast<size_t>(n), 0.0);
        r.lambda.assign(static_cast<size_t>(m + n), 0.0);
        int status = 0;
        EXPECT_EQ(TX_get_solution(ctx, &status, &r.obj, r.x.data(), r.lambda.data()), 0);
        EXPECT_EQ(TX_get_number_iters(ctx, &r.iterations), 0);
        r.log = puts.take();
        return r;
    }
};

// The host's conditions at the returned point of a problem with routines.
void expectKkt(const hs::Problem& p, const Outcome& r, const kkt::Tolerances& tol = {1e-6, 1e-8, 1e-6}) {
    double f = 0.0;
    std::vector<double> c(static_cast<size_t>(p.m)), g(static_cast<size_t>(p.n)), J(static_cast<size_t>(p.m * p.n));
    p.fc(r.x.data(), &f, c.data());
    p.grad(r.x.data(), g.data(), J.data());
    const kkt::Model model{0, p.xLo, p.xUp, p.cLo, p.cUp};
    kkt::expectConditions(model, r.x, c, g, J, r.lambda, tol);
}

TEST(ActiveSetSolve, HockSchittkowskiProblemsReachTheirOptima) {
    for (const char* name : {"HS6", "HS14", "HS21", "HS35", "HS43", "HS71"}) {
        SCOPED_TRACE(name);
        const hs::Problem& p = *hs::find(name);
        Solver s;
        s.setInt(TX_PARAM_ALGORITHM, 3);
        // The conditions are checked to 1e-8: the solve is asked for that much.
        s.setDouble(TX_PARAM_FEASTOL, 1e-10);
        ASSERT_EQ(hs::load(s.ctx, p), 0);
        const Outcome r = s.solve(p.n, p.m);
        ASSERT_EQ(r.rc, 0) << r.log;
        EXPECT_NEAR(r.obj, p.fStar, 1e-6 * std::max(1.0, std::fabs(p.fStar))) << r.log;
        expectKkt(p, r);
        std::printf("%s rc %d obj %.10g iters %d\n", name, r.rc, r.obj, r.iterations);
    }
}

}  // namespace
