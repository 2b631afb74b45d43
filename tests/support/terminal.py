# SPDX-License-Identifier: MIT
"""Runs a program with its standard output captured and its standard error captured from a
pipe or, for a case about what a person at a terminal sees, from a pseudo-terminal."""
import os
import pty
import subprocess


def read_terminal(fd):
    """What a process that has ended wrote to the terminal whose reading end is fd, with the
    terminal's CR LF line ends made LF again."""
    text = b""
    while True:
        try:
            chunk = os.read(fd, 4096)
        except OSError:  # EIO: the writing end is closed and everything was read
            break
        if not chunk:
            break
        text += chunk
    return text.replace(b"\r\n", b"\n")


def run_captured(command, timeout, stderr_terminal=False, **options):
    """(status, stdout, stderr) as bytes. After timeout seconds the process is killed and
    subprocess.TimeoutExpired raised. options go to subprocess.Popen."""
    reader, writer = pty.openpty() if stderr_terminal else (None, None)
    try:
        process = subprocess.Popen(command, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE if writer is None else writer,
                                   **options)
        if writer is not None:
            os.close(writer)  # the process holds it now: its end ends the text
            writer = None
        try:
            out, err = process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.communicate()
            raise
        if reader is not None:
            err = read_terminal(reader)
        return process.returncode, out, err
    finally:
        for fd in (reader, writer):
            if fd is not None:
                os.close(fd)
