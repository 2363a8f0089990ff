/* A host that solves problem 71 of the Hock-Schittkowski collection through
 * evaluation callbacks:
 *
 *   min   x0 x3 (x0 + x1 + x2) + x2
 *   s.t.  x0 x1 x2 x3 >= 25
 *         x0^2 + x1^2 + x2^2 + x3^2 = 40
 *         1 <= x <= 5,   start (1, 5, 5, 1).
 *
 * One routine answers every request: values, first derivatives and the
 * Hessian of the Lagrangian (upper triangle). The solver prints its log to
 * standard output; the host prints the solution it reads back. */
#include <stdio.h>

#include "tarvex.h"
#include "tarvex_params.h"

/* Hessian pattern, upper triangle by rows. */
static const int kHessRows[10] = {0, 0, 0, 0, 1, 1, 1, 2, 2, 3};
static const int kHessCols[10] = {0, 1, 2, 3, 1, 2, 3, 2, 3, 3};

static int evaluate(TX_context_ptr ctx, TX_callback* cb, TX_eval_request* rq, TX_eval_result* res, void* params) {
    const double* x = rq->x;
    (void)ctx;
    (void)cb;
    (void)params;
    switch (rq->type) {
        case TX_EVALFC:
            res->objValue[0] = x[0] * x[3] * (x[0] + x[1] + x[2]) + x[2];
            res->conValues[0] = x[0] * x[1] * x[2] * x[3];
            res->conValues[1] = x[0] * x[0] + x[1] * x[1] + x[2] * x[2] + x[3] * x[3];
            return 0;
        case TX_EVALGA:
            res->objGrad[0] = x[3] * (2.0 * x[0] + x[1] + x[2]);
            res->objGrad[1] = x[0] * x[3];
            res->objGrad[2] = x[0] * x[3] + 1.0;
            res->objGrad[3] = x[0] * (x[0] + x[1] + x[2]);
            res->jacValues[0] = x[1] * x[2] * x[3];
            res->jacValues[1] = x[0] * x[2] * x[3];
            res->jacValues[2] = x[0] * x[1] * x[3];
            res->jacValues[3] = x[0] * x[1] * x[2];
            res->jacValues[4] = 2.0 * x[0];
            res->jacValues[5] = 2.0 * x[1];
            res->jacValues[6] = 2.0 * x[2];
            res->jacValues[7] = 2.0 * x[3];
            return 0;
        case TX_EVALH:
        case TX_EVALH_NO_F: {
            /* sigma times the objective's Hessian plus the multipliers times
             * the constraints' Hessians. */
            const double s = *rq->objFactor;
            const double* l = rq->lambda;
            double* h = res->hessValues;
            h[0] = s * 2.0 * x[3] + 2.0 * l[1];
            h[1] = s * x[3] + l[0] * x[2] * x[3];
            h[2] = s * x[3] + l[0] * x[1] * x[3];
            h[3] = s * (2.0 * x[0] + x[1] + x[2]) + l[0] * x[1] * x[2];
            h[4] = 2.0 * l[1];
            h[5] = l[0] * x[0] * x[3];
            h[6] = s * x[0] + l[0] * x[0] * x[2];
            h[7] = 2.0 * l[1];
            h[8] = s * x[0] + l[0] * x[0] * x[1];
            h[9] = 2.0 * l[1];
            return 0;
        }
        default:
            return -500; /* no other request is registered */
    }
}

int main(void) {
    const double xLo[4] = {1, 1, 1, 1}, xUp[4] = {5, 5, 5, 5}, x0[4] = {1, 5, 5, 1};
    const double cLo[2] = {25, 40}, cUp[2] = {TX_INFBOUND, 40};
    const int cons[2] = {0, 1}, gradVars[4] = {0, 1, 2, 3};
    const int jacCons[8] = {0, 0, 0, 0, 1, 1, 1, 1}, jacVars[8] = {0, 1, 2, 3, 0, 1, 2, 3};
    TX_context_ptr ctx = NULL;
    TX_callback* cb = NULL;
    double x[4], lambda[6], c[2], obj = 0.0, feasError = 0.0, optError = 0.0;
    int status = 0, iterations = 0, fcEvals = 0, i;

    if (TX_new(&ctx) != 0 || !ctx) return 1;
    if (TX_add_vars(ctx, 4, NULL) || TX_set_var_lobnds_all(ctx, xLo) || TX_set_var_upbnds_all(ctx, xUp) ||
        TX_set_var_primal_init_values_all(ctx, x0) || TX_add_cons(ctx, 2, NULL) || TX_set_con_lobnds_all(ctx, cLo) ||
        TX_set_con_upbnds_all(ctx, cUp) || TX_add_eval_callback(ctx, 1, 2, cons, evaluate, &cb) ||
        TX_set_cb_grad(ctx, cb, 4, gradVars, 8, jacCons, jacVars, evaluate) ||
        TX_set_cb_hess(ctx, cb, 10, kHessRows, kHessCols, evaluate)) {
        fprintf(stderr, "hs071: building the model failed\n");
        TX_free(&ctx);
        return 1;
    }
    /* The interior-point method with direct steps. */
    TX_set_int_param(ctx, TX_PARAM_ALGORITHM, 1);

    TX_solve(ctx);
    TX_get_solution(ctx, &status, &obj, x, lambda);
    TX_get_con_values_all(ctx, c);
    TX_get_abs_feas_error(ctx, &feasError);
    TX_get_abs_opt_error(ctx, &optError);
    TX_get_number_iters(ctx, &iterations);
    TX_get_number_FC_evals(ctx, &fcEvals);

    printf("\nhs071: status %d, objective %.10f after %d iterations (%d function evaluations)\n", status, obj,
           iterations, fcEvals);
    for (i = 0; i < 4; ++i) printf("  x[%d] = %.10f   bound multiplier % .6e\n", i, x[i], lambda[2 + i]);
    for (i = 0; i < 2; ++i) printf("  c[%d] = %.10f   multiplier % .6e\n", i, c[i], lambda[i]);
    printf("  feasibility error %.3e, optimality error %.3e\n", feasError, optError);
    TX_free(&ctx);
    return status == 0 ? 0 : 2;
}
