// The processor identification instruction.
#pragma once

#include <cstdint>

namespace platform {

// EAX, EBX, ECX, EDX of identification leaf `leaf` (sub-leaf `subleaf`).
// False, with the registers zeroed, when the processor lacks the leaf or the
// instruction.
bool cpuIdLeaf(uint32_t leaf, uint32_t subleaf, uint32_t regs[4]);

}  // namespace platform
