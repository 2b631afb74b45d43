// SPDX-License-Identifier: MIT
// The sensor library, bound: its handle and its entry, from binding to release.
#pragma once

#include <cstdint>
#include <string>

#include "guard/guard.hpp"
#include "platform/library.hpp"
#include "sensor/sensor_contract.hpp"

class SensorLibrary {
public:
    // Finds Sensor.dll, loads it and looks up its entry. Loading runs the library's own
    // initialisation, under the fault guard. When binding fails, bound() is false and
    // failure() says what failed and why.
    SensorLibrary();
    // Releases the library if release() has not.
    ~SensorLibrary() { release(); }
    SensorLibrary(const SensorLibrary&) = delete;
    SensorLibrary& operator=(const SensorLibrary&) = delete;

    bool bound() const { return entry != nullptr; }
    const std::string& failure() const { return bindingFailure; }
    // Whether the library faulted or threw while it loaded: its state, and the loader's,
    // cannot be trusted, so the process must end without running anyone's clean-up.
    bool leftHalfLoaded() const { return halfLoaded; }

    // Calls the entry with the record, under the guard. True when the call came back;
    // fresh then holds its result.
    bool call(sensor::SensorRecord& record, std::int32_t& fresh) {
        callInProgress = true;
        const guard::Outcome outcome = guard::call([&] { fresh = entry(&record); });
        callInProgress = false;
        if (outcome == guard::Outcome::returned) return true;
        lastFault = outcome;
        return false;
    }
    // The same, with the entry called directly and point as its recovery point, set in a
    // frame that makes or calls a loop of readings (guard.hpp). With recovered, this
    // reading's call was made once and did not come back, GUARD_POINT(point) yielded true,
    // and this returns false at once.
    bool call(guard::Point& point, bool recovered, sensor::SensorRecord& record,
              std::int32_t& fresh) {
        guard::Outcome outcome;
        if (recovered) {
            outcome = point.caught();
        } else {
            callInProgress = true;
            outcome = point.call(entry, &record, &fresh);
        }
        callInProgress = false;
        if (__builtin_expect(outcome == guard::Outcome::returned, 1)) return true;
        lastFault = outcome;
        return false;
    }
    // What the last call that did not come back raised.
    guard::Outcome lastFaultRaised() const { return lastFault; }

    // Releases the library, once, under the fault guard. False when it faulted or threw in
    // its clean-up, which is told on standard error: the loader's state cannot be trusted
    // then, and the process should end without running anyone's clean-up.
    bool release();

    // Whether the main thread is inside a call of the library's, which the last words say
    // and use to tell the library's doing from an outsider's. Static, because a signal
    // handler asks, and there is only ever one library bound.
    static bool inCall() { return callInProgress; }

private:
    platform::LibraryHandle handle = nullptr;
    sensor::SensorEntry entry = nullptr;
    std::string bindingFailure;
    bool halfLoaded = false;
    guard::Outcome lastFault = guard::Outcome::returned;
    static volatile bool callInProgress;
};
