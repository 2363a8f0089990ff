// Classifying and folding the results of host routines.
#pragma once

#include "tarvex.h"

// One host routine's answer: 0 continue (also any positive value), -502 cannot
// evaluate here, -504 stop, -500 failed (also any other negative value).
constexpr int classifyUserResult(int result) {
    if (result >= 0) return 0;
    if (result == TX_RC_USER_STOP || result == TX_RC_EVAL_ERROR) return result;
    return TX_RC_CALLBACK_ERROR;
}

// Folds a classified answer into the code of the whole evaluation:
// stop beats failure beats cannot-evaluate beats success.
constexpr int foldUserResult(int folded, int classified) {
    auto rank = [](int c) {
        switch (c) {
            case TX_RC_USER_STOP: return 3;
            case TX_RC_CALLBACK_ERROR: return 2;
            case TX_RC_EVAL_ERROR: return 1;
            default: return 0;
        }
    };
    return rank(classified) > rank(folded) ? classified : folded;
}

// True for codes at or below -500 (errors); -100..-416 end a solve with a point.
constexpr bool isErrorCode(int code) { return code <= -500; }
