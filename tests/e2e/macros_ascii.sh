#!/usr/bin/env bash
# Function-key macros and ASCII transmit with the test board: F1 dials the
# board through the virtual modem, F2 logs on (name, a pause, the
# password), the keyboard recorder writes a .MAC file that plays back,
# and Alt-A sends a text file to the board's echo, paced by the echoed
# line ends.
source "$(dirname "$0")/zr_tmux.bash"

start_bbs
start_shell
mkdir -p "$WORK/home"
{
    printf 'ATDT 127.0.0.1:%s|\r\n' "$BBS_TELNET_PORT"
    printf 'Tester|~SECRET|\r\n'
    for i in $(seq 3 40); do printf '\r\n'; done
} > "$WORK/home/ZR.KEY"
printf 'first line of the file\nsecond line\n\nfourth after an empty one\nlast line without an end' > "$WORK/send.txt"

start_zr --com1=modem
T send-keys -t main F1
wait_for "Name:" 200 || fail "F1 did not dial the board"
T send-keys -t main F2
wait_for "More?" 100 || fail "F2 did not log on"
T send-keys -t main " "
wait_for "Command:" || fail "no main menu"

# Recording: the echo command typed while recording, played back later.
T send-keys -t main C-PageUp
wait_for "Enter Name of Macro File:" || fail "the recorder did not ask for a name"
T send-keys -t main -l "ECHO"
T send-keys -t main Enter
wait_gone "Enter Name of Macro File:" || fail "the recorder window did not close"
T send-keys -t main "E"
wait_for "Echo" || fail "the board did not start echoing"
T send-keys -t main F11
wait_for "Keyboard Recording Stopped." || fail "F11 did not stop the recording"
[ "$(cat "$WORK/home/ECHO.MAC")" = "E" ] || fail "the recording is not the typed key: $(od -c "$WORK/home/ECHO.MAC")"

# ASCII transmit of the file to the echo: every line comes back.
T send-keys -t main M-a
wait_for "Transmit ASCII File" || fail "Alt-A did not open its window"
wait_for "Enter Filename:" || fail "no file name prompt"
T send-keys -t main -l "$WORK/send.txt"
T send-keys -t main Enter
wait_for "last line without an end" 200 || fail "the file did not come back from the echo"
for text in "first line of the file" "second line" "fourth after an empty one"; do
    screen_dump | grep -qF "$text" || fail "the echo lacks: $text"
done
T send-keys -t main " "
T send-keys -t main -l "."
T send-keys -t main Enter
wait_for "Command:" || fail "the echo did not end"

# Playback of the recording starts the echo again.
T send-keys -t main F12
wait_for "Playback Keyboard Macro" || fail "F12 did not ask for a recording"
T send-keys -t main -l "echo"
T send-keys -t main Enter
sleep 1
T send-keys -t main -l "played back"
T send-keys -t main Enter
wait_for "played back" || fail "the echo did not answer after the playback"

T send-keys -t main M-x
wait_for "Exit Program?" || fail "no exit question"
T send-keys -t main y
check_ended 0
echo "macros_ascii: ok"
