#!/usr/bin/env bash
# The sdl display under Xvfb: the board's code-page-437 box, read back from a
# screenshot glyph by glyph against the VGA font; keys typed as X events
# (text, Alt-X, the PC keys a terminal cannot send) reach the board and the
# commands; the terminal zr was started from is left as it was; without a
# graphical session zr says to use --display=tty and leaves the terminal
# working.
source "$(dirname "$0")/zr_tmux.bash"
here=$(cd "$(dirname "$0")" && pwd)

for tool in Xvfb xwd xdotool; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/bootstrap.sh installs it)"; exit 0; }
done

# A private X server on a display number it picks itself.
exec 3>"$WORK/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
EXTRA_PIDS+=($!)
exec 3>&-
wait_file "$WORK/display" 100 || fail "Xvfb did not start: $(cat "$WORK/xvfb.log")"
DPY=:$(tr -d '\n' < "$WORK/display")

window_text() { python3 "$here/sdl_screen.py" "$DPY" "$here/data/vga9x16.hex" "$@"; }
# Wait (sleeping) until the window shows the text; 1 after about limit/10 s.
wait_window()
{
    local text=$1 limit=${2:-150} i shown
    for ((i = 0; i < limit; i++)); do
        shown=$(window_text 2>/dev/null) || shown=""
        grep -qF -- "$text" <<<"$shown" && return 0
        sleep 0.1
    done
    return 1
}
fail_window() { echo "--- window ---"; window_text || true; fail "$@"; }
X() { DISPLAY=$DPY xdotool "$@"; }

start_shell
mkdir -p "$WORK/home"

# No graphical session: a clear message, exit 1, the terminal as it was.
T send-keys -t main "clear; cd $WORK && env -u DISPLAY -u WAYLAND_DISPLAY ZRPATH=$WORK/home $ZR_BIN --display=sdl; echo EXIT=\$?; stty -a > $WORK/stty.txt" Enter
wait_for "EXIT=1" 100 || fail "zr did not end without a graphical session"
screen_dump | grep -qF -- "--display=tty" || fail "the message does not name --display=tty"
[ "$(T display -p -t main '#{alternate_on}')" = 0 ] || fail "the terminal was left on the alternate screen"
check_ended 1
echo "no session: \"$(screen_dump | grep -F -- "--display=tty" | head -n 1)\""

start_bbs --log "$WORK/bbs.log"
rm -f "$WORK/stty.txt"
T send-keys -t main "clear; cd $WORK && DISPLAY=$DPY ZRPATH=$WORK/home $ZR_BIN --display=sdl --no-sound --com1=tcp:127.0.0.1:$BBS_RAW_PORT; echo EXIT=\$?; stty -a > $WORK/stty.txt" Enter
wait_window "Name:" 200 || fail_window "no name prompt from the board in the window"
window_text --save "$WORK/board.xwd" > "$WORK/board.txt"
head -n 1 "$WORK/board.txt" | grep -q "^╔══════" || fail_window "row 1 is not the top of the board's box"
sed -n 2p "$WORK/board.txt" | grep -q "^║.*Volta Test BBS.*║" || fail_window "row 2 is not the box's side with the board's name"
grep -q "^╚═══" "$WORK/board.txt" || fail_window "the box has no bottom"
grep -qF "?" <(head -n 24 "$WORK/board.txt") && fail_window "a cell matches no glyph of the VGA font"
tail -n 1 "$WORK/board.txt" | grep -qF "CABLE MODE" || fail_window "the status line does not show the cable"
echo "board: $(head -n 1 "$WORK/board.txt" | cut -c1-30)... every cell a VGA glyph"
# The terminal zr was started from was left alone.
[ "$(T display -p -t main '#{alternate_on}')" = 0 ] || fail "the sdl display took over the terminal"

win=$(X search --name "^ZR Volta$" | head -n 1)
[ -n "$win" ] || fail "no window named ZR Volta"
X windowfocus --sync "$win"
X type --delay 30 "Tester"
X key Return
wait_window "Password:" || fail_window "the board did not take the typed name"
grep -q " name Tester$" "$WORK/bbs.log" || fail "the board did not get the typed name: $(cat "$WORK/bbs.log")"

# The window has the keyboard: its cursor blinks where the board left it,
# on the X server too (each phase is a small change sent on its own).
seen_on="" seen_off=""
for ((i = 0; i < 100; i++)); do
    at=$(window_text --cursor)
    [ "$at" = none ] && seen_off=1 || seen_on=$at
    [ -n "$seen_on" ] && [ -n "$seen_off" ] && break
    sleep 0.03
done
[ -n "$seen_on" ] && [ -n "$seen_off" ] || fail_window "the cursor did not blink (shown at: ${seen_on:-never}, hidden: ${seen_off:-never})"
row=${seen_on% *}
sed -n "${row}p" <<<"$(window_text)" | grep -q "Password:" || fail_window "the cursor is not on the password line (at $seen_on)"
echo "cursor: blinks at row/column $seen_on"

# Alt-Enter is the window's own (full screen and back; an Xvfb without a
# window manager cannot show full screen itself): nothing goes to the
# board, and the window shows its text again.
lines=$(wc -l < "$WORK/bbs.log")
X key alt+Return
sleep 0.3
X key alt+Return
sleep 0.5
grep -qF "Password:" <<<"$(window_text)" || fail_window "after Alt-Enter twice the window lost its text"
[ "$(wc -l < "$WORK/bbs.log")" = "$lines" ] || fail "Alt-Enter sent something to the board: $(tail -n 2 "$WORK/bbs.log")"

X key alt+x
wait_window "Exit Program?" || fail_window "Alt-X did not ask to exit"
X key y
check_ended 0
echo "keys: typed text, Enter, Alt-Enter and Alt-X as X events"

# The keys a terminal cannot send, in the keyboard check.
T send-keys -t main "clear; cd $WORK && DISPLAY=$DPY ZRPATH=$WORK/home $ZR_BIN --display=sdl --no-sound --keys; echo EXIT=\$?; stty -a > $WORK/stty.txt" Enter
wait_window "Esc twice to end" 200 || fail_window "no keyboard check in the window"
win=$(X search --name "^ZR Volta$" | head -n 1)
X windowfocus --sync "$win"
# xdotool key, then the line the check shows for it.
cases=(
    "ctrl+Print|1B 72    Ctrl-PrtSc"
    "ctrl+F12|1B 8A    Ctrl-F12"
    "alt+F12|1B 8C    Alt-F12"
    "shift+F1|1B 54    Shift-F1"
    "ctrl+Home|1B 77    Ctrl-Home"
    "ctrl+Prior|1B 84    Ctrl-PgUp"
    "alt+minus|1B 82    Alt--"
    "alt+6|1B 7D    Alt-6"
    "KP_Subtract|2D       -"
    "shift+Tab|1B 0F    Shift-Tab"
    "ctrl+a|01       Ctrl-A"
)
for c in "${cases[@]}"; do
    X key "${c%%|*}"
    wait_window "${c#*|}" 50 || fail_window "no line \"${c#*|}\" for ${c%%|*}"
done
X key Escape Escape
check_ended 0
echo "keys check: $(printf '%s ' "${cases[@]%%|*}")"
echo "sdl_window: ok"
