// SPDX-License-Identifier: MIT
// What both platforms share of loading: the search through the platform's folders.
#include "platform/library.hpp"

#include "platform/library_search.hpp"

platform::LibrarySearch platform::findLibrary(const char* fileName) {
    LibrarySearch search;
    const SearchFolders where = librarySearchFolders();
    bool currentSearched = false;
    for (const SearchFolder& folder : where.folders) {
        const std::string path = folder.path + fileName;
        if (isFile(path)) {
            const std::string why =
                folder.chosen ? std::string() : distrust(path, search.file);
            if (why.empty()) {
                search.path = path;
                return search;
            }
            search.refused.push_back(path + ": " + why);
        }
        search.searched += (search.searched.empty() ? "" : ", ") + folder.path;
        currentSearched = currentSearched || isCurrentFolder(folder.path);
    }
    // What was not searched, said only when true.
    std::string entries;
    for (const std::string& entry : where.relativeEntries)
        entries += (entries.empty() ? "\"" : ", \"") + entry + "\"";
    const std::string variable = where.pathVariable;
    if (!currentSearched && entries.empty())
        search.searched += " (the current folder is not searched)";
    else if (!currentSearched)
        search.searched += " (the current folder is not searched, nor the " + variable +
                           " entries relative to it: " + entries + ")";
    else if (!entries.empty())
        search.searched +=
            " (the " + variable +
            " entries relative to the current folder are not searched: " + entries + ")";
    if (!where.ownFolderUnknown.empty())
        search.searched +=
            "; the executable's own folder is not known: " + where.ownFolderUnknown;
    search.searched += otherBuildsLibrary(fileName);
    search.searched += where.notFoundHint;
    return search;
}
