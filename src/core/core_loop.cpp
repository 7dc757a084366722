// The main loop: one pass moves received characters to the terminal and
// reads and dispatches one key; the idle tick that every keyboard and
// serial poll runs; terminal screen set-up.
//
// Idle sleeping. The polls run the idle tick whenever they find nothing,
// so a program waiting for a key or a byte would otherwise turn a core
// round. The tick counts consecutive ticks without a key or a byte; after
// IDLE_TICKS_BEFORE_SLEEP of them it sleeps in plat_idle, which wakes at
// once for host input, a received byte, a modem-line change or a signal.
// The bound doubles from 8 ms up to 500 ms while nothing happens and drops
// back on any activity, so a burst of traffic never waits. The milliseconds
// slept count toward the status refresh counter as if each were a tick:
// the counter still runs past 1000 about once a second, and the status
// line's clock and the blanker keep their pace while the program sleeps.
//
// SIGTERM and SIGHUP end the program from here in order (see signal_exit):
// shutdown, the exit files, the host terminal restored, exit code
// 128 + the signal number, the shell's convention for a process ended by
// a signal.
#include <cstdio>
#include <cstring>

#include "config/settings.h"
#include "config/startup.h"
#include "core/core.h"
#include "modem/calllog.h"
#include "platform/line.h"
#include "platform/platform.h"
#include "screen/keyboard.h"
#include "screen/status.h"
#include "screen/terminal.h"
#include "screen/window.h"
#include "script/script.h"
#include "serial/serial.h"
#include "transfer/external.h"
#include "transfer/transfer.h"

int blanker_activity = 0;
uint8_t lock_key_cache = 0x0F;
int refresh_counter = 0;
int carrier_at_last_tick = 0;
uint8_t startup_pending = 1;
uint8_t open_dir_at_start = 1;
bool after_dial_script = false;
bool monitor_mode = false;
bool half_duplex = false;
uint8_t rx_history[16];
int rx_history_index = 0;

namespace {

constexpr int REFRESH_LIMIT = 1000;
constexpr int IDLE_TICKS_BEFORE_SLEEP = 8;
constexpr int IDLE_TICKS_MAIN_LOOP = 2;   // one pass: the line's poll and the keyboard's
constexpr int IDLE_FIRST_MS = 8;   // any event ends a sleep at once, so a short first bound only costs wake-ups
constexpr int IDLE_MAX_MS = 500;

int idle_run = 0;        // consecutive ticks without a key or a byte
bool main_loop_polling = false;   // the polls of the top-level main loop are running
bool main_loop_top = false;       // the next main_step is the top level's
int idle_bound = 0;      // the next sleep's bound in ms, 0 before the first
bool signal_exit_running = false;
bool tick_running = false;

// Sleep when the polls keep finding nothing; returns the milliseconds slept.
int idle_sleep(int activity)
{
    if (activity) {
        idle_run = 0;
        idle_bound = 0;
        return 0;
    }
    // The main loop reads keys: one that the last sleep took in is read at
    // its next poll, not after another sleep.
    if (main_loop_polling && pckbd_room() < PCKBD_QUEUE_SIZE)
        return 0;
    // The top-level loop has nothing else to do: once one whole pass has
    // found neither a byte nor a key, it sleeps, and the sleep's own wait
    // is its next look at both (it ends at once for either).
    const int before_sleep = main_loop_polling ? IDLE_TICKS_MAIN_LOOP : IDLE_TICKS_BEFORE_SLEEP;
    if (idle_run < before_sleep) {
        idle_run++;
        return 0;
    }
    idle_bound = idle_bound == 0 ? IDLE_FIRST_MS : (idle_bound * 2 > IDLE_MAX_MS ? IDLE_MAX_MS : idle_bound * 2);
    // The terminal itself waiting (not a command, a script or a transfer
    // that counts its own time-outs in ticks): sleep until something comes
    // or the status line must change. Every event it waits for ends the
    // sleep, so a short bound would only add wake-ups (while a line streams
    // in, one between any two of its bursts).
    const bool terminal_waits = main_loop_polling && script_depth == 0;
    if (terminal_waits)
        idle_bound = IDLE_MAX_MS;
    int bound = idle_bound;
    if (terminal_waits) {
        const int until = status_next_change_ms();
        if (until > bound)
            bound = until;
    }
    int slept = plat_idle(bound);
    return slept > 0 ? slept : 0;
}

// The orderly end on SIGTERM or SIGHUP, from whatever command is running.
[[noreturn]] void signal_exit()
{
    signal_exit_running = true;
    win_close_all();
    shutdown();
    calllog_close();
    exit_files();
    plat_shutdown();
    core_die(sig_exit_code());
}

// A direct line (tcp:, telnet:) has no modem to say NO CARRIER: when its
// connection closes, or a new one (Alt-Q) fails, the terminal says so, after
// the remote's last words and never over a window, as a modem's result
// would read. The status line's CD alone was easy to miss.
int direct_state_shown = 1;

void direct_line_watch()
{
    if (!com_line_is_direct())
        return;
    const int com = settings.CM >= 1 && settings.CM <= 4 ? settings.CM : 1;
    char why[160];
    const int state = line_direct_state(com, why, sizeof why);
    if (state == direct_state_shown)
        return;
    if (state >= 0) {
        direct_state_shown = state;
        return;
    }
    if (com_rx_count() > 0 || win_depth > 0)
        return;
    direct_state_shown = state;
    char text[240];
    snprintf(text, sizeof text, "\r\nNO CARRIER (%s). Alt-Q calls again.\r\n", why);
    for (const char *p = text; *p; p++) {
        if (term.split_screen)
            split_remote_put(static_cast<uint8_t>(*p));
        else if (*p == '\n')
            term_line_feed(0);
        else
            term_show(static_cast<uint8_t>(*p));
    }
}

void set_extended(char *key, uint8_t scan)
{
    key[0] = 0x1B;
    key[1] = (char)scan;
    key[2] = 0;
}

}  // namespace

void main_step(int receive)
{
    // Only the top level's polls may sleep long: a script calls main_step
    // too, and its waits count time between the calls.
    const bool top = main_loop_top;
    main_loop_top = false;
    if (receive)
        direct_line_watch();
    if (term.split_screen) {
        split_step(receive);
        return;
    }
    main_loop_polling = top;
    // A log-on script due after a dial sees the board's first prompt
    // itself: nothing received is shown before it starts.
    if (receive && !after_dial_script)
        term_receive_burst();
    char key[4] = {0, 0, 0, 0};
    read_command_key(key);
    main_loop_polling = false;
    if (key[0])
        cmd_key(key);
}

void main_loop()
{
    while (!exit_flag) {
        main_loop_top = true;
        main_step(1);
    }
}

int term_receive_burst()
{
    int moved = 0;
    while (moved < 1000) {
        const char *p = com_poll_byte();
        if (!p)
            break;
        uint8_t c = (uint8_t)p[0];
        moved++;
        if (c == 0x18) {
            if (zmodem_autostart_check(rx_history, rx_history_index))
                rx_history_index = 0;  // what the receive left is not a new start
            continue;
        }
        call_watch_received(c);
        if (c == 'r')
            rx_history_index = 0;
        rx_history[rx_history_index] = c;
        rx_history_index = (rx_history_index + 1) & 15;
        term_put(c);
    }
    if (moved)
        help_on_screen = false;   // the remote's text is over it now
    return moved;
}

void read_command_key(char *key)
{
    // An injected key is given before the keyboard is polled, so a key
    // typed while the program came up waits for the next call instead of
    // being replaced by the injection.
    if (startup_pending) {
        if (capture_at_start) {
            capture_at_start = false;
            set_extended(key, SC_ALT_C);
            return;
        }
        if (!startup_script[0] && open_dir_at_start) {
            open_dir_at_start = 0;
            set_extended(key, SC_ALT_D);
            return;
        }
        if (!startup_script[0] && after_dial_script) {
            // Repeats until the script command takes the request.
            set_extended(key, SC_ALT_3);
            return;
        }
    }
    kbd_poll(key);
    key[2] = 0;
    if (!startup_pending)
        return;
    if (startup_script[0]) {
        char name[sizeof startup_script];
        memcpy(name, startup_script, sizeof name);
        startup_script[0] = 0;
        open_dir_at_start = 0;
        script_start(name);
    } else if (door_mode) {
        com_restore_params();
        key[0] = 0;
        startup_pending = 0;
    } else {
        startup_pending = 0;
    }
}

void idle_note_busy()
{
    idle_run = 0;
    idle_bound = 0;
}

void idle_tick(int activity)
{
    crit_reset_repeat();
    if (activity)
        blanker_activity = 1;

    if (sig_shutdown_requested() && !signal_exit_running)
        signal_exit();

    int slept = idle_sleep(activity);

    // The tick's own work can poll (the blanker waits for a key through
    // kbd_poll); those nested ticks only sleep, so nothing starts twice.
    if (tick_running)
        return;
    tick_running = true;

    int carrier = com_carrier();
    if (carrier != carrier_at_last_tick) {
        status_force_redraw();
        if (carrier_at_last_tick && !setting_true(settings.FC)) {
            end_call();
            beep_short();
        } else if (carrier) {
            call_carrier_rose();   // a call typed by hand in the terminal
        }
        carrier_at_last_tick = carrier;
    }

    refresh_counter += 1 + slept;
    if (refresh_counter > REFRESH_LIMIT) {
        refresh_counter = 0;
        status_force_redraw();
        blanker_check();
    }

    uint8_t locks = pckbd_shift_state() & 0xF0;
    if (locks != lock_key_cache) {
        lock_key_cache = locks;
        status_line_draw();
    }
    tick_running = false;
}

void terminal_screen_setup()
{
    term_reset();
    con_window(1, 1, 80, 24);
    set_colors(settings.FG, settings.BG);
    con_clrscr();
    if (term.split_screen)
        split_setup();
    status_line_init();
    status_force_redraw();
}
