#!/usr/bin/env bash
# In a terminal smaller than 80x25 the program says what it needs and how
# to leave, and q or Alt-X leaves it in order (exit code 0, the terminal
# back in its normal modes); other keys are not sent anywhere meanwhile.
source "$(dirname "$0")/zr_tmux.bash"

T new-session -d -s main -x 60 -y 20 "env -i PATH=$PATH HOME=$WORK HISTFILE=/dev/null TERM=screen bash --norc --noprofile"
T send-keys -t main "PS1='$ '" Enter
mkdir -p "$WORK/home"
for key in q M-x; do
    T send-keys -t main "clear" Enter
    wait_gone "EXIT=" 50 || fail "the pane was not cleared"
    rm -f "$WORK/stty.txt"
    T send-keys -t main "cd $WORK && ZRPATH=$WORK/home $ZR_BIN --com1=modem; echo EXIT=\$?; stty -a > $WORK/stty.txt" Enter
    wait_for "needs an 80x25 terminal; this one is 60x20." 100 || fail "no notice in a 60x20 terminal"
    wait_for "press q or Alt-X to leave" 10 || fail "the notice does not say how to leave"
    T send-keys -t main x
    sleep 0.3
    screen_dump | grep -qE "EXIT=[0-9]" && fail "a key other than q or Alt-X ended the program"
    T send-keys -t main "$key"
    check_ended 0
    echo "too small: the notice says how to leave, and $key leaves"
done
echo "too_small: ok"
