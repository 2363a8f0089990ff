/*
 * Checks how the answers of user routines are reduced to a few codes and how the codes of several
 * calls are folded into one.
 */
#include <gtest/gtest.h>

#include "core/codes.h"

namespace {

// Starts from 0, so an empty list gives 0.
int fold(std::initializer_list<int> answers) {
    int folded = 0;
    for (int a : answers) folded = foldUserResult(folded, classifyUserResult(a));
    return folded;
}

TEST(UserRoutineResult, ClassifiesEachAnswer) {
    struct Case {
        int answer;
        int expected;
    } cases[] = {
        {0, 0}, {7, 0}, {-502, -502}, {-504, -504}, {-500, -500}, {-3, -500}, {-522, -500}, {-1, -500},
    };
    for (const auto& c : cases) EXPECT_EQ(classifyUserResult(c.answer), c.expected) << c.answer;
}

TEST(UserRoutineResult, FoldsByPriority) {
    // -504 wins over -500, -500 over -502, and -502 over 0.
    struct Case {
        std::initializer_list<int> answers;
        int expected;
    } cases[] = {
        {{-502, -504}, -504}, {{-504, -502}, -504}, {{-502, -500}, -500}, {{-500, -502}, -500},
        {{-502, 0}, -502},    {{0, 0, 3}, 0},       {{-3, -504, 0}, -504}, {{-500, -504}, -504},
        {{}, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(fold(c.answers), c.expected);
}

}  // namespace
