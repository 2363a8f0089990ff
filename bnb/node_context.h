// The routines a node sub-solve's child context calls back: its print
// routine, the work clock (a new-point routine per iterate, or an event
// handler attached before each LP solve) and the multistart-process routine of
// a node sub-solve that runs its own multistart.
//
// None of them throws into the solver: a failure is kept in the task's
// dynamic data, the sub-solve is stopped, and add_solve_statistics raises it.
#pragma once

#include <mutex>

#include "bnb/tarvex_task.h"

namespace tarvex {

// Writes the child's messages to the task's sub-solve log when mip_outsub is 1.
int subsolve_print(const char* text, void* task_data);

// The child's new-point routine (user pointer: the task's dynamic data):
// counts the iterate's work, moves the targeted stamp by whole work quanta,
// prints the iterate's log line when asked and calls the host's new-point
// routine. -504 stops the child when the machine stopped.
int subsolve_work_callback(TX_context* child, const double* x, const double* lambda, void* task_data);

// Whether the sub-solve clock under `start` counts an iterate as its simplex
// iterations: a stamp with simplex solves but no work quantum (a linear tree
// whose root ended in the simplex). Else it counts the iterate's own work.
bool clock_counts_simplex_iterations(const MachineGlobalData::TimeStampData* start);

// The LP-solver hook of a linear child solved by the active set: hands an
// EventHandler to the child's Clp model before each LP solve.
void attach_event_handler(TX_context* child, const double* x, const double* lambda, void* task_data);

// Gives the child the work clock of its algorithm: the event handler for a
// linear child solved by the active set, else the new-point routine. Called
// again when a re-solve changes the child's algorithm.
void attach_work_clock(TX_context* child, TarvexTask::DynamicData& data);

// Keeps the basis of the child's last LP solve in the node, for its children.
void keep_lp_basis(NodeNLPBB& node, const TX_context* child);

// What a node task gives the multistart-process routine of its child.
struct NodeSolveCallbackRecord {
    MachineGlobalData* machine = nullptr;
    TarvexTask::DynamicData* data = nullptr;
    bool log_iterations = false;
    // Serialises the appends to the task's solutions; the child's multistart
    // calls back from several threads.
    std::mutex mutex;
};

// Called after each multistart solve of the child: keeps a feasible point as
// an "MS" solution of the task. -504 stops the multistart when the machine
// stopped.
int node_subsolve_callback(TX_context* child, const double* x, const double* lambda, void* record);

}  // namespace tarvex
