// Reads of the LP a handle holds, for the cut generators that rebuild
// tableau rows from the basis: bounds, row activities and products with
// the matrix.
#include <ClpSimplex.hpp>
#include <CoinPackedMatrix.hpp>

#include "activeset/lp/clp_model_handle.h"

const double* clpModelColLower(const ClpModelHandle* h) { return h->model->columnLower(); }
const double* clpModelColUpper(const ClpModelHandle* h) { return h->model->columnUpper(); }
const double* clpModelRowLower(const ClpModelHandle* h) { return h->model->rowLower(); }
const double* clpModelRowUpper(const ClpModelHandle* h) { return h->model->rowUpper(); }
const double* clpModelRowActivity(const ClpModelHandle* h) { return h->model->primalRowSolution(); }

int clpModelTransposeTimes(const ClpModelHandle* h, const double* w, double* z) {
    try {
        const CoinPackedMatrix* a = h->model->matrix();
        if (!a || !a->isColOrdered()) return 0;
        const CoinBigIndex* starts = a->getVectorStarts();
        const int* lengths = a->getVectorLengths();
        const int* rows = a->getIndices();
        const double* values = a->getElements();
        const int columns = h->model->numberColumns();
        for (int j = 0; j < columns; ++j) {
            double s = 0.0;
            for (CoinBigIndex k = starts[j]; k < starts[j] + lengths[j]; ++k) s += values[k] * w[rows[k]];
            z[j] = s;
        }
        return 1;
    } catch (...) {
        return 0;
    }
}
