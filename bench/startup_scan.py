#!/usr/bin/env python3
"""Start-up's directory searches: the door started on one node of a BBS whose node
directories sit side by side, with no other node directories and with SIBLINGS (500) of
them. The caller's line is standard input from /dev/null, so the door goes through its
whole start-up (drop file, PCBOARD.DAT, the kit configuration, USERS, the node file, the
caller log), finds the caller gone and ends. Prints, for each layout, the CPU time of one
start (the mean of RUNS starts) and the getdents64 calls and bytes of one start (strace),
and the floor of the same run: /bin/true started the same way.

    bench/startup_scan.py [BUILD_DIR]     BUILD_DIR defaults to build/ of the repository
SIBLINGS and RUNS (200) change the figures' sizes.
"""
import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")
SIBLINGS = int(os.environ.get("SIBLINGS", "500"))
RUNS = int(os.environ.get("RUNS", "200"))


def make_bbs(top, siblings):
    """The BBS: top/bbs/node1 is the node the door runs on (the demo board's files, the
    caller remote on COM1), next to `siblings` other node directories."""
    node = os.path.join(top, "bbs", "node1")
    os.makedirs(node)
    mkpcb = os.path.join(BUILD, "mkpcb")
    subprocess.run([mkpcb, "demo", node], check=True, stdout=subprocess.DEVNULL)
    subprocess.run([mkpcb, "dat", node, "52=COM1"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run([mkpcb, "sys", node, "connect_speed=28800"], check=True, stdout=subprocess.DEVNULL)
    for n in range(2, siblings + 2):
        os.mkdir(os.path.join(top, "bbs", f"node{n}"))
    door = os.path.join(top, "door")
    shutil.copytree(os.path.join(ROOT, "door"), door)
    with open(os.path.join(node, "PCBOARD.SYS"), "rb") as f:
        return node, door, f.read()


def door_command(node):
    return [os.path.join(BUILD, "quinpick"), "NONE", node]


ENV = dict(os.environ, KESCONSOLE="headless", KESCOM1="stdio", KESCLOCK="2026-12-22 10:00:00*100")  # the hang-up's 1 s check passes at once


def run_once(command, cwd, node, sys_bytes, prefix=()):
    if node is not None:
        with open(os.path.join(node, "PCBOARD.SYS"), "wb") as f:
            f.write(sys_bytes)
    with open(os.devnull, "rb") as null_in, open(os.devnull, "wb") as null_out:
        return subprocess.run(list(prefix) + command, cwd=cwd, env=ENV, stdin=null_in, stdout=null_out,
                              stderr=subprocess.PIPE).stderr


def cpu_per_start(command, cwd, node, sys_bytes):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    for _ in range(RUNS):
        run_once(command, cwd, node, sys_bytes)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    used = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return used / RUNS * 1000.0


def getdents_per_start(command, cwd, node, sys_bytes, top):
    out = os.path.join(top, "strace.txt")
    run_once(command, cwd, node, sys_bytes, ["strace", "-f", "-e", "trace=getdents64", "-o", out])
    calls = 0
    entries_bytes = 0
    with open(out) as f:
        for line in f:
            m = re.search(r"getdents64\(.*\)\s*=\s*(\d+)", line)
            if m:
                calls += 1
                entries_bytes += int(m.group(1))
    return calls, entries_bytes


def main():
    have_strace = shutil.which("strace") is not None
    print(f"start-up of one node, {RUNS} starts each, build {BUILD}")
    print(f"{'layout':<28}{'CPU ms/start':>14}{'getdents64':>12}{'bytes read':>12}")
    floor_ms = cpu_per_start(["/bin/true"], "/", None, b"")
    print(f"{'floor: /bin/true':<28}{floor_ms:>14.3f}{'':>12}{'':>12}")
    figures = []
    for siblings in (0, SIBLINGS):
        top = tempfile.mkdtemp(prefix="kesbench-")
        try:
            node, door, sys_bytes = make_bbs(top, siblings)
            command = door_command(node)
            ms = cpu_per_start(command, door, node, sys_bytes)
            calls, read = getdents_per_start(command, door, node, sys_bytes, top) if have_strace else (-1, -1)
            figures.append(ms)
            print(f"{f'{siblings} other node directories':<28}{ms:>14.3f}{calls:>12}{read:>12}")
        finally:
            shutil.rmtree(top, ignore_errors=True)
    print(f"CPU with {SIBLINGS} other node directories: {figures[1] / figures[0]:.2f}x that with none")


if __name__ == "__main__":
    main()
