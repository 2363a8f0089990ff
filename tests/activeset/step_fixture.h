// HS71 (optionally with the linear row x1 + x2 + x3 + x4 <= 20) loaded
// through the C API and initialised by the active-set method, then handed to
// a test body with the Hessian products, the systems' solves and the Cauchy
// search scripted: at the start (1, 5, 5, 1) the rows are the equality row 12
// (gradient (2, 10, 10, 2)), the inequality row 0 (gradient (25, 5, 5, 25))
// and, when present, the linear row 8 (gradient (-1, -1, -1, -1)); the
// objective gradient is (12, 1, 2, 11); nu is 10; every bound is [1, 5].
#pragma once

#include <functional>
#include <vector>

#include "activeset/activeset_steps.h"
#include "activeset_fixture.h"

namespace activeset_test {

struct StepScript {
    double hessDiagonal = 2.0;  // H = hessDiagonal I
    bool productFails = false;
    // Solves: see the right-hand side, write the solution into it.
    std::function<void(std::vector<double>& rhs)> aug;
    std::function<void(std::vector<double>& rhs)> kkt;
    int productCalls = 0;
    // Variable entries of the AUG system's right-hand side; -1: n. The
    // assemblies and factorisations of the AUG system, by mode.
    int32_t augColumns = -1;
    std::vector<int32_t> augAssemblies, augFactorisations;
    // The Cauchy search: what it was given, and what it answers.
    struct Search {
        int calls = 0;
        int32_t mode = -1;
        double startStep = 0.0, reference = 0.0;
        double step = 0.5, model = -3.0, linear = -4.0;
        int result = 0;
    } search;
};

inline StepScript* gStep = nullptr;

inline int scriptedHessVecAdd(TX_context* ctx, const double* v, const double* z, double* y) {
    ++gStep->productCalls;
    if (gStep->productFails) {
        ctx->work.returnCode = TX_RC_EVAL_ERROR;
        ctx->work.statusWord = kStatusFinished;
        return 1;
    }
    for (int32_t j = 0; j < ctx->activeSet->sizes.n; ++j) y[j] = gStep->hessDiagonal * v[j] + z[j];
    return 0;
}

inline void scriptedSolve(TX_context* ctx, int32_t columns, const std::function<void(std::vector<double>&)>& solve,
                          double* rhs) {
    const ActiveSetState& s = *ctx->activeSet;
    std::vector<double> v(rhs, rhs + (columns < 0 ? s.sizes.n : columns) + s.ws.wsCount);
    if (solve) solve(v);
    std::copy(v.begin(), v.end(), rhs);
}
inline void scriptedSolveAug(TX_context* ctx, double* rhs, int32_t) {
    scriptedSolve(ctx, gStep->augColumns, gStep->aug, rhs);
}
inline void scriptedSolveKkt(TX_context* ctx, double* rhs, int32_t) {
    scriptedSolve(ctx, -1, gStep->kkt, rhs);
}
inline void scriptedAssembleAug(TX_context*, int32_t mode) { gStep->augAssemblies.push_back(mode); }
inline void scriptedFactorAug(TX_context*, int32_t mode) { gStep->augFactorisations.push_back(mode); }

inline int scriptedSearch(TX_context*, int32_t mode, const double*, const double*, double startStep, double reference,
                          double* step, double* modelValue, double* linearValue) {
    StepScript::Search& k = gStep->search;
    ++k.calls;
    k.mode = mode;
    k.startStep = startStep;
    k.reference = reference;
    *step = k.step;
    *modelValue = k.model;
    *linearValue = k.linear;
    return k.result;
}

inline ActiveSetStepHooks stepHooks() {
    ActiveSetStepHooks h{};
    h.actsetHessVecAdd = &scriptedHessVecAdd;
    h.actsetSolveAug = &scriptedSolveAug;
    h.actsetSolveKKT = &scriptedSolveKkt;
    h.actsetAssembleAug = &scriptedAssembleAug;
    h.actsetFactorAug = &scriptedFactorAug;
    h.eqpBacktrackSearch = &scriptedSearch;
    return h;
}
inline const ActiveSetStepHooks kStepHooks = stepHooks();

struct StepTest : ActiveSetTest {
    StepScript step;
    bool ran = false;

    void SetUp() override {
        ActiveSetTest::SetUp();
        gStep = &step;
    }
    void TearDown() override {
        ActiveSetTest::TearDown();
        gStep = nullptr;
    }
    void load(bool withLinearRow = false) { loadHs71Rows(withLinearRow); }
    void fresh(bool withLinearRow = false) {
        renew();
        step = StepScript{};
        gStep = &step;
        ran = false;
        load(withLinearRow);
    }
    // Runs `body` on the initialised method with the scripted routines;
    // returns TX_solve's code.
    int run(std::function<void(TX_context*, ActiveSetState&)> body) {
        script.activeSet = [this, body](TX_context* c) {
            if (!activeSetInit(c)) return;
            setActiveSetStepHooks(c, &kStepHooks);
            body(c, *c->activeSet);
            ran = true;
            setActiveSetStepHooks(c, nullptr);
            closeActiveSetDebugFiles(c);
            c->work.statusWord = kStatusFinished;
        };
        const int rc = TX_solve(ctx);
        EXPECT_TRUE(ran) << "the initialisation failed";
        return rc;
    }
};

}  // namespace activeset_test
