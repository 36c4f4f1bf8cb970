#!/usr/bin/env python3
"""CPU time and wake-ups of a door with a connected caller idle at its menu.

Starts build/quinpick for a caller on COM1 (KESCOM1=fd:3, a TCP loopback
connection by default), the sysop's console on a pty of 80x25, waits until the
caller has the menu, then measures over a quiet period (30 seconds by default)
the door's CPU time, as a share of one core, and how often it woke up (its
voluntary context switches, from /proc). The targets are at most 0.1 % of a
core and at most 2 wake-ups a second. Exit status 0 when both are met.

With --chat the sysop presses F10 first and the door is measured idle in the
sysop chat, a key wait whose status line is redrawn at seconds 2, 30, 55 and 58
of every minute: those redraws are its only wake-ups.

Usage: bench/remote_idle_cpu.py [--seconds S] [--build DIR] [--driver I|F]
                                [--line tcp|socketpair] [--headless] [--baud N] [--chat]
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from door_call import ROOT, MENU_TEXT, DoorCall, IdleFigures  # noqa: E402

TARGET_PERCENT = 0.1
TARGET_WAKEUPS = 2.0


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--seconds", type=float, default=30.0, help="length of the quiet period (30)")
    ap.add_argument("--build", default=os.path.join(ROOT, "build"), help="build directory (build)")
    ap.add_argument("--driver", choices=("I", "F"), default="I", help="I: the UART (default), F: the FOSSIL")
    ap.add_argument("--line", choices=("tcp", "socketpair"), default="tcp", help="the caller's line (tcp)")
    ap.add_argument("--headless", action="store_true", help="KESCONSOLE=headless instead of a sysop pty")
    ap.add_argument("--baud", type=int, default=None, help="KESBAUD: pace the line at this speed")
    ap.add_argument("--chat", action="store_true", help="measure the door idle in the sysop chat (F10)")
    args = ap.parse_args()
    if args.chat and args.headless:
        sys.exit("--chat needs the sysop's console")

    call = DoorCall(args.build, driver=args.driver, line=args.line, headless=args.headless, baud=args.baud)
    figures = IdleFigures(call.pid)
    try:
        if not call.wait_for(MENU_TEXT, 15):
            sys.exit("the menu did not reach the caller")
        if args.chat:
            os.write(call.sysop, b"\x1b[21~")   # F10, as an xterm sends it
            if not call.wait_for(b"Sysop CHAT active", 15):
                sys.exit("the chat did not start")
        call.pump(1.0)   # let the last output and the console's redraw settle
        figures.start()
        call.pump(args.seconds)
        figures.stop()
    finally:
        call.end()
    console = "headless console" if args.headless else "sysop console on a pty"
    driver = "UART" if args.driver == "I" else "FOSSIL"
    paced = f", paced at {args.baud} bps" if args.baud else ""
    place = "in the sysop chat" if args.chat else "at the menu"
    met = figures.report(f"door idle {place} with a caller ({driver}, {args.line} line{paced}, {console})",
                         TARGET_PERCENT, TARGET_WAKEUPS)
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
