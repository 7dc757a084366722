// The window stack, frames with their explosion and whistle, rectangle
// save and restore, cells, cursor, colours, the highlighted-text printer
// and the small screen utilities.
//
// A window records the whole text state it found (text window, attribute,
// current rectangle and colours, cursor position) and closing puts exactly
// that back, so a command leaves the screen as it found it even when it
// opened its window from a state other than the terminal region.
#include "screen/window.h"

#include <cstdio>
#include <cstring>

#include "config/settings.h"
#include "core/core.h"
#include "platform/audio.h"
#include "platform/conio.h"
#include "platform/heap.h"
#include "platform/speaker.h"
#include "platform/video.h"
#include "screen/keyboard.h"
#include "screen/status.h"
#include "serial/timer.h"

int win_left = 1, win_top = 1, win_right = 80, win_bottom = 24;
int cur_fg = 7, cur_bg = 0;
int term_top = 1, term_bottom = 24;
int win_depth = 0;

namespace {

constexpr int SAVE_BYTES = 3840;          // rows 1-24, 160 bytes a row
constexpr int SAVE_ROWS = 24;
constexpr int SCREEN_ROWS = 25;
constexpr int SCREEN_COLS = 80;

// Code page 437 frame: single verticals, double horizontals.
constexpr int FRAME_TL = 0xD5, FRAME_TR = 0xB8, FRAME_BL = 0xD4, FRAME_BR = 0xBE;
constexpr int FRAME_H = 0xCD, FRAME_V = 0xB3;

struct WinEntry {
    uint8_t *buf;
    int x1, y1, x2, y2;                        // the saved rectangle, frame included
    int title_from, title_to;                  // title cells on row y1 outside it (none: from > to)
    int left, top, right, bottom;              // current rectangle when opened
    int fg, bg;
    int con_l, con_t, con_r, con_b;            // text window when opened
    int attr;
    int cur_col, cur_row;                      // BIOS cursor, 0-based
};
WinEntry stack[WIN_MAX];

struct Whistle {
    int hz = 493, step = 30, delay = 3;
};
Whistle whistle;

int shape_start = 6, shape_end = 7;
bool hidden = false;

void whistle_step()
{
    if (settings.WN[0] != 'F')
        return;
    spk_tone(static_cast<unsigned>(whistle.hz), SPK_WHISTLE);
    whistle.hz += whistle.step;
    // The pause is the tone's length: where no sound device plays it, the
    // window is not held back for a tone nobody hears.
    if (audio_available())
        delay_ms(whistle.delay);
}

void put_at(int col, int row, int c)
{
    con_gotoxy(col, row);
    con_putch(c);
}

// One frame at the box, its interior cleared in WF on the given background.
void draw_one_frame(int x1, int y1, int x2, int y2, int interior_bg)
{
    con_window(1, 1, SCREEN_COLS, SCREEN_ROWS);
    set_colors(settings.WR, settings.WS);
    whistle_step();
    put_at(x1, y1, FRAME_TL);
    for (int c = x1 + 1; c < x2; c++)
        con_putch(FRAME_H);
    con_putch(FRAME_TR);
    whistle_step();
    put_at(x1, y2, FRAME_BL);
    for (int c = x1 + 1; c < x2; c++)
        con_putch(FRAME_H);
    con_putch(FRAME_BR);
    for (int r = y1 + 1; r < y2; r++) {
        whistle_step();
        put_at(x1, r, FRAME_V);
        put_at(x2, r, FRAME_V);
    }
    con_window(x1 + 1, y1 + 1, x2 - 1, y2 - 1);
    set_colors(settings.WF, interior_bg);
    con_clrscr();
}

// The columns of row y1 a title covers: it is centred over the window, and
// one longer than the window starts left of x1 (never left of column 1 nor
// beyond column 80).
void title_span(int x1, int x2, const char *title, int *from, int *to)
{
    const int n = title ? static_cast<int>(strlen(title)) : 0;
    if (n == 0) {
        *from = 1;
        *to = 0;
        return;
    }
    int col = x1 + (x2 - x1 - n - 3) / 2;
    if (col < 1)
        col = 1;
    *from = col;
    *to = col + n + 3 < SCREEN_COLS ? col + n + 3 : SCREEN_COLS;
}

bool rect_fits(int x1, int y1, int x2, int y2)
{
    // Room for a frame and at least one interior cell, rows 1-24 only.
    return x1 >= 1 && y1 >= 1 && x2 <= SCREEN_COLS && y2 <= SAVE_ROWS && x2 - x1 >= 2 && y2 - y1 >= 2;
}

} // namespace

void win_reset_frame_state()
{
    whistle = Whistle{};
    con_set_direct(settings.SO[0] == 'F');
}

void win_init()
{
    win_left = 1;
    win_top = 1;
    win_right = SCREEN_COLS;
    win_bottom = SAVE_ROWS;
    term_top = 1;
    term_bottom = SAVE_ROWS;
    shape_start = 6;
    shape_end = 7;
    hidden = false;
    whistle = Whistle{};
    set_colors(settings.FG, settings.BG);
    // The start-up screen is always written through the BIOS; the setting
    // takes over when the configuration is processed.
    con_set_direct(false);
}

int win_open(int x1, int y1, int x2, int y2, const char *title)
{
    if (win_depth >= WIN_MAX || !rect_fits(x1, y1, x2, y2))
        return 0;
    mem_require_kb(5);
    uint8_t *buf = static_cast<uint8_t *>(far_alloc(SAVE_BYTES));
    if (!buf) {
        fatal_abort("Out of memory!");
        core_die(1);
    }
    WinEntry &w = stack[win_depth++];
    w.buf = buf;
    w.x1 = x1;
    w.y1 = y1;
    w.x2 = x2;
    w.y2 = y2;
    w.left = win_left;
    w.top = win_top;
    w.right = win_right;
    w.bottom = win_bottom;
    w.fg = cur_fg;
    w.bg = cur_bg;
    con_get_window(&w.con_l, &w.con_t, &w.con_r, &w.con_b);
    w.attr = con_get_attr();
    vid_get_cursor(&w.cur_col, &w.cur_row);

    scr_copy_rect(buf, 0, x1, y1, x2, y2);
    // A title wider than the window writes beside it: keep those cells too.
    title_span(x1, x2, title, &w.title_from, &w.title_to);
    if (w.title_from <= w.title_to)
        scr_copy_rect(buf, 0, w.title_from, y1, w.title_to, y1);
    win_draw_frame(x1, y1, x2, y2, title ? title : "");
    win_left = x1 + 1;
    win_top = y1 + 1;
    win_right = x2 - 1;
    win_bottom = y2 - 1;
    return 1;
}

int win_close()
{
    if (win_depth == 0)
        return 0;
    status_force_redraw();
    con_window(1, 1, SCREEN_COLS, SCREEN_ROWS);
    WinEntry &w = stack[win_depth - 1];
    scr_copy_rect(w.buf, 1, w.x1, w.y1, w.x2, w.y2);
    if (w.title_from <= w.title_to)
        scr_copy_rect(w.buf, 1, w.title_from, w.y1, w.title_to, w.y1);
    far_free(w.buf);
    w.buf = nullptr;

    win_left = w.left;
    win_top = w.top;
    win_right = w.right;
    win_bottom = w.bottom;
    cur_fg = w.fg;
    cur_bg = w.bg;
    con_window(w.con_l, w.con_t, w.con_r, w.con_b);
    con_textattr(w.attr);
    vid_set_cursor(w.cur_col, w.cur_row);
    win_depth--;
    return 1;
}

void win_close_all()
{
    while (win_close()) {
    }
}

void win_draw_frame(int x1, int y1, int x2, int y2, const char *title)
{
    whistle = Whistle{};
    if (setting_true(settings.EW)) {
        whistle = Whistle{493 / 4, 10, 0};
        int left = (x1 + x2) / 2 - 1;
        int right = left + 2;
        int top = (y1 + y2) / 2 + 2;
        int bottom = top + 2;
        int grow = 1, steps = 0;
        do {
            if (top < y1)
                top = y1;
            if (bottom > y2) {
                bottom = y2;
                if (bottom - top < 2)
                    top = bottom - 2;
            }
            if (left < x1)
                left = x1;
            if (right > x2)
                right = x2;
            draw_one_frame(left, top, right, bottom, settings.WV);
            left -= grow;
            right += grow;
            top -= 1;
            bottom += 1;
            if (grow < 5 && ++steps % 3 == 0)
                grow++;
        } while (left > x1 && right < x2);
    }
    draw_one_frame(x1, y1, x2, y2, settings.WB);

    if (title && title[0]) {
        int col, last;
        title_span(x1, x2, title, &col, &last);
        con_window(1, 1, SCREEN_COLS, SCREEN_ROWS);
        set_colors(settings.WU, settings.WV);
        char text[SCREEN_COLS + 1];
        snprintf(text, sizeof text, "\x11 %s \x10", title);
        // A title longer than the screen is cut at its right edge rather
        // than wrapped onto the rows below.
        text[SCREEN_COLS - col + 1] = 0;
        con_gotoxy(col, y1);
        con_cputs(text);
    }
    con_window(x1 + 1, y1 + 1, x2 - 1, y2 - 1);
    set_colors(settings.WF, settings.WB);
    spk_off();
}

void scr_copy_rect(uint8_t *buf, int direction, int x1, int y1, int x2, int y2)
{
    // The buffer covers rows 1-24 only.
    if (x1 < 1)
        x1 = 1;
    if (y1 < 1)
        y1 = 1;
    if (x2 > SCREEN_COLS)
        x2 = SCREEN_COLS;
    if (y2 > SAVE_ROWS)
        y2 = SAVE_ROWS;
    if (x1 > x2 || y1 > y2)
        return;

    if (setting_true(settings.SO)) {
        const bool was_visible = !hidden;
        int col, row;
        vid_get_cursor(&col, &row);
        cursor_hide();
        for (int r = y1; r <= y2; r++)
            for (int c = x1; c <= x2; c++) {
                uint8_t *p = buf + (r - 1) * 160 + (c - 1) * 2;
                if (direction == 0) {
                    uint16_t cell = cell_get(c, r);
                    p[0] = static_cast<uint8_t>(cell & 0xFF);
                    p[1] = static_cast<uint8_t>(cell >> 8);
                } else {
                    cell_put(c, r, static_cast<uint16_t>(p[1] << 8 | p[0]));
                }
            }
        vid_set_cursor(col, row);
        if (was_visible)
            cursor_show();
        return;
    }
    uint16_t *mem = vid_mem();
    for (int r = y1; r <= y2; r++)
        for (int c = x1; c <= x2; c++) {
            uint8_t *p = buf + (r - 1) * 160 + (c - 1) * 2;
            uint16_t &cell = mem[(r - 1) * SCREEN_COLS + (c - 1)];
            if (direction == 0) {
                p[0] = static_cast<uint8_t>(cell & 0xFF);
                p[1] = static_cast<uint8_t>(cell >> 8);
            } else {
                cell = static_cast<uint16_t>(p[1] << 8 | p[0]);
            }
        }
}

void cell_put(int col, int row, uint16_t cell) { vid_write_cell(col - 1, row - 1, cell); }

uint16_t cell_get(int col, int row) { return vid_read_cell(col - 1, row - 1); }

void cursor_hide()
{
    vid_set_cursor_type(0x20, 0x00);
    hidden = true;
}

void cursor_shape(int start, int end)
{
    shape_start = start;
    shape_end = end;
    const int add = vid_mode() == 7 ? 5 : 0;
    vid_set_cursor_type(static_cast<uint8_t>(start + add), static_cast<uint8_t>(end + add));
    hidden = false;
}

void cursor_show() { cursor_shape(shape_start, shape_end); }

bool cursor_hidden() { return hidden; }

void set_colors(int fg, int bg)
{
    cur_fg = fg;
    cur_bg = bg;
    con_textcolor(fg);
    con_textbackground(bg);
}

void print_marked(const char *text)
{
    const int fg = cur_fg, bg = cur_bg, attr = con_get_attr();
    bool blink = false;
    set_colors(settings.OF, settings.OB);
    for (const char *p = text; *p; p++) {
        switch (*p) {
        case '[':
            set_colors(settings.HF, settings.HB);
            con_putch('[');
            break;
        case ']':
            set_colors(settings.HF, settings.HB);
            con_putch(']');
            set_colors(settings.OF, settings.OB);
            break;
        case '%':
            blink = !blink;
            set_colors(blink ? settings.HF | 0x80 : settings.HF, settings.HB);
            break;
        default:
            con_putch(static_cast<unsigned char>(*p));
            break;
        }
    }
    cur_fg = fg;
    cur_bg = bg;
    con_textattr(attr);
}

void print_marked_at(int col, int row, const char *text)
{
    con_gotoxy(col, row);
    print_marked(text);
}

void wait_any_key()
{
    con_cputs(" Strike any key...");
    char key[4];
    kbd_wait(key);
}

void term_window()
{
    int col, row;
    vid_get_cursor(&col, &row);
    con_window(1, term_top, SCREEN_COLS, term_bottom);
    vid_set_cursor(col, row);
}

void term_window_full()
{
    int col, row;
    vid_get_cursor(&col, &row);
    con_window(1, 1, SCREEN_COLS, SAVE_ROWS);
    vid_set_cursor(col, row);
}

void term_set_region(int x1, int y1, int x2, int y2)
{
    if (x1 < 1 || y1 < 1 || x2 > SCREEN_COLS || y2 > SCREEN_ROWS || x1 > x2 || y1 > y2)
        return;
    con_window(x1, y1, x2, y2);
    win_left = x1;
    win_top = y1;
    win_right = x2;
    win_bottom = y2;
    term_top = y1;
    term_bottom = y2;
}

namespace {

// What status_area_begin found, for status_area_end to put back.
struct AreaSave {
    bool saved = false;
    int l, t, r, b, attr, fg, bg, col, row;
};
AreaSave area;

} // namespace

void status_area_begin()
{
    area.saved = true;
    con_get_window(&area.l, &area.t, &area.r, &area.b);
    area.attr = con_get_attr();
    area.fg = cur_fg;
    area.bg = cur_bg;
    vid_get_cursor(&area.col, &area.row);
    con_window(1, 1, SCREEN_COLS, SCREEN_ROWS);
    set_colors(settings.FG, settings.BG);
}

void status_area_end()
{
    if (!area.saved)
        return;
    area.saved = false;
    con_window(area.l, area.t, area.r, area.b);
    cur_fg = area.fg;
    cur_bg = area.bg;
    con_textattr(area.attr);
    vid_set_cursor(area.col, area.row);
}

void status_clear_field(int width, int col)
{
    status_area_begin();
    set_colors(settings.TF, settings.TB);
    con_gotoxy(col, SCREEN_ROWS);
    // Never into column 80 of row 25: the cursor would wrap and scroll.
    if (col + width > SCREEN_COLS)
        width = SCREEN_COLS - col;
    print_blank_field(width);
    status_area_end();
}

void get_cursor(int *col, int *row)
{
    *col = con_wherex();
    *row = con_wherey();
}

void print_blank_field(int width)
{
    for (int i = 0; i < width; i++)
        con_putch(' ');
}

int pad_right(char *buf, int width)
{
    const int n = static_cast<int>(strlen(buf));
    for (int i = n; i < width; i++)
        buf[i] = ' ';
    if (width >= 0)
        buf[width] = 0;
    return n;
}

void trim_blanks(char *buf)
{
    char *p = buf;
    while (*p == ' ')
        p++;
    if (p != buf)
        memmove(buf, p, strlen(p) + 1);
    size_t n = strlen(buf);
    while (n > 0 && buf[n - 1] == ' ')
        buf[--n] = 0;
}

int mem_free_kb() { return static_cast<int>(far_free_bytes() / 1024); }

void mem_require_kb(int kb)
{
    if (mem_free_kb() < kb) {
        fatal_abort("Out of memory!");
        core_die(1);
    }
}
