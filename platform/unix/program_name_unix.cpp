// SPDX-License-Identifier: MIT
#include <cstring>

#include "platform/program_name.hpp"

namespace {

// After nameProgram this points into the caller's string, not a copy, so that string must outlive
// every programName call.
const char* name = "tiltlog";

}  // namespace

void platform::nameProgram(const char* startedAs) {
    if (startedAs == nullptr) return;
    const char* const slash = std::strrchr(startedAs, '/');
    const char* const last = slash ? slash + 1 : startedAs;
    // "/usr/bin/tiltlog" gives "tiltlog", while a path ending in a slash, such as "bin/", leaves
    // the name unchanged.
    if (*last != '\0') name = last;
}

const char* platform::programName() { return name; }
