// SPDX-License-Identifier: MIT
// Loading on Windows: the system's loader, given a full path. The system's own search for a
// bare name puts the current folder before PATH, so the folders are searched here instead.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/library.hpp"
#include "platform/library_search.hpp"
#include "platform/system_message_windows.hpp"

namespace {

DWORD lastError = 0;
const char* lastPath = nullptr;  // the file that openLibrary was given, for the message

void addFolder(std::vector<std::string>& folders, std::string folder) {
    // Only an absolute folder or a network share: a relative one names the current folder.
    const bool absolute =
        folder.size() >= 3 && folder[1] == ':' && (folder[2] == '\\' || folder[2] == '/');
    const bool network = folder.size() >= 2 && folder[0] == '\\' && folder[1] == '\\';
    if (!absolute && !network) return;
    if (folder.back() != '\\' && folder.back() != '/') folder += '\\';
    for (const std::string& known : folders)
        if (_stricmp(known.c_str(), folder.c_str()) == 0) return;
    folders.push_back(folder);
}

std::string folderOf(const std::string& path) {
    return path.substr(0, path.find_last_of("\\/") + 1);
}

}  // namespace

// In order: the executable's folder, the system folder (System32), the Windows folder and
// each folder on PATH.
std::vector<std::string> platform::librarySearchFolders() {
    std::vector<std::string> folders;
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (length > 0 && length < MAX_PATH)
        addFolder(folders, folderOf(std::string(path, length)));
    length = GetSystemDirectoryA(path, MAX_PATH);
    if (length > 0 && length < MAX_PATH) addFolder(folders, std::string(path, length));
    length = GetWindowsDirectoryA(path, MAX_PATH);
    if (length > 0 && length < MAX_PATH) addFolder(folders, std::string(path, length));
    const DWORD pathLength = GetEnvironmentVariableA("PATH", nullptr, 0);
    if (pathLength > 0) {
        std::string list(pathLength, '\0');
        list.resize(GetEnvironmentVariableA("PATH", &list[0], pathLength));
        for (std::size_t at = 0; at <= list.size();) {
            std::size_t end = list.find(';', at);
            if (end == std::string::npos) end = list.size();
            addFolder(folders, list.substr(at, end - at));
            at = end + 1;
        }
    }
    return folders;
}

namespace {

// The processor a Windows executable or library is built for, from its PE header, in
// words; empty when the file cannot be read as one.
std::string processorOf(const char* path) {
    std::FILE* file = std::fopen(path, "rb");
    if (!file) return {};
    unsigned char header[0x40] = {};
    unsigned char pe[6] = {};
    std::string processor;
    if (std::fread(header, 1, sizeof header, file) == sizeof header && header[0] == 'M' &&
        header[1] == 'Z') {
        const long at =
            header[0x3C] | header[0x3D] << 8 | header[0x3E] << 16 | header[0x3F] << 24;
        if (std::fseek(file, at, SEEK_SET) == 0 &&
            std::fread(pe, 1, sizeof pe, file) == sizeof pe &&
            std::memcmp(pe, "PE\0\0", 4) == 0) {
            switch (pe[4] | pe[5] << 8) {
                case 0x014C:
                    processor = "32-bit x86";
                    break;
                case 0x8664:
                    processor = "64-bit x64";
                    break;
                case 0xAA64:
                    processor = "64-bit ARM";
                    break;
                case 0x01C4:
                    processor = "32-bit ARM";
                    break;
                default:
                    processor = "an unknown processor's";
                    break;
            }
        }
    }
    std::fclose(file);
    return processor;
}

#if defined(_WIN64)
constexpr const char* thisBuild = "x64";
constexpr const char* otherBuild = "x86";
#else
constexpr const char* thisBuild = "x86";
constexpr const char* otherBuild = "x64";
#endif

}  // namespace

bool platform::isFile(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The library's own dependencies are looked for beside it, in the executable's folder and
// in the system folder, never in the current folder.
platform::LibraryHandle platform::openLibrary(const char* path) {
    HMODULE library =
        LoadLibraryExA(path, nullptr,
                       LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_APPLICATION_DIR |
                           LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!library) {
        lastError = GetLastError();
        lastPath = path;
    }
    return reinterpret_cast<LibraryHandle>(library);
}

platform::Procedure platform::findEntry(LibraryHandle library, const char* entryName) {
    FARPROC entry = GetProcAddress(static_cast<HMODULE>(library), entryName);
    if (!entry) {
        lastError = GetLastError();
        lastPath = nullptr;
    }
    return reinterpret_cast<Procedure>(entry);
}

bool platform::releaseLibrary(LibraryHandle library) {
    return FreeLibrary(static_cast<HMODULE>(library)) != 0;
}

// A library built for the other processor is the usual mistake: it is named, with the
// build that can load it.
std::string platform::loaderFailureReason() {
    if (lastError == ERROR_BAD_EXE_FORMAT && lastPath) {
        const std::string processor = processorOf(lastPath);
        if (!processor.empty())
            return std::string(lastPath) + " is a " + processor +
                   " library, and this is the " + thisBuild + " build of Tiltlog: use the " +
                   otherBuild + " build (see README.txt)";
    }
    return systemMessage(lastError, lastPath);
}
