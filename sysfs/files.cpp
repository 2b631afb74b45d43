// SPDX-License-Identifier: MIT
#include "sysfs/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sensor/sensor_contract.hpp"

namespace sysfs {

namespace {

// Opens path for reading only when the user who started the process may read it: -1 with
// errno set otherwise. The check and the open are two steps; in a process with more rights
// than its user the path is under the real /sys, which that user cannot change between them.
int openForUser(const std::string& path, int flags) {
    if (::access(path.c_str(), R_OK) != 0) return -1;
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
}

// A file opened for reading, closed when the object goes.
class OpenFile {
public:
    OpenFile(const std::string& path, int flags) : fd(openForUser(path, flags)) {}
    ~OpenFile() {
        if (fd >= 0) ::close(fd);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    const int fd;
};

}  // namespace

void note(const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", sensor::libraryName, what.c_str());
}

int ValueFile::read() {
    if (fd < 0) {
        fd = openForUser(filePath, 0);
        if (fd < 0) return errno;
    }
    long got = ::pread(fd, buffer, longestValue, 0);
    bool again = true;
    if (got < 0 && errno == ESPIPE) {  // not a file that can be read again (a FIFO)
        got = readToEnd();
        again = false;
    }
    const int error = got < 0 ? errno : 0;
    if (error != 0 || !again) close();
    if (error != 0) return error;
    if (static_cast<std::size_t>(got) == longestValue) return E2BIG;
    buffer[got] = '\0';
    return 0;
}

long ValueFile::readToEnd() {
    std::size_t length = 0;
    while (length < longestValue) {
        const ssize_t got = ::read(fd, buffer + length, longestValue - length);
        if (got < 0) return got;
        if (got == 0) break;
        length += static_cast<std::size_t>(got);
    }
    return static_cast<long>(length);
}

void ValueFile::close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

bool readDescription(const std::string& path, std::string& text) {
    text.clear();
    OpenFile file(path, O_NONBLOCK);
    if (file.fd < 0) {
        if (errno != ENOENT && errno != ENOTDIR)
            note("ignoring " + path + ": " + std::strerror(errno));
        return false;
    }
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(file.fd, buffer, sizeof buffer)) > 0) {
        if (text.size() + static_cast<std::size_t>(got) > longestDescription) {
            note("ignoring " + path + ": larger than " + std::to_string(longestDescription) +
                 " bytes");
            return false;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    if (got < 0) {
        note("ignoring " + path + ": " + std::strerror(errno));
        return false;
    }
    return true;
}

FolderListing::FolderListing(const std::string& path)
    : folder(::access(path.c_str(), R_OK) == 0 ? ::opendir(path.c_str()) : nullptr) {}

FolderListing::~FolderListing() {
    if (folder) ::closedir(static_cast<DIR*>(folder));
}

bool FolderListing::next(std::string& name) {
    while (folder) {
        const dirent* entry = ::readdir(static_cast<DIR*>(folder));
        if (!entry) return false;
        name = entry->d_name;
        if (name != "." && name != "..") return true;
    }
    return false;
}

bool readable(const std::string& path, std::string& denied) {
    if (::access(path.c_str(), R_OK) == 0) return true;
    if (errno != ENOENT && errno != ENOTDIR && denied.empty())
        denied = path + ": " + std::strerror(errno);
    return false;
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

}  // namespace sysfs
