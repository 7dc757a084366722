#!/usr/bin/env bash
# Start-up benchmark, run on demand: the time from launching zr in a tmux
# pane until its terminal screen shows the status line, and its peak memory
# (VmHWM) there, each as a ratio against a named peer measured the same way
# in the same run: python3 printing one line in the same kind of pane.
#
# The opening screen waits up to 3 s for a key; that wait is deliberate and
# not counted: a harmless key (Alt-minus, which no command uses) is sent
# every few milliseconds, so the wait ends as soon as it starts.
#
#   bash bench/startup.sh [path/to/zr] [runs]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
ZR=${1:-$here/build/zr}
RUNS=${2:-10}
[ -x "$ZR" ] || { echo "no program at $ZR (build the zr target first)"; exit 1; }

SOCK="zr-bench-$$"
WORK=$(mktemp -d /tmp/zr-bench.XXXXXX)
T() { tmux -L "$SOCK" -f /dev/null "$@"; }
trap 'T kill-server 2>/dev/null || true; rm -rf "$WORK"' EXIT
T new-session -d -s keep -x 80 -y 25 "sleep 3600"

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# One run: start the command in a new window, press the harmless key until
# the marker shows, print "milliseconds peak_kb".
one_run()
{
    local marker=$1 cmd=$2 t0 t1 pid kb=0 i
    t0=$(now_ms)
    T new-window -d -t keep -n run "$cmd"
    for ((i = 0; i < 2000; i++)); do
        if T capture-pane -p -t keep:run 2>/dev/null | grep -qF -- "$marker"; then
            break
        fi
        T send-keys -t keep:run M-- 2>/dev/null || true
        sleep 0.005
    done
    t1=$(now_ms)
    pid=$(T display -p -t keep:run '#{pane_pid}')
    kb=$(awk '/^VmHWM/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)
    T kill-window -t keep:run
    echo "$((t1 - t0)) $kb"
}

median() { sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

mkdir -p "$WORK/home"
zr_cmd="cd $WORK && exec env ZRPATH=$WORK/home $ZR --com1=none"
peer_cmd="exec python3 -c 'import time; print(\"READY\", flush=True); time.sleep(60)'"

: > "$WORK/zr"; : > "$WORK/peer"
for ((r = 0; r < RUNS; r++)); do
    one_run "Alt-H=Help" "$zr_cmd" >> "$WORK/zr"
    one_run "READY" "$peer_cmd" >> "$WORK/peer"
done

zr_ms=$(awk '{print $1}' "$WORK/zr" | median)
zr_kb=$(awk '{print $2}' "$WORK/zr" | median)
peer_ms=$(awk '{print $1}' "$WORK/peer" | median)
peer_kb=$(awk '{print $2}' "$WORK/peer" | median)

echo "runs: $RUNS (medians)"
echo "start to terminal screen: zr ${zr_ms} ms, peer (python3 first line) ${peer_ms} ms, ratio $(awk -v a="$zr_ms" -v b="$peer_ms" 'BEGIN {printf "%.2f", a / b}')"
echo "peak memory (VmHWM):      zr ${zr_kb} kB, peer (python3) ${peer_kb} kB, ratio $(awk -v a="$zr_kb" -v b="$peer_kb" 'BEGIN {printf "%.2f", a / b}')"
