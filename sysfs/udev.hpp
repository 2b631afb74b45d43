// SPDX-License-Identifier: MIT
// udev's database entry of an IIO device, as the sysfs sensor library reads it: where the
// entry lies, and its properties (hwdb's ACCEL_MOUNT_MATRIX and ACCEL_LOCATION).
#pragma once

#include <string>

namespace sysfs {

// One property from udev's database entry ("E:KEY=value" lines); false when it has none.
bool udevProperty(const std::string& entry, const std::string& key, std::string& value);

// Whether text is a device number as sysfs prints it, "major:minor"; nothing else may
// become part of the path of udev's entry.
bool isDeviceNumber(const std::string& text);

// udev's database entry of a device and where it was read; both empty when udev has none.
struct UdevEntry {
    std::string path;
    std::string text;
};

// The entry of the IIO device in `folder`, whose name is `name` ("iio:device0"), under
// <root>/run/udev/data. udev names it after the device's character device, c<major>:<minor>
// from the device's dev file; a device without one (its driver has no buffer and no events)
// has its entry under +iio:<name>. The first name that holds an entry is taken.
UdevEntry findUdevEntry(const std::string& root, const std::string& folder,
                        const std::string& name);

}  // namespace sysfs
