#!/usr/bin/env bash
# Builds the door when needed and starts it at the local console on the demo
# BBS directory that the build writes to build/demo.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"
source scripts/deps.sh
quinpick_install_deps
cmake --preset default >/dev/null
cmake --build --preset default --target quinpick demo_bbs >/dev/null
# The door finds QUINPICK.CNF and QUINPICK.SCR in its current directory.
cd "$top/door"
exec "$top/build/quinpick" NONE "$top/build/demo" LOCAL
