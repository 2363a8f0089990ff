/*
 * Formats messages and sends them to the host's print routine or to the screen and log file, and
 * opens output files inside outdir. A host routine takes precedence; without one, outmode picks
 * the streams and ctx->logFile holds the open log. File names are joined to outdir as plain text,
 * so checkOutdir has to run before files are opened, to drop an unusable directory and add the
 * closing separator. If the log cannot be opened, outmode is set to 0 and messages go to the
 * screen.
 */
#include "core/print.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/host_routine.h"
#include "core/memory.h"

namespace {

constexpr char kDirSeparator = '/';
const char* const kDefaultLogName = "tarvex.log";
const char* const kDebugPrefix = "tdbg_";
const char* const kRunSeparator = "\n======================================================================\n";

// Path of `name` inside outdir, in a tracked buffer the caller frees.
char* composePath(TX_context* ctx, const char* name) {
    const char* dir = ctx->options.outdir;
    size_t dirLen = dir ? std::strlen(dir) : 0;
    size_t nameLen = std::strlen(name);
    char* path = nullptr;
    // No separator is inserted here: "out/" and "tarvex.log" need 4 + 10 + 1 = 15 bytes, but a
    // bare "out" would give "outtarvex.log".
    resizeByteArray(ctx, &path, checkedSizeSum(ctx, dirLen + nameLen, 1));
    if (dirLen) std::memcpy(path, dir, dirLen);
    std::memcpy(path + dirLen, name, nameLen + 1);
    return path;
}

// Successive appended runs of a debug file are kept apart by a separator line.
void applyDebugPrefixRule(FILE* f, const char* name, bool appending) {
    // The 5 is the length of kDebugPrefix and must change with it. The test uses the bare name, so
    // outdir does not affect it.
    if (f && appending && std::strncmp(name, kDebugPrefix, 5) == 0) {
        std::fputs(kRunSeparator, f);
        std::fflush(f);
    }
}

FILE* openInOutdir(TX_context* ctx, const char* name, bool appending) {
    char* path = composePath(ctx, name);
    FILE* f = std::fopen(path, appending ? "a" : "w");
    // Reports to stderr and not through printMessage, whose log may be the very file that failed
    // to open.
    if (!f) std::fprintf(stderr, "Error opening %s.\n", path);
    freePointer(&path);
    applyDebugPrefixRule(f, name, appending);
    return f;
}

// The write's result: the length written, or -1 when the stream failed.
int writeStream(FILE* f, const char* text, size_t len) {
    size_t written = std::fwrite(text, 1, len, f);
    // Flushing after each message puts it in the file at once and lets a delayed write error show
    // in this result.
    int flushed = std::fflush(f);
    return written == len && flushed == 0 ? static_cast<int>(len) : -1;
}

// Worker threads print too (a failure inside a parallel region); the host's
// routine need not be thread-safe, so it is called one at a time, and it is
// set under the same lock. Recursive: the routine may itself call a function
// that prints or sets it.
std::recursive_mutex& hostPrintLock() {
    static std::recursive_mutex lock;
    return lock;
}

}  // namespace

void setPrintRoutine(TX_context* ctx, TX_puts* routine, void* const* params) {
    std::lock_guard<std::recursive_mutex> serial(hostPrintLock());
    ctx->putsRoutine = routine;
    // The extra pointer level separates "keep the old user pointer" (params is null) from "set it
    // to null" (*params is null).
    if (params) ctx->putsUserParams = *params;
}

int printMessage(TX_context* ctx, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int result = vprintMessage(ctx, format, args);
    va_end(args);
    return result;
}

int vprintMessage(TX_context* ctx, const char* format, va_list args) {
    if (ctx->options.outlev == 0) return 0;

    {
        // The lock is held while the host routine runs and is released at the end of this block,
        // before any stream is written.
        std::unique_lock<std::recursive_mutex> serial(hostPrintLock());
        if (TX_puts* routine = ctx->putsRoutine) {
            char buffer[kPrintBufferChars + 1];
            std::vsnprintf(buffer, sizeof buffer, format, args);
            if (!ctx->solving) return routine(buffer, ctx->putsUserParams);
            // Lives until the routine has returned, and is made only while a solve is running.
            HostRoutineScope inRoutine(ctx);
            return routine(buffer, ctx->putsUserParams);
        }
    }

    // The stream path writes the text whole, however long.
    char small[kPrintBufferChars + 1];
    char* text = small;
    va_list copy;
    // The first vsnprintf uses up args, so a second formatting pass needs its own copy.
    va_copy(copy, args);
    int len = std::vsnprintf(small, sizeof small, format, args);
    char* large = nullptr;
    if (len < 0) {
        va_end(copy);
        return 0;
    }
    // len leaves out the terminator: 1024 characters just fit the 1025 bytes of small, while 1025
    // need the larger buffer.
    if (static_cast<size_t>(len) >= sizeof small) {
        large = static_cast<char*>(std::malloc(static_cast<size_t>(len) + 1));
        if (large) {
            std::vsnprintf(large, static_cast<size_t>(len) + 1, format, copy);
            text = large;
        } else {
            // Without memory the message is still sent, cut to the 1024 characters already in
            // small.
            len = static_cast<int>(sizeof small) - 1;
        }
    }
    va_end(copy);

    // The smaller of the two write results; a destination not written counts 0.
    int toLog = 0;
    int toScreen = 0;
    const size_t n = static_cast<size_t>(len);
    switch (ctx->options.outmode) {
        case 1:
            if (ctx->logFile) toLog = writeStream(ctx->logFile, text, n);
            break;
        case 2:
            if (ctx->logFile) toLog = writeStream(ctx->logFile, text, n);
            toScreen = writeStream(stdout, text, n);
            break;
        default: toScreen = writeStream(stdout, text, n); break;
    }
    std::free(large);
    // In outmode 2, 20 characters written to both places give 20, and a failed log write gives -1.
    // With a single destination the other counts 0, so success gives 0 and failure -1.
    return toLog < toScreen ? toLog : toScreen;
}

void openLogFile(TX_context* ctx) {
    OptionsBlock& o = ctx->options;
    if ((o.outmode != 1 && o.outmode != 2) || o.outlev == 0 || ctx->putsRoutine) return;
    if (ctx->logFile) {
        // Without an outname the open log stays in use. With one it is closed and reopened, which
        // empties an existing file of that name unless outappend is 1.
        if (!o.outname) return;
        std::fclose(ctx->logFile);
        ctx->logFile = nullptr;
    }
    const char* name = o.outname ? o.outname : kDefaultLogName;
    FILE* f = openInOutdir(ctx, name, o.outappend == 1);
    ctx->logFile = f;
    if (!f) {
        if (o.outname)
            std::fprintf(stderr, "WARNING: Could not open file %s.\n", o.outname);
        else
            std::fprintf(stderr, "WARNING: Could not open file %s.\n", kDefaultLogName);
        std::fprintf(stderr, "         Output will be sent to the screen (outmode=%d).\n", 0);
        // Changes the option itself, so later messages take the screen branch and later calls do
        // not try the log again.
        o.outmode = 0;
    }
}

void closeLogFile(TX_context* ctx) {
    if (ctx->logFile) {
        std::fclose(ctx->logFile);
        // Clearing the pointer prevents a second fclose and makes vprintMessage skip the log.
        ctx->logFile = nullptr;
    }
}

void checkOutdir(TX_context* ctx) {
    // A reference to the option itself, so freeing or resizing dir below changes what composePath
    // sees.
    char*& dir = ctx->options.outdir;
    if (!dir) return;
    if (std::strcmp(dir, ".") == 0 || std::strcmp(dir, ".\\") == 0 || std::strcmp(dir, "./") == 0) {
        freePointer(&dir);
        return;
    }
    struct stat st {};
    if (stat(dir, &st) != 0) {
        // Saved at once, because printing the first warning may overwrite errno.
        int err = errno;
        printMessage(ctx, "WARNING: Could not find outdir '%s'.\n", dir);
        printMessage(ctx, "         Windows error = %d\n", err);
        printMessage(ctx, "         Output files will be in the current directory.\n");
        freePointer(&dir);
        return;
    }
    if (!S_ISDIR(st.st_mode)) {
        printMessage(ctx, "WARNING: outdir '%s' is not a directory.\n", dir);
        printMessage(ctx, "         Output files will be in the current directory.\n");
        freePointer(&dir);
        return;
    }
    size_t len = std::strlen(dir);
    if (len == 0 || dir[len - 1] != kDirSeparator) {
        // Room for the separator and the terminator: "out" grows from 4 to 5 bytes. A second call
        // finds the separator and adds nothing.
        resizeByteArray(ctx, &dir, len + 2);
        dir[len] = kDirSeparator;
        dir[len + 1] = '\0';
    }
}

// The caller closes the returned file, and must expect null when the open failed.
FILE* openOutputFile(TX_context* ctx, const char* name) {
    return openInOutdir(ctx, name, ctx->options.outappend == 1);
}

FILE* openOutputFileMode(TX_context* ctx, const char* name, bool appending) {
    return openInOutdir(ctx, name, appending);
}
