#!/usr/bin/env bash
# Checks the includes under src/ against the layers docs/HACKING.md states: no unit includes a
# header of a subsystem above its own or of a unit above it in its subsystem's layers, and no
# includes close a circle of units. Prints each include that breaks a rule (file, line, header and
# the rule) and exits with 1; exits with 0 when none does.
# Usage: scripts/layers.sh [TREE]  (TREE holds src/ and docs/HACKING.md; default this one)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "${1:-$here/..}"
if [ ! -d src ] || [ ! -f docs/HACKING.md ]; then
  echo "layers: $PWD holds no src/ and docs/HACKING.md" >&2
  exit 2
fi
list=$(mktemp "${TMPDIR:-/tmp}/layers.XXXXXX")
trap 'rm -f "$list"' EXIT
find src -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) | LC_ALL=C sort >"$list"
LC_ALL=C awk -v hacking=docs/HACKING.md -v list="$list" -f "$here/layers.awk"
