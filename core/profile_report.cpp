// The report that closes a debug file set: the processor, the total times
// and where they went, and the counts of the algorithm that ran.
#include <cstdio>

#include "core/debug_files.h"
#include "core/timers.h"
#include "tarvex.h"

namespace {

// Turns the timers and counters a solve has gathered in its context into plain text on streams the
// caller has already opened. The barrier and active-set reports both start with the same head,
// which prints the processor block and then the shared timing totals, and go on with their own
// lines. Times come from the context's wall-clock slots and counts from its SolveCounters. Nothing
// here changes either of them or closes a stream, so the caller keeps ownership of the files.
// Percentages are taken against the elapsed solve time, so the figures mean most once the solve is
// over.
constexpr const char* kRule = "---------------------------------------\n";
// Characters of release text asked for, without the terminator. TXR_get_release writes "Tarvex "
// first, which takes 7 of the 14, so at most 7 characters of the release itself appear in the
// heading.
constexpr int kReleaseChars = 14;

// 100 x t over the real seconds of the solve so far, in single precision (a
// solve of no measurable length gives what the runtime makes of it).
float share(float seconds, float total) { return 100.0f * seconds / total; }

// Accumulated wall seconds of one timer. The index is not checked, so s must be one of the timer
// constants that index wallSeconds.
float slot(const TX_context* ctx, int s) { return ctx->timers->wallSeconds[s]; }

// Returns a printf format, not finished text. Each string, the default included, holds exactly one
// %d, because the caller always passes the code as the single argument; a new case must keep to
// that. Code 10 prints "branch: AVX2 (10)", while a code not listed, say 99, prints "branch: 99".
const char* branchFormat(int32_t code) {
    switch (code) {
        case 1: return "branch: off (%d)\n";
        case 2: return "branch: auto (%d)\n";
        case 3: return "branch: compatible (%d)\n";
        case 4: return "branch: SSE2 (%d)\n";
        case 5: return "branch: SSE3 (%d)\n";
        case 6: return "branch: SSSE3 (%d)\n";
        case 7: return "branch: SSE41 (%d)\n";
        case 8: return "branch: SSE42 (%d)\n";
        case 9: return "branch: AVX (%d)\n";
        case 10: return "branch: AVX2 (%d)\n";
        case 11: return "branch: AVX512_MIC (%d)\n";
        case 12: return "branch: AVX512 (%d)\n";
        case 13: return "branch: AVX512_MIC_E1 (%d)\n";
        case 14: return "branch: AVX512_E1 (%d)\n";
        default: return "branch: %d\n";
    }
}

// "%s (<algorithm>)\n\n", the processor and the shared timing lines.
void reportHead(TX_context* ctx, FILE* f, const char* algorithm) {
    // The extra byte is needed: TXR_get_release fills the requested length and then writes the
    // terminator at release[length], here index 14.
    char release[kReleaseChars + 1];
    TXR_get_release(kReleaseChars, release);
    std::fprintf(f, "%s (%s)\n\n", release, algorithm);
    printCpuInfo(ctx, ctx->cpuInfo, f);
    std::fputs("Timing information\n", f);
    std::fputs(kRule, f);
    printTimingTotals(ctx, f);
}

// Extra LP iterations as a fraction of all of them (not a percentage).
float fractionOf(int32_t part, int32_t all) {
    // Guards the division, so a run without LP iterations prints 0.00 instead of a NaN. For
    // example, 30 extra iterations out of 120 give 0.25.
    return all > 0 ? static_cast<float>(part) / static_cast<float>(all) : 0.0f;
}

}  // namespace

// Accepts a null cpu. The block keeps its layout in that case, because the values then come from a
// value-initialised record.
void printCpuInfo(TX_context*, const CpuInfo* cpu, FILE* f) {
    const CpuInfo none{};
    // Both operands are const lvalues of the same type, so this binds a reference and copies
    // nothing; none must therefore outlive c, which it does by being declared first.
    const CpuInfo& c = cpu ? *cpu : none;
    std::fputs("CPU information\n", f);
    std::fputs(kRule, f);
    std::fprintf(f, "vendor: %s\n", c.vendor);
    std::fprintf(f, "model:  %s\n", c.brand);
    // The two maker lines appear only when their flag is set, so the number of lines in this block
    // varies with the processor.
    if (c.isIntel) std::fprintf(f, "isIntel: %d\n", c.isIntel);
    if (c.isAMD) std::fprintf(f, "isAMD:   %d\n", c.isAMD);
    std::fprintf(f, "Number of processors = %d\n", c.processorCount);
    std::fprintf(f, "Hyper threaded: %d\n", c.hyperThreading);
    std::fprintf(f, "SSE:    %d\n", c.sse);
    std::fprintf(f, "SSE2:   %d\n", c.sse2);
    std::fprintf(f, "SSE3:   %d\n", c.sse3);
    std::fprintf(f, "SSE41:  %d\n", c.sse41);
    std::fprintf(f, "SSE42:  %d\n", c.sse42);
    std::fprintf(f, "AVX:    %d\n", c.avx);
    std::fprintf(f, "AVX2:   %d\n", c.avx2);
    // The code is used twice: once to choose the format and once to fill its %d.
    std::fprintf(f, branchFormat(c.mklBranch), c.mklBranch);
    std::fputs("\n", f);
}

// Can be called on its own or through reportHead. Lines with a share divide by the one total read
// at the top, so they agree with each other and with the total printed first: 2 s of evaluation in
// an 8 s solve shows as 25.0%. The timed parts may overlap, so the shares need not add up to 100.
void printTimingTotals(TX_context* ctx, FILE* f) {
    const TimerBlock* t = ctx->timers;
    const SolveCounters& k = ctx->counters;
    // Taken through elapsedTime rather than from the slot, and read once so that a timer still
    // running cannot give each line a different denominator.
    const float total = elapsedTime(t, kTimerSolve);
    // The format must take a double, an int and a double in that order. It is passed as a run-time
    // string, so a mismatch may go unnoticed by the compiler.
    auto line = [&](const char* format, float seconds, int32_t count) {
        std::fprintf(f, format, static_cast<double>(seconds), count, static_cast<double>(share(seconds, total)));
    };
    // The Hessian lines show nothing of a kind never evaluated.
    auto hessianLine = [&](const char* format, int32_t count) {
        // With a count of 0 the slot is not read and no division takes place, so the line shows
        // zeros even when the total is 0.
        const float seconds = count > 0 ? slot(ctx, kTimerEvalH) : 0.0f;
        const float part = count > 0 ? share(seconds, total) : 0.0f;
        std::fprintf(f, format, static_cast<double>(seconds), count, static_cast<double>(part));
    };
    std::fprintf(f, "Total solution time (real) ............ %10.3f  (CPU time = %8.3f)\n", static_cast<double>(total),
                 static_cast<double>(elapsedCpuTime(t, kCpuTimerSolve)));
    std::fprintf(f, "Total evaluation time ................. %10.3f           (%4.1f%% real time)\n",
                 static_cast<double>(slot(ctx, kTimerEvalAll)),
                 static_cast<double>(share(slot(ctx, kTimerEvalAll), total)));
    line("  Function/constraint eval time/count . %10.3f /%7d  (%4.1f%% )\n", slot(ctx, kTimerEvalFC), k.funcEvals);
    line("  Gradient/Jacobian eval time/count ... %10.3f / %6d  (%4.1f%% )\n", slot(ctx, kTimerEvalGA), k.gradEvals);
    hessianLine("  Hessian evaluation time/count ....... %10.3f / %6d  (%4.1f%% )\n", k.hessEvals);
    hessianLine("  Hessian-vector eval time/count ...... %10.3f / %6d  (%4.1f%% )\n", k.hessVecEvals);
    std::fprintf(f, "Internal evaluation time .............. %10.3f\n",
                 static_cast<double>(slot(ctx, kTimerInternalEval)));
    std::fprintf(f, "Total BLAS time ....................... %10.3f           (%4.1f%% )\n",
                 static_cast<double>(slot(ctx, kTimerBlas)), static_cast<double>(share(slot(ctx, kTimerBlas), total)));
    // The cast makes the argument match the int that %7d expects.
    line("Total LAPACK calls time/count ......... %10.3f /%7d  (%4.1f%% )\n", slot(ctx, kTimerLapack),
         static_cast<int32_t>(k.lapackCalls));
    std::fprintf(f, "Presolve time ......................... %10.3f           (%4.1f%% )\n",
                 static_cast<double>(slot(ctx, kTimerPresolve)),
                 static_cast<double>(share(slot(ctx, kTimerPresolve), total)));
    std::fprintf(f, "Load time ............................. %10.3f\n", static_cast<double>(slot(ctx, kTimerModelLoad)));
    std::fprintf(f, "Setup time ............................ %10.3f\n",
                 static_cast<double>(slot(ctx, kTimerAlgorithmSetup)));
    // Pushes the totals out before the algorithm's own section is written.
    std::fflush(f);
}

// Writes the shared head, then the time of each phase with its count where there is one, then the
// iteration counters. The phase times carry no percentage, so the solve total is not needed here.
void printBarrierProfile(TX_context* ctx, FILE* f) {
    const SolveCounters& k = ctx->counters;
    reportHead(ctx, f, "Barrier Algorithm");
    auto seconds = [&](const char* format, int s) { std::fprintf(f, format, static_cast<double>(slot(ctx, s))); };
    auto counted = [&](const char* format, int s, int32_t count) {
        std::fprintf(f, format, static_cast<double>(slot(ctx, s)), count);
    };
    seconds("Time solving Normal subproblem ........ %10.3f\n", kTimerBarrierIterations);
    seconds("Time solving Tangential subproblem .... %10.3f\n", kTimerCgSteps);
    seconds("Time computing LS multipliers ......... %10.3f\n", kTimerMultipliers);
    counted("Av Product time/count ................. %10.3f / %6d\n", kTimerSpMV, k.matVecProducts);
    counted("ATv Product time/count ................ %10.3f / %6d\n", kTimerSpMVTransposed, k.matTransVecProducts);
    counted("ATA Product time/count ................ %10.3f / %6d\n", kTimerAtA, k.ataProducts);
    counted("Hv Product time/count ................. %10.3f / %6d\n", kTimerSpMVSymmetric, k.symMatVecProducts);
    // The AUG lines pair the kTimerAug slots with the aug counters, and the KKT lines below pair
    // the kTimerNewton slots with the kkt counters. Time and count are matched only by these
    // argument lists, so change them together.
    counted("AUG Form time/count ................... %10.3f / %6d\n", kTimerAugAssembly, k.augAssemblies);
    counted("AUG Analyze time/count ................ %10.3f / %6d\n", kTimerAugAnalyse, k.augAnalyses);
    counted("AUG Factorization time/count .......... %10.3f / %6d\n", kTimerAugFactor, k.augFactorisations);
    counted("AUG Backsolve time/count .............. %10.3f / %6d\n", kTimerAugSolve, k.augSolves);
    counted("KKT Form time/count ................... %10.3f / %6d\n", kTimerNewtonAssembly, k.kktAssemblies);
    counted("KKT Analyze time/count ................ %10.3f / %6d\n", kTimerNewtonAnalyse, k.kktAnalyses);
    counted("KKT Factorization time/count .......... %10.3f / %6d\n", kTimerNewtonFactor, k.kktFactorisations);
    counted("KKT Backsolve time/count .............. %10.3f / %6d\n", kTimerNewtonSolve, k.kktSolves);
    // Shares of the major iterations, not percentages; a run without one
    // prints what the runtime makes of 0 / 0.
    const float major = static_cast<float>(k.iterations);
    std::fputs("\nCounters\n", f);
    std::fputs(kRule, f);
    std::fprintf(f, "# Major Iterations (barrier) ..........%10d\n", k.iterations);
    std::fprintf(f, "# Minor Iterations (barrier) ..........%10d\n", k.minorIterations);
    std::fprintf(f, "# Global Phases (barrier) .............%10d\n", k.globalPhases);
    std::fprintf(f, "# Global Iterations (barrier) .........%10d\n", k.globalIterations);
    // Dividing by the float major keeps the fraction: 5 global iterations in 20 major ones print
    // 0.25, where integer division would give 0. The doubled percent sign prints as one literal
    // character.
    std::fprintf(f, "%% Global Iterations (barrier) .........    %6.2f\n",
                 static_cast<double>(static_cast<float>(k.globalIterations) / major));
    std::fprintf(f, "# Restoration Iterations (barrier) ....%10d\n", k.restorationIterations);
    std::fprintf(f, "%% Restoration Iterations (barrier) ....    %6.2f\n",
                 static_cast<double>(static_cast<float>(k.restorationIterations) / major));
    std::fprintf(f, "# Hessian Perturbations (barrier) .....%10d\n", k.hessPerturbations);
    std::fputs(kRule, f);
    std::fflush(f);
}

// Writes to two streams: f receives the timing report and must be valid, while lp receives the
// table of subproblem counts and may be null.
void printActiveSetProfile(TX_context* ctx, FILE* f, FILE* lp) {
    const SolveCounters& k = ctx->counters;
    // Read separately from the total inside printTimingTotals. If the solve timer is still
    // running, the shares below use a slightly earlier reading than those in the head.
    const float total = elapsedTime(ctx->timers, kTimerSolve);
    reportHead(ctx, f, "Active-Set Algorithm");
    // Expects a format taking seconds, count and percentage; the lines after the three that use it
    // carry no share and are printed directly.
    auto shared = [&](const char* format, int s, int32_t count) {
        std::fprintf(f, format, static_cast<double>(slot(ctx, s)), count,
                     static_cast<double>(share(slot(ctx, s), total)));
    };
    shared("LP solve time/count ................... %10.3f / %6d  (%4.1f%% )\n", kTimerLpSubproblems, k.lpSolves);
    shared("EQP solve time/count .................. %10.3f / %6d  (%4.1f%% )\n", kTimerActiveSetIterations,
           k.eqpSolves);
    shared("IQP solve time/count .................. %10.3f / %6d  (%4.1f%% )\n", kTimerInternalLp, k.iqpSolves);
    std::fprintf(f, "Analyze time/count .................... %10.3f / %6d\n",
                 static_cast<double>(slot(ctx, kTimerAugAnalyse)), k.augAnalyses);
    std::fprintf(f, "Factorization time/count .............. %10.3f / %6d\n",
                 static_cast<double>(slot(ctx, kTimerAugFactor)), k.augFactorisations);
    std::fprintf(f, "Time computing LS multipliers ......... %10.3f\n", static_cast<double>(slot(ctx, kTimerMultipliers)));
    std::fprintf(f, "Line search time ...................... %10.3f\n",
                 static_cast<double>(slot(ctx, kTimerActiveSetStep)));
    std::fputs(kRule, f);
    std::fflush(f);
    // The report in f is complete and flushed by now, so a null lp drops only the table that
    // follows.
    if (!lp) return;
    std::fputs("\n-----------------------------------------------------\n", lp);
    std::fprintf(lp, "Total IQP subproblems               %8d\n", k.iqpSolves);
    std::fprintf(lp, "Total IQP iterations                %8d\n", k.iqpIterations);
    std::fprintf(lp, "Total LP subproblems                %8d\n", k.lpSolves);
    std::fprintf(lp, "Total LP iterations                 %8d\n", k.lpIterations);
    std::fprintf(lp, "Extra LP solves (penalty)           %8d\n", k.extraLpSolvesPenalty);
    // Prints a count and then a fraction between two slashes' worth of columns: the second value
    // comes from fractionOf, so 30 of 120 LP iterations appear as 0.25.
    std::fprintf(lp, "Extra LP iters  (penalty) / percent %8d / %6.2f\n", k.extraLpItersPenalty,
                 static_cast<double>(fractionOf(k.extraLpItersPenalty, k.lpIterations)));
    std::fprintf(lp, "Extra LP solves (cauchy)            %8d\n", k.extraLpSolvesCauchy);
    std::fprintf(lp, "Extra LP iters  (cauchy)  / percent %8d / %6.2f\n", k.extraLpItersCauchy,
                 static_cast<double>(fractionOf(k.extraLpItersCauchy, k.lpIterations)));
    std::fputs("-----------------------------------------------------\n", lp);
    std::fflush(lp);
}
