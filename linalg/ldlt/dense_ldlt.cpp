// Dense LDL' with bounded Bunch-Kaufman (rook) pivoting. The inertia is read
// from the block diagonal D, whose inertia equals the matrix's.
#include <cmath>
#include <limits>

#include "linalg/ldlt/backends.h"

extern "C" {
// LAPACK, Fortran calling convention (hidden string lengths last).
void dsytrf_rook_(const char* uplo, const int* n, double* a, const int* lda, int* ipiv, double* work, const int* lwork,
                  int* info, size_t uploLen);
void dsytrs_rook_(const char* uplo, const int* n, const int* nrhs, const double* a, const int* lda, const int* ipiv,
                  double* b, const int* ldb, int* info, size_t uploLen);
}

namespace ldlt {

int DenseLdlt::factorise(int32_t n, const Vec<int32_t>& irn, const Vec<int32_t>& jcn, const Vec<double>& values,
                         const LdltControls& controls, double maxAbs, LdltInfo& info) {
    n_ = 0;
    const size_t order = static_cast<size_t>(n);
    if (order > 0 && order > std::numeric_limits<size_t>::max() / sizeof(double) / order) return kLdltOutOfMemory;
    a_.assign(order * order, 0.0);
    ipiv_.assign(order, 0);
    for (size_t k = 0; k < values.size(); ++k) {
        size_t i = static_cast<size_t>(irn[k] - 1), j = static_cast<size_t>(jcn[k] - 1);
        if (i < j) std::swap(i, j);
        a_[j * order + i] += values[k];
    }
    const int nn = n;
    const int lda = n > 0 ? n : 1;
    int lapackInfo = 0;
    if (n > 0) {
        int lwork = -1;
        double query = 0.0;
        dsytrf_rook_("L", &nn, a_.data(), &lda, ipiv_.data(), &query, &lwork, &lapackInfo, 1);
        lwork = query > 1.0 ? static_cast<int>(query) : 1;
        Vec<double> work(static_cast<size_t>(lwork));
        dsytrf_rook_("L", &nn, a_.data(), &lda, ipiv_.data(), work.data(), &lwork, &lapackInfo, 1);
    }
    info.engineStatus = lapackInfo;
    info.engineDetail = 0;
    if (lapackInfo < 0) return kLdltFailure;

    // Without detection only exact zeros stop the factorisation; tiny pivots
    // count by their sign, as in the sparse engine.
    const bool detect = controls.detectNullPivots != 0;
    const double tol = nullPivotThreshold(controls, maxAbs);
    int64_t neg = 0, null = 0;
    auto classify = [&](double lambda) {
        if ((detect && std::fabs(lambda) <= tol) || lambda == 0.0) {
            ++null;
        } else if (lambda < 0) {
            ++neg;
        }
    };
    for (size_t k = 0; k < order;) {
        if (ipiv_[k] > 0) {
            double& d = a_[k * order + k];
            classify(d);
            // An exactly zero pivot has a zero column below it: fixing the
            // pivot to one decouples the variable, as the sparse engine does.
            if (d == 0.0) d = 1.0;
            k += 1;
        } else {
            // 2x2 block [a b; b c]: its two eigenvalues.
            const double a = a_[k * order + k], b = a_[k * order + k + 1], c = a_[(k + 1) * order + k + 1];
            const double mid = 0.5 * (a + c), rad = std::hypot(0.5 * (a - c), b);
            classify(mid - rad);
            classify(mid + rad);
            k += 2;
        }
    }
    info.negEig = neg;
    info.perturbed = 0;
    info.factorEntries = static_cast<int64_t>(order * (order + 1) / 2);
    info.realSpaceUsed = static_cast<int64_t>(order * order);
    info.intSpaceUsed = static_cast<int64_t>(order);
    info.nullPivots = null;
    info.rank = n - static_cast<int32_t>(null);
    if (!detect && null > 0) return kLdltZeroPivot;
    n_ = n;
    return info.nullPivots > 0 ? kLdltSingular : kLdltOk;
}

int DenseLdlt::solve(double* rhs, int32_t nrhs) const {
    if (n_ == 0 || nrhs <= 0) return kLdltOk;
    const int nn = n_, lda = n_, ldb = n_, nr = nrhs;
    int lapackInfo = 0;
    dsytrs_rook_("L", &nn, &nr, a_.data(), &lda, ipiv_.data(), rhs, &ldb, &lapackInfo, 1);
    return lapackInfo == 0 ? kLdltOk : kLdltFailure;
}

}  // namespace ldlt
