#!/usr/bin/env python3
"""CPU time and wake-ups of a door waiting at its menu at the local console.

Starts build/quinpick at the local console on the demo BBS (in a pty of 80x25,
as the sysop's terminal), waits until the menu is drawn, then measures over a
quiet period (30 seconds by default) the door's CPU time, as a share of one
core, and how often it woke up (its voluntary context switches, from /proc).
The targets are at most 0.1 % of a core and at most 2 wake-ups a second. Exit
status 0 when both are met.

Usage: bench/idle_cpu.py [seconds] [build-dir]
"""
import fcntl
import os
import pty
import select
import shutil
import signal
import struct
import sys
import tempfile
import termios
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from door_call import ROOT, IdleFigures  # noqa: E402

TARGET_PERCENT = 0.1
TARGET_WAKEUPS = 2.0


def drain(fd, seconds):
    """Reads what the door draws for `seconds`; returns it."""
    out = b""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        ready, _, _ = select.select([fd], [], [], max(0.0, end - time.monotonic()))
        if ready:
            try:
                out += os.read(fd, 65536)
            except OSError:
                break
    return out


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 30.0
    build = sys.argv[2] if len(sys.argv) > 2 else os.path.join(ROOT, "build")
    door_dir = tempfile.mkdtemp(prefix="qpbench")
    for name in ("QUINPICK.CNF", "QUINPICK.SCR"):
        shutil.copy(os.path.join(ROOT, "door", name), door_dir)
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(door_dir)
        os.environ["TERM"] = "xterm-256color"
        os.execv(os.path.join(build, "quinpick"),
                 ["quinpick", "NONE", os.path.join(build, "demo"), "LOCAL"])
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    screen = b""
    deadline = time.monotonic() + 10
    while b"Written by" not in screen and time.monotonic() < deadline:
        screen += drain(fd, 0.2)
    if b"Written by" not in screen:
        os.kill(pid, signal.SIGKILL)
        sys.exit("the menu did not appear")
    drain(fd, 1.0)   # let the last redraw settle
    figures = IdleFigures(pid)
    figures.start()
    drain(fd, seconds)
    figures.stop()
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    shutil.rmtree(door_dir, ignore_errors=True)
    met = figures.report("door idle at the menu at the local console", TARGET_PERCENT, TARGET_WAKEUPS)
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
