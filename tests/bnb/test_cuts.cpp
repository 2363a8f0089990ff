// Cuts: their three sources and what each refuses, their measures, their
// text, the pool of a round (which admits only violated cuts and keeps one
// deterministic order), and a cut put into K's relaxation.
#include <gtest/gtest.h>

#include <OsiRowCut.hpp>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bnb/cut.h"
#include "bnb/kept_columns.h"
#include "core/memory.h"
#include "knapsacks.h"

namespace {

using tarvex::ContextPtr;
using tarvex::Cut;

// Both vectors must have the same length: the count is taken from the columns alone and as many
// values are read. The order of the entries is left as given.
OsiRowCut osiCut(double lb, double ub, const std::vector<int>& columns, const std::vector<double>& values) {
    OsiRowCut cut;
    cut.setLb(lb);
    cut.setUb(ub);
    cut.setRow(static_cast<int>(columns.size()), columns.data(), values.data());
    return cut;
}

// Returns the exception's text, or an empty string when nothing was thrown, so comparing with an
// expected message also fails if the call went through. Exceptions not derived from std::exception
// pass on to the test.
template <class Make>
std::string failureOf(Make&& make) {
    try {
        make();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// ---- sources ----

TEST(CutMaking, FromDataTheTwoListsMustMatchAndHoldAnIndex) {
    EXPECT_EQ(failureOf([] { Cut(tarvex::kCutUser, 0, 1, {0, 1, 2}, {1.0, 2.0}); }),
              "In Cut constructor, vector 'variable_indices' is of size 3 and vector 'values' is of size 2 while they "
              "should be of the same size.");
    EXPECT_EQ(failureOf([] { Cut(tarvex::kCutUser, 0, 1, {}, {}); }), "Try to construct an empty cut.");
    // failureOf takes any standard exception, so its type has to be checked on its own.
    EXPECT_THROW(Cut(tarvex::kCutUser, 0, 1, {}, {}), std::invalid_argument);
    // The entries stay in the order they were given, 4 before 2; the pool below depends on this,
    // as it treats another order as another support.
    const Cut cut(tarvex::kCutClique, -DBL_MAX, 1.0, {4, 2}, {1.0, 1.0});
    EXPECT_EQ(cut.type(), tarvex::kCutClique);
    EXPECT_EQ(cut.variable_indices(), (std::vector<int>{4, 2}));
}

TEST(CutMaking, FromAConstraintOfAContext) {
    ContextPtr k = knapsacks::K();
    ASSERT_EQ(TX_update(k.get()), 0);
    const Cut row(k.get(), 0, tarvex::kCutLazyConstraint);
    EXPECT_EQ(row.type(), tarvex::kCutLazyConstraint);
    EXPECT_EQ(row.lower(), -DBL_MAX);
    EXPECT_EQ(row.upper(), 5.0);
    EXPECT_EQ(row.variable_indices(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(row.values(), (std::vector<double>{2, 3, 1}));
    // K has one row, so 1 is the first id past the end and -1 the nearest one below the range.
    // Both must be refused by the constructor itself, with the row count in the text.
    for (tarvex::ConstraintId id : {tarvex::ConstraintId{1}, tarvex::ConstraintId{-1}}) {
        EXPECT_EQ(failureOf([&] { Cut(k.get(), id, tarvex::kCutUser); }),
                  "Failed in 'Cut::Cut(TX_context*, ConstraintId, CutType)'; constraint_id: " + std::to_string(id) +
                      "; number_of_constraints(kc): 1.");
        EXPECT_THROW(Cut(k.get(), id, tarvex::kCutUser), std::invalid_argument);
    }
    // A context in its error state refuses the getters.
    EXPECT_NE(TX_set_var_lobnd(k.get(), 7, 0.0), 0);
    // Searching backwards from position 0 is a test for the prefix. The getter that fails first
    // and its return code are left open; only the start and the closing characters are fixed.
    const std::string text = failureOf([&] { Cut(k.get(), 0, tarvex::kCutUser); });
    EXPECT_EQ(text.rfind("Failed in 'Cut::Cut(TX_context*, ConstraintId, CutType)' (TX_get_", 0), 0u) << text;
    EXPECT_EQ(text.substr(text.size() - 3), "'.'") << text;
}

TEST(CutMaking, FromAGeneratorsCutByItsSense) {
    ContextPtr k = knapsacks::K();
    struct Row {
        double lb, ub;
        char sense;
        double lower, upper;
    };
    // OSI derives the sense from the two bounds, and the cut must come out with the same bounds
    // again. For a range the two numbers kept are the right-hand side 5 and the range 2, so the
    // lower bound is 5 - 2 = 3.
    const Row rows[] = {
        {2, 2, 'E', 2, 2},
        {-DBL_MAX, 2, 'L', -DBL_MAX, 2},
        {1, DBL_MAX, 'G', 1, DBL_MAX},
        {3, 5, 'R', 3, 5},  // rhs 5, range 2
    };
    for (const Row& r : rows) {
        const OsiRowCut osi = osiCut(r.lb, r.ub, {2, 0}, {1.5, -1});
        ASSERT_EQ(osi.sense(), r.sense);
        const Cut cut(k.get(), osi, tarvex::kCutMixedIntegerRounding);
        EXPECT_EQ(cut.lower(), r.lower) << r.sense;
        EXPECT_EQ(cut.upper(), r.upper) << r.sense;
        EXPECT_EQ(cut.variable_indices(), (std::vector<int>{2, 0}));
        EXPECT_EQ(cut.values(), (std::vector<double>{1.5, -1}));
    }
    // A row open on both sides has sense N and restricts nothing, so it is refused. Bounds that
    // cross, as 5 and 3 do below, still get the sense R and are caught by comparing them.
    EXPECT_EQ(failureOf([&] { Cut(k.get(), osiCut(-DBL_MAX, DBL_MAX, {0}, {1}), tarvex::kCutGomory); }),
              "Unknown OSI cut sense: N.");
    EXPECT_EQ(failureOf([&] { Cut(k.get(), osiCut(5, 3, {0}, {1}), tarvex::kCutGomory); }),
              "lower_bound 5.000000 > upper_bound 3.000000; osi_cut.sense(): R; cut_type: Gomory.");
}

// The generators' columns are the variables presolve kept, in order.
TEST(CutMaking, GeneratorColumnsAreTheKeptVariables) {
    ContextPtr ctx = knapsacks::relaxation({1, 1, 1, 1}, {1, 1, 1, 1}, 2);
    TX_context* c = ctx.get();
    EXPECT_EQ(tarvex::kept_variables(c), (std::vector<int>{0, 1, 2, 3}));
    // Stands in for what presolve leaves behind. Only entries 0 and 2 are marked, so the test
    // counts on the other new entries being zero, which means kept.
    resizeIntArray(c, &c->removedVar, 4);
    c->removedVar[0] = 1;
    c->removedVar[2] = 1;
    const std::vector<int> kept = tarvex::kept_variables(c);
    EXPECT_EQ(kept, (std::vector<int>{1, 3}));
    EXPECT_EQ(tarvex::kept_variable(kept, 1), 3);
    // Two variables are kept, so 2 is the first column past the end.
    for (int64_t column : {2, -1}) {
        EXPECT_EQ(failureOf([&] { tarvex::kept_variable(kept, column); }),
                  "Column " + std::to_string(column) + " lies outside the 2 kept variables.");
    }
    // Column 1 is variable 3 and column 0 is variable 1. Only the indices are translated; the
    // values stay in their places, so 2 still belongs to the first entry.
    const Cut cut(c, osiCut(-DBL_MAX, 1, {1, 0}, {2, 3}), tarvex::kCutKnapsack);
    EXPECT_EQ(cut.variable_indices(), (std::vector<int>{3, 1}));
    EXPECT_EQ(cut.values(), (std::vector<double>{2, 3}));
    EXPECT_EQ(failureOf([&] { Cut(c, osiCut(-DBL_MAX, 1, {0, 2}, {1, 1}), tarvex::kCutKnapsack); }),
              "Column 2 lies outside the 2 kept variables.");
}

// ---- measures and text ----

TEST(CutMeasures, ViolationEfficacyAndParallelism) {
    // The row is 3 x0 + 4 x2 with norm 5. At x the activity 7 exceeds 2 by 5, and the efficacy is
    // that over the norm, 5 / 5 = 1. The 9.0 belongs to a variable outside the row and must not
    // count.
    const Cut a(tarvex::kCutUser, 1.0, 2.0, {0, 2}, {3.0, 4.0});
    const double x[] = {1.0, 9.0, 1.0};
    EXPECT_EQ(a.violation(x), 5.0);  // activity 7 above 2
    EXPECT_EQ(a.efficacy(x), 1.0);
    const double low[] = {0.0, 0.0, 0.0};
    // Activity 0 falls short of the lower bound by 1, so either side can be the violated one. The
    // next point has activity 0.6 + 0.8 = 1.4, between the bounds, which gives 0 and not a
    // negative number.
    EXPECT_EQ(a.violation(low), 1.0);
    const double inside[] = {0.2, 0.0, 0.2};
    EXPECT_EQ(a.violation(inside), 0.0);

    EXPECT_DOUBLE_EQ(a.parallelism(a), 1.0);
    EXPECT_EQ(a.parallelism(Cut(tarvex::kCutUser, 0, 1, {1, 3}, {1, 1})), 0.0);
    // Rows listing their indices in another order are the same direction.
    EXPECT_DOUBLE_EQ(a.parallelism(Cut(tarvex::kCutUser, 0, 1, {2, 0}, {4.0, 3.0})), 1.0);
    // Only index 2 is shared: 4 x 1 over the norms 5 and 1 gives 0.8. The zero coefficient on
    // index 5 adds nothing.
    EXPECT_DOUBLE_EQ(a.parallelism(Cut(tarvex::kCutUser, 0, 1, {2, 5}, {1.0, 0.0})), 0.8);

    // A row without coefficients has no direction.
    const Cut zero(tarvex::kCutUser, 1.0, 2.0, {0}, {0.0});
    EXPECT_EQ(zero.parallelism(a), 0.0);
    EXPECT_EQ(zero.efficacy(x), std::numeric_limits<double>::infinity());
    const Cut zeroHolding(tarvex::kCutUser, -1.0, 2.0, {0}, {0.0});
    EXPECT_EQ(zeroHolding.efficacy(x), 0.0);
}

// The rows' measures are made once with the row: the cosine of two long rows
// listed in shuffled orders (one with a repeated index) is bitwise the one
// of walking both rows by ascending index and summing in that order.
TEST(CutMeasures, ParallelismOfShuffledRowsSumsByAscendingIndex) {
    std::mt19937 engine(7);
    std::uniform_real_distribution<double> value(-3.0, 3.0);
    // The indices are multiples of the stride, so rows of different strides overlap only in part:
    // strides 2 and 3 meet at multiples of 6. With repeat, the index of the fourth entry comes a
    // second time with another value.
    const auto shuffledRow = [&](int size, int stride, bool repeat) {
        std::vector<std::pair<int, double>> entries;
        for (int k = 0; k < size; ++k) entries.emplace_back(k * stride, value(engine));
        if (repeat) entries.emplace_back(entries[3].first, value(engine));
        std::shuffle(entries.begin(), entries.end(), engine);
        std::vector<int> indices;
        std::vector<double> values;
        for (const auto& [j, v] : entries) {
            indices.push_back(j);
            values.push_back(v);
        }
        return Cut(tarvex::kCutUser, -DBL_MAX, 1.0, indices, values);
    };
    const auto reference = [](const Cut& a, const Cut& b) {
        const auto sorted = [](const Cut& c) {
            std::vector<std::pair<int, double>> e;
            for (size_t k = 0; k < c.values().size(); ++k) e.emplace_back(c.variable_indices()[k], c.values()[k]);
            // The sort has to be stable so that the two entries of a repeated index keep the order
            // of the row; the sum depends on that order in its last bits.
            std::stable_sort(e.begin(), e.end(), [](const auto& p, const auto& q) { return p.first < q.first; });
            return e;
        };
        const auto norm = [](const Cut& c) {
            double squares = 0.0;
            for (double v : c.values()) squares += v * v;
            return std::sqrt(squares);
        };
        const auto p = sorted(a), q = sorted(b);
        double product = 0.0;
        // Walks both sorted rows together. At a common index one entry of each side is used up, so
        // a repeated index meets a single entry of the other row only once, and a repeated one of
        // its own pairwise.
        for (size_t i = 0, j = 0; i < p.size() && j < q.size();) {
            if (p[i].first < q[j].first) ++i;
            else if (q[j].first < p[i].first) ++j;
            else product += p[i++].second * q[j++].second;
        }
        return product / (norm(a) * norm(b));
    };
    // A generator's row over kept columns 0..3 = variables 0, 6, 12, 18, listed out of order.
    const std::vector<int> kept = {0, 6, 12, 18};
    const Cut rows[] = {shuffledRow(200, 2, false), shuffledRow(300, 3, true), shuffledRow(50, 1, false),
                        Cut(kept, osiCut(-DBL_MAX, 1, {3, 0, 2, 1}, {4.0, 1.0, 0.5, -2.0}), tarvex::kCutMixedIntegerRounding)};
    for (const Cut& a : rows)
        for (const Cut& b : rows) {
            // Plain equality, with no tolerance: a sum taken in another order could differ in the
            // last bit and has to fail here.
            EXPECT_EQ(a.parallelism(b), reference(a, b));
            EXPECT_EQ(a.parallelism(b), b.parallelism(a));
        }
}

TEST(CutMeasures, TextAndFamilyNames) {
    const Cut cut(tarvex::kCutZeroHalf, -DBL_MAX, 2.5, {0, 7}, {1.0, -0.5});
    std::ostringstream out;
    out << cut;
    EXPECT_EQ(out.str(), "Type: Zero-half\nLower bound -1.79769e+308 Upper bound 2.5\nIndices: 0 7\nValues: 1 -0.5\n");
    // The position in this list is the number of the cut type. Numbers just outside it, 10 and -1,
    // give an empty name and do not read past the table.
    const char* names[] = {"Knapsack", "Clique",     "Mixed-integer rounding", "Zero-half",       "Gomory",
                           "Lift-and-project", "Flow-cover", "Probing", "Lazy constraint", "User"};
    for (int type = 0; type < 10; ++type) EXPECT_STREQ(tarvex::cut_type_name(type), names[type]);
    EXPECT_STREQ(tarvex::cut_type_name(10), "");
    EXPECT_STREQ(tarvex::cut_type_name(-1), "");
}

// ---- the pool of a round ----

TEST(CutRoundPool, OnlyCutsViolatedBeyondTheToleranceAndOneOrderForAllRuns) {
    ContextPtr ctx = knapsacks::K();
    TX_context* c = ctx.get();
    const double x[] = {1.0, 2.0 / 3.0, 1.0};
    ASSERT_EQ(TX_set_var_primal_init_values_all(c, x), 0);
    ASSERT_EQ(TX_set_double_param(c, TX_PARAM_FEASTOL, 1e-6), 0);
    const auto cut = [](std::vector<int> indices, std::vector<double> values, double upper) {
        return std::make_shared<const Cut>(tarvex::kCutUser, -DBL_MAX, upper, std::move(indices), std::move(values));
    };
    // The activity of x0 + x2 is 2, so the two refused cuts exceed their bounds by 0 and 5e-7,
    // neither above 1e-6. Of those that follow, a reaches 2.67 against 2, a2 3.67 against 3, b 1
    // against 0.5 and d 0.67 against 0.5.
    tarvex::CutPool pool(c);
    EXPECT_EQ(pool.add(cut({0, 2}, {1, 1}, 2.0)), -1);         // exactly at its bound
    EXPECT_EQ(pool.add(cut({0, 2}, {1, 1}, 2.0 - 5e-7)), -1);  // within the tolerance
    const auto a = cut({0, 1, 2}, {1, 1, 1}, 2.0);
    const auto b = cut({2}, {1}, 0.5);
    const auto a2 = cut({0, 1, 2}, {2, 1, 1}, 3.0);
    const auto d = cut({1}, {1}, 0.5);
    for (const auto& k : {a, b, a2, d, a}) EXPECT_EQ(pool.add(k), 0);
    // Supports in the order they first came, cuts of one support as added;
    // equal cuts are not merged.
    EXPECT_EQ(pool.cuts(), (std::vector<std::shared_ptr<const Cut>>{a, a2, a, b, d}));

    // At a zero tolerance a cut at its bound is still not violated.
    ASSERT_EQ(TX_set_double_param(c, TX_PARAM_FEASTOL, 0.0), 0);
    tarvex::CutPool strict(c);
    EXPECT_EQ(strict.add(cut({0, 2}, {1, 1}, 2.0)), -1);
    EXPECT_EQ(strict.add(cut({0, 2}, {1, 1}, 1.5)), 0);
    EXPECT_EQ(strict.cuts().size(), 1u);
}

TEST(CutRoundPool, HundredsOfSupportsKeepTheirOrderAsThePoolGrows) {
    // Enough supports to grow the pool's table several times, each offered
    // again later; the order is that of a plain list of first arrivals.
    ContextPtr ctx = knapsacks::relaxation(std::vector<double>(12, 1.0), std::vector<double>(12, 1.0), 12);
    TX_context* c = ctx.get();
    const std::vector<double> x(12, 1.0);
    ASSERT_EQ(TX_set_var_primal_init_values_all(c, x.data()), 0);
    tarvex::CutPool pool(c);
    std::vector<std::vector<int>> firstSeen;
    std::vector<std::vector<std::shared_ptr<const Cut>>> bySupport;
    std::mt19937 rng(7);
    for (int k = 0; k < 1500; ++k) {
        // Masks run from 1 to 400, so no support is empty, and the set bits name variables 0 to 8.
        const unsigned mask = 1 + rng() % 400;
        std::vector<int> support;
        for (int j = 0; j < 12; ++j)
            if (mask >> j & 1u) support.push_back(j);
        if (k % 3 == 0) std::reverse(support.begin(), support.end());  // another support, same indices
        const auto cut = std::make_shared<const Cut>(tarvex::kCutUser, -DBL_MAX, 0.5, support,
                                                     std::vector<double>(support.size(), 1.0));
        // At the all-ones point the activity is the number of entries, at least 1, which is above
        // the bound 0.5. No cut is refused, so the plain list must hold every one of them.
        ASSERT_EQ(pool.add(cut), 0);
        const auto at = std::find(firstSeen.begin(), firstSeen.end(), support);
        if (at == firstSeen.end()) {
            firstSeen.push_back(support);
            bySupport.push_back({cut});
        } else {
            bySupport[static_cast<size_t>(at - firstSeen.begin())].push_back(cut);
        }
    }
    // Guards the test itself: with few distinct supports the table would hardly grow.
    ASSERT_GT(firstSeen.size(), 300u);
    std::vector<std::shared_ptr<const Cut>> expected;
    for (const auto& list : bySupport) expected.insert(expected.end(), list.begin(), list.end());
    EXPECT_EQ(pool.cuts(), expected);
}

TEST(CutRoundPool, OfferingAllAtOnceStoresWhatOfferingOneByOneDoes) {
    // Rows of every length from 1 to 12 (so that four side by side share
    // only a prefix), on a point of unround values, each with its upper bound
    // on the edge of the tolerance: a sum taken in another order than the
    // row's changes the last bits of the activity and the verdict with them.
    ContextPtr ctx = knapsacks::relaxation(std::vector<double>(12, 1.0), std::vector<double>(12, 1.0), 12);
    TX_context* c = ctx.get();
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::vector<double> x(12);
    for (double& v : x) v = unit(rng) * 7.3;
    ASSERT_EQ(TX_set_var_primal_init_values_all(c, x.data()), 0);
    ASSERT_EQ(TX_set_double_param(c, TX_PARAM_FEASTOL, 1e-6), 0);
    std::vector<std::shared_ptr<const Cut>> offered;
    // 203 is not a multiple of four, so a pass over groups of four leaves three cuts over.
    for (int k = 0; k < 203; ++k) {
        std::vector<int> support;
        const int length = 1 + static_cast<int>(rng() % 12);
        for (int j = 0; j < 12 && static_cast<int>(support.size()) < length; ++j)
            if (rng() % 12 < static_cast<unsigned>(length)) support.push_back(j);
        if (support.empty()) support.push_back(static_cast<int>(rng() % 12));
        std::shuffle(support.begin(), support.end(), rng);
        std::vector<double> values(support.size());
        double sum = 0.0;
        for (size_t e = 0; e < support.size(); ++e) {
            values[e] = unit(rng) * 1e3;
            // Summed in the row's own shuffled order, since the bound below is placed against
            // exactly this sum.
            sum += values[e] * x[static_cast<size_t>(support[e])];
        }
        // The violation is thus 1e-6 give or take 2e-13 and rounding, so cuts fall on both sides
        // of the tolerance and the last bits decide.
        const double edge = sum - 1e-6 + static_cast<double>(static_cast<int>(rng() % 5) - 2) * 1e-13;
        offered.push_back(std::make_shared<const Cut>(tarvex::kCutUser, -DBL_MAX, edge, support, values));
    }
    tarvex::CutPool one(c), all(c);
    size_t stored = 0;
    for (const auto& cut : offered) stored += one.add(cut) == 0 ? 1 : 0;
    all.add_all(offered);
    // More than 20 cuts must be stored and more than 20 refused; if one verdict covered nearly
    // all, equal pools would say little.
    EXPECT_GT(stored, 20u);
    EXPECT_LT(stored, offered.size() - 20);
    EXPECT_EQ(all.cuts(), one.cuts());
}

TEST(CutRoundPool, APoolAfterAnotherListsWhatOnePoolOfferedBothWould) {
    // Two pools over one point, sharing some supports (a round's shared cuts
    // and its own); the second listed after the first must be the one pool
    // that took the first's cuts and then the second's. Supports are drawn
    // from few index sets, so that most come to both pools, several times.
    ContextPtr ctx = knapsacks::relaxation(std::vector<double>(12, 1.0), std::vector<double>(12, 1.0), 12);
    TX_context* c = ctx.get();
    const std::vector<double> x(12, 1.0);
    ASSERT_EQ(TX_set_var_primal_init_values_all(c, x.data()), 0);
    std::mt19937 rng(5);
    const auto draw = [&] {
        std::vector<int> support;
        // Masks up to 40 use only variables 0 to 5, so an activity is at most 6: a bound of 20 is
        // never violated, one of 0.5 always is.
        const unsigned mask = 1 + rng() % 40;
        for (int j = 0; j < 12; ++j)
            if (mask >> j & 1u) support.push_back(j);
        // Half of them violated at x (an activity of |support| >= 1).
        const double upper = rng() % 2 ? 0.5 : 20.0;
        return std::make_shared<const Cut>(tarvex::kCutUser, -DBL_MAX, upper, support,
                                           std::vector<double>(support.size(), 1.0));
    };
    std::vector<std::shared_ptr<const Cut>> first, second;
    for (int k = 0; k < 300; ++k) first.push_back(draw());
    for (int k = 0; k < 300; ++k) second.push_back(draw());
    const std::vector<std::shared_ptr<const Cut>> none;
    // Besides two full pools, either one or both may be empty, where the joint list must be just
    // the other pool's list or nothing.
    const std::pair<const std::vector<std::shared_ptr<const Cut>>*, const std::vector<std::shared_ptr<const Cut>>*>
        cases[] = {{&first, &second}, {&none, &second}, {&first, &none}, {&none, &none}};
    for (const auto& [a, b] : cases) {
        tarvex::CutPool one(c), earlier(c), later(c);
        for (const auto& cut : *a) one.add(cut);
        for (const auto& cut : *b) one.add(cut);
        earlier.add_all(*a);
        for (const auto& cut : *b) later.add(cut);
        // A support that both pools hold keeps its place from the earlier one, with the later cuts
        // following the earlier cuts there; supports new to the later pool come after. Joining the
        // two lists end to end would give another order.
        EXPECT_EQ(later.cuts_after(earlier), one.cuts()) << a->size() << " then " << b->size();
    }
    tarvex::CutPool one(c);
    for (const auto& cut : first) one.add(cut);
    // About half of the 300 cuts are violated, so the bounds 100 and 200 confirm that cuts were
    // both taken and refused.
    EXPECT_GT(one.cuts().size(), 100u);
    EXPECT_LT(one.cuts().size(), 200u);
}

TEST(CutRoundPool, ReadsAllInPlaceOnlyWhenEveryIndexIsAVariable) {
    ContextPtr ctx = knapsacks::K();
    TX_context* c = ctx.get();
    const double x[] = {1.0, 2.0 / 3.0, 1.0};
    ASSERT_EQ(TX_set_var_primal_init_values_all(c, x), 0);
    const auto cut = [](std::vector<int> indices) {
        return std::make_shared<const Cut>(tarvex::kCutUser, -DBL_MAX, 0.5, indices,
                                           std::vector<double>(indices.size(), 1.0));
    };
    const std::vector<std::shared_ptr<const Cut>> inside = {cut({0, 2}), cut({1})};
    tarvex::CutPool pool(c);
    EXPECT_TRUE(pool.reads_all_in_place(inside));
    // K has three variables, so index 3 is the first past the end. It stands in the second cut,
    // behind a good one: a single bad index must turn the answer for the whole list.
    EXPECT_FALSE(pool.reads_all_in_place(std::vector<std::shared_ptr<const Cut>>{cut({0}), cut({1, 3})}));
    EXPECT_FALSE(pool.reads_all_in_place(std::vector<std::shared_ptr<const Cut>>{cut({-1})}));
    // Read in place, the cuts are stored as the getter's values store them.
    pool.add_all(inside);
    tarvex::CutPool getter(c);
    for (const auto& k : inside) getter.add(k);
    EXPECT_EQ(pool.cuts(), getter.cuts());
    EXPECT_EQ(pool.cuts().size(), 2u);
}

// ---- into a context ----

TEST(CutApply, AGeneratorsCutOnKReSolvesTo9) {
    ContextPtr k = knapsacks::K();
    // The cut x0 + x1 + x2 <= 2 is violated by this optimum, whose sum is 2.67. After the new row
    // is added, the solution moves to (1, 1, 0), where both the cut and the row of K are tight.
    knapsacks::expectSolution(knapsacks::solve(k.get()), 32.0 / 3.0, {1, 2.0 / 3.0, 1});
    const OsiRowCut osi = osiCut(-DBL_MAX, 2.0, {0, 1, 2}, {1, 1, 1});
    ASSERT_EQ(osi.sense(), 'L');
    const Cut cut(k.get(), osi, tarvex::kCutKnapsack);
    cut.apply(k.get());
    int m = 0;
    ASSERT_EQ(TX_get_number_cons(k.get(), &m), 0);
    EXPECT_EQ(m, 2);
    knapsacks::expectSolution(knapsacks::solve(k.get()), 9.0, {1, 1, 0});
}

TEST(CutApply, OnlyFiniteBoundsAreSetAndAFailingCallIsNamed) {
    ContextPtr k = knapsacks::K();
    TX_context* c = k.get();
    // Even with both sides open the cut becomes a row, number 1, so the next cut is row 2. Sides
    // left unset read back as -DBL_MAX and DBL_MAX.
    Cut(tarvex::kCutUser, -DBL_MAX, DBL_MAX, {0, 1}, {1, 1}).apply(c);
    Cut(tarvex::kCutUser, 1.0, DBL_MAX, {1}, {1}).apply(c);
    double lo = 0;
    double up = 0;
    ASSERT_EQ(TX_get_con_lobnd(c, 1, &lo), 0);
    ASSERT_EQ(TX_get_con_upbnd(c, 1, &up), 0);
    EXPECT_EQ(lo, -DBL_MAX);
    EXPECT_EQ(up, DBL_MAX);
    ASSERT_EQ(TX_get_con_lobnd(c, 2, &lo), 0);
    ASSERT_EQ(TX_get_con_upbnd(c, 2, &up), 0);
    EXPECT_EQ(lo, 1.0);
    EXPECT_EQ(up, DBL_MAX);

    // A coefficient on a variable the model does not have.
    const std::string text = failureOf([&] { Cut(tarvex::kCutUser, 0, 1, {0, 9}, {1, 1}).apply(c); });
    EXPECT_EQ(text.rfind("Failed to apply cut; TX_add_con_linear_struct_one; return code: -", 0), 0u) << text;
    // This cut is a good one, but the context is still in the error state of the failure before,
    // so already the first call refuses. Checks that need a working context have to come before
    // these two.
    EXPECT_EQ(failureOf([&] { Cut(tarvex::kCutUser, 0, 1, {0}, {1}).apply(c); }),
              "Failed to apply cut; TX_add_con; return code: -515.");
}

}  // namespace
