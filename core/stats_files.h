// The CSV solve file and the JSON model objects of a context.
#pragma once

#include "core/context.h"

void closeCsvFile(TX_context* ctx);

// One data row of the solve on `solver` into the CSV file of `owner` (the
// same context, or the driver whose file its runs share). Nothing when the
// owner has no file open. Callers hold the process-wide row section.
void writeCsvRow(TX_context* owner, TX_context* solver, int code, double objective, double feasAbs, double feasRel,
                 double optAbs, double optRel);
