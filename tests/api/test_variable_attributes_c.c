/* A plain C host names its variables and reads the names back: the string
 * array types of the name functions take C's usual arrays without casts. */
#include <stdio.h>
#include <string.h>

#include "tarvex.h"

/* Builds a two-variable context, stores two names, reads them back into buffers the caller owns,
   and then passes types and priorities as plain int arrays. A failed check prints and counts but
   does not stop the run, so later calls still execute, and main turns the count into the exit
   status. */
static int failures = 0;

#define CHECK(cond)                                                                   \
    do {                                                                              \
        if (!(cond)) {                                                                \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                               \
        }                                                                             \
    } while (0)

int main(void) {
    TX_context_ptr ctx = NULL;
    const char* names[2] = {"flow", "stock"};
    /* Eight bytes are enough for the longer name: "stock" takes six with its terminator. */
    char first[8];
    char second[8];
    /* As an argument this array decays to char**, the type the read call must accept without a
       cast. */
    char* buffers[2] = {first, second};
    int types[2] = {TX_VARTYPE_INTEGER, TX_VARTYPE_CONTINUOUS};
    int priorities[2] = {3, 3};

    CHECK(TX_new(&ctx) == 0);
    CHECK(TX_add_vars(ctx, 2, NULL) == 0);
    CHECK(TX_set_var_names_all(ctx, names) == 0);
    CHECK(TX_get_var_names_all(ctx, (int)sizeof first, buffers) == 0);
    CHECK(strcmp(first, "flow") == 0);
    CHECK(strcmp(second, "stock") == 0);
    CHECK(TX_set_var_types_all(ctx, types) == 0);
    CHECK(TX_set_mip_branching_priorities_all(ctx, priorities) == 0);
    CHECK(TX_free(&ctx) == 0);
    return failures == 0 ? 0 : 1;
}
