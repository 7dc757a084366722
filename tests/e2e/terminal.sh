#!/usr/bin/env bash
# What a remote sends, as the host terminal shows it, over a raw TCP line:
# CP437 box drawing and SGR colours in ANSI mode; with VT=TRUE in ZR.CNF
# the VT-100 line-drawing set (ESC ( 0) as well, and "VT" on the status
# line. Alt-7 splits the screen: "[ Remote ]" above, "[ Local ]" below; a
# line typed below goes to the remote when Enter ends it and the answer
# shows above.
source "$(dirname "$0")/zr_tmux.bash"

# One connection per start of zr. "go" asks for the screenful named by the
# argument for that connection; a line starting "chat" is answered "ECHO"
# and logged in chat<n>.
start_server "$WORK/port" "$WORK" ansi vt <<'PY'
import socket, sys, time
portfile, logdir, modes = sys.argv[1], sys.argv[2], sys.argv[3:]
BOX = b"\xc9\xcd\xcd\xbb\r\n\xba  \xba\r\n\xc8\xcd\xcd\xbc\r\n"
SCREENS = {
    "ansi": b"\x1b[2J\x1b[H" + BOX + b"\x1b[1;33;44mYELLOW-ON-BLUE\x1b[0m \x1b[31mRED-ON-BLACK\x1b[0m\r\n",
    "vt": b"\x1b[2J\x1b[H" + BOX + b"\x1b(0lqqk\r\nx  x\r\nmqqj\x1b(B\r\nTEXT-AGAIN qx\r\n",
}
srv = socket.socket()
srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(("127.0.0.1", 0))
srv.listen(1)
srv.settimeout(60)
open(portfile, "w").write(str(srv.getsockname()[1]))
for n, mode in enumerate(modes, 1):
    conn, _ = srv.accept()
    conn.settimeout(60)
    pending = b""
    while True:
        try:
            got = conn.recv(4096)
        except socket.timeout:
            break
        if not got:
            break
        pending += got
        while b"\r" in pending:
            line, pending = pending.split(b"\r", 1)
            line = line.strip(b"\n")
            if line == b"go":
                conn.sendall(SCREENS[mode])
            elif line.startswith(b"chat"):
                open(f"{logdir}/chat{n}", "ab").write(line + b"\r")
                conn.sendall(b"\r\nECHO " + line + b"\r\n")
    conn.close()
PY
port=$SERVER_PORT

# The attributes in effect where a text starts in the pane, from its SGR
# sequences: "bold=B fg=F bg=B" (colour numbers, - for the default).
attrs_at()
{
    T capture-pane -p -e -t main | python3 -c '
import re, sys
want, text = sys.argv[1], sys.stdin.read()
state = {"bold": 0, "fg": "-", "bg": "-"}
pos = 0
for m in re.finditer(r"\x1b\[([0-9;]*)m", text):
    if want in text[pos:m.start()]:
        break
    codes = [int(c) for c in m.group(1).split(";") if c] or [0]
    for c in codes:
        if c == 0: state = {"bold": 0, "fg": "-", "bg": "-"}
        elif c == 1: state["bold"] = 1
        elif c == 22: state["bold"] = 0
        elif 30 <= c <= 37: state["fg"] = str(c - 30)
        elif 90 <= c <= 97: state["fg"] = str(c - 90 + 8)
        elif c == 39: state["fg"] = "-"
        elif 40 <= c <= 47: state["bg"] = str(c - 40)
        elif 100 <= c <= 107: state["bg"] = str(c - 100 + 8)
        elif c == 49: state["bg"] = "-"
    pos = m.end()
print("bold=%d fg=%s bg=%s" % (state["bold"], state["fg"], state["bg"]))
' "$1"
}

start_shell

# --- ANSI mode (the default settings)
start_zr "--com1=tcp:127.0.0.1:$port"
screen_dump | tail -n 1 | grep -qF "│VT│" && fail "VT on the status line in ANSI mode"
T send-keys -t main -l "go"
T send-keys -t main Enter
wait_for "RED-ON-BLACK" || fail "the remote's screen did not come"
dump=$(screen_dump)
grep -qxF "╔══╗" <<<"$dump" && grep -qxF "║  ║" <<<"$dump" && grep -qxF "╚══╝" <<<"$dump" ||
    fail "the CP437 box is not shown as ╔══╗ ║  ║ ╚══╝"
a=$(attrs_at "YELLOW-ON-BLUE")
echo "ESC [1;33;44m shows as: $a"
case "$a" in
    "bold=1 fg=3 bg=4" | "bold=0 fg=11 bg=4" | "bold=1 fg=11 bg=4") ;;
    *) fail "bright yellow on blue shows as $a" ;;
esac
a=$(attrs_at "RED-ON-BLACK")
case "$a" in
    "bold=0 fg=1 bg=-" | "bold=0 fg=1 bg=0") ;;
    *) fail "red on black shows as $a" ;;
esac
echo "ANSI: box and colours right"

T send-keys -t main M-7
wait_for "[ Remote ]" || fail "no remote half in split screen"
wait_for "[ Local ]" || fail "no local half in split screen"
T send-keys -t main -l "chat with you"
wait_for "chat with you" || fail "the local line is not echoed below"
[ -e "$WORK/chat1" ] && fail "the line went out before Enter"
T send-keys -t main Enter
wait_for "ECHO chat with you" || fail "the remote's answer did not show"
[ "$(cat "$WORK/chat1")" = $'chat with you\r' ] || fail "the remote got other text: $(od -c "$WORK/chat1")"
remote_row=$(screen_dump | grep -nF "ECHO chat with you" | cut -d: -f1)
local_row=$(screen_dump | grep -nF "[ Local ]" | cut -d: -f1)
[ "$remote_row" -lt "$local_row" ] || fail "the answer is not in the remote half"
T send-keys -t main M-7
wait_gone "[ Local ]" || fail "Alt-7 did not leave split screen"
echo "split screen: both halves, the line sent on Enter, the answer above"

T send-keys -t main M-x
wait_for "Exit Program?" || fail "no exit question"
T send-keys -t main y
check_ended 0

# --- VT-100 mode from ZR.CNF
printf 'VT=TRUE\r\n' > "$WORK/home/ZR.CNF"
start_zr "--com1=tcp:127.0.0.1:$port"
screen_dump | tail -n 1 | grep -qF "│VT│" || fail "no VT on the status line with VT=TRUE"
T send-keys -t main -l "go"
T send-keys -t main Enter
wait_for "TEXT-AGAIN qx" || fail "the remote's screen did not come in VT mode (or ESC ( B did not bring the letters back)"
dump=$(screen_dump)
grep -qxF "╔══╗" <<<"$dump" && grep -qxF "╚══╝" <<<"$dump" || fail "the CP437 box is not shown in VT mode"
grep -qxF "┌──┐" <<<"$dump" && grep -qxF "│  │" <<<"$dump" && grep -qxF "└──┘" <<<"$dump" ||
    fail "ESC ( 0 lqqk is not shown as ┌──┐ │  │ └──┘"
grep -qxF "TEXT-AGAIN qx" <<<"$dump" || fail "ESC ( B did not bring the letters back"
echo "VT-100: line drawing set right"

T send-keys -t main M-x
wait_for "Exit Program?" || fail "no exit question"
T send-keys -t main y
check_ended 0
echo "terminal: ok"
