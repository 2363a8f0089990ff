// Preparation of one algorithm run, once its automatic options are chosen:
// warm-start values, the honour-bounds decision and its spread over the
// variables, quasi-Newton and finite-difference storage, and the start point
// moved into the bounds the chosen algorithm needs.
#pragma once

#include <cstdint>

#include "core/context.h"
#include "core/services.h"

// What a run's preparation calls of its neighbours: presolve's view of the
// internal problem, the start-point rules, the evaluation layer and the
// best-iterate store. The defaults leave the point alone; the solve driver
// and tests override what they provide.
class RunServices {
public:
    virtual ~RunServices() = default;

    // The current point, in the host's variables (app_n entries).
    virtual double* currentPoint(TX_context* ctx);
    // Presolve's view of the internal problem; false when presolve prepared
    // none (the host's model is then the internal problem).
    virtual bool presolveView(TX_context* ctx, PresolveRunView* view);
    // Moves x inside [lo, up] where the start-point rules ask for it; returns
    // the number of variables moved.
    virtual int32_t shiftStartPoint(TX_context* ctx, double* x, const double* lo, const double* up);
    // Evaluates objective and constraints at x; returns the feasibility error there.
    virtual double evaluateFeasError(TX_context* ctx, const double* x);
    virtual void saveBestIterate(TX_context* ctx, const double* x, double feasError);
    // Puts the best iterate back into x (with the values at it); returns its
    // feasibility error.
    virtual double restoreBestIterate(TX_context* ctx, double* x);
    // Whether x with this feasibility error meets the feasibility tolerances.
    virtual int32_t startFeasible(TX_context* ctx, const double* x, double feasError);
    // The start strategy of ncvx_qcqp_init; true when it wrote a new x.
    virtual bool ncvxQcqpInitStart(TX_context* ctx, double* x);
    // Writes x to the new-point file.
    virtual void saveNewPoint(TX_context* ctx, const double* x);
};

// The second half of resolveAutoOptions. Returns 0; a failed allocation
// abandons the call with -503.
int prepareRun(TX_context* ctx, RunServices& services);

// ---- steps of prepareRun, in their order ----

// strat_warm_start 1 under an interior-point algorithm: start values of
// bar_initpt, bar_initmu and bar_slackboundpush from the infeasibility.
void applyWarmStart(TX_context* ctx);
// The honour-bounds value of the run from effectiveHonorbnds; *clearAll is set
// when every per-variable entry must become 0 (nothing is bounded and no
// constraint is penalised).
int32_t settleHonorBounds(const TX_context* ctx, bool* clearAll);
// Fills the internal honour-bounds arrays from the host's and the run's value.
void spreadHonorBounds(TX_context* ctx, const PresolveRunView& view, bool clearAll);
// Moves the start point x into the bounds the chosen algorithm needs and
// prints what moved.
void adjustStartPoint(TX_context* ctx, RunServices& services, const PresolveRunView& view, double* x);

// The view of the host's model as the internal problem (no presolve).
PresolveRunView hostRunView(const TX_context* ctx);

// Releases the honour-bounds, quasi-Newton and finite-difference arrays of the run.
void freeRunPreparationArrays(TX_context* ctx);
