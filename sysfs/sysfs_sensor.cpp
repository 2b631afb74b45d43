// SPDX-License-Identifier: MIT
// The sensor library for Linux, built as Sensor.dll: reads the accelerometer that a kernel
// driver exposes in sysfs and fills the sensor record exactly as the vendor's library does.
//
// At its first call it looks, in this order, for
//   1. a notebook platform driver, in the order of the table in drivers.cpp: the first
//      whose file is there (hdaps, applesmc, lis3lv02d, toshiba_acpi, ams);
//   2. an IIO accelerometer, chosen as iio.hpp says.
// <root> is empty (the real /sys) unless SENSOR_SYSFS_ROOT names a folder holding a sys/
// tree; udev's database is read from <root>/run/udev/data. When nothing is found it says so
// once on standard error, naming every place it looked, and every call returns 0. When
// standard error is a terminal, a person is watching: one line there names what is read and
// in which unit. Logs and pipes get no such line.
//
// Trust. SENSOR_SYSFS_ROOT is taken with secure_getenv(), which gives nothing in a process
// that holds more rights than its user (the real /sys is read, and a line says the setting
// was ignored); files are read as files.hpp says.
//
// Values. A platform driver's first two numbers are passed on as the driver prints them
// (counts; mg for lis3lv02d); an IIO device's as iio.hpp says. Each value is stored in its
// raw field as sensor/record_field.hpp says.
//
// Reads. The value files stay open and are read again from their start at each call; a
// file that fails is closed and opened afresh at the next call. A read that fails returns
// 0 and leaves the record untouched. The first failure other than "no fresh reading yet"
// (EAGAIN, EINTR, an empty text, hdaps's EIO) is reported once on standard error: the file,
// the system's reason and, for EBUSY, what is likely holding the sensor.
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sensor/record_field.hpp"
#include "sensor/sensor_contract.hpp"
#include "sysfs/drivers.hpp"
#include "sysfs/files.hpp"
#include "sysfs/iio.hpp"
#include "sysfs/text.hpp"

namespace {

using namespace sysfs;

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
        record.setRawAt(sensor::SensorRecord::firstRawOffset, sensor::fieldFromValue(first));
        record.setRawAt(sensor::SensorRecord::secondRawOffset, sensor::fieldFromValue(second));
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
            IioAxis& channel = iio.axes[axis];
            if (!channel.needed) continue;
            long long reading = 0;
            if (!readValue(channel.raw, 0)) return false;
            if (!parseValue(channel.raw.text(), reading)) {
                reportText(channel.raw);
                return false;
            }
            sensorValues[axis] = channel.value(reading);
        }
        iio.values(sensorValues, first, second);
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
        const std::string root = rootSetting ? rootSetting : "";
        std::string denied;
        std::string places;
        std::string file;
        std::string reading;
        const bool watched = ::isatty(STDERR_FILENO);

        const std::string devices = root + "/sys/bus/iio/devices";
        if ((driver = findPlatformDriver(root, file, places, denied))) {
            source = Source::platformDriver;
            position.setPath(file);
            busyHint = std::string(" (another program or driver is likely using the ") +
                       driver->module + " sensor)";
            reading = std::string(driver->module) + " (" +
                      file.substr(file.find_last_of('/') + 1) + ") in " + driver->unit;
        } else if (iio.find(root, devices, denied, watched)) {
            source = Source::iio;
            busyHint =
                " (the driver refuses single readings while the device's buffer is on: "
                "another program, a desktop's sensor service for example, is likely "
                "streaming /dev/iio:device" +
                std::to_string(iio.number) + ")";
            reading = iio.description;
        } else {
            std::string message = "no accelerometer found: looked for " + places +
                                  "and for in_accel_x_raw and in_accel_y_raw (or "
                                  "out_accel_x_raw and out_accel_y_raw) in " +
                                  devices + "/iio:deviceN";
            // The one thing to try, which the manual page's TROUBLESHOOTING spells out.
            if (!denied.empty())
                message += "; cannot read " + denied +
                           ": allow your user to read it (see TROUBLESHOOTING in man tiltlog)";
            else
                message += ": load the notebook's driver (see TROUBLESHOOTING in man tiltlog)";
            note(message);
            return;
        }
        if (watched) note("reading " + reading);
    }

    bool probed = false;
    bool failureReported = false;
    Source source = Source::none;
    std::string busyHint;
    const PlatformDriver* driver = nullptr;
    ValueFile position;
    IioAccelerometer iio;
};

SysfsSensor sysfsSensor;

}  // namespace

SENSOR_EXPORT std::int32_t SENSOR_API ShockproofGetAccelerometerData(void* record) {
    return sysfsSensor.call(*static_cast<sensor::SensorRecord*>(record));
}
