// SPDX-License-Identifier: MIT
// The Accelerometer against the simulated sensor library, which plays the scenario in
// SENSOR_SIM_SCRIPT from its start each time it is loaded.
#include "sensor/accelerometer.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

std::unique_ptr<Accelerometer> accelerometerPlaying(const char* script) {
    setenv("SENSOR_SIM_SCRIPT", script, 1);
    auto accelerometer = std::make_unique<Accelerometer>();
    unsetenv("SENSOR_SIM_SCRIPT");
    return accelerometer;
}

struct ReadCase {
    const char* script;  // zero reference, first Read, then the Read under test
    std::int32_t first;
    std::int32_t second;
};

TEST(Accelerometer, ValuesAreRelativeToTheZeroReference) {
    const ReadCase cases[] = {
        {"500:510 500:510 505:500", 5, -10},
        {"0:0 0:0 65535:65535", 65535, 65535},
        {"65535:65535 65535:65535 0:0", -65535, -65535},
        {"none 512:498", 512, 498},  // no zero reference: raw readings
        {"fault=access 512:498", 512, 498},
        {"fault=cxx 512:498", 512, 498},
    };
    for (const auto& c : cases) {
        auto accelerometer = accelerometerPlaying(c.script);
        ASSERT_TRUE(accelerometer->isBound()) << accelerometer->bindingFailure();
        EXPECT_TRUE(accelerometer->Read()) << c.script;
        EXPECT_EQ(accelerometer->firstValue, c.first) << c.script;
        EXPECT_EQ(accelerometer->secondValue, c.second) << c.script;
    }
}

TEST(Accelerometer, StartsNearZeroAfterTakingTheReference) {
    auto accelerometer = accelerometerPlaying("500:510 501:508");
    EXPECT_EQ(accelerometer->firstValue, 1);
    EXPECT_EQ(accelerometer->secondValue, -2);
}

TEST(Accelerometer, ValuesStartAtZeroWithoutAnyReading) {
    auto accelerometer = accelerometerPlaying("fault=access");
    EXPECT_FALSE(accelerometer->Read());
    EXPECT_EQ(accelerometer->firstValue, 0);
    EXPECT_EQ(accelerometer->secondValue, 0);
}

TEST(Accelerometer, AFailedReadKeepsTheLastValuesUntilTheNextSuccess) {
    auto accelerometer = accelerometerPlaying(
        "100:100 100:100 103:97 fault=divide fault=stack fault=privileged 90:110");
    ASSERT_TRUE(accelerometer->Read());
    for (int fault = 0; fault < 3; ++fault) {
        EXPECT_FALSE(accelerometer->Read()) << fault;
        EXPECT_EQ(accelerometer->firstValue, 3);
        EXPECT_EQ(accelerometer->secondValue, -3);
    }
    EXPECT_TRUE(accelerometer->Read());
    EXPECT_EQ(accelerometer->firstValue, -10);
    EXPECT_EQ(accelerometer->secondValue, 10);
}

TEST(Accelerometer, NoFreshReadingDuringReadRepeatsTheRecord) {
    auto accelerometer = accelerometerPlaying("100:100 100:100 104:96 none");
    ASSERT_TRUE(accelerometer->Read());
    EXPECT_TRUE(accelerometer->Read());
    EXPECT_EQ(accelerometer->firstValue, 4);
    EXPECT_EQ(accelerometer->secondValue, -4);
}

TEST(Accelerometer, ReleasesTheLibrarySoTheNextOneStartsAfresh) {
    // Three steps: a library left loaded would start the second object at the third.
    for (int round = 0; round < 2; ++round) {
        auto accelerometer = accelerometerPlaying("100:100 200:150 300:300");
        EXPECT_EQ(accelerometer->firstValue, 100) << round;
        EXPECT_EQ(accelerometer->secondValue, 50) << round;
    }
}

}  // namespace
