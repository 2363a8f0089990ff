// Registering evaluation routines with their patterns, and calling them.
#include <omp.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "api/call_checks.h"
#include "api/eval_invoke.h"
#include "structure_fixture.h"

namespace {

// What one routine call saw.
struct Seen {
    int type;
    int threadNumber;
    // The pointers are kept, not the arrays behind them, so a test can check that the caller's own
    // array was passed through. They may be followed only while that array lives.
    const double* x;
    const double* lambda;
    double objFactor;  // NaN when no factor was passed
    const double* direction;
    TX_eval_result result;  // the array pointers the routine was given
};

// A host whose routines record what they are asked and answer fixed values:
// each result entry k gets base + k, and the routine returns `answer`.
struct Host {
    // One entry per call, in call order, so a test can also prove that a routine was not called by
    // checking the size.
    std::vector<Seen> calls;
    int answer = 0;
    double base = 1.0;

    static int routine(TX_context_ptr, TX_callback* cb, TX_eval_request* request, TX_eval_result* result,
                       void* userParams) {
        Host* self = static_cast<Host*>(userParams);
        // The copy of the result is taken before anything is filled in, and it holds the array
        // pointers only. The factor is read through its pointer only when there is one; NaN marks
        // its absence because it cannot be mistaken for a passed 0.0 or 1.0.
        Seen s{request->type,
               request->threadNumber,
               request->x,
               request->lambda,
               request->objFactor ? *request->objFactor : std::nan(""),
               request->hvDirection,
               *result};
        self->calls.push_back(s);
        // A null target is skipped, which lets one routine serve every kind of request: only the
        // arrays the caller supplied are written. With base 1.0 and a count of 3 the array becomes
        // 1, 2, 3.
        auto fill = [&](double* a, int64_t count) {
            if (a)
                for (int64_t k = 0; k < count; ++k) a[k] = self->base + static_cast<double>(k);
        };
        fill(result->objValue, 1);
        // The lengths come from the structure, not from the model, so entry k is the structure's
        // own k-th constraint, variable or pair. Placing it in the model's arrays is left to the
        // caller of the routine.
        fill(result->conValues, cb->nC);
        fill(result->objGrad, cb->nV);
        fill(result->jacValues, cb->nnzJ);
        fill(result->hessValues, cb->nnzH);
        fill(result->rsdValues, cb->nR);
        fill(result->rsdJac, cb->nnzRsdJ);
        // The product ignores base and is twice the direction. Its length is fixed at three, so
        // both the direction and the product array need at least three entries even when the model
        // has fewer variables.
        if (result->hessVector)
            for (int j = 0; j < 3; ++j) result->hessVector[j] = 2.0 * request->hvDirection[j];
        // The answer is given after the arrays are written, so a failing answer still leaves
        // values behind. The folding test relies on this.
        return self->answer;
    }
};

using Callbacks = StructureFixture;

// Registers one structure with all its patterns, evaluates it four times with different requests,
// and then checks two things: which pointers each request carried, and where the values ended up
// in the model's arrays.
TEST_F(Callbacks, RoutinesAreCalledWithTheRequestTheirKindNeeds) {
    build(3, 2);
    Host host;
    TX_callback* cb = nullptr;
    // The constraints are listed in reverse, so that the structure's local numbering differs from
    // the model's: local 0 is constraint 1 and local 1 is constraint 0. With {0, 1} a missing
    // translation would go unnoticed.
    const int cons[] = {1, 0};
    ASSERT_EQ(TX_add_eval_callback(ctx, 1, 2, cons, &Host::routine, &cb), 0);
    ASSERT_NE(cb, nullptr);
    const int gradVars[] = {0, 2};
    const int jacCons[] = {0, 1, 1};
    const int jacVars[] = {2, 0, 1};
    // The gradient leaves out variable 1, and the Jacobian has the pairs (0, 2), (1, 0) and (1,
    // 1), given with the model's constraint numbers rather than local ones.
    ASSERT_EQ(TX_set_cb_grad(ctx, cb, 2, gradVars, 3, jacCons, jacVars, &Host::routine), 0);
    const int h1[] = {2, 0};
    const int h2[] = {0, 0};
    ASSERT_EQ(TX_set_cb_hess(ctx, cb, 2, h1, h2, &Host::routine), 0);
    ASSERT_EQ(TX_set_cb_user_params(ctx, cb, &host), 0);
    ASSERT_EQ(TX_set_cb_gradopt(ctx, cb, TX_GRADOPT_EXACT), 0);
    EXPECT_EQ(puts.take(), "");
    EXPECT_EQ(ctx->objectiveType, 0);
    // build leaves the constraints at type -1; being covered by a structure has turned both into
    // type 0.
    EXPECT_EQ(ctx->conType[0], 0);
    EXPECT_EQ(ctx->conType[1], 0);
    // The Hessian pair (2, 0) is kept as (0, 2).
    EXPECT_EQ(model()->hessIndexVars1[0], 0);
    EXPECT_EQ(model()->hessIndexVars2[0], 2);
    EXPECT_EQ(model()->hessSources[0], kSourceCallback);
    EXPECT_EQ(model()->jacEntryCount, 3);

    const double x[] = {1.0, 2.0, 3.0};
    // A nonzero start tells adding from overwriting: the host writes 1.0, so adding gives 1.5 and
    // overwriting would give 1.0.
    double objective = 0.5;
    double c[2] = {};
    ASSERT_EQ(invokeFuncCallbacks(ctx, model(), x, &objective, c, nullptr, nullptr), 0);
    double grad[3] = {};
    double jac[3] = {};
    ASSERT_EQ(invokeGradCallbacks(ctx, model(), x, grad, jac), 0);
    // The host does not read these values; the test only checks that this very array reaches the
    // routine.
    const double lambda[] = {1.0, 2.0, 3.0, 4.0, 5.0};
    const double one = 1.0;
    double hess[2] = {};
    // The same function serves both kinds of second-derivative request. This one supplies the
    // array for Hessian values and neither a direction nor a product array; the next does the
    // reverse.
    ASSERT_EQ(invokeHessCallbacks(ctx, model(), TX_EVALH, x, lambda, &one, nullptr, hess, nullptr), 0);
    // The factor is passed as a pointer to 0.0, not as null, so the routine must see a real zero.
    // A dropped factor would show up as NaN.
    const double zero = 0.0;
    const double d[] = {1.0, -1.0, 0.5};
    double hv[3] = {};
    ASSERT_EQ(invokeHessCallbacks(ctx, model(), TX_EVALHV_NO_F, x, lambda, &zero, d, nullptr, hv), 0);

    // The entries follow the order of the four invocations above. The references taken below point
    // into this vector, so a further invocation placed between them could move the entries and
    // leave the references dangling.
    ASSERT_EQ(host.calls.size(), 4u);
    const Seen& fc = host.calls[0];
    EXPECT_EQ(fc.type, TX_EVALFC);
    EXPECT_EQ(fc.x, x);
    // Outside a parallel region the calling thread has number 0.
    EXPECT_EQ(fc.threadNumber, 0);
    EXPECT_EQ(fc.lambda, nullptr);
    EXPECT_TRUE(std::isnan(fc.objFactor));
    EXPECT_NE(fc.result.objValue, nullptr);
    EXPECT_NE(fc.result.conValues, nullptr);
    // The invocation passed no gradient or Jacobian array, so the routine is told through null
    // pointers that neither is wanted.
    EXPECT_EQ(fc.result.objGrad, nullptr);
    EXPECT_EQ(fc.result.jacValues, nullptr);
    const Seen& ga = host.calls[1];
    EXPECT_EQ(ga.type, TX_EVALGA);
    EXPECT_EQ(ga.lambda, nullptr);
    EXPECT_EQ(ga.result.objValue, nullptr);
    EXPECT_NE(ga.result.jacValues, nullptr);
    const Seen& h = host.calls[2];
    EXPECT_EQ(h.type, TX_EVALH);
    EXPECT_EQ(h.lambda, lambda);
    EXPECT_EQ(h.objFactor, 1.0);
    EXPECT_EQ(h.direction, nullptr);
    EXPECT_NE(h.result.hessValues, nullptr);
    EXPECT_EQ(h.result.hessVector, nullptr);
    const Seen& hvCall = host.calls[3];
    EXPECT_EQ(hvCall.type, TX_EVALHV_NO_F);
    // The factor arrives as exactly zero, which also shows that it was not null, since Seen would
    // then hold NaN.
    EXPECT_EQ(hvCall.objFactor, 0.0);
    EXPECT_EQ(hvCall.direction, d);
    EXPECT_EQ(hvCall.result.hessValues, nullptr);

    // Local values land at the structure's places, added to what was there.
    EXPECT_EQ(objective, 1.5);
    // The host wrote 1.0 at local 0 and 2.0 at local 1. Through the list {1, 0} these go to c[1]
    // and c[0].
    EXPECT_EQ(c[1], 1.0) << "indexCons[0] is constraint 1";
    EXPECT_EQ(c[0], 2.0);
    // The two local values 1 and 2 go to variables 0 and 2. Variable 1 is not in the pattern, so
    // its entry keeps the zero it started with.
    EXPECT_EQ(std::vector<double>(grad, grad + 3), (std::vector<double>{1.0, 0.0, 2.0}));
    EXPECT_EQ(std::vector<double>(jac, jac + 3), (std::vector<double>{1.0, 2.0, 3.0}));
    EXPECT_EQ(std::vector<double>(hess, hess + 2), (std::vector<double>{1.0, 2.0}));
    // Twice the direction {1, -1, 0.5}, added to zeros.
    EXPECT_EQ(std::vector<double>(hv, hv + 3), (std::vector<double>{2.0, -2.0, 1.0}));
}

TEST_F(Callbacks, TheRequestCarriesTheCallersThreadNumber) {
    build(3, 0);
    TX_callback* cb = nullptr;
    // A lambda without captures converts to the plain function pointer that registration takes. It
    // cannot reach the test's variables, so it hands the thread number back as the objective
    // value.
    auto routine = [](TX_context_ptr, TX_callback*, TX_eval_request* request, TX_eval_result* result, void*) {
        *result->objValue = request->threadNumber;
        return 0;
    };
    ASSERT_EQ(TX_add_eval_callback_one(ctx, -1, routine, &cb), 0);
    const double x[] = {0.0, 0.0, 0.0};
    // Several threads may count at once, so the counter is atomic, and the single expectation is
    // checked after the region has ended.
    std::atomic<int> wrong{0};
#pragma omp parallel num_threads(3)
    {
        // Each thread needs its own objective, and it must start at zero because the routine's
        // value is added to it. Otherwise the sum would not equal the thread number.
        double objective = 0.0;
        invokeFuncCallback(ctx, cb, x, &objective, nullptr);
        // The comparison uses the thread's own number, so it holds even if the runtime grants
        // fewer than three threads.
        if (objective != omp_get_thread_num()) ++wrong;
    }
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(Callbacks, AnswersOfAllStructuresAreFolded) {
    build(1, 0);
    struct Case {
        std::vector<int> answers;  // one objective structure each; 1 marks a missing routine
        // Zero and positive answers such as 7 count as success, and an unknown negative one such
        // as -3 becomes a callback error. With two structures the graver answer wins in these
        // cases: a user stop or a callback error replaces an evaluation error, and a later 0 does
        // not erase an earlier failure.
        int folded;
    } cases[] = {
        {{0}, 0},
        {{7}, 0},
        {{TX_RC_EVAL_ERROR}, TX_RC_EVAL_ERROR},
        {{TX_RC_USER_STOP}, TX_RC_USER_STOP},
        {{TX_RC_CALLBACK_ERROR}, TX_RC_CALLBACK_ERROR},
        {{-3}, TX_RC_CALLBACK_ERROR},
        {{TX_RC_EVAL_ERROR, TX_RC_USER_STOP}, TX_RC_USER_STOP},
        {{TX_RC_EVAL_ERROR, TX_RC_CALLBACK_ERROR}, TX_RC_CALLBACK_ERROR},
        {{TX_RC_EVAL_ERROR, 0}, TX_RC_EVAL_ERROR},
        {{1, TX_RC_EVAL_ERROR}, TX_RC_CALLBACK_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.answers));
        // Every case gets a fresh context, so neither structures nor messages carry over from the
        // case before.
        StructureModel f;
        f.open();
        f.build(1, 0);
        // Sized once before registration, because the address of each host is handed over as its
        // structure's user pointer. Growing the vector later would move the hosts and leave those
        // pointers stale.
        std::vector<Host> hosts(c.answers.size());
        for (size_t k = 0; k < c.answers.size(); ++k) {
            TX_callback* cb = nullptr;
            ASSERT_EQ(TX_add_eval_callback_one(f.ctx, -1, &Host::routine, &cb), 0);
            ASSERT_EQ(TX_set_cb_user_params(f.ctx, cb, &hosts[k]), 0);
            hosts[k].answer = c.answers[k];
            // The routine is taken away after registration, since TX_add_eval_callback refuses a
            // null one. The 1 is therefore only a marker and is never returned by a host.
            if (c.answers[k] == 1) cb->funcCallback = nullptr;
        }
        const double x[] = {0.0};
        double objective = 0.0;
        EXPECT_EQ(invokeFuncCallbacks(f.ctx, f.model(), x, &objective, nullptr, nullptr, nullptr), c.folded);
        size_t called = 0;
        for (size_t k = 0; k < hosts.size(); ++k) called += hosts[k].calls.size();
        // Only the first answer is looked at, so a case that uses the marker must put it first.
        const bool missing = c.answers[0] == 1;
        // For {1, TX_RC_EVAL_ERROR} this is 2 - 1 = 1: the structure without a routine makes no
        // call, yet the one after it is still reached.
        EXPECT_EQ(called, c.answers.size() - (missing ? 1 : 0)) << "every structure is called";
        // Each host writes 1.0 and the sum starts at 0, so the objective doubles as a count of the
        // calls.
        EXPECT_EQ(objective, static_cast<double>(called)) << "values are added whatever the answer";
        EXPECT_EQ(f.puts.take(), missing ? "ERROR: User routine for funcCallback undefined.\n" : "");
        f.close();
    }
}

// Two structures share the objective. Only the exact one is given a gradient routine, so each
// request shows whether gradopt or the presence of a routine decides who is called.
TEST_F(Callbacks, StructuresAreSelectedByHowTheirDerivativesAreObtained) {
    build(2, 0);
    Host exact;
    Host forward;
    TX_callback* a = nullptr;
    TX_callback* b = nullptr;
    ASSERT_EQ(TX_add_eval_callback_one(ctx, -1, &Host::routine, &a), 0);
    ASSERT_EQ(TX_add_eval_callback_one(ctx, -1, &Host::routine, &b), 0);
    // An nV of -1 with a null list stands for all variables. That is why the host later writes two
    // gradient entries, 1.0 and 2.0, for this model of two variables.
    ASSERT_EQ(TX_set_cb_grad(ctx, a, -1, nullptr, 0, nullptr, nullptr, &Host::routine), 0);
    ASSERT_EQ(TX_set_cb_user_params(ctx, a, &exact), 0);
    ASSERT_EQ(TX_set_cb_user_params(ctx, b, &forward), 0);
    ASSERT_EQ(TX_set_cb_gradopt(ctx, a, TX_GRADOPT_EXACT), 0);
    ASSERT_EQ(TX_set_cb_gradopt(ctx, b, TX_GRADOPT_FORWARD), 0);
    const double x[] = {0.0, 0.0};
    double objective = 0.0;
    double grad[2] = {};

    // Values and first derivatives in one call for the exact structure only.
    ctx->options.eval_fcga = 1;
    // One call is made to each structure, but with different request types: the gradient array
    // reaches only the exact structure, although the caller passed it for the whole model.
    EXPECT_EQ(invokeFuncCallbacks(ctx, model(), x, &objective, nullptr, grad, nullptr), 0);
    ASSERT_EQ(exact.calls.size(), 1u);
    ASSERT_EQ(forward.calls.size(), 1u);
    EXPECT_EQ(exact.calls[0].type, TX_EVALFCGA);
    EXPECT_NE(exact.calls[0].result.objGrad, nullptr);
    EXPECT_EQ(forward.calls[0].type, TX_EVALFC);
    EXPECT_EQ(forward.calls[0].result.objGrad, nullptr);
    // Both hosts add their 1.0 to the objective.
    EXPECT_EQ(objective, 2.0);
    // The 2.0 is the exact host's second entry alone. A contribution from the forward structure
    // would have raised it.
    EXPECT_EQ(grad[1], 2.0);

    // A finite-difference structure without a gradient routine is skipped
    // quietly; an exact one without it is a failure.
    EXPECT_EQ(invokeGradCallbacks(ctx, model(), x, grad, nullptr), 0);
    EXPECT_EQ(forward.calls.size(), 1u);
    // Cleared directly in the record to reach the state of an exact structure that never got a
    // gradient routine.
    a->gradCallback = nullptr;
    EXPECT_EQ(invokeGradCallbacks(ctx, model(), x, grad, nullptr), TX_RC_CALLBACK_ERROR);
    EXPECT_EQ(puts.take(), "ERROR: User routine for gradCallback undefined.\n");

    // Second derivatives: every structure; an unknown request calls nothing.
    const size_t before = exact.calls.size();
    // The request type is rejected as a whole, so the host's count stays the same. Unlike a
    // missing routine, it prints no message.
    EXPECT_EQ(invokeHessCallbacks(ctx, model(), 5, x, nullptr, nullptr, nullptr, nullptr, nullptr),
              TX_RC_CALLBACK_ERROR);
    EXPECT_EQ(exact.calls.size(), before);
    EXPECT_EQ(puts.take(), "");
    // The routines are put straight into the records, without TX_set_cb_hess and so without a
    // pattern. A product request carries no Hessian value array, so the host has no pattern
    // entries to fill.
    a->hess_callback = &Host::routine;
    b->hess_callback = &Host::routine;
    ctx->app_n = 3;  // the host writes three product values
    const double d[] = {1.0, 2.0, 3.0};
    double hv[3] = {};
    EXPECT_EQ(invokeHessCallbacks(ctx, model(), TX_EVALHV, x, nullptr, nullptr, d, nullptr, hv), 0);
    // Put back to the two variables that were built before the context is used further or freed.
    ctx->app_n = 2;
    // Each host answers {2, 4, 6} for the direction {1, 2, 3}. Two structures add up to {4, 8,
    // 12}.
    EXPECT_EQ(std::vector<double>(hv, hv + 3), (std::vector<double>{4.0, 8.0, 12.0})) << "products add up";
}

// Two structures cover the same constraints and differ in the dense order they ask for, so the
// listings can be compared entry by entry. The order matters to a host because its routine must
// write values in exactly this sequence.
TEST_F(Callbacks, DensePatternsListEveryPairInTheirOrder) {
    build(3, 2);
    TX_callback* rows = nullptr;
    TX_callback* cols = nullptr;
    // Dense patterns follow the order of this list, not the numeric order of the constraints, so
    // constraint 1 comes first in both layouts.
    const int cons[] = {1, 0};
    ASSERT_EQ(TX_add_eval_callback(ctx, 1, 2, cons, &Host::routine, &rows), 0);
    ASSERT_EQ(TX_add_eval_callback(ctx, 0, 2, cons, &Host::routine, &cols), 0);
    ASSERT_EQ(TX_set_cb_grad(ctx, rows, TX_DENSE, nullptr, TX_DENSE_ROWMAJOR, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(TX_set_cb_grad(ctx, cols, 0, nullptr, TX_DENSE_COLMAJOR, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(TX_set_cb_hess(ctx, rows, TX_DENSE_ROWMAJOR, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(TX_set_cb_hess(ctx, cols, TX_DENSE_COLMAJOR, nullptr, nullptr, nullptr), 0);

    EXPECT_EQ(std::vector<int>(rows->objGradIndexVars, rows->objGradIndexVars + 3), (std::vector<int>{0, 1, 2}));
    using Pairs = std::vector<std::pair<int, int>>;
    // The model keeps the pairs of all structures in common arrays, and jacListPos gives the place
    // there of the structure's k-th entry. Reading through it yields the pairs in the order the
    // routine fills them.
    auto jacPairs = [&](const CallbackStructure* cb) {
        Pairs p;
        for (int64_t k = 0; k < cb->nnzJ; ++k)
            p.emplace_back(model()->jacIndexCons[cb->jacListPos[k]], model()->jacIndexVars[cb->jacListPos[k]]);
        return p;
    };
    auto hessPairs = [&](const CallbackStructure* cb) {
        Pairs p;
        for (int64_t k = 0; k < cb->nnzH; ++k)
            p.emplace_back(model()->hessIndexVars1[cb->hessListPos[k]], model()->hessIndexVars2[cb->hessListPos[k]]);
        return p;
    };
    // By rows: constraint 1 with variables 0, 1, 2, then constraint 0 with the same three.
    EXPECT_EQ(jacPairs(rows), (Pairs{{1, 0}, {1, 1}, {1, 2}, {0, 0}, {0, 1}, {0, 2}}));
    // By columns: variable 0 with constraints 1 and 0, then variable 1, then variable 2.
    EXPECT_EQ(jacPairs(cols), (Pairs{{1, 0}, {0, 0}, {1, 1}, {0, 1}, {1, 2}, {0, 2}}));
    // Only pairs whose first variable does not exceed the second are listed, so three variables
    // give 3 * 4 / 2 = 6 entries rather than 9.
    EXPECT_EQ(hessPairs(rows), (Pairs{{0, 0}, {0, 1}, {0, 2}, {1, 1}, {1, 2}, {2, 2}}));
    // The same six pairs taken column by column: (1, 1) now comes before (0, 2).
    EXPECT_EQ(hessPairs(cols), (Pairs{{0, 0}, {0, 1}, {1, 1}, {0, 2}, {1, 2}, {2, 2}}));
    // Two structures of six entries each. Equal pairs from different structures are kept as
    // separate entries, not merged.
    EXPECT_EQ(model()->jacEntryCount, 12);
    EXPECT_EQ(model()->hessEntryCount, 12);
    int64_t nnz = 0;
    EXPECT_EQ(TX_get_cb_jacobian_nnz(ctx, cols, &nnz), 0);
    EXPECT_EQ(nnz, 6);
}

TEST_F(Callbacks, PatternsTheStructureDoesNotCoverAreIgnoredWithAWarning) {
    build(3, 2);
    TX_callback* cb = nullptr;
    ASSERT_EQ(TX_add_eval_callback(ctx, 0, 0, nullptr, &Host::routine, &cb), 0) << "a structure of nothing";
    // Neither a dense gradient nor an empty Jacobian has a positive count, so nothing is reported
    // although the structure has no objective.
    ASSERT_EQ(TX_set_cb_grad(ctx, cb, -1, nullptr, 0, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(puts.take(), "");
    const int two[] = {0, 1};
    // Both patterns are in range for the model, so only the structure's lack of an objective and
    // of constraints stands against them. The call still succeeds, once with each warning.
    ASSERT_EQ(TX_set_cb_grad(ctx, cb, 2, two, 2, two, two, nullptr), 0);
    EXPECT_EQ(puts.take(),
              "WARNING: The objective function is not part of the callback in TX_set_cb_grad() (evalObj is FALSE),\n"
              "         however nV is positive.  The objective gradient sparsity pattern will be ignored.\n"
              "WARNING: The constraints are not part of the callback in TX_set_cb_grad() (nC <= 0),\n"
              "         however nnzJ is positive.  The Jacobian sparsity pattern will be ignored.\n");
    EXPECT_EQ(cb->nV, 0);
    EXPECT_EQ(cb->nnzJ, 0);
    // An ignored pattern must leave no trace in the model's common arrays either, or the model
    // would hold entries that no routine fills.
    EXPECT_EQ(model()->jacEntryCount, 0);
}

TEST_F(Callbacks, APatternIsGivenOnceWhileTheRoutineMayBeReplaced) {
    build(2, 1);
    TX_callback* cb = nullptr;
    const int con0[] = {0};
    ASSERT_EQ(TX_add_eval_callback(ctx, 1, 1, con0, &Host::routine, &cb), 0);
    // Together with vars this is the pair (0, 1) given twice. Both are kept as separate entries,
    // so nnzJ is 2 and a routine has two values to write.
    const int cons[] = {0, 0};
    const int vars[] = {1, 1};
    EXPECT_EQ(TX_set_cb_grad(ctx, cb, 0, nullptr, 2, cons, vars, nullptr), 0) << "a repeated pair is accepted";
    EXPECT_EQ(cb->nnzJ, 2);
    EXPECT_EQ(cb->gradCallback, nullptr);
    // With zero counts and null lists the call brings no new pattern. It sets the routine and
    // leaves the two stored entries alone, whereas a second real pattern is refused.
    EXPECT_EQ(TX_set_cb_grad(ctx, cb, 0, nullptr, 0, nullptr, nullptr, &Host::routine), 0);
    EXPECT_EQ(cb->gradCallback, &Host::routine);
    EXPECT_EQ(cb->nnzJ, 2);
    EXPECT_EQ(puts.take(), "");
}

// Runs a table of refused calls. It needs no shared fixture because a refused call puts its
// context into an error state, so every case has to build a context of its own.
TEST(CallbackErrors, BadArgumentsGiveTheirCodesAndMessages) {
    // Each case runs on a model of 3 variables, 2 constraints and 2 residuals
    // with an objective structure over constraint 0 (eval) and a least-squares
    // structure over residual 1 (lsq).
    using Call = std::function<int(TX_context*, TX_callback * eval, TX_callback * lsq)>;
    static TX_eval_callback* const r = &Host::routine;
    // The case lambdas capture these arrays by reference and run in the loop below, so the arrays
    // must stay in this scope. The lists one and zero serve as indices of constraints, residuals
    // or variables, as each case needs.
    const int one[] = {1};
    const int zero[] = {0};
    const int twice[] = {1, 1};
    const int pairCons[] = {0, 0};
    // The first entry is valid and the second is not, so a message naming element 1 shows that the
    // scan got past element 0.
    const int pairVars[] = {0, 5};
    const double steps[] = {0.1, 0.2, NAN};
    const int vars3[] = {0, 1, 2};
    const int repeated[] = {0, 0};
    struct Case {
        const char* what;
        Call call;
        int code;
        // Compared with all that the case printed, so a further message or a missing line break
        // fails the case as well.
        const char* message;
    } cases[] = {
        {"negative nC",
         [&](TX_context* c, TX_callback*, TX_callback*) { return TX_add_eval_callback(c, 0, -1, one, r, nullptr); },
         TX_RC_BAD_COUNT, "ERROR: The number of elements nC passed to TX_add_eval_callback() must be non-negative.\n"},
        {"nC above m",
         [&](TX_context* c, TX_callback*, TX_callback*) { return TX_add_eval_callback(c, 0, 3, one, r, nullptr); },
         TX_RC_BAD_COUNT,
         "ERROR: The number of elements nC passed to TX_add_eval_callback() cannot be greater than 2.\n"},
        {"no indexCons",
         [&](TX_context* c, TX_callback*, TX_callback*) { return TX_add_eval_callback(c, 0, 1, nullptr, r, nullptr); },
         TX_RC_NULL_ARGUMENT, "ERROR: Parameter indexCons passed to TX_add_eval_callback() is NULL.\n"},
        {"constraint twice",
         [&](TX_context* c, TX_callback*, TX_callback*) { return TX_add_eval_callback(c, 0, 2, twice, r, nullptr); },
         TX_RC_CON_INDEX_RANGE,
         "ERROR: Constraint index 1 is specified more than once\n"
         "       in the array indexCons passed to TX_add_eval_callback().\n"},
        {"no routine",
         [&](TX_context* c, TX_callback*, TX_callback*) {
             return TX_add_eval_callback(c, 1, 0, nullptr, nullptr, nullptr);
         },
         TX_RC_NULL_ARGUMENT,
         "ERROR: Function callback pointer funcCallback passed to TX_add_eval_callback() is NULL.\n"},
        {"one beyond m",
         [&](TX_context* c, TX_callback*, TX_callback*) { return TX_add_eval_callback_one(c, 2, r, nullptr); },
         TX_RC_CON_INDEX_RANGE,
         "ERROR: Index 2 passed to TX_add_eval_callback_one() outside of range.\n"
         "       The index should be less than 2 and greater than or equal to -1.\n"},
        {"one residual beyond nR",
         [&](TX_context* c, TX_callback*, TX_callback*) { return TX_add_lsq_eval_callback_one(c, 2, r, nullptr); },
         TX_RC_RSD_INDEX_RANGE,
         "ERROR: Index 2 passed to TX_add_lsq_eval_callback_one() outside of range.\n"
         "       The index should be less than 2 and non-negative.\n"},
        {"residual twice",
         [&](TX_context* c, TX_callback*, TX_callback*) { return TX_add_lsq_eval_callback(c, 2, twice, r, nullptr); },
         TX_RC_RSD_INDEX_RANGE,
         "ERROR: Residual index 1 is specified more than once\n"
         "       in the array indexRsds passed to TX_add_lsq_eval_callback().\n"},
        {"gradient of no structure",
         [&](TX_context* c, TX_callback*, TX_callback*) {
             return TX_set_cb_grad(c, nullptr, 0, nullptr, 0, nullptr, nullptr, r);
         },
         TX_RC_NULL_ARGUMENT,
         "ERROR: Callback structure cb passed to TX_set_cb_grad() is NULL.\n"
         "       First call TX_add_eval_callback() to define a callback structure.\n"},
        {"nV below -1",
         [&](TX_context* c, TX_callback* e, TX_callback*) {
             // -2 is the first refused value, because -1 is accepted as the dense gradient.
             return TX_set_cb_grad(c, e, -2, nullptr, 0, nullptr, nullptr, r);
         },
         TX_RC_BAD_COUNT, "ERROR: The number of elements nV passed to TX_set_cb_grad() must be non-negative.\n"},
        {"nV above n",
         [&](TX_context* c, TX_callback* e, TX_callback*) {
             // The list holds only three entries, so a count of 4 has to be refused before the
             // list is read.
             return TX_set_cb_grad(c, e, 4, vars3, 0, nullptr, nullptr, r);
         },
         TX_RC_BAD_COUNT, "ERROR: The number of elements nV passed to TX_set_cb_grad() cannot be greater than 3.\n"},
        {"no gradient indices",
         [&](TX_context* c, TX_callback* e, TX_callback*) {
             // A null list is refused only together with a positive count; 0 and -1 are accepted
             // without one.
             return TX_set_cb_grad(c, e, 2, nullptr, 0, nullptr, nullptr, r);
         },
         TX_RC_NULL_ARGUMENT, "ERROR: Parameter objGradIndexVars passed to TX_set_cb_grad() is NULL.\n"},
        {"gradient variable twice",
         [&](TX_context* c, TX_callback* e, TX_callback*) {
             return TX_set_cb_grad(c, e, 2, repeated, 0, nullptr, nullptr, r);
         },
         TX_RC_VAR_INDEX_RANGE,
         "ERROR: Variable index 0 is specified more than once\n"
         "       in the array objGradIndexVars passed to TX_add_eval_callback().\n"},
        {"gradient variable out of range",
         [&](TX_context* c, TX_callback* e, TX_callback*) {
             return TX_set_cb_grad(c, e, 2, pairVars, 0, nullptr, nullptr, r);
         },
         TX_RC_VAR_INDEX_RANGE,
         "ERROR: Variable index 5 outside of range.\n"
         "       The index should be less than 3 and non-negative.\n"},
        {"negative nnzJ",
         [&](TX_context* c, TX_callback* e, TX_callback*) {
             // -1 is accepted as nV but not as nnzJ; the dense Jacobian is asked for through the
             // constants TX_DENSE_ROWMAJOR and TX_DENSE_COLMAJOR.
             return TX_set_cb_grad(c, e, 0, nullptr, -1, pairCons, pairVars, r);
         },
         TX_RC_BAD_COUNT,
         "ERROR: The number of nonzero elements nnzJ passed to TX_set_cb_grad() must be non-negative.\n"},
        {"no Jacobian constraints",
         [&](TX_context* c, TX_callback* e, TX_callback*) {
             return TX_set_cb_grad(c, e, 0, nullptr, 2, nullptr, pairVars, r);
         },
         TX_RC_NULL_ARGUMENT,
         "ERROR: Parameter jacIndexCons passed to TX_set_cb_grad() is NULL, but nnzJ is positive\n"},
        {"Jacobian variable out of range",
         [&](TX_context* c, TX_callback* e, TX_callback*) {
             // Element 0 is the pair (0, 0), which passes. Element 1 is (0, 5), and 5 is not below
             // the 3 variables.
             return TX_set_cb_grad(c, e, 0, nullptr, 2, pairCons, pairVars, r);
         },
         TX_RC_VAR_INDEX_RANGE,
         "ERROR: Variable index 5 for sparse Jacobian element 1 outside of range.\n"
         "       The index should be less than 3 and non-negative.\n"},
        {"Jacobian constraint out of range",
         [&](TX_context* c, TX_callback* e, TX_callback*) {
             // Constraint 4 does not exist in the model at all. The next case uses constraint 1,
             // which exists but is not covered by this structure, and gets a different message
             // under the same code.
             const int con[] = {4};
             return TX_set_cb_grad(c, e, 0, nullptr, 1, con, zero, r);
         },
         TX_RC_CON_INDEX_RANGE,
         "ERROR: Constraint index 4 for sparse Jacobian element 0 outside of range.\n"
         "       The index should be less than 2 and non-negative.\n"},
        {"Jacobian constraint of another structure",
         [&](TX_context* c, TX_callback* e, TX_callback*) { return TX_set_cb_grad(c, e, 0, nullptr, 1, one, zero, r); },
         TX_RC_CON_INDEX_RANGE,
         "ERROR: Constraint index 1 for sparse Jacobian element 0 was not set\n"
         "       as part of the callback through parameter indexCons passed to TX_add_eval_callback().\n"},
        {"gradient pattern twice",
         [&](TX_context* c, TX_callback* e, TX_callback*) {
             // This call has to succeed silently, since anything it printed would be compared with
             // the message of the second call.
             TX_set_cb_grad(c, e, 1, zero, 0, nullptr, nullptr, r);
             return TX_set_cb_grad(c, e, 1, one, 0, nullptr, nullptr, r);
         },
         TX_RC_CALL_NOT_ALLOWED,
         "ERROR: TX_set_cb_grad() has already been called for this callback structure,\n"
         "       and should only be called once.\n"},
        {"Hessian first index out of range",
         [&](TX_context* c, TX_callback* e, TX_callback*) {
             const int v[] = {3};
             return TX_set_cb_hess(c, e, 1, v, zero, r);
         },
         TX_RC_VAR_INDEX_RANGE,
         "ERROR: Variable index 3 in hessIndexVars1[0] outside of range.\n"
         "       The index should be less than 3 and non-negative.\n"},
        {"Hessian second index out of range",
         [&](TX_context* c, TX_callback* e, TX_callback*) {
             // Paired with the list {0, 0}, element 0 is (0, 0) and passes, and element 1 is (0,
             // -1). The message must name the second list and position 1.
             const int v[] = {0, -1};
             return TX_set_cb_hess(c, e, 2, repeated, v, r);
         },
         TX_RC_VAR_INDEX_RANGE,
         "ERROR: Variable index -1 in hessIndexVars2[1] outside of range.\n"
         "       The index should be less than 3 and non-negative.\n"},
        {"negative nnzH",
         [&](TX_context* c, TX_callback* e, TX_callback*) { return TX_set_cb_hess(c, e, -4, zero, zero, r); },
         TX_RC_BAD_COUNT,
         "ERROR: The number of nonzero elements nnzH passed to TX_set_cb_hess() must be non-negative.\n"},
        {"Hessian pattern twice",
         [&](TX_context* c, TX_callback* e, TX_callback*) {
             // An empty pattern is enough to count as given: the next call is refused although no
             // Hessian entry has been stored so far.
             TX_set_cb_hess(c, e, 0, nullptr, nullptr, r);
             return TX_set_cb_hess(c, e, 1, zero, zero, r);
         },
         TX_RC_CALL_NOT_ALLOWED,
         "ERROR: TX_set_cb_hess() has already been called for this callback structure,\n"
         "       and should only be called once.\n"},
        {"residual Jacobian of no structure",
         [&](TX_context* c, TX_callback*, TX_callback*) { return TX_set_cb_rsd_jac(c, nullptr, 1, one, zero, r); },
         TX_RC_NULL_ARGUMENT,
         "ERROR: Callback structure cb passed to TX_set_cb_rsd_jac() is NULL.\n"
         "       First call TX_add_lsq_eval_callback() to define a callback structure.\n"},
        {"residual out of range",
         [&](TX_context* c, TX_callback*, TX_callback* l) {
             // Residuals are numbered from 0 and the model has two, so 2 is the first index out of
             // range.
             const int rsd[] = {2};
             return TX_set_cb_rsd_jac(c, l, 1, rsd, zero, r);
         },
         TX_RC_RSD_INDEX_RANGE,
         "ERROR: Residual index 2 for sparse Jacobian element 0 outside of range.\n"
         "       The index should be less than 2 and non-negative.\n"},
        {"residual of another structure",
         [&](TX_context* c, TX_callback*, TX_callback* l) { return TX_set_cb_rsd_jac(c, l, 1, zero, zero, r); },
         TX_RC_RSD_INDEX_RANGE,
         "ERROR: Residual index 0 for sparse Jacobian element 0 was not set\n"
         "       as part of the callback through parameter indexRsds passed to TX_add_lsq_eval_callback().\n"},
        {"no residual indices",
         [&](TX_context* c, TX_callback*, TX_callback* l) { return TX_set_cb_rsd_jac(c, l, 1, nullptr, zero, r); },
         TX_RC_NULL_ARGUMENT,
         "ERROR: Parameter jacIndexRsds passed to TX_set_cb_rsd_jac() is NULL, but nnzJ is positive.\n"},
        {"gradopt 6", [&](TX_context* c, TX_callback* e, TX_callback*) { return TX_set_cb_gradopt(c, e, 6); },
         TX_RC_BAD_PARAM, "ERROR: Value gradopt=6 passed to TX_set_cb_gradopt() is invalid.\n"},
        {"gradopt -1", [&](TX_context* c, TX_callback* e, TX_callback*) { return TX_set_cb_gradopt(c, e, -1); },
         TX_RC_BAD_PARAM, "ERROR: Value gradopt=-1 passed to TX_set_cb_gradopt() is invalid.\n"},
        {"undefined step",
         [&](TX_context* c, TX_callback* e, TX_callback*) { return TX_set_cb_relstepsizes(c, e, 3, vars3, steps); },
         TX_RC_BAD_PARAM,
         "ERROR: Parameter xRelStepSizes[2] corresponding to variable 2.\n"
         "       is undefined.\n"},
        {"step variable twice",
         [&](TX_context* c, TX_callback* e, TX_callback*) { return TX_set_cb_relstepsizes(c, e, 2, repeated, steps); },
         TX_RC_VAR_INDEX_RANGE,
         "ERROR: Variable index 0 is specified more than once\n"
         "       in the array indexVars passed to TX_set_cb_relstepsizes().\n"},
        {"steps above n",
         [&](TX_context* c, TX_callback* e, TX_callback*) { return TX_set_cb_relstepsizes(c, e, 4, vars3, steps); },
         TX_RC_BAD_COUNT,
         "ERROR: The number of elements nV passed to TX_set_cb_relstepsizes() cannot be greater than 3.\n"},
        {"user pointer of no structure",
         [&](TX_context* c, TX_callback*, TX_callback*) { return TX_set_cb_user_params(c, nullptr, nullptr); },
         TX_RC_NULL_ARGUMENT, "ERROR: Callback structure cb passed to TX_set_cb_user_params() is NULL.\n"},
        {"Hessian after a solve",
         [&](TX_context* c, TX_callback* e, TX_callback*) {
             // The mark of a finished solve is set by hand, which reaches the refusal without
             // running one.
             c->solved = -1;
             return TX_set_cb_hess(c, e, 0, nullptr, nullptr, r);
         },
         TX_RC_CALL_NOT_ALLOWED,
         "ERROR: TX_set_cb_hess() cannot be called to modify the existing problem\n"
         "       after a solve.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StructureModel f;
        f.open();
        f.build(3, 2);
        ASSERT_EQ(TX_add_rsds(f.ctx, 2, nullptr), 0);
        TX_callback* eval = nullptr;
        TX_callback* lsq = nullptr;
        // zero is the one-element list {0}, so this structure covers the objective and constraint
        // 0 only. Constraint 1 and residual 0 stay uncovered, which the cases about another
        // structure's indices depend on.
        ASSERT_EQ(TX_add_eval_callback(f.ctx, 1, 1, zero, r, &eval), 0);
        ASSERT_EQ(TX_add_lsq_eval_callback(f.ctx, 1, one, r, &lsq), 0);
        EXPECT_EQ(c.call(f.ctx, eval, lsq), c.code);
        EXPECT_EQ(f.puts.take(), c.message);
        // The code is both returned and recorded in the context, and the context is put into its
        // error state.
        EXPECT_EQ(f.ctx->work.returnCode, c.code);
        EXPECT_EQ(f.ctx->errorState, 1);
        // The arguments of this call are valid, so the refusal comes from the error state alone.
        EXPECT_EQ(TX_set_cb_gradopt(f.ctx, eval, 1), TX_RC_CALL_NOT_ALLOWED) << "the error state refuses what follows";
        f.close();
    }
}

TEST_F(Callbacks, ARecordStaysRegisteredWhenALaterCheckFails) {
    build(2, 1);
    TX_callback* cb = nullptr;
    // The model has one constraint, so index 3 is out of range.
    const int bad[] = {3};
    EXPECT_EQ(TX_add_eval_callback(ctx, 1, 1, bad, &Host::routine, &cb), TX_RC_CON_INDEX_RANGE);
    // The record is made, added to the model's list and handed out before the constraint indices
    // are checked. The caller therefore holds a valid pointer although the call reported an error.
    ASSERT_NE(cb, nullptr);
    EXPECT_EQ(model()->numCallbacks, 1);
    EXPECT_EQ(model()->callbacks[0], cb);
    // The failed check left the constraint list empty, while the objective flag had already been
    // stored.
    EXPECT_EQ(cb->nC, 0);
    EXPECT_EQ(cb->evalObj, 1);
}

// The list grows first (one allocation), then the record itself cannot be made.
TEST_F(Callbacks, ARecordThatCannotBeMadeIsOutOfMemory) {
    // Both ways of registering make a record of their own, so each has to survive the failed
    // allocation.
    for (const bool lsq : {false, true}) {
        SCOPED_TRACE(lsq ? "least squares" : "evaluation");
        StructureModel f;
        f.open();
        ASSERT_EQ(TX_add_vars(f.ctx, 2, nullptr), 0);
        if (lsq) {
            ASSERT_EQ(TX_add_rsds(f.ctx, 1, nullptr), 0);
        }
        // The pointer starts at a real object, so a null afterwards proves that the call cleared
        // it and did not merely leave it alone.
        CallbackStructure stale{};
        TX_callback* cb = &stale;
        // One allocation is let through and the next one fails, which places the failure at the
        // record and not at the list.
        memorySetFailAfter(1);
        const int rc = lsq ? TX_add_lsq_eval_callback(f.ctx, 0, nullptr, &Host::routine, &cb)
                           : TX_add_eval_callback(f.ctx, 1, 0, nullptr, &Host::routine, &cb);
        // Switched off before anything is checked, so that only the call under test can run out of
        // memory.
        memorySetFailAfter(-1);
        EXPECT_EQ(rc, TX_RC_NO_MEMORY);
        EXPECT_EQ(cb, nullptr);
        // The list may have grown, but its count must not include a record that does not exist.
        EXPECT_EQ(f.model()->numCallbacks, 0);
        EXPECT_EQ(f.ctx->work.returnCode, TX_RC_NO_MEMORY);
        const std::string printed = f.puts.take();
        // A search limited to position 0 is a test for how the text begins; what follows the first
        // line is left open.
        EXPECT_EQ(printed.rfind("ERROR: Not enough memory.\n", 0), 0u) << printed;
        EXPECT_EQ(printed.find("Unable to create"), std::string::npos) << printed;
        f.close();
    }
}

TEST_F(Callbacks, StepSizesKeepWhatWasStoredBeforeABadOne) {
    build(3, 0);
    TX_callback* cb = nullptr;
    ASSERT_EQ(TX_add_eval_callback_all(ctx, &Host::routine, &cb), 0);
    // A count of zero returns before the structure is looked at, so even a null structure is
    // accepted here.
    EXPECT_EQ(TX_set_cb_relstepsizes(ctx, nullptr, 0, nullptr, nullptr), 0) << "nothing to do";
    // The array of steps does not exist until the first step is stored, so it has to be tested for
    // null before it is read.
    EXPECT_EQ(cb->relStepSizes, nullptr);
    EXPECT_EQ(TX_set_cb_relstepsize(ctx, cb, 1, 1e-4), 0);
    // Storing one step creates entries for all three variables; those not given hold 0.0.
    EXPECT_EQ(std::vector<double>(cb->relStepSizes, cb->relStepSizes + 3), (std::vector<double>{0.0, 1e-4, 0.0}));
    const double all[] = {1e-3, 2e-3, 3e-3};
    EXPECT_EQ(TX_set_cb_relstepsizes_all(ctx, cb, all), 0);
    EXPECT_EQ(cb->relStepSizes[2], 3e-3);
    const int vars[] = {0, 1, 2};
    const double bad[] = {5e-3, 6e-3, INFINITY};
    // Steps are checked and stored one at a time. 5e-3 and 6e-3 replace the old values, the
    // infinite third is refused, and variable 2 keeps its 3e-3. A caller cannot count on a failed
    // call leaving the steps unchanged.
    EXPECT_EQ(TX_set_cb_relstepsizes(ctx, cb, 3, vars, bad), TX_RC_BAD_PARAM);
    EXPECT_EQ(std::vector<double>(cb->relStepSizes, cb->relStepSizes + 3), (std::vector<double>{5e-3, 6e-3, 3e-3}));
}

TEST_F(Callbacks, GettersReadOnlyTheStructure) {
    build(3, 2);
    TX_callback* cb = nullptr;
    ASSERT_EQ(TX_add_eval_callback_all(ctx, &Host::routine, &cb), 0);
    const int vars[] = {0, 2};
    ASSERT_EQ(TX_set_cb_grad(ctx, cb, 2, vars, TX_DENSE_ROWMAJOR, nullptr, nullptr, nullptr), 0);
    int nC = 0;
    int nV = 0;
    int64_t nnzJ = 0;
    // Starts at -1 because the expected answer is 0; a getter that wrote nothing would otherwise
    // go unnoticed.
    int64_t nnzH = -1;
    EXPECT_EQ(TX_get_cb_number_cons(ctx, cb, &nC), 0);
    EXPECT_EQ(TX_get_cb_objgrad_nnz(ctx, cb, &nV), 0);
    EXPECT_EQ(TX_get_cb_jacobian_nnz(ctx, cb, &nnzJ), 0);
    EXPECT_EQ(TX_get_cb_hessian_nnz(ctx, cb, &nnzH), 0);
    EXPECT_EQ(nC, 2);
    EXPECT_EQ(nV, 2);
    // The dense Jacobian has 2 constraints times 3 variables, whatever the gradient list of two
    // variables says.
    EXPECT_EQ(nnzJ, 6);
    EXPECT_EQ(nnzH, 0);

    // The context is checked before anything is read through cb.
    testing::internal::CaptureStderr();
    // Reset so that the refused call can be shown to leave the output untouched.
    nnzH = -1;
    EXPECT_EQ(TX_get_cb_hessian_nnz(nullptr, cb, &nnzH), TX_RC_BAD_CONTEXT);
    EXPECT_EQ(nnzH, -1);
    // Context and structure are both null, and the context is the one reported.
    EXPECT_EQ(TX_get_cb_rsd_jacobian_nnz(nullptr, nullptr, &nnzJ), TX_RC_BAD_CONTEXT);
    // Without a context there is no puts routine to print through, so these messages go to
    // standard error.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Fatal: TX_get_cb_hessian_nnz() passed NULL for tarvex context pointer.\n"
              "Fatal: TX_get_cb_rsd_jacobian_nnz() passed NULL for tarvex context pointer.\n");

    // A recognisable value placed beforehand, so that any write to the return code by the getters
    // would show.
    ctx->work.returnCode = 17;
    EXPECT_EQ(TX_get_cb_number_rsds(ctx, nullptr, &nC), TX_RC_NULL_ARGUMENT);
    EXPECT_EQ(puts.take(), "ERROR: Callback structure cb passed to TX_get_cb_number_rsds() is NULL.\n");
    EXPECT_EQ(TX_get_cb_number_cons(ctx, cb, nullptr), TX_RC_NULL_ARGUMENT);
    // Unlike the setters, a failing getter only returns its code. It neither records it nor sets
    // the error state, which is why the setter below still works.
    EXPECT_EQ(ctx->work.returnCode, 17);
    EXPECT_EQ(ctx->errorState, 0);
    EXPECT_EQ(TX_set_cb_gradopt(ctx, cb, 0), 0) << "the model stays usable";
}

TEST_F(Callbacks, HostRoutineSlotsAreSetAndCleared) {
    int user = 0;
    // Five of the slots take this same signature, so one lambda serves them all. None of the
    // routines is called here; the test looks only at what is stored.
    auto point = [](TX_context_ptr, const double*, const double*, void*) { return 0; };
    auto start = [](TX_context_ptr, int, double*, double*, void*) { return 0; };
    auto linsolver = [](TX_context_ptr, TX_linsolver_request*, TX_linsolver_result*, void*) { return 0; };
    EXPECT_EQ(TX_set_newpt_callback(ctx, point, &user), 0);
    EXPECT_EQ(TX_set_mip_node_callback(ctx, point, &user), 0);
    EXPECT_EQ(TX_set_mip_usercuts_callback(ctx, point, &user), 0);
    EXPECT_EQ(TX_set_mip_lazyconstraints_callback(ctx, point, &user), 0);
    EXPECT_EQ(TX_set_ms_process_callback(ctx, point, &user), 0);
    EXPECT_EQ(TX_set_ms_initpt_callback(ctx, start, &user), 0);
    EXPECT_EQ(TX_set_linsolver_callback(ctx, linsolver, &user), 0);
    EXPECT_NE(ctx->newptRoutine, nullptr);
    EXPECT_EQ(ctx->userCutsUserParams, &user);
    EXPECT_EQ(ctx->msInitptUserParams, &user);
    EXPECT_NE(ctx->linsolverRoutine, nullptr);
    // A null routine is a valid request that empties the slot, and the user pointer goes with it.
    EXPECT_EQ(TX_set_mip_lazyconstraints_callback(ctx, nullptr, nullptr), 0);
    EXPECT_EQ(ctx->lazyConstraintsRoutine, nullptr);
    EXPECT_EQ(ctx->lazyConstraintsUserParams, nullptr);
    EXPECT_EQ(TX_set_newpt_callback(nullptr, point, nullptr), TX_RC_BAD_CONTEXT);
    // Set by hand to show that these setters also refuse to work in the error state.
    ctx->errorState = 1;
    EXPECT_EQ(TX_set_ms_process_callback(ctx, nullptr, nullptr), TX_RC_CALL_NOT_ALLOWED);
    // The refused call would have cleared the slot; the routine stored earlier is still there.
    EXPECT_NE(ctx->msProcessRoutine, nullptr);
}

// r0 = x0 - 1 from the routine plus constant 0.5; r1 = x0 * x1 from the
// routine; Jacobian pattern (0, 0), (1, 0), (1, 1).
TEST_F(Callbacks, ALeastSquaresModelOfTwoResiduals) {
    ASSERT_EQ(TX_add_vars(ctx, 2, nullptr), 0);
    // Starts with invalid indices, so the check below shows that the call reported the new ones,
    // numbered from 0.
    int idx[2] = {-1, -1};
    ASSERT_EQ(TX_add_rsds(ctx, 2, idx), 0);
    EXPECT_EQ(idx[1], 1);
    ASSERT_EQ(TX_add_rsd_constant(ctx, 0, 0.5), 0);
    // One routine answers both kinds of request and tells them apart by type.
    auto residuals = [](TX_context_ptr, TX_callback*, TX_eval_request* request, TX_eval_result* result, void*) {
        const double* x = request->x;
        if (request->type == TX_EVALRSD) {
            result->rsdValues[0] = x[0] - 1.0;
            result->rsdValues[1] = x[0] * x[1];
        } else if (request->type == TX_EVALRSDJAC) {
            // The three values follow the order of the pattern registered below: the derivative of
            // x0 - 1 by x0, then those of x0 * x1 by x0 and by x1. Changing one order without the
            // other would put derivatives at the wrong pairs.
            result->rsdJac[0] = 1.0;
            result->rsdJac[1] = x[1];
            result->rsdJac[2] = x[0];
        } else {
            // A request of another type would make the evaluation fail instead of passing
            // unnoticed.
            return -1;
        }
        return 0;
    };
    TX_callback* cb = nullptr;
    ASSERT_EQ(TX_add_lsq_eval_callback_all(ctx, residuals, &cb), 0);
    const int rsds[] = {0, 1, 1};
    const int vars[] = {0, 0, 1};
    ASSERT_EQ(TX_set_cb_rsd_jac(ctx, cb, 3, rsds, vars, residuals), 0);
    ASSERT_EQ(TX_set_cb_gradopt(ctx, cb, TX_GRADOPT_EXACT), 0);
    EXPECT_EQ(cb->isFcCallback, 0);
    EXPECT_EQ(cb->rsdsGiven, 1);
    EXPECT_EQ(ctx->rsdTypes[0], 0);
    EXPECT_EQ(ctx->rsdTypes[1], 0);
    EXPECT_EQ(ctx->objectiveType, -1) << "residuals are not an objective";
    EXPECT_EQ(model()->rsdJacEntryCount, 3);
    EXPECT_EQ(model()->rsdJacSources[2], kSourceCallback);

    const double x[] = {3.0, -2.0};
    // The residuals start from the stored constants, because the routine's values are added to
    // what is there: 0.5 + (3 - 1) = 2.5 for the first and 3 * -2 = -6 for the second.
    std::vector<double> r(ctx->rsdConstants, ctx->rsdConstants + 2);
    ASSERT_EQ(invokeRsdCallbacks(ctx, model(), x, r.data()), 0);
    EXPECT_EQ(r, (std::vector<double>{2.5, -6.0}));
    double jac[3] = {};
    ASSERT_EQ(invokeRsdJacCallbacks(ctx, model(), x, jac), 0);
    // At x = (3, -2) the entries are 1, x1 = -2 and x0 = 3.
    EXPECT_EQ(std::vector<double>(jac, jac + 3), (std::vector<double>{1.0, -2.0, 3.0}));
    // Calling one structure alone adds into this zeroed array, and the constants are not brought
    // in unless the caller puts them there.
    double single[2] = {};
    ASSERT_EQ(invokeRsdCallback(ctx, cb, x, single), 0);
    EXPECT_EQ(single[1], -6.0);
    // The model's only structure is a least-squares one, which has no funcCallback, so asking for
    // function values is a callback error. The array merely serves as a place for the objective.
    EXPECT_EQ(invokeFuncCallbacks(ctx, model(), x, single, nullptr, nullptr, nullptr), TX_RC_CALLBACK_ERROR);
    EXPECT_EQ(puts.take(), "ERROR: User routine for funcCallback undefined.\n");
}

}  // namespace
