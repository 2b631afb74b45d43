// SPDX-License-Identifier: MIT
// Each platform's half of the search for a library, for library.cpp. Internal to the
// platform layer.
#pragma once

#include <string>
#include <vector>

#include "platform/library.hpp"

namespace platform {

struct SearchFolder {
    std::string path;  // absolute, in UTF-8, ending in its separator
    bool chosen;       // named by the user, who answers for what it holds
};

struct SearchFolders {
    // In order: beside the executable first, then the platform's own order; only absolute
    // folders, so never the current folder unless it is the executable's own.
    std::vector<SearchFolder> folders;
    // The variable that lists the user's folders (LD_LIBRARY_PATH, PATH), and its entries
    // that were skipped because they are relative to the current folder.
    const char* pathVariable;
    std::vector<std::string> relativeEntries;
    // Why the executable's own folder is not among the folders, when the system did not
    // name it; empty otherwise.
    std::string ownFolderUnknown;
    // What to do when no folder holds the library, said at the end of the message.
    const char* notFoundHint = "";
};

SearchFolders librarySearchFolders();

// Whether path names a file that is not a folder, or something there that the system will
// not let us look at: loading it then says why.
bool isFile(const std::string& path);

// Why the file at path cannot be trusted: someone other than root, the user and the
// tool's owner could have written or replaced it. Empty when it can be trusted, and file
// then holds the file judged, where the platform holds one.
std::string distrust(const std::string& path, HeldFile& file);

// Whether folder is the current folder.
bool isCurrentFolder(const std::string& folder);

// When the system keeps the libraries of the other build's processor in a folder that this
// build never searches, and fileName there is a library for that processor: a sentence that
// names it and the build that loads it, "; FILE is a 32-bit x86 library, and this is ...".
// Empty otherwise, and always on Linux.
std::string otherBuildsLibrary(const char* fileName);

}  // namespace platform
