#!/usr/bin/env bash
# Compares the broker with a well-known file server and with plain write() calls, on this
# machine, over one page-cache-hot 256 MiB file:
#   - PREAD through the broker (bench/loadgen) against HTTP range requests of the same sizes at
#     the same kind of offsets served by Debian's nginx under wrk, with as many connections;
#   - APPEND through the broker against a loop of write() calls of the same block size;
#   - sequential READ, EXISTS and LENGTH on their own; and the memory of 10,000 idle connections
#     holding 100,000 open files.
# nginx and wrk are installed with apt-get when missing (they are not build dependencies).
#   scripts/bench-compare.sh            (SECONDS_PER_RUN=5 by default)
# Prints one table; "ratio" is the broker's operations per second over the peer's.
set -euo pipefail
cd "$(dirname "$0")/.."

run_seconds=${SECONDS_PER_RUN:-5}

if ! command -v nginx >/dev/null || ! command -v wrk >/dev/null; then
  apt-get install -y nginx wrk >/dev/null
fi
CINDRAL_JOBS=${CINDRAL_JOBS:-6} bash scripts/build.sh release >/dev/null
broker_bin=$PWD/build/release/bin/fsbroker-mapr
loadgen=$PWD/build/release/bin/fsbroker-loadgen

work=$(mktemp -d /tmp/fsbroker-bench.XXXXXX)
chmod 755 "$work"
root=$work/root
mkdir -p "$root"
broker_pid=
nginx_pid=
cleanup() {
  [[ -n $broker_pid ]] && kill -9 "$broker_pid" 2>/dev/null || true
  [[ -n $nginx_pid ]] && kill "$nginx_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
wait_listening() {
  for _ in $(seq 200); do
    if (exec 3<>/dev/tcp/127.0.0.1/"$1") 2>/dev/null; then return 0; fi
    sleep 0.05
  done
  echo "nothing listens on port $1" >&2
  return 1
}

# Room for 10,000 connections and 100,000 open files, as far as this host lets us.
ulimit -n 400000 2>/dev/null || ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
fd_limit=$(ulimit -n)

broker_port=$(free_port)
start_broker() {
  if [[ -n $broker_pid ]]; then
    kill -9 "$broker_pid" 2>/dev/null || true
    wait "$broker_pid" 2>/dev/null || true
  fi
  "$broker_bin" --port="$broker_port" --DfsBroker.Hdfs.NameNode.Host="$root" \
    --Cindral.Metrics.Ganglia.Disable=true >>"$work/broker.log" 2>&1 &
  broker_pid=$!
  wait_listening "$broker_port"
}
start_broker

file=/loadgen/data
file_size=$((256 << 20))
"$loadgen" --port "$broker_port" --setup --file "$file" --file-size "$file_size"
cat "$root$file" >/dev/null # page cache

nginx_port=$(free_port)
cat >"$work/nginx.conf" <<CONF
user root;
worker_processes auto;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  tcp_nodelay on;
  keepalive_requests 100000000;
  server {
    listen 127.0.0.1:$nginx_port;
    root $root;
    location / { }
  }
}
CONF
nginx -c "$work/nginx.conf" -p "$work" &
nginx_pid=$!
wait_listening "$nginx_port"

# One result line: ops/s MB/s p50 p99 p999 (latencies in microseconds).
broker_run() { # op size connections depth [extra options]
  local op=$1 size=$2 conns=$3 depth=$4
  shift 4
  "$loadgen" --port "$broker_port" --op "$op" --size "$size" --connections "$conns" \
    --depth "$depth" --seconds "$run_seconds" --file "$file" "$@" | cut -d' ' -f5-
}
write_loop_run() { # size threads [--sync]
  local size=$1 threads=$2
  shift 2
  "$loadgen" --op write-loop --dir "$root" --size "$size" --connections "$threads" \
    --seconds "$run_seconds" "$@" | cut -d' ' -f5-
}
nginx_run() { # size connections
  local size=$1 conns=$2
  local slots=$(((file_size - size) / 4096 + 1))
  cat >"$work/range.lua" <<LUA
local thread_seed = 0
setup = function(thread) thread_seed = thread_seed + 1; thread:set("seed", thread_seed) end
init = function(args) math.randomseed(os.time() + (seed or 0) * 7919) end
request = function()
  local off = math.random(0, $slots - 1) * 4096
  return wrk.format("GET", "$file", { ["Range"] = "bytes=" .. off .. "-" .. (off + $size - 1) })
end
done = function(summary, latency, requests)
  local seconds = summary.duration / 1e6
  io.write(string.format("WRK %.0f %.1f %d %d %d\n", summary.requests / seconds,
    summary.bytes / seconds / 1e6, latency:percentile(50), latency:percentile(99),
    latency:percentile(99.9)))
end
LUA
  local threads=$((conns < 8 ? conns : 8))
  wrk -t"$threads" -c"$conns" -d"${run_seconds}s" -s "$work/range.lua" \
    "http://127.0.0.1:$nginx_port$file" | sed -n 's/^WRK //p'
}

rows=()
row() { # label connections depth broker-result peer-label peer-result
  rows+=("$1|$2|$3|$4|$5|$6")
}

for conns in 1 16 64; do
  row "PREAD 4 KiB" "$conns" 1 "$(broker_run pread 4096 "$conns" 1)" \
    nginx "$(nginx_run 4096 "$conns")"
done
row "PREAD 64 KiB" 16 1 "$(broker_run pread 65536 16 1)" nginx "$(nginx_run 65536 16)"
for conns in 1 16; do
  row "PREAD 1 MiB" "$conns" 1 "$(broker_run pread 1048576 "$conns" 1)" \
    nginx "$(nginx_run 1048576 "$conns")"
done
row "PREAD 4 KiB" 16 8 "$(broker_run pread 4096 16 8)" "" ""
row "READ 64 KiB sequential" 1 1 "$(broker_run read 65536 1 1)" "" ""
for size in 4096 65536 1048576; do
  for conns in 1 16; do
    row "APPEND $((size / 1024)) KiB" "$conns" 4 "$(broker_run append "$size" "$conns" 4)" \
      write-loop "$(write_loop_run "$size" "$conns")"
  done
done
row "APPEND 64 KiB" 1 1 "$(broker_run append 65536 1 1)" write-loop "$(write_loop_run 65536 1)"
for size in 4096 65536; do
  row "APPEND $((size / 1024)) KiB sync" 1 1 "$(broker_run append "$size" 1 1 --sync)" \
    "write-loop sync" "$(write_loop_run "$size" 1 --sync)"
done
row "EXISTS" 16 1 "$(broker_run exists 0 16 1)" "" ""
row "LENGTH" 16 1 "$(broker_run length 0 16 1)" "" ""

printf '\n%-24s %5s %5s | %10s %9s %7s %7s %7s | %-15s %10s %9s %7s %7s %7s | %6s\n' \
  test conns depth "broker/s" "MB/s" p50us p99us p999us peer "peer/s" "MB/s" p50us p99us \
  p999us ratio
for r in "${rows[@]}"; do
  IFS='|' read -r label conns depth broker peer_label peer <<<"$r"
  read -r b_ops b_mb b50 b99 b999 <<<"$broker"
  if [[ -n $peer ]]; then
    read -r p_ops p_mb p50 p99 p999 <<<"$peer"
    ratio=$(awk -v a="$b_ops" -v b="$p_ops" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
  else
    p_ops=- p_mb=- p50=- p99=- p999=- ratio=- peer_label=-
  fi
  printf '%-24s %5s %5s | %10s %9s %7s %7s %7s | %-15s %10s %9s %7s %7s %7s | %6s\n' \
    "$label" "$conns" "$depth" "$b_ops" "$b_mb" "$b50" "$b99" "$b999" "$peer_label" "$p_ops" \
    "$p_mb" "$p50" "$p99" "$p999" "$ratio"
done

one=$(echo "${rows[0]}" | cut -d'|' -f4 | cut -d' ' -f1)
sixteen=$(echo "${rows[1]}" | cut -d'|' -f4 | cut -d' ' -f1)
awk -v a="$sixteen" -v b="$one" \
  'BEGIN { printf "\nPREAD 4 KiB scaling from 1 to 16 connections: %.1fx\n", (b > 0 ? a / b : 0) }'

# Memory of idle connections and open files. Where the descriptor limit is too low for 10,000
# connections and 100,000 files at once, each kind is measured on its own, as many as fit, on a
# fresh broker, and the figure for 10,000 + 100,000 is extrapolated from the two.
hold() { # connections files
  start_broker
  "$loadgen" --port "$broker_port" --op hold --connections "$1" --files "$2" \
    --broker-pid "$broker_pid" --file "$file" | sed -n 's/^hold //p'
}
if ((fd_limit >= 111000)); then
  read -r c f during before <<<"$(hold 10000 100000)"
  echo "10,000 idle connections + 100,000 open files: broker resident ${during} MiB" \
    "(${before} MiB before)"
else
  n=$((fd_limit - 1000))
  read -r c _ c_during c_before <<<"$(hold "$n" 0)"
  read -r _ f f_during f_before <<<"$(hold 1 "$n")"
  awk -v c="$c" -v cd="$c_during" -v cb="$c_before" -v f="$f" -v fd="$f_during" -v fb="$f_before" \
    'BEGIN {
      per_c = (cd - cb) / c * 1024; per_f = (fd - fb) / f * 1024
      printf "descriptor limit %d: %d idle connections take %.1f KiB each, %d open files %.1f KiB each\n", '"$fd_limit"', c, per_c, f, per_f
      printf "10,000 idle connections + 100,000 open files, extrapolated: %.0f MiB resident (%.0f MiB at start)\n", cb + (10000 * per_c + 100000 * per_f) / 1024, cb
    }'
fi
