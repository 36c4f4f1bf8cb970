#!/usr/bin/env python3
"""A caller's terminal for trying the door over telnet on a UTF-8 terminal.

The door sends what BBS callers' terminals expect: ANSI sequences and code page
437 characters (the box lines of its screens). A Linux terminal shows UTF-8, and
a plain telnet client passes the bytes through unchanged, so the boxes come out
as other letters. This client does what a BBS terminal program would: it speaks
enough telnet to take the door's option offers, shows the door's bytes as code
page 437, and sends the keys typed as they are (Enter as CR).

Usage: scripts/caller.py [HOST] [PORT]     (default 127.0.0.1 2323)
Ctrl-] ends the call from this side.
"""
import os
import select
import socket
import sys
import termios
import tty

IAC, SB, SE = 255, 250, 240
WILL, WONT, DO, DONT = 251, 252, 253, 254
ECHO, SGA = 1, 3
CTRL_RIGHT_BRACKET = 0x1D   # telnet's own escape key, as in the telnet program


class Telnet:
    """Takes telnet commands out of the door's bytes and answers its offers."""

    def __init__(self, sock):
        self.sock = sock
        self.state = "data"     # data, iac, option (after WILL/WONT/DO/DONT), sb, sb_iac
        self.verb = 0

    def answer(self, verb, option):
        # The door offers to echo and to suppress go-ahead: both welcome; nothing else is.
        if verb == WILL:
            reply = DO if option in (ECHO, SGA) else DONT
        elif verb == DO:
            reply = WONT
        else:
            return
        self.sock.sendall(bytes([IAC, reply, option]))

    def data(self, chunk):
        out = bytearray()
        for b in chunk:
            if self.state == "data":
                if b == IAC:
                    self.state = "iac"
                else:
                    out.append(b)
            elif self.state == "iac":
                if b == IAC:
                    out.append(IAC)
                    self.state = "data"
                elif b in (WILL, WONT, DO, DONT):
                    self.verb = b
                    self.state = "option"
                elif b == SB:
                    self.state = "sb"
                else:
                    self.state = "data"   # a command without an option: nothing to show
            elif self.state == "option":
                self.answer(self.verb, b)
                self.state = "data"
            elif self.state == "sb":
                if b == IAC:
                    self.state = "sb_iac"
            elif self.state == "sb_iac":
                self.state = "data" if b == SE else "sb"
        return bytes(out)


def main():
    host = sys.argv[1] if len(sys.argv) > 1 else "127.0.0.1"
    port = int(sys.argv[2]) if len(sys.argv) > 2 else 2323
    try:
        sock = socket.create_connection((host, port))
    except OSError as e:
        sys.exit(f"caller.py: {host}:{port}: {e.strerror}")
    telnet = Telnet(sock)
    stdin = sys.stdin.fileno()
    saved = termios.tcgetattr(stdin) if os.isatty(stdin) else None
    if saved is not None:
        tty.setraw(stdin)
    try:
        while True:
            ready, _, _ = select.select([sock, stdin], [], [])
            if sock in ready:
                chunk = sock.recv(65536)
                if not chunk:
                    break
                text = telnet.data(chunk).decode("cp437")
                os.write(sys.stdout.fileno(), text.encode("utf-8"))
            if stdin in ready:
                keys = os.read(stdin, 1024)
                if not keys or CTRL_RIGHT_BRACKET in keys:
                    break
                sock.sendall(keys.replace(bytes([IAC]), bytes([IAC, IAC])))
    finally:
        if saved is not None:
            termios.tcsetattr(stdin, termios.TCSADRAIN, saved)
        sock.close()
    print("\r\nConnection closed.")


if __name__ == "__main__":
    main()
