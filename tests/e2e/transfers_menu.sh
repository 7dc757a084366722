#!/usr/bin/env bash
# The protocol menu's external rows as a user meets them: PgUp or PgDn in
# zr, the row's letter, the file name for a send, and the row's batch file
# moves the file with the board's lrzsz or C-Kermit over a telnet line:
# Zmodem (ZMTX.BAT) up, Kermit (KRTX.BAT, KRRX.BAT) up and down, Ymodem-G
# (YGTX.BAT, YGRX.BAT) up and down against the board's Ymodem batch. The
# files arrive identical. (A Zmodem download starts by itself: see
# zmodem_autostart.sh.)
source "$(dirname "$0")/zr_tmux.bash"

mkdir -p "$WORK/files" "$WORK/uploads" "$WORK/down" "$WORK/home"
for f in zup kup yup; do head -c 60000 /dev/urandom > "$WORK/down/$f.bin"; done
# Every byte value, 0xFF and CR NUL among them, for the telnet escaping.
for f in kdown ydown; do
    python3 -c 'import sys; sys.stdout.buffer.write(bytes(range(256)) * 150 + b"\r\0\xff\xff\r\n")' > "$WORK/files/$f.bin"
done
start_bbs --no-login --files "$WORK/files" --uploads "$WORK/uploads" --log "$WORK/bbs.log"
start_shell

T send-keys -t main "clear; cd $WORK/down && ZRPATH=$WORK/home $ZR_BIN --com1=telnet:127.0.0.1:$BBS_TELNET_PORT; echo EXIT=\$?" Enter
wait_ready
wait_for "Command:" 200 || fail "no board menu"

# The board logs one "upload ... rc=N" or "download ... rc=N" line a transfer.
log_lines() { grep -cE "^[0-9:]+ (upload|download) .* rc=" "$WORK/bbs.log" || true; }

# direction, the board's protocol key, zr's row letter, the row's name, file
transfer()
{
    local dir=$1 board=$2 row=$3 name=$4 file=$5 before i
    before=$(log_lines)
    T send-keys -t main M-w   # a clear screen: what follows is this run's
    wait_gone "Command:" 50 || fail "Alt-W did not clear the screen"
    T send-keys -t main -l "$([ "$dir" = up ] && echo U || echo D)"
    wait_for "Protocol?" 100 || fail "$name $dir: the board did not ask for the protocol"
    T send-keys -t main -l "$board"
    if [ "$dir" = down ]; then
        wait_for "File(s):" 100 || fail "$name down: the board did not ask for the file"
        T send-keys -t main -l "$file"
        T send-keys -t main Enter
    fi
    wait_for "Start your transfer now." 100 || fail "$name $dir: the board did not start"
    T send-keys -t main "$([ "$dir" = up ] && echo PPage || echo NPage)"
    if [ "$dir" = down ]; then
        wait_for "Continue?" 50 || fail "$name down: no free-space question"
        T send-keys -t main -l "y"
    fi
    wait_for "Protocol Menu" 50 || fail "$name $dir: no protocol menu"
    screen_dump | grep -qF "[$row]  $name" || fail "$name $dir: the menu has no [$row] $name row"
    T send-keys -t main -l "$row"
    if [ "$dir" = up ]; then
        wait_for "Enter filename:" 50 || fail "$name up: no file name prompt"
        T send-keys -t main -l "$file"
        T send-keys -t main Enter
    fi
    for ((i = 0; i < 1200; i++)); do
        [ "$(log_lines)" -gt "$before" ] && break
        sleep 0.1
    done
    [ "$(log_lines)" -gt "$before" ] || fail "$name $dir: the board's transfer did not end"
    grep -E " (upload|download) .* rc=" "$WORK/bbs.log" | tail -n 1 | grep -q "rc=0" ||
        fail "$name $dir: the board's side failed: $(cat "$WORK/bbs.log")"
    if [ "$dir" = up ]; then
        cmp -s "$WORK/down/$file" "$WORK/uploads/$file" || fail "$name up: $file differs at the board"
    else
        wait_file "$WORK/down/$file" 100 || fail "$name down: $file did not arrive"
        cmp -s "$WORK/files/$file" "$WORK/down/$file" || fail "$name down: $file differs"
    fi
    # The board's side can end before zr's: its program may still be
    # closing, and a key now would stop it.
    for ((i = 0; i < 300; i++)); do
        pgrep -P "$(zr_pid)" >/dev/null || break
        sleep 0.1
    done
    pgrep -P "$(zr_pid)" >/dev/null && fail "$name $dir: zr's outside program did not end"
    # (The rate line is left out when the rating says the figures cannot be
    # a real transfer, as on a loopback line much faster than its rate.)
    screen_dump | grep -qE "(RX|TX): (failed|aborted)" && fail "$name $dir: zr reported a failure"
    [ ! -e "$WORK/down/ZR\$WORK\$" ] || fail "$name $dir: the work directory was left behind"
    T send-keys -t main Escape   # the alarm after the run
    wait_for "Command:" 100 || fail "$name $dir: the board's menu did not come back"
}

transfer up Z Z Zmodem zup.bin
transfer up K K Kermit kup.bin
transfer up Y G Ymodem-G yup.bin
transfer down K K Kermit kdown.bin
transfer down Y G Ymodem-G ydown.bin

T send-keys -t main M-x
wait_for "Exit Program?" || fail "Alt-X did not ask"
T send-keys -t main y
wait_for "EXIT=0" 100 || fail "zr did not end"
echo "transfers_menu: ok"
