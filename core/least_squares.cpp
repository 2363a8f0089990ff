#include "core/services.h"

void freeLsqArrays(TX_context*) {}
