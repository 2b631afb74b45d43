// SPDX-License-Identifier: MIT
// The sysfs library's parsers against the texts that drivers and udev print, and the texts
// that a damaged or hostile file may hold.
#include "sysfs/text.hpp"

#include <gtest/gtest.h>

#include <string>

#include "sysfs/iio.hpp"
#include "sysfs/udev.hpp"

namespace {

using namespace sysfs;

TEST(SysfsText, Readings) {
    const struct {
        const char* text;
        bool taken;
        long long value;
    } cases[] = {
        {"0", true, 0},
        {"-5\n", true, -5},
        {"+7\n", true, 7},
        {"123456789012345678\n", true, 123456789012345678},  // 18 digits
        {"-123456789012345678", true, -123456789012345678},
        {"1234567890123456789", false, 0},  // 19 digits could overflow
        {"", false, 0},
        {"\n", false, 0},
        {"-", false, 0},
        {"--5", false, 0},
        {" 5", false, 0},
        {"5 ", false, 0},
        {"5\n\n", false, 0},
        {"5x", false, 0},
        {"0x10", false, 0},
        {"1.5", false, 0},
    };
    for (const auto& c : cases) {
        long long value = 0;
        EXPECT_EQ(parseValue(c.text, value), c.taken) << '"' << c.text << '"';
        if (!c.taken) continue;
        EXPECT_EQ(value, c.value) << '"' << c.text << '"';
    }
}

TEST(SysfsText, Positions) {
    const struct {
        const char* text;
        TupleFormat format;
        int count;
        bool taken;
        long long first, second;
    } cases[] = {
        {"(-5,3)\n", parenthesised, 2, true, -5, 3},      // hdaps
        {"(-2,7,251)\n", parenthesised, 3, true, -2, 7},  // applesmc, lis3lv02d
        {"12 -30 996\n", spaced, 3, true, 12, -30},       // toshiba_acpi, ams
        {"(1,2)\n", parenthesised, 3, false, 0, 0},       // too few
        {"(1,2,3)\n", parenthesised, 2, false, 0, 0},     // too many
        {"(1;2)\n", parenthesised, 2, false, 0, 0},
        {"(1,2)x\n", parenthesised, 2, false, 0, 0},
        {"(1,2\n", parenthesised, 2, false, 0, 0},
        {"1,2)\n", parenthesised, 2, false, 0, 0},
        {"1  2 3\n", spaced, 3, false, 0, 0},
        {"(99999999999999999999,1)\n", parenthesised, 2, false, 0, 0},
        {"", spaced, 3, false, 0, 0},
    };
    for (const auto& c : cases) {
        long long values[3] = {};
        EXPECT_EQ(parseTuple(c.text, c.format, c.count, values), c.taken) << c.text;
        if (!c.taken) continue;
        EXPECT_EQ(values[0], c.first) << c.text;
        EXPECT_EQ(values[1], c.second) << c.text;
    }
}

TEST(SysfsText, Numbers) {
    const struct {
        const char* text;
        bool taken;
        double value;
    } cases[] = {
        {"0.009576806\n", true, 0.009576806},
        {"-5", true, -5},
        {"1e308\n", true, 1e308},  // finite: the caller bounds it
        {"1e309", false, 0},
        {"nan\n", false, 0},
        {"inf", false, 0},
        {"", false, 0},
        {"0.5 \n", false, 0},
        {"0.5\nx", false, 0},
    };
    for (const auto& c : cases) {
        double value = 0;
        EXPECT_EQ(parseReal(c.text, value), c.taken) << c.text;
        if (!c.taken) continue;
        EXPECT_DOUBLE_EQ(value, c.value) << c.text;
    }
}

TEST(SysfsText, MountMatrices) {
    const struct {
        const char* text;
        const char* problem;  // a word of the reason it is refused, or null when taken
    } cases[] = {
        {"1, 0, 0; 0, 1, 0; 0, 0, 1\n", nullptr},  // the kernel's in_accel_mount_matrix
        {"0, -1, 0; 1, 0, 0; 0, 0, 1", nullptr},   // udev's ACCEL_MOUNT_MATRIX
        {"0,1,0;-1,0,0;0,0,1", nullptr},           // hwdb without spaces
        {"0.7071, 0.7071, 0; -0.7071, 0.7071, 0; 0, 0, 1\n", nullptr},
        {"0,1,0;-1,0,0;-1,0,0", nullptr},  // hwdb's Hometech Wi101: its third row is unused
        {"1, 0, 0; 0, 1, 0; nan, 1e308, 0\n", nullptr},
        {"1 , 0 , 0 ; 0 , 1 , 0 ; 0 , 0 , 1 \n", nullptr},
        {"0, 2, 0; 0, -1, 0; 0, 0, 1", "one line"},
        {"1, 1, 0; 2, 2, 0; 0, 0, 1", "one line"},
        {"0, 0, 0; 0, 1, 0; 0, 0, 1", "first row is zero"},
        {"0, 1, 0; 0, 0, 0; 0, 0, 1", "second row is zero"},
        {"1, 0, 0; 0, 1, 0\n", "three rows"},
        {"1, 0, 0; 0, 1, 0; 0, 0, 1; 1\n", "three rows"},
        {"1, 0, 0, 0, 1, 0, 0, 0, 1\n", "three rows"},
        {"1, 0, 0; 0, 1, 0; 0, 0, x\n", "three rows"},
        {"", "three rows"},
        {"1e308, 1e308, 0; 0, 1, 0; 0, 0, 1", "65535"},
        {"nan, 0, 0; 0, 1, 0; 0, 0, 1", "65535"},
        {"1, 0, 0; 0, -inf, 0; 0, 0, 1", "65535"},
    };
    for (const auto& c : cases) {
        double matrix[3][3] = {};
        const char* problem = parseMatrix(c.text, matrix);
        if (!c.problem) {
            EXPECT_EQ(problem, nullptr) << c.text << ": " << problem;
        } else {
            ASSERT_NE(problem, nullptr) << c.text;
            EXPECT_NE(std::string(problem).find(c.problem), std::string::npos)
                << c.text << ": " << problem;
        }
    }
    double matrix[3][3] = {};
    ASSERT_EQ(parseMatrix("0,1,0;-1,0,0;0,0,1", matrix), nullptr);
    EXPECT_EQ(matrix[0][1], 1);
    EXPECT_EQ(matrix[1][0], -1);
    EXPECT_EQ(matrix[2][2], 1);
}

TEST(SysfsUdev, Properties) {
    const std::string entry =
        "I:4127\n"
        "E:ID_PATH=platform-MIRAACC:00\n"
        "E:ACCEL_MOUNT_MATRIX=0, 1, 0; -1, 0, 0; 0, 0, 1\n"
        "E:ACCEL_LOCATIONX=display\n"
        "XE:ACCEL_LOCATION=display\n"
        "E:EMPTY=\n"
        "E:ACCEL_LOCATION=base";  // the last line, without a line feed
    const struct {
        const char* key;
        bool found;
        const char* value;
    } cases[] = {
        {"ACCEL_MOUNT_MATRIX", true, "0, 1, 0; -1, 0, 0; 0, 0, 1"},
        {"ACCEL_LOCATION", true, "base"},
        {"EMPTY", true, ""},
        {"ID_PATH", true, "platform-MIRAACC:00"},
        {"ACCEL", false, ""},
        {"I", false, ""},
    };
    for (const auto& c : cases) {
        std::string value = "untouched";
        EXPECT_EQ(udevProperty(entry, c.key, value), c.found) << c.key;
        EXPECT_EQ(value, c.found ? c.value : "untouched") << c.key;
    }
    std::string value;
    EXPECT_FALSE(udevProperty("", "ACCEL_LOCATION", value));
}

TEST(SysfsUdev, DeviceNumbers) {
    EXPECT_TRUE(isDeviceNumber("234:5"));
    EXPECT_TRUE(isDeviceNumber("0:0"));
    for (const char* text :
         {"", "234", "234:", ":5", "a:5", "234:5x", "234:5:6", "234:5/../../etc", " 234:5"})
        EXPECT_FALSE(isDeviceNumber(text)) << text;
}

TEST(SysfsIio, DeviceNames) {
    const struct {
        const char* name;
        long number;
    } cases[] = {
        {"iio:device0", 0},   {"iio:device12", 12},          {"iio:device", -1},
        {"iio:devicex", -1},  {"iio:device1a", -1},          {"trigger0", -1},
        {"iio:device-1", -1}, {"iio:device99999999999", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(deviceNumber(c.name), c.number) << c.name;
}

TEST(SysfsIio, SignedReadingsPrintedUnsigned) {
    const struct {
        const char* scanType;
        long long reading;
        double value;
    } cases[] = {
        {"le:s16/32>>0", 65526, -10},    {"le:s16/32>>0", 32767, 32767},
        {"le:s16/32>>0", 32768, -32768}, {"le:s16/32>>0", 65536, 65536},  // beyond the width
        {"le:s16/32>>0", -10, -10},      {"be:s12/16>>4", 4095, -1},
        {"le:u16/32>>0", 65526, 65526},  {"", 65526, 65526},
        {"le:s99/128>>0", 65526, 65526},
    };
    for (const auto& c : cases) {
        IioAxis axis;
        axis.setScanType(c.scanType);
        EXPECT_EQ(axis.value(c.reading), c.value) << c.scanType << " " << c.reading;
    }
}

}  // namespace
