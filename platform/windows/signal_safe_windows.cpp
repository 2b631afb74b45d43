// SPDX-License-Identifier: MIT
// The signal-safe steps on Windows: the system's own calls only.
#include <windows.h>

#include "platform/signal_safe.hpp"
#include "platform/windows/main_thread_windows.hpp"
#include "platform/windows/standard_output_windows.hpp"

namespace {

// The main thread, kept once: its id, taken by static initialisation, which runs on it; and
// a handle to it, taken when the ways out are set up.
DWORD mainThread = GetCurrentThreadId();
HANDLE mainHandle = nullptr;

}  // namespace

bool platform::onMainThread() { return GetCurrentThreadId() == mainThread; }

void platform::recordMainThread() {
    if (mainHandle) return;
    const HANDLE process = GetCurrentProcess();
    if (!DuplicateHandle(process, GetCurrentThread(), process, &mainHandle, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        mainHandle = nullptr;
}

HANDLE platform::mainThreadHandle() { return mainHandle; }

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
