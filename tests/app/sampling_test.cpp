// SPDX-License-Identifier: MIT
#include "app/sampling.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

struct LineCase {
    std::int32_t first;
    std::int32_t second;
    const char* line;  // without its line end, which is the platform's
};

TEST(SampleLine, IsTwoSignedDecimalsSeparatedByCommaBlank) {
    const LineCase cases[] = {
        {12, -3, "12, -3"},
        {0, 0, "0, 0"},
        {65535, -65535, "65535, -65535"},
        {10, -100, "10, -100"},
        {9, 99, "9, 99"},
        {1000000000, -999999999, "1000000000, -999999999"},
        {2147483647, -2147483647 - 1, "2147483647, -2147483648"},
    };
    for (const auto& c : cases) {
        char line[longestSampleLine];
        EXPECT_EQ(std::string(line, formatSample(line, c.first, c.second)),
                  std::string(c.line) + BlockOutput::lineEnd);
    }
}

}  // namespace
