#!/usr/bin/env python3
"""A small bulletin board on loopback, for the end-to-end tests.

    python3 testbbs.py --port-file FILE [options]

It listens on 127.0.0.1 for telnet callers and for raw TCP callers (each
on an ephemeral port unless given) and writes "TELNET_PORT RAW_PORT" to
the port file once both listen. Every caller gets a session of its own.

Options:
  --telnet-port N, --raw-port N   ports to listen on (0: any free one)
  --files DIR       what Download offers (default: the current directory)
  --uploads DIR     where Upload puts files (default: --files)
  --user NAME       the only name accepted (default: any name)
  --password TEXT   the password asked for (default: SECRET)
  --no-login        straight to the main menu
  --on-connect CMD  run CMD (split like a shell would, never through one)
                    on the line as soon as a caller connects, in --files,
                    then hang up: for Zmodem auto-start and the like
  --silence N       seconds the S command stays silent (default 10)
  --chatter N       seconds the C command chatters (default 10)
  --log FILE        one line per event (connects, names, commands, the
                    result of every transfer)
  --once            end after the first caller hangs up

A session: a clear screen with a box of code-page-437 line characters and
the board's name, "Name: ", "Password: " (three tries), five bulletin
lines and "More? " (any key), then the main menu and "Command: ". Keys:

  D  Download: "Protocol? " then "File(s): " (names in --files, blanks
     between them) then "Start your transfer now." and the sender runs
  U  Upload:   "Protocol? " ("File name: " for the Xmodem ones) then the
     receiver runs in --uploads
  T  Text: 60 numbered lines, "More? " after each 20 (N stops)
  E  Echo: every byte comes back (CR as CR LF) until a line of one "."
  S  Silence for --silence seconds, then "Awake."
  C  Chatter: "chatter N" every half second for --chatter seconds
  F  Files: the names and sizes in --files
  G  Goodbye: "Goodbye!" and the board hangs up
  Z  False start: a Zmodem announcement ("rz\r**" and CAN) followed by
     garbage instead of frames, then "False start over." and the menu

Protocols: X Xmodem (sx / rx), C Xmodem-CRC (sx / rx -c), 1 Xmodem-1k
(sx -k / rx -c), Y Ymodem batch (sb -k / rb), Z Zmodem (sz / rz),
K Kermit (C-Kermit on a pty). lrzsz gets a socket pair for its line (on
a pty it loses its last acknowledgement when it closes the pty at exit);
a telnet caller's bytes are relayed with IAC doubled and undoubled, so
every byte value crosses.
"""
import argparse
import fcntl
import os
import pty
import select
import shlex
import signal
import socket
import subprocess
import termios
import threading
import time
import tty

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
BINARY, ECHO, SGA = 0, 1, 3

# protocol key: (name, send command, receive command, needs a name to
# receive, runs on a pty)
PROTOCOLS = {
    "X": ("Xmodem", ["sx"], ["rx"], True, False),
    "C": ("Xmodem-CRC", ["sx"], ["rx", "-c"], True, False),
    "1": ("Xmodem-1k", ["sx", "-k"], ["rx", "-c"], True, False),
    "Y": ("Ymodem batch", ["sb", "-k"], ["rb"], False, False),
    "Z": ("Zmodem", ["sz"], ["rz"], False, False),
    "K": ("Kermit", ["kermit", "-Y", "-i", "-s"], ["kermit", "-Y", "-i", "-r"], False, True),
}

BANNER_BOX = (
    b"\x1b[2J\x1b[1;1H\x1b[1;33;44m"
    b"\xc9" + b"\xcd" * 30 + b"\xbb\r\n"
    b"\xba       Volta Test BBS         \xba\r\n"
    b"\xc8" + b"\xcd" * 30 + b"\xbc\x1b[0m\r\n\r\n"
)

log_lock = threading.Lock()


class Hangup(Exception):
    pass


class Caller:
    """One connection: telnet decoding on input, IAC doubling on output."""

    def __init__(self, sock, telnet, opts):
        self.sock = sock
        self.telnet = telnet
        self.opts = opts
        self.pending = bytearray()   # decoded data not yet read
        self.state = 0               # 0 data, 1 IAC, 2 option verb, 3 SB, 4 SB IAC
        self.verb = 0
        self.last_cr = False
        self.us = set()              # our options in effect
        self.him = set()             # the caller's options in effect
        self.asked_us = set()
        self.asked_him = set()
        if telnet:
            for opt in (ECHO, SGA, BINARY):
                self.asked_us.add(opt)
            for opt in (SGA, BINARY):
                self.asked_him.add(opt)
            self.sock.sendall(bytes([IAC, WILL, ECHO, IAC, WILL, SGA, IAC, WILL, BINARY,
                                     IAC, DO, SGA, IAC, DO, BINARY]))

    # -- output
    def send(self, data):
        if isinstance(data, str):
            data = data.encode("latin-1")
        if self.telnet:
            data = data.replace(b"\xff", b"\xff\xff")
        try:
            self.sock.sendall(data)
        except OSError:
            raise Hangup()

    # -- input
    def _negotiate(self, verb, opt):
        out = []
        if verb == DO:
            if opt in self.asked_us:
                self.us.add(opt)
            elif opt in (ECHO, SGA, BINARY) and opt not in self.us:
                self.us.add(opt)
                out = [IAC, WILL, opt]
            elif opt not in (ECHO, SGA, BINARY) and opt not in self.us:
                self.us.add(opt)        # remembered so that it is refused once
                out = [IAC, WONT, opt]
        elif verb == DONT:
            if opt in self.us:
                self.us.discard(opt)
                out = [IAC, WONT, opt]
        elif verb == WILL:
            if opt in self.asked_him:
                self.him.add(opt)
            elif opt in (SGA, BINARY) and opt not in self.him:
                self.him.add(opt)
                out = [IAC, DO, opt]
            elif opt not in self.him and ("r%d" % opt) not in self.him:
                self.him.add("r%d" % opt)
                out = [IAC, DONT, opt]
        elif verb == WONT:
            if opt in self.him:
                self.him.discard(opt)
                out = [IAC, DONT, opt]
        if out:
            self.sock.sendall(bytes(out))

    def feed(self, raw):
        """Decodes bytes from the wire into pending data."""
        if not self.telnet:
            self.pending += raw
            return
        for b in raw:
            if self.state == 0:
                if b == IAC:
                    self.state = 1
                    continue
                # A caller that is not in binary mode sends CR as CR NUL.
                if self.last_cr and b == 0 and BINARY not in self.him:
                    self.last_cr = False
                    continue
                self.last_cr = b == 13
                self.pending.append(b)
            elif self.state == 1:
                if b == IAC:
                    self.pending.append(IAC)
                    self.last_cr = False
                    self.state = 0
                elif b in (DO, DONT, WILL, WONT):
                    self.verb = b
                    self.state = 2
                elif b == SB:
                    self.state = 3
                else:
                    self.state = 0
            elif self.state == 2:
                self._negotiate(self.verb, b)
                self.state = 0
            elif self.state == 3:
                if b == IAC:
                    self.state = 4
            elif self.state == 4:
                self.state = 0 if b == SE else 3

    def read_byte(self, timeout=None):
        """One data byte, or None after the timeout; Hangup when gone."""
        deadline = None if timeout is None else time.monotonic() + timeout
        while not self.pending:
            left = None if deadline is None else max(0.0, deadline - time.monotonic())
            if left == 0.0:
                return None
            r, _, _ = select.select([self.sock], [], [], left)
            if not r:
                return None
            try:
                raw = self.sock.recv(4096)
            except OSError:
                raw = b""
            if not raw:
                raise Hangup()
            self.feed(raw)
        b = self.pending[0]
        del self.pending[0]
        return b

    def read_line(self, mask=None, limit=80):
        text = bytearray()
        while True:
            b = self.read_byte()
            if b in (13, 10):
                if b == 13:
                    # Swallow the LF of a CR LF.
                    nxt = self.read_byte(0.05)
                    if nxt is not None and nxt != 10:
                        self.pending.insert(0, nxt)
                self.send("\r\n")
                return text.decode("latin-1")
            if b in (8, 127):
                if text:
                    text.pop()
                    self.send("\b \b")
                continue
            if b < 32 or len(text) >= limit:
                continue
            text.append(b)
            self.send(mask if mask else bytes([b]))

    def read_key(self):
        while True:
            b = self.read_byte()
            if b not in (10, 0):
                return b


def log(opts, text):
    if not opts.log:
        return
    with log_lock, open(opts.log, "a") as f:
        f.write(time.strftime("%H:%M:%S ") + text + "\n")
        f.flush()


def safe_name(name):
    return name and "/" not in name and name not in (".", "..") and "\0" not in name


def relay(caller, cmd, cwd, use_pty):
    """Runs cmd with its standard input and output on the caller's line."""
    if use_pty:
        master, slave = pty.openpty()
        tty.setraw(slave)
        child_end, ours = slave, master
    else:
        a, b = socket.socketpair()
        child_end, ours = a.fileno(), b
    # On a pty the child's line is its controlling terminal too: C-Kermit
    # opens /dev/tty and gives up at once without one.
    def make_ctty():
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)
    try:
        proc = subprocess.Popen(cmd, cwd=cwd, stdin=child_end, stdout=child_end,
                                stderr=subprocess.DEVNULL, start_new_session=True,
                                close_fds=True, preexec_fn=make_ctty if use_pty else None)
    except OSError as e:
        if use_pty:
            os.close(master)
            os.close(slave)
        else:
            a.close()
            b.close()
        caller.send("Cannot run %s: %s\r\n" % (cmd[0], e.strerror))
        return -1
    if use_pty:
        os.close(slave)
        ours_fd = master
    else:
        a.close()
        ours_fd = b.fileno()

    def to_child(data):
        try:
            os.write(ours_fd, data)
        except OSError:
            pass

    # Bytes already decoded but not read go first.
    if caller.pending:
        to_child(bytes(caller.pending))
        caller.pending.clear()
    gone = False
    while True:
        r, _, _ = select.select([caller.sock, ours_fd], [], [], 0.2)
        if ours_fd in r:
            try:
                data = os.read(ours_fd, 65536)
            except OSError:
                data = b""
            if data:
                caller.send(data)
            elif proc.poll() is not None:
                break
        if caller.sock in r and not gone:
            try:
                raw = caller.sock.recv(65536)
            except OSError:
                raw = b""
            if not raw:
                gone = True
            else:
                caller.feed(raw)
                if caller.pending:
                    to_child(bytes(caller.pending))
                    caller.pending.clear()
        if proc.poll() is not None and ours_fd not in r:
            break
        if gone and proc.poll() is None:
            try:
                os.killpg(proc.pid, signal.SIGTERM)
            except OSError:
                pass
    rc = proc.wait()
    # What the child wrote just before it ended (rb's last ACK) may have come
    # after the select above: pass it on before the menu's text.
    while not gone:
        r, _, _ = select.select([ours_fd], [], [], 0.05)
        if ours_fd not in r:
            break
        try:
            data = os.read(ours_fd, 65536)
        except OSError:
            break
        if not data:
            break
        caller.send(data)
    if use_pty:
        os.close(master)
    else:
        ours.close()
    if gone:
        raise Hangup()
    return rc


def upper_key(code):
    """A key as a command letter. A stray byte above 7Fh (what a transfer
    left on the line) stays itself: upper() would turn 0xFF into a
    character that latin-1 cannot send back, and the session would die."""
    return chr(code).upper() if code < 0x80 else chr(code)


def ask_protocol(caller):
    caller.send("\r\nProtocol? [X]modem [C]RC Xmodem [1]k Xmodem [Y]modem batch "
                "[Z]modem [K]ermit: ")
    key = upper_key(caller.read_key())
    caller.send(key + "\r\n")
    if key not in PROTOCOLS:
        caller.send("No such protocol.\r\n")
        return None
    return key


def cmd_download(caller, opts):
    key = ask_protocol(caller)
    if not key:
        return
    name, send_cmd, _, _, use_pty = PROTOCOLS[key]
    caller.send("File(s): ")
    names = caller.read_line().split()
    if not names or not all(safe_name(n) and os.path.isfile(os.path.join(opts.files, n))
                            for n in names):
        caller.send("No such file.\r\n")
        log(opts, "download refused %r" % names)
        return
    if key in "XC1" and len(names) > 1:
        names = names[:1]
    caller.send("Start your transfer now.\r\n")
    rc = relay(caller, send_cmd + names, opts.files, use_pty)
    log(opts, "download %s %s rc=%d" % (name, " ".join(names), rc))
    caller.send("\r\nTransfer %s.\r\n" % ("complete" if rc == 0 else "failed"))


def cmd_upload(caller, opts):
    key = ask_protocol(caller)
    if not key:
        return
    name, _, recv_cmd, needs_name, use_pty = PROTOCOLS[key]
    cmd = list(recv_cmd)
    if needs_name:
        caller.send("File name: ")
        fname = caller.read_line()
        if not safe_name(fname):
            caller.send("Bad file name.\r\n")
            return
        cmd.append(fname)
    caller.send("Start your transfer now.\r\n")
    rc = relay(caller, cmd, opts.uploads, use_pty)
    log(opts, "upload %s rc=%d" % (name, rc))
    caller.send("\r\nTransfer %s.\r\n" % ("complete" if rc == 0 else "failed"))


def more(caller):
    caller.send("More? ")
    key = caller.read_key()
    caller.send("\r\n")
    return chr(key).upper() != "N"


def cmd_text(caller, opts):
    for n in range(1, 61):
        caller.send("Line %02d of the test text: the quick brown fox jumps over the lazy dog.\r\n" % n)
        if n % 20 == 0 and n < 60 and not more(caller):
            return


def cmd_echo(caller, opts):
    caller.send("Echo mode: a line with a single . ends it.\r\n")
    line = bytearray()
    while True:
        b = caller.read_byte()
        if b in (13, 10):
            if b == 13:
                caller.send("\r\n")
            if bytes(line) == b".":
                caller.send("End of echo.\r\n")
                return
            line.clear()
            continue
        caller.send(bytes([b]))
        line.append(b)


def cmd_silence(caller, opts):
    caller.send("Silence for %d seconds.\r\n" % opts.silence)
    end = time.monotonic() + opts.silence
    while time.monotonic() < end:
        caller.read_byte(max(0.0, end - time.monotonic()))
    caller.send("Awake.\r\n")


def cmd_chatter(caller, opts):
    caller.send("Chatter for %d seconds.\r\n" % opts.chatter)
    n = 0
    end = time.monotonic() + opts.chatter
    while time.monotonic() < end:
        n += 1
        caller.send("chatter %d\r\n" % n)
        caller.read_byte(0.5)
    caller.send("Chatter done.\r\n")


def cmd_files(caller, opts):
    for name in sorted(os.listdir(opts.files)):
        path = os.path.join(opts.files, name)
        if os.path.isfile(path):
            caller.send("%-20s %10d\r\n" % (name, os.path.getsize(path)))


def cmd_false_start(caller, opts):
    caller.send(b"rz\r**\x18" + b"garbage, not a frame\r\n" * 5)
    # Whatever the caller's receiver answers is swallowed until it gives up
    # (a quiet second), or for 60 seconds at most.
    end = time.monotonic() + 60
    while time.monotonic() < end and caller.read_byte(1.0) is not None:
        pass
    caller.send("False start over.\r\n")


MENU = {
    "D": cmd_download, "U": cmd_upload, "T": cmd_text, "E": cmd_echo,
    "S": cmd_silence, "C": cmd_chatter, "F": cmd_files, "Z": cmd_false_start,
}


def log_on(caller, opts):
    caller.send(BANNER_BOX)
    while True:
        caller.send("Name: ")
        name = caller.read_line()
        if name.strip():
            break
    log(opts, "name %s" % name)
    for _ in range(3):
        caller.send("Password: ")
        password = caller.read_line(mask=b"*")
        if password == opts.password and (not opts.user or name.lower() == opts.user.lower()):
            log(opts, "logged on")
            break
        caller.send("Invalid password.\r\n")
        log(opts, "bad password")
    else:
        caller.send("Too many tries.\r\n")
        return False
    caller.send("Welcome, %s!\r\n\r\n" % name)
    for n in range(1, 6):
        caller.send("Bulletin %d: nothing new today.\r\n" % n)
    more(caller)
    return True


def session(sock, telnet, opts):
    caller = Caller(sock, telnet, opts)
    log(opts, "connect %s" % ("telnet" if telnet else "raw"))
    try:
        if opts.on_connect:
            rc = relay(caller, shlex.split(opts.on_connect), opts.files, False)
            log(opts, "on-connect rc=%d" % rc)
            time.sleep(0.5)
            return
        if not opts.no_login and not log_on(caller, opts):
            return
        while True:
            caller.send("\r\n Main Menu\r\n [D] Download  [U] Upload  [T] Text  [E] Echo  "
                        "[S] Silence  [C] Chatter  [F] Files  [G] Goodbye\r\nCommand: ")
            key = upper_key(caller.read_key())
            caller.send(key + "\r\n")
            log(opts, "command %s" % key)
            if key == "G":
                caller.send("Goodbye!\r\n")
                time.sleep(0.2)
                return
            handler = MENU.get(key)
            if handler:
                handler(caller, opts)
            else:
                caller.send("Unknown command.\r\n")
    except Hangup:
        log(opts, "caller hung up")
    finally:
        log(opts, "disconnect")
        try:
            sock.close()
        except OSError:
            pass


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port-file", required=True)
    ap.add_argument("--telnet-port", type=int, default=0)
    ap.add_argument("--raw-port", type=int, default=0)
    ap.add_argument("--files", default=".")
    ap.add_argument("--uploads")
    ap.add_argument("--user")
    ap.add_argument("--password", default="SECRET")
    ap.add_argument("--no-login", action="store_true")
    ap.add_argument("--on-connect")
    ap.add_argument("--silence", type=int, default=10)
    ap.add_argument("--chatter", type=int, default=10)
    ap.add_argument("--log")
    ap.add_argument("--once", action="store_true")
    opts = ap.parse_args()
    opts.files = os.path.abspath(opts.files)
    opts.uploads = os.path.abspath(opts.uploads or opts.files)
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))

    listeners = {}
    for telnet, port in ((True, opts.telnet_port), (False, opts.raw_port)):
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("127.0.0.1", port))
        s.listen(8)
        listeners[s] = telnet
    ports = [s.getsockname()[1] for s in listeners]
    tmp = opts.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write("%d %d\n" % tuple(ports))
    os.rename(tmp, opts.port_file)

    threads = []
    while True:
        r, _, _ = select.select(list(listeners), [], [])
        for s in r:
            conn, _ = s.accept()
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            t = threading.Thread(target=session, args=(conn, listeners[s], opts), daemon=True)
            t.start()
            threads.append(t)
            if opts.once:
                t.join()
                return


if __name__ == "__main__":
    main()
