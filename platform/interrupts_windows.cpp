// SPDX-License-Identifier: MIT
// Interrupts and the pause on Windows. The system runs the console control handler on a
// thread of its own. The handler records the interrupt and sets an event; the pause is a
// wait on that event, so it ends as soon as the interrupt arrives, even when the interrupt
// came just before the pause began.
#include <windows.h>

#include "platform/interrupts.hpp"

namespace {

HANDLE interruptEvent = nullptr;
volatile LONG interrupts = 0;
void (*volatile lastWordsHook)() = nullptr;

BOOL WINAPI onConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    // A second interrupt ends the process at once, without the C runtime's clean-up, which
    // could wait for a lock that the main thread holds.
    if (InterlockedIncrement(&interrupts) > 1) {
        if (lastWordsHook) lastWordsHook();
        TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    }
    SetEvent(interruptEvent);
    // When the console closes, the system ends the process as soon as this handler
    // returns; waiting here lets the run end in order on the main thread.
    if (event == CTRL_CLOSE_EVENT)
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
