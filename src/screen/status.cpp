// Status line and screen blanker.
//
// The idle tick asks for a redraw about once a second and on every change
// it notices. status_line_draw composes the fields first and compares them
// with the cells on row 25: when nothing changed, nothing is written, the
// cursor is not touched and the status costs no more than the compare.
#include "screen/status.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/common.h"
#include "config/settings.h"
#include "core/core.h"
#include "modem/calllog.h"
#include "platform/clock.h"
#include "platform/conio.h"
#include "platform/pckbd.h"
#include "platform/video.h"
#include "screen/capture.h"
#include "screen/keyboard.h"
#include "screen/terminal.h"
#include "screen/window.h"
#include "script/script.h"
#include "serial/serial.h"
#include "serial/timer.h"
#include "transfer/transfer.h"

bool status_suppressed = false;
bool status_name_changed = false;
bool cable_mode = false;
uint32_t blanker_timeout = 0;
uint32_t blanker_stamp = 0;

namespace {

constexpr int STATUS_ROW = 25;
constexpr char BAR = '\xB3';   // code page 437 vertical line

bool blanker_stamped = false;  // no time stamp taken yet
bool blanker_running = false;

int status_attr() { return ((settings.TB & 0x07) << 4) | (settings.TF & 0x8F); }

// Does row 25 already show `text` from column `col` in the status colours?
bool row_shows(int col, const char *text)
{
    const uint16_t *row = vid_mem() + (STATUS_ROW - 1) * VID_COLS;
    const int attr = status_attr();
    for (int c = col; *text; c++, text++) {
        if (c > VID_COLS)
            return false;
        const uint16_t want = static_cast<uint16_t>(attr << 8 | static_cast<uint8_t>(*text));
        if (row[c - 1] != want)
            return false;
    }
    return true;
}

// Text at a column of row 25, in the current colours (inside status_area_begin).
void put_status(int col, const char *text)
{
    con_gotoxy(col, STATUS_ROW);
    // Column 80 of row 25 is never written: the cursor would wrap and scroll.
    for (int c = col; *text && c < VID_COLS; c++, text++)
        con_putch(static_cast<unsigned char>(*text));
}

// The capture indicator, padded; empty when capture is off.
void capture_text(char *out, size_t size)
{
    out[0] = 0;
    if (capture_state == CAPTURE_OFF)
        return;
    snprintf(out, size, "%s%d", capture_state == CAPTURE_ON ? " CAPTURE: " : " suspend: ", capture_kb());
    pad_right(out, call_in_progress ? 37 : 29);
}

// Only the cells that differ from row 25 are written: capture calls this for
// every kilobyte received, when mostly one digit of the count has changed.
void write_capture_indicator()
{
    char text[48];
    capture_text(text, sizeof text);
    const uint16_t *row = vid_mem() + (STATUS_ROW - 1) * VID_COLS;
    const int attr = status_attr();
    for (int i = 0; text[i] && i + 2 < VID_COLS; i++) {
        if (row[i + 1] == static_cast<uint16_t>(attr << 8 | static_cast<uint8_t>(text[i])))
            continue;
        int j = i;
        while (text[j + 1] && j + 3 < VID_COLS &&
               row[j + 2] != static_cast<uint16_t>(attr << 8 | static_cast<uint8_t>(text[j + 1])))
            j++;
        const char keep = text[j + 1];
        text[j + 1] = 0;
        put_status(i + 2, text + i);
        text[j + 1] = keep;
        i = j;
    }
}

// The fields from the line box to the clock: their column and text.
int compose_fields(char *out, size_t size)
{
    const uint8_t shift = pckbd_shift_state();
    char line_box[24];
    int col;
    if (call_in_progress) {
        snprintf(line_box, sizeof line_box, "%c%.5s%c", BAR, elapsed_text(connect_time), BAR);
        col = 39;
    } else {
        snprintf(line_box, sizeof line_box, "%c%s%c", BAR, cable_mode ? " CABLE MODE  " : " OFF LINE    ", BAR);
        col = 31;
    }
    const char *check = xfer_checksum_rx ? "Chk" : script_depth > 0 ? "SCR" : "   ";
    snprintf(out, size, "%s%c%c%c%s%c%s%c%s%c%s%c%s%c%s%c%-5.5s%c %.5s", line_box,
             (shift & KBD_CAPS) ? '^' : ' ', (shift & KBD_NUM) ? '#' : ' ',
             BAR, term.vt_mode ? "VT" : "  ", BAR,
             half_duplex ? "HDX" : "   ", BAR,
             quiet_mode ? "Q" : " ", BAR,
             term.printer_echo ? "PR" : "  ", BAR,
             carrier_at_last_tick ? "CD" : "  ", BAR,
             check, BAR, port.baud_text, BAR, time_text());
    return col;
}

} // namespace

void status_force_redraw() { lock_key_cache = 0x0F; }

void status_line_draw()
{
    // While blanked the whole screen is the clock's.
    if (status_suppressed || blanker_running)
        return;
    char fields[80];
    const int col = compose_fields(fields, sizeof fields);
    if (!status_name_changed && row_shows(col, fields))
        return;

    const bool was_visible = !cursor_hidden();
    cursor_hide();
    status_area_begin();
    set_colors(settings.TF, settings.TB);
    if (status_name_changed) {
        status_name_changed = false;
        char name[40];
        copy_bounded(name, connection_name, sizeof name);
        name[37] = 0;
        pad_right(name, 37);
        put_status(2, name);
        write_capture_indicator();
    }
    put_status(col, fields);
    status_area_end();
    if (was_visible)
        cursor_show();
}

void status_line_init()
{
    status_area_begin();
    set_colors(settings.TF, settings.TB);
    con_gotoxy(1, STATUS_ROW);
    con_clreol();
    char text[40];
    snprintf(text, sizeof text, "%17s%c Alt-H=Help %c", "", BAR, BAR);
    put_status(1, text);
    if (connection_name[0])
        status_name_changed = true;
    write_capture_indicator();
    status_area_end();
}

void status_capture_field()
{
    status_area_begin();
    set_colors(settings.TF, settings.TB);
    write_capture_indicator();
    status_area_end();
}

int status_next_change_ms()
{
    int h, m, sec, hs;
    clk_time(&h, &m, &sec, &hs);
    const int into_minute = sec * 1000 + hs * 10;
    constexpr int MARGIN_MS = 20;   // land just after the change, not before it
    int ms = 60000 - into_minute + MARGIN_MS;
    if (call_in_progress) {
        // The elapsed field turns when the seconds reach those of the connect time.
        const int s0 = connect_time[0] ? atoi(connect_time + (strlen(connect_time) > 6 ? 6 : 0)) % 60 : 0;
        int to_s0 = (s0 * 1000 - into_minute + 60000) % 60000;
        if (to_s0 == 0)
            to_s0 = 60000;
        if (to_s0 + MARGIN_MS < ms)
            ms = to_s0 + MARGIN_MS;
    }
    if (settings.SB > 0 && !blanker_running && blanker_stamped) {
        const uint32_t timeout = static_cast<uint32_t>(settings.SB) * 6000u;
        const uint32_t gone = elapsed_centis(blanker_stamp);
        const int due = gone >= timeout ? 0 : static_cast<int>((timeout - gone) * 10) + MARGIN_MS;
        if (due < ms)
            ms = due;
    }
    return ms;
}

void blanker_check()
{
    if (settings.SB <= 0 || blanker_running)
        return;
    blanker_timeout = static_cast<uint32_t>(settings.SB) * 6000u;
    // Until the first check there is no time stamp to measure from.
    if (blanker_activity || !blanker_stamped) {
        clock_centis(&blanker_stamp);
        blanker_stamped = true;
        blanker_activity = 0;
        return;
    }
    if (elapsed_centis(blanker_stamp) > blanker_timeout)
        screen_blanker();
}

namespace {

struct Blanker {
    bool was_visible;
    bool opened;                            // false: every window slot was taken
    uint16_t cells[VID_ROWS * VID_COLS];    // the screen, when no window could keep it
    int cur_col, cur_row;
    int l, t, r, b, fg, bg, attr;
    int x, y;
    int after;   // the column after the clock text
};
Blanker blank;

void show_clock()
{
    con_gotoxy(blank.x, blank.y);
    con_cputs(time_text());
    blank.after = con_wherex();
}

} // namespace

void blanker_begin()
{
    blanker_running = true;
    com_flush_input();
    blank.was_visible = !cursor_hidden();
    blank.opened = win_open(1, 1, 80, 24, "") != 0;
    if (!blank.opened) {
        memcpy(blank.cells, vid_mem(), sizeof blank.cells);
        vid_get_cursor(&blank.cur_col, &blank.cur_row);
    }
    con_get_window(&blank.l, &blank.t, &blank.r, &blank.b);
    blank.fg = cur_fg;
    blank.bg = cur_bg;
    blank.attr = con_get_attr();
    con_window(1, 1, VID_COLS, VID_ROWS);
    set_colors(settings.FG, settings.BG);
    con_clrscr();
    cursor_hide();
    blank.x = 1;
    blank.y = 1;
    show_clock();
}

int blanker_turn()
{
    uint32_t t0;
    clock_centis(&t0);
    bool arrived = false;
    // kbd_poll runs the idle tick, which sleeps while nothing happens. The
    // blanker runs inside a tick, so its nested ticks do not look at the
    // carrier: a change of carrier ends the blanker, and the tick it returns
    // to ends the call at once.
    while (!arrived && elapsed_centis(t0) < 1000) {
        char key[4];
        kbd_poll(key);
        arrived = key[0] != 0 || com_rx_count() > 0 || com_carrier() != carrier_at_last_tick;
    }
    if (arrived)
        return 1;
    con_gotoxy(blank.x, blank.y);
    con_clreol();
    blank.x++;
    blank.y++;
    if (blank.after > 79)
        blank.x = 1;
    if (blank.y > VID_ROWS)
        blank.y = 1;
    show_clock();
    return 0;
}

void blanker_position(int *x, int *y)
{
    *x = blank.x;
    *y = blank.y;
}

void blanker_end()
{
    con_window(blank.l, blank.t, blank.r, blank.b);
    cur_fg = blank.fg;
    cur_bg = blank.bg;
    con_textattr(blank.attr);
    if (blank.was_visible)
        cursor_show();
    if (blank.opened) {
        win_close();
    } else {
        memcpy(vid_mem(), blank.cells, sizeof blank.cells);
        vid_set_cursor(blank.cur_col, blank.cur_row);
    }
    blanker_activity = 1;
    status_line_init();
    status_force_redraw();
    blanker_running = false;
    idle_tick(0);
}

void screen_blanker()
{
    blanker_begin();
    while (!blanker_turn()) {
    }
    blanker_end();
}
