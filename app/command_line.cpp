// SPDX-License-Identifier: MIT
#include "app/command_line.hpp"

namespace {

bool isWhiteSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::int32_t parseDecimal(const char* text) {
    while (isWhiteSpace(*text)) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    std::uint32_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        value = value * 10u + static_cast<std::uint32_t>(*text - '0');
    if (negative) value = 0u - value;
    return static_cast<std::int32_t>(value);
}

const char* usageText() {
    return "This software acquires accelerometer datum in your thinkpad.\n"
           "    The Tiltlog project (tiltlog@example.org)\n\n"
           "To use the software, type following line;\n"
           "Tiltlog.exe Interval(ms) Repetation(hoe many loop?)\n";
}
