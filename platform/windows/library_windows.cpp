// SPDX-License-Identifier: MIT
// Loading on Windows: the system's loader, given a full path. The system's own search for a
// bare name puts the current folder before PATH, so the folders are searched here instead.
// Every name goes to the system in wide characters, so that folders of any language work.
#include "platform/windows/library_windows.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>
#include <vector>

#include "platform/library.hpp"
#include "platform/library_search.hpp"
#include "platform/windows/newer_windows.hpp"
#include "platform/windows/system_message_windows.hpp"
#include "platform/windows/wide_windows.hpp"

HMODULE(WINAPI* platform::loadWithSearchFlags)(LPCWSTR, HANDLE, DWORD) = LoadLibraryExW;

namespace {

DWORD lastError = 0;
const char* lastPath = nullptr;  // the file that openLibrary was given, for the message
// When findEntry failed for an entry that the library forwards to another DLL: the entry,
// the library's path and where the entry is forwarded, "DLL.FUNCTION"; empty otherwise.
const char* forwardedEntry = nullptr;
std::string forwardingLibrary;
std::string forwardTarget;
// SetThreadErrorMode and GetThreadErrorMode (Windows 7), where the system has them.
BOOL(WINAPI* setThreadErrorMode)(DWORD, LPDWORD) = nullptr;
DWORD(WINAPI* getThreadErrorMode)() = nullptr;
// Whether the last load looked for the library's own dependencies only beside it, in the
// executable's folder and in the system folder; otherwise the older systems' search was
// used: beside it, the system's folders and PATH.
bool loadedWithSearchFlags = false;

bool isAbsolute(const std::string& folder) {
    const bool drive =
        folder.size() >= 3 && folder[1] == ':' && (folder[2] == '\\' || folder[2] == '/');
    const bool network = folder.size() >= 2 && folder[0] == '\\' && folder[1] == '\\';
    return drive || network;
}

bool sameName(const std::string& one, const std::string& other) {
    return _wcsicmp(platform::widen(one).c_str(), platform::widen(other).c_str()) == 0;
}

void addFolder(platform::SearchFolders& where, std::string folder, bool chosen) {
    // The loader asks for backslashes (LoadLibraryExW's documentation); a PATH entry may
    // be written with forward slashes, as some tools write them.
    std::replace(folder.begin(), folder.end(), '/', '\\');
    // Only an absolute folder or a network share: a relative one names the current folder.
    if (!isAbsolute(folder)) {
        if (!chosen || folder.empty()) return;  // an empty entry is no folder at all
        for (const std::string& known : where.relativeEntries)
            if (known == folder) return;
        where.relativeEntries.push_back(folder);
        return;
    }
    if (folder.back() != '\\' && folder.back() != '/') folder += '\\';
    for (const platform::SearchFolder& known : where.folders)
        if (sameName(known.path, folder)) return;
    where.folders.push_back({folder, chosen});
}

std::string folderOf(const std::string& path) {
    return path.substr(0, path.find_last_of("\\/") + 1);
}

// A name that the system writes into a buffer and whose length it returns, or the room it
// needs when the buffer is too small: a folder of the system's, PATH.
template <typename Call>
std::string systemName(Call call) {
    std::vector<wchar_t> name(MAX_PATH);
    for (;;) {
        const DWORD length = call(name.data(), static_cast<DWORD>(name.size()));
        if (length == 0) return {};
        if (length < name.size()) return platform::narrow(name.data(), length);
        if (name.size() > 65536) return {};
        name.resize(std::max<std::size_t>(length + 1, name.size() * 2));
    }
}

// The path of a loaded module's file; null: the executable's.
std::string modulePath(HMODULE module = nullptr) {
    return systemName([module](wchar_t* name, DWORD size) {
        const DWORD length = GetModuleFileNameW(module, name, size);
        return length == size ? size : length;  // cut short: ask again with more room
    });
}

std::string executablePath() { return modulePath(); }

// Whether this is a 32-bit process on 64-bit Windows (WOW64), where the system sends what
// it asks of System32 to SysWOW64. IsWow64Process is looked up: 32-bit XP before SP2 lacks it.
bool underWow64() {
    using IsWow64 = BOOL(WINAPI*)(HANDLE, PBOOL);
    const auto isWow64 = reinterpret_cast<IsWow64>(
        reinterpret_cast<void*>(platform::newerFunction("IsWow64Process")));
    BOOL wow64 = FALSE;
    return isWow64 && isWow64(GetCurrentProcess(), &wow64) && wow64;
}

// The folder of the 32-bit system libraries on 64-bit Windows (SysWOW64); empty on 32-bit
// Windows, which has none.
std::string wow64SystemFolder() {
    using Wow64Folder = UINT(WINAPI*)(LPWSTR, UINT);
    const auto folder = reinterpret_cast<Wow64Folder>(
        reinterpret_cast<void*>(platform::newerFunction("GetSystemWow64DirectoryW")));
    if (!folder) return {};
    return systemName([folder](wchar_t* name, DWORD size) { return folder(name, size); });
}

// The system folder as this process truly sees it: under WOW64 the 32-bit SysWOW64, which
// the system reads whenever a 32-bit program names System32.
std::string systemFolder() {
    if (underWow64()) {
        const std::string redirected = wow64SystemFolder();
        if (!redirected.empty()) return redirected;
    }
    return systemName(
        [](wchar_t* name, DWORD size) { return GetSystemDirectoryW(name, size); });
}

std::string windowsFolder() {
    return systemName(
        [](wchar_t* name, DWORD size) { return GetWindowsDirectoryW(name, size); });
}

// The current folder, ending in its separator; empty when unknown.
std::string currentFolder() {
    std::string current =
        systemName([](wchar_t* name, DWORD size) { return GetCurrentDirectoryW(size, name); });
    if (!current.empty() && current.back() != '\\' && current.back() != '/') current += '\\';
    return current;
}

// The entries of PATH, as they are written.
std::vector<std::string> pathEntries() {
    std::vector<std::string> entries;
    const std::string list = systemName([](wchar_t* name, DWORD size) {
        return GetEnvironmentVariableW(L"PATH", name, size);
    });
    for (std::size_t at = 0; at <= list.size();) {
        std::size_t end = list.find(';', at);
        if (end == std::string::npos) end = list.size();
        entries.push_back(list.substr(at, end - at));
        at = end + 1;
    }
    return entries;
}

}  // namespace

// In order: the executable's folder, the system folder (System32), the Windows folder and
// each folder on PATH.
platform::SearchFolders platform::librarySearchFolders() {
    SearchFolders where{{}, "PATH", {}, {}};
    const std::string executable = executablePath();
    if (!executable.empty())
        addFolder(where, folderOf(executable), false);
    else
        where.ownFolderUnknown = systemMessage(GetLastError());
    const std::string system = systemFolder();
    if (!system.empty()) addFolder(where, system, false);
    const std::string windows = windowsFolder();
    if (!windows.empty()) addFolder(where, windows, false);
    for (const std::string& entry : pathEntries()) addFolder(where, entry, true);
    where.notFoundHint =
        ": put the maker's Sensor.dll beside Tiltlog.exe, or use "
        "any-accelerometer\\Sensor.dll (see README.txt)";
    return where;
}

bool platform::isFile(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(widen(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND &&
               error != ERROR_INVALID_NAME && error != ERROR_BAD_NETPATH &&
               error != ERROR_BAD_NET_NAME && error != ERROR_NOT_READY &&
               error != ERROR_INVALID_DRIVE;
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Who may write a folder is the system's access lists' business; the search only keeps to
// absolute folders, and holds no file.
std::string platform::distrust(const std::string&, HeldFile&) { return {}; }

platform::HeldFile::~HeldFile() = default;

platform::HeldFile& platform::HeldFile::operator=(HeldFile&& other) noexcept {
    held = other.held;
    other.held = -1;
    return *this;
}

bool platform::isCurrentFolder(const std::string& folder) {
    const std::string current = currentFolder();
    return !current.empty() && sameName(current, folder);
}

namespace {

// The whole of a file, or empty when it cannot be read.
std::vector<unsigned char> fileContents(const std::string& path) {
    std::vector<unsigned char> contents;
    std::FILE* file = _wfopen(platform::widen(path).c_str(), L"rb");
    if (!file) return contents;
    unsigned char block[65536];
    for (std::size_t length; (length = std::fread(block, 1, sizeof block, file)) > 0;)
        contents.insert(contents.end(), block, block + length);
    std::fclose(file);
    return contents;
}

// The parts of a PE image that say what it is built for and what it imports.
class PeImage {
public:
    explicit PeImage(const std::string& path) : bytes(fileContents(path)) {
        if (word(0) != 0x5A4D) return;  // "MZ"
        const std::size_t pe = dword(0x3C);
        if (!within(pe, 24) || std::memcmp(&bytes[pe], "PE\0\0", 4) != 0) return;
        header = pe + 4;
    }

    bool valid() const { return header != 0; }
    unsigned machine() const { return word(header); }
    std::size_t size() const { return bytes.size(); }

    // How many bytes the headers and the sections that they describe take in the file: more
    // than its size when it was cut short.
    std::size_t describedSize() const {
        const unsigned sections = word(header + 2);
        const std::size_t table = header + 20 + word(header + 16);
        std::size_t end = table + 40 * std::size_t{sections};
        for (unsigned i = 0; i < sections && within(table + 40 * i, 40); ++i) {
            const std::size_t section = table + 40 * i;
            end = std::max<std::size_t>(
                end, std::size_t{dword(section + 20)} + dword(section + 16));
        }
        return end;
    }

    // The names of the DLLs it imports, in the order of its import table.
    std::vector<std::string> imports() const {
        std::vector<std::string> names;
        const std::size_t entry = directory(1);
        if (!entry) return names;
        for (std::size_t at = offsetOf(dword(entry)); at && within(at, 20); at += 20) {
            const std::uint32_t nameAddress = dword(at + 12);
            if (nameAddress == 0) break;
            const std::size_t name = offsetOf(nameAddress);
            if (!name) break;
            names.push_back(text(name));
        }
        return names;
    }

    // Where it forwards its export named name: "DLL.FUNCTION" (or "DLL.#ORDINAL"), or empty
    // when it does not export name or exports it from its own code.
    std::string forwardOf(const char* name) const {
        const std::size_t entry = directory(0);
        if (!entry) return {};
        const std::uint32_t start = dword(entry), length = dword(entry + 4);
        const std::size_t table = offsetOf(start);
        if (!table || !within(table, 40)) return {};
        const std::uint32_t functions = dword(table + 20), names = dword(table + 24);
        const std::size_t addresses = offsetOf(dword(table + 28));
        const std::size_t nameList = offsetOf(dword(table + 32));
        const std::size_t ordinals = offsetOf(dword(table + 36));
        if (!nameList || !ordinals) return {};
        for (std::uint32_t i = 0; i < names && within(nameList + 4 * std::size_t{i}, 4); ++i) {
            const std::size_t at = offsetOf(dword(nameList + 4 * std::size_t{i}));
            if (!at || text(at) != name) continue;
            const unsigned ordinal = word(ordinals + 2 * std::size_t{i});
            if (!addresses || ordinal >= functions) return {};
            const std::uint32_t address = dword(addresses + 4 * std::size_t{ordinal});
            const std::size_t forward = offsetOf(address);
            return address - start < length && forward ? text(forward) : std::string();
        }
        return {};
    }

private:
    std::vector<unsigned char> bytes;
    std::size_t header = 0;  // the file header, after "PE\0\0"; 0 when not a PE image

    bool within(std::size_t at, std::size_t length) const {
        return at <= bytes.size() && length <= bytes.size() - at;
    }
    unsigned word(std::size_t at) const {
        return within(at, 2) ? bytes[at] | bytes[at + 1] << 8 : 0;
    }
    std::uint32_t dword(std::size_t at) const {
        return within(at, 4) ? word(at) | static_cast<std::uint32_t>(word(at + 2)) << 16 : 0;
    }

    // The entry of the data directories numbered index (0 exports, 1 imports) in a 32-bit or
    // 64-bit header; 0 when there is none.
    std::size_t directory(unsigned index) const {
        const std::size_t optional = header + 20;
        const unsigned magic = word(optional);
        const std::size_t entry = optional + (magic == 0x20B ? 112 : 96) + 8 * index;
        const bool known = valid() && (magic == 0x10B || magic == 0x20B) && within(entry, 8);
        return known ? entry : 0;
    }

    // The text that starts at offset at, up to its terminating zero or the file's end.
    std::string text(std::size_t at) const {
        std::size_t end = at;
        while (end < bytes.size() && bytes[end]) ++end;
        return std::string(reinterpret_cast<const char*>(&bytes[at]), end - at);
    }

    // Where in the file the image's address lies, from the section table; 0 when nowhere.
    std::size_t offsetOf(std::uint32_t address) const {
        const unsigned sections = word(header + 2);
        const std::size_t table = header + 20 + word(header + 16);
        for (unsigned i = 0; i < sections; ++i) {
            const std::size_t section = table + 40 * i;
            if (!within(section, 40)) return 0;
            const std::uint32_t start = dword(section + 12);
            const std::uint32_t size = std::max(dword(section + 8), dword(section + 16));
            if (address >= start && address - start < size) {
                const std::size_t at = dword(section + 20) + (address - start);
                return within(at, 1) ? at : 0;
            }
        }
        return 0;
    }
};

constexpr unsigned x86Machine = 0x014C, x64Machine = 0x8664;

// A library built for the processor that a Windows machine type names, in words.
std::string libraryFor(unsigned machine) {
    switch (machine) {
        case x86Machine:
            return "a 32-bit x86 library";
        case x64Machine:
            return "a 64-bit x64 library";
        case 0xAA64:
            return "a 64-bit ARM library";
        case 0x01C0:
        case 0x01C4:
            return "a 32-bit ARM library";
        case 0x0200:
            return "an Itanium library";
        default: {
            char number[8];
            std::snprintf(number, sizeof number, "%04X", machine & 0xFFFF);
            return std::string("a library for processor 0x") + number;
        }
    }
}

// The folders where the loader looked for the dependencies of the library at path.
std::vector<std::string> dependencyFolders(const std::string& path) {
    std::vector<std::string> folders{folderOf(path)};
    if (loadedWithSearchFlags) {
        folders.push_back(folderOf(executablePath()));
        folders.push_back(systemFolder());
    } else {
        folders.push_back(systemFolder());
        folders.push_back(windowsFolder());
        for (const std::string& entry : pathEntries())
            if (isAbsolute(entry)) folders.push_back(entry);
    }
    std::vector<std::string> distinct;
    for (std::string folder : folders) {
        if (folder.empty()) continue;
        if (folder.back() != '\\' && folder.back() != '/') folder += '\\';
        bool known = false;
        for (const std::string& other : distinct) known = known || sameName(other, folder);
        if (!known) distinct.push_back(folder);
    }
    return distinct;
}

// Whether a DLL named name is in the system's store of side-by-side assemblies, where the
// loader finds a compiler's runtime (MSVCR80.dll, MSVCR90.dll) that a library's manifest
// asks for.
bool inSideBySideStore(const std::string& name) {
    const std::string store = windowsFolder() + "\\WinSxS\\";
    WIN32_FIND_DATAW entry;
    const HANDLE search = FindFirstFileW(platform::widen(store + "*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return false;
    bool found = false;
    do {
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            found = platform::isFile(
                store + platform::narrow(entry.cFileName, std::wcslen(entry.cFileName)) +
                "\\" + name);
    } while (!found && FindNextFileW(search, &entry));
    FindClose(search);
    return found;
}

// Whether the loader finds the DLL named name, a dependency of the library at path, in
// folders or in the system's own places: found is then its full path, or empty for one the
// system provides.
bool findDependency(const std::string& name, const std::vector<std::string>& folders,
                    std::string& found) {
    found.clear();
    // Loaded already (the system's own, such as KERNEL32), or one of the system's API sets.
    if (GetModuleHandleW(platform::widen(name).c_str()) ||
        _strnicmp(name.c_str(), "api-ms-", 7) == 0 ||
        _strnicmp(name.c_str(), "ext-ms-", 7) == 0)
        return true;
    const std::string system = systemFolder() + "\\";
    for (const std::string& folder : folders)
        if (platform::isFile(folder + name)) {
            if (!sameName(folder, system)) found = folder + name;
            return true;
        }
    return inSideBySideStore(name);
}

// The chain of imports from the library at path to the first DLL that the loader cannot
// find in folders, "A.dll, which needs B.dll", or empty when each is found. Dependencies
// found outside the system folder are followed, a few levels deep. With only, a DLL counts
// as missing only when that folder holds it, as the loader's search would find it there.
std::string missingDependency(const std::string& path, const std::vector<std::string>& folders,
                              const std::string& only = {}, int depth = 0) {
    if (depth > 4) return {};
    for (const std::string& name : PeImage(path).imports()) {
        std::string found;
        if (!findDependency(name, folders, found)) {
            if (only.empty() || platform::isFile(only + name)) return name;
            continue;
        }
        if (found.empty()) continue;
        const std::string further = missingDependency(found, folders, only, depth + 1);
        if (!further.empty()) return name + ", which needs " + further;
    }
    return {};
}

// Whether no DLL that the library at path needs, nor one that those need in turn, would
// come from the current folder: each that the current folder holds is in a folder of the
// older systems' search before it. False also when memory runs out: the check is then not
// made, and the library is not loaded.
bool noDependencyFromTheCurrentFolder(const char* path) {
    try {
        const std::string current = currentFolder();
        return current.empty() ||
               missingDependency(path, dependencyFolders(path), current).empty();
    } catch (const std::bad_alloc&) {
        return false;
    }
}

#if defined(_WIN64)
constexpr const char* thisBuild = "x64";
constexpr const char* otherBuild = "x86";
constexpr unsigned thisMachine = x64Machine, otherMachine = x86Machine;
#else
constexpr const char* thisBuild = "x86";
constexpr const char* otherBuild = "x64";
constexpr unsigned thisMachine = x86Machine, otherMachine = x64Machine;
#endif

// The sentence that sends a library for the other build's processor to that build.
std::string forTheOtherBuild(const std::string& path) {
    return path + " is " + libraryFor(otherMachine) + ", and this is the " + thisBuild +
           " build of Tiltlog: use the " + otherBuild + " build (see README.txt)";
}

// Why the system refused the library at path as no executable of this build's, given its
// own reason: a library for the other build's processor is named with that build; a
// damaged file, or one for a processor that neither build runs on, with the system's
// reason.
std::string badFormat(const char* path, const std::string& systemReason) {
    const PeImage image(path);
    if (!image.valid())
        return std::string(path) +
               " is not a Windows library, or it is damaged: " + systemReason;
    if (image.describedSize() > image.size())
        return std::string(path) + " is damaged: it holds " + std::to_string(image.size()) +
               " bytes of the " + std::to_string(image.describedSize()) +
               " that its headers describe; " + systemReason;
    const unsigned machine = image.machine();
    if (machine == otherMachine) return forTheOtherBuild(path);
    if (machine == thisMachine) return std::string(path) + " is damaged: " + systemReason;
    return std::string(path) + " is " + libraryFor(machine) +
           ", which neither the x86 nor the x64 build of Tiltlog can load: " + systemReason;
}

// Room for the path in wide characters, outside the heap: loading makes no allocation.
wchar_t widePath[32768];

// The first exception raised on the loading thread while a load runs, or 0. The system's
// loader catches an exception that a library's initialisation raises and fails the load
// (STATUS_DLL_INIT_FAILED), so the fault guard never sees it: a handler that the system
// offers every exception first, before any frame's, notes it on the way.
volatile DWORD loadingThread = 0;
volatile DWORD initialisationException = 0;

LONG WINAPI noteInitialisationException(EXCEPTION_POINTERS* pointers) {
    const DWORD code = pointers->ExceptionRecord->ExceptionCode;
    // Informational codes (a debugger's text, a thread's name) are no failure, and this
    // compiler's unwind of a C++ exception follows the throw already noted.
    const bool failure = (code >> 30) != 1 && code != 0x21474343 && code != 0x22474343;
    if (failure && initialisationException == 0 && GetCurrentThreadId() == loadingThread)
        initialisationException = code;
    return EXCEPTION_CONTINUE_SEARCH;
}

// While it lives, the first exception of the thread that made it is noted.
class InitialisationWatch {
public:
    InitialisationWatch()
        : handler(AddVectoredExceptionHandler(1, noteInitialisationException)) {
        initialisationException = 0;
        loadingThread = GetCurrentThreadId();
    }
    ~InitialisationWatch() {
        loadingThread = 0;
        if (handler) RemoveVectoredExceptionHandler(handler);
    }
    InitialisationWatch(const InitialisationWatch&) = delete;
    InitialisationWatch& operator=(const InitialisationWatch&) = delete;

private:
    void* handler;
};

}  // namespace

// The library's own dependencies are looked for beside it, in the executable's folder and
// in the system folder, never in the current folder. Windows before 8 knows the flags that
// say so only with update KB2533623, and fails with ERROR_INVALID_PARAMETER without it;
// there, the full path with LOAD_WITH_ALTERED_SEARCH_PATH looks beside the library first,
// then in the system's folders and on PATH, and the empty DLL folder set first takes the
// current folder out of that search, and out of the library's own later loads. A system
// that would still search the current folder last (Wine does) cannot take a dependency
// from it either: one that no other folder of the search holds is refused before loading.
// Only that check allocates, and only on those systems.
platform::LibraryHandle platform::openLibrary(const LibrarySearch& found) {
    const char* path = found.path.c_str();
    const InitialisationWatch watch;
    SetDllDirectoryW(L"");
    const int length = MultiByteToWideChar(CP_UTF8, 0, path, -1, widePath,
                                           sizeof widePath / sizeof widePath[0]);
    HMODULE library = nullptr;
    loadedWithSearchFlags = length > 0 && newerFunction("AddDllDirectory");
    if (loadedWithSearchFlags) {
        library = loadWithSearchFlags(widePath, nullptr,
                                      LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR |
                                          LOAD_LIBRARY_SEARCH_APPLICATION_DIR |
                                          LOAD_LIBRARY_SEARCH_SYSTEM32);
        loadedWithSearchFlags = library || GetLastError() != ERROR_INVALID_PARAMETER;
    }
    DWORD error = length > 0 ? 0 : ERROR_INVALID_NAME;
    if (!loadedWithSearchFlags && length > 0) {
        if (noDependencyFromTheCurrentFolder(path))
            library = LoadLibraryExW(widePath, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        else
            error = ERROR_MOD_NOT_FOUND;
    }
    if (!library) {
        lastError = error ? error : GetLastError();
        lastPath = path;
    }
    return reinterpret_cast<LibraryHandle>(library);
}

// An entry that the library forwards to another DLL is found only when the system loads
// that DLL: when it cannot, the forward is read from the library's file, to name the DLL.
platform::Procedure platform::findEntry(LibraryHandle library, const char* entryName) {
    FARPROC entry = GetProcAddress(static_cast<HMODULE>(library), entryName);
    if (!entry) {
        lastError = GetLastError();
        lastPath = nullptr;
        forwardedEntry = nullptr;
        try {
            forwardingLibrary = modulePath(static_cast<HMODULE>(library));
            forwardTarget = PeImage(forwardingLibrary).forwardOf(entryName);
            if (!forwardTarget.empty()) forwardedEntry = entryName;
        } catch (const std::bad_alloc&) {  // the system's own reason is told
        }
    }
    return reinterpret_cast<Procedure>(entry);
}

bool platform::entryForwardFailed() { return forwardedEntry != nullptr; }

bool platform::loadFailedInInitialisation() {
    return lastPath != nullptr && initialisationException != 0;
}

// The process's mode: the system's error reporting reads that one. GetErrorMode is Vista's;
// SetErrorMode returns the mode it replaces.
void platform::reportNoFaultInAWindow() {
    const UINT previous = SetErrorMode(SEM_NOGPFAULTERRORBOX);
    SetErrorMode(previous | SEM_NOGPFAULTERRORBOX);
}

// The thread's error mode where the system has one (Windows 7); on older systems the
// process's, which is the thread's there.
platform::QuietErrors::QuietErrors() {
    constexpr UINT quiet = SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX;
    if (!setThreadErrorMode || !getThreadErrorMode) {
        setThreadErrorMode = reinterpret_cast<BOOL(WINAPI*)(DWORD, LPDWORD)>(
            reinterpret_cast<void*>(newerFunction("SetThreadErrorMode")));
        getThreadErrorMode = reinterpret_cast<DWORD(WINAPI*)()>(
            reinterpret_cast<void*>(newerFunction("GetThreadErrorMode")));
    }
    if (setThreadErrorMode && getThreadErrorMode) {
        DWORD before = 0;
        if (setThreadErrorMode(getThreadErrorMode() | quiet, &before)) {
            previous = before;
            how = 1;
        }
        return;
    }
    previous = SetErrorMode(quiet);
    SetErrorMode(previous | quiet);
    how = 2;
}

platform::QuietErrors::~QuietErrors() {
    if (how == 1)
        setThreadErrorMode(previous, nullptr);
    else if (how == 2)
        SetErrorMode(previous);
}

// The other processor's system folder: for the x64 build SysWOW64, where a maker's 32-bit
// library usually sits; for the x86 build under WOW64 the 64-bit System32, which a 32-bit
// program reaches only as Sysnative (Vista and later; XP x64 with an update), in the
// system's own Windows folder (under Terminal Services a user's Windows folder may differ).
std::string platform::otherBuildsLibrary(const char* fileName) {
    std::string folder = wow64SystemFolder();
    if (underWow64()) {
        folder = systemName(
            [](wchar_t* name, DWORD size) { return GetSystemWindowsDirectoryW(name, size); });
        if (!folder.empty()) folder += "\\Sysnative";
    }
    if (folder.empty()) return {};
    const std::string path = folder + "\\" + fileName;
    if (!isFile(path) || PeImage(path).machine() != otherMachine) return {};
    return "; " + forTheOtherBuild(path);
}

bool platform::releaseLibrary(LibraryHandle library) {
    return FreeLibrary(static_cast<HMODULE>(library)) != 0;
}

// A library built for the other processor is the usual mistake: it is named, with the
// build that can load it. A library whose own DLL is missing is named with that DLL: the
// system's text would only say that a module was not found.
std::string platform::loaderFailureReason() {
    if (loadFailedInInitialisation()) {
        return "its initialisation raised exception " + hexadecimal(initialisationException) +
               exceptionName(initialisationException) +
               ", and the system failed the load: " + systemMessage(lastError, lastPath);
    }
    if (lastError == ERROR_BAD_EXE_FORMAT && lastPath)
        return badFormat(lastPath, systemMessage(lastError, lastPath));
    if (forwardedEntry) {
        const std::string forwards =
            forwardingLibrary + " forwards " + forwardedEntry + " to " + forwardTarget;
        const std::string dll = forwardTarget.substr(0, forwardTarget.rfind('.')) + ".dll";
        const std::vector<std::string> folders = dependencyFolders(forwardingLibrary);
        std::string found;
        if (findDependency(dll, folders, found))
            return forwards + ": " + systemMessage(lastError, dll.c_str());
        std::string list;
        for (const std::string& folder : folders) list += (list.empty() ? "" : ", ") + folder;
        return forwards + ", and " + dll +
               " is in none of the folders searched for it: " + list;
    }
    if (lastError == ERROR_MOD_NOT_FOUND && lastPath && isFile(lastPath)) {
        const std::vector<std::string> folders = dependencyFolders(lastPath);
        const std::string missing = missingDependency(lastPath, folders);
        if (!missing.empty()) {
            std::string list;
            for (const std::string& folder : folders)
                list += (list.empty() ? "" : ", ") + folder;
            return std::string(lastPath) + " needs " + missing +
                   ", which is in none of the folders searched for it: " + list;
        }
    }
    return systemMessage(lastError, lastPath);
}
