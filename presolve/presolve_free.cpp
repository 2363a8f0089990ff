/*
 * Clears the caller's pointer to the record; the context is unused.
 */
#include "core/services.h"

void presolveFree(TX_context*, PresolveData** record) { *record = nullptr; }
