#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the tests need, only those missing.
set -euo pipefail

packages=(
  g++ make cmake pkg-config git
  libgtest-dev googletest
  libgtk2.0-dev libx11-dev libxext-dev libxtst-dev libxi-dev libxinerama-dev libxau-dev
  libfontconfig-dev
  xvfb xauth x11-xkb-utils libxml2-utils w3c-sgml-lib fonts-dejavu-core
  # the icon theme that still names the window's stock images gtk-*
  gnome-icon-theme
  # the compiler and libFuzzer runtime of the fuzz targets
  clang-14 libclang-rt-14-dev
  # the formatting check
  clang-format-14 clang-format
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
