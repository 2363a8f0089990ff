// The engines behind SparseLdlt; internal to linalg/ldlt.
#pragma once

#include <dmumps_c.h>

#include <cstdint>
#include <vector>

#include "linalg/ldlt/sparse_ldlt.h"

namespace ldlt {

// The layer status for a MUMPS INFOG(1) value.
int statusFromEngine(int engineStatus);
// The test hook's status for the next call of `job` (1 analyse, 2 factorise,
// 3 solve), when one is pending; the native engine takes it like MUMPS does.
bool takeInjectedStatus(int32_t job, int32_t& engineStatus);

// Absolute null-pivot threshold for the controls and the largest entry.
double nullPivotThreshold(const LdltControls& controls, double maxAbs);

// One sequential MUMPS instance (symmetric indefinite, centralised assembled
// input). Every call into the engine holds the process-wide engine mutex.
class MumpsEngine {
public:
    MumpsEngine();
    ~MumpsEngine();
    MumpsEngine(const MumpsEngine&) = delete;
    MumpsEngine& operator=(const MumpsEngine&) = delete;

    // Arrays stay owned by the caller and must live until the next analyse
    // (irn, jcn) or factorise (values): the engine rereads them in later jobs.
    // permIn (1-based pivot positions) is read only by this call.
    int analyse(int32_t n, int64_t nnz, int32_t* irn, int32_t* jcn, double* values, const LdltControls& controls,
                int32_t ordering, int32_t* permIn, LdltInfo& info);
    // The workspace ladder runs here; hook as in SparseLdlt.
    int factorise(double* values, LdltControls& controls, double maxAbs, LdltInfo& info,
                  void (*hook)(void*, int32_t, LdltControls&), void* hookUser);
    int solve(double* rhs, int32_t nrhs, const LdltControls& controls, LdltInfo& info);
    // The pivot order of the last successful analysis: 1-based position of each variable.
    void pivotOrder(std::vector<int32_t>& permIn) const;

private:
    int run(int32_t job);
    void applyCommon(const LdltControls& controls);
    int ensureInit();

    DMUMPS_STRUC_C id_;
    bool initialised_ = false;
    int32_t workspacePct_ = 0;
};

// Dense LDL' with rook pivoting: the small-system back end and the test oracle.
// The factors are only read by solve, so several threads may solve at once.
class DenseLdlt {
public:
    // irn/jcn are 1-based entries of one triangle (summed when repeated).
    int factorise(int32_t n, const std::vector<int32_t>& irn, const std::vector<int32_t>& jcn,
                  const std::vector<double>& values, const LdltControls& controls, double maxAbs, LdltInfo& info);
    int solve(double* rhs, int32_t nrhs) const;

private:
    int32_t n_ = 0;
    std::vector<double> a_;  // column-major, lower triangle holds L and D
    std::vector<int> ipiv_;
};

// The native multifrontal engine (see native_ldlt.cpp). Factors are only read
// by solve, so several threads may solve at once; separate objects share
// nothing and may run in separate threads.
class NativeLdlt {
public:
    // irn/jcn: 1-based entries of one triangle with every diagonal present.
    // permIn (1-based pivot positions) is the order to use; empty: METIS here.
    int analyse(int32_t n, const std::vector<int32_t>& irn, const std::vector<int32_t>& jcn, LdltInfo& info,
                const std::vector<int32_t>& permIn = {});
    int factorise(const std::vector<double>& values, const LdltControls& controls, double maxAbs, LdltInfo& info);
    // refineSteps corrections against the stored matrix (irn, jcn, values).
    int solve(double* rhs, int32_t nrhs, const LdltControls& controls, const std::vector<int32_t>& irn,
              const std::vector<int32_t>& jcn, const std::vector<double>& values) const;

private:
    struct Front {
        int32_t first = 0, ncols = 0, parent = -1;  // columns first.. of the factor numbering
        std::vector<int32_t> rows;                  // symbolic rows below the columns
        int32_t ne = 0, m = 0;                      // pivots eliminated here, front order
        std::vector<int32_t> idx;                   // front indices in pivot order
        std::vector<int8_t> type;                   // 1: 1x1, 2/0: first/second of a 2x2, 3: null
        std::vector<double> d1, d2;                 // inverse of D: diagonal, 2x2 off-diagonal
        std::vector<double> L;                      // m x ne, unit diagonal implied
    };
    // A contribution block waiting for its parent: its indices and packed
    // lower triangle live on the stacks of the workspace. Fronts run in
    // postorder, so the children of a front are the blocks on top.
    struct Block {
        size_t idxAt = 0, count = 0, valAt = 0;
    };
    // Buffers of factorise, kept between calls so that a factorisation
    // allocates nothing once the sizes have been seen.
    struct Workspace {
        std::vector<int32_t> map, stackIdx;
        std::vector<Block> pending;
        std::vector<double> F, l1, l2, Lt, Wt, scratch, packL, packW, stackVal;
    };
    void solveOnce(double* x, std::vector<double>& y, std::vector<double>& loc) const;

    int32_t n_ = 0;
    bool valid_ = false;
    int64_t maxFront_ = 0;            // largest symbolic front order
    std::vector<int32_t> pos_;        // factor position of each variable
    std::vector<int64_t> colStart_;   // original entries by factor column (lower triangle)
    std::vector<int32_t> entryRow_;
    std::vector<int64_t> entrySrc_;
    std::vector<double> scale_;       // symmetric scaling by factor position (empty: none)
    std::vector<Front> fronts_;       // postorder
    std::vector<int32_t> kidStart_, kids_;  // children of each front, increasing
    int32_t maxOrder_ = 0;            // largest front order of the last factorisation (delays included)
    Workspace work_;
};

// METIS nested dissection of the symmetric pattern (1-based entries, diagonal
// and repeats allowed). permIn[i] = 1-based pivot position of variable i.
int metisOrder(int32_t n, int64_t nnz, const int32_t* irn, const int32_t* jcn, std::vector<int32_t>& permIn);

}  // namespace ldlt
