#!/usr/bin/env bash
# Alt-I: the Reconfigure menu and every sub-menu show their numbered items;
# changing the default baud rate, two colours and the download path and
# leaving rewrites ZR.CNF, and the screen follows at once (the status
# line's rate and colours, locally echoed text in the new colour); after
# a restart the values are still there, and a default rate of 600 shows
# as 1200 once the menu was left. Odd values the menus accept (a port
# without a line, paths that do not exist) do not stop the next start.
source "$(dirname "$0")/zr_tmux.bash"

# The attributes where a text starts in the pane: "fg=F bg=B" as SGR
# colour numbers (bold folded into the bright colours), - for the default.
attrs_at()
{
    T capture-pane -p -e -t main | python3 -c '
import re, sys
want, text = sys.argv[1], sys.stdin.read()
bold, fg, bg = 0, "-", "-"
pos = 0
for m in re.finditer(r"\x1b\[([0-9;]*)m", text):
    if want in text[pos:m.start()]:
        break
    for c in [int(c) for c in m.group(1).split(";") if c] or [0]:
        if c == 0: bold, fg, bg = 0, "-", "-"
        elif c == 1: bold = 1
        elif c == 22: bold = 0
        elif 30 <= c <= 37: fg = c - 30
        elif 90 <= c <= 97: fg = c - 90 + 8
        elif c == 39: fg = "-"
        elif 40 <= c <= 47: bg = c - 40
        elif 100 <= c <= 107: bg = c - 100 + 8
        elif c == 49: bg = "-"
    pos = m.end()
if bold and fg != "-" and fg < 8: fg += 8
print("fg=%s bg=%s" % (fg, bg))
' "$1"
}

# Every item line "N. label" inside the window titled so, in order.
check_items()
{
    local what=$1
    shift
    screen_dump | python3 -c '
import re, sys
what, want, rows = sys.argv[1], sys.argv[2:], sys.stdin.read().splitlines()
top = next(i for i, r in enumerate(rows) if "\u25c4 " + what + " \u25ba" in r)
at = rows[top].index("\u25c4 " + what)
left = rows[top].rindex("\u2552", 0, at)
right = rows[top].index("\u2555", at)
found = {}
for r in rows[top + 1:]:
    if r[left:left + 1] == "\u2558":
        break
    inside = r[left + 1:right]
    for m in re.finditer(r"(\d+)\. (.+?)(?= \.+ | {2,}|\s*$)", inside):
        found.setdefault(int(m.group(1)), m.group(2).strip())
bad = [f"{n}: {w!r} shows as {found.get(n)!r}" for n, w in enumerate(want, 1) if found.get(n) != w]
if bad:
    print(what, "items differ:", *bad, sep="\n  ")
    sys.exit(1)
print(f"{what}: {len(want)} items as expected")
' "$what" "$@" || fail "$what does not show its items"
}

key() { T send-keys -t main "$@"; }
# An Esc, then a pause, so that the next key is not read as Alt + key.
esc() { key Escape; sleep 0.4; }
type_in() { T send-keys -t main -l "$1"; }
# A sub-menu by its item number, and back out of it with Esc.
open_sub() { type_in "$1"; key Enter; wait_for "◄ $2 ►" || fail "item $1 does not open $2"; }
leave() { esc; wait_gone "$1" || fail "Esc does not leave $1"; }

start_shell
start_zr --com1=modem
cnf="$WORK/home/ZR.CNF"
# The first start on the virtual modem runs at 19200.
wait_status "19200" || fail "no 19200 on the status line at the start"
before=$(attrs_at "Alt-H=Help")

key M-i
wait_for "Reconfigure.  Use: | for CR, ~ for delay." || fail "Alt-I shows no Reconfigure menu"
wait_for "Enter the number to change or [Esc] to exit:" || fail "no prompt under the menu"
check_items "Reconfigure.  Use: | for CR, ~ for delay." "COM port (1,2,3,4)" "Number of stopbits" "Number of databits" \
    "Parity type" "Baud Rate Setup." "External Protocol Setup." "XON char, decimal" \
    "XOFF char, decimal" "Capture Buffer, KB" "VT-100 emulation" "Seconds to redial" \
    "Carrier is forced?" "Carrier timeout" "Modem dial prefix" "Modem dial postfix" \
    "Modem speaker - ON" "Modem speaker - OFF" "Modem hang-up" "Modem initialize" \
    "Auto Linefeed mode" "Macro comment char" "# of Xmodem buffers" "ASCII/Macro Xmit Setup." \
    "Keep a LOG file" "Auto line wrap mode" "Setup program PATH names." \
    "Dialing Prefixes/Suffixes." "Screen Color Setup." "Modem Result Codes." \
    "Miscellaneous Options." "Auto Redial on BUSY" "Stop window whistle?" "Exploding windows?" \
    "8th bit stripping?" "Modem Off-Hook" "Modem On-Hook" "LAN Parameter Setup."

# Each sub-menu: open, check, leave with Esc.
submenu()
{
    local number=$1 title=$2
    shift 2
    type_in "$number"
    key Enter
    wait_for "◄ $title ►" || fail "item $number does not open $title"
    check_items "$title" "$@"
    esc
    wait_gone "◄ $title ►" || fail "Esc does not leave $title"
}
submenu 5 "Baud Rates" "Default baud rate" "Minimum baud rate" "Maximum baud rate"
submenu 23 "ASCII/Macro Transmit" "Line pacing character" "End-of-Line mode (LF/CR/CRLF)" \
    "ASCII line delay, millisec" "ASCII character delay, millisec" "ASCII Local Echo" \
    "Pad empty lines with blanks?" "Macro character delay, millisec"
submenu 26 "PATH Names" "Phone directory PATH" "Default Upload directory" \
    "Default Download directory" "Default Script directory" "Default File Section PATH" \
    "Default Message Base PATH" "Sysop Message Base PATH" "Default Capture directory" \
    "Log file PATH"
submenu 27 "Prefixes & Suffixes" "Indicator char. [-]" "Indicator char. [+]" \
    "Indicator char. [*]" "Indicator char. [!]"
submenu 28 "Screen Colors" "Online foreground" "Online background" "Window foreground" \
    "Window background" "Window frame foreground" "Window frame background" \
    "Window title foreground" "Window title background" "Option hi-lite foreground" \
    "Option hi-lite background" "Option lo-lite foreground" "Option lo-lite background" \
    "Status Line foreground" "Status Line background" "Phone Dir hi-lite foreground" \
    "Phone Dir hi-lite background" "Chat Mode remote foreground" "Chat Mode local foreground"
submenu 30 "Miscellaneous" "DMA option: FAST/SLOW" "Check diskspace before D/L?" \
    "Minutes until screen blanks" "Play music from BBS?" "Host Mode: Modem init string" \
    "Modem answer string" "BIOS Video, TRUE/FALSE/MIXED" "Setup for non-Hayes modems." \
    "Paginate printer output" "Lines per printed page" "Swap BackSpace & Del keys?" \
    "Default messages to NO KILL" "CTS, RTS and DTE options." "BREAK time, millisecs" \
    "~ delay time, millisecs"
submenu 37 "LAN Setup" "PID Number" "PID Name" "LAN Path"
type_in 6; key Enter
wait_for "◄ External Protocols ►" || fail "item 6 does not open External Protocols"
for t in "Jmodem          JM       J      N       N      N" "BiModem         BI       I      Y       Y      Y" \
    "10   ____________    __       _      _       _      _" "(1)  Requires the /V:E command line option to activate."; do
    wait_for "$t" 20 || fail "External Protocols does not show: $t"
done
esc
wait_gone "◄ External Protocols ►" || fail "Esc does not leave External Protocols"
screen_dump | grep -qF "Color Numbers" && fail "a sub-menu left its text behind"

# The default baud rate, the online foreground, the status line
# background and the download path.
open_sub 5 "Baud Rates"
type_in 1; type_in 2400; key Enter
wait_for "Default baud rate .... 2400" 30 || fail "2400 is not shown after typing it"
leave "◄ Baud Rates ►"
open_sub 28 "Screen Colors"
type_in 1; key Enter; type_in 12; key Enter
type_in 14; key Enter; type_in 4; key Enter
wait_for "Status Line background ........ 4" 30 || fail "the new colour is not shown"
leave "◄ Screen Colors ►"
mkdir -p "$WORK/dl"
open_sub 26 "PATH Names"
type_in 3; type_in "$WORK/dl"; key Enter
leave "◄ PATH Names ►"
esc
wait_gone "Reconfigure." || fail "Esc does not leave the Reconfigure menu"

dl_upper=$(tr 'a-z' 'A-Z' <<<"$WORK/dl")
for line in "BA=2400" "FG=12" "TB=4" "TP=$dl_upper"; do
    grep -qaxF "$line"$'\r' "$cnf" || fail "ZR.CNF has no line $line: $(grep -a "^${line%%=*}=" "$cnf")"
done
echo "ZR.CNF: BA=2400, FG=12, TB=4, TP=$dl_upper"

wait_status "2400" 30 || fail "the status line does not show the new rate"
after=$(attrs_at "Alt-H=Help")
echo "status line colours: $before before, $after after"
case "$after" in *"bg=1") ;; *) fail "the status line background is not red: $after" ;; esac
key M-e
type_in "LOCALTEXT"
wait_for "LOCALTEXT" 30 || fail "half duplex shows no local echo"
a=$(attrs_at "LOCALTEXT")
[ "$a" = "fg=9 bg=-" ] || [ "$a" = "fg=9 bg=0" ] || fail "local text is not light red: $a"
echo "local echo after FG=12: $a"
key M-e

key M-x
wait_for "Exit Program?" || fail "no exit question"
key y
check_ended 0

# A restart keeps every change.
start_zr --com1=modem
wait_status "2400" 50 || fail "the rate is not kept over a restart"
a=$(attrs_at "Alt-H=Help")
case "$a" in *"bg=1") ;; *) fail "the status line colour is not kept: $a" ;; esac
key M-i
wait_for "Reconfigure." || fail "no Reconfigure menu after the restart"
open_sub 26 "PATH Names"
wait_for "Default Download directory .... $dl_upper" 30 || fail "the download path is not kept"
leave "◄ PATH Names ►"
open_sub 28 "Screen Colors"
wait_for "Online foreground ............. 12" 30 || fail "the colour is not kept"
leave "◄ Screen Colors ►"
# 600 is no speed: leaving the menu makes it the fallback 1200.
open_sub 5 "Baud Rates"
type_in 1; type_in 600; key Enter
wait_for "Default baud rate .... 600 " 30 || fail "600 is not shown while the menu is up"
leave "◄ Baud Rates ►"
leave "Reconfigure."
key M-i
wait_for "Reconfigure." || fail "no Reconfigure menu"
open_sub 5 "Baud Rates"
wait_for "Default baud rate .... 1200" 30 || fail "600 does not show as 1200 after leaving"
grep -qaxF $'BA=1200\r' "$cnf" || fail "ZR.CNF does not say BA=1200 after 600"
leave "◄ Baud Rates ►"
leave "Reconfigure."

# Odd values the menus accept do not stop the next start: a port without a
# line, a LAN node in a directory that does not exist, missing phone
# directory and download paths, a yes/no setting that is neither, BIOS video.
key M-i
wait_for "Reconfigure." || fail "no Reconfigure menu"
type_in 1; key Enter; type_in 4; key Enter
open_sub 37 "LAN Setup"
type_in 1; type_in 9; key Enter
type_in 3; type_in /nonexistent/lan; key Enter
leave "◄ LAN Setup ►"
open_sub 26 "PATH Names"
type_in 1; type_in /nonexistent/dir; key Enter
type_in 3; type_in "q:"; key Enter
leave "◄ PATH Names ►"
type_in 10; key Enter; type_in maybe; key Enter
open_sub 30 "Miscellaneous"
type_in 7; key Enter; type_in true; key Enter
leave "◄ Miscellaneous ►"
leave "Reconfigure."
for line in CM=4 LN=9 LR=/NONEXISTENT/LAN DP=/NONEXISTENT/DIR TP=Q: VT=MAYBE SO=TRUE; do
    grep -qaxF "$line"$'\r' "$cnf" || fail "ZR.CNF has no line $line"
done
key M-x
wait_for "Exit Program?" || fail "no exit question"
key y
check_ended 0
start_zr --com1=modem
key M-x
wait_for "Exit Program?" || fail "no exit question after a start with odd settings"
key y
check_ended 0
echo "setup: ok"
