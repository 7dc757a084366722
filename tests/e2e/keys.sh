#!/usr/bin/env bash
# `zr --keys` in an 80x25 pane: each key shows its key record and its name;
# a lone Esc is told from Alt by its timeout; Esc twice in a row ends it with
# exit code 0 and the terminal back in its normal modes.
source "$(dirname "$0")/zr_tmux.bash"

start_shell
mkdir -p "$WORK/home"
T send-keys -t main "clear; cd $WORK && ZRPATH=$WORK/home $ZR_BIN --keys; echo EXIT=\$?; stty -a > $WORK/stty.txt" Enter
wait_for "Esc twice to end" 200 || fail "no title line"

for k in F1 S-F1 M-x M-= PgDn C-End; do
    T send-keys -t main "$k"
done
T send-keys -t main Escape
# record and name, as the lines show them
for want in "1B 3B    F1 " "1B 54    Shift-F1 " "1B 2D    Alt-X " "1B 83    Alt-= " \
            "1B 51    PgDn " "1B 75    Ctrl-End " "1B       Esc "; do
    wait_for "$want" || fail "no line \"$want\""
done
screen_dump | grep -qF "EXIT=" && fail "one Esc ended it"

# A key between two Escs: they are not in a row.
T send-keys -t main a
wait_for "61       a " || fail "no line for a"
T send-keys -t main Escape
wait_for "BIOS" || true
sleep 0.3
screen_dump | grep -qF "EXIT=" && fail "Esc after a key ended it"
T send-keys -t main Escape
check_ended 0

echo "keys: ok"
