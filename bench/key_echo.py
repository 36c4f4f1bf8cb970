#!/usr/bin/env python3
"""Time from a caller's key to the door's echo of it, at the menu.

Starts build/quinpick for a caller on COM1 (KESCOM1=fd:3) over a TCP loopback
connection (the script listens on 127.0.0.1, connects, and hands the accepted
end to the door as descriptor 3; --line socketpair uses a Unix socket pair
instead), the sysop's console on a pty. At the menu it types the digits 1 to 5
in turn, never Enter, so the menu only echoes each digit at its answer field,
and times each key from the send to the arrival of the echoed digit (the digit
outside the escape sequences that place the cursor). Between keys it waits
until the door's output has settled. Prints the median and the 95th
percentile; the target is a median under 1 ms. Exit status 0 when it is met.

Usage: bench/key_echo.py [--samples N] [--gap-ms MS] [--build DIR] [--driver I|F]
                         [--line tcp|socketpair] [--headless]
"""
import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from door_call import ROOT, MENU_TEXT, DoorCall  # noqa: E402

TARGET_MEDIAN_MS = 1.0
ECHO_TIMEOUT_S = 2.0


class EchoFinder:
    """Finds a digit in the door's output that is text, not part of an escape sequence."""

    def __init__(self):
        self.state = "text"   # "text", "esc" (after ESC), "csi" (inside ESC [ ... final)

    def feed(self, data, digit):
        """True when `digit` (a byte value) appears as text in data; the state carries over."""
        found = False
        for b in data:
            if self.state == "esc":
                self.state = "csi" if b == ord("[") else "text"
            elif self.state == "csi":
                if 0x40 <= b <= 0x7E:
                    self.state = "text"
            elif b == 0x1B:
                self.state = "esc"
            elif b == digit:
                found = True
        return found


def percentile(sorted_values, p):
    """The p-th percentile (0..100) by linear interpolation between the closest ranks."""
    if len(sorted_values) == 1:
        return sorted_values[0]
    k = (len(sorted_values) - 1) * p / 100.0
    lo = int(k)
    hi = min(lo + 1, len(sorted_values) - 1)
    return sorted_values[lo] + (sorted_values[hi] - sorted_values[lo]) * (k - lo)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--samples", type=int, default=500, help="keys to time (500)")
    ap.add_argument("--gap-ms", type=float, default=20.0,
                    help="quiet time that counts as the door's output settled, between keys (20)")
    ap.add_argument("--build", default=os.path.join(ROOT, "build"), help="build directory (build)")
    ap.add_argument("--driver", choices=("I", "F"), default="I", help="I: the UART (default), F: the FOSSIL")
    ap.add_argument("--line", choices=("tcp", "socketpair"), default="tcp", help="the caller's line (tcp)")
    ap.add_argument("--headless", action="store_true", help="KESCONSOLE=headless instead of a sysop pty")
    args = ap.parse_args()

    call = DoorCall(args.build, driver=args.driver, line=args.line, headless=args.headless)
    times_ms = []
    try:
        if not call.wait_for(MENU_TEXT, 15):
            sys.exit("the menu did not reach the caller")
        call.pump(1.0)
        finder = EchoFinder()
        for i in range(args.samples):
            digit = ord("1") + i % 5
            start = time.perf_counter()
            call.caller.send(bytes([digit]))
            echoed = False
            while not echoed:
                left = start + ECHO_TIMEOUT_S - time.perf_counter()
                got = call.pump_once(left) if left > 0 else b""
                if got is None:
                    sys.exit("the door hung up")
                if got:
                    echoed = finder.feed(got, digit)
                    if echoed:
                        times_ms.append((time.perf_counter() - start) * 1000.0)
                elif left <= 0:
                    sys.exit(f"no echo of {chr(digit)} within {ECHO_TIMEOUT_S} s")
            # The cursor goes back to the answer field after the echo: let it come first.
            quiet_since = time.perf_counter()
            while (left := quiet_since + args.gap_ms / 1000.0 - time.perf_counter()) > 0:
                got = call.pump_once(left)
                if got is None:
                    sys.exit("the door hung up")
                if got:
                    finder.feed(got, -1)
                    quiet_since = time.perf_counter()
    finally:
        call.end()
    times_ms.sort()
    median = statistics.median(times_ms)
    p95 = percentile(times_ms, 95)
    line = "TCP loopback" if args.line == "tcp" else "Unix socket pair"
    driver = "UART" if args.driver == "I" else "FOSSIL"
    print(f"caller key to echo at the menu ({driver}, {line}, {len(times_ms)} keys): "
          f"median {median:.3f} ms, 95th percentile {p95:.3f} ms, min {times_ms[0]:.3f} ms, "
          f"max {times_ms[-1]:.3f} ms (target median under {TARGET_MEDIAN_MS} ms)")
    return 0 if median < TARGET_MEDIAN_MS else 1


if __name__ == "__main__":
    sys.exit(main())
