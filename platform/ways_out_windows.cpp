// SPDX-License-Identifier: MIT
// The ways out on Windows. The C runtime's signals are not the system's way of ending a
// process: nothing is watched here yet, and the steps the last words take are the
// system's own calls.
#include <windows.h>

#include "platform/ways_out.hpp"

namespace {

DWORD mainThread = GetCurrentThreadId();  // static initialisation runs on the main thread

}  // namespace

void platform::watchEndings(void (*)(const Ending&)) {}

bool platform::onMainThread() { return GetCurrentThreadId() == mainThread; }

void platform::writeStandardError(const char* text, std::size_t length) {
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    while (length > 0) {
        DWORD written = 0;
        if (!WriteFile(error, text, static_cast<DWORD>(length), &written, nullptr) ||
            written == 0)
            return;
        text += written;
        length -= written;
    }
}

void platform::waitBriefly() { Sleep(1); }
