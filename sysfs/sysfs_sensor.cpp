// The sensor library for Linux, built as Sensor.dll: reads the accelerometer that a kernel
// driver exposes in sysfs and fills the sensor record exactly as the vendor's library does.
//
// At its first call it looks, in this order, for
//   1. the notebook accelerometer platform driver (module hdaps):
//        <root>/sys/devices/platform/hdaps/position, holding "(x,y)" and a line feed;
//   2. a generic IIO accelerometer: the lowest-numbered <root>/sys/bus/iio/devices/iio:deviceN
//        whose in_accel_x_raw and in_accel_y_raw can be read, each holding one integer.
// <root> is empty (the real /sys) unless SENSOR_SYSFS_ROOT names a folder holding a sys/ tree.
// When neither is there it says so once on standard error, naming both places, and every
// call returns 0.
//
// Each call opens, reads and closes the files afresh, as sysfs attributes are meant to be
// read. A read that fails for any reason (EIO, EBUSY, a vanished file, text that is not a
// reading) returns 0 and leaves the record untouched.
//
// Raw fields: a signed reading r becomes r + 32768 in the unsigned 16-bit field, so that
// Tiltlog's difference of two fields is exactly the difference of the two readings. IIO
// readings are first divided by 2^shift (rounded down), with the shift fixed per device at
// the probe: the smallest one that keeps 4 g (after in_accel_scale, in m/s^2 per count)
// within -32768..32767. Readings that still fall outside that range are held at its ends.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sensor/sensor_record.hpp"

namespace {

// The longest text a value file may hold; sysfs values are far shorter.
constexpr std::size_t longestText = 64;

// A file opened for reading, closed when the object goes.
class InputFile {
public:
    explicit InputFile(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~InputFile() {
        if (fd >= 0) ::close(fd);
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Reads up to and including the first line feed, or to the end of the file. False when
    // the file is not open, a read fails, or the text is longer than any value.
    bool readLine(std::string& text) {
        if (fd < 0) return false;
        char buffer[longestText];
        std::size_t length = 0;
        while (length < sizeof buffer) {
            const ssize_t got = ::read(fd, buffer + length, sizeof buffer - length);
            if (got < 0) return false;
            if (got == 0) break;
            length += static_cast<std::size_t>(got);
            if (std::memchr(buffer, '\n', length)) break;
        }
        if (length == sizeof buffer) return false;
        text.assign(buffer, length);
        return true;
    }

private:
    int fd;
};

bool readText(const std::string& path, std::string& text) {
    InputFile file(path);
    return file.readLine(text);
}

// A folder being listed, closed when the object goes.
class FolderListing {
public:
    explicit FolderListing(const std::string& path) : folder(::opendir(path.c_str())) {}
    ~FolderListing() {
        if (folder) ::closedir(folder);
    }
    FolderListing(const FolderListing&) = delete;
    FolderListing& operator=(const FolderListing&) = delete;

    // The next entry's name; false at the end.
    bool next(std::string& name) {
        if (!folder) return false;
        const dirent* entry = ::readdir(folder);
        if (!entry) return false;
        name = entry->d_name;
        return true;
    }

private:
    DIR* folder;
};

// A value as the kernel prints it: a signed decimal integer, then an
// optional line feed and nothing more.
bool parseInteger(const char*& at, long long& value) {
    const char* digits = at + (*at == '-' || *at == '+');
    if (*digits < '0' || *digits > '9') return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoll(at, &end, 10);
    if (errno == ERANGE) return false;
    at = end;
    return true;
}

bool atTextEnd(const char* at) { return *at == '\0' || (at[0] == '\n' && at[1] == '\0'); }

bool parseValue(const std::string& text, long long& value) {
    const char* at = text.c_str();
    return parseInteger(at, value) && atTextEnd(at);
}

// The platform driver's "(x,y)".
bool parsePosition(const std::string& text, long long& x, long long& y) {
    const char* at = text.c_str();
    if (*at++ != '(' || !parseInteger(at, x) || *at++ != ',' || !parseInteger(at, y) ||
        *at++ != ')')
        return false;
    return atTextEnd(at);
}

// reading / 2^shift, rounded down, held within the signed 16-bit range, plus 32768.
std::uint16_t rawField(long long reading, unsigned shift) {
    long long scaled = reading >= 0 ? reading >> shift : -((-(reading + 1)) >> shift) - 1;
    if (scaled < -32768) scaled = -32768;
    if (scaled > 32767) scaled = 32767;
    return static_cast<std::uint16_t>(scaled + 32768);
}

// The smallest shift that keeps 4 g within the field, from the device's scale in m/s^2 per
// count; 0 when the scale is unknown.
unsigned shiftForScale(const std::string& text) {
    char* end = nullptr;
    const double scale = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || !atTextEnd(end) || !(scale > 0)) return 0;
    double counts = 4 * 9.80665 / scale;
    unsigned shift = 0;
    while (counts > 32767 && shift < 62) {
        counts /= 2;
        ++shift;
    }
    return shift;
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

class SysfsSensor {
public:
    std::int32_t call(sensor::SensorRecord& record) {
        if (!probed) probe();
        long long x = 0;
        long long y = 0;
        std::string text;
        switch (source) {
            case Source::none:
                return 0;
            case Source::platformDriver:
                if (!readText(positionFile, text) || !parsePosition(text, x, y)) return 0;
                break;
            case Source::iio:
                if (!readText(xFile, text) || !parseValue(text, x)) return 0;
                if (!readText(yFile, text) || !parseValue(text, y)) return 0;
                break;
        }
        record.setRawAt(sensor::SensorRecord::firstRawOffset, rawField(x, shift));
        record.setRawAt(sensor::SensorRecord::secondRawOffset, rawField(y, shift));
        return 1;
    }

private:
    enum class Source { none, platformDriver, iio };

    void probe() {
        probed = true;
        const char* rootSetting = std::getenv("SENSOR_SYSFS_ROOT");
        const std::string root = rootSetting ? rootSetting : "";
        std::string denied;

        const std::string position = root + "/sys/devices/platform/hdaps/position";
        if (readable(position, denied)) {
            source = Source::platformDriver;
            positionFile = position;
            return;
        }

        const std::string devices = root + "/sys/bus/iio/devices";
        if (findIioDevice(devices, denied)) {
            source = Source::iio;
            return;
        }

        std::string message = std::string(sensor::libraryName) +
                              ": no accelerometer found: looked for " + position +
                              " and for in_accel_x_raw and in_accel_y_raw in " + devices +
                              "/iio:deviceN";
        if (!denied.empty()) message += "; cannot read " + denied;
        std::fprintf(stderr, "%s\n", message.c_str());
    }

    // Picks the lowest-numbered device whose two axis files can be read.
    bool findIioDevice(const std::string& devices, std::string& denied) {
        FolderListing listing(devices);
        long best = -1;
        std::string name;
        while (listing.next(name)) {
            const long number = deviceNumber(name);
            if (number < 0 || (best >= 0 && number >= best)) continue;
            const std::string device = devices + "/" + name;
            const std::string x = device + "/in_accel_x_raw";
            const std::string y = device + "/in_accel_y_raw";
            if (!exists(x) || !exists(y)) continue;
            if (!readable(x, denied) || !readable(y, denied)) continue;
            best = number;
            xFile = x;
            yFile = y;
        }
        if (best < 0) return false;

        const std::string device = xFile.substr(0, xFile.rfind('/'));
        std::string scale;
        if (readText(device + "/in_accel_scale", scale) ||
            readText(device + "/in_accel_x_scale", scale))
            shift = shiftForScale(scale);
        return true;
    }

    bool probed = false;
    Source source = Source::none;
    std::string positionFile;
    std::string xFile;
    std::string yFile;
    unsigned shift = 0;
};

SysfsSensor sysfsSensor;

}  // namespace

extern "C" __attribute__((visibility("default"))) std::int32_t SENSOR_API
ShockproofGetAccelerometerData(void* record) {
    return sysfsSensor.call(*static_cast<sensor::SensorRecord*>(record));
}
