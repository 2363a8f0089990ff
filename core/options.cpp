/*
 * Finds option records in the static ParamTable by identifier, name or byte offset, and reads,
 * frees or resets the values they describe in an OptionsBlock. Lookups by identifier and offset
 * use two arrays built from the table on first use, while names are found by binary search. When
 * the table has no match, the retired lists redirect an old identifier or name to its successor,
 * with a warning if a context is given. The typed slot functions turn a record's offset into a
 * reference inside the block, which is how a reset writes its defaults.
 */
#include "core/options.h"

#include <array>
#include <cstring>

#include "core/memory.h"
#include "core/print.h"

namespace {

// Retired identifiers, searched in order when the index has no option.
struct DeprecatedParamId {
    int32_t oldId;
    int32_t newId;
    int32_t accepted;  // 0: refused after the warning
};

constexpr DeprecatedParamId kDeprecatedIds[] = {
    {3001, 1133, 1},  // numthreads
    {3002, 1134, 1},  // concurrent_evals
    {3003, 1135, 1},  // blas_numthreads
    {3004, 1136, 1},  // linsolver_numthreads
    {3005, 1137, 1},  // ms_numthreads
    {3006, 1138, 1},  // conic_numthreads
    {1018, 1002, 0},  // honorbnds
};

// "mip_heuristic" is also a live option; the table is searched first, so its
// row here never takes effect.
constexpr DeprecatedParamName kDeprecatedNames[] = {
    {"alg", 1003, 1},                   // algorithm
    {"bar_initshiftol", 1132, 1},       // bar_initshifttol
    {"direct", 1003, 0},                // algorithm
    {"feasible", 1006, 1},              // bar_feasible
    {"feasmodetol", 1021, 1},           // bar_feasmodetol
    {"feastolabs", 1023, 1},            // feastol_abs
    {"initpt", 1009, 0},                // bar_initpt
    {"iprint", 1015, 0},                // outlev
    {"maxcgit", 1013, 1},               // cg_maxit
    {"maxcrossit", 1039, 1},            // bar_maxcrossit
    {"mip_heuristic", 2039, 1},         // mip_heuristic_strategy
    {"mip_integral_gap_abs", 2004, 1},  // mip_opt_gap_abs
    {"mip_integral_gap_rel", 2005, 1},  // mip_opt_gap_rel
    {"mu", 1025, 1},                    // bar_initmu
    {"multistart", 1033, 1},            // ms_enable
    {"nout", 1016, 0},                  // outmode
    {"opttolabs", 1028, 1},             // opttol_abs
    {"par_blasnumthreads", 1135, 1},    // blas_numthreads
    {"par_concurrent_evals", 1134, 1},  // concurrent_evals
    {"par_conicnumthreads", 1138, 1},   // conic_numthreads
    {"par_lsnumthreads", 1136, 1},      // linsolver_numthreads
    {"par_msnumthreads", 1137, 1},      // ms_numthreads
    {"par_numthreads", 1133, 1},        // numthreads
    {"pivot", 1029, 1},                 // linsolver_pivottol
    {"shiftinit", 1002, 0},             // honorbnds
    {"threads", 1133, 1},               // numthreads
};

// Both indexes are derived from ParamTable alone. int16_t holds every table
// position and -1.
struct ParamIndexes {
    std::array<int16_t, kParamIdLast - kParamIdFirst + 1> byId;  // ParamIdIndex
    std::array<int16_t, sizeof(OptionsBlock)> byOffset;          // ParamOffsetIndex
};

const ParamIndexes& paramIndexes() {
    // A function-local static is initialised exactly once, and every other
    // thread that arrives meanwhile waits for the finished index.
    static const ParamIndexes indexes = [] {
        ParamIndexes built;
        // With -1 everywhere first, an identifier in a gap of the numbering reads as no option
        // instead of as position 0.
        built.byId.fill(-1);
        built.byOffset.fill(-1);
        for (int p = 0; p < kParamCount; ++p) {
            // The subscript is unchecked, so each id in the table must lie between kParamIdFirst
            // and kParamIdLast. A repeated id would keep the later position.
            built.byId[static_cast<size_t>(ParamTable[p].id - kParamIdFirst)] = static_cast<int16_t>(p);
            built.byOffset[ParamTable[p].offset] = static_cast<int16_t>(p);
        }
        return built;
    }();
    return indexes;
}

// Follows the retired identifiers; depth guards against a list that would
// point back into itself.
const ParamRecord* findById(TX_context* ctx, int id, int depth) {
    int p = paramPositionForId(id);
    if (p >= 0) return &ParamTable[p];
    // Identifier searches start at depth 0 and name searches at depth 1, so they follow at most
    // two rows and one row of the list.
    if (depth > 1) return nullptr;
    for (const DeprecatedParamId& d : kDeprecatedIds) {
        if (d.oldId != id) continue;
        // The inner call gets no context, so a chain of retired identifiers prints one warning,
        // for the id the caller asked about.
        const ParamRecord* target = findById(nullptr, d.newId, depth + 1);
        if (ctx) {
            if (target && target->macroName)
                printMessage(ctx, "WARNING:  Option id '%d' deprecated, please use '%s' (value %d).\n", id,
                             target->macroName, d.newId);
            else
                printMessage(ctx, "WARNING:  Option id '%d' deprecated, please use '%d'.\n", id, d.newId);
        }
        // A refused row has already printed its warning by now. If the table lacks both old ids,
        // 3001 yields the record found for 1133, while 1018 yields nullptr although the warning
        // points to 1002.
        return d.accepted ? target : nullptr;
    }
    return nullptr;
}

// T must match rec.type, because the cast is unchecked. The reference points into the block and
// must not outlive it.
template <class T>
T& slotAt(OptionsBlock& block, const ParamRecord& rec) {
    return *reinterpret_cast<T*>(reinterpret_cast<char*>(&block) + rec.offset);
}

}  // namespace

int paramPositionForId(int id) {
    if (id < kParamIdFirst || id > kParamIdLast) return -1;
    return paramIndexes().byId[static_cast<size_t>(id - kParamIdFirst)];
}

// Needs ParamTable in ascending strcmp order of name; a row out of place can make itself or others
// impossible to find. In ASCII '_' sorts before the lower-case letters, so "ms_enable" comes
// before "msa".
int paramPositionForName(const char* name) {
    if (!name) return -1;
    int lo = 0;
    int hi = kParamCount - 1;
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        int c = std::strcmp(name, ParamTable[mid].name);  // compares as unsigned char
        if (c == 0) return mid;
        if (c < 0)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return -1;
}

// Only the offset of an option's first byte gives a position; one that falls inside a wider value
// gives -1.
int paramPositionAtOffset(size_t offset) {
    if (offset >= sizeof(OptionsBlock)) return -1;
    return paramIndexes().byOffset[offset];
}

// Returns nullptr for an unknown identifier and also for a retired one that is refused. A null ctx
// makes the search silent.
const ParamRecord* findParamById(TX_context* ctx, int id) { return findById(ctx, id, 0); }

const DeprecatedParamName* findDeprecatedParamName(const char* name) {
    if (!name) return nullptr;
    for (const DeprecatedParamName& d : kDeprecatedNames)
        if (std::strcmp(d.oldName, name) == 0) return &d;
    return nullptr;
}

const ParamRecord* findParamByName(TX_context* ctx, const char* name) {
    int p = paramPositionForName(name);
    if (p >= 0) return &ParamTable[p];
    const DeprecatedParamName* d = findDeprecatedParamName(name);
    if (!d) return nullptr;
    // The search runs without a context so that the only warning is the one below, which quotes
    // the old name rather than a number.
    const ParamRecord* target = findById(nullptr, d->newId, 1);
    if (ctx && target) printMessage(ctx, "WARNING:  Option '%s' deprecated, please use '%s'.\n", name, target->name);
    // "alg" and "direct" both lead to 1003, but only "alg" returns its record; "direct" is refused
    // after the warning.
    return d->accepted ? target : nullptr;
}

int32_t& paramIntSlot(OptionsBlock& block, const ParamRecord& rec) { return slotAt<int32_t>(block, rec); }
double& paramDoubleSlot(OptionsBlock& block, const ParamRecord& rec) { return slotAt<double>(block, rec); }
char*& paramStringSlot(OptionsBlock& block, const ParamRecord& rec) { return slotAt<char*>(block, rec); }

double feastolAbsDefault(const TX_context* ctx) { return ctx->roleMipSubsolve ? 1e-6 : 1e-3; }

int32_t paramDefaultInt(const ParamRecord& rec) {
    // For an enum, defaultPos is a position in values, not the value itself: defaultPos 2 means
    // values[2].value. This test comes first, so kBoundRuntimeDefault has no effect on enums.
    if (rec.type == kParamEnum) return rec.values[rec.defaultPos].value;
    return (rec.boundFlags & kBoundRuntimeDefault) ? 0 : rec.intDefault;
}

double paramDefaultDouble(const TX_context* ctx, const ParamRecord& rec) {
    if (!(rec.boundFlags & kBoundRuntimeDefault)) return rec.doubleDefault;
    // feastol_abs is the one run-time default computed here; other doubles with that flag start at
    // 0.0.
    return rec.id == kParamIdFeastolAbs ? feastolAbsDefault(ctx) : 0.0;
}

const ParamValueRecord* findParamValue(const ParamRecord& rec, int32_t value) {
    if (rec.type != kParamEnum) return nullptr;
    for (int i = 0; i < rec.numValues; ++i)
        if (rec.values[i].value == value) return &rec.values[i];
    return nullptr;
}

int paramShownValueCount(const ParamRecord& rec) {
    if (rec.type != kParamEnum || paramIsInternal(rec)) return 0;
    int count = 0;
    for (int i = 0; i < rec.numValues; ++i)
        if (!(rec.values[i].flags & kValueHidden)) ++count;
    return count;
}

// Walks the table instead of naming members, so a new string option is covered as soon as it has a
// kParamString record.
void freeOptionStrings(TX_context* ctx) {
    for (const ParamRecord& rec : ParamTable)
        if (rec.type == kParamString) freePointer(&paramStringSlot(ctx->options, rec));
}

void resetOptionsToDefaults(TX_context* ctx) {
    paramIndexes();  // later lookups of this context find them built
    OptionsBlock& o = ctx->options;
    for (const ParamRecord& rec : ParamTable) {
        switch (rec.type) {
            case kParamInt:
            case kParamEnum: paramIntSlot(o, rec) = paramDefaultInt(rec); break;
            case kParamDouble: paramDoubleSlot(o, rec) = paramDefaultDouble(ctx, rec); break;
            case kParamString: {
                // The old string is freed before the new one is stored, so the slots must already
                // be initialised when a context is first reset.
                char*& slot = paramStringSlot(o, rec);
                freePointer(&slot);
                // The slot owns its text and frees it later, so it gets a copy and never the
                // table's own string.
                if (rec.stringDefault) slot = duplicateString(ctx, rec.stringDefault);
                break;
            }
        }
    }
}
