# Shared by the end-to-end scripts (sourced, not run by itself): the built
# program in a private tmux server with its own socket, in a fresh ZRPATH
# directory. Only that server is ever killed.
set -euo pipefail

: "${ZR_BIN:?ZR_BIN names the built program}"
SOCK="zr-e2e-$$"
WORK=$(mktemp -d /tmp/zr-e2e.XXXXXX)

T() { tmux -L "$SOCK" -f /dev/null "$@"; }

# Processes a script started besides zr (servers, socat); killed by PID.
EXTRA_PIDS=()

e2e_cleanup()
{
    T kill-server 2>/dev/null || true
    [ -n "${SERVER_PID:-}" ] && kill "$SERVER_PID" 2>/dev/null || true
    local p
    for p in "${EXTRA_PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$WORK" 2>/dev/null || true
}
trap e2e_cleanup EXIT

fail() { echo "FAIL: $*"; [ -n "${E2E_DEBUG:-}" ] && { find "$WORK" -type f | grep -v /home/; cat "$WORK/home/ZR.LOG"; cat "$WORK/last-transfer.txt"; }; echo "--- screen ---"; screen_dump || true; exit 1; }
screen_dump() { T capture-pane -p -t main; }

# Wait (sleeping) until the text is shown ("shown") or gone ("gone") in
# the pane, or in its status line (row 25) alone; 1 after about limit/10 s.
wait_text()
{
    local want=$1 where=$2 text=$3 limit=$4 i
    for ((i = 0; i < limit; i++)); do
        if { if [ "$where" = status ]; then screen_dump | tail -n 1; else screen_dump; fi; } |
            grep -qF -- "$text"; then
            [ "$want" = shown ] && return 0
        else
            [ "$want" = gone ] && return 0
        fi
        sleep 0.1
    done
    return 1
}
wait_for() { wait_text shown pane "$1" "${2:-150}"; }
# Wait until an extended regular expression matches in the pane.
wait_text_re()
{
    local re=$1 limit=$2 i
    for ((i = 0; i < limit; i++)); do
        screen_dump | grep -qE -- "$re" && return 0
        sleep 0.1
    done
    return 1
}
wait_gone() { wait_text gone pane "$1" "${2:-150}"; }
wait_status() { wait_text shown status "$1" "${2:-150}"; }
wait_status_gone() { wait_text gone status "$1" "${2:-150}"; }

# Wait (sleeping) until the file exists and is not empty; 1 after limit/10 s.
wait_file()
{
    local file=$1 limit=${2:-50} i
    for ((i = 0; i < limit; i++)); do
        [ -s "$file" ] && return 0
        sleep 0.1
    done
    return 1
}

# Start a python3 server (the script on stdin, then its arguments) in the
# background; it writes the loopback port it listens on to the file given
# as its first argument. Sets SERVER_PORT; the server is killed at the end.
start_server()
{
    local portfile=$1
    shift
    local script
    script=$(mktemp "$WORK/server.XXXXXX.py")
    cat > "$script"
    python3 "$script" "$portfile" "$@" &
    EXTRA_PIDS+=($!)
    wait_file "$portfile" || fail "the test server did not start"
    SERVER_PORT=$(cat "$portfile")
}

# A shell in an 80x25 pane; zr runs in it so its exit code and the
# terminal modes it leaves behind can be read afterwards.
start_shell()
{
    T new-session -d -s main -x 80 -y 25 "env -i PATH=$PATH HOME=$WORK HISTFILE=/dev/null TERM=screen bash --norc --noprofile"
    T send-keys -t main "PS1='$ '" Enter
}

# Start zr with the given options; its status line must appear.
start_zr()
{
    mkdir -p "$WORK/home"
    rm -f "$WORK/stty.txt"
    T send-keys -t main "clear; cd $WORK && ZRPATH=$WORK/home $ZR_BIN $*; echo EXIT=\$?; stty -a > $WORK/stty.txt" Enter
    wait_ready
    [[ -n ${KEEP_DIR:-} ]] || leave_dir "$*"
}

# Start-up opens the phone directory, except on a cable line (-C, tcp:,
# telnet:): leave it with Esc so that the test starts in the terminal.
# KEEP_DIR=1 keeps it. The status line is drawn while the modem is still
# being initialised, so the directory may come seconds later; keys typed
# before it would go to it.
leave_dir()
{
    local args=" ${1:-} " i
    [[ $args =~ \ -C\  || $args =~ --com1=(tcp|telnet): ]] && return 0
    for ((i = 0; i < 200; i++)); do
        screen_dump | head -n 1 | grep -qF 'Phone Dir:' && break
        sleep 0.1
    done
    ((i < 200)) || fail "the phone directory did not open at start"
    T send-keys -t main Escape
    for ((i = 0; i < 50; i++)); do
        screen_dump | head -n 1 | grep -qF 'Phone Dir:' || return 0
        sleep 0.1
    done
    fail "the phone directory did not close"
}

# The status line has its fields (up to the clock). They are drawn during
# start-up's waits too, while the modem is still being initialised: a test
# that types next waits for the directory (leave_dir) or for the board.
wait_ready()
{
    local i
    for ((i = 0; i < ${1:-200}; i++)); do
        screen_dump | tail -n 1 | grep -Eq '│ *[0-9]?[0-9]:[0-9][0-9] *$' && return 0
        sleep 0.1
    done
    fail "no status line"
}

# The pid of the program running in the pane's shell.
zr_pid()
{
    local shell_pid
    shell_pid=$(T display -p -t main '#{pane_pid}')
    awk '{print $1}' "/proc/$shell_pid/task/$shell_pid/children"
}

# After zr ended: its exit code was the expected one and the terminal is
# back in its normal modes (echo, canonical input) and answers commands.
check_ended()
{
    local want=$1
    # The typed command line shows "EXIT=$?" until the shell prints the
    # value: wait for a digit after it.
    wait_text_re "EXIT=[0-9]" 100 || fail "zr did not end"
    screen_dump | grep -qF "EXIT=$want" || fail "exit code is not $want"
    # The modes file says the shell is back (the prompt cannot: the pane
    # drops its trailing blank).
    wait_file "$WORK/stty.txt" 50 || fail "the terminal modes were not written after zr"
    grep -Eq '(^|[ ;])echo([ ;]|$)' "$WORK/stty.txt" || fail "echo not restored: $(cat "$WORK/stty.txt")"
    grep -Eq '(^|[ ;])icanon([ ;]|$)' "$WORK/stty.txt" || fail "icanon not restored"
    T send-keys -t main "echo works-\$((6*7))" Enter
    wait_for "works-42" 50 || fail "the shell does not answer after zr"
}

# CPU time of a process and all its threads in nanoseconds (scheduler
# statistics, finer than the 10 ms ticks of /proc/PID/stat).
cpu_ns()
{
    local pid=$1 sum=0 t v
    for t in /proc/"$pid"/task/*/schedstat; do
        read -r v _ < "$t" || v=0
        sum=$((sum + v))
    done
    echo "$sum"
}

# utime + stime in clock ticks.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# Context switches of all threads: how often the process woke.
wakeups()
{
    local pid=$1
    cat /proc/"$pid"/task/*/status | awk '/^(non)?voluntary_ctxt_switches/ {s += $2} END {print s}'
}

# Start the test board (tests/support/testbbs.py) with the given options
# (--files, --log, ...); sets BBS_TELNET_PORT and BBS_RAW_PORT.
start_bbs()
{
    python3 "$ZR_SOURCE_DIR/tests/support/testbbs.py" --port-file "$WORK/bbs.ports" "$@" &
    EXTRA_PIDS+=($!)
    wait_file "$WORK/bbs.ports" || fail "the test board did not start"
    read -r BBS_TELNET_PORT BBS_RAW_PORT < "$WORK/bbs.ports"
}

# The board echoes a word never sent before: the call is still up (text
# already on the screen proves nothing). Echo mode ends with a "." line.
CHECKS=0
still_connected()
{
    local what=$1 token
    CHECKS=$((CHECKS + 1))
    token="alive-$CHECKS-$$"
    T send-keys -t main -l "E"
    sleep 0.3
    T send-keys -t main -l "$token"
    wait_for "$token" 100 || fail "$what: the board did not answer: the call is gone"
    T send-keys -t main Enter
    T send-keys -t main -l "."
    T send-keys -t main Enter
    sleep 0.3
}

# A socat pty pair joined back to back, with links $WORK/$1 and $WORK/$2.
pty_pair()
{
    command -v socat >/dev/null || fail "socat is needed"
    socat pty,raw,echo=0,link="$WORK/$1" pty,raw,echo=0,link="$WORK/$2" 2>"$WORK/socat.log" &
    EXTRA_PIDS+=($!)
    local _
    for _ in $(seq 50); do [ -e "$WORK/$1" ] && [ -e "$WORK/$2" ] && break; sleep 0.1; done
    [ -e "$WORK/$2" ] || fail "socat made no pty pair"
}

# The second copy of zr, in the tmux session "peer": its screen, and a wait
# for a text on it (the screen is shown when it does not come).
P() { T capture-pane -p -t peer; }
peer_wait()
{
    local text=$1 limit=${2:-150} i
    for ((i = 0; i < limit; i++)); do
        P | grep -qF -- "$text" && return 0
        sleep 0.1
    done
    echo "--- peer ---"; P
    return 1
}
