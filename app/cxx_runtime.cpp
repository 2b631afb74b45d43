// SPDX-License-Identifier: MIT
#include "app/cxx_runtime.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace cxx_runtime {

namespace {

// Out of line, so that the throw stays a real unwind and no optimiser folds it away.
[[gnu::noinline]] void throwOne() { throw 0; }

// The C++ runtime aborts the first throw only when it cannot have the memory for it: the
// exception itself, or (MinGW) the thread-local state of the runtime, which it sets up at
// first use. Told as what it is, with Tiltlog's status for memory running out.
extern "C" void outOfMemoryAtFirstThrow(int) {
    std::fputs(
        "Tiltlog: out of memory: the C++ runtime could not set up its exceptions (no memory, "
        "or no thread-local storage, was left)\n",
        stderr);
    std::_Exit(1);
}

}  // namespace

// Never inlined: the code after a catch counts as unlikely, and the caller's own code after
// it, the sampling loop, would be laid out and optimised as cold code.
[[gnu::noinline, gnu::cold]] void initialiseUnwinder() {
    const auto previous = std::signal(SIGABRT, outOfMemoryAtFirstThrow);
    try {
        throwOne();
    } catch (int) {
    }
    if (previous != SIG_ERR) std::signal(SIGABRT, previous);
}

}  // namespace cxx_runtime
