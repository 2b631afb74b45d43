// SPDX-License-Identifier: MIT
#include "sysfs/text.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace sysfs {

namespace {

// A signed decimal integer at `at`, which is moved past it.
bool parseInteger(const char*& at, long long& value) {
    const bool negative = *at == '-';
    const char* digit = at + (*at == '-' || *at == '+');
    if (*digit < '0' || *digit > '9') return false;
    long long magnitude = 0;
    for (int count = 0; *digit >= '0' && *digit <= '9'; ++digit, ++count) {
        if (count == longestReading) return false;
        magnitude = magnitude * 10 + (*digit - '0');
    }
    value = negative ? -magnitude : magnitude;
    at = digit;
    return true;
}

bool atTextEnd(const char* at) { return *at == '\0' || (at[0] == '\n' && at[1] == '\0'); }

}  // namespace

bool parseValue(const char* text, long long& value) {
    return parseInteger(text, value) && atTextEnd(text);
}

bool parseTuple(const char* text, const TupleFormat& format, int count, long long* values) {
    const char* at = text;
    if (format.open && *at++ != format.open) return false;
    for (int index = 0; index < count; ++index) {
        if (index > 0 && *at++ != format.separator) return false;
        if (!parseInteger(at, values[index])) return false;
    }
    if (format.close && *at++ != format.close) return false;
    return atTextEnd(at);
}

bool parseReal(const std::string& text, double& value) {
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end != text.c_str() && atTextEnd(end) && std::isfinite(value);
}

const char* parseMatrix(const std::string& text, double (&matrix)[3][3]) {
    const char* at = text.c_str();
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            if (row + column > 0 && *at++ != (column == 0 ? ';' : ','))
                return "not a mount matrix (three rows of three numbers)";
            char* end = nullptr;
            matrix[row][column] = std::strtod(at, &end);
            if (end == at) return "not a mount matrix (three rows of three numbers)";
            if (!(std::fabs(matrix[row][column]) <= largestCoefficient))
                return "an entry that is not a number from -65535 to 65535 cannot belong to "
                       "a rotation";
            at = end;
        }
    }
    while (*at == ' ') ++at;
    if (!atTextEnd(at)) return "not a mount matrix (three rows of three numbers)";
    const double(&m)[3][3] = matrix;
    const double determinant = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                               m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                               m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    if (determinant == 0)
        return "the mount matrix cannot be a rotation: a row is zero or a mix of the others";
    return nullptr;
}

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

std::string shown(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

}  // namespace sysfs
