#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when they are
# missing and we are root. Sourced by test.sh, demo.sh and bench/fuzz_all.sh.
quinpick_packages=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev
                   libncurses-dev libtelnet-dev libvterm-dev inetutils-telnet inetutils-telnetd socat python3)

# Only bench/fuzz_all.sh needs these: clang and its libFuzzer run-time.
quinpick_fuzz_packages=(clang libclang-rt-14-dev)

# Only bench/cluster_nodes.sh needs these: a GlusterFS server and its FUSE client.
quinpick_cluster_packages=(glusterfs-server glusterfs-client iproute2)

quinpick_install_deps() {
  quinpick_install_packages "${quinpick_packages[@]}"
}

quinpick_install_fuzz_deps() {
  quinpick_install_packages "${quinpick_packages[@]}" "${quinpick_fuzz_packages[@]}"
}

quinpick_install_cluster_deps() {
  quinpick_install_packages "${quinpick_packages[@]}" "${quinpick_cluster_packages[@]}"
}

quinpick_install_packages() {
  local missing=()
  local p
  for p in "$@"; do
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
