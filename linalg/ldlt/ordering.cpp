// Fill-reducing orderings of the native engine, from the libraries made for
// them: SuiteSparse's AMD for minimum degree (its workspace routine, so that
// every array is ours and the library allocates nothing), METIS for nested
// dissection, and a minimum-degree order of the graph compressed by a
// matching for the solvers whose ordering pairs zero diagonals with partners.
#include <amd.h>
#include <metis.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>

#include "linalg/ldlt/backends.h"

namespace ldlt {

namespace {

size_t sz(int64_t v) { return static_cast<size_t>(v); }

// Debian's METIS takes its random numbers from the C library's rand() after
// an srand() of its own, and swaps the process's SIGABRT/SIGTERM handlers
// around every call. Two orderings at once would draw from one sequence (the
// order then depends on the other call) and could leave a handler of METIS
// installed for good, so the calls are serialised; they run once per analysed
// pattern, never inside a factorisation. METIS draws from a state of its own
// (the C library's rand() is random() on the current state), so that its
// srand() does not restart the host's sequence. 128 bytes give the C
// library's default generator, so the orders are those of its own state.
std::mutex gMetisMutex;
char gMetisRandomState[128];

// AMD's default dense-row rule and aggressive absorption; no output.
void amdControls(double* control) {
    for (int k = 0; k < AMD_CONTROL; ++k) control[k] = 0.0;
    control[AMD_DENSE] = AMD_DEFAULT_DENSE;
    control[AMD_AGGRESSIVE] = AMD_DEFAULT_AGGRESSIVE;
}

// amd_2 on a copy of the graph with the elbow room amd_order would give it.
// AMD destroys its input, and wants every row's start, length and no diagonal.
template <class Int, class Run>
int runAmd(const Graph& g, Vec<int32_t>& order, Run amd2) {
    const int64_t n = g.n, nz = g.start[sz(n)];
    const int64_t iwlen = nz + nz / 5 + 2 * n + 1;
    if (iwlen > static_cast<int64_t>(std::numeric_limits<Int>::max())) return kLdltOutOfMemory;
    Vec<Int> pe(sz(n)), len(sz(n)), iw(sz(iwlen)), nv(sz(n)), next(sz(n)), last(sz(n)), head(sz(n)), elen(sz(n)),
        degree(sz(n)), w(sz(n));
    for (int64_t i = 0; i < n; ++i) {
        pe[sz(i)] = static_cast<Int>(g.start[sz(i)]);
        len[sz(i)] = static_cast<Int>(g.start[sz(i) + 1] - g.start[sz(i)]);
    }
    for (int64_t k = 0; k < nz; ++k) iw[sz(k)] = static_cast<Int>(g.adj[sz(k)]);
    double control[AMD_CONTROL], info[AMD_INFO];
    amdControls(control);
    amd2(static_cast<Int>(n), pe.data(), iw.data(), len.data(), static_cast<Int>(iwlen), static_cast<Int>(nz), nv.data(),
         next.data(), last.data(), head.data(), elen.data(), degree.data(), w.data(), control, info);
    // last[k] is the k-th pivot.
    order.resize(sz(n));
    for (int64_t k = 0; k < n; ++k) order[sz(k)] = static_cast<int32_t>(last[sz(k)]);
    return kLdltOk;
}

// The k-th pivot of `order` gets position k + 1.
void positionsFromOrder(const Vec<int32_t>& order, Vec<int32_t>& permIn) {
    permIn.assign(order.size(), 0);
    for (size_t k = 0; k < order.size(); ++k) permIn[sz(order[k])] = static_cast<int32_t>(k) + 1;
}

}  // namespace

int buildGraph(int32_t n, int64_t nnz, const int32_t* irn, const int32_t* jcn, Graph& g) {
    g.n = n;
    g.start.assign(sz(n) + 1, 0);
    for (int64_t k = 0; k < nnz; ++k) {
        if (irn[k] == jcn[k]) continue;
        ++g.start[sz(irn[k])];
        ++g.start[sz(jcn[k])];
    }
    for (int32_t i = 0; i < n; ++i) g.start[sz(i) + 1] += g.start[sz(i)];
    Vec<int32_t> raw(sz(g.start[sz(n)]));
    {
        Vec<int64_t> fill(g.start.begin(), g.start.end() - 1);
        for (int64_t k = 0; k < nnz; ++k) {
            const int32_t i = irn[k] - 1, j = jcn[k] - 1;
            if (i == j) continue;
            raw[sz(fill[sz(i)]++)] = j;
            raw[sz(fill[sz(j)]++)] = i;
        }
    }
    // Each neighbour once, ascending: repeated entries of the matrix and both
    // triangles name one edge.
    int64_t out = 0;
    for (int32_t i = 0; i < n; ++i) {
        auto first = raw.begin() + g.start[sz(i)], last = raw.begin() + g.start[sz(i) + 1];
        std::sort(first, last);
        auto end = std::unique(first, last);
        g.start[sz(i)] = out;
        for (auto it = first; it != end; ++it) raw[sz(out++)] = *it;
    }
    g.start[sz(n)] = out;
    raw.resize(sz(out));
    g.adj = std::move(raw);
    return kLdltOk;
}

int amdOrder(const Graph& g, Vec<int32_t>& permIn) {
    Vec<int32_t> order;
    // The 32-bit routine while the elbow room fits its indices.
    const int64_t nz = g.start[sz(g.n)];
    const bool narrow = nz + nz / 5 + 2 * static_cast<int64_t>(g.n) + 1 < std::numeric_limits<int32_t>::max();
    const int st = narrow ? runAmd<int32_t>(g, order, amd_2) : runAmd<SuiteSparse_long>(g, order, amd_l2);
    if (st != kLdltOk) return st;
    positionsFromOrder(order, permIn);
    return kLdltOk;
}

int metisOrder(const Graph& g, Vec<int32_t>& permIn) {
    const int32_t n = g.n;
    if (g.start[sz(n)] == 0) {
        permIn.resize(sz(n));
        for (int32_t i = 0; i < n; ++i) permIn[sz(i)] = i + 1;
        return kLdltOk;
    }
    if (g.start[sz(n)] > std::numeric_limits<idx_t>::max()) return kLdltFailure;
    Vec<idx_t> xadj(g.start.begin(), g.start.end()), adjncy(g.adj.begin(), g.adj.end());
    Vec<idx_t> perm(sz(n)), iperm(sz(n));
    idx_t nv = n;
    idx_t options[METIS_NOPTIONS];
    METIS_SetDefaultOptions(options);
    options[METIS_OPTION_NUMBERING] = 0;
    int rc;
    {
        std::lock_guard<std::mutex> hold(gMetisMutex);
        char* hostState = initstate(1u, gMetisRandomState, sizeof gMetisRandomState);
        rc = METIS_NodeND(&nv, xadj.data(), adjncy.data(), nullptr, options, perm.data(), iperm.data());
        setstate(hostState);
    }
    if (rc == METIS_ERROR_MEMORY) return kLdltOutOfMemory;
    if (rc != METIS_OK) return kLdltFailure;
    // iperm[i] is the position of variable i in the elimination order.
    permIn.resize(sz(n));
    for (int32_t i = 0; i < n; ++i) permIn[sz(i)] = static_cast<int32_t>(iperm[sz(i)]) + 1;
    return kLdltOk;
}

int matchedOrder(const Graph& g, int64_t nnz, const int32_t* irn, const int32_t* jcn, const double* values,
                 Vec<int32_t>& permIn) {
    const int32_t n = g.n;
    // A row whose diagonal is small beside its largest off-diagonal entry
    // cannot be a pivot alone: it is paired with the neighbour of the largest
    // entry, strongest pairs first, so that the pair stays together in the
    // order and factorises as one 2x2 block instead of being delayed.
    Vec<double> diag(sz(n), 0.0), offMax(sz(n), 0.0);
    for (int64_t k = 0; k < nnz; ++k) {
        const int32_t i = irn[k] - 1, j = jcn[k] - 1;
        const double a = std::fabs(values[k]);
        if (i == j) {
            diag[sz(i)] += values[k];
        } else {
            offMax[sz(i)] = std::max(offMax[sz(i)], a);
            offMax[sz(j)] = std::max(offMax[sz(j)], a);
        }
    }
    struct Edge {
        double weight;
        int32_t i, j;
    };
    Vec<Edge> edges;
    for (int64_t k = 0; k < nnz; ++k) {
        const int32_t i = irn[k] - 1, j = jcn[k] - 1;
        if (i == j || values[k] == 0.0) continue;
        const bool weakI = std::fabs(diag[sz(i)]) < 1e-2 * offMax[sz(i)];
        const bool weakJ = std::fabs(diag[sz(j)]) < 1e-2 * offMax[sz(j)];
        if (weakI || weakJ) edges.push_back({std::fabs(values[k]), std::min(i, j), std::max(i, j)});
    }
    std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) {
        if (a.weight != b.weight) return a.weight > b.weight;
        return a.i != b.i ? a.i < b.i : a.j < b.j;
    });
    Vec<int32_t> mate(sz(n), -1);
    for (const Edge& e : edges)
        if (mate[sz(e.i)] < 0 && mate[sz(e.j)] < 0) {
            mate[sz(e.i)] = e.j;
            mate[sz(e.j)] = e.i;
        }
    // The compressed graph: one vertex per pair or unpaired variable.
    Vec<int32_t> super(sz(n), -1), leader;
    for (int32_t i = 0; i < n; ++i) {
        if (super[sz(i)] >= 0) continue;
        super[sz(i)] = static_cast<int32_t>(leader.size());
        if (mate[sz(i)] >= 0) super[sz(mate[sz(i)])] = super[sz(i)];
        leader.push_back(i);
    }
    const int32_t ns = static_cast<int32_t>(leader.size());
    Graph c;
    {
        Vec<int32_t> ci, cj;
        for (int32_t i = 0; i < n; ++i)
            for (int64_t k = g.start[sz(i)]; k < g.start[sz(i) + 1]; ++k) {
                const int32_t a = super[sz(i)], b = super[sz(g.adj[sz(k)])];
                if (a < b) {
                    ci.push_back(a + 1);
                    cj.push_back(b + 1);
                }
            }
        const int st = buildGraph(ns, static_cast<int64_t>(ci.size()), ci.data(), cj.data(), c);
        if (st != kLdltOk) return st;
    }
    Vec<int32_t> superPos;
    const int st = amdOrder(c, superPos);
    if (st != kLdltOk) return st;
    // Expand: the members of a pair take consecutive places, the one with the
    // larger diagonal first.
    Vec<int32_t> superOrder(sz(ns));
    for (int32_t s = 0; s < ns; ++s) superOrder[sz(superPos[sz(s)] - 1)] = s;
    Vec<int32_t> order;
    order.reserve(sz(n));
    for (int32_t s : superOrder) {
        int32_t a = leader[sz(s)], b = mate[sz(a)];
        if (b >= 0 && std::fabs(diag[sz(b)]) > std::fabs(diag[sz(a)])) std::swap(a, b);
        order.push_back(a);
        if (b >= 0) order.push_back(b);
    }
    positionsFromOrder(order, permIn);
    return kLdltOk;
}

int32_t automaticOrdering(const Graph& g) {
    // Minimum degree orders small systems as well as nested dissection does,
    // at a fraction of its cost; large ones get nested dissection's sparser
    // factors and wider assembly trees.
    return g.n < kAutoNestedDissectionFrom ? kOrderAmd : kOrderMetis;
}

}  // namespace ldlt
