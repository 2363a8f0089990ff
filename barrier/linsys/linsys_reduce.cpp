// Right-hand sides in the full layout reduced to a system's form, reduced
// solutions expanded back, and the residual of the stored KKT matrix.
//
// Reduced layout: the nSys variables, then the kept constraint rows in row
// order (form 2 without the bound rows, form 3 without the eliminated rows),
// then, for a KKT system with low-rank cones, two rows per cone. The slack of
// a row enters its matrix entry as -s (a cone row's as -1): eliminating the
// slack unknown adds s times its weighted right-hand side to the row.
//
// The reduced entries of the eliminated rows live in the caller's
// EliminationValues from reduction to recovery, never in the system record:
// several threads solve with one factorisation at once.
#include <algorithm>
#include <cstring>
#include <vector>

#include "barrier/cones/cones.h"
#include "linalg/blas.h"
#include "barrier/linsys/linsys.h"
#include "barrier/linsys/linsys_internal.h"
#include "linalg/sparse.h"

namespace {

struct Layout {
    int32_t nSys, nFull, mSys, eqRows, ineqRows, coneRows, boundRows, boundRowStart;
    int64_t boundEntries;  // first model Jacobian entry of the bound rows
    explicit Layout(const BarrierLayout& L)
        : nSys(L.nSys),
          nFull(L.primalLength),
          mSys(L.mSys),
          eqRows(L.eqRows()),
          ineqRows(L.ineqRows),
          coneRows(L.coneRows()),
          boundRows(L.boundRows()),
          boundRowStart(L.boundRowStart()),
          boundEntries(L.jacNnz - L.tailLength() - L.boundRows()) {}
    int32_t tail() const { return ineqRows + coneRows + boundRows; }
    // Slack entries of the primal part.
    int32_t ineqSlack(int32_t i) const { return nSys + i; }
    int32_t coneSlack(int32_t c) const { return nSys + ineqRows + c; }
    int32_t boundSlack(int32_t k) const { return nSys + ineqRows + coneRows + k; }
};

// y += s .* q over n entries (a diagonal scaling in band form).
void addScaled(TX_context* ctx, int32_t n, const double* s, const double* q, double* y) {
    if (n <= 0) return;
    const int32_t zeroBand = 0, one = 1;
    const double alpha = 1.0, beta = 1.0;
    blasDsbmv(ctx, kBlasUpper, &n, &zeroBand, &alpha, s, &one, q, &one, &beta, y, &one);
}

// The weighted slack right-hand sides q, inequality slacks, cone entries and
// bound slacks in that order: r_s itself (AUG), or r_s over the slack weight
// and P^-2 r_s on the cone entries (KKT).
std::vector<double> weightedSlackRhs(TX_context* ctx, const Layout& z, const double* rhsPrimal, bool kktWeights) {
    const BarrierState& b = *ctx->barrier;
    std::vector<double> q(rhsPrimal + z.nSys, rhsPrimal + z.nFull);
    if (!kktWeights) return q;
    for (int32_t i = 0; i < z.ineqRows; ++i) q[static_cast<size_t>(i)] /= b.slackWeight[i];
    for (int32_t k = 0; k < z.boundRows; ++k)
        q[static_cast<size_t>(z.ineqRows + z.coneRows + k)] /= b.slackWeight[z.ineqRows + k];
    if (z.coneRows > 0) SOConeMultiplyToP2Inv(ctx, rhsPrimal + z.coneSlack(0), q.data() + z.ineqRows);
    return q;
}

EliminationValues reduce(TX_context* ctx, const LinearSystem& sys, bool kktWeights, const double* rhsPrimal,
                         const double* rhsCons, double* out) {
    const BarrierState& b = *ctx->barrier;
    const Layout z(b.layout);
    EliminationValues elimRhs;
    const double* x = b.x;
    std::copy(rhsPrimal, rhsPrimal + z.nSys, out);
    std::copy(rhsCons, rhsCons + z.mSys, out + z.nSys);
    const std::vector<double> q = weightedSlackRhs(ctx, z, rhsPrimal, kktWeights);
    double* rows = out + z.nSys;
    addScaled(ctx, z.ineqRows, x + z.ineqSlack(0), q.data(), rows + z.eqRows);
    for (int32_t c = 0; c < z.coneRows; ++c) rows[z.eqRows + z.ineqRows + c] += q[static_cast<size_t>(z.ineqRows + c)];
    addScaled(ctx, z.boundRows, x + z.boundSlack(0), q.data() + z.ineqRows + z.coneRows, rows + z.boundRowStart);

    if (sys.form == kFormBounds) {
        // The bound row k holds a = +-1 on its variable j; eliminating it adds a elimScale r_k to r_j.
        elimRhs.assign(rows + z.boundRowStart, rows + z.boundRowStart + z.boundRows);
        for (int32_t k = 0; k < z.boundRows; ++k) {
            const int64_t e = z.boundEntries + k;
            out[b.jac.colIndex[e]] += elimRhs[k] * sys.elimScale[k] * b.jac.values[e];
        }
    } else if (sys.form == kFormIneqs) {
        const IneqElimination& elim = b.elim;
        std::vector<double> t(static_cast<size_t>(elim.nElimRows));
        elimRhs.assign(static_cast<size_t>(z.mSys - z.eqRows), 0.0);
        size_t j = 0;
        for (int32_t row = z.eqRows; row < z.mSys; ++row) {
            if (!elim.eliminated[row]) continue;
            const int32_t k = row - z.eqRows;
            elimRhs[k] = rows[row];
            t[j++] = elimRhs[k] * sys.elimScale[k];
        }
        sparseMatTransVecMkl(ctx, 0, z.nSys, elim.nElimRows, elim.nElimNnz, elim.elimRows.values, elim.elimRows.rowPtr,
                             elim.elimRows.colIndex, t.data(), out);
        for (int32_t v = 0; v < z.nSys; ++v) out[v] += rhsPrimal[v];
        // Kept rows move together; a row never moves past an earlier one.
        for (int32_t row = 0; row < z.mSys; ++row)
            if (!elim.eliminated[row]) rows[row - elim.shift[row]] = rows[row];
    }
    return elimRhs;
}

// The eliminated rows' solution entries and the slack entries, into solution
// (reduced layout in, constraint part at nSys in row order out) and slacks
// (nFull - nSys entries); rhsSlacks is the slack part of the right-hand side.
void recover(TX_context* ctx, const LinearSystem& sys, bool kktWeights, const EliminationValues& elimRhs,
             double* solution, const double* rhsSlacks, double* slacks) {
    const BarrierState& b = *ctx->barrier;
    const Layout z(b.layout);
    double* rows = solution + z.nSys;
    if (sys.form == kFormBounds) {
        for (int32_t k = 0; k < z.boundRows; ++k) {
            const int64_t e = z.boundEntries + k;
            const double u = solution[b.jac.colIndex[e]];
            rows[z.boundRowStart + k] = sys.elimScale[k] * (b.jac.values[e] * u - elimRhs[k]);
        }
    } else if (sys.form == kFormIneqs) {
        const IneqElimination& elim = b.elim;
        for (int32_t row = z.mSys - 1; row >= 0; --row)
            if (!elim.eliminated[row]) rows[row] = rows[row - elim.shift[row]];
        std::vector<double> e(static_cast<size_t>(elim.nElimRows));
        sparseMatVecMkl(ctx, 0, z.nSys, elim.nElimRows, elim.nElimNnz, elim.elimRows.values, elim.elimRows.rowPtr,
                        elim.elimRows.colIndex, solution, e.data());
        size_t j = 0;
        for (int32_t row = z.eqRows; row < z.mSys; ++row) {
            if (!elim.eliminated[row]) continue;
            const int32_t k = row - z.eqRows;
            rows[row] = -sys.elimScale[k] * (elimRhs[k] - e[j++]);
        }
    }
    // Slack entries: r_s + s y (cone entries r_s + y), weighted back by the KKT.
    std::copy(rhsSlacks, rhsSlacks + (z.nFull - z.nSys), slacks);
    addScaled(ctx, z.ineqRows, b.x + z.ineqSlack(0), rows + z.eqRows, slacks);
    for (int32_t c = 0; c < z.coneRows; ++c) slacks[z.ineqRows + c] += rows[z.eqRows + z.ineqRows + c];
    addScaled(ctx, z.boundRows, b.x + z.boundSlack(0), rows + z.boundRowStart, slacks + z.ineqRows + z.coneRows);
    if (!kktWeights) return;
    for (int32_t i = 0; i < z.ineqRows; ++i) slacks[i] /= b.slackWeight[i];
    for (int32_t k = 0; k < z.boundRows; ++k) slacks[z.ineqRows + z.coneRows + k] /= b.slackWeight[z.ineqRows + k];
    if (z.coneRows > 0) {
        const std::vector<double> cone(slacks + z.ineqRows, slacks + z.ineqRows + z.coneRows);
        SOConeMultiplyToP2Inv(ctx, cone.data(), slacks + z.ineqRows);
    }
}

bool kktWeighted(const TX_context* ctx) { return !ctx->kktSystem->kktHoldsAug; }

}  // namespace

EliminationValues reduceAugRhs(TX_context* ctx, const double* rhsPrimal, const double* rhsCons, double* out) {
    return reduce(ctx, *ctx->augSystem, false, rhsPrimal, rhsCons, out);
}

EliminationValues reduceKktRhs(TX_context* ctx, const double* rhs, double* out) {
    const KKTSystem& kkt = *ctx->kktSystem;
    const BarrierLayout& L = ctx->barrier->layout;
    EliminationValues elimRhs = reduce(ctx, kkt, kktWeighted(ctx), rhs, rhs + L.primalLength, out);
    // The extra rows of low-rank cones have no right-hand side.
    if (L.coneCount > 0 && ctx->barrier->cones.coneBlocksExpanded && kkt.form != kFormFull)
        std::fill(out + kkt.dim - 2 * L.coneCount, out + kkt.dim, 0.0);
    return elimRhs;
}

void recoverAugSolution(TX_context* ctx, double* solution, const double* rhsPrimal, const double* rhsCons,
                        const EliminationValues& elimRhs, double* outPrimal, double* outCons) {
    (void)rhsCons;
    const AugSystem& aug = *ctx->augSystem;
    const Layout z(ctx->barrier->layout);
    if (aug.form == kFormFull || z.tail() == 0) {
        std::copy(solution, solution + z.nFull, outPrimal);
        std::copy(solution + z.nFull, solution + z.nFull + z.mSys, outCons);
        return;
    }
    recover(ctx, aug, false, elimRhs, solution, rhsPrimal + z.nSys, outPrimal + z.nSys);
    std::copy(solution, solution + z.nSys, outPrimal);
    std::copy(solution + z.nSys, solution + z.nSys + z.mSys, outCons);
}

void recoverKktSolution(TX_context* ctx, double* scratch, const double* savedSlackRhs, const EliminationValues& elimRhs,
                        double* solution) {
    const Layout z(ctx->barrier->layout);
    recover(ctx, *ctx->kktSystem, kktWeighted(ctx), elimRhs, solution, savedSlackRhs, scratch);
    std::memmove(solution + z.nFull, solution + z.nSys, static_cast<size_t>(z.mSys) * sizeof(double));
    std::copy(scratch, scratch + (z.nFull - z.nSys), solution + z.nSys);
}

void systemProduct(TX_context* ctx, const LinearSystem& sys, const double* x, double* y) {
    switch (sys.code) {
        case kSolverPardiso: symSparseMatVecMkl(ctx, 1, sys.dim, sys.values, sys.rowStart, sys.colIndex64, x, y); break;
        case kSolverMa27:
        case kSolverMa57:
        case kSolverMa97:
        case kSolverMa86:
        case kSolverHostRoutine: symCsrMatVec(ctx, 1, sys.dim, sys.values, sys.rowStart, sys.colIndex, x, y); break;
        default: abandonCall(ctx, TX_RC_INTERNAL_ERROR);
    }
}

void kktResidual(TX_context* ctx, int32_t count, const double* rhs, const double* solution, double* out) {
    systemProduct(ctx, *ctx->kktSystem, solution, out);
    for (int32_t i = 0; i < count; ++i) out[i] = rhs[i] - out[i];
}
