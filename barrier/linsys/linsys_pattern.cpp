// Dimensions and entry counts of every system form. The set-up checks the
// pattern walk against these, so each formula and the walk stay in step.
#include "barrier/linsys/linsys_pattern.h"

int64_t coneBlockEntries(const SystemShape& s) {
    int64_t c = 0;
    for (int32_t j = 0; j < s.nCones; ++j) {
        const int64_t size = s.coneSize[j];
        c += s.coneLowRank ? 2 * size + 3 : size * (size + 1) / 2;
    }
    return c;
}

int32_t kktExtraRowStart(const SystemShape& s, int32_t form) {
    return form == 1 ? s.nSys + s.mSys() : s.nSys + s.generalRows() + s.fixedRows;
}

SystemSize augSystemSize(const SystemShape& s, int32_t form) {
    const int64_t nSys = s.nSys;
    const int64_t eqFixed = int64_t{s.eqRows} + s.fixedRows;
    switch (form) {
        case 0: return {int64_t{s.nFull()} + s.mSys(), s.jacNnz + s.nFull() + s.mSys()};
        case 1: return {nSys + s.mSys(), s.jacNnz + nSys + eqFixed};
        case 2:
            return {nSys + s.generalRows() + s.fixedRows, s.jacNnz + nSys + eqFixed - 2 * int64_t{s.boundRows}};
        case 3:
            return {nSys + s.mSys() - s.nElimRows,
                    (s.ataNnz - s.ataDiag) + nSys + s.jacNnz + eqFixed - s.nElimRows - s.nElimNnz};
        default: return {0, 0};
    }
}

SystemSize kktSystemSize(const SystemShape& s, int32_t form) {
    const int64_t nSys = s.nSys;
    const int64_t eqFixed = int64_t{s.eqRows} + s.fixedRows;
    const int64_t extraRows = s.coneLowRank ? 2 * int64_t{s.nCones} : 0;

    // Complementarity entries the Hessian pattern lacks.
    int64_t comp = 0;
    if (s.compInKkt())
        for (int32_t k = 0; k < s.compCount; ++k)
            if (s.compHessPos[k] >= s.hessNnz) ++comp;
    // Primal block: the L-BFGS diagonal, or the Hessian with the diagonals it lacks.
    int64_t hessBlock = 0;
    if (s.lbfgs()) {
        hessBlock = nSys;
    } else {
        hessBlock = s.hessNnz;
        if (s.hessopt == 1 || s.hessopt == 7)
            for (int32_t j = 0; j < s.nSys; ++j)
                if (s.hessLacksDiag[j]) ++hessBlock;
    }
    // Cone rows carry their blocks instead of slack diagonals (no cones in forms 0 and 3).
    const int64_t cones = coneBlockEntries(s) - s.coneRows;

    switch (form) {
        case 0:
            return {int64_t{s.nFull()} + s.mSys(),
                    hessBlock + comp + s.ineqRows + s.boundRows + s.jacNnz + s.mSys()};
        case 1: return {nSys + s.mSys() + extraRows, hessBlock + comp + s.jacNnz + cones + eqFixed};
        case 2:
            return {nSys + s.generalRows() + s.fixedRows + extraRows,
                    hessBlock + comp + s.jacNnz + cones - 2 * int64_t{s.boundRows} + eqFixed};
        case 3:
            return {nSys + s.mSys() - s.nElimRows,
                    s.mergedNnz - s.mergedDiag + nSys + s.jacNnz - s.nElimRows - s.nElimNnz + eqFixed};
        default: return {0, 0};
    }
}
