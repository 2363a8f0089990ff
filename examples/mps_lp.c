/* Reads an LP from an MPS file (plain or gzip-compressed) named on the
 * command line, solves it and prints the objective. */
#include <stdio.h>

#include "tarvex.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE.mps[.gz]\n", argv[0]);
        return 2;
    }
    TX_context_ptr ctx = NULL;
    if (TX_new(&ctx) != 0) return 1;
    TX_set_int_param(ctx, TX_PARAM_OUTLEV, TX_OUTLEV_SUMMARY);
    /* Ten significant digits of the objective ask for a tighter optimality
     * tolerance than the default. */
    TX_set_double_param(ctx, TX_PARAM_OPTTOL, 1e-10);

    int status = TX_load_mps_file(ctx, argv[1]);
    if (status != TX_MPS_READ) {
        fprintf(stderr, "%s could not be read (status %d)\n", argv[1], status);
        TX_free(&ctx);
        return 1;
    }
    int n = 0, m = 0;
    TX_get_number_vars(ctx, &n);
    TX_get_number_cons(ctx, &m);
    printf("%s: %d variables, %d constraints\n", argv[1], n, m);

    int rc = TX_solve(ctx);
    double obj = 0.0;
    TX_get_obj_value(ctx, &obj);
    printf("return code %d, objective %.10g\n", rc, obj);
    TX_free(&ctx);
    return rc == TX_RC_SOLVED ? 0 : 1;
}
