// Mixed-integer SQP: the continuous driver runs once with algorithm 4, under
// the mixed-integer time limits, and the mixed-integer call maps its result.
#include "mip/misqp.h"

#include "core/memory.h"
#include "platform/mutex.h"
#include "eval/solve_driver.h"

struct MisqpSolver {
    TX_context* context;
    MinlpSolver* owner;
    int32_t debugLevel;
    FILE* debugLog;
    const double* lowerBounds;  // n, owned by the MinlpSolver
    const double* upperBounds;
    int32_t unset;
};

namespace {

// The options the inner solve changes for itself and gives back afterwards;
// the time limits it takes from the mixed-integer ones stay.
struct SavedOptions {
    int32_t algorithm;
    int32_t datacheck;
    int32_t derivcheck;
    int32_t presolve;
};

// The inner solve takes the lock itself; the outer call takes it back on
// every way out.
class LockReleased {
public:
    explicit LockReleased(TX_context* ctx) : ctx_(ctx) { ctx_->lock->unlock(); }
    ~LockReleased() { ctx_->lock->lock(); }
    LockReleased(const LockReleased&) = delete;
    LockReleased& operator=(const LockReleased&) = delete;

private:
    TX_context* ctx_;
};

}  // namespace

MisqpSolver* MISQPcreate(int debugLevel, FILE* debugLog, MinlpSolver* s, const double* lowerBounds,
                         const double* upperBounds) {
    MisqpSolver* m = nullptr;
    resizeByteArray(s->context, &m, sizeof(MisqpSolver));
    m->context = s->context;
    m->owner = s;
    m->debugLevel = debugLevel;
    m->debugLog = debugLog;
    m->lowerBounds = lowerBounds;
    m->upperBounds = upperBounds;
    m->unset = -1;
    return m;
}

int MISQPrun(MisqpSolver* m, double* x, double* lambda, int, double* obj, double* c, double*, double*, double*,
             double*, void*) {
    TX_context* ctx = m->context;
    OptionsBlock& o = ctx->options;
    const SavedOptions saved{o.algorithm, o.datacheck, o.derivcheck, o.presolve};
    o.algorithm = 4;
    o.datacheck = 0;
    o.derivcheck = 0;
    o.maxtime_cpu = o.mip_maxtime_cpu;
    o.maxtime_real = o.mip_maxtime_real;
    const int32_t solving = ctx->solving;
    ctx->solving = 0;
    ctx->solvePhase = kPhaseSetUp;
    ctx->quietCharacteristics = 1;
    ctx->work.statusWord = kStatusReady;

    int rc = 0;
    {
        const LockReleased released(ctx);
        rc = TXR_solve(ctx, x, lambda, 0, obj, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    // The mixed-integer call is still running: the host's calls stay refused
    // until it returns.
    ctx->solving = solving;
    o.algorithm = saved.algorithm;
    o.datacheck = saved.datacheck;
    o.derivcheck = saved.derivcheck;
    o.presolve = saved.presolve;
    if (c) TXR_get_constraint_values(ctx, c);
    return rc;
}

void MISQPfree(MisqpSolver** slot) { freeArray(slot); }
