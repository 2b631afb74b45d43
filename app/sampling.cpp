// SPDX-License-Identifier: MIT
#include "app/sampling.hpp"

#include <atomic>
#include <cstring>

#include "app/output.hpp"
#include "guard/guard.hpp"
#include "platform/interrupts.hpp"
#include "sensor/accelerometer.hpp"

namespace {

std::atomic<bool> paused{false};

// "00" to "99": a number is written two digits at a time, from its end.
constexpr char digitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

inline __attribute__((always_inline)) unsigned decimalLength(std::uint32_t value) {
    unsigned length = 1;
    for (;;) {
        if (value < 10) return length;
        if (value < 100) return length + 1;
        if (value < 1000) return length + 2;
        if (value < 10000) return length + 3;
        value /= 10000;
        length += 4;
    }
}

inline __attribute__((always_inline)) char* formatDecimal(char* out, std::int32_t value) {
    std::uint32_t magnitude = static_cast<std::uint32_t>(value);
    if (value < 0) {
        *out++ = '-';
        magnitude = 0u - magnitude;
    }
    char* const end = out + decimalLength(magnitude);
    char* at = end;
    while (magnitude >= 100) {
        at -= 2;
        std::memcpy(at, digitPairs + magnitude % 100 * 2, 2);
        magnitude /= 100;
    }
    if (magnitude >= 10)
        std::memcpy(at - 2, digitPairs + magnitude * 2, 2);
    else
        at[-1] = static_cast<char>('0' + magnitude);
    return end;
}

// formatSample, inlined into the loop even where the build has no link-time optimisation.
inline __attribute__((always_inline)) std::size_t formatLine(char* line, std::int32_t first,
                                                             std::int32_t second) {
    char* end = formatDecimal(line, first);
    *end++ = ',';
    *end++ = ' ';
    end = formatDecimal(end, second);
    std::memcpy(end, BlockOutput::lineEnd, sizeof BlockOutput::lineEnd - 1);
    end += sizeof BlockOutput::lineEnd - 1;
    return static_cast<std::size_t>(end - line);
}

// What a run needs, kept where its recovery point is. A call into the library that does not
// come back returns to that point, in runSampling's frame: what sampleFrom held in
// registers is gone then, and the run goes on from `taking`, which is volatile so that it
// is in memory at every call, as for setjmp.
struct Run {
    Accelerometer& accelerometer;
    BlockOutput& out;
    const std::int32_t interval;
    const std::int32_t repetitions;
    guard::Point point;
    volatile std::int32_t taking;
};

// The samples from `first` on. With recovered, the call of that sample did not come back:
// its line has the values of the last call that did. Kept out of runSampling, which holds
// the recovery point, so that the loop holds its state in registers: the compiler keeps in
// memory what a function with such a point holds at every call it makes. Holds the
// guard's catch of a forced unwind, inlined (guard::Point::call), which binds no object:
// the sanitizer's null-reference check would report it.
//
// Whoever edits this loop: a call that does not come back abandons this frame, with no
// destructor run, and all that it held. So it holds no object with a destructor (a string,
// a lock, a smart pointer: it would leak or stay held at each fault), and nothing that the
// run needs in order to go on but `run.taking`, the volatile written before each call.
__attribute__((noinline, no_sanitize("null"))) RunOutcome sampleFrom(Run& run,
                                                                     std::int32_t first,
                                                                     bool recovered) {
    Accelerometer& accelerometer = run.accelerometer;
    BlockOutput& out = run.out;
    const std::int32_t interval = run.interval;
    const std::int32_t repetitions = run.repetitions;
    if (!recovered && platform::interruptRequested()) return RunOutcome::interrupted;
    for (std::int32_t count = first; count < repetitions; ++count) {
        run.taking = count;
        if (__builtin_expect(!accelerometer.Read(run.point, recovered), 0))
            accelerometer.faultInSample(count);
        recovered = false;
        const std::size_t length =
            formatLine(out.lineSpace(), accelerometer.firstValue, accelerometer.secondValue);
        if (!out.addLine(length)) return RunOutcome::writeFailed;
        if (interval > 0) {
            paused.store(true, std::memory_order_relaxed);
            platform::pause(static_cast<std::uint32_t>(interval));
            paused.store(false, std::memory_order_relaxed);
        }
        if (platform::interruptRequested()) return RunOutcome::interrupted;
    }
    return RunOutcome::completed;
}

}  // namespace

std::size_t formatSample(char* line, std::int32_t first, std::int32_t second) {
    return formatLine(line, first, second);
}

RunOutcome runSampling(Accelerometer& accelerometer, std::int32_t interval,
                       std::int32_t repetitions, BlockOutput& out) {
    // One recovery point for the whole run (guard.hpp): this function's registers are saved
    // once, when it is entered, instead of once a reading.
    Run run{accelerometer, out, interval, repetitions, {}, 0};
    if (GUARD_POINT(run.point)) return sampleFrom(run, run.taking, true);
    return sampleFrom(run, 0, false);
}

bool samplingPaused() { return paused.load(std::memory_order_relaxed); }
