/*
 * Carries one phase of a linear-system solve to the host's routine and turns the answer into a
 * return code. The matrix arrays are shifted in place, a request and a result are filled with what
 * the phase needs, the routine runs, and its result is then judged by phase. The shifted indices
 * and the solution array are held by scope objects, so an early return undoes them as the normal
 * one does.
 */
#include "api/linsolver_callback.h"

#include <omp.h>

#include <algorithm>

#include "core/host_routine.h"
#include "core/memory.h"
#include "core/print.h"

namespace {

// Decides both the index shift and whether the request gets the matrix arrays, so the two stay in
// step.
bool passesMatrix(int32_t phase) {
    return phase == TX_LINSOLVER_PHASE_ANALYZE || phase == TX_LINSOLVER_PHASE_FACTORIZE ||
           phase == TX_LINSOLVER_PHASE_SOLVE;
}

// Makes the caller's compressed rows 0-based for the routine and 1-based again
// when it goes out of scope, an abandoned call included.
class ZeroBasedScope {
public:
    // A negative n switches the scope off: the counts stay 0 and the destructor does nothing. With
    // n = 2 and starts 1, 3, 4 the starts become 0, 2, 3, and the last one, 3, is the number of
    // column indices to shift; read before the shift it would be one too many.
    ZeroBasedScope(int32_t n, int32_t* indexCols, int64_t* rowStarts) {
        if (n < 0 || !rowStarts) return;
        rowStarts_ = rowStarts;
        starts_ = static_cast<int64_t>(n) + 1;
        for (int64_t i = 0; i < starts_; ++i) --rowStarts_[i];
        // The entries are counted after the conversion of the last start.
        if (indexCols && rowStarts_[n] > 0) {
            indexCols_ = indexCols;
            entries_ = rowStarts_[n];
            for (int64_t k = 0; k < entries_; ++k) --indexCols_[k];
        }
    }
    // Uses the counts stored at construction, so exactly the entries that were shifted are
    // restored.
    ~ZeroBasedScope() {
        for (int64_t i = 0; i < starts_; ++i) ++rowStarts_[i];
        for (int64_t k = 0; k < entries_; ++k) ++indexCols_[k];
    }
    // A copy would add the 1 back twice.
    ZeroBasedScope(const ZeroBasedScope&) = delete;
    ZeroBasedScope& operator=(const ZeroBasedScope&) = delete;

private:
    int64_t* rowStarts_ = nullptr;
    int64_t starts_ = 0;
    int32_t* indexCols_ = nullptr;
    int64_t entries_ = 0;
};

// The solution array handed to the routine: tracked, released on every path.
class SolutionArray {
public:
    // For n = 0 nothing is allocated and get() gives null, which is what the routine sees outside
    // the solve phase.
    SolutionArray(TX_context* ctx, int32_t n) {
        if (n > 0) resizeDoubleArray(ctx, &data_, static_cast<size_t>(n));
    }
    ~SolutionArray() { freePointer(&data_); }
    SolutionArray(const SolutionArray&) = delete;
    SolutionArray& operator=(const SolutionArray&) = delete;
    double* get() { return data_; }

private:
    double* data_ = nullptr;
};

}  // namespace

int invokeLinsolverCallback(TX_context* ctx, int32_t linsysID, int32_t phase, int32_t n, int32_t nnz,
                            int32_t* indexCols, int64_t* rowStarts, double* values, double* rhs, int32_t* negeigOut,
                            double* solutionOut) {
    const bool matrix = passesMatrix(phase);
    ZeroBasedScope zeroBased(matrix ? n : -1, indexCols, rowStarts);

    LinsolverRequest request{};
    request.phase = phase;
    request.linsysID = linsysID;
    request.threadNumber = omp_get_thread_num();
    request.n = n;
    request.nnz = nnz;
    if (matrix) {
        request.indexCols = indexCols;
        request.rowStarts = rowStarts;
    }
    if (phase == TX_LINSOLVER_PHASE_FACTORIZE || phase == TX_LINSOLVER_PHASE_SOLVE) request.values = values;
    if (phase == TX_LINSOLVER_PHASE_SOLVE) request.rhs = rhs;
    LinsolverResult result{};
    // -1 marks a count the routine did not set, which a 0 could not be told from.
    result.negeig = -1;
    result.reserved = -1;
    result.n = n;

    TX_linsolver_callback* routine = ctx->linsolverRoutine;
    if (!routine) {
        printMessage(ctx, "ERROR: User routine for linsolver callback undefined.\n");
        return TX_RC_CALLBACK_ERROR;
    }
    SolutionArray solution(ctx, phase == TX_LINSOLVER_PHASE_SOLVE ? n : 0);
    result.solution = solution.get();
    int rc = 0;
    {
        HostRoutineScope inRoutine(ctx);
        rc = routine(ctx, &request, &result, ctx->linsolverUserParams);
    }

    bool failed = false;
    bool declined = false;
    // Only the analyse phase may decline a system; in a later phase the same code is negative and
    // counts as a failure.
    if (phase == TX_LINSOLVER_PHASE_ANALYZE && rc == TX_RC_LINSOLVER_FAILURE) {
        printMessage(ctx, "WARNING: User routine for linsolver_callback returned %d.\n", rc);
        printMessage(ctx, "         Using Tarvex internal linear solver for this system.\n");
        declined = true;
    } else if (rc < 0) {
        printMessage(ctx, "ERROR: User routine for linsolver_callback returned %d.\n", rc);
        failed = true;
    }
    if (phase == TX_LINSOLVER_PHASE_FACTORIZE) {
        // The interior-point direct and SQP methods need the inertia; a
        // missing count is reported also after a failing routine.
        const int algorithm = ctx->effectiveAlgorithm;
        if ((algorithm == 1 || algorithm == 4) && result.negeig < 0) {
            printMessage(ctx, "ERROR: User routine for linsolver callback requires\n");
            printMessage(ctx, "       non-negative 'negeig' value for factorization phase\n");
            printMessage(ctx, "       when using algorithm=%d.\n", algorithm);
            failed = true;
        }
        // The clamp keeps the -1 marker from reaching the caller, even when the call fails.
        if (negeigOut) *negeigOut = std::max(result.negeig, 0);
    }
    // The copy comes after the routine has returned, so writing over rhs cannot disturb a solve
    // still reading it.
    if (phase == TX_LINSOLVER_PHASE_SOLVE && solutionOut && result.solution)
        std::copy(result.solution, result.solution + n, solutionOut);
    if (failed) return TX_RC_CALLBACK_ERROR;
    return declined ? TX_RC_LINSOLVER_FAILURE : 0;
}
