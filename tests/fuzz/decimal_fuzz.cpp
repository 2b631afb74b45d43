// SPDX-License-Identifier: MIT
// Fuzzes the decimal rule for the command-line arguments against a plain reference model
// that computes in 64-bit arithmetic and reduces modulo 2^32 at every step.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/command_line.hpp"

namespace {

std::int32_t referenceDecimal(const std::string& text) {
    const std::int64_t modulus = std::int64_t{1} << 32;
    std::size_t at = 0;
    while (at < text.size() && std::string(" \t\n\v\f\r").find(text[at]) != std::string::npos)
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    std::int64_t value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
        value = (value * 10 + (text[at] - '0')) % modulus;
    if (negative) value = (modulus - value) % modulus;
    return static_cast<std::int32_t>(value >= modulus / 2 ? value - modulus : value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
    if (parseDecimal(text.c_str()) != referenceDecimal(text)) __builtin_trap();
    return 0;
}
