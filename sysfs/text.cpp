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

bool isZero(const double (&row)[3]) { return row[0] == 0 && row[1] == 0 && row[2] == 0; }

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
    const char* notMatrix = "not a mount matrix (three rows of three numbers)";
    const char* at = text.c_str();
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            if (row + column > 0) {
                while (*at == ' ') ++at;
                if (*at++ != (column == 0 ? ';' : ',')) return notMatrix;
            }
            char* end = nullptr;
            matrix[row][column] = std::strtod(at, &end);
            if (end == at) return notMatrix;
            at = end;
        }
    }
    while (*at == ' ') ++at;
    if (!atTextEnd(at)) return notMatrix;
    for (int row = 0; row < 2; ++row)
        for (double entry : matrix[row])
            if (!(std::fabs(entry) <= largestCoefficient))
                return "an entry of its first two rows is not a number from -65535 to 65535";
    if (isZero(matrix[0])) return "its first row is zero, so it cannot give two axes";
    if (isZero(matrix[1])) return "its second row is zero, so it cannot give two axes";
    // Two rows give two independent axes unless one is a multiple of the other: their
    // cross product is then zero.
    const double(&a)[3] = matrix[0];
    const double(&b)[3] = matrix[1];
    if (a[1] * b[2] - a[2] * b[1] == 0 && a[2] * b[0] - a[0] * b[2] == 0 &&
        a[0] * b[1] - a[1] * b[0] == 0)
        return "its first two rows point along one line, so it cannot give two axes";
    return nullptr;
}

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

std::string shown(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

}  // namespace sysfs
