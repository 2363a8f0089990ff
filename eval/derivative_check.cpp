// The derivative checker run before a solve (option derivcheck): the host's
// first and second derivatives against finite differences, every element
// that disagrees printed.
#include "eval/derivative_check.h"

#include <cmath>
#include <vector>

#include "api/model_instance.h"
#include "core/memory.h"
#include "core/print.h"
#include "core/random.h"
#include "core/services.h"
#include "core/vector_kernels.h"
#include "eval/evaluation.h"
#include "eval/first_derivatives.h"
#include "eval/solve_driver.h"
#include "linalg/blas.h"

namespace {

// A difference where the pattern has no entry counts only above ten units of
// roundoff.
constexpr double kMissingEntryTol = 2.220446049250313e-15;
constexpr char kDashes[] = "-------------------------------------------------------------------------\n";

// Gives null when the host supplied no names or the index is out of range; the reports then print
// the bare index instead.
const char* varName(const TX_context* ctx, int32_t j) {
    return ctx->varNames && j >= 0 && j < ctx->app_n ? ctx->varNames[j] : nullptr;
}

const char* conName(const TX_context* ctx, int32_t i) {
    return ctx->conNames && i >= 0 && i < ctx->app_m ? ctx->conNames[i] : nullptr;
}

// The entries of a pattern grouped by column.
class ColumnIndex {
public:
    // A counting sort: entries per column are counted one slot ahead, summed into offsets, then
    // each entry takes the next free slot of its column, which keeps the pattern's order within a
    // column. With n = 2 and cols {1, 0, 1}, start_ becomes {0, 1, 3} and positions_ {1, 0, 2}.
    // With nnz 0 cols is not read and every column is empty.
    ColumnIndex(int32_t n, int64_t nnz, const int32_t* cols)
        : start_(static_cast<size_t>(n) + 1, 0), positions_(static_cast<size_t>(nnz > 0 ? nnz : 0)) {
        for (int64_t k = 0; k < nnz; ++k) ++start_[static_cast<size_t>(cols[k]) + 1];
        for (int32_t j = 0; j < n; ++j) start_[j + 1] += start_[j];
        std::vector<int64_t> fill(start_.begin(), start_.end() - 1);
        for (int64_t k = 0; k < nnz; ++k) positions_[static_cast<size_t>(fill[static_cast<size_t>(cols[k])]++)] = k;
    }
    const int64_t* positions(int32_t j) const { return positions_.data() + start_[j]; }
    int64_t count(int32_t j) const { return start_[j + 1] - start_[j]; }

private:
    // n + 1 offsets: column j owns the slots of positions_ from start_[j] up to, but not
    // including, start_[j + 1]. The slots hold indices into the value array, not row numbers.
    std::vector<int64_t> start_;
    std::vector<int64_t> positions_;
};

// One compared element: analytic value a against the difference d.
struct Comparison {
    double analytic;
    double difference;
    double absDiff;
    double relDiff;
    bool relExceeded;
    bool absExceeded;
};

// The difference is measured against max(1, |analytic|), so small derivatives are judged
// absolutely and large ones relatively. For analytic 200, difference 201 and relTol 0.01, absDiff
// is 1, relDiff 0.005 and the limit 2, so nothing is exceeded. The absolute test takes part only
// when printFlag is 1.
Comparison compare(double analytic, double difference, double relTol, double absTol, int printFlag) {
    Comparison c{analytic, difference, std::fabs(difference - analytic), 0.0, false, false};
    const double scale = std::fmax(1.0, std::fabs(analytic));
    c.relDiff = c.absDiff / scale;
    c.relExceeded = c.absDiff > scale * relTol;
    c.absExceeded = printFlag == 1 && c.absDiff > absTol;
    return c;
}

// Called only for a comparison that exceeded something, so the last branch can take the relative
// tolerance as the one exceeded.
void printToleranceLine(TX_context* ctx, const Comparison& c, double relTol, double absTol) {
    if (c.relExceeded && c.absExceeded)
        printMessage(ctx, "     exceeds the derivative check relative and absolute tolerances of %e / %e.\n", relTol,
                     absTol);
    else if (c.absExceeded)
        printMessage(ctx, "     exceeds the derivative check absolute tolerance of %e.\n", absTol);
    else
        printMessage(ctx, "     exceeds the derivative check relative tolerance of %e.\n", relTol);
}

void printValues(TX_context* ctx, const Comparison& c) {
    printMessage(ctx, "     analytic (user-supplied) value = %20.12e,\n", c.analytic);
    printMessage(ctx, "     finite-difference value        = %20.12e,\n", c.difference);
    printMessage(ctx, "     |rel diff| = %11.4e, |abs diff| = %11.4e\n", c.relDiff, c.absDiff);
}

// Ends a check whose evaluation failed: the two WARNING lines and the code.
// A point the host could not evaluate stores no code in the context, so that
// one is known by lastEvalSucceeded.
int endOnFailure(TX_context* ctx) {
    if (ctx->lastEvalSucceeded == 0) {
        printMessage(ctx, "WARNING: Evaluation error in derivative check.\n");
        printMessage(ctx, "         Terminating derivative check.\n");
        return TX_RC_EVAL_ERROR;
    }
    printMessage(ctx, "WARNING: Error in derivative check.\n");
    printMessage(ctx, "         Terminating derivative check.\n");
    // Callers recognise a failure by a negative result, so a stored code is passed on only when it
    // is negative; otherwise the general callback code stands in for it.
    const int stored = ctx->work.returnCode;
    return stored < 0 ? stored : TX_RC_CALLBACK_ERROR;
}

// Rows of the value arrays and nonzeros of the Jacobian the evaluations fill.
struct CheckSizes {
    int32_t rows;
    int64_t nnz;
};

// A least-squares model with residuals is evaluated through them, so its value and Jacobian arrays
// follow the residual counts; other models use the constraint counts. The work arrays must have
// these sizes before any evaluation fills them.
CheckSizes checkSizes(const TX_context* ctx) {
    if (ctx->isLeastSquares && ctx->app_nR > 0) return {ctx->app_nR, ctx->rsdJacCount};
    return {ctx->app_m, ctx->app_nnzJ};
}

// The gradient of the Lagrangian at x: objGrad + J' lambda over the
// constraint rows (a least-squares model has none). 0 or the failing code.
int lagrangianGradient(TX_context* ctx, const double* x, const double* lambda, double* out, void* creationPointer) {
    // The evaluation writes into the context's check arrays, so sizeCheckArrays must have run, and
    // each call overwrites what the previous one left there. Only out survives to be differenced.
    double f = 0.0;
    if (!callbackForFCGA(ctx, x, lambda, &f, ctx->checkConValues, ctx->checkGrad, ctx->checkJac, nullptr, nullptr,
                         creationPointer))
        return endOnFailure(ctx);
    const int32_t n = ctx->app_n;
    for (int32_t j = 0; j < n; ++j) out[j] = ctx->checkGrad[j];
    // Each Jacobian entry adds its value times its row's multiplier to its variable's slot, so
    // repeated entries add up. Multipliers past the constraint rows are not used.
    if (!ctx->isLeastSquares)
        for (int64_t p = 0; p < ctx->app_nnzJ; ++p)
            out[ctx->jacIndexVars[p]] += ctx->checkJac[p] * lambda[ctx->jacIndexCons[p]];
    return 0;
}

// The point of the check when the host gave none: the same in every run.
void randomCheckPoint(const TX_context* ctx, double* x) {
    const double range = ctx->options.bndrange;
    // The fixed starting state makes the sequence of draws repeatable.
    int32_t state = 0;
    for (int32_t j = 0; j < ctx->app_n; ++j) {
        // One number is drawn for every variable, fixed ones included, so the bounds of one
        // variable do not shift the draws of those after it.
        const double r = randomUniform(&state);
        const double lo = ctx->app_xLoBnds[j];
        const double up = ctx->app_xUpBnds[j];
        // A bound at or beyond bndrange in size counts as absent. With only a lower bound the draw
        // itself is used if it lies above the bound, else it is added to it: a draw of 0.3 gives
        // 0.3 for a bound of -2 and 5.3 for a bound of 5. An upper bound alone is handled as the
        // mirror image.
        const bool hasLo = lo > -range;
        const bool hasUp = up < range;
        if (relNearlyEqual(lo, up, 0x1p-51) != 0)
            x[j] = up;
        else if (hasLo && hasUp)
            x[j] = lo + r * (up - lo);
        else if (hasLo)
            x[j] = r > lo ? r : lo + r;
        else if (hasUp)
            x[j] = r < up ? r : up - r;
        else
            x[j] = r;
    }
}

void printCheckHeader(TX_context* ctx, int type, int derivcheck) {
    printMessage(ctx, kDashes);
    printMessage(ctx, "Tarvex Derivative Check Information\n\n");
    static const char* const kForward[] = {
        "Checking 1st derivatives with forward finite differences.\n",
        "Checking 2nd derivatives (Hessian) with forward finite differences.\n",
        "Checking all derivatives with forward finite differences.\n",
    };
    static const char* const kCentral[] = {
        "Checking 1st derivatives with central finite differences.\n",
        "Checking 2nd derivatives (Hessian) with central finite differences.\n",
        "Checking all derivatives with central finite differences.\n",
    };
    // The test also guards the table index: derivcheck 1, 2 and 3 select entries 0, 1 and 2, and
    // other values print no line.
    if (derivcheck >= 1 && derivcheck <= 3)
        printMessage(ctx, "%s", (type == 2 ? kCentral : kForward)[derivcheck - 1]);
}

// Releases the work arrays however the check ends.
struct CheckArraysScope {
    // Borrowed, not owned: only the check arrays hanging off the context are released.
    TX_context* ctx;
    ~CheckArraysScope() { freeCheckArrays(ctx); }
};

}  // namespace

// Negative sizes are taken as 0. The arrays belong to the context and stay allocated until
// freeCheckArrays is called.
void sizeCheckArrays(TX_context* ctx, int32_t rows, int32_t n, int64_t nnz) {
    resizeDoubleArray(ctx, &ctx->checkConValues, static_cast<size_t>(rows > 0 ? rows : 0));
    resizeDoubleArray(ctx, &ctx->checkGrad, static_cast<size_t>(n > 0 ? n : 0));
    resizeDoubleArray(ctx, &ctx->checkJac, static_cast<size_t>(nnz > 0 ? nnz : 0));
}

void sizeCheckArraysForModel(TX_context* ctx) {
    const CheckSizes size = checkSizes(ctx);
    sizeCheckArrays(ctx, size.rows, ctx->app_n, size.nnz);
}

// Also sets checkState back to 0, so the state does not outlast the arrays.
void freeCheckArrays(TX_context* ctx) {
    freeArray(&ctx->checkConValues);
    freeArray(&ctx->checkGrad);
    freeArray(&ctx->checkJac);
    ctx->checkState = 0;
}

// Compares one variable's gradient element and Jacobian column with (B - A) / divisor, where A and
// B are the values at two points that differ in x[i] alone. The divisor carries the sign, so the
// same code serves both difference schemes. The maxima are only ever raised, so the caller sets
// them to 0 once and reads them after the last variable. Returns 1 if anything was printed, else
// 0.
int reportFirstDerivDiscrepancies(TX_context* ctx, int32_t i, int printFlag, double absTol, double relTol,
                                  double divisor, double fA, double fB, const double* grad, const double* cA,
                                  const double* cB, const double* jac, const int64_t* jacPositions, int64_t count,
                                  const int32_t* jacRows, double* maxGradDiff, double* maxJacDiff) {
    int reported = 0;
    const Comparison g = compare(grad[i], (fB - fA) / divisor, relTol, absTol, printFlag);
    *maxGradDiff = std::fmax(*maxGradDiff, g.relDiff);
    if (g.relExceeded || g.absExceeded) {
        reported = 1;
        printMessage(ctx, "\nWARNING: The discrepancy for the objective gradient element\n");
        if (const char* name = varName(ctx, i))
            printMessage(ctx, "     corresponding to variable %s,\n", name);
        else
            printMessage(ctx, "     corresponding to variable x[%d],\n", i);
        printToleranceLine(ctx, g, relTol, absTol);
        printValues(ctx, g);
    }
    // The residual Jacobian enters the objective gradient J'r: a
    // least-squares model has no constraint rows to compare.
    if (ctx->isLeastSquares) return reported;

    const int32_t m = ctx->app_m;
    // Marks the rows that have an entry in this column; the unmarked ones are tested for a missing
    // entry further down.
    std::vector<char> seen(static_cast<size_t>(m > 0 ? m : 0), 0);
    for (int64_t k = 0; k < count; ++k) {
        // jacPositions leads to the entry's place in the pattern, which indexes both its value in
        // jac and its row in jacRows.
        const int64_t pos = jacPositions[k];
        const int32_t r = jacRows[pos];
        seen[static_cast<size_t>(r)] = 1;
        const Comparison e = compare(jac[pos], (cB[r] - cA[r]) / divisor, relTol, absTol, printFlag);
        *maxJacDiff = std::fmax(*maxJacDiff, e.relDiff);
        if (!e.relExceeded && !e.absExceeded) continue;
        reported = 1;
        printMessage(ctx, "\nWARNING: The discrepancy for the Jacobian element corresponding to:\n");
        const char* cname = conName(ctx, r);
        const char* vname = varName(ctx, i);
        if (e.absExceeded) {
            if (cname)
                printMessage(ctx, "     Constraint %15s,", cname);
            else
                printMessage(ctx, "     Constraint %8d,", r);
            if (vname)
                printMessage(ctx, "  Variable   %15s,\n", vname);
            else
                printMessage(ctx, "  Variable   %8d,\n", i);
        } else {
            if (cname)
                printMessage(ctx, "     Constraint %s,", cname);
            else
                printMessage(ctx, "     Constraint c[%d],", r);
            if (vname)
                printMessage(ctx, " Variable %s,\n", vname);
            else
                printMessage(ctx, " Variable x[%d],\n", i);
        }
        printToleranceLine(ctx, e, relTol, absTol);
        printValues(ctx, e);
    }

    // Constraints that move with x[i] although the pattern says they do not.
    // The L2-norm rows have no Jacobian entries of their own.
    bool first = true;
    for (int32_t r = 0; r < m; ++r) {
        if (seen[static_cast<size_t>(r)] || (ctx->conType && ctx->conType[r] == 3)) continue;
        // The analytic value of an absent entry is 0, so the scale is 1 and |d| is itself the
        // relative difference. This test uses the fixed roundoff limit, not relTol, because an
        // entry left out of the pattern should not move at all.
        const double d = (cB[r] - cA[r]) / divisor;
        if (!(std::fabs(d) > kMissingEntryTol)) continue;
        *maxJacDiff = std::fmax(*maxJacDiff, std::fabs(d));
        reported = 1;
        // The warning heads the list once per variable; each affected row then gets its own line.
        if (first) {
            printMessage(ctx, "WARNING: Nonzero constraint derivative found with no Jacobian element.\n");
            printMessage(ctx, "         Sparsity pattern of Jacobian may be wrong.\n");
            first = false;
        }
        printMessage(ctx, "         @c[%d]/@x[%d] = %15.7e\n", r, i, d);
    }
    return reported;
}

// Evaluates values and analytic derivatives once at x, then moves one variable at a time and hands
// each pair of points to reportFirstDerivDiscrepancies. A discrepancy does not stop the loop, so
// all variables are reported in one run, while a failed evaluation ends it at once. x is changed
// during the loop but holds its original values on return. Returns 0, 1 for a discrepancy, or the
// failure code.
int checkFirstDerivs(TX_context* ctx, double* x, int type, int printFlag, double absTol, double relTol,
                     double* maxGradDiff, double* maxJacDiff, void* creationPointer) {
    const int32_t n = ctx->app_n;
    const CheckSizes size = checkSizes(ctx);
    std::vector<double> cA(static_cast<size_t>(size.rows > 0 ? size.rows : 0));
    std::vector<double> grad(static_cast<size_t>(n));
    std::vector<double> jac(static_cast<size_t>(size.nnz > 0 ? size.nnz : 0));
    // Borrowed from the context's work arrays, which must already be sized for the model's rows;
    // every evaluation of a shifted point overwrites it.
    double* cB = ctx->checkConValues;
    double fA = 0.0;
    if (!callbackForFCGA(ctx, x, nullptr, &fA, cA.data(), grad.data(), jac.data(), nullptr, nullptr,
                         creationPointer))
        return endOnFailure(ctx);

    // The Jacobian compared column by column (none for least squares).
    const bool jacobian = !ctx->isLeastSquares && ctx->app_nnzJ > 0;
    // Without a Jacobian to compare the index is built empty. Every column then has count 0, and
    // for a model with constraints each row goes to the missing-entry test.
    const ColumnIndex columns(n, jacobian ? ctx->app_nnzJ : 0, ctx->jacIndexVars);
    const int forward = type == 1 ? 1 : 0;
    const double f0 = fA;
    int result = 0;
    for (int32_t i = 0; i < n; ++i) {
        const double saved = x[i];
        // The step is chosen while x[i] still has its original value, and separately for each
        // variable; the last argument tells the routine which difference scheme is in use.
        const double h = finiteDiffStepSize(ctx, nullptr, i, x, 1, forward);
        double fB = 0.0;
        double divisor = h;
        x[i] = saved + h;
        int rc = 0;
        if (forward) {
            // Forward differences keep the values at x as the A side, so fA and cA stay fixed and
            // each variable costs one evaluation. Central differences cost two.
            fA = f0;
            rc = callbackForFC(ctx, x, nullptr, &fB, cB, nullptr, nullptr, nullptr, nullptr, creationPointer);
        } else {
            // cA takes the plus side: the values at x are not needed again.
            rc = callbackForFC(ctx, x, nullptr, &fA, cA.data(), nullptr, nullptr, nullptr, nullptr, creationPointer);
            // callbackForFC is read the opposite way from callbackForFCGA: here 0 means success.
            // The minus side is evaluated only if the plus side succeeded.
            if (rc == 0) {
                x[i] = saved - h;
                rc = callbackForFC(ctx, x, nullptr, &fB, cB, nullptr, nullptr, nullptr, nullptr, creationPointer);
            }
            // A is the plus side and B the minus side, so the divisor is negative. For f = x * x
            // at x = 3 with h = 0.1, fA is 9.61 and fB 8.41, and -1.2 / -0.2 gives 6.
            divisor = -2.0 * h;
        }
        // Restored from the saved value, since adding and subtracting h could leave a rounding
        // error, and before the failure return, so x is whole on that path too.
        x[i] = saved;
        if (rc != 0) return endOnFailure(ctx);
        if (reportFirstDerivDiscrepancies(ctx, i, printFlag, absTol, relTol, divisor, fA, fB, grad.data(), cA.data(),
                                          cB, jac.data(), columns.positions(i), columns.count(i), ctx->jacIndexCons,
                                          maxGradDiff, maxJacDiff))
            result = 1;
    }
    return result;
}

// Compares gradients of the Lagrangian at two points with either a whole Hessian-vector product or
// one Hessian column, using (gB - gA) / divisor as in the first-derivative report. For a product,
// i, hessPositions and count are not used. Only the relative tolerance applies, as compare is
// called with printFlag 0. Returns 1 if anything was printed, else 0.
int reportSecondDerivDiscrepancies(TX_context* ctx, int32_t i, int requestType, double relTol, double divisor,
                                   const double* gA, const double* gB, const double* analytic,
                                   const int64_t* hessPositions, int64_t count, double* maxDiff) {
    int reported = 0;
    // Shared by both kinds of request; it also sets the method's result, so a caller of it need
    // not. A product element has a single index, and var2 is then ignored.
    auto report = [&](const Comparison& e, int32_t var1, int32_t var2) {
        reported = 1;
        if (requestType == TX_EVALHV) {
            printMessage(ctx, "\nWARNING: The discrepancy for the Hessian-vector product element\n");
            printMessage(ctx, "     corresponding to");
            if (const char* name = varName(ctx, var1))
                printMessage(ctx, " Variable Index  %15s,\n", name);
            else
                printMessage(ctx, " Variable Index  %8d,\n", var1);
        } else {
            printMessage(ctx, "\nWARNING: The discrepancy for the Hessian element\n");
            printMessage(ctx, "     corresponding to");
            if (const char* name = varName(ctx, var1))
                printMessage(ctx, "     Var1 Index    %15s,", name);
            else
                printMessage(ctx, "     Var1 Index    %8d,", var1);
            if (const char* name = varName(ctx, var2))
                printMessage(ctx, " Var2 Index  %15s,\n", name);
            else
                printMessage(ctx, " Var2 Index  %8d,\n", var2);
        }
        printMessage(ctx, "     exceeds the derivative check relative tolerance of %e.\n", relTol);
        printValues(ctx, e);
    };

    const int32_t n = ctx->app_n;
    if (requestType == TX_EVALHV) {
        for (int32_t r = 0; r < n; ++r) {
            const Comparison e = compare(analytic[r], (gB[r] - gA[r]) / divisor, relTol, 0.0, 0);
            *maxDiff = std::fmax(*maxDiff, e.relDiff);
            if (e.relExceeded) report(e, r, r);
        }
        return reported;
    }

    // Only rows 0 to i of column i are examined, so i + 1 marks are enough. By symmetry the rows
    // below the diagonal appear as entries of later columns: element (1, 3) is compared when i is
    // 3, not when i is 1.
    std::vector<char> seen(static_cast<size_t>(i) + 1, 0);
    for (int64_t k = 0; k < count; ++k) {
        const int64_t pos = hessPositions[k];
        const int32_t r = ctx->hessIndexRows[pos];
        // Must come before the mark is set: a row beyond i would index past the end of seen.
        if (r > i) continue;
        seen[static_cast<size_t>(r)] = 1;
        const Comparison e = compare(analytic[pos], (gB[r] - gA[r]) / divisor, relTol, 0.0, 0);
        *maxDiff = std::fmax(*maxDiff, e.relDiff);
        if (e.relExceeded) report(e, r, i);
    }
    bool first = true;
    for (int32_t r = 0; r <= i; ++r) {
        if (seen[static_cast<size_t>(r)]) continue;
        // A gradient component that moves with x[i] although the pattern has no entry for it; the
        // limit is the roundoff one, not relTol.
        const double d = (gB[r] - gA[r]) / divisor;
        if (!(std::fabs(d) > kMissingEntryTol)) continue;
        reported = 1;
        if (first) {
            printMessage(ctx, "WARNING: Nonzero second derivative found with no Hessian element.\n");
            printMessage(ctx, "         Sparsity pattern of Hessian may be wrong.\n");
            first = false;
        }
        printMessage(ctx, "         Hess[%d,%d] = %15.7e\n", r, i, d);
    }
    return reported;
}

// Differences the gradient of the Lagrangian instead of function values, so it relies on the
// host's first derivatives being right: an error there shows up here as a Hessian discrepancy. A
// product Hessian is tested along one random direction, an explicit one column by column. Returns
// 0, 1 for a discrepancy, or the failure code.
int checkSecondDerivs(TX_context* ctx, const double* x, const double* lambda, int type, double relTol,
                      double* maxDiff, void* creationPointer) {
    const int32_t n = ctx->app_n;
    const size_t count = static_cast<size_t>(n);
    const bool product = ctx->effectiveHessopt == TX_HESSOPT_PRODUCT;
    const int request = product ? TX_EVALHV : TX_EVALH;
    const int64_t nnzH = product ? 0 : ctx->app_nnzH;
    std::vector<double> hess(static_cast<size_t>(nnzH > 0 ? nnzH : 0));
    std::vector<double> v(count), hv(count);
    if (product) {
        int32_t state = 0;
        for (double& e : v) e = randomUniform(&state);
        // hv is both input and output of the callback: it enters as the direction and is
        // afterwards compared as the product. v keeps the direction, which is still needed to form
        // the shifted points.
        hv = v;
    }
    double obj = 0.0;
    // endOnFailure reads this flag to tell an evaluation error from other failures, so a 0 left by
    // an earlier evaluation must be cleared first.
    ctx->lastEvalSucceeded = 1;
    if (!callbackForH(ctx, request, x, lambda, &obj, nullptr, nullptr, nullptr, hess.data(), hv.data(),
                      creationPointer))
        return endOnFailure(ctx);

    std::vector<double> gA(count), gB(count), point(x, x + n);
    const bool central = type == 2;
    const double base = central ? kCheckCentralStep : kCheckForwardStep;
    int result = 0;
    int rc = 0;
    if (product) {
        // The step grows with the length of x, so that the shift stays noticeable beside large
        // values: a norm of 5 gives 6 times the base step.
        const double step = (1.0 + blasDnrm2(ctx, n, x, 1)) * base;
        // Both points are formed in the work copy: x itself never moves.
        auto along = [&](double t) {
            for (int32_t j = 0; j < n; ++j) point[j] = x[j] + t * v[j];
        };
        if (central) {
            along(step);
            rc = lagrangianGradient(ctx, point.data(), lambda, gA.data(), creationPointer);
            along(-step);
        } else {
            // As in the first-derivative check, gA is the fixed side at x for forward differences
            // and the plus side for central ones; gB takes the remaining point, and the divisor
            // below matches that choice.
            rc = lagrangianGradient(ctx, x, lambda, gA.data(), creationPointer);
            along(step);
        }
        if (rc == 0) rc = lagrangianGradient(ctx, point.data(), lambda, gB.data(), creationPointer);
        if (rc != 0) return rc;
        return reportSecondDerivDiscrepancies(ctx, 0, TX_EVALHV, relTol, central ? -2.0 * step : step, gA.data(),
                                              gB.data(), hv.data(), nullptr, 0, maxDiff);
    }

    const ColumnIndex columns(n, nnzH, ctx->hessIndexCols);
    // For forward differences the gradient at x is the same for every column, so it is computed
    // once here and gA is left alone in the loop.
    if (!central && (rc = lagrangianGradient(ctx, x, lambda, gA.data(), creationPointer)) != 0) return rc;
    for (int32_t i = 0; i < n; ++i) {
        // Relative to the variable's size but never below the base step: x[i] = -50 gives 50 times
        // base, x[i] = 0.2 gives base itself.
        const double step = base * std::fmax(1.0, std::fabs(x[i]));
        if (central) {
            point[i] = x[i] + step;
            rc = lagrangianGradient(ctx, point.data(), lambda, gA.data(), creationPointer);
            point[i] = x[i] - step;
        } else {
            point[i] = x[i] + step;
        }
        if (rc == 0) rc = lagrangianGradient(ctx, point.data(), lambda, gB.data(), creationPointer);
        // Put back before the failure test and before the next column, so that only one variable
        // is ever shifted at a time.
        point[i] = x[i];
        if (rc != 0) return rc;
        if (reportSecondDerivDiscrepancies(ctx, i, TX_EVALH, relTol, central ? -2.0 * step : step, gA.data(),
                                           gB.data(), hess.data(), columns.positions(i), columns.count(i), maxDiff))
            result = 1;
    }
    return result;
}

// Returns 0 when nothing disagreed or the check was not applicable, 1 for first derivatives, 2 for
// second, 3 for both, or the negative code of a failed evaluation. It reads effectiveHessopt, so
// the options must already be resolved into the effective fields. x and lambda may be null;
// generated values then take their place.
int derivativeCheck(TX_context* ctx, const double* x, const double* lambda, int type, double absTol, double relTol,
                    void* creationPointer) {
    const ModelInstance* model = ctx->modelInstance;
    // Only differences of the host's values would be compared with themselves.
    if (model && model->numCallbacks > 0 && !model->userDerivatives) return 0;
    const OptionsBlock& o = ctx->options;
    const int32_t n = ctx->app_n;
    const int derivcheck = o.derivcheck;
    const bool first = derivcheck == 1 || derivcheck == 3;
    const bool second = derivcheck == 2 || derivcheck == 3;
    const CheckSizes size = checkSizes(ctx);

    printCheckHeader(ctx, type, derivcheck);
    if (x)
        printMessage(ctx, "Derivative check performed at user-supplied initial 'x' point.\n");
    else
        printMessage(ctx, "Derivative check performed at randomly generated 'x' point.\n");
    // Both conditions are needed: a pointer alone does not count as the host's multipliers while
    // noInitLambda is set.
    const bool lambdaGiven = lambda && ctx->noInitLambda == 0;
    if (second) {
        if (lambdaGiven)
            printMessage(ctx, "Derivative check performed at user-supplied initial 'lambda'.\n");
        else
            printMessage(ctx, "Derivative check performed at randomly generated 'lambda'.\n");
    }
    if (o.findiff_relstepsize != 0.0)
        printMessage(ctx, "Using findiff_relstepsize = %e.\n", o.findiff_relstepsize);
    else
        printMessage(ctx, "Using default finite-difference stepsize.\n");
    printMessage(ctx, "Printing relative differences > %12.4e.\n", relTol);

    // Declared before the arrays are sized, so they are released on every way out from here on,
    // whichever return is taken.
    const CheckArraysScope release{ctx};
    sizeCheckArraysForModel(ctx);
    // The checker perturbs its own copy: the host's start point stays as given.
    std::vector<double> point(static_cast<size_t>(n));
    if (x)
        copyValues(point.data(), x, n);
    else
        randomCheckPoint(ctx, point.data());

    double maxGrad = 0.0;
    double maxJac = 0.0;
    int firstResult = 0;
    // The printFlag of 0 turns the absolute test off, so absTol has no effect on this route and
    // the verdict rests on relTol alone.
    if (first) firstResult = checkFirstDerivs(ctx, point.data(), type, 0, absTol, relTol, &maxGrad, &maxJac,
                                              creationPointer);

    // A failed first-derivative check ends the check: nothing more is run.
    const bool hessianMode = ctx->effectiveHessopt == TX_HESSOPT_EXACT || ctx->effectiveHessopt == TX_HESSOPT_PRODUCT;
    int secondResult = 0;
    bool secondChecked = false;
    double maxHess = 0.0;
    if (second && firstResult >= 0) {
        // Only an exact Hessian or a Hessian-vector product comes from the host; in the other
        // modes there is nothing to compare, and the check is skipped with a warning rather than
        // failed.
        if (hessianMode) {
            // One multiplier per constraint and one per variable; a least-squares model, having no
            // constraint rows, has just the n for its variables.
            const size_t count = ctx->isLeastSquares ? static_cast<size_t>(n) : static_cast<size_t>(n) + ctx->app_m;
            std::vector<double> multipliers(count);
            if (lambdaGiven) {
                copyValues(multipliers.data(), lambda, static_cast<int64_t>(count));
            } else {
                int32_t state = 0;
                // Adding 1 to each draw keeps the multipliers away from 0, since a zero multiplier
                // would drop its constraint's second derivatives from the comparison. The state
                // starts at 0, so every run uses the same values.
                for (double& v : multipliers) v = 1.0 + randomUniform(&state);
            }
            secondResult = checkSecondDerivs(ctx, point.data(), multipliers.data(), type, relTol, &maxHess,
                                             creationPointer);
            secondChecked = true;
        } else {
            printMessage(ctx, "\nWARNING: Hessian derivative check requires user-supplied Hessian option.\n");
            printMessage(ctx, "         Skipping the Hessian derivative check.\n");
        }
    }
    if (first && firstResult >= 0) {
        printMessage(ctx, "\nMaximum relative difference in the objective gradient = %12.4e.\n", maxGrad);
        if (size.rows > 0) printMessage(ctx, "Maximum relative difference in the Jacobian           = %12.4e.\n", maxJac);
    }
    if (secondChecked && secondResult >= 0) {
        // With derivcheck 3 the lines for the first derivatives have already put a blank line
        // before the summary; with 2 this one does it.
        if (derivcheck == 2) printMessage(ctx, "\n");
        if (ctx->effectiveHessopt == TX_HESSOPT_EXACT)
            printMessage(ctx, "Maximum relative difference in the Hessian            = %12.4e.\n", maxHess);
        else
            printMessage(ctx, "Maximum relative difference in the Hessian product    = %12.4e.\n", maxHess);
    }
    // A host error is no verdict on the derivatives: neither passed nor failed.
    const bool failed = firstResult < 0 || secondResult < 0;
    if (!failed) {
        if (firstResult == 1 || secondResult == 1) {
            // The verdict is also stored in the context as a return code, which a caller can tell
            // apart from an evaluation failure. Codes of failed evaluations are returned as they
            // are and bypass this branch.
            setReturnCode(ctx, TX_RC_DERIVCHECK_FAILED);
            printMessage(ctx, "Derivative check failed.\n");
        } else {
            printMessage(ctx, "Derivative check passed.\n");
        }
    }
    printMessage(ctx, kDashes);
    printMessage(ctx, "\n");
    if (firstResult < 0) return firstResult;
    if (secondResult < 0) return secondResult;
    // The two results combine as bits: 1 and 1 give 1 + 2 = 3, while a Hessian discrepancy alone
    // gives 2.
    return firstResult + (secondResult == 1 ? 2 : 0);
}
