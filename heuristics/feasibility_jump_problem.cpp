/*
 * Builds the variables, rows and terms of a feasibility jump search from a context's linear and
 * quadratic structure. The work runs in passes: variables, linear terms, quadratic terms, the
 * per-variable index of rows, and last an optional row that asks for an objective better than the
 * cutoff. A row is copied when its first term is met, so constraint numbers follow that order and
 * not the context's. The passes share the map from context rows to copies and one accumulator,
 * which each flush leaves at zero for the next row.
 */
#include "heuristics/feasibility_jump_problem.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cstdio>
#include <new>
#include <stdexcept>

#include "api/linear_structure.h"
#include "api/model_instance.h"
#include "api/quadratic_structure.h"

namespace tarvex {

// The context is not read, so every model gets the same four starts. The two random ones share
// rule 2 and differ only in their seed.
std::vector<FeasibilityJumpConfig> make_feasibility_jump_configs(const TX_context*) {
    std::vector<FeasibilityJumpConfig> configs;
    const struct {
        const char* name;
        int32_t rule;
        int32_t seed;
    } kinds[] = {{"lb", 0, 53}, {"ub", 1, 53}, {"random1", 2, 0}, {"random2", 2, 53}};
    for (const auto& kind : kinds) {
        FeasibilityJumpConfig config;
        config.name = kind.name;
        config.start_rule = kind.rule;
        config.start_seed = kind.seed;
        configs.push_back(config);
    }
    return configs;
}

// ---- the add operations ----

int64_t FeasibilityJumpProblem::add_variable(int32_t type, double lb, double ub) {
    variables.push_back({type, lb, ub, {}});
    return static_cast<int64_t>(variables.size()) - 1;
}

// The returned index is the position in constraints, which the term operations and the incidences
// use to name the row.
int64_t FeasibilityJumpProblem::add_constraint(int32_t relation, double rhs, double tolerance) {
    constraints.push_back({relation, rhs, {}, true, tolerance});
    return static_cast<int64_t>(constraints.size()) - 1;
}

// Both indices are checked before anything is stored, so a throw leaves the problem unchanged. A
// second variable of -1 marks the term as linear.
void FeasibilityJumpProblem::add_linear_term(int64_t var, double coef, int64_t constraint) {
    if (constraint < 0 || constraint >= static_cast<int64_t>(constraints.size()))
        throw std::invalid_argument("Wrong constraint id when adding a single variable inside the constraint");
    if (var < 0 || var >= static_cast<int64_t>(variables.size()))
        throw std::invalid_argument("Wrong variable id when adding a single variable inside the constraint");
    constraints[static_cast<size_t>(constraint)].terms.push_back({var, -1, coef});
    // Counts stored terms, so a term of a row copied as a pair counts twice.
    ++linear_term_count;
}

// A square is passed with the same variable twice. The first such term clears linear_only for
// good, even if later terms cancel it.
void FeasibilityJumpProblem::add_quadratic_term(int64_t var, int64_t second_var, double coef, int64_t constraint) {
    if (constraint < 0 || constraint >= static_cast<int64_t>(constraints.size()))
        throw std::invalid_argument("Wrong constraint id when adding a single variable inside the constraint");
    const int64_t n = static_cast<int64_t>(variables.size());
    if (var < 0 || var >= n)
        throw std::invalid_argument("Wrong variable id_1 when adding a single variable inside the constraint");
    if (second_var < 0 || second_var >= n)
        throw std::invalid_argument("Wrong variable id_2 when adding a single variable inside the constraint");
    Constraint& c = constraints[static_cast<size_t>(constraint)];
    c.terms.push_back({var, second_var, coef});
    c.linear_only = false;
    ++quadratic_term_count;
}

// ---- build ----

namespace {

// One coefficient of a variable in one row, before the fold into incidences.
struct VarEntry {
    // Holds a context row while the structure is read and the index of a copy once the entries are
    // expanded; objective entries carry a placeholder 0 until their row exists.
    int64_t constraint;
    double linear;
    double square;
    int64_t partner;  // -1 unless bilinear
    double bilinear;
};

// Rows of type 0 or 3 get no copy. Without a type array every row counts as type 1 and is kept.
bool generalOrConic(const TX_context* ctx, int32_t i) {
    const int32_t type = ctx->conType ? ctx->conType[i] : 1;
    return type == 0 || type == 3;
}

// The entries of one variable, in increasing row order, as incidences.
void foldIncidences(std::vector<VarEntry>& entries, std::vector<FeasibilityJumpProblem::Incidence>& out) {
    // Sorting brings the entries of one row together, which the single sweep below relies on.
    // Stability keeps equal rows in insertion order, so sums and partner lists come out the same
    // on each run.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const VarEntry& a, const VarEntry& b) { return a.constraint < b.constraint; });
    for (size_t k = 0; k < entries.size();) {
        FeasibilityJumpProblem::Incidence inc;
        inc.constraint = entries[k].constraint;
        for (; k < entries.size() && entries[k].constraint == inc.constraint; ++k) {
            const VarEntry& e = entries[k];
            inc.linear += e.linear;
            inc.square += e.square;
            if (e.partner < 0) continue;
            auto it = std::find_if(inc.bilinear.begin(), inc.bilinear.end(),
                                   [&](const std::pair<int64_t, double>& p) { return p.first == e.partner; });
            if (it == inc.bilinear.end())
                inc.bilinear.emplace_back(e.partner, e.bilinear);
            else
                it->second += e.bilinear;
        }
        // Products that cancel, such as 2 x y and -2 x y, leave no partner behind. The incidence
        // itself stays, even when all its coefficients are zero.
        std::erase_if(inc.bilinear, [](const std::pair<int64_t, double>& p) { return p.second == 0.0; });
        out.push_back(std::move(inc));
    }
}

}  // namespace

void FeasibilityJumpProblem::build(const FeasibilityJumpConfig& config, const TX_context* child,
                                   const TX_context* mip, double cutoff) {
    // An update that abandoned leaves the term stores half built (counts
    // over arrays that were never allocated): nothing may be read from them.
    if (child->errorState) {
        if (child->work.returnCode == TX_RC_NO_MEMORY) throw std::bad_alloc();
        throw std::runtime_error("Feasibility Jump: the context's model could not be assembled; return code: " +
                                 std::to_string(child->work.returnCode) + ".");
    }
    const int32_t n = std::max(child->app_n, 0);
    const int32_t m = std::max(child->app_m, 0);
    for (int32_t j = 0; j < n; ++j)
        add_variable(child->varTypes ? child->varTypes[j] : 0, child->app_xLoBnds[j], child->app_xUpBnds[j]);
    // Holds only if the object had no variables before the call, so build needs a fresh problem.
    if (variables.size() != static_cast<size_t>(n))
        throw std::invalid_argument(
            "Feasibility Jump: : Number of variable copied does not match the number of variable in the tarvex "
            "context.");

    // Whether there is a cutoff row is decided by the mip's objective type, while its terms come
    // from the child. A cutoff of plus or minus DBL_MAX means there is no incumbent value to beat.
    const bool useCutoff = (mip->objectiveType == 1 || mip->objectiveType == 2) && cutoff != DBL_MAX &&
                           cutoff != -DBL_MAX;
    const ModelInstance* model = child->modelInstance;
    const LinearStructure* linear = model ? model->linear : nullptr;
    const QuadraticStructure* quadratic = model ? model->quadratic : nullptr;

    std::vector<std::vector<VarEntry>> varEntries(static_cast<size_t>(n));
    std::vector<Term> objectiveTerms;
    std::vector<std::vector<VarEntry>> objectiveEntries(static_cast<size_t>(n));
    if (useCutoff && linear)
        for (int64_t k = 0; k < linear->objTermCount; ++k) {
            const int32_t v = linear->objVars[k];
            objectiveTerms.push_back({v, -1, linear->objCoefs[k]});
            objectiveEntries[static_cast<size_t>(v)].push_back({0, linear->objCoefs[k], 0.0, -1, 0.0});
        }

    // The copies of each context row: none, one, or a ">=" and "<=" pair.
    std::vector<std::array<int64_t, 2>> copies(static_cast<size_t>(m), {-1, -1});
    // Marks rows for which create has run. Free rows are marked too, which tells them apart from
    // rows that had no usable term.
    std::vector<char> met(static_cast<size_t>(m), 0);
    int64_t freeRows = 0, twoSided = 0;
    const double feastol = child->options.feastol;
    const auto create = [&](int32_t i) {
        met[static_cast<size_t>(i)] = 1;
        const double l = child->app_cLoBnds[i];
        const double u = child->app_cUpBnds[i];
        // The context adds the row's constant to its terms; the copy has the
        // terms alone, so the constant moves to the right side.
        const double k = child->conConstants ? child->conConstants[i] : 0.0;
        double tol = feastol;
        // A row's own tolerance replaces feastol only when it is positive.
        if (child->feasTolsGiven && child->conFeasTols && child->conFeasTols[i] > 0.0) tol = child->conFeasTols[i];
        auto& copy = copies[static_cast<size_t>(i)];
        // Infinite bounds are recognised by exact comparison with DBL_MAX. As an example of the
        // other cases, 2 <= x + 5 <= 9 has l = 2, u = 9 and k = 5, and becomes x >= -3 and x <= 4.
        if (l == -DBL_MAX && u == DBL_MAX) {
            ++freeRows;
        } else if (l == u && !config.split_equalities) {
            copy[0] = add_constraint(kFjEqual, l - k, tol);
        } else if (l == -DBL_MAX) {
            copy[0] = add_constraint(kFjLess, u - k, tol);
        } else {
            // Equalities also come here when split_equalities is set, and then give a ">=" and
            // "<=" pair with the same right side.
            copy[0] = add_constraint(kFjGreater, l - k, tol);
            if (u < DBL_MAX) {
                copy[1] = add_constraint(kFjLess, u - k, tol);
                ++twoSided;
            }
        }
    };
    const auto addLinear = [&](int32_t i, int32_t v, double coef) {
        for (const int64_t c : copies[static_cast<size_t>(i)])
            if (c >= 0) add_linear_term(v, coef, c);
    };

    // Per-variable sums of one row: linear coefficients in the linear pass,
    // square coefficients in the quadratic pass.
    std::vector<double> accumulator(static_cast<size_t>(n), 0.0);
    std::vector<int32_t> touched;
    int32_t row = -1;
    const auto flushLinear = [&] {
        for (const int32_t v : touched) {
            const double coef = accumulator[static_cast<size_t>(v)];
            accumulator[static_cast<size_t>(v)] = 0.0;
            // Testing the first copy is enough, since the second is never made without it.
            if (coef == 0.0 || copies[static_cast<size_t>(row)][0] < 0) continue;
            addLinear(row, v, coef);
            varEntries[static_cast<size_t>(v)].push_back({row, coef, 0.0, -1, 0.0});
        }
        touched.clear();
    };
    if (linear) {
        const LinearTermView terms = linearConTerms(linear);
        for (int64_t t = 0; t < terms.count; ++t) {
            const int32_t i = terms.items[t];
            if (i < 0 || i >= m || generalOrConic(child, i)) continue;
            if (i != row) {
                // Must run before row changes, because the flush reads row to know where the sums
                // belong.
                if (row >= 0) flushLinear();
                row = i;
                if (!met[static_cast<size_t>(i)]) create(i);
            }
            const int32_t v = terms.vars[t];
            // A sum that returns to zero midway can list its variable twice. That does no harm:
            // the flush zeroes the sum at the first visit and skips the second.
            if (accumulator[static_cast<size_t>(v)] == 0.0) touched.push_back(v);
            accumulator[static_cast<size_t>(v)] += terms.coefs[t];
        }
        if (row >= 0) flushLinear();
    }

    row = -1;
    // No test for a free row is needed here, since such rows are left before their squares reach
    // the accumulator.
    const auto flushSquares = [&] {
        for (const int32_t v : touched) {
            const double coef = accumulator[static_cast<size_t>(v)];
            accumulator[static_cast<size_t>(v)] = 0.0;
            if (coef == 0.0) continue;
            for (const int64_t c : copies[static_cast<size_t>(row)])
                if (c >= 0) add_quadratic_term(v, v, coef, c);
            varEntries[static_cast<size_t>(v)].push_back({row, 0.0, coef, -1, 0.0});
        }
        touched.clear();
    };
    if (quadratic && model) {
        // Entries whose source is not the quadratic structure are passed over.
        for (int64_t t = 0; t < quadratic->termCount && t < model->hessEntryCount; ++t) {
            if (model->hessSources && model->hessSources[t] != kSourceQuadratic) continue;
            const int32_t v = model->hessIndexVars1[t];
            const int32_t w = model->hessIndexVars2[t];
            const int32_t owner = model->hessOwners[t];
            // Squares are stored at twice their coefficient.
            const double coef = v == w ? 0.5 * model->hessValues[t] : model->hessValues[t];
            // Halving undoes the storage rule: 3 x^2 is held as 6 and read back as 3.
            if (coef == 0.0) continue;
            // A negative owner means the objective, whose terms matter only for the cutoff row.
            if (owner < 0) {
                if (!useCutoff) continue;
                objectiveTerms.push_back({v, w, coef});
                if (v == w) {
                    objectiveEntries[static_cast<size_t>(v)].push_back({0, 0.0, coef, -1, 0.0});
                } else {
                    objectiveEntries[static_cast<size_t>(v)].push_back({0, 0.0, 0.0, w, coef});
                    objectiveEntries[static_cast<size_t>(w)].push_back({0, 0.0, 0.0, v, coef});
                }
                continue;
            }
            if (owner >= m) continue;
            if (generalOrConic(child, owner)) {
                std::printf("Ignoring constraint %li \n", static_cast<long>(owner));
                continue;
            }
            if (owner != row) {
                if (row >= 0) flushSquares();
                row = owner;
            }
            // Rows without linear terms get their copy here; the others already have one from the
            // linear pass.
            if (!met[static_cast<size_t>(owner)]) create(owner);
            if (copies[static_cast<size_t>(owner)][0] < 0) continue;  // free
            if (v == w) {
                if (accumulator[static_cast<size_t>(v)] == 0.0) touched.push_back(v);
                accumulator[static_cast<size_t>(v)] += coef;
            } else {
                for (const int64_t c : copies[static_cast<size_t>(owner)])
                    if (c >= 0) add_quadratic_term(v, w, coef, c);
                // A product is entered under both variables, so each one's incidence names the
                // other as partner.
                varEntries[static_cast<size_t>(v)].push_back({owner, 0.0, 0.0, w, coef});
                varEntries[static_cast<size_t>(w)].push_back({owner, 0.0, 0.0, v, coef});
            }
        }
        if (row >= 0) flushSquares();
    }
    std::fflush(stdout);

    // Entries name context rows; incidences name copies.
    for (int32_t j = 0; j < n; ++j) {
        // Each entry is repeated for every copy of its row. A two-sided row copied as constraints
        // 4 and 5 gives its variables an incidence in both.
        std::vector<VarEntry> expanded;
        for (const VarEntry& e : varEntries[static_cast<size_t>(j)])
            for (const int64_t c : copies[static_cast<size_t>(e.constraint)])
                if (c >= 0) {
                    expanded.push_back(e);
                    expanded.back().constraint = c;
                }
        foldIncidences(expanded, variables[static_cast<size_t>(j)].incidences);
    }

    int64_t noCopy = 0;
    for (int32_t i = 0; i < m; ++i)
        if (!met[static_cast<size_t>(i)]) ++noCopy;
    // For example, an equality, a two-sided, a one-sided, a free and an empty row make 1 + 2 + 1 +
    // 0 + 0 = 4 copies, and 5 + 1 - 1 - 1 = 4. The check comes before the cutoff row, which the
    // formula does not count.
    if (static_cast<int64_t>(constraints.size()) != m + twoSided - freeRows - noCopy)
        throw std::invalid_argument(
            "Feasibility Jump: Number of constraints doesnot match when copying the problem from the tarvex context.");

    if (!useCutoff) return;
    const double margin = config.cutoff_margin;
    const bool maximise = mip->objectiveGoal == TX_OBJGOAL_MAXIMIZE;
    double rhs;
    // The margin moves the bound to the better side whatever the cutoff's sign. With margin 0.01,
    // minimising turns 100 into 99, -100 into -101 and 0 into -0.01; maximising gives 101, -99 and
    // 0.01.
    if (!maximise)
        rhs = cutoff > 0.0 ? (1.0 - margin) * cutoff : cutoff < 0.0 ? (1.0 + margin) * cutoff : -margin;
    else
        rhs = cutoff > 0.0 ? (1.0 + margin) * cutoff : cutoff < 0.0 ? (1.0 - margin) * cutoff : margin;
    // The incumbent's value holds the objective constant; the row's terms do not.
    rhs -= model ? model->objConstant : 0.0;
    // The tolerance is zero because the margin already sets the required gain. As the last row it
    // has the highest index, so the incidences appended below keep their increasing order.
    const int64_t c = add_constraint(maximise ? kFjGreater : kFjLess, rhs, 0.0);
    for (const Term& t : objectiveTerms) {
        if (t.second_var < 0)
            add_linear_term(t.var, t.coef, c);
        else
            add_quadratic_term(t.var, t.second_var, t.coef, c);
    }
    for (int32_t j = 0; j < n; ++j) {
        std::vector<VarEntry>& entries = objectiveEntries[static_cast<size_t>(j)];
        if (entries.empty()) continue;
        for (VarEntry& e : entries) e.constraint = c;
        foldIncidences(entries, variables[static_cast<size_t>(j)].incidences);
    }
}

}  // namespace tarvex
