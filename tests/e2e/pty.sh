#!/usr/bin/env bash
# COM1 on a pty (one end of a socat pty pair; the test plays the other):
# what the far end writes shows on the screen; typed keys come out at the
# far end, all of them, no faster than the programmed 1200 bit/s; when the
# far end goes away zr keeps running, answers keys and does not spin;
# Alt-X, Y ends it with exit code 0 and the terminal restored.
source "$(dirname "$0")/zr_tmux.bash"

command -v socat >/dev/null || fail "socat is needed"
socat pty,raw,echo=0,link="$WORK/a" pty,raw,echo=0,link="$WORK/b" 2>"$WORK/socat.log" &
SOCAT_PID=$!
EXTRA_PIDS+=("$SOCAT_PID")
for _ in $(seq 50); do [ -e "$WORK/a" ] && [ -e "$WORK/b" ] && break; sleep 0.1; done
[ -e "$WORK/b" ] || fail "socat made no pty pair"

# The far end: everything from zr, with the time each piece came.
python3 - "$WORK/b" "$WORK/far.bin" "$WORK/far.times" <<'PY' &
import os, sys, time
fd = os.open(sys.argv[1], os.O_RDONLY | os.O_NOCTTY)
with open(sys.argv[2], "wb") as data, open(sys.argv[3], "w") as times:
    end = time.time() + 120
    while time.time() < end:
        try:
            got = os.read(fd, 4096)
        except OSError:
            break
        if not got:
            break
        data.write(got); data.flush()
        times.write(f"{time.time():.6f} {len(got)}\n"); times.flush()
PY
EXTRA_PIDS+=($!)

start_shell
start_zr "--com1=$WORK/a"

printf 'FROM THE FAR END \xc9\xcd\xbb\r\n' > "$WORK/b"
wait_for "FROM THE FAR END ╔═╗" || fail "the far end's bytes did not show"
wait_status "│CD│" 50 || fail "no carrier shown while the far end is open"

# 240 characters typed at once: at 1200 bit/s (10 bits a character) they
# need 2 s on the line.
typed=$(for i in $(seq 24); do printf 'line%03d-ab' "$i"; done)
[ ${#typed} -eq 240 ] || fail "the test text is ${#typed} characters"
# What came before (the modem init string at start-up) is set aside.
sleep 1
before=$(stat -c %s "$WORK/far.bin")
pieces=$(wc -l < "$WORK/far.times")
start=$(date +%s.%N)
T send-keys -t main -l "$typed"
for _ in $(seq 200); do [ "$(stat -c %s "$WORK/far.bin")" -ge $((before + 240)) ] && break; sleep 0.1; done
sleep 0.3                                   # nothing more may follow
got=$(tail -c +$((before + 1)) "$WORK/far.bin")
[ "$got" = "$typed" ] || fail "the far end got other bytes: $(printf %s "$got" | od -c | head -20)"
first=$(sed -n "$((pieces + 1))p" "$WORK/far.times" | cut -d' ' -f1)
last=$(tail -n 1 "$WORK/far.times" | cut -d' ' -f1)
awk -v s="$start" -v f="$first" -v l="$last" 'BEGIN {
    printf "240 typed characters: all arrived; %.2f s from typing to the last, %.1f chars/s between first and last (line rate 120)\n",
        l - s, 239 / (l - f) }'
awk -v s="$start" -v l="$last" 'BEGIN {exit !(l - s >= 1.5)}' || fail "240 characters arrived faster than 1200 bit/s allows"

# The far end goes away.
kill "$SOCAT_PID"
wait "$SOCAT_PID" 2>/dev/null || true
sleep 0.5
wait_status_gone "│CD│" 50 || fail "carrier still shown after the far end went away"
pid=$(zr_pid)
[ -n "$pid" ] || fail "zr ended when the far end went away"
ns0=$(cpu_ns "$pid"); t0=$(date +%s%N)
sleep 3
ns1=$(cpu_ns "$pid"); t1=$(date +%s%N)
pct=$(awk -v c=$((ns1 - ns0)) -v w=$((t1 - t0)) 'BEGIN {printf "%.2f", 100 * c / w}')
echo "after the far end went away: ${pct}% of a core"
awk -v p="$pct" 'BEGIN {exit !(p < 10)}' || fail "zr spins on a vanished line: ${pct}%"
T send-keys -t main M-h
wait_for "Select a command or Alt-W to clear screen." || fail "no help screen after the line went away"
T send-keys -t main M-w
wait_gone "Exit program ..... Alt-X" || fail "Alt-W left the help text"

T send-keys -t main M-x
wait_for "Exit Program?" || fail "no exit question"
T send-keys -t main y
check_ended 0
echo "pty: ok"
