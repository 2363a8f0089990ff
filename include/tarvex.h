/*
 * Tarvex: numerical optimisation library, public C interface.
 *
 * Plain C (C11 and C++). Every exported function takes the context handle
 * first and returns 0 or a negative return code (TX_RC_*), unless noted.
 */
#ifndef TARVEX_H
#define TARVEX_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "tarvex_params.h"

#if defined(__GNUC__)
#define TX_API __attribute__((visibility("default")))
#else
#define TX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------
 * Handle and host routine types
 * ------------------------------------------------------------------------- */

/* Opaque solver context; one per problem instance. */
typedef struct TX_context TX_context;
typedef TX_context* TX_context_ptr;

/* Print routine: receives one formatted, NUL-terminated text. */
typedef int TX_puts(const char* str, void* userParams);

/* ---------------------------------------------------------------------------
 * Return codes
 * ------------------------------------------------------------------------- */

#define TX_RC_SOLVED                      0

#define TX_RC_FEAS_DUAL_INACCURATE     (-100)
#define TX_RC_FEAS_STEP_SMALL          (-101)
#define TX_RC_FEAS_STALLED             (-102)
#define TX_RC_FEAS_OBJ_STALLED         (-103)

#define TX_RC_LOCALLY_INFEASIBLE       (-200)
#define TX_RC_INFEAS_STEP_SMALL        (-201)
#define TX_RC_INFEAS_STALLED           (-202)
#define TX_RC_MS_NO_FEASIBLE           (-203)
#define TX_RC_INFEAS_CON_BOUNDS        (-204)
#define TX_RC_INFEAS_VAR_BOUNDS        (-205)

#define TX_RC_UNBOUNDED                (-300)
#define TX_RC_UNBOUNDED_OR_INFEASIBLE  (-301)

#define TX_RC_ITERLIMIT_FEAS           (-400)
#define TX_RC_TIMELIMIT_FEAS           (-401)
#define TX_RC_EVALLIMIT_FEAS           (-402)
#define TX_RC_MIP_EXPLORED_FEAS        (-403)
#define TX_RC_MIP_FIRST_FEAS           (-404)
#define TX_RC_SUBSOLVELIMIT_FEAS       (-405)
#define TX_RC_NODELIMIT_FEAS           (-406)
#define TX_RC_ITERLIMIT_INFEAS         (-410)
#define TX_RC_TIMELIMIT_INFEAS         (-411)
#define TX_RC_EVALLIMIT_INFEAS         (-412)
#define TX_RC_MIP_EXPLORED_INFEAS      (-413)
#define TX_RC_SUBSOLVELIMIT_INFEAS     (-415)
#define TX_RC_NODELIMIT_INFEAS         (-416)

#define TX_RC_CALLBACK_ERROR           (-500)
#define TX_RC_LPSOLVER_ERROR           (-501)
#define TX_RC_EVAL_ERROR               (-502)
#define TX_RC_NO_MEMORY                (-503)
#define TX_RC_USER_STOP                (-504)
#define TX_RC_FILE_OPEN_ERROR          (-505)
#define TX_RC_BAD_VARS_OR_OBJ          (-506)
#define TX_RC_BAD_CON_DATA             (-507)
#define TX_RC_BAD_JAC_DATA             (-508)
#define TX_RC_BAD_HESS_DATA            (-509)
#define TX_RC_CON_INDEX_RANGE          (-510)
#define TX_RC_JAC_INDEX_RANGE          (-511)
#define TX_RC_HESS_INDEX_RANGE         (-512)
#define TX_RC_CON_BOUND_UNDEFINED      (-513)
#define TX_RC_VAR_BOUND_UNDEFINED      (-514)
#define TX_RC_CALL_NOT_ALLOWED         (-515)
#define TX_RC_BAD_CONTEXT              (-516)
#define TX_RC_NULL_ARGUMENT            (-517)
#define TX_RC_BAD_PARAM                (-521)
#define TX_RC_LINSOLVER_FAILURE        (-522)
#define TX_RC_DERIVCHECK_FAILED        (-523)
#define TX_RC_DERIVCHECK_DONE          (-524)
#define TX_RC_TUNER_OVERFLOW           (-525)
#define TX_RC_BAD_COUNT                (-526)
#define TX_RC_BAD_VAR_TYPE             (-527)
#define TX_RC_VAR_INDEX_RANGE          (-528)
#define TX_RC_BAD_OBJ_DATA             (-529)
#define TX_RC_RSD_VALUE_UNDEFINED      (-531)
#define TX_RC_RSD_INDEX_RANGE          (-532)

#define TX_RC_INTERNAL_ERROR           (-600)

/* ---------------------------------------------------------------------------
 * Context creation and freeing
 * ------------------------------------------------------------------------- */

/* Older interface: a context without the current interface's model. */
TX_API TX_context_ptr TXR_new(void);
/* Releases the context held by *ctx and sets *ctx to NULL. */
TX_API int TXR_free(TX_context_ptr* ctx);

/* Writes "Tarvex <release>", at most length characters, then a terminating
 * zero at position length: the buffer holds length + 1 bytes. */
TX_API void TXR_get_release(int length, char* release);

/* ---------------------------------------------------------------------------
 * Model building: context, print routine, variables, objective
 * ------------------------------------------------------------------------- */

/* Infinite bounds are written as plus or minus the largest finite double. */
#define TX_INFBOUND 1.7976931348623157e308

#define TX_VARTYPE_CONTINUOUS 0
#define TX_VARTYPE_INTEGER    1
#define TX_VARTYPE_BINARY     2

#define TX_OBJGOAL_MINIMIZE 0
#define TX_OBJGOAL_MAXIMIZE 1

/* Property bits of the objective and the constraints. */
#define TX_PROP_CONVEX  1
#define TX_PROP_CONCAVE 2

/* One set of evaluation routines registered with the model (opaque). */
typedef struct CallbackStructure TX_callback;

/* What an evaluation routine is asked for (EvalRequest.type). */
typedef enum EvalRequestType {
    TX_EVALFC = 1,       /* objective and constraint values */
    TX_EVALGA = 2,       /* objective gradient and Jacobian */
    TX_EVALH = 3,        /* Hessian of the Lagrangian */
    TX_EVALHV = 7,       /* Hessian-vector product */
    TX_EVALH_NO_F = 8,   /* Hessian without the objective term */
    TX_EVALHV_NO_F = 9,  /* Hessian-vector product without the objective term */
    TX_EVALRSD = 10,     /* residual values */
    TX_EVALRSDJAC = 11,  /* residual Jacobian */
    TX_EVALFCGA = 12     /* values and first derivatives in one call */
} EvalRequestType;

/* What a routine is asked for and at which point. Pointers that a request
 * type does not use are NULL. */
typedef struct EvalRequest {
    int type;                  /* EvalRequestType */
    int threadNumber;          /* OpenMP thread number of the caller (0 outside parallel regions) */
    const double* x;           /* n values */
    const double* lambda;      /* m constraint then n bound multipliers (Hessian requests) */
    const double* objFactor;   /* 1 when the Hessian includes the objective, else 0 (Hessian requests) */
    const double* hvDirection; /* n values (Hessian-vector requests) */
} TX_eval_request;
typedef TX_eval_request EvalRequest;

/* Where a routine writes its answers: zero-filled arrays sized for the
 * routine's structure, in the order its items and sparsity were registered;
 * the arrays the request does not ask for are NULL. */
typedef struct EvalResult {
    double* objValue;   /* 1 value */
    double* conValues;  /* nC values, in the order of indexCons */
    double* objGrad;    /* nV values, in the order of objGradIndexVars */
    double* jacValues;  /* nnzJ values */
    double* hessValues; /* nnzH values */
    double* hessVector; /* n values */
    double* rsdValues;  /* nR values, in the order of indexRsds */
    double* rsdJac;     /* one value per residual-Jacobian entry */
} TX_eval_result;
typedef TX_eval_result EvalResult;

/* Evaluation routine: 0 or positive to continue, -502 when it cannot evaluate
 * at this point, -504 to stop, any other negative value for a failure.
 * While a solve runs, this and every other routine may call the getters on
 * its context; a call that would change the model, its routines or options,
 * or free the context, is refused with -515 and a message. */
typedef int TX_eval_callback(TX_context_ptr ctx, TX_callback* cb, TX_eval_request* request,
                             TX_eval_result* result, void* userParams);

/* A context with default options and an empty model; *ctx is NULL on failure. */
TX_API int TX_new(TX_context_ptr* ctx);
/* Releases the context and its model and sets *ctx to NULL. */
TX_API int TX_free(TX_context_ptr* ctx);

/* Every message of the context goes to fnPtr (NULL restores the streams). */
TX_API int TX_set_puts_callback(TX_context_ptr ctx, TX_puts* fnPtr, void* userParams);

/* Adds nV variables with infinite bounds and type continuous; their indices
 * are written to indexVars (which may be NULL). */
TX_API int TX_add_vars(TX_context_ptr ctx, int nV, int* indexVars);
TX_API int TX_add_var(TX_context_ptr ctx, int* indexVar);

TX_API int TX_set_var_lobnds(TX_context_ptr ctx, int nV, const int* indexVars, const double* xLoBnds);
TX_API int TX_set_var_lobnds_all(TX_context_ptr ctx, const double* xLoBnds);
TX_API int TX_set_var_lobnd(TX_context_ptr ctx, int indexVar, double xLoBnd);
TX_API int TX_set_var_upbnds(TX_context_ptr ctx, int nV, const int* indexVars, const double* xUpBnds);
TX_API int TX_set_var_upbnds_all(TX_context_ptr ctx, const double* xUpBnds);
TX_API int TX_set_var_upbnd(TX_context_ptr ctx, int indexVar, double xUpBnd);
/* Sets both bounds to the given value. */
TX_API int TX_set_var_fxbnds(TX_context_ptr ctx, int nV, const int* indexVars, const double* xFxBnds);
TX_API int TX_set_var_fxbnds_all(TX_context_ptr ctx, const double* xFxBnds);
TX_API int TX_set_var_fxbnd(TX_context_ptr ctx, int indexVar, double xFxBnd);
/* TX_VARTYPE_*; binary also sets the bounds to 0 and 1. */
TX_API int TX_set_var_types(TX_context_ptr ctx, int nV, const int* indexVars, const int* xTypes);
TX_API int TX_set_var_types_all(TX_context_ptr ctx, const int* xTypes);
TX_API int TX_set_var_type(TX_context_ptr ctx, int indexVar, int xType);

TX_API int TX_get_var_lobnds(TX_context_ptr ctx, int nV, const int* indexVars, double* bounds);
TX_API int TX_get_var_lobnds_all(TX_context_ptr ctx, double* bounds);
TX_API int TX_get_var_lobnd(TX_context_ptr ctx, int indexVar, double* bound);
TX_API int TX_get_var_upbnds(TX_context_ptr ctx, int nV, const int* indexVars, double* bounds);
TX_API int TX_get_var_upbnds_all(TX_context_ptr ctx, double* bounds);
TX_API int TX_get_var_upbnd(TX_context_ptr ctx, int indexVar, double* bound);
/* The lower bound, which is the fixing value of a fixed variable. */
TX_API int TX_get_var_fxbnds(TX_context_ptr ctx, int nV, const int* indexVars, double* bounds);
TX_API int TX_get_var_fxbnds_all(TX_context_ptr ctx, double* bounds);
TX_API int TX_get_var_fxbnd(TX_context_ptr ctx, int indexVar, double* bound);
TX_API int TX_get_var_types(TX_context_ptr ctx, int nV, const int* indexVars, int* xTypes);
TX_API int TX_get_var_types_all(TX_context_ptr ctx, int* xTypes);
TX_API int TX_get_var_type(TX_context_ptr ctx, int indexVar, int* xType);
TX_API int TX_get_number_vars(TX_context_ptr ctx, int* nV);

/* ---------------------------------------------------------------------------
 * Variable attributes
 *
 * Each setter comes as a plural (nV, indexVars, values), an _all form (values
 * for every variable) and a one-item form. An attribute exists from its first
 * setting on; until then every variable has its default. Bad property and
 * honour-bounds values, non-positive scale factors and undefined initial
 * values are repaired or skipped with a warning and do not fail the call.
 * ------------------------------------------------------------------------- */

/* 1: the variable enters the model only linearly; 0 (default): no claim.
 * Only before the first solve. */
TX_API int TX_set_var_properties(TX_context_ptr ctx, int nV, const int* indexVars, const int* varProperties);
TX_API int TX_set_var_properties_all(TX_context_ptr ctx, const int* varProperties);
TX_API int TX_set_var_property(TX_context_ptr ctx, int indexVar, int varProperty);
/* A tolerance that is not positive leaves the variable to the options. */
TX_API int TX_set_var_feastols(TX_context_ptr ctx, int nV, const int* indexVars, const double* xFeasTols);
TX_API int TX_set_var_feastols_all(TX_context_ptr ctx, const double* xFeasTols);
TX_API int TX_set_var_feastol(TX_context_ptr ctx, int indexVar, double xFeasTol);
/* The solver works with (x - centre) / factor. Either array may be NULL, not
 * both; a non-positive factor keeps the default 1. */
TX_API int TX_set_var_scalings(TX_context_ptr ctx, int nV, const int* indexVars, const double* xScaleFactors,
                               const double* xScaleCenters);
TX_API int TX_set_var_scalings_all(TX_context_ptr ctx, const double* xScaleFactors, const double* xScaleCenters);
TX_API int TX_set_var_scaling(TX_context_ptr ctx, int indexVar, double xScaleFactor, double xScaleCenter);
/* Names are copied; each entry must be a zero-terminated string. */
TX_API int TX_set_var_names(TX_context_ptr ctx, int nV, const int* indexVars, const char* const* xNames);
TX_API int TX_set_var_names_all(TX_context_ptr ctx, const char* const* xNames);
TX_API int TX_set_var_name(TX_context_ptr ctx, int indexVar, const char* xName);
/* Copies each name with its terminating zero into a buffer of at least
 * bufferSize bytes; a name of bufferSize characters or more fails with
 * TX_RC_BAD_COUNT. A variable without a name gives the empty name; when no
 * variable has a name the buffers are left untouched. */
TX_API int TX_get_var_names(TX_context_ptr ctx, int nV, const int* indexVars, int bufferSize, char* const* xNames);
TX_API int TX_get_var_names_all(TX_context_ptr ctx, int bufferSize, char* const* xNames);
TX_API int TX_get_var_name(TX_context_ptr ctx, int indexVar, int bufferSize, char* xName);
/* TX_HONORBNDS_NO, _ALWAYS or _INITPT for each variable, in place of the
 * option honorbnds. */
TX_API int TX_set_var_honorbnds(TX_context_ptr ctx, int nV, const int* indexVars, const int* honorBnds);
TX_API int TX_set_var_honorbnds_all(TX_context_ptr ctx, const int* honorBnds);
TX_API int TX_set_var_honorbnd(TX_context_ptr ctx, int indexVar, int honorBnd);
TX_API int TX_set_var_primal_init_values(TX_context_ptr ctx, int nV, const int* indexVars, const double* xInitVals);
TX_API int TX_set_var_primal_init_values_all(TX_context_ptr ctx, const double* xInitVals);
TX_API int TX_set_var_primal_init_value(TX_context_ptr ctx, int indexVar, double xInitVal);
/* Initial multipliers of the variable bounds. */
TX_API int TX_set_var_dual_init_values(TX_context_ptr ctx, int nV, const int* indexVars, const double* lambdaInitVals);
TX_API int TX_set_var_dual_init_values_all(TX_context_ptr ctx, const double* lambdaInitVals);
TX_API int TX_set_var_dual_init_value(TX_context_ptr ctx, int indexVar, double lambdaInitVal);

/* ---------------------------------------------------------------------------
 * Mixed-integer variable settings
 *
 * Priorities and strategies apply to variables that are integer or binary at
 * the time of the call.
 * ------------------------------------------------------------------------- */

/* Higher priorities branch earlier; a priority below 1, or one given to a
 * continuous variable, is stored as 0 (none). */
TX_API int TX_set_mip_branching_priorities(TX_context_ptr ctx, int nV, const int* indexVars, const int* xPriorities);
TX_API int TX_set_mip_branching_priorities_all(TX_context_ptr ctx, const int* xPriorities);
TX_API int TX_set_mip_branching_priority(TX_context_ptr ctx, int indexVar, int xPriority);
/* TX_MIP_INTVAR_STRATEGY_* per variable; continuous variables are skipped
 * with a warning. */
TX_API int TX_set_mip_intvar_strategies(TX_context_ptr ctx, int nV, const int* indexVars, const int* xStrategies);
TX_API int TX_set_mip_intvar_strategies_all(TX_context_ptr ctx, const int* xStrategies);
TX_API int TX_set_mip_intvar_strategy(TX_context_ptr ctx, int indexVar, int xStrategy);
/* The start point of the mixed-integer solve; variables never given a value
 * start at 0. */
TX_API int TX_set_mip_var_primal_init_values(TX_context_ptr ctx, int nV, const int* indexVars,
                                             const double* xInitVals);
TX_API int TX_set_mip_var_primal_init_values_all(TX_context_ptr ctx, const double* xInitVals);
TX_API int TX_set_mip_var_primal_init_value(TX_context_ptr ctx, int indexVar, double xInitVal);

/* TX_OBJGOAL_*. */
TX_API int TX_set_obj_goal(TX_context_ptr ctx, int goal);
/* TX_PROP_* bits (0 to 127); only before the first solve. */
TX_API int TX_set_obj_property(TX_context_ptr ctx, int objProperty);
/* Adds to the objective constant; after a solve the change takes effect at
 * the next solve. */
TX_API int TX_add_obj_constant(TX_context_ptr ctx, double constant);
/* After a solve only: removes the constant at the next solve. */
TX_API int TX_del_obj_constant(TX_context_ptr ctx);
/* After a solve only: the constant becomes the given value at the next solve. */
TX_API int TX_chg_obj_constant(TX_context_ptr ctx, double constant);
/* A non-positive factor restores the default scaling. */
TX_API int TX_set_obj_scaling(TX_context_ptr ctx, double objScaleFactor);
TX_API int TX_set_obj_name(TX_context_ptr ctx, const char* objName);

/* ---------------------------------------------------------------------------
 * Quadratic structure
 *
 * A term coef * x[indexVars1] * x[indexVars2]; a negative second index makes
 * it the linear term coef * x[indexVars1]. Terms may be added only before the
 * first solve. Constraint terms with a zero coefficient are ignored.
 * ------------------------------------------------------------------------- */

TX_API int TX_add_con_quadratic_struct(TX_context_ptr ctx, int64_t nnz, const int* indexCons, const int* indexVars1,
                                       const int* indexVars2, const double* coefs);
TX_API int TX_add_con_quadratic_struct_one(TX_context_ptr ctx, int64_t nnz, int indexCon, const int* indexVars1,
                                           const int* indexVars2, const double* coefs);
TX_API int TX_add_con_quadratic_term(TX_context_ptr ctx, int indexCon, int indexVar1, int indexVar2, double coef);
TX_API int TX_add_obj_quadratic_struct(TX_context_ptr ctx, int64_t nnz, const int* indexVars1, const int* indexVars2,
                                       const double* coefs);
TX_API int TX_add_obj_quadratic_term(TX_context_ptr ctx, int indexVar1, int indexVar2, double coef);

/* ---------------------------------------------------------------------------
 * Residuals: a model with residuals minimises 0.5 * sum of r_i(x)^2 subject
 * to the variable bounds. Each residual is the sum of what its callback
 * returns, its constant and its linear terms.
 * ------------------------------------------------------------------------- */

/* Only before the first solve; indices of the new residuals go to indexRsds
 * (which may be NULL). */
TX_API int TX_add_rsds(TX_context_ptr ctx, int nR, int* indexRsds);
TX_API int TX_add_rsd(TX_context_ptr ctx, int* indexRsd);
/* Constants add up; allowed after a solve too. */
TX_API int TX_add_rsd_constants(TX_context_ptr ctx, int nR, const int* indexRsds, const double* constants);
TX_API int TX_add_rsd_constants_all(TX_context_ptr ctx, const double* constants);
TX_API int TX_add_rsd_constant(TX_context_ptr ctx, int indexRsd, double constant);
TX_API int TX_get_number_rsds(TX_context_ptr ctx, int* nR);

/* ---------------------------------------------------------------------------
 * Evaluation callbacks and host routines
 *
 * A callback structure names the routine that evaluates the objective and a
 * set of constraints (or a set of residuals), the sparsity of the derivatives
 * it returns and the routines that return them. Its items and patterns may be
 * given only before the first solve, and each pattern only once.
 * ------------------------------------------------------------------------- */

/* Special pattern counts: all variables (objective gradient); the dense
 * pattern row by row or column by column (Jacobians: each constraint or
 * residual of the structure with every variable; Hessian: the upper
 * triangle). */
#define TX_DENSE            (-1)
#define TX_DENSE_ROWMAJOR   (-2)
#define TX_DENSE_COLMAJOR   (-3)

/* Values of TX_set_cb_gradopt (0 leaves the choice to the solve). */
#define TX_GRADOPT_EXACT        1
#define TX_GRADOPT_FORWARD      2
#define TX_GRADOPT_CENTRAL      3
#define TX_GRADOPT_USER_FORWARD 4
#define TX_GRADOPT_USER_CENTRAL 5

/* evalObj != 0: the routine evaluates the objective; it also evaluates the
 * nC constraints listed in indexCons. The structure is returned in *cb. */
TX_API int TX_add_eval_callback(TX_context_ptr ctx, int evalObj, int nC, const int* indexCons,
                                TX_eval_callback* funcCallback, TX_callback** cb);
/* The objective and every constraint. */
TX_API int TX_add_eval_callback_all(TX_context_ptr ctx, TX_eval_callback* funcCallback, TX_callback** cb);
/* index -1: the objective alone; 0 .. m-1: that constraint alone. */
TX_API int TX_add_eval_callback_one(TX_context_ptr ctx, int index, TX_eval_callback* funcCallback, TX_callback** cb);
TX_API int TX_add_lsq_eval_callback(TX_context_ptr ctx, int nR, const int* indexRsds, TX_eval_callback* rsdCallback,
                                    TX_callback** cb);
TX_API int TX_add_lsq_eval_callback_all(TX_context_ptr ctx, TX_eval_callback* rsdCallback, TX_callback** cb);
TX_API int TX_add_lsq_eval_callback_one(TX_context_ptr ctx, int index, TX_eval_callback* rsdCallback,
                                        TX_callback** cb);

/* Objective-gradient pattern (nV variables, or TX_DENSE) and Jacobian pattern
 * (nnzJ pairs, or TX_DENSE_ROWMAJOR / TX_DENSE_COLMAJOR); a NULL routine
 * leaves first derivatives to finite differences. */
TX_API int TX_set_cb_grad(TX_context_ptr ctx, TX_callback* cb, int nV, const int* objGradIndexVars, int64_t nnzJ,
                          const int* jacIndexCons, const int* jacIndexVars, TX_eval_callback* gradCallback);
/* Hessian pattern: nnzH pairs (stored in the upper triangle) or a dense count. */
TX_API int TX_set_cb_hess(TX_context_ptr ctx, TX_callback* cb, int64_t nnzH, const int* hessIndexVars1,
                          const int* hessIndexVars2, TX_eval_callback* hessCallback);
TX_API int TX_set_cb_rsd_jac(TX_context_ptr ctx, TX_callback* cb, int64_t nnzJ, const int* jacIndexRsds,
                             const int* jacIndexVars, TX_eval_callback* rsdJacCallback);
/* The pointer passed back to every routine of the structure. */
TX_API int TX_set_cb_user_params(TX_context_ptr ctx, TX_callback* cb, void* userParams);
TX_API int TX_set_cb_gradopt(TX_context_ptr ctx, TX_callback* cb, int gradopt);
/* Relative finite-difference steps per variable. */
TX_API int TX_set_cb_relstepsizes(TX_context_ptr ctx, TX_callback* cb, int nV, const int* indexVars,
                                  const double* xRelStepSizes);
TX_API int TX_set_cb_relstepsizes_all(TX_context_ptr ctx, TX_callback* cb, const double* xRelStepSizes);
TX_API int TX_set_cb_relstepsize(TX_context_ptr ctx, TX_callback* cb, int indexVar, double xRelStepSize);

/* Counts of a structure; they read only cb and leave the context's codes alone. */
TX_API int TX_get_cb_number_cons(TX_context_ptr ctx, const TX_callback* cb, int* nC);
TX_API int TX_get_cb_number_rsds(TX_context_ptr ctx, const TX_callback* cb, int* nR);
TX_API int TX_get_cb_objgrad_nnz(TX_context_ptr ctx, const TX_callback* cb, int* nV);
TX_API int TX_get_cb_jacobian_nnz(TX_context_ptr ctx, const TX_callback* cb, int64_t* nnzJ);
TX_API int TX_get_cb_rsd_jacobian_nnz(TX_context_ptr ctx, const TX_callback* cb, int64_t* nnzJ);
TX_API int TX_get_cb_hessian_nnz(TX_context_ptr ctx, const TX_callback* cb, int64_t* nnzH);

/* Routines the solver calls with a point x and the multipliers lambda
 * (m constraint multipliers, then n bound multipliers); the context is the
 * solving one (for the mixed-integer and multistart routines, the node's or
 * sub-solve's). 0 or positive continues, -504 stops, other negative values
 * are failures. */
typedef int TX_newpt_callback(TX_context_ptr ctx, const double* x, const double* lambda, void* userParams);
/* The node routine of the sequential mixed-integer methods receives the
 * context of the node's sub-problem (NULL for a node without one): it is the
 * library's, valid only during the call, and must not be freed or changed. */
typedef int TX_mip_node_callback(TX_context_ptr ctx, const double* x, const double* lambda, void* userParams);
/* Constraints the routine adds to ctx become cuts. */
typedef int TX_mip_usercuts_callback(TX_context_ptr ctx, const double* x, const double* lambda, void* userParams);
/* Constraints the routine adds to ctx are kept and the node is solved again. */
typedef int TX_mip_lazyconstraints_callback(TX_context_ptr ctx, const double* x, const double* lambda,
                                            void* userParams);
typedef int TX_ms_process_callback(TX_context_ptr ctx, const double* x, const double* lambda, void* userParams);
/* May change the start point x (n values) and lambda (m + n values) of the
 * multistart solve nSolveNumber. */
typedef int TX_ms_initpt_callback(TX_context_ptr ctx, int nSolveNumber, double* x, double* lambda, void* userParams);

/* The host's sparse symmetric solver: what each phase asks for and returns. */
typedef struct TX_linsolver_request TX_linsolver_request;
typedef struct TX_linsolver_result TX_linsolver_result;
typedef int TX_linsolver_callback(TX_context_ptr ctx, TX_linsolver_request* request, TX_linsolver_result* result,
                                  void* userParams);

/* Each stores the routine and its user pointer; NULL clears the slot. */
TX_API int TX_set_newpt_callback(TX_context_ptr ctx, TX_newpt_callback* fnPtr, void* userParams);
TX_API int TX_set_mip_node_callback(TX_context_ptr ctx, TX_mip_node_callback* fnPtr, void* userParams);
TX_API int TX_set_mip_usercuts_callback(TX_context_ptr ctx, TX_mip_usercuts_callback* fnPtr, void* userParams);
TX_API int TX_set_mip_lazyconstraints_callback(TX_context_ptr ctx, TX_mip_lazyconstraints_callback* fnPtr,
                                               void* userParams);
TX_API int TX_set_ms_process_callback(TX_context_ptr ctx, TX_ms_process_callback* fnPtr, void* userParams);
TX_API int TX_set_ms_initpt_callback(TX_context_ptr ctx, TX_ms_initpt_callback* fnPtr, void* userParams);
TX_API int TX_set_linsolver_callback(TX_context_ptr ctx, TX_linsolver_callback* fnPtr, void* userParams);

/* ---------------------------------------------------------------------------
 * Options
 *
 * Options are named by identifier (TX_PARAM_*, tarvex_params.h) or by name.
 * Setters store values unchecked; a solve checks them against their bounds
 * and value lists when it starts (outlev and outmode set by identifier are
 * clamped at once). Getters take no lock and work while a solve runs. Buffer
 * sizes are byte counts of the caller's buffer. Each TXR_ function is also
 * exported under TX_ with the same behaviour.
 * ------------------------------------------------------------------------- */

/* Option types written by TXR_get_param_type (enumerated options read as 0). */
#define TX_PARAMTYPE_INTEGER 0
#define TX_PARAMTYPE_FLOAT   1
#define TX_PARAMTYPE_STRING  2

TX_API int TXR_get_param_name(TX_context_ptr ctx, int param_id, char* param_name, size_t output_size);
TX_API int TXR_get_param_doc(TX_context_ptr ctx, int param_id, char* description, size_t output_size);
TX_API int TXR_get_param_type(TX_context_ptr ctx, int param_id, int* param_type);
/* Values that are not hidden; 0 for internal and non-enumerated options. */
TX_API int TXR_get_num_param_values(TX_context_ptr ctx, int param_id, int* num_param_values);
/* Writes "value (name): description" for a value of an enumerated option. */
TX_API int TXR_get_param_value_doc(TX_context_ptr ctx, int param_id, int value_id, char* param_value_doc,
                                   size_t output_size);
/* As TXR_get_param_value_doc, by position among the values that are not hidden. */
TX_API int TX_get_param_value_doc_from_index(TX_context_ptr ctx, int param_id, int value_index,
                                             char* param_value_doc, size_t output_size);
TX_API int TXR_get_param_id(TX_context_ptr ctx, const char* name, int* param_id);
/* Identifier of the option at a table position (0 to the number of options - 1). */
TX_API int TXR_get_param_id_from_index(TX_context_ptr ctx, int* param_id, int param_index);
TX_API int TXR_get_int_param(TX_context_ptr ctx, int param_id, int* value);
TX_API int TXR_get_double_param(TX_context_ptr ctx, int param_id, double* value);
TX_API int TXR_get_int_param_by_name(TX_context_ptr ctx, const char* name, int* value);
TX_API int TXR_get_double_param_by_name(TX_context_ptr ctx, const char* name, double* value);

TX_API int TXR_set_int_param(TX_context_ptr ctx, int param_id, int value);
TX_API int TXR_set_double_param(TX_context_ptr ctx, int param_id, double value);
/* Returns -1 for a NULL or empty text, -2 when the option holds no text. */
TX_API int TXR_set_char_param(TX_context_ptr ctx, int param_id, const char* value);
/* Set an option from a value text as an options-file line would (value names
 * of enumerated options included); return 0 when set, 1 when refused. */
TX_API int TXR_set_char_param_by_name(TX_context_ptr ctx, const char* name, const char* value);
TX_API int TXR_set_int_param_by_name(TX_context_ptr ctx, const char* name, int value);
TX_API int TXR_set_double_param_by_name(TX_context_ptr ctx, const char* name, double value);
/* Sets an integer (value truncated toward zero) or double option. */
TX_API int TXR_set_param_by_name(TX_context_ptr ctx, const char* name, double value);
TX_API int TXR_reset_params_to_defaults(TX_context_ptr ctx);

TX_API int TX_get_param_name(TX_context_ptr ctx, int param_id, char* param_name, size_t output_size);
TX_API int TX_get_param_doc(TX_context_ptr ctx, int param_id, char* description, size_t output_size);
TX_API int TX_get_param_type(TX_context_ptr ctx, int param_id, int* param_type);
TX_API int TX_get_num_param_values(TX_context_ptr ctx, int param_id, int* num_param_values);
TX_API int TX_get_param_value_doc(TX_context_ptr ctx, int param_id, int value_id, char* param_value_doc,
                                  size_t output_size);
TX_API int TX_get_param_id(TX_context_ptr ctx, const char* name, int* param_id);
TX_API int TX_get_param_id_from_index(TX_context_ptr ctx, int* param_id, int param_index);
TX_API int TX_get_int_param(TX_context_ptr ctx, int param_id, int* value);
TX_API int TX_get_double_param(TX_context_ptr ctx, int param_id, double* value);
TX_API int TX_get_int_param_by_name(TX_context_ptr ctx, const char* name, int* value);
TX_API int TX_get_double_param_by_name(TX_context_ptr ctx, const char* name, double* value);
TX_API int TX_set_int_param(TX_context_ptr ctx, int param_id, int value);
TX_API int TX_set_double_param(TX_context_ptr ctx, int param_id, double value);
TX_API int TX_set_char_param(TX_context_ptr ctx, int param_id, const char* value);
TX_API int TX_set_char_param_by_name(TX_context_ptr ctx, const char* name, const char* value);
TX_API int TX_set_int_param_by_name(TX_context_ptr ctx, const char* name, int value);
TX_API int TX_set_double_param_by_name(TX_context_ptr ctx, const char* name, double value);
TX_API int TX_set_param_by_name(TX_context_ptr ctx, const char* name, double value);
TX_API int TX_reset_params_to_defaults(TX_context_ptr ctx);

/* ---------------------------------------------------------------------------
 * Options files, tuner files and the options description
 *
 * An options file holds one option per line: its name, then its value (value
 * names of enumerated options are accepted; a string option takes the rest of
 * the line). Tokens are separated by blanks and tabs, a token that begins
 * with '#' ends the line, and only the first 10 tokens of a line count.
 * Lines longer than 1023 characters are read as several lines.
 * ------------------------------------------------------------------------- */

/* Reads an options file: 0, -521 when a line was refused (each refused line
 * is reported and leaves its option as it was; the other lines take effect),
 * -505 when the file cannot be opened, -515 in the error state or while
 * solving. When the file names a tuner file (tuner_optionsfile) and leaves
 * tuner at 1, that file is read as well, and any failure there gives -521. */
TX_API int TXR_load_param_file(TX_context_ptr ctx, const char* path);
TX_API int TX_load_param_file(TX_context_ptr ctx, const char* path);
/* Reads an open options file from its current position: mode 0 applies the
 * settings, mode 1 reads it as a tuner options file. Returns 0, -1 when a
 * line was not applied, -505 for a NULL file. *tunerFileNamed (may be NULL)
 * is set to 1 when a mode-0 file named a tuner file and tuner is 1 after it. */
TX_API int TXR_load_param_filep(TX_context_ptr ctx, FILE* file, int mode, int* tunerFileNamed);
/* Writes every documented option with its help text and current value; the
 * file reads back with TXR_load_param_file. 0, or -505. */
TX_API int TXR_save_param_file(TX_context_ptr ctx, const char* path);
TX_API int TX_save_param_file(TX_context_ptr ctx, const char* path);
/* Reads a tuner options file: each line names an option to tune and the
 * values to try (none: its default range). The options keep their values.
 * 0, -521 when a line was refused, -505 when the file cannot be opened (the
 * previous tuner settings stay), -515 in the error state or while solving. */
TX_API int TXR_load_tuner_file(TX_context_ptr ctx, const char* path);
TX_API int TX_load_tuner_file(TX_context_ptr ctx, const char* path);
/* Writes a JSON array describing every documented option (identifier, names,
 * help, categories, type, default, bounds, named values). 0, or -505. */
TX_API int TX_write_param_desc_file(TX_context_ptr ctx, const char* path);

/* ---------------------------------------------------------------------------
 * Model building: constraints
 * ------------------------------------------------------------------------- */

/* Adds nC constraints with infinite bounds, constant 0 and type constant;
 * their indices are written to indexCons (which may be NULL). */
TX_API int TX_add_cons(TX_context_ptr ctx, int nC, int* indexCons);
TX_API int TX_add_con(TX_context_ptr ctx, int* indexCon);

TX_API int TX_set_con_lobnds(TX_context_ptr ctx, int nC, const int* indexCons, const double* cLoBnds);
TX_API int TX_set_con_lobnds_all(TX_context_ptr ctx, const double* cLoBnds);
TX_API int TX_set_con_lobnd(TX_context_ptr ctx, int indexCon, double cLoBnd);
TX_API int TX_set_con_upbnds(TX_context_ptr ctx, int nC, const int* indexCons, const double* cUpBnds);
TX_API int TX_set_con_upbnds_all(TX_context_ptr ctx, const double* cUpBnds);
TX_API int TX_set_con_upbnd(TX_context_ptr ctx, int indexCon, double cUpBnd);
/* Sets both bounds to the given value. */
TX_API int TX_set_con_eqbnds(TX_context_ptr ctx, int nC, const int* indexCons, const double* cEqBnds);
TX_API int TX_set_con_eqbnds_all(TX_context_ptr ctx, const double* cEqBnds);
TX_API int TX_set_con_eqbnd(TX_context_ptr ctx, int indexCon, double cEqBnd);

/* Adds to the constants; after a solve the additions take effect at the next
 * solve. */
TX_API int TX_add_con_constants(TX_context_ptr ctx, int nC, const int* indexCons, const double* constants);
TX_API int TX_add_con_constants_all(TX_context_ptr ctx, const double* constants);
TX_API int TX_add_con_constant(TX_context_ptr ctx, int indexCon, double constant);
/* After a solve only: the constants become 0 at the next solve. */
TX_API int TX_del_con_constants(TX_context_ptr ctx, int nC, const int* indexCons);
TX_API int TX_del_con_constants_all(TX_context_ptr ctx);
TX_API int TX_del_con_constant(TX_context_ptr ctx, int indexCon);
/* After a solve only: the constants become the given values at the next solve. */
TX_API int TX_chg_con_constants(TX_context_ptr ctx, int nC, const int* indexCons, const double* constants);
TX_API int TX_chg_con_constants_all(TX_context_ptr ctx, const double* constants);
TX_API int TX_chg_con_constant(TX_context_ptr ctx, int indexCon, double constant);

TX_API int TX_get_number_cons(TX_context_ptr ctx, int* nC);
TX_API int TX_get_con_lobnds(TX_context_ptr ctx, int nC, const int* indexCons, double* cLoBnds);
TX_API int TX_get_con_lobnds_all(TX_context_ptr ctx, double* cLoBnds);
TX_API int TX_get_con_lobnd(TX_context_ptr ctx, int indexCon, double* cLoBnd);
TX_API int TX_get_con_upbnds(TX_context_ptr ctx, int nC, const int* indexCons, double* cUpBnds);
TX_API int TX_get_con_upbnds_all(TX_context_ptr ctx, double* cUpBnds);
TX_API int TX_get_con_upbnd(TX_context_ptr ctx, int indexCon, double* cUpBnd);
/* The lower bound, which is the common value of an equality constraint. */
TX_API int TX_get_con_eqbnds(TX_context_ptr ctx, int nC, const int* indexCons, double* cEqBnds);
TX_API int TX_get_con_eqbnds_all(TX_context_ptr ctx, double* cEqBnds);
TX_API int TX_get_con_eqbnd(TX_context_ptr ctx, int indexCon, double* cEqBnd);
/* -1 constant, 0 general (callback), 1 linear, 2 quadratic, 3 L2 norm;
 * answers in the error state too. */
TX_API int TX_get_con_types(TX_context_ptr ctx, int nC, const int* indexCons, int* cTypes);
TX_API int TX_get_con_types_all(TX_context_ptr ctx, int* cTypes);
TX_API int TX_get_con_type(TX_context_ptr ctx, int indexCon, int* cType);

/* ---------------------------------------------------------------------------
 * Constraint attributes
 *
 * Plural (nC, indexCons, values), _all and one-item forms as for the variable
 * attributes. Non-positive scale factors, bad honour-bounds values and
 * undefined initial multipliers are warnings; a bad property value fails the
 * call with TX_RC_BAD_CON_DATA.
 * ------------------------------------------------------------------------- */

/* TX_PROP_* bits (0 to 127): convex wins over concave; only before the first
 * solve. */
TX_API int TX_set_con_properties(TX_context_ptr ctx, int nC, const int* indexCons, const int* cProperties);
TX_API int TX_set_con_properties_all(TX_context_ptr ctx, const int* cProperties);
TX_API int TX_set_con_property(TX_context_ptr ctx, int indexCon, int cProperty);
/* A tolerance that is not positive leaves the constraint to the options. */
TX_API int TX_set_con_feastols(TX_context_ptr ctx, int nC, const int* indexCons, const double* cFeasTols);
TX_API int TX_set_con_feastols_all(TX_context_ptr ctx, const double* cFeasTols);
TX_API int TX_set_con_feastol(TX_context_ptr ctx, int indexCon, double cFeasTol);
/* A non-positive factor is ignored with a warning. */
TX_API int TX_set_con_scalings(TX_context_ptr ctx, int nC, const int* indexCons, const double* cScaleFactors);
TX_API int TX_set_con_scalings_all(TX_context_ptr ctx, const double* cScaleFactors);
TX_API int TX_set_con_scaling(TX_context_ptr ctx, int indexCon, double cScaleFactor);
/* Names are copied; each entry must be a zero-terminated string. */
TX_API int TX_set_con_names(TX_context_ptr ctx, int nC, const int* indexCons, const char* const* cNames);
TX_API int TX_set_con_names_all(TX_context_ptr ctx, const char* const* cNames);
TX_API int TX_set_con_name(TX_context_ptr ctx, int indexCon, const char* cName);
/* Copies each name with its terminating zero into a buffer of at least
 * bufferSize bytes; a name that does not fit fails with TX_RC_BAD_COUNT. A
 * constraint without a name gives the empty name; when no constraint was
 * named the buffers are left untouched. */
TX_API int TX_get_con_names(TX_context_ptr ctx, int nC, const int* indexCons, int bufferSize, char* const* cNames);
TX_API int TX_get_con_names_all(TX_context_ptr ctx, int bufferSize, char* const* cNames);
TX_API int TX_get_con_name(TX_context_ptr ctx, int indexCon, int bufferSize, char* cName);
/* TX_HONORBNDS_NO or TX_HONORBNDS_ALWAYS for each constraint. */
TX_API int TX_set_con_honorbnds(TX_context_ptr ctx, int nC, const int* indexCons, const int* honorBnds);
TX_API int TX_set_con_honorbnds_all(TX_context_ptr ctx, const int* honorBnds);
TX_API int TX_set_con_honorbnd(TX_context_ptr ctx, int indexCon, int honorBnd);
/* Initial multipliers of the constraints. */
TX_API int TX_set_con_dual_init_values(TX_context_ptr ctx, int nC, const int* indexCons,
                                       const double* lambdaInitVals);
TX_API int TX_set_con_dual_init_values_all(TX_context_ptr ctx, const double* lambdaInitVals);
TX_API int TX_set_con_dual_init_value(TX_context_ptr ctx, int indexCon, double lambdaInitVal);

/* ---------------------------------------------------------------------------
 * L2-norm constraints
 * ------------------------------------------------------------------------- */

/* Adds ||A x + b|| to constraint indexCon, where A has nCoords rows given by
 * nnz terms (indexCoords, indexVars, coefs) and b is constants (NULL: 0).
 * Only on a constraint with linear or constant structure, before the first
 * solve. With nnz = 0, ||b|| is added to the constraint's constant. */
TX_API int TX_add_con_L2norm(TX_context_ptr ctx, int indexCon, int nCoords, int64_t nnz, const int* indexCoords,
                             const int* indexVars, const double* coefs, const double* constants);

/* ---------------------------------------------------------------------------
 * Complementarity constraints
 *
 * A pair (x_a, x_b) asks x_a >= 0, x_b >= 0 and x_a * x_b = 0; a variable
 * belongs to at most one pair. Lower bounds below 0 are raised to 0 when a
 * solve starts.
 * ------------------------------------------------------------------------- */

/* Two non-negative variables. */
#define TX_CCTYPE_VAR 0

/* Sets all pairs at once, before the first solve. A refused list stores
 * nothing and leaves the context usable. */
TX_API int TX_set_compcons(TX_context_ptr ctx, int nCC, const int* ccTypes, const int* indexComps1,
                           const int* indexComps2);
/* Older interface: appends pairs, or sets them once. */
TX_API int TXR_addcompcons(TX_context_ptr ctx, int nCC, const int* indexList1, const int* indexList2);
TX_API int TXR_set_compcons(TX_context_ptr ctx, int nCC, const int* indexList1, const int* indexList2);
TX_API int TX_get_number_compcons(TX_context_ptr ctx, int* nCC);

/* Attributes by pair index (0 to the number of pairs - 1). */
TX_API int TX_set_compcon_feastols(TX_context_ptr ctx, int nCC, const int* indexCompCons, const double* ccFeasTols);
TX_API int TX_set_compcon_feastols_all(TX_context_ptr ctx, const double* ccFeasTols);
TX_API int TX_set_compcon_feastol(TX_context_ptr ctx, int indexCompCon, double ccFeasTol);
TX_API int TX_set_compcon_scalings(TX_context_ptr ctx, int nCC, const int* indexCompCons,
                                   const double* ccScaleFactors);
TX_API int TX_set_compcon_scalings_all(TX_context_ptr ctx, const double* ccScaleFactors);
TX_API int TX_set_compcon_scaling(TX_context_ptr ctx, int indexCompCon, double ccScaleFactor);
TX_API int TX_set_compcon_names(TX_context_ptr ctx, int nCC, const int* indexCompCons, const char* const* ccNames);
TX_API int TX_set_compcon_names_all(TX_context_ptr ctx, const char* const* ccNames);
TX_API int TX_set_compcon_name(TX_context_ptr ctx, int indexCompCon, const char* ccName);

/* ---------------------------------------------------------------------------
 * Linear-solver routine of the host (registered with TX_set_linsolver_callback)
 *
 * The routine serves the sparse symmetric systems in phases. It returns 0 or
 * a positive value on success; in the analyse phase TX_RC_LINSOLVER_FAILURE
 * (-522) leaves the system to the library's own solver; any other negative
 * value is a failure that ends the solve with -522.
 * ------------------------------------------------------------------------- */

#define TX_LINSOLVER_PHASE_INIT      0
#define TX_LINSOLVER_PHASE_ANALYZE   1
#define TX_LINSOLVER_PHASE_FACTORIZE 2
#define TX_LINSOLVER_PHASE_SOLVE     3
#define TX_LINSOLVER_PHASE_FREE      4

/* The matrix is one triangle in compressed rows, 0-based during the call:
 * the entries of row i are rowStarts[i] to rowStarts[i+1] - 1. */
struct TX_linsolver_request {
    int phase;        /* TX_LINSOLVER_PHASE_* */
    int linsysID;     /* 0 augmented system, 1 interior-point KKT system */
    int threadNumber; /* OpenMP thread number of the caller */
    int n;            /* dimension */
    int nnz;          /* stored entries */
    double* rhs;      /* solve: n values; else NULL */
    double* values;   /* factorize and solve: the stored values; else NULL */
    int* indexCols;   /* analyze, factorize, solve: column of each entry; else NULL */
    int64_t* rowStarts; /* analyze, factorize, solve: n + 1 starts; else NULL */
};

struct TX_linsolver_result {
    double* solution; /* solve: n values for the routine to fill; else NULL */
    int negeig;       /* factorize: number of negative eigenvalues (starts at -1) */
    int reserved;     /* starts at -1; not read */
    int n;
};

/* ---------------------------------------------------------------------------
 * Model building: linear structure
 *
 * Terms coef * x[indexVar] of the objective, the constraints and the
 * residuals. Repeated terms add up. Constraint terms with a zero coefficient
 * are not stored; objective and residual terms are, whatever their value.
 * Objective and constraint terms may be added at any time; deleting and
 * changing them is for after a solve and takes effect at the next solve, on
 * the terms present at the last solve. Residual terms are added before the
 * first solve only.
 * ------------------------------------------------------------------------- */

TX_API int TX_add_con_linear_struct(TX_context_ptr ctx, int64_t nnz, const int* indexCons, const int* indexVars,
                                    const double* coefs);
TX_API int TX_add_con_linear_struct_one(TX_context_ptr ctx, int64_t nnz, int indexCon, const int* indexVars,
                                        const double* coefs);
TX_API int TX_add_con_linear_term(TX_context_ptr ctx, int indexCon, int indexVar, double coef);
TX_API int TX_del_con_linear_struct(TX_context_ptr ctx, int64_t nnz, const int* indexCons, const int* indexVars);
TX_API int TX_del_con_linear_struct_one(TX_context_ptr ctx, int64_t nnz, int indexCon, const int* indexVars);
TX_API int TX_del_con_linear_term(TX_context_ptr ctx, int indexCon, int indexVar);
TX_API int TX_chg_con_linear_struct(TX_context_ptr ctx, int64_t nnz, const int* indexCons, const int* indexVars,
                                    const double* coefs);
TX_API int TX_chg_con_linear_struct_one(TX_context_ptr ctx, int64_t nnz, int indexCon, const int* indexVars,
                                        const double* coefs);
TX_API int TX_chg_con_linear_term(TX_context_ptr ctx, int indexCon, int indexVar, double coef);

TX_API int TX_add_obj_linear_struct(TX_context_ptr ctx, int nnz, const int* indexVars, const double* coefs);
TX_API int TX_add_obj_linear_term(TX_context_ptr ctx, int indexVar, double coef);
TX_API int TX_del_obj_linear_struct(TX_context_ptr ctx, int nnz, const int* indexVars);
TX_API int TX_del_obj_linear_term(TX_context_ptr ctx, int indexVar);
TX_API int TX_chg_obj_linear_struct(TX_context_ptr ctx, int nnz, const int* indexVars, const double* coefs);
TX_API int TX_chg_obj_linear_term(TX_context_ptr ctx, int indexVar, double coef);

TX_API int TX_add_rsd_linear_struct(TX_context_ptr ctx, int64_t nnz, const int* indexRsds, const int* indexVars,
                                    const double* coefs);
TX_API int TX_add_rsd_linear_struct_one(TX_context_ptr ctx, int64_t nnz, int indexRsd, const int* indexVars,
                                        const double* coefs);
TX_API int TX_add_rsd_linear_term(TX_context_ptr ctx, int indexRsd, int indexVar, double coef);

/* ---------------------------------------------------------------------------
 * Whole models and MPS files
 * ------------------------------------------------------------------------- */

/* Build a whole model on a newly created context: n variables with the
 * objective coefficients objCoefs (minimised) and bounds xLoBnds and xUpBnds,
 * m constraints with bounds cLoBnds and cUpBnds (NULL arrays keep the
 * infinite defaults; with m >= 1 one of the two must be given), and nnzJ
 * linear constraint terms. TX_load_qp adds nnzH quadratic objective terms
 * coef * x[i] * x[j], TX_load_qcqp also nnzQ quadratic constraint terms. A
 * model that already has variables, constraints or residuals is refused with
 * TX_RC_CALL_NOT_ALLOWED; otherwise the result is that of the first model
 * function that fails, and what was built before it stays. */
TX_API int TX_load_lp(TX_context_ptr ctx, int n, const double* objCoefs, const double* xLoBnds,
                      const double* xUpBnds, int m, const double* cLoBnds, const double* cUpBnds, int64_t nnzJ,
                      const int* jacIndexCons, const int* jacIndexVars, const double* jacCoefs);
TX_API int TX_load_qp(TX_context_ptr ctx, int n, const double* objCoefs, const double* xLoBnds,
                      const double* xUpBnds, int m, const double* cLoBnds, const double* cUpBnds, int64_t nnzJ,
                      const int* jacIndexCons, const int* jacIndexVars, const double* jacCoefs, int64_t nnzH,
                      const int* hessIndexVars1, const int* hessIndexVars2, const double* hessCoefs);
TX_API int TX_load_qcqp(TX_context_ptr ctx, int n, const double* objCoefs, const double* xLoBnds,
                        const double* xUpBnds, int m, const double* cLoBnds, const double* cUpBnds, int64_t nnzJ,
                        const int* jacIndexCons, const int* jacIndexVars, const double* jacCoefs, int64_t nnzH,
                        const int* hessIndexVars1, const int* hessIndexVars2, const double* hessCoefs,
                        int64_t nnzQ, const int* quadIndexCons, const int* quadIndexVars1,
                        const int* quadIndexVars2, const double* quadCoefs);

/* What TX_load_mps_file returns (these are not TX_RC_* codes). */
#define TX_MPS_READ          0  /* the model was read */
#define TX_MPS_NOT_EMPTY     8  /* the context already holds a model; nothing was read */
#define TX_MPS_MODEL_FAILED 16  /* a model function failed (its message and code stand), or memory ran out */
#define TX_MPS_BAD_FILE     32  /* the file cannot be opened or read, or a line is malformed */

/* Reads a linear, quadratic or quadratically constrained model with integer
 * markers from an MPS file (gzip-compressed files too) into a new context:
 * rows become constraints and columns variables, in file order, with their
 * names. Lines are free format; a file that only fits the fixed columns is
 * read by them. After a failure the items added before it stay in the model.
 * Returns TX_MPS_*, or TX_RC_BAD_CONTEXT. */
TX_API int TX_load_mps_file(TX_context_ptr ctx, const char* fileName);
/* Writes the linear and quadratic part of the model in MPS layout to
 * fileName in the output directory (appended to when outappend is 1). Values
 * have six significant digits. Returns 0, or TX_RC_FILE_OPEN_ERROR when the
 * file cannot be opened or written. */
TX_API int TX_write_mps_file(TX_context_ptr ctx, const char* fileName);

/* ---------------------------------------------------------------------------
 * Solve and update
 * ------------------------------------------------------------------------- */

/* Checks the model, assembles its structures and hands it to the continuous
 * or, when some variable is integer or binary, the mixed-integer solver.
 * Returns 0 or the return code of the first failing check or of the solve.
 * After a solve no structure can be added; linear terms and constants can
 * still be changed and take effect at the next solve. */
TX_API int TX_solve(TX_context_ptr ctx);
/* The checks and the assembly of TX_solve without running an algorithm:
 * afterwards the structures and the constant derivative entries are in
 * place for the result getters, and the model counts as solved. */
TX_API int TX_update(TX_context_ptr ctx);

/* Older interface: solve the loaded problem. x (n values) receives the
 * solution, lambda (m constraint then n bound multipliers) the multipliers
 * and obj the objective. evalStatus, c, objGrad, jac, hess and hessVector
 * are handed to the tuner and the multi-algorithm driver and otherwise not
 * read; they may be NULL. Starts only from the ready state: once a solve has
 * finished, TXR_restart, TXR_chgvarbnds (or TX_solve) makes the context
 * ready again. A model loaded by TXR_init_problem or TXR_lsq_init_problem is
 * assembled here, with the options' Hessian and gradient modes of each solve.
 * A model built with the TX_ functions is assembled by TX_solve; until it has
 * been, and after variables or constraints were added since, TXR_solve
 * refuses it with TX_RC_CALL_NOT_ALLOWED. */
TX_API int TXR_solve(TX_context_ptr ctx, double* x, double* lambda, int evalStatus, double* obj, double* c,
                     double* objGrad, double* jac, double* hess, double* hessVector);
/* Makes a finished context ready for another TXR_solve from x (n values; NULL:
 * no start point, one is computed) and lambda (m + n values; NULL: zeros). */
TX_API int TXR_restart(TX_context_ptr ctx, const double* x, const double* lambda);
/* The same for a problem with integer or binary variables; userParams is
 * handed to the older interface's routines during the solve. A model without
 * integer variables is solved by TXR_solve. Once a solve has finished, a
 * further call returns 5 (doing nothing) until the context is made ready
 * again; a call in any other state, or on a model that was not loaded as a
 * mixed-integer problem, returns TX_RC_CALL_NOT_ALLOWED without changing the
 * last solve's codes. */
TX_API int TXR_mip_solve(TX_context_ptr ctx, double* x, double* lambda, int evalStatus, double* obj, double* c,
                         double* objGrad, double* jac, double* hess, double* hessVector, void* userParams);

/* ---------------------------------------------------------------------------
 * Results
 *
 * What the last solve left in the context (before a solve: what model
 * building left; multipliers, constraint and residual values mean something
 * only after one). Getters take no lock and never evaluate; their own
 * argument failures set only the return code and leave the context usable.
 * ------------------------------------------------------------------------- */

/* Writes the release text, at most length characters and a terminating zero
 * (the buffer holds length + 1 bytes); length < 1 writes only the zero and
 * returns TX_RC_BAD_PARAM. */
TX_API int TX_get_release(int length, char* release);

TX_API int TX_get_number_FC_evals(TX_context_ptr ctx, int* fcEvals);
TX_API int TX_get_number_GA_evals(TX_context_ptr ctx, int* gaEvals);
TX_API int TX_get_number_H_evals(TX_context_ptr ctx, int* hEvals);
TX_API int TX_get_number_HV_evals(TX_context_ptr ctx, int* hvEvals);
TX_API int TX_get_number_iters(TX_context_ptr ctx, int* numIters);
TX_API int TX_get_number_cg_iters(TX_context_ptr ctx, int* numCGiters);
TX_API int TX_get_rel_opt_error(TX_context_ptr ctx, double* relOptError);
TX_API int TX_get_abs_opt_error(TX_context_ptr ctx, double* absOptError);
TX_API int TX_get_rel_feas_error(TX_context_ptr ctx, double* relFeasError);
TX_API int TX_get_abs_feas_error(TX_context_ptr ctx, double* absFeasError);
/* Seconds of the last solve (of the mixed-integer solve for integer models). */
TX_API int TX_get_solve_time_cpu(TX_context_ptr ctx, double* time);
TX_API int TX_get_solve_time_real(TX_context_ptr ctx, double* time);

/* status: the solve's return code; x (n) and lambda (m + n, constraint
 * multipliers first) are each copied when given. */
TX_API int TX_get_solution(TX_context_ptr ctx, int* status, double* obj, double* x, double* lambda);
TX_API int TX_get_obj_value(TX_context_ptr ctx, double* obj);
/* -1 constant, 0 general, 1 linear, 2 quadratic. */
TX_API int TX_get_obj_type(TX_context_ptr ctx, int* objType);

TX_API int TX_get_var_primal_values(TX_context_ptr ctx, int nV, const int* indexVars, double* xValues);
TX_API int TX_get_var_primal_values_all(TX_context_ptr ctx, double* xValues);
TX_API int TX_get_var_primal_value(TX_context_ptr ctx, int indexVar, double* xValue);
/* Multipliers of the variable bounds. */
TX_API int TX_get_var_dual_values(TX_context_ptr ctx, int nV, const int* indexVars, double* lambdaValues);
TX_API int TX_get_var_dual_values_all(TX_context_ptr ctx, double* lambdaValues);
TX_API int TX_get_var_dual_value(TX_context_ptr ctx, int indexVar, double* lambdaValue);
TX_API int TX_get_con_values(TX_context_ptr ctx, int nC, const int* indexCons, double* cValues);
TX_API int TX_get_con_values_all(TX_context_ptr ctx, double* cValues);
TX_API int TX_get_con_value(TX_context_ptr ctx, int indexCon, double* cValue);
TX_API int TX_get_con_dual_values(TX_context_ptr ctx, int nC, const int* indexCons, double* lambdaValues);
TX_API int TX_get_con_dual_values_all(TX_context_ptr ctx, double* lambdaValues);
TX_API int TX_get_con_dual_value(TX_context_ptr ctx, int indexCon, double* lambdaValue);
TX_API int TX_get_rsd_values(TX_context_ptr ctx, int nR, const int* indexRsds, double* rValues);
TX_API int TX_get_rsd_values_all(TX_context_ptr ctx, double* rValues);
TX_API int TX_get_rsd_value(TX_context_ptr ctx, int indexRsd, double* rValue);

/* Violations at the current point; each output array may be NULL. Bound
 * side: -1 below the lower bound, 1 above the upper bound, 0 within the
 * tolerance; integrality: -1 nearer the integer below, 1 nearer the one
 * above, 0 integral within mip_integer_tol. viols: the largest violation. */
TX_API int TX_get_var_viols(TX_context_ptr ctx, int nV, const int* indexVars, int* bndInfeas, int* intInfeas,
                            double* viols);
TX_API int TX_get_var_viols_all(TX_context_ptr ctx, int* bndInfeas, int* intInfeas, double* viols);
TX_API int TX_get_var_viol(TX_context_ptr ctx, int indexVar, int* bndInfeas, int* intInfeas, double* viol);
TX_API int TX_get_con_viols(TX_context_ptr ctx, int nC, const int* indexCons, int* infeas, double* viols);
TX_API int TX_get_con_viols_all(TX_context_ptr ctx, int* infeas, double* viols);
TX_API int TX_get_con_viol(TX_context_ptr ctx, int indexCon, int* infeas, double* viol);

/* Derivatives at the final point in the merged structures of the last solve
 * or update (nothing is written before one). */
TX_API int TX_get_objgrad_nnz(TX_context_ptr ctx, int* nnz);
TX_API int TX_get_objgrad_values(TX_context_ptr ctx, int* indexVars, double* objGrad);
TX_API int TX_get_objgrad_values_all(TX_context_ptr ctx, double* objGrad);
TX_API int TX_get_jacobian_nnz(TX_context_ptr ctx, int64_t* nnz);
TX_API int TX_get_jacobian_values(TX_context_ptr ctx, int* indexCons, int* indexVars, double* jac);
TX_API int TX_get_jacobian_nnz_one(TX_context_ptr ctx, int indexCon, int* nnz);
TX_API int TX_get_jacobian_values_one(TX_context_ptr ctx, int indexCon, int* indexVars, double* jac);
TX_API int TX_get_rsd_jacobian_nnz(TX_context_ptr ctx, int64_t* nnz);
TX_API int TX_get_rsd_jacobian_values(TX_context_ptr ctx, int* indexRsds, int* indexVars, double* rsdJac);
/* Upper triangle of the Hessian of the Lagrangian; TX_get_hessian_values
 * returns 1 when the Hessian mode in effect keeps no values. */
TX_API int TX_get_hessian_nnz(TX_context_ptr ctx, int64_t* nnz);
TX_API int TX_get_hessian_values(TX_context_ptr ctx, int* indexVars1, int* indexVars2, double* hess);

TX_API int TX_get_mip_number_nodes(TX_context_ptr ctx, int* numNodes);
TX_API int TX_get_mip_number_solves(TX_context_ptr ctx, int* numSolves);
TX_API int TX_get_mip_abs_gap(TX_context_ptr ctx, double* absGap);
TX_API int TX_get_mip_rel_gap(TX_context_ptr ctx, double* relGap);
/* Both return 1, writing nothing, while no integer-feasible point is known. */
TX_API int TX_get_mip_incumbent_obj(TX_context_ptr ctx, double* obj);
TX_API int TX_get_mip_incumbent_x(TX_context_ptr ctx, double* x);
TX_API int TX_get_mip_relaxation_bnd(TX_context_ptr ctx, double* relaxBound);
TX_API int TX_get_mip_lastnode_obj(TX_context_ptr ctx, double* lastNodeObj);

/* Why presolve rejected the model: component 1 variable or 3 constraint, its
 * index, the code (-204, -205, -301) and the violation; returns 1 then, else
 * 0 with component 0, index -1, error 0 and viol 0. */
TX_API int TX_get_presolve_error(TX_context_ptr ctx, int* component, int* index, int* error, double* viol);

/* Older interface: the counts return the value or TX_RC_BAD_CONTEXT; the
 * error getters return the value or -516.0; the copies return 0, 1 (no
 * Hessian values in the Hessian mode in effect) or TX_RC_NULL_ARGUMENT. */
TX_API int TXR_get_number_FC_evals(TX_context_ptr ctx);
TX_API int TXR_get_number_GA_evals(TX_context_ptr ctx);
TX_API int TXR_get_number_H_evals(TX_context_ptr ctx);
TX_API int TXR_get_number_HV_evals(TX_context_ptr ctx);
TX_API int TXR_get_number_iters(TX_context_ptr ctx);
TX_API int TXR_get_number_major_iters(TX_context_ptr ctx);
TX_API int TXR_get_number_minor_iters(TX_context_ptr ctx);
TX_API int TXR_get_number_cg_iters(TX_context_ptr ctx);
TX_API int TXR_get_solution(TX_context_ptr ctx, int* status, double* obj, double* x, double* lambda);
TX_API int TXR_get_constraint_values(TX_context_ptr ctx, double* c);
TX_API int TXR_get_objgrad_values(TX_context_ptr ctx, double* objGrad);
TX_API int TXR_get_jacobian_values(TX_context_ptr ctx, double* jac);
TX_API int TXR_lsq_get_jacobian_values(TX_context_ptr ctx, double* rsdJac);
TX_API int TXR_get_hessian_values(TX_context_ptr ctx, double* hess);
TX_API double TXR_get_abs_opt_error(TX_context_ptr ctx);
TX_API double TXR_get_rel_opt_error(TX_context_ptr ctx);
TX_API double TXR_get_abs_feas_error(TX_context_ptr ctx);
TX_API double TXR_get_rel_feas_error(TX_context_ptr ctx);
TX_API int TXR_get_mip_num_nodes(TX_context_ptr ctx);
TX_API int TXR_get_mip_num_solves(TX_context_ptr ctx);
TX_API double TXR_get_mip_abs_gap(TX_context_ptr ctx);
TX_API double TXR_get_mip_rel_gap(TX_context_ptr ctx);
TX_API double TXR_get_mip_incumbent_obj(TX_context_ptr ctx);
TX_API double TXR_get_mip_relaxation_bnd(TX_context_ptr ctx);
TX_API double TXR_get_mip_lastnode_obj(TX_context_ptr ctx);
/* 1 after copying the incumbent (n values) into x, 0 (x untouched) while
 * there is none, TX_RC_NULL_ARGUMENT for a NULL x. */
TX_API int TXR_get_mip_incumbent_x(TX_context_ptr ctx, double* x);
/* Sets the print routine and keeps the user pointer given before. */
TX_API int TXR_set_puts_callback(TX_context_ptr ctx, TX_puts* fnPtr);

/* ---------------------------------------------------------------------------
 * Older interface: problem loading and per-item settings
 *
 * A context made by TXR_new takes its whole model in one call, once: a second
 * call, also after a failed one, returns TX_RC_CALL_NOT_ALLOWED. NULL bound
 * arrays give -1e20 and +1e20, a NULL start point lets the solver compute
 * one, NULL multipliers give zeros. The Jacobian pattern has nnzJ pairs
 * (jacIndexVars, jacIndexCons); a negative nnzJ with gradopt other than 1
 * asks for the dense pattern, variable by variable (for variable j, every
 * constraint i). The Hessian pattern (nnzH pairs, upper triangle: row <=
 * column) is read when hessopt is "auto" or exact. Indices out of range and
 * lower-triangle entries are refused; with datacheck on, so are repeated
 * pairs. Every refused load leaves the context in the error state. The
 * routines of the TXR_set_*_callback setters then evaluate the model, the
 * gradient and Hessian routines in the order of the loaded patterns.
 * ------------------------------------------------------------------------- */

#define TXR_OBJTYPE_CONSTANT  (-1)
#define TXR_OBJTYPE_GENERAL   0
#define TXR_OBJTYPE_LINEAR    1
#define TXR_OBJTYPE_QUADRATIC 2

#define TXR_CONTYPE_GENERAL   0
#define TXR_CONTYPE_LINEAR    1
#define TXR_CONTYPE_QUADRATIC 2

#define TXR_LINEARVAR_NO  0
#define TXR_LINEARVAR_YES 1

#define TXR_HONORBNDS_AUTO   (-1)
#define TXR_HONORBNDS_NO     0
#define TXR_HONORBNDS_ALWAYS 1
#define TXR_HONORBNDS_INITPT 2

/* objGoal TX_OBJGOAL_*, objType TXR_OBJTYPE_*, cType TXR_CONTYPE_* (m values);
 * lambdaInitial holds m constraint then n bound multipliers. */
TX_API int TXR_init_problem(TX_context_ptr ctx, int n, int objGoal, int objType, const double* xLoBnds,
                            const double* xUpBnds, int m, const int* cType, const double* cLoBnds,
                            const double* cUpBnds, int nnzJ, const int* jacIndexVars, const int* jacIndexCons,
                            int nnzH, const int* hessIndexRows, const int* hessIndexCols, const double* xInitial,
                            const double* lambdaInitial);
TX_API int TXR_init_problem64(TX_context_ptr ctx, int n, int objGoal, int objType, const double* xLoBnds,
                              const double* xUpBnds, int m, const int* cType, const double* cLoBnds,
                              const double* cUpBnds, int64_t nnzJ, const int* jacIndexVars, const int* jacIndexCons,
                              int64_t nnzH, const int* hessIndexRows, const int* hessIndexCols,
                              const double* xInitial, const double* lambdaInitial);
/* A least-squares model: minimise half the sum of the squares of nRes
 * residuals within the variable bounds. The residual Jacobian has the nnzJ
 * pairs (jacIndexVars, jacIndexRes) when nnzJ is not 0 and both arrays are
 * given, else it is dense (nRes x n, residual by residual). rsdTypes is not
 * read. lambdaInitial holds n bound multipliers. */
TX_API int TXR_lsq_init_problem(TX_context_ptr ctx, int n, const double* xLoBnds, const double* xUpBnds, int nRes,
                                const int* rsdTypes, int nnzJ, const int* jacIndexVars, const int* jacIndexRes,
                                const double* xInitial, const double* lambdaInitial);
TX_API int TXR_lsq_init_problem64(TX_context_ptr ctx, int n, const double* xLoBnds, const double* xUpBnds,
                                  int nRes, const int* rsdTypes, int64_t nnzJ, const int* jacIndexVars,
                                  const int* jacIndexRes, const double* xInitial, const double* lambdaInitial);

/* A problem with variable types (xType: TX_VARTYPE_*, n values), the
 * objective's and the constraints' function types (objFnType, cFnType: 0
 * unknown, 1 convex, 2 non-convex; cFnType may be NULL), solved by
 * TXR_mip_solve. Without an integer or binary variable (or with xType NULL)
 * it is loaded as a continuous problem, with a line that says so. Otherwise
 * as TXR_init_problem; the mixed-integer gaps read 1e20 until a solve. */
TX_API int TXR_mip_init_problem(TX_context_ptr ctx, int n, int objGoal, int objType, int objFnType,
                                const int* xType, const double* xLoBnds, const double* xUpBnds, int m,
                                const int* cType, const int* cFnType, const double* cLoBnds, const double* cUpBnds,
                                int nnzJ, const int* jacIndexVars, const int* jacIndexCons, int nnzH,
                                const int* hessIndexRows, const int* hessIndexCols, const double* xInitial,
                                const double* lambdaInitial);
TX_API int TXR_mip_init_problem64(TX_context_ptr ctx, int n, int objGoal, int objType, int objFnType,
                                  const int* xType, const double* xLoBnds, const double* xUpBnds, int m,
                                  const int* cType, const int* cFnType, const double* cLoBnds,
                                  const double* cUpBnds, int64_t nnzJ, const int* jacIndexVars,
                                  const int* jacIndexCons, int64_t nnzH, const int* hessIndexRows,
                                  const int* hessIndexCols, const double* xInitial, const double* lambdaInitial);
/* Branching priorities (n values, higher first) of the integer and binary
 * variables; priorities below 1 and those of continuous variables are stored
 * as 0. NULL removes them. */
TX_API int TXR_mip_set_branching_priorities(TX_context_ptr ctx, const int* xPriorities);
/* The integer-variable strategy (TX_MIP_INTVAR_STRATEGY_*) of one integer or
 * binary variable; a continuous variable is skipped with a warning. An index
 * or strategy out of range is refused with TX_RC_CALL_NOT_ALLOWED and leaves
 * the context in the error state. */
TX_API int TXR_mip_set_intvar_strategy(TX_context_ptr ctx, int xIndex, int xStrategy);

/* Per-item settings of a loaded model, refused (TX_RC_CALL_NOT_ALLOWED, the
 * context left usable) before the load and while a solve runs. Each array
 * replaces the setting it gives; a NULL array clears it. ccFeasTols and
 * ccScaleFactors have one value per complementarity pair. A scale factor
 * that is not finite and positive is stored as 1; the variable factors are
 * not stored while the host's Hessian-vector products are in use. */
TX_API int TXR_set_feastols(TX_context_ptr ctx, const double* cFeasTols, const double* xFeasTols,
                            const double* ccFeasTols);
TX_API int TXR_set_var_scalings(TX_context_ptr ctx, const double* xScaleFactors, const double* xScaleCenters);
TX_API int TXR_set_con_scalings(TX_context_ptr ctx, const double* cScaleFactors, const double* ccScaleFactors);
TX_API int TXR_set_obj_scaling(TX_context_ptr ctx, double objScaleFactor);
/* Every name of a given list must be a string: a NULL entry refuses the call
 * (TX_RC_NULL_ARGUMENT) before anything is stored. */
TX_API int TXR_set_names(TX_context_ptr ctx, const char* objName, const char* const* varNames,
                         const char* const* conNames);
/* TXR_LINEARVAR_* per variable; another value is reported and stored as NO.
 * A least-squares model stores NO throughout. */
TX_API int TXR_set_linearvars(TX_context_ptr ctx, const int* isLinear);
/* TXR_HONORBNDS_* per variable; another value is reported and stored as NO. */
TX_API int TXR_set_honorbnds(TX_context_ptr ctx, const int* honorBnds);
/* New variable bounds for the next TXR_solve (NULL: -1e20 or +1e20 for every
 * variable); makes a finished context ready again. Crossed bounds are
 * reported and stored, and give TX_RC_INFEAS_VAR_BOUNDS. */
TX_API int TXR_chgvarbnds(TX_context_ptr ctx, const double* xLoBnds, const double* xUpBnds);

/* ---------------------------------------------------------------------------
 * Older interface: routines registered one kind at a time
 *
 * Each setter stores one routine and returns 0 (TX_RC_BAD_CONTEXT for a bad
 * context); it takes no lock and may be called at any time. The function,
 * gradient, Hessian and residual setters store NULL (clearing the routine);
 * the new-point, node and multistart setters ignore NULL. The solve calls
 * take no user pointer, so every routine gets NULL as its userParams.
 *
 * On a context whose model is built with the TX_ functions, the first
 * function, gradient or Hessian routine set before the first solve registers
 * one callback structure for the objective and every constraint that exists
 * at that moment (residual routines: every residual), with dense derivative
 * patterns: the gradient routine writes objGrad (n values) and jac (m x n
 * values, row by row), the Hessian routine the upper triangle row by row
 * (n (n + 1) / 2 values), the residual Jacobian routine nR x n values row by
 * row. The routines then serve every evaluation of the solve; constraints
 * added later are not theirs. On a loaded context (TXR_init_problem,
 * TXR_lsq_init_problem) they serve the loaded model: jac, hessian and the
 * residual Jacobian hold the loaded patterns' entries in their order. The
 * plain form is called when both forms of a routine are set.
 * ------------------------------------------------------------------------- */

/* Request codes besides the TX_EVAL* values. */
#define TXR_RC_NEWPOINT 6 /* a new point: the iterate, a node's or a multistart solve's solution */

/* Evaluation routine: asked for evalRequestCode (TX_EVALFC: obj and c;
 * TX_EVALGA: objGrad and jac; TX_EVALH and TX_EVALH_NO_F: hessian;
 * TX_EVALHV and TX_EVALHV_NO_F: hessVector holds the direction on entry and
 * the product on return) or told TXR_RC_NEWPOINT. lambda holds m constraint
 * then n bound multipliers. Results as TX_eval_callback. */
typedef int TXR_callback(int evalRequestCode, int n, int m, int nnzJ, int nnzH, const double* x, const double* lambda,
                         double* obj, double* c, double* objGrad, double* jac, double* hessian, double* hessVector,
                         void* userParams);
typedef int TXR_callback64(int evalRequestCode, int n, int m, int64_t nnzJ, int64_t nnzH, const double* x,
                           const double* lambda, double* obj, double* c, double* objGrad, double* jac,
                           double* hessian, double* hessVector, void* userParams);
/* Residual routine (rsd, nR values) or residual Jacobian routine (jac, nnzJ
 * values); the other output is NULL. */
typedef int TXR_lsq_callback(int n, int nR, int nnzJ, const double* x, double* rsd, double* jac, void* userParams);
typedef int TXR_lsq_callback64(int n, int nR, int64_t nnzJ, const double* x, double* rsd, double* jac,
                               void* userParams);
/* The same at nvec points at once: x holds nvec points of n values, rsd and
 * jac nvec blocks of nR and nnzJ values. */
typedef int TXR_lsq_callback_nvec(int n, int nR, int nnzJ, int nvec, const double* x, double* rsd, double* jac,
                                  void* userParams);
/* New-point routine: the solving context and its current point. */
typedef int TXR_newpt_callback(TX_context_ptr ctx, int n, int m, int nnzJ, const double* x, const double* lambda,
                               double obj, const double* c, const double* objGrad, const double* jac,
                               void* userParams);
typedef int TXR_newpt_callback64(TX_context_ptr ctx, int n, int m, int64_t nnzJ, const double* x,
                                 const double* lambda, double obj, const double* c, const double* objGrad,
                                 const double* jac, void* userParams);
/* May change the start point x (n values) and lambda (m + n values) of the
 * multistart solve nSolveNumber. */
typedef int TXR_ms_initpt_callback(int nSolveNumber, int n, int m, const double* xLoBnds, const double* xUpBnds,
                                   double* x, double* lambda, void* userParams);

TX_API int TXR_set_func_callback(TX_context_ptr ctx, TXR_callback* fnPtr);
TX_API int TXR_set_func_callback64(TX_context_ptr ctx, TXR_callback64* fnPtr);
TX_API int TXR_set_grad_callback(TX_context_ptr ctx, TXR_callback* fnPtr);
TX_API int TXR_set_grad_callback64(TX_context_ptr ctx, TXR_callback64* fnPtr);
TX_API int TXR_set_hess_callback(TX_context_ptr ctx, TXR_callback* fnPtr);
TX_API int TXR_set_hess_callback64(TX_context_ptr ctx, TXR_callback64* fnPtr);
/* Called with TXR_RC_NEWPOINT. */
TX_API int TXR_set_newpoint_callback(TX_context_ptr ctx, TXR_callback* fnPtr);
TX_API int TXR_set_newpt_callback(TX_context_ptr ctx, TXR_newpt_callback* fnPtr);
TX_API int TXR_set_newpt_callback64(TX_context_ptr ctx, TXR_newpt_callback64* fnPtr);
/* Called with TXR_RC_NEWPOINT at each node's solution. */
TX_API int TXR_set_mip_node_callback(TX_context_ptr ctx, TXR_callback* fnPtr);
TX_API int TXR_set_mip_node_callback64(TX_context_ptr ctx, TXR_callback64* fnPtr);
/* Called with TXR_RC_NEWPOINT after each multistart solve. */
TX_API int TXR_set_ms_process_callback(TX_context_ptr ctx, TXR_callback* fnPtr);
TX_API int TXR_set_ms_process_callback64(TX_context_ptr ctx, TXR_callback64* fnPtr);
TX_API int TXR_set_ms_initpt_callback(TX_context_ptr ctx, TXR_ms_initpt_callback* fnPtr);
TX_API int TXR_lsq_set_res_callback_nvec(TX_context_ptr ctx, TXR_lsq_callback_nvec* fnPtr);
TX_API int TXR_lsq_set_jac_callback_nvec(TX_context_ptr ctx, TXR_lsq_callback_nvec* fnPtr);
TX_API int TXR_lsq_set_res_callback(TX_context_ptr ctx, TXR_lsq_callback* fnPtr);
TX_API int TXR_lsq_set_jac_callback(TX_context_ptr ctx, TXR_lsq_callback* fnPtr);
TX_API int TXR_lsq_set_res_callback64(TX_context_ptr ctx, TXR_lsq_callback64* fnPtr);
TX_API int TXR_lsq_set_jac_callback64(TX_context_ptr ctx, TXR_lsq_callback64* fnPtr);

/* Relative finite-difference steps, one per variable (0: the default step;
 * a callback's own step set with TX_set_cb_relstepsizes comes first). NULL
 * releases the stored steps. Refused before the problem is loaded and while
 * solving (-515), and for a value that is not finite (-521). */
TX_API int TXR_set_findiff_relstepsizes(TX_context_ptr ctx, const double* relStepSizes);

/* Checks the first derivatives (objective gradient and Jacobian) against
 * forward (finiteDiffMethod 1) or central (2) finite differences and prints
 * every element whose absolute difference exceeds absThreshold or whose
 * relative difference exceeds relThreshold. The model must be loaded
 * (TXR_init_problem) or assembled for its present sizes (TX_solve,
 * TX_update); otherwise, in the error state and while solving, the call
 * returns TX_RC_CALL_NOT_ALLOWED, as for a NULL x or another finiteDiffMethod.
 *
 * With both the function and the gradient routine of the same form set
 * (TXR_set_func_callback and TXR_set_grad_callback, or their 64 forms) the
 * check evaluates the model itself and returns 0, or the code of a failed
 * evaluation. With none of the four set it runs by reverse communication:
 * it returns 1 (evaluate obj and c at x, then call again with them) or 2
 * (evaluate objGrad and jac at x, then call again), perturbing and restoring
 * x in the caller's array, and 0 when every variable has been checked; jac
 * holds the Jacobian in the order of the loaded pattern, or for a model of
 * the TX_ functions in the order the result getters use. The calls after the
 * first keep its finiteDiffMethod. A call with evalStatus non-zero ends the
 * check with TX_RC_EVAL_ERROR, one without the array its request filled with
 * TX_RC_NULL_ARGUMENT; x gets back the value it had. Any other mix of
 * routines returns TX_RC_CALLBACK_ERROR. userParams is passed on to the
 * evaluations. */
TX_API int TXR_check_first_ders(TX_context_ptr ctx, double* x, int finiteDiffMethod, double absThreshold,
                                double relThreshold, int evalStatus, const double* obj, const double* c,
                                const double* objGrad, const double* jac, void* userParams);

#ifdef __cplusplus
}
#endif

#endif /* TARVEX_H */
