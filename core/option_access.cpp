// The exported option functions: names, identifiers, types and help texts of
// the options, their values by identifier and by name, and the reset.
//
// Getters take no lock and work in the error state and while solving; setters
// and the reset change the OptionsBlock under the context lock. Every TXR_
// function is exported a second time under TX_ (the same routine, so the
// context check names the TXR_ function).
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/guard.h"
#include "core/memory.h"
#include "core/options.h"
#include "core/print.h"
#include "core/services.h"

namespace {

// Children that may change integer and double options while they solve
// (multistart, multi-algorithm, tuner and role 11).
bool mayChangeWhileSolving(const TX_context* ctx) {
    return ctx->roleMultistart || ctx->roleMultiAlgorithm || ctx->roleTuner || ctx->roleFlag11;
}

// The error-state and solving refusals of the setters; -515 or 0.
int refuseSetter(TX_context* ctx, const char* warnedName, bool rolesExempt) {
    if (ctx->errorState) return TX_RC_CALL_NOT_ALLOWED;
    if (ctx->solving && !(rolesExempt && mayChangeWhileSolving(ctx))) {
        printMessage(ctx, "WARNING: Cannot call %s while solving.\n", warnedName);
        return TX_RC_CALL_NOT_ALLOWED;
    }
    return 0;
}

// "%d (%s): %s" for one value; refused unless both texts and 7 more bytes fit.
int writeValueDoc(TX_context* ctx, const ParamValueRecord& v, char* buffer, size_t size) {
    size_t need = std::strlen(v.name) + std::strlen(v.description) + 7;
    if (need >= size) return keepOptionCode(ctx, TX_RC_BAD_PARAM);
    std::snprintf(buffer, size, "%d (%s): %s", v.value, v.name, v.description);
    return 0;
}

// Values of a double that an int can hold, truncated toward zero; beyond the
// range of int the nearest end, so that no conversion is undefined.
int truncateToInt(double value) {
    if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(value);
}

}  // namespace

int keepOptionCode(TX_context* ctx, int code) {
    if (!ctx->solving) ctx->work.returnCode = code;
    return code;
}

extern "C" {

// ---- getters --------------------------------------------------------------

TX_API int TXR_get_param_name(TX_context* ctx, int param_id, char* param_name, size_t output_size) {
    if (checkContext(ctx, 0, "TXR_get_param_name")) return TX_RC_BAD_CONTEXT;
    if (!param_name) return keepOptionCode(ctx, TX_RC_NULL_ARGUMENT);
    const ParamRecord* rec = findParamById(ctx, param_id);
    if (!rec) return keepOptionCode(ctx, TX_RC_BAD_PARAM);
    size_t length = std::strlen(rec->name);
    if (length >= output_size) return keepOptionCode(ctx, TX_RC_BAD_PARAM);
    std::memcpy(param_name, rec->name, length + 1);
    return 0;
}

TX_API int TXR_get_param_doc(TX_context* ctx, int param_id, char* description, size_t output_size) {
    if (checkContext(ctx, 0, "TXR_get_param_doc")) return TX_RC_BAD_CONTEXT;
    if (!description) return keepOptionCode(ctx, TX_RC_NULL_ARGUMENT);
    const ParamRecord* rec = findParamById(ctx, param_id);
    if (!rec) return keepOptionCode(ctx, TX_RC_BAD_PARAM);
    const char* text = paramIsInternal(*rec) ? "Internal parameter" : rec->description;
    size_t length = std::strlen(text);
    if (length + 1 >= output_size) return keepOptionCode(ctx, TX_RC_BAD_PARAM);
    std::memcpy(description, text, length);
    description[length] = '\n';
    description[length + 1] = '\0';
    return 0;
}

TX_API int TXR_get_param_type(TX_context* ctx, int param_id, int* param_type) {
    if (checkContext(ctx, 0, "TXR_get_param_type")) return TX_RC_BAD_CONTEXT;
    if (!param_type) return keepOptionCode(ctx, TX_RC_NULL_ARGUMENT);
    const ParamRecord* rec = findParamById(ctx, param_id);
    if (!rec) return keepOptionCode(ctx, TX_RC_BAD_PARAM);
    // Enumerated options read as integers through the interface.
    *param_type = paramIsInteger(*rec) ? kParamInt : rec->type;
    return 0;
}

TX_API int TXR_get_num_param_values(TX_context* ctx, int param_id, int* num_param_values) {
    if (checkContext(ctx, 0, "TXR_get_num_param_values")) return TX_RC_BAD_CONTEXT;
    if (!num_param_values) return keepOptionCode(ctx, TX_RC_NULL_ARGUMENT);
    const ParamRecord* rec = findParamById(ctx, param_id);
    if (!rec) return keepOptionCode(ctx, TX_RC_BAD_PARAM);
    *num_param_values = paramShownValueCount(*rec);
    return 0;
}

TX_API int TXR_get_param_value_doc(TX_context* ctx, int param_id, int value_id, char* param_value_doc,
                                   size_t output_size) {
    if (checkContext(ctx, 0, "TXR_get_param_value_doc")) return TX_RC_BAD_CONTEXT;
    if (!param_value_doc) return keepOptionCode(ctx, TX_RC_NULL_ARGUMENT);
    const ParamRecord* rec = findParamById(ctx, param_id);
    if (!rec || paramIsInternal(*rec)) return keepOptionCode(ctx, TX_RC_BAD_PARAM);
    const ParamValueRecord* v = findParamValue(*rec, value_id);
    if (!v || (v->flags & kValueHidden)) return keepOptionCode(ctx, TX_RC_BAD_PARAM);
    return writeValueDoc(ctx, *v, param_value_doc, output_size);
}

TX_API int TX_get_param_value_doc_from_index(TX_context* ctx, int param_id, int value_index, char* param_value_doc,
                                             size_t output_size) {
    if (checkContext(ctx, 0, "TX_get_param_value_doc_from_index")) return TX_RC_BAD_CONTEXT;
    if (!param_value_doc) return keepOptionCode(ctx, TX_RC_NULL_ARGUMENT);
    const ParamRecord* rec = findParamById(ctx, param_id);
    if (!rec || paramIsInternal(*rec) || rec->type != kParamEnum) return keepOptionCode(ctx, TX_RC_BAD_PARAM);
    int shown = 0;
    for (int i = 0; i < rec->numValues; ++i) {
        const ParamValueRecord& v = rec->values[i];
        if (v.flags & kValueHidden) continue;
        if (shown++ == value_index) return writeValueDoc(ctx, v, param_value_doc, output_size);
    }
    return keepOptionCode(ctx, TX_RC_BAD_PARAM);
}

TX_API int TXR_get_param_id(TX_context* ctx, const char* name, int* param_id) {
    if (checkContext(ctx, 0, "TXR_get_param_id")) return TX_RC_BAD_CONTEXT;
    if (!name || !param_id) return keepOptionCode(ctx, TX_RC_NULL_ARGUMENT);
    const ParamRecord* rec = findParamByName(ctx, name);
    if (!rec) return keepOptionCode(ctx, TX_RC_BAD_PARAM);
    *param_id = rec->id;
    return 0;
}

TX_API int TXR_get_param_id_from_index(TX_context* ctx, int* param_id, int param_index) {
    if (checkContext(ctx, 0, "TXR_get_param_id_from_index")) return TX_RC_BAD_CONTEXT;
    if (!param_id) return keepOptionCode(ctx, TX_RC_BAD_PARAM);
    if (param_index < 0 || param_index >= kParamCount) {
        *param_id = -1;
        return keepOptionCode(ctx, TX_RC_BAD_PARAM);
    }
    *param_id = ParamTable[param_index].id;
    return 0;
}

TX_API int TXR_get_int_param(TX_context* ctx, int param_id, int* value) {
    if (checkContext(ctx, 0, "TXR_get_int_param")) return TX_RC_BAD_CONTEXT;
    if (!value) return keepOptionCode(ctx, TX_RC_NULL_ARGUMENT);
    const ParamRecord* rec = findParamById(ctx, param_id);
    if (!rec || !paramIsInteger(*rec)) {
        printMessage(ctx, "%s() Unknown parameter %d\n", "TXR_get_int_param", param_id);
        return keepOptionCode(ctx, TX_RC_BAD_PARAM);
    }
    *value = paramIntSlot(ctx->options, *rec);
    return 0;
}

TX_API int TXR_get_double_param(TX_context* ctx, int param_id, double* value) {
    if (checkContext(ctx, 0, "TXR_get_double_param")) return TX_RC_BAD_CONTEXT;
    if (!value) return keepOptionCode(ctx, TX_RC_NULL_ARGUMENT);
    const ParamRecord* rec = findParamById(ctx, param_id);
    if (!rec || rec->type != kParamDouble) {
        printMessage(ctx, "%s() Unknown parameter %d\n", "TXR_get_double_param", param_id);
        return keepOptionCode(ctx, TX_RC_BAD_PARAM);
    }
    *value = paramDoubleSlot(ctx->options, *rec);
    return 0;
}

TX_API int TXR_get_int_param_by_name(TX_context* ctx, const char* name, int* value) {
    if (checkContext(ctx, 0, "TXR_get_int_param_by_name")) return TX_RC_BAD_CONTEXT;
    if (!value) return keepOptionCode(ctx, TX_RC_NULL_ARGUMENT);
    *value = 0;
    if (!name) return keepOptionCode(ctx, TX_RC_NULL_ARGUMENT);
    const ParamRecord* rec = findParamByName(ctx, name);
    if (!rec || !paramIsInteger(*rec)) return keepOptionCode(ctx, TX_RC_BAD_PARAM);
    *value = paramIntSlot(ctx->options, *rec);
    return 0;
}

TX_API int TXR_get_double_param_by_name(TX_context* ctx, const char* name, double* value) {
    if (checkContext(ctx, 0, "TXR_get_double_param_by_name")) return TX_RC_BAD_CONTEXT;
    if (!value) return keepOptionCode(ctx, TX_RC_NULL_ARGUMENT);
    *value = 0.0;
    if (!name) return keepOptionCode(ctx, TX_RC_NULL_ARGUMENT);
    const ParamRecord* rec = findParamByName(ctx, name);
    if (!rec || rec->type != kParamDouble) return keepOptionCode(ctx, TX_RC_BAD_PARAM);
    *value = paramDoubleSlot(ctx->options, *rec);
    return 0;
}

// ---- setters --------------------------------------------------------------
// Values are stored unchecked (a solve checks them before it starts), except
// that outlev and outmode set by identifier are clamped at once.

TX_API int TXR_set_int_param(TX_context* ctx, int param_id, int value) {
    if (checkContext(ctx, 0, "TXR_set_int_param")) return TX_RC_BAD_CONTEXT;
    if (int refused = refuseSetter(ctx, "TX_set_int_param", true)) return refused;
    return runArmed(ctx, true, [&] {
        const ParamRecord* rec = findParamById(ctx, param_id);
        if (!rec || !paramIsInteger(*rec)) {
            printMessage(ctx, "%s() Unknown parameter %d\n", "TXR_set_int_param", param_id);
            return keepOptionCode(ctx, TX_RC_BAD_PARAM);
        }
        OptionsBlock& o = ctx->options;
        const int32_t previousOutlev = o.outlev;
        paramIntSlot(o, *rec) = value;
        if (&paramIntSlot(o, *rec) == &o.outlev) {
            o.outlev = std::clamp(value, 0, 6);
            // A log asked for by outmode while the output was silenced starts now.
            if (previousOutlev == 0 && o.outlev > 0) openLogFile(ctx);
        } else if (&paramIntSlot(o, *rec) == &o.outmode) {
            o.outmode = std::clamp(value, 0, 2);
            openLogFile(ctx);  // opens a log the new mode asks for; never closes one
        } else if (&paramIntSlot(o, *rec) == &o.blasoption && value == 2) {
            // As when set by name: a BLAS choice already prepared would
            // otherwise keep the next solve from loading the named library.
            ctx->blasLibraryUsable = 0;
        }
        return 0;
    });
}

TX_API int TXR_set_double_param(TX_context* ctx, int param_id, double value) {
    if (checkContext(ctx, 0, "TXR_set_double_param")) return TX_RC_BAD_CONTEXT;
    if (int refused = refuseSetter(ctx, "TX_set_double_param", true)) return refused;
    return runArmed(ctx, true, [&] {
        const ParamRecord* rec = findParamById(ctx, param_id);
        if (!rec || rec->type != kParamDouble) {
            printMessage(ctx, "%s() Unknown parameter %d\n", "TXR_set_double_param", param_id);
            return keepOptionCode(ctx, TX_RC_BAD_PARAM);
        }
        paramDoubleSlot(ctx->options, *rec) = value;
        return 0;
    });
}

// Returns -1 for a NULL or empty text and -2 for an identifier that is not a
// string option; neither is a return code, so neither is kept in the context.
TX_API int TXR_set_char_param(TX_context* ctx, int param_id, const char* value) {
    if (checkContext(ctx, 0, "TXR_set_char_param")) return TX_RC_BAD_CONTEXT;
    if (!value || !*value) return -1;
    const ParamRecord* target = nullptr;
    int code = runArmed(ctx, true, [&] {
        const ParamRecord* rec = findParamById(ctx, param_id);
        if (!rec || rec->type != kParamString) return -2;
        // Copy first: running out of memory leaves the old text in place.
        char* copy = duplicateString(ctx, value);
        char*& slot = paramStringSlot(ctx->options, *rec);
        freePointer(&slot);
        slot = copy;
        target = rec;
        return 0;
    });
    if (code != 0) return code;
    if (std::strcmp(target->name, "tuner_optionsfile") == 0) return TXR_load_tuner_file(ctx, value);
    return runArmed(ctx, true, [&] {
        applyStringOptionEffects(ctx, *target);
        return 0;
    });
}

// Returns 0 when the option was set and 1 when the name or the value was
// refused (after the message of the line interpreter).
TX_API int TXR_set_char_param_by_name(TX_context* ctx, const char* name, const char* value) {
    if (checkContext(ctx, 0, "TXR_set_char_param_by_name")) return TX_RC_BAD_CONTEXT;
    if (int refused = refuseSetter(ctx, "TXR_set_char_param_by_name", false)) return refused;
    if (!name) return keepOptionCode(ctx, TX_RC_NULL_ARGUMENT);
    if (value && std::strcmp(name, "tuner_optionsfile") == 0) return TXR_load_tuner_file(ctx, value);
    return runArmed(ctx, true, [&] {
        // A NULL text is a name without a value.
        const char* tokens[2] = {name, value};
        int kind = 0;
        return applyOptionLine(ctx, -1, value ? 2 : 1, tokens, false, &kind) == 1 ? 0 : 1;
    });
}

TX_API int TXR_set_int_param_by_name(TX_context* ctx, const char* name, int value) {
    if (checkContext(ctx, 0, "TXR_set_int_param_by_name")) return TX_RC_BAD_CONTEXT;
    if (int refused = refuseSetter(ctx, "TXR_set_int_param_by_name", false)) return refused;
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    return TXR_set_char_param_by_name(ctx, name, text);
}

TX_API int TXR_set_double_param_by_name(TX_context* ctx, const char* name, double value) {
    if (checkContext(ctx, 0, "TXR_set_double_param_by_name")) return TX_RC_BAD_CONTEXT;
    if (int refused = refuseSetter(ctx, "TXR_set_double_param_by_name", false)) return refused;
    if (!name) return keepOptionCode(ctx, TX_RC_NULL_ARGUMENT);
    return runArmed(ctx, true, [&] {
        const ParamRecord* rec = findParamByName(ctx, name);
        if (!rec || rec->type != kParamDouble) return keepOptionCode(ctx, TX_RC_BAD_PARAM);
        paramDoubleSlot(ctx->options, *rec) = value;
        return 0;
    });
}

TX_API int TXR_set_param_by_name(TX_context* ctx, const char* name, double value) {
    if (checkContext(ctx, 0, "TXR_set_param_by_name")) return TX_RC_BAD_CONTEXT;
    if (ctx->errorState) return TX_RC_CALL_NOT_ALLOWED;
    if (!name) return keepOptionCode(ctx, TX_RC_NULL_ARGUMENT);
    const ParamRecord* rec = findParamByName(ctx, name);
    if (!rec || rec->type == kParamString) return keepOptionCode(ctx, TX_RC_BAD_PARAM);
    if (rec->type == kParamDouble) return TXR_set_double_param(ctx, rec->id, value);
    // No integer stands for NaN: refused rather than stored as an arbitrary value.
    if (std::isnan(value)) return keepOptionCode(ctx, TX_RC_BAD_PARAM);
    return TXR_set_int_param(ctx, rec->id, truncateToInt(value));
}

TX_API int TXR_reset_params_to_defaults(TX_context* ctx) {
    if (checkContext(ctx, 0, "TXR_reset_params_to_defaults")) return TX_RC_BAD_CONTEXT;
    return runArmed(ctx, true, [&] {
        resetOptionsToDefaults(ctx);
        return 0;
    });
}

// ---- the current interface's names ------------------------------------------

TX_API int TX_get_param_name(TX_context* ctx, int param_id, char* param_name, size_t output_size) {
    return TXR_get_param_name(ctx, param_id, param_name, output_size);
}
TX_API int TX_get_param_doc(TX_context* ctx, int param_id, char* description, size_t output_size) {
    return TXR_get_param_doc(ctx, param_id, description, output_size);
}
TX_API int TX_get_param_type(TX_context* ctx, int param_id, int* param_type) {
    return TXR_get_param_type(ctx, param_id, param_type);
}
TX_API int TX_get_num_param_values(TX_context* ctx, int param_id, int* num_param_values) {
    return TXR_get_num_param_values(ctx, param_id, num_param_values);
}
TX_API int TX_get_param_value_doc(TX_context* ctx, int param_id, int value_id, char* param_value_doc,
                                  size_t output_size) {
    return TXR_get_param_value_doc(ctx, param_id, value_id, param_value_doc, output_size);
}
TX_API int TX_get_param_id(TX_context* ctx, const char* name, int* param_id) {
    return TXR_get_param_id(ctx, name, param_id);
}
TX_API int TX_get_param_id_from_index(TX_context* ctx, int* param_id, int param_index) {
    return TXR_get_param_id_from_index(ctx, param_id, param_index);
}
TX_API int TX_get_int_param(TX_context* ctx, int param_id, int* value) {
    return TXR_get_int_param(ctx, param_id, value);
}
TX_API int TX_get_double_param(TX_context* ctx, int param_id, double* value) {
    return TXR_get_double_param(ctx, param_id, value);
}
TX_API int TX_get_int_param_by_name(TX_context* ctx, const char* name, int* value) {
    return TXR_get_int_param_by_name(ctx, name, value);
}
TX_API int TX_get_double_param_by_name(TX_context* ctx, const char* name, double* value) {
    return TXR_get_double_param_by_name(ctx, name, value);
}
TX_API int TX_set_int_param(TX_context* ctx, int param_id, int value) {
    return TXR_set_int_param(ctx, param_id, value);
}
TX_API int TX_set_double_param(TX_context* ctx, int param_id, double value) {
    return TXR_set_double_param(ctx, param_id, value);
}
TX_API int TX_set_char_param(TX_context* ctx, int param_id, const char* value) {
    return TXR_set_char_param(ctx, param_id, value);
}
TX_API int TX_set_int_param_by_name(TX_context* ctx, const char* name, int value) {
    return TXR_set_int_param_by_name(ctx, name, value);
}
TX_API int TX_set_char_param_by_name(TX_context* ctx, const char* name, const char* value) {
    return TXR_set_char_param_by_name(ctx, name, value);
}
TX_API int TX_set_double_param_by_name(TX_context* ctx, const char* name, double value) {
    return TXR_set_double_param_by_name(ctx, name, value);
}
TX_API int TX_set_param_by_name(TX_context* ctx, const char* name, double value) {
    return TXR_set_param_by_name(ctx, name, value);
}
TX_API int TX_reset_params_to_defaults(TX_context* ctx) { return TXR_reset_params_to_defaults(ctx); }

}  // extern "C"
