// What the core uses of the other subsystems. Each is defined in the folder
// that owns it; the core only calls.
#pragma once

#include "core/context.h"

// Solve driver (eval/): releases the arrays of the last solve and closes the
// context's per-solve files.
void freeSolveArrays(TX_context* ctx);
// Solve driver (eval/): clears the algorithm chosen for the current solve.
void resetAlgorithmChoice(TX_context* ctx);
// Frees every algorithm work array the context holds (barrier, active set,
// quasi-Newton, cones, mixed-integer).
void freeAlgorithmArrays(TX_context* ctx);

// Linear algebra (linalg/): unloads a host-named BLAS library.
void freeBlasLibrary(uint32_t usable, BlasFunctionTable** table);
// Linear algebra (linalg/): releases the platform library's internal buffers.
void releasePlatformBuffers();

// Interior point (barrier/): whether the linear systems already use the
// low-memory storage.
bool barrierUsesLowMemoryStorage(const TX_context* ctx);

// Presolve (presolve/): frees the presolve record with its stacks.
void presolveFree(TX_context* ctx, PresolveData** record);
// Presolve (presolve/): frees the removal state, working bounds, presolved
// problem and maps the context holds.
void freePresolveArrays(TX_context* ctx);

// Public model API (api/): frees the host model's arrays, names and saved points.
void freeModelArrays(TX_context* ctx);
// Least-squares residual and work arrays.
void freeLsqArrays(TX_context* ctx);

// Tuner options file (core/): reads the file at `path` into the context's
// tuner option set exactly as TXR_load_tuner_file does and returns that
// function's result. Called when tuner_optionsfile is set through the
// interface.
int loadTunerOptionsFile(TX_context* ctx, const char* path);

// ---- final report, iteration log and JSON solve file ----

// Presolve (presolve/): the counters of the presolve record, in the order the
// JSON solve file lists them. False when presolve left no record.
struct PresolveReportCounts {
    int32_t passes;
    int32_t fixedVars;
    int32_t singletonCons;
    int32_t forcingCons;
    int32_t doubletonSingletonVars;
    int32_t singletonVars;
    int32_t varBoundStrengthenings;
    int32_t coefStrengthenings;
    int32_t redundantCons;
    int32_t impliedComps;
    int32_t simpleSubstitutions;
};
bool presolveReportCounts(const TX_context* ctx, PresolveReportCounts* counts);

// Presolve (presolve/): the shape of the model the convexity check analysed.
// False when no analysis is at hand.
struct AnalysedModelShape {
    int32_t objectiveType;  // -1 constant
    int32_t numEqualities;
    int32_t numInequalities;
};
bool analysedModelShape(const TX_context* ctx, AnalysedModelShape* shape);

// ---- automatic option resolution and run preparation (eval/) ----

// Presolve (presolve/): the class of the internal problem from presolve's
// structure analysis and convexity check. False when presolve analysed
// nothing: the class then comes from the host's model.
bool presolveProblemClass(const TX_context* ctx, ProblemClass* pc);

// Presolve (presolve/): per host variable 1 where presolve's structure
// analysis found that the variable appears only linearly. NULL when no
// analysis ran.
const int32_t* presolveLinearVarMarks(const TX_context* ctx);

// Presolve (presolve/): what a run's preparation reads of the presolved
// problem. False when presolve prepared none: the internal problem is then the
// host's model itself.
struct PresolveRunView {
    int32_t n_pre;
    int32_t m_pre;
    int64_t nnzJ_pre;
    const int32_t* varIndex;  // per host variable: its internal index, -1 when removed
    const int32_t* conIndex;  // per host constraint: its internal index, -1 when removed
    // Working variable bounds in the host's variable order, tightened by presolve.
    const double* workLo;
    const double* workUp;
    int32_t tightenedCount;  // variables whose working bounds are tighter than the host's
    const int32_t* removalFlags;  // per host variable: 1 removed
    const int32_t* removalKinds;  // per host variable: why it was removed
    const int32_t* compPartner;   // per internal variable: complementarity partner, -1 none
};
bool presolveRunView(const TX_context* ctx, PresolveRunView* view);

// ---- presolve's analysis (presolve/ calls) ----

// Convexity detection (eval/): 1 when the presolved quadratic or
// quadratically constrained problem is convex at the start point, else 0;
// *detail is set to 1 on entry and to 0 when it cannot tell. `flag` asks for
// the test of concavity instead. Until the detection is built, its
// placeholder cannot tell.
int detectConvexity(TX_context* ctx, int flag, int32_t* detail);

// Public model API (api/): deletes a JSON solve document that no solve wrote.
void freeSolveJson(TX_context* ctx);

// ---- active set and SQP (activeset/) ----

// Handle of the internal LP solver's model.
struct LpSolverModel;
// A new handle holding a copy of the model; NULL when there is none to copy.
LpSolverModel* clpModelCopy(const LpSolverModel* model);
// Binds the outside LP library named by xpresslibname for the context; a
// library that cannot be loaded abandons the call with -501.
void bindXpressLibrary(TX_context* ctx);

// ---- multistart, multi-algorithm driver and tuner (treesearch/) ----
// The drivers the continuous solve hands a run to; each returns the run's
// ReturnCode and leaves the results in the context.
int tunerSolve(TX_context* ctx);
int multiAlgSolve(TX_context* ctx);
int multistartSolve(TX_context* ctx);

// ---- option checks before a solve ----

// Public model API (api/): what the option checks need of the model. A
// context without a model instance answers from the option gradopt.
struct ModelGradientFacts {
    int32_t numL2norms;    // L2-norm constraints
    int32_t centralDiffs;  // some callback takes central finite differences
    int32_t findiffOnly;   // every first derivative comes from internal finite differences
};
ModelGradientFacts modelGradientFacts(const TX_context* ctx);
