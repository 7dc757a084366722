// The text-window layer. The window is kept in 1-based screen coordinates;
// the cursor is the video hardware cursor (0-based), so a program that
// moves it through the BIOS and one that uses con_gotoxy agree. Output
// never leaves the window: a cursor found outside it is first brought to
// the nearest cell inside.
#include "platform/conio.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "platform/platform.h"
#include "platform/speaker.h"
#include "platform/video.h"

namespace {

struct ConState {
    int left = 1, top = 1, right = VID_COLS, bottom = VID_ROWS;
    uint8_t attr = 0x07;
    bool direct = true;
};
ConState con;

// A BEL's tone: about what the BIOS teletype gives.
constexpr unsigned BELL_HZ = 896;
constexpr uint32_t BELL_MS = 60;

uint16_t blank_cell() { return uint16_t(con.attr << 8 | ' '); }

uint16_t *cell_at(int col1, int row1)
{
    return vid_mem() + (row1 - 1) * VID_COLS + (col1 - 1);
}

void put_cell(int col1, int row1, uint16_t cell) { *cell_at(col1, row1) = cell; }

void fill_row(int row1, int from1, int to1)
{
    if (from1 <= to1)
        std::fill_n(cell_at(from1, row1), to1 - from1 + 1, blank_cell());
}

// Rows from..to of the window in the current attribute; one block when the
// window spans whole rows.
void fill_rows(int from1, int to1)
{
    if (con.left == 1 && con.right == VID_COLS) {
        std::fill_n(cell_at(1, from1), (to1 - from1 + 1) * VID_COLS, blank_cell());
        return;
    }
    for (int r = from1; r <= to1; r++)
        fill_row(r, con.left, con.right);
}

// The window's part of `count` rows from row src to row dst, as block moves:
// one for a window of whole rows, else one per row, in the order that reads
// each row before it is overwritten.
void move_rows(int dst1, int src1, int count)
{
    if (count <= 0)
        return;
    const int width = con.right - con.left + 1;
    if (width == VID_COLS) {
        std::memmove(cell_at(1, dst1), cell_at(1, src1), size_t(count) * VID_COLS * sizeof(uint16_t));
        return;
    }
    const size_t bytes = size_t(width) * sizeof(uint16_t);
    if (dst1 < src1)
        for (int r = 0; r < count; r++)
            std::memcpy(cell_at(con.left, dst1 + r), cell_at(con.left, src1 + r), bytes);
    else
        for (int r = count - 1; r >= 0; r--)
            std::memcpy(cell_at(con.left, dst1 + r), cell_at(con.left, src1 + r), bytes);
}

// Rows from..to of the window move up by one (the top one is lost); the
// bottom one is blanked in the current attribute.
void scroll_up(int from1, int to1)
{
    move_rows(from1, from1 + 1, to1 - from1);
    fill_row(to1, con.left, con.right);
}

void scroll_down(int from1, int to1)
{
    move_rows(from1 + 1, from1, to1 - from1);
    fill_row(from1, con.left, con.right);
}

// Cursor as 1-based screen coordinates, clamped into the window.
void cursor_in_window(int *col1, int *row1)
{
    int c, r;
    vid_get_cursor(&c, &r);
    *col1 = std::clamp(c + 1, con.left, con.right);
    *row1 = std::clamp(r + 1, con.top, con.bottom);
}

void set_cursor1(int col1, int row1) { vid_set_cursor(col1 - 1, row1 - 1); }

} // namespace

void con_reset()
{
    con = ConState{};
}

// Coordinates that do not make a rectangle on the screen are ignored, as
// the console layer does; a new window puts the cursor at its home.
void con_window(int left, int top, int right, int bottom)
{
    if (left < 1 || top < 1 || right > VID_COLS || bottom > VID_ROWS || left > right || top > bottom)
        return;
    con.left = left;
    con.top = top;
    con.right = right;
    con.bottom = bottom;
    set_cursor1(left, top);
}

void con_get_window(int *left, int *top, int *right, int *bottom)
{
    if (left) *left = con.left;
    if (top) *top = con.top;
    if (right) *right = con.right;
    if (bottom) *bottom = con.bottom;
}

void con_gotoxy(int x, int y)
{
    if (x < 1 || y < 1 || x > con.right - con.left + 1 || y > con.bottom - con.top + 1)
        return;
    set_cursor1(con.left + x - 1, con.top + y - 1);
}

int con_wherex()
{
    int c, r;
    vid_get_cursor(&c, &r);
    return c + 1 - con.left + 1;
}

int con_wherey()
{
    int c, r;
    vid_get_cursor(&c, &r);
    return r + 1 - con.top + 1;
}

void con_bell()
{
    spk_tone(BELL_HZ, SPK_BEEP);
    plat_wait_ms(BELL_MS);
    spk_off();
}

void con_putch(int ch)
{
    int x, y;
    cursor_in_window(&x, &y);
    switch (ch & 0xFF) {
    case '\r':
        x = con.left;
        break;
    case '\n':
        x = con.left;
        y++;
        break;
    case '\b':
        if (x > con.left)
            x--;
        break;
    case '\a':
        con_bell();
        break;
    default:
        put_cell(x, y, uint16_t(con.attr << 8 | (ch & 0xFF)));
        if (++x > con.right) {
            x = con.left;
            y++;
        }
        break;
    }
    if (y > con.bottom) {
        scroll_up(con.top, con.bottom);
        y = con.bottom;
    }
    set_cursor1(x, y);
}

void con_cputs(const char *s)
{
    for (; s && *s; s++)
        con_putch(static_cast<unsigned char>(*s));
}

int con_vcprintf(const char *fmt, va_list ap)
{
    char small[256];
    va_list again;
    va_copy(again, ap);
    int n = vsnprintf(small, sizeof small, fmt, ap);
    if (n < 0) {
        va_end(again);
        return -1;
    }
    if (size_t(n) < sizeof small) {
        con_cputs(small);
    } else {
        std::string big(size_t(n) + 1, '\0');
        vsnprintf(big.data(), big.size(), fmt, again);
        con_cputs(big.c_str());
    }
    va_end(again);
    return n;
}

int con_cprintf(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = con_vcprintf(fmt, ap);
    va_end(ap);
    return n;
}

void con_clrscr()
{
    fill_rows(con.top, con.bottom);
    set_cursor1(con.left, con.top);
}

void con_clreol()
{
    int x, y;
    cursor_in_window(&x, &y);
    fill_row(y, x, con.right);
}

void con_insline()
{
    int x, y;
    cursor_in_window(&x, &y);
    scroll_down(y, con.bottom);
}

void con_delline()
{
    int x, y;
    cursor_in_window(&x, &y);
    scroll_up(y, con.bottom);
}

void con_textcolor(int fg) { con.attr = uint8_t((con.attr & 0x70) | (fg & 0x8F)); }
void con_textbackground(int bg) { con.attr = uint8_t((con.attr & 0x8F) | ((bg & 0x07) << 4)); }
void con_textattr(int attr) { con.attr = uint8_t(attr); }
int con_get_attr() { return con.attr; }

void con_set_direct(bool direct) { con.direct = direct; }
bool con_get_direct() { return con.direct; }
