#!/usr/bin/env bash
# Installs what is needed, builds, and runs the file-system broker in the foreground
# on port 15863 over the local root fs/local of this checkout.
#   scripts/run-broker.sh [broker options...]
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/build.sh release

broker=build/release/bin/fsbroker-mapr
if [[ ! -x $broker ]]; then
  echo "The tree is built; the broker program is not part of it yet."
  exit 0
fi
mkdir -p fs/local
exec "$broker" --root "$PWD/fs/local" "$@"
