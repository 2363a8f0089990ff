// The exported option functions, called on contexts whose messages are captured.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "core/context.h"
#include "core/memory.h"
#include "core/options.h"

namespace {

// Calls the exported option getters and setters by identifier, by name and by table position, and
// compares the return code, the field in the options block and the exact message text. A Host
// builds a context whose print callback appends to this one string, and Host::printed() hands the
// string over and empties it. The string is shared by the whole file, so two live hosts would mix
// their messages. Table-driven tests that change options therefore build a new Host for each case,
// and a refused call can be checked against plain defaults.
std::string g_printed;

// Reports the full length of the text as taken. The second parameter is the user pointer, which
// Host passes as null because the messages go to the shared string.
int capturePrint(const char* text, void*) {
    g_printed += text;
    return static_cast<int>(std::strlen(text));
}

// A context whose messages land in g_printed; role -1 is a top-level context.
class Host {
public:
    explicit Host(int role = -1) {
        int code = 0;
        // A negative role goes through allocContext, any other through allocRoleContext, so role 0
        // would already be a role context.
        ctx = role < 0 ? allocContext(capturePrint, nullptr, &code)
                       : allocRoleContext(capturePrint, nullptr, nullptr, role);
        // Drops what was printed while the context was built or left by an earlier host, so the
        // first printed() shows only what the test caused.
        g_printed.clear();
    }
    ~Host() {
        // RefusalsWhileSolving leaves this flag at 1; it goes back to 0 so that the context is
        // freed as an idle one.
        ctx->solving = 0;
        TXR_free(&ctx);
    }
    // The destructor frees ctx, so a copied host would free the same context a second time.
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;
    std::string printed() {
        std::string s;
        // The swap leaves the shared string empty, so each call returns only the messages since
        // the one before.
        s.swap(g_printed);
        return s;
    }
    TX_context* ctx = nullptr;
};

// The position is used as an index without a check, so the name must be one that the table holds.
const char* descriptionOf(const char* name) { return ParamTable[paramPositionForName(name)].description; }

TEST(OptionAccess, NamesAndDocsFitTheBufferOrFail) {
    Host h;
    char buf[96];
    // Nothing is written past the size the caller gives, whether the call fails or not.
    auto untouchedFrom = [&](size_t from) {
        for (size_t i = from; i < sizeof buf; ++i)
            if (buf[i] != 'Z') return false;
        return true;
    };
    std::memset(buf, 'Z', sizeof buf);
    // "outlev" has 6 characters and needs 7 bytes with its terminator. Size 6 is refused outright,
    // with no shortened text left in the buffer.
    EXPECT_EQ(TXR_get_param_name(h.ctx, TX_PARAM_OUTLEV, buf, 6), TX_RC_BAD_PARAM);
    EXPECT_TRUE(untouchedFrom(0));
    EXPECT_EQ(TXR_get_param_name(h.ctx, TX_PARAM_OUTLEV, buf, 7), 0);
    EXPECT_STREQ(buf, "outlev");
    // Bytes 0 to 6 hold the name and its terminator, so the fill must survive from byte 7 on.
    EXPECT_TRUE(untouchedFrom(7));

    const std::string doc = descriptionOf("outlev");
    std::memset(buf, 'Z', sizeof buf);
    // The doc text is the description plus a newline and a terminator, so it needs size() + 2
    // bytes; one byte less is refused.
    EXPECT_EQ(TXR_get_param_doc(h.ctx, TX_PARAM_OUTLEV, buf, doc.size() + 1), TX_RC_BAD_PARAM);
    EXPECT_TRUE(untouchedFrom(0));
    EXPECT_EQ(TX_get_param_doc(h.ctx, TX_PARAM_OUTLEV, buf, doc.size() + 2), 0);
    EXPECT_EQ(std::string(buf), doc + "\n");
    EXPECT_TRUE(untouchedFrom(doc.size() + 2));

    // An internal option gives this fixed text in place of its description.
    EXPECT_EQ(TXR_get_param_doc(h.ctx, TX_PARAM_DEBUGOPTIONSNAME, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "Internal parameter\n");
    EXPECT_EQ(TXR_get_param_name(h.ctx, 1000, buf, sizeof buf), TX_RC_BAD_PARAM);
    // A null buffer has its own code, even though the stated size of 10 would be enough for the
    // name.
    EXPECT_EQ(TXR_get_param_name(h.ctx, TX_PARAM_OUTLEV, nullptr, 10), TX_RC_NULL_ARGUMENT);
    EXPECT_EQ(TXR_get_param_doc(h.ctx, TX_PARAM_OUTLEV, buf, 0), TX_RC_BAD_PARAM);
}

TEST(OptionAccess, TypesAndValueCounts) {
    struct Case {
        int id;
        int type;
        int values;
    };
    // The type codes are 0 for integer, 1 for double and 2 for text options. The count covers only
    // values shown to the user: algorithm gives 6 although it also accepts the hidden value -2.
    // Options without a value list, such as maxit, give 0, and so does the internal
    // presolveop_bigm.
    const Case cases[] = {
        {TX_PARAM_OUTLEV, 0, 7},           {TX_PARAM_ALGORITHM, 0, 6},     {TX_PARAM_DEBUGOPTIONSNAME, 2, 0},
        {TX_PARAM_PRESOLVEOP_BIGM, 0, 0},  {TX_PARAM_FEASTOL, 1, 0},       {TX_PARAM_MAXIT, 0, 0},
        {TX_PARAM_MS_INITPT_CLUSTER, 0, 2}, {TX_PARAM_MIP_BRANCHRULE, 0, 4}, {TX_PARAM_OUTDIR, 2, 0},
    };
    Host h;
    for (const Case& c : cases) {
        // Starts from a number that no row expects, so an output the call never wrote cannot pass.
        int type = -9, values = -9;
        EXPECT_EQ(TXR_get_param_type(h.ctx, c.id, &type), 0);
        EXPECT_EQ(TX_get_num_param_values(h.ctx, c.id, &values), 0);
        EXPECT_EQ(type, c.type) << c.id;
        EXPECT_EQ(values, c.values) << c.id;
    }
    int out = 0;
    // An unknown identifier is an error here, unlike a known option without listed values, which
    // succeeds with a count of 0.
    EXPECT_EQ(TXR_get_param_type(h.ctx, 4013, &out), TX_RC_BAD_PARAM);
    EXPECT_EQ(TXR_get_num_param_values(h.ctx, 1000, &out), TX_RC_BAD_PARAM);
}

TEST(OptionAccess, ValueDocs) {
    Host h;
    char buf[160];
    const ParamRecord& algorithm = ParamTable[paramPositionForName("algorithm")];
    // The index counts shown values, not table entries: index 0 gives the value 0, whose record is
    // the third one, values[2].
    EXPECT_EQ(TX_get_param_value_doc_from_index(h.ctx, TX_PARAM_ALGORITHM, 0, buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf), std::string("0 (auto): ") + algorithm.values[2].description);
    // Index 5 is the last of the six shown values; index 6 is among the refused calls below.
    EXPECT_EQ(TX_get_param_value_doc_from_index(h.ctx, TX_PARAM_ALGORITHM, 5, buf, sizeof buf), 0);
    EXPECT_EQ(std::strncmp(buf, "5 (multi): ", 11), 0);
    // This form takes the value itself, not a position. Only the 9 characters of the prefix are
    // compared, so the wording of the description is free to change.
    EXPECT_EQ(TXR_get_param_value_doc(h.ctx, TX_PARAM_ALGORITHM, 4, buf, sizeof buf), 0);
    EXPECT_EQ(std::strncmp(buf, "4 (sqp): ", 9), 0);

    struct Refused {
        int id;
        int value;  // or position for the by-index form
        // Picks the function to call, since the same number means a position to one and a value to
        // the other.
        bool byIndex;
    };
    const Refused refused[] = {
        {TX_PARAM_ALGORITHM, -2, false},       // hidden value
        {TX_PARAM_ALGORITHM, 9, false},        // not listed
        {TX_PARAM_PRESOLVEOP_BIGM, 1, false},  // internal option
        {TX_PARAM_MAXIT, 0, false},            // not enumerated
        {4013, 0, false},                      // unknown option
        {TX_PARAM_ALGORITHM, 6, true},         // six shown values
        {TX_PARAM_ALGORITHM, -1, true},
        {TX_PARAM_PRESOLVEOP_BIGM, 0, true},
        {TX_PARAM_FEASTOL, 0, true},
    };
    for (const Refused& r : refused) {
        int rc = r.byIndex ? TX_get_param_value_doc_from_index(h.ctx, r.id, r.value, buf, sizeof buf)
                           : TXR_get_param_value_doc(h.ctx, r.id, r.value, buf, sizeof buf);
        EXPECT_EQ(rc, TX_RC_BAD_PARAM) << r.id << " " << r.value;
    }

    // Both texts and 7 bytes must fit below the size.
    const ParamValueRecord* iter = findParamValue(ParamTable[paramPositionForName("outlev")], 3);
    // The 7 bytes are "3 (" before the name, "): " after it and the terminator. The text thus
    // fills exactly this many bytes, yet a size equal to it is refused and one byte more is
    // needed. The sum holds for one-digit values such as 3.
    size_t need = std::strlen(iter->name) + std::strlen(iter->description) + 7;
    EXPECT_EQ(TXR_get_param_value_doc(h.ctx, TX_PARAM_OUTLEV, 3, buf, need), TX_RC_BAD_PARAM);
    EXPECT_EQ(TXR_get_param_value_doc(h.ctx, TX_PARAM_OUTLEV, 3, buf, need + 1), 0);
    EXPECT_EQ(std::string(buf), std::string("3 (iter): ") + iter->description);
}

TEST(OptionAccess, DeprecatedIdentifiersAndNamesWarn) {
    struct Case {
        const char* what;
        // The result goes through a double, so that integer getters, double getters and identifier
        // lookups fit one table.
        std::function<int(TX_context*, double*)> call;  // writes what it read
        int rc;
        double read;
        const char* printed;
    };
    auto intParam = [](int id) {
        // The identifier is captured by value because the returned function runs after intParam
        // has ended.
        return [id](TX_context* c, double* read) {
            int v = 0;
            int rc = TXR_get_int_param(c, id, &v);
            *read = v;
            return rc;
        };
    };
    auto idOf = [](const char* name) {
        // Only the pointer is captured, so the name must outlive the table; the callers pass
        // string literals.
        return [name](TX_context* c, double* read) {
            int v = 0;
            int rc = TXR_get_param_id(c, name, &v);
            *read = v;
            return rc;
        };
    };
    // A deprecated identifier or name warns in any case, but only some still work. 3001 warns and
    // then reads option 1133, while 1018 warns and is then refused as unknown. Likewise "threads"
    // resolves to 1133, and "iprint" warns but resolves to nothing. An unknown identifier prints a
    // message, an unknown name prints none. Asking for maxit as a double is reported as unknown
    // parameter 1014, because the getter accepts only options of its own type.
    const Case cases[] = {
        {"3001", intParam(3001), 0, -1,
         "WARNING:  Option id '3001' deprecated, please use 'TX_PARAM_NUMTHREADS' (value 1133).\n"},
        {"1018", intParam(1018), TX_RC_BAD_PARAM, 0,
         "WARNING:  Option id '1018' deprecated, please use 'TX_PARAM_HONORBNDS' (value 1002).\n"
         "TXR_get_int_param() Unknown parameter 1018\n"},
        {"999", intParam(999), TX_RC_BAD_PARAM, 0, "TXR_get_int_param() Unknown parameter 999\n"},
        {"double of maxit",
         [](TX_context* c, double* read) { return TXR_get_double_param(c, TX_PARAM_MAXIT, read); },
         TX_RC_BAD_PARAM, 0, "TXR_get_double_param() Unknown parameter 1014\n"},
        {"threads", idOf("threads"), 0, 1133, "WARNING:  Option 'threads' deprecated, please use 'numthreads'.\n"},
        {"iprint", idOf("iprint"), TX_RC_BAD_PARAM, 0,
         "WARNING:  Option 'iprint' deprecated, please use 'outlev'.\n"},
        {"mip_heuristic", idOf("mip_heuristic"), 0, 2022, ""},
        {"unknown name", idOf("nosuch"), TX_RC_BAD_PARAM, 0, ""},
        {"set 3005",
         [](TX_context* c, double* read) {
             int rc = TXR_set_int_param(c, 3005, 4);
             *read = c->options.ms_numthreads;
             return rc;
         },
         0, 4, "WARNING:  Option id '3005' deprecated, please use 'TX_PARAM_MS_NUMTHREADS' (value 1137).\n"},
        {"by name mu",
         [](TX_context* c, double* read) { return TXR_get_double_param_by_name(c, "mu", read); }, 0, -1,
         "WARNING:  Option 'mu' deprecated, please use 'bar_initmu'.\n"},
    };
    for (const Case& c : cases) {
        Host h;
        double read = 0;
        EXPECT_EQ(c.call(h.ctx, &read), c.rc) << c.what;
        EXPECT_EQ(read, c.read) << c.what;
        EXPECT_EQ(h.printed(), c.printed) << c.what;
    }
}

TEST(OptionAccess, IdentifierSettersClampOutputOptionsAndStoreOthersUnchecked) {
    struct Case {
        int id;
        int value;
        int stored;
    };
    // Only the two output options are forced into range: outlev into 0 to 6, so 9 becomes 6 and -3
    // becomes 0, and outmode into 0 to 2. The others are stored as given, even -7 for maxit and 99
    // for algorithm, and the call still returns 0.
    const Case cases[] = {
        {TX_PARAM_OUTLEV, 9, 6},  {TX_PARAM_OUTLEV, -3, 0},    {TX_PARAM_OUTLEV, 4, 4},
        {TX_PARAM_OUTMODE, 5, 2}, {TX_PARAM_OUTMODE, -1, 0},   {TX_PARAM_MAXIT, -7, -7},
        {TX_PARAM_ALGORITHM, 99, 99}, {TX_PARAM_MULTISTART, 1, 1},
    };
    for (const Case& c : cases) {
        Host h;
        EXPECT_EQ(TX_set_int_param(h.ctx, c.id, c.value), 0);
        // No row stores -100, so a getter that left its output alone would be noticed.
        int read = -100;
        EXPECT_EQ(TXR_get_int_param(h.ctx, c.id, &read), 0);
        EXPECT_EQ(read, c.stored) << c.id << " set to " << c.value;
    }
    Host h;
    EXPECT_EQ(TXR_set_double_param(h.ctx, TX_PARAM_FEASTOL, -3.0), 0);
    EXPECT_EQ(h.ctx->options.feastol, -3.0);
    EXPECT_EQ(TXR_set_double_param(h.ctx, TX_PARAM_OPTTOL, NAN), 0);  // checked when a solve starts
    // NaN is unequal to itself, so the stored value has to be tested with isnan.
    EXPECT_TRUE(std::isnan(h.ctx->options.opttol));
    // Empties the captured text, so that the comparison below sees just the two refusals.
    h.printed();
    // The identifier setters do not convert between types: an integer call on a double option is
    // refused, and so is the reverse.
    EXPECT_EQ(TXR_set_int_param(h.ctx, TX_PARAM_FEASTOL, 1), TX_RC_BAD_PARAM);
    EXPECT_EQ(TXR_set_double_param(h.ctx, TX_PARAM_MAXIT, 1.0), TX_RC_BAD_PARAM);
    EXPECT_EQ(h.printed(),
              "TXR_set_int_param() Unknown parameter 1022\nTXR_set_double_param() Unknown parameter 1014\n");
    // The refused calls changed nothing: feastol keeps the -3.0 set above and maxit its default.
    EXPECT_EQ(h.ctx->options.feastol, -3.0);
    EXPECT_EQ(h.ctx->options.maxit, 0);
}

TEST(OptionAccess, SetParamByNameConvertsDoublesForIntegerOptions) {
    struct Case {
        const char* name;
        double value;
        int rc;
        int maxit;
        int outlev;
        double feastol;
    };
    // Integer options take the value cut toward zero, so 12.9 gives 12 and -12.9 gives -12. A
    // value beyond the int range stops at INT_MAX, and NaN is refused. The outlev row goes through
    // the clamp as well: 9.5 becomes 9 and then 6. Each row states all three fields, so a write to
    // the wrong option shows up; 0, 2 and 1e-6 are their defaults.
    const Case cases[] = {
        {"maxit", 12.9, 0, 12, 2, 1e-6},       {"maxit", -12.9, 0, -12, 2, 1e-6},
        {"maxit", 1e300, 0, INT_MAX, 2, 1e-6}, {"maxit", NAN, TX_RC_BAD_PARAM, 0, 2, 1e-6},
        {"outlev", 9.5, 0, 0, 6, 1e-6},        {"feastol", 0.25, 0, 0, 2, 0.25},
        {"outdir", 1.0, TX_RC_BAD_PARAM, 0, 2, 1e-6}, {"nosuch", 1.0, TX_RC_BAD_PARAM, 0, 2, 1e-6},
    };
    for (const Case& c : cases) {
        Host h;
        EXPECT_EQ(TX_set_param_by_name(h.ctx, c.name, c.value), c.rc) << c.name << " " << c.value;
        EXPECT_EQ(h.ctx->options.maxit, c.maxit) << c.name << " " << c.value;
        EXPECT_EQ(h.ctx->options.outlev, c.outlev) << c.name;
        EXPECT_EQ(h.ctx->options.feastol, c.feastol) << c.name;
    }
}

TEST(OptionAccess, CharParamByIdentifier) {
    Host h;
    // Empty and null text give -1, while an option that is not a text option or does not exist
    // gives -2. None of these calls stores anything.
    EXPECT_EQ(TXR_set_char_param(h.ctx, TX_PARAM_OUTNAME, ""), -1);
    EXPECT_EQ(TXR_set_char_param(h.ctx, TX_PARAM_OUTNAME, nullptr), -1);
    EXPECT_EQ(TXR_set_char_param(h.ctx, TX_PARAM_OUTLEV, "3"), -2);
    EXPECT_EQ(TXR_set_char_param(h.ctx, 1000, "3"), -2);
    EXPECT_EQ(h.ctx->options.outname, nullptr);

    // Raised by hand so that the setter can be seen to lower it: naming another library must not
    // leave the flag standing.
    h.ctx->blasLibraryUsable = 1;
    EXPECT_EQ(TX_set_char_param(h.ctx, TX_PARAM_BLASOPTIONLIB, "libblas.so"), 0);
    EXPECT_STREQ(h.ctx->options.blasoptionlib, "libblas.so");
    EXPECT_EQ(h.ctx->blasLibraryUsable, 0);

    // The option keeps a copy, not the host's text.
    char text[] = "first.log";
    EXPECT_EQ(TXR_set_char_param(h.ctx, TX_PARAM_OUTNAME, text), 0);
    text[0] = 'X';
    EXPECT_STREQ(h.ctx->options.outname, "first.log");
    EXPECT_EQ(TXR_set_char_param(h.ctx, TX_PARAM_OUTNAME, "second.log"), 0);
    EXPECT_STREQ(h.ctx->options.outname, "second.log");

    // A tuner options file is read as soon as it is named, and the call gives
    // the reader's result; the option keeps the name by identifier (also when
    // the file cannot be read), not by name.
    h.printed();
    EXPECT_EQ(TXR_set_char_param(h.ctx, TX_PARAM_TUNER_OPTIONSFILE, "/nonexistent/tune.opt"),
              TX_RC_FILE_OPEN_ERROR);
    EXPECT_STREQ(h.ctx->options.tuner_optionsfile, "/nonexistent/tune.opt");
    EXPECT_EQ(h.printed(), "WARNING: Tarvex could not open file '/nonexistent/tune.opt' for input.\n");
    EXPECT_EQ(TXR_set_char_param_by_name(h.ctx, "tuner_optionsfile", "/nonexistent/other.opt"),
              TX_RC_FILE_OPEN_ERROR);
    EXPECT_STREQ(h.ctx->options.tuner_optionsfile, "/nonexistent/tune.opt");

    // Out of memory while copying: the call ends with -503 and the old text stays.
    memorySetFailAfter(0);
    // The old text can only survive if the new copy is made before the old one is released.
    EXPECT_EQ(TXR_set_char_param(h.ctx, TX_PARAM_OUTNAME, "third.log"), TX_RC_NO_MEMORY);
    // Ends the forced failures at once, because the calls that follow are expected to work.
    memorySetFailAfter(-1);
    EXPECT_STREQ(h.ctx->options.outname, "second.log");

    // An output directory that does not exist is dropped with a warning.
    h.printed();
    // The call still returns 0, so a caller learns of the dropped directory only from the message
    // or from the null option.
    EXPECT_EQ(TXR_set_char_param(h.ctx, TX_PARAM_OUTDIR, "/nonexistent/tarvex-dir"), 0);
    EXPECT_EQ(h.ctx->options.outdir, nullptr);
    EXPECT_NE(h.printed().find("WARNING: Could not find outdir '/nonexistent/tarvex-dir'."), std::string::npos);
}

TEST(OptionAccess, CharParamByNameParsesAsAnOptionsLine) {
    struct Case {
        const char* name;
        const char* text;
        int rc;
        const char* printed;
        // Checks the field after the call; on rows that fail it expects the default, as a bad
        // value must not be stored.
        std::function<bool(const OptionsBlock&)> holds;
    };
    // Text that cannot be parsed gives 1, not one of the TX_RC codes. Value names are matched with
    // their case, so "BB" works and "bb" does not, and a hidden value can be set by its name:
    // "initpt" stores -2. Integers follow C notation: "0x10" is 16, "010" is 8, "12abc" stops at
    // 12, and a number too large becomes INT_MAX. Integer ranges are enforced here, as with lmsize
    // from 1 to 100, but feastol takes -3 without complaint.
    const Case cases[] = {
        {"outlev", "iter", 0, "", [](const OptionsBlock& o) { return o.outlev == 3; }},
        {"outlev", "verbose", 1, "TXR_set_param detects syntax error for 'outlev'\n",
         [](const OptionsBlock& o) { return o.outlev == 2; }},
        {"outlev", "7", 1, "TXR_set_param detects syntax error for 'outlev': 7 is not a valid value\n",
         [](const OptionsBlock& o) { return o.outlev == 2; }},
        {"mip_method", "BB", 0, "", [](const OptionsBlock& o) { return o.mip_method == 1; }},
        {"mip_method", "bb", 1, "TXR_set_param detects syntax error for 'mip_method'\n",
         [](const OptionsBlock& o) { return o.mip_method == 0; }},
        {"algorithm", "initpt", 0, "", [](const OptionsBlock& o) { return o.algorithm == -2; }},
        {"maxit", "0x10", 0, "", [](const OptionsBlock& o) { return o.maxit == 16; }},
        {"maxit", "010", 0, "", [](const OptionsBlock& o) { return o.maxit == 8; }},
        {"maxit", "12abc", 0, "", [](const OptionsBlock& o) { return o.maxit == 12; }},
        {"maxit", "99999999999", 0, "", [](const OptionsBlock& o) { return o.maxit == INT_MAX; }},
        {"maxit", "abc", 1,
         "TXR_set_param detects bad option value 'abc' for option 'maxit'.\n"
         "The value for this option setting should be a simple number.\n",
         [](const OptionsBlock& o) { return o.maxit == 0; }},
        {"maxit", nullptr, 1, "TXR_set_param missing argument for 'maxit'\n",
         [](const OptionsBlock& o) { return o.maxit == 0; }},
        {"lmsize", "0", 1, "TXR_set_param finds value 0 for 'lmsize' out of range (minimum is 1)\n",
         [](const OptionsBlock& o) { return o.lmsize == 10; }},
        {"lmsize", "101", 1, "TXR_set_param finds value 101 for 'lmsize' out of range (maximum is 100)\n",
         [](const OptionsBlock& o) { return o.lmsize == 10; }},
        {"feastol", "-3", 0, "", [](const OptionsBlock& o) { return o.feastol == -3.0; }},
        {"feastol", "x", 1, "Required numerical parameter not understood for feastol, line -1\n",
         [](const OptionsBlock& o) { return o.feastol == 1e-6; }},
        {"feastol", nullptr, 1, "Argument for feastol missing, line -1\n",
         [](const OptionsBlock& o) { return o.feastol == 1e-6; }},
        {"nosuch", "1", 1, "TX_set_param found unknown token 'nosuch'\n", [](const OptionsBlock&) { return true; }},
        {"feastolabs", "0.5", 0, "WARNING:  Option 'feastolabs' deprecated, please use 'feastol_abs'.\n",
         [](const OptionsBlock& o) { return o.feastol_abs == 0.5; }},
        {"threads", "3", 0, "WARNING:  Option 'threads' deprecated, please use 'numthreads'.\n",
         [](const OptionsBlock& o) { return o.numthreads == 3; }},
        {"iprint", "1", 1, "WARNING:  Option 'iprint' deprecated, please use 'outlev'.\n",
         [](const OptionsBlock& o) { return o.outlev == 2; }},
        {"out_csvname", "stats.csv", 0, "", [](const OptionsBlock& o) { return std::strcmp(o.out_csvname, "stats.csv") == 0; }},
    };
    for (const Case& c : cases) {
        Host h;
        // The text is null in the rows for a missing argument, so the failure message puts an
        // empty string in its place.
        EXPECT_EQ(TX_set_char_param_by_name(h.ctx, c.name, c.text), c.rc) << c.name << " " << (c.text ? c.text : "");
        EXPECT_EQ(h.printed(), c.printed) << c.name;
        EXPECT_TRUE(c.holds(h.ctx->options)) << c.name << " " << (c.text ? c.text : "");
    }
}

TEST(OptionAccess, IntAndDoubleByName) {
    Host h;
    EXPECT_EQ(TXR_set_int_param_by_name(h.ctx, "outlev", 4), 0);
    EXPECT_EQ(h.ctx->options.outlev, 4);
    // By name an integer may go to a double option: 1 is stored as 1.0, where the identifier
    // setter refuses the same option.
    EXPECT_EQ(TXR_set_int_param_by_name(h.ctx, "feastol", 1), 0);
    EXPECT_EQ(h.ctx->options.feastol, 1.0);
    // By name the value list decides; there is no clamping.
    EXPECT_EQ(TX_set_int_param_by_name(h.ctx, "outlev", 9), 1);
    // The refused 9 leaves the 4 from above; by identifier it would have been stored as 6.
    EXPECT_EQ(h.ctx->options.outlev, 4);

    h.ctx->blasLibraryUsable = 1;
    // Value 1 leaves the flag up and value 2 lowers it, so the flag depends on the value given and
    // not merely on the call.
    EXPECT_EQ(TXR_set_int_param_by_name(h.ctx, "blasoption", 1), 0);
    EXPECT_EQ(h.ctx->blasLibraryUsable, 1);
    EXPECT_EQ(TXR_set_int_param_by_name(h.ctx, "blasoption", 2), 0);
    EXPECT_EQ(h.ctx->blasLibraryUsable, 0);

    // Raised again because the call by name lowered it. The option already holds 2 at this point,
    // so the identifier setter lowers the flag even when the value stays the same.
    h.ctx->blasLibraryUsable = 1;
    EXPECT_EQ(TXR_set_int_param(h.ctx, TX_PARAM_BLASOPTION, 2), 0);
    EXPECT_EQ(h.ctx->blasLibraryUsable, 0);

    EXPECT_EQ(TXR_set_double_param_by_name(h.ctx, "opttol", 0.5), 0);
    EXPECT_EQ(h.ctx->options.opttol, 0.5);
    // The conversion goes one way only: a double is not accepted for an integer option here,
    // though TX_set_param_by_name would take it.
    EXPECT_EQ(TXR_set_double_param_by_name(h.ctx, "maxit", 0.5), TX_RC_BAD_PARAM);
    EXPECT_EQ(TXR_set_double_param_by_name(h.ctx, "nosuch", 0.5), TX_RC_BAD_PARAM);

    // Nonzero starting values make the clearing to 0 visible when a getter fails.
    int i = 7;
    double d = 7;
    EXPECT_EQ(TX_get_int_param_by_name(h.ctx, "outlev", &i), 0);
    EXPECT_EQ(i, 4);
    EXPECT_EQ(TX_get_int_param_by_name(h.ctx, "feastol", &i), TX_RC_BAD_PARAM);
    EXPECT_EQ(i, 0) << "the out value is cleared first";
    EXPECT_EQ(TX_get_double_param_by_name(h.ctx, "maxit", &d), TX_RC_BAD_PARAM);
    EXPECT_EQ(d, 0.0);
}

TEST(OptionAccess, RefusalsWhileSolving) {
    // Roles 2, 3, 4 and 11 may change integer and double options by identifier
    // while they solve; nothing else may, and the by-name setters never.
    struct Setter {
        const char* what;
        std::function<int(TX_context*)> call;
        // True where the exempt roles may make the call; it matters only for calls that are
        // refused at all.
        bool rolesExempt;
        bool refused;
        const char* warning;
    };
    // The warning text does not depend on which of the two names was called: TXR_set_int_param
    // warns as TX_set_int_param, and TX_set_int_param_by_name as TXR_set_int_param_by_name. The
    // general setter by name hands over to the identifier setter, so it prints that one's warning
    // and shares its exemption for roles. Text options by identifier, the reset and the getters go
    // through during a solve.
    const Setter setters[] = {
        {"int", [](TX_context* c) { return TXR_set_int_param(c, TX_PARAM_MAXIT, 5); }, true, true,
         "WARNING: Cannot call TX_set_int_param while solving.\n"},
        {"double", [](TX_context* c) { return TX_set_double_param(c, TX_PARAM_FEASTOL, 0.5); }, true, true,
         "WARNING: Cannot call TX_set_double_param while solving.\n"},
        {"param by name", [](TX_context* c) { return TXR_set_param_by_name(c, "maxit", 5.0); }, true, true,
         "WARNING: Cannot call TX_set_int_param while solving.\n"},
        {"char by name", [](TX_context* c) { return TXR_set_char_param_by_name(c, "maxit", "5"); }, false, true,
         "WARNING: Cannot call TXR_set_char_param_by_name while solving.\n"},
        {"int by name", [](TX_context* c) { return TX_set_int_param_by_name(c, "maxit", 5); }, false, true,
         "WARNING: Cannot call TXR_set_int_param_by_name while solving.\n"},
        {"double by name", [](TX_context* c) { return TXR_set_double_param_by_name(c, "feastol", 0.5); }, false,
         true, "WARNING: Cannot call TXR_set_double_param_by_name while solving.\n"},
        {"char", [](TX_context* c) { return TXR_set_char_param(c, TX_PARAM_OUTNAME, "x.log"); }, false, false, ""},
        {"reset", [](TX_context* c) { return TXR_reset_params_to_defaults(c); }, false, false, ""},
        {"getter",
         [](TX_context* c) {
             int v;
             return TXR_get_int_param(c, TX_PARAM_MAXIT, &v);
         },
         false, false, ""},
    };
    for (int role : {-1, 1, 2, 3, 4, 5, 10, 11}) {
        const bool exempt = role == 2 || role == 3 || role == 4 || role == 11;
        for (const Setter& s : setters) {
            // A new context for each pair of role and setter, since accepted calls change options
            // that later ones would see.
            Host h(role);
            h.ctx->solving = 1;
            // A marker value, so that any write to the return code shows. It must survive accepted
            // calls too, as the check below runs for each pair.
            h.ctx->work.returnCode = 123;
            const bool refused = s.refused && !(s.rolesExempt && exempt);
            EXPECT_EQ(s.call(h.ctx), refused ? TX_RC_CALL_NOT_ALLOWED : 0) << s.what << " role " << role;
            EXPECT_EQ(h.printed(), refused ? s.warning : "") << s.what << " role " << role;
            EXPECT_EQ(h.ctx->work.returnCode, 123) << "a refusal writes nothing";
        }
    }
}

// The same code as during a solve, but without a message. Setting a text option by identifier,
// resetting and reading still work in this state.
TEST(OptionAccess, ErrorStateRefusesSettersSilently) {
    Host h;
    h.ctx->errorState = 1;
    EXPECT_EQ(TXR_set_int_param(h.ctx, TX_PARAM_MAXIT, 5), TX_RC_CALL_NOT_ALLOWED);
    EXPECT_EQ(TXR_set_double_param(h.ctx, TX_PARAM_FEASTOL, 0.5), TX_RC_CALL_NOT_ALLOWED);
    EXPECT_EQ(TXR_set_param_by_name(h.ctx, "maxit", 5), TX_RC_CALL_NOT_ALLOWED);
    EXPECT_EQ(TXR_set_char_param_by_name(h.ctx, "maxit", "5"), TX_RC_CALL_NOT_ALLOWED);
    EXPECT_EQ(TXR_set_int_param_by_name(h.ctx, "maxit", 5), TX_RC_CALL_NOT_ALLOWED);
    EXPECT_EQ(TXR_set_double_param_by_name(h.ctx, "feastol", 0.5), TX_RC_CALL_NOT_ALLOWED);
    EXPECT_EQ(h.printed(), "");
    EXPECT_EQ(h.ctx->options.maxit, 0);
    int v = -1;
    EXPECT_EQ(TXR_get_int_param(h.ctx, TX_PARAM_MAXIT, &v), 0);
    EXPECT_EQ(TXR_set_char_param(h.ctx, TX_PARAM_OUTNAME, "x.log"), 0);
    EXPECT_EQ(TXR_reset_params_to_defaults(h.ctx), 0);
    // The name was stored just before, so the null shows that the reset really ran and did not
    // merely return 0.
    EXPECT_EQ(h.ctx->options.outname, nullptr);
}

TEST(OptionAccess, IdentifiersByTablePosition) {
    Host h;
    int id = 0;
    EXPECT_EQ(TXR_get_param_id_from_index(h.ctx, &id, 0), 0);
    EXPECT_EQ(id, ParamTable[0].id);
    EXPECT_EQ(TX_get_param_id_from_index(h.ctx, &id, kParamCount - 1), 0);
    EXPECT_EQ(id, ParamTable[kParamCount - 1].id);
    // The two positions next to the valid range, which runs from 0 to kParamCount - 1.
    for (int bad : {-1, kParamCount}) {
        // Set anew for each position, so the -1 must come from the failing call itself.
        id = 5;
        EXPECT_EQ(TXR_get_param_id_from_index(h.ctx, &id, bad), TX_RC_BAD_PARAM);
        EXPECT_EQ(id, -1);
    }
    // A null output pointer counts as a bad parameter here, not as TX_RC_NULL_ARGUMENT as in
    // TXR_get_param_name.
    EXPECT_EQ(TXR_get_param_id_from_index(h.ctx, nullptr, 0), TX_RC_BAD_PARAM);
    EXPECT_EQ(h.ctx->work.returnCode, TX_RC_BAD_PARAM) << "a failed getter keeps its code";
}

TEST(OptionAccess, BadContextsAreRefusedUnderTheOlderName) {
    TX_context fake{};  // wrong magic
    // Without a valid context there is no print callback to use, so these messages go to stderr.
    testing::internal::CaptureStderr();
    EXPECT_EQ(TX_set_int_param(nullptr, TX_PARAM_MAXIT, 1), TX_RC_BAD_CONTEXT);
    // The buffer is null and its size 0 as well, but the context is checked first and decides the
    // code.
    EXPECT_EQ(TX_get_param_value_doc_from_index(nullptr, TX_PARAM_ALGORITHM, 0, nullptr, 0), TX_RC_BAD_CONTEXT);
    EXPECT_EQ(TX_reset_params_to_defaults(&fake), TX_RC_BAD_CONTEXT);
    std::string err = testing::internal::GetCapturedStderr();
    // Two of the TX_ calls report themselves with the TXR_ prefix; the value doc by index keeps
    // its TX_ name.
    EXPECT_NE(err.find("TXR_set_int_param()"), std::string::npos) << err;
    EXPECT_NE(err.find("TX_get_param_value_doc_from_index()"), std::string::npos) << err;
    EXPECT_NE(err.find("TXR_reset_params_to_defaults() passed tarvex context pointer with bad magic"),
              std::string::npos)
        << err;
}

// The log file follows outmode, and starts when outlev leaves 0.
TEST(OptionAccess, OutputSettersOpenTheLog) {
    // An array and not a pointer to a literal, because mkdtemp writes the final name over the X
    // characters.
    char dir[] = "/tmp/tarvex-options-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string log = std::string(dir) + "/tarvex.log";
    TX_context* ctx = TXR_new();  // no print routine: the log is the context's own
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(TXR_set_char_param(ctx, TX_PARAM_OUTDIR, dir), 0);
    // The option gains a closing slash, so that a file name can be appended directly.
    EXPECT_EQ(std::string(ctx->options.outdir), std::string(dir) + "/");
    // Output is silenced before outmode asks for a file. With outlev at its default of 2, the next
    // call could open the log at once and the later step would prove nothing.
    EXPECT_EQ(TXR_set_int_param(ctx, TX_PARAM_OUTLEV, 0), 0);
    EXPECT_EQ(TXR_set_int_param(ctx, TX_PARAM_OUTMODE, 1), 0);
    EXPECT_EQ(ctx->logFile, nullptr) << "silenced output opens no log";
    EXPECT_EQ(TXR_set_int_param(ctx, TX_PARAM_OUTLEV, 3), 0);
    EXPECT_NE(ctx->logFile, nullptr);
    struct stat st {};
    // Finding the file at this path shows that outdir was applied to the log's name.
    EXPECT_EQ(stat(log.c_str(), &st), 0);
    // The context goes first, as it holds the open log; then the file is removed, since rmdir
    // works only on an empty directory.
    EXPECT_EQ(TXR_free(&ctx), 0);
    std::remove(log.c_str());
    rmdir(dir);
}

}  // namespace
