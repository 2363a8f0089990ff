// The older interface's routine setters and the routines they register,
// evaluated through the evaluation layer during solves.
#include <functional>
#include <string>
#include <vector>

#include "api/child_context.h"
#include "api/model_instance.h"
#include "driver_fixture.h"
#include "eval/evaluation.h"

using namespace driver_test;

namespace {

// ---- the setters ----

TEST(OlderSetters, NullContextNamesTheSetter) {
    // Each name is paired with its own call because the message checked below must carry the name
    // of the setter that was called. The lambdas hide the differing routine types, so one loop can
    // run them through the same int() signature.
    const std::vector<std::pair<const char*, std::function<int()>>> setters = {
        {"TXR_set_func_callback", [] { return TXR_set_func_callback(nullptr, nullptr); }},
        {"TXR_set_func_callback64", [] { return TXR_set_func_callback64(nullptr, nullptr); }},
        {"TXR_set_grad_callback", [] { return TXR_set_grad_callback(nullptr, nullptr); }},
        {"TXR_set_grad_callback64", [] { return TXR_set_grad_callback64(nullptr, nullptr); }},
        {"TXR_set_hess_callback", [] { return TXR_set_hess_callback(nullptr, nullptr); }},
        {"TXR_set_hess_callback64", [] { return TXR_set_hess_callback64(nullptr, nullptr); }},
        {"TXR_set_newpoint_callback", [] { return TXR_set_newpoint_callback(nullptr, nullptr); }},
        {"TXR_set_newpt_callback", [] { return TXR_set_newpt_callback(nullptr, nullptr); }},
        {"TXR_set_newpt_callback64", [] { return TXR_set_newpt_callback64(nullptr, nullptr); }},
        {"TXR_set_mip_node_callback", [] { return TXR_set_mip_node_callback(nullptr, nullptr); }},
        {"TXR_set_mip_node_callback64", [] { return TXR_set_mip_node_callback64(nullptr, nullptr); }},
        {"TXR_set_ms_process_callback", [] { return TXR_set_ms_process_callback(nullptr, nullptr); }},
        {"TXR_set_ms_process_callback64", [] { return TXR_set_ms_process_callback64(nullptr, nullptr); }},
        {"TXR_set_ms_initpt_callback", [] { return TXR_set_ms_initpt_callback(nullptr, nullptr); }},
        {"TXR_lsq_set_res_callback_nvec", [] { return TXR_lsq_set_res_callback_nvec(nullptr, nullptr); }},
        {"TXR_lsq_set_jac_callback_nvec", [] { return TXR_lsq_set_jac_callback_nvec(nullptr, nullptr); }},
        {"TXR_lsq_set_res_callback", [] { return TXR_lsq_set_res_callback(nullptr, nullptr); }},
        {"TXR_lsq_set_jac_callback", [] { return TXR_lsq_set_jac_callback(nullptr, nullptr); }},
        {"TXR_lsq_set_res_callback64", [] { return TXR_lsq_set_res_callback64(nullptr, nullptr); }},
        {"TXR_lsq_set_jac_callback64", [] { return TXR_lsq_set_jac_callback64(nullptr, nullptr); }},
    };
    for (const auto& [name, call] : setters) {
        // With a null context the message is looked for on stderr. Capture starts afresh for each
        // setter, and the whole text is compared, so extra output or a message left from another
        // setter fails the test.
        testing::internal::CaptureStderr();
        EXPECT_EQ(call(), TX_RC_BAD_CONTEXT) << name;
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  std::string("Fatal: ") + name + "() passed NULL for tarvex context pointer.\n");
    }
}

// Only the address matters here: the slot test compares pointers and never runs a solve. The same
// signature fits both the function slot and the node slot.
int dummyGeneral(int, int, int, int, int, const double*, const double*, double*, double*, double*, double*, double*,
                 double*, void*) {
    return 0;
}

int dummyNewpt(TX_context_ptr, int, int, int, const double*, const double*, double, const double*, const double*,
               const double*, void*) {
    return 0;
}

// Registers three routines and then passes null to each setter. The function slot is emptied,
// while the new-point and node slots keep what they had, so a null there returns 0 without
// changing anything.
TEST(OlderSetters, NullClearsOrIsIgnoredBySlot) {
    TX_context* ctx = TXR_new();
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(TXR_set_func_callback(ctx, &dummyGeneral), 0);
    ASSERT_EQ(TXR_set_newpt_callback(ctx, &dummyNewpt), 0);
    ASSERT_EQ(TXR_set_mip_node_callback(ctx, &dummyGeneral), 0);
    // Shows that the routine reached the slot first; otherwise the null seen after the clearing
    // call would prove nothing.
    EXPECT_EQ(ctx->olderFunc, &dummyGeneral);
    ASSERT_EQ(TXR_set_func_callback(ctx, nullptr), 0);
    ASSERT_EQ(TXR_set_newpt_callback(ctx, nullptr), 0);
    ASSERT_EQ(TXR_set_mip_node_callback(ctx, nullptr), 0);
    EXPECT_EQ(ctx->olderFunc, nullptr);
    EXPECT_EQ(ctx->olderNewpt, &dummyNewpt);
    EXPECT_EQ(ctx->olderMipNode, &dummyGeneral);
    // A context without a model keeps only the slots.
    EXPECT_EQ(ctx->olderFcStructure, nullptr);
    EXPECT_EQ(TXR_free(&ctx), 0);
}

// ---- the routines at work ----

// f = x0 x1, c0 = x0 + 2 x1, c1 = x0^2, with their derivatives in the dense
// layouts: jac row by row, the Hessian's upper triangle row by row.
struct OlderHost {
    // Indexed by the request code, so a test can ask how often one kind of evaluation was made.
    int calls[16] = {};
    void* userSeen = &userSeen;  // the solve calls pass no user pointer: NULL once called
    // Stays at -1 until newpt runs, which lets a test prove that the routine was not called.
    int newptN = -1;
    double newptObj = 0.0;

    // The routines are static and get no usable user pointer, so they find their record here. Only
    // one host can be current at a time.
    static inline OlderHost* current = nullptr;
    static OlderHost* self(void*) { return current; }

    // One routine serves the function, gradient and Hessian slots and tells the calls apart by
    // request. The user pointer and the count are stored before the sizes are checked, so a
    // refused call is recorded too. Unexpected sizes or an unknown request return -3 instead of
    // writing through the output arrays.
    static int general(int request, int n, int m, int nnzJ, int nnzH, const double* x, const double* lambda,
                       double* obj, double* c, double* objGrad, double* jac, double* hess, double* hv, void* user) {
        OlderHost* h = self(user);
        h->userSeen = user;
        ++h->calls[request];
        if (n != 2 || m != 2) return -3;
        switch (request) {
            case TX_EVALFC:
                *obj = x[0] * x[1];
                c[0] = x[0] + 2.0 * x[1];
                c[1] = x[0] * x[0];
                return 0;
            case TX_EVALGA:
                // Two constraints by two variables give 4 dense entries. The zero derivative of c1
                // in x1 has its own position and must be written as well.
                if (nnzJ != 4) return -3;
                objGrad[0] = x[1];
                objGrad[1] = x[0];
                jac[0] = 1.0;
                jac[1] = 2.0;
                jac[2] = 2.0 * x[0];
                jac[3] = 0.0;
                return 0;
            case TX_EVALH:
            case TX_EVALH_NO_F: {
                // The upper triangle of a 2 x 2 matrix has 3 entries: (0,0), (0,1) and (1,1).
                if (nnzH != 3) return -3;
                // The objective x0 x1 contributes only the off-diagonal 1, and s removes it when
                // the request leaves the objective out. Since c0 is linear, lambda[1] is the only
                // multiplier that matters.
                const double s = request == TX_EVALH ? 1.0 : 0.0;
                hess[0] = 2.0 * lambda[1];
                hess[1] = s;
                hess[2] = 0.0;
                return 0;
            }
            case TX_EVALHV: {
                // hv holds the vector on entry and the product on return. Both entries are read
                // first, because writing hv[0] would otherwise destroy the v0 that hv[1] needs.
                const double v0 = hv[0], v1 = hv[1];
                hv[0] = v1 + 2.0 * lambda[1] * v0;
                hv[1] = v0;
                return 0;
            }
            default: return -3;
        }
    }

    static int newpt(TX_context_ptr, int n, int, int, const double*, const double*, double obj, const double*,
                     const double*, const double*, void* user) {
        OlderHost* h = self(user);
        h->newptN = n;
        h->newptObj = obj;
        return 0;
    }
};

// Ties the static routines to this fixture's own record for the lifetime of one test. The
// destructor clears the pointer so that it does not outlive the record.
struct OlderRoutines : DriverTest {
    OlderHost older;
    OlderRoutines() { OlderHost::current = &older; }
    ~OlderRoutines() override { OlderHost::current = nullptr; }

    // Adds variables and constraints before registering the routines, because the structure is
    // built from an existing model. The gradient and Hessian routines join the function's
    // callback, so the model counts one callback and not three. At the start (2, 3) the
    // constraints are 8 and 4, well below their bounds of 100.
    void buildOlder() {
        ASSERT_EQ(TX_add_vars(ctx, 2, nullptr), 0);
        const double x0[] = {2.0, 3.0};
        ASSERT_EQ(TX_set_var_primal_init_values_all(ctx, x0), 0);
        ASSERT_EQ(TX_add_cons(ctx, 2, nullptr), 0);
        ASSERT_EQ(TX_set_con_upbnd(ctx, 0, 100.0), 0);
        ASSERT_EQ(TX_set_con_upbnd(ctx, 1, 100.0), 0);
        ASSERT_EQ(TXR_set_func_callback(ctx, &OlderHost::general), 0);
        ASSERT_EQ(TXR_set_grad_callback(ctx, &OlderHost::general), 0);
        ASSERT_EQ(TXR_set_hess_callback(ctx, &OlderHost::general), 0);
        ASSERT_EQ(TXR_set_newpt_callback(ctx, &OlderHost::newpt), 0);
        ASSERT_NE(ctx->olderFcStructure, nullptr);
        ASSERT_EQ(ctx->modelInstance->numCallbacks, 1);
    }
};

// Calls each kind of evaluation from inside the scripted barrier run and compares the results with
// values worked out by hand at x = (2, 3). The numbers are small and exactly representable, so
// equality is tested without a tolerance.
TEST_F(OlderRoutines, ServeEveryEvaluationOfASolve) {
    buildOlder();
    setInt(TX_PARAM_ALGORITHM, 1);
    double f = 0.0, gradient[2] = {}, jacobian[4] = {}, hessian[3] = {};
    double product[2] = {1.0, -1.0};
    int newpt = 0;
    script.barrier = [&](TX_context* c) {
        const double* x = c->app_x;
        // Only the multiplier of c1 is nonzero. It makes the (0,0) Hessian entry 2 * 0.5 = 1.
        const double lambda[] = {0.0, 0.5, 0.0, 0.0};
        callbackForFC(c, x, lambda, &f, c->app_c, nullptr, nullptr, nullptr, nullptr, nullptr);
        callbackForGA(c, x, lambda, nullptr, nullptr, gradient, jacobian, nullptr, nullptr, nullptr);
        callbackForH(c, TX_EVALH, x, lambda, nullptr, nullptr, nullptr, nullptr, hessian, nullptr, nullptr);
        // product goes in as the vector (1, -1) and is overwritten with the Hessian times that
        // vector.
        callbackForH(c, TX_EVALHV, x, lambda, nullptr, nullptr, nullptr, nullptr, nullptr, product, nullptr);
        newpt = callbackForNewPoint(c, c, x, lambda);
        finishRun(c, 0);
    };
    ASSERT_EQ(TX_update(ctx), 0);
    double obj = 0.0;
    EXPECT_EQ(solveDirect(&obj), 0);
    EXPECT_EQ(older.userSeen, nullptr);
    // f = 2 * 3 = 6, c0 = 2 + 2 * 3 = 8 and c1 = 2 * 2 = 4.
    EXPECT_EQ(f, 6.0);
    EXPECT_EQ(ctx->app_c[0], 8.0);
    EXPECT_EQ(ctx->app_c[1], 4.0);
    EXPECT_EQ(gradient[0], 3.0);
    EXPECT_EQ(gradient[1], 2.0);
    // The merged Jacobian is ordered by constraint, then variable: the dense
    // rows as they come.
    EXPECT_EQ(std::vector<double>(jacobian, jacobian + 4), (std::vector<double>{1.0, 2.0, 4.0, 0.0}));
    EXPECT_EQ(std::vector<double>(hessian, hessian + 3), (std::vector<double>{1.0, 1.0, 0.0}));
    // The first entry is v1 + 2 * 0.5 * v0 = -1 + 1 = 0, and the second is v0 = 1.
    EXPECT_EQ(product[0], -1.0 + 1.0);
    EXPECT_EQ(product[1], 1.0);
    EXPECT_EQ(newpt, 1);
    EXPECT_EQ(older.newptN, 2);
    EXPECT_EQ(obj, 6.0);
    EXPECT_GT(older.calls[TX_EVALFC], 0);
}

// The function routine is cleared after the structure was built, while its gradient and Hessian
// partners stay registered. The solve must report the gap and stop with the callback error without
// calling the host for a function value.
TEST_F(OlderRoutines, AClearedFunctionRoutineIsReportedUndefined) {
    buildOlder();
    ASSERT_EQ(TXR_set_func_callback(ctx, nullptr), 0);
    EXPECT_EQ(TX_solve(ctx), TX_RC_CALLBACK_ERROR);
    EXPECT_NE(puts.take().find("ERROR: User routine for funcCallback undefined.\n"), std::string::npos);
    EXPECT_EQ(older.calls[TX_EVALFC], 0);
}

// No routine is registered on the child itself. The value 6 shows both that the start point (2, 3)
// was copied and that the evaluation reached the routine set on the parent.
TEST_F(OlderRoutines, ChildContextsEvaluateWithTheirFamilysRoutines) {
    buildOlder();
    ASSERT_EQ(TX_update(ctx), 0);
    TX_context* child = newChildContext(ctx, &PutsCapture::routine, &puts, nullptr, kRoleMultistart);
    ASSERT_NE(child, nullptr);
    ASSERT_EQ(copyProblemToChild(ctx, child, 1, 0), 0);
    double f = 0.0;
    EXPECT_EQ(callbackForFC(child, child->app_x, child->initLambda, &f, child->app_c, nullptr, nullptr, nullptr,
                            nullptr, nullptr),
              0);
    EXPECT_EQ(f, 6.0);
    EXPECT_EQ(older.userSeen, nullptr);
    TX_free(&child);
}

TEST_F(OlderRoutines, HostsOwnNewPointRoutineStays) {
    buildOlder();
    int hostCalls = 0;
    // The callback below must convert to a plain function pointer, so it cannot capture. A static
    // local can be used without capture and is pointed at this run's counter.
    static int* counter = nullptr;
    counter = &hostCalls;
    ASSERT_EQ(TX_set_newpt_callback(
                  ctx, [](TX_context_ptr, const double*, const double*, void*) { return ++*counter, 0; }, nullptr),
              0);
    script.barrier = [](TX_context* c) {
        callbackForNewPoint(c, c, c->app_x, c->initLambda);
        finishRun(c, 0);
    };
    setInt(TX_PARAM_ALGORITHM, 1);
    ASSERT_EQ(TX_update(ctx), 0);
    EXPECT_EQ(solveDirect(nullptr), 0);
    EXPECT_EQ(hostCalls, 1);
    // Still at its initial -1: the routine set through TX_set_newpt_callback ran once, and the
    // older one registered by buildOlder was not called beside it.
    EXPECT_EQ(older.newptN, -1);
}

// Covers three situations: function and gradient both present, the gradient cleared after the
// structure was built, and a function routine that has no structure at all. Each run ends with the
// same return code, so the printed text is what tells them apart.
TEST_F(OlderRoutines, DerivativeCheckGate) {
    const struct {
        const char* name;
        bool gradient;
        const char* expected;
    } cases[] = {
        // The pair reaches the checker, whose derivatives agree.
        {"pair", true,
         "Derivative check passed.\n"
         "-------------------------------------------------------------------------\n"
         "\n"
         "EXIT: Derivative check finished.\n"},
        {"no gradient", false,
         "WARNING: Tarvex derivative checker currently only works when ALL derivatives\n"
         "         are user provided. Some derivatives are not user provided.\n"
         "         Skipping the derivative check.\n"
         "EXIT: Derivative check finished.\n"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        renew();
        // Resets the record in place. Its address does not change, so OlderHost::current remains
        // valid.
        older = OlderHost{};
        buildOlder();
        if (!k.gradient) {
            ASSERT_EQ(TXR_set_grad_callback(ctx, nullptr), 0);
        }
        setInt(TX_PARAM_DERIVCHECK, 1);
        setInt(TX_PARAM_DERIVCHECK_TERMINATE, 2);
        // Drops the text collected during setup, so the searches below see only what the solve
        // prints.
        puts.take();
        EXPECT_EQ(TX_solve(ctx), TX_RC_DERIVCHECK_DONE);
        const std::string out = puts.take();
        EXPECT_NE(out.find(k.expected), std::string::npos) << out;
        // The warning must be missing exactly when the gradient routine is present.
        EXPECT_EQ(out.find("WARNING: Tarvex derivative checker") == std::string::npos, k.gradient);
    }

    // A function routine without structures (set after the model was solved)
    // and without its gradient partner.
    renew();
    addVariables();
    ASSERT_EQ(TX_update(ctx), 0);
    ASSERT_EQ(TXR_set_func_callback64(ctx, nullptr), 0);
    ASSERT_EQ(TXR_set_func_callback(ctx, &OlderHost::general), 0);
    // Here registration filled the slot but built no structure, which is why a different warning
    // is expected below than in the loop.
    EXPECT_EQ(ctx->olderFcStructure, nullptr);
    setInt(TX_PARAM_DERIVCHECK, 1);
    setInt(TX_PARAM_DERIVCHECK_TERMINATE, 2);
    puts.take();
    EXPECT_EQ(solveDirect(), TX_RC_DERIVCHECK_DONE);
    EXPECT_NE(puts.take().find("WARNING: Tarvex derivative checker enabled, but no callback routine\n"
                               "         was provided for gradient (first derivative) evaluations.\n"),
              std::string::npos);
}

// Residuals r0 = x0 - 1, r1 = 2 x1 and their Jacobian, in the 64 form.
int residuals64(int n, int nR, int64_t nnzJ, const double* x, double* rsd, double* jac, void*) {
    // The same function is registered for residuals and for their Jacobian. Either output may be
    // null, and only the arrays that are given get filled. The entry count is checked only when a
    // Jacobian is wanted.
    if (n != 2 || nR != 2) return -3;
    if (rsd) {
        rsd[0] = x[0] - 1.0;
        rsd[1] = 2.0 * x[1];
    }
    if (jac) {
        if (nnzJ != 4) return -3;
        // Dense and row by row, zeros included: r0 depends only on x0 and r1 only on x1.
        jac[0] = 1.0;
        jac[1] = 0.0;
        jac[2] = 0.0;
        jac[3] = 2.0;
    }
    return 0;
}

// Adds the residuals before registering the routines, then evaluates at (3, 1) from inside the
// run. There r0 = 3 - 1 = 2 and r1 = 2 * 1 = 2.
TEST_F(DriverTest, OlderResidualRoutinesServeALeastSquaresModel) {
    ASSERT_EQ(TX_add_vars(ctx, 2, nullptr), 0);
    const double x0[] = {3.0, 1.0};
    ASSERT_EQ(TX_set_var_primal_init_values_all(ctx, x0), 0);
    ASSERT_EQ(TX_add_rsds(ctx, 2, nullptr), 0);
    ASSERT_EQ(TXR_lsq_set_res_callback64(ctx, &residuals64), 0);
    ASSERT_EQ(TXR_lsq_set_jac_callback64(ctx, &residuals64), 0);
    ASSERT_NE(ctx->olderLsqStructure, nullptr);
    double f = 0.0;
    std::vector<double> jac;
    script.barrier = [&](TX_context* c) {
        callbackForFC(c, c->app_x, c->initLambda, &f, c->rsdValues, nullptr, nullptr, nullptr, nullptr, nullptr);
        callbackForGA(c, c->app_x, c->initLambda, nullptr, nullptr, c->objGrad, c->rsdJacValues, nullptr, nullptr,
                      nullptr);
        // Copies the values out while the run is still active, since the array belongs to the
        // context.
        jac.assign(c->rsdJacValues, c->rsdJacValues + c->rsdJacCount);
        finishRun(c, 0);
    };
    EXPECT_EQ(TX_solve(ctx), 0);
    // The objective is half the sum of the squared residuals: 0.5 * (4 + 4) = 4.
    EXPECT_EQ(f, 0.5 * (4.0 + 4.0));
    EXPECT_EQ(jac, (std::vector<double>{1.0, 0.0, 0.0, 2.0}));
}

}  // namespace
