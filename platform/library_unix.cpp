// SPDX-License-Identifier: MIT
// Loading on POSIX: dlopen by full path. The system loader's own search for a bare name
// takes an empty or relative LD_LIBRARY_PATH entry as the current folder, so the folders
// are searched here instead, absolute ones only.
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <grp.h>
#include <link.h>
#include <pwd.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/library.hpp"
#include "platform/library_search.hpp"

namespace {

const char* lastLoaderFailure = nullptr;  // dlerror()'s text, until the next loader call
const char* lastPath = nullptr;           // the file that openLibrary was given

// The folder of the running executable, with a trailing slash, or empty if unknown; unknown
// then says why.
std::string executableFolder(std::string& unknown) {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) {
        unknown = std::string("/proc/self/exe: ") + std::strerror(errno);
        return {};
    }
    std::string folder(path, static_cast<std::size_t>(length));
    return folder.substr(0, folder.rfind('/') + 1);
}

void addFolder(platform::SearchFolders& where, std::string folder, bool chosen) {
    if (folder.empty() || folder[0] != '/') {  // names the current folder, or one in it
        if (!chosen) return;
        for (const std::string& known : where.relativeEntries)
            if (known == folder) return;
        where.relativeEntries.push_back(folder);
        return;
    }
    if (folder.back() != '/') folder += '/';
    for (const platform::SearchFolder& known : where.folders)
        if (known.path == folder) return;
    where.folders.push_back({folder, chosen});
}

}  // namespace

// In order: beside the executable, the lib/tiltlog folder of its installation, each
// LD_LIBRARY_PATH entry, then the system's default folders as the loader lists them. A
// process that runs with more privileges than its caller (set-user-ID, file capabilities)
// ignores LD_LIBRARY_PATH, as the system's loader does.
platform::SearchFolders platform::librarySearchFolders() {
    SearchFolders where{{}, "LD_LIBRARY_PATH", {}, {}};
    const std::string own = executableFolder(where.ownFolderUnknown);
    addFolder(where, own, false);
    if (!own.empty()) addFolder(where, own + "../lib/tiltlog/", false);
    if (const char* path = secure_getenv("LD_LIBRARY_PATH")) {
        for (const char* entry = path;; ++entry) {
            const char* end = std::strchr(entry, ':');
            addFolder(where, std::string(entry, end ? end : entry + std::strlen(entry)), true);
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
                addFolder(where, info->dls_serpath[i].dls_name, false);
    }
    if (self) dlclose(self);
    return where;
}

bool platform::isFile(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) return errno != ENOENT && errno != ENOTDIR;
    return S_ISREG(status.st_mode);
}

bool platform::isCurrentFolder(const std::string& folder) {
    struct stat current {
    }, other{};
    return stat(".", &current) == 0 && stat(folder.c_str(), &other) == 0 &&
           current.st_dev == other.st_dev && current.st_ino == other.st_ino;
}

namespace {

// Trust, in the manner of ssh's and sudo's checks: a library is run only when nobody but
// root, the user and the tool's owner could have written it or put it where it is.
class Trust {
public:
    Trust() {
        owners.push_back(0);
        owners.push_back(geteuid());
        // A process with more privileges than its caller does not trust the caller.
        if (getauxval(AT_SECURE) == 0) owners.push_back(getuid());
        struct stat tool {};
        if (stat("/proc/self/exe", &tool) == 0) owners.push_back(tool.st_uid);
    }

    // Why the file at path cannot be trusted, or empty. The file itself, and every folder
    // from the root down to it, must be one that only trusted users can change: a folder
    // that others can write lets them rename what it holds, unless it is sticky. A link on
    // the way leads elsewhere only as its owner and its folder's writers choose.
    std::string distrust(const std::string& path) const {
        std::string why = chainProblem(path);
        for (std::size_t at = path.find('/', 1); why.empty() && at != std::string::npos;
             at = path.find('/', at + 1)) {
            const std::string prefix = path.substr(0, at);
            struct stat link {};
            if (lstat(prefix.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) continue;
            if (!trusted(link.st_uid))
                return "the link " + prefix + " belongs to " + userName(link.st_uid) +
                       ", who is " + notTrusted;
            why = chainProblem(prefix.substr(0, prefix.rfind('/') + 1));
        }
        return why;
    }

private:
    static constexpr const char* notTrusted =
        "neither root, you, nor the owner of this tiltlog";
    std::vector<uid_t> owners;

    bool trusted(uid_t user) const {
        for (uid_t owner : owners)
            if (owner == user) return true;
        return false;
    }

    // The problem of the file or folder at path (links followed), or of a folder above it.
    std::string chainProblem(const std::string& path) const {
        char resolved[PATH_MAX];
        if (!realpath(path.c_str(), resolved))
            return "cannot check who can change " + path + ": " + std::strerror(errno);
        std::string at = resolved;
        for (bool first = true;; first = false) {
            const std::string why = problem(at, first);
            if (!why.empty() || at == "/") return why;
            const std::size_t slash = at.rfind('/');
            at = slash == 0 ? "/" : at.substr(0, slash);
        }
    }

    // The problem of one file or folder, the last of its path when first.
    std::string problem(const std::string& at, bool first) const {
        struct stat status {};
        if (stat(at.c_str(), &status) != 0)
            return "cannot check who can change " + at + ": " + std::strerror(errno);
        const bool folder = S_ISDIR(status.st_mode);
        const std::string what = first && !folder ? "it" : "the folder " + at;
        if (!trusted(status.st_uid))
            return what + " belongs to " + userName(status.st_uid) + ", who is " + notTrusted;
        // In a sticky folder others may add files, but not rename or remove one of ours.
        if (folder && (status.st_mode & S_ISVTX)) return {};
        if (status.st_mode & S_IWOTH) return what + " can be written by anyone";
        if ((status.st_mode & S_IWGRP) && !isPrivateGroup(status.st_uid, status.st_gid))
            return what + " can be written by the group " + groupName(status.st_gid);
        return {};
    }

    // Whether group is the user's own private group: the user's primary group, of the
    // user's name, listing no one else.
    static bool isPrivateGroup(uid_t user, gid_t group) {
        const struct passwd* account = getpwuid(user);
        if (!account || account->pw_gid != group) return false;
        const std::string name = account->pw_name;
        const struct group* entry = getgrgid(group);
        if (!entry || name != entry->gr_name) return false;
        for (char** member = entry->gr_mem; *member; ++member)
            if (name != *member) return false;
        return true;
    }

    static std::string userName(uid_t user) {
        const struct passwd* account = getpwuid(user);
        return "user " + std::to_string(user) +
               (account ? std::string(" (") + account->pw_name + ")" : std::string());
    }

    static std::string groupName(gid_t group) {
        const struct group* entry = getgrgid(group);
        return entry ? entry->gr_name : std::to_string(group);
    }
};

}  // namespace

std::string platform::distrust(const std::string& path) { return Trust().distrust(path); }

platform::LibraryHandle platform::openLibrary(const char* path) {
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        lastLoaderFailure = dlerror();
        lastPath = path;
    }
    return library;
}

platform::Procedure platform::findEntry(LibraryHandle library, const char* entryName) {
    dlerror();
    void* entry = dlsym(library, entryName);
    if (!entry) {
        lastLoaderFailure = dlerror();
        lastPath = nullptr;
    }
    return reinterpret_cast<Procedure>(entry);
}

bool platform::releaseLibrary(LibraryHandle library) { return dlclose(library) == 0; }

namespace {

// What the first bytes of an executable or library say it is built for: an ELF file's
// processor and width, or "Windows" for a PE file. Empty when they say neither.
std::string builtFor(const char* path) {
    unsigned char header[EI_NIDENT + 4] = {};
    const int file = open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0) return {};
    const ssize_t length = read(file, header, sizeof header);
    close(file);
    if (length >= 2 && header[0] == 'M' && header[1] == 'Z') return "Windows";
    if (length < static_cast<ssize_t>(sizeof header) || std::memcmp(header, ELFMAG, SELFMAG))
        return {};
    const bool bigEndian = header[EI_DATA] == ELFDATA2MSB;
    const unsigned machine = bigEndian ? header[EI_NIDENT + 2] << 8 | header[EI_NIDENT + 3]
                                       : header[EI_NIDENT + 3] << 8 | header[EI_NIDENT + 2];
    const bool wide = header[EI_CLASS] == ELFCLASS64;
    switch (machine) {
        case EM_386:
            return "x86";
        case EM_X86_64:
            return wide ? "x86-64" : "x32";
        case EM_AARCH64:
            return "AArch64";
        case EM_ARM:
            return "32-bit ARM";
        case EM_RISCV:
            return wide ? "64-bit RISC-V" : "32-bit RISC-V";
        case EM_PPC64:
            return bigEndian ? "64-bit PowerPC" : "64-bit little-endian PowerPC";
        case EM_PPC:
            return "32-bit PowerPC";
        case EM_S390:
            return wide ? "64-bit S/390" : "31-bit S/390";
        case EM_MIPS:
            return std::string(wide ? "64" : "32") + "-bit " +
                   (bigEndian ? "" : "little-endian ") + "MIPS";
        case 258:  // EM_LOONGARCH, absent from older headers
            return wide ? "64-bit LoongArch" : "32-bit LoongArch";
        default:
            return "processor " + std::to_string(machine) + (wide ? ", 64-bit" : ", 32-bit");
    }
}

}  // namespace

// The loader's text names the file that failed ("FILE: reason"); the full path is kept,
// since the message names only the library's file name. A library built for another
// processor is named as such: the loader would call it missing or invalid.
std::string platform::loaderFailureReason() {
    if (lastPath) {
        const std::string library = builtFor(lastPath);
        const std::string tool = builtFor("/proc/self/exe");
        if (library == "Windows" && !tool.empty())
            return std::string(lastPath) + " is a Windows library, and this tiltlog is for " +
                   "Linux on " + tool;
        if (!library.empty() && !tool.empty() && library != tool)
            return std::string(lastPath) + " is built for " + library +
                   ", and this tiltlog is " + tool;
    }
    return lastLoaderFailure ? lastLoaderFailure : "unknown loader failure";
}
