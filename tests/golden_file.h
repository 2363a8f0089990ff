// Output formats compared with small files under a test folder's golden/.
// TX_UPDATE_GOLDEN=1 rewrites the files from the current output.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace golden {

inline std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    if (from.empty()) return text;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Compares `actual` with dir/name after turning each (text, placeholder) pair
// into its placeholder, so that the file holds no release or build text.
inline void expectFile(const std::string& dir, const std::string& name, std::string actual,
                       const std::vector<std::pair<std::string, std::string>>& placeholders = {}) {
    for (const auto& [text, placeholder] : placeholders) actual = replaceAll(actual, text, placeholder);
    const std::string path = dir + "/" + name;
    if (std::getenv("TX_UPDATE_GOLDEN")) {
        std::ofstream(path, std::ios::binary) << actual;
        return;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << "missing golden file " << path;
    std::stringstream expected;
    expected << in.rdbuf();
    EXPECT_EQ(actual, expected.str()) << "golden file " << path;
}

}  // namespace golden
