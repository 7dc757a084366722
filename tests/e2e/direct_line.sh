#!/usr/bin/env bash
# Lines given on the command line. One that cannot be opened (a missing
# device, a refused connection) ends the program at once: the host terminal
# is back in its normal modes and off the alternate screen, the reason is on
# standard error and the exit status is 1. A tcp: or telnet: line to a board
# is a cable: the board's first screen shows whole, nothing is sent to it
# before the user types, and the status line shows the connection; when the
# board hangs up the terminal says so, and Alt-Q calls it again.
source "$(dirname "$0")/zr_tmux.bash"

start_shell
mkdir -p "$WORK/home"

run_failing()
{
    local line=$1 reason=$2
    rm -f "$WORK/stty.txt"
    T send-keys -t main "clear" Enter
    wait_gone "EXIT=" 50 || fail "the pane was not cleared"
    T send-keys -t main "clear; cd $WORK && ZRPATH=$WORK/home $ZR_BIN --com1=$line; echo EXIT=\$?; stty -a > $WORK/stty.txt" Enter
    # The typed command line shows "EXIT=$?" until clear runs: wait for the value.
    wait_for "EXIT=1" 100 || fail "zr did not end with the line $line"
    screen_dump | grep -qF -- "$reason" || fail "the reason for $line is not on the terminal ($reason)"
    [ "$(T display -p -t main '#{alternate_on}')" = 0 ] || fail "the terminal was left on the alternate screen ($line)"
    check_ended 1
    echo "$line: \"$(screen_dump | grep -F -- "$reason" | head -n 1)\", exit status 1, terminal restored"
}

run_failing /dev/does-not-exist "cannot open /dev/does-not-exist"
run_failing tcp:127.0.0.1:1 "cannot connect to 127.0.0.1:1: connection refused"

start_bbs --log "$WORK/bbs.log"
for line in "tcp:127.0.0.1:$BBS_RAW_PORT" "telnet:127.0.0.1:$BBS_TELNET_PORT"; do
    : > "$WORK/bbs.log"
    start_zr "--com1=$line"
    wait_for "Name:" 100 || fail "no name prompt from the board on $line"
    screen_dump | head -n 1 | grep -q "^╔══════" || fail "row 1 is not the top of the board's box on $line"
    screen_dump | sed -n 2p | grep -qF "Volta Test BBS" || fail "the board's name is not on row 2 on $line"
    status=$(screen_dump | tail -n 1)
    grep -qF "$line" <<<"$status" || fail "the status line does not name the connection: $status"
    grep -qF "CABLE MODE" <<<"$status" || fail "the status line does not show a cable: $status"
    grep -qF "│CD│" <<<"$status" || fail "the status line does not show the carrier: $status"
    sleep 1
    grep -q " name \| command " "$WORK/bbs.log" && fail "the board was sent something before the user typed: $(cat "$WORK/bbs.log")"
    T send-keys -t main -l "Tester"
    T send-keys -t main Enter
    wait_for "Password:" || fail "the board did not take the typed name on $line"
    [ "$(grep -c " name " "$WORK/bbs.log")" = 1 ] && grep -q " name Tester$" "$WORK/bbs.log" ||
        fail "the board did not get exactly the typed name: $(cat "$WORK/bbs.log")"
    echo "$line: the first screen whole, nothing sent unasked, the status line shows the cable"
    # The board hangs up: after its last words the terminal says so, as a
    # modem's NO CARRIER would, and Alt-Q calls it again.
    T send-keys -t main -l "SECRET"
    T send-keys -t main Enter
    wait_for "More?" || fail "no bulletins after the password on $line"
    T send-keys -t main Enter
    wait_for "Command:" || fail "no menu on $line"
    T send-keys -t main M-w
    T send-keys -t main -l "G"
    wait_for "NO CARRIER (127.0.0.1:" 100 || fail "the board's hang-up was not shown on $line"
    dump=$(screen_dump)
    grep -qF "the connection was closed). Alt-Q calls again." <<<"$dump" || fail "the hang-up message does not say why: $dump"
    bye_row=$(grep -nF "Goodbye!" <<<"$dump" | cut -d: -f1)
    nc_row=$(grep -nF "NO CARRIER" <<<"$dump" | cut -d: -f1)
    [ -n "$bye_row" ] && [ "$bye_row" -lt "$nc_row" ] || fail "NO CARRIER came before the board's last words: $dump"
    wait_status_gone "│CD│" 50 || fail "the carrier is still shown after the hang-up on $line"
    T send-keys -t main M-q
    wait_for "Name:" 150 || fail "Alt-Q did not call the board again on $line"
    wait_status "│CD│" 50 || fail "no carrier shown after calling again on $line"
    echo "$line: the board's hang-up is shown after its last words; Alt-Q calls again"
    T send-keys -t main M-x
    wait_for "Exit Program?" || fail "no exit question"
    T send-keys -t main y
    check_ended 0
done
echo "direct_line: ok"
