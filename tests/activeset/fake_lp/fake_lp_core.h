/* The model store shared by the stand-ins for the outside LP libraries: a
 * small dense LP that the "change" routines patch, solved from scratch by
 * Clp at each optimisation, and an in-memory log of the calls the tests read
 * back. Not thread-safe: one test at a time drives one library. */
#ifndef FAKE_LP_CORE_H
#define FAKE_LP_CORE_H

#include <stdint.h>

#define FAKE_EXPORT __attribute__((visibility("default")))

typedef struct FakeModel {
    int cols;
    int rows;
    double* obj;
    double* lb;
    double* ub;
    double* rhs;
    char* sense; /* 'E', 'G' or 'L' */
    double* a;   /* dense, column j at a + j * rows */
    /* controls and parameters set on this model (Xpress keeps them per problem) */
    int controlCount;
    int controlId[64];
    double controlValue[64];
    /* the last solve */
    int solved;
    int status; /* Clp: 0 optimal, 1 infeasible, 2 unbounded, 3 limit, 4 error */
    int iters;
    double objval;
    double* x;
    double* pi;
    double* slack;
    double* dj;
    int* cstat; /* Clp codes */
    int* rstat;
} FakeModel;

void fakeLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

FakeModel* fakeNew(void);
void fakeFree(FakeModel* m);
FakeModel* fakeCopy(const FakeModel* from);
void fakeSetControl(FakeModel* m, int id, double value);
int fakeLoad(FakeModel* m, int cols, int rows, const double* obj, const double* rhs, const char* sense,
             const int64_t* beg, const int* cnt, const int* ind, const double* val, const double* lb,
             const double* ub);
int fakeSetCoef(FakeModel* m, int row, int col, double value);
/* 'L', 'U' or 'B' */
int fakeSetBound(FakeModel* m, int col, char which, double value);
/* Keeps the columns whose flag is 0, in their order. */
int fakeDeleteColumns(FakeModel* m, const int* flag);
/* primal: 1 primal simplex, 0 dual. 0, or 1 when the model is empty. */
int fakeSolve(FakeModel* m, int primal);

#endif
