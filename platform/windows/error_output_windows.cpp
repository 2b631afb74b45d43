// SPDX-License-Identifier: MIT
// A console shows bytes in its own code page, which cannot hold every name; its wide calls
// show them all. A Windows user types the program's name in any case, with or without .exe:
// its messages keep the one name.
#include <windows.h>

#include <cstdio>

#include "platform/error_output.hpp"
#include "platform/signal_safe.hpp"
#include "platform/windows/wide_windows.hpp"

void platform::nameProgram(const char*) {}

const char* platform::messagePrefix() { return "Tiltlog: "; }

void platform::writeError(const std::string& text) {
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (error != INVALID_HANDLE_VALUE && GetConsoleMode(error, &mode)) {
        std::fflush(stderr);
        const std::wstring wide = widen(text);
        DWORD written = 0;
        if (WriteConsoleW(error, wide.data(), static_cast<DWORD>(wide.size()), &written,
                          nullptr))
            return;
    }
    platform::writeStandardError(text.data(), text.size());
}
