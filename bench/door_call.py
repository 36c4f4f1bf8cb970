"""A call to the door, as the BBS hands it over, for the benchmark scripts.

Writes a BBS directory with build/mkpcb (the demo board, made remote on COM1 at
28800), a door directory with the door's own files and a kit configuration file
whose first line picks the driver ("I" the UART, "F" the FOSSIL), and starts
build/quinpick with KESCOM1=fd:3: descriptor 3 is the door's end of the caller's
line, a TCP loopback connection or a socket pair. The sysop's console is a pty
of 80x25 that the script drains (or KESCONSOLE=headless). The caller's terminal
answers the door's ANSI query, as a real one does.
"""
import fcntl
import os
import pty
import random
import select
import shutil
import signal
import socket
import string
import struct
import subprocess
import termios
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MENU_TEXT = b"Written by"   # the last line the menu draws
CURSOR_QUERY = b"\x1b[6n"     # the door asks where the cursor is, to see the terminal takes ANSI
CALL_CLOCK = "2026-12-22 10:00:00"   # door clock at start: just after the fixture caller's logon


def cpu_seconds(pid):
    """CPU time the process has used so far, in seconds: the scheduler's count in nanoseconds
    where the kernel keeps one (/proc/PID/schedstat), else user + system time in clock ticks."""
    try:
        with open(f"/proc/{pid}/schedstat") as f:
            return int(f.read().split()[0]) / 1e9
    except (OSError, ValueError, IndexError):
        pass
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / ticks


def wakeups(pid):
    """Times the process has gone to sleep of its own accord so far: the voluntary context
    switches of all its threads (/proc/PID/task/*/status). Each is one wake-up later, so the
    count over a quiet period is how often the door woke."""
    total = 0
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        tasks = []
    paths = [f"/proc/{pid}/task/{t}/status" for t in tasks] or [f"/proc/{pid}/status"]
    for path in paths:
        try:
            with open(path) as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


class IdleFigures:
    """CPU time and wake-ups of a process over a period: start() at its beginning, stop() at
    its end, then share (percent of one core) and per_second (wake-ups a second)."""

    def __init__(self, pid):
        self.pid = pid

    def start(self):
        self.cpu0 = cpu_seconds(self.pid)
        self.wake0 = wakeups(self.pid)
        self.wall0 = time.monotonic()

    def stop(self):
        self.cpu = cpu_seconds(self.pid) - self.cpu0
        self.wakes = wakeups(self.pid) - self.wake0
        self.wall = time.monotonic() - self.wall0
        self.share = 100.0 * self.cpu / self.wall
        self.per_second = self.wakes / self.wall

    def report(self, what, max_share, max_per_second):
        """Prints the figures against their targets; True when both are met."""
        print(f"{what}: {self.cpu * 1000:.1f} ms CPU in {self.wall:.1f} s = {self.share:.3f} % of one core "
              f"(target at most {max_share} %), {self.wakes} wake-ups = {self.per_second:.2f} a second "
              f"(target at most {max_per_second})")
        return self.share <= max_share and self.per_second <= max_per_second


def short_dir():
    """A new directory /tmp/PCBxxxxxx: short upper-case names suit the BBS's 50-character paths."""
    while True:
        path = "/tmp/PCB" + "".join(random.choice(string.ascii_uppercase + string.digits) for _ in range(6))
        try:
            os.mkdir(path)
            return path
        except FileExistsError:
            continue


def caller_sockets(kind):
    """(caller's end, door's end) of a connected line: kind "tcp" (loopback) or "socketpair"."""
    if kind == "socketpair":
        return socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    caller = socket.create_connection(listener.getsockname())
    door, _ = listener.accept()
    listener.close()
    # The caller's terminal sends each key at once, as a telnet client does.
    caller.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return caller, door


class DoorCall:
    """The door running for one caller: pid, the caller's socket, the sysop's pty (or None)."""

    def __init__(self, build, driver="I", line="tcp", headless=False, baud=None, clock=CALL_CLOCK, wrapper=(),
                 door_files=None):
        self.build = build
        self.bbs = short_dir()
        self.door_dir = short_dir()
        self.received = bytearray()   # everything the door sent down the line (grows in place)
        self.sysop_bytes = 0       # bytes the door drew on the sysop's console
        self.pid = None
        self.sysop = None
        mkpcb = os.path.join(build, "mkpcb")
        for args in (["demo", self.bbs], ["dat", self.bbs, "52=COM1"],
                     ["sys", self.bbs, "connect_speed=28800", "port_speed=38400", "error_corrected=-1"]):
            subprocess.run([mkpcb] + args, check=True)
        for name in ("QUINPICK.CNF", "QUINPICK.SCR"):
            shutil.copy(os.path.join(ROOT, "door", name), self.door_dir)
        with open(os.path.join(self.door_dir, "DOOR.CNF"), "wb") as f:
            f.write(driver.encode() + b"\r\n")
        # Files of the door's directory in place of (or beside) its own: name -> bytes.
        for name, data in (door_files or {}).items():
            with open(os.path.join(self.door_dir, name), "wb") as f:
                f.write(data)
        self.caller, door_end = caller_sockets(line)
        env = dict(os.environ)
        for name in ("KESCLOCK", "KESBAUD", "KESCONSOLE", "KESFAULTS", "NOCD"):
            env.pop(name, None)
        env["KESCOM1"] = "fd:3"
        # The morning the fixture's caller logged on, at the host's own pace: the caller has
        # the time the BBS gave.
        env["KESCLOCK"] = clock
        env["TERM"] = "xterm-256color"
        if baud:
            env["KESBAUD"] = str(baud)
        # A wrapper (a tracer) runs the door as its child: pid is then the wrapper's.
        argv = list(wrapper) + [os.path.join(build, "quinpick"), "DOOR.CNF", self.bbs]
        if headless:
            env["KESCONSOLE"] = "headless"
            # A headless door listens for the sysop's attach: unless the bench names the
            # directory, its socket lies in the call's own, so a door killed here leaves
            # nothing in the shared default one.
            env.setdefault("KESATTACH", os.path.join(self.door_dir, "attach"))
            self.pid = os.fork()
            if self.pid == 0:
                os.setsid()   # no controlling terminal: the console stays in memory
                self._exec_door(argv, env, door_end, headless=True)
        else:
            self.pid, self.sysop = pty.fork()
            if self.pid == 0:
                self._exec_door(argv, env, door_end, headless=False)
            fcntl.ioctl(self.sysop, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        door_end.close()
        self.caller.setblocking(False)

    def _exec_door(self, argv, env, door_end, headless):
        try:
            os.chdir(self.door_dir)
            if door_end.fileno() == 3:
                os.set_inheritable(3, True)   # dup2 onto itself would keep close-on-exec
            else:
                os.dup2(door_end.fileno(), 3, inheritable=True)
            if headless:
                null = os.open(os.devnull, os.O_RDWR)
                for fd in (0, 1):
                    os.dup2(null, fd)
            os.execve(shutil.which(argv[0]) or argv[0], argv, env)
        finally:
            os._exit(127)

    def pump(self, seconds):
        """Reads both sides for `seconds` (the caller's terminal answers the ANSI query); returns
        the caller's new bytes."""
        new = b""
        end = time.monotonic() + seconds
        while True:
            left = end - time.monotonic()
            if left <= 0:
                break
            got = self.pump_once(left)
            if got is None:
                break
            new += got
        return new

    def pump_once(self, timeout):
        """One wait of at most `timeout` seconds on both sides; the caller's new bytes, None once
        the door has hung up."""
        fds = [self.caller] + ([self.sysop] if self.sysop is not None else [])
        ready, _, _ = select.select(fds, [], [], max(0.0, timeout))
        new = b""
        if self.sysop is not None and self.sysop in ready:
            try:
                self.sysop_bytes += len(os.read(self.sysop, 65536))
            except OSError:
                self.sysop = None
        if self.caller in ready:
            try:
                new = self.caller.recv(65536)
            except BlockingIOError:
                return b""
            if not new:
                return None
            if CURSOR_QUERY in self.received[-8:] + new:
                self.caller.sendall(b"\x1b[1;1R")
            self.received += new
        return new

    def wait_for(self, text, seconds):
        """True once the caller has been sent `text` (within `seconds`). Only what came since
        the last look is searched (with the few bytes before it that `text` may start in), so
        a large display does not cost the reader a search of everything at every read."""
        end = time.monotonic() + seconds
        start = 0
        while self.received.find(text, start) < 0:
            start = max(0, len(self.received) - len(text) + 1)
            left = end - time.monotonic()
            if left <= 0 or self.pump_once(left) is None:
                return self.received.find(text, start) >= 0
        return True

    def end(self):
        """Stops the door and removes both directories."""
        if self.pid:
            try:
                os.kill(self.pid, signal.SIGKILL)
                os.waitpid(self.pid, 0)
            except (ProcessLookupError, ChildProcessError):
                pass
        self.caller.close()
        if self.sysop is not None:
            os.close(self.sysop)
        shutil.rmtree(self.bbs, ignore_errors=True)
        shutil.rmtree(self.door_dir, ignore_errors=True)
