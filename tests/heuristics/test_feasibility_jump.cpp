// The local search's model copy, start values, engine and loop, on contexts
// built through the C API and on small hand-made problems.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "heuristics/feasibility_jump_problem.h"
#include "heuristics/feasibility_jump_solver.h"
#include "tarvex.h"
#include "treesearch/machine.h"

namespace {

using tarvex::FeasibilityJumpConfig;
using tarvex::FeasibilityJumpProblem;
using tarvex::FeasibilityJumpSolver;
using tarvex::LocalSearchResult;

// A machine that is never run: the loop reads its stop flag and clock only.
class IdleMachine : public treesearch::AbstractMachineGlobalData {
public:
    explicit IdleMachine(bool stopped = false) : AbstractMachineGlobalData(treesearch::MachineParameters{}) {
        // Set before any run, so solve meets the flag at its first check and ends with "time limit
        // exceeded." after 0 iterations.
        stopped_ = stopped;
    }
};

// ---- the model copy ----

// x, y continuous in [0, 10] (z too when asked), rows added by the caller,
// then assembled.
struct Model {
    // Owned here: created in the constructor and freed in the destructor, so a test may use m.ctx
    // only while its Model lives.
    TX_context* ctx = nullptr;
    Model(int n = 2) {
        // The setup uses EXPECT because gtest's ASSERT macros return from the enclosing function,
        // which a constructor or a function with a result does not allow. A failed call is
        // reported and the setup goes on.
        EXPECT_EQ(TX_new(&ctx), 0);
        EXPECT_EQ(TX_add_vars(ctx, n, nullptr), 0);
        for (int j = 0; j < n; ++j) {
            EXPECT_EQ(TX_set_var_lobnd(ctx, j, 0.0), 0);
            EXPECT_EQ(TX_set_var_upbnd(ctx, j, 10.0), 0);
        }
        EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_OUTLEV, 0), 0);
    }
    ~Model() { TX_free(&ctx); }
    // Returns the index the context gave the row. A coefficient of 0.0 adds no term at all, so
    // {0.0, 5.0, 7.0} makes a row without x; the term and incidence counts in the tests rely on
    // this.
    int row(double lo, double up, const std::vector<double>& coefs) {
        int i = -1;
        EXPECT_EQ(TX_add_con(ctx, &i), 0);
        EXPECT_EQ(TX_set_con_lobnd(ctx, i, lo), 0);
        EXPECT_EQ(TX_set_con_upbnd(ctx, i, up), 0);
        for (int j = 0; j < static_cast<int>(coefs.size()); ++j)
            if (coefs[j] != 0.0) {
                EXPECT_EQ(TX_add_con_linear_struct_one(ctx, 1, i, &j, &coefs[j]), 0);
            }
        return i;
    }
    // Unlike row, this passes zero coefficients on as well.
    void objective(int goal, const std::vector<double>& coefs) {
        EXPECT_EQ(TX_set_obj_goal(ctx, goal), 0);
        for (int j = 0; j < static_cast<int>(coefs.size()); ++j)
            EXPECT_EQ(TX_add_obj_linear_struct(ctx, 1, &j, &coefs[j]), 0);
    }
    // TX_update has to come before the copy, so that the rows and bounds added so far are
    // assembled when p.build reads them. A cutoff of DBL_MAX stands for no incumbent.
    FeasibilityJumpProblem build(double cutoff = DBL_MAX, bool split = false) {
        EXPECT_EQ(TX_update(ctx), 0);
        FeasibilityJumpConfig config;
        config.split_equalities = split;
        FeasibilityJumpProblem p;
        p.build(config, ctx, ctx, cutoff);
        return p;
    }
};

// The expected right sides fit a margin of 0.02 * max(1, |incumbent|), taken towards better
// objectives. Minimizing from -100 gives -100 - 2 = -102, maximizing from -100 gives -100 + 2 =
// -98, and an incumbent of 0 still moves by 0.02. A margin scaled by the signed incumbent would go
// the wrong way for negative values.
TEST(FeasibilityJumpModel, TheCutoffRowTakesTheMarginOnTheIncumbentsSide) {
    struct Case {
        int goal;
        double incumbent;
        int relation;
        double rhs;
    };
    const Case cases[] = {
        {TX_OBJGOAL_MINIMIZE, 100.0, tarvex::kFjLess, 98.0},      {TX_OBJGOAL_MINIMIZE, -100.0, tarvex::kFjLess, -102.0},
        {TX_OBJGOAL_MINIMIZE, 0.0, tarvex::kFjLess, -0.02},       {TX_OBJGOAL_MAXIMIZE, 100.0, tarvex::kFjGreater, 102.0},
        {TX_OBJGOAL_MAXIMIZE, -100.0, tarvex::kFjGreater, -98.0}, {TX_OBJGOAL_MAXIMIZE, 0.0, tarvex::kFjGreater, 0.02},
    };
    for (const Case& c : cases) {
        Model m;
        m.row(1.0, DBL_MAX, {1.0, 1.0});
        m.objective(c.goal, {3.0, 4.0});
        const FeasibilityJumpProblem p = m.build(c.incumbent);
        // The ">=" row gives one copy and the cutoff the second, so the cutoff row sits at index
        // 1, after the model's own rows.
        ASSERT_EQ(p.constraints.size(), 2u);
        const FeasibilityJumpProblem::Constraint& cut = p.constraints[1];
        EXPECT_EQ(cut.relation, c.relation) << c.incumbent;
        EXPECT_NEAR(cut.rhs, c.rhs, 1e-12) << c.incumbent;
        EXPECT_EQ(cut.tolerance, 0.0);
        ASSERT_EQ(cut.terms.size(), 2u);
        EXPECT_EQ(cut.terms[1].coef, 4.0);
        // The cutoff row is each variable's last incidence.
        EXPECT_EQ(p.variables[1].incidences.back().constraint, 1);
        EXPECT_EQ(p.variables[1].incidences.back().linear, 4.0);
    }
    // Without an incumbent there is no cutoff row.
    Model m;
    m.row(1.0, DBL_MAX, {1.0, 1.0});
    m.objective(TX_OBJGOAL_MINIMIZE, {3.0, 4.0});
    EXPECT_EQ(m.build(DBL_MAX).constraints.size(), 1u);
}

TEST(FeasibilityJumpModel, RowsBecomeOneOrTwoCopiesByTheirBounds) {
    Model m(3);
    m.row(1.0, 4.0, {1.0, 2.0, 0.0});         // range: ">=" then "<="
    m.row(-DBL_MAX, DBL_MAX, {0.0, 5.0, 7.0});  // free: no copy, no trace
    m.row(3.0, 3.0, {0.0, 1.0, 1.0});           // equality
    m.row(-DBL_MAX, 6.0, {1.0, 0.0, 1.0});      // "<="
    const FeasibilityJumpProblem p = m.build();
    ASSERT_EQ(p.constraints.size(), 4u);
    EXPECT_EQ(p.constraints[0].relation, tarvex::kFjGreater);
    EXPECT_EQ(p.constraints[0].rhs, 1.0);
    EXPECT_EQ(p.constraints[1].relation, tarvex::kFjLess);
    EXPECT_EQ(p.constraints[1].rhs, 4.0);
    EXPECT_EQ(p.constraints[1].terms.size(), 2u);
    EXPECT_EQ(p.constraints[2].relation, tarvex::kFjEqual);
    EXPECT_EQ(p.constraints[3].relation, tarvex::kFjLess);
    // Terms are counted per copy: the range row's two terms count twice, the free row's not at
    // all, and the equality and the "<=" row add two each.
    EXPECT_EQ(p.linear_term_count, 2 + 2 + 2 + 2);
    // x: both range copies and the "<=" row; y: both range copies and the
    // equality, with no trace of the free row's 5.
    ASSERT_EQ(p.variables[0].incidences.size(), 3u);
    ASSERT_EQ(p.variables[1].incidences.size(), 3u);
    EXPECT_EQ(p.variables[1].incidences[0].constraint, 0);
    EXPECT_EQ(p.variables[1].incidences[1].constraint, 1);
    EXPECT_EQ(p.variables[1].incidences[1].linear, 2.0);
    EXPECT_EQ(p.variables[1].incidences[2].linear, 1.0);
    // z appears in the equality and the "<=" row. Its zero coefficient in the range row and its 7
    // in the free row leave nothing behind.
    EXPECT_EQ(p.variables[2].incidences.size(), 2u);

    Model s;
    s.row(3.0, 3.0, {1.0, 1.0});
    // With split_equalities the row x + y = 3 becomes x + y >= 3 followed by x + y <= 3, the same
    // order as for a range, and each variable gets an incidence for both.
    const FeasibilityJumpProblem split = s.build(DBL_MAX, true);
    ASSERT_EQ(split.constraints.size(), 2u);
    EXPECT_EQ(split.constraints[0].relation, tarvex::kFjGreater);
    EXPECT_EQ(split.constraints[1].relation, tarvex::kFjLess);
    EXPECT_EQ(split.variables[0].incidences.size(), 2u);
}

TEST(FeasibilityJumpModel, ConstantsMoveToTheRightSideAndSquaresEnterAtTheirValue) {
    Model m;
    const int row = m.row(-DBL_MAX, 5.0, {1.0, 1.0});
    ASSERT_EQ(TX_add_con_constant(m.ctx, row, 3.0), 0);  // x + y + 3 <= 5
    const int quad = m.row(-DBL_MAX, 9.0, {1.0, 0.0});
    ASSERT_EQ(TX_add_con_quadratic_term(m.ctx, quad, 1, 1, 2.0), 0);  // x + 2 y^2 <= 9
    ASSERT_EQ(TX_add_con_quadratic_term(m.ctx, quad, 0, 1, 3.0), 0);  // + 3 x y
    m.objective(TX_OBJGOAL_MINIMIZE, {1.0, 1.0});
    ASSERT_EQ(TX_add_obj_constant(m.ctx, 10.0), 0);
    const FeasibilityJumpProblem p = m.build(100.0);
    ASSERT_EQ(p.constraints.size(), 3u);
    // x + y + 3 <= 5 is stored as x + y <= 5 - 3 = 2.
    EXPECT_EQ(p.constraints[0].rhs, 2.0);
    EXPECT_TRUE(p.constraints[0].linear_only);
    EXPECT_FALSE(p.constraints[1].linear_only);
    // The incumbent 100 holds the objective constant 10: x + y <= 98 - 10.
    EXPECT_NEAR(p.constraints[2].rhs, 88.0, 1e-12);
    // The second incidence of y belongs to the quadratic row. The term on (1, 1) goes into square,
    // while 3 x y is kept as a pair of the partner's index, 0 for x, and the coefficient 3.
    const FeasibilityJumpProblem::Incidence& y = p.variables[1].incidences[1];
    EXPECT_EQ(y.constraint, 1);
    EXPECT_EQ(y.square, 2.0);
    ASSERT_EQ(y.bilinear.size(), 1u);
    EXPECT_EQ(y.bilinear[0], std::make_pair(int64_t{0}, 3.0));
    // The product counts once here although both x and y carry it in their incidences: one square
    // plus one product gives 2.
    EXPECT_EQ(p.quadratic_term_count, 2);
}

TEST(FeasibilityJumpModel, GeneralRowsAreLeftOutWithALinePerQuadraticTerm) {
    Model m;
    m.row(-DBL_MAX, 5.0, {1.0, 1.0});
    const int general = m.row(-DBL_MAX, 9.0, {1.0, 0.0});
    ASSERT_EQ(TX_add_con_quadratic_term(m.ctx, general, 1, 1, 2.0), 0);
    ASSERT_EQ(TX_add_con_quadratic_term(m.ctx, general, 0, 1, 3.0), 0);
    ASSERT_EQ(TX_update(m.ctx), 0);
    // The type is changed only after TX_update, and p.build is called directly because
    // Model::build would run TX_update once more.
    m.ctx->conType[general] = 0;  // as a row with a callback part
    FeasibilityJumpProblem p;
    testing::internal::CaptureStdout();
    p.build(FeasibilityJumpConfig{}, m.ctx, m.ctx, DBL_MAX);
    const std::string out = testing::internal::GetCapturedStdout();
    // One line is printed for each of the row's two quadratic terms; its linear term on x prints
    // none.
    EXPECT_EQ(out, "Ignoring constraint 1 \nIgnoring constraint 1 \n");
    EXPECT_EQ(p.constraints.size(), 1u);
    // Only row 0 is left in x's incidences, so the linear coefficient of the ignored row must not
    // slip in either.
    EXPECT_EQ(p.variables[0].incidences.size(), 1u);

    // A problem that is not empty cannot be a copy of the context.
    FeasibilityJumpProblem full;
    full.add_variable(0, 0.0, 1.0);
    // The inner catch checks the message and rethrows, so that EXPECT_THROW can still check the
    // exception type.
    EXPECT_THROW(
        try { full.build(FeasibilityJumpConfig{}, m.ctx, m.ctx, DBL_MAX); } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(),
                         "Feasibility Jump: : Number of variable copied does not match the number of variable in the "
                         "tarvex context.");
            throw;
        },
        std::invalid_argument);
    // This problem holds a row but no variable, so it gets past the check on the number of
    // variables and fails on the number of rows.
    FeasibilityJumpProblem rows;
    rows.add_constraint(tarvex::kFjLess, 0.0, 0.0);
    testing::internal::CaptureStdout();  // the general row's lines again
    EXPECT_THROW(
        try { rows.build(FeasibilityJumpConfig{}, m.ctx, m.ctx, DBL_MAX); } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(),
                         "Feasibility Jump: Number of constraints doesnot match when copying the problem from the "
                         "tarvex context.");
            throw;
        },
        std::invalid_argument);
    testing::internal::GetCapturedStdout();
}

TEST(FeasibilityJumpModel, TermsWithWrongIndicesAreRefused) {
    FeasibilityJumpProblem p;
    p.add_variable(0, 0.0, 1.0);
    p.add_constraint(tarvex::kFjLess, 1.0, 0.0);
    struct Case {
        // A second of -2 selects add_linear_term. It cannot be -1, because -1 is itself one of the
        // wrong indices tried on add_quadratic_term.
        int64_t var, second, con;
        const char* text;
    };
    const Case cases[] = {
        {0, -2, 1, "Wrong constraint id when adding a single variable inside the constraint"},
        {1, -2, 0, "Wrong variable id when adding a single variable inside the constraint"},
        {0, 0, -1, "Wrong constraint id when adding a single variable inside the constraint"},
        {-1, 0, 0, "Wrong variable id_1 when adding a single variable inside the constraint"},
        {0, -1, 0, "Wrong variable id_2 when adding a single variable inside the constraint"},
        {0, 1, 0, "Wrong variable id_2 when adding a single variable inside the constraint"},
    };
    for (const Case& c : cases) {
        try {
            if (c.second == -2)
                p.add_linear_term(c.var, 1.0, c.con);
            else
                p.add_quadratic_term(c.var, c.second, 1.0, c.con);
            // Reached only when the call did not throw.
            ADD_FAILURE() << c.text;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), c.text);
        }
    }
    // A refused term must leave the row as it was, so the indices have to be checked before
    // anything is written, including the linear_only flag that a quadratic term would clear.
    EXPECT_TRUE(p.constraints[0].terms.empty());
    EXPECT_TRUE(p.constraints[0].linear_only);
}

// ---- configurations and start values ----

TEST(FeasibilityJumpStart, TheFourConfigurationsDifferInRuleAndStartSeedOnly) {
    const std::vector<FeasibilityJumpConfig> configs = tarvex::make_feasibility_jump_configs(nullptr);
    ASSERT_EQ(configs.size(), 4u);
    const char* names[] = {"lb", "ub", "random1", "random2"};
    const int rules[] = {0, 1, 2, 2};
    // The two random configurations share rule 2, so the start seeds 0 and 53 are all that sets
    // their runs apart, besides the name.
    const int seeds[] = {53, 53, 0, 53};
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(configs[k].name, names[k]);
        EXPECT_EQ(configs[k].start_rule, rules[k]);
        EXPECT_EQ(configs[k].start_seed, seeds[k]);
        EXPECT_EQ(configs[k].selection_seed, 0);
        EXPECT_TRUE(configs[k].start_values.empty());
    }
}

// The start value of one variable under a rule, with a given start seed.
double startOf(int type, double lb, double ub, int rule, int seed = 53) {
    // Each call builds a new problem and solver, so the drawn value depends on the arguments alone
    // and not on earlier calls.
    FeasibilityJumpProblem p;
    p.add_variable(type, lb, ub);
    FeasibilityJumpConfig config;
    config.start_rule = rule;
    config.start_seed = seed;
    FeasibilityJumpSolver solver(p, config);
    solver.initialize();
    return solver.x[0];
}

TEST(FeasibilityJumpStart, RulesTakeBoundsOrDrawInsideThem) {
    struct Case {
        double lb, ub, rule0, rule1;
    };
    // Rule 0 wants the lower bound and rule 1 the upper. Where the wanted bound is infinite, the
    // expected value is 0 moved into the bounds: with no lower bound, an upper bound of 2 gives 0
    // under rule 0, and an upper bound of -3 gives -3.
    const Case cases[] = {{-DBL_MAX, DBL_MAX, 0.0, 0.0}, {5.0, DBL_MAX, 5.0, 5.0}, {-DBL_MAX, -3.0, -3.0, -3.0},
                          {-4.0, 6.0, -4.0, 6.0},        {-DBL_MAX, 2.0, 0.0, 2.0}};
    for (const Case& c : cases) {
        EXPECT_EQ(startOf(0, c.lb, c.ub, 0), c.rule0) << c.lb << " " << c.ub;
        EXPECT_EQ(startOf(0, c.lb, c.ub, 1), c.rule1) << c.lb << " " << c.ub;
    }
    // Random starts stay between -1000 and 1000 where the bounds allow it. Bounds wholly outside
    // that window leave nothing to draw from, and the bound nearest to it is taken: 1500 for
    // [1500, 2000].
    EXPECT_EQ(startOf(0, 1500.0, 2000.0, 2), 1500.0);
    EXPECT_EQ(startOf(1, -DBL_MAX, -1200.0, 2), -1200.0);
    std::set<double> integers;
    for (int seed = 0; seed < 400; ++seed) {
        const double free = startOf(0, -DBL_MAX, DBL_MAX, 2, seed);
        EXPECT_TRUE(free >= -1000.0 && free <= 1000.0) << free;
        const double five = startOf(0, 5.0, DBL_MAX, 2, seed);
        EXPECT_TRUE(five >= 5.0 && five <= 1000.0) << five;
        integers.insert(startOf(1, -2.5, 7.9, 2, seed));
    }
    // The bounds of an integer variable are rounded inwards, -2.5 to -2 and 7.9 to 7. Comparing
    // whole sets checks both that no value falls outside and that each of the ten values is
    // reached within the 400 seeds.
    EXPECT_EQ(integers, (std::set<double>{-2, -1, 0, 1, 2, 3, 4, 5, 6, 7}));
    // The same seed draws the same values.
    EXPECT_EQ(startOf(0, -DBL_MAX, DBL_MAX, 2, 7), startOf(0, -DBL_MAX, DBL_MAX, 2, 7));
}

TEST(FeasibilityJumpStart, AStartVectorIsMovedIntoTheBounds) {
    FeasibilityJumpProblem p;
    p.add_variable(0, 0.0, 4.0);
    p.add_variable(1, -2.0, 2.0);
    p.add_variable(0, -DBL_MAX, DBL_MAX);
    FeasibilityJumpConfig config;
    // 9 is cut to the upper bound 4 and -7 is raised to the lower bound -2, while 3.5 stays
    // because its variable is free.
    config.start_values = {9.0, -7.0, 3.5};
    FeasibilityJumpSolver solver(p, config);
    solver.initialize();
    EXPECT_EQ(solver.x, (std::vector<double>{4.0, -2.0, 3.5}));
}

// ---- the engine ----

// The incidence of var in row c of a hand-made problem whose rows are filled
// in order (the model copy folds these itself).
FeasibilityJumpProblem::Incidence& incidenceOf(FeasibilityJumpProblem& p, int64_t var, int64_t c) {
    auto& list = p.variables[static_cast<size_t>(var)].incidences;
    // Only the last entry is compared, which is why rows must be filled in order: going back to an
    // earlier row would append a second incidence for it. The returned reference lasts until the
    // list grows again.
    if (list.empty() || list.back().constraint != c) {
        list.emplace_back();
        list.back().constraint = c;
    }
    return list.back();
}

// A term is stored twice, in the row's list and in the variable's incidence, and the two must
// agree because the activities are checked against the first and the scores against the second.
// Repeated terms add up in the incidence.
void addLinear(FeasibilityJumpProblem& p, int64_t var, double coef, int64_t c) {
    p.add_linear_term(var, coef, c);
    incidenceOf(p, var, c).linear += coef;
}

// The score of k's stored jump at the current point, from scratch.
double freshScore(const FeasibilityJumpSolver& s, int64_t k) {
    const double delta = s.jump_moves[static_cast<size_t>(k)].value - s.x[static_cast<size_t>(k)];
    double score = 0.0;
    for (const auto& inc : s.problem.variables[static_cast<size_t>(k)].incidences) {
        // The solver's own running activity is the base, so this checks the score alone; the
        // random test compares the activity with the row's terms separately.
        const double lhs = s.constraint_states[static_cast<size_t>(inc.constraint)].lhs;
        double moved = lhs + inc.linear * delta;
        // The partner keeps its value during the jump, so b * x * w changes by b * delta * w.
        for (const auto& [w, b] : inc.bilinear) moved += b * delta * s.x[static_cast<size_t>(w)];
        // (x + d)^2 - x^2 = 2 x d + d^2. With x = 3 and d = 2 that is 12 + 4 = 16, which is 25 -
        // 9.
        moved += inc.square * (2.0 * s.x[static_cast<size_t>(k)] * delta + delta * delta);
        score += s.constraint_states[static_cast<size_t>(inc.constraint)].weight *
                 (s.violation(inc.constraint, moved) - s.violation(inc.constraint, lhs));
    }
    return score;
}

// A random problem: 3 to 8 variables of every type, 2 to 6 rows of every
// relation; with `quadratic`, every other row has a square and a product too.
FeasibilityJumpProblem randomProblem(std::mt19937& engine, bool quadratic) {
    FeasibilityJumpProblem p;
    std::uniform_int_distribution<int> count(3, 8), rows(2, 6), type(0, 2), relation(0, 2), coef(-4, 4);
    const int n = count(engine);
    for (int j = 0; j < n; ++j) {
        const int t = type(engine);
        // Type 2 gets the bounds 0 and 1. The other types start at -5, and where j is a multiple
        // of 3 they have no upper bound, so jumps towards an open side are covered too.
        p.add_variable(t, t == 2 ? 0.0 : -5.0, t == 2 ? 1.0 : (j % 3 == 0 ? DBL_MAX : 5.0));
    }
    const int m = rows(engine);
    for (int i = 0; i < m; ++i) {
        const int64_t c = p.add_constraint(relation(engine), coef(engine), 1e-9);
        for (int j = 0; j < n; ++j) {
            const int a = coef(engine);
            // Skipping every second column keeps the rows sparse and gives neighbouring rows
            // different variables. A row can end up without a term when its draws are all 0, which
            // the activity check below allows for.
            if (a == 0 || (j + i) % 2) continue;
            addLinear(p, j, a, c);
        }
        if (!quadratic || i % 2 == 0) continue;
        // There are at least 3 variables, so v and w always differ and the product is never a
        // square in disguise.
        const int64_t v = i % n, w = (i + 1) % n;
        // The fractions keep both coefficients away from 0, since an integer plus 0.5 or 0.25
        // cannot vanish: the draw -4 gives -3.5 and -3.75.
        const double q = coef(engine) + 0.5, b = coef(engine) + 0.25;
        p.add_quadratic_term(v, v, q, c);
        incidenceOf(p, v, c).square += q;
        p.add_quadratic_term(v, w, b, c);
        // Each of the two variables lists the other, because a move of either one changes the
        // score of its partner.
        incidenceOf(p, v, c).bilinear.emplace_back(w, b);
        incidenceOf(p, w, c).bilinear.emplace_back(v, b);
    }
    return p;
}

TEST(FeasibilityJumpEngine, NeighbourScoresFollowEveryMoveOnRandomProblems) {
    std::mt19937 engine(42);
    for (int trial = 0; trial < 300; ++trial) {
        // 200 all-linear problems, then 100 with squares and products.
        const bool quadratic = trial >= 200;
        SCOPED_TRACE("problem " + std::to_string(trial));
        const FeasibilityJumpProblem p = randomProblem(engine, quadratic);
        FeasibilityJumpConfig config;
        config.start_rule = 2;
        config.start_seed = trial;
        FeasibilityJumpSolver s(p, config);
        s.initialize();
        // Unequal row weights, as after local minima: each correction must
        // take its own row's.
        for (size_t c = 0; c < s.constraint_states.size(); ++c) s.constraint_states[c].weight = 1.0 + 0.5 * c;
        const int64_t n = static_cast<int64_t>(p.variables.size());
        // The weights above were written straight into the states, so the scores are computed only
        // now; any computed earlier would still hold the old weights.
        for (int64_t j = 0; j < n; ++j) s.evaluate_jump(j);
        std::uniform_int_distribution<int64_t> pick(0, n - 1);
        for (int move = 0; move < 12; ++move) {
            const int64_t j = pick(engine);
            const double target = s.jump_moves[static_cast<size_t>(j)].value;
            // A binary variable has one other value, so its jump must be the flip.
            if (p.variables[static_cast<size_t>(j)].type == 2) {
                ASSERT_EQ(target, 1.0 - s.x[static_cast<size_t>(j)]);
            }
            s.set_value(j, target);
            for (int64_t k = 0; k < n; ++k) {
                // set_value is held to correcting the other variables' scores only. The moved
                // variable's stored jump is its old target, now its current value, and is renewed
                // by evaluate_jump below.
                if (k == j) continue;
                const double expected = freshScore(s, k);
                // The stored score is built up from corrections and the expected one in a single
                // pass, so they may differ by rounding. The allowance grows with the score and is
                // at least 1e-9.
                ASSERT_NEAR(s.jump_moves[static_cast<size_t>(k)].score, expected, 1e-9 * (1.0 + std::fabs(expected)))
                    << "variable " << k << " after move " << move;
                // Membership is tested against the stored score rather than the fresh one, as
                // rounding could give the two different signs near 0.
                ASSERT_EQ(s.good_moves.contains(k), s.jump_moves[static_cast<size_t>(k)].score > 0.0);
            }
            s.evaluate_jump(j);
            // Activities, the violated list and the counts follow too.
            std::vector<int64_t> counts(static_cast<size_t>(n), 0);
            size_t violated = 0;
            for (size_t c = 0; c < p.constraints.size(); ++c) {
                // A row without terms sits at its right side.
                double lhs = p.constraints[c].terms.empty() ? p.constraints[c].rhs : 0.0;
                // A negative second_var marks a linear term, which is multiplied by 1 instead of a
                // second value.
                for (const auto& t : p.constraints[c].terms)
                    lhs += t.coef * s.x[static_cast<size_t>(t.var)] *
                           (t.second_var < 0 ? 1.0 : s.x[static_cast<size_t>(t.second_var)]);
                ASSERT_NEAR(s.constraint_states[c].lhs, lhs, 1e-9 * (1.0 + std::fabs(lhs)));
                const bool bad = s.constraint_states[c].violated_position >= 0;
                // is_violated gets the solver's own activity, so a row right at its tolerance
                // cannot fail the test through rounding in the recomputed sum.
                ASSERT_EQ(bad, s.is_violated(static_cast<int64_t>(c), s.constraint_states[c].lhs));
                if (!bad) continue;
                ++violated;
                // The list and the positions must point at each other. Together with the size
                // check below, this rules out duplicates and leftover rows in the list.
                ASSERT_EQ(s.violated[static_cast<size_t>(s.constraint_states[c].violated_position)],
                          static_cast<int64_t>(c));
                // A set, because a variable counts once per violated row however many terms it has
                // there: a linear term, a square and a product on the same variable still add 1.
                std::set<int64_t> vars;
                for (const auto& t : p.constraints[c].terms) {
                    vars.insert(t.var);
                    if (t.second_var >= 0) vars.insert(t.second_var);
                }
                for (const int64_t v : vars) ++counts[static_cast<size_t>(v)];
            }
            ASSERT_EQ(s.violated.size(), violated);
            for (int64_t k = 0; k < n; ++k) ASSERT_EQ(s.violation_count.get(k), counts[static_cast<size_t>(k)]);
        }
    }
}

// One variable x in [lb, ub] and the rows given as (relation, rhs, weight),
// each with x's coefficient 1; x starts at x0.
struct OneVariable {
    FeasibilityJumpProblem p;
    FeasibilityJumpConfig config;
    OneVariable(int type, double lb, double ub, const std::vector<std::array<double, 3>>& rows) {
        p.add_variable(type, lb, ub);
        for (const auto& r : rows) {
            const int64_t c = p.add_constraint(static_cast<int32_t>(r[0]), r[1], 1e-9);
            addLinear(p, 0, 1.0, c);
        }
    }
    double jump(double x0, const std::vector<double>& weights = {}) {
        // A new solver is built for every call, so weights set for one jump do not carry over to
        // the next. They are written after initialize and before the jump value is computed, which
        // reads them.
        config.start_values = {x0};
        FeasibilityJumpSolver s(p, config);
        s.initialize();
        for (size_t c = 0; c < weights.size(); ++c) s.constraint_states[c].weight = weights[c];
        return s.compute_jump_value(0);
    }
};

TEST(FeasibilityJumpEngine, JumpValuesWeighRowsAndLeaveTheCurrentValue) {
    // x = 3 against x <= 1 weighted 1.5: the equality's distance counts
    // twice, so 3 wins (2 at 3 against 3 at 1 the other way).
    OneVariable eq(0, 0.0, 10.0, {{tarvex::kFjEqual, 3.0, 0}, {tarvex::kFjLess, 1.0, 0}});
    EXPECT_EQ(eq.jump(0.0, {1.0, 1.5}), 3.0);
    // At weight 2.5 the value 3 costs 2.5 * 2 = 5, while the value 1 costs 2 * 2 = 4 through the
    // doubled equality, so the choice turns to 1.
    EXPECT_EQ(eq.jump(0.0, {1.0, 2.5}), 1.0);
    // x <= 5 from 5, the cheapest breakpoint: another is taken.
    OneVariable le(0, 0.0, 10.0, {{tarvex::kFjLess, 5.0, 0}});
    EXPECT_NE(le.jump(5.0), 5.0);
    // From 7 both the threshold 5 and the lower bound 0 satisfy the row; the tie is expected to go
    // to 0.
    EXPECT_EQ(le.jump(7.0), 0.0);
    // An integer threshold rounds into the feasible side: x >= 2.5 gives 3.
    OneVariable ge(1, -10.0, 10.0, {{tarvex::kFjGreater, 2.5, 0}});
    EXPECT_EQ(ge.jump(-4.0), 3.0);
    // A free variable without any row keeps its value.
    OneVariable free(0, -DBL_MAX, DBL_MAX, {});
    // With no row and no finite bound there is no candidate to jump to, so the current value comes
    // back even though a jump normally leaves it.
    EXPECT_EQ(free.jump(4.25), 4.25);
}

TEST(FeasibilityJumpEngine, ANanScoreIsRaisedNotKept) {
    OneVariable two(0, 0.0, 10.0, {{tarvex::kFjLess, 5.0, 0}});
    two.p.add_variable(0, 0.0, 10.0);
    addLinear(two.p, 1, 1.0, 0);
    two.config.start_values = {8.0, 0.0};
    FeasibilityJumpSolver s(two.p, two.config);
    s.initialize();
    s.evaluate_jump(1);
    // Moving variable 0 from 8 to 1 takes the shared row from violated to satisfied, so variable
    // 1's score needs a correction. Its NaN target makes that correction NaN, which set_value must
    // report instead of storing.
    s.jump_moves[1].value = NAN;
    try {
        s.set_value(0, 1.0);
        ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Feasibility Jump: In modifyMove move.score is nan");
    }
}

// ---- the loop ----

// Binary x with x >= 1 and x <= 0: never feasible.
FeasibilityJumpProblem contradiction() {
    FeasibilityJumpProblem p;
    p.add_variable(2, 0.0, 1.0);
    for (const int relation : {tarvex::kFjGreater, tarvex::kFjLess}) {
        // The value 0 breaks the first row and 1 breaks the second, so exactly one row is violated
        // at either point. This is why the loop test expects final_violated to be 1.
        const int64_t c = p.add_constraint(relation, relation == tarvex::kFjGreater ? 1.0 : 0.0, 1e-9);
        addLinear(p, 0, 1.0, c);
    }
    return p;
}

TEST(FeasibilityJumpLoop, EachStopReasonFillsTheResult) {
    const IdleMachine running;
    const IdleMachine stopped(true);
    FeasibilityJumpConfig config;
    {
        // Already feasible at the upper bounds: step 0, nothing started.
        OneVariable le(0, 0.0, 10.0, {{tarvex::kFjGreater, 5.0, 0}});
        // Rule 1 starts x at its upper bound 10, which meets x >= 5, so the start point itself is
        // returned as the solution.
        le.config.start_rule = 1;
        FeasibilityJumpSolver s(le.p, le.config);
        LocalSearchResult r;
        s.solve(running, 0.0, r);
        EXPECT_EQ(r.iterations, 0);
        EXPECT_EQ(r.termination_reason, "The solve was not started.");
        EXPECT_EQ(r.x, std::vector<double>{10.0});
        EXPECT_EQ(r.initial_violated, 0);
    }
    const FeasibilityJumpProblem p = contradiction();
    {
        FeasibilityJumpSolver s(p, config);
        LocalSearchResult r;
        s.solve(running, 0.0, r);
        EXPECT_EQ(r.termination_reason, "total effort too big");
        // The limit is found exceeded only after the effort was spent, hence the strict
        // comparison.
        EXPECT_GT(r.total_effort, 100 * p.nnz());
        EXPECT_GT(r.iterations, 0);
        EXPECT_EQ(r.final_violated, 1);
        // An empty x is how the result says that no feasible point was found;
        // EqualSeedsGiveEqualRuns relies on the same sign.
        EXPECT_TRUE(r.x.empty());
    }
    {
        FeasibilityJumpSolver s(p, config);
        LocalSearchResult r;
        s.solve(stopped, 0.0, r);
        EXPECT_EQ(r.termination_reason, "time limit exceeded.");
        EXPECT_EQ(r.iterations, 0);
    }
    {
        FeasibilityJumpConfig few = config;
        // Small enough to be reached before the effort limit that ends the previous run on the
        // same problem.
        few.max_iterations = 5;
        FeasibilityJumpSolver s(p, few);
        LocalSearchResult r;
        s.solve(running, 0.0, r);
        EXPECT_EQ(r.termination_reason, "Reached the maximum number of iteration.");
        EXPECT_EQ(r.iterations, 5);
    }
    {
        FeasibilityJumpProblem empty;
        // The constructor stands outside the try block: it has to accept a problem without
        // variables, and the refusal must come from solve.
        FeasibilityJumpSolver s(empty, config);
        LocalSearchResult r;
        try {
            s.solve(running, 0.0, r);
            ADD_FAILURE() << "no error";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Feasibility Jump: No variable in the problem");
        }
    }
}

TEST(FeasibilityJumpLoop, AWeightAboveTenToTheTenRescalesAll) {
    const FeasibilityJumpProblem p = contradiction();
    FeasibilityJumpConfig config;
    FeasibilityJumpSolver s(p, config);
    s.initialize();  // x = 0 violates x >= 1
    ASSERT_EQ(s.violated, std::vector<int64_t>{0});
    // Row 0 is violated, so update_weights adds 1 and gets 1e10 + 1, just past the limit. All
    // weights are then multiplied by 1e-10, which keeps their ratios: the satisfied row was not
    // raised and goes from 4 to 4e-10.
    s.constraint_states[0].weight = 1e10;
    s.constraint_states[1].weight = 4.0;
    const int64_t before = s.total_effort;
    s.update_weights();
    EXPECT_DOUBLE_EQ(s.constraint_states[0].weight, (1e10 + 1.0) * 1e-10);
    EXPECT_DOUBLE_EQ(s.constraint_states[1].weight, 4e-10);
    EXPECT_EQ(s.total_effort, before + 2 + 2);  // the row's terms twice, then one per row
    EXPECT_TRUE(s.jump_computed[0]);
    // The jump of x is recomputed after the weights change, and from 0 the only other value is 1.
    EXPECT_EQ(s.jump_moves[0].value, 1.0);
}

// A set cover of 30 sets and 20 elements from a fixed seed.
FeasibilityJumpProblem setCover() {
    FeasibilityJumpProblem p;
    std::mt19937 engine(7);
    std::bernoulli_distribution member(0.2);
    for (int s = 0; s < 30; ++s) p.add_variable(2, 0.0, 1.0);
    for (int e = 0; e < 20; ++e) {
        const int64_t c = p.add_constraint(tarvex::kFjGreater, 1.0, 1e-9);
        for (int s = 0; s < 30; ++s) {
            // member is drawn first, so the engine advances for every pair whatever s and e are.
            // Set e always covers element e, so no row is empty and choosing all sets is a valid
            // cover.
            if (!member(engine) && s != e) continue;
            addLinear(p, s, 1.0, c);
        }
    }
    return p;
}

TEST(FeasibilityJumpLoop, EqualSeedsGiveEqualRuns) {
    const IdleMachine running;
    const FeasibilityJumpProblem p = setCover();
    FeasibilityJumpConfig config;
    config.start_rule = 2;
    // Rule 2 makes the start point itself random, so the comparison covers the start draws as well
    // as the search.
    config.start_seed = 0;
    LocalSearchResult a, b;
    // Each run has its own solver and shares only the const problem, so the second cannot inherit
    // weights or generator state from the first.
    FeasibilityJumpSolver(p, config).solve(running, 0.0, a);
    FeasibilityJumpSolver(p, config).solve(running, 0.0, b);
    // An ASSERT, because the loop at the end indexes a.x and would read past an empty vector.
    ASSERT_FALSE(a.x.empty()) << a.termination_reason;
    // Exact equality is meant here: the same seed must lead through the same operations, so not
    // even rounding may differ.
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.iterations, b.iterations);
    EXPECT_EQ(a.total_effort, b.total_effort);
    // The point covers every element.
    for (const auto& row : p.constraints) {
        double covered = 0.0;
        for (const auto& t : row.terms) covered += a.x[static_cast<size_t>(t.var)];
        // The values are 0 or 1 with coefficient 1, so the sum is exact and needs no allowance for
        // the rows' 1e-9 tolerance.
        EXPECT_GE(covered, 1.0);
    }
}

}  // namespace
