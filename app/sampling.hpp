// SPDX-License-Identifier: MIT
// The sampling loop: one line per sample on standard output, a pause after each.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/output.hpp"

class Accelerometer;

// Longest line: two 11-character numbers, ", " and the line end.
constexpr std::size_t longestSampleLine = 11 + 2 + 11 + sizeof BlockOutput::lineEnd - 1;
static_assert(longestSampleLine <= BlockOutput::longestLine,
              "a line fits its space in the block");

// Formats "first, second" and the line end into line (room for longestSampleLine); returns
// its length in bytes.
std::size_t formatSample(char* line, std::int32_t first, std::int32_t second);

enum class RunOutcome {
    completed,    // every sample taken and written
    writeFailed,  // writing to out failed; the platform's writeFailureReason() says why
    interrupted,  // an interrupt ended the run after a complete line
};

// Takes `repetitions` samples, writing each to out and pausing `interval` milliseconds
// after each, the last one included. An interval of 0 or less means no pause. Stops at once
// when a write fails or an interrupt is requested.
RunOutcome runSampling(Accelerometer& accelerometer, std::int32_t interval,
                       std::int32_t repetitions, BlockOutput& out);

// Whether the main thread is in the pause after a sample: the lines it holds are complete
// then. Safe to read on any thread and in a signal handler.
bool samplingPaused();
