// Child contexts: their roles, their options and the copy of the parent's model.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "api/child_context.h"
#include "api/l2norm_structure.h"
#include "api/linear_structure.h"
#include "api/model_instance.h"
#include "api/quadratic_structure.h"
#include "api/solve.h"
#include "core/guard.h"
#include "core/memory.h"
#include "core/print.h"
#include "hs_problems.h"
#include "puts_capture.h"

namespace {

// Builds a parent model that uses many kinds of term and attribute, copies it into child contexts,
// and checks what the child received, what it owns and what it leaves with the parent. The copy
// tests replace the solve drivers, so TX_solve on the parent assembles the model and then hands
// control to makeChild, which creates the child, copies into it and records the parent's
// evaluation. The driver has no argument for test data, so g_maker carries it and must be set
// before the solve and cleared after it. The other tests call newChildContext and
// copyProblemToChild directly, in that order, and free the child themselves.
int newpt(TX_context*, const double*, const double*, void*) { return 0; }
int linsolver(TX_context*, TX_linsolver_request*, TX_linsolver_result*, void*) { return 0; }
// Writes no result. The tests need its address, to see that the callback pointer reached the
// child; evaluate() leaves callback parts out of its sums.
int evalNothing(TX_context*, TX_callback*, TX_eval_request*, TX_eval_result*, void*) { return 0; }

// Six variables (x1 integer, x2 binary), five constraints and an objective
// with linear, quadratic, L2-norm, constant and callback parts, two
// complementarity pairs, names and per-item attributes.
void buildModel(TX_context* ctx) {
    // The ASSERT macros return from the enclosing function, so this helper has to return void and
    // reports failure through the test framework alone.
    ASSERT_EQ(TX_add_vars(ctx, 6, nullptr), 0);
    ASSERT_EQ(TX_add_cons(ctx, 5, nullptr), 0);
    const int vars[] = {0, 1, 2, 3, 4, 5};
    const int cons[] = {0, 1, 2, 3, 4};
    const int types[] = {0, 1, 2, 0, 0, 0};
    ASSERT_EQ(TX_set_var_types(ctx, 6, vars, types), 0);
    const double lo[] = {-1.0, 0.0, 0.0, 0.0, 0.0, -5.0};
    const double up[] = {4.0, 10.0, 1.0, 3.0, 3.0, 5.0};
    ASSERT_EQ(TX_set_var_lobnds(ctx, 6, vars, lo), 0);
    ASSERT_EQ(TX_set_var_upbnds(ctx, 6, vars, up), 0);
    // The five rows take different bound shapes: row 0 is a range from -2 to 2, rows 1 and 4 have
    // equal bounds, row 2 has a finite bound only above and row 3 only below. The copy of the
    // derived bound kinds is therefore tested on mixed values.
    const double clo[] = {-2.0, 0.0, -DBL_MAX, 1.0, 0.0};
    const double cup[] = {2.0, 0.0, 9.0, DBL_MAX, 0.0};
    ASSERT_EQ(TX_set_con_lobnds(ctx, 5, cons, clo), 0);
    ASSERT_EQ(TX_set_con_upbnds(ctx, 5, cons, cup), 0);

    // Linear constraint terms in (constraint, variable) order.
    const int lc[] = {0, 0, 1, 1, 2};
    // Read with lc and lcoef this gives x0 + 2 x1 in row 0, 3 x2 - x4 in row 1 and 0.5 x0 in row
    // 2. Rows 3 and 4 get no linear term, so the per-row linear flags and row starts are not
    // uniform.
    const int lv[] = {0, 1, 2, 4, 0};
    const double lcoef[] = {1.0, 2.0, 3.0, -1.0, 0.5};
    ASSERT_EQ(TX_add_con_linear_struct(ctx, 5, lc, lv, lcoef), 0);
    const int ov[] = {0, 3};
    const double ocoef[] = {2.0, -1.0};
    ASSERT_EQ(TX_add_obj_linear_struct(ctx, 2, ov, ocoef), 0);
    ASSERT_EQ(TX_add_obj_constant(ctx, 7.0), 0);
    const double constant = 1.5;
    ASSERT_EQ(TX_add_con_constants(ctx, 1, &cons[1], &constant), 0);
    // Quadratic terms by owner: the objective, then constraints 0 and 3.
    ASSERT_EQ(TX_add_obj_quadratic_term(ctx, 4, 4, 1.0), 0);
    // Constraint 0 gets x0*x3 and constraint 3 gets x1*x1 - 2*x2*x4. With the objective's x4*x4
    // this covers squares and cross terms, and rows 1, 2 and 4 stay without quadratic terms.
    const int qc[] = {0, 3, 3};
    const int q1[] = {0, 1, 2};
    const int q2[] = {3, 1, 4};
    const double qcoef[] = {1.0, 1.0, -2.0};
    ASSERT_EQ(TX_add_con_quadratic_struct(ctx, 3, qc, q1, q2, qcoef), 0);
    // Constraint 2: 0.5 x0 + ||(x1 + 1, 2 x3)||.
    const int coords[] = {0, 1};
    const int nv[] = {1, 3};
    const double ncoef[] = {1.0, 2.0};
    const double nconst[] = {1.0, 0.0};
    ASSERT_EQ(TX_add_con_L2norm(ctx, 2, 2, 2, coords, nv, ncoef, nconst), 0);
    TX_callback* cb = nullptr;
    // The callback serves constraint 4 alone and not the objective. That row has no structured
    // term, so its Jacobian entries, at x1 and x5, come from the callback declaration below.
    ASSERT_EQ(TX_add_eval_callback(ctx, 0, 1, &cons[4], &evalNothing, &cb), 0);
    const int cbCons[] = {4, 4};
    const int cbVars[] = {1, 5};
    ASSERT_EQ(TX_set_cb_grad(ctx, cb, 0, nullptr, 2, cbCons, cbVars, &evalNothing), 0);
    // One Hessian entry, at (x1, x5). The two addresses point into cbVars, which serves here as
    // two index arrays of length one.
    ASSERT_EQ(TX_set_cb_hess(ctx, cb, 1, &cbVars[0], &cbVars[1], &evalNothing), 0);

    const int ccTypes[] = {TX_CCTYPE_VAR, TX_CCTYPE_VAR};
    // Pair 0 joins x3 with x4 and pair 1 joins x5 with x0. In the second pair the larger index
    // comes first, so a copy that reordered the two sides would not match the parent.
    const int cc1[] = {3, 5};
    const int cc2[] = {4, 0};
    ASSERT_EQ(TX_set_compcons(ctx, 2, ccTypes, cc1, cc2), 0);
    const int pairs[] = {0, 1};
    const double ccTols[] = {1e-5, 2e-5};
    const double ccScales[] = {2.0, 3.0};
    ASSERT_EQ(TX_set_compcon_feastols(ctx, 2, pairs, ccTols), 0);
    ASSERT_EQ(TX_set_compcon_scalings(ctx, 2, pairs, ccScales), 0);

    const char* const varNames[] = {"a", "b", "c", "d", "e", "f"};
    const char* const conNames[] = {"r0", "r1", "r2", "r3", "r4"};
    const char* const pairNames[] = {"p0", "p1"};
    ASSERT_EQ(TX_set_var_names(ctx, 6, vars, varNames), 0);
    ASSERT_EQ(TX_set_con_names(ctx, 5, cons, conNames), 0);
    ASSERT_EQ(TX_set_compcon_names(ctx, 2, pairs, pairNames), 0);
    ASSERT_EQ(TX_set_obj_name(ctx, "cost"), 0);

    // The attribute arrays below mix values within one array, so an entry that is shifted or
    // dropped in the copy shows up in the byte comparison.
    const double feastols[] = {1e-4, 1e-5, 1e-6, 0.0, 0.0, 1e-3};
    const double scales[] = {2.0, 1.0, 1.0, 4.0, 1.0, 1.0};
    const double centres[] = {0.5, 0.0, 0.0, 1.0, 0.0, 0.0};
    const int honour[] = {1, 0, 2, 0, 1, 0};
    const int properties[] = {1, 0, 0, 0, 0, 1};
    // Only x1 and x2 are integer, and only they get a priority and a strategy here. The child is
    // expected to hold these arrays only when it keeps integrality.
    const int priorities[] = {0, 5, 2, 0, 0, 0};
    const int strategies[] = {-1, 1, 2, -1, -1, -1};
    const double init[] = {0.5, 1.0, 0.0, 2.0, 0.0, -1.0};
    const double mipInit[] = {0.0, 3.0, 1.0, 0.0, 0.0, 0.0};
    ASSERT_EQ(TX_set_var_feastols(ctx, 6, vars, feastols), 0);
    ASSERT_EQ(TX_set_var_scalings(ctx, 6, vars, scales, centres), 0);
    ASSERT_EQ(TX_set_var_honorbnds(ctx, 6, vars, honour), 0);
    ASSERT_EQ(TX_set_var_properties(ctx, 6, vars, properties), 0);
    ASSERT_EQ(TX_set_mip_branching_priorities(ctx, 6, vars, priorities), 0);
    ASSERT_EQ(TX_set_mip_intvar_strategies(ctx, 6, vars, strategies), 0);
    ASSERT_EQ(TX_set_mip_var_primal_init_values(ctx, 6, vars, mipInit), 0);
    ASSERT_EQ(TX_set_var_primal_init_values(ctx, 6, vars, init), 0);
    const double conTols[] = {1e-6, 0.0, 1e-5, 0.0, 0.0};
    const double conScales[] = {1.0, 2.0, 1.0, 8.0, 1.0};
    const int conHonour[] = {0, 1, 0, 0, 1};
    const double duals[] = {0.1, -0.2, 0.0, 0.3, 0.0};
    ASSERT_EQ(TX_set_con_feastols(ctx, 5, cons, conTols), 0);
    ASSERT_EQ(TX_set_con_scalings(ctx, 5, cons, conScales), 0);
    ASSERT_EQ(TX_set_con_honorbnds(ctx, 5, cons, conHonour), 0);
    ASSERT_EQ(TX_set_con_dual_init_values(ctx, 5, cons, duals), 0);
    // The parent itself is passed as the user pointer, which lets the test tell a pointer carried
    // over unchanged from one redirected to the child.
    ASSERT_EQ(TX_set_newpt_callback(ctx, &newpt, ctx), 0);
    ASSERT_EQ(TX_set_linsolver_callback(ctx, &linsolver, ctx), 0);
}

// The defaulted comparison is exact, with no tolerance: parent and child must add the same terms
// in the same order. The vector sizes count too, so a differing number of merged entries also
// makes two evaluations unequal.
struct Evaluation {
    double objective = 0.0;
    std::vector<double> cons, grad, jac, hess, hessVec;
    bool operator==(const Evaluation&) const = default;
};

// Objective, constraints, first and second derivatives of the stores at the
// merged positions of the last assembly.
Evaluation evaluate(TX_context* ctx) {
    const ModelInstance* m = ctx->modelInstance;
    // A fixed point with no regard to the bounds, as x3 = -1.5 lies below its lower bound 0. For
    // constraint 0 the linear part is 0.5 + 2*2 = 4.5 and the quadratic part is 0.5 * -1.5 =
    // -0.75.
    const double x[] = {0.5, 2.0, 1.0, -1.5, 3.0, 0.25};
    const double lambda[] = {1.0, -2.0, 0.5, 3.0, 0.0};
    const double v[] = {1.0, -1.0, 2.0, 0.5, -3.0, 4.0};
    Evaluation e;
    e.cons.assign(static_cast<size_t>(ctx->app_m), 0.0);
    e.grad.assign(static_cast<size_t>(ctx->app_n), 0.0);
    // The Jacobian and Hessian are sized by the merged counts, since the stores write to merged
    // positions. The context must have been assembled, or have received a copy of an assembly,
    // before this function is called.
    e.jac.assign(static_cast<size_t>(ctx->app_nnzJ), 0.0);
    e.hess.assign(static_cast<size_t>(ctx->app_nnzH), 0.0);
    e.hessVec.assign(static_cast<size_t>(ctx->app_n), 0.0);
    // The evaluators write into buffers shared between the structures, so these start at zero. L2
    // norms take part in the function values only, and the Hessian is computed twice: as entries,
    // then as its product with v.
    EXPECT_EQ(runArmed(ctx, false,
                       [&] {
                           linearStructEvalFC(m->linear, x, &e.objective, e.cons.data());
                           quadStructEvalFC(m->quadratic, x, &e.objective, e.cons.data());
                           evalL2normCons(ctx, x, &e.objective, e.cons.data());
                           linearStructEvalGA(m->linear, x, e.grad.data(), e.jac.data());
                           quadStructEvalGA(m->quadratic, x, e.grad.data(), e.jac.data());
                           quadStructEvalH(m->quadratic, TX_EVALH, x, lambda, nullptr, nullptr, e.hess.data(),
                                           nullptr);
                           quadStructEvalH(m->quadratic, TX_EVALHV, x, lambda, nullptr, v, nullptr,
                                           e.hessVec.data());
                           return 0;
                       }),
              0);
    return e;
}

// One array of the model: the parent's and the child's copy.
struct ArrayPair {
    // Plain borrowed pointers with no ownership. They can be read only while both contexts are
    // alive and neither has reallocated its arrays, so the comparison has to come before the
    // parent is freed.
    const char* name;
    const void* parent;
    const void* child;
    size_t bytes;
};

// One type T serves both pointers, so a pair whose element types differ does not compile. The byte
// count follows from the element count: six doubles give 48 bytes.
template <class T>
ArrayPair pairOf(const char* name, const T* parent, const T* child, int64_t count) {
    return {name, parent, child, static_cast<size_t>(count) * sizeof(T)};
}

// Every array the child must hold a copy of, whatever integrality it keeps.
std::vector<ArrayPair> copiedArrays(const TX_context* p, const TX_context* c) {
    // The counts are taken from the parent for both sides, so the child must have the same
    // dimensions. The function also reads the first L2 norm and the first callback without a
    // check, which limits it to models made by buildModel and their copies.
    const int64_t n = p->app_n, m = p->app_m, pairs = p->numCompPairs;
    const ModelInstance* pm = p->modelInstance;
    const ModelInstance* cm = c->modelInstance;
    const LinearStructure* pl = pm->linear;
    const LinearStructure* cl = cm->linear;
    const QuadraticStructure* pq = pm->quadratic;
    const QuadraticStructure* cq = cm->quadratic;
    const L2normStructure* pn = pm->l2norms[0];
    const L2normStructure* cn = cm->l2norms[0];
    // The lengths differ by kind: initLambda covers constraints and variables, 5 + 6 = 11 entries
    // here, and the row-start arrays have one entry more than there are rows. Arrays that depend
    // on integrality, such as varTypes, are left out and checked in the test itself.
    return {
        pairOf("app_xLoBnds", p->app_xLoBnds, c->app_xLoBnds, n),
        pairOf("app_xUpBnds", p->app_xUpBnds, c->app_xUpBnds, n),
        pairOf("app_x", p->app_x, c->app_x, n),
        pairOf("initXGiven", p->initXGiven, c->initXGiven, n),
        pairOf("initLambda", p->initLambda, c->initLambda, n + m),
        pairOf("varInitLambda", p->varInitLambda, c->varInitLambda, n),
        pairOf("varCompPartner", p->varCompPartner, c->varCompPartner, n),
        pairOf("varPropertyFlags", p->varPropertyFlags, c->varPropertyFlags, n),
        pairOf("varFeasTols", p->varFeasTols, c->varFeasTols, n),
        pairOf("varScaleFactors", p->varScaleFactors, c->varScaleFactors, n),
        pairOf("varScaleCenters", p->varScaleCenters, c->varScaleCenters, n),
        pairOf("varHonorBnds", p->varHonorBnds, c->varHonorBnds, n),
        pairOf("app_cLoBnds", p->app_cLoBnds, c->app_cLoBnds, m),
        pairOf("app_cUpBnds", p->app_cUpBnds, c->app_cUpBnds, m),
        pairOf("conType", p->conType, c->conType, m),
        pairOf("conCurvature", p->conCurvature, c->conCurvature, m),
        pairOf("conConstants", p->conConstants, c->conConstants, m),
        pairOf("conRangeFlags", p->conRangeFlags, c->conRangeFlags, m),
        pairOf("conFeasTols", p->conFeasTols, c->conFeasTols, m),
        pairOf("conScaleFactors", p->conScaleFactors, c->conScaleFactors, m),
        pairOf("conHonorBnds", p->conHonorBnds, c->conHonorBnds, m),
        pairOf("compIndex1", p->compIndex1, c->compIndex1, pairs),
        pairOf("compIndex2", p->compIndex2, c->compIndex2, pairs),
        pairOf("compFeasTols", p->compFeasTols, c->compFeasTols, pairs),
        pairOf("compScaleFactors", p->compScaleFactors, c->compScaleFactors, pairs),
        pairOf("jacIndexCons", pm->jacIndexCons, cm->jacIndexCons, pm->jacEntryCount),
        pairOf("jacIndexVars", pm->jacIndexVars, cm->jacIndexVars, pm->jacEntryCount),
        pairOf("jacValues", pm->jacValues, cm->jacValues, pm->jacEntryCount),
        pairOf("jacPositions", pm->jacPositions, cm->jacPositions, pm->jacEntryCount),
        pairOf("hessIndexVars1", pm->hessIndexVars1, cm->hessIndexVars1, pm->hessEntryCount),
        pairOf("hessValues", pm->hessValues, cm->hessValues, pm->hessEntryCount),
        pairOf("hessOwners", pm->hessOwners, cm->hessOwners, pm->hessEntryCount),
        pairOf("linear objCoefs", pl->objCoefs, cl->objCoefs, pl->objTermCount),
        pairOf("linear conHasLinear", pl->conHasLinear, cl->conHasLinear, m),
        pairOf("linear conRowStarts", pl->conRowStarts, cl->conRowStarts, m + 1),
        pairOf("quadratic conTermStarts", pq->conTermStarts, cq->conTermStarts, m + 1),
        pairOf("quadratic jacEntryStarts", pq->jacEntryStarts, cq->jacEntryStarts, m + 1),
        pairOf("L2 norm coefs", pn->coefs, cn->coefs, pn->nnz),
        pairOf("L2 norm constants", pn->constants, cn->constants, pn->nCoords),
        pairOf("callback indexCons", pm->callbacks[0]->indexCons, cm->callbacks[0]->indexCons, 1),
        pairOf("objGradSources", pm->objGradSources, cm->objGradSources, n),
        pairOf("merged jacIndexCons", p->jacIndexCons, c->jacIndexCons, p->app_nnzJ),
        pairOf("merged jacIndexVars", p->jacIndexVars, c->jacIndexVars, p->app_nnzJ),
        pairOf("merged jacSources", p->jacSources, c->jacSources, p->app_nnzJ),
        pairOf("conJacCounts", p->conJacCounts, c->conJacCounts, m),
        pairOf("jacRowStarts", p->jacRowStarts, c->jacRowStarts, m + 1),
        pairOf("hessIndexRows", p->hessIndexRows, c->hessIndexRows, p->app_nnzH),
        pairOf("hessIndexCols", p->hessIndexCols, c->hessIndexCols, p->app_nnzH),
        pairOf("origVarLoBnds", p->origVarLoBnds, c->origVarLoBnds, n),
        pairOf("conBoundKinds", p->conBoundKinds, c->conBoundKinds, m),
        pairOf("varBoundKinds", p->varBoundKinds, c->varBoundKinds, n),
        pairOf("conStatus", p->conStatus, c->conStatus, m),
    };
}

// Owns one context and captures its output. The destructor body runs before the members are
// destroyed, so puts is still there for anything that TX_free prints.
struct Parent {
    TX_context* ctx = nullptr;
    PutsCapture puts;
    Parent() {
        EXPECT_EQ(TX_new(&ctx), 0);
        EXPECT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
    }
    ~Parent() {
        // A test can leave early through a failed ASSERT while allocations are still set to fail.
        // Switching that off first keeps the failure setting out of the tests that follow.
        memorySetFailAfter(-1);
        // Some tests free the parent themselves through the address of ctx. This check relies on
        // TX_free having cleared the pointer; otherwise the context would be freed twice.
        if (ctx) {
            EXPECT_EQ(TX_free(&ctx), 0);
        }
    }
};

// A driver that makes a child of the model it is handed, as the sub-solve
// owners do during their parent's solve.
struct ChildMaker {
    // Inputs and results of one makeChild call. The test must free child, and the maker has to
    // outlive it because the child keeps the address of puts. The initial code of -1 remains if
    // the copy was not reached.
    int keepIntegrality = 0;
    int copySolverState = 0;
    PutsCapture puts;
    TX_context* child = nullptr;
    int code = -1;
    Evaluation parentEvaluation;
    std::vector<ArrayPair> arrays;
};
ChildMaker* g_maker = nullptr;

// Runs inside TX_solve, when the parent has its merged structures. A failed copy still returns 0
// and leaves its code in the maker, so the test can assert on it, while a child that could not be
// created returns -1.
int makeChild(TX_context* ctx, double*, double*, int, double*, double*, double*, double*, double*, double*) {
    ChildMaker& maker = *g_maker;
    maker.child = newChildContext(ctx, &PutsCapture::routine, &maker.puts, nullptr, kRoleMipSubsolve);
    if (!maker.child) return -1;
    maker.code = copyProblemToChild(ctx, maker.child, maker.keepIntegrality, maker.copySolverState);
    if (maker.code == 0) maker.arrays = copiedArrays(ctx, maker.child);
    // The values are stored by value in the maker, so they can still be compared after the parent
    // has been freed.
    maker.parentEvaluation = evaluate(ctx);
    return 0;
}
// Fits makeChild to the mixed-integer driver's signature by dropping the last argument. Both slots
// are needed: the parent is mixed-integer, but a child copied with keepIntegrality 0 is not.
int makeChildMip(TX_context* ctx, double* x, double* l, int s, double* o, double* c, double* g, double* j, double* h,
                 double* hv, void*) {
    return makeChild(ctx, x, l, s, o, c, g, j, h, hv);
}

// Solves the parent with makeChild as its driver; the child is the maker's.
void solveMakingChild(TX_context* parent, ChildMaker& maker) {
    g_maker = &maker;
    // The drivers are global. Putting nullptr back after the solve matters to the later test that
    // expects a real optimum from TX_solve.
    setSolveDrivers(&makeChild, &makeChildMip);
    EXPECT_EQ(TX_solve(parent), 0);
    setSolveDrivers(nullptr, nullptr);
    g_maker = nullptr;
}

// The parameter is keepIntegrality, 0 or 1. Much of the test is the same for both values, and the
// checks on types and branching arrays are written in terms of it.
class ChildCopy : public ::testing::TestWithParam<int> {};

// The parent is freed before the child is used: a shared array would be read
// or freed twice, which the sanitizer build reports.
TEST_P(ChildCopy, ChildEvaluatesLikeItsParentAndOwnsEveryArray) {
    const int keepIntegrality = GetParam();
    Parent parent;
    TX_context* p = parent.ctx;
    buildModel(p);
    ChildMaker maker;
    maker.keepIntegrality = keepIntegrality;
    solveMakingChild(p, maker);
    TX_context* child = maker.child;
    ASSERT_NE(child, nullptr);
    ASSERT_EQ(maker.code, 0);
    ASSERT_EQ(p->isMip, 1);

    EXPECT_EQ(child->app_n, 6);
    EXPECT_EQ(child->app_m, 5);
    EXPECT_EQ(child->numCompPairs, 2);
    EXPECT_EQ(child->objectiveType, p->objectiveType);
    EXPECT_EQ(child->app_nnzJ, p->app_nnzJ);
    EXPECT_EQ(child->app_nnzH, p->app_nnzH);
    EXPECT_EQ(child->modelInstance->objConstant, 7.0);
    EXPECT_EQ(child->modelInstance->numL2norms, 1);
    // The norm structure points back to its context. Had the pointer been copied as it was, it
    // would refer to the parent, which is freed further down.
    EXPECT_EQ(child->modelInstance->l2norms[0]->owner, child);
    ASSERT_EQ(child->modelInstance->numCallbacks, 1);
    EXPECT_EQ(child->modelInstance->callbacks[0]->funcCallback, &evalNothing);
    EXPECT_EQ(child->noInitX, 0);
    ASSERT_FALSE(maker.arrays.empty());
    // Three things are required of a pair: both arrays exist, they lie at different addresses and
    // their bytes are equal. Bytewise comparison is stricter than == on doubles, as 0.0 and -0.0
    // would differ.
    for (const ArrayPair& a : maker.arrays) {
        ASSERT_NE(a.parent, nullptr) << a.name;
        ASSERT_NE(a.child, nullptr) << a.name;
        EXPECT_NE(a.child, a.parent) << a.name;
        EXPECT_EQ(std::memcmp(a.child, a.parent, a.bytes), 0) << a.name;
    }
    // Work and value arrays are sized, not shared.
    EXPECT_NE(child->objGrad, nullptr);
    EXPECT_NE(child->objGrad, p->objGrad);
    EXPECT_NE(child->app_c, p->app_c);
    EXPECT_NE(child->jacValues, p->jacValues);
    EXPECT_NE(child->hessValues, p->hessValues);

    // Integrality, and what only branching reads, go with it.
    const int wantTypes[] = {0, keepIntegrality, 2 * keepIntegrality, 0, 0, 0};
    // With keepIntegrality 1 the expected types are 0, 1, 2, 0, 0, 0, as in the parent. With 0 the
    // products vanish and x1 and x2 become continuous.
    EXPECT_EQ(std::vector<int>(child->varTypes, child->varTypes + 6), std::vector<int>(wantTypes, wantTypes + 6));
    EXPECT_EQ(child->isMip, keepIntegrality);
    EXPECT_EQ(child->branchPriorityCount > 0, keepIntegrality == 1);
    EXPECT_EQ(child->branchPriorities != nullptr, keepIntegrality == 1);
    EXPECT_EQ(child->intVarStrategies != nullptr, keepIntegrality == 1);
    EXPECT_EQ(child->mipInitX != nullptr, keepIntegrality == 1);
    EXPECT_EQ(child->mipIncumbentX != nullptr, keepIntegrality == 1);
    EXPECT_EQ(child->mipAbsGap, DBL_MAX);

    // Names stay with the parent; the host's routines go with the copy.
    EXPECT_EQ(child->namesGiven, 0);
    EXPECT_EQ(child->varNames, nullptr);
    EXPECT_EQ(child->conNames, nullptr);
    EXPECT_EQ(child->compNames, nullptr);
    EXPECT_EQ(child->objectiveName, nullptr);
    EXPECT_EQ(child->newptRoutine, &newpt);
    // User pointers are carried over as they are, so they still name the parent. The print routine
    // differs: it comes from the arguments of newChildContext.
    EXPECT_EQ(child->newptUserParams, p);
    EXPECT_EQ(child->linsolverRoutine, &linsolver);
    EXPECT_EQ(child->linsolverUserParams, p);
    EXPECT_EQ(child->putsRoutine, &PutsCapture::routine);
    EXPECT_EQ(child->putsUserParams, &maker.puts);
    EXPECT_EQ(child->solved, 0);

    const Evaluation& expected = maker.parentEvaluation;
    EXPECT_NE(expected.cons[2], 0.0);  // the L2 norm took part
    EXPECT_EQ(TX_free(&parent.ctx), 0);

    // The child has not been solved yet, so this evaluation uses the merged positions that came
    // with the copy. The parent is gone, so nothing may reach back into it.
    EXPECT_EQ(evaluate(child), expected);
    // The child's own solve assembles from the copy.
    ChildMaker grandchildMaker;
    solveMakingChild(child, grandchildMaker);
    EXPECT_EQ(grandchildMaker.parentEvaluation, expected);
    ASSERT_NE(grandchildMaker.child, nullptr);
    EXPECT_EQ(grandchildMaker.child->topContext, child->topContext);
    EXPECT_EQ(TX_free(&grandchildMaker.child), 0);
    // The child's arrays grow as its own.
    EXPECT_EQ(TX_add_vars(child, 2, nullptr), 0);
    EXPECT_EQ(TX_add_cons(child, 1, nullptr), 0);
    // The values set before the growth must survive it: pair 0 keeps its tolerance 1e-5 and x4 its
    // upper bound 3.
    EXPECT_EQ(child->compFeasTols[0], 1e-5);
    EXPECT_EQ(child->app_xUpBnds[4], 3.0);
    EXPECT_EQ(TX_free(&child), 0);
}

INSTANTIATE_TEST_SUITE_P(KeepIntegrality, ChildCopy, ::testing::Values(0, 1));

TEST(ChildContext, RolesSetTheirFlagAndTheTopContext) {
    struct Case {
        int role;
        // A pointer to member lets one loop check the flag that belongs to a role as well as the
        // flags that must stay clear.
        int32_t TX_context::*flag;  // nullptr: no flag
        double feastolAbs;
    };
    // The roles that set roleMipSubsolve start with the tighter absolute feasibility tolerance
    // 1e-6, and the others in the table with 1e-3. Two roles can share a flag, so the role number
    // is checked separately.
    const Case cases[] = {
        {kRoleMipSubsolve, &TX_context::roleMipSubsolve, 1e-6},
        {kRoleMultistart, &TX_context::roleMultistart, 1e-3},
        {kRoleMultiAlgorithm, &TX_context::roleMultiAlgorithm, 1e-3},
        {kRoleTuner, &TX_context::roleTuner, 1e-3},
        {kRoleActiveSetQp, &TX_context::roleActiveSetQp, 1e-3},
        {kRoleIntvarTransform, &TX_context::roleIntvarTransform, 1e-3},
        {kRoleNcvxStart, &TX_context::roleNcvxStart, 1e-3},
        {kRoleMipSubsolve8, &TX_context::roleMipSubsolve, 1e-6},
        {kRoleMipSubsolve9, &TX_context::roleMipSubsolve, 1e-6},
        {kRoleMultiplierEstimate, nullptr, 1e-3},
        {kRoleFlag11, &TX_context::roleFlag11, 1e-3},
    };
    int32_t TX_context::*const allFlags[] = {
        &TX_context::roleMipSubsolve, &TX_context::roleIntvarTransform, &TX_context::roleFlag11,
        &TX_context::roleMultistart,  &TX_context::roleMultiAlgorithm,  &TX_context::roleTuner,
        &TX_context::roleActiveSetQp, &TX_context::roleNcvxStart};
    Parent parent;
    int ownerRun = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.role);
        TX_context* child = newChildContext(parent.ctx, nullptr, nullptr, &ownerRun, c.role);
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(child->role, c.role);
        // Compares member pointers, not values. For the role without a flag c.flag is nullptr, no
        // entry matches, and so each listed flag must be 0.
        for (auto flag : allFlags) EXPECT_EQ(child->*flag, flag == c.flag ? 1 : 0);
        EXPECT_EQ(child->isTopLevel, 0);
        EXPECT_EQ(child->topContext, parent.ctx);
        EXPECT_EQ(child->ownerLink, &ownerRun);
        EXPECT_EQ(child->createdByNew, 1);
        EXPECT_EQ(child->options.feastol_abs, c.feastolAbs);

        // A grandchild belongs to the same tree.
        TX_context* grandchild = newChildContext(child, nullptr, nullptr, nullptr, kRoleActiveSetQp);
        ASSERT_NE(grandchild, nullptr);
        EXPECT_EQ(grandchild->topContext, parent.ctx);
        EXPECT_EQ(TX_free(&grandchild), 0);
        EXPECT_EQ(TX_free(&child), 0);
    }
}

TEST(ChildContext, PrintRoutineReceivesTheChildsMessages) {
    Parent parent;
    PutsCapture childPuts;
    TX_context* child = newChildContext(parent.ctx, &PutsCapture::routine, &childPuts, nullptr, kRoleTuner);
    ASSERT_NE(child, nullptr);
    printMessage(child, "%s\n", "from the child");
    EXPECT_EQ(childPuts.take(), "from the child\n");
    EXPECT_EQ(parent.puts.take(), "");
    EXPECT_EQ(TX_free(&child), 0);
}

TEST(ChildContext, OptionsFollowTheParentWhereItDiffersFromTheDefaults) {
    // In the second row the parent's 1e-4 was set explicitly and replaces the child's 1e-6. In the
    // first row the parent is at its default, so the child keeps the 1e-6 of its role.
    struct Case {
        double parentFeastolAbs;  // 0: left at its default
        int mipMethod;
        int32_t parentRoleMipSubsolve;
        double childFeastolAbs;
        int32_t childRoleMipSubsolve;
    };
    // Branch-and-bound (mip_method 1) hands its own sub-solve flag down; a
    // child made as a mixed-integer sub-solve keeps its role either way.
    const Case cases[] = {
        {0.0, 0, 0, 1e-6, 1},
        {1e-4, 0, 0, 1e-4, 1},
        {0.0, 1, 0, 1e-6, 1},
        {0.0, 1, 1, 1e-6, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(&c - cases);
        Parent parent;
        TX_context* p = parent.ctx;
        // A parent that is a sub-solve itself has the sub-solve defaults.
        p->roleMipSubsolve = c.parentRoleMipSubsolve;
        // The order matters: the defaults depend on the role flag, so the flag is set first, and
        // the reset would wipe the parameters set below if it came after them.
        ASSERT_EQ(TX_reset_params_to_defaults(p), 0);
        if (c.parentFeastolAbs > 0) {
            ASSERT_EQ(TX_set_double_param(p, TX_PARAM_FEASTOLABS, c.parentFeastolAbs), 0);
        }
        ASSERT_EQ(TX_set_int_param(p, TX_PARAM_MIP_METHOD, c.mipMethod), 0);
        ASSERT_EQ(TX_set_int_param(p, TX_PARAM_NUMTHREADS, 8), 0);
        // The requested and the effective Hessian option get different values, 3 and 2, so a copy
        // that derived one from the other would be noticed.
        p->options.hessopt = 3;
        p->effectiveHessopt = 2;
        p->threadingDone = 1;
        p->options.gradopt = 2;

        TX_context* child = newChildContext(p, nullptr, nullptr, nullptr, kRoleMipSubsolve);
        ASSERT_NE(child, nullptr);
        child->options.maxit = 77;  // reset before the copy
        ASSERT_EQ(copyProblemToChild(p, child, 1, 1), 0);
        EXPECT_EQ(child->options.feastol_abs, c.childFeastolAbs);
        EXPECT_EQ(child->roleMipSubsolve, c.childRoleMipSubsolve);
        EXPECT_EQ(child->options.mip_method, c.mipMethod);
        EXPECT_EQ(child->options.maxit, p->options.maxit);
        EXPECT_NE(child->options.numthreads, 8);  // thread options are their creator's to copy
        EXPECT_EQ(child->options.hessopt, 3);
        EXPECT_EQ(child->effectiveHessopt, 2);
        EXPECT_EQ(child->options.gradopt, 2);
        EXPECT_EQ(child->threadingDone, 1);
        EXPECT_EQ(child->solved, -1);  // copied with the solver state
        EXPECT_EQ(TX_free(&child), 0);
    }
}

TEST(ChildContext, ChildOpensItsOwnLogWhenItsOutputSettingsAskForOne) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(::testing::TempDir()) / "tarvex_child_log";
    fs::remove_all(dir);
    fs::create_directories(dir);
    {
        // The inner scope ends the lives of child and parent before the file is read, so the log
        // has been closed and its text written out.
        Parent parent;
        TX_context* p = parent.ctx;
        ASSERT_EQ(TX_set_char_param(p, TX_PARAM_OUTDIR, dir.c_str()), 0);
        ASSERT_EQ(TX_set_char_param(p, TX_PARAM_OUTNAME, "child.log"), 0);
        ASSERT_EQ(TX_set_int_param(p, TX_PARAM_OUTLEV, 4), 0);
        ASSERT_EQ(TX_set_int_param(p, TX_PARAM_OUTMODE, 1), 0);

        TX_context* child = newChildContext(p, nullptr, nullptr, nullptr, kRoleMipSubsolve);
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(child->logFile, nullptr);
        ASSERT_EQ(copyProblemToChild(p, child, 0, 0), 0);
        EXPECT_EQ(child->options.outlev, 4);
        EXPECT_EQ(child->options.outmode, 1);
        ASSERT_NE(child->logFile, nullptr);
        EXPECT_NE(child->options.outdir, p->options.outdir);
        printMessage(child, "%s\n", "child line");
        EXPECT_EQ(TX_free(&child), 0);
    }
    std::FILE* f = std::fopen((dir / "child.log").c_str(), "r");
    ASSERT_NE(f, nullptr);
    char line[64] = {};
    // Only the first line is read. The test thus also requires that opening the log puts nothing
    // ahead of the message.
    ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
    std::fclose(f);
    EXPECT_STREQ(line, "child line\n");
    fs::remove_all(dir);
}

TEST(ChildContext, ResidualsAreCopiedBeforeAnySolveMarksTheModel) {
    Parent parent;
    TX_context* p = parent.ctx;
    ASSERT_EQ(TX_add_vars(p, 3, nullptr), 0);
    ASSERT_EQ(TX_add_rsds(p, 2, nullptr), 0);
    const int rsds[] = {0, 1, 1};
    const int vars[] = {0, 1, 2};
    const double coefs[] = {2.0, -1.0, 4.0};
    ASSERT_EQ(TX_add_rsd_linear_struct(p, 3, rsds, vars, coefs), 0);
    const double constants[] = {1.0, -3.0};
    // rsds + 1 is {1, 1}, so both constants go to residual 1 and add up: 1 - 3 = -2. Residual 0
    // keeps 0.
    ASSERT_EQ(TX_add_rsd_constants(p, 2, rsds + 1, constants), 0);
    // No solve or update has run on this parent, so the residual section is bound by hand before
    // the copy.
    linearStructBindRsdSection(p->modelInstance->linear);

    TX_context* child = newChildContext(p, nullptr, nullptr, nullptr, kRoleMultistart);
    ASSERT_NE(child, nullptr);
    ASSERT_EQ(copyProblemToChild(p, child, 0, 0), 0);
    EXPECT_EQ(TX_free(&parent.ctx), 0);

    EXPECT_EQ(child->app_nR, 2);
    EXPECT_EQ(std::vector<double>(child->rsdConstants, child->rsdConstants + 2), (std::vector<double>{0.0, -2.0}));
    EXPECT_EQ(std::vector<int>(child->rsdTypes, child->rsdTypes + 2), (std::vector<int>{1, 1}));
    const double x[] = {1.0, 2.0, 3.0};
    double r[2] = {};
    linearStructEvalRsd(child->modelInstance->linear, x, r);
    // At x = (1, 2, 3) residual 0 is 2*1 = 2 and residual 1 is -2 + 4*3 = 10. The constant -2 is
    // not part of this evaluator's result, which would otherwise be 8.
    EXPECT_EQ(r[0], 2.0);
    EXPECT_EQ(r[1], 10.0);
    EXPECT_EQ(TX_free(&child), 0);
}

// A parent that was never solved or updated has no merged structures to hand
// on: a child of a role that keeps its parent's structures assembles its own
// (it used to read the parent's absent Jacobian and crash).
TEST(ChildContext, ACopyOfAParentNeverAssembledSolvesOnItsOwnStructures) {
    const hs::Problem* hs071 = hs::find("HS71");
    ASSERT_NE(hs071, nullptr);
    for (int role : {kRoleMipSubsolve, kRoleMultistart, kRoleIntvarTransform}) {
        SCOPED_TRACE(role);
        Parent parent;
        ASSERT_EQ(hs::load(parent.ctx, *hs071), 0);
        ASSERT_EQ(TX_set_int_param(parent.ctx, TX_PARAM_OUTLEV, 0), 0);
        TX_context* child = newChildContext(parent.ctx, nullptr, nullptr, nullptr, role);
        ASSERT_NE(child, nullptr);
        ASSERT_EQ(copyProblemToChild(parent.ctx, child, 0, 0), 0);
        // The zero shows that the copy did not claim an assembly it never received; the solve
        // below has to build the structures from the copied stores.
        EXPECT_EQ(child->modelAssembled, 0);
        EXPECT_EQ(TX_solve(child), 0);
        double objective = 0.0;
        EXPECT_EQ(TX_get_obj_value(child, &objective), 0);
        EXPECT_NEAR(objective, hs071->fStar, 1e-6);
        EXPECT_EQ(TX_free(&child), 0);
    }
}

TEST(ChildContext, ACopyIsRefusedForAChildThatHasAModel) {
    Parent parent;
    TX_context* child = newChildContext(parent.ctx, nullptr, nullptr, nullptr, kRoleMultistart);
    ASSERT_NE(child, nullptr);
    // A single variable is enough to make the child count as having a model. The refusal leaves it
    // in a state that can still be freed.
    ASSERT_EQ(TX_add_vars(child, 1, nullptr), 0);
    EXPECT_EQ(copyProblemToChild(parent.ctx, child, 0, 0), TX_RC_INTERNAL_ERROR);
    EXPECT_EQ(TX_free(&child), 0);
}

// Every allocation of both functions fails in turn: each failure returns NULL
// or -503, leaves the parent as it was and leaks nothing (the sanitizer build
// checks the leaks).
TEST(ChildContext, RunningOutOfMemoryAtEachStepLeavesNothingBehind) {
    Parent parent;
    TX_context* p = parent.ctx;
    buildModel(p);
    // Assembling first gives the copy the merged arrays to allocate as well, and gives evaluate(p)
    // the positions it needs for the final comparison.
    ASSERT_EQ(TX_update(p), 0);
    ASSERT_EQ(TX_set_char_param(p, TX_PARAM_OUTNAME, "never-opened.log"), 0);
    const int parentCode = p->work.returnCode;
    const int parentStatus = p->work.statusWord;
    // Discards what was printed so far, so the check at the end sees only output caused by the
    // loop.
    parent.puts.take();

    int nullChildren = 0;
    int failedCopies = 0;
    // Pass k lets k allocations succeed and fails the next, starting with the very first at k = 0.
    // The loop has no condition of its own: it ends at the first pass in which creation and copy
    // both succeed, or at the limit of 10000.
    for (long successes = 0;; ++successes) {
        SCOPED_TRACE(successes);
        PutsCapture childPuts;
        memorySetFailAfter(successes);
        TX_context* child = newChildContext(p, &PutsCapture::routine, &childPuts, nullptr, kRoleMipSubsolve);
        if (!child) {
            memorySetFailAfter(-1);
            ++nullChildren;
            EXPECT_NE(childPuts.text.find("Out of memory -- cannot create Tarvex"), std::string::npos);
            continue;
        }
        // Both switches are on so that the branching arrays and the solver state are copied too,
        // which brings their allocations into the sequence.
        const int code = copyProblemToChild(p, child, 1, 1);
        memorySetFailAfter(-1);
        if (code == 0) {
            EXPECT_EQ(evaluate(child), evaluate(p));
            EXPECT_EQ(child->solved, -1);
            EXPECT_EQ(child->solvedN, p->solvedN);
            EXPECT_EQ(child->solvedNnzJ, p->solvedNnzJ);
            EXPECT_EQ(TX_free(&child), 0);
            break;
        }
        ++failedCopies;
        EXPECT_EQ(code, TX_RC_NO_MEMORY);
        // A child whose copy failed is marked as broken: further model calls are refused, and
        // TX_free is the call that still has to work.
        EXPECT_EQ(child->errorState, 1);
        EXPECT_EQ(TX_add_vars(child, 1, nullptr), TX_RC_CALL_NOT_ALLOWED);
        EXPECT_EQ(TX_free(&child), 0);
        ASSERT_LT(successes, 10000);
    }
    EXPECT_GE(nullChildren, 2);  // the record, then the model instance
    // A lower limit on the failures seen shows that the injected failures really reached the
    // copy's allocations and did not end after a few passes.
    EXPECT_GT(failedCopies, 40);
    // A failure while copying is reported on the child. The parent's return code, status word and
    // output must be the same as before the loop.
    EXPECT_EQ(p->work.returnCode, parentCode);
    EXPECT_EQ(p->work.statusWord, parentStatus);
    EXPECT_EQ(parent.puts.take(), "");
}

}  // namespace
