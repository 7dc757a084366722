#!/usr/bin/env bash
# Scripts against the test board through the virtual modem. A log-on script
# named on the command line dials a directory entry by name, answers the
# prompts (the password is the entry's, typed by an immediate macro),
# answers every "More?" by WHEN, writes its own call-log lines, leaves the
# board and hangs up. WAIT times out against a silent board but never
# against a chatty one. A directory entry's script runs after its CONNECT.
# Esc in a called script cancels it and its caller; while that script
# waits, zr uses under 1% of a core (the figure is printed).
source "$(dirname "$0")/zr_tmux.bash"

start_bbs --log "$WORK/bbs.log" --silence 4 --chatter 4
mkdir -p "$WORK/home"
printf 'LG=TRUE\r\nBA=19200\r\nMB=115200\r\n' > "$WORK/home/ZR.CNF"
printf '555-0100 = 127.0.0.1:%s\n' "$BBS_TELNET_PORT" > "$WORK/home/MODEM.PHN"

# The directory: one entry with the board's number, its password and script.
python3 - "$WORK/home/ZR.DIR" <<'PY'
import struct, sys
header = bytearray(128)
header[2:2 + 15] = b"ZR VOLTA 15.00\0"
def text(s, n):
    b = s.encode()[: n - 1]
    return b + bytes(n - len(b))
def entry(name, phone, password, script):
    e = bytearray(256)
    e[0] = 0                          # in use
    e[1] = 0x20                       # not marked
    e[2:33] = text(name, 31)
    e[43:74] = text(password, 31)
    e[88:103] = text(phone, 15)
    e[103:112] = text("", 9)
    struct.pack_into("<I", e, 118, 19200)
    e[122], e[123], e[124] = 0, 8, 1  # N 8 1
    e[125] = 0x1B                     # no transfer method
    e[126:139] = text(script, 13)
    return e
empty = bytearray(256); empty[0] = 1
page = (entry("Volta Test BBS", "555-0100", "SECRET", "") +
        entry("Scripted Board", "555-0100", "SECRET", "ENTRY") + empty * 14)
open(sys.argv[1], "wb").write(header + page)
PY

cat > "$WORK/LOGON.SCR" <<'SCR'
; log on to the test board
LOG script starting
DDIAL volta
WAIT 20 FOR Name:
SENDLN Tester
WAIT 10 FOR Password:
FUNCTION I %P|
WHEN More? " "
WAIT 20 FOR Command:
SEND T
WAIT 30 FOR Command:
WRITELN
WRITELN "logged on: fail=" %FAIL
SEND S
WAIT 2 FOR Awake.
WRITELN "silent board: fail=" %FAIL
WAIT 10 FOR Command:
SEND C
WAIT 2 FOR never
WRITELN "chatty board: fail=" %FAIL
SEND G
WAIT 10 FOR Goodbye!
HANG-UP
LOG script done
END
SCR

cat > "$WORK/ENTRY.SCR" <<'SCR'
WAIT 20 FOR Name:
SENDLN Tester
WAIT 10 FOR Password:
FUNCTION I %P|
WHEN More? " "
WAIT 20 FOR Command:
WRITELN
WRITELN "entry script: fail=" %FAIL
SEND G
WAIT 10 FOR Goodbye!
HANG-UP
SCR

cat > "$WORK/OUTER.SCR" <<'SCR'
CALL INNER
WRITELN "outer goes on"
SCR
cat > "$WORK/INNER.SCR" <<'SCR'
WRITELN "inner waits"
WAIT 60 FOR never
SCR

start_shell
KEEP_DIR=1 start_zr --com1=modem LOGON
wait_for "CONNECT with Volta Test BBS" 300 || fail "the script did not dial the entry"
wait_for "logged on: fail=0" 400 || fail "the log-on did not reach the main menu"
grep -q "logged on" "$WORK/bbs.log" || fail "the board did not log the caller on"
wait_for "ERROR: Timeout waiting for {Awake.}" 100 || fail "WAIT did not time out against silence"
wait_for "silent board: fail=1" 50 || fail "FAIL was not set by the timeout"
wait_for "chatty board: fail=1" 200 || fail "WAIT against chatter did not end"
# The chatter (every half second for 4 s) comes before the timeout message.
screen_dump | awk '/chatter/ {c = NR} /Timeout waiting for \{never\}/ {t = NR} END {exit !(c && t > c)}' ||
    fail "WAIT timed out while the board was still chattering"
wait_for "Goodbye!" 100 || fail "the script did not log off"
wait_gone "│CD│" 100 || true
grep -q "; script starting" "$WORK/home/ZR.LOG" || fail "the script's first LOG line is missing"
grep -q "; script done" "$WORK/home/ZR.LOG" || fail "the script's last LOG line is missing"
grep -q "CONNECT .*Volta Test BBS" "$WORK/home/ZR.LOG" || fail "the connection was not logged"

# A directory entry that names a script runs it after its CONNECT.
wait_status_gone "SCR" 100 || fail "the log-on script did not end"
T send-keys -t main M-d
wait_for "Phone Dir: ZR" || fail "Alt-D did not open the directory"
T send-keys -t main Home Down Enter
wait_for "entry script: fail=0" 200 || fail "the entry's script did not log on"
wait_for "Goodbye!" 100 || fail "the entry's script did not log off"
[ "$(grep -c "logged on" "$WORK/bbs.log")" -ge 2 ] || fail "the board did not log the second caller on"

# Esc in a called script: both end, each saying so.
wait_status_gone "SCR" 100 || fail "the entry's script did not end"
T send-keys -t main M-3
wait_for "Enter Filename:" || fail "Alt-3 did not ask for a script"
T send-keys -t main -l "OUTER"
T send-keys -t main Enter
wait_for "inner waits" || fail "the called script did not start"
pid=$(zr_pid)
ns0=$(cpu_ns "$pid"); start=$(date +%s%N)
sleep 5
ns1=$(cpu_ns "$pid"); end=$(date +%s%N)
pct=$(awk -v c=$((ns1 - ns0)) -v w=$((end - start)) 'BEGIN {printf "%.4f", 100 * c / w}')
echo "script WAIT on a silent line: ${pct}% of a core"
awk -v p="$pct" 'BEGIN {exit !(p < 1)}' || fail "a waiting script used ${pct}% of a core"
T send-keys -t main Escape
wait_for "INNER script canceled." || fail "Esc did not cancel the called script"
wait_for "OUTER.SCR script canceled." || fail "Esc did not cancel the caller"
screen_dump | grep -qF "outer goes on" && fail "the caller went on after Esc"

T send-keys -t main M-x
wait_for "Exit Program?" || fail "Alt-X did not ask"
T send-keys -t main y
check_ended 0
echo "script_logon: ok"
