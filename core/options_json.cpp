// The options-description JSON: every documented option of the static table
// with its identifier, names, help, categories, type, default, bounds and
// named values, for tools that build option dialogs and documentation.
#include <cJSON.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>

#include "core/guard.h"
#include "core/memory.h"
#include "core/options.h"
#include "core/print.h"

namespace {

// Names of the tag bits from 0x2 upward, in bit order.
constexpr const char* kTagNames[] = {
    "Active-Set",  "Barrier",  "Derivatives", "General",      "MIP",          "Multi-algorithm",
    "Multi-start", "Output",   "Parallelism", "Presolve",     "Termination",  "Tuner",
    "Deprecated",  "Importance 1", "Importance 2", "Importance 3",
};

using Json = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

// The JSON library prints a number with 15 digits when that reads back within
// a relative 2^-52; for the largest finite doubles (the defaults that mean "no
// limit") those digits overflow to infinity when read. Such a number is given
// its 17 digits as raw text, which reads back exactly.
cJSON* createNumber(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%1.15g", value);
    if (std::isfinite(value) && !std::isfinite(std::strtod(text, nullptr))) {
        std::snprintf(text, sizeof text, "%1.17g", value);
        return cJSON_CreateRaw(text);
    }
    return cJSON_CreateNumber(value);
}

void addNumber(cJSON* object, const char* key, double value) { cJSON_AddItemToObject(object, key, createNumber(value)); }

// A missing text (a value without a macro) is written as an empty string
// rather than leaving its key out.
void addString(cJSON* object, const char* key, const char* value) {
    cJSON_AddItemToObject(object, key, cJSON_CreateString(value ? value : ""));
}

const char* typeName(ParamType type) {
    switch (type) {
        case kParamInt: return "integer";
        case kParamDouble: return "float";
        case kParamString: return "string";
        case kParamEnum: return "enum";
    }
    return "integer";
}

cJSON* describeOption(const ParamRecord& rec) {
    cJSON* object = cJSON_CreateObject();
    if (!object) return nullptr;
    addNumber(object, "apiId", rec.id);
    addString(object, "name", rec.name);
    addString(object, "apiName", rec.macroName);
    addString(object, "description", rec.description);
    cJSON* tags = cJSON_CreateArray();
    for (unsigned bit = 0; bit < std::size(kTagNames); ++bit)
        if (rec.tag & (kTagActiveSet << bit)) cJSON_AddItemToArray(tags, cJSON_CreateString(kTagNames[bit]));
    cJSON_AddItemToObject(object, "tags", tags);
    addString(object, "type", typeName(rec.type));

    if (rec.type == kParamEnum) {
        addNumber(object, "defaultItem", rec.defaultPos);
        cJSON* items = cJSON_CreateArray();
        for (int i = 0; i < rec.numValues; ++i) {
            const ParamValueRecord& v = rec.values[i];
            if (v.flags & kValueHidden) continue;
            cJSON* item = cJSON_CreateObject();
            addString(item, "name", v.name);
            addNumber(item, "value", v.value);
            addString(item, "apiName", v.macroName);
            addString(item, "description", v.description);
            cJSON_AddItemToArray(items, item);
        }
        cJSON_AddItemToObject(object, "items", items);
    } else if (rec.type == kParamString) {
        if (rec.stringDefault) addString(object, "defaultValue", rec.stringDefault);
    } else {
        // The flag word is compared whole: a run-time default with a minimum
        // (feastol_abs) shows no bound at all.
        const bool isInt = rec.type == kParamInt;
        if (!(rec.boundFlags & kBoundRuntimeDefault))
            addNumber(object, "defaultValue", isInt ? rec.intDefault : rec.doubleDefault);
        const uint32_t flags = rec.boundFlags;
        if (flags == kBoundMin || flags == (kBoundMin | kBoundMax))
            addNumber(object, "minValue", isInt ? rec.intMin : rec.doubleMin);
        if (flags == kBoundMax || flags == (kBoundMin | kBoundMax))
            addNumber(object, "maxValue", isInt ? rec.intMax : rec.doubleMax);
    }
    return object;
}

}  // namespace

int writeParamDescJson(TX_context* ctx, const char* path) {
    printMessage(ctx, "Writing options description JSON to %s\n", path ? path : "(null)");
    Json root(cJSON_CreateArray(), &cJSON_Delete);
    if (!root) reportOutOfMemory(ctx);
    for (const ParamRecord& rec : ParamTable)
        if (!paramIsInternal(rec)) cJSON_AddItemToArray(root.get(), describeOption(rec));
    std::unique_ptr<char, decltype(&cJSON_free)> text(cJSON_Print(root.get()), &cJSON_free);
    if (!text) reportOutOfMemory(ctx);
    std::FILE* f = path ? std::fopen(path, "w") : nullptr;
    if (!f) return TX_RC_FILE_OPEN_ERROR;
    std::fputs(text.get(), f);
    std::fclose(f);
    return 0;
}

extern "C" TX_API int TX_write_param_desc_file(TX_context* ctx, const char* path) {
    if (checkContext(ctx, 0, "TX_write_param_desc_file")) return TX_RC_BAD_CONTEXT;
    // Reads only the static table: no lock, and neither the error state nor a
    // running solve refuses it.
    const int code = runArmed(ctx, false, [&] { return writeParamDescJson(ctx, path); });
    return code == 0 ? 0 : keepOptionCode(ctx, code);
}
