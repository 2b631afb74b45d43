// SPDX-License-Identifier: MIT
// The notebook platform drivers that the sysfs sensor library reads, in the order it looks
// for them, and how each prints its position.
#pragma once

#include <string>

#include "sysfs/text.hpp"

namespace sysfs {

// A driver's position file. A "*" in its path stands for any entry of that folder (the ACPI
// device that the driver is bound to). `staleError` is the errno with which the driver says
// that it has no fresh reading yet, besides EAGAIN: hdaps gives EIO when the embedded
// controller has not latched a new reading within its short wait.
struct PlatformDriver {
    const char* module;
    const char* path;
    TupleFormat format;
    int axes;
    int staleError;
    const char* unit;  // of its values: "driver counts", or "mg" for lis3lv02d
};

// The first driver of the table whose position file under root is there and readable, with
// that file; null when none is. Each path looked at is added to places, followed by ", ",
// and the first that is there but cannot be read goes into denied (see readable()).
const PlatformDriver* findPlatformDriver(const std::string& root, std::string& file,
                                         std::string& places, std::string& denied);

}  // namespace sysfs
