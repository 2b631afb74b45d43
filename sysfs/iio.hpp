// SPDX-License-Identifier: MIT
// The IIO accelerometer that the sysfs sensor library reads: which device, and how its
// readings become the notebook's two values.
//
// Which: a <root>/sys/bus/iio/devices/iio:deviceN whose in_accel_x_raw and in_accel_y_raw
// can be read, or else its out_accel_x_raw and out_accel_y_raw (the names the IIO core gives
// channels that a driver declares as outputs, as toshiba_acpi does). With several, the one
// that says it is in the base (its label "accel-base", its location "base", or udev's
// ACCEL_LOCATION=base), else one that does not say it is in the display, the
// lowest-numbered among equals.
//
// Values: readings are turned into mg when the device gives a scale (per axis, then
// in_accel_scale, then scale), after adding in_accel_offset, and rotated into the notebook's
// own axes by the mount matrix (udev's ACCEL_MOUNT_MATRIX, else in_accel_mount_matrix,
// mount_matrix or in_mount_matrix); the first two rows of the result are the two values. A
// reading that a channel's scan type (scan_elements/in_accel_X_type, e.g. "le:s16/32>>0")
// calls signed but that the kernel printed as unsigned is taken as the negative number it
// stands for. A description that cannot be used is named in one line on standard error and
// treated as missing, and so is a matrix that needs an axis the device lacks.
#pragma once

#include <string>

#include "sysfs/files.hpp"

namespace sysfs {

// The device number of "iio:deviceN", or -1 for any other name.
long deviceNumber(const std::string& name);

// One axis of an IIO accelerometer, as read at each call.
struct IioAxis {
    ValueFile raw;
    bool needed = false;       // whether the two values use it
    long long signedFrom = 0;  // readings from here up are negative numbers printed unsigned
    long long wrap = 0;        // 2^realbits, subtracted from those readings
    double offset = 0;
    double factor = 1;  // to mg, or 1 when the device gives no scale

    // The signedness and width of the channel's scan type, "le:s16/32>>0".
    void setScanType(const std::string& type);
    // A reading as a value in mg (or counts).
    double value(long long reading) const;
};

struct IioCandidate;

class IioAccelerometer {
public:
    // Picks the device among those in the folder `devices` and sets its axes up; false when
    // none has both axes. udev's database is read under root. Files that are there but
    // cannot be read go into denied, as readable() says. With described, description says
    // what is read (the device's name file is read only then).
    bool find(const std::string& root, const std::string& devices, std::string& denied,
              bool described);

    // The notebook's two values from the sensor's values along its three axes.
    void values(const double (&sensor)[3], double& first, double& second) const;

    IioAxis axes[3];
    long number = -1;  // the N of iio:deviceN
    // What is read, for a person: "iio:device0 (bmc150, base) in mg"; see find().
    std::string description;

private:
    void setUp(const IioCandidate& device);
    void takeMatrix(const IioCandidate& device);

    double matrix[3][3] = {};
    bool inMg = false;
};

}  // namespace sysfs
