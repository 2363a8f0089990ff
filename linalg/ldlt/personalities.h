// Solver personalities: each selectable sparse solver code keeps its option
// value, its control words and the status words callers read, as a thin
// translation over the one SparseLdlt engine.
//
// Use per system:
//   SolverWords w;  setupSolverWords(w, code, setup);   // at setup
//   attachPersonality(sys, w);                          // before each analyse / factorise
//   sys.analyse(...);   wordsFromInfo(w, kCallAnalyse, sys.info());
//   sys.factorise(...); wordsFromInfo(w, kCallFactorise, sys.info());
//   solverReportsSingular(w, augRole), solverNegEig(w)
// Callers change the words (CNTL(1) raised to 1e-15, ICNTL(7) = 1, iparm[10],
// MA97 scaling, ...) and attach again; the controls always follow the words.
#pragma once

#include <cstdint>

#include "linalg/ldlt/sparse_ldlt.h"

namespace ldlt {

enum LinearSolverCode : int32_t {
    kSolverHostRoutine = -1,
    kSolverDenseQr = 3,
    kSolverMa27 = 4,
    kSolverMa57 = 5,
    kSolverPardiso = 6,
    kSolverMa97 = 7,
    kSolverMa86 = 8,
};

// What a system's setup reads from the options and the problem.
struct SolverSetup {
    double pivottol = 1e-8;     // linsolver_pivottol
    int32_t ordering = -1;      // linsolver_ordering: -1 auto, 0 best, 1 amd, 2 metis
    int32_t scaling = 0;        // linsolver_scaling (1 static; 2 dynamic, switched on later by the solves)
    int32_t nodeamalg = 0;      // linsolver_nodeamalg
    int32_t inexact = 0;        // linsolver_inexact
    double inexactTol = 1e-3;   // linsolver_inexacttol
    int32_t ooc = 0;            // linsolver_ooc
    int32_t linsolverThreads = 0;  // linsolver_numthreads
    int32_t contextThreads = 1;    // the context's thread count
    int32_t isKkt = 0;          // the KKT system (else the augmented system)
    int32_t isLpOrQp = 0;       // the problem was identified as an LP or a QP
    int32_t activeSet = 0;      // the active-set method's systems (their own control table)
    int32_t engineThreads = 1;  // ldltThreadsFor(ctx): threads of one factorisation
};

// Index helpers: the packages number ICNTL/CNTL/INFO from 1, iparm from 0.
struct Ma27Words {
    int64_t icntl[30];
    double cntl[5];
};
struct Ma57Words {
    int64_t icntl[30];
    double cntl[5];
    // Workspace retries since the setup (ma57RetryCount). The engine sizes
    // its own workspace, so it never asks for more and the count stays 0.
    int32_t retryCount;
};
struct PardisoWords {
    int64_t iparm[64];
    int64_t error;
    int64_t phase;
    int64_t mtype, nrhs, maxfct, mnum, msglvl;
    int32_t memoryHeld;
};
struct Ma97Words {
    int32_t f_arrays, solve_blas3, ordering, scaling, nemin, print_level;
    double u, small;
    int32_t flag, matrix_rank, num_neg;
    int64_t num_flops;
};
struct Ma86Words {
    int32_t f_arrays, diagnostics_level, nemin, scaling;
    double u, small;
    int32_t mc68_f_array_in, mc68_f_array_out, mc68Ordering, mc68Flag;
    int32_t flag, matrix_rank, num_neg;
    int64_t num_flops;
};

// Every code's words, as a system record keeps them; trivial, zero-initialisable.
struct SolverWords {
    int32_t code;
    int32_t isKkt;
    int32_t dim;           // order of the last analysed matrix
    int32_t bestOrdering;  // linsolver_ordering 0: the analysis runs the two-ordering trial
    int32_t inexact;
    int32_t threads;       // threads of one factorisation or solve
    Ma27Words ma27;
    Ma57Words ma57;
    PardisoWords pardiso;
    Ma97Words ma97;
    Ma86Words ma86;
    int64_t info[40];      // MA27/MA57 INFO, 1-based in the packages' numbering
    double rinfo[20];
};

// Sets the controls of `code` from the setup (the other codes' words are left alone).
void setupSolverWords(SolverWords& w, int32_t code, const SolverSetup& setup);

// The engine controls that the words of the current code stand for.
LdltControls ldltControlsFor(const SolverWords& w, const LdltControls& base = LdltControls{});

// Applies the words to a system: its controls.
void attachPersonality(SparseLdlt& sys, SolverWords& w);

enum LdltCall : int32_t { kCallAnalyse = 1, kCallFactorise = 2, kCallSolve = 3 };

// Writes what the code's callers read after a call: status words, inertia,
// rank, spaces, the ordering kept by a "best" trial.
void wordsFromInfo(SolverWords& w, int32_t call, const LdltInfo& info);

// The singularity test of the code after a factorisation.
bool solverReportsSingular(const SolverWords& w, bool augRole);
// Negative eigenvalues as the code reports them.
int64_t solverNegEig(const SolverWords& w);
// The solver's scaling is on (read by the solves' dynamic scaling switch).
bool solverScalingOn(const SolverWords& w);

// The PARDISO error number for a layer status (0 when it succeeded).
int64_t pardisoErrorFor(int32_t status);
// iparm[3] for inexact mode from linsolver_inexacttol.
int64_t pardisoInexactDigits(double tol);

}  // namespace ldlt
