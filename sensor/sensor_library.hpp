// SPDX-License-Identifier: MIT
// The sensor library, bound: its handle and its entry, from binding to release.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "guard/guard.hpp"
#include "platform/library.hpp"
#include "platform/process_end.hpp"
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
    // fresh then holds its result. A child that the library forked in the call ends there
    // (platform::endIfForkedChild).
    bool call(sensor::SensorRecord& record, std::int32_t& fresh) {
        callInProgress.store(true, std::memory_order_relaxed);
        const guard::Outcome outcome = guard::call([&] { fresh = entry(&record); });
        callInProgress.store(false, std::memory_order_relaxed);
        platform::endIfForkedChild();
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
            callInProgress.store(true, std::memory_order_relaxed);
            outcome = point.call(entry, &record, &fresh);
        }
        callInProgress.store(false, std::memory_order_relaxed);
        platform::endIfForkedChild();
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
    static bool inCall() { return callInProgress.load(std::memory_order_relaxed); }

private:
    platform::LibraryHandle handle = nullptr;
    sensor::SensorEntry entry = nullptr;
    std::string bindingFailure;
    bool halfLoaded = false;
    guard::Outcome lastFault = guard::Outcome::returned;
    // Relaxed stores and loads, plain moves on x86 as the volatile before them were: a
    // signal handler on the main thread sees the store before the call, which the compiler
    // cannot move past a call of unknown code that may read it; another thread uses it only
    // to word a message, and reads nothing else through it, so it needs no ordering. Being
    // atomic, it is no data race, and it stays lock-free, as a signal handler needs.
    static std::atomic<bool> callInProgress;
    static_assert(std::atomic<bool>::is_always_lock_free);
};
