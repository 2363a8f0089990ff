// L2-norm terms: the adder of the current interface, the evaluation into the
// constraint values, and the release and copy of the records.
#include "api/l2norm_structure.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "api/call_checks.h"
#include "api/model_instance.h"
#include "core/vector_kernels.h"
#include "linalg/blas.h"

namespace {

// Name of the public entry point, shared by the messages of the helpers below.
const char kName[] = "TX_add_con_L2norm";

// A zeroed block of count elements, or NULL (also on a size overflow or an
// injected failure); the record's allocations report nothing themselves.
template <class T>
T* tryAllocZeroed(int64_t count) {
    // An empty request also gives NULL, so callers must look at the count before taking NULL for a
    // failure.
    if (count <= 0) return nullptr;
    // Keeps the byte size within size_t: with a 32-bit size_t and 8-byte elements, counts above
    // 536870911 are refused before the cast could shorten them.
    if (static_cast<uint64_t>(count) > std::numeric_limits<size_t>::max() / sizeof(T)) return nullptr;
    if (memoryInjectedFailure()) return nullptr;
    return static_cast<T*>(std::calloc(static_cast<size_t>(count), sizeof(T)));
}

// Grows the model's record list by one entry; false when memory runs out, with
// the list as it was.
bool growRecordList(ModelInstance* model) {
    // Makes room only; numL2norms is raised by storeTerm once the record exists. If creating the
    // record fails, the spare slot is simply covered by the next call, which asks for the same
    // size.
    const size_t count = static_cast<size_t>(model->numL2norms) + 1;
    if (memoryInjectedFailure()) return false;
    void* grown = std::realloc(model->l2norms, count * sizeof(L2normStructure*));
    if (!grown) return false;
    model->l2norms = static_cast<L2normStructure**>(grown);
    return true;
}

// An empty matrix: ||b|| becomes part of the constraint's constant.
int addConstantNorm(TX_context* ctx, int indexCon, int nCoords, const double* constants) {
    // With no rows or no constants the norm is zero, so there is nothing to add and no warning is
    // printed.
    if (nCoords < 1 || !constants) return 0;
    printMessage(ctx, "WARNING: The matrix passed to %s() is empty.  Adding constant structure.\n", kName);
    // For constants {3, 4} the sum is 25 and the constraint's constant receives 5.
    double sum = 0.0;
    for (int j = 0; j < nCoords; ++j) {
        if (!std::isfinite(constants[j]))
            return failCall(ctx, TX_RC_BAD_CON_DATA, "ERROR: L2 norm value constants[%d] is undefined.\n", j);
        sum += constants[j] * constants[j];
    }
    return TX_add_con_constant(ctx, indexCon, std::sqrt(sum));
}

// Steps 2 to 6 of an addition, under the lock.
int storeTerm(TX_context* ctx, int indexCon, int nCoords, int64_t nnz, const int* indexCoords, const int* indexVars,
              const double* coefs, const double* constants) {
    ModelInstance* model = ctx->modelInstance;
    L2normStructure* record = nullptr;
    // The list grows first, so a new record always has a slot and cannot be left without an owner.
    if (growRecordList(model)) record = newL2normStructure(ctx, model, nCoords, nnz);
    if (!record)
        return failCall(ctx, TX_RC_NO_MEMORY, "ERROR: Unable to allocate memory to hold L2 norm structure in %s().\n",
                        kName);
    // From here the model lists the record, so the failure returns below do not free it.
    model->l2norms[model->numL2norms++] = record;

    // A failure below leaves the record listed with indexCon -1; the error
    // state then keeps the model from being solved.
    for (int j = 0; j < nCoords && constants; ++j) {
        if (!std::isfinite(constants[j]))
            return failCall(ctx, TX_RC_BAD_CON_DATA, "ERROR: L2 norm value constants[%d] is undefined.\n", j);
        // When the host passes no constants this loop does not run, and the zeroes from the
        // allocation serve as b.
        record->constants[j] = constants[j];
    }
    const int n = ctx->app_n;
    for (int64_t k = 0; k < nnz; ++k) {
        const int row = indexCoords[k];
        const int var = indexVars[k];
        const long long pos = static_cast<long long>(k);
        // Checked before storing, because evalL2normCons uses these indices on its work vector and
        // on x without testing them again. The message is printed in two parts, and the second
        // part sets the code.
        if (row < 0 || row >= nCoords) {
            printMessage(ctx, "ERROR: L2 norm matrix row/coordinate index %d in indexCoords[%lld] outside of range.\n",
                         row, pos);
            return failCall(ctx, TX_RC_CON_INDEX_RANGE, "       The index should be less than %d and non-negative.\n",
                            nCoords);
        }
        if (var < 0 || var >= n) {
            printMessage(ctx, "ERROR: L2 norm matrix column/variable index %d in indexVars[%lld] outside of range.\n",
                         var, pos);
            return failCall(ctx, TX_RC_VAR_INDEX_RANGE, "       The index should be less than %d and non-negative.\n",
                            n);
        }
        if (!std::isfinite(coefs[k])) {
            printMessage(ctx, "ERROR: L2 norm matrix coefficient %lld corresponding to\n", pos);
            return failCall(ctx, TX_RC_BAD_CON_DATA, "       coordinate index=%d, variable index=%d, is undefined.\n",
                            row, var);
        }
        // Terms are kept as given, repeats included. Two terms for row 0 and variable 2 with
        // coefficients 1 and 2 are summed during evaluation and act as a single 3.
        record->indexCoords[k] = row;
        record->indexVars[k] = var;
        record->coefs[k] = coefs[k];
    }
    // The counts and the constraint index are set only after every term has passed. Until then the
    // record has nCoords 0, nnz 0 and indexCon -1, which evaluation skips.
    record->nCoords = nCoords;
    record->nnz = nnz;
    record->indexCon = indexCon;
    // Marks the constraint as holding a norm, so TX_add_con_L2norm refuses another one for it.
    ctx->conType[indexCon] = 3;
    return 0;
}

// Tracked work vector, released on every path out.
class WorkVector {
public:
    // A length of zero or less allocates nothing and get() returns NULL.
    WorkVector(TX_context* ctx, int32_t length) {
        if (length > 0) resizeDoubleArray(ctx, &data_, static_cast<size_t>(length));
    }
    ~WorkVector() { freePointer(&data_); }
    // A copy would free the same block a second time.
    WorkVector(const WorkVector&) = delete;
    WorkVector& operator=(const WorkVector&) = delete;
    double* get() { return data_; }

private:
    double* data_ = nullptr;
};

}  // namespace

// The counts only size the arrays; nCoords and nnz in the record remain 0 until storeTerm or
// copyL2normStructure sets them.
L2normStructure* newL2normStructure(TX_context* ctx, ModelInstance* model, int32_t nCoords, int64_t nnz) {
    auto* record = tryAllocZeroed<L2normStructure>(1);
    if (!record) return nullptr;
    record->owner = ctx;
    record->model = model;
    record->indexCon = -1;
    if (nnz > 0) {
        record->indexCoords = tryAllocZeroed<int32_t>(nnz);
        record->indexVars = tryAllocZeroed<int32_t>(nnz);
        record->coefs = tryAllocZeroed<double>(nnz);
    }
    if (nCoords > 0) record->constants = tryAllocZeroed<double>(nCoords);
    // An array counts as missing only if its length is positive, since an empty one is rightly
    // NULL.
    const bool complete = (nnz <= 0 || (record->indexCoords && record->indexVars && record->coefs)) &&
                          (nCoords <= 0 || record->constants);
    if (!complete) {
        // The zero-filled record makes this possible half way: arrays that were not obtained are
        // NULL.
        freeL2normStructure(record);
        return nullptr;
    }
    return record;
}

void freeL2normStructure(L2normStructure* record) {
    if (!record) return;
    freePointer(&record->indexCoords);
    freePointer(&record->indexVars);
    freePointer(&record->coefs);
    freePointer(&record->constants);
    // The record itself came from calloc, so it goes back through free after its arrays.
    std::free(record);
}

// The target keeps its own owner and model, which must not point back to the source's context.
void copyL2normStructure(TX_context* ctx, const L2normStructure* source, L2normStructure* target) {
    if (!source) return;
    target->nCoords = source->nCoords;
    target->nnz = source->nnz;
    target->indexCon = source->indexCon;
    // The arrays made with the target are released first, since their slots are about to receive
    // the duplicates.
    for (auto* slot : {&target->indexCoords, &target->indexVars}) freePointer(slot);
    for (auto* slot : {&target->coefs, &target->constants}) freePointer(slot);
    // Clamped before the cast, as a negative count would turn into a huge length.
    const size_t nnz = static_cast<size_t>(std::max<int64_t>(source->nnz, 0));
    const size_t nCoords = static_cast<size_t>(std::max(source->nCoords, 0));
    duplicateTrackedArray(ctx, &target->indexCoords, source->indexCoords, nnz);
    duplicateTrackedArray(ctx, &target->indexVars, source->indexVars, nnz);
    duplicateTrackedArray(ctx, &target->coefs, source->coefs, nnz);
    duplicateTrackedArray(ctx, &target->constants, source->constants, nCoords);
}

void evalL2normCons(TX_context* ctx, const double* x, double*, double* c) {
    const ModelInstance* model = ctx->modelInstance;
    if (!model || model->numL2norms <= 0) return;
    int32_t longest = 0;
    // One buffer serves all terms, so it takes the largest row count: terms with 2, 5 and 3 rows
    // need 5 values. If all records are incomplete the length is 0 and w stays NULL, but then the
    // loop below skips each of them before touching w.
    for (int32_t r = 0; r < model->numL2norms; ++r) longest = std::max(longest, model->l2norms[r]->nCoords);
    WorkVector work(ctx, longest);
    double* w = work.get();
    for (int32_t r = 0; r < model->numL2norms; ++r) {
        const L2normStructure* t = model->l2norms[r];
        if (t->indexCon < 0) continue;  // left incomplete by a refused addition
        // Every term starts w afresh from its b, which also clears what the previous term left in
        // the buffer.
        if (t->constants)
            blasDcopy(ctx, t->nCoords, t->constants, 1, w, 1);
        else
            fillDoubleArray(ctx, t->nCoords, 0.0, w, 1);
        // Builds A x + b term by term. With b = (1, 0), coefficient 2 at row 0 and 4 at row 1, and
        // both variables equal to 1, w becomes (3, 4) and the constraint gains 5. The result is
        // added, so linear and constant parts already in c are kept.
        for (int64_t k = 0; k < t->nnz; ++k) w[t->indexCoords[k]] += t->coefs[k] * x[t->indexVars[k]];
        c[t->indexCon] += std::sqrt(blasDdot(ctx, t->nCoords, w, 1, w, 1));
    }
}

extern "C" TX_API int TX_add_con_L2norm(TX_context* ctx, int indexCon, int nCoords, int64_t nnz, const int* indexCoords,
                                        const int* indexVars, const double* coefs, const double* constants) {
    if (int rc = checkModelCall(ctx, kName, kNeedsVars | kNeedsCons, SolveRule::BeforeSolve)) return rc;
    // Handled before the array checks, because an empty matrix may come with NULL index and
    // coefficient arrays.
    if (nnz == 0) return addConstantNorm(ctx, indexCon, nCoords, constants);
    if (nnz < 0)
        return failCall(ctx, TX_RC_BAD_COUNT,
                        "ERROR: The number of nonzero elements passed to %s() must be non-negative.\n", kName);
    if (nCoords < 1)
        return failCall(ctx, TX_RC_BAD_COUNT,
                        "ERROR: The number of coordinates nCoords passed to %s() must be positive.\n", kName);
    // Must come before conType is read, as indexCon is the subscript there.
    if (indexCon < 0 || indexCon >= ctx->app_m) {
        printMessage(ctx, "ERROR: Constraint index %d passed to %s() outside of range.\n", indexCon, kName);
        return failCall(ctx, TX_RC_CON_INDEX_RANGE, "       The index should be less than %d and non-negative.\n",
                        ctx->app_m);
    }
    if (!indexCoords) return reportNullArgument(ctx, FailureKind::ModelCall, "indexCoords", kName);
    if (!indexVars) return reportNullArgument(ctx, FailureKind::ModelCall, "indexVars", kName);
    if (!coefs) return reportNullArgument(ctx, FailureKind::ModelCall, "coefs", kName);
    // Only linear terms may join a norm term: a constraint never gets a second
    // one, nor quadratic terms or a callback with it.
    const int type = ctx->conType[indexCon];
    // Types -1 and 1 are the ones still open to a norm. After a successful addition the type is 3,
    // so a second call for the same constraint stops here.
    if (type != -1 && type != 1) {
        printMessage(ctx, "ERROR: Currently L2 norm structure may only be added to constraints\n");
        return failCall(ctx, TX_RC_BAD_CON_DATA, "       with linear or constant structure.\n");
    }
    // Only the arguments themselves have been checked so far; the contents of the arrays are
    // checked in storeTerm while they are copied.
    return runArmed(ctx, true,
                    [&] { return storeTerm(ctx, indexCon, nCoords, nnz, indexCoords, indexVars, coefs, constants); });
}
