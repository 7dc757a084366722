#!/usr/bin/env bash
# Two copies of zr on the two ends of a pty pair, each in its own pane:
# Telink and 1k Telink batches (the Modem7 name exchange, then the Telink
# header block 0) chosen through PgUp and PgDn and the protocol menu. Six-
# letter names, lower case names, block
# multiples and one byte past them all arrive identical; both transfer
# windows show their fields while the files move; both ZR.LOGs have a line
# per file.
source "$(dirname "$0")/zr_tmux.bash"
source "$(dirname "$0")/xfer_board.bash"

pty_pair a b

# The second copy: its own home and directories, in the pane "peer".
PEER="$WORK/peer"
mkdir -p "$PEER/home" "$PEER/down" "$PEER/up"
printf 'BA=115200\r\nMB=115200\r\nLG=TRUE\r\nTP=C:%s/\r\nUP=C:%s/\r\n' "$PEER/down" "$PEER/up" > "$PEER/home/ZR.CNF"
write_config

make_file "$WORK/up/SIXLET" 1024 1
make_file "$WORK/up/ab.dat" 129 2
make_file "$WORK/up/C.BIN" 30000 3
make_file "$WORK/up/EMPTY.TXT" 0 4
make_file "$PEER/up/BACK.BIN" 12288 5
make_file "$PEER/up/x1.txt" 1025 6

start_shell
T new-session -d -s peer -x 80 -y 25 "env -i PATH=$PATH HOME=$WORK TERM=screen bash --norc --noprofile"
start_zr "--com1=$WORK/a"
T send-keys -t peer "cd $PEER && ZRPATH=$PEER/home $ZR_BIN --com1=$WORK/b" Enter
peer_wait "Phone Dir:" 200 || fail "the second copy did not start"
T send-keys -t peer Escape
for ((i = 0; i < 50; i++)); do P | grep -qF "Phone Dir:" || break; sleep 0.1; done

# $1 sends to $2 (panes) with the menu key $3, the names $4; the files
# land in $5 under the names $6.
batch()
{
    local from=$1 to=$2 key=$3 pattern=$4 into=$5 src=$6 names=$7 tag=$8
    T send-keys -t "$to" NPage
    sleep 0.3
    T send-keys -t "$to" y
    sleep 0.3
    T send-keys -t "$to" -l "$key"
    sleep 0.3
    T send-keys -t "$from" PPage
    sleep 0.3
    T send-keys -t "$from" -l "$key"
    sleep 0.3
    T send-keys -t "$from" C-Home
    T send-keys -t "$from" -l "$pattern"
    T send-keys -t "$from" Enter
    local i ok=0
    for ((i = 0; i < 300; i++)); do
        T capture-pane -p -t "$to" > "$WORK/during.txt"
        grep -qE '│ +[1-9][0-9]* +[0-9]+ +[0-9]+ +[0-9]+ +[0-9]+:[0-9][0-9]' "$WORK/during.txt" && { ok=1; break; }
        sleep 0.05
    done
    ((ok)) || fail "$tag: the receiver's counters did not move: $(cat "$WORK/during.txt")"
    grep -qF "Recv'd" "$WORK/during.txt" || fail "$tag: no receive window"
    for pane in "$from" "$to"; do
        for ((i = 0; i < 600; i++)); do
            T capture-pane -p -t "$pane" | grep -qF "Strike any key" && break
            sleep 0.1
        done
        ((i < 600)) || fail "$tag: $pane did not finish: $(T capture-pane -p -t "$pane")"
    done
    T capture-pane -p -t "$to" | grep -qF "File transfer complete." || fail "$tag: the receiver did not complete"
    T capture-pane -p -t "$from" | grep -qF "File transmission complete." || fail "$tag: the sender did not complete"
    T send-keys -t "$from" Space
    T send-keys -t "$to" Space
    local n
    for n in $names; do
        local want="$src/$n" got
        [ -e "$want" ] || want=$(find "$src" -maxdepth 1 -iname "$n")
        got=$(find "$into" -maxdepth 1 -iname "$n")
        cmp -s "$want" "$got" || fail "$tag: $got differs from $want ($(ls "$into"))"
    done
}

batch main peer T "SIXLET;ab.dat;C.BIN;EMPTY.TXT" "$PEER/down" "$WORK/up" "SIXLET ab.dat C.BIN EMPTY.TXT" Telink
grep -qF "TELINK RX: AB.DAT" "$PEER/home/ZR.LOG" || fail "no Telink RX line: $(cat "$PEER/home/ZR.LOG")"
grep -qF "TELINK TX: SIXLET" "$WORK/home/ZR.LOG" || fail "no Telink TX line: $(cat "$WORK/home/ZR.LOG")"
rm -f "$PEER/down"/*
batch main peer 1 "C.BIN ab.dat" "$PEER/down" "$WORK/up" "C.BIN ab.dat" "1k Telink"
grep -qF "1KTLNK RX: C.BIN" "$PEER/home/ZR.LOG" || fail "no 1k Telink RX line: $(cat "$PEER/home/ZR.LOG")"
# The other way.
batch peer main 1 "BACK.BIN;x1.txt" "$WORK/down" "$PEER/up" "BACK.BIN x1.txt" "1k Telink back"
grep -qF "1KTLNK RX: X1.TXT" "$WORK/home/ZR.LOG" || fail "no 1k Telink RX line: $(cat "$WORK/home/ZR.LOG")"

for pane in peer main; do
    T send-keys -t "$pane" M-x
    sleep 0.3
    T send-keys -t "$pane" y
done
check_ended 0
[ -z "${E2E_DEBUG:-}" ] || cat "$WORK/home/ZR.LOG" "$PEER/home/ZR.LOG"
echo "transfer_zr_pair: ok"
