// The driver's pop-up parts: the BREAK notice, carrier loss during
// transfers, the "Continue?" question and the "Change Parameters" dialog.
#include <cstdlib>

#include "common/common.h"
#include "config/settings.h"
#include "core/core.h"
#include "modem/calllog.h"
#include "modem/modem.h"
#include "platform/conio.h"
#include "screen/keyboard.h"
#include "screen/status.h"
#include "screen/window.h"
#include "script/script.h"
#include "serial/serial.h"
#include "transfer/transfer.h"

namespace {

constexpr char KEY_ESC = 27;
constexpr char KEY_GO_ON = 0x15;
constexpr char KEY_CAN = 0x18;

struct BaudAnswer {
    long typed;
    uint32_t baud;
};
// What the Baud prompt accepts; anything else means the configured `BA`.
constexpr BaudAnswer baud_answers[] = {
    {19, 19200},   {38, 38400},   {115, 115200}, {300, 300},     {1200, 1200},  {2400, 2400},
    {4800, 4800},  {9600, 9600},  {19200, 19200}, {38400, 38400}, {115200, 115200},
};

// One answer of the dialog, edited from empty. Returns 1 when Esc ended it.
int dialog_answer(char *buf, int limit)
{
    buf[0] = '\0';
    input_tab_esc_ends = true;
    input_line(buf, limit, 0);
    input_tab_esc_ends = false;
    return input_end_key == KEY_ESC || buf[0] == KEY_ESC;
}

// The rate for an answer, kept within `LB`..`MB`; *refused gets a rate
// that was asked for but lies outside (0 when none).
uint32_t baud_from_answer(const char *text, uint32_t *refused)
{
    long typed = std::strtol(text, nullptr, 10);
    uint32_t baud = static_cast<uint32_t>(settings.BA);
    for (const BaudAnswer &a : baud_answers)
        if (a.typed == typed)
            baud = a.baud;
    *refused = 0;
    if (baud < static_cast<uint32_t>(settings.LB)) {
        *refused = baud;
        baud = static_cast<uint32_t>(settings.LB);
    }
    if (baud > static_cast<uint32_t>(settings.MB)) {
        *refused = baud;
        baud = static_cast<uint32_t>(settings.MB);
    }
    return baud;
}

// Says why the rate asked for is not the one used, until a key.
void rate_refused(uint32_t asked, uint32_t used)
{
    const bool high = asked > used;
    if (!win_open(14, 19, 67, 23, "")) {
        beep_short();
        return;
    }
    con_cprintf("\n %ld is %s rate, %s=%ld,\n so %ld is used. Press any key.", static_cast<long>(asked),
                high ? "above the highest" : "below the lowest", high ? "MB" : "LB", static_cast<long>(used),
                static_cast<long>(used));
    char key[4];
    kbd_wait(key);
    win_close();
}

}  // namespace

// A window refused (every slot taken) is never drawn into nor closed: the
// caller's window stays as it was. What the command does still happens
// where it can, without its window.
void com_send_break()
{
    const bool shown = win_open(15, 8, 66, 14, "") != 0;
    if (shown) {
        con_gotoxy(21, 3);
        con_cputs("Break");
        con_gotoxy(50, 5);
    }
    com_send_break_line(settings.BL);
    if (shown)
        win_close();
}

void com_check_carrier_loss()
{
    char key[4] = {};
    kbd_poll(key);
    if (key[0] == KEY_ESC && key[1] == '\0') {
        ask_continue(key);
        return;
    }
    if (setting_true(settings.FC) || !com_online.load())
        return;
    if (com_carrier())
        return;
    status_force_redraw();
    idle_tick(0);
    const bool shown = win_open(60, 18, 76, 22, "") != 0;
    if (shown)
        con_cputs("\n Carrier Loss");
    end_call();
    alarm_repeat(script_depth);
    if (shown)
        win_close();
    com_online.store(0);
}

void ask_continue(char *key)
{
    // Without its window the question cannot be asked: the operation goes on.
    if (!win_open(60, 18, 80, 22, "")) {
        beep_short();
        key[0] = KEY_GO_ON;
        return;
    }
    xfer_retry_a = 0;
    xfer_retry_b = 0;
    cursor_show();
    con_cputs("\n Continue? y/n ");
    kbd_pause_discard(10);
    int answer = wait_yes_no();
    if (answer == 'N') {
        key[0] = KEY_CAN;
        com_online.store(0);
    } else {
        key[0] = KEY_GO_ON;
    }
    cursor_hide();
    win_close();
}

void com_parameters_dialog()
{
    int com = settings.CM;
    uint32_t baud = port.baud;
    int parity = port.parity;
    int data_bits = port.data_bits;
    int stop_bits = port.stop_bits;
    char buf[8];

    if (!win_open(12, 6, 69, 18, "Change Parameters")) {
        beep_short();
        return;
    }
    con_cprintf("\n   Current Setting: COM%d %ld %c %d %d", com, static_cast<long>(baud),
                "NEOM"[parity & 3], data_bits, stop_bits);
    con_cputs("\n\n      Enter New Parameters.\n      ");
    for (int i = 0; i < 21; ++i)
        con_putch(0xC4);
    con_cputs("\n   COM Port Number: ");
    con_cputs("1, 2, 3 or 4              : ");
    // Esc at any prompt skips the rest; what was answered before it counts.
    do {
        if (dialog_answer(buf, 1))
            break;
        if (buf[0] >= '1' && buf[0] <= '4')
            com = buf[0] - '0';

        con_cputs("\n   Baud: 300,1200,2400,4800,9600,19k,38k,115k : ");
        const int baud_col = con_wherex(), baud_row = con_wherey();
        if (dialog_answer(buf, 6))
            break;
        if (buf[0]) {
            uint32_t refused;
            baud = baud_from_answer(buf, &refused);
            if (refused) {
                rate_refused(refused, baud);
                // The field shows the rate that is used, not the one refused.
                con_gotoxy(baud_col, baud_row);
                con_clreol();
                con_cprintf("%ld", static_cast<long>(baud));
            }
        }

        con_cputs("\n   Parity:    N)one, E)ven, O)dd, M)ark       : ");
        if (dialog_answer(buf, 1))
            break;
        if (buf[0])
            parity = parity_code(buf[0]);

        con_cputs("\n   Data Bits: 7 or 8                          : ");
        if (dialog_answer(buf, 1))
            break;
        if (buf[0])
            data_bits = (buf[0] == '7' || buf[0] == '8') ? buf[0] - '0' : settings.DA;

        con_cputs("\n   Stop Bits: 1 or 2                          : ");
        if (dialog_answer(buf, 1))
            break;
        if (buf[0])
            stop_bits = (buf[0] == '1' || buf[0] == '2') ? buf[0] - '0' : settings.ST;
    } while (false);

    settings.CM = static_cast<int16_t>(com);
    port.baud = baud;
    port_speed = static_cast<int32_t>(baud);
    port.parity = parity;
    port.data_bits = data_bits;
    port.stop_bits = stop_bits;
    com_close();
    com_open();
    win_close();
}
