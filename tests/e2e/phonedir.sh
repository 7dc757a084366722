#!/usr/bin/env bash
# The phone directory against real peers through the virtual modem. Three
# entries reach their boards by MODEM.PHN: "Refused" a loopback port where
# nothing listens (BUSY), "Nowhere" a number the phone book does not know
# (the modem cannot resolve it: NO CARRIER), "Test Board" the test BBS.
# Dialling the board from the directory connects, logs CONNECT, credits
# the entry and, after the board hangs up, logs DISCONNECT with the minutes.
# Dialling "Refused" redials by itself with its countdown (Alt-G); circular
# dialing over the three marked entries connects to the third and leaves
# the other two marked.
source "$(dirname "$0")/zr_tmux.bash"

start_bbs --no-login --log "$WORK/bbs.log"
refused=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')

home=$WORK/home
mkdir -p "$home"
printf 'LG=TRUE\r\nRT=5\r\nCT=40\r\nAR=TRUE\r\n' > "$home/ZR.CNF"
cat > "$home/MODEM.PHN" <<EOF
# numbers of the directory's entries
555-0001 = 127.0.0.1:$refused
555-0003 = 127.0.0.1:$BBS_TELNET_PORT
EOF

# A directory of three entries, byte by byte.
python3 - "$home/ZR.DIR" <<'PY'
import struct, sys
def entry(name, phone):
    r = bytearray(256)
    r[1] = 0x20
    r[2:2 + len(name)] = name.encode()
    r[88:88 + len(phone)] = phone.encode()
    struct.pack_into("<I", r, 118, 19200)
    r[123], r[124], r[125] = 8, 1, 0x1B
    return r
head = bytearray(128)
head[2:17] = b"ZR VOLTA 15.00\0"
body = entry("Refused", "555-0001") + entry("Nowhere", "555-0002") + entry("Test Board", "555-0003")
for _ in range(13):
    body += bytes([1]) + bytes(255)
open(sys.argv[1], "wb").write(head + body)
PY

# The record of entry n (1-based) as "calls mark".
record() { python3 -c '
import struct, sys
b = open(sys.argv[1], "rb").read()
r = b[128 + 256 * (int(sys.argv[2]) - 1):][:256]
print(struct.unpack_from("<h", r, 74)[0], "%02X" % r[1], struct.unpack_from("<i", r, 76)[0])' "$home/ZR.DIR" "$1"; }

start_shell
KEEP_DIR=1 start_zr --com1=modem
wait_for "Phone Dir: ZR" || fail "the directory did not open at start-up"
screen_dump | grep -qF "  3 Test Board" || fail "entry 3 not listed"

# Dial entry 3 from the directory.
T send-keys -t main Down Down Enter
wait_for "Call Progress" 50 || fail "no Call Progress window"
wait_for "Main menu" 200 || wait_for "Command:" 50 || fail "the board's menu did not come"
wait_status "Test Board" || fail "the status line does not name the call"
grep -q "CONNECT [0-9]* Test Board *ATDT555-0003" "$home/ZR.LOG" || fail "no CONNECT line: $(cat "$home/ZR.LOG")"
read -r calls mark minutes <<<"$(record 3)"
[ "$calls" = 1 ] || fail "the call count of entry 3 is $calls"

# The board hangs up: DISCONNECT with the time used.
T send-keys -t main G
wait_for "NO CARRIER" 100 || fail "the board did not hang up"
for ((i = 0; i < 50; i++)); do grep -q "DISCONNECT" "$home/ZR.LOG" && break; sleep 0.1; done
grep -Eq "DISCONNECT   0:0[0-9]\.[0-9][0-9]" "$home/ZR.LOG" || fail "no DISCONNECT line: $(cat "$home/ZR.LOG")"

# The entry's calls and date on screen (column set 1).
T send-keys -t main M-d
wait_for "Phone Dir: ZR" || fail "Alt-D did not open the directory"
T send-keys -t main t
wait_for "No. Elapse" || fail "T did not switch the columns"
screen_dump | grep -E "  3 Test Board +1 +0:00 +$(date +%m-%d-%y | sed 's/^0/ /')" >/dev/null ||
    fail "entry 3 does not show its call"

# Dial "Refused": BUSY, and the redial counts down and dials again.
T send-keys -t main Home Enter
wait_for "Redial Every 5 Seconds" 150 || fail "BUSY did not start the redial"
wait_for "Countdown:" 150 || fail "no countdown"
wait_for "Dial Count ........ 2" 200 || fail "the redial did not dial again"
T send-keys -t main Escape
wait_for "Phone Dir: ZR" 100 || fail "the directory did not come back after the redial"

# Circular dialing over the three marked entries.
T send-keys -t main g
wait_for "Enter #'s" || fail "no Mark prompt"
T send-keys -t main -l "1-3"
T send-keys -t main Enter
T send-keys -t main Home
sleep 0.5
T send-keys -t main M-6
wait_for "Circular Dialing" 50 || fail "Alt-6 did not start circular dialing"
wait_for "CONNECT with Test Board" 400 || fail "circular dialing did not connect to the board"
T send-keys -t main Space
wait_for "Command:" 100 || fail "the board's menu did not come after circular dialing"
for n in 1 2; do
    read -r calls mark minutes <<<"$(record $n)"
    [ "$mark" = 10 ] || fail "entry $n is no longer marked ($mark)"
done
read -r calls mark minutes <<<"$(record 3)"
[ "$mark" = 20 ] || fail "entry 3 is still marked"
[ "$calls" = 2 ] || fail "entry 3 has $calls calls"
T send-keys -t main G
wait_for "NO CARRIER" 100 || fail "the board did not hang up the second call"
sleep 0.5
[ "$(grep -c DISCONNECT "$home/ZR.LOG")" = 2 ] || fail "the second DISCONNECT is missing"

T send-keys -t main M-x
wait_for "Exit Program?" || fail "Alt-X did not ask"
T send-keys -t main y
check_ended 0
echo "phonedir: ok"
