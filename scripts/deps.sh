#!/usr/bin/env bash
# Installs the Debian packages that are missing for one purpose, each adding to the one before:
#   run   building, installing and running the program (scripts/run.sh)
#   try   that and the two X servers of the try-out (scripts/try.sh)
#   bench that and the test framework the benchmarks are built with (scripts/bench.sh)
#   test  that and the tests' tools, fuzzing and the formatting check (scripts/test.sh, .ci/run)
# Usage: scripts/deps.sh run|try|bench|test
set -euo pipefail

run_packages=(
  g++ make cmake pkg-config git
  libgtk2.0-dev libx11-dev libxext-dev libxtst-dev libxi-dev libxinerama-dev libxau-dev
  libfontconfig-dev
  # the window's fonts, copied into the installation
  fonts-dejavu-core
  # the icon theme that still names the window's stock images gtk-*
  gnome-icon-theme
)
try_packages=(
  # Xvfb and the keymap compiler it starts
  xvfb x11-xkb-utils
)
bench_packages=(
  libgtest-dev googletest
)
test_packages=(
  xauth libxml2-utils w3c-sgml-lib
  # the compiler and libFuzzer runtime of the fuzz targets
  clang-14 libclang-rt-14-dev
  # the formatting check
  clang-format-14 clang-format
  # a desktop's toolkit stack beside the program's own (GTK 3, its settings store, the
  # accessibility bus and the desktop's icon theme), so that the window's tests also run where
  # those are installed, not only on a minimal machine
  libgtk-3-0 dconf-gsettings-backend at-spi2-core adwaita-icon-theme
)

purpose=${1:-}
case "$purpose" in
  run) packages=("${run_packages[@]}") ;;
  try) packages=("${run_packages[@]}" "${try_packages[@]}") ;;
  bench) packages=("${run_packages[@]}" "${try_packages[@]}" "${bench_packages[@]}") ;;
  test)
    packages=("${run_packages[@]}" "${try_packages[@]}" "${bench_packages[@]}"
              "${test_packages[@]}")
    ;;
  *)
    echo "usage: $0 run|try|bench|test" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "deps: every package for '$purpose' is installed"
  exit 0
fi

if [ ${#missing[@]} -eq 1 ]; then
  echo "deps: 1 package for '$purpose' is missing: ${missing[*]}"
else
  echo "deps: ${#missing[@]} packages for '$purpose' are missing: ${missing[*]}"
fi
# What a user who cannot install them runs as root, in one line after the reason.
as_root() {
  echo "deps: $1, so run as root: apt-get update && apt-get install -y --no-install-recommends" \
    "${missing[*]}" >&2
  exit 1
}
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
  if ! command -v sudo >/dev/null 2>&1; then
    as_root "this user is not root and there is no sudo"
  elif ! sudo -n true 2>/dev/null; then
    # sudo asks for a password: only where someone can type it, and a refusal ends here.
    [ -t 0 ] || as_root "sudo needs a password and there is no terminal to type it on"
    echo "deps: sudo asks for your password to install them"
    sudo -v || as_root "sudo did not let this user install them"
  fi
fi
export DEBIAN_FRONTEND=noninteractive
echo "deps: reading the package lists (apt-get update)"
$sudo apt-get update -q
# apt prints each package as it fetches, unpacks and sets it up.
echo "deps: installing them with what they need (apt-get install)"
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
echo "deps: done"
