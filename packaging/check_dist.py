#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks the release archives: each holds what it should, and none holds the simulated
sensor library; SHA256SUMS, when given, lists every archive with its digest.
Usage: check_dist.py ARCHIVE... [SHA256SUMS]

  tiltlog-VERSION-windows-x86.zip, -x64.zip  Tiltlog.exe and TiltlogEnd.dll for that
                                             processor, README.txt
                                             and LICENSE (plain text with CR LF line ends)
                                             and the Sensor API library for that processor
                                             in any-accelerometer/, and nothing else: no
                                             Sensor.dll beside the tool
  tiltlog-VERSION-linux-*.tar.gz             the installed tree: bin/tiltlog,
                                             lib/tiltlog/Sensor.dll, the manual page and
                                             share/doc/tiltlog/LICENSE, and a README at
                                             its top that names the oldest C library its
                                             binaries need, exactly
  tiltlog_VERSION_*.deb                      the same under /usr, as dpkg -c lists it, with
                                             Debian's machine-readable copyright file
                                             and changelog in place of LICENSE, and a
                                             Depends line whose libc6 version is the one
                                             its binaries need
"""
import gzip
import hashlib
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
# The installed tree: the tool, the sysfs sensor library in a folder of the tool's own, and
# the man page.
INSTALLED = ("bin/tiltlog", "lib/tiltlog/Sensor.dll", "share/man/man1/tiltlog.1.gz")
LICENSE = "share/doc/tiltlog/LICENSE"
DEBIAN_DOCS = ("share/doc/tiltlog/copyright", "share/doc/tiltlog/changelog.gz")
COPYRIGHT = b"Copyright (c) 2026 The Tiltlog authors"
# What a Windows user must learn from README.txt.
README_WORDS = ("Tiltlog", "x86", "x64", "Sensor.dll", "System32", "Exit statuses",
                "it is mg", ".\\Tiltlog.exe 100 20", "unknown publisher", "C:\\Program Files",
                # a log saved the same way from PowerShell and the Command Prompt
                "cmd /c \"Tiltlog 100 6000 > tilt.csv\"")
PE_MACHINES = {"x86": 0x014C, "x64": 0x8664}
# Our library over the Windows Sensor API, in a folder of its own: only the user puts it
# beside Tiltlog.exe, where it would shadow the maker's library.
SENSOR_API_LIBRARY = "any-accelerometer/Sensor.dll"
# Tiltlog's own module, whose clean-up at the process's end comes before the library's.
END_MODULE = "TiltlogEnd.dll"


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
        if set(files) != {"Tiltlog.exe", END_MODULE, "README.txt", "LICENSE",
                          SENSOR_API_LIBRARY}:
            problems.append(f"holds {sorted(files)}")
        if "Sensor.dll" in files:
            problems.append("Sensor.dll lies beside Tiltlog.exe, where it would take the place "
                            "of the maker's library")
        for text in ("README.txt", "LICENSE"):
            if text in files:
                problems += crlf_problems(text, archive.read(files[text]))
        if "README.txt" in files:
            problems += readme_problems(archive.read(files["README.txt"]))
        if "LICENSE" in files and COPYRIGHT not in archive.read(files["LICENSE"]):
            problems.append("LICENSE lacks the copyright line")
        for binary in ("Tiltlog.exe", END_MODULE, SENSOR_API_LIBRARY):
            if binary in files:
                machine = pe_machine(archive.read(files[binary]))
                if machine != PE_MACHINES[build]:
                    problems.append(f"{binary} is for machine {machine:#x}, not {build}")
        problems += [f"{name} is the simulated library" for name in files
                     if is_simulated_library(archive.read(files[name]))]
    return problems


def crlf_problems(name, text):
    if text.count(b"\n") != text.count(b"\r\n") or not text.endswith(b"\r\n"):
        return [f"{name} has line ends other than CR LF"]
    return []


def readme_problems(text):
    return [f"README.txt does not mention {word}" for word in README_WORDS
            if word.encode() not in text]


# Words each licence document must hold: the plain licence, and Debian's machine-readable
# copyright file (DEP-5), whose first line names its format.
DOCUMENT_WORDS = {
    "share/doc/tiltlog/LICENSE": (COPYRIGHT, b"MIT License"),
    "share/doc/tiltlog/copyright": (
        b"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n",
        b"Copyright: 2026 The Tiltlog authors", b"License: Expat"),
}


def check_tree(members, prefix, documents):
    """members: {path: bytes} of the regular files of an installed tree; documents: the
    licence files and changelog that it must hold."""
    problems = [f"lacks {prefix}{name}" for name in INSTALLED + documents
                if f"{prefix}{name}" not in members]
    for name in documents:
        text = members.get(prefix + name, b"")
        if name.endswith(".gz") and text:
            text = gzip.decompress(text)
            if not text.startswith(b"tiltlog ("):
                problems.append(f"{prefix}{name} is no Debian changelog of tiltlog")
        problems += [f"{prefix}{name} lacks {word.decode().strip()!r}"
                     for word in DOCUMENT_WORDS.get(name, ()) if text and word not in text]
    problems += [f"{name} is the simulated library" for name, data in members.items()
                 if is_simulated_library(data)]
    return problems


def tar_files(tar):
    return {re.sub(r"^\./", "", member.name): tar.extractfile(member).read()
            for member in tar.getmembers() if member.isfile()}


def glibc_version(text):
    return tuple(int(part) for part in text.split("."))


def glibc_needed(binaries):
    """The oldest glibc that runs every one of the binaries (ELF files, as bytes): the
    newest GLIBC_ version they name, and 2.36 for packed relocations, which show only as
    the version name GLIBC_ABI_DT_RELR (dpkg-shlibdeps, which counts symbols, misses it)."""
    needed = max((glibc_version(version.decode()) for binary in binaries for version in
                  re.findall(rb"GLIBC_([0-9]+\.[0-9]+(?:\.[0-9]+)?)\0", binary)),
                 default=(0,))
    if any(b"GLIBC_ABI_DT_RELR\0" in binary for binary in binaries):
        needed = max(needed, (2, 36))  # the first glibc whose loader reads them
    return needed


def glibc_problems(what, stated, binaries):
    """What a README or Depends line says (a version text, or None) against the binaries."""
    needed = ".".join(map(str, glibc_needed(binaries)))
    if stated is None:
        return [f"{what} names no glibc version; the binaries need {needed}"]
    if glibc_version(stated) != glibc_version(needed):
        return [f"{what} says glibc {stated}, but the binaries need {needed}"]
    return []


def check_tar(path):
    with tarfile.open(path) as tar:
        files = tar_files(tar)
    top = os.path.basename(path)[:-len(".tar.gz")] + "/"
    problems = check_tree(files, top, (LICENSE,))
    stated = re.search(rb"needs glibc ([0-9.]+) or later", files.get(top + "README", b""))
    binaries = [files.get(top + name, b"") for name in INSTALLED[:2]]
    return problems + glibc_problems("the README at its top",
                                     stated and stated.group(1).decode(), binaries)


def check_deb(path):
    listing = subprocess.run(["dpkg", "-c", path], check=True, capture_output=True,
                             text=True).stdout
    listed = {line.split()[-1] for line in listing.splitlines()}
    problems = [f"dpkg -c does not list ./usr/{name}" for name in INSTALLED
                if f"./usr/{name}" not in listed]
    tree = subprocess.run(["dpkg-deb", "--fsys-tarfile", path], check=True,
                          capture_output=True).stdout
    with tarfile.open(fileobj=io.BytesIO(tree)) as tar:
        files = tar_files(tar)
    problems += check_tree(files, "usr/", DEBIAN_DOCS)
    depends = subprocess.run(["dpkg-deb", "--field", path, "Depends"], check=True,
                             capture_output=True, text=True).stdout
    stated = re.search(r"(?:^|,)\s*libc6 \(>= ([0-9.]+)\)", depends)
    binaries = [files.get(f"usr/{name}", b"") for name in INSTALLED[:2]]
    return problems + glibc_problems("Depends", stated and stated.group(1), binaries)


def check_sums(path, archives):
    """SHA256SUMS in sha256sum's form: one line per archive beside it, digest and name."""
    listed = {}
    with open(path) as sums:
        for line in sums:
            digest, _, name = line.rstrip("\n").partition("  ")
            listed[name] = digest
    problems = [f"does not list {os.path.basename(archive)}" for archive in archives
                if os.path.basename(archive) not in listed]
    for name, digest in listed.items():
        archive = os.path.join(os.path.dirname(path), name)
        if not os.path.isfile(archive):
            problems.append(f"lists {name}, which is not beside it")
            continue
        with open(archive, "rb") as data:
            if hashlib.sha256(data.read()).hexdigest() != digest:
                problems.append(f"gives {name} a digest that is not its own")
    return problems


def check(path, archives):
    name = os.path.basename(path)
    if name == "SHA256SUMS":
        return check_sums(path, archives)
    windows = re.fullmatch(r"tiltlog-[0-9.]+(?:~\w+)?-windows-(x86|x64)\.zip", name)
    if windows:
        return check_zip(path, windows.group(1))
    if re.fullmatch(r"tiltlog-[0-9.]+(?:~\w+)?-linux-\w+\.tar\.gz", name):
        return check_tar(path)
    if re.fullmatch(r"tiltlog_[0-9.]+(?:~\w+)?_\w+\.deb", name):
        return check_deb(path)
    return ["is no archive of ours"]


def main():
    failed = False
    archives = [path for path in sys.argv[1:] if os.path.basename(path) != "SHA256SUMS"]
    for path in sys.argv[1:]:
        problems = check(path, archives)
        print(f"{'ok  ' if not problems else 'FAIL'} {os.path.basename(path)}")
        for problem in problems:
            print(f"       {problem}")
        failed = failed or bool(problems)
    return 1 if failed or len(sys.argv) < 2 else 0


if __name__ == "__main__":
    sys.exit(main())
