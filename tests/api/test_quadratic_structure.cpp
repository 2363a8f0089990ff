// The quadratic-term store: how terms are stored, refused and evaluated.
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "api/call_checks.h"
#include "api/linear_structure.h"
#include "core/guard.h"
#include "structure_fixture.h"

namespace {

using Quadratic = StructureFixture;

// One term of the Hessian list, gathered from four parallel arrays so that a test can compare it
// as a unit. An owner of -1 means the objective; any other owner is the index of the constraint
// that holds the term.
struct Entry {
    int row, col;
    double value;
    int owner;
};

// Copies the list in the order the terms were added, before any merging, so a test can check
// position k against the k-th stored term. Terms that were dropped or turned into linear ones do
// not appear here.
std::vector<Entry> hessList(const ModelInstance* m) {
    std::vector<Entry> out;
    for (int64_t t = 0; t < m->hessEntryCount; ++t)
        out.push_back({m->hessIndexVars1[t], m->hessIndexVars2[t], m->hessValues[t], m->hessOwners[t]});
    return out;
}

// What the first assembly does to terms added in owner order and nothing
// else in the Hessian list: every term keeps its place as merged position.
void assembleInPlace(TX_context* ctx) {
    // The assertion below is fatal only for this helper: a failure returns from here and the
    // calling test carries on, so later mismatches in that test may only follow from this one.
    ModelInstance* m = ctx->modelInstance;
    ASSERT_EQ(runArmed(ctx, false,
                       [&] {
                           // Position t for term t is a valid merge only while no two terms share
                           // a place and the terms come in owner order, objective first and then
                           // constraints 0, 1 and so on. Tests that use this helper have to add
                           // their terms that way.
                           for (int64_t t = 0; t < m->hessEntryCount; ++t) m->hessPositions[t] = t;
                           quadStructBuildTermRanges(ctx, m->quadratic);
                           quadStructAddJacEntries(m->quadratic);
                           // This loop has to come after quadStructAddJacEntries, because that
                           // call appends entries and raises jacEntryCount. In the constraint test
                           // below the count goes from 2 linear entries to 6, and all six need a
                           // position before the row starts are built.
                           for (int64_t e = 0; e < m->jacEntryCount; ++e) m->jacPositions[e] = e;
                           quadStructBuildRowStarts(ctx, m->quadratic);
                           return 0;
                       }),
              0);
}

// Stores a mix of objective and constraint terms and checks the raw list. A pair is stored with
// the smaller index first, and a square gets twice its coefficient, since the second derivative of
// a*x^2 is 2a. The counters and types kept beside the list are checked as well.
TEST_F(Quadratic, TermsBecomeUpperTriangleEntriesWithDoubledDiagonal) {
    build(6, 2);
    // Set before any term is added, so that constraint 0 can be seen to change its type to 2 while
    // this one receives a quadratic term too and stays at 0.
    ctx->conType[1] = 0;  // evaluated by a callback
    EXPECT_EQ(TX_add_obj_quadratic_term(ctx, 2, 2, 3.0), 0);
    EXPECT_EQ(TX_add_obj_quadratic_term(ctx, 5, 1, 4.0), 0);
    EXPECT_EQ(TX_add_obj_quadratic_term(ctx, 0, 3, 0.0), 0) << "objective terms are kept at 0";
    EXPECT_EQ(TX_add_con_quadratic_term(ctx, 1, 4, 4, 0.0), 0) << "constraint terms at 0 are dropped";
    const int cons[] = {0, 1};
    const int v1[] = {3, 2};
    const int v2[] = {1, 2};
    const double coefs[] = {1.5, -2.0};
    EXPECT_EQ(TX_add_con_quadratic_struct(ctx, 2, cons, v1, v2, coefs), 0);
    EXPECT_EQ(TX_add_con_quadratic_struct(ctx, 0, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(puts.take(), "");

    // Worked out from the calls above: 3 x2^2 gives 6 at (2, 2), the pair 5, 1 is turned to (1,
    // 5), the objective's zero term stays, and the zero term of constraint 1 is missing. The pair
    // 3, 1 becomes (1, 3), and -2 x2^2 gives -4.
    const std::vector<Entry> expected = {
        {2, 2, 6.0, -1}, {1, 5, 4.0, -1}, {0, 3, 0.0, -1}, {1, 3, 1.5, 0}, {2, 2, -4.0, 1},
    };
    const std::vector<Entry> got = hessList(model());
    ASSERT_EQ(got.size(), expected.size());
    for (size_t k = 0; k < got.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(got[k].row, expected[k].row);
        EXPECT_EQ(got[k].col, expected[k].col);
        EXPECT_EQ(got[k].value, expected[k].value);
        EXPECT_EQ(got[k].owner, expected[k].owner);
        EXPECT_EQ(model()->hessSources[k], kSourceQuadratic);
    }
    // Three objective terms, the zero one included, and two constraint terms. The dropped zero
    // term is in neither count, so termCount equals the length of the Hessian list here.
    EXPECT_EQ(quad()->termCount, 5);
    EXPECT_EQ(quad()->objTermCount, 3);
    EXPECT_EQ(quad()->conTermCount, 2);
    EXPECT_EQ(quad()->hasObjTerms, 1);
    EXPECT_EQ(ctx->objectiveType, 2);
    EXPECT_EQ(ctx->conType[0], 2);
    EXPECT_EQ(ctx->conType[1], 0) << "a callback constraint keeps its type";
    EXPECT_EQ(quad()->conHasQuadratic[0], 1);
    EXPECT_EQ(quad()->conHasQuadratic[1], 1);
    // These two are flags and not counters: three objective terms and two constraint terms were
    // stored, yet both read 1.
    EXPECT_EQ(model()->quadObjTermsAdded, 1);
    EXPECT_EQ(model()->quadConTermsAdded, 1);
}

// A negative second index means that there is no second variable. The term then goes to the linear
// store, while the other terms of the same call stay quadratic.
TEST_F(Quadratic, ATermWithoutSecondVariableIsLinear) {
    build(3, 1);
    const int cons[] = {0, 0};
    const int v1[] = {2, 1};
    const int v2[] = {-1, 1};
    const double coefs[] = {3.0, 0.5};
    ASSERT_EQ(TX_add_con_quadratic_struct(ctx, 2, cons, v1, v2, coefs), 0);
    // Only the linear term 3 x2 is in the Jacobian list at this point. The square of x1 gets its
    // Jacobian entry later, when quadStructAddJacEntries runs during assembly.
    ASSERT_EQ(model()->jacEntryCount, 1);
    EXPECT_EQ(model()->jacIndexCons[0], 0);
    EXPECT_EQ(model()->jacIndexVars[0], 2);
    EXPECT_EQ(model()->jacValues[0], 3.0);
    EXPECT_EQ(model()->jacSources[0], kSourceLinear);
    EXPECT_EQ(quad()->conTermCount, 1) << "only the true quadratic term is counted";
    // One true quadratic term is enough to make the whole constraint quadratic, although the call
    // also gave it a linear one.
    EXPECT_EQ(ctx->conType[0], 2);

    // Alone, the linear term leaves the constraint linear; an objective term
    // with coefficient 0 still reaches the linear store.
    ASSERT_EQ(TX_add_cons(ctx, 1, nullptr), 0);
    // Constraint 1 was added just above and has no other terms, so its type shows the effect of
    // the linear term alone.
    ASSERT_EQ(TX_add_con_quadratic_term(ctx, 1, 0, -1, 2.0), 0);
    EXPECT_EQ(ctx->conType[1], 1);
    // The value -5 shows that -1 is not special: other negative second indices mean the same.
    ASSERT_EQ(TX_add_obj_quadratic_term(ctx, 1, -5, 0.0), 0);
    EXPECT_EQ(model()->linear->objTermCount, 1);
    EXPECT_EQ(quad()->objTermCount, 0);
    EXPECT_EQ(ctx->objectiveType, 1);
    EXPECT_EQ(puts.take(), "");
}

// Type 0 is the general objective. A quadratic term must not lower it to 2, because the objective
// would then be taken for purely quadratic although it has a general part.
TEST_F(Quadratic, AGeneralObjectiveStaysGeneral) {
    build(2, 0);
    ctx->objectiveType = 0;
    EXPECT_EQ(TX_add_obj_quadratic_term(ctx, 0, 1, 1.0), 0);
    EXPECT_EQ(ctx->objectiveType, 0);
}

// Runs each refused call on a context of its own and compares the code, the full message and the
// state left behind. The single-term calls report through the list form, which is why their
// messages speak of element 0. Infinity is refused as undefined just like NaN.
TEST(QuadraticErrors, BadTermsAreRefusedWithTheirMessages) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const int two[] = {0, 1};
    // The first item is valid and the second names constraint 2 of a model with two. The bad item
    // comes last, so the checks on the counts below show that the good item before it is not kept
    // either.
    const int cons02[] = {0, 2};
    const double ones[] = {1.0, 1.0};
    struct Case {
        const char* what;
        // A std::function is needed because some of the lambdas capture the arrays above by
        // reference. Those arrays live until the end of the test, so the references stay valid in
        // the loop.
        std::function<int(TX_context*)> call;
        int code;
        const char* message;
    } cases[] = {
        {"second index at n", [](TX_context* c) { return TX_add_obj_quadratic_term(c, 0, 3, 1.0); },
         TX_RC_VAR_INDEX_RANGE,
         "ERROR: Variable index 3 in indexVars2[0] outside of range.\n"
         "       The index should be less than 3.\n"},
        {"negative first index", [](TX_context* c) { return TX_add_obj_quadratic_term(c, -1, 0, 1.0); },
         TX_RC_VAR_INDEX_RANGE,
         "ERROR: Variable index -1 in indexVars1[0] outside of range.\n"
         "       The index should be less than 3 and non-negative.\n"},
        {"constraint out of range",
         [&](TX_context* c) { return TX_add_con_quadratic_struct(c, 2, cons02, two, two, ones); },
         TX_RC_CON_INDEX_RANGE,
         "ERROR: Constraint index 2 in indexCons[1] outside of range.\n"
         "       The index should be less than 2 and non-negative.\n"},
        {"undefined constraint coefficient", [&](TX_context* c) { return TX_add_con_quadratic_term(c, 1, 0, 2, nan); },
         TX_RC_BAD_CON_DATA,
         "ERROR: Constraint quadratic coefficient 0 corresponding to\n"
         "       constraint index=1, variable1 index=0, variable2 index=2 is undefined.\n"},
        {"undefined objective coefficient", [&](TX_context* c) { return TX_add_obj_quadratic_term(c, 1, 1, inf); },
         TX_RC_BAD_OBJ_DATA,
         "ERROR: Objective quadratic coefficient 0 corresponding to\n"
         "       variable1 index=1, variable2 index=1 is undefined.\n"},
        {"negative count", [&](TX_context* c) { return TX_add_obj_quadratic_struct(c, -1, two, two, ones); },
         TX_RC_BAD_COUNT,
         "ERROR: The number of nonzero elements passed to TX_add_obj_quadratic_struct() must be non-negative.\n"},
        {"missing second indices",
         [&](TX_context* c) { return TX_add_con_quadratic_struct(c, 2, two, two, nullptr, ones); }, TX_RC_NULL_ARGUMENT,
         "ERROR: Parameter indexVars2 passed to TX_add_con_quadratic_struct() is NULL.\n"},
        {"negative count of one constraint",
         [&](TX_context* c) { return TX_add_con_quadratic_struct_one(c, -2, 0, two, two, ones); }, TX_RC_BAD_COUNT,
         "ERROR: The number of nonzero elements passed to TX_add_con_quadratic_struct_one() must be non-negative.\n"},
        {"one constraint out of range",
         [&](TX_context* c) { return TX_add_con_quadratic_struct_one(c, 2, 5, two, two, ones); }, TX_RC_CON_INDEX_RANGE,
         "ERROR: Constraint index 5 in indexCons[0] outside of range.\n"
         "       The index should be less than 2 and non-negative.\n"},
        {"after a solve",
         [](TX_context* c) {
             // Setting the field by hand puts the context in the state after a solve without
             // running one.
             c->solved = -1;
             return TX_add_obj_quadratic_term(c, 0, 0, 1.0);
         },
         TX_RC_CALL_NOT_ALLOWED,
         "ERROR: TX_add_obj_quadratic_struct() cannot be called to modify the existing problem\n"
         "       after a solve.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A failed call leaves errorState set, which would spoil the next case, so a new model of
        // three variables and two constraints is opened and closed for every row.
        StructureModel f;
        f.open();
        f.build(3, 2);
        EXPECT_EQ(c.call(f.ctx), c.code);
        EXPECT_EQ(f.puts.take(), c.message);
        EXPECT_EQ(f.ctx->errorState, 1);
        EXPECT_EQ(f.quad()->termCount, 0) << "the terms of a failed call are not counted";
        EXPECT_EQ(f.model()->hessEntryCount, 0);
        f.close();
    }
}

// Evaluates x1 x3 + 2 x2^2 at one point where each result can be worked out by hand, with no
// constraints in the model, so constraint arguments are passed as null.
TEST_F(Quadratic, ObjectiveValueGradientAndHessianOfX1X3Plus2X2Squared) {
    build(4, 0);
    const int v1[] = {1, 2};
    const int v2[] = {3, 2};
    const double coefs[] = {1.0, 2.0};
    ASSERT_EQ(TX_add_obj_quadratic_struct(ctx, 2, v1, v2, coefs), 0);
    assembleInPlace(ctx);
    // The second element is the end of the objective's terms, one past the last: terms 0 and 1
    // belong to it.
    EXPECT_EQ(quad()->objRange[1], 2);

    const double x[] = {0.5, 2.0, -3.0, 4.0};
    double objective = 1.0;  // the store adds to what is there
    // With x1 = 2, x3 = 4 and x2 = -3 the terms give 2 * 4 = 8 and 2 * 9 = 18. Added to the
    // starting 1 this makes 27; a store that overwrote the value would give 26.
    quadStructEvalFC(quad(), x, &objective, nullptr);
    EXPECT_DOUBLE_EQ(objective, 1.0 + 2.0 * 4.0 + 2.0 * 9.0);

    double grad[4] = {};
    runArmed(ctx, false, [&] {
        quadStructEvalGA(quad(), x, grad, nullptr);
        return 0;
    });
    // The derivatives are x3 = 4 for x1, 4 x2 = -12 for x2 and x1 = 2 for x3. Variable 0 is in no
    // term and stays 0.
    EXPECT_EQ(std::vector<double>(grad, grad + 4), (std::vector<double>{0.0, 4.0, -12.0, 2.0}));

    double hess[2] = {};
    quadStructEvalH(quad(), TX_EVALH, x, nullptr, nullptr, nullptr, hess, nullptr);
    EXPECT_EQ(hess[0], 1.0);  // (1, 3)
    EXPECT_EQ(hess[1], 4.0);  // (2, 2)
    // The array still holds the result of the call before. Since results are added to, an
    // objective part would make this entry 8; that it stays at 4 shows nothing was added.
    quadStructEvalH(quad(), TX_EVALH_NO_F, x, nullptr, nullptr, nullptr, hess, nullptr);
    EXPECT_EQ(hess[1], 4.0) << "no objective part without the objective";

    // With a vector of ones each result is a row sum of the full symmetric matrix. The single
    // stored entry (1, 3) therefore has to count for row 1 and for row 3, while the diagonal entry
    // 4 counts once.
    const double v[] = {1.0, 1.0, 1.0, 1.0};
    double hv[4] = {};
    runArmed(ctx, false, [&] {
        quadStructEvalH(quad(), TX_EVALHV, x, nullptr, nullptr, v, nullptr, hv);
        quadStructEvalH(quad(), TX_EVALHV_NO_F, x, nullptr, nullptr, v, nullptr, hv);
        return 0;
    });
    EXPECT_EQ(std::vector<double>(hv, hv + 4), (std::vector<double>{0.0, 1.0, 4.0, 1.0}));
}

// Follows constraint terms from storage through assembly to evaluation, growth and copying. The
// quadratic parts are x1 x3 + x1^2 in constraint 0 and 2 x0 x2 in constraint 1, with x0^2 as the
// objective. The linear terms only take up places in the Jacobian list.
TEST_F(Quadratic, ConstraintTermsGetJacobianEntriesAndEvaluate) {
    build(4, 2);
    // Two linear terms come first in the Jacobian entry list.
    ASSERT_EQ(TX_add_con_linear_term(ctx, 0, 0, 5.0), 0);
    ASSERT_EQ(TX_add_con_linear_term(ctx, 1, 0, 6.0), 0);
    ASSERT_EQ(TX_add_obj_quadratic_term(ctx, 0, 0, 1.0), 0);
    // The constraint indices ascend and the objective term was added before them, which is the
    // owner order that assembleInPlace relies on.
    const int cons[] = {0, 0, 1};
    const int v1[] = {3, 1, 0};
    const int v2[] = {1, 1, 2};
    const double coefs[] = {1.0, 1.0, 2.0};
    ASSERT_EQ(TX_add_con_quadratic_struct(ctx, 3, cons, v1, v2, coefs), 0);
    assembleInPlace(ctx);

    // Positions are counted in the whole Hessian list. The objective term holds place 0, so
    // constraint 0 has terms 1 and 2, constraint 1 has term 3, and the last value is the end.
    EXPECT_EQ(std::vector<int64_t>(quad()->conTermStarts, quad()->conTermStarts + 3), (std::vector<int64_t>{1, 3, 4}));
    // One entry per distinct variable, in order of first appearance: x3*x1 and
    // x1*x1 give variables 1 then 3.
    ASSERT_EQ(model()->jacEntryCount, 6);
    EXPECT_EQ(quad()->jacEntryCount, 4);
    // The store's own block of Jacobian entries starts behind the two linear ones. The row starts
    // checked below count from this point, so entry 0 of the store is entry 2 of the model.
    EXPECT_EQ(quad()->jacEntryBegin, 2);
    const int wantCons[] = {0, 0, 1, 1};
    const int wantVars[] = {1, 3, 0, 2};
    for (int e = 0; e < 4; ++e) {
        EXPECT_EQ(model()->jacIndexCons[2 + e], wantCons[e]) << e;
        EXPECT_EQ(model()->jacIndexVars[2 + e], wantVars[e]) << e;
        EXPECT_EQ(model()->jacSources[2 + e], kSourceQuadratic) << e;
    }
    EXPECT_EQ(std::vector<int64_t>(quad()->jacEntryStarts, quad()->jacEntryStarts + 3),
              (std::vector<int64_t>{0, 2, 4}));

    const double x[] = {1.0, 2.0, 3.0, 4.0};
    double objective = 0.0;
    double c[2] = {};
    quadStructEvalFC(quad(), x, &objective, c);
    EXPECT_DOUBLE_EQ(objective, 1.0);
    // At this point x1 x3 is 8 and x1^2 is 4, and constraint 1 gives 2 * 1 * 3 = 6. The linear
    // terms 5 x0 and 6 x0 are missing because this store evaluates only its own terms.
    EXPECT_DOUBLE_EQ(c[0], 8.0 + 4.0);
    EXPECT_DOUBLE_EQ(c[1], 6.0);

    double grad[4] = {};
    double jac[6] = {};
    runArmed(ctx, false, [&] {
        quadStructEvalGA(quad(), x, grad, jac);
        return 0;
    });
    EXPECT_EQ(std::vector<double>(grad, grad + 4), (std::vector<double>{2.0, 0.0, 0.0, 0.0}));
    // The two linear places stay 0. For constraint 0 the derivatives are x3 + 2 x1 = 8 and x1 = 2;
    // for constraint 1 they are 2 x2 = 6 and 2 x0 = 2. Two terms share the entry of x1, so their
    // parts must be summed.
    EXPECT_EQ(std::vector<double>(jac, jac + 6), (std::vector<double>{0.0, 0.0, 8.0, 2.0, 6.0, 2.0}));

    // Each constraint entry is scaled by its multiplier: 1 * 2, 2 * 2 and 2 * -1 give 2, 4 and -2.
    // The objective's entry 2 has no multiplier here, and without the objective it is 0.
    const double lambda[] = {2.0, -1.0};
    double hess[4] = {};
    quadStructEvalH(quad(), TX_EVALH, x, lambda, nullptr, nullptr, hess, nullptr);
    EXPECT_EQ(std::vector<double>(hess, hess + 4), (std::vector<double>{2.0, 2.0, 4.0, -2.0}));
    double hessNoF[4] = {};
    quadStructEvalH(quad(), TX_EVALH_NO_F, x, lambda, nullptr, nullptr, hessNoF, nullptr);
    EXPECT_EQ(std::vector<double>(hessNoF, hessNoF + 4), (std::vector<double>{0.0, 2.0, 4.0, -2.0}));

    const double v[] = {1.0, 2.0, 3.0, 4.0};
    double hv[4] = {};
    double hvNoF[4] = {};
    runArmed(ctx, false, [&] {
        quadStructEvalH(quad(), TX_EVALHV, x, lambda, nullptr, v, nullptr, hv);
        quadStructEvalH(quad(), TX_EVALHV_NO_F, x, lambda, nullptr, v, nullptr, hvNoF);
        return 0;
    });
    // Row 0 is 2 * 1 - 2 * 3 = -4, row 1 is 4 * 2 + 2 * 4 = 16, row 2 is -2 * 1 and row 3 is 2 *
    // 2. Leaving out the objective changes only row 0, to -6.
    EXPECT_EQ(std::vector<double>(hv, hv + 4), (std::vector<double>{-4.0, 16.0, -2.0, 4.0}));
    EXPECT_EQ(std::vector<double>(hvNoF, hvNoF + 4), (std::vector<double>{-6.0, 16.0, -2.0, 4.0}));

    // New constraints get empty term and Jacobian-entry ranges.
    addConstraints(2);
    // The start array has one more element than there are constraints. Each new constraint repeats
    // the old end, 4, and so begins and ends at the same place.
    EXPECT_EQ(std::vector<int64_t>(quad()->conTermStarts, quad()->conTermStarts + 5),
              (std::vector<int64_t>{1, 3, 4, 4, 4}));
    EXPECT_EQ(quad()->conHasQuadratic[3], 0);
    EXPECT_EQ(quad()->jacEntryStarts[4], 4);

    // A child's copy owns its arrays.
    TX_context* child = nullptr;
    // The arrays must be separate because parent and child are freed separately. The pointer taken
    // from the child below is valid only until the child is freed at the end.
    ASSERT_EQ(TX_new(&child), 0);
    ASSERT_EQ(runArmed(child, false, [&] { return copyModelInstance(ctx, model(), child->modelInstance); }), 0);
    const QuadraticStructure* copy = child->modelInstance->quadratic;
    EXPECT_EQ(copy->termCount, 4);
    EXPECT_EQ(copy->owner, child);
    EXPECT_NE(copy->conTermStarts, quad()->conTermStarts);
    EXPECT_EQ(copy->conTermStarts[2], 4);
    EXPECT_EQ(copy->jacEntryStarts[1], 2);
    EXPECT_EQ(child->modelInstance->hessValues[3], 2.0);
    EXPECT_EQ(TX_free(&child), 0);
}

TEST_F(Quadratic, RunningOutOfMemoryWhileAddingLeavesAFreeableContext) {
    build(3, 1);
    const int v[] = {0, 1, 2};
    const double coefs[] = {1.0, 2.0, 3.0};
    memorySetFailAfter(2);
    ctx->options.outlev = 0;
    EXPECT_EQ(TX_add_obj_quadratic_struct(ctx, 3, v, v, coefs), TX_RC_NO_MEMORY);
    // Switches the forced failure off again right after the call, so that it cannot hit
    // allocations made later, in this test or after it.
    memorySetFailAfter(-1);
    EXPECT_EQ(ctx->errorState, 1);
    // The call fails as a whole: whichever of its three terms had been stored by then, none is
    // counted.
    EXPECT_EQ(quad()->termCount, 0);
}

}  // namespace
