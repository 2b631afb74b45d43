// SPDX-License-Identifier: MIT
// Interrupts and the pause on Windows. The system runs the console control handler on a
// thread of its own. The handler records the interrupt and sets an event; the pause is a
// wait on that event, so it ends as soon as the interrupt arrives, even when the interrupt
// came just before the pause began.
#include <windows.h>

#include "platform/error_output.hpp"
#include "platform/interrupts.hpp"
#include "platform/signal_safe.hpp"
#include "platform/windows/standard_output_windows.hpp"

namespace {

HANDLE interruptEvent = nullptr;
volatile LONG interrupts = 0;
void (*volatile lastWordsHook)() = nullptr;

// A console has no reader to blame: text selected in it (QuickEdit) or a pause (the Pause
// key, Ctrl-S) holds every write until it ends.
DWORD WINAPI sayStalled(void*) {
    (platform::Message() << platform::messagePrefix() << "interrupted while "
                         << (platform::standardOutputIsConsole()
                                 ? "the console took no readings for a second (text selected "
                                   "in it, or a pause, holds every write)"
                                 : "standard output took no readings for a second (its "
                                   "reader stopped reading)")
                         << "; the lines not yet written are lost")
        .say();
    return 0;
}

// After the first interrupt the run ends in order, once the write in progress is done. A
// write that stays the same for a second means that standard output takes no more (a pipe
// whose reader stopped reading): the run could not end, so it ends here as an interrupted
// run, and the lines not yet written are lost. Standard error may be the same pipe: the
// message gets a thread of its own and a second to go. Runs on a thread of its own, since
// the system calls the console handlers one at a time, and a second interrupt must still
// reach its handler.
DWORD WINAPI endWhenOutputStalls(void*) {
    constexpr DWORD step = 50;
    constexpr DWORD stall = 1000;
    // A second on the monotonic clock since the write last changed: each Sleep lasts whole
    // ticks of the system's timer, so counting them would make it longer.
    LONG seen = platform::standardOutputWrites();
    for (std::uint32_t since = platform::monotonicMilliseconds();
         platform::monotonicMilliseconds() - since < stall; Sleep(step)) {
        const LONG now = platform::standardOutputWrites();
        if ((now & 1) == 0 || now != seen) since = platform::monotonicMilliseconds();
        seen = now;
    }
    if (const HANDLE thread = CreateThread(nullptr, 0, sayStalled, nullptr, 0, nullptr))
        WaitForSingleObject(thread, stall);
    TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    return 0;
}

BOOL WINAPI onConsoleEvent(DWORD event) {
    // A logoff or a shutdown ends the process as soon as the handlers return, as closing
    // the console does: each takes the same path.
    const bool sessionEnds = event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT &&
        !sessionEnds)
        return FALSE;
    // A second interrupt ends the process at once, without the C runtime's clean-up, which
    // could wait for a lock that the main thread holds.
    if (InterlockedIncrement(&interrupts) > 1) {
        if (lastWordsHook) lastWordsHook();
        TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    }
    // What ends the session, said on standard error: the run's end is no interrupt of the
    // user's, and without it the system's own handler would end the process at once.
    if (sessionEnds)
        (platform::Message() << platform::messagePrefix() << "the run ends because "
                             << (event == CTRL_LOGOFF_EVENT ? "the user is logging off"
                                                            : "Windows is shutting down"))
            .say();
    SetEvent(interruptEvent);
    if (const HANDLE watch =
            CreateThread(nullptr, 0, endWhenOutputStalls, nullptr, 0, nullptr))
        CloseHandle(watch);
    // When the console closes or the session ends, the system ends the process as soon as
    // this handler returns; waiting here lets the run end in order on the main thread.
    if (event == CTRL_CLOSE_EVENT || sessionEnds)
        for (;;) Sleep(INFINITE);
    return TRUE;
}

}  // namespace

void platform::catchInterrupts(void (*lastWords)()) {
    if (interruptEvent) return;
    lastWordsHook = lastWords;
    interruptEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (interruptEvent) SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

bool platform::interruptRequested() { return interrupts != 0; }

void platform::endInterrupted() { ExitProcess(STATUS_CONTROL_C_EXIT); }

void platform::pause(std::uint32_t milliseconds) {
    if (!interruptEvent)
        Sleep(milliseconds);
    else if (!interruptRequested())
        WaitForSingleObject(interruptEvent, milliseconds);
}
