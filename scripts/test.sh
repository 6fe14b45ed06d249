#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole suite twice: a normal build (build/test),
# then one with AddressSanitizer and UndefinedBehaviorSanitizer (build/test-asan); then runs each
# fuzz target for a short bounded time (clang, libFuzzer; build/fuzz), failing on anything it
# finds. The suites run with a temporary directory of their own, which they must leave empty. A
# build tree of an earlier run with the same options is kept and only brought up to date.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/deps.sh test
jobs=$(nproc)

# A short name: the window tests show paths below it, which must fit their pages.
suite_tmp=$(mktemp -d "${TMPDIR:-/tmp}/vb.XXXXXX")
trap 'rm -rf "$suite_tmp"' EXIT

# Fails, listing it, when a suite left anything in its temporary directory.
nothing_left() {
  if [ -n "$(find "$suite_tmp" -mindepth 1 -maxdepth 1)" ]; then
    echo "test.sh: the suite left this in its temporary directory:" >&2
    find "$suite_tmp" -mindepth 1 | sed "s|^$suite_tmp/|  |" >&2
    return 1
  fi
  echo "nothing left in the temporary directory"
}

# Configures the build tree dir with the options given (CC and CXX count as options). A tree
# that an earlier run configured from this source with the same options is kept, so that only
# what changed is built again; any other is removed first, saying why, since a cache of other
# options or of another source would build something else than asked.
configure_tree() {
  local dir=$1; shift
  local options="CC=${CC:-} CXX=${CXX:-} $*" kept=""
  [ -f "$dir/test-options" ] && kept=$(cat "$dir/test-options")
  if [ -d "$dir" ]; then
    if [ "$kept" != "$options" ]; then
      echo "test.sh: building $dir anew: it was configured with other options"
      rm -rf "$dir"
    elif ! grep -qxF "CMAKE_HOME_DIRECTORY:INTERNAL=$(pwd -P)" "$dir/CMakeCache.txt" 2>/dev/null; then
      echo "test.sh: building $dir anew: it was configured from another source tree"
      rm -rf "$dir"
    else
      echo "test.sh: keeping $dir (the same options); remove it to build from nothing"
    fi
  fi
  rm -f "$dir/test-options"
  cmake -S . -B "$dir" "$@"
  echo "$options" >"$dir/test-options"
}

run_suite() {
  local dir=$1; shift
  configure_tree "$dir" -DVARNOBEAM_WERROR="${VARNOBEAM_WERROR:-OFF}" "$@"
  cmake --build "$dir" -j "$jobs"
  # CI runs the suite at twice the core count in parallel: the tests must hold on a loaded machine.
  TMPDIR=$suite_tmp ctest --test-dir "$dir" --output-on-failure -j $((2 * jobs)) --timeout 600
  nothing_left
}

echo "== normal build =="
run_suite build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo
# The benchmarks are built once, in the normal build: they are run by hand, never here.
echo "== sanitizer build =="
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS=suppressions=$PWD/scripts/leaks.supp run_suite build/test-asan -DCMAKE_BUILD_TYPE=Debug -DVARNOBEAM_SANITIZE=ON -DVARNOBEAM_BENCH=OFF

echo "== fuzz build =="
CC=clang-14 CXX=clang++-14 configure_tree build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVARNOBEAM_FUZZ=ON -DVARNOBEAM_TESTS=OFF
fuzzers=(fuzz_config_reader fuzz_expression fuzz_log_writer fuzz_claim_text fuzz_hotkey_text
         fuzz_selection_data)
cmake --build build/fuzz -j "$jobs" --target "${fuzzers[@]}"

# Runs fuzzer NAME with OPTIONS on a scratch copy of the seed corpus fuzz/corpus/CORPUS (new
# inputs go there, not into the repository); prints one summary line, or the report and the input
# kept under build/fuzz/artifacts when it finds something.
fuzz_seconds=60
fuzz_one() {
  local name=$1 corpus=$2 work status=0
  shift 2
  work=$(mktemp -d "${TMPDIR:-/tmp}/varnobeam-fuzz.XXXXXX")
  cp -r "fuzz/corpus/$corpus" "$work/corpus"
  mkdir "$work/artifacts"
  UBSAN_OPTIONS=print_stacktrace=1 "build/fuzz/fuzz/$name" -max_total_time=$fuzz_seconds \
    -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 -artifact_prefix="$work/artifacts/" "$@" \
    "$work/corpus" >"$work/log" 2>&1 || status=$?
  if [ "$status" -eq 0 ] && ! grep -q -e '^==[0-9]*==ERROR' -e 'runtime error:' "$work/log"; then
    awk -v name="$name" '
      /^#[0-9]+[ \t]+DONE/ { for (i = 1; i <= NF; i++) { if ($i == "cov:") cov = $(i + 1)
                                                         if ($i == "corp:") corp = $(i + 1) } }
      /^stat::number_of_executed_units:/ { runs = $2 }
      /^stat::peak_rss_mb:/ { rss = $2 }
      END { printf "%s: %s runs, coverage %s, corpus %s, peak %s MB: nothing found\n",
                   name, runs, cov, corp, rss }' "$work/log"
  else
    tail -n 80 "$work/log"
    mkdir -p build/fuzz/artifacts
    cp "$work"/artifacts/* build/fuzz/artifacts/ 2>/dev/null || true
    echo "$name: FAILED (exit status $status); the input is kept in build/fuzz/artifacts/"
    status=1
  fi
  rm -rf "$work"
  return $status
}

# All side by side, so the whole run takes one fuzz time.
echo "== fuzzing, ${fuzz_seconds} s each =="
fuzz_pids=()
fuzz_one fuzz_config_reader reader -dict=fuzz/reader.dict & fuzz_pids+=($!)
fuzz_one fuzz_expression expr & fuzz_pids+=($!)
fuzz_one fuzz_log_writer log & fuzz_pids+=($!)
fuzz_one fuzz_claim_text claim -dict=fuzz/claim.dict & fuzz_pids+=($!)
fuzz_one fuzz_hotkey_text hotkey -dict=fuzz/hotkey.dict & fuzz_pids+=($!)
fuzz_one fuzz_selection_data selection & fuzz_pids+=($!)
fuzz_status=0
for pid in "${fuzz_pids[@]}"; do
  wait "$pid" || fuzz_status=1
done
exit $fuzz_status
