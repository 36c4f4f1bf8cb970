#!/bin/sh
# Plays the door over a telnet line by hand: sets up a BBS directory whose caller is on
# COM1 (the first time), puts the caller back on the node, and waits for one telnet caller.
# Run it again for the next call: every run starts from the same logged-in caller.
#
#   scripts/try-remote.sh [PORT [DIR]]     PORT 2323, DIR /tmp/RBBS by default
#
# Then call it from another terminal: scripts/caller.py 127.0.0.1 PORT (Ctrl-] hangs up).
# QUINPICK_BUILD names the build directory (build/ of the repository by default),
# QUINPICK_DOOR_DIR the door's directory it runs in (door/ of the repository).
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUINPICK_BUILD:-$root/build}
port=${1:-2323}
dir=${2:-/tmp/RBBS}

for tool in mkpcb quinpick; do
    if [ ! -x "$build/$tool" ]; then
        echo "try-remote.sh: $build/$tool is missing: build first (cmake --build --preset default)" >&2
        exit 1
    fi
done

# The caller as the BBS hands them over, kept once beside the BBS's files: a door marks
# PCBOARD.SYS as nobody logged in at the end of a dropped call, so each run starts from it.
if [ ! -f "$dir/TRYOUT.SYS" ] || [ ! -f "$dir/PCBOARD.DAT" ]; then
    "$build/mkpcb" demo "$dir"
    "$build/mkpcb" dat "$dir" 52=COM1
    "$build/mkpcb" sys "$dir" connect_speed=28800
    printf 'I\r\n' > "$dir/UART.CNF"
    cp "$dir/PCBOARD.SYS" "$dir/TRYOUT.SYS"
fi
cp "$dir/TRYOUT.SYS" "$dir/PCBOARD.SYS"
"$build/mkpcb" sys "$dir" logon=now

cd "${QUINPICK_DOOR_DIR:-$root/door}"
KESCOM1="telnet-listen:127.0.0.1:$port" exec "$build/quinpick" "$dir/UART.CNF" "$dir"
