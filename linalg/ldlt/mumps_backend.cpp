// The sequential MUMPS back end.
//
// Separate MUMPS instances running in separate threads corrupt each other's
// memory with the library we link (its load-balancing module keeps process-wide
// state), so every call into the engine holds one process-wide mutex.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

#include "linalg/ldlt/backends.h"

namespace ldlt {

namespace {

std::mutex gEngineMutex;

// Test hook state, guarded by gEngineMutex.
struct Injection {
    int32_t job = 0;
    int32_t status = 0;
    int32_t count = 0;
} gInjection;
std::atomic<bool> gInjectionArmed{false};  // read without the mutex on every native call

constexpr int kUseCommWorld = -987654;  // the sequential library's stand-in communicator

// INFOG counts that do not fit an int are stored negated, in millions.
int64_t engineCount(int v) { return v < 0 ? -static_cast<int64_t>(v) * 1000000 : v; }

bool workspaceTooSmall(int st) { return st == -8 || st == -9; }

}  // namespace

int statusFromEngine(int st) {
    if (st >= 0) return kLdltOk;
    switch (st) {
        case -5:   // analysis: real workspace allocation
        case -7:   // analysis: integer workspace allocation
        case -13:  // allocation failure in factorise or solve
        case -19:  // working memory cap too small
            return kLdltOutOfMemory;
        case -6:   // structurally singular
        case -10:  // numerically singular
            return kLdltZeroPivot;
        case -2:   // nnz out of range
        case -4:   // bad pivot order
        case -16:  // n out of range
            return kLdltBadInput;
        default:
            return kLdltFailure;
    }
}

namespace {

int engineOrdering(int32_t ordering) {
    switch (ordering) {
        case kOrderAmd: return 0;
        case kOrderMetis: return 1;  // the pivot order given in perm_in
        case kOrderScotch: return 3;
        default: return 7;
    }
}

// True when minimum degree would spend long on dense rows: rows of the
// symmetric pattern with more than 10 sqrt(n) entries off the diagonal, whose
// squared lengths (what the plain ordering's time grows with) add up to more
// than kDenseRowWork. Below that the plain ordering takes a few hundredths of
// a second and its sparser factors pay for it.
constexpr double kDenseRowWork = 5e7;

bool hasCostlyDenseRows(int32_t n, int64_t nnz, const int32_t* irn, const int32_t* jcn) {
    const int64_t limit = std::max<int64_t>(100, static_cast<int64_t>(10.0 * std::sqrt(static_cast<double>(n))));
    if (nnz <= limit) return false;
    std::vector<int64_t> degree(static_cast<size_t>(n), 0);
    for (int64_t k = 0; k < nnz; ++k) {
        const int32_t i = irn[k], j = jcn[k];
        if (i == j || i < 1 || j < 1 || i > n || j > n) continue;
        ++degree[static_cast<size_t>(i - 1)];
        ++degree[static_cast<size_t>(j - 1)];
    }
    double work = 0.0;
    for (const int64_t d : degree)
        if (d > limit) work += static_cast<double>(d) * static_cast<double>(d);
    return work > kDenseRowWork;
}

}  // namespace

void ldltInjectEngineStatus(int32_t job, int32_t engineStatus, int32_t count) {
    std::lock_guard<std::mutex> hold(gEngineMutex);
    gInjection = {job, engineStatus, count > 0 ? count : 0};
    gInjectionArmed.store(gInjection.count > 0, std::memory_order_relaxed);
}

bool takeInjectedStatus(int32_t job, int32_t& engineStatus) {
    if (!gInjectionArmed.load(std::memory_order_relaxed)) return false;
    std::lock_guard<std::mutex> hold(gEngineMutex);
    if (gInjection.count <= 0 || gInjection.job != job) return false;
    if (--gInjection.count == 0) gInjectionArmed.store(false, std::memory_order_relaxed);
    engineStatus = gInjection.status;
    return true;
}

double nullPivotThreshold(const LdltControls& c, double maxAbs) {
    if (c.nullPivotTol < 0) return -c.nullPivotTol;
    return (c.nullPivotTol > 0 ? c.nullPivotTol : kDefaultNullPivotTol) * maxAbs;
}

MumpsEngine::MumpsEngine() : id_{} {}

MumpsEngine::~MumpsEngine() {
    if (!initialised_) return;
    id_.job = -2;
    std::lock_guard<std::mutex> hold(gEngineMutex);
    dmumps_c(&id_);
}

int MumpsEngine::run(int32_t job) {
    std::lock_guard<std::mutex> hold(gEngineMutex);
    if (gInjection.count > 0 && gInjection.job == job) {
        if (--gInjection.count == 0) gInjectionArmed.store(false, std::memory_order_relaxed);
        id_.infog[0] = gInjection.status;
        id_.infog[1] = 0;
        return gInjection.status;
    }
    id_.job = job;
    dmumps_c(&id_);
    return id_.infog[0];
}

int MumpsEngine::ensureInit() {
    if (initialised_) return kLdltOk;
    id_ = DMUMPS_STRUC_C{};
    id_.par = 1;
    id_.sym = 2;  // general symmetric: indefinite LDL'
    id_.comm_fortran = kUseCommWorld;
    const int st = run(-1);
    if (st < 0) return statusFromEngine(st) == kLdltOutOfMemory ? kLdltOutOfMemory : kLdltFailure;
    initialised_ = true;
    return kLdltOk;
}

void MumpsEngine::applyCommon(const LdltControls& c) {
    // The engine prints nothing: errors, diagnostics, statistics, level.
    id_.icntl[0] = -1;
    id_.icntl[1] = -1;
    id_.icntl[2] = -1;
    id_.icntl[3] = 0;
    id_.icntl[4] = 0;    // assembled input
    id_.icntl[12] = 1;   // root factorised without ScaLAPACK: exact inertia
    id_.icntl[17] = 0;   // centralised input
    id_.icntl[19] = 0;   // dense right-hand sides
    id_.icntl[20] = 0;   // centralised solution
    id_.icntl[21] = 0;   // in core: the out-of-core mode reads directories from the environment
    id_.icntl[22] = c.memoryLimitMb > 0 ? c.memoryLimitMb : 0;
    id_.icntl[23] = c.detectNullPivots ? 1 : 0;
    id_.icntl[7] = c.scaling ? 77 : 0;
    id_.icntl[9] = c.refineSteps > 0 ? c.refineSteps : 0;
    if (workspacePct_ > 0) id_.icntl[13] = workspacePct_;
    id_.cntl[0] = c.pivotThreshold > 0 ? c.pivotThreshold : 0.0;
    // Relative null-pivot thresholds are taken against the engine's norm of the
    // (scaled) matrix; absolute ones are passed negated.
    id_.cntl[2] = c.nullPivotTol < 0 ? c.nullPivotTol : (c.nullPivotTol > 0 ? c.nullPivotTol : kDefaultNullPivotTol);
    id_.cntl[4] = 0.0;  // null pivots fixed to one, their rows zeroed
}

int MumpsEngine::analyse(int32_t n, int64_t nnz, int32_t* irn, int32_t* jcn, double* values, const LdltControls& c,
                         int32_t ordering, int32_t* permIn, LdltInfo& info) {
    const int init = ensureInit();
    if (init != kLdltOk) return init;
    if (c.workspacePct > 0 && workspacePct_ < c.workspacePct) workspacePct_ = c.workspacePct;
    applyCommon(c);
    id_.n = n;
    id_.nnz = nnz;
    id_.irn = irn;
    id_.jcn = jcn;
    id_.a = values;
    id_.perm_in = permIn;
    id_.cntl[3] = c.staticPivot >= 0 ? c.staticPivot : -1.0;  // the exact value is set per factorisation
    id_.icntl[6] = engineOrdering(ordering);
    // Plain minimum degree spends time quadratic in the length of dense rows
    // (an LP row over every column, a column in every row): the variant that
    // sets quasi-dense rows aside orders such patterns in a fraction of it.
    if (ordering == kOrderAmd && hasCostlyDenseRows(n, nnz, irn, jcn)) id_.icntl[6] = 6;
    // A matching needs the values; without them no maximum transversal is run.
    const bool compressed = c.compressedOrdering && values && ordering != kOrderMetis;
    id_.icntl[5] = compressed ? 7 : 0;
    id_.icntl[11] = compressed ? 2 : 1;
    const int st = run(1);
    id_.perm_in = nullptr;
    info.engineStatus = st;
    info.engineDetail = id_.infog[1];
    if (st < 0) return statusFromEngine(st);
    info.predictedFlops = id_.rinfog[0];
    info.predictedRealSpace = engineCount(id_.infog[2]);
    info.predictedIntSpace = engineCount(id_.infog[3]);
    info.predictedFactorEntries = engineCount(id_.infog[19]);
    return kLdltOk;
}

int MumpsEngine::factorise(double* values, LdltControls& c, double maxAbs, LdltInfo& info,
                           void (*hook)(void*, int32_t, LdltControls&), void* hookUser) {
    id_.a = values;
    for (int32_t attempt = 0;; ++attempt) {
        applyCommon(c);
        double staticPivot = c.staticPivot;
        if (staticPivot > 0 && c.staticPivotRelative) staticPivot *= maxAbs;
        id_.cntl[3] = staticPivot >= 0 ? staticPivot : -1.0;
        const int st = run(2);
        info.engineStatus = st;
        info.engineDetail = id_.infog[1];
        if (!workspaceTooSmall(st)) break;
        if (attempt >= c.maxWorkspaceRetries) return kLdltOutOfMemory;
        ++info.workspaceRetries;
        if (hook) hook(hookUser, info.workspaceRetries, c);
        const int pct = workspacePct_ > 0 ? workspacePct_ : (id_.icntl[13] > 0 ? id_.icntl[13] : 20);
        workspacePct_ = pct + pct / 4 + 20;
    }
    info.workspacePct = workspacePct_;
    const int st = info.engineStatus;
    const int32_t n = id_.n;
    info.negEig = id_.infog[11];
    if (st < 0) {
        const int status = statusFromEngine(st);
        if (status == kLdltZeroPivot) {
            // INFOG(2): pivots eliminated before the stop (-10), structural rank (-6).
            info.rank = id_.infog[1];
            info.nullPivots = n - info.rank;
        }
        return status;
    }
    info.nullPivots = id_.infog[27];
    info.perturbed = id_.infog[24];
    info.rank = n - static_cast<int32_t>(info.nullPivots);
    info.realSpaceUsed = engineCount(id_.infog[8]);
    info.intSpaceUsed = engineCount(id_.infog[9]);
    info.factorEntries = engineCount(id_.infog[28]);
    return info.nullPivots > 0 ? kLdltSingular : kLdltOk;
}

void MumpsEngine::pivotOrder(std::vector<int32_t>& permIn) const {
    permIn.assign(id_.sym_perm, id_.sym_perm + id_.n);
}

int MumpsEngine::solve(double* rhs, int32_t nrhs, const LdltControls& c, LdltInfo& info) {
    id_.icntl[9] = c.refineSteps > 0 ? c.refineSteps : 0;
    id_.rhs = rhs;
    id_.nrhs = nrhs;
    id_.lrhs = id_.n;
    const int st = run(3);
    id_.rhs = nullptr;
    info.engineStatus = st;
    info.engineDetail = id_.infog[1];
    if (st >= 0) return kLdltOk;
    const int status = statusFromEngine(st);
    return status == kLdltOutOfMemory ? status : kLdltFailure;
}

}  // namespace ldlt
