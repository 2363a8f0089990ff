// Whole-model loaders: a linear, quadratic or quadratically constrained model
// built in one call on a new context, through the model functions in a fixed
// order. Every argument check and message is that of the function called.
#include "api/call_checks.h"
#include "tarvex.h"

namespace {

// The argument bundle shared by the three entry points. They fill it by position, so the order of
// the fields here must match the order in their initializer lists; many neighbours have the same
// type, and the compiler would not notice a swap.
struct LoadArgs {
    // The name of the exported function that was called, so that messages name it and not the
    // shared loader.
    const char* name;
    int n;
    const double* objCoefs;
    const double* xLoBnds;
    const double* xUpBnds;
    int m;
    const double* cLoBnds;
    const double* cUpBnds;
    int64_t nnzJ;
    const int* jacIndexCons;
    const int* jacIndexVars;
    const double* jacCoefs;
    // From here on the fields have defaults. A caller that leaves them out gets a count of 0,
    // which makes the loader skip the matching quadratic call.
    int64_t nnzH = 0;
    const int* hessIndexVars1 = nullptr;
    const int* hessIndexVars2 = nullptr;
    const double* hessCoefs = nullptr;
    int64_t nnzQ = 0;
    const int* quadIndexCons = nullptr;
    const int* quadIndexVars1 = nullptr;
    const int* quadIndexVars2 = nullptr;
    const double* quadCoefs = nullptr;
};

// Returns 0 or the code of the first step that fails. Later steps are then not run, and the
// earlier ones are not undone here.
int loadModel(TX_context* ctx, const LoadArgs& a) {
    if (int rc = checkContextUsable(ctx, a.name)) return rc;
    // Either refusal gives the same code; the second check runs only if the first one passes.
    if (checkCreatedByNew(ctx, a.name) || checkBeforeSolve(ctx, a.name)) return TX_RC_CALL_NOT_ALLOWED;
    return runArmed(ctx, false, [&] {
        // The model's indices are those the adders give an empty model.
        if (ctx->app_n > 0 || ctx->app_m > 0 || ctx->app_nR > 0) {
            printMessage(ctx, "ERROR: The function %s() can only be called on a newly created model.\n", a.name);
            printMessage(ctx, "       This model already has variables or constraints.\n");
            return setReturnCode(ctx, TX_RC_CALL_NOT_ALLOWED);
        }
        // Variables and constraints come first because the bounds, coefficients and index arrays
        // below refer to them.
        if (int rc = TX_add_vars(ctx, a.n, nullptr)) return rc;
        // Constraints with neither bound array are refused before they are added. One array is
        // enough, and with m at 0 or below the test does not apply.
        if (a.m >= 1 && !a.cLoBnds && !a.cUpBnds) return markFailure(ctx, FailureKind::ModelCall, TX_RC_BAD_CON_DATA);
        if (int rc = TX_add_cons(ctx, a.m, nullptr)) return rc;
        // The loaders have no argument for the sense, so a goal set earlier on the still empty
        // model is replaced by minimization.
        if (int rc = TX_set_obj_goal(ctx, TX_OBJGOAL_MINIMIZE)) return rc;
        // A null bound array is allowed and skips its call, so these bounds stay as the earlier
        // calls left them. The same holds for the next three arrays.
        if (a.xLoBnds)
            if (int rc = TX_set_var_lobnds_all(ctx, a.xLoBnds)) return rc;
        if (a.xUpBnds)
            if (int rc = TX_set_var_upbnds_all(ctx, a.xUpBnds)) return rc;
        if (a.cLoBnds)
            if (int rc = TX_set_con_lobnds_all(ctx, a.cLoBnds)) return rc;
        if (a.cUpBnds)
            if (int rc = TX_set_con_upbnds_all(ctx, a.cUpBnds)) return rc;
        // The objective coefficients come without indices while the adder wants an index list
        // beside them, so the helper supplies one covering the variables.
        int rc = callWithAllIndices(
            ctx, a.n, [&](int count, const int* list) { return TX_add_obj_linear_struct(ctx, count, list, a.objCoefs); });
        if (rc) return rc;
        // A count of 0 or below means there are no terms: the call is skipped and its arrays may
        // be null.
        if (a.nnzJ > 0)
            if ((rc = TX_add_con_linear_struct(ctx, a.nnzJ, a.jacIndexCons, a.jacIndexVars, a.jacCoefs))) return rc;
        if (a.nnzH > 0)
            if ((rc = TX_add_obj_quadratic_struct(ctx, a.nnzH, a.hessIndexVars1, a.hessIndexVars2, a.hessCoefs)))
                return rc;
        // Runs last, when the rows named in quadIndexCons and the variables named in the other two
        // arrays have been added.
        if (a.nnzQ > 0)
            if ((rc = TX_add_con_quadratic_struct(ctx, a.nnzQ, a.quadIndexCons, a.quadIndexVars1, a.quadIndexVars2,
                                                  a.quadCoefs)))
                return rc;
        return 0;
    });
}

}  // namespace

// Linear case: the Hessian and quadratic constraint fields keep their defaults, so both quadratic
// steps are skipped.
extern "C" TX_API int TX_load_lp(TX_context* ctx, int n, const double* objCoefs, const double* xLoBnds,
                                 const double* xUpBnds, int m, const double* cLoBnds, const double* cUpBnds,
                                 int64_t nnzJ, const int* jacIndexCons, const int* jacIndexVars,
                                 const double* jacCoefs) {
    return loadModel(ctx, {"TX_load_lp", n, objCoefs, xLoBnds, xUpBnds, m, cLoBnds, cUpBnds, nnzJ, jacIndexCons,
                           jacIndexVars, jacCoefs});
}

// Adds the objective's quadratic terms to the linear case; nnzQ stays 0, so no constraint gets
// any.
extern "C" TX_API int TX_load_qp(TX_context* ctx, int n, const double* objCoefs, const double* xLoBnds,
                                 const double* xUpBnds, int m, const double* cLoBnds, const double* cUpBnds,
                                 int64_t nnzJ, const int* jacIndexCons, const int* jacIndexVars,
                                 const double* jacCoefs, int64_t nnzH, const int* hessIndexVars1,
                                 const int* hessIndexVars2, const double* hessCoefs) {
    return loadModel(ctx, {"TX_load_qp", n, objCoefs, xLoBnds, xUpBnds, m, cLoBnds, cUpBnds, nnzJ, jacIndexCons,
                           jacIndexVars, jacCoefs, nnzH, hessIndexVars1, hessIndexVars2, hessCoefs});
}

// The full form, which sets each field of the bundle. With nnzH and nnzQ both 0 it makes the same
// model calls as the linear loader.
extern "C" TX_API int TX_load_qcqp(TX_context* ctx, int n, const double* objCoefs, const double* xLoBnds,
                                   const double* xUpBnds, int m, const double* cLoBnds, const double* cUpBnds,
                                   int64_t nnzJ, const int* jacIndexCons, const int* jacIndexVars,
                                   const double* jacCoefs, int64_t nnzH, const int* hessIndexVars1,
                                   const int* hessIndexVars2, const double* hessCoefs, int64_t nnzQ,
                                   const int* quadIndexCons, const int* quadIndexVars1, const int* quadIndexVars2,
                                   const double* quadCoefs) {
    return loadModel(ctx, {"TX_load_qcqp", n, objCoefs, xLoBnds, xUpBnds, m, cLoBnds, cUpBnds, nnzJ, jacIndexCons,
                           jacIndexVars, jacCoefs, nnzH, hessIndexVars1, hessIndexVars2, hessCoefs, nnzQ,
                           quadIndexCons, quadIndexVars1, quadIndexVars2, quadCoefs});
}
