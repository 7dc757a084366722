#!/usr/bin/env bash
# zr calls the test board through the virtual modem (telnet: 0xFF and CR
# cross the telnet layer untouched) and downloads and uploads a file with
# each built-in protocol lrzsz shares: Xmodem checksum and CRC, Ymodem
# (1k), Ymodem batch with several files. Every file arrives identical; the
# transfer window's fields are on screen while a file moves; ZR.LOG has a
# line for each file.
source "$(dirname "$0")/zr_tmux.bash"
source "$(dirname "$0")/xfer_board.bash"
board_transfers telnet
