// SPDX-License-Identifier: MIT
// What newer Windows adds to KERNEL32, looked up when first needed, so that the tool starts
// on the oldest Windows it supports (32-bit XP SP3, 64-bit Vista) and uses each function
// where the system has it. Each stands in for the function of the same name and, where the
// system lacks it, fails as that function fails. Internal to the Windows files of the OS
// layer.
#pragma once

#include <windows.h>

namespace platform {

// The address of a KERNEL32 function, or null where this Windows lacks it.
FARPROC newerFunction(const char* name);

// SetThreadStackGuarantee (Vista; 64-bit XP): FALSE where the system lacks it.
BOOL setThreadStackGuarantee(ULONG* size);

// FlsAlloc and FlsSetValue (Vista; 64-bit XP): FLS_OUT_OF_INDEXES and FALSE where the
// system lacks them. Safe in a TLS callback: neither takes a lock of the tool's.
DWORD flsAlloc(PFLS_CALLBACK_FUNCTION callback);
BOOL flsSetValue(DWORD slot, void* value);

}  // namespace platform
