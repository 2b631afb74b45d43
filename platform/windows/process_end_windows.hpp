// SPDX-License-Identifier: MIT
// The end of the process by an exception, for the guard. Internal to the Windows files of
// the OS layer and the guard.
#pragma once

#include <windows.h>

namespace platform {

// Whether code is how this compiler's C++ runtime carries its exceptions (a throw, an
// unwind) as exceptions of the system's.
inline bool isCxxRuntimeException(DWORD code) {
    return code == 0x20474343 || code == 0x21474343 || code == 0x22474343;
}

// Ends the process with the code of an exception that the guard does not take, raised on
// this thread in a guarded call: after the last words of callAtUnhandledException once they
// are set up, at once before.
[[noreturn]] void endByException(DWORD code);

}  // namespace platform
