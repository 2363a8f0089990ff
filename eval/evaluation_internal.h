// What the evaluation files share: the serialisation of the host's routines,
// the evaluation timers and the feasibility sub-problem test.
#pragma once

#include <omp.h>

#include <atomic>
#include <exception>

#include "core/context.h"
#include "core/services.h"
#include "core/timers.h"

namespace eval_detail {

// The host's routines need not be thread-safe when concurrent_evals is 0;
// they then run one at a time across the process whenever several threads
// may evaluate: a root context with more than one thread, a mixed-integer
// solve (whose sub-solves may run in parallel), or a team of threads such as
// the finite-difference columns of findiff_numthreads.
inline bool serialiseHostCalls(const TX_context* ctx) {
    if (ctx->options.concurrent_evals != 0) return false;
    const TX_context* root = ctx->topContext ? ctx->topContext : ctx;
    return root->threadCount > 1 || root->isMip || omp_get_num_threads() > 1;
}

// Runs call() (the invocation of the host's routines) under the serialisation
// rule. An exception must not leave a critical construct (its lock would stay
// taken): it is caught inside and thrown again after it.
template <class Call>
int invokeSerialised(const TX_context* ctx, Call&& call) {
    if (!serialiseHostCalls(ctx)) return call();
    int result = 0;
    std::exception_ptr escaped;
#pragma omp critical(userEvaluation)
    {
        try {
            result = call();
        } catch (...) {
            escaped = std::current_exception();
        }
    }
    if (escaped) std::rethrow_exception(escaped);
    return result;
}

// Slot 5 is the sum of the function, gradient and Hessian slots. Other
// threads may be stopping those slots meanwhile (atomically).
inline void sumEvaluationTimes(TimerBlock* t) {
    auto read = [t](int slot) { return std::atomic_ref<float>(t->wallSeconds[slot]).load(std::memory_order_relaxed); };
    std::atomic_ref<float>(t->wallSeconds[kTimerEvalAll])
        .store(read(kTimerEvalFC) + read(kTimerEvalGA) + read(kTimerEvalH), std::memory_order_relaxed);
}

// The record of a feasibility sub-solve whose objective the layer replaces
// (role 8 or 9, slack or distance objective asked for); NULL otherwise.
inline const MipSubsolveRecord* feasibilityRecord(const TX_context* ctx) {
    if (ctx->role != kRoleMipSubsolve8 && ctx->role != kRoleMipSubsolve9) return nullptr;
    const auto* record = static_cast<const MipSubsolveRecord*>(ctx->ownerLink);
    if (!record || !record->parent) return nullptr;
    return record->slackObjective == 1 || record->distanceObjective == 1 ? record : nullptr;
}

// The gradient of 0.5 r'r: objGrad = J'r over the residual-Jacobian triplets.
void leastSquaresGradient(TX_context* ctx, const double* rsdJacValues, const double* r, double* objGrad);

}  // namespace eval_detail
