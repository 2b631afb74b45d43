// SPDX-License-Identifier: MIT
// The sensor library for Linux, built as Sensor.dll: reads the accelerometer that a kernel
// driver exposes in sysfs and fills the sensor record exactly as the vendor's library does.
//
// At its first call it looks, in this order, for
//   1. a notebook platform driver, in the order of the table `platformDrivers` below: the
//      first whose file is there (hdaps, applesmc, lis3lv02d, toshiba_acpi, ams);
//   2. an IIO accelerometer: a <root>/sys/bus/iio/devices/iio:deviceN whose in_accel_x_raw
//      and in_accel_y_raw can be read, or else its out_accel_x_raw and out_accel_y_raw (the
//      names the IIO core gives channels that a driver declares as outputs, as toshiba_acpi
//      does). With several, the one that says it is in the base (its label "accel-base",
//      its location "base", or udev's ACCEL_LOCATION=base), else one that does not say it is
//      in the display, the lowest-numbered among equals.
// <root> is empty (the real /sys) unless SENSOR_SYSFS_ROOT names a folder holding a sys/
// tree; udev's database is read from <root>/run/udev/data. When nothing is found it says so
// once on standard error, naming every place it looked, and every call returns 0.
//
// Trust. The library may run in a process that holds more rights than its user: a tool
// installed set-user-ID or with file capabilities. There it must not become a way to read
// files as that more powerful user. So SENSOR_SYSFS_ROOT is taken with secure_getenv(),
// which gives nothing in such a process (the real /sys is read, and a line says the setting
// was ignored), and every file and folder is opened only when the user who started the
// process may read it (access() asks with the real user's rights). Description files are
// opened without blocking, so a FIFO cannot stall the probe; a description that cannot be
// used (unreadable, too large, a number out of range, a matrix that cannot be a rotation)
// is named in one line on standard error and treated as missing.
//
// Values. A platform driver's first two numbers are passed on as the driver prints them
// (counts; mg for lis3lv02d). An IIO device's readings are turned into mg when it gives a
// scale (per axis, then in_accel_scale, then scale), after adding in_accel_offset, and are
// rotated into the notebook's own axes by the mount matrix (udev's ACCEL_MOUNT_MATRIX, else
// in_accel_mount_matrix, mount_matrix or in_mount_matrix); the first two rows of the result
// are the two values. A reading that a channel's scan type (scan_elements/in_accel_X_type,
// e.g. "le:s16/32>>0") calls signed but that the kernel printed as unsigned is taken as the
// negative number it stands for.
//
// Reads. The value files stay open and are read again from their start at each call; a
// file that fails is closed and opened afresh at the next call. A read that fails returns
// 0 and leaves the record untouched. The first failure other than "no fresh reading yet"
// (EAGAIN, EINTR, an empty text, hdaps's EIO) is reported once on standard error: the file,
// the system's reason and, for EBUSY, what is likely holding the sensor.
//
// Raw fields: a signed value v becomes v + 32768 in the unsigned 16-bit field, so that
// Tiltlog's difference of two fields is exactly the difference of the two values; values
// beyond -32768..32767 are held at its ends.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sensor/sensor_record.hpp"

namespace {

// The longest text a value file may hold; sysfs values are far shorter.
constexpr std::size_t longestValue = 64;
// The longest description file read at the probe. udev's database entries are read whole;
// real ones hold a few KiB, so anything near this is not an entry but a stray file.
constexpr std::size_t longestDescription = 1 << 20;
// The field's whole range: a scale or a matrix entry that turns one unit into more than
// this cannot give a usable value, and bounding them keeps every product finite.
constexpr double largestCoefficient = 65535;
// Readings have at most 18 digits (parseInteger); an offset beyond that is no offset.
constexpr double largestOffset = 1e18;
constexpr double standardGravity = 9.80665;  // m/s^2 in 1 g

// How a platform driver prints its position: an optional opening character, the numbers
// with a separator between them, an optional closing character, then a line feed.
struct TupleFormat {
    char open;
    char separator;
    char close;
};
constexpr TupleFormat parenthesised{'(', ',', ')'};  // "(x,y)" or "(x,y,z)"
constexpr TupleFormat spaced{'\0', ' ', '\0'};       // "x y z"

// The notebook platform drivers, in probe order. A "*" in a path stands for any entry of
// that folder (the ACPI device that the driver is bound to). The values are the driver's
// counts, mg for lis3lv02d. `staleError` is the errno with which the driver says that it
// has no fresh reading yet, besides EAGAIN: hdaps gives EIO when the embedded controller
// has not latched a new reading within its short wait.
struct PlatformDriver {
    const char* module;
    const char* path;
    TupleFormat format;
    int axes;
    int staleError;
};
constexpr PlatformDriver platformDrivers[] = {
    {"hdaps", "/sys/devices/platform/hdaps/position", parenthesised, 2, EIO},
    {"applesmc", "/sys/devices/platform/applesmc.768/position", parenthesised, 3, 0},
    {"lis3lv02d", "/sys/devices/platform/lis3lv02d/position", parenthesised, 3, 0},
    {"toshiba_acpi", "/sys/bus/acpi/drivers/toshiba_acpi/*/position", spaced, 3, 0},
    {"ams", "/sys/bus/platform/devices/ams/current", spaced, 3, 0},
};

// One line on standard error, naming the library.
void note(const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", sensor::libraryName, what.c_str());
}

// Opens path for reading only when the user who started the process may read it, so that
// a set-user-ID or capability-raised process reads nothing its user could not: -1 with errno
// set otherwise. The check and the open are two steps; in such a process the path is under
// the real /sys, which that user cannot change between them.
int openForUser(const std::string& path, int flags) {
    if (::access(path.c_str(), R_OK) != 0) return -1;
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
}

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
    int read() {
        if (fd < 0) {
            fd = openForUser(filePath, 0);
            if (fd < 0) return errno;
        }
        ssize_t got = ::pread(fd, buffer, longestValue, 0);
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

    // The text of the last successful read, ended by a NUL.
    const char* text() const { return buffer; }

private:
    ssize_t readToEnd() {
        std::size_t length = 0;
        while (length < longestValue) {
            const ssize_t got = ::read(fd, buffer + length, longestValue - length);
            if (got < 0) return got;
            if (got == 0) break;
            length += static_cast<std::size_t>(got);
        }
        return static_cast<ssize_t>(length);
    }

    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }

    std::string filePath;
    int fd = -1;
    char buffer[longestValue + 1] = {};
};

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

// A whole description file read once, at the probe; false when it is not there or cannot
// be used, the latter named on standard error. A FIFO with no writer reads as empty.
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

// The text up to its first line feed.
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// A folder being listed, closed when the object goes.
class FolderListing {
public:
    explicit FolderListing(const std::string& path)
        : folder(::access(path.c_str(), R_OK) == 0 ? ::opendir(path.c_str()) : nullptr) {}
    ~FolderListing() {
        if (folder) ::closedir(folder);
    }
    FolderListing(const FolderListing&) = delete;
    FolderListing& operator=(const FolderListing&) = delete;

    // The next entry's name other than "." and ".."; false at the end.
    bool next(std::string& name) {
        while (folder) {
            const dirent* entry = ::readdir(folder);
            if (!entry) return false;
            name = entry->d_name;
            if (name != "." && name != "..") return true;
        }
        return false;
    }

private:
    DIR* folder;
};

// A value as the kernel prints it: a signed decimal integer, of 18 digits at most (far more
// than any reading has).
bool parseInteger(const char*& at, long long& value) {
    const bool negative = *at == '-';
    const char* digit = at + (*at == '-' || *at == '+');
    if (*digit < '0' || *digit > '9') return false;
    long long magnitude = 0;
    for (int count = 0; *digit >= '0' && *digit <= '9'; ++digit, ++count) {
        if (count == 18) return false;
        magnitude = magnitude * 10 + (*digit - '0');
    }
    value = negative ? -magnitude : magnitude;
    at = digit;
    return true;
}

bool atTextEnd(const char* at) { return *at == '\0' || (at[0] == '\n' && at[1] == '\0'); }

// One integer and an optional line feed, as in an IIO channel's raw value.
bool parseValue(const char* at, long long& value) {
    return parseInteger(at, value) && atTextEnd(at);
}

// A platform driver's position: exactly `count` integers in the driver's format.
bool parseTuple(const char* at, const TupleFormat& format, int count, long long* values) {
    if (format.open && *at++ != format.open) return false;
    for (int index = 0; index < count; ++index) {
        if (index > 0 && *at++ != format.separator) return false;
        if (!parseInteger(at, values[index])) return false;
    }
    if (format.close && *at++ != format.close) return false;
    return atTextEnd(at);
}

// A decimal number such as a scale ("0.009576806"), then an optional line feed.
bool parseReal(const std::string& text, double& value) {
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end != text.c_str() && atTextEnd(end) && std::isfinite(value);
}

// A mount matrix as the kernel and udev print it: "xx, xy, xz; yx, yy, yz; zx, zy, zz".
// Null when it holds one that can turn the sensor's axes into the notebook's, else why not.
const char* parseMatrix(const std::string& text, double (&matrix)[3][3]) {
    const char* at = text.c_str();
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            if (row + column > 0 && *at++ != (column == 0 ? ';' : ','))
                return "not a mount matrix (three rows of three numbers)";
            char* end = nullptr;
            matrix[row][column] = std::strtod(at, &end);
            if (end == at) return "not a mount matrix (three rows of three numbers)";
            if (!(std::fabs(matrix[row][column]) <= largestCoefficient))
                return "an entry that is not a number from -65535 to 65535 cannot belong to "
                       "a rotation";
            at = end;
        }
    }
    while (*at == ' ') ++at;
    if (!atTextEnd(at)) return "not a mount matrix (three rows of three numbers)";
    const double(&m)[3][3] = matrix;
    const double determinant = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                               m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                               m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    if (determinant == 0)
        return "the mount matrix cannot be a rotation: a row is zero or a mix of the others";
    return nullptr;
}

// A number for a message.
std::string shown(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// value held within the signed 16-bit range, plus 32768.
std::uint16_t rawField(double value) {
    double rounded = std::floor(value + 0.5);
    if (!(rounded >= -32768)) rounded = -32768;
    if (rounded > 32767) rounded = 32767;
    return static_cast<std::uint16_t>(static_cast<long>(rounded) + 32768);
}

// Whether path can be read; when it is there but cannot be read, the first such path and
// the reason go into note.
bool readable(const std::string& path, std::string& note) {
    if (::access(path.c_str(), R_OK) == 0) return true;
    if (errno != ENOENT && errno != ENOTDIR && note.empty())
        note = path + ": " + std::strerror(errno);
    return false;
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// The device number of "iio:deviceN", or -1 for any other name.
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

// Where a sensor says it sits; the base is preferred, the display least.
enum class Place { base, unknown, display };

// One property from udev's database entry for a device ("E:KEY=value" lines).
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

// An IIO device's folder, the prefix of its accelerometer channels' files ("in_accel_", or
// "out_accel_" for channels declared as outputs), and udev's database entry for it (empty
// when udev has none) with that entry's path.
struct IioDevice {
    std::string folder;
    std::string channels;
    std::string udevPath;
    std::string udevEntry;

    bool description(const char* file, std::string& text) const {
        if (!readDescription(folder + "/" + file, text)) return false;
        text = firstLine(text);
        return true;
    }

    Place place() const {
        std::string text;
        if (description("label", text) && (text == "accel-base" || text == "accel-display"))
            return text == "accel-base" ? Place::base : Place::display;
        if (description("location", text) && (text == "base" || text == "lid"))
            return text == "base" ? Place::base : Place::display;
        if (udevProperty(udevEntry, "ACCEL_LOCATION", text) &&
            (text == "base" || text == "display"))
            return text == "base" ? Place::base : Place::display;
        return Place::unknown;
    }
};

// Whether text is a device number as sysfs prints it, "major:minor"; nothing else may
// become part of the path of udev's entry.
bool isDeviceNumber(const std::string& text) {
    const std::size_t colon = text.find(':');
    const auto digits = [&](std::size_t from, std::size_t to) {
        return to > from && std::all_of(text.begin() + static_cast<std::ptrdiff_t>(from),
                                        text.begin() + static_cast<std::ptrdiff_t>(to),
                                        [](char c) { return c >= '0' && c <= '9'; });
    };
    return colon != std::string::npos && digits(0, colon) && digits(colon + 1, text.size());
}

// udev's database entry for the character device of an IIO device.
void findUdevEntry(const std::string& root, IioDevice& device) {
    std::string number;
    if (!readDescription(device.folder + "/dev", number) || !isDeviceNumber(firstLine(number)))
        return;
    device.udevPath = root + "/run/udev/data/c" + firstLine(number);
    readDescription(device.udevPath, device.udevEntry);
}

// One axis of an IIO accelerometer, as read at each call.
struct IioAxis {
    ValueFile raw;
    bool needed = false;
    long long signedFrom = 0;  // readings from here up are negative numbers printed unsigned
    long long wrap = 0;        // 2^realbits, subtracted from those readings
    double offset = 0;
    double factor = 1;  // to mg, or 1 when the device gives no scale

    // The signedness and width of the channel's scan type, "le:s16/32>>0".
    void setScanType(const std::string& type) {
        const std::size_t colon = type.find(':');
        if (colon == std::string::npos || colon + 2 >= type.size() || type[colon + 1] != 's')
            return;
        const int bits = std::atoi(type.c_str() + colon + 2);
        if (bits <= 0 || bits >= 63) return;
        signedFrom = 1LL << (bits - 1);
        wrap = 1LL << bits;
    }

    double value(long long reading) const {
        if (wrap != 0 && reading >= signedFrom && reading < wrap) reading -= wrap;
        return (static_cast<double>(reading) + offset) * factor;
    }
};

class SysfsSensor {
public:
    std::int32_t call(sensor::SensorRecord& record) {
        if (!probed) probe();
        double first = 0;
        double second = 0;
        switch (source) {
            case Source::none:
                return 0;
            case Source::platformDriver:
                if (!readPosition(first, second)) return 0;
                break;
            case Source::iio:
                if (!readIio(first, second)) return 0;
                break;
        }
        record.setRawAt(sensor::SensorRecord::firstRawOffset, rawField(first));
        record.setRawAt(sensor::SensorRecord::secondRawOffset, rawField(second));
        return 1;
    }

private:
    enum class Source { none, platformDriver, iio };

    bool readPosition(double& first, double& second) {
        if (!readValue(position, driver->staleError)) return false;
        long long values[3] = {};
        if (!parseTuple(position.text(), driver->format, driver->axes, values)) {
            reportText(position);
            return false;
        }
        first = static_cast<double>(values[0]);
        second = static_cast<double>(values[1]);
        return true;
    }

    bool readIio(double& first, double& second) {
        double sensorValues[3] = {};
        for (int axis = 0; axis < 3; ++axis) {
            if (!axes[axis].needed) continue;
            long long reading = 0;
            if (!readValue(axes[axis].raw, 0)) return false;
            if (!parseValue(axes[axis].raw.text(), reading)) {
                reportText(axes[axis].raw);
                return false;
            }
            sensorValues[axis] = axes[axis].value(reading);
        }
        double values[2] = {};
        for (int row = 0; row < 2; ++row)
            for (int axis = 0; axis < 3; ++axis)
                values[row] += matrix[row][axis] * sensorValues[axis];
        first = values[0];
        second = values[1];
        return true;
    }

    // One value file's text; a failure other than "no fresh reading yet" (EAGAIN, EINTR,
    // the driver's staleError, an empty text) is reported.
    bool readValue(ValueFile& file, int staleError) {
        const int error = file.read();
        if (error == 0) return file.text()[0] != '\0';
        if (error == E2BIG) {
            report(file.path() + " holds a text too long for a reading");
            return false;
        }
        if (error != EAGAIN && error != EWOULDBLOCK && error != EINTR && error != staleError) {
            std::string reason = std::strerror(error);
            if (error == EBUSY) reason += busyHint;
            report("cannot read " + file.path() + ": " + reason);
        }
        return false;
    }

    void reportText(const ValueFile& file) {
        const std::string line = firstLine(file.text());
        report(file.path() +
               (line.empty() ? " holds an empty line" : " holds \"" + line + "\"") +
               ", which is not a reading");
    }

    void report(const std::string& what) {
        if (failureReported) return;
        failureReported = true;
        note(what);
    }

    void probe() {
        probed = true;
        const char* rootSetting = secure_getenv("SENSOR_SYSFS_ROOT");
        if (!rootSetting && std::getenv("SENSOR_SYSFS_ROOT"))
            note(
                "SENSOR_SYSFS_ROOT is ignored: this process runs with more rights than its "
                "user (set-user-ID or file capabilities), so only the system's /sys is read");
        root = rootSetting ? rootSetting : "";
        std::string denied;
        std::string places;

        for (const PlatformDriver& candidate : platformDrivers) {
            const std::string path = root + candidate.path;
            places += path + ", ";
            if (findPlatformFile(path, denied)) {
                driver = &candidate;
                source = Source::platformDriver;
                busyHint = std::string(" (another program or driver is likely using the ") +
                           candidate.module + " sensor)";
                return;
            }
        }

        const std::string devices = root + "/sys/bus/iio/devices";
        if (findIioDevice(devices, denied)) {
            source = Source::iio;
            return;
        }

        std::string message = "no accelerometer found: looked for " + places +
                              "and for in_accel_x_raw and in_accel_y_raw (or out_accel_x_raw "
                              "and out_accel_y_raw) in " +
                              devices + "/iio:deviceN";
        if (!denied.empty()) message += "; cannot read " + denied;
        note(message);
    }

    // The driver's file at path, or in any entry of the folder that a "*" stands for.
    bool findPlatformFile(const std::string& path, std::string& denied) {
        const std::size_t star = path.find("/*/");
        if (star == std::string::npos) {
            if (!readable(path, denied)) return false;
            position.setPath(path);
            return true;
        }
        const std::string folder = path.substr(0, star);
        FolderListing listing(folder);
        std::string name;
        while (listing.next(name)) {
            const std::string file = folder + "/" + name + path.substr(star + 2);
            if (readable(file, denied)) {
                position.setPath(file);
                return true;
            }
        }
        return false;
    }

    // Picks the device as described at the top, then sets up its axes.
    bool findIioDevice(const std::string& devices, std::string& denied) {
        FolderListing listing(devices);
        long bestNumber = -1;
        Place bestPlace = Place::display;
        IioDevice best;
        std::string name;
        while (listing.next(name)) {
            const long number = deviceNumber(name);
            if (number < 0) continue;
            IioDevice device{devices + "/" + name, "in_accel_", "", ""};
            if (!hasChannels(device)) device.channels = "out_accel_";
            const std::string x = device.folder + "/" + device.channels + "x_raw";
            const std::string y = device.folder + "/" + device.channels + "y_raw";
            if (!exists(x) || !exists(y)) continue;
            if (!readable(x, denied) || !readable(y, denied)) continue;
            findUdevEntry(root, device);
            const Place place = device.place();
            if (bestNumber >= 0 &&
                (place > bestPlace || (place == bestPlace && number > bestNumber)))
                continue;
            bestNumber = number;
            bestPlace = place;
            best = device;
        }
        if (bestNumber < 0) return false;
        setUpAxes(best);
        busyHint =
            " (the driver refuses single readings while the device's buffer is on: "
            "another program, a desktop's sensor service for example, is likely "
            "streaming /dev/iio:device" +
            std::to_string(bestNumber) + ")";
        return true;
    }

    static bool hasChannels(const IioDevice& device) {
        return exists(device.folder + "/" + device.channels + "x_raw") ||
               exists(device.folder + "/" + device.channels + "y_raw");
    }

    void setUpAxes(const IioDevice& device) {
        std::string text;
        const std::string udevMatrix = "ACCEL_MOUNT_MATRIX in " + device.udevPath;
        if (!(udevProperty(device.udevEntry, "ACCEL_MOUNT_MATRIX", text) &&
              takeMatrix(udevMatrix, text)) &&
            !takeMatrixFile(device, device.channels + "mount_matrix") &&
            !takeMatrixFile(device, "mount_matrix") &&
            !takeMatrixFile(device, "in_mount_matrix"))
            setIdentity();

        double scales[3] = {};
        bool scaled = true;
        double shared = 0;
        const bool hasShared = takeScale(device, device.channels + "scale", shared) ||
                               takeScale(device, "scale", shared);
        double offset = 0;
        if (!takeOffset(device, device.channels + "offset", offset)) offset = 0;

        const char names[] = "xyz";
        for (int axis = 0; axis < 3; ++axis) {
            IioAxis& channel = axes[axis];
            const std::string prefix = device.channels + names[axis];
            channel.raw.setPath(device.folder + "/" + prefix + "_raw");
            channel.needed =
                (matrix[0][axis] != 0 || matrix[1][axis] != 0) && exists(channel.raw.path());
            if (device.description(("scan_elements/" + prefix + "_type").c_str(), text))
                channel.setScanType(text);
            channel.offset = offset;
            double own = 0;
            if (takeOffset(device, prefix + "_offset", own)) channel.offset = own;
            if (takeScale(device, prefix + "_scale", own))
                scales[axis] = own;
            else if (hasShared)
                scales[axis] = shared;
            if (channel.needed && scales[axis] == 0) scaled = false;
        }
        // Without a scale for every axis that counts, the values stay in counts.
        for (int axis = 0; axis < 3; ++axis) axes[axis].factor = scaled ? scales[axis] : 1;
    }

    // The mount matrix in text, from `source`; false, with a line naming the source, when
    // it cannot turn the sensor's axes into the notebook's.
    bool takeMatrix(const std::string& source, const std::string& text) {
        const char* problem = parseMatrix(text, matrix);
        if (problem) note("ignoring " + source + ": " + problem);
        return !problem;
    }

    bool takeMatrixFile(const IioDevice& device, const std::string& file) {
        std::string text;
        return device.description(file.c_str(), text) &&
               takeMatrix(device.folder + "/" + file, text);
    }

    // A scale file's factor from counts to mg; false when the file is missing or, with a
    // line naming it, holds no number or one that gives no usable factor.
    bool takeScale(const IioDevice& device, const std::string& file, double& factor) {
        double scale = 0;
        if (!takeNumber(device, file, scale)) return false;
        factor = scale * 1000 / standardGravity;
        if (factor > 0 && factor <= largestCoefficient) return true;
        note("ignoring " + device.folder + "/" + file + ": a scale of " + shown(scale) +
             " m/s^2 a count is " + shown(factor) +
             " mg a count, outside the usable range above 0 and up to 65535");
        return false;
    }

    bool takeOffset(const IioDevice& device, const std::string& file, double& offset) {
        if (!takeNumber(device, file, offset)) return false;
        if (std::fabs(offset) <= largestOffset) return true;
        note("ignoring " + device.folder + "/" + file + ": an offset of " + shown(offset) +
             " counts is beyond any reading");
        return false;
    }

    bool takeNumber(const IioDevice& device, const std::string& file, double& value) {
        std::string text;
        if (!device.description(file.c_str(), text)) return false;
        if (parseReal(text, value)) return true;
        note("ignoring " + device.folder + "/" + file + ": not a finite number");
        return false;
    }

    void setIdentity() {
        for (int row = 0; row < 3; ++row)
            for (int column = 0; column < 3; ++column) matrix[row][column] = row == column;
    }

    bool probed = false;
    bool failureReported = false;
    Source source = Source::none;
    std::string root;
    std::string busyHint;
    const PlatformDriver* driver = nullptr;
    ValueFile position;
    IioAxis axes[3];
    double matrix[3][3] = {};
};

SysfsSensor sysfsSensor;

}  // namespace

extern "C" __attribute__((visibility("default"))) std::int32_t SENSOR_API
ShockproofGetAccelerometerData(void* record) {
    return sysfsSensor.call(*static_cast<sensor::SensorRecord*>(record));
}
