// SPDX-License-Identifier: MIT
// The process's main thread, kept once (signal_safe_windows.cpp): its id answers
// onMainThread (signal_safe.hpp); a handle lets the ways out wait for it and stop it.
// Internal to the Windows files of the OS layer.
#pragma once

#include <windows.h>

namespace platform {

// Takes a handle to the calling thread, the main one, unless one is taken already.
void recordMainThread();

// That handle, or nullptr before recordMainThread or when it could not be taken. Safe in a
// signal handler.
HANDLE mainThreadHandle();

}  // namespace platform
