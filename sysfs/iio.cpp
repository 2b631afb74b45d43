// SPDX-License-Identifier: MIT
#include "sysfs/iio.hpp"

#include <cmath>
#include <cstdlib>

#include "sensor/record_field.hpp"
#include "sysfs/text.hpp"
#include "sysfs/udev.hpp"

namespace sysfs {

namespace {

// Readings have at most longestReading digits; an offset beyond that is no offset.
constexpr double largestOffset = 1e18;

// Where a sensor says it sits; the base is preferred, the display least.
enum class Place { base, unknown, display };

const char* const axisNames = "xyz";

// At most this much of a text from a file goes into a line for a person, printable only.
std::string printable(const std::string& text) {
    std::string shown = text.substr(0, 80);
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return shown;
}

}  // namespace

// An IIO device's folder and name, the prefix of its accelerometer channels' files
// ("in_accel_", or "out_accel_" for channels declared as outputs), and udev's database
// entry for it.
struct IioCandidate {
    std::string folder;
    std::string name;
    std::string channels;
    UdevEntry udev;

    // The first line of one of the device's description files.
    bool description(const std::string& file, std::string& text) const {
        if (!readDescription(folder + "/" + file, text)) return false;
        text = firstLine(text);
        return true;
    }

    std::string path(const std::string& file) const { return folder + "/" + file; }

    bool hasChannels() const {
        return exists(path(channels + "x_raw")) || exists(path(channels + "y_raw"));
    }

    Place place() const {
        std::string text;
        if (description("label", text) && (text == "accel-base" || text == "accel-display"))
            return text == "accel-base" ? Place::base : Place::display;
        if (description("location", text) && (text == "base" || text == "lid"))
            return text == "base" ? Place::base : Place::display;
        if (udevProperty(udev.text, "ACCEL_LOCATION", text) &&
            (text == "base" || text == "display"))
            return text == "base" ? Place::base : Place::display;
        return Place::unknown;
    }

    // A number from a description file; false when the file is missing or, with a line
    // naming it, holds no finite number.
    bool number(const std::string& file, double& value) const {
        std::string text;
        if (!description(file, text)) return false;
        if (parseReal(text, value)) return true;
        note("ignoring " + path(file) + ": not a finite number");
        return false;
    }

    // A scale file's factor from counts to mg; false when the file is missing or, with a
    // line naming it, gives no usable factor.
    bool scale(const std::string& file, double& factor) const {
        double scale = 0;
        if (!number(file, scale)) return false;
        factor = scale * 1000 / sensor::metresPerSecondSquaredPerG;
        if (factor > 0 && factor <= largestCoefficient) return true;
        note("ignoring " + path(file) + ": a scale of " + shown(scale) + " m/s^2 a count is " +
             shown(factor) + " mg a count, outside the usable range above 0 and up to 65535");
        return false;
    }

    bool offset(const std::string& file, double& offset) const {
        if (!number(file, offset)) return false;
        if (std::fabs(offset) <= largestOffset) return true;
        note("ignoring " + path(file) + ": an offset of " + shown(offset) +
             " counts is beyond any reading");
        return false;
    }
};

long deviceNumber(const std::string& name) {
    const std::string prefix = "iio:device";
    if (name.compare(0, prefix.size(), prefix) != 0 || name.size() == prefix.size()) return -1;
    long number = 0;
    for (std::size_t at = prefix.size(); at < name.size(); ++at) {
        if (name[at] < '0' || name[at] > '9' || number > 100000000) return -1;
        number = number * 10 + (name[at] - '0');
    }
    return number;
}

void IioAxis::setScanType(const std::string& type) {
    const std::size_t colon = type.find(':');
    if (colon == std::string::npos || colon + 2 >= type.size() || type[colon + 1] != 's')
        return;
    const int bits = std::atoi(type.c_str() + colon + 2);
    if (bits <= 0 || bits >= 63) return;
    signedFrom = 1LL << (bits - 1);
    wrap = 1LL << bits;
}

double IioAxis::value(long long reading) const {
    if (wrap != 0 && reading >= signedFrom && reading < wrap) reading -= wrap;
    return (static_cast<double>(reading) + offset) * factor;
}

bool IioAccelerometer::find(const std::string& root, const std::string& devices,
                            std::string& denied, bool described) {
    FolderListing listing(devices);
    Place bestPlace = Place::display;
    IioCandidate best;
    std::string name;
    while (listing.next(name)) {
        const long candidateNumber = deviceNumber(name);
        if (candidateNumber < 0) continue;
        IioCandidate device{devices + "/" + name, name, "in_accel_", {}};
        if (!device.hasChannels()) device.channels = "out_accel_";
        const std::string x = device.path(device.channels + "x_raw");
        const std::string y = device.path(device.channels + "y_raw");
        if (!exists(x) || !exists(y)) continue;
        if (!readable(x, denied) || !readable(y, denied)) continue;
        device.udev = findUdevEntry(root, device.folder, name);
        const Place place = device.place();
        if (number >= 0 &&
            (place > bestPlace || (place == bestPlace && candidateNumber > number)))
            continue;
        number = candidateNumber;
        bestPlace = place;
        best = device;
    }
    if (number < 0) return false;
    setUp(best);
    if (!described) return true;

    std::string about;
    if (best.description("name", about) && !about.empty()) about = printable(about);
    if (bestPlace != Place::unknown)
        about += std::string(about.empty() ? "" : ", ") +
                 (bestPlace == Place::base ? "base" : "display");
    description = best.name + (about.empty() ? "" : " (" + about + ")") + " in " +
                  (inMg ? "mg" : "driver counts");

    return true;
}

void IioAccelerometer::values(const double (&sensor)[3], double& first, double& second) const {
    double rows[2] = {};
    for (int row = 0; row < 2; ++row)
        for (int axis = 0; axis < 3; ++axis) rows[row] += matrix[row][axis] * sensor[axis];
    first = rows[0];
    second = rows[1];
}

void IioAccelerometer::setUp(const IioCandidate& device) {
    takeMatrix(device);

    double scales[3] = {};
    bool scaled = true;
    double shared = 0;
    const bool hasShared =
        device.scale(device.channels + "scale", shared) || device.scale("scale", shared);
    double offset = 0;
    if (!device.offset(device.channels + "offset", offset)) offset = 0;

    std::string text;
    for (int axis = 0; axis < 3; ++axis) {
        IioAxis& channel = axes[axis];
        const std::string prefix = device.channels + axisNames[axis];
        channel.raw.setPath(device.path(prefix + "_raw"));
        channel.needed = matrix[0][axis] != 0 || matrix[1][axis] != 0;
        if (device.description("scan_elements/" + prefix + "_type", text))
            channel.setScanType(text);
        channel.offset = offset;
        double own = 0;
        if (device.offset(prefix + "_offset", own)) channel.offset = own;
        if (device.scale(prefix + "_scale", own))
            scales[axis] = own;
        else if (hasShared)
            scales[axis] = shared;
        if (channel.needed && scales[axis] == 0) scaled = false;
    }
    // Without a scale for every axis that counts, the values stay in counts.
    for (int axis = 0; axis < 3; ++axis) axes[axis].factor = scaled ? scales[axis] : 1;
    inMg = scaled;
}

// The mount matrix from the first source that gives a usable one, else the identity. A
// matrix that needs an axis whose file the device lacks would leave its share of the
// values at 0 for ever: it is named, and the device is read without a matrix.
void IioAccelerometer::takeMatrix(const IioCandidate& device) {
    bool missingAxis = false;
    const auto take = [&](const std::string& source, const std::string& text) {
        const char* problem = parseMatrix(text, matrix);
        if (problem) {
            note("ignoring " + source + ": " + problem);
            return false;
        }
        for (int axis = 0; axis < 3 && !missingAxis; ++axis) {
            const std::string raw = device.path(device.channels + axisNames[axis] + "_raw");
            missingAxis = (matrix[0][axis] != 0 || matrix[1][axis] != 0) && !exists(raw);
            if (missingAxis)
                note("ignoring " + source + " \"" + printable(text) + "\": it needs the " +
                     axisNames[axis] + " axis, and " + raw +
                     " is missing; the device is read without a mount matrix");
        }
        return !missingAxis;
    };
    const auto takeFile = [&](const std::string& file) {
        std::string text;
        return !missingAxis && device.description(file, text) && take(device.path(file), text);
    };
    std::string text;
    if (udevProperty(device.udev.text, "ACCEL_MOUNT_MATRIX", text) &&
        take("ACCEL_MOUNT_MATRIX in " + device.udev.path, text))
        return;
    if (takeFile(device.channels + "mount_matrix") || takeFile("mount_matrix") ||
        takeFile("in_mount_matrix"))
        return;
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column) matrix[row][column] = row == column;
}

}  // namespace sysfs
