// The banner that opens the log of a solve.
#pragma once

#include "core/context.h"

// The maker and release between two rules of '='.
void printBanner(TX_context* ctx);
