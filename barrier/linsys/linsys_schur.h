// The rows' Schur complement path of an LP's Newton system (linsys_schur.cpp).
#pragma once

#include <cstdint>
#include <vector>

#include "barrier/linsys/linsys.h"

struct RowSchur {
    int32_t p = 0;  // column pivots eliminated first
    int32_t m = 0;  // rows of S
    bool active = false;  // the last factorisation went through S
    std::vector<int64_t> diagPos;  // per column, the position of its diagonal in the KKT values
    std::vector<int32_t> rowStart;  // S's upper triangle, 0-based rows
    std::vector<int32_t> col;
    std::vector<int32_t> place;  // [m * m] position in S of the pair (a, b)
    std::vector<double> values;
    std::vector<double> dinv;
    ldlt::SparseLdlt solver;
};

// After the full system's analysis: builds and analyses S when the structure
// allows it and predicts it cheaper (else leaves none).
void prepareRowSchur(TX_context* ctx, KKTSystem& kkt);
// Factorises through S; false when this factorisation must take the full path.
bool rowSchurFactorise(TX_context* ctx, KKTSystem& kkt, int* status);
bool rowSchurFactorsValid(const KKTSystem& kkt);
// True when sys is the KKT system and its current factors are S's.
bool throughRowSchur(const TX_context* ctx, const LinearSystem& sys);
int rowSchurSolve(TX_context* ctx, KKTSystem& kkt, double* v, int32_t nrhs);
void releaseRowSchur(KKTSystem* kkt);
