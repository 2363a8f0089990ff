/* A small convex mixed-integer nonlinear problem given as structure:
 *
 *   min  (x - 2)^2 + 2 (y1 - 1.4)^2 + (y2 - 2.7)^2
 *   s.t. x^2 + y1 <= 4,  y1 + y2 <= 3.5,
 *        0 <= x <= 5 continuous,  y1, y2 integer in [0, 4].
 *
 * The branch and bound prints its log; the optimum is 0.8817968 at
 * (sqrt 3, 1, 2). */
#include <stdio.h>

#include "tarvex.h"

int main(void) {
    TX_context_ptr ctx = NULL;
    if (TX_new(&ctx) != 0) return 1;

    int rc = TX_add_vars(ctx, 3, NULL);
    const double xLo[] = {0, 0, 0}, xUp[] = {5, 4, 4};
    const int types[] = {TX_VARTYPE_CONTINUOUS, TX_VARTYPE_INTEGER, TX_VARTYPE_INTEGER};
    rc = rc ? rc : TX_set_var_lobnds_all(ctx, xLo);
    rc = rc ? rc : TX_set_var_upbnds_all(ctx, xUp);
    rc = rc ? rc : TX_set_var_types_all(ctx, types);

    rc = rc ? rc : TX_add_cons(ctx, 2, NULL);
    const double cUp[] = {4.0, 3.5};
    rc = rc ? rc : TX_set_con_upbnds_all(ctx, cUp);
    const int rows[] = {0, 1, 1}, cols[] = {1, 1, 2};
    const double ones[] = {1.0, 1.0, 1.0};
    rc = rc ? rc : TX_add_con_linear_struct(ctx, 3, rows, cols, ones);
    rc = rc ? rc : TX_add_con_quadratic_term(ctx, 0, 0, 0, 1.0);

    /* x^2 + 2 y1^2 + y2^2 - 4x - 5.6 y1 - 5.4 y2 + 15.21 */
    const int diag[] = {0, 1, 2};
    const double squares[] = {1.0, 2.0, 1.0}, linear[] = {-4.0, -5.6, -5.4};
    rc = rc ? rc : TX_add_obj_quadratic_struct(ctx, 3, diag, diag, squares);
    rc = rc ? rc : TX_add_obj_linear_struct(ctx, 3, diag, linear);
    rc = rc ? rc : TX_add_obj_constant(ctx, 15.21);
    rc = rc ? rc : TX_set_obj_goal(ctx, TX_OBJGOAL_MINIMIZE);
    if (rc != 0) {
        fprintf(stderr, "building the model failed with %d\n", rc);
        TX_free(&ctx);
        return 1;
    }

    rc = TX_solve(ctx);
    double obj = 0.0, x[3] = {0, 0, 0};
    TX_get_obj_value(ctx, &obj);
    TX_get_var_primal_values_all(ctx, x);
    printf("return code %d, objective %.7f at (%.6f, %.0f, %.0f)\n", rc, obj, x[0], x[1], x[2]);
    TX_free(&ctx);
    return rc == TX_RC_SOLVED ? 0 : 1;
}
