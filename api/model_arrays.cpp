#include "core/services.h"

void freeModelArrays(TX_context*) {}
