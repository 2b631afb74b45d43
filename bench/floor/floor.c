// SPDX-License-Identifier: MIT
/* The floor: the fastest honest program that does the tool's observable work.
 *
 * It loads Sensor.dll from its own folder, resolves the entry and calls it through the
 * pointer exactly as the tool does: once for the zero reference, once more right after it
 * when the reference was fresh, then once a sample. Each sample becomes the same line
 * ("first, second" relative to the reference), formatted two digits at a time straight into
 * the output block; a Windows line ends in CR LF, written there in place. Lines go out with
 * write(2) (WriteFile on Windows): one call a line on a character device, otherwise blocks of
 * whole lines of at most 512 characters, a line end counted as one. A write that fails ends
 * the run with status 1. After each sample it pauses for the interval with clock_nanosleep
 * (Sleep on Windows), and not at all at an interval of 0 or less.
 *
 * Built with FLOOR_GUARD=1 it also survives faults in the library, with the cheapest guard
 * that really recovers. POSIX: the handlers are installed once, a per-thread flag is set
 * around each call, and a fault while the flag is set jumps back to a recovery point taken
 * once before the run (the run's state lives in memory that the library could reach, so
 * it is current at every call). Windows: a frame of its own around each call whose unwind
 * data names the handler, as the tool's guard is. A call that does not come back leaves
 * the values as they were, as in the tool.
 * Usage: floor INTERVAL SAMPLES (the tool's order). */
#if !defined(_WIN32)
#define _GNU_SOURCE
#endif
#include <stdint.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <errno.h>
#include <setjmp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#endif

#ifndef FLOOR_GUARD
#define FLOOR_GUARD 0
#endif

#if defined(_WIN32) && !defined(_WIN64)
#define SENSOR_API __stdcall
#else
#define SENSOR_API
#endif
typedef int32_t(SENSOR_API* SensorEntry)(void* record);

enum { BLOCK = 512, LONGEST_LINE = 32 };

/* Windows programs write text: a line ends with a carriage return and a line feed. */
#if defined(_WIN32)
#define LINE_END "\r\n"
#else
#define LINE_END "\n"
#endif
enum Phase { REFERENCE, READ_AFTER_REFERENCE, SAMPLING };

/* The whole state of a run. It is visible outside this file, so the compiler keeps it
 * current in memory at every call into the library: a recovered fault resumes from it. */
struct Run {
    SensorEntry entry;
    unsigned char record[20];
    int32_t first_offset, second_offset, first, second;
    int32_t interval, samples, done;
    enum Phase phase;
    int unbuffered;
    uint32_t filled;                        /* bytes in the block */
    uint32_t characters;                    /* the same, each line end counted once */
    char block[2 * (BLOCK + LONGEST_LINE)]; /* room for a CR besides every character */
} run;

static int32_t raw_at(int offset) { return run.record[offset] | run.record[offset + 1] << 8; }

/* The tool's reading of a number: leading blanks, a sign, digits, wrapping on overflow. */
static int32_t parse_decimal(const char* text) {
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
    int negative = 0;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    uint32_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) value = value * 10u + (uint32_t)(*text - '0');
    return (int32_t)(negative ? 0u - value : value);
}

/* Two digits at a time from a table of "00" to "99", as the fastest formatters do: the
 * length first, then the digits from the end. */
static const char digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

static unsigned decimal_length(uint32_t value) {
    unsigned length = 1;
    for (;;) {
        if (value < 10) return length;
        if (value < 100) return length + 1;
        if (value < 1000) return length + 2;
        if (value < 10000) return length + 3;
        value /= 10000;
        length += 4;
    }
}

static char* put_decimal(char* out, int32_t value) {
    uint32_t magnitude = (uint32_t)value;
    if (value < 0) {
        *out++ = '-';
        magnitude = 0u - magnitude;
    }
    char* const end = out + decimal_length(magnitude);
    char* at = end;
    while (magnitude >= 100) {
        at -= 2;
        memcpy(at, digit_pairs + magnitude % 100 * 2, 2);
        magnitude /= 100;
    }
    if (magnitude >= 10) {
        memcpy(at - 2, digit_pairs + magnitude * 2, 2);
    } else {
        at[-1] = (char)('0' + magnitude);
    }
    return end;
}

/* ---- the system: output, pause, loading, the guard ---------------------------------- */

static void say(const char* text) {
#if defined(_WIN32)
    DWORD wrote;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, (DWORD)strlen(text), &wrote, NULL);
#else
    if (write(2, text, strlen(text)) < 0) { /* nothing more to say */
    }
#endif
}

#if defined(_WIN32)
static HANDLE out;

static void set_up_output(void) {
    out = GetStdHandle(STD_OUTPUT_HANDLE);
    run.unbuffered = GetFileType(out) == FILE_TYPE_CHAR;
}

static int write_all(const char* data, uint32_t length) {
    while (length > 0) {
        DWORD wrote = 0;
        if (!WriteFile(out, data, length, &wrote, NULL)) return 0;
        data += wrote;
        length -= wrote;
    }
    return 1;
}

static void pause_after_sample(void) {
    if (run.interval > 0) Sleep((DWORD)run.interval); /* 0 or less: no pause, as the tool */
}

static SensorEntry bind_entry(void) {
    HMODULE library = LoadLibraryA("Sensor.dll"); /* the executable's folder comes first */
    return library ? (SensorEntry)(void (*)(void))GetProcAddress(
                         library, "ShockproofGetAccelerometerData")
                   : NULL;
}
#else
static void set_up_output(void) {
    struct stat status;
    run.unbuffered = fstat(1, &status) == 0 && S_ISCHR(status.st_mode);
}

static int write_all(const char* data, uint32_t length) {
    while (length > 0) {
        const ssize_t wrote = write(1, data, length);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return 0;
        }
        data += wrote;
        length -= (uint32_t)wrote;
    }
    return 1;
}

static void pause_after_sample(void) {
    if (run.interval <= 0) return;
    const struct timespec wait = {run.interval / 1000, run.interval % 1000 * 1000000L};
    clock_nanosleep(CLOCK_MONOTONIC, 0, &wait, NULL);
}

static SensorEntry bind_entry(void) {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - sizeof "Sensor.dll");
    if (length <= 0) return NULL;
    char* name = memrchr(path, '/', (size_t)length) + 1;
    memcpy(name, "Sensor.dll", sizeof "Sensor.dll");
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    return library ? (SensorEntry)dlsym(library, "ShockproofGetAccelerometerData") : NULL;
}
#endif

static void write_failed(void) {
    say("floor: cannot write the readings to standard output\n");
#if defined(_WIN32)
    ExitProcess(1);
#else
    _exit(1);
#endif
}

#if FLOOR_GUARD && !defined(_WIN32)
static __thread volatile sig_atomic_t in_library;
static sigjmp_buf recovery;

static void on_fault(int signal, siginfo_t* info, void* context) {
    (void)context;
    if (in_library && info->si_code > 0) {
        in_library = 0;
        siglongjmp(recovery, 1); /* SA_NODEFER: the signal was never blocked */
    }
    struct sigaction default_action;
    memset(&default_action, 0, sizeof default_action);
    default_action.sa_handler = SIG_DFL;
    sigaction(signal, &default_action, NULL);
    if (info->si_code <= 0) raise(signal);
}

static void install_guard(void) {
    static char alternate_stack[64 * 1024]; /* room for the handler after a stack overflow */
    stack_t stack = {.ss_sp = alternate_stack, .ss_size = sizeof alternate_stack};
    sigaltstack(&stack, NULL);
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = on_fault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, NULL);
    sigaction(SIGBUS, &action, NULL);
    sigaction(SIGFPE, &action, NULL);
    sigaction(SIGILL, &action, NULL);
}

/* 1 when the call came back; a fault does not come back here but to the recovery point. */
static int call_entry(int32_t* fresh) {
    in_library = 1;
    *fresh = run.entry(run.record);
    in_library = 0;
    return 1;
}
#elif FLOOR_GUARD && defined(_WIN32)
/* guard_call(entry, record) calls the entry in a frame whose unwind data names
 * guard_handler; a guarded exception unwinds to guard_landing, which returns 0. */
int guard_call(SensorEntry entry, void* record, int32_t* fresh);
extern char guard_landing[];
#if defined(_WIN64)
__asm__(
    ".text\n"
    ".p2align 4\n"
    ".globl guard_call\n"
    ".def guard_call; .scl 2; .type 32; .endef\n"
    ".seh_proc guard_call\n"
    "guard_call:\n"
    "    pushq %rbx\n"
    "    .seh_pushreg %rbx\n"
    "    subq $32, %rsp\n"
    "    .seh_stackalloc 32\n"
    "    .seh_endprologue\n"
    "    .seh_handler guard_handler, @except\n"
    "    movq %r8, %rbx\n"
    "    movq %rcx, %rax\n"
    "    movq %rdx, %rcx\n"
    "    callq *%rax\n"
    "    movl %eax, (%rbx)\n"
    "    movl $1, %eax\n"
    ".globl guard_landing\n"
    "guard_landing:\n"
    "    addq $32, %rsp\n"
    "    popq %rbx\n"
    "    ret\n"
    ".seh_endproc\n");

EXCEPTION_DISPOSITION guard_handler(EXCEPTION_RECORD* record, void* frame, CONTEXT* context,
                                    DISPATCHER_CONTEXT* dispatch) {
    if ((record->ExceptionFlags & EXCEPTION_UNWIND) ||
        record->ExceptionCode != EXCEPTION_ACCESS_VIOLATION)
        return ExceptionContinueSearch;
    RtlUnwindEx(frame, guard_landing, record, NULL, context, dispatch->HistoryTable);
    return ExceptionContinueSearch;
}
#else
/* 32-bit: the frame registers guard_handler on the thread's handler list at fs:0. The
 * handler unwinds the frames inside the call and resumes at guard_landing with the
 * frame's own stack. */
__asm__(
    ".text\n"
    ".p2align 4\n"
    ".globl _guard_call\n"
    "_guard_call:\n"
    "    pushl %ebp\n"
    "    movl %esp, %ebp\n"
    "    pushl %ebx\n"
    "    pushl %esi\n"
    "    pushl %edi\n"
    "    pushl %ebp\n"            /* frame+8: the frame pointer to restore */
    "    pushl $_guard_handler\n" /* frame+4 */
    "    pushl %fs:0\n"           /* frame+0: the next registration */
    "    movl %esp, %fs:0\n"
    "    pushl 12(%ebp)\n"
    "    call *8(%ebp)\n" /* __stdcall: the entry pops its argument */
    "    movl 16(%ebp), %ecx\n"
    "    movl %eax, (%ecx)\n"
    "    movl $1, %eax\n"
    ".globl _guard_landing\n"
    "_guard_landing:\n"
    "    popl %ecx\n"
    "    movl %ecx, %fs:0\n"
    "    addl $8, %esp\n"
    "    popl %edi\n"
    "    popl %esi\n"
    "    popl %ebx\n"
    "    popl %ebp\n"
    "    ret\n");

EXCEPTION_DISPOSITION __cdecl guard_handler(EXCEPTION_RECORD* record, void* frame,
                                            CONTEXT* context, void* dispatch) {
    (void)dispatch;
    if ((record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) ||
        record->ExceptionCode != EXCEPTION_ACCESS_VIOLATION)
        return ExceptionContinueSearch;
    RtlUnwind(frame, NULL, record, NULL); /* the frames inside the call, not ours */
    context->Esp = (DWORD)(uintptr_t)frame;
    context->Ebp = ((DWORD*)frame)[2];
    context->Eax = 0;
    context->Eip = (DWORD)(uintptr_t)guard_landing;
    return ExceptionContinueExecution;
}
#endif

static int call_entry(int32_t* fresh) { return guard_call(run.entry, run.record, fresh); }
#else
static int call_entry(int32_t* fresh) {
    *fresh = run.entry(run.record);
    return 1;
}
#endif

/* ---- the run ----------------------------------------------------------------------- */

/* A block holds whole lines only, as many as fit in BLOCK characters, a line end counted as
 * one character as the tool counts it. */
static void emit_line(void) {
    char* line = run.block + run.filled;
    char* end = put_decimal(line, run.first);
    *end++ = ',';
    *end++ = ' ';
    end = put_decimal(end, run.second);
    memcpy(end, LINE_END, sizeof LINE_END - 1);
    end += sizeof LINE_END - 1;
    const uint32_t length = (uint32_t)(end - line);
    run.filled += length;
    run.characters += length - (uint32_t)(sizeof LINE_END - 2);
    if (run.unbuffered || run.characters == BLOCK) {
        if (!write_all(run.block, run.filled)) write_failed();
        run.filled = run.characters = 0;
    } else if (run.characters > BLOCK) {
        if (!write_all(run.block, run.filled - length)) write_failed();
        memmove(run.block, line, length);
        run.filled = length;
        run.characters = length - (uint32_t)(sizeof LINE_END - 2);
    }
}

/* Runs from wherever the run stands; faulted: the last call did not come back. */
static void go(int faulted) {
    int32_t fresh = 0;
    if (run.phase == REFERENCE) {
        if (!faulted && call_entry(&fresh) && fresh != 0) {
            run.first_offset = -raw_at(4);
            run.second_offset = -raw_at(6);
            run.phase = READ_AFTER_REFERENCE;
        } else {
            run.phase = SAMPLING;
        }
        faulted = 0;
    }
    if (run.phase == READ_AFTER_REFERENCE) {
        if (!faulted && call_entry(&fresh)) {
            run.first = raw_at(4) + run.first_offset;
            run.second = raw_at(6) + run.second_offset;
        }
        run.phase = SAMPLING;
        faulted = 0;
    }
    while (run.done < run.samples) {
        if (!faulted && call_entry(&fresh)) {
            run.first = raw_at(4) + run.first_offset;
            run.second = raw_at(6) + run.second_offset;
        }
        faulted = 0;
        ++run.done;
        emit_line();
        pause_after_sample();
    }
}

int main(int argc, char** argv) {
    if (argc < 3) {
        say("usage: floor INTERVAL SAMPLES\n");
        return 2;
    }
    set_up_output();
    run.interval = parse_decimal(argv[1]);
    run.samples = parse_decimal(argv[2]);
    run.entry = bind_entry();
    if (!run.entry) {
        say("floor: cannot bind Sensor.dll beside the program\n");
        return 1;
    }
    int faulted = 0;
#if FLOOR_GUARD && !defined(_WIN32)
    install_guard();
    faulted = sigsetjmp(recovery, 0) != 0;
#endif
    go(faulted);
    if (run.filled > 0 && !write_all(run.block, run.filled)) write_failed();
    return 0;
}
