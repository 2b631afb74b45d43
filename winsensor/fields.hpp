// SPDX-License-Identifier: MIT
// How an acceleration in g becomes a raw field of the sensor record, the same way the
// Linux library stores its values: in mg, as value + 32768 in the unsigned 16-bit field,
// held at the field's ends, so that Tiltlog's difference of two fields is the difference
// of the two values. A NaN is no reading: the caller rejects it before it gets here.
#pragma once

#include <cmath>
#include <cstdint>

namespace winsensor {

inline std::uint16_t fieldFromG(double g) {
    const double mg = std::round(g * 1000.0);
    if (mg <= -32768.0) return 0;
    if (mg >= 32767.0) return 65535;
    return static_cast<std::uint16_t>(static_cast<std::int32_t>(mg) + 32768);
}

}  // namespace winsensor
