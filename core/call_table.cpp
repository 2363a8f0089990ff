#include "core/call_table.h"

#include <algorithm>
#include <iterator>

#include "core/host_routine.h"
#include "core/print.h"

namespace {

// One row per name an exported function's checks run under. A one-item form
// that hands its item to the plural form (TX_set_var_lobnd, TX_add_var, the
// _term forms of the structure adders) is refused under the plural's row, as
// its other messages name the plural; _all and _one forms check under their
// own names and have rows of their own.
//
// To add a function: give its row here, in its family, and make sure its
// first checks go through checkContextUsable or checkModelCall (api/), or call
// refuseWhileSolving itself right after the context check. Nothing else
// decides whether a call may run inside a solve.
//
// Not listed, so allowed inside a solve: the getters, the option functions
// (their setters warn by themselves, with the roles that may change options
// while solving exempt), the writers of the options file and the options
// description, TXR_load_param_filep (it has no check of its own; the file
// loaders that read through it are listed), the print-routine setters and the
// older interface's routine setters, whose slots the evaluation adapters read
// at every call.
constexpr CallRule kCallTable[] = {
    // ---- the context's lifetime ----
    {"TX_free", kRefusedWhileSolving},
    {"TXR_free", kRefusedWhileSolving},

    // ---- solve and update ----
    {"TX_solve", kRefusedWhileSolving},
    {"TX_update", kRefusedWhileSolving},
    {"TXR_solve", kRefusedWhileSolving},
    {"TXR_restart", kRefusedWhileSolving},
    {"TXR_mip_solve", kRefusedWhileSolving},

    // ---- variables ----
    {"TX_add_vars", kRefusedWhileSolving},
    {"TX_set_var_lobnds", kRefusedWhileSolving},
    {"TX_set_var_lobnds_all", kRefusedWhileSolving},
    {"TX_set_var_upbnds", kRefusedWhileSolving},
    {"TX_set_var_upbnds_all", kRefusedWhileSolving},
    {"TX_set_var_fxbnds", kRefusedWhileSolving},
    {"TX_set_var_fxbnds_all", kRefusedWhileSolving},
    {"TX_set_var_types", kRefusedWhileSolving},
    {"TX_set_var_types_all", kRefusedWhileSolving},
    {"TX_set_var_properties", kRefusedWhileSolving},
    {"TX_set_var_properties_all", kRefusedWhileSolving},
    {"TX_set_var_feastols", kRefusedWhileSolving},
    {"TX_set_var_feastols_all", kRefusedWhileSolving},
    {"TX_set_var_scalings", kRefusedWhileSolving},
    {"TX_set_var_scalings_all", kRefusedWhileSolving},
    {"TX_set_var_names", kRefusedWhileSolving},
    {"TX_set_var_names_all", kRefusedWhileSolving},
    {"TX_set_var_honorbnds", kRefusedWhileSolving},
    {"TX_set_var_honorbnds_all", kRefusedWhileSolving},
    {"TX_set_var_primal_init_values", kRefusedWhileSolving},
    {"TX_set_var_primal_init_values_all", kRefusedWhileSolving},
    {"TX_set_var_dual_init_values", kRefusedWhileSolving},
    {"TX_set_var_dual_init_values_all", kRefusedWhileSolving},

    // ---- mixed-integer variable settings ----
    {"TX_set_mip_branching_priorities", kRefusedWhileSolving},
    {"TX_set_mip_branching_priorities_all", kRefusedWhileSolving},
    {"TX_set_mip_intvar_strategies", kRefusedWhileSolving},
    {"TX_set_mip_intvar_strategies_all", kRefusedWhileSolving},
    {"TX_set_mip_var_primal_init_values", kRefusedWhileSolving},
    {"TX_set_mip_var_primal_init_values_all", kRefusedWhileSolving},

    // ---- objective ----
    {"TX_set_obj_goal", kRefusedWhileSolving},
    {"TX_set_obj_property", kRefusedWhileSolving},
    {"TX_add_obj_constant", kRefusedWhileSolving},
    {"TX_del_obj_constant", kRefusedWhileSolving},
    {"TX_chg_obj_constant", kRefusedWhileSolving},
    {"TX_set_obj_scaling", kRefusedWhileSolving},
    {"TX_set_obj_name", kRefusedWhileSolving},

    // ---- constraints ----
    {"TX_add_cons", kRefusedWhileSolving},
    {"TX_set_con_lobnds", kRefusedWhileSolving},
    {"TX_set_con_lobnds_all", kRefusedWhileSolving},
    {"TX_set_con_upbnds", kRefusedWhileSolving},
    {"TX_set_con_upbnds_all", kRefusedWhileSolving},
    {"TX_set_con_eqbnds", kRefusedWhileSolving},
    {"TX_set_con_eqbnds_all", kRefusedWhileSolving},
    {"TX_add_con_constants", kRefusedWhileSolving},
    {"TX_add_con_constants_all", kRefusedWhileSolving},
    {"TX_del_con_constants", kRefusedWhileSolving},
    {"TX_del_con_constants_all", kRefusedWhileSolving},
    {"TX_chg_con_constants", kRefusedWhileSolving},
    {"TX_chg_con_constants_all", kRefusedWhileSolving},
    {"TX_set_con_properties", kRefusedWhileSolving},
    {"TX_set_con_properties_all", kRefusedWhileSolving},
    {"TX_set_con_feastols", kRefusedWhileSolving},
    {"TX_set_con_feastols_all", kRefusedWhileSolving},
    {"TX_set_con_scalings", kRefusedWhileSolving},
    {"TX_set_con_scalings_all", kRefusedWhileSolving},
    {"TX_set_con_names", kRefusedWhileSolving},
    {"TX_set_con_names_all", kRefusedWhileSolving},
    {"TX_set_con_honorbnds", kRefusedWhileSolving},
    {"TX_set_con_honorbnds_all", kRefusedWhileSolving},
    {"TX_set_con_dual_init_values", kRefusedWhileSolving},
    {"TX_set_con_dual_init_values_all", kRefusedWhileSolving},

    // ---- L2-norm and complementarity constraints ----
    {"TX_add_con_L2norm", kRefusedWhileSolving},
    {"TX_set_compcons", kRefusedWhileSolving},
    {"TXR_addcompcons", kRefusedWhileSolving},
    {"TXR_set_compcons", kRefusedWhileSolving},
    {"TX_set_compcon_feastols", kRefusedWhileSolving},
    {"TX_set_compcon_feastols_all", kRefusedWhileSolving},
    {"TX_set_compcon_scalings", kRefusedWhileSolving},
    {"TX_set_compcon_scalings_all", kRefusedWhileSolving},
    {"TX_set_compcon_names", kRefusedWhileSolving},
    {"TX_set_compcon_names_all", kRefusedWhileSolving},

    // ---- linear structure ----
    {"TX_add_con_linear_struct", kRefusedWhileSolving},
    {"TX_add_con_linear_struct_one", kRefusedWhileSolving},
    {"TX_del_con_linear_struct", kRefusedWhileSolving},
    {"TX_del_con_linear_struct_one", kRefusedWhileSolving},
    {"TX_chg_con_linear_struct", kRefusedWhileSolving},
    {"TX_chg_con_linear_struct_one", kRefusedWhileSolving},
    {"TX_add_obj_linear_struct", kRefusedWhileSolving},
    {"TX_del_obj_linear_struct", kRefusedWhileSolving},
    {"TX_chg_obj_linear_struct", kRefusedWhileSolving},
    {"TX_add_rsd_linear_struct", kRefusedWhileSolving},
    {"TX_add_rsd_linear_struct_one", kRefusedWhileSolving},

    // ---- quadratic structure ----
    {"TX_add_con_quadratic_struct", kRefusedWhileSolving},
    {"TX_add_con_quadratic_struct_one", kRefusedWhileSolving},
    {"TX_add_obj_quadratic_struct", kRefusedWhileSolving},

    // ---- residuals ----
    {"TX_add_rsds", kRefusedWhileSolving},
    {"TX_add_rsd_constants", kRefusedWhileSolving},
    {"TX_add_rsd_constants_all", kRefusedWhileSolving},

    // ---- evaluation callbacks ----
    {"TX_add_eval_callback", kRefusedWhileSolving},
    {"TX_add_eval_callback_all", kRefusedWhileSolving},
    {"TX_add_eval_callback_one", kRefusedWhileSolving},
    {"TX_add_lsq_eval_callback", kRefusedWhileSolving},
    {"TX_add_lsq_eval_callback_all", kRefusedWhileSolving},
    {"TX_add_lsq_eval_callback_one", kRefusedWhileSolving},
    {"TX_set_cb_grad", kRefusedWhileSolving},
    {"TX_set_cb_hess", kRefusedWhileSolving},
    {"TX_set_cb_rsd_jac", kRefusedWhileSolving},
    {"TX_set_cb_user_params", kRefusedWhileSolving},
    {"TX_set_cb_gradopt", kRefusedWhileSolving},
    {"TX_set_cb_relstepsizes", kRefusedWhileSolving},

    // ---- whole models in one call ----
    {"TX_load_mps_file", kRefusedWhileSolving},
    {"TX_load_lp", kRefusedWhileSolving},
    {"TX_load_qp", kRefusedWhileSolving},
    {"TX_load_qcqp", kRefusedWhileSolving},

    // ---- the older interface's whole-model loaders and per-item setters ----
    {"TXR_init_problem", kRefusedWhileSolving},
    {"TXR_init_problem64", kRefusedWhileSolving},
    {"TXR_lsq_init_problem", kRefusedWhileSolving},
    {"TXR_lsq_init_problem64", kRefusedWhileSolving},
    {"TXR_mip_init_problem", kRefusedWhileSolving},
    {"TXR_mip_init_problem64", kRefusedWhileSolving},
    {"TXR_mip_set_branching_priorities", kRefusedWhileSolving},
    {"TXR_mip_set_intvar_strategy", kRefusedWhileSolving},
    {"TXR_set_feastols", kRefusedWhileSolving},
    {"TXR_set_var_scalings", kRefusedWhileSolving},
    {"TXR_set_con_scalings", kRefusedWhileSolving},
    {"TXR_set_obj_scaling", kRefusedWhileSolving},
    {"TXR_set_names", kRefusedWhileSolving},
    {"TXR_set_linearvars", kRefusedWhileSolving},
    {"TXR_set_honorbnds", kRefusedWhileSolving},
    {"TXR_chgvarbnds", kRefusedWhileSolving},

    // ---- options and tuner files (the setters warn by themselves) ----
    {"TXR_load_param_file", kRefusedWhileSolving},
    {"TXR_load_tuner_file", kRefusedWhileSolving | kRefusalIsWarning},

    // ---- the older interface's derivative check: it evaluates the model ----
    {"TXR_check_first_ders", kRefusedWhileSolving | kRefusalIsWarning},

    // ---- host routines kept in the context ----
    {"TX_set_newpt_callback", kRefusedWhileSolving},
    {"TX_set_mip_node_callback", kRefusedWhileSolving},
    {"TX_set_mip_usercuts_callback", kRefusedWhileSolving},
    {"TX_set_mip_lazyconstraints_callback", kRefusedWhileSolving},
    {"TX_set_ms_process_callback", kRefusedWhileSolving},
    {"TX_set_ms_initpt_callback", kRefusedWhileSolving},
    {"TX_set_linsolver_callback", kRefusedWhileSolving},
};

}  // namespace

std::span<const CallRule> callTable() { return kCallTable; }

unsigned callFlags(std::string_view name) {
    // Looked up only while a solve runs; a linear scan keeps the table in the
    // order a reader wants it.
    const auto* row = std::find_if(std::begin(kCallTable), std::end(kCallTable),
                                   [&](const CallRule& r) { return r.name == name; });
    return row == std::end(kCallTable) ? 0u : row->flags;
}

int refuseWhileSolving(TX_context* ctx, const char* name) {
    const unsigned flags = callFlags(name);
    if (!ctx->solving || !(flags & kRefusedWhileSolving)) return 0;
    printMessage(ctx, (flags & kRefusalIsWarning) ? "WARNING: Cannot call %s while solving.\n"
                                                  : "ERROR: Cannot call %s while solving.\n",
                 name);
    return TX_RC_CALL_NOT_ALLOWED;
}

int refuseFreeFromHostRoutine(TX_context* ctx, const char* name) {
    if (!insideHostRoutineOf(ctx)) return 0;
    printMessage(ctx, "ERROR: Cannot call %s while solving.\n", name);
    return TX_RC_CALL_NOT_ALLOWED;
}
