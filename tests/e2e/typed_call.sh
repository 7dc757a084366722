#!/usr/bin/env bash
# A call typed by hand in the terminal: ATDT to the test board through the
# virtual modem. The program sees the call when the carrier rises: the
# status line shows its time instead of OFF LINE, ZR.LOG gets CONNECT with
# the speed as a Manual Dial, and DISCONNECT once the board hangs up.
source "$(dirname "$0")/zr_tmux.bash"

start_bbs --no-login
mkdir -p "$WORK/home"
printf 'LG=TRUE\r\n' > "$WORK/home/ZR.CNF"
start_shell
start_zr --com1=modem
wait_status "OFF LINE" || fail "no OFF LINE before the call"

T send-keys -t main -l "ATE1"
T send-keys -t main Enter
wait_for "OK" || fail "ATE1 not answered"
T send-keys -t main -l "ATDT 127.0.0.1:$BBS_TELNET_PORT"
T send-keys -t main Enter
wait_for "Command:" 200 || fail "the board's menu did not come"
wait_status_gone "OFF LINE" || fail "the status line still says OFF LINE with the carrier up"
wait_status "Manual Dial" || fail "the status line does not show the call"
log=$WORK/home/ZR.LOG
grep -Eq "CONNECT [0-9]+ Manual Dial +ATDT 127.0.0.1:$BBS_TELNET_PORT" "$log" || fail "no CONNECT line: $(cat "$log")"

T send-keys -t main G
wait_for "NO CARRIER" 100 || fail "the board did not hang up"
for ((i = 0; i < 50; i++)); do grep -q DISCONNECT "$log" && break; sleep 0.1; done
grep -Eq "DISCONNECT   0:0[0-9]\.[0-9][0-9]" "$log" || fail "no DISCONNECT line: $(cat "$log")"
wait_status "OFF LINE" || fail "OFF LINE did not come back"

T send-keys -t main M-x
wait_for "Exit Program?" || fail "Alt-X did not ask"
T send-keys -t main y
check_ended 0
echo "typed_call: ok"
