// SPDX-License-Identifier: MIT
// Faults that only Windows raises: exception codes that hardware cannot raise, raised with
// RaiseException, and faults that the library handles itself, with a frame-based handler of
// its own as a __try/__except block in a maker's library has.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "sim/faults.hpp"

// ---------------------------------------------------------------------------------------
// The library's own handler.
//
// handledFrame(kind) raises the fault named kind in a frame whose handler takes every
// error the system raises (the two top bits of the code set, as in 0xC0000005), as
// __except(EXCEPTION_EXECUTE_HANDLER) would, and lets everything else pass: warnings such
// as a breakpoint, and this compiler's C++ exceptions. It returns 1 when the fault did not
// happen, 0 when its handler took it. The handler sits in a frame nearer the fault than
// any caller's, so the system offers it the fault first.

extern "C" {
int handledFrame(const std::string* kind);
// Called from handledFrame.
void raiseInHandledFrame(const std::string* kind) { sim::raiseFault(*kind); }
}

namespace {

bool handlerTakes(const EXCEPTION_RECORD& record) {
    return (record.ExceptionFlags & EXCEPTION_UNWIND) == 0 &&
           (record.ExceptionCode >> 30) == 3;
}

}  // namespace

#if defined(_WIN64)
// On x64 the handler is named in the frame's unwind data. It unwinds the stack to
// handledLanding, which returns 0: the unwind restores the frame's registers as the
// compiler's own __except does.
extern "C" {
extern char handledLanding[];
EXCEPTION_DISPOSITION handledFrameHandler(EXCEPTION_RECORD* record, void* frame,
                                          CONTEXT* context, DISPATCHER_CONTEXT* dispatch) {
    if (!handlerTakes(*record)) return ExceptionContinueSearch;
    RtlUnwindEx(frame, handledLanding, record, nullptr, context, dispatch->HistoryTable);
    return ExceptionContinueSearch;  // not reached
}
}

__asm__(
    ".text\n"
    ".p2align 4\n"
    ".globl handledFrame\n"
    ".def handledFrame; .scl 2; .type 32; .endef\n"
    ".seh_proc handledFrame\n"
    "handledFrame:\n"
    "    subq $40, %rsp\n"
    "    .seh_stackalloc 40\n"
    "    .seh_endprologue\n"
    "    .seh_handler handledFrameHandler, @except\n"
    "    callq raiseInHandledFrame\n"  // kind stays in rcx
    "    movl $1, %eax\n"
    ".globl handledLanding\n"
    "handledLanding:\n"
    "    addq $40, %rsp\n"
    "    ret\n"
    ".seh_endproc\n");
#else
// On x86 the frame links a registration record (next, handler) at the head of the
// thread's chain, FS:[0], below its saved EBP, EBX, ESI and EDI. The handler calls the
// handlers of the records above it with the unwinding flag and takes them off the chain,
// then resumes at handledLanding with the frame's stack; handledLanding restores the
// registers, unlinks the record and returns 0.
//
// Frame, from EBP: saved EBP at 0, EBX at -4, ESI at -8, EDI at -12, the record at -20.
extern "C" {
extern char handledLanding[];
EXCEPTION_DISPOSITION handledFrameHandler(EXCEPTION_RECORD* record, void* frame,
                                          CONTEXT* context, void*) {
    if (!handlerTakes(*record)) return ExceptionContinueSearch;
    // Kept in memory: the system's RtlUnwind may come back with EBX, ESI and EDI changed.
    char* volatile recordAt = static_cast<char*>(frame);
    CONTEXT* volatile resumed = context;
    RtlUnwind(frame, nullptr, record, nullptr);
    resumed->Eip = reinterpret_cast<DWORD>(handledLanding);
    resumed->Esp = reinterpret_cast<DWORD>(recordAt);
    resumed->Ebp = reinterpret_cast<DWORD>(recordAt + 20);
    resumed->Eax = 0;
    return ExceptionContinueExecution;
}
}

__asm__(
    ".text\n"
    ".p2align 4\n"
    ".globl _handledFrame\n"
    ".def _handledFrame; .scl 2; .type 32; .endef\n"
    "_handledFrame:\n"
    "    pushl %ebp\n"
    "    movl %esp, %ebp\n"
    "    pushl %ebx\n"
    "    pushl %esi\n"
    "    pushl %edi\n"
    "    pushl $_handledFrameHandler\n"
    "    pushl %fs:0\n"
    "    movl %esp, %fs:0\n"
    "    pushl 8(%ebp)\n"  // leaves the stack 16-byte aligned at the call
    "    call _raiseInHandledFrame\n"
    "    movl $1, %eax\n"
    ".globl _handledLanding\n"
    "_handledLanding:\n"
    "    movl -20(%ebp), %ecx\n"
    "    movl %ecx, %fs:0\n"
    "    leal -12(%ebp), %esp\n"
    "    popl %edi\n"
    "    popl %esi\n"
    "    popl %ebx\n"
    "    popl %ebp\n"
    "    ret\n");
#endif

namespace sim {

namespace {

#if !defined(_WIN64)
// A record of the library's own on the 32-bit exception-registration chain, as a
// __try/__finally block pushes one: its handler declines every exception and runs the
// block's clean-up when the stack is unwound past it.
struct CleanUpRecord {
    CleanUpRecord* next;
    void* handler;
};

extern "C" EXCEPTION_DISPOSITION cleanUpOnUnwind(EXCEPTION_RECORD* record, void*, CONTEXT*,
                                                 void*) {
    if ((record->ExceptionFlags & EXCEPTION_UNWIND) != 0)
        std::fputs("simulated sensor: clean-up after a fault\n", stderr);
    return ExceptionContinueSearch;
}

// An access violation inside such a block.
void faultUnderCleanUp() {
    CleanUpRecord record{nullptr, reinterpret_cast<void*>(cleanUpOnUnwind)};
    __asm__ volatile("movl %%fs:0, %0\n\tmovl %1, %%fs:0"
                     : "=&r"(record.next)
                     : "r"(&record)
                     : "memory");
    raiseFault("access");
    __asm__ volatile("movl %0, %%fs:0" : : "r"(record.next) : "memory");
}
#endif

}  // namespace

namespace {

DWORD WINAPI raiseOnThread(void* kind) {
    raiseFault(*static_cast<const std::string*>(kind));
    return 0;
}

}  // namespace

// code=HEX raises that exception code; on 32-bit Windows, finally raises an access
// violation inside a clean-up block of the library's own; thread=KIND raises KIND on a
// thread of the library's own while the call waits for it. The library's own ways of
// ending the run: exitprocess=N and exitthread=N end the process or the calling thread with
// N, and block waits for ever, as a device that never answers. And what a library may do
// to the C runtime's standard output, which it shares with the tool: stdout=FILE sends it
// to FILE with freopen, as a library that logs to a file of its own does, and prints a
// line there; stdout=closed closes it.
bool raisePlatformFault(const std::string& kind) {
    if (kind.compare(0, 12, "exitprocess=") == 0)
        ExitProcess(std::strtoul(kind.c_str() + 12, nullptr, 10));
    if (kind.compare(0, 11, "exitthread=") == 0)
        ExitThread(std::strtoul(kind.c_str() + 11, nullptr, 10));
    if (kind == "block") {
        for (;;) Sleep(INFINITE);
    }
    if (kind.compare(0, 7, "thread=") == 0) {
        const std::string raised = kind.substr(7);
        const HANDLE thread = CreateThread(nullptr, 0, raiseOnThread,
                                           const_cast<std::string*>(&raised), 0, nullptr);
        if (!thread) return false;
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
        return true;
    }
    if (kind == "stdout=closed") return std::fclose(stdout) == 0;
    if (kind.compare(0, 7, "stdout=") == 0) {
        if (!std::freopen(kind.c_str() + 7, "w", stdout)) return false;
        std::printf("simulated sensor: logging to %s\n", kind.c_str() + 7);
        return std::fflush(stdout) == 0;
    }
#if !defined(_WIN64)
    if (kind == "finally") {
        faultUnderCleanUp();
        return true;
    }
#endif
    if (kind.compare(0, 5, "code=") != 0) return false;
    char* end = nullptr;
    const unsigned long code = std::strtoul(kind.c_str() + 5, &end, 16);
    if (end == kind.c_str() + 5 || *end != '\0') return false;
    RaiseException(static_cast<DWORD>(code), 0, 0, nullptr);
    return true;
}

bool raiseHandledProcessorFault(const std::string& kind) { return handledFrame(&kind) == 0; }

namespace {

HANDLE backgroundThread = nullptr;

DWORD WINAPI linger(void*) {
    for (;;) Sleep(INFINITE);
}

}  // namespace

// linger: a thread of the library's own that lives until the process ends, as a library's
// device watcher does.
bool startBackground(const std::string& kind) {
    if (kind != "linger" || backgroundThread) return false;
    backgroundThread = CreateThread(nullptr, 0, linger, nullptr, 0, nullptr);
    return backgroundThread != nullptr;
}

// The thread waits in the system, never in the library's code: the library may be
// released while it waits, and the process's end takes it.
void stopBackground() {}

}  // namespace sim
