#!/usr/bin/env bash
# A door with a call up: Shift-F11 hands the line to a door program that
# talks to the board itself (its standard input and output are the line),
# and zr, started again in door mode, is still in the same call. Through
# the virtual modem (telnet and /raw), on direct telnet and tcp lines, and
# on a serial line (a pty that socat joins to the board), and on zr's own
# pty (--com1=pty), whose slave socat joins to the board.
# The door's 0xFF reaches the board and comes back as one byte: telnet's
# escaping is kept while the door has the line.
source "$(dirname "$0")/zr_tmux.bash"

mkdir -p "$WORK/files" "$WORK/home"
start_bbs --no-login --files "$WORK/files" --log "$WORK/bbs.log"
start_shell

# The door's child: asks the board to echo a word with 0xFF in it, keeps
# what came back, ends echo mode.
cat > "$WORK/home/c.py" <<PY
import os, select, time
os.write(1, b"E")
time.sleep(0.5)
word = b"door\xffword"
os.write(1, word + b"\r")
got, end = b"", time.time() + 15
while time.time() < end and word not in got:
    if select.select([0], [], [], 0.5)[0]:
        b = os.read(0, 4096)
        if not b:
            break
        got += b
os.write(1, b".\r")
time.sleep(0.5)
open("$WORK/saw", "wb").write(got)
PY

# One door round trip on a line; the call is made by dialling when the
# line is the modem.
door_with()
{
    local line=$1 dial=$2 label=$3 call=${4:-} pid connects
    rm -f "$WORK/saw"
    connects=$(grep -c "connect" "$WORK/bbs.log" 2>/dev/null || true)
    T send-keys -t main "clear; cd $WORK && ZRPATH=$WORK/home $ZR_BIN --com1=$line; echo EXIT=\$?" Enter
    wait_ready
    leave_dir "--com1=$line"
    [ -z "$call" ] || $call
    if [ -n "$dial" ]; then
        T send-keys -t main -l "ATDT$dial"
        T send-keys -t main Enter
        wait_for "CONNECT" 100 || fail "$label: the modem did not connect"
    fi
    wait_for "Command:" 200 || fail "$label: no board menu"
    still_connected "$label, before the door"
    T send-keys -t main S-F11
    wait_for "Exec Port" 50 || fail "$label: no Exec Port window"
    T send-keys -t main -l "python3 $WORK/home/c.py"
    T send-keys -t main Enter
    wait_file "$WORK/saw" 200 || fail "$label: the door's child did not finish"
    grep -qaF "$(printf 'door\377word')" "$WORK/saw" || fail "$label: the door did not get its word back: $(od -c "$WORK/saw" | head)"
    wait_ready
    pid=$(zr_pid)
    tr '\0' ' ' < "/proc/$pid/cmdline" | grep -q -- " -E " || fail "$label: zr was not started again in door mode"
    still_connected "$label, after the door"
    [ "$(grep -c "connect" "$WORK/bbs.log")" -eq $((connects + 1)) ] || fail "$label: the board saw a second call"
    T send-keys -t main M-x
    wait_for "Exit Program?" || fail "$label: Alt-X did not ask"
    T send-keys -t main y
    wait_for "EXIT=0" 100 || fail "$label: zr did not end"
}

door_with modem "127.0.0.1:$BBS_TELNET_PORT" "modem, telnet"
door_with modem "127.0.0.1:$BBS_RAW_PORT/raw" "modem, raw"
door_with "telnet:127.0.0.1:$BBS_TELNET_PORT" "" "telnet line"
door_with "tcp:127.0.0.1:$BBS_RAW_PORT" "" "tcp line"

# zr on one end of a socat pty pair; once it is up, a second socat joins
# the other end to the board's raw port.
socat pty,raw,echo=0,link="$WORK/a" pty,raw,echo=0,link="$WORK/b" &
EXTRA_PIDS+=($!)
for ((i = 0; i < 50; i++)); do [ -e "$WORK/a" ] && [ -e "$WORK/b" ] && break; sleep 0.1; done
[ -e "$WORK/b" ] || fail "socat made no pty pair"
dial_pty()
{
    socat "$WORK/b",raw,echo=0 tcp:127.0.0.1:"$BBS_RAW_PORT" &
    EXTRA_PIDS+=($!)
}
door_with "$WORK/a -C" "" "serial line" dial_pty

# zr makes the pty and names its slave on its standard error.
join_own_pty()
{
    local i slave
    for ((i = 0; i < 50; i++)); do
        slave=$(sed -n 's/^COM1 is on \(.*\)$/\1/p' "$WORK/pty.err" 2>/dev/null | head -n 1)
        [ -n "$slave" ] && break
        sleep 0.1
    done
    [ -n "$slave" ] || fail "zr did not name its pty: $(cat "$WORK/pty.err")"
    socat "$slave",raw,echo=0 tcp:127.0.0.1:"$BBS_RAW_PORT" &
    EXTRA_PIDS+=($!)
}
door_with "pty -C 2>$WORK/pty.err" "" "own pty" join_own_pty
echo "door: ok"
