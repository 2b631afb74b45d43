// SPDX-License-Identifier: MIT
// Reading sysfs files for the sysfs sensor library: bounded, without blocking, and only what
// the user who started the process may read.
//
// The library may run in a process that holds more rights than its user: a tool installed
// set-user-ID or with file capabilities. There it must not become a way to read files as
// that more powerful user, so every file and folder is opened only when that user may read
// it (access() asks with the real user's rights). Description files are opened without
// blocking, so a FIFO cannot stall the probe.
#pragma once

#include <cstddef>
#include <string>

namespace sysfs {

// The longest text a value file may hold; sysfs values are far shorter.
constexpr std::size_t longestValue = 64;
// The longest description file read at the probe. udev's database entries are read whole;
// real ones hold a few KiB, so anything near this is not an entry but a stray file.
constexpr std::size_t longestDescription = 1 << 20;

// One line on standard error, naming the library.
void note(const std::string& what);

// A value file, kept open between reads: each read gets the driver's current text.
class ValueFile {
public:
    ValueFile() = default;
    ~ValueFile() { close(); }
    ValueFile(const ValueFile&) = delete;
    ValueFile& operator=(const ValueFile&) = delete;

    void setPath(const std::string& path) {
        close();
        filePath = path;
    }
    const std::string& path() const { return filePath; }

    // Reads the file's text from its start into text(): 0, or the errno of the failure
    // (the file is then opened afresh next time). E2BIG: a text too long for any value.
    int read();

    // The text of the last successful read, ended by a NUL.
    const char* text() const { return buffer; }

private:
    long readToEnd();
    void close();

    std::string filePath;
    int fd = -1;
    char buffer[longestValue + 1] = {};
};

// A whole description file read once, at the probe; false when it is not there or cannot
// be used, the latter named on standard error. A FIFO with no writer reads as empty.
bool readDescription(const std::string& path, std::string& text);

// A folder being listed, closed when the object goes; an empty listing when the user may
// not read the folder.
class FolderListing {
public:
    explicit FolderListing(const std::string& path);
    ~FolderListing();
    FolderListing(const FolderListing&) = delete;
    FolderListing& operator=(const FolderListing&) = delete;

    // The next entry's name other than "." and ".."; false at the end.
    bool next(std::string& name);

private:
    void* folder;  // the system's DIR
};

// Whether path can be read; when it is there but cannot be read, the first such path and
// the reason go into denied.
bool readable(const std::string& path, std::string& denied);

bool exists(const std::string& path);

}  // namespace sysfs
