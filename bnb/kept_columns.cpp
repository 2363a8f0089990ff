/*
 * Translates between LP columns and variable numbers: kept_variables builds the list whose
 * positions are the columns, and kept_variable reads it back with a range check.
 */
#include "bnb/kept_columns.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace tarvex {

std::vector<int> kept_variables(const TX_context* ctx) {
    std::vector<int> kept;
    // A negative count would become a huge size_t.
    kept.reserve(static_cast<size_t>(std::max(ctx->app_n, 0)));
    for (int32_t j = 0; j < ctx->app_n; ++j)
        if (!ctx->removedVar || !ctx->removedVar[j]) kept.push_back(j);
    return kept;
}

int kept_variable(const std::vector<int>& kept, int64_t column) {
    // An empty list rejects every column.
    if (column < 0 || column >= static_cast<int64_t>(kept.size()))
        throw std::runtime_error("Column " + std::to_string(column) + " lies outside the " +
                                 std::to_string(kept.size()) + " kept variables.");
    return kept[static_cast<size_t>(column)];
}

}  // namespace tarvex
