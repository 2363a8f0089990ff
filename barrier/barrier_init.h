// Choices the barrier initialisation makes once per run.
#pragma once

#include <cstdint>

// What the choice of the system form depends on.
struct SystemFormFacts {
    int32_t barLinsys;  // effective bar_linsys: -1 auto, 0 full, 1 slacks, 2 bounds, 3 ineqs
    int32_t boundPairs;
    int32_t ineqRows;
    int32_t boundConstrainedOnly;  // no constraints, some bounds
    int32_t complementarity;
    int32_t directAlgorithm;
    int32_t reformulatedCones;  // L2-norm constraints reformulated as quadratic ones
    int32_t feasibilityWithExactHessian;  // the run enters the feasibility phase with the exact Hessian
    int32_t penaltyVars;
    int32_t relaxedEqs;
    int32_t fixedVars;
    int32_t cones;
    int32_t lbfgs;
    int32_t linsolver;    // effective
    int32_t hostRoutine;  // either system uses the host's linear-solver routine
};

// The SystemForm of both systems (1 slacks, 2 bounds, 3 ineqs; form 0 is never chosen).
int32_t chooseSystemForm(const SystemFormFacts& facts);
