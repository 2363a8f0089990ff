// The tuner (tuner 1): the problem is solved under every combination of a
// table of option values on role-4 children in one parallel region; the best
// solve (the fastest optimal one, else the best feasible, else the least
// infeasible) is copied back, with statistics per option value.
#include <omp.h>

#include <algorithm>
#include <cfloat>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "core/option_checks.h"
#include "core/option_copy.h"
#include "core/options.h"
#include "core/print.h"
#include "core/services.h"
#include "core/timers.h"
#include "core/tuner_file.h"
#include "tarvex_params.h"
#include "treesearch/driver_runs.h"

using namespace tarvex;

namespace {

// Running sums for one value of one slot, filled by tunerUpdateBest and divided when the tables
// are printed. Without r.mip, time, evaluations and iterations are summed over optimal runs; with
// it, time, gap and nodes are summed over feasible runs. An average must therefore be divided by
// optimalRuns or feasibleRuns, not by runs. Those two counts are doubles so that nodes /
// feasibleRuns keeps its fraction: 7 nodes over 2 runs print as 3.5.
struct ValueStats {
    double realTime = 0.0;
    double funcEvals = 0.0;
    double iterations = 0.0;
    double optimalRuns = 0.0;
    double feasibleRuns = 0.0;
    double relGap = 0.0;
    int32_t runs = 0;
    int32_t nodes = 0;
};

// A copy of a whole options block whose strings it owns, so that it outlives
// the child it was taken from.
struct OwnedOptions {
    OptionsBlock block{};
    std::deque<std::string> strings;  // elements never move
    OwnedOptions() = default;
    // A member-wise copy would leave the new block's string slots pointing into the source's
    // `strings`, so copying is ruled out.
    OwnedOptions(const OwnedOptions&) = delete;
    OwnedOptions& operator=(const OwnedOptions&) = delete;
    // Replaces the previous copy. The block is overwritten before the old strings are dropped,
    // then each string slot that is set is duplicated into `strings` and pointed at the duplicate.
    // Null slots stay null.
    void take(const TX_context* ctx) {
        copyOptionsBlock(ctx, &block);
        strings.clear();
        for (const ParamRecord& rec : ParamTable) {
            if (rec.type != kParamString) continue;
            char*& slot = paramStringSlot(block, rec);
            if (!slot) continue;
            strings.emplace_back(slot);
            slot = strings.back().data();
        }
    }
};

// Everything the threads share about one tuning. Inside the parallel region the counters, the best
// solve and `stats` change under the tunerBest critical section and `sums` under tunerSums, while
// the flags go through sharedStore and sharedLoad. A new field written by the threads needs one of
// these too.
struct TunerResult {
    int32_t mark = 1;  // 2 once every combination has been processed
    int64_t total = 1;
    // Counts the solves handed to tunerUpdateBest. Combinations skipped as repeats are left out,
    // so it can stay below `total` after a full run; `mark` covers that case.
    int64_t finished = 0;
    int32_t optimalFound = 0;
    int32_t feasibleFound = 0;
    BestRun best;
    double bestCpu = -1.0;
    double bestReal = -1.0;
    // One-based, like the numbers in the printed rows and the log file names; 0 until a solve has
    // been taken.
    int64_t bestSolve = 0;
    OwnedOptions bestOptions;
    DriverSums sums;
    double mipRelaxationBound = 0.0;
    double mipAbsGap = 0.0;
    double mipRelGap = 0.0;
    int32_t mipNodes = 0;
    int32_t mipSolves = 0;
    bool mip = false;     // integer variables and a method other than mixed-integer SQP
    bool misqp = false;   // integer variables under mixed-integer SQP: feasible counts as optimal
    // Indexed like the option table: stats[i][j] belongs to slots[i].values[j]. It is sized in
    // tunerSetup, so the table must not change afterwards.
    std::vector<std::vector<ValueStats>> stats;  // per slot, per value
    int32_t stop = 0;     // shared by the threads
    // A per-solve log could not be opened: no further ones are, and the
    // parent's tuner_outsub is cleared once the threads are done (they read
    // the options).
    int32_t logsSilenced = 0;
    explicit TunerResult(const TX_context* parent) : best(parent) {}
};

// Closes a summary file when the call ends.
struct FileCloser {
    // unique_ptr does not call its deleter on null, so a file that failed to open needs no test
    // here.
    void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Formatted output to a file that may be absent.
void printToFile(FILE* file, const char* format, ...) TX_PRINTF(2, 3);
// A null file makes the call do nothing, which lets the callers write their log and csv output
// without testing whether the summary files are open.
void printToFile(FILE* file, const char* format, ...) {
    if (!file) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(file, format, args);
    va_end(args);
}

// Ties the shared time-limit helpers to the tuner's own timers, its two time options and the
// parent's tunerFeasibleFound flag. It is rebuilt at each use and so reads the current option
// values.
DriverLimits tunerLimits(const TX_context* ctx) {
    return {kCpuTimerTuner, kTimerTuner, ctx->options.tuner_maxtime_cpu, ctx->options.tuner_maxtime_real,
            &TX_context::tunerFeasibleFound};
}

// Reads combination k as a mixed-radix number with one digit per slot. With stride 4 and 3 values,
// k = 9 gives 9 / 4 = 2 and 2 % 3 = 2, the third value; k = 12 gives 3 % 3 = 0 and starts over. No
// list of combinations is stored, so a thread can work out the settings of a combination from k
// alone.
int64_t valueIndex(const TunerSlot& slot, int64_t k) { return (k / slot.stride) % slot.valueCount; }
double slotValue(const TunerSlot& slot, int64_t k) { return slot.values[valueIndex(slot, k)]; }

bool startsWith(const char* name, const char* prefix) { return std::strncmp(name, prefix, std::strlen(prefix)) == 0; }

// The settings a combination does not apply under its algorithm a. The
// statistics leave the hessopt rule out.
bool settingSkipped(const char* name, int a, double v, bool hessoptRule) {
    // Algorithms 3 and 4 ignore the bar_ slots, 1 and 2 the act_ slots. With another value, such
    // as 0 or 5, neither prefix is skipped.
    if ((a == 3 || a == 4) && startsWith(name, "bar_")) return true;
    if ((a == 1 || a == 2) && startsWith(name, "act_")) return true;
    if (hessoptRule && std::strcmp(name, "hessopt") == 0 && (a == 1 || a == 4) && (v == 4 || v == 5)) return true;
    // Applies under every algorithm: a linsolver value of 1 is neither set on a child nor counted
    // in the statistics.
    return std::strcmp(name, "linsolver") == 0 && v == 1;
}

// The algorithm must be known before the slots are applied, since settingSkipped depends on it.
// The scan runs from the end because buildContinuousTable adds that slot last. Without a tuned
// algorithm the child's own option decides, so the child's options have to be prepared before this
// call.
int combinationAlgorithm(const TunerOptionSet& set, const TX_context* child, int64_t k) {
    if (set.algorithmTuned)
        for (int i = set.numSlots - 1; i >= 0; --i)
            if (std::strcmp(set.slots[i].name, "algorithm") == 0) return static_cast<int>(slotValue(set.slots[i], k));
    return child->options.algorithm;
}

int tunerLogCallback(const char* text, void* userParams) {
    return writeRunLog(text, userParams, &OptionsBlock::tuner_outsub);
}

// ---- the table ----

void addSlot(TX_context* ctx, TunerOptionSet* set, const char* name, std::initializer_list<double> values,
             int64_t kind = 1) {
    // Values travel as doubles whatever the kind. Kind 2 is later set and printed as a double,
    // while the default kind 1 is cast back to int.
    addTunerSlot(ctx, set, name, kind, values.begin(), static_cast<int64_t>(values.size()));
}

// Apart from algorithm, an option gets a slot only if the parent's value passes the test in front
// of it; otherwise the combinations leave it alone. For example, with algorithm, bar_murule and
// linsolver at 0 and neither bar_directinterval nor findiff_relstepsize admitted, the table has 4
// * 4 * 4 = 64 combinations. Each added slot multiplies that count by its number of values.
void buildContinuousTable(TX_context* ctx, TunerOptionSet* set) {
    const OptionsBlock& o = ctx->options;
    const int32_t alg = o.algorithm;
    // `direct` and `barrier` overlap at algorithm 1 only. The two bar_murule lines below exclude
    // each other, because `direct` is false for algorithm 2, so the option cannot get two slots.
    const bool direct = alg == 0 || alg == 1 || alg == 5;
    const bool barrier = alg == 1 || alg == 2;
    if (ctx->effectiveBarDirectinterval == 10 && direct) addSlot(ctx, set, "bar_directinterval", {0, 10});
    if (o.bar_murule == 0 && direct) addSlot(ctx, set, "bar_murule", {1, 4, 5, 6});
    if (o.bar_murule == 0 && alg == 2) addSlot(ctx, set, "bar_murule", {1, 2});
    if (o.bar_feasible == 0 && barrier) addSlot(ctx, set, "bar_feasible", {0, 1, 2});
    if (barrier && o.bar_penaltycons == -1) addSlot(ctx, set, "bar_penaltycons", {0, 2});
    if (barrier && o.bar_switchrule == -1) addSlot(ctx, set, "bar_switchrule", {0, 2});
    if (o.linsolver == 0 || o.linsolver == 1) addSlot(ctx, set, "linsolver", {2, 4, 5, 6});
    if (o.honorbnds == 2 && barrier) addSlot(ctx, set, "honorbnds", {0, 1, 2});
    if ((o.gradopt == 2 || o.gradopt == 3) && o.findiff_relstepsize == 0)
        addSlot(ctx, set, "findiff_relstepsize", {0, 0.001}, 2);
    if (alg == 0 || alg == 5)
        addSlot(ctx, set, "algorithm", {1, 2, 3, 4});
    else
        addSlot(ctx, set, "algorithm", {static_cast<double>(alg >= 1 && alg <= 4 ? alg : 1)});
    // The algorithm has a slot in both branches above, with a single value when the user fixed it,
    // which adds no combinations. Setting this flag makes combinationAlgorithm read the slot
    // instead of the child's option.
    set->algorithmTuned = 1;
}

// Adds no algorithm slot, so settingSkipped works with the algorithm the child already has. As in
// the continuous table, an option whose test fails is left out of the combinations.
void buildIntegerTable(TX_context* ctx, TunerOptionSet* set) {
    const OptionsBlock& o = ctx->options;
    ProblemClass pc{};
    // The presolved problem's class is preferred when there is one; the context's flag is the
    // fallback. The result decides whether mip_nodealg is worth a slot, which a linear problem
    // does not get.
    const bool linear = presolveProblemClass(ctx, &pc) ? pc.isLP != 0 : ctx->isLinearProblem != 0;
    // The mixed-integer entry hands over before its automatic resolution:
    // these are the host's values.
    if (o.mip_clique == -1) addSlot(ctx, set, "mip_clique", {0, 1});
    if (o.mip_heuristic_strategy == -1) addSlot(ctx, set, "mip_heuristic_strategy", {1, 2});
    if (o.mip_mir == -1) addSlot(ctx, set, "mip_mir", {0, 1});
    if (!linear && o.mip_nodealg == 0) addSlot(ctx, set, "mip_nodealg", {1, 3});
    if (o.mip_rootalg == 0) addSlot(ctx, set, "mip_rootalg", {1, 3});
    // The finite-difference step is varied only under method 3, the mixed-integer SQP, and then
    // under the same gradient conditions as in the continuous table.
    if (o.mip_method == 3 && (o.gradopt == 2 || o.gradopt == 3) && o.findiff_relstepsize == 0)
        addSlot(ctx, set, "findiff_relstepsize", {0, 0.001}, 2);
}

// The table (a loaded tuner file is kept) and the result; -1 with -525 when
// the combinations overflow.
int tunerSetup(TX_context* ctx, std::unique_ptr<TunerResult>& out) {
    auto r = std::make_unique<TunerResult>(ctx);
    // Starts with the parent's options, so that printBestSettings has a valid block even if no
    // solve is ever taken.
    r->bestOptions.take(ctx);
    r->mip = ctx->hasIntegerVars && ctx->options.mip_method != 3;
    r->misqp = ctx->hasIntegerVars && ctx->options.mip_method == 3;
    TunerOptionSet* set = tunerOptionSet(ctx);
    if (!ctx->tunerFileRead) {
        clearTunerOptionSet(set);
        if (ctx->hasIntegerVars)
            buildIntegerTable(ctx, set);
        else
            buildContinuousTable(ctx, set);
    }
    // Done after the table is final, whether it was built here or loaded from a file, because the
    // sizes come from its slots.
    r->stats.resize(static_cast<size_t>(set->numSlots));
    for (int i = 0; i < set->numSlots; ++i) r->stats[i].assign(static_cast<size_t>(set->slots[i].valueCount), {});
    // At least 1, so that the first tunerFinish call, with `finished` still 0, does not take an
    // empty table for a completed tuning.
    r->total = std::max<int64_t>(set->numCombinations, 1);
    out = std::move(r);
    // A negative count is refused as well as the flag, since the count is the bound of the
    // parallel loop.
    if (set->combinationsOverflow || set->numCombinations < 0) {
        printMessage(ctx, "\nERROR: The number of tuner option combinations exceeds _I64_MAX=%" PRId64 ".\n", INT64_MAX);
        printMessage(ctx, "       Please decrease the number of options for tuning.\n\n");
        setReturnCode(ctx, TX_RC_TUNER_OVERFLOW);
        return -1;
    }
    return 0;
}

// ---- one combination ----

// 1 when combination k repeats the effective settings of k - 1 (no solve).
int tunerApplyCombination(TX_context* parent, TunerResult& r, TX_context* child, int64_t k, int* algorithm) {
    const OptionsBlock& o = parent->options;
    prepareRunOptions(parent, child, o.tuner_maxtime_cpu, o.tuner_maxtime_real, kCpuTimerTuner, kTimerTuner);
    // The child must run as an ordinary solve, so the tuner option it takes over from the parent
    // is switched off.
    TX_set_int_param(child, TX_PARAM_TUNER, 0);
    TX_set_int_param(child, TX_PARAM_TUNER_OUTSUB, 0);
    child->solving = 0;
    const TunerOptionSet& set = *parent->tunerOptions;
    const int a = combinationAlgorithm(set, child, k);
    *algorithm = a;
    bool changed = false;
    for (int i = 0; i < set.numSlots; ++i) {
        const TunerSlot& slot = set.slots[i];
        const double v = slotValue(slot, k);
        // A skipped slot is neither set nor compared with k - 1, so a difference in it alone does
        // not make the combination new.
        if (settingSkipped(slot.name, a, v, true)) continue;
        if (slot.kind == 2)
            TXR_set_double_param_by_name(child, slot.name, v);
        else
            TXR_set_int_param_by_name(child, slot.name, static_cast<int>(v));
        // Compares with k - 1 by index, not with this thread's last run, because the loop hands
        // out combinations to the threads in no fixed pattern. Take bar_murule with 4 values at
        // stride 1 and algorithm {1, 2, 3, 4} at stride 4: k = 8 moves to algorithm 3 and is
        // solved, while k = 9 to 11 differ only in the skipped bar_murule and are not. Of the 16
        // combinations, 4 + 4 + 1 + 1 = 10 are solved.
        if (k > 0 && valueIndex(slot, k) != valueIndex(slot, k - 1)) changed = true;
    }
    if (k > 0 && !changed) {
        // A repeat does not raise `finished`, so when the last combination is one, the end has to
        // be recorded here. The mark is read in tunerFinish, after the threads have joined.
        if (k == set.numCombinations - 1) sharedStore(r.mark, 2);
        return 1;
    }
    return 0;
}

// Left at zero when r.mip is false; the row and the statistics then do not read it.
struct MipRunFigures {
    double relaxationBound = 0.0;
    double relGap = 0.0;
    int32_t nodes = 0;
};

// Offers one finished solve as the new best and adds it to the statistics. The caller must hold
// the tunerBest critical section, and the child must still hold its solution. The comparisons use
// feasibleFound and optimalFound as the earlier solves left them, so both are updated after the
// choice is made.
void tunerUpdateBest(TX_context* parent, TunerResult& r, TX_context* child, int64_t k, int a, int32_t s, double f,
                     const DriverThread& t, const RunErrors& e, double cpu, double real, const MipRunFigures& mf) {
    const int64_t finished = ++r.finished;
    // For mixed-integer runs the status alone decides. Otherwise a run that ended with another
    // status still counts as feasible if its absolute error is within the child's threshold.
    const bool feasible = feasibleStatus(s) || (!r.mip && e.absFeas <= runFeasibilityThreshold(child));
    const bool optimal = s == 0 || (r.misqp && feasible);
    // The first solve is taken whatever its outcome, which gives the later ones something to be
    // compared with.
    bool better = finished == 1;
    // The rule tightens as the tuning goes on. Until something feasible is known, a feasible run
    // or a smaller infeasibility wins; then an optimal run or a better feasible objective; once an
    // optimal run is known, only a faster optimal one. With an optimal best of 2.0 s, an optimal
    // run of 1.5 s replaces it, but a run that is merely feasible does not, however good its
    // objective. Equal times keep the earlier one.
    if (!better && !r.feasibleFound) better = feasible || e.absFeas < r.best.absFeas;
    if (!better && r.feasibleFound && !r.optimalFound)
        better = optimal || (feasible && objectiveBetter(parent, f, r.best.objective));
    if (!better && r.optimalFound) better = optimal && real < r.bestReal;
    if (parent->options.debug == 2) {
        if (better)
            printMessage(parent, "--- Debug:   tuner making this the new best solution\n");
        else
            printMessage(parent, "--- Debug:   tuner ignoring solution because it's no better\n");
    }
    if (better) {
        r.best.take(child, s, f, t.x.data(), t.lambda.data(), t.c.data(), e);
        r.bestSolve = k + 1;
        r.bestCpu = cpu;
        r.bestReal = real;
        // Copied with its strings, because the same child is given other options for the thread's
        // next combination.
        r.bestOptions.take(child);
        if (r.mip) {
            r.mipRelaxationBound = mf.relaxationBound;
            r.mipRelGap = mf.relGap;
            r.mipNodes = mf.nodes;
            TX_get_mip_abs_gap(child, &r.mipAbsGap);
            TX_get_mip_number_solves(child, &r.mipSolves);
        }
    }
    if (feasible) {
        r.feasibleFound = 1;
        // Also published in the parent, where the limits from tunerLimits refer to it.
        sharedStore(parent->tunerFeasibleFound, 1);
    }
    if (optimal) r.optimalFound = 1;

    const TunerOptionSet& set = *parent->tunerOptions;
    for (int i = 0; i < set.numSlots; ++i) {
        const TunerSlot& slot = set.slots[i];
        // Passes false for the hessopt rule, so hessopt 4 or 5 under algorithm 1 or 4 is counted
        // as a run of that value although it was not applied.
        if (settingSkipped(slot.name, a, slotValue(slot, k), false)) continue;
        ValueStats& vs = r.stats[i][valueIndex(slot, k)];
        ++vs.runs;
        if (!r.mip) {
            // The run is already counted in `runs`, so a run that is not optimal lowers the
            // percentage without touching the averages.
            if (!optimal) continue;
            vs.optimalRuns += 1;
            vs.realTime += real;
            vs.funcEvals += child->counters.funcEvals;
            vs.iterations += child->counters.iterations;
        } else {
            if (feasible) {
                vs.feasibleRuns += 1;
                vs.realTime += real;
                vs.relGap += mf.relGap;
                vs.nodes += mf.nodes;
            }
            if (optimal) vs.optimalRuns += 1;
        }
    }
}

// ---- final statistics ----

const char* const kDashes98 =
    "--------------------------------------------------------------------------------------------------";

// One piece of the statistics table on screen (when talk) and in the summary log.
struct TableOut {
    TX_context* ctx;
    bool talk;
    FILE* log;
    // The text is formatted once and then printed twice, as a va_list cannot be walked a second
    // time without a copy. With onScreen false the text still goes to the log.
    void both(bool onScreen, const char* format, ...) const TX_PRINTF(3, 4) {
        char text[512];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        if (talk && onScreen) printMessage(ctx, "%s", text);
        printToFile(log, "%s", text);
    }
};

void printValueName(const TableOut& out, bool onScreen, const TunerSlot& slot, double v) {
    if (slot.kind == 2)
        out.both(onScreen, "%20s  %10.2e", slot.name, v);
    else
        out.both(onScreen, "%20s  %10d", slot.name, static_cast<int>(v));
}

// The table goes to the log and the csv file even when `talk` is false. Averages are taken over
// optimal runs: 4 runs with 3 optimal ones show 75.00 percent and a third of the summed time.
void printContinuousStatistics(TX_context* ctx, const TunerResult& r, bool talk, FILE* log, FILE* csv) {
    const TunerOptionSet& set = *ctx->tunerOptions;
    const TableOut out{ctx, talk, log};
    out.both(true, "\n");
    out.both(true, "Summary Statistics\n");
    // Cuts the 98 dashes to this table's width: columns of 20 + 10 + 8 + 7 + 10 + 10 + 10 = 75 and
    // six gaps of two make 87. The mixed-integer table uses the full length.
    out.both(true, "%.87s\n", kDashes98);
    out.both(true, "                                            Percent     Average     Average     Average\n");
    out.both(true, "    Option Name          Value      #Runs   Optimal      #Iters  #FuncEvals        Time\n");
    printToFile(csv, "\n");
    printToFile(csv, "Summary Statistics\n");
    printToFile(csv, "Option Name,Value,#Runs,Percent Optimal,Average #Iters,Average #FuncEvals,Average Time\n");
    for (int i = 0; i < set.numSlots; ++i) {
        const TunerSlot& slot = set.slots[i];
        out.both(true, "--------------------  ----------  --------  -------  ----------  ----------  ----------\n");
        for (int64_t j = 0; j < slot.valueCount; ++j) {
            const double v = slot.values[j];
            const ValueStats& vs = r.stats[i][j];
            // The internal solver's row stays off the screen.
            const bool onScreen = !(std::strcmp(slot.name, "linsolver") == 0 && v == 1);
            printValueName(out, onScreen, slot, v);
            out.both(onScreen, "  %8d", vs.runs);
            if (vs.runs > 0)
                out.both(onScreen, "  %7.2f", 100.0 * vs.optimalRuns / vs.runs);
            else
                out.both(onScreen, "   ------");
            // Guards the divisions. A value can have runs but no optimal one, so this test is
            // separate from the one on `runs`.
            if (vs.optimalRuns > 0) {
                out.both(onScreen, "  %10.1f", vs.iterations / vs.optimalRuns);
                out.both(onScreen, "  %10.1f", vs.funcEvals / vs.optimalRuns);
                out.both(onScreen, "  %10.3f\n", vs.realTime / vs.optimalRuns);
            } else {
                out.both(onScreen, "      ------");
                out.both(onScreen, "      ------");
                out.both(onScreen, "      ------\n");
            }
            if (slot.kind == 2)
                printToFile(csv, "%s,%10.2e,", slot.name, v);
            else
                printToFile(csv, "%s,%d,", slot.name, static_cast<int>(v));
            printToFile(csv, "%d,", vs.runs);
            if (vs.runs > 0)
                printToFile(csv, "%7.2f,", 100.0 * vs.optimalRuns / vs.runs);
            else
                printToFile(csv, ",");
            // The empty branch writes two commas and so keeps three empty fields, which leaves the
            // row with the seven columns of the header.
            if (vs.optimalRuns > 0)
                printToFile(csv, "%10.1f,%10.1f,%10.3f\n", vs.iterations / vs.optimalRuns,
                            vs.funcEvals / vs.optimalRuns, vs.realTime / vs.optimalRuns);
            else
                printToFile(csv, ",,\n");
        }
    }
    out.both(true, "%.87s\n", kDashes98);
}

// Prints the stored copy of the winning options, not the parent's current ones, which may differ.
void printBestSettings(TX_context* ctx, const TunerResult& r) {
    printMessage(ctx, "Tuner non-default option settings for this solve are:\n");
    printNonDefaultOptions(ctx, r.bestOptions.block);
}

// Has no summary log, so its table goes to the screen when `talk` is set and, in its own format,
// to the csv file. Averages are taken over feasible runs, not over optimal ones as in the
// continuous table.
void tunerPrintMipSummary(TX_context* ctx, const TunerResult& r, bool talk, FILE* csv) {
    const TunerOptionSet& set = *ctx->tunerOptions;
    const TableOut out{ctx, talk, nullptr};
    if (r.feasibleFound && talk)
        printMessage(ctx, "\nThe fastest locally %s solution was found by Solve %" PRId64 "\n",
                     r.optimalFound ? "optimal" : "feasible", r.bestSolve);
    if (talk) printBestSettings(ctx, r);
    out.both(true, "\n");
    out.both(true, "Summary Statistics\n");
    out.both(true, "%s\n", kDashes98);
    out.both(true, "                                            Percent    Percent     Average     Average     Average\n");
    out.both(true, "    Option Name          Value      #Runs   Optimal   Feasible      ObjGap      #Nodes        Time\n");
    printToFile(csv, "OptionName,Value,#Runs,PercentOptimal,PercentFeasible,AveIntGap,AveNumNodes,AveTime\n");
    for (int i = 0; i < set.numSlots; ++i) {
        const TunerSlot& slot = set.slots[i];
        out.both(true, "--------------------  ----------  --------  -------  ---------  ----------  ----------  ----------\n");
        for (int64_t j = 0; j < slot.valueCount; ++j) {
            const double v = slot.values[j];
            const ValueStats& vs = r.stats[i][j];
            printValueName(out, true, slot, v);
            if (slot.kind == 2)
                printToFile(csv, "%s,%10.2e,", slot.name, v);
            else
                printToFile(csv, "%s,%d,", slot.name, static_cast<int>(v));
            out.both(true, "  %8d", vs.runs);
            printToFile(csv, "%d,", vs.runs);
            if (vs.runs > 0) {
                out.both(true, "  %7.2f", 100.0 * vs.optimalRuns / vs.runs);
                printToFile(csv, "%7.2f,", 100.0 * vs.optimalRuns / vs.runs);
                out.both(true, "  %9.2f", 100.0 * vs.feasibleRuns / vs.runs);
                printToFile(csv, "%9.4f,", 100.0 * vs.feasibleRuns / vs.runs);
            } else {
                out.both(true, "   ------");
                printToFile(csv, "0,");
                out.both(true, "      ------");
                printToFile(csv, "0,");
            }
            if (vs.feasibleRuns > 0) {
                out.both(true, "  %10.3f", vs.relGap / vs.feasibleRuns);
                printToFile(csv, "%10.3f,", vs.relGap / vs.feasibleRuns);
                out.both(true, "  %10.1f", vs.nodes / vs.feasibleRuns);
                printToFile(csv, "%10.3f,", vs.nodes / vs.feasibleRuns);
                out.both(true, "  %10.3f\n", vs.realTime / vs.feasibleRuns);
                printToFile(csv, "%10.3f\n", vs.realTime / vs.feasibleRuns);
            } else {
                // Without a feasible run there is no gap to average, so the screen shows inf and
                // the csv file NA; the other averages become dashes on screen and 0 in the csv
                // file.
                out.both(true, " %10s", "inf");
                printToFile(csv, "NA,");
                out.both(true, "      ------");
                printToFile(csv, "0,");
                out.both(true, "      ------\n");
                printToFile(csv, "0\n");
            }
        }
    }
    if (csv) std::fflush(csv);
    out.both(true, "%s\n", kDashes98);
}

// 1 when the tuning is over; the best solve is then in the parent and the
// final report printed.
int tunerFinish(TX_context* parent, TunerResult& r, FILE* log, FILE* csv) {
    const OptionsBlock& o = parent->options;
    const bool talk = o.outlev > 1;
    const int32_t tt = o.tuner_terminate;
    const char* line = nullptr;
    // The order of the tests picks the message: the user's termination rule comes before
    // completion, and completion before the time limit. A tuning that finished its last solve just
    // as time ran out is thus reported as completed.
    if (tt == 3 && r.finished > 0) {
        line = "Tuner stopping after first completed solve.\n";
    } else if (tt == 1 && r.optimalFound) {
        line = "Tuner stopping, found local optimal solution.\n";
    } else if (tt == 2 && r.feasibleFound) {
        // Repeats are missing from `finished`. In the example of 10 solves for 16 combinations the
        // count stops at 10, and the mark is what shows completion.
        line = "Tuner stopping, found feasible solution estimate.\n";
    } else if (r.finished >= r.total || sharedLoad(r.mark) == 2) {
        line = "Tuner stopping, all solves have completed.\n";
    } else if (driverTimeUp(parent, tunerLimits(parent))) {
        // An optimal best keeps its status 0; another status gives way to the time-limit code.
        // This must precede copyBestToParent, which hands the status on.
        if (r.best.status != 0) r.best.status = driverTimeLimitCode(parent, tunerLimits(parent));
        line = "Tuner stopping, reached time limit.\n";
    } else {
        return 0;
    }
    if (talk) printMessage(parent, "%s", line);

    copyBestToParent(parent, r.best, r.sums);
    if (r.mip) {
        parent->mipRelaxationBound = r.mipRelaxationBound;
        parent->mipAbsGap = r.mipAbsGap;
        parent->mipRelGap = r.mipRelGap;
        parent->mipNodeCount = r.mipNodes;
        parent->mipSolveCount = r.mipSolves;
    }
    if (talk)
        printMessage(parent, "Tuner total time (secs) =  %10.3f (%10.3f CPU time)\n",
                     static_cast<double>(elapsedTime(parent->timers, kTimerTuner)),
                     static_cast<double>(elapsedCpuTime(parent->timers, kCpuTimerTuner)));

    if (tt == 3 && r.finished > 0) {
        if (talk) {
            printMessage(parent, "\nThe first completed optimization was performed by Solve %" PRId64 "\n", r.bestSolve);
            printBestSettings(parent, r);
        }
    } else if (tt == 1 && r.optimalFound) {
        if (talk) {
            printMessage(parent, "\nThe first locally optimal solution was found by Solve %" PRId64 "\n", r.bestSolve);
            printBestSettings(parent, r);
        }
    } else if (tt == 2 && r.feasibleFound && !r.mip) {
        if (talk) {
            printMessage(parent, "\nThe first feasible solution estimate was found by Solve %" PRId64 "\n",
                         r.bestSolve);
            printBestSettings(parent, r);
        }
    } else if (tt == 0 && r.mip && r.feasibleFound) {
        // The full statistics are given only with tuner_terminate at 0, when the tuning was not
        // meant to end at the first suitable solve.
        tunerPrintMipSummary(parent, r, talk, csv);
    } else if (tt == 0 && r.optimalFound) {
        if (talk) {
            printMessage(parent, "\nThe fastest locally optimal solution was found by Solve %" PRId64 "\n",
                         r.bestSolve);
            printBestSettings(parent, r);
        }
        printContinuousStatistics(parent, r, talk, log, csv);
    } else if (talk) {
        printMessage(parent, "\nTuner was unable to find a locally optimal solution.\n");
    }
    if (talk) printMessage(parent, "\n%.79s\n", "===============================================================================");
    if (log) std::fflush(log);
    if (csv) std::fflush(csv);
    return 1;
}

// ---- the parallel region ----

struct SummaryFiles {
    FILE* log;
    FILE* csv;
};

// Run by thread 0 alone, with the other threads held at the barrier behind it, so that no row can
// appear above the header.
void printRegionHeader(TX_context* parent, const TunerResult& r, int threads, const SummaryFiles& files) {
    const OptionsBlock& o = parent->options;
    const TunerOptionSet& set = *parent->tunerOptions;
    if (parent->tunerFileRead)
        printMessage(parent, "\nTarvex Tuner using options file %s to tune.\n",
                     o.tuner_optionsfile ? o.tuner_optionsfile : "");
    else
        printMessage(parent, "\nTarvex Tuner using default tuning options.\n");
    // "Up to", because repeats among the combinations are not solved.
    printMessage(parent, "Tarvex Tuner will explore up to %" PRId64 " option combinations.\n", set.numCombinations);
    if (threads == 1)
        printMessage(parent, "Tarvex running Tuner with 1 thread.\n\n");
    else
        printMessage(parent, "Tarvex running Tuner in parallel with %i threads.\n\n", threads);
    if (r.mip) {
        printMessage(parent, "  Solve   Status    Objective       Relaxation    Obj. gap    #Nodes    Real Time\n");
        printMessage(parent, "--------  ------ ---------------  -------------  ---------- ---------- ----------\n");
    } else {
        printMessage(parent, "  Solve   Status   Objective      FeasError   OptError  #FuncEvals  Real Time\n");
        printMessage(parent, "--------  ------ --------------  ----------  ---------- ---------- ----------\n");
    }
    if (files.log) {
        if (r.mip)
            printToFile(files.log, "  Solve   Status    Objective       Relaxation    Obj. gap    #Nodes    Real Time | ");
        else
            printToFile(files.log, "  Solve   Status   Objective      FeasError   OptError  #FuncEvals  Real Time | ");
        for (int i = 0; i < set.numSlots; ++i) {
            const char* name = set.slots[i].name;
            // Long names are cut to 12 characters to fit the setting columns: bar_directinterval
            // becomes bar_directin.
            if (std::strlen(name) < 11)
                printToFile(files.log, "%12s ", name);
            else
                printToFile(files.log, "%.12s ", name);
        }
        printToFile(files.log, "\n");
        if (r.mip)
            printToFile(files.log, "--------  ------ ---------------  -------------  ---------- ---------- ---------- | ");
        else
            printToFile(files.log, "--------  ------ --------------  ----------  ---------- ---------- ---------- | ");
        for (int i = 0; i < set.numSlots; ++i) printToFile(files.log, "------------ ");
        printToFile(files.log, "\n");
        std::fflush(files.log);
    }
    if (files.csv) {
        if (r.mip)
            printToFile(files.csv, "Solve,Status,Objective,Relaxation,IntGap,#Nodes,Realtime,");
        else
            printToFile(files.csv, "Solve,Status,Objective,FeasError,OptError,#FuncEvals,Real Time,");
        for (int i = 0; i < set.numSlots; ++i) printToFile(files.csv, "%s,", set.slots[i].name);
        printToFile(files.csv, "\n");
        std::fflush(files.csv);
    }
}

// The caller holds the tunerRows critical section, because one row takes many separate writes and
// rows from two threads would otherwise mix.
void writeRow(TX_context* parent, const TunerResult& r, int64_t k, int32_t status, double f, const RunErrors& e,
              int32_t funcEvals, double real, const MipRunFigures& mf, const SummaryFiles& files) {
    const TunerOptionSet& set = *parent->tunerOptions;
    char row[256];
    char csvRow[256];
    if (r.mip) {
        std::snprintf(row, sizeof row, "%8" PRId64 "  %6d  %14.6e  %13.6e  %10.3e %10d %10.3f", k + 1, status, f,
                      mf.relaxationBound, mf.relGap, mf.nodes, real);
        std::snprintf(csvRow, sizeof csvRow, "%" PRId64 ",%d,%14.6e,%14.6e,%11.3e,%u,%10.3f,", k + 1, status, f,
                      mf.relaxationBound, mf.relGap, static_cast<unsigned>(mf.nodes), real);
    } else {
        std::snprintf(row, sizeof row, "%8" PRId64 "  %6d %14.6e %11.3e %11.3e %10u %10.3f", k + 1, status, f,
                      e.absFeas, e.absOpt, static_cast<unsigned>(funcEvals), real);
        std::snprintf(csvRow, sizeof csvRow, "%" PRId64 ",%d,%14.6e,%11.3e,%11.3e,%u,%10.3f,", k + 1, status, f,
                      e.absFeas, e.absOpt, static_cast<unsigned>(funcEvals), real);
    }
    printMessage(parent, "%s\n", row);
    printToFile(files.log, "%s", row);
    printToFile(files.csv, "%s", csvRow);
    // The settings go to the files, not to the screen. The table's value is written even where
    // settingSkipped kept it from being applied, so a column may show a value that had no effect
    // on the run.
    for (int i = 0; i < set.numSlots; ++i) {
        const double v = slotValue(set.slots[i], k);
        if (set.slots[i].kind == 2) {
            printToFile(files.log, "%12.2e ", v);
            printToFile(files.csv, "%12.2e,", v);
        } else {
            printToFile(files.log, "%12d ", static_cast<int>(v));
            printToFile(files.csv, "%d,", static_cast<int>(v));
        }
    }
    printToFile(files.log, "\n");
    printToFile(files.csv, "\n");
    // Flushed row by row, so that the files can be followed while a long tuning is still running.
    if (files.log) std::fflush(files.log);
    if (files.csv) std::fflush(files.csv);
}

// The life of one combination on one thread: apply the settings, solve, write the row, offer the
// result, free the run's arrays. The solve itself runs outside the critical sections, so the
// threads wait for one another only while they report.
void tunerOneCombination(TX_context* parent, TunerResult& r, DriverThread& t, int64_t k, const SummaryFiles& files) {
    if (driverStopped(&r.stop)) return;
    const OptionsBlock& o = parent->options;
    TX_context* child = t.child.get();
    SubSolveLogData& log = *t.log;
    int a = 0;
    // A repeat leaves no trace: no row, no log file, no count in the statistics.
    if (tunerApplyCombination(parent, r, child, k, &a) == 1) return;

    if (o.tuner_outsub == 2 && o.outlev > 0 && !sharedLoad(r.logsSilenced)) {
        char name[48];
        std::snprintf(name, sizeof name, "tarvex_tuner_%" PRId64 ".log", k + 1);
        log.file = openOutputFile(parent, name);
        if (!log.file) {
#pragma omp critical(tunerRows)
            printMessage(parent, "*** Could not open 'tarvex_tuner.log' for output.\n");
            log.level = 0;
            sharedStore(r.logsSilenced, 1);
        }
    }
    if (o.outlev > 1 && o.tuner_outsub == 2 && log.file) {
        printMessage(child, "\n");
        printMessage(child, "Solving with Tuner option settings %" PRId64 " <tuner>.\n\n", k + 1);
    }
    // The thread's first run uses its child as buildDriverThread set it up; later runs must put
    // the starting point back, or they would begin from the previous solution.
    if (t.runs > 0) restoreStart(parent, child);

    child->putsUserParams = &log;
    const int32_t status = solveRun(child);
    int ignored = 0;
    double f = 0.0;
    // The status from this call is dropped; the one returned by solveRun is used from here on.
    TX_get_solution(child, &ignored, &f, t.x.data(), t.lambda.data());
#pragma omp critical(tunerSums)
    // Added for solves that are not offered as well, so that the totals passed to the parent cover
    // the work of the losing runs too.
    r.sums.add(child);
    ++t.runs;

    // Runs that end after the stop are neither shown nor offered.
    const bool offered = !parentLimitReached(parent);
    RunErrors e;
    double cpu = 0.0;
    double real = 0.0;
    MipRunFigures mf;
    // Read here because freeSolveArrays ends the child's solution below. The values in t.c are
    // what tunerUpdateBest stores with the best run.
    if (offered) {
        e = readRunErrors(child);
        readRunValues(child, t.c.data());
        cpu = elapsedCpuTime(child->timers, kCpuTimerSolve);
        real = elapsedTime(child->timers, kTimerSolve);
        if (r.mip) {
            mf.nodes = TXR_get_mip_num_nodes(child);
            mf.relGap = TXR_get_mip_rel_gap(child);
            mf.relaxationBound = TXR_get_mip_relaxation_bnd(child);
        }
#pragma omp critical(tunerRows)
        writeRow(parent, r, k, status, f, e, child->counters.funcEvals, real, mf, files);
    }

#pragma omp critical(tunerBest)
    // Tested again inside the critical section: a thread may have waited here while another one
    // ended the tuning. With tuner_terminate at 3, this is what keeps a second solve from
    // replacing the first one finished.
    if (!driverStopped(&r.stop)) {
        // The limit may have been reached since `offered` was set, for instance while waiting for
        // the section, so it is checked once more.
        if (offered && !parentLimitReached(parent)) tunerUpdateBest(parent, r, child, k, a, status, f, t, e, cpu, real, mf);
        const int32_t tt = o.tuner_terminate;
        // The same conditions tunerFinish tests after the region, except the mark. They are
        // evaluated while the section is held, so the counters cannot change between the update
        // and the decision.
        const bool over = (tt == 1 && r.optimalFound) || (tt == 2 && r.feasibleFound) || tt == 3 ||
                          r.finished >= r.total || driverTimeUp(parent, tunerLimits(parent));
        if (over) stopDriverRuns(parent, &r.stop);
    }

    closeRunLog(t);
    // Must stay behind the tunerBest section, which still reads the child.
    freeSolveArrays(child);
}

// false when some thread failed: its child could not be built, or a run threw.
bool runCombinations(TX_context* ctx, TunerResult& r, const SummaryFiles& files) {
    // An integer problem keeps one thread in the context and gives the
    // runtime the tree search's count, which the region takes.
    const int threads = std::max(ctx->hasIntegerVars ? omp_get_max_threads() : ctx->threadCount, 1);
    const int64_t combinations = ctx->tunerOptions->numCombinations;
    const int keepTypes = ctx->hasIntegerVars ? 1 : 0;
    RegionFailures failures;
#pragma omp parallel num_threads(threads)
    {
        // The thread count is asked for inside the region, because the runtime may grant fewer
        // threads than requested.
        if (omp_get_thread_num() == 0) printRegionHeader(ctx, r, omp_get_num_threads(), files);
#pragma omp barrier
        bool ready = false;
        DriverThread t;
        // An exception must not leave an OpenMP region, so each thread catches its own and records
        // it; the report follows after the threads have joined.
        try {
            ready = buildDriverThread(ctx, &tunerLogCallback, kRoleTuner, keepTypes, t) == 0;
            if (!ready) failures.record(nullptr);
        } catch (...) {
            failures.recordCurrentException();
        }
        // One thread without a child stops the whole tuning, since runCombinations will return
        // false anyway.
        if (!ready) sharedStore(r.stop, 1);
#pragma omp for schedule(dynamic, 1)
        // A thread that failed to build its child still has to enter this loop, as a worksharing
        // loop must be met by the whole team. It passes over its share with `continue`; a `break`
        // is not allowed here. Combinations are handed out one at a time because solve times can
        // differ widely.
        for (int64_t k = 0; k < combinations; ++k) {
            if (!ready || driverStopped(&r.stop)) continue;
            try {
                tunerOneCombination(ctx, r, t, k, files);
            } catch (...) {
                failures.recordCurrentException();
                sharedStore(r.stop, 1);
            }
        }
    }
    failures.report();
    return failures.count == 0;
}

// May return null after printing the message. The tuning then goes on without that file.
FILE* openSummaryFile(TX_context* ctx, const char* name) {
    FILE* f = openOutputFile(ctx, name);
    if (!f) printMessage(ctx, "*** Could not open '%s' for output.\n", name);
    return f;
}

}  // namespace

int tunerSolve(TX_context* ctx, const SolveArguments&) {
    std::unique_ptr<TunerResult> r;
    // On overflow the return code has been set by tunerSetup, and the parent gets no solution from
    // the tuner.
    if (tunerSetup(ctx, r) != 0) {
        ctx->work.statusWord = kStatusFinished;
        return ctx->work.returnCode;
    }
    // Both flags live in the parent and may still be set from an earlier solve; left so, they
    // would affect this tuning from its first run.
    sharedStore(ctx->limitReached, 0);
    sharedStore(ctx->tunerFeasibleFound, 0);

    FilePtr log;
    FilePtr csv;
    // The null files are enough here: no solve has finished, so there are no statistics to write.
    if (tunerFinish(ctx, *r, nullptr, nullptr) == 0) {
        const OptionsBlock& o = ctx->options;
        if (o.tuner_outsub != 0 && o.outlev != 0) {
            log.reset(openSummaryFile(ctx, "tarvex_tuner_summary.log"));
            printToFile(log.get(), "Tarvex Tuner Summary\n");
            printToFile(log.get(), "--------------------\n\n");
            csv.reset(openSummaryFile(ctx, "tarvex_tuner_summary.csv"));
            printToFile(csv.get(), "Tarvex Tuner Summary\n\n");
        }
        const bool ran = runCombinations(ctx, *r, SummaryFiles{log.get(), csv.get()});
        if (r->logsSilenced) ctx->options.tuner_outsub = 0;
        // After a failed thread the best solve found so far is not copied to the parent; the call
        // ends with the internal error.
        if (!ran) {
            setReturnCode(ctx, TX_RC_INTERNAL_ERROR);
        } else {
            // No stop was raised, so the loop went through every combination and the tuning is
            // complete, even if repeats left `finished` short of `total`. If a stop was raised,
            // tunerFinish works out the reason from the counters and the timers.
            if (!driverStopped(&r->stop)) sharedStore(r->mark, 2);
            tunerFinish(ctx, *r, log.get(), csv.get());
        }
    }
    ctx->work.statusWord = kStatusFinished;
    return ctx->work.returnCode;
}

// Called for every evaluation of a role-4 child while the parent's stop flag
// is clear.
int tunerCheckTimeLimit(TX_context* parent) { return checkDriverTimeLimit(parent, tunerLimits(parent)); }
