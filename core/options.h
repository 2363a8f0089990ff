// Option values of a context: defaults and string ownership.
#pragma once

#include "core/context.h"

// Resets every option of the context to its default (strings released).
void resetOptionsToDefaults(TX_context* ctx);
// Releases every string option of the context.
void freeOptionStrings(TX_context* ctx);
// The run-time default of feastol_abs for this context.
double feastolAbsDefault(const TX_context* ctx);

// Generated from the option listing.
void setListedOptionDefaults(OptionsBlock& o);
