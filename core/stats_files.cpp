/*
 * Builds a semicolon-separated record of a solve with a matching header line, and adds the sizes
 * of the application and presolved models to a JSON document. Header and row walk the same cached
 * list of options, which keeps their trailing columns aligned. The file can be opened, given its
 * header, filled with rows and closed in separate calls, or one call can do all of it for a single
 * record; both routes write rows under one process-wide mutex. The JSON functions work on
 * solveJson and leave the CSV file alone.
 */
#include "core/stats_files.h"

#include <cJSON.h>
#include <sys/utsname.h>

#include <cctype>
#include <cstdarg>
#include <cstddef>
#include <mutex>
#include <vector>

#include "core/options.h"
#include "core/print.h"
#include "core/problem_characteristics.h"
#include "core/services.h"
#include "core/timers.h"

namespace {

// The names stand in the order in which csvDataRow appends its fields; a column added or moved
// here needs the same change there.
const char* const kCsvHeader =
    "txr_version;os;minimize;pb_type;pb_obj;pb_n;pb_m;pb_nbb;pb_nba;pb_nbba;pb_nfixed;pb_nfree;pb_bin;pb_int;"
    "pb_mleq;pb_mqeq;pb_mnleq;pb_mlineq;pb_qineq;pb_mnlineq;pb_mrange;pb_mcomps;pb_nnzJ;pb_nnzH;pb_nres;pb_nnzResJ;"
    "pb_size;pb_densJ;pb_densH;slv_rc;slv_obj;slv_feas;slv_absfeas;slv_relfeas;slv_absopt;slv_relopt;slv_niter;"
    "slv_ncg;slv_feval;slv_gradeval;slv_hesseval;slv_hessveceval;slv_nodes;slv_realtime;slv_cputime;slv_evaltime;";

// Rows of every context in the process go through this one section.
std::mutex gCsvRowSection;

// Formats through a 128-byte buffer, so one call appends at most 127 characters; longer output is
// cut, and a formatting error appends nothing.
void appendf(std::string* out, const char* format, ...) TX_PRINTF(2, 3);
void appendf(std::string* out, const char* format, ...) {
    char buffer[128];
    va_list args;
    va_start(args, format);
    const int len = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (len > 0)
        out->append(buffer, static_cast<size_t>(len) < sizeof buffer ? static_cast<size_t>(len) : sizeof buffer - 1);
}

// The option columns: every integer, enumerated or double option with an
// identifier from 1001 to 3005, in identifier order. Retired identifiers are
// not visited, so no deprecation warning is printed.
const std::vector<const ParamRecord*>& optionColumns() {
    // Built on the first call and kept for the process; the initialisation of a local static is
    // thread-safe. The pointers refer to ParamTable itself.
    static const std::vector<const ParamRecord*> columns = [] {
        std::vector<const ParamRecord*> list;
        for (int id = 1001; id <= 3005; ++id) {
            const int pos = paramPositionForId(id);
            if (pos < 0) continue;
            const ParamRecord& rec = ParamTable[pos];
            if (paramIsInteger(rec) || rec.type == kParamDouble) list.push_back(&rec);
        }
        return list;
    }();
    return columns;
}

// The value an integer option had for the solve: automatic values as the run
// resolved them.
int32_t intValueForSolve(TX_context* ctx, const ParamRecord& rec) {
    struct Resolved {
        size_t offset;
        int32_t TX_context::*field;
    };
    static const Resolved kResolved[] = {
        {offsetof(OptionsBlock, algorithm), &TX_context::effectiveAlgorithm},
        {offsetof(OptionsBlock, bar_murule), &TX_context::effectiveBarMurule},
        {offsetof(OptionsBlock, bar_initpt), &TX_context::effectiveBarInitpt},
        {offsetof(OptionsBlock, maxit), &TX_context::effectiveMaxit},
        {offsetof(OptionsBlock, bar_penaltyrule), &TX_context::effectiveBarPenaltyrule},
        {offsetof(OptionsBlock, bar_penaltycons), &TX_context::effectiveBarPenaltycons},
        {offsetof(OptionsBlock, linsolver), &TX_context::effectiveLinsolver},
        {offsetof(OptionsBlock, bar_switchrule), &TX_context::effectiveBarSwitchrule},
        {offsetof(OptionsBlock, act_qpalg), &TX_context::effectiveActQpalg},
        {offsetof(OptionsBlock, linesearch), &TX_context::effectiveLinesearch},
    };
    // Options are matched by their offset in OptionsBlock; one that is absent from the table falls
    // through to the value stored in the options.
    for (const Resolved& r : kResolved)
        if (rec.offset == r.offset) return ctx->*r.field;
    return paramIntSlot(ctx->options, rec);
}

// The operating system the library runs on, as one field without separators.
std::string operatingSystem() {
    struct utsname names {};
    std::string os = uname(&names) == 0 ? names.sysname : "unknown";
    for (char& ch : os) {
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        // A semicolon would start a new column, so it and white space become underscores: a system
        // name "My OS" gives my_os.
        if (ch == ';' || std::isspace(static_cast<unsigned char>(ch))) ch = '_';
    }
    return os;
}

// The first flag that is set decides, so the order of the tests matters: a context with both
// isQpProblem and isMip set gives qp, and minlp appears only when none of the flags tested before
// isMip is set.
const char* problemType(const TX_context* ctx) {
    if (ctx->isLeastSquares) return "lsq";
    if (ctx->isLinearProblem) return "lp";
    if (ctx->isQpProblem) return "qp";
    if (ctx->isQcqpProblem) return "qcqp";
    if (ctx->isMip) return "minlp";
    return "nlp";
}

void addNumber(cJSON* object, const char* key, double value) {
    cJSON_AddItemToObject(object, key, cJSON_CreateNumber(value));
}

// The parent owns the new object; the returned pointer serves to add members and must not be
// deleted by the caller.
cJSON* addObject(cJSON* parent, const char* key) {
    cJSON* object = cJSON_CreateObject();
    cJSON_AddItemToObject(parent, key, object);
    return object;
}

}  // namespace

// Does nothing when the option is off or a file is already open. A failed open prints a message
// and leaves csvFile null, which the writing functions take as a reason to return.
void openCsvFile(TX_context* ctx) {
    if (!ctx->options.out_csvinfo || ctx->csvFile) return;
    const char* name = ctx->options.out_csvname ? ctx->options.out_csvname : kDefaultCsvName;
    ctx->csvFile = openOutputFile(ctx, name);
    if (!ctx->csvFile) printMessage(ctx, "*** Could not open '%s' for output.\n", name);
}

std::string csvHeaderLine() {
    std::string line = kCsvHeader;
    for (const ParamRecord* rec : optionColumns()) appendf(&line, "opt_%s;", rec->name);
    line += '\n';
    return line;
}

void writeCsvHeader(TX_context* ctx) {
    if (!ctx->csvFile) return;
    const std::string line = csvHeaderLine();
    std::fwrite(line.data(), 1, line.size(), ctx->csvFile);
    std::fflush(ctx->csvFile);
}

void closeCsvFile(TX_context* ctx) {
    if (ctx->csvFile) {
        std::fclose(ctx->csvFile);
        // Cleared so that a second close does nothing and openCsvFile can open a file again.
        ctx->csvFile = nullptr;
    }
}

// Formats the fields in header order without taking the mutex or touching the file. It reads
// problemStats as it stands, without the classifyProblem call that addModelJson makes first.
std::string csvDataRow(TX_context* ctx, int code, double objective, double feasAbs, double feasRel, double optAbs,
                       double optRel) {
    const ProblemStats& st = ctx->problemStats;
    const SolveCounters& k = ctx->counters;
    const int32_t n = ctx->app_n;
    const int32_t m = ctx->app_m;
    MipResults mip;
    mipResults(ctx, &mip);
    std::string row;

    appendf(&row, "%s;", TARVEX_RELEASE);
    appendf(&row, "%s;", operatingSystem().c_str());
    appendf(&row, "%s", ctx->objectiveGoal == 1 ? "-1;" : "1;");
    appendf(&row, "%s;", problemType(ctx));
    appendf(&row, "%d;", ctx->objectiveType);
    appendf(&row, "%d;%d;", n, m);
    appendf(&row, "%d;%d;%d;%d;%d;%d;%d;", st.varsLowerOnly, st.varsUpperOnly, st.varsBoth, st.varsFixed, st.varsFree,
            st.binVars, st.intVars);
    appendf(&row, "%d;%d;%d;%d;%d;%d;%d;%d;", st.linearEqs, st.quadEqs, st.generalEqs, st.linearIneqs, st.quadIneqs,
            st.generalIneqs, st.twoSidedIneqs, ctx->numCompPairs);
    appendf(&row, "%lld;%lld;", static_cast<long long>(ctx->app_nnzJ), static_cast<long long>(ctx->app_nnzH));
    if (ctx->isLeastSquares) {
        AssembledStructures s;
        assembledStructures(ctx, &s);
        appendf(&row, "%d;%lld;", ctx->app_nR, static_cast<long long>(s.nnzRsdJ));
    } else {
        // Two zeros hold the residual columns, so the later fields stay under their names.
        appendf(&row, "0;0;");
    }
    // n is widened before the addition, so n + m cannot overflow 32 bits.
    appendf(&row, "%lld;", static_cast<long long>(n) + m);
    // The counts pass through single precision first; m = 0 prints whatever the
    // division gives.
    const double nnzJ = static_cast<float>(ctx->app_nnzJ);
    const double nnzH = static_cast<float>(ctx->app_nnzH);
    // The Jacobian is measured against all m * n places, the Hessian against one triangle with its
    // diagonal. With n = 3, m = 2 and 3 non-zeros in each, both densities are 3 / 6 = 0.500.
    appendf(&row, "%10.3f;%10.3f;", nnzJ / (static_cast<double>(m) * n), nnzH / (0.5 * n * (n + 1.0)));
    appendf(&row, "%d;", code);
    appendf(&row, "%22.14e;", objective);
    // A mixed-integer solve counts as feasible when it has an incumbent; other solves report
    // finalFeasible as stored.
    appendf(&row, "%d;", ctx->isMip ? (mip.hasIncumbent ? 1 : 0) : ctx->finalFeasible);
    appendf(&row, "%8.2e;%8.2e;", feasAbs, feasRel);
    appendf(&row, "%8.2e;%8.2e;", optAbs, optRel);
    appendf(&row, "%d;%d;%d;%d;%d;%d;", k.iterations, k.cgIterations, k.funcEvals, k.gradEvals, k.hessEvals,
            k.hessVecEvals);
    appendf(&row, "%d;", ctx->isMip ? mip.nodes : 0);
    appendf(&row, "%10.3f;%10.3f;%10.3f;", static_cast<double>(elapsedTime(ctx->timers, kTimerSolve)),
            static_cast<double>(elapsedCpuTime(ctx->timers, kCpuTimerSolve)),
            static_cast<double>(ctx->timers->wallSeconds[kTimerEvalAll]));
    // The list and its order are those of csvHeaderLine, so each value lands under its opt_ name.
    for (const ParamRecord* rec : optionColumns()) {
        if (paramIsInteger(*rec))
            appendf(&row, "%d;", intValueForSolve(ctx, *rec));
        else
            appendf(&row, "%e;", paramDoubleSlot(ctx->options, *rec));
    }
    row += '\n';
    return row;
}

// owner holds the open file and solver supplies the figures, so the two may be different contexts.
// The row is formatted before the mutex is taken, which keeps the locked part down to the write
// and the flush.
void writeCsvRow(TX_context* owner, TX_context* solver, int code, double objective, double feasAbs, double feasRel,
                 double optAbs, double optRel) {
    if (!owner->csvFile) return;
    const std::string row = csvDataRow(solver, code, objective, feasAbs, feasRel, optAbs, optRel);
    std::lock_guard<std::mutex> section(gCsvRowSection);
    std::fwrite(row.data(), 1, row.size(), owner->csvFile);
    std::fflush(owner->csvFile);
}

void writeCsvSolveRecord(TX_context* ctx, int code, double objective, double feasAbs, double feasRel, double optAbs,
                         double optRel) {
    const std::string header = csvHeaderLine();
    const std::string row = csvDataRow(ctx, code, objective, feasAbs, feasRel, optAbs, optRel);
    std::lock_guard<std::mutex> section(gCsvRowSection);
    // Opening, writing and closing all happen under the mutex, so no row from writeCsvRow can come
    // between this header and its row. The early return below releases the mutex too.
    openCsvFile(ctx);
    if (!ctx->csvFile) return;
    std::fwrite(header.data(), 1, header.size(), ctx->csvFile);
    std::fwrite(row.data(), 1, row.size(), ctx->csvFile);
    closeCsvFile(ctx);
}

void addModelJson(TX_context* ctx) {
    if (ctx->options.out_jsoninfo != 1 || !ctx->solveJson) return;
    classifyProblem(ctx);
    const ProblemStats& st = ctx->problemStats;
    // cJSON appends a member without replacing one of the same name, so a second call on the same
    // document would leave two ApplicationModel members.
    cJSON* model = addObject(ctx->solveJson, "ApplicationModel");
    addNumber(model, "ObjectiveGoal", ctx->objectiveGoal);
    addNumber(model, "ObjectiveType", ctx->objectiveType);
    cJSON* vars = addObject(model, "Variables");
    addNumber(vars, "NumberOfVariables", ctx->app_n);
    addNumber(vars, "BoundedBelowOnly", st.varsLowerOnly);
    addNumber(vars, "BoundedAboveOnly", st.varsUpperOnly);
    addNumber(vars, "BoundedBelowAndAbove", st.varsBoth);
    addNumber(vars, "Fixed", st.varsFixed);
    addNumber(vars, "Free", st.varsFree);
    addNumber(vars, "NumberOfBinaryVariables", st.binVars);
    addNumber(vars, "NumberOfIntegerVariables", st.intVars);
    if (ctx->isLeastSquares) {
        AssembledStructures s;
        assembledStructures(ctx, &s);
        addNumber(vars, "NumberOfResiduals", ctx->app_nR);
        addNumber(vars, "NumberOfNonZerosInJacobian", static_cast<double>(s.nnzRsdJ));
        addNumber(vars, "NumberOfNonZerosInHessian", static_cast<double>(ctx->app_nnzH));
        // A least-squares model ends here and gets no Constraints object; its Hessian count is
        // stored with the variables instead.
        return;
    }
    cJSON* cons = addObject(model, "Constraints");
    addNumber(cons, "NumberOfConstraints", ctx->app_m);
    addNumber(cons, "LinearEqualities", st.linearEqs);
    addNumber(cons, "QuadraticEqualities", st.quadEqs);
    addNumber(cons, "GeneralNonlinearEqualities", st.generalEqs);
    addNumber(cons, "NumberOfComplementarities", ctx->numCompPairs);
    addNumber(cons, "NumberOfNonZerosInJacobian", static_cast<double>(ctx->app_nnzJ));
    addNumber(cons, "NumberOfNonZerosInHessian", static_cast<double>(ctx->app_nnzH));
}

// Without a presolved model the sizes of the internal problem stand for it.
void addPresolvedModelJson(TX_context* ctx) {
    if (ctx->options.out_jsoninfo != 1 || !ctx->solveJson) return;
    PresolvedModel p{};
    if (!presolvedModel(ctx, &p)) {
        p.objectiveGoal = ctx->objectiveGoal;
        p.objectiveType = ctx->objectiveType;
        p.n = ctx->pre_n;
        p.m = ctx->pre_m;
    }
    cJSON* model = addObject(ctx->solveJson, "PresolvedModel");
    addNumber(model, "ObjectiveGoal", p.objectiveGoal);
    addNumber(model, "ObjectiveType", p.objectiveType);
    addNumber(addObject(model, "Variables"), "NumberOfVariables", p.n);
    // Least squares gets no Constraints object here either, matching addModelJson.
    if (!ctx->isLeastSquares) addNumber(addObject(model, "Constraints"), "NumberOfConstraints", p.m);
}
