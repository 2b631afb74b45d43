// SPDX-License-Identifier: MIT
// What both platforms share of loading: the search through the platform's folders.
#include "platform/library.hpp"

#include "platform/library_search.hpp"

std::string platform::findLibrary(const char* fileName, std::string& searched) {
    const std::vector<std::string> folders = librarySearchFolders();
    for (const std::string& folder : folders)
        if (isFile(folder + fileName)) return folder + fileName;
    searched.clear();
    for (const std::string& folder : folders)
        searched += (searched.empty() ? "" : ", ") + folder;
    return {};
}
