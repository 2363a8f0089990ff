// Lift-and-project cuts: the CGLP of each candidate, its solve loop with
// the linearisations of convex nonlinear rows at the disjunct points, and
// the cut read from its duals.
//
// Every pair of CGLP rows stands for one inequality G x >= g valid for the
// node's problem: G y - g Y + t >= 0 for the first disjunct and
// -G y + g Y + t >= g - G xbar for the second. Any nonnegative duals then
// give alpha x <= beta valid on both disjuncts as long as the free y
// columns balance (which the LP's optimality gives), whatever the LP's
// objective reached. A variable near a bound is shifted there (its y is
// fixed and its column holds the shifted variable's entries); its
// coefficient is lifted afterwards.
#include "cuts/lift_project.h"

#include <algorithm>
#include <cmath>

#include "activeset/lp/clp_model_handle.h"
#include "barrier/barrier_problem.h"
#include "core/services.h"
#include "core/timers.h"
#include "cuts/cut_internal.h"
#include "cuts/cut_rows.h"
#include "cuts/node_model.h"
#include "eval/evaluation.h"
#include "presolve/presolve.h"
#include "presolve/presolve_data.h"

namespace {

// A variable within this distance of a finite bound is treated as sitting on it.
// CUTSliftAndProject uses it to classify variables and nearLower uses it to pick the bound, so
// both must test the same distance.
constexpr double kNearBound = 0.01;
constexpr double kLpTolerance = 1e-12;
constexpr double kStrengthenFloor = 1e-8;
// 2^-26 is about 1.5e-8. The sum of the two disjunction duals must exceed it before
// strengthenLiftProjectCut divides by it.
constexpr double kStrengthenDivisor = 0x1p-26;
constexpr double kRefineGain = 0.001;
// The first solve has only the linear rows and bounds, so three solves leave room for at most two
// rounds of linearisations.
constexpr int32_t kMaxLpSolves = 3;
// Y and 1 - Y are divisors when the disjunct points are recovered, so both must exceed this.
constexpr double kDisjunctWeightFloor = 1e-9;

bool nearLower(const NodeModel& d, int32_t j) {
    // The lower bound is tested first, so a variable whose bounds are both within reach is shifted
    // to its lower one. A bound at or beyond -bndrange counts as infinite.
    return d.varLo[j] > -d.bndrange && std::fabs(d.x[static_cast<size_t>(j)] - d.varLo[j]) <= kNearBound;
}

// Rows of a pair from one valid inequality G x >= g (dense G over the variables).
void addPair(const NodeModel& d, const int32_t* classes, const std::vector<double>& G0, double g0,
             const std::vector<double>& G1, double g1, bool withT, bool equality, LiftProjectLp* lp) {
    const int32_t n = d.n;
    std::vector<double> y(static_cast<size_t>(n));
    // First disjunct, scaled by its weight Y: G0 y >= g0 Y, hence the coefficient -g0.
    double bigY = -g0;
    for (int32_t j = 0; j < n; ++j) {
        const double a = G0[static_cast<size_t>(j)];
        if (a == 0.0) continue;
        if (classes[j] == kLpClassAtBound) {
            // Writing x = bound + s or x = bound - s turns a x into a constant a * bound and an
            // entry for s. The constant scales with Y, so it goes into the Y column.
            bigY += a * shiftBound(d, j);
            y[static_cast<size_t>(j)] = shiftedEntry(d, j, a);
        } else {
            y[static_cast<size_t>(j)] = a;
        }
    }
    // t relaxes an inequality at a cost of one per unit. Equalities get no t and a closed range,
    // so their duals may take either sign.
    const double t = withT && !equality ? 1.0 : 0.0;
    lp->addRow(y, bigY, t, 0.0, equality ? 0.0 : HUGE_VAL);
    std::fill(y.begin(), y.end(), 0.0);
    bigY = g1;
    // Second disjunct: xbar - y satisfies G1 (xbar - y) >= g1 (1 - Y), which rearranges to -G1 y +
    // g1 Y >= g1 - G1 xbar. The loop subtracts G1 xbar with the unshifted values.
    double rhs = g1;
    for (int32_t j = 0; j < n; ++j) {
        const double a = G1[static_cast<size_t>(j)];
        if (a == 0.0) continue;
        rhs -= a * d.x[static_cast<size_t>(j)];
        if (classes[j] == kLpClassAtBound) {
            bigY -= a * shiftBound(d, j);
            y[static_cast<size_t>(j)] = -shiftedEntry(d, j, a);
        } else {
            y[static_cast<size_t>(j)] = -a;
        }
    }
    // The row for the second disjunct comes straight after that of the first.
    // liftProjectCutFromDuals tells them apart by even and odd row index, so rows have to be added
    // in pairs.
    lp->addRow(y, bigY, t, rhs, equality ? rhs : HUGE_VAL);
}

// The LP in the solver's column-ordered form, loaded into a new handle:
// y free (fixed at 0 for class 0), Y and t nonnegative, minimise t.
ClpModelHandle* loadLp(const LiftProjectLp& lp, const int32_t* classes) {
    const int32_t columns = lp.n + 2;
    const int32_t rows = lp.rows();
    std::vector<int32_t> starts(static_cast<size_t>(columns) + 1, 0);
    // Counting sort from rows to columns: counts go one slot to the right, so the running sum
    // gives where each column begins. Column counts 2, 0, 3 give starts 0, 2, 2, 5.
    for (int32_t c : lp.col) ++starts[static_cast<size_t>(c) + 1];
    for (int32_t j = 0; j < columns; ++j) starts[j + 1] += starts[j];
    // The next free slot of each column. It is a copy because starts itself must reach the solver
    // unchanged.
    std::vector<int32_t> fill(starts.begin(), starts.end() - 1), index(lp.col.size());
    std::vector<double> values(lp.col.size());
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t k = lp.start[r]; k < lp.start[r + 1]; ++k) {
            const int32_t at = fill[static_cast<size_t>(lp.col[k])]++;
            index[at] = r;
            values[at] = lp.val[k];
        }
    std::vector<double> colLo(static_cast<size_t>(columns), 0.0), colUp(static_cast<size_t>(columns), HUGE_VAL);
    // A shifted variable keeps its column but is fixed at 0. The column does not shape the LP
    // solution, yet its entries are needed to price the variable's cut coefficient from the duals.
    for (int32_t j = 0; j < lp.n; ++j)
        if (classes[j] != kLpClassAtBound) colLo[j] = -HUGE_VAL;
        else colUp[j] = 0.0;
    std::vector<double> obj(static_cast<size_t>(columns), 0.0);
    obj[static_cast<size_t>(lp.tColumn())] = 1.0;
    ClpModelHandle* h = clpModelCreate();
    if (!h) return nullptr;
    if (clpModelLoad(h, columns, rows, starts.data(), index.data(), values.data(), colLo.data(), colUp.data(),
                     obj.data(), lp.lower.data(), lp.upper.data()) != 0) {
        // The handle belongs to the caller only on success, so a failed load frees it here.
        clpModelFree(h);
        return nullptr;
    }
    return h;
}

// Saved evaluation state of the context, put back when the call ends.
struct SavedEvaluation {
    TX_context* ctx;
    std::vector<double> preX, preC, preGrad, preJac, appX, appC, appGrad, appJac;
    double preObj = 0.0, appObj = 0.0;
    // The disjunct points are evaluated in the context's own arrays, overwriting the current
    // iterate, so the arrays are copied before the first evaluation. The app arrays are saved only
    // when a presolve map exists.
    explicit SavedEvaluation(TX_context* c) : ctx(c) {
        const BarrierProblem P = barrierProblem(ctx);
        preX.assign(P.x, P.x + P.n);
        preC.assign(P.c, P.c + P.m);
        preGrad.assign(P.objGrad, P.objGrad + P.n);
        preJac.assign(P.jac, P.jac + P.nnzJ);
        preObj = *P.objValue;
        if (ctx->appToPreVar) {
            appX.assign(ctx->app_x, ctx->app_x + ctx->app_n);
            if (ctx->app_c) appC.assign(ctx->app_c, ctx->app_c + ctx->app_m);
            if (ctx->objGrad) appGrad.assign(ctx->objGrad, ctx->objGrad + ctx->app_n);
            if (ctx->jacValues) appJac.assign(ctx->jacValues, ctx->jacValues + ctx->app_nnzJ);
            appObj = ctx->objValue;
        }
    }
    // Runs on each return path of the owner. It fetches the problem view again and copies back by
    // the saved lengths, so the arrays must not shrink while this object lives.
    ~SavedEvaluation() {
        const BarrierProblem P = barrierProblem(ctx);
        std::copy(preX.begin(), preX.end(), P.x);
        std::copy(preC.begin(), preC.end(), P.c);
        std::copy(preGrad.begin(), preGrad.end(), P.objGrad);
        std::copy(preJac.begin(), preJac.end(), P.jac);
        *P.objValue = preObj;
        if (ctx->appToPreVar) {
            std::copy(appX.begin(), appX.end(), ctx->app_x);
            if (!appC.empty()) std::copy(appC.begin(), appC.end(), ctx->app_c);
            if (!appGrad.empty()) std::copy(appGrad.begin(), appGrad.end(), ctx->objGrad);
            if (!appJac.empty()) std::copy(appJac.begin(), appJac.end(), ctx->jacValues);
            ctx->objValue = appObj;
        }
    }
    SavedEvaluation(const SavedEvaluation&) = delete;
    SavedEvaluation& operator=(const SavedEvaluation&) = delete;
};

// Functions and first derivatives at a point of the problem iterated on,
// through the evaluations the interior point itself makes (host routines
// and the model's data parts); true on success.
bool evaluateAt(TX_context* ctx, const std::vector<double>& point) {
    const BarrierProblem P = barrierProblem(ctx);
    std::copy(point.begin(), point.end(), P.x);
    // The status word is put back whatever the outcome, so a failed trial evaluation does not show
    // up as the state of the solve. The point itself stays in P.x until SavedEvaluation restores
    // it.
    const int32_t status = ctx->work.statusWord;
    bool ok = barrierEvalFC(ctx) == 0 && barrierEvalFirstDerivs(ctx) == 0;
    if (ok) barrierResultsFromHost(ctx);
    ctx->work.statusWord = status;
    return ok;
}

// The disjunct point's values: evaluated there, or clamped into the
// variable bounds when that fails; false when both fail.
bool evaluateDisjunct(TX_context* ctx, NodeModel& d, std::vector<double> point, std::vector<double>* c,
                      std::vector<double>* grad, std::vector<double>* at) {
    // Points the host's bounds must hold at are clamped first.
    const bool honour = ctx->options.honorbnds == 1;
    // The first pass tries the raw point and the second the clamped one. With honorbnds the first
    // pass is already clamped, so a second would repeat the same point and the loop stops.
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1 || honour)
            for (int32_t j = 0; j < d.n; ++j) point[j] = std::clamp(point[j], d.varLo[j], d.varUp[j]);
        if (evaluateAt(ctx, point)) {
            // The rows are read out at once because the next evaluation overwrites the context's
            // arrays. The point handed back is the one really used, perhaps clamped, since the
            // linearisation has to be taken there.
            readEvaluatedRows(ctx, &d, c, grad);
            *at = point;
            return true;
        }
        if (honour) break;
    }
    return false;
}

double remainingSeconds(TX_context* ctx) {
    const OptionsBlock& o = ctx->options;
    const double used = ctx->timers ? elapsedCpuTime(ctx->timers, kCpuTimerSolve) : 0.0;
    // The smaller limit less the CPU time used, kept at 0.01 or more so the LP gets a positive
    // limit even when time has run out.
    return std::max(0.01, std::min(o.maxtime_cpu, o.maxtime_real) - used);
}

}  // namespace

// Appends one sparse row and leaves out zeros. Only the row's end is pushed, so start must already
// hold its leading 0, and n must be set first because the Y and t columns are placed by it.
void LiftProjectLp::addRow(const std::vector<double>& y, double bigY, double t, double lo, double up) {
    for (int32_t j = 0; j < n; ++j)
        if (y[static_cast<size_t>(j)] != 0.0) {
            col.push_back(j);
            val.push_back(y[static_cast<size_t>(j)]);
        }
    if (bigY != 0.0) {
        col.push_back(yColumn());
        val.push_back(bigY);
    }
    if (t != 0.0) {
        col.push_back(tColumn());
        val.push_back(t);
    }
    start.push_back(static_cast<int32_t>(col.size()));
    lower.push_back(lo);
    upper.push_back(up);
}

// Meaningful only for variables of class kLpClassAtBound: if the lower bound is not the near one,
// the upper is taken without a test.
double shiftBound(const NodeModel& d, int32_t j) { return nearLower(d, j) ? d.varLo[j] : d.varUp[j]; }

// From the lower bound x = lo + s keeps the sign of a; from the upper x = up - s flips it.
double shiftedEntry(const NodeModel& d, int32_t j, double a) { return nearLower(d, j) ? a : -a; }

void buildLiftProjectRows(const NodeModel& d, int32_t l, double m, const int32_t* classes, const int32_t* flags,
                          LiftProjectLp* lp) {
    *lp = LiftProjectLp{};
    lp->n = d.n;
    const size_t n = static_cast<size_t>(d.n);
    std::vector<double> G(n, 0.0), H(n, 0.0);
    // x_l <= m, or x_l >= m + 1.
    G[static_cast<size_t>(l)] = -1.0;
    // With m = 2 and xbar = 2.4 the pair reads -y + 2Y >= 0 and -y + 3Y >= 0.6. Y = 0.6 and y =
    // 1.2 meet both, giving the disjunct points 1.2 / 0.6 = 2 and 1.2 / 0.4 = 3.
    H[static_cast<size_t>(l)] = 1.0;
    // This pair must stay rows 0 and 1, because their duals are read as u[0] and u[1] for
    // strengthening. It has no t, so the disjunction itself cannot be relaxed.
    addPair(d, classes, G, -m, H, m + 1.0, false, false, lp);
    G[static_cast<size_t>(l)] = 0.0;
    H[static_cast<size_t>(l)] = 0.0;
    for (int32_t i = 0; i < d.m; ++i) {
        // Rows flagged 1 enter with their gradient as the full coefficients. Rows flagged 2 are
        // linearised later in liftProjectCut.
        if (flags[i] != 1) continue;
        for (int64_t k = d.start[i]; k < d.start[i + 1]; ++k) G[static_cast<size_t>(d.var[k])] += d.grad[k];
        const bool lower = d.hasLower(i), upper = d.hasUpper(i);
        if (lower && upper && d.conLo[i] == d.conUp[i]) {
            addPair(d, classes, G, d.conLo[i], G, d.conLo[i], false, true, lp);
        } else {
            if (lower) addPair(d, classes, G, d.conLo[i], G, d.conLo[i], true, false, lp);
            if (upper) {
                // An upper bound is negated into the >= form: x + y <= 5 becomes -x - y >= -5. The
                // lower side has to be added first, since G is changed in place.
                for (double& v : G) v = -v;
                addPair(d, classes, G, -d.conUp[i], G, -d.conUp[i], true, false, lp);
            }
        }
        std::fill(G.begin(), G.end(), 0.0);
    }
    for (int32_t j = 0; j < d.n; ++j) {
        // A shifted variable's y is fixed at 0, so bound rows for it would add nothing.
        if (classes[j] == kLpClassAtBound) continue;
        if (d.varLo[j] > -d.bndrange) {
            G[static_cast<size_t>(j)] = 1.0;
            addPair(d, classes, G, d.varLo[j], G, d.varLo[j], true, false, lp);
        }
        if (d.varUp[j] < d.bndrange) {
            G[static_cast<size_t>(j)] = -1.0;
            addPair(d, classes, G, -d.varUp[j], G, -d.varUp[j], true, false, lp);
        }
        G[static_cast<size_t>(j)] = 0.0;
    }
}

// For an integral variable the disjunction may be shifted by an integer k, giving the coefficient
// min(a0 + u0 k, a1 - u1 k). The best k lies beside the crossing point mu, so only floor and
// ceiling need testing.
void strengthenLiftProjectCut(const NodeModel& d, int32_t l, const int32_t* classes, double u0, double u1,
                              const std::vector<double>& alpha0, std::vector<double>* alpha1, double* beta) {
    const double sum = u0 + u1;
    if (!(sum > kStrengthenFloor) || !(std::fabs(sum) > kStrengthenDivisor) || !d.types) return;
    for (int32_t j = 0; j < d.n; ++j) {
        if (j == l || !cuts_detail::isIntegerType(d.types[j])) continue;
        // The modified disjunction needs a nonnegative integral variable:
        // the shifted one of class 0, else x - l for a finite lower bound l.
        const bool shifted = classes[j] == kLpClassAtBound;
        if (!shifted && !(d.varLo[j] > -d.bndrange)) continue;
        const double a0 = alpha0[static_cast<size_t>(j)];
        double& a1 = (*alpha1)[static_cast<size_t>(j)];
        const double mu = (a1 - a0) / sum;
        // With a0 = 0, a1 = -0.6, u0 = 0.4 and u1 = 0.6, mu is -0.6. The floor gives -0.4 and the
        // ceiling -0.6, so the coefficient rises from -0.6 to -0.4 and the cut gets tighter.
        const double strengthened = std::max(a0 + u0 * std::floor(mu), a1 - u1 * std::ceil(mu));
        // The new coefficient applies to x - lo, so the change times lo moves to the right side.
        // For shifted variables the caller does this when it shifts back.
        if (!shifted) *beta += (strengthened - a1) * d.varLo[j];
        a1 = strengthened;
    }
}

// Weighting each G x >= g by its dual and negating gives alpha x <= beta. The odd rows supply
// alpha and beta, the even rows a0. Entries in the t column are passed over.
void liftProjectCutFromDuals(const NodeModel& d, int32_t l, const int32_t* classes, const LiftProjectLp& lp,
                             const double* u, std::vector<double>* alpha, double* beta) {
    const size_t n = static_cast<size_t>(d.n);
    std::vector<double> a0(n, 0.0);
    alpha->assign(n, 0.0);
    double b = 0.0;
    for (int32_t r = 0; r < lp.rows(); ++r) {
        const bool second = r % 2 == 1;
        // Row 0 touches only column l and Y. Column l of a0 is not used afterwards, because l is
        // skipped in strengthening and is not a shifted variable.
        if (!second && r < 2) continue;
        for (int32_t k = lp.start[r]; k < lp.start[r + 1]; ++k) {
            const int32_t c = lp.col[k];
            if (c < lp.n) {
                if (second)
                    (*alpha)[static_cast<size_t>(c)] += u[r] * lp.val[k];
                else
                    a0[static_cast<size_t>(c)] -= u[r] * lp.val[k];
            } else if (c == lp.yColumn() && second) {
                // Only the second disjunct's constant is summed. Y is nonnegative with zero cost,
                // so dual feasibility makes this constant at least as large as the first
                // disjunct's, and it holds for both.
                b -= u[r] * lp.val[k];
            }
        }
    }
    for (int32_t j = 0; j < d.n; ++j)
        if (classes[j] == kLpClassAtBound) (*alpha)[j] = std::min(a0[j], (*alpha)[j]);
    strengthenLiftProjectCut(d, l, classes, u[0], u[1], a0, alpha, &b);
    // Shifted variables back to the problem's.
    for (int32_t j = 0; j < d.n; ++j) {
        if (classes[j] != kLpClassAtBound) continue;
        double& a = (*alpha)[static_cast<size_t>(j)];
        if (nearLower(d, j)) {
            b += a * d.varLo[j];
        } else {
            // a s = a (up - x), so a = 2, up = 5 and b = 1 turn 2 (5 - x) <= 1 into -2x <= -9.
            b -= d.varUp[j] * a;
            a = -a;
        }
    }
    *beta = b;
}

// Returns 1 when the LP cannot be loaded or a solve is not optimal, and then stores no cut.
// Stopping early for other reasons keeps the cut of the last solve. The context's evaluation
// arrays are left changed for the caller to restore.
int liftProjectCut(TX_context* ctx, NodeModel& d, int32_t l, double m, const int32_t* classes, const int32_t* flags,
                   std::vector<int32_t>* rowStatus, int32_t* solves) {
    LiftProjectLp lp;
    buildLiftProjectRows(d, l, m, classes, flags, &lp);
    ClpModelHandle* h = loadLp(lp, classes);
    if (!h) return 1;
    struct Release {
        ClpModelHandle* h;
        ~Release() { clpModelFree(h); }
    } release{h};
    bool nonlinear = false;
    for (int32_t i = 0; i < d.m; ++i) nonlinear = nonlinear || flags[i] == 2;
    std::vector<double> alpha;
    double beta = 0.0, previous = 0.0;
    for (int32_t solve = 1; solve <= kMaxLpSolves; ++solve) {
        clpModelSetMaxSeconds(h, remainingSeconds(ctx));
        clpModelSetLogLevel(h, -1);
        clpModelSetPrimalTol(h, kLpTolerance);
        clpModelSetDualTol(h, kLpTolerance);
        int rc;
        if (solve == 1) {
            // Row statuses from an earlier candidate give a warm start. The vector is empty at
            // first, and the minimum guards against differing row counts.
            const int32_t saved = std::min<int32_t>(static_cast<int32_t>(rowStatus->size()), lp.rows());
            for (int32_t r = 0; r < saved; ++r) clpModelSetRowStatus(h, r, (*rowStatus)[r]);
            rc = clpModelInitialDual(h);
        } else {
            // Added rows leave the last basis dual feasible, so the dual simplex carries on from
            // it.
            rc = clpModelDual(h, 0);
        }
        ++*solves;
        if (rc != 0 || clpModelStatus(h) != kClpOptimal) return 1;
        const double objective = clpModelObjValue(h);
        const double gain = objective - previous;
        previous = objective;
        // The cut is read before the stopping tests, so each later break still has a cut from the
        // latest optimal duals.
        liftProjectCutFromDuals(d, l, classes, lp, clpModelDualSolution(h), &alpha, &beta);
        // More rows can only raise the minimum of t, so a small gain means the linearisations have
        // stopped helping. Without nonlinear rows there is nothing to add after the first solve.
        if (solve == kMaxLpSolves || (solve > 1 && gain < kRefineGain) || !nonlinear) break;
        if (solve == 1) {
            // Saved after the first solve only, while the LP still has its starting rows. Statuses
            // of linearisation rows would mean nothing to the next candidate.
            rowStatus->assign(static_cast<size_t>(lp.rows()), 0);
            for (int32_t r = 0; r < lp.rows(); ++r) (*rowStatus)[r] = clpModelRowStatus(h, r);
        }
        // The disjunct points: x0 = y / Y, x1 = (xbar - y) / (1 - Y).
        const double* sol = clpModelPrimalSolution(h);
        const double Y = sol[lp.yColumn()];
        // Near 0 or 1 one disjunct carries almost no weight and its point would blow up.
        if (!(Y > kDisjunctWeightFloor && 1.0 - Y > kDisjunctWeightFloor)) break;
        std::vector<double> x0(static_cast<size_t>(d.n)), x1(static_cast<size_t>(d.n));
        for (int32_t j = 0; j < d.n; ++j) {
            const double xb = d.x[static_cast<size_t>(j)];
            if (classes[j] == kLpClassAtBound) {
                x0[j] = x1[j] = shiftBound(d, j);
            } else {
                x0[j] = sol[j] / Y;
                x1[j] = (xb - sol[j]) / (1.0 - Y);
            }
        }
        std::vector<double> c0, g0, p0, c1, g1, p1;
        if (!evaluateDisjunct(ctx, d, x0, &c0, &g0, &p0) || !evaluateDisjunct(ctx, d, x1, &c1, &g1, &p1)) break;
        LiftProjectLp added;
        added.n = d.n;
        const size_t n = static_cast<size_t>(d.n);
        for (int32_t i = 0; i < d.m; ++i) {
            if (flags[i] != 2) continue;
            std::vector<double> G0(n, 0.0), G1(n, 0.0);
            // c(p) + g (x - p) >= L, or <= U: G x >= g with the constant moved.
            const double k0 = addLinearisation(d, i, c0.data(), g0.data(), p0.data(), 1.0, G0.data());
            const double k1 = addLinearisation(d, i, c1.data(), g1.data(), p1.data(), 1.0, G1.data());
            if (d.hasLower(i)) addPair(d, classes, G0, d.conLo[i] - k0, G1, d.conLo[i] - k1, true, false, &added);
            if (d.hasUpper(i)) {
                for (double& v : G0) v = -v;
                for (double& v : G1) v = -v;
                addPair(d, classes, G0, k0 - d.conUp[i], G1, k1 - d.conUp[i], true, false, &added);
            }
        }
        if (added.rows() == 0) break;
        std::vector<double> lower(added.lower), upper(added.upper);
        // If the solver refuses the rows, the loop ends before lp changes, so lp still matches the
        // duals last read.
        if (clpModelAddRows(h, added.rows(), lower.data(), upper.data(), added.start.data(), added.col.data(),
                            added.val.data()) != 0)
            break;
        // The pairs join the LP's own rows, so the cut reads them with the rest.
        for (int32_t r = 0; r < added.rows(); ++r) {
            for (int32_t k = added.start[r]; k < added.start[r + 1]; ++k) {
                lp.col.push_back(added.col[k]);
                lp.val.push_back(added.val[k]);
            }
            lp.start.push_back(static_cast<int32_t>(lp.col.size()));
            lp.lower.push_back(added.lower[r]);
            lp.upper.push_back(added.upper[r]);
        }
    }
    std::vector<double> cut(static_cast<size_t>(std::max(d.n, ctx->app_n)), 0.0);
    std::copy(alpha.begin(), alpha.end(), cut.begin());
    // A cut rejected here is simply not stored; the call still returns 0 and the next candidate
    // gets its turn.
    if (dropTinyCutCoefficients(d.n, cut.data(), &beta, d.varLo, d.varUp, d.bndrange) == 0)
        storeCutRow(ctx, &ctx->liftProjectRows, cut.data(), beta);
    return 0;
}

// Returns -3 when the node cannot be handled, -1 when there is nothing to cut or variable scalings
// are given, 1 on failure and 0 when the candidates were processed.
int CUTSliftAndProject(TX_context* ctx) {
    if (!ctx->barrier || nodeHasForeignRows(ctx)) return -3;
    if (ctx->removedVar && ctx->varRemovalKind)
        for (int32_t j = 0; j < ctx->app_n; ++j)
            if (ctx->removedVar[j] && ctx->varRemovalKind[j] != kVarSingletonCol && ctx->varRemovalKind[j] != 9)
                return -3;
    NodeModel d;
    if (!readNodeModel(ctx, &d)) return -3;
    if (ctx->varScalingsGiven) return -1;
    std::vector<int32_t> candidates(static_cast<size_t>(d.n));
    const int32_t k = listFractionalCandidates(d.n, d.types, d.x.data(), candidates.data());
    if (k == 0) return -1;
    std::vector<int32_t> flags(static_cast<size_t>(d.m)), degenerate(1000);
    int32_t degenerateCount = 0;
    if (findActiveConstraints(ctx, flags.data(), degenerate.data(), &degenerateCount, 1) == 0) return 1;

    std::vector<int32_t> classes(static_cast<size_t>(d.n), kLpClassAtBound);
    for (int32_t j = 0; j < d.n; ++j) {
        const double v = d.x[static_cast<size_t>(j)];
        // An infinite bound counts as far away. With bounds 0 and 10, a value of 0.005 stays in
        // the shifted class and 0.5 is moved to the inside class.
        const bool awayLo = !(d.varLo[j] > -d.bndrange) || v - d.varLo[j] > kNearBound;
        const bool awayUp = !(d.varUp[j] < d.bndrange) || d.varUp[j] - v > kNearBound;
        if (awayLo && awayUp) classes[j] = kLpClassInside;
    }
    // Must follow the classification: a candidate needs a free y and its bound rows even when it
    // lies within kNearBound of a bound.
    for (int32_t t = 0; t < k; ++t) classes[static_cast<size_t>(candidates[t])] = kLpClassCandidate;

    // Has to be built before the first liftProjectCut, whose evaluations overwrite the iterate. It
    // also restores it on the early return from the loop.
    SavedEvaluation saved(ctx);
    const int32_t held = cutRowStoreReset(ctx, &ctx->liftProjectRows, k);
    std::vector<int32_t> rowStatus;
    int32_t solves = 0;
    // The store may hold fewer rows than there are candidates, so the later ones are then left
    // out.
    for (int32_t t = 0; t < std::min(k, held); ++t) {
        const int32_t l = candidates[t];
        const bool binary = d.types[l] == TX_VARTYPE_BINARY;
        // A general integer at 2.7 gives m = 2, so x <= 2 or x >= 3. For a binary m is fixed at 0,
        // so x <= 0 or x >= 1.
        const double m = binary ? 0.0 : std::floor(d.x[static_cast<size_t>(l)]);
        const int rc = liftProjectCut(ctx, d, l, m, classes.data(), flags.data(), &rowStatus, &solves);
        // The first failure ends the loop, but cuts stored for earlier candidates are not removed
        // here.
        if (rc != 0) return rc;
    }
    return 0;
}
