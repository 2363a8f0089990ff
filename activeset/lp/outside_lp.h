// The outside LP libraries (act_lpsolver 2 and 3): neither is linked; the
// first time a context needs one, the library is loaded by file name and the
// routines the LP layer calls are looked up by name into a table held in the
// method's state. The routine types are the libraries' published C argument
// lists of their 64-bit forms; environments and problems are opaque pointers.
#pragma once

#include <cstdint>

#include "core/context.h"

// Slots in the order the table is kept; they are looked up in another order
// (outside_lp_binding.cpp).
struct CplexFunctionTable {
    int (*CPXLcloseCPLEX)(void** env);
    int (*CPXLfreeprob)(void* env, void** lp);
    void* (*CPXLopenCPLEX)(int* status);
    const char* (*CPXLgeterrorstring)(void* env, int errcode, char* buffer);
    void* (*CPXLcreateprob)(void* env, int* status, const char* name);
    int (*CPXLsetintparam)(void* env, int which, int value);
    int (*CPXLsetdblparam)(void* env, int which, double value);
    int (*CPXLcopylp)(void* env, void* lp, int columns, int rows, int objsense, const double* objective,
                      const double* rhs, const char* sense, const int64_t* columnStarts, const int* columnLengths,
                      const int* rowIndex, const double* values, const double* lower, const double* upper,
                      const double* ranges);
    int (*CPXLchgobj)(void* env, void* lp, int count, const int* index, const double* values);
    int (*CPXLchgcoeflist)(void* env, void* lp, int64_t count, const int* rows, const int* columns,
                           const double* values);
    int (*CPXLchgrhs)(void* env, void* lp, int count, const int* index, const double* values);
    int (*CPXLchgbds)(void* env, void* lp, int count, const int* index, const char* which, const double* values);
    int (*CPXLlpopt)(void* env, void* lp);
    int (*CPXLsolution)(void* env, void* lp, int* status, double* objective, double* x, double* pi, double* slack,
                        double* dj);
    int64_t (*CPXLgetitcnt)(void* env, void* lp);
    int (*CPXLgetbase)(void* env, void* lp, int* columnStatus, int* rowStatus);
    int (*CPXLgetx)(void* env, void* lp, double* x, int begin, int end);
    int (*CPXLgetstat)(void* env, void* lp);
    int (*CPXLdelsetcols)(void* env, void* lp, int* deleteFlags);
};

struct XpressFunctionTable {
    int (*XPRScreateprob)(void** prob);
    int (*XPRSdestroyprob)(void* prob);
    int (*XPRSinit)(const char* path);
    int (*XPRSfree)();
    int (*XPRScopyprob)(void* dest, void* source, const char* name);
    int (*XPRScopycontrols)(void* dest, void* source);
    int (*XPRSloadlp64)(void* prob, const char* name, int columns, int rows, const char* sense, const double* rhs,
                        const double* ranges, const double* objective, const int64_t* columnStarts,
                        const int* columnLengths, const int* rowIndex, const double* values, const double* lower,
                        const double* upper);
    int (*XPRSloadqp64)(void* prob, const char* name, int columns, int rows, const char* sense, const double* rhs,
                        const double* ranges, const double* objective, const int64_t* columnStarts,
                        const int* columnLengths, const int* rowIndex, const double* values, const double* lower,
                        const double* upper, int64_t hessCount, const int* hessRows, const int* hessColumns,
                        const double* hessValues);
    int (*XPRSlpoptimize)(void* prob, const char* flags);
    int (*XPRSgetintattrib64)(void* prob, int attribute, int64_t* value);
    int (*XPRSgetdblattrib)(void* prob, int attribute, double* value);
    int (*XPRSgetlpsol)(void* prob, double* x, double* slack, double* duals, double* dj);
    int (*XPRSgetlicerrmsg)(char* buffer, int length);
    int (*XPRSsetintcontrol64)(void* prob, int control, int64_t value);
    int (*XPRSsetdblcontrol)(void* prob, int control, double value);
    int (*XPRSsetcheckedmode)(int mode);
    int (*XPRSgetbasis)(void* prob, int* rowStatus, int* columnStatus);
    int (*XPRSloadbasis)(void* prob, const int* rowStatus, const int* columnStatus);
    int (*XPRSchgobj)(void* prob, int count, const int* index, const double* values);
    int (*XPRSchgmqobj64)(void* prob, int64_t count, const int* columns1, const int* columns2, const double* values);
    int (*XPRSchgbounds)(void* prob, int count, const int* index, const char* which, const double* values);
    int (*XPRSchgrhs)(void* prob, int count, const int* index, const double* values);
    int (*XPRSchgmcoef64)(void* prob, int64_t count, const int* rows, const int* columns, const double* values);
    int (*XPRSgetqobj)(void* prob, int column1, int column2, double* value);
    int (*XPRSdelcols)(void* prob, int count, const int* index);
};

// The libraries' own error texts are read into buffers of this size.
constexpr int kOutsideMessageLength = 1024;

// Fill the context's table once (nothing when it is already filled). A
// library that does not load, or lacks a routine, prints its lines and
// abandons the call with -501; the table then stays empty and the library
// is closed.
void bindCplexLibrary(TX_context* ctx);
// bindXpressLibrary is declared in core/services.h (the child copy calls it).

// The outside models of a solve (act_lpsolver 2 or 3). 1, or 0 with
// returnCode -501 after the failure's lines.
int createOutsideLpModels(TX_context* ctx);
// Frees both problems (and environments) the context holds; each creation is
// matched by one release.
void releaseOutsideLpModels(TX_context* ctx);
// A child going on from its parent's state gets a copy of the parent's
// Xpress problem and controls (when the library initialises for it).
void copyOutsideLpState(const TX_context* parent, TX_context* child);

// The final LP on the second outside model: C columns, n equality rows with
// right-hand sides rowRhs, by columns with 64-bit starts. rangeScratch (n
// entries, CPLEX) is zeroed and handed on as the range values. True with the
// column values in solution; false when a call failed (solution untouched).
struct FinalLpProblem {
    int32_t columns;
    int32_t rows;
    const double* objective;
    const int64_t* columnStarts;
    const int32_t* rowIndex;
    const double* values;
    const double* columnLower;
    const double* columnUpper;
    const double* rowRhs;
};
bool solveFinalLpCplex(TX_context* ctx, const FinalLpProblem& lp, double* rangeScratch, double* solution);
bool solveFinalLpXpress(TX_context* ctx, const FinalLpProblem& lp, double* solution);
