// Internal setters beside the older interface's per-item settings.
#pragma once

#include "core/context.h"

// Under the lock: 1 restart of the older interface, 2 re-solve after bound
// changes only.
void setRestartMode(TX_context* ctx, int mode);
// Copies each given array (n values) into origVarLoBnds and origVarUpBnds;
// no lock (the mixed-integer code calls it on contexts it owns).
void setOriginalVarBounds(TX_context* ctx, const double* xLoBnds, const double* xUpBnds);
// Marks continuous variable index (1 for a nonzero flag, else 0) for the
// integer-variable transform; other variables keep their mark and an index
// outside [0, n) is ignored. The marks (varAuxFlags) exist from the first call.
void setVarAuxFlag(TX_context* ctx, int index, int flag);
