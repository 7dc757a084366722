#!/usr/bin/env bash
# A first start in an empty home directory: the opening screen names the
# edition and version; ZR.CNF is written with every key in the order of
# the key table in src/config/settings.cpp, CR LF after each line, the
# defaults in the first lines (19200 bit/s, as COM1 is the virtual modem)
# and the result codes last; a first call runs at 19200; Alt-J shows the
# version screen with the free memory and the speed index.
source "$(dirname "$0")/zr_tmux.bash"

: "${ZR_SOURCE_DIR:?ZR_SOURCE_DIR names the source tree}"

start_shell
mkdir -p "$WORK/home"
T send-keys -t main "clear; cd $WORK && ZRPATH=$WORK/home $ZR_BIN --com1=modem; echo EXIT=\$?; stty -a > $WORK/stty.txt" Enter
wait_for "ZRK Volta - 15.01" 200 || fail "the opening screen does not name ZRK Volta - 15.01"
wait_ready 100
leave_dir

cnf="$WORK/home/ZR.CNF"
[ -s "$cnf" ] || fail "no ZR.CNF in the fresh home directory"
python3 - "$cnf" "$ZR_SOURCE_DIR/src/config/settings.cpp" <<'PY' || fail "ZR.CNF is not as the key table says"
import re, sys
text = open(sys.argv[1], "rb").read()
src = open(sys.argv[2]).read()
ok = True
def bad(msg):
    global ok
    ok = False
    print("ZR.CNF:", msg)

if not text.endswith(b"\r\n"):
    bad("does not end with CR LF")
lines = text[:-2].split(b"\r\n") if text.endswith(b"\r\n") else text.split(b"\r\n")
for i, l in enumerate(lines, 1):
    if b"\r" in l or b"\n" in l:
        bad(f"line {i} has a lone CR or LF: {l!r}")

table = src[src.index("setting_keys[] = {"):]
table = table[:table.index("\n};")]
keys = re.findall(r'F_[A-Z]+\(([^,\s]+),|\{"([^"]{2})",', table)
keys = [a or b for a, b in keys]
want = []
for k in keys:
    want += [f"RC={i}," for i in range(19)] if k == "RC" else [k + "="]
if len(lines) != len(want):
    bad(f"{len(lines)} lines, the key table makes {len(want)}")
for i, (l, w) in enumerate(zip(lines, want), 1):
    if not l.decode("latin-1").startswith(w):
        bad(f"line {i} is {l!r}, the key table wants {w}...")
        break

first = [b"CM=1", b"ST=1", b"DA=8", b"PA=0", b"SR=FALSE", b"BA=19200", b"LB=300", b"MB=19200",
         b"CS=FALSE", b"RS=FALSE"]
if lines[:10] != first:
    bad(f"the first lines are {lines[:10]}")
rc = [b"OK", b"CONNECT", b"RING", b"NO CARRIER", b"ERROR", b"CONNECT 1200", b"NO DIAL TONE",
      b"BUSY", b"NO ANSWER", b"CONNECT 4800", b"CONNECT 2400", b"RINGING", b"VOICE",
      b"CONNECT 9600", b"CONNECT 4800/ARQ", b"CONNECT 1200/ARQ", b"CONNECT 2400/ARQ",
      b"CONNECT 9600/ARQ", b"CONNECT 19200/ARQ"]
want_rc = [b"RC=%d,%d,%s" % (i, i, t) for i, t in enumerate(rc)]
if lines[-19:] != want_rc:
    bad(f"the result-code lines are {lines[-19:]}")
print(f"ZR.CNF: {len(lines)} lines in key-table order ({len(keys)} keys), CR LF after each")
sys.exit(0 if ok else 1)
PY

screen_dump | tail -n 1 | grep -qF "│19200│" || fail "the first start does not run at 19200: $(screen_dump | tail -n 1)"
# A quiet remote, so that the CONNECT line stays on the screen.
start_server "$WORK/quiet.port" <<'PY'
import socket, sys, time
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(1)
open(sys.argv[1], "w").write(str(s.getsockname()[1]))
c, _ = s.accept()
time.sleep(60)
PY
T send-keys -t main -l "ATDT 127.0.0.1:$SERVER_PORT/raw"
T send-keys -t main Enter
wait_for "CONNECT 19200/ARQ" 100 || fail "the first call does not connect at 19200"
T send-keys -t main M-q
wait_gone "Hanging Up" 150 || fail "Alt-Q did not end"
echo "first call: CONNECT 19200/ARQ"

T send-keys -t main M-j
wait_for "Free memory:" || fail "no version screen"
dump=$(screen_dump)
grep -qF "ZRK Volta - 15.01" <<<"$dump" || fail "the version screen does not name the version"
grep -Eq "Free memory: [0-9]+k" <<<"$dump" || fail "no free memory figure"
grep -Eq "Speed Index: [0-9]+" <<<"$dump" || fail "no speed index"
echo "version screen: $(grep -Eo 'Free memory: [0-9]+k' <<<"$dump"), $(grep -Eo 'Speed Index: [0-9]+' <<<"$dump")"
T send-keys -t main Space
wait_gone "Free memory:" || fail "a key did not close the version screen"

T send-keys -t main M-x
wait_for "Exit Program?" || fail "no exit question"
T send-keys -t main y
check_ended 0
echo "startup: ok"
