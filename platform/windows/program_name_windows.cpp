// SPDX-License-Identifier: MIT
// A Windows user types the program's name in any case, with or without .exe: its messages
// keep the one name.
#include "platform/program_name.hpp"

void platform::nameProgram(const char*) {}

const char* platform::programName() { return "Tiltlog"; }
