// The MPS writer: the linear and quadratic part of a model in fixed-column
// MPS layout, as the reader reads it back (its default bounds, integer
// columns and quadratic coefficients). Callbacks, complementarity pairs,
// L2-norm terms and residuals are not written; the Jacobian entries that
// callbacks declare appear as zero coefficients.
#include <cfloat>
#include <cstdio>

#include "api/call_checks.h"
#include "api/linear_structure.h"
#include "api/model_instance.h"
#include "api/quadratic_structure.h"
#include "core/memory.h"
#include "core/print.h"
#include "core/sort.h"
#include "tarvex.h"

namespace {

constexpr double kInf = DBL_MAX;

// Owns the output file; close() reports whether everything reached it.
class OutputFile {
public:
    explicit OutputFile(FILE* f) : f_(f) {
        if (f_) std::setvbuf(f_, nullptr, _IOFBF, 1u << 16);
    }
    ~OutputFile() {
        if (f_) std::fclose(f_);
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    FILE* get() const { return f_; }
    bool close() {
        const bool failed = std::ferror(f_) != 0;
        const bool closed = std::fclose(f_) == 0;
        f_ = nullptr;
        return !failed && closed;
    }

private:
    FILE* f_;
};

// Names as stored, or X<j> and C<i> for items without one.
class ItemNames {
public:
    explicit ItemNames(const TX_context* ctx) : ctx_(ctx) {}
    const char* variable(int32_t j) { return pick(ctx_->varNames, "X", j, varBuffer_); }
    const char* constraint(int32_t i) { return pick(ctx_->conNames, "C", i, conBuffer_); }

private:
    const char* pick(char* const* names, const char* prefix, int32_t index, char* buffer) {
        if (ctx_->namesGiven && names && names[index] && names[index][0]) return names[index];
        std::snprintf(buffer, kBuffer, "%s%d", prefix, index);
        return buffer;
    }
    static constexpr size_t kBuffer = 16;
    const TX_context* ctx_;
    char varBuffer_[kBuffer] = {};
    char conBuffer_[kBuffer] = {};
};

// Positions 0..count-1 ordered by the variable of each entry; the entries of
// one variable keep their order. A counting sort: linear time also for terms
// given column by column (as a read file gives them), where a quicksort with
// the first key as pivot takes quadratic time.
struct ByVariable {
    ByVariable(TX_context* ctx, const int32_t* vars, int64_t count)
        : keys(ctx, static_cast<size_t>(count)),
          positions(ctx, static_cast<size_t>(count)),
          counts(ctx, static_cast<size_t>(ctx->app_n)),
          count(count) {
        if (count > 0) countingSortInt(vars, keys.data(), positions.data(), counts.data(), ctx->app_n, count);
    }
    TrackedArray<int32_t> keys;
    TrackedArray<int64_t> positions;
    TrackedArray<int64_t> counts;
    int64_t count;
    int64_t cursor = 0;
};

// Names are padded to 10 columns; a longer one still gets a blank after it,
// so that the fields stay apart for the reader.
constexpr const char* kNameField = "%-9s ";

void writeColumns(TX_context* ctx, FILE* f, ItemNames& names) {
    const ModelInstance* model = ctx->modelInstance;
    const LinearStructure* linear = model->linear;
    ByVariable obj(ctx, linear->objVars, linear->objTermCount);
    ByVariable jac(ctx, model->jacIndexVars, model->jacEntryCount);
    std::fputs("COLUMNS\n", f);
    for (int32_t j = 0; j < ctx->app_n; ++j) {
        bool written = false;
        for (; obj.cursor < obj.count && obj.keys[static_cast<size_t>(obj.cursor)] == j; ++obj.cursor) {
            const int64_t at = obj.positions[static_cast<size_t>(obj.cursor)];
            std::fprintf(f, "    %-9s OBJ       %-g\n", names.variable(j), linear->objCoefs[at]);
            written = true;
        }
        for (; jac.cursor < jac.count && jac.keys[static_cast<size_t>(jac.cursor)] == j; ++jac.cursor) {
            const int64_t at = jac.positions[static_cast<size_t>(jac.cursor)];
            std::fprintf(f, "    %-9s %-9s %-g\n", names.variable(j), names.constraint(model->jacIndexCons[at]),
                         model->jacValues[at]);
            written = true;
        }
        // Every column appears, so that its bounds and quadratic terms find it
        // when the file is read back.
        if (!written) std::fprintf(f, "    %-9s OBJ       %-g\n", names.variable(j), 0.0);
    }
}

// The quadratic terms of one owner (-1: the objective) in the order of the
// Hessian entry list. The store keeps c x_i^2 as 2c: QUADOBJ holds that
// (one half of Q_ii), QCMATRIX the term's own coefficient.
void writeQuadraticTerms(TX_context* ctx, FILE* f, ItemNames& names, int32_t owner) {
    const ModelInstance* model = ctx->modelInstance;
    for (int64_t e = 0; e < model->hessEntryCount; ++e) {
        if (model->hessSources[e] != kSourceQuadratic || model->hessOwners[e] != owner) continue;
        const int32_t v1 = model->hessIndexVars1[e];
        const int32_t v2 = model->hessIndexVars2[e];
        const double value = owner >= 0 && v1 == v2 ? 0.5 * model->hessValues[e] : model->hessValues[e];
        std::fprintf(f, "    ");
        std::fprintf(f, kNameField, names.variable(v1));
        std::fprintf(f, kNameField, names.variable(v2));
        std::fprintf(f, "%-g\n", value);
    }
}

void writeBounds(TX_context* ctx, FILE* f, ItemNames& names) {
    std::fputs("BOUNDS\n", f);
    for (int32_t j = 0; j < ctx->app_n; ++j) {
        const double l = ctx->app_xLoBnds[j];
        const double u = ctx->app_xUpBnds[j];
        const char* name = names.variable(j);
        auto valued = [&](const char* kind, double value) {
            std::fprintf(f, " %s BND       ", kind);
            std::fprintf(f, kNameField, name);
            std::fprintf(f, "%-g\n", value);
        };
        auto bare = [&](const char* kind) { std::fprintf(f, " %s BND       %s\n", kind, name); };
        switch (ctx->varTypes[j]) {
            case TX_VARTYPE_BINARY: bare("BV"); break;
            case TX_VARTYPE_INTEGER:
                if (l == -kInf && u == kInf) {
                    // BV makes the reader's column integer; MI and PL lift its [0, 1].
                    bare("BV");
                    bare("MI");
                    bare("PL");
                } else if (l == -kInf) {
                    bare("MI");
                    valued("UI", u);
                } else if (u == kInf) {
                    valued("LI", l);
                    bare("PL");
                } else {
                    valued("LI", l);
                    valued("UI", u);
                }
                break;
            default:
                if (l == -kInf && u == kInf) {
                    bare("FR");
                } else if (l == -kInf && u == 0.0) {
                    bare("MI");
                } else if (l == u) {
                    valued("FX", l);
                } else {
                    if (l != -kInf && l != 0.0) valued("LO", l);
                    if (u < kInf) valued("UP", u);
                    if (l == -kInf) bare("MI");
                }
                break;
        }
    }
}

int writeMps(TX_context* ctx, const char* fileName) {
    OutputFile out(openOutputFile(ctx, fileName));
    if (!out.get()) {
        printMessage(ctx, "*** Could not open '%s' for output.\n", fileName);
        return setReturnCode(ctx, TX_RC_FILE_OPEN_ERROR);
    }
    FILE* f = out.get();
    const ModelInstance* model = ctx->modelInstance;
    const int32_t m = ctx->app_m;
    ItemNames names(ctx);

    std::fputs("*   DUMP LP SUBPROBLEM IN MPS FORMAT\n", f);
    std::fprintf(f, "NAME          %s\n", fileName);
    if (ctx->objectiveGoal == TX_OBJGOAL_MAXIMIZE) std::fputs("OBJSENSE\n    MAX\n", f);

    std::fputs("ROWS\n N  OBJ\n", f);
    for (int32_t i = 0; i < m; ++i) {
        const char* kind = ctx->app_cLoBnds[i] == ctx->app_cUpBnds[i] ? "E" : ctx->app_cUpBnds[i] == kInf ? "G" : "L";
        std::fprintf(f, " %s  %s\n", kind, names.constraint(i));
    }

    writeColumns(ctx, f, names);

    if (model->quadObjTermsAdded) {
        std::fputs("QUADOBJ\n", f);
        writeQuadraticTerms(ctx, f, names, -1);
    }
    const QuadraticStructure* quadratic = model->quadratic;
    for (int32_t i = 0; i < m; ++i) {
        if (!quadratic->conHasQuadratic || quadratic->conHasQuadratic[i] != 1) continue;
        std::fprintf(f, "QCMATRIX %s\n", names.constraint(i));
        writeQuadraticTerms(ctx, f, names, i);
    }

    std::fputs("RHS\n", f);
    if (model->objConstant != 0.0) {
        std::fprintf(f, "    RHS       ");
        std::fprintf(f, kNameField, "OBJ");
        std::fprintf(f, "%-g\n", -model->objConstant);
    }
    for (int32_t i = 0; i < m; ++i) {
        const double b = ctx->app_cUpBnds[i] == kInf ? ctx->app_cLoBnds[i] : ctx->app_cUpBnds[i];
        std::fprintf(f, "    RHS       ");
        std::fprintf(f, kNameField, names.constraint(i));
        std::fprintf(f, "%-g\n", b - ctx->conConstants[i]);
    }
    std::fputs("RANGES\n", f);
    for (int32_t i = 0; i < m; ++i) {
        if (ctx->app_cLoBnds[i] == -kInf || ctx->app_cUpBnds[i] == kInf) continue;
        std::fprintf(f, "    RHS       ");
        std::fprintf(f, kNameField, names.constraint(i));
        std::fprintf(f, "%-g\n", ctx->app_cUpBnds[i] - ctx->app_cLoBnds[i]);
    }
    writeBounds(ctx, f, names);
    std::fputs("ENDATA\n", f);

    if (!out.close()) {
        printMessage(ctx, "*** Could not write '%s'.\n", fileName);
        return setReturnCode(ctx, TX_RC_FILE_OPEN_ERROR);
    }
    return 0;
}

}  // namespace

extern "C" TX_API int TX_write_mps_file(TX_context* ctx, const char* fileName) {
    static const char kName[] = "TX_write_mps_file";
    if (int rc = checkContextUsable(ctx, kName)) return rc;
    if (!ctx->createdByNew || !ctx->modelInstance)
        return failGetter(ctx, TX_RC_CALL_NOT_ALLOWED, "ERROR: TX_new*() must be called before calling %s().\n", kName);
    if (!fileName) return reportNullArgument(ctx, FailureKind::Getter, "fileName", kName);
    // The writer only reads the model: no lock, as for the result getters.
    return runArmed(ctx, false, [&] { return writeMps(ctx, fileName); });
}
