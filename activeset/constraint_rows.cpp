/*
 * Turns constraints with lower, upper, ranged or equality bounds into one-sided rows and assembles
 * their values, sparse Jacobian and violation. mapConstraintRows numbers the rows,
 * countRowJacobianColumns uses that numbering to size the columns, and buildRowJacobian then
 * writes into the slots those starts reserve, so they must run in that order on the same problem.
 * computeRowValues takes no map but walks the constraints with the same two cursors, so a change
 * to the row order has to be made in both places. l1ConstraintViolation reads the finished row
 * values.
 */
#include "activeset/constraint_rows.h"

#include <algorithm>
#include <cmath>

#include "activeset/working_set.h"
#include "core/print.h"
#include "core/vector_kernels.h"
#include "eval/first_derivatives.h"
#include "presolve/presolve.h"

namespace {

int undefinedDerivative(TX_context* ctx, const char* what) {
    printMessage(ctx, "\nERROR: %s undefined at current point.\n", what);
    printNoProgress(ctx);
    return TX_RC_EVAL_ERROR;
}

}  // namespace

// Only the sizes are copied; the arrays stay owned by the context, so writes through x, c or jac
// land there and the view lasts no longer than those arrays.
ActiveSetProblem activeSetProblem(TX_context* ctx) {
    ActiveSetProblem p{};
    p.n = ctx->pre_n;
    p.m = ctx->pre_m;
    p.varLo = ctx->preVarLo;
    p.varUp = ctx->preVarUp;
    p.varKind = ctx->preVarBoundKinds;
    p.conLo = ctx->preConLo;
    p.conUp = ctx->preConUp;
    p.conKind = ctx->preConBoundKinds;
    p.conType = ctx->preConType;
    p.nnzJ = ctx->pre_nnzJ;
    p.jacVar = presolvedJacVars(ctx);
    p.jacCon = presolvedJacCons(ctx);
    // The count follows the row array, so a loop over nnzH entries never touches a null pointer.
    p.nnzH = presolvedHessRows(ctx) ? ctx->pre_nnzH : 0;
    p.hessRow = presolvedHessRows(ctx);
    p.hessCol = presolvedHessCols(ctx);
    p.numPairs = ctx->preNumCompPairs;
    p.pairFirst = ctx->preCompIndex1;
    p.pairSecond = ctx->preCompIndex2;
    p.x = ctx->preX;
    p.lambda = ctx->preLambda;
    p.objValue = &ctx->preObjValue;
    p.c = ctx->preC;
    p.objGrad = ctx->preObjGrad;
    p.jac = ctx->preJacValues;
    return p;
}

void mapConstraintRows(int32_t m, int32_t rowCount, int32_t equalities, const int32_t* conKind,
                       int32_t* rowOfConstraint, int32_t* constraintOfRow) {
    std::fill(constraintOfRow, constraintOfRow + rowCount, -1);
    // Two cursors fill the equality and inequality blocks in one pass, so `equalities` must be the
    // exact number of equality constraints. Kinds equality, range, upper, equality with equalities
    // = 2 give rowOfConstraint 1, 3, 5, 2 and constraintOfRow 0, 3, 1, 1, 2.
    int32_t eq = 0;
    int32_t ineq = equalities;
    for (int32_t i = 0; i < m; ++i) {
        switch (conKind[i]) {
            case kConEquality:
                rowOfConstraint[i] = eq + 1;
                constraintOfRow[eq++] = i;
                break;
            case kConLower:
            case kConUpper:
                rowOfConstraint[i] = ineq + 1;
                constraintOfRow[ineq++] = i;
                break;
            case kConRanged:
                rowOfConstraint[i] = ineq + 1;
                constraintOfRow[ineq++] = i;
                constraintOfRow[ineq++] = i;
                break;
            default: rowOfConstraint[i] = 0; break;
        }
    }
}

int32_t computeRowValues(TX_context* ctx, const ActiveSetProblem& p, int32_t equalities, const double* c,
                         const double* x, double* rowValue) {
    int32_t undefined = -1;
    int32_t eq = 0;
    int32_t ineq = equalities;
    for (int32_t i = 0; i < p.m; ++i) {
        // Tested before the kind, so a constraint without a row is reported too; the loop goes on
        // and still fills the remaining rows.
        if (!std::isfinite(c[i])) undefined = i;
        switch (p.conKind[i]) {
            case kConEquality: rowValue[eq++] = c[i] - p.conLo[i]; break;
            case kConLower: rowValue[ineq++] = c[i] - p.conLo[i]; break;
            case kConUpper: rowValue[ineq++] = p.conUp[i] - c[i]; break;
            case kConRanged:
                rowValue[ineq++] = c[i] - p.conLo[i];
                rowValue[ineq++] = p.conUp[i] - c[i];
                break;
            default:
                if (ctx->options.debug == 1) printMessage(ctx, "Bad value for conType[%d]=%d\n", i, p.conKind[i]);
                break;
        }
    }
    // Pair rows continue at the inequality cursor, which matches the rowCount - numPairs used for
    // the Jacobian only if rowCount counts each range constraint twice.
    for (int32_t k = 0; k < p.numPairs; ++k) rowValue[ineq++] = -x[p.pairFirst[k]] * x[p.pairSecond[k]];
    return undefined;
}

void countRowJacobianColumns(const ActiveSetProblem& p, int32_t rowCount, const int32_t* rowOfConstraint,
                             int32_t* columnCount, int64_t* columnStart, int32_t* rowEntryCount) {
    std::fill(columnCount, columnCount + p.n, 0);
    std::fill(rowEntryCount, rowEntryCount + rowCount, 0);
    for (int64_t k = 0; k < p.nnzJ; ++k) {
        const int32_t con = p.jacCon[k];
        const int32_t row = rowOfConstraint[con];
        if (row == 0) continue;
        const bool range = p.conKind[con] == kConRanged;
        columnCount[p.jacVar[k]] += range ? 2 : 1;
        ++rowEntryCount[row - 1];
        // row is 1-based, so as an index it already names the second range row.
        if (range) ++rowEntryCount[row];
    }
    const int32_t firstPairRow = rowCount - p.numPairs;
    for (int32_t k = 0; k < p.numPairs; ++k) {
        ++columnCount[p.pairFirst[k]];
        ++columnCount[p.pairSecond[k]];
        rowEntryCount[firstPairRow + k] = 2;
    }
    // Counts 2, 0, 3 give starts 1, 3, 3, 6: an empty column repeats its start, and the last start
    // less 1 is the total number of entries.
    columnStart[0] = 1;
    for (int32_t j = 0; j < p.n; ++j) columnStart[j + 1] = columnStart[j] + columnCount[j];
}

int buildRowJacobian(TX_context* ctx, const ActiveSetProblem& p, int32_t rowCount, const int32_t* rowOfConstraint,
                     const double* jacValues, const double* gradient, const double* x, int32_t* fill,
                     const RowJacobian& out, double* gradientCopy, double* gradientInfNorm) {
    std::fill(fill, fill + p.n, 0);
    for (int32_t j = 0; j < p.n; ++j) {
        if (!std::isfinite(gradient[j])) return undefinedDerivative(ctx, "Objective gradient");
        gradientCopy[j] = gradient[j];
    }
    // fill[var] counts the entries already placed in the column: with start 3 and one entry
    // placed, the next goes to index 3.
    const auto place = [&](int32_t var, int32_t row, double value) {
        const int64_t at = out.columnStart[var] - 1 + fill[var]++;
        out.rows[at] = row;
        out.cols[at] = var + 1;
        out.values[at] = value;
    };
    for (int64_t k = 0; k < p.nnzJ; ++k) {
        const double a = jacValues[k];
        // An undefined entry fails the build even if its constraint has no row; outputs written so
        // far stay partly filled and the norm is not set.
        if (!std::isfinite(a)) return undefinedDerivative(ctx, "Jacobian");
        const int32_t con = p.jacCon[k];
        const int32_t row = rowOfConstraint[con];
        if (row == 0) continue;
        const int32_t var = p.jacVar[k];
        switch (p.conKind[con]) {
            case kConUpper: place(var, row, -a); break;
            case kConRanged:
                place(var, row, a);
                place(var, row + 1, -a);
                break;
            default: place(var, row, a); break;
        }
    }
    const int32_t firstPairRow = rowCount - p.numPairs;
    for (int32_t k = 0; k < p.numPairs; ++k) {
        const int32_t i = p.pairFirst[k];
        const int32_t j = p.pairSecond[k];
        // These are the derivatives of -x_i x_j: at x_i = 2, x_j = 3 the entries are -3 in column
        // i and -2 in column j.
        place(i, firstPairRow + k + 1, -x[j]);
        place(j, firstPairRow + k + 1, -x[i]);
    }
    *gradientInfNorm = maxAbsElement(ctx, p.n, gradientCopy, 1);
    return 0;
}

double l1ConstraintViolation(int32_t equalities, int32_t rowCount, const double* rowValue) {
    double sum = 0.0;
    for (int32_t i = 0; i < equalities; ++i) sum += std::fabs(rowValue[i]);
    // Only negative inequality rows count: an equality row of -0.5 with inequality rows 2 and -1.5
    // gives 0.5 + 0 + 1.5 = 2.
    for (int32_t i = equalities; i < rowCount; ++i) sum += std::max(0.0, -rowValue[i]);
    return sum;
}
