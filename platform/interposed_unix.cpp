// SPDX-License-Identifier: MIT
// Functions of the C library that the tool puts its own in front of, for the sensor
// library: each is exported from the executable (platform/interposed_unix.dynlist), so the
// library's calls reach it first, and it hands on to the C library's own, found once with
// dlsym(RTLD_NEXT). Linked into the tool only, never into the tests.
//
// quick_exit: records the status it was asked for, so that a run that quick_exit(0) cuts
// short does not end with 0 (ways_out_unix.cpp).
#include <dlfcn.h>

#include <atomic>
#include <cstdlib>

#include "platform/signals_unix.hpp"

namespace {

// The C library's function of that name, looked up at its first use. A lookup that two
// threads make at once finds the same.
template <typename Function>
Function next(std::atomic<Function>& found, const char* name) {
    Function function = found.load(std::memory_order_relaxed);
    if (!function) {
        function = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
        found.store(function, std::memory_order_relaxed);
    }
    return function;
}

std::atomic<void (*)(int)> cLibraryQuickExit{nullptr};

}  // namespace

extern "C" void quick_exit(int status) noexcept {
    platform::recordQuickExitStatus(status);
    if (const auto cLibrarys = next(cLibraryQuickExit, "quick_exit")) cLibrarys(status);
    std::_Exit(status);  // without the C library's quick_exit, no handler can be run
}
