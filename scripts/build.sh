#!/usr/bin/env bash
# Configures and builds one variant of the tree.
#   scripts/build.sh [release|asan|tsan] [extra cmake arguments...]
# release is RelWithDebInfo in build/release; asan is ASan+UBSan in build/asan;
# tsan is ThreadSanitizer in build/tsan.
set -euo pipefail
cd "$(dirname "$0")/.."

variant=${1:-release}
shift || true
case "$variant" in
  release) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  asan) args=(-DCMAKE_BUILD_TYPE=Debug -DCINDRAL_SANITIZE=address -DCINDRAL_BUILD_BENCH=OFF) ;;
  tsan) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCINDRAL_SANITIZE=thread -DCINDRAL_BUILD_BENCH=OFF) ;;
  *) echo "usage: $0 [release|asan|tsan] [cmake arguments...]" >&2; exit 2 ;;
esac

builddir=build/$variant
cmake -S . -B "$builddir" -G Ninja "${args[@]}" "$@" >/dev/null
cmake --build "$builddir" -j"${CINDRAL_JOBS:-$(nproc)}"
