// SPDX-License-Identifier: MIT
// The one rule by which our sensor libraries store a value in the record's raw field, at
// its edges: the halves, the ends of the range, and beyond them.
#include "sensor/record_field.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

TEST(RecordField, RoundsHalvesAwayFromZeroAndHoldsTheEnds) {
    const struct {
        double value;
        std::uint16_t field;
    } cases[] = {
        {0, 32768},
        {0.5, 32769},
        {-0.5, 32767},  // the mirror of 0.5, not 0
        {0.49999999999999994, 32768},
        {-0.49999999999999994, 32768},
        {1.5, 32770},
        {-1.5, 32766},
        {-2.5, 32765},
        {32766.4, 65534},
        {32766.5, 65535},
        {32767, 65535},
        {32767.5, 65535},
        {1e300, 65535},
        {infinity, 65535},
        {-32767, 1},
        {-32767.4, 1},
        {-32767.5, 0},
        {-32768, 0},
        {-32768.5, 0},
        {-1e300, 0},
        {-infinity, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sensor::fieldFromValue(c.value), c.field) << "value " << c.value;
}

TEST(RecordField, GIsStoredInMg) {
    const struct {
        double g;
        std::uint16_t field;
    } cases[] = {
        {1, 33768},      {-1, 31768}, {0.0005, 32769}, {-0.0005, 32767}, {0.0016, 32770},
        {32.767, 65535}, {40, 65535}, {-32.768, 0},    {-40, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(sensor::fieldFromG(c.g), c.field) << c.g << " g";
}

}  // namespace
