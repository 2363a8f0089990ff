// Nested-dissection orderings computed here, because the engine we link was
// built without METIS: the order is handed to it as a user pivot order.
#include <metis.h>

#include <algorithm>
#include <limits>
#include <mutex>

#include "linalg/ldlt/backends.h"

namespace ldlt {

namespace {
// METIS swaps process-wide signal handlers around each call.
std::mutex gMetisMutex;
}  // namespace

int metisOrder(int32_t n, int64_t nnz, const int32_t* irn, const int32_t* jcn, std::vector<int32_t>& permIn) {
    permIn.assign(static_cast<size_t>(n), 0);
    // Adjacency of the symmetric pattern without the diagonal, both directions.
    std::vector<int64_t> degree(static_cast<size_t>(n) + 1, 0);
    for (int64_t k = 0; k < nnz; ++k) {
        if (irn[k] == jcn[k]) continue;
        ++degree[static_cast<size_t>(irn[k])];
        ++degree[static_cast<size_t>(jcn[k])];
    }
    for (int32_t i = 0; i < n; ++i) degree[static_cast<size_t>(i) + 1] += degree[static_cast<size_t>(i)];
    const int64_t edges = degree[static_cast<size_t>(n)];
    if (edges > std::numeric_limits<idx_t>::max()) return kLdltFailure;
    if (edges == 0) {
        for (int32_t i = 0; i < n; ++i) permIn[static_cast<size_t>(i)] = i + 1;
        return kLdltOk;
    }
    std::vector<idx_t> adjncy(static_cast<size_t>(edges));
    std::vector<int64_t> fill(degree.begin(), degree.end() - 1);
    for (int64_t k = 0; k < nnz; ++k) {
        const int32_t i = irn[k] - 1, j = jcn[k] - 1;
        if (i == j) continue;
        adjncy[static_cast<size_t>(fill[static_cast<size_t>(i)]++)] = j;
        adjncy[static_cast<size_t>(fill[static_cast<size_t>(j)]++)] = i;
    }
    // METIS wants each neighbour once.
    std::vector<idx_t> xadj(static_cast<size_t>(n) + 1, 0);
    idx_t out = 0;
    for (int32_t i = 0; i < n; ++i) {
        auto first = adjncy.begin() + degree[static_cast<size_t>(i)];
        auto last = adjncy.begin() + degree[static_cast<size_t>(i) + 1];
        std::sort(first, last);
        auto end = std::unique(first, last);
        for (auto it = first; it != end; ++it) adjncy[static_cast<size_t>(out++)] = *it;
        xadj[static_cast<size_t>(i) + 1] = out;
    }
    idx_t nv = n;
    idx_t options[METIS_NOPTIONS];
    METIS_SetDefaultOptions(options);
    options[METIS_OPTION_NUMBERING] = 0;
    std::vector<idx_t> perm(static_cast<size_t>(n)), iperm(static_cast<size_t>(n));
    int rc;
    {
        std::lock_guard<std::mutex> hold(gMetisMutex);
        rc = METIS_NodeND(&nv, xadj.data(), adjncy.data(), nullptr, options, perm.data(), iperm.data());
    }
    if (rc == METIS_ERROR_MEMORY) return kLdltOutOfMemory;
    if (rc != METIS_OK) return kLdltFailure;
    // iperm[i] is the position of variable i in the elimination order.
    for (int32_t i = 0; i < n; ++i) permIn[static_cast<size_t>(i)] = static_cast<int32_t>(iperm[static_cast<size_t>(i)]) + 1;
    return kLdltOk;
}

}  // namespace ldlt
