#include "activeset/lp/clp_model_handle.h"

#include <ClpEventHandler.hpp>
#include <ClpSimplex.hpp>
#include <ClpSolve.hpp>
#include <CoinMessageHandler.hpp>
#include <CoinPackedMatrix.hpp>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

// The handle hands 32-bit starts straight through.
static_assert(std::is_same_v<CoinBigIndex, int32_t>, "the LP solver takes 32-bit column starts");

namespace {

constexpr double kInfiniteBound = 1e20;

// Runs a call into the solver; whatever it throws stays here. The solver is
// not exception-safe: a model it threw out of may hold pointers to arrays it
// had freed already, so the handle is marked, the model never destroyed and
// no later call reaches it.
template <class Call>
int guarded(ClpModelHandle* h, Call&& call) noexcept {
    if (h->abandoned) return kClpFailure;
    try {
        return call();
    } catch (const std::bad_alloc&) {
        h->abandoned = 1;
        return kClpOutOfMemory;
    } catch (...) {
        h->abandoned = 1;
        return kClpFailure;
    }
}

double lowerBound(double v) { return v < -kInfiniteBound ? -DBL_MAX : v; }
double upperBound(double v) { return v > kInfiniteBound ? DBL_MAX : v; }

// Writes `count` bounds into the model's own array; NULL gives `absent`.
template <class Clean>
void setBounds(ClpModelHandle* h, double* target, int32_t count, const double* values, double absent, Clean clean) {
    if (!target) return;
    for (int32_t i = 0; i < count; ++i) target[i] = values ? clean(values[i]) : absent;
    h->model->setWhatsChanged(0);
}

// The solver ends the process, rather than throwing, when asked for a
// tableau without the work arrays a solve with startFinishOptions 1 keeps.
bool factorisationKept(const ClpModelHandle* h) {
    return h->model->rowArray(0) != nullptr && h->model->factorization() != nullptr;
}

// The model's matrix holds these column-ordered entries, bit for bit and
// without gaps. A node's first LP hands over the matrix its copied model
// already holds; building it again would copy every element twice more.
bool holdsMatrix(const ClpModelHandle* h, int32_t columns, int32_t rows, const int32_t* starts,
                 const int32_t* rowIndex, const double* values) {
    const CoinPackedMatrix* m = h->model->matrix();
    if (!m || !m->isColOrdered() || m->getMajorDim() != columns || m->getMinorDim() != rows || m->hasGaps() ||
        !m->getVectorStarts())
        return false;
    const size_t count = static_cast<size_t>(starts[columns]);
    if (static_cast<size_t>(m->getNumElements()) != count) return false;
    if (std::memcmp(m->getVectorStarts(), starts, (static_cast<size_t>(columns) + 1) * sizeof(int32_t)) != 0)
        return false;
    // An empty matrix may hold no entry arrays at all.
    return count == 0 || (std::memcmp(m->getIndices(), rowIndex, count * sizeof(int32_t)) == 0 &&
                          std::memcmp(m->getElements(), values, count * sizeof(double)) == 0);
}

void ensureStatus(ClpSimplex* model) {
    if (!model->statusExists()) model->createStatus();
}

// The simplex code ends the process on some values rather than failing: an
// objective coefficient of 1e25 or more in magnitude (NaN included), a bound
// or element beyond 1e30. What a solve receives is checked here, whoever
// built the model: larger objective coefficients are clamped to kObjectiveLimit
// (the LP of a diverging iterate has no meaning left to keep), and a NaN or an
// infinity where no infinity may stand (an objective coefficient, an element,
// a lower bound at +infinity or an upper bound at -infinity) refuses the solve.
constexpr double kObjectiveLimit = 1e20;
constexpr double kLargestElement = 1e30;

bool readyToSolve(ClpModelHandle* h) {
    ClpSimplex* m = h->model;
    const int32_t columns = m->numberColumns(), rows = m->numberRows();
    bool changed = false;
    auto bounds = [&](double* lower, double* upper, int32_t count) {
        for (int32_t k = 0; k < count; ++k) {
            if (!(lower[k] < kInfiniteBound) || !(upper[k] > -kInfiniteBound)) return false;
            if (lower[k] < -kInfiniteBound && lower[k] != -DBL_MAX) lower[k] = -DBL_MAX, changed = true;
            if (upper[k] > kInfiniteBound && upper[k] != DBL_MAX) upper[k] = DBL_MAX, changed = true;
        }
        return true;
    };
    if (!bounds(m->columnLower(), m->columnUpper(), columns) || !bounds(m->rowLower(), m->rowUpper(), rows))
        return false;
    if (double* objective = columns > 0 ? m->objective() : nullptr) {
        for (int32_t j = 0; j < columns; ++j) {
            const double c = objective[j];
            if (!std::isfinite(c)) return false;
            if (std::fabs(c) > kObjectiveLimit) objective[j] = std::copysign(kObjectiveLimit, c), changed = true;
        }
    }
    if (m->clpMatrix()) {
        const double* elements = m->matrix()->getElements();
        const int64_t count = m->matrix()->getNumElements();
        for (int64_t k = 0; k < count; ++k)
            if (!(std::fabs(elements[k]) < kLargestElement)) return false;
    }
    if (changed) m->setWhatsChanged(0);
    return true;
}

}  // namespace

ClpModelHandle* clpModelCreate() {
    try {
        auto h = std::make_unique<ClpModelHandle>();
        h->model = new ClpSimplex();
        return h.release();
    } catch (...) {
        return nullptr;
    }
}

ClpModelHandle* clpModelCopy(const ClpModelHandle* source) {
    if (!source || !source->model || source->abandoned) return nullptr;
    try {
        auto h = std::make_unique<ClpModelHandle>();
        // The model's data only: a copy is re-bounded and re-factorised at
        // its first solve, so the source's factorisation and simplex work
        // arrays would be copied only to be thrown away.
        h->model = new ClpSimplex(static_cast<const ClpModel&>(*source->model), -1);
        // Nor its row-ordered copy of the matrix: every solve through the
        // handle rebuilds it from the matrix (our start-finish options never
        // keep the old matrix), and a node copies the stored root's model, so
        // leaving it out of a copy leaves it out of every copy of that copy.
        h->model->setNewRowCopy(nullptr);
        // The data copy leaves the event handler's clone on the source model.
        if (ClpEventHandler* handler = h->model->eventHandler()) handler->setSimplex(h->model);
        return h.release();
    } catch (...) {
        return nullptr;
    }
}

void clpModelFree(ClpModelHandle* h) {
    if (!h) return;
    if (h->abandoned)
        keepUndestroyed(h->model);
    else
        delete h->model;
    delete h->handler;
    delete h;
}

namespace {

std::mutex gKeptMutex;
// Fixed storage: keeping must not allocate, as it mostly follows an
// allocation failure. Each slot is one failed call; untouched slots cost no memory.
void* gKept[4096];
size_t gKeptCount = 0;

}  // namespace

ClpSolve clpSolveOptions() {
    ClpSolve options;
    options.setSpecialOption(2, 1);  // no interrupt handler of the solver's own
    return options;
}

void keepUndestroyed(void* object) {
    if (!object) return;
    // Beyond the slots the object is simply not freed.
    std::lock_guard<std::mutex> held(gKeptMutex);
    if (gKeptCount < sizeof gKept / sizeof gKept[0]) gKept[gKeptCount++] = object;
}

int clpModelLoad(ClpModelHandle* h, int32_t columns, int32_t rows, const int32_t* starts, const int32_t* rowIndex,
                 const double* values, const double* columnLower, const double* columnUpper,
                 const double* objective, const double* rowLower, const double* rowUpper) {
    return guarded(h, [&] {
        h->model->loadProblem(columns, rows, starts, rowIndex, values, columnLower, columnUpper, objective, rowLower,
                              rowUpper);
        // Large finite bounds would otherwise reach the simplex as finite.
        clpModelSetColLower(h, h->model->columnLower());
        clpModelSetColUpper(h, h->model->columnUpper());
        clpModelSetRowLower(h, h->model->rowLower());
        clpModelSetRowUpper(h, h->model->rowUpper());
        return 0;
    });
}

int clpModelAddRows(ClpModelHandle* h, int32_t count, const double* rowLower, const double* rowUpper,
                    const int32_t* rowStarts, const int32_t* columnIndex, const double* values) {
    return guarded(h, [&] {
        h->model->addRows(count, rowLower, rowUpper, rowStarts, columnIndex, values);
        return 0;
    });
}

void clpModelSetRowLower(ClpModelHandle* h, const double* values) {
    setBounds(h, h->model->rowLower(), h->model->numberRows(), values, -DBL_MAX, lowerBound);
}

void clpModelSetRowUpper(ClpModelHandle* h, const double* values) {
    setBounds(h, h->model->rowUpper(), h->model->numberRows(), values, DBL_MAX, upperBound);
}

void clpModelSetColLower(ClpModelHandle* h, const double* values) {
    setBounds(h, h->model->columnLower(), h->model->numberColumns(), values, 0.0, lowerBound);
}

void clpModelSetColUpper(ClpModelHandle* h, const double* values) {
    setBounds(h, h->model->columnUpper(), h->model->numberColumns(), values, DBL_MAX, upperBound);
}

void clpModelSetObjective(ClpModelHandle* h, const double* values) {
    if (h->model->numberColumns() > 0) h->model->chgObjCoefficients(values);
}

int clpModelReplaceMatrix(ClpModelHandle* h, int32_t columns, int32_t rows, const int32_t* starts,
                          const int32_t* rowIndex, const double* values) {
    return guarded(h, [&] {
        if (holdsMatrix(h, columns, rows, starts, rowIndex, values)) {
            h->model->setWhatsChanged(0);
            return 0;
        }
        auto matrix = std::make_unique<CoinPackedMatrix>(true, rows, columns, starts[columns], values, rowIndex,
                                                         starts, nullptr);
        h->model->replaceMatrix(matrix.get(), true);
        matrix.release();
        return 0;
    });
}

void clpModelSetPrimalTol(ClpModelHandle* h, double value) {
    if (value > 0.0 && value < 1e10) h->model->setPrimalTolerance(value);
}

void clpModelSetDualTol(ClpModelHandle* h, double value) {
    if (value > 0.0 && value < 1e10) h->model->setDualTolerance(value);
}

void clpModelSetMaxIter(ClpModelHandle* h, int32_t count) {
    if (count >= 0) h->model->setMaximumIterations(count);
}

const unsigned char* clpModelStatusArray(const ClpModelHandle* h) { return h->model->statusArray(); }

void clpModelCopyInStatus(ClpModelHandle* h, const unsigned char* status) { h->model->copyinStatus(status); }

// The solver tests its limit at every iteration. Its processor clock is the
// whole process's (getrusage sums every thread under a process-wide lock, and
// runs eight times as fast while eight workers solve); its wall clock is a
// cheap read of the time of day, and never runs slower than one thread's
// processor time.
void clpModelSetMaxSeconds(ClpModelHandle* h, double seconds) {
    h->model->setMaximumSeconds(-1.0);
    h->model->setMaximumWallSeconds(seconds);
}

void clpModelSetMaxWallSeconds(ClpModelHandle* h, double seconds) { h->model->setMaximumWallSeconds(seconds); }

void clpModelSetLogLevel(ClpModelHandle* h, int32_t level) { h->model->setLogLevel(level); }

void clpModelSetStartFinish(ClpModelHandle* h, int32_t value) { h->startFinishOptions = value; }

int clpModelDual(ClpModelHandle* h, int32_t valuesPass) {
    return guarded(h, [&] { return readyToSolve(h) ? h->model->dual(valuesPass, h->startFinishOptions) : kClpFailure; });
}

int clpModelPrimal(ClpModelHandle* h, int32_t valuesPass) {
    return guarded(
        h, [&] { return readyToSolve(h) ? h->model->primal(valuesPass, h->startFinishOptions) : kClpFailure; });
}

int clpModelInitialPrimal(ClpModelHandle* h) {
    return guarded(h, [&] {
        if (!readyToSolve(h)) return kClpFailure;
        ClpSolve options = clpSolveOptions();
        options.setSolveType(ClpSolve::usePrimal);
        return h->model->initialSolve(options);
    });
}

int clpModelInitialDual(ClpModelHandle* h) {
    return guarded(h, [&] {
        if (!readyToSolve(h)) return kClpFailure;
        ClpSolve options = clpSolveOptions();
        options.setSolveType(ClpSolve::useDual);
        return h->model->initialSolve(options);
    });
}

int32_t clpModelStatus(const ClpModelHandle* h) { return h->model->status(); }

const double* clpModelPrimalSolution(const ClpModelHandle* h) { return h->model->primalColumnSolution(); }

const double* clpModelDualSolution(const ClpModelHandle* h) { return h->model->dualRowSolution(); }

const double* clpModelReducedCosts(const ClpModelHandle* h) { return h->model->dualColumnSolution(); }

double clpModelObjValue(const ClpModelHandle* h) { return h->model->objectiveValue(); }

int32_t clpModelNumRows(const ClpModelHandle* h) { return h->model->numberRows(); }

int32_t clpModelNumColumns(const ClpModelHandle* h) { return h->model->numberColumns(); }

int64_t clpModelNumElements(const ClpModelHandle* h) {
    return h->model->clpMatrix() ? h->model->getNumElements() : 0;
}

int32_t clpModelIterCount(const ClpModelHandle* h) { return h->model->numberIterations(); }

void clpModelSetColSolution(ClpModelHandle* h, const double* values) {
    if (h->model->primalColumnSolution()) h->model->setColSolution(values);
}

int32_t clpModelColStatus(const ClpModelHandle* h, int32_t column) {
    return h->model->statusExists() ? static_cast<int32_t>(h->model->getColumnStatus(column)) : kClpFree;
}

int32_t clpModelRowStatus(const ClpModelHandle* h, int32_t row) {
    return h->model->statusExists() ? static_cast<int32_t>(h->model->getRowStatus(row)) : kClpBasic;
}

namespace {

// Sets a column's (row's) code and moves its value (activity) to the bound
// the code names.
void setStatus(ClpModelHandle* h, bool row, int32_t index, int32_t code) {
    if (code < 0 || code > kClpFixed) return;
    ClpSimplex* m = h->model;
    if (guarded(h, [&] {
            ensureStatus(m);
            return 0;
        }) != 0)
        return;
    const auto status = static_cast<ClpSimplex::Status>(code);
    row ? m->setRowStatus(index, status) : m->setColumnStatus(index, status);
    double* value = row ? m->primalRowSolution() : m->primalColumnSolution();
    if (!value) return;
    if (code == kClpAtUpper) value[index] = (row ? m->rowUpper() : m->columnUpper())[index];
    if (code == kClpAtLower || code == kClpFixed) value[index] = (row ? m->rowLower() : m->columnLower())[index];
}

}  // namespace

void clpModelSetColStatus(ClpModelHandle* h, int32_t column, int32_t code) { setStatus(h, false, column, code); }

void clpModelSetRowStatus(ClpModelHandle* h, int32_t row, int32_t code) { setStatus(h, true, row, code); }

int clpModelGetBasics(ClpModelHandle* h, int32_t* index) {
    if (!factorisationKept(h)) return 0;
    return guarded(h, [&] {
               h->model->getBasics(index);
               return 1;
           }) == 1
               ? 1
               : 0;
}

int clpModelGetBInvARow(ClpModelHandle* h, int32_t row, double* z, double* slack) {
    if (!factorisationKept(h) || row < 0 || row >= h->model->numberRows()) return 0;
    return guarded(h, [&] {
               h->model->getBInvARow(row, z, slack);
               return 1;
           }) == 1
               ? 1
               : 0;
}
