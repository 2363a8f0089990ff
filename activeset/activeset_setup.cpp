// The choices a run of the method makes once: linear solver, penalisation of
// the LP subproblem, the sizes and workspace lengths, and the solver controls.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "activeset/activeset_internal.h"
#include "activeset/working_set.h"
#include "core/memory.h"

namespace {

// Variables from which hybrid prefers MA57.
constexpr int32_t kHybridMa57Variables = 10000;
// SQP with act_qppenalty auto penalises problems with fewer constraints.
constexpr int32_t kAutoPenaltyConstraints = 1000;
// Smallest IW and A lengths of the HSL packages.
constexpr int64_t kMinHslWorkspace = 100000;

// Sums and products of sizes; one that overflows is out of memory.
int64_t add(TX_context* ctx, int64_t a, int64_t b) {
    int64_t r;
    // The builtin detects the overflow itself; testing the result of a plain a + b would come too
    // late, since signed overflow is undefined behaviour.
    if (__builtin_add_overflow(a, b, &r)) reportOutOfMemory(ctx);
    return r;
}
int64_t mul(TX_context* ctx, int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_mul_overflow(a, b, &r)) reportOutOfMemory(ctx);
    return r;
}
// A count a consumer takes as a 32-bit int.
int32_t narrow(TX_context* ctx, int64_t v) {
    if (v < 0 || v > std::numeric_limits<int32_t>::max()) reportOutOfMemory(ctx);
    return static_cast<int32_t>(v);
}

// Every length grows from e = 3 dimBound + 1 + 2 capacity, with IW half as long again. For
// dimBound 30000 and capacity 50000, e is 190001, so iw is 285001 and a is 190001; MA27 then gets
// keep 90000 and intWork 60000, MA57 280042 and 150000. Other selectors keep both of these at 0
// but still get iw and a.
ActsetWorkspace hslWorkspace(TX_context* ctx, int32_t selector, int64_t dimBound, int64_t capacity) {
    ActsetWorkspace w{};
    const int64_t e = add(ctx, add(ctx, mul(ctx, 3, dimBound), 1), mul(ctx, 2, capacity));
    w.iw = std::max(add(ctx, e, e / 2), kMinHslWorkspace);
    w.a = std::max(e, kMinHslWorkspace);
    if (selector == kActsetMa27 || selector == kActsetMa27Default) {
        w.keep = mul(ctx, 3, dimBound);
        w.intWork = mul(ctx, 2, dimBound);
    } else if (selector == kActsetMa57) {
        w.keep = add(ctx, add(ctx, mul(ctx, 6, dimBound), mul(ctx, 2, capacity)), 42);
        w.intWork = mul(ctx, 5, dimBound);
    }
    return w;
}

// A result of 0 means the selector has no LDL personality, and setupActsetSolverControls then sets
// up no solver words.
int32_t personalityOf(int32_t selector) {
    switch (selector) {
        case kActsetMa27Default:
        case kActsetMa27: return ldlt::kSolverMa27;
        case kActsetMa57: return ldlt::kSolverMa57;
        case kActsetPardiso: return ldlt::kSolverPardiso;
        default: return 0;
    }
}

}  // namespace

// MA97 and MA86 are rewritten to hybrid in the context itself, so later readers see the
// replacement, while the MA27 or MA57 picked for hybrid is only returned. The pick turns on n
// alone: 9999 gives MA27, 10000 gives MA57. Any other setting is returned unchanged, so its option
// code must equal the matching selector constant.
int32_t chooseActsetLinsolver(TX_context* ctx, int32_t n) {
    if (ctx->effectiveLinsolver == TX_LINSOLVER_MA97 || ctx->effectiveLinsolver == TX_LINSOLVER_MA86)
        ctx->effectiveLinsolver = TX_LINSOLVER_HYBRID;
    if (ctx->effectiveLinsolver == TX_LINSOLVER_HYBRID) return n < kHybridMa57Variables ? kActsetMa27 : kActsetMa57;
    return ctx->effectiveLinsolver;
}

// Algorithm 3 and the mixed-integer mode penalise whatever act_qppenalty says. The auto setting
// compares the host's constraint count app_m, so 999 constraints are penalised and 1000 are not.
bool chooseConstraintPenalty(const TX_context* ctx, bool misqpMode) {
    if (ctx->effectiveAlgorithm == 3 || misqpMode) return true;
    switch (ctx->options.act_qppenalty) {
        case 1: return true;
        case -1: return ctx->app_m < kAutoPenaltyConstraints;
        default: return false;
    }
}

// A crossover run never gets the nonlinear-only mode: with act_lppenalty 2 it still penalises all
// rows.
int32_t chooseLpPenaltyMode(const TX_context* ctx, bool penalize, bool linearProgram) {
    if (!penalize || linearProgram) return kLpPenaltyNone;
    if (ctx->options.act_lppenalty == 2 && !ctx->crossoverMode) return kLpPenaltyNonlinear;
    return kLpPenaltyAll;
}

// Flags start at 1 and are cleared by each diagonal entry found, so duplicate entries do no harm;
// the count is taken in a separate pass for that reason. With n = 3 and entries (0,0), (0,2),
// (2,2) the flags end as 0, 1, 0 and the result is 1. That result enlarges the KKT capacity in
// computeActiveSetSizes.
int64_t flagHessLacksDiag(const ActiveSetProblem& p, int32_t hessopt, bool sqp, int32_t* flags) {
    const bool marks = sqp && (hessopt == TX_HESSOPT_EXACT || hessopt == TX_HESSOPT_LBFGS ||
                               hessopt == kHessoptGaussNewton);
    std::fill(flags, flags + p.n, marks ? 1 : 0);
    if (!marks) return 0;
    for (int64_t k = 0; k < p.nnzH; ++k)
        if (p.hessRow[k] == p.hessCol[k]) flags[p.hessRow[k]] = 0;
    int64_t count = 0;
    for (int32_t j = 0; j < p.n; ++j) count += flags[j];
    return count;
}

// A ranged constraint counts once as an inequality and once as a range, because it owns two rows.
// One with 3 Jacobian entries adds 3 to rowJacEntries and 3 to rangeJacEntries, which later sum to
// the 6 nonzeros of its two rows.
ActiveSetCounts countActiveSetProblem(const ActiveSetProblem& p, int32_t lpPenaltyMode, int64_t hessLacksDiag) {
    ActiveSetCounts c{};
    c.n = p.n;
    c.m = p.m;
    c.pairs = p.numPairs;
    c.hessEntries = p.nnzH;
    c.hessLacksDiag = hessLacksDiag;
    int64_t nonlinearEqualities = 0;
    int64_t nonlinearIneqRows = 0;
    for (int32_t i = 0; i < p.m; ++i) {
        const int32_t kind = p.conKind[i];
        const bool nonlinear = !isLinearConstraint(p, i);
        if (kind == kConEquality) {
            ++c.equalities;
            nonlinearEqualities += nonlinear;
        } else if (kind == kConLower || kind == kConUpper || kind == kConRanged) {
            ++c.inequalities;
            const int64_t rows = kind == kConRanged ? 2 : 1;
            c.ranges += rows - 1;
            if (nonlinear) nonlinearIneqRows += rows;
        }
    }
    for (int64_t k = 0; k < p.nnzJ; ++k) {
        const int32_t kind = p.conKind[p.jacCon[k]];
        // This test relies on the row-owning kinds lying between kConLower and kConEquality in the
        // enum; entries of other kinds belong to no row and are skipped.
        if (kind < kConLower || kind > kConEquality) continue;
        ++c.rowJacEntries;
        if (kind == kConRanged) ++c.rangeJacEntries;
    }
    // Mode 2 penalises exactly the rows of nonlinear constraints and the pair
    // rows, so that the counts match the elastic columns the LP gets.
    if (lpPenaltyMode == kLpPenaltyAll) {
        c.penalizedEqualities = c.equalities;
        c.penalizedInequalities = c.inequalities + c.ranges + c.pairs;
    } else if (lpPenaltyMode == kLpPenaltyNonlinear) {
        c.penalizedEqualities = nonlinearEqualities;
        c.penalizedInequalities = nonlinearIneqRows + c.pairs;
    }
    return c;
}

// Sums stay in 64 bits and are narrowed only where a 32-bit count is stored or must fit. The
// result is built in a local and copied to out at the end.
void computeActiveSetSizes(TX_context* ctx, const ActiveSetCounts& c, int32_t selector, int32_t lpPenaltyMode,
                           ActiveSetSizes* out) {
    ActiveSetSizes z{};
    z.n = narrow(ctx, c.n);
    z.m = narrow(ctx, c.m);
    z.equalities = narrow(ctx, c.equalities);
    z.ranges = narrow(ctx, c.ranges);
    z.pairs = narrow(ctx, c.pairs);
    const int64_t ineqRows = add(ctx, add(ctx, c.inequalities, c.ranges), c.pairs);
    const int64_t rows = add(ctx, c.equalities, ineqRows);
    z.rowCount = narrow(ctx, rows);
    z.ineqRows = narrow(ctx, ineqRows);
    // The systems' order is n plus at most min(n, R) working rows.
    narrow(ctx, add(ctx, c.n, std::min(c.n, rows)));

    const bool penalized = lpPenaltyMode != kLpPenaltyNone;
    z.penalizedEqualities = penalized ? narrow(ctx, c.penalizedEqualities) : 0;
    z.penalizedInequalities = penalized ? narrow(ctx, c.penalizedInequalities) : 0;
    // A penalised equality needs two elastic columns, one for each sign of its violation, and an
    // inequality row needs one.
    const int64_t elastic = add(ctx, mul(ctx, 2, z.penalizedEqualities), z.penalizedInequalities);
    const int64_t allElastic = add(ctx, mul(ctx, 2, c.equalities), ineqRows);
    // The narrowed value is dropped: the call only checks that the column count fits. The capacity
    // below assumes every row elastic, so n = 10 with 4 equalities and 6 inequality rows gives 10
    // + 8 + 6 = 24.
    narrow(ctx, add(ctx, c.n, elastic));
    z.lpColumnCapacity = narrow(ctx, add(ctx, c.n, allElastic));

    z.rangeJacEntries = c.rangeJacEntries;
    // Ranged entries are added a second time for the second row, and each pair row holds two
    // entries.
    z.rowJacobianNonzeros = add(ctx, add(ctx, c.rowJacEntries, c.rangeJacEntries), mul(ctx, 2, c.pairs));
    z.lpNonzeros = add(ctx, z.rowJacobianNonzeros, elastic);
    z.lpNonzeroCapacity = add(ctx, z.rowJacobianNonzeros, allElastic);
    z.systemDimBound = add(ctx, rows, mul(ctx, 2, c.n));
    z.augCapacity = add(ctx, z.rowJacobianNonzeros, mul(ctx, 3, c.n));
    z.hessLacksDiag = c.hessLacksDiag;
    z.kktCapacity = add(ctx, add(ctx, add(ctx, z.rowJacobianNonzeros, c.hessEntries), c.hessLacksDiag),
                        mul(ctx, 2, c.n));
    z.qrMaxDim = std::max(rows, c.n);
    z.qrWorkLength = add(ctx, mul(ctx, 66, z.qrMaxDim), 64);
    z.ma57RealWork = z.systemDimBound;
    // The second length wins only when equalities exceed 2n + 3: n = 2 with 8 equalities and no
    // other rows gives 18 against 19.
    z.workLength = std::max(add(ctx, add(ctx, rows, mul(ctx, 3, c.n)), 4),
                            add(ctx, add(ctx, add(ctx, c.n, c.equalities), rows), 1));
    z.augWorkspace = hslWorkspace(ctx, selector, z.systemDimBound, z.augCapacity);
    z.kktWorkspace = hslWorkspace(ctx, selector, z.systemDimBound, z.kktCapacity);
    *out = z;
}

// Needs s.actsetLinsolver, s.sqp and s.sizes already set, since the codes and workspace lengths
// are read from them.
void setupActsetSolverControls(TX_context* ctx, ActiveSetState& s) {
    const OptionsBlock& o = ctx->options;
    ldlt::SolverSetup setup;
    setup.activeSet = 1;
    setup.pivottol = o.linsolver_pivottol;
    setup.linsolverThreads = o.linsolver_numthreads;
    setup.ooc = o.linsolver_ooc;
    setup.engineThreads = ldlt::ldltThreadsFor(ctx);
    const int32_t code = personalityOf(s.actsetLinsolver);
    s.aug.code = code;
    // Without SQP the KKT system keeps code 0 and its words are not set up.
    s.kkt.code = s.sqp ? code : 0;
    s.aug.workspace = s.sizes.augWorkspace;
    s.kkt.workspace = s.sizes.kktWorkspace;
    if (code == 0) return;
    setup.isKkt = 0;
    ldlt::setupSolverWords(s.aug.words, code, setup);
    if (!s.sqp) return;
    // The same setup record serves both systems; only this flag changes between the two calls.
    setup.isKkt = 1;
    ldlt::setupSolverWords(s.kkt.words, code, setup);
}
