// SPDX-License-Identifier: MIT
// The ways out on Windows. The C runtime's signals are not the system's way of ending a
// process: nothing is watched here yet, and the steps the last words take are the
// system's own calls.
#include <windows.h>

#include "platform/ways_out.hpp"

namespace {

DWORD mainThread = GetCurrentThreadId();  // static initialisation runs on the main thread

}  // namespace

void platform::watchEndings(bool (*)(const Ending&)) {}

bool platform::onMainThread() { return GetCurrentThreadId() == mainThread; }

void platform::waitBriefly() { Sleep(1); }
