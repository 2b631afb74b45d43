// SPDX-License-Identifier: MIT
// Loading the sensor library with the system's own loader.
#pragma once

#include <string>

namespace platform {

using LibraryHandle = void*;
using Procedure = void (*)();

// The full path of the first file named fileName in the folders where a library is looked
// for: beside the executable first, then each platform's own order (library_unix.cpp,
// library_windows.cpp), never the current folder unless it is the executable's own. Empty
// when none holds it; searched then lists the folders, for the message.
std::string findLibrary(const char* fileName, std::string& searched);

// Loads the library at path, which runs its initialisation. Null on failure, and
// loaderFailureReason() then says why. Makes no allocation of its own, so that a failure
// under the fault guard is the loader's or the library's.
LibraryHandle openLibrary(const char* path);
// Address of an exported entry, or null when the library does not export it.
Procedure findEntry(LibraryHandle library, const char* entryName);
// Releases a library obtained from openLibrary, which runs its clean-up.
bool releaseLibrary(LibraryHandle library);
// The loader's reason for the most recent failure of openLibrary or findEntry.
std::string loaderFailureReason();

}  // namespace platform
