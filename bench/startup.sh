#!/usr/bin/env bash
# Start-up benchmark, run on demand: the time from exec to the terminal
# screen's status line, and the peak memory (VmHWM) then, each as a ratio
# against named peers measured the same way in the same run:
#   C-Kermit     a terminal program: until CONNECT mode on a pty line is up
#                (its "Connecting to" line), no init file (-Y)
#   /bin/sh      printing one line
#   socat        relaying one line from a child
# Peers are named by absolute path: a PATH lookup can find a shim that is
# many times slower.
#
# Two harnesses, both with an 80x25 terminal:
#   pty    the command runs on a pseudo-terminal of its own; the time runs
#          from just before exec until the marker is read from the terminal
#          (the program has written it). The finer figure.
#   tmux   the command starts in a new window of a tmux server; the time runs
#          until capture-pane shows the marker, polled every few
#          milliseconds (tmux's own work is in every figure alike).
#
# The opening screen waits up to 3 s for a key; that wait is deliberate and
# not counted: a harmless key (Alt-minus, which no command uses) is sent
# every few milliseconds, so the wait ends as soon as it starts. The home
# directory's ZR.CNF has no modem initialisation string (that string goes
# out paced at 30 ms a character, also deliberate); a second home with the
# built-in settings is measured in the tmux harness as well.
#
#   bash bench/startup.sh [path/to/zr] [runs]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
ZR=${1:-$here/build/zr}
RUNS=${2:-10}
KERMIT=/usr/bin/kermit
SOCAT=/usr/bin/socat
PY=/usr/bin/python3
[ -x "$ZR" ] || { echo "no program at $ZR (build the zr target first)"; exit 1; }
[ -x "$KERMIT" ] || { echo "no C-Kermit at $KERMIT (Debian package ckermit)"; exit 1; }
ZR=$(realpath "$ZR")

SOCK="zr-bench-$$"
WORK=$(mktemp -d /tmp/zr-bench.XXXXXX)
T() { tmux -L "$SOCK" -f /dev/null "$@"; }
LINE_PIDS=()
cleanup()
{
    T kill-server 2>/dev/null || true
    local p
    for p in "${LINE_PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$WORK"
}
trap cleanup EXIT
T new-session -d -s keep -x 80 -y 25 "sleep 3600"
# The pty harness's terminal is of the type tmux gives its panes.
TERM=$(T show -gv default-terminal 2>/dev/null || true)
export TERM=${TERM:-tmux-256color}

# A pty pair of its own for each C-Kermit run (a line stays locked while a
# run that is ending still holds it), and C-Kermit's commands for it.
kermit_line()
{
    local name=$WORK/line$1 i
    "$SOCAT" pty,raw,echo=0,link="$name.near" pty,raw,echo=0,link="$name.far" </dev/null >/dev/null 2>&1 &
    LINE_PIDS+=($!)
    for ((i = 0; i < 50; i++)); do [ -e "$name.near" ] && break; sleep 0.1; done
}
kermit_cmds() { echo "set carrier-watch off, set line $WORK/line$1.near, set speed 115200, set flow none, connect"; }

mkdir -p "$WORK/default" "$WORK/nomi"
printf 'MI=\r\n' > "$WORK/nomi/ZR.CNF"

# ---- the pty harness: one run prints "milliseconds peak_kb" -----------------
pty_run()
{
    "$PY" - "$@" <<'PY'
import fcntl, os, pty, select, signal, struct, sys, termios, time
marker, key = sys.argv[1].encode(), bytes.fromhex(sys.argv[2]) if sys.argv[2] != "-" else b""
cmd = sys.argv[3:]
size = struct.pack("HHHH", 25, 80, 0, 0)
t0 = time.monotonic()
pid, fd = pty.fork()
if pid == 0:
    fcntl.ioctl(0, termios.TIOCSWINSZ, size)
    os.execv(cmd[0], cmd)
fcntl.ioctl(fd, termios.TIOCSWINSZ, size)
seen, tail, last_key, kb = None, b"", 0.0, 0
while time.monotonic() - t0 < 10:
    ready, _, _ = select.select([fd], [], [], 0.001)
    now = time.monotonic()
    if ready:
        try:
            data = os.read(fd, 65536)
        except OSError:
            break
        if not data:
            break
        tail = (tail + data)[-4096:]
        if marker in tail:
            seen = now
            break
    if key and now - last_key > 0.002:
        try:
            os.write(fd, key)
        except OSError:
            pass
        last_key = now
if seen is not None:
    try:
        for l in open(f"/proc/{pid}/status"):
            if l.startswith("VmHWM:"):
                kb = int(l.split()[1])
    except OSError:
        pass
# A hang-up first, as from a closed terminal: C-Kermit then takes its lock
# file away (it stays on after SIGTERM).
os.kill(pid, signal.SIGHUP)
for _ in range(100):
    if os.waitpid(pid, os.WNOHANG)[0]:
        break
    time.sleep(0.01)
else:
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
if seen is None:
    sys.exit("the marker never came: " + " ".join(cmd) + "\nit wrote: " + repr(tail[-300:]))
print("%.1f %d" % ((seen - t0) * 1000, kb))
PY
}

# ---- the tmux harness -------------------------------------------------------
# The process in the pane gets a hang-up, as from a closed terminal (C-Kermit
# then takes its lock file away; it stays on after SIGTERM), then the window
# goes.
end_pid()
{
    local i
    kill -HUP "$1" 2>/dev/null || return 0
    for ((i = 0; i < 100; i++)); do [ -d "/proc/$1" ] || return 0; sleep 0.01; done
}
now_ms() { echo $(($(date +%s%N) / 1000000)); }

tmux_run()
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
    end_pid "$pid"
    T kill-window -t keep:run 2>/dev/null || true
    echo "$((t1 - t0)) $kb"
}

for f in pty_zr pty_kermit pty_sh pty_socat tmux_default tmux_nomi tmux_kermit tmux_sh tmux_socat; do
    : > "$WORK/$f.txt"
done
for ((r = 0; r < RUNS; r++)); do
    kermit_line p$r
    kermit_line t$r
done
for ((r = 0; r < RUNS; r++)); do
    (cd "$WORK" && export ZRPATH=$WORK/nomi && pty_run "Alt-H=Help" 1b2d "$ZR" --com1=none) >> "$WORK/pty_zr.txt"
    pty_run "Connecting to" - "$KERMIT" -Y -C "$(kermit_cmds p$r)" >> "$WORK/pty_kermit.txt"
    pty_run READY - /bin/sh -c 'echo READY; exec /bin/sleep 60' >> "$WORK/pty_sh.txt"
    pty_run READY - "$SOCAT" -u SYSTEM:'echo READY; exec /bin/sleep 60' STDOUT >> "$WORK/pty_socat.txt"

    tmux_run "Alt-H=Help" "cd $WORK && exec env ZRPATH=$WORK/default $ZR --com1=none" >> "$WORK/tmux_default.txt"
    tmux_run "Alt-H=Help" "cd $WORK && exec env ZRPATH=$WORK/nomi $ZR --com1=none" >> "$WORK/tmux_nomi.txt"
    tmux_run "Connecting to" "exec $KERMIT -Y -C '$(kermit_cmds t$r)'" >> "$WORK/tmux_kermit.txt"
    tmux_run READY "exec /bin/sh -c 'echo READY; exec /bin/sleep 60'" >> "$WORK/tmux_sh.txt"
    tmux_run READY "exec $SOCAT -u SYSTEM:'echo READY; exec /bin/sleep 60' STDOUT" >> "$WORK/tmux_socat.txt"
done

median() { sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
col() { awk -v c="$2" '{print $c}' "$WORK/$1.txt" | median; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b > 0) printf "%.2f", a / b; else print "inf"}'; }
# One line: label, then the figure with its ratios to the harness's peers.
report()
{
    local h=$1 f=$2 label=$3 ms kb
    ms=$(col "$f" 1); kb=$(col "$f" 2)
    printf '  %-44s %7s ms (x%s kermit, x%s sh, x%s socat)   VmHWM %6s kB (x%s kermit)\n' "$label" "$ms" \
        "$(ratio "$ms" "$(col ${h}_kermit 1)")" "$(ratio "$ms" "$(col ${h}_sh 1)")" "$(ratio "$ms" "$(col ${h}_socat 1)")" \
        "$kb" "$(ratio "$kb" "$(col ${h}_kermit 2)")"
}
echo "runs: $RUNS (medians), TERM=$TERM, 80x25; zr: exec to its status line, the opening wait skipped by a key"
echo "pty harness (exec to the marker written):"
report pty pty_zr "zr, no modem init string"
for p in kermit sh socat; do
    printf '  %-44s %7s ms   VmHWM %6s kB\n' "$p" "$(col pty_$p 1)" "$(col pty_$p 2)"
done
echo "tmux harness (new window to the marker on the pane):"
report tmux tmux_nomi "zr, no modem init string"
report tmux tmux_default "zr, built-in settings (init string paced)"
for p in kermit sh socat; do
    printf '  %-44s %7s ms   VmHWM %6s kB\n' "$p" "$(col tmux_$p 1)" "$(col tmux_$p 2)"
done
