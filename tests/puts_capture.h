// Collects what a context prints through the host's print routine.
#pragma once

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
