// Options files: one option and its value per line, read into a context and
// written from one with every documented option and its help text.
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "core/call_table.h"
#include "core/guard.h"
#include "core/options.h"
#include "core/print.h"
#include "core/tuner_file.h"

namespace {

// A line is read in pieces of at most this many characters; the rest of a
// longer line comes as further pieces, each counted as a line.
constexpr int kPieceChars = 1023;
// Tokens of a line beyond this many are ignored.
constexpr int kMaxTokens = 10;
// Comment text of one saved option, cut beyond this many characters.
constexpr size_t kBlockChars = 1999;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

const char* shownPath(const char* path) { return path ? path : "(null)"; }

bool isSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Splits a piece in place; a token that begins with '#' ends the line.
int splitTokens(char* piece, char* tokens[kMaxTokens]) {
    int count = 0;
    char* p = piece;
    while (count < kMaxTokens) {
        while (isSeparator(*p)) ++p;
        if (*p == '\0' || *p == '#') break;
        tokens[count++] = p;
        while (*p != '\0' && !isSeparator(*p)) ++p;
        if (*p != '\0') *p++ = '\0';
    }
    return count;
}

// The help text of one option as the documentation getters give it: the
// description, then "    value (name): description" for each shown value.
std::string optionHelp(const ParamRecord& rec) {
    std::string text = rec.description;
    text += '\n';
    for (int i = 0; i < rec.numValues; ++i) {
        const ParamValueRecord& v = rec.values[i];
        if (v.flags & kValueHidden) continue;
        text += "    " + std::to_string(v.value) + " (" + v.name + "): " + v.description + '\n';
    }
    if (text.size() > kBlockChars) text.resize(kBlockChars);
    return text;
}

void writeOptionBlock(std::FILE* f, const ParamRecord& rec, OptionsBlock& o) {
    const std::string help = optionHelp(rec);
    for (size_t at = 0; at < help.size();) {
        size_t end = help.find('\n', at);
        if (end == std::string::npos) end = help.size();
        std::fprintf(f, "# %.*s\n", static_cast<int>(end - at), help.c_str() + at);
        at = end + 1;
    }
    switch (rec.type) {
        case kParamInt:
        case kParamEnum: std::fprintf(f, "%-24s  %d\n", rec.name, paramIntSlot(o, rec)); break;
        case kParamDouble: std::fprintf(f, "%-24s  %g\n", rec.name, paramDoubleSlot(o, rec)); break;
        case kParamString: {
            const char* text = paramStringSlot(o, rec);
            if (text)
                std::fprintf(f, "%-24s  %s\n", rec.name, text);
            else
                std::fprintf(f, "# %-24s  .\n", rec.name);
            break;
        }
    }
    std::fputc('\n', f);
}

}  // namespace

extern "C" {

TX_API int TXR_load_param_filep(TX_context* ctx, FILE* file, int mode, int* tunerFileNamed) {
    if (checkContext(ctx, 0, "TXR_load_param_filep")) return TX_RC_BAD_CONTEXT;
    if (tunerFileNamed) *tunerFileNamed = 0;
    if (!file) return keepOptionCode(ctx, TX_RC_FILE_OPEN_ERROR);
    const bool tunerMode = mode == 1;
    return runArmed(ctx, true, [&] {
        std::unique_ptr<TunerLineReader> tuner;
        if (tunerMode) tuner = std::make_unique<TunerLineReader>(ctx);
        bool failed = false;
        bool namesTunerFile = false;
        int lineNumber = 0;
        char piece[kPieceChars + 1];
        while (std::fgets(piece, sizeof piece, file)) {
            if (lineNumber < INT_MAX) ++lineNumber;
            char* tokens[kMaxTokens];
            const int count = splitTokens(piece, tokens);
            if (count == 0) continue;
            int kind = 0;
            int r = applyOptionLine(ctx, lineNumber, count, tokens, tunerMode, &kind);
            if (r >= 0 && tuner) r = tuner->take(lineNumber, count, tokens, kind);
            if (r < 0) {
                printMessage(ctx, "ERROR: Tarvex option '%s', was not set correctly.\n", tokens[0]);
                printMessage(ctx, "       This option will be ignored if the optimization continues.\n");
                failed = true;
                continue;
            }
            if (!tunerMode && std::strcmp(tokens[0], "tuner_optionsfile") == 0) namesTunerFile = true;
        }
        if (tuner) tuner->finish();
        // Whether the named tuner file is read depends on tuner after the whole file.
        if (tunerFileNamed && namesTunerFile && ctx->options.tuner == 1) *tunerFileNamed = 1;
        return failed ? -1 : 0;
    });
}

TX_API int TXR_load_param_file(TX_context* ctx, const char* path) {
    if (checkContext(ctx, 0, "TXR_load_param_file")) return TX_RC_BAD_CONTEXT;
    if (ctx->errorState) return TX_RC_CALL_NOT_ALLOWED;
    if (int refused = refuseWhileSolving(ctx, "TXR_load_param_file")) return refused;
    FileHandle file(path ? std::fopen(path, "r") : nullptr);
    if (!file) {
        printMessage(ctx, "ERROR: Tarvex could not open file '%s' for input.\n", shownPath(path));
        return keepOptionCode(ctx, TX_RC_FILE_OPEN_ERROR);
    }
    int tunerFileNamed = 0;
    const int read = TXR_load_param_filep(ctx, file.get(), 0, &tunerFileNamed);
    file.reset();
    if (read != 0 && read != -1) return read;  // abandoned (-503): its code is kept already
    int code = read == 0 ? 0 : TX_RC_BAD_PARAM;
    if (tunerFileNamed) {
        // A copy: the tuner file's reader may give the option its text.
        std::string tunerPath;
        const int copied = runArmed(ctx, true, [&] {
            if (ctx->options.tuner_optionsfile) tunerPath = ctx->options.tuner_optionsfile;
            return 0;
        });
        if (copied != 0) return copied;
        if (TXR_load_tuner_file(ctx, tunerPath.c_str()) != 0) code = TX_RC_BAD_PARAM;
    }
    return code == 0 ? 0 : keepOptionCode(ctx, code);
}

TX_API int TXR_save_param_file(TX_context* ctx, const char* path) {
    if (checkContext(ctx, 0, "TXR_save_param_file")) return TX_RC_BAD_CONTEXT;
    FileHandle file(path ? std::fopen(path, "w") : nullptr);
    if (!file) {
        printMessage(ctx, "WARNING: Tarvex could not open file '%s' for output.\n", shownPath(path));
        return keepOptionCode(ctx, TX_RC_FILE_OPEN_ERROR);
    }
    // Takes no lock: the file is a snapshot of the options as they are read.
    return runArmed(ctx, false, [&] {
        char release[16];
        TXR_get_release(14, release);
        std::fprintf(file.get(), "\n# Dovenal %s Options file\n", release);
        std::fprintf(file.get(), "# Each option is preceded by its description; see TX_write_param_desc_file.\n\n");
        for (const ParamRecord& rec : ParamTable)
            if (!(rec.tag & (kTagInternal | kTagDeprecated))) writeOptionBlock(file.get(), rec, ctx->options);
        return 0;
    });
}

TX_API int TX_load_param_file(TX_context* ctx, const char* path) { return TXR_load_param_file(ctx, path); }
TX_API int TX_save_param_file(TX_context* ctx, const char* path) { return TXR_save_param_file(ctx, path); }

}  // extern "C"
