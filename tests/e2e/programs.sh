#!/usr/bin/env bash
# Child programs with a call up: the shell (Alt-1) and one command (Alt-=)
# return with the screen as it was and the board still answering; Esc at
# the command prompt runs nothing; a board's false Zmodem start (garbage
# after "rz\r**" and CAN) runs the receive, which fails, and the call stays
# up; a COMSPEC that cannot run gives the locate error and the terminal
# back with its line; a door hand-over runs its child and zr starts again
# in door mode with ZRDOOR.DAT read back.
source "$(dirname "$0")/zr_tmux.bash"

mkdir -p "$WORK/files"
printf 'listed file\n' > "$WORK/files/listed.txt"
start_bbs --no-login --files "$WORK/files" --log "$WORK/bbs.log"
start_shell

T send-keys -t main "clear; cd $WORK && SHELL=/bin/sh ZRPATH=$WORK/home $ZR_BIN --com1=telnet:127.0.0.1:$BBS_TELNET_PORT; echo EXIT=\$?" Enter
mkdir -p "$WORK/home"
wait_for "Command:" 200 || fail "no board menu"

# Alt-1: a shell in the pane; it answers; after exit the terminal is back.
T send-keys -t main M-1
sleep 1
T send-keys -t main "echo SHELL-\$((6*7))" Enter
wait_for "SHELL-42" 100 || fail "the shell did not run"
T send-keys -t main "exit" Enter
wait_for "Command:" 100 || fail "the terminal screen did not come back after the shell"
wait_ready
still_connected "after the shell"

# Alt-=: one command; Esc at its prompt runs nothing.
T send-keys -t main M-=
wait_for "Execute DOS Command" 50 || fail "no Execute DOS Command window"
T send-keys -t main -l "echo ran > $WORK/ran.txt"
T send-keys -t main Enter
wait_file "$WORK/ran.txt" 100 || fail "the command did not run"
wait_gone "Execute DOS Command" 50 || fail "the window stayed"
T send-keys -t main M-=
wait_for "Execute DOS Command" 50 || fail "no Execute DOS Command window the second time"
T send-keys -t main -l "echo no > $WORK/esc.txt"
T send-keys -t main Escape
wait_gone "Execute DOS Command" 50 || fail "Esc did not close the window"
sleep 0.5
[ ! -e "$WORK/esc.txt" ] || fail "Esc at the prompt ran the command"
still_connected "after Alt-="

# A false Zmodem start: the receive runs on garbage; the user stops it
# with Esc, then with Ctrl-X; zr ends rz and says so, and the call stays.
# zr's own rz (other rz processes on the machine are not ours).
rz_running() { pgrep -P "$(zr_pid)" -f "rz --binary --restricted" >/dev/null; }
false_start()
{
    local key=$1 i
    T send-keys -t main M-w   # a clear screen: what follows is this run's
    wait_gone "ZMODEM RX:" 50 || fail "Alt-W did not clear the screen"
    T send-keys -t main -l "Z"
    for ((i = 0; i < 100; i++)); do
        rz_running && break
        sleep 0.1
    done
    rz_running || fail "the false start did not run ZMRX.BAT's rz ($key)"
    T send-keys -t main "$key"
    # rz on its own waits out its time-outs (about 25 s) on a false start.
    for ((i = 0; i < 50; i++)); do
        rz_running || break
        sleep 0.1
    done
    rz_running && fail "rz still runs after $key"
    wait_for "ZMODEM RX: aborted from the keyboard." 50 || fail "$key: the stop was not reported"
    screen_dump | grep -q " cps\." && fail "a stopped receive was rated as though it finished"
    wait_ready
    T send-keys -t main Escape   # the alarm after the run
    # The board swallows what comes until a quiet second; what rz said
    # after that it takes for commands.
    sleep 2
    T send-keys -t main Enter
    still_connected "after the false start ($key)"
    [ ! -e "$WORK/ZR\$WORK\$" ] || fail "the work directory was left behind ($key)"
}
wait_for "Command:" 100 || fail "no menu before the false start"
false_start Escape
false_start C-x
T send-keys -t main M-x
wait_for "Exit Program?" || fail "Alt-X did not ask"
T send-keys -t main y
wait_for "EXIT=0" 100 || fail "zr did not end"

# A COMSPEC that cannot run.
T send-keys -t main "clear; COMSPEC=/nonexistent/command ZRPATH=$WORK/home $ZR_BIN --com1=telnet:127.0.0.1:$BBS_TELNET_PORT; echo EXIT=\$?" Enter
wait_for "Command:" 200 || fail "no board menu (second call)"
T send-keys -t main M-1
wait_for "Cannot locate requested file" 50 || fail "no locate error for a COMSPEC that cannot run"
wait_gone "Cannot locate requested file" 80 || fail "the error stayed"
wait_ready
still_connected "after a COMSPEC that cannot run"
T send-keys -t main M-x
wait_for "Exit Program?" || fail "Alt-X did not ask (second call)"
T send-keys -t main y
wait_for "EXIT=0" 100 || fail "zr did not end (second call)"

# The door: Shift-F11, a child, and zr back in door mode.
# DOOR.EXE is not there: the zrdoor built beside zr is installed on first use.
[ ! -e "$WORK/home/DOOR.EXE" ] || fail "DOOR.EXE was there before the first door"
rm -f "$WORK/stty.txt"
T send-keys -t main "clear; ZRPATH=$WORK/home $ZR_BIN --com1=none; echo EXIT=\$?; stty -a > $WORK/stty.txt" Enter
wait_ready
T send-keys -t main S-F11
wait_for "Exec Port" 50 || fail "no Exec Port window"
T send-keys -t main -l "echo Door-Child > $WORK/door.txt"
T send-keys -t main Enter
wait_file "$WORK/door.txt" 100 || fail "the door's child did not run"
cmp -s "$(dirname "$ZR_BIN")/zrdoor" "$WORK/home/DOOR.EXE" || fail "DOOR.EXE was not installed from the zrdoor beside zr"
grep -qx "Door-Child" "$WORK/door.txt" || fail "the child ran upper-cased: $(cat "$WORK/door.txt")"
wait_ready
head -n 1 "$WORK/home/ZRDOOR.DAT" | grep -qF "ECHO DOOR-CHILD > " || fail "ZRDOOR.DAT line 1: $(head -n 1 "$WORK/home/ZRDOOR.DAT")"
[ "$(wc -l < "$WORK/home/ZRDOOR.DAT")" -eq 25 ] || fail "ZRDOOR.DAT does not have 25 lines"
[ "$(tail -n 1 "$WORK/home/ZRDOOR.DAT" | tr -d '\r' | wc -c)" -eq 66 ] || fail "the packed line is not 65 columns"
pid=$(zr_pid)
tr '\0' ' ' < "/proc/$pid/cmdline" | grep -q -- " -E " || fail "zr was not started again in door mode: $(tr '\0' ' ' < /proc/$pid/cmdline)"
T send-keys -t main M-x
wait_for "Exit Program?" || fail "Alt-X did not ask after the door"
T send-keys -t main y
check_ended 0
echo "programs: ok"
