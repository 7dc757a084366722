// The call log ZR.LOG, the record of a call from CONNECT to DISCONNECT,
// the crediting of connect time and bytes to the directory entry, the
// performance rating of transfers and the time fix report.
#include "modem/calllog.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/common.h"
#include "config/settings.h"
#include "config/startup.h"
#include "core/core.h"
#include "modem/dialer.h"
#include "modem/modem.h"
#include "phonedir/phonedir.h"
#include "platform/conio.h"
#include "platform/dosfs.h"
#include "platform/printer.h"
#include "screen/status.h"
#include "screen/window.h"
#include "serial/serial.h"

bool call_in_progress = false;
char connection_name[38];
char connect_time[10] = "00:00.00";
char call_start[10] = "00:00.00";
bool end_call_suppress = false;
long call_bytes_sent = 0, call_bytes_received = 0;
const char *log_transfer_time = nullptr;
long log_transfer_centis = 0;

namespace {

constexpr int RATING_MAX = 150;
// The log stays open between entries, and -1 means closed. After calllog_close or a failed write,
// the next log_write opens it again.
int log_handle = -1;
bool log_error_shown = false;   // one message until the log works again
// Holds the line now being received, at most 47 characters; what comes beyond that is dropped, so
// the start of the line, which is what gets compared, survives.
char watch_line[48];
int watch_len = 0;
char seen_dial[48];        // the last echoed dial command
char seen_connect[48];     // the last CONNECT line since it

void log_trouble()
{
    if (!log_error_shown)
        con_cprintf("ERROR: Cannot open log: %s", settings.LO);
    log_error_shown = true;
}

void log_path(char *out) { snprintf(out, 160, "%.61s\\ZR.LOG", settings.LO); }

// Opens ZR.LOG for appending, creating it with its LOG STARTED line.
bool log_open()
{
    char path[160];
    log_path(path);
    int h = dos_open(path, share_flags(DOS_RDWR));
    if (h < 0) {
        h = dos_create(path, 0);
        if (h >= 0) {
            char first[64];
            const int n = snprintf(first, sizeof first, "\r\nLOG STARTED: %s\r\n\r\n", date_text());
            const bool ok = dos_write(h, first, static_cast<unsigned>(n)) == n;
            dos_close(h);
            // The creating call takes no sharing flags, so the new file is closed and opened again
            // with them. A first line that was not written in full counts as a failure to open.
            h = ok ? dos_open(path, share_flags(DOS_RDWR)) : -1;
        }
    }
    if (h < 0) {
        log_trouble();
        return false;
    }
    dos_seek(h, 0, 2);
    log_handle = h;
    return true;
}

// Seconds of a time text "hh:mm.ss" (blank-padded fields allowed).
long text_seconds(const char *text)
{
    char t[12];
    time_normalise(t, text);
    if (strlen(t) < 8)
        return 0;
    return atol(t) * 3600L + atol(t + 3) * 60L + atol(t + 6);
}

bool starts_with(const char *s, const char *prefix) { return strncmp(s, prefix, strlen(prefix)) == 0; }

} // namespace

void log_write(const char *text)
{
    if (settings.LG[0] == 'F')
        return;
    if (log_handle < 0 && !log_open())
        return;
    char clean[200];
    copy_bounded(clean, text, sizeof clean);
    // Control characters are scrubbed before the line is built, so an entry can't break into
    // several lines; the closing CR LF is added afterwards.
    scrub_controls(clean);
    char line[240];
    const int n = snprintf(line, sizeof line, "%.5s %.5s %s\r\n", date_text(), time_text(), clean);
    const int len = n < static_cast<int>(sizeof line) ? n : static_cast<int>(sizeof line) - 1;
    if (dos_write(log_handle, line, static_cast<unsigned>(len)) != len) {
        // A full disk or a vanished directory: say so once, try afresh next time.
        dos_close(log_handle);
        log_handle = -1;
        log_trouble();
        return;
    }
    // Cleared by a successful write, so trouble that comes back later is reported again. The
    // commit then pushes each entry to disk at once instead of leaving it to the close.
    log_error_shown = false;
    dos_commit(log_handle);
    if (log_printer)
        for (int i = 0; i < len; i++)
            prn_putc(static_cast<uint8_t>(line[i]));
}

void calllog_close()
{
    if (log_handle >= 0)
        dos_close(log_handle);
    log_handle = -1;
}

// Starts the record of a call. connect_speed and current_call must be filled in beforehand, since
// both go into the entry. connect_time, taken here, is what end_call measures from, and the byte
// counts begin at zero for transfer_report to add to.
void log_connect(const char *name)
{
    copy_bounded(connect_time, time_text(), sizeof connect_time);
    char text[160];
    snprintf(text, sizeof text, "CONNECT %ld %-32s%s", static_cast<long>(connect_speed), name,
             current_call.dial_string);
    log_write(text);
    call_in_progress = true;
    copy_bounded(connection_name, name, 33);
    status_name_changed = true;
    call_bytes_sent = call_bytes_received = 0;
    status_force_redraw();
}

void end_call()
{
    if (!call_in_progress)
        return;
    // The suppression works once: it uses itself up and leaves the call in progress, so the next
    // end_call does close it.
    if (end_call_suppress) {
        end_call_suppress = false;
        return;
    }
    call_in_progress = false;
    char used[10];
    copy_bounded(used, elapsed_text(connect_time), sizeof used);
    char text[40];
    snprintf(text, sizeof text, "DISCONNECT  %s", used);
    log_write(text);
    connection_name[0] = 0;
    status_name_changed = true;
    status_force_redraw();
    // Entry numbers start at 1; 0 means a call that didn't come from the directory, such as the
    // manual one set up by call_carrier_rose, so there is nothing to credit.
    if (call_entry == 0)
        return;

    // The directory and its page buffer may be in use elsewhere, so their state is noted here and
    // put back at the end: a directory found open gets its page loaded again, one opened for this
    // update is closed.
    const bool was_open = phone_dir_is_open;
    const int was_loaded = loaded_page;
    if (!was_open && !phone_dir_open_plain())
        return;
    // An update never grows the file nor revives an empty slot.
    if (call_entry >= 1 && call_entry <= PHONE_PAGE_ENTRIES && call_page >= 0 && call_page < phone_page_count()) {
        phone_page_load_raw(call_page);
        PhoneEntry &e = phone_page.entry[call_entry - 1];
        const long secs = text_seconds(used);
        // Whole minutes are credited and the rest is dropped: 3723 seconds add 60 + 2 = 62, and a
        // call of 59 seconds adds none.
        e.minutes = static_cast<int32_t>(e.minutes + secs / 3600 * 60 + secs / 60 % 60);
        e.bytes_sent = static_cast<int32_t>(e.bytes_sent + call_bytes_sent);
        e.bytes_received = static_cast<int32_t>(e.bytes_received + call_bytes_received);
        e.mark = MARK_OFF;
        if (phone_entry_in_use(e))
            phone_page_store(call_page);
    }
    if (was_open) {
        if (was_loaded >= 0)
            phone_page_load(was_loaded);
    } else {
        phone_dir_close();
    }
}

// Gives the rating in percent and the characters per second through cps. 10240 bytes in 1000
// hundredths of a second are 1024 cps. The divisor can't be zero: without a measured time, one
// second is assumed.
int rate_transfer(long bytes, long *cps)
{
    // Hundredths when the transfer timed itself so; else whole seconds, at
    // least one.
    long long centis = log_transfer_centis;
    if (centis <= 0) {
        const long secs = log_transfer_time ? text_seconds(log_transfer_time) : 0;
        centis = 100LL * (secs < 1 ? 1 : secs);
    }
    *cps = static_cast<long>(static_cast<long long>(bytes) * 100 / centis);
    const long speed = connect_speed > 0 ? connect_speed : 1;
    // The factor 100000 combines percent, hundredths of a second and ten line bits per byte. The
    // 10240 bytes in ten seconds at 9600 give 1024000000 / 9600000 = 106. The products are formed
    // in long long because they pass 32 bits even for small files.
    return static_cast<int>(static_cast<long long>(bytes) * 100000 / (centis * speed));
}

void transfer_report(int handle, const char *description)
{
    con_clreol();
    char desc[100];
    copy_bounded(desc, description, sizeof desc);
    str_upper(desc);
    // The size is found by seeking to the end, and the position is put back afterwards, so the
    // caller can go on with the open file.
    const long here = dos_seek(handle, 0, 1);
    const long size = dos_seek(handle, 0, 2);
    if (here >= 0)
        dos_seek(handle, here, 0);
    if (size < 0)
        return;
    long cps = 0;
    const int rating = rate_transfer(size, &cps);
    char rating_text[24], size_text[24];
    long counted = size;
    // A rating this far above the line speed is not believed: 1500 cps at 9600 rates 156. The size
    // and rating are then shown as unknown, and no bytes are added to the call.
    if (rating > RATING_MAX) {
        strcpy(rating_text, "    ??  ");
        strcpy(size_text, "    ??  ");
        cps = 0;
        counted = 0;
    } else {
        snprintf(rating_text, sizeof rating_text, "%6d %%", rating);
        snprintf(size_text, sizeof size_text, "%8ld", size);
    }
    con_cprintf(" Performance Rating: %s.  %ld cps.\n", rating_text, cps);
    // The direction comes from the description alone: "TX:" in it, in either case, counts as sent
    // and anything else as received. end_call later credits these totals to the directory entry.
    if (strstr(desc, "TX:"))
        call_bytes_sent += counted;
    else
        call_bytes_received += counted;
    char text[200];
    snprintf(text, sizeof text, "  %-23s%s  %s  %s", desc, size_text, log_transfer_time ? log_transfer_time : " 0:00.00",
             rating_text);
    log_write(text);
}

void time_report()
{
    con_cputs("\n            Time Fix   Session\n");
    con_cputs("            --------   --------\n");
    int col, row;
    con_cprintf("Starting :  %s", time_fix_start);
    get_cursor(&col, &row);
    con_gotoxy(24, con_wherey());
    con_cprintf("%s\n", call_start);
    char now[10];
    // The clock is read once, so both columns show the same current time.
    copy_bounded(now, time_text(), sizeof now);
    con_cprintf("Current  :  %s", now);
    con_gotoxy(24, con_wherey());
    con_cprintf("%s\n", now);
    con_cputs("            --------   --------\n");
    con_cprintf("Used     :  %s", elapsed_text(time_fix_start));
    con_gotoxy(24, con_wherey());
    con_cprintf("%s\n", elapsed_text(call_start));
}

void manual_log_entry()
{
    win_open(20, 1, 80, 6, "Manual Log Entry - Empty Line to Stop");
    if (settings.LG[0] != 'T') {
        con_cputs("\n Logging must be enabled 1st.\n\n");
        wait_any_key();
        win_close();
        return;
    }
    for (;;) {
        char buf[60] = "";
        input_new(buf, 58, 0);
        con_cputs("\r\n");
        // Esc discards what was typed on that line, while entries already made stay in the log.
        if (!buf[0] || input_end_key == 27)
            break;
        char text[70];
        snprintf(text, sizeof text, "  ; %s", buf);
        log_write(text);
    }
    win_close();
}

// Fed with received characters one at a time, it gathers lines and remembers the dial command and
// CONNECT that call_carrier_rose needs to record a call dialled by hand.
void call_watch_received(unsigned char c)
{
    // The top bit is dropped so that text received with a parity bit still matches: 0x8D is read
    // as CR.
    c &= 0x7F;
    if (c == '\r' || c == '\n') {
        watch_line[watch_len] = 0;
        if (watch_len) {
            if (starts_with(watch_line, "ATD") || starts_with(watch_line, "atd")) {
                copy_bounded(seen_dial, watch_line, sizeof seen_dial);
                // A new dial command makes an earlier CONNECT stale; without this, a later carrier
                // could be taken for a call on the strength of the old line.
                seen_connect[0] = 0;
            } else if (starts_with(watch_line, "CONNECT")) {
                copy_bounded(seen_connect, watch_line, sizeof seen_connect);
                // The carrier may have risen before the line was read.
                if (com_carrier())
                    call_carrier_rose();
            } else if (starts_with(watch_line, "NO CARRIER") || starts_with(watch_line, "BUSY")) {
                seen_connect[0] = 0;
            }
        }
        // CR and LF each end a line. In a CR LF pair the LF finds the length at 0 and does
        // nothing.
        watch_len = 0;
        return;
    }
    if (c < 0x20)
        return;
    if (watch_len < static_cast<int>(sizeof watch_line) - 1)
        watch_line[watch_len++] = static_cast<char>(c);
}

void call_carrier_rose()
{
    if (call_in_progress || dial_in_progress || !seen_connect[0])
        return;
    // Only a modem's CONNECT makes a call of a carrier: a cable line has
    // its carrier from the start and reports nothing.
    long speed = atol(seen_connect + 7);
    // "CONNECT 2400/ARQ" gives 2400, as atol stops at the slash. A bare CONNECT gives 0, and the
    // port's own speed is used instead.
    connect_speed = speed > 0 ? static_cast<int32_t>(speed) : static_cast<int32_t>(port.baud);
    format_baud_text(static_cast<uint32_t>(connect_speed), port.baud_text);
    memset(&current_call, 0, sizeof current_call);
    copy_bounded(current_call.destination, "Manual Dial", sizeof current_call.destination);
    copy_bounded(current_call.dial_string, seen_dial, sizeof current_call.dial_string);
    current_call.transfer_method = ' ';
    // Entry 0 keeps end_call from crediting this call to whichever directory entry was dialled
    // before.
    call_entry = call_page = 0;
    dialed_from_directory = false;
    end_call_suppress = false;
    copy_bounded(call_start, time_text(), sizeof call_start);
    // One CONNECT line starts one call; a carrier that rises again needs a new one. log_connect
    // comes last because it logs the speed and dial string set above.
    seen_connect[0] = 0;
    log_connect(current_call.destination);
}
