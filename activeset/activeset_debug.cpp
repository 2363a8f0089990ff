// Lines into the method's developer debug files. Every line goes through one
// writer, which writes only into a file that is open.
#include <cstdarg>
#include <cstdio>

#include "activeset/activeset_internal.h"

void activeSetDebugLine(TX_context* ctx, ActiveSetDebugFile file, const char* format, ...) {
    FILE* f = activeSetDebugFile(ctx, file);
    if (!f) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(f, format, args);
    va_end(args);
}
