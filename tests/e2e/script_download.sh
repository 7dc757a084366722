#!/usr/bin/env bash
# A script downloads a file with Ymodem batch from the test board (sb
# behind it) and captures the session to a file: it dials, logs on,
# answers "More?" by WHEN, asks the board for the file, receives it into
# the download directory, logs off and saves the capture.
source "$(dirname "$0")/zr_tmux.bash"

mkdir -p "$WORK/files" "$WORK/down" "$WORK/home"
head -c 20000 /dev/urandom > "$WORK/files/first.bin"
start_bbs --log "$WORK/bbs.log" --files "$WORK/files"
printf 'BA=19200\r\nMB=115200\r\nTP=%s\r\nCP=%s\r\n' "$WORK/down" "$WORK" > "$WORK/home/ZR.CNF"
printf '555-0100 = 127.0.0.1:%s\n' "$BBS_TELNET_PORT" > "$WORK/home/MODEM.PHN"

cat > "$WORK/DOWN.SCR" <<'SCR'
DIAL 555-0100
WAIT 20 FOR Name:
SENDLN Tester
WAIT 10 FOR Password:
SENDLN SECRET
WHEN More? " "
WAIT 20 FOR Command:
CAPTURE
SEND D
WAIT 10 FOR Protocol?
SEND Y
WAIT 10 FOR File(s):
SENDLN first.bin
WAIT 10 FOR now.
BATCH-YMDM RECV
WRITELN
WRITELN "download: fail=" %FAIL
WAIT 20 FOR Command:
SEND G
WAIT 10 FOR Goodbye!
CAPTURE SESSION.CAP
HANG-UP
WRITELN "script done"
SCR

start_shell
KEEP_DIR=1 start_zr --com1=modem DOWN
wait_for "download: fail=0" 600 || fail "the script's download did not succeed"
wait_for "script done" 200 || fail "the script did not end"
cmp -s "$WORK/files/first.bin" "$WORK/down/FIRST.BIN" || cmp -s "$WORK/files/first.bin" "$WORK/down/first.bin" ||
    fail "the downloaded file differs from the board's"
grep -q "download Ymodem batch first.bin rc=0" "$WORK/bbs.log" || fail "the board's sender did not succeed"
[ -s "$WORK/SESSION.CAP" ] || fail "the capture file was not written"
grep -q "Start your transfer now." "$WORK/SESSION.CAP" || fail "the capture file lacks the session"

T send-keys -t main M-x
wait_for "Exit Program?" || fail "Alt-X did not ask"
T send-keys -t main y
check_ended 0
echo "script_download: ok"
