// Function-key macros and the keyboard recorder: the hooks the keyboard
// poll calls, in its order. Until macros are built no macro plays, nothing
// is recorded and no playback file is open.
#pragma once

// Step 1 of the poll: put the next macro or playback key into the record.
void macro_feed(char *key);
bool playback_file_open();
void playback_close();
bool recorder_open();
void recorder_key(const char *key);
void recorder_close();
// Start macro n (0-39), or an explicit text (at most 255 characters).
void macro_start(int n);
void macro_start_text(const char *text);
// A macro asked the line editor to pause for user input.
bool macro_input_pause();
void macro_input_pause_clear();
void macro_resume();
void load_macros();
void macro_setup_screen(char *key_out);
void recorder_start();
void playback_start();
