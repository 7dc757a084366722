#!/usr/bin/env bash
# Capture of a session with the test board: Alt-C on at the name prompt, the log-on and a
# page of text captured, Alt-8 reviews the text and finds a line with
# [L]ocate, Alt-C saves it to a new file with its header line; a second
# capture is appended to the same file; Alt-4 suspends.
source "$(dirname "$0")/zr_tmux.bash"

start_bbs
start_shell
start_zr "--com1=tcp:127.0.0.1:$BBS_RAW_PORT"
wait_for "Name:" 100 || fail "no name prompt"

T send-keys -t main M-c
wait_status "CAPTURE: 0" || fail "Alt-C did not start capture"
T send-keys -t main -l "Tester"
T send-keys -t main Enter
wait_for "Password:" || fail "no password prompt"
T send-keys -t main -l "SECRET"
T send-keys -t main Enter
wait_for "More?" || fail "no More? prompt"
T send-keys -t main " "
wait_for "Command:" || fail "no main menu"
T send-keys -t main "T"
wait_for "Line 20 of the test text" || fail "no text from the board"
T send-keys -t main "N"
wait_for "Command:" || fail "the menu did not come back"

# Alt-4 suspends and resumes.
T send-keys -t main M-4
wait_status " suspend: " || fail "Alt-4 did not suspend"
T send-keys -t main M-4
wait_status " CAPTURE: " || fail "Alt-4 did not resume"

# Review: the last page first, Home goes to the start, [L]ocate finds a line.
T send-keys -t main M-8
wait_for "Review Capture Buffer" || fail "Alt-8 did not open the review"
wait_for "Line 20 of the test text" || fail "the review does not show the end of the text"
T send-keys -t main Home
wait_for "Password: ******" || fail "Home did not show the start of the capture"
screen_dump | sed -n 2p | grep -qF "Tester" || fail "the capture does not start with what was typed after Alt-C"
screen_dump | tail -n 1 | grep -qF "[L]ocate, [Esc] Exit" || fail "the review's help line is not on the status row"
T send-keys -t main "l"
wait_for "Search for:" || fail "no search prompt"
T send-keys -t main -l "line 07 of"
T send-keys -t main Enter
for ((i = 0; i < 50; i++)); do
    screen_dump | sed -n 2p | grep -qF "Line 07 of the test text" && break
    sleep 0.1
done
((i < 50)) || fail "the found line is not at the top: $(screen_dump | sed -n 2p)"
T send-keys -t main Escape
wait_gone "Review Capture Buffer" || fail "Esc did not close the review"

# Save as a new file.
T send-keys -t main M-c
wait_for "Save the captured text?" || fail "Alt-C did not ask to save"
T send-keys -t main Enter
wait_for "Enter Filename for Capture Save:" || fail "no file name prompt"
T send-keys -t main -l "SESSION.TXT"
T send-keys -t main Enter
wait_status_gone "CAPTURE:" || fail "capture did not end"
saved="$WORK/home/SESSION.TXT"
wait_file "$saved" || fail "no capture file"
head -c 12 "$saved" | grep -qaF "=====[ " || fail "the file does not start with the header line"
grep -qaF "]=====[ " "$saved" || fail "no header line"
for text in "Tester" "Password: ******" "Line 01 of the test text" "Line 20 of the test text" "Command:"; do
    grep -qaF "$text" "$saved" || fail "the capture file lacks: $text"
done
[ ! -e "$WORK/home/\$\$SPILL" ] || fail "the spill file was left behind"

# A second capture appended to the same file.
T send-keys -t main M-c
wait_status "CAPTURE: 0" || fail "Alt-C did not start capture again"
T send-keys -t main "F"
wait_for "Command:" || fail "no menu after F"
sleep 0.5
T send-keys -t main M-c
wait_for "Save the captured text?" || fail "the second save was not asked"
T send-keys -t main Enter
wait_for "Enter Filename for Capture Save:" || fail "no file name prompt the second time"
T send-keys -t main Enter
wait_for "Append to existing file?" || fail "no append question"
T send-keys -t main "y"
wait_status_gone "CAPTURE:" || fail "capture did not end after the append"
[ "$(grep -caF "]=====[ " "$saved")" = 2 ] || fail "the append did not add a second header"
grep -qaF "Line 20 of the test text" "$saved" || fail "the append lost the first capture"

T send-keys -t main M-x
wait_for "Exit Program?" || fail "no exit question"
T send-keys -t main y
check_ended 0
echo "capture: ok"
