/* A stand-in for the CPLEX callable library: the 64-bit routines of the
 * binding table with their published argument lists, recording every call
 * to the log and solving with Clp. FAKE_OMIT_GETX leaves CPXLgetx out;
 * FAKE_FAILING_CALLS makes CPXLsolution fail after scribbling on its arrays,
 * and CPXLdelsetcols fail; FAKE_FAILING_START makes CPXLopenCPLEX fail;
 * FAKE_ROUGH_FIXED_DJ reports the reduced cost of each fixed column 5e-5
 * off, as a scaled simplex may round it. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "fake_lp_core.h"

/* FakeModel serves here only as a parameter store. Parameters belong to the environment, so one
   setting applies to each problem later solved through it. */
typedef struct FakeEnv {
    FakeModel params; /* only the control list is used */
} FakeEnv;

/* Looks up parameter 1062, the value CPXLlpopt takes as its simplex choice. An id that was never
   set gives 0, which CPXLlpopt turns into a dual solve. */
static int method(const FakeEnv* env) {
    for (int k = 0; k < env->params.controlCount; ++k)
        if (env->params.controlId[k] == 1062) return (int)env->params.controlValue[k];
    return 0;
}

/* The environment starts zeroed, so its control list is empty. In the failing variant the caller
   gets NULL and status 32201, and nothing has to be closed. */
FAKE_EXPORT void* CPXLopenCPLEX(int* status) {
    fakeLog("openCPLEX");
#ifdef FAKE_FAILING_START
    *status = 32201;
    return NULL;
#else
    *status = 0;
    return calloc(1, sizeof(FakeEnv));
#endif
}

/* Takes the address of the handle and nulls it, so a second close through the same variable
   returns 1 instead of freeing twice. */
FAKE_EXPORT int CPXLcloseCPLEX(void** env) {
    fakeLog("closeCPLEX");
    if (!env || !*env) return 1;
    free(*env);
    *env = NULL;
    return 0;
}

/* The buffer must hold 1024 bytes, the bound given to snprintf whatever the length of the message. */
FAKE_EXPORT const char* CPXLgeterrorstring(void* env, int errcode, char* buffer) {
    (void)env;
    snprintf(buffer, 1024, "fake CPLEX error %d.\n", errcode);
    return buffer;
}

/* The problem keeps no link to env; a null env only makes the call fail with status 1. */
FAKE_EXPORT void* CPXLcreateprob(void* env, int* status, const char* name) {
    fakeLog("createprob %s", name ? name : "");
    *status = env ? 0 : 1;
    return env ? fakeNew() : NULL;
}

/* Ownership ends here: the model and its arrays are freed and the caller's handle is nulled, so a
   repeated call returns 1. */
FAKE_EXPORT int CPXLfreeprob(void* env, void** lp) {
    (void)env;
    fakeLog("freeprob");
    if (!lp || !*lp) return 1;
    fakeFree(*lp);
    *lp = NULL;
    return 0;
}

FAKE_EXPORT int CPXLsetintparam(void* env, int which, int value) {
    fakeLog("setintparam %d %d", which, value);
    fakeSetControl(&((FakeEnv*)env)->params, which, value);
    return 0;
}

/* The log prints 17 significant digits, enough to read back exactly the double that was passed. */
FAKE_EXPORT int CPXLsetdblparam(void* env, int which, double value) {
    fakeLog("setdblparam %d %.17g", which, value);
    fakeSetControl(&((FakeEnv*)env)->params, which, value);
    return 0;
}

FAKE_EXPORT int CPXLcopylp(void* env, void* lp, int cols, int rows, int objsense, const double* obj,
                           const double* rhs, const char* sense, const int64_t* beg, const int* cnt, const int* ind,
                           const double* val, const double* lb, const double* ub, const double* rng) {
    (void)env;
    fakeLog("copylp %d %d %d", cols, rows, objsense);
    /* Ranged rows cannot be stored in FakeModel, so a nonzero range is refused before the model is
       touched. A null or all-zero rng passes. */
    for (int i = 0; rng && i < rows; ++i)
        if (rng[i] != 0.0) return 1;
    return fakeLoad(lp, cols, rows, obj, rhs, sense, beg, cnt, ind, val, lb, ub);
}

/* Entries are applied in order, so those before a bad index stay changed when 1 is returned. The
   last solution remains readable until the next CPXLlpopt. */
FAKE_EXPORT int CPXLchgobj(void* env, void* lp, int cnt, const int* idx, const double* values) {
    (void)env;
    fakeLog("chgobj %d", cnt);
    FakeModel* m = lp;
    for (int k = 0; k < cnt; ++k) {
        if (idx[k] < 0 || idx[k] >= m->cols) return 1;
        m->obj[idx[k]] = values[k];
    }
    return 0;
}

FAKE_EXPORT int CPXLchgcoeflist(void* env, void* lp, int64_t n, const int* rows, const int* cols, const double* vals) {
    (void)env;
    fakeLog("chgcoeflist %lld", (long long)n);
    /* Each value replaces the stored coefficient rather than adding to it; a 0 removes the entry
       from the next solve, since fakeSolve skips zeros. */
    for (int64_t k = 0; k < n; ++k)
        if (fakeSetCoef(lp, rows[k], cols[k], vals[k])) return 1;
    return 0;
}

FAKE_EXPORT int CPXLchgrhs(void* env, void* lp, int cnt, const int* idx, const double* values) {
    (void)env;
    fakeLog("chgrhs %d", cnt);
    FakeModel* m = lp;
    for (int k = 0; k < cnt; ++k) {
        if (idx[k] < 0 || idx[k] >= m->rows) return 1;
        m->rhs[idx[k]] = values[k];
    }
    return 0;
}

FAKE_EXPORT int CPXLchgbds(void* env, void* lp, int cnt, const int* idx, const char* lu, const double* bd) {
    (void)env;
    /* Only the first bound letter is logged. With cnt 0 a dash stands in, because lu[0] may not
       exist then. */
    fakeLog("chgbds %d %c", cnt, cnt > 0 ? lu[0] : '-');
    for (int k = 0; k < cnt; ++k)
        if (fakeSetBound(lp, idx[k], lu[k], bd[k])) return 1;
    return 0;
}

/* Method 1 runs the primal simplex and every other value the dual. The return code does not tell
   an infeasible or unbounded model; CPXLgetstat and CPXLsolution do. */
FAKE_EXPORT int CPXLlpopt(void* env, void* lp) {
    int meth = method(env);
    fakeLog("lpopt %d", meth);
    return fakeSolve(lp, meth == 1);
}

/* The two numberings cross: Clp's 1 (infeasible) becomes 3, while 2 (unbounded) stays 2. */
static int cplexStatus(const FakeModel* m) {
    switch (m->status) {
        case 0: return 1;
        case 1: return 3;
        case 2: return 2;
        case 3: return 10;
        default: return 32;
    }
}

FAKE_EXPORT int CPXLsolution(void* env, void* lp, int* lpstat, double* objval, double* x, double* pi, double* slack,
                             double* dj) {
    (void)env;
    FakeModel* m = lp;
    fakeLog("solution");
#ifdef FAKE_FAILING_CALLS
    for (int j = 0; x && j < m->cols; ++j) x[j] = 12345.0;
    for (int i = 0; pi && i < m->rows; ++i) pi[i] = 12345.0;
    (void)lpstat;
    (void)objval;
    (void)slack;
    (void)dj;
    return 1217;
#else
    /* Before the first solve, and after columns are deleted, there is no solution that fits the
       model's shape, so nothing is written. */
    if (!m->solved) return 1217;
    if (lpstat) *lpstat = cplexStatus(m);
    if (objval) *objval = m->objval;
    if (x) memcpy(x, m->x, (size_t)m->cols * sizeof(double));
    if (dj) memcpy(dj, m->dj, (size_t)m->cols * sizeof(double));
#ifdef FAKE_ROUGH_FIXED_DJ
    /* The offset goes into the caller's copy, after the memcpy. The stored dj stays exact, so
       repeated calls do not add up. */
    for (int j = 0; dj && j < m->cols; ++j)
        if (m->lb[j] == m->ub[j]) dj[j] += 5e-5;
#endif
    if (pi) memcpy(pi, m->pi, (size_t)m->rows * sizeof(double));
    if (slack) memcpy(slack, m->slack, (size_t)m->rows * sizeof(double));
    return 0;
#endif
}

FAKE_EXPORT int64_t CPXLgetitcnt(void* env, void* lp) {
    (void)env;
    return ((FakeModel*)lp)->iters;
}

/* Clp's codes to CPLEX's: at lower 0, basic 1, at upper 2, free or superbasic 3. */
static int cplexCode(int clp) {
    /* Clp's 3 (at lower) and 5 (fixed) both take the default and are reported as 0, at lower. */
    switch (clp) {
        case 1: return 1;
        case 2: return 2;
        case 0:
        case 4: return 3;
        default: return 0;
    }
}

FAKE_EXPORT int CPXLgetbase(void* env, void* lp, int* cstat, int* rstat) {
    (void)env;
    FakeModel* m = lp;
    if (!m->solved) return 1262;
    for (int j = 0; cstat && j < m->cols; ++j) cstat[j] = cplexCode(m->cstat[j]);
    /* Rows are only told apart as basic or not: a row that Clp has at upper (2) gives 0 here,
       whereas a column would give 2. */
    for (int i = 0; rstat && i < m->rows; ++i) rstat[i] = m->rstat[i] == 1 ? 1 : 0;
    return 0;
}

#ifndef FAKE_OMIT_GETX
FAKE_EXPORT int CPXLgetx(void* env, void* lp, double* x, int begin, int end) {
    (void)env;
    FakeModel* m = lp;
    fakeLog("getx %d %d", begin, end);
    /* The range includes end, so end must be below cols: begin 2 and end 4 copy three values. */
    if (!m->solved || begin < 0 || end >= m->cols) return 1217;
    memcpy(x, m->x + begin, (size_t)(end - begin + 1) * sizeof(double));
    return 0;
}
#endif

FAKE_EXPORT int CPXLgetstat(void* env, void* lp) {
    (void)env;
    FakeModel* m = lp;
    return m->solved ? cplexStatus(m) : 0;
}

FAKE_EXPORT int CPXLdelsetcols(void* env, void* lp, int* delstat) {
    (void)env;
    FakeModel* m = lp;
    int deleted = 0, kept = 0;
    /* Counted before the deletion, both for the log and because m->cols shrinks below. */
    for (int j = 0; j < m->cols; ++j) deleted += delstat[j] != 0;
    fakeLog("delsetcols %d", deleted);
#ifdef FAKE_FAILING_CALLS
    return 1;
#endif
    int status = fakeDeleteColumns(m, delstat);
    /* delstat turns from input flags into a map of new positions, so this must follow
       fakeDeleteColumns, which reads the flags. m->cols is already reduced; adding deleted
       restores the old length. Flags {0, 1, 0} become {0, -1, 1}. */
    for (int j = 0; j < m->cols + deleted; ++j) delstat[j] = delstat[j] ? -1 : kept++;
    return status;
}
