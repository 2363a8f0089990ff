// The report that closes the log of a continuous solve: the CSV row, the
// multistart outcome, the EXIT message, the hints, the final statistics and,
// at the highest output levels, the solution.
#pragma once

#include <cstdint>

#include "core/context.h"

// Called at the end of each continuous solve, and by the multistart,
// multi-algorithm and tuner drivers on their children. x holds n values, c m
// values and lambda m + n (constraint multipliers first). Changes nothing in
// the context.
void printFinal(TX_context* ctx, int32_t csvRow, int32_t code, int32_t n, int32_t m, double objective, const double* x,
                const double* c, const double* lambda, double feasError, double feasScale, double optError,
                double optScale, int32_t statistics);

// The context whose CSV file receives the row of a solve on ctx: the creating
// driver for multi-algorithm, role-11 and tuner children, the top context for
// multistart children, else ctx itself.
TX_context* csvRowOwner(TX_context* ctx);

// The advice paragraphs printed after an EXIT message when out_hints is 1.
void printHints(TX_context* ctx);

// Completes the internal-error and unknown-code messages ("Please notify %s.").
const char* supportContact();
