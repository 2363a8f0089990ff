// Lines into the method's developer debug files. Every line goes through one
// writer, which writes only into a file that is open.
#include <cstdarg>
#include <cstdio>

#include "activeset/activeset_internal.h"

void activeSetDebugLine(TX_context* ctx, ActiveSetDebugFile file, const char* format, ...) {
    const ActiveSetState* s = ctx->activeSet;
    if (ctx->options.debug != 1 || !s || file < 0 || file >= kActiveSetDebugFiles || !s->debugFiles[file]) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(s->debugFiles[file], format, args);
    va_end(args);
}

void closeActiveSetDebugFiles(TX_context* ctx) {
    ActiveSetState* s = ctx->activeSet;
    if (!s) return;
    for (FILE*& f : s->debugFiles) {
        if (!f) continue;
        std::fclose(f);
        f = nullptr;
    }
}
