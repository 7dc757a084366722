#!/usr/bin/env bash
# SEAlink, MEGAlink and WXmodem as a user meets them: two copies of zr, each
# on one end of a socat pty pair (no board speaks these protocols), PgDn
# and the protocol's row on the receiving one, PgUp, the row and the file
# name on the sending one; the file arrives whole and both say so.
source "$(dirname "$0")/zr_tmux.bash"

pty_pair ta tb

mkdir -p "$WORK/up" "$WORK/down" "$WORK/home" "$WORK/home2"

# The receiving copy is the peer (P, peer_wait), in a session of its own.
start_shell
T new-session -d -s peer -x 80 -y 25 "env -i PATH=$PATH HOME=$WORK HISTFILE=/dev/null TERM=screen bash --norc --noprofile"
T send-keys -t peer "cd $WORK/down && ZRPATH=$WORK/home2 $ZR_BIN --com1=$WORK/tb" Enter
for ((i = 0; i < 200; i++)); do
    P | tail -n 1 | grep -Eq '│ *[0-9]?[0-9]:[0-9][0-9] *$' && break
    sleep 0.1
done
((i < 200)) || fail "the receiving copy did not start"
if P | head -n 1 | grep -qF 'Phone Dir:'; then
    T send-keys -t peer Escape
    sleep 0.5
fi
T send-keys -t main "clear; cd $WORK/up && ZRPATH=$WORK/home $ZR_BIN --com1=$WORK/ta; echo EXIT=\$?; stty -a > $WORK/stty.txt" Enter
wait_ready
leave_dir

transfer()
{
    local row=$1 name=$2 file=$3 padded=$4
    head -c 1700 /dev/urandom > "$WORK/up/$file"
    T send-keys -t peer M-w
    T send-keys -t main M-w
    T send-keys -t peer NPage
    if peer_wait "Continue?" 30; then
        T send-keys -t peer -l "y"
    fi
    peer_wait "Protocol Menu" 50 || fail "$name: no protocol menu on the receiving side"
    P | grep -qF "[$row]  $name" || fail "$name: the menu has no [$row] $name row"
    T send-keys -t peer -l "$row"
    if [ "$padded" = 1 ]; then
        peer_wait "filename" 50 || fail "$name: the receiving side asked for no name"
        T send-keys -t peer -l "$file"
        T send-keys -t peer Enter
    fi
    T send-keys -t main PPage
    wait_for "Protocol Menu" 50 || fail "$name: no protocol menu on the sending side"
    T send-keys -t main -l "$row"
    wait_for "Enter filename:" 50 || fail "$name: no file name prompt"
    T send-keys -t main -l "$file"
    T send-keys -t main Enter
    wait_for "File transmission complete" 900 || fail "$name: the sending side did not finish"
    peer_wait "File transfer complete" 300 || fail "$name: the receiving side did not finish"
    wait_file "$WORK/down/$file" 50 || fail "$name: $file did not arrive"
    local size
    size=$(stat -c %s "$WORK/up/$file")
    cmp -s -n "$size" "$WORK/up/$file" "$WORK/down/$file" || fail "$name: $file differs"
    if [ "$padded" = 1 ]; then
        [ "$(stat -c %s "$WORK/down/$file")" = $(((size + 127) / 128 * 128)) ] || fail "$name: the padding is wrong"
    else
        [ "$(stat -c %s "$WORK/down/$file")" = "$size" ] || fail "$name: $file has the wrong size"
    fi
    echo "$name: $file ($size bytes) arrived whole, both sides report it"
    sleep 1
    T send-keys -t main Escape
    T send-keys -t peer Escape
    sleep 1
}

transfer S SEAlink sea.bin 0
transfer M MEGAlink mega.bin 0
transfer W Wxmodem wx.bin 1

T send-keys -t main M-x
wait_for "Exit Program?" || fail "Alt-X did not ask"
T send-keys -t main y
check_ended 0
echo "transfers_windowed: ok"
