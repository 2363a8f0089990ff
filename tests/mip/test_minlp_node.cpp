// Nodes of the sequential mixed-integer methods: the record, decisions and
// bounds along the path, node cut pools, and the sub-problem builders, whose
// children are solved through the public API.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/guard.h"
#include "core/memory.h"
#include "core/solver_utilities.h"
#include "core/timers.h"
#include "cuts/cut_pool.h"
#include "cuts/lincons_store.h"
#include "mip/gub_list.h"
#include "mip/minlp_node.h"
#include "mip/mip_models.h"
#include "puts_capture.h"

namespace {

// The fake clock's state: milliseconds for the tick counter here, and user CPU time in units of
// 100 ns below. Both hold still until a test writes them, so a measured interval is exactly what
// the test says it is. They are process-wide, which is why NodeClock::SetUp sets them again for
// each test.
std::atomic<uint32_t> gTickMs{0};
std::atomic<uint64_t> gUser100ns{0};
uint32_t fakeTick() { return gTickMs.load(); }
// Kernel time is reported as zero, so the CPU time the timers see is the user value alone:
// 20'000'000 units of 100 ns read as 2 s.
void fakeProcessTimes(uint64_t* kernel, uint64_t* user) {
    *kernel = 0;
    *user = gUser100ns.load();
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A mixed-integer context as the sequential methods see it: assembled, and
// nodes made on it, all freed at the end.
struct Nodes : ::testing::Test {
    // Owned by the fixture. Nodes are built against it and must be freed before it, which reset()
    // sees to.
    TX_context* ctx = nullptr;
    // Nodes in creation order. A parent is made before its children, so walking the list backwards
    // meets each child before its parent.
    std::vector<MinlpNode*> made;
    PutsCapture puts;

    // Loads a named model and leaves it ready for node tests. TX_update has to come after the
    // settings, because it assembles the app_ arrays that lower(), upper() and the builders read.
    // The final take() throws away whatever was printed so far, so that a test later sees just its
    // own output. A failed ASSERT in here returns from this helper alone; the test body still
    // carries on.
    void use(const char* name) {
        ctx = mipmodels::newContext(name);
        ASSERT_NE(ctx, nullptr);
        ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
        ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_METHOD, TX_MIP_METHOD_SEQBB), 0);
        ASSERT_EQ(TX_update(ctx), 0);
        puts.take();
    }
    // Also called in the middle of a test that wants a second context. Clearing the list after the
    // loop keeps TearDown from freeing the same nodes twice.
    void reset() {
        for (auto it = made.rbegin(); it != made.rend(); ++it) NODEfree(*it, 1, 1);
        made.clear();
        if (ctx) {
            EXPECT_EQ(TX_free(&ctx), 0);
        }
    }
    void TearDown() override { reset(); }
    // Makes a node and hands its ownership to the fixture. Without a parent the node is a root,
    // and a test may make several of them; a node given to this list must not be freed by the test
    // as well.
    MinlpNode* node(MinlpNode* parent = nullptr, int withPools = 1) {
        // The number is -1 for a root and otherwise the count of nodes made so far, so the first
        // child after one root gets 1.
        MinlpNode* p = NODEcreate(ctx, parent ? static_cast<int32_t>(made.size()) : -1, 0, nullptr, 0);
        NODEinit(ctx, p, parent, ctx->objectiveGoal, ctx->options.mip_outsub, withPools);
        made.push_back(p);
        return p;
    }
    // Returns a copy, so a test can alter the bounds it passes to a builder without touching the
    // context's own arrays.
    std::vector<double> lower() const { return {ctx->app_xLoBnds, ctx->app_xLoBnds + ctx->app_n}; }
    std::vector<double> upper() const { return {ctx->app_xUpBnds, ctx->app_xUpBnds + ctx->app_n}; }
};

// A GUB list over the given members (one equality GUB unless told).
struct Gubs {
    // The vectors own the storage and the list merely points into them. The list is valid as long
    // as this object lives and its vectors are not resized, and a copy of the object would still
    // point at the vectors of its source.
    std::vector<int32_t> inequality, row, length, order, start, members;
    GubList list{};
    explicit Gubs(const std::vector<std::vector<int32_t>>& gubs, int32_t ineq = 0) {
        // Members are stored end to end, with start holding one entry more than there are GUBs.
        // For {{0, 1, 2}} the result is length = {3}, start = {0, 3}, members = {0, 1, 2}; GUB g
        // occupies start[g] up to but excluding start[g + 1].
        start.push_back(0);
        for (size_t g = 0; g < gubs.size(); ++g) {
            inequality.push_back(ineq);
            row.push_back(static_cast<int32_t>(g));
            length.push_back(static_cast<int32_t>(gubs[g].size()));
            order.push_back(static_cast<int32_t>(g));
            members.insert(members.end(), gubs[g].begin(), gubs[g].end());
            start.push_back(static_cast<int32_t>(members.size()));
        }
        // The pointers are taken after the loop, since each insertion above may move a vector's
        // storage.
        list = GubList{static_cast<int32_t>(gubs.size()), inequality.data(), row.data(), length.data(),
                       order.data(),  start.data(), members.data()};
    }
};

// Pairs come out in the order the node recorded them, so the comparisons in the tests check the
// order of the implied fixings as well as their values.
std::vector<std::pair<int32_t, double>> fixings(const MinlpNode* n) {
    std::vector<std::pair<int32_t, double>> out;
    for (int32_t k = 0; k < n->fixedCount; ++k) out.emplace_back(n->fixedVars[k], n->fixedValues[k]);
    return out;
}

struct ChildResult {
    int rc = 0;
    double obj = 0;
    std::vector<double> x;
};

// Crossover, which the builders ask for on small roots and linear problems,
// is not in this build: the children here solve without it.
ChildResult solveChild(TX_context* child) {
    ChildResult r;
    EXPECT_EQ(TX_set_int_param(child, TX_PARAM_BAR_MAXCROSSIT, 0), 0);
    r.rc = TX_solve(child);
    // Sized by the child's own column count, which may exceed the problem's: the pump child of T7
    // has 7 columns where T7 has 3. The zero fill gives every entry a defined value before the
    // solution is asked for.
    r.x.assign(static_cast<size_t>(child->app_n), 0.0);
    int status = 0;
    // The return value and status are not checked here; the caller judges the solve by rc, and
    // some tests expect it to be an infeasibility or time-limit code.
    TX_get_solution(child, &status, &r.obj, r.x.data(), nullptr);
    return r;
}

// ---- decisions and bounds along the path ----

TEST_F(Nodes, GubImplicationsOfAnEqualityGubOfThreeBinaries) {
    use("T3");
    // Implications are an option of the context and are read when a decision is set, so this must
    // precede the decisions below. Switching it off near the end of the test affects just the node
    // made after that.
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_IMPLICATNS, 1), 0);
    const Gubs gubs({{0, 1, 2}});
    const std::vector<double> lb = lower(), ub = upper();
    using Fixes = std::vector<std::pair<int32_t, double>>;

    MinlpNode* root = node();
    // Fixing one member to 0 with two others free decides nothing.
    MinlpNode* a = node(root);
    NODEsetVarDecision(a, ctx, 0, 1, 0.0, 0.0, lb.data(), ub.data(), &gubs.list);
    EXPECT_EQ(fixings(a), Fixes{});
    // With one other member fixed at 0 above, the last free one takes the 1.
    MinlpNode* b = node(a);
    NODEsetVarDecision(b, ctx, 1, 1, 0.0, 0.0, lb.data(), ub.data(), &gubs.list);
    // Member 0 was fixed at a and member 1 is fixed here, so x0 + x1 + x2 = 1 leaves x2 = 1. The
    // deduction needs the whole path: b's own decision covers one member only.
    EXPECT_EQ(fixings(b), (Fixes{{2, 1.0}}));
    EXPECT_EQ(NODElowerBoundOnPath(b, lb.data(), 2), 1.0);
    EXPECT_EQ(NODEisVarFixedOnPath(b, 2), 1);
    // Path queries look from a node up towards the root. The fixing recorded at b is therefore
    // seen from b but not from a, its parent.
    EXPECT_EQ(NODEisVarFixedOnPath(a, 2), 0);

    // Fixing a member to 1 fixes every other free member to 0 ...
    MinlpNode* c = node(root);
    NODEsetVarDecision(c, ctx, 1, 2, 1.0, 1.0, lb.data(), ub.data(), &gubs.list);
    EXPECT_EQ(fixings(c), (Fixes{{0, 0.0}, {2, 0.0}}));
    // ... but not one with a positive lower bound, nor one a GUB decision
    // already put on the zero side.
    std::vector<double> lbPositive = lb;
    // A lower bound of 0.5 rules out the value 0, so an implied fixing of member 0 to 0 would
    // contradict the bounds.
    lbPositive[0] = 0.5;
    MinlpNode* d = node(root);
    const int32_t zero[] = {2};
    const int32_t one[] = {0, 1};
    // Puts member 2 on the zero side and members 0 and 1 on the one side. The next node then sets
    // member 1 to 1: member 0 is skipped for its lower bound, member 2 because this decision
    // already covers it, and no fixing remains to be recorded.
    NODEsetGubDecision(d, ctx, 0, 0, 1, zero, 2, one);
    MinlpNode* e = node(d);
    NODEsetVarDecision(e, ctx, 1, 2, 1.0, 1.0, lbPositive.data(), ub.data(), &gubs.list);
    EXPECT_EQ(fixings(e), Fixes{});
    EXPECT_EQ(NODEgubSideOnPath(e, 0, 2), 0);
    EXPECT_EQ(NODEgubSideOnPath(e, 0, 0), 1);
    // The side is 0 or 1 for a member placed by a decision on the path and -1 where there is none.
    // This call asks about GUB 1, which nobody decided, and the next one asks from the root, which
    // lies above the decision.
    EXPECT_EQ(NODEgubSideOnPath(e, 1, 0), -1);
    EXPECT_EQ(NODEgubSideOnPath(root, 0, 0), -1);

    // A decision that does not fix, or with implications off, adds nothing.
    MinlpNode* f = node(root);
    // An interval from 0 to 0.5 has unequal ends, so the variable is not fixed by it and the GUB
    // has nothing to propagate.
    NODEsetVarDecision(f, ctx, 0, 1, 0.0, 0.5, lb.data(), ub.data(), &gubs.list);
    EXPECT_EQ(f->fixedCount, 0);
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_IMPLICATNS, 0), 0);
    MinlpNode* g = node(root);
    NODEsetVarDecision(g, ctx, 0, 2, 1.0, 1.0, lb.data(), ub.data(), &gubs.list);
    EXPECT_EQ(g->fixedCount, 0);
}

TEST_F(Nodes, BoundsAlongThePathTakeTheTightestDecision) {
    use("T4");  // x, y integer in [0, 10]
    const std::vector<double> lb = lower(), ub = upper();
    MinlpNode* root = node();
    MinlpNode* a = node(root);
    NODEsetVarDecision(a, ctx, 0, 2, 3.0, DBL_MAX, lb.data(), ub.data(), nullptr);
    MinlpNode* b = node(a);
    NODEsetVarDecision(b, ctx, 0, 1, -DBL_MAX, 6.0, lb.data(), ub.data(), nullptr);
    // Mind the two codings. In a bound list kind 1 is a lower bound and kind 2 an upper one, so
    // this says y <= 4. In a decision, tag 1 goes with the branch that lowers the upper bound and
    // tag 2 with the one that raises the lower bound.
    NODEaddVarBound(b, ctx, 1, 2, 4.0);
    MinlpNode* c = node(b);  // no decision: its bound list is ignored
    NODEaddVarBound(c, ctx, 0, 1, 5.0);

    // The path's lower bound is the largest found from the node to the root, starting from the
    // given array: x has 0 from the problem and 3 from a, hence 3. Upper bounds take the smallest:
    // 10 from the problem and 6 from b, hence 6.
    EXPECT_EQ(NODElowerBoundOnPath(c, lb.data(), 0), 3.0);
    EXPECT_EQ(NODEupperBoundOnPath(c, ub.data(), 0), 6.0);
    EXPECT_EQ(NODEupperBoundOnPath(c, ub.data(), 1), 4.0);
    // The bound y <= 4 sits on b, below a, so a still sees the problem's 10.
    EXPECT_EQ(NODEupperBoundOnPath(a, ub.data(), 1), 10.0);
    // The local queries look at this one node. With no bound that counts they give the infinite
    // values, which leave any max or min taken with them unchanged.
    EXPECT_EQ(NODElocalLowerBound(c, 0), -DBL_MAX);
    EXPECT_EQ(NODElocalUpperBound(c, 0), DBL_MAX);
    EXPECT_EQ(NODEgetBranchVar(c), -1);
    EXPECT_EQ(NODEgetBranchLower(c), -DBL_MAX);
    EXPECT_EQ(NODEgetBranchUpper(c), DBL_MAX);
    EXPECT_EQ(NODEgetBranchTag(b), 1);
    EXPECT_EQ(NODEgetBranchUpper(b), 6.0);
    // Once marked, the lists count.
    NODEmarkNoDecision(c);
    EXPECT_EQ(c->decisionType, kDecisionListsOnly);
    EXPECT_EQ(NODElowerBoundOnPath(c, lb.data(), 0), 5.0);
    // Marking a node that already has a decision changes nothing, so it is harmless to call on a
    // node that has branched.
    NODEmarkNoDecision(b);
    EXPECT_EQ(b->decisionType, kDecisionVariable);
    // A looser bound further down never widens the path's.
    NODEaddVarBound(c, ctx, 0, 2, 8.0);
    EXPECT_EQ(NODEupperBoundOnPath(c, ub.data(), 0), 6.0);
}

TEST_F(Nodes, ListsGrowByEightAndKeepTheirEntries) {
    use("T4");
    MinlpNode* root = node();
    MinlpNode* a = node(root);
    // Without the mark the node has no decision and the local bound queries at the end would pass
    // over its list.
    NODEmarkNoDecision(a);
    for (int k = 0; k < 17; ++k) NODEaddVarBound(a, ctx, k % 2, 1 + k % 2, k);
    EXPECT_EQ(a->boundCount, 17);
    // Seventeen entries need three steps of eight: 8, 16, 24. The loop below then checks that
    // entries written before each enlargement survived it.
    EXPECT_EQ(a->boundCapacity, 24);
    for (int k = 0; k < 17; ++k) {
        EXPECT_EQ(a->boundVars[k], k % 2);
        EXPECT_EQ(a->boundKinds[k], 1 + k % 2);
        EXPECT_EQ(a->boundValues[k], k);
    }
    // Variable 0 receives the even k as lower bounds, 0 to 16, and the largest counts. Variable 1
    // receives the odd k as upper bounds, 1 to 15, and the smallest counts.
    EXPECT_EQ(NODElocalLowerBound(a, 0), 16.0);
    EXPECT_EQ(NODElocalUpperBound(a, 1), 1.0);
}

TEST_F(Nodes, FixingToOneInALongGubFillsTheFixedListPastSixteen) {
    use("T4");
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_IMPLICATNS, 1), 0);
    // Member 0 stands for twenty binaries: the list only reads the bounds array.
    std::vector<int32_t> members(20);
    for (int32_t k = 0; k < 20; ++k) members[k] = k;
    // The second argument makes this an inequality GUB. Setting one member to 1 still forces the
    // others to 0, since a sum of at most 1 leaves no room for them; an equality is needed only
    // for the opposite step, giving the last free member the 1.
    const Gubs gubs({members}, 1);
    const std::vector<double> lb(20, 0.0), ub(20, 1.0);
    MinlpNode* root = node();
    MinlpNode* a = node(root);
    NODEsetVarDecision(a, ctx, 5, 2, 1.0, 1.0, lb.data(), ub.data(), &gubs.list);
    // Twenty members less the one being fixed make 19 entries, which pass 16 and so need a
    // capacity of 24.
    ASSERT_EQ(a->fixedCount, 19);
    EXPECT_EQ(a->fixedCapacity, 24);
    // Entries follow the member order with variable 5 left out: positions 0 to 4 hold the same
    // number, and position 5 onwards holds the position plus one.
    for (int32_t k = 0; k < 19; ++k) EXPECT_EQ(a->fixedVars[k], k < 5 ? k : k + 1);
}

// ---- the record ----

TEST_F(Nodes, ARootGetsAGeneratedPoolAndOtherNodesNone) {
    use("T3");  // three linear inequalities
    MinlpNode* root = node();
    ASSERT_NE(NODEgetCutPool(root), nullptr);
    // The bucket count follows the number of linear inequalities, here 3, within the limits tested
    // further down.
    EXPECT_EQ(NODEgetCutPool(root)->numBuckets, 3);
    EXPECT_EQ(NODEgetCutPool(root)->kind, kCutPoolGenerated);
    EXPECT_EQ(NODEgetInheritedCutPool(root), nullptr);
    MinlpNode* a = node(root);
    EXPECT_EQ(NODEgetCutPool(a), nullptr);
    EXPECT_EQ(a->level, 1);
    EXPECT_EQ(NODEisRoot(root), 1);
    EXPECT_EQ(NODEisRoot(a), 0);
    EXPECT_EQ(NODEisUnused(a), 0);
}

TEST_F(Nodes, BucketHintOfTheRootIsBetweenTwoAndOneHundred) {
    use("T1");  // one inequality
    // One inequality would give one bucket; the lower limit raises it to 2.
    EXPECT_EQ(NODEgetCutPool(node())->numBuckets, 2);
    // The T1 node and context must go before ctx is overwritten by a new one, or they could no
    // longer be reached and freed.
    reset();
    ASSERT_EQ(TX_new(&ctx), 0);
    ASSERT_EQ(TX_add_vars(ctx, 2, nullptr), 0);
    ASSERT_EQ(TX_add_cons(ctx, 150, nullptr), 0);
    std::vector<double> up(150, 1.0);
    ASSERT_EQ(TX_set_con_upbnds_all(ctx, up.data()), 0);
    std::vector<int> cons(150), vars(150, 0);
    std::vector<double> coefs(150, 1.0);
    for (int i = 0; i < 150; ++i) cons[i] = i;
    // Each of the 150 constraints gets a coefficient of 1 on variable 0. Together with the finite
    // upper bounds this makes them linear inequalities, well past the upper limit of 100.
    ASSERT_EQ(TX_add_con_linear_struct(ctx, 150, cons.data(), vars.data(), coefs.data()), 0);
    ASSERT_EQ(TX_update(ctx), 0);
    EXPECT_EQ(NODEgetCutPool(node())->numBuckets, 100);
}

TEST_F(Nodes, StatusBoundsAndStoredPoints) {
    use("T4");  // maximises
    MinlpNode* root = node();
    // When maximising, a fresh node's bound is the most optimistic value, DBL_MAX, and its
    // solution objective the worst, -DBL_MAX. Setting the bound to worst turns it to -DBL_MAX; for
    // a minimising problem the signs would be the other way round.
    EXPECT_EQ(NODEgetBound(root), DBL_MAX);
    EXPECT_EQ(NODEgetSolutionObj(root), -DBL_MAX);
    NODEsetBoundWorst(root);
    EXPECT_EQ(NODEgetBound(root), -DBL_MAX);

    MinlpNode* a = node(root);
    MinlpNode* b = node(root);
    NODEsetChild1(a, root);
    NODEsetChild2(b, root);
    // Branched is not a final status, so the node stays in use and linked to its parent, unlike b
    // below.
    NODEsetStatus(kNodeBranched, a, 1);
    EXPECT_EQ(NODEgetStatus(a), kNodeBranched);
    EXPECT_EQ(NODEisUnused(a), 0);
    // The bound has to be set before the final status, because that call copies status and bound
    // into the parent and unlinks the child. Afterwards the parent's stored values are what
    // remains for bound propagation.
    NODEsetBound(b, 1.5);
    NODEsetStatus(kNodeInfeasible, b, 1);
    EXPECT_EQ(root->childStatus[1], kNodeInfeasible);
    EXPECT_EQ(root->childBound[1], 1.5);
    EXPECT_EQ(root->child[1], nullptr);
    // The node is only marked unused. Its memory still belongs to the fixture, which frees it with
    // the others.
    EXPECT_EQ(NODEisUnused(b), 1);
    EXPECT_EQ(NODEgetChild1(root), a);
    // A final status on the root leaves it in use.
    MinlpNode* lone = node();
    NODEsetStatus(kNodeIntegerFeasible, lone, 1);
    EXPECT_EQ(NODEgetStatus(lone), kNodeIntegerFeasible);
    EXPECT_EQ(NODEisUnused(lone), 0);
}

TEST_F(Nodes, SameIntegerPointComparesIntegerComponentsExactly) {
    use("T7");  // x continuous, y1 and y2 integer
    MinlpNode* t7 = node();
    const double saved[] = {1.5, 1.0, 2.0};
    const double moved[] = {0.25, 1.0, 2.0};
    const double off[] = {1.5, 1.0, 2.0 + 1e-12};
    // With no point saved the answer is 0, so a first point is never taken for a repeat.
    EXPECT_EQ(NODEsameIntegerPoint(t7, 3, saved), 0);
    NODEsavePoint(t7, 3, saved);
    // Only y1 and y2 are compared; x moved from 1.5 to 0.25 and does not matter. The next check
    // shows there is no tolerance either: a difference of 1e-12 in an integer component makes
    // another point.
    EXPECT_EQ(NODEsameIntegerPoint(t7, 3, moved), 1);
    EXPECT_EQ(NODEsameIntegerPoint(t7, 3, off), 0);
}

TEST_F(Nodes, PropagationTakesTheOpenChildsBoundAndTheFinishedChildsStoredOne) {
    use("T7");  // minimises
    MinlpNode* root = node();
    MinlpNode* p = node(root);
    MinlpNode* sibling = node(root);
    NODEsetChild1(p, root);
    NODEsetChild2(sibling, root);
    // The sibling limits what the root may claim: its new bound is the smaller of p's and this
    // 0.8, so the root can rise no further than 0.8.
    NODEsetBound(sibling, 0.8);
    MinlpNode* first = node(p);
    MinlpNode* second = node(p);
    NODEsetChild1(first, p);
    NODEsetChild2(second, p);
    NODEsetBound(p, 0.3);
    NODEsetBound(root, 0.2);
    // Set before the final status below, which stores 0.6 in p and drops the link to the child.
    // The propagation then has to use that stored value.
    NODEsetBound(second, 0.6);
    NODEsetStatus(kNodeBoundNotGoodEnough, second, 1);
    NODEsetBound(first, 0.9);
    // Minimising, a parent's bound is the smaller of its children's. For p that is min(0.9, 0.6) =
    // 0.6, better than 0.3; for the root min(0.6, 0.8) = 0.6, better than 0.2. Both are raised by
    // the one call, which returns 1 for a change.
    EXPECT_EQ(NODEpropagateBound(first), 1);
    EXPECT_DOUBLE_EQ(NODEgetBound(p), 0.6);
    EXPECT_DOUBLE_EQ(NODEgetBound(root), 0.6);
    // Nothing better: the walk stops at once.
    NODEsetBound(first, 0.95);
    // min(0.95, 0.6) is still 0.6, equal to what p has, so nothing is written and the root is not
    // looked at.
    EXPECT_EQ(NODEpropagateBound(first), 0);
    EXPECT_DOUBLE_EQ(NODEgetBound(p), 0.6);
}

// ---- node cut pools ----

// A cut lower <= a.x <= upper into a pool.
void addCut(MipCutPool* pool, int32_t scope, const std::vector<int32_t>& cols, const std::vector<double>& values,
            double lower, double upper) {
    // Receives the slot of the new cut, through which scope and data are then filled in. The hash
    // covers the columns and coefficients but not the two sides, so cuts that differ only in their
    // sides share a hash.
    int32_t slot = -1;
    ASSERT_EQ(poolNewCutHashed(pool, &slot, static_cast<uint64_t>(hashCutData(static_cast<int32_t>(cols.size()),
                                                                              cols.data(), values.data()))),
              0);
    poolSetCutScope(pool, slot, scope);
    ASSERT_EQ(poolSetCut(pool, static_cast<int32_t>(cols.size()), slot, lower, upper, cols.data(), values.data()), 0);
}

TEST_F(Nodes, AncestorCutsOnAThreeNodeTree) {
    use("T3");  // three binaries, three rows
    MinlpNode* root = node();
    MinlpNode* a = node(root);
    MinlpNode* b = node(a);
    MipCutPool* rootPool = NODEgetCutPool(root);
    addCut(rootPool, kCutScopeLocal, {0, 1, 2}, {1.0, 1.0, 1.0}, -DBL_MAX, 1.0);  // the clique
    addCut(rootPool, kCutScopeGlobal, {1, 2}, {1.0, 1.0}, -DBL_MAX, 1.0);
    const std::vector<double> lb = lower(), ub = upper();

    // A depth-1 node reads the root's pool twice: its local cut is inherited,
    // its global cut taken directly.
    ASSERT_EQ(NODEinitAppRelaxation(ctx, nullptr, lb.data(), ub.data(), a, 1), 1);
    // The inherited pool holds local cuts alone. The five rows below are the problem's 3, the
    // inherited clique and the root's global cut.
    EXPECT_EQ(poolNumCuts(NODEgetInheritedCutPool(a)), 1);
    EXPECT_EQ(poolNumGlobalCuts(NODEgetInheritedCutPool(a)), 0);
    EXPECT_EQ(a->context->app_m, 3 + 2);
    EXPECT_EQ(a->subsolve->mSub, 5);

    // The same local cut in a's generated pool enters b's inherited pool once;
    // global cuts never do.
    addCut(NODEgetCutPool(a), kCutScopeLocal, {0, 1, 2}, {1.0, 1.0, 1.0}, -DBL_MAX, 1.0);
    addCut(NODEgetCutPool(a), kCutScopeLocal, {0, 2}, {1.0, 1.0}, -DBL_MAX, 1.0);
    // The cuts went straight into the pool, so the node's own count is set by hand to match.
    NODEsetGeneratedCutCount(a, 2);
    ASSERT_EQ(NODEinitAppRelaxation(ctx, nullptr, lb.data(), ub.data(), b, 1), 1);
    // Building a child's inherited pool takes over from the parent's, which is gone afterwards.
    // Anything a test or caller needs from it has to be read before this build.
    EXPECT_EQ(NODEgetInheritedCutPool(a), nullptr);  // released for b's
    EXPECT_EQ(poolNumCuts(NODEgetInheritedCutPool(b)), 2);
    EXPECT_EQ(poolNumGlobalCuts(NODEgetInheritedCutPool(b)), 0);
    // The rows are the problem's 3, the two distinct local cuts {0, 1, 2} and {0, 2}, and the
    // root's global cut on {1, 2}. The repeated clique adds none.
    EXPECT_EQ(b->context->app_m, 3 + 3);

    // The clique cuts off the relaxation's 1.5 at (0.5, 0.5, 0.5).
    const ChildResult r = solveChild(b->context);
    EXPECT_EQ(r.rc, 0);
    EXPECT_NEAR(r.obj, 1.0, 1e-6);

    // A limit of 0 visits no pool: no row and no bound.
    addCut(rootPool, kCutScopeGlobal, {0}, {1.0}, -DBL_MAX, 0.0);
    ASSERT_EQ(TX_set_double_param(ctx, TX_PARAM_MIP_CUTFACTOR, 0.0), 0);
    ASSERT_EQ(NODEinitAppRelaxation(ctx, nullptr, lb.data(), ub.data(), b, 1), 1);
    EXPECT_EQ(b->context->app_m, 3);
    EXPECT_EQ(b->context->app_xUpBnds[0], 1.0);
    // Without loadCuts neither.
    ASSERT_EQ(TX_set_double_param(ctx, TX_PARAM_MIP_CUTFACTOR, 1.0), 0);
    ASSERT_EQ(NODEinitAppRelaxation(ctx, nullptr, lb.data(), ub.data(), b, 0), 1);
    EXPECT_EQ(b->context->app_m, 3);
    // With the limit back, the single-nonzero cut becomes x0 <= 0.
    ASSERT_EQ(NODEinitAppRelaxation(ctx, nullptr, lb.data(), ub.data(), b, 1), 1);
    EXPECT_EQ(b->context->app_xUpBnds[0], 0.0);
    // The cut on x0 tightened a bound and took no row, so the count is the same 6 as before it was
    // added. Rebuilding on the same node does not pile up rows either.
    EXPECT_EQ(b->context->app_m, 3 + 3);
}

TEST_F(Nodes, SingleNonzeroCutsBecomeBounds) {
    use("T4");
    MinlpNode* root = node();
    MipCutPool* pool = NODEgetCutPool(root);
    // The stricter of the two feasibility tolerances decides how far a bound may cross the
    // opposite one and still be treated as equal to it.
    const double tol = std::fmin(ctx->options.feastol, ctx->options.feastol_abs);
    addCut(pool, kCutScopeGlobal, {0}, {2.0}, -DBL_MAX, 2.0 * (2.0 - tol / 2));  // x <= 2 - tol/2
    // Dividing by the negative coefficient turns the inequality round, so an upper side becomes a
    // lower bound: -y <= -3 gives y >= 3.
    addCut(pool, kCutScopeGlobal, {1}, {-1.0}, -DBL_MAX, -3.0);                   // y >= 3
    // A zero coefficient cannot be divided by. The cut must leave y's bounds alone, and the checks
    // below find just the 3 from the cut before it.
    addCut(pool, kCutScopeGlobal, {1}, {0.0}, -DBL_MAX, -3.0);                    // no coefficient
    // The lower bound of x is placed at 2 so that the first cut falls tol/2 beneath it, inside the
    // tolerance.
    std::vector<double> lo = {2.0, 0.0}, up = {10.0, 10.0};
    int32_t row = 0, taken = 0;
    int64_t pos = 0;
    // Null can stand for the row arrays here because each cut in the pool has one column, so no
    // row is written; row and taken stay 0.
    NODEaddPoolCutRows(ctx, pool, kCutScopeGlobal, 0, 2, &row, &pos, nullptr, nullptr, nullptr, nullptr, nullptr,
                       lo.data(), up.data(), nullptr, &taken);
    // Within tol below the lower bound: fixed there rather than crossed.
    EXPECT_EQ(up[0], 2.0);
    EXPECT_EQ(lo[0], 2.0);
    EXPECT_EQ(lo[1], 3.0);
    EXPECT_EQ(up[1], 10.0);
    EXPECT_EQ(row, 0);
    EXPECT_EQ(taken, 0);

    // Bounds a cut crosses make the node infeasible, not the build invalid.
    addCut(pool, kCutScopeGlobal, {0}, {1.0}, 12.0, DBL_MAX);  // x >= 12 > 10
    const std::vector<double> lb = lower(), ub = upper();
    ASSERT_EQ(NODEinitAppRelaxation(ctx, nullptr, lb.data(), ub.data(), root, 1), 1);
    const int rc = solveChild(root->context).rc;
    // The build itself succeeds with crossed bounds. The solve reports them, with a code in the
    // range from -299 to -200.
    EXPECT_LE(rc, -200);
    EXPECT_GE(rc, -299);
}

TEST_F(Nodes, DuplicateSearchOfTheRootPool) {
    use("T3");
    MinlpNode* root = node();
    MipCutPool* pool = NODEgetCutPool(root);
    const std::vector<int32_t> cols = {0, 1};
    const std::vector<double> values = {1.0, 1.0};
    const uint64_t hash = static_cast<uint64_t>(hashCutData(2, cols.data(), values.data()));
    // The outputs start from values that differ from the expected results, so the checks show that
    // the search wrote isNew and index. On an empty pool it answers new, with index -1.
    int32_t isNew = -1, tighter = 0, index = -2;
    poolFindDuplicateCut(pool, 3, &isNew, &tighter, &index, 2, cols.data(), values.data(), -DBL_MAX, 1.0, hash);
    EXPECT_EQ(isNew, 1);
    EXPECT_EQ(index, -1);
    addCut(pool, kCutScopeGlobal, cols, values, -DBL_MAX, 1.0);
    isNew = -1;
    // The same cut with the same sides is found at index 0, and tighter stays 0 because equal
    // sides improve nothing.
    poolFindDuplicateCut(pool, 3, &isNew, &tighter, &index, 2, cols.data(), values.data(), -DBL_MAX, 1.0, hash);
    EXPECT_EQ(isNew, 0);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(tighter, 0);
    const std::vector<double> other = {1.0, 2.0};
    isNew = -1;
    // The old hash is passed with different coefficients, which imitates a collision: the search
    // reaches the stored cut and must tell the two apart by their values. The index then names a
    // cut that does not match, so it means a duplicate only when isNew is 0.
    poolFindDuplicateCut(pool, 3, &isNew, &tighter, &index, 2, cols.data(), other.data(), -DBL_MAX, 1.0, hash);
    EXPECT_EQ(isNew, 1);
    EXPECT_EQ(index, 0);  // the last cut examined
}

// ---- sub-problem builders ----

TEST_F(Nodes, RootRelaxationOfT7SolvesToItsKnownValue) {
    use("T7");
    ctx->convexityStatus = 1;
    MinlpNode* root = node();
    const std::vector<double> lb = lower(), ub = upper();
    ASSERT_EQ(NODEinitAppRelaxation(ctx, nullptr, lb.data(), ub.data(), root, 1), 1);
    TX_context* child = root->context;
    EXPECT_EQ(child->role, kRoleMipSubsolve);
    EXPECT_EQ(child->app_n, 3);
    EXPECT_EQ(child->app_m, 2);
    // The child is continuous to the solver, while the problem's integrality is kept beside it in
    // varIntegrality.
    EXPECT_EQ(child->varTypes[1], TX_VARTYPE_CONTINUOUS);
    EXPECT_EQ(child->varIntegrality[1], TX_VARTYPE_INTEGER);
    EXPECT_EQ(child->rootRelaxation, 1);
    EXPECT_EQ(child->threadingDone, 1);
    // Compares two truth values: a crossover limit of at least 5 is expected exactly when
    // crossover is available.
    EXPECT_EQ(child->options.bar_maxcrossit >= 5, crossoverAvailable() == 1) << "a crossover only where one runs";
    const ChildResult r = solveChild(child);
    EXPECT_EQ(r.rc, 0);
    EXPECT_NEAR(r.obj, mipmodels::model("T7").relaxation, 1e-5);
    // T7's two constraints, checked at the returned point with a small allowance for the solver's
    // tolerance.
    EXPECT_LE(r.x[0] * r.x[0] + r.x[1], 4.0 + 1e-6);
    EXPECT_LE(r.x[1] + r.x[2], 3.5 + 1e-6);
}

TEST_F(Nodes, FixedIntegerChildOfT1SolvesAtTheOptimum) {
    use("T1");
    MinlpNode* root = node();
    const std::vector<double> lb = lower(), ub = upper();
    const int32_t fixedAt[] = {0, 1, 0};
    ASSERT_EQ(NODEinitAppFixedInt(ctx, nullptr, lb.data(), ub.data(), fixedAt, root), 1);
    EXPECT_EQ(root->context->options.strat_warm_start, 1);
    const ChildResult r = solveChild(root->context);
    EXPECT_EQ(r.rc, 0);
    // Fixing b = 1 alone uses 5 of the 6 in 3a + 5b + 4c <= 6 and earns 6. Any two items weigh at
    // least 7, and a or c alone earns 4 or 5, so this is also T1's optimum.
    EXPECT_NEAR(r.obj, 6.0, 1e-6);
    EXPECT_NEAR(r.x[1], 1.0, 1e-9);
}

TEST_F(Nodes, FeasibilityChildOfT1MinimisesItsElasticVariable) {
    use("T1");  // 3a + 5b + 4c <= 6: one elastic variable
    MinlpNode* root = node();
    const std::vector<double> lb = lower(), ub = upper();
    const int32_t fixedAt[] = {1, 1, 0};  // 8 > 6
    ASSERT_EQ(NODEinitFeasFixedInt(ctx, nullptr, lb.data(), ub.data(), fixedAt, root), 1);
    TX_context* child = root->context;
    EXPECT_EQ(child->role, kRoleMipSubsolve9);
    EXPECT_EQ(child->app_n, 4);
    EXPECT_EQ(child->app_m, 1);
    // The elastic problem measures violation and so minimises, whichever way the problem itself
    // goes.
    EXPECT_EQ(child->objectiveGoal, TX_OBJGOAL_MINIMIZE);
    EXPECT_EQ(root->subsolve->evaluation.slackObjective, 1);
    // The child points into the node's record, so the record has to stay in place for as long as
    // the child is used.
    EXPECT_EQ(child->ownerLink, &root->subsolve->evaluation);
    const ChildResult r = solveChild(child);
    EXPECT_EQ(r.rc, 0);
    // The fixed point weighs 3 + 5 = 8 against a limit of 6. The elastic variable, appended after
    // the three problem variables as x[3], must absorb the difference of 2.
    EXPECT_NEAR(r.obj, 2.0, 1e-6);
    EXPECT_NEAR(r.x[3], 2.0, 1e-6);
}

TEST_F(Nodes, PumpChildOfT7HasItsDistanceVariablesAndTarget) {
    use("T7");
    MinlpNode* root = node();
    const std::vector<double> lb = lower(), ub = upper();
    const double start[] = {1.0, 1.0, 2.0};
    const double target[] = {0.0, 1.0, 3.0};
    ASSERT_EQ(NODEinitFeasPump(ctx, nullptr, lb.data(), ub.data(), start, target, root), 1);
    TX_context* child = root->context;
    // Each of the two integer variables gets a pair of distance variables, p and q, and one row
    // tying it to its target: 3 + 4 columns and 2 + 2 rows. The continuous x gets neither.
    EXPECT_EQ(child->app_n, 3 + 4);
    EXPECT_EQ(child->app_m, 2 + 2);
    EXPECT_EQ(child->role, kRoleMipSubsolve8);
    EXPECT_EQ(child->objectiveType, 1);
    EXPECT_EQ(child->options.ms_enable, 0);
    const NodeSubsolveRecord* rec = root->subsolve;
    ASSERT_NE(rec->targetPoint, nullptr);
    EXPECT_EQ(rec->evaluation.binaryReference, rec->targetPoint);
    EXPECT_EQ(rec->evaluation.distanceObjective, 1);
    EXPECT_EQ(rec->evaluation.subN, 7);
    EXPECT_EQ(rec->targetPoint[2], 3.0);
    EXPECT_EQ(child->varIntegrality[2], TX_VARTYPE_INTEGER);
    EXPECT_EQ(child->varIntegrality[6], 0);
    // The rows pull y to the target: y1 - p + q = 1, y2 - p + q = 3.
    EXPECT_EQ(child->app_cLoBnds[2], 1.0);
    EXPECT_EQ(child->app_cUpBnds[3], 3.0);
    // Reaching the target costs the sum of the distance variables: y = (1, 2.5)
    // at best (y1 + y2 <= 3.5), so 0.5.
    const ChildResult r = solveChild(child);
    EXPECT_EQ(r.rc, 0);
    EXPECT_NEAR(r.obj, 0.5, 1e-5);
}

TEST_F(Nodes, MpecChildOfT6PairsEachBinaryWithItsComplement) {
    use("T6");
    MinlpNode* root = node();
    const std::vector<double> lb = lower(), ub = upper();
    ASSERT_EQ(NODEinitMPEC(ctx, nullptr, lb.data(), ub.data(), root), 1);
    TX_context* child = root->context;
    // Three binaries starting at index 2 bring three complement columns from index 5 and three
    // rows from row 5. With v + s = 1 and v * s = 0 a variable can only be 0 or 1, which is how
    // the child expresses integrality without integer types.
    EXPECT_EQ(child->app_n, 5 + 3);
    EXPECT_EQ(child->app_m, 5 + 3);
    EXPECT_EQ(child->numCompPairs, 3);
    EXPECT_EQ(child->compIndex1[0], 2);
    EXPECT_EQ(child->compIndex2[0], 5);
    EXPECT_EQ(child->varIntegrality, nullptr);
    EXPECT_EQ(child->app_cLoBnds[5], 1.0);
    EXPECT_EQ(child->app_xUpBnds[7], 1.0);
}

TEST_F(Nodes, MpecChildWithoutBinariesHasNoPairs) {
    use("T7");
    MinlpNode* root = node();
    const std::vector<double> lb = lower(), ub = upper();
    ASSERT_EQ(NODEinitMPEC(ctx, nullptr, lb.data(), ub.data(), root), 1);
    // T7's integer variables are not binary, so there is nothing to pair and no column is added.
    EXPECT_EQ(root->context->numCompPairs, 0);
    EXPECT_EQ(root->context->app_n, 3);
}

TEST_F(Nodes, LinearMasterOfT1HasOneMoreColumn) {
    use("T1");
    MinlpNode* root = node();
    const std::vector<double> lb = lower(), ub = upper();
    // The row and the objective cut eta <= 4a + 6b + 5c of a master problem.
    LinConsStore* master = linConsCreate(4, 0, ctx);
    const double rowLo[] = {-DBL_MAX, 0.0};
    const double rowUp[] = {6.0, DBL_MAX};
    const int32_t rows[] = {0, 0, 0, 1, 1, 1, 1};
    const int32_t cols[] = {0, 1, 2, 0, 1, 2, 3};
    const double vals[] = {3, 5, 4, 4, 6, 5, -1};
    linConsAppend(2, rowLo, rowUp, 7, rows, cols, vals, master);
    // A master store is required; null is answered with an error code.
    EXPECT_EQ(NODEinitHQGRelaxation(ctx, nullptr, nullptr, lb.data(), ub.data(), root), TX_RC_INTERNAL_ERROR);
    root->isFeasibilityNlp = 1;  // left by an earlier feasibility build: the master is still an LP
    ASSERT_EQ(NODEinitHQGRelaxation(ctx, master, nullptr, lb.data(), ub.data(), root), 1);
    TX_context* child = root->context;
    EXPECT_EQ(child->role, kRoleMipSubsolve);
    EXPECT_EQ(child->app_n, 4);
    EXPECT_EQ(child->app_m, 2);
    EXPECT_EQ(child->objectiveGoal, TX_OBJGOAL_MAXIMIZE);
    EXPECT_EQ(child->varIntegrality[0], TX_VARTYPE_BINARY);
    EXPECT_EQ(child->varIntegrality[3], 0);
    // The record keeps a pointer to the caller's store rather than a store of its own.
    EXPECT_EQ(root->subsolve->masterStore, master);
    // Its LP relaxation is T1's.
    const ChildResult r = solveChild(child);
    EXPECT_EQ(r.rc, 0);
    EXPECT_NEAR(r.obj, mipmodels::model("T1").relaxation, 1e-6);
    // The sub-problem is released before the store, because its record still points there. The
    // node itself remains for the fixture to free.
    NODEfreeSubproblem(root);
    linConsFree(master);
}

TEST_F(Nodes, GubDecisionAddsTwoRowsAndStoresAddTheirs) {
    use("T5");  // a + b + c + d = 1
    MinlpNode* root = node();
    const std::vector<double> lb = lower(), ub = upper();
    // No GUB decision and an empty store: exactly the problem's rows.
    LinConsStore* empty = linConsCreate(4, 2, ctx);
    ASSERT_EQ(NODEinitAppFixedInt(ctx, empty, lb.data(), ub.data(), std::vector<int32_t>{1, 0, 0, 0}.data(), root),
              1);
    EXPECT_EQ(root->context->app_m, 2);
    MinlpNode* a = node(root);
    const int32_t zero[] = {1, 2};
    const int32_t one[] = {0, 3};
    NODEsetGubDecision(a, ctx, 0, 0, 2, zero, 2, one);
    // Working copies, since this builder writes the bounds found along the path into the arrays it
    // is given.
    std::vector<double> lo = lb, up = ub;
    ASSERT_EQ(NODEinitSBranch(ctx, nullptr, lo.data(), up.data(), a), 1);
    // One row holds x1 + x2 at 0 and the other x0 + x3 at 1. They follow the problem's two rows,
    // so the one side is row 3, and each has two nonzeros, 4 in all.
    EXPECT_EQ(a->context->app_m, 2 + 2);
    EXPECT_EQ(a->subsolve->gubRowCount, 2);
    EXPECT_EQ(a->subsolve->gubNonzeros, 4);
    EXPECT_EQ(a->context->app_cLoBnds[3], 1.0);
    // With the one side forced, the best is a or d alone: 5.
    const ChildResult r = solveChild(a->context);
    EXPECT_EQ(r.rc, 0);
    EXPECT_NEAR(r.obj, 5.0, 1e-6);
    EXPECT_NEAR(r.x[1] + r.x[2], 0.0, 1e-7);
    // A store's row after them.
    MinlpNode* b = node(a);
    // d is fixed to 0 below the GUB decision inherited from a. Of the one side {0, 3} only
    // variable 0 is left, so the solve must return x[0] = 1 with the value 5.
    NODEsetVarDecision(b, ctx, 3, 1, 0.0, 0.0, lb.data(), ub.data(), nullptr);
    const double rowLo[] = {-DBL_MAX};
    const double rowUp[] = {1.0};
    const int32_t rows[] = {0, 0};
    const int32_t cols[] = {0, 1};
    const double vals[] = {1.0, 1.0};
    linConsAppend(1, rowLo, rowUp, 2, rows, cols, vals, empty);
    lo = lb;
    up = ub;
    ASSERT_EQ(NODEinitSBranch(ctx, empty, lo.data(), up.data(), b), 1);
    // Rows come in a set order: the problem's 2, the path's GUB rows, then the store's.
    EXPECT_EQ(b->context->app_m, 2 + 2 + 1);
    EXPECT_EQ(up[3], 0.0);  // the path's bound left in the caller's array
    const ChildResult rb = solveChild(b->context);
    EXPECT_EQ(rb.rc, 0);
    EXPECT_NEAR(rb.obj, 5.0, 1e-6);
    EXPECT_NEAR(rb.x[0], 1.0, 1e-7);
    linConsFree(empty);
}

TEST_F(Nodes, AFailingModelCallEndsTheBuildAndKeepsTheChild) {
    use("T1");
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_DEBUG, 1), 0);
    MinlpNode* root = node();
    // The message expected below is a debug one; the node carries its own copy of the level, which
    // is set here as well as on the context.
    root->mipDebug = 1;
    const std::vector<double> lb = lower(), ub = upper();
    LinConsStore* store = linConsCreate(3, 1, ctx);
    const double rowLo[] = {-DBL_MAX};
    const double rowUp[] = {1.0};
    const int32_t rows[] = {0};
    const int32_t cols[] = {7};  // no such variable
    const double vals[] = {1.0};
    // The append accepts the column number as it is. Column 7 does not exist in T1's three
    // variables, so it is the model call during the build that fails.
    linConsAppend(1, rowLo, rowUp, 1, rows, cols, vals, store);
    const int32_t fixedAt[] = {0, 1, 0};
    puts.take();
    EXPECT_EQ(NODEinitAppFixedInt(ctx, store, lb.data(), ub.data(), fixedAt, root), TX_RC_INTERNAL_ERROR);
    EXPECT_TRUE(contains(puts.take(), "ERROR: NODEinitAppFixedInt: TXR_init_problem failed with status="));
    // The half-built child stays attached to the node, so it is still released with the node or by
    // a later build and is not lost on the error path.
    EXPECT_NE(root->context, nullptr);
    EXPECT_EQ(NODEinitFeasFixedInt(ctx, store, lb.data(), ub.data(), fixedAt, root), TX_RC_INTERNAL_ERROR);
    // The feasibility builder returns the same code for the same store but prints nothing.
    EXPECT_EQ(puts.take(), "");
    // A later build on the same node starts from a fresh child.
    ASSERT_EQ(NODEinitAppFixedInt(ctx, nullptr, lb.data(), ub.data(), fixedAt, root), 1);
    EXPECT_EQ(solveChild(root->context).rc, 0);
    linConsFree(store);
}

TEST_F(Nodes, ReusedContextOnlyChangesBoundsAndStart) {
    use("T4");  // max y; 3x + 2y <= 6; -3x + 2y <= 0
    MinlpNode* root = node();
    const std::vector<double> lb = lower(), ub = upper();
    ASSERT_EQ(NODEinitAppRelaxation(ctx, nullptr, lb.data(), ub.data(), root, 0), 1);
    ASSERT_EQ(solveChild(root->context).rc, 0);
    TX_context* first = root->context;
    // Reuse is asked for after a first build and solve, as there must be a child to keep. The
    // checks then look for the same pointer and for the restart mode.
    NODEsetReuseContext(root, 1);
    const std::vector<double> tight = {0.0, 0.0};
    const std::vector<double> upTight = {10.0, 1.0};
    ASSERT_EQ(NODEinitAppRelaxation(ctx, nullptr, tight.data(), upTight.data(), root, 0), 1);
    EXPECT_EQ(root->context, first);
    EXPECT_EQ(root->context->restartMode, 2);
    const ChildResult r = solveChild(root->context);
    EXPECT_EQ(r.rc, 0);
    // With y <= 1 the best is y = 1, reached for any x between 2/3 and 4/3 under the two rows. The
    // 1.5 of the first solve would mean that the new bound was not passed on.
    EXPECT_NEAR(r.obj, 1.0, 1e-6);
}

TEST_F(Nodes, ChildrenStartFromTheirParentsStoredSolution) {
    use("T4");  // max y; 3x + 2y <= 6; -3x + 2y <= 0 -> relaxation (1, 1.5)
    MinlpNode* root = node();
    const std::vector<double> lb = lower(), ub = upper();
    ASSERT_EQ(NODEinitAppRelaxation(ctx, nullptr, lb.data(), ub.data(), root, 0), 1);
    const ChildResult r = solveChild(root->context);
    ASSERT_EQ(r.rc, 0);
    EXPECT_NEAR(r.obj, 1.5, 1e-6);
    std::vector<double> stored(2, -1.0);
    // Returns 0 while the node has no stored solution, which tells the caller not to rely on the
    // array.
    EXPECT_EQ(NODEgetStoredX(root, stored.data()), 0);
    NODEstoreSolution(r.obj, r.x.data(), root);
    ASSERT_EQ(NODEgetStoredX(root, stored.data()), 1);
    // Exact equality is right here, because the values are copied and not computed again.
    EXPECT_EQ(stored, r.x);
    EXPECT_EQ(root->solutionN, 2);
    EXPECT_EQ(root->solutionM, 2);
    EXPECT_EQ(NODEgetSolutionObj(root), r.obj);

    MinlpNode* a = node(root);
    NODEsetVarDecision(a, ctx, 1, 1, -DBL_MAX, 1.0, lb.data(), ub.data(), nullptr);
    ASSERT_EQ(NODEinitAppRelaxation(ctx, nullptr, lb.data(), ub.data(), a, 0), 1);
    // The start is the parent's point (1, 1.5) unchanged, although y = 1.5 breaks the child's new
    // bound y <= 1. The bound goes into the child's arrays, not into its start.
    EXPECT_EQ(std::vector<double>(a->context->app_x, a->context->app_x + 2), r.x);
    EXPECT_EQ(a->context->app_xUpBnds[1], 1.0);
    EXPECT_EQ(a->context->rootRelaxation, 0);
    const ChildResult ra = solveChild(a->context);
    EXPECT_EQ(ra.rc, 0);
    EXPECT_NEAR(ra.obj, 1.0, 1e-6);

    // Reused, the child takes the parent's statuses back.
    root->varStatus[0] = 7;
    NODEsetReuseContext(a, 1);
    ASSERT_EQ(NODEinitAppRelaxation(ctx, nullptr, lb.data(), ub.data(), a, 0), 1);
    EXPECT_EQ(a->context->varStatus[0], 7);
    EXPECT_EQ(a->context->restartMode, 2);
}

TEST_F(Nodes, HostStartValuesGoAroundTheAppendedRows) {
    // The context is set up here and not by use(), because the start values have to be given
    // before TX_update.
    ctx = mipmodels::newContext("T5");  // four binaries, two rows
    ASSERT_NE(ctx, nullptr);
    const double x0[] = {0.25, 0.25, 0.25, 0.25};
    const double conDuals[] = {1.0, 2.0};
    const double varDuals[] = {3.0, 4.0, 5.0, 6.0};
    ASSERT_EQ(TX_set_var_primal_init_values_all(ctx, x0), 0);
    ASSERT_EQ(TX_set_con_dual_init_values_all(ctx, conDuals), 0);
    ASSERT_EQ(TX_set_var_dual_init_values_all(ctx, varDuals), 0);
    ASSERT_EQ(TX_update(ctx), 0);
    MinlpNode* root = node();
    MinlpNode* a = node(root);
    const int32_t zero[] = {1, 2};
    const int32_t one[] = {0, 3};
    NODEsetGubDecision(a, ctx, 0, 0, 2, zero, 2, one);
    const std::vector<double> lb = lower(), ub = upper();
    const int32_t fixedAt[] = {1, 0, 0, 0};
    ASSERT_EQ(NODEinitAppFixedInt(ctx, nullptr, lb.data(), ub.data(), fixedAt, a), 1);
    TX_context* child = a->context;
    ASSERT_EQ(child->app_m, 4);
    EXPECT_EQ(std::vector<double>(child->app_x, child->app_x + 4), std::vector<double>(x0, x0 + 4));
    // The host gave duals for the problem's two rows. The two GUB rows come after them and get
    // zeros, so each given dual stays with its own row.
    EXPECT_EQ(std::vector<double>(child->initLambda, child->initLambda + 4), (std::vector<double>{1, 2, 0, 0}));
    EXPECT_EQ(std::vector<double>(child->varInitLambda, child->varInitLambda + 4),
              std::vector<double>(varDuals, varDuals + 4));
    // The fixed point {1, 0, 0, 0} ends up as equal bounds: variable 0 is raised to 1 from below
    // and variable 1 held to 0 from above.
    EXPECT_EQ(child->app_xLoBnds[0], 1.0);
    EXPECT_EQ(child->app_xUpBnds[1], 0.0);
}

TEST_F(Nodes, ADetachedSubproblemIsTheCallersAndTheNodeGetsANewPool) {
    use("T1");
    MinlpNode* root = node();
    MinlpNode* a = node(root);
    // An unusual number, set on the parent, so that it can be recognised below as the bucket count
    // of the pool a receives when its sub-problem is detached.
    NODEsetGeneratedLocalCutCount(root, 7);
    const std::vector<double> lb = lower(), ub = upper();
    ASSERT_EQ(NODEinitAppRelaxation(ctx, nullptr, lb.data(), ub.data(), a, 0), 1);
    NodeSubsolveRecord* record = nullptr;
    double* subX = nullptr;
    // Fetches the child and the pieces that belong with it; null is passed for those the test does
    // not look at.
    TX_context* child = NODEgetSubproblem(a, &record, &subX, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                          nullptr, nullptr);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(record, a->subsolve);
    EXPECT_EQ(subX, a->subX);
    MinlpNode* keeper = node();
    // The keeper has to take the pointers while a still holds them, since the detach below clears
    // them. From then on the keeper alone frees the child, its record and the arrays, and it is
    // marked to reuse the child in its next build.
    NODEadoptSubproblem(child, record, a->subX, a->subLambda, a->subC, a->subWork1, a->subWork2, a->subWork3,
                        a->subWork4, a->parentSizedX, a->parentSizedXLambda, keeper);
    EXPECT_EQ(NODEdetachSubproblem(ctx, a, 1), 0);
    EXPECT_EQ(a->context, nullptr);
    ASSERT_NE(NODEgetCutPool(a), nullptr);
    EXPECT_EQ(NODEgetCutPool(a)->numBuckets, 7);
    EXPECT_EQ(keeper->reuseContext, 1);
    EXPECT_EQ(keeper->context, child);
    // A node that lost its child builds afresh even when asked to reuse.
    NODEsetReuseContext(a, 1);
    ASSERT_EQ(NODEinitAppRelaxation(ctx, nullptr, lb.data(), ub.data(), a, 0), 1);
    EXPECT_NE(a->context, nullptr);
    // The old child is still alive in the keeper, so a different address proves that a got one of
    // its own.
    EXPECT_NE(a->context, child);
}

TEST_F(Nodes, RunningOutOfMemoryAnywhereInABuildLeavesEverythingWithTheNode) {
    use("T3");
    MinlpNode* root = node();
    MinlpNode* a = node(root);
    addCut(NODEgetCutPool(root), kCutScopeLocal, {0, 1, 2}, {1.0, 1.0, 1.0}, -DBL_MAX, 1.0);
    const int32_t zero[] = {1};
    const int32_t one[] = {0, 2};
    NODEsetGubDecision(a, ctx, 0, 0, 1, zero, 2, one);
    const std::vector<double> lb = lower(), ub = upper();
    int rc = 0;
    long successes = 0;
    // Each pass lets one more tracked allocation through: the failure moves
    // through the pools, the child and its model calls until the build passes.
    for (; successes < 5000 && rc != 1; ++successes) {
        memorySetFailAfter(successes);
        // Each pass builds on the same node, on top of whatever the failed pass before it left
        // there. That checks that a partly built state can be released and replaced.
        rc = runArmed(ctx, false, [&] { return NODEinitAppRelaxation(ctx, nullptr, lb.data(), ub.data(), a, 1); });
        // Switched off before the check, because a failed ASSERT leaves the test at once and the
        // limit would otherwise still be in force during the teardown.
        memorySetFailAfter(-1);
        ASSERT_TRUE(rc == 1 || rc == TX_RC_NO_MEMORY || rc == TX_RC_INTERNAL_ERROR) << rc << " at " << successes;
    }
    EXPECT_EQ(rc, 1);
    // Guards the test itself: were the limit not to reach the build's allocations, the first pass
    // would succeed and nothing would have been tried.
    EXPECT_GT(successes, 10);
    // The problem's 3 rows, the 2 of the GUB decision and the 1 inherited clique.
    EXPECT_EQ(a->context->app_m, 3 + 2 + 1);
}

// ---- output and time limits of the children ----

struct NodeClock : Nodes {
    void SetUp() override {
        // Static because the timers are given a pointer to it, which must stay valid after SetUp
        // returns.
        static const TimerClock clock{&fakeTick, &fakeProcessTimes};
        timerSetClock(&clock);
        gTickMs = 1000;
        gUser100ns = 0;
    }
    void TearDown() override {
        // Nodes and context are freed while the fake clock is still installed, so no timer of
        // theirs sees the time source change.
        Nodes::TearDown();
        timerSetClock(nullptr);
    }
};

TEST_F(NodeClock, AChildBuiltAfterTheMixedIntegerTimeStopsAtOnce) {
    use("T7");
    ASSERT_EQ(TX_set_double_param(ctx, TX_PARAM_MIP_MAXTIMECPU, 5.0), 0);
    ASSERT_EQ(TX_set_double_param(ctx, TX_PARAM_MAXTIMECPU, 100.0), 0);
    // The timers start while the fake CPU time is 0, so the values set below are the time used.
    startCpuTimer(ctx->timers, kCpuTimerMip);
    startTimer(ctx->timers, kTimerMipSolve);
    gUser100ns = 20'000'000;  // 2 s used: 3 s left, within the parent's limit
    MinlpNode* root = node();
    const std::vector<double> lb = lower(), ub = upper();
    ASSERT_EQ(NODEinitAppRelaxation(ctx, nullptr, lb.data(), ub.data(), root, 0), 1);
    // The child gets the smaller of what is left and the parent's own limit: min(5 - 2, 100) = 3.
    EXPECT_NEAR(root->context->options.maxtime_cpu, 3.0, 1e-3);
    gUser100ns = 80'000'000;  // 8 s: used up
    ASSERT_EQ(NODEinitAppRelaxation(ctx, nullptr, lb.data(), ub.data(), root, 0), 1);
    // 5 - 8 would be negative; the limit passed on stops at 0, and the solve below ends with a
    // time-limit code.
    EXPECT_EQ(root->context->options.maxtime_cpu, 0.0);
    EXPECT_EQ(root->context->options.ms_maxtime_cpu, 0.0);
    const int rc = solveChild(root->context).rc;
    EXPECT_TRUE(rc == TX_RC_TIMELIMIT_FEAS || rc == TX_RC_TIMELIMIT_INFEAS) << rc;
}

TEST_F(NodeClock, ChildOutputReachesTheParentOnlyWhenEchoed) {
    use("T1");
    MinlpNode* root = node();
    const std::vector<double> lb = lower(), ub = upper();
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_OUTSUB, 0), 0);
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_OUTLEVEL, 1), 0);
    ASSERT_EQ(NODEinitAppRelaxation(ctx, nullptr, lb.data(), ub.data(), root, 0), 1);
    EXPECT_EQ(root->context->options.outlev, 0);
    EXPECT_EQ(root->context->quietCharacteristics, 1);
    ASSERT_EQ(solveChild(root->context).rc, 0);
    // An empty capture covers the build as well as the solve, since nothing has been taken since
    // use().
    EXPECT_EQ(puts.take(), "");

    // The root's relaxation is echoed at mip_outlevel 3.
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_OUTLEVEL, 3), 0);
    ASSERT_EQ(NODEinitAppRelaxation(ctx, nullptr, lb.data(), ub.data(), root, 0), 1);
    // Taking the text here empties the capture, so the check after the solve sees output of the
    // solve alone.
    EXPECT_TRUE(contains(puts.take(), "**  Beginning solve of a continuous subproblem\n"));
    ASSERT_EQ(solveChild(root->context).rc, 0);
    EXPECT_FALSE(puts.take().empty());
    // Other nodes are not.
    MinlpNode* a = node(root);
    ASSERT_EQ(NODEinitAppRelaxation(ctx, nullptr, lb.data(), ub.data(), a, 0), 1);
    ASSERT_EQ(solveChild(a->context).rc, 0);
    EXPECT_EQ(puts.take(), "");
}

// The debug log's text after building and solving T1's root relaxation with
// the given mip_outsub (mip_debug 1).
std::string debugLogOfRootSolve(TX_context* ctx, int outsub, std::vector<MinlpNode*>& made) {
    char path[] = "/tmp/tx_node_logXXXXXX";
    // mkstemp replaces the X's in path with a unique name, which is why path is a writable array
    // and not a pointer to a literal.
    const int fd = mkstemp(path);
    if (fd < 0) return "";
    FILE* log = fdopen(fd, "w");
    EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_OUTSUB, outsub), 0);
    MinlpNode* root = NODEcreate(ctx, -1, 1, log, 1);
    NODEinit(ctx, root, nullptr, ctx->objectiveGoal, outsub, 1);
    // Handed to the fixture before the build, so the node is freed even if a check below fails.
    made.push_back(root);
    const std::vector<double> lb(ctx->app_xLoBnds, ctx->app_xLoBnds + ctx->app_n);
    const std::vector<double> ub(ctx->app_xUpBnds, ctx->app_xUpBnds + ctx->app_n);
    EXPECT_EQ(NODEinitAppRelaxation(ctx, nullptr, lb.data(), ub.data(), root, 0), 1);
    EXPECT_EQ(solveChild(root->context).rc, 0);
    // Text with format characters passes through unchanged.
    NODEprintToParent("100% %s %d\n", root->subsolve);
    std::fclose(log);
    // The file is closed by now, but the node lives until the fixture frees it. Both it and its
    // record drop the pointer so that nothing can write to the closed stream.
    root->debugLog = nullptr;
    root->subsolve->debugLog = nullptr;
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::remove(path);
    return text.str();
}

TEST_F(NodeClock, SubSolveOutputGoesToTheDebugLogWithMipOutsub) {
    use("T1");
    const std::string quiet = debugLogOfRootSolve(ctx, 1, made);
    EXPECT_TRUE(contains(quiet, "**  Beginning solve of a continuous subproblem\n"));
    EXPECT_TRUE(contains(quiet, "100% %s %d\n"));
    EXPECT_TRUE(contains(quiet, "EXIT: Optimal solution found"));
    // mip_outsub 1 keeps the child quiet about its problem; 2 does not.
    EXPECT_FALSE(contains(quiet, "Number of nonzeros in Jacobian"));
    const std::string full = debugLogOfRootSolve(ctx, 2, made);
    EXPECT_TRUE(contains(full, "Number of nonzeros in Jacobian"));
    // With mip_outsub 0 even the text printed directly through the record stays out of the log.
    EXPECT_EQ(debugLogOfRootSolve(ctx, 0, made), "");
    // None of the three solves may have reached the parent's own output; what they print goes to
    // the log or nowhere.
    EXPECT_EQ(puts.take(), "");
}

}  // namespace
