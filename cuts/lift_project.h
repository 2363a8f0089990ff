// Lift-and-project cuts after an interior-point node solve: for each
// fractional integer variable l the cut-generating LP in membership form
// (x = y + z with y in the disjunct x_l <= m scaled by Y and z in x_l >= m + 1
// scaled by 1 - Y), solved by the internal LP solver; the cut comes from its
// duals.
#pragma once

#include <cstdint>
#include <vector>

#include "core/context.h"

struct NodeModel;

// Variable classes of a call.
enum LiftProjectClass : int32_t {
    kLpClassAtBound = 0,  // within 0.01 of a bound: y fixed, the variable shifted to that bound
    kLpClassCandidate = 1,
    kLpClassInside = 2,
};

// Rows of one CGLP, by rows: pairs (first disjunct, second disjunct); columns
// y (n), Y, t.
struct LiftProjectLp {
    int32_t n = 0;
    std::vector<double> lower, upper;
    std::vector<int32_t> start{0};
    std::vector<int32_t> col;
    std::vector<double> val;
    int32_t rows() const { return static_cast<int32_t>(lower.size()); }
    int32_t yColumn() const { return n; }
    int32_t tColumn() const { return n + 1; }
    // Appends a row from dense coefficients over y, then Y and t.
    void addRow(const std::vector<double>& y, double bigY, double t, double lo, double up);
};

// The coefficient a class-0 variable's y column holds for a row entry a: the
// entry of the shifted variable (x - l at the lower bound, u - x at the upper).
double shiftedEntry(const NodeModel& d, int32_t j, double a);
// The bound a class-0 variable sits at.
double shiftBound(const NodeModel& d, int32_t j);

// The first rows of a candidate's CGLP: the disjunction pair, the pairs of
// the active linear rows (flags 1) and the bound pairs of classes 1 and 2.
void buildLiftProjectRows(const NodeModel& d, int32_t l, double m, const int32_t* classes, const int32_t* flags,
                          LiftProjectLp* lp);

// The cut of a CGLP solution: duals u over its rows. alpha (n) and beta
// take the cut alpha x <= beta in the problem's variables.
void liftProjectCutFromDuals(const NodeModel& d, int32_t l, const int32_t* classes, const LiftProjectLp& lp,
                             const double* u, std::vector<double>* alpha, double* beta);
// Integer variables j != l with a finite lower bound get the strengthened
// coefficient of the modified disjunction (nothing when u0 + u1 <= 1e-8).
// alpha0 and alpha1 are the two disjuncts' coefficients; the right-hand side
// follows the variables' shift.
void strengthenLiftProjectCut(const NodeModel& d, int32_t l, const int32_t* classes, double u0, double u1,
                              const std::vector<double>& alpha0, std::vector<double>* alpha1, double* beta);

// One candidate: 0 with its row stored, 1 when an LP solve failed. solves
// counts the LPs solved.
int liftProjectCut(TX_context* ctx, NodeModel& d, int32_t l, double m, const int32_t* classes, const int32_t* flags,
                   std::vector<int32_t>* rowStatus, int32_t* solves);
