#!/usr/bin/env bash
# A try-out that needs no display of your own: installs what is missing, builds and installs into
# ./install as scripts/run.sh does, starts two Xvfb servers side by side, runs the installed
# program with a configuration that puts the second east of the first, moves the first one's
# pointer across the linked edge and back and types keys with XTEST, and prints where each
# pointer and each key went, each compared with where it should be, what the program logged and
# one verdict line; exits with 1 when anything went elsewhere. Everything it starts it ends by its
# process id.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/deps.sh try
echo "try: configuring the build in build/run"
mkdir -p build
if ! cmake -S . -B build/run -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNOBEAM_TESTS=OFF \
  >build/run-configure.log 2>&1; then
  cat build/run-configure.log >&2
  exit 1
fi
echo "try: building on $(nproc) cores (the first build takes a few minutes)"
cmake --build build/run -j "$(nproc)"
echo "try: installing into ./install"
cmake --install build/run --prefix "$PWD/install" >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/varnobeam-try.XXXXXX")
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

# Starts an Xvfb that picks its own display number and writes it to fd 3; sets the variable
# named $1 to ":N".
start_xvfb() {
  local file=$work/display.$1 i
  Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1024x768x24 3>"$file" >"$work/xvfb.$1.log" 2>&1 &
  pids+=($!)
  for i in $(seq 100); do
    if grep -q . "$file" 2>/dev/null; then
      printf -v "$1" ':%s' "$(head -n 1 "$file")"
      return 0
    fi
    sleep 0.1
  done
  echo "try: Xvfb did not start:" >&2
  cat "$work/xvfb.$1.log" >&2
  return 1
}

start_xvfb master
start_xvfb second
words=(gui off server "$second" control input mode onEnter screen 0 eastOf "$master.0")
echo "Two Xvfb servers: the master $master and the second $second, east of it."
echo "Started:  DISPLAY=$master install/bin/varnobeam ${words[*]}"
# The servers take no cookie; none of yours is sent to them.
DISPLAY=$master XAUTHORITY=/dev/null install/bin/varnobeam "${words[@]}" 2>"$work/varnobeam.log" &
program=$!
pids=("$program" "${pids[@]}")

echo "try: waiting for the program to take the master (at most 20 s), then moving and typing"
echo "What happened:"
status=0
XAUTHORITY=/dev/null build/run/scripts/try/varnobeam-try "$master" "$second" || status=$?

kill -TERM "$program" 2>/dev/null || true
program_status=0
wait "$program" || program_status=$?
echo "The program ended with status $program_status (stopped by SIGTERM). What it logged:"
sed 's/^/  | /' "$work/varnobeam.log"
if [ "$status" -eq 0 ]; then
  echo "try: all went where it should: both pointers, control and every key at each step"
else
  echo "try: not all went where it should (see above)" >&2
fi
exit "$status"
