// The root integer-feasibility heuristic (feasibility pump or complementarity
// reformulation) and the node rounding heuristic of the sequential methods.
//
// IntFeasHeuristic states: 0 not started, 1 new iteration, 2 rounded point
// evaluated, 3 build the heuristic sub-problem, 4 solve it, 5 build the
// fixed-integer completion, 6 solve it, 7 finished.
#include "mip/primal_heuristics.h"

#include <cfloat>
#include <cmath>
#include <vector>

#include "core/error_measures.h"
#include "core/memory.h"
#include "core/print.h"
#include "core/sort.h"
#include "core/vector_kernels.h"
#include "eval/evaluation.h"
#include "eval/first_derivatives.h"
#include "mip/minlp_node.h"
#include "mip/minlp_solver.h"

namespace {

// Clamps a negative count to 0, since a plain cast to size_t would turn -1 into a huge allocation
// size.
size_t countOf(int64_t n) { return n > 0 ? static_cast<size_t>(n) : 0; }

bool isIntegerType(int32_t type) { return type == TX_VARTYPE_INTEGER || type == TX_VARTYPE_BINARY; }

// Accepts 0 and the band -199 to -100; a positive status or one of -200 and below sends the pump
// back to rounding.
bool goodStatus(int rc) { return rc == 0 || (rc <= -100 && rc >= -199); }

// A rounded point this close to feasible skips the pump's sub-problem; a pump
// point this close to its target (or, for the complementarity form, to 0/1)
// counts as integral.
constexpr double kNearFeasible = 1e-4;
// A rounded point this close to feasible is taken as it is by the rounding
// heuristic.
constexpr double kRoundedFeasible = 1e-8;
// Components this close to an integer round to it whatever the direction.
constexpr double kNearInteger = 0.01;
// Constraints within this share of their side (at least 1) count as active.
constexpr double kNearActive = 0.01;

// The path of one iteration is 1, 2, then either 5 directly when the rounded point is nearly
// feasible, or 3 and 4 first. States 4 and 6 lead back to 1 when their solve gives nothing usable.
enum HeuristicState : int32_t {
    kHeurNotStarted = 0,
    kHeurNewIteration = 1,
    kHeurEvaluated = 2,
    kHeurBuild = 3,
    kHeurSolve = 4,
    kHeurBuildFixed = 5,
    kHeurSolveFixed = 6,
    kHeurFinished = 7,
};

// Nearest-integer rounding of p into y, clipped into the variable bounds.
void roundNearest(const TX_context* ctx, const double* p, double* y) {
    // Continuous components pass through unchanged, so y differs from p only in the integer
    // variables.
    const double tol = ctx->options.mip_integer_tol;
    for (int32_t j = 0; j < ctx->app_n; ++j) {
        if (!isIntegerType(ctx->varTypes[j])) {
            y[j] = p[j];
            continue;
        }
        int32_t v = 0;
        double r;
        // Within the integer tolerance the helper supplies the integer itself, so floor and ceil
        // cannot split a value such as 2.9999999 into 2 and 3.
        if (roundToIntegerWithin(tol, p[j], &v)) {
            r = v;
        } else {
            const double lo = std::floor(p[j]), hi = std::ceil(p[j]);
            // A tie goes down: 2.5 gives 2, while 2.6 gives 3.
            r = p[j] - lo <= hi - p[j] ? lo : hi;
        }
        // The clip comes last because rounding can step over a bound.
        y[j] = std::fmin(std::fmax(r, ctx->app_xLoBnds[j]), ctx->app_xUpBnds[j]);
    }
}

// The move of a rounded value r of a variable with bounds [l, u] away from
// its continuous value p: +1 or -1.
double flipStep(double r, double p, double l, double u) {
    // The bounds decide first: at r = l there is no room below, so the move is up, and at r = u it
    // is down. With room on both sides the move crosses p: p = 2.3 rounded to 2 moves up to 3, and
    // p = 2.7 rounded to 3 moves down to 2.
    if (l > r - 1.0) return 1.0;
    if (u < r + 1.0) return -1.0;
    return r <= p ? 1.0 : -1.0;
}

// Compares only the integer variables: two rounded points that differ just in continuous
// components fix the same integers and would repeat the same completion, so they count as equal.
bool sameIntegerPart(const TX_context* ctx, const double* a, const double* b) {
    for (int32_t j = 0; j < ctx->app_n; ++j)
        if (isIntegerType(ctx->varTypes[j]) && !relNearlyEqual(a[j], b[j], DBL_EPSILON)) return false;
    return true;
}

// Moves one integer variable of the rounded point r by one, the cheapest
// (nearest to p) first; later flips of the same check take the next ones.
void flipOne(IntFeasHeuristic* h, double* r, bool firstOfCheck) {
    TX_context* ctx = h->context;
    const int32_t n = ctx->app_n;
    // Costs and order are built once per check from the point as first rounded. Later flips go on
    // from flipPosition, so they move other variables instead of undoing an earlier flip.
    if (firstOfCheck) {
        for (int32_t j = 0; j < n; ++j) {
            const double step = flipStep(r[j], h->point[j], ctx->app_xLoBnds[j], ctx->app_xUpBnds[j]);
            // The cost is the distance from the continuous value to the flipped one: p = 2.3
            // flipped from 2 to 3 costs 0.7, p = 4.5 flipped from 4 to 5 costs 0.5 and goes first.
            h->flipCost[j] = std::fabs(h->point[j] - (r[j] + step));
            // A NaN or infinite cost would break the ordering of the sort, so it is replaced by a
            // large finite one.
            if (!std::isfinite(h->flipCost[j])) h->flipCost[j] = 100.0;
            h->flipOrder[j] = j;
        }
        if (n > 0) quickSortDoubleIdx(h->flipCost, h->flipOrder, 0, n - 1);
        h->flipPosition = 0;
    }
    // Continuous variables were sorted along with the rest and are skipped here. If the order runs
    // out, r stays as it is.
    while (h->flipPosition < n) {
        const int32_t j = h->flipOrder[h->flipPosition++];
        if (!isIntegerType(ctx->varTypes[j])) continue;
        r[j] += flipStep(r[j], h->point[j], ctx->app_xLoBnds[j], ctx->app_xUpBnds[j]);
        return;
    }
}

// Objective and constraint values (residuals for a least-squares model) at x.
bool evaluateAt(TX_context* ctx, const double* x, double* obj, double* c, double* rsd) {
    // The callback has a single output slot for both kinds of values. It takes the residuals only
    // when the model is least-squares, has residuals and the caller passed an array for them;
    // otherwise it takes c.
    double* out = ctx->isLeastSquares && ctx->app_nR > 0 && rsd ? rsd : c;
    // Both tests are needed: the callback's return code and the context's own flag must each
    // report success before the values are used.
    return callbackForFC(ctx, x, nullptr, obj, out, nullptr, nullptr, nullptr, nullptr, ctx->ownerLink) >= 0 &&
           ctx->lastEvalSucceeded != 0;
}

struct SolveReport {
    int32_t iterations = 0;
    float evalSeconds = 0.0f;
};

int solveOn(MinlpNode* node, double* x, double* lambda, double* obj, double* c, PointErrors* e, SolveReport* r) {
    return NODEsolveRelaxation(node, x, lambda, obj, c, nullptr, &r->iterations, &e->absFeas, &e->relFeas,
                               &e->absOpt, &e->relOpt, &r->evalSeconds);
}

// For a point that was evaluated but not solved for: nothing is known about its optimality, so
// both optimality errors are set to the largest double instead of a value that could pass a
// tolerance.
void pointOnlyErrors(PointErrors* e, double feas) {
    e->absFeas = feas;
    e->relFeas = 0.0;
    e->absOpt = DBL_MAX;
    e->relOpt = DBL_MAX;
}

// Moves to the finished state before returning -2, so a later call falls to the default case and
// does no more work.
int heuristicFailed(IntFeasHeuristic* h) {
    h->state = kHeurFinished;
    return -2;
}

// The fixed-integer completion of the point in x.
int buildCompletion(IntFeasHeuristic* h, MinlpSolver* solver, const LinConsStore* rootCuts, const double* x) {
    TX_context* ctx = h->context;
    if (beginSubproblemSolve(solver, "Heuristic Fixed Int") < 0) return heuristicFailed(h);
    std::vector<int32_t> values(countOf(ctx->app_n));
    fixIntegersFromPoint(ctx, x, values.data());
    NODEsetReuseContext(h->node, 0);
    if (NODEinitAppFixedInt(ctx, rootCuts, solver->lowerBounds, solver->upperBounds, values.data(), h->node) < 0)
        return heuristicFailed(h);
    h->state = kHeurSolveFixed;
    return 0;
}

}  // namespace

// ---- root integer-feasibility heuristic ----

void intFeasHeuristicCreate(TX_context* ctx, int32_t mipDebug, FILE* debugLog, int32_t mipOutlevel, int32_t objGoal,
                            int32_t mipOutsub, int32_t /*activeSetFlag*/, int32_t linearFlag, int32_t integerCount,
                            int32_t binaryCount, int32_t rootCutsFlag, IntFeasHeuristic** slot) {
    // State, iterations and the history pointers get no value here, so they must already be zero
    // in the block from resizeByteArray: a null history slot is what triggers its allocation.
    resizeByteArray(ctx, slot, sizeof(IntFeasHeuristic));
    IntFeasHeuristic* h = *slot;
    h->context = ctx;
    const size_t n = countOf(ctx->app_n);
    resizeDoubleArray(ctx, &h->point, n);
    resizeDoubleArray(ctx, &h->conValues, countOf(ctx->app_m));
    if (ctx->isLeastSquares && ctx->app_nR > 0) resizeDoubleArray(ctx, &h->rsdValues, countOf(ctx->app_nR));
    resizeDoubleArray(ctx, &h->flipCost, n);
    resizeIntArray(ctx, &h->flipOrder, n);
    // Starts one before the first slot, because each iteration advances the index before using it.
    h->historyIndex = -1;
    h->historyCapacity = kHeuristicHistory;
    h->integerCount = integerCount;
    h->binaryCount = binaryCount;
    h->mipOutlevel = mipOutlevel;
    h->mipDebug = mipDebug;
    h->debugLog = debugLog;
    h->node = NODEcreate(ctx, -1, mipDebug, debugLog, linearFlag);
    NODEinit(ctx, h->node, nullptr, objGoal, mipOutsub, rootCutsFlag);
}

void intFeasHeuristicFree(IntFeasHeuristic* h, int32_t rootCutsFlag) {
    if (!h) return;
    // The node and the arrays go before the record, since their pointers are stored in it.
    if (h->node) NODEfree(h->node, 1, rootCutsFlag);
    for (double*& slot : h->history) freeArray(&slot);
    freeArray(&h->point);
    freeArray(&h->conValues);
    freeArray(&h->rsdValues);
    freeArray(&h->flipCost);
    freeArray(&h->flipOrder);
    freeArray(&h);
}

int32_t intFeasHeuristicIterations(const IntFeasHeuristic* h) { return h ? h->iterations : 0; }

// Runs the state machine until a solve gives a verdict or a step fails, so one call may pass
// through several states. The state lives in h, and the next call resumes from it. x serves as
// work space: it holds in turn the rounded point, the sub-problem's solution and the completed
// point, so after -1 it need not be integral.
int intFeasHeuristicIterate(IntFeasHeuristic* h, MinlpSolver* solver, const LinConsStore* rootCuts, double* x,
                            double* lambda, double* obj, double* c, PointErrors* errors) {
    TX_context* ctx = h->context;
    const OptionsBlock& o = ctx->options;
    const int32_t n = ctx->app_n;
    for (;;) {
        switch (h->state) {
            case kHeurNotStarted:
                // Only the first call reads x as input; from then on the continuous point is kept
                // in h->point.
                copyDoubleArray(ctx, n, x, 1, h->point, 1);
                printMessage(ctx, "Tarvex searching for integer feasible point using heuristic\n");
                h->state = kHeurNewIteration;
                break;
            case kHeurNewIteration: {
                // The history is a ring: with a capacity of 100, iteration 101 overwrites the
                // point of iteration 1, and cycles are detected only among the points still held.
                h->historyIndex = (h->historyIndex + 1) % h->historyCapacity;
                ++h->iterations;
                double*& slot = h->history[h->historyIndex];
                if (!slot) resizeDoubleArray(ctx, &slot, countOf(n));
                roundNearest(ctx, h->point, slot);
                // The first iteration has no earlier point to compare with.
                if (h->iterations >= 2) {
                    bool firstFlip = true;
                    for (int32_t i = 0; i < h->historyCapacity; ++i) {
                        if (i == h->historyIndex || !h->history[i]) continue;
                        // Each earlier point that matches the current rounding costs one more
                        // flip. The comparison uses the slot as already flipped, and firstFlip
                        // makes only the first flip rebuild the order.
                        if (!sameIntegerPart(ctx, h->history[i], slot)) continue;
                        flipOne(h, slot, firstFlip);
                        firstFlip = false;
                    }
                }
                // The slot, flips included, is what gets evaluated, and it stays in the history as
                // the pump's target.
                copyDoubleArray(ctx, n, slot, 1, x, 1);
                h->state = kHeurEvaluated;
                if (!evaluateAt(ctx, x, &h->roundedObjective, h->conValues, h->rsdValues)) return heuristicFailed(h);
                break;
            }
            case kHeurEvaluated: {
                const double e = computeFeasError(ctx, x, h->conValues, nullptr, nullptr, nullptr);
                if (h->mipDebug == 1)
                    mipDebugLog(solver, "Rounding heuristic solution computed a point where\n  f(x) = %24.16e, |c| = %16.8e\n",
                                h->roundedObjective, e);
                if (e <= kNearFeasible) {
                    pointOnlyErrors(errors, e);
                    // The completion is built on the same node, so the sub-problem of an earlier
                    // iteration is released before it.
                    NODEfreeSubproblem(h->node);
                    h->state = kHeurBuildFixed;
                } else {
                    h->state = kHeurBuild;
                }
                break;
            }
            case kHeurBuild: {
                // Reached when the rounded point is too infeasible to complete directly. The pump
                // gets both the continuous point and its rounding; the complementarity form gets
                // neither and applies only if there are binaries and no general integers, as its
                // test measures distance to 0 or 1. With neither option usable the heuristic ends.
                if (beginSubproblemSolve(solver, "Heuristic Subproblem") < 0) return heuristicFailed(h);
                int rc;
                if (o.mip_heuristic_feaspump == 1)
                    rc = NODEinitFeasPump(ctx, rootCuts, solver->lowerBounds, solver->upperBounds, h->point,
                                          h->history[h->historyIndex], h->node);
                else if (o.mip_heuristic_mpec == 1 && h->integerCount == 0 && h->binaryCount >= 1)
                    rc = NODEinitMPEC(ctx, rootCuts, solver->lowerBounds, solver->upperBounds, h->node);
                else
                    return heuristicFailed(h);
                if (rc < 0) return heuristicFailed(h);
                h->state = kHeurSolve;
                break;
            }
            case kHeurSolve: {
                SolveReport r;
                PointErrors e{};
                const int s = solveOn(h->node, x, lambda, obj, c, &e, &r);
                recordSubproblemResult(s, solver, h->node, *obj, r.evalSeconds, r.iterations);
                // The solution is kept even when the status is bad, so the next iteration rounds a
                // new continuous point.
                copyDoubleArray(ctx, n, x, 1, h->point, 1);
                // Counted before any rounding of x, so the log shows how fractional the solver's
                // own point was.
                h->iinf = countIntInfeasibilities(ctx, x);
                double u = 0.0;
                if (o.mip_heuristic_feaspump == 1) {
                    // For the pump the objective itself measures how far the point is from its
                    // target, so a value near 0 means the rounded point was reached.
                    u = std::fabs(*obj);
                } else {
                    // Takes the worst binary: x = 0.3 contributes min(0.3, 0.7) = 0.3, and x =
                    // 0.98 contributes 0.02, so u is 0.3.
                    for (int32_t j = 0; j < n; ++j)
                        if (ctx->varTypes[j] == TX_VARTYPE_BINARY)
                            u = std::fmax(u, std::fmin(std::fabs(x[j]), std::fabs(1.0 - x[j])));
                }
                if (!goodStatus(s)) {
                    if (h->mipOutlevel > 0)
                        printMessage(ctx, "   iter = %6d: Iinf = %6d, Infeasible\n", h->iterations, h->iinf);
                    NODEfreeSubproblem(h->node);
                    h->state = kHeurNewIteration;
                    return -1;
                }
                if (u <= kNearFeasible) {
                    // Removes the remaining deviation of up to about 1e-4 so that the completion
                    // fixes whole numbers. h->point keeps the unrounded values.
                    roundNearest(ctx, h->point, x);
                    NODEstoreSolution(*obj, x, h->node);
                    NODEfreeSubproblem(h->node);
                    h->state = kHeurBuildFixed;
                    break;
                }
                if (h->mipOutlevel > 0)
                    printMessage(ctx, "   iter = %6d: Iinf = %6d, FeasError = %11.3e\n", h->iterations, h->iinf,
                                 std::fmax(e.absFeas, u));
                NODEfreeSubproblem(h->node);
                h->state = kHeurNewIteration;
                return -1;
            }
            case kHeurBuildFixed: {
                const int rc = buildCompletion(h, solver, rootCuts, x);
                if (rc < 0) return rc;
                break;
            }
            case kHeurSolveFixed: {
                SolveReport r;
                const int s = solveOn(h->node, x, lambda, obj, c, errors, &r);
                recordSubproblemResult(s, solver, h->node, *obj, r.evalSeconds, r.iterations);
                NODEfreeSubproblem(h->node);
                // These bands mean no usable point, and the search goes on with a new rounding.
                // What passes both this test and the next is 0 down to -199 and -400 to -402,
                // which is reported as a found point.
                if ((s <= -200 && s >= -399) || (s <= -403 && s >= -499) || s > 0) {
                    h->state = kHeurNewIteration;
                    return -1;
                }
                if (s < -499) return heuristicFailed(h);
                if (h->mipOutlevel > 0)
                    printMessage(ctx, "*  iter = %6d: Iinf = %6d, FeasError = %11.3e, Obj = %11.3e\n", h->iterations,
                                 h->iinf, errors->absFeas, *obj);
                if (o.mip_heuristic_terminate == 1) {
                    if (h->iterations == 1)
                        printMessage(ctx, "Tarvex found integer feasible point in 1 heuristic iteration\n");
                    else
                        printMessage(ctx, "Tarvex found integer feasible point in %d heuristic iterations\n",
                                     h->iterations);
                    h->state = kHeurFinished;
                } else {
                    // h->point is not changed by the completion. The next iteration therefore
                    // rounds the same continuous point, finds the result in the history and flips
                    // a variable to get a different one.
                    h->state = kHeurNewIteration;
                }
                return 0;
            }
            default: return -1;
        }
    }
}

// ---- rounding heuristic ----

void ROUNDcreate(TX_context* ctx, int32_t mipDebug, FILE* debugLog, RoundingHeuristic** slot) {
    resizeByteArray(ctx, slot, sizeof(RoundingHeuristic));
    RoundingHeuristic* r = *slot;
    r->context = ctx;
    r->mipDebug = mipDebug;
    r->debugLog = debugLog;
    resizeDoubleArray(ctx, &r->savedPoint, countOf(ctx->app_n));
    resizeDoubleArray(ctx, &r->direction, countOf(ctx->app_n));
}

// Accepts null; the arrays are freed before the record that holds their pointers.
void ROUNDfree(RoundingHeuristic* r) {
    if (!r) return;
    freeArray(&r->savedPoint);
    freeArray(&r->direction);
    freeArray(&r);
}

// Has to run before ROUNDrun, which rounds the saved point and not the x it is given.
void ROUNDsave(const double* x, RoundingHeuristic* r) {
    copyDoubleArray(r->context, r->context->app_n, x, 1, r->savedPoint, 1);
    r->savedIinf = countIntInfeasibilities(r->context, x);
    r->state = 0;
}

// Puts the relaxation point back: ROUNDrun overwrites x with its candidate even when it ends with
// -1.
void ROUNDrestore(const RoundingHeuristic* r, double* x) {
    copyDoubleArray(r->context, r->context->app_n, r->savedPoint, 1, x, 1);
}

void roundingPoint(TX_context* ctx, const double* s, const double* c, const double* jac, double* direction,
                   double* x) {
    const int32_t n = ctx->app_n;
    const int32_t m = ctx->app_m;
    const int64_t nnz = ctx->app_nnzJ;
    const double range = ctx->options.bndrange;
    // Scales each constraint row to length 1 so that a row with large coefficients does not
    // outvote the others: entries 3 and 4 have norm 5 and count as 0.6 and 0.8.
    std::vector<double> norm(countOf(m), 0.0);
    for (int64_t k = 0; k < nnz; ++k) norm[ctx->jacIndexCons[k]] += jac[k] * jac[k];
    for (double& v : norm) v = std::sqrt(v);
    for (int32_t j = 0; j < n; ++j) direction[j] = 0.0;
    for (int64_t k = 0; k < nnz; ++k) {
        const int32_t r = ctx->jacIndexCons[k];
        const int32_t j = ctx->jacIndexVars[k];
        // A row of zeros has norm 0; the unscaled value avoids 0/0.
        const double a = norm[r] > 0.0 ? jac[k] / norm[r] : jac[k];
        const double lo = ctx->app_cLoBnds[r], up = ctx->app_cUpBnds[r];
        // Near its lower side a constraint wants to grow, so the variable is pulled along the sign
        // of its coefficient; near the upper side it is pulled against it. Violated sides count
        // too, as their slack is negative. The margin is 0.01 for a side of 0.2 and 5 for a side
        // of 500. For an equality both pulls apply and cancel.
        if (lo > -range && c[r] - lo <= kNearActive * std::fmax(1.0, std::fabs(lo))) direction[j] += a;
        if (up < range && up - c[r] <= kNearActive * std::fmax(1.0, std::fabs(up))) direction[j] -= a;
    }
    const double tol = ctx->options.mip_integer_tol;
    for (int32_t j = 0; j < n; ++j) {
        x[j] = s[j];
        if (!isIntegerType(ctx->varTypes[j])) continue;
        int32_t v = 0;
        double r;
        if (roundToIntegerWithin(tol, s[j], &v)) {
            r = v;
        } else {
            const double lo = std::floor(s[j]), hi = std::ceil(s[j]);
            const double dl = s[j] - lo, du = hi - s[j];
            // The direction decides only for clearly fractional values: 2.3 with direction 0.4
            // goes to 3, but 2.995 goes to 3 even with a negative direction, because it is within
            // 0.01 of it. With no pull the nearest integer wins, ties going down.
            if (std::fmin(dl, du) < kNearInteger || direction[j] == 0.0)
                r = dl <= du ? lo : hi;
            else
                r = direction[j] > 0.0 ? hi : lo;
        }
        x[j] = std::fmin(std::fmax(r, ctx->app_xLoBnds[j]), ctx->app_xUpBnds[j]);
    }
}

// Rounds the saved point, then decides by mip_rounding. Value 0 does nothing; 2 accepts only a
// point that is feasible as it stands; 4 completes whatever the error; the other values complete
// only when the error is at most 1e-4.
int ROUNDrun(RoundingHeuristic* r, MinlpSolver* solver, MinlpNode* node, const LinConsStore* rootCuts, double* x,
             double* lambda, double* obj, double* c, PointErrors* errors) {
    TX_context* ctx = r->context;
    const int rounding = ctx->options.mip_rounding;
    if (rounding == 0) return -1;
    const size_t n = countOf(ctx->app_n), m = countOf(ctx->app_m);
    std::vector<double> c0(m), grad(n), jac(countOf(ctx->app_nnzJ));
    std::vector<double> rsd(countOf(ctx->isLeastSquares ? ctx->app_nR : 0));
    double f0 = 0.0;
    if (!evaluateAt(ctx, r->savedPoint, &f0, c0.data(), rsd.data())) return -1;
    // The rounding direction needs the constraint values and the Jacobian at the relaxation point,
    // not at the rounded one.
    if (evalFirstDerivs(ctx, r->savedPoint, nullptr, &f0, c0.data(), grad.data(), jac.data(), nullptr, nullptr,
                        nullptr, nullptr, nullptr, ctx->ownerLink) != 0)
        return -1;
    roundingPoint(ctx, r->savedPoint, c0.data(), jac.data(), r->direction, x);
    if (!evaluateAt(ctx, x, obj, c, rsd.data())) return -1;
    const double e = computeFeasError(ctx, x, c, nullptr, nullptr, nullptr);
    if (r->mipDebug == 1)
        mipDebugLog(solver, "Rounding heuristic computed a point where\n  f(x) = %24.16e, |c| = %16.8e\n", *obj, e);
    // Setting 1 does not take this shortcut, so its points always go through the fixed-integer
    // solve.
    if (e <= kRoundedFeasible && rounding >= 2) {
        pointOnlyErrors(errors, e);
        return 0;
    }
    if (rounding == 2 || (rounding != 4 && e > kNearFeasible)) return -1;
    if (beginSubproblemSolve(solver, "BB rounding MINLP(y_k)") < 0) return -1;
    std::vector<int32_t> values(n);
    fixIntegersFromPoint(ctx, x, values.data());
    if (NODEinitAppFixedInt(ctx, rootCuts, solver->lowerBounds, solver->upperBounds, values.data(), node) < 0)
        return -1;
    SolveReport rep;
    const int s = solveOn(node, x, lambda, obj, c, errors, &rep);
    // Recorded before the status is judged, so unsuccessful solves are counted as well.
    recordSubproblemResult(s, solver, node, *obj, rep.evalSeconds, rep.iterations);
    return s >= -199 ? 0 : -1;
}
