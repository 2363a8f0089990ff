// A host calling the library on its own context from inside a running solve,
// as its routines may: every function that would change the model, its
// routines or the context's lifetime is refused with -515 and one line, the
// getters answer, and the solve goes on to HS71's optimum. Freeing from a
// second thread waits for the solve; a Hessian routine's stop ends it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "hs_problems.h"
#include "puts_capture.h"
#include "tarvex.h"
#include "tarvex_params.h"

namespace {

// The host's evaluation routine: the HS problem's values, after a hook that
// sees every call (numbered from 1) and may answer in the routine's place with
// a nonzero result.
struct Hook {
    // Raised before the hook or the problem's own evaluation runs, so the first call sees 1. It
    // counts requests of every type that reach hookedRoutine, Hessians included, and the
    // second-thread test reads it after the solve.
    int calls = 0;
    // An empty function means no hook, and each call then goes straight to the problem's
    // evaluation. The hook gets no result object, so it can watch, call the library or stop the
    // solve, but it cannot supply values itself.
    std::function<int(int, TX_context*, TX_callback*, TX_eval_request*)> run;
};
// Kept global because hookedRoutine is handed over as a plain function pointer and its params
// argument goes on untouched to hs::evaluate, which leaves no room for test state. One hook serves
// the whole process, so the fixture resets it on both sides of each test and two solves must not
// share it at once.
Hook g_hook;

// The routine that SetUp registers through hs::load. It counts, asks the hook, and evaluates the
// problem only when the hook is absent or answers 0.
int hookedRoutine(TX_context* ctx, TX_callback* cb, TX_eval_request* rq, TX_eval_result* res, void* params) {
    ++g_hook.calls;
    if (g_hook.run) {
        // A nonzero answer is returned as it is and hs::evaluate is skipped, so res stays unfilled
        // by this call. With 0 the values are computed as usual, which is how a hook can make
        // library calls and still let the solve go on.
        if (int rc = g_hook.run(g_hook.calls, ctx, cb, rq)) return rc;
    }
    return hs::evaluate(ctx, cb, rq, res, params);
}

// Each test gets a context with HS71 loaded and hookedRoutine in place, ready for TX_solve. A test
// fills in g_hook.run before solving and may end with ctx set to nullptr if the context has
// already been freed.
struct Reentry : ::testing::Test {
    TX_context* ctx = nullptr;
    // Its address is registered with the context, so it has to outlive the context. It does, since
    // TearDown frees the context before the fixture's members are destroyed.
    PutsCapture puts;
    const hs::Problem& p = *hs::find("HS71");
    void SetUp() override {
        // Starts the count at 0 again, so that call numbers such as 1 and 3 in the tests mean the
        // same evaluation whichever test ran before. A failed ASSERT below skips the test body,
        // but TearDown still runs.
        g_hook = Hook{};
        ASSERT_EQ(TX_new(&ctx), 0);
        // Comes straight after TX_new so that anything printed while the parameters are set and
        // the problem is loaded is captured as well.
        ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
        ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_OUTLEV, 1), 0);
        ASSERT_EQ(hs::load(ctx, p, &hookedRoutine), 0);
        // Tighter than the 1e-6 and 1e-5 allowed in expectOptimum, so the error left when the
        // solver stops should not decide whether the comparison passes.
        ASSERT_EQ(TX_set_double_param(ctx, TX_PARAM_OPTTOL, 1e-8), 0);
    }
    // The hook goes first because its lambda holds references to locals of the test body, which no
    // longer exist here. Nothing may call it after this point.
    void TearDown() override {
        g_hook = Hook{};
        // A null ctx means the test has already disposed of the context, as the first two tests
        // do. Otherwise the free must succeed, also after a solve that the host stopped.
        if (ctx) EXPECT_EQ(TX_free(&ctx), 0);
    }
    // A solve that says optimal is at HS71's optimum.
    void expectOptimum() {
        // Starts at a value other than the expected 0, so a status that was never written cannot
        // pass for optimal.
        int status = -1;
        double obj = 0.0;
        // HS71 has 4 variables and 2 constraints. The multipliers cover both kinds, which makes 4
        // + 2 = 6 entries.
        std::vector<double> x(4), lambda(6);
        // A failed ASSERT in a helper leaves only the helper, so the calling test carries on. Here
        // it keeps the comparisons below from reading values that were never delivered.
        ASSERT_EQ(TX_get_solution(ctx, &status, &obj, x.data(), lambda.data()), 0);
        EXPECT_EQ(status, 0);
        // The value agrees with the point below: x1*x4*(x1+x2+x3)+x3 is 1 * 1.3794082 * 9.5641497
        // + 3.8211503, about 17.014017.
        EXPECT_NEAR(obj, 17.0140173, 1e-6);
        const double xStar[] = {1.0, 4.7429994, 3.8211503, 1.3794082};
        // Compared component by component with an absolute tolerance. The streamed index tells
        // which variable is off.
        for (int j = 0; j < 4; ++j) EXPECT_NEAR(x[j], xStar[j], 1e-5) << j;
    }
};

// ---- arguments valid for HS71 (n 4, m 2): a refusal is the only thing that
// keeps each call from changing the model ----

int kIdx[] = {0};
// The two constraint indices of HS71, for the one entry that registers an evaluation callback on a
// list of constraints.
int kIdx2[] = {0, 1};
// Serves wherever an entry needs a single integer setting: a variable type, an honour-bounds
// value, a branching priority or a strategy.
const int kOneInt[] = {1};
const int kZeroInt[] = {0};
// The _all forms take no count, so the array must have one entry per variable, here 4. The arrays
// of 2 do the same for the constraints. A shorter array would be read past its end if a call were
// not refused.
const int kInts4[] = {0, 0, 0, 0};
const int kInts2[] = {0, 0};
const double kOne[] = {1.0};
const double kOnes4[] = {1.0, 1.0, 1.0, 1.0};
const double kZeros4[] = {0.0, 0.0, 0.0, 0.0};
// One value per constraint. The same pair also goes to the _all forms for tolerances, scalings,
// constants and dual starts, where its length of 2 is what counts.
const double kBounds2[] = {25.0, 40.0};
const char* const kName1[] = {"a"};
const char* const kNames4[] = {"a", "b", "c", "d"};
const char* const kNames2[] = {"g1", "g2"};

// These routines have the right signatures so that the registration entries compile and pass a
// non-null pointer. As each registration has to be refused, the solve should call none of them.
int quiet(TX_context*, TX_callback*, TX_eval_request*, TX_eval_result*, void*) { return 0; }
// One routine serves five registrations, since the new-point, node, user-cut, lazy-constraint and
// multistart-process callbacks share this signature.
int noPoint(TX_context*, const double*, const double*, void*) { return 0; }
int noStart(TX_context*, int, double*, double*, void*) { return 0; }
int noSolve(TX_context*, TX_linsolver_request*, TX_linsolver_result*, void*) { return 0; }

// One row of the refusal table: a call to try during the solve and the name its message must
// carry. The two names differ for forms that hand their work to another function, for example
// TX_add_var, which is reported as TX_add_vars.
struct Refused {
    // Used only to label failures. The expected message is built from the other name.
    const char* called;
    const char* reported;  // a one-item form reports under its plural form, as all its messages do
    // Gets the context and the callback at the time of the call, so the table can be built before
    // the solve starts. Just the TX_set_cb_* entries use the callback; the rest ignore it.
    std::function<int(TX_context*, TX_callback*)> call;
};

// Builds the table that the first test walks through inside an evaluation. A new function that
// changes the model, its routines or the context's lifetime needs a row here. Most _all and _one
// forms report their own name, but TX_set_cb_relstepsizes_all reports TX_set_cb_relstepsizes, so
// check the name a function really prints before adding its row.
std::vector<Refused> refusedCalls() {
    using C = TX_context*;
    using B = TX_callback*;
    // The rows run in this order within a single evaluation, and each must leave the context as it
    // found it for the next. In the two free rows a changed handle gives 1 in place of the
    // function's own code, so the comparison with the refusal code fails even if the free reported
    // something else.
    return {
        // the context's lifetime: a copy of the handle, so a wrong success shows as a NULL copy
        {"TX_free", "TX_free", [](C c, B) { TX_context* h = c; int rc = TX_free(&h); return h == c ? rc : 1; }},
        {"TXR_free", "TXR_free", [](C c, B) { TX_context* h = c; int rc = TXR_free(&h); return h == c ? rc : 1; }},
        // solve and update
        {"TX_solve", "TX_solve", [](C c, B) { return TX_solve(c); }},
        {"TX_update", "TX_update", [](C c, B) { return TX_update(c); }},
        {"TXR_solve", "TXR_solve",
         [](C c, B) {
             // Sized for HS71, 4 values for the variables and 4 + 2 = 6 for the multipliers, so
             // the buffers are large enough even if the call were carried out. Their contents are
             // never looked at, only the return code.
             double x[4], l[6], f = 0.0;
             return TXR_solve(c, x, l, 0, &f, nullptr, nullptr, nullptr, nullptr, nullptr);
         }},
        {"TXR_restart", "TXR_restart", [](C c, B) { return TXR_restart(c, nullptr, nullptr); }},
        {"TXR_mip_solve", "TXR_mip_solve",
         [](C c, B) {
             // The same buffers as for TXR_solve. The mixed-integer form takes one more trailing
             // pointer, which is also null.
             double x[4], l[6], f = 0.0;
             return TXR_mip_solve(c, x, l, 0, &f, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
         }},
        // variables
        {"TX_add_vars", "TX_add_vars", [](C c, B) { return TX_add_vars(c, 1, nullptr); }},
        {"TX_add_var", "TX_add_vars", [](C c, B) { return TX_add_var(c, nullptr); }},
        {"TX_set_var_lobnds", "TX_set_var_lobnds", [](C c, B) { return TX_set_var_lobnds(c, 1, kIdx, kOne); }},
        {"TX_set_var_lobnds_all", "TX_set_var_lobnds_all", [](C c, B) { return TX_set_var_lobnds_all(c, kOnes4); }},
        {"TX_set_var_lobnd", "TX_set_var_lobnds", [](C c, B) { return TX_set_var_lobnd(c, 0, 2.0); }},
        {"TX_set_var_upbnds", "TX_set_var_upbnds", [](C c, B) { return TX_set_var_upbnds(c, 1, kIdx, kOne); }},
        {"TX_set_var_upbnds_all", "TX_set_var_upbnds_all", [](C c, B) { return TX_set_var_upbnds_all(c, kOnes4); }},
        {"TX_set_var_upbnd", "TX_set_var_upbnds", [](C c, B) { return TX_set_var_upbnd(c, 0, 2.0); }},
        {"TX_set_var_fxbnds", "TX_set_var_fxbnds", [](C c, B) { return TX_set_var_fxbnds(c, 1, kIdx, kOne); }},
        {"TX_set_var_fxbnds_all", "TX_set_var_fxbnds_all", [](C c, B) { return TX_set_var_fxbnds_all(c, kOnes4); }},
        {"TX_set_var_fxbnd", "TX_set_var_fxbnds", [](C c, B) { return TX_set_var_fxbnd(c, 0, 2.0); }},
        {"TX_set_var_types", "TX_set_var_types", [](C c, B) { return TX_set_var_types(c, 1, kIdx, kOneInt); }},
        {"TX_set_var_types_all", "TX_set_var_types_all", [](C c, B) { return TX_set_var_types_all(c, kInts4); }},
        {"TX_set_var_type", "TX_set_var_types", [](C c, B) { return TX_set_var_type(c, 0, 1); }},
        {"TX_set_var_properties", "TX_set_var_properties",
         [](C c, B) { return TX_set_var_properties(c, 1, kIdx, kZeroInt); }},
        {"TX_set_var_properties_all", "TX_set_var_properties_all",
         [](C c, B) { return TX_set_var_properties_all(c, kInts4); }},
        {"TX_set_var_property", "TX_set_var_properties", [](C c, B) { return TX_set_var_property(c, 0, 0); }},
        {"TX_set_var_feastols", "TX_set_var_feastols", [](C c, B) { return TX_set_var_feastols(c, 1, kIdx, kOne); }},
        {"TX_set_var_feastols_all", "TX_set_var_feastols_all",
         [](C c, B) { return TX_set_var_feastols_all(c, kOnes4); }},
        {"TX_set_var_feastol", "TX_set_var_feastols", [](C c, B) { return TX_set_var_feastol(c, 0, 1.0); }},
        {"TX_set_var_scalings", "TX_set_var_scalings",
         [](C c, B) { return TX_set_var_scalings(c, 1, kIdx, kOne, nullptr); }},
        {"TX_set_var_scalings_all", "TX_set_var_scalings_all",
         [](C c, B) { return TX_set_var_scalings_all(c, kOnes4, kZeros4); }},
        {"TX_set_var_scaling", "TX_set_var_scalings", [](C c, B) { return TX_set_var_scaling(c, 0, 2.0, 0.0); }},
        {"TX_set_var_names", "TX_set_var_names", [](C c, B) { return TX_set_var_names(c, 1, kIdx, kName1); }},
        {"TX_set_var_names_all", "TX_set_var_names_all", [](C c, B) { return TX_set_var_names_all(c, kNames4); }},
        {"TX_set_var_name", "TX_set_var_names", [](C c, B) { return TX_set_var_name(c, 0, "a"); }},
        {"TX_set_var_honorbnds", "TX_set_var_honorbnds",
         [](C c, B) { return TX_set_var_honorbnds(c, 1, kIdx, kOneInt); }},
        {"TX_set_var_honorbnds_all", "TX_set_var_honorbnds_all",
         [](C c, B) { return TX_set_var_honorbnds_all(c, kInts4); }},
        {"TX_set_var_honorbnd", "TX_set_var_honorbnds", [](C c, B) { return TX_set_var_honorbnd(c, 0, 1); }},
        {"TX_set_var_primal_init_values", "TX_set_var_primal_init_values",
         [](C c, B) { return TX_set_var_primal_init_values(c, 1, kIdx, kOne); }},
        {"TX_set_var_primal_init_values_all", "TX_set_var_primal_init_values_all",
         [](C c, B) { return TX_set_var_primal_init_values_all(c, kOnes4); }},
        {"TX_set_var_primal_init_value", "TX_set_var_primal_init_values",
         [](C c, B) { return TX_set_var_primal_init_value(c, 0, 1.0); }},
        {"TX_set_var_dual_init_values", "TX_set_var_dual_init_values",
         [](C c, B) { return TX_set_var_dual_init_values(c, 1, kIdx, kOne); }},
        {"TX_set_var_dual_init_values_all", "TX_set_var_dual_init_values_all",
         [](C c, B) { return TX_set_var_dual_init_values_all(c, kOnes4); }},
        {"TX_set_var_dual_init_value", "TX_set_var_dual_init_values",
         [](C c, B) { return TX_set_var_dual_init_value(c, 0, 1.0); }},
        // mixed-integer variable settings
        {"TX_set_mip_branching_priorities", "TX_set_mip_branching_priorities",
         [](C c, B) { return TX_set_mip_branching_priorities(c, 1, kIdx, kOneInt); }},
        {"TX_set_mip_branching_priorities_all", "TX_set_mip_branching_priorities_all",
         [](C c, B) { return TX_set_mip_branching_priorities_all(c, kInts4); }},
        {"TX_set_mip_branching_priority", "TX_set_mip_branching_priorities",
         [](C c, B) { return TX_set_mip_branching_priority(c, 0, 1); }},
        {"TX_set_mip_intvar_strategies", "TX_set_mip_intvar_strategies",
         [](C c, B) { return TX_set_mip_intvar_strategies(c, 1, kIdx, kOneInt); }},
        {"TX_set_mip_intvar_strategies_all", "TX_set_mip_intvar_strategies_all",
         [](C c, B) { return TX_set_mip_intvar_strategies_all(c, kInts4); }},
        {"TX_set_mip_intvar_strategy", "TX_set_mip_intvar_strategies",
         [](C c, B) { return TX_set_mip_intvar_strategy(c, 0, 1); }},
        {"TX_set_mip_var_primal_init_values", "TX_set_mip_var_primal_init_values",
         [](C c, B) { return TX_set_mip_var_primal_init_values(c, 1, kIdx, kOne); }},
        {"TX_set_mip_var_primal_init_values_all", "TX_set_mip_var_primal_init_values_all",
         [](C c, B) { return TX_set_mip_var_primal_init_values_all(c, kOnes4); }},
        {"TX_set_mip_var_primal_init_value", "TX_set_mip_var_primal_init_values",
         [](C c, B) { return TX_set_mip_var_primal_init_value(c, 0, 1.0); }},
        // objective
        {"TX_set_obj_goal", "TX_set_obj_goal", [](C c, B) { return TX_set_obj_goal(c, TX_OBJGOAL_MAXIMIZE); }},
        {"TX_set_obj_property", "TX_set_obj_property", [](C c, B) { return TX_set_obj_property(c, 0); }},
        {"TX_add_obj_constant", "TX_add_obj_constant", [](C c, B) { return TX_add_obj_constant(c, 1.0); }},
        {"TX_del_obj_constant", "TX_del_obj_constant", [](C c, B) { return TX_del_obj_constant(c); }},
        {"TX_chg_obj_constant", "TX_chg_obj_constant", [](C c, B) { return TX_chg_obj_constant(c, 1.0); }},
        {"TX_set_obj_scaling", "TX_set_obj_scaling", [](C c, B) { return TX_set_obj_scaling(c, 2.0); }},
        {"TX_set_obj_name", "TX_set_obj_name", [](C c, B) { return TX_set_obj_name(c, "f"); }},
        // constraints
        {"TX_add_cons", "TX_add_cons", [](C c, B) { return TX_add_cons(c, 1, nullptr); }},
        {"TX_add_con", "TX_add_cons", [](C c, B) { return TX_add_con(c, nullptr); }},
        {"TX_set_con_lobnds", "TX_set_con_lobnds", [](C c, B) { return TX_set_con_lobnds(c, 1, kIdx, kOne); }},
        {"TX_set_con_lobnds_all", "TX_set_con_lobnds_all", [](C c, B) { return TX_set_con_lobnds_all(c, kBounds2); }},
        {"TX_set_con_lobnd", "TX_set_con_lobnds", [](C c, B) { return TX_set_con_lobnd(c, 0, 1.0); }},
        {"TX_set_con_upbnds", "TX_set_con_upbnds", [](C c, B) { return TX_set_con_upbnds(c, 1, kIdx, kOne); }},
        {"TX_set_con_upbnds_all", "TX_set_con_upbnds_all", [](C c, B) { return TX_set_con_upbnds_all(c, kBounds2); }},
        {"TX_set_con_upbnd", "TX_set_con_upbnds", [](C c, B) { return TX_set_con_upbnd(c, 0, 1.0); }},
        {"TX_set_con_eqbnds", "TX_set_con_eqbnds", [](C c, B) { return TX_set_con_eqbnds(c, 1, kIdx, kOne); }},
        {"TX_set_con_eqbnds_all", "TX_set_con_eqbnds_all", [](C c, B) { return TX_set_con_eqbnds_all(c, kBounds2); }},
        {"TX_set_con_eqbnd", "TX_set_con_eqbnds", [](C c, B) { return TX_set_con_eqbnd(c, 0, 1.0); }},
        {"TX_add_con_constants", "TX_add_con_constants",
         [](C c, B) { return TX_add_con_constants(c, 1, kIdx, kOne); }},
        {"TX_add_con_constants_all", "TX_add_con_constants_all",
         [](C c, B) { return TX_add_con_constants_all(c, kBounds2); }},
        {"TX_add_con_constant", "TX_add_con_constants", [](C c, B) { return TX_add_con_constant(c, 0, 1.0); }},
        {"TX_del_con_constants", "TX_del_con_constants", [](C c, B) { return TX_del_con_constants(c, 1, kIdx); }},
        {"TX_del_con_constants_all", "TX_del_con_constants_all", [](C c, B) { return TX_del_con_constants_all(c); }},
        {"TX_del_con_constant", "TX_del_con_constants", [](C c, B) { return TX_del_con_constant(c, 0); }},
        {"TX_chg_con_constants", "TX_chg_con_constants",
         [](C c, B) { return TX_chg_con_constants(c, 1, kIdx, kOne); }},
        {"TX_chg_con_constants_all", "TX_chg_con_constants_all",
         [](C c, B) { return TX_chg_con_constants_all(c, kBounds2); }},
        {"TX_chg_con_constant", "TX_chg_con_constants", [](C c, B) { return TX_chg_con_constant(c, 0, 1.0); }},
        {"TX_set_con_properties", "TX_set_con_properties",
         [](C c, B) { return TX_set_con_properties(c, 1, kIdx, kZeroInt); }},
        {"TX_set_con_properties_all", "TX_set_con_properties_all",
         [](C c, B) { return TX_set_con_properties_all(c, kInts2); }},
        {"TX_set_con_property", "TX_set_con_properties", [](C c, B) { return TX_set_con_property(c, 0, 0); }},
        {"TX_set_con_feastols", "TX_set_con_feastols", [](C c, B) { return TX_set_con_feastols(c, 1, kIdx, kOne); }},
        {"TX_set_con_feastols_all", "TX_set_con_feastols_all",
         [](C c, B) { return TX_set_con_feastols_all(c, kBounds2); }},
        {"TX_set_con_feastol", "TX_set_con_feastols", [](C c, B) { return TX_set_con_feastol(c, 0, 1.0); }},
        {"TX_set_con_scalings", "TX_set_con_scalings", [](C c, B) { return TX_set_con_scalings(c, 1, kIdx, kOne); }},
        {"TX_set_con_scalings_all", "TX_set_con_scalings_all",
         [](C c, B) { return TX_set_con_scalings_all(c, kBounds2); }},
        {"TX_set_con_scaling", "TX_set_con_scalings", [](C c, B) { return TX_set_con_scaling(c, 0, 2.0); }},
        {"TX_set_con_names", "TX_set_con_names", [](C c, B) { return TX_set_con_names(c, 1, kIdx, kName1); }},
        {"TX_set_con_names_all", "TX_set_con_names_all", [](C c, B) { return TX_set_con_names_all(c, kNames2); }},
        {"TX_set_con_name", "TX_set_con_names", [](C c, B) { return TX_set_con_name(c, 0, "g"); }},
        {"TX_set_con_honorbnds", "TX_set_con_honorbnds",
         [](C c, B) { return TX_set_con_honorbnds(c, 1, kIdx, kOneInt); }},
        {"TX_set_con_honorbnds_all", "TX_set_con_honorbnds_all",
         [](C c, B) { return TX_set_con_honorbnds_all(c, kInts2); }},
        {"TX_set_con_honorbnd", "TX_set_con_honorbnds", [](C c, B) { return TX_set_con_honorbnd(c, 0, 1); }},
        {"TX_set_con_dual_init_values", "TX_set_con_dual_init_values",
         [](C c, B) { return TX_set_con_dual_init_values(c, 1, kIdx, kOne); }},
        {"TX_set_con_dual_init_values_all", "TX_set_con_dual_init_values_all",
         [](C c, B) { return TX_set_con_dual_init_values_all(c, kBounds2); }},
        {"TX_set_con_dual_init_value", "TX_set_con_dual_init_values",
         [](C c, B) { return TX_set_con_dual_init_value(c, 0, 1.0); }},
        // L2-norm and complementarity constraints
        {"TX_add_con_L2norm", "TX_add_con_L2norm",
         [](C c, B) { return TX_add_con_L2norm(c, 0, 1, 1, kZeroInt, kZeroInt, kOne, kZeros4); }},
        {"TX_set_compcons", "TX_set_compcons",
         [](C c, B) {
             // Describes a single pair, variable 0 with variable 1. The second index needs an
             // array of its own because kZeroInt already supplies the first and the two variables
             // should differ.
             const int types[] = {TX_CCTYPE_VAR}, second[] = {1};
             return TX_set_compcons(c, 1, types, kZeroInt, second);
         }},
        {"TXR_addcompcons", "TXR_addcompcons",
         [](C c, B) {
             // The same pair of variables 0 and 1 as above. This form takes no array of types.
             const int second[] = {1};
             return TXR_addcompcons(c, 1, kZeroInt, second);
         }},
        {"TXR_set_compcons", "TXR_set_compcons",
         [](C c, B) {
             const int second[] = {1};
             return TXR_set_compcons(c, 1, kZeroInt, second);
         }},
        {"TX_set_compcon_feastols", "TX_set_compcon_feastols",
         [](C c, B) { return TX_set_compcon_feastols(c, 1, kIdx, kOne); }},
        {"TX_set_compcon_feastols_all", "TX_set_compcon_feastols_all",
         [](C c, B) { return TX_set_compcon_feastols_all(c, kOne); }},
        {"TX_set_compcon_feastol", "TX_set_compcon_feastols",
         [](C c, B) { return TX_set_compcon_feastol(c, 0, 1.0); }},
        {"TX_set_compcon_scalings", "TX_set_compcon_scalings",
         [](C c, B) { return TX_set_compcon_scalings(c, 1, kIdx, kOne); }},
        {"TX_set_compcon_scalings_all", "TX_set_compcon_scalings_all",
         [](C c, B) { return TX_set_compcon_scalings_all(c, kOne); }},
        {"TX_set_compcon_scaling", "TX_set_compcon_scalings",
         [](C c, B) { return TX_set_compcon_scaling(c, 0, 1.0); }},
        {"TX_set_compcon_names", "TX_set_compcon_names",
         [](C c, B) { return TX_set_compcon_names(c, 1, kIdx, kName1); }},
        {"TX_set_compcon_names_all", "TX_set_compcon_names_all",
         [](C c, B) { return TX_set_compcon_names_all(c, kName1); }},
        {"TX_set_compcon_name", "TX_set_compcon_names", [](C c, B) { return TX_set_compcon_name(c, 0, "cc"); }},
        // linear structure
        {"TX_add_con_linear_struct", "TX_add_con_linear_struct",
         [](C c, B) { return TX_add_con_linear_struct(c, 1, kIdx, kIdx, kOne); }},
        {"TX_add_con_linear_struct_one", "TX_add_con_linear_struct_one",
         [](C c, B) { return TX_add_con_linear_struct_one(c, 1, 0, kIdx, kOne); }},
        {"TX_add_con_linear_term", "TX_add_con_linear_struct",
         [](C c, B) { return TX_add_con_linear_term(c, 0, 0, 1.0); }},
        {"TX_del_con_linear_struct", "TX_del_con_linear_struct",
         [](C c, B) { return TX_del_con_linear_struct(c, 1, kIdx, kIdx); }},
        {"TX_del_con_linear_struct_one", "TX_del_con_linear_struct_one",
         [](C c, B) { return TX_del_con_linear_struct_one(c, 1, 0, kIdx); }},
        {"TX_del_con_linear_term", "TX_del_con_linear_struct",
         [](C c, B) { return TX_del_con_linear_term(c, 0, 0); }},
        {"TX_chg_con_linear_struct", "TX_chg_con_linear_struct",
         [](C c, B) { return TX_chg_con_linear_struct(c, 1, kIdx, kIdx, kOne); }},
        {"TX_chg_con_linear_struct_one", "TX_chg_con_linear_struct_one",
         [](C c, B) { return TX_chg_con_linear_struct_one(c, 1, 0, kIdx, kOne); }},
        {"TX_chg_con_linear_term", "TX_chg_con_linear_struct",
         [](C c, B) { return TX_chg_con_linear_term(c, 0, 0, 1.0); }},
        {"TX_add_obj_linear_struct", "TX_add_obj_linear_struct",
         [](C c, B) { return TX_add_obj_linear_struct(c, 1, kIdx, kOne); }},
        {"TX_add_obj_linear_term", "TX_add_obj_linear_struct",
         [](C c, B) { return TX_add_obj_linear_term(c, 0, 1.0); }},
        {"TX_del_obj_linear_struct", "TX_del_obj_linear_struct",
         [](C c, B) { return TX_del_obj_linear_struct(c, 1, kIdx); }},
        {"TX_del_obj_linear_term", "TX_del_obj_linear_struct", [](C c, B) { return TX_del_obj_linear_term(c, 0); }},
        {"TX_chg_obj_linear_struct", "TX_chg_obj_linear_struct",
         [](C c, B) { return TX_chg_obj_linear_struct(c, 1, kIdx, kOne); }},
        {"TX_chg_obj_linear_term", "TX_chg_obj_linear_struct",
         [](C c, B) { return TX_chg_obj_linear_term(c, 0, 1.0); }},
        {"TX_add_rsd_linear_struct", "TX_add_rsd_linear_struct",
         [](C c, B) { return TX_add_rsd_linear_struct(c, 1, kIdx, kIdx, kOne); }},
        {"TX_add_rsd_linear_struct_one", "TX_add_rsd_linear_struct_one",
         [](C c, B) { return TX_add_rsd_linear_struct_one(c, 1, 0, kIdx, kOne); }},
        {"TX_add_rsd_linear_term", "TX_add_rsd_linear_struct",
         [](C c, B) { return TX_add_rsd_linear_term(c, 0, 0, 1.0); }},
        // quadratic structure
        {"TX_add_con_quadratic_struct", "TX_add_con_quadratic_struct",
         [](C c, B) { return TX_add_con_quadratic_struct(c, 1, kIdx, kIdx, kIdx, kOne); }},
        {"TX_add_con_quadratic_struct_one", "TX_add_con_quadratic_struct_one",
         [](C c, B) { return TX_add_con_quadratic_struct_one(c, 1, 0, kIdx, kIdx, kOne); }},
        {"TX_add_con_quadratic_term", "TX_add_con_quadratic_struct",
         [](C c, B) { return TX_add_con_quadratic_term(c, 0, 0, 0, 1.0); }},
        {"TX_add_obj_quadratic_struct", "TX_add_obj_quadratic_struct",
         [](C c, B) { return TX_add_obj_quadratic_struct(c, 1, kIdx, kIdx, kOne); }},
        {"TX_add_obj_quadratic_term", "TX_add_obj_quadratic_struct",
         [](C c, B) { return TX_add_obj_quadratic_term(c, 0, 0, 1.0); }},
        // residuals
        {"TX_add_rsds", "TX_add_rsds", [](C c, B) { return TX_add_rsds(c, 1, nullptr); }},
        {"TX_add_rsd", "TX_add_rsds", [](C c, B) { return TX_add_rsd(c, nullptr); }},
        {"TX_add_rsd_constants", "TX_add_rsd_constants",
         [](C c, B) { return TX_add_rsd_constants(c, 1, kIdx, kOne); }},
        {"TX_add_rsd_constants_all", "TX_add_rsd_constants_all",
         [](C c, B) { return TX_add_rsd_constants_all(c, kOne); }},
        {"TX_add_rsd_constant", "TX_add_rsd_constants", [](C c, B) { return TX_add_rsd_constant(c, 0, 1.0); }},
        // whole models in one call (the file is never opened)
        {"TX_load_mps_file", "TX_load_mps_file", [](C c, B) { return TX_load_mps_file(c, "none.mps"); }},
        {"TX_load_lp", "TX_load_lp",
         [](C c, B) {
             // Each of the three counts is 1 and matches the one-element arrays after it, so the
             // call describes a complete tiny model and the refusal does not hinge on a malformed
             // argument.
             return TX_load_lp(c, 1, kOne, kOne, kOne, 1, kOne, kOne, 1, kIdx, kIdx, kOne);
         }},
        {"TX_load_qp", "TX_load_qp",
         [](C c, B) {
             return TX_load_qp(c, 1, kOne, kOne, kOne, 1, kOne, kOne, 1, kIdx, kIdx, kOne, 1, kIdx, kIdx, kOne);
         }},
        {"TX_load_qcqp", "TX_load_qcqp",
         [](C c, B) {
             // Five counts of 1, each followed by one-element arrays. The last group takes three
             // index arrays, as a quadratic term in a constraint needs the constraint and two
             // variables.
             return TX_load_qcqp(c, 1, kOne, kOne, kOne, 1, kOne, kOne, 1, kIdx, kIdx, kOne, 1, kIdx, kIdx, kOne, 1,
                                 kIdx, kIdx, kIdx, kOne);
         }},
        // evaluation callbacks and their settings
        {"TX_add_eval_callback", "TX_add_eval_callback",
         [](C c, B) {
             // A real place for the new callback's handle, so that a null output argument cannot
             // be the reason for the failure. The handle is dropped, since a refused call has
             // nothing to hand out. The count of 2 goes with the two indices in kIdx2.
             TX_callback* out = nullptr;
             return TX_add_eval_callback(c, 1, 2, kIdx2, &quiet, &out);
         }},
        {"TX_add_eval_callback_all", "TX_add_eval_callback_all",
         [](C c, B) {
             TX_callback* out = nullptr;
             return TX_add_eval_callback_all(c, &quiet, &out);
         }},
        {"TX_add_eval_callback_one", "TX_add_eval_callback_one",
         [](C c, B) {
             TX_callback* out = nullptr;
             return TX_add_eval_callback_one(c, -1, &quiet, &out);
         }},
        {"TX_add_lsq_eval_callback", "TX_add_lsq_eval_callback",
         [](C c, B) {
             // HS71 has an ordinary objective and no residuals, yet the expected answer for
             // residual index 0 is the same refusal. The running solve therefore has to be noticed
             // before any complaint about the index.
             TX_callback* out = nullptr;
             return TX_add_lsq_eval_callback(c, 1, kIdx, &quiet, &out);
         }},
        {"TX_add_lsq_eval_callback_all", "TX_add_lsq_eval_callback_all",
         [](C c, B) {
             TX_callback* out = nullptr;
             return TX_add_lsq_eval_callback_all(c, &quiet, &out);
         }},
        {"TX_add_lsq_eval_callback_one", "TX_add_lsq_eval_callback_one",
         [](C c, B) {
             TX_callback* out = nullptr;
             return TX_add_lsq_eval_callback_one(c, 0, &quiet, &out);
         }},
        {"TX_set_cb_grad", "TX_set_cb_grad",
         [](C c, B cb) { return TX_set_cb_grad(c, cb, 0, nullptr, 0, nullptr, nullptr, &quiet); }},
        {"TX_set_cb_hess", "TX_set_cb_hess",
         [](C c, B cb) { return TX_set_cb_hess(c, cb, 1, kIdx, kIdx, &quiet); }},
        {"TX_set_cb_rsd_jac", "TX_set_cb_rsd_jac",
         [](C c, B cb) { return TX_set_cb_rsd_jac(c, cb, 0, nullptr, nullptr, &quiet); }},
        {"TX_set_cb_user_params", "TX_set_cb_user_params",
         [](C c, B cb) { return TX_set_cb_user_params(c, cb, nullptr); }},
        {"TX_set_cb_gradopt", "TX_set_cb_gradopt",
         [](C c, B cb) { return TX_set_cb_gradopt(c, cb, TX_GRADOPT_FORWARD); }},
        {"TX_set_cb_relstepsizes", "TX_set_cb_relstepsizes",
         [](C c, B cb) { return TX_set_cb_relstepsizes(c, cb, 1, kIdx, kOne); }},
        {"TX_set_cb_relstepsizes_all", "TX_set_cb_relstepsizes",
         [](C c, B cb) { return TX_set_cb_relstepsizes_all(c, cb, kOnes4); }},
        {"TX_set_cb_relstepsize", "TX_set_cb_relstepsizes",
         [](C c, B cb) { return TX_set_cb_relstepsize(c, cb, 0, 1.0); }},
        // host routines kept in the context
        {"TX_set_newpt_callback", "TX_set_newpt_callback",
         [](C c, B) { return TX_set_newpt_callback(c, &noPoint, nullptr); }},
        {"TX_set_mip_node_callback", "TX_set_mip_node_callback",
         [](C c, B) { return TX_set_mip_node_callback(c, &noPoint, nullptr); }},
        {"TX_set_mip_usercuts_callback", "TX_set_mip_usercuts_callback",
         [](C c, B) { return TX_set_mip_usercuts_callback(c, &noPoint, nullptr); }},
        {"TX_set_mip_lazyconstraints_callback", "TX_set_mip_lazyconstraints_callback",
         [](C c, B) { return TX_set_mip_lazyconstraints_callback(c, &noPoint, nullptr); }},
        {"TX_set_ms_process_callback", "TX_set_ms_process_callback",
         [](C c, B) { return TX_set_ms_process_callback(c, &noPoint, nullptr); }},
        {"TX_set_ms_initpt_callback", "TX_set_ms_initpt_callback",
         [](C c, B) { return TX_set_ms_initpt_callback(c, &noStart, nullptr); }},
        {"TX_set_linsolver_callback", "TX_set_linsolver_callback",
         [](C c, B) { return TX_set_linsolver_callback(c, &noSolve, nullptr); }},
    };
}

// What one refused call did, stored inside the evaluation and judged after TX_solve has returned.
struct Outcome {
    std::string called;
    int rc;
    // Holds just what this call printed, because the capture is emptied after each call.
    std::string printed;
};

// The whole table runs inside one evaluation. The hook only records, and the checks follow once
// the solve is over, so a failing row neither cuts the run short nor disturbs the solver.
TEST_F(Reentry, ModelChangesFromInsideAnEvaluationAreRefusedAndTheSolveGoesOn) {
    // Built before the solve and captured by reference. It must stay unchanged, because the
    // outcomes are matched to it by position.
    const std::vector<Refused> calls = refusedCalls();
    std::vector<Outcome> outcomes;
    // Collects the names of the permitted calls that misbehaved. An empty string at the end means
    // that all of them answered as expected.
    std::string allowed;
    g_hook.run = [&](int call, TX_context* c, TX_callback* cb, TX_eval_request*) {
        // By the third evaluation the solve is well under way. Every other call returns 0 at once
        // and is evaluated normally, so the table runs exactly once. A solve with fewer than three
        // evaluations would leave outcomes empty, which the size check below reports.
        if (call != 3) return 0;
        // Throws away what was printed up to now. Otherwise the first row's message would be mixed
        // with the solver's own output and the exact comparison would fail.
        puts.take();
        for (const Refused& r : calls) {
            // The call is made from inside TX_solve, so a function that waited for the solve to
            // finish would never return. It has to refuse immediately.
            const int rc = r.call(c, cb);
            outcomes.push_back({r.called, rc, puts.take()});
        }
        // Getters answer and show the model as it was; an option setter keeps its own warning.
        int n = 0, m = 0, type = -1;
        // The starting values differ from the expected ones, 0.0 against 1.0 here, so a getter
        // that reports success without writing anything is caught as well.
        double lo = 0.0;
        int64_t nnzH = 0;
        // Checks the effect and not only the codes: had a TX_add_vars row gone through, the count
        // would be 5 or more instead of 4.
        if (TX_get_number_vars(c, &n) != 0 || n != 4) allowed += "TX_get_number_vars ";
        if (TX_get_number_cons(c, &m) != 0 || m != 2) allowed += "TX_get_number_cons ";
        // The one-item rows tried to set this bound to 2.0, so reading 1.0 shows that they changed
        // nothing.
        if (TX_get_var_lobnd(c, 0, &lo) != 0 || lo != 1.0) allowed += "TX_get_var_lobnd ";
        if (TX_get_var_type(c, 0, &type) != 0 || type != TX_VARTYPE_CONTINUOUS) allowed += "TX_get_var_type ";
        // A symmetric 4 by 4 Hessian has 4 * 5 / 2 = 10 entries in one triangle. The
        // TX_set_cb_hess row offered a pattern with a single entry, which would show up here as 1.
        if (TX_get_cb_hessian_nnz(c, cb, &nnzH) != 0 || nnzH != 10) allowed += "TX_get_cb_hessian_nnz ";
        // Same code as the refusals above, but the line says WARNING where theirs say ERROR. The
        // whole captured text is compared, so this also fails if one of the getters before it
        // printed something.
        if (TX_set_int_param(c, TX_PARAM_MAXIT, 5) != TX_RC_CALL_NOT_ALLOWED ||
            puts.take() != "WARNING: Cannot call TX_set_int_param while solving.\n")
            allowed += "TX_set_int_param ";
        // Lets hs::evaluate fill in the values for this third request, so the solver gets a normal
        // evaluation despite all the calls made in between.
        return 0;
    };

    ASSERT_EQ(TX_solve(ctx), 0) << puts.text;
    // Has to be an ASSERT, because the loop below indexes outcomes by the table's length.
    ASSERT_EQ(outcomes.size(), calls.size()) << "the third evaluation never came";
    for (size_t k = 0; k < calls.size(); ++k) {
        SCOPED_TRACE(outcomes[k].called);
        EXPECT_EQ(outcomes[k].rc, TX_RC_CALL_NOT_ALLOWED);
        // Exact equality means one line and nothing else. For TX_add_var the text is "ERROR:
        // Cannot call TX_add_vars while solving." followed by a newline.
        EXPECT_EQ(outcomes[k].printed, std::string("ERROR: Cannot call ") + calls[k].reported + " while solving.\n");
    }
    EXPECT_EQ(allowed, "");
    expectOptimum();
    // No refusal put the context into the error state.
    EXPECT_EQ(TX_set_var_lobnd(ctx, 0, 1.0), 0);
    // The same call that was refused during the solve must work now. It sets ctx to null, which
    // makes TearDown skip its own free.
    EXPECT_EQ(TX_free(&ctx), 0);
    EXPECT_EQ(ctx, nullptr);
}

// A second thread's TX_free during the solve waits for the whole solve call,
// then frees.
TEST_F(Reentry, FreeingFromAnotherThreadWaitsForTheSolve) {
    // Atomic because the second thread writes them while the solving thread reads them.
    std::atomic<bool> started{false}, freed{false};
    // Starts at a nonzero value so that a free whose result was never stored does not look like
    // success.
    std::atomic<int> freeResult{1};
    // Needs no atomic: the hook writes it while TX_solve runs, and the test reads it after the
    // solve has returned.
    bool freedDuringSolve = false;
    // Declared outside the hook, which starts it, so that it can be joined after the solve.
    // Destroying a std::thread that is still joinable would terminate the process.
    std::thread other;
    // TX_free sets the handle it is given to null. With a separate copy the second thread never
    // writes to ctx while this thread uses it, and the nulling can still be checked at the end.
    TX_context* handle = ctx;
    g_hook.run = [&](int call, TX_context*, TX_callback*, TX_eval_request*) {
        // Sampled at each evaluation, before the early return, so that a free completed between
        // two evaluations is noticed at the next one.
        freedDuringSolve = freedDuringSolve || freed;
        if (call != 1) return 0;
        // Started from the first evaluation, when the solve is certain to be running. The
        // references it captures stay valid because the thread is joined before the test's locals
        // go away.
        other = std::thread([&] {
            // Says only that the thread is running, not that it has reached the lock inside
            // TX_free.
            started = true;
            freeResult = TX_free(&handle);
            // Set once TX_free has returned, so true means that the context is gone.
            freed = true;
        });
        while (!started) std::this_thread::yield();
        // Gives the other thread time to block on the lock; the outcome does
        // not depend on it.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return 0;
    };
    // The second thread may free the context as soon as this returns, so ctx must not be passed to
    // the library again.
    const int rc = TX_solve(ctx);
    // The join also orders the memory accesses: handle is a plain pointer written by the other
    // thread, and it can be read only after this.
    other.join();
    // Without this TearDown would free the context a second time.
    ctx = nullptr;  // freed by the other thread
    EXPECT_EQ(rc, 0) << puts.text;
    EXPECT_FALSE(freedDuringSolve);
    // At least one evaluation has to come after the one that started the thread. With a single
    // evaluation freedDuringSolve would never be sampled after the free began, and the check above
    // would prove nothing.
    EXPECT_GT(g_hook.calls, 1);
    EXPECT_EQ(freeResult.load(), 0);
    EXPECT_EQ(handle, nullptr);
    // The closing line appears in the captured text, so the solve reached its normal end with the
    // free pending and was not cut off by it.
    EXPECT_NE(puts.text.find("EXIT: Locally optimal solution found.\n"), std::string::npos) << puts.text;
}

// The host's stop from a Hessian routine ends the solve as a value routine's does.
TEST_F(Reentry, AHessianRoutineThatStopsEndsTheSolveWithTheHostStop) {
    // Counts the Hessian requests alone, unlike g_hook.calls, which counts all requests.
    int hessianCalls = 0;
    g_hook.run = [&](int, TX_context*, TX_callback*, TX_eval_request* rq) {
        // Both kinds of Hessian request have to be matched, since the solver may ask with either.
        // Other requests return 0 and are evaluated normally, so the solve gets as far as its
        // first Hessian.
        if (rq->type != TX_EVALH && rq->type != TX_EVALH_NO_F) return 0;
        ++hessianCalls;
        // Being nonzero, it is passed on by hookedRoutine without a Hessian being computed.
        return TX_RC_USER_STOP;
    };
    // The routine's own code comes back from TX_solve unchanged, so a host can tell its own stop
    // from other endings.
    EXPECT_EQ(TX_solve(ctx), TX_RC_USER_STOP);
    // Exactly one: the solver must not ask for another Hessian after the stop.
    EXPECT_EQ(hessianCalls, 1);
    EXPECT_NE(puts.text.find("EXIT: Termination by user.\n"), std::string::npos) << puts.text;
    // A deliberate stop is not a failed evaluation, so no message may name the Hessian callback.
    EXPECT_EQ(puts.text.find("hess_callback"), std::string::npos) << puts.text;
}

}  // namespace
