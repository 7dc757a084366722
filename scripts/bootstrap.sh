#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the program need.
# Quiet and quick when everything is already there.
set -euo pipefail
pkgs=(build-essential cmake pkg-config clang libclang-rt-14-dev
      libncurses-dev libtelnet-dev libvterm-dev
      googletest libgtest-dev libgmock-dev libbenchmark-dev
      socat lrzsz ckermit tmux python3
      libsdl2-dev libsdl2-ttf-dev fonts-pc xvfb x11-apps xdotool)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "bootstrap: installing ${missing[*]}"
SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
