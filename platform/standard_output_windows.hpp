// SPDX-License-Identifier: MIT
// What the Windows files of the OS layer share about the standard handles. Internal to
// them.
#pragma once

#include <windows.h>

#include <cstddef>

namespace platform {

// Writes text to standard error with the system's own call, through Tiltlog's own
// duplicate of the handle (taken with standard output's, see standard_output_windows.cpp),
// and takes no lock of the C runtime's: for the ways out, which may run while another
// thread holds one.
void writeStandardError(const char* text, std::size_t length);

// A count of the writes to standard output begun so far, odd while one is in progress:
// the same odd value twice, some time apart, means that standard output stopped taking
// the readings (a pipe whose reader stopped reading).
LONG standardOutputWrites();

}  // namespace platform
