// Big-M strengthening. Link rows y <= M z (z binary, y >= 0 by the host's
// bound) make z = 0 force y = 0. A row g(y) + v z <= v whose variables are
// all linked to its binary z then holds at z = 0 whatever v is, so v can
// drop to the row's value at x = 0 (and the side with it) without changing
// the integer-feasible set; at z = 1 the row says g(y) <= 0 either way. The
// presolved row carries the new coefficient; the mapping subtracts the
// change times z from every evaluated value of the row, so that the host's
// values stay the host's.
#include <algorithm>
#include <cmath>
#include <vector>

#include "api/linear_structure.h"
#include "api/model_instance.h"
#include "core/vector_kernels.h"
#include "eval/evaluation.h"
#include "presolve/owned.h"
#include "presolve/presolve_data.h"
#include "presolve/presolved_problem.h"
#include "presolve/reduction_support.h"
#include "presolve/reductions.h"
#include "presolve/row_store.h"

namespace {

constexpr int32_t kBinary = 2;
constexpr int32_t kLinearEntry = 1;  // a Jacobian non-zero made of linear terms only
// Row side types of this operation.
constexpr int32_t kSideNone = -1;
constexpr int32_t kSideLower = 1;
constexpr int32_t kSideUpper = 2;
constexpr int32_t kSideRange = 3;
constexpr int32_t kSideEqual = 4;
// Row status: a link row or a row that cannot be strengthened; -1 not yet seen.
constexpr int32_t kRowUnseen = -1;
constexpr int32_t kRowRejected = -2;

bool isBinary(const TX_context* ctx, int32_t j) { return ctx->varTypes[j] == kBinary; }

int32_t sideType(const TX_context* ctx, int32_t i) {
    if (ctx->removedCon[i]) return kSideNone;
    const double lo = ctx->presolveConLo[i];
    const double up = ctx->presolveConUp[i];
    const bool hasLo = isFiniteBound(ctx, lo);
    const bool hasUp = isFiniteBound(ctx, up);
    if (hasLo && hasUp) return relNearlyEqual(lo, up, 0x1p-52) ? kSideEqual : kSideRange;
    if (hasLo) return kSideLower;
    if (hasUp) return kSideUpper;
    return kSideNone;
}

// y <= (|g| / |f|) z from a row g z + f y with its zero side, y's host lower
// bound at 0. The side is taken net of the row's constant: a constant turns
// a zero side into a bound that no longer forces y to 0.
bool isLinkRow(const TX_context* ctx, int32_t i, int32_t side, double g, double f, int32_t y) {
    const double constant = ctx->conConstants ? ctx->conConstants[i] : 0.0;
    if (ctx->app_xLoBnds[y] != 0.0) return false;
    if (side == kSideUpper) return ctx->presolveConUp[i] - constant == 0.0 && g < 0.0 && f > 0.0;
    if (side == kSideLower) return ctx->presolveConLo[i] - constant == 0.0 && g > 0.0 && f < 0.0;
    return false;
}

// Marks: a binary counts its link rows; a linked variable holds -(z + 1).
int32_t detectBigMLinks(TX_context* ctx, PresolveData* pd, int32_t* marks, int32_t* status, const int32_t* sides) {
    const SparseRowStore* store = pd->rowStore;
    int32_t linked = 0;
    for (int32_t i = 0; i < ctx->app_m; ++i) {
        if (ctx->conType[i] != 1 || ctx->removedCon[i] || sides[i] == kSideEqual) continue;
        if (rowLength(store, i) != 2) continue;
        const int64_t p = rowStart(store, i);
        int32_t e = store->indices[p];
        int32_t d = store->indices[p + 1];
        double g = store->values[p];
        double f = store->values[p + 1];
        if (isBinary(ctx, e) == isBinary(ctx, d)) continue;
        if (isBinary(ctx, d)) {
            std::swap(e, d);
            std::swap(g, f);
        }
        if (!isLinkRow(ctx, i, sides[i], g, f, d)) continue;
        status[i] = kRowRejected;
        // A variable already linked keeps its first binary.
        if (marks[d] != 0 || marks[e] < 0) continue;
        marks[d] = -(e + 1);
        if (marks[e] == 0) ++linked;
        ++marks[e];
    }
    return linked;
}

// z enters row k of the model's Jacobian through linear terms only.
bool linearEntry(const TX_context* ctx, int32_t k, int32_t z) {
    if (!ctx->jacSources || !ctx->jacRowStarts) return false;
    for (int64_t e = ctx->jacRowStarts[k]; e < ctx->jacRowStarts[k + 1]; ++e)
        if (ctx->jacIndexVars[e] == z) return ctx->jacSources[e] == kLinearEntry;
    return false;
}

// The binary of a row whose big-M coefficient equals its side and whose other
// variables are linked; -2 when the row does not qualify.
int32_t acceptRow(const TX_context* ctx, const PresolveData* pd, int32_t k, const int32_t* marks, int32_t side) {
    const SparseRowStore* store = pd->rowStore;
    int32_t binary = kRowRejected;
    for (int64_t p = rowStart(store, k); p < rowEnd(store, k); ++p) {
        const int32_t var = store->indices[p];
        const int32_t mark = marks[var];
        if (mark == 0) return kRowRejected;
        if (mark < 0) continue;
        if (binary >= 0) return kRowRejected;
        const double v = store->values[p];
        if (side == kSideUpper) {
            if (!(v > 0.0 && relNearlyEqual(ctx->presolveConUp[k], v, kPresolveExactTol))) return kRowRejected;
        } else if (side == kSideLower) {
            if (!(v < 0.0 && relNearlyEqual(ctx->presolveConLo[k], v, kPresolveExactTol))) return kRowRejected;
        } else {
            return kRowRejected;
        }
        if (!linearEntry(ctx, k, var)) return kRowRejected;
        binary = var;
    }
    return binary;
}

// The host was promised the bounds it asked to have honoured: the point x = 0
// is evaluated only when it lies within all of them.
bool zeroWithinHonouredBounds(const TX_context* ctx) {
    for (int32_t j = 0; j < ctx->app_n; ++j) {
        const bool honoured = ctx->effectiveHonorbnds == 1 || (ctx->varHonorBnds && ctx->varHonorBnds[j] == 1);
        if (honoured && (ctx->app_xLoBnds[j] > 0.0 || ctx->app_xUpBnds[j] < 0.0)) return false;
    }
    return true;
}

// The evaluation at x = 0 is presolve's own look at the model, not a step of
// the solve: a failure there only means that nothing is strengthened. Its
// messages stay out of the log, and whatever it leaves in the solve's state
// (the status and code of a failure, the flag of the last evaluation,
// derivatives delivered with the values) is put back.
class ZeroPointProbe {
public:
    explicit ZeroPointProbe(TX_context* ctx)
        : ctx_(ctx),
          outlev_(ctx->options.outlev),
          statusWord_(ctx->work.statusWord),
          returnCode_(ctx->work.returnCode),
          lastEvalSucceeded_(ctx->lastEvalSucceeded) {
        if (ctx->fcgaObjGrad) grad_.assign(ctx->fcgaObjGrad, ctx->fcgaObjGrad + ctx->app_n);
        if (ctx->fcgaJacValues) jac_.assign(ctx->fcgaJacValues, ctx->fcgaJacValues + ctx->app_nnzJ);
        ctx->options.outlev = 0;
    }
    ~ZeroPointProbe() {
        ctx_->options.outlev = outlev_;
        ctx_->work.statusWord = statusWord_;
        ctx_->work.returnCode = returnCode_;
        ctx_->lastEvalSucceeded = lastEvalSucceeded_;
        if (!grad_.empty()) std::copy(grad_.begin(), grad_.end(), ctx_->fcgaObjGrad);
        if (!jac_.empty()) std::copy(jac_.begin(), jac_.end(), ctx_->fcgaJacValues);
    }
    ZeroPointProbe(const ZeroPointProbe&) = delete;
    ZeroPointProbe& operator=(const ZeroPointProbe&) = delete;

private:
    TX_context* ctx_;
    int32_t outlev_;
    int32_t statusWord_;
    int32_t returnCode_;
    int32_t lastEvalSucceeded_;
    std::vector<double> grad_;
    std::vector<double> jac_;
};

// The column view holds the same coefficient.
void setColumnCoef(SparseRowStore* columns, int32_t var, int32_t row, double value) {
    if (!columns) return;
    for (int64_t p = rowStart(columns, var); p < rowEnd(columns, var); ++p)
        if (columns->indices[p] == row) columns->values[p] = value;
}

int32_t coefRecordCapacity(const TX_context* ctx) {
    const ModelInstance* model = ctx->modelInstance;
    const int64_t terms = model && model->linear ? linearConTerms(model->linear).count : 0;
    return static_cast<int32_t>(std::min<int64_t>({terms, ctx->app_nnzJ, INT32_MAX}));
}

int32_t applyBigMStrengthening(TX_context* ctx, PresolveData* pd, const int32_t* marks, const int32_t* status,
                               const int32_t* sides) {
    if (!zeroWithinHonouredBounds(ctx)) return 0;
    const int32_t n = ctx->app_n;
    const int32_t m = ctx->app_m;
    TrackedArray<double> zero(ctx, countOf(n));
    TrackedArray<double> values(ctx, countOf(m));
    double objective = 0.0;
    int rc = 0;
    {
        ZeroPointProbe probe(ctx);
        rc = callbackForFC(ctx, zero.data(), nullptr, &objective, values.data(), nullptr, nullptr, nullptr, nullptr,
                           ctx->ownerLink);
    }
    if (rc != 0) return 0;

    const int32_t capacity = coefRecordCapacity(ctx);
    if (!pd->coefRecords) pd->coefRecords = newBoundRecords<CoefStrengthRecord>(ctx, capacity);
    SparseRowStore* store = pd->rowStore;
    const double tol = ctx->options.presolve_tol;
    for (int32_t i = 0; i < m; ++i) {
        const int32_t z = status[i];
        if (z < 0) continue;
        int64_t position = -1;
        bool linked = true;
        for (int64_t p = rowStart(store, i); p < rowEnd(store, i) && linked; ++p) {
            const int32_t var = store->indices[p];
            if (var == z)
                position = p;
            else
                linked = marks[var] == -(z + 1);
        }
        if (!linked || position < 0) continue;
        if (pd->nCoefStrengthened >= capacity) break;
        const double v = store->values[position];
        const double c0 = values.data()[i];
        if (sides[i] == kSideUpper && c0 <= v - tol) {
            ctx->presolveConUp[i] = c0;
        } else if (sides[i] == kSideLower && c0 >= v + tol) {
            ctx->presolveConLo[i] = c0;
        } else {
            continue;
        }
        store->values[position] = c0;
        setColumnCoef(pd->columnView, z, i, c0);
        pd->coefRecords[pd->nCoefStrengthened++] = CoefStrengthRecord{position, v - c0, i, z};
    }
    return pd->nCoefStrengthened;
}

}  // namespace

int presolveBigM(TX_context* ctx, PresolveData* pd) {
    const int32_t n = ctx->app_n;
    const int32_t m = ctx->app_m;
    // The row values at x = 0 come from the constraint evaluation, which a
    // least-squares model spends on its residuals.
    if (!ctx->varTypes || m == 0 || ctx->isLeastSquares) return 0;
    if (std::none_of(ctx->varTypes, ctx->varTypes + n, [](int32_t t) { return t == kBinary; })) return 0;

    TrackedArray<int32_t> marks(ctx, countOf(n));
    TrackedArray<int32_t> statusArray(ctx, countOf(m));
    TrackedArray<int32_t> sideArray(ctx, countOf(m));
    int32_t* status = statusArray.data();
    int32_t* sides = sideArray.data();
    std::fill(status, status + m, kRowUnseen);
    for (int32_t i = 0; i < m; ++i) sides[i] = sideType(ctx, i);
    if (detectBigMLinks(ctx, pd, marks.data(), status, sides) == 0) return 0;

    bool accepted = false;
    for (int32_t k = 0; k < m; ++k) {
        if (status[k] != kRowUnseen || ctx->removedCon[k] || sides[k] == kSideEqual) continue;
        const double constant = ctx->conConstants ? ctx->conConstants[k] : 0.0;
        if (!(std::fabs(constant) < kPresolveExactTol)) continue;
        status[k] = acceptRow(ctx, pd, k, marks.data(), sides[k]);
        accepted = accepted || status[k] >= 0;
    }
    if (accepted) applyBigMStrengthening(ctx, pd, marks.data(), status, sides);
    return 0;
}

void applyBigMCorrection(TX_context* ctx, PresolveData* pd) {
    if (!pd->coefRecords) return;
    for (int32_t k = 0; k < pd->nCoefStrengthened; ++k) {
        const CoefStrengthRecord& rec = pd->coefRecords[k];
        const int32_t row = ctx->appToPreCon[rec.con];
        if (row < 0) continue;
        const double z = ctx->removedVar[rec.var] ? ctx->presolveVarLo[rec.var] : ctx->app_x[rec.var];
        ctx->preC[row] -= rec.delta * z;
        const int32_t partner = ctx->splitPartner ? ctx->splitPartner[row] : -1;
        if (partner >= 0) ctx->preC[partner] = ctx->preC[row];
    }
}
