// SPDX-License-Identifier: MIT
#include "platform/windows/newer_windows.hpp"

namespace {

// A function of KERNEL32, kept once found; null where the system lacks it, which is then
// asked again. Two threads that look it up at once find the same address: no lock is held.
template <typename Function>
Function lookUp(const char* name, Function& found) {
    if (!found)
        found =
            reinterpret_cast<Function>(reinterpret_cast<void*>(platform::newerFunction(name)));
    return found;
}

BOOL(WINAPI* stackGuarantee)(ULONG*) = nullptr;
DWORD(WINAPI* fiberAlloc)(PFLS_CALLBACK_FUNCTION) = nullptr;
BOOL(WINAPI* fiberSetValue)(DWORD, void*) = nullptr;

}  // namespace

FARPROC platform::newerFunction(const char* name) {
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    return kernel ? GetProcAddress(kernel, name) : nullptr;
}

BOOL platform::setThreadStackGuarantee(ULONG* size) {
    const auto function = lookUp("SetThreadStackGuarantee", stackGuarantee);
    return function ? function(size) : FALSE;
}

DWORD platform::flsAlloc(PFLS_CALLBACK_FUNCTION callback) {
    const auto function = lookUp("FlsAlloc", fiberAlloc);
    return function ? function(callback) : FLS_OUT_OF_INDEXES;
}

BOOL platform::flsSetValue(DWORD slot, void* value) {
    const auto function = lookUp("FlsSetValue", fiberSetValue);
    return function ? function(slot, value) : FALSE;
}
