/*
 * Builds a constraint-by-constraint view of the problem the interior point just iterated on, and
 * offers the small computations made on it. readNodeModel sorts the Jacobian entries into rows and
 * remembers in entryPlace where each went. readEvaluatedRows reuses that map for values from
 * another point, so it needs a model filled first. Either set of values can then go to
 * addLinearisation.
 */
#include "cuts/node_model.h"

#include <algorithm>
#include <cmath>

#include "barrier/barrier_problem.h"
#include "barrier/barrier_state.h"
#include "cuts/cut_rows.h"

double NodeModel::violation(int32_t i) const {
    const double v = c[static_cast<size_t>(i)];
    double out = 0.0;
    if (hasLower(i)) out = std::max(out, conLo[i] - v);
    if (hasUpper(i)) out = std::max(out, v - conUp[i]);
    return out;
}

bool nodeHasForeignRows(const TX_context* ctx) {
    const BarrierState* b = ctx->barrier;
    if (!b) return false;
    const BarrierLayout& L = b->layout;
    return L.coneCount > 0 || L.coneEntries > 0 || L.coneAuxCount > 0 || L.coneExtraCount > 0 || L.penaltyVars > 0 ||
           L.relaxedEqs > 0 || b->penalizedCount > 0;
}

bool readNodeModel(TX_context* ctx, NodeModel* model) {
    const BarrierState* b = ctx->barrier;
    if (!b || !b->x || !b->lambda || !b->cCurrent || !b->rowOfConstraint || !b->modelJacPos) return false;
    const BarrierProblem P = barrierProblem(ctx);
    const BarrierLayout& L = b->layout;
    // The barrier state must belong to the problem now in the context; differing sizes show that
    // it does not.
    if (P.n != L.n || P.m != L.m) return false;
    NodeModel& d = *model;
    d.n = P.n;
    d.m = P.m;
    // Bounds are borrowed from the problem, not copied. types points into typeStore, so a copied
    // model would still read the source's vector.
    d.varLo = P.varLo;
    d.varUp = P.varUp;
    d.conLo = P.conLo;
    d.conUp = P.conUp;
    const bool presolved = ctx->appToPreVar != nullptr;
    d.typeStore = solvedProblemTypes(ctx, d.n);
    d.types = d.typeStore.empty() ? nullptr : d.typeStore.data();
    d.conType = presolved ? ctx->preConType : ctx->conType;
    d.bndrange = ctx->options.bndrange;
    d.x.assign(b->x, b->x + d.n);
    d.c.assign(b->cCurrent, b->cCurrent + d.m);
    d.row.assign(b->rowOfConstraint, b->rowOfConstraint + d.m);
    d.multiplier.assign(static_cast<size_t>(d.m), 0.0);
    for (int32_t i = 0; i < d.m; ++i)
        if (d.row[i] >= 0) d.multiplier[i] = b->lambda[d.row[i]];

    // Counting sort by constraint: entries of constraints 1, 0, 1 give start 0, 1, 3 and go to
    // places 1, 0, 2.
    d.start.assign(static_cast<size_t>(d.m) + 1, 0);
    for (int64_t k = 0; k < P.nnzJ; ++k) ++d.start[static_cast<size_t>(P.jacCon[k]) + 1];
    for (int32_t i = 0; i < d.m; ++i) d.start[i + 1] += d.start[i];
    d.var.assign(static_cast<size_t>(P.nnzJ), 0);
    d.grad.assign(static_cast<size_t>(P.nnzJ), 0.0);
    d.entryPlace.assign(static_cast<size_t>(P.nnzJ), 0);
    std::vector<int64_t> fill(d.start.begin(), d.start.end() - 1);
    for (int64_t k = 0; k < P.nnzJ; ++k) {
        const int64_t at = fill[static_cast<size_t>(P.jacCon[k])]++;
        d.entryPlace[k] = at;
        d.var[at] = P.jacVar[k];
        // The interior point keeps the values of the iterate it ended on,
        // with the sign of rows bounded above only flipped.
        const int64_t pos = b->modelJacPos[k];
        if (pos < 0) {
            d.grad[at] = P.jac[k];
            continue;
        }
        const int32_t r = b->jac.rowIndex[pos];
        // The range test must come first, since ineqUpperOnly is indexed from the first inequality
        // row. A stored -2 in a flipped row is read back as 2.
        const bool flipped =
            r >= L.ineqRowStart() && r < L.coneRowStart() && b->ineqUpperOnly[r - L.ineqRowStart()] != 0;
        d.grad[at] = flipped ? -b->jac.values[pos] : b->jac.values[pos];
    }
    return true;
}

// The results follow the order of model->var; the model's own c and grad stay as they were.
void readEvaluatedRows(TX_context* ctx, NodeModel* model, std::vector<double>* c, std::vector<double>* grad) {
    const BarrierProblem P = barrierProblem(ctx);
    c->assign(P.c, P.c + model->m);
    grad->assign(model->grad.size(), 0.0);
    for (int64_t k = 0; k < P.nnzJ; ++k) (*grad)[static_cast<size_t>(model->entryPlace[k])] = P.jac[k];
}

// coefs is added to, so the caller clears it first. With c 5, gradient 2, point 3 and factor -1,
// it gains -2 and the return value is 1, for -(2x - 1).
double addLinearisation(const NodeModel& model, int32_t i, const double* c, const double* grad, const double* at,
                        double factor, double* coefs) {
    double constant = c[i];
    for (int64_t k = model.start[i]; k < model.start[i + 1]; ++k) {
        const int32_t j = model.var[k];
        coefs[j] += factor * grad[k];
        constant -= grad[k] * at[j];
    }
    return factor * constant;
}
