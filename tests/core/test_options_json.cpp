// The options-description JSON, parsed back with cJSON.
#include <cJSON.h>

#include <cfloat>
#include <map>
#include <memory>

#include "core/options.h"
#include "option_files_fixture.h"

namespace {

using Json = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

// Lists the member names in the order they stand in the text, since cJSON chains parsed children
// in that order. Comparing the result with a vector therefore checks order as well as presence. It
// needs an object that is not null: array elements carry no name, and a std::string cannot be
// built from a null pointer.
std::vector<std::string> keys(const cJSON* object) {
    std::vector<std::string> out;
    for (const cJSON* item = object->child; item; item = item->next) out.emplace_back(item->string);
    return out;
}

// A null array gives an empty vector, so a missing member ends in a failed comparison instead of a
// crash. The elements must be strings, because cJSON_GetStringValue returns null for other kinds.
std::vector<std::string> strings(const cJSON* array) {
    std::vector<std::string> out;
    for (const cJSON* item = array ? array->child : nullptr; item; item = item->next)
        out.emplace_back(cJSON_GetStringValue(item));
    return out;
}

// Returns null for an absent key. The cJSON getters accept that: the string getter gives null, the
// number getter NaN, which equals nothing, so a missing member fails its check.
const cJSON* member(const cJSON* object, const char* key) { return cJSON_GetObjectItemCaseSensitive(object, key); }

TEST_F(OptionFilesTest, DescriptionJsonListsEveryDocumentedOption) {
    const std::string file = path("options.json");
    ASSERT_EQ(TX_write_param_desc_file(ctx, file.c_str()), 0);
    EXPECT_EQ(puts.take(), "Writing options description JSON to " + file + "\n");
    const std::string text = read(file);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), ']') << "the printed text, with no newline added";
    // doc owns the whole tree; first, items and the pointers in byName all point into it and must
    // not outlive it.
    Json doc(cJSON_Parse(text.c_str()), &cJSON_Delete);
    ASSERT_TRUE(doc && cJSON_IsArray(doc.get()));
    // An exact count, so documenting or dropping an option means changing this number too.
    ASSERT_EQ(cJSON_GetArraySize(doc.get()), 199);

    std::map<std::string, const cJSON*> byName;
    // The map is keyed by name, and a repeated name would keep its last entry. Lookups below use
    // at(), which throws and fails the test when an option is missing.
    for (const cJSON* o = doc->child; o; o = o->next) byName[cJSON_GetStringValue(member(o, "name"))] = o;
    EXPECT_EQ(byName.count("debugoptionsname"), 0u) << "internal options are left out";
    EXPECT_EQ(byName.count("mip_heuristic"), 1u) << "the deprecated option is described";

    const cJSON* first = doc->child;
    EXPECT_EQ(keys(first), (std::vector<std::string>{"apiId", "name", "apiName", "description", "tags", "type",
                                                      "defaultItem", "items"}));
    EXPECT_STREQ(cJSON_GetStringValue(member(first, "name")), "act_lpalg");
    EXPECT_EQ(cJSON_GetNumberValue(member(first, "apiId")), 1109);
    EXPECT_STREQ(cJSON_GetStringValue(member(first, "apiName")), "TX_PARAM_ACT_LPALG");
    EXPECT_EQ(strings(member(first, "tags")), (std::vector<std::string>{"Active-Set", "Importance 3"}));
    EXPECT_STREQ(cJSON_GetStringValue(member(first, "type")), "enum");
    EXPECT_EQ(cJSON_GetNumberValue(member(first, "defaultItem")), 0);
    const cJSON* items = member(first, "items");
    // Fatal on a mismatch, because the lines after it follow items->child and its next pointer.
    ASSERT_EQ(cJSON_GetArraySize(items), 4);
    EXPECT_EQ(keys(items->child), (std::vector<std::string>{"name", "value", "apiName", "description"}));
    EXPECT_STREQ(cJSON_GetStringValue(member(items->child->next, "apiName")), "TX_ACT_LPALG_PRIMAL");

    // Defaults and bounds follow the whole flag word.
    struct Numbers {
        const char* name;
        const char* type;
        std::vector<std::string> keys;  // after "type"
        // A number whose key is not listed in keys is only a filler: bndrange lists no maxValue,
        // so its 0 is never compared.
        double defaultValue, minValue, maxValue;
    };
    const Numbers numbers[] = {
        {"lmsize", "integer", {"defaultValue", "minValue", "maxValue"}, 10, 1, 100},
        {"bndrange", "float", {"defaultValue", "minValue"}, 1e20, 0, 0},
        {"fstopval", "float", {"defaultValue"}, DBL_MAX, 0, 0},
        {"feastol_abs", "float", {}, 0, 0, 0},
        {"outdir", "string", {}, 0, 0, 0},
    };
    for (const Numbers& n : numbers) {
        SCOPED_TRACE(n.name);
        const cJSON* o = byName.at(n.name);
        std::vector<std::string> expected = {"apiId", "name", "apiName", "description", "tags", "type"};
        expected.insert(expected.end(), n.keys.begin(), n.keys.end());
        // This comparison proves which bounds are present or absent, which lets the value loop
        // below skip missing ones.
        EXPECT_EQ(keys(o), expected);
        EXPECT_STREQ(cJSON_GetStringValue(member(o, "type")), n.type);
        const std::pair<const char*, double> values[] = {
            {"defaultValue", n.defaultValue}, {"minValue", n.minValue}, {"maxValue", n.maxValue}};
        for (const auto& [key, value] : values) {
            if (const cJSON* item = member(o, key)) {
                // The comparison is exact, so even DBL_MAX must come back unchanged from its
                // printed form.
                EXPECT_EQ(cJSON_GetNumberValue(item), value) << key;
            }
        }
    }
    EXPECT_EQ(cJSON_GetArraySize(member(byName.at("act_lpdumpmps"), "tags")), 0);
    EXPECT_EQ(cJSON_GetArraySize(member(byName.at("bar_initshifttol"), "tags")), 0);
    EXPECT_EQ(cJSON_GetNumberValue(member(byName.at("algorithm"), "defaultItem")), 2) << "hidden values count";
    EXPECT_EQ(cJSON_GetArraySize(member(byName.at("algorithm"), "items")), 6);
}

TEST_F(OptionFilesTest, DescriptionJsonFailures) {
    const std::string unwritable = path("no/such/options.json");
    EXPECT_EQ(TX_write_param_desc_file(ctx, unwritable.c_str()), TX_RC_FILE_OPEN_ERROR);
    EXPECT_EQ(puts.take(), "Writing options description JSON to " + unwritable + "\n");
    // A null file name gives the same code as a path that cannot be opened. The text it prints is
    // not pinned, only discarded.
    EXPECT_EQ(TX_write_param_desc_file(ctx, nullptr), TX_RC_FILE_OPEN_ERROR);
    puts.take();
    testing::internal::CaptureStderr();
    // Without a context there is no callback to reach, so the complaint is looked for on stderr.
    EXPECT_EQ(TX_write_param_desc_file(nullptr, unwritable.c_str()), TX_RC_BAD_CONTEXT);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Fatal: TX_write_param_desc_file() passed NULL"),
              std::string::npos);
    // The static table only: neither the error state nor a solve refuses it.
    const std::string file = path("options.json");
    ctx->errorState = 1;
    ctx->solving = 1;
    EXPECT_EQ(TX_write_param_desc_file(ctx, file.c_str()), 0);
}

}  // namespace
