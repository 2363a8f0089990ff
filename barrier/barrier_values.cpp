// Barrier function values, residuals and slacks, the multipliers in the host's
// layout, and the two hand-overs of the loop: the new point and the finish.
//
// Residual of a barrier row: equality c - rhs; inequality (c - lo) - s, or
// (up - c) - s when only the upper bound is finite; fixed variable x - value;
// bound row (x - lo) - s or (up - x) - s. Slacks enter the barrier function as
// -mu ln s.
#include <algorithm>
#include <cmath>
#include <vector>

#include "api/complementarity.h"
#include "barrier/barrier.h"
#include "barrier/barrier_internal.h"
#include "barrier/barrier_problem.h"
#include "barrier/barrier_steps.h"
#include "barrier/cones/cones.h"
#include "core/debug_files.h"
#include "core/print.h"
#include "core/services.h"
#include "eval/solve_driver.h"
#include "tarvex.h"

using namespace barrier_detail;

namespace {

// The barrier term of a slack; a non-positive slack has none (debug 1 reports it).
double slackTerm(TX_context* ctx, double mu, int32_t index, double s, const char* where) {
    if (s > 0.0) return -mu * std::log(s);
    if (ctx->options.debug == 1 && !ctx->problemClass.isQCQP)
        printMessage(ctx, "ERROR: non-positive slack: %d, %g <%s>\n", index, s, where);
    return 0.0;
}

// The barrier term -0.5 mu ln det(s) of every cone block of the slacks s
// (coneEntries values); a block not strictly inside has none.
double coneBarrierTerms(TX_context* ctx, double mu, const double* s) {
    const BarrierState& b = *ctx->barrier;
    std::vector<double> det(static_cast<size_t>(b.layout.coneCount));
    SOConeDet(ctx, s, det.data());
    double value = 0.0;
    for (int32_t i = 0; i < b.layout.coneCount; ++i)
        if (s[b.cones.coneStart[i]] > 0.0 && det[static_cast<size_t>(i)] > 0.0)
            value -= 0.5 * mu * std::log(det[static_cast<size_t>(i)]);
    return value;
}

// The objective part of the barrier function: the (weighted) objective, the
// penalty variables and the penalised complementarity sum.
double objectivePart(TX_context* ctx, BarrierState& b, double objValue, const double* x, double* compValue) {
    const BarrierLayout& L = b.layout;
    double value = objValue;
    if (penalisedMode(b)) {
        if (!b.feasibilityPhase) {
            value *= b.objWeight;
        } else if (b.barrierRunKind == kRunFeasibility) {
            const int32_t rule = ctx->options.bar_switchobj;
            value = 0.0;
            if (rule == 1) {
                double ww = 0.0;
                for (int32_t j = 0; j < L.n; ++j) {
                    const double w = x[j] - b.proximalRef[j];
                    ww += w * w;
                }
                value = 0.5 * b.proximalWeight * b.proximalRho * b.proximalRho * ww;
            } else if (rule == 2) {
                for (int32_t j = 0; j < L.n; ++j) {
                    const double w = x[j] - b.proximalRef[j];
                    value += 0.5 * b.proximalWeight * w * b.proximalD[j] * w;
                }
            }
        } else {
            value = 0.0;
        }
    }
    for (int32_t k = 0; k < L.penaltyVars; ++k) value += b.penaltyWeight * x[L.penaltyVarStart() + k];
    if (b.compPairCount > 0) {
        const double products = compProductSum(ctx, barrierCompPairs(b), x);
        b.compProducts = products;
        const double penalised = b.feasibilityPhase ? products : products * b.compPenalty.rho;
        if (compValue) *compValue = penalised;
        value += penalised;
    }
    return value;
}

// Value of constraint row `row` at the model values c and barrier point x:
// the constraint, corrected by its penalty and relaxation variables.
struct RowValues {
    const BarrierState& b;
    const double* x;
    const double* c;
    double operator()(int32_t row) const {
        const int32_t con = constraintOf(b, row);
        double v = con >= 0 ? modelRowValue(b, con, x, c) : 0.0;
        if (row < b.layout.mEq && b.layout.relaxedEqs > 0) v -= x[b.layout.relaxVarStart() + row];
        return v;
    }
};

// Penalised rows take their penalty variables in the order of the list: kinds
// 1 and 3 add the next, 2 and 6 subtract it, an equality subtracts the next
// and adds the one after.
void applyPenaltyColumns(TX_context* ctx, const BarrierState& b, const double* x, double* rowValue) {
    int32_t p = b.layout.penaltyVarStart();
    const BarrierProblem P = barrierProblem(ctx);
    for (int32_t k = 0; k < b.penalizedCount; ++k) {
        const int32_t con = b.penalizedCon[k];
        const int32_t row = b.rowOfConstraint[con];
        const int32_t kind = P.conKind[con];
        if (kind == 4) {
            rowValue[row] += -x[p] + x[p + 1];
            p += 2;
        } else {
            rowValue[row] += (kind == 2 || kind == 6) ? -x[p] : x[p];
            ++p;
        }
    }
}

}  // namespace

// ---------------------------------------------------------------- formfc

void formfcValues(TX_context* ctx, double mu, const double* x, double objValue, const double* c, double* objPart,
                  double* barrierValue, double* residual, double* conMinusBound, int32_t* rowsAtBound) {
    BarrierState& b = stateOf(ctx);
    const BarrierLayout& L = b.layout;
    double value = objectivePart(ctx, b, objValue, x, &b.trialCompValue);
    if (objPart) *objPart = value;

    // Row values of the equality and inequality rows.
    const RowValues rowValue{b, x, c};
    const int32_t generalRows = L.mEq + L.ineqRows;
    for (int32_t row = 0; row < generalRows; ++row) residual[row] = rowValue(row);
    if (b.penalizedCount > 0) applyPenaltyColumns(ctx, b, x, residual);

    int32_t atBound = 0;
    for (int32_t row = 0; row < L.mEq; ++row) {
        residual[row] -= b.rowLo[row];
        conMinusBound[row] = residual[row];
    }
    for (int32_t k = 0; k < L.ineqRows; ++k) {
        const int32_t row = L.ineqRowStart() + k;
        const int32_t slack = L.ineqSlackStart() + k;
        const double s = x[slack];
        double v = 0.0;
        double r = 0.0;
        if (finiteBound(ctx, b.rowLo[row])) {
            v = residual[row] - b.rowLo[row];
            r = v - s;
            atBound += v <= 0.0 ? 1 : 0;
        } else if (finiteBound(ctx, b.rowUp[row])) {
            v = residual[row] - b.rowUp[row];
            r = -v - s;
            atBound += v >= 0.0 ? 1 : 0;
        }
        conMinusBound[row] = v;
        residual[row] = r;
        value += slackTerm(ctx, mu, slack, s, "formfc");
    }
    if (L.coneEntries > 0) {
        // Cone rows: the cone vector, less the cone slacks in the residual.
        double* v = conMinusBound + L.coneRowStart();
        const double* s = x + L.coneEntryStart();
        coneLinearPart(ctx, x, v);
        for (int32_t e = 0; e < L.coneEntries; ++e) {
            v[e] += b.cones.coneConstant[e];
            residual[L.coneRowStart() + e] = v[e] - s[e];
        }
        value += coneBarrierTerms(ctx, mu, s);
    }
    if (L.coneExtraCount > 0) {
        // Linking rows: the linear form of each auxiliary, less the auxiliary.
        double* v = conMinusBound + L.linkRowStart();
        reformLinearForms(b, x, v);
        for (int32_t e = 0; e < L.coneExtraCount; ++e) residual[L.linkRowStart() + e] = v[e] - x[L.coneAuxStart() + e];
    }
    for (int32_t k = 0; k < L.nFixed; ++k) {
        const int32_t row = L.fixedRowStart() + k;
        residual[row] = x[b.fixedVar[k]] - b.fixedValue[k];
        conMinusBound[row] = residual[row];
    }
    for (int32_t k = 0; k < L.boundPairs; ++k) {
        const int32_t row = L.boundRowStart() + k;
        const int32_t slack = L.boundSlackStart() + k;
        const double s = x[slack];
        const double d = x[b.boundVar[k]] - b.boundValue[k];
        conMinusBound[row] = d;
        if (b.boundSide[k] == kSideLower) {
            residual[row] = d - s;
            atBound += d <= 0.0 ? 1 : 0;
        } else {
            residual[row] = -d - s;
            atBound += d >= 0.0 ? 1 : 0;
        }
        value += slackTerm(ctx, mu, slack, s, "formfc");
    }
    if (rowsAtBound) *rowsAtBound = atBound;
    *barrierValue = value;
}

int formfc(TX_context* ctx, const double* x, double* barrierValue, double* residual) {
    BarrierState& b = stateOf(ctx);
    const BarrierLayout& L = b.layout;
    BarrierProblem P = barrierProblem(ctx);
    std::copy(x, x + L.n, P.x);
    const int rc = barrierEvalFC(ctx);
    if (rc != 0 && rc != TX_RC_EVAL_ERROR && rc != TX_RC_EVALLIMIT_FEAS && rc != TX_RC_EVALLIMIT_INFEAS) return 1;

    // A point the host could not evaluate: the variables well inside their
    // bounds at the current iterate must stay inside them from now on.
    if (!ctx->lastEvalSucceeded && b.honourBounds) {
        bool someBound = false;
        for (int32_t j = 0; j < L.n && !someBound; ++j)
            someBound = finiteBound(ctx, P.varLo[j]) || finiteBound(ctx, P.varUp[j]);
        if (someBound) {
            for (int32_t j = 0; j < L.n; ++j) {
                if (P.varKind[j] == 4) continue;
                if (b.x[j] - P.varLo[j] > 1e-4 && P.varUp[j] - b.x[j] > 1e-4) b.honourBounds[j] = 1;
            }
            ctx->effectiveHonorbnds = 1;
        }
    }
    if (b.stayFeasible || b.someConHonoured) {
        const double conMargin = b.feasibleMode ? 0.0 : ctx->options.bar_feasmodetol;
        const FeasibilityTestResult t = barrierFeasibilityTest(ctx, x, P.c, 0.0, conMargin, 0);
        b.lastFeasTestFailed = t.allInside ? 0 : 1;
    }
    b.trialObjValue = *P.objValue;
    formfcValues(ctx, b.mu, x, *P.objValue, P.c, &b.trialObjPart, barrierValue, residual, b.conMinusBound,
                 &b.rowsAtBound);
    return 0;
}

// ---------------------------------------------------------------- updatefg

void updatefg(TX_context* ctx, double mu, double objValue, double* objPart, double* barrierValue, double* gBar,
              const double* x) {
    BarrierState& b = stateOf(ctx);
    const BarrierLayout& L = b.layout;
    const BarrierProblem P = barrierProblem(ctx);
    double value = objectivePart(ctx, b, objValue, x, &b.compValue);
    if (objPart) *objPart = value;

    std::copy(P.objGrad, P.objGrad + L.n, gBar);
    if (penalisedMode(b)) {
        if (!b.feasibilityPhase) {
            for (int32_t j = 0; j < L.n; ++j) gBar[j] *= b.objWeight;
        } else if (b.barrierRunKind == kRunFeasibility) {
            const int32_t rule = ctx->options.bar_switchobj;
            for (int32_t j = 0; j < L.n; ++j) {
                const double w = x[j] - b.proximalRef[j];
                gBar[j] = rule == 1   ? b.proximalRho * b.proximalRho * b.proximalWeight * w
                          : rule == 2 ? b.proximalWeight * b.proximalD[j] * w
                                      : 0.0;
            }
        } else {
            std::fill(gBar, gBar + L.n, 0.0);
        }
    }
    for (int32_t j = L.n; j < L.nSys; ++j) gBar[j] = b.penaltyWeight;
    if (b.compPairCount > 0) {
        const CompPairSet pairs = barrierCompPairs(b);
        b.compPenalty.unitWeight = b.feasibilityPhase ? 1 : 0;
        if (b.compGradTerms) {
            std::fill(b.compGradTerms, b.compGradTerms + L.n, 0.0);
            addCompPenaltyGradient(ctx, pairs, b.compPenalty, x, b.compGradTerms);
        }
        addCompPenaltyGradient(ctx, pairs, b.compPenalty, x, gBar);
        if (b.switchChecksOn && b.compGradPlain) {
            std::fill(b.compGradPlain, b.compGradPlain + L.primalLength, 0.0);
            CompPenaltyState unit = b.compPenalty;
            unit.unitWeight = 1;
            addCompPenaltyGradient(ctx, pairs, unit, x, b.compGradPlain);
        }
    }
    std::fill(gBar + L.relaxVarStart(), gBar + L.primalLength, 0.0);

    const int32_t slacks[2][2] = {{L.ineqSlackStart(), L.ineqRows}, {L.boundSlackStart(), L.boundPairs}};
    for (const auto& group : slacks)
        for (int32_t k = 0; k < group[1]; ++k) {
            const int32_t j = group[0] + k;
            value += slackTerm(ctx, mu, j, x[j], "updatefg");
            gBar[j] = -mu;
        }
    if (L.coneEntries > 0) {
        const int32_t c0 = L.coneEntryStart();
        SOConeInv(ctx, x + c0, gBar + c0);
        for (int32_t e = c0; e < c0 + L.coneEntries; ++e) gBar[e] *= -mu;
        value += coneBarrierTerms(ctx, mu, x + c0);
    }
    *barrierValue = value;
}

// ---------------------------------------------------------------- resetSlacks

namespace {

struct SlackReset {
    TX_context* ctx;
    BarrierState& b;
    double mu;
    double* x;
    double* value;
    double* residual;
    bool lowering;
    bool scaling;
    double tau;
    double nu;

    double R() const { return std::sqrt(std::max(0.0, b.residualSquareSum)); }

    void setSquare(int32_t row, double r) {
        const double sq = r * r;
        if (b.residualSquares) {
            b.residualSquareSum += sq - b.residualSquares[row];
            b.residualSquares[row] = sq;
        }
    }

    void moveSlack(int32_t slack, double to) {
        const double from = x[slack];
        *value += (from > 0.0 ? mu * std::log(from) : 0.0) - (to > 0.0 ? mu * std::log(to) : 0.0);
        x[slack] = to;
    }

    // The rules for one slack with target t; stayFeasible rows follow it exactly.
    void apply(int32_t row, int32_t slack, int32_t perSlack, double t, bool stayFeasible) {
        const double s = x[slack];
        if (stayFeasible) {
            if (!(t > 0.0) && ctx->options.debug == 1)
                printMessage(ctx, "ERROR: non-positive slack! %e <resetSlacks>\n", t);
            moveSlack(slack, t);
            residual[row] = 0.0;
            setSquare(row, 0.0);
            return;
        }
        if (s < t) {
            moveSlack(slack, t);
            residual[row] = 0.0;
            setSquare(row, 0.0);
            return;
        }
        if (!(s > t)) return;
        const double ri2 = b.residualSquares ? b.residualSquares[row] : residual[row] * residual[row];
        const double ratio = b.slackStepRatio ? b.slackStepRatio[perSlack] : 1.0;
        const double current = -mu * std::log(s) + nu * R();
        if (lowering && t >= std::max((1.0 - tau) * b.x[slack], 5e-16) && ratio >= 1.0 &&
            -mu * std::log(t) + nu * std::sqrt(std::max(0.0, b.residualSquareSum - ri2)) <= current) {
            moveSlack(slack, t);
            residual[row] = 0.0;
            setSquare(row, 0.0);
            return;
        }
        if (!scaling || !(ratio < 0.01)) return;
        for (double f = std::min(1.0 / ratio, 1e6); f > 1.0; f /= 10.0) {
            const double s2 = f * s;
            const double r2 = t - s2;
            if (-mu * std::log(s2) + nu * std::sqrt(std::max(0.0, b.residualSquareSum - ri2 + r2 * r2)) <= current) {
                moveSlack(slack, s2);
                residual[row] = r2;
                setSquare(row, r2);
                return;
            }
        }
    }
};

}  // namespace

void resetSlacks(TX_context* ctx, double mu, double* x, double* barrierValue, double* residual, int lowering) {
    BarrierState& b = stateOf(ctx);
    const BarrierLayout& L = b.layout;
    if (L.slackCount + L.coneEntries == 0) return;
    const BarrierProblem P = barrierProblem(ctx);
    SlackReset r{ctx,     b, mu, x, barrierValue, residual, lowering != 0,
                 !b.lastTestFeasible && !b.feasibilityPhase && b.feasibilitySwitches == 0,
                 b.tau,   b.meritPenalty};

    for (int32_t k = 0; k < L.ineqRows; ++k) {
        const int32_t row = L.ineqRowStart() + k;
        double t = 0.0;
        if (finiteBound(ctx, b.rowLo[row]))
            t = b.conMinusBound[row];
        else if (finiteBound(ctx, b.rowUp[row]))
            t = -b.conMinusBound[row];
        else
            continue;
        const int32_t con = constraintOf(b, row);
        const bool stay = b.feasibleMode && (b.stayFeasible || (b.conHonour && con >= 0 && b.conHonour[con] == 1));
        r.apply(row, L.ineqSlackStart() + k, k, t, stay);
    }

    // Cone blocks move to their cone vector when that lies deeper inside.
    for (int32_t i = 0; i < (L.coneEntries > 0 ? L.coneCount : 0); ++i) {
        const int32_t at = b.cones.coneStart[i], k = b.cones.coneSize[i];
        const int32_t row = L.coneRowStart() + at;
        double* sBlock = x + L.coneEntryStart() + at;
        const double* cBlock = b.conMinusBound + row;
        double cc = 0.0, ss = 0.0;
        for (int32_t j = 1; j < k; ++j) cc += cBlock[j] * cBlock[j], ss += sBlock[j] * sBlock[j];
        const double detC = cBlock[0] * cBlock[0] - cc, detS = sBlock[0] * sBlock[0] - ss;
        if (!(cBlock[0] > std::sqrt(cc)) || !(detC > detS)) continue;
        *barrierValue += 0.5 * mu * ((detS > 0.0 ? std::log(detS) : 0.0) - std::log(detC));
        for (int32_t j = 0; j < k; ++j) {
            sBlock[j] = cBlock[j];
            residual[row + j] = 0.0;
            r.setSquare(row + j, 0.0);
        }
    }

    // Bound slacks of the model variables' finite bounds; those of added
    // variables are left alone.
    for (int32_t k = 0; k < L.nBounds; ++k) {
        const int32_t row = L.boundRowStart() + k;
        const int32_t slack = L.boundSlackStart() + k;
        const int32_t var = b.boundVar[k];
        const bool lower = b.boundSide[k] == kSideLower;
        const bool stay =
            (b.feasibleMode && b.stayFeasible) || (b.honourBounds && var < L.n && b.honourBounds[var] == 1);
        if (stay) {
            b.conMinusBound[row] = x[var] - b.boundValue[k];
            const double t = lower ? b.conMinusBound[row] : -b.conMinusBound[row];
            if (!(t > 0.0) && ctx->options.debug == 1)
                printMessage(ctx, "ERROR: non-positive slack! x[%d]=%e <resetSlacks>\n", slack, t);
            r.moveSlack(slack, t);
            residual[row] = 0.0;
            r.setSquare(row, 0.0);
            continue;
        }
        const double t = lower ? b.conMinusBound[row] : -b.conMinusBound[row];
        r.apply(row, slack, L.ineqRows + k, t, false);
    }
    (void)P;
}

// ---------------------------------------------------------------- slackShift

namespace {

// Raises the leading entry of every cone block of v to sqrt(v0^2 + d^2), with
// d = min(2 c + 1, 1e12) and c the largest violation max(0, ||v1||^2 - v0^2)
// over the blocks: every block ends strictly inside its cone.
void liftIntoCones(const BarrierState& b, double* v) {
    const SOConeData& c = b.cones;
    double worst = 0.0;
    for (int32_t i = 0; i < b.layout.coneCount; ++i) {
        const double* vi = v + c.coneStart[i];
        double vv = 0.0;
        for (int32_t j = 1; j < c.coneSize[i]; ++j) vv += vi[j] * vi[j];
        worst = std::max(worst, vv - vi[0] * vi[0]);
    }
    const double d = std::min(2.0 * worst + 1.0, 1e12);
    for (int32_t i = 0; i < b.layout.coneCount; ++i) {
        double& lead = v[c.coneStart[i]];
        lead = std::sqrt(lead * lead + d * d);
    }
}

}  // namespace

void slackShift(TX_context* ctx, double* xTrial, const double* dx, const double* dlambda, double* lambdaTrial,
                const double* x, int mode) {
    BarrierState& b = stateOf(ctx);
    const BarrierLayout& L = b.layout;
    const int32_t slackGroups[2][2] = {{L.ineqSlackStart(), L.ineqRows}, {L.boundSlackStart(), L.boundPairs}};
    const int32_t rowGroups[2][2] = {{L.ineqRowStart(), L.ineqRows}, {L.boundRowStart(), L.boundPairs}};

    if (mode == 1 || mode == 3) {
        std::copy(x, x + L.nSys, xTrial);
        double mostNegative = 0.0;
        for (const auto& g : slackGroups)
            for (int32_t k = 0; k < g[1]; ++k) {
                const int32_t j = g[0] + k;
                xTrial[j] = (1.0 + dx[j]) * x[j];
                mostNegative = std::min(mostNegative, xTrial[j]);
            }
        const double shift = std::min(2.0 * std::max(0.0, -mostNegative) + 1.0, 1e12);
        for (int32_t g = 0; g < 2; ++g)
            for (int32_t k = 0; k < slackGroups[g][1]; ++k) {
                const int32_t j = slackGroups[g][0] + k;
                bool keep = b.stayFeasible && b.feasibleMode;
                if (g == 1) {
                    const int32_t var = b.boundVar[k];
                    keep = keep || (var < L.n && b.honourBounds && b.honourBounds[var] == 1) ||
                           (b.penalizedCount > 0 && var >= L.penaltyVarStart() && var < L.relaxVarStart());
                }
                xTrial[j] = keep ? x[j] : xTrial[j] + shift;
                xTrial[j] = std::max(xTrial[j], x[j]);
                if (!(xTrial[j] > 0.0) && ctx->options.debug == 1)
                    printMessage(ctx, "ERROR: non-positive slack: %d, %g\n", j, xTrial[j]);
            }
        const int32_t c0 = L.coneEntryStart();
        for (int32_t e = c0; e < c0 + L.coneEntries; ++e) xTrial[e] = x[e] + dx[e];
        liftIntoCones(b, xTrial + c0);
    }
    if (mode == 2 || mode == 3) {
        for (int32_t i = 0; i < L.mSys; ++i) lambdaTrial[i] = b.lambda[i] + dlambda[i];
        double mostNegative = 0.0;
        for (const auto& g : rowGroups)
            for (int32_t k = 0; k < g[1]; ++k) mostNegative = std::min(mostNegative, lambdaTrial[g[0] + k]);
        const double shift = std::min(2.0 * std::max(0.0, -mostNegative) + 1.0, 1e12);
        for (const auto& g : rowGroups)
            for (int32_t k = 0; k < g[1]; ++k) {
                const int32_t i = g[0] + k;
                lambdaTrial[i] = std::max(lambdaTrial[i] + shift, b.lambda[i]);
            }
        liftIntoCones(b, lambdaTrial + L.coneRowStart());
    }
}

// ---------------------------------------------------------------- multipliers

void barrierMultipliersToUser(TX_context* ctx, const double* lambda, double* out) {
    BarrierState& b = stateOf(ctx);
    const BarrierLayout& L = b.layout;
    const BarrierProblem P = barrierProblem(ctx);
    for (int32_t j = 0; j < P.m; ++j) {
        const int32_t row = b.rowOfConstraint[j];
        double v = 0.0;
        if (row >= 0 && row < L.mEq)
            v = -lambda[row];
        else if (row >= L.ineqRowStart() && row < L.coneRowStart())
            v = b.ineqUpperOnly[row - L.ineqRowStart()] ? lambda[row] : -lambda[row];
        out[j] = v;
    }
    // Bound rows of the model variables come in variable order, lower before upper.
    const double* bound = lambda + L.boundRowStart();
    int32_t next = 0;
    int32_t fixed = 0;
    for (int32_t i = 0; i < P.n; ++i) {
        double v = 0.0;
        switch (P.varKind[i]) {
            case 1: v = -bound[next++]; break;
            case 2: v = bound[next++]; break;
            case 3:
                v = bound[next + 1] - bound[next];
                next += 2;
                break;
            case 4: v = -lambda[L.fixedRowStart() + fixed++]; break;
            default: break;
        }
        out[P.m + i] = v;
    }
}

// ---------------------------------------------------------------- hand-overs

int barrierNewPoint(TX_context* ctx) {
    BarrierState& b = stateOf(ctx);
    const BarrierLayout& L = b.layout;
    BarrierProblem P = barrierProblem(ctx);
    if (b.iterationCount > 0) {
        barrierMultipliersToUser(ctx, b.lambda, P.lambda);
        if (penalisedMode(b) && !b.feasibilityPhase && b.objWeight != 0.0)
            for (int32_t k = 0; k < P.m + P.n; ++k) P.lambda[k] /= b.objWeight;
    }
    barrierPointToHost(ctx);
    int stop = 0;
    if (ctx->newptRoutine || ctx->options.newpoint == 3) stop = barrierEvalNewPoint(ctx) != 1 ? 1 : 0;
    if (ctx->options.newpoint == 1 || ctx->options.newpoint == 2) saveNewPoint(ctx, 0);
    if (ctx->roleActiveSetQp) ctx->work.statusWord = kStatusEvalGA;
    barrierResultsFromHost(ctx);
    ctx->work.statusWord = kStatusNewPoint;
    if (ctx->roleActiveSetQp) updatefg(ctx, b.mu, b.objValue, &b.objPart, &b.barrierValue, b.gBar, b.x);
    (void)L;
    return stop;
}

namespace {

// Codes after which the values of the point handed back are evaluated again:
// the run ended without a solution but not for a failure of the evaluations
// themselves or their limit.
bool reevaluableEnd(int32_t code) {
    return code < 0 && code > TX_RC_CALLBACK_ERROR && code != TX_RC_EVALLIMIT_FEAS && code != TX_RC_EVALLIMIT_INFEAS;
}

// The feasible counterpart of an end at an infeasible point, 0 for any
// other code.
int32_t feasibleCounterpart(int32_t code) {
    switch (code) {
        case TX_RC_LOCALLY_INFEASIBLE:
        case TX_RC_INFEAS_STALLED: return TX_RC_FEAS_STALLED;
        case TX_RC_INFEAS_STEP_SMALL: return TX_RC_FEAS_STEP_SMALL;
        case TX_RC_ITERLIMIT_INFEAS: return TX_RC_ITERLIMIT_FEAS;
        case TX_RC_TIMELIMIT_INFEAS: return TX_RC_TIMELIMIT_FEAS;
        case TX_RC_EVALLIMIT_INFEAS: return TX_RC_EVALLIMIT_FEAS;
        default: return 0;
    }
}

// A run that met a feasible point and ends at an infeasible one hands back
// the feasible iterate it kept, with the code of a feasible end: the last
// point says nothing about the problem's feasibility.
void backToFeasibleIterate(TX_context* ctx, BarrierState& b) {
    const int32_t feasibleCode = feasibleCounterpart(ctx->work.returnCode);
    if (!b.feasibleBestSaved || feasibleCode == 0) return;
    const BarrierLayout& L = b.layout;
    std::copy(b.feasibleBestX, b.feasibleBestX + L.n, b.x);
    std::copy(b.feasibleBestLambda, b.feasibleBestLambda + L.m + L.n, b.testLambda);
    b.testLambdaSet = 1;
    b.objValue = b.feasibleBestObjValue;
    b.feasError = b.feasibleBestFeasError;
    b.optError = b.feasibleBestOptError;
    b.hostOptError = b.feasibleBestHostOptError;
    ctx->work.returnCode = feasibleCode;
}

// The objective and the constraint values of the point handed back. They may
// belong to another point: the last evaluation may be a trial the run did not
// take, a best iterate may have been kept with the values of another, and a
// drifting group's move changes the rows after their evaluation (by
// cancellation at large values, or by columns that add up to zero only to a
// tolerance). The evaluation leaves the run's code as it was.
void reevaluateReturnedPoint(TX_context* ctx) {
    const int32_t code = ctx->work.returnCode;
    barrierEvalFC(ctx);
    ctx->work.returnCode = code;
}

}  // namespace

void barrierFinish(TX_context* ctx) {
    BarrierState& b = stateOf(ctx);
    BarrierProblem P = barrierProblem(ctx);
    // A refinement's best iterate, or one the termination test went back to,
    // comes back in the host's space; the point it holds replaces the
    // iterate's model part, so that what follows does not overwrite it.
    // A run that ends without a solution hands back the last iterate its
    // termination test kept.
    const bool handsBack = !b.restartRequest && !ctx->roleActiveSetQp;
    const bool unsolved = ctx->work.returnCode < 0 && b.bestBarrierSaved && handsBack;
    const bool restored = (b.refinementCount > 0 || b.bestRestored || unsolved) && ctx->bestSaved;
    if (restored) {
        restoreBestIterate(ctx, &b.feasError, &b.optError, &b.objValue, ctx->app_x, ctx->initLambda, ctx->app_c,
                           ctx->objGrad, ctx->jacValues);
        b.hostOptError = b.bestHostOptError;
    }
    barrierResultsFromHost(ctx);
    if (restored) std::copy(P.x, P.x + b.layout.n, b.x);
    if (handsBack) backToFeasibleIterate(ctx, b);
    if (b.testLambdaSet) std::copy(b.testLambda, b.testLambda + P.m + P.n, P.lambda);
    // A best iterate put back must not undo the MPEC heuristic's fixings.
    if (b.restartRequest)
        for (int32_t f = 0; f < b.saved.fixedCount; ++f) b.x[b.saved.fixedVar[f]] = 0.0;
    std::copy(b.x, b.x + b.layout.n, P.x);
    const int32_t code = ctx->work.returnCode;
    if (handsBack && ((b.driftMoved && code == 0) || reevaluableEnd(code)))
        reevaluateReturnedPoint(ctx);
    storeBarrierCounts(ctx);
    if (!b.restartRequest) {
        closeBarrierDebugFiles(ctx);
        // The last run of the solve: the host gets its bounds and options back.
        undoMpecFixings(ctx);
    }
    ctx->restartRequest = b.restartRequest;
    ctx->restartKind = b.barrierRunKind;
    // The optimality error of the last test and its scale, in the host's
    // units, for the report and the getters.
    if (b.testCalls > 0) {
        ctx->finalOptError = b.hostOptError;
        ctx->finalOptScale = b.hostOptScale;
        ctx->measuredOptError = b.optError;
    }
    ctx->work.statusWord = kStatusFinished;
}
