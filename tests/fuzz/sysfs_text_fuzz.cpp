// SPDX-License-Identifier: MIT
// Fuzzes the sysfs library's parsers: the input's first byte chooses one, the rest (up to a
// NUL) is the text. Readings, positions, device numbers and udev properties must agree with
// plain reference models written another way (by splitting the text); numbers and mount
// matrices must keep what they promise when they take a text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sysfs/iio.hpp"
#include "sysfs/text.hpp"
#include "sysfs/udev.hpp"

namespace {

using namespace sysfs;

void check(bool holds) {
    if (!holds) __builtin_trap();
}

bool allDigits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts(1);
    for (char c : text) {
        if (c == separator)
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

// A reading: an optional sign, then 1 to 18 digits.
bool referenceInteger(const std::string& text, long long& value) {
    const std::size_t digits = text[0] == '-' || text[0] == '+' ? 1 : 0;
    if (!allDigits(text.substr(digits)) || text.size() - digits > 18) return false;
    value = std::stoll(text);
    return true;
}

std::string withoutLineFeed(const std::string& text) {
    return !text.empty() && text.back() == '\n' ? text.substr(0, text.size() - 1) : text;
}

void fuzzValue(const std::string& text) {
    long long value = 0, expected = 0;
    const bool taken = parseValue(text.c_str(), value);
    check(taken == referenceInteger(withoutLineFeed(text), expected));
    check(!taken || value == expected);
}

void fuzzTuple(const std::string& text, const TupleFormat& format, int count) {
    long long values[3] = {};
    const bool taken = parseTuple(text.c_str(), format, count, values);
    std::string inner = withoutLineFeed(text);
    bool expected = true;
    if (format.open) {
        expected =
            inner.size() >= 2 && inner.front() == format.open && inner.back() == format.close;
        inner = expected ? inner.substr(1, inner.size() - 2) : "";
    }
    const std::vector<std::string> parts = split(inner, format.separator);
    expected = expected && static_cast<int>(parts.size()) == count;
    long long value = 0;
    for (int index = 0; expected && index < count; ++index)
        expected = referenceInteger(parts[index], value) && (!taken || values[index] == value);
    check(taken == expected);
}

void fuzzReal(const std::string& text) {
    double value = 0;
    if (parseReal(text, value)) check(std::isfinite(value));
}

void fuzzMatrix(const std::string& text) {
    double m[3][3] = {};
    if (parseMatrix(text, m)) return;
    // Taken: three rows of three numbers, and the two rows that make the values are
    // bounded, and neither is a multiple of the other.
    const std::vector<std::string> rows = split(text, ';');
    check(rows.size() == 3);
    for (const std::string& row : rows) check(split(row, ',').size() == 3);
    for (int row = 0; row < 2; ++row)
        for (double entry : m[row]) check(std::fabs(entry) <= largestCoefficient);
    check(m[0][1] * m[1][2] != m[0][2] * m[1][1] || m[0][2] * m[1][0] != m[0][0] * m[1][2] ||
          m[0][0] * m[1][1] != m[0][1] * m[1][0]);
}

void fuzzUdev(const std::string& text) {
    for (const char* key : {"ACCEL_MOUNT_MATRIX", "ACCEL_LOCATION"}) {
        const std::string marker = "E:" + std::string(key) + "=";
        bool expected = false;
        std::string expectedValue;
        for (const std::string& line : split(text, '\n')) {
            if (line.compare(0, marker.size(), marker) == 0) {
                expected = true;
                expectedValue = line.substr(marker.size());
                break;
            }
        }
        std::string value;
        check(udevProperty(text, key, value) == expected);
        check(!expected || value == expectedValue);
    }
}

void fuzzNames(const std::string& text) {
    const std::vector<std::string> parts = split(text, ':');
    check(isDeviceNumber(text) ==
          (parts.size() == 2 && allDigits(parts[0]) && allDigits(parts[1])));
    const long number = deviceNumber(text);
    check(number == -1 ||
          (text.compare(0, 10, "iio:device") == 0 &&
           text.substr(10) == std::to_string(number)) ||
          (text.size() > 10 && text[10] == '0'));
    IioAxis axis;
    axis.setScanType(text);
    check(axis.wrap >= 0 && axis.value(-1) == -1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
    switch (data[0] % 7) {
        case 0:
            fuzzValue(text);
            break;
        case 1:
            fuzzTuple(text, parenthesised, 2 + data[0] / 7 % 2);
            break;
        case 2:
            fuzzTuple(text, spaced, 3);
            break;
        case 3:
            fuzzReal(text);
            break;
        case 4:
            fuzzMatrix(text);
            break;
        case 5:
            fuzzUdev(text);
            break;
        case 6:
            fuzzNames(text);
            break;
    }
    return 0;
}
