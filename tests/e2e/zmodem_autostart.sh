#!/usr/bin/env bash
# A board that starts a Zmodem download the moment a caller connects: zr
# sees "rz\r**" and the CAN after it, runs ZMRX.BAT (lrzsz's rz) with the
# line relayed to it, and the files arrive identical in the download
# directory, over telnet, raw TCP and a pty line. A file of the same name
# already there makes the new copy go to DUPS with the DUPLICATE line.
source "$(dirname "$0")/zr_tmux.bash"

mkdir -p "$WORK/files"
head -c 150000 /dev/urandom > "$WORK/files/first.bin"
# Every byte value, 0xFF and CR NUL among them, for the telnet escaping.
python3 -c 'import sys; sys.stdout.buffer.write(bytes(range(256)) * 300 + b"\r\0\xff\xff\r\n")' > "$WORK/files/second.bin"
start_bbs --no-login --files "$WORK/files" --log "$WORK/bbs.log" --on-connect "sz first.bin second.bin"
start_shell

# Receive over the line; a third argument is run once zr is up (it makes
# the call for a line that is only a cable).
receive_with()
{
    local line=$1 label=$2 call=${3:-} f
    rm -rf "$WORK/down"
    mkdir -p "$WORK/down"
    printf 'old copy\n' > "$WORK/down/second.bin"
    T send-keys -t main "clear; cd $WORK/down && ZRPATH=$WORK/home $ZR_BIN --com1=$line; echo EXIT=\$?" Enter
    if [ -n "$call" ]; then
        wait_ready
        $call
    fi
    # 60 s: when the far end of a pty closes at once after sz's closing
    # "OO", the kernel may drop those two bytes with the pty's buffers;
    # rz then waits out its own time-outs (about 30 s) before it ends.
    for f in first.bin; do
        wait_file "$WORK/down/$f" 600 || fail "$label: $f did not arrive"
    done
    wait_file "$WORK/down/DUPS/second.bin" 600 || fail "$label: the clash did not go to DUPS"
    wait_for "DUPLICATE: second.bin" 100 || fail "$label: no DUPLICATE line"
    cmp -s "$WORK/files/first.bin" "$WORK/down/first.bin" || fail "$label: first.bin differs"
    cmp -s "$WORK/files/second.bin" "$WORK/down/DUPS/second.bin" || fail "$label: second.bin differs"
    grep -qx 'old copy' "$WORK/down/second.bin" || fail "$label: the file already there was touched"
    [ ! -e "$WORK/down/ZR\$WORK\$" ] || fail "$label: the work directory was left behind"
    # A key ends the alarm that closes the transfer.
    T send-keys -t main Escape
    sleep 0.3
    T send-keys -t main M-x
    wait_for "Exit Program?" || fail "$label: Alt-X did not ask"
    T send-keys -t main y
    wait_for "EXIT=0" 100 || fail "$label: zr did not end"
}

mkdir -p "$WORK/home"
receive_with "telnet:127.0.0.1:$BBS_TELNET_PORT" telnet
receive_with "tcp:127.0.0.1:$BBS_RAW_PORT" raw

# A pty line: zr on one end of a socat pty pair; once it is up, a second
# socat joins the other end to the board's raw port.
socat pty,raw,echo=0,link="$WORK/a" pty,raw,echo=0,link="$WORK/b" &
EXTRA_PIDS+=($!)
for ((i = 0; i < 50; i++)); do [ -e "$WORK/a" ] && [ -e "$WORK/b" ] && break; sleep 0.1; done
[ -e "$WORK/b" ] || fail "socat made no pty pair"
dial_pty()
{
    socat "$WORK/b",raw,echo=0 tcp:127.0.0.1:"$BBS_RAW_PORT" &
    EXTRA_PIDS+=($!)
}
receive_with "$WORK/a -C" pty dial_pty   # -C: a cable, no directory at start

[ -x "$WORK/home/ZMRX.BAT" ] || fail "ZMRX.BAT was not installed"
echo "zmodem_autostart: ok"
