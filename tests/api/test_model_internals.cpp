// What the model functions leave in the context and the model instance, and
// their behaviour when memory runs out.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <thread>

#include "api/call_checks.h"
#include "api/context_api.h"
#include "api/model_instance.h"
#include "core/memory.h"
#include "platform/mutex.h"
#include "puts_capture.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Fixture holding one fresh context per test, with its messages routed into puts so that tests can
// compare the exact text through take(). Tests read the context and model fields directly, and
// sometimes write them to set up a state without making the calls that would lead to it.
struct Internals : ::testing::Test {
    TX_context* ctx = nullptr;
    PutsCapture puts;
    void SetUp() override {
        // A fatal failure in SetUp makes googletest skip the test body, so no test goes on with a
        // null ctx.
        ASSERT_EQ(TX_new(&ctx), 0);
        ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
    }
    void TearDown() override {
        // The failure setting takes no context, so it outlives any one of them; -1 turns it off
        // before the context is released.
        memorySetFailAfter(-1);
        EXPECT_EQ(TX_free(&ctx), 0);
    }
    // Tries the lock from a second thread, because an attempt from the thread that may still hold
    // it would prove nothing: a recursive lock would simply be entered again. The join comes
    // before got is read, so the result is complete and the two threads never touch it together.
    bool lockIsFree() {
        bool got = false;
        std::thread other([&] {
            got = ctx->lock->tryLock();
            if (got) ctx->lock->unlock();
        });
        other.join();
        return got;
    }
    // Adds a callback structure to the model by hand, without an API call. The model's array keeps
    // the pointer, so tests use the returned one but never free it.
    CallbackStructure* appendCallback() {
        ModelInstance* model = ctx->modelInstance;
        CallbackStructure* cb = newCallbackStructure(ctx, model);
        EXPECT_NE(cb, nullptr);
        // The size is in bytes, for one pointer more than the present count. The count rises only
        // after the slot exists: with none so far, room for one pointer is made, slot 0 is filled
        // and numCallbacks becomes 1.
        resizeByteArray(ctx, &model->callbacks, sizeof(CallbackStructure*) * (model->numCallbacks + 1u));
        model->callbacks[model->numCallbacks++] = cb;
        return cb;
    }
};

TEST_F(Internals, ANewContextHoldsAnEmptyModel) {
    const ModelInstance* model = ctx->modelInstance;
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->owner, ctx);
    EXPECT_EQ(ctx->createdByNew, 1);
    EXPECT_EQ(ctx->problemLoaded, 1);
    EXPECT_EQ(ctx->objectiveType, -1);
    EXPECT_EQ(ctx->noInitX, 1);
    EXPECT_EQ(ctx->noInitLambda, 1);
    EXPECT_EQ(ctx->objectiveScale, 1.0);
    EXPECT_EQ(ctx->work.statusWord, 0);
    EXPECT_DOUBLE_EQ(ctx->options.feastol_abs, 1e-3);
    // One sum covers four flags; with values of 0 or 1 it is zero only if none is set.
    EXPECT_EQ(model->varsAdded + model->consAdded + model->objAdded + model->rsdsAdded, 0);
    EXPECT_EQ(model->numCallbacks, 0);
    // The first append therefore grows the array from a null pointer.
    EXPECT_EQ(model->callbacks, nullptr);
    EXPECT_EQ(model->auxCounter1, 1);
    EXPECT_NE(model->linear, nullptr);
    EXPECT_NE(model->quadratic, nullptr);
}

// Lets a given number of tracked allocations succeed and fails the next one, so each row stops
// TX_new at a later stage: 0 fails on the context itself, 1 to 3 on a part of its model. No puts
// callback can be set before a context exists, so the message is read from stdout.
TEST(NewContextMemory, EveryFailureReleasesWhatWasBuilt) {
    struct Case {
        long successes;  // tracked allocations that succeed first
        const char* message;
    } cases[] = {
        {0, "Out of memory -- cannot create Tarvex solver instance.\n"},
        {1, "ERROR: Out of memory -- cannot create Tarvex model instance.\n"},  // the record
        {2, "ERROR: Out of memory -- cannot create Tarvex model instance.\n"},  // its linear store
        {3, "ERROR: Out of memory -- cannot create Tarvex model instance.\n"},  // its quadratic store
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.successes);
        // A non-null address that is never dereferenced. Starting from null would not show whether
        // TX_new writes the pointer when it fails.
        static TX_context* const kStale = reinterpret_cast<TX_context*>(&cases);
        TX_context* ctx = kStale;  // must be overwritten
        memorySetFailAfter(c.successes);
        CaptureStdout();
        EXPECT_EQ(TX_new(&ctx), TX_RC_NO_MEMORY);
        std::string out = GetCapturedStdout();
        memorySetFailAfter(-1);
        EXPECT_EQ(out, c.message);
        EXPECT_EQ(ctx, nullptr);
    }
}

// Creates optional arrays for two variables, adds two more, then checks both halves: entries 0 and
// 1 keep their values, entries 2 and 3 get the default of their array. That default differs by
// array: 0.0 for tolerances, 1.0 for scale factors, -1 for strategies and partners, DBL_MAX for
// original upper bounds, null for names and 1 for fdFlags.
TEST_F(Internals, GrowthGivesEveryArrayItsNewEntries) {
    ASSERT_EQ(TX_add_vars(ctx, 2, nullptr), 0);
    EXPECT_EQ(ctx->varFeasTols, nullptr) << "optional arrays exist only once set";
    // Optional arrays as their setters create them, with values in place.
    resizeDoubleArray(ctx, &ctx->varFeasTols, 2);
    resizeDoubleArray(ctx, &ctx->varScaleFactors, 2);
    resizeIntArray(ctx, &ctx->intVarStrategies, 2);
    resizeIntArray(ctx, &ctx->varCompPartner, 2);
    resizeDoubleArray(ctx, &ctx->origVarUpBnds, 2);
    resizeByteArray(ctx, &ctx->varNames, 2 * sizeof(char*));
    ctx->varFeasTols[1] = 0.5;
    ctx->varScaleFactors[0] = 3.0;
    ctx->varNames[0] = duplicateString(ctx, "x0");
    CallbackStructure* cb = appendCallback();
    resizeIntArray(ctx, &cb->fdFlags, 2);
    resizeDoubleArray(ctx, &cb->relStepSizes, 2);
    cb->relStepSizes[1] = 0.25;
    // The count is set by hand, with no constraint added. initLambda then needs 1 + 2 = 3 entries
    // now and 1 + 4 = 5 after the growth, so index 4 below is its last.
    ctx->app_m = 1;  // a constraint's multiplier comes first in initLambda
    resizeDoubleArray(ctx, &ctx->initLambda, 3);
    ctx->initLambda[0] = 9.0;

    int idx[2] = {};
    ASSERT_EQ(TX_add_vars(ctx, 2, idx), 0);
    // The first new index equals the old variable count.
    EXPECT_EQ(idx[0], 2);
    EXPECT_EQ(ctx->app_n, 4);
    EXPECT_EQ(ctx->modelInstance->numVars, 4);
    EXPECT_EQ(ctx->varFeasTols[1], 0.5);
    EXPECT_EQ(ctx->varFeasTols[3], 0.0);
    EXPECT_EQ(ctx->varScaleFactors[0], 3.0);
    EXPECT_EQ(ctx->varScaleFactors[2], 1.0);
    EXPECT_EQ(ctx->intVarStrategies[3], -1);
    EXPECT_EQ(ctx->varCompPartner[2], -1);
    EXPECT_EQ(ctx->origVarUpBnds[3], DBL_MAX);
    EXPECT_STREQ(ctx->varNames[0], "x0");
    EXPECT_EQ(ctx->varNames[3], nullptr);
    EXPECT_EQ(cb->fdFlags[3], 1);
    EXPECT_EQ(cb->relStepSizes[1], 0.25);
    EXPECT_EQ(cb->relStepSizes[3], 0.0);
    EXPECT_EQ(ctx->initLambda[0], 9.0);
    EXPECT_EQ(ctx->initLambda[4], 0.0);
    // Growth extends the optional arrays that exist and does not create the others.
    EXPECT_EQ(ctx->varPropertyFlags, nullptr);
    EXPECT_EQ(ctx->mipInitX, nullptr);
}

TEST(AddVarsMemory, AFailureAnywhereLeavesAFreeableContextInTheErrorState) {
    // Enough steps to fail at every allocation of the growth, then succeed.
    int failures = 0;
    // Each step builds a new context, since a failed growth leaves the old one in the error state.
    // The first step that succeeds ends the loop.
    for (long step = 0; step < 16; ++step) {
        SCOPED_TRACE(step);
        TX_context* ctx = nullptr;
        ASSERT_EQ(TX_new(&ctx), 0);
        ctx->options.outlev = 0;
        ASSERT_EQ(TX_add_vars(ctx, 3, nullptr), 0);
        // With these two arrays present the growth has more to resize, so a failure can also fall
        // among the optional arrays and not just the basic ones.
        resizeDoubleArray(ctx, &ctx->varScaleFactors, 3);
        resizeByteArray(ctx, &ctx->varNames, 3 * sizeof(char*));
        ctx->varNames[1] = duplicateString(ctx, "named");

        // Armed around this single call, so the setup above and the checks below allocate
        // normally.
        memorySetFailAfter(step);
        int rc = TX_add_vars(ctx, 1000, nullptr);
        memorySetFailAfter(-1);
        if (rc == 0) {
            EXPECT_EQ(ctx->app_n, 1003);
        } else {
            ++failures;
            EXPECT_EQ(rc, TX_RC_NO_MEMORY);
            EXPECT_EQ(ctx->app_n, 3) << "the count is committed last";
            EXPECT_EQ(ctx->modelInstance->numVars, 3);
            EXPECT_EQ(ctx->errorState, 1);
            EXPECT_EQ(ctx->work.statusWord, kStatusFinished);
            // Memory is available again here, so the refusal comes from the error state alone.
            EXPECT_EQ(TX_add_vars(ctx, 1, nullptr), TX_RC_CALL_NOT_ALLOWED);
        }
        EXPECT_EQ(TX_free(&ctx), 0);  // the sanitizer build checks nothing leaks
        if (rc == 0) break;
    }
    // Steps fail from 0 upwards without a gap, so this demands that the growth get through at
    // least ten allocations before it can succeed. A lower count would mean that fewer failure
    // points were exercised.
    EXPECT_GE(failures, 10);
}

// Type 7 at position 1 is refused: item 0 is already stored and stays, item 1 keeps its old type,
// and item 2 is never reached.
TEST_F(Internals, AListStoresTheItemsBeforeABadOneAndFreesTheLock) {
    ASSERT_EQ(TX_add_vars(ctx, 3, nullptr), 0);
    const int idx[3] = {0, 1, 2};
    const int xTypes[3] = {1, 7, 2};
    EXPECT_EQ(TX_set_var_types(ctx, 3, idx, xTypes), TX_RC_BAD_VAR_TYPE);
    EXPECT_EQ(puts.take(), "ERROR: Bad value 7 for variable type (x[1]).\n");
    EXPECT_EQ(ctx->varTypes[0], 1);
    EXPECT_EQ(ctx->varTypes[1], 0);
    EXPECT_EQ(ctx->varTypes[2], 0);
    EXPECT_EQ(ctx->app_xUpBnds[2], DBL_MAX) << "the binary type after the failure was not applied";
    EXPECT_EQ(ctx->work.returnCode, TX_RC_BAD_VAR_TYPE);
    EXPECT_EQ(ctx->work.statusWord, kStatusFinished);
    EXPECT_EQ(ctx->errorState, 1);
    // The error return must give up the lock as well, or a later call from another thread would
    // wait on it.
    EXPECT_TRUE(lockIsFree());
}

// Index 4 is out of range with one variable. Unlike the failing setter above, the getter records
// the return code but leaves the status word and error state at 0. b is not read, because a failed
// call need not have written it.
TEST_F(Internals, AGetterErrorSetsOnlyTheCode) {
    ASSERT_EQ(TX_add_vars(ctx, 1, nullptr), 0);
    double b;
    EXPECT_EQ(TX_get_var_lobnd(ctx, 4, &b), TX_RC_VAR_INDEX_RANGE);
    EXPECT_EQ(ctx->work.returnCode, TX_RC_VAR_INDEX_RANGE);
    EXPECT_EQ(ctx->work.statusWord, 0);
    EXPECT_EQ(ctx->errorState, 0);
}

// The four numbers say which kinds must already have been added. An empty message marks a case
// that must pass.
TEST_F(Internals, CallOrderReportsTheFirstMissingKind) {
    struct Case {
        int vars, cons, obj, rsds;
        const char* message;
    } cases[] = {
        {1, 1, 0, 0, "ERROR: TX_add_con*() must be called before F().\n"},
        {0, 0, 1, 1, "ERROR: TX_add_obj*() must be called before F().\n"},
        {0, 0, 0, 1, "ERROR: TX_add_rsd*() must be called before F().\n"},
        {1, 0, 0, 0, ""},
    };
    // Adding zero variables still counts as having added variables, so the first case gets past
    // them and names the constraints, and the last one passes. In the second case objective and
    // residuals are both missing, and the objective alone is reported.
    ASSERT_EQ(TX_add_vars(ctx, 0, nullptr), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // Cleared for each case, because a reported one sets it and would spoil the check on the
        // silent case.
        ctx->errorState = 0;
        EXPECT_EQ(checkCallOrder(ctx, c.vars, c.cons, c.obj, c.rsds, "F"), c.message[0] ? 1 : 0);
        EXPECT_EQ(puts.take(), c.message);
        EXPECT_EQ(ctx->errorState, c.message[0] ? 1 : 0);
    }
    ctx->errorState = 0;
    ctx->solved = -1;
    EXPECT_EQ(checkBeforeSolve(ctx, "F"), 1);
    EXPECT_EQ(puts.take(), "ERROR: F() cannot be called to modify the existing problem\n       after a solve.\n");
    // This check passes although solved is still -1; it looks at how the context was created.
    EXPECT_EQ(checkCreatedByNew(ctx, "F"), 0);
}

// The rows run in order on one context, so a value could carry over from the row before. The
// second 2 brings the curvature back to -1, which shows that 127 really sets it to 1. Having bit 2
// is not enough for -1: 3 and 127 contain it too and give 1.
TEST_F(Internals, ObjectivePropertyBitsChooseTheCurvature) {
    struct Case {
        int property;
        int curvatureAfter;
    } cases[] = {{2, -1}, {3, 1}, {4, 1}, {0, 1}, {2, -1}, {127, 1}, {64, 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(TX_set_obj_property(ctx, c.property), 0);
        EXPECT_EQ(ctx->objectiveCurvature, c.curvatureAfter) << c.property;
    }
    ctx->solved = -1;
    EXPECT_EQ(TX_set_obj_property(ctx, 1), TX_RC_CALL_NOT_ALLOWED);
    EXPECT_EQ(puts.take(),
              "ERROR: TX_set_obj_property() cannot be called to modify the existing problem\n       after a solve.\n");
}

// Before a solve the additions go straight into objConstant: 2.0 + 3.0 = 5.0. Afterwards that
// value stays and new amounts collect in pendingObjConstant: adding 1.0 gives 1.0, and the change
// to 4.0 raises dropObjConstant and brings the pending sum to 5.0. Deleting leaves that sum alone.
TEST_F(Internals, ObjectiveConstantSumsBeforeASolveAndWaitsAfterIt) {
    const ModelInstance* model = ctx->modelInstance;
    EXPECT_EQ(TX_add_obj_constant(ctx, 2.0), 0);
    EXPECT_EQ(TX_add_obj_constant(ctx, 3.0), 0);
    EXPECT_EQ(model->objConstant, 5.0);
    EXPECT_EQ(model->pendingObjConstant, 0.0);

    ctx->solved = -1;  // as after a solve
    EXPECT_EQ(TX_add_obj_constant(ctx, 1.0), 0);
    EXPECT_EQ(model->objConstant, 5.0);
    EXPECT_EQ(model->pendingObjConstant, 1.0);
    EXPECT_EQ(TX_chg_obj_constant(ctx, 4.0), 0);
    EXPECT_EQ(model->dropObjConstant, 1);
    EXPECT_EQ(model->pendingObjConstant, 5.0) << "a change does not clear what is pending";
    EXPECT_EQ(TX_del_obj_constant(ctx), 0);
    EXPECT_EQ(model->pendingObjConstant, 5.0);
    EXPECT_EQ(puts.take(), "");
    EXPECT_EQ(TX_chg_obj_constant(ctx, NAN), TX_RC_BAD_OBJ_DATA);
    EXPECT_EQ(puts.take(), "ERROR: Objective constant passed to TX_chg_obj_constant() is undefined.\n");
}

TEST_F(Internals, ObjectiveGoalScaleAndName) {
    EXPECT_EQ(TX_set_obj_goal(ctx, 1), 0);
    EXPECT_EQ(ctx->objectiveGoal, 1);
    EXPECT_EQ(TX_set_obj_scaling(ctx, 4.0), 0);
    EXPECT_EQ(ctx->objectiveScale, 4.0);
    EXPECT_EQ(ctx->objectiveScaleGiven, 1);
    EXPECT_EQ(TX_set_obj_scaling(ctx, -2.0), 0);
    EXPECT_EQ(ctx->objectiveScale, 1.0);
    EXPECT_EQ(ctx->objectiveScaleGiven, 1) << "a non-positive factor leaves the flag";
    // A null name is accepted and does not count as a name given.
    EXPECT_EQ(TX_set_obj_name(ctx, nullptr), 0);
    EXPECT_EQ(ctx->namesGiven, 0);
    EXPECT_EQ(ctx->objectiveName, nullptr);
    EXPECT_EQ(TX_set_obj_name(ctx, "cost"), 0);
    // The second name is longer than the first, so it cannot just be written over the old string's
    // memory.
    EXPECT_EQ(TX_set_obj_name(ctx, "total cost"), 0);
    EXPECT_STREQ(ctx->objectiveName, "total cost");
    EXPECT_EQ(ctx->namesGiven, 1);
}

TEST_F(Internals, CopyingAModelDuplicatesItsCallbackStructures) {
    ASSERT_EQ(TX_add_vars(ctx, 3, nullptr), 0);
    auto routine = [](TX_context_ptr, TX_callback*, TX_eval_request*, TX_eval_result*, void*) { return 0; };
    int userData = 0;
    // The two structures differ in the values derived from k, such as 40 and 41 in jacListPos, so
    // a copy that mixed them up would show.
    for (int k = 0; k < 2; ++k) {
        CallbackStructure* cb = appendCallback();
        cb->isFcCallback = 1;
        cb->evalObj = k;
        cb->nC = 2;
        resizeIntArray(ctx, &cb->indexCons, 2);
        cb->indexCons[0] = k;
        cb->indexCons[1] = 5;
        cb->nnzJ = 1;
        resizeByteArray(ctx, &cb->jacListPos, sizeof(int64_t));
        cb->jacListPos[0] = 40 + k;
        resizeIntArray(ctx, &cb->fdFlags, 3);
        resizeDoubleArray(ctx, &cb->conWork, 2);
        cb->jacRef1 = &userData;
        cb->funcCallback = routine;
        cb->userParams = &userData;
    }
    ctx->modelInstance->objConstant = 2.5;

    TX_context* child = nullptr;
    ASSERT_EQ(TX_new(&child), 0);
    ASSERT_EQ(runArmed(child, false, [&] { return copyModelInstance(ctx, ctx->modelInstance, child->modelInstance); }),
              0);
    const ModelInstance* copy = child->modelInstance;
    // varsAdded is a flag, so it is 1 although three variables were copied.
    EXPECT_EQ(copy->varsAdded, 1);
    EXPECT_EQ(copy->numVars, 3);
    EXPECT_EQ(copy->objConstant, 2.5);
    ASSERT_EQ(copy->numCallbacks, 2);
    for (int k = 0; k < 2; ++k) {
        const CallbackStructure* src = ctx->modelInstance->callbacks[k];
        const CallbackStructure* dst = copy->callbacks[k];
        EXPECT_NE(dst, src);
        EXPECT_EQ(dst->index, k);
        EXPECT_EQ(dst->evalObj, k);
        EXPECT_EQ(dst->nC, 2);
        // The arrays must be separate, since child is freed first and ctx later in TearDown; a
        // shared array would be released twice.
        ASSERT_NE(dst->indexCons, src->indexCons);
        EXPECT_EQ(dst->indexCons[0], k);
        EXPECT_EQ(dst->indexCons[1], 5);
        EXPECT_EQ(dst->jacListPos[0], 40 + k);
        EXPECT_EQ(dst->fdFlags[2], src->fdFlags[2]);
        // conWork and jacRef1 are set in the source but start out null in the copy, while the
        // routine and the user pointer are taken over unchanged.
        EXPECT_EQ(dst->conWork, nullptr);
        EXPECT_EQ(dst->jacRef1, nullptr);
        EXPECT_EQ(dst->funcCallback, src->funcCallback);
        EXPECT_EQ(dst->userParams, &userData);
    }
    EXPECT_EQ(TX_free(&child), 0);
}

// Creates the context with TX_new and releases it with TXR_free, which must free the model along
// with its variable arrays and set the caller's pointer to null.
TEST(OlderRelease, ReleasesTheModelOfACurrentInterfaceContextToo) {
    TX_context* ctx = nullptr;
    ASSERT_EQ(TX_new(&ctx), 0);
    ASSERT_EQ(TX_add_vars(ctx, 4, nullptr), 0);
    EXPECT_EQ(TXR_free(&ctx), 0);  // the sanitizer build checks nothing leaks
    EXPECT_EQ(ctx, nullptr);
}

}  // namespace
