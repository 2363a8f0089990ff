/* Smallest host: creates a context, prints the library's release and frees it. */
#include <stdio.h>

#include "tarvex.h"

int main(void) {
    char release[16];
    TX_context_ptr ctx = TXR_new();
    if (!ctx) return 1;
    TXR_get_release(14, release);
    printf("%s\n", release);
    return TXR_free(&ctx) == 0 ? 0 : 1;
}
