#!/usr/bin/env bash
# Start-up benchmark, run on demand: the time from launching zr in a tmux
# pane until its terminal screen shows the status line, and its peak memory
# (VmHWM) there, each as a ratio against named peers measured the same way
# in the same run, in the same kind of pane: /bin/sh printing one line, and
# socat relaying one line from a child to the pane. Peers are named by
# absolute path: a PATH lookup can find a shim that is many times slower.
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
ZR=$(realpath "$ZR")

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
    T new-window -d -t keep: -n run "$cmd"
    for ((i = 0; i < 2000; i++)); do
        if T capture-pane -p -t keep:run 2>/dev/null | grep -qF -- "$marker"; then
            break
        fi
        T send-keys -t keep:run M-- 2>/dev/null || { echo "the program ended early" >&2; exit 1; }
        sleep 0.005
    done
    t1=$(now_ms)
    pid=$(T display -p -t keep:run '#{pane_pid}')
    kb=$(awk '/^VmHWM/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)
    T kill-window -t keep:run
    echo "$((t1 - t0)) $kb"
}

median() { sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

# Two homes: the built-in settings, whose modem initialisation string goes
# out paced at 30 ms a character (also deliberate), and one whose ZR.CNF
# has no initialisation string.
mkdir -p "$WORK/default" "$WORK/nomi"
printf 'MI=\r\n' > "$WORK/nomi/ZR.CNF"
zr_default="cd $WORK && exec env ZRPATH=$WORK/default $ZR --com1=none"
zr_nomi="cd $WORK && exec env ZRPATH=$WORK/nomi $ZR --com1=none"
sh_cmd="exec /bin/sh -c 'echo READY; exec /bin/sleep 60'"
socat_cmd="exec /usr/bin/socat -u SYSTEM:'echo READY; exec /bin/sleep 60' STDOUT"

: > "$WORK/default.txt"; : > "$WORK/nomi.txt"; : > "$WORK/sh.txt"; : > "$WORK/socat.txt"
for ((r = 0; r < RUNS; r++)); do
    one_run "Alt-H=Help" "$zr_default" >> "$WORK/default.txt"
    one_run "Alt-H=Help" "$zr_nomi" >> "$WORK/nomi.txt"
    one_run "READY" "$sh_cmd" >> "$WORK/sh.txt"
    one_run "READY" "$socat_cmd" >> "$WORK/socat.txt"
done

col() { awk -v c="$2" '{print $c}' "$WORK/$1.txt" | median; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
echo "runs: $RUNS (medians); each figure with its ratio to /bin/sh and to socat in the same pane"
for p in sh socat; do
    echo "$p: start to its line $(col $p 1) ms, VmHWM $(col $p 2) kB"
done
for v in default nomi; do
    ms=$(col $v 1); kb=$(col $v 2)
    label="built-in settings (init string paced 30 ms a character)"
    [ $v = nomi ] && label="no modem init string"
    echo "$label: start to terminal screen ${ms} ms (x$(ratio "$ms" "$(col sh 1)") sh, x$(ratio "$ms" "$(col socat 1)") socat); VmHWM ${kb} kB (x$(ratio "$kb" "$(col sh 2)") sh, x$(ratio "$kb" "$(col socat 2)") socat)"
done
