// The seven node sub-problem builders. Each writes the node's kind flags,
// runs the common set-up, and loads its sub-problem into the child through
// the public model functions: bounds, appended rows (its own, then two per
// GUB decision on the path, then a store's rows or the node's cuts), the
// objective calls and start values.
#include <algorithm>
#include <cfloat>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/older_getters.h"
#include "core/older_setters.h"
#include "core/print.h"
#include "cuts/cut_pool.h"
#include "cuts/lincons_store.h"
#include "mip/minlp_node.h"
#include "tarvex_params.h"

namespace {

// Binary variables count as integer here, so fixedIntegerBounds fixes both kinds. NODEinitMPEC and
// NODEinitFeasPump compare against one type instead, because they add variables for binaries or
// for general integers alone.
bool isIntegerType(int32_t type) { return type == TX_VARTYPE_INTEGER || type == TX_VARTYPE_BINARY; }

// The six flags are adjacent parameters of the same type, so swapping two arguments still
// compiles. Builders call this before the common set-up; buildPlainSubproblem later reads
// integersFixed back from the node.
void setKinds(MinlpNode* node, int32_t isNlp, int32_t feasibility, int32_t fixed, int32_t pump, int32_t strong,
              int32_t mpec) {
    node->isNlp = isNlp;
    node->isFeasibilityNlp = feasibility;
    node->integersFixed = fixed;
    node->isFeasPumpNlp = pump;
    node->isStrongBranching = strong;
    node->isMpec = mpec;
}

struct GubCount {
    int32_t rows = 0;
    int64_t nonzeros = 0;
};

// Walks from the node up to the root and counts two rows per GUB decision. The totals size the
// Appended arrays, so they must match what appendGubRows writes. Two decisions with 3 zeros and 2
// ones, and 1 zero and 4 ones, give 4 rows and 10 nonzeros.
GubCount countGubRows(const MinlpNode* node) {
    GubCount g;
    for (const MinlpNode* p = node; p; p = p->parent) {
        if (p->decisionType != kDecisionGub) continue;
        g.rows += 2;
        g.nonzeros += static_cast<int64_t>(p->gubZeroCount) + p->gubOneCount;
    }
    return g;
}

// A null store counts as zero rows and zero nonzeros, so the builders can add these sizes without
// testing the pointer.
int32_t storeRows(const LinConsStore* store) { return store ? store->numRows : 0; }
int64_t storeNonzeros(const LinConsStore* store) { return store ? store->nnz : 0; }

// The rows appended to a sub-problem, numbered from 0; the child's row of
// appended row r is rowBase + r.
struct Appended {
    int32_t rowBase = 0;
    int32_t rows = 0;
    int64_t nonzeros = 0;
    std::vector<int32_t> flag;
    std::vector<double> lower, upper;
    std::vector<int32_t> nzRow, nzCol;
    std::vector<double> nzVal;

    // The arrays get their full size here, while rows and nonzeros start at 0 and serve as fill
    // positions. The writers index without a range check, so both counts must be final before
    // construction.
    Appended(int32_t base, int32_t rowCount, int64_t nzCount)
        : rowBase(base), flag(static_cast<size_t>(rowCount)), lower(static_cast<size_t>(rowCount)),
          upper(static_cast<size_t>(rowCount)), nzRow(static_cast<size_t>(nzCount)),
          nzCol(static_cast<size_t>(nzCount)), nzVal(static_cast<size_t>(nzCount)) {}

    void row(double lo, double up) {
        flag[static_cast<size_t>(rows)] = 1;
        lower[static_cast<size_t>(rows)] = lo;
        upper[static_cast<size_t>(rows)] = up;
        ++rows;
    }
    // An entry of a problem row or of an appended one (childRow is the
    // child's row number).
    void entry(int32_t childRow, int32_t col, double value) {
        const size_t k = static_cast<size_t>(nonzeros++);
        nzRow[k] = childRow;
        nzCol[k] = col;
        nzVal[k] = value;
    }
    // Names the row that the next call of row() will create, so read it before that call. With
    // rowBase 10 and two rows already appended it returns 12.
    int32_t nextChildRow() const { return rowBase + rows; }
};

// Each decision becomes two equality rows: the zero group sums to 0 and the one group sums to 1.
// For variables bounded below by 0, the first row holds every member of its group at 0. The walk
// is the same as in countGubRows; a change to one must be made in the other.
void appendGubRows(const MinlpNode* node, Appended& a) {
    for (const MinlpNode* p = node; p; p = p->parent) {
        if (p->decisionType != kDecisionGub) continue;
        int32_t r = a.nextChildRow();
        a.row(0.0, 0.0);
        for (int32_t k = 0; k < p->gubZeroCount; ++k) a.entry(r, p->gubZeroVars[k], 1.0);
        r = a.nextChildRow();
        a.row(1.0, 1.0);
        for (int32_t k = 0; k < p->gubOneCount; ++k) a.entry(r, p->gubOneVars[k], 1.0);
    }
}

void appendStoreRows(const LinConsStore* store, Appended& a) {
    if (!store || store->numRows <= 0) return;
    // The offset is kept because the copies and the shift below all work on the store's own slice
    // of the entry arrays, behind the entries already written.
    const int64_t start = a.nonzeros;
    linConsCopyStructure(store, a.rows, start, a.flag.data(), a.lower.data(), a.upper.data(), a.nzRow.data(),
                         a.nzCol.data());
    linConsCopyValues(store, start, a.nzVal.data());
    // The copied row numbers count appended rows, starting at a.rows, while entries need the
    // child's row numbers. With rowBase 10 and 4 rows already present, the store's first row
    // arrives as 4 and becomes 14.
    for (int64_t k = start; k < start + store->nnz; ++k) a.nzRow[static_cast<size_t>(k)] += a.rowBase;
    // The fill positions move on only after the copies and the shift, which still need the old
    // values.
    a.rows += store->numRows;
    a.nonzeros += store->nnz;
}

// Start values of the child: nSub primal values and nSub + mSub multipliers,
// constraints first.
struct StartValues {
    std::vector<double> x;
    std::vector<double> lambda;
    // The two flags are separate because a point can be known without multipliers; setStartValues
    // hands over just the parts that are marked.
    bool primal = false;
    bool duals = false;
    enum class Source { None, Node, Parent, Problem };
    Source source = Source::None;

    StartValues(int32_t nSub, int32_t mSub)
        : x(static_cast<size_t>(nSub), 0.0), lambda(static_cast<size_t>(nSub) + static_cast<size_t>(mSub), 0.0) {}

    // Takes the point alone and leaves duals unset, so a stored solution brings no multipliers to
    // the child. When there is nothing to copy it returns false and changes nothing, which lets
    // callers try one source after another. solutionN must not exceed the child's variable count;
    // entries beyond it stay 0.
    bool fromNode(const MinlpNode* node, Source which) {
        if (!node || !node->hasSolution || !node->solutionX) return false;
        std::copy(node->solutionX, node->solutionX + node->solutionN, x.begin());
        primal = true;
        source = which;
        return true;
    }
    void fromPoint(const double* point, int32_t n) {
        std::copy(point, point + n, x.begin());
        primal = true;
        source = Source::Problem;
    }
    // The host's array holds m constraint multipliers and then n variable ones, but the child has
    // mSub constraints, so the variable part moves to position mSub. With m 3, n 2 and mSub 5,
    // entries 0 to 2 stay in place, 3 and 4 go to 5 and 6, and the appended rows keep 0 at
    // positions 3 and 4.
    void problemDuals(const TX_context* ctx, int32_t mSub, bool variablePart) {
        const int32_t n = ctx->app_n;
        const int32_t m = ctx->app_m;
        if (!ctx->initLambda) return;
        std::copy(ctx->initLambda, ctx->initLambda + m, lambda.begin());
        if (variablePart) std::copy(ctx->initLambda + m, ctx->initLambda + m + n, lambda.begin() + mSub);
        duals = true;
    }
};

bool hostGaveStart(const TX_context* ctx) { return ctx->noInitX == 0; }

// The problem's point with its multipliers.
void problemStart(const TX_context* ctx, StartValues& s, int32_t mSub) {
    s.fromPoint(ctx->app_x, ctx->app_n);
    s.problemDuals(ctx, mSub, true);
}

// Model calls on the child; the first failure stops the rest.
struct ModelCalls {
    TX_context* child;
    int rc = 0;
    template <class Call>
    void run(Call call) {
        // Once a call has failed, rc keeps that first code and later calls are skipped, so callers
        // test it once at the end. The callables may capture locals by reference because they run
        // before this returns.
        if (rc == 0) rc = call();
    }
};

// Must follow loadVariablesAndRows on a fresh child: the arrays hold a value for each added
// variable and appended row, so those have to exist first. mSub marks where the variable
// multipliers begin.
void setStartValues(ModelCalls& c, const StartValues& s, int32_t mSub) {
    if (s.primal) c.run([&] { return TX_set_var_primal_init_values_all(c.child, s.x.data()); });
    if (s.duals) {
        c.run([&] { return TX_set_con_dual_init_values_all(c.child, s.lambda.data()); });
        c.run([&] { return TX_set_var_dual_init_values_all(c.child, s.lambda.data() + mSub); });
    }
}

// Bounds, appended rows and their entries; added variables first.
void loadVariablesAndRows(ModelCalls& c, int32_t addedVars, const std::vector<double>& lo,
                          const std::vector<double>& up, const Appended& a) {
    // The bound arrays cover the added variables too, so these must be in the child before the
    // calls that set bounds for the whole array.
    if (addedVars > 0) c.run([&] { return TX_add_vars(c.child, addedVars, nullptr); });
    c.run([&] { return TX_set_var_lobnds_all(c.child, lo.data()); });
    c.run([&] { return TX_set_var_upbnds_all(c.child, up.data()); });
    if (a.rows > 0) {
        std::vector<int> indices(static_cast<size_t>(a.rows));
        // Lists the child's numbers of the appended rows, so that the two bound calls below leave
        // the problem's own rows as they are.
        for (int32_t r = 0; r < a.rows; ++r) indices[static_cast<size_t>(r)] = a.rowBase + r;
        c.run([&] { return TX_add_cons(c.child, a.rows, nullptr); });
        c.run([&] { return TX_set_con_lobnds(c.child, a.rows, indices.data(), a.lower.data()); });
        c.run([&] { return TX_set_con_upbnds(c.child, a.rows, indices.data(), a.upper.data()); });
    }
    // Tested apart from the row count because entries may belong to problem rows: the elastic
    // variables of NODEinitFeasFixedInt bring entries even when no row is appended.
    if (a.nonzeros > 0)
        c.run([&] {
            return TX_add_con_linear_struct(c.child, a.nonzeros, a.nzRow.data(), a.nzCol.data(), a.nzVal.data());
        });
}

// The reuse path: only start values and bounds change; the child re-solves
// after bound changes only. A shared child keeps the rows it was built with
// (the root's, with its cuts, which hold at every node), so its row count
// may differ from the one this sub-problem would have: the multipliers then
// do not fit and only the point is handed on.
int reloadBounds(TX_context* child, const StartValues& s, int32_t mSub, const std::vector<double>& lo,
                 const std::vector<double>& up) {
    // The bound arrays are read in full for the child's variables, so a child with a different
    // number of variables cannot take them.
    if (child->app_n != static_cast<int32_t>(lo.size())) return TX_RC_INTERNAL_ERROR;
    ModelCalls c{child};
    if (child->app_m == mSub)
        setStartValues(c, s, mSub);
    else if (s.primal)
        c.run([&] { return TX_set_var_primal_init_values_all(child, s.x.data()); });
    c.run([&] { return TX_set_var_lobnds_all(child, lo.data()); });
    c.run([&] { return TX_set_var_upbnds_all(child, up.data()); });
    // The restart mode is set only after both bound arrays went in; on a failure the child keeps
    // its mode and the caller gets the code.
    if (c.rc == 0) setRestartMode(child, 2);
    return c.rc;
}

// The loops stop at the shorter of the stored solution and the child, since the row counts of the
// two can differ. Rows or variables beyond that keep their status, and a missing status array
// restores nothing for its part.
void restoreStatuses(TX_context* child, const MinlpNode* from) {
    if (!from || !from->hasSolution) return;
    for (int32_t j = 0; j < from->solutionN && from->varStatus && j < child->app_n; ++j)
        TXR_setVarStatus(child, j, from->varStatus[j]);
    for (int32_t i = 0; i < from->solutionM && from->conStatus && i < child->app_m; ++i)
        TXR_setConStatus(child, i, from->conStatus[i]);
}

// Steps after the model calls: threads, original bounds, the record.
void finishBuild(TX_context* ctx, MinlpNode* node, const GubCount& g, const LinConsStore* store,
                 const std::vector<double>& childLo, const std::vector<double>& childUp) {
    TX_context* child = node->context;
    child->threadingDone = 1;
    if (ctx->origVarLoBnds && ctx->origVarUpBnds) {
        // The problem's bounds, and the added variables' own beyond them.
        std::vector<double> lo(childLo), up(childUp);
        // childLo and childUp hold the node's tightened or fixed bounds, so the first n entries
        // are replaced by the problem's. With 3 problem variables and 2 added ones, entries 0 to 2
        // are overwritten and 3 and 4 are kept.
        std::copy(ctx->app_xLoBnds, ctx->app_xLoBnds + ctx->app_n, lo.begin());
        std::copy(ctx->app_xUpBnds, ctx->app_xUpBnds + ctx->app_n, up.begin());
        setOriginalVarBounds(child, lo.data(), up.data());
    }
    NodeSubsolveRecord* record = node->subsolve;
    record->parentSizedX = node->parentSizedX;
    record->parentSizedXLambda = node->parentSizedXLambda;
    record->gubRowCount = g.rows;
    record->gubNonzeros = g.nonzeros;
    // The record keeps the pointer and not a copy of the rows, so the store must live as long as
    // the record is used. The cast is there because the record's field is not const.
    record->appendedStore = const_cast<LinConsStore*>(store);
}

// The result of a failed build of the relaxation, fixed-integer, strong-
// branching and MPEC builders.
int modelCallFailed(TX_context* ctx, const MinlpNode* node, const char* builder, int rc) {
    if (node->mipDebug == 1)
        printMessage(ctx, "ERROR: %s: TXR_init_problem failed with status=%d.\n", builder, rc);
    // Running out of memory keeps its own code so that callers can tell it apart; other failures
    // become an internal error. The builders return 1 for success, whereas the model calls return
    // 0.
    return rc == TX_RC_NO_MEMORY ? TX_RC_NO_MEMORY : TX_RC_INTERNAL_ERROR;
}

// Bounds of the problem's variables at the node: path-tightened copies, or
// the integer variables fixed at intValues.
void pathBounds(const MinlpNode* node, const double* lb, const double* ub, int32_t n, std::vector<double>& lo,
                std::vector<double>& up) {
    for (int32_t j = 0; j < n; ++j) {
        lo[static_cast<size_t>(j)] = NODElowerBoundOnPath(node, lb, j);
        up[static_cast<size_t>(j)] = NODEupperBoundOnPath(node, ub, j);
    }
}

// Equal bounds fix a variable: an integer value of 3 gives lower and upper bound 3. Continuous
// variables take lb and ub as passed in, without the tightening that pathBounds would apply.
void fixedIntegerBounds(const TX_context* ctx, const double* lb, const double* ub, const int32_t* intValues,
                        std::vector<double>& lo, std::vector<double>& up) {
    for (int32_t j = 0; j < ctx->app_n; ++j) {
        const bool integer = isIntegerType(ctx->varTypes[j]);
        lo[static_cast<size_t>(j)] = integer ? intValues[j] : lb[j];
        up[static_cast<size_t>(j)] = integer ? intValues[j] : ub[j];
    }
}

const MinlpNode* rootOf(const MinlpNode* node) {
    while (node->parent) node = node->parent;
    return node;
}

void freePool(MipCutPool** slot) {
    if (!*slot) return;
    poolRelease(*slot);
    freePointer(slot);
}

// The node's pools, made and filled from its ancestors.
void makeNodePools(TX_context* ctx, MinlpNode* node) {
    MinlpNode* p = node->parent;
    // The root returns here and keeps the pools it has. selectCuts depends on that, because it
    // reads the global cuts from the root's generated pool.
    if (!p) return;
    int32_t hint = p->generatedCutCount;
    if (p->parent) {
        // A parent below the root gives up its inherited pool when a child is built with cuts, so
        // nothing may read that pool afterwards. Its count survives for the size hint: 4 generated
        // and 6 inherited cuts give a hint of 10.
        freePool(&p->inheritedPool);
        hint = p->generatedCutCount + p->inheritedCutCount;
    }
    // The node may have been built before, so its old pools are released before the pointers are
    // overwritten.
    freePool(&node->inheritedPool);
    freePool(&node->generatedPool);
    node->inheritedPool = poolCreate(ctx, node, kCutPoolInherited, hint);
    node->generatedPool = poolCreate(ctx, node, kCutPoolGenerated, p->generatedLocalCutCount);
    NODEloadAncestorCuts(ctx, node->inheritedPool, node, p->hasSolution ? p->solutionX : nullptr);
}

// Carries the pools and limits from the counting pass to the writing pass. Both passes must use
// the same limits, since rows and nonzeros from the first size the arrays that the second fills.
struct CutSelection {
    const MipCutPool* globalPool = nullptr;
    const MipCutPool* localPool = nullptr;
    int32_t globalLimit = 0;
    int32_t localLimit = 0;
    int32_t rows = 0;
    int64_t nonzeros = 0;
};

CutSelection selectCuts(TX_context* ctx, const MinlpNode* node) {
    CutSelection s;
    // The cut budget scales with the problem's constraints and is cut down to a whole number: 25
    // constraints and a factor of 0.5 give 12. A problem without constraints has a budget of 0 and
    // loads no cuts.
    const int32_t limit = static_cast<int32_t>(ctx->app_m * ctx->options.mip_cutfactor);
    s.globalPool = rootOf(node)->generatedPool;
    s.localPool = node->inheritedPool;
    int32_t rows2 = 0;
    int64_t nonzeros2 = 0;
    int32_t takenGlobal = 0;
    s.globalLimit = std::min(limit, poolNumGlobalCuts(s.globalPool));
    if (s.globalLimit > 0)
        NODEcountPoolCuts(ctx, s.globalPool, kCutScopeGlobal, s.globalLimit, &s.rows, &s.nonzeros, &rows2,
                          &nonzeros2, &takenGlobal);
    // Global cuts are served first and local ones share what is left. With a limit of 12 and 9
    // global cuts taken, at most 3 local cuts are considered.
    s.localLimit = std::min(limit - takenGlobal, poolNumLocalCuts(s.localPool));
    int32_t takenLocal = 0;
    if (s.localLimit > 0)
        NODEcountPoolCuts(ctx, s.localPool, kCutScopeLocal, s.localLimit, &s.rows, &s.nonzeros, &rows2, &nonzeros2,
                          &takenLocal);
    return s;
}

// Besides writing rows, this may tighten lo and up, so it has to run before those bounds are
// loaded into the child.
void appendCutRows(TX_context* ctx, const CutSelection& s, Appended& a, std::vector<double>& lo,
                   std::vector<double>& up) {
    const auto add = [&](const MipCutPool* pool, int32_t scope, int32_t limit) {
        // Limits of zero or less are skipped, matching selectCuts, which does not count such a
        // pool either.
        if (limit <= 0) return;
        int32_t taken = 0;
        NODEaddPoolCutRows(ctx, pool, scope, limit, a.rowBase, &a.rows, &a.nonzeros, a.flag.data(), a.nzRow.data(),
                           a.nzCol.data(), a.lower.data(), a.upper.data(), lo.data(), up.data(), a.nzVal.data(),
                           &taken);
    };
    add(s.globalPool, kCutScopeGlobal, s.globalLimit);
    add(s.localPool, kCutScopeLocal, s.localLimit);
}

}  // namespace

// Builds the node's continuous relaxation from the path bounds, the GUB rows and, on request, pool
// cuts. The store's rows are not appended here; its pointer is only kept in the record.
int NODEinitAppRelaxation(TX_context* ctx, const LinConsStore* store, const double* lb, const double* ub,
                          MinlpNode* node, int loadCuts) {
    const int32_t n = ctx->app_n;
    const int32_t m = ctx->app_m;
    setKinds(node, 1, 0, 0, 0, 0, 0);
    CutSelection cuts;
    if (loadCuts) {
        // The pools must be filled before selectCuts reads them, and the selection must be done
        // before set-up, because its row and nonzero counts enter the child's size.
        makeNodePools(ctx, node);
        resizeIntArray(ctx, &node->varTypes, static_cast<size_t>(n > 0 ? n : 0));
        std::copy(ctx->varTypes, ctx->varTypes + n, node->varTypes);
        cuts = selectCuts(ctx, node);
    }
    const GubCount g = countGubRows(node);
    const int32_t mSub = m + g.rows + cuts.rows;
    if (!NODEsetupSubproblem(ctx, n, mSub, ctx->app_nnzJ + g.nonzeros + cuts.nonzeros, ctx->app_nnzH,
                             node->parent ? 0 : 1, node))
        return TX_RC_INTERNAL_ERROR;

    std::vector<double> lo(static_cast<size_t>(n)), up(static_cast<size_t>(n));
    pathBounds(node, lb, ub, n, lo, up);
    StartValues start(n, mSub);
    // The parent's point is preferred and comes without multipliers. Otherwise the problem's point
    // is used even if the host gave no start, but its multipliers are added only if the host did.
    if (!start.fromNode(node->parent, StartValues::Source::Parent)) {
        start.fromPoint(ctx->app_x, n);
        if (hostGaveStart(ctx)) start.problemDuals(ctx, mSub, true);
    }
    TX_context* child = node->context;
    if (node->reuseContext) {
        // Cuts with one nonzero still tighten the bounds.
        if (loadCuts) {
            // The rows written to scratch are thrown away; only the changes to lo and up matter.
            // It is sized for the cuts alone because no GUB rows are written to it.
            Appended scratch(m, cuts.rows, cuts.nonzeros);
            appendCutRows(ctx, cuts, scratch, lo, up);
        }
        const int rc = reloadBounds(child, start, mSub, lo, up);
        if (rc != 0) return modelCallFailed(ctx, node, "NODEinitAppRelaxation", rc);
        // The parent's statuses belong with its point, so they are restored only when the start
        // came from there.
        if (start.source == StartValues::Source::Parent) restoreStatuses(child, node->parent);
        return 1;
    }
    Appended a(m, g.rows + cuts.rows, g.nonzeros + cuts.nonzeros);
    appendGubRows(node, a);
    appendCutRows(ctx, cuts, a, lo, up);
    ModelCalls c{child};
    loadVariablesAndRows(c, 0, lo, up, a);
    setStartValues(c, start, mSub);
    if (c.rc != 0) return modelCallFailed(ctx, node, "NODEinitAppRelaxation", c.rc);
    finishBuild(ctx, node, g, store, lo, up);
    return 1;
}

namespace {

// The integers-fixed and strong-branching sub-problems: the problem with the
// store's rows; bounds given, start from the node, its parent or the host.
int buildPlainSubproblem(TX_context* ctx, const LinConsStore* store, std::vector<double>& lo,
                         std::vector<double>& up, MinlpNode* node, const char* name) {
    const int32_t n = ctx->app_n;
    const int32_t m = ctx->app_m;
    const GubCount g = countGubRows(node);
    const int32_t mSub = m + g.rows + storeRows(store);
    if (!NODEsetupSubproblem(ctx, n, mSub, ctx->app_nnzJ + g.nonzeros + storeNonzeros(store), ctx->app_nnzH, 0,
                             node))
        return TX_RC_INTERNAL_ERROR;
    StartValues start(n, mSub);
    // The node's own solution is tried first and the parent's only if that fails. The problem's
    // point, with its multipliers, is used only when neither has a solution and the host gave a
    // start.
    const bool stored = start.fromNode(node, StartValues::Source::Node) ||
                        start.fromNode(node->parent, StartValues::Source::Parent);
    if (!stored && hostGaveStart(ctx)) problemStart(ctx, start, mSub);
    TX_context* child = node->context;
    if (node->reuseContext) {
        const int rc = reloadBounds(child, start, mSub, lo, up);
        if (rc != 0) return modelCallFailed(ctx, node, name, rc);
        // Statuses are restored for the fixed-integer sub-problem alone; a reused strong-branching
        // child gets just its start values and bounds.
        if (node->integersFixed) restoreStatuses(child, node);
        return 1;
    }
    Appended a(m, g.rows + storeRows(store), g.nonzeros + storeNonzeros(store));
    appendGubRows(node, a);
    appendStoreRows(store, a);
    ModelCalls c{child};
    loadVariablesAndRows(c, 0, lo, up, a);
    setStartValues(c, start, mSub);
    if (c.rc != 0) return modelCallFailed(ctx, node, name, c.rc);
    finishBuild(ctx, node, g, store, lo, up);
    return 1;
}

}  // namespace

// Fixes the integer variables through their bounds and leaves the rest to the shared builder. The
// flags are written first because that builder reads integersFixed on its reuse path.
int NODEinitAppFixedInt(TX_context* ctx, const LinConsStore* store, const double* lb, const double* ub,
                        const int32_t* intValues, MinlpNode* node) {
    setKinds(node, 1, 0, 1, 0, 0, 0);
    const size_t n = static_cast<size_t>(ctx->app_n);
    std::vector<double> lo(n), up(n);
    fixedIntegerBounds(ctx, lb, ub, intValues, lo, up);
    return buildPlainSubproblem(ctx, store, lo, up, node, "NODEinitAppFixedInt");
}

int NODEinitSBranch(TX_context* ctx, const LinConsStore* store, double* lb, double* ub, MinlpNode* node) {
    setKinds(node, 1, 0, 0, 0, 1, 0);
    const int32_t n = ctx->app_n;
    for (int32_t j = 0; j < n; ++j) {
        // The tightened bounds are written back into the caller's arrays, so the caller sees them
        // after the call. The copies for the child are made after the loop for that reason.
        lb[j] = NODElowerBoundOnPath(node, lb, j);
        ub[j] = NODEupperBoundOnPath(node, ub, j);
    }
    std::vector<double> lo(lb, lb + n), up(ub, ub + n);
    return buildPlainSubproblem(ctx, store, lo, up, node, "NODEinitSBranch");
}

int NODEinitFeasFixedInt(TX_context* ctx, const LinConsStore* store, const double* lb, const double* ub,
                         const int32_t* intValues, MinlpNode* node) {
    const int32_t n = ctx->app_n;
    const int32_t m = ctx->app_m;
    const double infinity = ctx->options.bndrange;
    setKinds(node, 1, 1, 1, 0, 0, 0);
    // No reuse path: the elastic variables are added on a fresh child.
    node->reuseContext = 0;
    // Elastic variables per row by the kind of its bounds.
    int32_t e = 0;
    for (int32_t i = 0; i < m; ++i) {
        const bool lowerFinite = ctx->app_cLoBnds[i] > -infinity;
        const bool upperFinite = ctx->app_cUpBnds[i] < infinity;
        // A row bounded on both sides needs two elastic variables, others one, including a row
        // with no finite bound. Rows with bounds 1 to 5, at least 2, and at most 3 need 2 + 1 + 1
        // = 4.
        e += lowerFinite && upperFinite ? 2 : 1;
    }
    const GubCount g = countGubRows(node);
    const int32_t nSub = n + e;
    const int32_t mSub = m + g.rows + storeRows(store);
    if (!NODEsetupSubproblem(ctx, nSub, mSub, ctx->app_nnzJ + e + g.nonzeros + storeNonzeros(store), ctx->app_nnzH,
                             0, node))
        return TX_RC_INTERNAL_ERROR;

    // The defaults of 0 and DBL_MAX are meant for the elastic variables, which must not be
    // negative; the first n entries are then replaced by the fixed bounds.
    std::vector<double> lo(static_cast<size_t>(nSub), 0.0), up(static_cast<size_t>(nSub), DBL_MAX);
    std::vector<double> fixedLo(static_cast<size_t>(n)), fixedUp(static_cast<size_t>(n));
    fixedIntegerBounds(ctx, lb, ub, intValues, fixedLo, fixedUp);
    std::copy(fixedLo.begin(), fixedLo.end(), lo.begin());
    std::copy(fixedUp.begin(), fixedUp.end(), up.begin());

    Appended a(m, g.rows + storeRows(store), e + g.nonzeros + storeNonzeros(store));
    int32_t var = n;
    for (int32_t i = 0; i < m; ++i) {
        const bool lowerFinite = ctx->app_cLoBnds[i] > -infinity;
        const bool upperFinite = ctx->app_cUpBnds[i] < infinity;
        if (lowerFinite && upperFinite) {
            // The first variable lowers the row's value and the second raises it. For a row from 1
            // to 5, a value of 7 is repaired by the first at 2, and a value of -1 by the second at
            // 2.
            a.entry(i, var++, -1.0);
            a.entry(i, var++, 1.0);
        } else {
            // A row with just a lower bound can only fall short, so its variable adds; otherwise
            // it subtracts. The bound tests must stay the same as in the counting loop, or var
            // runs past the number of added variables.
            a.entry(i, var++, lowerFinite ? 1.0 : -1.0);
        }
    }
    appendGubRows(node, a);
    appendStoreRows(store, a);

    StartValues start(nSub, mSub);
    // Stored solutions are not used here. The host's point and multipliers are switched on
    // separately, so either can be handed over without the other.
    if (hostGaveStart(ctx)) start.fromPoint(ctx->app_x, n);
    if (ctx->noInitLambda == 0) start.problemDuals(ctx, mSub, false);
    ModelCalls c{node->context};
    loadVariablesAndRows(c, e, lo, up, a);
    // Set to minimise whatever the problem's own goal is, since a problem that maximises would
    // otherwise pass that goal to the violation measure.
    c.run([&] { return TX_set_obj_goal(c.child, TX_OBJGOAL_MINIMIZE); });
    // Only the constraint multipliers are known: the variable part stays 0.
    setStartValues(c, start, mSub);
    if (c.rc != 0) return TX_RC_INTERNAL_ERROR;
    finishBuild(ctx, node, g, store, lo, up);
    return 1;
}

// Gives each binary variable a partner with x + y = 1 and pairs the two as complementary, so that
// one of them must be 0. A value of 0.4 would need a partner of 0.6 and is excluded, while 0 with
// 1 and 1 with 0 remain. General integers get no partner.
int NODEinitMPEC(TX_context* ctx, const LinConsStore* store, const double* lb, const double* ub, MinlpNode* node) {
    const int32_t n = ctx->app_n;
    const int32_t m = ctx->app_m;
    setKinds(node, 1, 0, 0, 0, 0, 1);
    node->reuseContext = 0;
    std::vector<int> binaries;
    for (int32_t j = 0; j < n; ++j)
        if (ctx->varTypes[j] == TX_VARTYPE_BINARY) binaries.push_back(j);
    const int32_t b = static_cast<int32_t>(binaries.size());
    const GubCount g = countGubRows(node);
    const int32_t nSub = n + b;
    const int32_t mSub = m + b + g.rows + storeRows(store);
    if (!NODEsetupSubproblem(ctx, nSub, mSub, ctx->app_nnzJ + 2 * b + g.nonzeros + storeNonzeros(store),
                             ctx->app_nnzH, 0, node))
        return TX_RC_INTERNAL_ERROR;

    // The defaults of 0 and 1 are the partners' bounds; the problem's variables are overwritten
    // with lb and ub.
    std::vector<double> lo(static_cast<size_t>(nSub), 0.0), up(static_cast<size_t>(nSub), 1.0);
    std::copy(lb, lb + n, lo.begin());
    std::copy(ub, ub + n, up.begin());
    Appended a(m, b + g.rows + storeRows(store), 2 * b + g.nonzeros + storeNonzeros(store));
    std::vector<int> partners(static_cast<size_t>(b));
    for (int32_t k = 0; k < b; ++k) {
        const int32_t r = a.nextChildRow();
        a.row(1.0, 1.0);
        a.entry(r, binaries[static_cast<size_t>(k)], 1.0);
        // The partner of the k-th binary is variable n + k. With n 5 and binaries 1 and 3, the
        // partners are 5 and 6, and the rows read x1 + x5 = 1 and x3 + x6 = 1.
        a.entry(r, n + k, 1.0);
        partners[static_cast<size_t>(k)] = n + k;
    }
    appendGubRows(node, a);
    appendStoreRows(store, a);

    StartValues start(nSub, mSub);
    if (!start.fromNode(node, StartValues::Source::Node)) {
        start.fromPoint(ctx->app_x, n);
        if (hostGaveStart(ctx)) start.problemDuals(ctx, mSub, true);
    }
    ModelCalls c{node->context};
    loadVariablesAndRows(c, b, lo, up, a);
    setStartValues(c, start, mSub);
    if (c.rc != 0) return modelCallFailed(ctx, node, "NODEinitMPEC", c.rc);
    finishBuild(ctx, node, g, store, lo, up);
    // The pairs name the partner variables, so they can be added only once those exist in the
    // child. Without binaries there is nothing to pair and the call is left out.
    if (b > 0) c.run([&] { return TXR_addcompcons(c.child, b, binaries.data(), partners.data()); });
    if (c.rc != 0) return modelCallFailed(ctx, node, "NODEinitMPEC", c.rc);
    return 1;
}

// Looks for a point close to target. Each general integer gets two nonnegative variables that
// measure its distance in either direction; binaries need neither variables nor rows and are
// compared with the stored reference point.
int NODEinitFeasPump(TX_context* ctx, const LinConsStore* store, const double* lb, const double* ub,
                     const double* startX, const double* target, MinlpNode* node) {
    const int32_t n = ctx->app_n;
    const int32_t m = ctx->app_m;
    node->isNlp = 1;
    node->isFeasibilityNlp = 0;
    node->integersFixed = 0;
    node->isFeasPumpNlp = 1;
    node->isStrongBranching = 0;
    // The distance objective is set on a fresh child only: every call builds anew.
    node->reuseContext = 0;
    std::vector<int32_t> general;  // integer variables that are not binary
    for (int32_t j = 0; j < n; ++j)
        if (ctx->varTypes[j] == TX_VARTYPE_INTEGER) general.push_back(j);
    const int32_t k = static_cast<int32_t>(general.size());
    const GubCount g = countGubRows(node);
    const int32_t nSub = n + 2 * k;
    const int32_t mSub = m + k + g.rows + storeRows(store);
    if (!NODEsetupSubproblem(ctx, nSub, mSub, ctx->app_nnzJ + 3 * k + g.nonzeros + storeNonzeros(store),
                             ctx->app_nnzH, 0, node))
        return TX_RC_INTERNAL_ERROR;

    std::vector<double> lo(static_cast<size_t>(nSub), 0.0), up(static_cast<size_t>(nSub), DBL_MAX);
    std::copy(lb, lb + n, lo.begin());
    std::copy(ub, ub + n, up.begin());
    Appended a(m, k + g.rows + storeRows(store), 3 * k + g.nonzeros + storeNonzeros(store));
    for (int32_t q = 0; q < k; ++q) {
        const int32_t j = general[static_cast<size_t>(q)];
        const int32_t r = a.nextChildRow();
        a.row(target[j], target[j]);
        a.entry(r, j, 1.0);
        // The row reads x - p + q = target. With target 3 and x at 5, p is 2 and q is 0; with x at
        // 1, q is 2. At the least sum one of the two is 0, so p + q equals the distance.
        a.entry(r, n + 2 * q, -1.0);
        a.entry(r, n + 2 * q + 1, 1.0);
    }
    appendGubRows(node, a);
    appendStoreRows(store, a);
    // The target is copied to the node's array because the record points at it after this call
    // returns; the caller may then reuse its own array.
    std::copy(target, target + n, node->pointWork);

    StartValues start(nSub, mSub);
    if (!start.fromNode(node, StartValues::Source::Node)) start.fromPoint(startX, n);
    TX_context* child = node->context;
    ModelCalls c{child};
    loadVariablesAndRows(c, 2 * k, lo, up, a);
    c.run([&] { return TX_set_obj_goal(child, TX_OBJGOAL_MINIMIZE); });
    setStartValues(c, start, mSub);
    if (c.rc != 0) return TX_RC_INTERNAL_ERROR;
    // The Hessian then leaves the host's objective out.
    child->objectiveType = 1;
    // The problem's types, 0 for the distance variables.
    resizeIntArray(child, &child->varIntegrality, static_cast<size_t>(nSub));
    // The array is cleared for the full child size first, so the 2 * k distance variables stay at
    // 0 after the problem's types are copied over the front.
    std::fill(child->varIntegrality, child->varIntegrality + nSub, 0);
    std::copy(ctx->varTypes, ctx->varTypes + n, child->varIntegrality);
    finishBuild(ctx, node, g, store, lo, up);
    // Both record fields point at the same array, so a later write to pointWork changes the target
    // and the binary reference together.
    node->subsolve->targetPoint = node->pointWork;
    node->subsolve->evaluation.binaryReference = node->pointWork;
    if (TX_set_int_param(child, TX_PARAM_MULTISTART, 0) != 0) return TX_RC_INTERNAL_ERROR;
    return 1;
}

// Builds a problem from linear rows alone: the master store, the GUB rows and the cut store, in
// that order. The host's objective is represented by one extra variable at index n, which the rows
// have to bound.
int NODEinitHQGRelaxation(TX_context* ctx, const LinConsStore* masterStore, const LinConsStore* cutStore,
                          const double* lb, const double* ub, MinlpNode* node) {
    const int32_t n = ctx->app_n;
    node->isNlp = 0;
    node->integersFixed = 0;
    node->isFeasPumpNlp = 0;
    node->isStrongBranching = 0;
    node->isMpec = 0;
    node->reuseContext = 0;
    const GubCount g = countGubRows(node);
    const int32_t nSub = n + 1;
    const int32_t mSub = storeRows(masterStore) + g.rows + storeRows(cutStore);
    const int64_t nnzSub = storeNonzeros(masterStore) + g.nonzeros + storeNonzeros(cutStore);
    // Both a row and a nonzero are required, so a missing or empty master store is accepted only
    // if GUB rows or cuts supply them.
    if (mSub <= 0 || nnzSub <= 0) return TX_RC_INTERNAL_ERROR;
    if (!NODEsetupSubproblem(ctx, nSub, mSub, nnzSub, 0, 0, node)) return TX_RC_INTERNAL_ERROR;

    // The objective variable at index n keeps these wide bounds, as its value may have either
    // sign; the other entries receive the path bounds.
    std::vector<double> lo(static_cast<size_t>(nSub), -DBL_MAX), up(static_cast<size_t>(nSub), DBL_MAX);
    std::vector<double> pathLo(static_cast<size_t>(n)), pathUp(static_cast<size_t>(n));
    pathBounds(node, lb, ub, n, pathLo, pathUp);
    std::copy(pathLo.begin(), pathLo.end(), lo.begin());
    std::copy(pathUp.begin(), pathUp.end(), up.begin());
    // The child starts without the problem's constraints, so the row base is 0 and appended
    // numbers are already the child's numbers.
    Appended a(0, mSub, nnzSub);
    appendStoreRows(masterStore, a);
    appendGubRows(node, a);
    appendStoreRows(cutStore, a);

    StartValues start(nSub, mSub);
    if (hostGaveStart(ctx)) start.fromPoint(ctx->app_x, n);
    TX_context* child = node->context;
    ModelCalls c{child};
    // All nSub variables are added here, unlike in the other builders, which add only their extra
    // ones.
    loadVariablesAndRows(c, nSub, lo, up, a);
    const int objVar = n;
    const double one = 1.0;
    c.run([&] { return TX_add_obj_linear_struct(child, 1, &objVar, &one); });
    // The problem's own goal is kept, because the extra variable stands in for its objective and
    // must move in the same direction.
    c.run([&] { return TX_set_obj_goal(child, ctx->objectiveGoal); });
    setStartValues(c, start, mSub);
    if (c.rc != 0) return TX_RC_INTERNAL_ERROR;
    // The child had no variables when the set-up sized its type array.
    resizeIntArray(child, &child->varIntegrality, static_cast<size_t>(nSub));
    std::copy(ctx->varTypes, ctx->varTypes + n, child->varIntegrality);
    child->varIntegrality[n] = 0;
    child->threadingDone = 1;
    if (ctx->origVarLoBnds && ctx->origVarUpBnds) {
        std::vector<double> olo(lo), oup(up);
        // Only the first n entries are replaced by the problem's bounds; the objective variable
        // has no counterpart there and keeps its own.
        std::copy(ctx->app_xLoBnds, ctx->app_xLoBnds + n, olo.begin());
        std::copy(ctx->app_xUpBnds, ctx->app_xUpBnds + n, oup.begin());
        setOriginalVarBounds(child, olo.data(), oup.data());
    }
    NodeSubsolveRecord* record = node->subsolve;
    record->gubRowCount = g.rows;
    record->gubNonzeros = g.nonzeros;
    // The two stores are recorded separately, as pointers and not copies, so both must outlive the
    // record's use of them.
    record->masterStore = const_cast<LinConsStore*>(masterStore);
    record->appendedStore = const_cast<LinConsStore*>(cutStore);
    return 1;
}
