# Shared by the transfer scripts (sourced after zr_tmux.bash): zr calls the
# test board and moves files with its built-in protocols through PgDn/PgUp
# and the protocol menu. Files live in $WORK/files (the board's downloads),
# $WORK/uploads (what the board received), $WORK/down (zr's download
# directory, TP) and $WORK/up (zr's upload directory, UP).

mkdir -p "$WORK/files" "$WORK/uploads" "$WORK/down" "$WORK/up" "$WORK/home"

# Random bytes with every byte value, and runs of 0xFF (the telnet escape)
# and CR LF, CR NUL (what a telnet line could turn into something else).
make_file()
{
    local path=$1 size=$2 seed=$3
    python3 - "$path" "$size" "$seed" <<'PY'
import random, sys
path, size, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
r = random.Random(seed)
head = bytes(range(256)) + b"\xff\xff\xff\r\n\r\x00\r\r\xff\xfa\xff\xf0"
data = bytearray(head)
while len(data) < size:
    data += bytes(r.getrandbits(8) for _ in range(4096))
open(path, "wb").write(bytes(data[:size]))
PY
}

# ZR.CNF for these scripts: the line at 115200, the log kept, the
# transfer directories.
write_config()
{
    printf 'BA=115200\r\nMB=115200\r\nLG=TRUE\r\nTP=C:%s/\r\nUP=C:%s/\r\n' "$WORK/down" "$WORK/up" > "$WORK/home/ZR.CNF"
}

# Calls the board at "host:port" or "host:port/raw" and waits for its menu.
call_board()
{
    T send-keys -t main -l "ATDT $1"
    T send-keys -t main Enter
    wait_for "Command:" 200 || fail "no main menu after dialling $1"
}


# The counters row of the transfer window: a block count above zero
# while the transfer runs.
see_counters()
{
    local i
    for ((i = 0; i < 200; i++)); do
        screen_dump > "$WORK/during.txt"
        grep -qE '│ +[1-9][0-9]* +[0-9]+ +[0-9]+ +[0-9]+ +[0-9]+:[0-9][0-9]' "$WORK/during.txt" && return 0
        sleep 0.05
    done
    return 1
}

# Waits for the end of a transfer in zr ("Strike any key...") and the
# board's word on it; $1 is "complete" or "failed".
finish_transfer()
{
    local want=$1 what=$2
    wait_for "Strike any key" 900 || fail "$what: zr did not finish"
    screen_dump > "$WORK/last-transfer.txt"
    T send-keys -t main Space
    wait_for "Transfer $want." 600 || fail "$what: the board did not report $want: $(cat "$WORK/bbs.log")"
    # Its menu follows; the next command starts after it.
    local i
    for ((i = 0; i < 100; i++)); do
        screen_dump | awk -v w="Transfer $want." 'index($0, w) {seen = 1} seen && /^Command:/ {found = 1} END {exit !found}' && return 0
        sleep 0.1
    done
    fail "$what: no menu after the transfer"
}

# Alt-W clears zr's screen, so that what is waited for next is new.
clear_screen()
{
    # The board's last menu may still be arriving: clear again until it is gone.
    local k
    for ((k = 0; k < 4; k++)); do
        T send-keys -t main M-w
        wait_text gone pane "Command:" 30 && return 0
    done
    fail "Alt-W did not clear the screen"
}

# One download: the board's protocol key, zr's menu key, the file, and
# "batch" when the names travel with the files (no name prompt in zr).
# The name zr offers is the one the board showed after "File(s):".
download()
{
    local board_key=$1 zr_key=$2 file=$3 kind=${4:-one}
    clear_screen
    T send-keys -t main -l "?"
    wait_for "Command:" 100 || fail "no menu"
    T send-keys -t main D
    wait_for "Protocol?" 100 || fail "no protocol question"
    T send-keys -t main -l "$board_key"
    wait_for "File(s):" 100 || fail "no file question"
    T send-keys -t main -l "$file"
    T send-keys -t main Enter
    wait_for "Start your transfer now." 100 || fail "the board did not start sending $file"
    T send-keys -t main NPage
    wait_for "Bytes Available:" 50 || fail "PgDn: no free-space question"
    T send-keys -t main y
    wait_for "Protocol Menu" 50 || fail "PgDn: no protocol menu"
    T send-keys -t main -l "$zr_key"
    if [ "$kind" != batch ]; then
        wait_for "Enter filename: $file" 50 || fail "the name on the screen ($file) was not offered"
        T send-keys -t main Enter
    fi
    wait_for "Recv'd" 100 || fail "no receive window"
}

# One upload: the board's key, zr's key, the name (or names) to send.
upload()
{
    local board_key=$1 zr_key=$2 pattern=$3 kind=${4:-one}
    clear_screen
    T send-keys -t main -l "?"
    wait_for "Command:" 100 || fail "no menu"
    T send-keys -t main U
    wait_for "Protocol?" 100 || fail "no protocol question"
    T send-keys -t main -l "$board_key"
    if [ "$kind" != batch ]; then
        wait_for "File name:" 100 || fail "no file name question"
        T send-keys -t main -l "$pattern"
        T send-keys -t main Enter
    fi
    wait_for "Start your transfer now." 100 || fail "the board did not start receiving"
    T send-keys -t main PPage
    wait_for "Protocol Menu" 50 || fail "PgUp: no protocol menu"
    T send-keys -t main -l "$zr_key"
    wait_for "Enter filename:" 50 || fail "no name prompt"
    # Whatever was offered goes; the names are typed.
    T send-keys -t main C-Home
    T send-keys -t main -l "$pattern"
    T send-keys -t main Enter
    # The receiver may have asked before PgUp: its next request (rx asks
    # every 10 s) starts the transfer.
    wait_for "Sent" 300 || fail "no transmit window"
}

# The file arrived identical and ZR.LOG has its line ("TAG RX: NAME").
same_file()
{
    cmp -s "$1" "$2" || fail "$2 differs from $1 ($(stat -c %s "$1") and $(stat -c %s "$2" 2>/dev/null || echo no) bytes; there: $(ls "$(dirname "$2")"))"
}
logged()
{
    grep -qF -- "$1" "$WORK/home/ZR.LOG" 2>/dev/null || fail "ZR.LOG has no line \"$1\": $(cat "$WORK/home/ZR.LOG" 2>/dev/null)"
}

# All of it over one call: a download and an upload with each protocol.
# $1 names the line in the messages.
transfer_round()
{
    local line=$1
    # Xmodem CRC (zr offers C to sx), with the window's fields watched.
    download C X XDOWN.BIN
    screen_dump | grep -qF "Block│ Error │ Wanted │ Recv'd│ Elapse" || fail "the receive window's titles are missing"
    see_counters || fail "the receive counters did not move"
    grep -qF "CRC Mode." "$WORK/during.txt" || fail "$line: the CRC mode line was not shown"
    finish_transfer complete "$line: Xmodem-CRC download"
    grep -qE "Performance Rating: +[0-9]+ %" "$WORK/last-transfer.txt" || fail "$line: no rating: $(cat "$WORK/last-transfer.txt")"
    grep -qF "File transfer complete." "$WORK/last-transfer.txt" || fail "$line: no completion message"
    same_file "$WORK/files/XDOWN.BIN" "$WORK/down/XDOWN.BIN"
    logged "XMODEM RX: XDOWN.BIN"

    # Xmodem checksum: Alt-5 makes zr offer NAK.
    T send-keys -t main M-5
    wait_status "Chk" || fail "Alt-5 did not turn checksum receiving on"
    download X X CDOWN.BIN
    see_counters || fail "the receive counters did not move"
    grep -qF "CRC Mode." "$WORK/during.txt" && fail "$line: a checksum download said CRC mode"
    finish_transfer complete "$line: Xmodem checksum download"
    same_file "$WORK/files/CDOWN.BIN" "$WORK/down/CDOWN.BIN"
    T send-keys -t main M-5
    wait_status_gone "Chk" || fail "Alt-5 did not turn checksum receiving off"

    # Ymodem (1k blocks) from sx -k.
    download 1 Y KDOWN.BIN
    finish_transfer complete "$line: Ymodem download"
    same_file "$WORK/files/KDOWN.BIN" "$WORK/down/KDOWN.BIN"
    logged "YMODEM RX: KDOWN.BIN"

    # Ymodem batch from sb -k: the names come with the files.
    download Y B "b_one.dat b_two.bin b_three.bin" batch
    finish_transfer complete "$line: Ymodem batch download"
    local f
    for f in b_one.dat b_two.bin b_three.bin; do
        same_file "$WORK/files/$f" "$WORK/down/$f"
        logged "BYMODM RX: ${f^^}"
    done

    # Uploads: Xmodem to rx (checksum), Xmodem to rx -c (CRC), Ymodem to
    # rx -c, Ymodem batch to rb.
    upload X X XUP.BIN
    screen_dump | grep -qF "Block│ Error │ Window │ Sent  │ Elapse" || fail "the transmit window's titles are missing"
    finish_transfer complete "$line: Xmodem upload"
    grep -qF "File transmission complete." "$WORK/last-transfer.txt" || fail "$line: no completion message"
    same_file "$WORK/up/XUP.BIN" "$WORK/uploads/XUP.BIN"
    logged "XMODEM TX: XUP.BIN"
    upload C X CUP.BIN
    see_counters || fail "the transmit counters did not move"
    finish_transfer complete "$line: Xmodem-CRC upload"
    same_file "$WORK/up/CUP.BIN" "$WORK/uploads/CUP.BIN"
    upload 1 Y KUP.BIN
    finish_transfer complete "$line: Ymodem upload"
    same_file "$WORK/up/KUP.BIN" "$WORK/uploads/KUP.BIN"
    logged "YMODEM TX: KUP.BIN"
    upload Y B "u_one.bin;u_two.dat" batch
    finish_transfer complete "$line: Ymodem batch upload"
    for f in u_one.bin u_two.dat; do
        same_file "$WORK/up/$f" "$WORK/uploads/$f"
        logged "BYMODM TX: ${f^^}"
    done
}

# The whole call of transfer_raw.sh and transfer_telnet.sh: the files, the
# board, zr dialling it over "raw" TCP or "telnet", a round of transfers in
# both directions, and Alt-X.
board_transfers()
{
    local kind=$1
    # 1024-byte multiples for the Xmodem family (its last block is padded),
    # anything for the batch, whose header carries the size.
    make_file "$WORK/files/XDOWN.BIN" 20480 1
    make_file "$WORK/files/CDOWN.BIN" 20480 2
    make_file "$WORK/files/KDOWN.BIN" 30720 3
    make_file "$WORK/files/b_one.dat" 20001 4
    make_file "$WORK/files/b_two.bin" 1 5
    make_file "$WORK/files/b_three.bin" 1025 6
    make_file "$WORK/up/XUP.BIN" 20480 7
    make_file "$WORK/up/CUP.BIN" 10240 8
    make_file "$WORK/up/KUP.BIN" 20480 9
    make_file "$WORK/up/u_one.bin" 12345 10
    make_file "$WORK/up/u_two.dat" 129 11
    start_bbs --no-login --files "$WORK/files" --uploads "$WORK/uploads" --log "$WORK/bbs.log"
    start_shell
    write_config
    start_zr --com1=modem
    if [ "$kind" = raw ]; then
        call_board "127.0.0.1:$BBS_RAW_PORT/raw"
    else
        call_board "127.0.0.1:$BBS_TELNET_PORT"
    fi

    transfer_round "$kind"
    rm -f "$WORK"/down/* "$WORK"/uploads/*

    T send-keys -t main M-x
    wait_for "Exit Program?" || fail "Alt-X did not ask"
    T send-keys -t main y
    check_ended 0
    echo "transfer_$kind: ok"
}
