// What the variable attribute and mixed-integer setters leave in the context:
// stored and repaired values, given-flags and counts, the refusal of
// properties after a solve, growth of the arrays and out-of-memory paths.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "api/mip_variable_attributes.h"
#include "core/context.h"
#include "core/memory.h"
#include "platform/mutex.h"
#include "puts_capture.h"

namespace {

// Each test calls the public setters on a fresh context with three variables and then reads the
// context's own arrays, flags and counters, because return codes alone do not show what was
// stored. Printed messages go to a capture object that each take() empties, so a test compares
// just the text printed since the previous one. Some tests write context fields directly to reach
// a state without running a solve. The last test makes tracked allocations fail at a chosen point
// and repeats the same call with memory available.
const double kNaN = std::nan("");

struct VarAttrs : ::testing::Test {
    TX_context* ctx = nullptr;
    PutsCapture puts;
    void SetUp() override {
        ASSERT_EQ(TX_new(&ctx), 0);
        ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
        ASSERT_EQ(TX_add_vars(ctx, 3, nullptr), 0);
    }
    void TearDown() override {
        // A test that stops early could leave the allocation failure armed, so it is switched off
        // before the context is freed.
        memorySetFailAfter(-1);
        EXPECT_EQ(TX_free(&ctx), 0);
    }
    // Copies the array so that it can be compared as a whole. An array that was never created
    // gives an empty vector, so the comparison fails instead of reading through null.
    template <class T>
    std::vector<T> first(const T* array, int count) {
        return array ? std::vector<T>(array, array + count) : std::vector<T>{};
    }
    bool lockIsFree() {
        bool got = false;
        // The attempt is made from a second thread because a recursive lock would let its owner in
        // again and hide a missing unlock. The join makes the result ready to read.
        std::thread other([&] {
            got = ctx->lock->tryLock();
            if (got) ctx->lock->unlock();
        });
        other.join();
        return got;
    }
};

TEST_F(VarAttrs, PropertiesAreRepairedToZeroAndRefusedAfterASolveInEveryForm) {
    // Only 1 is accepted here. The values 2 and -1 are each reported and stored as 0, and the call
    // still returns 0.
    const int values[3] = {1, 2, -1};
    ASSERT_EQ(TX_set_var_properties_all(ctx, values), 0);
    EXPECT_EQ(first(ctx->varPropertyFlags, 3), (std::vector<int32_t>{1, 0, 0}));
    EXPECT_EQ(puts.take(),
              "ERROR: A bad varProperties value was specified for variable 1.\n"
              "       This variable will use default properties.\n"
              "ERROR: A bad varProperties value was specified for variable 2.\n"
              "       This variable will use default properties.\n");

    ctx->solved = -1;  // as after a solve
    // The list form and the single form would both write 1 to variable 2, which holds 0 by now, so
    // an unchanged 0 shows that the refusal comes before the write.
    const int idx[1] = {2};
    // The single form reports itself under the name of the list form, so two entries expect the
    // same text.
    const struct {
        std::function<int()> call;
        const char* name;
    } forms[] = {
        {[&] { return TX_set_var_properties(ctx, 1, idx, values); }, "TX_set_var_properties"},
        {[&] { return TX_set_var_properties_all(ctx, values); }, "TX_set_var_properties_all"},
        {[&] { return TX_set_var_property(ctx, 2, 1); }, "TX_set_var_properties"},
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(form.name);
        // Cleared for each form, so that the 1 checked below was set by this call and not by the
        // one before.
        ctx->errorState = 0;
        EXPECT_EQ(form.call(), TX_RC_CALL_NOT_ALLOWED);
        EXPECT_EQ(puts.take(), std::string("ERROR: ") + form.name +
                                   "() cannot be called to modify the existing problem\n       after a solve.\n");
        EXPECT_EQ(ctx->errorState, 1);
        EXPECT_EQ(ctx->varPropertyFlags[2], 0);
    }
}

TEST_F(VarAttrs, EveryOtherAttributeMayChangeBetweenSolves) {
    ctx->solved = -1;
    const double one[1] = {0.5};
    // Used both as an index list and as a value list: variable 0 receives the value 0.
    const int zero[1] = {0};
    const char* name[1] = {"x"};
    const std::vector<std::function<int()>> calls = {
        [&] { return TX_set_var_feastols(ctx, 1, zero, one); },
        [&] { return TX_set_var_scalings(ctx, 1, zero, one, one); },
        [&] { return TX_set_var_names(ctx, 1, zero, name); },
        [&] { return TX_set_var_honorbnds(ctx, 1, zero, zero); },
        [&] { return TX_set_var_primal_init_values(ctx, 1, zero, one); },
        [&] { return TX_set_var_dual_init_values(ctx, 1, zero, one); },
        [&] { return TX_set_mip_branching_priorities(ctx, 1, zero, zero); },
        [&] { return TX_set_mip_intvar_strategies(ctx, 1, zero, zero); },
        [&] { return TX_set_mip_var_primal_init_values(ctx, 1, zero, one); },
    };
    // The index k is printed on failure to tell which setter refused.
    for (size_t k = 0; k < calls.size(); ++k) EXPECT_EQ(calls[k](), 0) << k;
    EXPECT_EQ(ctx->errorState, 0);
}

TEST_F(VarAttrs, FeasibilityTolerancesAreStoredAsGivenAndGrowWithZero) {
    EXPECT_EQ(ctx->feasTolsGiven, 0);
    // Index 7 is outside the three variables. Item 0 has already been stored when item 1 is
    // refused, so the call is not all or nothing.
    const int idx[2] = {1, 7};
    const double tols[2] = {-1.0, 1e-4};
    EXPECT_EQ(TX_set_var_feastols(ctx, 2, idx, tols), TX_RC_VAR_INDEX_RANGE);
    EXPECT_EQ(ctx->feasTolsGiven, 1) << "set before the items, kept when one fails";
    // The negative tolerance is kept as it is, without a range check or a repair. Variables that
    // were not listed read 0.0.
    EXPECT_EQ(first(ctx->varFeasTols, 3), (std::vector<double>{0.0, -1.0, 0.0}));
    EXPECT_TRUE(lockIsFree());
    // Clears the error left by the refused call before the context is used again.
    ctx->errorState = 0;
    ASSERT_EQ(TX_add_vars(ctx, 2, nullptr), 0);
    // Index 4 is the last of the five variables, so this entry exists only after the growth.
    EXPECT_EQ(ctx->varFeasTols[4], 0.0);
}

TEST_F(VarAttrs, ScalingsStoreFactorsThenCentres) {
    const int idx[2] = {0, 2};
    const double centres[2] = {5.0, -5.0};
    ASSERT_EQ(TX_set_var_scalings(ctx, 2, idx, nullptr, centres), 0);
    EXPECT_EQ(ctx->varScaleFactors, nullptr) << "only the given kind is created";
    EXPECT_EQ(first(ctx->varScaleCenters, 3), (std::vector<double>{5.0, 0.0, -5.0}));
    EXPECT_EQ(ctx->varScalingsGiven, 1);

    // Factors must be positive: 0.0 and -3.0 become 1.0 and only 4.0 is kept. The null centres
    // leave the stored centres alone.
    const double factors[3] = {0.0, 4.0, -3.0};
    ASSERT_EQ(TX_set_var_scalings_all(ctx, factors, nullptr), 0);
    EXPECT_EQ(first(ctx->varScaleFactors, 3), (std::vector<double>{1.0, 4.0, 1.0}));
    // Every ordered comparison with NaN is false, so a test for "factor <= 0" would let it
    // through. The repair has to ask whether the factor is greater than zero.
    ASSERT_EQ(TX_set_var_scaling(ctx, 1, kNaN, 2.0), 0);
    EXPECT_EQ(ctx->varScaleFactors[1], 1.0) << "an undefined factor is not positive either";
    EXPECT_EQ(ctx->varScaleCenters[1], 2.0);
    // Drops the messages printed so far, which this test does not compare.
    puts.take();

    // The factor loop runs over the whole list first: its index error leaves
    // every centre as it was.
    const int bad[2] = {1, 3};
    const double more[2] = {8.0, 8.0};
    // The factor of variable 1 becomes 8.0, then index 3 is refused before the centre loop starts,
    // so its centre is still the 2.0 set above.
    EXPECT_EQ(TX_set_var_scalings(ctx, 2, bad, more, more), TX_RC_VAR_INDEX_RANGE);
    EXPECT_EQ(ctx->varScaleFactors[1], 8.0);
    EXPECT_EQ(first(ctx->varScaleCenters, 3), (std::vector<double>{5.0, 2.0, -5.0}));
}

TEST_F(VarAttrs, NameBuffersTakeTheLongestNameOfTheCall) {
    const int idx[2] = {0, 2};
    const char* names[2] = {"a", "abcdefghi"};
    ASSERT_EQ(TX_set_var_names(ctx, 2, idx, names), 0);
    EXPECT_EQ(ctx->namesGiven, 1);
    ASSERT_NE(ctx->varNames, nullptr);
    EXPECT_STREQ(ctx->varNames[0], "a");
    // Variable 1 was not listed, so its entry stays null rather than becoming an empty string.
    EXPECT_EQ(ctx->varNames[1], nullptr);
    EXPECT_STREQ(ctx->varNames[2], "abcdefghi");
    // Both buffers hold 10 bytes: the sanitizer build checks the last byte is
    // inside the short name's buffer.
    volatile char last = ctx->varNames[0][9];
    (void)last;

    // A later name replaces the buffer; growth leaves the names in place.
    ASSERT_EQ(TX_set_var_name(ctx, 2, "z"), 0);
    // Grows the list from three to five entries; the new ones must be null, as the last check
    // shows for index 4.
    ASSERT_EQ(TX_add_vars(ctx, 2, nullptr), 0);
    EXPECT_STREQ(ctx->varNames[2], "z");
    EXPECT_EQ(ctx->varNames[4], nullptr);
}

TEST_F(VarAttrs, HonourBoundsOutsideTheirRangeAreMarkedNo) {
    // The first value is stored as 2. TX_HONORBNDS_AUTO is not accepted for a single variable, and
    // 3 is above the range; both become 0 while the call still succeeds.
    const int values[3] = {TX_HONORBNDS_INITPT, TX_HONORBNDS_AUTO, 3};
    ASSERT_EQ(TX_set_var_honorbnds_all(ctx, values), 0);
    EXPECT_EQ(ctx->varHonorBndsGiven, 1);
    EXPECT_EQ(first(ctx->varHonorBnds, 3), (std::vector<int32_t>{2, 0, 0}));
    EXPECT_EQ(puts.take(),
              "ERROR: A bad honorbnds value was specified for honorBnds[1] corresponding to variable 1.\n"
              "       This variable will be marked as TX_HONORBNDS_NO.\n"
              "ERROR: A bad honorbnds value was specified for honorBnds[2] corresponding to variable 2.\n"
              "       This variable will be marked as TX_HONORBNDS_NO.\n");
}

TEST_F(VarAttrs, UndefinedInitialValuesKeepWhatWasThere) {
    // The flag starts at 1 and falls to 0 once a defined start value has been stored.
    EXPECT_EQ(ctx->noInitX, 1);
    ASSERT_EQ(TX_set_var_primal_init_value(ctx, 1, 4.0), 0);
    const int idx[2] = {0, 1};
    const double values[2] = {1.5, kNaN};
    // The NaN for variable 1 is skipped without an error, so the 4.0 from the previous call and
    // its given-flag both survive.
    ASSERT_EQ(TX_set_var_primal_init_values(ctx, 2, idx, values), 0);
    EXPECT_EQ(first(ctx->app_x, 3), (std::vector<double>{1.5, 4.0, 0.0}));
    EXPECT_EQ(first(ctx->initXGiven, 3), (std::vector<int32_t>{1, 1, 0}));
    EXPECT_EQ(ctx->noInitX, 0);

    // Multipliers of the variables follow the constraints' in initLambda.
    ctx->app_m = 4;
    // Seven entries are four constraints plus three variables, so the multiplier of variable i
    // sits at 4 + i.
    resizeDoubleArray(ctx, &ctx->initLambda, 7);
    // Filled here so that the later check of an untouched entry compares with a known value.
    for (int i = 0; i < 7; ++i) ctx->initLambda[i] = 0.0;
    // An infinite multiplier is skipped like NaN: the call succeeds, but the flag still says that
    // none was given.
    ASSERT_EQ(TX_set_var_dual_init_value(ctx, 1, INFINITY), 0);
    EXPECT_EQ(ctx->noInitLambda, 1);
    ASSERT_EQ(TX_set_var_dual_init_value(ctx, 2, -0.25), 0);
    // Variable 2 lands at 4 + 2 = 6. The same value is also kept in the variables' own array, at
    // index 2.
    EXPECT_EQ(ctx->initLambda[6], -0.25);
    EXPECT_EQ(ctx->varInitLambda[2], -0.25);
    EXPECT_EQ(ctx->initLambda[5], 0.0);
    EXPECT_EQ(ctx->noInitLambda, 0);
    // No constraints were really added, so the count goes back to zero before the context is
    // freed.
    ctx->app_m = 0;
}

// ---- mixed-integer settings ----

TEST_F(VarAttrs, PrioritiesApplyToIntegerVariablesAndCountEachAssignment) {
    const int types[3] = {TX_VARTYPE_INTEGER, TX_VARTYPE_BINARY, TX_VARTYPE_CONTINUOUS};
    ASSERT_EQ(TX_set_var_types_all(ctx, types), 0);
    EXPECT_EQ(activeBranchPriorities(ctx), nullptr);

    const int none[2] = {0, 0};
    // Both items name variable 0 with priority 0. The array may exist afterwards, but the count
    // stays 0 and it is the count that makes priorities active.
    ASSERT_EQ(TX_set_mip_branching_priorities(ctx, 2, none, none), 0);
    EXPECT_EQ(ctx->branchPriorityCount, 0);
    EXPECT_EQ(activeBranchPriorities(ctx), nullptr) << "zero priorities leave branching without priorities";

    // The rows run in order on one context, so arrays and counts carry over. The first row counts
    // the 5 only (1). The second adds the 5 for variable 1 (2), although variable 0 drops to 0.
    // The third sets variable 1 twice, 2 and then 7 (4). The last stores nothing positive, so the
    // count stays at 4.
    const struct {
        std::vector<int> idx, values;
        std::vector<int32_t> stored;
        int count;
    } cases[] = {
        {{0, 1, 2}, {5, 0, 3}, {5, 0, 0}, 1},   // continuous and non-positive become 0
        {{1, 0}, {5, 0}, {0, 5, 0}, 2},         // by index, not by position
        {{1, 1}, {2, 7}, {0, 7, 0}, 4},         // assignments are counted, not variables
        {{0, 2}, {-4, 9}, {0, 7, 0}, 4},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(TX_set_mip_branching_priorities(ctx, static_cast<int>(c.idx.size()), c.idx.data(), c.values.data()),
                  0);
        EXPECT_EQ(first(ctx->branchPriorities, 3), c.stored);
        EXPECT_EQ(ctx->branchPriorityCount, c.count);
    }
    EXPECT_EQ(activeBranchPriorities(ctx), ctx->branchPriorities);
    // Priorities that were turned into 0 are not reported, unlike bad properties or honour-bounds
    // values.
    EXPECT_EQ(puts.take(), "");

    // A priority stays when its variable turns continuous; a new variable has none.
    ASSERT_EQ(TX_set_var_type(ctx, 1, TX_VARTYPE_CONTINUOUS), 0);
    ASSERT_EQ(TX_add_var(ctx, nullptr), 0);
    // Variable 1 keeps its 7 although it is now continuous: the type is looked at when a priority
    // is set, not when the type changes.
    EXPECT_EQ(first(ctx->branchPriorities, 4), (std::vector<int32_t>{0, 7, 0, 0}));
}

TEST_F(VarAttrs, StrategiesAreKeptOnIntegerVariablesAndCountedByKind) {
    ASSERT_EQ(TX_set_var_type(ctx, 0, TX_VARTYPE_INTEGER), 0);
    ASSERT_EQ(TX_set_var_type(ctx, 2, TX_VARTYPE_BINARY), 0);
    // Variable 1 is continuous, so its entry is ignored with a warning and keeps -1. The 7 for
    // variable 2 is stored without a range check and raises neither counter.
    const int strategies[3] = {TX_MIP_INTVAR_STRATEGY_MPEC, TX_MIP_INTVAR_STRATEGY_RELAX, 7};
    ASSERT_EQ(TX_set_mip_intvar_strategies_all(ctx, strategies), 0);
    EXPECT_EQ(puts.take(),
              "WARNING: Variable index 1 passed to TX_set_mip_intvar_strategies() does not\n"
              "         correspond to an integer variable, ignoring.\n");
    EXPECT_EQ(first(ctx->intVarStrategies, 3), (std::vector<int32_t>{2, -1, 7}));
    EXPECT_EQ(ctx->relaxStrategyCount, 0);
    EXPECT_EQ(ctx->mpecStrategyCount, 1);

    // The first call raises the relax counter to 1. The second stores 0 over it without taking the
    // count back, so the counter tells that the kind was once set, not that it is in use.
    ASSERT_EQ(TX_set_mip_intvar_strategy(ctx, 2, TX_MIP_INTVAR_STRATEGY_RELAX), 0);
    ASSERT_EQ(TX_set_mip_intvar_strategy(ctx, 2, TX_MIP_INTVAR_STRATEGY_NONE), 0);
    EXPECT_EQ(ctx->relaxStrategyCount, 1) << "never lowered";
    ASSERT_EQ(TX_add_vars(ctx, 2, nullptr), 0);
    // New variables start at -1, which differs from the 0 stored for an explicit
    // TX_MIP_INTVAR_STRATEGY_NONE.
    EXPECT_EQ(first(ctx->intVarStrategies, 5), (std::vector<int32_t>{2, -1, 0, -1, -1}));
}

TEST_F(VarAttrs, StartValuesSkipUndefinedOnesAndStartAtZero) {
    // No start point is offered until a value has been given.
    EXPECT_EQ(mipStartPoint(ctx), nullptr);
    const int idx[2] = {0, 1};
    const double values[2] = {2.0, INFINITY};
    ASSERT_EQ(TX_set_mip_var_primal_init_values(ctx, 2, idx, values), 0);
    ASSERT_EQ(mipStartPoint(ctx), ctx->mipInitX);
    // The infinite value is skipped, so variable 1 keeps the 0.0 the array was created with.
    EXPECT_EQ(first(ctx->mipInitX, 3), (std::vector<double>{2.0, 0.0, 0.0}));
    EXPECT_EQ(ctx->noInitX, 1) << "the continuous start point is another setting";
}

// ---- out of memory ----

TEST_F(VarAttrs, AFailedCreationReturnsNoMemoryAndTheCallCanBeRepeated) {
    ctx->options.outlev = 0;
    const int idx[2] = {0, 2};
    const int ints[2] = {1, 1};
    const double doubles[2] = {1.0, 2.0};
    const char* names[2] = {"a", "b"};
    // The rows share one context, so their order matters. "name list" fails on the list itself,
    // and its repeat creates it. "second name" can therefore let one allocation pass, the first
    // name, and fail on the other. Variable 2 already had a name by then, so its entry must be
    // empty after the failure. The strategy and priority rows check only that the array exists,
    // since the variables are continuous and their values are not kept.
    const struct {
        const char* what;
        long successes;  // tracked allocations that succeed first
        std::function<int()> call;
        std::function<bool()> stored;
    } cases[] = {
        {"properties", 0, [&] { return TX_set_var_properties(ctx, 2, idx, ints); },
         [&] { return ctx->varPropertyFlags && ctx->varPropertyFlags[2] == 1; }},
        {"tolerances", 0, [&] { return TX_set_var_feastols(ctx, 2, idx, doubles); },
         [&] { return ctx->varFeasTols && ctx->varFeasTols[2] == 2.0; }},
        {"centres after factors", 1, [&] { return TX_set_var_scalings(ctx, 2, idx, doubles, doubles); },
         [&] { return ctx->varScaleCenters && ctx->varScaleCenters[2] == 2.0; }},
        {"name list", 0, [&] { return TX_set_var_names(ctx, 2, idx, names); },
         [&] { return ctx->varNames && ctx->varNames[2] && ctx->varNames[2][0] == 'b'; }},
        {"second name", 1, [&] { return TX_set_var_names(ctx, 2, idx, names); },
         [&] { return ctx->varNames[2] && ctx->varNames[2][0] == 'b'; }},
        {"honour bounds", 0, [&] { return TX_set_var_honorbnds(ctx, 2, idx, ints); },
         [&] { return ctx->varHonorBnds && ctx->varHonorBnds[2] == 1; }},
        {"strategies", 0, [&] { return TX_set_mip_intvar_strategies(ctx, 2, idx, ints); },
         [&] { return ctx->intVarStrategies != nullptr; }},
        {"priorities", 0, [&] { return TX_set_mip_branching_priorities(ctx, 2, idx, ints); },
         [&] { return ctx->branchPriorities != nullptr; }},
        {"start values", 0, [&] { return TX_set_mip_var_primal_init_values(ctx, 2, idx, doubles); },
         [&] { return ctx->mipInitX && ctx->mipInitX[2] == 2.0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        memorySetFailAfter(c.successes);
        EXPECT_EQ(c.call(), TX_RC_NO_MEMORY);
        // Memory works again before the checks and the repeated call.
        memorySetFailAfter(-1);
        EXPECT_TRUE(lockIsFree());
        // The failed call must not leave the value behind, otherwise the check after the repeat
        // would prove nothing.
        EXPECT_FALSE(c.stored());
        EXPECT_EQ(c.call(), 0);
        EXPECT_TRUE(c.stored());
    }
    // The sanitizer build checks that nothing leaked on the way.
}

}  // namespace
