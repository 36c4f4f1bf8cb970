#!/usr/bin/env python3
"""CPU time of a door waiting at its menu.

Starts build/quinpick at the local console on the demo BBS (in a pty of 80x25,
as the sysop's terminal), waits until the menu is drawn, then measures the
door's user + system CPU time over a quiet period (10 seconds by default) and
prints it as a share of one core. The target is under 0.5 %.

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

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / ticks   # utime + stime


def drain(fd, seconds):
    """Reads what the door draws for `seconds`; returns it."""
    out = b""
    end = time.time() + seconds
    while time.time() < end:
        ready, _, _ = select.select([fd], [], [], max(0.0, end - time.time()))
        if ready:
            try:
                out += os.read(fd, 65536)
            except OSError:
                break
    return out


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 10.0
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
    deadline = time.time() + 10
    while b"Written by" not in screen and time.time() < deadline:
        screen += drain(fd, 0.2)
    if b"Written by" not in screen:
        os.kill(pid, signal.SIGKILL)
        sys.exit("the menu did not appear")
    drain(fd, 1.0)   # let the last redraw settle
    before = cpu_seconds(pid)
    wall = time.time()
    drain(fd, seconds)
    used = cpu_seconds(pid) - before
    wall = time.time() - wall
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    shutil.rmtree(door_dir, ignore_errors=True)
    share = 100.0 * used / wall
    print(f"door idle at the menu: {used * 1000:.0f} ms CPU in {wall:.1f} s = {share:.2f} % of one core "
          f"(target under 0.5 %)")
    return 0 if share < 0.5 else 1


if __name__ == "__main__":
    sys.exit(main())
