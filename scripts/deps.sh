#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when they are
# missing and we are root. Sourced by test.sh and demo.sh.
quinpick_packages=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev
                   libncurses-dev libtelnet-dev libvterm-dev inetutils-telnet socat python3)

quinpick_install_deps() {
  local missing=()
  local p
  for p in "${quinpick_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages: ${missing[*]}" >&2
    echo "Install them with: sudo apt-get install ${missing[*]}" >&2
    return 1
  fi
  echo "Installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq && apt-get install -y -qq "${missing[@]}" >/dev/null
}
