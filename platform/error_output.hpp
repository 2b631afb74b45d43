// SPDX-License-Identifier: MIT
// Messages on standard error.
#pragma once

#include <string>

namespace platform {

// Writes a message, in UTF-8, to standard error so that its reader sees every character:
// on a Windows console as wide characters, whatever the console's code page; into a file
// or pipe, and on POSIX, as the UTF-8 it is.
void writeError(const std::string& text);

}  // namespace platform
