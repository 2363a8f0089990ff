// Every message goes through printMessage; output files are opened here.
#pragma once

#include <cstdarg>
#include <cstdio>

#include "core/context.h"

#if defined(__GNUC__)
#define TX_PRINTF(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))
#else
#define TX_PRINTF(fmtIndex, firstArg)
#endif

// Size of the buffer handed to the host's print routine (text beyond is cut).
constexpr int kPrintBufferChars = 1024;

// Formats and sends one message: to the host's print routine when one is set,
// else by outmode to standard output, the log file or both; nothing at outlev 0.
// Takes no context lock.
int printMessage(TX_context* ctx, const char* format, ...) TX_PRINTF(2, 3);
int vprintMessage(TX_context* ctx, const char* format, va_list args) TX_PRINTF(2, 0);

// Sets the host's print routine, and its user pointer unless `params` is
// NULL, under the lock printing threads read them under: a host routine may
// change them while workers of the solve print.
void setPrintRoutine(TX_context* ctx, TX_puts* routine, void* const* params);

void openLogFile(TX_context* ctx);
void closeLogFile(TX_context* ctx);
void checkOutdir(TX_context* ctx);
// Opens `name` in the output directory ("a" when outappend is 1, else "w").
FILE* openOutputFile(TX_context* ctx, const char* name);
// The same in the mode the caller chooses, whatever outappend says.
FILE* openOutputFileMode(TX_context* ctx, const char* name, bool appending);
