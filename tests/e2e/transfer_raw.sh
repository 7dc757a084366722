#!/usr/bin/env bash
# zr calls the test board through the virtual modem over raw TCP (no
# telnet layer: every byte as it is) and downloads and uploads a file with
# each built-in protocol lrzsz shares: Xmodem checksum and CRC, Ymodem
# (1k), Ymodem batch with several files. Every file arrives identical; the
# transfer window's fields are on screen while a file moves; ZR.LOG has a
# line for each file.
source "$(dirname "$0")/zr_tmux.bash"
source "$(dirname "$0")/xfer_board.bash"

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
call_board "127.0.0.1:$BBS_RAW_PORT/raw"

transfer_round raw
rm -f "$WORK"/down/* "$WORK"/uploads/*

T send-keys -t main M-x
wait_for "Exit Program?" || fail "Alt-X did not ask"
T send-keys -t main y
check_ended 0
echo "transfer_raw: ok"
