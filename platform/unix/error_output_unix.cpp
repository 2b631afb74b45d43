// SPDX-License-Identifier: MIT
// Messages go out with the system's own call, as the ways out's do, so that a library that
// closes or redirects the C library's standard error cannot swallow them.
#include "platform/error_output.hpp"
#include "platform/ways_out.hpp"

void platform::writeError(const std::string& text) {
    platform::writeStandardError(text.data(), text.size());
}
