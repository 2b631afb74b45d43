// SPDX-License-Identifier: MIT
#include "platform/newer_windows.hpp"

FARPROC platform::newerFunction(const char* name) {
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    return kernel ? GetProcAddress(kernel, name) : nullptr;
}

bool platform::setThreadStackGuarantee(ULONG* size) {
    using Function = BOOL(WINAPI*)(ULONG*);
    const auto function = reinterpret_cast<Function>(
        reinterpret_cast<void*>(newerFunction("SetThreadStackGuarantee")));
    return function && function(size);
}

bool platform::setFiberLocalCallback(void(WINAPI* callback)(void*), void* value) {
    using Allocate = DWORD(WINAPI*)(void(WINAPI*)(void*));
    using Set = BOOL(WINAPI*)(DWORD, void*);
    const auto allocate =
        reinterpret_cast<Allocate>(reinterpret_cast<void*>(newerFunction("FlsAlloc")));
    const auto set =
        reinterpret_cast<Set>(reinterpret_cast<void*>(newerFunction("FlsSetValue")));
    if (!allocate || !set) return false;
    const DWORD slot = allocate(callback);
    return slot != FLS_OUT_OF_INDEXES && set(slot, value);
}
