// The progress output of the branch-and-bound (log, incumbent and bound in
// the context, stopping rules) is not part of this build yet: a pass prints
// nothing and stops nothing.
#include "bnb/global_data.h"

namespace tarvex {

void MachineGlobalData::print_progress() {}

}  // namespace tarvex
