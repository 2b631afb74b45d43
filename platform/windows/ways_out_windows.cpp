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

// GetTickCount, on every Windows the tool runs on (GetTickCount64 is Vista's): its wrap
// after 49.7 days is that of the 32 bits the callers take differences of.
std::uint32_t platform::monotonicMilliseconds() { return GetTickCount(); }

void platform::waitForTheEnd() {
    for (;;) Sleep(INFINITE);
}
