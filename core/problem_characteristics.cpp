/*
 * Sorts a model's variables and constraints by their bounds and structure, keeps the totals in
 * ctx->problemStats and prints them as a table with one or two columns. The host's model and the
 * presolved one are both wrapped in a BoundsView and go through classify, so the two columns
 * follow the same rules. The resulting Counts feed statsOf for the stored totals and printTable
 * for the text. The stored totals have to be set before the table is printed, because its closing
 * warning reads them back from the context.
 */
#include "core/problem_characteristics.h"

#include <vector>

#include "core/bound_kinds.h"
#include "core/print.h"

namespace {

// The values double as subscripts into the three-element arrays of Counts, so they have to stay 0
// to 2.
enum StructureKind { kLinear = 0, kQuadratic = 1, kGeneral = 2 };

// Type codes 1 and -1 are linear, 2 quadratic, anything else general.
StructureKind structureOf(int32_t type) {
    if (type == 1 || type == -1) return kLinear;
    if (type == 2) return kQuadratic;
    return kGeneral;
}

// One column of the table: the counts of a model by bounds and kinds.
struct Counts {
    int32_t varsLowerOnly = 0;
    int32_t varsUpperOnly = 0;
    int32_t varsBoth = 0;
    int32_t varsFixed = 0;
    int32_t varsFree = 0;
    int32_t eqs[3] = {};
    int32_t ineqs[3] = {};  // one-sided and two-sided
    int32_t twoSided[3] = {};
    int32_t intVars = 0;
    int32_t binVars = 0;

    // With 5 linear inequalities of which 2 are ranges, this gives 3. A constraint whose kind is
    // neither fixed nor range lands here too, since classify adds it to ineqs alone.
    int32_t oneSided(StructureKind k) const { return ineqs[k] - twoSided[k]; }
};

// Borrowed pointers, valid as long as the model behind them. conTypes may be null, which classify
// reads as all linear.
struct BoundsView {
    int32_t n;
    const double* xLo;
    const double* xUp;
    int32_t m;
    const double* cLo;
    const double* cUp;
    const int32_t* conTypes;
};

// By the bound kinds of the solve's checks: finite bounds lie strictly inside
// (-bndrange, bndrange), equal ones within a relative 2^-51 fix a variable or
// make an equality.
Counts classify(TX_context* ctx, const BoundsView& v) {
    std::vector<int32_t> varKinds(static_cast<size_t>(v.n));
    std::vector<int32_t> conKinds(static_cast<size_t>(v.m));
    // The constraint kinds go before the variable kinds in this call; both are int32_t pointers,
    // so a swap would still compile.
    classifyBounds(ctx, v.n, v.m, v.xLo, v.xUp, v.cLo, v.cUp, conKinds.data(), varKinds.data());
    Counts k;
    for (int32_t kind : varKinds) {
        switch (kind) {
            case kBoundLowerOnly: ++k.varsLowerOnly; break;
            case kBoundUpperOnly: ++k.varsUpperOnly; break;
            case kBoundRange: ++k.varsBoth; break;
            case kBoundFixed: ++k.varsFixed; break;
            default: ++k.varsFree; break;
        }
    }
    for (int32_t i = 0; i < v.m; ++i) {
        const StructureKind kind = structureOf(v.conTypes ? v.conTypes[i] : -1);
        if (conKinds[i] == kBoundFixed) {
            ++k.eqs[kind];
        } else {
            ++k.ineqs[kind];
            // A range is counted in both arrays: twoSided is a subset of ineqs, which oneSided
            // relies on when it subtracts.
            if (conKinds[i] == kBoundRange) ++k.twoSided[kind];
        }
    }
    return k;
}

// Integer and binary variables, leaving out those presolve removed.
void countIntegers(const TX_context* ctx, const int32_t* removed, Counts* k) {
    if (!ctx->varTypes) return;
    for (int32_t j = 0; j < ctx->app_n; ++j) {
        // The loop and both arrays use the host's numbering, so it runs to app_n even when the
        // presolved model has fewer variables.
        if (removed && removed[j]) continue;
        // Type 1 counts as integer and type 2 as binary; a binary variable is not also counted in
        // intVars.
        if (ctx->varTypes[j] == 1) ++k->intVars;
        if (ctx->varTypes[j] == 2) ++k->binVars;
    }
}

Counts modelCounts(TX_context* ctx) {
    const BoundsView v{ctx->app_n,       ctx->app_xLoBnds, ctx->app_xUpBnds, ctx->app_m,
                       ctx->app_cLoBnds, ctx->app_cUpBnds, ctx->conType};
    Counts k = classify(ctx, v);
    if (ctx->isMip) countIntegers(ctx, nullptr, &k);
    return k;
}

Counts presolvedCounts(TX_context* ctx, const PresolvedModel& p) {
    const BoundsView v{p.n, p.xLoBnds, p.xUpBnds, p.m, p.cLoBnds, p.cUpBnds, p.conTypes};
    Counts k = classify(ctx, v);
    if (ctx->isMip) countIntegers(ctx, p.varRemoved, &k);
    return k;
}

// Later sums read fields of s set earlier, so the order matters. Equalities of 2 linear, 1
// quadratic and 3 general give nonlinearEqs = 4 and then allEqs = 6.
ProblemStats statsOf(const Counts& k) {
    ProblemStats s{};
    s.varsLowerOnly = k.varsLowerOnly;
    s.varsUpperOnly = k.varsUpperOnly;
    s.varsBoth = k.varsBoth;
    s.varsFixed = k.varsFixed;
    s.varsFree = k.varsFree;
    s.linearEqs = k.eqs[kLinear];
    s.linearIneqs = k.ineqs[kLinear];
    s.quadEqs = k.eqs[kQuadratic];
    s.quadIneqs = k.ineqs[kQuadratic];
    s.generalEqs = k.eqs[kGeneral];
    s.generalIneqs = k.ineqs[kGeneral];
    s.nonlinearEqs = s.quadEqs + s.generalEqs;
    s.nonlinearIneqs = s.quadIneqs + s.generalIneqs;
    s.allEqs = s.linearEqs + s.nonlinearEqs;
    // These are already part of the inequality counts above, so adding them to those would count
    // ranges twice.
    s.twoSidedIneqs = k.twoSided[kLinear] + k.twoSided[kQuadratic] + k.twoSided[kGeneral];
    s.nonlinearTwoSided = k.twoSided[kQuadratic] + k.twoSided[kGeneral];
    s.intVars = k.intVars;
    s.binVars = k.binVars;
    return s;
}

// Prints "label value" or, with the presolved column, "label value (presolved)".
struct Table {
    TX_context* ctx;
    bool twoColumns;

    void line(const char* label, long long model, long long presolved) const {
        if (twoColumns)
            printMessage(ctx, "%s%12lld (%12lld)\n", label, model, presolved);
        else
            printMessage(ctx, "%s%12lld\n", label, model);
    }
};

// Code 0 falls to the default and prints as general, as structureOf does for constraints.
const char* objectiveTypeLine(int32_t type) {
    switch (type) {
        case -1: return "Objective type:  constant\n";
        case 1: return "Objective type:  linear\n";
        case 2: return "Objective type:  quadratic\n";
        default: return "Objective type:  general\n";
    }
}

// A mixed-integer model with mip_method 2, for example, gets one column even with presolve on.
bool showsPresolvedColumn(const TX_context* ctx) {
    return ctx->options.presolve != 0 && (!ctx->isMip || ctx->options.mip_method == 1 || ctx->options.mip_method == 3);
}

// A null p means one column; pk is then all zeros and its values are not printed.
void printTable(TX_context* ctx, const Counts& k, const PresolvedModel* p, const Counts& pk) {
    const Table t{ctx, p != nullptr};
    AssembledStructures s;
    assembledStructures(ctx, &s);

    printMessage(ctx, "\n");
    printMessage(
        ctx, "%s",
        p ? "Problem Characteristics                                 (   Presolved)\n" : "Problem Characteristics\n");
    printMessage(ctx, "-----------------------\n");
    printMessage(ctx, "%s", ctx->objectiveGoal == 1 ? "Objective goal:  Maximize\n" : "Objective goal:  Minimize\n");
    printMessage(ctx, "%s", objectiveTypeLine(ctx->objectiveType));
    t.line("Number of variables:                       ", ctx->app_n, p ? p->n : 0);
    t.line("    bounded below only:                    ", k.varsLowerOnly, pk.varsLowerOnly);
    t.line("    bounded above only:                    ", k.varsUpperOnly, pk.varsUpperOnly);
    t.line("    bounded below and above:               ", k.varsBoth, pk.varsBoth);
    t.line("    fixed:                                 ", k.varsFixed, pk.varsFixed);
    t.line("    free:                                  ", k.varsFree, pk.varsFree);
    if (ctx->isMip) {
        t.line("Number of binary variables:                ", k.binVars, pk.binVars);
        t.line("Number of integer variables:               ", k.intVars, pk.intVars);
    }
    if (ctx->isLeastSquares) {
        t.line("Number of residuals:                       ", ctx->app_nR, p ? p->numRsds : 0);
        t.line("Number of nonzeros in Jacobian:            ", s.nnzRsdJ, p ? p->nnzRsdJ : 0);
    } else {
        t.line("Number of constraints:                     ", ctx->app_m, p ? p->m : 0);
        t.line("    linear equalities:                     ", k.eqs[kLinear], pk.eqs[kLinear]);
        t.line("    quadratic equalities:                  ", k.eqs[kQuadratic], pk.eqs[kQuadratic]);
        t.line("    gen. nonlinear equalities:             ", k.eqs[kGeneral], pk.eqs[kGeneral]);
        t.line("    linear one-sided inequalities:         ", k.oneSided(kLinear), pk.oneSided(kLinear));
        t.line("    quadratic one-sided inequalities:      ", k.oneSided(kQuadratic), pk.oneSided(kQuadratic));
        t.line("    gen. nonlinear one-sided inequalities: ", k.oneSided(kGeneral), pk.oneSided(kGeneral));
        t.line("    linear two-sided inequalities:         ", k.twoSided[kLinear], pk.twoSided[kLinear]);
        t.line("    quadratic two-sided inequalities:      ", k.twoSided[kQuadratic], pk.twoSided[kQuadratic]);
        t.line("    gen. nonlinear two-sided inequalities: ", k.twoSided[kGeneral], pk.twoSided[kGeneral]);
        // The line appears when either column has pairs, so pairs that are absent from one of the
        // two models still show.
        const int32_t pairs = p ? p->numCompPairs : 0;
        if (ctx->numCompPairs > 0 || pairs > 0)
            t.line("Number of complementarities:               ", ctx->numCompPairs, pairs);
        t.line("Number of nonzeros in Jacobian:            ", ctx->app_nnzJ, p ? p->nnzJ : 0);
    }
    // A linear program whose internal problem has no Hessian entries shows none.
    const int64_t presolvedHessian = p ? p->nnzH : ctx->pre_nnzH;
    // With no presolved column the test uses ctx->pre_nnzH instead. app_nnzH may be positive here,
    // as the loader stores a full packed triangle under BFGS and SR1.
    if (ctx->isLinearProblem && presolvedHessian == 0)
        t.line("Number of nonzeros in Hessian:             ", 0, 0);
    else
        t.line("Number of nonzeros in Hessian:             ", ctx->app_nnzH, presolvedHessian);
    // A fixed variable uses up a degree of freedom like an equality: with 3 variables, 1 fixed
    // plus 3 equalities make 4 > 3 and the warning prints.
    if (k.varsFixed + ctx->problemStats.allEqs > ctx->app_n)
        printMessage(ctx, "\nWARNING: Problem has more equality constraints than variables.\n");
}

}  // namespace

void classifyProblem(TX_context* ctx) { ctx->problemStats = statsOf(modelCounts(ctx)); }

void printProblemCharacteristics(TX_context* ctx) {
    PresolvedModel presolved{};
    // The presolved model is filled into a local that outlives the call below; when none is held,
    // null is passed and the table has one column.
    const bool held = presolvedModel(ctx, &presolved);
    printProblemCharacteristicsWith(ctx, held ? &presolved : nullptr);
}

void printProblemCharacteristicsWith(TX_context* ctx, const PresolvedModel* presolved) {
    const Counts k = modelCounts(ctx);
    ctx->problemStats = statsOf(k);
    // Both conditions are needed: a model was given, and the options allow its column. Otherwise
    // pk stays zero and presolvedCounts is not run.
    const PresolvedModel* p = presolved && showsPresolvedColumn(ctx) ? presolved : nullptr;
    const Counts pk = p ? presolvedCounts(ctx, *p) : Counts{};
    // The quiet test comes after problemStats is stored, so a silent run still refreshes the
    // totals.
    if (ctx->quietCharacteristics || ctx->options.outlev == 0) return;
    printTable(ctx, k, p, pk);
}
