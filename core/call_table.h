// What the exported functions may do while a solve runs on their context.
//
// A host routine (evaluation, Hessian, new point, linear solver, node or
// heuristic routines, the print routine) may call the library on the context
// that is solving. Getters and the option setters (which have their own
// warning) are safe there; a function that changes the model instance, its
// structures, names, bounds, types, attributes or routines, or the context's
// lifetime, would free, grow or reorder memory the solve is reading. Those are
// listed in one table (core/call_table.cpp) and refused by refuseWhileSolving,
// which every exported function's frame check runs under the function's name.
#pragma once

#include <span>
#include <string_view>

#include "core/context.h"

// Rules of one exported function (combine with |).
enum CallFlags : unsigned {
    kRefusedWhileSolving = 1u << 0,
    // With kRefusedWhileSolving: the refusal is a "WARNING:" line, for a
    // function that only reads the model and leaves the running solve alone.
    kWarnedWhileSolving = 1u << 1,
};

struct CallRule {
    std::string_view name;  // the name the function's checks run under
    unsigned flags;
};

// Every row of the table, for the tests.
std::span<const CallRule> callTable();

// The flags listed for `name`; 0 for a function that is not listed.
unsigned callFlags(std::string_view name);

// The frame's check of a running solve: 0 when `name` may run now; -515 after
// "ERROR: Cannot call %s while solving.\n" (or its "WARNING:" form) when
// `solving` is set and the function is listed as refused. The context must have passed the context
// check; returnCode, the status word and the error state stay as they are.
int refuseWhileSolving(TX_context* ctx, const char* name);
