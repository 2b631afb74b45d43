// SPDX-License-Identifier: MIT
// Messages go out with the system's own call, as the ways out's do, so that a library that
// closes or redirects the C library's standard error cannot swallow them.
#include <algorithm>
#include <cstring>

#include "platform/error_output.hpp"
#include "platform/signal_safe.hpp"

namespace {

// "NAME: ", built once at start, in place: the last words may speak after the static
// destructors have run. The longest name a file can have fits.
char prefix[255 + sizeof ": "] = "tiltlog: ";

}  // namespace

void platform::nameProgram(const char* startedAs) {
    if (startedAs == nullptr) return;
    const char* const slash = std::strrchr(startedAs, '/');
    const char* const last = slash ? slash + 1 : startedAs;
    if (*last == '\0') return;
    const std::size_t length = std::min(std::strlen(last), sizeof prefix - sizeof ": ");
    std::memcpy(prefix, last, length);
    std::memcpy(prefix + length, ": ", sizeof ": ");
}

const char* platform::messagePrefix() { return prefix; }

void platform::writeError(const std::string& text) {
    platform::writeStandardError(text.data(), text.size());
}
