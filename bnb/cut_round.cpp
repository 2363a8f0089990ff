#include "bnb/cut_round.h"

#include <cstddef>
#include <memory>
#include <new>

#include <ClpSimplex.hpp>
#include <ClpSolve.hpp>
#include <CoinWarmStartBasis.hpp>
#include <CglClique.hpp>
#include <CglFlowCover.hpp>
#include <CglKnapsackCover.hpp>
#include <CglMixedIntegerRounding2.hpp>
#include <CglProbing.hpp>
#include <CglTreeInfo.hpp>
#include <CglTwomir.hpp>
#include <CglZeroHalf.hpp>
#include <CoinError.hpp>
#include <CoinPackedMatrix.hpp>
#include <OsiClpSolverInterface.hpp>
#include <OsiColCut.hpp>
#include <OsiCuts.hpp>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <numeric>
#include <sstream>
#include <stdexcept>
#include <string>

#include "activeset/activeset_state.h"
#include "activeset/lp/clp_model_handle.h"
#include "activeset/lp/lp_subproblem.h"
#include "bnb/kept_columns.h"
#include "bnb/node_task.h"
#include "bnb/rounding.h"
#include "core/error_measures.h"
#include "core/memory.h"
#include "core/host_routine.h"
#include "cuts/cut_pool.h"
#include "cuts/row_tightening.h"
#include "cuts/separation.h"
#include "eval/auto_options.h"
#include "linalg/ldlt/engine_pool.h"

namespace tarvex {

CutModel::CutModel() = default;
CutModel::~CutModel() {
    // The solver works on the model: it goes first.
    solver.reset();
    outer_model.reset();
}
CutModel::CutModel(CutModel&&) noexcept = default;
CutModel& CutModel::operator=(CutModel&&) noexcept = default;

bool CutModel::usable() const { return solver && solver->getNumCols() > 0; }

void CutModel::abandon() {
    keepUndestroyed(solver.release());
    keepUndestroyed(outer_model.release());
    // The child's own LP is freed with the child's handle: the handle keeps it.
    if (borrowed) borrowed->abandoned = 1;
    borrowed = nullptr;
}

namespace {

bool maximising(const TX_context* ctx) { return ctx->objectiveGoal == TX_OBJGOAL_MAXIMIZE; }

// Separation passes of a root round over a copy of its LP at most, and the
// relative bound gain that ends them: the gain below which the node's rounds
// end.
constexpr int kRootPasses = 10;
constexpr double kRoundGain = 1e-4;
// Cosines above which a candidate is skipped as nearly parallel to a cut of
// an earlier round: in a round, and in the root passes that run once a round
// stalls. A candidate is violated, so it is never a copy of an earlier row,
// which the point satisfies; one close to such a row cuts deeper in about
// the same direction. Rounds keep the wide rule (taking near-parallel cuts in
// every round cost fixnet6 twice its nodes and p2756 its root bound); the
// passes skip near-copies only, or they run dry at once: qnet1's rounds took
// 20-30 cuts each and stalled at 15,205 (optimum 16,030).
constexpr double kRoundCosine = 0.9;
constexpr double kPassCosine = 0.99;

// Bounds and sides at or beyond this are absent to the tightening.
constexpr double kTighteningInfinity = 1e20;

double lowerOrInfinite(double v, double range) { return v <= -range ? -DBL_MAX : v; }
double upperOrInfinite(double v, double range) { return v >= range ? DBL_MAX : v; }

// The row holds with equality at x on one of its finite sides, to a
// tolerance relative to the side.
bool holdsWithEquality(const Cut& cut, const double* x) {
    const double activity = cut.activity(x);
    const auto at = [&](double side) { return std::fabs(activity - side) <= 1e-6 * std::fmax(1.0, std::fabs(side)); };
    return (cut.lower() > -DBL_MAX && at(cut.lower())) || (cut.upper() < DBL_MAX && at(cut.upper()));
}

// lower <= x_variable <= upper as a cut of the given family.
CutPtr boundCut(CutType type, int variable, double lower, double upper) {
    return std::make_shared<const Cut>(type, lower, upper, std::vector<int>{variable}, std::vector<double>{1.0});
}

// The rows of the model: cl <= c(x) + J (y - x) <= cu for the linear rows,
// the nonlinear rows bounded on one side and every row of a convex problem,
// in the child's entry order; the columns
// are the child's variables, so a variable presolve substituted out keeps
// its own column and the rows stay exact.
CutModel buildModel(TX_context* ctx, TX_context* child, bool exact, double seconds) {
    CutModel model;
    const int32_t n = child->app_n;
    const double* x = child->app_x;
    FirstOrderValues values;
    if (n <= 0 || !x || !evaluate_first_order(child, x, values)) return model;
    const double range = child->options.bndrange;
    const bool convex = ctx->isConvex == 1;
    // Under the convexity the branch and bound assumes, the tangent of a
    // nonlinear row bounded on one side holds wherever the row does: without
    // them the generators see only the linear rows of a model whose
    // convexity no detection could tell. Problems known to be non-convex
    // keep their linear rows only.
    const bool tangents = ctx->convexityStatus != -1;

    std::vector<int32_t> byRow(values.jacobian.size());
    std::iota(byRow.begin(), byRow.end(), 0);
    std::stable_sort(byRow.begin(), byRow.end(),
                     [&](int32_t a, int32_t b) { return child->jacIndexCons[a] < child->jacIndexCons[b]; });
    std::vector<double> elements;
    std::vector<int> indices;
    std::vector<CoinBigIndex> starts{0};
    std::vector<int> lengths;
    std::vector<double> rowLower, rowUpper;
    int32_t current = -1;
    for (int32_t k : byRow) {
        const int32_t i = child->jacIndexCons[k];
        if (!convex && child->conType[i] != 1) {
            const bool oneSided = (child->app_cLoBnds[i] > -range) != (child->app_cUpBnds[i] < range);
            if (!tangents || !oneSided) continue;
        }
        if (i != current) {
            current = i;
            if (!lengths.empty()) starts.push_back(static_cast<CoinBigIndex>(elements.size()));
            lengths.push_back(0);
            rowLower.push_back(lowerOrInfinite(child->app_cLoBnds[i], range));
            rowUpper.push_back(upperOrInfinite(child->app_cUpBnds[i], range));
            if (rowLower.back() > -DBL_MAX) rowLower.back() -= values.c[i];
            if (rowUpper.back() < DBL_MAX) rowUpper.back() -= values.c[i];
        }
        const int32_t j = child->jacIndexVars[k];
        const double a = values.jacobian[k];
        elements.push_back(a);
        indices.push_back(j);
        ++lengths.back();
        if (rowLower.back() > -DBL_MAX) rowLower.back() += a * x[j];
        if (rowUpper.back() < DBL_MAX) rowUpper.back() += a * x[j];
    }
    std::vector<double> colLower(static_cast<size_t>(n)), colUpper(static_cast<size_t>(n));
    std::vector<double> objective(static_cast<size_t>(n), 0.0);
    for (int32_t j = 0; j < n; ++j) {
        colLower[j] = lowerOrInfinite(child->app_xLoBnds[j], range);
        colUpper[j] = upperOrInfinite(child->app_xUpBnds[j], range);
        if (exact) objective[j] = maximising(ctx) ? -values.gradient[j] : values.gradient[j];
    }
    const bool withObjective = !exact && (convex || ctx->objectiveType == 1);
    if (withObjective) {
        // t >= f(x) + g (y - x), minimising (the gradient of a maximisation
        // is turned around).
        const double sign = maximising(ctx) ? -1.0 : 1.0;
        double upper = -sign * values.objective;
        if (!lengths.empty()) starts.push_back(static_cast<CoinBigIndex>(elements.size()));
        lengths.push_back(0);
        for (int32_t j = 0; j < n; ++j) {
            elements.push_back(sign * values.gradient[j]);
            indices.push_back(j);
            upper += sign * values.gradient[j] * x[j];
            ++lengths.back();
        }
        elements.push_back(-1.0);
        indices.push_back(n);
        ++lengths.back();
        rowLower.push_back(-DBL_MAX);
        rowUpper.push_back(upper);
        colLower.push_back(-DBL_MAX);
        colUpper.push_back(DBL_MAX);
        objective.push_back(1.0);
        model.objective_column = n;
    }
    const int columns = static_cast<int>(colLower.size());
    const int rows = static_cast<int>(lengths.size());
    // Handed to the LP by columns: its copy of a row-ordered matrix frees its
    // arrays twice when an allocation fails half-way.
    std::vector<CoinBigIndex> columnStarts(static_cast<size_t>(columns) + 1, 0);
    for (int index : indices) ++columnStarts[static_cast<size_t>(index) + 1];
    for (int j = 0; j < columns; ++j) columnStarts[j + 1] += columnStarts[j];
    std::vector<int> columnLengths(static_cast<size_t>(columns));
    for (int j = 0; j < columns; ++j) columnLengths[j] = static_cast<int>(columnStarts[j + 1] - columnStarts[j]);
    std::vector<double> columnElements(elements.size());
    std::vector<int> rowIndices(elements.size());
    {
        std::vector<CoinBigIndex> next(columnStarts.begin(), columnStarts.end() - 1);
        for (int i = 0; i < rows; ++i)
            for (CoinBigIndex k = starts[i]; k < starts[i] + lengths[i]; ++k) {
                const CoinBigIndex at = next[static_cast<size_t>(indices[k])]++;
                columnElements[at] = elements[k];
                rowIndices[at] = i;
            }
    }
    CoinPackedMatrix matrix(true, rows, columns, static_cast<CoinBigIndex>(columnElements.size()),
                            columnElements.data(), rowIndices.data(), columnStarts.data(), columnLengths.data());
    // The LP code is not exception-safe: a model it threw out of may hold
    // freed arrays, so it is kept undestroyed. Out of memory, the node goes on
    // without the generators; anything else ends the run as before.
    try {
        model.outer_model = std::make_unique<ClpSimplex>();
        model.outer_model->setLogLevel(0);
        model.outer_model->loadProblem(matrix, colLower.data(), colUpper.data(), objective.data(), rowLower.data(),
                                       rowUpper.data());
        model.solver = std::make_unique<OsiClpSolverInterface>(model.outer_model.get(), false);
        model.solver->messageHandler()->setLogLevel(0);
        // Its initial solves and re-solves (the generators' too) leave the
        // interrupt signal alone.
        model.solver->setSolveOptions(clpSolveOptions());
        model.is_exact = exact;
        model.columns.resize(static_cast<size_t>(n));
        std::iota(model.columns.begin(), model.columns.end(), 0);
        for (int32_t j = 0; j < n; ++j)
            if (isIntegerVar(ctx, j)) model.solver->setInteger(j);
        if (exact) {
            // The generators that read the tableau need the LP's basis. Without
            // presolve: the model is small, and the dependency's presolve loses
            // memory on duplicate columns.
            model.solver->setHintParam(OsiDoPresolveInInitial, false, OsiHintDo);
            // The search's remaining time bounds this solve too.
            model.outer_model->setMaximumWallSeconds(std::max(seconds, 0.001));
            model.solver->initialSolve();
            if (model.solver->isProvenOptimal()) return model;
        }
        std::vector<double> start(x, x + n);
        if (withObjective) start.push_back(values.objective * (maximising(ctx) ? -1.0 : 1.0));
        model.solver->setColSolution(start.data());
        if (double* activity = model.outer_model->primalRowSolution()) {
            const CoinPackedMatrix* byRows = model.solver->getMatrixByRow();
            for (int i = 0; i < rows; ++i) {
                const CoinShallowPackedVector row = byRows->getVector(i);
                double sum = 0.0;
                for (int k = 0; k < row.getNumElements(); ++k) sum += row.getElements()[k] * start[row.getIndices()[k]];
                activity[i] = sum;
            }
        }
    } catch (const std::bad_alloc&) {
        model.abandon();
        return CutModel();
    } catch (...) {
        model.abandon();
        throw;
    }
    return model;
}

// The child's own LP: the active-set method of a linear problem leaves its
// model at the optimal vertex of the node's relaxation, with its basis. Its
// columns are the variables presolve kept, then the elastic columns of a
// penalised LP (which no cut may use). Not usable when the solve left no
// optimal LP or the variables are scaled internally (its columns would not be
// the variables).
CutModel childLpModel(TX_context* ctx, TX_context* child) {
    CutModel model;
    const ActiveSetState* s = child->activeSet;
    if (!s || !s->linearProgram || !s->lpModel || !s->lpModel->model || s->lpStatus != kLpOptimal) return model;
    ClpSimplex* lp = s->lpModel->model;
    if (lp->status() != 0) return model;
    const int32_t kept = child->appToPreVar ? child->pre_n : child->app_n;
    for (int32_t j = 0; j < kept; ++j) {
        if (child->preVarScaleFactors && child->preVarScaleFactors[j] != 1.0) return model;
        if (child->preVarScaleCenters && child->preVarScaleCenters[j] != 0.0) return model;
    }
    model.columns = kept_variables(child);
    if (static_cast<int32_t>(model.columns.size()) != kept || lp->numberColumns() < kept) {
        model.columns.clear();
        return model;
    }
    model.solver = std::make_unique<OsiClpSolverInterface>(lp, false);
    model.borrowed = s->lpModel;
    model.solver->messageHandler()->setLogLevel(0);
    model.solver->setSolveOptions(clpSolveOptions());
    if (CoinWarmStartBasis* basis = lp->getBasis()) {
        model.solver->setWarmStart(basis);
        delete basis;
    }
    for (int32_t k = 0; k < kept; ++k)
        if (isIntegerVar(ctx, model.columns[static_cast<size_t>(k)])) model.solver->setInteger(k);
    model.is_exact = true;
    return model;
}

// The rows of the node's LP model as the tightening reads them, in the
// model's columns. Rows that touch a column beyond the model's variables (the
// objective column, elastic columns) are left out (both sides absent).
struct ModelRows {
    std::vector<int64_t> starts{0};
    std::vector<int32_t> indices;
    std::vector<double> values;
    std::vector<double> lower;
    std::vector<double> upper;
    std::unique_ptr<bool[]> integer;
    RowsView view;
};

std::unique_ptr<ModelRows> modelRows(const CutModel& model) {
    const OsiClpSolverInterface& solver = *model.solver;
    const CoinPackedMatrix* byRows = solver.getMatrixByRow();
    const int32_t columns = static_cast<int32_t>(model.columns.size());
    const int rows = solver.getNumRows();
    if (!byRows || columns <= 0 || solver.getNumCols() < columns) return nullptr;
    auto m = std::make_unique<ModelRows>();
    m->lower.assign(solver.getRowLower(), solver.getRowLower() + rows);
    m->upper.assign(solver.getRowUpper(), solver.getRowUpper() + rows);
    for (int i = 0; i < rows; ++i) {
        const CoinShallowPackedVector row = byRows->getVector(i);
        const int* begin = row.getIndices();
        const int length = row.getNumElements();
        if (std::any_of(begin, begin + length, [columns](int k) { return k < 0 || k >= columns; })) {
            m->lower[i] = -DBL_MAX;
            m->upper[i] = DBL_MAX;
        } else {
            m->indices.insert(m->indices.end(), begin, begin + length);
            m->values.insert(m->values.end(), row.getElements(), row.getElements() + length);
        }
        m->starts.push_back(static_cast<int64_t>(m->indices.size()));
    }
    m->integer.reset(new bool[static_cast<size_t>(columns)]);
    for (int32_t k = 0; k < columns; ++k) m->integer[k] = solver.isInteger(k);
    RowsView& view = m->view;
    view.rows = rows;
    view.columns = columns;
    view.starts = m->starts.data();
    view.indices = m->indices.data();
    view.values = m->values.data();
    view.row_lower = m->lower.data();
    view.row_upper = m->upper.data();
    view.col_lower = solver.getColLower();
    view.col_upper = solver.getColUpper();
    view.integer = m->integer.get();
    view.infinity = kTighteningInfinity;
    return m;
}

// What the root learns from its rows over the problem's bounds: tightened
// rows, then, when asked, the binaries probed (within a work limit: the
// probes are the costly part); bounds are the last step's.
struct RootTightening {
    std::vector<TightenedRow> rows;
    std::vector<double> col_lower;
    std::vector<double> col_upper;
    std::vector<Implication> implications;
};

RootTightening tightenRoot(const CutModel& model, bool probe) {
    RootTightening t;
    const std::unique_ptr<ModelRows> rows = modelRows(model);
    if (!rows) return t;
    RowTightening tightened = tighten_rows(rows->view);
    if (tightened.crossed) return t;
    t.rows = std::move(tightened.rows);
    t.col_lower = std::move(tightened.col_lower);
    t.col_upper = std::move(tightened.col_upper);
    if (!probe) return t;
    RowsView view = rows->view;
    view.col_lower = t.col_lower.data();
    view.col_upper = t.col_upper.data();
    ProbingLimits limits;
    limits.work = 20 * rows->view.starts[rows->view.rows] + 100000;
    limits.probes = rows->view.columns;
    limits.implications = static_cast<size_t>(rows->view.rows) + 100;
    ProbingResult probed = probe_binaries(view, model.solver->getColSolution(), limits);
    if (probed.crossed) return t;
    t.col_lower = std::move(probed.col_lower);
    t.col_upper = std::move(probed.col_upper);
    t.implications = std::move(probed.implications);
    return t;
}

// The tightening as cuts over the host's variables: the bounds that moved,
// the tightened rows, then the implications.
std::vector<CutPtr> tighteningCuts(const RootTightening& found, const CutModel& model) {
    std::vector<CutPtr> cuts;
    const OsiClpSolverInterface& solver = *model.solver;
    const auto variable = [&](int32_t k) { return model.columns[static_cast<size_t>(k)]; };
    for (size_t k = 0; k < found.col_lower.size(); ++k) {
        const double lower = found.col_lower[k];
        const double upper = found.col_upper[k];
        if (lower == solver.getColLower()[k] && upper == solver.getColUpper()[k]) continue;
        cuts.push_back(boundCut(kCutProbing, variable(static_cast<int32_t>(k)),
                                lowerOrInfinite(lower, kTighteningInfinity),
                                upperOrInfinite(upper, kTighteningInfinity)));
    }
    for (const TightenedRow& row : found.rows) {
        std::vector<int> variables(row.indices.size());
        for (size_t e = 0; e < row.indices.size(); ++e) variables[e] = variable(row.indices[e]);
        cuts.push_back(std::make_shared<const Cut>(kCutProbing, lowerOrInfinite(row.lower, kTighteningInfinity),
                                                   upperOrInfinite(row.upper, kTighteningInfinity),
                                                   std::move(variables), row.values));
    }
    for (const Implication& i : found.implications) {
        // x_k - (at_one - at_zero) x_j <= at_zero (upper), >= at_zero (lower).
        std::vector<int> variables{variable(i.column), variable(i.binary)};
        std::vector<double> values{1.0, -(i.at_one - i.at_zero)};
        cuts.push_back(std::make_shared<const Cut>(kCutProbing, i.upper ? -DBL_MAX : i.at_zero,
                                                   i.upper ? i.at_zero : DBL_MAX, std::move(variables),
                                                   std::move(values)));
    }
    return cuts;
}

struct Generator {
    const int32_t* option;
    CutType type;
    bool exact_only;
    std::unique_ptr<CglCutGenerator> (*make)();
    // What a generator changes on the LP it is given, which the ones after it
    // see: knapsack's refresh fixes binaries its cliques force (on the LP
    // itself), and two-step MIR reads the tableau through the LP's own
    // factorisation. The others only read the LP.
    bool refresh_writes = false;
    bool generate_writes = false;
};

// What a generator's call left: its cuts, or what it threw.
struct GeneratorCall {
    std::unique_ptr<CglCutGenerator> generator;
    OsiCuts found;
    std::string coin_error;
    bool refreshed = false;
    bool ran = false;
    bool threw_coin_error = false;
    bool threw = false;
    // On a lane, the cuts are made from `found` there, and `found` and the
    // generator are freed there: `offers` is what the round offers in
    // order, `infeasible` that probing's proof ended them, and `failed` what
    // making the next one threw.
    bool prepared = false;
    bool infeasible = false;
    std::vector<CutPtr> offers;
    std::exception_ptr failed;
};

// Anything else a generator throws (running out of memory above all) may
// leave the solver half-updated, as the generators are not exception-safe:
// the caller drops that call's cuts and keeps the model undestroyed.
void callGenerator(const Generator& g, OsiClpSolverInterface& solver, GeneratorCall& call) {
    call.ran = true;
    // Making one runs out of memory as the search does.
    if (!call.generator) call.generator = g.make();
    try {
        // A generator reads the rows it works on when it is refreshed on the
        // solver: zero-half finds nothing without it.
        if (!call.refreshed) call.generator->refreshSolver(&solver);
        call.refreshed = true;
        call.generator->generateCuts(solver, call.found, CglTreeInfo());
    } catch (const CoinError& e) {
        call.threw_coin_error = true;
        try {
            call.coin_error = e.message();
        } catch (...) {
            call.threw = true;
        }
    } catch (...) {
        call.threw = true;
    }
}

// What a reading generator sees of an LP, copied: sizes, point, duals,
// bounds, sides, objective, integrality, basis and matrix. The readers'
// copies of the LP must show it to the bit, and the writer of a batch must
// leave it so.
struct ReadData {
    std::vector<double> values;
    std::vector<int> entries;
    std::vector<unsigned char> status;

    void take(const OsiClpSolverInterface& lp) {
        values.clear();
        entries.clear();
        status.clear();
        walk(
            lp, [&](const double* a, size_t size) { values.insert(values.end(), a, a + size); },
            [&](const int* a, size_t size) { entries.insert(entries.end(), a, a + size); },
            [&](const unsigned char* a, size_t size) { status.assign(a, a + size); });
    }
    // Whether the LP shows this data now, read in place: the LP is checked
    // without copying it once more.
    bool shown_by(const OsiClpSolverInterface& lp) const {
        size_t value = 0;
        size_t entry = 0;
        bool equal = true;
        bool basis = false;
        walk(
            lp,
            [&](const double* a, size_t size) {
                equal = equal && value + size <= values.size() &&
                        std::memcmp(values.data() + value, a, size * sizeof(double)) == 0;
                value += size;
            },
            [&](const int* a, size_t size) {
                equal = equal && entry + size <= entries.size() && std::equal(a, a + size, entries.data() + entry);
                entry += size;
            },
            [&](const unsigned char* a, size_t size) {
                basis = true;
                equal = equal && size == status.size() && std::memcmp(status.data(), a, size) == 0;
            });
        return equal && value == values.size() && entry == entries.size() && (basis || status.empty());
    }

private:
    // The data in one order for both: `doubles` and `bytes` get arrays (no
    // empty or missing one), `ints` arrays or single entries.
    template <class Doubles, class Ints, class Bytes>
    static void walk(const OsiClpSolverInterface& lp, Doubles&& doubles, Ints&& ints, Bytes&& bytes) {
        const int n = lp.getNumCols();
        const int m = lp.getNumRows();
        ints(&n, 1);
        ints(&m, 1);
        const auto append = [&](const double* a, int size) {
            if (a && size > 0) doubles(a, static_cast<size_t>(size));
        };
        append(lp.getColSolution(), n);
        append(lp.getRowActivity(), m);
        append(lp.getReducedCost(), n);
        append(lp.getRowPrice(), m);
        append(lp.getColLower(), n);
        append(lp.getColUpper(), n);
        append(lp.getRowLower(), m);
        append(lp.getRowUpper(), m);
        append(lp.getObjCoefficients(), n);
        const double sense[] = {lp.getObjSense(), lp.getObjValue()};
        doubles(sense, 2);
        for (int j = 0; j < n; ++j) {
            const int integer = lp.isInteger(j) ? 1 : 0;
            ints(&integer, 1);
        }
        const unsigned char* basis = lp.getModelPtr()->statusArray();
        if (basis) bytes(basis, static_cast<size_t>(n + m));
        if (const CoinPackedMatrix* matrix = lp.getMatrixByCol())
            for (int k = 0; k < matrix->getMajorDim(); ++k) {
                const int length = matrix->getVectorSize(k);
                const CoinBigIndex first = matrix->getVectorFirst(k);
                ints(&length, 1);
                if (length > 0) ints(matrix->getIndices() + first, static_cast<size_t>(length));
                append(matrix->getElements() + first, length);
            }
    }
};

std::unique_ptr<CglCutGenerator> makeClique() {
    auto clique = std::make_unique<CglClique>(false, false);
    clique->setStarCliqueReport(false);
    clique->setRowCliqueReport(false);
    return clique;
}

template <class G>
std::unique_ptr<CglCutGenerator> make() {
    return std::make_unique<G>();
}

}  // namespace

CutModel build_cut_model(NodeTask& task, TX_context* child) {
    const MachineGlobalData& machine = task.machine();
    TX_context* ctx = machine.context;
    if (ctx->isLP) {
        CutModel own = childLpModel(ctx, child);
        if (own.usable()) return own;
        // No LP model left by the solve: the node's LP is built and solved anew.
    }
    return buildModel(ctx, child, ctx->isLP != 0, machine.get_parameters().time_limit - machine.get_elapsed_seconds());
}

bool is_probing_infeasibility(const OsiRowCut& cut) {
    return cut.sense() == 'R' && cut.rhs() == 0.0 && cut.range() == -DBL_MAX;
}

CutType cut_type_of_family(int32_t code) {
    switch (code) {
        case kCutFamilyKnapsack: return kCutKnapsack;
        case kCutFamilyZeroHalf: return kCutZeroHalf;
        case kCutFamilyGomory: return kCutGomory;
        case kCutFamilyClique: return kCutClique;
        case kCutFamilyMir: return kCutMixedIntegerRounding;
        case kCutFamilyLiftProject: return kCutLiftAndProject;
        default: throw std::runtime_error("Unknown cut family: '" + std::to_string(code) + "'");
    }
}

bool reference_solution_within_bounds(const NodeTask& task, const TX_context* child) {
    const std::shared_ptr<Solution>& reference = task.machine().reference_solution;
    if (!reference) return false;
    const std::vector<double>& x = reference->x();
    const int32_t n = std::min(child->app_n, static_cast<int32_t>(x.size()));
    const double tol = child->options.mip_integer_tol;
    for (int32_t j = 0; j < n; ++j)
        if (x[j] < child->app_xLoBnds[j] - tol || x[j] > child->app_xUpBnds[j] + tol) return false;
    return true;
}

void check_cut_against_reference_solution(const NodeTask& task, const Cut& cut) {
    const std::shared_ptr<Solution>& reference = task.machine().reference_solution;
    if (!reference) return;
    const double violation = cut.violation(reference->x().data());
    if (!(violation > 1e-6)) return;
    std::ostringstream text;
    text << cut << "\nViolation: " << violation << "\n";
    throw std::logic_error(text.str());
}

std::vector<CutPtr> select_cuts(std::vector<CutPtr> candidates, const double* x, int64_t budget,
                                std::vector<CutPtr>& cuts, double earlier_cosine) {
    // A row without coefficients has no direction to compare, and no efficacy.
    candidates.erase(std::remove_if(candidates.begin(), candidates.end(),
                                    [](const CutPtr& c) {
                                        return std::all_of(c->values().begin(), c->values().end(),
                                                           [](double v) { return v == 0.0; });
                                    }),
                     candidates.end());
    std::vector<std::pair<double, CutPtr>> ranked;
    ranked.reserve(candidates.size());
    for (const CutPtr& c : candidates) ranked.emplace_back(c->efficacy(x), c);
    std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first > b.first; });

    // Among the cuts taken now the wide rule keeps a call from spending its
    // budget on one direction.
    const size_t earlier = cuts.size();
    std::vector<CutPtr> added;
    int64_t sum = 0;
    const auto parallelTo = [](const CutPtr& c, const CutPtr& d, double cosine) {
        return d && c->parallelism(*d) > cosine;
    };

    // Rows without a common variable have a cosine of 0, below any
    // non-negative threshold: each candidate is compared only with the cuts
    // that share one of its variables, found through per-variable lists of
    // the cuts' places in `cuts` (a root round compared every candidate with
    // every cut of the node). The answer is the full comparison's.
    int64_t lowest = std::numeric_limits<int64_t>::max();
    int64_t highest = std::numeric_limits<int64_t>::min();
    size_t entries = 0;
    const auto span = [&](const CutPtr& c) {
        if (!c) return;
        for (const int j : c->variable_indices()) {
            lowest = std::min<int64_t>(lowest, j);
            highest = std::max<int64_t>(highest, j);
        }
        entries += c->variable_indices().size();
    };
    for (const CutPtr& d : cuts) span(d);
    for (const auto& entry : ranked) span(entry.second);
    const bool listed = !(earlier_cosine < 0.0) && entries > 0 &&
                        highest - lowest < static_cast<int64_t>(4 * entries + 1024);
    std::vector<int32_t> head;     // per variable: its last link, -1 for none
    std::vector<uint32_t> place;   // per link: the cut's place in `cuts`
    std::vector<int32_t> next;     // per link: the variable's link before it, -1 for none
    std::vector<uint32_t> seen;    // per place: the candidate that last compared with it, plus one
    const auto list = [&](size_t at) {
        const CutPtr& d = cuts[at];
        if (!d) return;
        for (const int j : d->variable_indices()) {
            int32_t& first = head[static_cast<size_t>(j - lowest)];
            // A variable listed twice in a row is listed once.
            if (first >= 0 && place[static_cast<size_t>(first)] == at) continue;
            place.push_back(static_cast<uint32_t>(at));
            next.push_back(first);
            first = static_cast<int32_t>(place.size() - 1);
        }
    };
    if (listed) {
        head.assign(static_cast<size_t>(highest - lowest + 1), -1);
        place.reserve(entries);
        next.reserve(entries);
        seen.assign(earlier + ranked.size(), 0);
        for (size_t at = 0; at < earlier; ++at) list(at);
    }
    uint32_t candidate = 0;
    for (const auto& entry : ranked) {
        const CutPtr& c = entry.second;
        bool parallel = false;
        if (listed) {
            ++candidate;
            for (const int j : c->variable_indices()) {
                for (int32_t k = head[static_cast<size_t>(j - lowest)]; k >= 0 && !parallel;
                     k = next[static_cast<size_t>(k)]) {
                    const uint32_t at = place[static_cast<size_t>(k)];
                    if (seen[at] == candidate) continue;
                    seen[at] = candidate;
                    parallel = parallelTo(c, cuts[at], at < earlier ? earlier_cosine : kRoundCosine);
                }
                if (parallel) break;
            }
        } else {
            const auto to = [&](double cosine) {
                return [&, cosine](const CutPtr& d) { return parallelTo(c, d, cosine); };
            };
            parallel = std::any_of(cuts.begin(), cuts.begin() + static_cast<std::ptrdiff_t>(earlier),
                                   to(earlier_cosine)) ||
                       std::any_of(added.begin(), added.end(), to(kRoundCosine));
        }
        if (parallel) continue;
        if (sum > budget) break;
        cuts.push_back(c);
        added.push_back(c);
        if (listed) list(cuts.size() - 1);
        sum += static_cast<int64_t>(c->variable_indices().size());
    }
    return added;
}

bool run_cutting_plane_round(NodeTask& task, NodeTaskDynamicData& data, TX_context* child, CutModel* model,
                             std::vector<CutPtr>& cuts, const std::shared_ptr<Solution>& best) {
    MachineGlobalData& machine = task.machine();
    TX_context* ctx = machine.context;
    const OptionsBlock& o = ctx->options;
    // A cut holds under the bounds it was derived under. Every node lies
    // within the root's (its reduced-cost fixings included, which every node
    // applies), so the root's cuts go to every node; a deeper node's stay in
    // its cut sets and reach its descendants only.
    const bool root = !task.node->parent;
    const bool reference_inside = reference_solution_within_bounds(task, child);
    const int32_t n = child->app_n;
    CutPool pool(child);
    // What the round's launch at its end will need runs beside the round.
    prepare_cut_round_launch(task, data, child);

    // At a linear problem's root, a bound that leaves an integer variable a
    // single value within the root's bounds holds at every integer point of
    // the tree: it becomes a fixing of the root, which every node's LP takes
    // as bounds, instead of a row of every node (mitre's probing fixed
    // thousands of binaries by rows, and the generators of later rounds
    // never saw the smaller problem).
    const bool fixing_allowed = root && model && model->is_exact && n > 0;
    int64_t new_fixings = 0;
    std::vector<char> fixed_now(fixing_allowed ? static_cast<size_t>(n) : 0, 0);
    // The root passes' copy of the LP and its column of each variable, while
    // they run: a fixing found there bounds the copy at once.
    OsiSolverInterface* pass_copy = nullptr;
    const std::vector<int>* pass_column_of = nullptr;
    // Bounds the fixings changed on that copy: the LP the later generators
    // of the same pass read.
    int64_t pass_copy_changes = 0;
    const auto fixes = [&](const Cut& cut) {
        if (!fixing_allowed || cut.variable_indices().size() != 1 || cut.values()[0] != 1.0) return false;
        const int j = cut.variable_indices()[0];
        if (j < 0 || j >= n || !isIntegerVar(ctx, j)) return false;
        if (fixed_now[static_cast<size_t>(j)]) return true;
        const double itol = o.mip_integer_tol;
        const double lower = std::fmax(child->app_xLoBnds[j], cut.lower());
        const double upper = std::fmin(child->app_xUpBnds[j], cut.upper());
        const double low = std::ceil(lower - itol);
        const double high = std::floor(upper + itol);
        // Crossed bounds are left to the relaxation, as rows.
        if (!(low == high) || child->app_xLoBnds[j] == child->app_xUpBnds[j]) return false;
        if (reference_inside) check_cut_against_reference_solution(task, *boundCut(cut.type(), j, low, low));
        task.node->reduced_cost_fixings.emplace_back(j, low);
        fixed_now[static_cast<size_t>(j)] = 1;
        ++new_fixings;
        if (pass_copy && pass_column_of)
            if (const int column = (*pass_column_of)[static_cast<size_t>(j)]; column >= 0) {
                pass_copy->setColLower(column, low);
                pass_copy->setColUpper(column, low);
                ++pass_copy_changes;
            }
        return true;
    };

    const auto generated = [&](const CutPtr& cut, bool share) {
        CutFamilyCounters& counters = data.cut_counters[static_cast<size_t>(cut->type())];
        if (root) ++counters.root_generated;
        ++counters.tree_generated;
        if (fixes(*cut)) return;
        if (reference_inside) check_cut_against_reference_solution(task, *cut);
        pool.add(cut);
        if (share && root) data.shared_cuts.push_back(cut);
    };

    // Shared cuts of the root, in a pool of their own that selection takes
    // first. Their sums are the round's longest after the generators': with
    // the generators side by side, a lane that is done with its generators
    // takes them (what it throws is thrown here once the generators are done).
    CutPool shared_pool(child);
    const MachineGlobalData::TimeStampData* start_stamp = data.start_data();
    const SharedCutSet* shared =
        start_stamp && !start_stamp->shared_cuts.empty() ? &start_stamp->shared_cuts : nullptr;
    if (shared && reference_inside)
        for (const CutPtr& cut : *shared) check_cut_against_reference_solution(task, *cut);
    std::atomic<bool> shared_offered{false};
    std::exception_ptr shared_failure;
    const auto offerShared = [&] {
        if (shared && !shared_offered.exchange(true)) shared_pool.add_all(*shared);
    };

    std::vector<double> lambda(static_cast<size_t>(std::max(n, 0) + std::max(child->app_m, 0)));
    {
        std::vector<double> x(static_cast<size_t>(std::max(n, 0)));
        int status = 0;
        double objective = 0.0;
        TX_get_solution(child, &status, &objective, x.data(), lambda.data());
    }

    // The mixed-integer core's families, over the problem's variables.
    if (!machine.is_out_of_time()) {
        MipCutPool* core = poolCreate(child, nullptr, kCutPoolGenerated, 1024);
        if (!core) throw std::bad_alloc();
        struct Release {
            MipCutPool** slot;
            ~Release() {
                poolRelease(*slot);
                freePointer(slot);
            }
        } release{&core};
        CUTSseparate(ctx, child, root ? 1 : 0, core, child->app_x, lambda.data(), nullptr, 1);
        const int32_t count = poolNumCuts(core);
        const int32_t* starts = poolGetRowStarts(core);
        const int32_t* columns = poolGetColIndices(core);
        const double* coefs = poolGetCoefs(core);
        const int32_t* families = poolGetCutFamilies(core);
        for (int32_t s = 0; s < count; ++s) {
            if (starts[s] < 0 || starts[s + 1] - starts[s] < 1) continue;
            const CutType type = cut_type_of_family(families[s]);
            if (type != kCutGomory && type != kCutLiftAndProject) continue;
            std::vector<int> indices;
            std::vector<double> values;
            indices.reserve(static_cast<size_t>(starts[s + 1] - starts[s]));
            values.reserve(static_cast<size_t>(starts[s + 1] - starts[s]));
            for (int32_t k = starts[s]; k < starts[s + 1]; ++k) {
                indices.push_back(columns[k]);
                values.push_back(coefs[k]);
            }
            generated(std::make_shared<const Cut>(type, poolGetCutLower(core, s), poolGetCutUpper(core, s),
                                                  std::move(indices), std::move(values)),
                      poolGetCutScope(core, s) == kCutScopeGlobal);
        }
    }

    // The root's rows tightened over the problem's bounds: they hold at every
    // node and go to all. (Handing the tightened rows to the generators
    // below as well, on a copy of the model, cost p2756 its solve and gave
    // flow covers that cut off vpm2's optimum.) Only on a linear problem's
    // own rows: over an outer approximation the tangents' tightened copies
    // become rows of every node's nonlinear solve (RSyn0810M ran a third of
    // its nodes in the same time). Probing runs in the root's first round and
    // again in later ones once the root has fixings: they are the later
    // rounds' bounds, and probing from them fixes more (p0548: 39 nodes -> 1,
    // mitre 341 -> 148); without any, a later probe only adds implications
    // (fixnet6 took 1,438 nodes instead of 1,051).
    const bool tightening = o.mip_cut_probing == 2 || (o.mip_cut_probing == 1 && root);
    const bool probe = task.cutting_plane_round < 0 || !task.node->reduced_cost_fixings.empty();
    if (root && tightening && model && model->usable() && model->is_exact && !machine.is_out_of_time()) {
        // The rows come from the LP's row copy: a failure while the LP builds
        // it leaves freed arrays in the LP, which must not be destroyed.
        RootTightening tightened;
        try {
            tightened = tightenRoot(*model, probe);
        } catch (...) {
            model->abandon();
            throw;
        }
        for (const CutPtr& cut : tighteningCuts(tightened, *model)) generated(cut, true);
    }

    // The generators on an LP model whose column k is variable
    // model->columns[k] (the node's own, or the root passes' copy of it).
    // The order of the table is the order in which their cuts are offered.
    enum class GeneratorsEnd { kDone, kInfeasible, kThrew };
    const Generator table[] = {
        {&o.mip_clique, kCutClique, false, &makeClique},
        {&o.mip_knapsack, kCutKnapsack, false, &make<CglKnapsackCover>, true, false},
        {&o.mip_mir, kCutMixedIntegerRounding, false, &make<CglMixedIntegerRounding2>},
        {&o.mip_mir, kCutMixedIntegerRounding, true, &make<CglTwomir>, false, true},
        {&o.mip_zerohalf, kCutZeroHalf, false, &make<CglZeroHalf>},
        {&o.mip_cut_flowcover, kCutFlowCover, false, &make<CglFlowCover>},
        {&o.mip_cut_probing, kCutProbing, false, &make<CglProbing>},
    };
    std::vector<const Generator*> active;
    for (const Generator& g : table) {
        const int32_t option = *g.option;
        if (!(option == 2 || (option == 1 && root))) continue;
        if (g.exact_only && !(model && model->is_exact)) continue;
        active.push_back(&g);
    }
    // The root's generators run side by side on the threads the tree does not
    // use yet; a deeper node's run one after another on its worker.
    ldlt::EnginePool* team = root && active.size() > 1 ? machine.generator_pool() : nullptr;
    // A lane may take the shared cuts only if their offers ask the context
    // nothing: the context is not the lanes' to touch.
    const bool shared_in_lanes =
        team && model && model->usable() && shared && shared_pool.reads_all_in_place(*shared);
    if (!shared_in_lanes) offerShared();
    const auto offerCuts = [&](const Generator& g, const OsiCuts& found,
                               const std::function<void(const CutPtr&)>& offer) {
        const int columns = static_cast<int>(model->columns.size());
        for (int k = 0; k < found.sizeRowCuts(); ++k) {
            const OsiRowCut& row = found.rowCut(k);
            if (g.type == kCutProbing && is_probing_infeasibility(row)) return false;
            // The objective column of an outer approximation and the
            // elastic columns of a penalised LP are no variables.
            const CoinPackedVector& entries = row.row();
            const int* begin = entries.getIndices();
            if (std::any_of(begin, begin + entries.getNumElements(), [columns](int k) { return k < 0 || k >= columns; }))
                continue;
            offer(std::make_shared<const Cut>(model->columns, row, g.type));
        }
        // Column cuts are bounds the generator proved under the node's
        // (probing's fixings above all): each becomes a row on its
        // variable and is kept like the generator's other cuts.
        for (int k = 0; k < found.sizeColCuts(); ++k) {
            const OsiColCut& bounds = found.colCut(k);
            const auto add = [&](const CoinPackedVector& side, bool lower) {
                for (int e = 0; e < side.getNumElements(); ++e) {
                    const int column = side.getIndices()[e];
                    const double value = side.getElements()[e];
                    if (column < 0 || column >= columns || !std::isfinite(value)) continue;
                    offer(boundCut(g.type, model->columns[static_cast<size_t>(column)], lower ? value : -DBL_MAX,
                                   lower ? DBL_MAX : value));
                }
            };
            add(bounds.lbs(), true);
            add(bounds.ubs(), false);
        }
        return true;
    };
    // The end of one call, as the serial loop takes it: false when the loop
    // ends at it with `end`.
    const auto takeCall = [&](const Generator& g, const GeneratorCall& call,
                              const std::function<void(const CutPtr&)>& offer, GeneratorsEnd& end) {
        if (call.threw) {
            end = GeneratorsEnd::kThrew;
            return false;
        }
        if (call.threw_coin_error) std::printf("%s\n", call.coin_error.c_str());
        if (call.prepared) {
            for (const CutPtr& cut : call.offers) offer(cut);
            if (call.failed) std::rethrow_exception(call.failed);
            if (!call.infeasible) return true;
            end = GeneratorsEnd::kInfeasible;
            return false;
        }
        if (!offerCuts(g, call.found, offer)) {
            end = GeneratorsEnd::kInfeasible;
            return false;
        }
        return true;
    };
    const auto runGenerators = [&](OsiClpSolverInterface& solver,
                                   const std::function<void(const CutPtr&)>& offer) -> GeneratorsEnd {
        GeneratorsEnd end = GeneratorsEnd::kDone;
        size_t next = 0;
        while (next < active.size()) {
            // A generator call cannot be stopped: past the limit none starts.
            if (machine.is_out_of_time()) return GeneratorsEnd::kDone;
            // A batch runs side by side up to the next generator whose
            // refresh changes the LP; at most one in it changes the LP as it
            // generates, and it alone works on the LP itself. The others read
            // copies of the LP made before, and the cuts are offered in the
            // table's order, so every cut is the one the serial loop finds.
            size_t stop = next + 1;
            size_t writer = active[next]->generate_writes ? next : active.size();
            if (team)
                for (; stop < active.size() && !active[stop]->refresh_writes; ++stop) {
                    if (!active[stop]->generate_writes) continue;
                    // On the passes' copy an earlier generator's fixing
                    // changes the LP the writer must see first: there the
                    // writer starts a batch of its own.
                    if (writer != active.size() || pass_copy) break;
                    writer = stop;
                }
            std::vector<GeneratorCall> calls(stop - next);
            // A refresh that changes the LP runs first, on the LP, as the
            // serial loop runs it.
            if (active[next]->refresh_writes && stop - next > 1) {
                GeneratorCall& call = calls[0];
                call.generator = active[next]->make();
                try {
                    call.generator->refreshSolver(&solver);
                    call.refreshed = true;
                } catch (const CoinError& e) {
                    std::printf("%s\n", e.message().c_str());
                    ++next;
                    continue;
                } catch (...) {
                    return GeneratorsEnd::kThrew;
                }
            }
            // Threads the tree leaves idle now, the root task's own included.
            const int64_t lanes = stop - next > 1 ? std::min<int64_t>({static_cast<int64_t>(stop - next),
                                                                        1 + machine.idle_workers(), team->threads()})
                                                  : 1;
            const bool has_writer = writer != active.size();
            // Lane 0 runs the writer alone on the LP itself, or without a
            // writer reads the LP; every other lane reads its own copy of the
            // LP as it stands now. The cuts are the same whichever lane finds
            // them.
            std::vector<std::unique_ptr<OsiClpSolverInterface>> copies(static_cast<size_t>(lanes));
            bool copied = lanes > 1;
            ReadData before;
            if (copied) before.take(solver);
            for (size_t l = 1; copied && l < copies.size(); ++l) {
                try {
                    copies[l].reset(dynamic_cast<OsiClpSolverInterface*>(solver.clone()));
                } catch (const std::bad_alloc&) {
                }
                copied = copies[l] && before.shown_by(*copies[l]);
            }
            const bool checkWriter = copied && writer + 1 < stop;
            if (!copied || !team->tryAcquire()) {
                // One after another, on the LP itself.
                for (size_t k = next; k < stop; ++k) {
                    if (k > next && machine.is_out_of_time()) return GeneratorsEnd::kDone;
                    const int64_t changes = pass_copy_changes;
                    callGenerator(*active[k], solver, calls[k - next]);
                    if (!takeCall(*active[k], calls[k - next], offer, end)) return end;
                    if (pass_copy_changes != changes) {
                        stop = k + 1;
                        break;
                    }
                }
                next = stop;
                continue;
            }
            {
                // The readers from the last, where the costly ones stand
                // (probing).
                std::vector<size_t> readers;
                for (size_t k = stop; k-- > next;)
                    if (k != writer) readers.push_back(k);
                std::atomic<size_t> taken{0};
                // A call's cuts are made, and what made them is freed, on its
                // lane: the generators' lists of thousands of cuts took the
                // root's chain a few percent to free.
                const auto prepare = [&](const Generator& g, GeneratorCall& call) {
                    if (call.threw) return;
                    call.prepared = true;
                    try {
                        call.infeasible =
                            !offerCuts(g, call.found, [&](const CutPtr& cut) { call.offers.push_back(cut); });
                    } catch (...) {
                        call.failed = std::current_exception();
                    }
                    call.found = OsiCuts();
                    call.generator.reset();
                };
                const auto generate = [&](int32_t l) {
                    // Not started past the limit: the cuts end before it.
                    if (has_writer && l == 0) {
                        if (!machine.is_out_of_time()) {
                            GeneratorCall& call = calls[writer - next];
                            callGenerator(*active[writer], solver, call);
                            prepare(*active[writer], call);
                        }
                        return;
                    }
                    OsiClpSolverInterface& lp = l == 0 ? solver : *copies[static_cast<size_t>(l)];
                    bool threw = false;
                    for (size_t t = taken.fetch_add(1); t < readers.size(); t = taken.fetch_add(1)) {
                        if (machine.is_out_of_time()) continue;
                        GeneratorCall& call = calls[readers[t] - next];
                        callGenerator(*active[readers[t]], lp, call);
                        // A generator that threw may have left its LP
                        // half-updated: the lane reads it no more, and the
                        // copy is kept undestroyed, as the LP itself is then.
                        if (call.threw) {
                            threw = true;
                            break;
                        }
                        prepare(*active[readers[t]], call);
                    }
                    // The lane's copy is read no more.
                    if (l > 0) {
                        std::unique_ptr<OsiClpSolverInterface>& copy = copies[static_cast<size_t>(l)];
                        if (threw)
                            keepUndestroyed(copy.release());
                        else
                            copy.reset();
                    }
                };
                const auto lane = [&](int32_t, int32_t l) {
                    generate(l);
                    // The first lane done takes the shared cuts, unless the
                    // round offered them before its generators.
                    try {
                        offerShared();
                    } catch (...) {
                        shared_failure = std::current_exception();
                    }
                };
                struct Release {
                    ldlt::EnginePool* pool;
                    ~Release() { pool->release(); }
                } release{team};
                // The lanes catch what the generators throw, but for a
                // generator that cannot be made.
                team->run(static_cast<int32_t>(lanes), lane);
            }
            const bool threw =
                std::any_of(calls.begin(), calls.end(), [](const GeneratorCall& call) { return call.threw; });
            // The readers after the writer are taken only if the writer left
            // the LP as they read it; otherwise they run again on it.
            size_t upTo = stop;
            if (checkWriter && !calls[writer - next].threw && !before.shown_by(solver)) upTo = writer + 1;
            for (size_t k = next; k < upTo; ++k) {
                // Left unrun by the time limit, or by a lane that threw
                // before it.
                if (!calls[k - next].ran) return threw ? GeneratorsEnd::kThrew : GeneratorsEnd::kDone;
                const int64_t changes = pass_copy_changes;
                if (!takeCall(*active[k], calls[k - next], offer, end)) return end;
                // A fixing on the passes' copy changes the LP the later ones
                // read: they run again on it.
                if (pass_copy_changes != changes) {
                    upTo = k + 1;
                    break;
                }
            }
            next = upTo;
        }
        return GeneratorsEnd::kDone;
    };
    const auto proveInfeasible = [&]() {
        task.node->bound =
            maximising(ctx) ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        return true;
    };

    if (model && model->usable()) {
        // A lane's failure to offer the shared cuts ends the round before
        // anything the generators ended it with, as the offer before them
        // does on one thread.
        GeneratorsEnd end = GeneratorsEnd::kDone;
        try {
            end = runGenerators(*model->solver, [&](const CutPtr& cut) { generated(cut, true); });
        } catch (...) {
            // A generator may have left the LP half-updated.
            model->abandon();
            if (shared_failure) std::rethrow_exception(shared_failure);
            throw;
        }
        if (end == GeneratorsEnd::kThrew) model->abandon();
        if (shared_failure) std::rethrow_exception(shared_failure);
        if (end == GeneratorsEnd::kInfeasible) return proveInfeasible();
    }
    // Unless a lane took them.
    offerShared();

    // The host's cuts.
    if (ctx->userCutsRoutine) {
        const int32_t m0 = child->app_m;
        {
            HostRoutineScope inRoutine(child);
            ctx->userCutsRoutine(child, child->app_x, lambda.data(), ctx->userCutsUserParams);
        }
        if (const int code = TX_update(child)) {
            if (code == TX_RC_NO_MEMORY) throw std::bad_alloc();
            throw std::runtime_error("run_cutting_plane_round: 'TX_update'; return code: " + std::to_string(code) +
                                     ".");
        }
        for (int32_t i = m0; i < child->app_m; ++i) generated(std::make_shared<const Cut>(child, i, kCutUser), true);
    }

    std::vector<CutPtr> added =
        select_cuts(pool.cuts_after(shared_pool), child->app_x, ctx->app_nnzJ, cuts, kRoundCosine);
    const auto countAdded = [&](const std::vector<CutPtr>& list) {
        for (const CutPtr& c : list) {
            CutFamilyCounters& counters = data.cut_counters[static_cast<size_t>(c->type())];
            if (root) ++counters.root_added;
            ++counters.tree_added;
        }
    };
    countAdded(added);
    // At the root, a round whose cuts only move the LP's vertex across a
    // large optimal face (p2756: the bound stalled at 2,703 against Cbc's
    // 3,120) goes on separating over a copy of the LP with its cuts added,
    // until the copy's bound gains what the rounds ask of a round; the
    // follow-up then solves the node with every pass's cuts. A round that
    // gains at once costs one re-solve of the copy and is left as it is.
    if (root && !added.empty() && model && model->usable() && model->is_exact && n > 0) {
        std::unique_ptr<OsiSolverInterface> copy;
        try {
            copy.reset(model->solver->clone());
        } catch (const std::bad_alloc&) {
        }
        auto* lp = dynamic_cast<OsiClpSolverInterface*>(copy.get());
        std::vector<int> columnOf(static_cast<size_t>(n), -1);
        for (size_t k = 0; k < model->columns.size(); ++k)
            if (model->columns[k] >= 0 && model->columns[k] < n)
                columnOf[static_cast<size_t>(model->columns[k])] = static_cast<int>(k);
        // The rows go in with one call: one row at a time resized the copy's
        // row arrays and its basis for every cut (and checked each entry
        // against a set), which was a few percent of fixnet6's root.
        std::vector<int> seenIn(model->columns.size(), -1);
        int mark = -1;
        const auto addRows = [&](const std::vector<CutPtr>& list) {
            std::vector<CoinPackedVector> rows;
            std::vector<double> lower, upper;
            rows.reserve(list.size());
            lower.reserve(list.size());
            upper.reserve(list.size());
            std::vector<int> columns;
            for (const CutPtr& cut : list) {
                const Cut& c = *cut;
                columns.clear();
                ++mark;
                bool kept = true;
                for (size_t e = 0; e < c.values().size() && kept; ++e) {
                    const int column = columnOf[static_cast<size_t>(c.variable_indices()[e])];
                    // A cut on a variable presolve removed stays out of the
                    // copy, and so does a row naming a variable twice, which
                    // the copy's matrix cannot hold.
                    kept = column >= 0 && seenIn[static_cast<size_t>(column)] != mark;
                    if (kept) seenIn[static_cast<size_t>(column)] = mark;
                    columns.push_back(column);
                }
                if (!kept) continue;
                rows.emplace_back(static_cast<int>(columns.size()), columns.data(), c.values().data(), false);
                lower.push_back(c.lower());
                upper.push_back(c.upper());
            }
            if (rows.empty()) return;
            std::vector<const CoinPackedVectorBase*> pointers;
            pointers.reserve(rows.size());
            for (const CoinPackedVector& row : rows) pointers.push_back(&row);
            lp->addRows(static_cast<int>(rows.size()), pointers.data(), lower.data(), upper.data());
        };
        if (lp) {
            pass_copy = lp;
            pass_column_of = &columnOf;
        }
        std::vector<double> x(child->app_x, child->app_x + n);
        const double tol = optionsFeasTol(child);
        const double start = lp ? lp->getObjValue() : 0.0;
        // The passes' own cuts, kept only when they make the round gain.
        const size_t roundCuts = cuts.size();
        std::vector<CutPtr> passCuts;
        bool gained = false;
        // The LP code is not exception-safe: a copy it threw out of is kept
        // undestroyed.
        try {
            if (lp) addRows(added);
            for (int pass = 1; lp && pass < kRootPasses; ++pass) {
                if (machine.is_out_of_time()) break;
                lp->getModelPtr()->setMaximumWallSeconds(
                    std::max(machine.get_parameters().time_limit - machine.get_elapsed_seconds(), 0.001));
                lp->resolve();
                if (!lp->isProvenOptimal()) break;
                const double* solution = lp->getColSolution();
                for (size_t k = 0; k < model->columns.size(); ++k)
                    x[static_cast<size_t>(model->columns[k])] = solution[k];
                // The copy minimises or maximises as the node's LP does.
                const double gain =
                    lp->getObjSense() * (lp->getObjValue() - start) / std::fmax(std::fabs(start), 1e-6);
                if (gain >= kRoundGain) {
                    gained = true;
                    break;
                }

                std::vector<CutPtr> candidates;
                if (const MachineGlobalData::TimeStampData* stamp = data.start_data())
                    for (const CutPtr& cut : stamp->shared_cuts)
                        if (cut->violation(x.data()) > tol) candidates.push_back(cut);
                for (const CutPtr& cut : data.shared_cuts)
                    if (cut->violation(x.data()) > tol) candidates.push_back(cut);
                const auto offer = [&](const CutPtr& cut) {
                    CutFamilyCounters& counters = data.cut_counters[static_cast<size_t>(cut->type())];
                    ++counters.root_generated;
                    ++counters.tree_generated;
                    if (fixes(*cut)) return;
                    if (reference_inside) check_cut_against_reference_solution(task, *cut);
                    if (cut->violation(x.data()) > tol) candidates.push_back(cut);
                };
                const GeneratorsEnd end = runGenerators(*lp, offer);
                if (end == GeneratorsEnd::kInfeasible) return proveInfeasible();
                if (end == GeneratorsEnd::kThrew) {
                    keepUndestroyed(copy.release());
                    break;
                }
                const std::vector<CutPtr> more =
                    select_cuts(std::move(candidates), x.data(), ctx->app_nnzJ, cuts, kPassCosine);
                if (more.empty()) break;
                passCuts.insert(passCuts.end(), more.begin(), more.end());
                addRows(more);
            }
        } catch (...) {
            keepUndestroyed(copy.release());
            throw;
        }
        if (!gained || passCuts.empty()) {
            // Passes that do not move the bound leave the round as it was.
            cuts.resize(roundCuts);
        } else {
            countAdded(passCuts);
            added.insert(added.end(), passCuts.begin(), passCuts.end());
            // Only the cuts a pass takes are offered to every node: the rest
            // were found at a point no node's LP reaches.
            data.shared_cuts.insert(data.shared_cuts.end(), passCuts.begin(), passCuts.end());
            // The copy still holds the cuts of the node's LP that the round
            // dropped as inactive at the node's point: those its last point
            // holds with equality go on, or the follow-up loses what the
            // passes gained.
            const int64_t round = task.cutting_plane_round;
            if (round >= 0 && round < static_cast<int64_t>(task.node->cuts.size()))
                for (const CutPtr& c : task.node->cuts[static_cast<size_t>(round)])
                    if (c && holdsWithEquality(*c, x.data()) && std::find(cuts.begin(), cuts.end(), c) == cuts.end())
                        cuts.push_back(c);
        }
    }
    pass_copy = nullptr;
    pass_column_of = nullptr;
    if (root) ++data.root_cut_rounds;
    // New fixings alone make a round too: the node's LP is solved again
    // within them.
    if (added.empty() && new_fixings == 0) return false;

    task.node->cuts.emplace_back(cuts.begin(), cuts.end());
    data.node_finished = false;
    data.launching_from_cut_round = true;
    launch_heuristic_tasks(task, data, child, best, false);
    data.launching_from_cut_round = false;
    task.machine().add_task(
        &task, std::make_unique<NodeTask>(&task, task.node, task.cutting_plane_round + 1, child->app_x, 0));
    return true;
}

}  // namespace tarvex
