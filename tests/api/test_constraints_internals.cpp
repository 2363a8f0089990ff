// What the constraint and linear-structure functions leave in the context, the
// model instance and the linear store: pending constants across solves,
// pending term deletions applied at an assembly, the evaluations, and the
// out-of-memory paths. A solve is simulated by the assembly steps that touch
// these stores.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <functional>
#include <numeric>
#include <vector>

#include "api/constraints.h"
#include "api/linear_structure.h"
#include "api/model_instance.h"
#include "core/memory.h"
#include "puts_capture.h"

namespace {

// Gives each test a fresh context and drives it through public calls, then reads the context,
// model instance and linear store directly to check what those calls left behind. Changes made
// after a solve are only recorded; simulateSolve() plays the next assembly, which applies them,
// sorts and merges the Jacobian list and clears the records. ctx->solved steers that path: 0
// before the first solve, -1 when the last assembly is up to date, 1 when linear terms have
// changed since. The evaluation checks need a simulateSolve() or a manual bind first, because they
// read the assembled sections. The two memory tests build their own contexts, since a failed
// allocation puts a context in an error state that refuses later calls.
struct Store : ::testing::Test {
    TX_context* ctx = nullptr;
    PutsCapture puts;

    void SetUp() override {
        ASSERT_EQ(TX_new(&ctx), 0);
        ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
    }
    void TearDown() override {
        // Switches off any forced allocation failure before the context is freed, so a test that
        // ends early cannot disturb the cleanup.
        memorySetFailAfter(-1);
        EXPECT_EQ(TX_free(&ctx), 0);
    }
    ModelInstance* model() { return ctx->modelInstance; }
    LinearStructure* store() { return ctx->modelInstance->linear; }

    // The assembly steps of a model with linear constraint terms only: apply
    // pending changes (later solves), sort the Jacobian list by (constraint,
    // variable), merge equal pairs to one position, bind the store to the
    // list, apply constants and mark everything applied. Returns nnzJ.
    int64_t simulateSolve() {
        ModelInstance* mi = model();
        LinearStructure* ls = store();
        // Before the first solve there is nothing pending: constants and terms were written
        // straight into the arrays. Later, pending constants are added on every pass, but the term
        // list is reworked only when solved is 1, because changing a constant leaves solved at -1.
        if (ctx->solved != 0) {
            addModelConstants(ctx, mi);
            if (ctx->solved == 1) linearStructApplyChanges(ctx, ls, 0);
        }
        const auto count = static_cast<size_t>(mi->jacEntryCount);
        // Sorts indices rather than the three parallel arrays. The sort is stable, so terms with
        // the same (constraint, variable) pair keep the order in which they were added, which
        // makes the lists compared in the tests predictable.
        std::vector<size_t> order(count);
        std::iota(order.begin(), order.end(), size_t{0});
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            if (mi->jacIndexCons[a] != mi->jacIndexCons[b]) return mi->jacIndexCons[a] < mi->jacIndexCons[b];
            return mi->jacIndexVars[a] < mi->jacIndexVars[b];
        });
        // The sorted entries are gathered in temporaries first; writing them straight back would
        // overwrite entries that are still to be read. Only constraint, variable and value are
        // moved, not jacSources, which is enough while every entry is a linear term.
        std::vector<int32_t> cons(count), vars(count);
        std::vector<double> values(count);
        for (size_t q = 0; q < count; ++q) {
            cons[q] = mi->jacIndexCons[order[q]];
            vars[q] = mi->jacIndexVars[order[q]];
            values[q] = mi->jacValues[order[q]];
        }
        int64_t nnzJ = 0;
        for (size_t q = 0; q < count; ++q) {
            mi->jacIndexCons[q] = cons[q];
            mi->jacIndexVars[q] = vars[q];
            mi->jacValues[q] = values[q];
            // The position advances only when the pair differs from the one before it, so equal
            // pairs share a slot. For example (0,0) (0,1) (1,1) (1,2) (1,2) gets positions 0 1 2 3
            // 3.
            if (q > 0 && (cons[q] != cons[q - 1] || vars[q] != vars[q - 1])) ++nnzJ;
            mi->jacPositions[q] = nnzJ;
        }
        // Row starts describe contiguous runs of one constraint, so they can be built only once
        // the list is sorted. Objective deletions are applied next, and the pending records are
        // dropped last, when nothing needs them any more.
        linearStructBuildRowStarts(ctx, ls);
        linearStructApplyObjDeletions(ctx, ls);
        linearStructClearPending(ls);
        clearPendingConstants(mi);
        ctx->solved = -1;
        // nnzJ is the last position used, so the number of distinct pairs is one more. An empty
        // list has no last position and returns 0.
        return count ? nnzJ + 1 : 0;
    }

    // Copies exactly app_m entries, so a comparison with an expected vector also checks the number
    // of constraints.
    std::vector<double> constants() { return std::vector<double>(ctx->conConstants, ctx->conConstants + ctx->app_m); }
    // (constraint, variable, coefficient) of the linear section.
    std::vector<std::tuple<int, int, double>> conTerms() {
        std::vector<std::tuple<int, int, double>> terms;
        const LinearTermView t = linearConTerms(store());
        for (int64_t i = 0; i < t.count; ++i) terms.emplace_back(t.items[i], t.vars[i], t.coefs[i]);
        return terms;
    }
    std::vector<int> types() { return std::vector<int>(ctx->conType, ctx->conType + ctx->app_m); }
};

// ---- constraints ----

TEST_F(Store, AddingConstraintsGrowsEveryArrayAndKeepsTheVariableMultipliers) {
    ASSERT_EQ(TX_add_vars(ctx, 2, nullptr), 0);
    ASSERT_EQ(TX_add_cons(ctx, 1, nullptr), 0);
    ctx->initLambda[0] = 5.0;  // constraint 0, then variables 0 and 1
    ctx->initLambda[1] = 6.0;
    ctx->initLambda[2] = 7.0;
    // Optional arrays are absent until something sets them. These two are created by hand so that
    // the next call has to grow them, while conFeasTols and conHonorBnds stay null to show that
    // absent arrays are not created.
    resizeDoubleArray(ctx, &ctx->conScaleFactors, 1);
    ctx->conScaleFactors[0] = 3.0;
    resizeByteArray(ctx, &ctx->conNames, sizeof(char*));
    ctx->conNames[0] = duplicateString(ctx, "first");
    // A known value set beforehand, so that the check after the call can tell whether the setting
    // was put back.
    ctx->effectiveBlas = 1;

    int idx[2] = {};
    ASSERT_EQ(TX_add_cons(ctx, 2, idx), 0);
    EXPECT_EQ(idx[1], 2);
    EXPECT_EQ(ctx->app_m, 3);
    EXPECT_EQ(model()->numCons, 3);
    EXPECT_EQ(ctx->effectiveBlas, 1);  // restored after the call
    // Constraint multipliers come before variable multipliers in one array, so adding constraints
    // must shift the variable part. With two new constraints, 6 and 7 move from indices 1 and 2 to
    // 3 and 4, and zeros fill the gap.
    EXPECT_EQ(std::vector<double>(ctx->initLambda, ctx->initLambda + 5), (std::vector<double>{5, 0, 0, 6, 7}));
    EXPECT_EQ(ctx->conScaleFactors[0], 3.0);
    // Each kind of array has its own fill value for new constraints: 1.0 for scale factors, null
    // for names, -1 for types and 0 for the rest checked here.
    EXPECT_EQ(ctx->conScaleFactors[2], 1.0);
    EXPECT_STREQ(ctx->conNames[0], "first");
    EXPECT_EQ(ctx->conNames[2], nullptr);
    EXPECT_EQ(ctx->conFeasTols, nullptr);  // never set: still absent
    EXPECT_EQ(ctx->conHonorBnds, nullptr);
    for (int i = 1; i < 3; ++i) {
        EXPECT_EQ(ctx->conType[i], -1);
        EXPECT_EQ(ctx->conCurvature[i], 0);
        EXPECT_EQ(ctx->conConstants[i], 0.0);
        EXPECT_EQ(ctx->conRangeFlags[i], 0);
        EXPECT_EQ(store()->conHasLinear[i], 0);
    }
}

// Repeats one call with the forced failure placed one step later each time, so that successive
// rounds fail at successive allocations. The loop ends at the first round that succeeds, and the
// final count makes sure that enough distinct failure points were really reached.
TEST(AddConsMemory, AFailureAnywhereLeavesAFreeableContextInTheErrorState) {
    int failures = 0;
    for (long step = 0; step < 24; ++step) {
        SCOPED_TRACE(step);
        TX_context* ctx = nullptr;
        ASSERT_EQ(TX_new(&ctx), 0);
        ctx->options.outlev = 0;
        ASSERT_EQ(TX_add_vars(ctx, 2, nullptr), 0);
        ASSERT_EQ(TX_add_cons(ctx, 3, nullptr), 0);
        // Pretends that a solve has happened, so the constant change below goes to the pending
        // arrays. With those and the names present, the call under test has more arrays to grow,
        // and so more places to fail.
        ctx->solved = -1;
        ASSERT_EQ(TX_chg_con_constant(ctx, 1, 2.0), 0);  // both pending arrays exist
        resizeByteArray(ctx, &ctx->conNames, 3 * sizeof(char*));
        ctx->conNames[1] = duplicateString(ctx, "named");
        ctx->effectiveBlas = 4;

        memorySetFailAfter(step);
        int rc = TX_add_cons(ctx, 1000, nullptr);
        memorySetFailAfter(-1);
        EXPECT_EQ(ctx->effectiveBlas, 4);
        if (rc == 0) {
            EXPECT_EQ(ctx->app_m, 1003);
        } else {
            ++failures;
            EXPECT_EQ(rc, TX_RC_NO_MEMORY);
            // Some arrays may already be longer when the failure strikes. That does no harm as
            // long as app_m and numCons still say 3, because code that loops up to the count stays
            // inside every array, grown or not.
            EXPECT_EQ(ctx->app_m, 3) << "the count is committed last";
            EXPECT_EQ(ctx->modelInstance->numCons, 3);
            EXPECT_EQ(ctx->errorState, 1);
            EXPECT_EQ(TX_add_cons(ctx, 1, nullptr), TX_RC_CALL_NOT_ALLOWED);
        }
        EXPECT_EQ(TX_free(&ctx), 0);  // the sanitizer build checks nothing leaks
        if (rc == 0) break;
    }
    EXPECT_GE(failures, 12);
}

// Before a solve, additions go directly into conConstants and accumulate. Constraint 1 receives 2
// + 2 - 1 = 3.
TEST_F(Store, ConstantsAddUpBeforeTheFirstSolve) {
    ASSERT_EQ(TX_add_cons(ctx, 3, nullptr), 0);
    ASSERT_EQ(TX_add_con_constant(ctx, 1, 2.0), 0);
    ASSERT_EQ(TX_add_con_constant(ctx, 1, 2.0), 0);
    const double all[3] = {0.5, -1.0, 3.0};
    ASSERT_EQ(TX_add_con_constants_all(ctx, all), 0);
    EXPECT_EQ(constants(), (std::vector<double>{0.5, 3.0, 3.0}));
    EXPECT_NE(model()->pendingConConstants, nullptr);  // created, holding nothing
    EXPECT_EQ(model()->pendingConConstants[1], 0.0);
    // A list with a bad item keeps the items before it.
    const int idx[3] = {0, 2, 7};
    const double v[3] = {1.0, 1.0, 1.0};
    // Items are handled in order and not rolled back: indices 0 and 2 each gain 1.0 before index 7
    // is refused, giving 1.5 and 4.0.
    EXPECT_EQ(TX_add_con_constants(ctx, 3, idx, v), TX_RC_CON_INDEX_RANGE);
    EXPECT_EQ(constants(), (std::vector<double>{1.5, 3.0, 4.0}));
}

TEST_F(Store, ConstantsChangedAfterASolveApplyExactlyOnce) {
    ASSERT_EQ(TX_add_cons(ctx, 3, nullptr), 0);
    const double start[3] = {1.0, 2.0, 3.0};
    ASSERT_EQ(TX_add_con_constants_all(ctx, start), 0);
    simulateSolve();
    EXPECT_EQ(model()->pendingConConstants, nullptr);

    ASSERT_EQ(TX_chg_con_constant(ctx, 0, 5.0), 0);
    ASSERT_EQ(TX_add_con_constant(ctx, 1, 1.0), 0);
    ASSERT_EQ(TX_del_con_constant(ctx, 2), 0);
    // The same index appears twice in one change. The old value is marked for deletion once and
    // both new values are summed, so constraint 2 ends at 0.25 + 0.5 = 0.75, not at 0.5.
    const int twice[2] = {2, 2};
    const double halves[2] = {0.25, 0.5};
    ASSERT_EQ(TX_chg_con_constants(ctx, 2, twice, halves), 0);
    EXPECT_EQ(constants(), (std::vector<double>{1.0, 2.0, 3.0})) << "nothing changes before the next solve";
    EXPECT_EQ(ctx->solved, -1) << "constants do not count as linear changes";
    simulateSolve();
    EXPECT_EQ(constants(), (std::vector<double>{5.0, 3.0, 0.75}));
    // A second assembly with no new change must leave the values alone. Constraint 1 is the
    // telling one: replaying its pending addition would turn 3.0 into 4.0, whereas a replayed
    // replacement would give the same number again.
    simulateSolve();
    EXPECT_EQ(constants(), (std::vector<double>{5.0, 3.0, 0.75}));

    // All constants deleted, then one constraint added before the next solve:
    // the pending arrays cover it, with no change of its own.
    ASSERT_EQ(TX_del_con_constants_all(ctx), 0);
    ASSERT_EQ(TX_add_con_constant(ctx, 0, 4.0), 0);
    ASSERT_EQ(TX_add_con(ctx, nullptr), 0);
    ASSERT_EQ(TX_add_con_constant(ctx, 3, 1.5), 0);
    simulateSolve();
    EXPECT_EQ(constants(), (std::vector<double>{4.0, 0.0, 0.0, 1.5}));
}

TEST_F(Store, AConstantChangeStopsInItsDeletePassAtABadIndex) {
    ASSERT_EQ(TX_add_cons(ctx, 2, nullptr), 0);
    ctx->solved = -1;
    const int idx[2] = {0, 2};
    const double v[2] = {1.0, 1.0};
    // A change runs as two passes over the list, first deletions and then additions. Index 2 is
    // out of range with two constraints, so the call fails in the first pass, and the mark already
    // made for constraint 0 remains.
    EXPECT_EQ(TX_chg_con_constants(ctx, 2, idx, v), TX_RC_CON_INDEX_RANGE);
    ASSERT_NE(model()->conConstantDeleteMarks, nullptr);
    EXPECT_EQ(model()->conConstantDeleteMarks[0], 1);  // the delete pass stopped at the bad index
    EXPECT_EQ(model()->pendingConConstants, nullptr);   // no value was added
}

// ---- linear store ----

TEST_F(Store, ASmallLinearModelEvaluatesToItsHandComputedValues) {
    ASSERT_EQ(TX_add_vars(ctx, 3, nullptr), 0);
    ASSERT_EQ(TX_add_cons(ctx, 2, nullptr), 0);
    // f = 2 x0 - x2 + 0.5 x0 + 0 x1; c0 = x0 + 3 x1; c1 = -2 x1 + 4 x2 + x2.
    const int objVars[3] = {0, 2, 0};
    const double objCoefs[3] = {2.0, -1.0, 0.5};
    ASSERT_EQ(TX_add_obj_linear_struct(ctx, 3, objVars, objCoefs), 0);
    ASSERT_EQ(TX_add_obj_linear_term(ctx, 1, 0.0), 0);
    const int cons[3] = {1, 0, 1};
    const int vars[3] = {2, 0, 1};
    const double coefs[3] = {4.0, 1.0, -2.0};
    ASSERT_EQ(TX_add_con_linear_struct(ctx, 3, cons, vars, coefs), 0);
    const int c0Vars[2] = {1, 2};
    const double c0Coefs[2] = {3.0, 0.0};
    ASSERT_EQ(TX_add_con_linear_struct_one(ctx, 2, 0, c0Vars, c0Coefs), 0);
    ASSERT_EQ(TX_add_con_linear_term(ctx, 1, 2, 1.0), 0);
    EXPECT_EQ(store()->objTermCount, 4);
    // Six constraint terms are passed in but five are stored: the 0.0 on (0,2) is dropped. The
    // objective keeps its zero term for x1, hence four terms there.
    EXPECT_EQ(store()->conTermCount, 5);
    EXPECT_EQ(model()->jacEntryCount, 5);
    EXPECT_EQ(model()->linConTermsAdded, 1);
    EXPECT_EQ(model()->linObjTermsAdded, 1);
    EXPECT_EQ(ctx->objectiveType, 1);
    EXPECT_EQ(ctx->solved, 0);

    EXPECT_EQ(simulateSolve(), 4);  // (1,2) twice shares one position
    ASSERT_EQ(store()->conRowStartsLength, 3);
    // Row starts count list entries, not merged positions. Row 1 spans entries 2 to 4, because
    // (1,2) is stored twice even though it has one Jacobian slot.
    EXPECT_EQ(std::vector<int64_t>(store()->conRowStarts, store()->conRowStarts + 3), (std::vector<int64_t>{0, 2, 5}));

    const double x[3] = {1.0, 2.0, 3.0};
    double f = 10.0;
    double c[2] = {0.5, -1.0};
    // The evaluation adds to the values passed in instead of overwriting them. Starting at 10, f
    // becomes 10 + 2.5 * 1 - 3 = 9.5.
    linearStructEvalFC(store(), x, &f, c);
    EXPECT_DOUBLE_EQ(f, 10.0 + 2.0 - 3.0 + 0.5);
    EXPECT_DOUBLE_EQ(c[0], 0.5 + 1.0 + 6.0);
    EXPECT_DOUBLE_EQ(c[1], -1.0 - 4.0 + 12.0 + 3.0);
    double grad[3] = {0, 0, 0};
    double jac[4] = {0, 0, 0, 0};
    linearStructEvalGA(store(), x, grad, jac);
    EXPECT_EQ(std::vector<double>(grad, grad + 3), (std::vector<double>{2.5, 0.0, -1.0}));
    // The last slot collects both (1,2) terms, 4 + 1 = 5.
    EXPECT_EQ(std::vector<double>(jac, jac + 4), (std::vector<double>{1.0, 3.0, -2.0, 5.0}));
}

TEST_F(Store, PendingDeletionsApplyToTheTermsOfTheLastSolveOnly) {
    ASSERT_EQ(TX_add_vars(ctx, 3, nullptr), 0);
    ASSERT_EQ(TX_add_cons(ctx, 3, nullptr), 0);
    // (0,1) twice, (1,0), (2,2): constraint 2 has one term only.
    const int cons[4] = {0, 1, 0, 2};
    const int vars[4] = {1, 0, 1, 2};
    const double coefs[4] = {1.0, 2.0, 3.0, 4.0};
    ASSERT_EQ(TX_add_con_linear_struct(ctx, 4, cons, vars, coefs), 0);
    simulateSolve();

    // Added after the solve and deleted before the next one: it stays.
    ASSERT_EQ(TX_add_con_linear_term(ctx, 1, 2, 7.0), 0);
    EXPECT_EQ(ctx->solved, 1);
    // A pending deletion matches only terms that were present at the last assembly. The 7.0 on
    // (1,2) was added after it, so this deletion finds nothing to remove and the term survives.
    ASSERT_EQ(TX_del_con_linear_term(ctx, 1, 2), 0);
    // Both duplicates of (0,1) go; deleting an absent pair does nothing.
    const int delCons[2] = {0, 1};
    const int delVars[2] = {1, 1};
    ASSERT_EQ(TX_del_con_linear_struct(ctx, 2, delCons, delVars), 0);
    // A change to 0 removes constraint 2's only term: it becomes constant.
    ASSERT_EQ(TX_chg_con_linear_term(ctx, 2, 2, 0.0), 0);
    // Four requests are queued: (1,2), (0,1), (1,1) and (2,2). Requests are recorded without
    // looking for a match, so the absent pair (1,1) counts as well and prints no message.
    EXPECT_EQ(store()->conDelCount, 4);
    EXPECT_EQ(puts.take(), "");

    simulateSolve();
    EXPECT_EQ(conTerms(), (std::vector<std::tuple<int, int, double>>{{1, 0, 2.0}, {1, 2, 7.0}}));
    EXPECT_EQ(store()->conTermCount, 2);
    EXPECT_EQ(model()->jacEntryCount, 2);
    EXPECT_EQ(store()->conDelCount, 0);
    // Constraints 0 and 2 have lost all their linear terms, so their type falls back to -1 and
    // conHasLinear to 0. Constraint 1 keeps type 1.
    EXPECT_EQ(types(), (std::vector<int>{-1, 1, -1}));
    EXPECT_EQ(std::vector<int32_t>(store()->conHasLinear, store()->conHasLinear + 3), (std::vector<int32_t>{0, 1, 0}));

    // A change of a pair replaces all its terms by one.
    ASSERT_EQ(TX_add_con_linear_term(ctx, 1, 0, 1.0), 0);
    simulateSolve();
    const int chgVars[1] = {0};
    const double chgCoefs[1] = {-5.0};
    ASSERT_EQ(TX_chg_con_linear_struct_one(ctx, 1, 1, chgVars, chgCoefs), 0);
    simulateSolve();
    EXPECT_EQ(conTerms(), (std::vector<std::tuple<int, int, double>>{{1, 0, -5.0}, {1, 2, 7.0}}));
}

TEST_F(Store, DeletionsMoveQuadraticAndCallbackEntriesAndTellTheCallbacks) {
    ASSERT_EQ(TX_add_vars(ctx, 2, nullptr), 0);
    ASSERT_EQ(TX_add_cons(ctx, 2, nullptr), 0);
    const int cons[3] = {0, 0, 1};
    const int vars[3] = {0, 1, 0};
    const double coefs[3] = {1.0, 2.0, 3.0};
    ASSERT_EQ(TX_add_con_linear_struct(ctx, 3, cons, vars, coefs), 0);
    simulateSolve();
    // A list gathered by a later assembly: the linear section, one quadratic
    // entry, two entries of a callback structure, then a term added since.
    CallbackStructure* cb = newCallbackStructure(ctx, model());
    ASSERT_NE(cb, nullptr);
    resizeByteArray(ctx, &model()->callbacks, sizeof(CallbackStructure*));
    model()->callbacks[model()->numCallbacks++] = cb;
    cb->nnzJ = 2;
    resizeByteArray(ctx, &cb->jacListPos, 2 * sizeof(int64_t));
    // The three linear terms fill indices 0 to 2, so the new block starts at 3: the quadratic
    // entry there and the callback entries at 4 and 5. The term added below lands at 6.
    const int64_t quad = appendJacobianEntries(ctx, model(), 3, kSourceQuadratic);
    model()->jacIndexCons[quad] = 1;
    model()->jacIndexVars[quad] = 1;
    for (int k = 1; k < 3; ++k) {
        model()->jacIndexCons[quad + k] = k - 1;
        model()->jacIndexVars[quad + k] = 1;
    }
    ctx->solved = -1;
    ASSERT_EQ(TX_del_con_linear_term(ctx, 0, 0), 0);
    ASSERT_EQ(TX_add_con_linear_term(ctx, 1, 1, 9.0), 0);
    ASSERT_EQ(model()->jacEntryCount, 7);

    // Removing (0,0) at index 0 closes the gap, so every later entry moves down by one. The
    // callback entries go from 4 and 5 to 3 and 4, and jacListPos must say so, or the callback's
    // values would be written to the wrong entries.
    linearStructApplyChanges(ctx, store(), 1);
    ASSERT_EQ(model()->jacEntryCount, 6);
    // Three assembled terms, less the deleted one, plus the one added since.
    EXPECT_EQ(store()->conTermCount, 3);
    EXPECT_EQ(std::vector<int32_t>(model()->jacSources, model()->jacSources + 6),
              (std::vector<int32_t>{1, 1, 2, 3, 3, 1}));
    EXPECT_EQ(std::vector<int32_t>(model()->jacIndexCons, model()->jacIndexCons + 6),
              (std::vector<int32_t>{0, 1, 1, 0, 1, 1}));
    EXPECT_EQ(model()->jacValues[5], 9.0);
    EXPECT_EQ(cb->jacListPos[0], 3);
    EXPECT_EQ(cb->jacListPos[1], 4);
}

TEST_F(Store, ObjectiveDeletionsAndChangesApplyAtTheNextSolve) {
    ASSERT_EQ(TX_add_vars(ctx, 3, nullptr), 0);
    const int vars[4] = {0, 1, 0, 2};
    const double coefs[4] = {1.0, 2.0, 3.0, 4.0};
    ASSERT_EQ(TX_add_obj_linear_struct(ctx, 4, vars, coefs), 0);
    simulateSolve();
    EXPECT_EQ(store()->hasObjTerms, 1);

    ASSERT_EQ(TX_add_obj_linear_term(ctx, 0, 5.0), 0);  // added since: stays
    // Replaces only the two x0 terms known at the last solve, 1.0 and 3.0. The 5.0 added since
    // stays beside the new -1.0, so x0 has a total coefficient of 4.0 after the assembly.
    ASSERT_EQ(TX_chg_obj_linear_term(ctx, 0, -1.0), 0);
    ASSERT_EQ(TX_del_obj_linear_term(ctx, 2), 0);
    simulateSolve();
    EXPECT_EQ(std::vector<int32_t>(store()->objVars, store()->objVars + store()->objTermCount),
              (std::vector<int32_t>{1, 0, 0}));
    EXPECT_EQ(std::vector<double>(store()->objCoefs, store()->objCoefs + store()->objTermCount),
              (std::vector<double>{2.0, 5.0, -1.0}));
    const int all[2] = {0, 1};
    // Index 0 removes both remaining x0 terms and index 1 the x1 term, which empties the objective
    // and resets hasObjTerms.
    ASSERT_EQ(TX_del_obj_linear_struct(ctx, 2, all), 0);
    simulateSolve();
    EXPECT_EQ(store()->objTermCount, 0);
    EXPECT_EQ(store()->hasObjTerms, 0);
}

TEST_F(Store, TermsAddedAfterASolveGrowTheListWithoutDisturbingTheLinearSection) {
    ASSERT_EQ(TX_add_vars(ctx, 2, nullptr), 0);
    ASSERT_EQ(TX_add_cons(ctx, 1, nullptr), 0);
    ASSERT_EQ(TX_add_con_linear_term(ctx, 0, 1, 2.0), 0);
    simulateSolve();
    // Enough growth to move the list; the store reads it where it is now.
    std::vector<int> cons(5000, 0), vars(5000, 0);
    std::vector<double> coefs(5000, 1.0);
    ASSERT_EQ(TX_add_con_linear_struct(ctx, 5000, cons.data(), vars.data(), coefs.data()), 0);
    const double x[2] = {3.0, 4.0};
    double f = 0;
    double c = 0;
    linearStructEvalFC(store(), x, &f, &c);
    // The new terms are already in the list, but the store's row starts still describe the old
    // section. Only 2 * x1 = 8 is evaluated until the next assembly.
    EXPECT_EQ(c, 8.0) << "until the next assembly only the assembled section counts";
    simulateSolve();
    c = 0;
    linearStructEvalFC(store(), x, &f, &c);
    // Each of the 5000 terms is 1.0 * x0 with x0 = 3, so they add 15000. In the Jacobian they all
    // merge into the single slot for (0,0).
    EXPECT_EQ(c, 8.0 + 5000 * 3.0);
    double jac[2] = {0, 0};
    linearStructEvalGA(store(), x, nullptr, jac);
    EXPECT_EQ(jac[0], 5000.0);
    EXPECT_EQ(jac[1], 2.0);
}

TEST_F(Store, ResidualTermsEvaluateOnceResidualsExist) {
    ASSERT_EQ(TX_add_vars(ctx, 3, nullptr), 0);
    // Residuals as their adder will leave them: two, of constant type.
    model()->rsdsAdded = 1;
    model()->numRsds = 2;
    resizeIntArray(ctx, &ctx->rsdTypes, 2);
    ctx->rsdTypes[0] = ctx->rsdTypes[1] = -1;

    // r0 = x0 - x1; r1 = 0 x2 + 2 x0 (the zero term is kept).
    const int rsds[2] = {0, 1};
    const int vars[2] = {0, 2};
    const double coefs[2] = {1.0, 0.0};
    ASSERT_EQ(TX_add_rsd_linear_struct(ctx, 2, rsds, vars, coefs), 0);
    ASSERT_EQ(TX_add_rsd_linear_term(ctx, 0, 1, -1.0), 0);
    // The count is 1, so only the first entry of each array is read. Together with the next call,
    // residual 1 holds two terms on x0, which must sum to 2.0 in the value and in the Jacobian.
    ASSERT_EQ(TX_add_rsd_linear_struct_one(ctx, 1, 1, vars, coefs), 0);  // 1.0 x0 on r1
    ASSERT_EQ(TX_add_rsd_linear_term(ctx, 1, 0, 1.0), 0);
    EXPECT_EQ(store()->rsdTermCount, 5);
    EXPECT_EQ(ctx->rsdTypes[0], 1);
    EXPECT_EQ(ctx->rsdTypes[1], 1);

    // The residual assembly: positions of the merged (residual, variable) pairs.
    const int64_t positions[5] = {0, 3, 1, 2, 2};  // (0,0) (1,2) (0,1) (1,0) (1,0)
    std::copy(positions, positions + 5, model()->rsdJacPositions);
    // Binding comes after the positions are filled in and before either evaluation, taking the
    // place of the assembly for residuals.
    linearStructBindRsdSection(store());
    const double x[3] = {1.0, 2.0, 3.0};
    double r[2] = {0.5, 0.0};
    linearStructEvalRsd(store(), x, r);
    EXPECT_EQ(r[0], 0.5 + 1.0 - 2.0);
    EXPECT_EQ(r[1], 2.0);
    double rj[4] = {0, 0, 0, 0};
    linearStructEvalRsdJac(store(), x, rj);
    EXPECT_EQ(std::vector<double>(rj, rj + 4), (std::vector<double>{1.0, -1.0, 2.0, 0.0}));

    // Residual terms are for the first solve only.
    ctx->solved = -1;
    EXPECT_EQ(TX_add_rsd_linear_term(ctx, 0, 0, 1.0), TX_RC_CALL_NOT_ALLOWED);
    EXPECT_EQ(puts.take(),
              "ERROR: TX_add_rsd_linear_struct() cannot be called to modify the existing problem\n"
              "       after a solve.\n");
}

TEST_F(Store, AChildCopyEvaluatesLikeItsParentWithoutPendingDeletions) {
    ASSERT_EQ(TX_add_vars(ctx, 2, nullptr), 0);
    ASSERT_EQ(TX_add_cons(ctx, 2, nullptr), 0);
    const int cons[2] = {1, 0};
    const int vars[2] = {0, 1};
    const double coefs[2] = {2.0, -3.0};
    ASSERT_EQ(TX_add_con_linear_struct(ctx, 2, cons, vars, coefs), 0);
    ASSERT_EQ(TX_add_obj_linear_term(ctx, 1, 4.0), 0);
    simulateSolve();
    // Leaves a deletion pending in the parent. The child must not inherit the request, yet it must
    // still see the term, because the parent has not applied the deletion: c[1] is 2 * 1 = 2.
    ASSERT_EQ(TX_del_con_linear_term(ctx, 1, 0), 0);

    TX_context* child = nullptr;
    ASSERT_EQ(TX_new(&child), 0);
    child->app_n = 2;
    child->app_m = 2;
    ASSERT_EQ(copyModelInstance(ctx, model(), child->modelInstance), 0);
    const LinearStructure* copy = child->modelInstance->linear;
    // The copied store must point back to the child's own model instance; with the parent's
    // pointer it would read the parent's Jacobian list.
    EXPECT_EQ(copy->modelInstance, child->modelInstance);
    EXPECT_EQ(copy->conDelCount, 0);
    EXPECT_EQ(copy->conTermCount, 2);
    const double x[2] = {1.0, 2.0};
    double f = 0;
    double c[2] = {0, 0};
    linearStructEvalFC(copy, x, &f, c);
    EXPECT_EQ(f, 8.0);
    EXPECT_EQ(c[0], -6.0);
    EXPECT_EQ(c[1], 2.0);
    EXPECT_EQ(TX_free(&child), 0);
}

TEST(LinearStructMemory, AFailedAdditionAddsNothingAndLeavesAFreeableContext) {
    const std::vector<std::function<int(TX_context*)>> calls = {
        [](TX_context* c) {
            const int cons[2] = {0, 1};
            const int vars[2] = {1, 0};
            const double coefs[2] = {1.0, 2.0};
            return TX_add_con_linear_struct(c, 2, cons, vars, coefs);
        },
        [](TX_context* c) { return TX_add_obj_linear_term(c, 1, 3.0); },
        [](TX_context* c) {
            // Deletions are queued only after a solve, so one is simulated first. The pair (0,0)
            // has no term, but queuing the request still needs memory.
            c->solved = -1;
            return TX_del_con_linear_term(c, 0, 0);
        },
    };
    for (size_t call = 0; call < calls.size(); ++call) {
        for (long step = 0; step < 8; ++step) {
            SCOPED_TRACE(testing::Message() << "call " << call << " step " << step);
            // A new context for every step, because a failed allocation leaves errorState set and
            // the next call would be refused before it allocated anything.
            TX_context* ctx = nullptr;
            ASSERT_EQ(TX_new(&ctx), 0);
            ctx->options.outlev = 0;
            ASSERT_EQ(TX_add_vars(ctx, 2, nullptr), 0);
            ASSERT_EQ(TX_add_cons(ctx, 2, nullptr), 0);
            ASSERT_EQ(TX_add_con_linear_term(ctx, 1, 1, 5.0), 0);
            memorySetFailAfter(step);
            const int rc = calls[call](ctx);
            memorySetFailAfter(-1);
            const LinearStructure* ls = ctx->modelInstance->linear;
            if (rc != 0) {
                EXPECT_EQ(rc, TX_RC_NO_MEMORY);
                EXPECT_EQ(ctx->errorState, 1);
                // The one term added beforehand must be the only one counted. A count raised
                // before its arrays had grown would show up here or in the free below.
                EXPECT_EQ(ls->conTermCount, 1);
                EXPECT_EQ(ls->objTermCount, 0);
                EXPECT_EQ(ls->conDelCount, 0);
            }
            EXPECT_EQ(TX_free(&ctx), 0);
            if (rc == 0) break;
        }
    }
}

}  // namespace
