#!/usr/bin/env bash
# The virtual modem end to end: AT answers OK; ATDT dials a local telnet
# board, whose negotiation is answered (binary, terminal type, window size)
# and whose greeting shows with its doubled 0xFF as one byte and its CP437
# box; typed text reaches the board as it was typed; Alt-Q hangs up and
# the carrier indicator goes. A second call dials a raw board (/raw) by its
# number in MODEM.PHN, where nothing is telnet; +++ with the guard time
# around it gives command mode, ATH hangs up. A third board hangs up by
# itself: NO CARRIER. Alt-X, Y ends with exit code 0.
source "$(dirname "$0")/zr_tmux.bash"

# One board per call, in the order given: "telnet" or "raw". Each call's
# bytes are logged in the directory: raw<n> as they came, data<n> without
# the telnet commands, ttype<n> and naws<n> the subnegotiations, closed<n>
# once the caller hung up. Everything received is echoed. "bye" greets
# and hangs up.
start_server "$WORK/port" "$WORK" telnet raw bye <<'PY'
import socket, sys, time
portfile, logdir, modes = sys.argv[1], sys.argv[2], sys.argv[3:]
IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
BINARY, ECHO, SGA, TTYPE, NAWS = 0, 1, 3, 24, 31

def log(name, n, b, mode="ab"):
    with open(f"{logdir}/{name}{n}", mode) as f:
        f.write(b)

srv = socket.socket()
srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(("127.0.0.1", 0))
srv.listen(1)
srv.settimeout(60)
open(portfile, "w").write(str(srv.getsockname()[1]))
for n, mode in enumerate(modes, 1):
    conn, _ = srv.accept()
    conn.settimeout(0.1)
    log("raw", n, b"", "wb")
    log("data", n, b"", "wb")
    telnet = mode == "telnet"
    if telnet:
        conn.sendall(bytes([IAC, DO, BINARY, IAC, WILL, BINARY, IAC, WILL, SGA, IAC, DO, SGA,
                            IAC, WILL, ECHO, IAC, DO, TTYPE, IAC, DO, NAWS]))
        greeting = b"\r\nWELCOME TELNET [\xff\xff] \xc9\xcd\xbb\r\n"
    elif mode == "raw":
        greeting = b"\r\nWELCOME RAW [\xff\xfb] \xc9\xcd\xbb\r\n"
    else:
        conn.sendall(b"\r\nBYE NOW\r\n")
        conn.close()
        continue
    greet_at = time.time() + (5 if telnet else 0)  # sooner once the terminal type came
    state, sb, end = "data", bytearray(), time.time() + 60
    while time.time() < end:
        if greeting and time.time() >= greet_at:
            conn.sendall(greeting)
            greeting = None
        try:
            got = conn.recv(4096)
        except socket.timeout:
            continue
        if not got:
            break
        log("raw", n, got)
        echo = bytearray()
        for c in got:
            if not telnet:
                echo.append(c)
            elif state == "data":
                if c == IAC:
                    state = "iac"
                else:
                    echo.append(c)
            elif state == "iac":
                if c == IAC:
                    echo.append(c)
                    state = "data"
                elif c == SB:
                    sb, state = bytearray(), "sb"
                elif c in (WILL, WONT, DO, DONT):
                    state = ("opt", c)
                else:
                    state = "data"
            elif state == "sb":
                if c == IAC:
                    state = "sbiac"
                else:
                    sb.append(c)
            elif state == "sbiac":
                if c == SE:
                    if sb[:2] == bytes([TTYPE, 0]):  # IS
                        log("ttype", n, bytes(sb[2:]), "wb")
                        greet_at = time.time()
                    elif sb[:1] == bytes([NAWS]):
                        log("naws", n, bytes(sb[1:]), "wb")
                    state = "data"
                else:
                    sb.append(c)
                    state = "sb"
            else:
                if state[1] == WILL and c == TTYPE:
                    conn.sendall(bytes([IAC, SB, TTYPE, 1, IAC, SE]))
                state = "data"
        if echo:
            log("data", n, bytes(echo))
            conn.sendall(bytes(echo).replace(b"\xff", b"\xff\xff") if telnet else bytes(echo))
    conn.close()
    log("closed", n, b"yes")
PY
port=$SERVER_PORT

mkdir -p "$WORK/home"
printf '# the test boards\n555-1234 = 127.0.0.1:%s/raw   # raw\n' "$port" > "$WORK/home/MODEM.PHN"
start_shell
start_zr --com1=modem

T send-keys -t main AT Enter
wait_for "OK" || fail "AT did not answer OK"
T send-keys -t main -l "ATS7=30S7?"
T send-keys -t main Enter
wait_for "030" || fail "S7 was not set and read back"
screen_dump | tail -n 1 | grep -qF "│CD│" && fail "carrier shown before a call"

# --- a telnet call, hung up with Alt-Q
T send-keys -t main -l "ATDT 127.0.0.1:$port"
T send-keys -t main Enter
wait_for "CONNECT" || fail "no CONNECT"
wait_for "WELCOME TELNET [ ] ╔═╗" || fail "no greeting from the telnet board"
# The doubled 0xFF is one byte, which the terminal shows as one blank; the
# box characters show as their Unicode forms.
screen_dump | grep -qF "WELCOME TELNET [ ] ╔═╗" ||
    fail "greeting not shown as sent: $(screen_dump | grep WELCOME | od -c | head)"
wait_status "│CD│" 50 || fail "no carrier shown while connected"
[ "$(cat "$WORK/ttype1" 2>/dev/null)" = ANSI ] || fail "terminal type not ANSI: $(od -c "$WORK/ttype1" 2>&1)"
[ "$(od -An -tu1 "$WORK/naws1" | tr -s ' ')" = " 0 80 0 24" ] || fail "window size not 80x24: $(od -An -tu1 "$WORK/naws1")"

T send-keys -t main -l "hello zr"
T send-keys -t main Enter
wait_for "hello zr" || fail "the board's echo did not show"
for _ in $(seq 50); do [ "$(cat "$WORK/data1")" = $'hello zr\r' ] && break; sleep 0.1; done
[ "$(od -An -c "$WORK/data1")" = "$(printf 'hello zr\r' | od -An -c)" ] ||
    fail "the board got other data: $(od -c "$WORK/data1")"
# Binary mode was agreed: the CR goes alone, not as CR NUL.
grep -qaF "$(printf 'hello zr\r')" "$WORK/raw1" || fail "typed text not in the raw bytes"
[ "$(tail -c 1 "$WORK/raw1" | od -An -tu1 | tr -d ' ')" = 13 ] || fail "CR followed by more: $(od -c "$WORK/raw1")"

T send-keys -t main M-q
wait_file "$WORK/closed1" 100 || fail "Alt-Q did not end the connection"
wait_status_gone "│CD│" 100 || fail "carrier still shown after Alt-Q"
echo "telnet call: greeting, negotiation and echo right; Alt-Q hung up"

# --- a raw call, escaped with +++ and hung up with ATH
T send-keys -t main M-w
wait_gone "WELCOME" || fail "Alt-W did not clear the screen"
T send-keys -t main -l "ATDT 555-9999"
T send-keys -t main Enter
wait_for "NO CARRIER" || fail "a number not in MODEM.PHN did not answer NO CARRIER"
T send-keys -t main -l "ATDT (555) 1234"
T send-keys -t main Enter
wait_for "WELCOME RAW [ √] ╔═╗" || fail "no greeting from the raw board"
# No telnet here: FF FB is two characters, not a command.
screen_dump | grep -qF "WELCOME RAW [ √] ╔═╗" ||
    fail "raw greeting not shown as sent: $(screen_dump | grep WELCOME | od -c | head)"
wait_status "│CD│" 50 || fail "no carrier shown on the raw call"
T send-keys -t main -l "raw text"
wait_for "raw text" || fail "the raw board's echo did not show"
T send-keys -t main M-w
wait_gone "WELCOME" || fail "Alt-W did not clear the screen"
sleep 1.3                                   # guard time (S12=50: 1 s)
T send-keys -t main -l "+++"
wait_for "OK" 100 || fail "+++ did not give command mode"
[ -e "$WORK/closed2" ] && fail "+++ ended the connection"
screen_dump | tail -n 1 | grep -qF "│CD│" || fail "carrier lost in command mode"
T send-keys -t main -l "ATH"
T send-keys -t main Enter
wait_file "$WORK/closed2" 100 || fail "ATH did not end the connection"
wait_status_gone "│CD│" 100 || fail "carrier still shown after ATH"
# The OK may come a moment after the carrier drop is shown.
for _ in $(seq 50); do
    [ "$(screen_dump | grep -c '^OK')" -ge 2 ] && break
    sleep 0.1
done
[ "$(screen_dump | grep -c '^OK')" -ge 2 ] || fail "ATH did not answer OK"
[ "$(cat "$WORK/data2")" = "raw text+++" ] || fail "the raw board got other data: $(od -c "$WORK/data2")"
echo "raw call from the phone book: greeting and echo right; +++ and ATH hung up"

# --- the board hangs up
T send-keys -t main M-w
wait_gone "OK" || fail "Alt-W did not clear the screen"
T send-keys -t main -l "ATDT127.0.0.1:$port/raw"
T send-keys -t main Enter
wait_for "BYE NOW" || fail "the last board's words did not show"
wait_for "NO CARRIER" || fail "no NO CARRIER when the board hung up"
wait_status_gone "│CD│" 100 || fail "carrier still shown after the board hung up"
bye_row=$(screen_dump | grep -nF "BYE NOW" | cut -d: -f1)
nc_row=$(screen_dump | grep -nF "NO CARRIER" | cut -d: -f1)
[ "$bye_row" -lt "$nc_row" ] || fail "NO CARRIER came before the board's last words"
echo "board hung up: NO CARRIER"

T send-keys -t main M-x
wait_for "Exit Program?" || fail "no exit question"
T send-keys -t main y
check_ended 0
echo "modem: ok"
