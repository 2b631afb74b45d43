// SPDX-License-Identifier: MIT
// A console shows bytes in its own code page, which cannot hold every name; its wide calls
// show them all.
#include <windows.h>

#include <cstdio>

#include "platform/error_output.hpp"
#include "platform/ways_out.hpp"
#include "platform/windows/wide_windows.hpp"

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
