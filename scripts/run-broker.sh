#!/usr/bin/env bash
# Installs what is needed, builds, and runs the file-system broker in the foreground
# on port 15863 over the local root fs/local of this checkout.
#   scripts/run-broker.sh [broker options...]
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/build.sh release

root=$PWD/fs/local
mkdir -p "$root"
echo "Serving $root on port 15863 (stop it with the SHUTDOWN command or Ctrl-C)"
exec build/release/bin/fsbroker-mapr --DfsBroker.Hdfs.NameNode.Host="$root" "$@"
