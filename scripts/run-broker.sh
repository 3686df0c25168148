#!/usr/bin/env bash
# Installs what is needed, builds, and runs the file-system broker in the foreground on port
# 15863 over the directory fs/local of this checkout (--root DIR serves another one).
#   scripts/run-broker.sh [broker options...]
# Metrics are not published unless asked for (--Cindral.Metrics.Ganglia.Disable=false), so that
# a machine without a monitoring agent gets no error line every minute.
# The SHUTDOWN command stops the broker in order (files closed, pid file removed, status 0).
# Ctrl-C ends it at once: requests in flight go unanswered and a pid file (--pidfile) is left
# behind.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/build.sh release

options=("$@")
if [[ " $* " != *" --Cindral.Metrics.Ganglia.Disable"* ]]; then
  options+=(--Cindral.Metrics.Ganglia.Disable=true)
fi
exec build/release/bin/fsbroker-mapr "${options[@]}"
