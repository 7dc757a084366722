#!/usr/bin/env bash
# zr starts in a fresh home directory and shows the terminal with its
# status line; Alt-H shows the help screen; Alt-X then Y ends it with exit
# code 0 and the host terminal works normally afterwards.
source "$(dirname "$0")/zr_tmux.bash"

start_shell
start_zr --com1=modem

T send-keys -t main M-h
wait_for "Select a command or Alt-W to clear screen." || fail "no help screen"
screen_dump | grep -qF "Help" || fail "help frame has no title"
screen_dump | grep -qF "Exit program ..... Alt-X" || fail "help lists no Alt-X"

T send-keys -t main M-w
wait_gone "Exit program ..... Alt-X" || fail "Alt-W left the help text"
screen_dump | grep -qF "Alt-H=Help" || fail "status line gone after Alt-W"

# N keeps the program running, Y ends it.
T send-keys -t main M-x
wait_for "Exit Program?" || fail "no exit question"
T send-keys -t main n
sleep 0.5
screen_dump | grep -qF "EXIT=" && fail "N ended the program"
T send-keys -t main M-x
wait_for "Exit Program?" || fail "no exit question the second time"
T send-keys -t main y
check_ended 0

echo "start_exit: ok"
