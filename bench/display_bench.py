#!/usr/bin/env python3
"""What the door's output path costs: a large display file shown to a fast reader.

The door (build/quinpick, the UART driver, KESCOM1=fd:3 on a TCP loopback connection,
headless console) shows its menu screen, QUINPICK.SCR, at the start of the call. The
script puts a large display in front of that screen, non-stop, in two sizes, and times
from the door's start to the arrival of the menu's last text; the difference between
the two sizes divides out the start-up, so the rate is that of the display alone. The
same bytes go through two floors in the same run: a plain write loop (the bytes written
to a TCP connection in 4 KB writes by this script) and `cat FILE | socat - TCP:...`.
With --callgrind it also counts the door's instructions under callgrind for two smaller
displays and prints the instructions per displayed byte, and the same for the UART path
alone (build/bench/uart_bench --send-bytes at two sizes).

Two displays: plain text (79 letters a line) and ANSI (a colour change and cursor
placing on every line, box characters).

Usage: bench/display_bench.py [--build DIR] [--lines N] [--kind plain|ansi|both]
                              [--repeat N] [--callgrind]
"""
import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from door_call import ROOT, MENU_TEXT, DoorCall  # noqa: E402

TARGET_RATIO = 0.15   # the door's rate against cat | socat on the same bytes
CALLGRIND_LINES = (1000, 4000)   # the two display sizes counted under callgrind
UART_CALLGRIND_BYTES = (200000, 1000000)   # the two sizes the UART path alone is counted at


def display_text(kind, lines):
    """The display put in front of the menu screen: non-stop, `lines` lines of `kind`."""
    out = [b"$NONSTOP$\r\n"]
    for i in range(lines):
        if kind == "plain":
            body = bytes(65 + (i + j) % 26 for j in range(79))
        else:
            colour = 31 + i % 7
            body = (b"\x1b[%d;1H\x1b[1;%dm" % (i % 23 + 1, colour) + b"\xc9" + b"\xcd" * 30 +
                    b"\x1b[0;37m text of line %6d " % i + b"\xc4" * 20 + b"\xbb")
        out.append(body + b"\r\n")
    return b"".join(out)


def door_call(args, display, wrapper=()):
    """Runs one call showing `display` before the menu; (seconds from the door's start to the
    menu's end, bytes the caller received)."""
    with open(os.path.join(ROOT, "door", "QUINPICK.SCR"), "rb") as f:
        menu = f.read()
    start = time.monotonic()
    call = DoorCall(args.build, headless=True, wrapper=wrapper, door_files={"QUINPICK.SCR": display + menu})
    try:
        ok = call.wait_for(MENU_TEXT, 600 if wrapper else 60)
        seconds = time.monotonic() - start
        if not ok:
            raise RuntimeError("the menu never came")
        if wrapper:
            # A tracer writes its figures as the door ends: the hang-up (SIGTERM) lets it end
            # on its own, where end() would kill it.
            os.kill(call.pid, signal.SIGTERM)
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline and os.waitpid(call.pid, os.WNOHANG) == (0, 0):
                call.pump(0.05)
            call.pid = None
        return seconds, len(call.received)
    finally:
        call.end()


def floor_write_loop(data):
    """Seconds for this script to write `data` to a TCP reader in 4 KB writes."""
    lsock = socket.socket()
    lsock.bind(("127.0.0.1", 0))
    lsock.listen(1)
    done = threading.Event()
    got = [0]

    def reader():
        conn, _ = lsock.accept()
        while True:
            b = conn.recv(1 << 16)
            if not b:
                break
            got[0] += len(b)
        conn.close()
        done.set()

    t = threading.Thread(target=reader)
    t.start()
    s = socket.create_connection(lsock.getsockname())
    start = time.monotonic()
    for at in range(0, len(data), 4096):
        s.sendall(data[at:at + 4096])
    s.close()
    done.wait()
    t.join()
    lsock.close()
    return time.monotonic() - start


def floor_socat(path):
    """Seconds for `cat path | socat - TCP:...` to deliver the file to a TCP reader."""
    if shutil.which("socat") is None:
        return None
    lsock = socket.socket()
    lsock.bind(("127.0.0.1", 0))
    lsock.listen(1)
    port = lsock.getsockname()[1]
    start = time.monotonic()
    proc = subprocess.Popen(f"cat {path} | socat -u - TCP:127.0.0.1:{port}", shell=True)
    conn, _ = lsock.accept()
    while conn.recv(1 << 16):
        pass
    seconds = time.monotonic() - start
    proc.wait()
    conn.close()
    lsock.close()
    return seconds


def callgrind_instructions(args, display):
    """The door's instructions (callgrind's total) for a call showing `display`."""
    out = tempfile.mktemp(prefix="display-bench-", suffix=".cg")
    try:
        door_call(args, display, wrapper=("valgrind", "--tool=callgrind", "--callgrind-out-file=" + out))
        if not os.path.exists(out):
            return None
        with open(out) as f:
            for line in f:
                if line.startswith("summary:") or line.startswith("totals:"):
                    return int(line.split()[1])
        return None
    finally:
        if os.path.exists(out):
            os.unlink(out)


def uart_path_instructions(args):
    """Instructions per byte of the UART path alone (build/bench/uart_bench --send-bytes), from
    callgrind's totals for two sizes; None without the benchmark program."""
    bench = os.path.join(args.build, "bench", "uart_bench")
    if not os.path.exists(bench):
        return None
    totals = []
    for size in UART_CALLGRIND_BYTES:
        out = tempfile.mktemp(prefix="uart-bench-", suffix=".cg")
        try:
            subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out, bench,
                            f"--send-bytes={size}"], check=True, capture_output=True)
            with open(out) as f:
                totals += [int(line.split()[1]) for line in f if line.startswith(("summary:", "totals:"))][:1]
        finally:
            if os.path.exists(out):
                os.unlink(out)
    if len(totals) != 2:
        return None
    return (totals[1] - totals[0]) / (UART_CALLGRIND_BYTES[1] - UART_CALLGRIND_BYTES[0])


def run_kind(args, kind):
    small = display_text(kind, args.lines // 4)
    large = display_text(kind, args.lines)
    extra = len(large) - len(small)
    t_small = min(door_call(args, small)[0] for _ in range(args.repeat))
    t_large = min(door_call(args, large)[0] for _ in range(args.repeat))
    if t_large - t_small < 0.05:
        print(f"{kind} display: {args.lines} lines go too fast to time against {args.lines // 4}; use more --lines")
        return None
    door_rate = extra / (t_large - t_small) / 1e6
    with tempfile.NamedTemporaryFile(delete=False) as f:
        f.write(large)
        path = f.name
    try:
        write_rate = len(large) / min(floor_write_loop(large) for _ in range(args.repeat)) / 1e6
        socat_s = [floor_socat(path) for _ in range(args.repeat)]
        socat_rate = None if socat_s[0] is None else len(large) / min(socat_s) / 1e6
    finally:
        os.unlink(path)
    print(f"{kind} display, {args.lines} lines ({len(large)} bytes):")
    print(f"  door:              {door_rate:8.1f} MB/s  (from the difference of {args.lines // 4} and {args.lines} lines)")
    print(f"  plain write loop:  {write_rate:8.1f} MB/s")
    if socat_rate is not None:
        ratio = door_rate / socat_rate
        print(f"  cat | socat:       {socat_rate:8.1f} MB/s   door / socat = {ratio:.3f} "
              f"(target at least {TARGET_RATIO}: {'met' if ratio >= TARGET_RATIO else 'MISSED'})")
    return door_rate


def print_callgrind_figures(args, kind):
    """The door's instructions per byte for one kind of display, from callgrind's totals
    for two sizes; independent of whether the timed run above could be timed."""
    # Smaller displays: the door runs some fifty times slower under callgrind.
    cg_small = display_text(kind, CALLGRIND_LINES[0])
    cg_large = display_text(kind, CALLGRIND_LINES[1])
    i_small = callgrind_instructions(args, cg_small)
    i_large = callgrind_instructions(args, cg_large)
    if i_small is not None and i_large is not None:
        print(f"  {kind}: instructions per byte (callgrind, {CALLGRIND_LINES[0]} and {CALLGRIND_LINES[1]} lines): "
              f"{(i_large - i_small) / (len(cg_large) - len(cg_small)):.0f}")
    else:
        print(f"  {kind}: instructions per byte: callgrind gave no figures")


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--build", default=os.path.join(ROOT, "build"))
    p.add_argument("--lines", type=int, default=40000)
    p.add_argument("--repeat", type=int, default=3)
    p.add_argument("--kind", choices=("plain", "ansi", "both"), default="both")
    p.add_argument("--callgrind", action="store_true")
    args = p.parse_args()
    for kind in ("plain", "ansi") if args.kind == "both" else (args.kind,):
        run_kind(args, kind)
        if args.callgrind:
            print_callgrind_figures(args, kind)
    if args.callgrind:
        per_byte = uart_path_instructions(args)
        if per_byte is not None:
            print(f"UART path alone (uart_bench, {UART_CALLGRIND_BYTES[0]} and {UART_CALLGRIND_BYTES[1]} bytes): "
                  f"{per_byte:.0f} instructions per byte")


if __name__ == "__main__":
    main()
