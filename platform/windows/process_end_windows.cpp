// SPDX-License-Identifier: MIT
// The process's end on Windows.
//
// exit(), ExitProcess and ExitThread: two callbacks of the system's, each covering what the
// other may miss, and whichever comes first calls the hook once:
// - a fiber-local-storage callback, set on the main thread and on each thread started
//   after it: Windows documents that it is called when the thread ends (ExitThread); Wine
//   also calls it for the thread that ends the process through ExitProcess or the C
//   runtime's exit(). On any thread but the main one it acts only once the main thread is
//   gone, as the process's end makes it: a thread of the library's own that just ends
//   ends nothing else;
// - a thread-local-storage callback of the executable, which Windows calls at process
//   detach, whoever calls ExitProcess or exit(), and at each thread's attach and detach
//   (Wine 8 calls an executable's TLS callbacks only at attach: there it sets the fiber
//   data of each new thread, and covers no end itself).
// The system's status is not known at that point: the hook is told 0, and its answer says
// only whether a run was going. When the main thread ends during a run while a thread of
// the library's own lives on, the process would live on with it: a thread of Tiltlog's
// waits for the main thread's end and then ends the process with its status.
//
// Exceptions that nothing takes: the guard hands on those it does not take in a call
// (endByException), and the process's unhandled-exception filter, which the system calls
// for an exception that no handler of its thread took, takes those of every other thread.
// Either writes the held lines when it can, says what happened and ends the process with
// the exception's code, without anyone's clean-up.
#include "platform/windows/process_end_windows.hpp"

#include <windows.h>

#include "platform/error_output.hpp"
#include "platform/process_end.hpp"
#include "platform/signal_safe.hpp"
#include "platform/windows/main_thread_windows.hpp"
#include "platform/windows/newer_windows.hpp"
#include "platform/windows/system_message_windows.hpp"

namespace {

int (*volatile lastWordsHook)(int status) = nullptr;
// One end of the process, told once. This is not the ways out's gate (the last words keep
// that): the system tells one end through two callbacks, and tells the end of each thread
// too, and the answer of the first call starts a thread; every later call would find the
// gate passed and start another.
volatile LONG called = 0;
DWORD fiberSlot = FLS_OUT_OF_INDEXES;

platform::HeldLines (*volatile writeHeldHook)(void (*stopMainThread)()) = nullptr;
const char* libraryName = "";
LPTOP_LEVEL_EXCEPTION_FILTER previousFilter = nullptr;

DWORD WINAPI endWithMainThread(void*) {
    DWORD status = 1;
    if (WaitForSingleObject(platform::mainThreadHandle(), INFINITE) != WAIT_OBJECT_0 ||
        !GetExitCodeThread(platform::mainThreadHandle(), &status))
        status = 1;
    TerminateProcess(GetCurrentProcess(), status);
    return status;
}

void callOnce() {
    if (!lastWordsHook || InterlockedExchange(&called, 1) != 0) return;
    const bool runWasGoing = lastWordsHook(0) != 0;
    // Under Wine this callback also comes when the whole process ends, whose other threads
    // are gone by then: a thread made then never runs, or finds the main thread's status
    // to be the process's own.
    if (runWasGoing && platform::onMainThread() && platform::mainThreadHandle()) {
        if (const HANDLE thread =
                CreateThread(nullptr, 0, endWithMainThread, nullptr, 0, nullptr))
            CloseHandle(thread);
    }
}

void WINAPI onFiberDataEnd(void*) {
    if (platform::onMainThread() ||
        WaitForSingleObject(platform::mainThreadHandle(), 0) == WAIT_OBJECT_0)
        callOnce();
}

void NTAPI onTlsEvent(void*, DWORD reason, void*) {
    if (reason == DLL_THREAD_ATTACH && fiberSlot != FLS_OUT_OF_INDEXES)
        platform::flsSetValue(fiberSlot, reinterpret_cast<void*>(1));
    if (reason == DLL_PROCESS_DETACH ||
        (reason == DLL_THREAD_DETACH && platform::onMainThread()))
        callOnce();
}

// Stops the main thread, unless it is the calling one, and returns once it has stopped.
void stopMainThread() {
    if (platform::onMainThread() || !platform::mainThreadHandle() ||
        SuspendThread(platform::mainThreadHandle()) == static_cast<DWORD>(-1))
        return;
    CONTEXT context{};
    context.ContextFlags = CONTEXT_CONTROL;
    GetThreadContext(platform::mainThreadHandle(), &context);  // returns once it has stopped
}

[[noreturn]] void endBy(DWORD code, bool inGuardedCall) {
    const DWORD thread = GetCurrentThreadId();
    const bool onMainThread = platform::onMainThread();
    // Before the last words are set up, the process ends at once. After, the hook passes
    // the ways out's gate: a second thread that faults meanwhile, or a way out of another
    // kind, waits there until the first has spoken.
    const platform::HeldLines held =
        writeHeldHook ? writeHeldHook(stopMainThread) : platform::HeldLines::spokenBefore;
    if (held != platform::HeldLines::spokenBefore) {
        // Built without the C runtime, which may hold a lock on the stopped main thread.
        platform::Message message;
        message << platform::messagePrefix();
        if (inGuardedCall) message << libraryName << " raised ";
        message << "exception ";
        message.hex(code) << platform::exceptionName(code);
        if (!inGuardedCall && !onMainThread) message << " on thread ";
        if (inGuardedCall)
            message << " during a call on the main thread, which ended the run";
        else if (onMainThread)
            message << " on the main thread ended the run";
        else
            message.decimal(thread) << ", not Tiltlog's main thread, ended the run";
        if (held == platform::HeldLines::written)
            message << "; the lines taken before it are written";
        else if (held == platform::HeldLines::lost)
            message << "; the lines held then could not be written and are lost";
        message.say();
    }
    TerminateProcess(GetCurrentProcess(), code);
    platform::waitForTheEnd();  // TerminateProcess does not return for the calling process
}

LONG WINAPI onUnhandledException(EXCEPTION_POINTERS* pointers) {
    const DWORD code = pointers->ExceptionRecord->ExceptionCode;
    // An uncaught C++ exception of this compiler's: its runtime's own way (the C
    // runtime's filter lets it continue, and std::terminate follows).
    if (platform::isCxxRuntimeException(code))
        return previousFilter ? previousFilter(pointers) : EXCEPTION_CONTINUE_SEARCH;
    endBy(code, false);
}

}  // namespace

// The loader finds the executable's TLS callbacks between the C runtime's .CRT$XLA and
// .CRT$XLZ markers.
extern "C" __attribute__((section(".CRT$XLT"), used))
const PIMAGE_TLS_CALLBACK tiltlogTlsCallback = onTlsEvent;

void platform::callAtProcessEnd(int (*lastWords)(int status)) {
    platform::recordMainThread();
    lastWordsHook = lastWords;
    // 32-bit XP has no fiber-local storage: the TLS callback alone covers the end there.
    const DWORD slot = platform::flsAlloc(onFiberDataEnd);
    if (slot != FLS_OUT_OF_INDEXES && platform::flsSetValue(slot, reinterpret_cast<void*>(1)))
        fiberSlot = slot;
}

void platform::callAtProcessEndBeforeLibraries() {
    // The executable's own folder, which holds the module; the file name replaced.
    static wchar_t path[32768];
    const DWORD room = sizeof path / sizeof path[0];
    const DWORD length = GetModuleFileNameW(nullptr, path, room);
    const wchar_t name[] = L"TiltlogEnd.dll";
    DWORD folder = length;
    while (folder > 0 && path[folder - 1] != L'\\' && path[folder - 1] != L'/') --folder;
    if (length == 0 || length >= room || folder + sizeof name / sizeof name[0] > room) return;
    for (DWORD i = 0; i < sizeof name / sizeof name[0]; ++i) path[folder + i] = name[i];
    const HMODULE module = LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) return;
    using Watch = void (*)(void (*)());
    if (const auto watch = reinterpret_cast<Watch>(
            reinterpret_cast<void*>(GetProcAddress(module, "tiltlogCallAtProcessEnd"))))
        watch(callOnce);
}

void platform::callAtUnhandledException(HeldLines (*writeHeld)(void (*stopMainThread)()),
                                        const char* library) {
    platform::recordMainThread();
    libraryName = library;
    writeHeldHook = writeHeld;
    previousFilter = SetUnhandledExceptionFilter(onUnhandledException);
}

void platform::endByException(DWORD code) { endBy(code, true); }

// The C runtime's signals are not the system's way of ending a process: nothing is watched.
void platform::watchEndings(bool (*)(const Ending&)) {}
