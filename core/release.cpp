#include <cstdio>
#include <cstring>

#include "tarvex.h"

extern "C" TX_API void TXR_get_release(int length, char* release) {
    if (!release) return;
    if (length <= 0) {
        release[0] = '\0';
        return;
    }
    char text[64];
    std::snprintf(text, sizeof text, "Tarvex %s", TARVEX_RELEASE);
    // strncpy zero-fills the rest of the `length` bytes, as callers expect.
    std::strncpy(release, text, static_cast<size_t>(length));
    release[length] = '\0';
}
