#!/usr/bin/env bash
# Measures the broker, with its default settings, side by side with the peers it is held to, on
# this machine, over one page-cache-hot 256 MiB file, and prints one table and the goals.
#
# Usage (as root: it installs nginx, wrk and linux-perf with apt-get when they are missing):
#   scripts/bench-compare.sh [GROUP...]      or   ONLY="GROUP..." scripts/bench-compare.sh
#   SECONDS_PER_RUN=S (default 5) sets the seconds of each run.
# Groups (all by default):
#   pread   PREAD through the broker against nginx serving HTTP range GETs of the same sizes at
#           the same kind of offsets under wrk, with as many connections (and threads);
#   cost    the broker's context switches and CPU time per PREAD request at 16 connections
#           (perf stat, else, or with PERF=no, the /proc counters of the broker's threads; the
#           source is named);
#   append  APPEND through the broker against the loopback relay (fsbroker-loadgen --op
#           relay-server: blocks received whole, write()n to a file per connection, 8-byte
#           acknowledgements) driven with the same sizes, connections and depth, and against a
#           plain loop of write() calls;
#   other   sequential READ, EXISTS and LENGTH on their own;
#   memory  the broker's resident memory with 10,000 idle connections and 100,000 open files
#           (each on a fresh broker and extrapolated to both where the descriptor limit does not
#           allow both at once).
# A quick check: ONLY=pread SECONDS_PER_RUN=2 scripts/bench-compare.sh (under a minute once
# built). Broker and peer run one after the other for every row, so the ratios stand even on a
# busy host; the absolute figures do not. "ratio" is the broker's operations per second over
# the peer's.
set -euo pipefail
cd "$(dirname "$0")/.."

run_seconds=${SECONDS_PER_RUN:-5}
all_groups="pread cost append other memory"
groups=" ${*:-${ONLY:-$all_groups}} "
for g in $groups; do
  [[ " $all_groups " == *" $g "* ]] || { echo "unknown group $g (groups: $all_groups)" >&2; exit 2; }
done
want() { [[ $groups == *" $1 "* ]]; }

missing=()
if want pread; then
  command -v nginx >/dev/null || missing+=(nginx)
  command -v wrk >/dev/null || missing+=(wrk)
fi
if want cost && ! command -v perf >/dev/null; then
  missing+=(linux-perf)
fi
if ((${#missing[@]})); then
  apt-get install -y "${missing[@]}" >/dev/null 2>&1 ||
    { apt-get update >/dev/null 2>&1 && apt-get install -y "${missing[@]}" >/dev/null 2>&1; } ||
    echo "could not install ${missing[*]}" >&2
fi
CINDRAL_JOBS=${CINDRAL_JOBS:-8} bash scripts/build.sh release >/dev/null
broker_bin=$PWD/build/release/bin/fsbroker-mapr
loadgen=$PWD/build/release/bin/fsbroker-loadgen

work=$(mktemp -d /tmp/fsbroker-bench.XXXXXX)
chmod 755 "$work"
root=$work/root
mkdir -p "$root" "$work/relay" "$work/write-loop"
broker_pid=
nginx_pid=
relay_pid=
stop_pid() { # pid [signal]
  [[ -n $1 ]] || return 0
  kill "-${2:-TERM}" "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
cleanup() {
  stop_pid "$broker_pid" KILL
  stop_pid "$nginx_pid"
  stop_pid "$relay_pid"
  [[ -n ${KEEP_WORK:-} ]] || rm -rf "$work"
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

# As many descriptors as this host allows, for the broker and the load generator alike.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
fd_limit=$(ulimit -n)

echo "host: $(nproc) processors; load at the start:$(uptime | sed 's/.*load average://')"

broker_port=$(free_port)
start_broker() { # a fresh broker with the default settings
  stop_pid "$broker_pid" KILL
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

if want pread || want cost; then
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
fi
if want append; then
  relay_port=$(free_port)
  "$loadgen" --op relay-server --dir "$work/relay" --port "$relay_port" >/dev/null &
  relay_pid=$!
  wait_listening "$relay_port"
fi

# Each run prints: ops/s MB/s p50 p99 p999 (latencies in microseconds).
broker_run() { # op size connections depth [options]
  local op=$1 size=$2 conns=$3 depth=$4
  shift 4
  "$loadgen" --port "$broker_port" --op "$op" --size "$size" --connections "$conns" \
    --depth "$depth" --seconds "$run_seconds" --file "$file" "$@" | cut -d' ' -f5- || true
}
relay_run() { # size connections depth [--sync]
  local size=$1 conns=$2 depth=$3
  shift 3
  "$loadgen" --port "$relay_port" --op relay --size "$size" --connections "$conns" \
    --depth "$depth" --seconds "$run_seconds" "$@" | cut -d' ' -f5- || true
}
write_loop_run() { # size threads [--sync]
  local size=$1 threads=$2
  shift 2
  "$loadgen" --op write-loop --dir "$work/write-loop" --size "$size" --connections "$threads" \
    --seconds "$run_seconds" "$@" | cut -d' ' -f5- || true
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
    "http://127.0.0.1:$nginx_port$file" | sed -n 's/^WRK //p' || true
}

rows=()
declare -A measured # "what:size:connections" -> ops/s
row() { # label connections depth broker-result peer-label peer-result
  rows+=("$1|$2|$3|$4|$5|$6")
}
ops() { echo "${1%% *}"; }
plural() { # count word
  if (($1 == 1)); then echo "$1 $2"; else echo "$1 $2s"; fi
}
size_label() { # bytes
  if (($1 >= 1048576)); then echo "$(($1 / 1048576)) MiB"; else echo "$(($1 / 1024)) KiB"; fi
}

if want pread; then
  for spec in "4096 1" "4096 16" "4096 64" "65536 16" "1048576 1" "1048576 16"; do
    read -r size conns <<<"$spec"
    b=$(broker_run pread "$size" "$conns" 1)
    p=$(nginx_run "$size" "$conns")
    measured[pread:$size:$conns]=$(ops "$b")
    measured[nginx:$size:$conns]=$(ops "$p")
    row "PREAD $(size_label "$size")" "$conns" 1 "$b" nginx "$p"
  done
  row "PREAD 4 KiB" 16 8 "$(broker_run pread 4096 16 8)" "" ""
fi

if want append; then
  for spec in "4096 1 4" "4096 16 4" "65536 1 4" "65536 16 4" "1048576 1 4" "1048576 16 4" \
    "65536 1 1" "4096 1 1 --sync" "65536 1 1 --sync"; do
    read -r size conns depth sync <<<"$spec"
    label="APPEND $(size_label "$size")${sync:+ sync}"
    b=$(broker_run append "$size" "$conns" "$depth" $sync)
    r=$(relay_run "$size" "$conns" "$depth" $sync)
    w=$(write_loop_run "$size" "$conns" $sync)
    [[ -n $sync ]] || measured[append:$size:$conns:$depth]=$(ops "$b")
    [[ -n $sync ]] || measured[relay:$size:$conns:$depth]=$(ops "$r")
    row "$label" "$conns" "$depth" "$b" "relay${sync:+ sync}" "$r"
    row "$label" "$conns" "$depth" "$b" "write-loop${sync:+ sync}" "$w"
  done
fi

if want other; then
  row "READ 64 KiB sequential" 1 1 "$(broker_run read 65536 1 1)" "" ""
  row "EXISTS" 16 1 "$(broker_run exists 0 16 1)" "" ""
  row "LENGTH" 16 1 "$(broker_run length 0 16 1)" "" ""
fi

cost_source=
if want cost; then
  # The broker's context switches and CPU time over one PREAD 4 KiB run at 16 connections.
  proc_counters() { # prints: context-switches cpu-ticks
    local switches=0 t
    for t in /proc/"$broker_pid"/task/*/status; do
      switches=$((switches + $(awk '/^(voluntary|nonvoluntary)_ctxt_switches/ { s += $2 } END { print s + 0 }' "$t" 2>/dev/null || echo 0)))
    done
    echo "$switches $(sed 's/.*) //' /proc/"$broker_pid"/stat | awk '{ print $12 + $13 }')"
  }
  if [[ ${PERF:-yes} != no ]] &&
    perf stat -e context-switches,task-clock -p "$broker_pid" -- sleep 0.1 >/dev/null 2>&1; then
    cost_source="perf stat"
    perf stat -x, -e context-switches,task-clock -p "$broker_pid" -o "$work/perf.txt" &
    perf_pid=$!
    sleep 0.5
    b=$(broker_run pread 4096 16 1 --verbose 2>"$work/verbose.txt")
    kill -INT "$perf_pid" 2>/dev/null || true
    wait "$perf_pid" 2>/dev/null || true
    switches=$(awk -F, '$3 == "context-switches" { print $1 }' "$work/perf.txt")
    cpu_ms=$(awk -F, '$3 == "task-clock" { print $1 }' "$work/perf.txt")
  else
    cost_source="/proc counters of the broker's threads"
    read -r s0 c0 <<<"$(proc_counters)"
    b=$(broker_run pread 4096 16 1 --verbose 2>"$work/verbose.txt")
    read -r s1 c1 <<<"$(proc_counters)"
    switches=$((s1 - s0))
    cpu_ms=$(awk -v t="$((c1 - c0))" -v hz="$(getconf CLK_TCK)" 'BEGIN { print t * 1000 / hz }')
  fi
  requests=$(awk '{ print $2 }' "$work/verbose.txt")
  client_cpu=$(awk '{ print $6 }' "$work/verbose.txt")
  measured[cost:switches]=$(awk -v s="$switches" -v n="$requests" 'BEGIN { printf "%.2f", (n > 0 ? s / n : 0) }')
  measured[cost:cpu]=$(awk -v c="$cpu_ms" -v n="$requests" 'BEGIN { printf "%.1f", (n > 0 ? c * 1000 / n : 0) }')
  measured[cost:client]=$(awk -v c="$client_cpu" -v n="$requests" 'BEGIN { printf "%.1f", (n > 0 ? c * 1e6 / n : 0) }')
  row "PREAD 4 KiB cost run" 16 1 "$b" "" ""
  # The same figures for nginx's workers serving the same requests, as the yardstick of this host.
  if [[ $cost_source == "perf stat" ]]; then
    workers=$(pgrep -d, -P "$nginx_pid" || true)
    if [[ -n $workers ]]; then
      perf stat -x, -e context-switches,task-clock -p "$workers" -o "$work/perf-nginx.txt" &
      perf_pid=$!
      sleep 0.5
      n=$(nginx_run 4096 16)
      kill -INT "$perf_pid" 2>/dev/null || true
      wait "$perf_pid" 2>/dev/null || true
      n_requests=$(awk -v r="$(ops "$n")" -v s="$run_seconds" 'BEGIN { print r * s }')
      n_switches=$(awk -F, '$3 == "context-switches" { print $1 }' "$work/perf-nginx.txt")
      n_cpu_ms=$(awk -F, '$3 == "task-clock" { print $1 }' "$work/perf-nginx.txt")
      measured[cost:nginx]=$(awk -v s="$n_switches" -v c="$n_cpu_ms" -v n="$n_requests" \
        'BEGIN { if (n > 0) printf "%.2f context switches and %.1f us of CPU", s / n, c * 1000 / n }')
    fi
  fi
fi

if ((${#rows[@]})); then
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
fi
if want cost; then
  echo "PREAD 4 KiB at 16 connections, from $cost_source: ${measured[cost:switches]} context" \
    "switches and ${measured[cost:cpu]} us of broker CPU per request (the load generator:" \
    "${measured[cost:client]} us of CPU per request)"
  [[ -z ${measured[cost:nginx]:-} ]] ||
    echo "nginx's workers, same requests under wrk: ${measured[cost:nginx]} per request"
fi

mem_value=
mem_how=
if want memory; then
  # Each hold runs on a fresh broker and leaves two lines in hold.txt: "hold connections files
  # resident-before resident-with-connections resident-with-files" (MiB), then the same in words.
  hold() { # connections files
    start_broker
    "$loadgen" --port "$broker_port" --op hold --connections "$1" --files "$2" \
      --broker-pid "$broker_pid" --file "$file" >"$work/hold.txt" || true
    sed -n 's/^# /  /p' "$work/hold.txt"
  }
  held() { sed -n 's/^hold //p' "$work/hold.txt"; }
  echo
  if ((fd_limit >= 111000)); then
    echo "memory: 10,000 idle connections and 100,000 open files at once (descriptor limit $fd_limit)"
    hold 10000 100000
    read -r c f _ _ mem_value <<<"$(held)"
    mem_how="measured with $c connections and $f files at once"
  else
    echo "memory: the descriptor limit ($fd_limit) does not allow 10,000 connections and" \
      "100,000 open files at once; each measured on a fresh broker, then added up"
    hold 10000 0
    read -r c _ c_before c_with _ <<<"$(held)"
    hold 10 100000
    read -r _ f _ f_conns f_with <<<"$(held)"
    read -r mem_value mem_how < <(awk -v c="$c" -v cb="$c_before" -v cw="$c_with" -v f="$f" \
      -v fc="$f_conns" -v fw="$f_with" 'BEGIN {
        per_c = c > 0 ? (cw - cb) / c : 0; per_f = f > 0 ? (fw - fc) / f : 0
        printf "%.1f extrapolated from %d connections (%.2f KiB each) and %d files (%.2f KiB each)\n",
          cb + 10000 * per_c + 100000 * per_f, c, per_c * 1024, f, per_f * 1024 }')
  fi
fi

# The goals: each with its figure and whether it is met.
echo
printf '%-72s %-12s %s\n' goal measured met
goal() { # description value comparison limit [unit]
  local verdict
  if [[ -z $2 ]]; then
    printf '%-72s %-12s %s\n' "$1" - "not run"
    return
  fi
  verdict=$(awk -v v="$2" -v l="$4" -v c="$3" \
    'BEGIN { ok = (c == ">=" ? v + 0 >= l + 0 : v + 0 <= l + 0); print (ok ? "yes" : "NO") }')
  printf '%-72s %-12s %s\n' "$1" "$2${5:-}" "$verdict"
}
ratio_of() { # key-of-the-measured key-of-the-reference
  local a=${measured[$1]:-} b=${measured[$2]:-}
  [[ -n $a && -n $b ]] || return 0
  awk -v a="$a" -v b="$b" 'BEGIN { if (b > 0) printf "%.2f", a / b }'
}
for conns in 1 16 64; do
  goal "PREAD 4 KiB >= 1.0x nginx at $(plural "$conns" connection)" \
    "$(ratio_of "pread:4096:$conns" "nginx:4096:$conns")" ">=" 1.0 x
done
goal "PREAD 64 KiB >= 0.9x nginx at 16 connections" \
  "$(ratio_of pread:65536:16 nginx:65536:16)" ">=" 0.9 x
goal "PREAD 1 MiB >= 0.9x nginx at 16 connections" \
  "$(ratio_of pread:1048576:16 nginx:1048576:16)" ">=" 0.9 x
for size in 4096 65536 1048576; do
  for conns in 1 16; do
    goal "APPEND $(size_label "$size") >= 0.8x the relay at $(plural "$conns" connection), depth 4" \
      "$(ratio_of "append:$size:$conns:4" "relay:$size:$conns:4")" ">=" 0.8 x
  done
done
nginx_scaling=$(ratio_of nginx:4096:16 nginx:4096:1)
goal "PREAD 4 KiB throughput from 1 to 16 connections >= 8x${nginx_scaling:+ (nginx: ${nginx_scaling}x)}" \
  "$(ratio_of pread:4096:16 pread:4096:1)" ">=" 8 x
goal "PREAD 4 KiB at 16 connections: context switches per request <= 2" \
  "${measured[cost:switches]:-}" "<=" 2
goal "PREAD 4 KiB at 16 connections: broker CPU per request <= 15 us" \
  "${measured[cost:cpu]:-}" "<=" 15 " us"
goal "10,000 idle connections + 100,000 open files < 1 GiB resident" "$mem_value" "<=" 1024 \
  " MiB"
[[ -z $mem_how ]] || echo "  (memory: $mem_how)"
echo "load at the end:$(uptime | sed 's/.*load average://')"
