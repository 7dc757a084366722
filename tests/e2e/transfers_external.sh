#!/usr/bin/env bash
# The external rows with real peers, started from a script: a Zmodem upload
# (ZMTX.BAT, lrzsz's sz, to the board's rz), a Kermit upload and a Kermit
# download (KRTX.BAT and KRRX.BAT, C-Kermit, against the board's C-Kermit),
# all through the relay on a telnet line; the files arrive identical.
source "$(dirname "$0")/zr_tmux.bash"

mkdir -p "$WORK/files" "$WORK/uploads" "$WORK/down"
head -c 70000 /dev/urandom > "$WORK/down/zup.bin"
head -c 50000 /dev/urandom > "$WORK/down/kup.bin"
python3 -c 'import sys; sys.stdout.buffer.write(bytes(range(256)) * 200)' > "$WORK/files/kdown.bin"
start_bbs --no-login --files "$WORK/files" --uploads "$WORK/uploads" --log "$WORK/bbs.log"
start_shell

mkdir -p "$WORK/home"
# An unknown key makes the board show its menu again: the menu shown
# before the script started is not waited for.
cat > "$WORK/home/XFER.SCR" <<'SCR'
SEND .
WAIT 30 FOR Unknown
WAIT 30 FOR Command:
SEND U
WAIT 30 FOR Protocol?
SEND Z
WAIT 30 FOR now.
Zmodem SEND zup.bin
WAIT 60 FOR complete.
WAIT 10 FOR Command:
SEND U
WAIT 30 FOR Protocol?
SEND K
WAIT 30 FOR now.
Kermit SEND kup.bin
WAIT 60 FOR complete.
WAIT 10 FOR Command:
SEND D
WAIT 30 FOR Protocol?
SEND K
WAIT 30 FOR File(s):
SENDLN kdown.bin
WAIT 30 FOR now.
Kermit RECV
WAIT 60 FOR complete.
WRITE "SCRIPT DONE"
SCR

# Scripts are looked for in the script directory (SP).
printf 'SP=C:%s\r\n' "$WORK/home" > "$WORK/home/ZR.CNF"
T send-keys -t main "clear; cd $WORK/down && ZRPATH=$WORK/home $ZR_BIN --com1=telnet:127.0.0.1:$BBS_TELNET_PORT XFER.SCR; echo EXIT=\$?" Enter
for ((i = 0; i < 1200; i++)); do
    grep -q "download Kermit kdown.bin" "$WORK/bbs.log" 2>/dev/null && break
    sleep 0.1
done
grep -q "upload Zmodem rc=0" "$WORK/bbs.log" || fail "the Zmodem upload failed: $(cat "$WORK/bbs.log")"
grep -q "upload Kermit rc=0" "$WORK/bbs.log" || fail "the Kermit upload failed: $(cat "$WORK/bbs.log")"
grep -q "download Kermit kdown.bin rc=0" "$WORK/bbs.log" || fail "the Kermit download failed: $(cat "$WORK/bbs.log")"
cmp -s "$WORK/down/zup.bin" "$WORK/uploads/zup.bin" || fail "zup.bin differs at the board"
cmp -s "$WORK/down/kup.bin" "$WORK/uploads/kup.bin" || fail "kup.bin differs at the board"
wait_file "$WORK/down/kdown.bin" 100 || fail "kdown.bin did not arrive"
cmp -s "$WORK/files/kdown.bin" "$WORK/down/kdown.bin" || fail "kdown.bin differs"
[ ! -e "$WORK/down/ZR\$WORK\$" ] || fail "the work directory was left behind"
T send-keys -t main Escape
wait_for "SCRIPT DONE" 300 || fail "the script did not go on after the transfers"
T send-keys -t main M-x
wait_for "Exit Program?" || fail "Alt-X did not ask"
T send-keys -t main y
wait_for "EXIT=0" 100 || fail "zr did not end"
echo "transfers_external: ok"
