// Result getters of the current interface: what the last solve (or model
// building, before one) left in the context. They take no lock, run no
// evaluation, and their own argument failures set only the return code.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "api/call_checks.h"
#include "api/model_instance.h"
#include "core/error_measures.h"
#include "core/older_getters.h"
#include "core/services.h"
#include "core/timers.h"
#include "core/vector_kernels.h"

namespace {

// A NULL output of a scalar getter: the code alone, as the other getter failures.
int nullOutput(TX_context* ctx) { return markFailure(ctx, FailureKind::Getter, TX_RC_NULL_ARGUMENT); }

// ---- scalars forwarded to the older getters ----

template <class T>
int forwardInt(TX_context* ctx, const char* name, T* out, int (*older)(TX_context*)) {
    if (checkContext(ctx, 0, name)) return TX_RC_BAD_CONTEXT;
    if (!out) return nullOutput(ctx);
    const int result = older(ctx);
    // A negative answer from the older getter is an error code: it is passed on and the output
    // keeps its old value.
    if (result < 0) return result;
    *out = result;
    return 0;
}

// The older double getters answer -516.0 for a bad context; anything above
// -1 is a value.
int forwardDouble(TX_context* ctx, const char* name, double* out, double (*older)(TX_context*)) {
    if (checkContext(ctx, 0, name)) return TX_RC_BAD_CONTEXT;
    if (!out) return nullOutput(ctx);
    const double result = older(ctx);
    // Written as a negated comparison so that NaN, which compares false with everything, also
    // lands here; it has no integer code to convert to and becomes the internal error. An answer
    // of -516.0 is returned as -516, whereas -0.5 would pass as a value.
    if (!(result > -1.0)) return std::isnan(result) ? TX_RC_INTERNAL_ERROR : static_cast<int>(result);
    *out = result;
    return 0;
}

// A scalar read from the mixed-integer results.
int mipScalar(TX_context* ctx, const char* name, double* out, double MipResults::*field) {
    if (checkContext(ctx, 0, name)) return TX_RC_BAD_CONTEXT;
    if (!out) return nullOutput(ctx);
    // The whole result record is fetched and the member pointer then picks one field, so a new
    // scalar getter needs only a name and a field.
    MipResults r;
    mipResults(ctx, &r);
    *out = r.*field;
    return 0;
}

// ---- per-item values ----

struct ItemSource {
    ItemKind kind;
    unsigned needs;        // call order of the plural and singular forms
    unsigned allNeeds;     // call order of the _all form
    const char* valueArg;  // the output's name in the NULL message
    // A function rather than a pointer, because the sources below are constants shared by all
    // contexts while the array belongs to the context of the call. It may return NULL when the
    // array does not exist yet.
    const double* (*array)(const TX_context*);
};

const double* primalValues(const TX_context* ctx) { return ctx->app_x; }
// One array holds the multipliers of the constraints first and those of the variables after them:
// with app_m = 3, variable 0 is entry 3. The NULL test must come before the offset, otherwise
// getItems would see a non-null pointer for a missing array.
const double* varDuals(const TX_context* ctx) { return ctx->initLambda ? ctx->initLambda + ctx->app_m : nullptr; }
const double* conValues(const TX_context* ctx) { return ctx->app_c; }
const double* conDuals(const TX_context* ctx) { return ctx->initLambda; }
const double* rsdValues(const TX_context* ctx) { return ctx->rsdValues; }

const ItemSource kPrimal{ItemKind::Variable, kNeedsVars, kNeedsVars, "values", primalValues};
const ItemSource kVarDual{ItemKind::Variable, kNeedsVars, kNeedsVars, "values", varDuals};
// The only source whose two call orders differ: the list form asks just for a new context, the
// _all form for constraints.
const ItemSource kConValue{ItemKind::Constraint, kNeedsNewContext, kNeedsCons, "c", conValues};
const ItemSource kConDual{ItemKind::Constraint, kNeedsCons, kNeedsCons, "values", conDuals};
const ItemSource kRsdValue{ItemKind::Residual, kNeedsRsds, kNeedsRsds, "r", rsdValues};

// Shared path of the list getters: the call order is checked first, then the count, indices and
// output, and only then is the source array looked up and copied from. The output is filled in
// list order, so out[k] belongs to indices[k].
int getItems(TX_context* ctx, const ItemSource& src, const char* name, int count, const int* indices, double* out) {
    if (int rc = checkModelCall(ctx, name, src.needs)) return rc;
    const int rc =
        checkListArguments(ctx, FailureKind::Getter, src.kind, name, count, indices, out, src.valueArg, true);
    // Tested before the general failure check so that an empty list ends as success instead of
    // handing its marker to the caller.
    if (rc == kEmptyList) return 0;
    if (rc) return rc;
    const double* source = src.array(ctx);
    // Without a source array the call succeeds and leaves the output as it was, so a return of 0
    // alone does not prove that values were written.
    if (!source) return 0;
    return loadListedItems(ctx, src.kind, count, indices, out, source);
}

template <class Plural>
int getAllItems(TX_context* ctx, const ItemSource& src, const char* allName, const char* plural, Plural&& call) {
    // The callback receives a count and an index list and calls the public list form with them, so
    // both forms deliver values by the same path.
    return runAllForm(ctx, allName, plural, src.allNeeds, src.kind, call);
}

// ---- violations ----

// Bounds at or beyond bndrange in magnitude are infinite and never violated.
struct BoundViolation {
    // Both amounts are distances past the bound and never negative; 0 means the bound holds or is
    // infinite.
    double low;
    double up;
};

BoundViolation boundViolation(double lo, double up, double v, double bndrange) {
    BoundViolation b{0.0, 0.0};
    // The comparison with bndrange is strict, so a bound of exactly -bndrange already counts as
    // infinite. With lo = 0 and v = -0.5, low becomes 0.5. A NaN value fails both tests and yields
    // no violation.
    if (lo > -bndrange && lo - v > 0.0) b.low = lo - v;
    if (up < bndrange && v - up > 0.0) b.up = v - up;
    return b;
}

// -1 below the lower bound, 1 above the upper one, 0 within the tolerance.
int boundSide(const BoundViolation& b, double tol) {
    // A violation equal to the tolerance still counts as feasible. If crossed bounds make both
    // amounts exceed it, the lower side wins: lo = 2, up = 1 and v = 1.5 give 0.5 on each side and
    // the answer -1 for a tolerance below 0.5.
    if (b.low > tol) return -1;
    if (b.up > tol) return 1;
    return 0;
}

struct ViolationOutputs {
    int* bndInfeas;  // constraints: infeas
    int* intInfeas;  // NULL for constraints
    double* viols;
    bool none() const { return !bndInfeas && !intInfeas && !viols; }
};

// Here j is the variable and k its position in the caller's list; the model is read at j and the
// outputs are written at k. Mixing them up would go unnoticed with the _all form if its list is
// simply 0, 1, 2 and so on.
void varViolation(TX_context* ctx, int j, int k, const ViolationOutputs& out) {
    const double x = ctx->app_x[j];
    const BoundViolation b = boundViolation(ctx->app_xLoBnds[j], ctx->app_xUpBnds[j], x, ctx->options.bndrange);
    const int side = boundSide(b, varFeasTol(ctx, j));
    // The reported amount is raw: the tolerance decides only the side, so a variable can have side
    // 0 and a small positive violation.
    double viol = std::fmax(b.low, b.up);
    int integrality = 0;
    // Without a type array every variable is taken as continuous and its integrality output is 0.
    const int32_t type = ctx->varTypes ? ctx->varTypes[j] : TX_VARTYPE_CONTINUOUS;
    if (type == TX_VARTYPE_INTEGER || type == TX_VARTYPE_BINARY) {
        const double down = x - std::floor(x);
        const double upward = std::ceil(x) - x;
        // The distance to the nearest integer: x = 2.3 gives down 0.3 and upward 0.7, hence d =
        // 0.3. For a whole x both distances are 0.
        const double d = std::fmin(down, upward);
        // One number covers both kinds of violation, namely the larger: a bound exceeded by 0.1 at
        // a distance of 0.3 from an integer reports 0.3.
        viol = std::fmax(viol, d);
        // The sign points to the nearest integer: -1 when it lies below, as for 2.3, and 1 when it
        // lies above. An exact half such as 2.5 gives 1, because the comparison is strict.
        if (d > ctx->options.mip_integer_tol) integrality = down < upward ? -1 : 1;
    }
    // Each output is optional on its own, so every write is guarded separately.
    if (out.bndInfeas) out.bndInfeas[k] = side;
    if (out.intInfeas) out.intInfeas[k] = integrality;
    if (out.viols) out.viols[k] = viol;
}

void conViolation(TX_context* ctx, int i, int k, const ViolationOutputs& out) {
    const BoundViolation b =
        boundViolation(ctx->app_cLoBnds[i], ctx->app_cUpBnds[i], ctx->app_c[i], ctx->options.bndrange);
    // The integrality output is not looked at, since constraints have none.
    if (out.bndInfeas) out.bndInfeas[k] = boundSide(b, conFeasTol(ctx, i));
    if (out.viols) out.viols[k] = std::fmax(b.low, b.up);
}

// All three arrays are needed to measure a violation; without any one of them getViolations
// succeeds and writes nothing.
bool varViolationData(const TX_context* ctx) { return ctx->app_x && ctx->app_xLoBnds && ctx->app_xUpBnds; }
bool conViolationData(const TX_context* ctx) { return ctx->app_c && ctx->app_cLoBnds && ctx->app_cUpBnds; }

// The violations of the listed items; only the index list is required.
int getViolations(TX_context* ctx, ItemKind kind, const char* name, int count, const int* indices,
                  const ViolationOutputs& out) {
    const bool vars = kind == ItemKind::Variable;
    if (int rc = checkModelCall(ctx, name, vars ? kNeedsVars : kNeedsCons)) return rc;
    // Comes before the index list is examined, so a zero count with a NULL list is accepted.
    if (count == 0) return 0;
    if (count < 0) return reportNegativeCount(ctx, FailureKind::Getter, kind, name);
    if (count > itemLimit(ctx, kind)) return reportCountAboveLimit(ctx, FailureKind::Getter, kind, name);
    if (!indices) return reportNullArgument(ctx, FailureKind::Getter, vars ? "indexVars" : "indexCons", name);
    // With no data or no requested output there is nothing to compute. The indices are then not
    // range-checked either, so success here says nothing about them.
    if (!(vars ? varViolationData(ctx) : conViolationData(ctx)) || out.none()) return 0;
    const int limit = itemLimit(ctx, kind);
    for (int k = 0; k < count; ++k) {
        const int i = indices[k];
        // Indices are checked one at a time during the loop. A bad one at position 2 ends the call
        // with the outputs of positions 0 and 1 already written.
        if (i < 0 || i >= limit) return reportIndexRange(ctx, FailureKind::Getter, kind, i, limit);
        if (vars)
            varViolation(ctx, i, k, out);
        else
            conViolation(ctx, i, k, out);
    }
    return 0;
}

// ---- derivatives ----

AssembledStructures assembled(const TX_context* ctx) {
    // Returned by value so that a getter needing one count can read it directly from the call,
    // while the others keep a copy to test several pointers.
    AssembledStructures s;
    assembledStructures(ctx, &s);
    return s;
}

int nullParameter(TX_context* ctx, const char* argument, const char* name) {
    return reportNullArgument(ctx, FailureKind::Getter, argument, name);
}

struct NamedOutput {
    const char* argument;
    // An untyped pointer lets integer and double outputs share one list; it is only compared with
    // NULL, never read through.
    const void* pointer;
};

// Reports the first NULL output in the order given; 0 when there is none.
int checkOutputs(TX_context* ctx, const char* name, std::initializer_list<NamedOutput> outputs) {
    // The listing order decides which argument is named when several are NULL, so callers list
    // them in the order of their parameters.
    for (const NamedOutput& output : outputs)
        if (!output.pointer) return nullParameter(ctx, output.argument, name);
    return 0;
}

template <class T>
void copyNarrowed(int64_t count, const T* src, int* dst) {
    // The counter is 64-bit because the number of entries may exceed the int range, even though
    // each index must fit in an int to survive the cast.
    for (int64_t k = 0; k < count; ++k) dst[k] = static_cast<int>(src[k]);
}

}  // namespace

// ---- release, counts, errors, times ----

extern "C" TX_API int TX_get_release(int length, char* release) {
    // There is no context here to record an error in, so the return code is the only report.
    if (!release) return TX_RC_NULL_ARGUMENT;
    TXR_get_release(length, release);
    // The length is judged after the call: a length below 1 is still passed to the older getter
    // and then reported as a bad parameter.
    return length < 1 ? TX_RC_BAD_PARAM : 0;
}

extern "C" TX_API int TX_get_number_FC_evals(TX_context* ctx, int* fcEvals) {
    // The new name is used for the context check, and the older function supplies the number. This
    // and the following counters differ only in that pair, so each name must stay matched with its
    // older getter.
    return forwardInt(ctx, "TX_get_number_FC_evals", fcEvals, TXR_get_number_FC_evals);
}
extern "C" TX_API int TX_get_number_GA_evals(TX_context* ctx, int* gaEvals) {
    return forwardInt(ctx, "TX_get_number_GA_evals", gaEvals, TXR_get_number_GA_evals);
}
extern "C" TX_API int TX_get_number_H_evals(TX_context* ctx, int* hEvals) {
    return forwardInt(ctx, "TX_get_number_H_evals", hEvals, TXR_get_number_H_evals);
}
extern "C" TX_API int TX_get_number_HV_evals(TX_context* ctx, int* hvEvals) {
    return forwardInt(ctx, "TX_get_number_HV_evals", hvEvals, TXR_get_number_HV_evals);
}
extern "C" TX_API int TX_get_number_iters(TX_context* ctx, int* numIters) {
    return forwardInt(ctx, "TX_get_number_iters", numIters, TXR_get_number_iters);
}
extern "C" TX_API int TX_get_number_cg_iters(TX_context* ctx, int* numCGiters) {
    return forwardInt(ctx, "TX_get_number_cg_iters", numCGiters, TXR_get_number_cg_iters);
}
extern "C" TX_API int TX_get_mip_number_nodes(TX_context* ctx, int* numNodes) {
    return forwardInt(ctx, "TX_get_mip_number_nodes", numNodes, TXR_get_mip_num_nodes);
}
extern "C" TX_API int TX_get_mip_number_solves(TX_context* ctx, int* numSolves) {
    return forwardInt(ctx, "TX_get_mip_number_solves", numSolves, TXR_get_mip_num_solves);
}

extern "C" TX_API int TX_get_rel_opt_error(TX_context* ctx, double* relOptError) {
    // The error measures and gaps go through the double variant, where any answer not above -1 is
    // taken as a code instead of a value.
    return forwardDouble(ctx, "TX_get_rel_opt_error", relOptError, TXR_get_rel_opt_error);
}
extern "C" TX_API int TX_get_abs_opt_error(TX_context* ctx, double* absOptError) {
    return forwardDouble(ctx, "TX_get_abs_opt_error", absOptError, TXR_get_abs_opt_error);
}
extern "C" TX_API int TX_get_rel_feas_error(TX_context* ctx, double* relFeasError) {
    return forwardDouble(ctx, "TX_get_rel_feas_error", relFeasError, TXR_get_rel_feas_error);
}
extern "C" TX_API int TX_get_abs_feas_error(TX_context* ctx, double* absFeasError) {
    return forwardDouble(ctx, "TX_get_abs_feas_error", absFeasError, TXR_get_abs_feas_error);
}
extern "C" TX_API int TX_get_mip_abs_gap(TX_context* ctx, double* absGap) {
    return forwardDouble(ctx, "TX_get_mip_abs_gap", absGap, TXR_get_mip_abs_gap);
}
extern "C" TX_API int TX_get_mip_rel_gap(TX_context* ctx, double* relGap) {
    return forwardDouble(ctx, "TX_get_mip_rel_gap", relGap, TXR_get_mip_rel_gap);
}

extern "C" TX_API int TX_get_solve_time_cpu(TX_context* ctx, double* time) {
    if (checkContext(ctx, 0, "TX_get_solve_time_cpu")) return TX_RC_BAD_CONTEXT;
    // The slot read below depends on the problem type: isMip selects the timer that the
    // mixed-integer solve starts, any other value the timer of the continuous one. Every solve
    // clears all timers when it begins, so times do not add up over solves.
    if (!time) return nullOutput(ctx);
    *time = ctx->timers->cpuSeconds[ctx->isMip == 1 ? kCpuTimerMip : kCpuTimerSolve];
    return 0;
}

extern "C" TX_API int TX_get_solve_time_real(TX_context* ctx, double* time) {
    if (checkContext(ctx, 0, "TX_get_solve_time_real")) return TX_RC_BAD_CONTEXT;
    // The wall-clock twin of the CPU getter. It indexes a different array with its own timer
    // constants, which must not be exchanged for the CPU ones.
    if (!time) return nullOutput(ctx);
    *time = ctx->timers->wallSeconds[ctx->isMip == 1 ? kTimerMipSolve : kTimerSolve];
    return 0;
}

// ---- solution and objective ----

extern "C" TX_API int TX_get_solution(TX_context* ctx, int* status, double* obj, double* x, double* lambda) {
    // Handed on whole, with no check made here, so both the argument rules and the return code are
    // those of the older getter.
    return TXR_get_solution(ctx, status, obj, x, lambda);
}

extern "C" TX_API int TX_get_obj_value(TX_context* ctx, double* obj) {
    // The code of this check is passed on as it is, unlike the getters that answer every failed
    // context check with the bad-context code.
    if (int rc = checkContextUsable(ctx, "TX_get_obj_value")) return rc;
    if (!obj) return nullOutput(ctx);
    *obj = ctx->objValue;
    return 0;
}

extern "C" TX_API int TX_get_obj_type(TX_context* ctx, int* objType) {
    if (checkContext(ctx, 0, "TX_get_obj_type")) return TX_RC_BAD_CONTEXT;
    // The type can change during a solve: checkResiduals in the solve code sets it to 0 for a
    // model with residuals, whatever was there before.
    if (!objType) return nullOutput(ctx);
    *objType = ctx->objectiveType;
    return 0;
}

// ---- mixed-integer results ----

// 1 without an incumbent; the output is then left as it was.
extern "C" TX_API int TX_get_mip_incumbent_obj(TX_context* ctx, double* obj) {
    if (checkContext(ctx, 0, "TX_get_mip_incumbent_obj")) return TX_RC_BAD_CONTEXT;
    if (!obj) return nullOutput(ctx);
    MipResults r;
    mipResults(ctx, &r);
    // Having no incumbent is a normal outcome and not an error, so 1 is returned without marking a
    // failure.
    if (!r.hasIncumbent) return 1;
    *obj = r.incumbentObjective;
    return 0;
}

extern "C" TX_API int TX_get_mip_relaxation_bnd(TX_context* ctx, double* relaxBound) {
    return mipScalar(ctx, "TX_get_mip_relaxation_bnd", relaxBound, &MipResults::relaxationBound);
}

extern "C" TX_API int TX_get_mip_lastnode_obj(TX_context* ctx, double* lastNodeObj) {
    return mipScalar(ctx, "TX_get_mip_lastnode_obj", lastNodeObj, &MipResults::lastNodeObjective);
}

extern "C" TX_API int TX_get_mip_incumbent_x(TX_context* ctx, double* x) {
    if (checkContext(ctx, 0, "TX_get_mip_incumbent_x")) return TX_RC_BAD_CONTEXT;
    if (!x) return nullOutput(ctx);
    // Returns 1 when there is no incumbent point to hand over, matching the objective getter
    // above. The caller should test the code before reading x.
    return mipIncumbentPoint(ctx, x) ? 0 : 1;
}

// 1 when presolve found the model infeasible or unbounded.
extern "C" TX_API int TX_get_presolve_error(TX_context* ctx, int* component, int* index, int* error, double* viol) {
    if (checkContext(ctx, 0, "TX_get_presolve_error")) return TX_RC_BAD_CONTEXT;
    // All four outputs are required, and none is written unless all are present. They are then set
    // to defaults before the record is looked up, so without a record the caller reads component
    // 0, index -1, error 0 and violation 0.0.
    if (!component || !index || !error || !viol) return nullOutput(ctx);
    *component = 0;
    *index = -1;
    *error = 0;
    *viol = 0.0;
    PresolveErrorRecord record{};
    if (!presolveErrorRecord(ctx, &record)) return 0;
    *component = record.component;
    *index = record.index;
    *error = record.error;
    *viol = record.violation;
    // Only a negative error turns into 1. A record with another error value still fills the
    // outputs but returns 0.
    return record.error < 0 ? 1 : 0;
}

// ---- per-item values ----

extern "C" TX_API int TX_get_var_primal_values(TX_context* ctx, int nV, const int* indexVars, double* xValues) {
    return getItems(ctx, kPrimal, "TX_get_var_primal_values", nV, indexVars, xValues);
}
extern "C" TX_API int TX_get_var_primal_values_all(TX_context* ctx, double* xValues) {
    // The list form is called by its public name with the caller's output captured, so the _all
    // form needs no copy loop of its own. The other _all getters below follow the same pattern.
    return getAllItems(ctx, kPrimal, "TX_get_var_primal_values_all", "TX_get_var_primal_values",
                       [&](int n, const int* list) { return TX_get_var_primal_values(ctx, n, list, xValues); });
}
extern "C" TX_API int TX_get_var_primal_value(TX_context* ctx, int indexVar, double* xValue) {
    // The parameter's address serves as a list of length one, which keeps the checks of the single
    // form and the list form identical.
    return TX_get_var_primal_values(ctx, 1, &indexVar, xValue);
}

extern "C" TX_API int TX_get_var_dual_values(TX_context* ctx, int nV, const int* indexVars, double* lambdaValues) {
    return getItems(ctx, kVarDual, "TX_get_var_dual_values", nV, indexVars, lambdaValues);
}
extern "C" TX_API int TX_get_var_dual_values_all(TX_context* ctx, double* lambdaValues) {
    return getAllItems(ctx, kVarDual, "TX_get_var_dual_values_all", "TX_get_var_dual_values",
                       [&](int n, const int* list) { return TX_get_var_dual_values(ctx, n, list, lambdaValues); });
}
extern "C" TX_API int TX_get_var_dual_value(TX_context* ctx, int indexVar, double* lambdaValue) {
    return TX_get_var_dual_values(ctx, 1, &indexVar, lambdaValue);
}

extern "C" TX_API int TX_get_con_values(TX_context* ctx, int nC, const int* indexCons, double* cValues) {
    return getItems(ctx, kConValue, "TX_get_con_values", nC, indexCons, cValues);
}
extern "C" TX_API int TX_get_con_values_all(TX_context* ctx, double* cValues) {
    return getAllItems(ctx, kConValue, "TX_get_con_values_all", "TX_get_con_values",
                       [&](int m, const int* list) { return TX_get_con_values(ctx, m, list, cValues); });
}
extern "C" TX_API int TX_get_con_value(TX_context* ctx, int indexCon, double* cValue) {
    return TX_get_con_values(ctx, 1, &indexCon, cValue);
}

extern "C" TX_API int TX_get_con_dual_values(TX_context* ctx, int nC, const int* indexCons, double* lambdaValues) {
    return getItems(ctx, kConDual, "TX_get_con_dual_values", nC, indexCons, lambdaValues);
}
extern "C" TX_API int TX_get_con_dual_values_all(TX_context* ctx, double* lambdaValues) {
    return getAllItems(ctx, kConDual, "TX_get_con_dual_values_all", "TX_get_con_dual_values",
                       [&](int m, const int* list) { return TX_get_con_dual_values(ctx, m, list, lambdaValues); });
}
extern "C" TX_API int TX_get_con_dual_value(TX_context* ctx, int indexCon, double* lambdaValue) {
    return TX_get_con_dual_values(ctx, 1, &indexCon, lambdaValue);
}

extern "C" TX_API int TX_get_rsd_values(TX_context* ctx, int nR, const int* indexRsds, double* rValues) {
    return getItems(ctx, kRsdValue, "TX_get_rsd_values", nR, indexRsds, rValues);
}
extern "C" TX_API int TX_get_rsd_values_all(TX_context* ctx, double* rValues) {
    return getAllItems(ctx, kRsdValue, "TX_get_rsd_values_all", "TX_get_rsd_values",
                       [&](int nR, const int* list) { return TX_get_rsd_values(ctx, nR, list, rValues); });
}
extern "C" TX_API int TX_get_rsd_value(TX_context* ctx, int indexRsd, double* rValue) {
    return TX_get_rsd_values(ctx, 1, &indexRsd, rValue);
}

// ---- violations ----

extern "C" TX_API int TX_get_var_viols(TX_context* ctx, int nV, const int* indexVars, int* bndInfeas, int* intInfeas,
                                       double* viols) {
    // The braces fill ViolationOutputs by position. The first two members have the same type, so
    // swapping them would compile and silently exchange bound and integrality results.
    return getViolations(ctx, ItemKind::Variable, "TX_get_var_viols", nV, indexVars, {bndInfeas, intInfeas, viols});
}
extern "C" TX_API int TX_get_var_viols_all(TX_context* ctx, int* bndInfeas, int* intInfeas, double* viols) {
    return runAllForm(
        ctx, "TX_get_var_viols_all", "TX_get_var_viols", kNeedsVars, ItemKind::Variable,
        [&](int n, const int* list) { return TX_get_var_viols(ctx, n, list, bndInfeas, intInfeas, viols); });
}
extern "C" TX_API int TX_get_var_viol(TX_context* ctx, int indexVar, int* bndInfeas, int* intInfeas, double* viol) {
    return TX_get_var_viols(ctx, 1, &indexVar, bndInfeas, intInfeas, viol);
}

extern "C" TX_API int TX_get_con_viols(TX_context* ctx, int nC, const int* indexCons, int* infeas, double* viols) {
    // The NULL in the middle stands for the integrality output, which constraints do not have.
    return getViolations(ctx, ItemKind::Constraint, "TX_get_con_viols", nC, indexCons, {infeas, nullptr, viols});
}
extern "C" TX_API int TX_get_con_viols_all(TX_context* ctx, int* infeas, double* viols) {
    return runAllForm(ctx, "TX_get_con_viols_all", "TX_get_con_viols", kNeedsCons, ItemKind::Constraint,
                      [&](int m, const int* list) { return TX_get_con_viols(ctx, m, list, infeas, viols); });
}
extern "C" TX_API int TX_get_con_viol(TX_context* ctx, int indexCon, int* infeas, double* viol) {
    return TX_get_con_viols(ctx, 1, &indexCon, infeas, viol);
}

// ---- derivatives at the final point ----

extern "C" TX_API int TX_get_objgrad_nnz(TX_context* ctx, int* nnz) {
    if (int rc = checkContextUsable(ctx, "TX_get_objgrad_nnz")) return rc;
    // The gradient pattern belongs to the model instance, so a context without one is refused
    // before the output is even looked at.
    if (!ctx->modelInstance) return markFailure(ctx, FailureKind::Getter, TX_RC_CALL_NOT_ALLOWED);
    if (!nnz) return nullOutput(ctx);
    *nnz = static_cast<int>(assembled(ctx).objGradCount);
    return 0;
}

extern "C" TX_API int TX_get_objgrad_values(TX_context* ctx, int* indexVars, double* objGrad) {
    static const char kName[] = "TX_get_objgrad_values";
    if (int rc = checkContextUsable(ctx, kName)) return rc;
    if (!ctx->modelInstance) return markFailure(ctx, FailureKind::Getter, TX_RC_CALL_NOT_ALLOWED);
    if (int rc = checkOutputs(ctx, kName, {{"indexVars", indexVars}, {"objGrad", objGrad}})) return rc;
    const AssembledStructures s = assembled(ctx);
    // With no entries, values or pattern the outputs stay as they were and the call succeeds.
    if (s.objGradCount <= 0 || !ctx->objGrad || !s.objGradSources) return 0;
    int j = 0;
    // Packs the dense gradient into index and value pairs, keeping the variables that have a
    // source: with n = 4 and sources 1, 0, 0, 2 the result is variables 0 and 3 at positions 0 and
    // 1. The pattern decides and not the value, so an entry that happens to be 0.0 is still
    // listed. Both arrays need room for every variable with a source.
    for (int i = 0; i < ctx->app_n; ++i) {
        if (!s.objGradSources[i]) continue;
        indexVars[j] = i;
        objGrad[j] = ctx->objGrad[i];
        ++j;
    }
    return 0;
}

extern "C" TX_API int TX_get_objgrad_values_all(TX_context* ctx, double* objGrad) {
    static const char kName[] = "TX_get_objgrad_values_all";
    if (int rc = checkContextUsable(ctx, kName)) return rc;
    if (!objGrad) return nullParameter(ctx, "objGrad", kName);
    // The dense form writes one number per variable, zeros included, so the output needs app_n
    // entries. Before a gradient array exists it is left untouched.
    if (ctx->objGrad) copyDoubleArray(ctx, ctx->app_n, ctx->objGrad, 1, objGrad, 1);
    return 0;
}

extern "C" TX_API int TX_get_jacobian_nnz(TX_context* ctx, int64_t* nnz) {
    if (int rc = checkContextUsable(ctx, "TX_get_jacobian_nnz")) return rc;
    if (!nnz) return nullOutput(ctx);
    *nnz = assembled(ctx).nnzJ;
    return 0;
}

extern "C" TX_API int TX_get_jacobian_values(TX_context* ctx, int* indexCons, int* indexVars, double* jac) {
    static const char kName[] = "TX_get_jacobian_values";
    if (int rc = checkContextUsable(ctx, kName)) return rc;
    if (int rc = checkOutputs(ctx, kName, {{"indexCons", indexCons}, {"indexVars", indexVars}, {"jac", jac}}))
        return rc;
    const AssembledStructures s = assembled(ctx);
    // The three arrays are useful only together; if one is missing nothing is copied, rather than
    // indices without values.
    if (!s.jacValues || !s.jacIndexCons || !s.jacIndexVars) return 0;
    // Entry k of the three outputs describes one nonzero: its constraint, its variable and its
    // value. All must therefore be copied with the same count and in the same order, and the
    // caller needs room for the count given by TX_get_jacobian_nnz.
    copyIntArrayN(ctx, s.nnzJ, s.jacIndexCons, 1, indexCons, 1);
    copyIntArrayN(ctx, s.nnzJ, s.jacIndexVars, 1, indexVars, 1);
    copyDoubleArray(ctx, s.nnzJ, s.jacValues, 1, jac, 1);
    return 0;
}

extern "C" TX_API int TX_get_jacobian_nnz_one(TX_context* ctx, int indexCon, int* nnz) {
    static const char kName[] = "TX_get_jacobian_nnz_one";
    if (int rc = checkModelCall(ctx, kName, kNeedsCons)) return rc;
    if (!nnz) return nullOutput(ctx);
    // The count is cleared before the failure is reported, so a caller that ignores the code sees
    // an empty row.
    if (indexCon < 0 || indexCon >= ctx->app_m) {
        *nnz = 0;
        return reportIndexRange(ctx, FailureKind::Getter, ItemKind::Constraint, indexCon, ctx->app_m);
    }
    // Row starts are offsets into the entry list, one more than there are rows: with starts 0, 2,
    // 2, 5 row 1 is empty and row 2 has 5 - 2 = 3 entries. The extra last offset is what makes
    // reading indexCon + 1 valid for the last row.
    const AssembledStructures s = assembled(ctx);
    *nnz = s.jacRowStarts ? static_cast<int>(s.jacRowStarts[indexCon + 1] - s.jacRowStarts[indexCon]) : 0;
    return 0;
}

extern "C" TX_API int TX_get_jacobian_values_one(TX_context* ctx, int indexCon, int* indexVars, double* jac) {
    static const char kName[] = "TX_get_jacobian_values_one";
    if (int rc = checkContextUsable(ctx, kName)) return rc;
    if (indexCon < 0 || indexCon >= ctx->app_m)
        return reportIndexRange(ctx, FailureKind::Getter, ItemKind::Constraint, indexCon, ctx->app_m);
    if (int rc = checkOutputs(ctx, kName, {{"indexVars", indexVars}, {"jac", jac}})) return rc;
    const AssembledStructures s = assembled(ctx);
    if (!s.jacRowStarts || !s.jacValues || !s.jacIndexVars) return 0;
    // The row is one contiguous block, so an offset and a length suffice: for starts 0, 2, 2, 5
    // and row 2, first is 2 and entries 2 to 4 are copied. Constraint numbers are not returned, as
    // the caller named the row.
    const int64_t first = s.jacRowStarts[indexCon];
    const int64_t count = s.jacRowStarts[indexCon + 1] - first;
    copyIntArrayN(ctx, count, s.jacIndexVars + first, 1, indexVars, 1);
    copyDoubleArray(ctx, count, s.jacValues + first, 1, jac, 1);
    return 0;
}

extern "C" TX_API int TX_get_rsd_jacobian_nnz(TX_context* ctx, int64_t* nnz) {
    if (int rc = checkContextUsable(ctx, "TX_get_rsd_jacobian_nnz")) return rc;
    if (!nnz) return nullOutput(ctx);
    *nnz = assembled(ctx).nnzRsdJ;
    return 0;
}

// The residual-Jacobian indices are held as 64-bit numbers and handed out narrowed.
extern "C" TX_API int TX_get_rsd_jacobian_values(TX_context* ctx, int* indexRsds, int* indexVars, double* rsdJac) {
    static const char kName[] = "TX_get_rsd_jacobian_values";
    if (int rc = checkContextUsable(ctx, kName)) return rc;
    if (int rc = checkOutputs(ctx, kName, {{"indexRsds", indexRsds}, {"indexVars", indexVars}, {"rsdJac", rsdJac}}))
        return rc;
    const AssembledStructures s = assembled(ctx);
    if (!s.rsdJacValues || !s.rsdJacIndexRsds || !s.rsdJacIndexVars) return 0;
    // Values are copied as a block, but the indices need an element-wise loop because their width
    // differs from the output's.
    copyDoubleArray(ctx, s.nnzRsdJ, s.rsdJacValues, 1, rsdJac, 1);
    copyNarrowed(s.nnzRsdJ, s.rsdJacIndexRsds, indexRsds);
    copyNarrowed(s.nnzRsdJ, s.rsdJacIndexVars, indexVars);
    return 0;
}

extern "C" TX_API int TX_get_hessian_nnz(TX_context* ctx, int64_t* nnz) {
    if (int rc = checkContextUsable(ctx, "TX_get_hessian_nnz")) return rc;
    if (!nnz) return nullOutput(ctx);
    *nnz = 0;
    // The count must come from the same source that TX_get_hessian_values copies from, because
    // callers size their arrays by it. Both functions switch on hessianValuesSource and have to be
    // changed together.
    switch (hessianValuesSource(ctx)) {
        case HessianValues::Merged: *nnz = assembled(ctx).nnzH; break;
        case HessianValues::QuasiNewton: {
            SymmetricEntries q{};
            // When no quasi-Newton matrix can be supplied the count stays 0, just as in the modes
            // without values.
            if (quasiNewtonMatrix(ctx, &q)) *nnz = q.count;
            break;
        }
        case HessianValues::Unavailable:
        case HessianValues::None: break;
    }
    return 0;
}

// 1 when the Hessian mode in effect keeps no Hessian values.
extern "C" TX_API int TX_get_hessian_values(TX_context* ctx, int* indexVars1, int* indexVars2, double* hess) {
    static const char kName[] = "TX_get_hessian_values";
    if (int rc = checkContextUsable(ctx, kName)) return rc;
    if (int rc = checkOutputs(ctx, kName, {{"indexVars1", indexVars1}, {"indexVars2", indexVars2}, {"hess", hess}}))
        return rc;
    // Both sources are brought into this one form, so the final test and the copies are written
    // once. It starts zeroed, and its NULL pointers would stop the copy if a case left it unset.
    SymmetricEntries entries{};
    switch (hessianValuesSource(ctx)) {
        case HessianValues::Unavailable: return 1;
        // Nothing to hand out here is success with untouched outputs, in contrast to the mode
        // above, which answers 1.
        case HessianValues::None: return 0;
        case HessianValues::Merged: {
            const AssembledStructures s = assembled(ctx);
            // Filled by position as count, rows, columns and values. The two index arrays are
            // easily swapped without a compile error, which would exchange the roles of indexVars1
            // and indexVars2.
            entries = {s.nnzH, s.hessIndexVars1, s.hessIndexVars2, s.hessValues};
            break;
        }
        case HessianValues::QuasiNewton:
            if (!quasiNewtonMatrix(ctx, &entries)) return 0;
            break;
    }
    if (!entries.values || !entries.rows || !entries.cols) return 0;
    // The matrix is symmetric and its entries are passed on exactly as stored; nothing here
    // mirrors an entry to the other triangle.
    copyIntArrayN(ctx, entries.count, entries.rows, 1, indexVars1, 1);
    copyIntArrayN(ctx, entries.count, entries.cols, 1, indexVars2, 1);
    copyDoubleArray(ctx, entries.count, entries.values, 1, hess, 1);
    return 0;
}
