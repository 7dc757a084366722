// The platform: everything the program would ask of DOS, the BIOS and the
// PC's hardware, mapped onto Linux. One header per device:
//   video.h    80x25 cells, cursor, video mode
//   conio.h    the text-window output layer
//   display.h  how the cells are shown (tty, none, sdl)
//   pckbd.h    BIOS keyboard queue and shift state
//   clock.h    time of day, date, simulated clock
//   speaker.h  speaker tones as a timeline
//   audio.h    the speaker heard on the sound device
//   printer.h  LPT1 / PRN / print screen
//   heap.h     the bounded far heap
//   dosfs.h    DOS handles, files, directories, drives, locks
//   proc.h     environment and child programs
//   identity.h model byte, DOS version
//   signals.h  SIGTERM, SIGHUP, SIGWINCH, crashes
//   intvec.h   interrupt vectors 0Bh, 0Ch, 23h, 24h
//   uart.h     emulated UART and 8259
//   line.h     what is attached to each COM port
//
// Waiting never spins: plat_idle sleeps until a key, a received byte, a
// signal or a deadline. The program calls it where it would otherwise poll
// again at once.
#pragma once
#include <string>

#include "platform/clock.h"
#include "platform/conio.h"
#include "platform/display.h"
#include "platform/dosfs.h"
#include "platform/heap.h"
#include "platform/identity.h"
#include "platform/intvec.h"
#include "platform/line.h"
#include "platform/pckbd.h"
#include "platform/printer.h"
#include "platform/proc.h"
#include "platform/signals.h"
#include "platform/speaker.h"
#include "platform/uart.h"
#include "platform/video.h"

// Platform options: long options, each also an environment variable.
struct PlatformOptions {
    int display = -1;            // DisplayKind; -1: tty when stdout is a terminal, else none
    std::string com[4];          // line descriptions; empty = default (COM1 modem, others none)
    std::string drive[26];       // host directory per drive letter
    std::string printer;         // file or |command
    long heap_kb = 0;            // 0 = default
    bool mono = false;
    bool no_sound = false;       // --no-sound: no sound device, the bell stands in
    bool keys_mode = false;      // --keys
    bool help = false, version = false;
};
extern PlatformOptions plat_options;

// Read ZR_* environment variables, then take the platform's long options out
// of argv (they are removed; the program's own options stay). Returns 0, or
// -1 with a message on stderr for an option it cannot accept.
int plat_parse_args(int *argc, char **argv);
// The text `zr --help` prints for the platform options.
const char *plat_options_help();

// Bring the devices up with plat_options / put everything back. plat_shutdown
// is safe to call more than once and from the fatal paths.
int plat_init();
void plat_shutdown();

// Test set-up, callable at the start of every test: headless display; the
// simulated clock at 2026-12-21 12:00:00.00 (a test moves time with
// clk_sim_advance_ms, or by waiting: delay_ms, sleep_seconds, plat_idle);
// the speaker recording from empty; printer output captured in memory; the
// far heap empty at its default size; model byte FCh; keyboard queue
// empty, no shift keys; colour mode, blank screen, the text window the whole
// screen in attribute 07h; every UART reset and every port on a test line; and
// DOS drive C: mapped to a per-process temporary directory, emptied here,
// current (also as the host's working directory), no other drive mapped.
void plat_test_init();
// The host directory that is drive C: in tests (removed at exit).
const char *plat_test_dir();

// Sleep until something happens: host input, a received byte or a change of
// the modem lines, a signal, or max_ms milliseconds (sooner when the display
// has a deadline). On the simulated clock time moves instead, one
// millisecond at a time until max_ms or a wake. Draws the display first and
// reads its input afterwards. Returns the milliseconds slept. A wake that
// came before the call ends it at once and is used up.
int plat_idle(int max_ms);
// Wake a plat_idle in progress (safe from any thread and from signal handlers).
void plat_wake();

// A delay: ms milliseconds that nothing received or typed cuts short (keys
// typed meanwhile are queued). The display is brought up to date first,
// so a text written before a wait is seen during it, and kept live while
// it lasts: typed keys are decoded, and about once a second of waiting
// the live hook runs (the status line's clock). On the simulated clock
// time moves instead.
void plat_wait_ms(uint32_t ms);
// The hook a long wait calls about once a second; null for none.
void plat_set_wait_hook(void (*hook)());
