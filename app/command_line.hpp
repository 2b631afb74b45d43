// SPDX-License-Identifier: MIT
// The command line: usage text and the decimal rule for the two arguments.
#pragma once

#include <cstdint>

// Leading white space, one optional sign, then decimal digits up to the first non-digit,
// accumulated in 32-bit arithmetic that wraps around. A text without digits gives 0.
std::int32_t parseDecimal(const char* text);

// The usage text, written when there are fewer than two arguments.
const char* usageText();
