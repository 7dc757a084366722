// Split-screen chat: the remote's text scrolls in rows 2-17, the local
// typing in rows 19-24; a line is sent when Enter is pressed or the buffer
// of 255 characters is full. Each half keeps its own cursor.
#include <cstdio>
#include <cstring>

#include "config/settings.h"
#include "core/core.h"
#include "platform/conio.h"
#include "platform/video.h"
#include "screen/terminal.h"
#include "screen/window.h"

namespace {

// Rows 1 and 18 lie outside both ranges: they hold the dividers, which scrolling within either
// region leaves alone.
constexpr int REMOTE_TOP = 2, REMOTE_BOTTOM = 17;
constexpr int LOCAL_TOP = 19, LOCAL_BOTTOM = 24;

// Text at an absolute position in the current colours; the cursor stays.
void put_text_at(int col, int row, const char *s)
{
    uint16_t *cells = vid_mem() + (row - 1) * VID_COLS;
    const int attr = con_get_attr();
    // Text past the last column is cut, not wrapped into the next row's cells.
    for (int c = col; *s && c <= VID_COLS; c++, s++)
        cells[c - 1] = uint16_t(attr << 8 | uint8_t(*s));
}

void divider(int row, const char *label)
{
    char line[VID_COLS + 1];
    memset(line, 0xC4, VID_COLS);
    line[VID_COLS] = 0;
    put_text_at(1, row, line);
    put_text_at(37, row, label);
}

// The padded number keeps the field five cells wide, so "[  0]" fully covers "[255]" after a line
// is sent.
void show_count()
{
    char text[16];
    snprintf(text, sizeof text, "[%3d]", term.split_len);
    put_text_at(71, LOCAL_TOP - 1, text);
}

} // namespace

void split_setup()
{
    term.origin_mode = true;
    term_set_scroll_region(1, 24);
    term.vt_mode = false;
    con_clrscr();
    // Both saved cursors need a start position here, because split_step restores each one before
    // its first save.
    term.split_remote = TermCursor{1, REMOTE_TOP, 6, 7, term.fg, term.bg};
    term.split_local = TermCursor{1, LOCAL_TOP, 6, 7, term.fg, term.bg};
    divider(1, "[ Remote ]");
    divider(LOCAL_TOP - 1, "[ Local ]");
    term.split_len = 0;
    term.split_line[0] = 0;
    show_count();
    con_gotoxy(1, 2);
    term.auto_wrap = true;
}

void split_step(int receive)
{
    cursor_hide();
    term_set_scroll_region(REMOTE_TOP, REMOTE_BOTTOM);
    term_restore_cursor(&term.split_remote, false);
    if (receive)
        term_receive_burst();
    // Must come before the local restore, which replaces the live cursor and would lose the remote
    // position.
    term_save_cursor(&term.split_remote);
    term_set_scroll_region(LOCAL_TOP, LOCAL_BOTTOM);
    term_restore_cursor(&term.split_local, false);
    cursor_show();
    char key[4] = {0, 0, 0, 0};
    read_command_key(key);
    if (key[0]) {
        set_colors(settings.FG, settings.BG);
        split_key(key);
        set_colors(term.fg, term.bg);
    }
}

// Leaves the local half active. The local cursor is not saved here, so split_local must already be
// current; split_key saves it after each echo and before a command.
void split_remote_put(int c)
{
    term_set_scroll_region(REMOTE_TOP, REMOTE_BOTTOM);
    term_restore_cursor(&term.split_remote, false);
    term_put(c);
    term_save_cursor(&term.split_remote);
    term_set_scroll_region(LOCAL_TOP, LOCAL_BOTTOM);
    term_restore_cursor(&term.split_local, false);
}

void split_key(const char *key)
{
    // An extended key arrives as Esc plus a scan code and runs a command; a lone Esc is handled as
    // text.
    if (key[0] == 0x1B && key[1]) {
        term_save_cursor(&term.split_local);
        cmd_command(uint8_t(key[1]));
        return;
    }
    const int c = uint8_t(key[0]);
    term_local_echo(c, 1);
    term_save_cursor(&term.split_local);
    if (c == '\b') {
        if (term.split_len > 0)
            term.split_line[--term.split_len] = 0;
    } else {
        // Storing comes before the length test, so split_line needs SPLIT_LINE_MAX + 1 bytes: at a
        // limit of 255, the last character lands at index 254 and the terminator at 255. Enter's
        // CR is stored too and goes out with the line.
        term.split_line[term.split_len++] = char(c);
        term.split_line[term.split_len] = 0;
        if (term.split_len >= SPLIT_LINE_MAX || c == '\r') {
            term_reply(term.split_line);
            term.split_len = 0;
            term.split_line[0] = 0;
        }
    }
    show_count();
}
