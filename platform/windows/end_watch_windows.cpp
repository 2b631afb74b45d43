// SPDX-License-Identifier: MIT
// TiltlogEnd.dll, a module of Tiltlog's own beside Tiltlog.exe, loaded right after the
// sensor library (process_end_windows.cpp). When the process ends, the system runs each
// DLL's DLL_PROCESS_DETACH in the reverse of the order in which the DLLs were initialised,
// and only then the executable's TLS callbacks: this module's detach therefore comes before
// the sensor library's, and before that of every DLL the library loaded with it. The hook
// it is given writes the held lines there, before the library's own shutdown code can take
// a lock that an ended thread held (which makes the system end the process at once) or wait
// for ever.
#include <windows.h>

namespace {

void (*volatile processEnds)() = nullptr;

}  // namespace

// Has hook called when the process ends (not when the module is unloaded before).
extern "C" __declspec(dllexport) void tiltlogCallAtProcessEnd(void (*hook)()) {
    processEnds = hook;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    // A reserved pointer: the process is ending, not the module being unloaded.
    if (reason == DLL_PROCESS_DETACH && reserved != nullptr && processEnds) processEnds();
    return TRUE;
}
