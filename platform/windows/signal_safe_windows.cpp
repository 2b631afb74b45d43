// SPDX-License-Identifier: MIT
// The signal-safe steps on Windows: the system's own calls only.
#include <windows.h>

#include "platform/signal_safe.hpp"
#include "platform/windows/standard_output_windows.hpp"

namespace {

DWORD mainThread = GetCurrentThreadId();  // static initialisation runs on the main thread

}  // namespace

bool platform::onMainThread() { return GetCurrentThreadId() == mainThread; }

void platform::writeStandardError(const char* text, std::size_t length) {
    const HANDLE error = ownStandardError();
    DWORD written = 0;
    while (length > 0 &&
           WriteFile(error, text, static_cast<DWORD>(length), &written, nullptr) &&
           written > 0) {
        text += written;
        length -= written;
    }
}

void platform::waitBriefly() { Sleep(1); }

// GetTickCount, on every Windows the tool runs on (GetTickCount64 is Vista's): its wrap
// after 49.7 days is that of the 32 bits the callers take differences of.
std::uint32_t platform::monotonicMilliseconds() { return GetTickCount(); }

void platform::waitForTheEnd() {
    for (;;) Sleep(INFINITE);
}
