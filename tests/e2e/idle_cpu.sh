#!/usr/bin/env bash
# A waiting zr uses next to no processor: measured over 5 s on a quiet
# line (the virtual modem off line), on an idle connected line (dialled
# through the virtual modem to a local telnet server that says nothing
# after its greeting) and with a window open waiting for a key. The
# figures are printed; the bound is generous so a busy machine does not
# fail it.
source "$(dirname "$0")/zr_tmux.bash"

LIMIT_PERCENT=1
SECONDS_MEASURED=5

# A board that greets and then stays quiet; it ends by itself.
python3 - "$WORK/port" <<'PY' &
import socket, sys, time
srv = socket.socket()
srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(("127.0.0.1", 0))
srv.listen(1)
open(sys.argv[1], "w").write(str(srv.getsockname()[1]))
srv.settimeout(120)
try:
    conn, _ = srv.accept()
    conn.sendall(b"WELCOME TO THE QUIET BOARD\r\n")
    conn.settimeout(120)
    end = time.time() + 120
    while time.time() < end:
        try:
            if not conn.recv(4096):
                break
        except socket.timeout:
            break
except socket.timeout:
    pass
PY
SERVER_PID=$!
for _ in $(seq 50); do [ -s "$WORK/port" ] && break; sleep 0.1; done
[ -s "$WORK/port" ] || fail "the test server did not start"
port=$(cat "$WORK/port")

# Measures the process for SECONDS_MEASURED and prints the figures;
# fails when the share of one core passes the limit.
measure()
{
    local what=$1 pid=$2 ns0 ns1 t0 t1 w0 w1 start end
    ns0=$(cpu_ns "$pid"); t0=$(cpu_ticks "$pid"); w0=$(wakeups "$pid")
    start=$(date +%s%N)
    sleep "$SECONDS_MEASURED"
    ns1=$(cpu_ns "$pid"); t1=$(cpu_ticks "$pid"); w1=$(wakeups "$pid")
    end=$(date +%s%N)
    local wall=$((end - start))
    local pct wake
    pct=$(awk -v c=$((ns1 - ns0)) -v w="$wall" 'BEGIN {printf "%.4f", 100 * c / w}')
    wake=$(awk -v n=$((w1 - w0)) -v w="$wall" 'BEGIN {printf "%.1f", n * 1e9 / w}')
    echo "idle CPU, $what: ${pct}% of a core (schedstat), $((t1 - t0)) ticks utime+stime, $wake wake-ups/s"
    awk -v p="$pct" -v l="$LIMIT_PERCENT" 'BEGIN {exit !(p < l)}' || fail "$what: ${pct}% of a core"
}

start_shell
start_zr --com1=modem
pid=$(zr_pid)
[ -n "$pid" ] || fail "no zr process"
sleep 1
measure "off line" "$pid"

T send-keys -t main -l "ATDT127.0.0.1:$port"
T send-keys -t main Enter
wait_for "WELCOME TO THE QUIET BOARD" 150 || fail "the call did not connect"
sleep 1
measure "connected, quiet line" "$pid"

T send-keys -t main M-x
wait_for "Exit Program?" || fail "no exit question"
sleep 1
measure "window waiting for a key" "$pid"

T send-keys -t main y
check_ended 0
echo "idle_cpu: ok"
