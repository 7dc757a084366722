// Program core: the process entry, start-up order, the main loop and its
// idle tick, shutdown, the critical-error handler, the LAN status file,
// the exit files, the file helpers with their retries, and the dispatch
// of command keys.
//
// Nothing runs in parallel except the UART service routine; every other
// activity happens inside the main loop or inside a modal command that
// polls the keyboard and the serial port and so runs the idle tick.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int MAX_ARGS = 40;

// Process-level state.
extern int exit_flag;
extern int exit_code;
extern int arg_count;
extern char *arg_table[MAX_ARGS];
extern char zrpath_dir[62];          // home directory
extern char working_dir[60];
extern int blanker_activity;         // a key, a byte or a command string since the last check
extern uint8_t lock_key_cache;       // 0Fh forces a status-line redraw at the next tick
extern int refresh_counter;
extern int carrier_at_last_tick;
extern uint8_t startup_pending;      // start-up injections pending
extern uint8_t open_dir_at_start;
extern bool settings_changed;        // a command changed settings: apply them
extern bool port_settings_changed;
extern bool after_dial_script;       // inject Alt-3 after a successful dial
extern bool monitor_mode;
extern bool half_duplex;

// The received-character history that the Zmodem auto-start check reads.
extern uint8_t rx_history[16];
extern int rx_history_index;

// Time of day at which the last time fix started (Alt-F; also noted at start-up).
extern char time_fix_start[10];

// Values from the door data file that the exit files repeat. They stay
// empty and zero while no door has run: UPSINCE.BBS gets line 2 and the
// numbers of lines 9 and 10; the LAN status record gets lines 4, 12 and 13.
extern char door_upsince_text[81];
extern int door_upsince_n1, door_upsince_n2;
extern char door_dest_copy[81];
extern char door_text12[81];
extern char door_return_dir[81];

// Keep the command line for start-up: at most MAX_ARGS pointers.
void keep_args(int argc, char **argv);
void run_program();
// Start-up step: settle the home directory from ZRPATH (message and
// fallback to the current directory when it cannot be entered).
void home_dir_setup();
void zrpath_invalid_message(const char *value);
// After run_program: UPSINCE.BBS, the LAN status "INACTIVE", every file
// still open closed. The process then ends with exit_code.
void exit_files();
void main_step(int receive);
// The main loop: main_step(1) until the exit flag is set. Its own polls may
// sleep until the status line next changes (status_next_change_ms).
void main_loop();
int term_receive_burst();
void read_command_key(char *key);
void idle_tick(int activity);
// A command that is working, not waiting: the next polls do not sleep.
void idle_note_busy();
void shutdown();
int crit_error_handler(int errval, int errcode, const struct DevHeader *dev);
void crit_reset_repeat();
void fatal_abort(const char *message);
// A start that cannot go on: the port closed, the host terminal put back
// first, then the message on standard error; exit code 1.
[[noreturn]] void startup_fail(const char *message);
// Ends the process with code at once, after fatal_abort has put the port,
// the screen and the host terminal back.
[[noreturn]] void core_die(int code);
void lan_status(int code, const char *text);
void lan_status_close();
void terminal_screen_setup();

// Command keys.
void cmd_key(const char *key);
void cmd_command(int scan);
void apply_settings();
void after_dial(int connected);
void help_screen();
// The help text is on the terminal screen (until a key or received text);
// Esc then clears it as Alt-W does.
extern bool help_on_screen;

// File helpers (retries and reports).
int file_create_retry(const char *path);
int file_close_report(int handle, const char *path);
int file_exists(const char *path);
int file_read_far(int handle, void *buf, unsigned n);
int file_write_far(int handle, const void *buf, unsigned n);
int file_seek(int handle, long offset, int origin);
void remember_dir_chdir(const char *dir);
long disk_free_bytes(int drive_letter);
int share_flags(int mode);
void report_file_error(const char *prefix, const char *format, const char *path);
// Writes a whole file under a temporary name and renames it into place, so
// a failed write leaves the old file as it was. Returns 0 or -1.
int file_replace(const char *path, const void *data, unsigned n);
// A name beside path with the extension "$$<kind>" (or "$$0".."$$9") that
// names nothing yet and is not path itself, for the temporaries of a
// replacing write: a file of the user's so named is never cut or removed.
// 0, or -1 when every candidate is taken.
int spare_sibling_name(char *out, size_t size, const char *path, char kind);
