#!/usr/bin/env bash
# Installs what is needed, builds and runs the whole test suite.
#   scripts/test.sh [release|asan|tsan] [ctest arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."

variant=${1:-release}
shift || true
bash scripts/install-deps.sh
bash scripts/build.sh "$variant"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
ctest --test-dir "build/$variant" --output-on-failure -j"${CINDRAL_JOBS:-$(nproc)}" "$@"
