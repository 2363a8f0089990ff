/*
 * Finds a starting point for a problem with nonconvex quadratics by solving an easier auxiliary
 * problem in a child context. Each quadratic term is copied, split, left out or replaced by a new
 * variable w that stands for x_i x_j, depending on the mode and on convexity. One pass classifies
 * and counts the terms, the child's variables, rows and entry lists are sized from those counts,
 * and a second pass fills them in the same order, so the two must agree. The parent's variables
 * come first in the child, which makes its first n solution values the start.
 */
#include "eval/ncvx_start.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <optional>

#include "api/child_context.h"
#include "core/bound_kinds.h"
#include "core/memory.h"
#include "core/vector_kernels.h"
#include "eval/convexity.h"
#include "eval/eigen_split.h"
#include "tarvex.h"
#include "tarvex_params.h"

namespace {

// Rows of more terms are not split (the dense eigen-decomposition costs k^3).
constexpr int64_t kSplitTermLimit = 5000;
// The auxiliary solve only has to give a start: a small budget and
// tolerances looser than the parent's.
constexpr int32_t kChildMaxit = 1000;
// Multiplies both parent tolerances: a parent opttol of 1e-6 becomes 1e-4 in the child.
constexpr double kChildTolFactor = 100.0;

// Shared by the whole process and therefore atomic: solves on other threads may read the pair
// while it is being set.
std::atomic<NcvxChildHook> gChildHook{nullptr};
std::atomic<void*> gChildHookUser{nullptr};

// For sizes and indices already known to be non-negative; a negative value would wrap to a huge
// size.
size_t count(int64_t k) { return static_cast<size_t>(k); }

// What a mode switches on. Mode 1 substitutes without any convexity test, 2 mixes envelopes and
// penalties, 3 penalises every substituted term, and 4 first tries to split the quadratics that
// are not convex.
struct StrategyFlags {
    bool copySquares;
    bool hybrid;
    bool penalty;
    bool cvxquad;
    bool testConvexity;
    bool dropUnenveloped;
};

StrategyFlags strategyFlags(int32_t mode, int32_t convexOption) {
    StrategyFlags f{};
    f.copySquares = mode >= 2;
    f.hybrid = mode == 2;
    f.penalty = mode == 3;
    f.cvxquad = mode == 4;
    f.testConvexity = mode != 1 && convexOption != 0;
    // Without the test no objective or row counts as convex, so mode 1 substitutes even terms that
    // could have been copied.
    f.dropUnenveloped = !f.penalty && !f.hybrid;
    // Dropping is limited to modes 1 and 4, because 2 and 3 can tie w to its product by a penalty
    // row where bounds are missing. For example, mode 2 gives hybrid and copySquares but not
    // dropUnenveloped.
    return f;
}

// The child is released on every way out, a recovery jump included.
class ChildHolder {
public:
    // Takes ownership; a null child is accepted and simply not freed.
    explicit ChildHolder(TX_context* child) : child_(child) {}
    ~ChildHolder() {
        if (child_) TX_free(&child_);
    }
    // A copy would free the same child twice.
    ChildHolder(const ChildHolder&) = delete;
    ChildHolder& operator=(const ChildHolder&) = delete;
    TX_context* get() const { return child_; }

private:
    TX_context* child_;
};

// The strategy reads only what the host gave as data: a callback, L2-norm or
// residual part would be missing from the auxiliary problem.
bool linearAndQuadraticOnly(const TX_context* ctx, const QuadModelView& v) {
    if (ctx->isLeastSquares || ctx->app_nR > 0) return false;
    if (v.objectiveType != -1 && v.objectiveType != 1 && v.objectiveType != 2) return false;
    for (int32_t c = 0; c < v.m; ++c)
        if (v.conType[c] != -1 && v.conType[c] != 1 && v.conType[c] != 2) return false;
    return true;
}

// Both bounds finite, which is what an upper bound on a square and all four envelope pairs need.
bool boxed(const QuadModelView& v, int32_t j) { return v.hasLo(j) && v.hasUp(j); }

// h: the largest objective coefficient, 1 for an objective without terms.
double objectiveScale(const QuadModelView& v) {
    if (v.objTerms() == 0 && v.objLinearCount == 0) return 1.0;
    double h = 0.0;
    // Stored coefficients are compared as they are, and a square is stored doubled: a host term 3
    // x^2 counts as 6 here.
    for (int64_t q = v.objBegin; q < v.objEnd; ++q) h = std::max(h, std::fabs(v.termCoef[q]));
    for (int64_t k = 0; k < v.objLinearCount; ++k) h = std::max(h, std::fabs(v.objLinearCoefs[k]));
    return h;
}

// t: the squared radius of the variables' box, bndrange when it is unbounded.
double squaredBoxRadius(const QuadModelView& v) {
    double t = 0.0;
    for (int32_t j = 0; j < v.n; ++j) {
        // One variable without a finite bound on either side decides the result. Otherwise the
        // larger magnitude counts: bounds [-3, 2] and [0, 4] give 9 + 16 = 25.
        if (!boxed(v, j)) return v.bndrange;
        const double r = std::max(std::fabs(v.varLo[j]), std::fabs(v.varUp[j]));
        t += r * r;
    }
    return t;
}

// The objective's convexity: recorded by the detection, else tested here.
bool objectiveConvex(TX_context* ctx, const QuadModelView& v, int32_t* mark, int32_t* position) {
    if (ctx->objConvexResult == 1) return true;
    // Only -1 means untested; any other recorded value than 1 is taken as not convex. A linear
    // objective also ends here with false, which is harmless because it has no terms to
    // substitute.
    if (ctx->objConvexResult != -1 || v.objectiveType != 2 || v.objTerms() == 0) return false;
    const int64_t b = v.objBegin;
    // The first flag is 1 for maximisation, where the curvature has to have the opposite sign.
    // mark and position are scratch arrays of n entries.
    return testMatrixConvexity(ctx, v.maximise ? 1 : 0, v.n, v.objTerms(), v.termCoef + b, nullptr, v.termRow + b,
                               v.termCol + b, mark, position) == 1;
}

// The host's coefficient of a stored term.
double hostCoef(const QuadModelView& v, int64_t q) { return v.square(q) ? 0.5 * v.termCoef[q] : v.termCoef[q]; }

// The quadratic terms [begin, end) into the child unchanged: to the objective
// (con -1) or to constraint con.
void copyQuadTerms(TX_context* ctx, TX_context* child, const QuadModelView& v, int64_t begin, int64_t end,
                   int32_t con) {
    const size_t total = count(end - begin);
    if (total == 0) return;
    TrackedArray<int32_t> rows(ctx, total);
    TrackedArray<int32_t> cols(ctx, total);
    TrackedArray<double> coefs(ctx, total);
    int64_t kept = 0;
    for (int64_t q = begin; q < end; ++q) {
        // Invalid terms are skipped, so the arrays may end up shorter than allocated and kept, not
        // total, is the length passed on.
        if (!v.validTerm(q)) continue;
        rows[count(kept)] = v.termRow[q];
        cols[count(kept)] = v.termCol[q];
        // The child's interface takes host coefficients, so the doubling of stored squares is
        // undone: a stored 6 on x^2 is passed as 3.
        coefs[count(kept)] = hostCoef(v, q);
        ++kept;
    }
    if (kept == 0) return;
    if (con < 0)
        childCall(TX_add_obj_quadratic_struct(child, kept, rows.data(), cols.data(), coefs.data()));
    else
        childCall(TX_add_con_quadratic_struct_one(child, kept, con, rows.data(), cols.data(), coefs.data()));
}

// Linear entries collected for one struct call.
struct EntryList {
    // Three parallel arrays of fixed capacity. Neither put nor add checks the capacity, so the
    // counts made beforehand have to cover every entry.
    TrackedArray<int32_t> vars;
    TrackedArray<int32_t> cons;
    TrackedArray<double> coefs;
    int64_t size = 0;
    EntryList(TX_context* ctx, int64_t capacity)
        : vars(ctx, count(capacity)), cons(ctx, count(capacity)), coefs(ctx, count(capacity)) {}
    // Writes at a chosen place and leaves size alone, which lets a reserved front part be filled
    // while add appends behind it.
    void put(int64_t at, int32_t var, int32_t con, double coef) {
        vars[count(at)] = var;
        cons[count(at)] = con;
        coefs[count(at)] = coef;
    }
    void add(int32_t var, int32_t con, double coef) { put(size++, var, con, coef); }
};

// Rows w - a x_i - b x_j >= or <= the product of the pair of bounds, for each
// pair of finite bounds; a pair of zeros bounds w itself instead.
void addMcCormickRows(TX_context* child, const QuadModelView& v, EntryList& entries, int32_t i, int32_t j, int32_t w,
                      int32_t* nextCon) {
    struct Pair {
        bool finite;
        double bi, bj;
        bool lower;  // the row bounds w from below
    };
    // Each pair comes from a product of two non-negative distances to bounds, such as (x_i -
    // lo_i)(x_j - lo_j) >= 0, with w put in for x_i x_j. Equal sides (lo-lo, up-up) bound w from
    // below, mixed sides from above.
    const Pair pairs[4] = {
        {v.hasLo(i) && v.hasLo(j), v.varLo[i], v.varLo[j], true},
        {v.hasUp(i) && v.hasUp(j), v.varUp[i], v.varUp[j], true},
        {v.hasLo(i) && v.hasUp(j), v.varLo[i], v.varUp[j], false},
        {v.hasUp(i) && v.hasLo(j), v.varUp[i], v.varLo[j], false},
    };
    for (const Pair& p : pairs) {
        if (!p.finite) continue;
        // With both bounds 0 the row would be just w >= 0 or w <= 0, so no row number is used.
        // countEnvelopeRows applies the same test and has to stay in step with it.
        if (std::fabs(p.bi) + std::fabs(p.bj) == 0.0) {
            childCall(p.lower ? TX_set_var_lobnd(child, w, 0.0) : TX_set_var_upbnd(child, w, 0.0));
            continue;
        }
        // With x_i in [1, 3] and x_j in [2, 5], the lo-lo pair gives w - 2 x_i - x_j >= -2 and the
        // lo-up pair gives w - 5 x_i - x_j <= -5.
        const int32_t row = (*nextCon)++;
        entries.add(w, row, 1.0);
        entries.add(i, row, -p.bj);
        entries.add(j, row, -p.bi);
        const double bound = -p.bi * p.bj;
        childCall(p.lower ? TX_set_con_lobnd(child, row, bound) : TX_set_con_upbnd(child, row, bound));
    }
}

// The objective's sign and weight of a penalty row, sigma (x_i x_j - w) >= 0.
void penaltySign(const QuadModelView& v, int64_t q, int32_t con, double h, double* sigma, double* g) {
    // Only the sign of the coefficient matters. sigma is chosen by the side to which the term
    // pulls w, so that the penalty row blocks w there: minimising 2 w pulls w down and gives sigma
    // 1, minimising -2 w pulls it up and gives -1.
    const double s = v.termCoef[q];
    if (con < 0) {
        *sigma = (v.maximise ? s > 0.0 : s < 0.0) ? -1.0 : 1.0;
        *g = v.maximise ? -h : h;
    } else {
        *sigma = (v.conHasUp(con) && s < 0.0) || (v.conHasLo(con) && s > 0.0) ? -1.0 : 1.0;
        *g = v.maximise ? -h : h;
    }
}

// One new variable per substituted term, numbered from nv: the objective's
// terms first, then each constraint's, in stored order. Their coefficients
// go to objEntries and conEntries: the conSubstitutions entries of the
// constraint terms first, then those of the rows in the order they are made,
// numbered from nc.
void addTermSubstitutions(TX_context* child, const QuadModelView& v, const int32_t* treatment, EntryList& objEntries,
                          EntryList& conEntries, int64_t conSubstitutions, double h, int32_t nv, int32_t nc) {
    // w and nextCon have to run through exactly the variables and rows that the caller added from
    // nv and nc on.
    int32_t w = nv;
    int32_t nextCon = nc;
    int64_t substitution = 0;
    // Reserves the front of the list for the constraint substitutions, which put fills through its
    // own counter, while the rows made on the way are appended behind them.
    conEntries.size = conSubstitutions;
    auto visit = [&](int64_t q, int32_t con) {
        // A kept term uses up no variable, so w advances only for substituted ones.
        if (treatment[q] == kTermKept) return;
        const int32_t i = v.termRow[q];
        const int32_t j = v.termCol[q];
        if (con < 0)
            objEntries.add(w, -1, hostCoef(v, q));
        else
            conEntries.put(substitution++, w, con, hostCoef(v, q));
        // A square needs no rows, only bounds on w: x in [2, 5] gives 4 to 25, x in [-3, 2] gives
        // 0 to 9. Without both bounds on x, w gets no upper bound here.
        if (i == j) {
            const double lo = v.hasLo(i) && v.varLo[i] > 0.0 ? v.varLo[i] * v.varLo[i] : 0.0;
            childCall(TX_set_var_lobnd(child, w, lo));
            if (boxed(v, i))
                childCall(TX_set_var_upbnd(child, w, std::max(v.varLo[i] * v.varLo[i], v.varUp[i] * v.varUp[i])));
        } else if (treatment[q] == kTermEnveloped) {
            addMcCormickRows(child, v, conEntries, i, j, w, &nextCon);
        }
        // Adds the row sigma (x_i x_j - w) >= 0 and puts the same expression times g into the
        // objective. With minimisation, coefficient -2 and h = 5, the row is w - x_i x_j >= 0 and
        // the objective gains 5 w - 5 x_i x_j.
        if (treatment[q] == kTermPenalised) {
            double sigma = 1.0;
            double g = h;
            penaltySign(v, q, con, h, &sigma, &g);
            const int32_t row = nextCon++;
            childCall(TX_set_con_lobnd(child, row, 0.0));
            childCall(TX_add_con_quadratic_term(child, row, i, j, sigma));
            conEntries.add(w, row, -sigma);
            childCall(TX_add_obj_quadratic_term(child, i, j, sigma * g));
            // For an objective term this is the second entry of the same w, which is why
            // objEntries is sized with penaltyRows on top of the substitutions.
            objEntries.add(w, -1, -sigma * g);
        }
        ++w;
    };
    for (int64_t q = v.objBegin; q < v.objEnd; ++q) visit(q, -1);
    for (int32_t c = 0; c < v.m; ++c)
        for (int64_t q = v.conBegin(c); q < v.conEnd(c); ++q) visit(q, c);
}

// Marked squares stay quadratic in the original variables and have no w, so they must be added
// here or they would be absent from the child.
void addMarkedSquareTerms(TX_context* child, const QuadModelView& v, const int32_t* squareMarks) {
    for (int64_t q = v.objBegin; q < v.objEnd; ++q)
        if (squareMarks[q]) childCall(TX_add_obj_quadratic_term(child, v.termRow[q], v.termCol[q], hostCoef(v, q)));
    for (int32_t c = 0; c < v.m; ++c)
        for (int64_t q = v.conBegin(c); q < v.conEnd(c); ++q)
            if (squareMarks[q])
                childCall(TX_add_con_quadratic_term(child, c, v.termRow[q], v.termCol[q], hostCoef(v, q)));
}

// Objective linear terms that keep the auxiliary problem bounded: the
// variable is bounded in the direction the objective pushes it.
void addBoundedObjLinearTerms(TX_context* child, const QuadModelView& v) {
    // A term whose push meets no bound is left out: minimising 2 x_j without a lower bound on x_j
    // could let the child run off to minus infinity. This changes the objective, which is
    // acceptable for a mere start.
    for (int64_t k = 0; k < v.objLinearCount; ++k) {
        const int32_t j = v.objLinearVars[k];
        const double coef = v.objLinearCoefs[k];
        if (j < 0 || j >= v.n || coef == 0.0) continue;
        const bool decreases = v.maximise ? coef < 0.0 : coef > 0.0;  // the objective pushes x_j down
        if (decreases ? v.hasLo(j) : v.hasUp(j)) childCall(TX_add_obj_linear_term(child, j, coef));
    }
}

// Returns 1 with the start in x, or 0 when the child would grow too large or its solve ends with a
// nonzero code. x is written only at the very end, so it keeps its values on failure.
int solveAuxiliaryProblem(TX_context* ctx, TX_context* child, const QuadModelView& v, const StrategyFlags& f,
                          double* x) {
    const OptionsBlock& o = ctx->options;
    const int32_t n = v.n;
    const int32_t m = v.m;

    // Added before anything else, so that variable j and row c carry the same index in parent and
    // child.
    childCall(TX_add_vars(child, n, nullptr));
    childCall(TX_set_var_lobnds_all(child, v.varLo));
    childCall(TX_set_var_upbnds_all(child, v.varUp));
    if (m > 0) {
        childCall(TX_add_cons(child, m, nullptr));
        childCall(TX_set_con_lobnds_all(child, v.conLo));
        childCall(TX_set_con_upbnds_all(child, v.conUp));
        // Bounds hold for the constraint with its constant.
        bool constants = false;
        for (int32_t c = 0; c < m && ctx->conConstants; ++c) constants = constants || ctx->conConstants[c] != 0.0;
        if (constants) childCall(TX_add_con_constants_all(child, ctx->conConstants));
    }
    childCall(TX_set_double_param(child, TX_PARAM_OPTTOL, kChildTolFactor * o.opttol));
    childCall(TX_set_double_param(child, TX_PARAM_FEASTOL, kChildTolFactor * o.feastol));
    const double h = objectiveScale(v);
    const double t = squaredBoxRadius(v);

    TrackedArray<int32_t> mark(ctx, count(n));
    TrackedArray<int32_t> position(ctx, count(n));
    bool objConvex = false;
    int32_t* results = nullptr;
    std::optional<TrackedArray<int32_t>> ownResults;
    if (f.testConvexity) {
        objConvex = objectiveConvex(ctx, v, mark.data(), position.data());
        if (v.conStarts) {
            // The parent's recorded results are used only when they cover all m rows. Entries of
            // -1 are then tested and stored in the parent's own array; otherwise a local array is
            // filled with -1 so that every row is tested.
            if (ctx->conConvexResults && ctx->conConvexCount == m) {
                results = ctx->conConvexResults;
            } else {
                // Held outside this block because results points into it until the child is built.
                ownResults.emplace(ctx, count(m));
                results = ownResults->data();
                fillIntArray(ctx, m, -1, results, 1);
            }
            countConvexQuadCons(ctx, v, results, mark.data(), position.data());
        }
    }
    auto conConvex = [&](int32_t c) { return results && results[c] == 1; };

    // The next free variable and row index of the child. The splits may add their own and advance
    // both, so the substitutions have to be numbered after them.
    int32_t nv = n;
    int32_t nc = m;
    bool objSplit = false;
    TrackedArray<int32_t> conSplit(ctx, count(m));
    if (f.cvxquad) {
        objSplit = convexifyQuadObj(ctx, child, objConvex ? 1 : 0, kSplitTermLimit, &nv, &nc, t, h) == 1;
        for (int32_t c = 0; c < m && v.conStarts; ++c) {
            if (conConvex(c) || v.conType[c] != 2 || v.conTerms(c) < 1 || v.conTerms(c) > kSplitTermLimit) continue;
            // Rows with fixed bounds are not split; their terms go on to be substituted.
            if (boundKindOf(v.conLo[c], v.conUp[c], v.bndrange) == kBoundFixed) continue;
            conSplit[count(c)] = convexifyQuadCon(ctx, child, c, &nv, &nc, t, h);
        }
    }
    // Exactly one route holds for the objective and for each row: copied whole because convex,
    // split, or relaxed term by term.
    const bool objRelaxed = !objConvex && !objSplit;
    auto conRelaxed = [&](int32_t c) { return !conConvex(c) && !conSplit[count(c)]; };

    const size_t terms = count(v.termCount);
    TrackedArray<int32_t> noEnvelope(ctx, terms);
    if (objRelaxed) markObjTermsWithoutEnvelope(v, noEnvelope.data());
    // Read for every valid relaxed term even when copySquares is off, so entries that were never
    // set have to read as 0.
    TrackedArray<int32_t> squareMarks(ctx, terms);
    if (f.copySquares) markConvexSquareTerms(v, squareMarks.data(), objConvex, results, objSplit, conSplit.data());

    TrackedArray<int32_t> treatment(ctx, terms);
    int64_t objSubstitutions = 0;
    int64_t conSubstitutions = 0;
    if (objRelaxed) {
        for (int64_t q = v.objBegin; q < v.objEnd; ++q) {
            if (!v.validTerm(q) || squareMarks[count(q)]) continue;
            // Such a term stays at kTermKept and gets no w. As a relaxed objective is not copied
            // either, the term is absent from the child.
            if (f.dropUnenveloped && noEnvelope[count(q)]) continue;
            treatment[count(q)] = kTermEnveloped;
            ++objSubstitutions;
        }
    }
    // Constraint terms are not dropped for lack of an envelope; that test is made for the
    // objective alone.
    for (int32_t c = 0; c < m && v.conStarts; ++c) {
        if (!conRelaxed(c)) continue;
        for (int64_t q = v.conBegin(c); q < v.conEnd(c); ++q) {
            if (!v.validTerm(q) || squareMarks[count(q)]) continue;
            treatment[count(q)] = kTermEnveloped;
            ++conSubstitutions;
        }
    }
    int64_t penaltyRows = 0;
    // Hybrid mode moves a term to the penalty only if one of its variables lacks a bound. This has
    // to precede the envelope count, which looks at the terms still marked enveloped.
    for (size_t q = 0; q < terms; ++q) {
        if (treatment[q] != kTermEnveloped) continue;
        if (f.penalty || (f.hybrid && !(boxed(v, v.termRow[q]) && boxed(v, v.termCol[q])))) {
            treatment[q] = kTermPenalised;
            ++penaltyRows;
        }
    }
    const int64_t envelopeRows = f.penalty ? 0 : countEnvelopeRows(v, treatment.data());

    // Kept in 64 bits so that the sums can be compared with the int limit before they are
    // narrowed.
    const int64_t newVars = objSubstitutions + conSubstitutions;
    const int64_t newCons = penaltyRows + envelopeRows;
    // The child counts its variables and rows in int.
    if (newVars > INT32_MAX - nv || newCons > INT32_MAX - nc) return 0;
    if (newVars > 0) childCall(TX_add_vars(child, static_cast<int>(newVars), nullptr));
    if (newCons > 0) childCall(TX_add_cons(child, static_cast<int>(newCons), nullptr));

    addBoundedObjLinearTerms(child, v);
    const LinearTermView& lin = v.conLinear;
    if (lin.count > 0) childCall(TX_add_con_linear_struct(child, lin.count, lin.items, lin.vars, lin.coefs));

    EntryList objEntries(ctx, objSubstitutions + penaltyRows);
    // One entry per constraint substitution, one for w in each penalty row and three per envelope
    // row: 4 substitutions, 2 penalty rows and 5 envelope rows need 4 + 2 + 15 = 21.
    EntryList conEntries(ctx, conSubstitutions + penaltyRows + 3 * envelopeRows);
    // nv and nc still name the first of the new variables and rows here; they are advanced
    // afterwards.
    addTermSubstitutions(child, v, treatment.data(), objEntries, conEntries, conSubstitutions, h, nv, nc);
    nv += static_cast<int32_t>(newVars);
    nc += static_cast<int32_t>(newCons);
    if (objEntries.size > 0)
        childCall(TX_add_obj_linear_struct(child, static_cast<int>(objEntries.size), objEntries.vars.data(),
                                           objEntries.coefs.data()));
    if (conEntries.size > 0)
        childCall(TX_add_con_linear_struct(child, conEntries.size, conEntries.cons.data(), conEntries.vars.data(),
                                           conEntries.coefs.data()));

    if (f.copySquares) addMarkedSquareTerms(child, v, squareMarks.data());
    // Convex parts keep all their quadratic terms and received no substitutions above, so nothing
    // is entered twice.
    for (int32_t c = 0; c < m && v.conStarts; ++c)
        if (conConvex(c)) copyQuadTerms(ctx, child, v, v.conBegin(c), v.conEnd(c), c);
    if (objConvex) copyQuadTerms(ctx, child, v, v.objBegin, v.objEnd, -1);

    childCall(TX_set_obj_goal(child, v.maximise ? TX_OBJGOAL_MAXIMIZE : TX_OBJGOAL_MINIMIZE));
    childCall(TX_set_double_param(child, TX_PARAM_MAXTIMEREAL, o.maxtime_real));
    childCall(TX_set_int_param(child, TX_PARAM_MAXIT, kChildMaxit));

    // Called once the problem is complete, so the hook sees the child as it will be solved. The
    // hook is read before its user pointer, the reverse of the order in which setNcvxChildHook
    // stores them.
    if (NcvxChildHook hook = gChildHook.load()) hook(child, gChildHookUser.load());
    if (TX_solve(child) != 0) return 0;
    int childVars = 0;
    childCall(TX_get_number_vars(child, &childVars));
    // The child usually has more variables than the parent, and all of its values are fetched at
    // once; the copy below takes just the first n.
    TrackedArray<double> solution(ctx, count(std::max(childVars, n)));
    childCall(TX_get_var_primal_values_all(child, solution.data()));
    copyDoubleArray(ctx, n, solution.data(), 1, x, 1);
    return 1;
}

}  // namespace

// Tests only rows whose result is negative and overwrites it, so a second call with the same array
// repeats no test. mark and position are scratch space for the matrix test.
int32_t countConvexQuadCons(TX_context* ctx, const QuadModelView& v, int32_t* results, int32_t* mark,
                            int32_t* position) {
    int32_t convex = 0;
    for (int32_t c = 0; c < v.m; ++c) {
        if (results[c] < 0) {
            // Set first so that linear rows, rows without terms and rows with two bounds end as
            // not convex.
            results[c] = 0;
            // A row bounded on both sides is convex only when it is linear.
            const bool twoSided = v.conHasLo(c) && v.conHasUp(c);
            if (v.conType[c] == 2 && !twoSided && v.conTerms(c) > 0) {
                const int64_t b = v.conBegin(c);
                // A row with a lower bound is tested with the opposite sign: -x^2 >= -4 describes
                // a convex set, x^2 >= 1 does not.
                results[c] = testMatrixConvexity(ctx, v.conHasLo(c) ? 1 : 0, v.n, v.conTerms(c), v.termCoef + b,
                                                 nullptr, v.termRow + b, v.termCol + b, mark, position);
            }
        }
        if (results[c] == 1) ++convex;
    }
    return convex;
}

int64_t markObjTermsWithoutEnvelope(const QuadModelView& v, int32_t* marks) {
    int64_t marked = 0;
    for (int64_t q = v.objBegin; q < v.objEnd; ++q) {
        if (!v.validTerm(q)) continue;
        const int32_t i = v.termRow[q];
        const int32_t j = v.termCol[q];
        // Reduced to minimisation. A positive coefficient then pulls w down and needs a pair that
        // bounds it below (lo-lo or up-up), a negative one needs lo-up or up-lo. Minimising 3 x y
        // with only x >= 0 and y <= 4 is marked; minimising -3 x y with them is not.
        const double s = v.maximise ? -v.termCoef[q] : v.termCoef[q];
        bool mark = false;
        if (s > 0.0)
            mark = !(v.hasLo(i) && v.hasLo(j)) && !(v.hasUp(i) && v.hasUp(j));
        else if (s < 0.0)
            mark = !(v.hasLo(i) && v.hasUp(j)) && !(v.hasUp(i) && v.hasLo(j));
        marks[q] = mark ? 1 : 0;
        if (mark) ++marked;
    }
    return marked;
}

// Only sets marks and clears none, so the array has to arrive zeroed.
int64_t markConvexSquareTerms(const QuadModelView& v, int32_t* marks, bool objConvex, const int32_t* conResults,
                              bool objSplit, const int32_t* conSplit) {
    int64_t marked = 0;
    if (!objConvex && !objSplit) {
        for (int64_t q = v.objBegin; q < v.objEnd; ++q) {
            if (!v.validTerm(q) || !v.square(q)) continue;
            const double s = v.termCoef[q];
            if (v.maximise ? s < 0.0 : s > 0.0) {
                marks[q] = 1;
                ++marked;
            }
        }
    }
    for (int32_t c = 0; c < v.m && v.conStarts; ++c) {
        if ((conResults && conResults[c] == 1) || (conSplit && conSplit[c])) continue;
        for (int64_t q = v.conBegin(c); q < v.conEnd(c); ++q) {
            if (!v.validTerm(q) || !v.square(q)) continue;
            const double s = v.termCoef[q];
            // Squares whose sign suits the bounded side stay as they are. In a row bounded on both
            // sides every nonzero square is marked, whatever its sign.
            if ((v.conHasUp(c) && s > 0.0) || (v.conHasLo(c) && s < 0.0)) {
                marks[q] = 1;
                ++marked;
            }
        }
    }
    return marked;
}

// Has to predict exactly how many rows addMcCormickRows makes: too few would overrun the entry
// list and the child's rows. With x in [0, 3] and y in [0, 5] the lo-lo pair becomes a bound on w,
// which leaves 3 rows.
int64_t countEnvelopeRows(const QuadModelView& v, const int32_t* treatment) {
    int64_t rows = 0;
    auto pair = [&](bool finite, double a, double b) { return finite && std::fabs(a) + std::fabs(b) != 0.0; };
    for (int64_t q = 0; q < v.termCount; ++q) {
        if (treatment[q] != kTermEnveloped || v.square(q) || !v.validTerm(q)) continue;
        const int32_t i = v.termRow[q];
        const int32_t j = v.termCol[q];
        rows += pair(v.hasLo(i) && v.hasLo(j), v.varLo[i], v.varLo[j]);
        rows += pair(v.hasUp(i) && v.hasUp(j), v.varUp[i], v.varUp[j]);
        rows += pair(v.hasLo(i) && v.hasUp(j), v.varLo[i], v.varUp[j]);
        rows += pair(v.hasUp(i) && v.hasLo(j), v.varUp[i], v.varLo[j]);
    }
    return rows;
}

// The child's text goes only to the record's file; without an open file, or with the parent's
// output off, it is discarded. The return value is 0 either way.
int ncvxChildPrint(const char* text, void* record) {
    const auto* r = static_cast<const ChildPrintRecord*>(record);
    if (r && r->outmode != 0 && r->file && r->parent && r->parent->options.outlev != 0) {
        std::fprintf(r->file, "%s", text);
        std::fflush(r->file);
    }
    return 0;
}

void setNcvxChildHook(NcvxChildHook hook, void* user) {
    // The pointer is stored first, so a solve that sees the new hook does not pick up the pointer
    // from before this call.
    gChildHookUser.store(user);
    gChildHook.store(hook);
}

// Returns 1 when x holds a start and 0 when none was found, in which case x is unchanged and the
// caller goes on without it.
int ncvxQcqpInitStart(TX_context* ctx, double* x) {
    const int32_t mode = ctx->effectiveNcvxQcqpInit;
    if (!ctx->modelInstance || mode <= 0 || mode > 4) return 0;
    QuadModelView v;
    if (!quadModelView(ctx, &v) || v.n == 0 || !linearAndQuadraticOnly(ctx, v)) return 0;

    // Declared outside the child's block because the child holds a pointer to it for printing and
    // must be gone before the record is.
    TrackedArray<ChildPrintRecord> record(ctx, 1);
    record[0] = ChildPrintRecord{ctx, nullptr, ctx->options.outmode};
    int result = 0;
    {
        ChildHolder child(newChildContext(ctx, &ncvxChildPrint, record.data(), nullptr, kRoleNcvxStart));
        if (!child.get()) return 0;
        try {
            result = solveAuxiliaryProblem(ctx, child.get(), v, strategyFlags(mode, ctx->options.convex), x);
        } catch (const ChildRefused& refused) {
            // Only a lack of memory is passed on to the parent; any other refusal by the child
            // just means that there is no start.
            if (refused.code == TX_RC_NO_MEMORY) reportOutOfMemory(ctx);
            result = 0;
        }
    }
    // The file starts as null and is closed only if it was opened meanwhile, after the child that
    // may print to it has been freed.
    if (record[0].file) std::fclose(record[0].file);
    return result;
}
