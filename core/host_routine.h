// The host's routines run inside a library call: on the solving thread, or on
// a worker of the solve's parallel parts (the branch and bound's tasks, the
// multistart, the tuner, finite differences). A routine that calls back into
// the library on a context of the tree being solved must not wait for that
// context's lock: the solving thread holds it until the solve ends, and the
// solve ends only after its workers, the waiting one among them, return.
//
// Every place that calls a host routine during a solve holds a
// HostRoutineScope for the context the routine is called for; the functions
// that would wait for the lock ask insideHostRoutineOf first and refuse.
#pragma once

#include "core/context.h"

class HostRoutineScope {
public:
    explicit HostRoutineScope(const TX_context* ctx) noexcept;
    ~HostRoutineScope();
    HostRoutineScope(const HostRoutineScope&) = delete;
    HostRoutineScope& operator=(const HostRoutineScope&) = delete;

private:
    const TX_context* top_;
    const HostRoutineScope* outer_;
    friend bool insideHostRoutineOf(const TX_context* ctx) noexcept;
};

// True when the calling thread is running a host routine called for a context
// of the tree ctx belongs to (the same top-level context), at any depth of
// nested solves.
bool insideHostRoutineOf(const TX_context* ctx) noexcept;
