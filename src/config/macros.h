// Function-key macros and the keyboard recorder. Forty macros (F1-F10,
// unshifted, Shift, Ctrl and Alt: slots 0-9, 10-19, 20-29, 30-39) come from
// the macro file, home \ `KY`.KEY, one line each, at most 73 characters.
// A function key read through kbd_poll starts its macro; the macro's
// characters are then fed to the program one per poll as if typed. The same
// playback engine plays keyboard recordings (.MAC files) and the texts a
// script hands over.
//
// The macro language: '|' is Enter; '~' waits `TL` ms; the comment
// character `CC` ends the macro; %nn types the character with that decimal
// code (digits taken while the code stays within 255); %B, %C, %P and %R
// insert the port speed, the port digit, the call's password and
// "ctty"/"rem"; '%' before anything else is itself; {NAME} types a named
// key ({UP}, {F5}, {@X} for Alt-X, {?} pauses until the user ends an input
// line with Enter); a brace without '}' within six characters is itself.
// Recordings add NUL + scan code for extended keys (held as FFh + scan
// code in the playback buffer).
//
// State: the macro table (far buffer, 40 x 76 bytes), the playback buffer
// of 256 characters with its count and position, the playing and paused
// flags, the playback file and the recorder file.
#pragma once
#include <cstdint>

constexpr int MACRO_COUNT = 40;
constexpr int MACRO_SLOT_BYTES = 76;
constexpr int MACRO_TEXT_MAX = 73;        // kept from the file
constexpr int MACRO_EDIT_MAX = 72;        // typed in the macro screen
constexpr int MACRO_BUFFER_MAX = 256;

// The macro table was edited since it was last written.
extern bool macros_changed;

// The keyboard poll's hooks, in the poll's order.
// Step 1: the next macro or playback key into the record (or nothing).
void macro_feed(char *key);
bool playback_file_open();
void playback_close();
bool recorder_open();
void recorder_key(const char *key);
void recorder_close();
// Start macro n (0-39), or an explicit text (at most 255 characters).
void macro_start(int n);
void macro_start_text(const char *text);
bool macro_playing();
// The pause sequence: an input line ended with Enter resumes the macro.
bool macro_input_pause();
void macro_input_pause_clear();
void macro_resume();

// The macro file.
void load_macros();
void save_macros();
const char *macro_text(int slot);
void macro_set_text(int slot, const char *text);
// The path of the macro file of `KY`.
void macro_file_path(char *out);

// Alt-M: the function-key screen; key_out gets an extended key that ended
// it (for the dispatcher to run next), else it stays empty.
void macro_setup_screen(char *key_out);
// The recorder's commands: record, and play back a recording.
void recorder_start();
void playback_start();
// Opens a recording for playback (the command's work without its window).
// 0, or -1 when the file cannot be opened.
int playback_open(const char *path);
int recorder_open_file(const char *path);
// The name rules of both: ".MAC" added without a '.', the home directory
// put in front of a bare name.
void macro_recording_path(const char *name, char *out);
