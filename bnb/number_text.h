// Numbers in the branch-and-bound's exception texts.
#pragma once

#include <cstdio>
#include <string>

namespace tarvex {

// As printf's "%f" writes the value (six decimals; room for the largest double).
inline std::string fixed_text(double value) {
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%f", value);
    return buffer;
}

}  // namespace tarvex
