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

void writeUsage(std::FILE* out) {
    std::fputs("This software acquires accelerometer datum in your thinkpad.\n", out);
    std::fputs("    The Tiltlog project (tiltlog@example.org)\n\n", out);
    std::fputs("To use the software, type following line;\n", out);
    std::fputs("Tiltlog.exe Interval(ms) Repetation(hoe many loop?)\n", out);
}
