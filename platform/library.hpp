// SPDX-License-Identifier: MIT
// Loading the sensor library with the system's own loader.
#pragma once

#include <string>
#include <vector>

namespace platform {

using LibraryHandle = void*;
using Procedure = void (*)();

// A file held open from its check to its load, so that the file loaded is the file
// checked: on Linux a descriptor, closed when this goes; empty where nothing was checked
// (Windows, a folder the user named).
class HeldFile {
public:
    HeldFile() = default;
    explicit HeldFile(int descriptor) : held(descriptor) {}
    ~HeldFile();
    HeldFile(HeldFile&& other) noexcept : held(other.held) { other.held = -1; }
    HeldFile& operator=(HeldFile&& other) noexcept;
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    int descriptor() const { return held; }

private:
    int held = -1;
};

// From this call on, for the whole process, a fault that ends it raises no window of the
// system's error reporting, which would hold an unattended run until someone clicks
// (Windows: SEM_NOGPFAULTERRORBOX in the process's error mode). Nothing on Linux.
void reportNoFaultInAWindow();

// While it lives, the system raises no dialog box that waits for a click, for a damaged
// library or a drive without its disk (Windows: the thread's error mode, or the process's
// where the system has no thread's), so that an unattended run never hangs in its search
// or its load. The mode before it is back when it goes, before the library is first called:
// the library may rely on its own. Nothing on Linux.
class QuietErrors {
public:
    QuietErrors();
    ~QuietErrors();
    QuietErrors(const QuietErrors&) = delete;
    QuietErrors& operator=(const QuietErrors&) = delete;

private:
    // The mode before, and how it was set, to restore it the same way (0: it was not); used
    // on Windows only.
    [[maybe_unused]] unsigned previous = 0;
    [[maybe_unused]] int how = 0;
};

// What the search for a library found. Paths are in UTF-8 on every platform.
struct LibrarySearch {
    // The full path of the first file that can be trusted, or empty when none.
    std::string path;
    // That file, held since it was checked.
    HeldFile file;
    // Each file found earlier that was not trusted, with why: "FILE: REASON".
    std::vector<std::string> refused;
    // When path is empty: where the library was looked for and what was not searched, for
    // the message: "FOLDER, FOLDER (the current folder is not searched)", and on Windows
    // what to do (": put the maker's Sensor.dll beside Tiltlog.exe, ...").
    std::string searched;
};

// Looks for fileName beside the executable first, then in each platform's own order
// (library_unix.cpp, library_windows.cpp), never in the current folder unless it is the
// executable's own. On Linux a file that someone other than root, the user and the tool's
// owner could have written or replaced is refused, unless the user named its folder; the
// file that passes is held open, and loaded through that descriptor.
LibrarySearch findLibrary(const char* fileName);

// Loads the library that the search found, which runs its initialisation: the file it
// holds, or else the file at its path. Null on failure, and loaderFailureReason() then says
// why, naming the path, while the search is kept. Makes no allocation of its own, so that
// a failure under the fault guard is the loader's or the library's; only on Windows
// without the newer search flags it first reads the library's import table, and a lack of
// memory for that fails the load.
LibraryHandle openLibrary(const LibrarySearch& found);
// Whether the most recent failure of openLibrary followed an exception that the library's
// initialisation raised and the system's loader caught (Windows): loaderFailureReason()
// then names that exception, and neither the library's state nor the loader's can be
// trusted. Always false on Linux, where the fault guard sees such a fault itself.
bool loadFailedInInitialisation();
// Address of an exported entry, or null when the library does not export it.
Procedure findEntry(LibraryHandle library, const char* entryName);
// Whether the most recent failure of findEntry was the system's failing to load the DLL
// that the library forwards the entry to, which loaderFailureReason() names: the library
// then exports the entry, and cannot be loaded here.
bool entryForwardFailed();
// Releases a library obtained from openLibrary, which runs its clean-up.
bool releaseLibrary(LibraryHandle library);
// The loader's reason for the most recent failure of openLibrary or findEntry.
std::string loaderFailureReason();

}  // namespace platform
