#!/usr/bin/env bash
# Installs what is missing, builds the benchmarks in build/bench and runs them: with a name
# (bench_injection, bench_relay, bench_program, bench_slowlink, bench_config_read or bench_floods)
# that one with the arguments after it, without one the first five in turn with their defaults.
# Each prints its
# figures as it goes.
set -euo pipefail
cd "$(dirname "$0")/.."

all=(bench_injection bench_relay bench_program bench_slowlink bench_config_read)
named=("${all[@]}" bench_floods)
if [ $# -gt 0 ]; then
  case " ${named[*]} " in
    *" $1 "*) ;;
    *)
      echo "usage: $0 [NAME [ARGUMENTS...]] with NAME one of ${named[*]}" >&2
      exit 2
      ;;
  esac
  targets=("$1")
else
  targets=("${all[@]}")
fi

./scripts/deps.sh bench
echo "bench: configuring the build in build/bench"
mkdir -p build
if ! cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNOBEAM_TESTS=ON \
  -DVARNOBEAM_BENCH=ON >build/bench-configure.log 2>&1; then
  cat build/bench-configure.log >&2
  exit 1
fi
echo "bench: building ${targets[*]} on $(nproc) cores"
cmake --build build/bench -j "$(nproc)" --target "${targets[@]}"
if [ $# -gt 0 ]; then
  shift
  echo "bench: running ${targets[0]} $*"
  exec "build/bench/bench/${targets[0]}" "$@"
fi
for target in "${targets[@]}"; do
  echo "bench: running $target"
  "build/bench/bench/$target"
done
