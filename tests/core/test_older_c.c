/* A plain C host of the older interface: Hock-Schittkowski problem 71 loaded
 * in one call, its routines set one kind at a time, then TXR_solve. */
#include <math.h>
#include <stdio.h>

#include "tarvex.h"

/* Counts failed checks; main turns a nonzero count into exit status 1. */
static int failures = 0;

/* Reports a failed condition with its source text and carries on, so one run can show several
   failures. The do/while wrapper makes the macro a single statement, which lets it serve as the
   body of the for loop in main. */
#define CHECK(cond)                                                                   \
    do {                                                                              \
        if (!(cond)) {                                                                \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                               \
        }                                                                             \
    } while (0)

/* Values, first derivatives (Jacobian row by row) and the Hessian of the
 * Lagrangian (upper triangle row by row). */
static int hs71(int request, int n, int m, int nnzJ, int nnzH, const double* x, const double* lambda, double* obj,
                double* c, double* g, double* jac, double* h, double* hv, void* userParams) {
    (void)n, (void)m, (void)nnzJ, (void)nnzH, (void)hv, (void)userParams;
    /* One routine serves all three callbacks, and the request code tells which outputs to fill. An
       unknown request falls through to the -1 at the end. */
    if (request == TX_EVALFC) {
        *obj = x[0] * x[3] * (x[0] + x[1] + x[2]) + x[2];
        c[0] = x[0] * x[1] * x[2] * x[3];
        c[1] = x[0] * x[0] + x[1] * x[1] + x[2] * x[2] + x[3] * x[3];
        return 0;
    }
    if (request == TX_EVALGA) {
        int k;
        g[0] = x[3] * (2 * x[0] + x[1] + x[2]);
        g[1] = x[0] * x[3];
        g[2] = x[0] * x[3] + 1;
        g[3] = x[0] * (x[0] + x[1] + x[2]);
        /* Entries must follow the order of jacVars and jacCons in main: jac[0] to jac[3] belong to
           the product constraint, jac[4] to jac[7] to the sum of squares. */
        jac[0] = x[1] * x[2] * x[3];
        jac[1] = x[0] * x[2] * x[3];
        jac[2] = x[0] * x[1] * x[3];
        jac[3] = x[0] * x[1] * x[2];
        for (k = 0; k < 4; ++k) jac[4 + k] = 2 * x[k];
        return 0;
    }
    if (request == TX_EVALH || request == TX_EVALH_NO_F) {
        /* TX_EVALH_NO_F asks for the constraint part alone, so the factor s removes the
           objective's terms. */
        const double s = request == TX_EVALH ? 1.0 : 0.0;
        const double* l = lambda;
        /* The ten entries follow hessRows and hessCols in main: h[0] to h[3] are row 0, h[4] to
           h[6] row 1, h[7] and h[8] row 2, h[9] row 3. The product constraint is linear in each
           single variable, so l[0] does not appear on the diagonal. */
        h[0] = s * 2 * x[3] + 2 * l[1];
        h[1] = s * x[3] + l[0] * x[2] * x[3];
        h[2] = s * x[3] + l[0] * x[1] * x[3];
        h[3] = s * (2 * x[0] + x[1] + x[2]) + l[0] * x[1] * x[2];
        h[4] = 2 * l[1];
        h[5] = l[0] * x[0] * x[3];
        h[6] = s * x[0] + l[0] * x[0] * x[2];
        h[7] = 2 * l[1];
        h[8] = s * x[0] + l[0] * x[0] * x[1];
        h[9] = 2 * l[1];
        return 0;
    }
    return -1;
}

int main(void) {
    /* The upper limit 1e20 cannot bind, as the product is at most 5^4 = 625 within the variable
       bounds; equal limits of 40 make the second constraint an equality. The start misses it, with
       a sum of squares of 52. */
    const double xLo[] = {1, 1, 1, 1}, xUp[] = {5, 5, 5, 5}, cLo[] = {25, 40}, cUp[] = {1e20, 40}, x0[] = {1, 5, 5, 1};
    const int cType[] = {TXR_CONTYPE_GENERAL, TXR_CONTYPE_GENERAL};
    const int jacVars[] = {0, 1, 2, 3, 0, 1, 2, 3}, jacCons[] = {0, 0, 0, 0, 1, 1, 1, 1};
    const int hessRows[] = {0, 0, 0, 0, 1, 1, 1, 2, 2, 3}, hessCols[] = {0, 1, 2, 3, 1, 2, 3, 2, 3, 3};
    const double expected[] = {1.0, 4.7429996, 3.8211500, 1.3794083};
    /* lambda needs room for n + m = 4 + 2 multipliers, and x for the 4 variables. */
    double x[4], lambda[6], obj = 0.0;
    int j;
    TX_context_ptr ctx = TXR_new();

    CHECK(ctx != NULL);
    CHECK(TXR_set_int_param(ctx, TX_PARAM_OUTLEV, 0) == 0);
    CHECK(TXR_init_problem(ctx, 4, TX_OBJGOAL_MINIMIZE, TXR_OBJTYPE_GENERAL, xLo, xUp, 2, cType, cLo, cUp, 8, jacVars,
                           jacCons, 10, hessRows, hessCols, x0, NULL) == 0);
    CHECK(TXR_set_func_callback(ctx, &hs71) == 0);
    CHECK(TXR_set_grad_callback(ctx, &hs71) == 0);
    CHECK(TXR_set_hess_callback(ctx, &hs71) == 0);
    CHECK(TXR_solve(ctx, x, lambda, 0, &obj, NULL, NULL, NULL, NULL, NULL) == 0);
    CHECK(fabs(obj - 17.0140173) < 1e-6);
    for (j = 0; j < 4; ++j) CHECK(fabs(x[j] - expected[j]) < 1e-5);
    CHECK(TXR_free(&ctx) == 0);
    /* TXR_free takes the address of the pointer and must leave it NULL, so that the host does not
       keep a stale context. */
    CHECK(ctx == NULL);
    return failures == 0 ? 0 : 1;
}
