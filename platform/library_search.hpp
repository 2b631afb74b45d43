// SPDX-License-Identifier: MIT
// Each platform's half of the search for a library, for library.cpp. Internal to the
// platform layer.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The folders where a library is looked for, in order, each ending in its separator:
// beside the executable first, then the platform's own order; only absolute folders, so
// never the current folder unless it is the executable's own.
std::vector<std::string> librarySearchFolders();

// Whether path names a file that is not a folder.
bool isFile(const std::string& path);

}  // namespace platform
