#!/usr/bin/env bash
# Installs what is missing, builds, installs into ./install and runs the program through its
# wrapper script install/bin/varnobeam with the given arguments.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/deps.sh
cmake -S . -B build/run -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNOBEAM_TESTS=OFF >/dev/null
cmake --build build/run -j "$(nproc)"
cmake --install build/run --prefix "$PWD/install" >/dev/null
[ -n "${DISPLAY:-}" ] || echo "run.sh: no DISPLAY set; ./scripts/try.sh runs the program between two Xvfb servers of its own" >&2
exec "$PWD/install/bin/varnobeam" "$@"
