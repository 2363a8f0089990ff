// Classification of the presolved problem, the automatic convexity check,
// and what the other subsystems read of presolve's analysis.
#include "api/model_instance.h"
#include "core/bound_kinds.h"
#include "core/memory.h"
#include "core/print.h"
#include "core/services.h"
#include "core/timers.h"
#include "core/vector_kernels.h"
#include "presolve/owned.h"
#include "presolve/presolve.h"
#include "presolve/presolve_data.h"
#include "presolve/presolved_problem.h"

namespace {

// 2^-51 is twice the spacing of doubles just above 1, so only sides that agree to rounding count
// as fixed; a pair such as 1 and 1.0001 stays a range.
constexpr double kFixedTol = 0x1p-51;

// A side at or beyond bndrange counts as absent: with bndrange 1e20 the pair (-1e20, 5) is
// upper-only and (-1e20, 1e20) is free. The fixed test needs both sides finite, so two infinite
// sides are never compared.
int32_t boundKind(const TX_context* ctx, double lo, double up) {
    const bool hasLo = lo > -ctx->options.bndrange;
    const bool hasUp = up < ctx->options.bndrange;
    if (hasLo && hasUp) return relNearlyEqual(lo, up, kFixedTol) ? kBoundFixed : kBoundRange;
    if (hasLo) return kBoundLowerOnly;
    if (hasUp) return kBoundUpperOnly;
    return kBoundFree;
}

// Expects preConBoundKinds to hold pre_m entries already. Every row lands in exactly one of
// preNumEq and preNumIneq, so the two add up to pre_m; a row with no finite side counts as an
// inequality.
void classifyConstraints(TX_context* ctx) {
    ctx->preNumEq = ctx->preNumIneq = 0;
    ctx->preNumLinEq = ctx->preNumNonlinEq = ctx->preNumLinIneq = ctx->preNumNonlinIneq = 0;
    ctx->preNumRange = 0;
    ctx->allConsLinOrQuad = 1;
    for (int32_t i = 0; i < ctx->pre_m; ++i) {
        const int32_t kind = boundKind(ctx, ctx->preConLo[i], ctx->preConUp[i]);
        ctx->preConBoundKinds[i] = kind;
        const bool linear = ctx->preConType[i] == 1;
        if (kind == kBoundFixed) {
            ++ctx->preNumEq;
            ++(linear ? ctx->preNumLinEq : ctx->preNumNonlinEq);
        } else {
            // Range rows are a subset of the inequalities, not a third group: they raise both
            // counters.
            if (kind == kBoundRange) ++ctx->preNumRange;
            ++ctx->preNumIneq;
            ++(linear ? ctx->preNumLinIneq : ctx->preNumNonlinIneq);
        }
        // With no rows the flag keeps its initial 1, so whoever reads it has to test pre_m as
        // well.
        if (ctx->preConType[i] != 1 && ctx->preConType[i] != 2) ctx->allConsLinOrQuad = 0;
    }
    // Also true when there are no rows at all, which lets a problem without constraints be classed
    // as LP or QP by its objective alone.
    ctx->linearlyConstrained = ctx->preNumNonlinEq == 0 && ctx->preNumNonlinIneq == 0;
    ctx->preNnzJEq = ctx->preNnzJIneq = 0;
    const int32_t* jacCons = presolvedJacCons(ctx);
    // Reads the kinds stored by the row loop above, so it has to run after it. Entries of all rows
    // that are not fixed go to preNnzJIneq.
    for (int64_t k = 0; k < ctx->pre_nnzJ; ++k)
        ++(ctx->preConBoundKinds[jacCons[k]] == kBoundFixed ? ctx->preNnzJEq : ctx->preNnzJIneq);
}

// The objective seen by the algorithms: rows of eliminated singleton columns
// carry their nonlinearity into it.
int32_t presolvedObjectiveType(const TX_context* ctx) {
    int32_t type = ctx->objectiveType;
    // Only a linear (1) or quadratic (2) objective can be changed by the rows below; other types
    // pass through.
    if (type != 1 && type != 2) return type;
    for (int32_t j = 0; j < ctx->app_m; ++j) {
        // The loop runs over the host's constraints, and rows removed for any other reason have no
        // effect on the objective.
        if (!ctx->removedCon[j] || ctx->conRemovalKind[j] != kConSingletonColRow) continue;
        if (ctx->conType[j] == 2 && type == 1) type = 2;
        // Type 0 overrides everything and ends the search. A linear objective with such rows of
        // types 1 and 2 becomes 2; one more row of type 0 makes it 0.
        if (ctx->conType[j] == 0) return 0;
    }
    return type;
}

// Missing residual types count as not linear as soon as there is one residual; a least-squares
// model with none passes.
bool allResidualsLinear(const TX_context* ctx) {
    if (!ctx->isLeastSquares) return false;
    for (int32_t r = 0; r < ctx->app_nR; ++r)
        if (!ctx->rsdTypes || (ctx->rsdTypes[r] != 1 && ctx->rsdTypes[r] != -1)) return false;
    return true;
}

}  // namespace

// preNumBounds counts finite sides of variables that are not fixed. For [0, 1], [0, inf), a
// variable fixed at 3 and a free one it is 2 + 1 = 3, with one fixed and one free variable.
// preVarBoundKinds must already hold pre_n entries.
void classifyVarBounds(TX_context* ctx) {
    ctx->preNumFixedVars = ctx->preNumBounds = ctx->preNumFreeVars = 0;
    for (int32_t j = 0; j < ctx->pre_n; ++j) {
        const int32_t kind = boundKind(ctx, ctx->preVarLo[j], ctx->preVarUp[j]);
        ctx->preVarBoundKinds[j] = kind;
        if (kind == kBoundFixed)
            ++ctx->preNumFixedVars;
        else if (kind == kBoundRange)
            ctx->preNumBounds += 2;
        else if (kind == kBoundFree)
            ++ctx->preNumFreeVars;
        else
            ++ctx->preNumBounds;
    }
}

void presolveConvexityCheck(TX_context* ctx) {
    const OptionsBlock& o = ctx->options;
    resizeIntArray(ctx, &ctx->preVarBoundKinds, countOf(ctx->pre_n));
    resizeIntArray(ctx, &ctx->preConBoundKinds, countOf(ctx->pre_m));
    classifyVarBounds(ctx);
    classifyConstraints(ctx);
    const int32_t obj = presolvedObjectiveType(ctx);
    ctx->preObjType = obj;

    // Cleared first because the branches below only ever set a flag for the class that applies.
    ctx->isLP = ctx->isQP = ctx->isQCQP = 0;
    ctx->hasComplementarity = ctx->isUnconstrained = ctx->isBoundConstrained = 0;
    const bool linearObjective = obj == -1 || obj == 1;
    if (ctx->linearlyConstrained && linearObjective)
        ctx->isLP = 1;
    else if (ctx->linearlyConstrained && obj == 2)
        ctx->isQP = 1;
    else if (ctx->pre_m > 0 && ctx->allConsLinOrQuad && (linearObjective || obj == 2))
        ctx->isQCQP = 1;
    // Complementarity pairs override the algebraic class. Clearing the QP and QCQP flags here also
    // keeps the convexity detection below from running.
    if (ctx->preNumCompPairs > 0) {
        ctx->hasComplementarity = 1;
        ctx->isLP = ctx->isQP = ctx->isQCQP = 0;
    } else if (ctx->pre_m == 0) {
        // Fixed variables count as bounds here, so one of them is enough to make the problem
        // bound-constrained.
        if (ctx->preNumFreeVars == ctx->pre_n)
            ctx->isUnconstrained = 1;
        else
            ctx->isBoundConstrained = 1;
    }
    // The sum is widened to 64 bits so that it cannot overflow. Ten variables with 8 equalities
    // and 3 fixed variables give 11 > 10 and set the flag; with 2 fixed variables it stays 0.
    ctx->manyEqualities = ctx->pre_n < static_cast<int64_t>(ctx->preNumEq) + ctx->preNumFixedVars ? 1 : 0;
    ctx->linearResiduals = allResidualsLinear(ctx) ? 1 : 0;

    ctx->isConvex = 0;
    ctx->convexObjective = 0;
    ctx->objConvexResult = -1;
    // Results of an earlier check are dropped before detection, so they cannot outlive the problem
    // they belong to.
    freeArray(&ctx->conConvexResults);
    ctx->conConvexCount = 0;
    int32_t detected = -1;  // not run
    bool convex = false;
    // Detection runs only for quadratic classes, with the convex option at -1 and an algorithm
    // other than -1 and -2. Otherwise only an LP or the option value 1 gives convexity.
    if ((ctx->isQP || ctx->isQCQP) && o.convex == -1 && o.algorithm != -1 && o.algorithm != -2) {
        if (o.debug == 1) printMessage(ctx, "Starting convexity check...");
        startTimer(ctx->timers, kTimerConvexityCheck);
        detected = detectConvexity(ctx, 0, &ctx->convexObjective);
        stopTimer(ctx->timers, kTimerConvexityCheck);
        if (o.debug == 1) printMessage(ctx, "finished.\n");
        convex = detected == 1;
    } else {
        convex = ctx->isLP || o.convex == 1;
    }
    if (convex) {
        // Reached only through the option value 1, as LP is cleared and detection skipped for such
        // problems; the option does not make them convex.
        if (ctx->hasComplementarity) {
            ctx->isConvex = 0;
        } else {
            ctx->isConvex = 1;
            ctx->convexObjective = 1;
        }
    }

    // These copies must follow the complementarity step, which may still clear the flags.
    ctx->isLinearProblem = ctx->isLP;
    ctx->isQpProblem = ctx->isQP;
    ctx->isQcqpProblem = ctx->isQCQP;
    ctx->isMpecProblem = ctx->hasComplementarity;
    // A detection that could tell and said no proves non-convexity.
    ctx->convexityStatus = ctx->isConvex ? 1 : (detected == 0 && ctx->convexObjective == 1 ? -1 : 0);
}

// ---------------------------------------------------------------- readers

bool presolveProblemClass(const TX_context* ctx, ProblemClass* pc) {
    // On failure the caller's struct is left untouched.
    if (!ctx->modelAnalysed || !ctx->preVarBoundKinds) return false;
    *pc = ProblemClass{};
    pc->numVars = ctx->pre_n;
    pc->numCons = ctx->pre_m;
    pc->numEqualities = ctx->preNumEq;
    pc->numInequalities = ctx->preNumIneq;
    pc->numBounds = ctx->preNumBounds;
    pc->numFixedVars = ctx->preNumFixedVars;
    const ModelInstance* model = ctx->modelInstance;
    pc->numL2Structures = model ? model->numL2norms : 0;
    pc->numCallbackStructures = model ? model->numCallbacks : 0;
    pc->unconstrained = ctx->isUnconstrained;
    pc->boundConstrained = ctx->isBoundConstrained;
    pc->isLP = ctx->isLP;
    pc->isQP = ctx->isQP;
    pc->isQCQP = ctx->isQCQP;
    pc->isMPEC = ctx->hasComplementarity;
    pc->convexity = ctx->convexityStatus == 1 ? 1 : ctx->convexityStatus == -1 ? -1 : 0;
    pc->linearlyConstrained = ctx->linearlyConstrained;
    pc->equalityHeavy = ctx->manyEqualities;
    pc->leastSquares = ctx->isLeastSquares;
    pc->allResidualsLinear = ctx->linearResiduals;
    pc->hasIntegerVars = ctx->preNumBinary + ctx->preNumInteger > 0 ? 1 : 0;
    pc->startPointGiven = !ctx->noInitX;
    return true;
}

const int32_t* presolveLinearVarMarks(const TX_context* ctx) { return ctx->linearVar; }

bool presolveRunView(const TX_context* ctx, PresolveRunView* view) {
    if (!ctx->appToPreVar || !ctx->presolveDone) return false;
    *view = PresolveRunView{};
    view->n_pre = ctx->pre_n;
    view->m_pre = ctx->pre_m;
    view->nnzJ_pre = ctx->pre_nnzJ;
    view->varIndex = ctx->appToPreVar;
    view->conIndex = ctx->appToPreCon;
    // Without working bounds the host's own serve instead, so these arrays are indexed by the
    // host's variables, not by the pre_n kept ones.
    view->workLo = ctx->workVarLo ? ctx->workVarLo : ctx->app_xLoBnds;
    view->workUp = ctx->workVarUp ? ctx->workVarUp : ctx->app_xUpBnds;
    view->tightenedCount = ctx->tightenedVarCount;
    view->removalFlags = ctx->removedVar;
    view->removalKinds = ctx->varRemovalKind;
    // Null when no pairs remain, so readers can test the pointer alone.
    view->compPartner = ctx->preNumCompPairs > 0 ? ctx->preCompPartner : nullptr;
    return true;
}

bool presolveReportCounts(const TX_context* ctx, PresolveReportCounts* counts) {
    const PresolveData* pd = ctx->presolve;
    if (!pd) return false;
    counts->passes = pd->pass;
    counts->fixedVars = pd->nFixed;
    counts->singletonCons = pd->nSingletonCons;
    counts->forcingCons = pd->nForcing;
    counts->doubletonSingletonVars = pd->nDoubleton;
    counts->singletonVars = pd->nSingletonVars;
    counts->varBoundStrengthenings = pd->nBoundStrengthened;
    counts->coefStrengthenings = pd->nCoefStrengthened;
    counts->redundantCons = pd->nRedundant;
    counts->impliedComps = pd->nImpliedComp;
    counts->simpleSubstitutions = pd->nSimpleSubst;
    return true;
}

bool analysedModelShape(const TX_context* ctx, AnalysedModelShape* shape) {
    if (!ctx->modelAnalysed) return false;
    shape->objectiveType = ctx->preObjType;
    shape->numEqualities = ctx->preNumEq;
    shape->numInequalities = ctx->preNumIneq;
    return true;
}

// The arrays are handed out as pointers into the context, not copied, so the result must not be
// used after they are rebuilt or freed.
bool presolvedModel(const TX_context* ctx, PresolvedModel* out) {
    if (!ctx->presolveDone || !ctx->appToPreVar) return false;
    *out = PresolvedModel{};
    out->objectiveGoal = ctx->preObjGoal;
    out->objectiveType = ctx->preObjType;
    out->n = ctx->pre_n;
    out->m = ctx->pre_m;
    out->xLoBnds = ctx->preVarLo;
    out->xUpBnds = ctx->preVarUp;
    out->cLoBnds = ctx->preConLo;
    out->cUpBnds = ctx->preConUp;
    out->conTypes = ctx->preConType;
    out->nnzJ = ctx->pre_nnzJ;
    out->nnzH = ctx->pre_nnzH;
    out->numRsds = ctx->preNumRsds;
    out->nnzRsdJ = ctx->preRsdJacCount;
    out->varRemoved = ctx->removedVar;
    out->numCompPairs = ctx->preNumCompPairs;
    return true;
}

bool presolveErrorRecord(const TX_context* ctx, PresolveErrorRecord* out) {
    const PresolveData* pd = ctx->presolve;
    if (!pd) return false;
    out->component = pd->errComponent;
    out->index = pd->errIndex;
    out->error = pd->errCode;
    out->violation = pd->errViolation;
    return true;
}

// The struct is filled by position, so this list must follow the member order of BoundedProblem.
bool internalProblem(const TX_context* ctx, BoundedProblem* out) {
    if (!ctx->presolveDone || !ctx->appToPreVar) return false;
    *out = BoundedProblem{ctx->pre_n,    ctx->pre_m,           ctx->preVarLo,      ctx->preVarUp,     ctx->preConLo,
                          ctx->preConUp, ctx->preNumCompPairs, ctx->preCompIndex1, ctx->preCompIndex2};
    return true;
}

// Null when presolve left no variables, so callers must check before reading.
const double* presolveCurrentPoint(const TX_context* ctx) { return ctx->pre_n > 0 ? ctx->preX : nullptr; }
