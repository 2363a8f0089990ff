// The columns of the LP models the cut generators work on are the variables
// presolve kept, in increasing order; cuts come back in those columns.
#pragma once

#include <cstdint>
#include <vector>

#include "core/context.h"

namespace tarvex {

// The variables presolve kept, in increasing order; every variable while
// presolve removed none.
std::vector<int> kept_variables(const TX_context* ctx);

// The variable of `column`; std::runtime_error naming the column and the
// list's size for a column outside it.
int kept_variable(const std::vector<int>& kept, int64_t column);

}  // namespace tarvex
