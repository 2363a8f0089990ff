/* A plain C host sets, reads and documents options through the public header
 * and its macros, and reads options from a stream of its own. */
#include <stdio.h>
#include <string.h>

#include "tarvex.h"

/* Counted by CHECK and turned into the exit status at the end, which is how this program reports
   failure without a test framework. */
static int failures = 0;

/* A failed check prints the condition's text and the run goes on, so later code must not rely on
   an earlier CHECK having passed. The do-while makes the macro one statement that takes a
   semicolon. */
#define CHECK(cond)                                                              \
    do {                                                                         \
        if (!(cond)) {                                                           \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                          \
        }                                                                        \
    } while (0)

int main(void) {
    TX_context_ptr h = TXR_new();
    int value = -1;
    double real = 0.0;
    char name[32];
    char doc[256];

    CHECK(h != NULL);
    CHECK(TX_set_int_param(h, TX_PARAM_OUTLEV, TX_OUTLEV_NONE) == 0);
    CHECK(TX_set_char_param_by_name(h, "algorithm", "sqp") == 0);
    CHECK(TX_get_int_param(h, TX_PARAM_ALGORITHM, &value) == 0 && value == TX_ALG_ACT_SQP);
    CHECK(TXR_set_double_param(h, TX_PARAM_FEASTOLABS, 1e-4) == 0);
    CHECK(TX_get_double_param_by_name(h, "feastol_abs", &real) == 0 && real == 1e-4);
    CHECK(TX_get_param_name(h, TX_PARAM_MULTISTART, name, sizeof name) == 0 && strcmp(name, "ms_enable") == 0);
    CHECK(TX_get_param_id(h, "mip_implications", &value) == 0 && value == TX_PARAM_MIP_IMPLICATNS);
    /* The 11 characters compared are the value, its name and the separator; the description after
       them is left open. */
    CHECK(TX_get_param_value_doc(h, TX_PARAM_HESSOPT, TX_HESSOPT_LBFGS, doc, sizeof doc) == 0 &&
          strncmp(doc, "6 (lbfgs): ", 11) == 0);
    CHECK(TX_get_param_type(h, TX_PARAM_OUTNAME, &value) == 0 && value == TX_PARAMTYPE_STRING);
    CHECK(TX_set_int_param(h, 4013, 1) == TX_RC_BAD_PARAM);
    {
        FILE* f = tmpfile();
        /* Starts at -1 so that a 0 afterwards proves the call wrote it. */
        int named = -1;
        CHECK(f != NULL);
        if (f) {
            fputs("maxit 12\noutlev iter\n", f);
            /* The stream has just been written, so it has to be repositioned before it can be
               read, and the reader starts wherever the stream stands. */
            rewind(f);
            CHECK(TXR_load_param_filep(h, f, 0, &named) == 0 && named == 0);
            CHECK(TX_get_int_param(h, TX_PARAM_MAXIT, &value) == 0 && value == 12);
            CHECK(TX_get_int_param(h, TX_PARAM_OUTLEV, &value) == 0 && value == TX_OUTLEV_ITER);
            fclose(f);
        }
    }
    CHECK(TX_load_param_file(h, NULL) == TX_RC_FILE_OPEN_ERROR);
    CHECK(TX_reset_params_to_defaults(h) == 0);
    CHECK(TXR_get_double_param(h, TX_PARAM_FEASTOLABS, &real) == 0 && real == 1e-3);
    CHECK(TXR_get_int_param(h, TX_PARAM_ALGORITHM, &value) == 0 && value == TX_ALG_AUTOMATIC);
    /* The handle is passed by address because freeing also sets it to null. */
    CHECK(TXR_free(&h) == 0 && h == NULL);
    return failures == 0 ? 0 : 1;
}
