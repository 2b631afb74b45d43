// SPDX-License-Identifier: MIT
// What the Windows files of the OS layer share about the standard handles; writing to
// standard error is in signal_safe.hpp. Internal to them.
#pragma once

#include <windows.h>

namespace platform {

// A count of the writes to standard output begun so far, odd while one is in progress:
// the same odd value twice, some time apart, means that standard output stopped taking
// the readings (a pipe whose reader stopped reading).
LONG standardOutputWrites();

// Whether standard output is a console, whose writes wait while text is selected in it
// (QuickEdit) or it is paused, with no reader to blame.
bool standardOutputIsConsole();

// Tiltlog's own duplicate of the standard error handle, taken at start
// (setUpStandardStreams), which writeStandardError writes to.
HANDLE ownStandardError();

}  // namespace platform
