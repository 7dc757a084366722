#!/usr/bin/env bash
# The file commands in the terminal: Alt-V views a file, Alt-Y copies it
# (and refuses to copy it onto itself), Alt-K refuses a missing name and
# deletes the one named, Alt-2 appends the screen to $$SCREEN, Alt-L lists.
source "$(dirname "$0")/zr_tmux.bash"

start_shell
mkdir -p "$WORK/home"
printf 'viewed line one\r\n\ttabbed\r\n' > "$WORK/Source.txt"
start_zr "--com1=none"

T send-keys -t main M-v
wait_for "Enter Filename:" || fail "Alt-V did not ask for a file"
T send-keys -t main -l "SOURCE.TXT"
T send-keys -t main Enter
wait_for "viewed line one" || fail "the viewer did not show the file (typed in another case)"
screen_dump | grep -qF "│        tabbed" || fail "a TAB is not eight blanks"
T send-keys -t main " "
wait_gone "viewed line one" || fail "the viewer did not close"

T send-keys -t main M-y
wait_for "Copy from:" || fail "Alt-Y did not ask"
T send-keys -t main -l "source.txt"
T send-keys -t main Enter
wait_for "Copy to  :" || fail "no destination prompt"
T send-keys -t main -l "SOURCE.TXT"
T send-keys -t main Enter
wait_for "Cannot copy a file onto itself" || fail "a copy onto itself was not refused"
cmp -s "$WORK/Source.txt" <(printf 'viewed line one\r\n\ttabbed\r\n') || fail "the source changed"
T send-keys -t main -l "COPY.TXT"
T send-keys -t main Enter
wait_gone "Copy to  :" || fail "the copy window did not close"
cmp -s "$WORK/Source.txt" "$WORK/COPY.TXT" || fail "the copy differs"

T send-keys -t main M-k
wait_for "Enter Filename to Kill:" || fail "Alt-K did not ask"
T send-keys -t main -l "MISSING.TXT"
T send-keys -t main Enter
wait_for "Cannot access MISSING.TXT" || fail "a missing name did not show the access error"
T send-keys -t main -l "copy.txt"
T send-keys -t main Enter
wait_gone "Kill File" || fail "the kill window did not close"
[ ! -e "$WORK/COPY.TXT" ] || fail "the file was not deleted"
[ -e "$WORK/Source.txt" ] || fail "another file was deleted"

T send-keys -t main M-2
T send-keys -t main M-2
wait_file "$WORK/home/\$\$SCREEN" || fail "no screen dump"
sleep 0.5
[ "$(grep -c $'\r$' "$WORK/home/\$\$SCREEN")" = 48 ] || fail "two dumps are not 48 rows: $(wc -l < "$WORK/home/\$\$SCREEN")"

T send-keys -t main M-l
wait_for "Dir Mask:" || fail "Alt-L did not ask"
T send-keys -t main Enter
wait_for "Bytes Available:" || fail "no listing"
screen_dump | grep -qF " Source.txt" || fail "the listing lacks the file: $(screen_dump)"
T send-keys -t main " "
wait_gone "Bytes Available:" || fail "the listing did not close"

T send-keys -t main M-x
wait_for "Exit Program?" || fail "no exit question"
T send-keys -t main y
check_ended 0
echo "file_commands: ok"
