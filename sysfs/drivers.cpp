// SPDX-License-Identifier: MIT
#include "sysfs/drivers.hpp"

#include <cerrno>

#include "sysfs/files.hpp"

namespace sysfs {

namespace {

constexpr PlatformDriver platformDrivers[] = {
    {"hdaps", "/sys/devices/platform/hdaps/position", parenthesised, 2, EIO, "driver counts"},
    {"applesmc", "/sys/devices/platform/applesmc.768/position", parenthesised, 3, 0,
     "driver counts"},
    {"lis3lv02d", "/sys/devices/platform/lis3lv02d/position", parenthesised, 3, 0, "mg"},
    {"toshiba_acpi", "/sys/bus/acpi/drivers/toshiba_acpi/*/position", spaced, 3, 0,
     "driver counts"},
    {"ams", "/sys/bus/platform/devices/ams/current", spaced, 3, 0, "driver counts"},
};

// The driver's file at path, or in any entry of the folder that a "*" stands for.
bool findFile(const std::string& path, std::string& file, std::string& denied) {
    const std::size_t star = path.find("/*/");
    if (star == std::string::npos) {
        if (!readable(path, denied)) return false;
        file = path;
        return true;
    }
    const std::string folder = path.substr(0, star);
    FolderListing listing(folder);
    std::string name;
    while (listing.next(name)) {
        const std::string candidate = folder + "/" + name + path.substr(star + 2);
        if (readable(candidate, denied)) {
            file = candidate;
            return true;
        }
    }
    return false;
}

}  // namespace

const PlatformDriver* findPlatformDriver(const std::string& root, std::string& file,
                                         std::string& places, std::string& denied) {
    for (const PlatformDriver& driver : platformDrivers) {
        const std::string path = root + driver.path;
        places += path + ", ";
        if (findFile(path, file, denied)) return &driver;
    }
    return nullptr;
}

}  // namespace sysfs
