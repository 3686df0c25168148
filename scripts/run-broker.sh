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
echo "Serving $root (port 15863 unless --port says otherwise; Ctrl-C or the SHUTDOWN command stops it)"
exec build/release/bin/fsbroker-mapr --DfsBroker.Hdfs.NameNode.Host="$root" "$@"
