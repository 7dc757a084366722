#!/usr/bin/env bash
# Processor and wake-ups while the reference BBS stream arrives at 115200
# bit/s (11520 bytes a second, paced) on a pty and is shown in an 80x25 tmux
# pane, run on demand; or, with the mode "idle", while the same line stays
# open and quiet. Measured for the zr this script started (by its PID) and,
# in the same run and the same kind of pane, for peers doing the same job:
# C-Kermit in CONNECT mode on the pty (a terminal program), socat relaying
# the pty to the pane, and cat of the pty. Each figure is the median of RUNS
# runs of SECONDS seconds; processor time from the scheduler's per-thread
# statistics, wake-ups as context switches of all threads (voluntary and
# involuntary), zr's also per thread. Peers are started by absolute path.
#
#   bash bench/stream_cpu.sh [path/to/zr] [runs] [seconds] [stream|idle]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
ZR=$(realpath "${1:-$here/build/zr}")
RUNS=${2:-5}
SECONDS_MEASURED=${3:-10}
MODE=${4:-stream}
KERMIT=/usr/bin/kermit
SOCAT=/usr/bin/socat
CAT=/bin/cat
PY=/usr/bin/python3
shared=${ZR_SHARED:-$here/../shared}
stream=${ZR_BENCH_STREAM:-/tmp/zr_bbs_seed1_16m.bin}
[ -x "$ZR" ] || { echo "no program at $ZR (build the zr target first)"; exit 1; }
[ -x "$KERMIT" ] || { echo "no C-Kermit at $KERMIT (Debian package ckermit)"; exit 1; }
case $MODE in stream|idle) ;; *) echo "mode: stream or idle"; exit 1 ;; esac
[ -f "$stream" ] || "$PY" "$shared/bench/gen_bbs_stream.py" --seed 1 --size 16777216 -o "$stream" >/dev/null 2>&1

WORK=$(mktemp -d /tmp/zr-stream.XXXXXX)
SOCK="zr-stream-$$"
T() { tmux -L "$SOCK" -f /dev/null "$@"; }
PIDS=()
cleanup()
{
    T kill-server 2>/dev/null || true
    local p
    for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$WORK"
}
trap cleanup EXIT
T new-session -d -s keep -x 80 -y 25 "sleep 3600"

# A pty pair; the far end gets the stream paced at 11520 bytes a second, from
# the moment the near end has been opened (so no reader misses the start).
# In idle mode the far end is held open and sends nothing.
start_line()
{
    local name=$1
    "$SOCAT" pty,raw,echo=0,link="$WORK/$name.near" pty,raw,echo=0,link="$WORK/$name.far" 2>/dev/null &
    PIDS+=($!)
    local i
    for ((i = 0; i < 50; i++)); do [ -e "$WORK/$name.far" ] && break; sleep 0.1; done
    if [ "$MODE" = idle ]; then
        "$PY" -c 'import os, sys, time; fd = os.open(sys.argv[1], os.O_WRONLY | os.O_NOCTTY); time.sleep(3600)' "$WORK/$name.far" &
        PIDS+=($!)
        return
    fi
    "$PY" - "$stream" "$WORK/$name.far" <<'PY' &
import os, sys, time
data = open(sys.argv[1], "rb").read()
fd = os.open(sys.argv[2], os.O_WRONLY | os.O_NOCTTY)
rate, step = 11520.0, 0.01
t0 = time.monotonic()
sent = 0
while True:
    due = int((time.monotonic() - t0) * rate)
    if due > sent:
        n = due - sent
        off = sent % len(data)
        chunk = data[off:off + n]
        os.write(fd, chunk)
        sent += len(chunk)
    time.sleep(step)
PY
    PIDS+=($!)
}

# Scheduler nanoseconds and context switches of a process, all threads.
cpu_ns() { local s=0 t v; for t in /proc/"$1"/task/*/schedstat; do read -r v _ < "$t" || v=0; s=$((s + v)); done; echo "$s"; }
switches() { cat /proc/"$1"/task/*/status 2>/dev/null | awk '/^(non)?voluntary_ctxt_switches/ {s += $2} END {print s + 0}'; }
# One line a thread: its id, voluntary and involuntary switches.
per_thread() { local t; for t in /proc/"$1"/task/*; do awk -v id="${t##*/}" '/^voluntary_ctxt/ {v = $2} /^nonvoluntary_ctxt/ {n = $2} END {print id, v, n}' "$t/status"; done; }

# Measure the process running in a window for SECONDS_MEASURED after a
# settling second; prints "percent wakeups_per_s".
measure()
{
    local pid=$1 c0 c1 w0 w1 t0 t1
    sleep 2
    c0=$(cpu_ns "$pid"); w0=$(switches "$pid"); t0=$(date +%s%N)
    [ -n "${THREADS_OUT:-}" ] && per_thread "$pid" > "$THREADS_OUT.0"
    sleep "$SECONDS_MEASURED"
    c1=$(cpu_ns "$pid"); w1=$(switches "$pid"); t1=$(date +%s%N)
    if [ -n "${THREADS_OUT:-}" ]; then
        per_thread "$pid" > "$THREADS_OUT.1"
        echo $((t1 - t0)) > "$THREADS_OUT.ns"
    fi
    awk -v c=$((c1 - c0)) -v w=$((w1 - w0)) -v t=$((t1 - t0)) 'BEGIN {printf "%.3f %.1f\n", 100 * c / t, w * 1e9 / t}'
}

# The process in the pane gets a hang-up, as from a closed terminal (C-Kermit
# then takes its lock file away; it stays on after SIGTERM), then the window
# goes.
end_window()
{
    local i
    if kill -HUP "$1" 2>/dev/null; then
        for ((i = 0; i < 100; i++)); do [ -d "/proc/$1" ] || break; sleep 0.01; done
    fi
    T kill-window -t keep:run 2>/dev/null || true
}

run_window()
{
    local cmd=$1
    T new-window -d -t keep: -n run "$cmd"
    sleep 0.3
    T display -p -t keep:run '#{pane_pid}'
}

printf 'BA=115200\r\nMB=115200\r\nMI=\r\n' > "$WORK/ZR.CNF"
: > "$WORK/zr.txt"; : > "$WORK/kermit.txt"; : > "$WORK/socat.txt"; : > "$WORK/cat.txt"
for ((r = 0; r < RUNS; r++)); do
    start_line "zr$r"
    # A cable (-C): the line's text goes to the terminal screen at once,
    # with no phone directory opened over it at start.
    pid=$(run_window "cd $WORK && exec env ZRPATH=$WORK $ZR -C --com1=$WORK/zr$r.near")
    sleep 4   # the opening screen
    THREADS_OUT="$WORK/threads$r" measure "$pid" >> "$WORK/zr.txt"
    end_window "$pid"

    # No init file (-Y); no carrier on a pty; the line as fast as zr's.
    start_line "kermit$r"
    pid=$(run_window "exec $KERMIT -Y -C 'set carrier-watch off, set line $WORK/kermit$r.near, set speed 115200, set flow none, connect'")
    measure "$pid" >> "$WORK/kermit.txt"
    end_window "$pid"

    start_line "socat$r"
    pid=$(run_window "exec $SOCAT -u OPEN:$WORK/socat$r.near,rawer STDOUT")
    measure "$pid" >> "$WORK/socat.txt"
    end_window "$pid"

    start_line "cat$r"
    pid=$(run_window "stty -F $WORK/cat$r.near raw -echo; exec $CAT $WORK/cat$r.near")
    measure "$pid" >> "$WORK/cat.txt"
    end_window "$pid"
done

median() { sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
col() { awk -v c="$2" '{print $c}' "$WORK/$1.txt" | median; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b > 0) printf "%.1f", a / b; else if (a > 0) print "inf"; else print "-, both none"}'; }
zc=$(col zr 1); zw=$(col zr 2)
if [ "$MODE" = idle ]; then
    echo "a pty line held open and quiet, the program in an 80x25 tmux pane"
else
    echo "the reference BBS stream at 115200 bit/s (11520 bytes/s, paced) on a pty, shown in an 80x25 tmux pane"
fi
echo "medians of $RUNS runs of $SECONDS_MEASURED s"
echo "zr's threads in its first run (the main thread first), wake-ups a second:"
join "$WORK/threads0.0" "$WORK/threads0.1" | awk -v ns="$(cat "$WORK/threads0.ns")" -v main="$(head -n 1 "$WORK/threads0.0" | cut -d' ' -f1)" '
    {printf "  thread %s%s: %.0f voluntary, %.0f involuntary\n", $1, ($1 == main ? " (main)" : ""), ($4 - $2) * 1e9 / ns, ($5 - $3) * 1e9 / ns}'
echo "zr:    ${zc}% of a core, ${zw} wake-ups/s"
for peer in kermit socat cat; do
    pc=$(col $peer 1); pw=$(col $peer 2)
    echo "$peer:  ${pc}% of a core, ${pw} wake-ups/s   (zr / $peer: cpu $(ratio "$zc" "$pc"), wake-ups $(ratio "$zw" "$pw"))"
done
