#!/usr/bin/env bash
# Processor used by the sdl display, run on demand, beside the tty display
# in the same run:
#  1. streaming: two copies of zr each take the reference BBS stream on a
#     115200 bit/s line at the same time, one with --display=sdl in a window
#     under Xvfb, one with the tty display in an 80x25 tmux pane. Reported:
#     each zr's share of a core, and each with the peer that puts its
#     picture on the screen (the X server, the tmux server), and the ratios.
#  2. idle: the sdl window open on a quiet line, with the keyboard (the
#     cursor blinking) and without it (the cursor steady); zr's share of a
#     core and its wake-ups a second, beside the tty display's.
# Needs Xvfb, xdotool and xwininfo (x11-utils).
#
#   bash bench/sdl_cpu.sh [path/to/zr] [seconds]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
ZR=${1:-$here/build/zr}
SECS=${2:-20}
[ -x "$ZR" ] || { echo "no program at $ZR (build the zr target first)"; exit 1; }
ZR=$(realpath "$ZR")
shared=${ZR_SHARED:-$here/../shared}
[ -d "$shared" ] || shared=$here/../../shared   # from a worktree beside the main one
stream=${ZR_BENCH_STREAM:-/tmp/zr_bbs_seed1_16m.bin}
[ -f "$stream" ] || python3 "$shared/bench/gen_bbs_stream.py" --seed 1 --size 16777216 -o "$stream" >/dev/null 2>&1

SOCK="zr-bench-$$"
WORK=$(mktemp -d /tmp/zr-bench.XXXXXX)
PIDS=()
T() { tmux -L "$SOCK" -f /dev/null "$@"; }
cleanup()
{
    T kill-server 2>/dev/null || true
    local p
    for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$WORK"
}
trap cleanup EXIT

wait_file() { local i; for ((i = 0; i < 100; i++)); do [ -s "$1" ] && return 0; sleep 0.1; done; return 1; }
# CPU time of a process and its threads in nanoseconds.
cpu_ns() { local s=0 v t; for t in /proc/"$1"/task/*/schedstat; do read -r v _ < "$t" || v=0; s=$((s + v)); done; echo "$s"; }
wakeups() { cat /proc/"$1"/task/*/status | awk '/^(non)?voluntary_ctxt_switches/ {s += $2} END {print s}'; }

exec 3>"$WORK/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
XPID=$!
PIDS+=($XPID)
exec 3>&-
wait_file "$WORK/display" || { echo "Xvfb did not start"; exit 1; }
DPY=:$(tr -d '\n' < "$WORK/display")

# A server that sends the stream as fast as each line takes it, to each
# connection; with "quiet" it sends nothing.
start_server()
{
    python3 - "$stream" "$1" "$2" <<'PY' &
import socket, sys, threading
data = open(sys.argv[1], 'rb').read()
quiet = sys.argv[3] == 'quiet'
srv = socket.socket(); srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(('127.0.0.1', 0)); srv.listen(4)
open(sys.argv[2], 'w').write(str(srv.getsockname()[1]))
def serve(c):
    sent = 0
    try:
        if quiet:
            c.recv(1)
        while not quiet:
            sent += c.send(data[sent % len(data):sent % len(data) + 4096])
    except OSError:
        pass
while True:
    c, _ = srv.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
PY
    PIDS+=($!)
    wait_file "$1" || { echo "the stream server did not start"; exit 1; }
}

# zr with the tty display in a tmux pane, and with the sdl display; their pids.
run_pair()
{
    local port=$1
    mkdir -p "$WORK/tty" "$WORK/sdl"
    printf 'BA=115200\r\nMB=115200\r\n' > "$WORK/tty/ZR.CNF"
    printf 'BA=115200\r\nMB=115200\r\n' > "$WORK/sdl/ZR.CNF"
    T new-session -d -s tty -x 80 -y 25 "ZRPATH=$WORK/tty $ZR --no-sound --com1=tcp:127.0.0.1:$port"
    DISPLAY=$DPY ZRPATH=$WORK/sdl "$ZR" --display=sdl --no-sound --com1=tcp:127.0.0.1:"$port" >/dev/null 2>&1 &
    SDL_PID=$!
    PIDS+=($SDL_PID)
    local pane
    pane=$(T display -p -t tty '#{pane_pid}')
    TTY_PID=$pane
    # The pane runs zr itself (no shell in between) when it was exec'd; else its child.
    if [ "$(cat /proc/"$pane"/comm)" != zr ]; then
        TTY_PID=$(awk '{print $1}' /proc/"$pane"/task/"$pane"/children)
    fi
    TMUX_PID=$(T display -p -t tty '#{pid}')
}

measure()
{
    local label=$1
    local z0 s0 t0 x0 zw0 sw0 w0 z1 s1 t1 x1 zw1 sw1 w1
    z0=$(cpu_ns "$SDL_PID"); s0=$(cpu_ns "$TTY_PID"); t0=$(cpu_ns "$TMUX_PID"); x0=$(cpu_ns "$XPID")
    zw0=$(wakeups "$SDL_PID"); sw0=$(wakeups "$TTY_PID"); w0=$(date +%s.%N)
    sleep "$SECS"
    z1=$(cpu_ns "$SDL_PID"); s1=$(cpu_ns "$TTY_PID"); t1=$(cpu_ns "$TMUX_PID"); x1=$(cpu_ns "$XPID")
    zw1=$(wakeups "$SDL_PID"); sw1=$(wakeups "$TTY_PID"); w1=$(date +%s.%N)
    awk -v l="$label" -v z=$((z1 - z0)) -v s=$((s1 - s0)) -v t=$((t1 - t0)) -v x=$((x1 - x0)) \
        -v zw=$((zw1 - zw0)) -v sw=$((sw1 - sw0)) -v a="$w0" -v b="$w1" 'BEGIN {
      el = (b - a) * 1e9
      printf "%s, over %.1f s:\n", l, el / 1e9
      printf "  zr --display=sdl: %6.3f%% of a core, %6.1f wake-ups/s; with Xvfb: %6.3f%%\n", 100 * z / el, zw * 1e9 / el, 100 * (z + x) / el
      printf "  zr tty in tmux:   %6.3f%% of a core, %6.1f wake-ups/s; with the tmux server: %6.3f%%\n", 100 * s / el, sw * 1e9 / el, 100 * (s + t) / el
      if (s > 0) printf "  ratio zr sdl / zr tty: %.2f\n", z / s
      if (s + t > 0) printf "  ratio (zr sdl + Xvfb) / (zr tty + tmux): %.2f\n", (z + x) / (s + t)
    }'
}

start_server "$WORK/port.stream" stream
run_pair "$(cat "$WORK/port.stream")"
sleep 6   # past the opening screen, the stream flowing
measure "streaming the reference BBS stream at 115200 bit/s"
T kill-server 2>/dev/null || true
kill "$SDL_PID" 2>/dev/null || true
wait "$SDL_PID" 2>/dev/null || true
rm -rf "$WORK/tty" "$WORK/sdl"

start_server "$WORK/port.quiet" quiet
run_pair "$(cat "$WORK/port.quiet")"
sleep 6
X() { DISPLAY=$DPY xdotool "$@"; }
win=$(X search --name "^ZR Volta$" | head -n 1)
X windowfocus --sync "$win"
sleep 1
measure "idle on a quiet line, the window with the keyboard: the cursor blinking (8.75 changes a second)"
X windowfocus --sync "$(DISPLAY=$DPY xwininfo -root | awk '/Window id:/ {print $4}')"
sleep 1
measure "idle on a quiet line, the window without the keyboard: the cursor steady"
