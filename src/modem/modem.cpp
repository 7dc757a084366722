// Modem responses and the commands around them: reading and classifying one
// result line, the speeds a CONNECT sets, hang-up, the speaker strings, and
// the two setup screens for the result codes and the non-Hayes strings.
#include "modem/modem.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/settings.h"
#include "modem/calllog.h"
#include "modem/dialer.h"
#include "platform/conio.h"
#include "screen/keyboard.h"
#include "screen/window.h"
#include "serial/serial.h"
#include "serial/timer.h"

int32_t port_speed = 1200;
int32_t connect_speed = 1200;

namespace {

constexpr int RESULT_TEXT_MAX = 40;
// A modem that sends nothing but control characters (or a line that never
// ends in CR or LF) cannot keep one call reading for ever.
constexpr int CONTROL_SKIP_MAX = 64;
constexpr int LINE_READ_MAX = 256;

enum ResultAction : uint8_t { ACT_NONE, ACT_SHOW, ACT_ALARM, ACT_RINGING, ACT_CONNECT };

struct ResultSlot {
    ResultAction action;
    const char *text;      // shown text, or the suffix of a CONNECT
    int32_t speed;         // CONNECT speed
    const char *label;     // setup-screen label
};

constexpr ResultSlot RESULT_TABLE[RESULT_SLOTS] = {
    {ACT_NONE, "", 0, " 1. Okay ............"},
    {ACT_CONNECT, "", 300, " 2. Connect 300 ....."},
    {ACT_SHOW, "RING", 0, " 3. Ring, local ....."},
    {ACT_SHOW, "NO CARRIER", 0, " 4. No Carrier ......"},
    {ACT_ALARM, "ERROR", 0, " 5. Error ..........."},
    {ACT_CONNECT, "", 1200, " 6. Connect 1200 ...."},
    {ACT_ALARM, "NO DIAL TONE", 0, " 7. No Dial Tone ...."},
    {ACT_SHOW, "BUSY", 0, " 8. Busy ............"},
    {ACT_SHOW, "NO ANSWER", 0, " 9. No Answer ......."},
    {ACT_CONNECT, "", 4800, "10  Connect 4800 ...."},
    {ACT_CONNECT, "", 2400, "11. Connect 2400 ...."},
    {ACT_RINGING, "RINGING", 0, "12. Ringing, remote ."},
    {ACT_ALARM, "VOICE", 0, "13. Voice Answered .."},
    {ACT_CONNECT, "", 9600, "14. Connect 9600 ...."},
    {ACT_CONNECT, "/ECC", 4800, "15.    ''   4800/ECC "},
    {ACT_CONNECT, "/ECC", 1200, "16.    ''   1200/ECC "},
    {ACT_CONNECT, "/ECC", 2400, "17.    ''   2400/ECC "},
    {ACT_CONNECT, "/ECC", 9600, "18.    ''   9600/ECC "},
    {ACT_CONNECT, "/ECC", 19200, "19.    ''  19200/ECC "},
};

// Non-Hayes screen: item prefixes (the value starts at column 31) and the
// slot each item edits.
struct NonHayesItem {
    const char *label;
    bool speed;
    int slot;
};
constexpr NonHayesItem NON_HAYES_ITEMS[16] = {
    {"   1. Set modem speed  300 .. ", true, 0},  {"   2. Set modem speed 1200 .. ", true, 2},
    {"   3. Set modem speed 2400 .. ", true, 3},  {"   4. Set modem speed 4800 .. ", true, 4},
    {"   5. Set modem speed 9600 .. ", true, 5},  {"   6. Set modem speed 19200.. ", true, 6},
    {"   7. Set modem speed 38400.. ", true, 7},  {"   8. Set modem speed 115200. ", true, 8},
    {"   9. Set data format 7-N  .. ", false, 0}, {"  10. Set data format 7-E  .. ", false, 1},
    {"  11. Set data format 7-O  .. ", false, 2}, {"  12. Set data format 7-M  .. ", false, 3},
    {"  13. Set data format 8-N  .. ", false, 4}, {"  14. Set data format 8-E  .. ", false, 5},
    {"  15. Set data format 8-O  .. ", false, 6}, {"  16. Set data format 8-M  .. ", false, 7},
};
constexpr int NON_HAYES_VALUE_COL = 31;
constexpr int RESULT_VALUE_COL = 27;

// Where read_modem_result shows texts during one call (x = 0: nowhere).
int show_x = 0, show_y = 0;

bool showing() { return show_x != 0; }

// Polls up to n times with a 1 ms pause before each poll; the character
// with bit 7 cleared, or NUL when nothing came.
int wait_char(int n)
{
    for (int i = 0; i < n; i++) {
        delay_ms(1);
        const char *p = com_poll_byte();
        if (p)
            return static_cast<unsigned char>(p[0]) & 0x7F;
    }
    return 0;
}

bool is_separator(char c) { return c == ',' || c == '\\' || c == '|'; }

void alarm_pause()
{
    if (!showing())
        return;
    con_clreol();
    alarm_until_key(0);
    sleep_seconds(4);
}

// Reads a number typed after a first digit, in a two-character field.
int read_item_number(char first)
{
    char buf[4] = {first, 0, 0, 0};
    input_after_prompt(buf, 2, 1);
    return atoi(buf);
}

// The "Which One?" prompt of the setup screens: an item number 1..last, or
// 0 when Enter or Esc ends the screen. Other keys and numbers are ignored.
int which_one(int prompt_x, int prompt_y, int last)
{
    char key[4];
    for (;;) {
        con_gotoxy(prompt_x, prompt_y);
        con_clreol();
        kbd_wait(key);
        if (key[0] == '\r' || key[0] == 27)
            return 0;
        if (key[1] || key[0] < '1' || key[0] > '9')
            continue;
        const int n = read_item_number(key[0]);
        if (n >= 1 && n <= last)
            return n;
    }
}

} // namespace

// A response matches a slot when its first occurrence in the slot text is
// a whole field: preceded by the start or a separator, followed by the end
// or a separator (',', '\' or '|').
int result_entry_matches(const char *received, const char *slot)
{
    if (!received[0])
        return 0;
    const char *at = strstr(slot, received);
    if (!at)
        return 0;
    const char after = at[strlen(received)];
    if (after != 0 && !is_separator(after))
        return 0;
    return (at == slot || is_separator(at[-1])) ? 1 : 0;
}

bool result_is_connect(int r)
{
    return r == 1 || r == 5 || r == 9 || r == 10 || (r >= 13 && r <= 18);
}

bool result_is_failure(int r)
{
    return r == 3 || r == 4 || r == 6 || r == 7 || r == 8 || r == 12;
}

int read_modem_result(int x, int y)
{
    show_x = x;
    show_y = y;

    // Skip what is left of the previous line; a lone CR is an empty line.
    int c = 0;
    for (int skipped = 0;; skipped++) {
        c = wait_char(5);
        if (c == '\r')
            return RESULT_EMPTY_LINE;
        if (c >= 0x20)
            break;
        if (c == 0 || skipped >= CONTROL_SKIP_MAX)
            return RESULT_NONE;
    }

    char text[RESULT_TEXT_MAX + 4];
    int len = 0;
    text[len++] = static_cast<char>(c);
    for (int reads = 0; len < RESULT_TEXT_MAX && reads < LINE_READ_MAX; reads++) {
        c = wait_char(4000);
        if (c == 0 || c == '\r' || c == '\n')
            break;
        if (c >= 0x20)
            text[len++] = static_cast<char>(c);
    }
    text[len] = 0;

    if (showing())
        con_gotoxy(x, y);

    int result = RESULT_NONE;
    for (int slot = 0; slot < RESULT_SLOTS; slot++) {
        if (!result_entry_matches(text, settings.RC[slot]))
            continue;
        const ResultSlot &r = RESULT_TABLE[slot];
        switch (r.action) {
        case ACT_NONE:
            break;
        case ACT_SHOW:
            if (showing())
                con_cputs(r.text);
            break;
        case ACT_ALARM:
            if (showing())
                con_cputs(r.text);
            alarm_pause();
            break;
        case ACT_RINGING:
            if (showing()) {
                con_cputs("                    ");
                con_gotoxy(x, y);
                con_cputs(r.text);
            }
            break;
        case ACT_CONNECT:
            apply_connect_speed(r.speed, r.text);
            break;
        }
        result = slot;
        break;
    }

    // An echoed command (it starts like the dial prefix) is ignored quietly.
    if (result == RESULT_NONE && showing() && text[0] != settings.PR[0]) {
        con_clreol();
        con_cputs(text);
        con_cputs(" ??");
    }
    if (showing())
        con_clreol();
    return result;
}

void apply_connect_speed(int32_t speed, const char *suffix)
{
    connect_speed = speed;
    if (settings.FD[0] == 'F') {
        // A bare CONNECT means a connection at the current rate.
        if (speed == 300 && port_speed < 4800)
            connect_speed = port_speed;
        else if (connect_speed < port_speed && port_speed < 19200)
            port_speed = connect_speed;
    }
    // A dialled entry's own data format replaces the one used while dialing.
    int stop_bits = port.stop_bits, data_bits = port.data_bits, parity = port.parity;
    if (call_format.set) {
        stop_bits = call_format.stop_bits;
        data_bits = call_format.data_bits;
        parity = call_format.parity;
    }
    com_set_params(static_cast<uint32_t>(port_speed), static_cast<uint32_t>(connect_speed), stop_bits, data_bits,
                   parity);
    if (call_format.set) {
        call_format_apply_strip();
        call_format.set = false;
    }
    format_baud_text(static_cast<uint32_t>(connect_speed), port.baud_text);
    if (showing()) {
        con_gotoxy(show_x, show_y);
        con_cprintf("CONNECT %ld%s", static_cast<long>(connect_speed), suffix);
    }
}

void hang_up()
{
    // Refused (every window slot taken): the line is hung up all the same,
    // without the window, and the caller's window is left alone.
    const bool shown = win_open(10, 8, 71, 14, "") != 0;
    if (shown) {
        con_gotoxy(24, 3);
        con_cputs("Hanging Up");
        con_gotoxy(60, 5);
    }
    com_watch_xoff_off();
    com_drain_and_flush();
    // A direct line has no modem to take the hang-up string: dropping DTR
    // ends the connection, and raising it again calls the remote anew.
    if (!settings.HU[0] || com_line_is_direct()) {
        com_lower_dtr();
        com_raise_dtr();
    } else {
        com_send_string(settings.HU);
    }
    sleep_seconds(1);
    com_send_string(settings.MI);
    end_call();
    if (shown)
        win_close();
}

void modem_speaker(int on)
{
    if (on) {
        if (settings.SY[0])
            com_send_string(settings.SY);
    } else if (settings.SN[0]) {
        com_send_string(settings.SN);
        sleep_seconds(1);
    }
}

void edit_result_codes()
{
    if (!win_open(7, 1, 75, 24, "Modem Result Codes")) {
        beep_short();
        return;
    }
    for (int i = 0; i < RESULT_SLOTS; i++)
        con_cprintf("\n  %s.. %s", RESULT_TABLE[i].label, settings.RC[i]);
    con_cputs("\n\n  Which One? ");
    const int prompt_x = con_wherex(), prompt_y = con_wherey();
    for (int n; (n = which_one(prompt_x, prompt_y, RESULT_SLOTS)) > 0;)
        input_at(RESULT_VALUE_COL, n + 1, settings.RC[n - 1], RESULT_TEXT_MAX, 0);
    win_close();
}

void edit_non_hayes_strings()
{
    if (!win_open(17, 3, 64, 23, "Non-Hayes Modem Setup")) {
        beep_short();
        return;
    }
    for (const NonHayesItem &item : NON_HAYES_ITEMS)
        con_cprintf("\n%s%s", item.label,
                    item.speed ? settings.speed_cmd[item.slot] : settings.format_cmd[item.slot]);
    con_cputs("\n\n  Which One? ");
    const int prompt_x = con_wherex(), prompt_y = con_wherey();
    for (int n; (n = which_one(prompt_x, prompt_y, 16)) > 0;) {
        const NonHayesItem &item = NON_HAYES_ITEMS[n - 1];
        con_gotoxy(NON_HAYES_VALUE_COL, n + 1);
        input_line(item.speed ? settings.speed_cmd[item.slot] : settings.format_cmd[item.slot], 15, 0);
    }
    win_close();
}
