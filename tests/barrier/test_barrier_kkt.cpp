// The multipliers the getters return after an interior-point solve, checked
// as a host checks them: stationarity of its Lagrangian with the returned
// constraint and bound multipliers, and their signs, when minimising HS71
// and when maximising its negated objective.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "hs_problems.h"
#include "host_kkt.h"
#include "puts_capture.h"
#include "tarvex.h"
#include "tarvex_params.h"

namespace {

// The problem's routine for -f: values and gradient negated, and the
// Hessian of sigma (-f) + lambda' c.
int evaluateNegated(TX_context_ptr ctx, TX_callback* cb, TX_eval_request* rq, TX_eval_result* res, void* params) {
    const hs::Problem& p = *static_cast<const hs::Problem*>(params);
    switch (rq->type) {
        case TX_EVALFC:
            p.fc(rq->x, res->objValue, res->conValues);
            *res->objValue = -*res->objValue;
            return 0;
        case TX_EVALGA:
            p.grad(rq->x, res->objGrad, res->jacValues);
            for (int j = 0; j < p.n; ++j) res->objGrad[j] = -res->objGrad[j];
            return 0;
        case TX_EVALH:
        case TX_EVALH_NO_F: {
            const double sigma = -*rq->objFactor;
            p.hess(rq->x, rq->lambda, sigma, res->hessValues);
            return 0;
        }
        default: return hs::evaluate(ctx, cb, rq, res, params);
    }
}

struct Result {
    double obj = 0.0;
    std::vector<double> x, lambda;
};

Result solve(const hs::Problem& p, int goal, int presolve, std::string& log) {
    Result r;
    TX_context_ptr ctx = nullptr;
    EXPECT_EQ(TX_new(&ctx), 0);
    PutsCapture puts;
    EXPECT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
    EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_ALGORITHM, 1), 0);
    EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_PRESOLVE, presolve), 0);
    // The conditions are checked to 1e-8: the solve is asked for that much.
    EXPECT_EQ(TX_set_double_param(ctx, TX_PARAM_OPTTOL, 1e-8), 0);
    EXPECT_EQ(TX_set_double_param(ctx, TX_PARAM_FEASTOL, 1e-10), 0);
    EXPECT_EQ(hs::load(ctx, p, goal == 1 ? &evaluateNegated : &hs::evaluate), 0);
    EXPECT_EQ(TX_set_obj_goal(ctx, goal), 0);
    EXPECT_EQ(TX_solve(ctx), 0);
    r.x.assign(static_cast<size_t>(p.n), 0.0);
    r.lambda.assign(static_cast<size_t>(p.m + p.n), 0.0);
    int status = -1;
    EXPECT_EQ(TX_get_solution(ctx, &status, &r.obj, r.x.data(), r.lambda.data()), 0);
    EXPECT_EQ(status, 0);
    // The single getters agree with the combined one.
    std::vector<double> con(static_cast<size_t>(p.m)), var(static_cast<size_t>(p.n));
    EXPECT_EQ(TX_get_con_dual_values_all(ctx, con.data()), 0);
    EXPECT_EQ(TX_get_var_dual_values_all(ctx, var.data()), 0);
    for (int i = 0; i < p.m; ++i) EXPECT_EQ(con[i], r.lambda[i]) << "constraint " << i;
    for (int j = 0; j < p.n; ++j) EXPECT_EQ(var[j], r.lambda[p.m + j]) << "variable " << j;
    EXPECT_EQ(TX_free(&ctx), 0);
    log = puts.take();
    return r;
}

TEST(BarrierMultipliers, Hs71MeetsTheHostsConditionsMinimisedAndMaximised) {
    const hs::Problem& p = *hs::find("HS71");
    for (int presolve : {0, 1}) {
        SCOPED_TRACE(::testing::Message() << "presolve " << presolve);
        std::vector<Result> runs;
        for (int goal : {0, 1}) {
            SCOPED_TRACE(goal == 1 ? "maximise -f" : "minimise f");
            std::string log;
            Result r = solve(p, goal, presolve, log);
            const double sign = goal == 1 ? -1.0 : 1.0;
            EXPECT_NEAR(r.obj, sign * p.fStar, 1e-6 * p.fStar) << log;

            double f = 0.0;
            std::vector<double> c(static_cast<size_t>(p.m)), g(static_cast<size_t>(p.n)),
                J(static_cast<size_t>(p.m * p.n));
            p.fc(r.x.data(), &f, c.data());
            p.grad(r.x.data(), g.data(), J.data());
            for (double& gj : g) gj *= sign;
            const kkt::Model model{goal, p.xLo, p.xUp, p.cLo, p.cUp};
            kkt::expectConditions(model, r.x, c, g, J, r.lambda, {1e-6, 1e-8, 1e-6});
            // The constraints that hold the optimum carry multipliers of
            // their side's sign: c0 >= 25 and x0 >= 1 (lower sides), c1 = 40.
            EXPECT_GT(sign * -r.lambda[0], 0.1) << log;
            EXPECT_GT(std::fabs(r.lambda[1]), 0.1) << log;
            EXPECT_GT(sign * -r.lambda[p.m + 0], 0.1) << log;
            runs.push_back(std::move(r));
        }
        // Same point; every multiplier changes sign with the objective.
        for (int j = 0; j < p.n; ++j) EXPECT_NEAR(runs[1].x[j], runs[0].x[j], 1e-6) << "x" << j;
        for (int k = 0; k < p.m + p.n; ++k)
            EXPECT_NEAR(runs[1].lambda[k], -runs[0].lambda[k], 1e-6 * std::max(1.0, std::fabs(runs[0].lambda[k])))
                << "lambda" << k;
    }
}

}  // namespace
