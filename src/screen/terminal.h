// Terminal emulation: every received character in terminal mode goes to
// term_put, which acts as a TTY/ANSI terminal or, in VT mode, a VT-100, on
// rows 1-24 through the text-window layer (the window's rows are the
// scrolling region). Also: the VT-100 key sequences and replies
// (term_reply, 10 ms a character), half-duplex echo, ANSI music, printer
// echo and controller mode, and split-screen chat.
//
// The escape parser collects every character of a sequence (upper-cased,
// at most 254) and acts on its final character by one of two tables of
// data, the VT table or the ANSI table; an unlisted final shows the text it
// collected and applies the numbers as colours. Cursor motions that would
// leave the window are ignored rather than clamped. While the cursor stands
// outside the scrolling region (addressed there with origin mode off) the
// output uses rows 1-24, so it appears where it was addressed.
#pragma once
#include <cstdint>

constexpr int TERM_TEXT_MAX = 254;     // longer sequences are abandoned
constexpr int TERM_PARAMS_MAX = 256;   // one more than the text can separate
constexpr int SPLIT_LINE_MAX = 255;    // split-screen local line buffer

// A saved cursor: absolute screen column and row (1-based), cursor shape,
// colours.
struct TermCursor {
    int col, row;
    int shape_start, shape_end;
    int fg, bg;
};

struct TermState {
    bool vt_mode;
    bool in_escape;
    char introducer;                   // ' ', '[', '{', '(' or ')'
    char param_text[TERM_TEXT_MAX + 2];
    int param_len;
    int params[TERM_PARAMS_MAX];       // 0-65535 each
    int param_count;
    int param_value;                   // the last parameter so far; params[param_count - 1] once the final comes
    bool auto_wrap, just_wrapped, newline_mode, auto_linefeed, insert_mode, origin_mode;
    bool keypad_app, cursor_key_app;
    bool g0_graphics, g1_graphics;
    int active_set;                    // 0 G0, 1 G1
    bool screen_output, printer_echo;
    int printed_lines;
    int region_top, region_bottom, region_lines;
    bool below_region;                 // cursor outside the region: output uses rows 1-24
    bool tab_stops[82];                // columns 0..81; 81 is the virtual stop
    int fg, bg;                        // current colours
    int bold_add, blink_add;           // 0 or 8, 0 or 80h
    int colour_table[8];               // PC colour of ANSI colour n, plus the adds
    TermCursor saved;                  // ESC 7 / ESC [ s
    bool split_screen;                 // toggled by Alt-7 (core)
    TermCursor split_remote, split_local;
    char split_line[SPLIT_LINE_MAX + 1];
    int split_len;
};
extern TermState term;

struct MusicState {
    int tempo, note_value, octave, play_frac, rest_frac;
};
extern MusicState music;

// PC colour of ANSI colour 0-7 (black, red, green, yellow, blue, magenta,
// cyan, white).
constexpr int TERM_PC_COLOUR[8] = {0, 4, 2, 6, 1, 5, 3, 7};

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
// One received character shown in split screen's remote window.
void split_remote_put(int c);

// Shared by the emulation's own files.
// Text window = the region while the cursor is inside it, rows 1-24 while
// it is outside (sets below_region).
void term_fit_window();
// The same, giving the window it leaves (1-based screen coordinates).
void term_fit_window_get(int *left, int *top, int *right, int *bottom);
// Rows top..bottom become the scrolling region and the text window.
void term_set_scroll_region(int top, int bottom);
void term_save_cursor(TermCursor *to);
void term_restore_cursor(const TermCursor *from, bool with_shape_and_colours);
// SGR with these numbers; the colours are applied once at the end.
void term_apply_sgr(const int *params, int count);
// Text attribute of a colour pair.
inline int term_attr(int fg, int bg) { return (fg & 0x8F) | ((bg & 7) << 4); }

// No parameters collected, no introducer: the start of every sequence.
inline void term_parser_reset()
{
    term.param_len = 0;
    term.param_text[0] = 0;
    term.params[0] = 0;
    term.param_value = 0;
    term.param_count = 1;
    term.introducer = ' ';
}
// One character while in escape (called by term_put).
void term_parse(int c);
// The end of ESC [ r ; c H: the sequence ends, the cursor goes there.
void term_cursor_address();
// ESC [ s (restore false) or ESC [ u with no parameter text: term_put's
// own path for the final, as term_parse would act on it.
void term_save_or_restore(bool restore);
// Parameter digits and separators: the bulk of cursor addressing and colour
// changes, which term_put collects without the parser's table search.
constexpr bool term_param_byte(int c) { return (c >= '0' && c <= '9') || c == ';' || c == ','; }
// DEC special graphics: the code-page-437 byte shown for c (60h-7Eh
// translated, everything else unchanged).
int term_dec_graphics(int c);
// The speaker frequency (Hz) of music note number 1-84.
unsigned music_note_hz(int n);
