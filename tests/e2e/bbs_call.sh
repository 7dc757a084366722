#!/usr/bin/env bash
# A call to the test board through the virtual modem: its box of CP437
# line characters, the log-on prompts answered by hand, the "More?" prompt,
# the main menu, and the board hanging up after Goodbye (NO CARRIER).
source "$(dirname "$0")/zr_tmux.bash"

start_bbs --log "$WORK/bbs.log"
start_shell
start_zr --com1=modem

T send-keys -t main -l "ATDT 127.0.0.1:$BBS_TELNET_PORT"
T send-keys -t main Enter
wait_for "Volta Test BBS" 200 || fail "the board's banner did not come"
screen_dump | grep -qF "╔══════" || fail "the banner's box is not drawn in line characters"
wait_for "Name:" || fail "no name prompt"
T send-keys -t main -l "Tester"
T send-keys -t main Enter
wait_for "Password:" || fail "no password prompt"
T send-keys -t main -l "SECRET"
T send-keys -t main Enter
wait_for "More?" || fail "no More? prompt"
screen_dump | grep -qF "******" || fail "the password was not masked by the board"
T send-keys -t main " "
wait_for "Command:" || fail "no main menu"
T send-keys -t main "G"
wait_for "Goodbye!" || fail "the board did not say goodbye"
wait_for "NO CARRIER" 100 || fail "the modem did not report the hang-up"
grep -q "logged on" "$WORK/bbs.log" || fail "the board did not log the caller on"

T send-keys -t main M-x
wait_for "Exit Program?" || fail "Alt-X did not ask"
T send-keys -t main y
check_ended 0
echo "bbs_call: ok"
