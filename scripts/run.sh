#!/usr/bin/env bash
# Installs what building and running need when it is missing, builds, installs into ./install and
# runs the program through its wrapper script install/bin/varnobeam with the given arguments.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/deps.sh run
echo "run: configuring the build in build/run"
mkdir -p build
if ! cmake -S . -B build/run -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNOBEAM_TESTS=OFF \
  >build/run-configure.log 2>&1; then
  cat build/run-configure.log >&2
  exit 1
fi
echo "run: building on $(nproc) cores (the first build takes a few minutes)"
cmake --build build/run -j "$(nproc)"
echo "run: installing into ./install"
cmake --install build/run --prefix "$PWD/install" >/dev/null
[ -n "${DISPLAY:-}" ] || echo "run.sh: no DISPLAY set; ./scripts/try.sh runs the program between two Xvfb servers of its own" >&2
exec "$PWD/install/bin/varnobeam" "$@"
