// MPS tests: a temporary folder for the files they write, and a snapshot of
// everything a read builds in a model, taken from the context's own records.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "api/linear_structure.h"
#include "api/model_instance.h"
#include "core/context.h"
#include "puts_capture.h"
#include "tarvex.h"
#include "temp_folder.h"

// A term of the model: owner -1 for the objective, else the constraint; the
// second variable -1 for a linear term. Quadratic values are as stored
// (2c for c x_i^2).
struct ModelTerm {
    int owner, var1, var2;
    double value;
    bool operator<(const ModelTerm& o) const {
        return std::tie(owner, var1, var2, value) < std::tie(o.owner, o.var1, o.var2, o.value);
    }
    bool operator==(const ModelTerm& o) const = default;
};

struct ModelSnapshot {
    int n = 0, m = 0, goal = 0;
    double objConstant = 0.0;
    std::vector<double> varLo, varUp, conLo, conUp;
    std::vector<int> varTypes;
    std::vector<std::string> varNames, conNames;
    std::vector<ModelTerm> terms;  // sorted
    bool operator==(const ModelSnapshot& o) const = default;
};

inline std::string nameAt(char* const* names, int i) { return names && names[i] ? names[i] : ""; }

inline ModelSnapshot snapshot(const TX_context* ctx) {
    ModelSnapshot s;
    s.n = ctx->app_n;
    s.m = ctx->app_m;
    s.goal = ctx->objectiveGoal;
    const ModelInstance* model = ctx->modelInstance;
    s.objConstant = model->objConstant;
    for (int j = 0; j < s.n; ++j) {
        s.varLo.push_back(ctx->app_xLoBnds[j]);
        s.varUp.push_back(ctx->app_xUpBnds[j]);
        s.varTypes.push_back(ctx->varTypes[j]);
        s.varNames.push_back(nameAt(ctx->varNames, j));
    }
    for (int i = 0; i < s.m; ++i) {
        s.conLo.push_back(ctx->app_cLoBnds[i]);
        s.conUp.push_back(ctx->app_cUpBnds[i]);
        s.conNames.push_back(nameAt(ctx->conNames, i));
    }
    const LinearStructure* linear = model->linear;
    for (int64_t k = 0; k < linear->objTermCount; ++k) s.terms.push_back({-1, linear->objVars[k], -1, linear->objCoefs[k]});
    for (int64_t e = 0; e < model->jacEntryCount; ++e)
        if (model->jacSources[e] == kSourceLinear)
            s.terms.push_back({model->jacIndexCons[e], model->jacIndexVars[e], -1, model->jacValues[e]});
    for (int64_t e = 0; e < model->hessEntryCount; ++e)
        if (model->hessSources[e] == kSourceQuadratic)
            s.terms.push_back(
                {model->hessOwners[e], model->hessIndexVars1[e], model->hessIndexVars2[e], model->hessValues[e]});
    std::sort(s.terms.begin(), s.terms.end());
    return s;
}

// The terms of one owner, sorted.
inline std::vector<ModelTerm> termsOf(const ModelSnapshot& s, int owner) {
    std::vector<ModelTerm> out;
    for (const ModelTerm& t : s.terms)
        if (t.owner == owner) out.push_back(t);
    return out;
}

constexpr double kMpsInf = 1.7976931348623157e308;

// A new context whose messages the test reads, and a folder for its files.
struct MpsFixture : ::testing::Test {
    TX_context* ctx = nullptr;
    PutsCapture puts;
    TempFolder dir;

    void SetUp() override { renew(); }
    void TearDown() override { EXPECT_EQ(TX_free(&ctx), 0); }
    // Starts over with a new context.
    void renew() {
        if (ctx) TX_free(&ctx);
        ASSERT_EQ(TX_new(&ctx), 0);
        ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
    }
};
