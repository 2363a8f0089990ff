// Copies of a parent's option settings into a child context.
//
// Only options whose parent value differs from the default are copied, and
// always through the setters on the child, so that the child's own
// after-effects happen (its log opened for outlev and outmode, its outdir
// checked, its BLAS choice prepared again). The parent is only read and its
// lock is not taken: callers copy during the parent's own solve, while its
// options do not change.
#pragma once

#include <cstdint>
#include <span>

#include "core/context.h"

// The solver settings a sub-solve inherits (feastol_abs stands twice).
extern const std::span<const int32_t> kContinuousOptionIds;
// The mixed-integer settings.
extern const std::span<const int32_t> kMipOptionIds;
// The thread settings, given only to the children that also run in parallel.
extern const std::span<const int32_t> kThreadOptionIds;

// Copies each listed option whose parent value differs from its default.
void copyListedOptions(const TX_context* parent, TX_context* child, int count, const int32_t* ids);
// The continuous list, then hessopt as the parent's solve resolved it, then
// the mixed-integer list.
void copyOptionsToChild(const TX_context* parent, TX_context* child);
void copyThreadOptions(const TX_context* parent, TX_context* child);
void copyMipOptions(const TX_context* parent, TX_context* child);
// A raw copy of the whole block; its strings still belong to ctx and are valid
// only while ctx keeps them.
void copyOptionsBlock(const TX_context* ctx, OptionsBlock* buffer);
