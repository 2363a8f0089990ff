// Automatic option resolution: at the start of every algorithm run the options
// are copied into the context's effective fields and every automatic value is
// chosen from the problem's class, size and the context's role.
#pragma once

#include <cstdint>

#include "core/context.h"

class RunServices;

// The values chooseAutoValues works on, one per option it may resolve; the
// automatic values are those of the options (0 or -1 by option, non-positive
// for the two doubles).
struct AutoChoices {
    int32_t algorithm;
    int32_t hessopt;  // the Hessian mode in effect, read (4 and 5 are products)
    int32_t barMurule;
    int32_t barInitpt;
    int32_t barFeasible;
    int32_t barPenaltyrule;
    int32_t barPenaltycons;
    int32_t maxit;
    int32_t linsolver;
    int32_t barSwitchrule;
    int32_t actQpalg;
    int32_t linesearch;
    int32_t barMaxcorrectors;
    int32_t barDirectinterval;
    int32_t barLinsys;
    int32_t restarts;
    int32_t ncvxQcqpInit;
    int32_t blasoption;
    int32_t initptStrategy;
    double barInitmu;
    double barSlackboundpush;
};

// The options as they stand, with the Hessian mode in effect.
AutoChoices autoChoicesFromOptions(const TX_context* ctx);

// The class of the problem the next run solves: presolve's analysis when there
// is one, else derived from the host's model.
void classifyProblem(const TX_context* ctx, ProblemClass* pc);
// The class read off the host's model: constraint and bound kinds by bndrange,
// structure types, integrality, residuals and complementarity pairs.
void classifyHostModel(const TX_context* ctx, ProblemClass* pc);

// Chooses every automatic value in `choices` for a problem of class `pc`; may
// write xtol_iters into the options. Reads the role flags and the options of
// ctx; prints only the linear-solver-callback warning.
void chooseAutoValues(TX_context* ctx, const ProblemClass& pc, AutoChoices& choices);
// One line per option that was automatic (outlev 4 and above, not quietCharacteristics).
void printAutoChange(TX_context* ctx, const AutoChoices& choices);
// The problem-class lines (not quietCharacteristics).
void printProblemClass(TX_context* ctx, const ProblemClass& pc);

// The start of every algorithm run: resets the run's state, copies the
// options into the effective fields, chooses the automatic values, corrects
// what the chosen algorithm cannot use, prints the changes and prepares the
// run (eval/run_preparation.h). Returns 0; a failure abandons the call. The
// first form uses the services of the solve as they stand.
int resolveAutoOptions(TX_context* ctx);
int resolveAutoOptions(TX_context* ctx, RunServices& services);

// Resolves the presolve options into the effective presolve fields.
void resolvePresolveAuto(TX_context* ctx);

// 1 when variable i enters the problem only linearly: marked so by presolve's
// analysis or given property 1 by the host.
int isLinearVar(const TX_context* ctx, int i);
int anyLinearVar(const TX_context* ctx);
// 1 when variable i is integer or binary.
int isIntegerVar(const TX_context* ctx, int i);
