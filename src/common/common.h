// Shared helpers: opening text files with retries, the composed error
// messages, paths and the current directory, DOS file handles, the texts
// of the time of day, the date and elapsed times ("%2d:%02d.%02d" and
// "%2d-%02d-%02d"), the Y/N prompts, and small text routines. The time and
// date producers each return their own static buffer, overwritten by the
// next call.
#pragma once
#include <cstdio>

// Open an existing file read-only in text mode; while another program
// holds it locked, retry once a second (31 attempts). A missing file gives
// null silently; any other failure is reported (3-second pause) first.
FILE *text_open_retry(const char *path);
void error_message(const char *text);
void error_cannot_do(const char *text);
void error_access(char *name);
void path_join(char *out, const char *dir, const char *name);
void home_path(char *out, const char *name);
// Make a drive and directory current ("a:" is drive A's root); 1, or 0 with
// the previous drive and directory still current. An empty path is a 1.
int set_directory(const char *path);
int free_handle_count();
int close_all_files();
char *time_format(int hours, int minutes, int seconds);
char *date_format(int month, int day, int year);
char *time_text();
char *date_text();
void time_normalise(char *out, const char *text);
char *elapsed_text(const char *start);
int minutes_between(const char *a, const char *b);
char *blank_leading_zeros(char *text);
int key_at(int col, int row);
int wait_yes_no();
int input_yes_no();
void copy_bounded(char *dst, const char *src, int size);
char *fill_text(char *buf, int c, int count);
void trim_leading_blanks(char *text);
void scrub_controls(char *text);
void print_at(int col, int row, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void print_text_at(int col, int row, const char *text);
void clear_eol_at(int col, int row);
void print_current_dir(char *drive_letter);
void attribute_letter(int attr, char *out);

// Text routines of the overview: case-insensitive search and '?' wildcards.
int str_find(const char *hay, const char *needle);            // 0-based index or -1
int str_find_nocase(const char *hay, const char *needle);     // 0-based index or -1
// 1 when text equals pattern, '?' matching any one character; else 0.
int str_match_wild(const char *pattern, const char *text);
// Insert text at a 1-based position (past the end: appended), as much of it
// as fits in size - 1 characters; the text already there is never cut.
void str_insert(char *buf, int size, int pos1, const char *text);
// Delete count characters from a 1-based position (fewer at the end).
void str_delete(char *buf, int pos1, int count);
void str_upper(char *s);

// The shared "Enter Filename" prompt: asks until a text file opens (the
// directory goes in front of a bare name, the extension after a name
// without '.'); null with *cancelled set when the user leaves (Esc or an
// empty name). The name typed is left in ask_text_name.
extern char ask_text_name[41];
FILE *ask_text_file(const char *dir, const char *ext, bool *cancelled);
