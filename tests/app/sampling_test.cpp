// SPDX-License-Identifier: MIT
#include "app/sampling.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

struct LineCase {
    std::int32_t first;
    std::int32_t second;
    const char* line;
};

TEST(SampleLine, IsTwoSignedDecimalsSeparatedByCommaBlank) {
    const LineCase cases[] = {
        {12, -3, "12, -3\n"},
        {0, 0, "0, 0\n"},
        {65535, -65535, "65535, -65535\n"},
        {10, -100, "10, -100\n"},
        {9, 99, "9, 99\n"},
        {1000000000, -999999999, "1000000000, -999999999\n"},
        {2147483647, -2147483647 - 1, "2147483647, -2147483648\n"},
    };
    for (const auto& c : cases) {
        char line[longestSampleLine];
        EXPECT_EQ(std::string(line, formatSample(line, c.first, c.second)), c.line);
    }
}

}  // namespace
