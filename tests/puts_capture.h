// Collects what a context prints through the host's print routine.
#pragma once

#include <cctype>
#include <string>

#include "tarvex.h"

struct PutsCapture {
    std::string text;
    int calls = 0;

    static int routine(const char* str, void* userParams) {
        auto* self = static_cast<PutsCapture*>(userParams);
        self->text += str;
        ++self->calls;
        return 0;
    }
    // Returns what was printed since the last take and forgets it.
    std::string take() {
        std::string out;
        out.swap(text);
        calls = 0;
        return out;
    }
};

// The text with every timing "(1.23s)" written "(0.00s)": the seconds are the
// machine's, only where and how they are printed is the system's.
inline std::string withTimesZeroed(const std::string& text) {
    auto digit = [&](size_t k) { return k < text.size() && std::isdigit(static_cast<unsigned char>(text[k])); };
    std::string out;
    for (size_t i = 0; i < text.size();) {
        size_t j = i + 1;
        while (text[i] == '(' && digit(j)) ++j;
        if (j > i + 1 && text.compare(j, 1, ".") == 0 && digit(j + 1) && digit(j + 2) && text.compare(j + 3, 2, "s)") == 0) {
            out += "(0.00s)";
            i = j + 5;
        } else {
            out += text[i++];
        }
    }
    return out;
}
