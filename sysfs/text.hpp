// SPDX-License-Identifier: MIT
// The texts that sysfs drivers and udev print, read for the sysfs sensor library: readings,
// platform drivers' positions, decimal numbers and mount matrices. Pure functions of the
// text, with no file or system behind them.
#pragma once

#include <string>

namespace sysfs {

// How a platform driver prints its position: an optional opening character, the numbers
// with a separator between them, an optional closing character, then a line feed.
struct TupleFormat {
    char open;
    char separator;
    char close;
};
constexpr TupleFormat parenthesised{'(', ',', ')'};  // "(x,y)" or "(x,y,z)"
constexpr TupleFormat spaced{'\0', ' ', '\0'};       // "x y z"

// The most digits a reading may have: far more than any has, and no overflow.
constexpr int longestReading = 18;
// The field's whole range: a scale or a matrix entry that turns one unit into more than
// this cannot give a usable value, and bounding them keeps every product finite.
constexpr double largestCoefficient = 65535;

// One reading as an IIO channel's raw value prints it: a signed decimal integer of
// longestReading digits at most, then an optional line feed, and nothing else.
bool parseValue(const char* text, long long& value);

// A platform driver's position: exactly `count` (at most 3) integers in the driver's format.
bool parseTuple(const char* text, const TupleFormat& format, int count, long long* values);

// A finite decimal number such as a scale ("0.009576806"), then an optional line feed.
bool parseReal(const std::string& text, double& value);

// A mount matrix as the kernel ("1, 0, 0; 0, 1, 0; 0, 0, 1") and udev's hwdb
// ("0,1,0;-1,0,0;-1,0,0") print it: three rows of three numbers. Only its first two rows
// make the two values, so it is taken when those are finite, within +-largestCoefficient,
// and give two independent axes; the third row is not looked at. Null when it is taken,
// else why not.
const char* parseMatrix(const std::string& text, double (&matrix)[3][3]);

// The text up to its first line feed.
std::string firstLine(const std::string& text);

// A number for a message.
std::string shown(double value);

}  // namespace sysfs
