// The command line: usage text and the decimal rule for the two arguments.
#pragma once

#include <cstdint>
#include <cstdio>

// Leading white space, one optional sign, then decimal digits up to the first non-digit,
// accumulated in 32-bit arithmetic that wraps around. A text without digits gives 0.
std::int32_t parseDecimal(const char* text);

// Writes the usage text, piece by piece.
void writeUsage(std::FILE* out);
