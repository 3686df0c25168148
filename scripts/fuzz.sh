#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan+UBSan, the whole tree instrumented) in build/fuzz
# and runs every target over its seed corpus for a while, all targets in parallel. Fails when any
# target reports a finding; the crashing input is left in build/fuzz/artifacts/.
#   scripts/fuzz.sh [seconds per target (default 20)] [target...]
# New inputs that a run finds go to build/fuzz/work/<target>/, never into the checked-in corpus.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-20}
shift || true

builddir=build/fuzz
CC=clang CXX=clang++ cmake -S . -B "$builddir" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCINDRAL_BUILD_FUZZ=ON -DCINDRAL_USE_TCMALLOC=OFF \
  -DCINDRAL_BUILD_TESTS=OFF -DCINDRAL_BUILD_BENCH=OFF \
  -DCINDRAL_SANITIZE=address \
  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
if [[ $# -gt 0 ]]; then
  targets=("$@")
else
  mapfile -t targets <"$builddir/fuzz-targets.txt"
fi
cmake --build "$builddir" -j"${CINDRAL_JOBS:-$(nproc)}" --target "${targets[@]}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
mkdir -p "$builddir/artifacts" "$builddir/logs"
pids=()
for target in "${targets[@]}"; do
  work=$builddir/work/$target
  mkdir -p "$work" "fuzz/corpus/$target"
  "$builddir/bin/$target" -max_total_time="$seconds" -timeout=90 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$builddir/artifacts/$target-" \
    "$work" "fuzz/corpus/$target" >"$builddir/logs/$target.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$builddir/logs/$target.log" | tail -1)
    printf '%-24s ok      %12s executions\n' "$target" "${runs:-?}"
  else
    printf '%-24s FAILED  see %s\n' "$target" "$builddir/logs/$target.log"
    grep -E 'ERROR|SUMMARY|check failed|unexpected error|Test unit written' \
      "$builddir/logs/$target.log" | head -20 || true
    failed=1
  fi
done
exit $failed
