#!/usr/bin/env python3
"""CPU time of a door with a connected caller idle at its menu.

Starts build/quinpick for a caller on COM1 (KESCOM1=fd:3, a TCP loopback
connection by default), the sysop's console on a pty of 80x25, waits until the
caller has the menu, then measures the door's user + system CPU time over a
quiet period (10 seconds by default) and prints it as a share of one core. The
target is under 0.5 %. Exit status 0 when the target is met.

Usage: bench/remote_idle_cpu.py [--seconds S] [--build DIR] [--driver I|F]
                                [--line tcp|socketpair] [--headless]
"""
import argparse
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from door_call import ROOT, MENU_TEXT, DoorCall, cpu_seconds  # noqa: E402

TARGET_PERCENT = 0.5


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--seconds", type=float, default=10.0, help="length of the quiet period (10)")
    ap.add_argument("--build", default=os.path.join(ROOT, "build"), help="build directory (build)")
    ap.add_argument("--driver", choices=("I", "F"), default="I", help="I: the UART (default), F: the FOSSIL")
    ap.add_argument("--line", choices=("tcp", "socketpair"), default="tcp", help="the caller's line (tcp)")
    ap.add_argument("--headless", action="store_true", help="KESCONSOLE=headless instead of a sysop pty")
    args = ap.parse_args()

    call = DoorCall(args.build, driver=args.driver, line=args.line, headless=args.headless)
    try:
        if not call.wait_for(MENU_TEXT, 15):
            sys.exit("the menu did not reach the caller")
        call.pump(1.0)   # let the last output and the console's redraw settle
        before = cpu_seconds(call.pid)
        wall = time.monotonic()
        call.pump(args.seconds)
        used = cpu_seconds(call.pid) - before
        wall = time.monotonic() - wall
    finally:
        call.end()
    share = 100.0 * used / wall
    console = "headless console" if args.headless else "sysop console on a pty"
    driver = "UART" if args.driver == "I" else "FOSSIL"
    print(f"door idle at the menu with a caller ({driver}, {args.line} line, {console}): "
          f"{used * 1000:.0f} ms CPU in {wall:.1f} s = {share:.2f} % of one core "
          f"(target under {TARGET_PERCENT} %)")
    return 0 if share < TARGET_PERCENT else 1


if __name__ == "__main__":
    sys.exit(main())
