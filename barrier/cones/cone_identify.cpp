// Second-order cones found in the presolved model: L2-norm constraints and
// quadratic constraints of cone shape become cone blocks of SOConeData, or,
// where cones are not handled natively, L2-norm constraints are rewritten as
// quadratic constraints over auxiliary variables. The release puts every
// constraint mark and relaxed bound back, so a later solve starts from the
// host's model again.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "api/l2norm_structure.h"
#include "api/linear_structure.h"
#include "api/model_instance.h"
#include "api/quadratic_structure.h"
#include "barrier/barrier_internal.h"
#include "barrier/barrier_problem.h"
#include "barrier/barrier_steps.h"
#include "barrier/cones/cones.h"
#include "core/bound_kinds.h"
#include "core/print.h"
#include "core/vector_kernels.h"
#include "presolve/presolve.h"

using namespace barrier_detail;

namespace {

// Turns norm constraints and cone-shaped quadratic constraints into flat arrays of linear terms
// and constants, one block per cone with the leading entry first. identifySOCones maps the host
// model to presolved indices, gathers a ConeRecord per cone, and either lets buildSOConeData copy
// the records or falls back to coneToQuad for the norms alone. Both routes overwrite constraint
// types and kinds in the presolved problem, and the native one also relaxes some lower bounds.
// releaseConeData undoes this from the stored arrays and counts, so those must stay intact until
// it runs.
constexpr int32_t kConTypeQuadratic = 2;
constexpr int32_t kConTypeL2Norm = 3;
// checkSOConeData counts the constraints carrying this mark and fails unless there are as many as
// cones.
constexpr int32_t kKindCone = 5;
constexpr int32_t kKindReformulated = 6;

// One identified cone while identification runs. For an L2-norm cone the
// coordinate index, coefficient and constant arrays are the model's own.
struct ConeRecord {
    // Decides later how the constraint's scale factor is applied and how many leading variables
    // may lose their zero lower bound.
    int32_t kind = kConeL2Norm;
    int32_t constraint = -1;  // presolved
    int32_t size = 0;
    // Counts the terms of the entries after the leading one; coordVars, coordIndex and coordCoefs
    // run in parallel over this length.
    int64_t coordTermCount = 0;
    std::vector<int32_t> leadVars;
    std::vector<double> leadCoefs;
    std::vector<int32_t> coordVars;
    // Coordinates count from 0 and leave out the leading entry, so coordinate 0 is the cone's
    // second entry.
    const int32_t* coordIndex = nullptr;
    const double* coordCoefs = nullptr;
    const double* coordConstants = nullptr;  // null: all 0
    // Storage for cones built from quadratic constraints, which have no coordinate arrays in the
    // model; coordIndex and coordCoefs then point into these two vectors.
    std::vector<int32_t> ownIndex;
    std::vector<double> ownCoefs;
    double leadConstant = 0.0;
};

// The host's model and presolve's maps as identification reads them.
struct ModelView {
    ModelInstance* model = nullptr;
    int32_t appN = 0, appM = 0, preN = 0, preM = 0;
    std::vector<int32_t> varMap, conMap;  // host -> presolved, -1 removed
    std::vector<int32_t> linearCount;     // [preM] usable linear terms per presolved constraint
    LinearTermView linear{};
};

// Builds the index maps and term counts that the later passes share. It returns false when there
// is no model, before anything else in the view is filled.
bool modelView(TX_context* ctx, ModelView* v) {
    v->model = ctx->modelInstance;
    if (!v->model) return false;
    v->appN = ctx->app_n;
    v->appM = ctx->app_m;
    const BarrierProblem P = barrierProblem(ctx);
    v->preN = P.n;
    v->preM = P.m;
    v->varMap.assign(static_cast<size_t>(v->appN), -1);
    v->conMap.assign(static_cast<size_t>(v->appM), -1);
    // Without a presolve map the presolved model is the host's model, so indices map to
    // themselves.
    for (int32_t j = 0; j < v->appN; ++j) v->varMap[j] = ctx->appToPreVar ? ctx->appToPreVar[j] : j;
    for (int32_t i = 0; i < v->appM; ++i) v->conMap[i] = ctx->appToPreCon ? ctx->appToPreCon[i] : i;
    v->linearCount.assign(static_cast<size_t>(v->preM), 0);
    if (v->model->linear) v->linear = linearConTerms(v->model->linear);
    for (int64_t k = 0; k < v->linear.count; ++k) {
        const int32_t con = v->conMap[v->linear.items[k]], var = v->varMap[v->linear.vars[k]];
        // A term counts only if its constraint and variable both survive and its coefficient is
        // nonzero. coneToQuad reserves slots by this count and fills them under the same
        // conditions, so the two tests must stay in step.
        if (con >= 0 && var >= 0 && v->linear.coefs[k] != 0.0) ++v->linearCount[con];
    }
    return true;
}

double conConstant(const TX_context* ctx, int32_t hostCon) {
    return ctx->conConstants ? ctx->conConstants[hostCon] : 0.0;
}

// The factor presolve scaled constraint `pre` by; 1 without scaling.
double conScale(const TX_context* ctx, int32_t pre) {
    // The factors are used only when scaling is switched on, the array exists and it has been
    // computed; otherwise host and presolved units agree.
    if (ctx->options.scale == 0 || !ctx->scaleFactors || !ctx->scaleFactorsComputed) return 1.0;
    return ctx->scaleFactors[pre];
}

// Gives the value at which a variable removed by presolve enters the constants; without a host
// point it counts as 0.
double modelPointValue(const TX_context* ctx, int32_t hostVar) { return ctx->app_x ? ctx->app_x[hostVar] : 0.0; }

// The L2-norm terms of each host constraint.
std::vector<int32_t> l2TermsPerConstraint(const ModelView& v) {
    std::vector<int32_t> count(static_cast<size_t>(v.appM), 0);
    for (int32_t k = 0; k < v.model->numL2norms; ++k) {
        const int32_t con = v.model->l2norms[k]->indexCon;
        // Terms that name no existing constraint are ignored here, as they are by the passes that
        // collect the cones.
        if (con >= 0 && con < v.appM) ++count[static_cast<size_t>(con)];
    }
    return count;
}

// -507: a constraint with more than one L2-norm term or a finite lower bound.
int refuseBadConeData(TX_context* ctx) {
    // The code goes both into the work block and back to the caller, with the run marked finished
    // and in error.
    ctx->work.returnCode = TX_RC_BAD_CON_DATA;
    ctx->work.statusWord = kStatusFinished;
    ctx->errorState = 1;
    return TX_RC_BAD_CON_DATA;
}

// -204: ||A x + b|| <= u - const with nothing but the norm and a negative right side.
int refuseNegativeUpperBound(TX_context* ctx, int32_t hostCon) {
    const char* name = barrierConName(ctx, hostCon);
    if (name)
        printMessage(ctx, "\nERROR: Constraint %s contains an L2 norm term with\n", name);
    else
        printMessage(ctx, "\nERROR: Constraint c[%d] contains an L2 norm term with\n", hostCon);
    printMessage(ctx, "       a negative induced upper bound.\n");
    ctx->work.returnCode = TX_RC_INFEAS_CON_BOUNDS;
    ctx->work.statusWord = kStatusFinished;
    ctx->errorState = 1;
    return TX_RC_INFEAS_CON_BOUNDS;
}

// The leading constant u - const of the L2-norm constraint hostCon, in the
// host's (unscaled) units.
double l2LeadConstant(const TX_context* ctx, const BarrierProblem& P, int32_t hostCon, int32_t pre) {
    // The presolved bound is divided by the scale before the unscaled constant is subtracted. With
    // a bound of 6, a factor of 2 and a constant of 1, the result is 6 / 2 - 1 = 2.
    return P.conUp[pre] / conScale(ctx, pre) - conConstant(ctx, hostCon);
}

// Records of the L2-norm cones in model order, their leading entries filled
// from the constraints' linear terms. 0, or -507 / -204.
int l2NormRecords(TX_context* ctx, const ModelView& v, std::vector<ConeRecord>* records) {
    const BarrierProblem P = barrierProblem(ctx);
    const std::vector<int32_t> termsOf = l2TermsPerConstraint(v);
    const double range = ctx->options.bndrange;
    // Maps a presolved constraint to its record so the second pass can attach linear terms; -1
    // means it has no norm cone.
    std::vector<int32_t> recordOf(static_cast<size_t>(v.preM), -1);
    for (int32_t k = 0; k < v.model->numL2norms; ++k) {
        const L2normStructure& t = *v.model->l2norms[k];
        const int32_t host = t.indexCon;
        if (host < 0 || host >= v.appM) continue;
        const int32_t pre = v.conMap[static_cast<size_t>(host)];
        if (pre < 0) continue;
        // A lower bound above -bndrange counts as finite. Such a constraint would bound the norm
        // from below, which a cone cannot express.
        if (termsOf[static_cast<size_t>(host)] != 1 || P.conLo[pre] > -range) return refuseBadConeData(ctx);
        ConeRecord r;
        r.constraint = pre;
        // One entry more than the norm has coordinates, for the leading entry.
        r.size = t.nCoords + 1;
        r.leadConstant = l2LeadConstant(ctx, P, host, pre);
        if (v.linearCount[static_cast<size_t>(pre)] == 0 && r.leadConstant < 0.0)
            return refuseNegativeUpperBound(ctx, host);
        r.coordTermCount = t.nnz;
        r.coordVars.resize(static_cast<size_t>(t.nnz));
        for (int64_t e = 0; e < t.nnz; ++e) r.coordVars[static_cast<size_t>(e)] = v.varMap[t.indexVars[e]];
        // These arrays are borrowed from the model, so they must outlive the record until
        // buildSOConeData has copied them.
        r.coordIndex = t.indexCoords;
        r.coordCoefs = t.coefs;
        r.coordConstants = t.constants;
        r.leadVars.reserve(static_cast<size_t>(v.linearCount[static_cast<size_t>(pre)]));
        r.leadCoefs.reserve(r.leadVars.capacity());
        recordOf[static_cast<size_t>(pre)] = static_cast<int32_t>(records->size());
        records->push_back(std::move(r));
    }
    // ||A x + b|| + c'x + const <= u is the cone (u - const - c'x, A x + b).
    for (int64_t k = 0; k < v.linear.count; ++k) {
        const int32_t con = v.conMap[v.linear.items[k]];
        const double a = v.linear.coefs[k];
        // Linear terms of constraints without a norm cone are passed over, as are zero
        // coefficients.
        if (con < 0 || a == 0.0 || recordOf[static_cast<size_t>(con)] < 0) continue;
        ConeRecord& r = (*records)[static_cast<size_t>(recordOf[static_cast<size_t>(con)])];
        const int32_t var = v.varMap[v.linear.vars[k]];
        if (var < 0) {
            // A removed variable contributes a fixed amount, so it moves into the constant: with
            // constant 10, coefficient 3 and value 2, the constant becomes 4.
            r.leadConstant -= a * modelPointValue(ctx, v.linear.vars[k]);
        } else {
            r.leadVars.push_back(var);
            // The sign flips because the leading entry is u - const - c'x.
            r.leadCoefs.push_back(-a);
        }
    }
    return 0;
}

// A quadratic constraint sum a_i z_i^2 - b t^2 <= 0 or sum a_i z_i^2 + c x y
// <= 0 (c < 0, x, y >= 0) becomes a cone record. The store holds q for
// 0.5 q x_i^2 on the diagonal and q for q x_i x_j off it.
int quadConstraintToCone(TX_context* ctx, int32_t hostCon, ConeRecord& r, const int32_t* varMap,
                         const int32_t* conMap) {
    // Sorts the terms into positive squares and a single negative term, then takes square roots to
    // get cone entries. Returns 1 with r filled, or 0 with r untouched when the shape does not
    // fit.
    const ModelInstance* model = ctx->modelInstance;
    if (!model || !model->quadratic || !model->quadratic->conTermStarts) return 0;
    const QuadraticStructure& q = *model->quadratic;
    const BarrierProblem P = barrierProblem(ctx);
    // The terms of one host constraint form a contiguous range that indexes the three Hessian
    // arrays together.
    const int64_t first = q.conTermStarts[hostCon], last = q.conTermStarts[hostCon + 1];
    struct Term {
        int32_t a, b;  // presolved variables
        double value;
    };
    std::vector<Term> positive;
    int32_t negatives = 0;
    Term negative{-1, -1, 0.0};
    for (int64_t k = first; k < last; ++k) {
        const int32_t hi = model->hessIndexVars1[k], hj = model->hessIndexVars2[k];
        const double value = model->hessValues[k];
        const int32_t a = varMap[hi], b = varMap[hj];
        if (a < 0 || b < 0) {
            // A removed variable takes part only at the value 0.
            if ((a < 0 && modelPointValue(ctx, hi) != 0.0) || (b < 0 && modelPointValue(ctx, hj) != 0.0)) return 0;
            // The square of a variable removed at 0 keeps its place as a coordinate without terms,
            // so the cone's size still counts it.
            if (value > 0.0 && hi == hj) positive.push_back({-1, -1, value});
            // Counted without recording the variables: if this is the sole negative term,
            // negative.a stays -1 and the final test rejects the constraint.
            if (value < 0.0) ++negatives;
            continue;
        }
        if (value == 0.0) continue;
        if (hi == hj) {
            if (value > 0.0) {
                positive.push_back({a, a, value});
            } else {
                // t^2 >= ||z||^2 means t >= ||z|| only for t >= 0, so the leading variable needs a
                // nonnegative lower bound. The negated comparison also turns away NaN.
                if (!(P.varLo[a] >= 0.0)) return 0;
                ++negatives;
                negative = {a, a, value};
            }
        } else {
            // A product is accepted only with a negative coefficient and both factors nonnegative;
            // otherwise x y >= ||z||^2 would also admit points with both factors negative.
            if (value > 0.0 || !(P.varLo[a] >= 0.0) || !(P.varLo[b] >= 0.0)) return 0;
            ++negatives;
            negative = {a, b, value};
        }
    }
    // The shape needs exactly one negative term on surviving variables and at least one positive
    // square.
    if (negatives != 1 || positive.empty() || negative.a < 0) return 0;

    const int32_t P_ = static_cast<int32_t>(positive.size());
    r = ConeRecord{};
    r.constraint = conMap[hostCon];
    // Stays true while the coefficients equal 1 to within a relative 2^-51; it separates the plain
    // from the scaled kind and has no effect on a rotated cone.
    bool unit = true;
    auto coord = [&](int32_t index, int32_t var, double coef) {
        r.ownIndex.push_back(index);
        r.coordVars.push_back(var);
        r.ownCoefs.push_back(coef);
    };
    int32_t next = 0;
    if (negative.a == negative.b) {
        // The store holds q for 0.5 q t^2, so q = -8 stands for -4 t^2 and gives the leading entry
        // 2 t.
        const double lead = std::sqrt(-negative.value / 2.0);
        unit = relNearlyEqual(lead, 1.0, 0x1p-51) != 0;
        r.size = P_ + 1;
        r.leadVars = {negative.a};
        r.leadCoefs = {lead};
    } else {
        // Uses |q| x y = (h (x + y))^2 - (h (x - y))^2 with h = sqrt(|q|) / 2. For q = -4, h is 1
        // and 4 x y = (x + y)^2 - (x - y)^2.
        const double h = 0.5 * std::sqrt(-negative.value);
        r.kind = kConeQuadraticRotated;
        // Two entries beyond the squares: the sum h (x + y) leads, and the difference takes
        // coordinate 0.
        r.size = P_ + 2;
        r.leadVars = {negative.a, negative.b};
        r.leadCoefs = {h, h};
        // Which variable gets the minus sign does not matter, since the difference enters the norm
        // squared.
        coord(0, std::min(negative.a, negative.b), h);
        coord(0, std::max(negative.a, negative.b), -h);
        // The squares start at coordinate 1 because the difference already holds coordinate 0.
        next = 1;
    }
    for (const Term& t : positive) {
        // Same halving as for the leading entry: q = 18 stands for 9 z^2 and becomes the
        // coordinate 3 z.
        const double coef = std::sqrt(t.value / 2.0);
        if (t.a >= 0) coord(next, t.a, coef);
        unit = unit && relNearlyEqual(coef, 1.0, 0x1p-51) != 0;
        // Advances also for a removed variable, which leaves its coordinate empty instead of
        // shifting the later ones.
        ++next;
    }
    if (r.kind != kConeQuadraticRotated) r.kind = unit ? kConeQuadratic : kConeQuadraticScaled;
    r.coordTermCount = static_cast<int64_t>(r.coordVars.size());
    r.coordIndex = r.ownIndex.data();
    r.coordCoefs = r.ownCoefs.data();
    return 1;
}

// Quadratic constraints of cone shape, in presolved constraint order.
void quadraticRecords(TX_context* ctx, const ModelView& v, std::vector<ConeRecord>* records) {
    const ModelInstance* model = v.model;
    if (!model->quadratic || !model->quadratic->conTermStarts) return;
    const BarrierProblem P = barrierProblem(ctx);
    // Inverts the constraint map, because the loop runs over presolved constraints while the
    // quadratic terms are stored by host constraint.
    std::vector<int32_t> hostOf(static_cast<size_t>(v.preM), -1);
    for (int32_t i = 0; i < v.appM; ++i)
        if (v.conMap[static_cast<size_t>(i)] >= 0) hostOf[static_cast<size_t>(v.conMap[static_cast<size_t>(i)])] = i;
    const int32_t* type = ctx->preConType ? ctx->preConType : ctx->conType;
    for (int32_t pre = 0; pre < v.preM; ++pre) {
        const int32_t host = hostOf[static_cast<size_t>(pre)];
        // A surviving linear term rules the constraint out, since the cone form has room for
        // squares and products only.
        if (host < 0 || !type || type[pre] != kConTypeQuadratic || v.linearCount[static_cast<size_t>(pre)] != 0)
            continue;
        // The form has to be exactly "quadratic <= 0": a finite lower bound, a nonzero upper bound
        // or a constant would break the equivalence with a cone.
        if (P.conLo[pre] > -ctx->options.bndrange || P.conUp[pre] != 0.0 || conConstant(ctx, host) != 0.0) continue;
        ConeRecord r;
        if (quadConstraintToCone(ctx, host, r, v.varMap.data(), v.conMap.data())) {
            // The record's own arrays move with it: point at them again.
            records->push_back(std::move(r));
            ConeRecord& moved = records->back();
            moved.coordIndex = moved.ownIndex.data();
            moved.coordCoefs = moved.ownCoefs.data();
        }
    }
}

int32_t* conTypes(TX_context* ctx) { return ctx->preConType ? ctx->preConType : ctx->conType; }
// This and the next function cast away const so that marks and bounds can be written into the
// arrays the barrier problem refers to.
int32_t* conKinds(TX_context* ctx) { return const_cast<int32_t*>(barrierProblem(ctx).conKind); }
double* varLowerBounds(TX_context* ctx) { return const_cast<double*>(barrierProblem(ctx).varLo); }

// Has to follow a change of lower bounds so that the stored bound kinds do not go stale; without
// presolve's own kinds there is nothing to redo.
void reclassifyVarBounds(TX_context* ctx) {
    if (ctx->appToPreVar && ctx->preVarBoundKinds) classifyVarBounds(ctx);
}

// Cone blocks enter the KKT matrix expanded (two extra rows each) when dense
// blocks would cost more.
int32_t expandedBlocks(const int32_t* sizes, int32_t count, int32_t entries) {
    if (count <= 0) return 0;
    const int32_t kmin = *std::min_element(sizes, sizes + count), kmax = *std::max_element(sizes, sizes + count);
    // With no cone smaller than 4 the blocks are expanded without looking at the counts.
    if (kmin >= 4) return 1;
    // Catches a large cone among few. Integer division applies: 10 cones with a largest size of 20
    // give 60 / 20 + 3 = 6 < 20, so they are expanded.
    if (kmax >= 4 && 6 * count / kmax + 3 < kmax) return 1;
    int64_t squares = 0;
    for (int32_t i = 0; i < count; ++i) squares += int64_t{sizes[i]} * sizes[i];
    // Compares the dense size with a linear estimate. Sizes 2 and 5 give 29 against 3 * 7 + 4 * 2
    // = 29 and stay dense; sizes 2, 5 and 5 give 54 against 48 and are expanded.
    return squares > 3 * int64_t{entries} + 4 * int64_t{count} ? 1 : 0;
}

// Copies the records into the flat arrays, scales them, and only then marks constraints and
// relaxes bounds. The records are emptied at the end.
void buildSOConeData(TX_context* ctx, std::vector<ConeRecord>& records) {
    BarrierState& b = stateOf(ctx);
    BarrierLayout& L = b.layout;
    SOConeData& c = b.cones;
    const BarrierProblem P = barrierProblem(ctx);
    const int32_t count = static_cast<int32_t>(records.size());
    int32_t* type = conTypes(ctx);
    int32_t* kind = conKinds(ctx);
    double* lo = varLowerBounds(ctx);

    int64_t terms = 0, entries = 0;
    for (const ConeRecord& r : records) {
        terms += static_cast<int64_t>(r.leadVars.size()) + r.coordTermCount;
        entries += r.size;
    }
    // Offsets and the entry total are 32-bit, so the sum is formed in 64 bits and checked before
    // it is narrowed.
    if (entries > INT32_MAX) reportOutOfMemory(ctx);
    // Every array exists before a mark changes: a release after running out
    // of memory restores exactly the marks made.
    allocExactly(ctx, &c.relaxedLeadBound, P.n);
    allocExactly(ctx, &c.constraintCone, P.m);
    std::fill(c.constraintCone, c.constraintCone + P.m, -1);
    allocExactly(ctx, &c.coneKind, count);
    allocExactly(ctx, &c.coneConstraint, count);
    allocExactly(ctx, &c.coneSize, count);
    // One offset more than cones, so that coneStart[i + 1] ends cone i. Element 0 is never
    // assigned here: the running sum relies on the array arriving zero-filled.
    allocExactly(ctx, &c.coneStart, int64_t{count} + 1);
    allocExactly(ctx, &c.coneTermVar, terms);
    allocExactly(ctx, &c.coneTermEntry, terms);
    allocExactly(ctx, &c.coneTermCoef, terms);
    allocExactly(ctx, &c.coneConstant, entries);
    int64_t t = 0;
    for (int32_t i = 0; i < count; ++i) {
        const ConeRecord& r = records[static_cast<size_t>(i)];
        c.constraintCone[r.constraint] = i;
        c.coneConstraint[i] = r.constraint;
        c.coneSize[i] = r.size;
        c.coneKind[i] = r.kind;
        c.coneStart[i + 1] = c.coneStart[i] + r.size;
        const int32_t start = c.coneStart[i];
        // Remembers where this cone's terms begin, so that the scaling below touches no other
        // cone.
        const int64_t first = t;
        for (size_t k = 0; k < r.leadVars.size(); ++k, ++t) {
            c.coneTermCoef[t] = r.leadCoefs[k];
            c.coneTermVar[t] = r.leadVars[k];
            c.coneTermEntry[t] = start;
        }
        for (int64_t k = 0; k < r.coordTermCount; ++k, ++t) {
            c.coneTermCoef[t] = r.coordCoefs[k];
            c.coneTermVar[t] = r.coordVars[static_cast<size_t>(k)];
            // The added 1 steps over the leading entry: coordinate 0 of a cone starting at 5 is
            // entry 6.
            c.coneTermEntry[t] = start + 1 + r.coordIndex[k];
        }
        c.coneConstant[start] = r.leadConstant;
        for (int32_t e = 1; e < r.size; ++e) c.coneConstant[start + e] = r.coordConstants ? r.coordConstants[e - 1] : 0.0;
        // The constraint's scaling carries over: the norm scales with the
        // factor, a squared form with its square root.
        const double s = conScale(ctx, r.constraint);
        if (s != 1.0) {
            // For s = 4 a norm cone is multiplied by 4 and a cone from a quadratic constraint by
            // 2, as its entries get squared.
            const double f = r.kind == kConeL2Norm ? s : std::sqrt(s);
            for (int64_t k = first; k < t; ++k) c.coneTermCoef[k] *= f;
            for (int32_t e = 0; e < r.size; ++e) c.coneConstant[start + e] *= f;
        }
    }
    // The counts are set before any mark changes, because freeSOConeData walks coneCount cones to
    // take the marks back.
    L.coneCount = count;
    L.coneEntries = static_cast<int32_t>(entries);
    c.coneTermCount = terms;
    for (const ConeRecord& r : records) {
        if (type) type[r.constraint] = kConTypeL2Norm;
        kind[r.constraint] = kKindCone;
        if (r.kind == kConeL2Norm) continue;
        // The cone keeps its leading variables non-negative by itself.
        for (size_t k = 0; k < (r.kind == kConeQuadraticRotated ? 2u : 1u); ++k) {
            const int32_t var = r.leadVars[k];
            // Only a bound of exactly 0 is implied by the cone and dropped; a bound such as 1 is
            // tighter and stays. A variable leading a second cone is already relaxed and is
            // skipped.
            if (lo[var] == 0.0) {
                lo[var] = -DBL_MAX;
                c.relaxedLeadBound[var] = 1;
            }
        }
    }
    reclassifyVarBounds(ctx);
    records.clear();
    // Decided last, from the copied sizes; countConeBlockNonzeros reads the flag to choose its
    // formula.
    c.coneBlocksExpanded = expandedBlocks(c.coneSize, count, L.coneEntries);
}

// Pure cone program: a linear (or constant) objective and every constraint
// linear or a cone.
bool pureConeProgram(TX_context* ctx) {
    const int32_t obj = ctx->appToPreVar ? ctx->preObjType : ctx->objectiveType;
    if (obj != -1 && obj != 1) return false;
    const BarrierProblem P = barrierProblem(ctx);
    // With no type array a constraint that is not a cone cannot be shown to be linear, so the
    // answer is then false.
    const int32_t* type = conTypes(ctx);
    for (int32_t i = 0; i < P.m; ++i)
        if (P.conKind[i] != kKindCone && !(type && (type[i] == 1 || type[i] == -1))) return false;
    return true;
}

}  // namespace

// Applies the same rule to a bare list of sizes, so it can be asked without any cone data set up.
int32_t coneBlocksExpandedFor(const int32_t* sizes, int32_t count) {
    int32_t entries = 0;
    for (int32_t i = 0; i < count; ++i) entries += sizes[i];
    return expandedBlocks(sizes, count, entries);
}

ConeThreads decideConeThreads(int32_t coneCount, int32_t option, int32_t defaultTeam, bool nestedAllowed) {
    // The automatic choice: with option 0 and a default team of 8, 10000 cones give {1, 8} and
    // 9999 give {0, 1}.
    if (coneCount >= 10000 && option == 0 && defaultTeam > 1) return {1, defaultTeam};
    // An explicit thread count ignores the number of cones but still needs a team to be able to
    // form here; otherwise the loops run on one thread.
    if (option > 1 && nestedAllowed) return {1, option};
    return {0, 1};
}

namespace barrier_body {

// Returns 0 on success, -1 without a model, or the refusal code of a bad norm constraint.
int identifySOCones(TX_context* ctx) {
    BarrierState& b = stateOf(ctx);
    ModelView v;
    if (!modelView(ctx, &v)) return -1;
    std::vector<ConeRecord> records;
    if (v.model->numL2norms > 0) {
        const int rc = l2NormRecords(ctx, v, &records);
        if (rc != 0) {
            // Clears the counts before leaving, so that no cone from earlier data is seen after a
            // refusal.
            barrier_body::resetSOConeData(ctx);
            return rc;
        }
    }
    quadraticRecords(ctx, v, &records);
    const int32_t count = static_cast<int32_t>(records.size());
    // Recorded before the route is chosen, so the count also covers cones that are then not
    // handled natively.
    b.cones.identifiedConeCount = count;
    ctx->numConesFound = count;
    if (count == 1)
        printMessage(ctx, "\nTarvex identified %d second order cone constraint (after the presolve).\n", count);
    else if (count > 1)
        printMessage(ctx, "\nTarvex identified %d second order cone constraints (after the presolve).\n", count);
    if (count > 0 && ctx->options.bar_conic_enable != 0) {
        buildSOConeData(ctx, records);
        // The native route uses no auxiliaries, so the sizes of the reformulation are cleared.
        b.layout.coneAuxCount = b.layout.coneExtraCount = 0;
        b.cones.reformTermCount = 0;
        if (pureConeProgram(ctx)) {
            b.pureSocp = 1;
            ctx->problemClass.convexity = 1;
            if (!ctx->quietCharacteristics) printMessage(ctx, "The problem is identified as a SOCP.\n");
        }
        return 0;
    }
    records.clear();
    barrier_body::resetSOConeData(ctx);
    // Here quadratic cones simply stay quadratic constraints, as no mark was changed; norm
    // constraints have no such form yet and must be rewritten.
    return v.model->numL2norms > 0 ? ::coneToQuad(ctx) : 0;
}

// Sets counts to zero but frees no array and restores no mark. Once marks have been made it cannot
// stand in for freeSOConeData, which needs coneCount to find them.
void resetSOConeData(TX_context* ctx) {
    BarrierLayout& L = stateOf(ctx).layout;
    L.coneCount = 0;
    L.coneEntries = 0;
    L.coneAuxCount = 0;
    L.coneExtraCount = 0;
    L.coneJacCount = 0;
    SOConeData& c = ctx->barrier->cones;
    c.coneTermCount = 0;
    c.reformTermCount = 0;
    c.coneBlockNonzeros = 0;
}

void countConeBlockNonzeros(TX_context* ctx) {
    BarrierState& b = stateOf(ctx);
    const BarrierLayout& L = b.layout;
    SOConeData& c = b.cones;
    if (c.coneBlocksExpanded) {
        // Expanded storage grows linearly: cones of size 3 and 4 give 3 * 2 + 2 * 7 = 20.
        c.coneBlockNonzeros = 3 * int64_t{L.coneCount} + 2 * int64_t{L.coneEntries};
        return;
    }
    int64_t nnz = 0;
    // A dense symmetric block stores one triangle with its diagonal, so sizes 3 and 4 give 6 + 10
    // = 16. The first factor is widened to keep the product in 64 bits.
    for (int32_t i = 0; i < L.coneCount; ++i) nnz += int64_t{c.coneSize[i]} * (c.coneSize[i] + 1) / 2;
    c.coneBlockNonzeros = nnz;
}

// Each L2-norm constraint ||A x + b|| + c'x + const <= u becomes ||ybar||^2 -
// y0^2 <= 0 over auxiliaries y linked by y0 = u - const - c'x and ybar = A x +
// b; the barrier bounds y0 below by 0.
int coneToQuad(TX_context* ctx) {
    BarrierState& b = stateOf(ctx);
    BarrierLayout& L = b.layout;
    SOConeData& c = b.cones;
    ModelView v;
    if (!modelView(ctx, &v) || v.model->numL2norms == 0) return 0;
    if (ctx->options.debug == 1 && ctx->options.outlev > 0)
        printMessage(ctx, "Reformulating conic constraints as quadratics.\n");
    const BarrierProblem P = barrierProblem(ctx);
    const std::vector<int32_t> termsOf = l2TermsPerConstraint(v);
    // Shared exit for the checking pass. It runs before any type or kind is changed, so clearing
    // the counts is enough.
    auto fail = [&](int rc, int32_t host) {
        L.coneAuxCount = L.coneExtraCount = 0;
        c.reformTermCount = 0;
        return rc == TX_RC_BAD_CON_DATA ? refuseBadConeData(ctx) : refuseNegativeUpperBound(ctx, host);
    };
    // Sizes, and the leading constants once the linear terms of removed
    // variables are folded in.
    struct Reform {
        const L2normStructure* term;
        int32_t host, pre;
        double leadConstant;
    };
    // The first pass checks and measures all norm constraints; arrays are allocated and marks
    // changed only after it succeeds.
    std::vector<Reform> reforms;
    int64_t termCount = 0, extra = 0;
    for (int32_t k = 0; k < v.model->numL2norms; ++k) {
        const L2normStructure& t = *v.model->l2norms[k];
        const int32_t host = t.indexCon;
        if (host < 0 || host >= v.appM || v.conMap[static_cast<size_t>(host)] < 0) continue;
        const int32_t pre = v.conMap[static_cast<size_t>(host)];
        termCount += v.linearCount[static_cast<size_t>(pre)];
        if (termsOf[static_cast<size_t>(host)] != 1 || P.conLo[pre] > -ctx->options.bndrange)
            return fail(TX_RC_BAD_CON_DATA, host);
        termCount += t.nnz;
        // One auxiliary per coordinate, plus y0.
        extra += int64_t{t.nCoords} + 1;
        const double lead = l2LeadConstant(ctx, P, host, pre);
        if (v.linearCount[static_cast<size_t>(pre)] == 0 && lead < 0.0) return fail(TX_RC_INFEAS_CON_BOUNDS, host);
        reforms.push_back({&t, host, pre, lead});
    }
    if (extra > INT32_MAX) reportOutOfMemory(ctx);
    const int32_t count = static_cast<int32_t>(reforms.size());
    allocExactly(ctx, &c.constraintReform, P.m);
    std::fill(c.constraintReform, c.constraintReform + P.m, -1);
    allocExactly(ctx, &c.reformConstraint, count);
    allocExactly(ctx, &c.reformUserConstraint, count);
    allocExactly(ctx, &c.reformSize, count);
    allocExactly(ctx, &c.reformStart, int64_t{count} + 1);
    allocExactly(ctx, &c.reformTermVar, termCount);
    allocExactly(ctx, &c.reformTermEntry, termCount);
    allocExactly(ctx, &c.reformTermCoef, termCount);
    allocExactly(ctx, &c.reformConstant, extra);
    // Set before the marks, since undoConeToQuad restores as many constraints as coneAuxCount
    // says.
    L.coneAuxCount = count;
    L.coneExtraCount = static_cast<int32_t>(extra);
    c.reformTermCount = termCount;

    int32_t* type = conTypes(ctx);
    int32_t* kind = conKinds(ctx);
    // Next free slot for the leading terms of each constraint. With 2 linear and 5 norm terms, the
    // first constraint has leading slots 0 and 1, norm slots 2 to 6, and the second starts at 7.
    std::vector<int64_t> nextLead(static_cast<size_t>(count));
    int64_t t = 0;
    for (int32_t j = 0; j < count; ++j) {
        const Reform& r = reforms[static_cast<size_t>(j)];
        if (type) type[r.pre] = kConTypeQuadratic;
        kind[r.pre] = kKindReformulated;
        c.constraintReform[r.pre] = j;
        c.reformConstraint[j] = r.pre;
        c.reformUserConstraint[j] = r.host;
        c.reformSize[j] = r.term->nCoords + 1;
        c.reformStart[j + 1] = c.reformStart[j] + c.reformSize[j];
        nextLead[static_cast<size_t>(j)] = t;
        // Skips the slots reserved for the linear terms, which a later loop fills.
        t += v.linearCount[static_cast<size_t>(r.pre)];
        for (int64_t e = 0; e < r.term->nnz; ++e, ++t) {
            c.reformTermCoef[t] = r.term->coefs[e];
            c.reformTermVar[t] = v.varMap[r.term->indexVars[e]];
            c.reformTermEntry[t] = c.reformStart[j] + 1 + r.term->indexCoords[e];
        }
        const int32_t start = c.reformStart[j];
        c.reformConstant[start] = r.leadConstant;
        for (int32_t e = 0; e < r.term->nCoords; ++e)
            c.reformConstant[start + 1 + e] = r.term->constants ? r.term->constants[e] : 0.0;
    }
    // Linear terms may arrive in any constraint order, so each one is placed through its
    // constraint's own cursor.
    for (int64_t k = 0; k < v.linear.count; ++k) {
        const int32_t con = v.conMap[v.linear.items[k]];
        const double a = v.linear.coefs[k];
        if (con < 0 || a == 0.0 || c.constraintReform[con] < 0) continue;
        const int32_t j = c.constraintReform[con];
        const int32_t var = v.varMap[v.linear.vars[k]];
        if (var < 0) {
            // A fixed term goes into y0's constant and uses no slot, matching linearCount, which
            // left it out.
            c.reformConstant[c.reformStart[j]] -= a * modelPointValue(ctx, v.linear.vars[k]);
            continue;
        }
        const int64_t at = nextLead[static_cast<size_t>(j)]++;
        c.reformTermCoef[at] = -a;
        c.reformTermVar[at] = var;
        c.reformTermEntry[at] = c.reformStart[j];
    }
    // The constraint's scaling carries over to its auxiliaries' forms.
    std::vector<double> entryScale(static_cast<size_t>(extra), 1.0);
    // Spreads a constraint's factor over its entries. No square root is taken, since the entries
    // here come from norms.
    for (int32_t j = 0; j < count; ++j)
        std::fill(entryScale.begin() + c.reformStart[j], entryScale.begin() + c.reformStart[j + 1],
                  conScale(ctx, c.reformConstraint[j]));
    // Scaling waits until the leading constants are complete, because the amounts folded into them
    // are in host units.
    for (int64_t k = 0; k < termCount; ++k) c.reformTermCoef[k] *= entryScale[static_cast<size_t>(c.reformTermEntry[k])];
    for (int64_t e = 0; e < extra; ++e) c.reformConstant[e] *= entryScale[static_cast<size_t>(e)];
    return 0;
}

}  // namespace barrier_body

// Restores the marks first and clears the counts and arrays afterwards, as the loop needs both. A
// second call finds a count of 0 and changes no mark.
void undoConeToQuad(TX_context* ctx) {
    BarrierState* b = ctx->barrier;
    if (!b) return;
    SOConeData& c = b->cones;
    if (c.reformConstraint && ctx->modelInstance) {
        int32_t* type = conTypes(ctx);
        int32_t* kind = conKinds(ctx);
        for (int32_t j = 0; j < b->layout.coneAuxCount; ++j) {
            if (type) type[c.reformConstraint[j]] = kConTypeL2Norm;
            // Upper-only fits these constraints because coneToQuad refuses any with a finite lower
            // bound.
            if (kind) kind[c.reformConstraint[j]] = kBoundUpperOnly;
        }
    }
    b->layout.coneAuxCount = b->layout.coneExtraCount = 0;
    c.reformTermCount = 0;
    for (int32_t** a : {&c.reformConstraint, &c.reformUserConstraint, &c.reformSize, &c.reformStart, &c.reformTermVar,
                        &c.reformTermEntry, &c.constraintReform})
        freeArray(a);
    for (double** a : {&c.reformTermCoef, &c.reformConstant}) freeArray(a);
}

void freeSOConeData(TX_context* ctx) {
    BarrierState* b = ctx->barrier;
    if (!b) return;
    SOConeData& c = b->cones;
    BarrierLayout& L = b->layout;
    if (c.coneConstraint && ctx->modelInstance) {
        int32_t* type = conTypes(ctx);
        int32_t* kind = conKinds(ctx);
        for (int32_t i = 0; i < L.coneCount; ++i) {
            // Norm cones kept their type, so only cones recognised in quadratic constraints have
            // it set back.
            if (type && c.coneKind && c.coneKind[i] != kConeL2Norm) type[c.coneConstraint[i]] = kConTypeQuadratic;
            if (kind) kind[c.coneConstraint[i]] = kBoundUpperOnly;
        }
    }
    if (c.relaxedLeadBound) {
        // Relaxation applied only to bounds of exactly 0, so writing 0 restores the old value and
        // a flag per variable is enough.
        double* lo = varLowerBounds(ctx);
        const int32_t n = barrierProblem(ctx).n;
        bool any = false;
        for (int32_t j = 0; j < n; ++j)
            if (c.relaxedLeadBound[j]) lo[j] = 0.0, any = true;
        if (any) reclassifyVarBounds(ctx);
    }
    // Cleared only after the marks are restored, because the loop above runs over coneCount.
    L.coneCount = L.coneEntries = 0;
    c.coneTermCount = 0;
    c.coneBlockNonzeros = 0;
    // The views into the iterate are not owned.
    for (int32_t** a : {&c.coneKind, &c.coneConstraint, &c.coneSize, &c.coneStart, &c.coneTermVar, &c.coneTermEntry,
                        &c.constraintCone, &c.relaxedLeadBound})
        freeArray(a);
    for (double** a : {&c.coneTermCoef, &c.coneConstant, &c.coneIdentity, &c.coneSlackSqrt, &c.coneScalingPoint,
                       &c.scalingPointDet, &c.scalingPointSqrt})
        freeArray(a);
}

// Identification takes one route and leaves the other's count at 0, so at most one of the two
// calls has constraint marks to restore.
void releaseConeData(TX_context* ctx) {
    undoConeToQuad(ctx);
    freeSOConeData(ctx);
}
