#!/usr/bin/env python3
"""What an attached sysop costs a headless door.

Starts build/quinpick headless (KESCONSOLE=headless, no controlling terminal) for a
caller on COM1 (KESCOM1=fd:3, a TCP loopback connection), its attach socket in a
scratch KESATTACH directory, and measures:

  1. the door idle at its menu with nobody attached: its CPU time, as a share of one
     core, and its wake-ups (voluntary context switches, from /proc), over a quiet period;
  2. the same with a sysop attached: a small client here says hello (want=keys) on the
     door's socket and reads every frame the door sends;
  3. the cost per byte of the caller's output: a large display file shown non-stop before
     the menu, at two sizes, with nobody attached and with a sysop attached; the door's CPU
     time from its start to the menu's end, the difference of the two sizes divided by the
     difference of their bytes, in nanoseconds of CPU per byte the caller received, and the
     bytes and frames the sysop received meanwhile.

The targets: nobody attached, the idle figures of bench/remote_idle_cpu.py (at most
0.1 % of a core, at most 2 wake-ups a second); attached, the same; and an attached sysop
adding at most half again to the door's CPU per displayed byte. Exit status 0 when all
are met.

Usage: bench/attach_cost.py [--seconds S] [--lines N] [--repeat N] [--build DIR]
"""
import argparse
import os
import shutil
import socket
import struct
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from door_call import ROOT, MENU_TEXT, DoorCall, IdleFigures, cpu_seconds  # noqa: E402
from display_bench import display_text  # noqa: E402

TARGET_IDLE_PERCENT = 0.1
TARGET_IDLE_WAKEUPS = 2.0
TARGET_ATTACHED_COST = 1.5   # CPU per displayed byte attached, against nobody attached

HELLO, KEYS, DETACH = 0x01, 0x02, 0x03
WELCOME, REFUSED, ROWS = 0x41, 0x42, 0x43
PROTOCOL_VERSION = 1
WANT_KEYS = 0


class Sysop:
    """A sysop's end on the door's attach socket: says hello wanting keys and reads every
    frame in a thread of its own, counting them and their bytes."""

    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self.sock.sendall(struct.pack("<BBHBB", HELLO, 0, 2, PROTOCOL_VERSION, WANT_KEYS))
        self.bytes = 0
        self.frames = 0
        self.rows_frames = 0
        self.welcomed = threading.Event()
        self.refused = None
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        buf = b""
        while True:
            try:
                data = self.sock.recv(1 << 16)
            except OSError:
                return
            if not data:
                return
            self.bytes += len(data)
            buf += data
            while len(buf) >= 4:
                kind, _, length = struct.unpack_from("<BBH", buf)
                if len(buf) < 4 + length:
                    break
                if kind == WELCOME:
                    self.welcomed.set()
                elif kind == REFUSED:
                    self.refused = buf[4:4 + length].decode("latin-1")
                    self.welcomed.set()
                elif kind == ROWS:
                    self.rows_frames += 1
                self.frames += 1
                buf = buf[4 + length:]

    def close(self):
        try:
            self.sock.sendall(struct.pack("<BBH", DETACH, 0, 0))
        except OSError:
            pass
        self.sock.close()


def wait_for_socket(directory, seconds):
    """The path of the first socket that appears in the attach directory, or None."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            names = [n for n in os.listdir(directory) if n.endswith(".sock")]
        except FileNotFoundError:
            names = []
        if names:
            return os.path.join(directory, names[0])
        time.sleep(0.005)
    return None


class HeadlessCall:
    """A headless door for one caller with its attach socket in a scratch directory, and the
    sysop once attach() has attached one; everything goes at the end of the with block."""

    def __init__(self, build, door_files=None):
        self.scratch = tempfile.mkdtemp(prefix="attach-cost-")
        self.directory = os.path.join(self.scratch, "a")
        os.environ["KESATTACH"] = self.directory
        os.environ.pop("KESATTACHGROUP", None)
        self.sysop = None
        self.call = DoorCall(build, headless=True, door_files=door_files)

    def attach(self):
        path = wait_for_socket(self.directory, 10)
        if path is None:
            sys.exit("the door's attach socket did not appear")
        self.sysop = Sysop(path)
        if not self.sysop.welcomed.wait(10) or self.sysop.refused:
            sys.exit(f"the door did not take the sysop: {self.sysop.refused}")
        return self.sysop

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.sysop:
            self.sysop.close()
        self.call.end()
        shutil.rmtree(self.scratch, ignore_errors=True)


def idle_figures(args, attached):
    with HeadlessCall(args.build) as door:
        call = door.call
        if not call.wait_for(MENU_TEXT, 15):
            sys.exit("the menu did not reach the caller")
        sysop = door.attach() if attached else None
        call.pump(1.0)   # the last output and the sysop's first screen settle
        figures = IdleFigures(call.pid)
        figures.start()
        call.pump(args.seconds)
        figures.stop()
        what = "with a sysop attached" if attached else "with nobody attached"
        met = figures.report(f"headless door idle at the menu {what}", TARGET_IDLE_PERCENT, TARGET_IDLE_WAKEUPS)
        if sysop:
            print(f"  the sysop received {sysop.frames} frames ({sysop.bytes} bytes) in the quiet period and before")
        return met


def display_call(args, display, attached):
    """CPU seconds of the door from its start to the menu's end, the bytes the caller got,
    and the sysop's (bytes, frames, rows frames) when one was attached."""
    with open(os.path.join(ROOT, "door", "QUINPICK.SCR"), "rb") as f:
        menu = f.read()
    # The display starts with a wait for the caller's Enter, so the sysop is attached (the
    # door takes it in that wait) before any of the display is sent.
    with HeadlessCall(args.build, door_files={"QUINPICK.SCR": b"@WAIT@\r\n" + display + menu}) as door:
        call = door.call
        if not call.wait_for(b"Press (Enter)", 15):
            sys.exit("the display's wait for Enter never came")
        sysop = door.attach() if attached else None
        call.caller.sendall(b"\r")
        if not call.wait_for(MENU_TEXT, 120):
            sys.exit("the menu never came")
        cpu = cpu_seconds(call.pid)
        time.sleep(0.1)   # the sysop's end takes the last update
        seen = (sysop.bytes, sysop.frames, sysop.rows_frames) if sysop else None
        return cpu, len(call.received), seen


def per_byte_cost(args, kind, attached):
    small = display_text(kind, args.lines // 4)
    large = display_text(kind, args.lines)
    runs_small = [display_call(args, small, attached) for _ in range(args.repeat)]
    runs_large = [display_call(args, large, attached) for _ in range(args.repeat)]
    cpu_small = min(r[0] for r in runs_small)
    cpu_large = min(r[0] for r in runs_large)
    bytes_small = runs_small[0][1]
    bytes_large = runs_large[0][1]
    ns = (cpu_large - cpu_small) / (bytes_large - bytes_small) * 1e9
    seen = runs_large[0][2]
    who = "a sysop attached" if attached else "nobody attached"
    line = (f"  {kind:5} display, {who:16}: {ns:6.2f} ns of door CPU per byte to the caller "
            f"({bytes_large - bytes_small} bytes between {args.lines // 4} and {args.lines} lines)")
    if seen:
        line += f"; the sysop got {seen[0]} bytes in {seen[1]} frames ({seen[2]} of rows) for {bytes_large} caller bytes"
    print(line)
    return ns


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--seconds", type=float, default=10.0, help="length of each quiet period (10)")
    ap.add_argument("--lines", type=int, default=20000, help="lines of the larger display (20000)")
    ap.add_argument("--repeat", type=int, default=3, help="calls of each size, the cheapest counts (3)")
    ap.add_argument("--build", default=os.path.join(ROOT, "build"), help="build directory (build)")
    args = ap.parse_args()

    met = idle_figures(args, attached=False)
    met = idle_figures(args, attached=True) and met
    print("cost per byte of the caller's output:")
    for kind in ("plain", "ansi"):
        alone = per_byte_cost(args, kind, attached=False)
        watched = per_byte_cost(args, kind, attached=True)
        ratio = watched / alone if alone > 0 else float("inf")
        ok = ratio <= TARGET_ATTACHED_COST
        print(f"  {kind:5} display: attached / nobody attached = {ratio:.2f} "
              f"(target at most {TARGET_ATTACHED_COST}: {'met' if ok else 'MISSED'})")
        met = met and ok
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
