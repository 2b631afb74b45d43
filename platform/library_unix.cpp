// SPDX-License-Identifier: MIT
// Loading on POSIX: dlopen by full path. The system loader's own search for a bare name
// takes an empty or relative LD_LIBRARY_PATH entry as the current folder, so the folders
// are searched here instead, absolute ones only.
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/library.hpp"
#include "platform/library_search.hpp"

namespace {

const char* lastLoaderFailure = nullptr;  // dlerror()'s text, until the next loader call

// The folder of the running executable, with a trailing slash, or empty if unknown.
std::string executableFolder() {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return {};
    std::string folder(path, static_cast<std::size_t>(length));
    return folder.substr(0, folder.rfind('/') + 1);
}

void addFolder(std::vector<std::string>& folders, std::string folder) {
    if (folder.empty() || folder[0] != '/') return;  // names the current folder
    if (folder.back() != '/') folder += '/';
    for (const std::string& known : folders)
        if (known == folder) return;
    folders.push_back(folder);
}

}  // namespace

// In order: beside the executable, the lib/tiltlog folder of its installation, each
// LD_LIBRARY_PATH entry, then the system's default folders as the loader lists them. A
// process that runs with more privileges than its caller (set-user-ID, file capabilities)
// ignores LD_LIBRARY_PATH, as the system's loader does.
std::vector<std::string> platform::librarySearchFolders() {
    std::vector<std::string> folders;
    const std::string own = executableFolder();
    addFolder(folders, own);
    if (!own.empty()) addFolder(folders, own + "../lib/tiltlog/");
    if (const char* path = secure_getenv("LD_LIBRARY_PATH")) {
        for (const char* entry = path;; ++entry) {
            const char* end = std::strchr(entry, ':');
            addFolder(folders, std::string(entry, end ? end : entry + std::strlen(entry)));
            if (!end) break;
            entry = end;
        }
    }
    Dl_serinfo size{};
    void* self = dlopen(nullptr, RTLD_LAZY);
    if (self && dlinfo(self, RTLD_DI_SERINFOSIZE, &size) == 0) {
        std::vector<std::max_align_t> space(size.dls_size / sizeof(std::max_align_t) + 1);
        auto* info = reinterpret_cast<Dl_serinfo*>(space.data());
        *info = size;
        if (dlinfo(self, RTLD_DI_SERINFO, info) == 0)
            for (unsigned i = 0; i < info->dls_cnt; ++i)
                addFolder(folders, info->dls_serpath[i].dls_name);
    }
    if (self) dlclose(self);
    return folders;
}

bool platform::isFile(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

platform::LibraryHandle platform::openLibrary(const char* path) {
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!library) lastLoaderFailure = dlerror();
    return library;
}

platform::Procedure platform::findEntry(LibraryHandle library, const char* entryName) {
    dlerror();
    void* entry = dlsym(library, entryName);
    if (!entry) lastLoaderFailure = dlerror();
    return reinterpret_cast<Procedure>(entry);
}

bool platform::releaseLibrary(LibraryHandle library) { return dlclose(library) == 0; }

// The loader's text names the file that failed ("FILE: reason"); the full path is kept,
// since the message names only the library's file name.
std::string platform::loaderFailureReason() {
    return lastLoaderFailure ? lastLoaderFailure : "unknown loader failure";
}
