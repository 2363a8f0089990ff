// The CSV solve file and the JSON model objects of a context.
#pragma once

#include "core/context.h"

void closeCsvFile(TX_context* ctx);
