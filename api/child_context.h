// Child contexts: the contexts every sub-solve runs on (branch-and-bound nodes
// and heuristics, multistart points, multi-algorithm and tuner runs, QP
// subproblems, start-point models, multiplier estimation).
//
// A child has its own lock, recovery point, timers, options, log and model
// arrays; it shares with its parent only what topContext and the owner link
// point to, and the host's routines and user pointers. Its owner releases it
// with TX_free.
#pragma once

#include "core/context.h"

// A context of the given ContextRole with the current interface's empty model,
// the parent's topContext and, when printRoutine is given, that routine
// installed for its messages. NULL when memory runs out (the message went to
// printRoutine, or to standard output when there is none).
TX_context* newChildContext(const TX_context* parent, TX_puts* printRoutine, void* printUserParams, void* ownerLink,
                            int role);

// Gives a child from newChildContext, which has no model yet, the parent's
// options (those that differ from their defaults) and a copy of its model.
// keepIntegrality 0 makes every variable continuous and the child no integer
// problem; copySolverState 1 also hands over what the parent's solve built
// (the child then starts as solved). The parent is only read and its lock is
// not taken. Returns 0, or -503 when memory ran out (the child can then only be
// freed), or -600 for a child that does not qualify.
int copyProblemToChild(const TX_context* parent, TX_context* child, int keepIntegrality, int copySolverState);
