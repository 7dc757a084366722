// ASCII file transmit: a text file sent line by line as if typed, paced by
// a character the remote sends back, by delays, or both, while what the
// remote sends keeps showing on the terminal.
#include <cstdio>
#include <cstring>

#include "common/common.h"
#include "config/settings.h"
#include "core/core.h"
#include "platform/conio.h"
#include "screen/keyboard.h"
#include "screen/terminal.h"
#include "screen/window.h"
#include "serial/serial.h"
#include "serial/timer.h"
#include "transfer/transfer.h"

namespace {

constexpr int LINE_MAX_CHARS = 260;
constexpr uint32_t PACING_TIMEOUT_CENTIS = 500;
constexpr int FLUSH_POLLS = 125;
constexpr int FLUSH_POLL_MS = 4;

bool online() { return com_online.load() != 0; }

// After the last line: show what the remote still sends, until half a
// second passes without a byte.
void flush_remote()
{
    for (;;) {
        term_receive_burst();
        bool more = false;
        for (int i = 0; i < FLUSH_POLLS; i++) {
            if (com_rx_count() > 0) {
                more = true;
                break;
            }
            delay_ms(FLUSH_POLL_MS);
        }
        if (!more)
            return;
    }
}

// Waits for the pacing character (or 5 s, or the end of the call).
void wait_for_pacing(int pacing)
{
    wait_output_below(5);
    com_drain_output();
    uint32_t t0;
    clock_centis(&t0);
    while (online() && elapsed_centis(t0) < PACING_TIMEOUT_CENTIS) {
        const char *p = com_poll_byte();
        if (p) {
            const int c = static_cast<uint8_t>(p[0]);
            term_put(c);
            if (c == pacing)
                return;
        }
        com_check_carrier_loss();
    }
}

} // namespace

int ascii_pacing_char(const char *pc)
{
    char text[9];
    copy_bounded(text, pc, sizeof text);
    str_upper(text);
    if (!text[0])
        return 0;
    if (strcmp(text, "CR") == 0 || text[0] == '|')
        return '\r';
    if (strcmp(text, "LF") == 0)
        return '\n';
    return static_cast<uint8_t>(pc[0]);
}

void ascii_line_end(const char *el, char *out)
{
    char text[9];
    copy_bounded(text, el, sizeof text);
    str_upper(text);
    int n = 0;
    const bool cr = strstr(text, "CR") || strchr(text, '|');
    const bool lf = strstr(text, "LF") != nullptr;
    if (cr)
        out[n++] = '\r';
    if (lf || !cr)
        out[n++] = '\n';
    out[n] = 0;
}

void send_text(const char *text)
{
    const bool echo = half_duplex || setting_true(settings.AE);
    for (const char *p = text; *p && online(); p++) {
        if (settings.AD > 0) {
            com_drain_output();
            delay_ms(settings.AD);
        }
        const uint8_t c = static_cast<uint8_t>(*p);
        com_put_byte(c);
        if (echo)
            term_local_echo(c, settings.auto_lf_on);
        // Sending is activity: the poll below must not start the idle sleep.
        idle_tick(1);
        com_check_carrier_loss();
    }
}

int wait_output_below(int n)
{
    int waiting;
    while ((waiting = com_tx_count()) > n && online()) {
        term_receive_burst();
        // Sleep about as long as the line needs for the excess (the idle
        // sleep would not wake when the ring empties).
        const uint32_t baud = port.baud ? port.baud : 1200;
        long ms = static_cast<long>(waiting - n) * 10000L / static_cast<long>(baud);
        delay_ms(static_cast<int>(ms < 1 ? 1 : ms > 20 ? 20 : ms));
        idle_tick(1);
        com_check_carrier_loss();
    }
    return waiting;
}

int ascii_send_file(FILE *f)
{
    const int pacing = ascii_pacing_char(settings.PC);
    char line_end[4];
    ascii_line_end(settings.EL, line_end);

    com_watch_xoff_on();
    com_drain_and_flush();
    char line[LINE_MAX_CHARS + 2];
    int lines = 0;
    bool whole = false;
    while (online()) {
        if (!fgets(line, LINE_MAX_CHARS + 1, f)) {
            whole = !ferror(f);
            break;
        }
        size_t n = strlen(line);
        while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r'))
            line[--n] = 0;
        if (lines++ > 0 && settings.ED > 0)
            delay_ms(settings.ED);
        if (n > 0)
            send_text(line);
        else if (setting_true(settings.BP))
            send_text("  ");
        send_text(line_end);
        if (!online())
            continue;
        wait_output_below(40);
        if (pacing)
            wait_for_pacing(pacing);
    }
    // Scripts see whether the whole file went: a carrier loss, a No at the
    // continue prompt or a read error leave 1.
    transfer_result = whole ? 0 : 1;
    cursor_show();
    flush_remote();
    com_watch_xoff_off();
    return lines;
}

void ascii_transmit(const char *name)
{
    win_open(15, 6, 62, 10, "Transmit ASCII File");
    con_gotoxy(1, 2);
    com_online.store(1);
    FILE *f = nullptr;
    if (name && name[0]) {
        f = text_open_retry(name);
    } else {
        bool cancelled = false;
        f = ask_text_file("", "", &cancelled);
    }
    win_close();
    if (!f) {
        // Nothing went: the file could not be opened, or the user gave up at
        // the prompt (where a name that failed already showed the error).
        transfer_result = 3;
        return;
    }
    ascii_send_file(f);
    fclose(f);
    alarm_until_key_kept(0);   // the key that stops it is typed on
}
