#!/usr/bin/env bash
# Configures and builds one variant of the tree.
#   scripts/build.sh [release|asan|tsan|apache-libhdfs] [extra cmake arguments...]
# release is RelWithDebInfo in build/release; asan is ASan+UBSan in build/asan;
# tsan is ThreadSanitizer in build/tsan. apache-libhdfs builds, in build/apache-libhdfs, the
# broker against an external cluster-client library shaped like Apache's libhdfs (hdfsDelete
# with a recursive argument, hdfsHSync): the stand-in LocalHdfsApache, built first in
# build/apache-libhdfs-standin. Only the broker programs and their command suite are built.
set -euo pipefail
cd "$(dirname "$0")/.."

variant=${1:-release}
shift || true
case "$variant" in
  release) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  asan) args=(-DCMAKE_BUILD_TYPE=Debug -DCINDRAL_SANITIZE=address -DCINDRAL_BUILD_BENCH=OFF) ;;
  tsan) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCINDRAL_SANITIZE=thread -DCINDRAL_BUILD_BENCH=OFF) ;;
  apache-libhdfs)
    standin=build/apache-libhdfs-standin
    cmake -S . -B "$standin" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCINDRAL_BUILD_TESTS=OFF \
      -DCINDRAL_BUILD_BENCH=OFF >/dev/null
    cmake --build "$standin" --target LocalHdfsApache -j"${CINDRAL_JOBS:-$(nproc)}"
    args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCINDRAL_BUILD_BENCH=OFF
      -DCINDRAL_HDFS_INCLUDE_DIR="$PWD/src/cc/LocalHdfs/apache"
      -DCINDRAL_HDFS_LIBRARY="$PWD/$standin/lib/libLocalHdfsApache.so"
      -DCINDRAL_HDFS_DELETE_TAKES_RECURSIVE=ON -DCINDRAL_HDFS_CONVENTIONS=apache)
    targets=(--target FsBrokerMapr_BrokerCommandsTest) ;;
  *) echo "usage: $0 [release|asan|tsan|apache-libhdfs] [cmake arguments...]" >&2; exit 2 ;;
esac

builddir=build/$variant
cmake -S . -B "$builddir" -G Ninja "${args[@]}" "$@" >/dev/null
cmake --build "$builddir" -j"${CINDRAL_JOBS:-$(nproc)}" ${targets[@]+"${targets[@]}"}
