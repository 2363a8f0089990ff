/*
 * Builds the problem the solver works on from the host's model and the removals presolve has
 * marked. initPresolvedProblem starts with an identity copy and initPresolveBounds sets up the
 * bounds presolve may change. buildPresolveMaps then renumbers the kept rows and variables, splits
 * range constraints in two and builds the Jacobian and the complementarity pairs. The Hessian and
 * residual builders read the variable map, so they must run after it. In the maps -1 stands for no
 * counterpart, and a pattern equal to the host's is freed and replaced by a flag.
 */
#include "presolve/presolved_problem.h"

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <vector>

#include "api/linear_structure.h"
#include "api/model_instance.h"
#include "api/quadratic_structure.h"
#include "core/bound_kinds.h"
#include "core/memory.h"
#include "core/services.h"
#include "presolve/owned.h"
#include "presolve/presolve.h"
#include "presolve/presolve_data.h"
#include "presolve/row_store.h"

namespace {

// Resizes the array and overwrites all of its entries, so nothing survives from an earlier solve.
// Code that has to keep old entries calls the plain resize instead and fills only the new part.
void sizedInts(TX_context* ctx, int32_t** slot, int64_t count, int32_t fill) {
    resizeIntArray(ctx, slot, countOf(count));
    if (count > 0) std::fill(*slot, *slot + count, fill);
}

void sizedDoubles(TX_context* ctx, double** slot, int64_t count, double fill) {
    resizeDoubleArray(ctx, slot, countOf(count));
    if (count > 0) std::fill(*slot, *slot + count, fill);
}

void sizedInt64s(TX_context* ctx, int64_t** slot, int64_t count, int64_t fill) {
    resizeInt64Array(ctx, slot, count);
    if (count > 0) std::fill(*slot, *slot + count, fill);
}

// A null source copies nothing and leaves the destination as it was. Callers therefore size and
// fill the array first: the fill value is the default for data the host did not give.
template <class T>
void copyInto(const T* src, T* dst, int64_t count) {
    if (src && dst && count > 0) std::copy(src, src + count, dst);
}

// Compares bits rather than values: 0.0 and -0.0 differ, while a NaN matches another with the same
// bits. An entry matched this way still holds exactly the host's value.
bool bitIdentical(double a, double b) { return std::memcmp(&a, &b, sizeof(double)) == 0; }

bool isIntegerType(int32_t type) { return type == 1 || type == 2; }

const double* appLambda(const TX_context* ctx) { return ctx->initLambda; }

// 1 for variables that occur only linearly (the objective constant, linear or
// quadratic outside an active-set QP sub-solve), else 0 everywhere.
void markLinearVars(TX_context* ctx) {
    const int32_t n = ctx->app_n;
    const int32_t obj = ctx->objectiveType;
    const bool analysable = obj == -1 || obj == 1 || (obj == 2 && !ctx->roleActiveSetQp);
    // Starts from the optimistic answer and lets the loops below only clear flags, so the order of
    // terms and entries does not matter. Where the objective cannot be analysed, all flags stay 0
    // and the loops are skipped.
    sizedInts(ctx, &ctx->linearVar, n, analysable ? 1 : 0);
    if (!analysable) return;
    const ModelInstance* model = ctx->modelInstance;
    if (model && model->quadratic && model->hessIndexVars1) {
        for (int64_t t = 0; t < model->quadratic->termCount; ++t) {
            ctx->linearVar[model->hessIndexVars1[t]] = 0;
            ctx->linearVar[model->hessIndexVars2[t]] = 0;
        }
    }
    for (int64_t e = 0; e < ctx->app_nnzJ; ++e) {
        // Types 1 and 2 do not clear a flag here: a linear row has nothing to clear, and the
        // quadratic terms were handled above. A variable that is purely linear in a quadratic row
        // therefore keeps its 1.
        const int32_t type = ctx->conType[ctx->jacIndexCons[e]];
        if (type == 0 || type == 3) ctx->linearVar[ctx->jacIndexVars[e]] = 0;
    }
}

// Gives each variable one class from the types of the rows it appears in, with -1 when it appears
// in none. Type 0 wins over the rest and sticks; otherwise the highest type counts. Rows of types
// 1, 2 and 1 give 2, and a further row of type 0 gives 0 for good.
void classifyVarConstraints(TX_context* ctx) {
    sizedInts(ctx, &ctx->varConClass, ctx->app_n, -1);
    for (int64_t e = 0; e < ctx->app_nnzJ; ++e) {
        int32_t& c = ctx->varConClass[ctx->jacIndexVars[e]];
        const int32_t t = ctx->conType[ctx->jacIndexCons[e]];
        c = (t == 0 || c == 0) ? 0 : std::max(c, t);
    }
}

void resetRemovalState(TX_context* ctx, int32_t newCons) {
    const int32_t n = ctx->app_n;
    const int32_t m = ctx->app_m;
    // A re-solve keeps the removals of its last presolve; a context that
    // never presolved (a child copied with its parent's solver state) has none.
    if (ctx->restartMode != 2 || !ctx->removedVar) {
        sizedInts(ctx, &ctx->removedVar, n, 0);
        sizedInts(ctx, &ctx->varRemovalKind, n, 0);
        sizedInts(ctx, &ctx->removedCon, m, 0);
        sizedInts(ctx, &ctx->conRemovalKind, m, 0);
        sizedInts(ctx, &ctx->removedCompPair, ctx->numCompPairs, 0);
        return;
    }
    // From here on earlier removals stand, and only rows added at the end start as kept. With 10
    // rows of which 3 are new, flags 7 to 9 are cleared and 0 to 6 are left alone.
    if (newCons <= 0) return;
    const int32_t from = std::max(0, m - newCons);
    resizeIntArray(ctx, &ctx->removedCon, countOf(m));
    resizeIntArray(ctx, &ctx->conRemovalKind, countOf(m));
    std::fill(ctx->removedCon + from, ctx->removedCon + m, 0);
    std::fill(ctx->conRemovalKind + from, ctx->conRemovalKind + m, 0);
}

// Kept entries of split rows get a duplicate in the row's upper half, after
// every kept entry, with the same value and host entry.
void appendSplitDuplicates(TX_context* ctx) {
    const int64_t kept = ctx->nnzJKept;
    // Without range constraints there is nothing to duplicate, and splitJacMap is not touched.
    if (ctx->numRangeCons <= 0) {
        ctx->pre_nnzJ = kept;
        return;
    }
    sizedInt64s(ctx, &ctx->splitJacMap, kept, -1);
    int64_t d = kept;
    for (int64_t k = 0; k < kept; ++k) {
        const int32_t row = ctx->preJacCons[k];
        // The arrays must already have room for one duplicate per kept entry of a split row,
        // counted with the same test as in rowIsSplit. With 5 kept entries of which 1 and 3 lie in
        // a split row, the duplicates land at 5 and 6, splitJacMap[1] is 5, splitJacMap[3] is 6,
        // and pre_nnzJ ends at 7.
        if (row >= ctx->keptCons || ctx->splitPartner[row] < 0) continue;
        ctx->preJacVars[d] = ctx->preJacVars[k];
        ctx->preJacCons[d] = ctx->splitPartner[row];
        ctx->preJacValues[d] = ctx->preJacValues[k];
        ctx->preToAppJac[d] = ctx->preToAppJac[k];
        ctx->splitJacMap[k] = d;
        ++d;
    }
    ctx->pre_nnzJ = d;
}

// Partners point at each other, so an upper half has a partner too. The comparison with keptCons
// limits the answer to the lower halves, which hold the entries to be duplicated.
bool rowIsSplit(const TX_context* ctx, int32_t preRow) {
    return preRow < ctx->keptCons && ctx->splitPartner[preRow] >= 0;
}

// Both maps start at -1, no counterpart, so the fill loops need to write only the pairs they find.
// The duplicates are included in the total, since they are written into the same arrays.
void sizePresolvedJacobian(TX_context* ctx, int64_t total) {
    ctx->preJacPatternIsHost = 0;  // the arrays are NULL then: sized afresh below
    resizeIntArray(ctx, &ctx->preJacVars, countOf(total));
    resizeIntArray(ctx, &ctx->preJacCons, countOf(total));
    resizeDoubleArray(ctx, &ctx->preJacValues, countOf(total));
    sizedInt64s(ctx, &ctx->preToAppJac, total, -1);
    sizedInt64s(ctx, &ctx->appToPreJac, ctx->app_nnzJ, -1);
}

// Without a row store: the host's entries of kept variables and rows.
void copyKeptJacobian(TX_context* ctx) {
    // The first pass counts and the second fills, both under the same condition, so the arrays are
    // sized exactly once. A change to which entries are kept has to be made in both loops.
    int64_t kept = 0;
    int64_t dup = 0;
    for (int64_t e = 0; e < ctx->app_nnzJ; ++e) {
        const int32_t row = ctx->appToPreCon[ctx->jacIndexCons[e]];
        if (row < 0 || ctx->appToPreVar[ctx->jacIndexVars[e]] < 0) continue;
        ++kept;
        if (rowIsSplit(ctx, row)) ++dup;
    }
    sizePresolvedJacobian(ctx, kept + dup);
    int64_t pos = 0;
    for (int64_t e = 0; e < ctx->app_nnzJ; ++e) {
        const int32_t row = ctx->appToPreCon[ctx->jacIndexCons[e]];
        const int32_t var = ctx->appToPreVar[ctx->jacIndexVars[e]];
        if (row < 0 || var < 0) continue;
        ctx->preJacVars[pos] = var;
        ctx->preJacCons[pos] = row;
        // Entries keep the host's order. Without host values the pattern is still built, with
        // zeros in place of the values.
        ctx->preJacValues[pos] = ctx->jacValues ? ctx->jacValues[e] : 0.0;
        ctx->appToPreJac[e] = pos;
        ctx->preToAppJac[pos] = e;
        ++pos;
    }
    ctx->nnzJKept = kept;
    appendSplitDuplicates(ctx);
}

// When every host entry is kept in place, both maps are the identity: they
// are left implicit (NULL) rather than held as two 64-bit copies of the
// Jacobian's positions through the solve.
void dropIdentityJacobianMaps(TX_context* ctx) {
    // Equal counts alone prove nothing: one dropped entry and one duplicate would balance out.
    // Both maps are therefore compared at every position before either is freed.
    if (ctx->pre_nnzJ != ctx->app_nnzJ || !ctx->appToPreJac || !ctx->preToAppJac) return;
    for (int64_t e = 0; e < ctx->app_nnzJ; ++e)
        if (ctx->appToPreJac[e] != e || ctx->preToAppJac[e] != e) return;
    freeArray(&ctx->appToPreJac);
    freeArray(&ctx->preToAppJac);
}

// The scaling reads preToAppJac only to find the entries without a host
// partner (presolve created or changed them); when there are none, as when
// presolve only removed items, it is not kept through the solve.
void dropFullPreToAppJacMap(TX_context* ctx) {
    // Once freed here, a null preToAppJac on its own no longer means the identity; appToPreJac has
    // to be looked at too. Duplicates of split rows carry the host entry of their original, so
    // they do not prevent the release.
    if (!ctx->preToAppJac) return;
    for (int64_t k = 0; k < ctx->pre_nnzJ; ++k)
        if (ctx->preToAppJac[k] < 0) return;
    freeArray(&ctx->preToAppJac);
}

// A presolved pattern of count entries that equals the host's merged one
// entry for entry is freed, and the flag marks that the solve reads the
// host's instead; values stay the presolved problem's own (they are scaled
// in place).
void sharePatternWithHost(int64_t count, int64_t hostCount, int32_t*& first, int32_t*& second,
                          const int32_t* hostFirst, const int32_t* hostSecond, int32_t& isHost) {
    // Both arrays are compared in full before either is freed, so a mismatch in the second leaves
    // the first usable. The host's arrays are only read through the flag and stay the host's; they
    // must outlive the solve's use of the pattern.
    if (isHost || count != hostCount || count <= 0 || !first || !second || !hostFirst || !hostSecond) return;
    if (!std::equal(first, first + count, hostFirst) || !std::equal(second, second + count, hostSecond)) return;
    freeArray(&first);
    freeArray(&second);
    isHost = 1;
}

// A presolve that kept every entry in place and split no row leaves the
// host's merged Jacobian pattern.
void shareHostJacobianPattern(TX_context* ctx) {
    sharePatternWithHost(ctx->pre_nnzJ, ctx->app_nnzJ, ctx->preJacVars, ctx->preJacCons, ctx->jacIndexVars,
                         ctx->jacIndexCons, ctx->preJacPatternIsHost);
}

// The exact Hessian of a presolve that removed no variable is the host's
// merged one entry for entry (both in row-then-column order).
void shareHostHessianPattern(TX_context* ctx) {
    sharePatternWithHost(ctx->pre_nnzH, ctx->app_nnzH, ctx->preHessRows, ctx->preHessCols, ctx->hessIndexRows,
                         ctx->hessIndexCols, ctx->preHessPatternIsHost);
}

// Renumbers the pairs whose two variables are both kept, then appends the pairs presolve has
// deduced. The arrays get room for both groups at once, so the append needs no further resize.
// Needs appToPreVar and pre_n to be final.
void buildPresolvedComplementarity(TX_context* ctx) {
    const PresolveData* pd = ctx->presolve;
    const int32_t implied = pd && pd->impliedCompRecords ? pd->nImpliedComp : 0;
    const int64_t capacity = static_cast<int64_t>(ctx->numCompPairs) + implied;
    resizeIntArray(ctx, &ctx->preCompIndex1, countOf(capacity));
    resizeIntArray(ctx, &ctx->preCompIndex2, countOf(capacity));
    int32_t count = 0;
    for (int32_t p = 0; p < ctx->numCompPairs; ++p) {
        const int32_t a = ctx->compIndex1[p];
        const int32_t b = ctx->compIndex2[p];
        // Losing one variable drops the whole pair. With pairs (0,3) and (1,2) and only variable 3
        // removed, pair 0 is marked and pair 1 moves to position 0 as (1,2).
        if (ctx->removedVar[a] || ctx->removedVar[b]) {
            ctx->removedCompPair[p] = 1;
            continue;
        }
        ctx->preCompIndex1[count] = ctx->appToPreVar[a];
        ctx->preCompIndex2[count] = ctx->appToPreVar[b];
        if (ctx->preCompScaleFactors && ctx->compScaleFactors)
            ctx->preCompScaleFactors[count] = ctx->compScaleFactors[p];
        ++count;
    }
    bool appended = false;
    for (int32_t r = 0; r < implied; ++r) {
        const ImpliedCompRecord& rec = pd->impliedCompRecords[r];
        const int32_t a = ctx->appToPreVar[rec.firstVar];
        const int32_t b = ctx->appToPreVar[rec.secondVar];
        // A deduced pair with a removed variable is passed over silently; it has no host pair that
        // could be marked.
        if (a < 0 || b < 0) continue;
        ctx->preCompIndex1[count] = a;
        ctx->preCompIndex2[count] = b;
        ++count;
        appended = true;
    }
    ctx->preNumCompPairs = count;
    if (count == 0) {
        freeArray(&ctx->preCompPartner);
    } else {
        sizedInts(ctx, &ctx->preCompPartner, ctx->pre_n, -1);
        for (int32_t p = 0; p < count; ++p) {
            // The partner table works both ways and has one slot per variable: should a variable
            // occur in two pairs, the later one is what the table shows. Variables outside all
            // pairs keep -1.
            ctx->preCompPartner[ctx->preCompIndex1[p]] = ctx->preCompIndex2[p];
            ctx->preCompPartner[ctx->preCompIndex2[p]] = ctx->preCompIndex1[p];
        }
    }
    if (appended) ctx->hasComplementarity = 1;
}

// With every variable removed the algorithms still need one: the first
// removed variable comes back.
void restoreOneVariable(TX_context* ctx) {
    // Runs when no variable was kept, and gives the restored one presolved index 0. An empty model
    // has nothing to restore and returns unchanged.
    int32_t j = 0;
    while (j < ctx->app_n && !ctx->removedVar[j]) ++j;
    if (j == ctx->app_n) return;
    ctx->removedVar[j] = 0;
    ctx->appToPreVar[j] = 0;
    const bool hasBounds = ctx->presolveVarLo != nullptr;
    const int32_t kind = ctx->varRemovalKind[j];
    // For these three kinds the working lower bound is not the variable's value, so the start
    // comes from the host's point. For other kinds the lower working bound is used, when there are
    // working bounds.
    const bool valueFromRecord = kind == kVarSingletonCol || kind == kVarSimpleSubst || kind == kVarNarySubst;
    ctx->preX[0] = hasBounds && !valueFromRecord ? ctx->presolveVarLo[j] : ctx->app_x[j];
    ctx->preVarLo[0] = hasBounds ? ctx->presolveVarLo[j] : ctx->app_xLoBnds[j];
    ctx->preVarUp[0] = hasBounds ? ctx->presolveVarUp[j] : ctx->app_xUpBnds[j];
    ctx->preVarTypes[0] = ctx->varTypes[j];
    if (ctx->preVarHonorBnds) ctx->preVarHonorBnds[0] = ctx->varHonorBnds ? ctx->varHonorBnds[j] : 0;
    if (ctx->preVarLinear) ctx->preVarLinear[0] = isLinearVariable(ctx, j) ? 1 : 0;
    if (ctx->preVarScaleFactors && ctx->varScaleFactors) ctx->preVarScaleFactors[0] = ctx->varScaleFactors[j];
    if (ctx->preVarScaleCenters && ctx->varScaleCenters) ctx->preVarScaleCenters[0] = ctx->varScaleCenters[j];
    const double* lambda = appLambda(ctx);
    // Bound multipliers follow the constraint multipliers, so the only variable's slot is pre_m;
    // the host's layout has it at app_m + j.
    ctx->preLambda[ctx->pre_m] = lambda ? lambda[ctx->app_m + j] : 0.0;
    ctx->pre_n = 1;
}

}  // namespace

// ---------------------------------------------------------------- working bounds

void initPresolveVarBounds(TX_context* ctx) {
    const int32_t n = ctx->app_n;
    resizeDoubleArray(ctx, &ctx->workVarLo, countOf(n));
    resizeDoubleArray(ctx, &ctx->workVarUp, countOf(n));
    copyInto(ctx->app_xLoBnds, ctx->workVarLo, n);
    copyInto(ctx->app_xUpBnds, ctx->workVarUp, n);
}

// Moves bounds so that each linear term of a type 3 row stays at or below zero. A coefficient of
// -1 raises a lower bound of -5 to 0 but leaves one of 2 alone, and a positive coefficient lowers
// the upper bound to 0. Does nothing before the working bounds exist.
void tightenConicVarBounds(TX_context* ctx) {
    const ModelInstance* model = ctx->modelInstance;
    if (!model || !model->linear || !ctx->workVarLo) return;
    const LinearTermView terms = linearConTerms(model->linear);
    for (int64_t t = 0; t < terms.count; ++t) {
        if (ctx->conType[terms.items[t]] != 3) continue;
        const int32_t j = terms.vars[t];
        if (terms.coefs[t] < 0.0) {
            if (ctx->workVarLo[j] < 0.0) ctx->workVarLo[j] = 0.0;
        } else if (terms.coefs[t] > 0.0) {
            ctx->workVarUp[j] = std::min(ctx->workVarUp[j], 0.0);
        }
    }
}

// ---------------------------------------------------------------- identity copy

void initPresolvedProblem(TX_context* ctx, int32_t newCons) {
    const OptionsBlock& o = ctx->options;
    const int32_t n = ctx->app_n;
    const int32_t m = ctx->app_m;
    const int32_t numRange = m > 0 && ctx->conBoundKinds ? ctx->numRangeCons : 0;
    // With 4 constraints, one of them a range, there are 5 presolved rows and row 4 is reserved
    // for the upper half.
    const int32_t mPre = m + numRange;

    // Variables.
    ctx->pre_n = n;
    ctx->preObjType = ctx->objectiveType;
    ctx->preObjGoal = 0;
    ctx->preObjValue = ctx->objValue;
    sizedDoubles(ctx, &ctx->preX, n, 0.0);
    copyInto<double>(ctx->app_x, ctx->preX, n);
    sizedInts(ctx, &ctx->preVarTypes, n, 0);
    copyInto<int32_t>(ctx->varTypes, ctx->preVarTypes, n);
    ctx->preNumContinuous = ctx->preNumBinary = ctx->preNumInteger = 0;
    for (int32_t j = 0; j < n; ++j) {
        const int32_t t = ctx->preVarTypes[j];
        if (t == 1)
            ++ctx->preNumInteger;
        else if (t == 2)
            ++ctx->preNumBinary;
        else
            ++ctx->preNumContinuous;
    }
    sizedDoubles(ctx, &ctx->preVarLo, n, 0.0);
    sizedDoubles(ctx, &ctx->preVarUp, n, 0.0);
    copyInto<double>(ctx->app_xLoBnds, ctx->preVarLo, n);
    copyInto<double>(ctx->app_xUpBnds, ctx->preVarUp, n);
    sizedDoubles(ctx, &ctx->preObjGrad, n, 0.0);
    copyInto<double>(ctx->objGrad, ctx->preObjGrad, n);

    // Constraints: the upper halves of range constraints come after them.
    ctx->keptCons = m;
    // Marks the rows that are candidates for splitting. buildPresolveMaps takes the mark away
    // again when a row no longer has two finite bounds.
    sizedInts(ctx, &ctx->rangeSplit, m, 0);
    if (numRange > 0)
        for (int32_t i = 0; i < m; ++i) ctx->rangeSplit[i] = ctx->conBoundKinds[i] == kBoundRange ? 1 : 0;
    ctx->pre_m = mPre;
    sizedDoubles(ctx, &ctx->preC, mPre, 0.0);
    sizedInts(ctx, &ctx->preConType, mPre, 0);
    sizedDoubles(ctx, &ctx->preConLo, mPre, -DBL_MAX);
    sizedDoubles(ctx, &ctx->preConUp, mPre, DBL_MAX);
    copyInto<double>(ctx->app_c, ctx->preC, m);
    copyInto<int32_t>(ctx->conType, ctx->preConType, m);
    copyInto<double>(ctx->app_cLoBnds, ctx->preConLo, m);
    copyInto<double>(ctx->app_cUpBnds, ctx->preConUp, m);
    sizedInts(ctx, &ctx->splitPartner, mPre, -1);

    // Jacobian: room for one duplicate of every entry of a range constraint.
    const int64_t nnzJ = ctx->app_nnzJ;
    ctx->nnzJKept = nnzJ;
    ctx->pre_nnzJ = nnzJ + (numRange > 0 ? ctx->numRangeJacNz : 0);
    sizedInts(ctx, &ctx->preJacVars, ctx->pre_nnzJ, 0);
    sizedInts(ctx, &ctx->preJacCons, ctx->pre_nnzJ, 0);
    sizedDoubles(ctx, &ctx->preJacValues, ctx->pre_nnzJ, 0.0);
    copyInto<int32_t>(ctx->jacIndexVars, ctx->preJacVars, nnzJ);
    copyInto<int32_t>(ctx->jacIndexCons, ctx->preJacCons, nnzJ);
    copyInto<double>(ctx->jacValues, ctx->preJacValues, nnzJ);
    sizedInt64s(ctx, &ctx->preToAppJac, ctx->pre_nnzJ, -1);

    // Direction and multipliers: constraints first, bound multipliers from pre_m.
    sizedDoubles(ctx, &ctx->preHessVec, n, 0.0);
    sizedDoubles(ctx, &ctx->preLambda, static_cast<int64_t>(mPre) + n, 0.0);
    if (const double* lambda = appLambda(ctx)) {
        copyInto(lambda, ctx->preLambda, m);
        // The bound multipliers move up by the number of reserved rows. With 3 constraints, one of
        // them a range, and 2 variables, host slots 3 and 4 go to 4 and 5, and slot 3 stays 0 for
        // the upper half.
        copyInto(lambda + m, ctx->preLambda + mPre, n);
    }

    // Complementarity, residuals, scalings, linear flags.
    const int32_t pairs = ctx->numCompPairs;
    ctx->preNumCompPairs = pairs;
    sizedInts(ctx, &ctx->preCompIndex1, pairs, 0);
    sizedInts(ctx, &ctx->preCompIndex2, pairs, 0);
    copyInto<int32_t>(ctx->compIndex1, ctx->preCompIndex1, pairs);
    copyInto<int32_t>(ctx->compIndex2, ctx->preCompIndex2, pairs);
    if (pairs > 0 && ctx->varCompPartner) {
        sizedInts(ctx, &ctx->preCompPartner, n, -1);
        copyInto<int32_t>(ctx->varCompPartner, ctx->preCompPartner, n);
    }
    ctx->preNumRsds = ctx->app_nR;
    // Old scale factors are released first, so with scaling off the pointers are null. The later
    // steps test these pointers before writing, which is how they learn that there is nothing to
    // carry over.
    freeArray(&ctx->preVarScaleFactors);
    freeArray(&ctx->preVarScaleCenters);
    freeArray(&ctx->preConScaleFactors);
    freeArray(&ctx->preCompScaleFactors);
    if (o.scale != 0) {
        if (ctx->varScaleFactors) {
            sizedDoubles(ctx, &ctx->preVarScaleFactors, n, 1.0);
            copyInto<double>(ctx->varScaleFactors, ctx->preVarScaleFactors, n);
        }
        if (ctx->varScaleCenters) {
            sizedDoubles(ctx, &ctx->preVarScaleCenters, n, 0.0);
            copyInto<double>(ctx->varScaleCenters, ctx->preVarScaleCenters, n);
        }
        if (ctx->conScaleFactors && mPre > 0) {
            sizedDoubles(ctx, &ctx->preConScaleFactors, mPre, 1.0);
            copyInto<double>(ctx->conScaleFactors, ctx->preConScaleFactors, m);
        }
        if (ctx->compScaleFactors && pairs > 0) {
            sizedDoubles(ctx, &ctx->preCompScaleFactors, pairs, 1.0);
            copyInto<double>(ctx->compScaleFactors, ctx->preCompScaleFactors, pairs);
        }
    }
    sizedInts(ctx, &ctx->preVarLinear, n, 0);
    if (ctx->linearVarsGiven) copyInto<int32_t>(ctx->varPropertyFlags, ctx->preVarLinear, n);

    markLinearVars(ctx);
    bool allLinear = true;
    // Stops at the first row that is not of type 1 or -1. A model without constraints counts as
    // all linear, so a quadratic objective alone sets qpStructure.
    for (int32_t i = 0; i < m && allLinear; ++i) allLinear = ctx->conType[i] == 1 || ctx->conType[i] == -1;
    ctx->qpStructure = ctx->objectiveType == 2 && allLinear ? 1 : 0;
    classifyVarConstraints(ctx);

    sizedInts(ctx, &ctx->preVarHonorBnds, n, 0);
    copyInto<int32_t>(ctx->varHonorBnds, ctx->preVarHonorBnds, n);
    if (mPre > 0) {
        sizedInts(ctx, &ctx->preConHonorBnds, mPre, 0);
        if (ctx->conHonorBndsGiven) copyInto<int32_t>(ctx->conHonorBnds, ctx->preConHonorBnds, m);
    }

    resetRemovalState(ctx, newCons);

    sizedInts(ctx, &ctx->appToPreVar, n, 0);
    for (int32_t j = 0; j < n; ++j) ctx->appToPreVar[j] = j;
    sizedInts(ctx, &ctx->appToPreCon, m, 0);
    for (int32_t i = 0; i < m; ++i) ctx->appToPreCon[i] = i;
    sizedInt64s(ctx, &ctx->appToPreJac, nnzJ, 0);
    for (int64_t e = 0; e < nnzJ; ++e) ctx->appToPreJac[e] = e;
}

// A fresh presolve starts from the host's bounds. In restart mode 2 the bounds found earlier are
// kept, variables included, and only rows added since then take the host's values.
void initPresolveBounds(TX_context* ctx) {
    const int32_t n = ctx->app_n;
    const int32_t m = ctx->app_m;
    if (ctx->restartMode != 2) {
        sizedDoubles(ctx, &ctx->presolveVarLo, n, 0.0);
        sizedDoubles(ctx, &ctx->presolveVarUp, n, 0.0);
        copyInto<double>(ctx->app_xLoBnds, ctx->presolveVarLo, n);
        copyInto<double>(ctx->app_xUpBnds, ctx->presolveVarUp, n);
        sizedDoubles(ctx, &ctx->presolveConLo, m, 0.0);
        sizedDoubles(ctx, &ctx->presolveConUp, m, 0.0);
        copyInto<double>(ctx->app_cLoBnds, ctx->presolveConLo, m);
        copyInto<double>(ctx->app_cUpBnds, ctx->presolveConUp, m);
        sizedInts(ctx, &ctx->varBoundDropLo, n, 0);
        sizedInts(ctx, &ctx->varBoundDropUp, n, 0);
        return;
    }
    // The clamp covers a model that now has fewer rows than at the last presolve. With 8 rows then
    // and 10 now, rows 8 and 9 are filled; with 10 then and 8 now, none are.
    const int32_t from = std::clamp(ctx->lastPresolveM, 0, m);
    resizeDoubleArray(ctx, &ctx->presolveConLo, countOf(m));
    resizeDoubleArray(ctx, &ctx->presolveConUp, countOf(m));
    for (int32_t i = from; i < m; ++i) {
        ctx->presolveConLo[i] = ctx->app_cLoBnds[i];
        ctx->presolveConUp[i] = ctx->app_cUpBnds[i];
    }
}

// ---------------------------------------------------------------- maps

int32_t rebuildPresolvedVars(TX_context* ctx) {
    const int32_t n = ctx->app_n;
    int32_t tightened = 0;
    if (ctx->workVarLo && ctx->workVarUp)
        for (int32_t j = 0; j < n; ++j)
            if (ctx->workVarLo[j] > ctx->app_xLoBnds[j] || ctx->workVarUp[j] < ctx->app_xUpBnds[j]) ++tightened;
    ctx->tightenedVarCount = tightened;
    ctx->preNumContinuous = ctx->preNumBinary = ctx->preNumInteger = 0;

    const bool resolve = ctx->restartMode == 2;
    // Bounds from presolve are used only after it has been applied or in a re-solve; otherwise the
    // host's bounds go through unchanged.
    const bool presolveBounds = ctx->presolveVarLo && ctx->presolveVarUp && (ctx->presolveApplied || resolve);
    const double* lambda = appLambda(ctx);
    int32_t i = 0;
    for (int32_t j = 0; j < n; ++j) {
        if (ctx->removedVar[j]) {
            ctx->appToPreVar[j] = -1;
            continue;
        }
        ctx->appToPreVar[j] = i;
        ctx->preX[i] = ctx->app_x ? ctx->app_x[j] : 0.0;
        const int32_t type = ctx->varTypes ? ctx->varTypes[j] : 0;
        ctx->preVarTypes[i] = type;
        if (type == 1)
            ++ctx->preNumInteger;
        else if (type == 2)
            ++ctx->preNumBinary;
        else
            ++ctx->preNumContinuous;
        double lo = ctx->app_xLoBnds[j];
        double up = ctx->app_xUpBnds[j];
        if (presolveBounds) {
            if (resolve) {
                // In a re-solve the host may have changed its bounds since presolve ran, so the
                // tighter of the two is taken on each side.
                lo = std::max(lo, ctx->presolveVarLo[j]);
                up = std::min(up, ctx->presolveVarUp[j]);
            } else {
                // Here presolve's bounds replace the host's even where they are wider.
                lo = ctx->presolveVarLo[j];
                up = ctx->presolveVarUp[j];
            }
            // Integer variables are held within the host's bounds even if presolve widened them:
            // host bounds 0 and 5 with presolve bounds -10 and 5 give 0 and 5.
            if (isIntegerType(type)) {
                lo = std::max(lo, ctx->app_xLoBnds[j]);
                up = std::min(up, ctx->app_xUpBnds[j]);
            }
        }
        ctx->preVarLo[i] = lo;
        ctx->preVarUp[i] = up;
        if (ctx->preVarHonorBnds) ctx->preVarHonorBnds[i] = ctx->varHonorBnds ? ctx->varHonorBnds[j] : 0;
        if (ctx->preVarLinear) ctx->preVarLinear[i] = isLinearVariable(ctx, j) ? 1 : 0;
        if (ctx->preVarScaleFactors && ctx->varScaleFactors) ctx->preVarScaleFactors[i] = ctx->varScaleFactors[j];
        if (ctx->preVarScaleCenters && ctx->varScaleCenters) ctx->preVarScaleCenters[i] = ctx->varScaleCenters[j];
        ctx->preLambda[static_cast<int64_t>(ctx->pre_m) + i] = lambda ? lambda[ctx->app_m + j] : 0.0;
        ++i;
    }
    ctx->pre_n = i;
    return i;
}

// Numbers the kept rows first, then the variables, then builds what depends on both maps. With 4
// rows, row 1 removed and row 2 a range from 1 to 5, rows 0, 2 and 3 become 0, 1 and 2. Row 1 then
// has only the lower bound 1, new row 3 has only the upper bound 5, and pre_m is 4.
void buildPresolveMaps(TX_context* ctx, const double* conLo, const double* conUp) {
    const int32_t m = ctx->app_m;
    const int32_t n = ctx->app_n;
    int32_t kept = 0;
    for (int32_t j = 0; j < m; ++j)
        if (!ctx->removedCon[j]) ++kept;
    ctx->keptCons = kept;
    // Upper halves are placed from here on, which is why the kept rows have to be counted before
    // the main loop.
    int32_t b = kept;
    const int32_t capacity = m + (m > 0 && ctx->conBoundKinds ? ctx->numRangeCons : 0);
    sizedInts(ctx, &ctx->splitPartner, capacity, -1);
    const double* lambda = appLambda(ctx);
    int32_t i = 0;
    for (int32_t j = 0; j < m; ++j) {
        if (ctx->removedCon[j]) {
            ctx->appToPreCon[j] = -1;
            continue;
        }
        ctx->appToPreCon[j] = i;
        ctx->preConType[i] = ctx->conType[j];
        ctx->preConLo[i] = conLo[j];
        ctx->preConUp[i] = conUp[j];
        if (ctx->app_c) ctx->preC[i] = ctx->app_c[j];
        if (ctx->preConScaleFactors) ctx->preConScaleFactors[i] = ctx->conScaleFactors ? ctx->conScaleFactors[j] : 1.0;
        ctx->preLambda[i] = lambda ? lambda[j] : 0.0;
        if (ctx->conBoundKinds && ctx->conBoundKinds[j] == kBoundRange && ctx->rangeSplit[j] == 1) {
            if (isFiniteBound(ctx, ctx->preConLo[i]) && isFiniteBound(ctx, ctx->preConUp[i])) {
                // The upper half copies its bound before the lower half's is opened below; in the
                // other order the bound would be lost.
                ctx->preConType[b] = ctx->preConType[i];
                ctx->preConLo[b] = -DBL_MAX;
                ctx->preConUp[b] = ctx->preConUp[i];
                ctx->preC[b] = ctx->preC[i];
                if (ctx->preConScaleFactors) ctx->preConScaleFactors[b] = ctx->preConScaleFactors[i];
                ctx->preConUp[i] = DBL_MAX;
                ctx->splitPartner[i] = b;
                ctx->splitPartner[b] = i;
                ++b;
            } else {
                // Presolve has dropped one side, so the row stays whole. The cleared mark also
                // keeps later calls from splitting it until initPresolvedProblem sets the marks
                // afresh.
                ctx->rangeSplit[j] = 0;
            }
        }
        ++i;
    }
    ctx->pre_m = b;
    rebuildPresolvedVars(ctx);
    // Has to come before the shifts and the Jacobian, which read the removal flags and the map
    // that this changes.
    if (ctx->pre_n == 0) restoreOneVariable(ctx);

    sizedInts(ctx, &ctx->varShift, n, 0);
    sizedInts(ctx, &ctx->conShift, m, 0);
    int32_t removed = 0;
    // Counts the removals up to and including j, so a kept variable's presolved index is j minus
    // its shift. Flags 0, 1, 0 give shifts 0, 1, 1, and variable 2 becomes 1.
    for (int32_t j = 0; j < n; ++j) ctx->varShift[j] = removed += ctx->removedVar[j] ? 1 : 0;
    removed = 0;
    for (int32_t j = 0; j < m; ++j) ctx->conShift[j] = removed += ctx->removedCon[j] ? 1 : 0;

    if (ctx->presolve && ctx->presolve->rowStore)
        buildPresolvedJacobian(ctx);
    else
        copyKeptJacobian(ctx);
    // The order matters: the identity test needs both maps, and the next call may free one of
    // them.
    dropIdentityJacobianMaps(ctx);
    dropFullPreToAppJacMap(ctx);
    shareHostJacobianPattern(ctx);
    buildPresolvedComplementarity(ctx);
    // The multiplier of a split row stays with its lower half, and the upper half starts at 0.
    for (int32_t r = ctx->keptCons; r < ctx->pre_m; ++r) ctx->preLambda[r] = 0.0;
}

// Writes new bounds into the existing rows without renumbering or splitting anything, so the maps
// of buildPresolveMaps must still be valid. Split rows get their bounds spread over both halves
// again.
void refreshPresolvedConBounds(TX_context* ctx) {
    const bool presolveBounds = ctx->presolveApplied && ctx->presolveConLo && ctx->presolveConUp;
    const double* lo = presolveBounds ? ctx->presolveConLo : ctx->app_cLoBnds;
    const double* up = presolveBounds ? ctx->presolveConUp : ctx->app_cUpBnds;
    for (int32_t j = 0; j < ctx->app_m; ++j) {
        const int32_t i = ctx->appToPreCon[j];
        if (i < 0) continue;
        ctx->preConLo[i] = lo[j];
        ctx->preConUp[i] = up[j];
        const int32_t partner = ctx->splitPartner[i];
        if (partner < 0) continue;
        ctx->preConLo[partner] = -DBL_MAX;
        ctx->preConUp[partner] = up[j];
        ctx->preConUp[i] = DBL_MAX;
    }
}

// Builds the entries from the row store, whose values presolve may have changed, instead of from
// the host's Jacobian. Needs the row and variable maps and the split partners, and counts before
// it fills, as copyKeptJacobian does.
void buildPresolvedJacobian(TX_context* ctx) {
    const SparseRowStore* store = ctx->presolve->rowStore;
    const int32_t m = ctx->app_m;
    if (m == 0 || store->nRows == 0) {
        ctx->preJacPatternIsHost = 0;
        ctx->nnzJKept = 0;
        ctx->pre_nnzJ = 0;
        sizedInt64s(ctx, &ctx->appToPreJac, ctx->app_nnzJ, -1);
        return;
    }
    int64_t kept = 0;
    int64_t dup = 0;
    for (int32_t r = 0; r < m; ++r) {
        const int32_t row = ctx->appToPreCon[r];
        if (row < 0) continue;
        for (int64_t p = rowStart(store, r); p < rowEnd(store, r); ++p) {
            if (ctx->appToPreVar[store->indices[p]] < 0) continue;
            ++kept;
            if (rowIsSplit(ctx, row)) ++dup;
        }
    }
    sizePresolvedJacobian(ctx, kept + dup);

    // The host's entries and the store's rows are both sorted by variable
    // within a row: walk them in step.
    int64_t pos = 0;
    for (int32_t r = 0; r < m; ++r) {
        const int32_t row = ctx->appToPreCon[r];
        if (row < 0) continue;
        int64_t e = ctx->jacRowStarts[r];
        const int64_t eEnd = ctx->jacRowStarts[r + 1];
        for (int64_t p = rowStart(store, r); p < rowEnd(store, r); ++p) {
            const int32_t var = store->indices[p];
            const int32_t preVar = ctx->appToPreVar[var];
            if (preVar < 0) continue;
            while (e < eEnd && ctx->jacIndexVars[e] < var) ++e;
            ctx->preJacVars[pos] = preVar;
            ctx->preJacCons[pos] = row;
            ctx->preJacValues[pos] = store->values[p];
            // Only an entry with an unchanged value is tied to its host entry. A changed or new
            // one keeps -1 in preToAppJac, so it is not taken for the host's; without host values
            // no entry is tied.
            if (e < eEnd && ctx->jacIndexVars[e] == var && ctx->jacValues &&
                bitIdentical(ctx->jacValues[e], store->values[p])) {
                ctx->appToPreJac[e] = pos;
                ctx->preToAppJac[pos] = e;
            }
            ++pos;
        }
    }
    ctx->nnzJKept = kept;
    appendSplitDuplicates(ctx);
}

// Lays out the Hessian in rows for the presolved variables. The exact and Gauss-Newton modes take
// the host's entries between kept variables, BFGS and SR1 a full upper triangle; in other modes
// the pattern is empty and all row starts are 0.
void buildPresolvedHessianStructure(TX_context* ctx) {
    const int32_t nPre = ctx->pre_n;
    ctx->pre_nnzH = 0;
    ctx->preHessPatternIsHost = 0;  // the arrays are NULL then: sized afresh below
    sizedInt64s(ctx, &ctx->preHessRowStarts, static_cast<int64_t>(nPre) + 1, 0);
    const int32_t mode = ctx->effectiveHessopt;
    int64_t count = 0;
    if (mode == TX_HESSOPT_EXACT || mode == kHessoptGaussNewton) {
        for (int64_t e = 0; e < ctx->app_nnzH; ++e) {
            const int32_t r = ctx->appToPreVar[ctx->hessIndexRows[e]];
            // Counts go one slot ahead, so the running sum turns them into row starts: rows with
            // 2, 0 and 1 entries give 0, 2, 2, 3.
            if (r >= 0 && ctx->appToPreVar[ctx->hessIndexCols[e]] >= 0) ++ctx->preHessRowStarts[r + 1];
        }
        for (int32_t r = 0; r < nPre; ++r) ctx->preHessRowStarts[r + 1] += ctx->preHessRowStarts[r];
        count = ctx->preHessRowStarts[nPre];
    } else if (mode == TX_HESSOPT_BFGS || mode == TX_HESSOPT_SR1) {
        // The upper triangle with its diagonal: 4 variables give 4*3/2 + 4 = 10 entries. The
        // checked helpers are used because the product grows with the square of the number of
        // variables.
        count = checkedSizeSum(ctx, checkedSizeProduct(ctx, countOf(nPre), countOf(nPre - 1)) / 2, countOf(nPre));
        for (int32_t r = 0; r < nPre; ++r) ctx->preHessRowStarts[r + 1] = ctx->preHessRowStarts[r] + (nPre - r);
    }
    resizeIntArray(ctx, &ctx->preHessRows, countOf(count));
    resizeIntArray(ctx, &ctx->preHessCols, countOf(count));
    sizedDoubles(ctx, &ctx->preHessValues, count, 0.0);
    if (mode == TX_HESSOPT_EXACT || mode == kHessoptGaussNewton) {
        // The fill advances a copy, so the row starts themselves stay intact. Within a row the
        // host's order is kept, and since renumbering preserves the order of variables, sorted
        // columns stay sorted.
        std::vector<int64_t> next(ctx->preHessRowStarts, ctx->preHessRowStarts + nPre);
        for (int64_t e = 0; e < ctx->app_nnzH; ++e) {
            const int32_t r = ctx->appToPreVar[ctx->hessIndexRows[e]];
            const int32_t c = ctx->appToPreVar[ctx->hessIndexCols[e]];
            if (r < 0 || c < 0) continue;
            const int64_t at = next[static_cast<size_t>(r)]++;
            ctx->preHessRows[at] = r;
            ctx->preHessCols[at] = c;
        }
    } else if (count > 0) {
        int64_t at = 0;
        for (int32_t r = 0; r < nPre; ++r) {
            // Starting at the diagonal gives row r exactly nPre - r entries, the same as in the
            // row starts above.
            for (int32_t c = r; c < nPre; ++c, ++at) {
                ctx->preHessRows[at] = r;
                ctx->preHessCols[at] = c;
            }
        }
    }
    // Must be set before the sharing below, which compares this count with the host's.
    ctx->pre_nnzH = count;
    if (mode == TX_HESSOPT_EXACT) shareHostHessianPattern(ctx);
}

// Drops the columns of removed variables and renumbers the rest; residuals themselves are not
// removed, so the row count stays app_nR. Uses the same count, sum and fill steps as the Hessian.
void buildPresolvedResidualJacobian(TX_context* ctx) {
    // When the residual Jacobian is not kept in rows, only the count is carried over and no arrays
    // are built.
    if (!residualJacobianInRows(ctx)) {
        ctx->preRsdJacCount = ctx->rsdJacCount;
        return;
    }
    const int32_t nR = ctx->app_nR;
    sizedInt64s(ctx, &ctx->preRsdJacRowStarts, static_cast<int64_t>(nR) + 1, 0);
    for (int64_t e = 0; e < ctx->rsdJacCount; ++e)
        if (ctx->appToPreVar[ctx->rsdJacIndexVars[e]] >= 0) ++ctx->preRsdJacRowStarts[ctx->rsdJacIndexRsds[e] + 1];
    for (int32_t r = 0; r < nR; ++r) ctx->preRsdJacRowStarts[r + 1] += ctx->preRsdJacRowStarts[r];
    const int64_t count = ctx->preRsdJacRowStarts[nR];
    resizeInt64Array(ctx, &ctx->preRsdJacCols, count);
    sizedDoubles(ctx, &ctx->preRsdJacValues, count, 0.0);
    std::vector<int64_t> next(ctx->preRsdJacRowStarts, ctx->preRsdJacRowStarts + nR);
    for (int64_t e = 0; e < ctx->rsdJacCount; ++e) {
        const int32_t c = ctx->appToPreVar[ctx->rsdJacIndexVars[e]];
        if (c < 0) continue;
        const int64_t at = next[static_cast<size_t>(ctx->rsdJacIndexRsds[e])]++;
        ctx->preRsdJacCols[at] = c;
        ctx->preRsdJacValues[at] = ctx->rsdJacValues ? ctx->rsdJacValues[e] : 0.0;
    }
    ctx->preRsdJacCount = count;
}

// ---------------------------------------------------------------- release

void freePresolveArrays(TX_context* ctx) {
    int32_t** ints[] = {&ctx->removedVar,      &ctx->varRemovalKind,   &ctx->removedCon,      &ctx->conRemovalKind,
                        &ctx->removedCompPair, &ctx->varBoundDropLo,   &ctx->varBoundDropUp,  &ctx->linearVar,
                        &ctx->varConClass,     &ctx->appToPreVar,      &ctx->appToPreCon,     &ctx->splitPartner,
                        &ctx->rangeSplit,      &ctx->varShift,         &ctx->conShift,        &ctx->preVarTypes,
                        &ctx->preConType,      &ctx->preJacVars,       &ctx->preJacCons,      &ctx->preHessRows,
                        &ctx->preHessCols,     &ctx->preCompIndex1,    &ctx->preCompIndex2,   &ctx->preCompPartner,
                        &ctx->preVarLinear,    &ctx->preVarBoundKinds, &ctx->preConBoundKinds, &ctx->conConvexResults};
    for (int32_t** slot : ints) freeArray(slot);
    ctx->conConvexCount = 0;
    double** doubles[] = {&ctx->presolveVarLo,       &ctx->presolveVarUp,       &ctx->presolveConLo,
                          &ctx->presolveConUp,       &ctx->workVarLo,           &ctx->workVarUp,
                          &ctx->preX,                &ctx->preVarLo,            &ctx->preVarUp,
                          &ctx->preObjGrad,          &ctx->preC,                &ctx->preConLo,
                          &ctx->preConUp,            &ctx->preLambda,           &ctx->preJacValues,
                          &ctx->preHessValues,       &ctx->preHessVec,          &ctx->preVarScaleFactors,
                          &ctx->preVarScaleCenters,  &ctx->preConScaleFactors,  &ctx->preCompScaleFactors,
                          &ctx->preRsdJacValues,     &ctx->scaleFactors};
    for (double** slot : doubles) freeArray(slot);
    int64_t** longs[] = {&ctx->appToPreJac,      &ctx->preToAppJac,        &ctx->splitJacMap,
                         &ctx->preHessRowStarts, &ctx->preRsdJacRowStarts, &ctx->preRsdJacCols};
    for (int64_t** slot : longs) freeArray(slot);
    // The flags go back to 0 together with the arrays, so that an empty presolved pattern is not
    // read as the host's. The host's own index arrays are not touched.
    ctx->preJacPatternIsHost = 0;
    ctx->preHessPatternIsHost = 0;
}
