// POSIX implementation of the platform layer: dlopen for libraries, ppoll on the interrupt
// pipe for the pause, and a signal-based fault guard.
#include "platform/platform.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace platform {

namespace {

std::string lastLoaderFailure;

// The loader's text, taken from dlerror(), names the file that failed first ("FILE:
// reason"); the caller names the library already, so the file's own name is left out.
void noteLoaderFailure(const char* reason, const std::string& file) {
    lastLoaderFailure = reason ? reason : "unknown loader failure";
    const std::string prefix = file + ": ";
    if (!file.empty() && lastLoaderFailure.compare(0, prefix.size(), prefix) == 0)
        lastLoaderFailure.erase(0, prefix.size());
}

// The folder of the running executable, with a trailing slash, or empty if unknown.
std::string executableFolder() {
    char path[4096];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return {};
    std::string folder(path, static_cast<std::size_t>(length));
    return folder.substr(0, folder.rfind('/') + 1);
}

void addFolder(std::vector<std::string>& folders, std::string folder) {
    // Only an absolute folder: an empty or relative one names the current folder, where
    // anyone who can write could plant a library.
    if (folder.empty() || folder[0] != '/') return;
    if (folder.back() != '/') folder += '/';
    for (const std::string& known : folders)
        if (known == folder) return;
    folders.push_back(folder);
}

// Where a bare library name is looked for, in order: beside the executable, in the
// lib/tiltlog folder of its installation, along LD_LIBRARY_PATH, then in the system's
// own folders. Only absolute folders are kept. A process that runs with more privileges
// than its caller (set-user-ID, file capabilities) ignores LD_LIBRARY_PATH, as the
// system's loader does.
std::vector<std::string> librarySearchFolders() {
    std::vector<std::string> folders;
    const std::string own = executableFolder();
    addFolder(folders, own);
    if (!own.empty()) addFolder(folders, own + "../lib/tiltlog/");
    if (const char* path = secure_getenv("LD_LIBRARY_PATH")) {
        for (const char* entry = path;; ++entry) {
            const char* end = std::strchr(entry, ':');
            addFolder(folders, std::string(entry, end ? end : entry + std::strlen(entry)));
            if (!end) break;
            entry = end;
        }
    }
    // The system's default folders, as the loader lists them for the executable.
    Dl_serinfo size{};
    void* self = dlopen(nullptr, RTLD_LAZY);
    if (self && dlinfo(self, RTLD_DI_SERINFOSIZE, &size) == 0) {
        std::vector<std::max_align_t> space(size.dls_size / sizeof(std::max_align_t) + 1);
        auto* info = reinterpret_cast<Dl_serinfo*>(space.data());
        *info = size;
        if (dlinfo(self, RTLD_DI_SERINFO, info) == 0)
            for (unsigned i = 0; i < info->dls_cnt; ++i)
                addFolder(folders, info->dls_serpath[i].dls_name);
    }
    if (self) dlclose(self);
    return folders;
}

bool isFile(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

std::string listed(const std::vector<std::string>& folders) {
    std::string list;
    for (const std::string& folder : folders) list += (list.empty() ? "" : ", ") + folder;
    return list;
}

}  // namespace

// A bare name is looked for by full path in each folder of librarySearchFolders(), never
// through the system loader's own search, which takes an empty or relative LD_LIBRARY_PATH
// entry as the current folder. The first file found is the one loaded.
LibraryHandle loadLibrary(const char* fileName) {
    std::string name = fileName;
    if (name.find('/') == std::string::npos) {
        const std::vector<std::string> folders = librarySearchFolders();
        name.clear();
        for (const std::string& folder : folders) {
            if (isFile(folder + fileName)) {
                name = folder + fileName;
                break;
            }
        }
        if (name.empty()) {
            lastLoaderFailure = "not found in " + listed(folders) +
                                " (the current folder is not searched)";
            return nullptr;
        }
    }
    void* library = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) noteLoaderFailure(dlerror(), "");
    return library;
}

Procedure findEntry(LibraryHandle library, const char* entryName) {
    dlerror();
    void* entry = dlsym(library, entryName);
    if (!entry) {
        const char* text = dlerror();
        const std::string reason = text ? text : "";  // dlinfo below may clear dlerror()
        link_map* file = nullptr;
        const bool named = dlinfo(library, RTLD_DI_LINKMAP, &file) == 0 && file;
        noteLoaderFailure(text ? reason.c_str() : nullptr, named ? file->l_name : "");
        return nullptr;
    }
    return reinterpret_cast<Procedure>(entry);
}

bool releaseLibrary(LibraryHandle library) { return dlclose(library) == 0; }

std::string loaderFailureReason() { return lastLoaderFailure; }

// ---------------------------------------------------------------------------------------
// Interrupts and the pause.
//
// The interrupt handler records the signal and writes a byte to a pipe; the pause waits on
// that pipe, so an interrupt that arrives just before the pause begins still cuts it short.

namespace {

volatile sig_atomic_t interruptSignal = 0;
int interruptPipe[2] = {-1, -1};

constexpr int interruptSignals[] = {SIGINT, SIGTERM, SIGHUP};

void onInterrupt(int signal) {
    if (interruptSignal != 0) {  // the second one: end at once
        struct sigaction defaultAction {};
        defaultAction.sa_handler = SIG_DFL;
        sigaction(signal, &defaultAction, nullptr);
        raise(signal);
        return;
    }
    interruptSignal = signal;
    int savedErrno = errno;
    char byte = 1;
    if (write(interruptPipe[1], &byte, 1) < 0) {
        // The pipe is full or gone: the recorded signal is enough.
    }
    errno = savedErrno;
}

std::int64_t nowNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace

void catchInterrupts() {
    if (interruptPipe[0] >= 0) return;
    if (pipe(interruptPipe) != 0) return;  // without the pipe, interrupts end the run at once
    for (int end : interruptPipe) {
        fcntl(end, F_SETFL, fcntl(end, F_GETFL) | O_NONBLOCK);
        fcntl(end, F_SETFD, FD_CLOEXEC);
    }
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    action.sa_flags = SA_RESTART;  // a line being written is completed
    sigemptyset(&action.sa_mask);
    // A signal ignored at start stays ignored, as for a job started with nohup or in the
    // background of a shell without job control.
    for (int signal : interruptSignals) {
        struct sigaction previous {};
        if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN)
            sigaction(signal, &action, nullptr);
    }
}

bool interruptRequested() { return interruptSignal != 0; }

void endInterrupted() {
    int signal = interruptSignal != 0 ? interruptSignal : SIGINT;
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigaction(signal, &defaultAction, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
    _exit(128 + signal);
}

void pause(std::uint32_t milliseconds) {
    if (milliseconds == 0) return;  // taken once per sample at interval 0: no clock to read
    const std::int64_t deadline = nowNanoseconds() + std::int64_t{milliseconds} * 1000000;
    pollfd interrupt{interruptPipe[0], POLLIN, 0};
    for (std::int64_t left; !interruptRequested() && (left = deadline - nowNanoseconds()) > 0;) {
        timespec wait{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
        ppoll(&interrupt, interrupt.fd >= 0 ? 1 : 0, &wait, nullptr);
    }
}

// ---------------------------------------------------------------------------------------
// Fault guard.
//
// The guard belongs to the thread that sets it. The handlers for SIGSEGV, SIGFPE and SIGILL
// are installed once; each thread that guards has its own alternate signal stack, its
// signal mask as recorded when its guard was set up, and a pointer to its innermost
// active guarded call: that pointer is the flag. A guarded call records its recovery point
// with the compiler's own light setjmp (__builtin_setjmp: the stack and frame pointers and
// a resume address; the function's callee-saved registers are saved by its prologue), so
// a call costs no library call and no system call. The handler jumps back to it when a
// genuine fault (si_code > 0) of a guarded kind happens on that thread while its guard is
// active, after restoring the recorded mask. Anything else, a fault on a thread without an
// active guard included, restores the default action, so the process ends as if no handler
// existed.

namespace {

// One guarded call in progress on this thread: where it resumes, and the call it is
// nested in.
struct GuardedCall {
    void* resume[5];
    GuardedCall* outer;
};

// Read by the handler: plain thread-local data, reached without any call.
thread_local GuardedCall* volatile activeGuard = nullptr;
thread_local bool threadGuardReady = false;
thread_local sigset_t guardMask;

constexpr int guardedSignals[] = {SIGSEGV, SIGFPE, SIGILL};

bool isGuardedFault(int signal, const siginfo_t* info) {
    if (info->si_code <= 0) return false;  // sent by a process, not raised by a fault
    if (signal == SIGILL) return info->si_code == ILL_PRVOPC || info->si_code == ILL_PRVREG;
    return true;
}

#if defined(__SANITIZE_ADDRESS__)
extern "C" void __asan_handle_no_return();  // forgets the frames that the jump abandons
#endif

void onFault(int signal, siginfo_t* info, void*) {
    GuardedCall* const guard = activeGuard;
    if (guard && isGuardedFault(signal, info)) {
        activeGuard = guard->outer;
        pthread_sigmask(SIG_SETMASK, &guardMask, nullptr);
#if defined(__SANITIZE_ADDRESS__)
        __asan_handle_no_return();
#endif
        __builtin_longjmp(guard->resume, 1);
    }
    // Not ours: behave as if no handler were installed. A fault raised by an instruction
    // happens again on return and now ends the process; a sent signal is raised again and
    // delivered once this handler returns.
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigaction(signal, &defaultAction, nullptr);
    if (info->si_code <= 0) raise(signal);
}

void installFaultHandlers() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    struct sigaction action {};
    action.sa_sigaction = onFault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : guardedSignals) sigaction(signal, &action, nullptr);
}

// A guarding thread's own alternate signal stack, room for the handler when the fault is a
// stack overflow. A thread that already has one keeps it.
class AlternateStack {
public:
    AlternateStack() {
        stack_t current{};
        if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) == 0) return;
        memory = std::malloc(size);
        if (!memory) return;
        stack_t stack{};
        stack.ss_sp = memory;
        stack.ss_size = size;
        if (sigaltstack(&stack, nullptr) != 0) {
            std::free(memory);
            memory = nullptr;
        }
    }
    ~AlternateStack() {
        if (!memory) return;
        stack_t none{};
        none.ss_flags = SS_DISABLE;
        sigaltstack(&none, nullptr);
        std::free(memory);
    }
    AlternateStack(const AlternateStack&) = delete;
    AlternateStack& operator=(const AlternateStack&) = delete;

private:
    const std::size_t size = 64 * 1024 > SIGSTKSZ ? 64 * 1024 : SIGSTKSZ;
    void* memory = nullptr;
};

// Sets the calling thread's guard up, at its first guarded call: its alternate stack and
// its signal mask.
__attribute__((noinline, cold)) void setUpThreadGuard() {
    threadGuardReady = true;
    static thread_local AlternateStack alternateStack;
    pthread_sigmask(SIG_SETMASK, nullptr, &guardMask);
    installFaultHandlers();
}

}  // namespace

bool guardedCall(void (*call)(void*), void* context) {
    if (__builtin_expect(!threadGuardReady, 0)) setUpThreadGuard();
    GuardedCall guard;
    guard.outer = activeGuard;
    if (__builtin_setjmp(guard.resume) != 0) return false;  // the handler has unlinked it
    activeGuard = &guard;
    try {
        call(context);
    } catch (...) {
        activeGuard = guard.outer;
        return false;
    }
    activeGuard = guard.outer;
    return true;
}

// ---------------------------------------------------------------------------------------
// Standard output.

namespace {

int lastWriteError = 0;

}  // namespace

void setUpStandardStreams() {
    for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number is this one: 0 to 2 are filled in order.
        const int opened = open("/dev/null", O_RDONLY);
        if (opened != descriptor && opened >= 0) close(opened);
    }
}

bool standardOutputIsCharacterDevice() {
    struct stat status {};
    return fstat(STDOUT_FILENO, &status) == 0 && S_ISCHR(status.st_mode);
}

bool writeStandardOutput(const char* text, std::size_t length) {
    while (length > 0) {
        const ssize_t written = write(STDOUT_FILENO, text, length);
        if (written >= 0) {
            text += written;
            length -= static_cast<std::size_t>(written);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // A non-blocking descriptor that is full: wait until it takes more.
            pollfd writable{STDOUT_FILENO, POLLOUT, 0};
            if (poll(&writable, 1, -1) >= 0 || errno == EINTR) continue;
        }
        lastWriteError = errno;
        return false;
    }
    return true;
}

std::string writeFailureReason() { return std::strerror(lastWriteError); }

}  // namespace platform
