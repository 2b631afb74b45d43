// SPDX-License-Identifier: MIT
// The notebook's two-axis accelerometer, read through the sensor library, relative to a
// zero reference taken when the object is built.
#pragma once

#include <cstdint>
#include <string>

#include "sensor/sensor_contract.hpp"
#include "sensor/sensor_library.hpp"

class Accelerometer {
public:
    // Binds the sensor library, then takes the zero reference and a first reading.
    Accelerometer();
    Accelerometer(const Accelerometer&) = delete;
    Accelerometer& operator=(const Accelerometer&) = delete;

    // Takes one reading and computes the two relative values. False when the sensor call
    // raised; the values then keep what the last successful Read left.
    bool Read() {
        std::int32_t fresh = 0;
        return took(sensorLibrary.call(sensorRecord, fresh));
    }
    // The same for a loop, with a recovery point of the loop's (guard.hpp): recovered
    // says that this reading's call did not come back (SensorLibrary::call).
    bool Read(guard::Point& point, bool recovered) {
        std::int32_t fresh = 0;
        return took(sensorLibrary.call(point, recovered, sensorRecord, fresh));
    }

    // Whether the library was bound. When not, bindingFailure() names what failed and why,
    // and the object must not be read.
    bool isBound() const { return sensorLibrary.bound(); }
    const std::string& bindingFailure() const { return sensorLibrary.failure(); }
    bool bindingLeftLibraryHalfLoaded() const { return sensorLibrary.leftHalfLoaded(); }

    // Releases the sensor library, as destruction would; false when the library faulted or
    // threw in its clean-up (told on standard error), after which nobody's clean-up should
    // run.
    bool releaseLibrary() { return sensorLibrary.release(); }

    // After a Read in the loop that returned false: tells on standard error, once a run,
    // what the call of this sample (0 for the first) raised and its number among the
    // library's calls, the zero reference's included. A library that faults on every call
    // would otherwise give lines of unchanging values with no word of why.
    __attribute__((cold, noinline)) void faultInSample(std::int32_t sample);

private:
    // After a call: when it came back, computes the two relative values.
    bool took(bool called) {
        if (!called) return false;
        firstValue = static_cast<std::int32_t>(sensorRecord.firstRaw()) + firstOffset;
        secondValue = static_cast<std::int32_t>(sensorRecord.secondRaw()) + secondOffset;
        return true;
    }

    // The zero reference: the readings of one call, when the library reports them fresh.
    // A call that raises or reports no fresh reading leaves the offsets at 0, so the values
    // are the raw readings themselves. After a zero reference one more reading is taken, so
    // that the values start close to 0 instead of at 0 before the first sample.
    void takeZeroReference();
    // Tells, on standard error, what the call numbered callNumber (from 1) raised, unless a
    // fault was told before.
    void tellFault(std::uint32_t callNumber);

    // In the order in which a reading builds up: the library and its entry, the record
    // that the entry fills, the zero-reference offsets and, last, the two values.
    SensorLibrary sensorLibrary;
    sensor::SensorRecord sensorRecord{};
    std::int32_t firstOffset = 0;
    std::int32_t secondOffset = 0;
    // The calls that the zero reference made, and whether a fault has been told.
    std::uint32_t zeroReferenceCalls = 0;
    bool faultTold = false;

public:
    // Relative values of the last successful Read; 0 before the first. The sampling loop
    // reads them directly after Read: they are plain public fields by design.
    std::int32_t firstValue = 0;
    std::int32_t secondValue = 0;
};
