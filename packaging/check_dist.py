#!/usr/bin/env python3
"""Checks the release archives: each holds what it should, and none holds the simulated
sensor library. Usage: check_dist.py ARCHIVE...

  tiltlog-VERSION-windows-x86.zip, -x64.zip  Tiltlog.exe for that processor, the README
                                             and WHICH-BUILD.txt, and nothing else
  tiltlog-VERSION-linux-*.tar.gz             the installed tree: bin/tiltlog, bin/Sensor.dll and
                                             share/man/man1/tiltlog.1.gz
  tiltlog_VERSION_*.deb                      the same under /usr, as dpkg -c lists it
"""
import io
import os
import re
import struct
import subprocess
import sys
import tarfile
import zipfile

# Of all our binaries only the simulated library reads its script from this variable.
SIMULATION_MARK = b"SENSOR_SIM_SCRIPT"
# The installed tree: the tool, the sysfs sensor library beside it, and the man page.
INSTALLED = ("bin/tiltlog", "bin/Sensor.dll", "share/man/man1/tiltlog.1.gz")
PE_MACHINES = {"x86": 0x014C, "x64": 0x8664}


def pe_machine(data):
    (header,) = struct.unpack_from("<I", data, 0x3C)
    if data[header:header + 4] != b"PE\0\0":
        return None
    return struct.unpack_from("<H", data, header + 4)[0]


def is_simulated_library(data):
    return data[:4] in (b"\x7fELF", b"MZ\x90\0") and SIMULATION_MARK in data


def check_zip(path, build):
    problems = []
    with zipfile.ZipFile(path) as archive:
        files = {name.split("/", 1)[-1]: name for name in archive.namelist()
                 if not name.endswith("/")}
        if set(files) != {"Tiltlog.exe", "README.md", "WHICH-BUILD.txt"}:
            problems.append(f"holds {sorted(files)}")
        if "Tiltlog.exe" in files:
            machine = pe_machine(archive.read(files["Tiltlog.exe"]))
            if machine != PE_MACHINES[build]:
                problems.append(f"Tiltlog.exe is for machine {machine:#x}, not {build}")
        problems += [f"{name} is the simulated library" for name in files
                     if is_simulated_library(archive.read(files[name]))]
    return problems


def check_tree(members, prefix):
    """members: {path: bytes} of the regular files of an installed tree."""
    problems = [f"lacks {prefix}{name}" for name in INSTALLED if f"{prefix}{name}" not in members]
    problems += [f"{name} is the simulated library" for name, data in members.items()
                 if is_simulated_library(data)]
    return problems


def tar_files(tar):
    return {re.sub(r"^\./", "", member.name): tar.extractfile(member).read()
            for member in tar.getmembers() if member.isfile()}


def check_tar(path):
    with tarfile.open(path) as tar:
        files = tar_files(tar)
    top = os.path.basename(path)[:-len(".tar.gz")] + "/"
    return check_tree(files, top)


def check_deb(path):
    listing = subprocess.run(["dpkg", "-c", path], check=True, capture_output=True,
                             text=True).stdout
    listed = {line.split()[-1] for line in listing.splitlines()}
    problems = [f"dpkg -c does not list ./usr/{name}" for name in INSTALLED
                if f"./usr/{name}" not in listed]
    tree = subprocess.run(["dpkg-deb", "--fsys-tarfile", path], check=True,
                          capture_output=True).stdout
    with tarfile.open(fileobj=io.BytesIO(tree)) as tar:
        problems += check_tree(tar_files(tar), "usr/")
    return problems


def check(path):
    name = os.path.basename(path)
    windows = re.fullmatch(r"tiltlog-[0-9.]+-windows-(x86|x64)\.zip", name)
    if windows:
        return check_zip(path, windows.group(1))
    if re.fullmatch(r"tiltlog-[0-9.]+-linux-\w+\.tar\.gz", name):
        return check_tar(path)
    if re.fullmatch(r"tiltlog_[0-9.]+_\w+\.deb", name):
        return check_deb(path)
    return ["is no archive of ours"]


def main():
    failed = False
    for path in sys.argv[1:]:
        problems = check(path)
        print(f"{'ok  ' if not problems else 'FAIL'} {os.path.basename(path)}")
        for problem in problems:
            print(f"       {problem}")
        failed = failed or bool(problems)
    return 1 if failed or len(sys.argv) < 2 else 0


if __name__ == "__main__":
    sys.exit(main())
