/* A stand-in for the Xpress callable library: the routines of the binding
 * table with their published (64-bit) argument lists, recording every call
 * to the log and solving with Clp. FAKE_OMIT_DELCOLS leaves XPRSdelcols out;
 * FAKE_FAILING_CALLS makes XPRSgetlpsol fail after scribbling on its arrays,
 * and XPRSdelcols fail; FAKE_FAILING_START makes XPRSinit fail. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "fake_lp_core.h"

/* A count rather than a flag: each successful XPRSinit needs its own XPRSfree, and problems can be
   created while it is above zero. */
static int initialised;

FAKE_EXPORT int XPRSinit(const char* path) {
    (void)path;
    fakeLog("init");
#ifdef FAKE_FAILING_START
    return 32;
#else
    ++initialised;
    return 0;
#endif
}

/* An unmatched call returns 1 and leaves the count at zero instead of going negative. Problems
   that still exist are not freed here. */
FAKE_EXPORT int XPRSfree(void) {
    fakeLog("free");
    if (initialised == 0) return 1;
    --initialised;
    return 0;
}

FAKE_EXPORT int XPRSgetlicerrmsg(char* buffer, int maxbytes) {
    snprintf(buffer, (size_t)maxbytes, "fake Xpress licence text");
    return 0;
}

/* Without a successful XPRSinit the call returns 1 and does not write *prob. */
FAKE_EXPORT int XPRScreateprob(void** prob) {
    fakeLog("createprob");
    if (!initialised) return 1;
    *prob = fakeNew();
    return *prob ? 0 : 1;
}

FAKE_EXPORT int XPRSdestroyprob(void* prob) {
    fakeLog("destroyprob");
    if (!prob) return 1;
    fakeFree(prob);
    return 0;
}

/* Works on a full copy first, so a failed allocation leaves the destination untouched. The
   source's last solution comes along, and the name only reaches the log. */
FAKE_EXPORT int XPRScopyprob(void* dest, void* src, const char* name) {
    fakeLog("copyprob '%s'", name ? name : "(null)");
    FakeModel* d = dest;
    FakeModel* copy = fakeCopy(src);
    if (!copy) return 1;
    /* The destination keeps its own controls: XPRScopycontrols copies those. */
    copy->controlCount = d->controlCount;
    memcpy(copy->controlId, d->controlId, sizeof copy->controlId);
    memcpy(copy->controlValue, d->controlValue, sizeof copy->controlValue);
    /* Swapping the struct contents keeps the caller's dest pointer valid. Afterwards copy holds
       the destination's old arrays, and fakeFree releases those together with the temporary
       struct. */
    FakeModel old = *d;
    *d = *copy;
    *copy = old;
    fakeFree(copy);
    return 0;
}

FAKE_EXPORT int XPRScopycontrols(void* dest, void* src) {
    fakeLog("copycontrols");
    FakeModel* d = dest;
    const FakeModel* s = src;
    /* The list is replaced, not merged: a control set only on the destination is gone afterwards. */
    d->controlCount = s->controlCount;
    memcpy(d->controlId, s->controlId, sizeof d->controlId);
    memcpy(d->controlValue, s->controlValue, sizeof d->controlValue);
    return 0;
}

FAKE_EXPORT int XPRSsetcheckedmode(int mode) {
    fakeLog("setcheckedmode %d", mode);
    return 0;
}

FAKE_EXPORT int XPRSsetintcontrol64(void* prob, int control, int64_t value) {
    fakeLog("setintcontrol %d %lld", control, (long long)value);
    /* Controls are stored as doubles, which hold integers exactly up to 2^53; the log line above
       prints the value unconverted. */
    fakeSetControl(prob, control, (double)value);
    return 0;
}

FAKE_EXPORT int XPRSsetdblcontrol(void* prob, int control, double value) {
    fakeLog("setdblcontrol %d %.17g", control, value);
    fakeSetControl(prob, control, value);
    return 0;
}

/* Shared by both load routines; what is the word that tells them apart in the log. Controls
   already set on the problem survive, because fakeLoad keeps them. */
static int loadlp(const char* what, void* prob, const char* name, int cols, int rows, const char* sense,
                  const double* rhs, const double* range, const double* obj, const int64_t* beg, const int* cnt,
                  const int* ind, const double* val, const double* lb, const double* ub) {
    fakeLog("%s %s %d %d", what, name ? name : "", cols, rows);
    /* Any range array is refused, even one of zeros, and the model stays as it was. */
    if (range) return 1;
    return fakeLoad(prob, cols, rows, obj, rhs, sense, beg, cnt, ind, val, lb, ub);
}

FAKE_EXPORT int XPRSloadlp64(void* prob, const char* name, int cols, int rows, const char* sense, const double* rhs,
                             const double* range, const double* obj, const int64_t* beg, const int* cnt,
                             const int* ind, const double* val, const double* lb, const double* ub) {
    return loadlp("loadlp", prob, name, cols, rows, sense, rhs, range, obj, beg, cnt, ind, val, lb, ub);
}

/* The quadratic part is not solved: the stand-in serves LPs only. */
FAKE_EXPORT int XPRSloadqp64(void* prob, const char* name, int cols, int rows, const char* sense, const double* rhs,
                             const double* range, const double* obj, const int64_t* beg, const int* cnt,
                             const int* ind, const double* val, const double* lb, const double* ub, int64_t nq,
                             const int* q1, const int* q2, const double* qv) {
    (void)nq;
    (void)q1;
    (void)q2;
    (void)qv;
    return loadlp("loadqp", prob, name, cols, rows, sense, rhs, range, obj, beg, cnt, ind, val, lb, ub);
}

/* The letter p anywhere in the flags selects the primal simplex. Null, empty or other flags run
   the dual. */
FAKE_EXPORT int XPRSlpoptimize(void* prob, const char* flags) {
    fakeLog("lpoptimize '%s'", flags ? flags : "(null)");
    return fakeSolve(prob, flags && strchr(flags, 'p') != NULL);
}

static int xpressStatus(const FakeModel* m) {
    /* Without this test a new problem would look optimal, since its zeroed status equals Clp's
       code for optimal. */
    if (!m->solved) return 0;
    switch (m->status) {
        case 0: return 1;
        case 1: return 2;
        case 2: return 5;
        case 3: return 4;
        default: return 7;
    }
}

/* Answers two attributes: 1010 gives the translated solve status and 1009 the iteration count. Any
   other id returns 1 without writing *value, so a caller that needs another attribute must have it
   added here. */
FAKE_EXPORT int XPRSgetintattrib64(void* prob, int attrib, int64_t* value) {
    const FakeModel* m = prob;
    if (attrib == 1010)
        *value = xpressStatus(m);
    else if (attrib == 1009)
        *value = m->iters;
    else
        return 1;
    return 0;
}

/* Attribute 2001 is the objective of the last solve. It reads 0 on a problem that was never
   solved, as solved is not checked here. */
FAKE_EXPORT int XPRSgetdblattrib(void* prob, int attrib, double* value) {
    if (attrib != 2001) return 1;
    *value = ((const FakeModel*)prob)->objval;
    return 0;
}

FAKE_EXPORT int XPRSgetlpsol(void* prob, double* x, double* slack, double* duals, double* djs) {
    const FakeModel* m = prob;
    fakeLog("getlpsol");
#ifdef FAKE_FAILING_CALLS
    /* The values land in the caller's arrays before the error code is returned, so a caller that
       uses x or duals despite the failure shows 12345 in its results. */
    for (int j = 0; x && j < m->cols; ++j) x[j] = 12345.0;
    for (int i = 0; duals && i < m->rows; ++i) duals[i] = 12345.0;
    (void)slack;
    (void)djs;
    return 32;
#else
    /* The stored arrays are missing before the first solve and no longer match the columns after a
       deletion. Each output is optional: a null pointer is skipped. */
    if (!m->solved) return 32;
    if (x) memcpy(x, m->x, (size_t)m->cols * sizeof(double));
    if (djs) memcpy(djs, m->dj, (size_t)m->cols * sizeof(double));
    if (duals) memcpy(duals, m->pi, (size_t)m->rows * sizeof(double));
    if (slack) memcpy(slack, m->slack, (size_t)m->rows * sizeof(double));
    return 0;
#endif
}

/* Clp's codes to Xpress's: at lower 0, basic 1, at upper 2, superbasic 3. */
static int xpressCode(int clp) {
    /* Clp's 0 (free) and 4 (superbasic) share code 3, while its 3 (at lower) and 5 (fixed) fall to
       the default 0. */
    switch (clp) {
        case 1: return 1;
        case 2: return 2;
        case 0:
        case 4: return 3;
        default: return 0;
    }
}

/* Row statuses come before column statuses in the arguments, and both go through the same
   translation. Either array may be null. */
FAKE_EXPORT int XPRSgetbasis(void* prob, int* rstatus, int* cstatus) {
    const FakeModel* m = prob;
    if (!m->solved) return 1;
    for (int i = 0; rstatus && i < m->rows; ++i) rstatus[i] = xpressCode(m->rstat[i]);
    for (int j = 0; cstatus && j < m->cols; ++j) cstatus[j] = xpressCode(m->cstat[j]);
    return 0;
}

/* Every solve of the stand-in starts afresh: a basis is taken and ignored. */
FAKE_EXPORT int XPRSloadbasis(void* prob, const int* rstatus, const int* cstatus) {
    (void)prob;
    (void)rstatus;
    (void)cstatus;
    fakeLog("loadbasis");
    return 0;
}

/* Stops at the first bad index with the earlier entries already applied. The solved flag stays
   set, so the old solution can be read until the next XPRSlpoptimize. */
FAKE_EXPORT int XPRSchgobj(void* prob, int cols, const int* index, const double* obj) {
    fakeLog("chgobj %d", cols);
    FakeModel* m = prob;
    for (int k = 0; k < cols; ++k) {
        if (index[k] < 0 || index[k] >= m->cols) return 1;
        m->obj[index[k]] = obj[k];
    }
    return 0;
}

FAKE_EXPORT int XPRSchgmqobj64(void* prob, int64_t count, const int* col1, const int* col2, const double* values) {
    (void)prob;
    (void)col1;
    (void)col2;
    (void)values;
    /* Only the count is recorded; the model has nowhere to keep quadratic terms. */
    fakeLog("chgmqobj %lld", (long long)count);
    return 0;
}

FAKE_EXPORT int XPRSchgbounds(void* prob, int count, const int* index, const char* type, const double* values) {
    /* The letter logged is that of the first change only, so a mixed list shows just its first
       kind. An empty list logs a dash and type is not read. */
    fakeLog("chgbounds %d %c", count, count > 0 ? type[0] : '-');
    for (int k = 0; k < count; ++k)
        if (fakeSetBound(prob, index[k], type[k], values[k])) return 1;
    return 0;
}

FAKE_EXPORT int XPRSchgrhs(void* prob, int rows, const int* index, const double* rhs) {
    fakeLog("chgrhs %d", rows);
    FakeModel* m = prob;
    for (int k = 0; k < rows; ++k) {
        if (index[k] < 0 || index[k] >= m->rows) return 1;
        /* Rows keep their sense; only the right-hand side moves. The stored slack still belongs to
           the old value until the next solve. */
        m->rhs[index[k]] = rhs[k];
    }
    return 0;
}

/* Sets coefficients rather than adding to them, so a position listed twice ends with the later
   value, and a 0 drops the entry from the next solve. */
FAKE_EXPORT int XPRSchgmcoef64(void* prob, int64_t count, const int* rows, const int* cols, const double* values) {
    fakeLog("chgmcoef %lld", (long long)count);
    for (int64_t k = 0; k < count; ++k)
        if (fakeSetCoef(prob, rows[k], cols[k], values[k])) return 1;
    return 0;
}

/* Every pair reads as zero because the load and change routines discard the quadratic part. */
FAKE_EXPORT int XPRSgetqobj(void* prob, int col1, int col2, double* value) {
    (void)prob;
    (void)col1;
    (void)col2;
    *value = 0.0;
    return 0;
}

#ifndef FAKE_OMIT_DELCOLS
/* Turns the list of column numbers into the per-column flags that fakeDeleteColumns expects. With
   5 columns and the list {3, 1}, the flags are {0, 1, 0, 1, 0}, and old columns 0, 2 and 4 become
   0, 1 and 2. */
FAKE_EXPORT int XPRSdelcols(void* prob, int count, const int* index) {
    fakeLog("delcols %d", count);
#ifdef FAKE_FAILING_CALLS
    return 1;
#endif
    FakeModel* m = prob;
    int flags[4096];
    /* The flags live in a fixed array on the stack, so a larger model is turned away before
       anything is written to it. */
    if (m->cols > 4096) return 1;
    memset(flags, 0, sizeof flags);
    for (int k = 0; k < count; ++k) {
        /* All indices are checked before any column goes, so a bad one leaves the model whole. A
           repeated index just sets the same flag again. */
        if (index[k] < 0 || index[k] >= m->cols) return 1;
        flags[index[k]] = 1;
    }
    return fakeDeleteColumns(m, flags);
}
#endif
