// The tuner options file: each line names an option and the values the tuner
// is to try. Reading one fills the context's TunerOptionSet and leaves the
// options themselves as they were.
#include "core/tuner_file.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/call_table.h"
#include "core/guard.h"
#include "core/memory.h"
#include "core/options.h"
#include "core/print.h"

namespace {

// Both ends are inclusive and take steps through them by one, so {"linsolver", 2, 8} yields the
// seven values 2 to 8.
struct TunerRange {
    const char* name;
    int32_t lo;
    int32_t hi;
};

// Options tried over a whole range when a line names them alone.
constexpr TunerRange kTunerRanges[] = {
    {"act_lppresolve", 0, 1}, {"act_qppenalty", 0, 1}, {"bar_conic_enable", 0, 1},
    {"bar_mpec_heuristic", 0, 1}, {"bar_refinement", 0, 1}, {"cg_precond", 0, 1},
    {"convex", 0, 1}, {"findiff_terminate", 0, 1}, {"linsolver_inexact", 0, 1},
    {"mip_cutting_plane", 0, 1}, {"mip_gub_branch", 0, 1}, {"mip_heuristic_diving", 0, 1},
    {"mip_heuristic_feaspump", 0, 1}, {"mip_heuristic_localsearch", 0, 1}, {"mip_heuristic_misqp", 0, 1},
    {"mip_heuristic_mpec", 0, 1}, {"mip_implications", 0, 1}, {"mip_liftproject", 0, 1},
    {"mip_multistart", 0, 1}, {"mip_restart", 0, 1}, {"mip_selectdir", 0, 1},
    {"presolve", 0, 1}, {"scale", 0, 1}, {"scale_vars", 0, 1},

    {"act_parametric", 0, 2}, {"bar_globalize", 0, 2}, {"bar_switchobj", 0, 2},
    {"eval_cost", 0, 2}, {"findiff_estnoise", 0, 2}, {"honorbnds", 0, 2},
    {"linsolver_ooc", 0, 2}, {"linsolver_scaling", 0, 2}, {"mip_clique", 0, 2},
    {"mip_cut_flowcover", 0, 2}, {"mip_cut_probing", 0, 2}, {"mip_cut_strategy", 0, 2},
    {"mip_gomory", 0, 2}, {"mip_knapsack", 0, 2}, {"mip_mir", 0, 2},
    {"mip_zerohalf", 0, 2}, {"presolve_initpt", 0, 2}, {"presolveop_redundant", 0, 2},
    {"soc", 0, 2},

    {"act_lpalg", 0, 3}, {"bar_feasible", 0, 3}, {"bar_relaxcons", 0, 3},
    {"linesearch", 0, 3}, {"mip_heuristic_lns", 0, 3}, {"mip_heuristic_strategy", 0, 3},
    {"presolveop_tighten", 0, 3},

    {"blasoption", 0, 4}, {"mip_heuristic", 0, 4}, {"mip_rounding", 0, 4},
    {"ncvx_qcqp_init", 0, 4},

    {"bar_linsys_storage", 1, 2}, {"bar_penaltyrule", 1, 2}, {"bfgs_scaling", 1, 2},
    {"initpt_strategy", 1, 2}, {"linsolver_ordering", 1, 2}, {"mip_heuristic_terminate", 1, 2},
    {"mip_method", 1, 2}, {"mip_pseudoinit", 1, 2}, {"presolve_level", 1, 2},

    {"act_lppenalty", 1, 3}, {"act_lpsolver", 1, 3}, {"act_qpalg", 1, 3},
    {"bar_initpt", 1, 3}, {"bar_linsys", 1, 3}, {"bar_penaltycons", 1, 3},
    {"bar_switchrule", 1, 3}, {"mip_branchrule", 1, 3}, {"mip_lpalg", 1, 3},
    {"mip_selectrule", 1, 3},

    {"algorithm", 1, 4}, {"mip_rootalg", 1, 4},
    {"cpuplatform", 1, 5}, {"mip_nodealg", 1, 5},
    {"bar_murule", 1, 6}, {"hessopt", 1, 6},
    {"lmsize", 1, 100},
    {"linsolver", 2, 8},
};

// Options tried only over the values a line lists.
constexpr const char* kTunerListedOnly[] = {
    "bar_directinterval", "bar_feasmodetol", "bar_initmu", "bar_initshifttol", "bar_maxcorrectors",
    "bar_maxcrossit", "bar_maxmu", "bar_maxrefactor", "blas_numthreads", "bndrange",
    "cg_maxit", "cg_pmem", "cg_stoptol", "concurrent_evals", "conic_numthreads",
    "delta", "feastol", "feastol_abs", "findiff_numthreads", "findiff_relstepsize",
    "linesearch_maxtrials", "linsolver_inexacttol", "linsolver_maxitref", "linsolver_nodeamalg",
    "linsolver_numthreads", "linsolver_pivottol", "mip_cutfactor", "mip_cutoff", "mip_heuristic_maxit",
    "mip_integer_tol", "mip_maxnodes", "mip_maxsolves", "mip_numthreads", "numthreads",
    "objrange", "opttol", "opttol_abs", "presolve_passes", "presolve_tol",
    "restarts", "restarts_maxit", "xtol",
    // retired names, looked up as written
    "par_blasnumthreads", "par_lsnumthreads", "par_conicnumthreads", "par_concurrent_evals", "par_numthreads",
};

// Caps the values parsed from an algorithm line as well as those copied into algorithmValues_, so
// the two stay in step.
constexpr int kAlgorithmMaxValues = 5;

// A listed value: a number as strtod reads it (what follows is ignored), or
// for an enumerated option one of its value names. The messages are those the
// first value gets from applyOptionLine.
bool tunerValue(TX_context* ctx, const ParamRecord& rec, const char* written, int lineNumber, const char* token,
                double* value) {
    char* end = nullptr;
    const double v = std::strtod(token, &end);
    // strtod leaves end at token when it converts nothing, which tells a written 0 from a word.
    // "3abc" counts as 3, and a number given for an enumerated option is taken as it is, without a
    // check against the option's value list.
    if (end != token) {
        *value = v;
        return true;
    }
    if (rec.type == kParamEnum) {
        for (int i = 0; i < rec.numValues; ++i) {
            // Value names must match exactly, including upper and lower case.
            if (std::strcmp(rec.values[i].name, token) == 0) {
                *value = rec.values[i].value;
                return true;
            }
        }
        printMessage(ctx, "TXR_load_tuner_file detects syntax error for '%s', line %d\n", written, lineNumber);
    } else if (rec.type == kParamInt) {
        printMessage(ctx, "TXR_load_tuner_file detects bad option value '%s' for option '%s'.\n", token, written);
        printMessage(ctx, "The value for this option setting should be a simple number.\n");
    } else {
        printMessage(ctx, "Required numerical parameter not understood for %s, line %d\n", written, lineNumber);
    }
    return false;
}

// The values of a line, at most `limit` of them; false when one is refused.
bool listedValues(TX_context* ctx, int lineNumber, int tokenCount, const char* const* tokens, int limit,
                  double* values, int* count) {
    // One lookup serves the whole line. If it finds no record, the first value makes the function
    // return false with no message from here, while a line without values still returns true with
    // a count of zero.
    const ParamRecord* rec = findParamByName(nullptr, tokens[0]);
    *count = 0;
    // Reading stops at the limit, so later tokens are not even parsed: "algorithm 1 2 3 4 5 x"
    // yields five values and the x is not refused.
    for (int t = 1; t < tokenCount && *count < limit; ++t) {
        if (!rec || !tunerValue(ctx, *rec, tokens[0], lineNumber, tokens[t], &values[*count])) return false;
        ++*count;
    }
    return true;
}

}  // namespace

// Creates the set on first use and clears it then, so its counters are valid from the start. Later
// calls return the same set with whatever it holds; emptying it for a new file is left to the
// TunerLineReader constructor.
TunerOptionSet* tunerOptionSet(TX_context* ctx) {
    if (!ctx->tunerOptions) {
        resizeByteArray(ctx, &ctx->tunerOptions, sizeof(TunerOptionSet));
        clearTunerOptionSet(ctx->tunerOptions);
    }
    return ctx->tunerOptions;
}

// Only the counters are reset. Old slot contents stay in memory but lie beyond numSlots, where the
// loops here do not look. The combination count starts at 1, the empty product, because it becomes
// the first slot's stride and is then multiplied by each slot's value count.
void clearTunerOptionSet(TunerOptionSet* set) {
    set->numSlots = 0;
    set->maxValueCount = 0;
    set->algorithmTuned = 0;
    set->combinationsOverflow = 0;
    set->numCombinations = 1;
}

// Appends an option to a mixed-radix numbering of all value combinations. A slot's stride is the
// product of the value counts before it: counts 2, 3 and 4 give strides 1, 2 and 6 and 24
// combinations in total. Slots therefore must not be reordered or removed without recomputing the
// strides. Returns false, with the set unchanged and no message, when there is no value or no free
// slot.
bool addTunerSlot(TX_context* ctx, TunerOptionSet* set, const char* name, int64_t kind, const double* values,
                  int64_t count) {
    if (count < 1 || set->numSlots >= kTunerMaxSlots) return false;
    if (count > kTunerMaxValues) {
        printMessage(ctx, "Tarvex Tuner allows at most %d test values per option.\n", kTunerMaxValues);
        printMessage(ctx, "Only the first %d values will be tested for option '%s'.\n", kTunerMaxValues, name);
        count = kTunerMaxValues;
    }
    TunerSlot& slot = set->slots[set->numSlots++];
    // A name longer than the field is cut to fit and still terminated. The copy also means the
    // slot does not depend on the caller's token buffer.
    std::snprintf(slot.name, sizeof slot.name, "%s", name);
    slot.kind = kind;
    slot.valueCount = count;
    slot.stride = set->numCombinations;
    std::memcpy(slot.values, values, sizeof(double) * static_cast<size_t>(count));
    int64_t product = 0;
    // Overflow is sticky: once set, the count stays at INT64_MAX and later slots take that as
    // their stride, so strides mean something only while the flag is 0. Nine slots of 100 values
    // make 10^18 and still fit; a tenth makes 10^20 and sets the flag.
    if (set->combinationsOverflow || __builtin_mul_overflow(set->numCombinations, count, &product)) {
        set->combinationsOverflow = 1;
        set->numCombinations = INT64_MAX;
    } else {
        set->numCombinations = product;
    }
    return true;
}

// Returns 2 for an option with a default range, 1 for one that needs listed values and 0 for one
// that cannot be tuned. Only the result 2 fills lo and hi; otherwise both are -1.
int getTunerRange(TX_context*, const char* name, int32_t* lo, int32_t* hi) {
    *lo = -1;
    *hi = -1;
    if (!name) return 0;
    for (const TunerRange& r : kTunerRanges) {
        if (std::strcmp(r.name, name) == 0) {
            *lo = r.lo;
            *hi = r.hi;
            return 2;
        }
    }
    for (const char* listed : kTunerListedOnly)
        if (std::strcmp(listed, name) == 0) return 1;
    return 0;
}

// Starting a reader discards the slots of an earlier file. The hessopt value is captured here so
// that the lmsize check in take depends on the setting before the read, not on lines of the file.
TunerLineReader::TunerLineReader(TX_context* ctx)
    : ctx_(ctx), set_(tunerOptionSet(ctx)), hessoptAtStart_(ctx->options.hessopt) {
    clearTunerOptionSet(set_);
}

// Handles one line, with the option name in tokens[0] and its values after it. Returns 1 when the
// line was used or skipped with a message, and -1 when a listed value was refused; in that case no
// slot is added.
int TunerLineReader::take(int lineNumber, int tokenCount, const char* const* tokens, int kind) {
    const char* name = tokens[0];
    if (kind == 3) {
        printMessage(ctx_, "Character type option '%s' defined in Tuner options file will be ignored.\n", name);
        return 1;
    }
    int32_t lo = 0;
    int32_t hi = 0;
    const int tunable = getTunerRange(ctx_, name, &lo, &hi);
    // Only stored slots count as earlier settings. A line that was ignored leaves none, so a later
    // line for the same option can still be used, and algorithm has no slot until finish runs.
    for (int i = 0; i < set_->numSlots; ++i) {
        if (std::strcmp(set_->slots[i].name, name) == 0) {
            printMessage(ctx_, "Tuning option '%s' has been set multiple times in the Tuner options file.\n", name);
            printMessage(ctx_, "Only the first setting will be used.\n");
            return 1;
        }
    }
    if (tunable == 0) {
        printMessage(ctx_, "Tarvex Tuner ignoring option '%s', which is not a valid tuning option.\n", name);
        return 1;
    }
    // An option with a default range may stand alone on its line; one that is tried only over
    // listed values has nothing to try without them.
    if (tokenCount < 2 && tunable != 2) {
        printMessage(ctx_, "Tarvex Tuner ignoring option '%s', which has no tuning value settings.\n", name);
        return 1;
    }
    if (std::strcmp(name, "lmsize") == 0 && hessoptAtStart_ != TX_HESSOPT_LBFGS) {
        printMessage(ctx_, "Tarvex Tuner ignoring option '%s', which is only valid for the LBFGS Hessian option.\n",
                     name);
        return 1;
    }

    const bool algorithm = std::strcmp(name, "algorithm") == 0;
    // Both ways of filling this buffer stop at kTunerMaxValues, so neither a long line nor a wide
    // range can run past its end.
    double values[kTunerMaxValues];
    int count = 0;
    if (tokenCount > 1) {
        if (!listedValues(ctx_, lineNumber, tokenCount, tokens, algorithm ? kAlgorithmMaxValues : kTunerMaxValues,
                          values, &count))
            return -1;
    } else {
        // The widest default range (lmsize) has exactly kTunerMaxValues values.
        for (int32_t v = lo; v <= hi && count < kTunerMaxValues; ++v) values[count++] = v;
    }

    if (algorithm) {
        // Its slot comes last, when the file has been read; a later line replaces these.
        algorithmRead_ = true;
        algorithmCount_ = count < kAlgorithmMaxValues ? count : kAlgorithmMaxValues;
        std::memcpy(algorithmValues_, values, sizeof(double) * static_cast<size_t>(algorithmCount_));
        return 1;
    }
    // maxValueCount follows only slots that were really added, so an option dropped because the
    // set is full does not raise it.
    if (addTunerSlot(ctx_, set_, name, kind, values, count) && count > set_->maxValueCount)
        set_->maxValueCount = count;
    return 1;
}

// Must run after the last line. Being added last gives algorithm the largest stride: after options
// with 2 and 3 values its stride is 6, so its value changes slowest as the combination number
// counts up.
void TunerLineReader::finish() {
    if (algorithmRead_ && addTunerSlot(ctx_, set_, "algorithm", 1, algorithmValues_, algorithmCount_))
        set_->algorithmTuned = 1;
}

namespace {

// unique_ptr calls its deleter only for a non-null pointer, so a failed fopen does not lead to
// fclose on null.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

// Loads the file at path into the tuner option set. The first three checks return their codes
// directly, before the file is touched; a failed open and any nonzero result of the read go
// through keepOptionCode instead.
extern "C" TX_API int TXR_load_tuner_file(TX_context* ctx, const char* path) {
    if (checkContext(ctx, 0, "TXR_load_tuner_file")) return TX_RC_BAD_CONTEXT;
    if (ctx->errorState) return TX_RC_CALL_NOT_ALLOWED;
    if (int refused = refuseWhileSolving(ctx, "TXR_load_tuner_file")) return refused;
    // A null path skips fopen and joins the open-failure branch, where "(null)" is printed in its
    // place because %s must not be given a null pointer.
    std::unique_ptr<std::FILE, FileCloser> file(path ? std::fopen(path, "r") : nullptr);
    if (!file) {
        printMessage(ctx, "WARNING: Tarvex could not open file '%s' for input.\n", path ? path : "(null)");
        return keepOptionCode(ctx, TX_RC_FILE_OPEN_ERROR);
    }
    const int code = runArmed(ctx, true, [&] {
        // Tuner mode stores no value, but the numeric options are put back all
        // the same, also when the read is abandoned; strings are not touched.
        struct NumericOptionsKept {
            TX_context* ctx;
            OptionsBlock saved;
            // Runs when the lambda is left, after the path has been recorded below. String options
            // are skipped, so a tuner_optionsfile set there survives the restore although the
            // saved block still holds the old pointer.
            ~NumericOptionsKept() {
                for (const ParamRecord& rec : ParamTable) {
                    if (paramIsInteger(rec))
                        paramIntSlot(ctx->options, rec) = paramIntSlot(saved, rec);
                    else if (rec.type == kParamDouble)
                        paramDoubleSlot(ctx->options, rec) = paramDoubleSlot(saved, rec);
                }
            }
        } kept{ctx, ctx->options};
        int read = TXR_load_param_filep(ctx, file.get(), 1, nullptr);
        file.reset();
        // Codes other than 0 and -1 leave at once, with no path recorded and tunerFileRead
        // unchanged. A result of -1 still marks the file as read and is then reported as
        // TX_RC_BAD_PARAM.
        if (read != 0 && read != -1) return read;
        // A name already present is kept, so loading a second file does not replace the recorded
        // path.
        if (!ctx->options.tuner_optionsfile) ctx->options.tuner_optionsfile = duplicateString(ctx, path);
        ctx->tunerFileRead = 1;
        return read == 0 ? 0 : TX_RC_BAD_PARAM;
    });
    return code == 0 ? 0 : keepOptionCode(ctx, code);
}

extern "C" TX_API int TX_load_tuner_file(TX_context* ctx, const char* path) { return TXR_load_tuner_file(ctx, path); }
