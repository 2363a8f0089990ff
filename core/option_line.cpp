// One options-file line: an option name and its value tokens.
//
// The same interpreter serves the by-name setters (line number -1), the
// options-file reader and the tuner options file. Messages of interface calls
// carry no line number and name the setter.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/memory.h"
#include "core/options.h"
#include "core/print.h"

namespace {

constexpr const char* kFileReader = "TXR_load_param_file";
constexpr const char* kTunerReader = "TXR_load_tuner_file";

// Whole number as in an options file: leading blanks, a sign, then decimal,
// 0x hexadecimal or 0 octal digits; what follows the number is ignored.
// False when no digit was converted. Values beyond int are saturated, so a
// huge number stays out of range instead of wrapping into it.
bool convertInteger(const char* token, int32_t* value) {
    char* end = nullptr;
    long long v = std::strtoll(token, &end, 0);
    if (end == token) return false;
    if (v > INT32_MAX) v = INT32_MAX;
    if (v < INT32_MIN) v = INT32_MIN;
    *value = static_cast<int32_t>(v);
    return true;
}

// Floating-point number: leading blanks, a sign, digits with a decimal point
// and an exponent, or the spellings of infinity and not-a-number; what follows
// is ignored. False when nothing was converted.
bool convertDouble(const char* token, double* value) {
    char* end = nullptr;
    double v = std::strtod(token, &end);
    if (end == token) return false;
    *value = v;
    return true;
}

// Copies the value tokens joined by single blanks into a tracked string.
char* joinValueTokens(TX_context* ctx, int tokenCount, const char* const* tokens) {
    size_t length = 0;
    for (int i = 1; i < tokenCount; ++i) length = checkedSizeSum(ctx, length, std::strlen(tokens[i]) + 1);
    char* text = nullptr;
    resizeByteArray(ctx, &text, length);  // the last blank's byte holds the terminator
    char* at = text;
    for (int i = 1; i < tokenCount; ++i) {
        if (i > 1) *at++ = ' ';
        size_t n = std::strlen(tokens[i]);
        std::memcpy(at, tokens[i], n);
        at += n;
    }
    *at = '\0';
    return text;
}

// The string options and the after-effects of setting them.
bool isStringOptionName(const char* name) {
    int p = paramPositionForName(name);
    return p >= 0 && ParamTable[p].type == kParamString;
}

}  // namespace

void applyStringOptionEffects(TX_context* ctx, const ParamRecord& rec) {
    if (std::strcmp(rec.name, "blasoptionlib") == 0)
        ctx->blasLibraryUsable = 0;  // the next solve loads the named library
    else if (std::strcmp(rec.name, "outdir") == 0)
        checkOutdir(ctx);
    else if (std::strcmp(rec.name, "outname") == 0)
        openLogFile(ctx);
}

namespace {

int setStringOption(TX_context* ctx, const ParamRecord& rec, int lineNumber, int tokenCount,
                    const char* const* tokens, bool tunerMode) {
    if (tokenCount < 2) {
        printMessage(ctx, "Argument for %s missing, line %d\n", tokens[0], lineNumber);
        return -1;
    }
    if (tunerMode) return 1;
    char* text = joinValueTokens(ctx, tokenCount, tokens);
    char*& slot = paramStringSlot(ctx->options, rec);
    freePointer(&slot);
    slot = text;
    applyStringOptionEffects(ctx, rec);
    return 1;
}

int setDoubleOption(TX_context* ctx, const ParamRecord& rec, int lineNumber, int tokenCount,
                    const char* const* tokens, bool tunerMode) {
    if (tokenCount < 2) {
        if (tunerMode) return 1;
        printMessage(ctx, "Argument for %s missing, line %d\n", tokens[0], lineNumber);
        return -1;
    }
    if (tokenCount > 2 && !tunerMode) {
        printMessage(ctx, "Extra tokens for %s, line %d\n", tokens[0], lineNumber);
        return -1;
    }
    double value = 0.0;
    if (!convertDouble(tokens[1], &value)) {
        printMessage(ctx, "Required numerical parameter not understood for %s, line %d\n", tokens[0], lineNumber);
        return -1;
    }
    // Stored unchecked: the bounds are checked when a solve starts.
    if (!tunerMode) paramDoubleSlot(ctx->options, rec) = value;
    return 1;
}

}  // namespace

int parseOptionTokens(TX_context* ctx, const char* optionName, int lineNumber, int tokenCount,
                      const char* const* tokens, int32_t* destination, const ParamRecord& rec, bool tunerMode) {
    if (tokenCount < 1 || std::strcmp(tokens[0], optionName) != 0) return 0;
    const bool fromFile = lineNumber >= 0;
    const char* reader = tunerMode ? kTunerReader : kFileReader;
    if (tunerMode) {
        if (tokenCount < 2) return 1;
    } else {
        if (tokenCount < 2) {
            if (fromFile)
                printMessage(ctx, "%s missing argument for '%s', line %d\n", reader, optionName, lineNumber);
            else
                printMessage(ctx, "TXR_set_param missing argument for '%s'\n", optionName);
            return -1;
        }
        if (tokenCount > 2) {
            if (!fromFile) {
                printMessage(ctx, "TXR_set_param found extra tokens for '%s'\n", optionName);
                return -1;
            }
            printMessage(ctx, "%s found extra tokens for '%s', line %d\n", reader, optionName, lineNumber);
        }
    }

    const char* token = tokens[1];
    int32_t value = 0;
    if (!convertInteger(token, &value)) {
        if (rec.type == kParamEnum) {
            for (int i = 0; i < rec.numValues; ++i) {
                if (std::strcmp(rec.values[i].name, token) == 0) {
                    if (!tunerMode) *destination = rec.values[i].value;
                    return 1;
                }
            }
            if (fromFile)
                printMessage(ctx, "%s detects syntax error for '%s', line %d\n", reader, optionName, lineNumber);
            else
                printMessage(ctx, "TXR_set_param detects syntax error for '%s'\n", optionName);
            return -1;
        }
        if (fromFile)
            printMessage(ctx, "%s detects bad option value '%s' for option '%s'.\n", reader, token, optionName);
        else
            printMessage(ctx, "TXR_set_param detects bad option value '%s' for option '%s'.\n", token, optionName);
        printMessage(ctx, "The value for this option setting should be a simple number.\n");
        return -1;
    }

    if (rec.type == kParamEnum) {
        if (!findParamValue(rec, value)) {
            if (fromFile)
                printMessage(ctx, "%s detects syntax error for '%s', line %d: %d is not a valid value\n", reader,
                             optionName, lineNumber, value);
            else
                printMessage(ctx, "TXR_set_param detects syntax error for '%s': %d is not a valid value\n",
                             optionName, value);
            return -1;
        }
    } else {
        if ((rec.boundFlags & kBoundMin) && value < rec.intMin) {
            if (fromFile)
                printMessage(ctx, "%s finds value %d for '%s' out of range (minimum is %d), line %d\n", reader, value,
                             optionName, rec.intMin, lineNumber);
            else
                printMessage(ctx, "TXR_set_param finds value %d for '%s' out of range (minimum is %d)\n", value,
                             optionName, rec.intMin);
            return -1;
        }
        if ((rec.boundFlags & kBoundMax) && value > rec.intMax) {
            if (fromFile)
                printMessage(ctx, "%s finds value %d for '%s' out of range (maximum is %d), line %d\n", reader, value,
                             optionName, rec.intMax, lineNumber);
            else
                printMessage(ctx, "TXR_set_param finds value %d for '%s' out of range (maximum is %d)\n", value,
                             optionName, rec.intMax);
            return -1;
        }
    }
    if (!tunerMode) *destination = value;
    return 1;
}

int applyOptionLine(TX_context* ctx, int lineNumber, int tokenCount, const char* const* tokens, bool tunerMode,
                    int* kind) {
    *kind = 1;
    if (tokenCount < 1) {
        *kind = 0;
        return -3;
    }
    const char* name = tokens[0];
    OptionsBlock& o = ctx->options;

    // Options whose setting has side effects come first.
    {
        const ParamRecord& hessopt = ParamTable[paramPositionForName("hessopt")];
        const ParamRecord& gradopt = ParamTable[paramPositionForName("gradopt")];
        const ParamRecord& outmode = ParamTable[paramPositionForName("outmode")];
        const ParamRecord& outlev = ParamTable[paramPositionForName("outlev")];
        int r = parseOptionTokens(ctx, hessopt.name, lineNumber, tokenCount, tokens, &o.hessopt, hessopt, tunerMode);
        if (r != 0) return r;
        r = parseOptionTokens(ctx, gradopt.name, lineNumber, tokenCount, tokens, &o.gradopt, gradopt, tunerMode);
        if (r != 0) return r;
        r = parseOptionTokens(ctx, outmode.name, lineNumber, tokenCount, tokens, &o.outmode, outmode, tunerMode);
        if (r != 0) {
            if (r == 1 && !tunerMode) openLogFile(ctx);
            return r;
        }
        int32_t level = o.outlev;
        r = parseOptionTokens(ctx, outlev.name, lineNumber, tokenCount, tokens, &level, outlev, tunerMode);
        if (r != 0) {
            if (r == 1 && !tunerMode) {
                const bool wasSilent = o.outlev == 0;
                o.outlev = level;
                // A log asked for by outmode while the output was silenced starts now.
                if (wasSilent && level > 0) openLogFile(ctx);
            }
            return r;
        }
    }

    // Every other integer or enumerated option. Names are unique, so the
    // binary search finds the one row a scan in table order would.
    int p = paramPositionForName(name);
    if (p >= 0 && paramIsInteger(ParamTable[p])) {
        const ParamRecord& rec = ParamTable[p];
        int r = parseOptionTokens(ctx, rec.name, lineNumber, tokenCount, tokens, &paramIntSlot(o, rec), rec,
                                  tunerMode);
        if (r == 1 && !tunerMode && std::strcmp(rec.name, "blasoption") == 0 && o.blasoption == 2)
            ctx->blasLibraryUsable = 0;  // the next solve loads the dynamic library again
        return r;
    }

    // Retired names.
    const ParamRecord* doubleTarget = nullptr;
    if (p < 0) {
        if (const DeprecatedParamName* d = findDeprecatedParamName(name)) {
            int q = paramPositionForId(d->newId);
            if (q < 0) {
                *kind = 0;
                return -3;
            }
            const ParamRecord& rec = ParamTable[q];
            printMessage(ctx, "WARNING:  Option '%s' deprecated, please use '%s'.\n", name, rec.name);
            if (!d->accepted) return -1;
            if (paramIsInteger(rec))
                return parseOptionTokens(ctx, name, lineNumber, tokenCount, tokens, &paramIntSlot(o, rec), rec,
                                         tunerMode);
            if (rec.type == kParamString) {
                *kind = 3;
                return setStringOption(ctx, rec, lineNumber, tokenCount, tokens, tunerMode);
            }
            doubleTarget = &rec;
        }
    }

    if (!doubleTarget && isStringOptionName(name)) {
        *kind = 3;
        return setStringOption(ctx, ParamTable[p], lineNumber, tokenCount, tokens, tunerMode);
    }

    if (!doubleTarget && p >= 0 && ParamTable[p].type == kParamDouble) doubleTarget = &ParamTable[p];
    if (doubleTarget) {
        *kind = 2;
        return setDoubleOption(ctx, *doubleTarget, lineNumber, tokenCount, tokens, tunerMode);
    }

    *kind = 0;
    if (lineNumber < 0)
        printMessage(ctx, "TX_set_param found unknown token '%s'\n", name);
    else
        printMessage(ctx, "TX_load_param_file found unknown token '%s', line %d\n", name, lineNumber);
    return -3;
}
