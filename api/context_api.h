// Context creation and freeing through the current interface.
#pragma once

#include "core/context.h"

// Gives a new context its model instance and puts the model into its empty
// state. 0 on success, -1 when the model instance cannot be created, or the
// code of a failure met on the way.
int initModelState(TX_context* ctx);
