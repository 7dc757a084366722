// Command keys: every key read in terminal mode goes to cmd_key. Ordinary
// keys go to the line; extended keys are looked up in one table (scan code
// to action) and one switch carries the action out. An action may produce
// a further scan code, which is looked up again.
#include <array>
#include <cstdint>

#include "common/common.h"
#include "config/macros.h"
#include "config/setup.h"
#include "config/settings.h"
#include "config/startup.h"
#include "core/core.h"
#include "dosutil/dosutil.h"
#include "modem/calllog.h"
#include "modem/dialer.h"
#include "modem/modem.h"
#include "phonedir/phonedir.h"
#include "platform/platform.h"
#include "screen/capture.h"
#include "screen/keyboard.h"
#include "screen/status.h"
#include "screen/terminal.h"
#include "screen/window.h"
#include "script/script.h"
#include "serial/serial.h"
#include "transfer/transfer.h"

// Only cmd_key looks at this, once a command key and whatever it led to have finished;
// apply_settings clears it. Code that calls cmd_command directly does not get the settings applied
// by that call.
bool settings_changed = false;
// Read only inside apply_settings, so setting it without settings_changed does nothing until that
// flag is set as well.
bool port_settings_changed = false;
char time_fix_start[10] = "00:00.00";

namespace {

enum CmdAction : uint8_t {
    ACT_RECEIVE, ACT_TRANSMIT, ACT_PGDN, ACT_PGUP, ACT_ASCII_SEND,
    ACT_PHONE_DIR, ACT_REDIAL, ACT_CIRCULAR, ACT_SORT_DIR, ACT_SCRIPT,
    ACT_HANG_UP, ACT_TIME_FIX, ACT_TIME_REPORT, ACT_LOG_ENTRY, ACT_EXIT,
    ACT_CAPTURE, ACT_CAPTURE_SUSPEND, ACT_CAPTURE_VIEW, ACT_CLEAR, ACT_SPLIT,
    ACT_SCREEN_DUMP, ACT_MONITOR, ACT_DUPLEX, ACT_CHECKSUM_RX, ACT_QUIET,
    ACT_PRINTER, ACT_STATUS_TOGGLE, ACT_PORT_DIALOG, ACT_BREAK, ACT_SETUP,
    ACT_MACRO_SETUP, ACT_RECORD_START, ACT_RECORD_STOP, ACT_PLAYBACK,
    ACT_VERSION, ACT_DOS_SHELL, ACT_DOS_COMMAND, ACT_DOOR, ACT_DIR_LIST,
    ACT_NEW_DIR, ACT_VIEW_FILE, ACT_COPY_FILE, ACT_PRINT_FILE, ACT_KILL_FILE,
    ACT_HELP, ACT_SEND, ACT_CURSOR_KEY, ACT_SEND_NUL,
};

// One row of the key table. The PgDn and PgUp rows use seq too, for VT mode. cmd_run passes the
// strings on without a null check, so a cursor-key row needs both of them.
struct CmdEntry {
    uint8_t scan;
    CmdAction action;
    const char *seq;        // ACT_SEND, ACT_CURSOR_KEY: the sequence
    const char *app_seq;    // ACT_CURSOR_KEY: in cursor-key application mode
};

// The size must match the number of rows. With a larger one the spare rows would be zero-filled,
// and scan code 0 would then select ACT_RECEIVE, the first enumerator. If a scan code stands in
// two rows, the first one wins.
constexpr std::array<CmdEntry, 56> COMMANDS{{
    {SC_ALT_R, ACT_RECEIVE, nullptr, nullptr},
    {SC_ALT_T, ACT_TRANSMIT, nullptr, nullptr},
    {SC_PGDN, ACT_PGDN, "\033Oq", nullptr},
    {SC_PGUP, ACT_PGUP, "\033Or", nullptr},
    {SC_ALT_A, ACT_ASCII_SEND, nullptr, nullptr},
    {SC_ALT_D, ACT_PHONE_DIR, nullptr, nullptr},
    {SC_ALT_G, ACT_REDIAL, nullptr, nullptr},
    {SC_ALT_6, ACT_CIRCULAR, nullptr, nullptr},
    {SC_ALT_O, ACT_SORT_DIR, nullptr, nullptr},
    {SC_ALT_3, ACT_SCRIPT, nullptr, nullptr},
    {SC_ALT_Q, ACT_HANG_UP, nullptr, nullptr},
    {SC_ALT_F, ACT_TIME_FIX, nullptr, nullptr},
    {SC_ALT_U, ACT_TIME_REPORT, nullptr, nullptr},
    {SC_ALT_0, ACT_LOG_ENTRY, nullptr, nullptr},
    {SC_ALT_X, ACT_EXIT, nullptr, nullptr},
    {SC_ALT_C, ACT_CAPTURE, nullptr, nullptr},
    {SC_ALT_4, ACT_CAPTURE_SUSPEND, nullptr, nullptr},
    {SC_ALT_8, ACT_CAPTURE_VIEW, nullptr, nullptr},
    {SC_ALT_W, ACT_CLEAR, nullptr, nullptr},
    {SC_ALT_7, ACT_SPLIT, nullptr, nullptr},
    {SC_ALT_2, ACT_SCREEN_DUMP, nullptr, nullptr},
    {SC_ALT_Z, ACT_MONITOR, nullptr, nullptr},
    {SC_ALT_E, ACT_DUPLEX, nullptr, nullptr},
    {SC_ALT_5, ACT_CHECKSUM_RX, nullptr, nullptr},
    {SC_ALT_9, ACT_QUIET, nullptr, nullptr},
    {SC_CTRL_PRTSC, ACT_PRINTER, nullptr, nullptr},
    {SC_SHIFT_F12, ACT_STATUS_TOGGLE, nullptr, nullptr},
    {SC_ALT_S, ACT_PORT_DIALOG, nullptr, nullptr},
    {SC_ALT_B, ACT_BREAK, nullptr, nullptr},
    {SC_ALT_I, ACT_SETUP, nullptr, nullptr},
    {SC_ALT_M, ACT_MACRO_SETUP, nullptr, nullptr},
    {SC_CTRL_PGUP, ACT_RECORD_START, nullptr, nullptr},
    {SC_F11, ACT_RECORD_STOP, nullptr, nullptr},
    {SC_F12, ACT_PLAYBACK, nullptr, nullptr},
    {SC_ALT_J, ACT_VERSION, nullptr, nullptr},
    {SC_ALT_1, ACT_DOS_SHELL, nullptr, nullptr},
    {SC_ALT_EQUALS, ACT_DOS_COMMAND, nullptr, nullptr},
    {SC_SHIFT_F11, ACT_DOOR, nullptr, nullptr},
    {SC_ALT_L, ACT_DIR_LIST, nullptr, nullptr},
    {SC_ALT_N, ACT_NEW_DIR, nullptr, nullptr},
    {SC_ALT_V, ACT_VIEW_FILE, nullptr, nullptr},
    {SC_ALT_Y, ACT_COPY_FILE, nullptr, nullptr},
    {SC_ALT_P, ACT_PRINT_FILE, nullptr, nullptr},
    {SC_ALT_K, ACT_KILL_FILE, nullptr, nullptr},
    {SC_ALT_H, ACT_HELP, nullptr, nullptr},
    {SC_HOME, ACT_SEND, "\033[H", nullptr},
    {SC_INS, ACT_SEND, "\033On", nullptr},
    {SC_UP, ACT_CURSOR_KEY, "\033[A", "\033OA"},
    {SC_DOWN, ACT_CURSOR_KEY, "\033[B", "\033OB"},
    {SC_RIGHT, ACT_CURSOR_KEY, "\033[C", "\033OC"},
    {SC_LEFT, ACT_CURSOR_KEY, "\033[D", "\033OD"},
    {SC_END, ACT_SEND, "\033OR", nullptr},
    {SC_CTRL_END, ACT_SEND, "\033OS", nullptr},
    {SC_SHIFT_TAB, ACT_SEND, "\033Ox", nullptr},
    {SC_DEL, ACT_SEND, "\x7f", nullptr},
    {0xFF, ACT_SEND_NUL, nullptr, nullptr},
}};

// Null for a scan code without a row, which cmd_command takes as the end of the dispatch.
const CmdEntry *cmd_find(int scan)
{
    for (const CmdEntry &e : COMMANDS) {
        if (e.scan == scan)
            return &e;
    }
    return nullptr;
}

// Alt-X: asks unless a script runs; the exit code is 0 whatever the answer.
void cmd_exit()
{
    // A running script gets no question, so it is not held up waiting for a key. When the window
    // cannot be opened, nothing is asked and exit_flag stays as it was.
    if (script_depth > 0) {
        exit_flag = 1;
    } else if (win_open(57, 18, 78, 22, "")) {
        con_cputs("\n Exit Program? ");
        if (wait_yes_no() == 'Y')
            exit_flag = 1;
        win_close();
    }
    exit_code = 0;
}

// A scan code a command handed back in its key record, or -1.
int returned_scan(const char *key)
{
    // In a key record 0x1B followed by a nonzero byte is an extended key, while 0x1B followed by 0
    // is Esc itself. The cast keeps codes from 0x80 up positive: where char is signed, 0xFF would
    // otherwise come back as -1 and be taken for "no key".
    if (key[0] == 0x1B && key[1])
        return (uint8_t)key[1];
    return -1;
}

// Carries out one action; returns the scan code to dispatch next, or -1.
int cmd_run(const CmdEntry &e)
{
    switch (e.action) {
    case ACT_PGDN:
    case ACT_PGUP:
        // In VT mode these keys belong to the remote and send their sequence; otherwise they do
        // the same as Alt-R and Alt-T.
        if (term.vt_mode)
            term_reply(e.seq);
        else if (e.action == ACT_PGDN)
            receive_command();
        else
            transmit_command();
        return -1;
    case ACT_RECEIVE:
        receive_command();
        return -1;
    case ACT_TRANSMIT:
        transmit_command();
        return -1;
    case ACT_ASCII_SEND:
        ascii_transmit("");
        return -1;
    case ACT_PHONE_DIR: {
        bool connected = false;
        int scan = phone_screen(&connected);
        // A positive result is a command key to carry out next, and the outcome in connected is
        // then not looked at.
        if (scan > 0)
            return scan;
        after_dial(connected);
        return -1;
    }
    case ACT_REDIAL:
    case ACT_CIRCULAR: {
        bool connected = false;
        if (e.action == ACT_REDIAL)
            redial_last(&connected);
        else
            circular_dial(&connected);
        // Without a connection the user lands in the phone directory: the returned code makes
        // cmd_command run ACT_PHONE_DIR next.
        if (!connected)
            return SC_ALT_D;
        after_dial(1);
        return -1;
    }
    case ACT_SORT_DIR:
        phone_sort();
        return SC_ALT_D;
    case ACT_SCRIPT:
        execute_script_command();
        return -1;
    case ACT_TIME_REPORT:
        time_report();
        return -1;
    case ACT_LOG_ENTRY:
        manual_log_entry();
        return -1;
    case ACT_SCREEN_DUMP:
        screen_dump();
        return -1;
    case ACT_SETUP: {
        int scan = reconfigure_menu();
        // reconfigure_menu reports "no key" as 0, but cmd_command would look 0 up as a scan code,
        // so it becomes -1 here.
        return scan > 0 ? scan : -1;
    }
    case ACT_DOS_SHELL:
        dos_shell();
        return -1;
    case ACT_DOS_COMMAND:
        execute_dos_command();
        return -1;
    case ACT_DOOR:
        door_call(0, "");
        return -1;
    case ACT_DIR_LIST:
        disk_directory();
        return -1;
    case ACT_NEW_DIR:
        change_directory();
        return -1;
    case ACT_VIEW_FILE:
        view_file();
        return -1;
    case ACT_COPY_FILE:
        copy_file();
        return -1;
    case ACT_PRINT_FILE:
        print_file();
        return -1;
    case ACT_KILL_FILE:
        kill_file();
        return -1;
    case ACT_SEND:
        term_reply(e.seq);
        return -1;
    case ACT_CURSOR_KEY:
        // The remote chooses between the two forms through the terminal's cursor-key mode: Up
        // sends ESC [ A normally and ESC O A in application mode.
        term_reply(term.cursor_key_app ? e.app_seq : e.seq);
        return -1;
    case ACT_SEND_NUL:
        // cmd_key drops a record whose first byte is 0, so a NUL needs this table row to reach the
        // line. It goes out without local echo, even in half duplex.
        com_put_byte(0);
        return -1;
    case ACT_HANG_UP:
        hang_up();
        return -1;
    case ACT_TIME_FIX:
        copy_bounded(time_fix_start, time_text(), sizeof time_fix_start);
        con_cprintf("\nTime Fix :  %s\n", time_fix_start);
        return -1;
    case ACT_EXIT:
        cmd_exit();
        return -1;
    case ACT_CAPTURE:
        capture_toggle("");
        return -1;
    case ACT_CAPTURE_SUSPEND:
        capture_suspend();
        return -1;
    case ACT_CAPTURE_VIEW:
        capture_review();
        return -1;
    case ACT_CLEAR:
        terminal_screen_setup();
        return -1;
    case ACT_SPLIT:
        term.split_screen = !term.split_screen;
        // Chat forces VT mode off; leaving it brings the configured mode back.
        if (!term.split_screen)
            term.vt_mode = settings.vt_on;
        terminal_screen_setup();
        return -1;
    case ACT_MONITOR:
        monitor_mode = !monitor_mode;
        return -1;
    case ACT_DUPLEX:
        half_duplex = !half_duplex;
        status_force_redraw();
        return -1;
    case ACT_CHECKSUM_RX:
        xfer_checksum_rx = !xfer_checksum_rx;
        status_force_redraw();
        return -1;
    case ACT_QUIET:
        quiet_mode = !quiet_mode;
        status_force_redraw();
        return -1;
    case ACT_PRINTER:
        term.printer_echo = !term.printer_echo;
        // The line count starts again at both switching on and switching off, so a new printout
        // does not carry on from the previous one's count.
        term.printed_lines = 0;
        status_force_redraw();
        return -1;
    case ACT_STATUS_TOGGLE:
        status_suppressed = !status_suppressed;
        status_force_redraw();
        return -1;
    case ACT_PORT_DIALOG:
        com_parameters_dialog();
        return -1;
    case ACT_BREAK:
        com_send_break();
        return -1;
    case ACT_MACRO_SETUP: {
        // Zeroed first, so that a screen that leaves the record untouched yields -1 from
        // returned_scan.
        char key[4] = {0, 0, 0, 0};
        macro_setup_screen(key);
        return returned_scan(key);
    }
    case ACT_RECORD_START:
        recorder_start();
        return -1;
    case ACT_RECORD_STOP:
        if (recorder_open()) {
            recorder_close();
            con_cputs("\nKeyboard Recording Stopped.\n");
        }
        return -1;
    case ACT_PLAYBACK:
        playback_start();
        return -1;
    case ACT_VERSION:
        version_screen();
        return -1;
    case ACT_HELP:
        help_screen();
        return -1;
    }
    // Each action has its own case above and there is no default, which lets a compiler warn about
    // a new enumerator without one. Should such a value get here, the dispatch simply ends.
    return -1;
}

}  // namespace

void cmd_key(const char *key)
{
    // Esc clears the help screen as Alt-W does, instead of going to the
    // remote; any other key leaves it to scroll away.
    const bool help_shown = help_on_screen;
    // Cleared before the key is acted on, so that a command which puts the help up again can set
    // the flag without losing it.
    help_on_screen = false;
    if (help_shown && key[0] == 0x1B && !key[1]) {
        terminal_screen_setup();
        return;
    }
    if (key[0] == 0x1B && key[1]) {
        cmd_command((uint8_t)key[1]);
        // Checked after the whole chain of commands, not after each one. If Alt-I is left with
        // Alt-D, the directory runs first and the new colours, port and buffer size take effect
        // when it returns.
        if (settings_changed)
            apply_settings();
        return;
    }
    int c = (uint8_t)key[0];
    if (c == 0)
        return;
    // Newline mode sends Enter as two bytes: CR goes out here and LF through the common path
    // below.
    if (c == '\r' && term.newline_mode) {
        com_put_byte('\r');
        c = '\n';
    } else if (c == 0x08 && setting_true(settings.BS)) {
        // The BS setting swaps the two codes, 0x08 becoming 0x7F and the reverse. The else
        // matters, since a second separate test would turn the byte straight back. The Del key's
        // table row sends its 0x7F through term_reply and is not swapped.
        c = 0x7F;
    } else if (c == 0x7F && setting_true(settings.BS)) {
        c = 0x08;
    }
    com_put_byte((uint8_t)c);
    if (half_duplex)
        term_local_echo(c, term.auto_linefeed);
}

void cmd_command(int scan)
{
    // Follows the codes that commands hand back until one returns -1 or a code has no row. For
    // example, Alt-G without a connection returns SC_ALT_D, the directory opens, and if it returns
    // 0 after_dial runs and -1 ends the loop.
    while (scan >= 0) {
        const CmdEntry *e = cmd_find(scan);
        if (!e)
            return;
        scan = cmd_run(*e);
    }
}

void apply_settings()
{
    settings_changed = false;
    // The emulation's colours too, or its next attribute change would bring the old ones back.
    term.fg = settings.FG;
    term.bg = settings.BG;
    set_colors(settings.FG, settings.BG);
    win_reset_frame_state();
    // The port is closed and opened again only when its own settings changed, so a change of
    // colours alone leaves the line undisturbed.
    if (port_settings_changed) {
        port_settings_changed = false;
        com_close();
        com_open();
    }
    // At least four blocks, as allocate_buffers gives at start-up.
    const int mx = settings.MX < 4 ? 4 : settings.MX;
    // Blocks are 128 bytes: MX 2 is raised to 4 and gives 512 bytes, MX 8 gives 1024. An unchanged
    // count keeps the buffer. A new one starts with undefined contents, and pointers taken from
    // the old one no longer hold.
    if (mx != xfer_buffer_count) {
        far_free(xfer_buffer);
        xfer_buffer = static_cast<uint8_t *>(far_alloc(static_cast<size_t>(mx) * 128));
        // The old buffer has already been freed, so there is nothing to fall back on and the
        // program ends.
        if (!xfer_buffer) {
            fatal_abort("Out of memory!");
            core_die(1);
        }
        // Must stay in step with the allocation, as the test above compares against it the next
        // time settings change.
        xfer_buffer_count = mx;
    }
}

// Does nothing when no connection was made, so callers can pass the dial result straight on.
void after_dial(int connected)
{
    if (!connected)
        return;
    terminal_screen_setup();
    // The entry's log-on script: the script command takes the request.
    if (current_call.script_name[0]) {
        // The script is not run from here: the flags only leave a request, and the dial command
        // returns first. An entry without a script name leaves both flags as they were.
        after_dial_script = true;
        startup_pending = 1;
    }
}
