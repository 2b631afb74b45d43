// SPDX-License-Identifier: MIT
#include "sensor/sensor_library.hpp"

#include <cstdlib>
#include <exception>

#include "platform/error_output.hpp"
#include "platform/process_end.hpp"
#include "platform/signal_safe.hpp"

std::atomic<bool> SensorLibrary::callInProgress{false};

namespace {

// The message of a load that failed for this reason.
std::string cannotLoad(const std::string& reason) {
    return std::string("cannot load ") + sensor::libraryName + ": " + reason;
}

// A C++ exception that the library's initialisation throws may not pass the system's
// loader (on POSIX, dlopen is noexcept): the C++ runtime then terminates. The load ends the
// process at once, told like the same exception caught by the guard, without a further call
// into the loader, whose state after it cannot be trusted.
[[noreturn]] void loadingThrew() {
    (platform::Message() << platform::messagePrefix() << "cannot load " << sensor::libraryName
                         << ": its initialisation "
                         << guard::describe(guard::Outcome::cxxException))
        .say();
    std::_Exit(1);
}

}  // namespace

SensorLibrary::SensorLibrary() {
    const platform::QuietErrors quiet;
    const platform::LibrarySearch search = platform::findLibrary(sensor::libraryName);
    // A copy that others could have planted is told, and the search goes on past it.
    for (const std::string& refused : search.refused)
        platform::writeError(std::string(platform::messagePrefix()) + "skipped " + refused +
                             "\n");
    const std::string& path = search.path;
    if (path.empty()) {
        bindingFailure = cannotLoad(
            (search.refused.empty() ? "not found in " : "no copy that can be trusted in ") +
            search.searched);
        return;
    }
    // Only the loader and the library's own initialisation run under the guard: a failure
    // of ours, such as memory running out, is never blamed on the library.
    const std::terminate_handler previous = std::set_terminate(loadingThrew);
    const guard::Outcome loading =
        guard::call([&] { handle = platform::openLibrary(search); });
    std::set_terminate(previous);
    if (loading != guard::Outcome::returned) {
        handle = nullptr;
        halfLoaded = true;
        bindingFailure =
            cannotLoad(std::string("its initialisation ") + guard::describe(loading));
        return;
    }
    // The library's clean-up at the process's end comes after the last words.
    if (handle) platform::callAtProcessEndBeforeLibraries();
    if (!handle) {
        // The system's loader caught what the library's initialisation raised: as above.
        halfLoaded = platform::loadFailedInInitialisation();
        bindingFailure = cannotLoad(platform::loaderFailureReason());
        return;
    }
    entry =
        reinterpret_cast<sensor::SensorEntry>(platform::findEntry(handle, sensor::entryName));
    if (entry) return;
    if (platform::entryForwardFailed())
        bindingFailure = cannotLoad(platform::loaderFailureReason());
    else
        bindingFailure = std::string(sensor::libraryName) + " does not export " +
                         sensor::entryName + ": " + platform::loaderFailureReason();
}

bool SensorLibrary::release() {
    if (!handle) return true;
    const platform::LibraryHandle releasing = handle;
    handle = nullptr;
    entry = nullptr;
    // The loader's own answer is not looked at: a library it could not unload stays mapped
    // until the process ends, which changes nothing that the run wrote or says.
    const guard::Outcome outcome =
        guard::call([releasing] { platform::releaseLibrary(releasing); });
    if (outcome == guard::Outcome::returned) return true;
    (platform::Message() << platform::messagePrefix() << sensor::libraryName << " "
                         << guard::describe(outcome) << " while it was being released")
        .say();
    return false;
}
