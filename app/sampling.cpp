// SPDX-License-Identifier: MIT
#include "app/sampling.hpp"

#include <atomic>

#include "app/output.hpp"
#include "platform/interrupts.hpp"
#include "sensor/accelerometer.hpp"

namespace {

std::atomic<bool> paused{false};

char* formatDecimal(char* out, std::int32_t value) {
    std::uint32_t magnitude = static_cast<std::uint32_t>(value);
    if (value < 0) {
        *out++ = '-';
        magnitude = 0u - magnitude;
    }
    char digits[10];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    while (count > 0) *out++ = digits[--count];
    return out;
}

}  // namespace

std::size_t formatSample(char* line, std::int32_t first, std::int32_t second) {
    char* end = formatDecimal(line, first);
    *end++ = ',';
    *end++ = ' ';
    end = formatDecimal(end, second);
    *end++ = '\n';
    return static_cast<std::size_t>(end - line);
}

RunOutcome runSampling(Accelerometer& accelerometer, std::int32_t interval,
                       std::int32_t repetitions, BlockOutput& out) {
    for (std::int32_t count = 0; count < repetitions; ++count) {
        if (platform::interruptRequested()) return RunOutcome::interrupted;
        accelerometer.Read();
        const std::size_t length =
            formatSample(out.lineSpace(), accelerometer.firstValue, accelerometer.secondValue);
        if (!out.addLine(length)) return RunOutcome::writeFailed;
        if (interval > 0) {
            paused.store(true, std::memory_order_relaxed);
            platform::pause(static_cast<std::uint32_t>(interval));
            paused.store(false, std::memory_order_relaxed);
        }
    }
    return platform::interruptRequested() ? RunOutcome::interrupted : RunOutcome::completed;
}

bool samplingPaused() { return paused.load(std::memory_order_relaxed); }
