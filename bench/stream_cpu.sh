#!/usr/bin/env bash
# Processor used by zr while a 115200 bit/s line streams BBS-like traffic to
# the tty display in an 80x25 tmux pane. The peer in the same run is the
# tmux server drawing the pane. Usage: bench/stream_cpu.sh [path/to/zr]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
zr=${1:-$here/build/zr}
shared=${ZR_SHARED:-$here/../shared}
stream=${ZR_BENCH_STREAM:-/tmp/zr_bbs_seed1_16m.bin}
[ -f "$stream" ] || python3 "$shared/bench/gen_bbs_stream.py" --seed 1 --size 16777216 -o "$stream" >/dev/null 2>&1
tmp=$(mktemp -d)
sock=zr-bench-$$
pids=()
cleanup() {
  tmux -L "$sock" kill-server 2>/dev/null || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

# A server that sends the stream as fast as the line takes it.
python3 - "$stream" "$tmp/port" <<'PY' &
import socket, sys, time
data = open(sys.argv[1], 'rb').read()
srv = socket.socket(); srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(('127.0.0.1', 0)); srv.listen(1)
open(sys.argv[2], 'w').write(str(srv.getsockname()[1]))
c, _ = srv.accept()
sent = 0
try:
    while True:
        sent += c.send(data[sent % len(data):sent % len(data) + 4096])
except OSError:
    pass
PY
pids+=($!)
for _ in $(seq 50); do [ -s "$tmp/port" ] && break; sleep 0.1; done
port=$(cat "$tmp/port")
printf 'BA=115200\r\nMB=115200\r\n' > "$tmp/ZR.CNF"

tmux -L "$sock" new-session -d -x 80 -y 25 \
  "ZRPATH=$tmp $zr --com1=tcp:127.0.0.1:$port"
sleep 6
zpid=$(pgrep -n -x zr)
tpid=$(tmux -L "$sock" display-message -p '#{pid}')
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)
z0=$(ticks "$zpid"); t0=$(ticks "$tpid"); w0=$(date +%s.%N)
sleep 20
z1=$(ticks "$zpid"); t1=$(ticks "$tpid"); w1=$(date +%s.%N)
awk -v z=$((z1 - z0)) -v t=$((t1 - t0)) -v a="$w0" -v b="$w1" -v hz="$hz" 'BEGIN {
  el = b - a
  printf "over %.1f s, the line at 115200 bit/s (its rate: bench_line)\n", el
  printf "zr:          %.2f%% of a core\n", 100 * z / hz / el
  printf "tmux server: %.2f%% of a core (peer)\n", 100 * t / hz / el
  if (t > 0) printf "ratio zr / tmux: %.2f\n", z / t
}'
