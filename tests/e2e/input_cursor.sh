#!/usr/bin/env bash
# The line editor shows the cursor where the typing goes, also when the
# screen it edits on had hidden it (the phone directory hides it between
# its commands): the name field of a new entry and the Change prompt.
source "$(dirname "$0")/zr_tmux.bash"

start_shell
KEEP_DIR=1 start_zr
wait_for "Phone Dir:" || fail "no phone directory at start"

cursor_at()
{
    local want=$1 what=$2 i got
    for ((i = 0; i < 50; i++)); do
        got=$(T display -p -t main '#{cursor_flag} #{cursor_x},#{cursor_y}')
        [[ $got == "1 $want" ]] && return 0
        sleep 0.1
    done
    fail "$what: cursor '$got', wanted '1 $want' (shown, at column,row from 0)"
}

T send-keys -t main a
wait_for "19200 N 8 1" || fail "Add made no entry"
cursor_at "5,3" "the name field of a new entry"
T send-keys -t main Escape
sleep 0.3
T send-keys -t main c
wait_for "Enter the # to change:" || fail "no Change prompt"
cursor_at "65,2" "the Change prompt"
T send-keys -t main Escape
sleep 0.3
T send-keys -t main Escape
wait_gone "Phone Dir:" || fail "the directory did not close"
T send-keys -t main M-x
wait_for "Exit Program?" || fail "Alt-X did not ask"
T send-keys -t main y
check_ended 0
echo "input_cursor: ok"
