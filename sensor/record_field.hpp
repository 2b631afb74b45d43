// SPDX-License-Identifier: MIT
// How our sensor libraries store a value in one of the record's two raw fields: rounded to
// the nearest whole number, a half away from zero (so that -0.5 and 0.5 mirror each other),
// held within -32768..32767, and stored plus 32768 in the unsigned 16-bit field, so that
// Tiltlog's difference of two fields is exactly the difference of the two values.
// A NaN is no value: the caller rejects it before it gets here.
#pragma once

#include <cstdint>

namespace sensor {

// m/s^2 in one g, the standard gravity.
constexpr double metresPerSecondSquaredPerG = 9.80665;

// A value (mg, or a driver's counts) as the record's raw field. The rounding is done here,
// not by the C library's round(): the Windows runtime's gives 1 for 0.49999999999999994.
inline std::uint16_t fieldFromValue(double value) {
    if (!(value < 32766.5)) return 65535;                   // rounds to 32767 or more
    if (!(value > -32767.5)) return 0;                      // rounds to -32768 or less
    std::int32_t whole = static_cast<std::int32_t>(value);  // towards zero, exactly
    const double rest = value - whole;                      // exact too, within (-1, 1)
    if (rest >= 0.5) ++whole;
    if (rest <= -0.5) --whole;
    return static_cast<std::uint16_t>(whole + 32768);
}

// An acceleration in g as the record's raw field, in mg.
inline std::uint16_t fieldFromG(double g) { return fieldFromValue(g * 1000.0); }

}  // namespace sensor
