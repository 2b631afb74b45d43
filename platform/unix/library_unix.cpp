// SPDX-License-Identifier: MIT
// Loading on POSIX: dlopen by full path, or of the very file that was checked, through
// its descriptor in /proc. The system loader's own search for a bare name takes an empty
// or relative LD_LIBRARY_PATH entry as the current folder, so the folders are searched
// here instead, absolute ones only.
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <grp.h>
#include <link.h>
#include <pwd.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/library.hpp"
#include "platform/library_search.hpp"

namespace {

const char* lastLoaderFailure = nullptr;  // dlerror()'s text, until the next loader call
const char* lastPath = nullptr;           // the file that openLibrary failed to load
// The last library that openLibrary was given, by its path and by the name it was loaded
// by: the same, or its held file's name in /proc, written in heldPath without allocating.
const char* loadedPath = nullptr;
const char* loadedName = nullptr;
char heldPath[32];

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

std::string platform::otherBuildsLibrary(const char*) { return {}; }

bool platform::loadFailedInInitialisation() { return false; }

void platform::reportNoFaultInAWindow() {}

bool platform::isCurrentFolder(const std::string& folder) {
    struct stat current {
    }, other{};
    return stat(".", &current) == 0 && stat(folder.c_str(), &other) == 0 &&
           current.st_dev == other.st_dev && current.st_ino == other.st_ino;
}

platform::HeldFile::~HeldFile() {
    if (held >= 0) close(held);
}

platform::HeldFile& platform::HeldFile::operator=(HeldFile&& other) noexcept {
    if (this != &other) {
        if (held >= 0) close(held);
        held = other.held;
        other.held = -1;
    }
    return *this;
}

namespace {

// The name in /proc by which the calls that take a path reach the file that a descriptor
// holds, links and renames notwithstanding.
std::string heldName(const platform::HeldFile& file) {
    return "/proc/self/fd/" + std::to_string(file.descriptor());
}

// The kinds of access list that say more than the mode says, which are not read here.
const char* const unreadableLists[] = {"system.nfs4_acl", "system.richacl", "system.cifs_acl"};

// An entry of a POSIX access list, as system.posix_acl_access holds it (little-endian).
struct AclEntry {
    unsigned tag;
    unsigned permissions;  // read 4, write 2, execute 1
    std::uint32_t id;
};
constexpr unsigned aclUser = 0x02, aclGroupObject = 0x04, aclGroup = 0x08, aclMask = 0x10;
constexpr unsigned aclWrite = 2;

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

    // Why the file at path cannot be trusted, or empty with file holding it. The path is
    // opened one part at a time from the root, without following links, and each folder,
    // link and the file itself is judged through its descriptor: the file must be one
    // that only trusted users can change, and so must every folder on the way, since a
    // folder that others can write lets them rename what it holds, unless it is sticky; a
    // link leads elsewhere as its owner chooses, so it must be a trusted user's. What is
    // judged cannot be swapped before it is loaded: the file is held from here to the load.
    std::string distrust(const std::string& path, platform::HeldFile& file) const {
        platform::HeldFile at(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (at.descriptor() < 0) return cannotCheck("/");
        struct stat root {
        }, shown{};
        if (fstat(at.descriptor(), &root) != 0) return cannotCheck("/");
        if (stat(heldName(at).c_str(), &shown) != 0 || shown.st_dev != root.st_dev ||
            shown.st_ino != root.st_ino)
            return "/proc is not mounted, and without it the file that is checked cannot be "
                   "the file that is loaded";
        std::string why = problem(at, "/", root, false);
        std::string folder = "/";        // the real path of the folder at, ending in a slash
        std::vector<std::string> parts;  // the parts still to open, the next one last
        addParts(parts, path);
        for (int links = 0; why.empty() && !parts.empty();) {
            const std::string part = parts.back();
            parts.pop_back();
            if (part == "..") {
                folder = folder.substr(0, folder.rfind('/', folder.size() - 2) + 1);
                at = platform::HeldFile(openat(at.descriptor(), "..", O_PATH | O_CLOEXEC));
                if (at.descriptor() < 0) return cannotCheck(folder);
                continue;
            }
            const std::string name = folder + part;
            platform::HeldFile next(
                openat(at.descriptor(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
            struct stat status {};
            if (next.descriptor() < 0 || fstat(next.descriptor(), &status) != 0)
                return cannotCheck(name);
            if (S_ISLNK(status.st_mode)) {
                if (!trusted(status.st_uid))
                    return "the link " + name + " belongs to " + userName(status.st_uid) +
                           ", who is " + notTrusted;
                char target[PATH_MAX];
                const ssize_t length =
                    readlinkat(next.descriptor(), "", target, sizeof target);
                if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target)
                    return cannotCheck(name);
                if (++links > 40) return cannotCheck(path, ELOOP);
                addParts(parts, std::string(target, static_cast<std::size_t>(length)));
                if (target[0] == '/') {  // on from the root, which was judged first
                    at = platform::HeldFile(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
                    folder = "/";
                    if (at.descriptor() < 0) return cannotCheck("/");
                }
                continue;
            }
            const bool last = parts.empty();
            if (!last && !S_ISDIR(status.st_mode)) return cannotCheck(name, ENOTDIR);
            why = problem(next, name, status, last);
            if (last && why.empty() && !S_ISREG(status.st_mode)) why = "it is not a file";
            if (!last)
                at = std::move(next), folder = name + "/";
            else if (why.empty())
                file = std::move(next);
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

    // Puts the parts of path on the stack of parts to open, its first part last.
    static void addParts(std::vector<std::string>& parts, const std::string& path) {
        std::size_t end = path.size();
        while (end > 0) {
            const std::size_t slash = path.rfind('/', end - 1);
            const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
            const std::string part = path.substr(start, end - start);
            if (!part.empty() && part != ".") parts.push_back(part);
            if (slash == std::string::npos) break;
            end = slash;
        }
    }

    static std::string cannotCheck(const std::string& name, int error = errno) {
        return "cannot check who can change " + name + ": " + std::strerror(error);
    }

    // The problem of one file or folder, held open, the file that is loaded when last.
    std::string problem(const platform::HeldFile& held, const std::string& name,
                        const struct stat& status, bool last) const {
        const bool folder = S_ISDIR(status.st_mode);
        const std::string what = last && !folder ? "it" : "the folder " + name;
        if (!trusted(status.st_uid))
            return what + " belongs to " + userName(status.st_uid) + ", who is " + notTrusted;
        // In a sticky folder others may add files, but not rename or remove one of ours.
        if (folder && (status.st_mode & S_ISVTX)) return {};
        if (status.st_mode & S_IWOTH) return what + " can be written by anyone";
        std::vector<AclEntry> list;
        const std::string unread = accessList(held, what, list);
        if (!unread.empty()) return unread;
        if (list.empty()) {
            if ((status.st_mode & S_IWGRP) && !isPrivateGroup(status.st_gid))
                return what + " can be written by the group " + groupName(status.st_gid);
            return {};
        }
        // The mask bounds what the named users, the owning group and the named groups may
        // do; the owner's and the others' entries are the mode's, judged above.
        unsigned mask = 7;
        for (const AclEntry& entry : list)
            if (entry.tag == aclMask) mask = entry.permissions;
        for (const AclEntry& entry : list) {
            if (!(entry.permissions & mask & aclWrite)) continue;
            std::string writer;
            if (entry.tag == aclUser && !trusted(entry.id))
                writer = userName(entry.id) + ", by the entry user:" + accountName(entry.id);
            else if (entry.tag == aclGroupObject && !isPrivateGroup(status.st_gid))
                writer = "the group " + groupName(status.st_gid) + ", by the entry group:";
            else if (entry.tag == aclGroup && !isPrivateGroup(entry.id))
                writer = "the group " + groupName(entry.id) +
                         ", by the entry group:" + groupName(entry.id);
            if (!writer.empty())
                return what + " can be written by " + writer + ":" +
                       (entry.permissions & 4 ? "r" : "-") + "w" +
                       (entry.permissions & 1 ? "x" : "-") + " of its access list";
        }
        return {};
    }

    // Reads the POSIX access list of the file or folder held into list, which stays empty
    // when it has none. A problem when its permissions are kept in a way that is not read
    // here, or cannot be read: the mode then may not tell who can write it.
    static std::string accessList(const platform::HeldFile& held, const std::string& what,
                                  std::vector<AclEntry>& list) {
        const std::string name = heldName(held);
        const char* const attribute = "system.posix_acl_access";
        std::vector<unsigned char> bytes(4 + 8 * 32);
        ssize_t length;
        while ((length = getxattr(name.c_str(), attribute, bytes.data(), bytes.size())) < 0 &&
               errno == ERANGE) {
            const ssize_t needed = getxattr(name.c_str(), attribute, nullptr, 0);
            if (needed < 0) break;
            bytes.resize(static_cast<std::size_t>(needed) + 8);
        }
        if (length < 0 && (errno == ENODATA || errno == ENOTSUP)) {
            if (errno == ENOTSUP)
                for (const char* other : unreadableLists)
                    if (getxattr(name.c_str(), other, nullptr, 0) >= 0)
                        return what + " has its permissions in an access list that tiltlog " +
                               "cannot read (" + other + ")";
            return {};
        }
        const auto at = [&bytes](std::size_t offset, int width) {
            std::uint32_t value = 0;
            for (int i = width - 1; i >= 0; --i) value = value << 8 | bytes[offset + i];
            return value;
        };
        if (length < 4 || (length - 4) % 8 != 0 || at(0, 4) != 2)
            return what + " has an access list that tiltlog cannot read" +
                   (length < 0 ? std::string(": ") + std::strerror(errno) : std::string());
        for (std::size_t offset = 4; offset < static_cast<std::size_t>(length); offset += 8)
            list.push_back({at(offset, 2), at(offset + 2, 2), at(offset + 4, 4)});
        return {};
    }

    // Whether group is the private group of a trusted user: the user's primary group, of
    // the user's name, listing no one else, and no other account's primary group (whose
    // members the list of members does not show).
    bool isPrivateGroup(gid_t group) const {
        const struct group* entry = getgrgid(group);
        if (!entry) return false;
        const std::string groupName = entry->gr_name;
        std::vector<std::string> members;
        for (char** member = entry->gr_mem; *member; ++member) members.push_back(*member);
        for (uid_t owner : owners) {
            const struct passwd* account = getpwuid(owner);
            if (!account || account->pw_gid != group || groupName != account->pw_name)
                continue;
            bool alone = true;
            for (const std::string& member : members) alone = alone && member == groupName;
            if (alone && noOtherAccountIn(group, owner)) return true;
        }
        return false;
    }

    // Whether no account but user's has group as its primary group.
    static bool noOtherAccountIn(gid_t group, uid_t user) {
        bool alone = true;
        setpwent();
        while (const struct passwd* account = getpwent())
            alone = alone && (account->pw_gid != group || account->pw_uid == user);
        endpwent();
        return alone;
    }

    static std::string accountName(uid_t user) {
        const struct passwd* account = getpwuid(user);
        return account ? account->pw_name : std::to_string(user);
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

std::string platform::distrust(const std::string& path, HeldFile& file) {
    return Trust().distrust(path, file);
}

platform::LibraryHandle platform::openLibrary(const LibrarySearch& found) {
    const char* name = found.path.c_str();
    if (found.file.descriptor() >= 0) {
        char digits[12];
        int count = 0;
        for (unsigned value = static_cast<unsigned>(found.file.descriptor()); value || !count;
             value /= 10)
            digits[count++] = static_cast<char>('0' + value % 10);
        char* end = heldPath;
        for (const char* prefix = "/proc/self/fd/"; *prefix;) *end++ = *prefix++;
        while (count) *end++ = digits[--count];
        *end = '\0';
        name = heldPath;
    }
    loadedPath = found.path.c_str();
    loadedName = name;
    void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        lastLoaderFailure = dlerror();
        lastPath = loadedPath;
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

bool platform::entryForwardFailed() { return false; }

platform::QuietErrors::QuietErrors() = default;

platform::QuietErrors::~QuietErrors() = default;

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
        const std::string library = builtFor(loadedName);
        const std::string tool = builtFor("/proc/self/exe");
        if (library == "Windows" && !tool.empty())
            return std::string(lastPath) + " is a Windows library, and this tiltlog is for " +
                   "Linux on " + tool;
        if (!library.empty() && !tool.empty() && library != tool)
            return std::string(lastPath) + " is built for " + library +
                   ", and this tiltlog is " + tool;
    }
    std::string reason = lastLoaderFailure ? lastLoaderFailure : "unknown loader failure";
    // A library loaded through its held file is named by its path, not by /proc's name.
    if (loadedName && loadedName != loadedPath)
        for (std::size_t at; (at = reason.find(loadedName)) != std::string::npos;)
            reason.replace(at, std::strlen(loadedName), loadedPath);
    return reason;
}
