#include "eval/eigen_split.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "core/memory.h"
#include "core/vector_kernels.h"
#include "eval/quadratic_model.h"
#include "linalg/blas.h"
#include "tarvex.h"

extern "C" {
// LAPACK, Fortran calling convention (hidden string lengths last).
void dsyev_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda, double* w, double* work,
            const int* lwork, int* info, size_t jobzLen, size_t uploLen);
}

namespace {

// Above this many involved variables a row stays unsplit: the two dense k x k
// arrays and the k^2 terms the child would get grow too large.
constexpr int32_t kMaxInvolvedVars = 2000;

size_t count(int64_t k) { return static_cast<size_t>(k); }

// The split of terms [begin, end) of one row, sigma times its form; 1 when
// split. target -1: the objective, else the constraint.
int splitRow(TX_context* ctx, TX_context* child, const QuadModelView& v, int64_t begin, int64_t end, double sigma,
             int32_t target, int32_t* nv, int32_t* nc, double t, double h) {
    // Involved variables in increasing order, and the local index of each.
    TrackedArray<int32_t> local(ctx, count(v.n));
    fillIntArray(ctx, v.n, -1, local.data(), 1);
    for (int64_t q = begin; q < end; ++q) {
        if (!v.validTerm(q)) continue;
        local[count(v.termRow[q])] = 0;
        local[count(v.termCol[q])] = 0;
    }
    int32_t k = 0;
    for (int32_t j = 0; j < v.n; ++j)
        if (local[count(j)] == 0) local[count(j)] = k++;
    if (k == 0 || k > kMaxInvolvedVars) return 0;
    TrackedArray<int32_t> involved(ctx, count(k));
    for (int32_t j = 0; j < v.n; ++j)
        if (local[count(j)] >= 0) involved[count(local[count(j)])] = j;

    // Upper triangle of A, column-major: x'Ax = sigma q(x) over the involved
    // variables (a square's stored coefficient is twice its own).
    const size_t kk = count(k) * count(k);
    TrackedArray<double> a(ctx, kk);
    for (int64_t q = begin; q < end; ++q) {
        if (!v.validTerm(q)) continue;
        const size_t i = count(local[count(v.termRow[q])]);
        const size_t j = count(local[count(v.termCol[q])]);
        a[i + j * count(k)] += 0.5 * sigma * v.termCoef[q];
    }
    TrackedArray<double> w(ctx, count(k));
    TrackedArray<double> work(ctx, 3 * count(k));
    const int order = k;
    const int lwork = 3 * k;
    int info = 0;
    dsyev_("V", "U", &order, a.data(), &order, w.data(), work.data(), &lwork, &info, 1, 1);
    if (info != 0) return 0;

    // Eigenvalues within rounding of zero count as zero: a positive
    // semidefinite row must not get a cone for a direction of no curvature.
    double largest = 0.0;
    for (int32_t l = 0; l < k; ++l) largest = std::max(largest, std::fabs(w[count(l)]));
    const double zero = 16.0 * k * DBL_EPSILON * largest;
    int32_t negative = 0;
    int32_t positive = 0;
    for (int32_t l = 0; l < k; ++l) {
        if (w[count(l)] < -zero) ++negative;
        if (w[count(l)] > zero) ++positive;
    }

    if (positive > 0) {
        // W = sum of lambda v v' over the positive eigenvalues, in the sign of the row.
        TrackedArray<double> pos(ctx, kk);
        for (int32_t l = k - positive; l < k; ++l) {
            const double* vec = a.data() + count(l) * count(k);
            for (int32_t col = 0; col < k; ++col)
                blasDaxpy(ctx, k, w[count(l)] * vec[col], vec, 1, pos.data() + count(col) * count(k), 1);
        }
        if (sigma < 0) blasDscal(ctx, static_cast<int32_t>(kk), -1.0, pos.data(), 1);
        TrackedArray<int32_t> rows(ctx, kk);
        TrackedArray<int32_t> cols(ctx, kk);
        for (int32_t col = 0; col < k; ++col) {
            for (int32_t row = 0; row < k; ++row) {
                const size_t at = count(row) + count(col) * count(k);
                rows[at] = involved[count(row)];
                cols[at] = involved[count(col)];
            }
        }
        if (target < 0)
            childCall(
                TX_add_obj_quadratic_struct(child, static_cast<int64_t>(kk), rows.data(), cols.data(), pos.data()));
        else
            childCall(TX_add_con_quadratic_struct_one(child, static_cast<int64_t>(kk), target, rows.data(), cols.data(),
                                                      pos.data()));
    }
    if (negative > 0) {
        addNegCurvatureCones(ctx, child, negative, k, involved.data(), *nv, *nc, w.data(), a.data(), sigma, target, t,
                             h);
        *nv += negative;
        *nc += negative;
    }
    return 1;
}

}  // namespace

int convexifyQuadObj(TX_context* ctx, TX_context* child, int objConvex, int64_t termLimit, int32_t* nv, int32_t* nc,
                     double t, double h) {
    QuadModelView v;
    if (ctx->effectiveBlas != 1 || objConvex || !quadModelView(ctx, &v) || v.objectiveType != 2) return 0;
    if (v.objTerms() == 0 || v.objTerms() > termLimit) return 0;
    const double sigma = v.maximise ? -1.0 : 1.0;
    return splitRow(ctx, child, v, v.objBegin, v.objEnd, sigma, -1, nv, nc, t, h);
}

int convexifyQuadCon(TX_context* ctx, TX_context* child, int32_t con, int32_t* nv, int32_t* nc, double t, double h) {
    QuadModelView v;
    if (ctx->effectiveBlas != 1 || !quadModelView(ctx, &v) || con < 0 || con >= v.m) return 0;
    const double sigma = v.conHasLo(con) ? -1.0 : 1.0;
    return splitRow(ctx, child, v, v.conBegin(con), v.conEnd(con), sigma, con, nv, nc, t, h);
}

void addNegCurvatureCones(TX_context* ctx, TX_context* child, int32_t r, int32_t k, const int32_t* involved,
                          int32_t firstVar, int32_t firstCon, const double* w, const double* vectors, double sigma,
                          int32_t target, double t, double h) {
    const double bndrange = ctx->options.bndrange;
    const bool maximise = ctx->objectiveGoal == TX_OBJGOAL_MAXIMIZE;
    childCall(TX_add_vars(child, r, nullptr));
    childCall(TX_add_cons(child, r, nullptr));

    TrackedArray<int32_t> y(ctx, count(r));
    TrackedArray<double> coefs(ctx, count(r));
    for (int32_t l = 0; l < r; ++l) {
        y[count(l)] = firstVar + l;
        coefs[count(l)] = sigma * w[l];
    }
    if (target < 0)
        childCall(TX_add_obj_linear_struct(child, r, y.data(), coefs.data()));
    else
        childCall(TX_add_con_linear_struct_one(child, r, target, y.data(), coefs.data()));
    // Without a finite box nothing bounds y from above but the objective.
    const bool boxed = t < bndrange;
    if (!boxed) {
        fillDoubleArray(ctx, r, maximise ? -h : h, coefs.data(), 1);
        childCall(TX_add_obj_linear_struct(child, r, y.data(), coefs.data()));
    }

    // ||(1 - y, 2 v'x)|| - y <= 1 holds exactly when (v'x)^2 <= y.
    const size_t entries = 2 * count(k) + 2;
    TrackedArray<int32_t> coords(ctx, entries);
    TrackedArray<int32_t> vars(ctx, entries);
    TrackedArray<double> values(ctx, entries);
    const double constants[2] = {1.0, 0.0};
    for (int32_t l = 0; l < r; ++l) {
        const int32_t yl = firstVar + l;
        const int32_t row = firstCon + l;
        const double* vec = vectors + count(l) * count(k);
        size_t at = 0;
        for (int32_t coordinate = 0; coordinate < 2; ++coordinate) {
            for (int32_t a = 0; a < k; ++a, ++at) {
                coords[at] = coordinate;
                vars[at] = involved[a];
                values[at] = coordinate == 0 ? 0.0 : 2.0 * vec[a];
            }
            coords[at] = coordinate;
            vars[at] = yl;
            values[at] = coordinate == 0 ? -1.0 : 0.0;
            ++at;
        }
        childCall(TX_set_var_lobnd(child, yl, 0.0));
        if (boxed) childCall(TX_set_var_upbnd(child, yl, t));
        childCall(TX_add_con_L2norm(child, row, 2, static_cast<int64_t>(entries), coords.data(), vars.data(),
                                    values.data(), constants));
        childCall(TX_add_con_linear_term(child, row, yl, -1.0));
        childCall(TX_set_con_upbnd(child, row, 1.0));
    }
}
