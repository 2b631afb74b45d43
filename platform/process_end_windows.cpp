// SPDX-License-Identifier: MIT
// The process's end on Windows. Two callbacks of the system's, each covering what the
// other may miss, and whichever comes first calls the hook once:
// - a fiber-local-storage callback, set on the main thread: Windows documents that it is
//   called when the thread ends (ExitThread); Wine also calls it when the process ends
//   through ExitProcess or the C runtime's exit();
// - a thread-local-storage callback of the executable, which Windows calls at process
//   detach, whoever calls ExitProcess or exit(), and at each thread's detach (Wine 8 calls
//   an executable's TLS callbacks only at attach, so under Wine it covers nothing).
// The system's status is not known at that point: the hook is told 0, and its answer is
// not used.
#include <windows.h>

#include "platform/newer_windows.hpp"
#include "platform/process_end.hpp"

namespace {

int (*volatile lastWordsHook)(int status) = nullptr;
volatile LONG called = 0;
DWORD mainThread = 0;

void callOnce() {
    if (lastWordsHook && InterlockedExchange(&called, 1) == 0) lastWordsHook(0);
}

void WINAPI onFiberDataEnd(void*) { callOnce(); }

void NTAPI onTlsEvent(void*, DWORD reason, void*) {
    if (reason == DLL_PROCESS_DETACH ||
        (reason == DLL_THREAD_DETACH && GetCurrentThreadId() == mainThread))
        callOnce();
}

}  // namespace

// The loader finds the executable's TLS callbacks between the C runtime's .CRT$XLA and
// .CRT$XLZ markers.
extern "C" __attribute__((section(".CRT$XLT"), used))
const PIMAGE_TLS_CALLBACK tiltlogTlsCallback = onTlsEvent;

void platform::callAtProcessEnd(int (*lastWords)(int status)) {
    mainThread = GetCurrentThreadId();
    lastWordsHook = lastWords;
    // 32-bit XP has no fiber-local storage: the TLS callback alone covers the end there.
    const DWORD slot = platform::flsAlloc(onFiberDataEnd);
    if (slot != FLS_OUT_OF_INDEXES) platform::flsSetValue(slot, reinterpret_cast<void*>(1));
}
