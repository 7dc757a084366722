// Screen, windows and prompts. Row 25 is the status line; rows 1-24 belong
// to the terminal unless split screen is on. Everything else is drawn in
// pop-up windows: framed rectangles that save the screen under them
// (rows 1-24 only), optionally explode open with a rising whistle, and
// restore the screen, cursor, colours and text window when closed. At most
// 10 windows are open at once.
#pragma once
#include <cstdint>

constexpr int WIN_MAX = 10;

// Current text state.
extern int win_left, win_top, win_right, win_bottom;   // current window rectangle
extern int cur_fg, cur_bg;                              // current colours
extern int term_top, term_bottom;                       // terminal region rows
extern int win_depth;                                   // open windows

// Returns 1 when opened; 0 when refused, with nothing changed: an eleventh
// window, a window that reaches row 25, a rectangle off the screen or one
// without an interior (x2 - x1 < 2 or y2 - y1 < 2). Closing restores the
// screen under the window (and under a title wider than it), the text
// window, the attribute, the colours, the current rectangle and the cursor
// position exactly as the open found them. Fewer than 5 KB of free far
// memory ends the program with "Out of memory!".
int win_open(int x1, int y1, int x2, int y2, const char *title);
// 0 when no window is open (nothing happens), else 1.
int win_close();
void win_close_all();
void win_draw_frame(int x1, int y1, int x2, int y2, const char *title);
// After a settings change: the whistle back to its start, and ordinary
// text output direct (SO FALSE) or through the BIOS (TRUE, MIXED).
void win_reset_frame_state();
// Start-up: whole-screen rectangle, terminal region 1-24, colours FG/BG,
// cursor shape 6-7, output through the BIOS until the settings are applied.
void win_init();
// SO TRUE: cell by cell through the BIOS (the cursor comes back where it
// was); otherwise directly. The rectangle is clipped to rows 1-24.
void scr_copy_rect(uint8_t *buf, int direction, int x1, int y1, int x2, int y2);
void cell_put(int col, int row, uint16_t cell);
uint16_t cell_get(int col, int row);
void cursor_hide();
void cursor_show();
void cursor_shape(int start, int end);
bool cursor_hidden();
void set_colors(int fg, int bg);
void print_marked(const char *text);
void print_marked_at(int col, int row, const char *text);
void input_line(char *buf, int limit, int pos);
void input_line_masked(char *buf, int limit, int pos);
// The cursor goes to (col, row), which is text position pos + 1.
int input_at(int col, int row, char *buf, int limit, int pos);
int input_new(char *buf, int limit, int pos);
void input_after_prompt(char *text, int limit, int pos);
void input_number(int *value, int limit);
extern int input_end_key;           // 0, Tab or Esc: what ended the last input
extern bool input_tab_esc_ends;     // the *Tab/Esc ends input* mode
void wait_any_key();
void term_window();
void term_window_full();
void term_set_region(int x1, int y1, int x2, int y2);
// Bracket a write outside the current window: begin keeps the text window,
// attribute, colours and cursor and switches to the whole screen in FG/BG;
// end puts back exactly what begin kept.
void status_area_begin();
void status_area_end();
void status_clear_field(int width, int col);
void get_cursor(int *col, int *row);
void print_blank_field(int width);
int pad_right(char *buf, int width);
void trim_blanks(char *buf);
int mem_free_kb();
void mem_require_kb(int kb);
