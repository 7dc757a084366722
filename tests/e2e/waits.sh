#!/usr/bin/env bash
# A text written just before a wait is on the screen during the wait: the
# report of a ZR.CNF that cannot be read (with "Initializing" above it),
# "Initializing Modem" while the init string goes out, and the "Hanging Up"
# window of Alt-Q. Each is looked for while the program is still waiting.
source "$(dirname "$0")/zr_tmux.bash"

start_shell
mkdir -p "$WORK/home/ZR.CNF"   # a directory where the file should be

T send-keys -t main "clear; cd $WORK && ZRPATH=$WORK/home $ZR_BIN --com1=modem; echo EXIT=\$?; stty -a > $WORK/stty.txt" Enter
wait_for "Unable to open:" 30 || fail "the unreadable ZR.CNF was not reported at once"
dump=$(screen_dump)
grep -qF "Initializing" <<<"$dump" || fail "\"Initializing\" is not on screen during the report's pause"
grep -qF "ZR.CNF" <<<"$dump" || fail "the report does not name ZR.CNF"
grep -qF "ZRK Volta - 15.01" <<<"$dump" && fail "the opening screen came before the report"
echo "unreadable ZR.CNF: reported at once, during its pause"

wait_for "ZRK Volta - 15.01" 100 || fail "start-up did not go on with the defaults"
wait_for "Initializing Modem" 100 || fail "\"Initializing Modem\" is not shown while the init string goes out"
wait_ready
leave_dir
echo "Initializing Modem: on screen while the modem is initialised"

T send-keys -t main M-q
wait_for "Hanging Up" 20 || fail "the Hanging Up window is not shown during the hang-up"
sleep 1
screen_dump | grep -qF "Hanging Up" || fail "the Hanging Up window did not stay during the hang-up"
wait_gone "Hanging Up" 150 || fail "the Hanging Up window stayed"
echo "Hanging Up: shown for the whole hang-up"

T send-keys -t main M-x
wait_for "Exit Program?" || fail "no exit question"
T send-keys -t main y
check_ended 0
echo "waits: ok"
