// TXR_init_problem and TXR_lsq_init_problem: a whole model loaded in one call
// into a context made by TXR_new.
//
// The loader fills the same per-variable and per-constraint arrays a model of
// the current interface has, and gives the model instance one callback
// structure with the loaded patterns, which the older interface's routine
// slots serve. A context is loaded once: problemLoaded is set before any
// check, so a second call is refused even after a failed first one.
#include "core/problem_loading.h"

#include <algorithm>

#include "core/bound_kinds.h"
#include "core/call_table.h"
#include "core/guard.h"
#include "core/memory.h"
#include "core/option_checks.h"
#include "core/print.h"
#include "core/services.h"
#include "core/vector_kernels.h"

namespace {

// Bounds the host leaves out.
constexpr double kNoLowerBound = -1e20;
constexpr double kNoUpperBound = 1e20;

// A negative count becomes 0 rather than wrapping: -1 cast straight to size_t would ask for the
// largest possible size.
size_t countOf(int64_t n) { return n > 0 ? static_cast<size_t>(n) : 0; }

// Messages from inside the load use these names for both integer widths and for least-squares
// loads; the checks in runLoader get the exact entry point name.
const char* loaderName(int mip) { return mip ? "TXR_mip_init_problem" : "TXR_init_problem"; }

// An argument failure after its message: the load is over and the context
// can only be freed.
int refuseLoad(TX_context* ctx, int code) {
    // The code is stored and also returned, so a check can print its message and leave with one
    // return statement. errorState is what marks the context as unusable afterwards.
    ctx->work.returnCode = code;
    ctx->work.statusWord = kStatusFinished;
    ctx->errorState = 1;
    return code;
}

// Runs a loading step under the recovery point; running out of memory part
// way leaves arrays missing, so it ends the model too.
template <class Body>
int runLoadStep(TX_context* ctx, Body&& body) {
    const int code = runArmed(ctx, false, std::forward<Body>(body));
    // Argument failures have set errorState in refuseLoad already; the no-memory code comes from
    // the armed run and has not passed through there.
    if (code == TX_RC_NO_MEMORY) ctx->errorState = 1;
    return code;
}

// The entries are left unset, so the caller has to write each one. The byte count goes through the
// checked product because count times 8 could overflow for a huge pattern.
void resizeInt64s(TX_context* ctx, int64_t** slot, int64_t count) {
    resizeByteArray(ctx, slot, checkedSizeProduct(ctx, countOf(count), sizeof(int64_t)));
}

void sizedDoubles(TX_context* ctx, double** slot, int64_t count, double value) {
    // Resizing comes first since it may move the array; *slot is read again for the fill.
    resizeDoubleArray(ctx, slot, countOf(count));
    fillDoubleArrayN(ctx, count, value, *slot, 1);
}

void sizedInts(TX_context* ctx, int32_t** slot, int32_t count, int32_t value) {
    resizeIntArray(ctx, slot, countOf(count));
    fillIntArray(ctx, count, value, *slot, 1);
}

// The values must hold count entries and must not be the array in *slot, which the resize may move
// before the copy reads it. Copying lets the host release its own arrays after the load.
void copiedDoubles(TX_context* ctx, double** slot, int64_t count, const double* values) {
    resizeDoubleArray(ctx, slot, countOf(count));
    copyDoubleArray(ctx, count, values, 1, *slot, 1);
}

void copiedInts(TX_context* ctx, int32_t** slot, int32_t count, const int* values) {
    resizeIntArray(ctx, slot, countOf(count));
    copyIntArray(ctx, count, values, 1, *slot, 1);
}

// The bounds given, or the loader's infinite ones for a NULL array.
void loadBounds(TX_context* ctx, double** slot, int32_t n, const double* given, double missing) {
    if (given)
        copiedDoubles(ctx, slot, n, given);
    else
        sizedDoubles(ctx, slot, n, missing);
}

int reportBadSize(TX_context* ctx, const char* name, int code) {
    printMessage(ctx, "ERROR: %s given a bad problem size.\n", name);
    return refuseLoad(ctx, code);
}

int reportNullPointer(TX_context* ctx, const char* name, int code) {
    printMessage(ctx, "ERROR: %s given a NULL pointer.\n", name);
    return refuseLoad(ctx, code);
}

// Steps 5 to 8: the arguments alone, before anything is stored.
int checkLoadArguments(TX_context* ctx, int mip, int n, int objGoal, int objType, int objFnType, const int* varTypes,
                       int m, const int* cType, const int* cFnType, const double* cLoBnds, const double* cUpBnds,
                       int64_t nnzJ, const int* jacIndexVars, const int* jacIndexCons, int64_t nnzH,
                       const int* hessIndexRows, const int* hessIndexCols) {
    const char* name = loaderName(mip);
    // When several sizes are bad, the last of these decides the code.
    int code = 0;
    // These are separate tests and not an else chain: n = 0 together with nnzH = -1 ends with
    // TX_RC_BAD_HESS_DATA.
    if (n < 1) code = TX_RC_BAD_VARS_OR_OBJ;
    if (m < 0) code = TX_RC_BAD_CON_DATA;
    // With gradients that are not exact, a negative nnzJ is a valid request for a dense pattern,
    // which loadJacobian builds itself.
    if (nnzJ < 0 && ctx->options.gradopt == TX_GRADOPT_EXACT) code = TX_RC_BAD_JAC_DATA;
    if (nnzH < 0) code = TX_RC_BAD_HESS_DATA;
    if (code) return reportBadSize(ctx, name, code);

    if ((objGoal != TX_OBJGOAL_MINIMIZE && objGoal != TX_OBJGOAL_MAXIMIZE) || objType < -1 || objType > 2) {
        printMessage(ctx, "ERROR: Bad value for objective type or goal.\n");
        return refuseLoad(ctx, TX_RC_BAD_VARS_OR_OBJ);
    }
    // The function type matters for a mixed-integer load alone; the other loaders pass 0 and store
    // no curvature for the objective.
    if (mip && (objFnType < 0 || objFnType > 2)) {
        printMessage(ctx, "ERROR: Bad value for objective function type.\n");
        return refuseLoad(ctx, TX_RC_BAD_VARS_OR_OBJ);
    }

    // Arrays are required just where their count is positive, so a least-squares load can pass m =
    // 0 with null pointers. The loops below read cType on the strength of this test.
    if (m > 0 && (!cType || !cLoBnds || !cUpBnds)) return reportNullPointer(ctx, name, TX_RC_BAD_CON_DATA);
    if (nnzJ > 0 && (!jacIndexVars || !jacIndexCons)) return reportNullPointer(ctx, name, TX_RC_BAD_JAC_DATA);
    // The other Hessian modes ignore the host's pattern, so null arrays are accepted there.
    // effectiveHessopt has to be set before this point, which loadProblem does.
    if (nnzH > 0 && ctx->effectiveHessopt == TX_HESSOPT_EXACT && (!hessIndexRows || !hessIndexCols))
        return reportNullPointer(ctx, name, TX_RC_BAD_HESS_DATA);

    // Testing mip in the loop condition keeps varTypes from being read on continuous loads, where
    // it is null.
    for (int j = 0; mip && j < n; ++j) {
        if (varTypes[j] < 0 || varTypes[j] > 2) {
            printMessage(ctx, "ERROR: Bad value %d for variable type [%d].\n", varTypes[j], j);
            return refuseLoad(ctx, TX_RC_BAD_VAR_TYPE);
        }
    }
    for (int i = 0; i < m; ++i) {
        if (cType[i] < 0 || cType[i] > 2) {
            printMessage(ctx, "ERROR: Bad value %d for constraint type [%d].\n", cType[i], i);
            return refuseLoad(ctx, TX_RC_BAD_CON_DATA);
        }
    }
    // A null cFnType is allowed and later stored as curvature 0 for each constraint.
    for (int i = 0; mip && cFnType && i < m; ++i) {
        if (cFnType[i] < 0 || cFnType[i] > 2) {
            printMessage(ctx, "ERROR: Bad value %d for constraint function type [%d].\n", cFnType[i], i);
            return refuseLoad(ctx, TX_RC_BAD_CON_DATA);
        }
    }
    return 0;
}

// A repeated pair in a pattern whose indices passed their range check; the
// search is skipped with datacheck off.
int findRepeatedPair(TX_context* ctx, int columns, int rows, int64_t count, const int* rowIndex, const int* colIndex,
                     int* row, int* col) {
    // Returns nonzero when a pair repeats, and row and col are written only then. The range check
    // has to come first because the search uses the indices as array subscripts.
    if (ctx->options.datacheck == 0 || count <= 0) return 0;
    TrackedArray<int64_t> scratch(ctx, countOf(count));
    return findDuplicateJacobianEntry(ctx, columns, rows, count, rowIndex, colIndex, scratch.data(), row, col);
}

// Step 11: the Jacobian pattern, checked and copied, or the dense one
// variable by variable.
int loadJacobian(TX_context* ctx, int n, int m, int64_t nnzJ, const int* jacIndexVars, const int* jacIndexCons) {
    // A negative count gets past checkLoadArguments only when the gradients are not exact.
    const bool dense = nnzJ < 0;
    // The cast comes before the multiplication: 100000 constraints by 100000 variables are 10^10
    // entries, too many for a 32-bit product.
    const int64_t count = dense ? static_cast<int64_t>(m) * n : nnzJ;
    ctx->app_nnzJ = count;
    resizeIntArray(ctx, &ctx->jacIndexVars, countOf(count));
    resizeIntArray(ctx, &ctx->jacIndexCons, countOf(count));
    sizedDoubles(ctx, &ctx->jacValues, count, 0.0);
    if (dense) {
        int64_t k = 0;
        // Entry (i, j) lands at k = j * m + i. With n = 2 and m = 3, entries 0 to 2 belong to
        // variable 0 and entries 3 to 5 to variable 1.
        for (int j = 0; j < n; ++j) {
            for (int i = 0; i < m; ++i, ++k) {
                ctx->jacIndexVars[k] = j;
                ctx->jacIndexCons[k] = i;
            }
        }
        return 0;
    }
    // An empty pattern may come with null index arrays, so it leaves before they are touched.
    if (count == 0) return 0;
    // The order is range check, duplicate search, copy. The search depends on indices in range,
    // and the copy then stores a pattern that passed both. Constraint indices go before variable
    // indices in these calls, although this function takes them the other way round.
    if (int rc = checkJacobianIndices(ctx, n, m, count, jacIndexCons, jacIndexVars)) return refuseLoad(ctx, rc);
    int row = 0;
    int col = 0;
    if (findRepeatedPair(ctx, n, m, count, jacIndexCons, jacIndexVars, &row, &col) != 0) {
        printMessage(ctx, "ERROR: Jacobian index [%d, %d] defined multiple times.\n", row, col);
        return refuseLoad(ctx, TX_RC_BAD_JAC_DATA);
    }
    copyIntArrayN(ctx, count, jacIndexVars, 1, ctx->jacIndexVars, 1);
    copyIntArrayN(ctx, count, jacIndexCons, 1, ctx->jacIndexCons, 1);
    return 0;
}

// Step 13: the Hessian pattern by the Hessian mode in effect.
int loadHessian(TX_context* ctx, int n, int64_t nnzH, const int* hessIndexRows, const int* hessIndexCols) {
    // The mode in effect decides whose pattern is stored: the host's for exact, a generated one
    // for the dense quasi-Newton modes, none for the rest. nnzH is read in the exact case alone.
    switch (ctx->effectiveHessopt) {
        case TX_HESSOPT_EXACT: {
            ctx->app_nnzH = nnzH;
            resizeIntArray(ctx, &ctx->hessIndexRows, countOf(nnzH));
            resizeIntArray(ctx, &ctx->hessIndexCols, countOf(nnzH));
            sizedDoubles(ctx, &ctx->hessValues, nnzH, 0.0);
            // The host's arrays may be null when there are no entries, so nothing below may read
            // them.
            if (nnzH == 0) return 0;
            if (int rc = checkHessianIndices(ctx, n, nnzH, hessIndexRows, hessIndexCols)) return refuseLoad(ctx, rc);
            int row = 0;
            int col = 0;
            // The matrix is square, hence n for both dimensions. Entries below the diagonal were
            // refused just before, so a pair and its mirror image cannot both reach this search
            // unnoticed.
            if (findRepeatedPair(ctx, n, n, nnzH, hessIndexRows, hessIndexCols, &row, &col) != 0) {
                printMessage(ctx, "ERROR: Hessian index [%d, %d] defined multiple times.\n", row, col);
                return refuseLoad(ctx, TX_RC_BAD_HESS_DATA);
            }
            copyIntArrayN(ctx, nnzH, hessIndexRows, 1, ctx->hessIndexRows, 1);
            copyIntArrayN(ctx, nnzH, hessIndexCols, 1, ctx->hessIndexCols, 1);
            return 0;
        }
        case TX_HESSOPT_BFGS:
        case TX_HESSOPT_SR1: {
            // The packed upper triangle of the dense quasi-Newton matrix.
            const int64_t count = static_cast<int64_t>(n) * (n - 1) / 2 + n;
            // For n = 4 the count is 4 * 3 / 2 + 4 = 10: six entries above the diagonal and four
            // on it. The product is formed in 64 bits.
            ctx->app_nnzH = count;
            resizeIntArray(ctx, &ctx->hessIndexRows, countOf(count));
            resizeIntArray(ctx, &ctx->hessIndexCols, countOf(count));
            sizedDoubles(ctx, &ctx->hessValues, count, 0.0);
            int64_t k = 0;
            // Row by row from the diagonal: n = 3 gives (0,0), (0,1), (0,2), (1,1), (1,2), (2,2),
            // so k ends exactly at count.
            for (int r = 0; r < n; ++r) {
                for (int c = r; c < n; ++c, ++k) {
                    ctx->hessIndexRows[k] = r;
                    ctx->hessIndexCols[k] = c;
                }
            }
            return 0;
        }
        default:
            // Products, limited-memory BFGS and Gauss-Newton keep no pattern
            // of the host's.
            ctx->app_nnzH = 0;
            return 0;
    }
}

// Step 19: the optional per-item settings of a model start unset.
void clearOptionalAttributes(TX_context* ctx) {
    for (int32_t** slot : {&ctx->varPropertyFlags, &ctx->varHonorBnds, &ctx->intVarStrategies}) freePointer(slot);
    for (double** slot : {&ctx->varFeasTols, &ctx->conFeasTols, &ctx->compFeasTols, &ctx->varScaleFactors,
                          &ctx->varScaleCenters, &ctx->conScaleFactors, &ctx->compScaleFactors, &ctx->mipIncumbentX})
        freePointer(slot);
    // A context is loaded only once and nothing can name its items before
    // that: the name lists hold no names yet.
    for (char*** slot : {&ctx->varNames, &ctx->conNames}) freePointer(slot);
    freePointer(&ctx->objectiveName);
    // The "given" flags and counters are reset together with the arrays they describe, so that
    // none of them announces an array that has just been freed.
    ctx->linearVarsGiven = 0;
    ctx->varHonorBndsGiven = 0;
    ctx->feasTolsGiven = 0;
    ctx->namesGiven = 0;
    ctx->varScalingsGiven = 0;
    ctx->conScalingsGiven = 0;
    ctx->relaxStrategyCount = 0;
    ctx->mpecStrategyCount = 0;
}

int loadProblemBody(TX_context* ctx, int mip, int n, int objGoal, int objType, int objFnType, const int* varTypes,
                    const double* xLoBnds, const double* xUpBnds, int m, const int* cType, const int* cFnType,
                    const double* cLoBnds, const double* cUpBnds, int64_t nnzJ, const int* jacIndexVars,
                    const int* jacIndexCons, int64_t nnzH, const int* hessIndexRows, const int* hessIndexCols,
                    const double* xInitial, const double* lambdaInitial) {
    // A reference and not a copy: the gradopt test further down sees the options as they stand
    // after validateOptions.
    const OptionsBlock& o = ctx->options;
    // A negative seed option becomes 0, so -5 and 0 start the same random sequence state.
    ctx->randomSeed = std::max(o.ms_seed, 0);
    validateOptions(ctx);
    // Up to here no model data has been stored. A nonzero rc has been through refuseLoad, so it is
    // returned as it is, here and after the Jacobian and Hessian steps.
    if (int rc = checkLoadArguments(ctx, mip, n, objGoal, objType, objFnType, varTypes, m, cType, cFnType, cLoBnds,
                                    cUpBnds, nnzJ, jacIndexVars, jacIndexCons, nnzH, hessIndexRows, hessIndexCols))
        return rc;

    // Variables and objective.
    ctx->objectiveType = objType;
    ctx->app_n = n;
    ctx->objectiveGoal = objGoal;
    // The type array exists with n entries for either kind of load, so code that reads it need not
    // ask whether the model is mixed-integer.
    if (mip)
        copiedInts(ctx, &ctx->varTypes, n, varTypes);
    else
        sizedInts(ctx, &ctx->varTypes, n, TX_VARTYPE_CONTINUOUS);
    if (mip) ctx->objectiveCurvature = objFnType;
    loadBounds(ctx, &ctx->app_xLoBnds, n, xLoBnds, kNoLowerBound);
    loadBounds(ctx, &ctx->app_xUpBnds, n, xUpBnds, kNoUpperBound);
    sizedDoubles(ctx, &ctx->objGrad, n, 0.0);
    sizedDoubles(ctx, &ctx->varInitLambda, n, 0.0);

    // Constraints.
    ctx->app_m = m;
    // In a least-squares load m is 0, so these constraint arrays come out empty and the residual
    // arrays are sized later by loadResiduals.
    sizedDoubles(ctx, &ctx->app_c, m, 0.0);
    sizedDoubles(ctx, &ctx->conConstants, m, 0.0);
    copiedInts(ctx, &ctx->conType, m, cType);
    if (mip && cFnType)
        copiedInts(ctx, &ctx->conCurvature, m, cFnType);
    else
        sizedInts(ctx, &ctx->conCurvature, m, 0);
    sizedInts(ctx, &ctx->conRangeFlags, m, 0);
    // Constraint bounds have no default as variable bounds do: with m > 0 a null array was refused
    // by checkLoadArguments.
    copiedDoubles(ctx, &ctx->app_cLoBnds, m, cLoBnds);
    copiedDoubles(ctx, &ctx->app_cUpBnds, m, cUpBnds);

    if (int rc = loadJacobian(ctx, n, m, nnzJ, jacIndexVars, jacIndexCons)) return rc;
    sizedDoubles(ctx, &ctx->hessVecProd, n, 0.0);
    if (int rc = loadHessian(ctx, n, nnzH, hessIndexRows, hessIndexCols)) return rc;

    // The check takes no arrays and works from the context, so bounds and types must be stored by
    // now. It returns a bare code, which refuseLoad turns into the final error state.
    if (int rc = checkBoundsAndIntTypes(ctx, mip)) return refuseLoad(ctx, rc);

    // Start point and multipliers.
    const int64_t multipliers = static_cast<int64_t>(m) + n;
    // The per-variable flags and noInitX say the same thing in opposite senses and have to be set
    // together. Without a start point, x is filled with zeros but marked as not given.
    if (xInitial) {
        copiedDoubles(ctx, &ctx->app_x, n, xInitial);
        sizedInts(ctx, &ctx->initXGiven, n, 1);
        ctx->noInitX = 0;
    } else {
        sizedDoubles(ctx, &ctx->app_x, n, 0.0);
        sizedInts(ctx, &ctx->initXGiven, n, 0);
        ctx->noInitX = 1;
    }
    // lambdaInitial must hold one value for each constraint and each variable: m = 3 and n = 5
    // need 8.
    if (lambdaInitial) {
        copiedDoubles(ctx, &ctx->initLambda, multipliers, lambdaInitial);
        ctx->noInitLambda = 0;
    } else {
        sizedDoubles(ctx, &ctx->initLambda, multipliers, 0.0);
        ctx->noInitLambda = 1;
    }

    // Three steps in a fixed order: the kind arrays are sized, classifyBounds fills them, and
    // countRangeCons reads the constraint kinds along with the Jacobian pattern loaded above.
    resizeIntArray(ctx, &ctx->conBoundKinds, countOf(m));
    resizeIntArray(ctx, &ctx->varBoundKinds, countOf(n));
    classifyBounds(ctx, n, m, ctx->app_xLoBnds, ctx->app_xUpBnds, ctx->app_cLoBnds, ctx->app_cUpBnds,
                   ctx->conBoundKinds, ctx->varBoundKinds);
    countRangeCons(ctx, m, ctx->conBoundKinds, ctx->app_nnzJ, ctx->jacIndexCons, &ctx->numRangeCons,
                   &ctx->numRangeJacNz);
    ctx->numLinearCons = countLinearCons(m, ctx->conType);
    // Taken from the context's arrays and not from the arguments, so bounds the host left out
    // arrive here as the loader's defaults.
    copiedDoubles(ctx, &ctx->origVarLoBnds, n, ctx->app_xLoBnds);
    copiedDoubles(ctx, &ctx->origVarUpBnds, n, ctx->app_xUpBnds);

    // For a least-squares model m is 0 and these come out empty; loadResiduals sizes them again by
    // the number of residuals.
    if (o.gradopt == TX_GRADOPT_FORWARD || o.gradopt == TX_GRADOPT_CENTRAL) {
        sizedDoubles(ctx, &ctx->fdWorkValues, m, 0.0);
        sizedInts(ctx, &ctx->fdWorkFlags, m, 0);
    }
    sizedInts(ctx, &ctx->conStatus, m, 0);
    sizedInts(ctx, &ctx->varStatus, n, 0);

    ctx->threadingDone = 0;
    ctx->numCompPairs = 0;
    // This has to run before the mixed-integer block: it frees mipIncumbentX, which that block
    // then allocates with n zeros. In the other order the array would be gone after the load.
    clearOptionalAttributes(ctx);
    if (mip) {
        ctx->isMip = 1;
        ctx->mipAbsGap = 1e20;
        ctx->mipRelGap = 1e20;
        ctx->mipHasIncumbent = 0;
        sizedDoubles(ctx, &ctx->mipIncumbentX, n, 0.0);
    }
    // A least-squares model gets its structure once its residuals are loaded.
    if (!ctx->isLeastSquares)
        ctx->olderFcStructure = newLoadedModelInstance(ctx, ctx->effectiveHessopt == TX_HESSOPT_EXACT);
    return 0;
}

int loadResiduals(TX_context* ctx, int n, int nR, int64_t nnzJ, const int* jacIndexVars, const int* jacIndexRsds) {
    // Anything short of a nonzero count with both arrays means a dense Jacobian. A count of 5 with
    // one array null is therefore treated as dense, and the 5 is ignored.
    const bool sparse = nnzJ != 0 && jacIndexVars && jacIndexRsds;
    // A negative count would size the arrays.
    if (nR < 0 || (sparse && nnzJ < 0))
        return reportBadSize(ctx, loaderName(0), nR < 0 ? TX_RC_BAD_CON_DATA : TX_RC_BAD_JAC_DATA);
    ctx->app_nR = nR;
    // A dense pattern has nR * n entries, again multiplied in 64 bits.
    const int64_t count = sparse ? nnzJ : static_cast<int64_t>(nR) * n;
    ctx->rsdJacCount = count;
    sizedDoubles(ctx, &ctx->rsdValues, nR, 0.0);
    sizedDoubles(ctx, &ctx->rsdConstants, nR, 0.0);
    sizedInts(ctx, &ctx->rsdTypes, nR, 0);  // every residual is the routine's
    sizedDoubles(ctx, &ctx->rsdJacValues, count, 1.0);
    const int gradopt = ctx->options.gradopt;
    // The first load step sized these by m = 0; finite differences of residuals need one slot per
    // residual.
    if (gradopt == TX_GRADOPT_FORWARD || gradopt == TX_GRADOPT_CENTRAL) {
        sizedDoubles(ctx, &ctx->fdWorkValues, nR, 0.0);
        sizedInts(ctx, &ctx->fdWorkFlags, nR, 0);
    }
    resizeInt64s(ctx, &ctx->rsdJacIndexRsds, count);
    resizeInt64s(ctx, &ctx->rsdJacIndexVars, count);

    if (sparse) {
        // Residuals take the place of constraints here, so nR is passed as the row count and the
        // same checks serve both kinds of pattern.
        if (int rc = checkJacobianIndices(ctx, n, nR, count, jacIndexRsds, jacIndexVars)) return refuseLoad(ctx, rc);
        int row = 0;
        int col = 0;
        if (findRepeatedPair(ctx, n, nR, count, jacIndexRsds, jacIndexVars, &row, &col) != 0) {
            printMessage(ctx, "ERROR: Jacobian index [%d, %d] defined multiple times.\n", row, col);
            return refuseLoad(ctx, TX_RC_BAD_JAC_DATA);
        }
        // The stored indices are 64-bit and the host's are 32-bit, so each one is widened in a
        // loop instead of being copied as a block.
        for (int64_t k = 0; k < count; ++k) {
            ctx->rsdJacIndexRsds[k] = jacIndexRsds[k];
            ctx->rsdJacIndexVars[k] = jacIndexVars[k];
        }
    } else {
        // Residual by residual, unlike the dense order in loadJacobian: with n = 3, entry 7 is
        // residual 7 / 3 = 2 and variable 7 % 3 = 1. The division is defined because the first
        // load step refused n < 1.
        for (int64_t k = 0; k < count; ++k) {
            ctx->rsdJacIndexRsds[k] = k / n;
            ctx->rsdJacIndexVars[k] = k % n;
        }
    }
    // Built last, once the residual arrays and their pattern are in place; loadProblemBody leaves
    // it out for least-squares models.
    ctx->olderLsqStructure = newLoadedModelInstance(ctx, 0);
    return 0;
}

// The Hessian mode of a loaded model: "auto" is exact, which a least-squares
// model serves by Gauss-Newton.
int32_t loadedHessianMode(const TX_context* ctx) {
    // The steps chain: for least squares, auto becomes exact and then Gauss-Newton, while an
    // explicit BFGS stays BFGS. isLeastSquares has to be set before this is called.
    int32_t mode = ctx->options.hessopt == TX_HESSOPT_AUTO ? TX_HESSOPT_EXACT : ctx->options.hessopt;
    if (ctx->isLeastSquares && mode == TX_HESSOPT_EXACT) mode = kHessoptGaussNewton;
    return mode;
}

}  // namespace

// Stops at the first bad entry and reports its position. With m = 0 every entry fails, since no
// constraint index is below 0 and at or above it at once. The context is not marked as failed
// here; the loaders do that by passing the code to refuseLoad.
int checkJacobianIndices(TX_context* ctx, int n, int m, int64_t count, const int* jacIndexCons,
                         const int* jacIndexVars) {
    for (int64_t k = 0; k < count; ++k) {
        // The %lld format needs a long long, and int64_t is plain long on some platforms.
        const long long kk = k;
        if (jacIndexVars[k] < 0 || jacIndexVars[k] >= n) {
            printMessage(ctx, "ERROR: Illegal value for Jacobian index.\n");
            printMessage(ctx, "       jacIndexVars[%lld] = %d is out of range.\n", kk, jacIndexVars[k]);
            return TX_RC_JAC_INDEX_RANGE;
        }
        if (jacIndexCons[k] < 0 || jacIndexCons[k] >= m) {
            printMessage(ctx, "ERROR: Illegal value for Jacobian index.\n");
            printMessage(ctx, "       jacIndexCons[%lld] = %d is out of range.\n", kk, jacIndexCons[k]);
            return TX_RC_JAC_INDEX_RANGE;
        }
    }
    return 0;
}

int checkHessianIndices(TX_context* ctx, int n, int64_t count, const int* hessIndexRows, const int* hessIndexCols) {
    for (int64_t k = 0; k < count; ++k) {
        const long long kk = k;
        const int row = hessIndexRows[k];
        const int col = hessIndexCols[k];
        if (row < 0 || row >= n) {
            printMessage(ctx, "ERROR: Illegal value for Hessian index.\n");
            printMessage(ctx, "       hessIndexRows[%lld] = %d is out of range.\n", kk, row);
            return TX_RC_HESS_INDEX_RANGE;
        }
        if (col < 0 || col >= n) {
            printMessage(ctx, "ERROR: Illegal value for Hessian index.\n");
            printMessage(ctx, "       hessIndexCols[%lld] = %d is out of range.\n", kk, col);
            return TX_RC_HESS_INDEX_RANGE;
        }
        // Only the upper triangle is accepted, diagonal included: row 1, column 2 passes, while
        // row 2, column 1 is refused and not mirrored.
        if (col < row) {
            printMessage(ctx, "ERROR: Illegal value for Hessian index.\n");
            printMessage(ctx, "       hessIndexCols,Rows[%lld] = (%d,%d) is in the lower triangle.\n", kk, col, row);
            return TX_RC_HESS_INDEX_RANGE;
        }
    }
    return 0;
}

// Groups the entries by row and then looks for a column met twice within one row, in time
// proportional to the entries plus the dimensions. scratch needs count slots and the indices must
// be in range. The pair reported is the first repeat in the lowest row that has one, not the first
// in input order.
int findDuplicateJacobianEntry(TX_context* ctx, int columns, int rows, int64_t count, const int* rowIndex,
                               const int* colIndex, int64_t* scratch, int* outRow, int* outCol) {
    // One width serves the arrays indexed by row and the one indexed by column, so it is the
    // larger dimension, and at least 1 so that no array is empty.
    const size_t width = std::max<size_t>({countOf(rows), countOf(columns), 1});
    // Stable counting sort of the entries by row into scratch.
    TrackedArray<int64_t> rowStart(ctx, width + 1);
    TrackedArray<int64_t> placed(ctx, width);
    // Counts go one slot to the right so that the running sum turns rowStart[r] into the first
    // position of row r. Rows {1, 0, 1} with width 2 give {0, 1, 2} and then {0, 1, 3}. The counts
    // must start from zero.
    for (int64_t e = 0; e < count; ++e) ++rowStart[static_cast<size_t>(rowIndex[e]) + 1];
    for (size_t r = 0; r < width; ++r) rowStart[r + 1] += rowStart[r];
    // Continuing that example, scratch becomes {1, 0, 2}: entry 1 for row 0, then entries 0 and 2
    // for row 1 in input order. placed counts how many entries of a row have been put down.
    for (int64_t e = 0; e < count; ++e) {
        const size_t r = static_cast<size_t>(rowIndex[e]);
        scratch[rowStart[r] + placed[r]++] = e;
    }
    // seen[c] = r + 1 once column c was met in row r: no reset between rows.
    TrackedArray<int32_t> seen(ctx, width);
    for (int r = 0; r < rows; ++r) {
        for (int64_t p = rowStart[static_cast<size_t>(r)]; p < rowStart[static_cast<size_t>(r) + 1]; ++p) {
            const int c = colIndex[scratch[p]];
            // The + 1 keeps row 0 apart from the initial zero; without it, the first entry of row
            // 0 would look like a repeat.
            if (seen[static_cast<size_t>(c)] == r + 1) {
                *outRow = r;
                *outCol = c;
                return -1;
            }
            seen[static_cast<size_t>(c)] = r + 1;
        }
    }
    return 0;
}

int loadProblem(TX_context* ctx, int mip, int n, int objGoal, int objType, int objFnType, const int* varTypes,
                const double* xLoBnds, const double* xUpBnds, int m, const int* cType, const int* cFnType,
                const double* cLoBnds, const double* cUpBnds, int64_t nnzJ, const int* jacIndexVars,
                const int* jacIndexCons, int64_t nnzH, const int* hessIndexRows, const int* hessIndexCols,
                const double* xInitial, const double* lambdaInitial) {
    // This path does not go through refuseLoad, so the stored return code and status of the first
    // load are left alone while errorState still blocks the context.
    if (ctx->problemLoaded) {
        ctx->errorState = 1;
        printMessage(ctx, "ERROR: %s has already been called.\n", loaderName(mip));
        return TX_RC_CALL_NOT_ALLOWED;
    }
    ctx->problemLoaded = 1;
    // Set ahead of the load step, because both the argument checks and loadHessian choose by it.
    ctx->effectiveHessopt = loadedHessianMode(ctx);
    const int rc = runLoadStep(ctx, [&] {
        return loadProblemBody(ctx, mip, n, objGoal, objType, objFnType, varTypes, xLoBnds, xUpBnds, m, cType, cFnType,
                               cLoBnds, cUpBnds, nnzJ, jacIndexVars, jacIndexCons, nnzH, hessIndexRows, hessIndexCols,
                               xInitial, lambdaInitial);
    });
    // Success is recorded through setReturnCode; a failure code is handed back unchanged.
    return rc == 0 ? setReturnCode(ctx, 0) : rc;
}

// The residual types are accepted but not read; loadResiduals stores type 0 for each residual.
int loadLsqProblem(TX_context* ctx, int n, const double* xLoBnds, const double* xUpBnds, int nR,
                   const int* /*rsdTypes*/, int64_t nnzJ, const int* jacIndexVars, const int* jacIndexRsds,
                   const double* xInitial, const double* lambdaInitial) {
    // A refused second load must not turn the loaded model into a least-squares one.
    if (!ctx->problemLoaded) ctx->isLeastSquares = 1;
    // The variables, bounds and start point take the ordinary path as a minimization with no
    // constraints, Jacobian or Hessian entries. The flag set just above makes that path choose
    // Gauss-Newton and skip the model instance.
    if (int rc = loadProblem(ctx, 0, n, TX_OBJGOAL_MINIMIZE, 0, 0, nullptr, xLoBnds, xUpBnds, 0, nullptr, nullptr,
                             nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, xInitial, lambdaInitial))
        return rc;
    // A second recovery point covers the residuals. If this step fails, problemLoaded remains set,
    // so the context cannot be loaded again.
    const int rc = runLoadStep(ctx, [&] { return loadResiduals(ctx, n, nR, nnzJ, jacIndexVars, jacIndexRsds); });
    return rc == 0 ? setReturnCode(ctx, 0) : rc;
}

// ---- entry points ----

namespace {

// A loaded context hears that it was loaded already, also when its load
// failed and left the error state.
template <class Load>
int runLoader(TX_context* ctx, const char* name, Load&& load) {
    // The context is checked before any of its fields are read.
    if (checkContext(ctx, 0, name)) return TX_RC_BAD_CONTEXT;
    // An error state from before any load ends here without a message. After a load the call goes
    // on, so that loadProblem can print that it has already been called.
    if (ctx->errorState && !ctx->problemLoaded) return TX_RC_CALL_NOT_ALLOWED;
    if (int rc = refuseWhileSolving(ctx, name)) return rc;
    // The lock is held by scope, so it covers the whole load and is released on each return from
    // it.
    ContextLock held(ctx);
    return load();
}

}  // namespace

// A continuous load: mip and the objective function type are 0, and the variable types and
// constraint function types are null, which the body replaces with its defaults.
extern "C" TX_API int TXR_init_problem64(TX_context* ctx, int n, int objGoal, int objType, const double* xLoBnds,
                                         const double* xUpBnds, int m, const int* cType, const double* cLoBnds,
                                         const double* cUpBnds, int64_t nnzJ, const int* jacIndexVars,
                                         const int* jacIndexCons, int64_t nnzH, const int* hessIndexRows,
                                         const int* hessIndexCols, const double* xInitial,
                                         const double* lambdaInitial) {
    return runLoader(ctx, "TXR_init_problem64", [&] {
        return loadProblem(ctx, 0, n, objGoal, objType, 0, nullptr, xLoBnds, xUpBnds, m, cType, nullptr, cLoBnds,
                           cUpBnds, nnzJ, jacIndexVars, jacIndexCons, nnzH, hessIndexRows, hessIndexCols, xInitial,
                           lambdaInitial);
    });
}

// The int counts widen to int64_t on the way into loadProblem, and a negative nnzJ keeps its sign,
// so the dense request works here too.
extern "C" TX_API int TXR_init_problem(TX_context* ctx, int n, int objGoal, int objType, const double* xLoBnds,
                                       const double* xUpBnds, int m, const int* cType, const double* cLoBnds,
                                       const double* cUpBnds, int nnzJ, const int* jacIndexVars,
                                       const int* jacIndexCons, int nnzH, const int* hessIndexRows,
                                       const int* hessIndexCols, const double* xInitial, const double* lambdaInitial) {
    return runLoader(ctx, "TXR_init_problem", [&] {
        return loadProblem(ctx, 0, n, objGoal, objType, 0, nullptr, xLoBnds, xUpBnds, m, cType, nullptr, cLoBnds,
                           cUpBnds, nnzJ, jacIndexVars, jacIndexCons, nnzH, hessIndexRows, hessIndexCols, xInitial,
                           lambdaInitial);
    });
}

// There are no goal, constraint or Hessian arguments, since loadLsqProblem fixes them. Null
// Jacobian arrays or nnzJ = 0 ask for a dense residual Jacobian.
extern "C" TX_API int TXR_lsq_init_problem64(TX_context* ctx, int n, const double* xLoBnds, const double* xUpBnds,
                                             int nRes, const int* rsdTypes, int64_t nnzJ, const int* jacIndexVars,
                                             const int* jacIndexRes, const double* xInitial,
                                             const double* lambdaInitial) {
    return runLoader(ctx, "TXR_lsq_init_problem64", [&] {
        return loadLsqProblem(ctx, n, xLoBnds, xUpBnds, nRes, rsdTypes, nnzJ, jacIndexVars, jacIndexRes, xInitial,
                              lambdaInitial);
    });
}

// Differs from the 64-bit entry in the width of nnzJ and the name given to the checks; the host's
// index arrays are int in both.
extern "C" TX_API int TXR_lsq_init_problem(TX_context* ctx, int n, const double* xLoBnds, const double* xUpBnds,
                                           int nRes, const int* rsdTypes, int nnzJ, const int* jacIndexVars,
                                           const int* jacIndexRes, const double* xInitial,
                                           const double* lambdaInitial) {
    return runLoader(ctx, "TXR_lsq_init_problem", [&] {
        return loadLsqProblem(ctx, n, xLoBnds, xUpBnds, nRes, rsdTypes, nnzJ, jacIndexVars, jacIndexRes, xInitial,
                              lambdaInitial);
    });
}
