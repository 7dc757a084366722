// Start-up order, shutdown, the exit files, fatal_abort and the
// critical-error handler.
//
// The LAN status "TERMINAL MODE" is written once the settings are loaded
// (after startup_init): before that the LAN path is not known yet, so a
// write in the first step could never reach the file.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unistd.h>

#include "common/common.h"
#include "config/macros.h"
#include "config/settings.h"
#include "config/startup.h"
#include "core/core.h"
#include "modem/calllog.h"
#include "platform/platform.h"
#include "screen/capture.h"
#include "screen/keyboard.h"
#include "screen/status.h"
#include "screen/window.h"
#include "serial/serial.h"
#include "serial/timer.h"
#include "transfer/external.h"

int exit_flag = 0;
int exit_code = 0;
int arg_count = 0;
char *arg_table[MAX_ARGS];
char zrpath_dir[62];
char working_dir[60];

char door_upsince_text[81];
int door_upsince_n1 = 0, door_upsince_n2 = 0;
char door_dest_copy[81];
char door_text12[81];
char door_return_dir[81];

namespace {

// Critical-error memory for the automatic-retry rule.
int crit_last_value = -1;
int crit_last_code = -1;
int crit_repeat = 0;

bool fatal_running = false;

// Ctrl-Break and Ctrl-C never end the program.
int ctrl_break_continue() { return 1; }

// "C:\DIR\SUB" for the current drive and directory.
void current_dir(char *out, int size)
{
    int drive = dos_get_drive();
    char cwd[64];
    if (dos_getcwd(drive, cwd, sizeof cwd) != 0)
        strcpy(cwd, "\\");
    snprintf(out, size, "%c:%s", 'A' + drive - 1, cwd);
}

// Change drive and directory; a leading "d:" selects the drive too.
// 0, or -1 when either does not exist.
int change_dir(const char *path)
{
    if (!path[0])
        return -1;
    if (isalpha((unsigned char)path[0]) && path[1] == ':') {
        if (dos_set_drive(toupper((unsigned char)path[0]) - 'A' + 1) != 0)
            return -1;
        if (!path[2])
            return 0;
    }
    char dir[80];
    copy_bounded(dir, path, sizeof dir);
    // A trailing separator (as normalize_path leaves it) is not part of the name.
    size_t n = strlen(dir);
    while (n > 1 && (dir[n - 1] == '\\' || dir[n - 1] == '/') && dir[n - 2] != ':') {
        dir[--n] = 0;
    }
    return dos_chdir(dir);
}

// A home directory whose path is longer than the 61 characters of the path
// fields gets a drive letter of its own (H:, else the last free one), so
// that every path built on it (DP, CP, LO, ZR.CNF) fits its field. False
// when the directory does not exist or every letter is taken.
bool home_drive(const char *value, char *out, size_t size)
{
    static char host[4096];
    if (dos_host_path(value, host, sizeof host) != 0)
        return false;
    for (const char letter : std::string_view("HZYXWVUTSRQPONMLKJI")) {
        if (dos_disk_free(letter - 'A' + 1) >= 0)
            continue;   // mapped already, by an option or by us
        if (dos_map_drive(letter, host) != 0)
            return false;
        snprintf(out, size, "%c:\\", letter);
        return true;
    }
    return false;
}

// Waits for any key without the idle tick (nothing is set up yet), but
// still ends in order on SIGTERM or SIGHUP.
void wait_key_early()
{
    while (!pckbd_peek()) {
        if (sig_shutdown_requested()) {
            plat_shutdown();
            exit(sig_exit_code());
        }
        plat_idle(500);
    }
    pckbd_read();
}

const char *const CRIT_AREA[4] = {
    "the DOS system files.\n",
    "the FAT.\n",
    "a sub-directory.\n",
    "the data area of the disk.\n",
};

}  // namespace

void keep_args(int argc, char **argv)
{
    arg_count = argc < MAX_ARGS ? argc : MAX_ARGS;
    for (int i = 0; i < arg_count; i++)
        arg_table[i] = argv[i];
}

void zrpath_invalid_message(const char *value)
{
    con_clrscr();
    con_cprintf("\a\a\nERROR: ZRPATH=%s is INVALID\n", value);
}

void home_dir_setup()
{
    zrpath_dir[0] = 0;
    working_dir[0] = 0;
    const char *value = env_get("ZRPATH");
    // An empty ZRPATH counts as not set: the start-up directory becomes home.
    if (value && value[0]) {
        if (strlen(value) < sizeof zrpath_dir || !home_drive(value, zrpath_dir, sizeof zrpath_dir))
            copy_bounded(zrpath_dir, value, sizeof zrpath_dir);
        normalize_path(zrpath_dir);
        char here[61];
        current_dir(here, sizeof here);
        if (change_dir(zrpath_dir) != 0) {
            zrpath_invalid_message(value);
            copy_bounded(zrpath_dir, here, sizeof zrpath_dir);
            wait_key_early();
            con_clrscr();
        }
        change_dir(here);
    }
    copy_bounded(working_dir, zrpath_dir, sizeof working_dir);
}

void run_program()
{
    vec_set_break(ctrl_break_continue);

    con_window(1, 1, 80, 25);
    con_textattr(7);
    con_clrscr();
    cursor_hide();
    con_gotoxy(34, 11);
    con_cputs("Initializing");

    // Start-up step 5, the delay loop's calibration, waits for the version
    // screen (speed_index): delays sleep, and nothing else needs the figure.
    home_dir_setup();
    startup_init();

    lan_status(3, "TERMINAL MODE");
    lan_status_close();

    cursor_show();
    terminal_screen_setup();
    // The ready screen now, not when the display's frame interval next
    // allows a draw (the opening wait's last refresh started that interval).
    disp_refresh();
    // The default batch files of the external protocols (each looked up on
    // the disk, any missing one written) after the screen is up: nothing
    // before the main loop needs them.
    external_install_batch_files();

    // From here on row 25 is the status line: a long wait keeps its clock.
    plat_set_wait_hook(status_line_draw);
    main_loop();
    plat_set_wait_hook(nullptr);

    shutdown();
    calllog_close();
}

void shutdown()
{
    end_call();

    int32_t baud = settings.BA;
    if (baud < settings.LB)
        baud = settings.LB;
    if (baud > settings.MB)
        baud = settings.MB;
    com_set_params((uint32_t)baud, (uint32_t)baud, settings.ST, settings.DA, settings.PA);

    // OUT2 off always; DTR and RTS too unless -D, so the modem sees DTR drop.
    int com = settings.CM >= 1 && settings.CM <= 4 ? settings.CM : 1;
    uint16_t mcr_port = (uint16_t)(com_base_table[com - 1] + 4);
    uint8_t mcr = port_in(mcr_port) & (uint8_t)~0x08;
    if (!keep_dtr)
        mcr &= (uint8_t)~0x03;
    port_out(mcr_port, mcr);

    com_close();

    if (recorder_open())
        recorder_close();
    if (playback_file_open())
        playback_close();

    free_buffers();

    if (capture_state != CAPTURE_OFF)
        capture_leave();

    con_window(1, 1, 80, 25);
    con_textattr(7);
    con_clrscr();

    change_dir(startup_dir);
}

void exit_files()
{
    if (door_upsince_text[0]) {
        char path[80];
        home_path(path, "UPSINCE.BBS");
        if (exit_code == 255) {
            char text[120];
            int n = snprintf(text, sizeof text, "%s\r\n%d\r\n%d\r\n", door_upsince_text,
                             door_upsince_n1, door_upsince_n2);
            int h = file_create_retry(path);
            if (h >= 0) {
                int written = file_write_far(h, text, (unsigned)n);
                file_close_report(h, path);
                // A short file would tell the door program something false.
                if (written != n) {
                    report_file_error("DRAM", "Unable to create: %s", path);
                    dos_delete(path);
                }
            }
        } else {
            dos_delete(path);
        }
    }
    lan_status(0, "INACTIVE");
    lan_status_close();
    close_all_files();
}

void fatal_abort(const char *message)
{
    if (fatal_running)
        return;
    fatal_running = true;
    com_close();
    con_window(1, 1, 80, 25);
    con_clrscr();
    cursor_show();
    con_cprintf("Program aborted!   %s\n", message);
    plat_shutdown();
    // The screen is gone with the display; the host terminal keeps the reason.
    fprintf(stderr, "Program aborted!   %s\n", message);
}

void startup_fail(const char *message)
{
    com_close();
    plat_shutdown();
    fprintf(stderr, "zr: %s\n", message);
    core_die(1);
}

void core_die(int code)
{
    fflush(nullptr);
    // _exit: the fatal paths can come from inside a platform call that holds
    // its locks, where static destructors could wait on them.
    _exit(code);
}

int crit_error_handler(int errval, int errcode, const DevHeader *dev)
{
    errval &= 0xFFFF;
    if (errval == crit_last_value && errcode == crit_last_code) {
        crit_repeat++;
    } else {
        crit_repeat = 1;
        crit_last_value = errval;
        crit_last_code = errcode;
    }

    con_cprintf("\nCritical Error #%d, ", crit_repeat);
    char drive = (char)('A' + (errval & 0xFF));
    if (errval & 0x8000) {
        if (dev && (dev->attr & 0x8000))
            con_cprintf("Non-Disk Error on device %.8s", dev->name);
        else
            con_cprintf("FAT error on drive %c:", drive);
    } else {
        con_cprintf((errval & 0x100) ? "WRITE ERROR on drive %c:" : "READ ERROR on drive %c:",
                    drive);
        con_cputs(" in ");
        con_cputs(CRIT_AREA[(errval >> 9) & 3]);
    }

    if (crit_repeat < 5)
        return 'R';

    con_cputs("\nRetry or Abort Operation? (R/A) ");
    int answer = 0;
    while (answer != 'R' && answer != 'A') {
        char key[4];
        kbd_wait(key);
        if (key[0] == 0x1B && key[1])
            continue;    // an extended key is no answer
        con_putch((unsigned char)key[0]);
        answer = toupper((unsigned char)key[0]);
    }
    con_cputs("\n\n");
    if (answer == 'A') {
        fatal_abort("Aborted By User");
        core_die(1);
    }
    crit_repeat = 0;
    return answer;
}

// Called by the idle tick: the repeat rule only counts errors that follow
// each other without the program getting back to its polls.
void crit_reset_repeat() { crit_repeat = 0; }
