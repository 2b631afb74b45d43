#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Installs Tiltlog with the sysfs sensor library and runs it over fake sysfs trees. Start
it from the repository's root: python3 -m tests.sysfs.run_sysfs --cmake ... (see main()).

The build is installed once into a temporary prefix, as a user would install it. Each case
builds a tree in a fresh folder and points SENSOR_SYSFS_ROOT at it. A value file that the
library reads more than once is a FIFO fed by a thread: each open() by the library waits
until the thread offers the next text, so every sensor call gets exactly the text the case
lists, with no timing involved (see feed()). The failures that only a kernel driver gives
(EBUSY, EIO, EAGAIN) are fed as texts "!errno=N", which the preloaded fixture
fixtures/failing_reads.cpp turns into a failed read. Each tree names its source: the kernel
driver or document that it follows.

Besides the table, ELEVATED runs a copy of the tool installed set-user-ID root and one with
a file capability, as an unprivileged user, over a /sys of our own mounted in a private
mount namespace: the library must ignore SENSOR_SYSFS_ROOT there and read nothing that the
user may not read. That needs root; elsewhere it is skipped with a message, except in CI.
"""
import argparse
import errno
import os
import shutil
import subprocess
import sys
import tempfile
import threading
from typing import Mapping, Optional, Sequence, Tuple, Union

from tests.support.cases import case_table
from tests.support.namespace import namespace_unavailable
from tests.support.runner import Skip, add_filter_option, run_cases, stderr_problems
from tests.support.terminal import run_captured

TIMEOUT = 30
IIO = "sys/bus/iio/devices"
DEVICE = IIO + "/iio:device2"
HDAPS = "sys/devices/platform/hdaps/position"
APPLESMC = "sys/devices/platform/applesmc.768/position"
LIS3 = "sys/devices/platform/lis3lv02d/position"
TOSHIBA = "sys/bus/acpi/drivers/toshiba_acpi"
AMS = "sys/bus/platform/devices/ams/current"
EBUSY = f"!errno={errno.EBUSY}"  # failing_reads.cpp turns this text into a failed read
EAGAIN = f"!errno={errno.EAGAIN}"
EIO = f"!errno={errno.EIO}"


def paren(*values):
    """A position as hdaps, applesmc and lis3lv02d print it: "(x,y)" or "(x,y,z)"."""
    return "(" + ",".join(map(str, values)) + ")\n"


def spaced(*values):
    """A position as toshiba_acpi and ams print it: "x y z"."""
    return " ".join(map(str, values)) + "\n"


def positions(path, form, *readings):
    """Feed steps for a platform driver's file, one a call: a tuple of numbers is printed
    in the driver's form, a text (or None for no text at all) is fed as it is."""
    return [(path, form(*r) if isinstance(r, tuple) else r) for r in readings]


def calls(paths, *readings):
    """Feed steps for an IIO device's axis files, one reading of each path per call. A text
    in place of a number is fed as it is; after it the library gives up on that call and
    does not open the call's next file."""
    steps = []
    for reading in readings:
        for path, value in zip(paths, reading):
            steps.append((path, f"{value}\n" if isinstance(value, int) else value))
            if not isinstance(value, int):
                break
    return steps


def xy(device=DEVICE):
    return [device + "/in_accel_x_raw", device + "/in_accel_y_raw"]


def iio_device(device=DEVICE, axes="xy", **attributes):
    """An IIO accelerometer: FIFOs for the named axes, then its other files as given."""
    files = {f"{device}/in_accel_{axis}_raw": None for axis in axes}
    files.update({f"{device}/{name}": text for name, text in attributes.items()})
    return files


def udev_entry(number, padding=0, **properties):
    """udev's database entry for character device 234:number, and the device's dev file.
    padding: that many bytes of other properties before these, as udev's builtins (hwdb,
    path_id, ...) write them."""
    filler = "".join(f"E:ID_FILLER_{index}={'f' * 90}\n" for index in range(padding // 100))
    return ({f"run/udev/data/c234:{number}":
             filler + "".join(f"E:{key}={value}\n" for key, value in properties.items())},
            f"234:{number}\n")


def unusable(name, attributes, stdout, words, udev=None):
    """A device whose scale, offset or mount matrix cannot be used: the file is named on
    one line and the library goes on as if it were missing. Readings (10, -10) after a
    reference of (0, 0)."""
    files = iio_device(**attributes)
    if udev:
        entry, dev = udev_entry(5, ACCEL_MOUNT_MATRIX=udev)
        files.update(entry)
        files[DEVICE + "/dev"] = dev
    return Case(name="unusable description: " + name,
                source="hostile or damaged attributes; Documentation/ABI/testing/sysfs-bus-iio",
                files=files, feed=calls(xy(), (0, 0), (0, 0), (10, -10)),
                samples=1, stdout=stdout, stderr_has=["ignoring "] + words)


# da280, in the Chuwi Hi10 X1 and the Linx 1020: no buffer and no events, so the device has
# no character device and no dev file, and udev keeps its database entry under the device's
# own name. Its scale: 4 g over 14 bits. The entry as udev writes it, with hwdb's matrix.
DA280 = ("drivers/iio/accel/da280.c: no buffer, no events, in_accel_scale 0.002394202; "
         "udev's entry of a device without a dev file is +iio:<sysname>")
DA280_ENTRY = ("I:5231049\nE:ACCEL_MOUNT_MATRIX={}\nE:IIO_SENSOR_PROXY_TYPE=iio-poll-accel\n"
               "E:SYSTEMD_WANTS=iio-sensor-proxy.service\nG:systemd\nQ:systemd\nV:1\n")


# toshiba_acpi since the 4.x series: an IIO device under its ACPI device, whose channels the
# driver declares as outputs, raw counts only.
TOSHIBA_IIO = "sys/devices/LNXSYSTM:00/LNXSYBUS:00/TOS1900:00/iio:device0"


# A file of a tree: its text; None for a FIFO fed by the case's feed; "folder" for a folder
# in place of a file; "unreadable" for a file of mode 000; ("link", target) for a symbolic
# link; ("private", text) for a file only its owner reads.
File = Optional[Union[str, Tuple[str, str]]]
# One text fed to the next open() of a FIFO: (path, text), None for no text at all; or
# (path, text, "then remove"): the FIFO is removed once it is opened.
Step = Union[Tuple[str, Optional[str]], Tuple[str, Optional[str], str]]


@case_table
class Case:
    """One run of the installed tool, `tiltlog 0 samples`, over a fake tree: where the tree
    comes from (a kernel driver or document), its files by path, the feed in call order and
    the expected output. Tiltlog calls the library once for the zero reference, once more to
    read right after it when the reference succeeded, then once a sample. Files that are
    plain text keep one value for the whole run. With stderr_has, standard error must be
    exactly one line holding each text ({root} stands for the tree's folder); without it,
    empty. other_user runs the tool as nobody (when the runner is root, who reads any file);
    stderr_terminal makes standard error a pseudo-terminal, as a person at one has it."""
    name: str
    source: str
    files: Mapping[str, File]
    feed: Sequence[Step]
    samples: int
    stdout: str
    stderr_has: Optional[Sequence[str]] = None
    other_user: bool = False
    stderr_terminal: bool = False

    def __post_init__(self):
        for path, content in self.files.items():
            if isinstance(content, tuple) and content[0] not in ("link", "private"):
                raise ValueError(f"case {self.name!r}: {path}: {content[0]!r} is neither "
                                 "\"link\" nor \"private\"")
        for step in self.feed:
            if len(step) == 3 and step[2] != "then remove":
                raise ValueError(f"case {self.name!r}: a step's third part can only be "
                                 f"\"then remove\", not {step[2]!r}")


CASES = [
    # Platform drivers, one tree per format and driver.
    Case(name="hdaps: negative readings and a sign change",
         source="drivers/platform/x86/hdaps.c, hdaps_position_show: \"(%d,%d)\\n\"",
         files={HDAPS: None, IIO + "/iio:device0/in_accel_x_raw": "999\n",
                IIO + "/iio:device0/in_accel_y_raw": "999\n"},
         feed=positions(HDAPS, paren, (-5, 3), (-5, 3), (-7, 1), (4, -2), (-32768, 32767)),
         samples=3, stdout="-2, -2\n9, -5\n-32763, 32764\n"),
    Case(name="hdaps: the whole 16-bit range",
         source="drivers/platform/x86/hdaps.c",
         files={HDAPS: None},
         feed=positions(HDAPS, paren, (-32768, 32767), (-32768, 32767), (32767, -32768)),
         samples=1, stdout="65535, -65535\n"),
    Case(name="hdaps: without a zero reference the values are readings plus 32768",
         source="drivers/platform/x86/hdaps.c",
         files={HDAPS: None}, feed=positions(HDAPS, paren, None, (-3, 2), (0, 0)),
         samples=2, stdout="32765, 32770\n32768, 32768\n"),
    Case(name="applesmc: (x,y,z), the first two passed on",
         source="drivers/hwmon/applesmc.c, applesmc_position_show: \"(%d,%d,%d)\\n\" of s16",
         files={APPLESMC: None},
         feed=positions(APPLESMC, paren, (-2, 7, 251), (-2, 7, 251), (-40, 19, 248),
                        (3, -1, 250)),
         samples=2, stdout="-38, 12\n5, -8\n"),
    Case(name="lis3lv02d: (x,y,z) in mg",
         source="drivers/misc/lis3lv02d/lis3lv02d.c, lis3lv02d_position_show: "
                "\"(%d,%d,%d)\\n\" in mg",
         files={LIS3: None},
         feed=positions(LIS3, paren, (-18, 30, 1011), (-18, 30, 1011), (482, -18, 870),
                        "(1,2)\n"),
         samples=2, stdout="500, -48\n500, -48\n", stderr_has=["{root}/" + LIS3, "(1,2)"]),
    Case(name="toshiba_acpi: x y z on the ACPI device the driver is bound to",
         source="drivers/platform/x86/toshiba_acpi.c, position_show: \"%d %d %d\\n\"",
         files={TOSHIBA + "/bind": "", TOSHIBA + "/uevent": "", TOSHIBA + "/TOS1900:00/position": None},
         feed=positions(TOSHIBA + "/TOS1900:00/position", spaced, (12, 30, 996), (12, 30, 996),
                        (2, 33, 990), (112, 30, 900)),
         samples=2, stdout="-10, 3\n100, 0\n"),
    Case(name="ams: x y z",
         source="drivers/macintosh/ams/ams-core.c, ams_show_current: \"%d %d %d\\n\" of s8",
         files={AMS: None},
         feed=positions(AMS, spaced, (1, -2, 55), (1, -2, 55), (-127, 127, 0)),
         samples=1, stdout="-128, 129\n"),

    # Failed reads: the values repeat, and the first failure is named once.
    Case(name="failed reads repeat the last values; the first named once",
         source="drivers/platform/x86/hdaps.c: EIO when the controller has no fresh "
                "reading (__hdaps_read_pair), which is not named",
         files={HDAPS: None},
         feed=positions(HDAPS, paren, (10, 10), (10, 10), (12, 9), None, EAGAIN, EIO,
                        "(1;2)\n", "(1,2)x\n", "(99999999999999999999,1)\n", "x" * 100,
                        (10, 10)),
         samples=9, stdout="2, -1\n" * 8 + "0, 0\n",
         stderr_has=["{root}/" + HDAPS, "(1;2)", "not a reading"]),
    Case(name="applesmc: EIO is named",
         source="drivers/hwmon/applesmc.c: EIO when the SMC does not answer",
         files={APPLESMC: None},
         feed=positions(APPLESMC, paren, (1, 2, 3), (1, 2, 3), EIO, (2, 2, 3)),
         samples=2, stdout="0, 0\n1, 0\n",
         stderr_has=["cannot read {root}/" + APPLESMC, os.strerror(errno.EIO)]),
    Case(name="a read error on every call", source="drivers/platform/x86/hdaps.c",
         files={HDAPS: "folder"}, feed=[], samples=2, stdout="0, 0\n0, 0\n",
         stderr_has=["cannot read {root}/" + HDAPS, os.strerror(errno.EISDIR)]),
    Case(name="the position file vanishes mid-run (module unloaded)",
         source="drivers/platform/x86/hdaps.c",
         files={HDAPS: None},
         feed=positions(HDAPS, paren, (1, 1), (1, 1)) + [(HDAPS, "(2,3)\n", "then remove")],
         samples=4, stdout="1, 2\n" * 4,
         stderr_has=["cannot read {root}/" + HDAPS, os.strerror(errno.ENOENT)]),
    Case(name="IIO: EBUSY names the file and the program likely holding the sensor",
         source="drivers/iio/common/hid-sensors and others: raw reads return EBUSY while "
                "the buffer is enabled (iio_device_claim_direct_mode)",
         files=iio_device(in_accel_scale="0.009806650\n"),
         feed=calls(xy(), (5, 6), (5, 6), (7, 8), (EBUSY,), (7, EBUSY), (EAGAIN,), (9, 9)),
         samples=5, stdout="2, 2\n2, 2\n2, 2\n2, 2\n4, 3\n",
         stderr_has=["cannot read {root}/" + DEVICE + "/in_accel_x_raw",
                     os.strerror(errno.EBUSY), "/dev/iio:device2"]),

    # IIO: which device.
    Case(name="IIO: without labels, the lowest-numbered device with both axes",
         source="Documentation/ABI/testing/sysfs-bus-iio",
         files={IIO + "/iio:device0/in_voltage0_raw": "5\n",
                IIO + "/iio:device1/in_accel_x_raw": "7\n",
                IIO + "/iio:device10/in_accel_x_raw": "999\n",
                IIO + "/iio:device10/in_accel_y_raw": "999\n",
                **iio_device(name="accel_3d\n")},
         feed=calls(xy(), (-100, 250), (-100, 250), (-130, 260), ("\n",), (900, "busy\n"),
                    (900, -900)),
         samples=4, stdout="-30, 10\n-30, 10\n-30, 10\n1000, -1150\n",
         stderr_has=["{root}/" + DEVICE + "/in_accel_x_raw", "not a reading"]),
    Case(name="IIO: the base by label, not the display",
         source="drivers/iio/accel/bmc150-accel-core.c, dual accelerometers (BOSC0200): "
                "label accel-display and accel-base",
         files={**iio_device(IIO + "/iio:device0", label="accel-display\n"),
                **iio_device(IIO + "/iio:device1", label="accel-base\n")},
         feed=calls(xy(IIO + "/iio:device1"), (1, 2), (1, 2), (4, 6)),
         samples=1, stdout="3, 4\n"),
    Case(name="IIO: the base by location, with a plain scale",
         source="drivers/iio/common/cros_ec_sensors/cros_ec_sensors_core.c: location "
                "lid/base and scale shared by all channels; 16384 counts are 1 g",
         files={**iio_device(IIO + "/iio:device0", location="lid\n", scale="0.000598550\n"),
                **iio_device(IIO + "/iio:device3", location="base\n", scale="0.000598550\n")},
         feed=calls(xy(IIO + "/iio:device3"), (0, 0), (0, 0), (16384, -8192)),
         samples=1, stdout="1000, -500\n"),
    Case(name="IIO: the base by udev's ACCEL_LOCATION",
         source="systemd hwdb.d/60-sensor.hwdb: ACCEL_LOCATION=base|display",
         files={**iio_device(IIO + "/iio:device0", dev=udev_entry(0, ACCEL_LOCATION="display")[1]),
                **udev_entry(0, ACCEL_LOCATION="display")[0],
                **iio_device(IIO + "/iio:device1", dev=udev_entry(1, ACCEL_LOCATION="base")[1]),
                **udev_entry(1, ACCEL_LOCATION="base")[0]},
         feed=calls(xy(IIO + "/iio:device1"), (1, 2), (1, 2), (4, 6)),
         samples=1, stdout="3, 4\n"),
    Case(name="IIO: the base by ACCEL_LOCATION in the entry of devices without a dev file",
         source=DA280 + "; systemd hwdb.d/60-sensor.hwdb: ACCEL_LOCATION=base|display",
         files={**iio_device(IIO + "/iio:device0"), **iio_device(IIO + "/iio:device1"),
                "run/udev/data/+iio:iio:device0": "E:ACCEL_LOCATION=display\n",
                "run/udev/data/+iio:iio:device1": "E:ACCEL_LOCATION=base\n"},
         feed=calls(xy(IIO + "/iio:device1"), (1, 2), (1, 2), (4, 6)),
         samples=1, stdout="3, 4\n"),

    # IIO: axes, scale and sign.
    Case(name="IIO: the mount matrix puts the sensor's z on the second axis",
         source="Documentation/ABI/testing/sysfs-bus-iio, in_accel_mount_matrix; a base "
                "sensor mounted on edge: device y = -sensor z, sensor y not read",
         files={**iio_device(axes="xz", in_accel_y_raw="999\n",
                             in_accel_scale="0.009806650\n",
                             in_accel_mount_matrix="1, 0, 0; 0, 0, -1; 0, 1, 0\n")},
         feed=calls([DEVICE + "/in_accel_x_raw", DEVICE + "/in_accel_z_raw"],
                    (10, -1000), (10, -1000), (40, -950), (10, -1000)),
         samples=2, stdout="30, -50\n0, 0\n"),
    Case(name="IIO: udev's ACCEL_MOUNT_MATRIX wins over the driver's",
         source="systemd hwdb.d/60-sensor.hwdb, ACCEL_MOUNT_MATRIX; the kernel's "
                "mount_matrix is the identity",
         files={**iio_device(mount_matrix="1, 0, 0; 0, 1, 0; 0, 0, 1\n",
                             dev=udev_entry(7)[1]),
                **udev_entry(7, ACCEL_MOUNT_MATRIX="0, -1, 0; 1, 0, 0; 0, 0, 1")[0]},
         feed=calls(xy(), (1, 2), (1, 2), (11, 22)),
         samples=1, stdout="-20, 10\n"),
    Case(name="IIO: per-axis scales and the offset, in mg",
         source="Documentation/ABI/testing/sysfs-bus-iio: in_accel_x_scale, "
                "in_accel_y_scale, in_accel_offset",
         files=iio_device(in_accel_x_scale="0.019613300\n", in_accel_y_scale="0.009806650\n",
                          in_accel_scale="1\n", in_accel_offset="-5\n"),
         feed=calls(xy(), (5, 5), (5, 5), (105, -95), (40000, 5)),
         samples=2, stdout="200, -100\n32767, 0\n"),
    Case(name="IIO: a value file that stays put is read afresh at each call",
         source="Documentation/filesystems/sysfs.rst: a read from the start of an attribute "
                "calls the driver again",
         files=iio_device(axes="x", in_accel_y_raw="7\n"),
         feed=calls(xy()[:1], (1,), (1,), (5,), (10,)),
         samples=2, stdout="4, 0\n9, 0\n"),
    Case(name="IIO: signed values that an older kernel printed as unsigned",
         source="drivers/iio/accel/hid-sensor-accel-3d.c: scan type le:s16/32>>0 (realbits "
                "from the 16-bit report); older kernels did not sign-extend the raw value",
         files=iio_device(in_accel_scale="0.098066500\n",
                          **{"scan_elements/in_accel_x_type": "le:s16/32>>0\n",
                             "scan_elements/in_accel_y_type": "le:s16/32>>0\n"}),
         feed=calls(xy(), (0, 0), (0, 0), (65526, 3), (32767, 65535), (65536, 1)),
         samples=3, stdout="-100, 30\n32767, -10\n32767, 10\n"),

    # Descriptions that cannot be used, and odd files.
    unusable("a scale that overflows keeps the counts",
             dict(in_accel_scale="1e308\n"), "10, -10\n",
             ["{root}/" + DEVICE + "/in_accel_scale", "1e+308", "65535"]),
    unusable("an offset beyond any reading is not added",
             dict(in_accel_offset="1e300\n"), "10, -10\n",
             ["{root}/" + DEVICE + "/in_accel_offset", "beyond any reading"]),
    unusable("a matrix row of huge entries",
             dict(in_accel_mount_matrix="1e308, 1e308, 0; 0, 1, 0; 0, 0, 1\n"), "10, -10\n",
             ["{root}/" + DEVICE + "/in_accel_mount_matrix", "not a number from -65535"]),
    unusable("an all-zero matrix gives no axis",
             dict(mount_matrix="0, 0, 0; 0, 0, 0; 0, 0, 0\n"), "10, -10\n",
             ["{root}/" + DEVICE + "/mount_matrix", "first row is zero",
              "cannot give two axes"]),
    unusable("udev's matrix whose first two rows give one axis gives way to the driver's",
             dict(in_accel_mount_matrix="0, 1, 0; 1, 0, 0; 0, 0, 1\n"), "-10, 10\n",
             ["ACCEL_MOUNT_MATRIX in {root}/run/udev/data/c234:5", "one line",
              "cannot give two axes"],
             udev="1, 0, 0; -2, 0, 0; 0, 0, 1"),
    unusable("a matrix that needs an axis the device lacks: read without it",
             dict(in_accel_mount_matrix="1, 0, 0; 0, 0, -1; 0, 1, 0\n"), "10, -10\n",
             ["{root}/" + DEVICE + "/in_accel_mount_matrix", "1, 0, 0; 0, 0, -1; 0, 1, 0",
              "{root}/" + DEVICE + "/in_accel_z_raw is missing", "without a mount matrix"]),
    *[Case(name=name, source=source,
           files={**iio_device(dev=udev_entry(7)[1]),
                  **udev_entry(7, padding, ACCEL_MOUNT_MATRIX="0, -1, 0; 1, 0, 0; 0, 0, 1")[0]},
           feed=calls(xy(), (1, 2), (1, 2), (11, 22)), samples=1, **expected)
      for name, source, padding, expected in [
          ("IIO: udev's entry is read whole, its matrix after 24 KiB of other properties",
           "systemd sd-device: a database entry has no size limit", 24 * 1024,
           dict(stdout="-20, 10\n")),
          ("IIO: a udev entry larger than 1 MiB is named, not cut",
           "a stray file in udev's database folder", 1100 * 1024,
           dict(stdout="10, 20\n", stderr_has=["ignoring {root}/run/udev/data/c234:7",
                                                "larger than 1048576 bytes"]))]],
    # Real notebooks whose matrix was lost or refused: the values as the notebook's axes give
    # them, with nothing on standard error.
    *[Case(name=name, source=source,
           files={**iio_device(IIO + "/iio:device0", axes="xyz", name="da280\n",
                               in_accel_scale="0.002394202\n"),
                  **entry},
           feed=calls(xy(IIO + "/iio:device0"), (0, 0), (0, 0), reading),
           samples=1, stdout=stdout)
      for name, source, entry, reading, stdout in [
          ("IIO: the Chuwi Hi10 X1's matrix, from udev's entry of a device without a dev file",
           DA280 + "; hwdb's matrix for the Chuwi Hi10 X1",
           {"run/udev/data/+iio:iio:device0": DA280_ENTRY.format(
               "0, 1, 0; -1, 0, 0; 0, 0, 1")},
           (3850, 139), "34, -940\n"),
          ("IIO: the Linx 1020's matrix, from udev's entry of a device without a dev file",
           DA280 + "; hwdb's matrix for the Linx 1020",
           {"run/udev/data/+iio:iio:device0": DA280_ENTRY.format(
               "1, 0, 0; 0, -1, 0; 0, 0, -1")},
           (-119, 3863), "-29, -943\n"),
          ("IIO: the Hometech Wi101's matrix as distributions ship it",
           "systemd hwdb.d/60-sensor.hwdb, Hometech Wi101: no spaces, and a third row that "
           "copies the second; only the first two rows make the values",
           {IIO + "/iio:device0/dev": "234:3\n",
            "run/udev/data/c234:3": "E:ACCEL_MOUNT_MATRIX=0,1,0;-1,0,0;-1,0,0\n"},
           (3953, 209), "51, -965\n")]],
    Case(name="IIO: a description file that is a FIFO with no writer does not stall the probe",
         source="fifo(7): a blocking open for reading waits for a writer",
         files={**iio_device(), DEVICE + "/label": None},
         feed=calls(xy(), (1, 2), (1, 2), (4, 6)),
         samples=1, stdout="3, 4\n"),
    Case(name="toshiba_acpi since 4.x: output channels of an IIO device, raw counts",
         source="drivers/platform/x86/toshiba_acpi.c, toshiba_iio_accel_channels: "
                "IIO_ACCEL with .output = 1, info IIO_CHAN_INFO_RAW only, "
                "name \"Toshiba accelerometer\", parent the ACPI device TOS1900:00",
         files={TOSHIBA_IIO + "/name": "Toshiba accelerometer\n",
                TOSHIBA_IIO + "/out_accel_x_raw": None, TOSHIBA_IIO + "/out_accel_y_raw": None,
                TOSHIBA_IIO + "/out_accel_z_raw": "-1000\n",
                IIO + "/iio:device0": ("link", "../../../devices/LNXSYSTM:00/LNXSYBUS:00/"
                                               "TOS1900:00/iio:device0"),
                TOSHIBA + "/TOS1900:00": ("link", "../../../../devices/LNXSYSTM:00/"
                                                  "LNXSYBUS:00/TOS1900:00"),
                TOSHIBA + "/bind": ""},
         feed=calls([IIO + "/iio:device0/out_accel_x_raw", IIO + "/iio:device0/out_accel_y_raw"],
                    (12, 30), (12, 30), (2, 33), (112, -30)),
         samples=2, stdout="-10, 3\n100, -60\n"),

    # A person at a terminal is told what is read, and in which unit; a pipe is not (the
    # cases above).
    Case(name="a terminal is told which IIO device is read, and in mg",
         source="drivers/iio/accel/bmc150-accel-core.c: name bmc150, label accel-base",
         files={**iio_device(IIO + "/iio:device0", name="bmc150\n", label="accel-display\n"),
                **iio_device(IIO + "/iio:device1", name="bmc150\n", label="accel-base\n",
                             in_accel_scale="0.009806650\n")},
         feed=calls(xy(IIO + "/iio:device1"), (1, 2), (1, 2), (4, 6)),
         samples=1, stdout="3, 4\n", stderr_terminal=True,
         stderr_has=["Sensor.dll: reading iio:device1 (bmc150, base) in mg\n"]),
    Case(name="a terminal is told which platform driver is read, in its counts",
         source="drivers/platform/x86/hdaps.c",
         files={HDAPS: None}, feed=positions(HDAPS, paren, (1, 1), (1, 1), (2, 3)),
         samples=1, stdout="1, 2\n", stderr_terminal=True,
         stderr_has=["Sensor.dll: reading hdaps (position) in driver counts\n"]),

    # Nothing to read.
    Case(name="no sensor: one message naming every place",
         source="an empty tree", files={}, feed=[],
         samples=3, stdout="0, 0\n" * 3,
         stderr_has=["Sensor.dll", "{root}/" + HDAPS, "{root}/" + APPLESMC, "{root}/" + LIS3,
                     "{root}/" + TOSHIBA + "/*/position", "{root}/" + AMS, "{root}/" + IIO,
                     "out_accel_x_raw", "/iio:deviceN: load the notebook's driver (see "
                     "TROUBLESHOOTING in man tiltlog)\n"]),
    Case(name="permission denied names the file", source="drivers/platform/x86/hdaps.c",
         files={HDAPS: "unreadable"}, feed=[],
         samples=2, stdout="0, 0\n" * 2, other_user=True,
         stderr_has=["{root}/" + HDAPS, "Permission denied: allow your user to read it (see "
                     "TROUBLESHOOTING in man tiltlog)\n"]),
]


def build_tree(root, files):
    for path, content in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        if isinstance(content, tuple):
            kind, text = content
            if kind == "link":
                os.symlink(text, full)
            else:
                with open(full, "w") as out:
                    out.write(text)
                os.chmod(full, 0o600)
        elif content is None:
            os.mkfifo(full)
        elif content == "folder":
            os.mkdir(full)
        else:
            with open(full, "w") as out:
                out.write("" if content == "unreadable" else content)
            if content == "unreadable":
                os.chmod(full, 0)


def feed(root, steps, fed):
    """Offers each step's text to the next open() of its path. Every open meets a FIFO of
    its own: the next one is put in place before this one's text is written, so the library
    can neither reopen a FIFO and read two texts as one nor find it without a writer."""
    for serial, (path, text, *after) in enumerate(steps):
        fifo = os.path.join(root, path)
        fd = os.open(fifo, os.O_WRONLY)  # waits for the library to open it
        try:
            if after:
                os.unlink(fifo)
            else:
                fresh = f"{fifo}.{serial}"
                os.mkfifo(fresh)
                os.replace(fresh, fifo)
            if text is not None:
                os.write(fd, text.encode())
        finally:
            os.close(fd)
        fed.append(path)


def run_case(tool, case, scratch, failing_reads):
    root = tempfile.mkdtemp(prefix="tree-", dir=scratch)
    os.chmod(root, 0o755)
    build_tree(root, case.files)
    fed, problems = [], []
    feeder = threading.Thread(target=feed, args=(root, case.feed, fed),
                              daemon=True)
    feeder.start()
    env = dict(os.environ, SENSOR_SYSFS_ROOT=root)
    env.pop("LD_LIBRARY_PATH", None)  # only the installed folder may supply the library
    if any(text and text.startswith("!errno=") for _, text, *_ in case.feed):
        env["LD_PRELOAD"] = failing_reads
        # A sanitized tool accepts a library loaded before the sanitizer's runtime.
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
    user = {}
    if case.other_user and os.geteuid() == 0:
        user = dict(user=65534, group=65534, extra_groups=[])  # root reads any file
    try:
        status, out, err = run_captured([tool, "0", str(case.samples)], TIMEOUT,
                                        case.stderr_terminal, env=env,
                                        stdin=subprocess.DEVNULL, **user)
    except subprocess.TimeoutExpired:
        return [f"no end after {TIMEOUT} s; {len(fed)} of {len(case.feed)} "
                "texts were read"]
    feeder.join(timeout=5)
    if status != 0:
        problems.append(f"status {status}")
    if out.decode() != case.stdout:
        problems.append(f"stdout {out.decode()!r}, expected {case.stdout!r}")
    if len(fed) != len(case.feed):
        problems.append(f"{len(fed)} of {len(case.feed)} texts were read")
    words = case.stderr_has
    problems += stderr_problems(err.decode(), words and [w.format(root=root) for w in words])
    return problems


# The elevated runs: the tool and library copied to a folder of their own, made to run with
# more rights than their user, and started as nobody. /sys is a tree of ours, mounted over
# the real one in a private mount namespace: an IIO device whose mount matrix (which would
# bring in z) and z file only root may read. Each copy runs twice: without SENSOR_SYSFS_ROOT,
# and with it naming a tree that the user built, whose z file is a link to a root-only file.
ELEVATED = [
    ("set-user-ID root", lambda tool: (os.chown(tool, 0, 0), os.chmod(tool, 0o4755))),
    ("file capability cap_dac_read_search",
     lambda tool: subprocess.run(["setcap", "cap_dac_read_search+ep", tool], check=True)),
]
ELEVATED_DEVICE = "bus/iio/devices/iio:device0"
ELEVATED_SYS = {
    ELEVATED_DEVICE + "/in_accel_x_raw": "5\n",
    ELEVATED_DEVICE + "/in_accel_y_raw": "7\n",
    ELEVATED_DEVICE + "/in_accel_z_raw": ("private", "secret-z\n"),
    ELEVATED_DEVICE + "/in_accel_mount_matrix": ("private", "1, 0, 0; 0, 0, 1; 0, 1, 0\n"),
}
NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]


def elevated_unavailable():
    """Why this machine cannot run the elevated cases, or None."""
    return namespace_unavailable(["setpriv", "setcap"], "running with more rights")


def run_elevated(prefix, make_elevated, scratch):
    unavailable = elevated_unavailable()
    if unavailable:
        if os.environ.get("CI") == "true":
            return [f"cannot run: {unavailable}"]
        raise Skip(unavailable)
    folder = tempfile.mkdtemp(prefix="elevated-", dir=scratch)
    for installed in ("bin", "lib"):  # the tool finds the library in ../lib/tiltlog
        shutil.copytree(os.path.join(prefix, installed), os.path.join(folder, installed))
    tool = os.path.join(folder, "bin", "tiltlog")
    make_elevated(tool)
    sys_tree, users_tree = os.path.join(folder, "sys"), os.path.join(folder, "users")
    build_tree(sys_tree, ELEVATED_SYS)
    secret = os.path.join(folder, "secret")
    build_tree(folder, {"secret": ("private", "secret-file\n")})
    build_tree(users_tree, {**{"sys/" + path: text for path, text in ELEVATED_SYS.items()},
                            f"sys/{ELEVATED_DEVICE}/in_accel_mount_matrix":
                                "1, 0, 0; 0, 0, 1; 0, 1, 0\n",
                            f"sys/{ELEVATED_DEVICE}/in_accel_z_raw": ("link", secret)})
    for parent, folders, _ in os.walk(folder):
        for name in [".", *folders]:
            os.chmod(os.path.join(parent, name), 0o755)

    problems = []
    denied = ("Sensor.dll: ignoring /sys/" + ELEVATED_DEVICE + "/in_accel_mount_matrix: "
              + os.strerror(errno.EACCES))
    ignored = "Sensor.dll: SENSOR_SYSFS_ROOT is ignored: this process runs with more rights"
    for root, expected in ((None, [denied]), (users_tree, [ignored, denied])):
        env = dict(os.environ)
        env.pop("LD_LIBRARY_PATH", None)
        env.pop("SENSOR_SYSFS_ROOT", None)
        if root:
            env["SENSOR_SYSFS_ROOT"] = root
        script = 'mount --bind "$1" /sys && shift && exec "$@"'
        done = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c",
                               script, "sh", sys_tree, *NOBODY, tool, "0", "2"],
                              env=env, stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, timeout=TIMEOUT)
        run = f"SENSOR_SYSFS_ROOT={root or '(unset)'}: "
        if done.returncode != 0:
            problems.append(f"{run}status {done.returncode}")
        if done.stdout != "0, 0\n0, 0\n":
            problems.append(f"{run}stdout {done.stdout!r}, expected two lines of 0, 0")
        lines = done.stderr.splitlines()
        if (len(lines) != len(expected) or "secret" in done.stderr or
                not all(any(line.startswith(text) for line in lines) for text in expected)):
            problems.append(f"{run}stderr {done.stderr!r}, expected one line starting with "
                            f"each of {expected}")
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--failing-reads", required=True,
                        help="the preloaded fixture that scripts failed reads")
    add_filter_option(parser)
    args = parser.parse_args()

    scratch = tempfile.mkdtemp(prefix="tiltlog-sysfs-")
    os.chmod(scratch, 0o755)  # a case may run the tool as another user
    try:
        prefix = os.path.join(scratch, "prefix")
        installed = subprocess.run([args.cmake, "--install", args.build_dir, "--prefix", prefix],
                                   capture_output=True, text=True)
        if installed.returncode != 0:
            print(f"FAIL install\n{installed.stdout}{installed.stderr}")
            return 1
        files = sorted(os.listdir(os.path.join(prefix, "bin")))
        if files != ["tiltlog"] or not os.path.isfile(
                os.path.join(prefix, "lib", "tiltlog", "Sensor.dll")):
            print(f"FAIL install: bin/ holds {files}, expected tiltlog alone, and "
                  "lib/tiltlog/Sensor.dll")
            return 1
        if not os.path.isfile(os.path.join(prefix, "share", "man", "man1", "tiltlog.1.gz")):
            print("FAIL install: no share/man/man1/tiltlog.1.gz")
            return 1
        tool = os.path.join(prefix, "bin", "tiltlog")
        failing_reads = os.path.abspath(args.failing_reads)
        cases = [(case.name, lambda case=case: run_case(tool, case, scratch, failing_reads))
                 for case in CASES]
        cases += [(f"{how}: SENSOR_SYSFS_ROOT ignored, nothing read that the user may not read",
                   lambda make=make: run_elevated(prefix, make, scratch))
                  for how, make in ELEVATED]
        return run_cases(cases, args.k)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
