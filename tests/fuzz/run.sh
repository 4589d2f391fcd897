#!/usr/bin/env bash
# Builds the fuzz targets for this host (clang, libFuzzer, address and
# undefined-behaviour sanitizers) and runs every target at once for the given
# seconds from the seed corpus in tests/fuzz/corpus. Inputs the fuzzer finds go
# to a work corpus in the build folder, never into the repository; any crash,
# leak or sanitizer report fails the run and leaves its input beside the log.
# Usage: run.sh <seconds per target> <host build folder> [target...]
set -u
seconds=$1
build=$2
shift 2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
targets=("$@")
[ ${#targets[@]} = 0 ] && targets=(Filters CommandLine Ini Packet Paths)

compiler=$(command -v clang++-14 || command -v clang++) || { echo "fuzz: clang++ is missing"; exit 1; }
cmake -S "$here/host" -B "$build" -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  >"$build.configure.log" 2>&1 || { cat "$build.configure.log"; exit 1; }
cmake --build "$build" -j "$(nproc)" >"$build.build.log" 2>&1 || { tail -40 "$build.build.log"; exit 1; }

failed=0
pids=()
for target in "${targets[@]}"; do
  work=$build/corpus/$target
  mkdir -p "$work" "$build/artifacts"
  # A fixed seed, so that a short run in the test suite repeats itself as far
  # as a time limit allows.
  "$build/fuzz_$target" -seed=1 -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
    -artifact_prefix="$build/artifacts/$target-" "$work" "$here/corpus/$target" \
    >"$build/$target.log" 2>&1 &
  pids+=($!)
done
for i in "${!targets[@]}"; do
  if wait "${pids[$i]}"; then
    echo "fuzz ${targets[$i]}: $(grep -E '^Done' "$build/${targets[$i]}.log")"
  else
    failed=$((failed + 1))
    echo "fuzz ${targets[$i]}: FAILED, see $build/${targets[$i]}.log"
    grep -E 'ERROR|SUMMARY|artifact|runtime error' "$build/${targets[$i]}.log" | head -10
  fi
done
[ $failed = 0 ]
