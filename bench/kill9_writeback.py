#!/usr/bin/env python3
"""kill -9 of the door at random moments of a call: the BBS's files stay whole.

usage: bench/kill9_writeback.py [--runs 200] [--build build] [--seed N] [--short]

Each run is one remote call (build/mkpcb's demo board on COM1, the caller on a
socket pair, the console headless) that ends one of two ways, taking turns: the
caller picks LOTTO, draws and leaves with 6 (the normal exit: PCBOARD.SYS gets
the caller's bells and conference back), or hangs up at the menu (the door logs
the caller off: the USERS record gets the call's date and minutes, PCBOARD.SYS
is blanked). A reference call of each kind, not killed, gives the files as the
door means to leave them. Every other call is killed with SIGKILL at a random
moment:

- most at a random time between the door's start and its end (the reference
  call's length), which lands anywhere in the call;
- the rest, when strace is there, at a random system call of the write-back
  itself: strace delivers the SIGKILL as the door enters the Nth pread64,
  pwrite64, fsync, fchown, fchmod or rename (calls only the write-back makes),
  so the kill falls between two steps of it.

After each kill, PCBOARD.SYS and USERS must each be byte for byte either the
file as it was before the call or the reference call's file. The script prints
how many kills fell in each place and how many left a file that was neither,
which must be 0. --short plays no game (the sample the test suite runs).
"""
import argparse
import os
import random
import shutil
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from door_call import DoorCall, MENU_TEXT, ROOT  # noqa: E402

CLOCK = "2026-12-22 10:00:00*20"     # the door's pauses (the goodbye, the hang-up) pass 20 times as fast
WRITE_BACK_CALLS = ("pread64", "pwrite64", "fsync", "fchown", "fchmod", "rename")
TEMP_SUFFIX = ".$$$"               # the made-up names the new drop file is written under first


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def play(call, ending, short):
    """Plays the call to its end; False when the door went away first (it was killed)."""
    if not call.wait_for(MENU_TEXT, 10):
        return False
    if not short:
        for keys, text in ((b"1\r", b"NUMBER OF PLAYS"), (b"\r", b"FOR A HARD COPY")):
            call.caller.sendall(keys)
            if not call.wait_for(text, 10):
                return False
        mark = len(call.received)
        call.caller.sendall(b"\r")
        end = time.monotonic() + 10
        while MENU_TEXT not in call.received[mark:]:
            if time.monotonic() > end or call.pump_once(0.5) is None:
                return False
    if ending == "exit":
        call.caller.sendall(b"6\r")
        while call.pump_once(1) is not None:
            pass
    else:
        call.caller.close()
    return True


def wait_exit(pid, seconds=30):
    """The exit status of pid, waiting at most `seconds`; None when it is still running."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done == pid:
            return status
        time.sleep(0.005)
    return None


def one_call(build, ending, short, kill_after=None, strace_kill=None):
    """Runs one call; returns (files before, files after, exit status, how long it ran, temp left)."""
    wrapper = ()
    if strace_kill is not None:
        name, nth = strace_kill
        wrapper = ("strace", "-qq", "-f", "-o", "/dev/null", "-e", f"trace={name}",
                   "-e", f"inject={name}:signal=KILL:when={nth}")
    call = DoorCall(build, line="socketpair", headless=True, clock=CLOCK, wrapper=wrapper)
    started = time.monotonic()
    before = (read(os.path.join(call.bbs, "PCBOARD.SYS")), read(os.path.join(call.bbs, "USERS")))
    if kill_after is not None:
        timer = threading.Timer(kill_after, lambda: os.kill(call.pid, signal.SIGKILL))
        timer.start()
    try:
        play(call, ending, short)
    except OSError:
        pass   # the door went away under the caller
    status = wait_exit(call.pid)
    ran = time.monotonic() - started
    if kill_after is not None:
        timer.cancel()
    if status is None:
        os.kill(call.pid, signal.SIGKILL)
        status = wait_exit(call.pid)
    after = (read(os.path.join(call.bbs, "PCBOARD.SYS")), read(os.path.join(call.bbs, "USERS")))
    temp_left = any(name.endswith(TEMP_SUFFIX) for name in os.listdir(call.bbs))
    call.pid = None
    call.end()
    return before, after, status, ran, temp_left


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=200)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--short", action="store_true")
    args = parser.parse_args()
    rng = random.Random(args.seed)
    build = os.path.abspath(args.build)

    reference = {}
    for ending in ("exit", "hangup"):
        before, after, status, ran, _ = one_call(build, ending, args.short)
        if not (os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0):
            print(f"the reference call ({ending}) did not end with 0: status {status}")
            return 1
        if after == before:
            print(f"the reference call ({ending}) changed neither file: nothing to tell old from new")
            return 1
        reference[ending] = (after, ran)
    have_strace = shutil.which("strace") is not None
    traced_share = 0.25 if have_strace else 0.0

    places = {"before any write": 0, "USERS written, PCBOARD.SYS not yet": 0, "both written": 0,
              "inside the drop file's replacement": 0, "after the end": 0}
    torn = 0
    traced = 0
    for run in range(args.runs):
        ending = "exit" if run % 2 == 0 else "hangup"
        new, length = reference[ending]
        strace_kill = None
        kill_after = None
        if rng.random() < traced_share:
            name = rng.choice(WRITE_BACK_CALLS)
            # The drop file is committed and the directory after it: up to three fsyncs.
            strace_kill = (name, rng.randint(1, 3 if name == "fsync" else 1))
            traced += 1
        else:
            kill_after = rng.uniform(0, length * 1.05)
        before, after, status, _, temp_left = one_call(build, ending, args.short, kill_after, strace_kill)
        sys_ok = after[0] in (before[0], new[0])
        users_ok = after[1] in (before[1], new[1])
        if not (sys_ok and users_ok):
            torn += 1
            what = "PCBOARD.SYS" if not sys_ok else "USERS"
            print(f"run {run}: {what} is neither the old nor the new file "
                  f"(kill {'at ' + str(strace_kill) if strace_kill else f'after {kill_after:.3f} s'})")
        killed = os.WIFSIGNALED(status) and os.WTERMSIG(status) == signal.SIGKILL
        if temp_left:
            places["inside the drop file's replacement"] += 1
        elif not killed:
            places["after the end"] += 1
        elif after == before:
            places["before any write"] += 1
        elif after[1] == new[1] and after[0] == before[0]:
            places["USERS written, PCBOARD.SYS not yet"] += 1
        else:
            places["both written"] += 1

    print(f"{args.runs} calls killed with SIGKILL ({traced} at a system call of the write-back"
          f"{'' if have_strace else '; no strace here, so none'}, the rest at a random time)")
    for place, count in places.items():
        print(f"  {place:40} {count}")
    print(f"files neither old nor new: {torn} (target: 0)")
    return 0 if torn == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
