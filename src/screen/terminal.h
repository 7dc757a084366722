// Terminal emulation: every received character in terminal mode goes to
// term_put, which acts as a TTY/ANSI terminal or, in VT mode, a VT-100, on
// rows 1-24 through the text-window layer (the window's rows are the
// scrolling region). Also: the VT-100 key sequences and replies
// (term_reply, 10 ms a character), half-duplex echo, ANSI music, printer
// echo and controller mode, and split-screen chat.
#pragma once
#include <cstdint>

struct TermState {
    bool vt_mode;
    bool in_escape;
    char introducer;
    char param_text[256];
    int param_len;
    int params[64];
    int param_count;
    bool auto_wrap, just_wrapped, newline_mode, auto_linefeed, insert_mode, origin_mode;
    bool keypad_app, cursor_key_app;
    bool g0_graphics, g1_graphics;
    int active_set;
    bool screen_output, printer_echo;
    int printed_lines;
    int region_top, region_bottom, region_lines;
    bool below_region;
    bool tab_stops[82];
    int fg, bg;
    int bold_add, blink_add;
    int colour_table[8];
    int saved_col, saved_row, saved_shape_start, saved_shape_end, saved_fg, saved_bg;
    bool split_screen;
};
extern TermState term;

struct MusicState {
    int tempo, note_value, octave, play_frac, rest_frac;
};
extern MusicState music;

void term_put(int c);
void term_reset();
void term_show(int c);
void term_line_feed(int with_cr);
void term_reply(const char *s);
void term_local_echo(int c, int auto_lf);
void music_play(const char *text);
void split_setup();
void split_step(int receive);
void split_key(const char *key);
