// The evaluation layer on models built through the C API: values with the
// data parts, result mapping, evaluation limit, second derivatives in their
// three modes, feasibility sub-solves, the parent stop, the new-point routine
// and the serialisation of the host's routines.
#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "api/model_instance.h"
#include "core/memory.h"
#include "core/services.h"
#include "eval/evaluation.h"
#include "puts_capture.h"

namespace {

// Builds small models through the C API, calls the internal evaluation functions on their contexts
// and compares values, codes, counters and messages with numbers worked out by hand. Model owns
// the context, the captured messages and a Host; buildMixed registers Host::routine with that Host
// as its parameter and adds data terms, so a full result is the host's part plus the data part. A
// test sets the Host's answers before a call and reads what it recorded afterwards. Several tests
// write context fields such as the status word, role or owner link directly, and a status word
// that an error has finished must be set to running again before it is tested anew.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The host of the mixed model: f = x0^2 x1 and c0 = x0 x1, with answers and
// observations the tests set and read.
struct Host {
    // The three results are returned after the values have been written, so a failing answer still
    // comes with filled arrays.
    int funcResult = 0;
    int gradResult = 0;
    int hessResult = 0;
    // Lets the routine report its usual result while c0 is NaN, which the library has to notice by
    // itself.
    bool nanConstraint = false;
    // Atomic because the last test calls the function branch from several threads; the gradient
    // and Hessian counters are plain, as no parallel code reaches them.
    std::atomic<int> funcCalls{0};
    int gradCalls = 0;
    int hessCalls = 0;
    // Starts at a value that no test passes as the objective factor, so an unset sigma is
    // recognisable.
    double sigma = -1.0;
    std::vector<double> direction;
    std::vector<double> lambda;
    // Concurrency probe: routines inside at once.
    std::atomic<int> inside{0};
    std::atomic<int> maxInside{0};

    // The Jacobian values follow the registered pairs (0, 0), (0, 1). At (1, 2) the host's
    // gradient is (4, 1) and its Jacobian row (2, 1), before the data parts.
    static void writeFirstDerivatives(const double* x, TX_eval_result* res) {
        res->objGrad[0] = 2.0 * x[0] * x[1];
        res->objGrad[1] = x[0] * x[0];
        res->jacValues[0] = x[1];
        res->jacValues[1] = x[0];
    }

    static int routine(TX_context*, TX_callback*, TX_eval_request* rq, TX_eval_result* res, void* params) {
        auto* h = static_cast<Host*>(params);
        const double* x = rq->x;
        switch (rq->type) {
            case TX_EVALFC:
            case TX_EVALFCGA: {
                const int now = ++h->inside;
                int seen = h->maxInside.load();
                // A failed exchange reloads seen, so the loop ends once the stored maximum is at
                // least now. With now = 2 and a stored 1 it writes 2; if another thread has put 3
                // there meanwhile, seen becomes 3 and nothing is written.
                while (now > seen && !h->maxInside.compare_exchange_weak(seen, now)) {
                }
                // Stay inside long enough for another thread to arrive.
                volatile double sink = 0.0;
                // The variable is volatile so that the compiler cannot drop the loop; without the
                // delay two threads could pass one after the other and the probe would see no
                // overlap.
                for (int k = 0; k < 20000; ++k) sink = sink + 1.0;
                res->objValue[0] = x[0] * x[0] * x[1];
                res->conValues[0] = h->nanConstraint ? kNaN : x[0] * x[1];
                if (rq->type == TX_EVALFCGA) writeFirstDerivatives(x, res);
                --h->inside;
                ++h->funcCalls;
                return h->funcResult;
            }
            case TX_EVALGA:
                ++h->gradCalls;
                writeFirstDerivatives(x, res);
                return h->gradResult;
            default: {
                ++h->hessCalls;
                const double s = *rq->objFactor;
                const double l0 = rq->lambda[0];
                h->sigma = s;
                // Four multipliers: two for the constraints and two for the variables. The caller
                // must supply all four, although the host's formulas use just the first.
                h->lambda.assign(rq->lambda, rq->lambda + 4);
                if (rq->type == TX_EVALH || rq->type == TX_EVALH_NO_F) {
                    // The two values belong to the pairs (0, 0) and (0, 1) of the upper triangle.
                    // The cross derivative of c0 = x0 x1 is 1, hence the bare l0 in the second.
                    res->hessValues[0] = s * 2.0 * x[1];
                    res->hessValues[1] = s * 2.0 * x[0] + l0;
                } else {
                    const double* v = rq->hvDirection;
                    h->direction.assign(v, v + 2);
                    // A full symmetric product: the (0, 1) element acts in both rows. With x = (1,
                    // 2), s = 1, l0 = 0.5 and v = (1, -1) the host gives (1.5, 2.5); the data
                    // parts add (4, -3).
                    res->hessVector[0] = s * (2.0 * x[1] * v[0] + 2.0 * x[0] * v[1]) + l0 * v[1];
                    res->hessVector[1] = s * 2.0 * x[0] * v[0] + l0 * v[0];
                }
                return h->hessResult;
            }
        }
    }
};

// A context closed with its model.
struct Model {
    TX_context* ctx = nullptr;
    PutsCapture puts;
    Host host;
    TX_callback* cb = nullptr;

    // EXPECT rather than ASSERT, since ASSERT returns from the function and cannot be used in a
    // constructor.
    Model() {
        EXPECT_EQ(TX_new(&ctx), 0);
        EXPECT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
    }
    // The body runs before the members are destroyed, so the capture and the host that the context
    // points to still exist while it is freed.
    ~Model() { TX_free(&ctx); }
    // A copy would free the same context a second time, and the registered pointers would still
    // lead to the first object's puts and host.
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;

    void setInt(int param, int value) { ASSERT_EQ(TX_set_int_param(ctx, param, value), 0); }

    // Callback: f = x0^2 x1 and c0 = x0 x1 with first and second derivatives.
    // Data: objective 3 + 5 x1 + 1.5 x1^2; c0 += 0.5 + 4 x0; c1 = 2 x0 - x1 + x0^2.
    // At x = (1, 2): f = 21, c = (6.5, 1).
    void buildMixed(int hessopt) {
        ASSERT_EQ(TX_add_vars(ctx, 2, nullptr), 0);
        ASSERT_EQ(TX_add_cons(ctx, 2, nullptr), 0);
        const int con0[] = {0};
        // The callback covers the objective and constraint 0; constraint 1 is made of data alone.
        ASSERT_EQ(TX_add_eval_callback(ctx, 1, 1, con0, &Host::routine, &cb), 0);
        const int vars[] = {0, 1};
        const int jacCons[] = {0, 0};
        // vars serves twice, as the gradient's variables and as the Jacobian's columns, which
        // gives the pairs (0, 0) and (0, 1).
        ASSERT_EQ(TX_set_cb_grad(ctx, cb, 2, vars, 2, jacCons, vars, &Host::routine), 0);
        const int h1[] = {0, 0};
        const int h2[] = {0, 1};
        // The host supplies the pairs (0, 0) and (0, 1). The (1, 1) element comes from the data
        // term 1.5 x1^2, so the model's Hessian has three elements.
        ASSERT_EQ(TX_set_cb_hess(ctx, cb, 2, h1, h2, &Host::routine), 0);
        ASSERT_EQ(TX_set_cb_user_params(ctx, cb, &host), 0);
        // At (1, 2) the host's f = 2 is joined by 3 + 10 + 6 = 19, and its c0 = 2 by 0.5 + 4 =
        // 4.5.
        ASSERT_EQ(TX_add_obj_constant(ctx, 3.0), 0);
        ASSERT_EQ(TX_add_obj_linear_term(ctx, 1, 5.0), 0);
        ASSERT_EQ(TX_add_obj_quadratic_term(ctx, 1, 1, 1.5), 0);
        ASSERT_EQ(TX_add_con_constant(ctx, 0, 0.5), 0);
        ASSERT_EQ(TX_add_con_linear_term(ctx, 0, 0, 4.0), 0);
        ASSERT_EQ(TX_add_con_linear_term(ctx, 1, 0, 2.0), 0);
        ASSERT_EQ(TX_add_con_linear_term(ctx, 1, 1, -1.0), 0);
        ASSERT_EQ(TX_add_con_quadratic_term(ctx, 1, 0, 0, 1.0), 0);
        setInt(TX_PARAM_HESSOPT, hessopt);
        ASSERT_EQ(TX_update(ctx), 0);
        // Makes sure that the requested Hessian mode survived the update, as the tests depend on
        // that mode being in force.
        ASSERT_EQ(ctx->effectiveHessopt, hessopt);
        // Drops what the set-up printed, so that a later take() shows the messages of the
        // evaluations alone.
        puts.take();
    }

    // Residuals r0 = x0 x1 (callback) + 2 x0 + 1 and r1 = 3 x0 - x1 - 2. At
    // x = (1, 2): r = (5, -1), f = 13, J = [4 1; 3 -1] by rows.
    void buildLeastSquares() {
        // The objective is half the sum of squares: (25 + 1) / 2 = 13.
        ASSERT_EQ(TX_add_vars(ctx, 2, nullptr), 0);
        ASSERT_EQ(TX_add_rsds(ctx, 2, nullptr), 0);
        const int rsd0[] = {0};
        // The callback gives residual 0 alone; residual 1 is pure data.
        ASSERT_EQ(TX_add_lsq_eval_callback(ctx, 1, rsd0, &rsdRoutine, &cb), 0);
        const int rows[] = {0, 0};
        const int cols[] = {0, 1};
        ASSERT_EQ(TX_set_cb_rsd_jac(ctx, cb, 2, rows, cols, &rsdRoutine), 0);
        const double constants[] = {1.0, -2.0};
        ASSERT_EQ(TX_add_rsd_constants_all(ctx, constants), 0);
        // Falls on the same element as the callback's derivative x1, so the two add up in the
        // Jacobian: 2 + 2 = 4 at (1, 2).
        ASSERT_EQ(TX_add_rsd_linear_term(ctx, 0, 0, 2.0), 0);
        ASSERT_EQ(TX_add_rsd_linear_term(ctx, 1, 0, 3.0), 0);
        ASSERT_EQ(TX_add_rsd_linear_term(ctx, 1, 1, -1.0), 0);
        ASSERT_EQ(TX_update(ctx), 0);
        puts.take();
    }
    static int rsdRoutine(TX_context*, TX_callback*, TX_eval_request* rq, TX_eval_result* res, void*) {
        const double* x = rq->x;
        // The routine serves both registrations, and a request that is not for residual values is
        // taken as one for the Jacobian.
        if (rq->type == TX_EVALRSD) {
            res->rsdValues[0] = x[0] * x[1];
        } else {
            res->rsdJac[0] = x[1];
            res->rsdJac[1] = x[0];
        }
        return 0;
    }
};

// Small whole numbers make the hand-worked values exact, apart from the one with a square root.
const double kX[] = {1.0, 2.0};

TEST(EvalLayer, ValuesAndFirstDerivativesAddTheDataPartsToTheHostsValues) {
    Model mixed;
    mixed.buildMixed(TX_HESSOPT_EXACT);
    TX_context* ctx = mixed.ctx;
    // The host's pairs for c0 and the data's pairs for c0 and c1 overlap at (0, 0), which must
    // become one element: four in all, ordered by row.
    ASSERT_EQ(ctx->app_nnzJ, 4);
    const int32_t jacCons[] = {0, 0, 1, 1};
    const int32_t jacVars[] = {0, 1, 0, 1};
    for (int k = 0; k < 4; ++k) {
        ASSERT_EQ(ctx->jacIndexCons[k], jacCons[k]);
        ASSERT_EQ(ctx->jacIndexVars[k], jacVars[k]);
    }

    // The arrays start at values that are not expected, so an element left unwritten, or added to
    // instead of set, shows up.
    double obj = -1.0;
    double c[2] = {9.0, 9.0};
    double grad[2] = {9.0, 9.0};
    double jac[4] = {9.0, 9.0, 9.0, 9.0};
    // Success is 1 here, as in callbackForGA and callbackForH, while callbackForFC and
    // callbackForFinDiffFC answer 0.
    ASSERT_EQ(callbackForFCGA(ctx, kX, nullptr, &obj, c, grad, jac, nullptr, nullptr, nullptr), 1);
    EXPECT_DOUBLE_EQ(obj, 21.0);
    EXPECT_DOUBLE_EQ(c[0], 6.5);
    EXPECT_DOUBLE_EQ(c[1], 1.0);
    EXPECT_DOUBLE_EQ(grad[0], 4.0);
    // The host's 1, the linear 5 and the quadratic 2 * 1.5 * 2 = 6.
    EXPECT_DOUBLE_EQ(grad[1], 12.0);
    // By element: 2 + 4 = 6, the host's 1 alone, 2 + 2 x0 = 4, and -1 from the linear term.
    const double expectJac[] = {6.0, 1.0, 4.0, -1.0};
    for (int k = 0; k < 4; ++k) EXPECT_DOUBLE_EQ(jac[k], expectJac[k]) << k;
    EXPECT_EQ(ctx->counters.funcEvals, 1);
    EXPECT_EQ(ctx->counters.gradEvals, 1);
    EXPECT_EQ(ctx->lastEvalSucceeded, 1);

    // The same parts, without the host, for the finite differences' best point.
    double partsObj = 0.0;
    double partsC[2] = {};
    EXPECT_EQ(addStructureFC(ctx, kX, &partsObj, partsC), 0);
    // The objective of 21 less the host's 2; likewise 4.5 is 6.5 less the host's 2.
    EXPECT_DOUBLE_EQ(partsObj, 19.0);
    EXPECT_DOUBLE_EQ(partsC[0], 4.5);
    EXPECT_DOUBLE_EQ(partsC[1], 1.0);
    // Still 1, as the data parts are computed without an evaluation by the host.
    EXPECT_EQ(ctx->counters.funcEvals, 1);
    EXPECT_EQ(mixed.puts.take(), "");
}

TEST(EvalLayer, ValuesAndGradientsCanComeFromOneHostCall) {
    Model mixed;
    // Set ahead of buildMixed, so the option is already in force when the model is updated.
    mixed.setInt(TX_PARAM_EVAL_FCGA, 1);
    mixed.buildMixed(TX_HESSOPT_EXACT);
    TX_context* ctx = mixed.ctx;
    double obj = 0.0;
    double c[2] = {};
    // The caller passes no derivative arrays here, yet the host has written its derivatives in the
    // same call. The context keeps them for the gradient request at the same point that follows.
    ASSERT_EQ(callbackForFC(ctx, kX, nullptr, &obj, c, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    double grad[2] = {9.0, 9.0};
    double jac[4] = {9.0, 9.0, 9.0, 9.0};
    ASSERT_EQ(callbackForGA(ctx, kX, nullptr, nullptr, nullptr, grad, jac, nullptr, nullptr, nullptr), 1);
    // Proves that the gradient came from the kept values: the routine received no separate
    // gradient request.
    EXPECT_EQ(mixed.host.gradCalls, 0);
    EXPECT_DOUBLE_EQ(grad[0], 4.0);
    EXPECT_DOUBLE_EQ(grad[1], 12.0);
    const double expectJac[] = {6.0, 1.0, 4.0, -1.0};
    for (int k = 0; k < 4; ++k) EXPECT_DOUBLE_EQ(jac[k], expectJac[k]) << k;
    EXPECT_EQ(ctx->counters.funcEvals, 1);
    EXPECT_EQ(ctx->counters.gradEvals, 1) << "the values brought the gradient";
}

enum class Entry { Function, Gradient, Hessian };

struct MappingCase {
    const char* name;
    Entry entry;
    int hostResult;
    bool nanConstraint;
    int debug;
    int returned;
    int returnCode;  // 0: unchanged
    int status;      // kStatusRunning: unchanged
    // -1 means that the field is not tested in this case.
    int lastEvalSucceeded;
    const char* messages;
};

// A function evaluation answered with -502, or one that yields NaN, leaves the solve running, so
// that the algorithm can try another point. The same -502 from the gradient or the Hessian ends
// the solve. The message for a refused function value appears with debug 1 only, whereas real
// errors are reported at debug 0 as well.
TEST(EvalLayer, HostResultsMapToCodesAndMessages) {
    const MappingCase cases[] = {
        {"function 0", Entry::Function, 0, false, 0, 0, 0, kStatusRunning, 1, ""},
        {"function 7", Entry::Function, 7, false, 0, 0, 0, kStatusRunning, 1, ""},
        {"function -502", Entry::Function, -502, false, 0, -502, 0, kStatusRunning, 0, ""},
        {"function -502, debug 1", Entry::Function, -502, false, 1, -502, 0, kStatusRunning, 0,
         "WARNING: Evaluation error occurred in user routine for func_callback.\n"},
        {"function NaN", Entry::Function, 0, true, 0, -502, 0, kStatusRunning, 0, ""},
        {"function NaN, debug 1", Entry::Function, 0, true, 1, -502, 0, kStatusRunning, 0,
         "WARNING: Evaluation error occurred in user routine for func_callback.\n"},
        {"function -504", Entry::Function, -504, false, 0, -504, -504, kStatusFinished, 1, ""},
        // The invokers fold every other negative answer into -500.
        {"function -1", Entry::Function, -1, false, 0, -500, -500, kStatusFinished, 1,
         "ERROR: User routine for func_callback returned -500.\n"
         "       Could not evaluate objective or constraints at the current point.\n"},
        {"gradient -502", Entry::Gradient, -502, false, 0, 0, -502, kStatusFinished, -1,
         "ERROR: User routine for grad_callback returned -502.\n"
         "       Could not evaluate first derivatives at the current point.\n"},
        {"gradient -504", Entry::Gradient, -504, false, 0, 0, -500, kStatusFinished, -1,
         "ERROR: User routine for grad_callback returned -504.\n"
         "       Could not evaluate first derivatives at the current point.\n"},
        // The host's stop is a stop wherever it comes from.
        {"Hessian -504", Entry::Hessian, -504, false, 0, 0, -504, kStatusFinished, -1, ""},
        {"Hessian -502", Entry::Hessian, -502, false, 0, 0, -502, kStatusFinished, -1,
         "ERROR: User routine for hess_callback returned -502.\n"
         "       Could not evaluate second derivatives at the current point.\n"
         "       No further progress can be made.\n"},
    };
    for (const MappingCase& t : cases) {
        SCOPED_TRACE(t.name);
        // A new model for each case, because an error leaves its return code, status and success
        // flag behind in the context.
        Model mixed;
        mixed.buildMixed(TX_HESSOPT_EXACT);
        TX_context* ctx = mixed.ctx;
        ctx->options.debug = t.debug;
        // Set to known values beforehand, so that the table can tell "unchanged" from a code that
        // the evaluation wrote.
        ctx->work.statusWord = kStatusRunning;
        ctx->work.returnCode = 0;
        // One answer for all three kinds is enough, since a case makes a single call through one
        // entry point.
        mixed.host.funcResult = mixed.host.gradResult = mixed.host.hessResult = t.hostResult;
        mixed.host.nanConstraint = t.nanConstraint;
        double obj = 0.0, c[2] = {}, grad[2] = {}, jac[4] = {}, hess[3] = {};
        const double lambda[4] = {};
        int returned = 0;
        switch (t.entry) {
            case Entry::Function:
                returned = callbackForFC(ctx, kX, nullptr, &obj, c, nullptr, nullptr, nullptr, nullptr, nullptr);
                break;
            case Entry::Gradient:
                returned = callbackForGA(ctx, kX, nullptr, nullptr, nullptr, grad, jac, nullptr, nullptr, nullptr);
                break;
            case Entry::Hessian:
                returned =
                    callbackForH(ctx, TX_EVALH, kX, lambda, nullptr, nullptr, nullptr, nullptr, hess, nullptr, nullptr);
                break;
        }
        EXPECT_EQ(returned, t.returned);
        EXPECT_EQ(ctx->work.returnCode, t.returnCode);
        EXPECT_EQ(ctx->work.statusWord, t.status);
        if (t.lastEvalSucceeded >= 0) {
            EXPECT_EQ(ctx->lastEvalSucceeded, t.lastEvalSucceeded);
        }
        EXPECT_EQ(mixed.puts.take(), t.messages);
    }
}

struct LimitCase {
    const char* name;
    int maxfevals;
    int feasiblePointFound;
    int msEnable;
    int calls;
    int lastResult;
};

// The evaluation that reaches the limit still calls the host and is counted, as funcEvals equals
// the number of calls. With maxfevals 2 the first call answers 0 and the second the limit code;
// which of the two codes it is depends on feasiblePointFound.
TEST(EvalLayer, TheEvaluationReachingMaxfevalsReturnsTheLimitCode) {
    const LimitCase cases[] = {
        {"first evaluation, no feasible point", 1, 0, 0, 1, TX_RC_EVALLIMIT_INFEAS},
        {"first evaluation, feasible point known", 1, 1, 0, 1, TX_RC_EVALLIMIT_FEAS},
        {"second of two", 2, 0, 0, 2, TX_RC_EVALLIMIT_INFEAS},
        {"before the limit", 3, 0, 0, 2, 0},
        {"multistart counts for the whole run", 1, 0, 1, 2, 0},
    };
    for (const LimitCase& t : cases) {
        SCOPED_TRACE(t.name);
        Model mixed;
        mixed.buildMixed(TX_HESSOPT_EXACT);
        TX_context* ctx = mixed.ctx;
        ctx->options.maxfevals = t.maxfevals;
        ctx->options.ms_enable = t.msEnable;
        ctx->feasiblePointFound = t.feasiblePointFound;
        ctx->work.statusWord = kStatusRunning;
        double obj = 0.0, c[2] = {};
        // Keeps the answer of the last call, the one the table describes.
        int result = 0;
        for (int k = 0; k < t.calls; ++k)
            result = callbackForFC(ctx, kX, nullptr, &obj, c, nullptr, nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(result, t.lastResult);
        EXPECT_EQ(ctx->counters.funcEvals, t.calls);
        EXPECT_EQ(ctx->work.returnCode, t.lastResult);
        // The limit sets the return code but does not finish the status word, unlike a host error.
        EXPECT_EQ(ctx->work.statusWord, kStatusRunning);
        // At the limit the host's values come back without the data parts.
        EXPECT_DOUBLE_EQ(obj, t.lastResult ? 2.0 : 21.0);
        EXPECT_EQ(mixed.puts.take(), "");
    }
}

TEST(EvalLayer, AModelGivenWhollyAsDataIsNeitherCountedNorLimited) {
    Model data;
    TX_context* ctx = data.ctx;
    ASSERT_EQ(TX_add_vars(ctx, 2, nullptr), 0);
    ASSERT_EQ(TX_add_cons(ctx, 2, nullptr), 0);
    ASSERT_EQ(TX_add_obj_constant(ctx, 3.0), 0);
    ASSERT_EQ(TX_add_obj_linear_term(ctx, 1, 5.0), 0);
    ASSERT_EQ(TX_add_obj_quadratic_term(ctx, 1, 1, 1.5), 0);
    ASSERT_EQ(TX_add_con_constant(ctx, 0, 0.5), 0);
    ASSERT_EQ(TX_add_con_linear_term(ctx, 0, 0, 4.0), 0);
    ASSERT_EQ(TX_add_con_quadratic_term(ctx, 0, 0, 1, 2.0), 0);
    // c1 = x1 + ||(x0 + 1, 2 x1)||
    ASSERT_EQ(TX_add_con_linear_term(ctx, 1, 1, 1.0), 0);
    // The norm's inner terms are given as row, variable and coefficient: row 0 is 1 * x0 + 1 and
    // row 1 is 2 * x1 + 0, so at (1, 2) the norm is that of (2, 4), the square root of 20.
    const int coords[] = {0, 1};
    const int vars[] = {0, 1};
    const double coefs[] = {1.0, 2.0};
    const double constants[] = {1.0, 0.0};
    ASSERT_EQ(TX_add_con_L2norm(ctx, 1, 2, 2, coords, vars, coefs, constants), 0);
    ASSERT_EQ(TX_set_con_upbnd(ctx, 1, 10.0), 0);
    ASSERT_EQ(TX_update(ctx), 0);
    // With a limit of 1 a counted evaluation would end with the limit code at once; both calls
    // answering 0 shows that the limit does not apply.
    ctx->options.maxfevals = 1;

    for (int call = 0; call < 2; ++call) {
        double obj = 0.0, c[2] = {};
        ASSERT_EQ(callbackForFC(ctx, kX, nullptr, &obj, c, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
        EXPECT_DOUBLE_EQ(obj, 19.0);
        // 0.5 + 4 * 1 + 2 * 1 * 2 = 8.5.
        EXPECT_DOUBLE_EQ(c[0], 8.5);
        EXPECT_DOUBLE_EQ(c[1], 2.0 + std::sqrt(20.0));
    }
    EXPECT_EQ(ctx->counters.funcEvals, 0);
    EXPECT_EQ(ctx->work.returnCode, 0);
}

struct HessianCase {
    const char* name;
    int hessopt;
    int type;
    double sigma;
    // The product cases give two numbers; the third is then zero and not compared.
    double expected[3];  // Hessian values (0,0), (0,1), (1,1), or the product's two entries
};

// For sigma 1 the elements are 4 + 4 = 8, 2 + 0.5 = 2.5 and 3. With sigma 0 the data's objective
// part must vanish too, so the (1, 1) element falls from 3 to 0. The product with (1, -1) is (8 -
// 2.5, 2.5 - 3) = (5.5, -0.5).
TEST(EvalLayer, SecondDerivativesPassSigmaAndTheDirectionUnchanged) {
    // At x = (1, 2) with lambda = (0.5, 2): H = sigma [4 2; 2 3] + [0 0.5; 0.5 0] + 2 [2 0; 0 0].
    const HessianCase cases[] = {
        {"EVALH", TX_HESSOPT_EXACT, TX_EVALH, 1.0, {8.0, 2.5, 3.0}},
        {"EVALH_NO_F", TX_HESSOPT_EXACT, TX_EVALH_NO_F, 0.0, {4.0, 0.5, 0.0}},
        {"EVALHV", TX_HESSOPT_PRODUCT, TX_EVALHV, 1.0, {5.5, -0.5}},
        {"EVALHV_NO_F", TX_HESSOPT_PRODUCT, TX_EVALHV_NO_F, 0.0, {3.5, 0.5}},
    };
    for (const HessianCase& t : cases) {
        SCOPED_TRACE(t.name);
        Model mixed;
        mixed.buildMixed(t.hessopt);
        TX_context* ctx = mixed.ctx;
        // The last two belong to the variables and have no influence on the Hessian; their odd
        // values show that the whole array reaches the host.
        const double lambda[4] = {0.5, 2.0, 7.0, 8.0};
        const bool product = t.type == TX_EVALHV || t.type == TX_EVALHV_NO_F;
        double hess[3] = {9.0, 9.0, 9.0};
        // Holds the direction on entry and the product on return, so the direction is compared
        // through the host's copy.
        double hv[2] = {1.0, -1.0};
        ASSERT_EQ(callbackForH(ctx, t.type, kX, lambda, nullptr, nullptr, nullptr, nullptr, hess, hv, nullptr), 1);
        EXPECT_EQ(mixed.host.sigma, t.sigma);
        EXPECT_EQ(mixed.host.lambda, std::vector<double>(lambda, lambda + 4));
        if (product) {
            EXPECT_EQ(mixed.host.direction, (std::vector<double>{1.0, -1.0}));
            EXPECT_DOUBLE_EQ(hv[0], t.expected[0]);
            EXPECT_DOUBLE_EQ(hv[1], t.expected[1]);
            EXPECT_EQ(ctx->counters.hessVecEvals, 1);
            EXPECT_EQ(ctx->counters.hessEvals, 0);
        } else {
            // Two elements from the host plus (1, 1), which exists through the data term alone.
            ASSERT_EQ(ctx->app_nnzH, 3);
            const int32_t rows[] = {0, 0, 1};
            const int32_t cols[] = {0, 1, 1};
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(ctx->hessIndexRows[k], rows[k]);
                EXPECT_EQ(ctx->hessIndexCols[k], cols[k]);
                EXPECT_DOUBLE_EQ(hess[k], t.expected[k]) << k;
            }
            EXPECT_EQ(ctx->counters.hessEvals, 1);
            EXPECT_EQ(ctx->counters.hessVecEvals, 0);
        }
    }
}

// The call succeeds with null multipliers, does not reach the host and leaves the output array as
// it was.
TEST(EvalLayer, QuasiNewtonModesNeedNoSecondDerivatives) {
    Model mixed;
    mixed.buildMixed(TX_HESSOPT_BFGS);
    double hess[3] = {9.0, 9.0, 9.0};
    ASSERT_EQ(
        callbackForH(mixed.ctx, TX_EVALH, kX, nullptr, nullptr, nullptr, nullptr, nullptr, hess, nullptr, nullptr), 1);
    EXPECT_EQ(mixed.host.hessCalls, 0);
    EXPECT_EQ(hess[0], 9.0);
}

TEST(EvalLayer, LeastSquaresValuesGradientAndGaussNewtonHessian) {
    Model lsq;
    lsq.buildLeastSquares();
    TX_context* ctx = lsq.ctx;
    ASSERT_EQ(ctx->effectiveHessopt, 7);
    ASSERT_EQ(ctx->rsdJacCount, 4);

    double f = 0.0, r[2] = {}, grad[2] = {}, jac[4] = {};
    // For a least-squares model the constraint slot receives the residuals and the Jacobian slot
    // the residual Jacobian.
    ASSERT_EQ(callbackForFCGA(ctx, kX, nullptr, &f, r, grad, jac, nullptr, nullptr, nullptr), 1);
    EXPECT_DOUBLE_EQ(r[0], 5.0);
    EXPECT_DOUBLE_EQ(r[1], -1.0);
    EXPECT_DOUBLE_EQ(f, 13.0);
    const double expectJac[] = {4.0, 1.0, 3.0, -1.0};
    for (int k = 0; k < 4; ++k) EXPECT_DOUBLE_EQ(jac[k], expectJac[k]) << k;
    // The gradient is J'r: 4 * 5 + 3 * (-1) = 17 and 1 * 5 + (-1) * (-1) = 6.
    EXPECT_DOUBLE_EQ(grad[0], 17.0);
    EXPECT_DOUBLE_EQ(grad[1], 6.0);

    // The least-squares set-up by hand: J by rows with each row's columns
    // reversed, so that the permutation matters.
    std::memcpy(ctx->rsdJacValues, jac, sizeof jac);
    resizeByteArray(ctx, &ctx->gnPermutation, 4 * sizeof(int64_t));
    resizeDoubleArray(ctx, &ctx->gnJacValues, 4);
    resizeByteArray(ctx, &ctx->gnJacRowPtr, 3 * sizeof(int64_t));
    resizeByteArray(ctx, &ctx->gnJacColIndex, 4 * sizeof(int64_t));
    // Swaps the two entries of each row. Row 0 is then stored as column 1, column 0, so its values
    // must be taken as 1, 4; using them unpermuted would give a different J'J.
    const int64_t permutation[] = {1, 0, 3, 2};
    const int64_t rowPtr[] = {0, 2, 4};
    const int64_t colIndex[] = {1, 0, 1, 0};
    std::memcpy(ctx->gnPermutation, permutation, sizeof permutation);
    std::memcpy(ctx->gnJacRowPtr, rowPtr, sizeof rowPtr);
    std::memcpy(ctx->gnJacColIndex, colIndex, sizeof colIndex);
    ctx->gnColumns = 2;

    double hess[3] = {};
    ASSERT_EQ(callbackForH(ctx, TX_EVALH, kX, nullptr, nullptr, nullptr, nullptr, nullptr, hess, nullptr, nullptr), 1);
    // The upper triangle of J'J: 16 + 9 = 25, 4 - 3 = 1 and 1 + 1 = 2.
    EXPECT_DOUBLE_EQ(hess[0], 25.0);
    EXPECT_DOUBLE_EQ(hess[1], 1.0);
    EXPECT_DOUBLE_EQ(hess[2], 2.0);
    EXPECT_EQ(ctx->counters.gaussNewtonEvals, 1);

    // The algorithm that multiplies by J'J itself never has it formed.
    ctx->gnProductOnly = 1;
    // The untouched array together with the unchanged counter shows that J'J was skipped, although
    // the call reports success.
    double untouched[3] = {9.0, 9.0, 9.0};
    ASSERT_EQ(callbackForH(ctx, TX_EVALH, kX, nullptr, nullptr, nullptr, nullptr, nullptr, untouched, nullptr, nullptr),
              1);
    EXPECT_EQ(untouched[0], 9.0);
    EXPECT_EQ(ctx->counters.gaussNewtonEvals, 1);

    // A malformed J ends the solve.
    ctx->gnProductOnly = 0;
    // Column 5 lies outside the two columns given in gnColumns.
    ctx->gnJacColIndex[0] = 5;
    EXPECT_EQ(callbackForH(ctx, TX_EVALH, kX, nullptr, nullptr, nullptr, nullptr, nullptr, hess, nullptr, nullptr), 0);
    EXPECT_EQ(ctx->work.returnCode, TX_RC_EVAL_ERROR);
    EXPECT_EQ(ctx->work.statusWord, kStatusFinished);
    EXPECT_EQ(lsq.puts.take(),
              "ERROR: Could not evaluate Gauss-Newton Hessian at the current point.\n"
              "       No further progress can be made.\n");
}

// A feasibility sub-problem: two variables of the parent's problem (both
// binary, references 0 and 1) and one slack; the host gives f = x0 x1 and
// c0 = x0^2, nonlinear in the parent too.
struct FeasibilityHost {
    std::vector<double> lambda;
    static int routine(TX_context*, TX_callback*, TX_eval_request* rq, TX_eval_result* res, void* params) {
        const double* x = rq->x;
        switch (rq->type) {
            case TX_EVALFC:
                // The host keeps answering with its own objective, 0.125 at the test's point; the
                // library must put the sub-problem's objective in its place.
                res->objValue[0] = x[0] * x[1];
                res->conValues[0] = x[0] * x[0];
                return 0;
            case TX_EVALGA:
                res->objGrad[0] = x[1];
                res->objGrad[1] = x[0];
                res->jacValues[0] = 2.0 * x[0];
                return 0;
            default:
                static_cast<FeasibilityHost*>(params)->lambda.assign(rq->lambda, rq->lambda + 4);
                // The element (0, 0) is the constraint's part alone and (0, 1) the objective's
                // part alone, so the test can see what happens to each.
                res->hessValues[0] = 2.0 * rq->lambda[0];
                res->hessValues[1] = *rq->objFactor;
                return 0;
        }
    }
};

TEST(EvalLayer, FeasibilitySubproblemsReplaceTheObjectiveAndKeepTheConstraintHessian) {
    Model parent;
    ASSERT_EQ(TX_add_vars(parent.ctx, 2, nullptr), 0);
    ASSERT_EQ(TX_add_cons(parent.ctx, 1, nullptr), 0);
    parent.ctx->objectiveType = 0;
    parent.ctx->conType[0] = 0;

    Model sub;
    TX_context* ctx = sub.ctx;
    FeasibilityHost host;
    ASSERT_EQ(TX_add_vars(ctx, 3, nullptr), 0);
    ASSERT_EQ(TX_add_cons(ctx, 1, nullptr), 0);
    const int con0[] = {0};
    TX_callback* cb = nullptr;
    ASSERT_EQ(TX_add_eval_callback(ctx, 1, 1, con0, &FeasibilityHost::routine, &cb), 0);
    const int vars[] = {0, 1};
    const int zero[] = {0};
    ASSERT_EQ(TX_set_cb_grad(ctx, cb, 2, vars, 1, zero, zero, &FeasibilityHost::routine), 0);
    const int h1[] = {0, 0};
    ASSERT_EQ(TX_set_cb_hess(ctx, cb, 2, h1, vars, &FeasibilityHost::routine), 0);
    ASSERT_EQ(TX_set_cb_user_params(ctx, cb, &host), 0);
    sub.setInt(TX_PARAM_HESSOPT, TX_HESSOPT_EXACT);
    ASSERT_EQ(TX_update(ctx), 0);
    ASSERT_EQ(ctx->app_nnzH, 2);

    const double reference[] = {0.0, 1.0};
    // Value-initialised, so the fields that are not set below are zero or null.
    MipSubsolveRecord record{};
    record.slackObjective = 1;
    record.distanceObjective = 1;
    record.parentN = 2;
    record.parentM = 1;
    record.subN = 3;
    record.parentNnzH = 2;
    record.parent = parent.ctx;
    // Taken together with varIntegrality: a binary with reference 0 adds x to the distance, one
    // with reference 1 adds 1 - x.
    record.binaryReference = reference;
    ctx->role = kRoleMipSubsolve9;
    ctx->roleMipSubsolve = 1;
    ctx->ownerLink = &record;
    resizeIntArray(ctx, &ctx->varIntegrality, 3);
    ctx->varIntegrality[0] = ctx->varIntegrality[1] = TX_VARTYPE_BINARY;

    const double x[] = {0.25, 0.5, 0.75};
    double obj = 0.0, c[1] = {}, grad[3] = {}, jac[1] = {};
    ASSERT_EQ(callbackForFCGA(ctx, x, nullptr, &obj, c, grad, jac, nullptr, nullptr, nullptr), 1);
    // slack + x0 (reference 0) + 1 - x1 (reference 1)
    EXPECT_DOUBLE_EQ(obj, 0.75 + 0.25 + 0.5);
    EXPECT_DOUBLE_EQ(c[0], 0.0625);
    // The slopes of that distance: +1 for reference 0, -1 for reference 1 and +1 for the slack.
    // The host's own gradient (0.5, 0.25) must not appear.
    EXPECT_EQ(grad[0], 1.0);
    EXPECT_EQ(grad[1], -1.0);
    EXPECT_EQ(grad[2], 1.0);

    // An active nonlinear constraint: the host sees it amplified, the result
    // keeps the constraint part, and the caller's multipliers stay bit for bit.
    const double lambda[4] = {0.1, 0.0, 0.0, 0.0};
    const std::vector<double> before(lambda, lambda + 4);
    double hess[2] = {};
    ASSERT_EQ(callbackForH(ctx, TX_EVALH, x, lambda, nullptr, nullptr, nullptr, nullptr, hess, nullptr, nullptr), 1);
    // The host gets 1e19 and writes 2e19 and 1. Divided by 1e20 these become 0.2 and 1e-20: the
    // constraint part returns at its true size and the objective's part shrinks to almost nothing.
    EXPECT_EQ(host.lambda[0], 0.1 * 1e20);
    // Compared by bytes, because scaling 0.1 up and down again in place could change its last bit.
    EXPECT_EQ(std::memcmp(before.data(), lambda, sizeof lambda), 0);
    EXPECT_DOUBLE_EQ(hess[0], 0.2);
    EXPECT_DOUBLE_EQ(hess[1], 1e-20);

    // No active nonlinear constraint: the parent's part holds only the
    // objective's, which the sub-problem does not have.
    const double inactive[4] = {};
    // Nonzero beforehand, since the expected result is zero. The host writes its objective factor
    // into the second element, and the library has to clear it.
    hess[0] = hess[1] = 9.0;
    ASSERT_EQ(callbackForH(ctx, TX_EVALH, x, inactive, nullptr, nullptr, nullptr, nullptr, hess, nullptr, nullptr), 1);
    EXPECT_EQ(host.lambda[0], 0.0);
    EXPECT_EQ(hess[0], 0.0);
    EXPECT_EQ(hess[1], 0.0);

    // Without the objective nothing is adjusted.
    ASSERT_EQ(callbackForH(ctx, TX_EVALH_NO_F, x, lambda, nullptr, nullptr, nullptr, nullptr, hess, nullptr, nullptr),
              1);
    EXPECT_EQ(host.lambda[0], 0.1);
    EXPECT_DOUBLE_EQ(hess[0], 0.2);
    // The host's second element is the objective factor, which is 0 for this request.
    EXPECT_EQ(hess[1], 0.0);
    // The record is destroyed before sub, so the link is cut first; otherwise TX_free would run
    // with a pointer to a dead object.
    ctx->ownerLink = nullptr;
}

TEST(EvalLayer, ChildrenOfAStoppedOrMissingDriverDoNotCallTheHost) {
    Model mixed;
    mixed.buildMixed(TX_HESSOPT_EXACT);
    TX_context* ctx = mixed.ctx;
    // Marks the context as a child while its owner link is still null, which is the missing
    // driver; the call must end as a callback error.
    ctx->roleTuner = 1;
    double obj = 0.0, c[2] = {};
    EXPECT_EQ(callbackForFC(ctx, kX, nullptr, &obj, c, nullptr, nullptr, nullptr, nullptr, nullptr),
              TX_RC_CALLBACK_ERROR);
    EXPECT_EQ(ctx->work.returnCode, TX_RC_CALLBACK_ERROR);
    EXPECT_EQ(ctx->work.statusWord, kStatusFinished);

    Model driver;
    // The driver has stopped, and the child must learn this through its link and answer with a
    // user stop.
    driver.ctx->limitReached = 1;
    ChildLinkRecord link{driver.ctx};
    ctx->ownerLink = &link;
    // The first call finished the status word, so it is set back to show that the second call
    // finishes it on its own.
    ctx->work.statusWord = kStatusRunning;
    EXPECT_EQ(callbackForFC(ctx, kX, nullptr, &obj, c, nullptr, nullptr, nullptr, nullptr, nullptr), TX_RC_USER_STOP);
    EXPECT_EQ(ctx->work.returnCode, TX_RC_USER_STOP);
    EXPECT_EQ(ctx->work.statusWord, kStatusFinished);
    int32_t status = kStatusRunning;
    EXPECT_EQ(callbackEvalFCGAatX0(ctx, &status, 1), -1);
    // Covers the three calls together: the test for the driver comes before the host's routine.
    EXPECT_EQ(mixed.host.funcCalls, 0);
    EXPECT_EQ(mixed.puts.take(), "");
    // link and driver are destroyed before mixed, so the pointer must be gone by the time the
    // context is freed.
    ctx->ownerLink = nullptr;
}

TEST(EvalLayer, StartPointEvaluationFillsTheContextsArrays) {
    Model mixed;
    mixed.buildMixed(TX_HESSOPT_EXACT);
    TX_context* ctx = mixed.ctx;
    // callbackEvalFCGAatX0 takes no point as an argument; it evaluates at the context's own app_x.
    ctx->app_x[0] = 1.0;
    ctx->app_x[1] = 2.0;
    ctx->work.statusWord = kStatusRunning;
    // The last argument chooses the work: 1 evaluates values and derivatives, 0 derivatives alone.
    ASSERT_EQ(callbackEvalFCGAatX0(ctx, &ctx->work.statusWord, 1), 0);
    EXPECT_EQ(ctx->work.statusWord, kStatusEvalGA);
    EXPECT_DOUBLE_EQ(ctx->objValue, 21.0);
    EXPECT_DOUBLE_EQ(ctx->app_c[0], 6.5);
    EXPECT_DOUBLE_EQ(ctx->objGrad[1], 12.0);
    EXPECT_DOUBLE_EQ(ctx->jacValues[0], 6.0);

    // Derivatives only: no function evaluation.
    ASSERT_EQ(callbackEvalFCGAatX0(ctx, &ctx->work.statusWord, 0), 0);
    EXPECT_EQ(mixed.host.funcCalls, 1);
    EXPECT_EQ(mixed.host.gradCalls, 2);

    mixed.host.funcResult = TX_RC_EVAL_ERROR;
    ctx->work.statusWord = kStatusRunning;
    // -2 stands for a refused point and leaves the status running, while -1 below means an error
    // that has set the return code.
    EXPECT_EQ(callbackEvalFCGAatX0(ctx, &ctx->work.statusWord, 1), -2);
    EXPECT_EQ(ctx->work.statusWord, kStatusRunning);
    mixed.host.funcResult = -1;
    EXPECT_EQ(callbackEvalFCGAatX0(ctx, &ctx->work.statusWord, 1), -1);
    EXPECT_EQ(ctx->work.returnCode, TX_RC_CALLBACK_ERROR);
    // Unchanged from before, so after failed function values the derivatives are not requested.
    EXPECT_EQ(mixed.host.gradCalls, 2);
}

TEST(EvalLayer, OneStructureEvaluationsHaveTheirOwnWording) {
    Model mixed;
    mixed.buildMixed(TX_HESSOPT_EXACT);
    TX_context* ctx = mixed.ctx;
    double obj = 0.0, c[2] = {};
    // The null structure is met before the host could be called, and it finishes the solve with a
    // message of its own.
    EXPECT_EQ(callbackForFinDiffFC(ctx, nullptr, 0, kX, nullptr, &obj, c, nullptr, nullptr, nullptr, nullptr, nullptr),
              TX_RC_CALLBACK_ERROR);
    EXPECT_EQ(ctx->work.statusWord, kStatusFinished);
    EXPECT_EQ(mixed.puts.take(), "ERROR: Callback structure undefined.\n");

    // The host's values alone: the caller adds the data parts where it needs them.
    ASSERT_EQ(callbackForFinDiffFC(ctx, mixed.cb, 0, kX, nullptr, &obj, c, nullptr, nullptr, nullptr, nullptr, nullptr),
              0);
    EXPECT_DOUBLE_EQ(obj, 2.0);
    EXPECT_DOUBLE_EQ(c[0], 2.0);
    // Constraint 1 has no host part and stays 0 here; with the data parts it would be 1.
    EXPECT_DOUBLE_EQ(c[1], 0.0);
    EXPECT_EQ(ctx->counters.funcEvals, 1);

    // As in the full evaluation, the unknown answer -3 is folded into -500, and the message shows
    // the folded value.
    mixed.host.funcResult = -3;
    EXPECT_EQ(callbackForFinDiffFC(ctx, mixed.cb, 0, kX, nullptr, &obj, c, nullptr, nullptr, nullptr, nullptr, nullptr),
              TX_RC_CALLBACK_ERROR);
    EXPECT_EQ(mixed.puts.take(),
              "ERROR: User routine for funcCallback returned -500.\n"
              "       Could not evaluate objective or constraints at the current point.\n");
    ctx->options.debug = 1;
    mixed.host.funcResult = TX_RC_EVAL_ERROR;
    EXPECT_EQ(callbackForFinDiffFC(ctx, mixed.cb, 0, kX, nullptr, &obj, c, nullptr, nullptr, nullptr, nullptr, nullptr),
              TX_RC_EVAL_ERROR);
    EXPECT_EQ(mixed.puts.take(), "WARNING: Evaluation error occurred in user routine for funcCallback.\n");
    EXPECT_EQ(ctx->lastEvalSucceeded, 0);
}

struct NewPointCase {
    const char* name;
    bool registered;
    int hostResult;
    int debug;
    int returned;
    // 0 means that no code was set.
    int returnCode;
    const char* messages;
};

// Returns the number behind params, so one routine serves every answer in the table.
int newPointRoutine(TX_context*, const double*, const double*, void* params) { return *static_cast<int*>(params); }

// 1 tells the caller to go on and 0 that the solve is over. Without a routine, or with a positive
// answer, it goes on. A stop keeps its code and is announced with debug 1 only; another negative
// answer sets -500, while the message still shows the raw -7.
TEST(EvalLayer, NewPointRoutineResults) {
    const NewPointCase cases[] = {
        {"none registered", false, 0, 0, 1, 0, ""},
        {"positive", true, 3, 0, 1, 0, ""},
        {"stop, debug 1", true, -504, 1, 0, -504, "\nEXIT: User routine for newptCallback returned -504.\n"},
        {"stop", true, -504, 0, 0, -504, ""},
        {"failure", true, -7, 0, 0, -500,
         "ERROR: User routine for newptCallback returned -7.\n       User's newpoint operation failed.\n"},
    };
    for (const NewPointCase& t : cases) {
        SCOPED_TRACE(t.name);
        Model m;
        TX_context* ctx = m.ctx;
        int answer = t.hostResult;
        if (t.registered) {
            ASSERT_EQ(TX_set_newpt_callback(ctx, &newPointRoutine, &answer), 0);
        }
        // Drops the set-up messages, since the whole captured text is compared below.
        m.puts.take();
        ctx->options.debug = t.debug;
        ctx->work.statusWord = kStatusRunning;
        EXPECT_EQ(callbackForNewPoint(ctx, ctx, kX, kX), t.returned);
        EXPECT_EQ(ctx->work.returnCode, t.returnCode);
        EXPECT_EQ(ctx->work.statusWord, t.returned ? kStatusRunning : kStatusFinished);
        EXPECT_EQ(m.puts.take(), t.messages);
    }
}

// Finite-difference threads evaluate one structure each on a shared context.
TEST(EvalLayer, HostRoutinesRunOneAtATimeUnlessConcurrentEvaluationsAreAllowed) {
    for (int concurrent : {0, 1}) {
        SCOPED_TRACE(concurrent);
        Model mixed;
        mixed.buildMixed(TX_HESSOPT_EXACT);
        TX_context* ctx = mixed.ctx;
        ctx->options.concurrent_evals = concurrent;
        ctx->threadCount = 4;
        constexpr int kCalls = 64;
        std::atomic<int> failures{0};
#pragma omp parallel for num_threads(4) schedule(static)
        // The schedule gives each of four threads 16 of the 64 calls. obj and c are local to an
        // iteration, so the threads share the context and the host but no output arrays.
        for (int k = 0; k < kCalls; ++k) {
            double obj = 0.0, c[2] = {};
            // Failures are counted in an atomic and asserted after the loop, which keeps test
            // assertions out of the parallel region. The value is tested too, as a mix-up between
            // threads could return success with a wrong number.
            if (callbackForFinDiffFC(ctx, mixed.cb, 0, kX, nullptr, &obj, c, nullptr, nullptr, nullptr, nullptr,
                                     nullptr) != 0 ||
                obj != 2.0)
                ++failures;
        }
        EXPECT_EQ(failures, 0);
        // An exact total in both modes: an unprotected increment could lose counts when threads
        // overlap.
        EXPECT_EQ(ctx->counters.funcEvals, kCalls);
        EXPECT_EQ(mixed.host.funcCalls, kCalls);
        // Tested for serial mode alone. When concurrent calls are allowed, whether they overlap
        // depends on thread timing, so no number can be required.
        if (concurrent == 0) {
            EXPECT_EQ(mixed.host.maxInside, 1);
        }
    }
}

}  // namespace
