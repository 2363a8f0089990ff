// The tuner option set: which options the tuner varies and the values it
// tries, read from a tuner options file (TXR_load_tuner_file) or built by the
// tuner itself from its default table.
//
// Combination k (0 <= k < numCombinations) gives slot i the value with index
// floor(k / stride_i) mod valueCount_i; slot 0 changes fastest. When no file
// was read (tunerFileRead 0), the tuner builds its default table into the
// same set with clearTunerOptionSet and addTunerSlot.
#pragma once

#include <cstdint>

#include "core/context.h"

constexpr int kTunerMaxSlots = 150;   // more than there are tunable names
constexpr int kTunerMaxValues = 100;  // test values kept per slot
constexpr int kTunerNameChars = 49;   // longest name kept, without the terminator

struct TunerSlot {
    int64_t valueCount;
    int64_t stride;  // the number of combinations before this slot was added
    int64_t kind;    // 1 integer or enumerated, 2 double
    char name[kTunerNameChars + 1];  // as written in the file: a retired name stays retired
    double values[kTunerMaxValues];  // integer values held as doubles
};

struct TunerOptionSet {
    int32_t numSlots;
    // Largest value count of a slot read from a line; the algorithm slot added
    // at the end of a file does not count.
    int32_t maxValueCount;
    int32_t algorithmTuned;  // the last slot is algorithm
    // The product of the value counts left the int64 range: numCombinations
    // (and the strides from there on) hold INT64_MAX, and the tuner refuses
    // the set.
    int32_t combinationsOverflow;
    int64_t numCombinations;  // product of the value counts; 1 when empty
    TunerSlot slots[kTunerMaxSlots];
};

// The context's set, created empty on first use (tracked memory: running out
// abandons the call with -503). The caller holds the lock.
TunerOptionSet* tunerOptionSet(TX_context* ctx);
// No slots, no algorithm, one combination.
void clearTunerOptionSet(TunerOptionSet* set);
// Appends a slot with the current number of combinations as its stride and
// multiplies that number by the value count. More than kTunerMaxValues values
// keep the first ones after a two-line message. False, with nothing changed,
// when count < 1 or every slot is taken.
bool addTunerSlot(TX_context* ctx, TunerOptionSet* set, const char* name, int64_t kind, const double* values,
                  int64_t count);

// 0 when the name (as written, retired names included) is not tunable, 1 when
// it is tunable only with listed values, 2 when it has a default range, which
// is written to lo and hi (both -1 otherwise).
int getTunerRange(TX_context* ctx, const char* name, int32_t* lo, int32_t* hi);

// The lines of one tuner options file, after applyOptionLine accepted each in
// tuner mode. Starting empties the context's set; finish adds the algorithm
// slot when the file tunes it. The caller holds the lock.
class TunerLineReader {
public:
    explicit TunerLineReader(TX_context* ctx);
    // kind as applyOptionLine gave it. 1 when the line was taken or ignored
    // with its message, -1 when one of its values is neither a number nor a
    // value name of the option (after the message the first value would get).
    int take(int lineNumber, int tokenCount, const char* const* tokens, int kind);
    void finish();

private:
    TX_context* ctx_;
    TunerOptionSet* set_;
    int32_t hessoptAtStart_;  // lmsize is tunable only under the limited-memory Hessian
    bool algorithmRead_ = false;
    int algorithmCount_ = 0;
    double algorithmValues_[5] = {};  // the first five listed values, or the default range
};
