// SPDX-License-Identifier: MIT
// What newer Windows adds to KERNEL32, looked up when first needed, so that the tool starts
// on the oldest Windows it supports (32-bit XP SP3, 64-bit Vista) and uses each function
// where the system has it. Internal to the Windows files of the OS layer.
#pragma once

#include <windows.h>

namespace platform {

// The address of a KERNEL32 function, or null where this Windows lacks it.
FARPROC newerFunction(const char* name);

// SetThreadStackGuarantee (Vista; 64-bit XP): false where the system lacks it.
bool setThreadStackGuarantee(ULONG* size);

// FlsAlloc, then FlsSetValue (Vista; 64-bit XP): a fiber-local slot holding value, whose
// callback the system calls when the thread ends. False where the system lacks them or has
// no slot left.
bool setFiberLocalCallback(void(WINAPI* callback)(void*), void* value);

}  // namespace platform
