// Assembly of the AUG and KKT values on a synthetic barrier state: the matrices
// against their block formulas, the entry counts of every form, the
// regularisation rules, the guarded eliminations and the storage finish.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "assembly_state.h"

namespace {

struct AssemblyFixture : LinsysFixture {
    void SetUp() override {
        LinsysFixture::SetUp();
        ASSERT_EQ(runArmed(ctx, false, [&] {
                      ensureLinearSystems(ctx);
                      return 0;
                  }),
                  0);
    }
    void build(const StateRecipe& recipe) {
        ASSERT_EQ(runArmed(ctx, false, [&] {
                      buildState(ctx, recipe);
                      return 0;
                  }),
                  0);
        BarrierState& st = b();
        st.mu = 0.2;
        st.feasError = 0.5;
        st.optError = 0.1;
        st.pertH = 0.25;
        st.iterationCount = 4;
    }
    BarrierState& b() { return *ctx->barrier; }
    LinearSystem& sys(bool kkt) {
        return kkt ? static_cast<LinearSystem&>(*ctx->kktSystem) : static_cast<LinearSystem&>(*ctx->augSystem);
    }
    // Sizes and sets up a system of `form` for `code`.
    int prepare(bool kkt, int32_t code, int32_t form) {
        sys(kkt).code = code;
        sys(kkt).form = form;
        return runArmed(ctx, false, [&] {
            if (kkt) {
                barrierKKTsize(ctx);
                barrierKKTsetup(ctx);
            } else {
                sizeaug(ctx);
                setupaug(ctx);
            }
            return 0;
        });
    }
    int assemble(bool kkt, int32_t regularize = 1) {
        return runArmed(ctx, false, [&] {
            if (kkt)
                barrierKKTassemble(ctx, regularize);
            else
                assembleaug(ctx);
            return 0;
        });
    }
    Reg used(bool kkt) { return {sys(kkt).eqRegularization, ctx->ineqRegularization}; }
};

StateRecipe baseWithElimination() {
    StateRecipe s;
    s.elim = true;
    return s;
}

// Cones, an L2-norm constraint, a fixed variable and an elastic variable.
StateRecipe rich(bool lowRank = false) {
    StateRecipe s;
    s.cones = true;
    s.lowRank = lowRank;
    s.l2 = true;
    s.fixed = true;
    s.elastic = true;
    return s;
}

// ---- the matrices against their formulas ----------------------------------------

struct FormulaCase {
    const char* name;
    StateRecipe recipe;
    bool kkt;
    int32_t form;
    bool feasibleStay = false;  // the other constraint rows lose their regularisation
};

TEST_F(AssemblyFixture, AssembledMatricesMatchTheirFormulas) {
    const FormulaCase cases[] = {
        {"aug base", baseWithElimination(), false, kFormSlacks},
        {"aug base", baseWithElimination(), false, kFormBounds},
        {"aug base", baseWithElimination(), false, kFormIneqs},
        {"kkt base", baseWithElimination(), true, kFormSlacks},
        {"kkt base", baseWithElimination(), true, kFormBounds},
        {"kkt base", baseWithElimination(), true, kFormIneqs},
        {"aug rich", rich(), false, kFormSlacks},
        {"aug rich", rich(), false, kFormBounds},
        {"kkt rich", rich(), true, kFormSlacks},
        {"kkt rich", rich(), true, kFormBounds},
        {"aug rich feasible", rich(), false, kFormSlacks, true},
        {"kkt rich feasible", rich(), true, kFormBounds, true},
    };
    for (const FormulaCase& c : cases)
        for (int32_t code : {kSolverMa57, kSolverPardiso, kSolverMa97}) {
            SCOPED_TRACE(testing::Message() << c.name << " form " << c.form << " code " << code);
            build(c.recipe);
            // Bounds of x1 are honoured: its two bound rows carry no regularisation.
            b().honourBounds[1] = c.recipe.elastic ? 1 : 0;
            b().feasibleMode = b().stayFeasible = c.feasibleStay ? 1 : 0;
            ASSERT_EQ(prepare(c.kkt, code, c.form), 0);
            sys(c.kkt).regularizeRound = 3;
            ASSERT_EQ(assemble(c.kkt), 0);
            const Reg r = used(c.kkt);
            EXPECT_GT(r.q, 0.0);
            EXPECT_EQ(r.reg, c.feasibleStay ? 0.0 : r.q);
            expectSameMatrix(denseOf(sys(c.kkt)), expectedMatrix(b(), c.kkt, c.form, r));
        }
}

// While the KKT storage stands in for the AUG system it holds exactly the AUG
// matrix: identity primal block (also on the L2 auxiliaries' created
// diagonals), identity cones, the AUG regularisation; nothing of the KKT is touched.
TEST_F(AssemblyFixture, KktHoldingAugIsTheAugMatrix) {
    for (int32_t form : {kFormSlacks, kFormBounds})
        for (int32_t code : {kSolverMa57, kSolverPardiso}) {
            SCOPED_TRACE(testing::Message() << "form " << form << " code " << code);
            build(rich());
            b().honourBounds[1] = 1;
            ASSERT_EQ(prepare(false, kSolverMa57, form), 0);
            ctx->augSystem->regularizeRound = 3;
            ASSERT_EQ(assemble(false), 0);
            const Dense augMatrix = denseOf(*ctx->augSystem);
            const double augReg = ctx->augSystem->eqRegularization;

            KKTSystem& kkt = *ctx->kktSystem;
            ASSERT_EQ(prepare(true, code, form), 0);
            ctx->augSystem->eqRegularization = 0.0;
            ctx->augSystem->solvedThroughKkt = 1;
            ctx->augSystem->factorsCurrent = 1;
            kkt.kktHoldsAug = 1;
            kkt.eqRegularization = 7.0;
            std::fill(kkt.rowRegularization, kkt.rowRegularization + b().layout.mSys, 5.0);
            ASSERT_EQ(assemble(true), 0);
            expectSameMatrix(denseOf(kkt), augMatrix);
            expectSameMatrix(denseOf(kkt), expectedMatrix(b(), true, form, used(false), true));
            EXPECT_EQ(ctx->augSystem->eqRegularization, augReg);
            EXPECT_EQ(kkt.eqRegularization, 7.0);
            EXPECT_EQ(kkt.rowRegularization[0], 5.0);
            EXPECT_EQ(b().pertH, 0.25);
            EXPECT_EQ(ctx->augSystem->factorsCurrent, 1);

            // A true KKT matrix in the same storage makes the AUG factors stale.
            kkt.kktHoldsAug = 0;
            ASSERT_EQ(assemble(true), 0);
            EXPECT_EQ(ctx->augSystem->factorsCurrent, 0);
            ctx->augSystem->solvedThroughKkt = 0;
        }
}

// ---- sizes -------------------------------------------------------------------------

// Every form of both systems: the dimension of the size table, and the
// assembly fills every slot of every row, nnz entries in all.
TEST_F(AssemblyFixture, EntriesPlacedMatchTheSizesOfEveryForm) {
    struct Case {
        const char* name;
        StateRecipe recipe;
    };
    StateRecipe lbfgs = rich();
    lbfgs.cones = false;
    lbfgs.hessopt = 6;
    StateRecipe gaussNewton = rich();
    gaussNewton.hessopt = 7;
    // Quasi-Newton Hessians cover the model variables only: no bounded added variables.
    StateRecipe bfgs = rich(true);
    bfgs.l2 = false;
    bfgs.elastic = false;
    bfgs.hessopt = 2;
    const Case cases[] = {
        {"base", baseWithElimination()}, {"rich dense cones", rich()}, {"rich low-rank cones", rich(true)},
        {"l-bfgs", lbfgs},               {"gauss-newton", gaussNewton}, {"bfgs", bfgs},
    };
    for (const Case& c : cases)
        for (bool kkt : {false, true})
            for (int32_t form : {kFormFull, kFormSlacks, kFormBounds, kFormIneqs}) {
                if (form == kFormFull && c.recipe.cones) continue;  // no pattern for cones in form 0
                if (form == kFormIneqs && !c.recipe.elim) continue;
                SCOPED_TRACE(testing::Message() << c.name << (kkt ? " kkt" : " aug") << " form " << form);
                build(c.recipe);
                ASSERT_EQ(prepare(kkt, kSolverMa57, form), 0);
                ASSERT_EQ(assemble(kkt), 0);
                const BarrierLayout& L = b().layout;
                const LinearSystem& s = sys(kkt);
                int64_t dim = L.nSys + L.mSys;
                if (form == kFormFull) dim = L.nFull() + L.mSys;
                if (form == kFormBounds) dim = L.nSys + L.generalRows() + L.fixedRows();
                if (form == kFormIneqs) dim = L.nSys + L.mSys - b().elim.nElimRows;
                if (kkt && c.recipe.lowRank && (form == kFormSlacks || form == kFormBounds)) dim += 2 * L.nCones();
                EXPECT_EQ(s.dim, dim);
                int64_t placed = 0;
                for (int32_t r = 0; r < s.dim; ++r) {
                    EXPECT_EQ(s.rowFill[r], s.rowStart[r + 1] - s.rowStart[r]) << "row " << r;
                    placed += s.rowFill[r];
                }
                EXPECT_EQ(placed, s.nnz);
                for (int64_t p = 0; p < s.nnz; ++p) EXPECT_TRUE(std::isfinite(s.values[p]));
            }
}

// ---- regularisation ------------------------------------------------------------------

struct RegCase {
    const char* name;
    bool kkt = false;
    bool holdsAug = false;
    int32_t round = 0, now = 0, second = 0, iteration = 4;
    double feas = 0.5, opt = 0.1, mu = 0.2;
    int32_t code = kSolverMa27;
    int64_t icntl7 = 1;
    double pivottol = 1e-8;
    int32_t feasibleMode = 0, stay = 0, conHonour = 0, unconstrained = 0;
    double prevEq = 0.0, prevIneq = 0.0, pertH = 0.0;
    bool bare = false;
    int32_t regularize = 1;
    // expected
    double eq, ineq, pertHAfter = 0.0, floor = -1.0;
};

TEST_F(AssemblyFixture, RegularisationRules) {
    std::vector<RegCase> cases;
    auto add = [&](RegCase c) { cases.push_back(c); };
    // AUG: 1e-8 min(e, mu) while a round asks for it, e = max(feasibility, optimality).
    add({.name = "aug no round", .eq = 0.0, .ineq = 0.0});
    add({.name = "aug round 3", .round = 3, .feas = 2e-3, .opt = 1e-3, .eq = 2e-11, .ineq = 2e-11});
    add({.name = "aug asked now", .now = 1, .opt = 1.0, .mu = 1e-4, .eq = 1e-12, .ineq = 1e-12});
    add({.name = "aug round 2 is not enough", .round = 2, .eq = 0.0, .ineq = 0.0});
    add({.name = "aug mu 0", .round = 3, .mu = 0.0, .eq = 5e-9, .ineq = 5e-9});
    add({.name = "aug capped", .round = 3, .feas = 10.0, .mu = 5.0, .eq = 1e-8, .ineq = 1e-8});
    add({.name = "aug iteration 0 negligible", .round = 3, .iteration = 0, .feas = 1e-9, .opt = 0.0, .mu = 1e-3,
         .eq = 1e-8, .ineq = 1e-8});
    add({.name = "aug iteration 1 negligible", .round = 3, .iteration = 1, .feas = 1e-9, .opt = 0.0, .mu = 1e-3,
         .eq = 1e-17, .ineq = 1e-17});
    add({.name = "aug ma57 without pivoting", .code = kSolverMa57, .icntl7 = 3, .eq = 1e-15, .ineq = 1e-15});
    add({.name = "aug ma57 pivoting", .round = 3, .code = kSolverMa57, .icntl7 = 1, .eq = 2e-9, .ineq = 2e-9});
    add({.name = "aug pivottol 0", .pivottol = 0.0, .eq = 1e-15, .ineq = 1e-15});
    add({.name = "aug feasible stay", .round = 3, .feasibleMode = 1, .stay = 1, .eq = 2e-9, .ineq = 0.0});
    add({.name = "aug feasible honour", .round = 3, .feasibleMode = 1, .conHonour = 1, .eq = 2e-9, .ineq = 0.0});
    add({.name = "aug feasible alone", .round = 3, .feasibleMode = 1, .eq = 2e-9, .ineq = 2e-9});
    add({.name = "aug stay outside feasible mode", .round = 3, .stay = 1, .eq = 2e-9, .ineq = 2e-9});
    // KKT: min(0.01 e, mu, 1e-8), without mu when there are no slacks; the pivot floor always.
    add({.name = "kkt no round", .kkt = true, .feas = 1e-7, .opt = 0.0, .eq = 0.0, .ineq = 0.0, .floor = 1e-9});
    add({.name = "kkt round 3", .kkt = true, .round = 3, .eq = 1e-8, .ineq = 1e-8, .floor = 1e-8});
    add({.name = "kkt mu smallest", .kkt = true, .round = 3, .feas = 1e-8, .opt = 0.0, .mu = 1e-11, .eq = 1e-11,
         .ineq = 1e-11, .floor = 1e-11});
    add({.name = "kkt no slacks ignores mu", .kkt = true, .round = 3, .feas = 1e-8, .opt = 0.0, .mu = 1e-12,
         .bare = true, .eq = 1e-10, .ineq = 1e-10, .floor = 1e-10});
    add({.name = "kkt second counter", .kkt = true, .second = 3, .eq = 1e-8, .ineq = 1e-8, .pertHAfter = 1e-15});
    add({.name = "kkt second counter keeps larger pertH", .kkt = true, .second = 3, .pertH = 1e-3, .eq = 1e-8,
         .ineq = 1e-8, .pertHAfter = 1e-3});
    add({.name = "kkt now after regularised", .kkt = true, .now = 1, .prevEq = 1e-9, .eq = 1e-8, .ineq = 1e-8,
         .pertHAfter = 1e-15});
    add({.name = "kkt now first time", .kkt = true, .now = 1, .eq = 1e-8, .ineq = 1e-8, .pertHAfter = 0.0});
    add({.name = "kkt now unconstrained", .kkt = true, .now = 1, .unconstrained = 1, .eq = 1e-8, .ineq = 1e-8,
         .pertHAfter = 1e-15});
    add({.name = "kkt round 3 keeps pertH", .kkt = true, .round = 3, .prevEq = 1e-9, .eq = 1e-8, .ineq = 1e-8});
    add({.name = "kkt ma57 without pivoting", .kkt = true, .code = kSolverMa57, .icntl7 = 2, .eq = 1e-15,
         .ineq = 1e-15});
    add({.name = "kkt feasible stay", .kkt = true, .round = 3, .feasibleMode = 1, .stay = 1, .eq = 1e-8,
         .ineq = 0.0});
    add({.name = "kkt reuses stored values", .kkt = true, .round = 3, .prevEq = 3e-9, .prevIneq = 4e-9,
         .regularize = 0, .eq = 3e-9, .ineq = 4e-9, .floor = 1e-8});
    // Holding the AUG matrix: the AUG rule on the AUG's rounds, stored as the AUG's value.
    add({.name = "kkt holding aug", .kkt = true, .holdsAug = true, .round = 3, .eq = 2e-9, .ineq = 2e-9});
    add({.name = "kkt holding aug, kkt rounds ignored", .kkt = true, .holdsAug = true, .second = 3, .eq = 0.0,
         .ineq = 0.0});

    for (const RegCase& c : cases) {
        SCOPED_TRACE(c.name);
        StateRecipe recipe;
        recipe.bare = c.bare;
        build(recipe);
        BarrierState& st = b();
        st.iterationCount = c.iteration;
        st.feasError = c.feas;
        st.optError = c.opt;
        st.mu = c.mu;
        st.feasibleMode = c.feasibleMode;
        st.stayFeasible = c.stay;
        st.unconstrained = c.unconstrained;
        st.pertH = c.pertH;
        ctx->options.linsolver_pivottol = c.pivottol;
        if (c.conHonour) {
            ASSERT_EQ(runArmed(ctx, false, [&] {
                          resizeIntArray(ctx, &ctx->conHonorBnds, 3);
                          return 0;
                      }),
                      0);
        }
        ASSERT_EQ(prepare(false, c.kkt ? kSolverMa27 : c.code, kFormSlacks), 0);
        if (c.kkt) {
            ASSERT_EQ(prepare(true, c.code, kFormSlacks), 0);
        }
        AugSystem& aug = *ctx->augSystem;
        KKTSystem& kkt = *ctx->kktSystem;
        LinearSystem& own = sys(c.kkt);
        own.words.ma57.icntl[6] = c.icntl7;
        // Rounds belong to the system whose rule applies.
        LinearSystem& rounds = c.holdsAug ? static_cast<LinearSystem&>(aug) : own;
        rounds.regularizeRound = c.round;
        rounds.regularizeNow = c.now;
        kkt.secondRegularizeRound = c.second;
        kkt.kktHoldsAug = c.holdsAug ? 1 : 0;
        kkt.eqRegularization = c.prevEq;
        ctx->ineqRegularization = c.prevIneq;

        ASSERT_EQ(assemble(c.kkt, c.regularize), 0);
        const double eq = c.holdsAug ? aug.eqRegularization : own.eqRegularization;
        EXPECT_DOUBLE_EQ(eq, c.eq);
        EXPECT_DOUBLE_EQ(ctx->ineqRegularization, c.ineq);
        EXPECT_DOUBLE_EQ(st.pertH, c.pertHAfter);
        if (c.floor >= 0.0) {
            EXPECT_DOUBLE_EQ(kkt.pivotFloor, c.floor);
        }
        // The equality row carries -eq, an inequality row its regularisation.
        const LinearSystem& placed = sys(c.kkt);
        const Dense d = denseOf(placed);
        const int32_t nSys = st.layout.nSys;
        EXPECT_DOUBLE_EQ(d.at(nSys, nSys), -eq);
        if (!c.bare && c.kkt && !c.holdsAug) {
            EXPECT_DOUBLE_EQ(d.at(nSys + 1, nSys + 1), -st.slackWeightInv[0] - c.ineq);
            EXPECT_EQ(kkt.rowRegularization[0], eq);
            EXPECT_EQ(kkt.rowRegularization[1], c.ineq);
        }
        aug.regularizeRound = aug.regularizeNow = 0;
        kkt.regularizeRound = kkt.regularizeNow = 0;
        freeArray(&ctx->conHonorBnds);
    }
}

// ---- guarded eliminations --------------------------------------------------------------

// A zero slack, tail value or barrier weight gives the cap 1e20 instead of a
// division by zero; a non-positive multiplier counts as 2^-52; every stored
// value stays finite.
TEST_F(AssemblyFixture, EliminationsOfZeroSlacksAreCapped) {
    struct Case {
        const char* name;
        bool kkt;
        int32_t form;
        int what;  // 0 tail value of bound row 0, 1 slack of row 2, 2 slack weight of bound row 0, 3 multiplier of row 2
        double value;
        int32_t scaleIndex;
        double scale;
    };
    const double slack2 = 0.5 + 0.1 * 1;  // the second inequality's slack
    const Case cases[] = {
        {"aug form 2 zero tail value", false, kFormBounds, 0, 0.0, 0, 1e20},
        {"aug form 3 zero slack", false, kFormIneqs, 1, 0.0, 1, 1e20},
        {"kkt form 2 zero weight", true, kFormBounds, 2, 0.0, 0, 1e20},
        {"kkt form 2 denormal weight", true, kFormBounds, 2, 1e-320, 0, 1e20},
        {"kkt form 3 zero slack", true, kFormIneqs, 1, 0.0, 1, 1e20},
        {"kkt form 3 negative slack", true, kFormIneqs, 1, -0.5, 1, 1e20},
        {"kkt form 3 negative multiplier", true, kFormIneqs, 3, -1.0, 1, 0x1p-52 / slack2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        build(baseWithElimination());
        BarrierState& st = b();
        st.mu = 0.0;  // no regularisation: the weight alone is the divisor
        const BarrierLayout& L = st.layout;
        switch (c.what) {
            case 0: st.jac.values[L.jacNnz - L.boundPairs] = c.value; break;
            case 1: st.x[L.slackOfRow(2)] = c.value; break;
            case 2: st.slackWeightInv[L.ineqRows] = c.value; break;
            case 3: st.lambda[2] = c.value; break;
        }
        ASSERT_EQ(prepare(c.kkt, kSolverMa57, c.form), 0);
        ASSERT_EQ(assemble(c.kkt), 0);
        const LinearSystem& s = sys(c.kkt);
        EXPECT_DOUBLE_EQ(s.elimScale[c.scaleIndex], c.scale);
        for (int64_t p = 0; p < s.nnz; ++p) EXPECT_TRUE(std::isfinite(s.values[p])) << "entry " << p;
        // The solves read E unscaled.
        for (int64_t k = 0; k < st.elim.nElimNnz && c.form == kFormIneqs; ++k) {
            bool found = false;
            for (int64_t j = 0; j < L.jacNnz; ++j)
                found = found || (st.elim.elimPos[j] == k && st.jac.values[j] == st.elim.elimRows.values[k]);
            EXPECT_TRUE(found) << "E entry " << k;
        }
    }
}

// ---- storage finish -----------------------------------------------------------------------

// Code 6 lifts primal diagonals below the pivot floor to it; a row that does
// not hold its diagonal (a quasi-Newton Hessian without it) keeps its first value.
TEST_F(AssemblyFixture, PardisoLiftsSmallPrimalPivots) {
    build(StateRecipe{});
    BarrierState& st = b();
    st.feasError = 1.0;
    st.mu = 1.0;
    st.pertH = 0.0;
    st.hessValues[2] = -1e-12;  // diagonal of x0
    ASSERT_EQ(prepare(true, kSolverPardiso, kFormSlacks), 0);
    ASSERT_EQ(assemble(true, 0), 0);
    const KKTSystem& kkt = *ctx->kktSystem;
    EXPECT_EQ(kkt.pivotFloor, 1e-8);
    Dense d = denseOf(kkt);
    EXPECT_EQ(d.at(0, 0), 1e-8);
    EXPECT_EQ(d.at(2, 2), 1e-8);  // the created diagonal of x2, pertH = 0
    EXPECT_EQ(d.at(1, 1), 1.5);

    StateRecipe bfgs;
    bfgs.hessopt = 2;
    build(bfgs);
    b().jac.values[2] = 1e-12;  // x2 in the equality row: row 2's first entry
    b().feasError = 1.0;
    b().mu = 1.0;
    ASSERT_EQ(prepare(true, kSolverPardiso, kFormSlacks), 0);
    ASSERT_EQ(assemble(true, 0), 0);
    d = denseOf(*ctx->kktSystem);
    EXPECT_EQ(d.at(2, b().layout.nSys), 1e-12);
    EXPECT_EQ(d.at(2, 2), 0.0);
}

// Form 2 puts each bound row's weight on its variable's diagonal; a variable
// whose row has none in the pattern is refused rather than written elsewhere.
TEST_F(AssemblyFixture, BoundOnARowWithoutDiagonalIsRefused) {
    StateRecipe recipe;
    recipe.elastic = true;  // the penalty variable is bounded and has no Hessian entry
    recipe.hessopt = 2;
    build(recipe);
    ASSERT_EQ(prepare(true, kSolverMa57, kFormBounds), 0);
    EXPECT_EQ(assemble(true), TX_RC_INTERNAL_ERROR);
}

// ---- primal blocks -------------------------------------------------------------------------

// L-BFGS: theta on the model variables, 1e-15 on the linear ones, 0 on the
// added variables, theta on the L2 auxiliaries; nothing of pertH.
TEST_F(AssemblyFixture, LbfgsDiagonal) {
    StateRecipe recipe = rich();
    recipe.cones = false;
    recipe.hessopt = 6;
    build(recipe);
    BarrierState& st = b();
    st.lbfgsTheta = 0.7;
    std::vector<int32_t> mask(5, 0);
    mask[1] = 1;
    ASSERT_EQ(runArmed(ctx, false, [&] {
                  trackedCopy(ctx, &ctx->linearVarMask, mask);
                  return 0;
              }),
              0);
    ASSERT_EQ(prepare(true, kSolverMa57, kFormSlacks), 0);
    ASSERT_EQ(assemble(true), 0);
    const Dense d = denseOf(*ctx->kktSystem);
    const double want[] = {0.7, 1e-15, 0.7, 0.7, 0.7, 0.0, 0.7, 0.7};  // x0-x4, penalty, two auxiliaries
    ASSERT_EQ(st.layout.nSys, 8);
    for (int32_t j = 0; j < 8; ++j) EXPECT_EQ(d.at(j, j), want[j]) << "variable " << j;
}

// The complementarity penalty lands on the pairs' entries: the Hessian entry
// holding a pair, or the entry the pattern appended for it; never while the
// KKT storage holds the AUG matrix.
TEST_F(AssemblyFixture, ComplementarityPenaltyOnThePairEntries) {
    struct Case {
        int32_t hessopt;
        bool holdsAug;
        int32_t code;
    };
    const Case cases[] = {{1, false, kSolverMa57}, {1, false, kSolverPardiso}, {6, false, kSolverPardiso},
                          {1, true, kSolverMa57}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "hessopt " << c.hessopt << " holdsAug " << c.holdsAug << " code " << c.code);
        Dense matrix[2];
        for (int32_t on : {0, 1}) {
            StateRecipe recipe;
            recipe.hessopt = c.hessopt;
            build(recipe);
            BarrierState& st = b();
            // (1, 0) is the Hessian's entry 1 (exact Hessian only); (4, 2) is not in the pattern.
            const int64_t nnz = st.hessNnz;
            const std::vector<int64_t> pos =
                c.hessopt == 6 ? std::vector<int64_t>{nnz, nnz + 1} : std::vector<int64_t>{1, nnz};
            ASSERT_EQ(runArmed(ctx, false, [&] {
                          trackedCopy(ctx, &st.compFirst, std::vector<int32_t>{1, 4});
                          trackedCopy(ctx, &st.compSecond, std::vector<int32_t>{0, 2});
                          trackedCopy(ctx, &st.compHessPos, pos);
                          return 0;
                      }),
                      0);
            st.compPairCount = 2;
            st.compPenalty.penaltyOn = on;
            st.compPenalty.rho = 3.0;
            st.lbfgsTheta = 1.0;
            ASSERT_EQ(prepare(true, c.code, kFormSlacks), 0);
            ctx->kktSystem->kktHoldsAug = c.holdsAug ? 1 : 0;
            ASSERT_EQ(assemble(true), 0);
            matrix[on] = denseOf(*ctx->kktSystem);
        }
        ASSERT_EQ(matrix[0].n, matrix[1].n);
        for (int32_t i = 0; i < matrix[0].n; ++i)
            for (int32_t j = 0; j < matrix[0].n; ++j) {
                const bool pair = (i == 0 && j == 1) || (i == 1 && j == 0) || (i == 2 && j == 4) || (i == 4 && j == 2);
                EXPECT_DOUBLE_EQ(matrix[1].at(i, j) - matrix[0].at(i, j), pair && !c.holdsAug ? 3.0 : 0.0)
                    << "entry (" << i << ", " << j << ")";
            }
    }
}

// Eliminating the two extra rows of the low-rank cone representation gives the
// dense cone block (without regularisation, where the two agree exactly).
TEST_F(AssemblyFixture, LowRankConesGiveTheDenseBlock) {
    Dense dense, lowRank;
    for (bool lr : {false, true}) {
        build(rich(lr));
        ASSERT_EQ(prepare(true, kSolverMa57, kFormSlacks), 0);
        ASSERT_EQ(assemble(true), 0);
        (lr ? lowRank : dense) = denseOf(*ctx->kktSystem);
    }
    ASSERT_EQ(lowRank.n, dense.n + 2);
    const int32_t e1 = dense.n, e2 = dense.n + 1;
    ASSERT_EQ(lowRank.at(e1, e2), 0.0);
    for (int32_t i = 0; i < dense.n; ++i)
        for (int32_t j = 0; j < dense.n; ++j) {
            const double schur = lowRank.at(i, j) - lowRank.at(i, e1) * lowRank.at(e1, j) / lowRank.at(e1, e1) -
                                 lowRank.at(i, e2) * lowRank.at(e2, j) / lowRank.at(e2, e2);
            EXPECT_NEAR(schur, dense.at(i, j), 1e-14) << "entry (" << i << ", " << j << ")";
        }
}

// ---- sizing, reset and release -----------------------------------------------------------

TEST_F(AssemblyFixture, SizeResetAndRelease) {
    build(baseWithElimination());
    AugSystem& aug = *ctx->augSystem;
    KKTSystem& kkt = *ctx->kktSystem;
    const BarrierLayout& L = b().layout;

    // No matrix: the dense QR, an AUG solved through the KKT factors, a KKT
    // outside the direct algorithm.
    ASSERT_EQ(prepare(false, kSolverDenseQr, kFormSlacks), 0);
    EXPECT_EQ(aug.dim, 0);
    EXPECT_EQ(aug.values, nullptr);
    aug.code = kSolverMa57;
    aug.solvedThroughKkt = 1;
    ASSERT_EQ(prepare(false, kSolverMa57, kFormSlacks), 0);
    EXPECT_EQ(aug.nnz, 0);
    aug.solvedThroughKkt = 0;
    ctx->effectiveAlgorithm = 2;
    kkt.code = kSolverMa57;
    ASSERT_EQ(runArmed(ctx, false, [&] {
                  barrierKKTsize(ctx);
                  return 0;
              }),
              0);
    EXPECT_EQ(kkt.dim, 0);
    EXPECT_EQ(kkt.rowStart, nullptr);
    ctx->effectiveAlgorithm = 1;

    // Work sizes of the triplet codes.
    ASSERT_EQ(prepare(false, kSolverMa27, kFormSlacks), 0);
    const int64_t g = 2 * aug.nnz + 3 * aug.dim + 1;
    EXPECT_EQ(aug.tripletWork.keepLength, 3 * aug.dim);
    EXPECT_EQ(aug.tripletWork.ifactLength, std::max<int64_t>(g + g / 2, 100000));
    ASSERT_EQ(prepare(false, kSolverMa57, kFormSlacks), 0);
    EXPECT_EQ(aug.tripletWork.keepLength, 2 * aug.nnz + 6 * aug.dim + 42);
    EXPECT_EQ(aug.tripletWork.workLength, 5 * aug.dim);

    // A problem identified as an LP or QP sets MA57 up without threshold
    // pivoting; a reset into another form turns it back on.
    b().problemIsLpOrQp = 1;
    ASSERT_EQ(prepare(false, kSolverMa57, kFormBounds), 0);
    ASSERT_EQ(prepare(true, kSolverMa57, kFormIneqs), 0);
    EXPECT_EQ(aug.words.ma57.icntl[6], 3);
    EXPECT_EQ(aug.elimScale != nullptr, true);
    aug.factorsCurrent = aug.formUpdateRequested = kkt.formUpdateRequested = 1;
    ASSERT_EQ(runArmed(ctx, false, [&] {
                  resetaug(ctx, kFormSlacks);
                  barrierKKTreset(ctx, kFormSlacks);
                  return 0;
              }),
              0);
    for (LinearSystem* s : {static_cast<LinearSystem*>(&aug), static_cast<LinearSystem*>(&kkt)}) {
        EXPECT_EQ(s->form, kFormSlacks);
        EXPECT_EQ(s->dim, L.nSys + L.mSys);
        EXPECT_EQ(s->words.ma57.icntl[6], 1);
        EXPECT_EQ(s->analysisNeeded, 1);
        EXPECT_EQ(s->formUpdateRequested, 0);
        EXPECT_EQ(s->elimScale, nullptr);
        EXPECT_EQ(s->rowStart[s->dim], s->nnz + 1);
    }
    EXPECT_EQ(aug.factorsCurrent, 0);
    EXPECT_EQ(kkt.mergedCol, nullptr);
    ASSERT_EQ(assemble(false), 0);
    ASSERT_EQ(assemble(true), 0);

    // Release: every array; code 6 also lets its factorisation go.
    ASSERT_EQ(prepare(true, kSolverPardiso, kFormSlacks), 0);
    kkt.words.pardiso.memoryHeld = 1;
    ASSERT_EQ(runArmed(ctx, false, [&] {
                  freeaug(ctx);
                  barrierKKTfree(ctx);
                  return 0;
              }),
              0);
    EXPECT_EQ(kkt.words.pardiso.memoryHeld, 0);
    EXPECT_EQ(aug.values, nullptr);
    EXPECT_EQ(kkt.values, nullptr);
    EXPECT_EQ(kkt.diagPos, nullptr);
    EXPECT_EQ(kkt.rowRegularization, nullptr);
}

}  // namespace
