// SPDX-License-Identifier: MIT
#include "sysfs/udev.hpp"

#include <algorithm>
#include <cstddef>

#include "sysfs/files.hpp"
#include "sysfs/text.hpp"

namespace sysfs {

bool udevProperty(const std::string& entry, const std::string& key, std::string& value) {
    const std::string marker = "E:" + key + "=";
    std::size_t at = 0;
    while (at < entry.size()) {
        const std::size_t end = std::min(entry.find('\n', at), entry.size());
        if (entry.compare(at, marker.size(), marker) == 0) {
            value = entry.substr(at + marker.size(), end - at - marker.size());
            return true;
        }
        at = end + 1;
    }
    return false;
}

bool isDeviceNumber(const std::string& text) {
    const std::size_t colon = text.find(':');
    const auto digits = [&](std::size_t from, std::size_t to) {
        return to > from && std::all_of(text.begin() + static_cast<std::ptrdiff_t>(from),
                                        text.begin() + static_cast<std::ptrdiff_t>(to),
                                        [](char c) { return c >= '0' && c <= '9'; });
    };
    return colon != std::string::npos && digits(0, colon) && digits(colon + 1, text.size());
}

UdevEntry findUdevEntry(const std::string& root, const std::string& folder,
                        const std::string& name) {
    const std::string data = root + "/run/udev/data/";
    UdevEntry entry;
    std::string number;
    if (readDescription(folder + "/dev", number) && isDeviceNumber(firstLine(number))) {
        entry.path = data + "c" + firstLine(number);
        if (readDescription(entry.path, entry.text)) return entry;
    }
    entry.path = data + "+iio:" + name;
    if (readDescription(entry.path, entry.text)) return entry;
    return UdevEntry{};
}

}  // namespace sysfs
