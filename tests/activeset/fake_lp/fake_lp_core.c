/*
 * Keeps a small LP as dense arrays and solves it with Clp, on behalf of library front ends that
 * translate their own calls and codes. fakeLoad fills a model, the setters and fakeDeleteColumns
 * patch it in place, and fakeSolve builds a fresh Clp problem from it and copies the results back
 * into the model. The solved flag says whether those results may be read; loading and deleting
 * columns clear it, while changing a bound or coefficient does not. The call log is separate, one
 * growing text buffer shared by all models in the process. Most routines return 0 for success and
 * 1 for failure.
 */
#include "fake_lp_core.h"

#include <Clp_C_Interface.h>
#include <float.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* One text for the whole process. logLength leaves out the terminating zero, and logCapacity is
   the allocated size. */
static char* logText;
static size_t logLength;
static size_t logCapacity;

void fakeLog(const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    int k = vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (k < 0) return;
    /* The length is measured on the buffer because vsnprintf returns the untruncated length. For a
       600-character message k is 600 but line holds 511, and copying k bytes would read past it. */
    size_t len = strlen(line);
    /* The 2 covers the newline and the terminating zero. With 4090 bytes used and a line of 20,
       4112 exceeds 4096 and the buffer doubles to 8192. */
    if (logLength + len + 2 > logCapacity) {
        size_t cap = logCapacity ? 2 * logCapacity : 4096;
        while (cap < logLength + len + 2) cap *= 2;
        /* The result goes to a separate pointer, so a failed realloc loses this one line and keeps
           the log so far. */
        char* grown = realloc(logText, cap);
        if (!grown) return;
        logText = grown;
        logCapacity = cap;
    }
    memcpy(logText + logLength, line, len);
    logLength += len;
    logText[logLength++] = '\n';
    logText[logLength] = '\0';
}

/* Every call recorded since the last reset, one line each. */
FAKE_EXPORT const char* fake_lp_log(void) { return logText ? logText : ""; }

/* Empties the text but keeps the buffer and its capacity for the following calls. */
FAKE_EXPORT void fake_lp_reset(void) {
    logLength = 0;
    if (logText) logText[0] = '\0';
}

/* The model's shape and a column's bounds, for tests holding the pointer. */
FAKE_EXPORT int fake_lp_columns(const FakeModel* m) { return m ? m->cols : -1; }
FAKE_EXPORT int fake_lp_rows(const FakeModel* m) { return m ? m->rows : -1; }
/* The last value set for a control or parameter; 0 when it was never set. */
FAKE_EXPORT int fake_lp_control(const FakeModel* m, int id, double* value) {
    /* A null model starts the loop at -1, so the function returns 0 and leaves *value alone. */
    for (int k = m ? m->controlCount - 1 : -1; k >= 0; --k)
        if (m->controlId[k] == id) {
            *value = m->controlValue[k];
            return 1;
        }
    return 0;
}

/* Frees the arrays but leaves the pointers dangling, so the caller must free or clear the struct,
   or replace the pointers, straight afterwards. */
static void release(FakeModel* m) {
    free(m->obj);
    free(m->lb);
    free(m->ub);
    free(m->rhs);
    free(m->sense);
    free(m->a);
    free(m->x);
    free(m->pi);
    free(m->slack);
    free(m->dj);
    free(m->cstat);
    free(m->rstat);
}

/* Zeroed memory is a valid empty model: no controls, not solved, and null arrays that release can
   pass to free. */
FakeModel* fakeNew(void) { return calloc(1, sizeof(FakeModel)); }

void fakeFree(FakeModel* m) {
    if (!m) return;
    release(m);
    free(m);
}

static void* dup(const void* p, size_t bytes) {
    if (!p || bytes == 0) return NULL;
    void* q = malloc(bytes);
    if (q) memcpy(q, p, bytes);
    return q;
}

/* A deep copy, including controls and the last solution. The struct assignment first shares every
   array with the source; the dup calls then replace each pointer, so a new array field needs its
   own dup here or both models would free it. */
FakeModel* fakeCopy(const FakeModel* f) {
    FakeModel* m = fakeNew();
    if (!m) return NULL;
    *m = *f;
    size_t c = (size_t)f->cols, r = (size_t)f->rows;
    m->obj = dup(f->obj, c * sizeof(double));
    m->lb = dup(f->lb, c * sizeof(double));
    m->ub = dup(f->ub, c * sizeof(double));
    m->rhs = dup(f->rhs, r * sizeof(double));
    m->sense = dup(f->sense, r);
    m->a = dup(f->a, c * r * sizeof(double));
    m->x = dup(f->x, c * sizeof(double));
    m->dj = dup(f->dj, c * sizeof(double));
    m->pi = dup(f->pi, r * sizeof(double));
    m->slack = dup(f->slack, r * sizeof(double));
    m->cstat = dup(f->cstat, c * sizeof(int));
    m->rstat = dup(f->rstat, r * sizeof(int));
    return m;
}

/* Each id has one slot, so a later value replaces the earlier one. A new id is dropped once all 64
   slots are taken. */
void fakeSetControl(FakeModel* m, int id, double value) {
    for (int k = 0; k < m->controlCount; ++k)
        if (m->controlId[k] == id) {
            m->controlValue[k] = value;
            return;
        }
    if (m->controlCount < 64) {
        m->controlId[m->controlCount] = id;
        m->controlValue[m->controlCount++] = value;
    }
}

int fakeLoad(FakeModel* m, int cols, int rows, const double* obj, const double* rhs, const char* sense,
             const int64_t* beg, const int* cnt, const int* ind, const double* val, const double* lb,
             const double* ub) {
    if (cols < 0 || rows < 0) return 1;
    int controls = m->controlCount;
    int ids[64];
    double values[64];
    /* Controls outlive a load: they are saved here and put back after the memset, which wipes the
       old problem and its solution. */
    memcpy(ids, m->controlId, sizeof ids);
    memcpy(values, m->controlValue, sizeof values);
    release(m);
    memset(m, 0, sizeof *m);
    m->controlCount = controls;
    memcpy(m->controlId, ids, sizeof ids);
    memcpy(m->controlValue, values, sizeof values);
    m->cols = cols;
    m->rows = rows;
    size_t c = (size_t)cols, r = (size_t)rows;
    /* One element more than needed keeps the request above zero bytes for a model without rows or
       columns. */
    m->obj = calloc(c + 1, sizeof(double));
    m->lb = calloc(c + 1, sizeof(double));
    m->ub = calloc(c + 1, sizeof(double));
    m->rhs = calloc(r + 1, sizeof(double));
    m->sense = calloc(r + 1, 1);
    m->a = calloc(c * r + 1, sizeof(double));
    for (int j = 0; j < cols; ++j) {
        m->obj[j] = obj ? obj[j] : 0.0;
        m->lb[j] = lb ? lb[j] : 0.0;
        m->ub[j] = ub ? ub[j] : 1e20;
        for (int64_t k = beg[j]; k < beg[j] + cnt[j]; ++k) {
            if (ind[k] < 0 || ind[k] >= rows) return 1;
            /* Repeated entries for the same row and column add up, unlike fakeSetCoef, which
               overwrites. With 3 rows, row 1 of column 2 lies at 2 * 3 + 1 = 7. */
            m->a[(size_t)j * r + (size_t)ind[k]] += val[k];
        }
    }
    for (int i = 0; i < rows; ++i) {
        m->rhs[i] = rhs ? rhs[i] : 0.0;
        m->sense[i] = sense ? sense[i] : 'E';
    }
    return 0;
}

int fakeSetCoef(FakeModel* m, int row, int col, double value) {
    if (row < 0 || row >= m->rows || col < 0 || col >= m->cols) return 1;
    m->a[(size_t)col * (size_t)m->rows + (size_t)row] = value;
    return 0;
}

/* Letter 'B' sets both bounds and so fixes the column. An unknown letter changes nothing and
   returns 1. */
int fakeSetBound(FakeModel* m, int col, char which, double value) {
    if (col < 0 || col >= m->cols) return 1;
    if (which == 'L' || which == 'B') m->lb[col] = value;
    if (which == 'U' || which == 'B') m->ub[col] = value;
    return which == 'L' || which == 'U' || which == 'B' ? 0 : 1;
}

int fakeDeleteColumns(FakeModel* m, const int* flag) {
    size_t r = (size_t)m->rows;
    int kept = 0;
    for (int j = 0; j < m->cols; ++j) {
        if (flag[j]) continue;
        m->obj[kept] = m->obj[j];
        m->lb[kept] = m->lb[j];
        m->ub[kept] = m->ub[j];
        /* Packing in place works because kept never exceeds j, so no unread column is overwritten.
           With 2 rows and flags {0, 1, 0}, column 2 moves from offset 4 to offset 2. */
        memmove(m->a + (size_t)kept * r, m->a + (size_t)j * r, r * sizeof(double));
        ++kept;
    }
    m->cols = kept;
    /* The stored x, dj and cstat still follow the old column numbering, so they must not be read
       until the next solve. */
    m->solved = 0;
    return 0;
}

/* Magnitudes from 1e20 upwards count as infinite and become DBL_MAX, which Clp treats as no bound. */
static double bound(double v) {
    if (v >= 1e20) return DBL_MAX;
    if (v <= -1e20) return -DBL_MAX;
    return v;
}

/* Returns 1 only when a work array cannot be allocated, and then the earlier results stay as they
   were. An infeasible or unbounded model still returns 0, with the outcome in m->status. */
int fakeSolve(FakeModel* m, int primal) {
    const int cols = m->cols, rows = m->rows;
    size_t c = (size_t)cols, r = (size_t)rows;
    CoinBigIndex* start = calloc(c + 1, sizeof(CoinBigIndex));
    /* Sized for a fully dense matrix, so the nonzeros need no counting first. */
    int* index = malloc((c * r + 1) * sizeof(int));
    double* value = malloc((c * r + 1) * sizeof(double));
    double* collb = malloc((c + 1) * sizeof(double));
    double* colub = malloc((c + 1) * sizeof(double));
    double* rowlb = malloc((r + 1) * sizeof(double));
    double* rowub = malloc((r + 1) * sizeof(double));
    int failed = !start || !index || !value || !collb || !colub || !rowlb || !rowub;
    if (!failed) {
        CoinBigIndex k = 0;
        for (int j = 0; j < cols; ++j) {
            for (int i = 0; i < rows; ++i) {
                double v = m->a[(size_t)j * r + (size_t)i];
                if (v == 0.0) continue;
                index[k] = i;
                value[k++] = v;
            }
            /* The start of the next column is the count so far; start[0] is 0 from calloc. Columns
               with 2, 0 and 1 nonzeros give starts 0, 2, 2, 3. */
            start[j + 1] = k;
            collb[j] = bound(m->lb[j]);
            colub[j] = bound(m->ub[j]);
        }
        for (int i = 0; i < rows; ++i) {
            double b = bound(m->rhs[i]);
            /* An 'L' row keeps only its upper side, a 'G' row only its lower one, and an 'E' row
               gets the right-hand side as both. */
            rowlb[i] = m->sense[i] == 'L' ? -DBL_MAX : b;
            rowub[i] = m->sense[i] == 'G' ? DBL_MAX : b;
        }
        Clp_Simplex* model = Clp_newModel();
        Clp_setLogLevel(model, 0);
        Clp_loadProblem(model, cols, rows, start, index, value, collb, colub, m->obj, rowlb, rowub);
        if (primal)
            Clp_initialPrimalSolve(model);
        else
            Clp_initialDualSolve(model);
        free(m->x);
        free(m->pi);
        free(m->slack);
        free(m->dj);
        free(m->cstat);
        free(m->rstat);
        m->x = calloc(c + 1, sizeof(double));
        m->dj = calloc(c + 1, sizeof(double));
        m->pi = calloc(r + 1, sizeof(double));
        m->slack = calloc(r + 1, sizeof(double));
        m->cstat = calloc(c + 1, sizeof(int));
        m->rstat = calloc(r + 1, sizeof(int));
        m->status = Clp_status(model);
        m->iters = Clp_numberIterations(model);
        m->objval = Clp_objectiveValue(model);
        /* These pointers refer to memory owned by the Clp model, so the values must be copied out
           before Clp_deleteModel. */
        const double* x = Clp_getColSolution(model);
        const double* dj = Clp_getReducedCost(model);
        const double* pi = Clp_getRowPrice(model);
        const double* act = Clp_getRowActivity(model);
        for (int j = 0; j < cols; ++j) {
            m->x[j] = x[j];
            m->dj[j] = dj[j];
            m->cstat[j] = Clp_getColumnStatus(model, j);
        }
        for (int i = 0; i < rows; ++i) {
            m->pi[i] = pi[i];
            /* Always right-hand side minus activity, so a 'G' row gets a slack of zero or less:
               rhs 2 with activity 5 gives -3. */
            m->slack[i] = m->rhs[i] - act[i];
            m->rstat[i] = Clp_getRowStatus(model, i);
        }
        m->solved = 1;
        Clp_deleteModel(model);
    }
    free(start);
    free(index);
    free(value);
    free(collb);
    free(colub);
    free(rowlb);
    free(rowub);
    return failed;
}
