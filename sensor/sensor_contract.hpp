// SPDX-License-Identifier: MIT
// The binding contract of the sensor library: its file name, its entry, the calling
// convention and the 20-byte record that the entry fills.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32) && !defined(_WIN64)
#define SENSOR_API __stdcall
#else
#define SENSOR_API
#endif

// How a sensor library exports its entry: with C linkage, visible outside the library.
//   SENSOR_EXPORT std::int32_t SENSOR_API ShockproofGetAccelerometerData(void* record)
#if defined(_WIN32)
#define SENSOR_EXPORT extern "C" __declspec(dllexport)
#else
#define SENSOR_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace sensor {

constexpr const char* libraryName = "Sensor.dll";
constexpr const char* entryName = "ShockproofGetAccelerometerData";

// Non-zero result: the record holds a fresh reading.
using SensorEntry = std::int32_t(SENSOR_API*)(void* record);

// 20 bytes, filled by the entry. Bytes 4-5 and 6-7 hold the two raw axis readings as
// little-endian unsigned 16-bit numbers; the rest belongs to the library.
struct SensorRecord {
    unsigned char bytes[20];

    static constexpr std::size_t firstRawOffset = 4;
    static constexpr std::size_t secondRawOffset = 6;

    std::uint16_t rawAt(std::size_t offset) const {
        return static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
    }
    void setRawAt(std::size_t offset, std::uint16_t raw) {
        bytes[offset] = static_cast<unsigned char>(raw & 0xFF);
        bytes[offset + 1] = static_cast<unsigned char>(raw >> 8);
    }
    std::uint16_t firstRaw() const { return rawAt(firstRawOffset); }
    std::uint16_t secondRaw() const { return rawAt(secondRawOffset); }
};
static_assert(sizeof(SensorRecord) == 20, "the sensor record is 20 bytes");

}  // namespace sensor
