/* A plain C host: the public header compiles as C, the older interface's
 * constructor and release behave as documented, and a model can be built. */
#define _POSIX_C_SOURCE 200809L
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "tarvex.h"

static int failures = 0;

/* A failed check prints its place and text and adds to the count, so later checks still run and
   main turns the count into the exit status. */
#define CHECK(cond)                                                      \
    do {                                                                 \
        if (!(cond)) {                                                   \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                  \
        }                                                                \
    } while (0)

/* Runs fn with one standard stream redirected into buf. */
typedef struct {
    int fd;
    FILE* stream;
    /* Duplicate of the stream's real descriptor, held from captureBegin to captureEnd so that the
       stream can be put back. */
    int saved;
    FILE* tmp;
} Capture;

static void captureBegin(Capture* c, FILE* stream) {
    c->stream = stream;
    c->fd = fileno(stream);
    /* Text still buffered must leave before the swap, or it would turn up in the captured output. */
    fflush(stream);
    c->saved = dup(c->fd);
    c->tmp = tmpfile();
    dup2(fileno(c->tmp), c->fd);
}

static void captureEnd(Capture* c, char* buf, size_t size) {
    size_t got;
    /* Flushed while the descriptor still leads to the temporary file; after the swap back the text
       would go to the real stream and be missing from buf. */
    fflush(c->stream);
    dup2(c->saved, c->fd);
    close(c->saved);
    rewind(c->tmp);
    /* One byte is kept for the terminator, so size must be at least 1 and longer output is cut
       off. */
    got = fread(buf, 1, size - 1, c->tmp);
    buf[got] = '\0';
    fclose(c->tmp);
}

int main(void) {
    char out[512];
    char err[512];
    Capture cap;
    TX_context_ptr h = TXR_new();
    TX_context_ptr none = NULL;
    char release[16];

    CHECK(h != NULL);
    CHECK(TXR_free(&h) == 0);
    CHECK(h == NULL);

    captureBegin(&cap, stdout);
    CHECK(TXR_free(NULL) == TX_RC_BAD_CONTEXT);
    captureEnd(&cap, out, sizeof out);
    CHECK(strcmp(out, "WARNING: TX_free()/TXR_free() was passed a NULL handle (pointer to pointer).\n") == 0);

    /* Unlike a NULL address, the valid address of an empty handle is refused with the same code
       but without a warning. */
    captureBegin(&cap, stdout);
    CHECK(TXR_free(&none) == TX_RC_BAD_CONTEXT);
    captureEnd(&cap, out, sizeof out);
    CHECK(out[0] == '\0');

    /* A context whose tag was overwritten by the host is refused, not freed. */
    h = TXR_new();
    {
        /* The first four bytes are kept so that the tag can be put back and the context really
           freed at the end of this block. */
        uint32_t saved;
        memcpy(&saved, (void*)h, sizeof saved);
        memset((void*)h, 0, sizeof saved);
        captureBegin(&cap, stderr);
        CHECK(TXR_free(&h) == TX_RC_BAD_CONTEXT);
        captureEnd(&cap, err, sizeof err);
        CHECK(strcmp(err, "Fatal: TXR_free() passed tarvex context pointer with bad magic number.\n") == 0);
        CHECK(h != NULL);
        memcpy((void*)h, &saved, sizeof saved);
        CHECK(TXR_free(&h) == 0);
    }

    /* The current interface builds a model. */
    {
        TX_context_ptr m = NULL;
        int idx[2] = {-1, -1};
        int n = 0;
        double lo = 0;
        CHECK(TX_new(&m) == 0);
        CHECK(TX_add_vars(m, 2, idx) == 0);
        CHECK(idx[0] == 0 && idx[1] == 1);
        CHECK(TX_set_var_lobnd(m, 1, -3.0) == 0);
        CHECK(TX_get_var_lobnd(m, 1, &lo) == 0 && lo == -3.0);
        CHECK(TX_get_var_upbnd(m, 0, &lo) == 0 && lo == TX_INFBOUND);
        CHECK(TX_set_obj_goal(m, TX_OBJGOAL_MAXIMIZE) == 0);
        CHECK(TX_get_number_vars(m, &n) == 0 && n == 2);
        CHECK(TX_free(&m) == 0 && m == NULL);
    }

    /* The filler proves that the terminator at index 14 was written by the call, not left over.
       With a length of 14 the text may use indices 0 to 13, and the 16-byte buffer still has room
       for the end. */
    memset(release, 'x', sizeof release);
    TXR_get_release(14, release);
    CHECK(strncmp(release, "Tarvex ", 7) == 0);
    CHECK(release[14] == '\0');

    if (failures) {
        fprintf(stderr, "%d check(s) failed\n", failures);
        return 1;
    }
    return 0;
}
