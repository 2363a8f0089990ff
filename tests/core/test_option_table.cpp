// The option table and its lookups, checked against the option listing.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <set>
#include <string>

#include "core/context.h"
#include "core/memory.h"
#include "core/options.h"

namespace {

// The listing in table order (tests/core/option_listing.inc is generated from
// the same data as the table, but reaches each slot by its member name).
struct Listed {
    const char* name;
    int id;
    ParamType type;
    int shownValues;
};

// The same include is expanded twice in this file, here into one row per option and in
// expectListedDefaults into one comparison per option. Each use undefines the five macros so that
// they can be defined anew. The rows must stand in ParamTable's order, because the first test
// compares the two by index.
const Listed kListed[] = {
#define OPTION_INT(n, id, def) {#n, id, kParamInt, 0},
#define OPTION_ENUM(n, id, def, shown) {#n, id, kParamEnum, shown},
#define OPTION_DOUBLE(n, id, def) {#n, id, kParamDouble, 0},
#define OPTION_STRING(n, id) {#n, id, kParamString, 0},
#define OPTION_RUNTIME(n, id) {#n, id, kParamDouble, 0},
#include "core/option_listing.inc"
#undef OPTION_INT
#undef OPTION_ENUM
#undef OPTION_DOUBLE
#undef OPTION_STRING
#undef OPTION_RUNTIME
};

// Every slot holds its listed default; feastol_abs holds the context's rule.
void expectListedDefaults(const TX_context* ctx, double feastolAbs) {
    // Each option is read by its member name and not through ParamTable, so a wrong offset in the
    // table cannot cover up a wrong default. Doubles are compared exactly.
    const OptionsBlock& o = ctx->options;
#define OPTION_INT(n, id, def) EXPECT_EQ(o.n, def) << #n;
#define OPTION_ENUM(n, id, def, shown) EXPECT_EQ(o.n, def) << #n;
#define OPTION_DOUBLE(n, id, def) EXPECT_EQ(o.n, def) << #n;
#define OPTION_STRING(n, id) EXPECT_EQ(o.n, nullptr) << #n;
// The listing gives no default for this kind of option, so the caller supplies it: 1e-3 for a
// top-level context, 1e-6 for a MIP sub-solve.
#define OPTION_RUNTIME(n, id) EXPECT_EQ(o.n, feastolAbs) << #n;
#include "core/option_listing.inc"
#undef OPTION_INT
#undef OPTION_ENUM
#undef OPTION_DOUBLE
#undef OPTION_STRING
#undef OPTION_RUNTIME
}

TEST(OptionTable, RowsAreSortedUniqueAndCounted) {
    // Equal lengths are required at compile time because the loop indexes kListed with positions
    // of ParamTable.
    static_assert(sizeof kListed / sizeof kListed[0] == kParamCount);
    std::set<int> ids;
    std::set<size_t> offsets;
    int byType[4] = {0, 0, 0, 0};
    int internal = 0;
    int deprecated = 0;
    for (int p = 0; p < kParamCount; ++p) {
        const ParamRecord& rec = ParamTable[p];
        if (p > 0) {
            // Strictly less, so two rows with the same name fail as well as two in the wrong
            // order.
            EXPECT_LT(std::strcmp(ParamTable[p - 1].name, rec.name), 0) << "row " << p;
        }
        // The second member of insert's result is false when the value was already there, which
        // catches a repeated id here and two rows sharing a slot on the next line.
        EXPECT_TRUE(ids.insert(rec.id).second) << rec.name;
        EXPECT_TRUE(offsets.insert(rec.offset).second) << rec.name;
        EXPECT_LT(rec.offset, sizeof(OptionsBlock));
        EXPECT_STREQ(rec.name, kListed[p].name);
        EXPECT_EQ(rec.id, kListed[p].id);
        EXPECT_EQ(rec.type, kListed[p].type) << rec.name;
        EXPECT_GE(rec.id, kParamIdFirst);
        EXPECT_LE(rec.id, kParamIdLast);
        EXPECT_EQ(std::strncmp(rec.macroName, "TX_PARAM_", 9), 0) << rec.name;
        EXPECT_GT(std::strlen(rec.description), 0u) << rec.name;
        // The type serves as an index into four counters, so the parameter types have to stay
        // within 0 to 3.
        ++byType[rec.type];
        internal += paramIsInternal(rec);
        deprecated += (rec.tag & kTagDeprecated) != 0;
        // At most one importance bit.
        uint32_t importance = rec.tag & (kTagImportance1 | kTagImportance2 | kTagImportance3);
        // x & (x - 1) clears the lowest set bit: 4 & 3 is 0, while 6 & 5 is 4 and fails. With no
        // bit set, 0 - 1 wraps in unsigned arithmetic and the result is still 0, so a row without
        // importance passes.
        EXPECT_EQ(importance & (importance - 1), 0u) << rec.name;
        // Two truth values are compared, so the flag must be set on feastol_abs and clear on the
        // other rows.
        EXPECT_EQ((rec.boundFlags & kBoundRuntimeDefault) != 0, rec.id == kParamIdFeastolAbs) << rec.name;
    }
    // The four counts add up to 216 rows. Taking off the 17 internal ones and the deprecated one
    // leaves the 198 blocks expected in a saved options file.
    EXPECT_EQ(byType[kParamInt], 41);
    EXPECT_EQ(byType[kParamDouble], 49);
    EXPECT_EQ(byType[kParamString], 9);
    EXPECT_EQ(byType[kParamEnum], 117);
    EXPECT_EQ(internal, 17);
    EXPECT_EQ(deprecated, 1);
}

TEST(OptionTable, EveryOptionResolvesByNameIdAndSlot) {
    for (int p = 0; p < kParamCount; ++p) {
        const ParamRecord& rec = ParamTable[p];
        EXPECT_EQ(paramPositionForName(rec.name), p);
        EXPECT_EQ(paramPositionForId(rec.id), p);
        EXPECT_EQ(paramPositionAtOffset(rec.offset), p);
        EXPECT_EQ(findParamById(nullptr, rec.id), &rec);
        EXPECT_EQ(findParamByName(nullptr, rec.name), &rec);
    }
    // Names between, before and after the rows, and prefixes of real names.
    for (const char* name : {"", "a", "outle", "outlev_", "OUTLEV", "zzz", "mip_heuristic_"})
        EXPECT_EQ(paramPositionForName(name), -1) << name;
    EXPECT_EQ(paramPositionForName(nullptr), -1);
    EXPECT_EQ(paramPositionAtOffset(sizeof(OptionsBlock)), -1);
}

TEST(OptionTable, DeprecatedIdentifiers) {
    struct Case {
        int id;
        const char* expect;  // option reached, or NULL
    };
    // 3001 to 3006 forward to live options, and their neighbour 3007 must not be taken for another
    // of them.
    const Case cases[] = {
        {999, nullptr},  {1000, nullptr}, {4013, nullptr},
        {-5, nullptr},   {1018, nullptr},  // listed but refused
        {3001, "numthreads"},           {3002, "concurrent_evals"},     {3003, "blas_numthreads"},
        {3004, "linsolver_numthreads"}, {3005, "ms_numthreads"},        {3006, "conic_numthreads"},
        {3007, nullptr},
    };
    for (const Case& c : cases) {
        const ParamRecord* rec = findParamById(nullptr, c.id);
        if (c.expect) {
            ASSERT_NE(rec, nullptr) << c.id;
            EXPECT_STREQ(rec->name, c.expect);
        } else {
            EXPECT_EQ(rec, nullptr) << c.id;
        }
    }
    // A retired name that is also a live option reaches the live one.
    ASSERT_NE(findParamByName(nullptr, "mip_heuristic"), nullptr);
    EXPECT_EQ(findParamByName(nullptr, "mip_heuristic")->id, 2022);
    EXPECT_EQ(findParamByName(nullptr, "alg")->id, 1003);
    EXPECT_EQ(findParamByName(nullptr, "direct"), nullptr);
}

TEST(OptionTable, ValueArraysAndDefaultPositions) {
    const ParamRecord& algorithm = ParamTable[paramPositionForName("algorithm")];
    // defaultPos is an index into values and not a value itself: entry 2 holds the value 0, since
    // two negative values come before it in the ascending list.
    EXPECT_EQ(algorithm.defaultPos, 2);
    EXPECT_EQ(algorithm.values[algorithm.defaultPos].value, 0);
    EXPECT_EQ(paramShownValueCount(algorithm), 6);

    const ParamRecord& bigm = ParamTable[paramPositionForName("presolveop_bigm")];
    ASSERT_EQ(bigm.numValues, 2);
    EXPECT_EQ(bigm.values[0].value, 1);
    EXPECT_STREQ(bigm.values[0].name, "no");
    EXPECT_STREQ(bigm.values[0].macroName, "TX_PRESOLVEOP_BIGM_ON");
    EXPECT_EQ(bigm.defaultPos, 0);

    for (const ParamRecord& rec : ParamTable) {
        if (rec.type != kParamEnum) continue;
        ASSERT_GT(rec.numValues, 0) << rec.name;
        ASSERT_GE(rec.defaultPos, 0);
        ASSERT_LT(rec.defaultPos, rec.numValues);
        // The address test stands in the loop condition, so the ascending order is not demanded of
        // bigm, whose first entry has the value 1. The macro prefix check below still covers it.
        for (int i = 1; i < rec.numValues && &rec != &bigm; ++i)
            EXPECT_LT(rec.values[i - 1].value, rec.values[i].value) << rec.name;
        for (int i = 0; i < rec.numValues; ++i)
            EXPECT_EQ(std::strncmp(rec.values[i].macroName, "TX_", 3), 0) << rec.name;
    }
}

TEST(OptionTable, PublicMacrosHoldTheirValues) {
    // Host programs compile these numbers in, so a changed one would break them without a message;
    // static_assert stops the build instead.
    static_assert(TX_PARAM_FEASTOLABS == 1023 && TX_PARAM_MULTISTART == 1033 && TX_PARAM_MIP_IMPLICATNS == 2014);
    static_assert(TX_PARAM_PRESOLVEDEBUG == 1053 && TX_PARAM_OUTLEV == 1015 && TX_PARAM_DEBUGOPTIONSNAME == 4011);
    static_assert(TX_ALG_INITPT == -2 && TX_ALG_AUTOMATIC == 0 && TX_ALG_ACT_CG == 3 && TX_ALG_MULTI == 5);
    static_assert(TX_LINSOLVER_DENSEQR == 3 && TX_MULTISTART_YES == 1 && TX_MIP_METHOD_MISQP == 3);
    static_assert(TX_PRESOLVEOP_BIGM_ON == 1 && TX_PRESOLVEOP_BIGM_OFF == 0 && TX_OUT_JSONINFO_YES == 1);
    const ParamRecord& ms = ParamTable[paramPositionForName("ms_enable")];
    EXPECT_STREQ(ms.macroName, "TX_PARAM_MULTISTART");
    EXPECT_STREQ(ms.values[1].macroName, "TX_MULTISTART_YES");
}

TEST(OptionTable, FreshContextsHoldTheDefaults) {
    TX_context* top = TXR_new();
    TX_context* child = allocRoleContext(nullptr, nullptr, nullptr, kRoleMipSubsolve);
    ASSERT_TRUE(top && child);
    expectListedDefaults(top, 1e-3);
    expectListedDefaults(child, 1e-6);
    EXPECT_EQ(TXR_free(&top), 0);
    EXPECT_EQ(TXR_free(&child), 0);
}

TEST(OptionTable, ResetRestoresEveryDefault) {
    // A sub-solve context is used so that the reset has to bring back this role's 1e-6 and not the
    // top-level 1e-3.
    TX_context* ctx = allocRoleContext(nullptr, nullptr, nullptr, kRoleMipSubsolve);
    ASSERT_NE(ctx, nullptr);
    // Move every option off its default through the table's own slots.
    for (const ParamRecord& rec : ParamTable) {
        switch (rec.type) {
            case kParamInt:
            // The slot is written directly, past the setters, so the sum may be a value the option
            // would refuse. It differs from the default, so an option the reset misses shows up.
            case kParamEnum: paramIntSlot(ctx->options, rec) += 7; break;
            // NaN is unequal to every number, so a double left out of the reset fails the exact
            // comparison.
            case kParamDouble: paramDoubleSlot(ctx->options, rec) = NAN; break;
            case kParamString: break;
        }
    }
    ctx->options.outlev = 0;  // the outdir check below warns about "x"
    for (const ParamRecord& rec : ParamTable) {
        if (rec.type == kParamString) {
            // A tuner file is read as soon as it is named; "x" does not exist.
            const int expected = rec.id == TX_PARAM_TUNER_OPTIONSFILE ? TX_RC_FILE_OPEN_ERROR : 0;
            ASSERT_EQ(TXR_set_char_param(ctx, rec.id, "x"), expected) << rec.name;
        }
    }
    ctx->options.outdir = duplicateString(ctx, "x");  // refused by the check, so set directly
    EXPECT_EQ(TXR_reset_params_to_defaults(ctx), 0);
    // The string slots must be null again, so the texts set above have to be gone from the block.
    expectListedDefaults(ctx, 1e-6);
    EXPECT_EQ(TXR_free(&ctx), 0);
}

}  // namespace
