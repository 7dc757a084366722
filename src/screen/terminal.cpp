// Terminal emulation: the character path (term_put, the control table,
// term_show, term_line_feed), replies, half-duplex echo and term_reset.
// The escape parser and its commands are in terminal_parse.cpp, music in
// terminal_music.cpp, split-screen chat in terminal_split.cpp.
//
// Departure a reader may not expect: the cursor may be addressed outside the
// scrolling region (origin mode off). Output then goes through a rows 1-24
// window, above the region as well as below it, so each character lands
// where it was addressed instead of being pulled into the region.
#include "screen/terminal.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "config/settings.h"
#include "core/core.h"
#include "platform/conio.h"
#include "platform/printer.h"
#include "platform/video.h"
#include "screen/capture.h"
#include "screen/dec_graphics.h"
#include "screen/keyboard.h"
#include "screen/window.h"
#include "serial/serial.h"
#include "serial/timer.h"

namespace {

TermState initial_state()
{
    TermState t{};
    t.introducer = ' ';
    t.param_count = 1;
    t.auto_wrap = true;
    t.screen_output = true;
    t.region_top = 1;
    t.region_bottom = 24;
    t.region_lines = 24;
    t.fg = 7;
    for (int i = 0; i < 8; i++)
        t.colour_table[i] = TERM_PC_COLOUR[i];
    t.saved = TermCursor{1, 1, 6, 7, 7, 0};
    t.split_remote = t.split_local = t.saved;
    return t;
}

// Tab stops: columns 9, 17, ..., 73, the virtual column 81 and column 0.
void reset_tab_stops()
{
    for (int c = 0; c < 82; c++)
        term.tab_stops[c] = (c % 8 == 1 && c >= 9 && c <= 73) || c == 81 || c == 0;
}

enum CtrlAction : uint8_t { C_SHOW, C_IGNORE, C_BEEP, C_TAB, C_LF, C_FF, C_CR, C_SO, C_SI, C_ESC };

struct CtrlRow {
    uint8_t code;
    CtrlAction action;
};

constexpr CtrlRow CTRL_ROWS[] = {
    {0x00, C_IGNORE}, {0x11, C_IGNORE}, {0x13, C_IGNORE}, {0x1A, C_IGNORE},
    {0x07, C_BEEP},   {0x09, C_TAB},    {0x0A, C_LF},     {0x0B, C_LF},
    {0x0C, C_FF},     {0x0D, C_CR},     {0x0E, C_SO},     {0x0F, C_SI},
    {0x1B, C_ESC},
};

constexpr std::array<CtrlAction, 32> ctrl_map()
{
    std::array<CtrlAction, 32> m{};
    for (auto &a : m)
        a = C_SHOW;   // BS and the rest: the output layer's glyphs and moves
    for (const CtrlRow &r : CTRL_ROWS)
        m[r.code] = r.action;
    return m;
}
constexpr std::array<CtrlAction, 32> CTRL = ctrl_map();

// The parameter bytes term_put collects itself after '[' or '{'.
constexpr std::array<bool, 256> param_bytes()
{
    std::array<bool, 256> m{};
    for (int c = 0; c < 256; c++)
        m[size_t(c)] = term_param_byte(c);
    return m;
}
constexpr std::array<bool, 256> PARAM_BYTE = param_bytes();

bool region_is_full() { return term.region_top == 1 && term.region_bottom == 24; }

void print_char(int c)
{
    prn_putc(c);
    if (c == '\n' && setting_true(settings.PG)) {
        const int per_page = settings.LP > 0 ? settings.LP : 60;
        if (++term.printed_lines >= per_page) {
            prn_putc(0x0C);
            term.printed_lines = 0;
        }
    }
}

// LF as term_show shows it. The scroll at the window's last row is done
// here, a block move of whole rows, since it is the one costly step of the
// character path; the effect is the output layer's: rows move up, the
// bottom row is blanked in the current attribute, the cursor goes to its
// column 1.
void show_line_feed()
{
    if (term.screen_output) {
        if (!region_is_full() || term.below_region)
            term_fit_window();
        int left, top, right, bottom;
        con_get_window(&left, &top, &right, &bottom);
        const int row = video.cur_row + 1;
        if (left == 1 && right == VID_COLS && row == bottom && top < bottom) {
            uint16_t *cells = vid_mem();
            memmove(cells + (top - 1) * VID_COLS, cells + top * VID_COLS,
                    sizeof(uint16_t) * size_t((bottom - top) * VID_COLS));
            const uint16_t blank = uint16_t(con_get_attr() << 8 | ' ');
            std::fill_n(cells + (bottom - 1) * VID_COLS, VID_COLS, blank);
            vid_set_cursor(0, bottom - 1);
        } else {
            con_putch('\n');
        }
    }
    if (term.printer_echo)
        print_char('\n');
    capture_put('\n');
}

// A printable character in column 80: written in place, neither wrapping
// nor scrolling, the cursor staying in column 80.
void show_in_last_column(int c)
{
    if (term.screen_output) {
        term_fit_window();
        vid_mem()[video.cur_row * VID_COLS + (VID_COLS - 1)] = uint16_t(con_get_attr() << 8 | c);
    }
    if (term.printer_echo)
        print_char(c);
    capture_put(c);
    if (term.auto_wrap) {
        term.just_wrapped = true;
        term_line_feed(1);
    }
}

// Insert mode: the rest of the row moves one column right in video memory
// (column 80 is lost) and c takes the cursor's cell.
void insert_char(int c)
{
    if (term.screen_output) {
        term_window_full();
        uint16_t *row = vid_mem() + video.cur_row * VID_COLS;
        const int col = video.cur_col;
        for (int i = VID_COLS - 1; i > col; i--)
            row[i] = row[i - 1];
        row[col] = uint16_t(con_get_attr() << 8 | c);
        vid_set_cursor(col + 1 < VID_COLS ? col + 1 : VID_COLS - 1, video.cur_row);
        term_fit_window();
    }
    if (term.printer_echo)
        print_char(c);
    capture_put(c);
}

void horizontal_tab()
{
    const int col = video.cur_col + 1;
    int stop = col + 1;
    while (stop < 81 && !term.tab_stops[stop])
        stop++;
    // The columns passed are blanks on paper and in the capture, not on screen.
    for (int c = col; c < stop; c++) {
        if (term.printer_echo)
            print_char(' ');
        capture_put(' ');
    }
    if (stop >= 81) {
        term_line_feed(1);
    } else if (term.screen_output) {
        vid_set_cursor(stop - 1, video.cur_row);
    }
}

void form_feed()
{
    if (term.screen_output) {
        term_window();
        term.below_region = false;
        con_clrscr();
    }
    // The printer is at the top of a new page: the count starts again.
    if (term.printer_echo) {
        prn_putc(0x0C);
        term.printed_lines = 0;
    }
    capture_put(0x0C);
}

void begin_sequence()
{
    term_parser_reset();
    term.in_escape = true;
}

void control(int c)
{
    switch (CTRL[c]) {
    case C_IGNORE:
        term.just_wrapped = false;
        break;
    case C_BEEP:
        beep_short();
        break;
    case C_TAB:
        horizontal_tab();
        break;
    case C_LF:
        if (term.just_wrapped) {
            term.just_wrapped = false;
            break;
        }
        if (term.newline_mode)
            term_show('\r');
        term_line_feed(0);
        break;
    case C_FF:
        form_feed();
        break;
    case C_CR:
        term_show('\r');
        if (term.auto_linefeed) {
            if (term.just_wrapped)
                term.just_wrapped = false;
            else
                term_line_feed(0);
        }
        break;
    case C_SO:
        term.active_set = 1;
        break;
    case C_SI:
        term.active_set = 0;
        break;
    case C_ESC:
        begin_sequence();
        break;
    case C_SHOW:
        term_show(c);
        break;
    }
}

} // namespace

TermState term = initial_state();

int term_dec_graphics(int c)
{
    return DEC_GRAPHICS[uint8_t(c)];
}

void term_fit_window_get(int *left, int *top, int *right, int *bottom)
{
    con_get_window(left, top, right, bottom);
    const int row = video.cur_row + 1;
    const bool inside = row >= term.region_top && row <= term.region_bottom;
    if (inside) {
        if (*top != term.region_top || *bottom != term.region_bottom || *left != 1 || *right != VID_COLS) {
            term_window();
            con_get_window(left, top, right, bottom);
        }
        term.below_region = false;
    } else {
        if (*top != 1 || *bottom != 24 || *left != 1 || *right != VID_COLS) {
            term_window_full();
            con_get_window(left, top, right, bottom);
        }
        term.below_region = true;
    }
}

void term_fit_window()
{
    int left, top, right, bottom;
    term_fit_window_get(&left, &top, &right, &bottom);
}

void term_set_scroll_region(int top, int bottom)
{
    term.region_top = top;
    term.region_bottom = bottom;
    term.region_lines = bottom - top + 1;
    term.below_region = false;
    term_set_region(1, top, VID_COLS, bottom);
}

void term_save_cursor(TermCursor *to)
{
    to->col = video.cur_col + 1;
    to->row = video.cur_row + 1;
    to->shape_start = video.cur_start;
    to->shape_end = video.cur_end;
    to->fg = term.fg;
    to->bg = term.bg;
}

void term_restore_cursor(const TermCursor *from, bool with_shape_and_colours)
{
    if (with_shape_and_colours) {
        term.fg = from->fg;
        term.bg = from->bg;
        // Restoring the colours already in use is common (ESC [ s ... ESC [ u
        // around a status line); set_colors would leave all three as they are.
        if (cur_fg != term.fg || cur_bg != term.bg || con_get_attr() != term_attr(term.fg, term.bg))
            set_colors(term.fg, term.bg);
    }
    const int col = from->col >= 1 && from->col <= VID_COLS ? from->col : 1;
    const int row = from->row >= 1 && from->row <= 24 ? from->row : 1;
    video.cur_col = col - 1;
    video.cur_row = row - 1;
    term_fit_window();
    // The shape decides the hidden flag, so an unchanged shape needs no call.
    const uint8_t start = uint8_t(from->shape_start), end = uint8_t(from->shape_end);
    if (with_shape_and_colours && (video.cur_start != start || video.cur_end != end))
        vid_set_cursor_type(start, end);
}

// The parser's A_SAVE and A_RESTORE after '[', kept out of its action
// switch: a BBS that keeps a status line sends them around every update.
// Not inlined, so that term_put keeps its fast paths free of saved registers.
[[gnu::noinline]] void term_save_or_restore(bool restore)
{
    term.in_escape = false;
    if (restore) {
        term_restore_cursor(&term.saved, true);
    } else {
        if (term.screen_output)
            term_fit_window();
        term_save_cursor(&term.saved);
    }
}

namespace {

// The paths term_put leaves to others are functions of their own, reached
// by a jump: term_put then needs no registers saved, and its fast paths
// (parameter bytes, '[', the H of cursor addressing) stay a few
// instructions each.
[[gnu::noinline]] void monitor_put(int c)
{
    if (c == 0xFF) {
        term_show(' ');
    } else if (c < 0x20) {
        term_show('^');
        term_show(c + 0x40);
    } else {
        term_show(c);
    }
}

[[gnu::noinline]] void control_put(int c) { control(c); }

// A character of text short of column 80: term_show's work, with the cell
// written here when the cursor is inside the text window (the output
// layer's put would write the same cell and move the cursor one right);
// anywhere else the output layer places it.
void show_text(int c)
{
    if (term.screen_output && region_is_full() && !term.below_region) {
        int left, top, right, bottom;
        con_get_window(&left, &top, &right, &bottom);
        const int col = video.cur_col, row = video.cur_row;
        if (col + 1 >= left && col + 1 < right && row + 1 >= top && row + 1 <= bottom) {
            video.cells[row * VID_COLS + col] = uint16_t(con_get_attr() << 8 | c);
            video.cur_col = col + 1;
            if (term.printer_echo)
                print_char(c);
            capture_put(c);
            return;
        }
    }
    term_show(c);
}

[[gnu::noinline]] void text_put(int c)
{
    term.just_wrapped = false;
    if (c == 0x7F)
        return;
    if (c == 0xFF)
        c = ' ';
    if (c >= 0x60 && c <= 0x7E && (term.active_set ? term.g1_graphics : term.g0_graphics))
        c = DEC_GRAPHICS[c];
    // In column 80 there is nothing to push right: inserting is writing,
    // and the next character wraps.
    if (term.insert_mode && (video.cur_col < VID_COLS - 1 || !term.screen_output))
        insert_char(c);
    else if (video.cur_col < VID_COLS - 1 || !term.screen_output)
        show_text(c);
    else
        show_in_last_column(c);
}

} // namespace

void term_put(int c)
{
    c &= 0xFF;
    if (monitor_mode)
        return monitor_put(c);
    if (!term.in_escape) {
        if (c >= 0x20)
            return text_put(c);
        if (CTRL[c] != C_ESC)
            return control_put(c);
        return begin_sequence();
    }
    const int len = term.param_len;
    if (len > TERM_TEXT_MAX)
        return term_parse(c);
    if (PARAM_BYTE[c] && (term.introducer == '[' || term.introducer == '{')) {
        term.param_text[len] = char(c);
        term.param_text[len + 1] = 0;
        term.param_len = len + 1;
        if (c >= '0' && c <= '9') {
            const int v = term.param_value * 10 + (c - '0');
            term.param_value = v > 65535 ? 65535 : v;
        } else if (term.param_count < TERM_PARAMS_MAX) {
            term.params[term.param_count - 1] = term.param_value;
            term.param_value = 0;
            term.param_count++;
        }
        return;
    }
    if (c == '[') {
        term.introducer = '[';
        return;
    }
    if (c == 'H' && term.introducer == '[')
        return term_cursor_address();
    if ((c == 's' || c == 'u') && len == 0 && term.introducer == '[')
        return term_save_or_restore(c == 'u');
    term_parse(c);
}

void term_show(int c)
{
    // The output layer rings a BEL; with beeps off (-Q, Alt-9) it stays silent.
    if (term.screen_output && !(c == 0x07 && quiet_mode)) {
        if (!region_is_full() || term.below_region)
            term_fit_window();
        con_putch(c);
    }
    if (term.printer_echo)
        print_char(c);
    capture_put(c);
}

void term_line_feed(int with_cr)
{
    // BIOS writing for the scroll; in VT mode the scrolled-in line gets the
    // online colours.
    const bool direct = con_get_direct();
    con_set_direct(false);
    const int attr = con_get_attr();
    if (term.vt_mode)
        con_textattr(term_attr(settings.FG, settings.BG));
    if (with_cr)
        term_show('\r');
    const int col = video.cur_col + 1;
    show_line_feed();
    con_textattr(attr);
    if (col > 1 && term.screen_output)
        vid_set_cursor(col - 1, video.cur_row);
    con_set_direct(direct);
}

void term_reply(const char *s)
{
    for (; s && *s; s++) {
        const uint8_t b = uint8_t(*s);
        com_put_byte(b);
        capture_put(b);
        delay_ms(10);
    }
}

void term_local_echo(int c, int auto_lf)
{
    c &= 0xFF;
    switch (c) {
    case '\b':
        term_show('\b');
        term_show(' ');
        term_show('\b');
        break;
    case '\r':
        term_show('\r');
        if (auto_lf)
            term_show('\n');
        break;
    case 0x11:
    case 0x13:
    case 0x1A:
        break;
    default:
        term_show(c);
        break;
    }
}

void term_reset()
{
    term.origin_mode = false;
    term.below_region = false;
    term.insert_mode = false;
    term.just_wrapped = false;
    term.keypad_app = term.cursor_key_app = false;
    term.g0_graphics = term.g1_graphics = false;
    term.printer_echo = false;
    term.in_escape = false;
    term.newline_mode = false;
    term.auto_wrap = settings.AW[0] != 'F';
    term.screen_output = true;
    term.bold_add = term.blink_add = 0;
    term.active_set = 0;
    term.auto_linefeed = setting_true(settings.LF);
    term.introducer = ' ';
    term.param_len = 0;
    term.param_text[0] = 0;
    term.params[0] = 0;
    term.param_value = 0;
    term.param_count = 1;
    reset_tab_stops();
    for (int i = 0; i < 8; i++)
        term.colour_table[i] = TERM_PC_COLOUR[i];
    term.fg = settings.FG;
    term.bg = settings.BG;
    set_colors(term.fg, term.bg);
    const int col = video.cur_col, row = video.cur_row;
    term_set_scroll_region(1, 24);
    if (row >= 0 && row < 24)
        vid_set_cursor(col, row);
}
