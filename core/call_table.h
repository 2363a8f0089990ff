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
    // The refusal is a "WARNING:" line, as the option setters print it.
    kRefusalIsWarning = 1u << 1,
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
// "ERROR: Cannot call %s while solving.\n" (with kRefusalIsWarning
// "WARNING: ...") when `solving` is set and the function is listed as
// refused. The context must have passed the context check; returnCode, the
// status word and the error state stay as they are.
int refuseWhileSolving(TX_context* ctx, const char* name);

// The first check of TX_free and TXR_free, made before they take the lock:
// -515 after refuseWhileSolving's message when the calling thread runs a host
// routine of a solve of ctx's tree, on the solving thread or on a worker,
// whichever context of the tree the routine was given. Such a call would
// otherwise wait for a lock the solving thread keeps until the solve, which
// waits for the routine, has ended (or free what the solve still reads).
int refuseFreeFromHostRoutine(TX_context* ctx, const char* name);
