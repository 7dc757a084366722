#!/usr/bin/env bash
# SIGTERM and SIGHUP end zr in order: the exit code is 128 + the signal
# and the host terminal is back in its normal modes.
source "$(dirname "$0")/zr_tmux.bash"

start_shell
for sig in TERM HUP; do
    start_zr --com1=modem
    pid=$(zr_pid)
    [ -n "$pid" ] || fail "no zr process"
    kill -"$sig" "$pid"
    num=$(kill -l "$sig")
    check_ended $((128 + num))
    echo "SIG$sig: ended with $((128 + num)), terminal restored"
    T send-keys -t main clear Enter
done
echo "signals: ok"
