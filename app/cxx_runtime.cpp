// SPDX-License-Identifier: MIT
#include "app/cxx_runtime.hpp"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "platform/error_output.hpp"
#include "platform/signal_safe.hpp"

namespace cxx_runtime {

namespace {

// What the first throw throws: a type of the tool's own, whose type information is a few
// bytes (an int's would bring in that of every fundamental type, and export it).
struct FirstThrow {};

// Out of line, so that the throw stays a real unwind and no optimiser folds it away.
[[gnu::noinline]] void throwOne() { throw FirstThrow{}; }

// The C++ runtime aborts the first throw only when it cannot have the memory for it: the
// exception itself, or (MinGW) the thread-local state of the runtime, which it sets up at
// first use. Told as what it is, with Tiltlog's status for memory running out.
extern "C" void outOfMemoryAtFirstThrow(int) {
    (platform::Message() << platform::messagePrefix()
                         << "out of memory: the C++ runtime could not set up its exceptions "
                            "(no memory, or no thread-local storage, was left)")
        .say();
    std::_Exit(1);
}

}  // namespace

// Never inlined: the code after a catch counts as unlikely, and the caller's own code after
// it, the sampling loop, would be laid out and optimised as cold code.
[[gnu::noinline, gnu::cold]] void initialiseUnwinder() {
    const auto previous = std::signal(SIGABRT, outOfMemoryAtFirstThrow);
    try {
        throwOne();
    } catch (const FirstThrow&) {
    }
    if (previous != SIG_ERR) std::signal(SIGABRT, previous);
}

}  // namespace cxx_runtime

#if !defined(_WIN32)
// The terminate handler that the C++ runtime starts with, in place of the runtime's own
// (the same name: the linker then leaves the runtime's out). The runtime's own names the
// type of the exception that nothing caught through a demangler that was a sixth of the
// executable (some 45 KB, resident at every run, used by no run that works); only a fault
// of the tool's own can reach it, as the library's calls are guarded and its loading has a
// handler of its own. This one gives the exception's what(), when it has one, and aborts
// as the runtime's does.
namespace __gnu_cxx {
void __verbose_terminate_handler() {
    const char* what = "";
    if (const std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& exception) {
            what = exception.what();
        } catch (...) {
        }
    }
    static const char said[] = "terminated by a C++ exception that nothing caught";
    const char* const prefix = platform::messagePrefix();
    platform::writeStandardError(prefix, std::strlen(prefix));
    platform::writeStandardError(said, sizeof said - 1);
    if (*what) {
        platform::writeStandardError(": ", 2);
        platform::writeStandardError(what, std::strlen(what));
    }
    platform::writeStandardError("\n", 1);
    std::abort();
}
}  // namespace __gnu_cxx
#endif
