// Infeasibility reports and debug printers of the reductions.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <vector>

#include "api/linear_structure.h"
#include "api/model_instance.h"
#include "api/quadratic_structure.h"
#include "core/print.h"
#include "presolve/presolve_data.h"
#include "presolve/presolved_problem.h"
#include "presolve/reduction_support.h"
#include "presolve/row_store.h"

namespace {

const char* varName(const TX_context* ctx, int32_t j) { return ctx->varNames ? ctx->varNames[j] : nullptr; }
const char* conName(const TX_context* ctx, int32_t i) { return ctx->conNames ? ctx->conNames[i] : nullptr; }

// Cuts a host name to its first 15 bytes, so two long names that differ only after that get the
// same label. Without a name the label is the prefix and the index, such as x12, which fits the
// buffer for any 32-bit index.
std::string label(const char* name, char prefix, int32_t index) {
    char buf[32];
    if (name) {
        std::snprintf(buf, sizeof buf, "%.15s", name);
    } else {
        std::snprintf(buf, sizeof buf, "%c%d", prefix, index);
    }
    return buf;
}

const char* typeLabel(int32_t type) {
    switch (type) {
        case 0: return "#general";
        case 1: return "#lin";
        case 2: return "#quad";
        case 3: return "#conic";
        default: return "#constant";
    }
}

// Variables of the row's quadratic terms (sorted, unique).
std::vector<int32_t> quadraticVars(const TX_context* ctx, int32_t row) {
    std::vector<int32_t> vars;
    const ModelInstance* model = ctx->modelInstance;
    const QuadraticStructure* q = model ? model->quadratic : nullptr;
    // Without quadratic terms the list is empty, and the callers' searches in it then find
    // nothing.
    if (!q || !q->conTermStarts || q->termCount == 0) return vars;
    // Both variables of a term are collected, so the terms x1*x2 and x1*x1 give 1, 2, 1, 1, and
    // the sort and unique below leave 1, 2. The callers' binary searches depend on that order.
    for (int64_t t = q->conTermStarts[row]; t < q->conTermStarts[row + 1]; ++t) {
        vars.push_back(model->hessIndexVars1[t]);
        vars.push_back(model->hessIndexVars2[t]);
    }
    std::sort(vars.begin(), vars.end());
    vars.erase(std::unique(vars.begin(), vars.end()), vars.end());
    return vars;
}

// The sign is printed as an operator and the magnitude only when it is not 1: -2.5 on variable 3
// gives " - 2.5 x3", and -1 gives " - x3".
void printLinearTerm(TX_context* ctx, double coef, int32_t var, bool names) {
    printMessage(ctx, "%s", coef < 0.0 ? " - " : " + ");
    if (std::fabs(coef) != 1.0) printMessage(ctx, "%g ", std::fabs(coef));
    const char* name = names ? varName(ctx, var) : nullptr;
    if (name)
        printMessage(ctx, "%s", name);
    else
        printMessage(ctx, "x%d", var);
}

}  // namespace

std::string presolveVarLabel(const TX_context* ctx, int32_t var) { return label(varName(ctx, var), 'x', var); }

std::string presolveConLabel(const TX_context* ctx, int32_t con) { return label(conName(ctx, con), 'c', con); }

// Expects a value already found to be outside the row's bounds by more than the tolerance.
// Whatever is not below the lower bound is reported against the upper one without a further test.
// The same code goes into the record and back to the caller.
int reportInfeasibleRow(TX_context* ctx, PresolveData* pd, int32_t row, double value) {
    const double tol = ctx->options.presolve_tol;
    const double lo = ctx->presolveConLo[row];
    const double up = ctx->presolveConUp[row];
    printMessage(ctx, "ERROR: Infeasible constraint deduced from presolve.\n");
    if (const char* name = conName(ctx, row))
        printMessage(ctx, "       Deduced constraint value: %s = %24.14e\n", name, value);
    else
        printMessage(ctx, "       Deduced constraint value: c[%d] = %24.14e\n", row, value);
    double violation;
    // The tolerance decides only which side is violated; the recorded amount is measured from the
    // bound itself. With a lower bound of 1 and a value of 0.5 the violation is 0.5, whatever the
    // tolerance.
    if (value < lo - tol) {
        printMessage(ctx, "       violates the constraint lower bound = %24.14e\n", lo);
        violation = lo - value;
    } else {
        printMessage(ctx, "       violates the constraint upper bound = %24.14e\n", up);
        violation = value - up;
    }
    setPresolveError(pd, kErrComponentConstraint, row, TX_RC_INFEAS_CON_BOUNDS, violation);
    return TX_RC_INFEAS_CON_BOUNDS;
}

// Takes the bounds as deduced rather than reading them from the context. The recorded violation is
// the size of the gap, so a lower bound of 3 and an upper bound of 1 record 2.
int reportCrossingBounds(TX_context* ctx, PresolveData* pd, int32_t var, double lower, double upper) {
    printMessage(ctx, "ERROR: Infeasible variable bound deduced from presolve.\n");
    if (const char* name = varName(ctx, var))
        printMessage(ctx, "       Variable: %s\n", name);
    else
        printMessage(ctx, "       Variable: x[%d]\n", var);
    printMessage(ctx, "       deduced upper bound = %24.14e is less than\n", upper);
    printMessage(ctx, "       deduced lower bound = %24.14e\n", lower);
    setPresolveError(pd, kErrComponentVariable, var, TX_RC_INFEAS_VAR_BOUNDS, lower - upper);
    return TX_RC_INFEAS_VAR_BOUNDS;
}

// The caller chooses the code: TX_RC_UNBOUNDED_OR_INFEASIBLE adds a line saying that feasibility
// is still open. The recorded violation is 0, as no bound is broken here.
int reportUnboundedVar(TX_context* ctx, PresolveData* pd, int32_t var, int32_t code) {
    printMessage(ctx, "ERROR: Unbounded variable deduced from presolve.\n");
    if (const char* name = varName(ctx, var))
        printMessage(ctx, "       Variable %s", name);
    else
        printMessage(ctx, "       Variable x[%d]", var);
    printMessage(ctx, " appearing linearly in the objective is unbounded.\n");
    if (code == TX_RC_UNBOUNDED_OR_INFEASIBLE) printMessage(ctx, "       Problem is unbounded if feasible.\n");
    setPresolveError(pd, kErrComponentVariable, var, code, 0.0);
    return code;
}

// Prints the row's quadratic terms in brackets, then the linear terms of the variables that occur
// in them. Linear terms of other variables are left to the caller; printPresolveCon skips the same
// set when it prints its own, so no term appears twice.
void printQuadTerms(TX_context* ctx, int32_t row, bool names, double scale) {
    const ModelInstance* model = ctx->modelInstance;
    const QuadraticStructure* q = model ? model->quadratic : nullptr;
    printMessage(ctx, " [");
    if (q && q->conTermStarts && q->termCount > 0) {
        for (int64_t t = q->conTermStarts[row]; t < q->conTermStarts[row + 1]; ++t) {
            const int32_t a = model->hessIndexVars1[t];
            const int32_t b = model->hessIndexVars2[t];
            // A diagonal value is a second derivative, so half of it is the coefficient of the
            // square: a stored 4 on variable 3 prints as "+2 x3^2". An off-diagonal value is
            // already the coefficient of the product.
            double coef = a == b ? 0.5 * model->hessValues[t] : model->hessValues[t];
            // A scale of 0 means that no scaling is asked for, not that the terms vanish.
            if (scale != 0.0) coef *= scale;
            printMessage(ctx, " ");
            if (coef == 1.0)
                printMessage(ctx, "+ ");
            else if (coef == -1.0)
                printMessage(ctx, "- ");
            else
                printMessage(ctx, "%+g ", coef);
            const char* first = names ? varName(ctx, a) : nullptr;
            if (first)
                printMessage(ctx, "%s", first);
            else
                printMessage(ctx, "x%d", a);
            if (a == b) {
                printMessage(ctx, "^2");
            } else {
                printMessage(ctx, " * ");
                const char* second = names ? varName(ctx, b) : nullptr;
                if (second)
                    printMessage(ctx, "%s", second);
                else
                    printMessage(ctx, "x%d", b);
            }
        }
    }
    printMessage(ctx, " ]");
    if (!model || !model->linear) return;
    // The linear section is in (constraint, variable) order: the row's terms
    // are one block wherever a search lands in it.
    const LinearTermView view = linearConTerms(model->linear);
    if (view.count == 0 || !view.items) return;
    const int32_t* end = view.items + view.count;
    // An offset into the constraint column is also the offset into the variable and coefficient
    // columns, so the block found here gives the row's terms in all three. A row without linear
    // terms gives an empty block.
    const auto [from, to] = std::equal_range(view.items, end, row);
    const std::vector<int32_t> quadVars = quadraticVars(ctx, row);
    for (const int32_t* it = from; it != to; ++it) {
        const int64_t t = it - view.items;
        if (std::binary_search(quadVars.begin(), quadVars.end(), view.vars[t]))
            printLinearTerm(ctx, view.coefs[t], view.vars[t], names);
    }
}

// Prints the row as presolve currently sees it, from the working bounds and the row store. Without
// a record or a row store, the linear terms and the shift are left out and the bounds appear
// unshifted.
void printPresolveCon(TX_context* ctx, int32_t row, bool withType) {
    const PresolveData* pd = ctx->presolve;
    if (const char* name = conName(ctx, row))
        printMessage(ctx, "%s", name);
    else
        printMessage(ctx, "c%d", row);
    const int32_t type = ctx->conType[row];
    if (withType) printMessage(ctx, "%s", typeLabel(type));
    printMessage(ctx, ":");

    // Bounds on the remaining terms: the fixed variables' part moves to them.
    double shift = 0.0;
    const SparseRowStore* store = pd ? pd->rowStore : nullptr;
    if (store) {
        for (int64_t p = rowStart(store, row); p < rowEnd(store, row); ++p) {
            const int32_t var = store->indices[p];
            const int32_t kind = ctx->varRemovalKind[var];
            // The range test relies on the fixing kinds being numbered consecutively from
            // kVarFixedByBounds to kVarFixedByForcing. For 2 x0 + x1 <= 10 with x0 fixed at 3, the
            // shift is 6 and the row prints as x1 <= 4.
            if (ctx->removedVar[var] && kind >= kVarFixedByBounds && kind <= kVarFixedByForcing)
                shift += store->values[p] * ctx->presolveVarLo[var];
        }
    }
    const double lo = ctx->presolveConLo[row];
    const double up = ctx->presolveConUp[row];
    const bool hasLo = isFiniteBound(ctx, lo);
    const bool hasUp = isFiniteBound(ctx, up);
    // Exact equality decides, so bounds that differ only by rounding still print as a range. A
    // range puts its lower side before the terms and its upper side after them; a row without
    // finite bounds prints neither.
    const bool equal = hasLo && hasUp && lo == up;
    if (hasLo && hasUp && !equal) printMessage(ctx, " %g <=", lo - shift);

    if (type == 1 || type == 2) {
        if (type == 2) printQuadTerms(ctx, row, true, 0.0);
        const std::vector<int32_t> quadVars = type == 2 ? quadraticVars(ctx, row) : std::vector<int32_t>{};
        if (store) {
            for (int64_t p = rowStart(store, row); p < rowEnd(store, row); ++p) {
                const int32_t var = store->indices[p];
                // Variables of the quadratic terms were already printed by printQuadTerms, so they
                // are passed over here.
                if (ctx->removedVar[var] || std::binary_search(quadVars.begin(), quadVars.end(), var)) continue;
                printLinearTerm(ctx, store->values[p], var, true);
            }
        }
    } else if (store) {
        // Rows of the other types have no coefficients to show as a formula, so only the variables
        // still present are listed, as in c(x0, x4).
        printMessage(ctx, " c(");
        bool first = true;
        for (int64_t p = rowStart(store, row); p < rowEnd(store, row); ++p) {
            const int32_t var = store->indices[p];
            if (ctx->removedVar[var]) continue;
            if (!first) printMessage(ctx, ", ");
            first = false;
            if (const char* name = varName(ctx, var))
                printMessage(ctx, "%s", name);
            else
                printMessage(ctx, "x%d", var);
        }
        printMessage(ctx, ")");
    }
    if (equal)
        printMessage(ctx, " = %g", lo - shift);
    else if (hasUp)
        printMessage(ctx, " <= %g", up - shift);
    else if (hasLo)
        printMessage(ctx, " >= %g", lo - shift);
    printMessage(ctx, "\n");
}
