// SPDX-License-Identifier: MIT
#include "app/command_line.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

struct DecimalCase {
    const char* text;
    std::int32_t value;
};

TEST(DecimalRule, ParsesLikeTheCommandLineExpects) {
    const DecimalCase cases[] = {
        {"100", 100},
        {"10ms", 10},
        {"1e3", 1},
        {"-5", -5},
        {"+7", 7},
        {"abc", 0},
        {"", 0},
        {"-", 0},
        {"+-3", 0},
        {" \t\n\v\f\r42", 42},
        {"  -0012x9", -12},
        {"2147483647", 2147483647},
        {"2147483648", -2147483647 - 1},  // wraps past the largest value
        {"-2147483648", -2147483647 - 1},
        {"4294967297", 1},  // 2^32 + 1
        {"4294967295", -1},
        {"-4294967297", -1},
        {"99999999999", 1215752191},  // 99999999999 mod 2^32
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseDecimal(c.text), c.value) << '"' << c.text << '"';
}

TEST(Usage, IsTheFourPiecesAndNothingElse) {
    const std::string text = usageText();

    const std::string first = "This software acquires accelerometer datum in your thinkpad.\n";
    const std::string last =
        "To use the software, type following line;\n"
        "Tiltlog.exe Interval(ms) Repetation(hoe many loop?)\n";
    ASSERT_EQ(text.compare(0, first.size(), first), 0) << text;
    ASSERT_GE(text.size(), first.size() + last.size());
    EXPECT_EQ(text.substr(text.size() - last.size()), last);
    // The credit line: four blanks, a name, a blank, a contact in parentheses, an empty line.
    std::string credit = text.substr(first.size(), text.size() - first.size() - last.size());
    EXPECT_EQ(credit.compare(0, 4, "    "), 0) << credit;
    EXPECT_NE(credit[4], ' ');
    EXPECT_EQ(credit.substr(credit.size() - 3), ")\n\n") << credit;
    EXPECT_NE(credit.find(" ("), std::string::npos) << credit;
}

}  // namespace
