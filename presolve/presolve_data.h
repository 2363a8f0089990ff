// The record of one presolve run: reduction records, the post-solve stack,
// the row and column snapshots, the counters of the statistics and the error
// fields TX_get_presolve_error reports; and the removal kinds every reduction
// writes into the context's removal state.
#pragma once

#include <cstdint>

#include "core/context.h"

struct SparseRowStore;
struct IntVector;
struct WordVector;

// Records of reductions defined with their operations; each operation
// allocates its array when it is built.
struct SingletonConRecord;
struct DoubletonRecord;
struct SingletonColRecord;
struct VarBoundRecord;
struct CoefStrengthRecord;
struct RedundancyRecord;
struct SimpleSubstRecord;
struct NarySubstRecord;
struct ImpliedEqRecord;
struct RowActivityBounds;

// Entry types of the post-solve stack (the only values pushed).
enum PresolveOpType : int32_t {
    kOpFixedVar = 1,
    kOpSingletonCon = 2,
    kOpForcingCon = 3,  // forcing or implied free
    kOpSingletonCol = 5,
    kOpMpecSingleton = 7,  // marked only: no post-solve handler
    kOpVarBound = 9,
    kOpImpliedComp = 12,
    kOpSimpleSubst = 13,
    kOpNarySubst = 14,
    kOpImpliedEq = 15,
};

// Why a variable was removed. For kinds 1 to 3 its value is its presolve
// lower bound (equal to its presolve upper bound).
enum VarRemovalKind : int32_t {
    kVarFixedByBounds = 1,
    kVarFixedByDoubleton = 2,
    kVarFixedByForcing = 3,
    kVarSingletonCol = 5,
    kVarMpecSingleton = 7,  // normally still in the presolved problem
    kVarSimpleSubst = 10,
    kVarNarySubst = 11,
};

// Why a constraint was removed.
enum ConRemovalKind : int32_t {
    kConFree = 0,
    kConSingleton = 1,
    kConForcingLower = 2,
    kConForcingUpper = 3,
    kConImpliedFree = 4,
    kConEmpty = 5,
    kConSingletonColRow = 6,
    kConMpecSingletonRow = 8,  // kept in the presolved problem
    kConImpliedComp = 10,
    kConSimpleSubstRow = 11,
    kConNarySubstRow = 12,
    kConImpliedEqDropped = 13,
    kConImpliedEqKept = 14,
};

struct FixedVarRecord {
    int32_t var;
    double value;
    int32_t columnSnapshot;  // number of the saved column
};

struct ForcingRecord {
    int32_t con;
    int32_t boundType;    // 2 forcing at the lower bound, 3 at the upper, 4 implied free
    int32_t rowSnapshot;  // number of the saved row, -1 none
};

struct ImpliedCompRecord {
    int32_t con;
    int32_t firstVar;
    int32_t secondVar;
    double coef;  // of the product firstVar * secondVar in the row
};

// Saved rows and columns: item k occupies positions starts[k] to
// starts[k + 1] of the two parallel vectors; starts holds a 0 at creation.
struct SnapshotStore {
    IntVector* items;
    WordVector* words;
    IntVector* starts;
};

struct PresolveStackEntry {
    int32_t id;  // position in the stack
    int32_t type;  // PresolveOpType
    int32_t recordIndex;
    void* record;
};

struct PresolveStack {
    TX_context* owner;
    PresolveStackEntry** entries;  // capacity slots, each with its own entry
    int32_t capacity;
    int32_t top;  // -1 when empty
};

struct PresolveData {
    FixedVarRecord* fixedRecords;              // fixedRecordCapacity (n, cut to nFixed after the run)
    SingletonConRecord* singletonConRecords;   // m
    ForcingRecord* forcingRecords;             // m
    DoubletonRecord* doubletonRecords;         // m
    SingletonColRecord* singletonColRecords;   // n
    VarBoundRecord* boundRecords;              // 2n
    CoefStrengthRecord* coefRecords;
    RedundancyRecord* redundancyRecords;  // m
    ImpliedCompRecord* impliedCompRecords;  // m
    SimpleSubstRecord* simpleSubstRecords;  // m
    NarySubstRecord* naryRecords;           // m
    PresolveStack* stack;
    ImpliedEqRecord* impliedEqRecords;
    SnapshotStore* snapshots;
    int32_t pass;  // index of the last pass run, the limit when all ran
    int32_t nFixed;
    int32_t fixedRecordCapacity;
    int32_t nSingletonCons;
    int32_t nForcing;
    int32_t nDoubleton;
    int32_t nSingletonVars;
    int32_t boundRecordCapacity;
    int32_t nBoundStrengthened;
    int32_t nCoefStrengthened;
    int32_t nRedundant;
    int32_t nImpliedComp;
    int32_t nSimpleSubst;
    int32_t nNarySubst;
    int32_t nDuplicate;
    int32_t nImpliedEq;
    int32_t total;
    int32_t errComponent;  // 0 none, 1 variable, 3 constraint
    int32_t errIndex;      // -1 none
    int32_t errCode;       // 0, or the negative ReturnCode of the failed operation
    double errViolation;   // 0 for unboundedness
    // Per pass.
    uint32_t nNoImpliedFree;
    uint32_t nTooLargeFillin;
    int32_t nRedundantBounds;
    int32_t nTightenedBounds;
    double* objCoef;  // n: the objective gradient at creation
    SparseRowStore* rowStore;    // m rows: (variable, coefficient)
    SparseRowStore* columnView;  // n rows: (constraint, coefficient)
    int32_t* columnGrowth;       // n, created on first request
    int32_t* rowGrowth;          // m, created on first request
    int32_t* rowUsed;            // m
    RowActivityBounds* rowActivity;
};

// Error-record components.
constexpr int32_t kErrComponentVariable = 1;
constexpr int32_t kErrComponentConstraint = 3;

// Creates the record of a run and stores it in ctx->presolve (any previous
// one must have been freed): the stack, the snapshot store, the record arrays,
// objCoef, the row store of the host's Jacobian and its column view.
PresolveData* presolveCreate(TX_context* ctx);
// presolveFree (core/services.h) frees everything the record holds and the
// record; a NULL slot content does nothing.

// Frees the stores, the growth requests, rowUsed and rowActivity only.
void freePresolveStores(PresolveData* pd);

// Pushes one post-solve entry; grows the stack by 1000 slots when full.
int presolveStackPush(PresolveStack* stack, int32_t type, int32_t recordIndex, void* record);

// Sets the removed flag and kind and shrinks the presolved problem by one.
void markVarRemoved(TX_context* ctx, int32_t var, int32_t kind);
void markConRemoved(TX_context* ctx, int32_t con, int32_t kind);

// Records the failure of a reduction for TX_get_presolve_error.
void setPresolveError(PresolveData* pd, int32_t component, int32_t index, int32_t code, double violation);

FixedVarRecord* allocFixedVarRecords(TX_context* ctx, int32_t count);
ForcingRecord* allocForcingRecords(TX_context* ctx, int32_t count);
ImpliedCompRecord* allocImpliedCompRecords(TX_context* ctx, int32_t count);

// "free", "lower", "upper", "range", "equality", "socone", "conetoquad";
// "unknown" for any other value.
const char* conBoundKindName(int32_t kind);
