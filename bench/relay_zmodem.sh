#!/usr/bin/env bash
# Zmodem through zr's relay against lrzsz to lrzsz, on the same paced cable.
# The test board (tests/support/testbbs.py) sends a file (1 MiB unless told) with lrzsz's
# sz the moment a caller connects; the caller is behind a cable that passes
# 11520 bytes a second each way (115200 bit/s, 10 bits a character) and
# connects to the board 4 seconds after the caller (so that zr's opening
# screen is over in both runs alike). Peer run: socat hands the call to
# lrzsz's rz. zr run: zr on a tcp: line auto-starts ZMRX.BAT (rz again)
# with the line relayed to it. The figure is the time from the cable's
# connect to the board until the sender's side closes.
# Usage: bench/relay_zmodem.sh [path/to/zr] [KiB, default 1024]
# Two sizes tell a fixed cost (the start, the end) from the steady rate.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
zr=$(realpath "${1:-$here/build/zr}")
kib=${2:-1024}
tmp=$(mktemp -d)
sock=zr-bench-$$
pids=()
cleanup() {
  tmux -L "$sock" kill-server 2>/dev/null || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

mkdir -p "$tmp/files" "$tmp/home" "$tmp/peer" "$tmp/zr"
head -c $((kib * 1024)) /dev/urandom > "$tmp/files/big.bin"
python3 "$here/tests/support/testbbs.py" --port-file "$tmp/bbs.ports" --no-login \
  --files "$tmp/files" --on-connect "sz --binary big.bin" &
pids+=($!)
for _ in $(seq 50); do [ -s "$tmp/bbs.ports" ] && break; sleep 0.1; done
read -r _ raw < "$tmp/bbs.ports"

# The cable: one caller at a time, paced both ways; prints the seconds from
# its connect to the board to the board's side closing.
cat > "$tmp/cable.py" <<'PY'
import socket, sys, threading, time
RATE = 11520.0
upstream, portfile, resultfile = int(sys.argv[1]), sys.argv[2], sys.argv[3]
srv = socket.socket(); srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(("127.0.0.1", 0)); srv.listen(4)
open(portfile, "w").write(str(srv.getsockname()[1]))
def pump(a, b, done=None):
    t = time.monotonic()
    while True:
        try:
            d = a.recv(64)
        except OSError:
            d = b""
        if not d:
            break
        t = max(t, time.monotonic()) + len(d) / RATE
        time.sleep(max(0.0, t - time.monotonic()))
        try:
            b.sendall(d)
        except OSError:
            break
    if done:
        done()
    try:
        b.shutdown(socket.SHUT_WR)
    except OSError:
        pass
while True:
    c, _ = srv.accept()
    time.sleep(4)
    u = socket.create_connection(("127.0.0.1", upstream))
    start = time.monotonic()
    def finished():
        open(resultfile, "a").write("%.3f\n" % (time.monotonic() - start))
    threading.Thread(target=pump, args=(c, u), daemon=True).start()
    threading.Thread(target=pump, args=(u, c, finished), daemon=True).start()
PY
python3 "$tmp/cable.py" "$raw" "$tmp/cable.port" "$tmp/times" &
pids+=($!)
for _ in $(seq 50); do [ -s "$tmp/cable.port" ] && break; sleep 0.1; done
cable=$(cat "$tmp/cable.port")

wait_result() {
  local n=$1
  for _ in $(seq 3000); do
    [ -s "$tmp/times" ] && [ "$(wc -l < "$tmp/times")" -ge "$n" ] && return 0
    sleep 0.1
  done
  echo "no result" >&2; exit 1
}

(cd "$tmp/peer" && socat tcp:127.0.0.1:"$cable" exec:"rz --binary --restricted" 2>/dev/null) &
pids+=($!)
wait_result 1
cmp -s "$tmp/files/big.bin" "$tmp/peer/big.bin" || { echo "peer run: file differs" >&2; exit 1; }

# No modem initialisation: it is a cable, and the string would delay the
# terminal's first read.
printf 'BA=115200\r\nMB=115200\r\nMI=\r\n' > "$tmp/home/ZR.CNF"
tmux -L "$sock" new-session -d -x 80 -y 25 \
  "cd $tmp/zr && ZRPATH=$tmp/home $zr --com1=tcp:127.0.0.1:$cable"
wait_result 2
for _ in $(seq 100); do [ -s "$tmp/zr/big.bin" ] && break; sleep 0.1; done
cmp -s "$tmp/files/big.bin" "$tmp/zr/big.bin" || { echo "zr run: file differs" >&2; exit 1; }

peer=$(sed -n 1p "$tmp/times"); mine=$(sed -n 2p "$tmp/times")
awk -v p="$peer" -v z="$mine" -v n=$((kib * 1024)) -v k="$kib" 'BEGIN {
  printf "%d KiB Zmodem on a paced 115200 bit/s cable\n", k
  printf "lrzsz to lrzsz (peer): %.2f s, %.0f bytes/s\n", p, n / p
  printf "through zr'"'"'s relay:   %.2f s, %.0f bytes/s\n", z, n / z
  printf "zr / peer throughput: %.1f%%\n", 100 * p / z
}'
